// The mark-and-sweep collector.
//
// Every HeapObject carries a colour.  A collection moves the whole live list
// to the collected list, then marks from the roots: the public and private
// memvar slots, the ItemPool (end down to the top) and the EvalStack (bottom,
// the ReturnItem, up to the top).  Marking an object flips its colour away
// from the current GcColour and moves it back to the live list; an object
// whose colour already differs is done, which also ends cycles.  What stays
// on the collected list is unreachable and freed.  The GcColour then flips,
// so the survivors carry the current colour again.
#include "core/memory.h"
#include "values/block_record.h"
#include "values/heap.h"
#include "values/memvars.h"
#include "values/stack.h"

namespace xbr {

namespace {

constexpr u32 kGrowthTrigger = 4000000;

// Moves o from the collected list to the head of the live list.
bool mark_body(HeapObject* o) {
  if (o->colour != heap.colour) return false;
  o->colour = static_cast<u8>(1 - heap.colour);
  if (o->prev) o->prev->next = o->next;
  else heap.collected = o->next;
  if (o->next) o->next->prev = o->prev;
  o->prev = nullptr;
  o->next = heap.live;
  if (heap.live) heap.live->prev = o;
  heap.live = o;
  return true;
}

// Array bodies marked but whose elements are not yet visited.  Arrays nest
// (a list built of two-element arrays can be a million deep), so the walk
// keeps its own stack instead of recursing on the native one.
struct Pending {
  HeapObject** items;
  u32 count;
  u32 capacity;
};
Pending pending{};

void push_pending(HeapObject* o) {
  if (pending.count == pending.capacity) {
    pending.capacity = pending.capacity ? pending.capacity * 2 : 256;
    pending.items = static_cast<HeapObject**>(mem_realloc(pending.items, pending.capacity * sizeof(HeapObject*)));
  }
  pending.items[pending.count++] = o;
}

// Marks what one Item refers to; arrays newly marked wait on the stack.
void mark_one(const Item& start) {
  const Item* it = &start;
  if (it->type == T_MEMREF) it = &memvar_item(static_cast<u16>(it->v.u));
  else if (it->type == T_REF) it = it->v.ref;
  if (it->type & MASK_STRING) {
    if (it->aux == STR_HEAP && it->v.obj) mark_body(it->v.obj);
  } else if (it->type >= T_ARRAY) {
    if (it->v.obj && mark_body(it->v.obj)) push_pending(it->v.obj);
  } else if (it->type & T_BLOCK) {
    HeapObject* o = it->v.obj;
    if (o) {
      mark_body(o);
      const BlockRecord* b = o->body.block;
      if (b && b->detached.type >= T_ARRAY && b->detached.v.obj && mark_body(b->detached.v.obj))
        push_pending(b->detached.v.obj);
    }
  }
}

void mark_item(const Item& start) {
  mark_one(start);
  while (pending.count) {
    HeapObject* a = pending.items[--pending.count];
    for (u32 i = 0; i < a->length; ++i) mark_one(a->body.elements[i]);
  }
}

void free_object(HeapObject* o) {
  switch (o->kind) {
    case HK_STRING: break;  // the text is in the object's block
    case HK_ARRAY: mem_free(o->body.elements); break;
    case HK_BLOCK:
      if (o->body.block) {
        if (o->body.block->body_kind == BODY_COPIED) mem_free(const_cast<u8*>(o->body.block->body));
        mem_free(o->body.block);
      }
      break;
    default: break;
  }
  free_object_block(o);
}

void collect() {
  heap.forced = false;
  heap.collected = heap.live;
  heap.live = nullptr;
  if (memvars.table) {
    for (u32 s = 1; s <= memvars.public_count; ++s) mark_item(memvar_item(static_cast<u16>(s)));
    for (u32 s = memvars.capacity; s > memvars.private_mark; --s) mark_item(memvar_item(static_cast<u16>(s)));
  }
  if (areas.pool_end)
    for (Item* p = areas.pool_end; p > areas.pool_top; --p) mark_item(*p);
  if (areas.bottom)
    for (Item* p = areas.bottom; p <= areas.top; ++p) mark_item(*p);
  while (heap.collected) {
    HeapObject* o = heap.collected;
    heap.collected = o->next;
    free_object(o);
  }
  mem_free(pending.items);
  pending = Pending{};
  heap.colour = static_cast<u8>(1 - heap.colour);
  heap.byte_mark = bytes_in_use();
}

}  // namespace

void collector_check() {
  if (!heap.live) return;
  if (!heap.forced && bytes_in_use() - heap.byte_mark < kGrowthTrigger) return;
  collect();
}

void collect_now() {
  if (!heap.live) return;
  heap.forced = true;
  collect();
}

void release_heap_objects() {
  while (heap.live) {
    HeapObject* o = heap.live;
    heap.live = o->next;
    free_object(o);
  }
  release_object_cache();
}

}  // namespace xbr
