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

#include "fuzz_runtime.h"

namespace {

using namespace xbr;
using namespace xbr::fuzz;

constexpr u32 kRecords = 40;
// Keys the index file of the current input can hold: a page holds at most
// 92 (one-byte keys), and every walk must end within that.
u32 key_capacity = 0;

std::string table_bytes;
bool verbose = false;

bool truth(const Item& it) { return it.type == T_LOGICAL && it.v.u; }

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
  if (!read_file(dir + "/f.dbf", &table_bytes) || table_bytes.empty()) fail("no table");
}

void start_runtime() {
  fuzz_name = "ntx_fuzz";
  verbose = std::getenv("NTX_FUZZ_VERBOSE") != nullptr;
  fuzz::start_runtime("/tmp/xbr-ntx-fuzz-XXXXXX", remove_files, {"DBF", "DBFNTX"});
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
  if (!same_file(dir + "/f.dbf", table_bytes)) fail("the table was changed");
  if (verbose) std::fprintf(stderr, "ntx_fuzz: %s\n", first.c_str());
  return 0;
}
