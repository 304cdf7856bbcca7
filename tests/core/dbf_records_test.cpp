// Records of a DBF table: the phantom record after the end, skipping with
// its BOF and EOF rules, appending, deleting, packing and zapping with the
// file cut at once, the hot record that survives a failed write, the table
// hooks and their moments, and copies between areas.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/settings.h"
#include "core/symbols.h"
#include "platform/files.h"
#include "rdd/workareas.h"
#include "table_fixture.h"
#include "values/memvars.h"
#include "values/stack.h"
#include "vm/vm.h"

namespace xbr::test {
namespace {

class DbfRecordsTest : public TableTest {
 protected:
  // A table of n records whose field N holds the record's number.
  void numbered(const std::string& file, u32 n) {
    create(file, {{"N", "N", 5, 0}, {"NAME", "C", 8, 0}});
    use(file);
    for (u32 i = 1; i <= n; ++i) {
      attempt("DBAPPEND");
      put("N", long_item(static_cast<i32>(i)));
      put("NAME", text("r" + std::to_string(i)));
    }
  }

  i32 n_field() { return static_cast<i32>(number_of(get("N"))); }

  u64 file_size(const std::string& file) {
    struct stat st{};
    return ::stat(path(file).c_str(), &st) == 0 ? static_cast<u64>(st.st_size) : 0;
  }

  // A block compiled in the current area, kept for the test.
  Item block(const char* expression) {
    EXPECT_EQ(wa()->methods->compile(wa(), const_cast<char*>(expression)), 0) << expression;
    return keep(*wa()->result);
  }
};

TEST_F(DbfRecordsTest, GoingToNothingOrPastTheEndGivesThePhantomRecord) {
  numbered("t", 3);
  for (Item target : {long_item(0), long_item(8)}) {
    attempt("DBGOTO", {target});
    EXPECT_EQ(recno(), 4u);
    EXPECT_TRUE(bof());
    EXPECT_TRUE(eof());
    EXPECT_FALSE(deleted());
    EXPECT_EQ(number_of(get("N")), 0);
    EXPECT_EQ(text_of(get("NAME")), "        ");
  }
  // The phantom record takes no values and is never written.
  attempt("DBGOTO", {long_item(0)});
  put("N", long_item(5));
  attempt("DBDELETE");
  attempt("DBCOMMIT");
  EXPECT_EQ(attempt("LASTREC").value.v.l, 3);
  EXPECT_EQ(file_size("t.dbf"), 32u + 2 * 32 + 2 + 3 * 14 + 1);
}

TEST_F(DbfRecordsTest, SkipStopsAtTheEndsWithTheirFlags) {
  numbered("t", 2);
  // Plain skipping and the record-by-record loop behind SET DELETED agree.
  for (bool deleted_on : {false, true}) {
    settings.logical[SET_DELETED] = deleted_on;
    attempt("DBGOTOP");
    attempt("DBSKIP", {long_item(3)});
    EXPECT_TRUE(eof()) << deleted_on;
    EXPECT_FALSE(bof()) << deleted_on;
    EXPECT_EQ(recno(), 3u);
    attempt("DBGOBOTTOM");
    attempt("DBSKIP", {long_item(-5)});
    EXPECT_EQ(recno(), 1u) << deleted_on;
    EXPECT_TRUE(bof()) << deleted_on;
    EXPECT_FALSE(eof()) << deleted_on;
    attempt("DBGOTOP");
    attempt("DBSKIP", {long_item(-1)});
    EXPECT_EQ(recno(), 1u);
    EXPECT_TRUE(bof());
    EXPECT_FALSE(eof());
  }
  settings.logical[SET_DELETED] = 0;
}

// A forward skip lands as a move to the record that many further on does:
// BOF and FOUND cleared, a changed record written first, the deleted mark
// and the fields the new record's, the end the phantom record's.
TEST_F(DbfRecordsTest, AForwardSkipLandsAsAMoveThere) {
  numbered("t", 6);
  attempt("DBGOTO", {long_item(4)});
  attempt("DBDELETE");
  struct Case {
    const char* what;
    u32 from;
    i32 count;
    bool at_bof, found, change;
    u32 lands;
  };
  const Case cases[] = {
      {"one on", 1, 1, false, false, false, 2},
      {"onto the deleted record", 2, 2, false, false, false, 4},
      {"off the deleted record", 4, 1, false, false, false, 5},
      {"from BOF", 1, 1, true, false, false, 2},
      {"after a found seek", 3, 2, false, true, false, 5},
      {"with the record changed", 2, 3, false, false, true, 5},
      {"onto the last record", 1, 5, false, false, false, 6},
      {"past the end", 5, 2, false, false, false, 7},
  };
  for (const Case& c : cases) {
    attempt("DBGOTO", {long_item(static_cast<i32>(c.from))});
    if (c.at_bof) attempt("DBSKIP", {long_item(-1)});
    ASSERT_EQ(bof(), c.at_bof) << c.what;
    ASSERT_EQ(n_field(), static_cast<i32>(c.from)) << c.what;  // the record read before the skip
    wa()->found = c.found;
    if (c.change) put("NAME", text("changed"));
    attempt("DBSKIP", {long_item(c.count)});
    EXPECT_EQ(recno(), c.lands) << c.what;
    EXPECT_FALSE(bof()) << c.what;
    EXPECT_EQ(eof(), c.lands == 7) << c.what;
    EXPECT_EQ(wa()->found, 0u) << c.what;
    EXPECT_EQ(deleted(), c.lands == 4) << c.what;
    EXPECT_EQ(n_field(), c.lands == 7 ? 0 : static_cast<i32>(c.lands)) << c.what;
    if (c.change) {
      attempt("DBGOTO", {long_item(static_cast<i32>(c.from))});
      EXPECT_EQ(text_of(get("NAME")), "changed ") << c.what;
      put("NAME", text("r" + std::to_string(c.from)));
    }
  }
}

TEST_F(DbfRecordsTest, FiltersAndTheDeletedSettingHideRecords) {
  numbered("t", 5);
  attempt("DBGOTO", {long_item(2)});
  attempt("DBDELETE");
  attempt("DBGOTO", {long_item(4)});
  attempt("DBDELETE");
  settings.logical[SET_DELETED] = 1;
  std::vector<i32> seen;
  for (attempt("DBGOTOP"); !eof(); attempt("DBSKIP")) seen.push_back(n_field());
  EXPECT_EQ(seen, (std::vector<i32>{1, 3, 5}));
  settings.logical[SET_DELETED] = 0;

  // A filter that hides every record leaves both BOF and EOF set.
  FilterInfo hide{nullptr, nullptr};
  Item none = block(".F.");
  hide.block = &none;
  wa()->methods->setFilter(wa(), &hide);
  attempt("DBGOTOP");
  EXPECT_TRUE(bof());
  EXPECT_TRUE(eof());
  // A filter answering a number accepts every record.
  Item numeric = block("7");
  FilterInfo every{&numeric, nullptr};
  wa()->methods->setFilter(wa(), &every);
  seen.clear();
  for (attempt("DBGOTOP"); !eof(); attempt("DBSKIP")) seen.push_back(n_field());
  EXPECT_EQ(seen, (std::vector<i32>{1, 2, 3, 4, 5}));
}

TEST_F(DbfRecordsTest, PackKeepsTheLiveRecordsInOrderAndCutsTheFile) {
  numbered("t", 4);
  for (i32 n : {1, 3}) {
    attempt("DBGOTO", {long_item(n)});
    attempt("DBDELETE");
  }
  attempt("__DBPACK");
  EXPECT_EQ(attempt("LASTREC").value.v.l, 2);
  EXPECT_EQ(recno(), 1u);
  EXPECT_EQ(n_field(), 2);
  attempt("DBSKIP");
  EXPECT_EQ(n_field(), 4);
  // The cut happens at once: header, two records, the end mark.
  const std::string bytes = bytes_of("t.dbf");
  ASSERT_EQ(bytes.size(), 98u + 2 * 14 + 1);
  EXPECT_EQ(bytes.back(), '\x1A');
  EXPECT_EQ(load_u32(reinterpret_cast<const u8*>(bytes.data()) + 4), 2u);
}

TEST_F(DbfRecordsTest, ZapEmptiesTheTableAtOnce) {
  numbered("t", 3);
  attempt("__DBZAP");
  EXPECT_EQ(attempt("LASTREC").value.v.l, 0);
  EXPECT_EQ(recno(), 1u);
  EXPECT_TRUE(eof());
  const std::string bytes = bytes_of("t.dbf");
  ASSERT_EQ(bytes.size(), 99u);
  EXPECT_EQ(bytes.back(), '\x1A');
  attempt("DBCLOSEAREA");
  EXPECT_EQ(bytes_of("t.dbf").size(), 99u);
}

TEST_F(DbfRecordsTest, PackAndZapNeedAWritableExclusiveTable) {
  numbered("t", 2);
  attempt("DBCLOSEAREA");
  trap_errors();
  struct Case {
    bool shared, read_only;
    u16 gencode, subcode;
  } cases[] = {{true, false, 37, 1023}, {false, true, 39, 1025}};
  for (const Case& c : cases) {
    use("t", "", c.shared, c.read_only);
    for (const char* op : {"__DBPACK", "__DBZAP"}) {
      Outcome o = attempt(op);
      ASSERT_TRUE(o.raised) << op;
      EXPECT_EQ(o.error.gencode, c.gencode) << op;
      EXPECT_EQ(o.error.subcode, c.subcode) << op;
    }
    EXPECT_EQ(attempt("LASTREC").value.v.l, 2);
    attempt("DBCLOSEAREA");
  }
}

TEST_F(DbfRecordsTest, AFailedWriteKeepsTheRecordHotAndStopsTheMove) {
  create("t", {{"N", "N", 5, 0}});
  attempt("DBCACHE", {long_item(0)});  // every record write goes to the file
  use("t");
  attempt("DBAPPEND");
  attempt("DBAPPEND");
  put("N", long_item(42));
  trap_errors();
  platform::inject_file_fault(platform::FileFault::WRITE_ERROR, 0);
  Outcome o = attempt("DBGOTO", {long_item(1)});
  platform::inject_file_fault(platform::FileFault::NONE, 0);
  ASSERT_TRUE(o.raised);
  EXPECT_EQ(o.error.gencode, 24);
  EXPECT_EQ(o.error.subcode, 1011);
  EXPECT_EQ(recno(), 2u);
  EXPECT_EQ(dbf_area()->hot, 1u);
  EXPECT_EQ(number_of(get("N")), 42);
  // Once the file takes writes again, the change reaches it.
  attempt("DBGOTO", {long_item(1)});
  EXPECT_EQ(recno(), 1u);
  attempt("DBCLOSEAREA");
  use("t");
  attempt("DBGOTO", {long_item(2)});
  EXPECT_EQ(number_of(get("N")), 42);
}

TEST_F(DbfRecordsTest, RecordsWrittenThroughTheCacheReachTheFileAtCommit) {
  numbered("t", 300);
  attempt("DBCOMMIT");
  const std::string bytes = bytes_of("t.dbf");
  ASSERT_EQ(bytes.size(), 98u + 300 * 14 + 1);
  EXPECT_EQ(bytes.substr(98 + 299 * 14, 14), "   300r300    ");
}

// Each hook appends its number to a memvar, so that the order of the
// moments shows.
TEST_F(DbfRecordsTest, EachHookRunsAtItsMoment) {
  numbered("t", 2);
  DynSymbol* log_symbol = find_or_create("HOOKLOG");
  const u16 slot = new_public_slot(log_symbol);
  std::vector<Item> hooks;
  for (int k = 1; k <= 8; ++k) {
    const std::string e = "HOOKLOG := HOOKLOG + '" + std::to_string(k) + "'";
    hooks.push_back(block(e.c_str()));
  }
  attempt("DBCLOSEAREA");
  memvar_item(slot) = text("");
  attempt("SETTABLEHOOKS", hooks);
  auto log = [&] {
    const std::string t = text_of(memvar_item(slot));
    memvar_item(slot) = text("");
    return t;
  };
  use("t");
  EXPECT_EQ(log(), "18");  // opened, then positioned by go-top
  get("N");
  EXPECT_EQ(log(), "6");  // read when first needed
  put("N", long_item(9));
  attempt("DBSKIP");
  EXPECT_EQ(log(), "748");  // written, changed, positioned
  attempt("DBDELETE");
  EXPECT_EQ(log(), "65");
  attempt("DBAPPEND");
  EXPECT_EQ(log(), "73");  // a deleted record is written but not "changed"
  attempt("DBCLOSEAREA");
  EXPECT_EQ(log(), "72");  // an appended record is not "changed" either
  // The hooks belonged to that table: the next one opens without them.
  use("t");
  EXPECT_EQ(log(), "");
}

TEST_F(DbfRecordsTest, HookOneSeesThePhantomRecordAndHookTwoAClosedTable) {
  numbered("t", 2);
  // Hook 1 reads a field: the table is open, on the phantom record.
  Item one = block("NAME");
  Item two = block("NAME");
  attempt("DBCLOSEAREA");
  attempt("SETTABLEHOOKS", {one, two});
  trap_errors();
  use("t");
  EXPECT_EQ(recno(), 1u);
  // Hook 2 reads a field of the table being closed: a data error, not a read
  // of freed memory.
  Outcome o = attempt("DBCLOSEAREA");
  ASSERT_TRUE(o.raised);
  EXPECT_EQ(o.error.gencode, 33);
  EXPECT_EQ(o.error.subcode, 1020);
}

TEST_F(DbfRecordsTest, APhantomRecordStaysThePhantomWhenAnotherHandleAppends) {
  numbered("t", 2);
  attempt("DBCLOSEAREA");
  use("t", "ONE", true);
  attempt("DBGOTO", {long_item(0)});
  const u16 one = current_area_number();
  use("t", "TWO", true);
  attempt("DBAPPEND");
  attempt("DBCOMMIT");
  attempt("DBSELECTAREA", {long_item(one)});
  wa()->methods->skip(wa(), 0);
  EXPECT_EQ(recno(), 4u);
  EXPECT_TRUE(eof());
  EXPECT_EQ(attempt("LASTREC").value.v.l, 3);
}

TEST_F(DbfRecordsTest, RawCopiesOnlyBetweenEqualRecordLayouts) {
  create("a", {{"N", "N", 5, 0}, {"NAME", "C", 8, 0}});
  create("b", {{"N", "N", 5, 0}, {"NAME", "C", 12, 0}});
  use("a", "A1");
  attempt("DBAPPEND");
  put("N", long_item(7));
  put("NAME", text("seven"));
  attempt("DBDELETE");
  WorkArea* from = wa();
  use("b", "B1");
  WorkArea* to = wa();
  attempt("DBSELECTAREA", {long_item(from->area)});
  u16 pairs[] = {0, 0, 1, 1};
  TransInfo info{};
  info.destination = to;
  info.flags = TRANS_SAME_LAYOUT;  // the caller's claim; the lengths differ
  info.fieldCount = 2;
  info.fieldPairs = pairs;
  EXPECT_EQ(from->methods->trans(from, &info), 0);
  EXPECT_FALSE(info.flags & TRANS_RAW);
  attempt("DBSELECTAREA", {long_item(to->area)});
  attempt("DBGOTOP");
  EXPECT_EQ(number_of(get("N")), 7);
  EXPECT_EQ(text_of(get("NAME")), "seven       ");
  EXPECT_TRUE(deleted());
}

TEST_F(DbfRecordsTest, ATableCannotGrowPastTwoGigabytes) {
  // A header counting enough records of 65,535 bytes to reach the limit;
  // the file is sparse.
  const u32 records = 32768;
  std::string h = dbf_header(0x03, records, {descriptor("TEXT", 'C', 65534)}, 65535);
  write_bytes("big.dbf", h);
  ASSERT_EQ(truncate(path("big.dbf").c_str(), static_cast<off_t>(h.size() + u64{records} * 65535)), 0);
  use("big");
  trap_errors();
  Outcome o = attempt("DBAPPEND");
  ASSERT_TRUE(o.raised);
  EXPECT_EQ(o.error.gencode, 24);
  EXPECT_EQ(o.error.subcode, 1011);
  EXPECT_EQ(attempt("LASTREC").value.v.l, static_cast<i32>(records));
}

}  // namespace
}  // namespace xbr::test
