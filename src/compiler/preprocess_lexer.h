// The preprocessor's tokens: how a logical line is cut into words, numbers,
// strings and operators for matching rules and #define names, and how
// tokens are joined back into text.
//
// A '[' is the start of a string unless it follows something a subscript
// can follow (a name, a number, a string, a closing bracket).  '&' and a
// name, with an optional trailing '.' and more name characters, is one
// macro token.  Line and column point into the source for diagnostics.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace xbr::pp {

enum class TokKind { IDENT, NUMBER, STRING, LOGICAL, MACRO, OP };  // LOGICAL: .T. .F. .Y. .N.

struct Token {
  TokKind kind = TokKind::OP;
  std::string text;
  bool space_before = false;
  int line = 0;
  int col = 0;
};

// Where each byte of a logical line came from (line, column), for
// diagnostics; empty means "line `line`, column = offset + 1".
struct SourceMap {
  std::vector<int> line;
  std::vector<int> col;
};

// Cuts text into tokens.  `map` may be null.
std::vector<Token> tokenize(std::string_view text, int line, const SourceMap* map = nullptr);

// Joins tokens into text: one blank wherever the source had blanks.
std::string join_tokens(const std::vector<Token>& toks, std::size_t from, std::size_t to);
inline std::string join_tokens(const std::vector<Token>& toks) { return join_tokens(toks, 0, toks.size()); }

// Helpers shared by the rule engine.
bool is_ident_start(char c);
bool is_ident_char(char c);
bool same_word(std::string_view a, std::string_view b);  // case-insensitive equality
std::string upper(std::string_view s);
bool is_closer(const Token& t);  // ) ] }
bool is_opener(const Token& t);  // ( [ {

}  // namespace xbr::pp
