"""The command-line tools `xbr dbinfo` and `xbr verify` (docs/tools.md).

The test lays out DBF tables and NTX indexes byte by byte from the file
formats (docs/dbf-format.md, src/rdd/ntx/ntx_format.h): a header page, leaf
pages and, above them, one internal level; character keys blank-padded,
numeric keys in the sortable form.  dbinfo must report what was written;
verify must accept the sound files and name each fault planted in a
damaged copy.

Run by CTest as: /usr/bin/python3 tools_test.py path/to/xbr path/to/source
"""
import json
import os
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xbr_harness as harness  # noqa: E402

ENCODING = "cp1252"
PAGE = 1024


# ---------------------------------------------------------------------------
# DBF

def field_text(ftype, width, dec, value):
    if ftype == "C":
        return value.encode(ENCODING)[:width].ljust(width, b" ")
    if ftype == "N":
        return format(value, "%d.%df" % (width, dec)).encode("ascii")
    if ftype == "D":
        return value.encode("ascii")
    if ftype == "L":
        return b"T" if value else b"F"
    raise ValueError(ftype)


def dbf_bytes(fields, rows, version=0x03, date=(126, 3, 14), count=None, tail=b"\x1a", deleted=()):
    """fields: (name, type, width, decimals); rows: value tuples."""
    record_length = 1 + sum(f[2] for f in fields)
    header_length = 32 * len(fields) + 34
    out = bytearray(struct.pack("<BBBBIHH", version, *date, len(rows) if count is None else count,
                                header_length, record_length) + bytes(20))
    for name, ftype, width, dec in fields:
        d = bytearray(32)
        d[0:len(name)] = name.encode("ascii")
        d[11] = ord(ftype)
        d[16], d[17] = width, dec
        out += d
    out += b"\x0d\x00"
    for n, row in enumerate(rows, 1):
        out += b"*" if n in deleted else b" "
        for (name, ftype, width, dec), value in zip(fields, row):
            out += field_text(ftype, width, dec, value)
    return bytes(out) + tail


# ---------------------------------------------------------------------------
# NTX

def char_key(text, size):
    return text.encode(ENCODING)[:size].ljust(size, b" ")


def number_key(value, size, dec):
    """The number right-aligned with its decimals, then made sortable."""
    t = list(format(value, "%d.%df" % (size, dec)))
    i = 0
    while i < size and t[i] == " ":
        t[i] = "0"
        i += 1
    if i < size and t[i] == "-":
        t[i] = ","
        for j in range(i + 1, size):
            if t[j].isdigit():
                t[j] = chr(0x5C - ord(t[j]))
    return "".join(t).encode("ascii")


def half_for(key_size):
    return ((1020 // (key_size + 10)) - 1) // 2


class Ntx:
    """An index as pages of items before it is laid out.  pages[0] is the
    header; every other page is (items, rightmost child) with items
    [child, record, key] and children given as page numbers (offset / 1024).
    Damaging a copy means editing these lists or the bytes afterwards."""

    def __init__(self, key, key_size, entries, key_dec=0, unique=False, descending=False, for_text="",
                 tag="", per_leaf=3, signature=None):
        self.key, self.key_size, self.key_dec = key, key_size, key_dec
        self.unique, self.descending, self.for_text, self.tag = unique, descending, for_text, tag
        self.half = half_for(key_size)
        self.maximum = 2 * self.half
        self.signature = signature if signature is not None else 6 | (1 if for_text or descending else 0)
        self.counter = 1
        self.free_head = 0
        self.free_pages = []  # page numbers of free pages, linked in this order
        # Leaves of per_leaf keys with one key between each two of them in
        # the root; the root is page 1, leaves follow.
        entries = list(entries)
        leaves, separators = [], []
        while entries:
            leaves.append(entries[:per_leaf])
            entries = entries[per_leaf:]
            if len(entries) == 1:  # a lone key cannot stand between two leaves
                leaves[-1] += entries
                entries = []
            if entries:
                separators.append(entries.pop(0))
        self.pages = [None]
        if len(leaves) <= 1:
            self.pages.append(([[0, r, k] for k, r in (leaves[0] if leaves else [])], 0))
        else:
            items = [[2 + i, r, k] for i, (k, r) in enumerate(separators)]
            self.pages.append((items, 2 + len(separators)))
            for leaf in leaves:
                self.pages.append(([[0, r, k] for k, r in leaf], 0))

    def add_free_page(self, link_to=None):
        """Appends an empty page to the free list; link_to overrides its link."""
        n = len(self.pages)
        self.pages.append(([], 0))
        self.free_pages.append((n, link_to))
        return n

    def header(self):
        h = bytearray(PAGE)
        struct.pack_into("<HHIIHHHHH", h, 0, self.signature, self.counter, PAGE, self.free_head,
                         self.key_size + 8, self.key_size, self.key_dec, self.maximum, self.half)
        h[22:22 + len(self.key.encode(ENCODING))] = self.key.encode(ENCODING)
        struct.pack_into("<HH", h, 278, int(self.unique), int(self.descending))
        h[282:282 + len(self.for_text.encode(ENCODING))] = self.for_text.encode(ENCODING)
        h[538:538 + len(self.tag.encode(ENCODING))] = self.tag.encode(ENCODING)
        return h

    def page(self, items, rightmost):
        p = bytearray(PAGE)
        item_size = self.key_size + 8
        first = 2 * self.maximum + 4
        struct.pack_into("<H", p, 0, len(items))
        # Slots in reverse item-area order, so that slot order and item
        # order differ, as they do in a file that has seen changes.
        areas = list(range(self.maximum + 1))[::-1]
        for i in range(self.maximum + 1):
            struct.pack_into("<H", p, 2 + 2 * i, first + areas[i] * item_size)
        for i, (child, record, key) in enumerate(items + [[rightmost, 0, b""]]):
            at = first + areas[i] * item_size
            struct.pack_into("<II", p, at, child * PAGE, record)
            p[at + 8:at + 8 + len(key)] = key
        return p

    def bytes(self):
        if self.free_pages:
            self.free_head = self.free_pages[0][0] * PAGE
        out = bytearray(self.header())
        links = {}
        for i, (n, link_to) in enumerate(self.free_pages):
            nxt = self.free_pages[i + 1][0] if i + 1 < len(self.free_pages) else 0
            links[n] = nxt if link_to is None else link_to
        for n in range(1, len(self.pages)):
            page = self.page(*self.pages[n])
            if n in links:
                first = struct.unpack_from("<H", page, 2)[0]
                struct.pack_into("<I", page, first, links[n] * PAGE)
            out += page
        return bytes(out)


# ---------------------------------------------------------------------------
# The fixture: a table of twelve records and indexes over it

FIELDS = [("NAME", "C", 8, 0), ("QTY", "N", 6, 2), ("DAY", "D", 8, 0), ("OK", "L", 1, 0)]
NAMES = ["PERA", "MANZANA", "UVA", "KIWI", "HIGO", "LIMA", "COCO", "MANGO", "FRESA", "BANANA", "MORA",
         "CEREZA"]
QTYS = [12.5, -5.0, 3.0, 7.25, -10.0, 0.0, 99.99, 6.0, -0.5, 5.0, 42.0, 1.0]
ROWS = [(n, q, "2026%02d%02d" % (1 + i % 12, 1 + i), i % 2 == 0) for i, (n, q) in enumerate(zip(NAMES, QTYS))]
DELETED = (4,)  # deleted records keep their keys


def name_entries(rows=ROWS, size=8):
    return sorted((char_key(r[0], size), n) for n, r in enumerate(rows, 1))


def qty_entries(rows=ROWS, keep=lambda q: True):
    return sorted((number_key(r[1], 6, 2), n) for n, r in enumerate(rows, 1) if keep(r[1]))


def run(*args, cwd):
    p = subprocess.run([harness.XBR] + list(args), cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=120)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


class ToolsTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="xbr-tools-")

    def write(self, name, data):
        with open(os.path.join(self.dir, name), "wb") as f:
            f.write(data)
        return name

    def xbr(self, *args):
        return run(*args, cwd=self.dir)

    # --- dbinfo -------------------------------------------------------------

    def test_dbinfo_reports_headers_as_written(self):
        memo_fields = FIELDS + [("NOTES", "M", 10, 0)]
        self.write("fruit.dbf", dbf_bytes(FIELDS, ROWS, date=(126, 2, 9)))
        self.write("notes.dbf", dbf_bytes(memo_fields, [], version=0x83, date=(99, 12, 31))[:-1])
        ntx = Ntx('QTY', 6, qty_entries(keep=lambda q: q > 5), key_dec=2, descending=True,
                  for_text='QTY > 5 .AND. NAME <> "Ñ"', tag="AÑO", signature=0x0006 | 0x01 | 0x08 | 0x20)
        ntx.counter = 7
        ntx.add_free_page()
        self.write("qty.ntx", ntx.bytes())
        pages = len(ntx.pages)

        code, out, err = self.xbr("dbinfo", "fruit.dbf", "notes.dbf", "qty.ntx")
        self.assertEqual((code, err), (0, ""), out)
        blocks = [dict(line.split(":", 1) for line in b.splitlines() if not line.startswith("  "))
                  for b in out.strip("\n").split("\n\n")]
        blocks = [{k.strip(): v.strip() for k, v in b.items()} for b in blocks]
        fruit, notes, qty = blocks
        self.assertEqual(
            {k: fruit[k] for k in ("format", "version", "last update", "records", "header length", "record length",
                                   "memo", "fields")},
            {"format": "DBF", "version": "0x03", "last update": "2026-02-09", "records": "12",
             "header length": str(32 * 4 + 34), "record length": "24", "memo": "no", "fields": "4"})
        field_lines = [line.split() for line in out.split("\n\n")[0].splitlines() if line.startswith("  ")]
        self.assertEqual(field_lines, [["NAME", "C", "8", "0"], ["QTY", "N", "6", "2"], ["DAY", "D", "8", "0"],
                                       ["OK", "L", "1", "0"]])
        self.assertEqual((notes["version"], notes["last update"], notes["memo"], notes["memo file exists"]),
                         ("0x83", "1999-12-31", "yes", "no"))
        self.assertEqual(qty["signature"], "0x002F (condition, partial, alternate lock)")
        self.assertEqual((qty["key"], qty["key size"], qty["key decimals"], qty["descending"], qty["unique"]),
                         ("QTY", "6", "2", "yes", "no"))
        self.assertEqual((qty["for"], qty["order name"]), ('QTY > 5 .AND. NAME <> "Ñ"', "AÑO"))
        self.assertEqual((qty["root"], qty["free head"], qty["counter"], qty["max keys"], qty["half keys"],
                          qty["pages"]),
                         ("1024", str(ntx.free_head), "7", str(2 * half_for(6)), str(half_for(6)), str(pages)))

        # The same as JSON; a memo file beside the table now exists.
        self.write("notes.dbt", bytes(512))
        code, out, err = self.xbr("dbinfo", "--json", "fruit.dbf", "notes.dbf", "qty.ntx")
        self.assertEqual((code, err), (0, ""), out)
        fruit, notes, qty = json.loads(out)
        self.assertEqual(fruit["fields"], [{"name": n, "type": t, "width": w, "decimals": d} for n, t, w, d in FIELDS])
        self.assertEqual((fruit["records"], fruit["record_length"], fruit["memo"]), (12, 24, False))
        self.assertEqual((notes["memo"], notes["memo_file_exists"], notes["records"]), (True, True, 0))
        self.assertEqual(qty["flags"], {"condition": True, "partial": True, "high_lock": False,
                                        "alternate_lock": True})
        self.assertEqual((qty["signature"], qty["for"], qty["order_name"], qty["descending"], qty["key_decimals"],
                          qty["counter"], qty["pages"], qty["free_head"]),
                         ("0x002F", 'QTY > 5 .AND. NAME <> "Ñ"', "AÑO", True, 2, 7, pages, ntx.free_head))

    def test_dbinfo_names_each_unreadable_file_and_shows_the_rest(self):
        self.write("fruit.dbf", dbf_bytes(FIELDS, ROWS))
        self.write("junk.txt", b"hello, world\n")
        bad_key = bytearray(Ntx("NAME", 8, name_entries()).bytes())
        struct.pack_into("<H", bad_key, 14, 300)  # key size beyond 256
        self.write("bad.ntx", bad_key)
        bad_dbf = bytearray(dbf_bytes(FIELDS, ROWS))
        bad_dbf[32 + 11] = ord("X")  # a field of no known type
        self.write("bad.dbf", bad_dbf)
        code, out, err = self.xbr("dbinfo", "junk.txt", "fruit.dbf", "bad.ntx", "missing.dbf", "bad.dbf")
        self.assertEqual(code, 1)
        self.assertIn("records:", out)
        lines = err.strip().splitlines()
        self.assertEqual([line.split(":")[2].strip() for line in lines],
                         ["junk.txt", "bad.ntx", "missing.dbf", "bad.dbf"], err)
        self.assertIn("key size", lines[1])
        self.assertIn("unknown type", lines[3])
        code, out, err = self.xbr("dbinfo", "--json", "junk.txt", "fruit.dbf")
        self.assertEqual(code, 1)
        junk, fruit = json.loads(out)
        self.assertEqual((junk["file"], "error" in junk, fruit["records"]), ("junk.txt", True, 12))

    # --- verify: sound files ------------------------------------------------

    def test_verify_accepts_sound_indexes(self):
        self.write("fruit.dbf", dbf_bytes(FIELDS, ROWS, deleted=DELETED))
        cases = {
            "name.ntx": Ntx("NAME", 8, name_entries()),
            "one_page.ntx": Ntx("NAME", 8, name_entries(), per_leaf=20),
            "wide.ntx": Ntx("NAME", 12, name_entries(size=12)),  # keys blank-padded past the field
            "qty.ntx": Ntx("QTY", 6, qty_entries(), key_dec=2),
            "qtydesc.ntx": Ntx("QTY", 6, qty_entries()[::-1], key_dec=2, descending=True),
            "big.ntx": Ntx("QTY", 6, qty_entries(keep=lambda q: q > 5), key_dec=2, for_text="QTY > 5"),
            "day.ntx": Ntx("DAY", 8, sorted((r[2].encode(), n) for n, r in enumerate(ROWS, 1))),
            "ok.ntx": Ntx("OK", 1, sorted(((b"T" if r[3] else b"F"), n) for n, r in enumerate(ROWS, 1))),
            # A partial index may lack keys.
            "partial.ntx": Ntx("NAME", 8, name_entries()[3:9], signature=0x0006 | 0x01 | 0x08),
        }
        freed = cases["name.ntx"]
        freed.add_free_page()
        freed.add_free_page()
        for name, ntx in cases.items():
            self.write(name, ntx.bytes())
        code, out, err = self.xbr("verify", "fruit.dbf", *cases)
        self.assertEqual((code, err), (0, ""), out)
        expected_keys = {"partial.ntx": 6, "big.ntx": sum(q > 5 for q in QTYS)}
        self.assertEqual(out.splitlines(),
                         ["fruit.dbf: ok (12 records)"] +
                         ["%s: ok (%d keys)" % (n, expected_keys.get(n, 12)) for n in cases])

        # A shared writer may leave the last record without the end mark.
        self.write("open.dbf", dbf_bytes(FIELDS, ROWS, tail=b""))
        code, out, _ = self.xbr("verify", "open.dbf", "name.ntx")
        self.assertEqual(code, 0, out)

    def test_verify_unique_index_holds_the_first_record_of_each_key(self):
        rows = [(n, 1.0, "20260101", True) for n in ["B", "A", "B", "C", "A", "B"]]
        self.write("dup.dbf", dbf_bytes(FIELDS, rows))
        firsts = [(char_key("A", 8), 2), (char_key("B", 8), 1), (char_key("C", 8), 4)]
        self.write("u.ntx", Ntx("NAME", 8, firsts, unique=True).bytes())
        code, out, _ = self.xbr("verify", "dup.dbf", "u.ntx")
        self.assertEqual(code, 0, out)
        self.assertIn("u.ntx: ok (3 keys)", out)

    # --- verify: faults -----------------------------------------------------

    def test_verify_names_each_fault(self):
        def entries_swapped():
            e = name_entries()
            e[4], e[5] = e[5], e[4]
            return e

        def with_page(ntx, change):
            change(ntx)
            return ntx

        def bytes_of(ntx, change):
            data = bytearray(ntx.bytes())
            change(data)
            return bytes(data)

        def leaf_count(data, n):
            struct.pack_into("<H", data, 2 * PAGE, n)

        def root_child(ntx, page):
            ntx.pages[1][0][0][0] = page

        def set_record(entries, i, record):
            entries[i] = (entries[i][0], record)
            return entries

        table = dbf_bytes(FIELDS, ROWS)
        sound = Ntx("NAME", 8, name_entries())
        # name: (table bytes, index bytes, words every fault line must hold)
        cases = {
            "out_of_order": (table, Ntx("NAME", 8, entries_swapped()).bytes(), ["out of order"]),
            "missing_key": (table, Ntx("NAME", 8, name_entries()[:6] + name_entries()[7:]).bytes(),
                            ["missing key", "record %d" % name_entries()[6][1]]),
            "record_beyond_count": (table, Ntx("NAME", 8, set_record(name_entries(), 2, 99)).bytes(),
                                    ["record number 99 outside"]),
            "wrong_record": (table, Ntx("NAME", 8, set_record(name_entries(), 2, name_entries()[3][1])).bytes(),
                             ["wrong key", "indexed twice", "missing key"]),
            "extra_key": (table, Ntx("NAME", 8, sorted(name_entries() + [(char_key("ZZZ", 8), 3)])).bytes(),
                          ["indexed twice"]),
            "cycle": (table, with_page(Ntx("NAME", 8, name_entries()), lambda n: root_child(n, 1)).bytes(),
                      ["reached twice"]),
            "child_outside": (table, with_page(Ntx("NAME", 8, name_entries()), lambda n: root_child(n, 40)).bytes(),
                              ["child offset", "outside"]),
            "count_above_maximum": (table, bytes_of(sound, lambda d: leaf_count(d, sound.maximum + 1)),
                                    ["above the maximum"]),
            "bad_signature": (table, bytes_of(sound, lambda d: struct.pack_into("<H", d, 0, 0x0100)),
                              ["bad signature"]),
            "count_too_high": (dbf_bytes(FIELDS, ROWS, count=13), sound.bytes(), ["disagrees"]),
            "count_too_low": (dbf_bytes(FIELDS, ROWS, count=11), sound.bytes(), ["disagrees"]),
            "bytes_after_end_mark": (table + b"\x00", sound.bytes(), ["disagrees"]),
            "for_condition": (table, Ntx("QTY", 6, qty_entries(keep=lambda q: q > 3), key_dec=2,
                                         for_text="QTY > 5").bytes(), ["fails the FOR condition"]),
            "partial_wrong_key": (table, Ntx("NAME", 8, set_record(name_entries()[2:], 2, 1),
                                             signature=0x000F).bytes(), ["wrong key"]),
            "key_raises_error": (table, Ntx("NAME + QTY", 8, name_entries()).bytes(), ["raises an error"]),
            "key_of_no_type": (table, Ntx("{1}", 8, name_entries()).bytes(), ["no key"]),
            "free_cycle": (table, with_page(Ntx("NAME", 8, name_entries()),
                                            lambda n: n.add_free_page(link_to=len(n.pages))).bytes(),
                           ["free list", "cycle"]),
            "free_and_in_tree": (table, with_page(Ntx("NAME", 8, name_entries()),
                                                  lambda n: n.add_free_page(link_to=2)).bytes(),
                                 ["both free and in the tree"]),
        }
        dup_rows = [(n, 1.0, "20260101", True) for n in ["B", "A", "B"]]
        cases["unique_duplicate"] = (dbf_bytes(FIELDS, dup_rows), Ntx(
            "NAME", 8, [(char_key("A", 8), 2), (char_key("B", 8), 1), (char_key("B", 8), 3)], unique=True).bytes(),
            ["duplicate key", "record 3"])
        for name, (table_bytes, index_bytes, words) in cases.items():
            with self.subTest(name):
                self.write(name + ".dbf", table_bytes)
                self.write(name + ".ntx", index_bytes)
                code, out, err = self.xbr("verify", name + ".dbf", name + ".ntx")
                self.assertEqual(code, 1, out + err)
                faults = [line for line in out.splitlines() if ": ok (" not in line]
                for word in words:
                    self.assertTrue(any(word in line for line in faults), "%r not in:\n%s" % (word, out))
                # Faults are reported, never left to the default error handler.
                self.assertFalse(os.path.exists(os.path.join(self.dir, "Error.txt")), out)

    def test_verify_caps_lines_per_index(self):
        self.write("fruit.dbf", dbf_bytes(FIELDS, ROWS))
        # Thirty keys for records beyond the table: thirty faults, twenty shown.
        self.write("many.ntx", Ntx("NAME", 8, [(char_key("A%02d" % i, 8), 100 + i) for i in range(30)]).bytes())
        code, out, _ = self.xbr("verify", "fruit.dbf", "many.ntx")
        self.assertEqual(code, 1)
        lines = [line for line in out.splitlines() if line.startswith("many.ntx:")]
        self.assertEqual(len(lines), 21, out)
        self.assertIn("more disagreements", lines[-1])

    def test_verify_usage_and_unopenable_files(self):
        self.write("fruit.dbf", dbf_bytes(FIELDS, ROWS))
        for args in (["verify"], ["verify", "nothere.dbf"], ["verify", "fruit.dbf", "nothere.ntx"]):
            with self.subTest(args=args):
                code, out, err = self.xbr(*args)
                self.assertEqual(code, 2, out + err)
                self.assertTrue(err.strip(), "no message")


if __name__ == "__main__":
    harness.main()
