// The holders behind TEMPOP and PUSHTEMP.
//
// TEMPOP 1 opens a holder (a new pool Item, NIL), TEMPOP 2 pops the top
// into the newest one, any other sub-code closes the newest one and gives
// its pool Item back; PUSHTEMP pushes a copy of the newest holder's value.
// The list is a tracked vector of pool Item addresses, newest last; it is
// freed whenever it becomes empty.
#include "vm/holders.h"

#include "core/memory.h"
#include "values/stack.h"
#include "vm/handlers.h"
#include "vm/vm.h"

namespace xbr {

namespace {

struct HolderList {
  Item** items;
  u32 count;
  u32 capacity;
};
HolderList holders{};

void open_holder() {
  if (holders.count == holders.capacity) {
    holders.capacity = holders.capacity ? holders.capacity * 2 : 16;
    const u32 bytes = holders.capacity * static_cast<u32>(sizeof(Item*));
    holders.items = static_cast<Item**>(holders.items ? mem_realloc(holders.items, bytes) : mem_alloc(bytes));
  }
  holders.items[holders.count++] = pool_alloc(nullptr);
}

void close_holder() {
  if (holders.count == 0) return;
  pool_release(holders.items[--holders.count]);
  if (holders.count == 0) release_holders();
}

}  // namespace

u32 holder_count() { return holders.count; }

void release_holders() {
  mem_free(holders.items);
  holders = HolderList{};
}

u16 op_tempop() {
  const u8 sub = *vm.ip++;
  if (sub == 1) {
    open_holder();
  } else if (sub == 2) {
    // Code that stores with no holder open loses only the value.
    if (holders.count) pop_into(*holders.items[holders.count - 1]);
    else pop();
  } else {
    close_holder();
  }
  return 0;
}

u16 op_pushtemp() {
  if (holders.count) {
    push_copy(*holders.items[holders.count - 1]);
  } else {
    push_nil();
  }
  return 0;
}

}  // namespace xbr
