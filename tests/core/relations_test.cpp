// Relations between workareas through the natives and both built-in
// drivers: children positioned by record number and by seek in an NTX
// order, several children and chains, lazy positioning, keys that find
// nothing, the cycle refusal, the query natives, and key blocks that fail
// or children that are closed under a relation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rdd/dbf/dbf_area.h"
#include "rdd/method_table.h"
#include "rdd/workarea.h"
#include "rdd/workareas.h"
#include "table_fixture.h"
#include "values/workarea_access.h"
#include "vm/vm.h"

namespace xbr::test {
namespace {

class RelationsTest : public TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    // PARENT: ID 1..5 names a KIDS record; CODE names a NOTES key.
    create("parent", {{"ID", "N", 3, 0}, {"CODE", "C", 4, 0}});
    use("parent", "PARENT", false, false, "DBFNTX");
    const char* codes[] = {"bb", "zz", "aa", "cc", "bb"};
    for (int i = 1; i <= 5; ++i) append({{"ID", long_item(i == 5 ? 9 : i)}, {"CODE", text(codes[i - 1])}});
    parent_ = current_area_number();
    // KIDS: four records, by record number.
    create("kids", {{"NAME", "C", 8, 0}, {"NEXT", "N", 3, 0}});
    use("kids", "KIDS", false, false, "DBF");
    const char* names[] = {"one", "two", "three", "four"};
    for (int i = 0; i < 4; ++i) append({{"NAME", text(names[i])}, {"NEXT", long_item(4 - i)}});
    kids_ = current_area_number();
    // NOTES: indexed by CODE, records not in key order.
    create("notes", {{"CODE", "C", 4, 0}, {"NOTE", "C", 8, 0}});
    use("notes", "NOTES", false, false, "DBFNTX");
    append({{"CODE", text("cc")}, {"NOTE", text("note-cc")}});
    append({{"CODE", text("aa")}, {"NOTE", text("note-aa")}});
    append({{"CODE", text("bb")}, {"NOTE", text("note-bb")}});
    ASSERT_FALSE(attempt("DBCREATEINDEX", {text("notes"), text("CODE")}).raised);
    notes_ = current_area_number();
    select(parent_);
    trap_errors();
  }

  void append(std::initializer_list<std::pair<const char*, Item>> values) {
    ASSERT_FALSE(attempt("DBAPPEND").raised);
    for (const auto& [field, value] : values) ASSERT_FALSE(put(field, value).raised) << field;
  }

  Item block(const char* expression) {
    std::string copy = expression;
    EXPECT_EQ(wa()->methods->compile(wa(), copy.data()), 0) << expression;
    return keep(*wa()->result);
  }

  void select(u16 n) { ASSERT_FALSE(attempt("DBSELECTAREA", {long_item(n)}).raised); }
  void go(i32 n) { ASSERT_FALSE(attempt("DBGOTO", {long_item(n)}).raised); }

  Outcome relate(u16 child, const char* key, const char* text_of_key = nullptr) {
    return attempt("DBSETRELATION", {long_item(child), block(key), text_of_key ? text(text_of_key) : nil_item()});
  }

  std::string trimmed(const Item& it) {
    std::string s = text_of(it);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }

  // Where area n stands, read as a program would (which settles a pending
  // positioning): its record number, eof and found.
  struct Place {
    u32 recno;
    bool eof;
    bool found;
    bool operator==(const Place&) const = default;
  };
  Place place_of(u16 n) {
    const u16 back = current_area_number();
    select(n);
    // The first operation settles a pending positioning; an error there
    // fails the test.
    Item out;
    set_long(out, 0, 7);
    const u16 status = wa()->methods->recNo(wa(), &out);
    if (vm.call_status == kUnwind) {
      vm.call_status = 0;
      const RaisedError e = error_of(return_item());
      ADD_FAILURE() << "positioning raised " << e.subsystem << "/" << e.gencode << "/" << e.subcode;
    }
    EXPECT_EQ(status, 0);
    Place p{static_cast<u32>(out.v.l), eof(), false};
    u16 flag = 0;
    wa()->methods->found(wa(), &flag);
    p.found = flag != 0;
    select(back);
    return p;
  }
  std::string field_of(u16 n, const char* field) {
    const u16 back = current_area_number();
    select(n);
    std::string s = trimmed(get(field));
    select(back);
    return s;
  }
  DbfArea* area_record(u16 n) { return static_cast<DbfArea*>(area_table[n]); }

  u16 parent_ = 0, kids_ = 0, notes_ = 0;
};

// Two children of one parent, one by record number and one by seek in its
// controlling order, follow the parent record by record; a key naming no
// record leaves the child on its phantom record with found false.
TEST_F(RelationsTest, TwoChildrenFollowTheParent) {
  ASSERT_FALSE(relate(kids_, "ID", "ID").raised);
  ASSERT_FALSE(relate(notes_, "CODE", "CODE").raised);
  struct Expected {
    Place kid;
    std::string note;
    bool note_found;
  } expected[] = {
      {{1, false, true}, "note-bb", true},
      {{2, false, true}, "", false},  // "zz" is no key
      {{3, false, true}, "note-aa", true},
      {{4, false, true}, "note-cc", true},
      {{5, true, false}, "note-bb", true},  // ID 9: no such record
  };
  for (u32 n = 1; n <= 5; ++n) {
    SCOPED_TRACE(n);
    go(static_cast<i32>(n));
    EXPECT_EQ(place_of(kids_), expected[n - 1].kid);
    EXPECT_EQ(field_of(notes_, "NOTE"), expected[n - 1].note);
    const Place note = place_of(notes_);
    EXPECT_EQ(note.found, expected[n - 1].note_found);
    EXPECT_EQ(note.eof, !expected[n - 1].note_found);
  }
  // Skipping moves them too; the parent's phantom record puts both children
  // on theirs.
  ASSERT_FALSE(attempt("DBGOTOP").raised);
  ASSERT_FALSE(attempt("DBSKIP", {long_item(2)}).raised);
  EXPECT_EQ(place_of(kids_), (Place{3, false, true}));
  EXPECT_EQ(field_of(notes_, "NOTE"), "note-aa");
  go(0);
  EXPECT_EQ(place_of(kids_), (Place{5, true, false}));
  EXPECT_EQ(place_of(notes_).eof, true);
  EXPECT_EQ(place_of(notes_).found, false);
}

// The child is not moved when the parent moves, only when it is next used;
// a key giving text positions an unindexed child on its phantom record.
TEST_F(RelationsTest, ChildrenMoveOnlyWhenUsed) {
  ASSERT_FALSE(relate(kids_, "ID").raised);
  go(2);
  EXPECT_EQ(place_of(kids_).recno, 2u);
  go(3);
  go(4);
  EXPECT_NE(area_record(kids_)->pendingRel, nullptr);
  EXPECT_EQ(area_record(kids_)->recNo, 2u);  // where it was last used
  EXPECT_EQ(place_of(kids_).recno, 4u);
  EXPECT_EQ(area_record(kids_)->pendingRel, nullptr);

  ASSERT_FALSE(attempt("DBCLEARREL").raised);
  ASSERT_FALSE(relate(kids_, "CODE").raised);
  go(1);
  EXPECT_EQ(place_of(kids_), (Place{5, true, false}));
}

// A relation whose key evaluates in an area that is itself a pending child:
// PARENT -> KIDS by ID, KIDS -> NOTES by record number from KIDS's NEXT field
// (NOTES without a controlling order).
TEST_F(RelationsTest, ChainsResolveFromTheTop) {
  select(notes_);
  ASSERT_FALSE(attempt("DBSETORDER", {long_item(0)}).raised);
  select(kids_);
  ASSERT_FALSE(relate(notes_, "NEXT").raised);
  select(parent_);
  ASSERT_FALSE(relate(kids_, "ID").raised);
  // KIDS record n has NEXT 5 - n; NOTES has three records.
  const struct {
    i32 parent;
    Place note;
  } cases[] = {{1, {4, true, false}}, {2, {3, false, true}}, {3, {2, false, true}}, {4, {1, false, true}},
               {5, {4, true, false}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parent);
    go(c.parent);
    EXPECT_NE(area_record(notes_)->pendingRel, nullptr);
    // The grandchild first: its key needs KIDS positioned, which happens
    // on the way.
    EXPECT_EQ(place_of(notes_), c.note);
  }
}

// A relation that would make an area its own ancestor is refused with the
// error of a relation to itself, and nothing is set.
TEST_F(RelationsTest, CyclesAreRefused) {
  ASSERT_FALSE(relate(kids_, "ID").raised);
  select(notes_);
  ASSERT_FALSE(attempt("DBSETORDER", {long_item(0)}).raised);
  select(kids_);
  ASSERT_FALSE(relate(notes_, "NEXT").raised);
  struct Case {
    const char* label;
    u16 from, to;
  } cases[] = {
      {"to itself", parent_, parent_},
      {"two areas", kids_, parent_},
      {"three areas", notes_, parent_},
      {"closing a longer loop", notes_, kids_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    select(c.from);
    const i32 before = static_cast<i32>(number_of(attempt("DBRSELECT", {long_item(1)}).value));
    Outcome o = relate(c.to, "1");
    ASSERT_TRUE(o.raised);
    EXPECT_EQ(o.error.subsystem, "DBCMD");
    EXPECT_EQ(o.error.gencode, 1);
    EXPECT_EQ(o.error.subcode, 1013);
    EXPECT_EQ(o.error.operation, "DBSETRELATION");
    EXPECT_EQ(number_of(attempt("DBRSELECT", {long_item(1)}).value), before);
    EXPECT_EQ(number_of(attempt("DBRSELECT", {long_item(2)}).value), 0);
  }
  // Moving any of them still ends.
  select(parent_);
  go(2);
  EXPECT_EQ(place_of(notes_).recno, 3u);
}

// The method table refuses a cycle too, below the native: setRel fails and
// sets nothing, and moves end as before.
TEST_F(RelationsTest, SetRelRefusesACycle) {
  Item to_kids = block("ID");
  select(kids_);
  Item to_parent = block("5 - RECNO()");
  RelationInfo down{&to_kids, nullptr, area_table[parent_], area_table[kids_]};
  RelationInfo up{&to_parent, nullptr, area_table[kids_], area_table[parent_]};
  RelationInfo self{&to_parent, nullptr, area_table[kids_], area_table[kids_]};
  ASSERT_EQ(area_table[parent_]->methods->setRel(area_table[parent_], &down), 0);
  EXPECT_NE(area_table[kids_]->methods->setRel(area_table[kids_], &up), 0);
  EXPECT_NE(area_table[kids_]->methods->setRel(area_table[kids_], &self), 0);
  EXPECT_EQ(area_table[kids_]->relations, nullptr);
  EXPECT_EQ(area_table[parent_]->parentCount, 0);
  select(parent_);
  go(2);
  go(3);
  EXPECT_EQ(place_of(kids_).recno, 3u);
  ASSERT_FALSE(attempt("DBCLOSEALL").raised);
  for (u16 n = 1; n < kAreaCount; ++n) EXPECT_EQ(area_table[n], nullptr) << n;
}

TEST_F(RelationsTest, QueriesAndArgumentErrors) {
  ASSERT_FALSE(relate(kids_, "ID", "ID").raised);
  ASSERT_FALSE(relate(notes_, "CODE").raised);
  const struct {
    i32 n;
    i32 area;
    const char* text;
  } cases[] = {{0, kids_, "ID"}, {1, kids_, "ID"}, {2, notes_, ""}, {3, 0, ""}, {-1, kids_, "ID"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(number_of(attempt("DBRSELECT", {long_item(c.n)}).value), c.area);
    EXPECT_EQ(text_of(attempt("DBRELATION", {long_item(c.n)}).value), c.text);
  }
  // By alias too.
  ASSERT_FALSE(attempt("DBCLEARRELATION").raised);
  EXPECT_EQ(number_of(attempt("DBRSELECT", {long_item(1)}).value), 0);
  ASSERT_FALSE(attempt("DBSETRELATION", {text("KIDS"), block("ID")}).raised);
  EXPECT_EQ(number_of(attempt("DBRSELECT").value), kids_);

  const struct {
    const char* label;
    std::vector<Item> args;
    u16 subcode;
  } errors[] = {
      {"no child", {nil_item(), block("ID")}, 1004},
      {"a free area", {long_item(200), block("ID")}, 1004},
      {"no key block", {long_item(notes_), text("ID")}, 1004},
  };
  for (const auto& e : errors) {
    SCOPED_TRACE(e.label);
    Outcome o = attempt("DBSETRELATION", e.args);
    ASSERT_TRUE(o.raised);
    EXPECT_EQ(o.error.subsystem, "DBCMD");
    EXPECT_EQ(o.error.gencode, 1);
    EXPECT_EQ(o.error.subcode, e.subcode);
  }
  EXPECT_EQ(number_of(attempt("DBRSELECT", {long_item(2)}).value), 0);
  // Without a table: the queries answer their empty values, DBSETRELATION
  // raises the workarea error.
  Item key = block("1");
  select(100);
  EXPECT_EQ(number_of(attempt("DBRSELECT", {long_item(1)}).value), 0);
  EXPECT_EQ(text_of(attempt("DBRELATION", {long_item(1)}).value), "");
  EXPECT_FALSE(attempt("DBCLEARREL").raised);
  Outcome none = attempt("DBSETRELATION", {long_item(kids_), key});
  ASSERT_TRUE(none.raised);
  EXPECT_EQ(none.error.subcode, 2001);
}

// A key block that raises an error: the error reaches the program when the
// child is used, the child is left on its phantom record, and the parent
// and the child go on working afterwards.
TEST_F(RelationsTest, FailingKeyBlockRaisesWhenTheChildIsUsed) {
  // Setting the relation evaluates nothing yet.
  ASSERT_FALSE(relate(kids_, "ID + NOSUCHNAME").raised);
  go(2);
  select(kids_);
  Outcome read = attempt("FIELDGET", {long_item(1)});
  ASSERT_TRUE(read.raised);
  EXPECT_EQ(read.error.subsystem, "BASE");
  EXPECT_EQ(read.error.subcode, 1003);
  EXPECT_EQ(read.error.operation, "NOSUCHNAME");
  EXPECT_TRUE(eof());
  EXPECT_EQ(recno(), 5u);
  // Nothing was lost: the parent is where it was, and a sound relation
  // works again.
  select(parent_);
  EXPECT_EQ(recno(), 2u);
  ASSERT_FALSE(attempt("DBCLEARREL").raised);
  ASSERT_FALSE(relate(kids_, "ID").raised);
  go(3);
  EXPECT_EQ(place_of(kids_).recno, 3u);
  EXPECT_EQ(field_of(kids_, "NAME"), "three");
}

// Closing a child removes its relations; closing a parent while a child is
// pending settles the child first.
TEST_F(RelationsTest, ClosingEitherSide) {
  ASSERT_FALSE(relate(kids_, "ID").raised);
  ASSERT_FALSE(relate(notes_, "CODE").raised);
  go(3);
  select(kids_);
  ASSERT_FALSE(attempt("DBCLOSEAREA").raised);
  select(parent_);
  EXPECT_EQ(number_of(attempt("DBRSELECT", {long_item(1)}).value), notes_);
  EXPECT_EQ(number_of(attempt("DBRSELECT", {long_item(2)}).value), 0);
  go(4);
  EXPECT_EQ(field_of(notes_, "NOTE"), "note-cc");
  go(1);
  ASSERT_NE(area_record(notes_)->pendingRel, nullptr);
  ASSERT_FALSE(attempt("DBCLOSEAREA").raised);
  EXPECT_EQ(area_record(notes_)->pendingRel, nullptr);
  EXPECT_EQ(area_record(notes_)->parentCount, 0);
  EXPECT_EQ(field_of(notes_, "NOTE"), "note-bb");
}

}  // namespace
}  // namespace xbr::test
