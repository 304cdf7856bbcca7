// The interpreter's access to workareas and fields (see workarea_access.h).
#include "values/workarea_access.h"

#include "core/symbols.h"
#include "values/heap.h"
#include "values/stack.h"

namespace xbr {

namespace {

WorkArea* no_area(u16) { return nullptr; }

// With no table open nothing but area_at is ever reached: callers ask for
// the workarea first and stop when there is none.
const WorkareaOps kNoTables = {no_area, nullptr, nullptr, nullptr, nullptr};

}  // namespace

const WorkareaOps* installed_workarea_ops = &kNoTables;
u16 selected_area_number = 0;

void install_workarea_ops(const WorkareaOps* ops) { installed_workarea_ops = ops ? ops : &kNoTables; }

void set_current_area_number(u16 number) { selected_area_number = number; }

u16 first_free_area() {
  for (u16 n = 1; n < kAreaCount; ++n)
    if (!installed_workarea_ops->area_at(n)) return n;
  return 0;
}

u16 push_field_through(const WorkareaOps& ops, WorkArea* wa, u16 index, const FieldRecord& f) {
  Item* slot = push_slot();
  if (!field_needs_body(f)) {
    prepare_field_item(*slot, f);
  } else {
    set_nil(*slot);
    if (f.type == T_STRING) {
      new_string(f.len);  // may collect: the pushed NIL is harmless
      *slot = return_item();
    } else {
      u32 length = 0;
      if (u16 status = ops.get_var_len(wa, index, &length)) {
        pop();
        return status;
      }
      new_string(length);
      *slot = return_item();
      slot->type = T_MEMO;
    }
  }
  if (u16 status = ops.get_value(wa, index, slot)) {
    pop();
    return status;
  }
  return 0;
}

}  // namespace xbr
