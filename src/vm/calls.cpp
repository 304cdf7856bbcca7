// Calls: Frame set-up and tear-down shared by DO, FUNCTION, SEND, EVALBLOCK,
// DoCall and EvalCall.
//
// The caller has pushed a T_SYMBOL, the self value and n arguments; the
// Frame is built in place over them, the callee runs, and the return drops
// everything above the Frame's Item 0.  The callee's result travels in the
// ReturnItem.
#include "core/opcodes.h"
#include "errors/raise.h"
#include "values/classes.h"
#include "values/memvars_ops.h"
#include "vm/calls.h"
#include "vm/codeblock.h"
#include "vm/handlers.h"
#include "vm/vm.h"

namespace xbr {

u16 call_function(const Function* fn) {
  if (fn->code) return RunPcode(fn->code, fn->module, fn->height);
  fn->native();
  return vm.call_status;
}

u16 perform_call(u16 n, CallKind kind, const Function* callee) {
  set_nil(return_item());
  Item* caller = vm.base;
  save_call_registers(caller);
  Item* const saved_statics = vm.statics;
  const u32 saved_outer = vm.outer;

  Item* frame = areas.top - n - 1;
  // Verified code always has the called name there; other code stops here.
  if (frame[0].type != T_SYMBOL) stop_on_damaged_code(OP_DO);
  // A callee starts without locals until its FRAME declares them, so that a
  // block made before any FRAME never copies Items that are not its own.
  set_call_registers(n, 0, 0, 0);
  set_frame_caller(frame, frame_index(caller));
  vm.reported[frame_index(frame)] = frame[0].v.sym;
  vm.base = frame;

  if (!callee && kind != CallKind::EVAL && kind != CallKind::EVALBLOCK) {
    DynSymbol* sym = frame[0].v.sym;
    if (!sym->fn) sym->fn = &kUndefinedFunction;
    callee = sym->fn;
  }
  const bool block_call = kind == CallKind::EVAL || kind == CallKind::EVALBLOCK;
  if (!block_call) vm.calling_module = vm.module;
  u16 status = block_call ? evaluate_block() : call_function(callee);

  // Return.
  areas.top = frame;
  if (!block_call && frame[0].type >= T_ARRAY) copy_detached_locals(frame);
  if (vm.flags & FF_PRIVATES) release_privates();
  vm.base = frame_at_index(frame_caller(frame));
  restore_call_registers(vm.base);
  vm.statics = saved_statics;
  vm.outer = saved_outer;

  if (kind == CallKind::DO || kind == CallKind::EVAL) {
    areas.top = frame - 1;
  } else if (status != kUnwind) {
    *frame = return_item();
    set_nil(return_item());
  }
  return status;
}

u16 op_do() {
  u16 n = load_u16(vm.ip);
  vm.ip += 2;
  return perform_call(n, CallKind::DO, nullptr);
}

u16 op_function() {
  u16 n = load_u16(vm.ip);
  vm.ip += 2;
  return perform_call(n, CallKind::FUNCTION, nullptr);
}

u16 op_send() {
  u16 n = load_u16(vm.ip);
  vm.ip += 2;
  Item* frame = areas.top - n - 1;
  if (frame[0].type != T_SYMBOL) stop_on_damaged_code(OP_SEND);
  return perform_call(n, CallKind::SEND, resolve_message(frame[1], frame[0].v.sym));
}

u16 DoCall(u16 n) { return perform_call(n, CallKind::DO, nullptr); }

u16 op_pushsym() {
  push_symbol(module_symbol(vm.module, load_u16(vm.ip)));
  vm.ip += 2;
  return 0;
}

u16 op_pushsymnil() {
  push_symbol(module_symbol(vm.module, load_u16(vm.ip)));
  push_nil();
  vm.ip += 2;
  return 0;
}

u16 op_pushsym_p() {
  push_symbol(symbol_at(load_u32(vm.ip)));
  vm.ip += 4;
  return 0;
}

u16 op_pushsymnil_p() {
  push_symbol(symbol_at(load_u32(vm.ip)));
  push_nil();
  vm.ip += 4;
  return 0;
}

}  // namespace xbr
