// The fault report: a processor fault inside a built-in function writes
// "General Protection Fault." and the chain of running procedures.
#include <gtest/gtest.h>

#include <cstdint>

#include "errors/fatal.h"
#include "runtime_fixture.h"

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

}  // namespace
}  // namespace xbr::test
