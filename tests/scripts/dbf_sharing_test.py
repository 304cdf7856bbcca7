"""Several xbr processes on one shared table.

Every test runs real xbr processes at the same time on one DBF table (and
its DBT file) in a scratch directory: concurrent appends, record and file
locks across processes, changes without a lock, read-only opens, exclusive
against shared opens, and appends seen by a reader that has the table open.

The programs are p-code assembly built with the small writer `Code` below.
Each program reports what it sees as QOUT boxes "key=value" (SHOW), read
here in order from its own box log.  Handshakes go both ways through files:
a program tells that it reached a point with a box, and waits for the test
with WAITFOR(name), which returns once the table name.dbf exists, as the
test makes it (written aside, then renamed into place).  Nothing waits for
a time to pass.
"""
import json
import os
import shutil
import struct
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xbr_harness  # noqa: E402
from dbfread import DBF  # noqa: E402

# Generous for a loaded 2-core machine and the sanitizer build; a test that
# passes takes a fraction of it.
TIMEOUT = 90

# The procedures every program carries.
#
# SHOW(cKey, xValue) writes one box "key=text"; TEXTOF gives logicals as T
# or F, numbers without blanks, strings trimmed, arrays as their elements
# joined with commas, anything else as its type letter.  ERRTEXT(e) is
# "gencode/subcode/oscode" of an error object.  WAITFOR(cName) returns once
# the table cName can be opened; errors are caught meanwhile, the error
# block and the current area are as before.
LIBRARY = r"""
proc SHOW
  LINE 0
  FRAME 2 0
  PUSHSYMNIL QOUT
  PUSHLOCAL 1
  PUSHSTR "="
  PLUS
  PUSHSYMNIL TEXTOF
  PUSHLOCAL 2
  FUNCTION 1
  PLUS
  DO 1
  ENDPROC
endproc

proc TEXTOF
  LINE 0
  FRAME 1 3                     ; 2 the type, 3 the text, 4 an element's index
  PUSHLOCAL 1
  VALTYPE
  POPLOCAL 2
  PUSHLOCAL 2
  POPLOCAL 3
  PUSHLOCAL 2
  PUSHSTR "L"
  EXACTEQ
  JUMPFALSE not_logical
  PUSHSTR "F"
  POPLOCAL 3
  PUSHLOCAL 1
  JUMPFALSE done
  PUSHSTR "T"
  POPLOCAL 3
  JUMP done
not_logical:
  PUSHLOCAL 2
  PUSHSTR "N"
  EXACTEQ
  JUMPFALSE not_number
  PUSHLOCAL 1
  STR1
  LTRIM
  POPLOCAL 3
  JUMP done
not_number:
  PUSHLOCAL 2
  PUSHSTR "C"
  EXACTEQ
  JUMPFALSE not_string
  PUSHLOCAL 1
  TRIM
  POPLOCAL 3
  JUMP done
not_string:
  PUSHLOCAL 2
  PUSHSTR "A"
  EXACTEQ
  JUMPFALSE done
  PUSHEMPTYSTR
  POPLOCAL 3
  ONE
  POPLOCAL 4
elements:
  POLL
  PUSHLOCAL 4
  PUSHLOCAL 1
  LEN
  GT
  JUMPTRUE done
  PUSHLOCAL 4
  ONE
  GT
  JUMPFALSE first
  PUSHLOCAL 3
  PUSHSTR ","
  PLUS
  POPLOCAL 3
first:
  PUSHLOCAL 3
  PUSHSYMNIL TEXTOF
  PUSHLOCAL 1
  PUSHLOCAL 4
  ARRAYAT
  FUNCTION 1
  PLUS
  POPLOCAL 3
  PUSHLOCAL 4
  INC
  POPLOCAL 4
  JUMP elements
done:
  PUSHLOCAL 3
  RETVALUE
  ENDPROC
endproc

proc ERRTEXT
  LINE 0
  FRAME 1 0
  PUSHSYM GENCODE
  PUSHLOCAL 1
  SEND 0
  STR1
  LTRIM
  PUSHSTR "/"
  PLUS
  PUSHSYM SUBCODE
  PUSHLOCAL 1
  SEND 0
  STR1
  LTRIM
  PLUS
  PUSHSTR "/"
  PLUS
  PUSHSYM OSCODE
  PUSHLOCAL 1
  SEND 0
  STR1
  LTRIM
  PLUS
  RETVALUE
  ENDPROC
endproc

proc WAITFOR
  LINE 0
  FRAME 1 2                     ; 2 the error block before, 3 the area before
  PUSHSYMNIL SELECT
  FUNCTION 0
  POPLOCAL 3
  PUSHSYMNIL ERRORBLOCK
  PUSHBLOCK {
    FRAME 1 0
    PUSHLOCAL 1
    BREAK
    ENDBLOCK
  }
  FUNCTION 1
  POPLOCAL 2
again:
  POLL
  SEQBEGIN missing
  PUSHSYMNIL DBUSEAREA
  TRUE
  PUSHSTR "DBF"
  PUSHLOCAL 1
  PUSHNIL
  TRUE
  TRUE
  DO 6
  SEQEND
  JUMP opened
missing:
  JUMP again
opened:
  PUSHSYMNIL DBCLOSEAREA
  DO 0
  PUSHSYMNIL DBSELECTAREA
  PUSHLOCAL 3
  DO 1
  PUSHSYMNIL ERRORBLOCK
  PUSHLOCAL 2
  DO 1
  ENDPROC
endproc
"""

LIBRARY_SYMBOLS = ["SHOW", "TEXTOF", "ERRTEXT", "WAITFOR", "QOUT", "GENCODE", "SUBCODE", "OSCODE", "SELECT",
                   "ERRORBLOCK", "DBUSEAREA", "DBCLOSEAREA", "DBSELECTAREA"]


# Expressions of the program writer: Python values are literals (int, str,
# bool, None, lists as arrays); these are the rest.
class Fn:
    """A call of a function whose result is used: Fn("LASTREC")."""

    def __init__(self, name, *args):
        self.name, self.args = name, args


class Op:
    """An instruction over its operands: Op("PLUS", a, b), Op("RECNO")."""

    def __init__(self, mnemonic, *args):
        self.mnemonic, self.args = mnemonic, args


class Field:
    def __init__(self, name):
        self.name = name


class Local:
    """A parameter (1, 2, ...) or a local made by Code.local()."""

    def __init__(self, index):
        self.index = index


class Num:
    """A parameter taken as a number: VAL(parameter)."""

    def __init__(self, index):
        self.index = index


def text(x):
    """The text of a number: LTRIM(STR(x))."""
    return Op("LTRIM", Op("STR1", x))


def cat(*parts):
    out = parts[0]
    for p in parts[1:]:
        out = Op("PLUS", out, p)
    return out


class Code:
    """MAIN of a test program, written statement by statement."""

    def __init__(self, params=0):
        self.params = params
        self.locals = 0
        self.lines = []
        self.symbols = list(LIBRARY_SYMBOLS)
        self.labels = 0

    # -- pieces

    def _sym(self, name):
        if name not in self.symbols:
            self.symbols.append(name)
        return name

    def _label(self):
        self.labels += 1
        return "L%d" % self.labels

    def emit(self, *lines):
        self.lines.extend(lines)

    def local(self):
        self.locals += 1
        return Local(self.params + self.locals)

    def push(self, x):
        if isinstance(x, bool):
            self.emit("TRUE" if x else "FALSE")
        elif isinstance(x, int):
            if x == 0:
                self.emit("ZERO")
            elif x == 1:
                self.emit("ONE")
            elif 0 < x <= 0xFFFF:
                self.emit("PUSHWORD %d" % x)
            else:
                self.emit("PUSHINT %d" % x)
        elif isinstance(x, str):
            self.emit('PUSHSTR "%s"' % x.replace("\\", "\\\\").replace('"', '\\"'))
        elif x is None:
            self.emit("PUSHNIL")
        elif isinstance(x, list):
            for e in x:
                self.push(e)
            self.emit("ARRAYGEN %d" % len(x))
        elif isinstance(x, Fn):
            self.emit("PUSHSYMNIL " + self._sym(x.name))
            for a in x.args:
                self.push(a)
            self.emit("FUNCTION %d" % len(x.args))
        elif isinstance(x, Op):
            for a in x.args:
                self.push(a)
            self.emit(x.mnemonic)
        elif isinstance(x, Field):
            self.emit("PUSHFIELD " + self._sym(x.name))
        elif isinstance(x, Local):
            self.emit("PUSHLOCAL %d" % x.index)
        elif isinstance(x, Num):
            self.emit("PUSHLOCAL %d" % x.index, "VAL")
        else:
            raise TypeError(x)

    # -- statements

    def do(self, name, *args):
        self.emit("PUSHSYMNIL " + self._sym(name))
        for a in args:
            self.push(a)
        self.emit("DO %d" % len(args))

    def let(self, local, x):
        self.push(x)
        self.emit("POPLOCAL %d" % local.index)

    def put(self, field, x):
        self.push(x)
        self.emit("POPFIELD " + self._sym(field))

    def show(self, key, x):
        self.do("SHOW", key, x)

    def use(self, table, shared=True, readonly=False, alias=None):
        self.do("DBUSEAREA", True, "DBF", table, alias, shared, readonly)

    def wait(self, signal):
        """Waits for the test's signal file."""
        self.do("WAITFOR", signal)

    def when(self, cond, body):
        skip = self._label()
        self.push(cond)
        self.emit("JUMPFALSE " + skip)
        body()
        self.emit(skip + ":")

    def loop(self, count, body):
        """FOR i := 1 TO count; body(i); NEXT."""
        i = self.local()
        top, end = self._label(), self._label()
        self.let(i, 1)
        self.emit(top + ":", "POLL")
        self.push(i)
        self.push(count)
        self.emit("GT", "JUMPTRUE " + end)
        body(i)
        self.emit("PUSHLOCAL %d" % i.index, "INC", "POPLOCAL %d" % i.index, "JUMP " + top, end + ":")

    def scan(self, body):
        """DBGOTOP(); DO WHILE !EOF(); body(); DBSKIP(); ENDDO."""
        top, end = self._label(), self._label()
        self.do("DBGOTOP")
        self.emit(top + ":", "POLL", "EOF", "JUMPTRUE " + end)
        body()
        self.do("DBSKIP")
        self.emit("JUMP " + top, end + ":")

    def attempt(self, key, body, describe="ERRTEXT"):
        """Runs body with errors breaking out to a recovery; shows key=ok, or
        key=describe(error) of the error that broke it off (ERRTEXT:
        gencode/subcode/oscode)."""
        saved, result = self.local(), self.local()
        recover, out = self._label(), self._label()
        self.emit("PUSHSYMNIL " + self._sym("ERRORBLOCK"),
                  "PUSHBLOCK {", "FRAME 1 0", "PUSHLOCAL 1", "BREAK", "ENDBLOCK", "}",
                  "FUNCTION 1", "POPLOCAL %d" % saved.index)
        self.let(result, "ok")
        self.emit("SEQBEGIN " + recover)
        body()
        self.emit("SEQEND", "JUMP " + out, recover + ":", "PUSHRETVAL", "POPLOCAL %d" % result.index)
        self.let(result, Fn(describe, result))
        self.emit(out + ":")
        self.do("ERRORBLOCK", saved)
        self.show(key, result)

    def source(self):
        head = ["module", "  symbol MAIN public"] + ["  symbol " + s for s in self.symbols]
        main = ["proc MAIN", "  LINE 0", "  FRAME %d %d" % (self.params, self.locals)]
        main += [("" if line.endswith(":") else "  ") + line for line in self.lines]
        main += ["  ENDPROC", "endproc"]
        return "\n".join(head + main) + "\n" + LIBRARY


# -- tables and signal files


def signal_table_bytes():
    """An empty table of one C field, as a signal file."""
    header = struct.pack("<BBBBIHH20x", 0x03, 126, 1, 1, 0, 65, 2)
    field = struct.pack("<11sc4xBB14x", b"X", b"C", 1, 0)
    return header + field + b"\r\x1a"


def file_state(path):
    """The file's bytes and modification time."""
    with open(path, "rb") as f:
        return f.read(), os.stat(path).st_mtime_ns


def table_layout(path):
    """(record count, header length, record length) from the file's header."""
    with open(path, "rb") as f:
        head = f.read(12)
    count, header_len, record_len = struct.unpack_from("<IHH", head, 4)
    return count, header_len, record_len


class Running:
    """One xbr process started by a test; its boxes are read in order."""

    def __init__(self, test, program, *args, name):
        self.test = test
        self.name = name
        self.log = os.path.join(program.workdir, name + ".boxes")
        self.popen, _ = program.start(*args, boxes=self.log)
        self.seen = 0
        test.addCleanup(self._reap)

    def _reap(self):
        if self.popen.poll() is None:
            self.popen.kill()
        self.popen.communicate()

    def _texts(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log, "rb") as f:
            data = f.read()
        # A box still being written has no line end yet.
        lines = data.decode("utf-8").split("\n")[:-1]
        return [json.loads(line) for line in lines if line.strip()]

    def _describe(self):
        return "%s: exit %s, boxes %s, Error.txt %r" % (self.name, self.popen.poll(), self._texts(),
                                                        xbr_harness.read_error_text(self.test.dir))

    def next(self, key):
        """Waits for the next box, which must be key=value; answers the value."""
        box = self._peek()
        self.seen += 1
        k, sep, v = box["text"].partition("=")
        if box["title"] != "QOUT" or not sep or k != key:
            self.test.fail("%s: expected %s=..., got %r\n%s" % (self.name, key, box, self._describe()))
        return v

    def until(self, key):
        """Reads the boxes up to the next key=value; answers the (key, value)
        pairs before it and its value."""
        before = []
        while True:
            box = self._peek()
            k, _, v = box["text"].partition("=")
            self.seen += 1
            if k == key and box["title"] == "QOUT":
                return before, v
            before.append((k, v))

    def _peek(self):
        deadline = time.monotonic() + TIMEOUT
        while True:
            boxes = self._texts()
            if len(boxes) > self.seen:
                return boxes[self.seen]
            if self.popen.poll() is not None and len(self._texts()) == self.seen:
                self.test.fail("%s ended early\n%s" % (self.name, self._describe()))
            if time.monotonic() > deadline:
                self.test.fail("%s: nothing more within %d s\n%s" % (self.name, TIMEOUT, self._describe()))
            time.sleep(0.005)

    def expect(self, **pairs):
        """The next boxes are exactly these key=value pairs, in order."""
        for key, value in pairs.items():
            self.test.assertEqual(self.next(key), value, "%s: %s\n%s" % (self.name, key, self._describe()))

    def finish(self, all_read=True):
        """Waits for the end; the program must end normally (with every box read)."""
        try:
            self.popen.communicate(timeout=TIMEOUT)
        except Exception:
            self.popen.kill()
            self.popen.communicate()
            self.test.fail("%s did not end within %d s\n%s" % (self.name, TIMEOUT, self._describe()))
        self.test.assertEqual(self.popen.returncode, 0, self._describe())
        # No process ended in an unhandled error (they share Error.txt).
        self.test.assertEqual(xbr_harness.read_error_text(self.test.dir), "", self._describe())
        if all_read:
            self.test.assertEqual(len(self._texts()), self.seen, "unread boxes\n" + self._describe())

    def kill(self):
        self.popen.kill()
        self.popen.wait(timeout=TIMEOUT)


class SharingTest(unittest.TestCase):
    """A scratch directory with the programs run in it."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="xbr-sharing-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.programs = 0

    def program(self, code):
        self.programs += 1
        return xbr_harness.Program(code.source(), workdir=self.dir, name="p%d" % self.programs)

    def start(self, code, *args, name):
        return Running(self, code if isinstance(code, xbr_harness.Program) else self.program(code), *args,
                       name=name)

    def run_to_end(self, code, *args, name):
        """Runs a program to its end; answers its boxes as (key, value) pairs."""
        r = self.start(code, *args, name=name)
        r.finish(all_read=False)
        return [tuple(b["text"].partition("=")[::2]) for b in r._texts()]

    def signal(self, name):
        """Lets the programs waiting for name go on."""
        aside = os.path.join(self.dir, name + ".tmp")
        with open(aside, "wb") as f:
            f.write(signal_table_bytes())
        os.rename(aside, os.path.join(self.dir, name + ".dbf"))

    def path(self, name):
        return os.path.join(self.dir, name)

    def make_table(self, name, fields, records):
        """Creates the table and fills it, exclusively, in one xbr run."""
        c = Code()
        c.do("DBCREATE", name, [list(f) for f in fields])
        c.use(name, shared=False)
        for record in records:
            c.do("DBAPPEND")
            for field, value in record.items():
                c.put(field, value)
        c.do("DBCLOSEAREA")
        c.show("made", True)
        self.assertEqual(self.run_to_end(c, name="make_" + name), [("made", "T")])


# -- concurrent appends

LOG_FIELDS = [("PID", "N", 3, 0), ("SEQ", "N", 5, 0), ("TAG", "C", 12, 0), ("FILL", "C", 40, 0),
              ("NOTE", "M", 10, 0)]


def log_tag(pid, seq):
    return "p%ss%s" % (pid, seq)


def log_fill(pid):
    return chr(64 + int(pid)) * 40


def log_note(pid, seq):
    return "%s-%s" % (log_tag(pid, seq), chr(64 + int(pid)) * 600)


def appender():
    """MAIN(pid, count, every): appends count records (pid, seq) to the
    shared table "log", committing after every every-th one (0: never)."""
    c = Code(params=3)
    pid, count, every = Local(1), Num(2), Num(3)
    failed = c.local()
    c.use("log")
    c.show("neterr", Fn("NETERR"))
    c.wait("go")
    c.let(failed, 0)

    def fill(seq):
        letter = Op("CHR", Op("PLUS", 64, Num(1)))
        tag = cat("p", pid, "s", text(seq))
        c.put("PID", Num(1))
        c.put("SEQ", seq)
        c.put("TAG", tag)
        c.put("FILL", Op("REPLICATE", letter, 40))
        c.put("NOTE", cat(tag, "-", Op("REPLICATE", letter, 600)))
        c.when(Op("GT", every, 0),
               lambda: c.when(Op("EQ", Op("MOD", seq, every), 0), lambda: c.do("DBCOMMIT")))

    def refused(seq):
        # Nothing may be written then: the record is not ours.
        c.let(failed, Op("INC", failed))
        c.show("refused", cat(text(seq), " at ", text(Op("RECNO")), " of ", text(Fn("LASTREC"))))

    def one(seq):
        c.do("DBAPPEND")
        c.when(Fn("NETERR"), lambda: refused(seq))
        c.when(Op("NOT", Fn("NETERR")), lambda: fill(seq))

    c.loop(count, one)
    c.show("failed", failed)
    c.show("locks", Fn("DBRLOCKLIST"))
    c.do("DBCLOSEAREA")
    c.show("closed", True)
    return c


def log_reader():
    """Shows every record of "log" as recno:pid:seq:tag:fill:note, then LASTREC()."""
    c = Code()
    c.use("log")
    c.scan(lambda: c.show("rec", cat(text(Op("RECNO")), ":", text(Field("PID")), ":", text(Field("SEQ")), ":",
                                      Op("TRIM", Field("TAG")), ":", Field("FILL"), ":", Field("NOTE"))))
    c.show("lastrec", Fn("LASTREC"))
    c.do("DBCLOSEAREA")
    return c


class ConcurrentAppendTest(SharingTest):
    PROCESSES = 4
    APPENDS = 300
    # Commit after every append, never, every 7th, never.
    COMMIT_EVERY = [1, 0, 7, 0]

    def test_appends_of_processes_running_at_once_are_all_kept_once_and_whole(self):
        k, m = self.PROCESSES, self.APPENDS
        self.make_table("log", LOG_FIELDS, [])
        program = self.program(appender())
        writers = [self.start(program, pid, m, self.COMMIT_EVERY[pid - 1], name="writer%d" % pid)
                   for pid in range(1, k + 1)]
        # All have the table open before any appends.
        for w in writers:
            w.expect(neterr="F")
        self.signal("go")
        ends = {}
        for pid, w in enumerate(writers, 1):
            refused, failed = w.until("failed")
            self.assertEqual(refused, [], "writer %d: appends with NETERR() true" % pid)
            self.assertEqual(failed, "0")
            ends[pid] = int(w.next("locks"))
            w.expect(closed="T")
            w.finish()

        path = self.path("log.dbf")
        count, header_len, record_len = table_layout(path)
        with open(path, "rb") as f:
            data = f.read()
        self.assertEqual(count, k * m)
        # The records end the file, with the end mark after them or not: a
        # shared commit writes none, so the last writer to close after one
        # leaves the last record at the end.
        end = header_len + count * record_len
        self.assertIn(data[end:], (b"", b"\x1a"))
        flags = {data[header_len + i * record_len:header_len + i * record_len + 1] for i in range(count)}
        self.assertEqual(flags, {b" "})

        table = DBF(path, encoding="cp1252", load=True)
        self.assertEqual(len(table.deleted), 0)
        rows = [(r["PID"], r["SEQ"], r["TAG"], r["FILL"], r["NOTE"]) for r in table.records]
        self.assertEqual(len(rows), k * m)
        pairs = sorted((pid, seq) for pid, seq, _, _, _ in rows)
        self.assertEqual(pairs, [(pid, seq) for pid in range(1, k + 1) for seq in range(1, m + 1)])
        for recno, (pid, seq, tag, fill, note) in enumerate(rows, 1):
            self.assertEqual((tag, fill, note), (log_tag(pid, seq), log_fill(pid), log_note(pid, seq)),
                             "record %d" % recno)
        # Each writer's records lie in the order it appended them, the last
        # one is the record it still held locked at the end, and the writers
        # really ran at once: their records interleave.
        for pid in range(1, k + 1):
            seqs = [seq for p, seq, _, _, _ in rows if p == pid]
            self.assertEqual(seqs, list(range(1, m + 1)))
            self.assertEqual(rows[ends[pid] - 1][:2], (pid, m))
        changes = sum(1 for a, b in zip(rows, rows[1:]) if a[0] != b[0])
        self.assertGreater(changes, k - 1, "the writers ran one after the other")

        # An xbr scan reads the same records.
        seen = self.run_to_end(log_reader(), name="reader")
        self.assertEqual(seen[-1], ("lastrec", str(k * m)))
        expected = [("rec", "%d:%d:%d:%s:%s:%s" % (n, pid, seq, tag, fill, note))
                    for n, (pid, seq, tag, fill, note) in enumerate(rows, 1)]
        self.assertEqual(seen[:-1], expected)


# -- a small table for the other tests

ITEM_FIELDS = [("ID", "N", 4, 0), ("VAL", "C", 10, 0)]
ITEMS = 8


def items(n=ITEMS):
    return [{"ID": i, "VAL": "v%d" % i} for i in range(1, n + 1)]


def item_rows(path):
    return [(r["ID"], r["VAL"]) for r in DBF(path, encoding="cp1252", load=True).records]


def prober():
    """MAIN(n): tries, one after the other and each released again, DBRLOCK(n),
    RLOCK() on record n and FLOCK() on the shared table "items"."""
    c = Code(params=1)
    c.use("items")
    c.show("dbrlock", Fn("DBRLOCK", Num(1)))
    c.show("list", Fn("DBRLOCKLIST"))
    c.do("DBUNLOCK")
    c.do("DBGOTO", Num(1))
    c.show("rlock", Op("RLOCK"))
    c.do("DBUNLOCK")
    c.show("flock", Op("FLOCK"))
    c.do("DBUNLOCK")
    c.do("DBCLOSEAREA")
    return c


class LockTest(SharingTest):
    """Record and file locks held by one process, tried by another."""

    def setUp(self):
        super().setUp()
        self.make_table("items", ITEM_FIELDS, items())
        self.prober = self.program(prober())
        self.probes = 0

    def probe(self, record):
        """What another process gets: DBRLOCK(record), RLOCK() there, FLOCK()."""
        self.probes += 1
        seen = dict(self.run_to_end(self.prober, record, name="probe%d" % self.probes))
        # A refused lock leaves nothing in the list.
        self.assertEqual(seen["list"], str(record) if seen["dbrlock"] == "T" else "")
        return seen["dbrlock"] + seen["rlock"] + seen["flock"]

    def test_a_record_lock_keeps_others_out_of_that_record_until_unlock_or_close(self):
        c = Code()
        c.use("items")
        c.show("held", Fn("DBRLOCK", 5))
        c.wait("unlock")
        c.do("DBUNLOCK")
        c.show("list", Fn("DBRLOCKLIST"))
        c.wait("again")
        c.show("held", Fn("DBRLOCK", 5))
        c.wait("close")
        c.do("DBCLOSEAREA")
        c.show("closed", True)
        c.wait("end")
        holder = self.start(c, name="holder")

        holder.expect(held="T")
        self.assertEqual(self.probe(5), "FFF")
        self.assertEqual(self.probe(6), "TTF")  # other records stay free, the file lock does not
        self.signal("unlock")
        holder.expect(list="")
        self.assertEqual(self.probe(5), "TTT")
        self.signal("again")
        holder.expect(held="T")
        self.assertEqual(self.probe(5), "FFF")
        self.signal("close")
        holder.expect(closed="T")
        # The holder still runs: the close released the lock.
        self.assertEqual(self.probe(5), "TTT")
        self.signal("end")
        holder.finish()

    def test_a_file_lock_and_a_record_lock_of_another_process_exclude_each_other(self):
        c = Code()
        c.use("items")
        c.show("flock", Op("FLOCK"))
        c.wait("record")
        c.do("DBUNLOCK")
        c.show("held", Fn("DBRLOCK", 5))
        c.wait("end")
        c.do("DBCLOSEAREA")
        holder = self.start(c, name="holder")

        holder.expect(flock="T")
        self.assertEqual(self.probe(5), "FFF")
        self.assertEqual(self.probe(6), "FFF")
        self.signal("record")
        holder.expect(held="T")
        self.assertEqual(self.probe(6), "TTF")
        self.signal("end")
        holder.finish()
        self.assertEqual(self.probe(5), "TTT")

    def test_the_locks_of_a_killed_process_are_released(self):
        for kind, lock in [("record", Fn("DBRLOCK", 5)), ("file", Op("FLOCK"))]:
            with self.subTest(kind):
                c = Code()
                c.use("items")
                c.show("held", lock)
                c.wait("never")
                holder = self.start(c, name="holder_" + kind)
                holder.expect(held="T")
                self.assertEqual(self.probe(5), "FFF")
                holder.kill()
                self.assertEqual(self.probe(5), "TTT")
        self.assertEqual(item_rows(self.path("items.dbf")), [(r["ID"], r["VAL"]) for r in items()])


# -- changes of shared records


class ChangeTest(SharingTest):
    def test_a_change_needs_the_lock_of_its_record_and_is_then_seen_by_others(self):
        self.make_table("items", ITEM_FIELDS, items())
        r = Code()
        r.use("items")
        r.do("DBGOTO", 3)
        r.show("val", Field("VAL"))
        r.wait("reread")
        r.do("DBGOTO", 3)
        r.show("val", Field("VAL"))
        r.do("DBGOTO", 6)
        r.show("val", Field("VAL"))
        r.do("DBCLOSEAREA")
        reader = self.start(r, name="reader")
        reader.expect(val="v3")

        w = Code()
        w.use("items")
        w.do("DBGOTO", 3)
        w.attempt("popfield", lambda: w.put("VAL", "bad"))
        w.attempt("fieldput", lambda: w.do("FIELDPUT", 2, "bad"))
        w.attempt("delete", lambda: w.do("DBDELETE"))
        w.attempt("recall", lambda: w.do("DBRECALL"))
        # The lock of another record is no lock of this one.
        w.do("DBRLOCK", 4)
        w.do("DBGOTO", 3)
        w.attempt("other", lambda: w.put("VAL", "bad"))
        w.do("DBUNLOCK")
        w.do("DBGOTO", 3)
        w.show("val", Field("VAL"))
        w.show("deleted", Op("DELETED"))
        w.show("held", Fn("DBRLOCK", 3))
        w.attempt("locked", lambda: w.put("VAL", "new3"))
        w.do("DBUNLOCK")
        w.show("unlocked", True)
        w.wait("flock")
        w.show("flock", Op("FLOCK"))
        w.do("DBGOTO", 6)
        w.attempt("flocked", lambda: w.put("VAL", "new6"))
        w.do("DBUNLOCK")
        w.attempt("after", lambda: w.put("VAL", "bad"))
        w.do("DBCLOSEAREA")
        w.show("closed", True)
        writer = self.start(w, name="writer")

        refused = "38/1022/0"
        writer.expect(popfield=refused, fieldput=refused, delete=refused, recall=refused, other=refused,
                      val="v3", deleted="F", held="T", locked="ok", unlocked="T")
        # Written at the unlock, while both still have the table open.
        expected = [(i, "v%d" % i) for i in range(1, ITEMS + 1)]
        expected[2] = (3, "new3")
        self.assertEqual(item_rows(self.path("items.dbf")), expected)
        self.signal("flock")
        writer.expect(flock="T", flocked="ok", after=refused, closed="T")
        writer.finish()
        expected[5] = (6, "new6")
        self.assertEqual(item_rows(self.path("items.dbf")), expected)
        self.assertEqual(len(DBF(self.path("items.dbf"), load=True).deleted), 0)
        self.signal("reread")
        reader.expect(val="new3")
        reader.expect(val="new6")
        reader.finish()


# -- read-only opens


class ReadOnlyTest(SharingTest):
    NOTE_FIELDS = ITEM_FIELDS + [("NOTE", "M", 10, 0)]

    def test_a_read_only_open_reads_everything_and_writes_nothing(self):
        notes = [{"ID": i, "VAL": "v%d" % i, "NOTE": Op("REPLICATE", chr(64 + i), 100 * i)} for i in range(1, 6)]
        self.make_table("notes", self.NOTE_FIELDS, notes)
        files = [self.path("notes.dbf"), self.path("notes.dbt")]
        for shared in (True, False):
            with self.subTest(shared=shared):
                # A time the run cannot produce, so that any write shows.
                for f in files:
                    os.utime(f, ns=(10 ** 18, 10 ** 18))
                before = [file_state(f) for f in files]

                c = Code()
                c.use("notes", shared=shared, readonly=True)
                c.show("neterr", Fn("NETERR"))
                c.scan(lambda: c.show("rec", cat(text(Field("ID")), ":", Op("TRIM", Field("VAL")), ":",
                                                 text(Op("LEN", Field("NOTE"))), ":",
                                                 Op("LEFT", Field("NOTE"), 1))))
                c.show("dbrlock", Fn("DBRLOCK", 2))
                c.do("DBGOTO", 2)
                c.attempt("popfield", lambda: c.put("VAL", "bad"))
                c.attempt("memo", lambda: c.put("NOTE", "bad"))
                c.attempt("delete", lambda: c.do("DBDELETE"))
                c.attempt("append", lambda: c.do("DBAPPEND"))
                c.do("DBUNLOCK")
                c.do("DBCOMMIT")
                c.do("DBCLOSEAREA")
                c.show("closed", True)
                seen = self.run_to_end(c, name="reader_%s" % ("shared" if shared else "exclusive"))

                rows = [("rec", "%d:v%d:%d:%s" % (i, i, 100 * i, chr(64 + i))) for i in range(1, 6)]
                refused = "39/1025/0"
                self.assertEqual(seen, [("neterr", "F")] + rows + [
                    ("dbrlock", "T"), ("popfield", refused), ("memo", refused), ("delete", refused),
                    ("append", refused), ("closed", "T")])
                after = [file_state(f) for f in files]
                self.assertEqual(after, before)


# -- exclusive against shared


def opener():
    """Opens "items" as the parameter says ("shared"/"exclusive", "rw"/"ro"):
    first with errors caught, then as a program does, then again after the
    test's signal."""
    c = Code(params=2)
    shared, readonly = Op("EQ", Local(1), "shared"), Op("EQ", Local(2), "ro")
    c.attempt("caught", lambda: c.do("DBUSEAREA", True, "DBF", "items", None, shared, readonly))
    c.do("DBCLOSEAREA")
    c.do("DBUSEAREA", True, "DBF", "items", None, shared, readonly)
    c.show("neterr", Fn("NETERR"))
    c.show("used", Fn("USED"))
    c.do("DBCLOSEAREA")
    c.wait("retry")
    c.do("DBUSEAREA", True, "DBF", "items", None, shared, readonly)
    c.show("neterr", Fn("NETERR"))
    c.show("used", Fn("USED"))
    c.show("lastrec", Fn("LASTREC"))
    c.do("DBCLOSEAREA")
    return c


class ExclusiveTest(SharingTest):
    # (holder's open, opener's open, whether they conflict)
    CASES = [
        (("exclusive", "rw"), ("shared", "rw"), True),
        (("exclusive", "rw"), ("shared", "ro"), True),
        (("exclusive", "rw"), ("exclusive", "rw"), True),
        (("exclusive", "ro"), ("shared", "rw"), True),
        (("shared", "rw"), ("exclusive", "rw"), True),
        (("shared", "ro"), ("exclusive", "ro"), True),
        (("shared", "rw"), ("shared", "ro"), False),
        (("shared", "rw"), ("shared", "rw"), False),
    ]

    def test_an_exclusive_open_keeps_every_other_open_out_until_it_closes(self):
        self.make_table("items", ITEM_FIELDS, items())
        program = self.program(opener())
        for n, (held, wanted, conflict) in enumerate(self.CASES):
            with self.subTest(held=held, wanted=wanted):
                h = Code()
                h.use("items", shared=held[0] == "shared", readonly=held[1] == "ro")
                h.show("neterr", Fn("NETERR"))
                h.wait("close%d" % n)
                h.do("DBCLOSEAREA")
                h.show("closed", True)
                holder = self.start(h, name="holder%d" % n)
                holder.expect(neterr="F")

                o = self.start(program, *wanted, name="opener%d" % n)
                if conflict:
                    # The open error on the sharing violation; by default it
                    # becomes NETERR(), and the area stays free.
                    o.expect(caught="21/1001/32", neterr="T", used="F")
                else:
                    o.expect(caught="ok", neterr="F", used="T")
                self.signal("close%d" % n)
                holder.expect(closed="T")
                holder.finish()
                self.signal("retry")
                o.expect(neterr="F", used="T", lastrec=str(ITEMS))
                o.finish()
                os.remove(self.path("retry.dbf"))


# -- appends seen by other processes


class AppendVisibilityTest(SharingTest):
    def test_a_reader_with_the_table_open_sees_the_records_another_process_appended(self):
        self.make_table("items", ITEM_FIELDS, items(2))
        bottom = cat(text(Op("RECNO")), ":", Field("VAL"))

        r = Code()
        r.use("items")
        r.show("lastrec", Fn("LASTREC"))
        r.do("DBGOBOTTOM")
        r.show("bottom", bottom)
        r.wait("look1")
        r.show("lastrec", Fn("LASTREC"))
        r.do("DBGOBOTTOM")
        r.show("bottom", bottom)
        r.do("DBSKIP")
        r.show("eof", Op("EOF"))
        r.show("lock3", Fn("DBRLOCK", 3))
        r.wait("look2")
        r.show("lastrec", Op("RECCOUNT"))
        r.show("lock3", Fn("DBRLOCK", 3))
        r.show("lock5", Fn("DBRLOCK", 5))
        r.do("DBUNLOCK")
        r.scan(lambda: r.show("rec", cat(text(Field("ID")), ":", Field("VAL"))))
        r.do("DBGOBOTTOM")
        r.show("bottom", bottom)
        r.do("DBCLOSEAREA")
        reader = self.start(r, name="reader")

        w = Code()
        w.use("items")
        for step, ids in (("append1", [3]), ("append2", [4, 5])):
            w.wait(step)
            for i in ids:
                w.do("DBAPPEND")
                w.put("ID", i)
                w.put("VAL", "w%d" % i)
            w.do("DBCOMMIT")
            w.show("appended", Op("RECNO"))
        w.wait("close")
        w.do("DBCLOSEAREA")
        writer = self.start(w, name="writer")

        reader.expect(lastrec="2", bottom="2:v2")
        self.signal("append1")
        writer.expect(appended="3")
        # The commit rewrote the header: an independent reader counts it.
        self.assertEqual(item_rows(self.path("items.dbf")), [(1, "v1"), (2, "v2"), (3, "w3")])
        self.signal("look1")
        # The writer keeps the record it appended locked ...
        reader.expect(lastrec="3", bottom="3:w3", eof="T", lock3="F")
        self.signal("append2")
        writer.expect(appended="5")
        self.signal("look2")
        # ... until its next append, which releases it.
        reader.expect(lastrec="5", lock3="T", lock5="F", rec="1:v1")
        reader.expect(rec="2:v2")
        reader.expect(rec="3:w3")
        reader.expect(rec="4:w4")
        reader.expect(rec="5:w5")
        reader.expect(bottom="5:w5")
        reader.finish()
        self.signal("close")
        writer.finish()
        self.assertEqual(item_rows(self.path("items.dbf")),
                         [(1, "v1"), (2, "v2"), (3, "w3"), (4, "w4"), (5, "w5")])


if __name__ == "__main__":
    xbr_harness.main()
