"""Interoperability of the DBF and DBT files (docs/dbf-format.md).

Three directions, each against a reader or writer that is not xbr:

1. xbr writes, dbfread reads: a p-code program creates a table with every
   field type, fills it and rewrites some memos; dbfread (Debian's
   python3-dbfread) reads it back, and the bytes that other programs rely on
   are checked directly.
2. Another program writes, xbr reads: the test lays out DBF and DBT files
   byte by byte, as other xBase programs write them, and an xbr program
   prints every value; opening them read-only, or read-write without a
   change, leaves every byte as it was.
3. xbr changes a record of such a file: dbfread reads the change, and no
   byte changes but the header's date and count and the changed fields.

Every expected value is computed here from the inputs the program was
given, never from what xbr wrote.

Run by CTest as: /usr/bin/python3 dbf_interop_test.py path/to/xbr path/to/source
"""
import datetime
import os
import random
import shutil
import struct
import sys
import tempfile
import unittest
from decimal import Decimal

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xbr_harness as harness  # noqa: E402

import dbfread  # noqa: E402

ENCODING = "cp1252"
BLOCK = 512  # DBT block size


# ---------------------------------------------------------------------------
# Building p-code programs

class Date:
    """A date value for a program: CTOD of its text; None is the empty date."""

    def __init__(self, day):
        self.day = day


class Call:
    """A function call whose result stays on the stack: NAME(args...)."""

    def __init__(self, name, *args):
        self.name, self.args = name, args


class Op:
    """An instruction that takes its operands from the stack: DTOS, STR3, ..."""

    def __init__(self, mnemonic, *args):
        self.mnemonic, self.args = mnemonic, args


class Field:
    """A field of the current workarea, read with PUSHFIELD."""

    def __init__(self, name):
        self.name = name


def pushstr_literal(data):
    """The PUSHSTR operand for up to 255 bytes of Windows-1252 text."""
    out = []
    for b in data:
        if b in (0x22, 0x5C):
            out.append("\\" + chr(b))
        elif 0x20 <= b < 0x7F:
            out.append(chr(b))
        else:
            out.append("\\x%02X" % b)
    return '"' + "".join(out) + '"'


class Asm:
    """The body of a MAIN procedure, built a statement at a time, and the
    symbols it names (declared by `source`)."""

    def __init__(self):
        self.lines = []
        self.symbols = []

    def symbol(self, name):
        if name not in self.symbols:
            self.symbols.append(name)
        return name

    def emit(self, line):
        self.lines.append("  " + line)

    def push(self, value):
        if isinstance(value, bool):
            self.emit("TRUE" if value else "FALSE")
        elif isinstance(value, int):
            if -32768 <= value <= 32767:
                self.emit("PUSHINT %d" % value)
            else:
                self.emit("PUSHDOUBLE %d %d 0" % (value, len(str(value))))
        elif isinstance(value, Decimal):
            text = str(value)
            decimals = len(text.split(".")[1]) if "." in text else 0
            self.emit("PUSHDOUBLE %s %d %d" % (text, len(text), decimals))
        elif isinstance(value, str):
            data = value.encode(ENCODING)
            if not data:
                self.emit("PUSHEMPTYSTR")
            for i in range(0, len(data), 255):  # a long text: pieces joined with PLUS
                self.emit("PUSHSTR " + pushstr_literal(data[i:i + 255]))
                if i:
                    self.emit("PLUS")
        elif isinstance(value, list):
            for v in value:
                self.push(v)
            self.emit("ARRAYGEN %d" % len(value))
        elif isinstance(value, Date):
            self.push(value.day.strftime("%m/%d/%Y") if value.day else "")  # SET DATE is mm/dd/yy
            self.emit("CTOD")
        elif isinstance(value, Call):
            self.emit("PUSHSYMNIL " + self.symbol(value.name))
            for v in value.args:
                self.push(v)
            self.emit("FUNCTION %d" % len(value.args))
        elif isinstance(value, Op):
            for v in value.args:
                self.push(v)
            self.emit(value.mnemonic)
        elif isinstance(value, Field):
            self.emit("PUSHFIELD " + self.symbol(value.name))
        else:
            raise TypeError("cannot push %r" % (value,))

    def do(self, name, *args):
        """NAME(args...) as a statement."""
        self.emit("PUSHSYMNIL " + self.symbol(name))
        for v in args:
            self.push(v)
        self.emit("DO %d" % len(args))

    def pop_field(self, name, value):
        self.push(value)
        self.emit("POPFIELD " + self.symbol(name))

    def qout(self, value):
        self.do("QOUT", value)

    def use(self, table, read_only=False):
        """DBUSEAREA(.T., "DBF", table, NIL, .F., read_only): exclusive."""
        self.emit("PUSHSYMNIL " + self.symbol("DBUSEAREA"))
        self.push(True)
        self.push("DBF")
        self.push(table)
        self.emit("PUSHNIL")
        self.push(False)
        self.push(read_only)
        self.emit("DO 6")

    def source(self):
        declared = "".join("  symbol %s\n" % s for s in self.symbols)
        return ("module\n  symbol MAIN public\n" + declared + "proc MAIN\n  LINE 0\n" + "\n".join(self.lines) +
                "\n  ENDPROC\nendproc\n")


# ---------------------------------------------------------------------------
# Field texts as the format lays them out, computed from the values

def text_bytes(value, width):
    return value.encode(ENCODING)[:width].ljust(width, b" ")


def number_text(value, width, decimals):
    """N and F fields: the number right-aligned with its decimals, blanks for none."""
    if value is None:
        return " " * width
    return format(value, "%d.%df" % (width, decimals))


def date_text(day):
    return day.strftime("%Y%m%d") if day else " " * 8


def short(value, limit=120):
    """A value for a failure message: long texts are cut."""
    text = repr(value)
    return text if len(text) <= limit else text[:limit] + "... (%d characters)" % len(text)


def first_difference(a, b):
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return i
    return min(len(a), len(b))


def sample_text(length, seed):
    """Reproducible Windows-1252 text with lines, blanks and characters above
    127, but neither 0x1A nor a zero byte."""
    words = ["año", "niño", "café", "über", "Straße", "¿qué?", "¡sí!", "«cita»", "€uro", "Ñandú", "peña",
             "xBase", "memo", "12345", "línea", "ÀÉÎÕÜ", "çà", "±½¾", "data"]
    rng = random.Random(seed)
    out = []
    size = 0
    while size < length:
        word = rng.choice(words) + rng.choice([" ", " ", " ", ", ", ".\r\n"])
        out.append(word)
        size += len(word)
    return "".join(out)[:length]


def read(path):
    with open(path, "rb") as f:
        return f.read()


def run_program(asm, workdir):
    """Runs the program in workdir; it must end with exit code 0, no error
    text and no box but QOUT's."""
    result = harness.Program(asm.source(), workdir=workdir).run()
    others = [b for b in result.boxes if b["title"] != "QOUT"]
    if (result.code, result.error_text, others) != (0, "", []):
        raise AssertionError("the program failed: exit code %d\nError.txt: %s\nboxes: %s" %
                             (result.code, result.error_text, short(others, 2000)))
    return result


def open_dbfread(path, **options):
    return dbfread.DBF(path, encoding=ENCODING, ignore_missing_memofile=False, load=True, **options)


# ---------------------------------------------------------------------------
# 1. Written by xbr, read by dbfread

MADE_FIELDS = [  # name, type, width, decimals: every type the driver creates
    ("NAME", "C", 10, 0),
    ("WIDE", "C", 300, 0),   # over 255: the two-byte width
    ("AMOUNT", "N", 12, 2),
    ("QTY", "N", 5, 0),
    ("RATE", "F", 10, 4),
    ("BORN", "D", 8, 0),
    ("OK", "L", 1, 0),
    ("NOTES", "M", 10, 0),
]


class Rec:
    """A record the program appends: the values it assigns (None: field left
    alone), whether it deletes it, and a memo text it rewrites afterwards."""

    def __init__(self, deleted=False, rewrite=None, **values):
        self.values, self.deleted, self.rewrite = values, deleted, rewrite


D = Decimal
MADE_RECORDS = [
    Rec(NAME="Ana", WIDE="x" * 299 + "ñ", AMOUNT=D("-1234.5"), QTY=42, RATE=D("3.14159"),
        BORN=Date(datetime.date(1999, 12, 31)), OK=True, NOTES=""),
    Rec(NAME="Muñoz Peña", WIDE="Señor Ibáñez, «€ 1.000»", AMOUNT=D("0.05"), QTY=-7, RATE=D("-0.5"),
        BORN=Date(datetime.date(2000, 1, 1)), OK=False, NOTES="Una nota corta, con ñ y €."),
    Rec(deleted=True, NAME="borrado", AMOUNT=D("99.99"), QTY=0, RATE=D("0"),
        BORN=Date(datetime.date(2024, 2, 29)), OK=True, NOTES=sample_text(1000, 1)),
    Rec(NAME="ABCDEFGHIJKLMN", WIDE="", AMOUNT=D("-99999999.99"), QTY=99999, RATE=D("12345.6789"),
        BORN=Date(None), OK=False, NOTES=sample_text(70000, 2)),
    Rec(NAME="corto", AMOUNT=D("1E+2"), QTY=-9999, BORN=Date(datetime.date(1900, 1, 1)), OK=True,
        NOTES=sample_text(700, 3), rewrite="más corto"),
    Rec(NAME="largo", AMOUNT=D("-0.01"), BORN=Date(datetime.date(2038, 1, 19)),
        NOTES="breve", rewrite=sample_text(2000, 4)),
    Rec(NAME="en sitio", NOTES=sample_text(100, 5), rewrite=sample_text(400, 6)),  # longer, still in place
    Rec(NAME="vaciado", NOTES="se borra", rewrite=""),  # emptied: the field names no block
    Rec(NAME="510", NOTES="a", rewrite=sample_text(510, 8)),  # the longest text rewritten in place
    Rec(NAME="511", NOTES="b", rewrite=sample_text(511, 9)),  # the shortest one appended
    Rec(),  # appended and left blank
    Rec(deleted=True, NAME="ÀÉÎÕÜ¿¡ßÿ", WIDE="ÿ" * 300, AMOUNT=D("7"),
        BORN=Date(datetime.date(1965, 7, 4)), OK=False, NOTES=sample_text(513, 7)),
]


def final_values(rec):
    """The values a record holds at the end: its assignments, then its rewrite."""
    values = dict(rec.values)
    if rec.rewrite is not None:
        values["NOTES"] = rec.rewrite
    return values


def dbfread_value(ftype, width, decimals, value):
    """What dbfread gives for a value the program assigned (None: never assigned)."""
    if ftype == "C":
        return (value or "").encode(ENCODING)[:width].decode(ENCODING).rstrip(" ")
    if ftype in "NF":
        if value is None:
            return None
        text = number_text(value, width, decimals)
        return int(text) if decimals == 0 else float(text)
    if ftype == "D":
        return value.day if value else None
    if ftype == "L":
        return value
    if ftype == "M":
        return value or None
    raise ValueError(ftype)


def raw_field(ftype, width, decimals, value):
    """The bytes of a non-memo field in the record."""
    if ftype == "C":
        return text_bytes(value or "", width)
    if ftype in "NF":
        return number_text(value, width, decimals).encode("ascii")
    if ftype == "D":
        return date_text(value.day if value else None).encode("ascii")
    if ftype == "L":
        return {None: b" ", True: b"T", False: b"F"}[value]
    raise ValueError(ftype)


def memo_blocks(path, field_offset, count, header_len, record_len):
    """The block number in each record's memo field (0 for blanks)."""
    data = read(path)
    blocks = []
    for i in range(count):
        at = header_len + i * record_len + field_offset
        blocks.append(int(data[at:at + 10].strip() or b"0"))
    return blocks


HEADER_LEN = 32 * len(MADE_FIELDS) + 34
RECORD_LEN = 1 + sum(w for _, _, w, _ in MADE_FIELDS)
NOTES_AT = 1 + sum(w for _, _, w, _ in MADE_FIELDS[:-1])  # offset of NOTES in the record


def making_program():
    """Session 1: create the table, append every record, delete some."""
    asm = Asm()
    asm.do("DBCREATE", "made", [[name, t, w, d] for name, t, w, d in MADE_FIELDS])
    asm.use("made")
    for rec in MADE_RECORDS:
        asm.do("DBAPPEND")
        for name, value in rec.values.items():
            asm.pop_field(name, value)
        if rec.deleted:
            asm.do("DBDELETE")
    asm.do("DBCLOSEAREA")
    return asm


def rewriting_program():
    """Session 2: reopen the table and rewrite memos, in place and appended."""
    asm = Asm()
    asm.use("made")
    for recno, rec in enumerate(MADE_RECORDS, 1):
        if rec.rewrite is not None:
            asm.do("DBGOTO", recno)
            asm.pop_field("NOTES", rec.rewrite)
    asm.do("DBCLOSEAREA")
    return asm


class WrittenByXbr(unittest.TestCase):
    """Both sessions run once; each test reads the files they left."""

    @classmethod
    def setUpClass(cls):
        cls.workdir = tempfile.mkdtemp(prefix="xbr-interop-made-")
        cls.dbf = os.path.join(cls.workdir, "made.dbf")
        cls.dbt = os.path.join(cls.workdir, "made.dbt")
        cls.day_before = datetime.date.today()
        run_program(making_program(), cls.workdir)
        cls.blocks_before = memo_blocks(cls.dbf, NOTES_AT, len(MADE_RECORDS), HEADER_LEN, RECORD_LEN)
        cls.dbt_size_before = os.path.getsize(cls.dbt)
        run_program(rewriting_program(), cls.workdir)
        cls.blocks_after = memo_blocks(cls.dbf, NOTES_AT, len(MADE_RECORDS), HEADER_LEN, RECORD_LEN)
        cls.day_after = datetime.date.today()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.workdir, ignore_errors=True)

    def setUp(self):
        self.header_len, self.record_len = HEADER_LEN, RECORD_LEN
        self.data = read(self.dbf)
        self.memo = read(self.dbt)

    def test_table_without_memo_and_records(self):
        asm = Asm()
        asm.do("DBCREATE", "plain", [["CODE", "C", 4, 0], ["PRICE", "N", 7, 3]])
        asm.use("plain")
        asm.do("DBCLOSEAREA")
        run_program(asm, self.workdir)
        data = read(os.path.join(self.workdir, "plain.dbf"))
        self.assertFalse(os.path.exists(os.path.join(self.workdir, "plain.dbt")), "no memo file without M fields")
        self.assertEqual(data[0], 0x03, "version byte of a table without memo file")
        self.assertEqual(struct.unpack_from("<IHH", data, 4), (0, 32 * 2 + 34, 1 + 4 + 7))
        self.assertEqual(data[32 * 3:], b"\x0d\x00\x1a", "terminator, then the end mark and nothing else")
        table = open_dbfread(os.path.join(self.workdir, "plain.dbf"))
        self.assertEqual([(f.name, f.type, f.length, f.decimal_count) for f in table.fields],
                         [("CODE", "C", 4, 0), ("PRICE", "N", 7, 3)])
        self.assertEqual((len(table.records), len(table.deleted)), (0, 0))

    def test_dbfread_reads_the_structure(self):
        table = open_dbfread(self.dbf)
        got = [(f.name, f.type, f.length, f.decimal_count) for f in table.fields]
        # F is written as N (docs/dbf-format.md); its width and decimals stay.
        want = [(name, "N" if t == "F" else t, w, d) for name, t, w, d in MADE_FIELDS]
        self.assertEqual(got, want, "field descriptors as dbfread reads them")
        self.assertEqual(table.header.numrecords, len(MADE_RECORDS), "header record count")
        self.assertEqual(len(table.records) + len(table.deleted), len(MADE_RECORDS), "records dbfread finds")
        self.assertEqual(table.header.dbversion, 0x83, "version byte of a table with a memo file")

    def test_dbfread_reads_every_value(self):
        table = open_dbfread(self.dbf)
        live = [(n, r) for n, r in enumerate(MADE_RECORDS, 1) if not r.deleted]
        deleted = [(n, r) for n, r in enumerate(MADE_RECORDS, 1) if r.deleted]
        for kind, got_records, want_records in (("live", table.records, live), ("deleted", table.deleted, deleted)):
            self.assertEqual(len(got_records), len(want_records), "number of %s records" % kind)
            for got, (recno, rec) in zip(got_records, want_records):
                values = final_values(rec)
                self.assertEqual(list(got.keys()), [f[0] for f in MADE_FIELDS])
                for name, t, w, d in MADE_FIELDS:
                    want = dbfread_value(t, w, d, values.get(name))
                    with self.subTest(record=recno, field=name):
                        self.assertEqual(got[name], want, "record %d (%s) field %s: dbfread read %s, the program "
                                         "wrote %s; first difference at %d" %
                                         (recno, kind, name, short(got[name]), short(want),
                                          first_difference(str(got[name]), str(want))))

    def test_header_bytes(self):
        h = self.data
        n = len(MADE_FIELDS)
        written = datetime.date(1900 + h[1], h[2], h[3])
        self.assertIn(written, {self.day_before, self.day_after}, "header date (year byte %d)" % h[1])
        self.assertEqual(h[1], written.year - 1900)
        self.assertEqual(struct.unpack_from("<IHH", h, 4), (len(MADE_RECORDS), self.header_len, self.record_len),
                         "record count, header length 32*n+34, record length")
        self.assertEqual(h[12:32], bytes(20), "header bytes 12-31 of a new file")
        self.assertEqual(h[32 + 32 * n:self.header_len], b"\x0d\x00", "the descriptors end with 0x0D 0x00")
        for i, (name, t, w, d) in enumerate(MADE_FIELDS):
            desc = h[32 + 32 * i:64 + 32 * i]
            with self.subTest(field=name):
                self.assertEqual(desc[:11], name.encode().ljust(11, b"\0"), "name, zero-filled")
                self.assertEqual(chr(desc[11]), "N" if t == "F" else t, "type letter")
                self.assertEqual(desc[12:16], bytes(4))
                if t == "C":
                    self.assertEqual(struct.unpack_from("<H", desc, 16)[0], w, "C width in bytes 16-17")
                else:
                    self.assertEqual((desc[16], desc[17]), (w, d), "width and decimals")
                self.assertEqual(desc[18:32], bytes(14))

    def test_end_of_file_mark(self):
        end = self.header_len + len(MADE_RECORDS) * self.record_len
        self.assertEqual(len(self.data), end + 1, "the file is the records and one end mark, nothing after")
        self.assertEqual(self.data[end], 0x1A, "end-of-file mark after the last record")

    def test_record_bytes(self):
        for i, rec in enumerate(MADE_RECORDS):
            values = final_values(rec)
            at = self.header_len + i * self.record_len
            record = self.data[at:at + self.record_len]
            with self.subTest(record=i + 1):
                self.assertEqual(record[:1], b"*" if rec.deleted else b" ", "deletion byte")
                offset = 1
                for name, t, w, d in MADE_FIELDS:
                    got = record[offset:offset + w]
                    if t == "M":
                        if values.get(name):
                            self.assertRegex(got, rb"^ *[1-9][0-9]*$", "memo block number, right-aligned")
                        else:
                            self.assertEqual(got, b" " * 10, "an empty memo names no block")
                    else:
                        self.assertEqual(got, raw_field(t, w, d, values.get(name)), "field %s" % name)
                    offset += w

    def test_memo_file_bytes(self):
        memo = self.memo
        next_free = struct.unpack_from("<I", memo, 0)[0]
        self.assertGreaterEqual(next_free * BLOCK, len(memo), "the first free block lies after every text")
        spans = []
        for recno, (rec, block) in enumerate(zip(MADE_RECORDS, self.blocks_after), 1):
            text = (final_values(rec).get("NOTES") or "").encode(ENCODING)
            if not text:
                self.assertEqual(block, 0)
                continue
            start = block * BLOCK
            spans.append((start, start + len(text) + 2, recno))
            with self.subTest(record=recno, block=block):
                self.assertEqual(memo[start:start + len(text)], text, "memo text at its block")
                self.assertEqual(memo[start + len(text):start + len(text) + 2], b"\x1a\x1a",
                                 "a memo text ends with 0x1A 0x1A")
        spans.sort()
        for (_, end, one), (start, _, other) in zip(spans, spans[1:]):
            self.assertLessEqual(end, start, "the memo texts of records %d and %d overlap" % (one, other))

    def test_memo_rewrites_take_both_paths(self):
        for recno, rec in enumerate(MADE_RECORDS, 1):
            if rec.rewrite is None:
                continue
            old, new = self.blocks_before[recno - 1], self.blocks_after[recno - 1]
            with self.subTest(record=recno):
                if not rec.rewrite:
                    self.assertEqual(new, 0, "an emptied memo names no block")
                elif len(rec.rewrite.encode(ENCODING)) <= BLOCK - 2:
                    self.assertEqual(new, old, "a text of up to 510 bytes is rewritten in its block")
                else:
                    self.assertGreaterEqual(new * BLOCK, self.dbt_size_before, "a longer text is appended")
        self.assertGreater(len(self.memo), self.dbt_size_before, "the append path grew the memo file")


# ---------------------------------------------------------------------------
# 2. Written by another program, read by xbr

class HandField:
    def __init__(self, name, ftype, width, decimals=0):
        self.name, self.type, self.width, self.decimals = name, ftype, width, decimals


def descriptor(f, offset=0):
    """A 32-byte field descriptor; a C field's width above 255 continues in
    byte 17, as other xBase programs write it.  Some programs keep the field's
    offset in the record in bytes 12-15."""
    width_lo, width_hi = f.width & 0xFF, (f.width >> 8 if f.type == "C" else f.decimals)
    return struct.pack("<11scIBB14x", f.name.encode("ascii"), f.type.encode("ascii"), offset, width_lo, width_hi)


def dbf_file(fields, records, version, updated, *, spare=b"", end_mark=False, language=0, offsets=False):
    """The bytes of a DBF file: records are (deleted, [field bytes]); the header
    length is 32*n+33 plus the spare bytes (just the 0x0D terminator); with
    offsets, the descriptors hold the fields' offsets in the record."""
    header_len = 32 + 32 * len(fields) + 1 + len(spare)
    record_len = 1 + sum(f.width for f in fields)
    header = struct.pack("<BBBBIHH16xBB2x", version, updated.year - 1900, updated.month, updated.day,
                         len(records), header_len, record_len, 0, language)
    starts = [1 + sum(g.width for g in fields[:i]) for i in range(len(fields))]
    out = header + b"".join(descriptor(f, at if offsets else 0) for f, at in zip(fields, starts)) + b"\x0d" + spare
    for deleted, values in records:
        row = (b"*" if deleted else b" ") + b"".join(values)
        assert len(row) == record_len, row
        out += row
    return out + (b"\x1a" if end_mark else b"")


def dbt_file(texts, last_unterminated=False):
    """A memo file of the classic layout: block 0 with the next free block (and version
    byte 3 at 16), each text at a block of its own ended by one 0x1A, the
    blocks zero-padded.  Answers the bytes and each text's block number."""
    out = bytearray(BLOCK)
    out[16] = 3
    blocks = []
    for i, text in enumerate(texts):
        blocks.append(len(out) // BLOCK)
        out += text.encode(ENCODING)
        if not (last_unterminated and i == len(texts) - 1):
            out += b"\x1a"
            out += bytes(-len(out) % BLOCK)
    struct.pack_into("<I", out, 0, (len(out) + BLOCK - 1) // BLOCK)
    return bytes(out), blocks


HAND1_FIELDS = [  # lower-case names, as some programs write them
    HandField("name", "C", 12),
    HandField("wide", "C", 260),
    HandField("amount", "N", 10, 2),
    HandField("qty", "N", 4),
    HandField("born", "D", 8),
    HandField("paid", "L", 1),
    HandField("notes", "M", 10),
]
HAND1_MEMOS = ["Nota breve: añadir €5.", sample_text(1300, 11), "Cuarta nota, ¿sí?", sample_text(40, 12)]
HAND1_UPDATED = datetime.date(1998, 7, 15)
# Each record: deleted, then the field texts as the other program wrote them;
# a memo field is a block index into HAND1_MEMOS, or the field's own text.
HAND1_RECORDS = [
    (False, ["José Ñúñez", "Línea ancha", "  -1234.56", "  42", "19991231", "T", 0]),
    (True, ["Borrado", "", "      0.50", "  -3", "20000229", "y", 1]),
    (False, ["exactly12chr", "ÿ" * 260, "          ", "9999", "        ", "F", " " * 10]),
    (False, ["Zoë", sample_text(200, 13), "     -0.01", "   0", "18500101", "n", ("%010d", 2)]),
    (True, ["último", "", "  99999.99", "  -1", "00000000", "?", 3]),  # the last memo text
    (False, ["", "", "          ", "    ", "        ", " ", " " * 10]),
]


def hand1_files(last_unterminated=True):
    """hand1.dbf and hand1.dbt; the last memo text ends the file without an
    end mark unless last_unterminated is false."""
    dbt, blocks = dbt_file(HAND1_MEMOS, last_unterminated)
    records = []
    for deleted, texts in HAND1_RECORDS:
        values = []
        for f, t in zip(HAND1_FIELDS, texts):
            if f.type == "M":
                if isinstance(t, int):
                    t = "%10d" % blocks[t]
                elif isinstance(t, tuple):  # a block number with leading zeros
                    t = t[0] % blocks[t[1]]
            values.append(text_bytes(t, f.width) if f.type == "C" else t.encode("ascii"))
        records.append((deleted, values))
    return dbf_file(HAND1_FIELDS, records, 0x83, HAND1_UPDATED), dbt


def memo_of(text):
    """The memo text a HAND1 memo field names."""
    if isinstance(text, int):
        return HAND1_MEMOS[text]
    if isinstance(text, tuple):
        return HAND1_MEMOS[text[1]]
    return ""


HAND2_FIELDS = [HandField("CODE", "C", 5), HandField("PRICE", "N", 8, 3), HandField("WHEN", "D", 8),
                HandField("OK", "L", 1), HandField("RATE", "F", 9, 4)]
HAND2_UPDATED = datetime.date(2003, 3, 9)
HAND2_SPARE = bytes(31)  # room some programs leave after the terminator
HAND2_RECORDS = [
    (False, ["A-1", "  12.500", "20030309", "Y", "   3.1416"]),
    (False, ["B-22", "-999.999", "19000101", "t", "-100.0000"]),
    (True, ["C-333", "   0.001", "29991231", "N", "         "]),
]


def hand2_file():
    records = [(d, [text_bytes(v[0], 5)] + [t.encode() for t in v[1:]]) for d, v in HAND2_RECORDS]
    return dbf_file(HAND2_FIELDS, records, 0x03, HAND2_UPDATED, spare=HAND2_SPARE, end_mark=True, language=0x57,
                    offsets=True)


def printing_program(table, fields, count, read_only):
    """Opens the table and prints its header facts, its field names and every
    value of every record, one QOUT each."""
    asm = Asm()
    asm.use(table, read_only)
    asm.qout(Op("STR2", Call("LASTREC"), 10))
    asm.qout(Op("STR2", Call("HEADER"), 10))
    asm.qout(Op("STR2", Call("RECSIZE"), 10))
    asm.qout(Op("DTOS", Call("LUPDATE")))
    asm.qout(Op("STR2", Op("FCOUNT"), 10))
    for i in range(1, len(fields) + 1):
        asm.qout(Op("FIELDNAME", i))
    for recno in range(1, count + 1):
        asm.do("DBGOTO", recno)
        asm.qout(Op("DELETED"))
        for f in fields:
            value = Field(f.name.upper())
            if f.type in "NF":
                value = Op("STR3", value, f.width, f.decimals)
            elif f.type == "D":
                value = Op("DTOS", value)
            asm.qout(value)
    asm.do("DBCLOSEAREA")
    return asm


def expected_prints(fields, records, updated, header_len, memo=None):
    """What printing_program shows, computed from the bytes written: pairs of
    (what, text)."""
    out = [("LASTREC()", "%10d" % len(records)), ("HEADER()", "%10d" % header_len),
           ("RECSIZE()", "%10d" % (1 + sum(f.width for f in fields))),
           ("LUPDATE()", updated.strftime("%Y%m%d")), ("FCOUNT()", "%10d" % len(fields))]
    out += [("FIELDNAME(%d)" % i, f.name.upper()) for i, f in enumerate(fields, 1)]
    for recno, (deleted, texts) in enumerate(records, 1):
        out.append(("record %d DELETED()" % recno, ".T." if deleted else ".F."))
        for f, t in zip(fields, texts):
            what = "record %d %s" % (recno, f.name)
            if f.type == "C":
                out.append((what, text_bytes(t, f.width).decode(ENCODING)))
            elif f.type in "NF":
                out.append((what, number_text(Decimal(t.strip() or "0"), f.width, f.decimals)))
            elif f.type == "D":
                out.append((what, t if t.strip(" 0") else " " * 8))  # zeros are the empty date too
            elif f.type == "L":
                out.append((what, ".T." if t in "TtYy" else ".F."))
            elif f.type == "M":
                out.append((what, memo(t)))
    return out


class WrittenByAnother(unittest.TestCase):
    def setUp(self):
        self.workdir = tempfile.mkdtemp(prefix="xbr-interop-hand-")
        self.hand1, self.hand1_memo = hand1_files()
        self.hand2 = hand2_file()
        self.files = {"hand1.dbf": self.hand1, "hand1.dbt": self.hand1_memo, "hand2.dbf": self.hand2}
        for name, data in self.files.items():
            with open(os.path.join(self.workdir, name), "wb") as f:
                f.write(data)

    def tearDown(self):
        shutil.rmtree(self.workdir, ignore_errors=True)

    def check_prints(self, result, expected):
        got = result.qout
        for i, (what, text) in enumerate(expected):
            self.assertLess(i, len(got), "the program stopped before printing %s" % what)
            self.assertEqual(got[i], text, "%s: xbr shows %s, the file holds %s" % (what, short(got[i]), short(text)))
        self.assertEqual(len(got), len(expected), "number of values printed")

    def check_unchanged(self, how):
        for name, data in self.files.items():
            after = read(os.path.join(self.workdir, name))
            self.assertEqual(len(after), len(data), "%s: %s changed the file's size" % (name, how))
            self.assertTrue(after == data, "%s: %s changed byte %d" % (name, how, first_difference(after, data)))

    def test_dbfread_reads_the_hand_written_files(self):
        # The files are what another program would write: dbfread reads them.
        for table, records in (("hand1", HAND1_RECORDS), ("hand2", HAND2_RECORDS)):
            t = open_dbfread(os.path.join(self.workdir, table + ".dbf"))
            self.assertEqual((len(t.records), len(t.deleted)),
                             (sum(not d for d, _ in records), sum(d for d, _ in records)), table)
        t = open_dbfread(os.path.join(self.workdir, "hand1.dbf"))
        self.assertEqual([r["notes"] for r in t.records], [HAND1_MEMOS[0], None, HAND1_MEMOS[2], None])
        self.assertEqual([r["notes"] for r in t.deleted], [HAND1_MEMOS[1], HAND1_MEMOS[3]])

    def test_xbr_reads_every_value(self):
        cases = [
            ("hand1", HAND1_FIELDS, HAND1_RECORDS, HAND1_UPDATED, 32 * len(HAND1_FIELDS) + 33, memo_of),
            ("hand2", HAND2_FIELDS, HAND2_RECORDS, HAND2_UPDATED, 32 * len(HAND2_FIELDS) + 33 + len(HAND2_SPARE),
             None),
        ]
        for table, fields, records, updated, header_len, memo in cases:
            expected = expected_prints(fields, records, updated, header_len, memo)
            for read_only in (True, False):
                how = "a read-only open" if read_only else "a read-write open that changes nothing"
                with self.subTest(table=table, read_only=read_only):
                    result = run_program(printing_program(table, fields, len(records), read_only), self.workdir)
                    self.check_prints(result, expected)
                    self.check_unchanged(how)

    def test_date_of_a_year_below_100(self):
        fields = [HandField("born", "D", 8)]
        with open(os.path.join(self.workdir, "early.dbf"), "wb") as f:
            f.write(dbf_file(fields, [(False, [b"00500101"])], 0x03, HAND2_UPDATED))
        asm = Asm()
        asm.use("early", read_only=True)
        asm.qout(Op("DTOS", Field("BORN")))
        asm.do("DBCLOSEAREA")
        # The year is the year written, not one of the epoch's century.
        self.assertEqual(run_program(asm, self.workdir).qout, ["00500101"])


# ---------------------------------------------------------------------------
# 3. xbr changes a table another program wrote

def field_range(fields, header_len, recno, name):
    """Offsets of a field of a record in the DBF file."""
    record_len = 1 + sum(f.width for f in fields)
    at = header_len + (recno - 1) * record_len + 1
    for f in fields:
        if f.name == name:
            return range(at, at + f.width)
        at += f.width
    raise KeyError(name)


class ChangedByXbr(unittest.TestCase):
    def setUp(self):
        self.workdir = tempfile.mkdtemp(prefix="xbr-interop-change-")
        # Every memo text ends with its mark here: an append after a text
        # without one is test_append_after_a_text_without_end_mark.
        self.hand1, self.hand1_memo = hand1_files(last_unterminated=False)
        self.hand2 = hand2_file()
        for name, data in {"hand1.dbf": self.hand1, "hand1.dbt": self.hand1_memo, "hand2.dbf": self.hand2}.items():
            with open(os.path.join(self.workdir, name), "wb") as f:
                f.write(data)

    def tearDown(self):
        shutil.rmtree(self.workdir, ignore_errors=True)

    def check_only_changed(self, before, after, allowed, what):
        """Every byte of before is in after unchanged, except at the allowed
        offsets; after may add an end mark the file did not have."""
        if len(after) == len(before) + 1 and before[-1:] != b"\x1a":
            self.assertEqual(after[-1], 0x1A, "%s: the only byte added is the end mark" % what)
            after = after[:-1]
        self.assertEqual(len(after), len(before), "%s: file size" % what)
        changed = [i for i in range(len(before)) if before[i] != after[i] and i not in allowed]
        self.assertEqual(changed, [], "%s: bytes changed outside the header date/count and the changed fields "
                         "(first: offset %s, %r -> %r)" % (what, changed[:1], before[changed[0]:changed[0] + 8]
                                                          if changed else b"", after[changed[0]:changed[0] + 8]
                                                          if changed else b""))

    def test_change_of_a_hand_written_table_with_memos(self):
        new_name, new_amount, short_memo, long_memo = "Cambiado ñ", D("-77.25"), "Otra nota", sample_text(900, 21)
        asm = Asm()
        asm.use("hand1")
        asm.do("DBGOTO", 3)
        asm.do("FIELDPUT", 1, new_name)
        asm.pop_field("AMOUNT", new_amount)
        asm.do("DBGOTO", 1)
        asm.pop_field("NOTES", short_memo)   # in place, over a text another program ended with one 0x1A
        asm.do("DBGOTO", 4)
        asm.pop_field("NOTES", long_memo)    # appended
        asm.do("DBGOTO", 2)                  # a deleted record stays deleted
        asm.pop_field("PAID", False)
        asm.do("DBCLOSEAREA")
        today = datetime.date.today()
        run_program(asm, self.workdir)
        after = read(os.path.join(self.workdir, "hand1.dbf"))
        memo_after = read(os.path.join(self.workdir, "hand1.dbt"))

        # dbfread sees the changes and every other value as written.
        table = open_dbfread(os.path.join(self.workdir, "hand1.dbf"))
        rows = {}
        live, deleted = iter(table.records), iter(table.deleted)
        for recno, (is_deleted, _) in enumerate(HAND1_RECORDS, 1):
            rows[recno] = next(deleted if is_deleted else live)
        self.assertEqual((next(live, None), next(deleted, None)), (None, None), "no extra records")
        self.assertEqual(rows[3]["name"], new_name)
        self.assertEqual(rows[3]["amount"], float(new_amount))
        self.assertEqual(rows[1]["notes"], short_memo)
        self.assertEqual(rows[4]["notes"], long_memo, "first difference at %d" %
                         first_difference(rows[4]["notes"] or "", long_memo))
        self.assertIs(rows[2]["paid"], False)
        unchanged = {(3, "name"), (3, "amount"), (1, "notes"), (4, "notes"), (2, "paid")}
        for recno, (is_deleted, texts) in enumerate(HAND1_RECORDS, 1):
            for f, t in zip(HAND1_FIELDS, texts):
                if (recno, f.name) in unchanged:
                    continue
                if f.type == "C":
                    want = text_bytes(t, f.width).decode(ENCODING).rstrip(" ")
                elif f.type == "N":
                    want = None if not t.strip() else (int(t) if f.decimals == 0 else float(t))
                elif f.type == "D":
                    want = datetime.date(int(t[:4]), int(t[4:6]), int(t[6:])) if t.strip(" 0") else None
                elif f.type == "L":
                    want = True if t in "TtYy" else False if t in "FfNn" else None
                else:
                    want = memo_of(t) or None
                with self.subTest(record=recno, field=f.name):
                    self.assertEqual(rows[recno][f.name], want, "record %d field %s" % (recno, f.name))

        # The DBF: only the header's date and count and the changed fields.
        header_len = 32 * len(HAND1_FIELDS) + 33
        allowed = set(range(1, 8))
        for recno, name in [(3, "name"), (3, "amount"), (1, "notes"), (4, "notes"), (2, "paid")]:
            allowed.update(field_range(HAND1_FIELDS, header_len, recno, name))
        self.check_only_changed(self.hand1, after, allowed, "hand1.dbf")
        self.assertEqual((after[1], after[2], after[3]), (today.year - 1900, today.month, today.day),
                         "the header date is the day of the change")
        self.assertEqual(struct.unpack_from("<I", after, 4)[0], len(HAND1_RECORDS), "record count")

        # The DBT: the rewritten block and the appended text, and the first free block.
        _, blocks = dbt_file(HAND1_MEMOS)
        first = blocks[0] * BLOCK
        allowed = set(range(0, 4)) | set(range(first, first + len(short_memo.encode(ENCODING)) + 2))
        self.assertEqual(memo_after[first:first + len(short_memo) + 2], short_memo.encode(ENCODING) + b"\x1a\x1a")
        self.assertGreater(len(memo_after), len(self.hand1_memo), "the longer text was appended")
        self.check_only_changed(self.hand1_memo, memo_after[:len(self.hand1_memo)], allowed, "hand1.dbt")
        next_free = struct.unpack_from("<I", memo_after, 0)[0]
        self.assertGreaterEqual(next_free * BLOCK, len(memo_after), "the first free block lies after every text")

    def test_change_of_a_table_with_spare_header_bytes(self):
        asm = Asm()
        asm.use("hand2")
        asm.do("DBGOTO", 2)
        asm.pop_field("PRICE", D("3.5"))
        asm.do("DBCLOSEAREA")
        run_program(asm, self.workdir)
        after = read(os.path.join(self.workdir, "hand2.dbf"))
        header_len = 32 * len(HAND2_FIELDS) + 33 + len(HAND2_SPARE)
        allowed = set(range(1, 8)) | set(field_range(HAND2_FIELDS, header_len, 2, "PRICE"))
        self.check_only_changed(self.hand2, after, allowed, "hand2.dbf")
        table = open_dbfread(os.path.join(self.workdir, "hand2.dbf"))
        self.assertEqual([r["PRICE"] for r in table.records], [12.5, 3.5])
        self.assertEqual([r["PRICE"] for r in table.deleted], [0.001])
        self.assertEqual(after[29], 0x57, "the language driver byte is kept")


    def test_append_after_a_text_without_end_mark(self):
        with open(os.path.join(self.workdir, "hand1.dbt"), "wb") as f:
            f.write(hand1_files(last_unterminated=True)[1])
        asm = Asm()
        asm.use("hand1")
        asm.do("DBGOTO", 4)
        asm.pop_field("NOTES", sample_text(600, 31))  # over 510 bytes: appended
        asm.do("DBGOTO", 5)
        asm.qout(Op("STR2", Op("LEN", Field("NOTES")), 10))
        asm.do("DBCLOSEAREA")
        result = run_program(asm, self.workdir)
        last = HAND1_MEMOS[3]
        table = open_dbfread(os.path.join(self.workdir, "hand1.dbf"))
        # The text that ended the file without a mark keeps its length: the
        # append does not run on into it.
        self.assertEqual((result.qout, table.deleted[1]["notes"]), (["%10d" % len(last)], last))


if __name__ == "__main__":
    harness.main()
