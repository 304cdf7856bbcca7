// The preparation of operands shared by the operator instructions, and the
// logical and one-operand operators: NOT, AND, OR, NEGATE, INC and DEC.
//
// The comparisons live in compare.cpp, the two-operand arithmetic (with its
// string and date forms) in arithmetic.cpp.
#include "vm/operators.h"

#include "vm/handlers.h"

namespace xbr {

namespace {

inline bool is_day_or_long(u16 t) { return t == T_LONG || t == T_DATE; }
inline bool is_unifiable(u16 t) { return t == T_LONG || t == T_DOUBLE || t == T_DATE; }

// A T_LONG or T_DATE as the T_DOUBLE of the same value.
void to_double(Item& it) {
  const double value = it.type == T_DATE ? double(it.v.u) : double(it.v.l);
  set_double(it, value, it.width, 0);
}

// INC and DEC: one step of +1 or -1 on a T_LONG, T_DATE or T_DOUBLE.
u16 step(int delta, u16 error) {
  Item& it = stack_top();
  if (it.type == T_DOUBLE) {
    it.v.d += delta;
    return 0;
  }
  if (!is_day_or_long(it.type)) return error;
  const bool day = it.type == T_DATE;
  const i32 value = day ? static_cast<i32>(it.v.u) : it.v.l;
  const i32 limit = delta > 0 ? INT32_MAX : INT32_MIN;
  if (value == limit) {
    // Beyond the 32-bit range: the number goes on as a double.
    set_double(it, double(value) + delta, it.width, it.decimals);
  } else if (day) {
    it.v.u = static_cast<u32>(value + delta);
  } else {
    it.v.l = value + delta;
  }
  return 0;
}

}  // namespace

void clear_memo_flags() {
  left_operand().type &= static_cast<u16>(~MEMO_FLAG);
  right_operand().type &= static_cast<u16>(~MEMO_FLAG);
}

bool can_unify(const Item& left, const Item& right) {
  const u16 l = operand_type(left);
  const u16 r = operand_type(right);
  if (!is_unifiable(l) || !is_unifiable(r)) return false;
  // A T_LONG with a T_DATE: unification would turn only the left one into
  // a double, leaving the day number and the integer unrelated.
  return !((l == T_LONG && r == T_DATE) || (l == T_DATE && r == T_LONG));
}

void unify(Item& left, Item& right) {
  if (is_day_or_long(left.type)) {
    to_double(left);
  } else if (is_day_or_long(right.type)) {
    to_double(right);
  }
}

bool numeric_value(const Item& it, double& value, u16& decimals) {
  if (it.type == T_LONG) {
    value = it.v.l;
    decimals = 0;
    return true;
  }
  if (it.type == T_DOUBLE) {
    value = it.v.d;
    decimals = it.decimals;
    return true;
  }
  return false;
}

u16 op_not() {
  Item& it = stack_top();
  if (it.type != T_LOGICAL) return kErrNot;
  set_logical(it, it.v.u == 0);
  return 0;
}

u16 op_and() {
  clear_memo_flags();
  Item& l = left_operand();
  const Item& r = right_operand();
  if (l.type != T_LOGICAL || r.type != T_LOGICAL) return kErrAnd;
  set_logical(l, l.v.u != 0 && r.v.u != 0);
  pop();
  return 0;
}

u16 op_or() {
  clear_memo_flags();
  Item& l = left_operand();
  const Item& r = right_operand();
  if (l.type != T_LOGICAL || r.type != T_LOGICAL) return kErrOr;
  set_logical(l, l.v.u != 0 || r.v.u != 0);
  pop();
  return 0;
}

u16 op_negate() {
  Item& it = stack_top();
  if (it.type == T_DOUBLE) {
    it.v.d = -it.v.d;
  } else if (it.type == T_LONG) {
    // Modular negation: -2147483648 stays as it is.
    it.v.l = static_cast<i32>(0u - static_cast<u32>(it.v.l));
  } else {
    return kErrNegate;
  }
  it.width = 0;
  return 0;
}

u16 op_inc() { return step(1, kErrInc); }
u16 op_dec() { return step(-1, kErrDec); }

}  // namespace xbr
