"""Relations, filters, locate and copies from a p-code program run by xbr.

The program builds a child table with memos and a parent whose ID field
names child records, relates them with DBSETRELATION, walks the parent
showing the child's fields through the alias, filters the parent, locates
and continues, counts, and copies child records with a FOR block to a new
table, which dbfread (Debian's python3-dbfread) then reads.  Every expected
value is computed here from the rows the program was given.

Run by CTest as: /usr/bin/python3 relations_scopes_test.py path/to/xbr path/to/source
"""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xbr_harness as harness  # noqa: E402

import dbfread  # noqa: E402

KIDS = [("uno", "first note"), ("dos", ""), ("tres", "third\r\nnote"), ("cuatro", "4")]
PARENT_IDS = [3, 1, 9, 2, 4]

SYMBOLS = ["DBCREATE", "DBUSEAREA", "DBAPPEND", "DBSETRELATION", "DBGOTOP", "DBSKIP", "QOUT", "__DBLOCATE",
           "__DBCONTINUE", "__DBCOPY", "__DBCOUNT", "DBSELECTAREA", "DBSETFILTER", "DBCLEARFILTER", "DBCLOSEALL",
           "DBRSELECT", "ID", "NAME", "NOTE"]


def text(s):
    return 'PUSHSTR "%s"' % s.replace("\\", "\\\\").replace('"', '\\"').replace("\r", "\\r").replace("\n", "\\n")


def call(name, *args, keep=False):
    """NAME(args...): each arg a list of lines pushing one value."""
    lines = ["PUSHSYMNIL " + name]
    for a in args:
        lines += a
    lines.append(("FUNCTION %d" if keep else "DO %d") % len(args))
    return lines


def structure(fields):
    lines = []
    for name, kind, width, dec in fields:
        lines += [text(name), text(kind), "PUSHWORD %d" % width, "PUSHWORD %d" % dec, "ARRAYGEN 4"]
    return lines + ["ARRAYGEN %d" % len(fields)]


def block(*body):
    return ["PUSHBLOCK {"] + list(body) + ["ENDBLOCK", "}"]


def program():
    code = []
    code += call("DBCREATE", [text("kids")], structure([("NAME", "C", 8, 0), ("NOTE", "M", 10, 0)]))
    code += call("DBUSEAREA", ["TRUE"], [text("DBFNTX")], [text("kids")], [text("KIDS")], ["FALSE"], ["FALSE"])
    for name, note in KIDS:
        code += call("DBAPPEND")
        code += [text(name), "POPFIELD NAME", text(note), "POPFIELD NOTE"]
    code += call("DBCREATE", [text("parent")], structure([("ID", "N", 3, 0)]))
    code += call("DBUSEAREA", ["TRUE"], [text("DBFNTX")], [text("parent")], [text("PARENT")], ["FALSE"], ["FALSE"])
    for n in PARENT_IDS:
        code += call("DBAPPEND")
        code += ["PUSHWORD %d" % n, "POPFIELD ID"]
    code += call("DBSETRELATION", [text("KIDS")], block("PUSHFIELD ID"), [text("ID")])
    code += call("QOUT", [text("child")], call("DBRSELECT", ["PUSHWORD 1"], keep=True))

    def walk(label):
        return (call("DBGOTOP")
                + ["%s:" % label, "EOF", "JUMPTRUE %s_done" % label]
                + call("QOUT", [text("row")], ["RECNO"], ["PUSHFIELD ID"], ["PUSHWORD 1", "PUSHALIASFIELD NAME"],
                       ["PUSHWORD 1", "PUSHALIASFIELD NOTE"])
                + call("DBSKIP") + ["JUMP %s" % label, "%s_done:" % label])

    code += walk("all")
    # A filter on the parent: IDs below 4.
    code += call("DBSETFILTER", block("PUSHFIELD ID", "PUSHWORD 4", "LT"))
    code += walk("filtered")
    code += call("DBCLEARFILTER")
    # LOCATE FOR ID > 2, then CONTINUE twice.
    code += call("__DBLOCATE", block("PUSHFIELD ID", "PUSHWORD 2", "GT"))
    code += call("QOUT", [text("locate")], ["RECNO"], ["FOUND"])
    for _ in range(3):
        code += call("__DBCONTINUE")
        code += call("QOUT", [text("continue")], ["RECNO"], ["FOUND"])
    # COUNT FOR ID < 4, then COPY the children whose NAME is longer than 3.
    code += call("QOUT", [text("count")], call("__DBCOUNT", block("PUSHFIELD ID", "PUSHWORD 4", "LT"), keep=True))
    code += call("DBSELECTAREA", ["PUSHWORD 1"])
    code += call("__DBCOPY", [text("copy")], ["PUSHNIL"],
                 block("PUSHFIELD NAME", "TRIM", "LEN", "PUSHWORD 3", "GT"))
    code += call("DBCLOSEALL")
    lines = ["module", "  symbol MAIN public"] + ["  symbol " + s for s in SYMBOLS]
    lines += ["proc MAIN", "  LINE 0"] + ["  " + c if not c.endswith(":") else c for c in code]
    lines += ["  ENDPROC", "endproc"]
    return "\n".join(lines) + "\n"


LABELS = ("child", "row", "locate", "continue", "count")


def shown(qout):
    """The QOUT calls as lists of values: each value is a box of its own,
    the blanks between them boxes too; a call starts with its label."""
    calls = []
    for value in qout:
        if value == " ":
            continue
        if value in LABELS:
            calls.append([value])
        else:
            calls[-1].append(value.strip())
    return calls


class RelationsScopesTest(unittest.TestCase):
    def test_program(self):
        prog = harness.Program(program())
        result = prog.run()
        self.assertEqual(result.code, 0, result.error_text)
        calls = shown(result.qout)

        self.assertEqual(calls[0], ["child", "1"])

        def row(recno, ident):
            # A parent ID naming no child shows the child's phantom record.
            name, note = KIDS[ident - 1] if 1 <= ident <= len(KIDS) else ("", "")
            return ["row", str(recno), str(ident), name, note]

        rows = [c for c in calls if c[0] == "row"]
        expected_all = [row(i + 1, n) for i, n in enumerate(PARENT_IDS)]
        expected_filtered = [row(i + 1, n) for i, n in enumerate(PARENT_IDS) if n < 4]
        self.assertEqual(rows, expected_all + expected_filtered)

        located = [c for c in calls if c[0] in ("locate", "continue")]
        hits = [i + 1 for i, n in enumerate(PARENT_IDS) if n > 2]
        expected = [["locate" if k == 0 else "continue", str(h), ".T."] for k, h in enumerate(hits)]
        expected.append(["continue", str(len(PARENT_IDS) + 1), ".F."])
        self.assertEqual(located, expected)

        self.assertEqual([c for c in calls if c[0] == "count"], [["count", str(sum(1 for n in PARENT_IDS if n < 4))]])

        table = dbfread.DBF(os.path.join(prog.workdir, "copy.dbf"), encoding="cp1252")
        got = [(r["NAME"], r["NOTE"] or "") for r in table]
        self.assertEqual(got, [(n, note) for n, note in KIDS if len(n) > 3])


if __name__ == "__main__":
    harness.main()
