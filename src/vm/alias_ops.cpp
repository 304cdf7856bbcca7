// Alias instructions: PUSHALIAS (and its symbol-handle form) pushes the
// workarea of an alias name; ALIASSELECT and ALIASRESTORE bracket the
// evaluation of alias->(expression) in another workarea.
#include "core/symbols.h"
#include "core/exit.h"
#include "errors/raise.h"
#include "rdd/database.h"
#include "values/workarea_access.h"
#include "values/heap.h"
#include "vm/handlers.h"
#include "vm/symbol_operand.h"
#include "vm/vm.h"

namespace xbr {

namespace {

constexpr u32 kNoWorkarea = 1101;

u16 push_alias(DynSymbol* sym) {
  // raise_no_alias retries by itself until the name has a workarea.
  if (sym->area == 0 && raise_no_alias(sym) == kUnwind) return kUnwind;
  Item& it = *push_slot();
  set_nil(it);
  it.type = T_ALIAS;
  it.v.u = sym->area;
  return 0;
}

// The workarea number an Item names: 0 for none.
u32 named_area(const Item& it) {
  if (it.type == T_ALIAS) return it.v.u;
  if (it.type == T_LONG) return static_cast<u32>(it.v.l);
  if (it.type & MASK_STRING) {
    // Looked up without creating a symbol for the text.
    const DynSymbol* sym = find_trimmed(string_text(it), it.length());
    return sym ? sym->area : 0;
  }
  return 0;
}

}  // namespace

u16 op_pushalias() { return push_alias(sym_operand()); }
u16 op_pushalias_p() { return push_alias(sym_handle_operand()); }

u16 op_aliasselect() {
  u32 area = named_area(stack_top());
  if (area == 0) area = first_free_area();
  if (area == 0 || area >= kAreaCount) fatal(kNoWorkarea);
  set_long(stack_top(), current_area_number(), 10);
  make_area_current(static_cast<u16>(area));
  return 0;
}

u16 op_aliasrestore() {
  const Item value = stack_top();
  pop();
  const i32 saved = to_int32(stack_top());
  make_area_current(saved > 0 && saved < kAreaCount ? static_cast<u16>(saved) : 0);
  stack_top() = value;
  return 0;
}

}  // namespace xbr
