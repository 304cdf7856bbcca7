// Field-list parameters of the native functions (field_list.h).
#include "rdd/field_list.h"

#include "core/memory.h"
#include "core/symbols.h"
#include "errors/raise.h"
#include "rdd/workarea.h"
#include "values/arrays.h"
#include "values/heap.h"
#include "values/item.h"

namespace xbr {

namespace {

constexpr u16 kFieldArgument = 1009;

// The field of wa a text names, or 0xFFFF.
u16 named_field(const WorkArea* wa, const Item& name) {
  const DynSymbol* sym = find_trimmed(string_text(name), name.length());
  // Names match by symbol address, not by text; a text without a symbol skips the loop, and the
  // first matching field wins.
  for (u16 i = 0; sym && i < wa->fieldCount; ++i)
    if (wa->fields[i].name == sym) return i;
  return 0xFFFF;
}

}  // namespace

bool field_list(WorkArea* wa, const Item* names, FieldList* out) {
  *out = FieldList{};
  // n stays 0 for a null pointer, NIL or an empty array, and 0 selects every field below.
  const u32 n = names && names->is_array() ? array_len(*names) : 0;
  if (names && names->type != T_NIL && !names->is_array()) {
    raise_argument("DBCMD", kFieldArgument, 0);
    return false;
  }
  // count is 16 bits wide: 65536 names would be cut to 0 and pass as an empty list.
  if (n > 0xFFFF) {
    raise_argument("DBCMD", kFieldArgument, 0);
    return false;
  }
  const u16 count = n ? static_cast<u16>(n) : wa->fieldCount;
  out->index = static_cast<u16*>(mem_alloc(2u * count + 2));
  out->count = count;
  Item element;
  for (u16 i = 0; i < count; ++i) {
    if (!n) {
      out->index[i] = i;
      continue;
    }
    set_nil(element);
    array_get(*names, i + 1u, MASK_ANY, element);
    // An element that is not text shares the unknown name's marker, so both fail below.
    const u16 field = (element.type & MASK_STRING) ? named_field(wa, element) : 0xFFFF;
    if (field == 0xFFFF) {
      // Freed before the raise, so on failure the caller holds an empty list with nothing to
      // release.
      free_field_list(out);
      raise_argument("DBCMD", kFieldArgument, 0);
      return false;
    }
    out->index[i] = field;
  }
  return true;
}

void free_field_list(FieldList* list) {
  mem_free(list->index);
  *list = FieldList{};
}

}  // namespace xbr
