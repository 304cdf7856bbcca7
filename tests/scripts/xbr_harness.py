"""Running xbr programs from tests written in Python.

Every *_test.py script here is run by CTest as

    /usr/bin/python3 tests/scripts/NAME_test.py path/to/xbr path/to/source

and passes when it exits 0.  The scripts use unittest; `main()` below reads
the two arguments and runs the script's test cases.

A program is p-code assembly (docs/assembler.md).  `Program.run` assembles
it into a module file in a scratch directory, runs it there with its message
boxes logged, and answers the exit code, the QOUT texts and the Error.txt
text.  `Program.start` does the same without waiting, for tests that run
several processes at once.
"""
import json
import os
import subprocess
import sys
import tempfile
import unittest

XBR = None
SOURCE = None


class Result:
    def __init__(self, code, boxes, error_text):
        self.code = code
        self.boxes = boxes            # every box: {"title", "text", "flags"}
        self.error_text = error_text  # Error.txt decoded from Windows-1252, "" when absent

    @property
    def qout(self):
        """The texts of the QOUT boxes, in order."""
        return [b["text"] for b in self.boxes if b["title"] == "QOUT"]


class Program:
    """An assembled program and the directory it runs in."""

    def __init__(self, source, workdir=None, name="prog"):
        self.workdir = workdir or tempfile.mkdtemp(prefix="xbr-")
        self.module = os.path.join(self.workdir, name + ".xbm")
        src = os.path.join(self.workdir, name + ".xasm")
        with open(src, "w", encoding="utf-8") as f:
            f.write(source)
        subprocess.run([XBR, "asm", src, "-o", self.module], check=True)
        self._boxes = os.path.join(self.workdir, name + ".boxes")

    def start(self, *args, boxes=None):
        """Starts the program; answers the Popen and the box log's path."""
        log = boxes or self._boxes
        env = dict(os.environ, XBR_MSGBOX_LOG=log)
        p = subprocess.Popen([XBR, "run", self.module] + [str(a) for a in args], cwd=self.workdir, env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        return p, log

    def run(self, *args, timeout=120):
        if os.path.exists(self._boxes):
            os.remove(self._boxes)
        p, log = self.start(*args)
        p.communicate(timeout=timeout)
        return Result(p.returncode, read_boxes(log), read_error_text(self.workdir))


def read_boxes(path):
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


def read_error_text(workdir):
    path = os.path.join(workdir, "Error.txt")
    if not os.path.exists(path):
        return ""
    with open(path, "rb") as f:
        return f.read().decode("cp1252")


def main():
    global XBR, SOURCE
    if len(sys.argv) < 3:
        sys.exit("usage: NAME_test.py path/to/xbr path/to/source [unittest arguments]")
    XBR = os.path.abspath(sys.argv[1])
    SOURCE = os.path.abspath(sys.argv[2])
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
