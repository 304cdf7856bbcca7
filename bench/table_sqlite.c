/* The table benchmark through SQLite's C API, the peer of table.xasm:
 *   append  create table t and insert N rows in one transaction
 *   scan    step through every row in order, summing amount
 *   random  N lookups of name by rowid (Park-Miller record numbers) in one
 *           read transaction
 * Each job is timed with CLOCK_MONOTONIC and printed as "job seconds"; then
 * "sum" and "last" (the last name read) let the runner check the work.
 *   table_sqlite FILE [N]        (FILE must not exist yet)
 */
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static sqlite3 *db;

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

static void check(int rc, int wanted, const char *what) {
  if (rc != wanted) {
    fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
    exit(1);
  }
}

static void exec(const char *sql) { check(sqlite3_exec(db, sql, NULL, NULL, NULL), SQLITE_OK, sql); }

static sqlite3_stmt *prepare(const char *sql) {
  sqlite3_stmt *s;
  check(sqlite3_prepare_v2(db, sql, -1, &s, NULL), SQLITE_OK, sql);
  return s;
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s FILE [N]\n", argv[0]);
    return 2;
  }
  const long n = argc > 2 ? atol(argv[2]) : 1000000;
  check(sqlite3_open(argv[1], &db), SQLITE_OK, "open");
  /* A page cache that holds the whole file: about 100 bytes a row, in KiB. */
  char pragma[64];
  snprintf(pragma, sizeof pragma, "PRAGMA cache_size = -%ld", n / 10 + 16384);
  exec(pragma);

  /* day is a day number (2451545 is 1 January 2000), flag 0 or 1. */
  double t = now();
  exec("CREATE TABLE t(name TEXT, amount REAL, day INTEGER, flag INTEGER)");
  exec("BEGIN");
  sqlite3_stmt *ins = prepare("INSERT INTO t VALUES (?, ?, ?, ?)");
  char name[32];
  for (long i = 1; i <= n; ++i) {
    int len = snprintf(name, sizeof name, "NAME%ld", i);
    sqlite3_bind_text(ins, 1, name, len, SQLITE_STATIC);
    sqlite3_bind_double(ins, 2, i * 0.01);
    sqlite3_bind_int64(ins, 3, 2451545 + i % 3650);
    sqlite3_bind_int(ins, 4, i % 2 == 0);
    check(sqlite3_step(ins), SQLITE_DONE, "insert");
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  exec("COMMIT");
  printf("append %.3f\n", now() - t);

  t = now();
  double sum = 0;
  sqlite3_stmt *scan = prepare("SELECT amount FROM t");
  int rc;
  while ((rc = sqlite3_step(scan)) == SQLITE_ROW) sum += sqlite3_column_double(scan, 0);
  check(rc, SQLITE_DONE, "scan");
  sqlite3_finalize(scan);
  printf("scan %.3f\n", now() - t);

  t = now();
  char last[32] = "";
  exec("BEGIN");
  sqlite3_stmt *get = prepare("SELECT name FROM t WHERE rowid = ?");
  long long x = 1;
  for (long i = 1; i <= n; ++i) {
    x = x * 16807 % 2147483647;
    sqlite3_bind_int64(get, 1, x % n + 1);
    check(sqlite3_step(get), SQLITE_ROW, "lookup");
    const char *s = (const char *)sqlite3_column_text(get, 0);
    strncpy(last, s, sizeof last - 1);
    sqlite3_reset(get);
  }
  sqlite3_finalize(get);
  exec("COMMIT");
  printf("random %.3f\n", now() - t);

  printf("sum %.2f\nlast %s\n", sum, last);
  sqlite3_close(db);
  return 0;
}
