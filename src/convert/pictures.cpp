// Pictures: the function part of a picture (its flags and the S width) and
// the date template.
#include <cmath>
#include <cstring>

#include "core/memory.h"
#include "core/settings.h"
#include "convert/dates.h"
#include "core/national.h"
#include "convert/numbers.h"
#include "convert/pictures.h"

namespace xbr {

namespace {

u32 flag_of(u8 letter) {
  switch (letter) {
    case '!': return PF_UPPER;
    case '(': return PF_PAREN_FIRST;
    case ')': return PF_PAREN_NEAR;
    case 'B': return PF_LEFT;
    case 'C': return PF_CREDIT;
    case 'D': return PF_DATE;
    case 'E': return PF_EXCHANGE;
    case 'R': return PF_INSERT;
    case 'S': return PF_WIDTH;
    case 'X': return PF_DEBIT;
    case 'Z': return PF_BLANK_ZERO;
    default: return 0;  // A, K and the rest: no effect
  }
}

bool is_blank(u8 c) { return (CharClass(c) & CC_BLANK) != 0; }

}  // namespace

PictureParts ParsePicture(const char* picture, u32 picture_length) {
  PictureParts p{0, 0, nullptr, 0};
  if (!picture) return p;
  const u8* text = reinterpret_cast<const u8*>(picture);
  u32 i = 0;
  if (picture_length > 0 && text[0] == '@') {
    for (i = 1; i < picture_length && !is_blank(text[i]); ++i) {
      const u8 letter = Upper(text[i]);
      p.flags |= flag_of(letter);
      if (letter != 'S') continue;
      // The digits after S are the width (held below 2^32 - 1).
      p.width = 0;
      while (i + 1 < picture_length && text[i + 1] >= '0' && text[i + 1] <= '9') {
        const u64 w = u64(p.width) * 10 + (text[++i] - '0');
        p.width = w > 0xFFFFFFF0ull ? 0xFFFFFFF0u : static_cast<u32>(w);
      }
    }
    if (i < picture_length) ++i;  // the one blank that ends the function part
  }
  p.templ = text + i;
  p.templ_length = picture_length - i;
  return p;
}

u32 DateTemplate(char* dest) {
  DateToText(dest, 0);
  const u32 n = date_state.format_length;
  for (u32 i = 0; i < n; ++i)
    if (dest[i] == ' ') dest[i] = '9';
  return n;
}

}  // namespace xbr
