// Declarations of the instruction handlers named in opcodes.def.
#pragma once

#include "core/types.h"
#include "values/upcalls.h"

namespace xbr {

#define OP(code, name, a, b, stack, handler) u16 handler();
#define BAD(code)
#include "core/opcodes.def"
#undef BAD
#undef OP
// RETVALUE's store of the top into the ReturnItem (BREAK uses it too).
void pop_into_return();

}  // namespace xbr
