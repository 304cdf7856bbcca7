// Reading numbers from text (VAL, the number literals of macro text and the
// bytes of numeric fields).
//
// Only the bytes within the given length are looked at, so the text need
// not be zero-terminated (database fields are not).  There is no plus sign
// and no exponent: "+3" is 0 and "1e3" is 1.
#include <cstring>

#include "convert/numbers.h"

namespace xbr {

namespace {

// Fifteen digits always stay below 2^53, where each step of value * 10 +
// digit is exact in double arithmetic: gathering them as an integer gives
// the same double, only sooner.  Further digits go on in doubles.  For the
// same reason 10^k with k up to 15 is an exact double, and a fraction of at
// most fifteen digits over it is the one division the digit-by-digit way
// ends with.
constexpr u32 kExactDigits = 15;

// 10^0 to 10^15, the scale of a fraction of that many digits.
constexpr double kExactPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

u32 digit(char c) { return static_cast<u32>(static_cast<u8>(c) - '0'); }

// TextToNumber of the bytes [p, end), fewer than 64 of them, that do not
// start with a blank or a tab.
inline double read_signed(const char* p, const char* end) {
  bool negative = false;
  if (p < end && *p == '-') {
    negative = true;
    ++p;
  }
  const char* exact_end = end - p > kExactDigits ? p + kExactDigits : end;
  u64 whole = 0;
  for (; p < exact_end && digit(*p) <= 9; ++p) whole = whole * 10 + digit(*p);
  double value = static_cast<double>(whole);
  for (; p < end && digit(*p) <= 9; ++p) value = value * 10 + digit(*p);
  if (p < end && *p == '.') {
    ++p;
    const char* first = p;
    exact_end = end - p > kExactDigits ? p + kExactDigits : end;
    u64 fraction = 0;
    for (; p < exact_end && digit(*p) <= 9; ++p) fraction = fraction * 10 + digit(*p);
    double fraction_d = static_cast<double>(fraction), scale_d = kExactPowers[p - first];
    for (; p < end && digit(*p) <= 9; ++p) {
      fraction_d = fraction_d * 10 + digit(*p);
      scale_d *= 10;
    }
    if (p > first) value += fraction_d / scale_d;
  }
  return negative ? -value : value;
}

// TextToNumber of the bytes [p, end), fewer than 64 of them.
double read_number(const char* p, const char* end) {
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  return read_signed(p, end);
}

}  // namespace

double TextToNumber(const char* text, u32 length) { return length >= 64 ? 0 : read_number(text, text + length); }

double FieldTextToNumber(const char* bytes, u32 width) {
  const char* p = bytes;
  const char* const end = bytes + width;
  // Eight blanks at a time while a whole word lies within the field: the
  // first byte that is not a blank ends the run.
  while (end - p >= 8) {
    u64 word;
    std::memcpy(&word, p, 8);
    const u64 other = word ^ 0x2020202020202020ull;
    if (other) {
      p += static_cast<u32>(__builtin_ctzll(other)) / 8;  // little-endian: the first byte is the lowest
      break;
    }
    p += 8;
  }
  while (p < end && *p == ' ') ++p;
  if (end - p >= 64) return 0;
  // Tabs (and blanks after them) are skipped too, as TextToNumber does.
  return p < end && *p == '\t' ? read_number(p, end) : read_signed(p, end);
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
