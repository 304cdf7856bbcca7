// Writing numbers as fixed-width text (STR, the console, the drivers).
//
// FormatNumber lays a double out as integer part, full stop and fraction,
// rounding half away from zero in double arithmetic; FormatFixed runs it in
// a work field of 64 characters and keeps the rightmost `width` of them.
// The integer part of magnitudes from 10^9 on is written as a high part and
// nine low digits, each through 32-bit integers; magnitudes whose high part
// no longer fits 32 bits (about 2.1e18 on, and the huge fractions of many
// decimals) are written with their exact decimal digits instead, which is
// what the split gives wherever it works.
//
// A number wider than its width is written in full by the lower routines
// (see number_text_room); only FormatFixed cuts it, to asterisks.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "convert/numbers.h"

namespace xbr {

namespace {

// The text, right-aligned in width; result max(width, length).
u32 place(char* buffer, i32 width, const char* text, u32 length) {
  u32 pad = width > 0 && static_cast<u32>(width) > length ? static_cast<u32>(width) - length : 0;
  std::memset(buffer, ' ', pad);
  std::memcpy(buffer + pad, text, length);
  return pad + length;
}

void blanks_to_zeros(char* text, u32 n) {
  for (u32 i = 0; i < n; ++i)
    if (text[i] == ' ') text[i] = '0';
}

// The 64-character work field of FormatFixed, with room for whatever
// FormatNumber writes into it for any decimals FormatFixed lets through.
char work_field[number_text_room(64, 65535)];

// 10^0 to 10^10, each exact, as the repeated multiplications by ten give them.
constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10};

// "00" to "99", the pairs of digits laid out two at a time.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

constexpr u32 kShortDecimals = 9;
constexpr double kShortLimit = 1e15;

// The text of the short form written backwards from end, no further back
// than begin: a minus sign when asked for, the integer part ip, and when
// decimals > 0 a full stop and the kept fraction q in `decimals` digits.
// The callers have made sure that the full stop and the fraction leave room
// for a digit.  Digits go two at a time.  False as soon as the integer part
// or the sign does not fit; what was written by then is to be overwritten.
bool write_short(bool sign, u64 ip, u64 q, u32 decimals, char* begin, char* end) {
  char* p = end;
  if (decimals > 0) {
    u32 i = 0;
    for (; i + 2 <= decimals; i += 2, q /= 100) {
      p -= 2;
      std::memcpy(p, kDigitPairs + 2 * (q % 100), 2);
    }
    if (i < decimals) *--p = static_cast<char>('0' + q % 10);
    *--p = '.';
  }
  for (; ip >= 100; ip /= 100) {
    if (p - begin < 2) return false;
    p -= 2;
    std::memcpy(p, kDigitPairs + 2 * (ip % 100), 2);
  }
  if (ip >= 10) {
    if (p - begin < 2) return false;
    p -= 2;
    std::memcpy(p, kDigitPairs + 2 * ip, 2);
  } else {
    if (p == begin) return false;
    *--p = static_cast<char>('0' + ip);
  }
  if (sign) {
    if (p == begin) return false;
    *--p = '-';
  }
  while (p > begin) *--p = ' ';
  return true;
}

// The short form's text right-aligned in width, or width asterisks.
void lay_out_short(bool sign, u64 ip, u64 q, u32 decimals, u32 width, char* destination) {
  if (!write_short(sign, ip, q, decimals, destination, destination + width)) std::memset(destination, '*', width);
}

// The short form of FormatFixed, for the numbers fields and columns hold:
// at most 9 decimals, and |x| scaled by ten once more than the decimals
// below 10^15.  It runs FormatNumber's double arithmetic step for step, so
// the rounding is the same to the bit; what it saves is the detour through
// the work field.  In that range every scaled value is an integer or lies
// between two integers that are exact doubles, so the integer part and the
// kept fraction are exact in 64 bits and their digits are the ones
// FormatIntegral writes.  An integral x scales without any rounding, so its
// fraction is 0 and the scaling can be left out.  False, with nothing
// written, outside the range.
bool format_fixed_short(double x, u32 width, u32 decimals, char* destination) {
  if (decimals > kShortDecimals) return false;
  const bool negative = x < 0;
  double a = std::fabs(x);
  double ip = std::floor(a);
  const double P = kPowersOfTen[decimals + 1];
  if (!(a * P < kShortLimit)) return false;  // NaN too
  if (a == ip) {
    lay_out_short(negative && ip != 0, static_cast<u64>(ip), 0, decimals, width, destination);
    return true;
  }
  // ip * P is below 10^15: exact, as each of the multiplications by ten
  // that FormatNumber does.
  const double IP = ip * P;
  for (u32 i = 0; i <= decimals; ++i) a *= 10;
  double q = (a - IP) / 10;
  if (q - std::floor(q) + 0.5 >= 1) {
    q = q + 1;
    if (q * 10 >= P) {
      q = 0;
      ip = ip + 1;
    }
  }
  // A negative number above -1 keeps its sign while any fraction is left,
  // even one that rounds away.
  const bool sign = negative && (ip != 0 || (decimals > 0 && q != 0));
  lay_out_short(sign, static_cast<u64>(ip), decimals > 0 ? static_cast<u64>(q) : 0, decimals, width, destination);
  return true;
}

}  // namespace

u32 FormatInteger(char* buffer, i32 width, i32 n, u32* digits) {
  char text[12];
  u32 len = 0;
  u32 magnitude = n < 0 ? 0u - static_cast<u32>(n) : static_cast<u32>(n);
  char reversed[12];
  do {
    reversed[len++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  u32 count = 0;
  if (n < 0) text[count++] = '-';
  while (len) text[count++] = reversed[--len];
  if (digits) *digits = count;
  return place(buffer, width, text, count);
}

u32 FormatIntegral(char* buffer, i32 width, double v) {
  if (width < 0) width = 0;
  if (!std::isfinite(v)) {
    u32 n = width > 0 ? static_cast<u32>(width) : 1;
    std::memset(buffer, '*', n);
    return n;
  }
  v = std::trunc(v);
  if (v > -1e9 && v < 1e9) return FormatInteger(buffer, width, static_cast<i32>(v), nullptr);

  const double hd = std::trunc(v / 1e9);
  if (std::fabs(hd) < 2147483648.0) {
    const i32 hi = static_cast<i32>(hd);
    // hi * 10^9 is exact (hi below 2^31), and so is the difference.
    const double lo = v > 0 ? std::trunc(v - hi * 1e9) : std::trunc(hi * 1e9 - v);
    u32 k = FormatInteger(buffer, width - 9, hi, nullptr);
    FormatInteger(buffer + k, 9, static_cast<i32>(lo), nullptr);
    blanks_to_zeros(buffer + k, 9);
    return k + 9;
  }

  char text[kIntegralTextMax + 8];
  int n = std::snprintf(text, sizeof text, "%.0f", v);
  if (n < 0) n = 0;
  return place(buffer, width, text, static_cast<u32>(n));
}

u32 FormatNumber(char* buffer, i32 width, i32 decimals, double x) {
  if (decimals < 0) decimals = 0;
  if (!std::isfinite(x)) {
    u32 n = width > 0 ? static_cast<u32>(width) : 1;
    std::memset(buffer, '*', n);
    if (decimals > 0) buffer[n] = 0;
    return n;
  }
  const bool negative = x < 0;
  double a = std::fabs(x);
  double ip = std::floor(a);
  double IP = ip;
  double P = 1;
  for (i32 i = 0; i <= decimals && std::isfinite(a) && std::isfinite(P); ++i) {
    a *= 10;
    IP *= 10;
    P *= 10;
  }
  if (!std::isfinite(a) || !std::isfinite(P)) {
    // So many decimals (or so huge a number) that the scaled value overflows:
    // the exact digits.  A double that large is integral.
    if (decimals == 0) return FormatIntegral(buffer, width, x);
    const double value = x == 0 ? 0.0 : x;
    int t = std::snprintf(nullptr, 0, "%.*f", decimals, value);
    if (t < 0) t = 0;
    u32 pad = width > t ? static_cast<u32>(width - t) : 0;
    std::memset(buffer, ' ', pad);
    std::snprintf(buffer + pad, static_cast<size_t>(t) + 1, "%.*f", decimals, value);
    return pad + static_cast<u32>(t);
  }

  // The fraction scaled to the decimals, with one more digit behind them.
  double q = (a - IP) / 10;
  if (q - std::floor(q) + 0.5 >= 1) {
    q = q + 1;
    if (q * 10 >= P) {  // the carry into the integer part
      q = 0;
      ip = ip + 1;
    }
  }
  const double s = negative ? -ip : ip;
  if (decimals == 0) return FormatIntegral(buffer, width, s);

  const i64 w64 = static_cast<i64>(width) - decimals - 1;
  const i32 w = w64 < 0 ? 0 : static_cast<i32>(w64);
  u32 k = FormatIntegral(buffer, w, s);
  buffer[k] = '.';
  if (negative && s == 0 && q != 0) {
    // A negative number above -1: "0" carries no sign of its own.
    if (w < 2) {
      std::memmove(buffer + 1, buffer, k + 1);
      buffer[0] = '-';
      ++k;
    } else {
      buffer[w - 2] = '-';
    }
  }
  char* fraction = buffer + k + 1;
  u32 f = FormatIntegral(fraction, decimals, std::trunc(q));
  blanks_to_zeros(fraction, f);
  fraction[f] = 0;
  return k + 1 + f;
}

void FormatFixed(double x, u32 width, u32 decimals, char* destination) {
  if (width == 0) return;
  // The shortest text with decimals is "0." and the digits; decimals beyond
  // those an Item can carry do not fit anywhere.
  if (!std::isfinite(x) || decimals > 65535 || (decimals > 0 && decimals + 2 > width)) {
    std::memset(destination, '*', width);
    return;
  }
  if (format_fixed_short(x, width, decimals, destination)) return;
  const u32 n = FormatNumber(work_field, 64, static_cast<i32>(decimals), x);
  u32 start = 0;
  while (n - start > width && work_field[start] == ' ') ++start;
  if (n - start > width) {
    std::memset(destination, '*', width);
    return;
  }
  const u32 pad = width - (n - start);  // only for widths above 64
  std::memset(destination, ' ', pad);
  std::memcpy(destination + pad, work_field + start, n - start);
}

void FormatFixed(i32 x, u32 width, u32 decimals, char* destination) {
  // What the double form does with the same number, without the double
  // arithmetic: an integer has no fraction to round.
  const u64 magnitude = x < 0 ? 0ull - static_cast<u64>(static_cast<i64>(x)) : static_cast<u64>(x);
  if (width > 0 && decimals <= kShortDecimals && (decimals == 0 || decimals + 2 <= width) &&
      static_cast<double>(magnitude) * kPowersOfTen[decimals + 1] < kShortLimit) {
    lay_out_short(x < 0, magnitude, 0, decimals, width, destination);  // a negative integer is never 0
    return;
  }
  FormatFixed(static_cast<double>(x), width, decimals, destination);
}

}  // namespace xbr
