// Native functions that copy records between the current table and another
// one through the trans operation.
//
// __DBCOPY(cFile, [aFields], [bFor], [bWhile], [nNext], [nRecord], [lRest],
// [cDriver]) creates cFile with the fields aFields names (all fields when
// it is absent or empty), through cDriver or the current table's driver,
// and copies the records of the scope into it; memo texts go into the new
// table's own memo file and deleted records stay deleted.
//
// __DBAPP(cFile, [aFields], [bFor], [bWhile], [nNext], [nRecord], [lRest],
// [cDriver]) opens cFile (shared, read-only) and appends the records of the
// scope, evaluated in cFile, to the current table: each field of the current
// table that aFields names (all by default) takes the value of the field of
// the same name in cFile; fields cFile lacks stay blank.
//
// Both leave the current area current; the other table is closed again.
// Argument errors are DBCMD argument errors: 1005 without a file name,
// 1009 for an aFields that is not an array of field names of the current
// table or a scope parameter of the wrong type, 1012 for __DBAPP of the
// current table's own file or __DBCOPY onto a table some area holds open,
// 1015 for a driver that does not exist.
#include <cstring>

#include "core/memory.h"
#include "core/symbols.h"
#include "errors/raise.h"
#include "rdd/database.h"
#include "rdd/database_functions.h"
#include "rdd/driver_registry.h"
#include "rdd/field_list.h"
#include "rdd/method_table.h"
#include "rdd/scope_arguments.h"
#include "rdd/side_tables.h"
#include "rdd/workarea.h"
#include "rdd/workareas.h"
#include "values/api.h"
#include "values/frame.h"
#include "values/heap.h"
#include "values/item.h"
#include "values/stack.h"

namespace xbr {

namespace {

constexpr u16 kFileMissing = 1005;
constexpr u16 kAppendToItself = 1012;
constexpr u16 kOntoItself = 1012;

bool unwinding() { return vm.call_status == kUnwind; }

void ret_nil_unless_unwinding() {
  if (!unwinding()) ret_nil();
}

const Item* file_parameter() {
  const Item* file = par_item(1);
  if (file && (file->type & MASK_STRING) && file->length() > 0) return file;
  raise_argument("DBCMD", kFileMissing, 0);
  return nullptr;
}

// The field of `from` named like field `index` of `to`, or 0xFFFF.
u16 same_name(const WorkArea* from, const WorkArea* to, u16 index) {
  const DynSymbol* name = to->fields[index].name;
  for (u16 i = 0; i < from->fieldCount; ++i)
    if (from->fields[i].name == name) return i;
  return 0xFFFF;
}

// Whether two areas hold the same table file (by its full name).
bool same_file(WorkArea* a, WorkArea* b) {
  Item* x = pool_alloc(nullptr);
  Item* y = pool_alloc(nullptr);
  bool same = a->methods->info(a, 10, x) == 0 && b->methods->info(b, 10, y) == 0 && (x->type & MASK_STRING) &&
              (y->type & MASK_STRING) && x->length() == y->length() &&
              std::memcmp(string_text(*x), string_text(*y), x->length()) == 0;
  pool_release(y);
  pool_release(x);
  return same;
}

}  // namespace

void fn_dbcopy() {
  WorkArea* wa = current_workarea_or_raise();
  if (!wa) return;
  const Item* file = file_parameter();
  if (!file) return;
  FieldList fields{};
  if (!field_list(wa, par_item(2), &fields)) return;
  TransInfo info{};
  MethodTable* table = nullptr;
  if (scope_arguments(3, &info.scope)) table = side_driver(wa, par_item(8));
  if (!table) {
    free_field_list(&fields);
    return;
  }
  const u16 current = current_area_number();
  WorkArea* to = nullptr;
  if (names_open_table(*file, table)) {
    releaseDriver(table);
    raise_argument("DBCMD", kOntoItself, 0);
  } else {
    to = create_side_table(wa, *file, table, fields.index, fields.count);
  }
  if (to) {
    auto* pairs = static_cast<u16*>(mem_alloc(4u * fields.count + 4));
    bool same_layout = fields.count == wa->fieldCount && to->methods == wa->methods;
    for (u16 i = 0; i < fields.count; ++i) {
      pairs[2 * i] = fields.index[i];
      pairs[2 * i + 1] = i;
      same_layout = same_layout && fields.index[i] == i;
    }
    info.destination = to;
    info.flags = same_layout ? TRANS_SAME_LAYOUT : 0;
    info.fieldCount = fields.count;
    info.fieldPairs = pairs;
    wa->methods->trans(wa, &info);
    close_side_table(to);
    mem_free(pairs);
  }
  free_field_list(&fields);
  make_area_current(current);
  ret_nil_unless_unwinding();
}

void fn_dbapp() {
  WorkArea* wa = current_workarea_or_raise();
  if (!wa) return;
  const Item* file = file_parameter();
  if (!file) return;
  FieldList fields{};
  if (!field_list(wa, par_item(2), &fields)) return;
  TransInfo info{};
  MethodTable* table = nullptr;
  if (scope_arguments(3, &info.scope)) table = side_driver(wa, par_item(8));
  if (!table) {
    free_field_list(&fields);
    return;
  }
  const u16 current = current_area_number();
  WorkArea* from = open_side_table(*file, table);
  if (from && same_file(from, wa)) {
    // The records appended would be read again as the scope goes on.
    close_side_table(from);
    from = nullptr;
    raise_argument("DBCMD", kAppendToItself, 0);
  }
  if (from) {
    auto* pairs = static_cast<u16*>(mem_alloc(4u * fields.count + 4));
    u16 n = 0;
    for (u16 i = 0; i < fields.count; ++i) {
      const u16 source = same_name(from, wa, fields.index[i]);
      if (source == 0xFFFF) continue;
      pairs[2 * n] = source;
      pairs[2 * n + 1] = fields.index[i];
      ++n;
    }
    info.destination = wa;
    info.fieldCount = n;
    info.fieldPairs = pairs;
    from->methods->trans(from, &info);
    close_side_table(from);
    mem_free(pairs);
  }
  free_field_list(&fields);
  make_area_current(current);
  ret_nil_unless_unwinding();
}

}  // namespace xbr
