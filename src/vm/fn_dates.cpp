// The date and time function instructions: DATE, DAY, MONTH, YEAR, DOW,
// CMONTH, CDOW, DTOC, DTOS, CTOD, SECONDS and TIME.
//
// A date is a T_DATE holding a Julian Day Number (0 = the empty date, which
// decomposes to zeros and empty names).  The time comes from the local clock.
#include <cstring>

#include "convert/dates.h"
#include "platform/clock.h"
#include "values/heap.h"
#include "vm/fn_args.h"
#include "vm/handlers.h"

namespace xbr {

using fn::arg;
using fn::finish;

namespace {

constexpr u16 kErrYear = 0x8870;
constexpr u16 kErrMonth = 0x8871;
constexpr u16 kErrDay = 0x8872;
constexpr u16 kErrDow = 0x8873;
constexpr u16 kErrCmonth = 0x8874;
constexpr u16 kErrCdow = 0x8875;
constexpr u16 kErrDtoc = 0x8876;
constexpr u16 kErrCtod = 0x8877;
constexpr u16 kErrDtos = 0x8878;

i32 day_number(const Item& it) { return static_cast<i32>(it.v.u); }

// DAY, MONTH, YEAR and DOW: one field of the decomposed date.
u16 date_part(u16 error, u16 (*part)(i32), u16 width) {
  Item& d = arg(1, 1);
  if (d.type != T_DATE) return error;
  set_long(d, part(day_number(d)), width);
  return 0;
}

void finish_text(const char* text, u32 n) {
  char* out = new_string(n);
  if (n) std::memcpy(out, text, n);
  finish(return_item(), 1);
}

// CMONTH and CDOW.
u16 date_name(u16 error, const char* (*name)(i32)) {
  Item& d = arg(1, 1);
  if (d.type != T_DATE) return error;
  const char* text = name(day_number(d));
  finish_text(text, static_cast<u32>(std::strlen(text)));
  return 0;
}

void put_two_digits(char* to, u32 v) {
  to[0] = static_cast<char>('0' + v / 10 % 10);
  to[1] = static_cast<char>('0' + v % 10);
}

}  // namespace

u16 op_date() {
  push_date(static_cast<u32>(DateToday()));
  return 0;
}

u16 op_day() { return date_part(kErrDay, DateDay, 3); }
u16 op_month() { return date_part(kErrMonth, DateMonth, 3); }
u16 op_year() { return date_part(kErrYear, DateYear, 5); }
u16 op_dow() { return date_part(kErrDow, DateWeekday, 2); }

u16 op_cmonth() { return date_name(kErrCmonth, DateMonthName); }
u16 op_cdow() { return date_name(kErrCdow, DateDayName); }

u16 op_dtoc() {
  Item& d = arg(1, 1);
  if (d.type != T_DATE) return kErrDtoc;
  char text[kDateFormatMax + 1];
  DateToText(text, day_number(d));
  finish_text(text, date_state.format_length);
  return 0;
}

u16 op_dtos() {
  Item& d = arg(1, 1);
  if (d.type != T_DATE) return kErrDtos;
  char text[kDateDigits];
  DateToDigits(text, day_number(d));
  finish_text(text, kDateDigits);
  return 0;
}

u16 op_ctod() {
  Item& s = arg(1, 1);
  if (!fn::is_string(s)) return kErrCtod;
  const i32 day = DateFromText(string_text(s), s.length());
  set_date(s, static_cast<u32>(day));
  return 0;
}

u16 op_seconds() {
  platform::SYSTEMTIME t;
  platform::GetLocalTime(&t);
  const double s = t.wHour * 3600.0 + t.wMinute * 60.0 + t.wSecond + t.wMilliseconds / 1000.0;
  Item* it = push_slot();
  set_double(*it, s, 0, 2);
  return 0;
}

u16 op_time() {
  platform::SYSTEMTIME t;
  platform::GetLocalTime(&t);
  char text[8] = {0, 0, ':', 0, 0, ':', 0, 0};
  put_two_digits(text, t.wHour);
  put_two_digits(text + 3, t.wMinute);
  put_two_digits(text + 6, t.wSecond);
  char* out = new_string(8);
  std::memcpy(out, text, 8);
  *push_slot() = return_item();
  return 0;
}

}  // namespace xbr
