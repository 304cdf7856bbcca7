// Windows-style names to host paths: "\" becomes "/" and a leading drive
// ("C:") is dropped, so "C:\data\file.dbf" names /data/file.dbf and
// "C:file.dbf" names file.dbf in the current directory.  The other bytes are
// kept as they are (Windows-1252 names are not recoded).
#include <cstring>

#include "platform/file_table.h"
#include "platform/files.h"

namespace xbr::platform {

bool host_path(const char* name, char* out, std::size_t size) {
  if (!name || !out || size == 0) return false;
  const char* p = name;
  const bool letter = (p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z');
  if (letter && p[1] == ':') p += 2;
  std::size_t n = 0;
  for (; *p; ++p) {
    if (n + 1 >= size) {
      out[0] = 0;
      return false;
    }
    out[n++] = *p == '\\' ? '/' : *p;
  }
  out[n] = 0;
  return true;
}

namespace detail {

bool to_host(const char* name, char* buf) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (!host_path(name, buf, kPathSize)) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  return true;
}

}  // namespace detail

}  // namespace xbr::platform
