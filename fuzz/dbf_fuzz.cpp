// libFuzzer target for the DBF driver reading files it did not write: the
// header and the field descriptors, the records, and the DBT blocks behind
// memo fields.
//
// An input holds both files.  Its first two bytes, little-endian, are a
// word w: the DBF file is the next (w & 0x7FFF) bytes, or what is left when
// the input ends first.  When bit 15 of w is clear the rest of the input is
// the DBT file (it may be empty, a DBT of 0 bytes); when it is set there is
// no DBT file.  Inputs shorter than two bytes are skipped.
//
// The files are written to f.dbf and f.dbt in a private directory and the
// table is opened twice with DBUSEAREA, exclusive and then shared read-only,
// each time read whole: every field of every record through FIELDGET
// (memos included), DBGOBOTTOM, DBSKIP past the end and back, then closed.
// An error block that BREAKs catches every error, so the run goes on.
//
// What must hold, else the target aborts:
// - the open succeeds or raises DBF 32/1012 (damaged), or 21/1002 (memo
//   file) when there is no DBT file; the two opens agree;
// - an opened table's records lie within the file: HEADER() + LASTREC() *
//   RECSIZE() is at most its size, with HEADER() at least 65 and RECSIZE()
//   at least 2;
// - no read raises an error; a C value has its field's width, a memo value
//   is no longer than the DBT; the scan ends within LASTREC() + 1 steps, at
//   EOF; DBGOBOTTOM lands on LASTREC(), a skip past it on the phantom
//   record;
// - both opens read the same values, and neither changes a byte of either
//   file;
// - every block the run-time tracks is released again at close.
//
// With DBF_FUZZ_VERBOSE set in the environment, each input's outcome is
// written to standard error (refused with its error, or the records read),
// for looking at seeds and reproducing a crash.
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

bool verbose = false;

u64 as_u64(const Item& it) {
  if (it.type == T_LONG) return it.v.l < 0 ? 0 : static_cast<u64>(it.v.l);
  if (it.type == T_DOUBLE) return it.v.d < 0 ? 0 : static_cast<u64>(it.v.d);
  fail("not a number");
}

// Every field of the current record into the digest.
void read_fields(std::string& digest, u64 dbt_size) {
  WorkArea* wa = area();
  for (u16 i = 0; i < wa->fieldCount; ++i) {
    const u16 type = wa->fields[i].type;
    const u16 len = wa->fields[i].len;
    const Item v = must("FIELDGET", {number(i + 1)});
    digest += static_cast<char>(v.type);
    digest += static_cast<char>(v.type >> 8);
    if (v.type & MASK_STRING) {
      if (type == T_STRING && v.length() != len) fail("a C value of another width");
      if (type == T_MEMO && v.length() > dbt_size) fail("a memo longer than its file");
      digest.append(string_text(v), v.length());
    } else {
      digest.append(reinterpret_cast<const char*>(&v.v), sizeof v.v);
    }
  }
}

// Opens f.dbf, reads it whole and closes it; answers the digest of what was
// read, or the error the open raised as "!gencode/subcode".
std::string read_table(bool shared, bool read_only, u64 dbf_size, u64 dbt_size, bool has_dbt) {
  Raised raised;
  call("DBUSEAREA",
       {logical(true), text_item("DBF"), text_item("f"), text_item("FZ"), logical(shared), logical(read_only)},
       &raised);
  if (raised.raised) {
    const bool damaged = raised.gencode == 32 && raised.subcode == 1012;
    const bool no_memo_file = raised.gencode == 21 && raised.subcode == 1002 && !has_dbt;
    if (raised.subsystem != "DBF" || !(damaged || no_memo_file))
      fail("the open raised",
           raised.subsystem + " " + std::to_string(raised.gencode) + "/" + std::to_string(raised.subcode));
    if (current_workarea()) fail("a refused table left its area in use");
    return "!" + std::to_string(raised.gencode) + "/" + std::to_string(raised.subcode);
  }
  const u64 header = as_u64(must("HEADER"));
  const u64 record = as_u64(must("RECSIZE"));
  const u64 last = as_u64(must("LASTREC"));
  if (header < 65 || record < 2 || header + last * record > dbf_size) fail("records beyond the file");
  std::string digest = std::to_string(last) + ":";
  must("DBGOTOP");
  u64 steps = 0;
  while (!at_eof()) {
    if (++steps > last) fail("the scan does not end");
    if (recno() != steps) fail("the scan skipped a record");
    read_fields(digest, dbt_size);
    must("DBSKIP", {number(1)});
  }
  must("DBGOBOTTOM");
  if (last > 0 && (recno() != last || at_eof())) fail("bottom is not the last record");
  must("DBSKIP", {number(1)});
  if (!at_eof() || recno() != last + 1) fail("a skip past the end is not the phantom record");
  read_fields(digest, dbt_size);
  must("DBSKIP", {number(1)});
  if (!at_eof() || recno() != last + 1) fail("the phantom record did not stay");
  must("DBSKIP", {number(-1)});
  if (last > 0 && recno() != last) fail("a skip back from the end is not the last record");
  must("DBCLOSEAREA");
  if (current_workarea()) fail("the table is still open");
  return digest;
}

void remove_files() {
  std::remove((dir + "/f.dbf").c_str());
  std::remove((dir + "/f.dbt").c_str());
  rmdir(dir.c_str());
}

void start_runtime() {
  fuzz_name = "dbf_fuzz";
  verbose = std::getenv("DBF_FUZZ_VERBOSE") != nullptr;
  fuzz::start_runtime("/tmp/xbr-dbf-fuzz-XXXXXX", remove_files, {"DBF"});
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  start_runtime();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const u16 word = static_cast<u16>(data[0] | (data[1] << 8));
  const size_t rest = size - 2;
  const size_t dbf_size = (word & 0x7FFF) < rest ? (word & 0x7FFF) : rest;
  const bool has_dbt = (word & 0x8000) == 0;
  const uint8_t* dbf = data + 2;
  const uint8_t* dbt = dbf + dbf_size;
  const size_t dbt_size = rest - dbf_size;
  write_whole(dir + "/f.dbf", dbf, dbf_size);
  std::remove((dir + "/f.dbt").c_str());
  if (has_dbt) write_whole(dir + "/f.dbt", dbt, dbt_size);

  // The first opening may create symbols for new field names, which live
  // until shutdown; the second must give back every block it took.
  const std::string exclusive = read_table(false, false, dbf_size, dbt_size, has_dbt);
  collect_now();
  const u32 in_use = bytes_in_use();
  const std::string shared = read_table(true, true, dbf_size, dbt_size, has_dbt);
  collect_now();
  if (bytes_in_use() != in_use) fail("blocks not released", std::to_string(bytes_in_use() - in_use));
  if (verbose)
    std::fprintf(stderr, "dbf_fuzz: %s\n",
                 exclusive[0] == '!' ? ("refused " + exclusive.substr(1)).c_str()
                                     : ("read " + exclusive.substr(0, exclusive.find(':')) + " records, " +
                                        std::to_string(exclusive.size()) + " bytes of values")
                                           .c_str());
  if (exclusive != shared) fail("the exclusive and the shared reading differ");
  const std::string dbf_bytes(reinterpret_cast<const char*>(dbf), dbf_size);
  const std::string dbt_bytes(reinterpret_cast<const char*>(dbt), dbt_size);
  if (!same_file(dir + "/f.dbf", dbf_bytes)) fail("reading changed the table");
  if (has_dbt && !same_file(dir + "/f.dbt", dbt_bytes)) fail("reading changed the memo file");
  return 0;
}
