#!/usr/bin/env python3
"""The table benchmark: the same three jobs on N records (append to a new
table, scan it in order summing amount, N random reads of name) on xbr with a
DBF table (table.xasm), on SQLite through its C API (table_sqlite.c) and on
SQLite through Python's sqlite3 module (table_sqlite.py).  Each program times
its own jobs; this prints the median of several runs per job, the ratios
xbr/C API and xbr/Python, each program's peak resident memory, and the
targets xbr misses.

Targets (reported, not enforced): append at most 1.0x the C API, scan at
most 2x, random reads at most 0.5x; every job faster than Python's sqlite3;
xbr's peak resident memory under 64 MB.

    bench/table.py path/to/xbr [runs [N]]      (runs 3, N 1000000)
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
JOBS = ("append", "scan", "random")
TARGET_VS_C = {"append": 1.0, "scan": 2.0, "random": 0.5}
RSS_LIMIT_MB = 64


class Failed(Exception):
    pass


def run(cmd, cwd, timeout, env=None):
    """Runs cmd in cwd; gives its standard output and its peak RSS in MB."""
    with open(os.path.join(cwd, "stdout"), "w+") as out, open(os.path.join(cwd, "stderr"), "w+") as err:
        p = subprocess.Popen(cmd, cwd=cwd, env=env, stdout=out, stderr=err)
        timer = threading.Timer(timeout, p.kill)
        timer.start()
        _, status, usage = os.wait4(p.pid, 0)
        timer.cancel()
        p.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        text, errors = out.read(), err.read().strip()
    if p.returncode != 0:
        why = "killed after %d s" % timeout if p.returncode == -9 else "exit status %d" % p.returncode
        raise Failed(why + (": " + errors if errors else ""))
    return text, usage.ru_maxrss / 1024


def parse(lines):
    """{"append": seconds, ..., "sum": float, "last": text} from result lines."""
    result = {}
    for line in lines:
        key, _, value = line.strip().partition(" ")
        if key in JOBS or key == "sum":
            result[key] = float(value)
        elif key == "last":
            result[key] = value
    missing = [k for k in JOBS + ("sum", "last") if k not in result]
    if missing:
        raise Failed("no " + ", ".join(missing) + " in its output")
    return result


def run_peer(cmd, cwd, timeout):
    text, rss = run(cmd, cwd, timeout)
    return parse(text.splitlines()), rss


def run_boxes(cmd, cwd, timeout, parse_lines):
    """Runs an xbr program whose results are QOUT boxes; gives parse_lines of
    their texts and the peak RSS.  A failure tells the program's error boxes."""
    log = os.path.join(cwd, "boxes.log")
    env = dict(os.environ, XBR_MSGBOX_LOG=log)
    try:
        _, rss = run(cmd, cwd, timeout, env)
    except Failed as e:
        raise Failed(str(e) + error_boxes(log))
    with open(log, encoding="utf-8", errors="replace") as f:
        boxes = [json.loads(line) for line in f if line.strip()]
    try:
        return parse_lines(b["text"] for b in boxes if b.get("title") == "QOUT"), rss
    except Failed as e:
        raise Failed(str(e) + error_boxes(log))


def run_xbr(xbr, module, cwd, n, timeout):
    # Arguments beginning with "/" are run-time switches: the table is named
    # relative to the working directory.
    return run_boxes([xbr, "run", module, "table.dbf", str(n)], cwd, timeout, parse)


def run_rounds(commands, runs, work, failed):
    """Runs every command (name -> function of a fresh working directory,
    giving a result and a peak RSS) `runs` times in turn, skipping the ones
    that failed.  Gives the results (name -> list) and the peak RSS of each."""
    results = {k: [] for k in commands}
    rss = {k: 0.0 for k in commands}
    for _ in range(runs):
        for k, command in commands.items():
            if k in failed:
                continue
            cwd = os.path.join(work, "run")
            os.mkdir(cwd)
            try:
                result, peak = command(cwd)
                results[k].append(result)
                rss[k] = max(rss[k], peak)
            except Failed as e:
                failed[k] = str(e)
            finally:
                shutil.rmtree(cwd)
    return results, rss


def error_boxes(log):
    if not os.path.exists(log):
        return ""
    texts = []
    with open(log, encoding="utf-8", errors="replace") as f:
        for line in f:
            try:
                box = json.loads(line)
            except ValueError:
                continue
            if box.get("title") != "QOUT":
                texts.append(" ".join(box.get("text", "").split()))
    return "".join("\n    " + t for t in texts)


def cpu_text():
    model = "unknown processor"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return "%d x %s" % (os.cpu_count() or 0, model)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    xbr = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    n = int(sys.argv[3]) if len(sys.argv) > 3 else 1000000
    timeout = 60 + n // 2000

    names = {"xbr": "xbr", "c": "C API", "py": "python"}
    failed = {}                       # program -> why
    with tempfile.TemporaryDirectory(prefix="xbr-table-") as work:
        peer_c = os.path.join(work, "table_sqlite")
        module = os.path.join(work, "table.xbm")
        build = subprocess.run(["cc", "-O2", "-o", peer_c, os.path.join(HERE, "table_sqlite.c"), "-lsqlite3"],
                               capture_output=True, text=True)
        if build.returncode != 0:
            failed["c"] = "does not compile (bench/run.sh installs libsqlite3-dev): " + build.stderr.strip()
        built = subprocess.run([xbr, "asm", os.path.join(HERE, "table.xasm"), "-o", module],
                               capture_output=True, text=True)
        if built.returncode != 0:
            failed["xbr"] = "table.xasm does not assemble: " + (built.stderr or built.stdout).strip()
        commands = {
            "c": lambda cwd: run_peer([peer_c, "table.db", str(n)], cwd, timeout),
            "py": lambda cwd: run_peer(["/usr/bin/python3", os.path.join(HERE, "table_sqlite.py"), "table.db", str(n)],
                                       cwd, timeout),
            "xbr": lambda cwd: run_xbr(xbr, module, cwd, n, timeout),
        }
        results, rss = run_rounds(commands, runs, work, failed)

    times = {k: {j: statistics.median(r[j] for r in results[k]) for j in JOBS}
             for k in names if k not in failed and results[k]}

    print("table benchmark: N = %d, median of %d runs, %s" % (n, runs, cpu_text()))
    print(f"{'job':8} {'xbr':>9} {'C API':>9} {'python':>9} {'xbr/C':>8} {'xbr/py':>8}")

    def cell(k, j):
        return f"{times[k][j]:9.3f}" if k in times else f"{'-':>9}"

    def ratio(j, peer):
        if "xbr" not in times or peer not in times or times[peer][j] == 0:
            return f"{'-':>8}"
        return f"{times['xbr'][j] / times[peer][j]:8.2f}"

    for j in JOBS:
        print(f"{j:8} {cell('xbr', j)} {cell('c', j)} {cell('py', j)} {ratio(j, 'c')} {ratio(j, 'py')}")
    print(f"{'RSS MB':8}" + "".join(f" {rss[k]:9.1f}" if k in times else f" {'-':>9}" for k in ("xbr", "c", "py")))
    for k, why in failed.items():
        print(f"{names[k]}: failed, {why}")

    # Every program must have done the same work.
    reference = next((results[k][0] for k in ("c", "py", "xbr") if k in times), None)
    differ = []
    for k in times:
        r = results[k][0]
        if abs(r["sum"] - reference["sum"]) > 1e-9 * abs(reference["sum"]) + 0.005 or r["last"] != reference["last"]:
            differ.append(k)
            print(f"{names[k]}: sum {r['sum']:.2f}, last name {r['last']!r}; "
                  f"expected {reference['sum']:.2f}, {reference['last']!r}")

    if "xbr" not in times:
        print("targets not checked: xbr did not run the benchmark")
        return
    missed = []
    if "xbr" in differ:
        missed.append("xbr's results differ from the peers'")
    for j in JOBS:
        if "c" in times and times["xbr"][j] > TARGET_VS_C[j] * times["c"][j]:
            missed.append(f"{j} at most {TARGET_VS_C[j]:g}x the C API")
        if "py" in times and times["xbr"][j] >= times["py"][j]:
            missed.append(f"{j} faster than python")
    if rss["xbr"] >= RSS_LIMIT_MB:
        missed.append(f"peak RSS under {RSS_LIMIT_MB} MB")
    print("every target met" if not missed else "missing the targets: " + "; ".join(missed))


if __name__ == "__main__":
    main()
