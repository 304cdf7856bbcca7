// Shared objects loaded by the program: opening one by path, finding an
// exported name in it and closing it again (dlopen, dlsym, dlclose).
//
// A library is opened with every symbol bound at once and its own names kept
// to itself (RTLD_NOW | RTLD_LOCAL), so that two libraries exporting the same
// entry points never see each other's.  The path is a file name, never a
// search: a name without a directory names a file of the current directory.
#pragma once

#include "platform/int_types.h"

namespace xbr::platform {

enum class LibraryOpenFault : u8 {
  NONE,
  MISSING,        // no such file (or a directory of the path is missing)
  NOT_A_LIBRARY,  // not a regular file, not ELF, or ELF but no shared object
  NOT_LOADABLE,   // a shared object that is damaged, for another machine or
                  // word size, or that the loader refused (a dependency...)
};

struct LibraryOpen {
  void* module;           // null unless fault is NONE
  LibraryOpenFault fault;
  u32 os_code;            // the Windows-style code of the fault: 2 or 3 missing,
                          // 5 unreadable, 193 bad format, 126 refused by the loader
};

// Opens the shared object a Windows-style or host path names.
LibraryOpen open_shared_library(const char* path);
// Opens a library of the system by its name (a fixed name of the
// run-time's own, such as a client library's, looked for where the system
// keeps its libraries); null when it cannot be loaded.
void* open_system_library(const char* soname);
// The address of an exported name, or null.
void* shared_library_symbol(void* module, const char* name);
// Closes a module opened above; true on success.
bool close_shared_library(void* module);
// True while the file a path names is mapped as a shared object (tests use it
// to see that a library really went away).
bool shared_library_is_loaded(const char* path);

}  // namespace xbr::platform
