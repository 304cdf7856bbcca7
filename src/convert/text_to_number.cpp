// Reading numbers from text (VAL and the number literals of macro text).
//
// Only the bytes within the given length are looked at, so the text need
// not be zero-terminated (database fields are not).  There is no plus sign
// and no exponent: "+3" is 0 and "1e3" is 1.
#include "convert/numbers.h"

namespace xbr {

namespace {

// Fifteen digits always stay below 2^53, where each step of value * 10 +
// digit is exact in double arithmetic: gathering them as an integer gives
// the same double, only sooner.  Further digits go on in doubles.
constexpr u32 kExactDigits = 15;

u32 digit_at(const char* text, u32 i) { return static_cast<u32>(static_cast<u8>(text[i]) - '0'); }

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
  u64 whole = 0;
  u32 n = 0;
  for (; i < length && n < kExactDigits && digit_at(text, i) <= 9; ++i, ++n) whole = whole * 10 + digit_at(text, i);
  double value = static_cast<double>(whole);
  for (; i < length && digit_at(text, i) <= 9; ++i) value = value * 10 + digit_at(text, i);
  if (i < length && text[i] == '.') {
    ++i;
    u64 fraction = 0, scale = 1;
    u32 k = 0;
    for (; i < length && k < kExactDigits && digit_at(text, i) <= 9; ++i, ++k) {
      fraction = fraction * 10 + digit_at(text, i);
      scale *= 10;
    }
    double fraction_d = static_cast<double>(fraction), scale_d = static_cast<double>(scale);
    for (; i < length && digit_at(text, i) <= 9; ++i, ++k) {
      fraction_d = fraction_d * 10 + digit_at(text, i);
      scale_d *= 10;
    }
    if (k > 0) value += fraction_d / scale_d;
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
