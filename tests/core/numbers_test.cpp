// Numbers to and from text: VAL-style reading with its width and decimals,
// STR-style fixed-width writing (rounding, carries, signs of small
// negatives, asterisks), the wide and huge cases no 64-character field
// holds, ROUND's rounding and ValueToText of each kind of value.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/settings.h"
#include "convert/numbers.h"
#include "natives/value_text.h"
#include "values/item.h"

namespace xbr::test {
namespace {

std::string fixed(double x, u32 width, u32 decimals) {
  std::string out(width, '?');
  FormatFixed(x, width, decimals, out.data());
  return out;
}

std::string blanks(size_t n) { return std::string(n, ' '); }

TEST(TextToNumber, ReadsAsFarAsTheTextFormsANumber) {
  struct Case {
    const char* text;
    double value;
  } cases[] = {
      {"  12.50", 12.5}, {"-3", -3},  {"+3", 0},      {"1,5", 1},   {"1e3", 1},     {".", 0},
      {"", 0},           {"\t 7", 7}, {"-.5", -0.5},  {"12.", 12},  {"0.125x", 0.125},
      {"- 4", 0},        {"--4", 0},  {"007", 7},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TextToNumber(c.text, static_cast<u32>(std::strlen(c.text))), c.value) << '"' << c.text << '"';
}

TEST(TextToNumber, LooksOnlyWithinItsLengthAndRefusesLongTexts) {
  EXPECT_EQ(TextToNumber("12345", 2), 12);
  EXPECT_EQ(TextToNumber("7.25", 3), 7.2);
  const std::string digits63(63, '1'), digits64(64, '1');
  EXPECT_GT(TextToNumber(digits63.data(), 63), 1e62);
  EXPECT_EQ(TextToNumber(digits64.data(), 64), 0);
}

// The reading done step by step in doubles, digit after digit.
double digit_by_digit(const std::string& t) {
  size_t i = 0;
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
  const bool negative = i < t.size() && t[i] == '-';
  if (negative) ++i;
  double value = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') value = value * 10 + (t[i++] - '0');
  if (i < t.size() && t[i] == '.') {
    ++i;
    double fraction = 0, scale = 1;
    bool any = false;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
      fraction = fraction * 10 + (t[i++] - '0');
      scale *= 10;
      any = true;
    }
    if (any) value += fraction / scale;
  }
  return negative ? -value : value;
}

TEST(TextToNumber, GivesTheSameBitsAsReadingDigitByDigitInDoubles) {
  std::mt19937 rng(7);
  for (int n = 0; n < 20000; ++n) {
    std::string t(rng() % 3, ' ');
    if (rng() % 3 == 0) t += '-';
    const int whole = static_cast<int>(rng() % 25), fraction = static_cast<int>(rng() % 25);
    for (int k = 0; k < whole; ++k) t += static_cast<char>('0' + rng() % 10);
    if (rng() % 2) {
      t += '.';
      for (int k = 0; k < fraction; ++k) t += static_cast<char>('0' + rng() % 10);
    }
    if (t.size() >= 64) continue;
    const double expected = digit_by_digit(t), got = TextToNumber(t.data(), static_cast<u32>(t.size()));
    ASSERT_EQ(std::memcmp(&expected, &got, sizeof got), 0) << t;
  }
}

// A numeric field's bytes read the general way: past the leading blanks,
// then TextToNumber of the rest.
double field_by_text(const std::string& bytes) {
  size_t skip = 0;
  while (skip < bytes.size() && bytes[skip] == ' ') ++skip;
  return TextToNumber(bytes.data() + skip, static_cast<u32>(bytes.size() - skip));
}

// FieldTextToNumber skips blanks a word at a time; every field, whatever
// its width, its blanks and what follows them, must read to the same bits,
// and never past its last byte (each field here is a buffer of its own).
TEST(FieldTextToNumber, GivesTheBitsOfTextToNumberAfterTheBlanks) {
  std::vector<std::string> fields = {"", " ", "        ", "         ", "       5", "      -0.50", "  12.5x",
                                     " \t7", "\t 7", "  -", "  .", "*****", "1", "-1", "00000000007", "  1 2"};
  for (u32 width : {63u, 64u, 65u, 70u, 72u, 80u}) {
    for (u32 blanks : {0u, 1u, 6u, 7u, 8u, 9u, 15u, 16u, 17u}) {
      if (blanks >= width) continue;
      fields.push_back(std::string(blanks, ' ') + std::string(width - blanks, '3'));
      fields.push_back(std::string(blanks, ' ') + "-1." + std::string(width - blanks - 3, '5'));
    }
  }
  std::mt19937 rng(19);
  const char kAlphabet[] = "      0123456789.-\t*x";
  for (int n = 0; n < 50000; ++n) {
    std::string t(rng() % 20, ' ');
    const u32 tail = rng() % 30;
    for (u32 k = 0; k < tail; ++k) t += kAlphabet[rng() % (sizeof kAlphabet - 1)];
    fields.push_back(t);
  }
  for (const std::string& f : fields) {
    std::vector<char> own(f.begin(), f.end());
    const double got = FieldTextToNumber(own.data(), static_cast<u32>(own.size()));
    const double expected = field_by_text(f);
    ASSERT_EQ(std::memcmp(&expected, &got, sizeof got), 0) << '"' << f << "\" " << got << " " << expected;
  }
}

TEST(ValWithWidth, WidthIsTheLengthAndDecimalsFollowTheFirstPoint) {
  struct Case {
    const char* text;
    double value;
    u16 width, decimals;
  } cases[] = {
      {"12.50", 12.5, 5, 2}, {"12.5 ", 12.5, 5, 2}, {"123", 123, 3, 0},
      {"1.2.3", 1.2, 5, 3},  {"ab", 0, 2, 0},       {".", 0, 1, 0},
  };
  for (const Case& c : cases) {
    NumberWithWidth r = ValWithWidth(c.text, static_cast<u32>(std::strlen(c.text)));
    EXPECT_EQ(r.value, c.value) << c.text;
    EXPECT_EQ(r.width, c.width) << c.text;
    EXPECT_EQ(r.decimals, c.decimals) << c.text;
  }
}

TEST(FormatFixed, RoundsHalfAwayFromZeroWithinTheWidth) {
  struct Case {
    double x;
    u32 width, decimals;
    std::string text;
  } cases[] = {
      {12.345, 8, 2, "   12.35"},
      {-12.345, 8, 2, "  -12.35"},
      {123.456, 10, 2, "    123.46"},
      {3.7, 5, 0, "    4"},
      {2.5, 3, 0, "  3"},
      {-2.5, 3, 0, " -3"},
      {0.5, 1, 0, "1"},
      {0, 3, 0, "  0"},
      {9.996, 6, 2, " 10.00"},  // the carry into the integer part
      {9.995, 6, 2, "  9.99"},  // held slightly below 9.995
      {-0.25, 6, 2, " -0.25"},
      {-0.004, 6, 2, " -0.00"},  // dropped digits not zero: the sign stays
      {-0.4, 3, 0, "  0"},
      {-0.5, 6, 3, "-0.500"},  // the sign takes the last blank
      {-0.5, 5, 3, "*****"},   // the sign makes it one too long
      {0.05, 4, 1, " 0.1"},
      {5e9, 12, 0, "  5000000000"},
      {-1e9, 12, 0, " -1000000000"},
      {1234567890.125, 16, 3, "  1234567890.125"},
      {-2147483648.0, 11, 0, "-2147483648"},
  };
  for (const Case& c : cases) EXPECT_EQ(fixed(c.x, c.width, c.decimals), c.text) << c.x;
}

TEST(FormatFixed, WhatDoesNotFitIsAsterisksOfTheWidth) {
  struct Case {
    double x;
    u32 width, decimals;
  } cases[] = {
      {12345, 4, 0}, {-5, 1, 0},   {0.5, 3, 2}, {99.99, 4, 2},
      {std::numeric_limits<double>::infinity(), 6, 0},
      {-std::numeric_limits<double>::infinity(), 6, 2},
      {std::nan(""), 3, 0},
      {1, 80, 70000},  // more decimals than an Item carries
  };
  for (const Case& c : cases) EXPECT_EQ(fixed(c.x, c.width, c.decimals), std::string(c.width, '*')) << c.x;
  std::string untouched = "ab";
  FormatFixed(1.0, 0, 0, untouched.data());
  EXPECT_EQ(untouched, "ab");
}

TEST(FormatFixed, TheIntegerFormConvertsToADouble) {
  char out[13];
  FormatFixed(static_cast<i32>(-2147483647 - 1), 13, 1, out);
  EXPECT_EQ(std::string(out, 13), "-2147483648.0");
  FormatFixed(static_cast<i32>(12345), 7, 2, out);
  EXPECT_EQ(std::string(out, 7), "*******");
}

// Beyond the 64-character field: the full text right-aligned in the width.
TEST(FormatFixed, WidthsAboveSixtyFourRightAlignTheFullText) {
  EXPECT_EQ(fixed(1.5, 70, 2), blanks(66) + "1.50");
  EXPECT_EQ(fixed(-0.25, 100, 2), blanks(95) + "-0.25");
  EXPECT_EQ(fixed(12345, 65535, 0), blanks(65530) + "12345");
  // Decimals no 64-character field holds: the point and every digit (the
  // scaling by ten for each of them leaves noise beyond the double's 17).
  const std::string t = fixed(0.5, 80, 70);
  EXPECT_EQ(t.substr(0, 25), blanks(8) + "0.500000000000000") << t;
  EXPECT_EQ(t.find_first_not_of("0123456789", 10), std::string::npos) << t;
  EXPECT_EQ(fixed(-0.5, 73, 70), "-" + t.substr(8));
  EXPECT_EQ(fixed(-0.5, 72, 70), std::string(72, '*'));
}

// From about 2.1e18 the high part no longer fits 32 bits: the exact digits
// of the double, or asterisks when they do not fit.
TEST(FormatFixed, HugeMagnitudesGiveTheirExactDigitsOrAsterisks) {
  EXPECT_EQ(fixed(3e18, 22, 0), "   3000000000000000000");
  EXPECT_EQ(fixed(-3e18, 22, 1), "-3000000000000000000.0");
  EXPECT_EQ(fixed(2147483648e9, 20, 0), " 2147483648000000000");
  EXPECT_EQ(fixed(1e20, 25, 2), " 100000000000000000000.00");
  EXPECT_EQ(fixed(2.5e18, 10, 0), "**********");
  EXPECT_EQ(fixed(1e300, 64, 0), std::string(64, '*'));
  const std::string exact =
      "1000000000000000052504760255204420248704468581108159154915854115511802457988908195786371375080447864043704"
      "443832883878176942523235360430575644792184786706982848387200926575803737830233794788090059368953234970799945"
      "081119038967640880074652742780142494579258788820056842838115669472196386865459400540160";
  EXPECT_EQ(fixed(-1e300, 303, 0), " -" + exact);
  EXPECT_EQ(fixed(-1e300, 301, 0), std::string(301, '*'));
  EXPECT_EQ(fixed(1e300, 305, 2), " " + exact + ".00");
  EXPECT_EQ(fixed(1e300, 303, 2), std::string(303, '*'));
  EXPECT_EQ(fixed(1e300, 311, 9), exact + ".000000000");  // the scaled value overflows
  char out[number_text_room(4, 0)];
  EXPECT_EQ(FormatNumber(out, 4, 0, 1e308), 309u);
  EXPECT_EQ(std::string(out, 2), "10");
  EXPECT_EQ(fixed(std::numeric_limits<double>::max(), 330, 20).find('*'), std::string::npos);
}

// FormatFixed takes a short way for the everyday numbers and the work field
// for the rest; either way the text must be FormatNumber's own, cut to the
// width: every rounding, carry, sign and asterisk.  Checked at the edges of
// the short way (magnitude and decimals), at rounding boundaries, and over
// random numbers of every size, decimals and width.
TEST(FormatFixed, AgreesWithFormatNumberLaidIntoTheWidth) {
  auto reference = [](double x, u32 width, u32 decimals) {
    std::string work(number_text_room(64, decimals), '\0');
    const u32 n = FormatNumber(work.data(), 64, static_cast<i32>(decimals), x);
    std::string t = work.substr(0, n);
    t.erase(0, t.find_first_not_of(' '));
    return t.size() > width ? std::string(width, '*') : blanks(width - t.size()) + t;
  };
  auto check = [&](double x, u32 width, u32 decimals) {
    if (decimals > 0 && decimals + 2 > width) return;  // asterisks before any layout
    ASSERT_EQ(fixed(x, width, decimals), reference(x, width, decimals))
        << std::hexfloat << x << std::defaultfloat << " (" << x << ") width " << width << " decimals " << decimals;
  };
  std::vector<double> edges = {0.0, -0.0, 5e-324, -5e-324, 1e-300, 0.5, -0.5, 1, -1, 9, 10, 99, 100,
                               0.0049999999, -0.0049999999, 0.005, -0.005, 0.0005, -0.0005, 9.995, 9.9949999,
                               99999.995, 2147483647.0, -2147483648.0, 2147483648.5, 999999999.5, 1e9 - 0.5,
                               4294967296.25, 123456789012.345};
  for (u32 d = 0; d <= 12; ++d) {
    const double scale = std::pow(10.0, d + 1);
    for (double limit : {1e15 / scale, 1e14 / scale, 2.0e15 / scale}) {
      edges.push_back(limit);
      edges.push_back(std::nextafter(limit, 0.0));
      edges.push_back(-std::nextafter(limit, 0.0));
      edges.push_back(std::nextafter(limit, 1e300));
    }
    const double half = 0.5 / std::pow(10.0, d);
    for (double k : {0.0, 1.0, 7.0, 12345.0, 999999.0}) {
      for (double x : {k + half, k + 9 * half, k + 1 - half}) {
        edges.push_back(x);
        edges.push_back(-x);
        edges.push_back(std::nextafter(x, 0.0));
        edges.push_back(std::nextafter(x, 1e300));
      }
    }
  }
  for (double x : edges)
    for (u32 d = 0; d <= 12; ++d)
      for (u32 width : {1u, 2u, 5u, 8u, 12u, 17u, 20u, 30u, 64u, 70u}) check(x, width, d);

  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> exponent(-12, 17);
  std::uniform_int_distribution<u32> decimals(0, 12), width(1, 40), cents(0, 2000000000);
  for (int i = 0; i < 300000; ++i) {
    double x = i % 3 == 0 ? cents(random) / 100.0 : std::pow(10, exponent(random));
    if (i % 4 == 1) x = std::trunc(x);
    if (i % 2) x = -x;
    check(x, i % 50 == 0 ? 70 : width(random), decimals(random));
  }
}

// The integer form lays its digits out without the double arithmetic; it
// must write what the double form writes for the same number, asterisks
// included, at every width and decimals (and leave the destination alone at
// width 0).
TEST(FormatFixed, TheIntegerFormWritesWhatTheDoubleFormWrites) {
  std::vector<i32> values = {0, 1, -1, 9, -9, 10, -10, 99, 100, -100, 12345, -12345, 999999, 1000000,
                             2147483647, -2147483647 - 1, -2147483647};
  for (i64 p = 1; p <= 1000000000; p *= 10) {
    for (i64 v : {p - 1, p, p + 1}) {
      values.push_back(static_cast<i32>(v));
      values.push_back(static_cast<i32>(-v));
    }
  }
  std::mt19937 rng(23);
  for (int n = 0; n < 2000; ++n) values.push_back(static_cast<i32>(rng()));
  for (i32 v : values) {
    for (u32 decimals = 0; decimals <= 12; ++decimals) {
      for (u32 width = 0; width <= 24; ++width) {
        std::string mine(width + 1, '?'), general(width + 1, '?');
        FormatFixed(v, width, decimals, mine.data());
        FormatFixed(static_cast<double>(v), width, decimals, general.data());
        ASSERT_EQ(mine, general) << v << " width " << width << " decimals " << decimals;
      }
    }
  }
}

// Integral doubles skip the scaling of the fraction: checked against the
// work field at the edges of the short way, where the scaled value reaches
// 10^15, and beyond 2^53.
TEST(FormatFixed, IntegralDoublesAgreeWithTheWorkField) {
  auto reference = [](double x, u32 width, u32 decimals) {
    std::string work(number_text_room(64, decimals), '\0');
    const u32 n = FormatNumber(work.data(), 64, static_cast<i32>(decimals), x);
    std::string t = work.substr(0, n);
    t.erase(0, t.find_first_not_of(' '));
    return t.size() > width ? std::string(width, '*') : blanks(width - t.size()) + t;
  };
  std::vector<double> values = {0.0, -0.0, 1, -1, 7, -7, 4503599627370496.0, 9007199254740992.0,
                                -9007199254740994.0, 1e15, -1e15, 999999999999999.0};
  for (u32 d = 0; d <= 9; ++d) {
    const double limit = std::trunc(1e15 / std::pow(10.0, d + 1));
    for (double x : {limit - 1, limit, limit + 1, limit / 10, limit * 10}) {
      values.push_back(x);
      values.push_back(-x);
    }
  }
  for (double x : values)
    for (u32 d = 0; d <= 10; ++d)
      for (u32 width = 1; width <= 30; ++width) {
        if (d > 0 && d + 2 > width) continue;
        ASSERT_EQ(fixed(x, width, d), reference(x, width, d)) << x << " width " << width << " decimals " << d;
      }
}

// The 9-digit split gives the exact digits over its whole range.
TEST(FormatIntegral, TheSplitWritesTheExactDigits) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> exponent(9, std::log10(2147483647e9));
  char mine[64], exact[64];
  for (int i = 0; i < 20000; ++i) {
    double v = std::trunc(std::pow(10, exponent(random)));
    if (i % 2) v = -v;
    u32 n = FormatIntegral(mine, 30, v);
    std::snprintf(exact, sizeof exact, "%30.0f", v);
    ASSERT_EQ(std::string(mine, n), exact) << v;
  }
}

// The low-level routines write a number wider than their width in full and
// stay inside that text (the split's low part used to land before the
// buffer when the width was below ten).
TEST(FormatIntegral, NarrowWidthsWriteTheWholeNumberInPlace) {
  struct Case {
    i32 width;
    double v;
    std::string text;
  } cases[] = {
      {0, 0, "0"},
      {3, 5e9, "5000000000"},
      {-4, -12345678901.0, "-12345678901"},
      {12, 5e9, "  5000000000"},
      {2, 3e18, "3000000000000000000"},
  };
  for (const Case& c : cases) {
    char guarded[64];
    std::memset(guarded, '#', sizeof guarded);
    u32 n = FormatIntegral(guarded + 16, c.width, c.v);
    EXPECT_EQ(std::string(guarded + 16, n), c.text) << c.v;
    EXPECT_EQ(std::string(guarded, 16), std::string(16, '#'));
    EXPECT_EQ(guarded[16 + n], '#');
  }
}

TEST(FormatInteger, RightAlignsAndCountsTheSign) {
  struct Case {
    i32 width, n;
    std::string text;
    u32 digits;
  } cases[] = {
      {5, 0, "    0", 1},
      {2, -123, "-123", 4},
      {6, 42, "    42", 2},
      {11, -2147483647 - 1, "-2147483648", 11},
  };
  for (const Case& c : cases) {
    char out[32];
    u32 digits = 0;
    u32 n = FormatInteger(out, c.width, c.n, &digits);
    EXPECT_EQ(std::string(out, n), c.text);
    EXPECT_EQ(digits, c.digits);
  }
}

TEST(FormatNumber, ZeroTerminatesOnlyWithDecimals) {
  char out[number_text_room(10, 3)];
  std::memset(out, '#', sizeof out);
  EXPECT_EQ(FormatNumber(out, 8, 3, -1.5), 8u);
  EXPECT_STREQ(out, "  -1.500");
  std::memset(out, '#', sizeof out);
  EXPECT_EQ(FormatNumber(out, 4, 0, 7), 4u);
  EXPECT_EQ(std::string(out, 5), "   7#");
  // A negative fraction with no room for the sign moves the text right.
  std::memset(out, '#', sizeof out);
  EXPECT_EQ(FormatNumber(out, 4, 2, -0.5), 5u);
  EXPECT_STREQ(out, "-0.50");
}

TEST(RoundNumber, HalfAwayFromZeroOnTheScaledDouble) {
  struct Case {
    double x;
    i16 d;
    double result;
  } cases[] = {
      {2.5, 0, 3},       {-2.5, 0, -3},     {-1.5, 0, -2},  {1234, -2, 1200}, {-1250, -2, -1300},
      {0.125, 2, 0.13},  {1.005, 2, 1.0},   {0, 2, 0},      {2.4, 0, 2},      {-0.5, 0, -1},
      {1.5, 400, 1.5},   // 10^400 is beyond a double: nothing behind the point to round
      {1e300, 10, 1e300}, {1234, -400, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(RoundNumber(c.x, c.d), c.result) << c.x << " " << c.d;
  EXPECT_TRUE(std::isnan(RoundNumber(std::nan(""), 2)));
}

TEST(PowerOfTen, BinaryExponentiationBothWays) {
  EXPECT_EQ(PowerOfTen(10, 0), 1);
  EXPECT_EQ(PowerOfTen(10, 3), 1000);
  EXPECT_EQ(PowerOfTen(10, 22), 1e22);
  EXPECT_EQ(PowerOfTen(10, -2), 1 / 100.0);
  EXPECT_EQ(PowerOfTen(2, -2147483647 - 1), 0);
}

class ValueToTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_fixed_ = settings.logical[SET_FIXED];
    saved_decimals_ = settings.number[SET_DECIMALS];
  }
  void TearDown() override {
    settings.logical[SET_FIXED] = saved_fixed_;
    settings.number[SET_DECIMALS] = saved_decimals_;
  }
  u8 saved_fixed_ = 0;
  u16 saved_decimals_ = 0;

  static std::string text(Item& it) {
    u32 n = 99;
    const char* t = ValueToText(it, &n);
    return t ? std::string(t, n) : "<null:" + std::to_string(n) + ">";
  }
};

TEST_F(ValueToTextTest, NumbersTakeTheirNormalisedWidth) {
  settings.logical[SET_FIXED] = 0;
  Item five;
  set_long(five, 5, 0);
  EXPECT_EQ(text(five), blanks(9) + "5");
  EXPECT_EQ(five.width, 10);

  settings.logical[SET_FIXED] = 1;
  settings.number[SET_DECIMALS] = 2;
  set_long(five, 5, 10);
  EXPECT_EQ(text(five), blanks(9) + "5.00");
  EXPECT_EQ(five.width, 13);
  EXPECT_EQ(five.decimals, 2);

  settings.logical[SET_FIXED] = 0;
  Item d;
  set_double(d, 3.7, 5, 0);
  EXPECT_EQ(text(d), "    4");
  set_double(d, -5.25, 0, 2);
  EXPECT_EQ(text(d), blanks(11) + "-5.25");
  set_double(d, 1e18, 0, 0);  // width 20 for the large
  EXPECT_EQ(text(d), " 1000000000000000000");
  set_double(d, 123.0, 2, 0);
  EXPECT_EQ(text(d), "**");
}

TEST_F(ValueToTextTest, OtherKindsOfValue) {
  Item it;
  set_nil(it);
  EXPECT_EQ(text(it), "NIL");
  set_logical(it, true);
  EXPECT_EQ(text(it), ".T.");
  set_logical(it, false);
  EXPECT_EQ(text(it), ".F.");
  set_literal_string(it, "a\0b", 3);
  EXPECT_EQ(text(it), std::string("a\0b", 3));
  set_date(it, 2451538);  // 25 December 1999
  EXPECT_EQ(text(it), "12/25/99");
  set_date(it, 0);
  EXPECT_EQ(text(it), "  /  /  ");
  set_nil(it);
  it.type = T_BLOCK;
  EXPECT_EQ(text(it), "<null:0>");
}

}  // namespace
}  // namespace xbr::test
