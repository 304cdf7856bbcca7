// The "DBFNTX" driver's registration side: its init routine, GETFUNCTABLE,
// which builds its MethodTable on top of the "DBF" driver's, and WEP, run
// when the driver is unloaded.  The operations it overrides keep the NTX
// indexes of a table (ntx_area.h).
#include <cstring>

#include "rdd/builtin_drivers.h"
#include "rdd/driver_registry.h"
#include "rdd/ntx/ntx_area.h"

namespace xbr {

namespace {

u16 dbfntx_sys_name(WorkArea*, char* buffer) {
  std::strcpy(buffer, "DBFNTX");
  return 0;
}

u16 dbfntx_struct_size(WorkArea*, u16* out) {
  *out = sizeof(NtxArea);
  return 0;
}

constexpr MethodTable make_overrides() {
  MethodTable t{};  // null slots are inherited from "DBF"
  t.sysName = dbfntx_sys_name;
  t.structSize = dbfntx_struct_size;
  t.goBottom = ntx_go_bottom;
  t.goTo = ntx_go_to;
  t.goToId = ntx_go_to_id;
  t.goTop = ntx_go_top;
  t.seek = ntx_seek;
  t.forceRel = ntx_force_rel;
  t.skipRaw = ntx_skip_raw;
  t.flush = ntx_flush;
  t.goCold = ntx_go_cold;
  t.goHot = ntx_go_hot;
  t.close = ntx_close;
  t.pack = ntx_pack;
  t.zap = ntx_zap;
  t.orderListAdd = ntx_order_list_add;
  t.orderListClear = ntx_order_list_clear;
  t.orderListFocus = ntx_order_list_focus;
  t.orderListRebuild = ntx_order_list_rebuild;
  t.orderCondition = ntx_order_condition;
  t.orderCreate = ntx_order_create;
  t.orderInfo = ntx_order_info;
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
