#!/usr/bin/env python3
"""Runs the same work on xbr, Lua 5.4 and Python 3 and prints the median
wall time of several runs of each, with the ratios.

Targets (reported, not enforced): xbr at most 3x the Lua time and at most
half the Python time on every case.

    bench/run.py path/to/xbr [runs]
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))

LUA = {
    "sum": "local s, i = 0, 1 while i <= 10000000 do s = s + i i = i + 1 end print(s)",
    "array": "local a = {} local i = 1 while i <= 100000 do a[#a + 1] = i i = i + 1 end "
             "local s = 0 i = 1 while i <= 100000 do s = s + a[i] i = i + 1 end print(s)",
    "concat": 'local s, i = "", 1 while i <= 100000 do s = s .. "abc" i = i + 1 end print(#s)',
    "fib": "local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end print(fib(27))",
}
PYTHON = {
    "sum": "s, i = 0, 1\nwhile i <= 10000000:\n    s = s + i\n    i = i + 1\nprint(s)\n",
    "array": "a = []\ni = 1\nwhile i <= 100000:\n    a.append(i)\n    i = i + 1\n"
             "s = 0\ni = 1\nwhile i <= 100000:\n    s = s + a[i - 1]\n    i = i + 1\nprint(s)\n",
    "concat": 's, i = "", 1\nwhile i <= 100000:\n    s = s + "abc"\n    i = i + 1\nprint(len(s))\n',
    "fib": "def fib(n):\n    if n < 2:\n        return n\n    return fib(n - 1) + fib(n - 2)\nprint(fib(27))\n",
}


def median_time(cmd, runs, env=None):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    xbr = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    print(f"{'case':8} {'xbr':>9} {'lua':>9} {'python':>9} {'xbr/lua':>8} {'xbr/py':>8}")
    missed = []
    with tempfile.TemporaryDirectory() as work:
        for case in ("sum", "array", "concat", "fib"):
            module = os.path.join(work, case + ".xbm")
            subprocess.run([xbr, "asm", os.path.join(HERE, case + ".xasm"), "-o", module], check=True)
            lua_file = os.path.join(work, case + ".lua")
            py_file = os.path.join(work, case + ".py")
            with open(lua_file, "w") as f:
                f.write(LUA[case])
            with open(py_file, "w") as f:
                f.write(PYTHON[case])
            env = dict(os.environ, XBR_MSGBOX_LOG=os.path.join(work, case + ".boxes"))
            t_xbr = median_time([xbr, "run", module], runs, env)
            t_lua = median_time(["lua5.4", lua_file], runs)
            t_py = median_time([sys.executable, py_file], runs)
            r_lua, r_py = t_xbr / t_lua, t_xbr / t_py
            print(f"{case:8} {t_xbr:9.3f} {t_lua:9.3f} {t_py:9.3f} {r_lua:8.2f} {r_py:8.2f}")
            if r_lua > 3 or r_py > 0.5:
                missed.append(case)
    print("every case within its targets" if not missed else "missing the targets: " + ", ".join(missed))


if __name__ == "__main__":
    main()
