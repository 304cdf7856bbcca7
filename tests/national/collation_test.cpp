// Collation: the weight table against the rules it encodes, and
// CompareCollated / UpperBound on Spanish text.  Windows-1252 bytes are
// written as \xNN escapes (split from following letters, since hexadecimal
// escapes are greedy).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/national.h"

namespace xbr {
namespace {

const u8* bytes(const std::string& s) { return reinterpret_cast<const u8*>(s.data()); }
const u8* bytes(const char* s) { return reinterpret_cast<const u8*>(s); }

int compare(const std::string& a, const std::string& b) {
  return CompareCollated(bytes(a), bytes(b), static_cast<u32>(a.size()), static_cast<u32>(b.size()));
}

// The weight of a code as the rules state it in words, without the table:
// codes below O keep their value, O..n move up by one, o..¿ by two, Ñ and ñ
// slot in before O and o, accented vowels weigh as their plain letter and
// the remaining upper characters have weights of their own.
int stated_weight(int c) {
  auto plain = [](int letter) { return stated_weight(letter); };
  if (c < 0x4F) return c;
  if (c <= 0x6E) return c + 1;
  if (c <= 0xBF) return c + 2;
  if (c >= 0xC0 && c <= 0xC5) return plain('A');
  if (c >= 0xC8 && c <= 0xCB) return plain('E');
  if (c >= 0xCC && c <= 0xCF) return plain('I');
  if (c >= 0xD2 && c <= 0xD6) return plain('O');
  if (c >= 0xD9 && c <= 0xDC) return plain('U');
  if (c == 0xDD) return plain('Y');
  if (c >= 0xE0 && c <= 0xE5) return plain('a');
  if (c >= 0xE8 && c <= 0xEB) return plain('e');
  if (c >= 0xEC && c <= 0xEF) return plain('i');
  if (c >= 0xF2 && c <= 0xF6) return plain('o');
  if (c >= 0xF9 && c <= 0xFC) return plain('u');
  if (c == 0xFD || c == 0xFF) return plain('y');
  switch (c) {
    case 0xD1: return 0x4F;  // Ñ
    case 0xF1: return 0x70;  // ñ
    case 0xC6: return 0xC8;  // Æ
    case 0xC7: return 0xC9;  // Ç
    case 0xD0: return 0xD2;  // Ð
    case 0xD7: return 0xD8;  // ×
    case 0xD8: return 0xD9;  // Ø
    case 0xDE: return 0xDF;  // Þ
    case 0xDF: return 0xE0;  // ß
    case 0xE6: return 0xE7;  // æ
    case 0xE7: return 0xE8;  // ç
    case 0xF0: return 0xF1;  // ð
    case 0xF7: return 0xF7;  // ÷
    case 0xF8: return 0xF8;  // ø
    case 0xFE: return 0xFE;  // þ
  }
  return -1;  // a code the rules forgot
}

TEST(CollationTable, EveryEntryFollowsTheStatedRules) {
  for (int c = 0; c < 256; ++c) {
    ASSERT_NE(stated_weight(c), -1) << "code " << c;
    EXPECT_EQ(kCollationWeights[c], stated_weight(c)) << std::hex << "code 0x" << c;
  }
}

TEST(CollationTable, AlphabetOrderWithEnyeAndCapitalsFirst) {
  // A..N, Ñ, O..Z, then a..n, ñ, o..z: strictly increasing weights.
  std::string order;
  for (char c = 'A'; c <= 'N'; ++c) order += c;
  order += '\xD1';
  for (char c = 'O'; c <= 'Z'; ++c) order += c;
  for (char c = 'a'; c <= 'n'; ++c) order += c;
  order += '\xF1';
  for (char c = 'o'; c <= 'z'; ++c) order += c;
  for (size_t i = 1; i < order.size(); ++i) {
    EXPECT_LT(kCollationWeights[static_cast<u8>(order[i - 1])], kCollationWeights[static_cast<u8>(order[i])])
        << "between position " << i - 1 << " and " << i;
  }
}

struct CompareCase {
  const char* a;
  const char* b;
  int expected;
};

TEST(CompareCollated, SpanishOrder) {
  const CompareCase cases[] = {
      {"NAVA", "\xD1" "AME", -1},          // N before Ñ
      {"\xD1" "AME", "OSO", -1},           // Ñ before O
      {"cana", "ca\xF1" "a", -1},          // n before ñ
      {"ca\xF1" "a", "caoba", -1},         // ñ before o
      {"Jos\xE9", "Jose", 0},              // é weighs as e
      {"\xC1" "RBOL", "ARBOL", 0},         // Á weighs as A
      {"Zeta", "abeja", -1},               // capitals before small letters
      {"abc", "abc", 0},
      {"\xC1" "RBOLA", "ARBOLB", -1},      // an equal-weight position is passed over
      {"\xE1" "rbol", "ARBOL", 1},         // accent does not hide the case difference
      {"\xC7" "a", "za", 1},               // Ç weighs above every letter
      {"a\xFF", "ay", 0},                  // ÿ weighs as y
  };
  for (const CompareCase& c : cases) {
    EXPECT_EQ(compare(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(compare(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
  }
}

TEST(CompareCollated, LooksOnlyAtTheShorterLength) {
  const u8* abc = bytes("abc");
  const u8* abd = bytes("abd");
  EXPECT_EQ(CompareCollated(abc, abd, 2, 2), 0);
  EXPECT_EQ(CompareCollated(abc, abd, 3, 2), 0);
  EXPECT_EQ(CompareCollated(abc, abd, 3, 3), -1);
  EXPECT_EQ(CompareCollated(bytes("ab"), bytes("abzzz"), 2, 5), 0);
  EXPECT_EQ(CompareCollated(abc, abd, 0, 3), 0);
}

// An index page: u16 count, u16 offsets, entries with the key 8 bytes in.
std::vector<u8> make_page(const std::vector<std::string>& keys) {
  const size_t header = 2 + 2 * keys.size();
  std::vector<u8> page(header);
  store_u16(page.data(), static_cast<u16>(keys.size()));
  for (size_t i = 0; i < keys.size(); ++i) {
    store_u16(page.data() + 2 + 2 * i, static_cast<u16>(page.size()));
    page.insert(page.end(), 8, 0xEE);  // child and record fields, not keys
    page.insert(page.end(), keys[i].begin(), keys[i].end());
  }
  return page;
}

// Every key of a page is at least as long as the searched key.
struct BoundCase {
  std::vector<std::string> keys;
  const char* key;
  bool descending;
  u16 expected;
};

TEST(UpperBound, FirstEntryGreaterThanTheKey) {
  const BoundCase cases[] = {
      {{"A", "B", "B", "C"}, "B", false, 3},
      {{"A", "B", "B", "C"}, "A", false, 1},
      {{"A", "B", "B", "C"}, "0", false, 0},
      {{"A", "B", "B", "C"}, "D", false, 4},
      {{"A", "B", "C", "D", "E", "F", "G"}, "F", false, 6},
      {{"N", "\xD1", "O"}, "\xD1", false, 2},
      {{"ARBOL", "\xC1" "RBOL", "BOTES"}, "ARBOL", false, 2},  // Á and A tie
      {{}, "A", false, 0},
      // Descending pages: "greater" means later in the page's own order.
      {{"C", "B", "B", "A"}, "B", true, 3},
      {{"C", "B", "B", "A"}, "C", true, 1},
      {{"C", "B", "B", "A"}, "D", true, 0},
      {{"C", "B", "B", "A"}, "0", true, 4},
  };
  for (const BoundCase& c : cases) {
    std::vector<u8> page = make_page(c.keys);
    const u32 length = static_cast<u32>(std::string(c.key).size());
    EXPECT_EQ(UpperBound(page.data(), bytes(c.key), length, c.descending), c.expected)
        << "key " << c.key << (c.descending ? " descending" : "");
  }
}

TEST(UpperBound, ComparesOnlyTheGivenLength) {
  std::vector<u8> page = make_page({"AB", "AC", "BA"});
  EXPECT_EQ(UpperBound(page.data(), bytes("A"), 1, false), 2);  // AB and AC both tie with A
  EXPECT_EQ(UpperBound(page.data(), bytes("AB"), 2, false), 1);
}

}  // namespace
}  // namespace xbr
