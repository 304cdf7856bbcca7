// Directory searches: FindFirstFileA, FindNextFileA and FindClose.
//
// The pattern's last component may hold "*" (any run of characters) and "?"
// (any one character); "*.*" means every name, as on the original system.
// Names compare case-sensitively, as the host's names are.  A last component
// without wildcards is looked up directly.  "." and ".." are not reported.
//
// Attributes: directory; read-only for an entry without write permission
// bits; hidden for a name starting with "."; normal when none of these.
//
// Search handles are 0x40000000 + slot, apart from file handles.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_table.h"
#include "platform/files.h"

namespace xbr::platform {

namespace {

constexpr u32 kFirstSearchHandle = 0x40000000u;

struct Search {
  DIR* dir = nullptr;  // null once a single-name lookup has been reported
  std::string pattern;
  ~Search() {
    if (dir) closedir(dir);
  }
};

std::vector<std::unique_ptr<Search>>& searches() {
  static std::vector<std::unique_ptr<Search>> table;
  return table;
}

Search* find_search(Handle h) {
  auto& table = searches();
  if (h >= kFirstSearchHandle && h - kFirstSearchHandle < table.size()) {
    Search* s = table[h - kFirstSearchHandle].get();
    if (s) return s;
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

Handle add_search(std::unique_ptr<Search> s) {
  auto& table = searches();
  std::size_t i = 0;
  while (i < table.size() && table[i]) ++i;
  if (i == table.size()) table.emplace_back();
  table[i] = std::move(s);
  return kFirstSearchHandle + static_cast<u32>(i);
}

bool matches(const char* pattern, const char* name) {
  const char* star = nullptr;  // the last "*" seen and where it resumes
  const char* resume = nullptr;
  while (*name) {
    if (*pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (*pattern == '?' || *pattern == *name) {
      ++pattern;
      ++name;
    } else if (star) {
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return !*pattern;
}

void fill(const char* name, const struct stat& st, FindData* data) {
  u32 attributes = 0;
  if (S_ISDIR(st.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  if ((st.st_mode & 0222) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
  if (name[0] == '.') attributes |= FILE_ATTRIBUTE_HIDDEN;
  data->attributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
  data->size = S_ISDIR(st.st_mode) ? 0 : static_cast<u64>(st.st_size);
  std::strcpy(data->name, name);
}

// The next entry of the directory that matches; false at the end.
bool next_match(Search& s, FindData* data) {
  while (dirent* d = readdir(s.dir)) {
    const char* name = d->d_name;
    if (!std::strcmp(name, ".") || !std::strcmp(name, "..")) continue;
    if (std::strlen(name) >= sizeof data->name || !matches(s.pattern.c_str(), name)) continue;
    struct stat st;
    if (fstatat(dirfd(s.dir), name, &st, 0) != 0 &&
        fstatat(dirfd(s.dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
      continue;  // vanished since it was listed
    fill(name, st, data);
    return true;
  }
  return false;
}

}  // namespace

Handle FindFirstFileA(const char* pattern, FindData* data) {
  char host[detail::kPathSize];
  if (!detail::to_host(pattern, host)) return INVALID_HANDLE_VALUE;
  char* slash = std::strrchr(host, '/');
  const char* last = slash ? slash + 1 : host;
  std::string dir = !slash ? "." : slash == host ? "/" : std::string(host, slash);
  if (!*last) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  auto s = std::make_unique<Search>();
  if (!std::strpbrk(last, "*?")) {
    struct stat st;
    if (stat(host, &st) != 0 && lstat(host, &st) != 0) {
      detail::fail_path(errno, host);
      return INVALID_HANDLE_VALUE;
    }
    if (std::strlen(last) >= sizeof data->name) {
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return INVALID_HANDLE_VALUE;
    }
    fill(last, st, data);
    return add_search(std::move(s));
  }
  s->pattern = std::strcmp(last, "*.*") == 0 ? "*" : last;
  s->dir = opendir(dir.c_str());
  if (!s->dir) {
    SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                                     : error_from_errno(errno));
    return INVALID_HANDLE_VALUE;
  }
  if (!next_match(*s, data)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  return add_search(std::move(s));
}

bool FindNextFileA(Handle search, FindData* data) {
  Search* s = find_search(search);
  if (!s) return false;
  if (!s->dir || !next_match(*s, data)) {
    SetLastError(ERROR_NO_MORE_FILES);
    return false;
  }
  return true;
}

bool FindClose(Handle search) {
  if (!find_search(search)) return false;
  searches()[search - kFirstSearchHandle].reset();
  return true;
}

}  // namespace xbr::platform
