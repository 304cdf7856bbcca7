// The private heap: a handle object in front of malloc, realloc and free,
// with fault injection for tests.
//
// HeapDestroy frees only the handle object; blocks still allocated stay
// allocated (the memory manager frees its blocks before it destroys the heap).
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/heap.h"

#include <malloc.h>

namespace xbr::platform {

namespace {

struct Heap {
  u32 options;
};

// Allocations still allowed before every further one fails; negative: no limit.
long allowed = -1;

// Counts one allocation; false when fault injection refuses it.
bool may_allocate() {
  if (allowed < 0) return true;
  if (allowed == 0) return false;
  --allowed;
  return true;
}

}  // namespace

void heap_fail_after(long n) { allowed = n < 0 ? -1 : n; }

HeapHandle HeapCreate(u32 options, std::size_t, std::size_t) {
  // A private heap keeps what it has taken from the system: large blocks
  // come from the heap proper rather than from a fresh mapping each time,
  // so a string or array that is rebuilt at growing sizes does not pay a
  // system call and a page fault per page on every rebuild.
  static const bool tuned = [] {
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 128 << 20);
    return true;
  }();
  (void)tuned;
  return new (std::nothrow) Heap{options};
}

void* HeapAlloc(HeapHandle heap, u32 flags, std::size_t size) {
  if (!heap || !may_allocate()) return nullptr;
  // malloc(0) may give null; a 0-byte block is still a distinct block.
  const std::size_t n = size ? size : 1;
  return (flags & kHeapZeroMemory) ? std::calloc(1, n) : std::malloc(n);
}

void* HeapReAlloc(HeapHandle heap, u32, void* block, std::size_t size) {
  if (!heap || !block || !may_allocate()) return nullptr;
  // On failure the old block is left as it was.
  return std::realloc(block, size ? size : 1);
}

bool HeapFree(HeapHandle heap, u32, void* block) {
  if (!heap) return false;
  std::free(block);
  return true;
}

bool HeapDestroy(HeapHandle heap) {
  if (!heap) return false;
  delete static_cast<Heap*>(heap);
  return true;
}

}  // namespace xbr::platform
