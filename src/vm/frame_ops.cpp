// Instructions on the running call: FRAME, LINE, PCOUNT, PUSHSELF,
// RETVALUE, PUSHRETVAL, POLL, ENDPROC and ENDBLOCK; the registers' start.
#include <cstdlib>
#include <sys/resource.h>

#include "core/idle.h"
#include "core/memory.h"
#include "console/error_output.h"
#include "values/heap.h"
#include "vm/handlers.h"
#include "vm/vm.h"

namespace xbr {

namespace {

// Room the native stack keeps below the deepest interpreter entry for the
// calls a handler makes (the error system, the collector, the console).
constexpr std::size_t kNativeStackReserve = 512 * 1024;

const u8* native_stack_limit() {
  rlimit rl{};
  std::size_t size = 8u << 20;
  if (getrlimit(RLIMIT_STACK, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) size = rl.rlim_cur;
  if (size < 2 * kNativeStackReserve) return nullptr;
  const u8* here = static_cast<const u8*>(__builtin_frame_address(0));
  return here - (size - kNativeStackReserve);
}

}  // namespace

void start_vm() {
  vm = VmState{};
  vm.base = areas.bottom;
  vm.outer = kNoOuter;
  vm.statics = empty_statics();
  vm.reported = static_cast<DynSymbol**>(mem_alloc_zero(kAreaItems * sizeof(DynSymbol*)));
  vm.native_stack_limit = native_stack_limit();
}

void release_vm() {
  mem_free(vm.reported);
  vm.reported = nullptr;
}

void pop_into_return() {
  Item& r = return_item();
  if (r.type & MASK_REF) {
    pop_into(r);
    return;
  }
  r = stack_top();
  r.type &= static_cast<u16>(~MEMO_FLAG);
  pop();
}

u16 op_frame() {
  const u8 p = vm.ip[0];
  const u8 l = vm.ip[1];
  vm.ip += 2;
  vm.localc = static_cast<u8>(p + l);
  if (vm.argc > p) areas.top -= vm.argc - p;
  for (u32 i = vm.argc; i < p; ++i) push_nil();
  for (u32 i = 0; i < l; ++i) push_nil();
  return 0;
}

u16 op_line() {
  vm.line = load_u16(vm.ip);
  vm.ip += 2;
  return 0;
}

u16 op_pcount() {
  push_long(vm.argc);
  return 0;
}

u16 op_pushself() {
  Item& self = vm.base[1];
  push_copy(self);
  Item& pushed = stack_top();
  if (pushed.is_array()) {
    pushed.width = 1;  // the self marker
    pushed.aux = pushed.v.obj ? pushed.v.obj->klass : 0;
  }
  return 0;
}

u16 op_retvalue() {
  pop_into_return();
  return 0;
}

u16 op_pushretval() {
  Item value = return_item();
  *push_slot() = value;
  set_nil(return_item());
  return 0;
}

u16 op_poll() {
  dispatch_idle_event(EVENT_IDLE);
  return 0;
}

u16 op_endproc() {
  vm.run = false;
  return 0;
}

u16 op_endblock() {
  vm.run = false;
  return 0;
}

}  // namespace xbr
