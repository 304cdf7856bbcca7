// Array bodies and codeblock bodies.
#include "values/arrays.h"

#include <cstring>

#include "core/memory.h"
#include "values/api.h"
#include "values/block_record.h"
#include "values/heap.h"
#include "values/stack.h"

namespace xbr {

namespace {
constexpr u32 kSpare = 64;

// Bytes of an element vector of `capacity` Items.  A count whose bytes a
// 32-bit size cannot hold comes back as the largest size, which the
// allocator refuses as the memory error instead of wrapping to a small block.
u32 vector_bytes(u64 capacity) {
  const u64 bytes = capacity * sizeof(Item);
  return bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(bytes);
}
}

HeapObject* new_array(u32 n) {
  HeapObject* o = new_object(HK_ARRAY);
  o->length = n;
  const u64 capacity = u64(n) + kSpare;
  o->body.elements = static_cast<Item*>(mem_alloc(vector_bytes(capacity)));
  o->capacity = static_cast<u32>(capacity);  // fits: its bytes did
  for (u32 i = 0; i < n; ++i) set_nil(o->body.elements[i]);
  Item& r = return_item();
  set_nil(r);
  r.type = T_ARRAY;
  r.v.obj = o;
  return o;
}

BlockRecord* new_block_object() {
  HeapObject* o = new_object(HK_BLOCK);
  auto* b = static_cast<BlockRecord*>(mem_alloc_zero(sizeof(BlockRecord)));
  set_nil(b->detached);
  o->body.block = b;
  Item& r = return_item();
  set_nil(r);
  r.type = T_BLOCK;
  r.v.obj = o;
  return b;
}

void ret_array(u32 n) { new_array(n); }

u32 array_len(const Item& a) { return a.is_array() ? a.v.obj->length : 0; }

u16 array_get(const Item& a, u32 i, u16 mask, Item& out) {
  if (!a.is_array() || i == 0 || i > a.v.obj->length) return 0;
  const Item& e = a.v.obj->body.elements[i - 1];
  if ((e.type & mask) || mask == MASK_ANY) {
    out = e;
    return 1;
  }
  if (mask == T_LONG && e.type == T_DOUBLE) {
    set_long(out, double_to_i32(e.v.d), e.width);
    return 1;
  }
  return 0;
}

u16 array_put(const Item& a, u32 i, const Item& value) {
  if (!a.is_array() || i == 0 || i > a.v.obj->length) return 1;
  Item copy = value;
  if (copy.type == T_MEMO) copy.type = T_STRING;
  a.v.obj->body.elements[i - 1] = copy;
  return 0;
}

u16 array_put_text(const Item& a, u32 i, const char* text, u32 n) {
  // The new string is born in the ReturnItem: park what is there, and use
  // the parked copy when the array given is the ReturnItem itself.
  Item* parked = pool_alloc(&return_item());
  const Item& target = (&a == &return_item()) ? *parked : a;
  char* buf = new_string(n);
  if (n) std::memcpy(buf, text, n);
  Item value = return_item();
  u16 r = array_put(target, i, value);
  return_item() = *parked;
  pool_release(parked);
  return r;
}

void array_resize(const Item& a, i32 delta) {
  HeapObject* o = a.v.obj;
  i64 wanted = static_cast<i64>(o->length) + delta;
  u32 length = (delta < 0 && wanted < 0) ? 0 : static_cast<u32>(wanted);
  u32 old = o->length;
  if (length > o->capacity) {
    const u64 capacity = u64(length) + o->capacity + kSpare;
    o->body.elements = static_cast<Item*>(mem_realloc(o->body.elements, vector_bytes(capacity)));
    o->capacity = static_cast<u32>(capacity);  // fits: its bytes did
  }
  o->length = length;
  for (u32 k = old; k < length; ++k) set_nil(o->body.elements[k]);
}

u16 array_class(const Item& a) { return a.is_array() ? a.v.obj->klass : 0; }

void set_array_class(const Item& a, u16 handle) {
  if (a.is_array()) a.v.obj->klass = handle;
}

void make_dimensioned(const Item* dims, u16 k) {
  i32 n = to_int32(dims[0]);
  new_array(n > 0 ? static_cast<u32>(n) : 0);
  if (k < 2) return;
  Item* parked = pool_alloc(&return_item());
  for (u32 i = 1; i <= parked->v.obj->length; ++i) {
    make_dimensioned(dims + 1, static_cast<u16>(k - 1));
    array_put(*parked, i, return_item());
  }
  return_item() = *parked;
  pool_release(parked);
}

}  // namespace xbr
