// The program side of the bridge (bridge.h): the table of loaded libraries,
// the checks made when one is loaded, and the calling order of a call.
#include "app/bridge.h"

#include <cstdlib>
#include <cstring>

#include "app/bridge_copy.h"
#include "app/bridge_layout.h"
#include "app/lifecycle.h"
#include "core/error_descriptor.h"
#include "core/memory.h"
#include "errors/raise.h"
#include "platform/shared_library.h"
#include "values/api.h"
#include "values/frame.h"
#include "values/stack.h"

namespace xbr {

namespace {

struct LoadedLibrary {
  u32 handle;
  void* module;
  GetSymbolEntry get_symbol;
  PutSymbolEntry put_symbol;
  PutItemEntry put_item;
  DoEntry do_call;
  GetEvalEntry get_eval;
};

struct LibraryTable {
  LoadedLibrary* entries;  // a tracked block, null while empty
  u32 count;
  u32 capacity;
  u32 last_handle;         // handles given so far in this run
};
LibraryTable libraries{};

// A library's run-time may end the process on its own ways out (its error
// handler's quit, __QUIT(), a fatal error) while one of our calls into it
// is in progress: the first call runs its INIT procedures, a call its
// procedure, the last free its EXIT procedures.  Our tables would then lose what they still buffer, so
// the process's exit shuts our run-time down as a fatal error would (no
// EXIT procedures; every table closed), leaving the libraries mapped.
u32 calls_in_progress = 0;
bool exiting_from_library = false;

void shutdown_after_library_exit() {
  if (calls_in_progress == 0 || life.terminations != 0) return;
  exiting_from_library = true;
  shutdown(1);
}

// Marks a call into a library for the time it runs.
struct InLibrary {
  InLibrary() { ++calls_in_progress; }
  ~InLibrary() { --calls_in_progress; }
  InLibrary(const InLibrary&) = delete;
  InLibrary& operator=(const InLibrary&) = delete;
};

void watch_library_exits() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  std::atexit(shutdown_after_library_exit);
}

template <typename F>
F entry_point(void* module, const char* name) {
  return reinterpret_cast<F>(platform::shared_library_symbol(module, name));
}

LoadedLibrary* find_library(u32 handle) {
  if (handle == 0) return nullptr;
  for (u32 i = 0; i < libraries.count; ++i)
    if (libraries.entries[i].handle == handle) return &libraries.entries[i];
  return nullptr;
}

// The library a numeric parameter names, or null.
LoadedLibrary* library_param(int n) {
  if (!(par_info(n) & PT_NUMERIC)) return nullptr;
  return find_library(static_cast<u32>(par_long(n)));
}

u32 add_library(const LoadedLibrary& entry) {
  if (libraries.count == libraries.capacity) {
    const u32 capacity = libraries.capacity + 8;
    auto* grown = static_cast<LoadedLibrary*>(mem_alloc_zero(capacity * sizeof(LoadedLibrary)));
    if (libraries.count) std::memcpy(grown, libraries.entries, libraries.count * sizeof(LoadedLibrary));
    mem_free(libraries.entries);
    libraries.entries = grown;
    libraries.capacity = capacity;
  }
  if (++libraries.last_handle == 0x80000000u) libraries.last_handle = 1;  // numbers stay positive
  LoadedLibrary& e = libraries.entries[libraries.count++];
  e = entry;
  e.handle = libraries.last_handle;
  return e.handle;
}

// Why a load was refused.
enum class Refusal : u16 { MISSING = 1401, NOT_A_LIBRARY = 1402, NOT_LOADABLE = 1403, OTHER_LAYOUT = 1404 };

const char* refusal_text(Refusal r) {
  switch (r) {
    case Refusal::MISSING: return nullptr;  // the generic "Error de apertura"
    case Refusal::NOT_A_LIBRARY: return "El archivo no es una biblioteca compartida";
    case Refusal::NOT_LOADABLE: return "No se pudo cargar la biblioteca";
    case Refusal::OTHER_LAYOUT: return "Biblioteca de otra versi\xF3n del run-time";
  }
  return nullptr;
}

// An open error for the path; true when the error block asked for a retry.
bool raise_refusal(Refusal r, u32 os_code, const char* path, u16 tries) {
  ErrorDescriptor d{};
  d.severity = 2;
  d.gencode = 21;
  d.subcode = static_cast<u16>(r);
  d.oscode = static_cast<u16>(os_code);
  d.subsystem = "BASE";
  d.description = refusal_text(r);
  d.operation = "LOADLIBRARY";
  d.filename = path;
  d.flags = EF_CANRETRY | EF_CANDEFAULT;
  d.tries = tries;
  return raise_plain(d) == 1;
}

// Opens and checks one library; 0 and the refusal when it is not taken.
u32 load_library(const char* path, Refusal* refusal, u32* os_code) {
  const platform::LibraryOpen opened = platform::open_shared_library(path);
  switch (opened.fault) {
    case platform::LibraryOpenFault::NONE: break;
    case platform::LibraryOpenFault::MISSING: *refusal = Refusal::MISSING; break;
    case platform::LibraryOpenFault::NOT_A_LIBRARY: *refusal = Refusal::NOT_A_LIBRARY; break;
    case platform::LibraryOpenFault::NOT_LOADABLE: *refusal = Refusal::NOT_LOADABLE; break;
  }
  *os_code = opened.os_code;
  if (!opened.module) return 0;
  LoadedLibrary e{};
  e.module = opened.module;
  e.get_symbol = entry_point<GetSymbolEntry>(e.module, kGetSymbolEntry);
  e.put_symbol = entry_point<PutSymbolEntry>(e.module, kPutSymbolEntry);
  e.put_item = entry_point<PutItemEntry>(e.module, kPutItemEntry);
  e.do_call = entry_point<DoEntry>(e.module, kDoEntry);
  e.get_eval = entry_point<GetEvalEntry>(e.module, kGetEvalEntry);
  const auto layout = entry_point<LayoutEntry>(e.module, kLayoutEntry);
  // A library of the bridge must share our Item layout before anything of
  // ours reaches it; one that exports none of the names is an ordinary
  // library, whose bridge calls do nothing.
  const bool bridged = layout || e.get_symbol || e.put_symbol || e.put_item || e.do_call || e.get_eval;
  if (bridged && (!layout || layout() != kBridgeLayout)) {
    platform::close_shared_library(e.module);
    *refusal = Refusal::OTHER_LAYOUT;
    *os_code = 0;
    return 0;
  }
  return add_library(e);
}

}  // namespace

void fn_loadlibrary() {
  const char* path = par_string(1);
  if (!path) {
    ret_long(0);
    return;
  }
  // A name with a zero byte inside would open another file than it names.
  const bool whole = std::strlen(path) == par_length(1);
  for (u16 tries = 1;; ++tries) {
    Refusal refusal = Refusal::MISSING;
    u32 os_code = 2;
    const u32 handle = whole ? load_library(path, &refusal, &os_code) : 0;
    if (handle) {
      watch_library_exits();
      ret_long(static_cast<i32>(handle));
      return;
    }
    if (!raise_refusal(refusal, os_code, path, tries)) break;
  }
  if (!vm.call_status) ret_long(0);
}

void fn_freelibrary() {
  LoadedLibrary* e = library_param(1);
  if (!e) {
    ret_logical(0);
    return;
  }
  void* module = e->module;
  const u32 at = static_cast<u32>(e - libraries.entries);
  std::memmove(libraries.entries + at, libraries.entries + at + 1, (libraries.count - at - 1) * sizeof(LoadedLibrary));
  --libraries.count;
  {
    InLibrary in;
    platform::close_shared_library(module);
  }
  ret_logical(1);
}

void fn_dllsymbol() {
  LoadedLibrary* e = library_param(1);
  const char* name = par_string(2);
  if (!e || !name || !e->get_symbol) {
    ret_long(0);
    return;
  }
  u32 symbol;
  {
    InLibrary in;
    symbol = e->get_symbol(name);
  }
  set_double(return_item(), static_cast<double>(symbol), 0, 0);
}

void fn_dllcall() {
  LoadedLibrary* e = library_param(1);
  if (!e || !(par_info(2) & PT_NUMERIC)) return;
  const u32 symbol = static_cast<u32>(par_long(2));
  if (symbol == 0) return;
  if (!e->put_symbol || !e->put_item || !e->do_call || !e->get_eval) return;
  const u16 count = par_count();
  const Item* result;
  {
    InLibrary in;
    e->put_symbol(symbol);
    for (int i = 3; i <= count; ++i) e->put_item(param(i, MASK_ANY));
    e->do_call(count >= 2 ? static_cast<u32>(count - 2) : 0);
    result = e->get_eval();
  }
  if (!result) return;
  // The result lives in the library's heap until its next call: our copy is
  // made now, so that it outlives both.
  push_foreign_copy(*result);
  return_item() = stack_top();
  pop();
}

void release_libraries() {
  // Freed in the order they were loaded; a library's own run-time shuts down
  // when the last handle to its file goes.  While the process exits from
  // inside a library, its code is still on the stack: nothing is unmapped.
  if (!exiting_from_library)
    for (u32 i = 0; i < libraries.count; ++i) platform::close_shared_library(libraries.entries[i].module);
  mem_free(libraries.entries);
  libraries = LibraryTable{};
}

u32 loaded_library_count() { return libraries.count; }

}  // namespace xbr
