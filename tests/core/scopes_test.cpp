// Filters, record scopes and the commands built on them, through the
// natives: filters with SET DELETED on both drivers, FOR and WHILE blocks
// that give no logical, locate and continue with FOUND(), count and sum,
// copies to and appends from tables (memos included, read back by dbfread
// as well) and delimited text files, and their argument errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "convert/dates.h"
#include "core/settings.h"
#include "core/symbols.h"
#include "rdd/method_table.h"
#include "rdd/workarea.h"
#include "rdd/workareas.h"
#include "table_fixture.h"
#include "values/arrays.h"
#include "values/memvars.h"
#include "values/workarea_access.h"
#include "vm/vm.h"

namespace xbr::test {
namespace {

struct Row {
  const char* name;
  i32 qty;
  double price;
  i32 year, month, day;  // year 0: the empty date
  bool ok;
  const char* note;
  bool deleted;
};

const Row kRows[] = {
    {"pen", 5, 1.25, 2024, 1, 15, true, "blue ink", false},
    {"book", 1, 12.50, 0, 0, 0, false, "", false},
    {"say \"hi\"; ok", 3, 0.99, 1999, 12, 31, true, "line one\r\nline two", false},
    {"cup", 0, 3.00, 2000, 2, 29, false, "deleted one", true},
    {"lamp", 7, -2.50, 2030, 6, 1, true, "", false},
    {"ink", 2, 0.05, 0, 0, 0, false, "x", false},
};
constexpr i32 kRowCount = 6;

u32 day_of(const Row& r) { return r.year ? static_cast<u32>(DateFromYMD(r.day, r.month, r.year)) : 0; }

std::string expected_record(const Row& r, bool with_deleted_mark = true) {
  std::string s = std::string(r.name) + "|" + std::to_string(r.qty) + "|" + std::to_string(std::lround(r.price * 100)) +
                  "|" + std::to_string(day_of(r)) + "|" + (r.ok ? "T" : "F") + "|" + r.note;
  if (with_deleted_mark) s += r.deleted ? "|*" : "|";
  return s;
}


class ScopesTest : public TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    settings.logical[SET_DELETED] = 0;
    make("items", "DBFNTX");
    source_ = current_area_number();
    seen_ = new_public_slot(find_or_create("SEEN"));
    memvar_item(seen_) = array({});
    trap_errors();
  }
  void TearDown() override {
    settings.logical[SET_DELETED] = 0;
    TableTest::TearDown();
  }

  // The rows of kRows in a new table, left open and current.
  void make(const std::string& file, const char* driver) {
    create(file, {{"NAME", "C", 14, 0}, {"QTY", "N", 4, 0}, {"PRICE", "N", 7, 2}, {"DAY", "D", 8, 0},
                  {"OK", "L", 1, 0}, {"NOTE", "M", 10, 0}});
    use(file, "", false, false, driver);
    for (const Row& r : kRows) {
      ASSERT_FALSE(attempt("DBAPPEND").raised);
      ASSERT_FALSE(put("NAME", text(r.name)).raised);
      ASSERT_FALSE(put("QTY", long_item(r.qty)).raised);
      ASSERT_FALSE(put("PRICE", number(r.price, 7, 2)).raised);
      ASSERT_FALSE(put("DAY", date_item(day_of(r))).raised);
      ASSERT_FALSE(put("OK", logical_item(r.ok)).raised);
      if (r.note[0]) {
        ASSERT_FALSE(put("NOTE", text(r.note)).raised);
      }
      if (r.deleted) {
        ASSERT_FALSE(attempt("DBDELETE").raised);
      }
    }
    ASSERT_FALSE(attempt("DBCOMMIT").raised);
  }

  Item block(const char* expression) {
    std::string copy = expression;
    EXPECT_EQ(wa()->methods->compile(wa(), copy.data()), 0) << expression;
    return keep(*wa()->result);
  }
  void select(u16 n) { ASSERT_FALSE(attempt("DBSELECTAREA", {long_item(n)}).raised); }
  void go(i32 n) { ASSERT_FALSE(attempt("DBGOTO", {long_item(n)}).raised); }
  bool found() {
    u16 flag = 0;
    wa()->methods->found(wa(), &flag);
    return flag != 0;
  }
  std::string trimmed(const Item& it) {
    std::string s = text_of(it);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  std::vector<i32> numbers(const Item& list) {
    std::vector<i32> out;
    for (u32 i = 1; list.is_array() && i <= array_len(list); ++i) {
      Item e;
      set_nil(e);
      array_get(list, i, MASK_ANY, e);
      out.push_back(static_cast<i32>(number_of(e)));
    }
    return out;
  }
  std::vector<i32> seen() { return numbers(memvar_item(seen_)); }
  void forget() { memvar_item(seen_) = array({}); }
  bool file_exists_here(const std::string& file) const { return std::ifstream(path(file)).good(); }

  // The record numbers a walk from the top (or from the bottom backwards)
  // meets.
  std::vector<i32> walk(bool backwards = false) {
    std::vector<i32> out;
    EXPECT_FALSE(attempt(backwards ? "DBGOBOTTOM" : "DBGOTOP").raised);
    for (int guard = 0; guard < 20 && !(backwards ? bof() : eof()); ++guard) {
      out.push_back(static_cast<i32>(recno()));
      EXPECT_FALSE(attempt("DBSKIP", {long_item(backwards ? -1 : 1)}).raised);
    }
    return out;
  }

  // Every record of the current table: name, qty, price, day, ok, note,
  // deletion mark, as one text per record.
  std::vector<std::string> records(bool with_deleted_mark = true) {
    std::vector<std::string> out;
    const i32 n = static_cast<i32>(number_of(attempt("LASTREC").value));
    for (i32 i = 1; i <= n; ++i) {
      go(i);
      std::string s = trimmed(get("NAME")) + "|" + std::to_string(static_cast<i32>(number_of(get("QTY")))) + "|" +
                      std::to_string(std::lround(number_of(get("PRICE")) * 100)) + "|" +
                      std::to_string(get("DAY").v.u) + "|" + (get("OK").v.u ? "T" : "F") + "|" + text_of(get("NOTE"));
      if (with_deleted_mark) s += deleted() ? "|*" : "|";
      out.push_back(s);
    }
    return out;
  }
  u16 source_ = 0;
  u16 seen_ = 0;
};

// ---------------------------------------------------------------------------
// Filters

// Filtered walks in both directions on both drivers, in record order and in
// an NTX order on QTY, with and without SET DELETED.
TEST_F(ScopesTest, FiltersHideRecordsFromEveryMove) {
  make("plain", "DBF");
  const u16 plain = current_area_number();
  select(source_);
  ASSERT_FALSE(attempt("DBCREATEINDEX", {text("byqty"), text("QTY")}).raised);
  for (const u16 area : {plain, source_}) {
    for (const bool hide_deleted : {false, true}) {
      SCOPED_TRACE(std::to_string(area) + (hide_deleted ? " SET DELETED" : ""));
      select(area);
      settings.logical[SET_DELETED] = hide_deleted;
      go(3);
      ASSERT_FALSE(attempt("DBSETFILTER", {block("QTY < 6 .AND. QTY != 1"), text("QTY < 6 .AND. QTY != 1")}).raised);
      EXPECT_EQ(recno(), 3u);  // setting a filter does not move
      EXPECT_EQ(text_of(attempt("DBFILTER").value), "QTY < 6 .AND. QTY != 1");
      // The records the filter and the deletion setting leave, in the
      // area's order (by QTY where the index controls).
      std::vector<i32> expected;
      for (i32 n = 1; n <= kRowCount; ++n) {
        const Row& r = kRows[n - 1];
        if (r.qty < 6 && r.qty != 1 && !(hide_deleted && r.deleted)) expected.push_back(n);
      }
      if (area == source_)
        std::stable_sort(expected.begin(), expected.end(),
                         [](i32 a, i32 b) { return kRows[a - 1].qty < kRows[b - 1].qty; });
      EXPECT_EQ(walk(), expected);
      std::vector<i32> backwards(expected.rbegin(), expected.rend());
      EXPECT_EQ(walk(true), backwards);
      ASSERT_FALSE(attempt("DBCLEARFILTER").raised);
      EXPECT_EQ(text_of(attempt("DBFILTER").value), "");
      EXPECT_EQ(walk().size(), static_cast<size_t>(hide_deleted ? kRowCount - 1 : kRowCount));
    }
  }
}

// A filter that hides every record leaves both ends set, from the top, the
// bottom and any skip.
TEST_F(ScopesTest, FilterHidingEveryRecord) {
  ASSERT_FALSE(attempt("DBSETFILTER", {block("QTY > 100")}).raised);
  for (const char* move : {"DBGOTOP", "DBGOBOTTOM"}) {
    SCOPED_TRACE(move);
    ASSERT_FALSE(attempt(move).raised);
    EXPECT_TRUE(eof());
    EXPECT_TRUE(bof());
    EXPECT_EQ(recno(), static_cast<u32>(kRowCount + 1));
  }
  ASSERT_FALSE(attempt("DBGOTOP").raised);
  ASSERT_FALSE(attempt("DBSKIP", {long_item(1)}).raised);
  EXPECT_TRUE(eof());
  forget();
  ASSERT_FALSE(attempt("DBEVAL", {block("AADD(SEEN, RECNO())")}).raised);
  EXPECT_TRUE(seen().empty());
}

// A filter block that fails: the move reports the error, the record pointer
// stays put and the table goes on working once the filter is cleared.
TEST_F(ScopesTest, FailingFilterBlock) {
  go(2);
  ASSERT_FALSE(attempt("DBSETFILTER", {block("NOSUCHNAME > 1")}).raised);
  Outcome o = attempt("DBSKIP", {long_item(1)});
  ASSERT_TRUE(o.raised);
  EXPECT_EQ(o.error.subsystem, "BASE");
  EXPECT_EQ(o.error.subcode, 1003);
  EXPECT_EQ(recno(), 3u);
  ASSERT_FALSE(attempt("DBCLEARFILTER").raised);
  EXPECT_EQ(walk().size(), static_cast<size_t>(kRowCount));
  EXPECT_EQ(trimmed(get("NAME")), "");  // on the phantom record after the walk
  go(1);
  EXPECT_EQ(trimmed(get("NAME")), "pen");
}

// ---------------------------------------------------------------------------
// FOR and WHILE conditions

TEST_F(ScopesTest, ConditionsThatGiveNoLogical) {
  Item action = block("AADD(SEEN, RECNO())");
  const struct {
    const char* label;
    const char* for_expr;
    const char* while_expr;
    const char* operation;
    std::vector<i32> before;
  } cases[] = {
      {"FOR gives a number", "1", nullptr, "FOR", {}},
      {"FOR turns to text", "IIF(RECNO() < 3, .T., \"x\")", nullptr, "FOR", {1, 2}},
      {"WHILE turns to NIL", nullptr, "IIF(RECNO() < 4, .T., NIL)", "WHILE", {1, 2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    forget();
    go(1);
    Outcome o = attempt("DBEVAL", {action, c.for_expr ? block(c.for_expr) : nil_item(),
                                   c.while_expr ? block(c.while_expr) : nil_item()});
    ASSERT_TRUE(o.raised);
    EXPECT_EQ(o.error.subsystem, "DBCMD");
    EXPECT_EQ(o.error.gencode, 33);
    EXPECT_EQ(o.error.subcode, 1020);
    EXPECT_EQ(o.error.operation, c.operation);
    EXPECT_EQ(seen(), c.before);  // what was done stays done
  }
}

// ---------------------------------------------------------------------------
// Locate and continue

TEST_F(ScopesTest, LocateAndContinue) {
  struct Step {
    const char* call;  // "L" locate, "C" continue
    i32 start;         // 0: from where the last step left
    const char* for_expr;
    const char* while_expr;
    Item next, record, rest;
    bool found;
    u32 at;
  };
  const Step steps[] = {
      {"L", 4, "QTY > 2", nullptr, nil_item(), nil_item(), nil_item(), true, 1},  // from the top
      {"C", 0, nullptr, nullptr, nil_item(), nil_item(), nil_item(), true, 3},
      {"C", 0, nullptr, nullptr, nil_item(), nil_item(), nil_item(), true, 5},
      {"C", 0, nullptr, nullptr, nil_item(), nil_item(), nil_item(), false, 7},
      {"C", 0, nullptr, nullptr, nil_item(), nil_item(), nil_item(), false, 7},
      {"L", 2, "QTY > 4", "QTY > 0", nil_item(), nil_item(), nil_item(), false, 4},  // WHILE ends on 4
      {"L", 1, "OK", "QTY > 0", nil_item(), nil_item(), nil_item(), true, 1},
      {"C", 0, nullptr, nullptr, nil_item(), nil_item(), nil_item(), true, 3},
      {"C", 0, nullptr, nullptr, nil_item(), nil_item(), nil_item(), false, 4},  // the kept WHILE
      {"L", 4, "QTY > 6", nullptr, long_item(2), nil_item(), nil_item(), true, 5},
      {"L", 3, "QTY > 6", nullptr, long_item(2), nil_item(), nil_item(), false, 4},  // NEXT 2 ends on 4
      {"L", 1, "QTY == 2", nullptr, nil_item(), long_item(6), nil_item(), true, 6},
      {"L", 1, "QTY == 3", nullptr, nil_item(), long_item(6), nil_item(), false, 6},
      {"L", 4, "OK", nullptr, nil_item(), nil_item(), logical_item(true), true, 5},
      {"L", 4, nullptr, nullptr, nil_item(), nil_item(), logical_item(true), true, 4},  // no FOR: the first
      {"C", 0, nullptr, nullptr, nil_item(), nil_item(), nil_item(), false, 4},  // nothing kept to continue
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    const Step& s = steps[i];
    SCOPED_TRACE(i);
    if (s.start) go(s.start);
    Outcome o = s.call[0] == 'L'
                    ? attempt("__DBLOCATE", {s.for_expr ? block(s.for_expr) : nil_item(),
                                             s.while_expr ? block(s.while_expr) : nil_item(), s.next, s.record, s.rest})
                    : attempt("__DBCONTINUE");
    ASSERT_FALSE(o.raised) << o.error.subsystem << "/" << o.error.subcode;
    EXPECT_EQ(found(), s.found);
    EXPECT_EQ(recno(), s.at);
  }
  // With SET DELETED the deleted record 4 is passed over.
  settings.logical[SET_DELETED] = 1;
  ASSERT_FALSE(attempt("__DBLOCATE", {block("QTY < 1")}).raised);
  EXPECT_FALSE(found());
  EXPECT_TRUE(eof());
}

// ---------------------------------------------------------------------------
// Count and sum

TEST_F(ScopesTest, CountAndSum) {
  const struct {
    const char* label;
    const char* for_expr;
    const char* while_expr;
    Item next;
    i32 start;
    bool hide_deleted;
    bool (*takes)(i32 n);
  } cases[] = {
      {"all", nullptr, nullptr, nil_item(), 3, false, [](i32) { return true; }},
      {"FOR OK", "OK", nullptr, nil_item(), 3, false, [](i32 n) { return kRows[n - 1].ok; }},
      {"SET DELETED", nullptr, nullptr, nil_item(), 3, true, [](i32 n) { return !kRows[n - 1].deleted; }},
      {"NEXT 0", nullptr, nullptr, long_item(0), 3, false, [](i32) { return false; }},
      {"NEXT 2", nullptr, nullptr, long_item(2), 3, false, [](i32 n) { return n == 3 || n == 4; }},
      {"WHILE fails at once", nullptr, "QTY > 1", nil_item(), 2, false, [](i32) { return false; }},
  };
  Item sums_of = array({text("QTY"), text(" price "), block("QTY * PRICE")});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    settings.logical[SET_DELETED] = c.hide_deleted;
    i32 count = 0;
    double qty = 0, price = 0, product = 0;
    for (i32 n = 1; n <= kRowCount; ++n) {
      if (!c.takes(n)) continue;
      ++count;
      qty += kRows[n - 1].qty;
      price += kRows[n - 1].price;
      product += kRows[n - 1].qty * kRows[n - 1].price;
    }
    Item f = c.for_expr ? block(c.for_expr) : nil_item();
    Item w = c.while_expr ? block(c.while_expr) : nil_item();
    go(c.start);
    Outcome counted = attempt("__DBCOUNT", {f, w, c.next});
    ASSERT_FALSE(counted.raised);
    EXPECT_EQ(number_of(counted.value), count);
    go(c.start);
    Outcome summed = attempt("__DBSUM", {sums_of, f, w, c.next});
    ASSERT_FALSE(summed.raised);
    ASSERT_TRUE(summed.value.is_array());
    ASSERT_EQ(array_len(summed.value), 3u);
    const double want[] = {qty, price, product};
    for (u32 i = 0; i < 3; ++i) {
      Item e;
      set_nil(e);
      array_get(summed.value, i + 1, MASK_ANY, e);
      EXPECT_NEAR(number_of(e), want[i], 1e-9) << i;
    }
  }
}

// ---------------------------------------------------------------------------
// Copies between tables

std::vector<std::string> expected_records(bool (*takes)(const Row&), bool with_deleted_mark = true) {
  std::vector<std::string> out;
  for (const Row& r : kRows)
    if (takes(r)) out.push_back(expected_record(r, with_deleted_mark));
  return out;
}

// __DBCOPY with FOR into a table with memos, read back here and by dbfread;
// __DBCOPY of every record keeps the deletion mark; DBF and DBFNTX sources.
TEST_F(ScopesTest, CopyToANewTable) {
  for (const char* driver : {"DBFNTX", "DBF"}) {
    SCOPED_TRACE(driver);
    select(source_);
    if (std::string(driver) == "DBF") {
      ASSERT_FALSE(attempt("DBCLOSEAREA").raised);
      use("items", "", false, false, "DBF");
      source_ = current_area_number();
    }
    go(2);
    ASSERT_FALSE(attempt("__DBCOPY", {text("chosen"), nil_item(), block("QTY >= 3")}).raised);
    EXPECT_EQ(current_area_number(), source_);
    EXPECT_TRUE(eof());  // the scope walked the whole table
    ASSERT_FALSE(attempt("__DBCOPY", {text("every")}).raised);
    use("chosen", "", false, true, "DBF");
    EXPECT_EQ(records(), expected_records([](const Row& r) { return r.qty >= 3; }));
    ASSERT_FALSE(attempt("DBCLOSEAREA").raised);
    use("every", "", false, true, "DBF");
    EXPECT_EQ(records(), expected_records([](const Row&) { return true; }));
    ASSERT_FALSE(attempt("DBCLOSEAREA").raised);
  }

  // dbfread sees the copy (it leaves deleted records out by itself).
  const std::string script =
      "import dbfread,sys\n"
      "for r in dbfread.DBF(sys.argv[1], encoding='cp1252'):\n"
      "    print(repr((r['NAME'], int(r['QTY']), r['NOTE'] or '')))\n";
  const std::string script_file = path("read.py");
  write_bytes("read.py", script);
  FILE* p = popen(("/usr/bin/python3 " + script_file + " " + path("every.dbf") + " 2>&1").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buffer[512];
  while (size_t n = fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
  ASSERT_EQ(pclose(p), 0) << out;
  std::string expected;
  for (const Row& r : kRows) {
    if (r.deleted) continue;
    // Python's repr of the three values, as the script prints them.
    std::string note;
    for (const char* c = r.note; *c; ++c) note += *c == '\r' ? "\\r" : *c == '\n' ? "\\n" : std::string(1, *c);
    expected += "('" + std::string(r.name) + "', " + std::to_string(r.qty) + ", '" + note + "')\n";
  }
  EXPECT_EQ(out, expected);
}

// __DBCOPY with a field list makes a table of those fields only.
TEST_F(ScopesTest, CopyOfChosenFields) {
  ASSERT_FALSE(attempt("__DBCOPY", {text("few"), array({text("note"), text("QTY")}), block("OK")}).raised);
  use("few", "", false, true, "DBF");
  Outcome shape = attempt("DBSTRUCT");
  ASSERT_TRUE(shape.value.is_array());
  ASSERT_EQ(array_len(shape.value), 2u);
  std::vector<std::string> got;
  for (i32 n = 1; n <= static_cast<i32>(number_of(attempt("LASTREC").value)); ++n) {
    go(n);
    got.push_back(text_of(get("NOTE")) + "|" + std::to_string(static_cast<i32>(number_of(get("QTY")))));
  }
  std::vector<std::string> want;
  for (const Row& r : kRows)
    if (r.ok) want.push_back(std::string(r.note) + "|" + std::to_string(r.qty));
  EXPECT_EQ(got, want);
}

// __DBAPP takes the fields of the same name from the other table, with its
// scope evaluated there.
TEST_F(ScopesTest, AppendFromAnotherTable) {
  ASSERT_FALSE(attempt("DBCLOSEAREA").raised);
  create("more", {{"QTY", "N", 4, 0}, {"NAME", "C", 6, 0}, {"EXTRA", "C", 3, 0}, {"NOTE", "M", 10, 0}});
  use("more", "", false, false, "DBFNTX");
  ASSERT_FALSE(attempt("DBAPPEND").raised);
  ASSERT_FALSE(put("NAME", text("first")).raised);
  ASSERT_FALSE(attempt("__DBAPP", {text("items"), nil_item(), block("QTY > 0 .AND. QTY < 7")}).raised);
  std::vector<std::string> got;
  for (i32 n = 1; n <= static_cast<i32>(number_of(attempt("LASTREC").value)); ++n) {
    go(n);
    got.push_back(trimmed(get("NAME")) + "|" + std::to_string(static_cast<i32>(number_of(get("QTY")))) + "|" +
                  trimmed(get("EXTRA")) + "|" + text_of(get("NOTE")) + (deleted() ? "|*" : "|"));
  }
  std::vector<std::string> want = {"first|0|||"};
  for (const Row& r : kRows)
    if (r.qty > 0 && r.qty < 7)
      want.push_back(std::string(r.name).substr(0, 6) + "|" + std::to_string(r.qty) + "||" + r.note + "|");
  EXPECT_EQ(got, want);
  // The source was closed again.
  for (u16 n = 1; n < kAreaCount; ++n)
    if (n != current_area_number()) {
      EXPECT_EQ(area_table[n], nullptr) << n;
    }
}

// ---------------------------------------------------------------------------
// Delimited text

TEST_F(ScopesTest, DelimitedRoundTrip) {
  ASSERT_FALSE(attempt("__DBCOPYDELIM", {text("out"), text(";")}).raised);
  const std::string bytes = bytes_of("out.txt");
  // The first line in full: quoted texts, numbers without padding, the date
  // as digits, the logical as a letter.
  EXPECT_EQ(bytes.substr(0, bytes.find('\n') + 1), "\"pen\";5;1.25;20240115;T;\"blue ink\"\r\n");
  EXPECT_NE(bytes.find("\"say \"\"hi\"\"; ok\";3;0.99;19991231;T;\"line one\r\nline two\"\r\n"), std::string::npos);
  EXPECT_NE(bytes.find("\"book\";1;12.50;;F;\"\"\r\n"), std::string::npos);

  create("back", {{"NAME", "C", 14, 0}, {"QTY", "N", 4, 0}, {"PRICE", "N", 7, 2}, {"DAY", "D", 8, 0},
                  {"OK", "L", 1, 0}, {"NOTE", "M", 10, 0}});
  use("back", "", false, false, "DBF");
  const u16 back = current_area_number();
  ASSERT_FALSE(attempt("__DBAPPDELIM", {text("out.txt"), text(";")}).raised);
  // Everything but the deletion marks, which the text does not carry.
  EXPECT_EQ(records(false), expected_records([](const Row&) { return true; }, false));

  // The default delimiter, a field list and a scope; a short line leaves the
  // rest blank and a Ctrl-Z ends the text.
  select(source_);
  ASSERT_FALSE(attempt("__DBCOPYDELIM", {text("some.csv"), nil_item(), array({text("QTY"), text("NAME")}),
                                         block("OK")}).raised);
  std::string csv = bytes_of("some.csv");
  EXPECT_EQ(csv, "5,\"pen\"\r\n3,\"say \"\"hi\"\"; ok\"\r\n7,\"lamp\"\r\n");
  write_bytes("extra.csv", csv + "\n8\r\n\x1A" "9,\"never\"\r\n");
  select(back);
  ASSERT_FALSE(attempt("__DBZAP").raised);
  ASSERT_FALSE(attempt("__DBAPPDELIM", {text("extra.csv"), nil_item(), array({text("QTY"), text("NAME")})}).raised);
  std::vector<std::string> got;
  for (i32 n = 1; n <= static_cast<i32>(number_of(attempt("LASTREC").value)); ++n) {
    go(n);
    got.push_back(std::to_string(static_cast<i32>(number_of(get("QTY")))) + "|" + trimmed(get("NAME")));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"5|pen", "3|say \"hi\"; ok", "7|lamp", "8|"}));
}

// ---------------------------------------------------------------------------
// Argument errors

TEST_F(ScopesTest, ArgumentErrors) {
  const struct {
    const char* label;
    const char* function;
    std::vector<Item> args;
    u16 subcode;
  } cases[] = {
      {"copy without a file", "__DBCOPY", {}, 1005},
      {"copy of no such field", "__DBCOPY", {text("x"), array({text("NOPE")})}, 1009},
      {"copy with a text for FOR", "__DBCOPY", {text("x"), nil_item(), text("QTY > 1")}, 1009},
      {"copy through no such driver", "__DBCOPY",
       {text("x"), nil_item(), nil_item(), nil_item(), nil_item(), nil_item(), nil_item(), text("NODRIVER")}, 1015},
      {"append without a file", "__DBAPP", {long_item(3)}, 1005},
      {"two-character delimiter", "__DBCOPYDELIM", {text("x"), text(";;")}, 1009},
      {"quote as delimiter", "__DBCOPYDELIM", {text("x"), text("\"")}, 1009},
      {"locate with a number for WHILE", "__DBLOCATE", {nil_item(), long_item(1)}, 1009},
      {"count with a text for NEXT", "__DBCOUNT", {nil_item(), nil_item(), text("3")}, 1009},
      {"sum of a character field", "__DBSUM", {array({text("NAME")})}, 1009},
      {"sum of nothing", "__DBSUM", {array({})}, 1009},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    go(2);
    Outcome o = attempt(c.function, c.args);
    ASSERT_TRUE(o.raised);
    EXPECT_EQ(o.error.subsystem, "DBCMD");
    EXPECT_EQ(o.error.gencode, 1);
    EXPECT_EQ(o.error.subcode, c.subcode);
    EXPECT_EQ(recno(), 2u);
    EXPECT_EQ(current_area_number(), source_);
  }
  EXPECT_FALSE(file_exists_here("x.dbf"));
  EXPECT_FALSE(file_exists_here("x.txt"));

  // A block giving no number to __DBSUM.
  Outcome o = attempt("__DBSUM", {array({block("NAME")})});
  ASSERT_TRUE(o.raised);
  EXPECT_EQ(o.error.gencode, 33);
  EXPECT_EQ(o.error.operation, "__DBSUM");
  // A text file that is not there.
  Outcome missing = attempt("__DBAPPDELIM", {text("nofile")});
  ASSERT_TRUE(missing.raised);
  EXPECT_EQ(missing.error.gencode, 21);
  EXPECT_EQ(number_of(attempt("LASTREC").value), kRowCount);
}

// Copying, sorting or writing text onto a table that an area holds open
// would empty it: refused, whether the table is open shared or exclusive,
// and the source keeps every record.
TEST_F(ScopesTest, CopyOntoAnOpenTable) {
  make("other", "DBF");
  for (const bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "shared" : "exclusive");
    select(source_);
    ASSERT_FALSE(attempt("DBCLOSEAREA").raised);
    use("items", "", shared, false, "DBFNTX");
    source_ = current_area_number();
    for (const char* target : {"items", "other.dbf"}) {
      SCOPED_TRACE(target);
      Outcome o = attempt("__DBCOPY", {text(target)});
      ASSERT_TRUE(o.raised);
      EXPECT_EQ(o.error.subcode, 1012);
      o = attempt("__DBSORT", {text(target), array({text("NAME")})});
      ASSERT_TRUE(o.raised);
      EXPECT_EQ(o.error.subcode, 1012);
      o = attempt("__DBCOPYDELIM", {text(std::string(target) == "items" ? "items.dbf" : target)});
      ASSERT_TRUE(o.raised);
      EXPECT_EQ(o.error.subsystem, "DBCMD");
      EXPECT_EQ(o.error.subcode, 1012);
      EXPECT_EQ(current_area_number(), source_);
      EXPECT_EQ(records(), expected_records([](const Row&) { return true; }));
    }
  }
}

// Appending a table to itself would read the appended records again: it is
// refused, shared or exclusive, and the table keeps its records.
TEST_F(ScopesTest, AppendingATableToItself) {
  for (const bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "shared" : "exclusive");
    ASSERT_FALSE(attempt("DBCLOSEAREA").raised);
    use("items", "", shared, false, "DBFNTX");
    Outcome o = attempt("__DBAPP", {text("items")});
    ASSERT_TRUE(o.raised);
    if (shared) {
      EXPECT_EQ(o.error.subsystem, "DBCMD");
      EXPECT_EQ(o.error.subcode, 1012);
    } else {
      EXPECT_EQ(o.error.gencode, 21);  // the file is held exclusively
    }
    EXPECT_EQ(number_of(attempt("LASTREC").value), kRowCount);
    for (u16 n = 1; n < kAreaCount; ++n) {
      if (n != current_area_number()) {
        EXPECT_EQ(area_table[n], nullptr) << n;
      }
    }
  }
}

}  // namespace
}  // namespace xbr::test
