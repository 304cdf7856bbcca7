// Dates: day numbers, their text forms, the date format and epoch, and the
// Spanish day and month names.
//
// A date value holds one signed 32-bit day number, the Julian Day Number of
// the date in the Gregorian calendar; 0 is the empty date, and every number
// below 1 decomposes to the empty date.  Valid dates run from year 1 to year
// 2999 (a year below 100 is first taken relative to the epoch).
//
// Text forms:
//   DTOC  the date format (upper case, at most 10 characters) with its first
//         "DD", first "MM" and first "YYYY" (or, without one, first "YY")
//         replaced by digits, or by blanks for the empty date;
//   DTOS  exactly 8 characters YYYYMMDD, 8 blanks for the empty date; the
//         same text is the on-disk form of date fields;
//   CTOD  digits read into the fields in the order the date format gives.
// The names are Windows-1252 text.
#pragma once

#include "core/types.h"

namespace xbr {

inline constexpr u32 kDateFormatMax = 10;
inline constexpr u32 kDateDigits = 8;

// Conversion state derived from settings 4 and 5; changed only through
// SetDateFormat and SetEpoch.
struct DateState {
  char format[kDateFormatMax + 1];  // upper case, zero-terminated
  u16 format_length;
  u16 epoch;          // E, the epoch year
  u16 epoch_in_century;  // E mod 100
};
extern DateState date_state;

// A decomposed date; all four fields 0 for the empty date.
struct DateParts {
  u16 day;
  u16 month;
  u16 year;
  u16 weekday;  // 1 = Sunday .. 7 = Saturday
};

// Day numbers.
i32 DateFromYMD(u16 day, u16 month, u16 year);  // 0 when invalid
// The same for the year as written: a year below 100 is that year, not one
// of the epoch's century (the YYYYMMDD of a date field).
i32 DateFromCalendar(u16 day, u16 month, u16 year);
DateParts DateToYMD(i32 n);
i32 DateToday();  // the local date
bool IsLeapYear(u32 year);

// Text forms.  DateToText writes date_state.format_length characters and a
// terminating zero (dest holds kDateFormatMax + 1); DateToDigits writes
// exactly kDateDigits characters and no terminator.
void DateToText(char* dest, i32 n);
void DateToDigits(char* dest, i32 n);
i32 DateFromText(const char* text, u32 length);
i32 DateFromDigits(const char* text, u32 length);

// The handlers the settings function calls after settings 4 and 5 change.
// SetDateFormat: a null text fails, the empty text succeeds and changes
// nothing, any other text gives its first 10 characters upper-cased.
// SetEpoch re-reads setting 5.
bool SetDateFormat(const char* text);
void SetEpoch();

// Applies settings 4 and 5 to the conversions and installs the two handlers
// above for the settings function.  Start-up calls it after it has given the
// settings their start values.
void install_date_handlers();

// Name tables: index 0 is the empty text, 1..7 Sunday..Saturday, 1..12
// January..December; an index outside the table gives the empty text.
const char* DayName(u32 i);
const char* MonthName(u32 i);

// What the date instructions compute from a day number.
inline u16 DateDay(i32 n) { return DateToYMD(n).day; }
inline u16 DateMonth(i32 n) { return DateToYMD(n).month; }
inline u16 DateYear(i32 n) { return DateToYMD(n).year; }
inline u16 DateWeekday(i32 n) { return DateToYMD(n).weekday; }
inline const char* DateDayName(i32 n) { return DayName(DateToYMD(n).weekday); }      // CDOW
inline const char* DateMonthName(i32 n) { return MonthName(DateToYMD(n).month); }  // CMONTH

}  // namespace xbr
