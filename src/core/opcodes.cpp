// The static instruction table and the operand decoder.
#include "core/opcodes.h"

#include <cstring>

namespace xbr {

namespace {
using K = OperandKind;
}

// opcodes.def lists the codes 0 to 255 in order.
const OpcodeInfo kOpcodes[256] = {
#define OP(code, name, a, b, stack, handler) {#name, {K::a, K::b}, stack},
#define BAD(code) {"BAD", {K::NONE, K::NONE}, ""},
#include "core/opcodes.def"
#undef BAD
#undef OP
};

// Validity is judged by the mnemonic text, so the table needs no separate flag.
bool opcode_is_valid(u8 code) { return std::strcmp(kOpcodes[code].mnemonic, "BAD") != 0; }

std::optional<u8> opcode_by_mnemonic(std::string_view mnemonic) {
  // The validity test keeps the text "BAD" from matching an unused code.
  for (int c = 0; c < 256; ++c)
    if (opcode_is_valid(static_cast<u8>(c)) && mnemonic == kOpcodes[c].mnemonic) return static_cast<u8>(c);
  return std::nullopt;
}

u32 operand_size(OperandKind kind, const u8* p, u32 avail) {
  u32 n = 0;
  switch (kind) {
    case K::NONE: return 0;
    case K::U8: n = 1; break;
    case K::U16:
    case K::I16:
    case K::SYM:
    case K::DISP: n = 2; break;
    case K::PTR: n = 4; break;
    // A length byte, that many characters and one byte more: length 3 gives 5. With nothing
    // readable, 2 exceeds avail and so yields 0.
    case K::STR: n = avail >= 1 ? 1u + p[0] + 1u : 2; break;
    case K::DBL: n = 10; break;
    // The u16 length does not count its own two bytes.
    case K::BLK: n = avail >= 2 ? 2u + load_u16(p) : 2; break;
  }
  return n <= avail ? n : 0;
}

u32 instruction_size(const u8* p, u32 avail) {
  if (avail == 0) return 0;
  const OpcodeInfo& info = kOpcodes[p[0]];
  u32 size = 1;
  for (OperandKind kind : info.operand) {
    // Stopping here keeps NONE's size of 0 from being taken for an operand that does not fit.
    if (kind == K::NONE) break;
    u32 n = operand_size(kind, p + size, avail - size);
    if (n == 0) return 0;
    // n never exceeds avail - size, so the next subtraction cannot wrap.
    size += n;
  }
  return size;
}

}  // namespace xbr
