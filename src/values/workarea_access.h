// What the interpreter needs from the database layer to reach fields by
// name and to switch workareas: the current workarea number, the workarea
// a number holds, the FieldRecord chains of the DynSymbols, and the three
// field operations of a workarea's MethodTable (getValue slot 22,
// getVarLen slot 23, putValue slot 27).
//
// The workarea operations arrive through a small table that the database
// core installs once it can open tables; until then no workarea holds a
// table, so every field lookup finds none and every name falls through to
// the memvars.  The current area number lives here: 0 until the first
// selection, then 1 to 255.
#pragma once

#include <cassert>

#include "core/symbols.h"
#include "core/types.h"
#include "values/item.h"

namespace xbr {

struct WorkArea;  // one open table, owned by the database core

// One field of an open workarea, chained to the DynSymbol of its name.
// Opening a table pushes each record onto the front of its name's chain
// (DynSymbol::fields); closing unlinks it.
struct FieldRecord {
  u16 type;      // ItemType of the values: T_STRING, T_DOUBLE, T_DATE, T_LOGICAL, T_MEMO
  u16 type_ext;  // 70 ('F') for a numeric field declared with letter F, else 0
  u16 len;       // width in the record
  u16 dec;       // decimals
  u16 area;      // the owning workarea number
  DynSymbol* name;
  FieldRecord* next;  // next field of the same name in another open area
};

// The database core's side.  Every operation answers a u16 status, 0 on
// success.
struct WorkareaOps {
  WorkArea* (*area_at)(u16 number);  // null when the number holds no table
  u16 (*field_index)(WorkArea* wa, const FieldRecord* field);  // 0-based position
  u16 (*get_value)(WorkArea* wa, u16 index, Item* value);      // slot 22
  u16 (*get_var_len)(WorkArea* wa, u16 index, u32* length);    // slot 23
  u16 (*put_value)(WorkArea* wa, u16 index, Item* value);      // slot 27
};

// Installs the operations (null puts back the state with no table open).
void install_workarea_ops(const WorkareaOps* ops);

// The state behind workarea_ops and current_area_number, which every field
// instruction asks for: visible here so that both are inline.  Written only
// through install_workarea_ops and set_current_area_number.
extern const WorkareaOps* installed_workarea_ops;
extern u16 selected_area_number;

inline const WorkareaOps& workarea_ops() { return *installed_workarea_ops; }

inline constexpr u16 kAreaCount = 256;  // numbers 1 to 255; 0 stands for the current one

inline u16 current_area_number() { return selected_area_number; }
void set_current_area_number(u16 number);
// The lowest number from 1 to 255 that holds no table, 0 when all do.
u16 first_free_area();
// The field of sym in workarea `area`, walking the symbol's field chain.
inline FieldRecord* field_in_area(const DynSymbol* sym, u16 area) {
  for (FieldRecord* f = sym->fields; f; f = f->next)
    if (f->area == area) return f;
  return nullptr;
}
// Strings and memos: a value of field f needs a body of its length before
// getValue can fill it.
inline bool field_needs_body(const FieldRecord& f) { return f.type == T_STRING || f.type == T_MEMO; }
// Prepares slot for a value of a field that needs no body (a number, a
// logical or a date), from the FieldRecord alone: its type, the field's
// length as width, for a T_DOUBLE its decimals.
inline void prepare_field_item(Item& slot, const FieldRecord& f) {
  assert(!field_needs_body(f));
  slot.type = f.type;
  slot.aux = 0;
  slot.width = f.len;
  slot.decimals = f.type == T_DOUBLE ? f.dec : 0;
  slot.v.bits = 0;
}
// Pushes the value of field `index` (its FieldRecord f) of wa, read through
// ops: an Item prepared from the field (type, width and decimals, or a
// string of the value's length) and filled by get_value.  On a driver
// failure nothing stays pushed and the driver's status is the answer.
u16 push_field_through(const WorkareaOps& ops, WorkArea* wa, u16 index, const FieldRecord& f);

}  // namespace xbr
