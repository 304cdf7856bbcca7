// Declarations of the instruction handlers named in opcodes.def.
#pragma once

#include "app/types.h"

namespace xbr {

#define OP(code, name, a, b, stack, handler) u16 handler();
#define BAD(code)
#include "vm/opcodes.def"
#undef BAD
#undef OP
u16 op_invalid();
// RETVALUE's store of the top into the ReturnItem (BREAK uses it too).
void pop_into_return();

}  // namespace xbr
