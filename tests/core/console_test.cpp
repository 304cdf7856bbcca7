// The console: QOUT's boxes, OUTERR's pieces, and Error.txt beginning afresh
// with each run.
#include <gtest/gtest.h>

#include "console/error_output.h"
#include "runtime_fixture.h"

namespace xbr::test {
namespace {

// The fixture starts a program whose MAIN returns at once, and the tests then call the console
// functions directly. texts() reduces each recorded box to its text, in the order shown.
class ConsoleTest : public RuntimeTest {
 protected:
  void SetUp() override { start("module\n  symbol MAIN\nproc MAIN\n  ENDPROC\nendproc\n"); }
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const std::string& b : boxes()) {
      // The 9 is the length of the searched key with its opening quote; the text ends where the
      // flags key begins.
      size_t at = b.find("\"text\": \"") + 9;
      out.push_back(b.substr(at, b.find("\", \"flags\"") - at));
    }
    return out;
  }
};

TEST_F(ConsoleTest, QoutShowsEachParameterWithBlankBoxesBetween) {
  Item t;
  set_logical(t, true);
  call("QOUT", {string_literal("a"), long_item(1), t});
  EXPECT_EQ(texts(), (std::vector<std::string>{"a", " ", "         1", " ", ".T."}));
  // boxes() accumulates over the test, so the count stays at the five of the first call.
  call("QOUT");
  EXPECT_EQ(texts().size(), 5u);  // no box for no parameters
}

TEST_F(ConsoleTest, AZeroByteEndsTheShownText) {
  Item s;
  // The length 5 counts the zero byte, so "cd" is part of the value.
  set_literal_string(s, "ab\0cd", 5);
  call("QOUT", {s});
  EXPECT_EQ(texts().back(), "ab");
}

TEST_F(ConsoleTest, OuterrWritesPiecesToTheLogAndBoxesTitledError) {
  call("OUTERR", {string_literal("one"), Item{}});
  EXPECT_EQ(read_file(dir_ + "/Error.txt"), "one NIL");
  std::vector<std::string> b = boxes();
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b[1], "{\"title\": \"Error\", \"text\": \" \", \"flags\": 4112}");
  error_output("\r\n", 2);  // a bare line break goes to the log only
  EXPECT_EQ(boxes().size(), 3u);
  EXPECT_EQ(read_file(dir_ + "/Error.txt"), "one NIL\r\n");
}

TEST_F(ConsoleTest, TheFirstPieceOfARunStartsTheLogAfresh) {
  // Written after start-up, so only the first piece can replace it.
  write_file(dir_ + "/Error.txt", "left from an earlier run");
  error_output_text("new");
  error_output_text(" text");
  EXPECT_EQ(read_file(dir_ + "/Error.txt"), "new text");
}

}  // namespace
}  // namespace xbr::test
