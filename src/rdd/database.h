// The database layer's part of start-up and shutdown, and the selection of
// the current workarea.
#pragma once

#include "core/types.h"
#include "rdd/workarea.h"

namespace xbr {

// EVENT_STARTUP: the exclusive-open default (setting 8) becomes true, the
// AreaTable is allocated and no default driver is set.
// EVENT_SHUTDOWN: every workarea is closed, every driver unloaded, the
// AreaTable and the default driver name freed.
void database_notify(u16 event);

// Makes area n current (0 = the lowest free one) and returns the previous
// number; no free area left is the fatal error 1101.
u16 SelectArea(u16 n);
// Makes area n (1 to 255, or 0 for "none selected yet") current as it is,
// keeping entry 0 of the AreaTable equal to it.
void make_area_current(u16 n);

// Closes and releases the table of every area 1 to 255, then selects area 1.
void CloseAllAreas();

// The field operations of the AreaTable's workareas, as the interpreter is
// given them while the table exists.
extern const WorkareaOps area_table_field_ops;
inline const WorkareaOps& area_table_ops() { return area_table_field_ops; }

// What two of those operations do, for the interpreter's field instructions
// to do in place while they are the ones installed: the workarea a number
// holds (null for none), and a field's position in its workarea.
inline WorkArea* table_area(u16 number) { return area_table && number < kAreaCount ? area_table[number] : nullptr; }
inline u16 table_field_index(const WorkArea* wa, const FieldRecord* field) {
  return static_cast<u16>(field - wa->fields);
}
// The workarea a number holds while the database core's own operations are
// the ones installed (null otherwise, or when it holds none): what the
// field instructions may use in place.
inline WorkArea* direct_area(u16 number) {
  return &workarea_ops() == &area_table_ops() ? table_area(number) : nullptr;
}

}  // namespace xbr
