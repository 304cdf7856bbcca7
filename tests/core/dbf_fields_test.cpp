// Field values to and from the bytes of a DBF record: numbers laid out in
// their width (asterisks only when the error handler accepts them), strings
// cut and padded, dates and their limits, logicals read leniently, the type
// errors; the descriptors a table is created with and those it refuses.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "convert/dates.h"
#include "platform/files.h"
#include "rdd/workareas.h"
#include "table_fixture.h"
#include "values/arrays.h"
#include "values/stack.h"
#include "vm/vm.h"

namespace xbr::test {
namespace {

// Checks how item values become the bytes of a DBF record and back, and which structures DBCREATE
// writes or refuses. The value tests create a small table, open it, append record 1 and put values
// into it; stored() then commits and cuts the raw bytes out of the file. One test goes the other
// way and writes a file by hand before reading it as a table. The table must be open before put,
// get or compile is called, since they work on the current area. Where an error is expected,
// trap_errors() lets it come back in the Outcome.
class DbfFieldsTest : public TableTest {
 protected:
  // The bytes of record 1's field, from the file.
  std::string stored(const std::string& file, u32 offset, u32 width) {
    // Commits first, because a changed record may still be in memory while the file holds older
    // bytes.
    attempt("DBCOMMIT");
    const std::string bytes = bytes_of(file + ".dbf");
    // Bytes 8 and 9 give the header length, which is where record 1 begins. The record's own byte
    // 0 is the deletion mark, so the first field has offset 1.
    const u32 header = load_u16(reinterpret_cast<const u8*>(bytes.data()) + 8);
    return bytes.substr(header + offset, width);
  }
};

TEST_F(DbfFieldsTest, ValuesAreLaidOutInTheirFields) {
  create("t", {{"N", "N", 5, 1}, {"C", "C", 10, 0}, {"D", "D", 8, 0}, {"L", "L", 1, 0}, {"I", "N", 6, 0}});
  use("t");
  attempt("DBAPPEND");
  // Numbers are rounded to the field's decimals with halves going away from zero, so 123.456 gives
  // 123.5 and -2.25 gives -2.3. They are aligned right and text is aligned left. Day 0 is the
  // empty date, stored as eight blanks.
  struct Case {
    const char* field;
    Item value;
    u32 offset, width;
    std::string bytes;
  } cases[] = {
      {"N", number(123.456, 7, 3), 1, 5, "123.5"},
      {"N", number(-2.25), 1, 5, " -2.3"},
      {"I", long_item(-42), 25, 6, "   -42"},
      {"C", text("abcdefghijkl"), 6, 10, "abcdefghij"},
      {"C", text("ab"), 6, 10, "ab        "},
      {"D", date_item(static_cast<u32>(DateFromYMD(29, 2, 2000))), 16, 8, "20000229"},
      {"D", date_item(static_cast<u32>(DateFromYMD(31, 12, 1899))), 16, 8, "18991231"},
      {"D", date_item(0), 16, 8, "        "},
      {"L", logical_item(true), 24, 1, "T"},
      {"L", logical_item(false), 24, 1, "F"},
  };
  for (const Case& c : cases) {
    Outcome o = put(c.field, c.value);
    ASSERT_FALSE(o.raised) << c.field << " " << o.error.subcode;
    EXPECT_EQ(stored("t", c.offset, c.width), c.bytes) << c.field;
  }
}

TEST_F(DbfFieldsTest, ATooWideNumberIsAnErrorBeforeItTouchesTheRecord) {
  create("t", {{"N", "N", 5, 1}});
  use("t");
  attempt("DBAPPEND");
  // A value that fits goes in first, so that there is something to find unchanged after the
  // refused one.
  put("N", number(1.5));
  trap_errors();
  // With one decimal this would need eight characters, 123456.0, and the field has five.
  Outcome o = put("N", long_item(123456));
  ASSERT_TRUE(o.raised);
  EXPECT_EQ(o.error.subsystem, "DBF");
  EXPECT_EQ(o.error.gencode, 34);
  EXPECT_EQ(o.error.subcode, 1021);
  EXPECT_TRUE(o.error.flags & 4);  // can default
  // Left through BREAK: the record keeps its old value.
  EXPECT_EQ(number_of(get("N")), 1.5);
  EXPECT_EQ(stored("t", 1, 5), "  1.5");
}

// No trap_errors() here: the installed block must answer the error itself, so that put carries on
// and fills the whole width with asterisks.
TEST_F(DbfFieldsTest, TheAsterisksAreStoredWhenTheHandlerDefaults) {
  create("t", {{"N", "N", 5, 1}});
  use("t");
  attempt("DBAPPEND");
  // The error block answers false: the default action.
  Item quiet = wa()->methods->compile(wa(), const_cast<char*>(".F.")) == 0 ? keep(*wa()->result) : nil_item();
  call("ERRORBLOCK", {quiet});
  put("N", long_item(123456));
  EXPECT_EQ(stored("t", 1, 5), "*****");
}

TEST_F(DbfFieldsTest, ValuesOfTheWrongTypeAreRefused) {
  create("t", {{"N", "N", 5, 0}, {"C", "C", 4, 0}, {"D", "D", 8, 0}, {"L", "L", 1, 0}});
  use("t");
  attempt("DBAPPEND");
  trap_errors();
  // No conversion is tried: digits in a text are refused by the numeric and the date field alike,
  // and NIL is refused by the logical one. The last case is 1 January 3000, one day past the
  // limit.
  const std::vector<std::pair<const char*, Item>> cases = {
      {"N", text("12")},       {"C", long_item(1)},   {"D", text("20000101")}, {"L", long_item(1)},
      {"N", logical_item(true)}, {"D", long_item(3)}, {"C", date_item(1)},    {"L", nil_item()},
      // Years past 2999 cannot be read back from the field.
      {"D", date_item(static_cast<u32>(DateFromYMD(31, 12, 2999)) + 1)},
  };
  for (const auto& [field, value] : cases) {
    Outcome o = put(field, value);
    ASSERT_TRUE(o.raised) << field;
    EXPECT_EQ(o.error.gencode, 33) << field;
    EXPECT_EQ(o.error.subcode, 1020) << field;
  }
}

TEST_F(DbfFieldsTest, FieldsOfAnotherProgramReadAsItsValues) {
  // Logical bytes of every kind, dates valid and not, numbers with blanks
  // and asterisks.
  std::string file = dbf_header(0x03, 6, {descriptor("L", 'L', 1), descriptor("D", 'D', 8), descriptor("N", 'N', 6, 2)},
                                16, false);
  // Each record is 16 bytes: the deletion mark, one for L, eight for D and six for N. The second
  // has month 13, and the last has a blank logical and a date of only seven digits.
  const char* records[] = {" y20240131  1.50", " N19991301 -0.25", " f        ******",
                           " t00000000    12", " Y20000229      ", "  2000022  3.141"};
  for (const char* r : records) file += r;
  write_bytes("other.dbf", file);
  use("other");
  // Both y and t count as true in the cases used, while N, f and a blank are false. An invalid or
  // blank date reads as day 0, and a number of blanks or asterisks as 0. The decimal point in the
  // bytes decides, not the descriptor: 12 stays 12, and 3.141 keeps its third decimal in a field
  // with two.
  struct Expect {
    bool logical;
    i32 day;
    double number;
  } expected[] = {{true, DateFromYMD(31, 1, 2024), 1.5}, {false, 0, -0.25}, {false, 0, 0},
                  {true, 0, 12},                         {true, DateFromYMD(29, 2, 2000), 0}, {false, 0, 3.141}};
  for (u32 n = 1; n <= 6; ++n) {
    attempt("DBGOTO", {long_item(static_cast<i32>(n))});
    EXPECT_EQ(get("L").v.u != 0, expected[n - 1].logical) << n;
    EXPECT_EQ(static_cast<i32>(get("D").v.u), expected[n - 1].day) << n;
    EXPECT_DOUBLE_EQ(number_of(get("N")), expected[n - 1].number) << n;
  }
}

TEST_F(DbfFieldsTest, ATableIsCreatedWithTheDescriptorsItsFieldsNeed) {
  create("t", {{"NAME", "C", 300, 0}, {"PRICE", "F", 9, 2}, {"DAY", "D", 8, 0}, {"OK", "L", 1, 0}});
  const std::string bytes = bytes_of("t.dbf");
  // The 32-byte header start, four descriptors of 32, two closing bytes and the end mark make 163
  // bytes for a table without records.
  ASSERT_EQ(bytes.size(), 32u + 4 * 32 + 2 + 1);
  EXPECT_EQ(load_u16(reinterpret_cast<const u8*>(bytes.data()) + 8), 32 * 4 + 34);
  EXPECT_EQ(load_u16(reinterpret_cast<const u8*>(bytes.data()) + 10), 1 + 300 + 9 + 8 + 1);
  // A character width past 255 takes both width bytes.
  EXPECT_EQ(bytes.substr(32, 5), std::string("NAME\0", 5));
  EXPECT_EQ(bytes[32 + 11], 'C');
  // 300 is 0x012C. The low byte is here and the high byte follows in the place where a numeric
  // field keeps its decimals.
  EXPECT_EQ(static_cast<u8>(bytes[32 + 16]), 0x2C);
  EXPECT_EQ(static_cast<u8>(bytes[32 + 17]), 0x01);
  // F is written as N.
  EXPECT_EQ(bytes[64 + 11], 'N');
  // The explicit length is needed because the zero byte would otherwise end the string.
  EXPECT_EQ(bytes.substr(bytes.size() - 3), std::string("\x0D\x00\x1A", 3));
  // The year byte counts from 1900.
  EXPECT_EQ(static_cast<u8>(bytes[1]) + 1900, DateYear(DateToday()));

  create("one", {{"A", "C", 1, 0}});
  EXPECT_EQ(bytes_of("one.dbf").size(), 67u);
}

TEST_F(DbfFieldsTest, DescriptionsTheFileCannotHoldAreRefusedAndNothingIsCreated) {
  trap_errors();
  const std::string long_name(11, 'A');
  // The last case needs 1 + 65535 + 2 = 65538 bytes with the deletion mark, too many for a 16-bit
  // record length. For N 5,4 the point and four decimals use up all five places, leaving none for
  // a digit before the point.
  struct Case {
    std::vector<FieldSpec> fields;
    const char* why;
    u16 subcode = 1026;
  } cases[] = {
      {{{"", "C", 5, 0}}, "empty name", 1014},
      {{{long_name.c_str(), "C", 5, 0}}, "name of 11 characters"},
      {{{"1AB", "C", 5, 0}}, "name starting with a digit"},
      {{{"A-B", "C", 5, 0}}, "name with a dash"},
      {{{"NAME", "C", 5, 0}, {"name", "N", 3, 0}}, "name used twice"},
      {{{"A", "X", 5, 0}}, "unknown type"},
      {{{"A", "C", 0, 0}}, "character width 0"},
      {{{"A", "C", 65536, 0}}, "character width 65,536"},
      {{{"A", "N", 0, 0}}, "numeric width 0"},
      {{{"A", "N", 256, 0}}, "numeric width 256"},
      {{{"A", "N", 5, 4}}, "decimals leaving no room"},
      {{{"A", "C", 65535, 0}, {"B", "C", 2, 0}}, "record over 65,535 bytes"},
  };
  for (const Case& c : cases) {
    std::vector<Item> rows;
    for (const FieldSpec& f : c.fields)
      rows.push_back(array({text(f.name), text(f.type), long_item(f.len), long_item(f.dec)}));
    Outcome o = attempt("DBCREATE", {text("bad"), array(rows)});
    ASSERT_TRUE(o.raised) << c.why;
    EXPECT_EQ(o.error.gencode, 1) << c.why;
    EXPECT_EQ(o.error.subcode, c.subcode) << c.why;
    EXPECT_TRUE(bytes_of("bad.dbf").empty()) << c.why;
  }
  std::vector<Item> rows;
  // Here the header is what overflows: 32 + 2047 * 32 + 2 = 65538 does not fit its 16-bit length,
  // though the record would be only 2048 bytes.
  for (int i = 0; i < 2047; ++i)
    rows.push_back(array({text("F" + std::to_string(i)), text("C"), long_item(1), long_item(0)}));
  Outcome o = attempt("DBCREATE", {text("bad"), array(rows)});
  ASSERT_TRUE(o.raised);
  EXPECT_EQ(o.error.subcode, 1026);
  // The widest that fits is accepted.
  EXPECT_FALSE(attempt("DBCREATE", {text("wide"), structure({{"A", "C", 65534, 0}})}).raised);
  // Dates, logicals and memos take their one width whatever is asked.
  ASSERT_FALSE(attempt("DBCREATE", {text("fixed"), structure({{"D", "D", 10, 0}, {"L", "L", 2, 0}, {"M", "M", 4, 0}})})
                   .raised);
  use("fixed");
  Item shape = attempt("DBSTRUCT").value;
  // The widths asked for were 10, 2 and 4; element 3 of each DBSTRUCT row shows the ones used
  // instead.
  const i32 widths[] = {8, 1, 10};
  for (u32 i = 1; i <= 3; ++i) {
    Item row, width;
    array_get(shape, i, MASK_ANY, row);
    array_get(row, 3, MASK_ANY, width);
    EXPECT_EQ(number_of(width), widths[i - 1]) << i;
  }
}

TEST_F(DbfFieldsTest, AFullDiskAtCreateIsAnErrorAndLeavesNoHalfFile) {
  trap_errors();
  platform::inject_file_fault(platform::FileFault::DISK_FULL, 1);
  Outcome o = attempt("DBCREATE", {text("full"), structure({{"A", "C", 5, 0}, {"B", "N", 4, 0}})});
  // Switched off before the checks, since a failing ASSERT returns at once and would leave the
  // fault active.
  platform::inject_file_fault(platform::FileFault::NONE, 0);
  ASSERT_TRUE(o.raised);
  EXPECT_EQ(o.error.gencode, 20);
  EXPECT_EQ(o.error.subcode, 1004);
  EXPECT_TRUE(bytes_of("full.dbf").empty());
  // A create that cannot even make the file leaves an existing one alone.
  write_bytes("keep.dbf", "someone else's table");
  // Without write permission the create fails on opening the file, before its contents could be
  // cut.
  ASSERT_EQ(chmod(path("keep.dbf").c_str(), 0444), 0);
  o = attempt("DBCREATE", {text("keep"), structure({{"A", "C", 5, 0}})});
  ASSERT_TRUE(o.raised);
  EXPECT_EQ(o.error.gencode, 20);
  EXPECT_EQ(bytes_of("keep.dbf"), "someone else's table");
}

}  // namespace
}  // namespace xbr::test
