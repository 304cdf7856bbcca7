// Built-in functions of the "PGSQL" driver.
#pragma once

namespace xbr {

// PGSQLCONNECT(cConn, [cSchema]): the connection text (libpq keywords or a
// URI) and schema of the tables opened from now on; the result is whether
// a connection with them could be made.  PGSQLCONNECT() keeps the setting
// and only tries it.
void fn_pgsqlconnect();

}  // namespace xbr
