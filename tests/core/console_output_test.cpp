// Console output of a running program: QOUT and QQOUT as lines on standard
// output, OUTSTD, error boxes kept on standard error, every box recorded
// separately in the message-box log, and `xbr --version`.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "support/paths.h"

namespace xbr::test {
namespace {

// QOUT("a", "b"); QOUT(42, .T.); QQOUT("x"); QQOUT("y"); QOUT();
// OUTSTD("p", "q"); OUTERR("e"); QOUT("ab" + CHR(0) + "cd" as "ab\0cd")
constexpr const char* kProgram = R"(module
  symbol MAIN public
  symbol QOUT
  symbol QQOUT
  symbol OUTSTD
  symbol OUTERR
proc MAIN
  LINE 0
  PUSHSYMNIL QOUT
  PUSHSTR "a"
  PUSHSTR "b"
  DO 2
  PUSHSYMNIL QOUT
  PUSHWORD 42
  TRUE
  DO 2
  PUSHSYMNIL QQOUT
  PUSHSTR "x"
  DO 1
  PUSHSYMNIL QQOUT
  PUSHSTR "y"
  DO 1
  PUSHSYMNIL QOUT
  DO 0
  PUSHSYMNIL OUTSTD
  PUSHSTR "p"
  PUSHSTR "q"
  DO 2
  PUSHSYMNIL OUTERR
  PUSHSTR "e"
  DO 1
  PUSHSYMNIL QOUT
  PUSHSTR "ab\0cd\xF3"
  DO 1
  ENDPROC
endproc
)";

class ConsoleOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("console_out");
    write_file(dir_ + "/p.xasm", kProgram);
    RunResult r = run_program(xbr_binary(), {"asm", dir_ + "/p.xasm", "-o", dir_ + "/p.xbm"}, dir_);
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  RunResult run(const std::vector<std::string>& env) {
    return run_program(xbr_binary(), {"run", dir_ + "/p.xbm"}, dir_, env);
  }
  std::string dir_;
};

TEST_F(ConsoleOutputTest, OneCallIsOneLineOnStandardOutput) {
  RunResult r = run({"XBR_MSGBOX_LOG=", "LC_ALL=C", "LANG=C"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Each QOUT starts a line (the first without an empty one before it) and
  // leaves it open: the QQOUTs go on after "42 .T.", OUTSTD writes where
  // the output stands, and the end of the run ends the last line.
  EXPECT_EQ(r.out, "a b\n        42 .T.xy\np q\nab\n");
  // The error box keeps its terminal form on standard error.
  EXPECT_EQ(r.err, "[Error] e\n");
  EXPECT_EQ(read_file(dir_ + "/Error.txt"), "e");
}

TEST_F(ConsoleOutputTest, TextIsConvertedWhenTheTerminalTakesUtf8) {
  write_file(dir_ + "/u.xasm", R"(module
  symbol MAIN public
  symbol QOUT
proc MAIN
  LINE 0
  PUSHSYMNIL QOUT
  PUSHSTR "Funci\xF3n"
  DO 1
  ENDPROC
endproc
)");
  ASSERT_EQ(run_program(xbr_binary(), {"asm", dir_ + "/u.xasm", "-o", dir_ + "/u.xbm"}, dir_).exit_code, 0);
  struct Case {
    const char* locale;
    const char* shown;
  } cases[] = {{"C.UTF-8", "Funci\xC3\xB3n\n"}, {"C", "Funci\xF3n\n"}};
  for (const Case& c : cases) {
    RunResult r = run_program(xbr_binary(), {"run", dir_ + "/u.xbm"}, dir_,
                              {"XBR_MSGBOX_LOG=", std::string("LC_ALL=") + c.locale});
    EXPECT_EQ(r.out, c.shown) << c.locale;
  }
}

TEST_F(ConsoleOutputTest, TheLogStillRecordsEveryBoxOnItsOwn) {
  RunResult r = run({"XBR_MSGBOX_LOG=" + dir_ + "/boxes.log"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  auto box = [](const char* title, const char* text, int flags) {
    return std::string("{\"title\": \"") + title + "\", \"text\": \"" + text + "\", \"flags\": " +
           std::to_string(flags) + "}\n";
  };
  EXPECT_EQ(read_file(dir_ + "/boxes.log"),
            box("QOUT", "a", 0) + box("QOUT", " ", 0) + box("QOUT", "b", 0) + box("QOUT", "        42", 0) +
                box("QOUT", " ", 0) + box("QOUT", ".T.", 0) + box("QOUT", "x", 0) + box("QOUT", "y", 0) +
                box("Error", "e", 4112) + box("QOUT", "ab", 0));
  // OUTSTD is no box: it writes to standard output even while boxes are logged.
  EXPECT_EQ(r.out, "p q");
}

// __WAIT and __ACCEPT read what is typed; standard input here is a pipe, so
// a key is the first character of its line.
TEST_F(ConsoleOutputTest, WaitAndAcceptReadTheKeyboard) {
  write_file(dir_ + "/w.xasm", R"(module
  symbol MAIN public
  symbol QOUT
  symbol __WAIT
  symbol __ACCEPT
proc MAIN
  LINE 0
  PUSHSYMNIL QOUT
  PUSHSYMNIL __WAIT
  FUNCTION 0
  PUSHSYMNIL __ACCEPT
  PUSHSTR "Nombre: "
  FUNCTION 1
  PUSHSYMNIL __WAIT
  PUSHSTR "otra"
  FUNCTION 1
  DO 3
  ENDPROC
endproc
)");
  ASSERT_EQ(run_program(xbr_binary(), {"asm", dir_ + "/w.xasm", "-o", dir_ + "/w.xbm"}, dir_).exit_code, 0);
  struct Case {
    const char* typed;
    const char* shown;
  } cases[] = {
      {"yes\nAna\n", "Pulse una tecla para continuar...\nNombre: otra\ny Ana \n"},
      {"\n", "Pulse una tecla para continuar...\nNombre: otra\n  \n"},  // Enter, then the end
  };
  for (const Case& c : cases) {
    const std::string command = "printf '" + std::string(c.typed) + "' | XBR_MSGBOX_LOG= LC_ALL=C '" +
                                xbr_binary() + "' run '" + dir_ + "/w.xbm'";
    std::FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buffer[256];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    EXPECT_EQ(pclose(p), 0);
    EXPECT_EQ(out, c.shown) << c.typed;
  }
}

TEST(XbrVersion, PrintsOneLine) {
  RunResult r = run_program(xbr_binary(), {"--version"}, make_temp_dir("version"));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(std::regex_match(r.out, std::regex("xbr [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << r.out;
}

}  // namespace
}  // namespace xbr::test
