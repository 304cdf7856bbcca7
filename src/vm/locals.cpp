// Locals, parameters and statics: PUSHLOCAL, POPLOCAL, PUSHLOCALREF and
// their static forms, ALLOCSTATICS and SETSTATICS.
//
// Local i is the Item i + 1 after the frame base (parameters first).  Static
// i is the Item i - 1 after the statics base; a module's statics are a run
// of pool Items whose position, counted in Items back from the pool end, is
// kept in the alias word of the symbol named by ALLOCSTATICS.
#include "vm/handlers.h"
#include "vm/vm.h"

namespace xbr {

namespace {

// A plain store clears MEMO_FLAG; a slot holding a reference is stored
// through (memo to string, the fixed setting on doubles).
void store_into(Item& slot) {
  if (slot.type & MASK_REF) {
    pop_into(slot);
    return;
  }
  slot = stack_top();
  slot.type &= static_cast<u16>(~MEMO_FLAG);
  pop();
}

inline u16 operand() {
  u16 i = load_u16(vm.ip);
  vm.ip += 2;
  return i;
}

inline Item& static_at(u16 i) { return vm.statics[i - 1]; }

}  // namespace

u16 op_pushlocal() {
  push_copy(local_at(vm.base, operand()));
  return 0;
}

u16 op_poplocal() {
  store_into(local_at(vm.base, operand()));
  return 0;
}

u16 op_pushlocalref() {
  push_ref(local_at(vm.base, operand()));
  return 0;
}

u16 op_pushstatic() {
  push_copy(static_at(operand()));
  return 0;
}

u16 op_popstatic() {
  store_into(static_at(operand()));
  return 0;
}

u16 op_pushstaticref() {
  push_ref(static_at(operand()));
  return 0;
}

u16 op_allocstatics() {
  DynSymbol* sym = module_symbol(vm.module, operand());
  i32 n = to_int32(stack_top());
  pop();
  if (n < 0) n = 0;
  // The block lies below everything reserved so far, taken from the pool
  // top (never from the free list, so that it is one run of Items).
  if (areas.pool_top - areas.pool_limit <= n) stack_overflow();
  areas.pool_top -= n;
  for (Item* p = areas.pool_top + 1; p <= areas.pool_top + n; ++p) set_nil(*p);
  const auto position = areas.pool_end - (areas.pool_top + 1);
  if (position > 0xFFFF) stack_overflow();  // the symbol's word holds 16 bits
  sym->area = static_cast<u16>(position);
  return 0;
}

u16 op_setstatics() {
  DynSymbol* sym = module_symbol(vm.module, operand());
  vm.statics = areas.pool_end - sym->area;
  return 0;
}

}  // namespace xbr
