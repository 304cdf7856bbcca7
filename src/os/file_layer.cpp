// The basic file calls of the file layer: create, open, close, read, write,
// seek, lock, commit, delete, rename and the remembered error code.
//
// Error fields: every call here except file_commit first clears both the
// last error and the close-failed flag, so a later success always reads as
// 0 through file_last_error.
#include "os/file_layer.h"

#include <cstdlib>

namespace xbr {

FileLayerState file_layer{};

namespace {

inline void clear_errors() {
  file_layer.last_error = 0;
  file_layer.close_failed = 0;
}

inline void remember_error() { file_layer.last_error = static_cast<u16>(platform::GetLastError()); }

}  // namespace

u32 open_access(u16 mode) {
  if (mode & FO_READWRITE) return platform::GENERIC_READ | platform::GENERIC_WRITE;
  if (mode & FO_WRITE) return platform::GENERIC_WRITE;
  return platform::GENERIC_READ;
}

u32 open_sharing(u16 mode) {
  u32 share = platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE;
  if (mode & FO_EXCLUSIVE) share &= ~platform::FILE_SHARE_WRITE;
  if (mode & (FO_DENYREAD | FO_EXCLUSIVE)) share &= ~platform::FILE_SHARE_READ;
  return share;
}

Handle file_create(const char* name, u16 attributes) {
  clear_errors();
  u32 flags = platform::FILE_ATTRIBUTE_NORMAL;
  if (attributes != 0) {
    flags = 0;
    if (attributes & FA_READONLY) flags |= platform::FILE_ATTRIBUTE_READONLY;
    if (attributes & FA_HIDDEN) flags |= platform::FILE_ATTRIBUTE_HIDDEN;
    if (attributes & FA_SYSTEM) flags |= platform::FILE_ATTRIBUTE_SYSTEM;
  }
  Handle h = platform::CreateFileA(name, platform::GENERIC_READ | platform::GENERIC_WRITE,
                                   platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE, nullptr,
                                   platform::CREATE_ALWAYS, flags, 0);
  if (h == platform::INVALID_HANDLE_VALUE) remember_error();
  return h;
}

Handle file_open(const char* name, u16 mode) {
  clear_errors();
  Handle h = platform::CreateFileA(name, open_access(mode), open_sharing(mode), nullptr,
                                   platform::OPEN_EXISTING, platform::FILE_ATTRIBUTE_NORMAL, 0);
  if (h == platform::INVALID_HANDLE_VALUE) remember_error();
  return h;
}

bool file_close(Handle h) {
  clear_errors();
  if (platform::CloseHandle(h)) return true;
  file_layer.close_failed = 0xFFFF;
  return false;
}

u16 file_read(Handle h, void* buffer, u16 count) {
  clear_errors();
  u32 read = 0;
  if (!platform::ReadFile(h, buffer, count, &read, nullptr)) {
    remember_error();
    return 0xFFFF;
  }
  return static_cast<u16>(read);
}

u16 file_write(Handle h, const void* buffer, u16 count) {
  clear_errors();
  if (count == 0) {
    if (platform::SetEndOfFile(h)) return 0;
    remember_error();
    return 0xFFFF;
  }
  u32 written = 0;
  if (platform::WriteFile(h, buffer, count, &written, nullptr)) return static_cast<u16>(written);
  // A full disk is not an error here: the caller sees the short count.
  if (platform::GetLastError() == platform::ERROR_DISK_FULL) return static_cast<u16>(written);
  remember_error();
  return 0xFFFF;
}

u32 file_seek(Handle h, i32 offset, u16 origin) {
  clear_errors();
  return platform::SetFilePointer(h, offset, nullptr, origin);
}

namespace {

platform::OVERLAPPED at_offset(u64 offset) {
  return {static_cast<u32>(offset), static_cast<u32>(offset >> 32)};
}

}  // namespace

u32 file_read_at(Handle h, u64 offset, void* buffer, u32 count) {
  clear_errors();
  u32 read = 0;
  platform::OVERLAPPED at = at_offset(offset);
  if (!platform::ReadFile(h, buffer, count, &read, &at)) {
    remember_error();
    return kTransferFailed;
  }
  return read;
}

u32 file_write_at(Handle h, u64 offset, const void* buffer, u32 count) {
  clear_errors();
  u32 written = 0;
  platform::OVERLAPPED at = at_offset(offset);
  if (platform::WriteFile(h, buffer, count, &written, &at)) return written;
  if (platform::GetLastError() == platform::ERROR_DISK_FULL) return written;
  remember_error();
  return kTransferFailed;
}

u64 file_size(Handle h) {
  clear_errors();
  i32 high = 0;
  const u32 low = platform::SetFilePointer(h, 0, &high, platform::FILE_END);
  if (low == platform::INVALID_SET_FILE_POINTER && platform::GetLastError() != platform::ERROR_SUCCESS) {
    remember_error();
    return kNoFileSize;
  }
  return (static_cast<u64>(static_cast<u32>(high)) << 32) | low;
}

bool file_set_size(Handle h, u64 size) {
  clear_errors();
  i32 high = static_cast<i32>(size >> 32);
  const u32 low = platform::SetFilePointer(h, static_cast<i32>(static_cast<u32>(size)), &high, platform::FILE_BEGIN);
  if ((low == platform::INVALID_SET_FILE_POINTER && platform::GetLastError() != platform::ERROR_SUCCESS) ||
      !platform::SetEndOfFile(h)) {
    remember_error();
    return false;
  }
  return true;
}

bool file_lock(Handle h, u32 offset, u32 length, u16 unlock) {
  clear_errors();
  const bool done = unlock ? platform::UnlockFile(h, offset, 0, length, 0) : platform::LockFile(h, offset, 0, length, 0);
  // A waiting caller tells another's lock (33) from a failure that waiting
  // cannot cure.
  if (!done) remember_error();
  return done;
}

// Whether a commit also syncs the file to disk: yes unless XBR_COMMIT_SYNC is
// "0" in the environment when the program starts (docs/database.md).
bool commit_syncs() {
  static const bool syncs = [] {
    const char* v = std::getenv("XBR_COMMIT_SYNC");
    return !(v && v[0] == '0' && v[1] == 0);
  }();
  return syncs;
}

// What was written is with the operating system already; the sync takes it
// to the disk.  A failed sync leaves its code as the last error.
bool file_commit(Handle h) {
  if (!commit_syncs()) return true;
  if (platform::FlushFileBuffers(h)) return true;
  remember_error();
  return false;
}

bool file_delete(const char* name) {
  clear_errors();
  if (platform::DeleteFileA(name)) return true;
  file_layer.last_error = 0xFFFF;
  return false;
}

bool file_rename(const char* from, const char* to) {
  clear_errors();
  return platform::MoveFileA(from, to);
}

u16 file_last_error() { return file_layer.close_failed ? 0xFFFF : file_layer.last_error; }

}  // namespace xbr
