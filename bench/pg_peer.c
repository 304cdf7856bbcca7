/* The server table benchmark through libpq directly, the peer of
 * pg_bench.xasm:
 *   append  create table pgpeer and COPY N rows into it
 *   scan    read every row in id order through a cursor (FETCH 1000),
 *           summing amount
 *   random  M prepared lookups of name by id (Park-Miller numbers)
 *   index   a B-tree on name
 *   seek    M prepared lookups of amount by name
 * Each job is timed with CLOCK_MONOTONIC and printed as "job seconds"; then
 * "sum" (of the amounts the seeks found) and "last" (the last name read)
 * let the runner check the work.  The server is XBR_PGSQL's.
 *   pg_peer [N [M]]
 */
#include <libpq-fe.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static PGconn *db;

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

static PGresult *check(PGresult *r, const char *what) {
  ExecStatusType s = PQresultStatus(r);
  if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK && s != PGRES_COPY_IN) {
    fprintf(stderr, "%s: %s\n", what, PQerrorMessage(db));
    exit(1);
  }
  return r;
}

static void exec(const char *sql) { PQclear(check(PQexec(db, sql), sql)); }

int main(int argc, char **argv) {
  const long n = argc > 1 ? atol(argv[1]) : 1000000;
  const long m = argc > 2 ? atol(argv[2]) : 100000;
  const char *conninfo = getenv("XBR_PGSQL");
  db = PQconnectdb(conninfo ? conninfo : "");
  if (PQstatus(db) != CONNECTION_OK) {
    fprintf(stderr, "connect: %s\n", PQerrorMessage(db));
    return 1;
  }
  PQclear(PQexec(db, "SET client_min_messages = warning"));
  exec("DROP TABLE IF EXISTS pgpeer");

  double t = now();
  exec("CREATE TABLE pgpeer (id bigint PRIMARY KEY, name varchar(20), amount numeric(12,2), day date, flag boolean)");
  PQclear(check(PQexec(db, "COPY pgpeer FROM STDIN"), "copy"));
  char line[128];
  for (long i = 1; i <= n; ++i) {
    /* 2000-01-01 plus i % 3650 days, as the xbr program writes it */
    long d = i % 3650;
    struct tm day = {0};
    day.tm_year = 100;
    day.tm_mday = 1 + (int)d;
    mktime(&day);
    int len = snprintf(line, sizeof line, "%ld\tNAME%ld\t%.2f\t%04d-%02d-%02d\t%s\n", i, i, i * 0.01,
                       day.tm_year + 1900, day.tm_mon + 1, day.tm_mday, i % 2 == 0 ? "t" : "f");
    if (PQputCopyData(db, line, len) != 1) return 1;
  }
  PQputCopyEnd(db, NULL);
  PQclear(check(PQgetResult(db), "copy end"));
  printf("append %.3f\n", now() - t);

  t = now();
  double total = 0;
  exec("BEGIN");
  exec("DECLARE c NO SCROLL CURSOR FOR SELECT amount FROM pgpeer ORDER BY id");
  for (;;) {
    PGresult *r = check(PQexec(db, "FETCH 1000 FROM c"), "fetch");
    int rows = PQntuples(r);
    for (int i = 0; i < rows; ++i) total += atof(PQgetvalue(r, i, 0));
    PQclear(r);
    if (rows == 0) break;
  }
  exec("COMMIT");
  printf("scan %.3f\n", now() - t);

  t = now();
  PQclear(check(PQprepare(db, "byid", "SELECT name FROM pgpeer WHERE id = $1", 1, NULL), "prepare"));
  long x = 1;
  char last[64] = "";
  char number[24];
  for (long i = 1; i <= m; ++i) {
    x = x * 16807 % 2147483647;
    snprintf(number, sizeof number, "%ld", x % n + 1);
    const char *values[] = {number};
    PGresult *r = check(PQexecPrepared(db, "byid", 1, values, NULL, NULL, 0), "byid");
    if (PQntuples(r)) snprintf(last, sizeof last, "%s", PQgetvalue(r, 0, 0));
    PQclear(r);
  }
  printf("random %.3f\n", now() - t);

  t = now();
  exec("CREATE INDEX pgpeer_name ON pgpeer (name)");
  printf("index %.3f\n", now() - t);

  t = now();
  PQclear(check(PQprepare(db, "byname", "SELECT amount FROM pgpeer WHERE name = $1 LIMIT 1", 1, NULL),
                "prepare"));
  x = 1;
  total = 0;
  char name[32];
  for (long i = 1; i <= m; ++i) {
    x = x * 16807 % 2147483647;
    snprintf(name, sizeof name, "NAME%ld", x % n + 1);
    const char *values[] = {name};
    PGresult *r = check(PQexecPrepared(db, "byname", 1, values, NULL, NULL, 0), "byname");
    if (PQntuples(r)) total += atof(PQgetvalue(r, 0, 0));
    PQclear(r);
  }
  printf("seek %.3f\n", now() - t);
  printf("sum %.2f\n", total);
  printf("last %s\n", last);
  exec("DROP TABLE pgpeer");
  PQfinish(db);
  return 0;
}
