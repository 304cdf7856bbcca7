// The table of open file handles: slot i is handle i + kFirstFileHandle.
#include "platform/file_table.h"

#include <memory>
#include <new>

#include "platform/files.h"

namespace xbr::platform::detail {

namespace {
// Entries are held by pointer so that a FileEntry* from find_file stays valid when the vector
// grows.
std::vector<std::unique_ptr<FileEntry>>& slots() {
  static std::vector<std::unique_ptr<FileEntry>> table;
  return table;
}
// Far below INVALID_HANDLE_VALUE and the search handles.
constexpr std::size_t kMaxFiles = 0x100000;
}  // namespace

u32 add_file(const FileEntry& entry) {
  auto& table = slots();
  // Takes the lowest free slot, so a closed handle's number can soon name another file.
  std::size_t i = 0;
  while (i < table.size() && table[i]) ++i;
  if (i == kMaxFiles) {
    SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    return INVALID_HANDLE_VALUE;
  }
  if (i == table.size()) table.emplace_back();
  table[i] = std::make_unique<FileEntry>(entry);
  return static_cast<u32>(i) + kFirstFileHandle;
}

FileEntry* find_file(u32 handle) {
  auto& table = slots();
  if (handle >= kFirstFileHandle && handle - kFirstFileHandle < table.size()) {
    // A freed slot holds null and falls through to the same error as a handle out of range.
    FileEntry* e = table[handle - kFirstFileHandle].get();
    if (e) return e;
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

// The slot is emptied, not erased, since erasing would shift the later handles. Unknown handles
// are ignored.
void remove_file(u32 handle) {
  auto& table = slots();
  if (handle >= kFirstFileHandle && handle - kFirstFileHandle < table.size())
    table[handle - kFirstFileHandle].reset();
}

}  // namespace xbr::platform::detail
