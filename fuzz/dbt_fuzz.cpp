// libFuzzer target for DBT memo blocks: memo texts read from a memo file the
// driver did not write, through block numbers that may point anywhere, and
// memo texts written into it (in place or appended) and read back.
//
// Input layout:
//   byte 0        R - 1: the table has R = 1 + (byte % 8) records
//   byte 1        W: up to W % 8 memo writes
//   R x u32       the block number in each record's memo field
//   W x 3 bytes   a write: record (byte % R), length (u16 % 1500)
//   the rest      the DBT file
// Missing bytes read as zero.  The table f.dbf (ID N 3, NOTE M 10) is made
// here around the block numbers; f.dbt is the rest of the input.
//
// The table is opened exclusively, every memo read, the writes made (a
// record is written at most once; the text is a pattern of the length
// without 0x1A), DBCOMMIT, every memo read again, and the table closed.
//
// What must hold, else the target aborts:
// - nothing raises: the table is sound, the memo file readable and writable;
// - a memo value is never longer than the memo file;
// - a written memo reads back exactly, unless a write made after it went to
//   a block its text occupies (two damaged fields naming one block);
// - a memo nobody wrote whose text ended inside the file reads as before,
//   unless a write went to a block it occupies;
// - every block the run-time tracks is released again at close.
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

constexpr u32 kBlock = 512;
constexpr u32 kHeaderLen = 32 + 2 * 32 + 2;
constexpr u32 kRecordLen = 1 + 3 + 10;

struct Input {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  u8 byte() { return at < size ? data[at++] : 0; }
  u32 u32le() {
    u32 v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<u32>(byte()) << (8 * i);
    return v;
  }
};

std::string table_bytes(const std::vector<u32>& blocks) {
  std::string t(kHeaderLen, '\0');
  t[0] = static_cast<char>(0x83);
  t[1] = 124;
  t[2] = 1;
  t[3] = 1;
  const u32 n = static_cast<u32>(blocks.size());
  std::memcpy(&t[4], &n, 4);
  t[8] = static_cast<char>(kHeaderLen & 0xFF);
  t[9] = static_cast<char>(kHeaderLen >> 8);
  t[10] = static_cast<char>(kRecordLen);
  auto field = [&](size_t at, const char* name, char type, u8 width) {
    std::memcpy(&t[at], name, std::strlen(name));
    t[at + 11] = type;
    t[at + 16] = static_cast<char>(width);
  };
  field(32, "ID", 'N', 3);
  field(64, "NOTE", 'M', 10);
  t[96] = 0x0D;
  for (size_t r = 0; r < blocks.size(); ++r) {
    char rec[kRecordLen + 1];
    std::snprintf(rec, sizeof rec, " %3u%10u", static_cast<unsigned>(r + 1), blocks[r]);
    if (blocks[r] == 0) std::memset(rec + 4, ' ', 10);
    t.append(rec, kRecordLen);
  }
  t += '\x1a';
  return t;
}

std::string pattern(u32 length, u32 seed) {
  std::string s(length, ' ');
  for (u32 i = 0; i < length; ++i) s[i] = static_cast<char>('a' + (i * 7 + seed) % 26);
  return s;
}

u64 file_length(const std::string& path) {
  std::string bytes;
  return read_file(path, &bytes) ? bytes.size() : 0;
}

// The memo of record r.
std::string memo_of(u32 r) {
  must("DBGOTO", {number(static_cast<i32>(r))});
  const Item v = must("FIELDGET", {number(2)});
  if (!(v.type & MASK_STRING)) fail("a memo that is not a string");
  const std::string s(string_text(v), v.length());
  if (s.size() > file_length(dir + "/f.dbt")) fail("a memo longer than its file");
  return s;
}

// Blocks [first, last) a text of this length takes from block b.
struct Span {
  u64 first, last;
  bool meets(const Span& o) const { return first < o.last && o.first < last; }
};
Span span(u64 block, u64 length) { return {block, block + (length + 2 + kBlock - 1) / kBlock}; }

u64 field_block(const std::string& table, u32 r) {
  u64 b = 0;
  const size_t at = kHeaderLen + (r - 1) * kRecordLen + 4;
  for (size_t i = 0; i < 10 && at + i < table.size(); ++i)
    if (table[at + i] >= '0' && table[at + i] <= '9') b = b * 10 + static_cast<u64>(table[at + i] - '0');
  return b;
}

void remove_files() {
  std::remove((dir + "/f.dbf").c_str());
  std::remove((dir + "/f.dbt").c_str());
  rmdir(dir.c_str());
}

u32 blocks_in_use_after_first = 0;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_name = "dbt_fuzz";
  fuzz::start_runtime("/tmp/xbr-dbt-fuzz-XXXXXX", remove_files, {"DBF"});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  const u32 records = 1 + in.byte() % 8;
  const u32 writes = in.byte() % 8;
  std::vector<u32> blocks(records);
  for (u32& b : blocks) b = in.u32le();
  struct Write {
    u32 record;
    u32 length;
  };
  std::vector<Write> plan;
  std::vector<bool> planned(records + 1, false);
  for (u32 k = 0; k < writes; ++k) {
    const u32 r = 1 + in.byte() % records;
    const u32 len = (in.byte() | (static_cast<u32>(in.byte()) << 8)) % 1500;
    if (!planned[r]) plan.push_back({r, len});
    planned[r] = true;
  }
  const size_t dbt_at = in.at < size ? in.at : size;
  write_whole(dir + "/f.dbf", reinterpret_cast<const uint8_t*>(table_bytes(blocks).data()),
              table_bytes(blocks).size());
  write_whole(dir + "/f.dbt", data + dbt_at, size - dbt_at);
  const u64 dbt_size = size - dbt_at;

  collect_now();
  const u32 in_use = bytes_in_use();
  must("DBUSEAREA", {logical(true), text_item("DBF"), text_item("f"), text_item("FZ"), logical(false), logical(false)});
  std::vector<std::string> before(records + 1);
  for (u32 r = 1; r <= records; ++r) before[r] = memo_of(r);
  std::vector<std::string> wrote(records + 1);
  for (size_t k = 0; k < plan.size(); ++k) {
    must("DBGOTO", {number(static_cast<i32>(plan[k].record))});
    wrote[plan[k].record] = pattern(plan[k].length, static_cast<u32>(k));
    Item v;
    set_literal_string(v, wrote[plan[k].record].data(), plan[k].length);
    must("FIELDPUT", {number(2), v});
  }
  must("DBCOMMIT");
  std::vector<std::string> after(records + 1);
  for (u32 r = 1; r <= records; ++r) after[r] = memo_of(r);
  must("DBCLOSEAREA");
  collect_now();
  if (blocks_in_use_after_first && bytes_in_use() != in_use) fail("blocks not released");
  blocks_in_use_after_first = 1;

  std::string table;
  read_file(dir + "/f.dbf", &table);
  std::vector<Span> spans(records + 1);
  for (const Write& w : plan) spans[w.record] = span(field_block(table, w.record), w.length);
  for (size_t k = 0; k < plan.size(); ++k) {
    const u32 r = plan[k].record;
    bool clobbered = false;
    for (size_t later = k + 1; later < plan.size(); ++later)
      clobbered = clobbered || spans[r].meets(spans[plan[later].record]);
    if (!clobbered && after[r] != wrote[r]) fail("a written memo does not read back", std::to_string(r));
  }
  for (u32 r = 1; r <= records; ++r) {
    if (planned[r] || blocks[r - 1] == 0) continue;
    const u64 b = blocks[r - 1];
    // Only a text whose end mark lay inside the file is sure to stay.
    if (b * kBlock + before[r].size() >= dbt_size) continue;
    const Span mine = span(b, before[r].size());
    bool touched = false;
    for (const Write& w : plan) touched = touched || mine.meets(spans[w.record]);
    if (!touched && after[r] != before[r]) fail("an unwritten memo changed", std::to_string(r));
  }
  return 0;
}
