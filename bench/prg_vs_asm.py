#!/usr/bin/env python3
"""Runs each benchmark twice: the hand-written p-code of bench/CASE.xasm and
the same program written in xBase, bench/prg/CASE.prg, compiled by
`xbr compile`.  Prints the median wall time of each over several runs, the
ratio, and whether both showed the same result (the run fails otherwise).
Target (reported, not enforced): the compiled program within 5% of the
hand-written one.

    bench/prg_vs_asm.py path/to/xbr [runs] [--case NAME ...]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

CASES = ["sum", "array", "concat", "fib", "send", "block", "private", "strings", "dates", "scan"]
HERE = os.path.dirname(os.path.abspath(__file__))


def run(xbr, module, workdir):
    log = os.path.join(workdir, "boxes.log")
    if os.path.exists(log):
        os.remove(log)
    start = time.perf_counter()
    subprocess.run([xbr, "run", module], cwd=workdir, check=True, env=dict(os.environ, XBR_MSGBOX_LOG=log))
    elapsed = time.perf_counter() - start
    with open(log, encoding="latin-1") as f:
        return elapsed, f.read()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("xbr")
    ap.add_argument("runs", nargs="?", type=int, default=5)
    ap.add_argument("--case", action="append")
    a = ap.parse_args()
    cases = [c for arg in (a.case or [",".join(CASES)]) for c in arg.split(",")]
    failed = False
    print(f"{'case':10} {'xasm s':>8} {'prg s':>8} {'ratio':>6}  same")
    with tempfile.TemporaryDirectory() as d:
        for case in cases:
            asm_module = os.path.join(d, case + "-asm.xbm")
            prg_module = os.path.join(d, case + "-prg.xbm")
            subprocess.run([a.xbr, "asm", os.path.join(HERE, case + ".xasm"), "-o", asm_module], check=True)
            subprocess.run([a.xbr, "compile", os.path.join(HERE, "prg", case + ".prg"), "-o", prg_module], check=True)
            times = {"asm": [], "prg": []}
            shown = {}
            for _ in range(a.runs):
                for kind, module in (("asm", asm_module), ("prg", prg_module)):
                    t, out = run(a.xbr, module, d)
                    times[kind].append(t)
                    shown[kind] = out
            ta, tp = statistics.median(times["asm"]), statistics.median(times["prg"])
            same = shown["asm"] == shown["prg"]
            failed |= not same
            print(f"{case:10} {ta:8.3f} {tp:8.3f} {tp / ta:6.2f}  {'yes' if same else 'NO'}")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
