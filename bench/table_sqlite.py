#!/usr/bin/python3
"""The table benchmark through Python's sqlite3 module, the peer of
table.xasm and table_sqlite.c:
  append  create table t and insert N rows in one transaction
  scan    read every row in order, summing amount
  random  N lookups of name by rowid (Park-Miller record numbers) in one
          read transaction
Each job is timed with CLOCK_MONOTONIC and printed as "job seconds"; then
"sum" and "last" (the last name read) let the runner check the work.

    table_sqlite.py FILE [N]        (FILE must not exist yet)
"""
import sqlite3
import sys
import time


def now():
    return time.clock_gettime(time.CLOCK_MONOTONIC)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 1000000
    db = sqlite3.connect(sys.argv[1], isolation_level=None)  # transactions by hand
    db.execute(f"PRAGMA cache_size = -{n // 10 + 16384}")  # the whole file, in KiB

    # day is a day number (2451545 is 1 January 2000), flag 0 or 1.
    t = now()
    db.execute("CREATE TABLE t(name TEXT, amount REAL, day INTEGER, flag INTEGER)")
    db.execute("BEGIN")
    db.executemany("INSERT INTO t VALUES (?, ?, ?, ?)",
                   (("NAME%d" % i, i * 0.01, 2451545 + i % 3650, int(i % 2 == 0))
                    for i in range(1, n + 1)))
    db.execute("COMMIT")
    print(f"append {now() - t:.3f}")

    t = now()
    total = 0.0
    for (amount,) in db.execute("SELECT amount FROM t"):
        total += amount
    print(f"scan {now() - t:.3f}")

    t = now()
    last = ""
    db.execute("BEGIN")
    x = 1
    for _ in range(n):
        x = x * 16807 % 2147483647
        (last,) = db.execute("SELECT name FROM t WHERE rowid = ?", (x % n + 1,)).fetchone()
    db.execute("COMMIT")
    print(f"random {now() - t:.3f}")

    print(f"sum {total:.2f}\nlast {last}")
    db.close()


if __name__ == "__main__":
    main()
