// The verifier of p-code: one pass of abstract interpretation over every
// procedure and codeblock body of a module image, made once at load time so
// that the interpreter may trust what it proves.
//
// What it proves of every instruction reachable from a body's first byte:
//   - the Items it takes are there: the height of the stack above the
//     body's base (its arguments, or after FRAME its parameters and locals)
//     never goes below 0, and every path into an instruction brings the same
//     height, the same FRAME state and the same sequence depth;
//   - the slot a call (DO, FUNCTION, SEND, EVALBLOCK) takes as its symbol,
//     and the names PUBLIC, PRIVATE and PARAMETERS declare, were pushed as
//     symbols where the pass can see it (straight-line code since the last
//     place paths meet; the interpreter checks the rest, cheaply);
//   - FRAME comes at most once, first thing on an empty stack; locals are
//     used only after it and within what it declares; PARAMETERS only
//     before it (the arguments must still be in place);
//   - statics are used only after SETSTATICS on every path, and within the
//     count that every ALLOCSTATICS of that symbol (always with a constant
//     count) reserves;
//   - SEQEND closes a sequence the same body opened; DETACH finds a block;
//     a codeblock body leaves its result at ENDBLOCK.
// And it records the greatest number of Items each body keeps above its
// Frame's base, which lets the interpreter check the stack once per call.
// The pass visits each instruction once and keeps one state per jump
// target: time and memory are linear in the size of the code.
//
// It runs on images the loader has already checked for structure (every
// instruction decodes inside its body, jumps land on instructions).
#pragma once

#include <string>
#include <vector>

#include "core/module_file.h"
#include "core/types.h"

namespace xbr {

struct VerifyFault {
  std::string procedure;  // name of the procedure that holds the fault
  u32 at = 0;             // file offset of the faulty instruction
  std::string what;
};

// Verifies every procedure of a checked image (as read, before linking).
// On success `heights` holds every procedure and codeblock body, sorted by
// offset.  On failure says where and what.
bool verify_image(const ProgramImage& image, std::vector<BodyHeight>& heights, VerifyFault& fault);

// The heights of the installed program's bodies, for the bodies that are
// found by their address at run time (codeblocks): `bytes` is the image's
// first byte, `heights` sorted by offset.  The list must outlive its use.
void set_program_heights(const u8* bytes, const BodyHeight* heights, u32 count);
// The height of the body starting at `body`, or kNoHeight when the
// installed program has no such body.
inline constexpr u32 kNoHeight = 0xFFFFFFFFu;
u32 program_body_height(const u8* body);

// The greatest stack height of trusted code made at run time (code that
// the macro compiler produced): `code` runs to its ENDPROC, or to its
// ENDBLOCK when `block`.  Answers 0 when the code does not verify.
u32 code_height(const u8* code, u32 length, bool block);

}  // namespace xbr
