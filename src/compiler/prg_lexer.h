// The lexer of .prg sources: cuts one preprocessed logical line into
// statements of tokens.
//
// The tokens are those of the macro compiler (macro/lexer.h), so the shared
// expression parser reads them as it reads a macro's; each token also knows
// its column, for the compiler's messages.  A ';' outside a string ends a
// statement (comments are gone: the preprocessor drops them).  Identifiers
// are upper case in the line's copy, which the tokens point into.
// &name.suffix is one macro name.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/types.h"
#include "macro/lexer.h"

namespace xbr {

struct PrgStatement {
  std::vector<MacroToken> tokens;  // the last one is TK_END
  std::vector<int> cols;           // 1-based column of each token (TK_END: after the text)
};

struct PrgLine {
  std::unique_ptr<u8[]> copy;      // the text the tokens point into
  u32 length = 0;
  std::vector<PrgStatement> statements;  // empty statements are left out
};

// Fails on a character that begins no token, an unterminated string or a
// number with two decimal points; `col` and `message` then say where and what.
bool lex_prg_line(const std::string& text, PrgLine& out, int& col, std::string& message);

// The text of a token, as written (upper case for names).
std::string token_text(const MacroToken& t);

}  // namespace xbr
