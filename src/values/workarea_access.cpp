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

const WorkareaOps* installed = &kNoTables;
u16 current_area = 0;

}  // namespace

void install_workarea_ops(const WorkareaOps* ops) { installed = ops ? ops : &kNoTables; }

const WorkareaOps& workarea_ops() { return *installed; }

u16 current_area_number() { return current_area; }

void set_current_area_number(u16 number) { current_area = number; }

u16 first_free_area() {
  for (u16 n = 1; n < kAreaCount; ++n)
    if (!installed->area_at(n)) return n;
  return 0;
}

FieldRecord* field_in_area(const DynSymbol* sym, u16 area) {
  for (FieldRecord* f = sym->fields; f; f = f->next)
    if (f->area == area) return f;
  return nullptr;
}

u16 push_field_through(const WorkareaOps& ops, WorkArea* wa, u16 index, const FieldRecord& f) {
  Item* slot = push_slot();
  set_nil(*slot);
  switch (f.type) {
    case T_LONG:
    case T_LOGICAL:
      slot->type = f.type;
      slot->width = f.len;
      break;
    case T_DOUBLE:
      slot->type = T_DOUBLE;
      slot->width = f.len;
      slot->decimals = f.dec;
      break;
    case T_DATE:
      slot->type = T_DATE;
      slot->width = f.len;
      break;
    case T_STRING:
      new_string(f.len);  // may collect: the pushed NIL is harmless
      *slot = return_item();
      break;
    case T_MEMO: {
      u32 length = 0;
      if (u16 status = ops.get_var_len(wa, index, &length)) {
        pop();
        return status;
      }
      new_string(length);
      *slot = return_item();
      slot->type = T_MEMO;
      break;
    }
    default:
      slot->type = f.type;
      break;
  }
  if (u16 status = ops.get_value(wa, index, slot)) {
    pop();
    return status;
  }
  return 0;
}

}  // namespace xbr
