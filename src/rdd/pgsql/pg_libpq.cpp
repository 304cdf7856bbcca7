// libpq, loaded when the driver first talks to a server (see pg_libpq.h).
#ifdef XBR_HAVE_LIBPQ
#include <libpq-fe.h>

#include "platform/shared_library.h"
#define XBR_LIBPQ_TABLE_ONLY
#include "rdd/pgsql/pg_libpq.h"

namespace xbr {

// Every pointer is null until load_libpq has found them all.
LibPq libpq{};

namespace {

enum class Loaded : u8 { NOT_YET, YES, NO };
Loaded loaded = Loaded::NOT_YET;
const char* load_fault = "";

}  // namespace

bool load_libpq(const char** why) {
  if (loaded == Loaded::NOT_YET) {
    // Set before the attempt, so a failure is final: later calls give the same reason without
    // trying again.
    loaded = Loaded::NO;
    void* module = platform::open_system_library(XBR_LIBPQ_NAME);
    if (!module) {
      load_fault = "the PostgreSQL client library " XBR_LIBPQ_NAME " cannot be loaded";
    } else {
      bool all = true;
#define XBR_LIBPQ_FIND(name)                                                          \
  libpq.name = reinterpret_cast<decltype(libpq.name)>(platform::shared_library_symbol(module, #name)); \
  all = all && libpq.name != nullptr;
      // A missing function doesn't stop the search; it only leaves all false.
      XBR_LIBPQ_FUNCTIONS(XBR_LIBPQ_FIND)
#undef XBR_LIBPQ_FIND
      if (all) {
        // The library stays open from here on, since the table points into it.
        loaded = Loaded::YES;
      } else {
        load_fault = "the PostgreSQL client library " XBR_LIBPQ_NAME " lacks a function this driver calls";
        // Clears the pointers already found, which would dangle once the library is closed.
        libpq = LibPq{};
        platform::close_shared_library(module);
      }
    }
  }
  // On success this is the empty string.
  if (why) *why = load_fault;
  return loaded == Loaded::YES;
}

}  // namespace xbr

#endif  // XBR_HAVE_LIBPQ
