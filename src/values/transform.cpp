// Transform: TRANSFORM(value, picture) up to the text in the work buffer.
//
// The picture's function part gives the flags and the S width; the template
// is the rest (the date template for dates, with D, and with E for anything
// but a number).  The value becomes a source text: "T" or "F", the string
// itself (cut to the template), the DTOC text, or the number written by
// FormatFixed in the width and decimals the template asks for.
// ApplyTemplate then lays that text out in the work buffer.
#include "values/transform.h"

#include <cstring>

#include "convert/dates.h"
#include "convert/numbers.h"
#include "convert/pictures.h"
#include "core/memory.h"
#include "core/settings.h"
#include "values/heap.h"
#include "values/stack.h"

namespace xbr {

namespace {

u32 count_positions(PictureKind kind, const u8* templ, u32 n) {
  u32 count = 0;
  for (u32 i = 0; i < n; ++i)
    if (IsTemplatePosition(kind, templ[i])) ++count;
  return count;
}

// The number's text for the template: width and decimals from the template
// positions around its first full stop (or the value's own when there is no
// template).  source holds kPictureNumberMax + 2 bytes; returns the length.
const u8* number_source(double x, const Item& value, const PictureParts& p, u8* source, u32* length) {
  u64 width, decimals;
  if (p.templ_length == 0) {
    width = value.width;
    decimals = value.decimals;
  } else {
    u64 before = 0, after = 0;
    bool point = false;
    for (u32 i = 0; i < p.templ_length; ++i) {
      if (!point && p.templ[i] == '.') point = true;
      else if (IsTemplatePosition(PK_NUMBER, p.templ[i])) ++(point ? after : before);
    }
    decimals = after;
    width = after > 0 ? before + 1 + after : before;
  }
  if (width > kPictureNumberMax) width = kPictureNumberMax;
  // Decimals beyond 65,535 give asterisks, as any that cannot fit the width.
  const u32 d = decimals > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(decimals);
  const u32 w = static_cast<u32>(width);
  char* text = reinterpret_cast<char*>(source);
  *length = w;
  if (decimals + 1 == width && x >= 0 && x < 1) {
    // No integer positions: the "0" before the point is dropped.  A value
    // that rounds up to 1 has no such "0" and does not fit: asterisks.
    FormatFixed(x, w + 1, d, text);
    if (text[0] == '0') return source + 1;
  }
  FormatFixed(x, w, d, text);
  return source;
}

}  // namespace

PictureText Transform(Item& value, const char* picture, u32 picture_length) {
  PictureParts p = ParsePicture(picture, picture_length);
  const bool number = value.type == T_LONG || value.type == T_DOUBLE;
  const bool string = value.type == T_STRING || value.type == T_MEMO;

  char date_template[kDateFormatMax + 1];
  if (value.type == T_DATE || (p.flags & PF_DATE) || ((p.flags & PF_EXCHANGE) && !number)) {
    p.templ_length = DateTemplate(date_template);
    p.templ = reinterpret_cast<const u8*>(date_template);
  }

  // The output limit; the buffer also holds an S width beyond it and the
  // zero that ends the text.
  u32 limit = kPictureRoomMin;
  if (picture_length > limit) limit = picture_length;
  if (string && value.length() > limit) limit = value.length();
  const u32 room = (p.width > limit ? p.width : limit) + 1;
  u8* out = static_cast<u8*>(mem_alloc_zero(room));

  u8 small[kDateFormatMax + 1 > kPictureNumberMax + 2 ? kDateFormatMax + 1 : kPictureNumberMax + 2];
  const u8* source = small;
  u32 source_length = 0;
  PictureKind kind = PK_CHARACTER;
  int sign = 0;
  if (value.type == T_LOGICAL) {
    small[0] = value.v.u ? 'T' : 'F';
    source_length = 1;
    kind = PK_LOGICAL;
  } else if (string) {
    source = reinterpret_cast<const u8*>(string_text(value));
    source_length = value.length();
    const u32 n = (value.type == T_STRING && (p.flags & PF_INSERT))
                      ? count_positions(PK_CHARACTER, p.templ, p.templ_length)
                      : p.templ_length;
    if (n > 0 && n < source_length) source_length = n;
  } else if (value.type == T_DATE) {
    DateToText(reinterpret_cast<char*>(small), static_cast<i32>(value.v.u));
    source_length = date_state.format_length;
    kind = PK_DATE;
  } else if (number) {
    if (settings.logical[SET_FIXED] || value.width == 0) normalise_number(value);
    if (value.type == T_LONG) {
      const double d = value.v.l;
      value.type = T_DOUBLE;
      value.decimals = 0;
      value.v.d = d;
    }
    double x = value.v.d;
    sign = x < 0 ? -1 : (x > 0 ? 1 : 0);
    if (x < 0 && (p.flags & (PF_DEBIT | PF_PAREN_FIRST | PF_PAREN_NEAR))) x = -x;
    source = number_source(x, value, p, small, &source_length);
    kind = PK_NUMBER;
  }

  u32 length = ApplyTemplate(kind, sign, source, source_length, p.templ, p.templ_length, p.flags, out, limit);
  if (p.width > length) {
    // Zero bytes after the text, whatever the endings left beyond it.
    std::memset(out + length, 0, p.width - length);
    length = p.width;
  }
  return {reinterpret_cast<char*>(out), length};
}

}  // namespace xbr
