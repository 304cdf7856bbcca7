// The in-memory sorter: fixed-size items put in order by a list of key
// fields, entirely in memory (no temporary file).  The index build feeds it
// one key and record number per record; the "DBF" driver's sort feeds it
// whole record buffers.
//
// Use: startSort, one setSortKey per key (all of them before the first
// item), then for each item sort_next_input, fill itemSize bytes there and
// sort_commit_input; flushInput once at the end (walkSorted also flushes
// what is still waiting), walkSorted, endSort.
//
// Order: ascending by the keys in turn; items equal on every key come out
// in the order they went in (the sort is stable, nothing is ever dropped).
// Memory comes from the memory manager, whose refusal is fatal; no
// operation of the sorter fails.
#pragma once

#include "core/types.h"

namespace xbr {

inline constexpr u16 SORT_INT32 = 0x80;       // 4 bytes, signed 32-bit little-endian (length unused)
inline constexpr u16 SORT_BYTES = 0x20;       // length bytes compared as unsigned bytes
inline constexpr u16 SORT_DESCENDING = 0x04;  // reverses the key's order
// Any other key compares its length bytes by the national collation.
// The table sort also understands this one (the sorter itself ignores it):
inline constexpr u16 SORT_IGNORE_CASE = 0x01;  // a character field sorted as if in capitals

struct SortKey {
  u16 offset;
  u16 length;
  u16 flags;
};

// One item as the sort sees it: the first bytes of its normalised key,
// for the common case, and the item's slot.
struct SortEntry {
  u64 prefix;
  u8* slot;
};

// Owned by the caller between startSort and endSort.  Each item lives in a
// slot of a storage chunk:  u64 input sequence number, the normalised key
// (every key turned into bytes whose plain byte order is the key order),
// then the caller's item.  Items never move once written; only the entries
// are ordered.
struct Sorter {
  u16 itemSize;
  u16 keyCount;
  u16 blockSize;
  SortKey* keys;
  u32 keyBytes;      // length of the normalised key
  u32 itemOffset;    // of the item inside a slot
  u32 slotSize;      // 8-aligned
  u32 perInput;      // items the input block holds before it is flushed
  u32 chunkSlots;    // slots per storage chunk
  u8** chunks;
  u32 chunkCount;
  u32 chunkCapacity;
  SortEntry* entries;  // one per item written, in input order until sorted
  u64 entryCapacity;
  u64 written;       // items committed, flushed or not
  u64 flushed;       // items moved out of the input block
  u32 inputCount;    // items in the input block
  u32 laidOut;       // the slot layout is fixed (first item asked for)
  u64 sortedUpTo;    // entries 0 to sortedUpTo - 1 are in order
};

void startSort(Sorter* s, u16 itemSize, u16 keyCount, u16 blockSize);
void setSortKey(Sorter* s, u16 i, u16 offset, u16 length, u16 flags);
// Storage for the next item (flushing the input block first when it is
// full); the caller fills itemSize bytes there, then commits.
u8* sort_next_input(Sorter* s);
void sort_commit_input(Sorter* s);
// Moves the items of the input block into the sorted set.
void flushInput(Sorter* s);
// Drops the items of the input block that were not flushed.
void resetInput(Sorter* s);
// Calls callback for every flushed item (the input block is flushed first)
// in order; the first non-zero status ends the walk and is the result.
u16 walkSorted(Sorter* s, u16 (*callback)(const u8* item, void* context), void* context);
void endSort(Sorter* s);
// Items held: flushed ones and those waiting in the input block.
u64 sort_item_count(const Sorter* s);

}  // namespace xbr
