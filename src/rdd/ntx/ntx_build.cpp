// Building a whole index: every record's key into the sorter, then the tree
// bottom-up from the sorted keys.
//
// Leaves are filled to the maximum; when a full leaf meets another key,
// that key goes one level up as the separator between the leaf written out
// and the next one, and so on up the levels.  The last key is never a
// separator: when it meets a full leaf, the leaf's own last key goes up
// instead, so no leaf is left empty.  Equal keys come out in record order;
// a unique index keeps only the first record of each key.
#include <cstring>

#include "console/error_output.h"
#include "core/idle.h"
#include "rdd/ntx/ntx_area.h"
#include "rdd/sorter.h"
#include "values/item.h"

namespace xbr {

namespace {

constexpr u16 kMaxLevels = 20;
constexpr u16 kSortBlock = 16384;

struct Builder {
  NtxArea* a;
  NtxIndex* x;
  u8 pages[kMaxLevels][kNtxPage];
  u16 levels;          // levels in use above the leaves
  bool has_pending;    // one key is held back, so the last one is known
  u8 pending[kNtxMaxKey + 4];
  bool has_last;       // the last key placed, for unique indexes
  u8 last[kNtxMaxKey];
  u64 keys;
};

void store(Builder& b, u8* page, const u8* key, u32 record) {
  const u16 n = ntx_count(page);
  u8* item = ntx_item(page, n);
  ntx_put_u32(item + 4, record);
  std::memcpy(item + 8, key, b.x->h.keySize);
  ntx_set_count(page, static_cast<u16>(n + 1));
}

u16 write_out(Builder& b, const u8* page, u32* at) {
  *at = static_cast<u32>(b.x->fileEnd);
  b.x->fileEnd += kNtxPage;
  return write_page(b.a, b.x, *at, page);
}

// The page at `level` is written out and the key goes up as the separator
// after it.
u16 push_separator(Builder& b, u16 level, const u8* key, u32 record) {
  NtxIndex* x = b.x;
  for (;;) {
    u32 at = 0;
    if (u16 s = write_out(b, b.pages[level], &at)) return s;
    ntx_init_page(b.pages[level], x->h.maximum, x->h.itemSize);
    ++level;
    if (level >= kMaxLevels) return ntx_corrupt(b.a, x);
    if (level > b.levels) {
      b.levels = level;
      ntx_init_page(b.pages[level], x->h.maximum, x->h.itemSize);
    }
    u8* up = b.pages[level];
    ntx_put_u32(ntx_item(up, ntx_count(up)), at);
    if (ntx_count(up) < x->h.maximum) {
      store(b, up, key, record);
      return 0;
    }
  }
}

u16 place(Builder& b, const u8* key, u32 record, bool last_one) {
  u8* leaf = b.pages[0];
  const u16 max = b.x->h.maximum;
  if (ntx_count(leaf) < max) {
    store(b, leaf, key, record);
    return 0;
  }
  if (!last_one) return push_separator(b, 0, key, record);
  // The last key: the leaf's last key goes up, this one starts the new leaf.
  u8 moved[kNtxMaxKey];
  const u16 n = static_cast<u16>(max - 1);
  std::memcpy(moved, ntx_key(leaf, n), b.x->h.keySize);
  const u32 moved_record = ntx_record(leaf, n);
  ntx_set_count(leaf, n);
  if (u16 s = push_separator(b, 0, moved, moved_record)) return s;
  store(b, b.pages[0], key, record);
  return 0;
}

u16 add_sorted(const u8* item, void* context) {
  Builder& b = *static_cast<Builder*>(context);
  const u16 k = b.x->h.keySize;
  if (b.x->h.unique && b.has_last && ntx_compare(b.last, item, k, false) == 0) return 0;
  b.has_last = true;
  std::memcpy(b.last, item, k);
  if (b.has_pending) {
    u32 record;
    std::memcpy(&record, b.pending + k, 4);
    if (u16 s = place(b, b.pending, record, false)) return s;
  }
  std::memcpy(b.pending, item, k + 4u);
  b.has_pending = true;
  ++b.keys;
  return 0;
}

u16 finish(Builder& b) {
  NtxIndex* x = b.x;
  if (b.has_pending) {
    u32 record;
    std::memcpy(&record, b.pending + x->h.keySize, 4);
    if (u16 s = place(b, b.pending, record, true)) return s;
  }
  u32 at = 0;
  if (u16 s = write_out(b, b.pages[0], &at)) return s;
  for (u16 level = 1; level <= b.levels; ++level) {
    u8* page = b.pages[level];
    ntx_put_u32(ntx_item(page, ntx_count(page)), at);
    if (u16 s = write_out(b, page, &at)) return s;
  }
  x->h.root = at;
  x->headerStale = 1;
  x->depth = 0;
  return 0;
}

}  // namespace

u16 build_index(NtxArea* a, NtxIndex* x, const OrderCondition* cond) {
  WorkArea* wa = a;
  const u16 k = x->h.keySize;
  if (a->shared) a->recCount = count_from_size(a);
  const u32 records = a->recCount;
  Sorter sorter;
  startSort(&sorter, static_cast<u16>(k + 4), 2, kSortBlock);
  setSortKey(&sorter, 0, 0, k, x->h.descending ? SORT_DESCENDING : 0);
  setSortKey(&sorter, 1, k, 4, SORT_INT32);
  u16 status = 0;
  bool abandoned = false;
  const Item* eval = cond && cond->evalBlock && cond->evalBlock->type == T_BLOCK ? cond->evalBlock : nullptr;
  const i32 step = cond && cond->step > 0 ? cond->step : 1;
  i32 countdown = step;
  for (u32 n = 1; n <= records && status == 0; ++n) {
    status = dbfntx_super.goTo(wa, n);
    if (status) break;
    bool in = true;
    if (x->forBlock) status = eval_for(a, x, &in);
    if (status == 0 && in) {
      u8* item = sort_next_input(&sorter);
      status = eval_key(a, x, item);
      if (status == 0) {
        std::memcpy(item + k, &n, 4);
        sort_commit_input(&sorter);
      }
    }
    if (status == 0 && eval && --countdown < 1) {
      countdown = step;
      status = wa->methods->evalBlock(wa, const_cast<Item*>(eval));
      if (status == 0 && wa->result->type == T_LOGICAL && !wa->result->v.u) abandoned = true;
      if (status != 0 || abandoned) break;
    }
    dispatch_idle_event(EVENT_IDLE);
  }
  if (status == 0 && !abandoned) {
    Builder b{};
    b.a = a;
    b.x = x;
    ntx_init_page(b.pages[0], x->h.maximum, x->h.itemSize);
    status = walkSorted(&sorter, add_sorted, &b);
    if (status == 0) status = b.keys == 0 ? tree_reset(a, x) : finish(b);
  }
  endSort(&sorter);
  if (status == 0 && abandoned) status = 1;
  if (status == 0) x->headerStale = 1;
  return status;
}

}  // namespace xbr
