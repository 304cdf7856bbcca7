// HeapObjects: creation, string bodies and the live list.
#include "values/heap.h"

#include <cstring>

#include "core/memory.h"
#include "core/exit.h"
#include "values/stack.h"

namespace xbr {

HeapState heap{};

void start_heap() {
  heap = HeapState{};
  heap.colour = 1;
}

namespace {

// Blocks of HeapObjects freed by the collector wait here, by size class
// (multiples of 16 bytes, from the bare object up to kCachedMax), to be
// handed out again: short strings and the heads of arrays and blocks, the
// commonest allocations, then cost a list pop.  A cached block is set aside
// in the byte count, so that the collector's trigger sees only live bytes.
constexpr u32 kClassBytes = 16;
constexpr u32 kCachedMax = 160;
constexpr u32 kClasses = kCachedMax / kClassBytes + 1;
constexpr u32 kCacheDepth = 1u << 20;  // blocks kept per class at most

struct ObjectCache {
  HeapObject* head[kClasses];  // linked through next
  u32 count[kClasses];
};
ObjectCache cache{};

u32 rounded(u32 bytes) { return (bytes + kClassBytes - 1) / kClassBytes * kClassBytes; }

}  // namespace

HeapObject* new_object_with(HeapKind kind, u32 extra) {
  collector_check();
  // A size no block can have is asked for as the largest, which the memory
  // manager refuses with its fatal error, rather than wrapping to a small one.
  const u64 wanted = u64{sizeof(HeapObject)} + extra;
  u32 bytes = wanted > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(wanted);
  HeapObject* o;
  if (bytes <= kCachedMax) {
    bytes = rounded(bytes);
    const u32 c = bytes / kClassBytes;
    if ((o = cache.head[c]) != nullptr) {
      cache.head[c] = o->next;
      --cache.count[c];
      mem_take_back(bytes);
    } else {
      o = static_cast<HeapObject*>(mem_alloc(bytes));
    }
  } else {
    o = static_cast<HeapObject*>(mem_alloc(bytes));
  }
  *o = HeapObject{};
  o->kind = kind;
  o->colour = heap.colour;
  o->next = heap.live;
  if (heap.live) heap.live->prev = o;
  heap.live = o;
  return o;
}

HeapObject* new_object(HeapKind kind) { return new_object_with(kind, 0); }

void free_object_block(HeapObject* o) {
  const u32 bytes = mem_size(o);
  const u32 c = bytes / kClassBytes;
  if (bytes <= kCachedMax && bytes % kClassBytes == 0 && cache.count[c] < kCacheDepth) {
    o->next = cache.head[c];
    cache.head[c] = o;
    ++cache.count[c];
    mem_set_aside(bytes);
    return;
  }
  mem_free(o);
}

void release_object_cache() {
  for (u32 c = 0; c < kClasses; ++c) {
    while (HeapObject* o = cache.head[c]) {
      cache.head[c] = o->next;
      mem_take_back(mem_size(o));
      mem_free(o);
    }
    cache.count[c] = 0;
  }
}

char* new_string(u32 n) {
  // The text and its terminating zero; a length of 0xFFFFFFFF cannot have one.
  HeapObject* o = new_object_with(HK_STRING, n == 0xFFFFFFFFu ? n : n + 1);
  o->length = n;
  o->body.text = reinterpret_cast<char*>(o + 1);
  o->body.text[n] = 0;
  Item& r = return_item();
  r.type = T_STRING;
  r.aux = STR_HEAP;
  r.set_length(n);
  r.v.obj = o;
  return o->body.text;
}

void new_string_borrowed(const char* text, u32 n) {
  HeapObject* o = new_object(HK_BORROWED);
  o->length = n;
  o->body.text = const_cast<char*>(text);
  Item& r = return_item();
  r.type = T_STRING;
  r.aux = STR_HEAP;
  r.set_length(n);
  r.v.obj = o;
}

const char* string_text(const Item& it) {
  if (!(it.type & (0x0400 | 0x1000 | 0x8000))) fatal(660);
  if ((it.type & MASK_STRING) && it.aux == STR_LITERAL) return it.v.text;
  return it.v.obj->body.text;
}

}  // namespace xbr
