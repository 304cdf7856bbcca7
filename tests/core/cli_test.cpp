// The xbr command end to end: the bundled program, module files run with
// arguments and an error level, the invalid-instruction stop, and clear
// refusals of bad input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "support/paths.h"

namespace xbr::test {
namespace {

// Drives the built xbr binary as a child process and judges it by what it leaves behind: exit
// code, output streams, the message box log and Error.txt. Most tests write assembler source, turn
// it into a module with assemble and run that module through xbr, so the assembler is exercised
// along the way. All files of a test live under dir_, which SetUp must fill before any helper
// builds a path. boxes and error_log are read after the run they describe.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = make_temp_dir("cli"); }

  RunResult xbr(const std::vector<std::string>& args) {
    // Boxes are written to a file instead of the screen; the path must match the one boxes()
    // reads.
    return run_program(xbr_binary(), args, dir_, {"XBR_MSGBOX_LOG=" + dir_ + "/boxes.log"});
  }
  // Assembles source into dir_/name with `xbr asm`.
  std::string assemble(const std::string& name, const std::string& source) {
    write_file(dir_ + "/" + name + ".xasm", source);
    RunResult r = xbr({"asm", dir_ + "/" + name + ".xasm", "-o", dir_ + "/" + name + ".xbm"});
    // Non-fatal, so the path is returned even if assembling failed, and the later run then fails
    // as well.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return dir_ + "/" + name + ".xbm";
  }
  std::string boxes() { return read_file(dir_ + "/boxes.log"); }
  std::string error_log() { return read_file(dir_ + "/Error.txt"); }

  std::string dir_;
};

TEST_F(CliTest, BundledProgramShowsItsOneBox) {
  RunResult r = xbr({});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Compares the whole log, so a second box would fail the test too.
  EXPECT_EQ(boxes(), "{\"title\": \"QOUT\", \"text\": \"Programa con el driver DBFNTX instalado.\", \"flags\": 0}\n");
}

TEST_F(CliTest, DisassemblyOfMainEndsOnItsEndproc) {
  std::string source = read_file(source_dir() + "/src/sysprocs/01-main.xasm");
  std::string file = assemble("main", source);
  RunResult r = xbr({"dis", file});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Operands that don't matter here are left out, as after PUSHSTR.
  std::vector<std::string> wanted = {"LINE 0", "LINE 6", "PUSHSYMNIL 2", "PUSHSTR", "DO 1", "LINE 8", "JUMP 0", "ENDPROC"};
  size_t at = r.out.find("proc MAIN");
  ASSERT_NE(at, std::string::npos) << r.out;
  for (const std::string& w : wanted) {
    size_t next = r.out.find(w, at);
    ASSERT_NE(next, std::string::npos) << w << "\n" << r.out;
    // Continuing behind each match enforces the order, while other instructions may stand in
    // between.
    at = next + w.size();
  }
  EXPECT_EQ(r.out.find("PUSH", at), std::string::npos) << "nothing decodes after ENDPROC";
}

TEST_F(CliTest, InvalidInstructionsStopTheRun) {
  struct Case {
    // The code is shown in hexadecimal without padding: 201 is C9, 255 is FF and 4 stays a single
    // digit.
    int code;
    const char* shown;
  } cases[] = {{4, "_0ERR() 4"}, {201, "_0ERR() C9"}, {255, "_0ERR() FF"}};
  for (const Case& c : cases) {
    std::string file = assemble("bad", "module\n  symbol MAIN public\nproc MAIN\n  LINE 0\n  LINE 3\n  BYTE " +
                                           std::to_string(c.code) + "\n  ENDPROC\nendproc\n");
    RunResult r = xbr({"run", file});
    EXPECT_EQ(r.exit_code, 1);
    // The loop reuses one directory and compares the whole file, so each run has to replace the
    // report of the run before it, not append to it.
    EXPECT_EQ(error_log(), std::string(c.shown) + "\r\nMAIN (3)  Error no recuperable 999: Error interno\r\n");
  }
}

TEST_F(CliTest, ArgumentsBecomeParametersAndSwitchesAreSkipped) {
  std::string file = assemble("args", R"(module
  symbol MAIN public
  symbol QOUT
  symbol ERRORLEVEL
proc MAIN
  LINE 0
  FRAME 3 0
  PUSHSYMNIL QOUT
  PCOUNT
  PUSHLOCAL 1
  PUSHLOCAL 2
  PUSHLOCAL 3
  DO 4
  PUSHSYMNIL ERRORLEVEL
  PUSHINT 5
  DO 1
  ENDPROC
endproc
)");
  // Six arguments go in and three arrive. An argument with a slash is dropped even when the slash
  // is in the middle, as in y/z.
  RunResult r = xbr({"run", file, "a b", "one", "/x", "y/z", "//F", "two"});
  // The exit code is the value the program gave to ERRORLEVEL.
  EXPECT_EQ(r.exit_code, 5) << r.err;
  std::string b = boxes();
  // PCOUNT() is 3, then the three parameters with blank boxes between.
  EXPECT_NE(b.find("\"text\": \"         3\""), std::string::npos) << b;
  // The argument containing a blank arrives with quotes around it, which the log escapes once
  // more.
  size_t p1 = b.find("\"text\": \"\\\"a b\\\"\"");
  size_t p2 = b.find("\"text\": \"one\"");
  size_t p3 = b.find("\"text\": \"two\"");
  EXPECT_NE(p1, std::string::npos) << b;
  EXPECT_LT(p1, p2);
  EXPECT_LT(p2, p3);
  EXPECT_EQ(b.find("y/z"), std::string::npos);
}

TEST_F(CliTest, AnUndefinedFunctionIsReportedAsTheDefaultHandlerDoes) {
  std::string file = assemble("foo", R"(module
  symbol MAIN public
  symbol FOO
proc MAIN
  LINE 0
  LINE 12
  PUSHSYMNIL FOO
  DO 0
  ENDPROC
endproc
)");
  RunResult r = xbr({"run", file});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(error_log(),
            "Error BASE/1001  Funci\xF3n no definida: FOO\r\n\r\n- Llamado desde FOO(0)  \r\n"
            "- Llamado desde MAIN(12)  ");
  // One box for the whole text, titled "Error", shown as UTF-8.
  EXPECT_NE(boxes().find("\"title\": \"Error\", \"text\": \"Error BASE/1001  Funci\xC3\xB3n no definida: FOO"),
            std::string::npos)
      << boxes();
}

TEST_F(CliTest, QuitRunsTheExitProceduresOnceAndKeepsTheErrorLevel) {
  std::string file = assemble("quit", R"(module
  symbol MAIN public
  symbol ERRORLEVEL
  symbol __QUIT
  symbol QOUT
  symbol BYE1 exit
  symbol BYE2 exit
proc MAIN
  LINE 0
  PUSHSYMNIL ERRORLEVEL
  PUSHWORD 3
  DO 1
  PUSHSYMNIL __QUIT
  DO 0
  PUSHSYMNIL QOUT
  PUSHSTR "not reached"
  DO 1
  ENDPROC
endproc
proc BYE1
  LINE 0
  PUSHSYMNIL QOUT
  PUSHSTR "BYE1"
  DO 1
  PUSHSYMNIL __QUIT
  DO 0
  ENDPROC
endproc
proc BYE2
  LINE 0
  PUSHSYMNIL QOUT
  PUSHSTR "BYE2"
  DO 1
  ENDPROC
endproc
)");
  RunResult r = xbr({"run", file});
  // The level set before __QUIT must survive the exit procedures, which end the process through a
  // second __QUIT.
  EXPECT_EQ(r.exit_code, 3) << r.err;
  // BYE1's own __QUIT ends the process: BYE2 never runs.
  EXPECT_EQ(boxes(), "{\"title\": \"QOUT\", \"text\": \"BYE1\", \"flags\": 0}\n");
}

TEST_F(CliTest, SpanishNamesAreWindows1252InTheLogAndUtf8OnTheTerminal) {
  // The date is read month first: 2 September 2000, a Saturday.
  std::string file = assemble("names", R"(module
  symbol MAIN public
  symbol OUTERR
proc MAIN
  LINE 0
  PUSHSYMNIL OUTERR
  PUSHSTR "09/02/2000"
  CTOD
  CDOW
  PUSHSTR "09/02/2000"
  CTOD
  CMONTH
  DO 2
  ENDPROC
endproc
)");
  // Bypasses the xbr helper because the terminal's encoding is chosen by the locale variables set
  // here.
  RunResult r = run_program(xbr_binary(), {"run", file}, dir_, {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The literal is split because b, a and d are hex digits and would otherwise be taken into the
  // \xE1 escape.
  EXPECT_EQ(error_log(), "S\xE1" "bado Septiembre");
  EXPECT_NE(r.err.find("S\xC3\xA1" "bado"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Septiembre"), std::string::npos) << r.err;
}

TEST_F(CliTest, BadInputIsRefusedClearly) {
  write_file(dir_ + "/junk.xbm", "this is not a module file");
  write_file(dir_ + "/broken.xasm", "module\n  symbol MAIN\nproc MAIN\n  FROB 1\nendproc\n");
  struct Case {
    std::vector<std::string> args;
    // 2 stands for a command line or module that can't be used, 1 for source that the assembler
    // rejects.
    int exit_code;
    const char* says;
  } cases[] = {
      {{"run", dir_ + "/missing.xbm"}, 2, "missing.xbm"},
      {{"run", dir_ + "/junk.xbm"}, 2, "junk.xbm"},
      {{"frobnicate"}, 2, "unknown command"},
      {{"asm", dir_ + "/broken.xasm", "-o", dir_ + "/out.xbm"}, 1, "broken.xasm:4"},
      {{"dis"}, 2, "dis"},
  };
  for (const Case& c : cases) {
    RunResult r = xbr(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args[0];
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // A refusal has to be an ordinary exit, not a death by signal.
    EXPECT_EQ(r.signal, 0);
  }
}

// A module whose code the verifier refuses never starts: one message naming
// the file, the procedure and the offset; exit code 2; nothing run (no box).
TEST_F(CliTest, UnverifiableCodeIsRefusedBeforeAnythingRuns) {
  // MAIN is valid and never calls HELPER, so the refusal shows that every procedure is checked,
  // not just those that would run. In HELPER, DO 5 needs 7 Items, two more than its argument
  // count, and PUSHWORD has left one.
  const std::string file = assemble("bad", R"(module
  symbol MAIN public
  symbol QOUT
  symbol HELPER
proc MAIN
  LINE 0
  PUSHSYMNIL QOUT
  PUSHSTR "ran"
  DO 1
  ENDPROC
endproc
proc HELPER
  LINE 0
  PUSHWORD 7
  DO 5
  ENDPROC
endproc
)");
  RunResult r = xbr({"run", file});
  EXPECT_EQ(r.exit_code, 2);
  // The code starts at 16 + 4 * 64 + 8 = 0x118; MAIN takes 16 bytes, DO is 6 into HELPER.
  EXPECT_EQ(r.err, "xbr: " + file + ": procedure HELPER, offset 0x012E: DO needs 7 Items on the stack, finds 1\n");
  // MAIN would have shown "ran", so an empty log proves that it didn't start.
  EXPECT_EQ(boxes(), "");
  // The disassembler still shows what the file holds.
  RunResult dis = xbr({"dis", file});
  EXPECT_EQ(dis.exit_code, 0) << dis.err;
  EXPECT_NE(dis.out.find("DO 5"), std::string::npos);
}

// The header is read first: an endless or huge input is refused at once,
// without being read.
TEST_F(CliTest, AModuleFileIsJudgedByItsHeaderBeforeItIsRead) {
  const std::string sparse = dir_ + "/sparse.xbm";
  {
    std::FILE* f = std::fopen(sparse.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("XBRM\x01", f);
    std::fclose(f);
    // The LL suffix is needed: 3 << 30 is 3221225472, too large for a 32-bit int. Growing the file
    // by truncate gives it that length without writing the data.
    ASSERT_EQ(truncate(sparse.c_str(), 3LL << 30), 0);  // 3 GiB, all but 5 bytes a hole
  }
  struct Case {
    std::string file;
    const char* says;
  } cases[] = {
      {"/dev/zero", "not a module file (bad magic)"},
      {sparse, "does not match the header"},
  };
  for (const Case& c : cases) {
    // A steady clock, so that a change of the system time can't distort the measurement.
    const auto start = std::chrono::steady_clock::now();
    RunResult r = xbr({"run", c.file});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.exit_code, 2) << c.file;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // A generous bound: reading /dev/zero to its end would never finish, while looking at a header
    // takes almost no time.
    EXPECT_LT(seconds, 5.0) << c.file;
  }
}

}  // namespace
}  // namespace xbr::test
