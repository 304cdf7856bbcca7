// The driver's narrow view of a PostgreSQL client: a link to a server, a
// statement with parameters, and the rows it gives back.
//
// Values never become statement text: they travel as parameters ($1, $2,
// ...), in text form, or in binary form where the flag says so (key
// bytes).  A build without libpq gets the same calls, every one of which
// fails with a message saying so.
//
// Every link is made with a connect timeout, a statement timeout and TCP
// keepalives, and every answer is awaited for at most the statement
// timeout and two seconds: a server that is gone or stopped gives an error
// within that time instead of a hang, and the link is then given up (its
// session, with its locks, ends).  XBR_PGSQL_TIMEOUT sets the statement
// timeout in seconds (60 by default).
#pragma once

#include "core/types.h"

namespace xbr {

struct PgLink;
struct PgRows;

inline constexpr u32 kPgMessageSize = 512;

// Seconds a connection attempt may take, and milliseconds a statement may
// unless XBR_PGSQL_TIMEOUT says otherwise.
inline constexpr u32 kPgConnectTimeout = 10;
inline constexpr u32 kPgStatementTimeout = 60000;

// A link for the connection text (a libpq keyword list or URI); null with
// the reason in message when none could be made.
PgLink* pg_connect(const char* conninfo, char* message);
void pg_disconnect(PgLink* link);
// Bulk work (building an order, a pack, a COPY) may take up to
// kPgBulkTimeout seconds a statement; bulk false returns to the usual
// timeout.  False with the reason when the setting could not be sent.
inline constexpr u32 kPgBulkTimeout = 3600;
bool pg_set_patience(PgLink* link, bool bulk, char* message);

// Seconds a statement of the link may take now (0 without a link).
u32 pg_statement_seconds(const PgLink* link);
// The link still stands (the server has not gone away under it).
bool pg_link_ok(const PgLink* link);
// The server process serving the link (0 without one).
int pg_server_pid(const PgLink* link);

// Runs one statement.  values[i] null is SQL NULL; binary[i] (may be null)
// marks binary values, whose lengths are lengths[i].  Null only when the
// link is gone; otherwise check pg_rows_ok.
PgRows* pg_run(PgLink* link, const char* sql, int count, const char* const* values, const int* lengths,
               const int* binary);
// The same through a statement prepared once per link under name.
// results 1 asks for every column of the answer in binary form.
PgRows* pg_run_prepared(PgLink* link, const char* name, const char* sql, int count, const char* const* values,
                        const int* lengths, const int* binary, int results = 0);
// Sends a statement (prepared once per link under name) without waiting
// for its answer, which pg_take then gives (null when the link is gone);
// nothing else may be sent on the link in between.  False when the link
// failed.
bool pg_send_prepared(PgLink* link, const char* name, const char* sql, int count, const char* const* values,
                      const int* lengths, const int* binary, int results = 0);
PgRows* pg_take(PgLink* link);
// Runs text that takes no parameters (several statements allowed); true
// when every one succeeded.
bool pg_run_plain(PgLink* link, const char* sql, char* message);

bool pg_rows_ok(const PgRows* rows);
// The server's message for a failed statement (or the link's), first line.
void pg_rows_error(const PgLink* link, const PgRows* rows, char* message);
int pg_row_count(const PgRows* rows);
const char* pg_value(const PgRows* rows, int row, int column);
int pg_length(const PgRows* rows, int row, int column);
bool pg_is_null(const PgRows* rows, int row, int column);
// The column came in binary form; the type of its values (the server's
// type OID).
bool pg_binary(const PgRows* rows, int column);
u32 pg_type(const PgRows* rows, int column);
// Rows changed by an INSERT, UPDATE or DELETE.
u32 pg_affected(const PgRows* rows);
void pg_clear(PgRows* rows);

// COPY ... FROM STDIN: begin with the statement, then send data, then end;
// each false with a message on failure.
bool pg_copy_begin(PgLink* link, const char* sql, char* message);
bool pg_copy_send(PgLink* link, const char* data, u32 length, char* message);
bool pg_copy_end(PgLink* link, char* message);

// The connection text without its password, for messages: the host, port,
// database and user it names.
void pg_describe(const char* conninfo, char* out, u32 size);

}  // namespace xbr
