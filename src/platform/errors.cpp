// The remembered error code and its mapping from errno.
//
// The code is kept per thread as the original system kept it; the run-time
// has one thread, so in practice it is one value.  The errno table is listed
// in docs/platform.md.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/file_table.h"
#include "platform/files.h"

namespace xbr::platform {

namespace {
#ifdef XBR_LIBRARY_RUNTIME
// A library's copy of the run-time (docs/bridge.md) keeps it in a plain
// global: thread-local storage in a shared object is dynamic TLS, set up at
// every load and reached through __tls_get_addr, and the sanitizers' leak
// checker crashes on it once such libraries have been loaded and freed a
// few times.
u32 last_error = ERROR_SUCCESS;
#else
thread_local u32 last_error = ERROR_SUCCESS;
#endif
}  // namespace

u32 GetLastError() { return last_error; }
void SetLastError(u32 code) { last_error = code; }

u32 error_from_errno(int err) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ELOOP: return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case EIO: return ERROR_GEN_FAILURE;
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case EAGAIN: return ERROR_LOCK_VIOLATION;
    case ENOSYS:
    case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EINVAL:
    case EOVERFLOW: return ERROR_INVALID_PARAMETER;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ERROR_DISK_FULL;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EBUSY: return ERROR_BUSY;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    default: return ERROR_INVALID_FUNCTION;
  }
}

namespace detail {

u32 error_for_path(int err, const char* host) {
  if (err != ENOENT) return error_from_errno(err);
  if (!*host) return ERROR_PATH_NOT_FOUND;
  // Missing file or missing directory?  Look at the part before the last "/".
  const char* slash = std::strrchr(host, '/');
  if (!slash || slash == host) return ERROR_FILE_NOT_FOUND;
  char dir[kPathSize];
  const std::size_t n = static_cast<std::size_t>(slash - host);
  std::memcpy(dir, host, n);
  dir[n] = 0;
  struct stat st;
  if (stat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
  return ERROR_FILE_NOT_FOUND;
}

void fail_path(int err, const char* host) { SetLastError(error_for_path(err, host)); }

}  // namespace detail

}  // namespace xbr::platform
