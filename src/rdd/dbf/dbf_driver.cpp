// The "DBF" driver's registration side: its init routine and GETFUNCTABLE,
// which builds its MethodTable from the default table and its overrides.
#include "rdd/builtin_drivers.h"
#include "rdd/driver_registry.h"

namespace xbr {

namespace {

// Null slots are inherited from the default table.
const MethodTable kDbfOverrides{};

}  // namespace

MethodTable dbf_super{};

u32 dbf_init(u32, u32, u32, u32) { return 1; }

u16 dbf_get_func_table(u16* count, MethodTable* table) {
  *count = kMethodSlots;
  if (!table) return 0;
  // The default table cannot fail to be inherited.
  inheritTable(table, &kDbfOverrides, &dbf_super, nullptr);
  return 0;
}

}  // namespace xbr
