// The number function instructions: ABS, INT, ROUND, EXP, LOG, SQRT, MIN,
// MAX, WORD, VAL and the three forms of STR.
//
// A number is a T_LONG or a T_DOUBLE with its display width and decimals;
// where the result is a fresh double its width is 0 (shown as the
// normalisation of the decimals setting decides).
#include <cmath>

#include "core/settings.h"
#include "convert/numbers.h"
#include "values/heap.h"
#include "vm/fn_args.h"
#include "vm/handlers.h"

namespace xbr {

using fn::arg;
using fn::finish;
using fn::integer_arg;
using fn::is_number;

namespace {

constexpr u16 kErrAbs = 0x8859;
constexpr u16 kErrInt = 0x885A;
constexpr u16 kErrWord = 0x085B;
constexpr u16 kErrMin = 0x905C;
constexpr u16 kErrMax = 0x905D;
constexpr u16 kErrRound = 0x905E;
constexpr u16 kErrLog = 0x885F;
constexpr u16 kErrExp = 0x8860;
constexpr u16 kErrSqrt = 0x8861;
constexpr u16 kErrVal = 0x8862;
constexpr u16 kErrStr1 = 0x8863;
constexpr u16 kErrStr2 = 0x9063;
constexpr u16 kErrStr3 = 0x9863;

// The double just above 1: values a rounding error below an integer reach it.
constexpr double kIntFactor = 1.0000000000000002;

double number_value(const Item& it) { return it.type == T_LONG ? it.v.l : it.v.d; }

// EXP, LOG and SQRT: a fresh double in the decimals setting.
u16 math_function(u16 error, double (*f)(double)) {
  Item& x = arg(1, 1);
  if (!is_number(x)) return error;
  set_double(x, f(number_value(x)), 0, settings.number[SET_DECIMALS]);
  return 0;
}

// MIN (want_greater false) and MAX: a T_LONG facing a T_DOUBLE becomes a
// double first; the first Item keeps its type word, width and decimals and
// takes the second's value when that one wins.
u16 min_max(u16 error, bool want_greater) {
  Item& a = arg(1, 2);
  Item& b = arg(2, 2);
  if (a.type == T_LONG && b.type == T_DOUBLE) set_double(a, a.v.l, a.width, 0);
  else if (a.type == T_DOUBLE && b.type == T_LONG) set_double(b, b.v.l, b.width, 0);
  if (a.type != b.type) return error;
  int order;  // the second compared with the first
  switch (a.type) {
    case T_LONG:
    case T_DATE:
      order = (b.v.l > a.v.l) - (b.v.l < a.v.l);
      break;
    case T_DOUBLE:
      order = (b.v.d > a.v.d) - (b.v.d < a.v.d);
      break;
    case T_LOGICAL:
      order = int(b.v.u != 0) - int(a.v.u != 0);
      break;
    default:
      return error;
  }
  if (want_greater ? order > 0 : order < 0) a.v = b.v;
  pop();
  return 0;
}

// A new string of exactly width characters with the number in it.
void finish_str(u32 k, u32 width, u32 decimals) {
  char* out = new_string(width);
  const Item& n = arg(1, k);
  if (n.type == T_LONG) FormatFixed(n.v.l, width, decimals, out);
  else FormatFixed(n.v.d, width, decimals, out);
  finish(return_item(), k);
}

// STR2 and STR3: the width given, 10 when it is below 1.
u32 str_width(const Item& w) { return w.v.l >= 1 ? static_cast<u32>(w.v.l) : 10; }

}  // namespace

u16 op_abs() {
  Item& x = arg(1, 1);
  if (x.type == T_LONG) {
    if (x.v.l < 0 && x.v.l != INT32_MIN) x.v.l = -x.v.l;
  } else if (x.type == T_DOUBLE) {
    if (x.v.d < 0) x.v.d = -x.v.d;
  } else {
    return kErrAbs;
  }
  return 0;
}

u16 op_int() {
  Item& x = arg(1, 1);
  if (x.type == T_LONG) return 0;
  if (x.type != T_DOUBLE) return kErrInt;
  set_double(x, std::trunc(x.v.d * kIntFactor), 0, 0);
  return 0;
}

u16 op_round() {
  Item& x = arg(1, 2);
  if (!is_number(x) || !integer_arg(arg(2, 2))) return kErrRound;
  const i32 d = arg(2, 2).v.l;
  const i16 places = static_cast<i16>(d < -32768 ? -32768 : d > 32767 ? 32767 : d);
  set_double(x, RoundNumber(number_value(x), places), 0, places > 0 ? static_cast<u16>(places) : 0);
  pop();
  return 0;
}

u16 op_exp() { return math_function(kErrExp, [](double v) { return std::exp(v); }); }
u16 op_log() { return math_function(kErrLog, [](double v) { return std::log(v); }); }
u16 op_sqrt() { return math_function(kErrSqrt, [](double v) { return std::sqrt(v); }); }

u16 op_min() { return min_max(kErrMin, false); }
u16 op_max() { return min_max(kErrMax, true); }

u16 op_word() {
  Item& x = arg(1, 1);
  if (!integer_arg(x)) return kErrWord;
  const i32 v = x.v.l;
  set_long(x, v, 0);
  x.type = T_WORD;
  return 0;
}

u16 op_val() {
  Item& s = arg(1, 1);
  if (!fn::is_string(s)) return kErrVal;
  const NumberWithWidth n = ValWithWidth(string_text(s), s.length());
  if (n.decimals == 0 && n.width < 10) set_long(s, double_to_i32(n.value), 10);
  else set_double(s, n.value, n.width, n.decimals);
  return 0;
}

u16 op_str1() {
  Item& n = arg(1, 1);
  if (!is_number(n)) return kErrStr1;
  if (n.width == 0) normalise_number(n);
  finish_str(1, n.width, n.type == T_DOUBLE ? n.decimals : 0);
  return 0;
}

u16 op_str2() {
  if (!is_number(arg(1, 2)) || !integer_arg(arg(2, 2))) return kErrStr2;
  finish_str(2, str_width(arg(2, 2)), 0);
  return 0;
}

u16 op_str3() {
  if (!is_number(arg(1, 3)) || !integer_arg(arg(2, 3)) || !integer_arg(arg(3, 3))) return kErrStr3;
  const u32 width = str_width(arg(2, 3));
  const i32 d = arg(3, 3).v.l;
  u32 decimals = d >= 1 ? static_cast<u32>(d) : 0;
  if (decimals + 1 > width) decimals = width - 1;
  finish_str(3, width, decimals);
  return 0;
}

}  // namespace xbr
