// Literals, jumps and the plain stack instructions.
#include "core/exit.h"
#include "console/error_output.h"
#include "platform/text.h"
#include "values/heap.h"
#include "vm/budget.h"
#include "vm/handlers.h"
#include "vm/vm.h"

namespace xbr {

namespace {

// The argument error of a jump on a value that is not a logical.
constexpr u16 kConditionalError = 0x0842;
// Returned by op_jumpne when the lower operand is neither a double nor a long.
constexpr u16 kExactEqError = 0x9046;

// The offset counts from the end of the two-byte operand: 0 falls through like an untaken jump,
// and -3 lands on the jump's own opcode. Only backward jumps spend a step.
inline u16 jump_by_operand() {
  const i16 offset = load_i16(vm.ip);
  if (offset < 0) spend_step();
  vm.ip += 2 + offset;
  return 0;
}

}  // namespace

u16 op_nop() { return 0; }

void stop_on_damaged_code(u8 opcode) {
  char text[32];
  platform::wsprintfA(text, "_0ERR() %lX", static_cast<u32>(opcode));
  error_output_text(text);
  fatal(999);
}

// The instruction pointer is already past the opcode here, so the opcode is the byte before it.
u16 op_invalid() { stop_on_damaged_code(vm.ip[-1]); }

u16 op_pushstr() {
  u32 n = vm.ip[0];
  const char* text = reinterpret_cast<const char*>(vm.ip + 1);
  if (vm.flags & FF_MACRO) {
    push_string(text, n);  // transient code: the text must outlive it
  } else {
    set_literal_string(*push_slot(), text, n);
  }
  // Skips the length byte, the n text bytes and one more byte after them: a 3-character literal
  // moves 5.
  vm.ip += n + 2;
  return 0;
}

u16 op_pushemptystr() {
  set_literal_string(*push_slot(), "", 0);
  return 0;
}

u16 op_pushdouble() {
  // Two bytes of formatting come before the 8-byte value, hence the 10 below.
  set_double(*push_slot(), load_f64(vm.ip + 2), vm.ip[0], vm.ip[1]);
  vm.ip += 10;
  return 0;
}

u16 op_pushint() {
  push_long(load_i16(vm.ip));
  vm.ip += 2;
  return 0;
}

// Unsigned twin of op_pushint: operand bytes FF FF give 65535 here and -1 there.
u16 op_pushword() {
  push_long(load_u16(vm.ip));
  vm.ip += 2;
  return 0;
}

u16 op_zero() { push_long(0); return 0; }
u16 op_one() { push_long(1); return 0; }
u16 op_true() { push_logical(1); return 0; }
u16 op_false() { push_logical(0); return 0; }
u16 op_pushnil() { push_nil(); return 0; }

u16 op_jump() { return jump_by_operand(); }

u16 op_jumpfalse() {
  const Item& top = stack_top();
  if (top.type != T_LOGICAL) return kConditionalError;
  // Read before pop(), because top refers to the slot being removed.
  bool value = top.v.u != 0;
  pop();
  if (!value) return jump_by_operand();
  vm.ip += 2;
  return 0;
}

u16 op_jumptrue() {
  const Item& top = stack_top();
  if (top.type != T_LOGICAL) return kConditionalError;
  bool value = top.v.u != 0;
  pop();
  if (value) return jump_by_operand();
  vm.ip += 2;
  return 0;
}

// Short-circuit: a false left operand stays and the jump is taken; a true one is dropped and
// execution falls through.
u16 op_andjump() {
  const Item& top = stack_top();
  if (top.type != T_LOGICAL) return kConditionalError;
  if (!top.v.u) return jump_by_operand();  // false stays as the result
  pop();
  vm.ip += 2;
  return 0;
}

u16 op_orjump() {
  const Item& top = stack_top();
  if (top.type != T_LOGICAL) return kConditionalError;
  if (top.v.u) return jump_by_operand();  // true stays as the result
  pop();
  vm.ip += 2;
  return 0;
}

// Compares the top item with the one below it. Both are removed whether or not the jump is taken,
// but stay on the stack when the error is returned.
u16 op_jumpne() {
  Item& n = areas.top[-1];
  const Item& k = areas.top[0];
  // Converts in place, so a double passes the type check below.
  if (n.type == T_DOUBLE) set_long(n, double_to_i32(n.v.d), n.width);
  if (n.type != T_LONG) {
    vm.ip += 2;  // a substituted value replaces both and execution goes on
    return kExactEqError;
  }
  bool differ = n.v.l != k.v.l;
  areas.top -= 2;
  if (differ) return jump_by_operand();
  vm.ip += 2;
  return 0;
}

u16 op_dup() {
  push_copy(stack_top());
  return 0;
}

u16 op_pop() {
  pop();
  return 0;
}

}  // namespace xbr
