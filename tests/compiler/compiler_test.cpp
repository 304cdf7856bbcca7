// The .prg compiler end to end: a corpus of programs, each run with
// `xbr run` and compared with what it must show (its message boxes, one
// "[TITLE] text" per box, anything on standard output or error, and its
// exit code); programs with compile errors,
// compared with the messages; and the compile, dis and build commands.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "compiler/compile.h"
#include "core/module_file.h"
#include "support/paths.h"

namespace xbr::test {
namespace {

std::string programs_dir() { return source_dir() + "/tests/compiler/programs"; }
std::string errors_dir() { return source_dir() + "/tests/compiler/errors"; }

// The files of a folder that end with `suffix`, without it, sorted.
std::vector<std::string> names_in(const std::string& dir, const std::string& suffix) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
        names.push_back(n.substr(0, n.size() - suffix.size()));
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A JSON string body (between its quotes) decoded; \r\n becomes \n.
std::string json_text(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 >= s.size()) {
      out += s[i];
      continue;
    }
    const char c = s[++i];
    if (c == 'n') out += '\n';
    else if (c == 't') out += '\t';
    else if (c == 'r') continue;
    else if (c == 'u' && i + 4 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 4), nullptr, 16));
      i += 4;
    } else {
      out += c;
    }
  }
  return out;
}

// The message-box log as "[TITLE] text" lines.
std::string boxes_of(const std::string& log) {
  std::string out;
  size_t at = 0;
  while (at < log.size()) {
    size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(at, end - at);
    at = end + 1;
    const std::string t0 = "{\"title\": \"", t1 = "\", \"text\": \"", t2 = "\", \"flags\": ";
    const size_t a = line.find(t0), b = line.find(t1), c = line.rfind(t2);
    if (a != 0 || b == std::string::npos || c == std::string::npos) {
      out += "?? " + line + "\n";
      continue;
    }
    out += "[" + json_text(line.substr(t0.size(), b - t0.size())) + "] " +
           json_text(line.substr(b + t1.size(), c - b - t1.size())) + "\n";
  }
  return out;
}

class CompilerCorpus : public ::testing::TestWithParam<std::string> {};

// programs/NAME.prg runs (with NAME.args as its arguments when present)
// and must show exactly NAME.expected; programs/NAME-MORE.lib.prg are
// further sources compiled behind it, and _show.prg (SHOW()) comes last.
TEST_P(CompilerCorpus, ProgramShowsWhatItMust) {
  const std::string name = GetParam();
  // The sources are copied to a scratch folder: the program's Error.txt and
  // tables are written beside them.
  const std::string dir = make_temp_dir("prg");
  auto copied = [&](const std::string& file) {
    write_file(dir + "/" + file, read_file(programs_dir() + "/" + file));
    return file;
  };
  std::vector<std::string> args = {"run", copied(name + ".prg")};
  for (const std::string& more : names_in(programs_dir(), ".lib.prg"))
    if (more.rfind(name + "-", 0) == 0) args.push_back(copied(more + ".lib.prg"));
  args.push_back(copied("_show.prg"));
  const std::string extra = read_file(programs_dir() + "/" + name + ".args");
  if (!extra.empty()) {
    args.push_back("--");
    size_t at = 0;
    while (at < extra.size()) {
      size_t end = extra.find_first_of(" \n", at);
      if (end == std::string::npos) end = extra.size();
      if (end > at) args.push_back(extra.substr(at, end - at));
      at = end + 1;
    }
  }
  RunResult r = run_program(xbr_binary(), args, dir, {"XBR_MSGBOX_LOG=" + dir + "/boxes.log"});
  // What reaches standard output and error is part of what a program shows.
  std::string shown = boxes_of(read_file(dir + "/boxes.log"));
  if (!r.out.empty()) shown += "[stdout] " + r.out + "\n";
  if (!r.err.empty()) shown += "[stderr] " + r.err + "\n";
  shown += "exit " + std::to_string(r.exit_code) + "\n";
  EXPECT_EQ(shown, read_file(programs_dir() + "/" + name + ".expected"));
}

std::vector<std::string> corpus() {
  std::vector<std::string> names;
  for (const std::string& n : names_in(programs_dir(), ".prg"))
    if (n[0] != '_' && (n.size() < 4 || n.compare(n.size() - 4, 4, ".lib") != 0)) names.push_back(n);
  return names;
}
INSTANTIATE_TEST_SUITE_P(Programs, CompilerCorpus, ::testing::ValuesIn(corpus()),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });

class CompilerErrors : public ::testing::TestWithParam<std::string> {};

// errors/NAME.prg fails to compile with exactly NAME.stderr, exit code 1,
// and no module is written.
TEST_P(CompilerErrors, SourceIsRefusedWithEveryError) {
  const std::string name = GetParam();
  const std::string dir = make_temp_dir("prgerr");
  RunResult r = run_program(xbr_binary(), {"compile", name + ".prg", "-o", dir + "/out.xbm"}, errors_dir());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, read_file(errors_dir() + "/" + name + ".stderr"));
  struct stat st;
  EXPECT_NE(stat((dir + "/out.xbm").c_str(), &st), 0) << "no module may be written";
}

INSTANTIATE_TEST_SUITE_P(Sources, CompilerErrors, ::testing::ValuesIn(names_in(errors_dir(), ".prg")),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });

// Errors whose sources are easier to make than to keep in a file.
TEST(CompilerLimits, OversizedConstructsAreRefused) {
  // head item0, item1, ... tail, as one line.
  auto many = [](const std::string& head, const std::string& item, int n, const std::string& tail = "") {
    std::string s = head;
    for (int i = 0; i < n; ++i) s += (i ? ", " : "") + item + std::to_string(i);
    return s + tail + "\n";
  };
  std::string statics;
  for (int line = 0; line < 66; ++line) statics += many("STATIC ", "s" + std::to_string(line) + "_", 1000);
  std::string names;
  for (int line = 0; line < 66; ++line)
    names += "PROCEDURE P" + std::to_string(line) + "()\n" + many("x := {", "n" + std::to_string(line) + "_", 1000, "}");
  std::string long_body = "PROCEDURE Main()\n";
  for (int i = 0; i < 3000; ++i) long_body += "? \"" + std::string(30, 'x') + "\", " + std::to_string(i) + "\n";
  struct Case {
    const char* name;
    std::string source;
    const char* message;
  } cases[] = {
      {"locals", many("FUNCTION F()\nLOCAL ", "v", 256), "too many parameters and locals in F (at most 255)"},
      {"statics", statics, "too many statics"},
      {"code", long_body, "procedure too large"},
      {"string", "? \"" + std::string(70000, 'a') + "\"\n", "string literal too long"},
      {"statement", many("x := {", "", 40000, "}"), "statement too long"},
      {"names", names, "too many names in one module"},
      {"arguments", many("? F(", "", 256, ")"), "too many arguments in a call (at most 255)"},
      {"DO arguments", many("DO P WITH ", "", 256), "too many arguments in a call (at most 255)"},
  };
  for (const Case& c : cases) {
    ImageDef image;
    std::vector<CompileDiagnostic> errors;
    EXPECT_FALSE(compile_sources({{"limits.prg", c.source}}, {}, image, errors)) << c.name;
    ASSERT_FALSE(errors.empty()) << c.name;
    EXPECT_EQ(errors[0].message, c.message) << c.name;
  }
}

// Statements are not held to the 255 tokens of a macro: long expressions
// and literals compile (and verify).
TEST(CompilerLimits, LongStatementsCompile) {
  std::string sum = "1", list = "1";
  for (int i = 0; i < 1000; ++i) sum += " + 1";
  for (int i = 0; i < 5000; ++i) list += ", 1";
  ImageDef def;
  std::vector<CompileDiagnostic> errors;
  ASSERT_TRUE(compile_sources({{"long.prg", "PROCEDURE Main()\n? " + sum + "\n? Len({" + list + "})\n"}}, {}, def, errors))
      << (errors.empty() ? "" : errors[0].message);
  ProgramImage image;
  std::string error;
  EXPECT_TRUE(read_module_file(write_module_file(def), image, error)) << error;
}

TEST(CompilerImage, EveryCorpusProgramPassesTheVerifier) {
  for (const std::string& name : corpus()) {
    ImageDef def;
    std::vector<CompileDiagnostic> errors;
    ASSERT_TRUE(compile_files({programs_dir() + "/" + name + ".prg", programs_dir() + "/_show.prg"}, {}, def, errors))
        << name;
    ProgramImage image;
    std::string error;
    EXPECT_TRUE(read_module_file(write_module_file(def), image, error)) << name << ": " << error;
  }
}

class CompilerCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("prgcmd");
    write_file(dir_ + "/app.prg",
               "#include \"greet.ch\"\nPROCEDURE Main(cWho)\n   ? GREETING + \" \" + cWho + \" \" + WHO\n   ErrorLevel(3)\n   RETURN\n");
    ::mkdir((dir_ + "/inc").c_str(), 0755);
    write_file(dir_ + "/inc/greet.ch", "#define GREETING \"Hola\"\n");
  }
  RunResult xbr(const std::vector<std::string>& args) {
    return run_program(xbr_binary(), args, dir_, {"XBR_MSGBOX_LOG=" + dir_ + "/boxes.log"});
  }
  std::string boxes() { return boxes_of(read_file(dir_ + "/boxes.log")); }
  std::string dir_;
};

TEST_F(CompilerCommands, CompileWritesAModuleThatRunsAndDisassembles) {
  RunResult c = xbr({"compile", "app.prg", "-I", "inc", "-D", "WHO=\"todos\"", "-o", "app.xbm"});
  ASSERT_EQ(c.exit_code, 0) << c.err;
  RunResult d = xbr({"dis", "app.xbm"});
  EXPECT_EQ(d.exit_code, 0) << d.err;
  EXPECT_NE(d.out.find("proc MAIN"), std::string::npos) << d.out;
  EXPECT_NE(d.out.find("LINE 3"), std::string::npos) << d.out;
  RunResult r = xbr({"run", "app.xbm", "mundo"});
  EXPECT_EQ(r.exit_code, 3) << r.err;
  EXPECT_EQ(boxes(), "[QOUT] Hola mundo todos\n");
}

// The instructions of procedure `proc` in the disassembly of the module
// compiled from `source`, without comments, parted by "; ".
std::string compiled_code(const std::string& dir, const std::string& source, const std::string& proc) {
  write_file(dir + "/shape.prg", source);
  RunResult c = run_program(xbr_binary(), {"compile", "shape.prg", "-o", "shape.xbm"}, dir);
  if (c.exit_code != 0) return "compile failed: " + c.err;
  RunResult d = run_program(xbr_binary(), {"dis", "shape.xbm"}, dir);
  std::string code;
  bool inside = false;
  size_t at = 0;
  while (at < d.out.size()) {
    size_t end = d.out.find('\n', at);
    if (end == std::string::npos) end = d.out.size();
    std::string line = d.out.substr(at, end - at);
    at = end + 1;
    const size_t semi = line.find(';');
    if (semi != std::string::npos) line.erase(semi);
    line.erase(0, line.find_first_not_of(' '));
    line.erase(line.find_last_not_of(' ') + 1);
    if (line == "proc " + proc) inside = true;
    else if (line == "endproc") inside = false;
    else if (inside && !line.empty()) code += (code.empty() ? "" : "; ") + line;
  }
  return code;
}

// What the compiler emits for loops and returns: a LINE only where it can
// change the line a report shows, a FOR counted in a local from one number
// to another stepped and tested without one, and the forms the
// interpreter runs fastest (a constant as a short immediate, a comparison
// straight before its jump, a result popped into its local).
TEST_F(CompilerCommands, LoopsAndReturnsCompileToTheirShortestShapes) {
  // The body falls in (1 <= 1000 needs no test); the jump back passes over
  // the body's LINE, since the body ends on the line it starts with.
  EXPECT_EQ(compiled_code(dir_,
                          "PROCEDURE Main()\n   LOCAL s := 0, i\n   FOR i := 1 TO 1000\n      s := s + i\n   NEXT\n"
                          "   ? s\n   RETURN\n",
                          "MAIN"),
            "LINE 0; FRAME 0 2; LINE 2; ZERO; POPLOCAL 1; LINE 3; ONE; POPLOCAL 2; LINE 4; PUSHLOCAL 1; "
            "PUSHLOCAL 2; PLUS; POPLOCAL 1; PUSHLOCAL 2; INC; POPLOCAL 2; POLL; PUSHLOCAL 2; PUSHWORD 1000; LE; "
            "JUMPTRUE -28; LINE 6; PUSHSYMNIL 2; PUSHLOCAL 1; DO 1; LINE 7; ENDPROC");
  // A body of two lines sets its first line again on every turn; the step
  // and test still need none.
  EXPECT_EQ(compiled_code(dir_,
                          "PROCEDURE Main()\n   LOCAL s := 0, i\n   FOR i := 10 TO 1 STEP -1\n      s := s - i\n"
                          "      s := s * 2\n   NEXT\n   RETURN\n",
                          "MAIN"),
            "LINE 0; FRAME 0 2; LINE 2; ZERO; POPLOCAL 1; LINE 3; PUSHWORD 10; POPLOCAL 2; LINE 4; PUSHLOCAL 1; "
            "PUSHLOCAL 2; MINUS; POPLOCAL 1; LINE 5; PUSHLOCAL 1; PUSHWORD 2; MULT; POPLOCAL 1; PUSHLOCAL 2; ONE; "
            "NEGATE; PLUS; POPLOCAL 2; POLL; PUSHLOCAL 2; ONE; GE; JUMPTRUE -44; LINE 7; ENDPROC");
  // A counter the body stores into may stop being a number: its step and
  // test report the FOR line, and the body sets its own line again.
  EXPECT_EQ(compiled_code(dir_,
                          "PROCEDURE Main()\n   LOCAL i\n   FOR i := 1 TO 10\n      i := i + 1\n   NEXT\n   RETURN\n",
                          "MAIN"),
            "LINE 0; FRAME 0 1; LINE 3; ONE; POPLOCAL 1; LINE 4; PUSHLOCAL 1; ONE; PLUS; POPLOCAL 1; LINE 3; "
            "PUSHLOCAL 1; INC; POPLOCAL 1; POLL; PUSHLOCAL 1; PUSHWORD 10; LE; JUMPTRUE -32; LINE 6; ENDPROC");
  // So may one passed by reference or used in a codeblock, and a loop that
  // may not run at all is tested first.
  const std::string by_ref = compiled_code(
      dir_, "PROCEDURE Main()\n   LOCAL i\n   FOR i := 1 TO 10\n      F(@i)\n   NEXT\n   RETURN\n", "MAIN");
  EXPECT_NE(by_ref.find("DO 1; LINE 3; PUSHLOCAL 1; INC"), std::string::npos) << by_ref;
  const std::string with = compiled_code(
      dir_, "PROCEDURE Main()\n   LOCAL i\n   FOR i := 1 TO 10\n      DO F WITH i\n   NEXT\n   RETURN\n", "MAIN");
  EXPECT_NE(with.find("DO 1; LINE 3; PUSHLOCAL 1; INC"), std::string::npos) << with;
  const std::string in_block = compiled_code(
      dir_, "PROCEDURE Main()\n   LOCAL i, b := {|| i}\n   FOR i := 1 TO 10\n      Eval(b)\n   NEXT\n   RETURN\n",
      "MAIN");
  EXPECT_NE(in_block.find("POP; LINE 3; PUSHLOCAL 1; INC"), std::string::npos) << in_block;
  const std::string empty = compiled_code(
      dir_, "PROCEDURE Main()\n   LOCAL i\n   FOR i := 5 TO 1\n      ? i\n   NEXT\n   RETURN\n", "MAIN");
  EXPECT_NE(empty.find("LINE 3; PUSHWORD 5; POPLOCAL 1; JUMP "), std::string::npos) << empty;
  // A DO WHILE on one line sets it once; the RETURN of a local sets none.
  EXPECT_EQ(compiled_code(dir_,
                          "FUNCTION Main(n)\n   DO WHILE n < 3 ; n := n + 1 ; ENDDO\n   IF n > 5\n      RETURN n\n"
                          "   ENDIF\n   RETURN n + 1\n",
                          "MAIN"),
            "LINE 0; FRAME 1 0; LINE 2; JUMP 8; PUSHLOCAL 1; ONE; PLUS; POPLOCAL 1; POLL; PUSHLOCAL 1; "
            "PUSHWORD 3; LT; JUMPTRUE -19; LINE 3; PUSHLOCAL 1; PUSHWORD 5; GT; JUMPFALSE 7; PUSHLOCAL 1; "
            "RETVALUE; JUMP 9; LINE 6; PUSHLOCAL 1; ONE; PLUS; RETVALUE; ENDPROC");
}

TEST_F(CompilerCommands, RunCompilesInMemoryAndPassesArguments) {
  RunResult r = xbr({"run", "app.prg", "-I", "inc", "-DWHO=\"all\"", "--", "there"});
  EXPECT_EQ(r.exit_code, 3) << r.err;
  EXPECT_EQ(boxes(), "[QOUT] Hola there all\n");
}

TEST_F(CompilerCommands, BuildWritesAStandaloneProgram) {
  RunResult b = xbr({"build", "app.prg", "-I", "inc", "-D", "WHO=\"1\"", "-o", "app"});
  ASSERT_EQ(b.exit_code, 0) << b.err;
  // Neither xbr nor the sources are needed any more.
  ::unlink((dir_ + "/app.prg").c_str());
  RunResult r = run_program(dir_ + "/app", {"you"}, dir_, {"XBR_MSGBOX_LOG=" + dir_ + "/boxes.log"});
  EXPECT_EQ(r.exit_code, 3) << r.err;
  EXPECT_EQ(boxes(), "[QOUT] Hola you 1\n");
}

TEST_F(CompilerCommands, ErrorsWriteNothing) {
  write_file(dir_ + "/bad.prg", "PROCEDURE Main()\n   x := \n");
  RunResult c = xbr({"build", "bad.prg", "-o", "bad"});
  EXPECT_EQ(c.exit_code, 1);
  EXPECT_EQ(c.err, "bad.prg:2:8: error: unexpected end of expression\n   x := \n       ^\n");
  struct stat st;
  EXPECT_NE(stat((dir_ + "/bad").c_str(), &st), 0);
  struct Usage {
    std::vector<std::string> args;
    const char* message;
  } usages[] = {
      {{"compile", "-o", "x.xbm"}, "xbr: compile: no source files\n"},
      {{"compile", "app.prg"}, "xbr: compile: no output file (-o FILE)\n"},
      {{"build", "app.prg", "-I"}, "xbr: build: -I needs a value\n"},
      {{"compile", "app.prg", "-I", "inc", "-D", "WHO=\"x\"", "-o", "no/such/dir/x.xbm"}, "xbr: cannot write no/such/dir/x.xbm\n"},
  };
  for (const Usage& u : usages) {
    RunResult m = xbr(u.args);
    EXPECT_EQ(m.exit_code, 2) << u.message;
    EXPECT_EQ(m.err, u.message);
  }
  RunResult missing = xbr({"compile", "nothere.prg", "-o", "x.xbm"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "nothere.prg: error: cannot read the file\n");
}

}  // namespace
}  // namespace xbr::test
