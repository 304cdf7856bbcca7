// Day numbers: the Julian Day Number of a Gregorian date and back, today's
// date, and the date format and epoch state the text conversions use.
#include "convert/dates.h"

#include <cstring>

#include "core/settings.h"
#include "core/national.h"
#include "platform/clock.h"

namespace xbr {

// Converts between calendar dates and day numbers, with 0 for a date that does not exist.
// DateFromYMD completes short years and passes on to DateFromCalendar, which checks the date and
// computes; DateToYMD goes the other way. date_state carries the format and epoch for the text
// conversions, and install_date_handlers fills it from the settings and hooks later changes.
DateState date_state{"MM/DD/YY", 8, 1900, 0};

bool IsLeapYear(u32 year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

namespace {

u32 month_length(u32 month, u32 year) {
  static const u8 kLengths[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kLengths[month];
}

}  // namespace

// With the epoch at 1950, year 25 becomes 1975.
i32 DateFromYMD(u16 day, u16 month, u16 year) {
  if (year == 0 || year >= 3000) return 0;
  // A two-digit year counts from the epoch setting itself, not a window.
  const i64 y = year < 100 ? static_cast<i64>(settings.number[SET_EPOCH]) + year : year;
  return y < 3000 ? DateFromCalendar(day, month, static_cast<u16>(y)) : 0;
}

i32 DateFromCalendar(u16 day, u16 month, u16 year) {
  if (year == 0 || year >= 3000 || month == 0 || month > 12 || day == 0) return 0;
  const i64 y = year;
  if (day > month_length(month, static_cast<u32>(y))) return 0;
  const i64 m = month, d = day;
  // January and February count as months of the year before, which puts the leap day at the end of
  // the year. For 1 January 2000, a is -1 and the sum is 2483334 + 336 - 51 + 1 - 32075 = 2451545.
  const i64 a = m <= 2 ? -1 : 0;
  return static_cast<i32>((1461 * (y + 4800 + a)) / 4 + (367 * (m - 2 - 12 * a)) / 12 -
                          (3 * ((y + 4900 + a) / 100)) / 4 + d - 32075);
}

DateParts DateToYMD(i32 n) {
  DateParts p{};
  // The zeroed parts stand for the empty date.
  if (n < 1) return p;
  // 64-bit throughout: any positive day number must decompose without overflow.
  i64 l = static_cast<i64>(n) + 68569;
  const i64 k = 4 * l / 146097;
  l -= (146097 * k + 3) / 4;
  const i64 i = 4000 * (l + 1) / 1461001;
  l = l - 1461 * i / 4 + 31;
  const i64 j = 80 * l / 2447;
  p.day = static_cast<u16>(l - 2447 * j / 80);
  l = j / 11;
  p.month = static_cast<u16>(j + 2 - 12 * l);
  p.year = static_cast<u16>(100 * (k - 49) + i + l);
  // Sunday is 1: day 2451545 gives 6 + 1 = 7, a Saturday.
  p.weekday = static_cast<u16>((static_cast<i64>(n) + 1) % 7 + 1);
  return p;
}

i32 DateToday() {
  platform::SYSTEMTIME now{};
  platform::GetLocalTime(&now);
  return DateFromYMD(now.wDay, now.wMonth, now.wYear);
}

bool SetDateFormat(const char* text) {
  if (!text) return false;
  // An empty text is accepted but leaves the format as it was.
  if (!*text) return true;
  u32 n = 0;
  while (n < kDateFormatMax && text[n]) {
    date_state.format[n] = static_cast<char>(Upper(static_cast<u8>(text[n])));
    ++n;
  }
  date_state.format[n] = 0;
  date_state.format_length = static_cast<u16>(n);
  return true;
}

void SetEpoch() {
  date_state.epoch = settings.number[SET_EPOCH];
  date_state.epoch_in_century = static_cast<u16>(date_state.epoch % 100);
}

void install_date_handlers() {
  SetDateFormat(setting_text(SET_DATEFORMAT));
  SetEpoch();
  setting_handlers.date_format = SetDateFormat;
  setting_handlers.epoch = SetEpoch;
}

}  // namespace xbr
