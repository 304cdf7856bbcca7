// Byte-range locks: LockFile and UnlockFile.
//
// The locks are open-file-description locks, so they conflict between
// processes and between two handles of one process alike.  The kernel would
// merge or split a handle's own overlapping ranges without complaint, so each
// handle keeps the list of ranges it locked: a request overlapping one of
// them fails at once with 33 like a foreign one, and UnlockFile must name a
// listed range exactly (else 158).  Locks may lie beyond the end of the file.
//
// An exclusive lock needs a descriptor that can write.  A handle on a file we
// may only read (its descriptor is read-only) takes a shared lock instead: it
// still conflicts with every exclusive lock, but not with the shared lock of
// another such handle.
#include <fcntl.h>

#include <algorithm>
#include <cerrno>

#include "platform/file_faults.h"
#include "platform/file_table.h"
#include "platform/files.h"

namespace xbr::platform {

using detail::FileEntry;
using detail::LockedRange;

namespace {

bool fail(u32 code) {
  SetLastError(code);
  return false;
}

bool set_lock(int fd, short type, u64 offset, u64 length) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
  int rc;
  while ((rc = fcntl(fd, F_OFD_SETLK, &fl)) != 0 && errno == EINTR) {
  }
  return rc == 0;
}

LockedRange range_of(u32 off_lo, u32 off_hi, u32 len_lo, u32 len_hi) {
  return {(static_cast<u64>(off_hi) << 32) | off_lo, (static_cast<u64>(len_hi) << 32) | len_lo};
}

}  // namespace

bool LockFile(Handle h, u32 offset_low, u32 offset_high, u32 length_low, u32 length_high) {
  FileEntry* e = detail::find_file(h);
  if (!e) return false;
  if (const auto fault = file_fault(FileCall::LOCK); fault.fail)
    return fail(fault.error == FAULT_SHORT ? ERROR_LOCK_VIOLATION : fault.error);
  const LockedRange r = range_of(offset_low, offset_high, length_low, length_high);
  // An empty range has no lock form here, and the marker bytes are not for locking.
  if (r.length == 0 || r.offset >= detail::kMarkerBase ||
      r.length > detail::kMarkerBase - r.offset)
    return fail(ERROR_INVALID_PARAMETER);
  for (const LockedRange& own : e->locks)
    if (r.offset < own.offset + own.length && own.offset < r.offset + r.length)
      return fail(ERROR_LOCK_VIOLATION);
  if (!set_lock(e->fd, e->fd_writable ? F_WRLCK : F_RDLCK, r.offset, r.length)) {
    const bool conflict = errno == EAGAIN || errno == EACCES;
    return fail(conflict ? ERROR_LOCK_VIOLATION : error_from_errno(errno));
  }
  e->locks.push_back(r);
  return true;
}

bool UnlockFile(Handle h, u32 offset_low, u32 offset_high, u32 length_low, u32 length_high) {
  FileEntry* e = detail::find_file(h);
  if (!e) return false;
  const LockedRange r = range_of(offset_low, offset_high, length_low, length_high);
  auto it = std::find_if(e->locks.begin(), e->locks.end(), [&](const LockedRange& own) {
    return own.offset == r.offset && own.length == r.length;
  });
  if (it == e->locks.end()) return fail(ERROR_NOT_LOCKED);
  // The handle's ranges never overlap, so this releases exactly this one.
  if (!set_lock(e->fd, F_UNLCK, r.offset, r.length)) return fail(error_from_errno(errno));
  e->locks.erase(it);
  return true;
}

}  // namespace xbr::platform
