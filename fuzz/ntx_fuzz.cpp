// libFuzzer target for the NTX driver reading index files it did not write:
// the header checks and every tree page a walk, a seek or a key count reads.
//
// The input is the index file.  It is written to f.ntx beside a fixed table
// f.dbf (NAME C 10, 40 records "K00" to "K39" in a shuffled order, written
// once at start) and opened with ORDLISTADD in an exclusive DBFNTX area, then
// used: DBGOTOP and DBSKIP to the end, DBGOBOTTOM and DBSKIP(-1) to the top,
// DBSEEK of a few names (present, absent, a prefix, soft), ORDKEYCOUNT, and
// DBCLOSEAREA.  An error block that BREAKs catches every error, so the run
// goes on; which errors a damaged file raises is not checked here (the
// tests of damaged indexes do that).
//
// The key and FOR texts of the header are compiled and evaluated: an input
// whose texts hold "(" or "&" (a call or a macro, which could do anything a
// program can) is skipped.
//
// What must hold, else the target aborts:
// - no crash and no sanitizer report;
// - a walk ends within as many steps as the index file can hold keys (a
//   damaged index may list one record under several keys, but no walk
//   goes on for ever);
// - DBCLOSEAREA raises nothing and leaves the area free;
// - the table is never changed;
// - every block the run-time tracks is released again at close (checked on
//   a second opening of the same bytes, once symbols of new names exist).
//
// With NTX_FUZZ_VERBOSE set in the environment, each input's outcome is
// written to standard error, for looking at seeds and reproducing a crash.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/lifecycle.h"
#include "app/program.h"
#include "asm/assembler.h"
#include "core/memory.h"
#include "core/module_file.h"
#include "core/symbols.h"
#include "rdd/method_table.h"
#include "rdd/workarea.h"
#include "rdd/workareas.h"
#include "values/arrays.h"
#include "values/heap.h"
#include "values/stack.h"
#include "vm/vm.h"

namespace {

using namespace xbr;

constexpr const char* kProgram = R"(
module
  symbol MAIN public
  symbol ERRORBLOCK
  symbol TRAP public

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
)";

constexpr u32 kRecords = 40;
// Keys the index file of the current input can hold: a page holds at most
// 92 (one-byte keys), and every walk must end within that.
u32 key_capacity = 0;

std::string dir;
std::string table_bytes;
bool verbose = false;

[[noreturn]] void fail(const char* what, const std::string& detail = "") {
  std::fprintf(stderr, "ntx_fuzz: %s %s\n", what, detail.c_str());
  std::abort();
}

struct Raised {
  bool raised = false;
  std::string subsystem;
  u16 gencode = 0;
  u16 subcode = 0;
};

std::string describe(const Raised& r) {
  return "!" + r.subsystem + " " + std::to_string(r.gencode) + "/" + std::to_string(r.subcode);
}

// Calls a function of the run-time; an error it raised comes back through
// the TRAP block's BREAK as the error object.
Item call(const char* name, const std::vector<Item>& args, Raised* raised) {
  Item* before = areas.top;
  push_symbol(find_or_create(name));
  push_nil();
  for (const Item& a : args) *push_slot() = a;
  DoCall(static_cast<u16>(args.size()));
  Item r = return_item();
  *raised = Raised{};
  if (vm.call_status == kUnwind) {
    vm.call_status = 0;
    raised->raised = true;
    if (!r.is_array()) fail("an error without its error object");
    Item e;
    set_nil(e);
    array_get(r, 1, MASK_ANY, e);
    const u8* bytes = reinterpret_cast<const u8*>(string_text(e));
    raised->gencode = load_u16(bytes + 2);
    raised->subcode = load_u16(bytes + 10);
    set_nil(e);
    array_get(r, 3, MASK_ANY, e);
    raised->subsystem = std::string(string_text(e), e.length());
    set_nil(r);
  }
  if (areas.top != before) fail("the call left the stack unbalanced", name);
  return r;
}

Item must(const char* name, const std::vector<Item>& args = {}) {
  Raised raised;
  Item r = call(name, args, &raised);
  if (raised.raised) fail("a call raised", std::string(name) + " " + describe(raised));
  return r;
}

Item text_item(const char* s) {
  Item it;
  set_literal_string(it, s, static_cast<u32>(std::strlen(s)));
  return it;
}

Item logical(bool v) {
  Item it;
  set_logical(it, v);
  return it;
}

Item number(i32 v) {
  Item it;
  set_long(it, v, 10);
  return it;
}

bool truth(const Item& it) { return it.type == T_LOGICAL && it.v.u; }

WorkArea* area() {
  WorkArea* wa = current_workarea();
  if (!wa) fail("no table in the current area");
  return wa;
}

u32 recno() {
  Item out;
  set_long(out, 0, 7);
  area()->methods->recNo(area(), &out);
  return static_cast<u32>(out.v.l);
}

bool flag(u16 (*get)(WorkArea*, u16*)) {
  u16 f = 0;
  if (get(area(), &f) != 0) fail("a flag could not be read");
  return f != 0;
}
bool at_eof() { return flag(area()->methods->eof); }
bool at_bof() { return flag(area()->methods->bof); }

std::string read_file(const std::string& path) {
  std::string out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  std::fclose(f);
  return out;
}

void write_whole(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || (size && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) fail("cannot write", path);
}

// A walk from the top down (or the bottom up): the number of records it
// visited, or the error that stopped it.
std::string walk(bool forward) {
  Raised raised;
  call(forward ? "DBGOTOP" : "DBGOBOTTOM", {}, &raised);
  if (raised.raised) return describe(raised);
  u32 steps = 0;
  while (!(forward ? at_eof() : at_bof())) {
    if (++steps > key_capacity) fail("a walk that does not end", forward ? "forward" : "backward");
    const u32 r = recno();
    if (r < 1 || r > kRecords + 1) fail("a walk on a record that is not in the table", std::to_string(r));
    call("DBSKIP", {number(forward ? 1 : -1)}, &raised);
    if (raised.raised) return std::to_string(steps) + " " + describe(raised);
  }
  return std::to_string(steps);
}

// Opens the table and the index, uses it and closes it; answers what each
// step came to.
std::string use_index() {
  must("DBUSEAREA", {logical(true), text_item("DBFNTX"), text_item("f"), text_item("FZ"), logical(false),
                     logical(false)});
  Raised raised;
  call("ORDLISTADD", {text_item("f")}, &raised);
  std::string line = raised.raised ? "open " + describe(raised) : "open";
  Item orders = must("ORDCOUNT");
  if (orders.type == T_LONG && orders.v.l > 0) {
    line += ", fwd " + walk(true) + ", back " + walk(false) + ", seek";
    struct Seek {
      const char* key;
      bool soft;
    } seeks[] = {{"K07", false}, {"K39", false}, {"K", false}, {"K205", true}, {"ZZ", false}, {"", true}};
    for (const Seek& s : seeks) {
      const Item found = call("DBSEEK", {text_item(s.key), logical(s.soft), logical(false)}, &raised);
      line += raised.raised ? " " + describe(raised) : truth(found) ? " T" : " F";
    }
    const Item count = call("ORDKEYCOUNT", {}, &raised);
    line += ", count " + (raised.raised ? describe(raised) : std::to_string(count.type == T_LONG ? count.v.l : -1));
  }
  call("DBCLOSEAREA", {}, &raised);
  if (raised.raised) fail("the close raised", describe(raised));
  if (current_workarea()) fail("the table is still open");
  return line;
}

void remove_files() {
  std::remove((dir + "/f.dbf").c_str());
  std::remove((dir + "/f.ntx").c_str());
  rmdir(dir.c_str());
}

// The table: NAME C 10, record r holding "K" and two digits of (r * 7) % 40,
// so that record order and key order differ.
void make_table() {
  Item field = must("ARRAY", {number(4)});
  array_put(field, 1, text_item("NAME"));
  array_put(field, 2, text_item("C"));
  array_put(field, 3, number(10));
  array_put(field, 4, number(0));
  Item fields = must("ARRAY", {number(1)});
  array_put(fields, 1, field);
  must("DBCREATE", {text_item("f"), fields, text_item("DBF")});
  must("DBUSEAREA", {logical(true), text_item("DBF"), text_item("f"), text_item("FZ"), logical(false), logical(false)});
  for (u32 r = 1; r <= kRecords; ++r) {
    char name[8];
    std::snprintf(name, sizeof name, "K%02u", (r * 7) % kRecords);
    must("DBAPPEND");
    must("FIELDPUT", {number(1), text_item(name)});
  }
  must("DBCLOSEAREA");
  table_bytes = read_file(dir + "/f.dbf");
  if (table_bytes.empty()) fail("no table");
}

void start_runtime() {
  setenv("XBR_MSGBOX_LOG", "/dev/null", 1);
  verbose = std::getenv("NTX_FUZZ_VERBOSE") != nullptr;
  char pattern[] = "/tmp/xbr-ntx-fuzz-XXXXXX";
  if (!mkdtemp(pattern)) fail("mkdtemp");
  dir = pattern;
  if (chdir(dir.c_str()) != 0) fail("chdir", dir);
  std::atexit(remove_files);
  ImageDef def;
  std::string error;
  if (!assemble({{"fuzz.xasm", kProgram}}, def, error)) fail("assemble", error);
  ProgramImage image;
  if (!read_module_file(write_module_file(def), image, error)) fail("module", error);
  set_program(std::move(image));
  if (startup(0) != 0) fail("startup");
  must("RDDREGISTER", {text_item("DBF"), number(1)});
  must("RDDREGISTER", {text_item("DBFNTX"), number(1)});
  must("TRAP");
  make_table();
}

// The zero-terminated text at `at` within `room` bytes of the input (as
// much of it as the input holds) is free of calls and macros.
bool harmless_text(const uint8_t* data, size_t size, size_t at, size_t room) {
  for (size_t i = at; i < at + room && i < size && data[i]; ++i)
    if (data[i] == '(' || data[i] == '&') return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  start_runtime();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!harmless_text(data, size, 22, 256) || !harmless_text(data, size, 282, 256)) return 0;
  key_capacity = static_cast<u32>((size / 1024 + 1) * 92) + kRecords + 8;
  write_whole(dir + "/f.ntx", data, size);
  // The first opening may create symbols for names in the key text, which
  // live until shutdown; the second must give back every block it took.
  const std::string first = use_index();
  collect_now();
  const u32 in_use = bytes_in_use();
  write_whole(dir + "/f.ntx", data, size);
  const std::string second = use_index();
  collect_now();
  if (bytes_in_use() != in_use) fail("blocks not released", std::to_string(bytes_in_use() - in_use));
  if (first != second) fail("two openings of the same bytes differ", first + " | " + second);
  if (read_file(dir + "/f.dbf") != table_bytes) fail("the table was changed");
  if (verbose) std::fprintf(stderr, "ntx_fuzz: %s\n", first.c_str());
  return 0;
}
