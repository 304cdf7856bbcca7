"""Several xbr processes on one table of the "PGSQL" driver.

Run by CTest through tests/pg/pg_server.sh, which starts a server and sets
XBR_PGSQL_TCP; the processes connect over TCP to it as a program on
another machine would.  Two processes append and take turns at a counter
record under its lock at the same time; afterwards the server holds every
append exactly once and the counter counts them all.  A refused login ends
a program with an error report that names the connection but never its
password.

    pg_sharing_test.py path/to/xbr path/to/source
"""
import os
import signal
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "scripts"))
import xbr_harness  # noqa: E402
from dbf_sharing_test import Code, Field, Fn, Local, Op  # noqa: E402

ROUNDS = 150


def psql(sql):
    bindir = [d for d in sorted(os.listdir("/usr/lib/postgresql")) if os.path.isdir("/usr/lib/postgresql/" + d)]
    exe = "/usr/lib/postgresql/%s/bin/psql" % bindir[-1] if bindir else "psql"
    out = subprocess.run([exe, os.environ["XBR_PGSQL"], "-Atc", sql], check=True, capture_output=True, text=True)
    return out.stdout.strip()


def use_pgsql(code, table, shared=True):
    code.do("DBUSEAREA", True, "PGSQL", table, None, shared, False)


def setup_program():
    code = Code()
    code.do("DBCREATE", "tally", [["WHO", "N", 3, 0], ["SEQ", "N", 6, 0], ["CNT", "N", 8, 0]], "PGSQL")
    use_pgsql(code, "tally", shared=False)
    code.do("DBAPPEND")
    code.put("CNT", 0)
    code.do("DBCLOSEAREA")
    code.show("ready", True)
    return code.source()


def worker_program():
    """WORKER(cId): ROUNDS times an append of (id, i), then the counter
    record 1 raised by one under its lock, taken as often as it takes."""
    code = Code(params=1)
    use_pgsql(code, "tally")

    def body(i):
        code.do("DBAPPEND")
        code.put("WHO", Op("VAL", Local(1)))
        code.put("SEQ", i)
        code.do("DBCOMMIT")
        code.do("DBUNLOCK")
        again = code._label()
        code.emit(again + ":", "POLL")
        code.push(Fn("DBRLOCK", 1))
        code.emit("JUMPFALSE " + again)
        code.do("DBGOTO", 1)
        code.put("CNT", Op("PLUS", Field("CNT"), 1))
        code.do("DBCOMMIT")
        code.do("DBUNLOCK")

    code.loop(ROUNDS, body)
    code.show("last", Fn("LASTREC"))
    code.do("DBCLOSEAREA")
    return code.source()


class PgSharingTest(unittest.TestCase):
    def setUp(self):
        if not os.environ.get("XBR_PGSQL_TCP"):
            self.skipTest("no server: run through tests/pg/pg_server.sh")
        schema = "share%d" % os.getpid()
        psql('DROP SCHEMA IF EXISTS "%s" CASCADE; CREATE SCHEMA "%s"' % (schema, schema))
        self.addCleanup(psql, 'DROP SCHEMA IF EXISTS "%s" CASCADE' % schema)
        self.env = dict(os.environ, XBR_PGSQL=os.environ["XBR_PGSQL_TCP"], XBR_PGSQL_SCHEMA=schema)
        self.schema = schema

    def run_program(self, source, *args, env=None, name="prog"):
        program = xbr_harness.Program(source, name=name)
        log = os.path.join(program.workdir, name + ".boxes")
        p = subprocess.Popen([xbr_harness.XBR, "run", program.module] + list(args), cwd=program.workdir,
                             env=dict(env or self.env, XBR_MSGBOX_LOG=log), stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        return program, p, log

    def set_up_table(self):
        _, p, log = self.run_program(setup_program(), name="setup")
        p.communicate(timeout=60)
        self.assertEqual(p.returncode, 0, xbr_harness.read_boxes(log))

    def start_until_ready(self, code, name):
        """Starts the program, which shows ready=T and then spins; answers once it has."""
        code.show("ready", True)
        code.emit("spin:", "POLL", "JUMP spin")
        program, p, log = self.run_program(code.source(), name=name)
        deadline = time.monotonic() + 60
        while not any(b["text"] == "ready=T" for b in xbr_harness.read_boxes(log)):
            self.assertIsNone(p.poll(), xbr_harness.read_error_text(program.workdir))
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.01)
        return p

    def expect_next_shared_append(self, recno):
        """A shared append in a new process takes record number recno."""
        code = Code()
        use_pgsql(code, "tally")
        code.do("DBAPPEND")
        code.show("recno", Op("RECNO"))
        _, p, log = self.run_program(code.source(), name="after")
        p.communicate(timeout=60)
        self.assertEqual(p.returncode, 0, xbr_harness.read_boxes(log))
        self.assertIn("recno=%d" % recno, [b["text"] for b in xbr_harness.read_boxes(log)])

    def test_two_processes_append_and_lock_concurrently_and_lose_nothing(self):
        self.set_up_table()
        workers = [self.run_program(worker_program(), str(k), name="w%d" % k) for k in (1, 2)]
        for program, p, log in workers:
            out, err = p.communicate(timeout=240)
            self.assertEqual(p.returncode, 0, (xbr_harness.read_boxes(log), err,
                                               xbr_harness.read_error_text(program.workdir)))
        t = '"%s".tally' % self.schema
        self.assertEqual(psql("SELECT count(*) FROM %s" % t), str(1 + 2 * ROUNDS))
        self.assertEqual(psql("SELECT cnt FROM %s WHERE \"xbr$recno\" = 1" % t), str(2 * ROUNDS))
        self.assertEqual(psql("SELECT count(DISTINCT (who, seq)) FROM %s WHERE who IS NOT NULL" % t),
                         str(2 * ROUNDS))
        # Record numbers are 1 to n without a gap.
        self.assertEqual(psql('SELECT max("xbr$recno") FROM %s' % t), str(1 + 2 * ROUNDS))

    def test_appends_after_an_exclusive_user_was_killed_carry_on_from_its_records(self):
        self.set_up_table()
        # Five appends, ended by a move (which writes the last and has the
        # server commit what the area gathered, without a DBCOMMIT), then
        # three more, still gathered, and the process is killed: no close
        # ever runs, the table's sequence was never brought up, and what
        # came after the last statement is lost, as an exclusive DBF
        # table's records after its last DBCOMMIT may be.
        code = Code()
        use_pgsql(code, "tally", shared=False)
        code.loop(5, lambda i: (code.do("DBAPPEND"), code.put("SEQ", i)))
        code.do("DBGOTO", 1)
        code.loop(3, lambda i: (code.do("DBAPPEND"), code.put("SEQ", i)))
        p = self.start_until_ready(code, "killed")
        p.send_signal(signal.SIGKILL)
        p.communicate(timeout=60)
        t = '"%s".tally' % self.schema
        self.assertEqual(psql("SELECT count(*) FROM %s" % t), "6")
        # A shared append takes the next number, not one of those.
        self.expect_next_shared_append(7)
        self.assertEqual(psql("SELECT count(*) FROM %s" % t), "7")

    def test_a_copy_under_way_when_its_writer_is_killed_is_lost_whole(self):
        self.set_up_table()
        # 50,000 appends committed by a move, then 80,000 more: past the
        # megabyte that begins a COPY, so the server holds part of them in
        # a COPY still open when the process is killed.
        code = Code()
        use_pgsql(code, "tally", shared=False)
        code.loop(50000, lambda i: (code.do("DBAPPEND"), code.put("SEQ", i)))
        code.do("DBGOTO", 1)
        for _ in range(2):
            code.loop(40000, lambda i: (code.do("DBAPPEND"), code.put("SEQ", i)))
        p = self.start_until_ready(code, "killed")
        self.assertEqual(psql("SELECT count(*) FROM pg_stat_activity WHERE query LIKE 'COPY %%tally%%'"), "1")
        p.send_signal(signal.SIGKILL)
        p.communicate(timeout=60)
        # The server ends the killed writer's session, and with it its open
        # transaction and its locks, once it sees the connection gone.
        deadline = time.monotonic() + 30
        while psql("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory'") != "0":
            self.assertLess(time.monotonic(), deadline, "the killed writer's locks stay")
            time.sleep(0.05)
        t = '"%s".tally' % self.schema
        # The open COPY's transaction went with the connection: none of its
        # rows are there, every row before it is.
        self.assertEqual(psql("SELECT count(*) || ' ' || max(\"xbr$recno\") FROM %s" % t), "50001 50001")
        self.expect_next_shared_append(50002)

    def test_a_refused_login_is_reported_without_the_password(self):
        tcp = os.environ["XBR_PGSQL_TCP"]
        wrong = tcp[:tcp.index("password=")] + "password=not-the-secret-42"
        code = Code()
        use_pgsql(code, "tally")
        program, p, log = self.run_program(code.source(), env=dict(self.env, XBR_PGSQL=wrong))
        p.communicate(timeout=60)
        self.assertNotEqual(p.returncode, 0)
        report = xbr_harness.read_error_text(program.workdir)
        self.assertIn("PGSQL/1001", report)
        self.assertIn("CONNECT", report)
        self.assertIn("user=xbr", report)
        for box in xbr_harness.read_boxes(log):
            self.assertNotIn("not-the-secret-42", box["text"])
        self.assertNotIn("not-the-secret-42", report)
        self.assertNotIn("xbr-tcp-secret", report)


if __name__ == "__main__":
    xbr_harness.main()
