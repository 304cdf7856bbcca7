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

off_t offset_of(const OVERLAPPED* o) {
  return static_cast<off_t>((static_cast<u64>(o->OffsetHigh) << 32) | o->Offset);
}

u32 fail_seek(u32 code) {
  SetLastError(code);
  return INVALID_SET_FILE_POINTER;
}

bool is_disk_full(int err) { return err == ENOSPC || err == EDQUOT || err == EFBIG; }

}  // namespace

bool ReadFile(Handle h, void* buffer, u32 count, u32* read_count, OVERLAPPED* at) {
  if (read_count) *read_count = 0;
  FileEntry* e = detail::find_file(h);
  if (!e) return false;
  if (!(e->access & GENERIC_READ)) return fail(ERROR_ACCESS_DENIED);
  const auto fault = file_fault(FileCall::READ);
  if (fault.fail && fault.error != FAULT_SHORT) return fail(fault.error);
  if (fault.fail) count /= 2;  // a short read: half, reported as all there was
  u8* to = static_cast<u8*>(buffer);
  u32 total = 0;
  while (total < count) {
    const ssize_t n = at ? pread(e->fd, to + total, count - total, offset_of(at) + total)
                         : read(e->fd, to + total, count - total);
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

bool WriteFile(Handle h, const void* buffer, u32 count, u32* written, OVERLAPPED* at) {
  if (written) *written = 0;
  FileEntry* e = detail::find_file(h);
  if (!e) return false;
  if (!(e->access & GENERIC_WRITE)) return fail(ERROR_ACCESS_DENIED);
  u32 limit = count;
  bool disk_full = false;
  if (const auto fault = file_fault(FileCall::WRITE); fault.fail) {
    if (fault.error == FAULT_SHORT) {
      limit = count / 2;  // a short write takes half and reports success
    } else if (fault.error == ERROR_DISK_FULL) {
      // A full disk still takes what lands inside the file.
      struct stat st;
      const i64 from = at ? static_cast<i64>(offset_of(at)) : static_cast<i64>(lseek(e->fd, 0, SEEK_CUR));
      const i64 size = fstat(e->fd, &st) == 0 ? st.st_size : 0;
      if (from + static_cast<i64>(count) <= size) {
        detail::fault_passed(FileCall::WRITE);
      } else {
        limit = from >= size ? 0 : static_cast<u32>(size - from);
        disk_full = true;
      }
    } else {
      return fail(fault.error);
    }
  }
  const u8* from = static_cast<const u8*>(buffer);
  u32 total = 0;
  while (total < limit) {
    const ssize_t n = at ? pwrite(e->fd, from + total, limit - total, offset_of(at) + total)
                         : write(e->fd, from + total, limit - total);
    if (n < 0 && errno == EINTR) continue;
    // What fits has been written and is reported; the rest is lost to a full disk.
    if (n == 0 || (n < 0 && is_disk_full(errno))) return fail(ERROR_DISK_FULL);
    if (n < 0) return fail(error_from_errno(errno));
    total += static_cast<u32>(n);
    if (written) *written = total;
    if (!e->regular) break;
  }
  if (disk_full) return fail(ERROR_DISK_FULL);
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
  // Cutting a file needs no room and has nothing to cut short: a full disk
  // or a short write passes it by and waits for the next write.
  if (const auto fault = file_fault(FileCall::WRITE); fault.fail) {
    if (fault.error != FAULT_SHORT && fault.error != ERROR_DISK_FULL) return fail(fault.error);
    detail::fault_passed(FileCall::WRITE);
  }
  const off_t at = lseek(e->fd, 0, SEEK_CUR);
  if (at < 0 || ftruncate(e->fd, at) != 0) return fail(error_from_errno(errno));
  return true;
}

bool FlushFileBuffers(Handle h) {
  FileEntry* e = detail::find_file(h);
  if (!e) return false;
  if (!(e->access & GENERIC_WRITE)) return fail(ERROR_ACCESS_DENIED);
  if (const auto fault = file_fault(FileCall::SYNC); fault.fail)
    return fail(fault.error == FAULT_SHORT ? ERROR_GEN_FAILURE : fault.error);
  if (fsync(e->fd) != 0) return fail(error_from_errno(errno));
  return true;
}

}  // namespace xbr::platform
