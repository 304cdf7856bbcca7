// The two-operand arithmetic operators: PLUS and MINUS with their number,
// date and string forms, MULT, DIV, MOD (%) and POWER (^).
//
// Integers stay integers only in PLUS and MINUS, and only while the exact
// result lies strictly between -2147483648 and 2147483647; every other
// number result is a T_DOUBLE of width 0.  A result's decimals: the larger
// of the operands' (PLUS, MINUS) or their sum (MULT), at most 9; the
// decimals setting for DIV, MOD, POWER and an integer sum out of range.
// The string forms build their result in the ReturnItem, which may run the
// collector: the operands are still on the stack then, so they survive.
#include <cmath>
#include <cstring>

#include "core/settings.h"
#include "values/heap.h"
#include "vm/handlers.h"
#include "vm/operators.h"

namespace xbr {

namespace {

inline u16 capped(u32 decimals) { return decimals > kMaxDecimals ? kMaxDecimals : u16(decimals); }
inline u16 larger(u16 a, u16 b) { return capped(a > b ? a : b); }
inline u16 setting_decimals() { return settings.number[SET_DECIMALS]; }

// The right operand as the number of days a date moves by; false when it is
// not a number or a date.
bool day_offset(const Item& r, u32& days) {
  switch (r.type) {
    case T_LONG: days = static_cast<u32>(r.v.l); return true;
    case T_DATE: days = r.v.u; return true;
    case T_DOUBLE: days = static_cast<u32>(double_to_i32(r.v.d)); return true;
    default: return false;
  }
}

// The length of a string made of both operands; false when it would not
// fit the 32-bit length (with the terminating zero of the buffer).
bool joined_length(const Item& l, const Item& r, u32& n) {
  const u64 total = u64(l.length()) + r.length();
  if (total >= 0xFFFFFFFFull) return false;
  n = static_cast<u32>(total);
  return true;
}

// Left text then right text.
u16 concatenate() {
  u32 n;
  if (!joined_length(left_operand(), right_operand(), n)) return kErrPlus;
  char* out = new_string(n);
  const Item& l = left_operand();
  const Item& r = right_operand();
  std::memcpy(out, string_text(l), l.length());
  std::memcpy(out + l.length(), string_text(r), r.length());
  left_operand() = return_item();
  pop();
  return 0;
}

// Left text without its trailing spaces, the right text, then those spaces.
u16 concatenate_trimmed() {
  u32 n;
  if (!joined_length(left_operand(), right_operand(), n)) return kErrMinus;
  char* out = new_string(n);
  const Item& l = left_operand();
  const Item& r = right_operand();
  const char* lt = string_text(l);
  u32 kept = l.length();
  while (kept > 0 && lt[kept - 1] == ' ') --kept;
  std::memcpy(out, lt, kept);
  std::memcpy(out + kept, string_text(r), r.length());
  std::memset(out + kept + r.length(), ' ', l.length() - kept);
  left_operand() = return_item();
  pop();
  return 0;
}

inline bool strictly_in_i32(i64 v) { return v > INT32_MIN && v < INT32_MAX; }

// The two operands as doubles (T_LONG or T_DOUBLE only), unchanged on the
// stack until the operator succeeds.
struct Pair {
  double a, b;
  u16 da, db;
};
bool numeric_pair(Pair& p) {
  return numeric_value(left_operand(), p.a, p.da) && numeric_value(right_operand(), p.b, p.db);
}

// The result of MULT, DIV, MOD or POWER into the left operand.
u16 number_result(double v, u16 decimals) {
  set_double(left_operand(), v, 0, decimals);
  pop();
  return 0;
}

}  // namespace

u16 op_plus() {
  clear_memo_flags();
  Item& l = left_operand();
  Item& r = right_operand();
  if (l.type == T_DATE) {
    u32 days;
    if (!day_offset(r, days)) return kErrPlus;
    l.v.u += days;  // day numbers are 32-bit and wrap
    pop();
    return 0;
  }
  if (operand_type(l) != operand_type(r)) {
    if (!can_unify(l, r)) return kErrPlus;
    unify(l, r);
  }
  switch (l.type) {
    case T_LONG: {
      const i64 sum = i64(l.v.l) + r.v.l;
      if (strictly_in_i32(sum)) {
        l.v.l = static_cast<i32>(sum);
      } else {
        set_double(l, double(sum), 0, setting_decimals());
      }
      break;
    }
    case T_DOUBLE:
      set_double(l, l.v.d + r.v.d, 0, larger(l.decimals, r.decimals));
      break;
    case T_STRING:
      return concatenate();
    default:
      return kErrPlus;
  }
  pop();
  return 0;
}

u16 op_minus() {
  clear_memo_flags();
  Item& l = left_operand();
  Item& r = right_operand();
  if (l.type == T_DATE) {
    if (r.type == T_DATE) {
      set_long(l, static_cast<i32>(l.v.u - r.v.u), 0);
    } else {
      u32 days;
      if (!day_offset(r, days)) return kErrMinus;
      l.v.u -= days;
    }
    pop();
    return 0;
  }
  if (operand_type(l) != operand_type(r)) {
    if (!can_unify(l, r)) return kErrMinus;
    unify(l, r);
  }
  switch (l.type) {
    case T_LONG: {
      const i64 difference = i64(l.v.l) - r.v.l;
      if (strictly_in_i32(difference)) {
        l.v.l = static_cast<i32>(difference);
      } else {
        set_double(l, double(difference), l.width, larger(l.decimals, r.decimals));
      }
      break;
    }
    case T_DOUBLE:
      set_double(l, l.v.d - r.v.d, 0, larger(l.decimals, r.decimals));
      break;
    case T_STRING:
      return concatenate_trimmed();
    default:
      return kErrMinus;
  }
  pop();
  return 0;
}

u16 op_mult() {
  clear_memo_flags();
  Pair p;
  if (!numeric_pair(p)) return kErrMult;
  return number_result(p.a * p.b, capped(u32(p.da) + p.db));
}

u16 op_div() {
  clear_memo_flags();
  Pair p;
  if (!numeric_pair(p)) return kErrDiv;
  if (p.b == 0.0) return kErrDivZero;
  return number_result(p.a / p.b, setting_decimals());
}

u16 op_mod() {
  clear_memo_flags();
  Pair p;
  if (!numeric_pair(p)) return kErrMod;
  if (p.b == 0.0) return kErrModZero;
  // Truncated division: the remainder has the sign of the dividend.  Two
  // integers take the integer remainder, which is fmod's exactly (a zero
  // keeps the dividend's sign as fmod gives it).
  if (left_operand().type == T_LONG && right_operand().type == T_LONG) {
    const i64 r = i64(left_operand().v.l) % i64(right_operand().v.l);
    const double v = r != 0 ? double(r) : (p.a < 0 ? -0.0 : 0.0);
    return number_result(v, setting_decimals());
  }
  return number_result(std::fmod(p.a, p.b), setting_decimals());
}

u16 op_power() {
  clear_memo_flags();
  Pair p;
  if (!numeric_pair(p)) return kErrPower;
  double v;
  if (p.a == 0.0) {
    v = 0.0;  // also for the exponent 0
  } else if (p.b == 0.0) {
    v = 1.0;
  } else {
    v = std::pow(p.a, p.b);
  }
  return number_result(v, setting_decimals());
}

}  // namespace xbr
