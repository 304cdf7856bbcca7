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
#include "core/exit.h"
#include "vm/handlers.h"
#include "core/opcodes.h"
#include "vm/sequence.h"
#include "vm/vm.h"

namespace xbr {


OpHandler dispatch[256] = {
#define OP(code, name, a, b, stack, handler) handler,
#define BAD(code) op_invalid,
#include "core/opcodes.def"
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
  // The instruction pointer lives in a register here; handlers see it in
  // vm.ip, which is written before and read after every handler call.  The
  // commonest instructions on their commonest operands are done in place;
  // every other case goes through the handler of the instruction table.
  const u8* ip = vm.ip;
  for (;;) {
    const u8* at = ip;
    switch (*at) {
      case OP_PUSHLOCAL: {
        const Item& slot = local_at(vm.base, load_u16(at + 1));
        if (slot.type & MASK_REF) break;
        Item* to = push_slot();
        *to = slot;
        ip = at + 3;
        continue;
      }
      case OP_POPLOCAL: {
        Item& slot = local_at(vm.base, load_u16(at + 1));
        if (slot.type & MASK_REF) break;
        slot = *areas.top--;
        slot.type &= static_cast<u16>(~MEMO_FLAG);
        ip = at + 3;
        continue;
      }
      case OP_PUSHWORD:
        set_long(*push_slot(), load_u16(at + 1), 10);
        ip = at + 3;
        continue;
      case OP_PUSHINT:
        set_long(*push_slot(), load_i16(at + 1), 10);
        ip = at + 3;
        continue;
      case OP_ZERO:
      case OP_ONE:
        set_long(*push_slot(), *at == OP_ONE, 10);
        ip = at + 1;
        continue;
      case OP_PUSHDOUBLE:
        set_double(*push_slot(), load_f64(at + 3), at[1], at[2]);
        ip = at + 11;
        continue;
      case OP_PUSHSYMNIL: {
        DynSymbol* sym = module_symbol(vm.module, load_u16(at + 1));
        push_symbol(sym);
        push_nil();
        ip = at + 3;
        continue;
      }
      case OP_RETVALUE: {
        if (return_item().type & MASK_REF) break;
        Item& r = return_item();
        r = *areas.top--;
        r.type &= static_cast<u16>(~MEMO_FLAG);
        ip = at + 1;
        continue;
      }
      case OP_LINE:
        vm.line = load_u16(at + 1);
        ip = at + 3;
        continue;
      case OP_JUMP:
        ip = at + 3 + load_i16(at + 1);
        continue;
      case OP_JUMPFALSE:
      case OP_JUMPTRUE: {
        const Item& top = *areas.top;
        if (top.type != T_LOGICAL) break;
        const bool taken = (top.v.u != 0) == (*at == OP_JUMPTRUE);
        --areas.top;
        ip = at + 3 + (taken ? load_i16(at + 1) : 0);
        continue;
      }
      case OP_PLUS:
      case OP_MINUS: {
        Item& l = areas.top[-1];
        const Item& r = areas.top[0];
        if (l.type == T_LONG && r.type == T_LONG) {
          const i64 v = *at == OP_PLUS ? i64(l.v.l) + r.v.l : i64(l.v.l) - r.v.l;
          if (v <= INT32_MIN || v >= INT32_MAX) break;  // leaves the integers
          l.v.l = static_cast<i32>(v);
        } else if ((l.type | r.type) == (T_LONG | T_DOUBLE) || (l.type == T_DOUBLE && r.type == T_DOUBLE)) {
          // Unified to doubles: an integer brings 0 decimals; width 0.
          const double a = l.type == T_DOUBLE ? l.v.d : l.v.l;
          const double b = r.type == T_DOUBLE ? r.v.d : r.v.l;
          u16 dec = l.type == T_DOUBLE ? l.decimals : 0;
          if (r.type == T_DOUBLE && r.decimals > dec) dec = r.decimals;
          set_double(l, *at == OP_PLUS ? a + b : a - b, 0, dec > 9 ? 9 : dec);
        } else {
          break;
        }
        --areas.top;
        ip = at + 1;
        continue;
      }
      case OP_INC:
      case OP_DEC: {
        Item& t = *areas.top;
        if (t.type != T_LONG || t.v.l == (*at == OP_INC ? INT32_MAX : INT32_MIN)) break;
        t.v.l += *at == OP_INC ? 1 : -1;
        ip = at + 1;
        continue;
      }
      case OP_LT:
      case OP_LE:
      case OP_GT:
      case OP_GE: {
        Item& l = areas.top[-1];
        const Item& r = areas.top[0];
        bool yes;
        if (l.type == T_LONG && r.type == T_LONG) {
          const i32 a = l.v.l, b = r.v.l;
          yes = *at == OP_LT ? a < b : *at == OP_LE ? a <= b : *at == OP_GT ? a > b : a >= b;
        } else if ((l.type == T_LONG || l.type == T_DOUBLE) && (r.type == T_LONG || r.type == T_DOUBLE)) {
          const double a = l.type == T_DOUBLE ? l.v.d : l.v.l;
          const double b = r.type == T_DOUBLE ? r.v.d : r.v.l;
          yes = *at == OP_LT ? a < b : *at == OP_LE ? a <= b : *at == OP_GT ? a > b : a >= b;
        } else {
          break;
        }
        set_logical(l, yes);
        --areas.top;
        ip = at + 1;
        continue;
      }
      default:
        break;
    }
    vm.ip = at + 1;
    u16 w = dispatch[*at]();
    if (w && (w = process_error_word(w, at)) != 0) {
      result = w;
      break;
    }
    if (!vm.run) break;
    ip = vm.ip;
  }
  sequence_leave(vm.depth);
  vm.module = saved_module;
  vm.ip = saved_ip;
  vm.run = saved_run;
  --vm.depth;
  return result;
}

}  // namespace xbr
