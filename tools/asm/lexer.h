// Splits one line of assembler text into tokens.
//
// A token is a word (any run of characters other than blanks and the
// characters ; , " { }), a string literal (kept as written between its
// quotes; literals.h decodes it), a comma or a brace.  A semicolon outside a
// string starts a comment that runs to the end of the line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace xbr::xasm {

struct Token {
  enum Kind { WORD, STRING, COMMA, LBRACE, RBRACE } kind;
  std::string text;  // the word, or the inside of the string literal
};

// False (with the reason in error) for an unterminated string literal.
bool tokenize_line(std::string_view line, std::vector<Token>& tokens, std::string& error);

}  // namespace xbr::xasm
