// Case mappings and character classes: every table entry against the rule as
// stated, the two case tables against each other, and the named cases of
// Spanish text.

#include <gtest/gtest.h>

#include <cstring>

#include "core/national.h"

namespace xbr {
namespace {

// Upper: a-z and E0-FE (but F0 and F7) drop by 20h; all else stays.
int stated_upper(int c) {
  if (c >= 'a' && c <= 'z') return c - 0x20;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF0 && c != 0xF7) return c - 0x20;
  return c;
}

// Lower: A-Z and C0-DE (but D0 and D7) rise by 20h; all else stays.
int stated_lower(int c) {
  if (c >= 'A' && c <= 'Z') return c + 0x20;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD0 && c != 0xD7) return c + 0x20;
  return c;
}

int stated_class(int c) {
  static const int extra_letters[] = {0x81, 0x82, 0x84, 0x86, 0x8E, 0x8F, 0x90, 0x94,
                                      0x97, 0x99, 0x9A, 0xA0, 0xA1, 0xA2, 0xA4, 0xA5};
  int bits = 0;
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) bits |= CC_LETTER;
  for (int e : extra_letters) {
    if (c == e) bits |= CC_LETTER;
  }
  if (c >= '0' && c <= '9') bits |= CC_DIGIT;
  if (c == ' ' || c == '\t') bits |= CC_BLANK;
  if (c != 0 && std::strchr("STYsty", c)) bits |= CC_YES;
  if (c != 0 && std::strchr("FNfn", c)) bits |= CC_NO;
  if (c == '$') bits |= CC_CURRENCY;
  return bits;
}

TEST(CaseTables, EveryEntryFollowsTheStatedRules) {
  for (int c = 0; c < 256; ++c) {
    EXPECT_EQ(Upper(static_cast<u8>(c)), stated_upper(c)) << std::hex << "upper of 0x" << c;
    EXPECT_EQ(Lower(static_cast<u8>(c)), stated_lower(c)) << std::hex << "lower of 0x" << c;
  }
}

TEST(CaseTables, UpperAndLowerAreInverseOnLetters) {
  int pairs = 0;
  for (int c = 0; c < 256; ++c) {
    const u8 u = Upper(static_cast<u8>(c));
    if (u != c) {
      ++pairs;
      EXPECT_EQ(Lower(u), c) << std::hex << "0x" << c;
      EXPECT_EQ(Upper(u), u) << std::hex << "upper of 0x" << c << " is not fixed";
    }
    const u8 l = Lower(static_cast<u8>(c));
    if (l != c) {
      EXPECT_EQ(Upper(l), c) << std::hex << "0x" << c;
    }
  }
  EXPECT_EQ(pairs, 26 + 29);  // a-z, and E0-FE without ð and ÷
}

TEST(CaseTables, SpanishLetters) {
  struct Mapping {
    u8 from;
    u8 upper;
    u8 lower;
  };
  const Mapping cases[] = {
      {0xF1, 0xD1, 0xF1},  // ñ
      {0xD1, 0xD1, 0xF1},  // Ñ
      {0xE7, 0xC7, 0xE7},  // ç
      {0xFF, 0xFF, 0xFF},  // ÿ has no capital here
      {0xF0, 0xF0, 0xF0},  // ð stays
      {0xD0, 0xD0, 0xD0},  // Ð stays
      {0xDF, 0xDF, 0xDF},  // ß
      {0xF7, 0xF7, 0xF7},  // ÷
      {0xD7, 0xD7, 0xD7},  // ×
      {0x9A, 0x9A, 0x9A},  // the letters of 80h-9Fh stay
      {0x8A, 0x8A, 0x8A},
      {'q', 'Q', 'q'},
      {'@', '@', '@'},
  };
  for (const Mapping& m : cases) {
    EXPECT_EQ(Upper(m.from), m.upper) << std::hex << "0x" << int(m.from);
    EXPECT_EQ(Lower(m.from), m.lower) << std::hex << "0x" << int(m.from);
  }
}

TEST(CaseTables, CopiesMapEveryCharacterAndWorkInPlace) {
  u8 text[] = "Ma\xF1" "ana \xE9" "l";
  u8 upper[sizeof text] = {};
  UpperCopy(upper, text, sizeof text - 1);
  EXPECT_STREQ(reinterpret_cast<char*>(upper), "MA\xD1" "ANA \xC9" "L");
  LowerCopy(text, text, sizeof text - 1);
  EXPECT_STREQ(reinterpret_cast<char*>(text), "ma\xF1" "ana \xE9" "l");
  u8 guard[3] = {'a', 'b', 'c'};
  UpperCopy(guard, guard, 2);
  EXPECT_EQ(guard[2], 'c');  // n characters and no more
}

TEST(CharClassTable, EveryEntryFollowsTheStatedRules) {
  for (int c = 0; c < 256; ++c) {
    EXPECT_EQ(CharClass(static_cast<u8>(c)), stated_class(c)) << std::hex << "code 0x" << c;
  }
}

TEST(CharClassTable, NamedCases) {
  EXPECT_EQ(CharClass('S'), CC_LETTER | CC_YES);
  EXPECT_EQ(CharClass('s'), CC_LETTER | CC_YES);
  EXPECT_EQ(CharClass('N'), CC_LETTER | CC_NO);
  EXPECT_EQ(CharClass('n'), CC_LETTER | CC_NO);
  EXPECT_EQ(CharClass(0xA4), CC_LETTER);
  EXPECT_EQ(CharClass(0xF1), 0);  // ñ carries no class
  EXPECT_EQ(CharClass('7'), CC_DIGIT);
  EXPECT_EQ(CharClass('\t'), CC_BLANK);
  EXPECT_EQ(CharClass('\n'), 0);
  EXPECT_EQ(CharClass('$'), CC_CURRENCY);
}

}  // namespace
}  // namespace xbr
