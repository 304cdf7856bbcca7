#!/usr/bin/env python3
"""Many xbr processes on one shared table with a memo field and two indexes.

    shared_table.py XBR SOURCE [--processes N] [--ops M] [--keep DIR] [--driver NAME]

The table "stress" (ID, KEY, VER, WHO and the memo NOTE) has the indexes
byid (unique, on ID) and bykey (on KEY, one of 23 values many records
share).  N worker processes start together and each does M operations
chosen by its own pseudo-random sequence:

  30 %  append a record of its own: ID = pid * 100000 + its append count
  20 %  change a random record under its lock: a new KEY, VER + 1, WHO = pid
        and a new memo text made from ID, VER and WHO
   8 %  delete or recall a random record under its lock (also VER + 1)
  17 %  seek one of its own ids in byid (it must be there), then skip three
        records forward and three back, the ids strictly in order
  20 %  soft seek of a key in bykey, three skips forward and three back
   5 %  a short pause

Under a record's lock a worker also checks what it finds: a record is never
blank once its append is done, and its memo reads back as the text the
last writer made from its ID, VER and WHO.

When every worker has ended the table is read with an independent reader:
every appended id is there exactly once, every memo is the text its writer
wrote, the VER of all records add up to the changes the workers counted (a
change made without really holding the lock would be lost and the sum
would fall short), and `xbr verify` finds both indexes exact.  The
operations per second of the whole run are printed.

With --driver PGSQL the table lives on the PostgreSQL server that
XBR_PGSQL names (tests/pg/pg_server.sh starts one): the same workers run
through that driver, and the table is then written back as DBF, DBT and
NTX files with `xbr pg2dbf` for the same checks.

CTest runs 4 x 500 (DBFNTX) and 4 x 200 (PGSQL); tests/stress/run_full.sh
runs 8 x 10,000.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "scripts"))
import xbr_harness  # noqa: E402
import dbf_sharing_test as sharing  # noqa: E402
from dbf_sharing_test import Field, Fn, Local, Num, Op, cat, text  # noqa: E402
from ntx_sharing_test import NtxCode  # noqa: E402

FIELDS = [("ID", "N", 9, 0), ("KEY", "C", 6, 0), ("VER", "N", 8, 0), ("WHO", "N", 3, 0), ("NOTE", "M", 10, 0)]
ORDERS = [("byid", "BYID", "ID"), ("bykey", "BYKEY", "KEY")]
BASE = 20       # records made before the workers start, ids 1 to BASE
KEYS = 23
ID_STEP = 100000
DRIVER = "DBFNTX"  # the table driver of the workers (--driver)


def INT(x):
    return Op("INT", x)


def note_of(id_, ver, who):
    """The memo text of a record, in Python: the same as note_expr."""
    return "n%dv%dw%d:" % (id_, ver, who) + "abcdefghij" * ((id_ + ver) % 8 * 9)


def note_expr(id_, ver, who):
    """Lengths from 7 to about 650 bytes: in-place rewrites and appends."""
    return cat("n", text(id_), "v", text(ver), "w", text(who), ":",
               Op("REPLICATE", "abcdefghij", INT(Op("MULT", INT(Op("MOD", Op("PLUS", id_, ver), 8)), 9))))


class Code(NtxCode):
    """The program writer, with integers beyond a word as double literals."""

    def push(self, x):
        if isinstance(x, int) and not isinstance(x, bool) and not -32768 <= x <= 0xFFFF:
            self.emit("PUSHDOUBLE %d %d 0" % (x, len(str(x))))
        else:
            super().push(x)


def worker():
    """MAIN(pid, ops)."""
    c = Code(params=2)
    pid, ops = Num(1), Num(2)
    c.do("DBUSEAREA", True, DRIVER, "stress", None, True, False)
    for file, _, _ in ORDERS:
        c.do("ORDLISTADD", file)
    c.show("ready", Fn("NETERR"))
    c.wait("go")
    x, r, appends, changes, n, prev, target, i = (c.local() for _ in range(8))

    def bad(*what):
        c.show("bad", cat(*what))

    def step():
        # Park and Miller's generator: exact in doubles.
        c.let(x, Op("MOD", Op("MULT", x, 16807), 2147483647))

    def append():
        c.do("DBAPPEND")
        c.when(Fn("NETERR"), lambda: bad("append refused"))
        c.let(appends, INT(Op("INC", appends)))
        c.put("ID", INT(Op("PLUS", Op("MULT", pid, ID_STEP), appends)))
        c.put("KEY", cat("K", text(INT(Op("MOD", x, KEYS)))))
        c.put("VER", 0)
        c.put("WHO", INT(pid))
        c.put("NOTE", note_expr(Field("ID"), 0, Field("WHO")))
        c.do("DBRUNLOCK")

    def under_lock(change):
        """Goes to a random record and, when its lock is granted, checks it
        and makes the change."""
        c.let(n, INT(Op("PLUS", 1, Op("MOD", INT(Op("DIV", x, 7)), Fn("LASTREC")))))
        c.do("DBGOTO", n)

        def locked():
            c.when(Op("EQ", Field("ID"), 0), lambda: bad("record ", text(n), " blank under its lock"))
            c.when(Op("NOT", Op("EXACTEQ", Field("NOTE"), note_expr(Field("ID"), Field("VER"), Field("WHO")))),
                   lambda: bad("memo of ", text(Field("ID")), " is ", Op("LEFT", Field("NOTE"), 30)))
            change()
            c.put("VER", INT(Op("INC", Field("VER"))))
            c.put("WHO", INT(pid))
            c.put("NOTE", note_expr(Field("ID"), Field("VER"), Field("WHO")))
            c.let(changes, INT(Op("INC", changes)))
            c.do("DBRUNLOCK", n)

        c.when(Fn("DBRLOCK", n), locked)

    def rekey():
        c.put("KEY", cat("K", text(INT(Op("MOD", INT(Op("DIV", x, 13)), KEYS)))))

    def toggle():
        c.otherwise(Op("DELETED"), lambda: c.do("DBRECALL"), lambda: c.do("DBDELETE"))

    def skips(check):
        """Three skips forward, three back; check(direction) after each."""
        for direction in (1, -1):
            c.let(prev, Field("ID"))
            c.loop(3, lambda _: c.when(Op("NOT", Op("OR", Op("EOF"), Op("BOF"))), lambda: (
                c.do("DBSKIP", direction),
                c.when(Op("NOT", Op("OR", Op("EOF"), Op("BOF"))), lambda: check(direction)))))

    def ids_in_order(direction):
        # A record whose key is in before its data is written reads blank.
        wrong = Op("LE", Field("ID"), prev) if direction > 0 else Op("GE", Field("ID"), prev)
        c.when(Op("AND", Op("NE", Field("ID"), 0), wrong),
               lambda: bad("byid skip ", text(direction), " from ", text(prev), " to ", text(Field("ID"))))
        c.when(Op("NE", Field("ID"), 0), lambda: c.let(prev, Field("ID")))

    def seek_own():
        c.when(Op("GT", appends, 0), lambda: (
            c.focus("BYID"),
            c.let(target, INT(Op("PLUS", Op("MULT", pid, ID_STEP),
                                  Op("PLUS", 1, Op("MOD", INT(Op("DIV", x, 11)), appends))))),
            c.otherwise(Fn("DBSEEK", target),
                        lambda: c.when(Op("NE", Field("ID"), target),
                                       lambda: bad("seek ", text(target), " landed on ", text(Field("ID")))),
                        lambda: bad("own id ", text(target), " not found")),
            skips(ids_in_order)))

    def seek_key():
        c.focus("BYKEY")
        c.do("DBSEEK", cat("K", text(INT(Op("MOD", INT(Op("DIV", x, 17)), KEYS)))), True)
        skips(lambda _: None)

    def pause():
        c.loop(INT(Op("MOD", INT(Op("DIV", x, 19)), 400)), lambda _: None)

    def one(_):
        step()
        c.let(r, INT(Op("MOD", INT(Op("DIV", x, 3)), 100)))
        end = c._label()
        for limit, action in ((30, append), (50, lambda: under_lock(rekey)), (58, lambda: under_lock(toggle)),
                              (75, seek_own), (95, seek_key), (100, pause)):
            skip = c._label()
            c.push(Op("LT", r, limit))
            c.emit("JUMPFALSE " + skip)
            action()
            c.emit("JUMP " + end, skip + ":")
        c.emit(end + ":")

    def body():
        c.let(x, INT(Op("PLUS", Op("MULT", pid, 7919), 12345)))
        c.let(appends, 0)
        c.let(changes, 0)
        c.loop(ops, one)

    c.guarded(body)
    c.do("DBCOMMIT")
    c.do("DBCLOSEAREA")
    c.show("appends", appends)
    c.show("changes", changes)
    return c


def setup_program():
    c = Code()
    c.do("DBCREATE", "stress", [list(f) for f in FIELDS], DRIVER)
    c.do("DBUSEAREA", True, DRIVER, "stress", None, False, False)
    for i in range(1, BASE + 1):
        c.do("DBAPPEND")
        c.put("ID", i)
        c.put("KEY", "K%d" % (i % KEYS))
        c.put("VER", 0)
        c.put("WHO", 0)
        c.put("NOTE", note_expr(i, 0, 0))
    c.do("ORDCREATE", "byid", "BYID", "ID", None, True)
    c.do("ORDCREATE", "bykey", "BYKEY", "KEY")
    c.do("DBCLOSEAREA")
    c.show("made", True)
    return c


def boxes_of(log):
    return [tuple(b["text"].partition("=")[::2]) for b in xbr_harness.read_boxes(log) if b["title"] == "QOUT"]


def run(processes, ops, workdir):
    """Runs the workers; answers a list of faults found (empty: all good)."""
    faults = []
    setup = xbr_harness.Program(setup_program().source(), workdir=workdir, name="setup")
    made = setup.run()
    if made.code != 0 or made.qout != ["made=T"]:
        return ["setup failed: %r %r" % (made.qout, made.error_text)]
    program = xbr_harness.Program(worker().source(), workdir=workdir, name="worker")
    runs = []
    for pid in range(1, processes + 1):
        log = os.path.join(workdir, "worker%d.boxes" % pid)
        p, _ = program.start(pid, ops, boxes=log)
        runs.append((pid, p, log))
    deadline = time.monotonic() + 120
    while any(len(boxes_of(log)) < 1 for _, p, log in runs if p.poll() is None):
        if time.monotonic() > deadline:
            return ["workers did not start"]
        time.sleep(0.01)
    start = time.monotonic()
    with open(os.path.join(workdir, "go.tmp"), "wb") as f:
        f.write(sharing.signal_table_bytes())
    os.rename(os.path.join(workdir, "go.tmp"), os.path.join(workdir, "go.dbf"))
    for _, p, _ in runs:
        p.communicate()
    elapsed = time.monotonic() - start

    appended, changed = {}, 0
    for pid, p, log in runs:
        seen = boxes_of(log)
        values = dict(seen)
        bad = [v for k, v in seen if k == "bad"]
        if p.returncode != 0 or values.get("error") != "ok" or bad or values.get("ready") != "F":
            faults.append("worker %d: exit %s, error %s, %d bad: %s" %
                          (pid, p.returncode, values.get("error"), len(bad), bad[:5]))
        appended[pid] = int(values.get("appends", 0))
        changed += int(values.get("changes", 0))
    error_text = xbr_harness.read_error_text(workdir)
    if error_text:
        faults.append("Error.txt: " + error_text[:500])

    if DRIVER == "PGSQL":
        # The server's table, back as files the independent reader reads.
        p = subprocess.run([xbr_harness.XBR, "pg2dbf", "stress"], cwd=workdir, capture_output=True, text=True)
        if p.returncode != 0:
            return faults + ["xbr pg2dbf: %d %s" % (p.returncode, (p.stdout + p.stderr)[:1000])]
    from dbfread import DBF
    table = DBF(os.path.join(workdir, "stress.dbf"), encoding="cp1252", load=True)
    rows = list(table.records) + list(table.deleted)
    ids = [r["ID"] for r in rows]
    expected = list(range(1, BASE + 1)) + [pid * ID_STEP + s for pid in appended for s in range(1, appended[pid] + 1)]
    if sorted(ids) != sorted(expected):
        missing = sorted(set(expected) - set(ids))
        extra = sorted(i for i in set(ids) if ids.count(i) > 1 or i not in set(expected))
        faults.append("ids: %d records for %d appends; missing %s; extra or twice %s" %
                      (len(ids), len(expected), missing[:10], extra[:10]))
    wrong_memo = [r["ID"] for r in rows if r["NOTE"] != note_of(r["ID"], r["VER"], r["WHO"])]
    if wrong_memo:
        faults.append("memo texts that are not their writer's: ids %s" % wrong_memo[:10])
    # The workers really ran at once: their appends interleave in the file.
    owners = [i // ID_STEP for i in ids if i > BASE]
    if processes > 1 and sum(1 for a, b in zip(owners, owners[1:]) if a != b) < processes:
        faults.append("the workers ran one after the other")
    versions = sum(r["VER"] for r in rows)
    if versions != changed:
        faults.append("changes lost: the records count %d, the workers made %d" % (versions, changed))
    p = subprocess.run([xbr_harness.XBR, "verify", "stress.dbf", "byid.ntx", "bykey.ntx"], cwd=workdir,
                       capture_output=True, text=True)
    if p.returncode != 0:
        faults.append("xbr verify: %d %s" % (p.returncode, (p.stdout + p.stderr)[:1000]))

    total = processes * ops
    print("%s, %d processes x %d operations: %d records (%d appended), %d changes, %.1f s, %.0f operations/s" %
          (DRIVER, processes, ops, len(rows), len(rows) - BASE, changed, elapsed, total / elapsed))
    return faults


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("xbr")
    ap.add_argument("source")
    ap.add_argument("--processes", type=int, default=8)
    ap.add_argument("--ops", type=int, default=10000)
    ap.add_argument("--keep", help="work in this directory and leave it")
    ap.add_argument("--driver", default="DBFNTX", choices=["DBFNTX", "PGSQL"])
    args = ap.parse_args()
    global DRIVER
    DRIVER = args.driver
    if DRIVER == "PGSQL" and not os.environ.get("XBR_PGSQL"):
        print("shared_table.py: skipped: no server (run it through tests/pg/pg_server.sh)")
        sys.exit(77)
    xbr_harness.XBR = os.path.abspath(args.xbr)
    xbr_harness.SOURCE = os.path.abspath(args.source)
    workdir = args.keep or tempfile.mkdtemp(prefix="xbr-stress-")
    os.makedirs(workdir, exist_ok=True)
    try:
        faults = run(args.processes, args.ops, workdir)
    finally:
        if not args.keep:
            shutil.rmtree(workdir, True)
    for f in faults:
        print("FAULT:", f)
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
