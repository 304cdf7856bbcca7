// open_search: builds a full file name and opens or creates the file,
// searching the default directory and a path list for a bare name.
//
// The base name is the name as given (with its own drive and directory, when
// it has them) plus the extension; a bare name (neither drive nor directory)
// is tried in the default directory first (or as given when there is none),
// then in each directory of the path list ("," or ";" between entries) until
// one try succeeds.  A name with a directory part is tried once only.
//
// The names built live in file_layer.candidate and file_layer.base_name; the
// descriptor's file name points at the candidate, and after a failure the
// candidate is rebuilt so that the first name tried is the one reported.
// Every name is cut to fit its 260-byte buffer.
//
// Directories are joined to the base name with "\" as always; on Linux a
// directory that already ends in "/" gets no "\" added either.
#include <cstring>

#include "core/settings.h"
#include "os/file_layer.h"

namespace xbr {

namespace {

// Bounded text in a FILE_NAME_SIZE buffer; appends stop at the last byte.
struct NameBuilder {
  char* out;
  std::size_t len = 0;

  explicit NameBuilder(char* buffer) : out(buffer) { out[0] = 0; }
  void append(const char* text, std::size_t n) {
    std::size_t room = FILE_NAME_SIZE - 1 - len;
    if (n > room) n = room;
    std::memcpy(out + len, text, n);
    len += n;
    out[len] = 0;
  }
  void append(const char* text) { append(text, std::strlen(text)); }
  // The directory, then a separator unless it already ends in one.
  void append_directory(const char* text, std::size_t n) {
    append(text, n);
    if (n == 0 || (text[n - 1] != '\\' && text[n - 1] != '/')) append("\\", 1);
  }
};

void build_first_candidate(bool bare, u16 mode) {
  NameBuilder cand(file_layer.candidate);
  const char* def = setting_text(SET_DEFAULT);
  if (bare && (mode & FO_SEARCH) && *def) cand.append_directory(def, strnlen(def, FILE_NAME_SIZE));
  cand.append(file_layer.base_name);
}

Handle try_candidate(u16 mode) {
  const char* cand = file_layer.candidate;
  if (mode & FO_CREATE) return file_create(cand, 0);
  Handle h = file_open(cand, mode);
  if (!(mode & FO_APPEND)) return h;
  if (h == platform::INVALID_HANDLE_VALUE) return file_create(cand, 0);
  file_seek(h, 0, platform::FILE_END);
  return h;
}

}  // namespace

Handle open_search(const char* name, const char* default_ext, u16 mode, const char* path_list,
                   ErrorDescriptor* descriptor) {
  file_layer.last_error = 0;
  file_layer.close_failed = 0;
  if (!default_ext) default_ext = ".";
  const char* path = (mode & FO_SEARCH) ? setting_text(SET_PATH) : (path_list ? path_list : "");

  char drive[SPLIT_DRIVE_SIZE], dir[SPLIT_PART_SIZE], nm[SPLIT_PART_SIZE], ext[SPLIT_PART_SIZE];
  split_path(name, drive, dir, nm, ext);
  bool bare = drive[0] == 0 && dir[0] == 0;
  {
    NameBuilder base(file_layer.base_name);
    if (!bare) {
      base.append(drive);
      base.append(dir);
    }
    base.append(nm);
    base.append((mode & FO_FORCEEXT) || ext[0] == 0 ? default_ext : ext);
  }

  build_first_candidate(bare, mode);
  if (descriptor) descriptor->filename = file_layer.candidate;

  Handle h = try_candidate(mode);
  while (h == platform::INVALID_HANDLE_VALUE && bare && *path) {
    std::size_t n = std::strcspn(path, ",;");
    NameBuilder cand(file_layer.candidate);
    cand.append_directory(path, n);
    cand.append(file_layer.base_name);
    path += n;
    if (*path) ++path;
    h = try_candidate(mode);
  }

  if (h == platform::INVALID_HANDLE_VALUE && descriptor) {
    build_first_candidate(bare, mode);
    if (descriptor->flags & EF_CANRETRY) ++descriptor->tries;
    descriptor->oscode = file_last_error();
    descriptor->gencode = (mode & (FO_CREATE | FO_APPEND)) ? 20 : 21;
  }
  return h;
}

}  // namespace xbr
