// Workareas as the native functions see them: naming one, opening a table
// into the current one, closing it, and the registration and default close
// and release that every driver's open, create, close and release end with.
#pragma once

#include "core/types.h"
#include "rdd/workarea.h"

namespace xbr {

struct Item;
struct MethodTable;
struct OpenInfo;
struct WorkArea;

// The area number an Item names: a number below 256, a text of digits, or
// an alias (raising the no-alias error until it is one).  0 for none, 0xFFFF
// when that error was left through BREAK.
u16 AreaNumberOf(const Item& it);

// The table of the current area, or null.
inline WorkArea* current_workarea() { return area_table ? area_table[0] : nullptr; }
// Raises the workarea-not-in-use error (DBCMD 2001); answers null.
WorkArea* no_current_workarea();
// The table of the current area; with none, the workarea-not-in-use error
// is raised and null answered.
inline WorkArea* current_workarea_or_raise() {
  WorkArea* wa = current_workarea();
  return wa ? wa : no_current_workarea();
}

// Opens a table into the current area (a new one when new_area is true),
// closing what it held.  Arguments may be null (absent).
void UseArea(const Item* new_area, const Item* driver, const Item* file, const Item* alias, const Item* shared,
             const Item* read_only);
void CloseArea();
// A zeroed workarea of the driver's size, its newArea done; null, with the
// driver's reference given back, when newArea fails.
WorkArea* new_workarea(MethodTable* table);

// The default open and create: the area's fields onto their names' chains,
// its alias, its AreaTable entry.  An alias error fails it (the table is
// then not registered at all).
u16 register_area(WorkArea* wa, OpenInfo* info);
u16 default_close(WorkArea* wa);
u16 default_release(WorkArea* wa);

}  // namespace xbr
