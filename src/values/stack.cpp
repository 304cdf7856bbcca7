// The EvalStack, the ItemPool and the small Item operations.
#include "values/stack.h"

#include <cstring>

#include "core/memory.h"
#include "core/settings.h"
#include "core/exit.h"
#include "values/heap.h"
#include "values/memvars.h"

namespace xbr {

// Allocates the two Item blocks and moves values through them, with all positions held in the
// shared areas, so start_item_areas must run before any push or pool call. Pushes claim a slot and
// fill it, while pop_into carries the top back into a variable, following one reference. New
// strings pass through the ReturnItem on their way to the stack.
ItemAreas areas{};

namespace {
constexpr u32 kLastItemOffset = kAreaBytes - sizeof(Item);  // 2,098,704
}

void start_item_areas() {
  auto* stack = static_cast<Item*>(mem_alloc(kAreaBytes));
  areas.bottom = areas.top = stack;
  areas.limit = reinterpret_cast<Item*>(reinterpret_cast<u8*>(stack) + kLastItemOffset);
  auto* pool = static_cast<Item*>(mem_alloc(kAreaBytes));
  areas.pool_limit = pool;
  areas.pool_end = reinterpret_cast<Item*>(reinterpret_cast<u8*>(pool) + kLastItemOffset);
  areas.pool_top = areas.pool_end;
  areas.pool_free = nullptr;
  check_areas();
  set_nil(*areas.bottom);
}

void release_item_areas() {
  mem_free(areas.pool_limit);
  mem_free(areas.bottom);
  areas = ItemAreas{};
}

[[noreturn]] void stack_overflow() { fatal(667); }

void push_double(double v) {
  set_double(*push_slot(), v, 0, settings.number[SET_DECIMALS]);
}

void push_double_from_long(i32 v) { set_double(*push_slot(), v, 0, 0); }

void push_double_dec(double v, u16 decimals) {
  Item& it = *push_slot();
  set_double(it, v, 0, decimals);
  normalise_number(it);
}

void push_string(const char* text, u32 length) {
  // new_string may run the collector before text is copied, so text inside a heap body needs a
  // root Item that keeps it reachable.
  char* buf = new_string(length);
  if (length) std::memcpy(buf, text, length);
  *push_slot() = return_item();
}

void push_cstring(const char* text) { push_string(text ? text : "", text ? static_cast<u32>(std::strlen(text)) : 0); }

void push_symbol(DynSymbol* sym) {
  Item& it = *push_slot();
  set_nil(it);
  it.type = T_SYMBOL;
  it.v.sym = sym;
}

Item& deref(Item& it) {
  if (it.type == T_MEMREF) return memvar_item(static_cast<u16>(it.v.u));
  if (it.type == T_REF) return *it.v.ref;
  return it;
}

void push_copy(const Item& it) {
  const Item& src = (it.type & MASK_REF) ? deref(const_cast<Item&>(it)) : it;
  Item copy = src;  // src may be the slot push_slot() hands out next
  *push_slot() = copy;
}

void push_ref(Item& it) {
  if (it.type & MASK_REF) {
    // Copying the reference itself keeps chains from forming, so one level of deref is enough.
    Item copy = it;
    *push_slot() = copy;
    return;
  }
  Item& r = *push_slot();
  set_nil(r);
  r.type = T_REF;
  r.v.ref = &it;
}

void pop_into(Item& target) {
  Item& top = *areas.top;
  if (top.type == T_MEMO) top.type = T_STRING;
  else if (top.type == T_DOUBLE && settings.logical[SET_FIXED]) {
    top.width = 0;
    top.decimals = settings.number[SET_DECIMALS];
  }
  // A target holding a reference keeps it; the value lands in the Item it names.
  Item& dest = (target.type & MASK_REF) ? deref(target) : target;
  dest = top;
  --areas.top;
}

Item* pool_alloc(const Item* value) {
  Item* p;
  if (areas.pool_free) {
    p = areas.pool_free;
    areas.pool_free = p->v.ref;
  } else {
    // The Item at the top is handed out and the top moves below it.
    p = areas.pool_top--;
    // The Item at pool_limit is never usable: taking it moves pool_top below the limit, which is
    // fatal.
    if (areas.pool_top < areas.pool_limit) stack_overflow();
  }
  if (value) *p = *value;
  else set_nil(*p);
  return p;
}

void pool_release(Item* p) {
  if (p == areas.pool_top + 1) {
    ++areas.pool_top;
    return;
  }
  // set_nil zeroes the payload, so the link has to be written after it.
  set_nil(*p);
  p->v.ref = areas.pool_free;
  areas.pool_free = p;
}

// Keeps the low 16 bits: 65537 gives 1.
i16 to_int16(const Item& it) { return static_cast<i16>(to_int32(it)); }

void normalise_number(Item& it) {
  i16 w = static_cast<i16>(it.width);
  i16 d = static_cast<i16>(it.decimals);
  const bool fixed = settings.logical[SET_FIXED] != 0;
  const i16 setting = static_cast<i16>(settings.number[SET_DECIMALS]);
  if (it.type == T_DOUBLE) {
    if (fixed) {
      // With fixed on, a set width includes the point and decimals, so they come off first: width
      // 8, decimals 2 and setting 4 give 5, then 10 below.
      if (d > 0 && w > 0) w = static_cast<i16>(w - (d + 1));
      d = setting;
    }
    if (w == 0) {
      double v = it.v.d;
      if (v >= 0 && v < 1e9) w = 10;
      else if (v > -1e9 && v < 0) w = static_cast<i16>(d + 11);
      else w = 20;
    }
  } else {
    d = fixed ? setting : 0;
    if (w == 0) {
      i32 v = it.v.l;
      w = (v > -1000000000 && v < 1000000000) ? 10 : 20;
    }
  }
  // Until here w counts the integer part: 3.5 with width 0, decimals 2 and fixed off gives 10 + 2
  // + 1 = 13. A second call would then widen it to 16.
  if (d > 0) w = static_cast<i16>(w + d + 1);
  it.width = static_cast<u16>(w);
  it.decimals = static_cast<u16>(d);
}

}  // namespace xbr
