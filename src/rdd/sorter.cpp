// The in-memory sorter (see sorter.h).
//
// Each item is written once into a slot of a storage chunk and never moves.
// On commit its keys are turned into one normalised byte string whose plain
// byte order is the order the keys ask for:
//   - a signed 32-bit key becomes 4 big-endian bytes with the sign bit
//     flipped;
//   - a byte key is copied as it is;
//   - a collated key becomes the collation weight of each byte (collation
//     compares weight by weight, two bytes of equal weight being equal, so
//     comparing the weights byte for byte gives the same answer);
//   - a descending key has its bytes complemented.
// Each item gets an entry: the first 8 bytes of that string as one number,
// and the slot.  The walk orders the entries once (the number decides
// almost always; then the rest of the string; then the input sequence
// number kept in the slot, which makes the order stable and total) and
// calls back in that order.  The cost is one sort of 16-byte entries: no
// item is copied during the ordering and no comparison looks at a key
// format.
#include "rdd/sorter.h"

#include <algorithm>
#include <cstring>

#include "core/exit.h"
#include "core/memory.h"
#include "core/national.h"

namespace xbr {

namespace {

constexpr u32 kSeqBytes = 8;
constexpr u32 kChunkBytes = 64u * 1024u;
constexpr u64 kMaxBlock = 0xFFFFFF00u;  // beyond this the memory manager cannot serve a block

u32 align8(u32 n) { return (n + 7u) & ~7u; }

// A block of n bytes that the memory manager can describe; a larger demand
// is the same fatal error as an exhausted heap.
u32 block_size(u64 n) {
  if (n > kMaxBlock) fatal(5304);
  return static_cast<u32>(n);
}

u32 key_bytes(const SortKey& k) { return (k.flags & SORT_INT32) ? 4u : k.length; }

void lay_out(Sorter* s) {
  u32 n = 0;
  for (u16 i = 0; i < s->keyCount; ++i) n += key_bytes(s->keys[i]);
  s->keyBytes = n;
  s->itemOffset = align8(kSeqBytes + n);
  s->slotSize = s->itemOffset + align8(s->itemSize ? s->itemSize : 1u);
  // The input block holds at least two items, however long they are.
  u32 per = s->blockSize / (s->itemSize ? s->itemSize : 1u);
  s->perInput = per < 2 ? 2 : per;
  u32 slots = kChunkBytes / s->slotSize;
  if (slots < s->perInput) slots = s->perInput;
  s->chunkSlots = slots;
  s->laidOut = 1;
}

u8* slot_of(Sorter* s, u64 n) {
  const u64 c = n / s->chunkSlots;
  return s->chunks[c] + static_cast<u32>(n % s->chunkSlots) * s->slotSize;
}

// Makes sure slot n exists and that entry n has room.
void make_room(Sorter* s, u64 n) {
  const u64 chunk = n / s->chunkSlots;
  if (chunk >= s->chunkCount) {
    if (s->chunkCount == s->chunkCapacity) {
      const u32 cap = s->chunkCapacity ? s->chunkCapacity * 2 : 16;
      s->chunks = static_cast<u8**>(mem_realloc(s->chunks, block_size(u64{cap} * sizeof(u8*))));
      s->chunkCapacity = cap;
    }
    s->chunks[s->chunkCount++] = static_cast<u8*>(mem_alloc(block_size(u64{s->chunkSlots} * s->slotSize)));
  }
  if (n >= s->entryCapacity) {
    const u64 cap = s->entryCapacity ? s->entryCapacity * 2 : 1024;
    s->entries = static_cast<SortEntry*>(mem_realloc(s->entries, block_size(cap * sizeof(SortEntry))));
    s->entryCapacity = cap;
  }
}

void normalise(const Sorter* s, const u8* item, u8* out) {
  for (u16 i = 0; i < s->keyCount; ++i) {
    const SortKey& k = s->keys[i];
    u32 n;
    if (k.flags & SORT_INT32) {
      u8 le[4] = {0, 0, 0, 0};  // bytes beyond the item read as zero
      for (u32 j = 0; j < 4 && k.offset + j < s->itemSize; ++j) le[j] = item[k.offset + j];
      const u32 v = load_u32(le) ^ 0x80000000u;
      out[0] = static_cast<u8>(v >> 24);
      out[1] = static_cast<u8>(v >> 16);
      out[2] = static_cast<u8>(v >> 8);
      out[3] = static_cast<u8>(v);
      n = 4;
    } else if (k.flags & SORT_BYTES) {
      n = k.length;
      std::memcpy(out, item + k.offset, n);
    } else {
      n = k.length;
      const u8* from = item + k.offset;
      for (u32 j = 0; j < n; ++j) out[j] = kCollationWeights[from[j]];
    }
    if (k.flags & SORT_DESCENDING)
      for (u32 j = 0; j < n; ++j) out[j] = static_cast<u8>(~out[j]);
    out += n;
  }
}

u64 prefix_of(const u8* key, u32 n) {
  if (n >= 8) {
    u64 v;
    std::memcpy(&v, key, 8);
    return __builtin_bswap64(v);
  }
  u64 v = 0;
  for (u32 i = 0; i < 8; ++i) v = (v << 8) | (i < n ? key[i] : 0u);
  return v;
}

struct EntryLess {
  u32 rest;  // normalised key bytes beyond the prefix
  bool operator()(const SortEntry& a, const SortEntry& b) const {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    if (rest) {
      const int r = std::memcmp(a.slot + kSeqBytes + 8, b.slot + kSeqBytes + 8, rest);
      if (r != 0) return r < 0;
    }
    u64 sa, sb;
    std::memcpy(&sa, a.slot, 8);
    std::memcpy(&sb, b.slot, 8);
    return sa < sb;
  }
};

}  // namespace

void startSort(Sorter* s, u16 itemSize, u16 keyCount, u16 blockSize) {
  *s = Sorter{};
  s->itemSize = itemSize;
  s->keyCount = keyCount;
  s->blockSize = blockSize;
  s->keys = static_cast<SortKey*>(mem_alloc_zero(block_size(u64{keyCount} * sizeof(SortKey))));
}

void setSortKey(Sorter* s, u16 i, u16 offset, u16 length, u16 flags) {
  if (i >= s->keyCount || s->laidOut) return;  // the layout is fixed by the first item
  // A key reaching past the item is cut at its end.
  if (offset > s->itemSize) offset = s->itemSize;
  if (length > s->itemSize - offset) length = static_cast<u16>(s->itemSize - offset);
  s->keys[i] = SortKey{offset, length, flags};
}

u8* sort_next_input(Sorter* s) {
  if (!s->laidOut) lay_out(s);
  if (s->inputCount >= s->perInput) flushInput(s);
  make_room(s, s->written);
  return slot_of(s, s->written) + s->itemOffset;
}

void sort_commit_input(Sorter* s) {
  if (!s->laidOut) return;  // no storage was handed out
  u8* slot = slot_of(s, s->written);
  const u64 seq = s->written;
  std::memcpy(slot, &seq, 8);
  u8* key = slot + kSeqBytes;
  normalise(s, slot + s->itemOffset, key);
  s->entries[s->written] = SortEntry{prefix_of(key, s->keyBytes), slot};
  ++s->written;
  ++s->inputCount;
}

void flushInput(Sorter* s) {
  s->flushed = s->written;
  s->inputCount = 0;
}

void resetInput(Sorter* s) {
  s->written = s->flushed;
  s->inputCount = 0;
  if (s->sortedUpTo > s->written) s->sortedUpTo = 0;
}

u16 walkSorted(Sorter* s, u16 (*callback)(const u8* item, void* context), void* context) {
  flushInput(s);
  const u64 n = s->flushed;
  if (n == 0) return 0;
  if (s->sortedUpTo != n) {
    std::sort(s->entries, s->entries + n, EntryLess{s->keyBytes > 8 ? s->keyBytes - 8 : 0});
    s->sortedUpTo = n;
  }
  constexpr u64 kAhead = 8;  // slots are scattered: ask for them a little early
  const SortEntry* e = s->entries;
  for (u64 i = 0; i < n; ++i) {
    if (i + kAhead < n) __builtin_prefetch(e[i + kAhead].slot + s->itemOffset);
    if (u16 status = callback(e[i].slot + s->itemOffset, context)) return status;
  }
  return 0;
}

void endSort(Sorter* s) {
  for (u32 i = 0; i < s->chunkCount; ++i) mem_free(s->chunks[i]);
  mem_free(s->chunks);
  mem_free(s->entries);
  mem_free(s->keys);
  *s = Sorter{};
}

u64 sort_item_count(const Sorter* s) { return s->written; }

}  // namespace xbr
