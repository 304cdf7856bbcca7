// The memvar instructions: PUSHMEMVAR, PUSHMEMVARREF, POPMEMVAR (each also
// with a symbol-handle operand), PUBLIC, PRIVATE and PARAMETERS.  Each is
// one memvar operation on the DynSymbol its operand names; the symbol Items
// of PUBLIC, PRIVATE and PARAMETERS were pushed by PUSHSYM.
#include "core/opcodes.h"
#include "values/memvars_ops.h"
#include "vm/handlers.h"
#include "vm/symbol_operand.h"
#include "vm/vm.h"

namespace xbr {

namespace {

// The count of names, each of which must be a symbol Item.
inline u16 count_operand() {
  u16 n = load_u16(vm.ip);
  for (u16 d = 0; d < n; ++d)
    if ((areas.top - d)->type != T_SYMBOL) stop_on_damaged_code(vm.ip[-1]);
  vm.ip += 2;
  return n;
}

}  // namespace

u16 op_pushmemvar() { return push_memvar(sym_operand()); }
u16 op_pushmemvar_p() { return push_memvar(sym_handle_operand()); }
u16 op_pushmemvarref() { return push_memvar_ref(sym_operand()); }
u16 op_pushmemvarref_p() { return push_memvar_ref(sym_handle_operand()); }

u16 op_popmemvar() {
  pop_memvar(sym_operand());
  return 0;
}

u16 op_popmemvar_p() {
  pop_memvar(sym_handle_operand());
  return 0;
}

u16 op_public() {
  declare(count_operand(), true, true);
  return 0;
}

u16 op_private() {
  declare(count_operand(), false, true);
  return 0;
}

u16 op_parameters() {
  parameters(count_operand());
  return 0;
}

}  // namespace xbr
