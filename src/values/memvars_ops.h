// The memvar operations the instructions and the call protocol use.
//
// Operations that can meet a missing variable raise the missing-variable
// error ("BASE" 1003) with tries 1, 2, ... until the name resolves; they
// answer 0 when done and 0xFFFF when the error block left through BREAK
// (or the running Frame is quiet), with nothing pushed.
#pragma once

#include "core/types.h"

namespace xbr {

struct DynSymbol;

// PUBLIC (is_public) or PRIVATE over the n T_SYMBOL Items on top of the
// stack, deepest first; pops them when pop is set.
void declare(u16 n, bool is_public, bool pop);
// PARAMETERS over the n T_SYMBOL Items on top: name k receives parameter k
// of the running Frame (NIL beyond the arguments passed); pops them.
void parameters(u16 n);

u16 push_memvar(DynSymbol* sym);
// A T_MEMREF to the variable's slot, or a copy of the reference it holds.
u16 push_memvar_ref(DynSymbol* sym);
// Stores the top into the variable (store-through rules) and pops it; a
// name without a variable gets a private of the running Frame.
void pop_memvar(DynSymbol* sym);

// Releases the privates the running Frame created (its frame base still
// current) and clears FF_PRIVATES.
void release_privates();

// Field of the current workarea when there is one, else the memvar.
u16 push_field_or_memvar(DynSymbol* sym);
// Fields by name: of the current workarea, or of the workarea whose number
// is in the payload of the alias Item on top (which is popped).  Besides 0
// and 0xFFFF they answer a non-zero status of the workarea's driver.
u16 push_field(DynSymbol* sym);
u16 pop_field(DynSymbol* sym);
u16 push_alias_field(DynSymbol* sym);
u16 pop_alias_field(DynSymbol* sym);

}  // namespace xbr
