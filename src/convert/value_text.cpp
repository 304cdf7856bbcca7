// ValueToText: NIL, logicals, strings, numbers in their width and decimals,
// dates in the date format.
#include "convert/value_text.h"

#include <cstdio>
#include <cstring>

#include "app/settings.h"
#include "values/heap.h"
#include "values/stack.h"

namespace xbr {

namespace {

// The number and date branches of ValueToText answer a pointer into this one area, so their text
// lasts until the next such conversion; a caller that needs two at once must copy the first.
char buffer[512];

// Right-aligned fixed-point text of exactly `width` characters; asterisks
// when the number does not fit.
void format_fixed(double v, u32 width, u32 decimals) {
  // One byte is kept for the terminating zero: a width of 600 becomes 511.
  if (width >= sizeof buffer) width = sizeof buffer - 1;
  if (decimals > 60) decimals = 60;
  char tmp[512];
  int n = std::snprintf(tmp, sizeof tmp, "%*.*f", static_cast<int>(width), static_cast<int>(decimals), v);
  // The format pads to the width but does not cut, so a longer result means no fit: 1234.5 at
  // width 5 with 1 decimal needs 6 characters and gives *****.
  if (n < 0 || static_cast<u32>(n) > width) {
    std::memset(buffer, '*', width);
  } else {
    std::memcpy(buffer, tmp, width);
  }
  buffer[width] = 0;
}

void format_date(u32 day) {
  if (day == 0) {
    std::strcpy(buffer, "  /  /  ");
    return;
  }
  // Julian day number to the civil date.
  i64 l = static_cast<i64>(day) + 68569;
  // Day 2451545 gives l = 2520114 and n = 68, then l = 36465, i = 99, l = 337, j = 11 and d = 1;
  // the last l is 1, so m = 1 and y = 2000: 01/01/00.
  i64 n = 4 * l / 146097;
  l -= (146097 * n + 3) / 4;
  i64 i = 4000 * (l + 1) / 1461001;
  l = l - 1461 * i / 4 + 31;
  i64 j = 80 * l / 2447;
  i64 d = l - 2447 * j / 80;
  l = j / 11;
  i64 m = j + 2 - 12 * l;
  i64 y = 100 * (n - 49) + i + l;
  std::snprintf(buffer, sizeof buffer, "%02d/%02d/%02d", static_cast<int>(m), static_cast<int>(d),
                static_cast<int>(y % 100));
}

}  // namespace

const char* ValueToText(Item& it, u32* length) {
  switch (it.type) {
    case T_NIL:
      *length = 3;
      return "NIL";
    case T_LOGICAL:
      *length = 3;
      return it.v.u ? ".T." : ".F.";
    case T_STRING:
    case T_MEMO:
      *length = it.length();
      return string_text(it);
    case T_DATE:
      format_date(it.v.u);
      *length = static_cast<u32>(std::strlen(buffer));
      return buffer;
    case T_LONG:
      // The item is passed by reference, so this also changes the caller's item.
      it.decimals = 0;
      if (settings.logical[SET_FIXED] || it.width == 0) normalise_number(it);
      format_fixed(it.v.l, it.width, it.decimals);
      *length = static_cast<u32>(std::strlen(buffer));
      return buffer;
    case T_DOUBLE:
      if (settings.logical[SET_FIXED] || it.width == 0) normalise_number(it);
      format_fixed(it.v.d, it.width, it.decimals);
      *length = static_cast<u32>(std::strlen(buffer));
      return buffer;
    default:
      *length = 0;
      return nullptr;
  }
}

}  // namespace xbr
