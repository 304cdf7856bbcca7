#!/usr/bin/env python3
"""The index benchmark: the same jobs on N records of the table benchmark's
shape, NAME filled with distinct pseudo-random 20-letter names, on xbr with a
DBF table and NTX indexes (index.xasm), on SQLite through its C API
(index_sqlite.c) and through Python's sqlite3 module (index_sqlite.py):

  build   one index on NAME over the existing table (ORDCREATE; CREATE INDEX)
  seek    N seeks of existing names at Park-Miller record numbers (DBSEEK;
          a prepared indexed SELECT in one read transaction)
  append  N appends to a new table that has an index on NAME (DBAPPEND and
          field assignments; prepared INSERTs in one transaction)

and, as the floor of the build, std::sort of the same N 20-byte names in
memory (index_sort.cpp).  Each program makes the names and fills its table
untimed and times its own jobs; this prints the median of several runs per
job, the ratios xbr/C API, xbr/Python and build/sort, each program's peak
resident memory, and the targets xbr misses.

Targets (reported, not enforced): build at most 1.0x the C API and at most 3x
the sort; seek at most 1.0x the C API; append at most 1.5x the C API.

    bench/index.py path/to/xbr [runs [N]]      (runs 3, N 1000000)
"""
import os
import statistics
import subprocess
import sys
import tempfile

from table import Failed, cpu_text, run, run_boxes, run_rounds

HERE = os.path.dirname(os.path.abspath(__file__))
JOBS = ("build", "seek", "append")
CHECKS = ("first", "last", "found", "afirst", "alast", "count")
TARGET_VS_C = {"build": 1.0, "seek": 1.0, "append": 1.5}
TARGET_VS_SORT = 3.0


def parse(lines, jobs=JOBS, checks=CHECKS):
    """{"build": seconds, ..., "first": text, ...} from result lines."""
    result = {}
    for line in lines:
        key, _, value = line.strip().partition(" ")
        if key in jobs:
            result[key] = float(value)
        elif key in checks:
            result[key] = value
    missing = [k for k in jobs + checks if k not in result]
    if missing:
        raise Failed("no " + ", ".join(missing) + " in its output")
    return result


def run_peer(cmd, cwd, timeout):
    text, rss = run(cmd, cwd, timeout)
    return parse(text.splitlines()), rss


def run_sort(cmd, cwd, timeout):
    text, rss = run(cmd, cwd, timeout)
    return parse(text.splitlines(), ("sort",), ("first", "last")), rss


def run_xbr(xbr, module, cwd, n, timeout):
    # The files are named relative to the working directory.
    return run_boxes([xbr, "run", module, str(n)], cwd, timeout, parse)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    xbr = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    n = int(sys.argv[3]) if len(sys.argv) > 3 else 1000000
    timeout = 60 + n // 2000

    names = {"xbr": "xbr", "c": "C API", "py": "python", "sort": "sort"}
    failed = {}                       # program -> why
    with tempfile.TemporaryDirectory(prefix="xbr-index-") as work:
        peer_c = os.path.join(work, "index_sqlite")
        sorter = os.path.join(work, "index_sort")
        module = os.path.join(work, "index.xbm")
        build = subprocess.run(["cc", "-O2", "-o", peer_c, os.path.join(HERE, "index_sqlite.c"), "-lsqlite3"],
                               capture_output=True, text=True)
        if build.returncode != 0:
            failed["c"] = "does not compile (bench/run.sh installs libsqlite3-dev): " + build.stderr.strip()
        build = subprocess.run(["c++", "-O2", "-std=c++20", "-o", sorter, os.path.join(HERE, "index_sort.cpp")],
                               capture_output=True, text=True)
        if build.returncode != 0:
            failed["sort"] = "does not compile: " + build.stderr.strip()
        built = subprocess.run([xbr, "asm", os.path.join(HERE, "index.xasm"), "-o", module],
                               capture_output=True, text=True)
        if built.returncode != 0:
            failed["xbr"] = "index.xasm does not assemble: " + (built.stderr or built.stdout).strip()
        commands = {
            "c": lambda cwd: run_peer([peer_c, "table.db", "append.db", str(n)], cwd, timeout),
            "py": lambda cwd: run_peer(["/usr/bin/python3", os.path.join(HERE, "index_sqlite.py"),
                                        "table.db", "append.db", str(n)], cwd, timeout),
            "xbr": lambda cwd: run_xbr(xbr, module, cwd, n, timeout),
            "sort": lambda cwd: run_sort([sorter, str(n)], cwd, timeout),
        }
        results, rss = run_rounds(commands, runs, work, failed)

    times = {k: {j: statistics.median(r[j] for r in results[k]) for j in JOBS}
             for k in ("xbr", "c", "py") if k not in failed and results[k]}
    floor = statistics.median(r["sort"] for r in results["sort"]) if "sort" not in failed and results["sort"] else None

    print("index benchmark: N = %d, median of %d runs, %s" % (n, runs, cpu_text()))
    print(f"{'job':8} {'xbr':>9} {'C API':>9} {'python':>9} {'xbr/C':>8} {'xbr/py':>8}")

    def cell(k, j):
        return f"{times[k][j]:9.3f}" if k in times else f"{'-':>9}"

    def ratio(j, peer):
        if "xbr" not in times or peer not in times or times[peer][j] == 0:
            return f"{'-':>8}"
        return f"{times['xbr'][j] / times[peer][j]:8.2f}"

    for j in JOBS:
        print(f"{j:8} {cell('xbr', j)} {cell('c', j)} {cell('py', j)} {ratio(j, 'c')} {ratio(j, 'py')}")
    if floor is not None:
        over = f", build/sort {times['xbr']['build'] / floor:.2f}" if "xbr" in times and floor > 0 else ""
        print(f"{'sort':8} {floor:9.3f}   (std::sort of the {n} names in memory{over})")
    print(f"{'RSS MB':8}" + "".join(f" {rss[k]:9.1f}" if k in times else f" {'-':>9}" for k in ("xbr", "c", "py"))
          + (f"   sort {rss['sort']:.1f}" if floor is not None else ""))
    for k, why in failed.items():
        print(f"{names[k]}: failed, {why}")

    # Every program must have done the same work: the same smallest and
    # largest names in index order, the same records found, the same count.
    reference = next((results[k][0] for k in ("c", "py", "xbr") if k in times), None)
    differ = []
    for k in times:
        r = results[k][0]
        wrong = [c for c in CHECKS if r[c] != reference[c]]
        if wrong:
            differ.append(k)
            print(f"{names[k]}: " + ", ".join(f"{c} {r[c]!r} (expected {reference[c]!r})" for c in wrong))
    if floor is not None and reference is not None:
        s = results["sort"][0]
        if (s["first"], s["last"]) != (reference["first"], reference["last"]):
            print(f"sort: first {s['first']!r}, last {s['last']!r}; "
                  f"expected {reference['first']!r}, {reference['last']!r}")

    if "xbr" not in times:
        print("targets not checked: xbr did not run the benchmark")
        return
    missed = []
    if "xbr" in differ:
        missed.append("xbr's results differ from the peers'")
    for j in JOBS:
        if "c" in times and times["xbr"][j] > TARGET_VS_C[j] * times["c"][j]:
            missed.append(f"{j} at most {TARGET_VS_C[j]:g}x the C API")
    if floor is not None and times["xbr"]["build"] > TARGET_VS_SORT * floor:
        missed.append(f"build at most {TARGET_VS_SORT:g}x the sort")
    print("every target met" if not missed else "missing the targets: " + "; ".join(missed))


if __name__ == "__main__":
    main()
