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

HeapObject* new_object(HeapKind kind) {
  collector_check();
  auto* o = static_cast<HeapObject*>(mem_alloc_zero(sizeof(HeapObject)));
  o->kind = kind;
  o->colour = heap.colour;
  o->next = heap.live;
  if (heap.live) heap.live->prev = o;
  heap.live = o;
  return o;
}

char* new_string(u32 n) {
  HeapObject* o = new_object(HK_STRING);
  o->length = n;
  o->body.text = static_cast<char*>(mem_alloc(n + 1));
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
