// The "PGSQL" driver's registration side: its init routine, GETFUNCTABLE,
// which builds its MethodTable on top of the "DBF" driver's (whose field
// reads and writes on the record buffer it keeps), and WEP, run when the
// driver is unloaded.
#include "rdd/builtin_drivers.h"
#include "rdd/driver_registry.h"
#include "rdd/pgsql/pg_area.h"

namespace xbr {

namespace {

constexpr MethodTable make_overrides() {
  MethodTable t{};  // null slots are inherited from "DBF"
  t.goBottom = pg_go_bottom;
  t.goTo = pg_go_to;
  t.goTop = pg_go_top;
  t.seek = pg_seek;
  t.forceRel = pg_force_rel;
  t.skipRaw = pg_skip_raw;
  t.append = pg_append;
  t.flush = pg_flush;
  t.getValue = pg_get_value;
  t.getVarLen = pg_get_var_len;
  t.goCold = pg_go_cold;
  t.goHot = pg_go_hot;
  t.putValue = pg_put_value;
  t.recCount = pg_rec_count;
  t.close = pg_close;
  t.create = pg_create;
  t.info = pg_info;
  t.newArea = pg_new_area;
  t.open = pg_open;
  t.release = pg_release;
  t.structSize = pg_struct_size;
  t.sysName = pg_sys_name;
  t.pack = pg_pack;
  t.zap = pg_zap;
  t.orderListAdd = pg_order_list_add;
  t.orderListClear = pg_order_list_clear;
  t.orderListFocus = pg_order_list_focus;
  t.orderListRebuild = pg_order_list_rebuild;
  t.orderCondition = pg_order_condition;
  t.orderCreate = pg_order_create;
  t.orderInfo = pg_order_info;
  t.lock = pg_lock;
  t.unLock = pg_unlock;
  return t;
}

const MethodTable kPgsqlOverrides = make_overrides();

}  // namespace

MethodTable pgsql_super{};

u32 pgsql_init(u32, u32, u32, u32) { return 1; }

u16 pgsql_get_func_table(u16* count, MethodTable* table) {
  *count = kMethodSlots;
  if (!table) return 0;
  return inheritTable(table, &kPgsqlOverrides, &pgsql_super, "DBF");
}

// Gives back the reference on "DBF" that building the table took.
u16 pgsql_wep(u32) {
  releaseDriverByName("DBF");
  return 1;
}

}  // namespace xbr
