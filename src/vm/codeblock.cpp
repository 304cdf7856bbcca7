// Codeblocks: PUSHBLOCK, DETACH, the outer locals, EVALBLOCK and EvalCall.
#include "vm/codeblock.h"

#include <cstring>

#include "core/memory.h"
#include "core/opcodes.h"
#include "core/runtime_symbols.h"
#include "errors/raise.h"
#include "values/arrays.h"
#include "values/block_record.h"
#include "values/heap.h"
#include "vm/calls.h"
#include "vm/handlers.h"
#include "vm/vm.h"

namespace xbr {

namespace {

constexpr u16 kOuterAccessBound = 0x0084;
constexpr u16 kOuterAssignBound = 0x0085;

// The Frame whose locals blocks made now use.
Item* defining_frame() {
  if (vm.base[1].type == T_BLOCK && vm.outer != kNoOuter) return frame_at_index(vm.outer);
  return vm.base;
}

BlockRecord* record_of(const Item& block) { return block.v.obj->body.block; }

// Local i of the defining function while it runs: its Frame lies below the
// running block's.  A block that DETACH never bound keeps addressing that
// stack position after the function has returned; what lies there then is
// no local of its own (possibly nothing live at all), so it is refused.
Item* attached_local(u16 i) {
  Item* frame = frame_at_index(vm.outer);
  Item* slot = &local_at(frame, i);
  return (i >= 1 && frame < vm.base && slot < vm.base) ? slot : nullptr;
}

}  // namespace

u16 op_pushblock() {
  const u32 n = load_u16(vm.ip);
  const u8* body = vm.ip + 2;
  BlockRecord* b = new_block_object();
  if (vm.flags & FF_MACRO) {
    u8* copy = static_cast<u8*>(mem_alloc(n ? n : 1));
    std::memcpy(copy, body, n);
    b->body = copy;
    b->body_kind = BODY_COPIED;
  } else {
    b->body = body;
    b->body_kind = BODY_IN_PLACE;
  }
  b->body_length = n;
  Item* def = (vm.base[1].type == T_BLOCK) ? (vm.outer != kNoOuter ? frame_at_index(vm.outer) : nullptr) : vm.base;
  b->defining_frame = def ? frame_index(def) : kNoFrame;
  b->local_count = vm.localc;
  b->statics = vm.statics;
  b->module = vm.module;
  b->reported = frame_function(vm.base);
  Item block = return_item();
  *push_slot() = block;
  vm.ip += 2 + n;
  return 0;
}

u16 op_detach() {
  if (stack_top().type != T_BLOCK) stop_on_damaged_code(OP_DETACH);
  Item* target = defining_frame();
  if (target[0].type < T_ARRAY) {
    // Item 0 keeps the registers a call saves in it; only type and payload change.
    Item saved = target[0];
    new_array(vm.localc);
    target[0].type = T_ARRAY;
    target[0].v.obj = return_item().v.obj;
    target[0].aux = saved.aux;
    target[0].width = saved.width;
    target[0].decimals = saved.decimals;
    set_nil(return_item());
  }
  BlockRecord* b = record_of(stack_top());
  b->detached_mark = static_cast<i16>(0x8000);
  set_nil(b->detached);
  b->detached.type = T_ARRAY;
  b->detached.v.obj = target[0].v.obj;
  return 0;
}

void copy_detached_locals(Item* frame) {
  HeapObject* a = frame[0].v.obj;
  a->flags |= kDetachedFilled;
  for (u32 i = 1; i <= a->length; ++i) {
    Item& local = frame[i + 1];
    Item value = (local.type & MASK_REF) ? deref(local) : local;
    if (value.type == T_MEMO) value.type = T_STRING;
    a->body.elements[i - 1] = value;
  }
}

u16 evaluate_block() {
  Item& self = vm.base[1];
  if (self.type != T_BLOCK) {
    return raise_no_method_for(runtime_symbols.eval);
  }
  BlockRecord* b = record_of(self);
  u16 status;
  if (b->body_kind == BODY_COPIED) {
    vm.reported[frame_index(vm.base)] = b->reported;
    vm.statics = b->statics;
    vm.outer = b->defining_frame;
    vm.localc = b->local_count;
    // Only FF_MACRO is this code's to restore: FF_PRIVATES set by the body
    // must stay, so that the call's return releases the privates it made.
    const u16 had_macro = vm.flags & FF_MACRO;
    vm.flags |= FF_MACRO;
    status = RunPcode(b->body, symbol_section());
    vm.flags = static_cast<u16>((vm.flags & ~FF_MACRO) | had_macro);
  } else {
    enter_block_in_place(b);
    status = RunPcode(b->body, b->module, b->height);
  }
  if (status != 0) return status;
  return_item() = stack_top();
  pop();
  return 0;
}

// Outer local i: in the defining Frame while it runs, else in the array.
u16 op_pushouter() {
  u16 i = load_u16(vm.ip);
  if (vm.outer != kNoOuter) {
    Item* slot = attached_local(i);
    if (!slot) return kOuterAccessBound;
    push_copy(*slot);
  } else {
    HeapObject* a = vm.base[0].type >= T_ARRAY ? vm.base[0].v.obj : nullptr;
    if (!a || i == 0 || i > a->length) return kOuterAccessBound;
    push_copy(a->body.elements[i - 1]);
  }
  vm.ip += 2;
  return 0;
}

u16 op_popouter() {
  u16 i = load_u16(vm.ip);
  if (vm.outer != kNoOuter) {
    Item* at = attached_local(i);
    if (!at) return kOuterAssignBound;
    Item& slot = *at;
    if (slot.type & MASK_REF) {
      pop_into(slot);
    } else {
      slot = stack_top();
      slot.type &= static_cast<u16>(~MEMO_FLAG);
      pop();
    }
  } else {
    HeapObject* a = vm.base[0].type >= T_ARRAY ? vm.base[0].v.obj : nullptr;
    if (!a || i == 0 || i > a->length) return kOuterAssignBound;
    Item value = stack_top();
    value.type &= static_cast<u16>(~MEMO_FLAG);
    a->body.elements[i - 1] = value;
    pop();
  }
  vm.ip += 2;
  return 0;
}

u16 op_pushouterref() {
  u16 i = load_u16(vm.ip);
  Item* slot = vm.outer != kNoOuter ? attached_local(i) : nullptr;
  if (slot) push_ref(*slot);
  else push_nil();  // no reference can be made to a detached local
  vm.ip += 2;
  return 0;
}

u16 op_evalblock() {
  u16 n = load_u16(vm.ip);
  vm.ip += 2;
  return perform_call(n, CallKind::EVALBLOCK, nullptr);
}

u16 EvalCall(u16 n) { return perform_call(n, CallKind::EVAL, nullptr); }

u16 eval_block0(const Item& block) {
  Item copy = block;
  push_symbol(runtime_symbols.eval);
  *push_slot() = copy;
  return EvalCall(0);
}

u16 eval_block1(const Item& block, const Item& arg) {
  Item b = block, a = arg;
  push_symbol(runtime_symbols.eval);
  *push_slot() = b;
  *push_slot() = a;
  return EvalCall(1);
}

}  // namespace xbr
