// split_path: a file name taken apart into drive, directory, name and
// extension, the way every caller of the run-time builds and rebuilds names.
//
// Rules, for the text after its leading spaces (at most 260 characters):
//   - "X:" at the start is the drive;
//   - the extension runs from the last "." of the last component to the end,
//     its trailing blanks removed; a last component that is "." or ".." is a
//     directory reference and belongs to the directory (no name, no ext);
//   - the name runs from after the last separator (or the drive) to the
//     extension;
//   - the directory runs from after the drive to the last separator, which
//     it keeps.
// Both "\" and "/" are separators (the second for names written on Linux).
// Every part is cut at 255 characters.
#include <cstring>

#include "os/file_layer.h"

namespace xbr {

namespace {

constexpr std::size_t MAX_PATH_SCAN = 260;
constexpr std::size_t MAX_PART = SPLIT_PART_SIZE - 1;

inline bool is_separator(char c) { return c == '\\' || c == '/'; }

// Copies [from, from + len) cut to max characters, zero-terminated; out may be null.
void put_part(char* out, const char* from, std::size_t len, std::size_t max) {
  if (!out) return;
  if (len > max) len = max;
  std::memcpy(out, from, len);
  out[len] = 0;
}

}  // namespace

void split_path(const char* path, char* drive, char* dir, char* name, char* ext) {
  put_part(drive, "", 0, 0);
  put_part(dir, "", 0, 0);
  put_part(name, "", 0, 0);
  put_part(ext, "", 0, 0);
  if (!path) return;
  while (*path == ' ') ++path;
  std::size_t len = strnlen(path, MAX_PATH_SCAN);

  // start: first character after the drive; the directory never reaches before it.
  std::size_t start = 0;
  if (len >= 2 && path[1] == ':') {
    put_part(drive, path, 2, SPLIT_DRIVE_SIZE - 1);
    start = 2;
  }

  // The last component begins after the last separator (or at start).
  std::size_t comp = len;
  while (comp > start && !is_separator(path[comp - 1])) --comp;

  // "." and ".." as the whole last component name a directory.
  std::size_t comp_len = len - comp;
  if ((comp_len == 1 && path[comp] == '.') ||
      (comp_len == 2 && path[comp] == '.' && path[comp + 1] == '.')) {
    put_part(dir, path + start, len - start, MAX_PART);
    return;
  }

  // end: where the name stops (the extension's dot, or the end of the text).
  std::size_t end = len;
  for (std::size_t i = len; i > comp; --i) {
    if (path[i - 1] == '.') {
      end = i - 1;
      std::size_t ext_len = len - end;
      if (ext_len > MAX_PART) ext_len = MAX_PART;
      while (ext_len > 0 && path[end + ext_len - 1] == ' ') --ext_len;
      put_part(ext, path + end, ext_len, MAX_PART);
      break;
    }
  }
  put_part(name, path + comp, end - comp, MAX_PART);
  put_part(dir, path + start, comp - start, MAX_PART);
}

}  // namespace xbr
