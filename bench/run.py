#!/usr/bin/env python3
"""Runs the same work on xbr, Lua 5.4 and Python 3 and prints one table: the
median wall time of several runs of each program, the ratios, and whether the
three printed the same result.  Every case is sized to run at least 0.5 s on
xbr and on Lua, so that start-up is a small part of it; start-up itself is
measured apart, as `xbr run` of a module whose MAIN just returns.

The cases (bench/CASE.xasm; the Lua and Python programs are below):
  sum      integer sum of 1 .. 80,000,000 over locals
  array    a 12,000,000-element array built by appending, then summed
  concat   120,000 appends of "abc" to one string, then its length
  fib      fib(36) by two recursive calls per level
  send     message sends: e:_CARGO(i) and e:CARGO() to an error object;
           Lua and Python send to an object of a class of their own
  block    codeblock evaluation: EVAL of {|x| x * 2 + 1} and of a block that
           adds to a detached local of the function that made it; Lua and
           Python call a function and a closure
  private  a procedure declaring PRIVATE p, assigning it in a loop, and a
           called function reading it; Lua and Python use a global
  strings  SUBSTR, UPPER, AT, LEN and concatenation of short strings
  dates    date + n, date differences, YEAR, MONTH, DAY, DOW; Lua with
           os.date of seconds, Python with datetime.date
  scan     a DBF table made with DBCREATE and filled with 1,500,000 records,
           then scanned with GO TOP / SKIP / EOF, a filter on one field and a
           REPLACE of another; Lua and Python do the same over an in-memory
           array of records (tables, dicts), without any file
Each program prints its result (xbr with QOUT, read from the message box log
XBR_MSGBOX_LOG names); the numbers must agree or the run fails.

Targets (reported, not enforced): xbr at most 1.0x the Lua 5.4 time and at
most 0.3x the Python 3 time on every case; start-up (median of at least 30
runs) at most 5 ms.

    bench/run.py path/to/xbr [runs] [--case NAME ...] [--json FILE]

runs (default 5) is the number of timed runs of each program per case;
--case, repeatable or comma-separated, runs only those cases; --json writes
the figures to FILE.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CASES = ("sum", "array", "concat", "fib", "send", "block", "private", "strings", "dates", "scan")
TARGET_VS_LUA = 1.0
TARGET_VS_PYTHON = 0.3
TARGET_STARTUP_MS = 5.0
MIN_SECONDS = 0.5
STARTUP_RUNS = 30

# A module whose MAIN just returns, for the start-up time.
EMPTY_MODULE = """module
  symbol MAIN public
proc MAIN
  LINE 0
  ENDPROC
endproc
"""

LUA = {
    "sum": """
local s, i = 0, 1
while i <= 80000000 do s = s + i i = i + 1 end
print(s)
""",
    "array": """
local a, i = {}, 1
while i <= 12000000 do a[#a + 1] = i i = i + 1 end
local s = 0
i = 1
while i <= 12000000 do s = s + a[i] i = i + 1 end
print(s)
""",
    "concat": """
local s, i = "", 1
while i <= 120000 do s = s .. "abc" i = i + 1 end
print(#s)
""",
    "fib": """
local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end
print(fib(36))
""",
    "send": """
local Error = {}
Error.__index = Error
function Error:set_cargo(v) self.cargo_ = v return v end
function Error:cargo() return self.cargo_ end
local e = setmetatable({}, Error)
local s, i = 0, 1
while i <= 12000000 do e:set_cargo(i) s = s + e:cargo() i = i + 1 end
print(s)
""",
    "block": """
local function makeacc() local k = 0 return function(x) k = k + x return k end end
local twice = function(x) return x * 2 + 1 end
local acc = makeacc()
local s, t, i = 0, 0, 1
while i <= 14000000 do s = s + twice(i) t = acc(i) i = i + 1 end
print(s + t)
""",
    "private": """
function readp() return P * 2 end
local function count()
  P = 0
  local s, i = 0, 1
  while i <= 16000000 do P = P + 1 s = s + readp() i = i + 1 end
  return s
end
print(count())
""",
    "strings": """
local base = "abcdefghijklmnopqrstuvwxyz"
local upper = string.upper(base)
local n, i = 0, 1
while i <= 2500000 do
  local k = i % 20 + 1
  local t = string.upper(string.sub(base, k, k + 3)) .. string.sub(base, k + 4, k + 6)
  n = n + (string.find(upper, string.upper(string.sub(t, 5, 5)), 1, true) or 0) + #t
  i = i + 1
end
print(n)
""",
    "dates": """
local day = 86400
local d0 = os.time{year = 2000, month = 1, day = 1, hour = 0}
local s, i = 0, 1
while i <= 5000000 do
  local d = d0 + (i % 40000) * day
  local t = os.date("!*t", d)
  s = s + t.year + t.month + t.day + t.wday + (d - d0) // day
  i = i + 1
end
print(s)
""",
    "scan": """
local n = 1500000
local recs, i = {}, 1
while i <= n do recs[#recs + 1] = {id = i, grp = i % 7, amount = i % 100} i = i + 1 end
for p = 0, 6 do
  for j = 1, #recs do
    local r = recs[j]
    if r.grp == p then r.amount = r.amount + r.id end
  end
end
local s = 0
for j = 1, #recs do s = s + recs[j].amount end
print(s)
""",
}
PYTHON = {
    "sum": """
s, i = 0, 1
while i <= 80000000:
    s = s + i
    i = i + 1
print(s)
""",
    "array": """
a, i = [], 1
while i <= 12000000:
    a.append(i)
    i = i + 1
s, i = 0, 1
while i <= 12000000:
    s = s + a[i - 1]
    i = i + 1
print(s)
""",
    "concat": """
s, i = "", 1
while i <= 120000:
    s = s + "abc"
    i = i + 1
print(len(s))
""",
    "fib": """
def fib(n):
    if n < 2:
        return n
    return fib(n - 1) + fib(n - 2)
print(fib(36))
""",
    "send": """
class Error:
    def set_cargo(self, v):
        self.cargo_ = v
        return v
    def cargo(self):
        return self.cargo_
e = Error()
s, i = 0, 1
while i <= 12000000:
    e.set_cargo(i)
    s = s + e.cargo()
    i = i + 1
print(s)
""",
    "block": """
def makeacc():
    k = 0
    def acc(x):
        nonlocal k
        k = k + x
        return k
    return acc
twice = lambda x: x * 2 + 1
acc = makeacc()
s, t, i = 0, 0, 1
while i <= 14000000:
    s = s + twice(i)
    t = acc(i)
    i = i + 1
print(s + t)
""",
    "private": """
def readp():
    return P * 2
def count():
    global P
    P = 0
    s, i = 0, 1
    while i <= 16000000:
        P = P + 1
        s = s + readp()
        i = i + 1
    return s
print(count())
""",
    "strings": """
base = "abcdefghijklmnopqrstuvwxyz"
upper = base.upper()
n, i = 0, 1
while i <= 2500000:
    k = i % 20 + 1
    t = base[k - 1:k + 3].upper() + base[k + 3:k + 6]
    n = n + upper.find(t[4:5].upper()) + 1 + len(t)
    i = i + 1
print(n)
""",
    "dates": """
import datetime
d0 = datetime.date(2000, 1, 1)
s, i = 0, 1
while i <= 5000000:
    d = d0 + datetime.timedelta(days=i % 40000)
    s = s + d.year + d.month + d.day + d.isoweekday() % 7 + 1 + (d - d0).days
    i = i + 1
print(s)
""",
    "scan": """
n = 1500000
recs = []
i = 1
while i <= n:
    recs.append({"id": i, "grp": i % 7, "amount": i % 100})
    i = i + 1
for p in range(7):
    for r in recs:
        if r["grp"] == p:
            r["amount"] = r["amount"] + r["id"]
print(sum(r["amount"] for r in recs))
""",
}


class Failed(Exception):
    pass


def run_once(cmd, cwd, env=None):
    """Runs cmd in cwd; gives its wall time in seconds and its standard output."""
    start = time.perf_counter()
    p = subprocess.run(cmd, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if p.returncode != 0:
        errors = p.stderr.decode("utf-8", "replace").strip()
        raise Failed("%s: exit status %d%s" % (os.path.basename(cmd[0]), p.returncode,
                                               ": " + errors[-500:] if errors else ""))
    return elapsed, p.stdout.decode("utf-8", "replace")


def run_xbr(xbr, module, cwd):
    """Runs an xbr module; gives its wall time and the text of its last QOUT box.
    Other boxes (an error's) are part of the failure text."""
    log = os.path.join(cwd, "boxes.log")
    if os.path.exists(log):
        os.remove(log)
    env = dict(os.environ, XBR_MSGBOX_LOG=log)
    try:
        elapsed, _ = run_once([xbr, "run", module], cwd, env)
    except Failed as e:
        raise Failed(str(e) + boxes_text(log))
    boxes = read_boxes(log)
    shown = [b.get("text", "") for b in boxes if b.get("title") == "QOUT"]
    if not shown:
        raise Failed("xbr showed no result" + boxes_text(log))
    return elapsed, shown[-1]


def read_boxes(log):
    if not os.path.exists(log):
        return []
    with open(log, encoding="utf-8", errors="replace") as f:
        return [json.loads(line) for line in f if line.strip()]


def boxes_text(log):
    texts = ["%s: %s" % (b.get("title", ""), b.get("text", "")) for b in read_boxes(log)]
    return "".join("\n    " + t for t in texts)


def last_line(text):
    lines = [line for line in text.splitlines() if line.strip()]
    return lines[-1] if lines else ""


def same_result(a, b):
    """The results agree: equal numbers (xbr pads and may show decimals), or
    equal texts when either is no number."""
    try:
        return float(a) == float(b)
    except ValueError:
        return a.strip() == b.strip()


def startup_ms(xbr, work, runs):
    source = os.path.join(work, "empty.xasm")
    module = os.path.join(work, "empty.xbm")
    with open(source, "w") as f:
        f.write(EMPTY_MODULE)
    subprocess.run([xbr, "asm", source, "-o", module], check=True)
    env = dict(os.environ, XBR_MSGBOX_LOG=os.path.join(work, "empty.boxes"))
    return statistics.median(run_once([xbr, "run", module], work, env)[0] for _ in range(runs)) * 1000


def run_case(case, xbr, work, runs):
    """Times the three programs of a case, in turns; gives their medians and
    results."""
    cwd = os.path.join(work, case)
    os.mkdir(cwd)
    module = os.path.join(cwd, case + ".xbm")
    subprocess.run([xbr, "asm", os.path.join(HERE, case + ".xasm"), "-o", module], check=True)
    lua_file = os.path.join(cwd, case + ".lua")
    py_file = os.path.join(cwd, case + ".py")
    with open(lua_file, "w") as f:
        f.write(LUA[case])
    with open(py_file, "w") as f:
        f.write(PYTHON[case])
    commands = {
        "xbr": lambda: run_xbr(xbr, module, cwd),
        "lua": lambda: run_once(["lua5.4", lua_file], cwd),
        "python": lambda: run_once([sys.executable, py_file], cwd),
    }
    times = {k: [] for k in commands}
    results = {}
    for _ in range(runs):
        for k, command in commands.items():
            elapsed, out = command()
            times[k].append(elapsed)
            results.setdefault(k, last_line(out).strip())
    return {k: statistics.median(v) for k, v in times.items()}, results


def chosen_cases(names):
    if not names:
        return list(CASES)
    chosen = []
    for name in ",".join(names).split(","):
        name = name.strip().lower()
        if not name:
            continue
        if name not in CASES:
            sys.exit("no case %s; the cases are %s" % (name, ", ".join(CASES)))
        if name not in chosen:
            chosen.append(name)
    return chosen


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("xbr", help="the xbr executable")
    parser.add_argument("runs", nargs="?", type=int, default=5, help="timed runs per program (5)")
    parser.add_argument("--case", action="append", default=[], metavar="NAME",
                        help="run only this case (repeatable, or NAME,NAME)")
    parser.add_argument("--json", metavar="FILE", help="write the figures to FILE")
    args = parser.parse_args()
    if args.runs < 1:
        sys.exit("runs must be at least 1")
    xbr = os.path.abspath(args.xbr)
    cases = chosen_cases(args.case)

    figures = {"xbr": xbr, "runs": args.runs,
               "targets": {"xbr/lua": TARGET_VS_LUA, "xbr/python": TARGET_VS_PYTHON,
                           "startup_ms": TARGET_STARTUP_MS, "min_seconds": MIN_SECONDS},
               "cases": {}}
    missed, short, disagree, failed = [], [], [], []
    print("median of %d runs, seconds" % args.runs)
    print(f"{'case':8} {'xbr':>8} {'lua':>8} {'python':>8} {'xbr/lua':>8} {'xbr/py':>8}  result")
    with tempfile.TemporaryDirectory() as work:
        for case in cases:
            try:
                t, results = run_case(case, xbr, work, args.runs)
            except (Failed, subprocess.CalledProcessError) as e:
                print(f"{case:8} failed: {e}", flush=True)
                failed.append(case)
                figures["cases"][case] = {"failed": str(e)}
                continue
            r_lua, r_py = t["xbr"] / t["lua"], t["xbr"] / t["python"]
            agree = same_result(results["xbr"], results["lua"]) and same_result(results["xbr"], results["python"])
            shown = results["xbr"].strip() if agree else "DIFFER xbr %s, lua %s, python %s" % (
                results["xbr"].strip(), results["lua"], results["python"])
            print(f"{case:8} {t['xbr']:8.3f} {t['lua']:8.3f} {t['python']:8.3f} {r_lua:8.2f} {r_py:8.2f}  {shown}",
                  flush=True)
            if not agree:
                disagree.append(case)
            if r_lua > TARGET_VS_LUA or r_py > TARGET_VS_PYTHON:
                missed.append(case)
            if t["xbr"] < MIN_SECONDS or t["lua"] < MIN_SECONDS:
                short.append(case)
            figures["cases"][case] = {"xbr": t["xbr"], "lua": t["lua"], "python": t["python"],
                                      "xbr/lua": r_lua, "xbr/python": r_py,
                                      "results": results, "agree": agree}
        startup_runs = max(STARTUP_RUNS, args.runs)
        ms = startup_ms(xbr, work, startup_runs)
    figures["startup_ms"] = ms
    figures["startup_runs"] = startup_runs
    print(f"start-up {ms:.2f} ms, median of {startup_runs} runs of an empty MAIN "
          f"(target {TARGET_STARTUP_MS:g} ms){'' if ms <= TARGET_STARTUP_MS else ': missed'}")
    if short:
        print("under %g s on xbr or Lua, timing mostly start-up: %s" % (MIN_SECONDS, ", ".join(short)))
    ran = [c for c in cases if c not in failed]
    if ran:
        print(f"every case within its targets (xbr <= {TARGET_VS_LUA:g}x Lua, <= {TARGET_VS_PYTHON:g}x Python)"
              if not missed else
              f"missing the targets (xbr <= {TARGET_VS_LUA:g}x Lua, <= {TARGET_VS_PYTHON:g}x Python): "
              + ", ".join(missed))
    if disagree:
        print("results differ: " + ", ".join(disagree))
    if failed:
        print("failed: " + ", ".join(failed))
    figures["missed"], figures["short"], figures["differ"], figures["failed"] = missed, short, disagree, failed
    if args.json:
        with open(args.json, "w") as f:
            json.dump(figures, f, indent=2)
            f.write("\n")
    sys.exit(1 if disagree or failed else 0)


if __name__ == "__main__":
    main()
