// `xbr dbinfo`: what the header of a table or an index says, as aligned
// text or as JSON (docs/tools.md).
#include "app/dbinfo_command.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "platform/text.h"
#include "rdd/ntx/ntx_format.h"

namespace xbr {

namespace {

// Reads the start of each named file, tells a table from an index by its first bytes, and prints
// what the header says. cmd_dbinfo drives the work: read_head fetches the bytes, dbf_parse_header
// or ntx_parse_header checks and decodes them, and report_dbf or report_ntx hands the values to a
// Report, which renders them as text lines or JSON members. Failures come back as false with a
// reason in a `why` argument. A bad file sets the exit status to 1 but does not stop the files
// after it.
u16 load16(const u8* q) { return static_cast<u16>(q[0] | (q[1] << 8)); }
u32 load32(const u8* q) {
  // Each byte is widened before its shift, since a top byte of 0x80 or more shifted by 24 would
  // not fit a signed int. The bytes 34 12 00 00 give 0x1234.
  return static_cast<u32>(q[0]) | (static_cast<u32>(q[1]) << 8) | (static_cast<u32>(q[2]) << 16) |
         (static_cast<u32>(q[3]) << 24);
}

bool file_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Up to `limit` bytes from the start of a file, and the file's size.
bool read_head(const std::string& path, u32 limit, std::vector<u8>& out, u64* size, std::string* why) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    *why = "cannot open";
    return false;
  }
  struct stat st;
  // Asks the open handle rather than the path, so kind and size belong to the very file being
  // read. A directory can be opened for reading too, hence the check of the kind.
  if (::fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
    std::fclose(f);
    *why = "not a regular file";
    return false;
  }
  *size = static_cast<u64>(st.st_size);
  out.resize(*size < limit ? static_cast<size_t>(*size) : limit);
  // An empty file succeeds with no bytes, so callers must check the length before they look at the
  // first one.
  const size_t got = out.empty() ? 0 : std::fread(out.data(), 1, out.size(), f);
  std::fclose(f);
  if (got != out.size()) {
    *why = "cannot read";
    return false;
  }
  return true;
}

// --- Output -----------------------------------------------------------------

// A JSON text: UTF-8 from Windows-1252, with the escapes JSON requires.
std::string json_text(const std::string& cp1252) {
  std::string out;
  platform::append_json_string(out, platform::cp1252_to_utf8(cp1252));
  return out;
}

// One report, written as plain lines or as one JSON object.
class Report {
 public:
  explicit Report(bool json) : json_(json) {}

  // Texts are Windows-1252 in the files and UTF-8 on the way out.
  void text(const char* name, const std::string& value) {
    // Both forms are made here and add picks one; only the JSON form is quoted and escaped.
    add(name, platform::cp1252_to_utf8(value), json_text(value));
  }
  void number(const char* name, u64 value) {
    const std::string t = std::to_string(value);
    add(name, t, t);
  }
  void flag(const char* name, bool value) { add(name, value ? "yes" : "no", value ? "true" : "false"); }
  // A value shown as `plain` in text and as the JSON value `json`.
  void add(const char* name, const std::string& plain, const std::string& json) {
    if (json_) {
      if (!body_.empty()) body_ += ", ";
      body_ += '"';
      // Names are literals of this file, so they are written without escaping; key_of only turns
      // "last update" into last_update.
      body_ += key_of(name);
      body_ += "\": ";
      body_ += json;
    } else {
      char line[32];
      std::snprintf(line, sizeof line, "%-16s", (std::string(name) + ":").c_str());
      body_ += line;
      body_ += plain;
      body_ += "\n";
    }
  }
  // A plain line as it stands (text output only).
  void raw(const std::string& line) {
    if (!json_) body_ += line + "\n";
  }
  // Text lines already end in a newline, while the JSON members still lack their braces.
  std::string finish() const { return json_ ? "{" + body_ + "}" : body_; }

 private:
  static std::string key_of(const char* name) {
    std::string k = name;
    for (char& c : k)
      if (c == ' ') c = '_';
    return k;
  }
  bool json_;
  std::string body_;
};

// `digits` is a minimum that pads with zeros: hex(3, 2) gives 0x03 and hex(3, 4) gives 0x0003.
std::string hex(u32 value, int digits) {
  char t[16];
  std::snprintf(t, sizeof t, "0x%0*X", digits, value);
  return t;
}

void report_dbf(const std::string& path, const DbfHeaderInfo& h, Report& r, bool json) {
  r.text("file", path);
  r.text("format", "DBF");
  r.text("version", hex(h.version, 2));
  char date[16];
  // The year byte counts from 1900, so 124 prints as 2024. Month and day are printed as the header
  // has them.
  std::snprintf(date, sizeof date, "%04u-%02u-%02u", 1900u + h.year, h.month, h.day);
  r.text("last update", date);
  r.number("records", h.records);
  r.number("header length", h.headerLength);
  r.number("record length", h.recordLength);
  r.number("file size", h.fileSize);
  r.flag("memo", h.memo);
  if (h.memo) {
    // This looks at the disk, not the header; a missing memo file is reported as a fact and is no
    // error.
    bool exists = false;
    const std::string dbt = dbt_path_for(path, &exists);
    r.text("memo file", dbt);
    r.flag("memo file exists", exists);
  }
  if (json) {
    std::string list = "[";
    for (const DbfFieldInfo& f : h.fields) {
      if (list.size() > 1) list += ", ";
      // The type goes in unescaped because dbf_parse_header accepts only the letters C, N, F, D, L
      // and M.
      list += "{\"name\": " + json_text(f.name) + ", \"type\": \"" + std::string(1, f.type) +
              "\", \"width\": " + std::to_string(f.width) + ", \"decimals\": " + std::to_string(f.decimals) + "}";
    }
    r.add("fields", "", list + "]");
  } else {
    r.number("fields", h.fields.size());
    for (const DbfFieldInfo& f : h.fields) {
      char line[64];
      std::snprintf(line, sizeof line, "  %-10s %c %5u %3u", f.name.c_str(), f.type, f.width, f.decimals);
      // Converted after formatting, so the padding counts Windows-1252 bytes, one to a character;
      // UTF-8 bytes would upset the columns.
      r.raw(platform::cp1252_to_utf8(line));
    }
  }
}

void report_ntx(const std::string& path, const NtxHeader& h, u64 size, Report& r, bool json) {
  r.text("file", path);
  r.text("format", "NTX");
  std::string flags;
  const struct {
    u16 bit;
    const char* name;
    const char* key;
  } bits[] = {{NTX_SIG_CONDITION, "condition", "condition"},
              {NTX_SIG_PARTIAL, "partial", "partial"},
              {NTX_SIG_HIGH_LOCK, "high lock", "high_lock"},
              {NTX_SIG_ALT_LOCK, "alternate lock", "alternate_lock"}};
  if (json) {
    r.text("signature", hex(h.signature, 4));
    // JSON lists all four flags as true or false so that the keys stay the same for each index;
    // the text form names only those that are set.
    for (const auto& b : bits) flags += std::string(flags.empty() ? "" : ", ") + "\"" + b.key + "\": " +
                                        ((h.signature & b.bit) ? "true" : "false");
    r.add("flags", "", "{" + flags + "}");
  } else {
    for (const auto& b : bits)
      if (h.signature & b.bit) flags += std::string(flags.empty() ? "" : ", ") + b.name;
    r.text("signature", hex(h.signature, 4) + " (" + (flags.empty() ? "no flags" : flags) + ")");
  }
  r.text("key", h.key);
  r.number("key size", h.keySize);
  r.number("key decimals", h.keyDec);
  r.flag("unique", h.unique != 0);
  r.flag("descending", h.descending != 0);
  r.text("for", h.forText);
  r.text("order name", h.tag);
  r.number("root", h.root);
  r.number("free head", h.freeHead);
  r.number("counter", h.counter);
  r.number("max keys", h.maximum);
  r.number("half keys", h.half);
  // Whole pages only: the division drops a partial page at the end.
  r.number("pages", size / kNtxPage);
}

}  // namespace

// `got` is how many bytes b holds and `fileSize` the size on disk. The result is filled in as the
// checks go along, so after false *h may be half filled and must not be used.
bool dbf_parse_header(const u8* b, u64 got, u64 fileSize, DbfHeaderInfo* h, std::string* why) {
  auto refuse = [&](const char* reason) {
    *why = reason;
    return false;
  };
  if (got < 32) return refuse("shorter than a table header");
  h->version = b[0];
  if (h->version != 0x03 && h->version != 0x83) return refuse("unknown version byte");
  h->year = b[1];
  h->month = b[2];
  h->day = b[3];
  h->records = load32(b + 4);
  h->headerLength = load16(b + 8);
  h->recordLength = load16(b + 10);
  h->fileSize = fileSize;
  h->memo = h->version == 0x83;
  h->fields.clear();
  // 65 is the room for the fixed 32 bytes, one 32-byte field descriptor and the end mark.
  if (h->headerLength < 65) return refuse("header length below 65");
  // The test against `got` keeps the later reads inside b; the loop below is bounded by
  // headerLength alone.
  if (h->headerLength > fileSize || h->headerLength > got) return refuse("header length beyond the file");
  u32 at = 32;
  u32 used = 1;  // the deletion byte
  while (at < h->headerLength && b[at] != 0x0D) {
    if (at + 32 > h->headerLength) return refuse("field descriptors run past the header");
    const u8* d = b + at;
    DbfFieldInfo f;
    // A name ends at a zero byte or after 11 bytes, so one that fills its slot needs no
    // terminator.
    u32 n = 0;
    while (n < 11 && d[n]) ++n;
    if (n == 0) return refuse("a field without a name");
    f.name.assign(reinterpret_cast<const char*>(d), n);
    f.type = static_cast<char>(d[11]);
    f.width = d[16];
    f.decimals = d[17];
    switch (f.type) {
      case 'C':
        // A C field uses the width and decimals bytes together as one 16-bit width: 2C 01 means
        // 300 wide, with no decimals.
        f.width = load16(d + 16);
        f.decimals = 0;
        break;
      case 'N':
      case 'F': break;
      case 'D':
        if (f.width != 8) return refuse("a D field not 8 wide");
        break;
      case 'L':
        if (f.width != 1) return refuse("an L field not 1 wide");
        break;
      case 'M':
        if (f.width != 10) return refuse("an M field not 10 wide");
        // An M field marks the table as having a memo even when the version byte is 0x03.
        h->memo = true;
        break;
      default: return refuse("a field of unknown type");
    }
    // C, N and F have no width check of their own above, so this one covers them.
    if (f.width == 0) return refuse("a field of width 0");
    used += f.width;
    h->fields.push_back(std::move(f));
    at += 32;
  }
  // The loop also stops on reaching the header's end, which means 0x0D was never met.
  if (at >= h->headerLength) return refuse("no end mark after the field descriptors");
  // `used` is the deletion byte plus the widths: fields of 10 and 5 need 16. A longer record is
  // accepted, a shorter one is not.
  if (h->recordLength < 2 || used > h->recordLength) return refuse("record length does not hold the fields");
  return true;
}

bool dbf_read_header(const std::string& path, DbfHeaderInfo* out, std::string* why) {
  std::vector<u8> bytes;
  u64 size = 0;
  // The header length is a 16-bit number, at most 65535, so 65536 bytes hold any header whole.
  if (!read_head(path, 65536, bytes, &size, why)) return false;
  return dbf_parse_header(bytes.data(), bytes.size(), size, out, why);
}

std::string dbt_path_for(const std::string& table, bool* exists) {
  const size_t slash = table.find_last_of('/');
  const size_t dot = table.find_last_of('.');
  // A dot counts only after the last slash: data/cust.dbf gives data/cust, while dir.v1/cust is
  // kept whole.
  const std::string stem = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                               ? table.substr(0, dot)
                               : table;
  const std::string lower = stem + ".dbt";
  if (file_exists(lower)) {
    *exists = true;
    return lower;
  }
  const std::string upper = stem + ".DBT";
  *exists = file_exists(upper);
  // When neither spelling exists, the small-letter name is returned so the report still has a name
  // to show.
  return *exists ? upper : lower;
}

int cmd_dbinfo(int argc, char** argv) {
  bool json = false;
  std::vector<std::string> files;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--json") == 0) json = true;
    else files.push_back(argv[i]);
  }
  if (files.empty()) {
    std::fputs("xbr: dbinfo: give one or more DBF or NTX files\n", stderr);
    return 2;
  }
  int status = 0;
  std::vector<std::string> reports;
  for (const std::string& path : files) {
    Report r(json);
    std::vector<u8> bytes;
    u64 size = 0;
    std::string why;
    bool read = read_head(path, 65536, bytes, &size, &why);
    if (read) {
      DbfHeaderInfo dbf;
      NtxHeader ntx;
      const char* ntx_why = "";
      // The table's version byte is tried first, so a file that starts with 0x03 or 0x83 is never
      // tested as an index.
      if (!bytes.empty() && (bytes[0] == 0x03 || bytes[0] == 0x83)) {
        read = dbf_parse_header(bytes.data(), bytes.size(), size, &dbf, &why);
        if (read) report_dbf(path, dbf, r, json);
        else why = "damaged table: " + why;
      } else if (bytes.size() >= 2 && (load16(bytes.data()) & NTX_SIG_BASE) == NTX_SIG_BASE) {
        read = ntx_parse_header(bytes.data(), static_cast<u32>(bytes.size()), size, &ntx, &ntx_why);
        if (read) report_ntx(path, ntx, size, r, json);
        else why = std::string("damaged index: ") + ntx_why;
      } else {
        read = false;
        why = "neither a DBF table nor an NTX index";
      }
    }
    if (!read) {
      status = 1;
      std::fprintf(stderr, "xbr: dbinfo: %s: %s\n", path.c_str(), why.c_str());
      // In JSON a failed file keeps its place in the array as an object with an error; in text
      // mode it appears on stderr alone.
      if (json) reports.push_back("{\"file\": " + json_text(path) + ", \"error\": " + json_text(why) + "}");
      continue;
    }
    reports.push_back(r.finish());
  }
  if (json) {
    // The JSON output is an array even for a single file.
    std::string out = "[";
    for (size_t i = 0; i < reports.size(); ++i) out += (i ? ",\n " : "") + reports[i];
    std::fputs((out + "]\n").c_str(), stdout);
  } else {
    for (size_t i = 0; i < reports.size(); ++i) {
      if (i) std::fputs("\n", stdout);
      std::fputs(reports[i].c_str(), stdout);
    }
  }
  return status;
}

}  // namespace xbr
