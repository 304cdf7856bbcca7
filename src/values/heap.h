// Collectable bodies of strings, arrays and codeblocks.
//
// A HeapObject is one tracked block: a small header (kind, mark colour, live
// list links) and the body.  Items of type T_STRING/T_MEMO (aux STR_HEAP),
// T_ARRAY and T_BLOCK point at it.  Nothing counts references: the
// collector frees the bodies no root Item can reach.
#pragma once

#include "core/types.h"
#include "values/item.h"

namespace xbr {

enum HeapKind : u8 {
  HK_STRING = 1,    // string whose text follows the object in its block
  HK_BORROWED = 2,  // string whose text belongs to someone else
  HK_ARRAY = 3,
  HK_BLOCK = 4,
};

struct BlockRecord;  // the codeblock record (codeblocks)

struct HeapObject {
  u8 kind;
  u8 colour;
  u16 klass;            // arrays: class handle, 0 for a plain array
  u32 length;           // string: bytes; array: elements
  u32 capacity;         // array: elements allocated
  u32 flags;            // array: the detached-locals filled flag
  HeapObject* prev;     // live list: the object created after this one
  HeapObject* next;     // live list: the object created before this one
  union {
    char* text;         // length + 1 bytes, zero-terminated
    Item* elements;     // capacity Items
    BlockRecord* block;
  } body;
};

struct HeapState {
  HeapObject* live;       // every HeapObject, newest first
  HeapObject* collected;  // the list being collected (during a collection)
  u8 colour;              // current GcColour, starts at 1
  bool forced;            // the next check collects whatever the growth
  u32 byte_mark;          // bytes_in_use at the end of the last collection
};
extern HeapState heap;

void start_heap();  // colour 1, empty lists

HeapObject* new_object(HeapKind kind);
// A HeapObject with `extra` bytes after it in the same block (a string's
// text); the object's fields are zero, the extra bytes undefined.
HeapObject* new_object_with(HeapKind kind, u32 extra);
// Gives an object's block back: small blocks wait in a cache for reuse.
void free_object_block(HeapObject* o);
// Frees the cached blocks (the final release).
void release_object_cache();
// New string of n bytes in the ReturnItem; returns the buffer to fill (n+1
// bytes, the last one 0).
char* new_string(u32 n);
void new_string_borrowed(const char* text, u32 n);

// The text of a string Item (literal or body); fatal 660 for an Item whose
// type has none of the bits 0x0400, 0x1000, 0x8000.
const char* string_text(const Item& it);

// Collector entry points: the check run at every new_object and idle event,
// and the forced collection of shutdown.
void collector_check();
void collect_now();
// Frees every HeapObject still on the live list (the final release).
void release_heap_objects();

}  // namespace xbr
