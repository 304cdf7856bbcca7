#!/usr/bin/python3
"""The index benchmark through Python's sqlite3 module, the peer of
index.xasm and index_sqlite.c:
  build   CREATE INDEX on name over the N rows of table t
  seek    N lookups "SELECT rowid FROM t WHERE name = ?" of existing names
          (Park-Miller row numbers) in one read transaction
  append  a new database: a table with an index on name, then N inserts in
          one transaction
Before the jobs, untimed: the N names are made (the same generator as the
other programs) and t is filled in one transaction.  Each job is timed with
CLOCK_MONOTONIC and printed as "job seconds"; then "first"/"last", "found",
"count"/"afirst"/"alast" let the runner check the work.

    index_sqlite.py FILE APPENDFILE [N]        (the files must not exist yet)
"""
import sqlite3
import sys
import time

LETTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"


def now():
    return time.clock_gettime(time.CLOCK_MONOTONIC)


def make_key(i):
    """13 letters from Park-Miller steps of y, then the 7 base-26 digits of y,
    which make every name distinct."""
    y = i * 48271 % 2147483647
    z = y
    out = []
    for _ in range(13):
        z = z * 16807 % 2147483647
        out.append(LETTERS[z % 26])
    for _ in range(7):
        out.append(LETTERS[y % 26])
        y //= 26
    return "".join(out)


def open_db(file, n):
    db = sqlite3.connect(file, isolation_level=None)  # transactions by hand
    db.execute(f"PRAGMA cache_size = -{n // 8 + 8192}")  # xbr's two caches, in KiB
    return db


def insert_all(db, table, keys):
    # day is a day number (2451545 is 1 January 2000), flag 0 or 1.
    db.execute("BEGIN")
    db.executemany(f"INSERT INTO {table} VALUES (?, ?, ?, ?)",
                   ((k, i * 0.01, 2451545 + i % 3650, int(i % 2 == 0)) for i, k in enumerate(keys, 1)))
    db.execute("COMMIT")


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    n = int(sys.argv[3]) if len(sys.argv) > 3 else 1000000
    keys = [make_key(i) for i in range(1, n + 1)]

    db = open_db(sys.argv[1], n)
    db.execute("CREATE TABLE t(name TEXT, amount REAL, day INTEGER, flag INTEGER)")
    insert_all(db, "t", keys)

    t = now()
    db.execute("CREATE INDEX t_name ON t(name)")
    print(f"build {now() - t:.3f}")
    first, last = db.execute("SELECT min(name), max(name) FROM t").fetchone()
    print(f"first {first}\nlast {last}")

    t = now()
    db.execute("BEGIN")
    x = 1
    found = 0
    for _ in range(n):
        x = x * 16807 % 2147483647
        row = db.execute("SELECT rowid FROM t WHERE name = ?", (keys[x % n],)).fetchone()
        if row:
            found += row[0]
    db.execute("COMMIT")
    print(f"seek {now() - t:.3f}\nfound {found}")
    db.close()

    db = open_db(sys.argv[2], n)
    t = now()
    db.execute("CREATE TABLE u(name TEXT, amount REAL, day INTEGER, flag INTEGER)")
    db.execute("CREATE INDEX u_name ON u(name)")
    insert_all(db, "u", keys)
    print(f"append {now() - t:.3f}")
    first, last, count = db.execute("SELECT min(name), max(name), count(*) FROM u").fetchone()
    print(f"afirst {first}\nalast {last}\ncount {count}")
    db.close()


if __name__ == "__main__":
    main()
