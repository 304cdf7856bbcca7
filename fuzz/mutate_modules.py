#!/usr/bin/env python3
"""Structure-aware mutations of valid module files, each run by xbr.

Small programs (calls, statics, codeblocks with detached locals, sequences,
memvars, arrays, macros) are assembled, then mutated instruction by
instruction: a bit flipped, an operand set to a boundary value, an opcode
swapped for another of the same operand shape, a push blanked with NOPs.
Each mutant is run with `xbr run` and judged:

  refused   the loader or the verifier refused it (exit 2, one message)
  ran       it ran and ended with an exit code
  CRASH     it died of a signal
  REPORT    a sanitizer or the processor-fault report spoke
  HANG      it did not end within the time limit

Use the xbr of the fuzz build (fuzz/run.sh makes it): it has the sanitizers
and the step budget (XBR_STEP_BUDGET) that ends a run looping forever, so
that a hang means the run-time itself is stuck.

    fuzz/mutate_modules.py path/to/xbr [count] [seed]

Ends with status 1 when any mutant crashed, reported or hung; the inputs of
those are kept in the working directory it prints.
"""
import os
import random
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

PROGRAMS = {
    "calls": """module
  symbol MAIN public
  symbol QOUT
  symbol TWICE static
proc MAIN
  LINE 0
  FRAME 0 2
  ZERO
  POPLOCAL 1
loop:
  PUSHLOCAL 1
  PUSHWORD 20
  LT
  JUMPFALSE out
  PUSHSYMNIL TWICE
  PUSHLOCAL 1
  FUNCTION 1
  POPLOCAL 2
  PUSHLOCAL 1
  INC
  POPLOCAL 1
  JUMP loop
out:
  PUSHSYMNIL QOUT
  PUSHLOCAL 2
  PUSHSTR "done"
  DO 2
  ENDPROC
endproc
proc TWICE
  FRAME 1 0
  PUSHLOCAL 1
  PUSHLOCAL 1
  PLUS
  RETVALUE
  ENDPROC
endproc
""",
    "statics": """module
  symbol MAIN public
  symbol QOUT
  symbol STATICS$ static
  symbol INITSTATICS$ init
proc INITSTATICS$
  PUSHWORD 3
  ALLOCSTATICS STATICS$
  ENDPROC
endproc
proc MAIN
  LINE 0
  SETSTATICS STATICS$
  PUSHWORD 7
  POPSTATIC 1
  PUSHSTR "x"
  POPSTATIC 3
  PUSHSYMNIL QOUT
  PUSHSTATIC 1
  PUSHSTATIC 3
  PUSHSTATIC 2
  DO 3
  ENDPROC
endproc
""",
    "blocks": """module
  symbol MAIN public
  symbol QOUT
  symbol EVAL
  symbol MAKE static
proc MAKE
  FRAME 0 1
  PUSHWORD 100
  POPLOCAL 1
  PUSHBLOCK {
    FRAME 1 0
    PUSHOUTER 1
    PUSHLOCAL 1
    PLUS
    DUP
    POPOUTER 1
    ENDBLOCK
  }
  DETACH
  RETVALUE
  ENDPROC
endproc
proc MAIN
  LINE 0
  FRAME 0 1
  PUSHSYMNIL MAKE
  FUNCTION 0
  POPLOCAL 1
  PUSHSYM EVAL
  PUSHLOCAL 1
  PUSHWORD 5
  EVALBLOCK 1
  POP
  PUSHSYM EVAL
  PUSHLOCAL 1
  PUSHWORD 6
  SEND 1
  POP
  PUSHSYMNIL QOUT
  PUSHSYM EVAL
  PUSHLOCAL 1
  ONE
  EVALBLOCK 1
  DO 1
  ENDPROC
endproc
""",
    "sequences": """module
  symbol MAIN public
  symbol QOUT
  symbol THROW static
proc THROW
  FRAME 1 0
  PUSHLOCAL 1
  BREAK
  ENDPROC
endproc
proc MAIN
  LINE 0
  FRAME 0 1
  PUSHWORD 9
  SEQBEGIN recover
  PUSHSYMNIL THROW
  PUSHSTR "thrown"
  DO 1
  SEQEND
  JUMP after
recover:
  PUSHRETVAL
  POPLOCAL 1
after:
  POP
  PUSHSYMNIL QOUT
  PUSHLOCAL 1
  DO 1
  ENDPROC
endproc
""",
    "memvars": """module
  symbol MAIN public
  symbol QOUT
  symbol X
  symbol Y
  symbol SHOW static
proc SHOW
  PUSHSYMNIL QOUT
  PUSHMEMVAR X
  PUSHMEMVAR Y
  DO 2
  ENDPROC
endproc
proc MAIN
  LINE 0
  PUSHSYM X
  PRIVATE 1
  PUSHSYM Y
  PUBLIC 1
  PUSHWORD 4
  POPMEMVAR X
  PUSHSTR "y"
  POPMEMVAR Y
  PUSHSYMNIL SHOW
  DO 0
  ENDPROC
endproc
""",
    "arrays": """module
  symbol MAIN public
  symbol QOUT
  symbol AADD
proc MAIN
  LINE 0
  FRAME 0 2
  ONE
  PUSHWORD 2
  PUSHSTR "three"
  ARRAYGEN 3
  POPLOCAL 1
  PUSHLOCAL 1
  PUSHWORD 4
  AADD
  POP
  PUSHWORD 2
  PUSHWORD 3
  ARRAYDIM 2
  POPLOCAL 2
  PUSHSYMNIL QOUT
  PUSHLOCAL 1
  PUSHWORD 3
  ARRAYAT
  PUSHLOCAL 1
  ARRAYATK 4
  DO 2
  ENDPROC
endproc
""",
    "macros": """module
  symbol MAIN public
  symbol QOUT
  symbol V
proc MAIN
  LINE 0
  PUSHSYM V
  PRIVATE 1
  PUSHSTR "1 + 2"
  POPMEMVAR V
  PUSHSYMNIL QOUT
  PUSHSTR "V"
  MACROPUSH
  MACROPUSH
  PUSHSTR "UPPER('a')"
  MACROTYPE
  DO 2
  ENDPROC
endproc
""",
}


def opcode_table():
    """code -> (mnemonic, operand kinds) from the one instruction table."""
    table = {}
    with open(os.path.join(ROOT, "src/core/opcodes.def"), encoding="utf-8") as f:
        for line in f:
            m = re.match(r"OP\((\d+), (\w+), (\w+), (\w+),", line)
            if m:
                table[int(m.group(1))] = (m.group(2), (m.group(3), m.group(4)))
    return table


OPS = opcode_table()
SIZES = {"NONE": 0, "U8": 1, "U16": 2, "I16": 2, "SYM": 2, "PTR": 4, "DISP": 2, "DBL": 10}


def instructions(code, start, end):
    """(offset, size) of every instruction in code[start:end], nested bodies included."""
    out, pos = [], start
    while pos < end:
        op = code[pos]
        kinds = OPS.get(op, ("BAD", ("NONE", "NONE")))[1]
        size = 1
        nested = None
        for k in kinds:
            if k == "STR":
                size += 2 + (code[pos + size] if pos + size < end else 0)
            elif k == "BLK":
                n = code[pos + size] | (code[pos + size + 1] << 8) if pos + size + 1 < end else 0
                nested = (pos + size + 2, pos + size + 2 + n)
                size += 2 + n
            else:
                size += SIZES[k]
        out.append((pos, size if nested is None else 3))
        if nested:
            out.extend(instructions(code, *nested))
        pos += size
    return out


def shape(op):
    return OPS[op][1] if op in OPS else None


def mutate(data, rng):
    b = bytearray(data)
    records = int.from_bytes(b[8:12], "little")
    modules = int.from_bytes(b[6:8], "little")
    code = 16 + 64 * records + 8 * modules
    insns = instructions(b, code, len(b))
    for _ in range(rng.randint(1, 3)):
        at, size = rng.choice(insns)
        kind = rng.randrange(5)
        if kind == 0:  # a bit anywhere in the instruction
            i = at + rng.randrange(size)
            b[i] ^= 1 << rng.randrange(8)
        elif kind == 1 and size >= 3:  # an operand at a boundary
            v = rng.choice([0, 1, 2, 255, 0x7FFF, 0x8000, 0xFFFF, 40000, 1000, 50])
            b[at + 1:at + 3] = v.to_bytes(2, "little")
        elif kind == 2:  # another opcode of the same operand shape
            same = [c for c in OPS if shape(c) == shape(b[at]) and c != b[at]]
            if same:
                b[at] = rng.choice(same)
        elif kind == 3:  # a push blanked
            if OPS.get(b[at], ("",))[0].startswith("PUSH") or b[at] in (100, 113, 114, 122, 123, 124):
                b[at:at + size] = bytes([0]) * size
        else:  # any byte of the code area
            i = code + rng.randrange(len(b) - code)
            b[i] = rng.randrange(256)
    return bytes(b)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    xbr = os.path.abspath(sys.argv[1])
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 5000
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 1)
    work = tempfile.mkdtemp(prefix="xbr-mutants-")
    bases = {}
    for name, source in PROGRAMS.items():
        src = os.path.join(work, name + ".xasm")
        with open(src, "w") as f:
            f.write(source)
        module = os.path.join(work, name + ".xbm")
        subprocess.run([xbr, "asm", src, "-o", module], check=True)
        with open(module, "rb") as f:
            bases[name] = f.read()
        r = subprocess.run([xbr, "run", module], capture_output=True, cwd=work, timeout=60,
                           env=dict(os.environ, XBR_MSGBOX_LOG=os.devnull))
        if r.returncode != 0:
            sys.exit(f"the base program {name} does not run cleanly: {r.returncode}\n{r.stderr.decode(errors='replace')}")
    env = dict(os.environ, XBR_MSGBOX_LOG=os.devnull, XBR_STEP_BUDGET="20000",
               ASAN_OPTIONS="detect_leaks=0:abort_on_error=1", UBSAN_OPTIONS="abort_on_error=1:print_stacktrace=1")
    tally = {"refused": 0, "ran": 0, "CRASH": 0, "REPORT": 0, "HANG": 0}
    names = sorted(bases)
    path = os.path.join(work, "mutant.xbm")
    for n in range(count):
        mutant = mutate(bases[names[n % len(names)]], rng)
        with open(path, "wb") as f:
            f.write(mutant)
        try:
            r = subprocess.run([xbr, "run", path], capture_output=True, cwd=work, timeout=30, env=env)
            err = r.stderr.decode("latin-1")
            if r.returncode < 0:
                verdict = "CRASH"
            elif any(s in err for s in ("AddressSanitizer", "runtime error:", "LeakSanitizer", "General Protection Fault")):
                verdict = "REPORT"
            elif r.returncode == 2 and err.startswith("xbr: "):
                verdict = "refused"
            else:
                verdict = "ran"
        except subprocess.TimeoutExpired:
            verdict, err = "HANG", ""
        tally[verdict] += 1
        if verdict in ("CRASH", "REPORT", "HANG"):
            kept = os.path.join(work, f"{verdict.lower()}-{n}.xbm")
            os.replace(path, kept)
            print(f"{verdict}: {kept}\n{err[:2000]}", flush=True)
    print(f"{count} mutants in {work}: " + ", ".join(f"{k} {v}" for k, v in tally.items()))
    sys.exit(1 if tally["CRASH"] + tally["REPORT"] + tally["HANG"] else 0)


if __name__ == "__main__":
    main()
