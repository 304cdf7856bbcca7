// Opening, searching and closing shared objects (shared_library.h).
#include "platform/shared_library.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files.h"

namespace xbr::platform {

namespace {

constexpr std::size_t kLibraryPathSize = 4096;

// The host path of a name; a bare file name gets "./" so that the loader
// opens that file instead of searching its directories.
bool library_path(const char* name, char* out) {
  if (!name || !*name) return false;
  char host[kLibraryPathSize];
  if (!host_path(name, host, sizeof host)) return false;
  if (std::strchr(host, '/')) {
    std::memcpy(out, host, std::strlen(host) + 1);
    return true;
  }
  if (std::strlen(host) + 3 > kLibraryPathSize) return false;
  out[0] = '.';
  out[1] = '/';
  std::memcpy(out + 2, host, std::strlen(host) + 1);
  return true;
}

LibraryOpen fault(LibraryOpenFault kind, u32 code) { return {nullptr, kind, code}; }

// 3 when a directory of the path is missing, else 2 (the file alone is).
u32 missing_code(const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (!slash || slash == path) return 2;
  char dir[kLibraryPathSize];
  const std::size_t n = static_cast<std::size_t>(slash - path);
  std::memcpy(dir, path, n);
  dir[n] = 0;
  struct stat st;
  return ::stat(dir, &st) == 0 && S_ISDIR(st.st_mode) ? 2 : 3;
}

#if defined(__x86_64__)
constexpr u16 kHostMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr u16 kHostMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr u16 kHostMachine = EM_386;
#else
constexpr u16 kHostMachine = EM_NONE;  // not checked
#endif

enum class ElfCheck { SHARED_OBJECT, NOT_ELF, NOT_SHARED, DAMAGED };

// The file's ELF header, read and checked before the loader sees the file:
// a damaged header, another word size, byte order or machine, or program
// headers beyond the end are refused here, so the loader only ever opens
// files that can be ours.
ElfCheck check_elf_header(const char* path, u64 file_size) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ElfCheck::NOT_ELF;
  ElfW(Ehdr) h;
  std::memset(&h, 0, sizeof h);
  const ssize_t n = ::read(fd, &h, sizeof h);
  ::close(fd);
  if (n < SELFMAG || std::memcmp(h.e_ident, ELFMAG, SELFMAG) != 0) return ElfCheck::NOT_ELF;
  if (n != static_cast<ssize_t>(sizeof h)) return ElfCheck::DAMAGED;
  const unsigned char word = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
  const u16 probe = 1;
  const unsigned char order = *reinterpret_cast<const unsigned char*>(&probe) == 1 ? ELFDATA2LSB : ELFDATA2MSB;
  if (h.e_ident[EI_CLASS] != word || h.e_ident[EI_DATA] != order) return ElfCheck::DAMAGED;
  if (h.e_type != ET_DYN) return ElfCheck::NOT_SHARED;
  if (kHostMachine != EM_NONE && h.e_machine != kHostMachine) return ElfCheck::DAMAGED;
  if (h.e_phentsize != sizeof(ElfW(Phdr)) || h.e_phnum == 0) return ElfCheck::DAMAGED;
  const u64 end = static_cast<u64>(h.e_phoff) + static_cast<u64>(h.e_phnum) * h.e_phentsize;
  if (h.e_phoff < sizeof h || end > file_size) return ElfCheck::DAMAGED;
  return ElfCheck::SHARED_OBJECT;
}

}  // namespace

LibraryOpen open_shared_library(const char* name) {
  if (!name || !*name) return fault(LibraryOpenFault::MISSING, 2);
  char path[kLibraryPathSize];
  if (!library_path(name, path)) return fault(LibraryOpenFault::MISSING, 206);
  struct stat st;
  if (::stat(path, &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return fault(LibraryOpenFault::MISSING, missing_code(path));
    return fault(LibraryOpenFault::NOT_LOADABLE, 5);
  }
  if (!S_ISREG(st.st_mode)) return fault(LibraryOpenFault::NOT_A_LIBRARY, 193);
  if (::access(path, R_OK) != 0) return fault(LibraryOpenFault::NOT_LOADABLE, 5);
  switch (check_elf_header(path, static_cast<u64>(st.st_size))) {
    case ElfCheck::SHARED_OBJECT: break;
    case ElfCheck::NOT_ELF:
    case ElfCheck::NOT_SHARED: return fault(LibraryOpenFault::NOT_A_LIBRARY, 193);
    case ElfCheck::DAMAGED: return fault(LibraryOpenFault::NOT_LOADABLE, 193);
  }
  void* module = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    (void)::dlerror();  // clears the loader's message
    return fault(LibraryOpenFault::NOT_LOADABLE, 126);
  }
  return {module, LibraryOpenFault::NONE, 0};
}

void* open_system_library(const char* soname) {
  if (!soname || !*soname) return nullptr;
  void* module = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!module) (void)::dlerror();
  return module;
}

void* shared_library_symbol(void* module, const char* name) {
  if (!module || !name) return nullptr;
  void* address = ::dlsym(module, name);
  if (!address) (void)::dlerror();
  return address;
}

bool close_shared_library(void* module) { return module && ::dlclose(module) == 0; }

bool shared_library_is_loaded(const char* name) {
  char path[kLibraryPathSize];
  if (!library_path(name, path)) return false;
  void* module = ::dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (!module) {
    (void)::dlerror();
    return false;
  }
  ::dlclose(module);
  return true;
}

}  // namespace xbr::platform
