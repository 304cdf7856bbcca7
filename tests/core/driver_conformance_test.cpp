// The table and index behaviour every table driver must share, run once per
// driver from the same cases: "DBFNTX" on files and "PGSQL" on a PostgreSQL
// server (skipped without one: tests/pg/pg_server.sh runs these with a
// server of their own).  Expected orders and seek results are computed
// here from the values written, with the run-time's collation.
//
// Documented differences (docs/sql-driver.md): HEADER, LUPDATE, ORDBAGEXT
// and ORDBAGNAME describe files, and a changed key's place among equal keys
// differs until a rebuild.  None of them is checked here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/national.h"
#include "core/settings.h"
#include "pg_fixture.h"
#include "values/arrays.h"
#include "values/heap.h"

namespace xbr::test {
namespace {

// Drives one table driver through the run-time's own functions and checks it against orders worked
// out in memory. The cases act on the current work area: make() fills a table "t" and leaves it
// open on its last record, index_on() adds an order, walk() reads the order back as record
// numbers. Expected lists come from collated_order() or from a model kept beside the table, so
// both drivers answer to the same figures. A case that needs a closed table, another area or
// another order has to ask for it, since these helpers share the one record pointer.
class ConformanceTest : public PgAwareTableTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override { start_for(GetParam()); }

  // The arguments are passed on to use() in another order, alias before shared, and the fourth
  // one, read-only, is fixed at false. Unless told otherwise the open is exclusive, and that hold
  // lasts until the area is closed.
  void open(const std::string& file, bool shared = false, const std::string& alias = "") {
    use(file, alias, shared, false, GetParam());
  }

  // A table "t" of NAME C 10 and N N 6; the given names in records 1 to n,
  // N numbered with them unless values are given.
  void make(const std::vector<std::string>& names, const std::vector<double>& values = {}) {
    // The order of columns matters little, but the widths do: collated_order() is called with 10
    // for NAME, and values for N must fit six places. An ASSERT that fails here leaves only this
    // helper, and the calling test goes on.
    create("t", {{"NAME", "C", 10, 0}, {"N", "N", 6, 0}});
    open("t");
    for (size_t i = 0; i < names.size(); ++i) {
      ASSERT_FALSE(attempt("DBAPPEND").raised);
      ASSERT_FALSE(put("NAME", text(names[i])).raised);
      // When values are given there must be at least as many as names, because they are indexed by
      // the same i. Without them record 1 gets 1, record 2 gets 2 and so on.
      ASSERT_FALSE(put("N", number(values.empty() ? static_cast<double>(i + 1) : values[i])).raised);
    }
  }

  // Collects record numbers until the flag at the far end is set. Going backwards the test has to
  // be on bof() and not on the number, since a skip back from the first record stays on that
  // record. An empty table or scope gives an empty list.
  std::vector<u32> walk(bool forward = true) {
    std::vector<u32> out;
    EXPECT_FALSE(attempt(forward ? "DBGOTOP" : "DBGOBOTTOM").raised);
    // The guard ends the loop after 10000 records, so a driver that never reports its end gives a
    // wrong list instead of a test that hangs. Tables longer than that need a loop of their own.
    for (int guard = 0; !(forward ? eof() : bof()) && guard < 10000; ++guard) {
      out.push_back(recno());
      EXPECT_FALSE(attempt("DBSKIP", {long_item(forward ? 1 : -1)}).raised);
    }
    return out;
  }

  std::string name_of_current() { return text_of(get("NAME")); }

  Outcome index_on(const std::string& file, const std::string& key, bool unique = false) {
    // The two nils stand where the order name and the key block go, so the key is given as text
    // alone and the order is known by its file name.
    return attempt("ORDCREATE", {text(file), nil_item(), text(key), nil_item(), logical_item(unique)});
  }
};

// Record numbers ordered by a text key padded to width, as an index orders
// them: the collation, then the record number.
std::vector<u32> collated_order(const std::vector<std::string>& keys, size_t width) {
  // The numbers start out ascending and the sort is stable, so equal keys stay in record order
  // without being compared by number. For the keys "b", "a", "b" the list goes from 1, 2, 3 to 2,
  // 1, 3.
  std::vector<u32> order(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) order[i] = static_cast<u32>(i + 1);
  auto padded = [&](u32 r) {
    // Cutting and then padding gives every key exactly width bytes. The comparison below is told
    // to read that many from both sides, so a shorter string would be read past its end.
    std::string k = keys[r - 1].substr(0, width);
    k.resize(width, ' ');
    return k;
  };
  std::stable_sort(order.begin(), order.end(), [&](u32 a, u32 b) {
    const std::string ka = padded(a), kb = padded(b);
    return CompareCollated(reinterpret_cast<const u8*>(ka.data()), reinterpret_cast<const u8*>(kb.data()),
                           static_cast<u32>(width), static_cast<u32>(width)) < 0;
  });
  return order;
}

TEST_P(ConformanceTest, FieldValuesComeBackAsWrittenAndTheStructureAsDeclared) {
  // One field of each type the case covers: text, number with decimals, date, logical and memo.
  // The expected structure further down repeats this list in the same order.
  create("goods", {{"NAME", "C", 10, 0}, {"PRICE", "N", 8, 2}, {"DAY", "D", 8, 0}, {"OK", "L", 1, 0},
                   {"NOTE", "M", 10, 0}});
  open("goods");
  // At 1500 bytes the text is longer than one 512-byte memo block, so the DBF driver has to spread
  // it over several.
  const std::string memo(1500, 'm');
  struct Row {
    const char* name;
    double price;
    u32 day;
    bool ok;
    std::string note;
  };
  // The literal is split after \xF1 because a hex escape takes every hex digit that follows, and
  // the "a" of "and" is one. The rows also carry a day of 0 for an empty date, an empty memo and
  // an empty name.
  const std::vector<Row> rows = {{"pan  ", 1.25, 2460000, true, memo}, {"\xF1" "and\xFA", -12.5, 0, false, ""},
                                 {"", 0, 2451545, true, "corto"}};
  for (const Row& r : rows) {
    ASSERT_FALSE(attempt("DBAPPEND").raised);
    ASSERT_FALSE(put("NAME", text(r.name)).raised);
    ASSERT_FALSE(put("PRICE", number(r.price, 8, 2)).raised);
    ASSERT_FALSE(put("DAY", date_item(r.day)).raised);
    ASSERT_FALSE(put("OK", logical_item(r.ok)).raised);
    ASSERT_FALSE(put("NOTE", text(r.note)).raised);
  }
  ASSERT_FALSE(attempt("DBAPPEND").raised);  // a record left blank
  // Closing and opening again makes the values below come from what was stored, not from a record
  // still held by the area that wrote it.
  ASSERT_FALSE(attempt("DBCLOSEAREA").raised);
  open("goods");
  EXPECT_EQ(attempt("LASTREC").value.v.l, 4);
  for (u32 i = 0; i < rows.size(); ++i) {
    attempt("DBGOTO", {long_item(static_cast<i32>(i + 1))});
    std::string name = rows[i].name;
    // A character field comes back at its full width, so the expected name is padded to 10.
    // Trailing spaces in what was written, as in "pan  ", can't be told from the padding.
    name.resize(10, ' ');
    EXPECT_EQ(text_of(get("NAME")), name) << i;
    EXPECT_DOUBLE_EQ(number_of(get("PRICE")), rows[i].price) << i;
    EXPECT_EQ(get("DAY").v.u, rows[i].day) << i;
    EXPECT_EQ(get("OK").v.u != 0, rows[i].ok) << i;
    EXPECT_EQ(text_of(get("NOTE")), rows[i].note) << i;
  }
  attempt("DBGOTO", {long_item(4)});
  EXPECT_EQ(text_of(get("NAME")), std::string(10, ' '));
  EXPECT_EQ(number_of(get("PRICE")), 0);
  EXPECT_EQ(get("DAY").v.u, 0u);
  EXPECT_FALSE(get("OK").v.u);
  EXPECT_EQ(text_of(get("NOTE")), "");
  // A number too wide for the field is refused, a value of another type too.
  EXPECT_EQ(put("PRICE", number(123456789.0)).error.gencode, 34);
  EXPECT_EQ(put("OK", text("x")).error.gencode, 33);

  // The result is an array with one array per field, holding name, type, length and decimals at
  // positions 1 to 4. Both levels count from 1, hence i + 1 against the tables here that count
  // from 0.
  Item s = attempt("DBSTRUCT").value;
  ASSERT_TRUE(s.is_array());
  const char* expected[][2] = {{"NAME", "C"}, {"PRICE", "N"}, {"DAY", "D"}, {"OK", "L"}, {"NOTE", "M"}};
  const i32 lengths[][2] = {{10, 0}, {8, 2}, {8, 0}, {1, 0}, {10, 0}};
  ASSERT_EQ(array_len(s), 5u);
  for (u32 i = 0; i < 5; ++i) {
    Item f{}, e{};
    array_get(s, i + 1, MASK_ANY, f);
    array_get(f, 1, MASK_ANY, e);
    EXPECT_EQ(text_of(e), expected[i][0]);
    array_get(f, 2, MASK_ANY, e);
    EXPECT_EQ(text_of(e), expected[i][1]);
    array_get(f, 3, MASK_ANY, e);
    EXPECT_EQ(number_of(e), lengths[i][0]) << expected[i][0];
    array_get(f, 4, MASK_ANY, e);
    EXPECT_EQ(number_of(e), lengths[i][1]) << expected[i][0];
  }
}

TEST_P(ConformanceTest, RecordNumbersEndsAndThePhantomRecord) {
  make({"a", "b", "c", "d", "e"});
  struct Step {
    const char* op;
    i32 arg;
    u32 recno;
    bool bof, eof;
  };
  // The rows form one path, each starting where the row before left the pointer, so a row can't be
  // moved or dropped alone. With five records the phantom is 6: from 4 a skip of 3 stops at 6, not
  // 7, and a skip of -1 from there lands on 5. The last row shows that a skip of 0 keeps bof as it
  // was.
  const Step steps[] = {
      {"DBGOTO", 3, 3, false, false},  {"DBSKIP", 1, 4, false, false},  {"DBSKIP", 3, 6, false, true},
      {"DBSKIP", -1, 5, false, false}, {"DBGOTO", 0, 6, false, true},   {"DBGOTO", 9, 6, false, true},
      {"DBGOTOP", 0, 1, false, false}, {"DBSKIP", -1, 1, true, false},  {"DBGOBOTTOM", 0, 5, false, false},
      {"DBSKIP", 1, 6, false, true},   {"DBSKIP", -5, 1, false, false}, {"DBSKIP", -1, 1, true, false},
      {"DBSKIP", 0, 1, true, false},
  };
  for (const Step& s : steps) {
    // DBGOTOP and DBGOBOTTOM are called without an argument, and their 0 in the table is only a
    // filler. DBGOTO begins with the same four letters, so it needs the second comparison to get
    // its record number.
    Outcome o = std::strncmp(s.op, "DBGO", 4) == 0 && std::strcmp(s.op, "DBGOTO") != 0
                    ? attempt(s.op)
                    : attempt(s.op, {long_item(s.arg)});
    ASSERT_FALSE(o.raised) << s.op;
    EXPECT_EQ(recno(), s.recno) << s.op << " " << s.arg;
    EXPECT_EQ(eof(), s.eof) << s.op << " " << s.arg;
    // The bof value in the DBGOTO rows is not compared, so nothing is claimed about that flag
    // after a direct jump.
    if (std::strcmp(s.op, "DBGOTO") != 0) {
      EXPECT_EQ(bof(), s.bof) << s.op << " " << s.arg;
    }
  }
  attempt("DBGOTO", {long_item(0)});
  EXPECT_EQ(name_of_current(), std::string(10, ' '));
}

TEST_P(ConformanceTest, DeletionMarksPackAndZap) {
  make({"a", "b", "c", "d", "e"});
  // Marks 2 and 4, but 4 is recalled before the pack. That way the pack must drop exactly one
  // record, and a driver that acted on an older mark would lose "d" as well.
  for (i32 n : {2, 4}) {
    attempt("DBGOTO", {long_item(n)});
    ASSERT_FALSE(attempt("DBDELETE").raised);
  }
  attempt("DBGOTO", {long_item(4)});
  EXPECT_TRUE(deleted());
  // With this set, marked records are passed over by moves in both directions. It is turned off
  // again before the recall, so that the rest of the case sees all records.
  settings.logical[SET_DELETED] = 1;
  EXPECT_EQ(walk(), (std::vector<u32>{1, 3, 5}));
  EXPECT_EQ(walk(false), (std::vector<u32>{5, 3, 1}));
  settings.logical[SET_DELETED] = 0;
  attempt("DBGOTO", {long_item(4)});
  ASSERT_FALSE(attempt("DBRECALL").raised);
  ASSERT_FALSE(attempt("DBCOMMIT").raised);
  ASSERT_FALSE(attempt("__DBPACK").raised);
  EXPECT_EQ(attempt("LASTREC").value.v.l, 4);
  std::vector<std::string> names;
  for (attempt("DBGOTOP"); !eof(); attempt("DBSKIP")) names.push_back(name_of_current().substr(0, 1));
  // Record 2 is gone and the ones behind it have moved up, so "d" is now record 3. The next append
  // must therefore be number 5, not 6.
  EXPECT_EQ(names, (std::vector<std::string>{"a", "c", "d", "e"}));
  // Appends after a pack carry on from the last record.
  ASSERT_FALSE(attempt("DBAPPEND").raised);
  EXPECT_EQ(recno(), 5u);
  ASSERT_FALSE(attempt("__DBZAP").raised);
  EXPECT_EQ(attempt("LASTREC").value.v.l, 0);
  attempt("DBGOTOP");
  // An empty table is at both ends at once, which is what lets walk() return an empty list in
  // either direction.
  EXPECT_TRUE(eof());
  EXPECT_TRUE(bof());
  ASSERT_FALSE(attempt("DBAPPEND").raised);
  EXPECT_EQ(recno(), 1u);
}

// Records 1 and 10 hold the same name, so the record number has to decide between them. The others
// mix case, accents and the n with tilde, where byte order and collation part ways, and "nu" is
// the beginning of "nube". Position i in this list is record i + 1 in the tests that use it.
const std::vector<std::string> kSpanishNames = {"\xD1u",  "nube",  "Nube",  "\xF1" "and\xFA", "Oso", "\xE1rbol",
                                                "Arbol", "zeta",  "Zeta",  "\xD1u",       "nu",  "oca"};

TEST_P(ConformanceTest, AnIndexOrdersByTheCollationThenByRecordNumber) {
  make(kSpanishNames);
  ASSERT_FALSE(index_on("byname", "NAME").raised);
  const std::vector<u32> expected = collated_order(kSpanishNames, 10);
  EXPECT_EQ(walk(), expected);
  std::vector<u32> reversed(expected.rbegin(), expected.rend());
  EXPECT_EQ(walk(false), reversed);
  // A changed key moves its record; an appended one takes its place.
  std::vector<std::string> names = kSpanishNames;
  // Record 1 shared its key with record 10. Its new key "aaa" equals no other name, so the place
  // of a changed key among equals, where drivers may differ, does not come into it.
  attempt("DBGOTO", {long_item(1)});
  ASSERT_FALSE(put("NAME", text("aaa")).raised);
  // The list of names has to follow each write to the table, because the expected order is worked
  // out from it again.
  names[0] = "aaa";
  ASSERT_FALSE(attempt("DBAPPEND").raised);
  ASSERT_FALSE(put("NAME", text("Nu")).raised);
  names.push_back("Nu");
  ASSERT_FALSE(attempt("DBCOMMIT").raised);
  EXPECT_EQ(walk(), collated_order(names, 10));
  // Another area opens the order by its name and sees the same.
  ASSERT_FALSE(attempt("DBCLOSEAREA").raised);
  // This open brings back the table alone. The order must be attached by name, and it has to hold
  // the changed and the appended key without being built again.
  open("t");
  ASSERT_FALSE(attempt("DBSETINDEX", {text("byname")}).raised);
  EXPECT_EQ(walk(), collated_order(names, 10));
  EXPECT_EQ(text_of(attempt("INDEXKEY", {long_item(1)}).value), "NAME");
  EXPECT_EQ(attempt("ORDKEYCOUNT").value.v.l, static_cast<i32>(names.size()));
}

TEST_P(ConformanceTest, SeeksFindFirstLastAndSoftPositions) {
  make(kSpanishNames);
  ASSERT_FALSE(index_on("byname", "NAME").raised);
  const std::vector<u32> order = collated_order(kSpanishNames, 10);
  auto key_at = [&](u32 r) {
    std::string k = kSpanishNames[r - 1];
    k.resize(10, ' ');
    return k;
  };
  // Compares only the first n bytes on both sides, n being the length sought. Seeking "N" thus
  // tests one byte of each key, while "oca" tests three and never reaches the padding.
  auto cmp = [](const std::string& a, const std::string& b, u32 n) {
    return CompareCollated(reinterpret_cast<const u8*>(a.data()), reinterpret_cast<const u8*>(b.data()), n, n);
  };
  struct Case {
    const char* key;
    bool soft, last;
  };
  const Case cases[] = {{"\xD1u", false, false}, {"\xD1u", false, true}, {"N", false, false}, {"N", false, true},
                        {"nub", false, false},  {"Ob", false, false},   {"Ob", true, false},  {"zz", true, false},
                        {"arbol", false, false}, {"\xC1rbol", false, false}, {"oca", false, true}};
  for (const Case& c : cases) {
    const std::string k = c.key;
    const u32 n = static_cast<u32>(k.size());
    // The model: the first (or last) key equal over the sought length, else
    // on a soft seek the first key past it, else the phantom record.
    u32 want = 0;
    bool found = false;
    // Walks the keys in index order. For a first-match seek it stops at the first equal key; for a
    // last-match seek it keeps overwriting want, so the last equal key remains.
    for (u32 r : order)
      if (cmp(key_at(r), k, n) == 0) {
        want = r;
        found = true;
        if (!c.last) break;
      }
    if (!found && c.soft)
      for (u32 r : order)
        if (cmp(key_at(r), k, n) > 0) {
          want = r;
          break;
        }
    Outcome o = attempt("DBSEEK", {text(k), logical_item(c.soft), logical_item(c.last)});
    ASSERT_FALSE(o.raised) << k;
    // The returned value tells whether an equal key was found, not whether the pointer came to
    // rest on a record. A soft seek that lands on the next key returns false.
    EXPECT_EQ(o.value.v.u != 0, found) << k;
    if (want) {
      EXPECT_EQ(recno(), want) << k << " soft " << c.soft << " last " << c.last;
    } else {
      EXPECT_TRUE(eof()) << k;
    }
  }
  // A seek on a table without an order is refused.
  attempt("ORDLISTCLEAR");
  EXPECT_EQ(attempt("DBSEEK", {text("a")}).error.gencode, 36);
}

TEST_P(ConformanceTest, HiddenRecordsArePassedOverInKeyOrder) {
  make({"b", "a", "b", "c", "b", "a"});
  ASSERT_FALSE(index_on("byname", "NAME").raised);
  for (i32 n : {1, 2}) {  // the first "b" and the first "a"
    attempt("DBGOTO", {long_item(n)});
    ASSERT_FALSE(attempt("DBDELETE").raised);
  }
  settings.logical[SET_DELETED] = 1;
  // The full key order is 2, 6, 1, 3, 5, 4. Taking out the hidden 2 and 1 leaves 6, 3, 5, 4.
  EXPECT_EQ(walk(), (std::vector<u32>{6, 3, 5, 4}));
  EXPECT_EQ(walk(false), (std::vector<u32>{4, 5, 3, 6}));
  struct Case {
    const char* key;
    bool soft, last, found;
    u32 recno;  // 0: the phantom record
  };
  // A seek for "b" has to go past the hidden record 1 to 3, and for "a" past 2 to 6, which is then
  // both the first and the last match. The soft seek for "bb" finds no equal key and stops at "c",
  // record 4.
  const Case cases[] = {{"b", false, false, true, 3}, {"b", false, true, true, 5}, {"a", false, false, true, 6},
                        {"a", false, true, true, 6},  {"bb", true, false, false, 4}, {"bb", false, false, false, 0}};
  for (const Case& c : cases) {
    Outcome o = attempt("DBSEEK", {text(c.key), logical_item(c.soft), logical_item(c.last)});
    ASSERT_FALSE(o.raised) << c.key;
    EXPECT_EQ(o.value.v.u != 0, c.found) << c.key << " last " << c.last;
    if (c.recno) {
      EXPECT_EQ(recno(), c.recno) << c.key << " last " << c.last;
    } else {
      EXPECT_TRUE(eof()) << c.key;
    }
  }
  settings.logical[SET_DELETED] = 0;
}

TEST_P(ConformanceTest, OrderZeroIsRecordOrderAndANumberChoosesAnOrder) {
  make({"b", "a", "c"});
  ASSERT_FALSE(index_on("byname", "NAME").raised);
  EXPECT_EQ(walk(), (std::vector<u32>{2, 1, 3}));
  // Order 0 only stops the index from steering the moves. It stays open, so that choosing order 1
  // afterwards brings the key order back with no new open.
  ASSERT_FALSE(attempt("DBSETORDER", {long_item(0)}).raised);
  EXPECT_EQ(walk(), (std::vector<u32>{1, 2, 3}));
  ASSERT_FALSE(attempt("ORDSETFOCUS", {long_item(1)}).raised);
  EXPECT_EQ(walk(), (std::vector<u32>{2, 1, 3}));
}

TEST_P(ConformanceTest, ScopesBoundMovesCountsAndKeyPositions) {
  make(kSpanishNames);
  ASSERT_FALSE(index_on("byname", "NAME").raised);
  const std::vector<u32> order = collated_order(kSpanishNames, 10);
  // Compares over the length of the scope value, as the seeks do. A bottom scope of "O" therefore
  // takes in "Oso", whose first byte equals it, rather than ending before it.
  auto cmp = [&](u32 r, const std::string& v) {
    std::string k = kSpanishNames[r - 1];
    k.resize(10, ' ');
    const u32 n = static_cast<u32>(v.size());
    return CompareCollated(reinterpret_cast<const u8*>(k.data()), reinterpret_cast<const u8*>(v.data()), n, n);
  };
  struct Case {
    const char* top;
    const char* bottom;  // null: no scope at that end
  };
  // The pair "z" and "a" has its top behind its bottom, so no key qualifies: both walks are empty,
  // the count is 0 and even key position 1 can't be reached.
  const Case cases[] = {{"N", "O"}, {"b", nullptr}, {nullptr, "Nube"}, {"z", "a"}, {"\xD1", "\xD1u"}};
  for (const Case& c : cases) {
    // Scope 0 is the top and 1 the bottom. Nil is passed for a missing end because the order still
    // carries the scope of the previous case, which has to be cleared.
    ASSERT_FALSE(attempt("ORDSCOPE", {long_item(0), c.top ? text(c.top) : nil_item()}).raised);
    ASSERT_FALSE(attempt("ORDSCOPE", {long_item(1), c.bottom ? text(c.bottom) : nil_item()}).raised);
    std::vector<u32> want;
    for (u32 r : order)
      if ((!c.top || cmp(r, c.top) >= 0) && (!c.bottom || cmp(r, c.bottom) <= 0)) want.push_back(r);
    const std::string label = std::string(c.top ? c.top : "-") + ".." + (c.bottom ? c.bottom : "-");
    EXPECT_EQ(walk(), want) << label;
    EXPECT_EQ(walk(false), std::vector<u32>(want.rbegin(), want.rend())) << label;
    EXPECT_EQ(attempt("ORDKEYCOUNT").value.v.l, static_cast<i32>(want.size())) << label;
    // Goes from position to record and back again, so ORDKEYGOTO and ORDKEYNO must agree with each
    // other as well as with the expected list. Positions count from 1 within the scopes, not
    // within the whole order.
    for (u32 i = 0; i < want.size(); ++i) {
      EXPECT_TRUE(attempt("ORDKEYGOTO", {long_item(static_cast<i32>(i + 1))}).value.v.u) << label;
      EXPECT_EQ(recno(), want[i]) << label << " " << i;
      EXPECT_EQ(attempt("ORDKEYNO").value.v.l, static_cast<i32>(i + 1)) << label;
    }
    EXPECT_FALSE(attempt("ORDKEYGOTO", {long_item(static_cast<i32>(want.size() + 1))}).value.v.u) << label;
    // A record outside the scopes has no key position.
    for (u32 r = 1; r <= kSpanishNames.size(); ++r) {
      if (std::find(want.begin(), want.end(), r) != want.end()) continue;
      attempt("DBGOTO", {long_item(static_cast<i32>(r))});
      EXPECT_EQ(attempt("ORDKEYNO").value.v.l, 0) << label << " " << r;
    }
  }
  // A scope that cannot be a key is refused.
  Outcome o = attempt("ORDSCOPE", {long_item(0), array({long_item(1)})});
  EXPECT_TRUE(o.raised);
  EXPECT_EQ(o.error.gencode, 33);
}

TEST_P(ConformanceTest, AChildFollowsItsParentByRecordNumberAndByKey) {
  // By key the child runs aa, bb, cc, which is records 2, 3, 1. The two relations below thus lead
  // to different records for the same parent row.
  make({"cc", "aa", "bb"});  // the child, indexed on NAME
  ASSERT_FALSE(index_on("byname", "NAME").raised);
  const u16 kids = wa()->area;
  create("parent", {{"ID", "N", 3, 0}, {"CODE", "C", 4, 0}});
  open("parent");
  const u16 parent = wa()->area;
  const std::vector<std::pair<i32, const char*>> rows = {{2, "bb"}, {9, "zz"}, {1, "aa"}};
  for (const auto& [id, code] : rows) {
    ASSERT_FALSE(attempt("DBAPPEND").raised);
    ASSERT_FALSE(put("ID", long_item(id)).raised);
    ASSERT_FALSE(put("CODE", text(code)).raised);
  }
  std::string key = "CODE";
  // Compiling leaves the code block in the area's result, from where it is kept for the
  // DBSETRELATION call. The text "CODE" passed along there is the same expression in written form.
  ASSERT_EQ(wa()->methods->compile(wa(), key.data()), 0);
  Item block = keep(*wa()->result);
  ASSERT_FALSE(attempt("DBSETRELATION", {long_item(kids), block, text("CODE")}).raised);
  // By key: the child lands on the record of the parent's code, or at its end.
  const std::vector<std::pair<u32, bool>> want = {{3, true}, {4, false}, {2, true}};
  for (u32 r = 1; r <= rows.size(); ++r) {
    ASSERT_FALSE(attempt("DBGOTO", {long_item(static_cast<i32>(r))}).raised);
    // The child has to be the current area while its position is read, and the parent must be
    // selected again before the next DBGOTO, which would otherwise move the child.
    ASSERT_FALSE(attempt("DBSELECTAREA", {long_item(kids)}).raised);
    EXPECT_EQ(recno(), want[r - 1].first) << r;
    EXPECT_EQ(eof(), !want[r - 1].second) << r;
    ASSERT_FALSE(attempt("DBSELECTAREA", {long_item(parent)}).raised);
  }
  // By record number once the child has no controlling order.
  ASSERT_FALSE(attempt("DBSELECTAREA", {long_item(kids)}).raised);
  ASSERT_FALSE(attempt("ORDLISTCLEAR").raised);
  ASSERT_FALSE(attempt("DBSELECTAREA", {long_item(parent)}).raised);
  // The relation by key is removed first; otherwise the parent would carry two relations into the
  // same child.
  ASSERT_FALSE(attempt("DBCLEARRELATION").raised);
  std::string id = "ID";
  ASSERT_EQ(wa()->methods->compile(wa(), id.data()), 0);
  Item by_number = keep(*wa()->result);
  ASSERT_FALSE(attempt("DBSETRELATION", {long_item(kids), by_number, text("ID")}).raised);
  for (u32 r = 1; r <= rows.size(); ++r) {
    ASSERT_FALSE(attempt("DBGOTO", {long_item(static_cast<i32>(r))}).raised);
    ASSERT_FALSE(attempt("DBSELECTAREA", {long_item(kids)}).raised);
    const u32 n = static_cast<u32>(rows[r - 1].first);
    // The IDs are 2, 9 and 1. The child has three records, so 9 leads to its phantom record,
    // number 4.
    EXPECT_EQ(recno(), n <= 3 ? n : 4u) << r;
    ASSERT_FALSE(attempt("DBSELECTAREA", {long_item(parent)}).raised);
  }
}

TEST_P(ConformanceTest, CopiesToAndFromFilesKeepMemosAndDeletionMarks) {
  create("src", {{"NAME", "C", 8, 0}, {"NOTE", "M", 10, 0}});
  open("src");
  // The three notes are a short one, an empty one and one of 700 bytes, which does not fit a
  // single 512-byte block.
  const std::vector<std::string> notes = {"primera nota", "", std::string(700, 'x')};
  for (size_t i = 0; i < notes.size(); ++i) {
    ASSERT_FALSE(attempt("DBAPPEND").raised);
    ASSERT_FALSE(put("NAME", text("n" + std::to_string(i + 1))).raised);
    ASSERT_FALSE(put("NOTE", text(notes[i])).raised);
  }
  ASSERT_FALSE(attempt("DBDELETE").raised);  // the last one
  // Out to a DBF file, back in from it into a fresh table of this driver.
  ASSERT_FALSE(attempt("__DBCOPY", {text("out.dbf"), nil_item(), nil_item(), nil_item(), nil_item(), nil_item(),
                                    nil_item(), text("DBF")})
                   .raised);
  // The file in between is a DBF for both drivers, so the PGSQL run crosses from one driver to the
  // other and back. The target has the same two fields as the source, which is what the comparison
  // below relies on.
  create("back", {{"NAME", "C", 8, 0}, {"NOTE", "M", 10, 0}});
  open("back");
  ASSERT_FALSE(attempt("__DBAPP", {text("out.dbf"), nil_item(), nil_item(), nil_item(), nil_item(), nil_item(),
                                   nil_item(), text("DBF")})
                   .raised);
  EXPECT_EQ(attempt("LASTREC").value.v.l, 3);
  for (u32 i = 0; i < notes.size(); ++i) {
    attempt("DBGOTO", {long_item(static_cast<i32>(i + 1))});
    EXPECT_EQ(text_of(get("NOTE")), notes[i]) << i;
    EXPECT_EQ(deleted(), i == 2) << i;
  }
}

TEST_P(ConformanceTest, NumericDescendingForAndUniqueOrders) {
  const std::vector<double> values = {5, -3, 12, 0, -20, 7, 5, -3};
  make({"a", "b", "c", "d", "e", "f", "a", "b"}, values);
  struct Case {
    const char* file;
    const char* key;
    const char* forText;
    bool descending, unique;
  };
  // By value the plain order is 5, 2, 8, 4, 1, 7, 6, 3 and the descending one 3, 6, 1, 7, 4, 2, 8,
  // 5, with equal values in record order both times. The condition leaves 1, 7, 6, 3.
  const Case cases[] = {{"byn", "N", nullptr, false, false},
                        {"bynd", "N", nullptr, true, false},
                        {"bigger", "N", "N > 0", false, false},
                        {"once", "NAME", nullptr, false, true}};
  for (const Case& c : cases) {
    // The condition is set only for the cases that have one, so it must not outlast the ORDCREATE
    // it was set for. The "once" case follows "bigger" and expects record 2, whose N is -3, which
    // a condition still in force would leave out.
    if (c.forText || c.descending) {
      ASSERT_FALSE(attempt("ORDCONDSET", {c.forText ? text(c.forText) : nil_item(), nil_item(), nil_item(),
                                          nil_item(), nil_item(), nil_item(), nil_item(), nil_item(), nil_item(),
                                          nil_item(), logical_item(c.descending)})
                       .raised);
    }
    ASSERT_FALSE(index_on(c.file, c.key, c.unique).raised) << c.file;
    std::vector<u32> want;
    for (u32 r = 1; r <= values.size(); ++r)
      if (!c.forText || values[r - 1] > 0) want.push_back(r);
    if (c.unique) {
      // Records 7 and 8 repeat the names "a" and "b", so a unique order holds no key for them.
      want = {1, 2, 3, 4, 5, 6};  // the first record of each name
    } else {
      std::stable_sort(want.begin(), want.end(), [&](u32 a, u32 b) {
        return c.descending ? values[a - 1] > values[b - 1] : values[a - 1] < values[b - 1];
      });
    }
    EXPECT_EQ(walk(), want) << c.file;
    if (std::string(c.file) == "byn") {
      // Seeking a number finds it in its order, the first or the last of equals.
      EXPECT_TRUE(attempt("DBSEEK", {number(-3)}).value.v.u);
      EXPECT_EQ(recno(), 2u);
      EXPECT_TRUE(attempt("DBSEEK", {number(-3), logical_item(false), logical_item(true)}).value.v.u);
      EXPECT_EQ(recno(), 8u);
      EXPECT_FALSE(attempt("DBSEEK", {number(6), logical_item(true)}).value.v.u);
      EXPECT_EQ(recno(), 6u);  // 7, the next key
    }
  }
}

TEST_P(ConformanceTest, AKeyThatCannotBeEncodedIsRefusedAtCreation) {
  make({"a", "b"});
  // The first expression yields nil and the second a code block, and neither type can be an index
  // key. The error appears only once the key is evaluated, since both are valid expressions.
  for (const char* key : {"NIL", "{|| 1}"}) {
    Outcome o = index_on("bad", key);
    ASSERT_TRUE(o.raised) << key;
    EXPECT_EQ(o.error.gencode, 33) << key;
    EXPECT_EQ(o.error.subcode, 1020) << key;
    EXPECT_EQ(o.error.subsystem, GetParam()) << key;
  }
  // The refused creation must not leave an order behind in the area's list.
  EXPECT_EQ(attempt("ORDCOUNT").value.v.l, 0);
}

TEST_P(ConformanceTest, SharedAreasLockRecordsAndTheFileAgainstEachOther) {
  make({"a", "b", "c"});
  // make() opened the table exclusively, so it has to be closed before two shared areas can have
  // it.
  ASSERT_FALSE(attempt("DBCLOSEAREA").raised);
  open("t", true, "FIRST");
  WorkArea* first = wa();
  open("t", true, "SECOND");
  WorkArea* second = wa();
  // Method 2 asks for the record n, method 3 for the whole file with n as 0. The call itself
  // returns 0 even when the lock is refused; whether it was granted is told by info.result.
  auto lock = [](WorkArea* w, u32 n, u16 method) {
    LockInfo info{n, method, 0};
    EXPECT_EQ(w->methods->lock(w, &info), 0);
    return info.result == 1;
  };
  EXPECT_TRUE(lock(first, 1, 2));
  EXPECT_FALSE(lock(second, 1, 2));
  EXPECT_TRUE(lock(second, 2, 2));
  EXPECT_FALSE(lock(first, 0, 3));  // the file, while another holds a record
  // Unlocking with 0 releases what the area holds: here record 2 for the second and record 1 for
  // the first. Only then can the first area get the file.
  EXPECT_EQ(second->methods->unLock(second, 0), 0);
  EXPECT_EQ(first->methods->unLock(first, 0), 0);
  EXPECT_TRUE(lock(first, 0, 3));
  EXPECT_FALSE(lock(second, 3, 2));
  // A change without a lock is refused in a shared table.
  attempt("DBSELECTAREA", {long_item(second->area)});
  // The first area holds the file at this point and the second holds nothing, so the write to
  // record 3 has no lock to rest on.
  attempt("DBGOTO", {long_item(3)});
  Outcome o = put("NAME", text("x"));
  EXPECT_TRUE(o.raised);
  EXPECT_EQ(o.error.subcode, 1022);
  EXPECT_EQ(first->methods->unLock(first, 0), 0);
  // An append keeps its new record locked.
  ASSERT_FALSE(attempt("DBAPPEND").raised);
  EXPECT_EQ(recno(), 4u);
  // The second area never asked for a lock on record 4, so the refusal can only come from the one
  // its append took.
  EXPECT_FALSE(lock(first, 4, 2));
  ASSERT_FALSE(put("NAME", text("d")).raised);
  ASSERT_FALSE(attempt("DBCOMMIT").raised);
  EXPECT_EQ(attempt("DBRLOCKLIST").value.is_array(), true);
  attempt("DBSELECTAREA", {long_item(first->area)});
  EXPECT_EQ(attempt("LASTREC").value.v.l, 4);
  attempt("DBGOTO", {long_item(4)});
  EXPECT_EQ(name_of_current(), std::string("d") + std::string(9, ' '));
}

TEST_P(ConformanceTest, AnExclusiveOpenExcludesEveryOtherOpen) {
  make({"a"});
  // This open asks for shared use under an alias of its own, yet it has to fail, because the area
  // left open by make() is exclusive.
  Outcome o = attempt("DBUSEAREA", {logical_item(true), text(GetParam()), text("t"), text("T2"), logical_item(true),
                                    logical_item(false)});
  ASSERT_TRUE(o.raised);
  EXPECT_EQ(o.error.gencode, 21);
  EXPECT_EQ(o.error.oscode, 32);
}

// Runs of appends, some large enough to be sent while the program goes on,
// mixed at random with the work that must see them first: changes of
// earlier records and of their keys, seeks, deletion marks, commits.
// Every record and the order come back as a model of the same work says.
TEST_P(ConformanceTest, AppendsMixedWithOtherWorkComeBackAsTheModelSays) {
  create("t", {{"NAME", "C", 10, 0}, {"N", "N", 6, 0}});
  open("t");
  // The order is created on the empty table, so each key gets into it through the appends and
  // changes themselves, not through a build over finished records.
  ASSERT_FALSE(index_on("byname", "NAME").raised);
  struct Rec {
    std::string name;
    i32 n;
    bool deleted;
  };
  std::vector<Rec> model;
  u32 seed = 20261222;
  auto next = [&seed](u32 below) {
    // A fixed seed gives every run and both drivers the same sequence of work. The product wraps
    // at 32 bits, and the lowest eight bits are dropped because in such a generator they repeat
    // after short periods.
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % below;
  };
  u32 serial = 0;
  auto fresh_name = [&]() {  // unique, so that no two records share a key
    std::string name(1, static_cast<char>('A' + next(26)));
    name += static_cast<char>('a' + next(26));
    // The serial number makes the name unique even if the letters repeat. It has six digits
    // throughout, as at most 30000 + 80 * 1500 names come from appends, so a name is 8 bytes and
    // fits the field of 10.
    name += std::to_string(100000 + serial++);
    return name;
  };
  auto append = [&](u32 count) {
    for (u32 i = 0; i < count; ++i) {
      // Braces evaluate their parts from left to right, so the name draws its random numbers
      // before N does and the sequence stays the same everywhere.
      Rec r{fresh_name(), static_cast<i32>(next(100000)), false};
      ASSERT_FALSE(attempt("DBAPPEND").raised);
      ASSERT_FALSE(put("NAME", text(r.name)).raised);
      ASSERT_FALSE(put("N", number(r.n)).raised);
      model.push_back(r);
      if (model.size() % 1000 == 0) release_kept();
    }
  };
  append(30000);  // more than a megabyte of rows before anything else
  for (int step = 0; step < 80; ++step) {
    // Of the six actions 0 and 1 append, 2 changes N, 3 changes the key, 4 seeks and 5 turns the
    // deletion mark over.
    const u32 action = next(6);
    const u32 r = 1 + next(static_cast<u32>(model.size()));
    // This refers into the model's vector, which an append may move in memory. The append branch
    // must therefore not touch rec after calling append().
    Rec& rec = model[r - 1];
    if (action <= 1) {
      append(1 + next(1500));
    } else if (action == 4) {
      Outcome o = attempt("DBSEEK", {text(rec.name)});
      EXPECT_TRUE(o.value.v.u) << step;
      EXPECT_EQ(recno(), r) << step;
    } else {
      ASSERT_FALSE(attempt("DBGOTO", {long_item(static_cast<i32>(r))}).raised);
      if (action == 2) {
        rec.n = static_cast<i32>(next(100000));
        ASSERT_FALSE(put("N", number(rec.n)).raised);
      } else if (action == 3) {
        rec.name = fresh_name();
        ASSERT_FALSE(put("NAME", text(rec.name)).raised);
      } else {
        ASSERT_FALSE(attempt(rec.deleted ? "DBRECALL" : "DBDELETE").raised);
        rec.deleted = !rec.deleted;
      }
    }
    // Commits come in about one step of ten, so most steps start with work that no commit has
    // followed yet.
    if (next(10) == 0) {
      ASSERT_FALSE(attempt("DBCOMMIT").raised);
    }
    release_kept();
  }
  auto check = [&](const char* when) {
    std::vector<std::string> names;
    for (const Rec& r : model) names.push_back(r.name);
    std::vector<u32> in_order;  // the whole order, more than walk() goes through
    EXPECT_FALSE(attempt("DBGOTOP").raised);
    // The limit lets the list grow one past the model's size. An order with too many keys, or one
    // that never ends, then fails the comparison instead of running on.
    while (!eof() && in_order.size() <= model.size()) {
      in_order.push_back(recno());
      EXPECT_FALSE(attempt("DBSKIP", {long_item(1)}).raised);
      if (in_order.size() % 1000 == 0) release_kept();
    }
    EXPECT_EQ(in_order, collated_order(names, 10)) << when;
    // The records are now read by number, with no order in control. The area is left that way, so
    // a later check needs the order attached again first.
    EXPECT_FALSE(attempt("DBSETORDER", {long_item(0)}).raised);
    // Mismatches are counted and reported once, as there are over 30000 records and a message for
    // each would bury the result.
    u32 wrong = 0;
    for (u32 i = 1; i <= model.size(); ++i) {
      ASSERT_FALSE(attempt("DBGOTO", {long_item(static_cast<i32>(i))}).raised);
      const Rec& r = model[i - 1];
      std::string name = r.name;
      name.resize(10, ' ');
      const Item n = get("N");
      // The number may come back as a double or as an integer item, and each keeps its value in a
      // different member. An i32 converts to double exactly, so the comparison with r.n needs no
      // tolerance.
      const double v = n.type == T_DOUBLE ? n.v.d : n.v.l;
      if (text_of(get("NAME")) != name || v != r.n || deleted() != r.deleted) ++wrong;
      if (i % 1000 == 0) release_kept();
    }
    EXPECT_EQ(wrong, 0u) << when;
    EXPECT_EQ(attempt("LASTREC").value.v.l, static_cast<i32>(model.size())) << when;
  };
  // The first check runs on the area that did the writing, with no commit forced before it. The
  // second, after closing and opening, must find the same in what was stored.
  check("before the close");
  ASSERT_FALSE(attempt("DBCLOSEAREA").raised);
  open("t");
  ASSERT_FALSE(attempt("DBSETINDEX", {text("byname")}).raised);
  check("after the close");
}

// The driver name serves both as the parameter and as the end of the test name. Such names may
// hold only letters, digits and underscores in GoogleTest, which a further driver's name would
// have to respect.
INSTANTIATE_TEST_SUITE_P(Drivers, ConformanceTest, ::testing::Values("DBFNTX", "PGSQL"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
}  // namespace xbr::test
