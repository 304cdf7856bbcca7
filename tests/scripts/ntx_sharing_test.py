"""Several xbr processes on one shared table and its NTX indexes.

Writers append and rename records of a table that readers seek and skip
through at the same time, each process with both indexes open through the
DBFNTX driver; a reader that has an index open finds the keys another
process adds and changes afterwards; the operations that need the table
exclusive refuse a shared one and leave every file as it was.

The programs are written with the p-code writer of dbf_sharing_test, run
and read back by its harness, with the same handshakes through signal
files.  Afterwards `xbr verify` must find each index holding exactly the
table's keys, and an independent reader the records the writers wrote.
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dbf_sharing_test as sharing  # noqa: E402
import xbr_harness  # noqa: E402
from dbf_sharing_test import Code, Field, Fn, Local, Num, Op, cat, text  # noqa: E402
from dbfread import DBF  # noqa: E402

PEOPLE_FIELDS = [("ID", "N", 6, 0), ("NAME", "C", 10, 0), ("CODE", "C", 8, 0), ("NOTE", "M", 10, 0)]
ORDERS = [("byid", "BYID", "ID"), ("byname", "BYNAME", "NAME")]

# ERRFULL(e): gencode/subcode/oscode and the error's subsystem, description,
# operation and file name, for a report of an error nobody expected.
ERRFULL = r"""
proc ERRFULL
  LINE 0
  FRAME 1 0
  PUSHSYMNIL ERRTEXT
  PUSHLOCAL 1
  FUNCTION 1
  PUSHSTR " "
  PLUS
  PUSHSYMNIL TEXTOF
  PUSHSYM SUBSYSTEM
  PUSHLOCAL 1
  SEND 0
  FUNCTION 1
  PLUS
  PUSHSTR " "
  PLUS
  PUSHSYMNIL TEXTOF
  PUSHSYM DESCRIPTION
  PUSHLOCAL 1
  SEND 0
  FUNCTION 1
  PLUS
  PUSHSTR " op="
  PLUS
  PUSHSYMNIL TEXTOF
  PUSHSYM OPERATION
  PUSHLOCAL 1
  SEND 0
  FUNCTION 1
  PLUS
  PUSHSTR " file="
  PLUS
  PUSHSYMNIL TEXTOF
  PUSHSYM FILENAME
  PUSHLOCAL 1
  SEND 0
  FUNCTION 1
  PLUS
  RETVALUE
  ENDPROC
endproc
"""


class NtxCode(Code):
    """The program writer with the indexes' statements and a guard that
    reports any error in full."""

    def __init__(self, params=0):
        super().__init__(params)
        for s in ("ERRFULL", "SUBSYSTEM", "DESCRIPTION", "OPERATION", "FILENAME"):
            self._sym(s)

    def use_ntx(self, table="people", orders=ORDERS, shared=True):
        self.do("DBUSEAREA", True, "DBFNTX", table, None, shared, False)
        for file, _, _ in orders:
            self.do("ORDLISTADD", file)

    def focus(self, order):
        self.do("ORDSETFOCUS", order)

    def otherwise(self, cond, then, other):
        """IF cond; then(); ELSE; other(); ENDIF."""
        alt, end = self._label(), self._label()
        self.push(cond)
        self.emit("JUMPFALSE " + alt)
        then()
        self.emit("JUMP " + end, alt + ":")
        other()
        self.emit(end + ":")

    def repeat_until(self, body, cond):
        """DO; body(); UNTIL cond."""
        top = self._label()
        self.emit(top + ":", "POLL")
        body()
        self.push(cond)
        self.emit("JUMPFALSE " + top)

    def guarded(self, body):
        """Runs body; shows error=ok, or error=the full text of the error
        that broke it off."""
        self.attempt("error", body, describe="ERRFULL")

    def source(self):
        return super().source() + ERRFULL


class NtxSharingTest(sharing.SharingTest):
    def make_people(self, records, after=()):
        """The table "people" with its two indexes: records are written
        before the indexes are built, after ones through them."""
        self.make_table("people", PEOPLE_FIELDS, records)
        c = NtxCode()
        c.do("DBUSEAREA", True, "DBFNTX", "people", None, False, False)
        for file, order, key in ORDERS:
            c.do("ORDCREATE", file, order, key)
        c.do("ORDLISTCLEAR")
        for file, _, _ in ORDERS:
            c.do("ORDLISTADD", file)
        for record in after:
            c.do("DBAPPEND")
            for field, value in record.items():
                c.put(field, value)
        c.do("DBCLOSEAREA")
        c.show("indexed", True)
        self.assertEqual(self.run_to_end(c, name="index_people"), [("indexed", "T")])

    def verify(self):
        """xbr verify on the table and both indexes: its exit code and output."""
        p = subprocess.run([xbr_harness.XBR, "verify", "people.dbf"] + [f + ".ntx" for f, _, _ in ORDERS],
                           cwd=self.dir, capture_output=True, text=True, timeout=sharing.TIMEOUT)
        return p.returncode, p.stdout + p.stderr

    def rows(self):
        table = DBF(self.path("people.dbf"), encoding="cp1252", load=True)
        self.assertEqual(len(table.deleted), 0)
        return [(r["ID"], r["NAME"], r["CODE"], r["NOTE"]) for r in table.records]


# -- writers and readers at once

BASE = 40                       # records 1 to BASE, ids 1 to BASE, never changed
BASE_NAMES = ["B%d" % i for i in range(4)]


def base_records():
    return [{"ID": i, "NAME": BASE_NAMES[i % 4], "CODE": "base%d" % i} for i in range(1, BASE + 1)]


def writer_id(pid, seq):
    return pid * 1000 + seq


def appended_name(seq):
    return "N%d" % (seq % 7)


def writer_names(m):
    """The NAME each of a writer's records ends with, by seq: the writer
    appends seq with appended_name(seq), then renames seq // 3 after every
    third append and seq // 4 after every fourth."""
    names = {}
    for s in range(1, m + 1):
        names[s] = appended_name(s)
        if s % 3 == 0:
            names[s // 3] = "P%d" % ((s // 3) % 5)
        if s % 4 == 0:
            names[s // 4] = "R%d" % (s % 6)
    return names


ALL_NAMES = BASE_NAMES + ["N%d" % i for i in range(7)] + ["P%d" % i for i in range(5)] + \
    ["R%d" % i for i in range(6)]


def writer():
    """MAIN(pid, count): appends the records pid*1000+1 ... pid*1000+count to
    "people" and renames some of them as writer_names says, each rename
    under the lock of its record found by DBSEEK; commits every tenth append."""
    c = NtxCode(params=2)
    pid, count = Num(1), Num(2)
    c.use_ntx()
    c.show("neterr", Fn("NETERR"))
    c.wait("go")

    def rename(seq, name):
        target = Op("PLUS", Op("MULT", pid, 1000), seq)
        c.focus("BYID")
        c.otherwise(Op("NOT", Fn("DBSEEK", target)),
                    lambda: c.show("bad", cat("own record ", text(target), " not found")),
                    lambda: c.otherwise(Fn("DBRLOCK", Op("RECNO")),
                                        lambda: (c.put("NAME", name), c.do("DBRUNLOCK", Op("RECNO"))),
                                        lambda: c.show("bad", cat("no lock of ", text(target)))))

    def one(seq):
        c.do("DBAPPEND")
        c.when(Fn("NETERR"), lambda: c.show("bad", cat("append ", text(seq), " refused")))
        c.put("ID", Op("PLUS", Op("MULT", pid, 1000), seq))
        c.put("NAME", cat("N", text(Op("INT", Op("MOD", seq, 7)))))
        c.put("CODE", cat(Local(1), "-", text(seq)))
        c.put("NOTE", cat("note ", Local(1), "-", text(seq)))
        c.when(Op("EQ", Op("MOD", seq, 10), 0), lambda: c.do("DBCOMMIT"))
        c.when(Op("EQ", Op("MOD", seq, 3), 0),
               lambda: rename(Op("INT", Op("DIV", seq, 3)),
                              cat("P", text(Op("INT", Op("MOD", Op("INT", Op("DIV", seq, 3)), 5))))))
        c.when(Op("EQ", Op("MOD", seq, 4), 0),
               lambda: rename(Op("INT", Op("DIV", seq, 4)), cat("R", text(Op("INT", Op("MOD", seq, 6))))))

    c.guarded(lambda: c.loop(count, one))
    c.do("DBCOMMIT")
    c.do("DBCLOSEAREA")
    c.show("closed", True)
    return c


def reader(writers, appends, skips=12):
    """MAIN(seed): until the id order holds every record the writers will
    append, seeks pseudo-random ids and names and skips on in name order,
    showing bad=... for whatever disagrees; then the rounds it made and how
    many writer ids it found.

    Nothing keeps a record from changing between the reader's step in the
    index and its read of the record (a writer changes the keys first, then
    the record, under the record's lock, which a reader does not take).  So
    a record met may still be blank while its append is written, or show
    another name of its history than the key it was found by: N, then P,
    then R, as the writers' plan has it for its seq.  A base record, and a
    record the plan never renames, must show exactly its key."""
    c = NtxCode(params=1)
    total = BASE + writers * appends
    c.use_ntx()
    c.show("neterr", Fn("NETERR"))
    c.wait("go")
    x, rounds, found, names, key, bound = (c.local() for _ in range(6))

    def bad(*what):
        c.show("bad", cat(*what))

    seq = Op("MOD", Field("ID"), 1000)
    exact = Op("OR", Op("AND", Op("GE", Field("ID"), 1), Op("LE", Field("ID"), BASE)),
               Op("AND", Op("GT", Field("ID"), BASE), Op("GT", Op("MULT", seq, 3), appends)))

    def named(name, letter, number):
        return Op("EXACTEQ", name, cat(letter, text(Op("INT", number))))

    def in_history(name):
        """name is one the current record gets at some time."""
        return Op("OR", named(name, "N", Op("MOD", seq, 7)),
                  Op("OR", Op("AND", Op("LE", Op("MULT", seq, 3), appends), named(name, "P", Op("MOD", seq, 5))),
                     Op("AND", Op("LE", Op("MULT", seq, 4), appends),
                        named(name, "R", Op("MOD", Op("MULT", seq, 4), 6)))))

    def round_():
        c.let(rounds, Op("INC", rounds))
        # A small congruential generator, period 7875.
        c.let(x, Op("MOD", Op("PLUS", Op("MULT", x, 421), 1663), 7875))
        c.focus("BYID")
        # A base record is there whatever the writers do.
        c.let(key, Op("PLUS", 1, Op("MOD", x, BASE)))
        c.otherwise(Fn("DBSEEK", key),
                    lambda: c.when(Op("NE", Field("ID"), key),
                                   lambda: bad("id ", text(key), " landed on ", text(Field("ID")))),
                    lambda: bad("base id ", text(key), " not found"))
        # A writer's record may be there yet or not, or still be blank.
        c.let(key, Op("PLUS", Op("MULT", Op("PLUS", 1, Op("MOD", x, writers)), 1000),
                      Op("PLUS", 1, Op("MOD", Op("INT", Op("DIV", x, writers)), appends))))
        c.when(Fn("DBSEEK", key),
               lambda: (c.let(found, Op("INC", found)),
                        c.when(Op("AND", Op("NE", Field("ID"), key), Op("NE", Field("ID"), 0)),
                               lambda: bad("id ", text(key), " landed on ", text(Field("ID"))))))
        c.focus("BYNAME")
        c.let(key, Op("ARRAYAT", names, Op("PLUS", 1, Op("MOD", x, len(ALL_NAMES)))))
        c.otherwise(Fn("DBSEEK", key, True),
                    lambda: c.when(Op("AND", Op("NOT", Op("EXACTEQ", Op("TRIM", Field("NAME")), key)),
                                      Op("NOT", Op("OR", Op("EQ", Field("ID"), 0),
                                                   Op("AND", Op("NOT", exact),
                                                      Op("AND", in_history(key),
                                                         in_history(Op("TRIM", Field("NAME")))))))),
                                   lambda: bad("name ", key, " landed on ", Field("NAME"), " id ",
                                               text(Field("ID")))),
                    lambda: c.when(Op("EQ", Op("LEFT", key, 1), "B"),
                                   lambda: bad("base name ", key, " not found")))
        # From there on the names that show their keys never go down.
        c.let(bound, "")
        c.loop(skips + 1, lambda _: c.when(
            Op("NOT", Op("EOF")),
            lambda: (c.when(exact, lambda: (c.when(Op("LT", Field("NAME"), bound),
                                                   lambda: bad("skip from ", bound, " to ", Field("NAME"),
                                                               " at ", text(Op("RECNO")))),
                                            c.let(bound, Field("NAME")))),
                     c.do("DBSKIP"))))

    def body():
        c.let(x, Num(1))
        c.let(rounds, 0)
        c.let(found, 0)
        c.let(names, list(ALL_NAMES))
        c.repeat_until(round_, Op("GE", Fn("ORDKEYCOUNT", "BYID"), total))

    c.guarded(body)
    c.show("rounds", rounds)
    c.show("found", found)
    c.do("DBCLOSEAREA")
    return c


def seeker(writers, appends):
    """Seeks every id in the id order; shows the ids not found and both key counts."""
    c = NtxCode()
    c.use_ntx()

    def check(key):
        c.when(Op("NOT", Fn("DBSEEK", key)), lambda: c.show("missing", key))
        c.when(Op("NE", Field("ID"), key), lambda: c.show("landed", cat(text(key), ":", text(Field("ID")))))

    def body():
        c.focus("BYID")
        c.loop(BASE, check)
        c.loop(writers, lambda p: c.loop(appends, lambda s: check(Op("PLUS", Op("MULT", p, 1000), s))))
        c.show("keys", cat(text(Fn("ORDKEYCOUNT", "BYID")), ",", text(Fn("ORDKEYCOUNT", "BYNAME"))))

    c.guarded(body)
    c.do("DBCLOSEAREA")
    return c


class ConcurrentIndexTest(NtxSharingTest):
    WRITERS = 3
    APPENDS = 600
    READERS = 2

    def test_writers_and_readers_at_once_keep_both_indexes_exact(self):
        k, m = self.WRITERS, self.APPENDS
        self.make_people(base_records())
        w_program, r_program = self.program(writer()), self.program(reader(k, m))
        writers = [self.start(w_program, pid, m, name="writer%d" % pid) for pid in range(1, k + 1)]
        readers = [self.start(r_program, 17 + 1000 * n, name="reader%d" % n) for n in range(1, self.READERS + 1)]
        for p in writers + readers:
            p.expect(neterr="F")
        self.signal("go")

        for pid, w in enumerate(writers, 1):
            bad, error = w.until("error")
            self.assertEqual((bad, error), ([], "ok"), "writer %d" % pid)
            w.expect(closed="T")
            w.finish()
        for n, r in enumerate(readers, 1):
            bad, error = r.until("error")
            self.assertEqual((bad[:20], len(bad), error), ([], 0, "ok"), "reader %d" % n)
            self.assertGreater(int(r.next("rounds")), 0)
            r.next("found")
            r.finish()

        code, out = self.verify()
        self.assertEqual(code, 0, out)

        rows = self.rows()
        self.assertEqual(len(rows), BASE + k * m)
        self.assertEqual(rows[:BASE], [(i, BASE_NAMES[i % 4], "base%d" % i, None) for i in range(1, BASE + 1)])
        names = writer_names(m)
        expected = sorted((writer_id(p, s), names[s], "%d-%d" % (p, s), "note %d-%d" % (p, s))
                          for p in range(1, k + 1) for s in range(1, m + 1))
        self.assertEqual(sorted(rows[BASE:]), expected)
        # The writers really ran at once: their records interleave.
        changes = sum(1 for a, b in zip(rows[BASE:], rows[BASE + 1:]) if a[0] // 1000 != b[0] // 1000)
        self.assertGreater(changes, k - 1, "the writers ran one after the other")

        seen = self.run_to_end(seeker(k, m), name="seeker")
        total = str(BASE + k * m)
        self.assertEqual(seen, [("keys", "%s,%s" % (total, total)), ("error", "ok")])


# -- a reader sees what another process does to the index


class IndexVisibilityTest(NtxSharingTest):
    def test_a_reader_with_the_indexes_open_finds_the_keys_another_process_adds_and_changes(self):
        base = [{"ID": i, "NAME": "A%02d" % i, "CODE": "c%d" % i} for i in range(1, 11)]
        self.make_people(base)

        r = NtxCode()
        r.use_ntx()

        def look(step, ids, names):
            r.show("step", step)
            r.show("count", cat(text(Fn("ORDKEYCOUNT", "BYID")), ",", text(Fn("ORDKEYCOUNT", "BYNAME"))))
            r.focus("BYID")
            for i in ids:
                r.show("id", cat(text(i), ":", Fn("TEXTOF", Fn("DBSEEK", i)), ":", text(Op("RECNO"))))
            r.focus("BYNAME")
            for n in names:
                r.show("name", cat(n, ":", Fn("TEXTOF", Fn("DBSEEK", n)), ":", text(Op("RECNO"))))
            r.do("DBGOTOP")
            r.show("top", Field("NAME"))
            r.do("DBGOBOTTOM")
            r.show("bottom", Field("NAME"))

        ids, names = [3, 5001, 6001, 6075, 6150], ["A01", "A03", "NEW", "W075", "A00"]
        r.guarded(lambda: (look(0, ids, names), r.wait("look1"), look(1, ids, names),
                           r.wait("look2"), look(2, ids, names)))
        r.do("DBCLOSEAREA")
        reader = self.start(r, name="reader")

        w = NtxCode()
        w.use_ntx()

        def second():
            # Enough keys to split the pages the reader has cached, and a
            # key changed in place.
            w.loop(150, lambda i: (w.do("DBAPPEND"), w.put("ID", Op("PLUS", 6000, i)),
                                   w.put("NAME", cat("W", Fn("STRZERO", i, 3))), w.put("CODE", "w")))
            w.do("DBGOTO", 1)
            w.do("DBRLOCK", 1)
            w.put("NAME", "A00")
            w.do("DBCOMMIT")
            w.do("DBUNLOCK")

        w.guarded(lambda: (w.wait("append1"), w.do("DBAPPEND"), w.put("ID", 5001), w.put("NAME", "NEW"),
                           w.do("DBCOMMIT"), w.show("appended", 1), w.wait("append2"), second(),
                           w.show("appended", 2)))
        w.do("DBCLOSEAREA")
        writer = self.start(w, name="writer")

        def seen(step, count, found_ids, found_names, top, bottom):
            reader.expect(step=str(step), count="%d,%d" % (count, count))
            for i in ids:
                # A seek that fails ends at the end of the file.
                reader.expect(id="%d:%s:%d" % (i, "T" if i in found_ids else "F", found_ids.get(i, count + 1)))
            for n in names:
                reader.expect(name="%s:%s:%d" % (n, "T" if n in found_names else "F", found_names.get(n, count + 1)))
            reader.expect(top=top, bottom=bottom)

        seen(0, 10, {3: 3}, {"A01": 1, "A03": 3}, "A01", "A10")
        self.signal("append1")
        writer.expect(appended="1")
        self.signal("look1")
        seen(1, 11, {3: 3, 5001: 11}, {"A01": 1, "A03": 3, "NEW": 11}, "A01", "NEW")
        self.signal("append2")
        writer.expect(appended="2", error="ok")
        writer.finish()
        self.signal("look2")
        seen(2, 161, {3: 3, 5001: 11, 6001: 12, 6075: 86, 6150: 161},
             {"A03": 3, "NEW": 11, "W075": 86, "A00": 1}, "A00", "W150")
        reader.expect(error="ok")
        reader.finish()
        code, out = self.verify()
        self.assertEqual(code, 0, out)


# -- operations that need the table exclusive


class ExclusiveOnlyTest(NtxSharingTest):
    OPERATIONS = ["DBREINDEX", "ORDLISTREBUILD", "__DBPACK", "__DBZAP"]

    def test_rebuild_pack_and_zap_of_a_shared_table_are_refused_and_change_nothing(self):
        # Keys added one by one after the build lie otherwise than a rebuild
        # would lay them, and a deleted record is there for a pack to drop.
        base = [{"ID": i, "NAME": "A%02d" % (i % 7), "CODE": "c%d" % i} for i in range(1, 31)]
        later = [{"ID": i, "NAME": "A%02d" % (i % 5), "CODE": "c%d" % i} for i in range(31, 121)]
        self.make_people(base, after=later)
        c = NtxCode()
        c.use_ntx(shared=False)
        c.do("DBGOTO", 7)
        c.do("DBDELETE")
        c.do("DBCLOSEAREA")
        self.run_to_end(c, name="delete")
        files = [self.path(f) for f in ("people.dbf", "people.dbt", "byid.ntx", "byname.ntx")]
        for f in files:
            os.utime(f, ns=(10 ** 18, 10 ** 18))
        before = [sharing.file_state(f) for f in files]

        for op in self.OPERATIONS:
            with self.subTest(op):
                c = NtxCode()
                c.use_ntx()
                c.focus("BYNAME")
                c.do("DBGOTO", 50)
                c.attempt("refused", lambda: c.do(op))
                c.show("after", cat(text(Fn("LASTREC")), ",", text(Fn("ORDKEYCOUNT", "BYID")), ",",
                                    text(Fn("ORDKEYCOUNT", "BYNAME")), ",", text(Op("RECNO")), ",",
                                    Fn("ORDSETFOCUS"), ",", Fn("TEXTOF", Op("DELETED"))))
                c.focus("BYID")
                c.show("seek", cat(Fn("TEXTOF", Fn("DBSEEK", 7)), ",", Fn("TEXTOF", Op("DELETED"))))
                c.do("DBCLOSEAREA")
                seen = self.run_to_end(c, name="op_" + op.strip("_").lower())
                self.assertEqual(seen, [("refused", "37/1023/0"), ("after", "120,120,120,50,BYNAME,F"),
                                        ("seek", "T,T")])
                self.assertEqual([sharing.file_state(f) for f in files], before)
        code, out = self.verify()
        self.assertEqual(code, 0, out)


if __name__ == "__main__":
    xbr_harness.main()
