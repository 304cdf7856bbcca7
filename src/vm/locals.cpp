// Locals, parameters and statics: PUSHLOCAL, POPLOCAL, PUSHLOCALREF and
// their static forms, ALLOCSTATICS and SETSTATICS.
//
// Local i is the Item i + 1 after the frame base (parameters first).  Static
// i is the Item i - 1 after the statics base; a module's statics are a run
// of pool Items behind a header Item that holds their count.  The header's
// position, counted in Items back from the pool end, is kept in the alias
// word of the symbol named by ALLOCSTATICS.  The statics base always has a
// header below it (before any SETSTATICS, that of an empty block), so every
// static's index is checked against the count of the block in force: code
// the verifier could not follow (a module's statics reserved by another
// module, or never) stops instead of reaching past its block.
#include "core/opcodes.h"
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

// The header marks its Item as one: a NIL with these in width and decimals.
constexpr u16 kHeaderWidth = 0x5354;
constexpr u16 kHeaderDecimals = 0x4154;

bool is_statics_header(const Item& it) {
  return it.type == T_NIL && it.width == kHeaderWidth && it.decimals == kHeaderDecimals;
}

void set_statics_header(Item& it, u32 count) {
  set_nil(it);
  it.width = kHeaderWidth;
  it.decimals = kHeaderDecimals;
  it.v.u = count;
}

Item no_statics[1];  // the header of the empty block code starts with

inline Item* static_at(u16 i) {
  if (static_cast<u32>(i) - 1 >= vm.statics[-1].v.u) stop_on_damaged_code(vm.ip[-1]);
  return &vm.statics[i - 1];
}

}  // namespace

Item* empty_statics() {
  set_statics_header(no_statics[0], 0);
  return no_statics + 1;
}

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
  push_copy(*static_at(operand()));
  return 0;
}

u16 op_popstatic() {
  store_into(*static_at(operand()));
  return 0;
}

u16 op_pushstaticref() {
  push_ref(*static_at(operand()));
  return 0;
}

u16 op_allocstatics() {
  DynSymbol* sym = module_symbol(vm.module, operand());
  i32 n = to_int32(stack_top());
  pop();
  if (n < 0) n = 0;
  // The block lies below everything reserved so far, taken from the pool
  // top (never from the free list, so that it is one run of Items).
  if (areas.pool_top - areas.pool_limit <= n + 1) stack_overflow();
  areas.pool_top -= n + 1;
  Item* header = areas.pool_top + 1;
  set_statics_header(*header, static_cast<u32>(n));
  for (Item* p = header + 1; p <= header + n; ++p) set_nil(*p);
  const auto position = areas.pool_end - header;
  if (position > 0xFFFF) stack_overflow();  // the symbol's word holds 16 bits
  sym->area = static_cast<u16>(position);
  return 0;
}

u16 op_setstatics() {
  DynSymbol* sym = module_symbol(vm.module, operand());
  Item* header = areas.pool_end - sym->area;
  // A symbol whose statics were never reserved names no header.
  if (header <= areas.pool_top || !is_statics_header(*header)) stop_on_damaged_code(OP_SETSTATICS);
  vm.statics = header + 1;
  return 0;
}

}  // namespace xbr
