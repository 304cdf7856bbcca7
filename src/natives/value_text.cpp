// ValueToText: the text a value is shown as by QOUT, OUTERR and the like.
//
// NIL and logicals are constant texts, strings are themselves, numbers are
// written by FormatFixed in their (normalised) width and decimals, dates in
// the date format.  Numbers and dates are written into the value text
// buffer, which holds the last text produced until the next call.
#include "natives/value_text.h"

#include <cstdio>
#include <cstring>

#include "core/settings.h"
#include "convert/dates.h"
#include "convert/numbers.h"
#include "values/heap.h"
#include "values/stack.h"

namespace xbr {

namespace {

// A width is a u16, so any number's text fits with its terminating zero.
char value_text[65536];
u32 value_length;

}  // namespace

u32 ValueDateText(char* destination, u32 day) {
  DateToText(destination, static_cast<i32>(day));
  return date_state.format_length;
}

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
      value_length = ValueDateText(value_text, it.v.u);
      break;
    case T_LONG:
      it.decimals = 0;
      if (settings.logical[SET_FIXED] || it.width == 0) normalise_number(it);
      FormatFixed(it.v.l, it.width, it.decimals, value_text);
      value_length = it.width;
      break;
    case T_DOUBLE:
      if (settings.logical[SET_FIXED] || it.width == 0) normalise_number(it);
      FormatFixed(it.v.d, it.width, it.decimals, value_text);
      value_length = it.width;
      break;
    default:
      value_text[0] = 0;
      value_length = 0;
      *length = 0;
      return nullptr;
  }
  value_text[value_length] = 0;
  *length = value_length;
  return value_text;
}

}  // namespace xbr
