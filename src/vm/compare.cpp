// The comparison operators: EXACTEQ (==), EQ (=), NE (<>), LT, LE, GT, GE.
//
// Operands of different types: a NIL makes ==, = false and <> true; any
// other pair must unify to numbers, or the operator raises its error.  Two
// operands of one type then compare by that type: NIL only for equality,
// integers, day numbers and logicals as signed 32-bit values, doubles by
// IEEE rules, strings through string_compare, arrays only by identity and
// only for ==.  Any other pair raises the operator's error.  The result is
// a T_LOGICAL in the left operand's Item; the right operand is popped.
#include "values/strings.h"
#include "vm/handlers.h"
#include "vm/operators.h"

namespace xbr {

namespace {

enum class Rel { kExactEq, kEq, kNe, kLt, kLe, kGt, kGe };

inline bool is_equality(Rel op) { return op == Rel::kExactEq || op == Rel::kEq || op == Rel::kNe; }

// The answer of the relation for an ordering r (<0, 0, >0).
bool by_order(Rel op, int r) {
  switch (op) {
    case Rel::kExactEq:
    case Rel::kEq: return r == 0;
    case Rel::kNe: return r != 0;
    case Rel::kLt: return r < 0;
    case Rel::kLe: return r <= 0;
    case Rel::kGt: return r > 0;
    case Rel::kGe: return r >= 0;
  }
  return false;
}

// IEEE comparison: with a NaN only <> is true.
bool by_ieee(Rel op, double a, double b) {
  switch (op) {
    case Rel::kExactEq:
    case Rel::kEq: return a == b;
    case Rel::kNe: return a != b;
    case Rel::kLt: return a < b;
    case Rel::kLe: return a <= b;
    case Rel::kGt: return a > b;
    case Rel::kGe: return a >= b;
  }
  return false;
}

inline i32 signed_value(const Item& it) {
  return it.type == T_LONG ? it.v.l : static_cast<i32>(it.v.u);
}

// Compares two operands of the same type; false when the type has no such
// comparison (the operator's error then).
bool compare_same(Rel op, bool& result) {
  const Item& l = left_operand();
  const Item& r = right_operand();
  switch (operand_type(l)) {
    case T_NIL:
      if (!is_equality(op)) return false;
      result = op != Rel::kNe;
      return true;
    case T_LONG:
    case T_DATE:
    case T_LOGICAL: {
      const i32 a = signed_value(l);
      const i32 b = signed_value(r);
      result = by_order(op, a < b ? -1 : (a > b ? 1 : 0));
      return true;
    }
    case T_DOUBLE:
      result = by_ieee(op, l.v.d, r.v.d);
      return true;
    case T_STRING:
      result = by_order(op, string_compare(op == Rel::kExactEq ? 0 : 1));
      return true;
    case T_ARRAY:
      if (op != Rel::kExactEq) return false;
      result = l.v.obj == r.v.obj;
      return true;
    default:
      return false;
  }
}

u16 compare(Rel op, u16 error) {
  clear_memo_flags();
  Item& l = left_operand();
  Item& r = right_operand();
  bool result = false;
  if (operand_type(l) != operand_type(r)) {
    if (is_equality(op) && (l.type == T_NIL || r.type == T_NIL)) {
      result = op == Rel::kNe;
      set_logical(l, result);
      pop();
      return 0;
    }
    if (!can_unify(l, r)) return error;
    unify(l, r);
  }
  if (!compare_same(op, result)) return error;
  set_logical(l, result);
  pop();
  return 0;
}

}  // namespace

u16 op_exacteq() { return compare(Rel::kExactEq, kErrExactEq); }
u16 op_eq() { return compare(Rel::kEq, kErrEq); }
u16 op_ne() { return compare(Rel::kNe, kErrNe); }
u16 op_lt() { return compare(Rel::kLt, kErrLt); }
u16 op_le() { return compare(Rel::kLe, kErrLe); }
u16 op_gt() { return compare(Rel::kGt, kErrGt); }
u16 op_ge() { return compare(Rel::kGe, kErrGe); }

}  // namespace xbr
