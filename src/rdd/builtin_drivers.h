// The entry points of the two built-in drivers, which the driver section
// lists: "DBF" (tables with memo files), inheriting from the default
// table, and "DBFNTX" (the same with index files), inheriting from "DBF".
//
// Each driver keeps an override table (null slots are inherited) and a
// super table, the complete table of its parent as it stood when the
// driver's own table was built; an overriding operation calls the one it
// replaces through the super table.
#pragma once

#include "core/types.h"
#include "rdd/method_table.h"

namespace xbr {

u32 dbf_init(u32, u32, u32, u32);
u16 dbf_get_func_table(u16* count, MethodTable* table);
extern MethodTable dbf_super;

u32 dbfntx_init(u32, u32, u32, u32);
u16 dbfntx_get_func_table(u16* count, MethodTable* table);
u16 dbfntx_wep(u32);
extern MethodTable dbfntx_super;

// "PGSQL": tables on a PostgreSQL server, inheriting from "DBF" (rdd/pgsql).
u32 pgsql_init(u32, u32, u32, u32);
u16 pgsql_get_func_table(u16* count, MethodTable* table);
u16 pgsql_wep(u32);

}  // namespace xbr
