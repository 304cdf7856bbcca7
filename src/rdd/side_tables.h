// Tables that a native function opens beside the current one for the span
// of one call: the target of a copy or a sort, created with chosen fields of
// the current table, and the source of an append.  Each lies in the lowest
// free area, has no alias, and is closed again by close_side_table; the
// current area stays current.
#pragma once

#include "core/types.h"

namespace xbr {

struct Item;
struct MethodTable;
struct WorkArea;

// The driver named by a text of two or more characters, or by default the
// driver of wa; a reference is taken.  Null after the DBCMD argument error
// 1015 when the named driver does not exist.
MethodTable* side_driver(WorkArea* wa, const Item* name);

// Whether file, with table's default extension (or ext when given), names a
// table file that an area holds open: creating it would empty a table in use.
bool names_open_table(const Item& file, MethodTable* table, const char* ext = nullptr);

// Creates file through table with fields[0 .. count) of wa (0-based field
// numbers) and leaves it open; null after the error was raised.  The
// reference on table is the new area's (given back with it).
WorkArea* create_side_table(WorkArea* wa, const Item& file, MethodTable* table, const u16* fields, u16 count);

// Opens file through table, shared and read-only; null after the error was
// raised.  The reference on table is the new area's.
WorkArea* open_side_table(const Item& file, MethodTable* table);

void close_side_table(WorkArea* side);

}  // namespace xbr
