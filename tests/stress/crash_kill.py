#!/usr/bin/env python3
"""A writer killed with SIGKILL over and over on the same table and indexes.

    crash_kill.py XBR SOURCE [--kills K] [--seed S] [--keep DIR]

The table "crash" (ID, KEY, VER, NOTE memo) with the indexes byid (ID) and
bykey (KEY) is written by a driver program that follows a fixed plan: step
i appends record i (ID i, VER 0), sets record i / 2 to VER 1 when i is
even and record i / 3 to VER 2 when i is divisible by 3; KEY and NOTE are
made from ID and VER (NOTE from 30 to about 900 bytes, so memos are both
rewritten in place and appended).  After every fourth step it calls
DBCOMMIT and then shows "committed=i".  Each step sets absolute values, so
a driver started again at the step after the last committed one redoes the
lost work and the plan's state is reached again.

Each round starts the driver (shared or exclusive, alternately) from the
last committed step, kills it after a random time, and then looks at the
files with fresh processes: the checker of 2 on the files as the kill left
them, then

1. `xbr verify` must end (0 or 1, never a crash or a hang).  Its table line
   may only say that the file holds more than the header counts (records
   written after the last commit).  An index that disagrees is rebuilt with
   DBREINDEX (or created anew when it cannot even be opened) and must then
   verify clean.
2. A checker opens the table and both indexes exclusively and seeks every
   committed id: each must be found on its own record, with at least the
   VER the plan gave it at the last commit, a KEY of that VER and a memo of
   that VER or a later one (a memo rewritten in place reaches the memo file
   before its record).  An error it raises must be the driver's corruption
   error (32/1012, 32/1210), after which the indexes are rebuilt and the
   check is made again; any other outcome fails the test.

DBCOMMIT hands everything to the operating system, which keeps it across a
killed process; these rounds test exactly that (docs/database.md).
"""
import argparse
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "scripts"))
sys.path.insert(0, HERE)
import xbr_harness  # noqa: E402
from dbf_sharing_test import Field, Fn, Num, Op, cat, text  # noqa: E402
from shared_table import INT, Code, boxes_of  # noqa: E402

FIELDS = [("ID", "N", 9, 0), ("KEY", "C", 8, 0), ("VER", "N", 3, 0), ("NOTE", "M", 10, 0)]
ORDERS = [("byid", "BYID", "ID"), ("bykey", "BYKEY", "KEY")]
TIMEOUT = 120
CORRUPT = ("32/1012", "32/1210")


def key_expr(id_, ver):
    return cat("K", text(INT(Op("MOD", id_, 11))), "-", text(ver))


def note_expr(id_, ver):
    # 30 to about 900 bytes: below and above one memo block.
    return cat("note ", text(id_), " v", text(ver), " ",
               Op("REPLICATE", "0123456789", INT(Op("MOD", Op("PLUS", Op("MULT", id_, 7), ver), 90))))


def note_of(id_, ver):
    return "note %d v%d " % (id_, ver) + "0123456789" * ((id_ * 7 + ver) % 90)


def key_of(id_, ver):
    return "K%d-%d" % (id_ % 11, ver)


def planned_ver(j, i):
    """VER of record j once steps 1 to i are done."""
    return 2 if 3 * j <= i else 1 if 2 * j <= i else 0


def driver():
    """MAIN(shared, first): runs the plan from step first on, until killed."""
    c = Code(params=2)
    i, n0 = c.local(), c.local()

    def set_record(ver):
        c.put("KEY", key_expr(Field("ID"), ver))
        c.put("VER", ver)
        c.put("NOTE", note_expr(Field("ID"), ver))

    def change(j, ver):
        c.do("DBGOTO", j)
        c.when(Op("NOT", Fn("DBRLOCK", j)), lambda: c.show("bad", cat("no lock of ", text(j))))
        set_record(ver)
        c.do("DBRUNLOCK", j)

    def body():
        c.otherwise(Op("EQ", Num(1), 1),
                    lambda: c.do("DBUSEAREA", True, "DBFNTX", "crash", None, True, False),
                    lambda: c.do("DBUSEAREA", True, "DBFNTX", "crash", None, False, False))
        for file, _, _ in ORDERS:
            c.do("ORDLISTADD", file)
        c.do("ORDSETFOCUS", 0)
        c.let(n0, Fn("LASTREC"))
        c.let(i, INT(Num(2)))
        top = c._label()
        c.emit(top + ":", "POLL")
        c.otherwise(Op("LE", i, n0),
                    lambda: (c.do("DBGOTO", i), c.do("DBRLOCK", i)),
                    lambda: c.do("DBAPPEND"))
        c.when(Op("NE", Op("RECNO"), i), lambda: c.show("bad", cat("step ", text(i), " on ", text(Op("RECNO")))))
        c.put("ID", i)
        set_record(0)
        c.do("DBRUNLOCK")
        c.when(Op("EQ", Op("MOD", i, 2), 0), lambda: change(INT(Op("DIV", i, 2)), 1))
        c.when(Op("EQ", Op("MOD", i, 3), 0), lambda: change(INT(Op("DIV", i, 3)), 2))
        c.when(Op("EQ", Op("MOD", i, 4), 0), lambda: (c.do("DBCOMMIT"), c.show("committed", i)))
        c.let(i, INT(Op("INC", i)))
        c.emit("JUMP " + top)

    c.guarded(body)
    return c


def checker():
    """MAIN(committed): seeks every committed id; shows bad=... for what
    disagrees, then error=ok or the error that stopped it."""
    c = Code(params=1)
    j, v, want = c.local(), c.local(), c.local()

    def one(jj):
        c.let(j, jj)
        c.let(want, 0)
        c.when(Op("LE", Op("MULT", 2, j), Num(1)), lambda: c.let(want, 1))
        c.when(Op("LE", Op("MULT", 3, j), Num(1)), lambda: c.let(want, 2))
        c.otherwise(Op("NOT", Fn("DBSEEK", j)),
                    lambda: c.show("bad", cat("id ", text(j), " not found")),
                    lambda: (
                        c.when(Op("NE", Op("RECNO"), j),
                               lambda: c.show("bad", cat("id ", text(j), " on record ", text(Op("RECNO"))))),
                        c.let(v, Field("VER")),
                        c.when(Op("LT", v, want),
                               lambda: c.show("bad", cat("id ", text(j), " has ver ", text(v), " < ", text(want)))),
                        c.when(Op("NOT", Op("EXACTEQ", Op("TRIM", Field("KEY")), key_expr(j, v))),
                               lambda: c.show("bad", cat("id ", text(j), " key ", Field("KEY")))),
                        c.when(Op("NOT", Op("OR", Op("EXACTEQ", Field("NOTE"), note_expr(j, v)),
                                            Op("OR", Op("EXACTEQ", Field("NOTE"), note_expr(j, INT(Op("PLUS", v, 1)))),
                                               Op("EXACTEQ", Field("NOTE"), note_expr(j, INT(Op("PLUS", v, 2))))))),
                               lambda: c.show("bad", cat("id ", text(j), " memo ", Op("LEFT", Field("NOTE"), 20))))))

    def body():
        c.do("DBUSEAREA", True, "DBFNTX", "crash", None, False, False)
        for file, _, _ in ORDERS:
            c.do("ORDLISTADD", file)
        c.do("ORDSETFOCUS", "BYID")
        c.loop(Num(1), one)
        c.show("lastrec", Fn("LASTREC"))

    c.guarded(body)
    c.do("DBCLOSEALL")
    return c


def rebuild():
    """Opens the indexes and rebuilds them; one that cannot be opened is
    created anew."""
    c = Code()
    c.do("DBUSEAREA", True, "DBFNTX", "crash", None, False, False)
    for file, order, key in ORDERS:
        c.attempt("open_" + file, lambda: c.do("ORDLISTADD", file), describe="ERRFULL")
    c.do("ORDLISTCLEAR")
    c.show("done", True)
    return c


def create_program(which):
    c = Code()
    c.do("DBUSEAREA", True, "DBFNTX", "crash", None, False, False)
    for file, order, key in ORDERS:
        if file in which:
            c.do("ORDCREATE", file, order, key)
    c.do("ORDLISTCLEAR")
    for file, order, key in ORDERS:
        c.do("ORDLISTADD", file)
    c.do("DBREINDEX")
    c.do("DBCLOSEAREA")
    c.show("done", True)
    return c


class Round:
    def __init__(self, workdir):
        self.workdir = workdir
        self.programs = {}

    def program(self, name, make):
        if name not in self.programs:
            self.programs[name] = xbr_harness.Program(make().source(), workdir=self.workdir, name=name)
        return self.programs[name]

    def run(self, name, make, *args):
        prog = self.program(name, make)
        log = os.path.join(self.workdir, name + ".boxes")
        if os.path.exists(log):
            os.remove(log)
        p, _ = prog.start(*args, boxes=log)
        try:
            p.communicate(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            p.kill()
            p.communicate()
            raise AssertionError("%s %s hung" % (name, args))
        if p.returncode < 0:
            raise AssertionError("%s %s died of signal %d" % (name, args, -p.returncode))
        return p.returncode, boxes_of(log)

    def verify(self):
        p = subprocess.run([xbr_harness.XBR, "verify", "crash.dbf"] + [f + ".ntx" for f, _, _ in ORDERS],
                           cwd=self.workdir, capture_output=True, text=True, timeout=TIMEOUT)
        if p.returncode not in (0, 1):
            raise AssertionError("xbr verify ended with %d: %s" % (p.returncode, p.stdout + p.stderr))
        table_lines, index_lines = [], []
        for line in (p.stdout + p.stderr).splitlines():
            if line.startswith("crash.dbf:") and " ok " not in line:
                table_lines.append(line)
            elif line.startswith(("byid", "bykey")) and ": ok (" not in line:
                index_lines.append(line)
        for line in table_lines:
            m = re.search(r"file size (\d+) disagrees with the header: \d+ records of \d+ bytes after \d+ "
                          r"header bytes take (\d+)", line)
            if not m or int(m.group(1)) <= int(m.group(2)):
                raise AssertionError("the table is damaged: " + line)
        return index_lines

    def repair(self, why):
        """Rebuilds both indexes (creating one that does not open)."""
        code, seen = self.run("rebuild", rebuild)
        broken = [f for f, _, _ in ORDERS if dict(seen).get("open_" + f) != "ok"]
        for f in broken:
            if not any(err in dict(seen)["open_" + f] for err in CORRUPT):
                raise AssertionError("index %s does not open with the corruption error: %r" % (f, seen))
        code, seen = self.run("create_" + "_".join(broken), lambda: create_program(broken))
        if code != 0 or seen != [("done", "T")]:
            raise AssertionError("rebuilding after %s failed: %d %r %s" %
                                 (why, code, seen, xbr_harness.read_error_text(self.workdir)))
        left = self.verify()
        if left:
            raise AssertionError("still damaged after the rebuild: %s" % left)

    def check(self, committed):
        for attempt in range(2):
            code, seen = self.run("checker", checker, committed)
            values = dict(seen)
            bad = [v for k, v in seen if k == "bad"]
            error = values.get("error", "")
            if error != "ok" and any(error.startswith(e) for e in CORRUPT) and attempt == 0:
                self.repair("checker: " + error)
                continue
            if code != 0 or error != "ok" or bad:
                raise AssertionError("after commit %d: exit %d, error %s, bad %s" % (committed, code, error, bad[:5]))
            return int(values["lastrec"])


def run(kills, seed, workdir, log=print):
    rnd = random.Random(seed)
    r = Round(workdir)
    setup = Code()
    setup.do("DBCREATE", "crash", [list(f) for f in FIELDS])
    setup.do("DBUSEAREA", True, "DBFNTX", "crash", None, False, False)
    for file, order, key in ORDERS:
        setup.do("ORDCREATE", file, order, key)
    setup.do("DBCLOSEAREA")
    setup.show("made", True)
    code, seen = r.run("setup", lambda: setup)
    assert seen == [("made", "T")], seen
    committed = 0
    rebuilt = corrupt_seen = 0
    driver_prog = r.program("driver", driver)
    for k in range(kills):
        shared = k % 2
        boxes = os.path.join(workdir, "driver.boxes")
        if os.path.exists(boxes):
            os.remove(boxes)
        p, _ = driver_prog.start(shared, committed + 1, boxes=boxes)
        time.sleep(rnd.uniform(0.005, 0.25))
        p.send_signal(signal.SIGKILL)
        p.communicate()
        seen = boxes_of(boxes)
        bad = [v for key, v in seen if key in ("bad", "error")]
        if bad:
            raise AssertionError("the driver (shared %d, from %d) reported %s" % (shared, committed + 1, bad[:5]))
        steps = [int(v) for key, v in seen if key == "committed"]
        if steps:
            committed = steps[-1]
        # A fresh process finds every committed record through the indexes
        # as the kill left them (or meets the corruption error); then the
        # files are verified, repaired when needed, and looked at again.
        r.check(committed)
        lines = r.verify()
        if lines:
            rebuilt += 1
            r.repair("the kill: %s" % lines[:2])
            r.check(committed)
        if os.path.exists(os.path.join(workdir, "Error.txt")):
            os.remove(os.path.join(workdir, "Error.txt"))
    log("%d kills: %d steps committed, indexes rebuilt after %d of them" % (kills, committed, rebuilt))
    return committed


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("xbr")
    ap.add_argument("source")
    ap.add_argument("--kills", type=int, default=300)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--keep", help="work in this directory and leave it")
    args = ap.parse_args()
    xbr_harness.XBR = os.path.abspath(args.xbr)
    xbr_harness.SOURCE = os.path.abspath(args.source)
    workdir = args.keep or tempfile.mkdtemp(prefix="xbr-crash-")
    os.makedirs(workdir, exist_ok=True)
    ok = False
    try:
        committed = run(args.kills, args.seed, workdir)
        ok = committed > 0
        if not ok:
            print("FAULT: no step was ever committed")
    except AssertionError as e:
        print("FAULT:", e)
    finally:
        if not args.keep and ok:
            shutil.rmtree(workdir, True)
        elif not ok:
            print("files left in", workdir)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
