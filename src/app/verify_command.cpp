// `xbr verify`: the table's size against its header, each index's tree page
// by page, and the index's keys against the keys computed from the records.
#include "app/verify_command.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/dbinfo_command.h"
#include "app/lifecycle.h"
#include "errors/error_object.h"
#include "platform/text.h"
#include "rdd/method_table.h"
#include "rdd/ntx/ntx_format.h"
#include "rdd/workarea.h"
#include "rdd/workareas.h"
#include "macro/evaluate.h"
#include "values/api.h"
#include "values/arrays.h"
#include "values/frame.h"
#include "values/heap.h"
#include "values/item.h"
#include "values/stack.h"
#include "values/upcalls.h"

namespace xbr {

namespace {

constexpr u32 kMaxLinesPerFile = 20;

// While keys are computed the error block is
// {|e| __XBRVERIFY(e), BREAK(e)}: an error raised by a key expression (a
// field the table lacks, say) is noted here, and the BREAK unwinds only the
// evaluation, as an inspection by TYPE() does, instead of ending the run.
struct RaisedError {
  bool raised;
  char text[160];
};
RaisedError raised_error;

void note_error(const Item& e) {
  raised_error.raised = true;
  Item part;
  char subsystem[32] = "";
  char description[120] = "";
  if (array_get(e, 3, MASK_STRING, part))
    std::snprintf(subsystem, sizeof subsystem, "%.*s", static_cast<int>(part.length()), string_text(part));
  if (array_get(e, 4, MASK_STRING, part))
    std::snprintf(description, sizeof description, "%.*s", static_cast<int>(part.length()), string_text(part));
  u16 subcode = 0;
  u16 oscode = 0;
  if (array_get(e, 1, MASK_STRING, part) && part.length() >= 12) {
    const u8* d = reinterpret_cast<const u8*>(string_text(part));
    oscode = static_cast<u16>(d[4] | (d[5] << 8));
    subcode = static_cast<u16>(d[10] | (d[11] << 8));
  }
  char os[24] = "";
  if (oscode) std::snprintf(os, sizeof os, " (OS error %u)", oscode);
  std::snprintf(raised_error.text, sizeof raised_error.text, "%s/%u %s%s", subsystem, subcode, description, os);
}

// Takes the error block's place for the duration; restores it after.
// Without it (it cannot fail to compile, but if it did) errors end the run
// as they would anywhere else.
class ErrorGuard {
 public:
  ErrorGuard() : saved_(errors.block) {
    raised_error = RaisedError{};
    Item* outer = pool_alloc(nullptr);
    if (compile_expression("{|e| __XBRVERIFY(e), BREAK(e)}", outer) == 0 && eval_block0(*outer) == 0 &&
        return_item().type == T_BLOCK) {
      errors.block = pool_alloc(&return_item());
      active_ = true;
    }
    pool_release(outer);
  }
  ~ErrorGuard() {
    if (!active_) return;
    pool_release(errors.block);
    errors.block = saved_;
  }

 private:
  Item* saved_;
  bool active_ = false;
};

// The lines said about one file: the first kMaxLinesPerFile are printed,
// the rest only counted.
class Findings {
 public:
  explicit Findings(std::string file) : file_(std::move(file)) {}

  [[gnu::format(printf, 2, 3)]] void say(const char* format, ...) {
    if (count_++ >= kMaxLinesPerFile) return;
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::printf("%s: %s\n", file_.c_str(), platform::cp1252_to_utf8(line).c_str());
  }
  // The closing line: the count of lines not shown, or `ok`.
  void close(const char* ok_what, u64 ok_count) const {
    if (count_ > kMaxLinesPerFile)
      std::printf("%s: %u more disagreements (%u in all)\n", file_.c_str(), count_ - kMaxLinesPerFile, count_);
    else if (count_ == 0)
      std::printf("%s: ok (%llu %s)\n", file_.c_str(), static_cast<unsigned long long>(ok_count), ok_what);
  }
  u32 count() const { return count_; }

 private:
  std::string file_;
  u32 count_ = 0;
};

bool read_file(const std::string& path, std::vector<u8>& out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  struct stat st;
  bool ok = ::fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
  if (ok) {
    out.resize(static_cast<size_t>(st.st_size));
    ok = out.empty() || std::fread(out.data(), 1, out.size(), f) == out.size();
  }
  std::fclose(f);
  return ok;
}

// The last byte of a file (0 when it is empty or unreadable).
u8 last_byte(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return 0;
  u8 b = 0;
  if (std::fseek(f, -1, SEEK_END) != 0 || std::fread(&b, 1, 1, f) != 1) b = 0;
  std::fclose(f);
  return b;
}

// A key as printable text for a message: bytes below a blank as "?".
std::string shown(const u8* key, u32 n) {
  std::string s = "\"";
  for (u32 i = 0; i < n; ++i) s += key[i] < 0x20 ? '?' : static_cast<char>(key[i]);
  return s + "\"";
}

// One key of the index as the in-order walk met it.
struct Entry {
  u32 record;
  u32 keyAt;  // file offset of its key bytes
  u32 page;
};

// The tree of one index: each page visited once, keys collected in order.
class TreeWalk {
 public:
  TreeWalk(const std::vector<u8>& file, const NtxHeader& h, u32 records, Findings& out)
      : file_(file), h_(h), records_(records), out_(out), inTree_(file.size() / kNtxPage + 1, 0) {}

  void walk() { visit(h_.root, 1); }

  void free_list() {
    std::vector<u8> seen(inTree_.size(), 0);
    u32 at = h_.freeHead;
    while (at) {
      if (at % kNtxPage || at < kNtxPage || at + static_cast<u64>(kNtxPage) > file_.size()) {
        out_.say("free list: page %u outside the file", at);
        return;
      }
      const u32 n = at / kNtxPage;
      if (seen[n]) {
        out_.say("free list: cycle back to page %u", at);
        return;
      }
      seen[n] = 1;
      if (inTree_[n]) out_.say("page %u is both free and in the tree", at);
      const u8* p = file_.data() + at;
      const u32 slot = ntx_slot(p, 0);
      if (slot + 4u > kNtxPage) {
        out_.say("free list: page %u has no readable link", at);
        return;
      }
      at = ntx_u32(p + slot);
    }
  }

  const std::vector<Entry>& entries() const { return entries_; }

 private:
  void visit(u32 at, u32 depth) {
    if (depth > kNtxMaxDepth) {
      out_.say("page %u: tree deeper than %u levels", at, kNtxMaxDepth);
      return;
    }
    const u32 n = at / kNtxPage;
    if (inTree_[n]) {
      out_.say("page %u reached twice (a cycle or a shared page)", at);
      return;
    }
    inTree_[n] = 1;
    const u8* p = file_.data() + at;
    if (!ntx_page_sound(p, h_, file_.size())) {
      explain_unsound(at, p);
      return;
    }
    const u16 count = ntx_count(p);
    for (u32 i = 0; i <= count; ++i) {
      if (const u32 child = ntx_child(p, i)) visit(child, depth + 1);
      if (i == count) break;
      const u32 record = ntx_record(p, i);
      const u32 keyAt = static_cast<u32>(ntx_key(p, i) - file_.data());
      if (record < 1 || record > records_)
        out_.say("page %u: record number %u outside 1 to %u", at, record, records_);
      if (!entries_.empty()) {
        const Entry& last = entries_.back();
        if (ntx_compare(file_.data() + last.keyAt, file_.data() + keyAt, h_.keySize, h_.descending != 0) > 0)
          out_.say("page %u: keys out of order: %s (record %u) after %s (record %u)", at,
                   shown(file_.data() + keyAt, h_.keySize).c_str(), record,
                   shown(file_.data() + last.keyAt, h_.keySize).c_str(), last.record);
      }
      entries_.push_back({record, keyAt, at});
    }
  }

  // Why ntx_page_sound refused a page, as precisely as can be said.
  void explain_unsound(u32 at, const u8* p) {
    const u16 count = ntx_count(p);
    if (count > h_.maximum) {
      out_.say("page %u: count %u above the maximum %u", at, count, h_.maximum);
      return;
    }
    const u32 table_end = 2 + 2u * (h_.maximum + 1);
    for (u32 i = 0; i <= count; ++i) {
      const u32 slot = ntx_slot(p, i);
      if (slot < table_end || slot + h_.itemSize > kNtxPage) {
        out_.say("page %u: slot %u points outside the item area", at, i);
        return;
      }
      for (u32 j = 0; j < i; ++j)
        if (ntx_slot(p, j) == slot) {
          out_.say("page %u: slots %u and %u name the same item", at, j, i);
          return;
        }
      const u32 child = ntx_child(p, i);
      if (child && (child % kNtxPage || child < kNtxPage || child + static_cast<u64>(kNtxPage) > file_.size())) {
        out_.say("page %u: child offset %u outside the file's pages", at, child);
        return;
      }
    }
    out_.say("page %u is damaged", at);
  }

  const std::vector<u8>& file_;
  const NtxHeader& h_;
  u32 records_;
  Findings& out_;
  std::vector<u8> inTree_;
  std::vector<Entry> entries_;
};

// The open table the keys are computed from.
struct Table {
  WorkArea* wa = nullptr;
  u32 records = 0;
};

// Compiles an expression text through the area; a pool Item holding the
// block, or null when it does not compile.
Item* compile(WorkArea* wa, const char* text) {
  char buffer[kNtxTextMax + 1];
  std::snprintf(buffer, sizeof buffer, "%s", text);
  if (wa->methods->compile(wa, buffer) != 0) return nullptr;
  return pool_alloc(wa->result);
}

// Evaluates a block over the current record; false, with the call status
// cleared, when an error was raised and unwound the evaluation.
bool evaluate(WorkArea* wa, Item* block) {
  raised_error.raised = false;
  const u16 saved = vm.call_status;
  const u16 status = wa->methods->evalBlock(wa, block);
  vm.call_status = saved;
  if (status == 0 && !raised_error.raised) return true;
  if (!raised_error.raised) std::snprintf(raised_error.text, sizeof raised_error.text, "status %u", status);
  return false;
}

// The keys the table's records give for an index: has[r] tells whether
// record r belongs in it, keys holds its key bytes at (r − 1) × key size.
struct Expected {
  std::vector<u8> has;    // 0 none, 1 in the index, 2 fails FOR, 3 not the first of its key
  std::vector<u8> keys;
};

bool compute_keys(const Table& t, const NtxHeader& h, Findings& out, Expected& e) {
  WorkArea* wa = t.wa;
  Item* key = compile(wa, h.key);
  if (!key) {
    out.say("key expression does not compile: %s", h.key);
    return false;
  }
  Item* cond = nullptr;
  if (h.forText[0] && !(cond = compile(wa, h.forText))) {
    pool_release(key);
    out.say("FOR condition does not compile: %s", h.forText);
    return false;
  }
  e.has.assign(t.records + 1, 0);
  e.keys.assign(static_cast<size_t>(t.records) * h.keySize, 0);
  bool ok = true;
  for (u32 r = 1; r <= t.records && ok; ++r) {
    if (wa->methods->goTo(wa, r) != 0) {
      out.say("record %u cannot be read", r);
      ok = false;
      break;
    }
    if (cond) {
      if (!evaluate(wa, cond)) {
        out.say("record %u: the FOR condition raises an error: %s", r, raised_error.text);
        ok = false;
        break;
      }
      if (wa->result->type != T_LOGICAL || !wa->result->v.u) {
        e.has[r] = 2;
        continue;
      }
    }
    if (!evaluate(wa, key)) {
      out.say("record %u: the key expression raises an error: %s", r, raised_error.text);
      ok = false;
      break;
    }
    if (!ntx_key_from_item(*wa->result, h.keySize, h.keyDec, e.keys.data() + static_cast<size_t>(r - 1) * h.keySize)) {
      out.say("record %u: the key expression gives a value of a type that has no key", r);
      ok = false;
      break;
    }
    e.has[r] = 1;
  }
  pool_release(key);
  if (cond) pool_release(cond);
  if (ok && h.unique) {
    // Only the first record of each key value belongs in a unique index.
    std::vector<u32> order;
    for (u32 r = 1; r <= t.records; ++r)
      if (e.has[r] == 1) order.push_back(r);
    auto at = [&](u32 r) { return e.keys.data() + static_cast<size_t>(r - 1) * h.keySize; };
    std::stable_sort(order.begin(), order.end(),
                     [&](u32 a, u32 b) { return ntx_compare(at(a), at(b), h.keySize, false) < 0; });
    for (size_t i = 1; i < order.size(); ++i)
      if (ntx_compare(at(order[i - 1]), at(order[i]), h.keySize, false) == 0) e.has[order[i]] = 3;
  }
  return ok;
}

// The index's keys against the records' keys.
void compare_keys(const std::vector<u8>& file, const NtxHeader& h, const std::vector<Entry>& entries,
                  const Expected& e, u32 records, Findings& out) {
  std::vector<u8> seen(records + 1, 0);
  for (const Entry& x : entries) {
    if (x.record < 1 || x.record > records) continue;  // said by the walk
    const u8* key = file.data() + x.keyAt;
    if (seen[x.record]) {
      out.say("page %u: record %u indexed twice", x.page, x.record);
      continue;
    }
    seen[x.record] = 1;
    switch (e.has[x.record]) {
      case 1: {
        const u8* want = e.keys.data() + static_cast<size_t>(x.record - 1) * h.keySize;
        if (std::memcmp(key, want, h.keySize) != 0)
          out.say("page %u: wrong key for record %u: %s, the record gives %s", x.page, x.record,
                  shown(key, h.keySize).c_str(), shown(want, h.keySize).c_str());
        break;
      }
      case 2: out.say("page %u: extra key for record %u, which fails the FOR condition", x.page, x.record); break;
      case 3:
        out.say("page %u: duplicate key %s for record %u in a unique index", x.page, shown(key, h.keySize).c_str(),
                x.record);
        break;
      default: out.say("page %u: extra key for record %u, which gives no key", x.page, x.record);
    }
  }
  if (h.signature & NTX_SIG_PARTIAL) return;  // built under a scope: keys may be missing
  for (u32 r = 1; r <= records; ++r)
    if (e.has[r] == 1 && !seen[r])
      out.say("missing key %s for record %u",
              shown(e.keys.data() + static_cast<size_t>(r - 1) * h.keySize, h.keySize).c_str(), r);
}

// The table's header against the file's size; true when the table can be
// opened to compute keys.  header_read tells whether its count is known.
bool check_table(const std::string& path, DbfHeaderInfo* h, bool* header_read, Findings& out) {
  std::string why;
  *header_read = dbf_read_header(path, h, &why);
  if (!*header_read) {
    out.say("damaged table header: %s", why.c_str());
    return false;
  }
  const u64 need = h->headerLength + static_cast<u64>(h->records) * h->recordLength;
  const bool fits = h->fileSize == need || (h->fileSize == need + 1 && last_byte(path) == 0x1A);
  if (!fits)
    out.say("file size %llu disagrees with the header: %u records of %u bytes after %u header bytes take %llu",
            static_cast<unsigned long long>(h->fileSize), h->records, h->recordLength, h->headerLength,
            static_cast<unsigned long long>(need));
  bool usable = h->fileSize >= need;
  if (!usable) out.say("keys not compared: the file does not hold the records the header counts");
  if (h->memo) {
    bool exists = false;
    const std::string dbt = dbt_path_for(path, &exists);
    if (!exists) {
      out.say("memo file %s missing; keys not compared", dbt.c_str());
      usable = false;
    }
  }
  return usable;
}

// Opens the table read-only and shared in a new area.
WorkArea* open_table(const std::string& path) {
  Item* yes = pool_alloc(nullptr);
  set_logical(*yes, true);
  Item* driver = pool_alloc(nullptr);
  push_cstring("DBF");
  pop_into(*driver);
  Item* file = pool_alloc(nullptr);
  push_string(path.data(), static_cast<u32>(path.size()));
  pop_into(*file);
  // The alias is the file's name when that is a valid one, else a fixed one.
  const size_t slash = path.find_last_of('/');
  std::string stem = path.substr(slash == std::string::npos ? 0 : slash + 1);
  stem = stem.substr(0, stem.find('.'));
  bool valid = !stem.empty() && stem.size() <= 10 && !(stem[0] >= '0' && stem[0] <= '9');
  for (char c : stem)
    if (!(c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) valid = false;
  Item* alias = nullptr;
  if (!valid) {
    alias = pool_alloc(nullptr);
    push_cstring("VERIFIED");
    pop_into(*alias);
  }
  raised_error.raised = false;
  const u16 saved = vm.call_status;
  UseArea(yes, driver, file, alias, yes, yes);
  vm.call_status = saved;
  if (alias) pool_release(alias);
  pool_release(file);
  pool_release(driver);
  pool_release(yes);
  return current_workarea();
}

}  // namespace

bool verify_program_source(int argc, char** argv, std::string* source, std::string* error) {
  if (argc < 3) {
    *error = "verify: give a table and its indexes: xbr verify TABLE [INDEX...]";
    return false;
  }
  std::string s =
      "module\n"
      "  symbol MAIN public\n"
      "  symbol __XBRVERIFY\n"
      "proc MAIN\n"
      "  LINE 0\n"
      "  PUSHSYMNIL __XBRVERIFY\n";
  for (int i = 2; i < argc; ++i) {
    std::FILE* f = std::fopen(argv[i], "rb");
    if (!f) {
      *error = std::string("verify: cannot open ") + argv[i];
      return false;
    }
    std::fclose(f);
    // Each name as string literals of at most 255 bytes joined with PLUS;
    // every byte outside printable ASCII written as an escape.
    const std::string name = argv[i];
    if (name.empty()) s += "  PUSHEMPTYSTR\n";
    for (size_t at = 0; at < name.size(); at += 255) {
      s += "  PUSHSTR \"";
      for (size_t k = at; k < name.size() && k < at + 255; ++k) {
        const unsigned char c = static_cast<unsigned char>(name[k]);
        if (c == '"' || c == '\\') {
          s += '\\';
          s += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
          s += static_cast<char>(c);
        } else {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\x%02X", c);
          s += esc;
        }
      }
      s += "\"\n";
      if (at) s += "  PLUS\n";
    }
  }
  s += "  DO " + std::to_string(argc - 2) + "\n  ENDPROC\nendproc\n";
  *source = std::move(s);
  return true;
}

void fn_xbrverify() {
  if (par_count() == 1 && par_item(1)->is_array()) {  // called by the error block
    note_error(*par_item(1));
    ret_nil();
    return;
  }
  ErrorGuard guard;
  const u16 n = par_count();
  std::vector<std::string> names;
  for (u16 i = 1; i <= n; ++i) {
    const Item* it = par_item(i);
    names.push_back(it && (it->type & MASK_STRING) ? std::string(par_string(i), par_length(i)) : std::string());
  }
  u16 status = 0;
  Table table;
  DbfHeaderInfo dbf{};
  bool usable = false;
  bool header_read = false;
  if (!names.empty()) {
    Findings out(names[0]);
    usable = check_table(names[0], &dbf, &header_read, out);
    // The indexes are held to the records the driver sees: whole records
    // beyond the header's count (appended by a writer that died before it
    // rewrote the header) are records to it, shared or exclusive.
    table.records = dbf.records;
    if (header_read && dbf.recordLength > 0 && dbf.fileSize > dbf.headerLength) {
      const u64 held = (dbf.fileSize - dbf.headerLength) / dbf.recordLength;
      if (held > table.records && held <= 0xFFFFFFFFu) table.records = static_cast<u32>(held);
    }
    if (usable) {
      table.wa = open_table(names[0]);
      if (!table.wa || raised_error.raised) {
        out.say("the table does not open (%s); keys not compared", raised_error.raised ? raised_error.text : "");
        table.wa = nullptr;
        usable = false;
      }
    }
    out.close("records", dbf.records);
    if (out.count()) status = 1;
  }
  for (size_t i = 1; i < names.size(); ++i) {
    Findings out(names[i]);
    std::vector<u8> file;
    if (!read_file(names[i], file)) {
      std::printf("%s: cannot read\n", names[i].c_str());
      status = 2;
      continue;
    }
    NtxHeader h;
    const char* why = "";
    if (!ntx_parse_header(file.data(), static_cast<u32>(std::min<size_t>(file.size(), kNtxPage)), file.size(), &h,
                          &why)) {
      out.say("bad header: %s", why);
    } else {
      TreeWalk walk(file, h, header_read ? table.records : 0xFFFFFFFFu, out);
      walk.walk();
      walk.free_list();
      if (usable) {
        Expected e;
        if (compute_keys(table, h, out, e)) compare_keys(file, h, walk.entries(), e, table.records, out);
      } else {
        out.say("keys not compared with the table");
      }
      out.close("keys", walk.entries().size());
    }
    if (out.count() && status == 0) status = 1;
  }
  if (table.wa) CloseArea();
  std::fflush(stdout);
  life.error_level = status;
  ret_nil();
}

}  // namespace xbr
