// The EvalStack, the ReturnItem and the ItemPool, with the small operations
// on Items that every part uses.
//
// The stack grows upward from its bottom Item, which is the ReturnItem; top
// points at the last pushed Item (an empty stack has top == bottom).  The
// pool of long-lived single Items grows downward from its end, recycling
// released Items through a free list linked through their payload.
#pragma once

#include "core/types.h"
#include "values/item.h"

namespace xbr {

inline constexpr u32 kAreaBytes = 2098720;  // each of the two areas
inline constexpr u32 kAreaItems = kAreaBytes / sizeof(Item);

struct ItemAreas {
  Item* bottom;      // first Item of the EvalStack: the ReturnItem
  Item* top;         // topmost Item
  Item* limit;       // the last Item the stack may use
  Item* pool_limit;  // start of the pool block
  Item* pool_end;    // start + 2,098,704 bytes
  Item* pool_top;    // lowest Item handed out from the top
  Item* pool_free;   // head of the free list
};
extern ItemAreas areas;

inline Item& return_item() { return *areas.bottom; }
inline Item& stack_top() { return *areas.top; }

void start_item_areas();
// Shutdown: frees both blocks (called by the memory manager's final release).
void release_item_areas();
[[noreturn]] void stack_overflow();

// Fatal 667 when the stack top passed its limit or the pool its limit.
inline void check_areas() {
  if (areas.top > areas.limit || areas.pool_top < areas.pool_limit) stack_overflow();
}

// Room for one more Item, or the fatal stack overflow.
inline Item* push_slot() {
  if (areas.top >= areas.limit) stack_overflow();
  return ++areas.top;
}
inline void pop() { --areas.top; }

inline void push_nil() { set_nil(*push_slot()); }
inline void push_long(i32 v) { set_long(*push_slot(), v, 10); }
inline void push_logical(u32 v) { set_logical(*push_slot(), v != 0); }
inline void push_date(u32 day) { set_date(*push_slot(), day); }
void push_double(double v);                 // decimals from the decimals setting
void push_double_from_long(i32 v);          // width 0, decimals 0
void push_double_dec(double v, u16 decimals);  // normalised
void push_string(const char* text, u32 length);
void push_cstring(const char* text);
void push_symbol(DynSymbol* sym);
void push_copy(const Item& it);  // a reference is followed one level
void push_ref(Item& it);         // a reference is copied, anything else referred to
void pop_into(Item& target);

Item* pool_alloc(const Item* value);
void pool_release(Item* p);

i16 to_int16(const Item& it);
inline i32 to_int32(const Item& it) {
  if (it.type == T_LONG) return it.v.l;
  if (it.type == T_DOUBLE) return double_to_i32(it.v.d);
  return 0;
}

// The Item a reference names (one level); anything else is itself.
Item& deref(Item& it);

// Width and decimals of a numeric Item as shown (fixed and decimals settings).
void normalise_number(Item& it);

}  // namespace xbr
