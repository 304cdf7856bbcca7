// Codeblocks: PUSHBLOCK, DETACH, the outer-local instructions and the block
// evaluator.
//
// A block uses the locals of its defining function: while that function
// runs, in its Frame; once it has returned, in the detached-locals array
// that DETACH bound the block to and that the function's return filled.
#pragma once

#include "core/types.h"
#include "values/item.h"
#include "values/upcalls.h"

namespace xbr {

// The return of a call whose Item 0 became the detached-locals array: the
// array is marked filled and receives the Frame's parameters and locals.
void copy_detached_locals(Item* frame);

}  // namespace xbr
