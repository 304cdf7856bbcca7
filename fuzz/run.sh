#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a bounded time: the macro
# compiler, the DBF driver on damaged DBF and DBT files, memo blocks read
# and written in damaged DBT files, the NTX driver on
# damaged indexes, and the module loader, verifier and interpreter on
# damaged module files, and the .prg compiler on random sources; then a run
# of structure-aware mutations of modules through the xbr of the same build
# (fuzz/mutate_modules.py).
#   fuzz/run.sh [seconds per target] [build-dir]
# A crash leaves its input as crash-* in the build directory; the script
# ends with a failure when either target found one.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
seconds=${1:-60}
build=${2:-$root/build/fuzz}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DXBR_FUZZ=ON -DXBR_SANITIZE=ON -DXBR_TESTS=OFF >/dev/null
ninja -C "$build" macro_fuzz dbf_fuzz dbt_fuzz ntx_fuzz module_fuzz prg_fuzz xbr
corpus="$build/macro_corpus"
mkdir -p "$corpus"
# A few seeds so the run starts from texts the grammar accepts.
i=0
for seed in 'x * 2 + LEN(s)' '{|a, b| a + b}' 'IIF(a, "x", 0)' 'CUST->NAME' '(o:n += 1)' \
            '&a.1' 'a[1, 2]' 'SUBSTR(s, 2, 3)' 'EVAL({|x| x}, 1)' 'f&x(@y, ,)' '3->&f'; do
  printf '%s' "$seed" > "$corpus/seed$i"
  i=$((i + 1))
done

# Seeds of the DBF target: valid tables in its input layout (fuzz/dbf_fuzz.cpp),
# a u16 DBF length with bit 15 meaning "no DBT file", the DBF bytes, then the
# DBT bytes.
dbf_corpus="$build/dbf_corpus"
mkdir -p "$dbf_corpus"
python3 - "$dbf_corpus" <<'EOF'
import struct, sys

def table(fields, records, version=0x03):
    """fields: (name, letter, width, decimals); records: (mark, [field texts])."""
    length = 1 + sum(f[2] for f in fields)
    header_len = 32 + 32 * len(fields) + 2
    out = struct.pack("<B3BIHH20x", version, 124, 5, 17, len(records), header_len, length)
    for name, letter, width, dec in fields:
        d = name.encode().ljust(11, b"\0") + letter.encode() + b"\0" * 4
        d += struct.pack("<H", width) if letter == "C" else bytes([width, dec])
        out += d + b"\0" * 14
    out += b"\x0d\x00"
    for mark, values in records:
        out += mark.encode() + b"".join(v.encode() for v in values)
    return out + b"\x1a"

def memo(texts):
    """A DBT whose block 1 on holds the texts, each from a block boundary."""
    out = bytearray(512)
    for i, t in enumerate(texts):
        if i:
            out += b"\0" * (-len(out) % 512)
        out += t.encode() + b"\x1a\x1a"
    out[0:4] = struct.pack("<I", (len(out) + 511) // 512)
    return bytes(out)

def seed(name, dbf, dbt=None):
    word = len(dbf) | (0x8000 if dbt is None else 0)
    with open(f"{sys.argv[1]}/{name}", "wb") as f:
        f.write(struct.pack("<H", word) + dbf + (dbt or b""))

every = [("NAME", "C", 10, 0), ("QTY", "N", 6, 2), ("DAY", "D", 8, 0), ("OK", "L", 1, 0), ("NOTE", "M", 10, 0)]
rows = [(" ", ["Ana".ljust(10), "  1.50", "20240131", "T", "1".rjust(10)]),
        ("*", ["Bob".ljust(10), "-12.25", " " * 8, "F", " " * 10]),
        (" ", ["Cid".ljust(10), "   300", "19991231", "?", "2".rjust(10)])]
seed("every_type", table(every, rows, 0x83), memo(["first note", "x" * 600]))
seed("empty_dbt", table(every, rows, 0x83), b"")
seed("no_records", table(every, [], 0x83), memo([]))
seed("plain", table([("CODE", "C", 300, 0), ("PRICE", "F", 12, 3)],
                    [(" ", ["A1".ljust(300), "      12.500"]), (" ", ["B2".ljust(300), "   -0.001".rjust(12)])]))
EOF
# Seeds of the NTX target: valid index files over its fixed table
# (fuzz/ntx_fuzz.cpp: 40 records, record r named "K" and two digits of
# r * 7 mod 40): the header page, then the tree pages.
ntx_corpus="$build/ntx_corpus"
mkdir -p "$ntx_corpus"
python3 - "$ntx_corpus" <<'EOF'
import struct, sys

def half_for(k):
    return ((1020 // (k + 10)) - 1) // 2

def header(k, root, free=0, key="NAME", cond="", descending=False, sig=6):
    half = half_for(k)
    h = struct.pack("<HHIIHHHHH", sig, 1, root, free, k + 8, k, 0, 2 * half, half)
    h += key.encode().ljust(256, b"\0") + struct.pack("<HH", 0, 1 if descending else 0)
    h += cond.encode().ljust(256, b"\0") + b"\0" * 10
    return h.ljust(1024, b"\0")

def page(k, items, rightmost=0):
    """items: (child, record, key bytes) in key order."""
    maximum = 2 * half_for(k)
    first = 2 * maximum + 4
    out = bytearray(1024)
    out[0:2] = struct.pack("<H", len(items))
    for i in range(maximum + 1):
        out[2 + 2 * i:4 + 2 * i] = struct.pack("<H", first + i * (k + 8))
    for i, (child, record, key) in enumerate(items + [(rightmost, 0, b"")]):
        at = first + i * (k + 8)
        out[at:at + 8 + k] = struct.pack("<II", child, record) + key.ljust(k, b" ")[:k]
    return bytes(out)

def keys(k, admit=lambda name: True, descending=False):
    rows = [(("K%02d" % (r * 7 % 40)).ljust(10).encode(), r) for r in range(1, 41)]
    rows = [row for row in rows if admit(row[0])]
    rows.sort(key=lambda row: (row[0][:k], row[1]), reverse=descending)
    return [(0, r, name[:k]) for name, r in rows]

def seed(name, data):
    with open(f"{sys.argv[1]}/{name}", "wb") as f:
        f.write(data)

all10 = keys(10)
seed("one_leaf", header(10, 1024) + page(10, all10))
seed("empty", header(10, 1024) + page(10, []))
seed("descending", header(10, 1024, descending=True, sig=7) + page(10, keys(10, descending=True)))
seed("short_key", header(3, 1024) + page(3, keys(3)))
seed("for_condition", header(10, 1024, cond="NAME > 'K1'", sig=7) +
     page(10, keys(10, admit=lambda n: n > b"K1")))
# Two levels: four leaves and a root over them; then the same with a free
# page at the end of the file.
leaves = [all10[0:9], all10[10:19], all10[20:29], all10[30:40]]
separators = [all10[9], all10[19], all10[29]]
tree = b"".join(page(10, leaf) for leaf in leaves)
root_items = [(1024 * (1 + i), r, key) for i, (_, r, key) in enumerate(separators)]
two = tree + page(10, root_items, rightmost=1024 * 4)
seed("two_levels", header(10, 1024 * 5) + two)
seed("free_page", header(10, 1024 * 5, free=1024 * 6) + two + page(10, []))
EOF
# Seeds made by xbr itself (fuzz/make_corpus.py): tables, memo files and
# indexes written the way programs write them, in each target's layout.
dbt_corpus="$build/dbt_corpus"
mkdir -p "$dbt_corpus"
/usr/bin/python3 "$here/make_corpus.py" "$build/xbr" "$build/xbr_corpus" >/dev/null
cp "$build"/xbr_corpus/dbf/* "$dbf_corpus"/
cp "$build"/xbr_corpus/dbt/* "$dbt_corpus"/
cp "$build"/xbr_corpus/ntx/* "$ntx_corpus"/
# Inputs that once crashed a target (fuzz/regressions/TARGET) run first,
# from a directory the run only reads.
regressions() { if [ -d "$here/regressions/$1" ]; then echo "$here/regressions/$1"; fi; }

# Seeds of the module target: the bundled system modules and the benchmark
# programs, assembled one file each.
module_corpus="$build/module_corpus"
mkdir -p "$module_corpus"
for src in "$root"/src/sysprocs/*.xasm "$root"/bench/*.xasm; do
  "$build/xbr" asm "$src" -o "$module_corpus/$(basename "$src" .xasm).xbm" >/dev/null 2>&1 || true
done

cd "$build"
status=0
# Leaks are checked by the targets through the run-time's own block count;
# LeakSanitizer's scan of the run-time's large item areas after each input
# would only slow the run down.
"$build/macro_fuzz" -max_total_time="$seconds" -max_len=512 -timeout=10 -detect_leaks=0 "$corpus" $(regressions macro_fuzz) || status=1
"$build/dbf_fuzz" -max_total_time="$seconds" -max_len=16384 -timeout=10 -detect_leaks=0 "$dbf_corpus" $(regressions dbf_fuzz) || status=1
"$build/dbt_fuzz" -max_total_time="$seconds" -max_len=16384 -timeout=10 -detect_leaks=0 "$dbt_corpus" $(regressions dbt_fuzz) || status=1
"$build/ntx_fuzz" -max_total_time="$seconds" -max_len=8192 -timeout=10 -detect_leaks=0 "$ntx_corpus" $(regressions ntx_fuzz) || status=1
"$build/module_fuzz" -max_total_time="$seconds" -max_len=16384 -timeout=30 -detect_leaks=0 "$module_corpus" $(regressions module_fuzz) || status=1
# The .prg compiler, from the programs of its test corpus.
prg_corpus="$build/prg_corpus"
mkdir -p "$prg_corpus"
cp "$root"/tests/compiler/programs/*.prg "$root"/tests/compiler/errors/*.prg "$prg_corpus"/
"$build/prg_fuzz" -max_total_time="$seconds" -max_len=16384 -timeout=10 -detect_leaks=0 "$prg_corpus" || status=1
python3 "$here/mutate_modules.py" "$build/xbr" "${MUTANTS:-2000}" || status=1
exit $status
