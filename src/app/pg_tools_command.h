// `xbr dbf2pg TABLE.dbf [INDEX.ntx ...]` and `xbr pg2dbf TABLE`: a DBF table
// with its memos and NTX indexes to a table of the "PGSQL" driver and back
// (docs/sql-driver.md).
//
// Both need a started run-time (the drivers, key expressions compiled and
// run over records), so the command builds a one-procedure program whose
// MAIN calls __XBRPGTOOL with the command and the names, and the caller
// runs it in front of the system modules.  The server is the one XBR_PGSQL
// names, the schema XBR_PGSQL_SCHEMA's.
#pragma once

#include <string>

namespace xbr {

// The assembler text of that program; false with a message for a usage
// error (exit status 2).
bool pg_tool_program_source(int argc, char** argv, std::string* source, std::string* error);

// __XBRPGTOOL(cCommand, cName [, cIndex...]): "DBF2PG" uploads the table
// with COPY (records in record order, deletion marks and memos with them)
// and makes an order for each index from its header; "PG2DBF" writes the
// table, its memos and every order of it as DBF, DBT and NTX files in the
// current directory.  A progress line goes to a terminal.  Errors are
// reported by the error system and end the run.
void fn_xbrpgtool();

}  // namespace xbr
