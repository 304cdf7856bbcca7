// The string comparison behind the comparison operators.
//
// Both operands are the two Items on top of the EvalStack: the left one
// below the top, the right one on top; both are strings (T_STRING or
// T_MEMO).  Neither is changed or popped.
#pragma once

#include "core/types.h"

namespace xbr {

// Mode 0 is the exact comparison (byte for byte, lengths must match); any
// other mode is the relational comparison (national collation, and the
// exact-comparison setting decides how a shorter right text compares).
// The answer is negative, 0 or positive as the left text sorts before,
// with or after the right one.
int string_compare(int mode);

}  // namespace xbr
