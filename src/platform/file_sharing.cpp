// Sharing modes between handles and between processes.
//
// A handle announces what it holds and what it refuses by keeping a shared
// lock (on its own open file description) on some of four marker bytes:
//
//   kMarkerBase + 0   the handle has read access
//   kMarkerBase + 1   the handle has write access
//   kMarkerBase + 2   the handle does not share read
//   kMarkerBase + 3   the handle does not share write
//
// A new open asks the kernel whether any other description holds a lock on
// the markers it cares about.  It conflicts, as on the original system, when
// it wants read and someone refuses read sharing, wants write and someone
// refuses write sharing, refuses read sharing while someone reads, or refuses
// write sharing while someone writes.  Checking and announcing happen under
// an exclusive flock() on the file (the "gate"), which works on a descriptor
// of any access mode and is independent of the byte-range locks, so two
// openers never both pass the check before either has announced.
//
// A shared lock needs a descriptor that can read; a descriptor the file only
// lets us open for writing checks the others but cannot announce itself.
// Closing the descriptor withdraws the announcement.
#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "platform/file_table.h"
#include "platform/files.h"

namespace xbr::platform::detail {

namespace {

enum Marker { kHasRead = 0, kHasWrite = 1, kDeniesRead = 2, kDeniesWrite = 3 };

struct flock marker(short type, int k) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(kMarkerBase + static_cast<u64>(k));
  fl.l_len = 1;
  return fl;
}

// True when another open file description holds a lock on the marker.
bool held_elsewhere(int fd, int k) {
  struct flock fl = marker(F_WRLCK, k);
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

void announce(int fd, int k) {
  struct flock fl = marker(F_RDLCK, k);
  while (fcntl(fd, F_OFD_SETLK, &fl) != 0 && errno == EINTR) {
  }
}

void gate(int fd, int op) {
  while (flock(fd, op) != 0 && errno == EINTR) {
  }
}

}  // namespace

bool claim_sharing(FileEntry& entry, u32 share) {
  const bool reads = entry.access & GENERIC_READ;
  const bool writes = entry.access & GENERIC_WRITE;
  // An open without data access takes no part in sharing, as on the original.
  if (!reads && !writes) return true;
  const bool shares_read = share & FILE_SHARE_READ;
  const bool shares_write = share & FILE_SHARE_WRITE;
  const int fd = entry.fd;

  gate(fd, LOCK_EX);
  const bool conflict = (reads && held_elsewhere(fd, kDeniesRead)) ||
                        (writes && held_elsewhere(fd, kDeniesWrite)) ||
                        (!shares_read && held_elsewhere(fd, kHasRead)) ||
                        (!shares_write && held_elsewhere(fd, kHasWrite));
  if (!conflict && entry.fd_readable) {
    if (reads) announce(fd, kHasRead);
    if (writes) announce(fd, kHasWrite);
    if (!shares_read) announce(fd, kDeniesRead);
    if (!shares_write) announce(fd, kDeniesWrite);
  }
  gate(fd, LOCK_UN);
  if (conflict) SetLastError(ERROR_SHARING_VIOLATION);
  return !conflict;
}

}  // namespace xbr::platform::detail
