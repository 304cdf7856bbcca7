#!/usr/bin/env python3
"""Checks that every #include in src/ and tools/ points down the layers.

The layers, from the ground up (docs/architecture.md draws them); a folder
may include its own files and those of the layers below it:

    platform  core  convert os  console  values  errors  macro  compiler
    rdd  vm  natives  app

The .prg compiler stands beside the interpreter: it uses the ground and
the macro compiler, and only the roof (app) calls it.

tools/ stand beside the interpreter and use the ground only.  Prints each
include that reaches up and exits 1 when there are more than ALLOWED.

    tools/check_layers.py [source root]
"""
import os
import re
import sys

LAYERS = ["platform", "core", "convert", "os", "console", "values", "errors",
          "macro", "compiler", "rdd", "vm", "natives", "app"]
# Rooms of equal height: neither may include the other.
PEERS = [{"convert", "os"}, {"compiler", "rdd"}, {"compiler", "vm"},
         {"compiler", "natives"}]
TOOLS_MAY = {"platform", "core", "asm"}
ALLOWED = 0

INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/[^"]+"', re.M)


def rank(room):
    return LAYERS.index(room) if room in LAYERS else None


def reaches_up(src_room, dst_room):
    if src_room == dst_room:
        return False
    if any(src_room in p and dst_room in p for p in PEERS):
        return True
    a, b = rank(src_room), rank(dst_room)
    return a is not None and b is not None and b > a


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    root = os.path.abspath(root)
    up = []
    for top in ("src", "tools"):
        for dirpath, _, files in os.walk(os.path.join(root, top)):
            for name in files:
                if not name.endswith((".h", ".cpp", ".def")):
                    continue
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, root)
                parts = rel.split(os.sep)
                room = parts[1]
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                for m in INCLUDE.finditer(text):
                    dst = m.group(1)
                    if top == "tools":
                        if dst not in TOOLS_MAY and dst != room:
                            up.append((rel, m.group(0).strip()))
                    elif reaches_up(room, dst):
                        up.append((rel, m.group(0).strip()))
    for rel, inc in up:
        print(f"{rel}: {inc}")
    print(f"{len(up)} include(s) reach up a layer (at most {ALLOWED} allowed)")
    return 1 if len(up) > ALLOWED else 0


if __name__ == "__main__":
    sys.exit(main())
