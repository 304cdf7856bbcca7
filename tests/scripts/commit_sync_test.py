"""What DBCOMMIT promises, and faults given to a process from outside.

DBCOMMIT (and DBCOMMITALL, and the close of a table) hands every change to
the operating system, and then syncs each file it wrote to the disk; with
XBR_COMMIT_SYNC=0 in the environment the sync is left out (what was written
still survives the end of the process, not a power cut).  The sync is seen
here through the fault seam: XBR_FAULT="sync:1:EIO" makes the first sync
fail, which a commit reports as the write error with the system's code,
and which a commit without syncs never meets.  Faults given in XBR_FAULT
reach a whole process from its start: a full disk during appends ends in
the write error, and the table opens and verifies after it.  Records a
killed writer left beyond the header's count are records to `xbr verify`
as they are to the drivers.
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xbr_harness  # noqa: E402
import dbf_sharing_test as sharing  # noqa: E402
from dbf_sharing_test import Fn, Op, cat, text  # noqa: E402


class FaultEnvTest(sharing.SharingTest):
    def run_with(self, code, env):
        prog = self.program(code)
        log = os.path.join(self.dir, "env.boxes")
        if os.path.exists(log):
            os.remove(log)
        p = subprocess.run([xbr_harness.XBR, "run", prog.module], cwd=self.dir, capture_output=True, text=True,
                           env=dict(os.environ, XBR_MSGBOX_LOG=log, **env), timeout=sharing.TIMEOUT)
        boxes = [tuple(b["text"].partition("=")[::2]) for b in xbr_harness.read_boxes(log) if b["title"] == "QOUT"]
        return p.returncode, dict(boxes), p.stderr

    def commit_program(self):
        c = sharing.Code()
        c.use("t", shared=False)
        c.do("DBAPPEND")
        c.put("N", 7)
        c.attempt("commit", lambda: c.do("DBCOMMIT"))
        c.attempt("again", lambda: c.do("DBCOMMIT"))
        c.do("DBCLOSEAREA")
        return c

    def test_a_commit_syncs_unless_told_not_to(self):
        self.make_table("t", [("N", "N", 3, 0)], [{"N": 1}])
        cases = [({}, "ok"), ({"XBR_FAULT": "sync:1:EIO"}, "24/1011/31"),
                 ({"XBR_FAULT": "sync:1:EIO", "XBR_COMMIT_SYNC": "0"}, "ok")]
        for env, commit in cases:
            code, seen, err = self.run_with(self.commit_program(), env)
            self.assertEqual(code, 0, (env, seen, err))
            self.assertEqual(seen.get("commit"), commit, env)
            # A failed sync can be tried again; the change is kept.
            self.assertEqual(seen.get("again"), "ok", env)
        from dbfread import DBF
        self.assertEqual([r["N"] for r in DBF(self.path("t.dbf"), load=True).records], [1, 7, 7, 7])

    def test_a_full_disk_from_the_start_is_a_write_error_and_leaves_the_table_usable(self):
        self.make_table("t", [("N", "N", 5, 0), ("M", "M", 10, 0)], [{"N": 1, "M": "kept"}])
        c = sharing.Code()

        def appends():
            c.use("t", shared=True)
            c.loop(200, lambda i: (c.do("DBAPPEND"), c.put("N", i), c.put("M", cat("memo ", text(i))),
                                   c.do("DBRUNLOCK")))

        c.attempt("appends", appends)
        # The close meets the full disk too (the header); it still lets go.
        c.attempt("close", lambda: c.do("DBCLOSEALL"))
        c.show("used", Fn("USED"))
        code, seen, err = self.run_with(c, {"XBR_FAULT": "write:20+:ENOSPC"})
        self.assertEqual(code, 0, (seen, err))
        self.assertEqual(seen["appends"].split("/")[:2], ["24", "1011"], seen)
        self.assertEqual(seen["used"], "F")
        p = subprocess.run([xbr_harness.XBR, "verify", "t.dbf"], cwd=self.dir, capture_output=True, text=True)
        self.assertIn(p.returncode, (0, 1), p.stdout)
        check = sharing.Code()
        check.use("t", shared=False)
        check.do("DBGOTO", 1)
        check.show("first", cat(text(sharing.Field("N")), ":", sharing.Field("M")))
        check.do("DBCLOSEAREA")
        self.assertEqual(self.run_to_end(check, name="check"), [("first", "1:kept")])

    def test_a_plan_that_is_not_understood_is_said(self):
        self.make_table("t", [("N", "N", 3, 0)], [])
        code, seen, err = self.run_with(self.commit_program(), {"XBR_FAULT": "write:often:EIO"})
        self.assertEqual(seen.get("commit"), "ok")
        self.assertIn("XBR_FAULT not understood", err)


class DeadWriterTest(sharing.SharingTest):
    def test_records_a_dead_writer_left_beyond_the_header_are_records_to_verify(self):
        self.make_table("t", [("N", "N", 3, 0)], [{"N": 1}, {"N": 2}])
        c = sharing.Code()
        c.do("DBUSEAREA", True, "DBFNTX", "t", None, False, False)
        c.do("ORDCREATE", "byn", None, "N")
        c.do("DBCLOSEAREA")
        c.show("made", True)
        self.assertEqual(self.run_to_end(c, name="index"), [("made", "T")])
        w = sharing.Code()
        w.do("DBUSEAREA", True, "DBFNTX", "t", None, True, False)
        w.do("ORDLISTADD", "byn")
        w.do("DBAPPEND")
        w.put("N", 3)
        w.do("DBRUNLOCK")
        w.show("written", True)
        w.wait("never")
        writer = self.start(w, name="writer")
        writer.expect(written="T")
        writer.kill()
        p = subprocess.run([xbr_harness.XBR, "verify", "t.dbf", "byn.ntx"], cwd=self.dir, capture_output=True,
                           text=True, timeout=sharing.TIMEOUT)
        lines = p.stdout.splitlines()
        # The header still counts two; the index holds the three records the
        # drivers see.
        self.assertEqual(len(lines), 2, p.stdout)
        self.assertIn("disagrees with the header: 2 records", lines[0])
        self.assertEqual(lines[1], "byn.ntx: ok (3 keys)")


if __name__ == "__main__":
    xbr_harness.main()
