// The fields a native function's field-list parameter names: an array of
// field names of a table, or all its fields when the parameter is absent,
// NIL or an empty array.
#pragma once

#include "core/types.h"

namespace xbr {

struct Item;
struct WorkArea;

struct FieldList {
  u16* index;  // 0-based field numbers of the table, in the list's order
  u16 count;
};

// Fills out (free it with free_field_list); false after the DBCMD argument
// error 1009 for a parameter that is not an array of texts naming fields
// of wa (blanks around a name and its case do not matter).
bool field_list(WorkArea* wa, const Item* names, FieldList* out);
void free_field_list(FieldList* list);

}  // namespace xbr
