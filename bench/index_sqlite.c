/* The index benchmark through SQLite's C API, the peer of index.xasm:
 *   build   CREATE INDEX on name over the N rows of table t
 *   seek    N prepared lookups "SELECT rowid FROM t WHERE name = ?" of
 *           existing names (Park-Miller row numbers) in one read transaction
 *   append  a new database: a table with an index on name, then N inserts in
 *           one transaction through a prepared statement
 * Before the jobs, untimed: the N names are made (the same generator as
 * index.xasm, index_sqlite.py and index_sort.cpp) and t is filled in one
 * transaction.  Each job is timed with CLOCK_MONOTONIC and printed as
 * "job seconds"; then the lines the runner compares with the other programs:
 * "first"/"last" (the smallest and largest name), "found" (the sum of the
 * row numbers found), "count"/"afirst"/"alast" of the appended table.
 *   index_sqlite FILE APPENDFILE [N]        (the files must not exist yet)
 */
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define KEY 20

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

/* The name of record i: 13 letters from Park-Miller steps of y, then the 7
 * base-26 digits of y, which make every name distinct (y = i * 48271 mod
 * 2^31 - 1 is one-to-one for i below the modulus and below 26^7). */
static void make_key(long i, char *out) {
  long long y = (long long)i * 48271 % 2147483647, z = y;
  for (int k = 0; k < 13; ++k) {
    z = z * 16807 % 2147483647;
    out[k] = (char)('A' + z % 26);
  }
  for (int k = 13; k < KEY; ++k) {
    out[k] = (char)('A' + y % 26);
    y /= 26;
  }
}

/* The page cache mirrors xbr's: DBCACHE gives the table and the index n * 64
 * + 4 MiB each; cache_size is in KiB when negative. */
static void open_db(const char *file, long n) {
  check(sqlite3_open(file, &db), SQLITE_OK, "open");
  char pragma[64];
  snprintf(pragma, sizeof pragma, "PRAGMA cache_size = -%ld", n / 8 + 8192);
  exec(pragma);
}

static void insert_all(const char *sql, const char *keys, long n) {
  exec("BEGIN");
  sqlite3_stmt *ins = prepare(sql);
  for (long i = 1; i <= n; ++i) {
    sqlite3_bind_text(ins, 1, keys + (i - 1) * KEY, KEY, SQLITE_STATIC);
    sqlite3_bind_double(ins, 2, i * 0.01);
    sqlite3_bind_int64(ins, 3, 2451545 + i % 3650); /* 2451545: 1 January 2000 */
    sqlite3_bind_int(ins, 4, i % 2 == 0);
    check(sqlite3_step(ins), SQLITE_DONE, "insert");
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  exec("COMMIT");
}

/* min(name), max(name) and count(*) of a table, printed with a prefix. */
static void show_ends(const char *table, const char *prefix, int with_count) {
  char sql[96];
  snprintf(sql, sizeof sql, "SELECT min(name), max(name), count(*) FROM %s", table);
  sqlite3_stmt *s = prepare(sql);
  check(sqlite3_step(s), SQLITE_ROW, sql);
  printf("%sfirst %s\n%slast %s\n", prefix, (const char *)sqlite3_column_text(s, 0), prefix,
         (const char *)sqlite3_column_text(s, 1));
  if (with_count) printf("count %lld\n", (long long)sqlite3_column_int64(s, 2));
  sqlite3_finalize(s);
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s FILE APPENDFILE [N]\n", argv[0]);
    return 2;
  }
  const long n = argc > 3 ? atol(argv[3]) : 1000000;
  char *keys = malloc((size_t)n * KEY);
  if (!keys) return 1;
  for (long i = 1; i <= n; ++i) make_key(i, keys + (i - 1) * KEY);

  open_db(argv[1], n);
  exec("CREATE TABLE t(name TEXT, amount REAL, day INTEGER, flag INTEGER)");
  insert_all("INSERT INTO t VALUES (?, ?, ?, ?)", keys, n);

  double t = now();
  exec("CREATE INDEX t_name ON t(name)");
  printf("build %.3f\n", now() - t);
  show_ends("t", "", 0);

  t = now();
  exec("BEGIN");
  sqlite3_stmt *get = prepare("SELECT rowid FROM t WHERE name = ?");
  long long x = 1, found = 0;
  for (long i = 1; i <= n; ++i) {
    x = x * 16807 % 2147483647;
    sqlite3_bind_text(get, 1, keys + (x % n) * KEY, KEY, SQLITE_STATIC);
    if (sqlite3_step(get) == SQLITE_ROW) found += sqlite3_column_int64(get, 0);
    sqlite3_reset(get);
  }
  sqlite3_finalize(get);
  exec("COMMIT");
  printf("seek %.3f\nfound %lld\n", now() - t, found);
  sqlite3_close(db);

  open_db(argv[2], n);
  t = now();
  exec("CREATE TABLE u(name TEXT, amount REAL, day INTEGER, flag INTEGER)");
  exec("CREATE INDEX u_name ON u(name)");
  insert_all("INSERT INTO u VALUES (?, ?, ?, ?)", keys, n);
  printf("append %.3f\n", now() - t);
  show_ends("u", "a", 1);
  sqlite3_close(db);
  free(keys);
  return 0;
}
