// The driver's errors, subsystem "PGSQL": plain driver errors, statements
// the server refused or could not answer (the operation and table named,
// with the server's message), and connections that could not be made
// (the host, port, database and user named, never a password).
#include <cstdio>

#include "rdd/pgsql/pg_area.h"

namespace xbr {

u16 pg_error(PgArea* a, u16 gencode, u16 subcode, u16 flags, u16 oscode) {
  return dbf_error(a, gencode, subcode, flags, oscode, a->tableName);
}

namespace {

u16 raise_with_operation(PgArea* a, u16 gencode, u16 subcode, u16 flags, const char* operation) {
  ErrorDescriptor d{};
  d.severity = 2;
  d.gencode = gencode;
  d.subcode = subcode;
  d.flags = flags;
  d.operation = operation;
  return a->methods->error(a, &d);
}

}  // namespace

u16 server_error(PgArea* a, const char* operation, PgRows* rows, u16 gencode, u16 subcode) {
  char message[kPgMessageSize];
  pg_rows_error(a->link, rows, message);
  char text[kPgMessageSize + 160];
  const bool gone = !pg_link_ok(a->link);
  std::snprintf(text, sizeof text, "%s %s.%s: %s%s", operation, a->schema, a->table, gone ? "connection lost: " : "",
                message);
  const u16 status = raise_with_operation(a, gencode, subcode, 0, text);
  return status ? status : 1;
}

u16 connect_error(PgArea* a, const char* message) {
  char where[256];
  pg_describe(pg_conninfo(), where, sizeof where);
  char text[kPgMessageSize + 320];
  std::snprintf(text, sizeof text, "CONNECT %s (%s): %s", a->table[0] ? a->table : "?", where, message);
  return raise_with_operation(a, 21, 1001, EF_CANRETRY | EF_CANDEFAULT, text);
}

}  // namespace xbr
