// `xbr dbinfo FILE... [--json]`: the header of each DBF table or NTX index,
// recognised by its content; and the plain reader of a DBF header that
// `xbr verify` shares.  Nothing here needs a started run-time.
#pragma once

#include <string>
#include <vector>

#include "core/types.h"

namespace xbr {

struct DbfFieldInfo {
  std::string name;  // Windows-1252, as stored
  char type;         // C N F D L M
  u16 width;
  u8 decimals;
};

struct DbfHeaderInfo {
  u8 version;
  u8 year;  // − 1900
  u8 month;
  u8 day;
  u32 records;
  u16 headerLength;
  u16 recordLength;
  u64 fileSize;
  bool memo;  // version 0x83 or an M field
  std::vector<DbfFieldInfo> fields;
};

// The header of a table from the first `got` bytes of a file of fileSize
// bytes (at least the header length, or the whole file when shorter); false
// with a short reason when a table with this header would not open.  The
// number of records is not checked against the size.
bool dbf_parse_header(const u8* bytes, u64 got, u64 fileSize, DbfHeaderInfo* out, std::string* why);

// Reads a table's header from its file: false with a reason ("cannot open"
// when the file is not there).
bool dbf_read_header(const std::string& path, DbfHeaderInfo* out, std::string* why);

// The memo file beside a table: its name with the extension ".dbt" (".DBT"
// when only that exists); `exists` tells whether either is there.
std::string dbt_path_for(const std::string& table, bool* exists);

// The command; argv as main() has it, the command name at argv[1].
int cmd_dbinfo(int argc, char** argv);

}  // namespace xbr
