// The entry points of a library built with xbr_add_library: the five calls
// of the bridge and the layout version (docs/bridge.md).  Like main.cpp for
// the executable, only a library links this file, together with the image
// assembled from its sources and a copy of the run-time of its own; the
// build exports these six names and nothing else.
#include "app/bridge_layout.h"
#include "app/bridge_library.h"
#include "app/bundled_program.h"

#define XBR_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

bool ready() { return xbr::library_started() ? true : xbr::library_start(xbr::bundled_program()); }

// dlclose of the last handle, or the end of the process.
__attribute__((destructor)) void unload_library() { xbr::library_unload(); }

}  // namespace

XBR_EXPORT xbr::u32 DllItemLayout() { return xbr::kBridgeLayout; }

XBR_EXPORT xbr::u32 DllGetSymbol(const char* name) { return ready() ? xbr::library_get_symbol(name) : 0; }

XBR_EXPORT void DllPutSymbol(xbr::u32 handle) {
  if (ready()) xbr::library_put_symbol(handle);
}

XBR_EXPORT void DllPutItem(const xbr::Item* item) {
  if (ready()) xbr::library_put_item(item);
}

XBR_EXPORT void DllDo(xbr::u32 count) {
  if (ready()) xbr::library_do(count);
}

XBR_EXPORT const xbr::Item* DllGetEval() { return ready() ? xbr::library_get_eval() : nullptr; }
