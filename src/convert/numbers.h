// Numbers to and from text: VAL-style reading, STR-style fixed-width
// writing, rounding and powers of ten.
//
// Text is single-byte with ASCII digits, a full stop as the decimal point and
// no thousands separator.  Writing works on doubles; the 32-bit integer forms
// write what the double of the same value gives (FormatFixed lays an
// integer's digits out without the double arithmetic where that is the same
// text).  Nothing here reports an error: bad text reads as far as it forms a
// number, and a number that does not fit its width becomes asterisks in
// FormatFixed.
//
// Buffers: FormatFixed writes exactly `width` characters.  The lower-level
// FormatInteger, FormatIntegral and FormatNumber write a number wider than
// its width in full, so their buffers must hold number_text_room(width,
// decimals) bytes.
#pragma once

#include "core/types.h"

namespace xbr {

// Longest text of an integral double: a sign and 309 digits.
inline constexpr u32 kIntegralTextMax = 310;

// Room FormatNumber (and so FormatIntegral and FormatInteger) may need for
// the given width and decimals, terminating zero included.
inline constexpr u32 number_text_room(u32 width, u32 decimals) {
  const u32 integral = width > kIntegralTextMax ? width : kIntegralTextMax;
  const u32 fraction = decimals > kIntegralTextMax ? decimals : kIntegralTextMax;
  return integral + 2 + fraction + 1;  // point, sign moved in front, zero
}

// The number at the start of the first `length` bytes of text: blanks and
// tabs, an optional minus sign, digits, optionally a full stop and digits.
// 0 for a length of 64 or more.
double TextToNumber(const char* text, u32 length);
// The value of a numeric field's bytes: TextToNumber of what follows its
// leading blanks (so 0 when 64 or more bytes follow them).
double FieldTextToNumber(const char* bytes, u32 width);

struct NumberWithWidth {
  double value;
  u16 width;     // the length of the text
  u16 decimals;  // characters after its first full stop
};
NumberWithWidth ValWithWidth(const char* text, u32 length);

// |n| (and a minus sign) right-aligned in width; *digits gets the character
// count of the number itself.  Result: max(width, that count).
u32 FormatInteger(char* buffer, i32 width, i32 n, u32* digits);
// An integral double right-aligned in width; result max(width, its length).
u32 FormatIntegral(char* buffer, i32 width, double v);
// x rounded half away from zero to `decimals` places, right-aligned in width
// (integer part, full stop, fraction); zero-terminated when decimals > 0.
// Result: the characters written, more than width when it does not fit.
u32 FormatNumber(char* buffer, i32 width, i32 decimals, double x);

// Exactly width characters, no terminating zero: the number right-aligned
// with leading blanks, or width asterisks when it does not fit (as do
// infinities, NaNs and decimals above 65,535).
void FormatFixed(double x, u32 width, u32 decimals, char* destination);
void FormatFixed(i32 x, u32 width, u32 decimals, char* destination);

// x rounded half away from zero to d decimals (d < 0: to tens, hundreds ...).
double RoundNumber(double x, i16 d);
// base to the power exponent, by binary exponentiation.
double PowerOfTen(double base, i32 exponent);

}  // namespace xbr
