// Fused forms: the dispatch table of the installed program's verified code.
//
// The table has one 16-bit entry per byte of the program's code.  An entry
// below 256 is the opcode byte itself, so that dispatching through the
// table is dispatching on the opcode wherever no form was found.  At the
// first instruction of a run the loader recognised, the entry is
// kFormBase + the form's number and the run is done as one step; the run
// always starts with PUSHLOCAL, whose two operand bytes (never the start of
// an instruction) carry what the form needs beside its own bytes:
//   entry[at + 1]  the second operand: a local's index, or a constant's
//                  index in `constants`
//   entry[at + 2]  the distance from the PUSHLOCAL to the run's operator
// The forms (a is the first PUSHLOCAL's local):
//   ARITH op, second, into   PUSHLOCAL a; PUSHLOCAL b | constant;
//                            PLUS | MINUS | MULT; [POPLOCAL c]
//   COMPARE op, second       PUSHLOCAL a; PUSHLOCAL b | constant;
//                            EQ | NE | LT | LE | GT | GE; JUMPTRUE | JUMPFALSE
//   STEP inc or dec          PUSHLOCAL a; INC | DEC; POPLOCAL c
//   PAIR                     PUSHLOCAL a; PUSHLOCAL b, before anything else
// and two forms of one instruction, whose operand bytes carry the index in
// `symbols` of the DynSymbol the operand names (low half, then high half):
//   SYMBOL, SYMBOL_NIL       PUSHSYM s, PUSHSYMNIL s
// A form does its run only when every value is what the run's fast case
// takes (numbers, no references); otherwise the run's first instruction is
// done as ever, so that the instruction pointer, errors and every other
// case see plain p-code.  Only verified code gets forms, as the program's
// instruction boundaries are known there.
#pragma once

#include <cstdint>

#include "core/module_file.h"
#include "core/symbols.h"
#include "core/types.h"
#include "values/item.h"

namespace xbr {

inline constexpr u16 kFormBase = 256;

// Form numbers, added to kFormBase.
enum : u16 {
  // + 4 * op (PLUS 0, MINUS 1, MULT 2) + 2 * (second is a constant) + (into a local)
  FORM_ARITH = 0,
  // + 2 * op (EQ 0, NE 1, LT 2, LE 3, GT 4, GE 5) + (second is a constant)
  FORM_COMPARE = 12,
  // + (DEC)
  FORM_STEP = 24,
  FORM_PAIR = 26,
  FORM_SYMBOL = 27,
  FORM_SYMBOL_NIL = 28,
  kFormCount = 29,
};

struct FormTable {
  const u8* begin = nullptr;      // the code area's first byte
  u64 size = 0;                   // bytes covered
  const u16* entries = nullptr;   // one per byte
  // entries - begin, as addresses: the entry of the byte at p lies at
  // entry_base + 2 * p.
  std::uintptr_t entry_base = 0;
  const Item* constants = nullptr;
  DynSymbol* const* symbols = nullptr;
};
extern FormTable forms;

// True when code lies inside the code the table covers.
inline bool has_forms(const u8* code) {
  return reinterpret_cast<std::uintptr_t>(code) - reinterpret_cast<std::uintptr_t>(forms.begin) < forms.size;
}

// The module of the procedure whose code starts at `offset`.
struct ProcedureModule {
  u32 offset;
  const ModuleSymbol* module;
};

// Builds the table for the code area of a verified and linked image (file:
// its first byte) whose bodies (procedures and codeblocks) start at the
// given file offsets; a body belongs to the module of the procedure it lies
// in (`procedures`, sorted by offset).
void build_forms(const u8* file, u32 code_offset, u32 code_size, const BodyHeight* bodies, u32 count,
                 const ProcedureModule* procedures, u32 procedure_count);
// Drops the table (code run afterwards is dispatched on its opcodes).
void clear_forms();

}  // namespace xbr
