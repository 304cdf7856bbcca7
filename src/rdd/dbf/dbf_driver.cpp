// The "DBF" driver's registration side: its init routine, GETFUNCTABLE,
// which builds its MethodTable from the default table and the overrides
// below, and the table of those overrides.
#include "rdd/builtin_drivers.h"
#include "rdd/dbf/dbf_area.h"
#include "rdd/driver_registry.h"

namespace xbr {

namespace {

constexpr MethodTable make_overrides() {
  MethodTable t{};  // null slots are inherited from the default table
  t.bof = dbf_bof;
  t.eof = dbf_eof;
  t.found = dbf_found;
  t.goBottom = dbf_go_bottom;
  t.goTo = dbf_go_to;
  t.goToId = dbf_go_to_id;
  t.goTop = dbf_go_top;
  t.skip = dbf_skip;
  t.skipRaw = dbf_skip_raw;
  t.addField = dbf_add_field;
  t.append = dbf_append;
  t.deleteRec = dbf_delete_rec;
  t.deleted = dbf_deleted;
  t.flush = dbf_flush;
  t.getRec = dbf_get_rec;
  t.getValue = dbf_get_value;
  t.getVarLen = dbf_get_var_len;
  t.goCold = dbf_go_cold;
  t.goHot = dbf_go_hot;
  t.putRec = dbf_put_rec;
  t.putValue = dbf_put_value;
  t.recall = dbf_recall;
  t.recCount = dbf_rec_count;
  t.recNo = dbf_rec_no;
  t.setFieldExtent = dbf_set_field_extent;
  t.close = dbf_close;
  t.create = dbf_create;
  t.info = dbf_info;
  t.newArea = dbf_new_area;
  t.open = dbf_open;
  t.release = dbf_release;
  t.structSize = dbf_struct_size;
  t.sysName = dbf_sys_name;
  t.pack = dbf_pack;
  t.trans = dbf_trans;
  t.transRec = dbf_trans_rec;
  t.sort = dbf_sort;
  t.zap = dbf_zap;
  t.childEnd = dbf_child_end;
  t.childStart = dbf_child_start;
  t.childSync = dbf_child_sync;
  t.forceRel = dbf_force_rel;
  t.setFilter = dbf_set_filter;
  t.lock = dbf_lock;
  t.unLock = dbf_unlock;
  return t;
}

constexpr MethodTable kDbfOverrides = make_overrides();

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
