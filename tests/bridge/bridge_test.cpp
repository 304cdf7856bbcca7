// The bridge to libraries built with xbr_add_library: loading and freeing
// them by handle, looking up and calling their procedures, what values look
// like once they have crossed, and the loads that are refused.
//
// The libraries (tests/fixtures/bridge): "maker" (MAKE, ECHO, COUNTARGS,
// WHO, and NOFUNC without a function), "counter" (BUMP over a public its
// INIT procedure makes, WHO), a plain shared object without the entry
// points, and one announcing another Item layout.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/bridge.h"
#include "app/bridge_layout.h"
#include "core/error_descriptor.h"
#include "platform/shared_library.h"
#include "runtime_fixture.h"
#include "support/paths.h"
#include "values/api.h"
#include "values/arrays.h"
#include "values/heap.h"
#include "values/stack.h"

namespace xbr::test {
namespace {

// CAPTURE(e), the error block's body: keeps what the error object says and
// answers .F. (take the default), or .T. (retry) while retries are asked for.
struct Captured {
  int calls = 0;
  u16 gencode = 0, subcode = 0, oscode = 0, flags = 0;
  std::string subsystem, description, operation, filename;
  int retries = 0;  // how many of the next errors answer .T.
  std::string on_retry_copy_from, on_retry_copy_to;
} captured;

std::string element_text(const Item& obj, u32 e) {
  const Item& it = obj.v.obj->body.elements[e - 1];
  return (it.type & MASK_STRING) ? std::string(string_text(it), it.length()) : "";
}

void capture() {
  Item* e = par_item(1);
  ++captured.calls;
  const u8* d = reinterpret_cast<const u8*>(string_text(e->v.obj->body.elements[0]));
  captured.gencode = load_u16(d + 2);
  captured.oscode = load_u16(d + 4);
  captured.flags = load_u16(d + 6);
  captured.subcode = load_u16(d + 10);
  captured.subsystem = element_text(*e, 3);
  captured.description = element_text(*e, 4);
  captured.operation = element_text(*e, 5);
  captured.filename = element_text(*e, 6);
  const bool retry = captured.retries > 0;
  if (retry) {
    --captured.retries;
    if (!captured.on_retry_copy_from.empty())
      write_file(captured.on_retry_copy_to, read_file(captured.on_retry_copy_from));
  }
  set_logical(return_item(), retry);
}
const Function kCapture = {capture, nullptr, nullptr};

constexpr const char* kProgram = R"(
module
  symbol MAIN public
  symbol ERRORBLOCK
  symbol CAPTURE
  symbol INSTALL public

proc MAIN
  LINE 0
  ENDPROC
endproc

proc INSTALL
  LINE 0
  PUSHSYMNIL ERRORBLOCK
  PUSHBLOCK {
    FRAME 1 0
    PUSHSYMNIL CAPTURE
    PUSHLOCAL 1
    FUNCTION 1
    ENDBLOCK
  }
  DO 1
  ENDPROC
endproc
)";

Item number(double v) {
  Item it;
  set_double(it, v, 0, 0);
  return it;
}

class BridgeTest : public RuntimeTest {
 protected:
  void SetUp() override {
    captured = Captured{};
    start(kProgram);
    find_or_create("CAPTURE")->fn = &kCapture;
    call("INSTALL");
  }
  void TearDown() override {
    for (Item* r : roots_) pool_release(r);
    roots_.clear();
    RuntimeTest::TearDown();
  }

  // Keeps a value across later calls; the returned Item lives in the pool.
  Item& keep(const Item& value) {
    roots_.push_back(pool_alloc(&value));
    return *roots_.back();
  }
  i32 load(const char* path) {
    Item h = call("LOADLIBRARY", {string_literal(path)});
    EXPECT_EQ(h.type, T_LONG) << path;
    return h.v.l;
  }
  Item symbol(i32 library, const char* name) { return call("DLLSYMBOL", {long_item(library), string_literal(name)}); }
  Item dll(i32 library, const char* name, const std::vector<Item>& args = {}) {
    std::vector<Item> all = {long_item(library), symbol(library, name)};
    all.insert(all.end(), args.begin(), args.end());
    return call("DLLCALL", all);
  }
  bool free_library(i32 library) {
    Item r = call("FREELIBRARY", {long_item(library)});
    EXPECT_EQ(r.type, T_LOGICAL);
    return r.v.u != 0;
  }
  // A new array of the given elements, kept.
  Item& array_of(const std::vector<Item>& elements) {
    HeapObject* a = new_array(static_cast<u32>(elements.size()));
    Item& kept = keep(return_item());
    for (size_t i = 0; i < elements.size(); ++i) a->body.elements[i] = elements[i];
    return kept;
  }

  std::vector<Item*> roots_;
};

const Item& element(const Item& array, u32 i) { return array.v.obj->body.elements[i - 1]; }

// True when the body is one of our own heap's (never one of a library's).
bool owned(const HeapObject* o) {
  for (const HeapObject* h = heap.live; h; h = h->next)
    if (h == o) return true;
  return false;
}

TEST_F(BridgeTest, ACallTakesEveryKindOfArgumentAndAnswersAnArrayBuiltFromThem) {
  const i32 maker = load(BRIDGE_MAKER);
  ASSERT_GT(maker, 0);
  Item make = symbol(maker, "MAKE");
  EXPECT_EQ(make.type, T_DOUBLE);
  EXPECT_EQ(make.width, 0);
  EXPECT_EQ(make.decimals, 0);
  EXPECT_GT(make.v.d, 0);
  Item& list = array_of({string_literal("x"), long_item(7)});
  Item r = call("DLLCALL", {long_item(maker), make, string_literal("abc"), long_item(21), date_item(2451545),
                            logical_item(true), list});
  ASSERT_EQ(r.type, T_ARRAY);
  ASSERT_EQ(array_len(r), 6u);
  EXPECT_EQ(text_of(element(r, 1)), "ABC");
  EXPECT_TRUE(owned(r.v.obj));  // bodies of our own heap
  EXPECT_EQ(element(r, 1).aux, STR_HEAP);
  EXPECT_TRUE(owned(element(r, 1).v.obj));
  EXPECT_EQ(to_int32(element(r, 2)), 42);
  EXPECT_EQ(element(r, 3).type, T_DATE);
  EXPECT_EQ(element(r, 3).v.u, 2451546u);
  EXPECT_EQ(element(r, 4).type, T_LOGICAL);
  EXPECT_EQ(element(r, 4).v.u, 0u);
  const Item& back = element(r, 5);
  ASSERT_EQ(back.type, T_ARRAY);
  EXPECT_NE(back.v.obj, list.v.obj);  // a copy, not the array we passed
  EXPECT_TRUE(owned(back.v.obj));
  ASSERT_EQ(array_len(back), 2u);
  EXPECT_EQ(text_of(element(back, 1)), "x");
  EXPECT_EQ(to_int32(element(back, 2)), 7);
  EXPECT_EQ(to_int32(element(r, 6)), 2);
}

TEST_F(BridgeTest, LookupsAndCallsWithoutATargetHaveNoEffect) {
  const i32 maker = load(BRIDGE_MAKER);
  // Lookups that answer the integer 0.
  struct Lookup {
    const char* what;
    std::vector<Item> args;
  } lookups[] = {
      {"module handle 0", {long_item(0), string_literal("MAKE")}},
      {"a handle never given", {long_item(maker + 1000), string_literal("MAKE")}},
      {"no name", {long_item(maker)}},
      {"a name the library lacks", {long_item(maker), string_literal("NOSUCH")}},
      {"no parameters", {}},
  };
  for (const Lookup& l : lookups) {
    Item r = call("DLLSYMBOL", l.args);
    EXPECT_TRUE(r.type & MASK_NUMERIC) << l.what;
    EXPECT_EQ(to_int32(r), 0) << l.what;
  }
  EXPECT_EQ(symbol(maker, "make").v.d, symbol(maker, "MAKE").v.d);  // names are upper-cased

  // Calls that return without a result.
  Item nofunc = symbol(maker, "NOFUNC");
  EXPECT_GT(nofunc.v.d, 0);  // known to the library, but without a function
  struct Call {
    const char* what;
    std::vector<Item> args;
  } calls[] = {
      {"a symbol without a function", {long_item(maker), nofunc, long_item(1)}},
      {"symbol handle 0", {long_item(maker), long_item(0), long_item(1)}},
      {"a symbol handle the library never gave", {long_item(maker), number(1e6), long_item(1)}},
      {"module handle 0", {long_item(0), symbol(maker, "ECHO"), long_item(1)}},
      {"one parameter", {long_item(maker)}},
  };
  for (const Call& c : calls) EXPECT_EQ(call("DLLCALL", c.args).type, T_NIL) << c.what;
  // The library is still in order after all of that.
  EXPECT_EQ(text_of(dll(maker, "WHO")), "maker");
}

TEST_F(BridgeTest, TheArgumentCountIsWhatFollowsTheTwoHandles) {
  const i32 maker = load(BRIDGE_MAKER);
  EXPECT_EQ(to_int32(dll(maker, "COUNTARGS")), 0);
  EXPECT_EQ(to_int32(dll(maker, "COUNTARGS", {nil_item(), long_item(1), string_literal("z")})), 3);
}

TEST_F(BridgeTest, ValuesCrossAsCopiesOfWhatTheyMeanOnTheOtherSide) {
  const i32 maker = load(BRIDGE_MAKER);
  Item memo = string_literal("memo text");
  memo.type = T_MEMO;
  Item money;
  set_double(money, 12.5, 8, 2);
  new_block_object();
  Item& block = keep(return_item());
  Item& object = array_of({long_item(1)});
  object.aux = 3;  // a class handle of ours means nothing to the library
  object.v.obj->klass = 3;

  struct Case {
    const char* what;
    Item sent;
    u16 type;
  } cases[] = {
      {"NIL", nil_item(), T_NIL},
      {"a number with its width", long_item(-5), T_LONG},
      {"a double with width and decimals", money, T_DOUBLE},
      {"a date", date_item(2460000), T_DATE},
      {"the empty date", date_item(0), T_DATE},
      {"a logical", logical_item(true), T_LOGICAL},
      {"an empty string", string_literal(""), T_STRING},
      {"a memo (a string once returned, as from any procedure)", memo, T_STRING},
      {"a codeblock", block, T_NIL},
      {"an object", object, T_ARRAY},
  };
  for (const Case& c : cases) {
    Item r = dll(maker, "ECHO", {c.sent});
    ASSERT_EQ(r.type, c.type) << c.what;
    if (c.type & MASK_STRING) {
      EXPECT_EQ(text_of(r), text_of(c.sent)) << c.what;
    } else if (c.type == T_ARRAY) {
      EXPECT_EQ(r.aux, 0) << c.what;
      EXPECT_EQ(r.v.obj->klass, 0) << c.what;
      EXPECT_EQ(to_int32(element(r, 1)), 1) << c.what;
    } else if (c.type != T_NIL) {
      EXPECT_EQ(r.width, c.sent.width) << c.what;
      EXPECT_EQ(r.decimals, c.sent.decimals) << c.what;
      EXPECT_EQ(r.v.bits, c.sent.v.bits) << c.what;
    }
  }
}

TEST_F(BridgeTest, SharedElementsAndCyclesSurviveTheCrossing) {
  const i32 maker = load(BRIDGE_MAKER);
  Item& inner = array_of({string_literal("shared")});
  Item& outer = array_of({nil_item(), inner, inner});
  outer.v.obj->body.elements[0] = outer;  // the array holds itself
  Item r = dll(maker, "ECHO", {outer});
  ASSERT_EQ(r.type, T_ARRAY);
  ASSERT_EQ(array_len(r), 3u);
  EXPECT_NE(r.v.obj, outer.v.obj);
  EXPECT_EQ(element(r, 1).v.obj, r.v.obj);
  EXPECT_EQ(element(r, 2).v.obj, element(r, 3).v.obj);
  EXPECT_NE(element(r, 2).v.obj, inner.v.obj);
  EXPECT_EQ(text_of(element(element(r, 2), 1)), "shared");
}

TEST_F(BridgeTest, APlainSharedObjectLoadsButHasNothingToCall) {
  const i32 plain = load(BRIDGE_PLAIN);
  ASSERT_GT(plain, 0);
  EXPECT_EQ(captured.calls, 0);
  Item s = symbol(plain, "MAKE");
  EXPECT_EQ(s.type, T_LONG);  // no lookup entry: the integer 0
  EXPECT_EQ(s.v.l, 0);
  EXPECT_EQ(call("DLLCALL", {long_item(plain), long_item(1), long_item(2)}).type, T_NIL);
  EXPECT_TRUE(free_library(plain));
}

TEST_F(BridgeTest, TwoLibrariesKeepRunTimesOfTheirOwn) {
  const i32 maker = load(BRIDGE_MAKER);
  const i32 counter = load(BRIDGE_COUNTER);
  ASSERT_GT(counter, 0);
  EXPECT_NE(maker, counter);
  EXPECT_EQ(text_of(dll(maker, "WHO")), "maker");
  EXPECT_EQ(text_of(dll(counter, "WHO")), "counter");
  EXPECT_EQ(to_int32(symbol(maker, "BUMP")), 0);
  // The counter's INIT procedure ran and its public keeps its value.
  EXPECT_EQ(to_int32(dll(counter, "BUMP", {long_item(5)})), 5);
  EXPECT_EQ(text_of(dll(maker, "WHO")), "maker");
  EXPECT_EQ(to_int32(dll(counter, "BUMP", {long_item(2)})), 7);
  // Freeing one leaves the other working.
  EXPECT_TRUE(free_library(counter));
  EXPECT_FALSE(platform::shared_library_is_loaded(BRIDGE_COUNTER));
  EXPECT_TRUE(platform::shared_library_is_loaded(BRIDGE_MAKER));
  EXPECT_EQ(text_of(dll(maker, "WHO")), "maker");
  // Loaded again, the library starts afresh under a new handle.
  const i32 again = load(BRIDGE_COUNTER);
  EXPECT_GT(again, counter);
  EXPECT_EQ(to_int32(dll(again, "BUMP", {long_item(1)})), 1);
}

TEST_F(BridgeTest, AResultOutlivesTheLibraryThatGaveIt) {
  const i32 maker = load(BRIDGE_MAKER);
  Item& list = array_of({string_literal("kept"), long_item(3)});
  Item& r = keep(dll(maker, "MAKE", {string_literal("text"), long_item(4), date_item(10), logical_item(false), list}));
  ASSERT_EQ(r.type, T_ARRAY);
  EXPECT_TRUE(free_library(maker));
  EXPECT_FALSE(platform::shared_library_is_loaded(BRIDGE_MAKER));  // really unmapped
  collect_now();
  ASSERT_EQ(array_len(r), 6u);
  EXPECT_EQ(text_of(element(r, 1)), "TEXT");
  EXPECT_EQ(to_int32(element(r, 2)), 8);
  EXPECT_EQ(text_of(element(element(r, 5), 1)), "kept");
}

TEST_F(BridgeTest, FreedHandlesStayDead) {
  const i32 maker = load(BRIDGE_MAKER);
  Item echo = symbol(maker, "ECHO");
  EXPECT_TRUE(free_library(maker));
  EXPECT_FALSE(free_library(maker));
  EXPECT_FALSE(free_library(0));
  EXPECT_EQ(to_int32(symbol(maker, "ECHO")), 0);
  EXPECT_EQ(call("DLLCALL", {long_item(maker), echo, long_item(1)}).type, T_NIL);
  const i32 again = load(BRIDGE_MAKER);
  EXPECT_NE(again, maker);  // never the number of the freed one
  EXPECT_EQ(call("DLLCALL", {long_item(maker), echo, long_item(1)}).type, T_NIL);
  EXPECT_EQ(to_int32(dll(again, "ECHO", {long_item(9)})), 9);
  EXPECT_EQ(loaded_library_count(), 1u);
  // Two handles to one file share its run-time; freeing one keeps the other.
  const i32 twin = load(BRIDGE_MAKER);
  EXPECT_NE(twin, again);
  EXPECT_TRUE(free_library(again));
  EXPECT_EQ(to_int32(dll(twin, "ECHO", {long_item(4)})), 4);
}

TEST_F(BridgeTest, RefusedLoadsRaiseAnOpenErrorAndLoseNothing) {
  const i32 maker = load(BRIDGE_MAKER);
  const std::string text = dir_ + "/notes.so";
  write_file(text, "not a library\n");
  // Shared objects damaged in their ELF header, made from the plain one.
  const std::string plain = read_file(BRIDGE_PLAIN);
  ASSERT_GT(plain.size(), 64u);
  auto variant = [&](const char* name, size_t at, std::string bytes, size_t keep) {
    std::string b = plain.substr(0, keep);
    b.replace(at, bytes.size(), bytes);
    write_file(dir_ + "/" + name, b);
    return dir_ + "/" + name;
  };
  const std::string executable = variant("exec.so", 16, std::string("\x02\x00", 2), plain.size());
  const std::string machine = variant("machine.so", 18, std::string("\x28\x00", 2), plain.size());
  const std::string word = variant("word.so", 4, "\x01", plain.size());
  const std::string cut = variant("cut.so", 0, "", 64);
  const std::string stub = variant("stub.so", 0, "", 7);
  struct Case {
    std::string path;
    u16 subcode;
    u16 oscode;
    const char* description;
  } cases[] = {
      {dir_ + "/missing.so", 1401, 2, "Error de apertura"},
      {dir_ + "/no/such/dir/lib.so", 1401, 3, "Error de apertura"},
      {text, 1402, 193, "El archivo no es una biblioteca compartida"},
      {dir_, 1402, 193, "El archivo no es una biblioteca compartida"},
      {executable, 1402, 193, "El archivo no es una biblioteca compartida"},
      {machine, 1403, 193, "No se pudo cargar la biblioteca"},
      {word, 1403, 193, "No se pudo cargar la biblioteca"},
      {cut, 1403, 193, "No se pudo cargar la biblioteca"},
      {stub, 1403, 193, "No se pudo cargar la biblioteca"},
      {BRIDGE_FOREIGN, 1404, 0, "Biblioteca de otra versi\xF3n del run-time"},
  };
  for (const Case& c : cases) {
    captured.calls = 0;
    EXPECT_EQ(load(c.path.c_str()), 0) << c.path;
    EXPECT_EQ(captured.calls, 1) << c.path;
    EXPECT_EQ(captured.gencode, 21) << c.path;
    EXPECT_EQ(captured.subcode, c.subcode) << c.path;
    EXPECT_EQ(captured.oscode, c.oscode) << c.path;
    EXPECT_EQ(captured.subsystem, "BASE") << c.path;
    EXPECT_EQ(captured.description, c.description) << c.path;
    EXPECT_EQ(captured.operation, "LOADLIBRARY") << c.path;
    EXPECT_EQ(captured.filename, c.path) << c.path;
    EXPECT_EQ(captured.flags, EF_CANRETRY | EF_CANDEFAULT) << c.path;
  }
  // The foreign library was let go again, and nothing else changed.
  EXPECT_FALSE(platform::shared_library_is_loaded(BRIDGE_FOREIGN));
  EXPECT_EQ(loaded_library_count(), 1u);
  EXPECT_EQ(text_of(dll(maker, "WHO")), "maker");
  EXPECT_EQ(areas.top, areas.bottom);
}

TEST_F(BridgeTest, ARetryLoadsWhatHasAppearedMeanwhile) {
  const std::string later = dir_ + "/later.so";
  captured.retries = 1;
  captured.on_retry_copy_from = BRIDGE_COUNTER;
  captured.on_retry_copy_to = later;
  const i32 lib = load(later.c_str());
  EXPECT_EQ(captured.calls, 1);
  ASSERT_GT(lib, 0);
  EXPECT_EQ(text_of(dll(lib, "WHO")), "counter");
}

TEST_F(BridgeTest, TheLibraryTakesCallsOnlyInTheProtocolsOrder) {
  const platform::LibraryOpen lib = platform::open_shared_library(BRIDGE_MAKER);
  ASSERT_NE(lib.module, nullptr);
  auto entry = [&](const char* name) { return platform::shared_library_symbol(lib.module, name); };
  const auto layout = reinterpret_cast<LayoutEntry>(entry(kLayoutEntry));
  const auto get_symbol = reinterpret_cast<GetSymbolEntry>(entry(kGetSymbolEntry));
  const auto put_symbol = reinterpret_cast<PutSymbolEntry>(entry(kPutSymbolEntry));
  const auto put_item = reinterpret_cast<PutItemEntry>(entry(kPutItemEntry));
  const auto do_call = reinterpret_cast<DoEntry>(entry(kDoEntry));
  const auto get_eval = reinterpret_cast<GetEvalEntry>(entry(kGetEvalEntry));
  ASSERT_TRUE(layout && get_symbol && put_symbol && put_item && do_call && get_eval);
  EXPECT_EQ(layout(), kBridgeLayout);
  EXPECT_EQ(get_eval(), nullptr);  // nothing performed yet
  const u32 count = get_symbol("COUNTARGS");
  ASSERT_NE(count, 0u);
  const Item arg = long_item(5);
  // A count other than the number of arguments put performs nothing.
  put_symbol(count);
  put_item(&arg);
  do_call(2);
  EXPECT_EQ(get_eval(), nullptr);
  // A call that never reached DllDo is dropped by the next DllPutSymbol.
  put_symbol(count);
  put_item(&arg);
  put_item(&arg);
  put_symbol(count);
  put_item(&arg);
  do_call(1);
  const Item* r = get_eval();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(to_int32(*r), 1);
  // The result stays until the next DllPutSymbol.
  do_call(0);
  EXPECT_EQ(get_eval(), r);
  EXPECT_EQ(to_int32(*r), 1);
  put_symbol(0);
  EXPECT_EQ(get_eval(), nullptr);
  do_call(0);  // a void call
  EXPECT_EQ(get_eval(), nullptr);
  EXPECT_TRUE(platform::close_shared_library(lib.module));
  EXPECT_FALSE(platform::shared_library_is_loaded(BRIDGE_MAKER));
}

// Through the xbr command: a program given the library's name loads it,
// calls it and shows the answers; a refused load and an error inside the
// library are reported by the default error handler, and the run ends with
// error level 1.
constexpr const char* kCallingProgram = R"(
module
  symbol MAIN public
  symbol QOUT
  symbol LOADLIBRARY
  symbol DLLSYMBOL
  symbol DLLCALL
  symbol FREELIBRARY

proc MAIN
  LINE 0
  FRAME 1 2
  PUSHSYMNIL LOADLIBRARY
  PUSHLOCAL 1
  FUNCTION 1
  POPLOCAL 2
  PUSHSYMNIL DLLSYMBOL
  PUSHLOCAL 2
  PUSHSTR "MAKE"
  FUNCTION 2
  POPLOCAL 3
  PUSHSYMNIL QOUT
  PUSHSYMNIL DLLCALL
  PUSHLOCAL 2
  PUSHLOCAL 3
  PUSHSTR "hola"
  PUSHWORD 5
  DATE
  TRUE
  ARRAYGEN 0
  FUNCTION 7
  PUSHWORD 1
  ARRAYAT
  DO 1
  PUSHSYMNIL FREELIBRARY
  PUSHLOCAL 2
  FUNCTION 1
  POP
  ENDPROC
endproc
)";

constexpr const char* kFailingProgram = R"(
module
  symbol MAIN public
  symbol QOUT
  symbol LOADLIBRARY
  symbol DLLSYMBOL
  symbol DLLCALL

proc MAIN
  LINE 0
  FRAME 1 1
  PUSHSYMNIL LOADLIBRARY
  PUSHLOCAL 1
  FUNCTION 1
  POPLOCAL 2
  PUSHSYMNIL DLLCALL
  PUSHLOCAL 2
  PUSHSYMNIL DLLSYMBOL
  PUSHLOCAL 2
  PUSHSTR "BOOM"
  FUNCTION 2
  DO 2
  PUSHSYMNIL QOUT
  PUSHSTR "not reached"
  DO 1
  ENDPROC
endproc
)";

// The same after an append to a table whose record is still unwritten when
// the library fails.
constexpr const char* kTableProgram = R"(
module
  symbol MAIN public
  symbol DBCREATE
  symbol DBUSEAREA
  symbol DBAPPEND
  symbol FIELDPUT
  symbol LOADLIBRARY
  symbol DLLSYMBOL
  symbol DLLCALL

proc MAIN
  LINE 0
  FRAME 1 1
  PUSHSYMNIL DBCREATE
  PUSHSTR "kept.dbf"
  PUSHSTR "NAME"
  PUSHSTR "C"
  PUSHWORD 10
  ZERO
  ARRAYGEN 4
  ARRAYGEN 1
  DO 2
  PUSHSYMNIL DBUSEAREA
  TRUE
  PUSHNIL
  PUSHSTR "kept.dbf"
  DO 3
  PUSHSYMNIL DBAPPEND
  DO 0
  PUSHSYMNIL FIELDPUT
  PUSHWORD 1
  PUSHSTR "guardado"
  DO 2
  PUSHSYMNIL LOADLIBRARY
  PUSHLOCAL 1
  FUNCTION 1
  POPLOCAL 2
  PUSHSYMNIL DLLCALL
  PUSHLOCAL 2
  PUSHSYMNIL DLLSYMBOL
  PUSHLOCAL 2
  PUSHSTR "BOOM"
  FUNCTION 2
  DO 2
  ENDPROC
endproc
)";

class BridgeProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("bridge");
    write_file(dir_ + "/maker.so", read_file(BRIDGE_MAKER));
  }
  // The library is given by a name in the program's directory: an argument
  // that starts with "/" would be taken for a switch.
  RunResult run(const char* program, const std::string& library) {
    const std::string source = dir_ + "/prog.xasm";
    write_file(source, program);
    const std::string module = dir_ + "/prog.xbm";
    RunResult assembled = run_program(xbr_binary(), {"asm", source, "-o", module}, dir_);
    EXPECT_EQ(assembled.exit_code, 0) << assembled.err;
    return run_program(xbr_binary(), {"run", module, library}, dir_, {"XBR_MSGBOX_LOG=" + dir_ + "/boxes.log"});
  }
  std::string dir_;
};

TEST_F(BridgeProgramTest, AProgramCallsALibrary) {
  RunResult r = run(kCallingProgram, "maker.so");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file(dir_ + "/boxes.log"), "{\"title\": \"QOUT\", \"text\": \"HOLA\", \"flags\": 0}\n");
}

TEST_F(BridgeProgramTest, AMissingLibraryIsReportedAndEndsTheRun) {
  RunResult r = run(kCallingProgram, "absent.so");
  EXPECT_EQ(r.exit_code, 1);
  const std::string report = read_file(dir_ + "/Error.txt");
  EXPECT_NE(report.find("Error BASE/1401  Error de apertura: absent.so"), std::string::npos) << report;
  EXPECT_EQ(read_file(dir_ + "/boxes.log").find("QOUT"), std::string::npos);
}

TEST_F(BridgeProgramTest, AnErrorInsideTheLibraryIsReportedByTheLibrary) {
  RunResult r = run(kFailingProgram, "maker.so");
  EXPECT_EQ(r.exit_code, 1);
  const std::string report = read_file(dir_ + "/Error.txt");
  EXPECT_NE(report.find("Error BASE/1001  Funci\xF3n no definida: NOFUNC"), std::string::npos) << report;
  EXPECT_NE(report.find("BOOM(3)"), std::string::npos) << report;
  EXPECT_EQ(read_file(dir_ + "/boxes.log").find("not reached"), std::string::npos);
}

TEST_F(BridgeProgramTest, AnErrorInsideTheLibraryStillClosesTheProgramsTables) {
  RunResult r = run(kTableProgram, "maker.so");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(read_file(dir_ + "/Error.txt").find("NOFUNC"), std::string::npos);
  const std::string table = read_file(dir_ + "/kept.dbf");
  ASSERT_GE(table.size(), 8u);
  EXPECT_EQ(load_u32(reinterpret_cast<const u8*>(table.data()) + 4), 1u);  // the record count
  EXPECT_NE(table.find("guardado"), std::string::npos);
}

}  // namespace
}  // namespace xbr::test
