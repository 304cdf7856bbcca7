// wsprintfA, the lstr* calls and the Windows-1252 <-> UTF-8 conversion.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "platform/text.h"

namespace xbr::platform {
namespace {

TEST(Wsprintf, FormatsTheThreeConversions) {
  char out[1024];
  struct Case {
    // A copy, not a pointer: the three lambdas write to the same buffer, so pointers would all end
    // up showing the last result.
    std::string got;
    const char* want;
  };
  auto fmt_d = [&](i32 v) { wsprintfA(out, "%d", v); return std::string(out); };
  auto fmt_ld = [&](i32 v) { wsprintfA(out, "n=%ld.", v); return std::string(out); };
  auto fmt_lx = [&](u32 v) { wsprintfA(out, "%lX", v); return std::string(out); };
  const Case cases[] = {
      {fmt_d(0), "0"},
      {fmt_d(-7), "-7"},
      {fmt_d(INT_MIN), "-2147483648"},
      {fmt_d(INT_MAX), "2147483647"},
      {fmt_ld(-1234), "n=-1234."},
      {fmt_lx(0), "0"},
      {fmt_lx(0xDEADBEEF), "DEADBEEF"},
      {fmt_lx(0x0000ABCu), "ABC"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Wsprintf, PercentSignsMixedArgumentsAndLength) {
  char out[1024];
  // "%%" yields one sign and uses up no argument, so 50, 0xFF and -3 go to the three conversions.
  // The result counts the characters without the zero.
  int n = wsprintfA(out, "%d%% de %lX (%ld)", 50, 0xFFu, -3);
  EXPECT_STREQ(out, "50% de FF (-3)");
  EXPECT_EQ(n, 14);
}

TEST(Wsprintf, OutputIsCutAt1024Bytes) {
  std::string format(2000, 'x');
  format += "%d";
  char out[1024];
  int n = wsprintfA(out, format.c_str(), 12345);
  // 1023 characters and the zero fill the 1024 bytes. The count is that of the cut text, not the
  // 2005 characters the whole output would have; the number lies beyond the cut.
  EXPECT_EQ(n, 1023);
  EXPECT_EQ(std::string(out), std::string(1023, 'x'));
}

TEST(Lstr, CopyCatCompare) {
  char buf[16];
  lstrcpyA(buf, "abc");
  lstrcatA(buf, "DEF");
  EXPECT_STREQ(buf, "abcDEF");
  EXPECT_EQ(lstrlenA(buf), 6);
  EXPECT_EQ(lstrlenA(nullptr), 0);
  lstrcpynA(buf, "abcdef", 4);  // three characters and the zero
  EXPECT_STREQ(buf, "abc");
  // The comparisons are held to exactly -1, 0 and 1, not just to the sign that strcmp promises.
  EXPECT_EQ(lstrcmpA("abc", "abd"), -1);
  EXPECT_EQ(lstrcmpA("b", "a"), 1);
  EXPECT_EQ(lstrcmpA("a", "a"), 0);
  EXPECT_EQ(lstrcmpiA("HeLLo", "hello"), 0);
  EXPECT_EQ(lstrcmpiA("abc", "ABD"), -1);
  // When one string is the beginning of the other, the longer one is the greater.
  EXPECT_EQ(lstrcmpiA("abcd", "ABC"), 1);
}

TEST(CodePage, EveryByteRoundTrips) {
  for (int b = 0; b < 256; ++b) {
    // Built with an explicit length, so that byte 0 makes a string of one character rather than an
    // empty one.
    const std::string one(1, static_cast<char>(b));
    const std::string utf8 = cp1252_to_utf8(one);
    std::string back;
    ASSERT_TRUE(utf8_to_cp1252(utf8, back)) << "byte " << b;
    EXPECT_EQ(back, one) << "byte " << b;
  }
}

TEST(CodePage, KnownCharacters) {
  EXPECT_EQ(cp1252_to_utf8("\x80"), "\xE2\x82\xAC");        // euro sign
  EXPECT_EQ(cp1252_to_utf8("\xF1"), "\xC3\xB1");            // n with tilde
  // A hex escape runs on over following hex digits, so the letter after it must not be one; z ends
  // it here.
  EXPECT_EQ(cp1252_to_utf8("a\x93z"), "a\xE2\x80\x9Cz");    // left double quote
  EXPECT_EQ(cp1252_to_utf8("\x81"), "\xC2\x81");            // unassigned byte kept
  std::string out;
  ASSERT_TRUE(utf8_to_cp1252("Ca\xC3\xB1\xC3\xB3n \xE2\x82\xAC", out));
  EXPECT_EQ(out, "Ca\xF1\xF3n \x80");
}

// Malformed UTF-8 and well-formed characters without a Windows-1252 byte are refused alike. Only
// the result is checked, not what is left in out.
TEST(CodePage, RejectsWhatHasNoWindows1252Form) {
  const char* bad[] = {
      "\xE4\xB8\xAD",      // a CJK character
      "\xC2\x80",          // U+0080: its byte 0x80 is the euro sign
      "\xC3",              // cut short
      "\xC3\x28",          // bad continuation byte
      "\xFF",              // never valid
      "\xC1\x81",          // overlong "A"
      "\xC0\x80",          // overlong zero
      "\xE0\x80\xAF",      // overlong "/"
      "\xF0\x9F\x98\x80",  // outside the BMP
  };
  for (const char* text : bad) {
    std::string out;
    EXPECT_FALSE(utf8_to_cp1252(text, out)) << text;
  }
}

}  // namespace
}  // namespace xbr::platform
