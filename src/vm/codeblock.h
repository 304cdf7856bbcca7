// Codeblocks: PUSHBLOCK, DETACH, the outer-local instructions and the block
// evaluator.
//
// A block uses the locals of its defining function: while that function
// runs, in its Frame; once it has returned, in the detached-locals array
// that DETACH bound the block to and that the function's return filled.
#pragma once

#include "core/types.h"
#include "core/verifier.h"
#include "values/block_record.h"
#include "values/heap.h"
#include "values/item.h"
#include "values/upcalls.h"
#include "vm/vm.h"

namespace xbr {

// The flag of a detached-locals array once its function's return filled it.
inline constexpr u32 kDetachedFilled = 1;

// The registers of the running Frame (set up for the block's call) for a
// body used in place: the block's statics, the locals it reaches (in the
// defining Frame while that runs, else in the detached array, once filled),
// and the body's height, found at its first evaluation.
inline void enter_block_in_place(BlockRecord* b) {
  vm.reported[frame_index(vm.base)] = b->reported;
  vm.statics = b->statics;
  vm.outer = b->defining_frame;
  vm.localc = b->local_count;
  if (vm.outer != kNoOuter && b->detached_mark && b->detached.type >= T_ARRAY &&
      (b->detached.v.obj->flags & kDetachedFilled)) {
    b->defining_frame = kNoFrame;
    vm.outer = kNoOuter;
  }
  if (vm.outer == kNoOuter && b->detached.type >= T_ARRAY) {
    vm.base[0].type = T_ARRAY;
    vm.base[0].v.obj = b->detached.v.obj;
  }
  if (b->height == 0) b->height = program_body_height(b->body);
}

// The return of a call whose Item 0 became the detached-locals array: the
// array is marked filled and receives the Frame's parameters and locals.
void copy_detached_locals(Item* frame);

}  // namespace xbr
