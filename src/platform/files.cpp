// Opening and closing files: CreateFileA, CloseHandle and GetStdHandle.
//
// Every open gets its own descriptor, opened for reading and writing when the
// file permits it (byte-range locks and the sharing announcement need both),
// whatever access was asked for; the asked access is what ReadFile and
// WriteFile then allow.  When read-write is refused the descriptor is opened
// with the asked access only.
//
// The read-only attribute is a file without any write permission bit: such a
// file cannot be opened for writing or truncated (error 5), for every user,
// as on the original system.  Truncation by CREATE_ALWAYS and
// TRUNCATE_EXISTING happens only after the sharing check has passed, so that
// an open refused for sharing never destroys the other handle's data.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_faults.h"
#include "platform/file_table.h"
#include "platform/files.h"

namespace xbr::platform {

using detail::FileEntry;

namespace {

bool fail(u32 code) {
  SetLastError(code);
  return false;
}

// Opens host with the widest descriptor the file allows; fills the fd fields.
bool open_descriptor(const char* host, u32 access, int create_flags, mode_t perm, FileEntry& e) {
  const int common = O_CLOEXEC | O_NOCTTY | create_flags;
  e.fd = open(host, O_RDWR | common, perm);
  e.fd_readable = e.fd_writable = true;
  if (e.fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM) &&
      access != (GENERIC_READ | GENERIC_WRITE)) {
    const bool write_only = access == GENERIC_WRITE;
    e.fd = open(host, (write_only ? O_WRONLY : O_RDONLY) | common, perm);
    e.fd_readable = !write_only;
    e.fd_writable = write_only;
  }
  return e.fd >= 0;
}

Handle fail_handle(u32 code) {
  SetLastError(code);
  return INVALID_HANDLE_VALUE;
}

}  // namespace

Handle CreateFileA(const char* name, u32 access, u32 share, void*, u32 disposition,
                   u32 attributes, Handle) {
  if (const auto fault = file_fault(FileCall::OPEN); fault.fail)
    return fail_handle(fault.error == FAULT_SHORT ? ERROR_GEN_FAILURE : fault.error);
  char host[detail::kPathSize];
  if (!detail::to_host(name, host)) return INVALID_HANDLE_VALUE;
  access &= GENERIC_READ | GENERIC_WRITE;
  int create_flags = 0;
  switch (disposition) {
    case CREATE_NEW: create_flags = O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS:
    case OPEN_ALWAYS: create_flags = O_CREAT; break;
    case OPEN_EXISTING: break;
    case TRUNCATE_EXISTING:
      if (!(access & GENERIC_WRITE)) return fail_handle(ERROR_INVALID_PARAMETER);
      break;
    default: return fail_handle(ERROR_INVALID_PARAMETER);
  }
  const bool truncate = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;

  struct stat st;
  const bool existed = stat(host, &st) == 0;
  if (existed && disposition == CREATE_NEW) return fail_handle(ERROR_FILE_EXISTS);
  if (existed && S_ISDIR(st.st_mode)) return fail_handle(ERROR_ACCESS_DENIED);
  if (existed && S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0 &&
      ((access & GENERIC_WRITE) || truncate))
    return fail_handle(ERROR_ACCESS_DENIED);

  FileEntry e;
  e.access = access;
  const mode_t perm = (attributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  if (!open_descriptor(host, access, create_flags, perm, e)) {
    detail::fail_path(errno, host);
    return INVALID_HANDLE_VALUE;
  }
  struct stat opened;
  if (fstat(e.fd, &opened) != 0 || S_ISDIR(opened.st_mode)) {
    close(e.fd);
    return fail_handle(ERROR_ACCESS_DENIED);
  }
  e.regular = S_ISREG(opened.st_mode);
  if (!detail::claim_sharing(e, share)) {
    close(e.fd);
    return INVALID_HANDLE_VALUE;
  }
  if (truncate && existed && ftruncate(e.fd, 0) != 0) {
    int err = errno;
    close(e.fd);
    SetLastError(error_from_errno(err));
    return INVALID_HANDLE_VALUE;
  }
  Handle h = detail::add_file(e);
  if (h == INVALID_HANDLE_VALUE) {
    close(e.fd);
    return h;
  }
  const bool reopened = existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS);
  SetLastError(reopened ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

bool CloseHandle(Handle h) {
  FileEntry* e = detail::find_file(h);
  if (!e) return false;
  // The descriptor's locks and sharing markers go with it.
  bool ok = e->standard || close(e->fd) == 0;
  int err = errno;
  detail::remove_file(h);
  if (!ok) return fail(error_from_errno(err));
  return true;
}

Handle GetStdHandle(i32 which) {
  if (which > STD_INPUT_HANDLE || which < STD_ERROR_HANDLE)
    return fail_handle(ERROR_INVALID_PARAMETER);
  const int fd = STD_INPUT_HANDLE - which;  // -10, -11, -12 to 0, 1, 2
  static Handle cached[3] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};
  const u32 saved = GetLastError();
  if (cached[fd] != INVALID_HANDLE_VALUE) {
    // Closed (and its slot perhaps reused) since it was handed out?
    FileEntry* known = detail::find_file(cached[fd]);
    if (known && known->standard && known->fd == fd) return cached[fd];
    SetLastError(saved);
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return fail_handle(ERROR_INVALID_HANDLE);
  FileEntry e;
  e.fd = fd;
  e.standard = true;
  e.access = fd == 0 ? GENERIC_READ : GENERIC_WRITE;
  e.fd_readable = (flags & O_ACCMODE) != O_WRONLY;
  e.fd_writable = (flags & O_ACCMODE) != O_RDONLY;
  struct stat st;
  e.regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  cached[fd] = detail::add_file(e);
  return cached[fd];
}

}  // namespace xbr::platform
