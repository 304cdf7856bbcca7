// Native functions on tables and workareas as wholes: opening, closing and
// selecting areas, creating a table and reading its shape, fields by
// position, the header's figures, the table hooks, the record cache, and
// the names of the machine and the user.
//
// Each works on the current workarea; where one is needed and the area is
// free, the workarea-not-in-use error (DBCMD 2001) is raised and the
// function returns without acting.  Argument errors are DBCMD argument
// errors: they come back only through a BREAK, and the function then stops.
// While a BREAK unwinds the ReturnItem carries its value, so a function
// whose operation came back unwinding sets no result.
#include <cstring>

#include "core/exit.h"
#include "core/memory.h"
#include "core/settings.h"
#include "core/symbols.h"
#include "errors/raise.h"
#include "os/file_layer.h"
#include "platform/process.h"
#include "rdd/database.h"
#include "rdd/database_functions.h"
#include "rdd/dbf/dbf_area.h"
#include "rdd/driver_registry.h"
#include "rdd/field_values.h"
#include "rdd/method_table.h"
#include "rdd/table_hooks.h"
#include "rdd/workarea.h"
#include "rdd/workareas.h"
#include "values/api.h"
#include "values/arrays.h"
#include "values/frame.h"
#include "values/heap.h"
#include "values/stack.h"

namespace xbr {

Item* pending_table_hooks[kTableHookCount] = {};

void release_pending_hooks() {
  for (Item*& h : pending_table_hooks) {
    if (h) pool_release(h);
    h = nullptr;
  }
}

namespace {

constexpr u16 kFileMissing = 1005;
constexpr u16 kBadStructure = 1014;
constexpr u16 kNoDriver = 1015;
constexpr u16 kFieldArgument = 1009;

bool unwinding() { return vm.call_status == kUnwind; }

// The driver a function names (a text of two or more characters that a
// linked driver has), else the default driver; null when there is none.
MethodTable* driver_for(const Item* name) {
  if (name && (name->type & MASK_STRING) && name->length() >= 2) {
    char text[kDriverNameMax + 1];
    const u32 n = name->length() < kDriverNameMax ? name->length() : kDriverNameMax;
    std::memcpy(text, string_text(*name), n);
    text[n] = 0;
    return driverExists(text) ? acquireDriver(text) : nullptr;
  }
  const char* stored = stored_default_driver();
  return stored ? acquireDriver(stored) : nullptr;
}

// The 1-based field number parameter n names in wa, or 0 after its error.
u16 field_number(WorkArea* wa, int n) {
  const Item* it = par_item(n);
  const i32 v = it && (it->type & MASK_NUMERIC) ? to_int32(*it) : 0;
  if (v < 1 || v > wa->fieldCount) {
    raise_argument("DBCMD", kFieldArgument, 0);
    return 0;
  }
  return static_cast<u16>(v);
}

void ret_info(u16 what) {
  WorkArea* wa = current_workarea();
  if (!wa) {
    ret_long(0);
    return;
  }
  Item* out = pool_alloc(nullptr);
  const u16 status = wa->methods->info(wa, what, out);
  if (!unwinding()) {
    if (status == 0) return_item() = *out;
    else ret_long(0);
  }
  pool_release(out);
}

}  // namespace

void fn_dbusearea() {
  UseArea(par_item(1), par_item(2), par_item(3), par_item(4), par_item(5), par_item(6));
  if (!unwinding()) ret_nil();
}

void fn_dbclosearea() {
  CloseArea();
  if (!unwinding()) ret_nil();
}

void fn_dbcloseall() {
  CloseAllAreas();
  if (!unwinding()) ret_nil();
}

// DBSELECTAREA(nArea | cAlias): 0 selects the lowest free area.
void fn_dbselectarea() {
  const Item* it = par_item(1);
  const u16 n = it ? AreaNumberOf(*it) : 0;
  if (n == 0xFFFF) return;
  SelectArea(n);
  ret_nil();
}

// SELECT([cAlias]): the current area's number, or the area of an alias (0
// when the name is no alias; no error).
void fn_select() {
  const Item* it = par_item(1);
  if (!it || !(it->type & MASK_STRING)) {
    ret_long(current_area_number());
    return;
  }
  const u8* s = reinterpret_cast<const u8*>(string_text(*it));
  u32 n = it->length(), i = 0;
  while (i < n && s[i] == ' ') ++i;
  if (i < n && s[i] >= '0' && s[i] <= '9') {
    ret_long(AreaNumberOf(*it));
    return;
  }
  const DynSymbol* sym = find_trimmed(string_text(*it), n);
  const u16 area = sym ? sym->area : 0;
  ret_long(area < kAreaCount ? area : 0);
}

// ALIAS([nArea]): the alias of that area (the current one by default), or "".
void fn_alias() {
  const Item* it = par_item(1);
  u16 n = current_area_number();
  if (it && (it->type & MASK_NUMERIC)) {
    const i32 v = to_int32(*it);
    n = v >= 0 && v < kAreaCount ? static_cast<u16>(v) : 0xFFFF;
    if (v == 0) n = current_area_number();
  }
  WorkArea* wa = n < kAreaCount && area_table ? area_table[n] : nullptr;
  ret_string(wa && wa->alias ? symbol_name(wa->alias) : "");
}

void fn_used() { ret_logical(current_workarea() != nullptr); }

// RDDNAME(): the current area's driver.
void fn_rddname() {
  WorkArea* wa = current_workarea_or_raise();
  if (!wa) return;
  char name[64] = "";
  wa->methods->sysName(wa, name);
  ret_string(name);
}

// TABLEEXT(): the table file extension of the current area's driver, or of
// the default driver when the area is free.
void fn_tableext() {
  Item* out = pool_alloc(nullptr);
  if (WorkArea* wa = current_workarea()) {
    wa->methods->info(wa, 9, out);
  } else {
    MethodTable* table = acquireDriver(DefaultDriverName());
    if (!table) fatal(9005);
    table->info(nullptr, 9, out);
    releaseDriver(table);
  }
  return_item() = *out;
  pool_release(out);
}

// DBCREATE(cFile, aStruct [, cDriver]): the table is made in a free area of
// its own and closed again; the current area is left as it was.
void fn_dbcreate() {
  const Item* file = par_item(1);
  const Item* structure = par_item(2);
  if (!file || !(file->type & MASK_STRING)) {
    raise_argument("DBCMD", kFileMissing, 0);
    return;
  }
  if (!structure || !structure->is_array()) {
    raise_argument("DBCMD", kBadStructure, 0);
    return;
  }
  MethodTable* table = driver_for(par_item(3));
  if (!table) {
    raise_argument("DBCMD", kNoDriver, 0);
    return;
  }
  const u16 area = first_free_area();
  if (area == 0) fatal(1101);
  WorkArea* wa = new_workarea(table);
  if (!wa) return;
  Item* shape = pool_alloc(structure);
  const u16 fields = table->createFields(wa, shape);
  pool_release(shape);
  if (fields != 0) {
    table->release(wa);
    raise_argument("DBCMD", kBadStructure, 0);
    return;
  }
  char* name = mem_strndup(string_text(*file), file->length());
  OpenInfo info{area, name, "", 0, 0};
  if (table->create(wa, &info) == 0) table->close(wa);
  table->release(wa);
  mem_free(name);
  if (!unwinding()) ret_nil();
}

// DBSTRUCT(): {{cName, cType, nLen, nDec}, ...} of the current table; an
// empty array when the area is free.
void fn_dbstruct() {
  WorkArea* wa = current_workarea();
  const u16 n = wa ? wa->fieldCount : 0;
  new_array(n);
  Item* list = pool_alloc(&return_item());
  Item* part = pool_alloc(nullptr);
  for (u16 i = 1; i <= n; ++i) {
    new_array(4);
    Item* row = pool_alloc(&return_item());
    for (u16 what = 1; what <= 4; ++what) {
      wa->methods->fieldInfo(wa, i, what, part);
      array_put(*row, what, *part);
    }
    array_put(*list, i, *row);
    pool_release(row);
  }
  return_item() = *list;
  pool_release(part);
  pool_release(list);
}

// FIELDPOS(cName): the 1-based number of the field, 0 when there is none.
void fn_fieldpos() {
  WorkArea* wa = current_workarea();
  const Item* it = par_item(1);
  if (!wa || !it || !(it->type & MASK_STRING)) {
    ret_long(0);
    return;
  }
  const DynSymbol* sym = find_trimmed(string_text(*it), it->length());
  for (u16 i = 0; sym && i < wa->fieldCount; ++i) {
    if (wa->fields[i].name == sym) {
      ret_long(i + 1);
      return;
    }
  }
  ret_long(0);
}

void fn_fieldget() {
  WorkArea* wa = current_workarea_or_raise();
  if (!wa) return;
  const u16 n = field_number(wa, 1);
  if (n == 0) return;
  if (push_field_value(wa, static_cast<u16>(n - 1)) != 0) return;
  const Item value = stack_top();
  pop();
  if (!unwinding()) return_item() = value;
}

// FIELDPUT(n, value): the value stored, as assignments answer.
void fn_fieldput() {
  WorkArea* wa = current_workarea_or_raise();
  if (!wa) return;
  const u16 n = field_number(wa, 1);
  if (n == 0) return;
  Item* value = par_item(2);
  if (!value) {
    ret_nil();
    return;
  }
  const Item kept = *value;
  if (wa->methods->putValue(wa, static_cast<u16>(n - 1), value) != 0) return;
  if (!unwinding()) return_item() = kept;
}

void fn_lastrec() {
  WorkArea* wa = current_workarea();
  u32 n = 0;
  if (wa) wa->methods->recCount(wa, &n);
  if (!unwinding()) ret_long(static_cast<i32>(n));
}

void fn_header() { ret_info(3); }
void fn_recsize() { ret_info(7); }

void fn_lupdate() {
  if (!current_workarea()) {
    ret_date_text(nullptr);
    return;
  }
  ret_info(4);
}

// SETTABLEHOOKS([b1] ... [b8]): the blocks the next opened table runs.
void fn_settablehooks() {
  for (u16 k = 0; k < kTableHookCount; ++k) {
    if (pending_table_hooks[k]) pool_release(pending_table_hooks[k]);
    const Item* it = par_item(k + 1);
    pending_table_hooks[k] = it && it->type == T_BLOCK ? pool_alloc(it) : nullptr;
  }
  ret_nil();
}

// DBCACHE([nBytes]): the record cache of exclusive tables opened from now
// on (0: none); answers the size before.
void fn_dbcache() {
  const double previous = static_cast<double>(table_cache_bytes);
  const Item* it = par_item(1);
  if (it && (it->type & MASK_NUMERIC)) {
    const double v = it->type == T_DOUBLE ? it->v.d : it->v.l;
    table_cache_bytes = v > 0 ? (v < 4294967296.0 ? static_cast<u64>(v) : 0xFFFFFFFFull) : 0;
  }
  ret_double(previous);
}

void fn_netname() {
  char name[COMPUTER_NAME_SIZE];
  ret_string(computer_name(name));
}

// USERNAME(): the login name of the process's owner, "" when unknown.
void fn_username() {
  char name[65] = "";
  u32 size = sizeof name - 1;
  if (!platform::GetUserNameA(name, &size)) name[0] = 0;
  name[sizeof name - 1] = 0;
  ret_string(name);
}

}  // namespace xbr
