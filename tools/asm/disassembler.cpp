// Disassembly of a checked image.
//
// The code area is printed module by module, each procedure or data block
// under the module of the first record that names its address, in the order
// of the addresses.  A procedure runs to its ENDPROC; bytes between it and
// the next defined address are printed as BYTE lines behind the ENDPROC, and
// a data block runs to the next defined address, so that every byte of an
// assembled file is shown once and in place.  Codeblock bodies nest on an
// explicit stack, however deep a file nests them.
#include "asm/disassembler.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include "asm/literals.h"
#include "core/opcodes.h"

namespace xbr {

namespace {

std::string hex(u32 v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%04X", v);
  return buf;
}

const char* scope_word(u8 scope) {
  switch (scope) {
    case SCOPE_STATIC: return "static";
    case SCOPE_INIT: return "init";
    case SCOPE_EXIT: return "exit";
    default: return "public";
  }
}

class Printer {
 public:
  void line(size_t depth, const std::string& text, const std::string& comment = {}) {
    std::string l(std::min<size_t>(depth, 32) * 2, ' ');
    l += text;
    if (!comment.empty()) {
      if (l.size() < 36) l.resize(36, ' ');
      else l += ' ';
      l += "; " + comment;
    }
    out_ += l + "\n";
  }
  void blank() { out_ += "\n"; }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

// BYTE lines of up to 16 values.
void print_bytes(Printer& p, size_t depth, const u8* b, u32 from, u32 to, const std::string& comment) {
  for (u32 i = from; i < to; i += 16) {
    std::string text = "BYTE ";
    for (u32 k = i; k < std::min(to, i + 16); ++k) text += (k > i ? ", " : "") + std::to_string(b[k]);
    p.line(depth, text, i == from ? comment : std::string());
  }
}

// A data block: runs of plain text as TEXT lines, the rest as BYTE lines.
void print_data(Printer& p, const u8* b, u32 from, u32 to) {
  auto plain = [&](u32 k) { return b[k] >= 0x20 && b[k] < 0x7F; };
  u32 i = from;
  while (i < to) {
    u32 j = i;
    while (j < to && plain(j)) ++j;
    if (j - i >= 4) {
      for (u32 k = i; k < j; k += 64) {
        u32 e = std::min(j, k + 64);
        p.line(1, "TEXT \"" + xasm::escape_string(std::string_view(reinterpret_cast<const char*>(b + k), e - k)) + "\"");
      }
      i = j;
      continue;
    }
    // Raw bytes up to the next run of at least four plain ones.
    j = i;
    while (j < to) {
      u32 run = 0;
      while (j + run < to && plain(j + run) && run < 4) ++run;
      if (run == 4) break;
      j += run ? run : 1;
    }
    print_bytes(p, 1, b, i, j, {});
    i = j;
  }
}

struct Context {
  const ProgramImage& image;
  const u8* b;
  const ModuleSymbol* section;
  const ProgramImage::Module& module;
};

std::string symbol_comment(const Context& c, u16 index) {
  if (index == 0 || index >= c.module.count) return "outside the module";
  const char* name = c.section[c.module.first + index].name;
  return name[0] ? std::string(name) : std::string("(padding)");
}

// Prints the procedure at `start`; returns the offset after its ENDPROC.
u32 print_procedure(Printer& p, const Context& c, u32 start, u32 code_end) {
  struct Open {
    u32 pos;
    u32 end;
    bool is_proc;
  };
  std::vector<Open> open{{start, code_end, true}};
  u32 after = code_end;
  while (!open.empty()) {
    const size_t depth = open.size();
    Open& top = open.back();
    if (!top.is_proc && top.pos >= top.end) {
      p.line(depth - 1, "}");
      open.pop_back();
      continue;
    }
    const u32 pos = top.pos;
    const u32 size = instruction_size(c.b + pos, top.end - pos);
    if (size == 0) {  // not in a checked image; shown rather than lost
      print_bytes(p, depth, c.b, pos, top.end, "does not decode");
      top.pos = top.end;
      if (top.is_proc) break;
      continue;
    }
    top.pos += size;
    const u8 op = c.b[pos];
    if (!opcode_is_valid(op)) {
      p.line(depth, "BYTE " + std::to_string(op), "invalid opcode");
      continue;
    }
    const OpcodeInfo& info = kOpcodes[op];
    std::string text = info.mnemonic;
    std::string comment;
    u32 at = pos + 1;
    const u8* q = c.b + at;
    bool block = false;
    u32 block_len = 0;
    for (OperandKind kind : info.operand) {
      if (kind == OperandKind::NONE) break;
      q = c.b + at;
      switch (kind) {
        case OperandKind::U8: text += " " + std::to_string(q[0]); break;
        case OperandKind::U16: text += " " + std::to_string(load_u16(q)); break;
        case OperandKind::I16: text += " " + std::to_string(load_i16(q)); break;
        case OperandKind::SYM:
          text += " " + std::to_string(load_u16(q));
          comment = symbol_comment(c, load_u16(q));
          break;
        case OperandKind::PTR: {
          char buf[16];
          std::snprintf(buf, sizeof buf, " 0x%X", load_u32(q));
          text += buf;
          break;
        }
        case OperandKind::DISP: {
          const i64 target = static_cast<i64>(at) + 2 + load_i16(q);
          text += " " + std::to_string(load_i16(q));
          comment = "-> " + (target >= 0 ? hex(static_cast<u32>(target)) : std::to_string(target));
          break;
        }
        case OperandKind::STR:
          text += " \"" + xasm::escape_string(std::string_view(reinterpret_cast<const char*>(q + 1), q[0])) + "\"";
          break;
        case OperandKind::DBL:
          text += " " + xasm::format_double(load_f64(q + 2)) + " " + std::to_string(q[0]) + " " + std::to_string(q[1]);
          break;
        case OperandKind::BLK:
          block = true;
          block_len = load_u16(q);
          text += " {";
          comment = std::to_string(block_len) + " bytes";
          break;
        default: break;
      }
      at += operand_size(kind, q, top.end - at);
    }
    p.line(depth, text, comment);
    if (block) {
      open.push_back({pos + 3, pos + 3 + block_len, false});  // `top` is no longer valid
      continue;
    }
    if (top.is_proc && op == OP_ENDPROC) {
      after = top.pos;
      open.pop_back();
    }
  }
  return after;
}

}  // namespace

std::string disassemble(const ProgramImage& image) {
  Printer p;
  const u8* b = image.bytes.data();
  const ModuleSymbol* section = image.section();
  const u32 code_begin = image.code_offset;
  const u32 code_end = image.code_offset + image.code_size;

  // Every defined address and the first record that names it.
  std::map<u32, u32> owner;
  for (u32 r = 0; r < image.record_count; ++r) {
    const u32 address = load_u32(section[r].address);
    if (address != 0) owner.emplace(address, r);
  }
  auto next_start = [&](u32 offset) {
    auto it = owner.upper_bound(offset);
    return it == owner.end() ? code_end : it->first;
  };

  p.line(0, "; " + std::to_string(image.modules.size()) + " modules, " + std::to_string(image.record_count) +
                " records, " + std::to_string(image.code_size) + " bytes of code at " + hex(code_begin));
  const u32 first_start = owner.empty() ? code_end : owner.begin()->first;
  if (first_start > code_begin)
    p.line(0, "; " + std::to_string(first_start - code_begin) + " bytes of code before the first procedure not shown");

  for (size_t m = 0; m < image.modules.size(); ++m) {
    const ProgramImage::Module& mod = image.modules[m];
    Context c{image, b, section, mod};
    p.blank();
    p.line(0, "module", "module " + std::to_string(m + 1));
    for (u32 k = 1; k < mod.count; ++k) {
      const ModuleSymbol& rec = section[mod.first + k];
      const u32 address = load_u32(rec.address);
      std::string comment = std::to_string(k);
      if (address) {
        comment += " -> " + hex(address);
        const u32 first = owner[address];
        if (first != mod.first + k) comment += " (code shown under " + std::string(section[first].name) + ")";
      }
      if (!rec.name[0]) {
        p.line(1, "padding", comment);
      } else if (address == 0 && rec.scope == SCOPE_PUBLIC) {
        p.line(1, std::string("symbol ") + rec.name, comment);
      } else {
        p.line(1, std::string("symbol ") + rec.name + " " + scope_word(rec.scope), comment);
      }
    }
    for (const auto& [start, record] : owner) {
      if (record < mod.first || record >= mod.first + mod.count) continue;
      const ModuleSymbol& rec = section[record];
      const u32 next = next_start(start);
      if (is_data_name(rec.name)) {
        p.line(0, std::string("data ") + rec.name, hex(start));
        print_data(p, b, start, next);
        p.line(0, "enddata");
        continue;
      }
      p.line(0, std::string("proc ") + rec.name, hex(start));
      const u32 after = print_procedure(p, c, start, code_end);
      if (after < next) print_bytes(p, 1, b, after, next, "after ENDPROC");
      p.line(0, "endproc");
    }
  }
  return p.take();
}

}  // namespace xbr
