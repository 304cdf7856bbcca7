// Macro evaluation: the substitution of macro variables inside a text, the
// fast path for a text that is a single name, CompileAndRun, which compiles
// the text on top of the stack and runs the code at once, and the compile
// operation through which the database layer turns key and condition texts
// into codeblocks.
#pragma once

#include "core/types.h"
#include "values/item.h"

namespace xbr {

// VM error words of the & instructions.
inline constexpr u16 kMacroNotString = 0x8841;       // operand not a string
inline constexpr u16 kMacroBadAliased = 0x9041;      // bad field name or alias
inline constexpr u16 kMacroSymNotString = 0x0841;    // MACROSYM: operand not a string
inline constexpr u16 kMacroSymNotName = 0x09C1;      // MACROSYM: not a simple name
inline constexpr u16 kMacroSyntax = 0x89C1;          // the & syntax error (subcode 1449)
inline constexpr u16 kMacroTypeNotString = 0x8879;   // MACROTYPE: operand not a string
inline constexpr i32 kMacroSyntaxArgument = 35265;   // the argument of a text that does not compile

// Bounds of one substitution: a memvar whose text names itself would
// otherwise be inserted without end.  Past either bound the text is left as
// it stands.
inline constexpr u32 kMaxSubstitutions = 256;
inline constexpr u32 kMaxSubstitutedLength = 1u << 20;

// Process-wide flags of the & instructions.
struct MacroState {
  u8 type_inspection;  // 1 while MACROTYPE evaluates its text
  u8 store_request;    // read and cleared by CompileAndRun
};
extern MacroState macro_state;

bool is_string_item(const Item& it);

// Replaces, in the string Item (in place), each &name or &name. whose name is
// a PUBLIC or PRIVATE memvar holding a string by that string, scanning every
// inserted value again.
void SubstituteMacros(Item& item);

// One name after optional blanks, followed only by blanks.
bool IsSimpleName(const char* text, u32 length);

// The name of a simple-name text, upper case as the symbol table keeps it,
// in a buffer of kNameMax + 1 bytes.
void simple_name(const char* text, u32 length, char* name);

// The text on top is a simple name: its value replaces it (a field of the
// current workarea, else the memvar; NIL for the word NIL).
u16 PushSingleName();

// Compiles the text on top of the stack (the store request decides whether it
// names a target for the value below it) and runs the code.  Answers the VM
// error word of the & syntax error, or the status of the run.
u16 CompileAndRun();

// Compiles an expression into a codeblock left in `result`: 0, or 2 when the
// text does not compile.  No expression is fatal 1254; the length is the
// caller's to limit.
u16 compile_expression(const char* expression, Item* result);

}  // namespace xbr
