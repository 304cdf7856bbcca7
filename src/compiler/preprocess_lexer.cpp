// Tokens of the preprocessor: cutting a logical line and joining it back.
#include "compiler/preprocess_lexer.h"

#include <array>
#include <cstring>

namespace xbr::pp {

// Cuts one logical line into typed tokens in a single pass from left to right, and writes a run of
// tokens back as text. tokenize tries the kinds in a fixed order (word, number, string, macro,
// operator), and the token cut just before decides whether a '[' opens a string. Token text stays
// as written, except that dotted words are raised to upper case. Each token records whether blanks
// stood before it, which join_tokens turns back into one blank.
bool is_ident_start(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool is_ident_char(char c) { return is_ident_start(c) || (c >= '0' && c <= '9'); }

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Changes ASCII letters only, whatever the locale, so bytes from 0x80 up compare by exact value in
// same_word.
char up(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// Operators of more than one character, longest first where they overlap.
constexpr std::array<const char*, 20> kMultiOps = {
    "**=", ":=", "==", "!=", "<>", "<=", ">=", "->", "++", "--", "+=", "-=",
    "*=",  "/=", "%=", "^=", "**", "::", "??", "=>"};

// The dotted words: .T. .F. .Y. .N. .AND. .OR. .NOT.
constexpr std::array<const char*, 7> kDotted = {".T.", ".F.", ".Y.", ".N.", ".AND.", ".OR.", ".NOT."};

// Looks only at the last token cut: in "a[1]" the name makes '[' an operator, while in "x :=
// [abc]" the ":=" makes it open a string.
bool subscript_may_follow(const std::vector<Token>& toks) {
  if (toks.empty()) return false;
  const Token& t = toks.back();
  if (t.kind == TokKind::IDENT || t.kind == TokKind::NUMBER || t.kind == TokKind::STRING ||
      t.kind == TokKind::MACRO)
    return true;
  return t.text == ")" || t.text == "]" || t.text == "}";
}

}  // namespace

bool same_word(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (up(a[i]) != up(b[i])) return false;
  return true;
}

std::string upper(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = up(c);
  return r;
}

bool is_closer(const Token& t) {
  return t.kind == TokKind::OP && (t.text == ")" || t.text == "]" || t.text == "}");
}
bool is_opener(const Token& t) {
  return t.kind == TokKind::OP && (t.text == "(" || t.text == "[" || t.text == "{");
}

std::vector<Token> tokenize(std::string_view s, int line, const SourceMap* map) {
  std::vector<Token> out;
  std::size_t i = 0;
  bool space = false;
  // Without a map entry for the offset, the column is the offset plus one; parse_rule's reader
  // relies on this to turn a column back into an offset.
  auto where = [&](Token& t, std::size_t at) {
    if (map && at < map->line.size()) {
      t.line = map->line[at];
      t.col = map->col[at];
    } else {
      t.line = line;
      t.col = static_cast<int>(at) + 1;
    }
  };
  while (i < s.size()) {
    char c = s[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
      space = true;
      ++i;
      continue;
    }
    Token t;
    t.space_before = space;
    space = false;
    where(t, i);
    std::size_t start = i;
    // Bytes from 0x80 up count as letters, so a word with national characters stays one token.
    if (is_ident_start(c) || static_cast<unsigned char>(c) >= 0x80) {
      while (i < s.size() && (is_ident_char(s[i]) || static_cast<unsigned char>(s[i]) >= 0x80)) ++i;
      t.kind = TokKind::IDENT;
    } else if (is_digit(c) || (c == '.' && i + 1 < s.size() && is_digit(s[i + 1]))) {
      while (i < s.size() && (is_digit(s[i]) || s[i] == '.')) ++i;
      t.kind = TokKind::NUMBER;
    } else if (c == '"' || c == '\'' || (c == '[' && !subscript_may_follow(out))) {
      const char close = c == '[' ? ']' : c;
      ++i;
      while (i < s.size() && s[i] != close) ++i;
      if (i < s.size()) ++i;  // an unclosed string runs to the end; the compiler says so
      t.kind = TokKind::STRING;
    } else if (c == '&' && i + 1 < s.size() && is_ident_start(s[i + 1])) {
      ++i;
      while (i < s.size() && is_ident_char(s[i])) ++i;
      // "&name.ext" is one token, dot included; a '&' with no name after it, as in "&(x)", falls
      // through to the operators.
      if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_ident_char(s[i])) ++i;
      }
      t.kind = TokKind::MACRO;
    } else {
      t.kind = TokKind::OP;
      // At least one character is taken even when no table entry fits, so the loop moves on and
      // the token text is never empty.
      std::size_t len = 1;
      if (c == '.') {
        for (const char* d : kDotted) {
          std::size_t n = std::strlen(d);
          if (i + n <= s.size() && same_word(s.substr(i, n), d)) {
            len = n;
            break;
          }
        }
      } else {
        for (const char* op : kMultiOps) {
          std::size_t n = std::strlen(op);
          if (s.substr(i, n) == op) {
            len = n;
            break;
          }
        }
      }
      i += len;
    }
    t.text = std::string(s.substr(start, i - start));
    if (t.kind == TokKind::OP && t.text.front() == '.' && t.text.size() > 1) {
      // The rule matcher compares operator text exactly, so ".and." has to become ".AND." here.
      t.text = upper(t.text);
      // Three characters means a letter between two dots, such as ".T."; ".OR." has four and stays
      // an operator.
      if (t.text.size() == 3) t.kind = TokKind::LOGICAL;
    }
    out.push_back(std::move(t));
  }
  return out;
}

std::string join_tokens(const std::vector<Token>& toks, std::size_t from, std::size_t to) {
  std::string r;
  for (std::size_t i = from; i < to && i < toks.size(); ++i) {
    // The blank before the first token is dropped, so joining part of a line gives text with no
    // leading blank.
    if (i > from && toks[i].space_before) r += ' ';
    r += toks[i].text;
  }
  return r;
}

}  // namespace xbr::pp
