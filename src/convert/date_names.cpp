// The Spanish names of the days of the week and of the months, in
// Windows-1252 (0xE9 is e acute, 0xE1 a acute).
#include "convert/dates.h"

namespace xbr {

namespace {

// \341 is \xE1 (a with acute), in octal so that the "ba" after it stays letters.
const char* const kDayNames[] = {
    "", "Domingo", "Lunes", "Martes", "Mi\xE9rcoles", "Jueves", "Viernes", "S\341bado",
};

const char* const kMonthNames[] = {
    "",      "Enero",  "Febrero", "Marzo",      "Abril",   "Mayo",      "Junio",
    "Julio", "Agosto", "Septiembre", "Octubre", "Noviembre", "Diciembre",
};

template <u32 N>
const char* entry(const char* const (&table)[N], u32 i) {
  return i < N ? table[i] : "";
}

}  // namespace

const char* DayName(u32 i) { return entry(kDayNames, i); }
const char* MonthName(u32 i) { return entry(kMonthNames, i); }

}  // namespace xbr
