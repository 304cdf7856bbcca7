// Dates: day numbers against an independent calendar walk, the DTOC, DTOS
// and CTOD texts under several formats and epochs, the Spanish names, and
// the date texts of the built-in interface.
#include <time.h>

#include <climits>
#include <cstring>
#include <string>

#include "core/memory.h"
#include "core/symbols.h"
#include "convert/dates.h"
#include "natives/value_text.h"
#include "runtime_fixture.h"
#include "values/api.h"

namespace xbr::test {
namespace {

const char* const kTrivial = "module\n  symbol MAIN\nproc MAIN\n  ENDPROC\nendproc\n";

// The conversions read one shared format and epoch from date_state, so a test sets these before
// the dtoc or ctod that depends on them. SetUp leaves the start-up values in force: format
// MM/DD/YY and epoch 1900. Expected values mostly come from DateFromYMD, which the first tests
// check against fixed numbers and a separate calendar.
class DatesTest : public RuntimeTest {
 protected:
  void SetUp() override {
    start(kTrivial);
    install_date_handlers();  // harmless when start-up has already done it
  }
  // The ASSERT macros need a function returning void, and a failure here leaves only this helper,
  // not the test that called it.
  static void use_format(const char* f) { ASSERT_TRUE(SetDateFormat(f)); }
  static void use_epoch(u16 e) {
    // SetEpoch takes no argument, so the number must be in the settings before it is called.
    settings.number[SET_EPOCH] = e;
    SetEpoch();
  }
  static std::string dtoc(i32 n) {
    char out[kDateFormatMax + 1];
    DateToText(out, n);
    return out;
  }
  static std::string dtos(i32 n) {
    // DateToDigits writes no terminating zero, so the buffer has no room for one and the string is
    // built with an explicit length.
    char out[kDateDigits];
    DateToDigits(out, n);
    return std::string(out, kDateDigits);
  }
  static i32 ctod(const char* text) { return DateFromText(text, static_cast<u32>(std::strlen(text))); }
};

TEST_F(DatesTest, DayNumbersFromDayMonthYear) {
  struct Case {
    u16 d, m, y;
    i32 expected;
  };
  // The result 0, the empty date, stands for every rejected combination. Year 0 is rejected here,
  // year 1 becomes 1901, and year 100 is the first taken as it stands. The last accepted day is 31
  // December 2999.
  const Case cases[] = {
      {1, 1, 2000, 2451545},   {29, 2, 2000, 2451604}, {29, 2, 2004, 2453065}, {29, 2, 1900, 0},
      {29, 2, 2100, 0},        {28, 2, 2100, 2488128}, {31, 12, 2999, 2816787}, {1, 1, 3000, 0},
      {31, 12, 3000, 0},       {0, 1, 2000, 0},        {1, 0, 2000, 0},         {1, 13, 2000, 0},
      {31, 4, 2000, 0},        {32, 1, 2000, 0},       {1, 1, 0, 0},            {1, 1, 100, 1757585},
      {1, 1, 1, 2415386},      {25, 12, 99, 2451538},  // two-digit years: epoch 1900 added
  };
  for (const Case& c : cases)
    EXPECT_EQ(DateFromYMD(c.d, c.m, c.y), c.expected) << c.d << "/" << c.m << "/" << c.y;
}

TEST_F(DatesTest, LeapYears) {
  struct Case {
    u16 year;
    bool leap;
  };
  for (const Case& c : {Case{2000, true}, Case{1900, false}, Case{2100, false}, Case{2004, true},
                        Case{2001, false}, Case{2400, true}}) {
    EXPECT_EQ(IsLeapYear(c.year), c.leap) << c.year;
    // The same rule seen from the other side: 29 February is composed only in a leap year and
    // gives 0 otherwise.
    EXPECT_EQ(DateFromYMD(29, 2, c.year) != 0, c.leap) << c.year;
  }
}

// Every day from 1 January 100 to 31 December 2999, walked with an
// independent calendar: decomposition, composition and weekday agree.
TEST_F(DatesTest, EveryDayDecomposesAndComposesBack) {
  // The walk cannot begin earlier, because DateFromYMD adds the epoch to years below 100.
  const i32 first = DateFromYMD(1, 1, 100);
  ASSERT_EQ(first, 1757585);
  u16 d = 1, m = 1, y = 100;
  // Weekdays run from 1 for Sunday to 7 for Saturday, so Friday is 6.
  u16 weekday = 6;  // 1 January 100 was a Friday
  // The loop covers 1,059,203 days. The checks are ASSERTs so that the first mismatch ends the
  // test instead of repeating on every later day.
  for (i32 n = first;; ++n) {
    const DateParts p = DateToYMD(n);
    ASSERT_EQ(p.day, d) << n;
    ASSERT_EQ(p.month, m) << n;
    ASSERT_EQ(p.year, y) << n;
    ASSERT_EQ(p.weekday, weekday) << n;
    ASSERT_EQ(DateFromYMD(d, m, y), n);
    // Leaving after the checks but before the step forward means the last day is verified too.
    if (d == 31 && m == 12 && y == 2999) break;
    static const u16 kLength[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Worked out here rather than with IsLeapYear, so that a mistake there cannot cancel itself
    // out. The Gregorian rule is applied to early years as well: year 100 has no 29 February.
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    const u16 length = (m == 2 && leap) ? 29 : kLength[m];
    if (++d > length) {
      d = 1;
      if (++m > 12) m = 1, ++y;
    }
    weekday = weekday == 7 ? 1 : weekday + 1;
  }
  EXPECT_EQ(DateFromYMD(1, 1, 3000), 0);
}

TEST_F(DatesTest, EmptyAndNegativeDayNumbersDecomposeToZeros) {
  for (i32 n : {0, -1, INT_MIN}) {
    const DateParts p = DateToYMD(n);
    EXPECT_EQ(p.day + p.month + p.year + p.weekday, 0) << n;
  }
  const DateParts p = DateToYMD(2451545);
  EXPECT_EQ(p.day, 1);
  EXPECT_EQ(p.month, 1);
  EXPECT_EQ(p.year, 2000);
  EXPECT_EQ(p.weekday, 7);  // Saturday
}

TEST_F(DatesTest, DtocFollowsTheDateFormat) {
  struct Case {
    const char* format;
    i32 day;
    const char* expected;
  };
  const i32 xmas99 = DateFromYMD(25, 12, 1999), march01 = DateFromYMD(5, 3, 2001);
  // An empty or negative day keeps the separators and blanks out the fields. A third letter beyond
  // a two-letter field is copied as text in its upper-cased form: "yyy" gives 99 and then Y, "ddd"
  // gives 05 and then D.
  const Case cases[] = {
      {"mm/dd/yy", xmas99, "12/25/99"},     {"mm/dd/yy", 0, "  /  /  "},
      {"dd/mm/yyyy", xmas99, "25/12/1999"}, {"dd/mm/yyyy", 0, "  /  /    "},
      {"yyyy.mm.dd", xmas99, "1999.12.25"}, {"DD-MM-YYYY", march01, "05-03-2001"},
      {"mm/yy", xmas99, "12/99"},           {"dd.mm", march01, "05.03"},
      {"yy", march01, "01"},                {"dd/mm/yyy", xmas99, "25/12/99Y"},
      {"mm/dd/yy", -7, "  /  /  "},         {"ddd mm", march01, "05D 03"},
  };
  for (const Case& c : cases) {
    use_format(c.format);
    EXPECT_EQ(dtoc(c.day), c.expected) << c.format;
  }
}

TEST_F(DatesTest, ShownValuesUseTheDateFormat) {
  Item date;
  set_date(date, static_cast<u32>(DateFromYMD(25, 12, 1999)));
  u32 length = 0;
  const char* text = ValueToText(date, &length);
  EXPECT_EQ(std::string(text, length), "12/25/99");
  use_format("dd-mm-yyyy");
  text = ValueToText(date, &length);
  EXPECT_EQ(std::string(text, length), "25-12-1999");
}

TEST_F(DatesTest, SetDateFormatUpperCasesAndCutsAtTenCharacters) {
  EXPECT_STREQ(date_state.format, "MM/DD/YY");  // the start-up format applied
  use_format("dd/mm/yyyy");
  EXPECT_STREQ(date_state.format, "DD/MM/YYYY");
  EXPECT_EQ(date_state.format_length, 10);
  // Fourteen characters are given; the first ten are kept and ", hh" is dropped.
  use_format("yyyy-mm-dd, hh");
  EXPECT_STREQ(date_state.format, "YYYY-MM-DD");
  EXPECT_EQ(date_state.format_length, 10);
  // The empty text is accepted, as use_format asserts, yet the previous format stays. A null
  // pointer leaves it too, but is reported as false.
  use_format("");
  EXPECT_STREQ(date_state.format, "YYYY-MM-DD");
  EXPECT_FALSE(SetDateFormat(nullptr));
  EXPECT_STREQ(date_state.format, "YYYY-MM-DD");
}

TEST_F(DatesTest, StartupSettingsAreAppliedByTheInstaller) {
  // The setting owns its text, so the old one is freed and the new one is allocated rather than
  // pointed at a literal.
  mem_free(settings.text[SET_DATEFORMAT]);
  settings.text[SET_DATEFORMAT] = mem_strndup("dd.mm.yyyy", 10);
  settings.number[SET_EPOCH] = 1950;
  // SetUp has already run the installer once; this second run must pick up the settings as they
  // are now.
  install_date_handlers();
  EXPECT_EQ(dtoc(DateFromYMD(5, 3, 2001)), "05.03.2001");
  EXPECT_EQ(date_state.epoch, 1950);
  // The epoch's place in its century, 1950 modulo 100, is where the two-digit window begins.
  EXPECT_EQ(date_state.epoch_in_century, 50);
}

// Through the settings function: the setting keeps the text as given, the
// conversions use it upper-cased and cut, and the epoch is re-applied.
TEST_F(DatesTest, SettingsFunctionAppliesFormatAndEpoch) {
  const i32 march01 = DateFromYMD(5, 3, 2001);
  // The trailing blank is the eleventh character: the setting keeps it, while the conversion
  // format is cut to ten.
  call("SET", {long_item(SET_DATEFORMAT), string_literal("dd/mm/yyyy ")});
  EXPECT_STREQ(setting_text(SET_DATEFORMAT), "dd/mm/yyyy ");
  EXPECT_EQ(dtoc(march01), "05/03/2001");
  call("SET", {long_item(SET_DATEFORMAT), string_literal("")});
  EXPECT_EQ(dtoc(march01), "05/03/2001");  // the empty text changes no conversion
  call("SET", {long_item(SET_DATEFORMAT), string_literal("mm/dd/yy")});
  call("SET", {long_item(SET_EPOCH), long_item(1950)});
  // With epoch 1950, two-digit years from 50 up belong to 1950-1999 and lower ones to 2000-2049.
  EXPECT_EQ(ctod("01/01/49"), DateFromYMD(1, 1, 2049));
  EXPECT_EQ(ctod("01/01/50"), DateFromYMD(1, 1, 1950));
}

TEST_F(DatesTest, CtodWithTheDefaultFormat) {
  struct Case {
    const char* text;
    i32 expected;
  };
  const i32 xmas99 = DateFromYMD(25, 12, 1999);
  // Blanks are skipped without ending a field, whereas slashes, dots and dashes separate fields.
  // "12 25 99" therefore becomes one long month and fails, while " 12 /25/ 99" still reads as
  // three fields.
  const Case cases[] = {
      {"12/25/99", xmas99},
      {"12.25.99", xmas99},
      {"12-25-99", xmas99},
      {"12//25/99", xmas99},  // the second slash does nothing
      {"/12/25/99", xmas99},  // nor does one before the first digit
      {" 12 /25/ 99", xmas99},
      {"12/25/99/31", xmas99},  // digits after the third field are ignored
      {"1/2/3", DateFromYMD(2, 1, 1903)},
      {"12 25 99", 0},  // 122599 read into the month
      {"13/01/99", 0},
      {"02/30/99", 0},
      {"", 0},
      {"  /  /  ", 0},
      {"12/25", DateFromYMD(25, 12, 1900)},  // year 0 completed from the epoch
  };
  for (const Case& c : cases) EXPECT_EQ(ctod(c.text), c.expected) << '"' << c.text << '"';
  // Only "12/25" lies within the five characters, so the year is missing and becomes 1900.
  EXPECT_EQ(DateFromText("12/25/99", 5), DateFromYMD(25, 12, 1900));  // the length counts
}

TEST_F(DatesTest, CtodFollowsTheFormatAndTheEpoch) {
  struct Case {
    u16 epoch;
    const char* format;
    const char* text;
    u16 d, m, y;
  };
  // The window belongs to the short year format. With epoch 1950, "03" under "dd/mm/yyyy" is
  // simply 1950 + 3 = 1953, where the window would give 2003. A year typed in full is left alone.
  const Case cases[] = {
      {1950, "mm/dd/yy", "01/01/49", 1, 1, 2049},
      {1950, "mm/dd/yy", "01/01/50", 1, 1, 1950},
      {1950, "mm/dd/yy", "12/31/99", 31, 12, 1999},
      {1900, "mm/dd/yy", "01/01/00", 1, 1, 1900},
      {1900, "dd/mm/yyyy", "01/02/03", 1, 2, 1903},  // 10 characters: epoch added, no window
      {1950, "dd/mm/yyyy", "01/02/03", 1, 2, 1953},
      {1950, "dd/mm/yyyy", "01/02/2003", 1, 2, 2003},
      {1900, "yyyy.mm.dd", "1999.12.25", 25, 12, 1999},
      {1900, "dd-mm-yy", "25-12-99", 25, 12, 1999},
  };
  for (const Case& c : cases) {
    // Both must be set before ctod reads the text. The expected dates use full years, so the epoch
    // does not alter them.
    use_epoch(c.epoch);
    use_format(c.format);
    EXPECT_EQ(ctod(c.text), DateFromYMD(c.d, c.m, c.y)) << c.format << " " << c.text << " " << c.epoch;
  }
  // The two-digit year of DateFromYMD is the epoch plus the year, unwindowed.
  use_epoch(1950);
  // 1950 + 49 = 1999, although ctod reads the text year 49 as 2049 under the same epoch.
  EXPECT_EQ(DateFromYMD(1, 1, 49), DateFromYMD(1, 1, 1999));
}

TEST_F(DatesTest, DtosAndTheDigitsOfDateFields) {
  const i32 march01 = DateFromYMD(5, 3, 2001);
  EXPECT_EQ(dtos(march01), "20010305");
  EXPECT_EQ(dtos(0), "        ");
  EXPECT_EQ(dtos(-3), "        ");
  struct Case {
    const char* text;
    u32 length;
    i32 expected;
  };
  // Characters after the eighth are ignored and fewer than eight give 0, as do an impossible day
  // and a year past 2999.
  const Case cases[] = {
      {"20010305", 8, march01}, {"2001030512", 10, march01}, {"        ", 8, 0},
      {"2001030", 7, 0},        {"20010230", 8, 0},          {"30000101", 8, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(DateFromDigits(c.text, c.length), c.expected) << c.text;
  // A day number far beyond year 9999 still gives exactly eight characters.
  char out[kDateDigits + 1];
  // The spare byte is a sentinel: a ninth digit or a terminating zero would overwrite it.
  out[kDateDigits] = '#';
  DateToDigits(out, INT_MAX);
  EXPECT_EQ(out[kDateDigits], '#');
}

TEST_F(DatesTest, SpanishNamesInWindows1252) {
  // The literal is split because b and a are hexadecimal digits and would be read as part of the
  // \xE1 escape. The r after \xE9 below is not one, so that name needs no split.
  EXPECT_STREQ(DateDayName(DateFromYMD(1, 1, 2000)), "S\xE1" "bado");
  EXPECT_STREQ(DateDayName(DateFromYMD(2, 1, 2000)), "Domingo");
  EXPECT_STREQ(DateDayName(DateFromYMD(5, 1, 2000)), "Mi\xE9rcoles");
  EXPECT_STREQ(DateMonthName(DateFromYMD(13, 9, 2023)), "Septiembre");
  EXPECT_STREQ(DateMonthName(DateFromYMD(1, 12, 2023)), "Diciembre");
  EXPECT_STREQ(DateDayName(0), "");
  EXPECT_STREQ(DateMonthName(0), "");
  // Numbers just past the last weekday and the last month give an empty string, not a null
  // pointer.
  EXPECT_STREQ(DayName(8), "");
  EXPECT_STREQ(MonthName(13), "");
  EXPECT_EQ(DateWeekday(DateFromYMD(2, 1, 2000)), 1);
}

TEST_F(DatesTest, TodayIsTheLocalDate) {
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  const i32 today = DateToday();
  EXPECT_EQ(DateYear(today), local.tm_year + 1900);
  // tm_yday counts from 0 at 1 January, as this difference does: 5 March 2001 gives 31 + 28 + 4 =
  // 63 either way.
  EXPECT_EQ(today - DateFromYMD(1, 1, static_cast<u16>(local.tm_year + 1900)), local.tm_yday);
}

// A built-in that returns the date of its first parameter's date text.
std::string echoed;
// Keeping the text in echoed lets the test inspect what the parameter was read as, and keeps the
// characters alive while ret_date_text reads them.
void date_echo() {
  echoed = par_date_text(1);
  ret_date_text(echoed.c_str());
}
const Function kDateEcho{date_echo, nullptr, nullptr};

TEST_F(DatesTest, BuiltinInterfaceDateTexts) {
  // The symbol stores a pointer to the Function, which is why kDateEcho lives at namespace scope
  // rather than in the test.
  find_or_create("DATEECHO")->fn = &kDateEcho;
  struct Case {
    Item arg;
    const char* text;
    u32 day;
  };
  Item date, number, blank;
  set_date(date, static_cast<u32>(DateFromYMD(5, 3, 2001)));
  set_long(number, 2451545, 10);  // a number is taken as a day number
  set_date(blank, 0);
  // Each value makes a round trip: the parameter becomes eight characters, and these become the
  // returned date. A blank text comes back as day 0, still of type date.
  const Case cases[] = {
      {date, "20010305", date.v.u},
      {number, "20000101", 2451545},
      {blank, "        ", 0},
      {string_literal("20010305"), "        ", 0},  // a string is no date
  };
  for (const Case& c : cases) {
    const Item result = call("DATEECHO", {c.arg});
    EXPECT_EQ(echoed, c.text);
    EXPECT_EQ(result.type, T_DATE);
    EXPECT_EQ(result.v.u, c.day);
  }
  call("DATEECHO");  // no parameter at all
  EXPECT_EQ(echoed, "        ");
}

TEST_F(DatesTest, ReturningShortOrMissingDateTexts) {
  // A reference to the ReturnItem itself, so each ret_date_text below shows through r.
  Item& r = return_item();
  for (const char* text : {static_cast<const char*>(nullptr), "", "2001", "2001030"}) {
    // Resetting to the number 1 ensures that neither the type nor the zero can be left over from
    // the previous turn.
    set_long(r, 1, 0);
    ret_date_text(text);
    EXPECT_EQ(r.type, T_DATE);
    EXPECT_EQ(r.v.u, 0u) << (text ? text : "null");
  }
  ret_date_text("19991225");
  EXPECT_EQ(r.v.u, static_cast<u32>(DateFromYMD(25, 12, 1999)));
}

}  // namespace
}  // namespace xbr::test
