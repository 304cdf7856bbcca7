// The library side of the bridge (bridge_library.h).
#include "app/bridge_library.h"

#include "app/bridge_copy.h"
#include "app/lifecycle.h"
#include "app/program.h"
#include "core/settings.h"
#include "core/symbols.h"
#include "values/frame.h"
#include "values/stack.h"
#include "values/upcalls.h"

namespace xbr {

namespace {

struct LibrarySide {
  bool started;
  bool failed;     // start-up failed: every entry does nothing
  bool pending;    // library_put_symbol started a call not yet performed
  bool callable;   // ... and its symbol has a function
  bool answered;   // result holds the answer of the last call performed
  u32 base;        // stack height (Items above the ReturnItem) before the call
  Item* result;    // pool Item: the last call's result
};
LibrarySide side{};

u32 stack_height() { return static_cast<u32>(areas.top - areas.bottom); }

// Drops what a call that never reached library_do left on the stack.
void drop_pending() {
  if (side.pending) areas.top = areas.bottom + side.base;
  side.pending = side.callable = false;
}

bool ready() { return side.started && !side.failed; }

}  // namespace

bool library_started() { return side.started; }

bool library_start(ProgramImage image) {
  if (side.started) return !side.failed;
  side.started = true;
  set_program(std::move(image));
  if (startup(0) != 0) {
    side.failed = true;
    return false;
  }
  run_init_procedures();
  side.result = pool_alloc(nullptr);
  return true;
}

u32 library_get_symbol(const char* name) {
  if (!ready() || !name) return 0;
  char upper[kNameMax + 1];
  int n = 0;
  for (; name[n] && n < kNameMax; ++n) {
    const char c = name[n];
    upper[n] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  upper[n] = 0;
  DynSymbol* sym = find(upper);
  return sym ? sym->handle + 1 : 0;
}

void library_put_symbol(u32 handle) {
  if (!ready()) return;
  drop_pending();
  side.answered = false;
  set_nil(*side.result);
  side.pending = true;
  side.base = stack_height();
  DynSymbol* sym = handle ? symbol_at(handle - 1) : nullptr;
  side.callable = sym && sym->fn;
  if (!side.callable) return;
  push_symbol(sym);
  push_nil();
}

void library_put_item(const Item* item) {
  if (!ready() || !side.callable || !item) return;
  push_foreign_copy(*item);
}

void library_do(u32 count) {
  if (!ready() || !side.pending) return;
  const bool whole = side.callable && stack_height() == side.base + 2 + count;
  if (!whole) {  // nothing to call, or not the arguments announced
    drop_pending();
    return;
  }
  side.pending = side.callable = false;
  vm.call_status = 0;
  DoCall(static_cast<u16>(count));
  *side.result = return_item();
  set_nil(return_item());
  areas.top = areas.bottom + side.base;
  vm.call_status = 0;
  side.answered = true;
}

const Item* library_get_eval() { return ready() && side.answered ? side.result : nullptr; }

void library_unload() {
  // A run that ended through quit() has been shut down already.
  if (side.started && !side.failed && life.terminations == 0) {
    shutdown(0);
    life = LifeState{};
    reset_settings();
  }
  side = LibrarySide{};
}

}  // namespace xbr
