// The driver registry and the database layer's start and stop: RDDREGISTER
// with its fatal errors, RDDSETDEFAULT, RDDLIST, loading a driver with its
// parent, reference counts and unloading, the default driver, the
// unsupported error of the default table, and the AreaTable with area
// selection and the closing of every area at shutdown.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "rdd/builtin_drivers.h"
#include "rdd/database.h"
#include "rdd/driver_registry.h"
#include "rdd/method_table.h"
#include "rdd/workarea.h"
#include "runtime_fixture.h"
#include "support/paths.h"
#include "values/arrays.h"
#include "values/heap.h"
#include "vm/vm.h"

namespace xbr::test {
namespace {

// TRAP must run before the error is raised: its codeblock BREAKs with the error object. In SETBAD
// that BREAK lands at rec, where PUSHRETVAL fetches the object and RETVALUE hands it to the test.
// If RDDSETDEFAULT raised nothing, the jump to out would return no object and error_of would
// report it.
constexpr const char* kProgram = R"(
module
  symbol MAIN public
  symbol ERRORBLOCK
  symbol RDDSETDEFAULT
  symbol TRAP public
  symbol SETBAD public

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

; BEGIN SEQUENCE; RDDSETDEFAULT("nodrv"); RECOVER USING e; return e
proc SETBAD
  LINE 0
  PUSHSYMNIL TRAP
  DO 0
  SEQBEGIN rec
  PUSHSYMNIL RDDSETDEFAULT
  PUSHSTR "nodrv"
  DO 1
  SEQEND
  JUMP out
rec:
  PUSHRETVAL
  RETVALUE
out:
  ENDPROC
endproc
)";

class DriverRegistryTest : public RuntimeTest {
 protected:
  void SetUp() override { start(kProgram); }

  // Goes through the RDDREGISTER function that programs call, so its argument checks run too. The
  // default type is 1 because RDDLIST without an argument lists that type.
  void reg(const char* name, i32 type = 1) { call("RDDREGISTER", {string_literal(name), long_item(type)}); }

  // Passes args on as they are, so list() is RDDLIST with no argument at all. Element numbers run
  // from 1 to the length, and an empty array gives an empty vector.
  std::vector<std::string> list(std::vector<Item> args = {}) {
    Item a = call("RDDLIST", args);
    EXPECT_TRUE(a.is_array());
    std::vector<std::string> out;
    for (u32 i = 1; i <= array_len(a); ++i) {
      Item e;
      set_nil(e);
      array_get(a, i, MASK_ANY, e);
      out.push_back(text_of(e));
    }
    return out;
  }

  // The process ends with exit code 1 and text in Error.txt.
  void expect_fatal_log(const std::string& text) {
    // The fatal errors run inside EXPECT_EXIT, in a child process, and end with the same exit code
    // 1; the file the child leaves behind tells them apart.
    std::string log = read_file(dir_ + "/Error.txt");
    EXPECT_NE(log.find(text), std::string::npos) << log;
  }
};

// The 92 slots in order (the table is exactly 92 pointers, each at its
// index; method_table.h checks that).
std::vector<AnyMethod> slots_of(const MethodTable& t) {
  // Copying the bytes turns members of different function types into one comparable type, so two
  // tables can be compared whole with ==. The vector must have room for sizeof t bytes, which
  // holds as long as the table is nothing but slots.
  std::vector<AnyMethod> v(kMethodSlots);
  std::memcpy(v.data(), &t, sizeof t);
  return v;
}

// Elements 1 (the descriptor bytes) and 3 (the subsystem) of an error object.
struct RaisedError {
  // Element 3: DBCMD for the refused default, the driver's name when a driver's slot raised the
  // error.
  std::string subsystem;
  // Bytes 2 and 3 of the descriptor.
  u16 gencode;
  // Bytes 10 and 11 of the descriptor.
  u16 subcode;
};
RaisedError error_of(const Item& object) {
  EXPECT_TRUE(object.is_array()) << object.type;
  // EXPECT_TRUE does not stop the function, so a value that is no array has to leave here before
  // array_get touches it; the caller's checks then fail on the empty result.
  if (!object.is_array()) return {"", 0, 0};
  Item e;
  set_nil(e);
  array_get(object, 1, MASK_ANY, e);
  // bytes points into the string held by e, so both numbers are loaded before e is reused for
  // element 3.
  const u8* bytes = reinterpret_cast<const u8*>(string_text(e));
  RaisedError r{"", load_u16(bytes + 2), load_u16(bytes + 10)};
  set_nil(e);
  array_get(object, 3, MASK_ANY, e);
  r.subsystem = text_of(e);
  return r;
}

TEST_F(DriverRegistryTest, StartupSetsExclusiveAndAnEmptyAreaTable) {
  EXPECT_EQ(settings.logical[SET_EXCLUSIVE], 1);
  ASSERT_NE(area_table, nullptr);
  // Entry 0 stands for the selected area, the others for the areas by number.
  for (u16 n = 0; n < kAreaCount; ++n) EXPECT_EQ(area_table[n], nullptr);
  EXPECT_EQ(current_area_number(), 0);
  EXPECT_EQ(stored_default_driver(), nullptr);
}

TEST_F(DriverRegistryTest, ListGivesRegistrationOrderByTypeAndRegisteringTwiceKeepsOneRecord) {
  reg("DBF");
  reg("DBFNTX");
  reg("dbf  ");  // the same name once normalised
  EXPECT_EQ(driver_registry.count, 2);
  EXPECT_EQ(list(), (std::vector<std::string>{"DBF", "DBFNTX"}));
  EXPECT_EQ(list({long_item(0)}), (std::vector<std::string>{"DBF", "DBFNTX"}));
  EXPECT_TRUE(list({long_item(2)}).empty());
}

TEST_F(DriverRegistryTest, TypesAreListedApartAndType255Never) {
  reg("DBFNTX", 255);
  reg("DBF", 2);
  // Without an argument only type 1 is listed, so the type 2 record does not show.
  EXPECT_TRUE(list().empty());
  EXPECT_EQ(list({long_item(2)}), (std::vector<std::string>{"DBF"}));
  EXPECT_TRUE(list({long_item(255)}).empty());
}

TEST_F(DriverRegistryTest, SetDefaultAnswersThePreviousNameAndStoresItNormalised) {
  // Nothing is registered in this test, so a driver need not be registered to become the default.
  // The answer is empty because no name was stored before.
  EXPECT_EQ(text_of(call("RDDSETDEFAULT", {string_literal("dbf")})), "");
  EXPECT_STREQ(stored_default_driver(), "DBF");
  // Without an argument the call only asks: the stored name is unchanged after it.
  EXPECT_EQ(text_of(call("RDDSETDEFAULT")), "DBF");
  EXPECT_STREQ(stored_default_driver(), "DBF");
  EXPECT_EQ(text_of(call("RDDSETDEFAULT", {string_literal("DbfNtx ")})), "DBF");
  EXPECT_STREQ(DefaultDriverName(), "DBFNTX");
}

TEST_F(DriverRegistryTest, SetDefaultOfAnUnknownDriverRaisesDbcmd1015AndKeepsTheDefault) {
  reg("DBF");
  call("RDDSETDEFAULT", {string_literal("dbf")});
  RaisedError e = error_of(call("SETBAD"));
  EXPECT_EQ(e.subsystem, "DBCMD");
  EXPECT_EQ(e.gencode, 1);
  EXPECT_EQ(e.subcode, 1015);
  EXPECT_STREQ(stored_default_driver(), "DBF");
}

TEST_F(DriverRegistryTest, RegisteringABadNameIsFatal) {
  // 58 characters still pass the length check, so that name fails with 9002 like any unknown
  // driver; one character more gives 9003.
  const std::string longest(58, 'A'), too_long(59, 'A');
  struct Case {
    std::vector<Item> args;
    const char* text;
  } cases[] = {
      {{string_literal("NOSUCH"), long_item(1)}, "Error no recuperable 9002"},
      {{string_literal(longest.c_str()), long_item(1)}, "Error no recuperable 9002"},
      {{string_literal(""), long_item(1)}, "Error no recuperable 9001"},
      {{}, "Error no recuperable 9001"},
      {{long_item(1), long_item(1)}, "Error no recuperable 9001"},
      {{string_literal(too_long.c_str()), long_item(1)}, "Error no recuperable 9003"},
  };
  for (const Case& c : cases) {
    // Each case dies in a child process, so the parent's registry stays as it was and the next
    // case starts from the same state.
    EXPECT_EXIT(call("RDDREGISTER", c.args), ::testing::ExitedWithCode(1), "");
    expect_fatal_log(c.text);
  }
}

TEST_F(DriverRegistryTest, AcquiringDbfntxLoadsDbfAsItsParentAndInheritsEverySlot) {
  reg("DBF");
  reg("DBFNTX");
  MethodTable* ntx = acquireDriver("dbfntx");
  ASSERT_NE(ntx, nullptr);
  RddDriver* dbf = find_driver("DBF");
  RddDriver* dbfntx = find_driver("DBFNTX");
  ASSERT_NE(dbf->table, nullptr);
  EXPECT_NE(dbf->entry, nullptr);
  EXPECT_EQ(dbfntx->refs, 1);
  const MethodTable& base = default_methods();
  // DBFNTX has DBF's table with its own operations in the slots it
  // overrides; DBF's parent is the default.
  MethodTable named = *dbf->table;
  // The two drivers differ in sysName by design, so it is taken over first and checked on its own.
  named.sysName = ntx->sysName;
  EXPECT_NE(ntx->sysName, dbf->table->sysName);
// A listed slot that is merely inherited fails here; an override missing from the list fails in
// the comparison of all slots below.
#define XBR_OVERRIDDEN(slot) \
  EXPECT_NE(ntx->slot, dbf->table->slot) << #slot; \
  named.slot = ntx->slot;
  XBR_OVERRIDDEN(structSize) XBR_OVERRIDDEN(goBottom) XBR_OVERRIDDEN(goTo) XBR_OVERRIDDEN(goToId)
  XBR_OVERRIDDEN(goTop) XBR_OVERRIDDEN(seek) XBR_OVERRIDDEN(skipRaw) XBR_OVERRIDDEN(flush)
  XBR_OVERRIDDEN(goCold) XBR_OVERRIDDEN(goHot) XBR_OVERRIDDEN(close) XBR_OVERRIDDEN(pack) XBR_OVERRIDDEN(zap)
  XBR_OVERRIDDEN(orderListAdd) XBR_OVERRIDDEN(orderListClear) XBR_OVERRIDDEN(orderListFocus)
  XBR_OVERRIDDEN(orderListRebuild) XBR_OVERRIDDEN(orderCondition) XBR_OVERRIDDEN(orderCreate)
  XBR_OVERRIDDEN(orderInfo) XBR_OVERRIDDEN(forceRel)
#undef XBR_OVERRIDDEN
  EXPECT_EQ(slots_of(*ntx), slots_of(named));
  // The super tables hold what each driver started from before putting in its own slots: the
  // default methods for DBF, DBF's finished table for DBFNTX.
  EXPECT_EQ(slots_of(dbf_super), slots_of(base));
  EXPECT_EQ(slots_of(dbfntx_super), slots_of(*dbf->table));
  // A second acquisition shares the table.
  EXPECT_EQ(acquireDriver("DBFNTX"), ntx);
  EXPECT_EQ(dbfntx->refs, 2);
  releaseDriver(ntx);
  EXPECT_EQ(dbfntx->table, ntx);
  // The last release unloads the driver and, through its WEP, its parent.
  releaseDriver(ntx);
  // The table is gone after the last release, so the checks go through the registry records, which
  // outlive it.
  EXPECT_EQ(dbfntx->table, nullptr);
  EXPECT_EQ(dbfntx->entry, nullptr);
  EXPECT_EQ(dbf->table, nullptr);
  EXPECT_EQ(dbf->entry, nullptr);
  EXPECT_EQ(driver_registry.count, 2);  // the records stay
  EXPECT_NE(acquireDriver("DBFNTX"), nullptr);  // and load again
}

TEST_F(DriverRegistryTest, UnloadingTheChildKeepsAParentThatIsStillHeld) {
  reg("DBF");
  reg("DBFNTX");
  // The test takes its own reference to DBF first, and loading DBFNTX takes another for the
  // parent. Releasing DBFNTX gives back only that one, so the count returns to 1 and the table
  // stays at the same address.
  MethodTable* dbf = acquireDriver("DBF");
  MethodTable* ntx = acquireDriver("DBFNTX");
  ASSERT_NE(dbf, nullptr);
  ASSERT_NE(ntx, nullptr);
  releaseDriver(ntx);
  RddDriver* parent = find_driver("DBF");
  EXPECT_EQ(parent->table, dbf);
  EXPECT_EQ(parent->refs, 1);
  releaseDriver(dbf);
  EXPECT_EQ(parent->table, nullptr);
}

TEST_F(DriverRegistryTest, LoadingFailsForUnregisteredDriversAndMissingParents) {
  reg("DBFNTX");
  RddDriver* d = nullptr;
  EXPECT_EQ(loadDriver(nullptr, &d), DRV_NOT_REGISTERED);
  EXPECT_EQ(loadDriver("DBF", &d), DRV_NOT_REGISTERED);
  EXPECT_EQ(acquireDriver("DBF"), nullptr);
  EXPECT_EQ(releaseDriverByName("DBF"), DRV_UNKNOWN);
  // "DBF" is not registered, so "DBFNTX" cannot build its table, now or later.
  EXPECT_EQ(loadDriver("DBFNTX", &d), DRV_TABLE_FAILED);
  EXPECT_EQ(acquireDriver("DBFNTX"), nullptr);
  // A failed load must leave neither a reference nor a table behind, or the record would look
  // loaded.
  EXPECT_EQ(find_driver("DBFNTX")->refs, 0);
  EXPECT_EQ(find_driver("DBFNTX")->table, nullptr);
}

TEST_F(DriverRegistryTest, EntryPointsAreFoundByTheirNameInAnyCase) {
  const DriverEntry* ntx = driver_section_begin();
  // Names in the section carry their length in front: \006 is the six characters of DBFNTX.
  ASSERT_STREQ(ntx->name, "\006DBFNTX");
  EXPECT_EQ(find_entry_point(ntx, "getfunctable"), reinterpret_cast<EntryPoint>(dbfntx_get_func_table));
  EXPECT_EQ(find_entry_point(ntx, "Wep"), reinterpret_cast<EntryPoint>(dbfntx_wep));
  // A name must match whole: WE is only the start of WEP, as DBFN below is only the start of
  // DBFNTX.
  EXPECT_EQ(find_entry_point(ntx, "WE"), nullptr);
  EXPECT_EQ(find_entry_point(ntx + 1, "WEP"), nullptr);  // "DBF" has none
  EXPECT_TRUE(driverExists("dbf"));
  EXPECT_TRUE(driverExists("DBFNTX   "));
  EXPECT_FALSE(driverExists("DBFN"));
  EXPECT_FALSE(driverExists(""));
}

TEST_F(DriverRegistryTest, DefaultDriverNameNeedsDbfntxRegisteredAsType1) {
  EXPECT_EXIT(DefaultDriverName(), ::testing::ExitedWithCode(1), "");
  expect_fatal_log("Error no recuperable 9006");
  reg("DBFNTX", 2);
  // The child sees the type 2 record just made and still ends with 9006, so the name alone is not
  // enough.
  EXPECT_EXIT(DefaultDriverName(), ::testing::ExitedWithCode(1), "");
  expect_fatal_log("Error no recuperable 9006");
}

TEST_F(DriverRegistryTest, DefaultDriverNameIsDbfntxOrTheStoredOne) {
  reg("DBFNTX");
  EXPECT_STREQ(DefaultDriverName(), "DBFNTX");
  // A stored name goes before DBFNTX and is answered even though DBF is not registered in this
  // test.
  set_default_driver("dbf");
  EXPECT_STREQ(DefaultDriverName(), "DBF");
}

TEST_F(DriverRegistryTest, DefaultSlotsRaiseUnsupportedNamingTheDriver) {
  // Must come first: without an error block the slot's error would end the process instead of
  // coming back as kUnwind.
  call("TRAP");
  // A table without a name of its own: the error names no driver.
  MethodTable nameless = default_methods();
  WorkArea wa{};
  wa.methods = &nameless;
  // The error block BREAKs with the error object: the operation unwinds.
  EXPECT_EQ(wa.methods->goTop(&wa), kUnwind);
  RaisedError e = error_of(return_item());
  // The slot was called directly, with no sequence around it to receive the BREAK, so the pending
  // unwind is cleared by hand before anything else runs.
  vm.call_status = 0;
  EXPECT_EQ(e.subsystem, "???DRIVE");
  EXPECT_EQ(e.gencode, 30);
  EXPECT_EQ(e.subcode, 0);
  // The plain slots work on the base record.
  u16 out = 7;
  wa.eof = 1;
  EXPECT_EQ(wa.methods->eof(&wa, &out), 0);
  EXPECT_EQ(out, 1);
  EXPECT_EQ(wa.methods->structSize(nullptr, &out), 0);
  EXPECT_EQ(out, sizeof(WorkArea));
  // A slot no driver fills names the driver.
  for (const char* name : {"DBF", "DBFNTX"}) reg(name);
  for (const char* name : {"DBF", "DBFNTX"}) {
    wa.methods = acquireDriver(name);
    ASSERT_NE(wa.methods, nullptr);
    EXPECT_EQ(wa.methods->unassigned61(&wa), kUnwind);
    EXPECT_EQ(error_of(return_item()).subsystem, name);
    vm.call_status = 0;
    releaseDriver(wa.methods);
  }
}

// A table whose close and release record the order and free the area.
std::vector<std::string> closings;
u16 fake_close(WorkArea* wa) {
  closings.push_back("close " + std::to_string(wa->area));
  return 0;
}
u16 fake_release(WorkArea* wa) {
  closings.push_back("release " + std::to_string(wa->area));
  // The record lives in the test's own array, so emptying its entry is all there is to release.
  area_table[wa->area] = nullptr;
  return 0;
}

TEST_F(DriverRegistryTest, SelectAreaTakesTheLowestFreeAndShutdownClosesEveryArea) {
  MethodTable methods = default_methods();
  methods.close = fake_close;
  methods.release = fake_release;
  // The records and their method table are locals, so shutdown has to run before the test returns,
  // while the area table's pointers are still good.
  WorkArea areas_in_use[3] = {};
  for (u16 n = 1; n <= 3; ++n) {
    areas_in_use[n - 1].methods = &methods;
    areas_in_use[n - 1].area = n;
    area_table[n] = &areas_in_use[n - 1];
  }
  // The answer is the number selected before, and entry 0 then points to the record of area 2.
  EXPECT_EQ(SelectArea(2), 0);
  EXPECT_EQ(area_table[0], &areas_in_use[1]);
  // 0 asks for the lowest free area: 1, 2 and 3 are taken, so 4 is selected. It has no record yet,
  // which makes entry 0 null.
  EXPECT_EQ(SelectArea(0), 2);
  EXPECT_EQ(current_area_number(), 4);
  EXPECT_EQ(area_table[0], nullptr);
  EXPECT_EXIT(SelectArea(256), ::testing::ExitedWithCode(1), "");
  expect_fatal_log("Error no recuperable 1101");

  closings.clear();
  shutdown(1);
  // The runtime was shut down by hand, so the fixture's flag, the life state and the settings are
  // put back to match.
  started_ = false;
  life = LifeState{};
  reset_settings();
  // Areas go in ascending order, each closed and released before the next is touched, whichever
  // one is selected.
  EXPECT_EQ(closings, (std::vector<std::string>{"close 1", "release 1", "close 2", "release 2", "close 3",
                                                "release 3"}));
  EXPECT_EQ(area_table, nullptr);
  EXPECT_EQ(driver_registry.count, 0);
}

}  // namespace
}  // namespace xbr::test
