// ApplyTemplate: lays a value's text out through a picture template.
//
// Three indexes walk the template (t), the source text (s) and the output
// (o).  A literal is copied (numbers also place their thousands separators
// and decimal point through it); a position takes the next source character.
// After the source is used up, the endings are added: the rest of the
// template, the parentheses, CR or DB, then the blanking, left-justifying
// and day/month exchange.  Every write is checked against the output limit;
// what does not fit leaves the whole buffer, up to the limit, as the result.
#include <algorithm>

#include "core/national.h"
#include "convert/pictures.h"

namespace xbr {

namespace {

bool is_blank(u8 c) { return (CharClass(c) & CC_BLANK) != 0; }
bool is_digit(u8 c) { return (CharClass(c) & CC_DIGIT) != 0; }

}  // namespace

bool IsTemplatePosition(PictureKind kind, u8 c) {
  c = Upper(c);
  switch (kind) {
    case PK_NUMBER:
    case PK_DATE:
      return c == '9' || c == '#' || c == '*' || (CharClass(c) & CC_CURRENCY) != 0;
    case PK_LOGICAL:
      return c == 'L' || c == '#' || c == 'Y';
    case PK_CHARACTER:
      return c == '9' || c == '#' || c == 'A' || c == 'L' || c == 'N' || c == 'X' || c == 'Y' || c == '!';
  }
  return false;
}

u32 ApplyTemplate(PictureKind kind, int sign, const u8* source, u32 source_length, const u8* templ,
                  u32 templ_length, u32 flags, u8* out, u32 limit) {
  const bool number = kind == PK_NUMBER;
  const bool exchange = (flags & PF_EXCHANGE) != 0;
  const bool insert = (flags & PF_INSERT) != 0;
  u32 t = 0, s = 0, o = 0;

  while (s < source_length && o < limit) {
    if (t < templ_length && !IsTemplatePosition(kind, templ[t])) {
      const u32 at = t++;  // the literal's index
      const u8 lit = templ[at];
      if (number && lit == '.') {
        out[o++] = exchange ? ',' : '.';
        ++s;  // the source's own decimal point
      } else if (number && lit == ',' && o > 0) {
        const u8 p = out[o - 1];
        if (is_digit(p)) {
          out[o++] = exchange ? '.' : ',';
        } else if (p == '+' || p == '-') {
          // The sign moves right, next to the digits that follow.
          out[o] = p;
          const bool dollar_before = at >= 2 && templ[at - 2] == '$';
          out[o - 1] = (o < 2 || dollar_before) ? ' ' : out[o - 2];
          ++o;
        } else {
          // A blank or a fill character: the separator is part of the fill.
          const bool dollar_before = at >= 1 && templ[at - 1] == '$';
          out[o++] = dollar_before ? ' ' : p;
        }
      } else {
        out[o++] = lit;
        if (!number && !insert) ++s;  // the literal stands for a character
      }
      continue;
    }
    const u8 c = t < templ_length ? Upper(templ[t++]) : '#';
    const u8 ch = source[s++];
    if (c == 'Y') out[o++] = (CharClass(ch) & CC_YES) ? 'Y' : 'N';
    else if (is_blank(ch) && (c == '*' || (CharClass(c) & CC_CURRENCY))) out[o++] = c;
    else if (exchange && number && ch == '.') out[o++] = ',';
    else if ((flags & PF_UPPER) || c == '!') out[o++] = Upper(ch);
    else out[o++] = ch;
  }

  // The rest of the template: literals as they are, positions as blanks.
  if (number || insert) {
    for (; t < templ_length && o < limit; ++t) out[o++] = IsTemplatePosition(kind, templ[t]) ? ' ' : templ[t];
  }

  if (sign < 0 && (flags & (PF_PAREN_FIRST | PF_PAREN_NEAR))) {
    if (o + 1 > limit) return limit;
    u32 open = 0;
    if (flags & PF_PAREN_NEAR) {
      // The last blank of the run that starts at position 1.
      while (open + 1 < o && is_blank(out[open + 1])) ++open;
    }
    out[open] = '(';
    out[o++] = ')';
  }

  if ((flags & PF_CREDIT) && sign >= 1) {
    if (o + 3 > limit) return limit;
    out[o++] = ' ';
    out[o++] = 'C';
    out[o++] = 'R';
  } else if ((flags & PF_DEBIT) && sign < 0) {
    if (o + 3 > limit) return limit;
    out[o++] = ' ';
    out[o++] = 'D';
    out[o++] = 'B';
  }

  if ((flags & PF_BLANK_ZERO) && sign == 0 && o > 0) std::fill(out, out + o, ' ');

  if (flags & PF_LEFT) {
    const u32 from = ((flags & PF_PAREN_FIRST) && sign < 0 && o > 0) ? 1 : 0;
    u32 lead = from;
    while (lead < o && is_blank(out[lead])) ++lead;
    std::rotate(out + from, out + lead, out + o);
  }

  if (exchange && !number) {
    if (limit < 5) return limit;
    std::swap(out[0], out[3]);
    std::swap(out[1], out[4]);
  }

  if (o >= limit) return limit;
  out[o] = 0;
  return o;
}

}  // namespace xbr
