// The memory manager: every dynamic block of the run-time comes from one
// private heap through a tracking layer that keeps each block on a list and
// counts the bytes in use.  Shutdown frees whatever is still listed in one
// sweep; the collector uses the byte count as its trigger; an allocation the
// heap refuses is the fatal error 5304, so no caller checks for null.
//
// A tracked block is a header {u32 size; next; previous} followed by the
// caller's bytes; next is the block allocated before, previous the one
// allocated after (null for the list head, the newest block).
#pragma once

#include "core/types.h"

namespace xbr {

struct MemBlock {
  u32 size;
  MemBlock* next;
  MemBlock* prev;
  u32 pad_;  // keeps the caller's bytes 8-aligned
};
static_assert(sizeof(MemBlock) % 8 == 0);

struct MemoryState {
  void* heap;           // private heap, null before heap_start and after heap_stop
  MemBlock* head;       // most recently allocated live block
  u32 bytes_in_use;     // sum of the sizes of all live tracked blocks
  u32 peak_bytes;       // largest value bytes_in_use has reached
  u32 changes;          // moves at every change of bytes_in_use (wraps)
};
extern MemoryState memory;

bool heap_start();
void heap_stop();
void* raw_alloc(u32 size);
void* raw_realloc(void* p, u32 size);
void raw_free(void* p);

void* mem_alloc(u32 size);
void* mem_alloc_zero(u32 size);
void* mem_realloc(void* p, u32 size);
void mem_free(void* p);
inline u32 bytes_in_use() { return memory.bytes_in_use; }
// A block kept aside by its owner for reuse stops counting as in use (set
// aside) and counts again when reused (taken back); it stays listed, so the
// final release frees it whatever its state.
void mem_set_aside(u32 size);
void mem_take_back(u32 size);
// The size a tracked block was allocated with.
inline u32 mem_size(const void* p) { return reinterpret_cast<const MemBlock*>(static_cast<const u8*>(p) - sizeof(MemBlock))->size; }
inline u32 peak_bytes() { return memory.peak_bytes; }
// Last step of shutdown: frees every tracked block still listed and the heap.
// Answers the bytes the counter still holds afterwards (0 unless the
// accounting went wrong), which shutdown reports.
i32 mem_release_all();

// A tracked copy of the first n bytes of text, zero-terminated.
char* mem_strndup(const char* text, u32 n);

}  // namespace xbr
