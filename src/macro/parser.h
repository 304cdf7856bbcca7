// The macro parser: turns the text of one & expression into the expression
// tree of ast.h, or refuses it.
//
// The same parsing functions run twice over the tokens: first with building
// switched off (they only report the kind of each construct, nothing is
// allocated), then, once the whole text has been accepted, with building on.
// Binary operators are read right-recursively and each new operator node is
// restructured into place by precedence, so every binary operator ends up
// left-associative.
#pragma once

#include "core/types.h"
#include "macro/ast.h"

namespace xbr {

// Subcode of the & syntax error that a refused text leads to.
inline constexpr u16 kMacroSyntaxSubcode = 1449;

// Deepest nesting of expressions the parser follows.  Each level consumes at
// least one token, so no text of 255 tokens comes near it; it only keeps the
// native stack bounded whatever the input.
inline constexpr u32 kMacroMaxNesting = 600;
// The same bound for compiled source, whose statements are not held to 255
// tokens: some 1,200 operators in one expression.
inline constexpr u32 kSourceMaxNesting = 2400;

// Tokenizes and parses `length` bytes of text.  On success `out.root` is the
// tree (the caller frees it with FreeExpression) and the root's kind is one
// a compiled text may have (not an assignment, @name, message send, =, ++
// or --).  On failure nothing is allocated, `out.root` is null and
// `error_subcode` is kMacroSyntaxSubcode.  The tokens and the working copy
// of the text are released before returning either way.
bool macro_parse(const u8* text, u32 length, MacroTree& out, u16& error_subcode);

// The same grammar for compiled source (the .prg compiler): parses one
// expression of `tokens` (any number of them, ending with TK_END) from
// `pos`, which moves past it; any root kind is accepted and postfix ++ and
// -- are read as well.  On failure `out` is null and `furthest` is the
// position of the furthest token the parser reached.
struct MacroToken;
bool parse_source_expression(const MacroToken* tokens, u32& pos, MacroNode*& out, u32& furthest);

// The root kinds a compiled text may have.
bool macro_root_accepted(u8 kind);

}  // namespace xbr
