// Deleting and renaming files: DeleteFileA and MoveFileA.
//
// A file with the read-only attribute (no write permission bit) cannot be
// deleted (5), and a directory is not a file (5).  MoveFileA never replaces
// an existing target (183); the check and the rename are one step where the
// file system allows it.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_table.h"
#include "platform/files.h"

namespace xbr::platform {

namespace {

bool fail(u32 code) {
  SetLastError(code);
  return false;
}

}  // namespace

bool DeleteFileA(const char* name) {
  char host[detail::kPathSize];
  if (!detail::to_host(name, host)) return false;
  struct stat st;
  if (lstat(host, &st) != 0) {
    detail::fail_path(errno, host);
    return false;
  }
  if (S_ISDIR(st.st_mode)) return fail(ERROR_ACCESS_DENIED);
  if (S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0) return fail(ERROR_ACCESS_DENIED);
  if (unlink(host) != 0) {
    detail::fail_path(errno, host);
    return false;
  }
  return true;
}

bool MoveFileA(const char* from, const char* to) {
  char src[detail::kPathSize], dst[detail::kPathSize];
  if (!detail::to_host(from, src) || !detail::to_host(to, dst)) return false;
  if (renameat2(AT_FDCWD, src, AT_FDCWD, dst, RENAME_NOREPLACE) == 0) return true;
  if (errno == EINVAL || errno == ENOSYS) {
    // No atomic form on this file system: check, then rename.
    struct stat st;
    if (lstat(dst, &st) == 0) return fail(ERROR_ALREADY_EXISTS);
    if (rename(src, dst) == 0) return true;
  }
  const int err = errno;
  if (err == EEXIST) return fail(ERROR_ALREADY_EXISTS);
  // A missing source is judged on the source's path, anything else on the target's.
  const bool source_missing = err == ENOENT && access(src, F_OK) != 0;
  detail::fail_path(err, source_missing ? src : dst);
  return false;
}

}  // namespace xbr::platform
