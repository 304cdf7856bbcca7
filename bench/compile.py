#!/usr/bin/env python3
"""Times the .prg compiler on a generated program and Lua 5.4 loading a Lua
program of the same statements (`luac5.4 -p`, which parses and compiles
without writing anything).

The program has LINES lines (100,000 by default): functions of two
parameters and three locals, each a run of assignments with arithmetic and
IF blocks that call a built-in.  `xbr compile` preprocesses, parses,
generates and writes the module file; the figure is the median wall time
of several runs.  Target (reported, not enforced): under one second for
100,000 lines.

    bench/compile.py path/to/xbr [lines] [runs]
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time


def generate(lines):
    prg, lua = [], []
    f = 0
    while len(prg) < lines:
        prg += [f"FUNCTION F{f}(a, b)", "   LOCAL x := 0, y := \"s\", i"]
        lua += [f"function F{f}(a, b)", "  local x, y, i = 0, \"s\""]
        for k in range(24):
            prg += [f"   x := x + a * {k} - b / 2", f"   IF x > {k}",
                    "      y := y + Str(x, 10, 2)", "   ENDIF"]
            lua += [f"  x = x + a * {k} - b / 2", f"  if x > {k} then",
                    "    y = y .. string.format(\"%10.2f\", x)", "  end"]
        prg.append("   RETURN x")
        lua.append("  return x end")
        f += 1
    return "\n".join(prg) + "\n", "\n".join(lua) + "\n", len(prg)


def median_time(command, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    xbr = sys.argv[1]
    lines = int(sys.argv[2]) if len(sys.argv) > 2 else 100_000
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    prg, lua, count = generate(lines)
    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, "big.prg"), "w") as f:
            f.write(prg)
        with open(os.path.join(d, "big.lua"), "w") as f:
            f.write(lua)
        t_xbr = median_time([xbr, "compile", os.path.join(d, "big.prg"), "-o", os.path.join(d, "big.xbm")], runs)
        t_lua = median_time(["luac5.4", "-p", os.path.join(d, "big.lua")], runs)
    print(f"{count} lines: xbr compile {t_xbr:.3f} s, luac5.4 -p {t_lua:.3f} s, ratio {t_xbr / t_lua:.2f}")
    print("target under 1 s:", "met" if t_xbr < 1.0 else "missed")


if __name__ == "__main__":
    main()
