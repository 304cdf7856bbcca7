// Stand-in for the private heap calls of the memory manager.
#pragma once

#include <cstddef>

#include "platform/int_types.h"

namespace xbr::platform {

using HeapHandle = void*;

// HeapAlloc flag: the block comes zero-filled.
inline constexpr u32 kHeapZeroMemory = 0x08;

HeapHandle HeapCreate(u32 options, std::size_t initial, std::size_t maximum);
void* HeapAlloc(HeapHandle heap, u32 flags, std::size_t size);
void* HeapReAlloc(HeapHandle heap, u32 flags, void* block, std::size_t size);
bool HeapFree(HeapHandle heap, u32 flags, void* block);
bool HeapDestroy(HeapHandle heap);

}  // namespace xbr::platform

namespace xbr::platform {
// Fault injection for tests: after n more successful HeapAlloc/HeapReAlloc
// calls, every further one fails (returns null).  A negative n disables it.
void heap_fail_after(long n);
}  // namespace xbr::platform
