// The PostgreSQL client calls behind pg_client.h, over libpq; without
// libpq, the same calls failing with a message.
#include "rdd/pgsql/pg_client.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/memory.h"

#ifdef XBR_HAVE_LIBPQ
#include <libpq-fe.h>
#include <poll.h>

#include "rdd/pgsql/pg_libpq.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#endif

namespace xbr {

namespace {

// Copies the first line of text into message (kPgMessageSize bytes).
void first_line(const char* text, char* message) {
  if (!message) return;
  u32 n = 0;
  while (text && text[n] && text[n] != '\n' && n < kPgMessageSize - 1) ++n;
  if (text) std::memcpy(message, text, n);
  message[n] = 0;
}

}  // namespace

#ifdef XBR_HAVE_LIBPQ

inline constexpr u32 kMaxPrepared = 64;

struct PgLink {
  PGconn* conn;                  // null once the link was given up
  char* prepared[kMaxPrepared];  // names prepared on this link
  u32 preparedCount;
  u32 timeout;                   // seconds a statement may take now
  char lost[kPgMessageSize];     // why the link was given up
};

struct PgRows {
  PGresult* result;
};

namespace {

// Seconds a statement may take: XBR_PGSQL_TIMEOUT, else kPgStatementTimeout.
u32 timeout_seconds() {
  const char* t = std::getenv("XBR_PGSQL_TIMEOUT");
  const long v = t ? std::strtol(t, nullptr, 10) : 0;
  return v > 0 && v < 86400 ? static_cast<u32>(v) : kPgStatementTimeout / 1000;
}

i64 now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<i64>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// The link is closed and stays unusable: its session, and every lock with
// it, ends on the server.
void give_up(PgLink* link, const char* why) {
  first_line(why, link->lost);
  PQfinish(link->conn);
  link->conn = nullptr;
}

// Waits until the answer of what was sent is complete, for the statement
// timeout and a little more (the server's own timeout ends the statement
// first when the server is there at all).  False when it did not come: the
// link is given up.
bool await(PgLink* link) {
  const i64 deadline = now_ms() + static_cast<i64>(link->timeout) * 1000 + 2000;
  PGconn* c = link->conn;
  while (PQisBusy(c)) {
    const i64 left = deadline - now_ms();
    if (left <= 0) {
      char why[96];
      std::snprintf(why, sizeof why, "no answer from the server within %u s", link->timeout + 2);
      give_up(link, why);
      return false;
    }
    pollfd p{PQsocket(c), POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left < 1000 ? left : 1000)) < 0 && errno != EINTR) {
      give_up(link, "the connection failed");
      return false;
    }
    if (!PQconsumeInput(c)) {
      give_up(link, PQerrorMessage(c));
      return false;
    }
  }
  return true;
}

// The result of what was sent: the first failure among its results, else
// the last one; null when the link was given up.
PGresult* collect(PgLink* link) {
  PGresult* kept = nullptr;
  for (;;) {
    if (!await(link)) {
      PQclear(kept);
      return nullptr;
    }
    PGresult* r = PQgetResult(link->conn);
    if (!r) break;
    const ExecStatusType s = PQresultStatus(r);
    const bool failed = s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK && s != PGRES_COPY_IN;
    const bool kept_failed = kept && PQresultStatus(kept) != PGRES_COMMAND_OK &&
                             PQresultStatus(kept) != PGRES_TUPLES_OK && PQresultStatus(kept) != PGRES_COPY_IN;
    if (kept_failed && !failed) {
      PQclear(r);
    } else {
      PQclear(kept);
      kept = r;
    }
    // COPY IN waits for data: nothing more comes before it is sent.
    if (s == PGRES_COPY_IN) break;
  }
  if (!kept && link->conn && PQstatus(link->conn) != CONNECTION_OK) give_up(link, PQerrorMessage(link->conn));
  return kept;
}

const char* link_message(const PgLink* link);

// Sends what libpq holds queued (a COPY in nonblocking mode), reading
// what the server says meanwhile, for the statement timeout and a little
// more; false when it could not go: the link is given up.
bool drain(PgLink* link) {
  const i64 deadline = now_ms() + static_cast<i64>(link->timeout) * 1000 + 2000;
  PGconn* c = link->conn;
  for (;;) {
    const int r = PQflush(c);
    if (r == 0) return true;
    if (r < 0) {
      give_up(link, PQerrorMessage(c));
      return false;
    }
    const i64 left = deadline - now_ms();
    if (left <= 0) {
      char why[96];
      std::snprintf(why, sizeof why, "no answer from the server within %u s", link->timeout + 2);
      give_up(link, why);
      return false;
    }
    pollfd p{PQsocket(c), POLLOUT | POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left < 1000 ? left : 1000)) < 0 && errno != EINTR) {
      give_up(link, "the connection failed");
      return false;
    }
    if ((p.revents & POLLIN) && !PQconsumeInput(c)) {
      give_up(link, PQerrorMessage(c));
      return false;
    }
  }
}

// A COPY the server ended with an error (or libpq refused to go on with):
// back to waiting for answers, the server's message into message.
void copy_failed(PgLink* link, char* message) {
  if (!pg_link_ok(link)) {
    first_line(link_message(link), message);
    return;
  }
  PQsetnonblocking(link->conn, 0);
  PGresult* r = collect(link);
  const char* text = r ? PQresultErrorMessage(r) : nullptr;
  first_line(text && text[0] ? text : link_message(link), message);
  PQclear(r);
  // Whatever follows the failure is read and dropped, so the link is idle.
  while (pg_link_ok(link) && !PQisBusy(link->conn)) {
    PGresult* more = PQgetResult(link->conn);
    if (!more) break;
    const bool copying = PQresultStatus(more) == PGRES_COPY_IN;
    PQclear(more);
    if (copying) PQputCopyEnd(link->conn, "abandoned");
  }
}

PgRows* wrap(PGresult* r) {
  if (!r) return nullptr;
  PgRows* rows = static_cast<PgRows*>(mem_alloc(sizeof(PgRows)));
  rows->result = r;
  return rows;
}

bool is_prepared(const PgLink* link, const char* name) {
  for (u32 i = 0; i < link->preparedCount; ++i)
    if (std::strcmp(link->prepared[i], name) == 0) return true;
  return false;
}

const char* link_message(const PgLink* link) {
  if (!link) return "no connection";
  if (!link->conn) return link->lost[0] ? link->lost : "connection lost";
  return PQerrorMessage(link->conn);
}

}  // namespace

PgLink* pg_connect(const char* conninfo, char* message) {
  const char* why = nullptr;
  if (!load_libpq(&why)) {
    first_line(why, message);
    return nullptr;
  }
  char timeout[16];
  std::snprintf(timeout, sizeof timeout, "%u", kPgConnectTimeout);
  char options[96];
  std::snprintf(options, sizeof options, "-c statement_timeout=%u -c DateStyle=ISO", timeout_seconds() * 1000);
  // Our defaults first: what the connection text names comes after and wins,
  // except the encoding and options the driver needs.
  const char* keys[] = {"connect_timeout", "keepalives", "keepalives_idle", "keepalives_interval", "keepalives_count",
                        "tcp_user_timeout", "dbname", "client_encoding", "options", "application_name", nullptr};
  const char* values[] = {timeout, "1", "5", "2", "3", "20000", conninfo, "WIN1252", options, "xbr", nullptr};
  PGconn* conn = PQconnectdbParams(keys, values, 1);
  if (!conn) {
    first_line("out of memory", message);
    return nullptr;
  }
  if (PQstatus(conn) != CONNECTION_OK) {
    first_line(PQerrorMessage(conn), message);
    PQfinish(conn);
    return nullptr;
  }
  // Server notices (a table that was not there to drop) are not shown.
  PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
  PgLink* link = static_cast<PgLink*>(mem_alloc_zero(sizeof(PgLink)));
  link->conn = conn;
  link->timeout = timeout_seconds();
  return link;
}

bool pg_set_patience(PgLink* link, bool bulk, char* message) {
  if (!pg_link_ok(link)) {
    first_line(link_message(link), message);
    return false;
  }
  const u32 seconds = bulk ? kPgBulkTimeout : timeout_seconds();
  char sql[64];
  std::snprintf(sql, sizeof sql, "SET statement_timeout = %u", seconds * 1000);
  // The server's limit first, so the wait for its answer is the old one.
  const bool ok = pg_run_plain(link, sql, message);
  if (ok) link->timeout = seconds;
  return ok;
}

void pg_disconnect(PgLink* link) {
  if (!link) return;
  if (link->conn) PQfinish(link->conn);
  for (u32 i = 0; i < link->preparedCount; ++i) mem_free(link->prepared[i]);
  mem_free(link);
}

u32 pg_statement_seconds(const PgLink* link) { return link && link->conn ? link->timeout : 0; }

bool pg_link_ok(const PgLink* link) { return link && link->conn && PQstatus(link->conn) == CONNECTION_OK; }

int pg_server_pid(const PgLink* link) { return pg_link_ok(link) ? PQbackendPID(link->conn) : 0; }

PgRows* pg_run(PgLink* link, const char* sql, int count, const char* const* values, const int* lengths,
               const int* binary) {
  if (!pg_link_ok(link)) return nullptr;
  if (!PQsendQueryParams(link->conn, sql, count, nullptr, values, lengths, binary, 0)) {
    give_up(link, PQerrorMessage(link->conn));
    return nullptr;
  }
  return wrap(collect(link));
}

PgRows* pg_run_prepared(PgLink* link, const char* name, const char* sql, int count, const char* const* values,
                        const int* lengths, const int* binary, int results) {
  if (!pg_link_ok(link)) return nullptr;
  if (!is_prepared(link, name)) {
    // Without room for another name the statement simply runs unprepared.
    if (link->preparedCount == kMaxPrepared) {
      if (!PQsendQueryParams(link->conn, sql, count, nullptr, values, lengths, binary, results)) {
        give_up(link, PQerrorMessage(link->conn));
        return nullptr;
      }
      return wrap(collect(link));
    }
    if (!PQsendPrepare(link->conn, name, sql, count, nullptr)) {
      give_up(link, PQerrorMessage(link->conn));
      return nullptr;
    }
    PGresult* r = collect(link);
    if (!r || PQresultStatus(r) != PGRES_COMMAND_OK) return wrap(r);
    PQclear(r);
    link->prepared[link->preparedCount++] = mem_strndup(name, static_cast<u32>(std::strlen(name)));
  }
  if (!PQsendQueryPrepared(link->conn, name, count, values, lengths, binary, results)) {
    give_up(link, PQerrorMessage(link->conn));
    return nullptr;
  }
  return wrap(collect(link));
}

bool pg_send_prepared(PgLink* link, const char* name, const char* sql, int count, const char* const* values,
                      const int* lengths, const int* binary, int results) {
  if (!pg_link_ok(link)) return false;
  if (!is_prepared(link, name) && link->preparedCount < kMaxPrepared) {
    if (!PQsendPrepare(link->conn, name, sql, count, nullptr)) {
      give_up(link, PQerrorMessage(link->conn));
      return false;
    }
    PGresult* r = collect(link);
    const bool prepared = r && PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    if (!prepared) return false;
    link->prepared[link->preparedCount++] = mem_strndup(name, static_cast<u32>(std::strlen(name)));
  }
  const bool sent = is_prepared(link, name)
                        ? PQsendQueryPrepared(link->conn, name, count, values, lengths, binary, results)
                        : PQsendQueryParams(link->conn, sql, count, nullptr, values, lengths, binary, results);
  if (!sent) give_up(link, PQerrorMessage(link->conn));
  return sent;
}

PgRows* pg_take(PgLink* link) { return pg_link_ok(link) ? wrap(collect(link)) : nullptr; }

bool pg_run_plain(PgLink* link, const char* sql, char* message) {
  if (!pg_link_ok(link)) {
    first_line(link_message(link), message);
    return false;
  }
  if (!PQsendQuery(link->conn, sql)) {
    give_up(link, PQerrorMessage(link->conn));
    first_line(link_message(link), message);
    return false;
  }
  PGresult* r = collect(link);
  const ExecStatusType s = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
  const bool ok = s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
  if (!ok) first_line(r ? PQresultErrorMessage(r) : link_message(link), message);
  PQclear(r);
  return ok;
}

bool pg_rows_ok(const PgRows* rows) {
  if (!rows) return false;
  const ExecStatusType s = PQresultStatus(rows->result);
  return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
}

void pg_rows_error(const PgLink* link, const PgRows* rows, char* message) {
  const char* text = rows ? PQresultErrorMessage(rows->result) : nullptr;
  if (!text || !text[0]) text = link_message(link);
  if (!text || !text[0]) text = "connection lost";
  first_line(text, message);
}

int pg_row_count(const PgRows* rows) { return rows ? PQntuples(rows->result) : 0; }
const char* pg_value(const PgRows* rows, int row, int column) { return PQgetvalue(rows->result, row, column); }
int pg_length(const PgRows* rows, int row, int column) { return PQgetlength(rows->result, row, column); }
bool pg_is_null(const PgRows* rows, int row, int column) { return PQgetisnull(rows->result, row, column) != 0; }
bool pg_binary(const PgRows* rows, int column) { return PQfformat(rows->result, column) == 1; }
u32 pg_type(const PgRows* rows, int column) { return static_cast<u32>(PQftype(rows->result, column)); }

u32 pg_affected(const PgRows* rows) {
  const char* n = rows ? PQcmdTuples(rows->result) : "";
  u32 v = 0;
  for (; *n >= '0' && *n <= '9'; ++n) v = v * 10 + static_cast<u32>(*n - '0');
  return v;
}

void pg_clear(PgRows* rows) {
  if (!rows) return;
  PQclear(rows->result);
  mem_free(rows);
}

bool pg_copy_begin(PgLink* link, const char* sql, char* message) {
  if (!pg_link_ok(link)) {
    first_line(link_message(link), message);
    return false;
  }
  if (!PQsendQuery(link->conn, sql)) {
    give_up(link, PQerrorMessage(link->conn));
    first_line(link_message(link), message);
    return false;
  }
  PGresult* r = collect(link);
  const bool ok = r && PQresultStatus(r) == PGRES_COPY_IN;
  if (!ok) first_line(r ? PQresultErrorMessage(r) : link_message(link), message);
  PQclear(r);
  // The data goes out without blocking, so a server that stops reading
  // is noticed within the timeout rather than waited for.
  if (ok) PQsetnonblocking(link->conn, 1);
  return ok;
}

bool pg_copy_send(PgLink* link, const char* data, u32 length, char* message) {
  while (pg_link_ok(link)) {
    const int r = PQputCopyData(link->conn, data, static_cast<int>(length));
    if (r == 1) return true;
    if (r < 0) break;
    if (!drain(link)) break;
  }
  copy_failed(link, message);
  return false;
}

bool pg_copy_end(PgLink* link, char* message) {
  bool ended = false;
  while (pg_link_ok(link)) {
    const int r = PQputCopyEnd(link->conn, nullptr);
    if (r < 0) break;
    if (r == 1 && drain(link)) {
      ended = true;
      break;
    }
    if (r == 1) break;  // the link was given up while it drained
    if (!drain(link)) break;
  }
  if (!ended) {
    copy_failed(link, message);
    return false;
  }
  PQsetnonblocking(link->conn, 0);
  PGresult* r = collect(link);
  const bool ok = r && PQresultStatus(r) == PGRES_COMMAND_OK;
  if (!ok) first_line(r ? PQresultErrorMessage(r) : link_message(link), message);
  PQclear(r);
  return ok;
}

void pg_describe(const char* conninfo, char* out, u32 size) {
  out[0] = 0;
  if (!load_libpq(nullptr)) {
    std::snprintf(out, size, "(no PostgreSQL client library)");
    return;
  }
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo ? conninfo : "", &error);
  if (!options) {
    if (error) PQfreemem(error);
    std::snprintf(out, size, "(connection text not understood)");
    return;
  }
  u32 used = 0;
  // Only these keys are ever shown: a password never is.
  for (const char* key : {"host", "hostaddr", "port", "dbname", "user"}) {
    for (PQconninfoOption* o = options; o->keyword; ++o) {
      if (std::strcmp(o->keyword, key) != 0 || !o->val || !o->val[0]) continue;
      const int n = std::snprintf(out + used, size - used, "%s%s=%s", used ? " " : "", key, o->val);
      if (n > 0) used += static_cast<u32>(n) < size - used ? static_cast<u32>(n) : size - used - 1;
    }
  }
  PQconninfoFree(options);
}

#else  // built without libpq

struct PgLink {};
struct PgRows {};

namespace {
constexpr const char* kNoClient = "this build has no PostgreSQL client (libpq)";
}

PgLink* pg_connect(const char*, char* message) {
  first_line(kNoClient, message);
  return nullptr;
}
void pg_disconnect(PgLink*) {}
u32 pg_statement_seconds(const PgLink*) { return 0; }
bool pg_link_ok(const PgLink*) { return false; }
bool pg_set_patience(PgLink*, bool, char* message) {
  first_line(kNoClient, message);
  return false;
}
int pg_server_pid(const PgLink*) { return 0; }
PgRows* pg_run(PgLink*, const char*, int, const char* const*, const int*, const int*) { return nullptr; }
PgRows* pg_run_prepared(PgLink*, const char*, const char*, int, const char* const*, const int*, const int*, int) {
  return nullptr;
}
bool pg_send_prepared(PgLink*, const char*, const char*, int, const char* const*, const int*, const int*, int) {
  return false;
}
PgRows* pg_take(PgLink*) { return nullptr; }
bool pg_run_plain(PgLink*, const char*, char* message) {
  first_line(kNoClient, message);
  return false;
}
bool pg_rows_ok(const PgRows*) { return false; }
void pg_rows_error(const PgLink*, const PgRows*, char* message) { first_line(kNoClient, message); }
int pg_row_count(const PgRows*) { return 0; }
const char* pg_value(const PgRows*, int, int) { return ""; }
int pg_length(const PgRows*, int, int) { return 0; }
bool pg_is_null(const PgRows*, int, int) { return true; }
bool pg_binary(const PgRows*, int) { return false; }
u32 pg_type(const PgRows*, int) { return 0; }
u32 pg_affected(const PgRows*) { return 0; }
void pg_clear(PgRows*) {}
bool pg_copy_begin(PgLink*, const char*, char* message) {
  first_line(kNoClient, message);
  return false;
}
bool pg_copy_send(PgLink*, const char*, u32, char* message) {
  first_line(kNoClient, message);
  return false;
}
bool pg_copy_end(PgLink*, char* message) {
  first_line(kNoClient, message);
  return false;
}
void pg_describe(const char*, char* out, u32 size) { std::snprintf(out, size, "(no client)"); }

#endif

}  // namespace xbr
