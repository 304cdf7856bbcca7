// The "DBFNTX" driver's registration side: its init routine, GETFUNCTABLE,
// which builds its MethodTable on top of the "DBF" driver's, and WEP, run
// when the driver is unloaded.
#include <cstring>

#include "rdd/builtin_drivers.h"
#include "rdd/driver_registry.h"

namespace xbr {

namespace {

u16 dbfntx_sys_name(WorkArea*, char* buffer) {
  std::strcpy(buffer, "DBFNTX");
  return 0;
}

constexpr MethodTable make_overrides() {
  MethodTable t{};  // null slots are inherited from "DBF"
  t.sysName = dbfntx_sys_name;
  return t;
}

const MethodTable kDbfntxOverrides = make_overrides();

}  // namespace

MethodTable dbfntx_super{};

u32 dbfntx_init(u32, u32, u32, u32) { return 1; }

u16 dbfntx_get_func_table(u16* count, MethodTable* table) {
  *count = kMethodSlots;
  if (!table) return 0;
  return inheritTable(table, &kDbfntxOverrides, &dbfntx_super, "DBF");
}

// Gives back the reference on "DBF" that building the table took.
u16 dbfntx_wep(u32) {
  releaseDriverByName("DBF");
  return 1;
}

}  // namespace xbr
