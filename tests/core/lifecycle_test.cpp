// The life cycle: command-line splitting, the order of INIT procedures and
// the main procedure, ERRORLEVEL, and shutdown's EXIT procedures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/memory.h"
#include "runtime_fixture.h"

namespace xbr::test {
namespace {

std::vector<std::string> split(const char* line) {
  u32 n = split_command_line(line, nullptr);
  std::vector<char*> tokens(n + 1);
  EXPECT_EQ(split_command_line(line, tokens.data()), n);
  std::vector<std::string> out;
  for (u32 i = 0; i < n; ++i) {
    out.push_back(tokens[i]);
    mem_free(tokens[i]);
  }
  return out;
}

class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    memory = MemoryState{};
    ASSERT_TRUE(heap_start());
  }
  void TearDown() override { mem_release_all(); }
};

TEST_F(CommandLineTest, SplittingKeepsQuotesAndSkipsBlanks) {
  struct Case {
    const char* line;
    std::vector<std::string> tokens;
  } cases[] = {
      {"prog", {"prog"}},
      {"prog  one\ttwo ", {"prog", "one", "two"}},
      {"prog \"a b\" one", {"prog", "\"a b\"", "one"}},
      {"prog \"open ended", {"prog", "\"open ended"}},
      {"\"C:\\my prog\\x.exe\" /F", {"\"C:\\my prog\\x.exe\"", "/F"}},
      {" prog x", {"", "prog", "x"}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(split(c.line), c.tokens) << c.line;
}

constexpr const char* kOrderProgram = R"(
module
  symbol MAIN public
  symbol QOUT
  symbol FIRST$ init
proc MAIN
  LINE 0
  PUSHSYMNIL QOUT
  PUSHSTR "MAIN"
  DO 1
  ENDPROC
endproc
proc FIRST$
  LINE 0
  PUSHSYMNIL QOUT
  PUSHSTR "FIRST$"
  DO 1
  ENDPROC
endproc

module
  symbol QOUT
  symbol BASEINIT$ init
  symbol LAST$ init
  symbol BYE exit
proc BASEINIT$
  LINE 0
  PUSHSYMNIL QOUT
  PUSHSTR "BASEINIT$"
  DO 1
  ENDPROC
endproc
proc LAST$
  LINE 0
  PUSHSYMNIL QOUT
  PUSHSTR "LAST$"
  DO 1
  ENDPROC
endproc
proc BYE
  LINE 0
  PUSHSYMNIL QOUT
  PUSHSTR "BYE"
  DO 1
  ENDPROC
endproc
)";

class LifecycleTest : public RuntimeTest {};

TEST_F(LifecycleTest, InitProceduresRunBaseinitFirstThenFromTheLastModule) {
  start(kOrderProgram);
  run_application();
  shutdown(0);  // a normal end runs the EXIT procedure
  started_ = false;
  life = LifeState{};
  reset_settings();
  std::vector<std::string> texts;
  for (const std::string& b : boxes()) {
    size_t at = b.find("\"text\": \"") + 9;
    texts.push_back(b.substr(at, b.find('"', at) - at));
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"BASEINIT$", "LAST$", "FIRST$", "MAIN", "BYE"}));
}

TEST_F(LifecycleTest, ErrorlevelReturnsTheOldValueAndSetsTheNew) {
  start("module\n  symbol MAIN public\nproc MAIN\n  ENDPROC\nendproc\n");
  Item r = call("ERRORLEVEL");
  EXPECT_EQ(r.v.l, 0);
  call("ERRORLEVEL", {long_item(5)});
  EXPECT_EQ(life.error_level, 5);
  Item d;
  set_double(d, 7.9, 0, 1);
  EXPECT_EQ(call("ERRORLEVEL", {d}).v.l, 5);
  EXPECT_EQ(life.error_level, 7);  // a double is truncated
  call("ERRORLEVEL", {string_literal("x")});
  EXPECT_EQ(life.error_level, 0);
}

TEST_F(LifecycleTest, ShutdownReleasesEverything) {
  start(kOrderProgram);
  run_application();
  shutdown(1);
  started_ = false;
  life = LifeState{};
  reset_settings();
  EXPECT_EQ(memory.head, nullptr);
  EXPECT_EQ(memory.bytes_in_use, 0u);
}

}  // namespace
}  // namespace xbr::test
