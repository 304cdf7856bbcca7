// Codeblocks: PUSHBLOCK, DETACH, the outer-local instructions and the block
// evaluator.
//
// A block uses the locals of its defining function: while that function
// runs, in its Frame; once it has returned, in the detached-locals array
// that DETACH bound the block to and that the function's return filled.
#pragma once

#include "app/types.h"
#include "values/item.h"

namespace xbr {

// Evaluates the block in the running Frame's self slot (the Frame is set
// up); leaves its value in the ReturnItem; answers 0 or kUnwind.
u16 evaluate_block();

// The return of a call whose Item 0 became the detached-locals array: the
// array is marked filled and receives the Frame's parameters and locals.
void copy_detached_locals(Item* frame);

// Native evaluation of a block with no or one argument (EvalCall).
u16 eval_block0(const Item& block);
u16 eval_block1(const Item& block, const Item& arg);

}  // namespace xbr
