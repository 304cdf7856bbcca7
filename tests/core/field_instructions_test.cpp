// The field instructions against the field functions: PUSHFIELD and
// POPFIELD read and write a field of the current workarea straight through
// its driver, FIELDGET and FIELDPUT the same field by number.  Both ways
// must give the very Item (type, width, decimals, bits of the value) and
// leave the very bytes in the record, for numbers of every shape a numeric
// field holds (negative, blank, not a number at all, too wide for the
// field), on deleted records and on the phantom record; and a field name
// must find the field of the table open now, not of one closed before it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "convert/numbers.h"
#include "table_fixture.h"
#include "values/arrays.h"
#include "values/heap.h"
#include "values/stack.h"
#include "vm/vm.h"

namespace xbr::test {
namespace {

constexpr const char* kProgram = R"(
module
  symbol MAIN public
  symbol ERRORBLOCK
  symbol TRAP public
  symbol READF public
  symbol WRITEF public
  symbol READALIASF public
  symbol F

proc MAIN
  LINE 0
  ENDPROC
endproc

; ERRORBLOCK({|e| BREAK(e)})
proc TRAP
  LINE 0
  PUSHSYMNIL ERRORBLOCK
  PUSHBLOCK {
    FRAME 1 0
    PUSHLOCAL 1
    BREAK
    ENDBLOCK
  }
  DO 1
  ENDPROC
endproc

; return F
proc READF
  LINE 0
  PUSHFIELD F
  RETVALUE
  ENDPROC
endproc

; F := v
proc WRITEF
  LINE 0
  FRAME 1 0
  PUSHLOCAL 1
  POPFIELD F
  ENDPROC
endproc

; return (n)->F
proc READALIASF
  LINE 0
  FRAME 1 0
  PUSHLOCAL 1
  PUSHALIASFIELD F
  RETVALUE
  ENDPROC
endproc
)";

std::string blanks(size_t n) { return std::string(n, ' '); }

// FormatNumber's text laid into the width, or asterisks: what a number
// written into a numeric field becomes, computed the long way.
std::string laid_out(double x, u32 width, u32 decimals) {
  if (decimals > 0 && decimals + 2 > width) return std::string(width, '*');
  std::string work(number_text_room(64, decimals), '\0');
  const u32 n = FormatNumber(work.data(), 64, static_cast<i32>(decimals), x);
  std::string t = work.substr(0, n);
  t.erase(0, t.find_first_not_of(' '));
  return t.size() > width ? std::string(width, '*') : blanks(width - t.size()) + t;
}

// The value of a numeric field's bytes the long way: past the blanks, then
// TextToNumber of the rest.
double read_long_way(const std::string& bytes) {
  size_t skip = 0;
  while (skip < bytes.size() && bytes[skip] == ' ') ++skip;
  return TextToNumber(bytes.data() + skip, static_cast<u32>(bytes.size() - skip));
}

void expect_same_item(const Item& a, const Item& b, const std::string& what) {
  EXPECT_EQ(a.type, b.type) << what;
  EXPECT_EQ(a.width, b.width) << what;
  EXPECT_EQ(a.decimals, b.decimals) << what;
  EXPECT_EQ(a.v.bits, b.v.bits) << what;
}

class FieldInstructionsTest : public TableTest {
 protected:
  void SetUp() override {
    start_with_system(kProgram);
    run_application();
  }

  // The bytes of the current record's field F as they stand in the record
  // buffer (the record is read first when it is not yet).
  std::string record_bytes() {
    DbfArea* a = dbf_area();
    EXPECT_EQ(ensure_loaded(a), 0);
    const u16 index = static_cast<u16>(attempt("FIELDPOS", {text("F")}).value.v.l - 1);
    return std::string(reinterpret_cast<const char*>(a->buffer) + a->fieldOffsets[index], a->fields[index].len);
  }
};

// Numeric fields of several widths hold bytes another program wrote: each
// record is read by PUSHFIELD and by FIELDGET, deleted or not.
TEST_F(FieldInstructionsTest, NumbersReadAsFieldgetReadsThem) {
  struct Shape {
    u16 width;
    u8 decimals;
  } shapes[] = {{1, 0}, {2, 0}, {8, 0}, {12, 2}, {9, 4}, {20, 9}, {70, 0}};
  const std::vector<std::string> texts = {"", "7", "-7", "-0.5", "12.5", "1234.56", "-99999.999", "*", "-",
                                          ".", "1x", "\t3", "00012", "1 2", "123456789012345678"};
  for (const Shape& s : shapes) {
    std::vector<std::string> records;
    for (const std::string& t : texts) {
      // Right-aligned as a writer lays numbers out, and after a few blanks
      // with blanks behind.
      records.push_back(blanks(s.width - std::min<size_t>(s.width, t.size())) + t.substr(0, s.width));
      for (u32 lead : {0u, 1u, 7u, 8u, 9u}) {
        std::string r = blanks(lead) + t;
        if (r.size() > s.width) continue;
        records.push_back(r + blanks(s.width - r.size()));
      }
    }
    records.push_back(std::string(s.width, '9'));
    std::string file = dbf_header(0x03, static_cast<u32>(records.size()), {descriptor("F", 'N', s.width, s.decimals)},
                                  static_cast<u16>(s.width + 1), false);
    for (size_t i = 0; i < records.size(); ++i) file += (i % 3 == 0 ? "*" : " ") + records[i];
    write_bytes("other.dbf", file);
    use("other");
    for (size_t i = 0; i < records.size(); ++i) {
      attempt("DBGOTO", {long_item(static_cast<i32>(i + 1))});
      const std::string what = "width " + std::to_string(s.width) + " \"" + records[i] + "\"";
      const Item by_instruction = keep(call("READF"));
      const Item by_function = get("F");
      expect_same_item(by_instruction, by_function, what);
      EXPECT_EQ(by_instruction.type, T_DOUBLE) << what;
      EXPECT_EQ(by_instruction.width, s.width) << what;
      EXPECT_EQ(by_instruction.decimals, s.decimals) << what;
      const double expected = read_long_way(records[i]);
      EXPECT_EQ(std::memcmp(&by_instruction.v.d, &expected, sizeof expected), 0) << what;
      EXPECT_EQ(deleted(), i % 3 == 0) << what;
    }
    // The phantom record is all blanks.
    attempt("DBGOTO", {long_item(static_cast<i32>(records.size() + 1))});
    const Item phantom = keep(call("READF"));
    expect_same_item(phantom, get("F"), "phantom");
    EXPECT_EQ(phantom.v.d, 0.0);
    attempt("DBCLOSEAREA");
  }
}

// Integers and doubles written by POPFIELD into record 1 and by FIELDPUT
// into record 2 leave the same bytes: FormatNumber's text in the width, or
// asterisks when the error handler defaults (here it answers false).
TEST_F(FieldInstructionsTest, NumbersAreWrittenAsFieldputWritesThem) {
  struct Shape {
    i32 width, decimals;
  } shapes[] = {{1, 0}, {2, 0}, {5, 0}, {8, 0}, {10, 0}, {12, 2}, {6, 3}, {19, 9}, {20, 0}};
  std::vector<Item> values;
  for (i32 v : {0, 1, -1, 7, -42, 99, 100, 99999, -99999, 2147483647, -2147483647 - 1}) values.push_back(long_item(v));
  for (double v : {0.0, -0.0, 1.5, -0.25, 2.675, 0.005, -0.005, 1e9, -0.004, 12345.678, 1e15, -7.0, 123456789.125})
    values.push_back(number(v, 10, 3));
  for (const Shape& s : shapes) {
    create("t", {{"F", "N", s.width, s.decimals}});
    use("t");
    attempt("DBAPPEND");
    attempt("DBAPPEND");
    Item quiet = wa()->methods->compile(wa(), const_cast<char*>(".F.")) == 0 ? keep(*wa()->result) : nil_item();
    call("ERRORBLOCK", {quiet});
    for (const Item& v : values) {
      const double x = v.type == T_LONG ? v.v.l : v.v.d;
      const std::string what = "width " + std::to_string(s.width) + "." + std::to_string(s.decimals) + " value " +
                               std::to_string(x) + (v.type == T_LONG ? " (integer)" : "");
      attempt("DBGOTO", {long_item(1)});
      call("WRITEF", {v});
      const std::string by_instruction = record_bytes();
      attempt("DBGOTO", {long_item(2)});
      put("F", v);
      const std::string by_function = record_bytes();
      EXPECT_EQ(by_instruction, by_function) << what;
      EXPECT_EQ(by_instruction, laid_out(x, static_cast<u32>(s.width), static_cast<u32>(s.decimals))) << what;
    }
    attempt("DBCLOSEAREA");
  }
}

// With the error block breaking, a number too wide for its field is the
// same error both ways, and the record keeps what it held.
TEST_F(FieldInstructionsTest, ATooWideNumberIsTheSameErrorBothWays) {
  create("t", {{"F", "N", 4, 1}});
  use("t");
  attempt("DBAPPEND");
  call("WRITEF", {number(-1.5, 0, 0)});
  trap_errors();
  for (const Item& v : {long_item(12345), long_item(-1000), number(99.95, 5, 2), number(-10.0, 5, 1)}) {
    Outcome by_instruction = attempt("WRITEF", {v});
    Outcome by_function = put("F", v);
    ASSERT_TRUE(by_instruction.raised);
    ASSERT_TRUE(by_function.raised);
    EXPECT_EQ(by_instruction.error.subsystem, by_function.error.subsystem);
    EXPECT_EQ(by_instruction.error.gencode, by_function.error.gencode);
    EXPECT_EQ(by_instruction.error.subcode, by_function.error.subcode);
    EXPECT_EQ(by_instruction.error.subcode, 1021);
    EXPECT_EQ(record_bytes(), "-1.5");
  }
}

// A name read, its table closed and another opened with F of another type
// and shape: the name finds the new field, in whichever area is current,
// and no field at all while no open table has one.
TEST_F(FieldInstructionsTest, ANameFindsTheFieldOfTheTableOpenNow) {
  create("first", {{"F", "N", 5, 1}, {"G", "C", 3, 0}});
  create("second", {{"G", "N", 3, 0}, {"F", "C", 4, 0}});
  create("third", {{"X", "N", 2, 0}, {"F", "N", 9, 4}});
  use("first");
  attempt("DBAPPEND");
  call("WRITEF", {number(-2.25, 0, 0)});
  Item v = keep(call("READF"));
  EXPECT_EQ(v.type, T_DOUBLE);
  EXPECT_EQ(v.width, 5);
  EXPECT_EQ(v.decimals, 1);
  EXPECT_EQ(v.v.d, -2.3);
  attempt("DBCLOSEAREA");

  trap_errors();
  Outcome none = attempt("READF");
  ASSERT_TRUE(none.raised);
  EXPECT_EQ(none.error.subsystem, "BASE");
  EXPECT_EQ(none.error.subcode, 1003);

  use("second");
  attempt("DBAPPEND");
  call("WRITEF", {text("abcdef")});
  v = keep(call("READF"));
  ASSERT_EQ(v.type, T_STRING);
  EXPECT_EQ(text_of(v), "abcd");
  const u16 area_of_second = wa()->area;

  attempt("DBSELECTAREA", {long_item(0)});
  use("third");
  attempt("DBAPPEND");
  call("WRITEF", {long_item(-12)});
  v = keep(call("READF"));
  EXPECT_EQ(v.type, T_DOUBLE);
  EXPECT_EQ(v.width, 9);
  EXPECT_EQ(v.decimals, 4);
  EXPECT_EQ(v.v.d, -12.0);
  EXPECT_EQ(record_bytes(), laid_out(-12, 9, 4));

  // The other area's F through its alias, then as the current one again.
  v = keep(call("READALIASF", {long_item(area_of_second)}));
  ASSERT_EQ(v.type, T_STRING);
  EXPECT_EQ(text_of(v), "abcd");
  attempt("DBSELECTAREA", {long_item(area_of_second)});
  v = keep(call("READF"));
  ASSERT_EQ(v.type, T_STRING);
  EXPECT_EQ(text_of(v), "abcd");
}

// A new record's numeric field is blank: zero with the field's width and
// decimals both ways; deleting the record changes neither its value nor
// what is written into it.
TEST_F(FieldInstructionsTest, BlankFieldsAndDeletedRecords) {
  create("t", {{"F", "N", 7, 2}});
  use("t");
  attempt("DBAPPEND");
  Item v = keep(call("READF"));
  expect_same_item(v, get("F"), "blank");
  EXPECT_EQ(v.v.d, 0.0);
  EXPECT_EQ(v.width, 7);
  EXPECT_EQ(v.decimals, 2);
  EXPECT_EQ(record_bytes(), blanks(7));
  attempt("DBDELETE");
  call("WRITEF", {number(-3.125, 0, 0)});
  EXPECT_TRUE(deleted());
  EXPECT_EQ(record_bytes(), laid_out(-3.125, 7, 2));
  v = keep(call("READF"));
  expect_same_item(v, get("F"), "deleted");
  EXPECT_EQ(v.v.d, read_long_way(laid_out(-3.125, 7, 2)));
}

}  // namespace
}  // namespace xbr::test
