// The common string built-ins called as functions: their usual results,
// cut and filled texts, omitted arguments and wrong types.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime_fixture.h"
#include "values/heap.h"

namespace xbr::test {
namespace {

// Checks the common string built-ins by calling them by name and comparing the text, number or
// logical they return. The module holds nothing but an empty MAIN, because the runtime needs a
// program to start on while the built-ins are called directly. Most checks are tables of arguments
// and expected results, covering cut and filled texts, omitted arguments and wrong types; the
// printing built-in is checked by the boxes it shows.
constexpr const char* kProgram = R"(
module
  symbol MAIN public

proc MAIN
  LINE 0
  ENDPROC
endproc
)";

Item num(i32 v) { return long_item(v); }
// The width and decimals matter as much as the value, since they decide the text a number is
// given: 3.5 with two decimals pads as "3.50".
Item dbl(double v, u16 width, u16 decimals) {
  Item it;
  set_double(it, v, width, decimals);
  return it;
}
Item str(const char* text) { return string_literal(text); }

class NativeStringsTest : public RuntimeTest {
 protected:
  void SetUp() override { start(kProgram); }

  // Demands a text result. Anything else is a recorded failure and gives a marker text, so that a
  // wrong type is never read as a string.
  std::string text(const char* name, const std::vector<Item>& args) {
    Item r = call(name, args);
    EXPECT_EQ(r.type, T_STRING) << name;
    return r.type == T_STRING ? text_of(r) : std::string("<not a string>");
  }
};

TEST_F(NativeStringsTest, TextResults) {
  struct Case {
    const char* name;
    std::vector<Item> args;
    const char* expect;
  };
  // When a text is too long, PADL keeps its right end while PADR and PADC keep the left. PADC puts
  // the odd fill character on the right, and a fill text counts by its first character alone.
  // STRTRAN's last two numbers are the first match to replace and how many: from 2 on, "aXbXcX"
  // keeps its first X. STUFF treats a start of 0 as 1 and appends when the start is past the end.
  // STRZERO keeps the sign in front of the zeros and gives stars when the number does not fit.
  const Case cases[] = {
      {"ALLTRIM", {str(" \t ab c  ")}, "ab c"},
      {"ALLTRIM", {str("    ")}, ""},
      {"ALLTRIM", {num(5)}, ""},
      {"PADR", {str("ab"), num(4)}, "ab  "},
      {"PADR", {str("ab"), num(4), str("*x")}, "ab**"},
      {"PADR", {str("abcdef"), num(3)}, "abc"},
      {"PADR", {str("ab"), num(-1)}, ""},
      {"PADL", {str("ab"), num(4)}, "  ab"},
      {"PADL", {str("abcdef"), num(3)}, "def"},
      {"PADL", {num(42), num(5), str("0")}, "00042"},
      {"PADC", {str("ab"), num(5), str("-")}, "-ab--"},
      {"PADC", {str("ab"), num(6)}, "  ab  "},
      {"PADC", {str("abcdef"), num(3)}, "abc"},
      {"PADR", {dbl(3.5, 6, 2), num(6)}, "3.50  "},
      {"PADR", {date_item(2451538), num(10)}, "12/25/99  "},
      {"STRTRAN", {str("aXbXc"), str("X")}, "abc"},
      {"STRTRAN", {str("aXbXc"), str("X"), str("--")}, "a--b--c"},
      {"STRTRAN", {str("aXbXcX"), str("X"), str("."), num(2)}, "aXb.c."},
      {"STRTRAN", {str("aXbXcX"), str("X"), str("."), num(1), num(2)}, "a.b.cX"},
      {"STRTRAN", {str("aXbXcX"), str("X"), str("."), nil_item(), num(1)}, "a.bXcX"},
      {"STRTRAN", {str("aaaa"), str("aa"), str("b")}, "bb"},
      {"STRTRAN", {str("abc"), str("")}, "abc"},
      {"STRTRAN", {str("abc"), str("b"), str("x"), num(1), num(0)}, "abc"},
      {"STUFF", {str("abcdef"), num(2), num(3), str("XY")}, "aXYef"},
      {"STUFF", {str("abc"), num(2), num(0), str("XY")}, "aXYbc"},
      {"STUFF", {str("abc"), num(2), num(9)}, "a"},
      {"STUFF", {str("abc"), num(9), num(1), str("Z")}, "abcZ"},
      {"STUFF", {str("abc"), num(0), num(1), str("Z")}, "Zbc"},
      {"RIGHT", {str("hello"), num(3)}, "llo"},
      {"RIGHT", {str("hello"), num(9)}, "hello"},
      {"RIGHT", {str("hello"), num(-1)}, ""},
      {"STRZERO", {num(5), num(4)}, "0005"},
      {"STRZERO", {num(-5), num(4)}, "-005"},
      {"STRZERO", {dbl(3.14159, 0, 5), num(7), num(2)}, "0003.14"},
      {"STRZERO", {num(12345), num(3)}, "***"},
      {"STRZERO", {num(7)}, "0000000007"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " -> " + c.expect);
    EXPECT_EQ(text(c.name, c.args), c.expect);
  }
}

TEST_F(NativeStringsTest, PositionsAndCharacterTests) {
  struct PositionCase {
    std::vector<Item> args;
    i32 expect;
  };
  // RAT answers where the last match starts, counted from the left: "he" in "hehe" is at 3. An
  // empty search text, one longer than the text searched, and a number all give 0.
  const PositionCase positions[] = {
      {{str("l"), str("hello")}, 4},  {{str("he"), str("hehe")}, 3}, {{str("x"), str("hello")}, 0},
      {{str(""), str("hello")}, 0},   {{str("hello!"), str("hello")}, 0},
      {{num(1), str("hello")}, 0},
  };
  for (const PositionCase& c : positions) EXPECT_EQ(to_int32(call("RAT", c.args)), c.expect);

  struct ClassCase {
    const char* name;
    const char* text;
    bool expect;
  };
  // The first character alone decides, so "7a" is a digit and "a7" is not, and an empty text is
  // false for the tests tried with it. The bytes D1 and F1 are Ñ and ñ, which must count as
  // letters with a case although they lie outside ASCII.
  const ClassCase classes[] = {
      {"ISDIGIT", "7a", true},  {"ISDIGIT", "a7", false}, {"ISDIGIT", "", false},
      {"ISALPHA", "z1", true},  {"ISALPHA", "1z", false}, {"ISALPHA", " a", false},
      {"ISUPPER", "Ab", true},  {"ISUPPER", "aB", false}, {"ISUPPER", "\xD1", true},
      {"ISUPPER", "1", false},  {"ISLOWER", "aB", true},  {"ISLOWER", "\xF1", true},
      {"ISLOWER", "Ab", false}, {"ISLOWER", "", false},
  };
  for (const ClassCase& c : classes) {
    SCOPED_TRACE(std::string(c.name) + " " + c.text);
    Item r = call(c.name, {str(c.text)});
    ASSERT_EQ(r.type, T_LOGICAL);
    EXPECT_EQ(r.v.u != 0, c.expect);
  }
  // A number is not converted to text first: the answer is a false logical, not NIL.
  Item r = call("ISDIGIT", {num(7)});
  EXPECT_EQ(r.type, T_LOGICAL);
  EXPECT_EQ(r.v.u, 0u);
}

TEST_F(NativeStringsTest, PadOfANumberLeavesTheArgumentAlone) {
  // The text of a number is that of STR() without its leading blanks; the
  // width normalisation happens on a copy.
  Item n = num(42);
  n.width = 0;
  EXPECT_EQ(text("PADR", {n, num(4)}), "42  ");
  // NIL has no text to pad, so PADR returns NIL, unlike ALLTRIM, which answers a wrong type with
  // an empty text.
  Item r = call("PADR", {nil_item(), num(3)});
  EXPECT_EQ(r.type, T_NIL);
}

TEST_F(NativeStringsTest, QqoutShowsEachValueInAQoutBox) {
  // Two values make three boxes, because the blank between them is shown as a value of its own.
  // The number takes ten places, nine blanks and the digit.
  call("QQOUT", {str("uno"), num(2)});
  const std::vector<std::string> b = boxes();
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b[0], "{\"title\": \"QOUT\", \"text\": \"uno\", \"flags\": 0}");
  EXPECT_EQ(b[1], "{\"title\": \"QOUT\", \"text\": \" \", \"flags\": 0}");
  EXPECT_EQ(b[2], "{\"title\": \"QOUT\", \"text\": \"         2\", \"flags\": 0}");
}

}  // namespace
}  // namespace xbr::test
