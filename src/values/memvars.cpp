// The MemvarTable and the PrivateStack: slot allocation, PUBLIC, PRIVATE
// and PARAMETERS declarations, reading, referring to and assigning memvars,
// and the release of a Frame's privates when it returns.
#include "values/memvars.h"

#include "core/memory.h"
#include "core/runtime_symbols.h"
#include "core/symbols.h"
#include "core/exit.h"
#include "values/memvars_ops.h"
#include "values/stack.h"
#include "values/frame.h"
#include "values/upcalls.h"

namespace xbr {

MemvarState memvars{};

namespace {

constexpr u32 kTableFull = 669;

// The symbol of the T_SYMBOL Item at depth d below the top (0 = the top).
DynSymbol* symbol_below_top(u16 d) { return (areas.top - d)->v.sym; }

}  // namespace

void ensure_memvars() {
  if (memvars.table) return;
  const u16 capacity = memvars.configured_capacity;
  memvars.capacity = capacity;
  // Zero bytes are T_NIL Items.
  memvars.table = static_cast<Item*>(mem_alloc_zero(static_cast<u32>(capacity) * sizeof(Item)));
  memvars.privates =
      static_cast<PrivateRecord*>(mem_alloc_zero(static_cast<u32>(capacity) * sizeof(PrivateRecord)));
  memvars.public_count = 0;
  memvars.private_mark = static_cast<u16>(capacity - 1);
  memvars.private_count = 0;
}

u16 new_public_slot(DynSymbol* sym) {
  ensure_memvars();
  if (memvars.public_count > memvars.private_mark) fatal(kTableFull);
  ++memvars.public_count;
  sym->memvar = memvars.public_count;
  return memvars.public_count;
}

u16 new_private_slot(DynSymbol* sym) {
  ensure_memvars();
  // A mark of 0 would hand out slot 1 and wrap below it, after which the
  // collector would no longer see any private and a public could take a
  // private's slot: the table counts as full one slot early instead.
  if (memvars.private_mark < memvars.public_count || memvars.private_count >= memvars.capacity ||
      memvars.private_mark == 0)
    fatal(kTableFull);
  vm.flags |= FF_PRIVATES;
  PrivateRecord& r = memvars.privates[memvars.private_count++];
  r.saved_slot = sym->memvar;
  r.frame = vm.base;
  r.sym = sym;
  const u16 slot = static_cast<u16>(memvars.private_mark + 1);
  sym->memvar = slot;
  --memvars.private_mark;
  set_nil(memvar_item(slot));
  return slot;
}

void declare(u16 n, bool is_public, bool pop) {
  for (u16 d = n; d-- > 0;) {
    DynSymbol* sym = symbol_below_top(d);
    if (!is_public) {
      new_private_slot(sym);
    } else if (sym->memvar == 0) {
      const u16 slot = new_public_slot(sym);
      set_logical(memvar_item(slot), sym == runtime_symbols.dovizoz);
    }
  }
  if (pop) areas.top -= n;
}

void parameters(u16 n) {
  declare(n, false, false);
  for (u16 k = n; k >= 1; --k) {
    DynSymbol* sym = stack_top().v.sym;
    // The parameter slot as it is (a reference passed stays a reference,
    // so that assignments reach the caller's variable); a name beyond the
    // arguments passed finds no argument there and gets NIL.
    if (k <= vm.argc) {
      Item copy = local_at(vm.base, k);
      *push_slot() = copy;
    } else {
      push_nil();
    }
    pop_into(memvar_item(sym->memvar));
    pop();  // the symbol
  }
}

u16 push_memvar(DynSymbol* sym) {
  for (u16 tries = 1; sym->memvar == 0; ++tries)
    if (raise_no_variable(sym, tries) == kUnwind) return kUnwind;
  push_copy(memvar_item(sym->memvar));
  return 0;
}

u16 push_memvar_ref(DynSymbol* sym) {
  for (u16 tries = 1; sym->memvar == 0; ++tries)
    if (raise_no_variable(sym, tries) == kUnwind) return kUnwind;
  const u16 slot = sym->memvar;
  const Item& value = memvar_item(slot);
  if (value.type & MASK_REF) {
    Item copy = value;
    *push_slot() = copy;
    return 0;
  }
  Item& r = *push_slot();
  set_nil(r);
  r.type = T_MEMREF;
  r.v.u = slot;
  return 0;
}

void pop_memvar(DynSymbol* sym) {
  if (sym->memvar == 0) new_private_slot(sym);
  pop_into(memvar_item(sym->memvar));
}

void release_privates() {
  while (memvars.private_count > 0 && memvars.privates[memvars.private_count - 1].frame == vm.base) {
    PrivateRecord& r = memvars.privates[memvars.private_count - 1];
    memvars.private_mark = static_cast<u16>(r.sym->memvar - 1);
    r.sym->memvar = r.saved_slot;
    --memvars.private_count;
  }
  vm.flags &= static_cast<u16>(~FF_PRIVATES);
}

void release_memvars() {
  mem_free(memvars.table);
  mem_free(memvars.privates);
  memvars = MemvarState{};
}

}  // namespace xbr
