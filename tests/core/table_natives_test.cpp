// The workareas and the table natives as a program sees them: opening a
// table into an area (drivers, aliases, sharing), naming areas by number and
// alias, the drivers' loading and unloading, a table's shape, the scopes of
// DBEVAL, moving, locks between two areas of one process, and the compile
// operation of an area.
//
// Natives are called directly; with trap_errors() on, an error comes back as
// the error object its BREAK carried.  Blocks are made by the area's compile
// operation (or the macro compiler when no table is open).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "convert/dates.h"
#include "core/error_descriptor.h"
#include "core/symbols.h"
#include "macro/evaluate.h"
#include "platform/clock.h"
#include "rdd/database.h"
#include "rdd/driver_registry.h"
#include "rdd/workareas.h"
#include "table_fixture.h"
#include "values/arrays.h"
#include "values/heap.h"
#include "values/memvars.h"
#include "values/frame.h"
#include "values/stack.h"
#include "vm/vm.h"

namespace xbr::test {
namespace {

// Tests mask the error's flags with this and compare with it again, so both answers must be on
// offer while other bits are ignored.
constexpr u16 kRetryDefault = EF_CANRETRY | EF_CANDEFAULT;

// Adds short forms of the area and lock natives. Those built on ASSERT_FALSE, such as select() and
// go(), return only from themselves on failure, so the calling test carries on.
class TableNativesTest : public TableTest {
 protected:
  // DBUSEAREA(.T., driver, file, alias, shared) with its outcome.
  Outcome open(const std::string& file, const char* alias, bool shared = false, const char* driver = "DBF") {
    // A null alias is passed as NIL, the argument left out, which is a different case from an
    // empty string. Unlike use(), the outcome is returned unchecked so that a test can expect the
    // error.
    return attempt("DBUSEAREA", {logical_item(true), text(driver), text(file), alias ? text(alias) : nil_item(),
                                 logical_item(shared), logical_item(false)});
  }

  // A table of n records: NAME "r<i>", N i, MARK 0.
  void make_table(const std::string& file, int n) {
    // Tests rely on this order: NAME is field 1, N field 2 and MARK field 3. A record takes 1 + 10
    // + 5 + 3 = 19 bytes.
    create(file, {{"NAME", "C", 10, 0}, {"N", "N", 5, 0}, {"MARK", "N", 3, 0}});
    use(file);
    for (int i = 1; i <= n; ++i) {
      ASSERT_FALSE(attempt("DBAPPEND").raised);
      ASSERT_FALSE(put("NAME", text("r" + std::to_string(i))).raised);
      ASSERT_FALSE(put("N", long_item(i)).raised);
      ASSERT_FALSE(put("MARK", long_item(0)).raised);
    }
    // The table is left closed so that the test can open it again with its own alias and sharing
    // mode.
    ASSERT_FALSE(attempt("DBCLOSEAREA").raised);
  }

  void select(i32 n) { ASSERT_FALSE(attempt("DBSELECTAREA", {long_item(n)}).raised); }
  void go(i32 n) { ASSERT_FALSE(attempt("DBGOTO", {long_item(n)}).raised); }
  u16 area() const { return current_area_number(); }
  bool used() { return attempt("USED").value.v.u != 0; }
  // Area 0 stands for the current one.
  std::string alias_of(i32 n) { return text_of(attempt("ALIAS", {long_item(n)}).value); }

  // A codeblock of the expression, compiled by the current area.
  Item block(const char* expression) {
    // compile takes a writable buffer, so the expression is copied first.
    std::string copy = expression;
    const u16 status = wa()->methods->compile(wa(), copy.data());
    EXPECT_EQ(status, 0) << expression;
    // The compiled block is left in the area's own result item, so a kept copy is returned, which
    // a later operation on the area cannot replace.
    return keep(*wa()->result);
  }

  // The outcome of an area operation called from here: a BREAK out of the
  // error block leaves the error object in the ReturnItem.
  Outcome operation(u16 status) {
    Outcome o;
    o.value = keep(return_item());
    // An unwind may show in the operation's own status or only in the machine's, so both are
    // looked at. The machine's status is cleared for the calls that follow.
    if (status == kUnwind || vm.call_status == kUnwind) {
      vm.call_status = 0;
      o.raised = true;
      o.error = error_of(o.value);
    }
    return o;
  }

  // Character fields come back padded to their width: "r2" in the ten-character NAME is followed
  // by eight blanks.
  std::string trimmed(const Item& it) {
    std::string s = text_of(it);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }

  // Turns an array of numbers into a vector, keeping its order, so that lists of locks or visited
  // records can be compared whole.
  std::vector<i32> numbers(const Item& list) {
    std::vector<i32> out;
    EXPECT_TRUE(list.is_array());
    if (!list.is_array()) return out;
    for (u32 i = 1; i <= array_len(list); ++i) {
      Item e;
      set_nil(e);
      array_get(list, i, MASK_ANY, e);
      out.push_back(static_cast<i32>(number_of(e)));
    }
    return out;
  }

  std::vector<i32> locks() { return numbers(attempt("DBRLOCKLIST").value); }
  // Zero stands for no argument, which locks the current record and lets the others go; a number
  // adds that record to the locks held. A refused lock is an answer of false, not an error.
  bool rlock(i32 n = 0) {
    Outcome o = n ? attempt("DBRLOCK", {long_item(n)}) : attempt("DBRLOCK");
    EXPECT_FALSE(o.raised);
    return o.value.type == T_LOGICAL && o.value.v.u;
  }

  i32 today() {
    platform::SYSTEMTIME now{};
    platform::GetLocalTime(&now);
    // DateFromYMD takes the day first and the year last, whatever its name suggests.
    return DateFromYMD(now.wDay, now.wMonth, now.wYear);
  }
};

// ---------------------------------------------------------------------------
// Opening

TEST_F(TableNativesTest, OneLetterDriverNameOpensWithTheDefaultDriver) {
  // "X" is no registered driver. A name of one letter selects the default, which is DBFNTX here,
  // and the alias left out comes from the file name in capitals.
  create("goods", {{"NAME", "C", 10, 0}});
  trap_errors();
  Outcome o = open("goods", nullptr, false, "X");
  ASSERT_FALSE(o.raised) << o.error.subsystem << "/" << o.error.subcode;
  EXPECT_TRUE(used());
  EXPECT_EQ(text_of(attempt("RDDNAME").value), "DBFNTX");
  EXPECT_EQ(alias_of(0), "GOODS");
}

// Arguments DBUSEAREA refuses before any file is touched: nothing is opened.
TEST_F(TableNativesTest, UseAreaArgumentErrorsOpenNothing) {
  create("goods", {{"NAME", "C", 10, 0}});
  trap_errors();
  // The driver is settled before the file is looked at. "DB" has two letters and is no driver, so
  // it gives 1015, while "X" falls back to the default and gets as far as the missing file, 1005.
  struct Case {
    const char* driver;
    bool with_file;
    u16 subcode;
  } cases[] = {
      {"NODRIVER", true, 1015},
      {"DB", true, 1015},
      {"DBF", false, 1005},
      {"X", false, 1005},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.driver) + (c.with_file ? " with file" : " without file"));
    Outcome o = attempt("DBUSEAREA", {logical_item(true), text(c.driver), c.with_file ? text("goods") : nil_item()});
    ASSERT_TRUE(o.raised);
    EXPECT_EQ(o.error.subsystem, "DBCMD");
    EXPECT_EQ(o.error.gencode, 1);
    EXPECT_EQ(o.error.subcode, c.subcode);
    EXPECT_FALSE(used());
    // The whole table of areas is searched, not only the current area, so a table opened elsewhere
    // would show up.
    for (u16 n = 1; n < kAreaCount; ++n) EXPECT_EQ(area_table[n], nullptr) << n;
  }
}

TEST_F(TableNativesTest, NewAreaTakesTheLowestFreeAreaAndMakesItCurrent) {
  for (const char* f : {"t1", "t2", "t3", "t4"}) create(f, {{"NAME", "C", 10, 0}});
  use("t1");
  use("t2");
  use("t3");
  EXPECT_EQ(area(), 3);
  // Area 1 is made current to show that the search does not depend on it: 1 to 3 are taken, so the
  // fourth table still goes to 4.
  select(1);
  use("t4");
  EXPECT_EQ(area(), 4);
  EXPECT_EQ(attempt("SELECT").value.v.l, 4);
  EXPECT_EQ(alias_of(0), "T4");
  EXPECT_EQ(alias_of(1), "T1");
  EXPECT_EQ(alias_of(3), "T3");
}

TEST_F(TableNativesTest, MissingTableFileIsTheOpenErrorAndLeavesTheAreaFree) {
  trap_errors();
  Outcome o = open("nosuch", "NOSUCH");
  ASSERT_TRUE(o.raised);
  EXPECT_EQ(o.error.subsystem, "DBF");
  EXPECT_EQ(o.error.gencode, 21);
  EXPECT_EQ(o.error.subcode, 1001);
  EXPECT_EQ(o.error.flags & kRetryDefault, kRetryDefault);
  // The file name in the error has the extension the driver added to "nosuch".
  EXPECT_NE(o.error.filename.find("nosuch.dbf"), std::string::npos) << o.error.filename;
  EXPECT_EQ(area(), 1);
  EXPECT_FALSE(used());
  EXPECT_EQ(area_table[1], nullptr);
  // The alias of a failed open must not stay behind, or the name would appear to be in use.
  EXPECT_EQ(attempt("SELECT", {text("NOSUCH")}).value.v.l, 0);
}

// Retry opens again; default gives up with the area free and NETERR() clear
// (the file is missing, no sharing conflict).
TEST_F(TableNativesTest, MissingTableFileRetriedThenDefaulted) {
  // TRIES is made public so that the block compiled below, which runs inside the error handling,
  // finds it by name.
  const u16 slot = new_public_slot(find_or_create("TRIES"));
  memvar_item(slot) = long_item(0);
  Item retry_twice;
  // The block answers true, retry, while the count is below 3: 1 and 2 retry, and 3 answers false,
  // default. The open is therefore tried three times in all.
  ASSERT_EQ(compile_expression("(TRIES := TRIES + 1) < 3", &retry_twice), 0);
  ASSERT_FALSE(attempt("ERRORBLOCK", {keep(retry_twice)}).raised);
  Outcome o = open("nosuch", "NOSUCH");
  EXPECT_FALSE(o.raised);
  EXPECT_EQ(number_of(memvar_item(slot)), 3);
  EXPECT_FALSE(attempt("NETERR").value.v.u);
  EXPECT_FALSE(used());
  EXPECT_EQ(area_table[area()], nullptr);
}

TEST_F(TableNativesTest, AliasInUseRefusesTheSecondTableAndLeavesTheFirstAlone) {
  make_table("first", 2);
  // The field name ONLYB occurs in no other table of this test, so any trace of it must come from
  // the refused open.
  create("second", {{"ONLYB", "C", 5, 0}});
  use("first", "CUST");
  trap_errors();
  // The alias is given in lower case to show that the clash is found regardless of case, while the
  // error keeps the spelling of the call.
  Outcome o = open("second", "cust");
  ASSERT_TRUE(o.raised);
  EXPECT_EQ(o.error.subsystem, "DBCMD");
  EXPECT_EQ(o.error.gencode, 18);
  EXPECT_EQ(o.error.subcode, 1011);
  EXPECT_EQ(o.error.operation, "cust");

  // The new area was already chosen when the alias was refused. It stays current, but empty.
  EXPECT_EQ(area(), 2);
  EXPECT_FALSE(used());
  EXPECT_EQ(area_table[2], nullptr);
  // The second table's field is on no name chain: a name lookup finds nothing.
  DynSymbol* onlyb = find("ONLYB");
  // The symbol itself outlives the refused open; what has to be gone is its link to a field of the
  // table that was closed again.
  ASSERT_NE(onlyb, nullptr);
  EXPECT_EQ(onlyb->fields, nullptr);
  Item name_block;
  // With no field of that name to be found, reading it ends as an undefined variable, BASE/1003.
  ASSERT_EQ(compile_expression("ONLYB", &name_block), 0);
  Outcome read = attempt("EVAL", {keep(name_block)});
  ASSERT_TRUE(read.raised);
  EXPECT_EQ(read.error.subsystem, "BASE");
  EXPECT_EQ(read.error.subcode, 1003);

  EXPECT_EQ(attempt("SELECT", {text("CUST")}).value.v.l, 1);
  select(1);
  EXPECT_TRUE(used());
  EXPECT_EQ(alias_of(0), "CUST");
  // Reading a record shows that the first table still works, not only that its alias still
  // resolves.
  go(2);
  EXPECT_EQ(trimmed(get("NAME")), "r2");

  // Opened into the area that holds it, the alias is free again: the old
  // table is closed first.
  Outcome again = attempt("DBUSEAREA", {logical_item(false), text("DBF"), text("second"), text("CUST")});
  ASSERT_FALSE(again.raised) << again.error.gencode << "/" << again.error.subcode;
  // The first argument was false, so the table went into the current area. Field 1 is now ONLYB
  // and NAME is unknown, which shows that the old table is really gone.
  EXPECT_EQ(area(), 1);
  EXPECT_EQ(alias_of(1), "CUST");
  EXPECT_EQ(attempt("FIELDPOS", {text("ONLYB")}).value.v.l, 1);
  EXPECT_EQ(attempt("FIELDPOS", {text("NAME")}).value.v.l, 0);
}

TEST_F(TableNativesTest, InvalidAliasesAreRefused) {
  create("goods", {{"NAME", "C", 10, 0}});
  trap_errors();
  // One case for each fault: a leading digit, a blank inside, a hyphen and a full stop. A badly
  // formed name is 17/1010, apart from the 18/1011 of a name in use.
  for (const char* alias : {"1AB", "A B", "A-B", "AB."}) {
    SCOPED_TRACE(alias);
    Outcome o = open("goods", alias);
    ASSERT_TRUE(o.raised);
    EXPECT_EQ(o.error.subsystem, "DBCMD");
    EXPECT_EQ(o.error.gencode, 17);
    EXPECT_EQ(o.error.subcode, 1010);
    EXPECT_EQ(o.error.operation, alias);
    EXPECT_FALSE(used());
    EXPECT_EQ(area_table[area()], nullptr);
  }
  // Blanks around a name are no part of it.
  Outcome padded = open("goods", "  shop ");
  ASSERT_FALSE(padded.raised) << padded.error.subcode;
  EXPECT_EQ(alias_of(0), "SHOP");
}

// An empty or blank alias is no alias: the table is named after its file, as
// when the alias is left out, and that name is taken like any other.
TEST_F(TableNativesTest, EmptyAliasTakesTheFileName) {
  create("goods", {{"NAME", "C", 10, 0}});
  trap_errors();
  for (const char* alias : {"", "   "}) {
    SCOPED_TRACE(std::string("'") + alias + "'");
    // Both opens are shared, so the second one fails because of its name and not because the file
    // is in use.
    Outcome o = open("goods", alias, true);
    ASSERT_FALSE(o.raised) << o.error.gencode << "/" << o.error.subcode;
    EXPECT_TRUE(used());
    EXPECT_EQ(alias_of(0), "GOODS");
    EXPECT_EQ(attempt("SELECT", {text("GOODS")}).value.v.l, area());
    Outcome twice = open("goods", "", true);
    ASSERT_TRUE(twice.raised);
    EXPECT_EQ(twice.error.subcode, 1011) << "the name is in use";
    // Everything is closed before the next alias is tried, or GOODS would still be taken.
    ASSERT_FALSE(attempt("DBCLOSEALL").raised);
  }
}

// The single letters A to K name areas 1 to 11 and M the memory variables.
TEST_F(TableNativesTest, PredefinedLettersCannotNameATable) {
  create("goods", {{"NAME", "C", 10, 0}});
  trap_errors();
  // The letters are reserved whether or not their areas hold a table, and in lower case too. The
  // error is the one for a name already in use.
  for (const char* alias : {"A", "B", "K", "M", "b"}) {
    SCOPED_TRACE(alias);
    Outcome o = open("goods", alias);
    ASSERT_TRUE(o.raised);
    EXPECT_EQ(o.error.gencode, 18);
    EXPECT_EQ(o.error.subcode, 1011);
    EXPECT_FALSE(used());
  }
  // L is the first letter past the eleven that name areas, so it is an ordinary alias.
  Outcome l = open("goods", "L");
  ASSERT_FALSE(l.raised);
  EXPECT_EQ(alias_of(0), "L");
}

// An alias error answered with default (the error block returns .F.) still
// opens nothing.
TEST_F(TableNativesTest, AliasErrorAnsweredWithDefaultLeavesTheTableClosed) {
  make_table("first", 1);
  create("second", {{"ONLYB", "C", 5, 0}});
  use("first", "CUST");
  Item no;
  // A block that answers false chooses default, so the native returns without a BREAK and only the
  // state of the area shows the failure.
  ASSERT_EQ(compile_expression(".F.", &no), 0);
  ASSERT_FALSE(attempt("ERRORBLOCK", {keep(no)}).raised);
  // One alias for each way to be refused: in use, a predefined letter and badly formed.
  for (const char* alias : {"CUST", "B", "1AB"}) {
    SCOPED_TRACE(alias);
    Outcome o = open("second", alias);
    EXPECT_FALSE(o.raised);
    // Each round starts with area 2 still the lowest free one. Had a refused table stayed open,
    // the next round would land in area 3.
    EXPECT_EQ(area(), 2);
    EXPECT_FALSE(used());
    EXPECT_EQ(area_table[2], nullptr);
    EXPECT_EQ(find("ONLYB")->fields, nullptr);
  }
  EXPECT_EQ(attempt("SELECT", {text("CUST")}).value.v.l, 1);
  // The area is usable afterwards.
  ASSERT_FALSE(open("second", "OTHER").raised);
  EXPECT_EQ(area(), 2);
  EXPECT_EQ(alias_of(0), "OTHER");
}

// ---------------------------------------------------------------------------
// Area numbers

TEST_F(TableNativesTest, SelectAreaByNumberTextAndAlias) {
  create("goods", {{"NAME", "C", 10, 0}});
  use("goods", "CUST");  // area 1: the lowest free area is 2
  trap_errors();
  // Text made of digits is read as an area number, and a fraction is cut off. Numbers beyond the
  // areas choose the lowest free one; 65537 would become 1 if it were cut to 16 bits. Letters come
  // out as their areas, B as 2 and k as 11.
  struct Case {
    const char* label;
    Item arg;
    u16 area;
  } cases[] = {
      {"'  7'", text("  7"), 7},
      {"7.9", number(7.9, 3, 1), 7},
      {"'300'", text("300"), 2},      // no area: the lowest free one
      {"'65537'", text("65537"), 2},  // not 1
      {"300", long_item(300), 2},
      {"'CUST'", text("CUST"), 1},
      {"' cust'", text(" cust"), 1},
      {"'B'", text("B"), 2},
      {"'k'", text("k"), 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // No case expects 5, so a call that did nothing would be noticed.
    select(5);
    Outcome o = attempt("DBSELECTAREA", {c.arg});
    ASSERT_FALSE(o.raised) << o.error.subsystem << "/" << o.error.subcode;
    EXPECT_EQ(area(), c.area);
  }
}

TEST_F(TableNativesTest, SelectAnswersAreaNumbersWithoutSelecting) {
  create("goods", {{"NAME", "C", 10, 0}});
  use("goods", "CUST");
  select(5);
  trap_errors();
  // The same texts as for DBSELECTAREA, but a number that is no area answers 0 here instead of the
  // lowest free area, and an unknown name gives 0 instead of an error.
  struct Case {
    const char* arg;
    i32 area;
  } cases[] = {{"  7", 7}, {"300", 0}, {"65537", 0}, {"CUST", 1}, {"cust", 1}, {"NOSUCH", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    Outcome o = attempt("SELECT", {text(c.arg)});
    ASSERT_FALSE(o.raised);
    EXPECT_EQ(o.value.v.l, c.area);
    EXPECT_EQ(area(), 5);
  }
  EXPECT_EQ(attempt("SELECT").value.v.l, 5);
}

TEST_F(TableNativesTest, SelectingANameThatIsNoAliasRaisesNoAlias) {
  create("goods", {{"NAME", "C", 10, 0}});
  use("goods", "CUST");
  select(3);
  trap_errors();
  // DBSELECTAREA cannot answer 0 for an unknown name, so it raises the missing-alias error and
  // leaves area 3 current.
  Outcome o = attempt("DBSELECTAREA", {text("NOSUCH")});
  ASSERT_TRUE(o.raised);
  EXPECT_EQ(o.error.subsystem, "BASE");
  EXPECT_EQ(o.error.gencode, 15);
  EXPECT_EQ(o.error.subcode, 1002);
  EXPECT_EQ(o.error.operation, "NOSUCH");
  EXPECT_EQ(area(), 3);
}

TEST_F(TableNativesTest, AliasAndUsedPerArea) {
  create("goods", {{"NAME", "C", 10, 0}});
  create("stock", {{"NAME", "C", 10, 0}});
  use("goods", "CUST");
  use("stock");
  // Area 4 holds nothing, so both ways of asking about the current area, ALIAS(0) and ALIAS(),
  // must give an empty string.
  select(4);
  EXPECT_FALSE(used());
  EXPECT_EQ(alias_of(0), "");
  EXPECT_EQ(text_of(attempt("ALIAS").value), "");
  EXPECT_EQ(alias_of(1), "CUST");
  EXPECT_EQ(alias_of(2), "STOCK");
  EXPECT_EQ(alias_of(3), "");
  EXPECT_EQ(alias_of(255), "");
  EXPECT_EQ(alias_of(300), "");
  EXPECT_EQ(alias_of(-1), "");
  select(2);
  EXPECT_TRUE(used());
  EXPECT_EQ(text_of(attempt("ALIAS").value), "STOCK");
  EXPECT_EQ(attempt("SELECT").value.v.l, 2);
  // Closing empties the area without leaving it, so USED() still speaks of area 2, and the alias
  // is free at once.
  ASSERT_FALSE(attempt("DBCLOSEAREA").raised);
  EXPECT_FALSE(used());
  EXPECT_EQ(alias_of(2), "");
  EXPECT_EQ(attempt("SELECT", {text("STOCK")}).value.v.l, 0);
}

// ---------------------------------------------------------------------------
// Drivers

TEST_F(TableNativesTest, DriverStaysLoadedWhileAnAreaUsesIt) {
  // The driver is named because create() leaves it out, which would bring in the default DBFNTX.
  // Once DBCREATE has returned, its use of the driver is over, so the count is back at 0.
  ASSERT_FALSE(attempt("DBCREATE", {text("goods"), structure({{"NAME", "C", 10, 0}}), text("DBF")}).raised);
  RddDriver* dbf_driver = find_driver("DBF");
  ASSERT_NE(dbf_driver, nullptr);
  EXPECT_EQ(dbf_driver->refs, 0);
  EXPECT_EQ(dbf_driver->table, nullptr);

  // Both opens are shared, since an exclusive one would refuse the second area on the same file.
  use("goods", "ONE", true);
  use("goods", "TWO", true);
  EXPECT_EQ(dbf_driver->refs, 2);
  // The two areas point to one method table. Releasing it with the first close would leave the
  // second area with methods that are gone.
  MethodTable* table = dbf_driver->table;
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(area_table[1]->methods, table);
  EXPECT_EQ(area_table[2]->methods, table);

  select(1);
  ASSERT_FALSE(attempt("DBCLOSEAREA").raised);
  EXPECT_EQ(dbf_driver->refs, 1);
  EXPECT_EQ(dbf_driver->table, table);
  // The remaining area is used after the first close to show that its methods can still be called.
  select(2);
  EXPECT_EQ(text_of(attempt("RDDNAME").value), "DBF");
  EXPECT_FALSE(attempt("DBGOTOP").raised);

  ASSERT_FALSE(attempt("DBCLOSEAREA").raised);
  // The last close takes the count from 1 to 0, and only then are the table and the entry cleared.
  EXPECT_EQ(dbf_driver->refs, 0);
  EXPECT_EQ(dbf_driver->table, nullptr);
  EXPECT_EQ(dbf_driver->entry, nullptr);

  // The registration itself survives the unloading, so the same driver record is filled again by
  // the next open.
  use("goods", "THREE");
  EXPECT_EQ(dbf_driver->refs, 1);
  ASSERT_NE(dbf_driver->table, nullptr);
  EXPECT_EQ(wa()->methods, dbf_driver->table);
  EXPECT_EQ(text_of(attempt("RDDNAME").value), "DBF");
  EXPECT_EQ(attempt("LASTREC").value.v.l, 0);
}

// "DBFNTX" builds on "DBF": while a table uses it, "DBF" stays loaded even
// with no table of its own.
TEST_F(TableNativesTest, InheritingDriverKeepsItsParentLoaded) {
  ASSERT_FALSE(attempt("DBCREATE", {text("goods"), structure({{"NAME", "C", 10, 0}}), text("DBF")}).raised);
  RddDriver* dbf_driver = find_driver("DBF");
  RddDriver* ntx_driver = find_driver("DBFNTX");
  ASSERT_NE(dbf_driver, nullptr);
  ASSERT_NE(ntx_driver, nullptr);
  use("goods", "ONE", true, false, "DBFNTX");
  use("goods", "TWO", true, false, "DBF");
  EXPECT_EQ(ntx_driver->refs, 1);
  // One reference comes from area TWO and one from DBFNTX, which takes over methods of "DBF".
  EXPECT_EQ(dbf_driver->refs, 2);
  // TWO is the current area, so this close leaves "DBF" held by the inheriting driver alone.
  ASSERT_FALSE(attempt("DBCLOSEAREA").raised);
  EXPECT_EQ(dbf_driver->refs, 1);
  ASSERT_NE(dbf_driver->table, nullptr);
  select(1);
  EXPECT_EQ(text_of(attempt("RDDNAME").value), "DBFNTX");
  // Adding and changing a record makes the area work through its driver while no table is open
  // under "DBF" itself.
  ASSERT_FALSE(attempt("DBAPPEND").raised);
  ASSERT_FALSE(put("NAME", text("kept")).raised);
  ASSERT_FALSE(attempt("DBCLOSEAREA").raised);
  EXPECT_EQ(ntx_driver->table, nullptr);
  EXPECT_EQ(dbf_driver->table, nullptr);
  EXPECT_EQ(dbf_driver->refs, 0);
  // The table is read again through the parent driver, which has to be loaded anew, to show that
  // the change reached the file.
  use("goods", "", false, false, "DBF");
  go(1);
  EXPECT_EQ(trimmed(get("NAME")), "kept");
}

TEST_F(TableNativesTest, SetDefaultDriver) {
  create("goods", {{"NAME", "C", 10, 0}});
  trap_errors();
  // The call answers the default that was in force before it, so the first change gives DBFNTX.
  // The name is stored in capitals.
  Outcome first = attempt("RDDSETDEFAULT", {text("dbf")});
  ASSERT_FALSE(first.raised);
  EXPECT_EQ(text_of(first.value), "DBFNTX");
  ASSERT_NE(stored_default_driver(), nullptr);
  EXPECT_STREQ(stored_default_driver(), "DBF");

  Outcome bad = attempt("RDDSETDEFAULT", {text("nodriver")});
  ASSERT_TRUE(bad.raised);
  EXPECT_EQ(bad.error.subsystem, "DBCMD");
  EXPECT_EQ(bad.error.subcode, 1015);
  // The name is checked before it is stored, so a refused one leaves the earlier choice in place.
  EXPECT_STREQ(stored_default_driver(), "DBF");
  EXPECT_EQ(text_of(attempt("RDDSETDEFAULT").value), "DBF");

  // The stored default is what a table opened without a driver gets.
  ASSERT_FALSE(attempt("DBUSEAREA", {logical_item(true), nil_item(), text("goods")}).raised);
  // The driver argument was NIL. DBF rather than DBFNTX shows that the changed default was used.
  EXPECT_EQ(text_of(attempt("RDDNAME").value), "DBF");
}

TEST_F(TableNativesTest, TableExtensionWithAndWithoutATable) {
  // With no table open the extension comes from the default driver.
  EXPECT_EQ(text_of(attempt("TABLEEXT").value), ".dbf");
  create("goods", {{"NAME", "C", 10, 0}});
  use("goods", "", false, false, "DBFNTX");
  EXPECT_EQ(text_of(attempt("TABLEEXT").value), ".dbf");
  select(2);
  EXPECT_EQ(text_of(attempt("TABLEEXT").value), ".dbf");
}

// ---------------------------------------------------------------------------
// The shape of a table

TEST_F(TableNativesTest, StructureComesBackAsCreated) {
  // Names and types are given in mixed case, and one field as "F", to show what is normalised:
  // capitals throughout, and "F" comes back as "N". The width of 300 does not fit in one byte.
  create("shape", {{"name", "C", 20, 0},
                   {"Price", "F", 8, 2},
                   {"BORN", "d", 8, 0},
                   {"ok", "L", 1, 0},
                   {"notes", "M", 10, 0},
                   {"qty", "n", 5, 0},
                   {"LONGTEXT", "C", 300, 0}});
  use("shape");
  Item s = attempt("DBSTRUCT").value;
  ASSERT_TRUE(s.is_array());
  struct Row {
    const char* name;
    const char* type;
    i32 len, dec;
  } expected[] = {{"NAME", "C", 20, 0}, {"PRICE", "N", 8, 2}, {"BORN", "D", 8, 0},     {"OK", "L", 1, 0},
                  {"NOTES", "M", 10, 0}, {"QTY", "N", 5, 0},  {"LONGTEXT", "C", 300, 0}};
  ASSERT_EQ(array_len(s), std::size(expected));
  for (u32 i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].name);
    Item row, part;
    set_nil(row);
    set_nil(part);
    array_get(s, i + 1, MASK_ANY, row);
    ASSERT_TRUE(row.is_array());
    ASSERT_EQ(array_len(row), 4u);
    array_get(row, 1, MASK_ANY, part);
    EXPECT_EQ(text_of(part), expected[i].name);
    array_get(row, 2, MASK_ANY, part);
    EXPECT_EQ(text_of(part), expected[i].type);
    array_get(row, 3, MASK_ANY, part);
    EXPECT_EQ(number_of(part), expected[i].len);
    array_get(row, 4, MASK_ANY, part);
    EXPECT_EQ(number_of(part), expected[i].dec);
  }
  // The header is 32 bytes, one descriptor of 32 for each of the seven fields and a two-byte
  // terminator: 224 + 34 = 258.
  EXPECT_EQ(attempt("HEADER").value.v.l, 32 * 7 + 34);
  // The leading 1 is the deletion mark that comes before the fields in a record; the total is 353.
  EXPECT_EQ(attempt("RECSIZE").value.v.l, 1 + 20 + 8 + 8 + 1 + 10 + 5 + 300);
  EXPECT_EQ(attempt("LASTREC").value.v.l, 0);
  select(2);
  // An area without a table answers an empty array, not an error.
  EXPECT_EQ(array_len(attempt("DBSTRUCT").value), 0u);
}

TEST_F(TableNativesTest, FieldPositionIgnoresCase) {
  create("shape", {{"NAME", "C", 20, 0}, {"PRICE", "N", 8, 2}, {"QTY", "N", 5, 0}});
  use("shape");
  // Blanks around a name are ignored, but the name must match whole: "QT" does not find QTY. An
  // empty text or a number answers 0 without raising an error.
  struct Case {
    Item arg;
    i32 pos;
  } cases[] = {{text("NAME"), 1}, {text("price"), 2}, {text("Qty"), 3},     {text(" qty "), 3},
               {text("QT"), 0},   {text("NOSUCH"), 0}, {text(""), 0},       {long_item(1), 0}};
  for (const Case& c : cases) {
    Outcome o = attempt("FIELDPOS", {c.arg});
    EXPECT_FALSE(o.raised);
    EXPECT_EQ(o.value.v.l, c.pos) << (c.arg.type & MASK_STRING ? text_of(c.arg) : "a number");
  }
  select(2);
  EXPECT_EQ(attempt("FIELDPOS", {text("NAME")}).value.v.l, 0);
}

TEST_F(TableNativesTest, FieldNumbersOutOfRangeAreRefused) {
  make_table("goods", 1);
  use("goods");
  go(1);
  trap_errors();
  // The table has three fields, so 4 is the first number past the end. 70000 is more than 16 bits
  // hold, and "1" shows that a text is not converted.
  for (Item n : {long_item(0), long_item(4), long_item(-1), number(70000.0), text("1"), nil_item()}) {
    SCOPED_TRACE(n.type);
    for (const char* fn : {"FIELDGET", "FIELDPUT"}) {
      SCOPED_TRACE(fn);
      // FIELDPUT gets a valid value, so the field number is the only thing left to refuse.
      Outcome o = std::strcmp(fn, "FIELDGET") == 0 ? attempt(fn, {n}) : attempt(fn, {n, long_item(9)});
      ASSERT_TRUE(o.raised);
      EXPECT_EQ(o.error.subsystem, "DBCMD");
      EXPECT_EQ(o.error.gencode, 1);
      EXPECT_EQ(o.error.subcode, 1009);
    }
  }
  // Nothing was written by the refused calls.
  EXPECT_EQ(number_of(get("N")), 1);
  // 9 was the value offered to FIELDPUT, so MARK still being 0 shows that none of the refused
  // numbers led to a field.
  EXPECT_EQ(number_of(get("MARK")), 0);
  EXPECT_EQ(trimmed(get("NAME")), "r1");
  // FIELDPUT answers the value it stored.
  Outcome stored = attempt("FIELDPUT", {long_item(3), long_item(9)});
  ASSERT_FALSE(stored.raised);
  EXPECT_EQ(number_of(stored.value), 9);
  EXPECT_EQ(number_of(get("MARK")), 9);
  // A fraction counts by its whole part: 3.9 is field 3.
  Outcome ok = attempt("FIELDGET", {number(3.9, 3, 1)});
  ASSERT_FALSE(ok.raised);
  // The 9 stored in MARK just before comes back, so 3.9 was cut to 3 and not rounded to 4.
  EXPECT_EQ(number_of(ok.value), 9);
}

TEST_F(TableNativesTest, HeaderFiguresOfATableWithRecords) {
  make_table("goods", 3);
  use("goods");
  EXPECT_EQ(attempt("HEADER").value.v.l, 32 * 3 + 34);
  EXPECT_EQ(attempt("RECSIZE").value.v.l, 1 + 10 + 5 + 3);
  EXPECT_EQ(attempt("LASTREC").value.v.l, 3);
  Item updated = attempt("LUPDATE").value;
  EXPECT_EQ(updated.type, T_DATE);
  EXPECT_EQ(static_cast<i32>(updated.v.u), today());
  // The header is 96 + 34 = 130 bytes and the three records 3 * 19 = 57; with one end-of-file byte
  // that makes 188.
  EXPECT_EQ(bytes_of("goods.dbf").size(), 32u * 3 + 34 + 3 * 19 + 1);
  // Without a table the figures are 0, and LUPDATE() still answers a date, the empty one, so a
  // caller can rely on its type.
  select(2);
  EXPECT_EQ(attempt("HEADER").value.v.l, 0);
  EXPECT_EQ(attempt("RECSIZE").value.v.l, 0);
  EXPECT_EQ(attempt("LASTREC").value.v.l, 0);
  Item empty = attempt("LUPDATE").value;
  EXPECT_EQ(empty.type, T_DATE);
  EXPECT_EQ(empty.v.u, 0u);
}

// A file from elsewhere keeps its header date until the table is written.
TEST_F(TableNativesTest, LastUpdateOfAHandWrittenFile) {
  // The record is a blank deletion mark and four characters, five bytes as the header says,
  // followed by the end-of-file byte 0x1A.
  std::string file = dbf_header(0x03, 1, {descriptor("NAME", 'C', 4)}, 5) + " abcd" + "\x1A";
  // The year is stored less 1900, so 105 stands for 2005; month and day follow as they are.
  file[1] = static_cast<char>(105);
  file[2] = 3;
  file[3] = 9;
  write_bytes("old.dbf", file);
  use("old");
  EXPECT_EQ(static_cast<i32>(attempt("LUPDATE").value.v.u), DateFromYMD(9, 3, 2005));
  go(1);
  EXPECT_EQ(trimmed(get("NAME")), "abcd");
  EXPECT_EQ(static_cast<i32>(attempt("LUPDATE").value.v.u), DateFromYMD(9, 3, 2005));
  ASSERT_FALSE(attempt("DBCLOSEAREA").raised);
  // Comparing the whole file also catches a header rewritten with a new date on closing.
  EXPECT_EQ(bytes_of("old.dbf"), file) << "reading rewrote the file";

  // Year bytes past 99 count from 1900 too, and the last possible one.
  file[1] = static_cast<char>(255);
  write_bytes("old.dbf", file);
  use("old");
  EXPECT_EQ(static_cast<i32>(attempt("LUPDATE").value.v.u), DateFromYMD(9, 3, 2155));
  go(1);
  ASSERT_FALSE(put("NAME", text("wxyz")).raised);
  // The header date changes only now that a record was changed and written; the checks before it
  // saw the date from the file.
  ASSERT_FALSE(attempt("DBCOMMIT").raised);
  EXPECT_EQ(static_cast<i32>(attempt("LUPDATE").value.v.u), today());
  ASSERT_FALSE(attempt("DBCLOSEAREA").raised);

  // HEADER() is the file's own header length, here one byte short of the
  // length this driver writes.
  write_bytes("lean.dbf", dbf_header(0x03, 1, {descriptor("NAME", 'C', 4)}, 5, false) + " lean" + "\x1A");
  use("lean");
  // 32 + 32 + 1 = 65: the header ends in a single 0x0D. The record is still found, so the stored
  // length is used and not a computed one.
  EXPECT_EQ(attempt("HEADER").value.v.l, 65);
  EXPECT_EQ(attempt("RECSIZE").value.v.l, 5);
  go(1);
  EXPECT_EQ(trimmed(get("NAME")), "lean");
}

// ---------------------------------------------------------------------------
// DBEVAL scopes

class TableNativesDbEvalTest : public TableNativesTest {
 protected:
  // Area 1 holds ten records whose N equals their number, and the public SEEN collects what a
  // block adds to it.
  void SetUp() override {
    TableNativesTest::SetUp();
    make_table("ten", 10);
    use("ten");
    seen_ = new_public_slot(find_or_create("SEEN"));
    memvar_item(seen_) = array({});
  }
  // The records the action ran for, in order.
  std::vector<i32> seen() { return numbers(memvar_item(seen_)); }
  // A new empty array takes the place of the old one, so each case starts with nothing seen.
  void forget() { memvar_item(seen_) = array({}); }
  u16 seen_ = 0;
};

TEST_F(TableNativesDbEvalTest, Scopes) {
  // The action adds the current record number to SEEN, which shows both which records were visited
  // and in what order.
  Item action = block("AADD(SEEN, RECNO())");
  // NEXT stays on the last record it visited: from 4, NEXT 3 ends on 6, not 7, and FOR does not
  // change how many are counted. RECORD wins over NEXT. WHILE starts at the current record and
  // stops on the first that fails, while no scope, or REST .F. without a WHILE, starts at the top.
  struct Case {
    const char* label;
    i32 start;
    const char* for_expr;
    const char* while_expr;
    Item next, record, rest;
    std::vector<i32> actions;
    i32 end;  // the record the pointer stays on (11: after the end)
  } cases[] = {
      {"NEXT 3", 4, nullptr, nullptr, long_item(3), nil_item(), nil_item(), {4, 5, 6}, 6},
      {"NEXT 3 FOR even", 4, "RECNO() % 2 == 0", nullptr, long_item(3), nil_item(), nil_item(), {4, 6}, 6},
      {"NEXT 3 FOR never", 4, ".F.", nullptr, long_item(3), nil_item(), nil_item(), {}, 6},
      {"NEXT 3 near the end", 9, nullptr, nullptr, long_item(3), nil_item(), nil_item(), {9, 10}, 11},
      {"NEXT 0", 4, nullptr, nullptr, long_item(0), nil_item(), nil_item(), {}, 4},
      {"NEXT 2.7", 4, nullptr, nullptr, number(2.7, 3, 1), nil_item(), nil_item(), {4, 5}, 5},
      {"RECORD 7", 2, nullptr, nullptr, nil_item(), long_item(7), nil_item(), {7}, 7},
      {"RECORD 7 FOR never", 2, ".F.", nullptr, nil_item(), long_item(7), nil_item(), {}, 7},
      {"RECORD 7 over NEXT 3", 2, nullptr, nullptr, long_item(3), long_item(7), nil_item(), {7}, 7},
      {"RECORD 0", 2, nullptr, nullptr, nil_item(), long_item(0), nil_item(), {}, 11},
      {"RECORD 11", 2, nullptr, nullptr, nil_item(), long_item(11), nil_item(), {}, 11},
      {"REST", 8, nullptr, nullptr, nil_item(), nil_item(), logical_item(true), {8, 9, 10}, 11},
      {"REST at the end", 0, nullptr, nullptr, nil_item(), nil_item(), logical_item(true), {}, 11},
      {"WHILE over REST .F.", 2, nullptr, "RECNO() < 5", nil_item(), nil_item(), logical_item(false), {2, 3, 4}, 5},
      {"REST .F.", 8, nullptr, nullptr, nil_item(), nil_item(), logical_item(false),
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 11},
      {"no scope", 8, nullptr, nullptr, nil_item(), nil_item(), nil_item(), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 11},
      {"FOR odd", 8, "RECNO() % 2 == 1", nullptr, nil_item(), nil_item(), nil_item(), {1, 3, 5, 7, 9}, 11},
      {"WHILE starts here", 2, nullptr, "RECNO() < 5", nil_item(), nil_item(), nil_item(), {2, 3, 4}, 5},
      {"WHILE fails at once", 6, nullptr, "RECNO() < 5", nil_item(), nil_item(), nil_item(), {}, 6},
      {"WHILE FOR", 1, "RECNO() != 2", "RECNO() < 4", nil_item(), nil_item(), nil_item(), {1, 3}, 4},
      {"WHILE NEXT", 3, nullptr, "RECNO() < 9", long_item(2), nil_item(), nil_item(), {3, 4}, 4},
      {"NEXT WHILE ends first", 3, nullptr, "RECNO() < 4", long_item(5), nil_item(), nil_item(), {3}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    forget();
    // Record 0 does not exist, so the case that starts there begins past the end, on record 11.
    go(c.start);
    Item for_block = c.for_expr ? block(c.for_expr) : nil_item();
    Item while_block = c.while_expr ? block(c.while_expr) : nil_item();
    Outcome o = attempt("DBEVAL", {action, for_block, while_block, c.next, c.record, c.rest});
    ASSERT_FALSE(o.raised) << o.error.subsystem << "/" << o.error.subcode;
    EXPECT_EQ(seen(), c.actions);
    // Where the pointer is left is part of the behaviour: 11 means that the scope ran off the end
    // of the ten records.
    EXPECT_EQ(recno(), static_cast<u32>(c.end));
  }
}

// NEXT n visits at most n records: a count below 1 visits none, wherever the
// record pointer stands.
TEST_F(TableNativesDbEvalTest, NegativeNextVisitsNothing) {
  Item action = block("AADD(SEEN, RECNO())");
  for (i32 next : {-1, -5}) {
    SCOPED_TRACE(next);
    forget();
    go(4);
    ASSERT_FALSE(attempt("DBEVAL", {action, nil_item(), nil_item(), long_item(next)}).raised);
    EXPECT_EQ(seen(), std::vector<i32>{});
    // The pointer must not move either; a count that ran down past zero without stopping would
    // carry it to the end.
    EXPECT_EQ(recno(), 4u);
  }
}

// The block's changes are the table's: FIELDPUT from the block is written.
TEST_F(TableNativesDbEvalTest, BlockChangesReachTheFile) {
  // Adds field 2, N, to field 3, MARK. Since N equals the record number, MARK shows how often a
  // record was visited.
  Item bump = block("FIELDPUT(3, FIELDGET(3) + FIELDGET(2))");
  go(3);
  ASSERT_FALSE(attempt("DBEVAL", {bump, nil_item(), nil_item(), long_item(4)}).raised);
  // Without a NEXT or WHILE the FOR condition is tried from the top of the table, so the pointer
  // left behind by the first run does not matter.
  ASSERT_FALSE(attempt("DBEVAL", {bump, block("N > 5")}).raised);
  // Closing and opening again makes the values below come from the file and not from a record
  // buffer.
  ASSERT_FALSE(attempt("DBCLOSEAREA").raised);
  use("ten");
  std::vector<i32> marks;
  for (i32 n = 1; n <= 10; ++n) {
    go(n);
    marks.push_back(static_cast<i32>(number_of(get("MARK"))));
  }
  // The first run covers records 3 to 6 and the second 6 to 10. Only record 6 is in both, hence 6
  // + 6 = 12.
  EXPECT_EQ(marks, (std::vector<i32>{0, 0, 3, 4, 5, 12, 7, 8, 9, 10}));
}

TEST_F(TableNativesDbEvalTest, BlockIsRequired) {
  trap_errors();
  go(4);
  // A text that spells an expression is refused like NIL or a number: DBEVAL does not compile its
  // argument.
  for (Item arg : {nil_item(), text("AADD(SEEN, 1)"), long_item(1)}) {
    SCOPED_TRACE(arg.type);
    Outcome o = attempt("DBEVAL", {arg});
    ASSERT_TRUE(o.raised);
    EXPECT_EQ(o.error.subsystem, "DBCMD");
    EXPECT_EQ(o.error.gencode, 1);
    EXPECT_EQ(o.error.subcode, 2019);
    EXPECT_EQ(recno(), 4u);
  }
  Outcome none = attempt("DBEVAL");
  ASSERT_TRUE(none.raised);
  EXPECT_EQ(none.error.subcode, 2019);
  EXPECT_TRUE(seen().empty());

  // The block is compiled while the table is still selected, since block() works through the
  // current area's table.
  Item action = block("AADD(SEEN, RECNO())");
  select(2);
  Outcome free_area = attempt("DBEVAL", {action});
  ASSERT_TRUE(free_area.raised);
  EXPECT_EQ(free_area.error.subsystem, "DBCMD");
  // With a valid block the missing table is what remains to report, under a code of its own.
  EXPECT_EQ(free_area.error.gencode, 35);
  EXPECT_EQ(free_area.error.subcode, 2001);
}

// ---------------------------------------------------------------------------
// Moving

TEST_F(TableNativesTest, NavigationArgumentErrors) {
  make_table("goods", 5);
  use("goods", "", false, false, "DBF");
  go(3);
  trap_errors();
  // A wrong number of arguments is refused by the native as DBCMD/1003, whereas a value of the
  // wrong type goes on to the driver and comes back as DBF/1020.
  Outcome none = attempt("DBGOTO");
  ASSERT_TRUE(none.raised);
  EXPECT_EQ(none.error.subsystem, "DBCMD");
  EXPECT_EQ(none.error.subcode, 1003);
  Outcome two = attempt("DBGOTO", {long_item(1), long_item(2)});
  ASSERT_TRUE(two.raised);
  EXPECT_EQ(two.error.subsystem, "DBCMD");
  EXPECT_EQ(two.error.subcode, 1003);
  EXPECT_EQ(recno(), 3u);

  Outcome word = attempt("DBGOTO", {text("x")});
  ASSERT_TRUE(word.raised);
  EXPECT_EQ(word.error.subsystem, "DBF");
  EXPECT_EQ(word.error.gencode, 33);
  EXPECT_EQ(word.error.subcode, 1020);
  EXPECT_EQ(recno(), 3u);

  for (Item key : {array({long_item(1)}), nil_item(), logical_item(true)}) {
    SCOPED_TRACE(key.type);
    if (key.type == T_LOGICAL) continue;
    Outcome seek = attempt("DBSEEK", {key});
    ASSERT_TRUE(seek.raised);
    EXPECT_EQ(seek.error.subsystem, "DBCMD");
    EXPECT_EQ(seek.error.subcode, 1001);
    EXPECT_EQ(recno(), 3u);
    EXPECT_FALSE(eof());
  }
  // A number as second argument is refused as well, although the key is a text, and the pointer
  // stays where it was.
  Outcome soft = attempt("DBSEEK", {text("r1"), long_item(1)});
  ASSERT_TRUE(soft.raised);
  EXPECT_EQ(soft.error.subcode, 1001);
  EXPECT_EQ(recno(), 3u);
}

TEST_F(TableNativesTest, GoToNumbers) {
  make_table("goods", 5);
  use("goods");
  // A fraction is cut off, so 2.9 goes to 2. Numbers outside the table lead to the record after
  // the last, 5 + 1 = 6, including 1e10, which 32 bits cannot hold.
  struct Case {
    const char* label;
    Item n;
    u32 record;
    bool at_end;
  } cases[] = {
      {"5", long_item(5), 5, false},   {"2.9", number(2.9, 3, 1), 2, false}, {"0", long_item(0), 6, true},
      {"-3", long_item(-3), 6, true},  {"6", long_item(6), 6, true},         {"1e10", number(1e10), 6, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    go(3);
    ASSERT_FALSE(attempt("DBGOTO", {c.n}).raised);
    EXPECT_EQ(recno(), c.record);
    EXPECT_EQ(eof(), c.at_end);
    // Past the end the fields read as blanks, not as what the last record left behind.
    if (!c.at_end) EXPECT_EQ(number_of(get("N")), c.record);
    else EXPECT_EQ(trimmed(get("NAME")), "");
  }
}

TEST_F(TableNativesTest, SkipMovesOneByDefault) {
  make_table("goods", 5);
  use("goods");
  go(2);
  ASSERT_FALSE(attempt("DBSKIP").raised);
  EXPECT_EQ(recno(), 3u);
  ASSERT_FALSE(attempt("DBSKIP", {long_item(-2)}).raised);
  EXPECT_EQ(recno(), 1u);
  // Reaching record 1 by an exact skip is not the beginning of file; the flag is set only by the
  // next skip, which tries to go before it.
  EXPECT_FALSE(bof());
  ASSERT_FALSE(attempt("DBSKIP", {long_item(-1)}).raised);
  EXPECT_EQ(recno(), 1u);
  EXPECT_TRUE(bof());
  ASSERT_FALSE(attempt("DBSKIP", {long_item(10)}).raised);
  // A skip of 10 from record 1 stops on the record after the last, 6, however far it was meant to
  // go, and moving forward clears the beginning-of-file flag.
  EXPECT_EQ(recno(), 6u);
  EXPECT_TRUE(eof());
  EXPECT_FALSE(bof());

  // An empty table has only the phantom record: both ends hold after any skip.
  create("empty", {{"NAME", "C", 10, 0}});
  use("empty");
  // With no records the one past the last is record 1, so skips forward, back and by zero all end
  // there.
  for (i32 n : {1, -1, 0}) {
    SCOPED_TRACE(n);
    ASSERT_FALSE(attempt("DBSKIP", {long_item(n)}).raised);
    EXPECT_EQ(recno(), 1u);
    EXPECT_TRUE(eof());
    EXPECT_TRUE(bof());
  }
}

// ---------------------------------------------------------------------------
// Locks: two areas of this process on one shared table conflict as two
// processes would.

class TableNativesSharedTest : public TableNativesTest {
 protected:
  // Both areas are opened shared on the same six-record file, ONE in area 1 and TWO in area 2, and
  // the tests start in area 1.
  void SetUp() override {
    TableNativesTest::SetUp();
    make_table("shared", 6);
    use("shared", "ONE", true);
    use("shared", "TWO", true);
    select(1);
  }
};

TEST_F(TableNativesSharedTest, ChangeNeedsTheRecordLock) {
  trap_errors();
  go(2);
  Outcome refused = put("NAME", text("changed"));
  ASSERT_TRUE(refused.raised);
  EXPECT_EQ(refused.error.subsystem, "DBF");
  EXPECT_EQ(refused.error.gencode, 38);
  EXPECT_EQ(refused.error.subcode, 1022);
  // The refused value must not remain in the record buffer, where it would be read back as if it
  // had been stored.
  EXPECT_EQ(trimmed(get("NAME")), "r2");
  Outcome del = attempt("DBDELETE");
  ASSERT_TRUE(del.raised);
  EXPECT_EQ(del.error.subcode, 1022);

  ASSERT_TRUE(rlock());
  Outcome done = put("NAME", text("changed"));
  ASSERT_FALSE(done.raised) << done.error.subcode;
  // Unlocking also writes the change, so the other area can read it right after.
  ASSERT_FALSE(attempt("DBUNLOCK").raised);
  select(2);
  go(2);
  EXPECT_EQ(trimmed(get("NAME")), "changed");
}

TEST_F(TableNativesSharedTest, LockWithoutNumberKeepsOnlyTheCurrentRecord) {
  // Locks taken by number add up. The one taken without a number replaces them, leaving only the
  // current record.
  ASSERT_TRUE(rlock(3));
  ASSERT_TRUE(rlock(4));
  EXPECT_EQ(locks(), (std::vector<i32>{3, 4}));
  go(5);
  ASSERT_TRUE(rlock());
  EXPECT_EQ(locks(), (std::vector<i32>{5}));
  // The locks let go are free for the other area.
  select(2);
  EXPECT_TRUE(rlock(3));
  EXPECT_TRUE(rlock(4));
  EXPECT_FALSE(rlock(5));
  // The refused lock on 5 neither joins the list nor costs the area the locks it already holds.
  EXPECT_EQ(locks(), (std::vector<i32>{3, 4}));
}

// The current record locked already: the others are let go all the same.
TEST_F(TableNativesSharedTest, LockWithoutNumberOfARecordHeldAlready) {
  ASSERT_TRUE(rlock(3));
  ASSERT_TRUE(rlock(5));
  go(5);
  // Taking the short way out because record 5 is already held would leave record 3 locked; the
  // other area shows that it is free.
  ASSERT_TRUE(rlock());
  EXPECT_EQ(locks(), (std::vector<i32>{5}));
  select(2);
  EXPECT_TRUE(rlock(3));
}

// A lock reads the record afresh: what the other area wrote meanwhile is seen.
TEST_F(TableNativesSharedTest, LockRereadsTheRecord) {
  select(2);
  go(3);
  // Area 2 reads the record first, so it has the old contents in its buffer when area 1 changes
  // them. It does not move afterwards, so only the lock can bring in the new value.
  EXPECT_EQ(trimmed(get("NAME")), "r3");
  select(1);
  go(3);
  ASSERT_TRUE(rlock());
  ASSERT_FALSE(put("NAME", text("newer")).raised);
  ASSERT_FALSE(attempt("DBUNLOCK").raised);
  select(2);
  ASSERT_TRUE(rlock());
  EXPECT_EQ(trimmed(get("NAME")), "newer");
  // Area 2 has to let go of the record, or the lock of area 1 just below would be refused.
  ASSERT_FALSE(attempt("DBUNLOCK").raised);

  select(1);
  ASSERT_TRUE(rlock());
  ASSERT_FALSE(put("NAME", text("newest")).raised);
  ASSERT_FALSE(attempt("DBUNLOCK").raised);
  select(2);
  Item flock = block("FLOCK()");
  // The file lock has to refresh the current record just as the record lock did.
  ASSERT_TRUE(attempt("EVAL", {flock}).value.v.u);
  EXPECT_EQ(trimmed(get("NAME")), "newest");
}

TEST_F(TableNativesSharedTest, LockOfNoRecordFails) {
  // Record 7 is one past the last of the six, and after go(0) the current record is that same one.
  // Neither can be locked, and both answer false without an error.
  EXPECT_FALSE(rlock(7));
  go(0);
  EXPECT_FALSE(rlock());
  EXPECT_TRUE(locks().empty());
}

TEST_F(TableNativesTest, LocksOfAnExclusiveTableAreGrantedAndNotTaken) {
  make_table("goods", 3);
  use("goods");
  go(2);
  // No other area can have the file open, so the locks are granted without being recorded: the
  // list stays empty and the driver's count stays 0.
  EXPECT_TRUE(rlock());
  EXPECT_TRUE(rlock(3));
  EXPECT_TRUE(locks().empty());
  EXPECT_EQ(dbf_area()->lockCount, 0);
  EXPECT_FALSE(dbf_area()->fileLocked);
}

TEST_F(TableNativesSharedTest, RecordLockedInOneAreaIsRefusedInTheOther) {
  go(3);
  ASSERT_TRUE(rlock());
  select(2);
  go(3);
  // The lock is refused both for the current record and by number, and the refused attempts leave
  // nothing in the list of area 2.
  EXPECT_FALSE(rlock());
  EXPECT_FALSE(rlock(3));
  EXPECT_TRUE(locks().empty());
  // Until the first area lets go of it...
  select(1);
  ASSERT_FALSE(attempt("DBRUNLOCK", {long_item(3)}).raised);
  EXPECT_TRUE(locks().empty());
  select(2);
  EXPECT_TRUE(rlock());
  ASSERT_FALSE(attempt("DBUNLOCK").raised);
  // ...or closes.
  select(1);
  ASSERT_TRUE(rlock(3));
  select(2);
  EXPECT_FALSE(rlock(3));
  select(1);
  // Closing has to release the locks of the area, or record 3 would stay locked with nobody left
  // to unlock it.
  ASSERT_FALSE(attempt("DBCLOSEAREA").raised);
  select(2);
  EXPECT_TRUE(rlock(3));
}

TEST_F(TableNativesSharedTest, FileLockExcludesRecordLocks) {
  Item flock = block("FLOCK()");
  Outcome taken = attempt("EVAL", {flock});
  ASSERT_FALSE(taken.raised);
  ASSERT_EQ(taken.value.type, T_LOGICAL);
  ASSERT_TRUE(taken.value.v.u);
  EXPECT_TRUE(dbf_area()->fileLocked);
  select(2);
  // All six records are tried, since a file lock covers the ones that were not locked singly.
  for (i32 n = 1; n <= 6; ++n) EXPECT_FALSE(rlock(n)) << n;
  Item flock2 = block("FLOCK()");
  EXPECT_FALSE(attempt("EVAL", {flock2}).value.v.u);

  // Releasing a record the file lock covers keeps the file lock.
  select(1);
  // Record 2 was not locked by itself, so there is nothing to release. Dropping the file lock here
  // would open the other records to area 2 as well.
  ASSERT_FALSE(attempt("DBRUNLOCK", {long_item(2)}).raised);
  EXPECT_TRUE(dbf_area()->fileLocked);
  go(2);
  // Holding the file lock is enough to change a record; no record lock is needed.
  EXPECT_FALSE(put("NAME", text("by file")).raised);
  select(2);
  EXPECT_FALSE(rlock(2));
  EXPECT_FALSE(rlock(5));

  select(1);
  // Without a number DBRUNLOCK gives up the file lock too.
  ASSERT_FALSE(attempt("DBRUNLOCK").raised);
  EXPECT_FALSE(dbf_area()->fileLocked);
  select(2);
  go(2);
  EXPECT_TRUE(rlock());
  EXPECT_EQ(trimmed(get("NAME")), "by file");
  // Area 2 must release record 2 first, because a record lock held elsewhere makes FLOCK() fail.
  ASSERT_FALSE(attempt("DBUNLOCK").raised);

  // A change made under the file lock is written when a record lock takes its place.
  select(1);
  ASSERT_TRUE(attempt("EVAL", {flock}).value.v.u);
  go(4);
  ASSERT_FALSE(put("NAME", text("under file")).raised);
  // The record lock replaces the file lock. The pending change has to be written at that point,
  // since the other area may read the record from then on.
  ASSERT_TRUE(rlock());
  EXPECT_FALSE(dbf_area()->fileLocked);
  EXPECT_EQ(locks(), (std::vector<i32>{4}));
  EXPECT_EQ(trimmed(get("NAME")), "under file");
  select(2);
  go(4);
  EXPECT_EQ(trimmed(get("NAME")), "under file");
  // Record 2 is outside the one record lock that area 1 has left. This lock is then held on
  // purpose for the refusal that follows.
  EXPECT_TRUE(rlock(2));

  // And the other way round: a record lock keeps the file lock from being granted.
  select(1);
  EXPECT_FALSE(attempt("EVAL", {flock}).value.v.u);
  EXPECT_FALSE(dbf_area()->fileLocked);
}

// A change to a locked record stays when another record is locked by number.
TEST_F(TableNativesSharedTest, PendingChangeSurvivesLockingAnotherRecord) {
  go(2);
  ASSERT_TRUE(rlock());
  ASSERT_FALSE(put("NAME", text("changed")).raised);
  // Locking by number must neither move the pointer nor read the current record again, which would
  // lose the change that has not been written yet.
  ASSERT_TRUE(rlock(4));
  EXPECT_EQ(locks(), (std::vector<i32>{2, 4}));
  EXPECT_EQ(recno(), 2u);
  EXPECT_EQ(trimmed(get("NAME")), "changed");
  // A second change to record 2 shows that its own lock is still in force after the one on record
  // 4.
  ASSERT_FALSE(put("N", long_item(22)).raised);
  go(4);
  ASSERT_FALSE(put("NAME", text("four")).raised);
  // One unlock releases both records and writes out what was changed in them.
  ASSERT_FALSE(attempt("DBUNLOCK").raised);
  EXPECT_TRUE(locks().empty());

  select(2);
  go(2);
  EXPECT_EQ(trimmed(get("NAME")), "changed");
  EXPECT_EQ(number_of(get("N")), 22);
  go(4);
  EXPECT_EQ(trimmed(get("NAME")), "four");
}

TEST_F(TableNativesSharedTest, AppendWritesTheRecordAtOnceAndKeepsItLocked) {
  const u64 record = static_cast<u64>(attempt("RECSIZE").value.v.l);
  const u64 header = static_cast<u64>(attempt("HEADER").value.v.l);
  // This lock is there to be lost: an append without an argument lets go of earlier locks and
  // holds only the new record.
  ASSERT_TRUE(rlock(2));
  ASSERT_FALSE(attempt("DBAPPEND").raised);
  EXPECT_FALSE(attempt("NETERR").value.v.u);
  EXPECT_EQ(recno(), 7u);
  EXPECT_EQ(locks(), (std::vector<i32>{7}));
  const u64 size = bytes_of("shared.dbf").size();
  // The file must already hold seven full records, though nothing was stored in the new one. Bytes
  // after the records are allowed, so this is a lower bound.
  EXPECT_GE(size, header + 7 * record);
  select(2);
  EXPECT_EQ(attempt("LASTREC").value.v.l, 7);
  EXPECT_FALSE(rlock(7));
  EXPECT_TRUE(rlock(2)) << "the append let go of the locks held before";

  select(1);
  // With .F. the append keeps the locks held before, so 7 and 8 are both in the list.
  ASSERT_FALSE(attempt("DBAPPEND", {logical_item(false)}).raised);
  EXPECT_EQ(recno(), 8u);
  EXPECT_EQ(locks(), (std::vector<i32>{7, 8}));
  // One more append makes the file longer by exactly one record, whatever follows the records.
  EXPECT_EQ(bytes_of("shared.dbf").size(), size + record);
  ASSERT_FALSE(put("NAME", text("eight")).raised);
  // The commit writes the fields without releasing the lock, so area 2 can read the new text while
  // its own lock on record 8 is refused.
  ASSERT_FALSE(attempt("DBCOMMIT").raised);
  select(2);
  go(8);
  EXPECT_EQ(trimmed(get("NAME")), "eight");
  EXPECT_FALSE(rlock(8));
  select(1);
  ASSERT_FALSE(attempt("DBUNLOCK").raised);
  select(2);
  EXPECT_TRUE(rlock(8)) << "a record another area appended can be locked";
}

// The new record's lock is not granted while another area holds the file
// lock: the default handler sets NETERR() and nothing is added.
TEST_F(TableNativesSharedTest, AppendRefusedUnderAnotherAreasFileLock) {
  Item flock = block("FLOCK()");
  ASSERT_TRUE(attempt("EVAL", {flock}).value.v.u);
  select(2);
  go(4);
  // The file is compared byte for byte, so a record written and then taken back, or a changed
  // count in the header, would be noticed.
  const std::string before = bytes_of("shared.dbf");
  Outcome o = attempt("DBAPPEND");
  EXPECT_FALSE(o.raised);
  EXPECT_TRUE(attempt("NETERR").value.v.u);
  EXPECT_EQ(recno(), 4u);
  EXPECT_EQ(attempt("LASTREC").value.v.l, 6);
  EXPECT_EQ(bytes_of("shared.dbf"), before);
  EXPECT_TRUE(locks().empty());

  // The same refusal is raised again, this time to see the error itself: until now the default
  // handler had answered it.
  trap_errors();
  Outcome trapped = attempt("DBAPPEND");
  ASSERT_TRUE(trapped.raised);
  EXPECT_EQ(trapped.error.subsystem, "DBF");
  EXPECT_EQ(trapped.error.gencode, 40);
  EXPECT_EQ(trapped.error.subcode, 1024);
  EXPECT_EQ(trapped.error.flags & kRetryDefault, kRetryDefault);
  EXPECT_EQ(recno(), 4u);

  // Once the file lock is gone the append goes through and NETERR() is clear.
  select(1);
  // Area 1 gives up the file lock; the append that was refused twice then gets record 7, so the
  // refusals used up no number.
  ASSERT_FALSE(attempt("DBUNLOCK").raised);
  select(2);
  ASSERT_FALSE(attempt("DBAPPEND").raised);
  EXPECT_FALSE(attempt("NETERR").value.v.u);
  EXPECT_EQ(recno(), 7u);
}

TEST_F(TableNativesSharedTest, InterleavedAppendsGetDistinctRecords) {
  std::vector<u32> numbers_seen;
  for (int i = 0; i < 6; ++i) {
    // The areas take turns, 1, 2, 1 and so on, so each append follows one made by the other area.
    // An area that trusted its own remembered count would hand out a number twice.
    select(i % 2 + 1);
    ASSERT_FALSE(attempt("DBAPPEND").raised);
    numbers_seen.push_back(recno());
    ASSERT_FALSE(put("NAME", text("a" + std::to_string(i))).raised);
  }
  EXPECT_EQ(numbers_seen, (std::vector<u32>{7, 8, 9, 10, 11, 12}));
  // Both areas unlock before anything is compared, so that the last change of each has been
  // written.
  for (u16 n : {1, 2}) {
    select(n);
    ASSERT_FALSE(attempt("DBUNLOCK").raised);
  }
  for (u16 n : {1, 2}) {
    select(n);
    EXPECT_EQ(attempt("LASTREC").value.v.l, 12);
    for (int i = 0; i < 6; ++i) {
      go(7 + i);
      EXPECT_EQ(trimmed(get("NAME")), "a" + std::to_string(i)) << "area " << n << " record " << 7 + i;
    }
  }
  ASSERT_FALSE(attempt("DBCLOSEALL").raised);
  EXPECT_EQ(area(), 1);
  EXPECT_FALSE(used());
  // Opening the file exclusively after both areas are closed reads the count from the header,
  // which must agree with the twelve records.
  use("shared");
  EXPECT_EQ(attempt("LASTREC").value.v.l, 12);
}

// ---------------------------------------------------------------------------
// Sharing conflicts between an exclusive and a shared open

TEST_F(TableNativesTest, SharingConflictUnderTheDefaultHandlerSetsNetErr) {
  make_table("goods", 2);
  // The first open is exclusive, so even a shared open of the same file has to fail.
  use("goods", "ONE", false);
  Outcome o = open("goods", "TWO", true);
  EXPECT_FALSE(o.raised);
  EXPECT_TRUE(attempt("NETERR").value.v.u);
  // As with other failed opens, the newly chosen area 2 remains current and empty, and the alias
  // TWO is not taken.
  EXPECT_EQ(area(), 2);
  EXPECT_FALSE(used());
  EXPECT_EQ(area_table[2], nullptr);
  EXPECT_EQ(attempt("SELECT", {text("TWO")}).value.v.l, 0);
  EXPECT_TRUE(boxes().empty());

  // A successful open clears it.
  select(1);
  // The first table must be closed before the second open can succeed. That open then has to reset
  // NETERR(), or the program would go on seeing the old failure.
  ASSERT_FALSE(attempt("DBCLOSEAREA").raised);
  ASSERT_FALSE(open("goods", "TWO", true).raised);
  EXPECT_FALSE(attempt("NETERR").value.v.u);
  EXPECT_TRUE(used());
}

TEST_F(TableNativesTest, SharingConflictIsTheOpenErrorWithCode32) {
  make_table("goods", 2);
  trap_errors();
  // These are the three combinations with at least one exclusive open; two shared opens do not
  // conflict and are left out.
  struct Case {
    bool first_shared, second_shared;
  } cases[] = {{false, true}, {false, false}, {true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first_shared) + std::to_string(c.second_shared));
    ASSERT_FALSE(open("goods", "ONE", c.first_shared).raised);
    Outcome o = open("goods", "TWO", c.second_shared);
    ASSERT_TRUE(o.raised);
    EXPECT_EQ(o.error.subsystem, "DBF");
    EXPECT_EQ(o.error.gencode, 21);
    EXPECT_EQ(o.error.subcode, 1001);
    // 32 is the operating system's code for a sharing violation. It sets this failure apart from a
    // missing file, which has the same gencode and subcode.
    EXPECT_EQ(o.error.oscode, 32);
    EXPECT_EQ(o.error.flags & kRetryDefault, kRetryDefault);
    EXPECT_FALSE(used());
    // The first table is closed so that the next pair starts with the file free.
    ASSERT_FALSE(attempt("DBCLOSEALL").raised);
  }
}

// ---------------------------------------------------------------------------
// Compile

TEST_F(TableNativesTest, OverlongExpressionIsARecoverableError) {
  create("goods", {{"NAME", "C", 10, 0}});
  use("goods");
  trap_errors();
  // A quoted text of 254 characters: the longest expression allowed.
  std::string longest = "'" + std::string(kMaxExpression - 2, 'x') + "'";
  // The quotes count towards the limit: kMaxExpression - 2 letters and two quotes make exactly
  // kMaxExpression characters. The text below has one letter more and is the shortest that is
  // refused.
  Outcome fits = operation(wa()->methods->compile(wa(), longest.data()));
  ASSERT_FALSE(fits.raised);
  ASSERT_EQ(wa()->result->type, T_BLOCK);
  // The block is evaluated as well, to show that the longest text comes through whole and was not
  // cut.
  Outcome value = attempt("EVAL", {keep(*wa()->result)});
  EXPECT_EQ(text_of(value.value), std::string(kMaxExpression - 2, 'x'));

  std::string over = "'" + std::string(kMaxExpression - 1, 'x') + "'";
  Outcome o = operation(wa()->methods->compile(wa(), over.data()));
  ASSERT_TRUE(o.raised);
  EXPECT_EQ(o.error.gencode, 1);
  EXPECT_EQ(o.error.subcode, 1027);
  EXPECT_EQ(o.error.subsystem, "DBF");
  // The run goes on.
  EXPECT_TRUE(used());
  EXPECT_EQ(attempt("LASTREC").value.v.l, 0);
}

TEST_F(TableNativesTest, TextThatDoesNotCompileAnswersStatus2) {
  create("goods", {{"NAME", "C", 10, 0}});
  use("goods");
  trap_errors();
  // An operand missing, a stray bracket, a call left open and a comparison without its right side.
  for (const char* bad : {"1 +", ")", "FIELDPUT(1,", "NAME =="}) {
    SCOPED_TRACE(bad);
    std::string copy = bad;
    EXPECT_EQ(wa()->methods->compile(wa(), copy.data()), 2);
    // Unlike the overlong text, a syntax error raises nothing: even with the trapping error block
    // installed, the only sign is the returned status.
    EXPECT_EQ(vm.call_status, 0);
  }
  EXPECT_TRUE(used());
}

}  // namespace
}  // namespace xbr::test
