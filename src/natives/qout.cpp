// QOUT and OUTERR: each parameter in its own piece, a single blank between.
#include <cstring>

#include "core/idle.h"
#include "console/error_output.h"
#include "natives/value_text.h"
#include "platform/msgbox.h"
#include "values/api.h"
#include "vm/vm.h"

namespace xbr {

namespace {

// The text of parameter n as shown, or null for a value without text.
const char* parameter_text(int n, u32* length) {
  Item* it = par_item(n);
  return it ? ValueToText(*it, length) : nullptr;
}

}  // namespace

void fn_qout() {
  const u16 n = par_count();
  for (u16 i = 1; i <= n; ++i) {
    if (i > 1) platform::MessageBoxA(nullptr, " ", "QOUT", platform::MB_OK);
    u32 length = 0;
    const char* text = parameter_text(i, &length);
    // A box shows its text up to the first zero byte, as the string it is given.
    platform::MessageBoxA(nullptr, text ? text : "", "QOUT", platform::MB_OK);
  }
  dispatch_idle_event(EVENT_IDLE);
}

void fn_outerr() {
  const u16 n = par_count();
  for (u16 i = 1; i <= n; ++i) {
    if (i > 1) error_output(" ", 1);
    u32 length = 0;
    const char* text = parameter_text(i, &length);
    error_output(text ? text : "", text ? length : 0);
  }
}

}  // namespace xbr
