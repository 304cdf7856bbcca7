// The macro code generator: turns the expression tree of one text into
// transient p-code, and MacroCompile, which runs the whole pipeline (parse,
// generate, ENDPROC) for the & instructions.
//
// Transient code has no module symbol table, so every name is emitted as the
// 4-byte handle of its DynSymbol in the _P forms of the instructions.  The
// code of a value leaves exactly one Item on the EvalStack.
//
// The buffer grows by exactly the bytes emitted and never passes 65,535
// bytes (the length a codeblock operand and the code count can carry): an
// emission that would pass it fails, and so does the whole compilation.
#pragma once

#include "core/types.h"
#include "macro/ast.h"

namespace xbr {

inline constexpr u32 kMacroCodeLimit = 65535;

struct CodeBuffer {
  u8* bytes;       // tracked allocation, null while empty
  u32 length;      // bytes emitted, at most kMacroCodeLimit
  u32 capacity;
  bool overflow;   // an emission was refused: the code is incomplete
};

void code_free(CodeBuffer& code);

// Process-wide state of one compilation: the store request of the running
// compilation, and the codeblock whose parameters names are looked up in
// (null outside any block).
extern u8 MacroStoreMode;
extern const MacroNode* MacroBlockContext;

// Code compiled ahead of time from .prg sources goes through the same
// generator with a target installed (null while a macro is compiled).  The
// differences: names are symbols of the module being built (the SYM forms
// of the instructions instead of the _P forms), variables are resolved by
// the compiler (locals, statics, memvars, fields, locals of a codeblock's
// defining function), .AND. and .OR. short-circuit with ANDJUMP and ORJUMP,
// ++ and -- compile, a name after & is evaluated and compiled at run time,
// and a block that uses its defining function's locals gets DETACH.
enum NameUse : u8 { NAME_PUSH, NAME_STORE, NAME_REF };
struct CodegenTarget {
  void* context;
  // The module's index for the name (at least 1), 0 when there is no room.
  u16 (*symbol)(void* context, const char* name);
  // Emits the push, store or reference of a name that is not a parameter of
  // the block being generated; false when it cannot be done.
  bool (*name)(void* context, CodeBuffer& code, const char* name, NameUse use);
  // Around the body of every codeblock; block_end runs after the body's
  // length is written and may emit DETACH.
  void (*block_begin)(void* context, const MacroNode* block);
  bool (*block_end)(void* context, CodeBuffer& code, const MacroNode* block);
};
extern const CodegenTarget* MacroTarget;

// Emit code that pushes the node's value / pops the top of the stack into the
// place the node names.  Both answer false (the code is then unusable) on any
// node they cannot compile or when the buffer would pass its limit.
bool PushExpression(CodeBuffer& code, const MacroNode* node);
bool StoreExpression(CodeBuffer& code, const MacroNode* node);
// Compiled source only: the node as a statement, leaving nothing on the
// stack (an assignment stores without keeping its value, a call is a DO).
bool StatementExpression(CodeBuffer& code, const MacroNode* node);

// How the compiled code of a store request takes its value (see MacroCompile).
enum MacroStoreForm : u8 {
  STORE_NONE = 0,    // a value: the code pushes it
  STORE_DIRECT = 1,  // the code pops the value lying below it into the target
  STORE_BLOCK = 2,   // the code pushes a block {|v| target := v} to be evaluated with the value
};

struct MacroCode {
  u8* bytes;         // owned by the caller: free with free_macro_code
  u16 length;
  MacroStoreForm form;
};

// Compiles `length` bytes of text.  Without store mode the code pushes the
// text's value.  With store mode the text names an assignment target: an
// aliased field, a name, an element, an &-name (STORE_DIRECT), or a message
// send written without parentheses (STORE_BLOCK, since the setter's symbol
// and receiver must be pushed before the value).  Anything else fails.  The
// code ends with ENDPROC.
bool MacroCompile(const char* text, u32 length, bool store_mode, MacroCode& out);
void free_macro_code(MacroCode& code);

}  // namespace xbr
