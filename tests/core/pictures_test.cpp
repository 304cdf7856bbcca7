// Pictures and TRANSFORM: the documented edge cases as one table run through
// the TRANSFORM instruction, the empty and error cases, values and pictures
// far longer than the work buffer's minimum, the endings that no longer fit,
// and the instruction reached from p-code with its error raised.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/settings.h"
#include "convert/dates.h"
#include "convert/pictures.h"
#include "runtime_fixture.h"
#include "values/heap.h"
#include "vm/handlers.h"

namespace xbr::test {
namespace {

constexpr const char* kProgram = R"(
module
  symbol MAIN public
  symbol TRANS public
  symbol TRANSERR public
  symbol ERRORBLOCK
  symbol SUBCODE

proc MAIN
  ENDPROC
endproc

; TRANS(v, p): TRANSFORM(v, p)
proc TRANS
  LINE 0
  FRAME 2 0
  PUSHLOCAL 1
  PUSHLOCAL 2
  TRANSFORM
  RETVALUE
  ENDPROC
endproc

; TRANSERR(v, p): TRANSFORM(v, p) with an error block that answers e:subcode
proc TRANSERR
  LINE 0
  FRAME 2 0
  PUSHSYMNIL ERRORBLOCK
  PUSHBLOCK {
    FRAME 1 0
    PUSHSYM SUBCODE
    PUSHLOCAL 1
    SEND 0
    ENDBLOCK
  }
  DO 1
  PUSHLOCAL 1
  PUSHLOCAL 2
  TRANSFORM
  RETVALUE
  ENDPROC
endproc
)";

Item num(i32 v) { return long_item(v); }
// A double as a literal with `decimals` places would be pushed.
Item dbl(double v, u16 decimals, u16 width = 10) {
  Item it;
  set_double(it, v, decimals ? static_cast<u16>(width + decimals + 1) : width, decimals);
  return it;
}
Item str(const char* text) { return string_literal(text); }
Item text_item(const std::string& text) {
  Item it;
  set_literal_string(it, text.data(), static_cast<u32>(text.size()));
  return it;
}
Item memo(const char* text) {
  Item it = string_literal(text);
  it.type = T_MEMO;
  return it;
}

std::string blanks(size_t n) { return std::string(n, ' '); }

class PicturesTest : public RuntimeTest {
 protected:
  void SetUp() override { start(kProgram); }

  // Runs the instruction on (value, picture): one string is left in the
  // value's place.
  std::string transform(const Item& value, const Item& picture) {
    Item* base = areas.top;
    *push_slot() = value;
    *push_slot() = picture;
    EXPECT_EQ(op_transform(), 0);
    EXPECT_EQ(areas.top, base + 1);
    const Item result = base[1];
    areas.top = base;
    EXPECT_EQ(result.type, T_STRING);
    return result.type == T_STRING ? text_of(result) : std::string();
  }
  std::string transform(const Item& value, const char* picture) { return transform(value, str(picture)); }
};

TEST_F(PicturesTest, DocumentedEdgeCases) {
  const u32 xmas = static_cast<u32>(DateFromYMD(25, 12, 1999));
  struct Case {
    Item value;
    const char* picture;
    std::string expect;
  };
  const Case cases[] = {
      {num(5), "", blanks(9) + "5"},
      {dbl(1234.5, 1), "9,999.99", "1,234.50"},
      {num(5), "9,999", blanks(4) + "5"},
      {num(-123), "99,999", blanks(2) + "-123"},
      {num(-1234), "99,999", "-1,234"},
      {num(5), "$$$9", "$$$5"},
      {num(5), "***9", "***5"},
      {dbl(0.5, 1), ".99", ".50"},
      {num(12345), "999", "***"},
      {num(5), "999 Kg", blanks(2) + "5 Kg"},
      {num(-5), "@( 999", "( 5)"},
      {num(-5), "@) 999", " (5)"},
      {num(-1234), "@( 9999", "(234)"},
      {num(5), "@C 999", blanks(2) + "5 CR"},
      {num(-5), "@X 999", blanks(2) + "5 DB"},
      {dbl(-0.5, 1), "@X 9.99", "0.50 DB"},
      {num(0), "@Z 999", blanks(3)},
      {str("abc"), "@Z", blanks(3)},
      {num(5), "@B 999", "5" + blanks(2)},
      {num(-5), "@(B 999", "(5) "},
      {dbl(1234.5, 1), "@E 9,999.99", "1.234,50"},
      {date_item(xmas), "@E", "25/12/99"},
      {num(5551234), "@R 999-9999", "555-1234"},
      {str("abc"), "@R X-X-X", "a-b-c"},
      {str("abcdef"), "XX-XX", "ab-de"},
      {str("ab"), "XXXX", "ab"},
      {str("hello"), "@!", "HELLO"},
      {str("hello"), "!XXX", "Hell"},
      {logical_item(true), "Y", "Y"},
      {logical_item(false), "", "F"},
      {str("s"), "Y", "Y"},
      {str("ab"), "@S5", std::string("ab\0\0\0", 5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.picture) + " -> [" + c.expect + "]");
    EXPECT_EQ(transform(c.value, c.picture), c.expect);
  }
}

TEST_F(PicturesTest, FlagsTemplatesAndKindsTogether) {
  const u32 xmas = static_cast<u32>(DateFromYMD(25, 12, 1999));
  struct Case {
    const char* what;
    Item value;
    const char* picture;
    std::string expect;
  };
  const Case cases[] = {
      {"asterisk fill runs through the comma", num(5), "***,**9", "******5"},
      {"exchange without a template", dbl(1234.5, 1), "@E", blanks(6) + "1234,5"},
      {"value's own width and decimals", dbl(1.5, 1), "", blanks(9) + "1.5"},
      {"date flag lays a number out as a date", num(123456), "@D", "12/34/56"},
      {"a date always takes the date template", date_item(xmas), "XX", "12/25/99"},
      {"empty date", date_item(0), "", "  /  /  "},
      {"lower-case template letters", str("abc"), "xx", "ab"},
      {"logical position", logical_item(true), "L", "T"},
      {"no-letter under Y", logical_item(false), "Y", "N"},
      {"Y of a string", str("nT"), "YY", "NY"},
      {"function part ends at a tab", str("ab"), "@!\tX-X", "A-"},
      {"only one blank skipped", str("abc"), "@R  X", " a"},
      {"R with a string cuts to the positions", str("abcdef"), "@R X-X", "a-b"},
      {"R with a memo cuts to the template", memo("abcdef"), "@R X-X", "a-bc"},
      {"R appends the rest of the template", str(""), "@R (XX)", "(  )"},
      {"S below the text's length", str("abcdef"), "@S3", "abcdef"},
      {"S after an ending", num(-5), "@XS8 999", blanks(2) + std::string("5 DB\0\0", 6)},
      {"C for a negative number", num(-5), "@C 999", " -5"},
      {"X keeps a positive number", num(5), "@X 999", blanks(2) + "5"},
      {"Z keeps a non-zero number", num(7), "@Z 99", " 7"},
      {"upper flag on national letters", str("a\xF1o"), "@!", "A\xD1O"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(transform(c.value, c.picture), c.expect);
  }
}

// A template with no integer positions shows a value below 1 without its
// "0."; a value that rounds up to 1 does not fit it and is asterisks, laid
// out like any other number too wide for its template.
TEST_F(PicturesTest, NoIntegerPositionsAndAValueThatRoundsToOne) {
  struct Case {
    Item value;
    const char* picture;
    std::string expect;
  };
  const Case cases[] = {
      {dbl(0.999, 3), ".99", ".**"},
      {dbl(0.95, 2), ".9", ".*"},
      {dbl(0.99, 2), "@E .9", ",*"},
      {dbl(0.999, 3), "@B .99", ".**"},
      {dbl(0.994, 3), ".99", ".99"},
      {dbl(0.94, 2), ".9", ".9"},
      {dbl(0.05, 2), ".9", ".1"},
      {dbl(0, 1), ".99", ".00"},
      {dbl(9.999, 3), "9.99", "*.**"},  // the same overflow with an integer position
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.picture) + " -> [" + c.expect + "]");
    EXPECT_EQ(transform(c.value, c.picture), c.expect);
  }
}

TEST_F(PicturesTest, NilPictureAndEmptyValues) {
  const Item values[] = {num(42), dbl(-3.25, 2), logical_item(true), date_item(2451545), str("abc"), memo("m")};
  for (const Item& v : values) EXPECT_EQ(transform(v, nil_item()), transform(v, ""));
  EXPECT_EQ(transform(num(42), nil_item()), blanks(8) + "42");
  EXPECT_EQ(transform(str(""), nil_item()), "");
  EXPECT_EQ(transform(str(""), "XX"), "");
  EXPECT_EQ(transform(str(""), "@!"), "");
  EXPECT_EQ(transform(str("ab"), "@"), "ab");
  // A function part without a template: nothing after it.
  EXPECT_EQ(transform(num(5), "@B"), "5" + blanks(9));
}

TEST_F(PicturesTest, SettingsShapeTheNumber) {
  // Width 0 is first given its default: 10 integer positions and the point.
  Item unset;
  set_double(unset, 2.5, 0, 1);
  EXPECT_EQ(transform(unset, ""), blanks(9) + "2.5");
  // The fixed setting replaces the decimals by the decimals setting.
  settings.logical[SET_FIXED] = 1;
  settings.number[SET_DECIMALS] = 2;
  EXPECT_EQ(transform(dbl(1.5, 1), ""), blanks(9) + "1.50");
  // The date template follows the date format.
  ASSERT_TRUE(SetDateFormat("dd.mm.yyyy"));
  const Item xmas = date_item(static_cast<u32>(DateFromYMD(25, 12, 1999)));
  EXPECT_EQ(transform(xmas, ""), "25.12.1999");
  ASSERT_TRUE(SetDateFormat("mm/dd/yy"));
}

TEST_F(PicturesTest, LongValuesAndPicturesStayInTheirBuffer) {
  // A value longer than the minimum room sets the output limit.
  const std::string long_text(1000, 'x');
  EXPECT_EQ(transform(text_item(long_text), "@!"), std::string(1000, 'X'));
  // A template of 200 positions: the number is at most 64 wide, the other
  // positions are blanks, and the text fills the limit exactly.
  const std::string nines(200, '9');
  EXPECT_EQ(transform(num(5), text_item(nines)), blanks(63) + "5" + blanks(136));
  // Inserted literals push the value past the limit: cut there.
  const std::string value(100, 'v');
  const std::string picture = "@R " + std::string(50, '-');
  EXPECT_EQ(transform(text_item(value), text_item(picture)), std::string(50, '-') + std::string(50, 'v'));
  // A number wider than 64 is laid out in 64.
  EXPECT_EQ(transform(dbl(7, 0, 300), ""), blanks(63) + "7");
  // Decimals no width can hold give asterisks; the template's full stop
  // still steps over one of them.
  EXPECT_EQ(transform(num(1), text_item("9." + nines)), "*." + std::string(62, '*') + blanks(138));
  // An S width far beyond the work buffer: zero bytes up to it.
  EXPECT_EQ(transform(str("ab"), "@S300"), "ab" + std::string(298, '\0'));
}

TEST_F(PicturesTest, EndingsThatDoNotFitLeaveTheWholeBuffer) {
  // The text already fills the limit of 64: no room for DB, CR or ")".
  const Item wide = dbl(-5, 0, 64);
  EXPECT_EQ(transform(wide, "@X"), blanks(63) + "5");
  EXPECT_EQ(transform(wide, "@("), blanks(63) + "5");
  EXPECT_EQ(transform(dbl(5, 0, 64), "@C"), blanks(63) + "5");
  // 62 characters and DB: the two positions left are zero bytes.
  EXPECT_EQ(transform(dbl(-5, 0, 62), "@X"), blanks(61) + "5" + std::string(2, '\0'));
  // One short of the limit still takes the closing parenthesis.
  EXPECT_EQ(transform(dbl(-5, 0, 63), "@("), "(" + blanks(61) + "5)");
}

TEST_F(PicturesTest, ApplyTemplateKeepsToItsLimit) {
  // A limit below five cannot take the day and month exchange.
  u8 out[8] = {};
  const u8 source[] = {'1', '2', '/', '2'};
  const u8 templ[] = {'9', '9', '/', '9'};
  EXPECT_EQ(ApplyTemplate(PK_DATE, 0, source, 4, templ, 4, PF_EXCHANGE, out, 4), 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), "12/2");
  // The loop stops at the limit; nothing is written beyond it.
  u8 small[4] = {0, 0, 0, 0x7F};
  EXPECT_EQ(ApplyTemplate(PK_CHARACTER, 0, source, 4, nullptr, 0, 0, small, 3), 3u);
  EXPECT_EQ(small[3], 0x7F);
}

TEST_F(PicturesTest, BadOperandsGiveTheErrorWord) {
  Item block = nil_item();
  block.type = T_BLOCK;
  Item word;
  set_long(word, 1, 5);
  word.type = T_WORD;
  const std::vector<std::pair<Item, Item>> cases = {
      {nil_item(), str("X")},   {block, str("X")},  {word, str("9")},
      {num(1), num(9)},    {str("a"), logical_item(true)}, {date_item(1), date_item(1)},
  };
  for (const auto& [value, picture] : cases) {
    Item* base = areas.top;
    *push_slot() = value;
    *push_slot() = picture;
    EXPECT_EQ(op_transform(), 0x907A);
    ASSERT_EQ(areas.top, base + 2);
    EXPECT_EQ(base[1].type, value.type);
    EXPECT_EQ(base[2].type, picture.type);
    areas.top = base;
  }
}

TEST_F(PicturesTest, InstructionFromPcode) {
  Item r = call("TRANS", {num(-1234), str("@) 99,999")});
  ASSERT_EQ(r.type, T_STRING);
  EXPECT_EQ(text_of(r), "(1,234)");
  r = call("TRANS", {memo("hello"), nil_item()});
  ASSERT_EQ(r.type, T_STRING);
  EXPECT_EQ(text_of(r), "hello");
  // The argument error reaches the error block with its subcode.
  r = call("TRANSERR", {nil_item(), str("X")});
  EXPECT_EQ(to_int32(r), 1122);
  r = call("TRANSERR", {num(1), num(1)});
  EXPECT_EQ(to_int32(r), 1122);
}

}  // namespace
}  // namespace xbr::test
