// Sorting a table into a new one through __DBSORT and the "DBF" driver's
// sort: numeric fields by value, directions, several keys, case, the record
// scopes, deletion marks and memo texts in the copy, ties in record order,
// and the argument errors.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/symbols.h"
#include "rdd/database.h"
#include "rdd/workareas.h"
#include "table_fixture.h"
#include "values/arrays.h"
#include "values/frame.h"
#include "values/stack.h"
#include "vm/vm.h"

namespace xbr::test {
namespace {

// Sorts a small table of fruit into a second table and compares the copy with the rows it came
// from. SetUp() writes kRows into the source, sort() calls __DBSORT with the keys and an optional
// scope, and target() opens the result, reads it in file order and makes the source current again.
// The tests refer to source records by their position in kRows, so reordering that table changes
// the expected lists and the scopes. source_area_ must hold the source's area number whenever
// target() runs.
struct Row {
  const char* name;
  std::optional<double> amount;  // empty: the field stays blank
  i32 qty;
  const char* note;
  bool deleted;
};

// NAME, AMOUNT -9999.99 to 99999.99, QTY, NOTE (memo).
const Row kRows[] = {
    {"pear", 10.5, 2, "first note", false},    // 1
    {"Apple", -3.25, 1, "", false},            // 2
    {"fig", std::nullopt, 3, "blank amount", false},  // 3
    {"date", 2, 1, "", true},                  // 4
    {"apple", -10, 2, "a longer text\r\nof two lines", false},  // 5
    {"kiwi", 0.75, 3, "", false},              // 6
    {"lime", 0, 1, "zero", false},             // 7
    {"Banana", 100, 2, "", false},             // 8
};

// One record read back from the copy, with the name's padding removed so that it can be compared
// with Row::name.
struct Copied {
  std::string name;
  bool deleted;
  std::string note;
};

class DbfSortTest : public TableTest {
 protected:
  // The fatal assertions matter here: when one fails in SetUp, GoogleTest skips the test body, so
  // no test runs on a half-filled table.
  void SetUp() override {
    TableTest::SetUp();
    create("fruit", {{"NAME", "C", 8, 0}, {"AMOUNT", "N", 8, 2}, {"QTY", "N", 3, 0}, {"NOTE", "M", 10, 0}});
    use("fruit", "", false, false, "DBF");
    for (const Row& r : kRows) {
      ASSERT_FALSE(attempt("DBAPPEND").raised);
      ASSERT_FALSE(put("NAME", text(r.name)).raised);
      // A missing amount is never put, which leaves the field blank; lime's 0 is written as a real
      // value. Sorting treats both as 0.
      if (r.amount) {
        ASSERT_FALSE(put("AMOUNT", number(*r.amount, 8, 2)).raised);
      }
      ASSERT_FALSE(put("QTY", long_item(r.qty)).raised);
      if (r.note[0]) {
        ASSERT_FALSE(put("NOTE", text(r.note)).raised);
      }
      if (r.deleted) {
        ASSERT_FALSE(attempt("DBDELETE").raised);
      }
    }
    ASSERT_FALSE(attempt("DBCOMMIT").raised);
    // Lets the tests check that a sort leaves the source current, and gives target() the area to
    // return to.
    source_area_ = current_area_number();
    trap_errors();
  }

  // Each key is a field name that may carry options after a slash: D for descending, C for
  // ignoring case, or both.
  Item fields(const std::vector<const char*>& keys) {
    std::vector<Item> items;
    for (const char* k : keys) items.push_back(text(k));
    return array(items);
  }

  Item block(const char* expression) {
    // compile takes a writable char pointer, so it gets a copy. The expression is compiled in the
    // current area, which must be the source.
    std::string copy = expression;
    EXPECT_EQ(wa()->methods->compile(wa(), copy.data()), 0) << expression;
    return keep(*wa()->result);
  }

  // The scope follows the function's argument order: FOR, WHILE, NEXT, RECORD, REST. Leaving it
  // out sorts the whole table.
  Outcome sort(const std::vector<const char*>& keys, std::vector<Item> scope = {}) {
    std::vector<Item> args = {text("sorted"), fields(keys)};
    args.insert(args.end(), scope.begin(), scope.end());
    return attempt("__DBSORT", args);
  }

  // The target's records in file order; the source is current again after.
  std::vector<Copied> target() {
    std::vector<Copied> out;
    use("sorted", "", false, true, "DBF");
    for (u32 n = 1; n <= static_cast<u32>(number_of(attempt("LASTREC").value)); ++n) {
      // Moves by record number, so the order seen is the file's own. EXPECT is used because ASSERT
      // does not compile in a function that returns a value.
      EXPECT_FALSE(attempt("DBGOTO", {long_item(static_cast<i32>(n))}).raised);
      std::string name = text_of(get("NAME"));
      while (!name.empty() && name.back() == ' ') name.pop_back();
      out.push_back({name, deleted(), text_of(get("NOTE"))});
    }
    // Closing the copy does not bring the source back, hence the explicit select. Each case sorts
    // into the same file name, so the copy must not stay open.
    EXPECT_FALSE(attempt("DBCLOSEAREA").raised);
    EXPECT_FALSE(attempt("DBSELECTAREA", {long_item(source_area_)}).raised);
    return out;
  }

  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const Copied& c : target()) out.push_back(c.name);
    return out;
  }

  void go(i32 n) { ASSERT_FALSE(attempt("DBGOTO", {long_item(n)}).raised); }

  u16 source_area_ = 0;
};

using Names = std::vector<std::string>;

TEST_F(DbfSortTest, OrdersByTheKeys) {
  // Ties keep record order even when descending: fig (record 3) and lime (record 7) both count as
  // 0 and stay in that order under "amount/d". That key also shows that field names and options
  // may be lower case, and " QTY " that blanks around a name are ignored. The deleted record,
  // date, is sorted like the others.
  struct Case {
    std::vector<const char*> keys;
    Names expected;
  } cases[] = {
      // By value: negatives first, decimals in place, the blank amount as 0
      // and before the real 0 (record order).
      {{"AMOUNT"}, {"apple", "Apple", "fig", "lime", "kiwi", "date", "pear", "Banana"}},
      {{"amount/d"}, {"Banana", "pear", "date", "kiwi", "fig", "lime", "Apple", "apple"}},
      // Collation: capitals first.
      {{"NAME"}, {"Apple", "Banana", "apple", "date", "fig", "kiwi", "lime", "pear"}},
      // Without regard to case, ties in record order.
      {{"NAME/C"}, {"Apple", "apple", "Banana", "date", "fig", "kiwi", "lime", "pear"}},
      {{"NAME/CD"}, {"pear", "lime", "kiwi", "fig", "date", "Banana", "Apple", "apple"}},
      // Two keys; equal QTY groups in record order by a key that ties.
      {{"QTY", "NAME/D"}, {"lime", "date", "Apple", "pear", "apple", "Banana", "kiwi", "fig"}},
      {{"QTY/D", "AMOUNT"}, {"fig", "kiwi", "apple", "pear", "Banana", "Apple", "lime", "date"}},
      {{" QTY "}, {"Apple", "date", "lime", "pear", "apple", "Banana", "fig", "kiwi"}},
  };
  // The source is not repositioned between cases, because a sort without a scope takes all eight
  // records wherever the table stands.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys[0]);
    Outcome o = sort(c.keys);
    ASSERT_FALSE(o.raised) << o.error.subsystem << "/" << o.error.subcode;
    EXPECT_EQ(current_area_number(), source_area_);
    EXPECT_EQ(names(), c.expected);
  }
}

TEST_F(DbfSortTest, TakesTheRecordsOfTheScope) {
  // WHILE starts at record 4 and stops at kiwi, whose QTY is 3, so lime and Banana are left out
  // although they would pass. NEXT 4 from record 3 takes records 3 to 6, and NEXT 0 still creates
  // a table, an empty one. REST from record 5 drops apple through its FOR condition and never
  // reaches back to pear.
  struct Case {
    const char* label;
    i32 start;
    const char* for_expr;
    const char* while_expr;
    Item next, record, rest;
    Names expected;
  } cases[] = {
      {"FOR", 1, "QTY > 1", nullptr, nil_item(), nil_item(), nil_item(),
       {"apple", "fig", "kiwi", "pear", "Banana"}},
      {"WHILE from here", 4, nullptr, "QTY < 3", nil_item(), nil_item(), nil_item(), {"apple", "date"}},
      {"NEXT 4", 3, nullptr, nullptr, long_item(4), nil_item(), nil_item(), {"apple", "fig", "kiwi", "date"}},
      {"NEXT 0", 3, nullptr, nullptr, long_item(0), nil_item(), nil_item(), {}},
      {"RECORD 6", 1, nullptr, nullptr, nil_item(), long_item(6), nil_item(), {"kiwi"}},
      {"REST FOR", 5, "AMOUNT >= 0", nullptr, nil_item(), nil_item(), logical_item(true),
       {"lime", "kiwi", "Banana"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    go(c.start);
    Item for_block = c.for_expr ? block(c.for_expr) : nil_item();
    Item while_block = c.while_expr ? block(c.while_expr) : nil_item();
    Outcome o = sort({"AMOUNT"}, {for_block, while_block, c.next, c.record, c.rest});
    ASSERT_FALSE(o.raised) << o.error.subsystem << "/" << o.error.subcode;
    EXPECT_EQ(names(), c.expected);
  }
}

TEST_F(DbfSortTest, CopiesDeletionMarksAndMemoTexts) {
  // A descending sort moves the records, so a mark or memo text that stayed at its old position
  // would show up beside the wrong name.
  ASSERT_FALSE(sort({"NAME/D"}).raised);
  const std::vector<Copied> copied = target();
  ASSERT_EQ(copied.size(), std::size(kRows));
  // Names identify the rows, which works because they are all different when case counts.
  for (const Copied& c : copied) {
    SCOPED_TRACE(c.name);
    const Row* row = nullptr;
    for (const Row& r : kRows)
      if (c.name == r.name) row = &r;
    // Fatal, because the next lines read through the pointer.
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(c.deleted, row->deleted);
    EXPECT_EQ(c.note, row->note);
  }
  // The memo texts live in the target's own memo file.
  EXPECT_NE(bytes_of("sorted.dbt").find("a longer text\r\nof two lines"), std::string::npos);
}

TEST_F(DbfSortTest, ArgumentErrorsCreateNothing) {
  // One bad key refuses the whole list, even after a good one. In the last case the text "3"
  // stands in the NEXT position and is not converted to a number.
  struct Case {
    const char* label;
    std::vector<Item> args;
    u16 subcode;
  } cases[] = {
      {"no target", {nil_item(), fields({"NAME"})}, 1005},
      {"no fields", {text("sorted")}, 1009},
      {"empty fields", {text("sorted"), array({})}, 1009},
      {"not a text", {text("sorted"), array({long_item(1)})}, 1009},
      {"unknown field", {text("sorted"), fields({"NAME", "COLOUR"})}, 1009},
      {"unknown option", {text("sorted"), fields({"NAME/X"})}, 1009},
      {"FOR not a block", {text("sorted"), fields({"NAME"}), text("QTY > 1")}, 1009},
      {"NEXT not a number", {text("sorted"), fields({"NAME"}), nil_item(), nil_item(), text("3")}, 1009},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Outcome o = attempt("__DBSORT", c.args);
    ASSERT_TRUE(o.raised);
    EXPECT_EQ(o.error.subsystem, "DBCMD");
    EXPECT_EQ(o.error.subcode, c.subcode);
    EXPECT_TRUE(bytes_of("sorted.dbf").empty());
    EXPECT_EQ(current_area_number(), source_area_);
  }
}

// A record that cannot be read is the driver's error, raised through the
// error system: the run goes on.
TEST_F(DbfSortTest, AnUnreadableRecordIsAnErrorNotAStop) {
  ASSERT_FALSE(attempt("DBCLOSEAREA").raised);
  use("fruit", "", true);  // shared: the reads go to the file
  source_area_ = current_area_number();
  const u32 header = dbf_area()->headerLen, length = dbf_area()->recordLen;
  // Keeps six whole records and three bytes of the seventh, while the header still counts eight.
  // Sorting the whole table therefore has to run into the cut record.
  write_bytes("fruit.dbf", bytes_of("fruit.dbf").substr(0, header + 6 * length + 3));
  Outcome o = sort({"NAME"});
  ASSERT_TRUE(o.raised);
  EXPECT_EQ(o.error.subsystem, "DBF");
  EXPECT_EQ(o.error.subcode, 1010);
}

TEST_F(DbfSortTest, AFreeAreaIsTheWorkareaError) {
  // Area 200 has no table open, so the sort has no source to read.
  ASSERT_FALSE(attempt("DBSELECTAREA", {long_item(200)}).raised);
  Outcome o = sort({"NAME"});
  ASSERT_TRUE(o.raised);
  EXPECT_EQ(o.error.subcode, 2001);
}

}  // namespace
}  // namespace xbr::test
