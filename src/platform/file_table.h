// The table behind file handles (internal to the platform layer).
//
// A file handle is an index into this table plus kFirstFileHandle, so that 0
// is never a valid handle.  Each entry owns one descriptor, and with it one
// open file description: the byte-range locks and the sharing announcement of
// the handle live on that description and die with it.  Standard handles wrap
// descriptors 0, 1 and 2 without owning them.
//
// Invariants: an entry's locked ranges never overlap one another; a freed
// slot is reused by the next open.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/int_types.h"

namespace xbr::platform::detail {

inline constexpr u32 kFirstFileHandle = 0x10;

struct LockedRange {
  u64 offset;
  u64 length;
};

struct FileEntry {
  int fd = -1;
  u32 access = 0;            // GENERIC_READ / GENERIC_WRITE as granted
  bool fd_readable = false;  // the descriptor itself can read (may exceed access)
  bool fd_writable = false;
  bool regular = false;      // a regular file: reads and writes loop until done
  bool standard = false;     // one of fds 0, 1, 2: closing the handle keeps the fd
  std::vector<LockedRange> locks;
};

// Stores the entry and returns its handle (INVALID_HANDLE_VALUE, last error 4,
// when the table is full).
u32 add_file(const FileEntry& entry);
// The entry of a handle, or null (last error 6 set) when it names none.
FileEntry* find_file(u32 handle);
// Forgets the handle; the caller has already closed the descriptor.
void remove_file(u32 handle);

// Converts a Windows-style name into buf (kPathSize bytes); false with last
// error set (206 too long, 87 null name) when it cannot.
inline constexpr std::size_t kPathSize = 4096;
bool to_host(const char* name, char* buf);

// The Windows code for a failed call on a path: ENOENT becomes 3 (path not
// found) when the directory part of the path does not exist, else 2.
u32 error_for_path(int err, const char* host);
// Sets the last error from errno for a call on path (see error_for_path).
void fail_path(int err, const char* host);

// Marker bytes of the sharing announcement: far above any offset a 32-bit
// lock or write can reach, and refused to LockFile.
inline constexpr u64 kMarkerBase = 0x7FFF000000000000ull;

// Checks the new handle's access and sharing against every other handle of
// the file and, when they agree, announces them.  False with last error 32
// on a conflict.
bool claim_sharing(FileEntry& entry, u32 share);

}  // namespace xbr::platform::detail
