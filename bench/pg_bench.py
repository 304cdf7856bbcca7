#!/usr/bin/env python3
"""The server table benchmark: the same jobs on a PostgreSQL server through
xbr's "PGSQL" driver (pg_bench.xasm: N DBAPPENDs, a full scan with DBSKIP,
M random DBGOTOs, ORDCREATE, M random DBSEEKs) and through libpq directly
(pg_peer.c: COPY, a cursor, prepared lookups).  Each program times its own
jobs; this prints the median of the runs per job and the ratio xbr/libpq,
and checks that both did the same work (sum and last agree), and the
largest peak resident memory of the xbr runs.

The server is XBR_PGSQL's; without one the benchmark is skipped.  To run it
against a server of its own:

    tests/pg/pg_server.sh bench/pg_bench.py path/to/xbr [runs [N [M]]]   (1, 1000000, 100000)
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
JOBS = ("append", "scan", "random", "index", "seek")


def parse(text):
    out = {}
    for line in text.splitlines():
        key, _, value = line.partition(" ")
        out[key] = value.strip()
    return out


def run_xbr(xbr, module, n, m, work):
    env = dict(os.environ, XBR_MSGBOX_LOG=os.path.join(work, "boxes.log"))
    if os.path.exists(env["XBR_MSGBOX_LOG"]):
        os.remove(env["XBR_MSGBOX_LOG"])
    p = subprocess.Popen([xbr, "run", module, str(n), str(m)], cwd=work, env=env, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0:
        sys.exit("pg_bench: xbr ended with %d" % p.returncode)
    with open(env["XBR_MSGBOX_LOG"], encoding="utf-8") as f:
        out = parse("\n".join(json.loads(line)["text"] for line in f if line.strip()))
    out["rss"] = usage.ru_maxrss / 1024.0  # kilobytes on Linux
    return out


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    if not os.environ.get("XBR_PGSQL"):
        print("pg_bench: skipped: no server (XBR_PGSQL; tests/pg/pg_server.sh starts one)")
        return
    xbr = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    n = int(sys.argv[3]) if len(sys.argv) > 3 else 1000000
    m = int(sys.argv[4]) if len(sys.argv) > 4 else 100000
    work = tempfile.mkdtemp(prefix="xbr-pgbench-")
    module = os.path.join(work, "pg_bench.xbm")
    subprocess.run([xbr, "asm", os.path.join(HERE, "pg_bench.xasm"), "-o", module], check=True)
    peer = os.path.join(work, "pg_peer")
    subprocess.run(["cc", "-O2", "-o", peer, os.path.join(HERE, "pg_peer.c"), "-I/usr/include/postgresql", "-lpq"],
                   check=True)
    times = {"xbr": {j: [] for j in JOBS}, "libpq": {j: [] for j in JOBS}}
    rss = []
    for _ in range(runs):
        x = run_xbr(xbr, module, n, m, work)
        rss.append(x["rss"])
        p = parse(subprocess.run([peer, str(n), str(m)], check=True, capture_output=True, text=True).stdout)
        if (x["sum"], x["last"]) != (p["sum"], p["last"]):
            sys.exit("pg_bench: the programs disagree: xbr %r, libpq %r" % (x, p))
        for j in JOBS:
            times["xbr"][j].append(float(x[j]))
            times["libpq"][j].append(float(p[j]))
    print("pg_bench: N=%d appends and scan, M=%d random reads and seeks, %d run(s)" % (n, m, runs))
    print("%-8s %10s %10s %8s" % ("job", "xbr", "libpq", "ratio"))
    for j in JOBS:
        a, b = statistics.median(times["xbr"][j]), statistics.median(times["libpq"][j])
        print("%-8s %9.3fs %9.3fs %7.1fx" % (j, a, b, a / b if b else float("inf")))
    print("xbr peak resident memory: %.1f MB (largest of the runs; target < 64 MB)" % max(rss))


if __name__ == "__main__":
    main()
