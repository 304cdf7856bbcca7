// The file layer's further calls on the operating system: directories, the
// current drive, the file-exists test, the computer name and the free space
// of a drive.
//
// Each call clears the error fields first, except the file-exists test and
// the free-space query, which leave them as they are.
#include <cstring>

#include "os/file_layer.h"
#include "platform/process.h"

namespace xbr {

namespace {

inline void clear_errors() {
  file_layer.last_error = 0;
  file_layer.close_failed = 0;
}

inline u16 directory_result(bool ok) {
  if (ok) return 1;
  file_layer.last_error = 0xFFFF;
  return 0;
}

using DiskFreeSpaceEx = bool (*)(const char*, u64*, u64*, u64*);

}  // namespace

u16 dir_make(const char* path) {
  clear_errors();
  return directory_result(platform::CreateDirectoryA(path, nullptr));
}

u16 dir_remove(const char* path) {
  clear_errors();
  return directory_result(platform::RemoveDirectoryA(path));
}

u16 dir_change(const char* path) {
  clear_errors();
  return directory_result(platform::SetCurrentDirectoryA(path));
}

u16 drive_change(char letter) {
  const char root[4] = {letter, ':', '\\', 0};
  dir_change(root);
  return file_layer.last_error;
}

char* current_directory(char* out) {
  clear_errors();
  u32 n = platform::GetCurrentDirectoryA(FILE_NAME_SIZE, out);
  // 0 is a failure; a length of the buffer or more is the size it would need.
  if (n == 0 || n >= FILE_NAME_SIZE) {
    out[0] = 0;
    file_layer.last_error = 0xFFFF;
  }
  return out;
}

char current_drive() {
  char buffer[FILE_NAME_SIZE];
  char c = current_directory(buffer)[0];
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool file_exists(const char* name) {
  char buffer[FILE_NAME_SIZE];
  std::size_t n = strnlen(name, FILE_NAME_SIZE - 1);
  std::memcpy(buffer, name, n);
  while (n > 0 && buffer[n - 1] == ' ') --n;
  buffer[n] = 0;
  platform::FindData data;
  Handle search = platform::FindFirstFileA(buffer, &data);
  if (search == platform::INVALID_HANDLE_VALUE) return false;
  platform::FindClose(search);
  return true;
}

char* computer_name(char* out) {
  clear_errors();
  u32 size = COMPUTER_NAME_SIZE;
  if (!platform::GetComputerNameA(out, &size)) out[0] = 0;
  out[COMPUTER_NAME_SIZE - 1] = 0;
  std::size_t n = std::strlen(out);
  while (n < 15) out[n++] = ' ';
  out[n] = 0;
  return out;
}

double disk_free(u16 drive) {
  char root[4] = {0, ':', '\\', 0};
  const char* which = nullptr;  // the current drive
  if (drive != 0) {
    root[0] = static_cast<char>('A' + drive - 1);
    which = root;
  }
  u32 old_mode = platform::SetErrorMode(1);
  double result = -1;
  void* entry = platform::GetProcAddress(platform::GetModuleHandleA("kernel32.dll"),
                                         "GetDiskFreeSpaceExA");
  if (entry) {
    u64 to_caller = 0, total = 0, total_free = 0;
    if (reinterpret_cast<DiskFreeSpaceEx>(entry)(which, &to_caller, &total, &total_free))
      result = static_cast<double>(to_caller);
  } else {
    u32 per_cluster = 0, per_sector = 0, free_clusters = 0, clusters = 0;
    if (platform::GetDiskFreeSpaceA(which, &per_cluster, &per_sector, &free_clusters, &clusters))
      result = static_cast<double>(per_cluster) * per_sector * free_clusters;
  }
  platform::SetErrorMode(old_mode);
  return result;
}

}  // namespace xbr
