// Start and stop events of the database layer, the AreaTable and the
// selection of the current workarea.
//
// While the table exists the interpreter reaches workareas and their field
// operations through it (workarea_access.h); entry 0 mirrors the current one.
#include "rdd/database.h"

#include "core/memory.h"
#include "core/settings.h"
#include "console/error_output.h"
#include "core/exit.h"
#include "rdd/driver_registry.h"
#include "rdd/method_table.h"
#include "rdd/table_hooks.h"
#include "rdd/workarea.h"

namespace xbr {

WorkArea** area_table = nullptr;

namespace {

WorkArea* area_at(u16 number) { return table_area(number); }

u16 field_index(WorkArea* wa, const FieldRecord* field) { return table_field_index(wa, field); }

// The field accessors dispatch through the area's own method table, so each area answers with its
// driver's operation.
u16 get_value(WorkArea* wa, u16 index, Item* value) { return wa->methods->getValue(wa, index, value); }

u16 get_var_len(WorkArea* wa, u16 index, u32* length) { return wa->methods->getVarLen(wa, index, length); }

u16 put_value(WorkArea* wa, u16 index, Item* value) { return wa->methods->putValue(wa, index, value); }

}  // namespace

// direct_area compares the installed operations with this object by address, so the in-place path
// depends on this very object being installed.
const WorkareaOps area_table_field_ops = {area_at, field_index, get_value, get_var_len, put_value};

u16 SelectArea(u16 n) {
  const u16 previous = current_area_number();
  if (n == 0) {
    n = 1;
    while (n < kAreaCount && area_table[n]) ++n;
  }
  // Catches both a number out of range and a full table, where the search above ends at
  // kAreaCount.
  if (n >= kAreaCount) fatal(1101);
  make_area_current(n);
  return previous;
}

void make_area_current(u16 n) {
  set_current_area_number(n);
  // Area 0 must store null explicitly, since copying entry 0 onto itself would keep the previous
  // workarea as current.
  if (area_table) area_table[0] = n ? area_table[n] : nullptr;
}

void CloseAllAreas() {
  if (!area_table) return;
  for (u16 n = 1; n < kAreaCount; ++n) {
    WorkArea* wa = area_table[n];
    if (!wa) continue;
    wa->methods->close(wa);
    wa->methods->release(wa);
  }
  // Reselecting also refreshes entry 0, which would otherwise keep pointing at the area that was
  // current before the loop.
  SelectArea(1);
}

void database_notify(u16 event) {
  if (event == EVENT_STARTUP) {
    settings.logical[SET_EXCLUSIVE] = 1;
    area_table = static_cast<WorkArea**>(mem_alloc_zero(kAreaCount * sizeof(WorkArea*)));
    set_current_area_number(0);
    forget_default_driver();
    install_workarea_ops(&area_table_field_ops);
  } else if (event == EVENT_SHUTDOWN) {
    // Areas go first because closing them calls through their drivers' method tables; the
    // operations are uninstalled before the table they read is freed.
    CloseAllAreas();
    release_pending_hooks();
    release_drivers();
    install_workarea_ops(nullptr);
    mem_free(area_table);
    // Null makes table_area and a further CloseAllAreas return early instead of reading freed
    // memory.
    area_table = nullptr;
  }
}

}  // namespace xbr
