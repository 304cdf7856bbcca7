"""Programs that run into the run-time's limits.

Each case drives one limit from a real xbr process: recursion without end,
strings and arrays asked for at sizes they cannot have, areas opened until
none is left (a million attempts), a table at the size its format allows
(a sparse file), an index whose keys are as wide as a page allows, and a
loop that makes and drops values for a long time.  Each limit must end in
the error the run-time documents, or a clear run-time error, never in a
crash, a hang or a wrong answer; memory must stay flat when nothing is
kept.

Processes that could ask the system for gigabytes run under an address
space limit, so that a failure to refuse shows as the memory error rather
than as a machine out of memory.
"""
import os
import resource
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xbr_harness  # noqa: E402
import dbf_sharing_test as sharing  # noqa: E402
from dbf_sharing_test import Fn, Op, cat, text  # noqa: E402
from ntx_sharing_test import NtxCode  # noqa: E402

MEMORY_LIMIT = 1 << 30  # bytes of address space for a process that may grow


def limited():
    resource.setrlimit(resource.RLIMIT_AS, (MEMORY_LIMIT, MEMORY_LIMIT))


_limit_works = None


def limit_works():
    """Whether xbr starts under the address space limit: a sanitizer build
    reserves far more than that for its shadow memory and does not."""
    global _limit_works
    if _limit_works is None:
        p = subprocess.run([xbr_harness.XBR, "asm", "--help"], preexec_fn=limited, capture_output=True, text=True)
        _limit_works = "Sanitizer" not in p.stderr and p.returncode >= 0
    return _limit_works


class Code(NtxCode):
    """The program writer, with integers beyond a word as double literals."""

    def push(self, x):
        if isinstance(x, int) and not isinstance(x, bool) and not -32768 <= x <= 0xFFFF:
            self.emit("PUSHDOUBLE %d %d 0" % (x, len(str(x))))
        else:
            super().push(x)


class LimitTest(sharing.SharingTest):
    def run_limited(self, code, *args, timeout=120):
        """Runs a program under the address space limit; answers the exit
        code, its (key, value) boxes and Error.txt."""
        prog = self.program(code)
        log = os.path.join(self.dir, "limited.boxes")
        if os.path.exists(log):
            os.remove(log)
        env = dict(os.environ, XBR_MSGBOX_LOG=log)
        p = subprocess.run([xbr_harness.XBR, "run", prog.module] + [str(a) for a in args], cwd=self.dir, env=env,
                           preexec_fn=limited if limit_works() else None, capture_output=True, timeout=timeout)
        self.assertGreaterEqual(p.returncode, 0, "killed by signal %d: %s" % (-p.returncode, p.stderr[-2000:]))
        boxes = [tuple(b["text"].partition("=")[::2]) for b in xbr_harness.read_boxes(log) if b["title"] == "QOUT"]
        return p.returncode, boxes, xbr_harness.read_error_text(self.dir)


class RecursionTest(LimitTest):
    def test_endless_recursion_ends_in_the_stack_fatal_error(self):
        source = "\n".join([
            "module", "  symbol MAIN public", "  symbol DEEP",
            "proc MAIN", "  LINE 0", "  PUSHSYMNIL DEEP", "  ZERO", "  DO 1", "  ENDPROC", "endproc",
            "proc DEEP", "  LINE 0", "  FRAME 1 0", "  PUSHSYMNIL DEEP", "  PUSHLOCAL 1", "  INC", "  DO 1",
            "  ENDPROC", "endproc", ""])
        prog = xbr_harness.Program(source, workdir=self.dir, name="deep")
        r = prog.run(timeout=60)
        self.assertEqual(r.code, 1, r.error_text)
        self.assertIn("Error no recuperable", r.error_text)
        self.assertIn("667", r.error_text)

    def test_recursion_through_codeblocks_and_macros_ends_the_same_way(self):
        # EVAL(b) where b evaluates itself through a macro: every level is a
        # native call of the interpreter.
        c = Code()
        b = c.local()
        c.emit("PUSHSTR \"{|b| EVAL(b, b)}\"", "MACROPUSH", "POPLOCAL %d" % b.index)
        c.do("EVAL", b, b)
        code, boxes, error = self.run_limited(c)
        self.assertEqual(code, 1, error)
        self.assertIn("Error no recuperable", error)


class SizeTest(LimitTest):
    def attempt_each(self, exprs):
        """Evaluates each expression under a trap; answers what each gave:
        'len=N' for a string or array, or the error's gencode/subcode."""
        c = Code()
        for key, expr in exprs:
            c.attempt(key, lambda e=expr: c.show("len", Op("LEN", e)), describe="ERRFULL")
        code, boxes, error = self.run_limited(c)
        self.assertEqual(code, 0, (boxes, error))
        out, last_len = {}, None
        for k, v in boxes:
            if k == "len":
                last_len = v
            else:
                out[k] = ("len=" + last_len) if v == "ok" else v.split(" ")[0]
                last_len = None
        return out

    def test_strings_and_arrays_beyond_their_sizes_are_refused(self):
        seen = self.attempt_each([
            # A length a string cannot hold is the instruction's argument error.
            ("replicate_wraps", Op("REPLICATE", "abc", 2000000000)),
            # Counts beyond 32 bits convert as the processor did, to the
            # smallest integer: negative, so nothing.
            ("replicate_beyond", Op("REPLICATE", "x", 4294967296)),
            ("space_beyond", Op("SPACE", 4294967296)),
            ("padr_beyond", Fn("PADR", "x", 4294967300)),
            ("array_beyond", Fn("ARRAY", 4294967295)),
            ("replicate_negative", Op("REPLICATE", "x", -5)),
            ("replicate_big", Op("REPLICATE", "x", 100000000)),
        ])
        self.assertEqual(seen["replicate_wraps"], "1/1106/0", seen)
        for key in ("replicate_beyond", "space_beyond", "padr_beyond", "array_beyond", "replicate_negative"):
            self.assertEqual(seen[key], "len=0", key)
        self.assertEqual(seen["replicate_big"], "len=100000000")

    def test_sizes_memory_cannot_give_end_in_the_memory_error(self):
        if not limit_works():
            self.skipTest("a sanitizer build cannot run under the address space limit")
        # Each asks for gigabytes under a 1 GiB address space.
        for key, expr in (("replicate", Op("REPLICATE", "ab", 2147483647)), ("space", Op("SPACE", 2147483647)),
                          ("array", Fn("ARRAY", 65536, 65537)), ("padr", Fn("PADR", "x", 2147483647)),
                          ("array_wraps", Fn("ARRAY", 268435456)), ("array_max", Fn("ARRAY", 2147483647)),
                          ("asize", Fn("ASIZE", [1], 268435400))):
            c = Code()
            c.attempt(key, lambda e=expr: c.show("len", Op("LEN", e)), describe="ERRFULL")
            code, boxes, error = self.run_limited(c)
            self.assertIn("Error no recuperable 5304", error, key)
            self.assertEqual(code, 1, (key, boxes, error))

    def test_a_string_that_doubles_until_memory_runs_out_ends_in_the_memory_error(self):
        if not limit_works():
            self.skipTest("a sanitizer build cannot run under the address space limit")
        c = Code()
        s = c.local()
        c.let(s, "x")
        c.loop(40, lambda i: (c.let(s, Op("PLUS", s, s)), c.show("len", Op("LEN", s))))
        code, boxes, error = self.run_limited(c)
        self.assertEqual(code, 1, error)
        # Either the string length limit or the memory manager stops it.
        self.assertIn("Error no recuperable", error)
        lengths = [int(v) for k, v in boxes if k == "len"]
        self.assertEqual(lengths, [2 ** (i + 1) for i in range(len(lengths))])


class AreasTest(LimitTest):
    def test_a_million_opens_stop_at_the_last_area_with_the_workarea_fatal_error(self):
        self.make_table("t", [("N", "N", 3, 0)], [{"N": 1}])
        c = Code()

        def one(i):
            c.do("DBUSEAREA", True, "DBF", "t", cat("T", text(i)), True, True)
            c.when(Op("EQ", Op("MOD", i, 85), 0), lambda: c.show("opened", i))

        c.loop(1000000, one)
        code, boxes, error = self.run_limited(c)
        # Every one of the 255 areas took the table; the 256th has no area.
        self.assertEqual(boxes, [("opened", "85"), ("opened", "170"), ("opened", "255")])
        self.assertEqual(code, 1)
        self.assertIn("Error no recuperable 1101", error)


class TableSizeTest(LimitTest):
    def sparse_table(self, records):
        """t.dbf of one C 1000 field, its header counting records that a
        sparse file holds."""
        self.make_table("t", [("C", "C", 1000, 0)], [{"C": "first"}])
        path = self.path("t.dbf")
        with open(path, "r+b") as f:
            head = f.read(12)
            header_len, record_len = struct.unpack_from("<HH", head, 8)
            f.seek(4)
            f.write(struct.pack("<I", records))
            f.truncate(header_len + records * record_len)
        return header_len, record_len

    def test_an_append_that_would_pass_two_gibibytes_is_a_write_error(self):
        header_len, record_len = self.sparse_table((0x7FFFFFFF - 200) // 1001 - 1)
        c = Code()
        c.use("t", shared=False)
        c.show("count", Fn("LASTREC"))
        c.attempt("first", lambda: (c.do("DBAPPEND"), c.put("C", "last that fits")))
        c.attempt("second", lambda: (c.do("DBAPPEND"), c.put("C", "one too many"), c.do("DBCOMMIT")))
        c.do("DBGOBOTTOM")
        c.show("bottom", Op("RECNO"))
        c.do("DBCLOSEAREA")
        code, boxes, error = self.run_limited(c)
        values = dict(boxes)
        self.assertEqual(code, 0, (boxes, error))
        count = int(values["count"])
        self.assertEqual(values["first"], "ok")
        self.assertTrue(values["second"].startswith("24/1011"), values["second"])
        self.assertEqual(values["bottom"], str(count + 1))
        self.assertLessEqual(os.path.getsize(self.path("t.dbf")), 0x7FFFFFFF)

    def test_a_header_counting_more_records_than_the_file_holds_is_damaged(self):
        self.sparse_table(1)
        with open(self.path("t.dbf"), "r+b") as f:
            f.seek(4)
            f.write(struct.pack("<I", 0xFFFFFFFF))
        c = Code()
        c.attempt("open", lambda: c.use("t", shared=False))
        code, boxes, error = self.run_limited(c)
        self.assertEqual(dict(boxes)["open"].split("/")[:2], ["32", "1012"], boxes)


class IndexLimitTest(LimitTest):
    def test_keys_as_wide_as_a_page_allows_build_and_seek(self):
        # 256-byte keys: two per page, the deepest trees an index can have.
        self.make_table("w", [("K", "C", 300, 0), ("N", "N", 5, 0)], [])
        c = Code()
        c.do("DBUSEAREA", True, "DBFNTX", "w", None, False, False)
        n = 1500
        c.loop(n, lambda i: (c.do("DBAPPEND"), c.put("K", cat(Op("REPLICATE", "k", 250), Fn("STRZERO", Op(
            "MOD", Op("MULT", i, 7919), n), 5))), c.put("N", i)))
        c.attempt("build", lambda: c.do("ORDCREATE", "w", None, "K"))
        c.show("keys", Fn("ORDKEYCOUNT"))
        found = c.local()
        c.let(found, 0)
        c.loop(n, lambda i: c.when(Fn("DBSEEK", cat(Op("REPLICATE", "k", 250), Fn("STRZERO", Op("MINUS", i, 1), 5))),
                                   lambda: c.let(found, Op("INC", found))))
        c.show("found", found)
        c.attempt("wider", lambda: c.do("ORDCREATE", "w2", None, "K+K"))
        c.do("DBCLOSEAREA")
        code, boxes, error = self.run_limited(c)
        values = dict(boxes)
        self.assertEqual(code, 0, (boxes, error))
        self.assertEqual(values["build"], "ok")
        self.assertEqual(values["keys"], str(n))
        self.assertEqual(values["found"], str(n))
        p = subprocess.run([xbr_harness.XBR, "verify", "w.dbf", "w.ntx"], cwd=self.dir, capture_output=True,
                           text=True, timeout=120)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        # A key of 600 bytes is cut to the 256 a page can take.
        if values["wider"] == "ok":
            with open(self.path("w2.ntx"), "rb") as f:
                self.assertEqual(struct.unpack_from("<H", f.read(16), 14)[0], 256)

    def test_a_key_or_for_text_longer_than_the_header_holds_is_refused(self):
        # The header keeps 255 characters of each: a longer text would be
        # cut to another expression when the index is opened again.
        self.make_table("w", [("K", "C", 10, 0)], [{"K": "a"}])
        c = Code()
        c.do("DBUSEAREA", True, "DBFNTX", "w", None, False, False)
        key_255 = cat("K", Op("REPLICATE", "+K", 127))         # 255 characters
        key_257 = cat("K", Op("REPLICATE", "+K", 128))
        long_for = cat("K = K", Op("REPLICATE", " .AND. K = K", 25))
        c.attempt("key_255", lambda: c.do("ORDCREATE", "w1", None, key_255))
        c.attempt("key_257", lambda: c.do("ORDCREATE", "w2", None, key_257))
        c.attempt("for_long", lambda: (c.do("ORDCONDSET", long_for), c.do("ORDCREATE", "w3", None, "K")))
        code, boxes, error = self.run_limited(c)
        values = dict(boxes)
        self.assertEqual(values["key_255"], "ok")
        self.assertEqual(values["key_257"].split("/")[:2], ["1", "1027"], boxes)
        self.assertEqual(values["for_long"].split("/")[:2], ["1", "1027"], boxes)
        self.assertFalse(os.path.exists(self.path("w2.ntx")))


class MemoryTest(LimitTest):
    def test_memory_stays_flat_while_a_loop_makes_and_drops_values(self):
        c = Code()
        s, a = c.local(), c.local()

        def churn(i):
            c.let(s, cat(Op("REPLICATE", "abc", Op("MOD", i, 500)), text(i)))
            c.let(a, [s, [s, i], "x"])
            c.emit("PUSHSTR \"{|x| x + 1}\"", "MACROPUSH", "POPLOCAL %d" % a.index)
            c.when(Op("EQ", Op("MOD", i, 50000), 0), lambda: c.show("at", i))

        c.loop(400000, churn)
        c.show("done", True)
        prog = self.program(c)
        log = os.path.join(self.dir, "churn.boxes")
        p, _ = prog.start(boxes=log)
        samples = {}
        deadline = time.monotonic() + 240
        while p.poll() is None and time.monotonic() < deadline:
            try:
                n = len(xbr_harness.read_boxes(log))
            except ValueError:
                n = 0
            if n not in samples:
                with open("/proc/%d/status" % p.pid) as f:
                    rss = [int(line.split()[1]) for line in f if line.startswith("VmRSS:")]
                if rss:
                    samples[n] = rss[0]
            time.sleep(0.002)
        p.communicate(timeout=60)
        self.assertEqual(p.returncode, 0)
        counts = sorted(k for k in samples if k >= 2)
        self.assertGreaterEqual(len(counts), 3, samples)
        first, last = samples[counts[0]], samples[counts[-1]]
        if os.environ.get("XBR_SHOW_RSS"):
            print("RSS in KiB by checkpoint:", [samples[k] for k in counts])
        # After the first checkpoints the collector has its working set: the
        # rest of the run may not grow it by more than 4 MiB.
        self.assertLess(last - first, 4096, samples)


if __name__ == "__main__":
    xbr_harness.main()
