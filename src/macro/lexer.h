// The macro lexer: cuts the text of one & expression into MacroTokens.
//
// It works on a private working copy of the text, trimmed of leading and
// trailing spaces and tabs, which it changes in place: identifiers and the
// words NIL, .AND., .OR., .NOT., .T., .F., .Y., .N. become upper case.
// Token text pointers point into that copy, which lives until the next
// Tokenize or ReleaseTokens.
//
// The token array is process-wide: at most 255 tokens and then an end
// record of kind TK_END with every other field zero.  One compilation runs
// at a time and each one overwrites it.
#pragma once

#include "core/types.h"

namespace xbr {

// The numbers matter: binary operators are the contiguous range 55 to 78,
// and the parser turns an operator token t into the node kind t - 34.
enum TokenKind : u8 {
  TK_END = 0,
  TK_NIL = 1,
  TK_NUMBER = 2,
  TK_STRING = 3,
  TK_TRUE = 4,
  TK_FALSE = 5,
  TK_IDENT = 6,
  TK_LPAREN = 16,
  TK_RPAREN = 17,
  TK_LBRACKET = 18,  // [ opening a subscript
  TK_RBRACKET = 19,
  TK_LBRACE = 20,
  TK_RBRACE = 21,
  TK_COMMA = 22,
  TK_BAR = 24,
  TK_COLON = 25,     // message send
  TK_BYREF = 47,     // @
  TK_PREINC = 53,
  TK_PREDEC = 54,
  TK_ASSIGN = 55,    // :=
  TK_PLUSASSIGN = 56,
  TK_MINUSASSIGN = 57,
  TK_MULTASSIGN = 58,
  TK_DIVASSIGN = 59,
  TK_MODASSIGN = 60,
  TK_POWASSIGN = 61, // ^= and **=
  TK_OR = 62,
  TK_AND = 63,
  TK_NOT = 64,       // .NOT. and !
  TK_EQ = 65,        // =
  TK_EXACTEQ = 66,   // ==
  TK_LT = 67,
  TK_GT = 68,
  TK_LE = 69,
  TK_GE = 70,
  TK_NE = 71,        // != # <>
  TK_CONTAINS = 72,  // $
  TK_PLUS = 73,
  TK_MINUS = 74,
  TK_MULT = 75,
  TK_DIV = 76,
  TK_MOD = 77,
  TK_POWER = 78,     // ** and ^
  TK_ALIAS = 85,     // ->
  TK_MACRO = 86,     // &
  TK_DOT = 87,       // a lone full stop
};

inline constexpr u8 kFirstBinaryToken = TK_ASSIGN;
inline constexpr u8 kLastBinaryToken = TK_POWER;
inline constexpr u32 kMaxMacroTokens = 255;

struct MacroToken {
  u8 kind;     // TokenKind
  u8 flag;     // TK_IDENT holding an &: 1; otherwise 0
  u16 length;  // characters in the text; strings count both delimiters
  u8* text;    // first character, inside the working copy
};

struct MacroTokens {
  MacroToken tokens[kMaxMacroTokens + 1];  // the last used one is TK_END
  u32 count;                               // tokens before the end record
  u8* copy;                                // the working copy (tracked), or null
  u32 copy_length;
};
extern MacroTokens macro_tokens;

// Fills macro_tokens from the text.  Fails on the first characters that
// form no token, on a string without its closing delimiter, on a token
// longer than 65535 characters and when a 256th token would be needed.
// After a failure the tokens are meaningless.
bool Tokenize(const u8* text, u32 length);

// Frees the working copy and clears the array.
void ReleaseTokens();

}  // namespace xbr
