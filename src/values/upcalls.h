// The calls that the layers below the interpreter make into the layers
// above them, declared here and defined there.
//
// Values, the error system, the macro compiler and the drivers run p-code
// (a codeblock, the error block, compiled macro text) and raise the errors a
// lookup can meet, yet none of them may include the interpreter or the
// error system.  Everything from values up is one library, so these are
// plain declarations: the interpreter (vm/) and the error system (errors/)
// define them.  This file is the whole of that interface.
#pragma once

#include "core/types.h"

namespace xbr {

struct DynSymbol;
struct Item;
struct ModuleSymbol;

// Defined by the interpreter.

// Runs p-code of the given module in the Frame that is set up; answers 0 or
// kUnwind.
u16 RunPcode(const u8* code, const ModuleSymbol* module);
// The same for code whose greatest stack height above the stack top at entry
// is known (0 or 0xFFFFFFFF: not known): when it fits in the room left, the
// pushes the loop does in place go without their room check.
u16 RunPcode(const u8* code, const ModuleSymbol* module, u32 height);
// Native code that pushed a T_SYMBOL, NIL and n arguments: the DO instruction.
u16 DoCall(u16 n);
// Native code that pushed the EVAL symbol, a block and n arguments.
u16 EvalCall(u16 n);
// Evaluates the block in the running Frame's self slot (the Frame is set
// up); leaves its value in the ReturnItem; answers 0 or kUnwind.
u16 evaluate_block();
// Native evaluation of a block with no or one argument (EvalCall).
u16 eval_block0(const Item& block);
u16 eval_block1(const Item& block, const Item& arg);

// One instruction handler of the dispatch table: the object system installs
// PUSHSUPER with its first class and puts back the invalid-code handler
// when it is released.
using OpHandler = u16 (*)();
void install_opcode(u8 code, OpHandler handler);
u16 op_invalid();

// Defined by the error system.

// "BASE" 1003 (14), a memvar that does not exist: 1 = retry, 0 = default,
// 0xFFFF = unwind.
u16 raise_no_variable(DynSymbol* sym, u16 tries);
// A message the receiver in the running Frame's self slot does not answer:
// "BASE" 1004 (13), or 1005 (16) for an assignment message "_NAME", with
// the receiver and the parameters as arguments.  Answers the call status.
u16 raise_no_method_for(DynSymbol* message);

}  // namespace xbr
