// The symbol operand of an instruction: an index into the running module's
// symbol table (SYM, 2 bytes), or a DynSymbol handle (PTR, 4 bytes) in the
// _P forms that macro-compiled code uses.  Each reader moves ip past it.
#pragma once

#include "core/symbols.h"
#include "vm/vm.h"

namespace xbr {

inline DynSymbol* sym_operand() {
  DynSymbol* sym = module_symbol(vm.module, load_u16(vm.ip));
  vm.ip += 2;
  return sym;
}

inline DynSymbol* sym_handle_operand() {
  DynSymbol* sym = symbol_at(load_u32(vm.ip));
  vm.ip += 4;
  return sym;
}

}  // namespace xbr
