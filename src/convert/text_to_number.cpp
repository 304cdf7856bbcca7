// Reading numbers from text (VAL and the number literals of macro text).
//
// Only the bytes within the given length are looked at, so the text need
// not be zero-terminated (database fields are not).  There is no plus sign
// and no exponent: "+3" is 0 and "1e3" is 1.
#include "convert/numbers.h"

namespace xbr {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

double TextToNumber(const char* text, u32 length) {
  if (length >= 64) return 0;
  u32 i = 0;
  while (i < length && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < length && text[i] == '-') {
    negative = true;
    ++i;
  }
  double value = 0;
  while (i < length && is_digit(text[i])) value = value * 10 + (text[i++] - '0');
  if (i < length && text[i] == '.') {
    ++i;
    double fraction = 0;
    double scale = 1;
    bool any = false;
    while (i < length && is_digit(text[i])) {
      fraction = fraction * 10 + (text[i++] - '0');
      scale *= 10;
      any = true;
    }
    if (any) value += fraction / scale;
  }
  return negative ? -value : value;
}

NumberWithWidth ValWithWidth(const char* text, u32 length) {
  NumberWithWidth r;
  r.value = TextToNumber(text, length);
  r.width = static_cast<u16>(length);
  r.decimals = 0;
  for (u32 i = 0; i < length; ++i) {
    if (text[i] == '.') {
      r.decimals = static_cast<u16>(length - i - 1);
      break;
    }
  }
  return r;
}

}  // namespace xbr
