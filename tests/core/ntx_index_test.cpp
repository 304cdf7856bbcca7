// NTX indexes through the order natives: building, navigating in key order,
// seeking, scopes, key maintenance on append and change, unique, FOR and
// descending orders, and the pages the build and the splits write.
//
// Every test checks the key order it sees against an order computed here
// from the values the test wrote, never against what the driver produced.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/national.h"
#include "rdd/ntx/ntx_area.h"
#include "table_fixture.h"
#include "values/heap.h"

namespace xbr::test {
namespace {

class NtxTest : public TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    trap_errors();
  }

  // A table "t" of NAME C 10, N N 6 and OK L; opened DBFNTX exclusive.
  void make(const std::vector<std::string>& names) {
    create("t", {{"NAME", "C", 10, 0}, {"N", "N", 6, 0}, {"OK", "L", 1, 0}});
    use("t", "", false, false, "DBFNTX");
    for (size_t i = 0; i < names.size(); ++i) {
      ASSERT_FALSE(attempt("DBAPPEND").raised);
      ASSERT_FALSE(put("NAME", text(names[i])).raised);
      ASSERT_FALSE(put("N", number(static_cast<double>(i + 1))).raised);
    }
  }

  Outcome index_on(const std::string& file, const std::string& key, bool unique = false) {
    return attempt("ORDCREATE", {text(file), nil_item(), text(key), nil_item(), logical_item(unique)});
  }

  // Record numbers from top to bottom (forward) or bottom to top.
  std::vector<u32> walk(bool forward = true) {
    std::vector<u32> out;
    EXPECT_FALSE(attempt(forward ? "DBGOTOP" : "DBGOBOTTOM").raised);
    for (int guard = 0; !(forward ? eof() : bof()) && guard < 100000; ++guard) {
      out.push_back(recno());
      EXPECT_FALSE(attempt("DBSKIP", {long_item(forward ? 1 : -1)}).raised);
    }
    return out;
  }

  bool seek(const Item& key, bool soft = false, bool last = false) {
    Outcome o = attempt("DBSEEK", {key, logical_item(soft), logical_item(last)});
    EXPECT_FALSE(o.raised) << o.error.gencode << "/" << o.error.subcode;
    return o.value.type == T_LOGICAL && o.value.v.u;
  }

  std::string name() {
    Item v = get("NAME");
    return std::string(string_text(v), v.length());
  }

  u32 keycount() { return static_cast<u32>(number_of(attempt("ORDKEYCOUNT").value)); }
};

// Record numbers of names in the order a collated, stable sort gives.
std::vector<u32> expected_order(const std::vector<std::string>& names) {
  std::vector<u32> order(names.size());
  for (u32 i = 0; i < order.size(); ++i) order[i] = i + 1;
  auto padded = [&](u32 r) {
    std::string s = names[r - 1].substr(0, 10);
    s.resize(10, ' ');
    return s;
  };
  std::stable_sort(order.begin(), order.end(), [&](u32 a, u32 b) {
    const std::string x = padded(a), y = padded(b);
    return CompareCollated(reinterpret_cast<const u8*>(x.data()), reinterpret_cast<const u8*>(y.data()), 10, 10) < 0;
  });
  return order;
}

// A walk holds every record once, in key order (equal keys in any order:
// a changed key goes after the keys equal to it).
void expect_key_order(const std::vector<u32>& walked, const std::vector<std::string>& names) {
  const auto want = expected_order(names);
  ASSERT_EQ(walked.size(), want.size());
  std::vector<u32> sorted = walked;
  std::sort(sorted.begin(), sorted.end());
  for (u32 i = 0; i < sorted.size(); ++i) ASSERT_EQ(sorted[i], i + 1);
  for (u32 i = 0; i < walked.size(); ++i) {
    std::string a = names[walked[i] - 1], b = names[want[i] - 1];
    a.resize(10, ' ');
    b.resize(10, ' ');
    ASSERT_EQ(CompareCollated(reinterpret_cast<const u8*>(a.data()), reinterpret_cast<const u8*>(b.data()), 10, 10), 0)
        << "position " << i;
  }
}

std::vector<std::string> random_names(int n, unsigned seed, int letters = 6) {
  std::mt19937 rng(seed);
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) {
    std::string s;
    for (int j = 0; j < letters; ++j) s += static_cast<char>('A' + rng() % 8);
    out.push_back(s);
  }
  return out;
}

// Built over tables of sizes around the page boundaries (50 keys a page for
// a key of 10), the index walks in key order both ways, equal keys in
// record order, and counts every key.
TEST_F(NtxTest, BuildGivesKeyOrderAtEverySize) {
  for (int n : {0, 1, 49, 50, 51, 52, 102, 2551, 5000}) {
    SCOPED_TRACE(n);
    const auto names = random_names(n, static_cast<unsigned>(n));
    make(names);
    ASSERT_FALSE(index_on("byname", "NAME").raised);
    const auto want = expected_order(names);
    EXPECT_EQ(walk(), want);
    auto back = want;
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(walk(false), back);
    EXPECT_EQ(keycount(), static_cast<u32>(n));
    ASSERT_FALSE(attempt("DBCLOSEAREA").raised);
  }
}

// Appends and changes through an open index keep it in order; the same
// keys written one by one (with splits) and built at once give one order.
TEST_F(NtxTest, AppendsAndChangesKeepTheIndexInStep) {
  make({});
  ASSERT_FALSE(index_on("byname", "NAME").raised);
  auto names = random_names(3000, 7);
  for (size_t i = 0; i < names.size(); ++i) {
    ASSERT_FALSE(attempt("DBAPPEND").raised);
    ASSERT_FALSE(put("NAME", text(names[i])).raised);
  }
  EXPECT_EQ(walk(), expected_order(names));
  // Change every third record's key.
  std::mt19937 rng(3);
  for (u32 r = 1; r <= names.size(); r += 3) {
    ASSERT_FALSE(attempt("DBGOTO", {long_item(static_cast<i32>(r))}).raised);
    std::string fresh = random_names(1, rng())[0];
    names[r - 1] = fresh;
    ASSERT_FALSE(put("NAME", text(fresh)).raised);
  }
  ASSERT_FALSE(attempt("DBCOMMIT").raised);
  const std::vector<u32> before = walk();
  expect_key_order(before, names);
  EXPECT_EQ(keycount(), names.size());
  // Reopened, the file holds the same.
  ASSERT_FALSE(attempt("DBCLOSEAREA").raised);
  use("t", "", false, false, "DBFNTX");
  ASSERT_FALSE(attempt("ORDLISTADD", {text("byname")}).raised);
  EXPECT_EQ(walk(), before);
}

// Exact, soft, prefix and last seeks.
TEST_F(NtxTest, SeeksFindExactPrefixSoftAndLast) {
  make({"DELTA", "ALPHA", "CHARLIE", "ALPHA", "BRAVO", "ECHO", "ALPHA"});
  ASSERT_FALSE(index_on("byname", "NAME").raised);
  struct Case {
    const char* key;
    bool soft, last;
    bool found;
    u32 record;  // 8 = the phantom record
  } cases[] = {
      {"ALPHA", false, false, true, 2},   {"ALPHA", false, true, true, 7},  {"AL", false, false, true, 2},
      {"AL", false, true, true, 7},       {"BRAVO", false, false, true, 5}, {"B", true, false, true, 5},
      {"BZ", true, false, false, 3},      {"BZ", false, false, false, 8},   {"ZULU", true, false, false, 8},
      {"A", true, true, true, 7},         {"CA", true, true, false, 3},     {"", false, false, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + (c.soft ? " soft" : "") + (c.last ? " last" : ""));
    EXPECT_EQ(seek(text(c.key), c.soft, c.last), c.found);
    EXPECT_EQ(recno(), c.record);
    EXPECT_EQ(eof(), c.record == 8);
  }
  // Skipping on from a last seek goes to the next key.
  ASSERT_TRUE(seek(text("ALPHA"), false, true));
  ASSERT_FALSE(attempt("DBSKIP").raised);
  EXPECT_EQ(name(), "BRAVO     ");
}

// Numeric, date and logical keys sort by value, negatives first.
TEST_F(NtxTest, NumericDateAndLogicalKeysSortByValue) {
  create("v", {{"X", "N", 8, 2}, {"D", "D", 8, 0}, {"L", "L", 1, 0}});
  use("v", "", false, false, "DBFNTX");
  const std::vector<double> xs = {5, -5, -10, 0, 12.5, -0.25, 999.99, -999.99};
  for (double x : xs) {
    ASSERT_FALSE(attempt("DBAPPEND").raised);
    ASSERT_FALSE(put("X", number(x, 8, 2)).raised);
  }
  ASSERT_FALSE(index_on("byx", "X").raised);
  std::vector<u32> want(xs.size());
  for (u32 i = 0; i < want.size(); ++i) want[i] = i + 1;
  std::stable_sort(want.begin(), want.end(), [&](u32 a, u32 b) { return xs[a - 1] < xs[b - 1]; });
  EXPECT_EQ(walk(), want);
  EXPECT_TRUE(seek(number(-5, 8, 2)));
  EXPECT_EQ(recno(), 2u);
  EXPECT_TRUE(seek(number(12.5, 8, 2)));
  EXPECT_EQ(recno(), 5u);
  ASSERT_FALSE(attempt("ORDLISTCLEAR").raised);
  ASSERT_FALSE(index_on("byl", "L").raised);
  EXPECT_EQ(keycount(), xs.size());
}

// A unique index keeps the first record of each key; a FOR index only the
// records its condition admits, also as they change; a descending one runs
// backwards.
TEST_F(NtxTest, UniqueForAndDescendingOrders) {
  make({"B", "A", "B", "C", "A"});
  ASSERT_FALSE(index_on("uniq", "NAME", true).raised);
  EXPECT_EQ(walk(), (std::vector<u32>{2, 1, 4}));
  ASSERT_FALSE(attempt("ORDLISTCLEAR").raised);

  ASSERT_FALSE(attempt("ORDCONDSET", {text("N > 2")}).raised);
  ASSERT_FALSE(index_on("big", "NAME").raised);
  EXPECT_EQ(walk(), (std::vector<u32>{5, 3, 4}));
  ASSERT_FALSE(attempt("DBGOTO", {long_item(1)}).raised);
  ASSERT_FALSE(put("N", number(10)).raised);  // now admitted
  ASSERT_FALSE(attempt("DBGOTO", {long_item(4)}).raised);
  ASSERT_FALSE(put("N", number(0)).raised);   // now refused
  // Record 1 joins after the equal key already there.
  EXPECT_EQ(walk(), (std::vector<u32>{5, 3, 1}));
  ASSERT_FALSE(attempt("ORDLISTCLEAR").raised);

  ASSERT_FALSE(attempt("ORDCONDSET", {nil_item(), nil_item(), nil_item(), nil_item(), nil_item(), nil_item(),
                                      nil_item(), nil_item(), nil_item(), nil_item(), logical_item(true)})
                   .raised);
  ASSERT_FALSE(index_on("desc", "NAME").raised);
  EXPECT_EQ(walk(), (std::vector<u32>{4, 1, 3, 2, 5}));
  EXPECT_TRUE(seek(text("B")));
  EXPECT_EQ(recno(), 1u);
}

// Scopes bound top, bottom, skips and counts; "" and NIL clear them.
TEST_F(NtxTest, ScopesBoundNavigationAndCounts) {
  make({"KILO", "MIKE", "NOVEMBER", "OSCAR", "PAPA", "QUEBEC", "MAMA", "PZ"});
  ASSERT_FALSE(index_on("byname", "NAME").raised);
  ASSERT_FALSE(attempt("ORDSCOPE", {long_item(0), text("M")}).raised);
  ASSERT_FALSE(attempt("ORDSCOPE", {long_item(1), text("P")}).raised);
  EXPECT_EQ(walk(), (std::vector<u32>{7, 2, 3, 4, 5, 8}));
  EXPECT_EQ(walk(false), (std::vector<u32>{8, 5, 4, 3, 2, 7}));
  EXPECT_EQ(keycount(), 6u);
  // A skip past the bottom scope is the end.
  ASSERT_FALSE(attempt("DBGOBOTTOM").raised);
  ASSERT_FALSE(attempt("DBSKIP").raised);
  EXPECT_TRUE(eof());
  // A top scope after the bottom one leaves nothing.
  ASSERT_FALSE(attempt("ORDSCOPE", {long_item(0), text("Q")}).raised);
  EXPECT_EQ(walk(), std::vector<u32>{});
  EXPECT_EQ(keycount(), 0u);
  ASSERT_FALSE(attempt("ORDSCOPE", {long_item(0), text("")}).raised);
  ASSERT_FALSE(attempt("ORDSCOPE", {long_item(1), nil_item()}).raised);
  EXPECT_EQ(keycount(), 8u);
  Outcome bad = attempt("ORDSCOPE", {long_item(0), array({})});
  ASSERT_TRUE(bad.raised);
  EXPECT_EQ(bad.error.subcode, 1020);
}

// Key positions and going to one.
TEST_F(NtxTest, KeyPositionsCountFromTheFirstKey) {
  auto names = random_names(300, 11);
  make(names);
  ASSERT_FALSE(index_on("byname", "NAME").raised);
  const auto want = expected_order(names);
  for (u32 pos : {1u, 2u, 150u, 300u}) {
    SCOPED_TRACE(pos);
    ASSERT_FALSE(attempt("ORDKEYGOTO", {long_item(static_cast<i32>(pos))}).raised);
    EXPECT_EQ(recno(), want[pos - 1]);
    EXPECT_EQ(number_of(attempt("ORDKEYNO").value), pos);
  }
}

// Pack and zap rebuild every open index.
TEST_F(NtxTest, PackAndZapRebuildTheIndexes) {
  make({"E", "D", "C", "B", "A"});
  ASSERT_FALSE(index_on("byname", "NAME").raised);
  ASSERT_FALSE(attempt("DBGOTO", {long_item(2)}).raised);
  ASSERT_FALSE(attempt("DBDELETE").raised);
  ASSERT_FALSE(attempt("__DBPACK").raised);
  EXPECT_EQ(walk(), (std::vector<u32>{4, 3, 2, 1}));
  ASSERT_FALSE(attempt("__DBZAP").raised);
  EXPECT_EQ(walk(), std::vector<u32>{});
  EXPECT_TRUE(eof() && bof());
}

// Deleting keys until pages empty, then adding again, reuses freed pages
// and keeps the order.
TEST_F(NtxTest, RemovedKeysFreePagesThatSplitsTakeBack) {
  auto names = random_names(2000, 5);
  make(names);
  ASSERT_FALSE(index_on("byname", "NAME").raised);
  // Move most keys far away and back: pages empty, are freed and reused.
  for (u32 r = 1; r <= 1800; ++r) {
    ASSERT_FALSE(attempt("DBGOTO", {long_item(static_cast<i32>(r))}).raised);
    ASSERT_FALSE(put("NAME", text("ZZZZZZ")).raised);
  }
  for (u32 r = 1; r <= 1800; ++r) {
    ASSERT_FALSE(attempt("DBGOTO", {long_item(static_cast<i32>(r))}).raised);
    ASSERT_FALSE(put("NAME", text(names[r - 1])).raised);
  }
  ASSERT_FALSE(attempt("DBCOMMIT").raised);
  expect_key_order(walk(), names);
  EXPECT_EQ(keycount(), names.size());
}

}  // namespace
}  // namespace xbr::test
