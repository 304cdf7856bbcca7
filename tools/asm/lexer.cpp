// Line tokenizer of the assembler.
#include "asm/lexer.h"

namespace xbr::xasm {

namespace {
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }
// Each character listed here needs its own branch in tokenize_line. Without one it would reach the
// word branch, give an empty word and leave i where it was, so the loop would never end.
bool ends_word(char c) { return is_blank(c) || c == ';' || c == ',' || c == '"' || c == '{' || c == '}'; }
}  // namespace

bool tokenize_line(std::string_view line, std::vector<Token>& tokens, std::string& error) {
  tokens.clear();
  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (is_blank(c)) {
      ++i;
    } else if (c == ';') {
      break;
    } else if (c == ',') {
      tokens.push_back({Token::COMMA, ","});
      ++i;
    } else if (c == '{') {
      tokens.push_back({Token::LBRACE, "{"});
      ++i;
    } else if (c == '}') {
      tokens.push_back({Token::RBRACE, "}"});
      ++i;
    } else if (c == '"') {
      // A backslash is skipped together with the character after it, so an escaped quote does not
      // close the string.
      size_t j = i + 1;
      while (j < line.size() && line[j] != '"') j += line[j] == '\\' ? 2 : 1;
      // A backslash at the very end of the line carries j one past the size, hence >= and not ==.
      if (j >= line.size()) {
        error = "unterminated string literal";
        return false;
      }
      tokens.push_back({Token::STRING, std::string(line.substr(i + 1, j - i - 1))});
      i = j + 1;
    } else {
      size_t j = i;
      while (j < line.size() && !ends_word(line[j])) ++j;
      tokens.push_back({Token::WORD, std::string(line.substr(i, j - i))});
      i = j;
    }
  }
  return true;
}

}  // namespace xbr::xasm
