// The fault report: a processor fault inside a built-in function writes
// "General Protection Fault." and the chain of running procedures.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "errors/fatal.h"
#include "runtime_fixture.h"
#include "values/frame.h"
#include "values/heap.h"

namespace xbr::test {
namespace {

// A store through a pointer into the unmapped first page.  (Not through
// null itself: the undefined-behaviour sanitizer would stop at a null store
// before the processor faults.)
void crash() {
  volatile std::uintptr_t address = sizeof(int) * 2;  // opaque to the compiler
  *reinterpret_cast<volatile int*>(address) = 1;
}
const Function kCrash = {crash, nullptr, nullptr};

constexpr const char* kProgram = R"(
module
  symbol MAIN public
  symbol CALC public
  symbol CRASH
proc MAIN
  LINE 0
  LINE 12
  PUSHSYMNIL CALC
  DO 0
  ENDPROC
endproc
proc CALC
  LINE 0
  LINE 40
  PUSHSYMNIL CRASH
  DO 0
  ENDPROC
endproc
)";

class FaultReportTest : public RuntimeTest {
 protected:
  void SetUp() override { start(kProgram); }
};

TEST_F(FaultReportTest, AFaultWritesTheChainOfCallers) {
  find_or_create("CRASH")->fn = &kCrash;
  EXPECT_EXIT(
      {
        install_fault_report();
        call("MAIN");
      },
      ::testing::ExitedWithCode(1), "");
  const std::string chain =
      "- Llamado desde CRASH(0)\r\n- Llamado desde CALC(40)\r\n- Llamado desde MAIN(12)\r\n";
  EXPECT_EQ(read_file(dir_ + "/Error.txt"), "General Protection Fault.\r\n" + chain);
  std::string log = read_file(dir_ + "/boxes.log");
  EXPECT_NE(log.find("\"title\": \"Error de Protecci\xC3\xB3n General\""), std::string::npos) << log;
  EXPECT_NE(log.find("\"flags\": 8192"), std::string::npos) << log;
}

std::string captured;
void capture_chain() {
  char small[64];
  fault_chain(small, sizeof small);
  captured = small;
}
const Function kCapture = {capture_chain, nullptr, nullptr};

TEST_F(FaultReportTest, AChainLongerThanTheBufferKeepsWholeLines) {
  find_or_create("CRASH")->fn = &kCapture;
  call("MAIN");
  EXPECT_EQ(captured, "- Llamado desde CRASH(0)\r\n- Llamado desde CALC(40)\r\n");
}

// A fault after the evaluation stack was damaged: SMASH breaks CALC's Frame
// as the running test case says, then faults.  The report finishes from
// what it can still trust, and the process ends with exit code 1.
enum class Damage { kLinkBeyondTheTop, kLinkToItself, kLinkUpTheStack, kTopBelowTheFrame, kBadSelf };
Damage damage;

void smash() {
  Item* calc = frame_at_index(frame_caller(vm.base));
  switch (damage) {
    case Damage::kLinkBeyondTheTop: set_frame_caller(calc, 0x7FFFFFF0u); break;
    case Damage::kLinkToItself: set_frame_caller(calc, frame_index(calc)); break;
    case Damage::kLinkUpTheStack: set_frame_caller(calc, frame_index(vm.base)); break;
    case Damage::kTopBelowTheFrame: areas.top = calc; break;  // more popped than pushed
    case Damage::kBadSelf:
      // A self slot claiming a block whose record lies in the unmapped first
      // page: naming the Frame faults inside the report.
      calc[1].type = T_BLOCK;
      calc[1].v.obj = reinterpret_cast<HeapObject*>(static_cast<std::uintptr_t>(sizeof(int) * 2));
      break;
  }
  crash();
}
const Function kSmash = {smash, nullptr, nullptr};

TEST_F(FaultReportTest, ADamagedStackEndsTheReportAtTheFirstLinkItCannotTrust) {
  find_or_create("CRASH")->fn = &kSmash;
  const std::string head = "General Protection Fault.\r\n";
  const std::string two = "- Llamado desde CRASH(0)\r\n- Llamado desde CALC(40)\r\n";
  struct Case {
    const char* what;
    Damage damage;
    std::string report;  // Error.txt
    bool box;            // the report got as far as its box
  } cases[] = {
      {"a caller beyond the stack top", Damage::kLinkBeyondTheTop, head + two, true},
      {"a caller that is the Frame itself", Damage::kLinkToItself, head + two, true},
      {"a caller above its callee", Damage::kLinkUpTheStack, head + two, true},
      {"the running Frame above the stack top", Damage::kTopBelowTheFrame, head, true},
      {"a fault while naming a Frame", Damage::kBadSelf, head, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove((dir_ + "/Error.txt").c_str());
    std::remove((dir_ + "/boxes.log").c_str());
    damage = c.damage;
    EXPECT_EXIT(
        {
          install_fault_report();
          call("MAIN");
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(read_file(dir_ + "/Error.txt"), c.report);
    const std::string log = read_file(dir_ + "/boxes.log");
    EXPECT_EQ(log.find("Error de Protecci\xC3\xB3n General") != std::string::npos, c.box) << log;
  }
}

}  // namespace
}  // namespace xbr::test
