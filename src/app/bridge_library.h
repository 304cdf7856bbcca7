// The library side of the bridge (docs/bridge.md): what the entry points of
// a library built with xbr_add_library do in the library's own run-time.
//
// The run-time starts at the first entry call (the image's INIT procedures
// run then; there is no main procedure) and shuts down when the library is
// unloaded.  A call is stacked as the interpreter stacks one: the symbol and
// a NIL self slot by library_put_symbol, one copied argument per
// library_put_item, the call itself by library_do, whose result is kept in a
// pool Item until the next library_put_symbol or the unload.
#pragma once

#include "core/module_file.h"
#include "core/types.h"
#include "values/item.h"

namespace xbr {

bool library_started();
// Installs the image and starts the run-time (once); false when start-up
// failed, after which every entry does nothing.
bool library_start(ProgramImage image);

// The handle of a public name (its DynSymbol handle + 1), 0 when unknown.
u32 library_get_symbol(const char* name);
// Starts a call; a pending call that never reached library_do is dropped.
// A handle that names no symbol with a function starts a call that does
// nothing.
void library_put_symbol(u32 handle);
// Copies one argument out of the caller's memory onto this run-time's stack.
void library_put_item(const Item* item);
// Performs the pending call when count is the number of arguments put.
void library_do(u32 count);
// The result of the last call performed, or null when none was since the
// last library_put_symbol.
const Item* library_get_eval();
// Shuts the run-time down (the library is being unloaded).
void library_unload();

}  // namespace xbr
