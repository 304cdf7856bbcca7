"""`xbr dbf2pg` and `xbr pg2dbf`: a DBF table with memos, deleted records
and two NTX indexes goes up to the server and comes back as files; the
records come back the same (read with an independent DBF reader), the
indexes come back sound and in the same order as the originals.

Run by CTest through tests/pg/pg_server.sh (XBR_PGSQL names its server).

    pg_tools_test.py path/to/xbr path/to/source
"""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "scripts"))
import xbr_harness  # noqa: E402
from dbf_sharing_test import Code, Field, Fn, Op  # noqa: E402
from dbfread import DBF  # noqa: E402
from pg_sharing_test import psql  # noqa: E402

NAMES = ["\u00d1u", "nube", "Nube", "\u00f1and\u00fa", "Oso", "\u00e1rbol", "Arbol", "zeta", "Zeta", "oca"]
COUNT = 40


def maker_program():
    """Makes items.dbf: NAME, QTY, DAY, OK, NOTE; every third record
    deleted, every other one with a memo; indexes on NAME and, descending
    and only where OK, on QTY."""
    code = Code()
    code.do("DBCREATE", "items", [["NAME", "C", 12, 0], ["QTY", "N", 7, 2], ["DAY", "D", 8, 0], ["OK", "L", 1, 0],
                                  ["NOTE", "M", 10, 0]], "DBFNTX")
    code.do("DBUSEAREA", True, "DBFNTX", "items", None, False, False)

    def body(i):
        code.do("DBAPPEND")
        code.put("NAME", Op("PLUS", Fn("ARRAYPICK", i), Op("LTRIM", Op("STR1", i))))
        code.put("QTY", Op("MINUS", Op("MULT", i, 3), 50))
        code.put("OK", Op("EXACTEQ", Op("MOD", i, 2), 0))
        code.when(Op("EXACTEQ", Op("MOD", i, 2), 1), lambda: code.put("NOTE", Op("REPLICATE", "memo ", i)))
        code.when(Op("EXACTEQ", Op("MOD", i, 3), 0), lambda: code.do("DBDELETE"))

    code.loop(COUNT, body)
    code.do("ORDCREATE", "byname", None, "NAME", None, False)
    code.do("ORDCONDSET", "OK", None, None, None, None, None, None, None, None, None, True)
    code.do("ORDCREATE", "byqty", None, "QTY", None, False)
    code.do("DBCLOSEAREA")
    source = code.source()
    picks = "\n".join('  PUSHSTR "%s"' % n.encode("cp1252").decode("latin-1").replace("\\", "\\\\")
                      for n in NAMES)
    return source + PICK % (picks, len(NAMES), len(NAMES))


# ARRAYPICK(n): NAMES[(n - 1) % len + 1]
PICK = """
module
  symbol ARRAYPICK public
proc ARRAYPICK
  LINE 0
  FRAME 1 1
%s
  ARRAYGEN %d
  POPLOCAL 2
  PUSHLOCAL 2
  PUSHLOCAL 1
  ONE
  MINUS
  PUSHWORD %d
  MOD
  ONE
  PLUS
  ARRAYAT
  RETVALUE
  ENDPROC
endproc
"""


def order_program(index):
    """Shows the record numbers in the index's order, joined by commas."""
    code = Code()
    code.do("DBUSEAREA", True, "DBFNTX", "items", None, False, True)
    code.do("DBSETINDEX", index)
    seen = code.local()
    code.let(seen, "")
    code.scan(lambda: code.let(seen, Op("PLUS", Op("PLUS", seen, Op("LTRIM", Op("STR1", Op("RECNO")))), ",")))
    code.show("order", seen)
    return code.source()


class PgToolsTest(unittest.TestCase):
    def setUp(self):
        if not os.environ.get("XBR_PGSQL"):
            self.skipTest("no server: run through tests/pg/pg_server.sh")
        self.schema = "tools%d" % os.getpid()
        psql('DROP SCHEMA IF EXISTS "%s" CASCADE; CREATE SCHEMA "%s"' % (self.schema, self.schema))
        self.addCleanup(psql, 'DROP SCHEMA IF EXISTS "%s" CASCADE' % self.schema)
        self.env = dict(os.environ, XBR_PGSQL_SCHEMA=self.schema)

    def xbr(self, cwd, *args):
        p = subprocess.run([xbr_harness.XBR] + list(args), cwd=cwd, env=self.env, capture_output=True, timeout=240)
        self.assertEqual(p.returncode, 0, (args, p.stdout, p.stderr, xbr_harness.read_error_text(cwd)))
        return p

    def order_of(self, cwd, index):
        program = xbr_harness.Program(order_program(index), workdir=cwd, name="order_" + index)
        result = program.run()
        self.assertEqual(result.code, 0, (result.boxes, result.error_text))
        return [b["text"] for b in result.boxes if b["text"].startswith("order=")]

    def test_a_round_trip_gives_back_the_same_records_and_orders(self):
        up = tempfile.mkdtemp(prefix="xbr-dbf2pg-")
        program = xbr_harness.Program(maker_program(), workdir=up, name="maker")
        made = program.run()
        self.assertEqual(made.code, 0, (made.boxes, made.error_text))
        self.xbr(up, "dbf2pg", "items.dbf", "byname.ntx", "byqty.ntx")
        t = '"%s".items' % self.schema
        self.assertEqual(psql("SELECT count(*) FROM %s" % t), str(COUNT))
        self.assertEqual(psql('SELECT count(*) FROM %s WHERE "xbr$deleted"' % t), str(COUNT // 3))
        self.assertEqual(psql('SELECT count(*) FROM %s WHERE "xbr$k_byqty" IS NOT NULL' % t), str(COUNT // 2))

        down = tempfile.mkdtemp(prefix="xbr-pg2dbf-")
        self.xbr(down, "pg2dbf", "items")
        for name in ("items.dbf", "items.dbt", "byname.ntx", "byqty.ntx"):
            self.assertTrue(os.path.exists(os.path.join(down, name)), name)

        def records(d):
            table = DBF(os.path.join(d, "items.dbf"), encoding="cp1252", load=True)
            live = [tuple(r.values()) for r in table.records]
            gone = [tuple(r.values()) for r in table.deleted]
            return live, gone

        self.assertEqual(records(down), records(up))
        self.xbr(down, "verify", "items.dbf", "byname.ntx", "byqty.ntx")
        for index, keys in (("byname", COUNT), ("byqty", COUNT // 2)):
            original = self.order_of(up, index)
            self.assertEqual(len(original), 1)
            self.assertEqual(len(original[0].split("=")[1].strip(",").split(",")), keys, original)
            self.assertEqual(self.order_of(down, index), original, index)


if __name__ == "__main__":
    xbr_harness.main()
