// The small text routines shared by the conversions and the macro compiler.

#include <gtest/gtest.h>

#include <cstring>

#include "core/national.h"

namespace xbr {
namespace {

const u8* bytes(const char* s) { return reinterpret_cast<const u8*>(s); }

TEST(TextRoutines, TrimmedLengthDropsTrailingSpacesOnly) {
  EXPECT_EQ(TrimmedLength(bytes("ab  "), 4), 2u);
  EXPECT_EQ(TrimmedLength(bytes(" a b"), 4), 4u);
  EXPECT_EQ(TrimmedLength(bytes("ab\t"), 3), 3u);  // a tab is kept
  EXPECT_EQ(TrimmedLength(bytes("    "), 4), 0u);
  EXPECT_EQ(TrimmedLength(bytes("ab  xx"), 4), 2u);  // looks at n characters only
  EXPECT_EQ(TrimmedLength(bytes(""), 0), 0u);
}

TEST(TextRoutines, LeadingBlanksCountsSpacesAndTabs) {
  EXPECT_EQ(LeadingBlanks(bytes(" \t x"), 4), 3u);
  EXPECT_EQ(LeadingBlanks(bytes("\nx"), 2), 0u);  // a line feed is not a blank here
  EXPECT_EQ(LeadingBlanks(bytes("   "), 3), 3u);
  EXPECT_EQ(LeadingBlanks(bytes("   "), 2), 2u);
}

TEST(TextRoutines, FindCharGivesTheFirstPositionOrN) {
  EXPECT_EQ(FindChar(bytes("a.b.c"), 5, '.'), 1u);
  EXPECT_EQ(FindChar(bytes("abc"), 3, '.'), 3u);
  EXPECT_EQ(FindChar(bytes("ab.c"), 2, '.'), 2u);  // beyond n is not searched
  EXPECT_EQ(FindChar(bytes("a\xF1"), 2, 0xF1), 1u);
}

TEST(TextRoutines, SkipBlanksSkipsSpaceTabAndLineFeed) {
  const char* text = " \t\n\nX y";
  EXPECT_EQ(SkipBlanks(text), text + 4);
  const char* blank = "  \t";
  EXPECT_EQ(SkipBlanks(blank), blank + 3);  // stops at the terminator
  const char* cr = "\rX";
  EXPECT_EQ(SkipBlanks(cr), cr);
}

TEST(TextRoutines, PadCopyFillsTheWidthExactly) {
  u8 out[8];
  std::memset(out, '#', sizeof out);
  PadCopy(out, bytes("abc"), 5, 3);
  EXPECT_EQ(std::memcmp(out, "abc  ###", 8), 0);

  std::memset(out, '#', sizeof out);
  PadCopy(out, bytes("abcdef"), 4, 6);  // cut to the width
  EXPECT_EQ(std::memcmp(out, "abcd####", 8), 0);

  std::memset(out, '#', sizeof out);
  PadCopy(out, bytes(""), 3, 0);
  EXPECT_EQ(std::memcmp(out, "   #####", 8), 0);
}

}  // namespace
}  // namespace xbr
