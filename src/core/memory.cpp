// The tracked allocator over the private heap (see memory.h).
#include "core/memory.h"

#include <cstring>

#include "core/exit.h"
#include "platform/heap.h"

namespace xbr {

MemoryState memory{};

namespace {

constexpr u32 kRawMax = 0xFFFFFFE0u;
constexpr u32 kHeader = sizeof(MemBlock);

MemBlock* header_of(void* p) { return reinterpret_cast<MemBlock*>(static_cast<u8*>(p) - kHeader); }
void* data_of(MemBlock* b) { return reinterpret_cast<u8*>(b) + kHeader; }

// Compared as signed numbers: a counter that has dropped below zero would, read as unsigned, look
// like a huge new peak.
void note_peak() {
  if (static_cast<i32>(memory.bytes_in_use) > static_cast<i32>(memory.peak_bytes))
    memory.peak_bytes = memory.bytes_in_use;
}

// The request plus the header must not wrap or pass the heap's limit.
bool size_ok(u32 size) { return size <= kRawMax - kHeader; }

}  // namespace

bool heap_start() {
  memory.heap = platform::HeapCreate(0, 4096, 0);
  return memory.heap != nullptr;
}

void heap_stop() {
  if (memory.heap) platform::HeapDestroy(memory.heap);
  memory.heap = nullptr;
}

// Raw blocks carry no header of their own and are neither listed nor counted; failure is answered
// with null, not with a fatal error, so the caller has to check.
void* raw_alloc(u32 size) {
  if (size == 0 || size > kRawMax || !memory.heap) return nullptr;
  return platform::HeapAlloc(memory.heap, 0, size);
}

void* raw_realloc(void* p, u32 size) {
  if (!p) return raw_alloc(size);
  // Size 0 frees the block, so this null means p is gone; after a refusal further down p is still
  // allocated.
  if (size == 0) {
    raw_free(p);
    return nullptr;
  }
  if (size > kRawMax) return nullptr;
  return platform::HeapReAlloc(memory.heap, 0, p, size);
}

void raw_free(void* p) {
  if (p && memory.heap) platform::HeapFree(memory.heap, 0, p);
}

namespace {

// A listed block; zero-filled by the heap when asked (large fresh blocks
// then cost no page until it is used).
void* listed_alloc(u32 size, bool zero) {
  MemBlock* b = nullptr;
  if (size_ok(size) && memory.heap)
    b = static_cast<MemBlock*>(platform::HeapAlloc(memory.heap, zero ? platform::kHeapZeroMemory : 0, size + kHeader));
  // fatal does not return, so b is valid from here on and neither mem_alloc nor mem_alloc_zero
  // answers null.
  if (!b) fatal(5304);
  b->size = size;
  b->next = memory.head;
  b->prev = nullptr;
  b->pad_ = 0;
  if (memory.head) memory.head->prev = b;
  memory.head = b;
  memory.bytes_in_use += size;
  ++memory.changes;
  note_peak();
  return data_of(b);
}

}  // namespace

void* mem_alloc(u32 size) { return listed_alloc(size, false); }

void mem_set_aside(u32 size) {
  memory.bytes_in_use -= size;
  ++memory.changes;
}

void mem_take_back(u32 size) {
  memory.bytes_in_use += size;
  ++memory.changes;
  note_peak();
}
void* mem_alloc_zero(u32 size) { return listed_alloc(size, true); }

void* mem_realloc(void* p, u32 size) {
  if (!p) return mem_alloc(size);
  MemBlock* old = header_of(p);
  // Read now, because the reallocation may move the block and the old header with it.
  u32 old_size = old->size;
  MemBlock* b = size_ok(size) ? static_cast<MemBlock*>(raw_realloc(old, size + kHeader)) : nullptr;
  if (!b) fatal(5304);  // the old block is still listed and intact
  // Unsigned arithmetic covers shrinking as well: going from 100 to 40 bytes adds 2^32 - 60, which
  // wraps to 60 less.
  memory.bytes_in_use += size - old_size;
  ++memory.changes;
  note_peak();
  b->size = size;
  // The block may have moved. Its own links were copied with the header, but its neighbours or the
  // list head still hold the old address.
  if (b->prev) b->prev->next = b;
  else memory.head = b;
  if (b->next) b->next->prev = b;
  return data_of(b);
}

void mem_free(void* p) {
  if (!p) return;
  MemBlock* b = header_of(p);
  memory.bytes_in_use -= b->size;
  ++memory.changes;
  if (b->prev) b->prev->next = b->next;
  else memory.head = b->next;
  if (b->next) b->next->prev = b->prev;
  raw_free(b);
}

char* mem_strndup(const char* text, u32 n) {
  char* p = static_cast<char*>(mem_alloc(n + 1));
  if (n) std::memcpy(p, text, n);
  p[n] = 0;
  return p;
}

i32 mem_release_all() {
  while (memory.head) {
    MemBlock* b = memory.head;
    // The link is read before the block is freed. The new head keeps a stale prev, which does not
    // matter here because this loop follows next alone.
    memory.head = b->next;
    memory.bytes_in_use -= b->size;
    ++memory.changes;
    raw_free(b);
  }
  heap_stop();
  return static_cast<i32>(memory.bytes_in_use);
}

}  // namespace xbr
