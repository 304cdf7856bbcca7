// Directories and disks: CreateDirectoryA, RemoveDirectoryA,
// SetCurrentDirectoryA, GetCurrentDirectoryA and the free-space queries.
//
// The current directory is reported as the host has it ("/work/data"), with
// "/" separators and no drive.  Free space comes from statvfs of the named
// root (the current directory when none or only a drive is named); the old
// cluster form reports 512-byte sectors and caps each count at 0xFFFFFFFF.
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file_table.h"
#include "platform/files.h"

namespace xbr::platform {

namespace {

bool fail(u32 code) {
  SetLastError(code);
  return false;
}

bool query_disk(const char* root, struct statvfs& vfs) {
  char host[detail::kPathSize];
  if (!root) root = "";
  if (!detail::to_host(root, host)) return false;
  if (statvfs(*host ? host : ".", &vfs) != 0) {
    detail::fail_path(errno, host);
    return false;
  }
  return true;
}

u32 capped(u64 v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(v); }

}  // namespace

bool CreateDirectoryA(const char* path, void*) {
  char host[detail::kPathSize];
  if (!detail::to_host(path, host)) return false;
  if (mkdir(host, 0777) == 0) return true;
  if (errno == EEXIST) return fail(ERROR_ALREADY_EXISTS);
  detail::fail_path(errno, host);
  return false;
}

bool RemoveDirectoryA(const char* path) {
  char host[detail::kPathSize];
  if (!detail::to_host(path, host)) return false;
  if (rmdir(host) == 0) return true;
  if (errno == ENOTEMPTY || errno == EEXIST) return fail(ERROR_DIR_NOT_EMPTY);
  detail::fail_path(errno, host);
  return false;
}

bool SetCurrentDirectoryA(const char* path) {
  char host[detail::kPathSize];
  if (!detail::to_host(path, host)) return false;
  // "C:\" names the root; a bare drive "C:" names the current directory.
  if (chdir(*host ? host : ".") == 0) return true;
  detail::fail_path(errno, host);
  return false;
}

u32 GetCurrentDirectoryA(u32 size, char* buffer) {
  char cwd[detail::kPathSize];
  if (!getcwd(cwd, sizeof cwd)) {
    SetLastError(error_from_errno(errno));
    return 0;
  }
  const u32 length = static_cast<u32>(std::strlen(cwd));
  if (!buffer || size <= length) return length + 1;  // the size needed, zero included
  std::memcpy(buffer, cwd, length + 1);
  return length;
}

bool GetDiskFreeSpaceA(const char* root, u32* sectors_per_cluster, u32* bytes_per_sector,
                       u32* free_clusters, u32* total_clusters) {
  struct statvfs vfs;
  if (!query_disk(root, vfs)) return false;
  const u64 block = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  const u64 sectors = block >= 512 ? block / 512 : 1;
  const u64 cluster = sectors * 512;
  if (sectors_per_cluster) *sectors_per_cluster = capped(sectors);
  if (bytes_per_sector) *bytes_per_sector = 512;
  if (free_clusters) *free_clusters = capped(static_cast<u64>(vfs.f_bavail) * block / cluster);
  if (total_clusters) *total_clusters = capped(static_cast<u64>(vfs.f_blocks) * block / cluster);
  return true;
}

bool GetDiskFreeSpaceExA(const char* root, u64* free_to_caller, u64* total, u64* total_free) {
  struct statvfs vfs;
  if (!query_disk(root, vfs)) return false;
  const u64 block = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  if (free_to_caller) *free_to_caller = static_cast<u64>(vfs.f_bavail) * block;
  if (total) *total = static_cast<u64>(vfs.f_blocks) * block;
  if (total_free) *total_free = static_cast<u64>(vfs.f_bfree) * block;
  return true;
}

}  // namespace xbr::platform
