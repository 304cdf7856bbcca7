// The instruction table: mnemonic, operand kinds and stack effect of every
// opcode, expanded from opcodes.def, and the decoder that every reader of
// p-code (the disassembler, the checks of loaded modules) shares.
#pragma once

#include <optional>
#include <string_view>

#include "core/types.h"

namespace xbr {

enum class OperandKind : u8 { NONE, U8, U16, I16, SYM, PTR, DISP, STR, DBL, BLK };

struct OpcodeInfo {
  const char* mnemonic;  // "BAD" for a code without an instruction
  OperandKind operand[2];
  const char* stack;
};

// Named opcode constants: OP_PUSHSTR, OP_DO, ...
enum : u8 {
#define OP(code, name, a, b, stack, handler) OP_##name = code,
#define BAD(code)
#include "core/opcodes.def"
#undef BAD
#undef OP
};

extern const OpcodeInfo kOpcodes[256];

bool opcode_is_valid(u8 code);
// The code of a mnemonic; nullopt when unknown.
std::optional<u8> opcode_by_mnemonic(std::string_view mnemonic);

// Size in bytes of one operand of the given kind starting at p (p may be
// read for STR and BLK lengths); `avail` bytes are readable from p.  Returns
// 0 when the operand does not fit.
u32 operand_size(OperandKind kind, const u8* p, u32 avail);

// Total size of the instruction at p (opcode included), 0 when it runs past
// `avail` bytes.  Invalid codes count as one byte.
u32 instruction_size(const u8* p, u32 avail);

}  // namespace xbr
