// The record scope a native function takes as five parameters in a row:
// FOR block, WHILE block, NEXT count, RECORD number and REST flag.
#pragma once

#include "core/types.h"

namespace xbr {

struct ScopeInfo;

// Fills scope from parameters first to first + 4: an absent or NIL one is
// not given; one of the wrong type is the DBCMD argument error 1009, after
// which the answer is false and the function stops.
bool scope_arguments(int first, ScopeInfo* scope);

}  // namespace xbr
