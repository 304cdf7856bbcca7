// The interpreter loop and the processing of VM error words.
//
// RunPcode is entered once per running procedure, codeblock or piece of
// macro-compiled code; nesting of xBase calls is nesting of RunPcode.  Each
// entry saves the registers it changes and restores them on every exit.
// An instruction handler returns a VM error word: 0 on success; otherwise
//   bit 15 substitution allowed, bit 14 retry allowed, bits 13-11 the number
//   of operands (counted down from the top) that become the error's
//   arguments, bits 10-6 the generic code, bits 10-0 the subcode minus 1000,
//   bits 5-0 the index of the operation name;
// 0xFFFF is no error but the request to unwind (BREAK).
#include "errors/raise.h"
#include "errors/fatal.h"
#include "vm/handlers.h"
#include "vm/opcodes.h"
#include "vm/sequence.h"
#include "vm/vm.h"

namespace xbr {

VmState vm{};

OpHandler dispatch[256] = {
#define OP(code, name, a, b, stack, handler) handler,
#define BAD(code) op_invalid,
#include "vm/opcodes.def"
#undef BAD
#undef OP
};

void install_opcode(u8 code, OpHandler handler) { dispatch[code] = handler; }

namespace {

// Turns a failed instruction's word into a raised error and its outcome.
// `at` is the instruction's opcode byte.  Answers 0 to go on, kUnwind to
// leave this interpreter entry.
u16 process_error_word(u16 w, const u8* at) {
  if (vm.flags & FF_QUIET) return kUnwind;
  if (w != kUnwind) {
    u16 outcome = raise_vm_word(w);
    if (outcome == 1) {  // retry: run the instruction again
      vm.ip = at;
      return 0;
    }
    if (outcome == 0) {  // substituted or defaulted: the instruction counts as done
      const u8* next = at + instruction_size(at, 0xFFFFFFFFu);
      if (vm.ip < next) vm.ip = next;
      return 0;
    }
  }
  vm.call_status = kUnwind;
  const u8* recover = sequence_recover(vm.depth);
  if (recover) {
    vm.ip = recover;
    vm.call_status = 0;
    return 0;
  }
  return kUnwind;
}

// A native stack too deep to enter the interpreter again is the same fatal
// stop as an exhausted EvalStack: nesting is bounded by both.
void check_native_stack() {
  const u8* here = static_cast<const u8*>(__builtin_frame_address(0));
  if (vm.native_stack_limit && here < vm.native_stack_limit) stack_overflow();
}

}  // namespace

u16 RunPcode(const u8* code, const ModuleSymbol* module) {
  const u8* saved_ip = vm.ip;
  const ModuleSymbol* saved_module = vm.module;
  vm.ip = code;
  vm.module = module;
  ++vm.depth;
  check_areas();
  check_native_stack();
  const bool saved_run = vm.run;
  vm.run = true;
  u16 result = 0;
  while (vm.run) {
    const u8* at = vm.ip++;
    u16 w = dispatch[*at]();
    if (w && (w = process_error_word(w, at)) != 0) {
      result = w;
      break;
    }
  }
  sequence_leave(vm.depth);
  vm.module = saved_module;
  vm.ip = saved_ip;
  vm.run = saved_run;
  --vm.depth;
  return result;
}

}  // namespace xbr
