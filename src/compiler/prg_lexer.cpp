// Scanning one logical line of a .prg source into statements of MacroTokens,
// by the rules of the macro lexer (strings, NIL, names, numbers, dot words,
// operators, longest match first) plus the separator of statements.
#include "compiler/prg_lexer.h"

#include <cstring>

namespace xbr {

namespace {

// Cuts one line into statements of tokens that point into a private copy of the text. lex_prg_line
// walks the copy with a Scanner, chooses the kind of token from the current byte and from the
// token before it, and leaves finding the end to scan_name, scan_number, dot_word or
// scan_operator. Scanner::add stores the token and moves the position past it, so a helper that
// gives up without adding leaves the position on the byte to report. A ';' or the end of the line
// closes the current statement.
bool is_alpha(u8 c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(u8 c) { return c >= '0' && c <= '9'; }
bool is_name_char(u8 c) { return is_alpha(c) || is_digit(c) || c == '_'; }
u8 upper(u8 c) { return (c >= 'a' && c <= 'z') ? static_cast<u8>(c - 32) : c; }

struct Scanner {
  u8* s;
  u32 n;
  u32 i = 0;
  PrgLine* out;
  PrgStatement current;

  // Reading past the end gives 0, which matches no letter, digit or operator, so the scanners can
  // look ahead without checking bounds.
  u8 at(u32 k) const { return k < n ? s[k] : 0; }
  // A statement without tokens answers TK_END, so what follows a ';' is judged as at the start of
  // the line.
  u8 prev_kind() const { return current.tokens.empty() ? u8{TK_END} : current.tokens.back().kind; }
  // Keeps tokens and cols the same length and moves i past the token; callers must not advance i
  // again. The length is stored in 16 bits.
  void add(u8 kind, u32 start, u32 length, u8 flag = 0) {
    MacroToken t{};
    t.kind = kind;
    t.flag = flag;
    t.length = static_cast<u16>(length);
    t.text = s + start;
    current.tokens.push_back(t);
    current.cols.push_back(static_cast<int>(start) + 1);
    i = start + length;
  }
  void end_statement() {
    if (!current.tokens.empty()) {
      MacroToken end{};
      current.tokens.push_back(end);
      current.cols.push_back(static_cast<int>(i) + 1);
      out->statements.push_back(std::move(current));
    }
    // A moved-from statement has no promised contents, so the next one starts from a fresh value.
    current = PrgStatement{};
  }
};

// Returns the length of the dot word at k, or 0, and sets kind only on a match. Case is ignored:
// ".and." gives 5 and TK_AND.
u32 dot_word(const Scanner& sc, u32 k, u8& kind) {
  struct Word {
    const char* text;
    u8 kind;
  };
  static const Word kWords[] = {{".AND.", TK_AND}, {".OR.", TK_OR},   {".NOT.", TK_NOT}, {".T.", TK_TRUE},
                                {".Y.", TK_TRUE},  {".F.", TK_FALSE}, {".N.", TK_FALSE}};
  for (const Word& w : kWords) {
    u32 len = 0;
    while (w.text[len] && upper(sc.at(k + len)) == static_cast<u8>(w.text[len])) ++len;
    if (w.text[len] == 0) {
      kind = w.kind;
      return len;
    }
  }
  return 0;
}

// A name from `start`; `macro_seen` when an & came before it, so that a full
// stop followed by more of the name continues it (&name.suffix).
void scan_name(Scanner& sc, bool macro_seen) {
  const u32 start = sc.i;
  u32 k = start + 1;
  u8 flag = 0;
  for (;;) {
    const u8 c = sc.at(k);
    if (k >= sc.n) break;
    if (c == '&') {
      // An & inside the name makes it a macro name, and from then on full stops belong to it:
      // a&b.c is one token with flag 1.
      flag = 1;
    } else if (c == '.' && (flag || macro_seen)) {
      if (!flag && !is_name_char(sc.at(k + 1))) break;  // &name. ends the name; the dot is its own token
      flag = 1;
    } else if (!is_name_char(c)) {
      break;
    }
    ++k;
  }
  // Upper-casing happens in the line's copy, so the token's text is already in the form names are
  // compared in.
  for (u32 j = start; j < k; ++j) sc.s[j] = upper(sc.s[j]);
  sc.add(TK_IDENT, start, k - start, flag);
}

bool scan_number(Scanner& sc) {
  const u32 start = sc.i;
  u32 k = start;
  bool point = false;
  while (k < sc.n) {
    const u8 c = sc.s[k];
    if (is_digit(c)) {
      ++k;
    } else if (c == '.') {
      if (is_digit(sc.at(k + 1))) {
        // Returning before add keeps sc.i at the start of the number, so 1.5.2 is reported at its
        // first digit.
        if (point) return false;
        point = true;
        ++k;
      } else {
        u8 kind;
        // A dot that opens a dot word is left for the next token: 5.AND. gives the number 5 and
        // then .AND., while a plain "5." keeps its dot.
        if (dot_word(sc, k, kind)) break;
        ++k;
      }
    } else {
      break;
    }
  }
  sc.add(TK_NUMBER, start, k - start);
  return true;
}

// Tries the longer spelling before the shorter, so **= is one token and not a power followed by an
// equals sign. Several spellings share a kind: !=, # and <> are all TK_NE. The bytes ; [ . & and
// the quotes are taken by lex_prg_line before it calls here.
bool scan_operator(Scanner& sc) {
  const u8 c = sc.s[sc.i];
  const u8 c1 = sc.at(sc.i + 1);
  const u8 c2 = sc.at(sc.i + 2);
  const u32 i = sc.i;
  switch (c) {
    case '!': c1 == '=' ? sc.add(TK_NE, i, 2) : sc.add(TK_NOT, i, 1); return true;
    case '#': sc.add(TK_NE, i, 1); return true;
    case '$': sc.add(TK_CONTAINS, i, 1); return true;
    case '%': c1 == '=' ? sc.add(TK_MODASSIGN, i, 2) : sc.add(TK_MOD, i, 1); return true;
    case '(': sc.add(TK_LPAREN, i, 1); return true;
    case ')': sc.add(TK_RPAREN, i, 1); return true;
    case '*':
      if (c1 == '*') c2 == '=' ? sc.add(TK_POWASSIGN, i, 3) : sc.add(TK_POWER, i, 2);
      else c1 == '=' ? sc.add(TK_MULTASSIGN, i, 2) : sc.add(TK_MULT, i, 1);
      return true;
    case '+':
      if (c1 == '+') sc.add(TK_PREINC, i, 2);
      else c1 == '=' ? sc.add(TK_PLUSASSIGN, i, 2) : sc.add(TK_PLUS, i, 1);
      return true;
    case ',': sc.add(TK_COMMA, i, 1); return true;
    case '-':
      if (c1 == '-') sc.add(TK_PREDEC, i, 2);
      else if (c1 == '=') sc.add(TK_MINUSASSIGN, i, 2);
      else c1 == '>' ? sc.add(TK_ALIAS, i, 2) : sc.add(TK_MINUS, i, 1);
      return true;
    case '/': c1 == '=' ? sc.add(TK_DIVASSIGN, i, 2) : sc.add(TK_DIV, i, 1); return true;
    case ':': c1 == '=' ? sc.add(TK_ASSIGN, i, 2) : sc.add(TK_COLON, i, 1); return true;
    case '<':
      if (c1 == '>') sc.add(TK_NE, i, 2);
      else c1 == '=' ? sc.add(TK_LE, i, 2) : sc.add(TK_LT, i, 1);
      return true;
    case '=': c1 == '=' ? sc.add(TK_EXACTEQ, i, 2) : sc.add(TK_EQ, i, 1); return true;
    case '>': c1 == '=' ? sc.add(TK_GE, i, 2) : sc.add(TK_GT, i, 1); return true;
    case '@': sc.add(TK_BYREF, i, 1); return true;
    case ']': sc.add(TK_RBRACKET, i, 1); return true;
    case '^': c1 == '=' ? sc.add(TK_POWASSIGN, i, 2) : sc.add(TK_POWER, i, 1); return true;
    case '{': sc.add(TK_LBRACE, i, 1); return true;
    case '}': sc.add(TK_RBRACE, i, 1); return true;
    case '|': sc.add(TK_BAR, i, 1); return true;
    default: return false;
  }
}

}  // namespace

std::string token_text(const MacroToken& t) {
  if (t.kind == TK_END) return "";
  return std::string(reinterpret_cast<const char*>(t.text), t.length);
}

bool lex_prg_line(const std::string& text, PrgLine& out, int& col, std::string& message) {
  out = PrgLine{};
  out.length = static_cast<u32>(text.size());
  // The tokens hold raw pointers into this heap block, so they stay valid when the PrgLine is
  // moved but not after it is destroyed.
  out.copy = std::make_unique<u8[]>(text.size() + 1);
  std::memcpy(out.copy.get(), text.data(), text.size());
  out.copy[text.size()] = 0;
  Scanner sc{out.copy.get(), out.length, 0, &out, {}};
  // Turns a 0-based offset into a 1-based column. Statements closed before the error remain in
  // out; the one being read is dropped.
  auto fail = [&](u32 at, const std::string& what) {
    col = static_cast<int>(at) + 1;
    message = what;
    return false;
  };
  while (sc.i < sc.n) {
    const u8 c = sc.s[sc.i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f') {
      ++sc.i;
      continue;
    }
    if (c == ';') {
      ++sc.i;
      sc.end_statement();
      continue;
    }
    if (sc.current.tokens.size() >= 0xFFFF) return fail(sc.i, "statement too long");
    // After something that can be indexed a '[' is a subscript, elsewhere it opens a string: in
    // a[1] it is TK_LBRACKET, in x := [abc] it delimits text.
    const bool subscript = [&] {
      switch (sc.prev_kind()) {
        case TK_IDENT: case TK_NIL: case TK_RBRACKET: case TK_RPAREN: case TK_RBRACE: case TK_DOT: return true;
        default: return false;
      }
    }();
    if (c == '"' || c == '\'' || (c == '[' && !subscript)) {
      const u8 close = c == '[' ? ']' : c;
      u32 k = sc.i + 1;
      while (k < sc.n && sc.s[k] != close) ++k;
      if (k >= sc.n) return fail(sc.i, "unterminated string");
      // The length counts both delimiters and must fit the token's 16 bits, so at most 65533
      // characters can stand between them.
      if (k + 1 - sc.i > 0xFFFF) return fail(sc.i, "string literal too long");
      sc.add(TK_STRING, sc.i, k + 1 - sc.i);
      continue;
    }
    if (c == '[') {
      sc.add(TK_LBRACKET, sc.i, 1);
      continue;
    }
    // NIL straight after an & is the name of a macro variable, and a longer word such as NILS is
    // an ordinary name; both go on to scan_name.
    if ((c == 'N' || c == 'n') && sc.prev_kind() != TK_MACRO && upper(sc.at(sc.i + 1)) == 'I' &&
        upper(sc.at(sc.i + 2)) == 'L' && !(is_alpha(sc.at(sc.i + 3)) || is_digit(sc.at(sc.i + 3)))) {
      sc.s[sc.i] = 'N';
      sc.s[sc.i + 1] = 'I';
      sc.s[sc.i + 2] = 'L';
      sc.add(TK_NIL, sc.i, 3);
      continue;
    }
    if (is_alpha(c) || c == '_') {
      // The & must touch the name for a suffix to join it; with a blank between them, the full
      // stop is not taken into the name.
      scan_name(sc, sc.prev_kind() == TK_MACRO && sc.i > 0 && sc.s[sc.i - 1] == '&');
      continue;
    }
    if (is_digit(c) || (c == '.' && is_digit(sc.at(sc.i + 1)))) {
      if (!scan_number(sc)) return fail(sc.i, "a number with two decimal points");
      continue;
    }
    if (c == '.') {
      u8 kind;
      const u32 len = dot_word(sc, sc.i, kind);
      if (len == 0) {
        sc.add(TK_DOT, sc.i, 1);
      } else {
        for (u32 k = sc.i; k < sc.i + len; ++k) sc.s[k] = upper(sc.s[k]);
        sc.add(kind, sc.i, len);
      }
      continue;
    }
    if (c == '&') {
      sc.add(TK_MACRO, sc.i, 1);
      continue;
    }
    if (!scan_operator(sc)) {
      std::string shown = (c >= 32 && c < 127) ? std::string("'") + static_cast<char>(c) + "'" : "byte " + std::to_string(c);
      return fail(sc.i, "unexpected character " + shown);
    }
  }
  // The last statement needs no ';' after it, so it is closed here; if it has no tokens, nothing
  // is added.
  sc.end_statement();
  return true;
}

}  // namespace xbr
