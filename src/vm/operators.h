// What the operator instructions share: their VM error words and the
// preparation of two operands (memo flag, numeric unification).
//
// A two-operand operator finds its left operand in areas.top[-1] and its
// right operand on top; on success it writes the result into the left Item
// and pops the right one.  On failure it returns its VM error word and
// leaves both operands where they are (the interpreter raises the error
// with them as arguments, and a substituted value replaces them).
#pragma once

#include "core/types.h"
#include "values/item.h"
#include "values/stack.h"

namespace xbr {

// Argument errors (gencode 1, substitution allowed, two operands or one).
inline constexpr u16 kErrExactEq = 0x9046;
inline constexpr u16 kErrEq = 0x9047;
inline constexpr u16 kErrNe = 0x9048;
inline constexpr u16 kErrLt = 0x9049;
inline constexpr u16 kErrLe = 0x904A;
inline constexpr u16 kErrGt = 0x904B;
inline constexpr u16 kErrGe = 0x904C;
inline constexpr u16 kErrNot = 0x884D;
inline constexpr u16 kErrAnd = 0x904E;
inline constexpr u16 kErrOr = 0x904F;
inline constexpr u16 kErrNegate = 0x8850;
inline constexpr u16 kErrPlus = 0x9051;
inline constexpr u16 kErrMinus = 0x9052;
inline constexpr u16 kErrMult = 0x9053;
inline constexpr u16 kErrDiv = 0x9054;
inline constexpr u16 kErrMod = 0x9055;
inline constexpr u16 kErrInc = 0x8856;
inline constexpr u16 kErrDec = 0x8857;
inline constexpr u16 kErrPower = 0x9058;
// Division by zero (gencode 5, substitution allowed, two operands).
inline constexpr u16 kErrDivZero = 0x9154;
inline constexpr u16 kErrModZero = 0x9155;

// Decimals that MULT, PLUS and MINUS never exceed.
inline constexpr u16 kMaxDecimals = 9;

inline Item& left_operand() { return areas.top[-1]; }
inline Item& right_operand() { return areas.top[0]; }

// The type an operator sees: every array (objects included) is T_ARRAY.
inline u16 operand_type(const Item& it) { return it.is_array() ? u16(T_ARRAY) : it.type; }

// Clears MEMO_FLAG in both operands: a memo string is a plain string here.
void clear_memo_flags();

// True when the two (different) types are both among T_LONG, T_DOUBLE and
// T_DATE, and neither is a T_LONG paired with a T_DATE: such a pair would
// leave the right one an integer, so operators refuse it.
bool can_unify(const Item& left, const Item& right);
// Unifies two operands for which can_unify holds: a T_LONG or T_DATE on the
// left becomes a T_DOUBLE of the same value (decimals 0, width kept),
// otherwise the right one does.
void unify(Item& left, Item& right);

// The value of a T_LONG or T_DOUBLE as a double, with its decimals (0 for a
// T_LONG); false for any other type.
bool numeric_value(const Item& it, double& value, u16& decimals);


}  // namespace xbr
