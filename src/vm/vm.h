// The interpreter: its start and release, function calls and the dispatch
// table.  The registers and the Frame record are values/frame.h; the calls
// that code below the interpreter makes into it are values/upcalls.h.
#pragma once

#include "core/symbols.h"
#include "core/types.h"
#include "values/frame.h"
#include "values/upcalls.h"

namespace xbr {

// Start-up: registers at the bottom frame, the reported-function table.
void start_vm();
void release_vm();

// Calls a function with its Frame set up; answers the call status.
u16 call_function(const Function* fn);

// The dispatch table (mutable: the object system installs PUSHSUPER).
extern OpHandler dispatch[256];

}  // namespace xbr
