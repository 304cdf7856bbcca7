// The memvar operations the instructions and the call protocol use.
#pragma once

#include "app/types.h"

namespace xbr {

struct DynSymbol;

// Releases the privates the running Frame created (its frame base still
// current) and clears FF_PRIVATES.
void release_privates();

}  // namespace xbr
