// Reading, writing and positioning: ReadFile, WriteFile, SetFilePointer,
// SetEndOfFile and FlushFileBuffers.
//
// The access a handle was opened with is enforced here (its descriptor may
// allow more).  On regular files reads and writes loop until the whole count
// is done, at the end of the file, or at an error; on pipes and terminals one
// transfer is made, as the original calls did.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_table.h"
#include "platform/files.h"

namespace xbr::platform {

using detail::FileEntry;

namespace {

bool fail(u32 code) {
  SetLastError(code);
  return false;
}

u32 fail_seek(u32 code) {
  SetLastError(code);
  return INVALID_SET_FILE_POINTER;
}

bool is_disk_full(int err) { return err == ENOSPC || err == EDQUOT || err == EFBIG; }

}  // namespace

bool ReadFile(Handle h, void* buffer, u32 count, u32* read_count, void*) {
  if (read_count) *read_count = 0;
  FileEntry* e = detail::find_file(h);
  if (!e) return false;
  if (!(e->access & GENERIC_READ)) return fail(ERROR_ACCESS_DENIED);
  u8* to = static_cast<u8*>(buffer);
  u32 total = 0;
  while (total < count) {
    const ssize_t n = read(e->fd, to + total, count - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(error_from_errno(errno));
    }
    if (n == 0) break;  // end of file: success with what was read
    total += static_cast<u32>(n);
    if (read_count) *read_count = total;
    if (!e->regular) break;
  }
  return true;
}

bool WriteFile(Handle h, const void* buffer, u32 count, u32* written, void*) {
  if (written) *written = 0;
  FileEntry* e = detail::find_file(h);
  if (!e) return false;
  if (!(e->access & GENERIC_WRITE)) return fail(ERROR_ACCESS_DENIED);
  const u8* from = static_cast<const u8*>(buffer);
  u32 total = 0;
  while (total < count) {
    const ssize_t n = write(e->fd, from + total, count - total);
    if (n < 0 && errno == EINTR) continue;
    // What fits has been written and is reported; the rest is lost to a full disk.
    if (n == 0 || (n < 0 && is_disk_full(errno))) return fail(ERROR_DISK_FULL);
    if (n < 0) return fail(error_from_errno(errno));
    total += static_cast<u32>(n);
    if (written) *written = total;
    if (!e->regular) break;
  }
  return true;
}

u32 SetFilePointer(Handle h, i32 distance_low, i32* distance_high, u32 method) {
  FileEntry* e = detail::find_file(h);
  if (!e) return INVALID_SET_FILE_POINTER;
  // Without a high part the distance is a signed 32-bit number.
  i64 distance = distance_low;
  if (distance_high)
    distance = static_cast<i64>((static_cast<u64>(static_cast<u32>(*distance_high)) << 32) |
                                static_cast<u32>(distance_low));
  i64 base = 0;
  if (method == FILE_CURRENT) {
    base = lseek(e->fd, 0, SEEK_CUR);
  } else if (method == FILE_END) {
    struct stat st;
    base = fstat(e->fd, &st) == 0 ? st.st_size : -1;
    if (base >= 0 && !S_ISREG(st.st_mode)) base = lseek(e->fd, 0, SEEK_END);
  } else if (method != FILE_BEGIN) {
    return fail_seek(ERROR_INVALID_PARAMETER);
  }
  if (base < 0) return fail_seek(error_from_errno(errno));
  i64 target;
  if (__builtin_add_overflow(base, distance, &target)) return fail_seek(ERROR_INVALID_PARAMETER);
  if (target < 0) return fail_seek(ERROR_NEGATIVE_SEEK);
  // A 32-bit caller cannot be told about a position beyond 4 GiB.
  if (!distance_high && target > 0xFFFFFFFFll) return fail_seek(ERROR_INVALID_PARAMETER);
  if (lseek(e->fd, static_cast<off_t>(target), SEEK_SET) < 0)
    return fail_seek(error_from_errno(errno));
  if (distance_high) *distance_high = static_cast<i32>(static_cast<u64>(target) >> 32);
  // This tells success apart from a position whose low part is 0xFFFFFFFF.
  SetLastError(ERROR_SUCCESS);
  return static_cast<u32>(target);
}

bool SetEndOfFile(Handle h) {
  FileEntry* e = detail::find_file(h);
  if (!e) return false;
  if (!(e->access & GENERIC_WRITE)) return fail(ERROR_ACCESS_DENIED);
  const off_t at = lseek(e->fd, 0, SEEK_CUR);
  if (at < 0 || ftruncate(e->fd, at) != 0) return fail(error_from_errno(errno));
  return true;
}

bool FlushFileBuffers(Handle h) {
  FileEntry* e = detail::find_file(h);
  if (!e) return false;
  if (!(e->access & GENERIC_WRITE)) return fail(ERROR_ACCESS_DENIED);
  if (fsync(e->fd) != 0) return fail(error_from_errno(errno));
  return true;
}

}  // namespace xbr::platform
