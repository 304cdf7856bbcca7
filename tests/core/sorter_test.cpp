// The in-memory sorter alone: key kinds and directions, stability, the
// input block's flushes and resets, the walk's status, tiny blocks and
// items longer than a block, and a comparison with std::stable_sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/national.h"
#include "rdd/sorter.h"

namespace xbr {
namespace {

using Bytes = std::vector<u8>;

class SorterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!memory.heap) {
      ASSERT_TRUE(heap_start());
      own_heap_ = true;
    }
    before_ = bytes_in_use();
  }
  // Everything the sorter took went back at endSort.
  void TearDown() override {
    EXPECT_EQ(bytes_in_use(), before_);
    if (own_heap_) heap_stop();
  }

  u32 before_ = 0;
  bool own_heap_ = false;
};

void feed(Sorter* s, const Bytes& item) {
  u8* at = sort_next_input(s);
  std::memcpy(at, item.data(), item.size());
  sort_commit_input(s);
}

struct Walk {
  u16 itemSize;
  std::vector<Bytes> items;
};

u16 collect(const u8* item, void* context) {
  auto* w = static_cast<Walk*>(context);
  w->items.emplace_back(item, item + w->itemSize);
  return 0;
}

std::vector<Bytes> walk(Sorter* s) {
  Walk w{s->itemSize, {}};
  EXPECT_EQ(walkSorted(s, collect, &w), 0);
  return w.items;
}

Bytes int_item(i32 v, u8 tag = 0) {
  Bytes b(5);
  store_u32(b.data(), static_cast<u32>(v));
  b[4] = tag;
  return b;
}

// An int key then a tag byte that is no key: the tag shows the input order.
std::vector<i32> sort_ints(const std::vector<i32>& in, u16 flags, u16 block, std::vector<u8>* tags = nullptr) {
  Sorter s;
  startSort(&s, 5, 1, block);
  setSortKey(&s, 0, 0, 4, flags);
  for (size_t i = 0; i < in.size(); ++i) feed(&s, int_item(in[i], static_cast<u8>(i)));
  flushInput(&s);
  std::vector<i32> out;
  for (const Bytes& b : walk(&s)) {
    out.push_back(static_cast<i32>(load_u32(b.data())));
    if (tags) tags->push_back(b[4]);
  }
  endSort(&s);
  return out;
}

TEST_F(SorterTest, IntegerKeysInBothDirectionsWhateverTheBlock) {
  struct Case {
    std::vector<i32> in;
    u16 flags;
    std::vector<i32> out;
  };
  const Case cases[] = {
      {{5, 3, 9, 1}, 0x80, {1, 3, 5, 9}},
      {{5, 3, 9, 1}, 0x84, {9, 5, 3, 1}},
      // perBucket 2: 1, 2 then 0; and 1, 3, 5 then 2
      {{1, 2, 0}, 0x80, {0, 1, 2}},
      {{1, 3, 5, 2}, 0x80, {1, 2, 3, 5}},
      // signed, not unsigned: negatives first, the extremes in place
      {{0, -1, 2147483647, -2147483647 - 1, 7}, 0x80, {-2147483647 - 1, -1, 0, 7, 2147483647}},
      {{0, -1, 2147483647, -2147483647 - 1, 7}, 0x84, {2147483647, 7, 0, -1, -2147483647 - 1}},
  };
  for (const Case& c : cases)
    for (u16 block : {u16{10}, u16{16384}}) EXPECT_EQ(sort_ints(c.in, c.flags, block), c.out) << "block " << block;
}

TEST_F(SorterTest, EqualItemsAreAllKeptInInputOrder) {
  // Many equal keys, spread over several input blocks (4 items each).
  std::vector<i32> in;
  for (int i = 0; i < 40; ++i) in.push_back(i % 3 == 0 ? 7 : (i % 3 == 1 ? 2 : 7));
  std::vector<u8> tags;
  const std::vector<i32> out = sort_ints(in, 0x80, 20, &tags);
  ASSERT_EQ(out.size(), in.size());
  std::vector<u8> twos, sevens;
  for (size_t i = 0; i < in.size(); ++i) (in[i] == 2 ? twos : sevens).push_back(static_cast<u8>(i));
  std::vector<u8> expected = twos;
  expected.insert(expected.end(), sevens.begin(), sevens.end());
  EXPECT_EQ(tags, expected);

  // Descending keeps input order among equals as well.
  tags.clear();
  sort_ints({4, 4, 9, 4, 9}, 0x84, 16384, &tags);
  EXPECT_EQ(tags, (std::vector<u8>{2, 4, 0, 1, 3}));
}

TEST_F(SorterTest, CollationOrdersNationalLettersAndTiesAccentsStably) {
  // "A" and "Á" weigh the same and keep their order; Ñ lies between N and O;
  // capitals before small letters.
  const std::vector<std::string> in = {"O", "a", "\xC1", "N", "\xD1", "A", "Z"};
  Sorter s;
  startSort(&s, 2, 1, 16384);
  setSortKey(&s, 0, 0, 1, 0);
  for (size_t i = 0; i < in.size(); ++i) feed(&s, Bytes{static_cast<u8>(in[i][0]), static_cast<u8>(i)});
  std::vector<u8> order;
  for (const Bytes& b : walk(&s)) order.push_back(b[1]);
  endSort(&s);
  EXPECT_EQ(order, (std::vector<u8>{2, 5, 3, 4, 0, 6, 1}));
}

TEST_F(SorterTest, EmptySortWalksNothing) {
  Sorter s;
  startSort(&s, 8, 1, 16384);
  setSortKey(&s, 0, 0, 8, 0x20);
  flushInput(&s);
  EXPECT_EQ(sort_item_count(&s), 0u);
  EXPECT_TRUE(walk(&s).empty());
  endSort(&s);
}

TEST_F(SorterTest, ResetDropsOnlyTheUnflushedItemsAndTheWalkFlushesTheRest) {
  Sorter s;
  startSort(&s, 5, 1, 16384);
  setSortKey(&s, 0, 0, 4, 0x80);
  feed(&s, int_item(3));
  feed(&s, int_item(1));
  flushInput(&s);
  feed(&s, int_item(2));
  resetInput(&s);  // 2 was never flushed
  EXPECT_EQ(sort_item_count(&s), 2u);
  feed(&s, int_item(0));  // left in the input block: the walk takes it
  std::vector<i32> out;
  for (const Bytes& b : walk(&s)) out.push_back(static_cast<i32>(load_u32(b.data())));
  EXPECT_EQ(out, (std::vector<i32>{0, 1, 3}));
  endSort(&s);
}

u16 stop_at_third(const u8*, void* context) {
  int* seen = static_cast<int*>(context);
  return ++*seen == 3 ? 77 : 0;
}

TEST_F(SorterTest, TheFirstNonZeroStatusEndsTheWalk) {
  Sorter s;
  startSort(&s, 5, 1, 16384);
  setSortKey(&s, 0, 0, 4, 0x80);
  for (int i = 0; i < 10; ++i) feed(&s, int_item(i));
  int seen = 0;
  EXPECT_EQ(walkSorted(&s, stop_at_third, &seen), 77);
  EXPECT_EQ(seen, 3);
  endSort(&s);
}

// Items of 300 bytes in blocks of 64: the key lies at the far end.
TEST_F(SorterTest, ItemsLongerThanABlock) {
  Sorter s;
  startSort(&s, 300, 1, 64);
  setSortKey(&s, 0, 290, 10, 0x20);
  std::vector<Bytes> in;
  std::mt19937 rng(3);
  for (int i = 0; i < 50; ++i) {
    Bytes b(300);
    for (u8& c : b) c = static_cast<u8>(rng());
    in.push_back(b);
    feed(&s, b);
  }
  const std::vector<Bytes> out = walk(&s);
  endSort(&s);
  std::stable_sort(in.begin(), in.end(),
                   [](const Bytes& a, const Bytes& b) { return std::memcmp(&a[290], &b[290], 10) < 0; });
  EXPECT_EQ(out, in);
}

// The reference order, from the key definitions: collation through
// CompareCollated, integers as numbers, bytes as unsigned bytes.
int reference_compare(const std::vector<SortKey>& keys, const Bytes& a, const Bytes& b) {
  for (const SortKey& k : keys) {
    int r;
    if (k.flags & 0x80) {
      const i32 x = static_cast<i32>(load_u32(&a[k.offset])), y = static_cast<i32>(load_u32(&b[k.offset]));
      r = x < y ? -1 : (x > y ? 1 : 0);
    } else if (k.flags & 0x20) {
      r = std::memcmp(&a[k.offset], &b[k.offset], k.length);
      r = r < 0 ? -1 : (r > 0 ? 1 : 0);
    } else {
      r = CompareCollated(&a[k.offset], &b[k.offset], k.length, k.length);
    }
    if (k.flags & 0x04) r = -r;
    if (r != 0) return r;
  }
  return 0;
}

TEST_F(SorterTest, AgreesWithStableSortOverRandomItems) {
  // Item: 12 bytes of text, an int, 3 raw bytes, a 4-byte serial that is no
  // key.  Small alphabets make many ties, broken by later keys or by order.
  const std::vector<std::vector<SortKey>> key_sets = {
      {{0, 12, 0}, {12, 4, 0x80}},
      {{12, 4, 0x84}, {0, 12, 0x04}, {16, 3, 0x20}},
      {{16, 3, 0x24}, {0, 3, 0}},
      {{0, 12, 0}},
      {{16, 3, 0x20}, {12, 4, 0x80}, {0, 12, 0x04}},
  };
  std::mt19937 rng(11);
  const char alphabet[] = {'A', 'a', 'B', 'N', '\xD1', 'O', '\xC1', ' ', 'z'};
  for (const auto& keys : key_sets) {
    for (u16 block : {u16{1}, u16{23}, u16{100}, u16{4096}, u16{16384}}) {
      const int n = 3000;
      std::vector<Bytes> in;
      Sorter s;
      startSort(&s, 23, static_cast<u16>(keys.size()), block);
      for (size_t i = 0; i < keys.size(); ++i) setSortKey(&s, static_cast<u16>(i), keys[i].offset, keys[i].length, keys[i].flags);
      for (int i = 0; i < n; ++i) {
        Bytes b(23);
        for (int j = 0; j < 12; ++j) b[j] = static_cast<u8>(alphabet[rng() % (j < 2 ? 9 : 3)]);
        store_u32(&b[12], static_cast<u32>(static_cast<i32>(rng() % 7) - 3) * 0x10000001u);
        for (int j = 16; j < 19; ++j) b[j] = static_cast<u8>(rng() % 3 == 0 ? 0xFF : rng() % 2);
        store_u32(&b[19], static_cast<u32>(i));
        in.push_back(b);
        feed(&s, b);
        // Now and then the caller flushes an input block that is not full.
        if (rng() % 97 == 0) flushInput(&s);
      }
      EXPECT_EQ(sort_item_count(&s), static_cast<u64>(n));
      const std::vector<Bytes> out = walk(&s);
      endSort(&s);
      std::stable_sort(in.begin(), in.end(),
                       [&](const Bytes& a, const Bytes& b) { return reference_compare(keys, a, b) < 0; });
      EXPECT_EQ(out, in) << "keys " << keys.size() << ", block " << block;
    }
  }
}

}  // namespace
}  // namespace xbr
