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

// The stop of the run for code that breaks what the verifier proves of
// module code (an instruction finding the wrong kind of Item, a static
// outside its block): reported as an invalid instruction, the opcode shown.
[[noreturn]] void stop_on_damaged_code(u8 opcode);

// The statics base code starts with: an empty block.
Item* empty_statics();

}  // namespace xbr
