// The text forms of dates: DTOC in the date format, DTOS and the YYYYMMDD
// text of date fields, and the reading of both back (CTOD and the fields).
#include <cstring>

#include "convert/dates.h"

namespace xbr {

namespace {

// Position of the first occurrence of pattern in the format, or -1.
int find_in_format(const char* pattern) {
  const char* at = std::strstr(date_state.format, pattern);
  return at ? static_cast<int>(at - date_state.format) : -1;
}

// Writes the low `count` decimal digits of v at dest, or blanks when empty.
void put_digits(char* dest, u32 v, u32 count, bool empty) {
  for (u32 i = count; i-- > 0;) {
    dest[i] = empty ? ' ' : static_cast<char>('0' + v % 10);
    v /= 10;
  }
}

}  // namespace

void DateToText(char* dest, i32 n) {
  const u32 length = date_state.format_length;
  std::memcpy(dest, date_state.format, length);
  dest[length] = 0;
  const DateParts p = DateToYMD(n);
  const bool empty = n < 1;
  // Searched in the format itself: digits written into dest never form letters.
  int at = find_in_format("DD");
  if (at >= 0) put_digits(dest + at, p.day, 2, empty);
  at = find_in_format("MM");
  if (at >= 0) put_digits(dest + at, p.month, 2, empty);
  at = find_in_format("YYYY");
  if (at >= 0) {
    put_digits(dest + at, p.year, 4, empty);
  } else if ((at = find_in_format("YY")) >= 0) {
    put_digits(dest + at, p.year % 100, 2, empty);
  }
}

void DateToDigits(char* dest, i32 n) {
  const DateParts p = DateToYMD(n);
  const bool empty = n < 1;
  // Exactly eight characters even for a day number beyond year 9999.
  put_digits(dest, p.year, 4, empty);
  put_digits(dest + 4, p.month, 2, empty);
  put_digits(dest + 6, p.day, 2, empty);
}

i32 DateFromText(const char* text, u32 length) {
  // Field positions in the order of the format; only the field at position
  // 1 takes digits, and each separator after digits moves every field down.
  enum { DAY, MONTH, YEAR };
  int position[3] = {0, 0, 0};
  int kinds = 0;
  for (u32 i = 0; i < date_state.format_length; ++i) {
    int kind;
    switch (date_state.format[i]) {
      case 'D': case 'd': kind = DAY; break;
      case 'M': case 'm': kind = MONTH; break;
      case 'Y': case 'y': kind = YEAR; break;
      default: continue;
    }
    if (position[kind] == 0) position[kind] = 1 + kinds++;
  }
  u16 field[3] = {0, 0, 0};
  bool digits_since_separator = false;
  for (u32 i = 0; i < length; ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      for (int f = 0; f < 3; ++f)
        if (position[f] == 1) field[f] = static_cast<u16>(field[f] * 10 + (c - '0'));
      digits_since_separator = true;
    } else if (c != ' ' && digits_since_separator) {
      for (int& p : position) --p;
      digits_since_separator = false;
    }
  }
  u16 year = field[YEAR];
  if (year < 100 && date_state.format_length == 8) {
    // The hundred years that begin at the epoch.
    const u16 century = static_cast<u16>(date_state.epoch - date_state.epoch_in_century);
    year = static_cast<u16>(year < date_state.epoch_in_century ? century + 100 + year : century + year);
  }
  return DateFromYMD(field[DAY], field[MONTH], year);
}

i32 DateFromDigits(const char* text, u32 length) {
  if (length < kDateDigits) return 0;
  // Characters are taken as digits unchecked, in 16-bit arithmetic, so that
  // blanks give an impossible date rather than a guess.
  auto value = [text](u32 from, u32 count) {
    u16 v = 0;
    for (u32 i = from; i < from + count; ++i) v = static_cast<u16>(v * 10 + (static_cast<u8>(text[i]) - '0'));
    return v;
  };
  return DateFromYMD(value(6, 2), value(4, 2), value(0, 4));
}

}  // namespace xbr
