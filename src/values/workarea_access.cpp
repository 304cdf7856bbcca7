// The interpreter's access to workareas and fields (see workarea_access.h).
#include "values/workarea_access.h"

#include "core/symbols.h"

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

}  // namespace xbr
