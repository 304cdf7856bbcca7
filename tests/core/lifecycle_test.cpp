// The life cycle: command-line splitting, the order of INIT procedures and
// the main procedure, ERRORLEVEL, and shutdown's EXIT procedures.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/memory.h"
#include "heap_fixture.h"
#include "runtime_fixture.h"
#include "support/paths.h"

namespace xbr::test {
namespace {

// Checks the life cycle at three depths: command-line splitting on a bare heap, start-up and
// shutdown inside the test process, and whole runs of the xbr program, where the exit code can be
// seen. The programs show their progress by calling QOUT, and the tests read the logged message
// boxes back as an ordered list of texts. Tests that shut the run-time down themselves must also
// put the global state back before the fixture's teardown.
std::vector<std::string> split(const char* line) {
  // A null array asks only for the number of tokens; the second call fills the array and must
  // agree with it.
  u32 n = split_command_line(line, nullptr);
  // The extra element keeps data() non-null for an empty line, where n is 0 and a null pointer
  // would mean counting again.
  std::vector<char*> tokens(n + 1);
  EXPECT_EQ(split_command_line(line, tokens.data()), n);
  std::vector<std::string> out;
  for (u32 i = 0; i < n; ++i) {
    out.push_back(tokens[i]);
    // The tokens belong to the caller and come from the run-time's heap, so they are given back
    // here.
    mem_free(tokens[i]);
  }
  return out;
}

// Splitting allocates its tokens, so these tests need a started heap, but no program.
class CommandLineTest : public HeapTest {};

// Quotes stay in the token and protect the blanks between them, and an unclosed quote runs to the
// end of the line. Runs of blanks and tabs separate once and a trailing blank adds nothing, but a
// leading blank gives an empty first token: " prog x" has three.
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

// Each procedure shows its own name, so the boxes record the order of the calls. The INIT
// procedures are spread over two modules to make the order between modules visible.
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
  // The run-time is already down, so the test marks it as stopped and resets the life state and
  // the settings itself.
  started_ = false;
  life = LifeState{};
  reset_settings();
  std::vector<std::string> texts;
  for (const std::string& b : boxes()) {
    // The 9 skips the marker "text": " up to the first character of the text, which ends at the
    // next quote.
    size_t at = b.find("\"text\": \"") + 9;
    texts.push_back(b.substr(at, b.find('"', at) - at));
  }
  // LAST$ comes before FIRST$ because the second module's INIT procedures run before the first's;
  // MAIN follows them all and BYE runs in shutdown.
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
  // The call returns the 5 set before it, while 7.9 becomes the new level 7.
  EXPECT_EQ(call("ERRORLEVEL", {d}).v.l, 5);
  EXPECT_EQ(life.error_level, 7);  // a double is truncated
  // An argument that is not a number sets the level to 0.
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
  // An empty block list and a zero byte count together show that shutdown gave back what the
  // program's start and run had taken.
  EXPECT_EQ(memory.head, nullptr);
  EXPECT_EQ(memory.bytes_in_use, 0u);
}

// Procedures that start-up and shutdown run, one of which ends by
// unwinding (a BREAK outside any sequence, directly or from the error
// block): every later one runs whole, and the error level it sets is the
// exit code of the `xbr run` process.
class UnwindingLifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = make_temp_dir("life"); }

  // Runs a program made of `procs` (the bodies after `proc NAME`, each
  // ending with ENDPROC) declared by `symbols`; the texts of its boxes.
  std::vector<std::string> run(const std::string& symbols, const std::string& procs, int* exit_code) {
    // The case's own symbols must directly follow the common ones, since the module lists its
    // symbols before its procedures.
    const std::string source = "module\n  symbol MAIN public\n  symbol QOUT\n  symbol ERRORLEVEL\n"
                               "  symbol ERRORBLOCK\n" + symbols + procs;
    write_file(dir_ + "/p.xasm", source);
    // The child processes get the log's path through this variable; the texts are read from that
    // file after the run.
    const std::vector<std::string> env = {"XBR_MSGBOX_LOG=" + dir_ + "/boxes.log"};
    RunResult a = run_program(xbr_binary(), {"asm", dir_ + "/p.xasm", "-o", dir_ + "/p.xbm"}, dir_, env);
    EXPECT_EQ(a.exit_code, 0) << a.err;
    RunResult r = run_program(xbr_binary(), {"run", dir_ + "/p.xbm"}, dir_, env);
    *exit_code = r.exit_code;
    std::vector<std::string> texts;
    const std::string log = read_file(dir_ + "/boxes.log");
    // Each turn steps past the marker to the text and searches on from there, so the texts come
    // out in the order they were logged.
    for (size_t at = log.find("\"text\": \""); at != std::string::npos; at = log.find("\"text\": \"", at)) {
      at += 9;
      texts.push_back(log.substr(at, log.find('"', at) - at));
    }
    // All cases of a test share dir_, so a log left behind could pass its boxes on to the next
    // run.
    std::remove((dir_ + "/boxes.log").c_str());
    return texts;
  }

  std::string dir_;
};

// These helpers build the source of a case: say() shows one text, error_level() sets the level and
// proc() wraps a body so that it ends with ENDPROC.
std::string say(const char* text) { return std::string("  PUSHSYMNIL QOUT\n  PUSHSTR \"") + text + "\"\n  DO 1\n"; }
std::string error_level(int n) { return "  PUSHSYMNIL ERRORLEVEL\n  PUSHWORD " + std::to_string(n) + "\n  DO 1\n"; }
std::string proc(const char* name, const std::string& body) {
  return std::string("proc ") + name + "\n  LINE 0\n" + body + "  ENDPROC\nendproc\n";
}
// BREAK takes its value from the stack, here a NIL. No sequence surrounds it, so the break unwinds
// out of the procedure and what follows it in the body is not reached.
const std::string kBreak = "  PUSHNIL\n  BREAK\n";
// ERRORBLOCK({|e| BREAK(e)}), then an operation that fails.
const std::string kBreakingError =
    "  PUSHSYMNIL ERRORBLOCK\n  PUSHBLOCK {\n    FRAME 1 0\n    PUSHLOCAL 1\n    BREAK\n    ENDBLOCK\n  }\n"
    "  DO 1\n  ONE\n  PUSHSTR \"a\"\n  PLUS\n  POP\n";

// A procedure that runs after the break makes at least two calls: a break status left over would
// show as a missing second box or a wrong exit code. In the last case BYE1 breaks, yet BYE2 shows
// both its texts and its level 7 replaces the 2 set by MAIN.
TEST_F(UnwindingLifecycleTest, EveryLaterProcedureStartsWithACleanStatus) {
  struct Case {
    const char* what;
    std::string symbols;
    std::string procs;
    std::vector<std::string> texts;
    int exit_code;
  } cases[] = {
      {"an INIT procedure breaks", "  symbol FIRST$ init\n  symbol BYE exit\n",
       proc("FIRST$", say("init") + kBreak) + proc("MAIN", say("one") + say("two") + error_level(3)) +
           proc("BYE", say("bye") + say("bye again")),
       {"init", "one", "two", "bye", "bye again"}, 3},
      {"the help hook breaks", "  symbol HELP\n  symbol __SETHELPK\n",
       proc("HELP", say("help")) + proc("__SETHELPK", say("hook") + kBreak) +
           proc("MAIN", say("one") + say("two") + error_level(4)),
       {"hook", "one", "two"}, 4},
      {"the main procedure breaks", "  symbol BYE exit\n",
       proc("MAIN", say("main") + kBreak + say("not reached")) +
           proc("BYE", say("bye") + say("bye again") + error_level(5)),
       {"main", "bye", "bye again"}, 5},
      {"the main procedure's error block breaks", "  symbol BYE exit\n",
       proc("MAIN", say("main") + kBreakingError + say("not reached")) +
           proc("BYE", say("bye") + say("bye again") + error_level(6)),
       {"main", "bye", "bye again"}, 6},
      {"an EXIT procedure breaks", "  symbol BYE1 exit\n  symbol BYE2 exit\n",
       proc("MAIN", error_level(2)) + proc("BYE1", say("bye1") + kBreak) +
           proc("BYE2", say("bye2") + say("bye2 again") + error_level(7)),
       {"bye1", "bye2", "bye2 again"}, 7},
  };
  for (const Case& c : cases) {
    int exit_code = -1;
    // run() also fills exit_code, so the texts are compared first and the code after.
    EXPECT_EQ(run(c.symbols, c.procs, &exit_code), c.texts) << c.what;
    EXPECT_EQ(exit_code, c.exit_code) << c.what;
  }
}

}  // namespace
}  // namespace xbr::test
