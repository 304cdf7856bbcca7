#!/usr/bin/env python3
"""Seed inputs for the fuzz targets, made by xbr itself.

    fuzz/make_corpus.py XBR OUTDIR

Runs small xbr programs (written with the program writer of the sharing
tests) that create tables, memo files and indexes the way a program does,
then packs each file into the input layout of its target:

  OUTDIR/dbf   dbf_fuzz: u16 DBF length (bit 15: no DBT), the DBF, the DBT
  OUTDIR/dbt   dbt_fuzz: record count, write count, the block number of
               each record's memo, the writes, the DBT
  OUTDIR/ntx   ntx_fuzz: an index over that target's fixed table (NAME C 10,
               record r holding "K" and two digits of r * 7 mod 40)

Every seed is a file xbr wrote and reads back without an error, so a run
starts from the inputs the drivers accept and mutates them from there.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "scripts"))
import xbr_harness  # noqa: E402
from dbf_sharing_test import Code, Field, Fn, Op, cat  # noqa: E402


def run(code, workdir, name):
    prog = xbr_harness.Program(code.source(), workdir=workdir, name=name)
    r = prog.run(timeout=120)
    if r.code != 0 or r.qout[-1:] != ["made=T"]:
        raise SystemExit("%s failed: %r %s" % (name, r.qout, r.error_text))


def literal(value):
    """A string literal of any length: pieces the assembler takes, joined."""
    if not isinstance(value, str) or len(value) <= 200:
        return value
    return cat(*[value[i:i + 200] for i in range(0, len(value), 200)])


def read(path):
    with open(path, "rb") as f:
        return f.read()


def tables(workdir):
    """name -> (fields, [records as {field: value}], [records to delete])."""
    every = [["NAME", "C", 10, 0], ["QTY", "N", 8, 2], ["DAY", "D", 8, 0], ["OK", "L", 1, 0], ["NOTE", "M", 10, 0]]
    plain = [["CODE", "C", 300, 0], ["PRICE", "F", 12, 3], ["N", "N", 4, 0]]
    memos = [["ID", "N", 3, 0], ["NOTE", "M", 10, 0], ["MORE", "M", 10, 0]]
    return {
        "every_type": (every, [{"NAME": "Ana", "QTY": 1.5, "OK": True, "NOTE": "first note"},
                               {"NAME": "Bob", "QTY": -12.25, "OK": False},
                               {"NAME": "Cid", "QTY": 300, "NOTE": "x" * 600}], [2]),
        "no_records": (every, [], []),
        "plain": (plain, [{"CODE": "A1", "PRICE": 12.5, "N": 7}, {"CODE": "B2", "PRICE": -0.001, "N": -3}], []),
        "memos": (memos, [{"ID": i, "NOTE": "n%d " % i * (i * 37 % 60), "MORE": "m" * (i * 211 % 700)}
                          for i in range(1, 9)], [3]),
    }


def make_tables(xbr_dir):
    made = {}
    for name, (fields, records, deleted) in tables(xbr_dir).items():
        c = Code()
        c.do("DBCREATE", name, fields)
        c.use(name, shared=False)
        for rec in records:
            c.do("DBAPPEND")
            for field, value in rec.items():
                if isinstance(value, float):
                    c.emit("PUSHDOUBLE %r 10 3" % value, "POPFIELD " + c._sym(field))
                else:
                    c.put(field, literal(value))
        for r in deleted:
            c.do("DBGOTO", r)
            c.do("DBDELETE")
        # A memo rewritten in place and one moved to the end of the file.
        if name == "memos":
            c.do("DBGOTO", 2)
            c.put("NOTE", "short again")
            c.do("DBGOTO", 4)
            c.put("MORE", Op("REPLICATE", "z", 900))
        c.do("DBCLOSEAREA")
        c.show("made", True)
        run(c, xbr_dir, "make_" + name)
        dbt = os.path.join(xbr_dir, name + ".dbt")
        made[name] = (read(os.path.join(xbr_dir, name + ".dbf")), read(dbt) if os.path.exists(dbt) else None)
    return made


def memo_blocks(dbf, field_index):
    """The block numbers of one memo field of every record."""
    count, header_len, record_len = struct.unpack_from("<IHH", dbf, 4)
    offset, at, i = 1, 32, 0
    while dbf[at] != 0x0D:
        width = dbf[at + 16] if dbf[at + 11:at + 12] != b"C" else struct.unpack_from("<H", dbf, at + 16)[0]
        if i == field_index:
            break
        offset += width
        at += 32
        i += 1
    out = []
    for r in range(count):
        raw = dbf[header_len + r * record_len + offset:][:10]
        digits = bytes(ch for ch in raw if 0x30 <= ch <= 0x39)
        out.append(int(digits) if digits else 0)
    return out


def ntx_table_program():
    c = Code()
    c.do("DBCREATE", "f", [["NAME", "C", 10, 0]])
    c.use("f", shared=False, alias="FZ")
    c.loop(40, lambda r: (c.do("DBAPPEND"),
                          c.put("NAME", cat("K", Fn("STRZERO", Op("MOD", Op("MULT", r, 7), 40), 2)))))
    return c


# (file, key, FOR text or None, unique, descending, changes after the build);
# ntx_fuzz skips keys and conditions that call a function, so none here does.
INDEXES = [
    ("plain", "NAME", None, False, False, False),
    ("descending", "NAME", None, False, True, False),
    ("unique", "NAME", None, True, False, False),
    ("suffixed", "NAME+'-'", None, False, False, False),
    ("for_condition", "NAME", "NAME > 'K1'", False, False, False),
    ("two_levels", "+".join(["NAME"] * 5), None, False, False, False),
    ("deep", "+".join(["NAME"] * 12), None, False, False, False),
    ("changed", "+".join(["NAME"] * 5), None, False, False, True),
]


def make_indexes(workdir):
    c = ntx_table_program()
    c.do("DBCLOSEALL")
    c.do("DBUSEAREA", True, "DBFNTX", "f", "FZ", False, False)
    for file, key, cond, unique, descending, changes in INDEXES:
        if cond or descending:
            c.do("ORDCONDSET", cond, None, None, None, None, None, None, None, None, None, descending)
        c.do("ORDCREATE", file, None, key, None, unique)
        if changes:
            # Keys moved away and back: splits, emptied pages on the free list.
            c.loop(40, lambda r: (c.do("DBGOTO", r), c.put("NAME", cat("Z", Fn("RIGHT", Op("TRIM", Field("NAME")), 2)))))
            c.loop(40, lambda r: (c.do("DBGOTO", r), c.put("NAME", cat("K", Fn("RIGHT", Op("TRIM", Field("NAME")), 2)))))
    c.do("DBCLOSEAREA")
    c.show("made", True)
    run(c, workdir, "make_indexes")
    return {file: read(os.path.join(workdir, file + ".ntx")) for file, *_ in INDEXES}


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    xbr_harness.XBR = os.path.abspath(sys.argv[1])
    out = os.path.abspath(sys.argv[2])
    for sub in ("dbf", "dbt", "ntx"):
        os.makedirs(os.path.join(out, sub), exist_ok=True)
    workdir = tempfile.mkdtemp(prefix="xbr-corpus-")
    try:
        for name, (dbf, dbt) in make_tables(workdir).items():
            word = len(dbf) | (0x8000 if dbt is None else 0)
            write(os.path.join(out, "dbf", "xbr_" + name), struct.pack("<H", word) + dbf + (dbt or b""))
            if dbt is None:
                continue
            fields = [dbf[32 + 32 * i + 11:32 + 32 * i + 12] for i in range((struct.unpack_from("<H", dbf, 8)[0] - 33) // 32)]
            memo_field = fields.index(b"M")
            blocks = memo_blocks(dbf, memo_field)[:8] or [0]
            writes = [(0, 20), (len(blocks) - 1, 700), (len(blocks) // 2, 505)]
            seed = bytes([len(blocks) - 1, len(writes)]) + b"".join(struct.pack("<I", b) for b in blocks)
            seed += b"".join(bytes([r]) + struct.pack("<H", n) for r, n in writes)
            write(os.path.join(out, "dbt", "xbr_" + name), seed + dbt)
        for file, data in make_indexes(workdir).items():
            write(os.path.join(out, "ntx", "xbr_" + file), data)
    finally:
        shutil.rmtree(workdir, True)
    print("seeds in", out)


if __name__ == "__main__":
    main()
