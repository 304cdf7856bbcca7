// Array bodies: creation, element access and growth.
//
// An array reserves 64 spare elements at creation and grows to the new
// length plus the old capacity plus 64, so appends reallocate rarely;
// shrinking keeps the memory and does not clear the elements beyond the
// new length.
#pragma once

#include "core/types.h"
#include "values/item.h"

namespace xbr {

// New array of n NIL elements in the ReturnItem; returns its body.
HeapObject* new_array(u32 n);
// New codeblock body in the ReturnItem with a zeroed record.
struct BlockRecord* new_block_object();

u32 array_len(const Item& a);
// 1 = copied into out, 0 = not (not an array, i out of range, type refused).
u16 array_get(const Item& a, u32 i, u16 mask, Item& out);
// 0 = stored, 1 = not.
u16 array_put(const Item& a, u32 i, const Item& value);
u16 array_put_text(const Item& a, u32 i, const char* text, u32 n);
void array_resize(const Item& a, i32 delta);
u16 array_class(const Item& a);
void set_array_class(const Item& a, u16 handle);
// k numeric dimension Items starting at dims; the result in the ReturnItem.
void make_dimensioned(const Item* dims, u16 k);

}  // namespace xbr
