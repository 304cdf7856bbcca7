// Sorting a table into a new one.
//
// __DBSORT(cTargetFile, aFields, [bFor], [bWhile], [nNext], [nRecord], [lRest])
// creates cTargetFile with the structure of the current table, through the
// current table's driver, and fills it with the records of the scope in the
// order of aFields.  Each element of aFields names a field, optionally
// followed by a slash and options:  "NAME/D" sorts that field descending,
// "NAME/C" sorts a character field without regard to case, "NAME/A" is the
// default ascending order, and options combine ("NAME/DC").  Records equal
// on every key keep their order.  The target is closed afterwards and the
// current area stays current.
//
// Argument errors are DBCMD argument errors, as for the other natives: a
// missing target name (1005), an aFields that is not an array of texts
// naming fields of the table with known options (1009), a scope argument of
// the wrong type (1009), a target that an area holds open (1012).  The
// function stops after one.
#include <cstring>

#include "core/memory.h"
#include "core/national.h"
#include "core/symbols.h"
#include "errors/raise.h"
#include "rdd/database.h"
#include "rdd/database_functions.h"
#include "rdd/driver_registry.h"
#include "rdd/method_table.h"
#include "rdd/side_tables.h"
#include "rdd/sorter.h"
#include "rdd/workarea.h"
#include "rdd/workareas.h"
#include "values/api.h"
#include "values/arrays.h"
#include "values/frame.h"
#include "values/heap.h"
#include "values/stack.h"

namespace xbr {

namespace {

constexpr u16 kFileMissing = 1005;
constexpr u16 kFieldArgument = 1009;
constexpr u16 kTargetOpen = 1012;

bool unwinding() { return vm.call_status == kUnwind; }

// Parameter n when it is absent, NIL or of one of the types in mask; *out
// is null for absent or NIL.  False (after the argument error) otherwise.
bool optional(int n, u16 mask, Item** out) {
  Item* it = par_item(n);
  *out = nullptr;
  if (!it || it->type == T_NIL) return true;
  if (it->type & mask) {
    *out = it;
    return true;
  }
  raise_argument("DBCMD", kFieldArgument, 0);
  return false;
}

// One element of aFields as a field number (0-based) and key flags; false
// when it names no field of wa or has an unknown option.
bool parse_key(WorkArea* wa, const Item& element, u16* field, u16* flags) {
  if (!(element.type & MASK_STRING)) return false;
  const char* text = string_text(element);
  const u32 length = element.length();
  u32 name_end = 0;
  while (name_end < length && text[name_end] != '/') ++name_end;
  *flags = 0;
  for (u32 i = name_end + 1; i < length; ++i) {
    switch (Upper(static_cast<u8>(text[i]))) {
      case 'A': *flags &= static_cast<u16>(~SORT_DESCENDING); break;
      case 'D': *flags |= SORT_DESCENDING; break;
      case 'C': *flags |= SORT_IGNORE_CASE; break;
      case ' ': case '/': break;
      default: return false;
    }
  }
  const DynSymbol* sym = find_trimmed(text, name_end);
  for (u16 i = 0; sym && i < wa->fieldCount; ++i) {
    if (wa->fields[i].name == sym) {
      *field = i;
      return true;
    }
  }
  return false;
}

// A new table of wa's structure, created through wa's driver and left open
// without an alias in a free area; null after the error was raised.  A
// target that an area holds open is refused (DBCMD 1012): creating it would
// empty a table in use.
WorkArea* create_target(WorkArea* wa, const Item& file) {
  MethodTable* table = side_driver(wa, nullptr);
  if (!table) return nullptr;
  if (names_open_table(file, table)) {
    releaseDriver(table);
    raise_argument("DBCMD", kTargetOpen, 0);
    return nullptr;
  }
  auto* all = static_cast<u16*>(mem_alloc(2u * wa->fieldCount + 2));
  for (u16 i = 0; i < wa->fieldCount; ++i) all[i] = i;
  WorkArea* to = create_side_table(wa, file, table, all, wa->fieldCount);
  mem_free(all);
  return to;
}

}  // namespace

void fn_dbsort() {
  WorkArea* wa = current_workarea_or_raise();
  if (!wa) return;
  const Item* file = par_item(1);
  if (!file || !(file->type & MASK_STRING) || file->length() == 0) {
    raise_argument("DBCMD", kFileMissing, 0);
    return;
  }
  const Item* fields = par_item(2);
  const u32 count = fields && fields->is_array() ? array_len(*fields) : 0;
  if (count == 0 || count > 0xFFFF) {
    raise_argument("DBCMD", kFieldArgument, 0);
    return;
  }
  SortInfo info{};
  if (!optional(3, T_BLOCK, &info.trans.scope.forBlock) || !optional(4, T_BLOCK, &info.trans.scope.whileBlock) ||
      !optional(5, MASK_NUMERIC, &info.trans.scope.next) || !optional(6, MASK_NUMERIC, &info.trans.scope.record) ||
      !optional(7, T_LOGICAL, &info.trans.scope.rest))
    return;

  auto* keys = static_cast<u16*>(mem_alloc(4 * count));
  Item* element = pool_alloc(nullptr);
  bool good = true;
  for (u32 i = 0; good && i < count; ++i)
    good = array_get(*fields, i + 1, MASK_ANY, *element) && parse_key(wa, *element, &keys[2 * i], &keys[2 * i + 1]);
  pool_release(element);
  if (!good) {
    mem_free(keys);
    raise_argument("DBCMD", kFieldArgument, 0);
    return;
  }

  const u16 current = current_area_number();
  WorkArea* to = create_target(wa, *file);
  if (to) {
    auto* pairs = static_cast<u16*>(mem_alloc(4u * wa->fieldCount + 4));
    for (u16 i = 0; i < wa->fieldCount; ++i) pairs[2 * i] = pairs[2 * i + 1] = i;
    info.trans.destination = to;
    info.trans.flags = TRANS_SAME_LAYOUT;
    info.trans.fieldCount = wa->fieldCount;
    info.trans.fieldPairs = pairs;
    info.keys = keys;
    info.keyCount = static_cast<u16>(count);
    wa->methods->sort(wa, &info);
    if (to->methods->close(to) == 0) to->methods->release(to);
    mem_free(pairs);
  }
  mem_free(keys);
  make_area_current(current);
  if (!unwinding()) ret_nil();
}

}  // namespace xbr
