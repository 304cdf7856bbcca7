// The macro lexer: scanning of the trimmed working copy into MacroTokens.
//
// At each position, after spaces and tabs, the first character decides:
// a quote or [ opens a string (a [ after a name, NIL, ], ), } or a lone
// full stop is a subscript instead); N may begin the word NIL; a letter or
// underscore begins an identifier; a digit, or a full stop before a digit,
// begins a number; any other full stop begins a dot word (.AND. .T. ...);
// everything else is an operator or punctuation, longest match first.
#include "macro/lexer.h"

#include <cstring>

#include "core/memory.h"
#include "core/national.h"

namespace xbr {

MacroTokens macro_tokens;

namespace {

bool is_blank(u8 c) { return c == ' ' || c == '\t'; }
bool is_alpha(u8 c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(u8 c) { return c >= '0' && c <= '9'; }
u8 ascii_upper(u8 c) { return (c >= 'a' && c <= 'z') ? static_cast<u8>(c - 32) : c; }

struct Scanner {
  u8* s;
  u32 n;
  u32 i;

  u8 at(u32 k) const { return k < n ? s[k] : 0; }  // 0 past the end
  u8 prev_kind() const {
    return macro_tokens.count ? macro_tokens.tokens[macro_tokens.count - 1].kind : u8{TK_END};
  }
};

bool store(Scanner& sc, u8 kind, u32 start, u32 length, u8 flag = 0) {
  if (macro_tokens.count >= kMaxMacroTokens || length > 0xFFFF) return false;
  MacroToken& t = macro_tokens.tokens[macro_tokens.count++];
  t.kind = kind;
  t.flag = flag;
  t.length = static_cast<u16>(length);
  t.text = sc.s + start;
  sc.i = start + length;
  return true;
}

// Length of the dot word at k (".AND." ...) and its kind; 0 when none.
// Letters are compared in any case.
u32 dot_word(const Scanner& sc, u32 k, u8& kind) {
  struct Word {
    const char* text;
    u8 kind;
  };
  static const Word kWords[] = {{".AND.", TK_AND}, {".OR.", TK_OR},   {".NOT.", TK_NOT}, {".T.", TK_TRUE},
                                {".Y.", TK_TRUE},  {".F.", TK_FALSE}, {".N.", TK_FALSE}};
  for (const Word& w : kWords) {
    u32 len = 0;
    while (w.text[len] && ascii_upper(sc.at(k + len)) == static_cast<u8>(w.text[len])) ++len;
    if (w.text[len] == 0) {
      kind = w.kind;
      return len;
    }
  }
  return 0;
}

void upper_in_place(Scanner& sc, u32 start, u32 length) {
  for (u32 k = start; k < start + length; ++k) sc.s[k] = Upper(sc.s[k]);
}

bool scan_string(Scanner& sc) {
  u8 open = sc.s[sc.i];
  u8 close = open == '[' ? ']' : open;
  u32 k = sc.i + 1;
  while (k < sc.n && sc.s[k] != close) ++k;
  if (k >= sc.n) return false;  // no closing delimiter
  return store(sc, TK_STRING, sc.i, k + 1 - sc.i);
}

bool scan_identifier(Scanner& sc) {
  u32 start = sc.i;
  u32 k = start + 1;
  u8 flag = 0;
  for (;;) {
    u8 c = sc.at(k);
    if (k >= sc.n) break;
    if (c == '&') {
      flag = 1;
    } else if (!(is_alpha(c) || is_digit(c) || c == '_' || (c == '.' && flag))) {
      break;
    }
    ++k;
  }
  upper_in_place(sc, start, k - start);
  return store(sc, TK_IDENT, start, k - start, flag);
}

bool scan_number(Scanner& sc) {
  u32 start = sc.i;
  u32 k = start;
  bool point = false;
  while (k < sc.n) {
    u8 c = sc.s[k];
    if (is_digit(c)) {
      ++k;
    } else if (c == '.') {
      if (is_digit(sc.at(k + 1))) {
        if (point) return false;  // a second decimal point
        point = true;
        ++k;
      } else {
        u8 kind;
        if (dot_word(sc, k, kind)) break;  // 1.and.x: the number ends here
        ++k;                               // 5. keeps its full stop
      }
    } else {
      break;
    }
  }
  return store(sc, TK_NUMBER, start, k - start);
}

bool scan_dot(Scanner& sc) {
  u8 kind;
  u32 len = dot_word(sc, sc.i, kind);
  if (len == 0) return store(sc, TK_DOT, sc.i, 1);
  for (u32 k = sc.i; k < sc.i + len; ++k) sc.s[k] = ascii_upper(sc.s[k]);
  return store(sc, kind, sc.i, len);
}

bool scan_operator(Scanner& sc) {
  u8 c = sc.s[sc.i];
  u8 c1 = sc.at(sc.i + 1);
  u8 c2 = sc.at(sc.i + 2);
  u32 i = sc.i;
  switch (c) {
    case '!': return c1 == '=' ? store(sc, TK_NE, i, 2) : store(sc, TK_NOT, i, 1);
    case '#': return store(sc, TK_NE, i, 1);
    case '$': return store(sc, TK_CONTAINS, i, 1);
    case '%': return c1 == '=' ? store(sc, TK_MODASSIGN, i, 2) : store(sc, TK_MOD, i, 1);
    case '&': return store(sc, TK_MACRO, i, 1);
    case '(': return store(sc, TK_LPAREN, i, 1);
    case ')': return store(sc, TK_RPAREN, i, 1);
    case '*':
      if (c1 == '*') return c2 == '=' ? store(sc, TK_POWASSIGN, i, 3) : store(sc, TK_POWER, i, 2);
      return c1 == '=' ? store(sc, TK_MULTASSIGN, i, 2) : store(sc, TK_MULT, i, 1);
    case '+':
      if (c1 == '+') return store(sc, TK_PREINC, i, 2);
      return c1 == '=' ? store(sc, TK_PLUSASSIGN, i, 2) : store(sc, TK_PLUS, i, 1);
    case ',': return store(sc, TK_COMMA, i, 1);
    case '-':
      if (c1 == '-') return store(sc, TK_PREDEC, i, 2);
      if (c1 == '=') return store(sc, TK_MINUSASSIGN, i, 2);
      return c1 == '>' ? store(sc, TK_ALIAS, i, 2) : store(sc, TK_MINUS, i, 1);
    case '/': return c1 == '=' ? store(sc, TK_DIVASSIGN, i, 2) : store(sc, TK_DIV, i, 1);
    case ':': return c1 == '=' ? store(sc, TK_ASSIGN, i, 2) : store(sc, TK_COLON, i, 1);
    case '<':
      if (c1 == '>') return store(sc, TK_NE, i, 2);
      return c1 == '=' ? store(sc, TK_LE, i, 2) : store(sc, TK_LT, i, 1);
    case '=': return c1 == '=' ? store(sc, TK_EXACTEQ, i, 2) : store(sc, TK_EQ, i, 1);
    case '>': return c1 == '=' ? store(sc, TK_GE, i, 2) : store(sc, TK_GT, i, 1);
    case '@': return store(sc, TK_BYREF, i, 1);
    case ']': return store(sc, TK_RBRACKET, i, 1);
    case '^': return c1 == '=' ? store(sc, TK_POWASSIGN, i, 2) : store(sc, TK_POWER, i, 1);
    case '{': return store(sc, TK_LBRACE, i, 1);
    case '}': return store(sc, TK_RBRACE, i, 1);
    case '|': return store(sc, TK_BAR, i, 1);
    default: return false;  // ? ; ~ \ control characters, bytes above 127
  }
}

bool scan_one(Scanner& sc) {
  u8 c = sc.s[sc.i];
  if (c == '"' || c == '\'') return scan_string(sc);
  if (c == '[') {
    switch (sc.prev_kind()) {
      case TK_IDENT: case TK_NIL: case TK_RBRACKET: case TK_RPAREN: case TK_RBRACE: case TK_DOT:
        return store(sc, TK_LBRACKET, sc.i, 1);
      default:
        return scan_string(sc);
    }
  }
  if ((c == 'N' || c == 'n') && sc.prev_kind() != TK_MACRO && ascii_upper(sc.at(sc.i + 1)) == 'I' &&
      ascii_upper(sc.at(sc.i + 2)) == 'L') {
    u8 after = sc.at(sc.i + 3);
    if (!(is_alpha(after) || is_digit(after))) {
      sc.s[sc.i] = 'N';
      sc.s[sc.i + 1] = 'I';
      sc.s[sc.i + 2] = 'L';
      return store(sc, TK_NIL, sc.i, 3);
    }
  }
  if (is_alpha(c) || c == '_') return scan_identifier(sc);
  if (is_digit(c) || (c == '.' && is_digit(sc.at(sc.i + 1)))) return scan_number(sc);
  if (c == '.') return scan_dot(sc);
  return scan_operator(sc);
}

}  // namespace

void ReleaseTokens() {
  if (macro_tokens.copy) mem_free(macro_tokens.copy);
  macro_tokens = MacroTokens{};
}

bool Tokenize(const u8* text, u32 length) {
  ReleaseTokens();
  u32 first = 0;
  while (first < length && is_blank(text[first])) ++first;
  u32 last = length;
  while (last > first && is_blank(text[last - 1])) --last;
  u32 n = last - first;
  // One spare byte so that the copy is never a zero-sized block.
  macro_tokens.copy = static_cast<u8*>(mem_alloc(n + 1));
  if (n) std::memcpy(macro_tokens.copy, text + first, n);
  macro_tokens.copy[n] = 0;
  macro_tokens.copy_length = n;

  Scanner sc{macro_tokens.copy, n, 0};
  for (;;) {
    while (sc.i < sc.n && is_blank(sc.s[sc.i])) ++sc.i;
    if (sc.i >= sc.n) break;
    if (!scan_one(sc)) return false;
  }
  macro_tokens.tokens[macro_tokens.count] = MacroToken{};  // the end record
  return true;
}

}  // namespace xbr
