// Times the sorter against std::sort on the index build's items: a 20-byte
// character key (collated) and a 4-byte record number, 1,000,000 of them.
// The sorter's time covers the feed and the walk; std::sort's the sort
// alone over the items already in memory, with the same comparison.
//
//   sorter_bench [items] [repeats]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "core/memory.h"
#include "core/national.h"
#include "rdd/sorter.h"

using namespace xbr;

namespace {

constexpr u32 kKey = 20;
struct Item24 {
  u8 bytes[24];
};

bool item_less(const Item24& a, const Item24& b) {
  const int r = CompareCollated(a.bytes, b.bytes, kKey, kKey);
  if (r != 0) return r < 0;
  i32 ra, rb;
  std::memcpy(&ra, a.bytes + kKey, 4);
  std::memcpy(&rb, b.bytes + kKey, 4);
  return ra < rb;
}

// Random names; `shared` leading bytes are the same in every key, which
// takes away the sorter's quick first comparison.
std::vector<Item24> make_items(u32 n, u32 shared, u32 seed) {
  std::mt19937 rng(seed);
  std::vector<Item24> v(n);
  for (u32 i = 0; i < n; ++i) {
    u8* p = v[i].bytes;
    for (u32 j = 0; j < kKey; ++j) p[j] = j < shared ? 'K' : static_cast<u8>("ABCDEFGHIJKLMNOPQRSTUVWXYZ  abc"[rng() % 31]);
    const i32 rec = static_cast<i32>(i + 1);
    std::memcpy(p + kKey, &rec, 4);
  }
  return v;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct Check {
  const Item24* expected;
  u64 at;
  u64 wrong;
};

u16 check_item(const u8* item, void* context) {
  auto* c = static_cast<Check*>(context);
  if (std::memcmp(item, c->expected[c->at].bytes, sizeof(Item24)) != 0) ++c->wrong;
  ++c->at;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const u32 n = argc > 1 ? static_cast<u32>(std::atoi(argv[1])) : 1000000u;
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 3;
  if (!heap_start()) return 1;
  int failures = 0;
  for (u32 shared : {0u, 12u}) {
    const std::vector<Item24> items = make_items(n, shared, 7);
    double best_std = 1e9, best_sorter = 1e9;
    std::vector<Item24> expected;
    for (int r = 0; r < repeats; ++r) {
      std::vector<Item24> copy = items;
      auto t0 = std::chrono::steady_clock::now();
      std::sort(copy.begin(), copy.end(), item_less);
      best_std = std::min(best_std, seconds_since(t0));
      expected = std::move(copy);
    }
    for (int r = 0; r < repeats; ++r) {
      Check check{expected.data(), 0, 0};
      auto t0 = std::chrono::steady_clock::now();
      Sorter s;
      startSort(&s, 24, 2, 16384);
      setSortKey(&s, 0, 0, kKey, 0);
      setSortKey(&s, 1, kKey, 4, SORT_INT32);
      for (const Item24& it : items) {
        std::memcpy(sort_next_input(&s), it.bytes, sizeof it.bytes);
        sort_commit_input(&s);
      }
      flushInput(&s);
      walkSorted(&s, check_item, &check);
      endSort(&s);
      best_sorter = std::min(best_sorter, seconds_since(t0));
      if (check.at != n || check.wrong != 0) {
        std::printf("WRONG ORDER: %llu items walked, %llu out of place\n", static_cast<unsigned long long>(check.at),
                    static_cast<unsigned long long>(check.wrong));
        failures = 1;
      }
    }
    std::printf("%u items, %2u shared leading bytes: std::sort %.3f s, sorter (feed + walk) %.3f s, ratio %.2f\n", n,
                shared, best_std, best_sorter, best_sorter / best_std);
  }
  heap_stop();
  return failures;
}
