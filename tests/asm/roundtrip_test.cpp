// Assembler and disassembler together: the exact bytes of instructions, and
// sources that must come back byte for byte after a disassembly.
#include <gtest/gtest.h>

#include <cstring>

#include "asm/asm_helpers.h"
#include "asm/disassembler.h"
#include "core/opcodes.h"

namespace xbr::test {
namespace {

// Wraps a body in a minimal module where MAIN is symbol 1 and QOUT symbol 2, the indexes the
// expected bytes use. The closing ENDPROC is added here, so a body must not bring its own.
std::string proc_with(const std::string& body) {
  return "module\n symbol MAIN\n symbol QOUT\nproc MAIN\n" + body + "\n ENDPROC\nendproc\n";
}

TEST(AssemblerBytes, Instructions) {
  // Operands are stored low byte first, so -32768 becomes 00 80. The length of PUSHSTR counts the
  // encoded bytes without the closing zero, which is why seven escapes give 7. PUSHDOUBLE puts its
  // two small numbers before the eight bytes of the value. JUMP -3 leads back to its own opcode,
  // as displacements count from the byte after them.
  struct Case {
    const char* line;
    std::vector<u8> bytes;
  } cases[] = {
      {"PUSHSTR \"\"", {OP_PUSHSTR, 0, 0}},
      {"PUSHSTR \"ab\"", {OP_PUSHSTR, 2, 'a', 'b', 0}},
      {"PUSHSTR \"\xC3\x91\xE2\x82\xAC\"", {OP_PUSHSTR, 2, 0xD1, 0x80, 0}},  // Ñ€ in Windows-1252
      {"PUSHSTR \"\\r\\n\\t\\0\\\"\\\\\\x9D\"", {OP_PUSHSTR, 7, '\r', '\n', '\t', 0, '"', '\\', 0x9D, 0}},
      {"PUSHWORD 65535", {OP_PUSHWORD, 0xFF, 0xFF}},
      {"PUSHINT -1", {OP_PUSHINT, 0xFF, 0xFF}},
      {"PUSHINT -32768", {OP_PUSHINT, 0x00, 0x80}},
      {"LINE 0x1234", {OP_LINE, 0x34, 0x12}},
      {"TEMPOP 255", {OP_TEMPOP, 255}},
      {"FRAME 2 3", {OP_FRAME, 2, 3}},
      {"FRAME 2, 3", {OP_FRAME, 2, 3}},
      {"PUSHSYMNIL QOUT", {OP_PUSHSYMNIL, 2, 0}},
      {"PUSHSYMNIL 2", {OP_PUSHSYMNIL, 2, 0}},
      {"PUSHSYM_P 0x12345678", {OP_PUSHSYM_P, 0x78, 0x56, 0x34, 0x12}},
      {"JUMP 0", {OP_JUMP, 0, 0}},
      {"JUMP -3", {OP_JUMP, 0xFD, 0xFF}},
      {"PUSHDOUBLE 1.5 10 2", {OP_PUSHDOUBLE, 10, 2, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F}},
      {"PUSHDOUBLE bits:0x7FF0000000000001 0 0", {OP_PUSHDOUBLE, 0, 0, 1, 0, 0, 0, 0, 0, 0xF0, 0x7F}},
      {"PUSHDOUBLE -inf 3 0", {OP_PUSHDOUBLE, 3, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0xFF}},
      {"BYTE 4, 201", {4, 201}},
      {"PUSHBLOCK {\n ENDBLOCK\n }", {OP_PUSHBLOCK, 1, 0, OP_ENDBLOCK}},
  };
  for (const auto& c : cases) {
    std::vector<u8> code = code_of(proc_with(c.line));
    std::vector<u8> expected = c.bytes;
    // proc_with ends the procedure, so its ENDPROC follows the bytes of the tested line.
    expected.push_back(OP_ENDPROC);
    EXPECT_EQ(code, expected) << c.line;
  }
}

// A loop whose JUMP goes back 102 bytes from the byte after its displacement.
TEST(AssemblerBytes, BackwardJumpOf102) {
  std::string body = "top:\n";
  for (int i = 0; i < 33; ++i) body += " LINE 1\n";  // 99 bytes
  body += " JUMP top\n";
  std::vector<u8> code = code_of(proc_with(body));
  // 99 bytes of LINE, 3 of JUMP and 1 of ENDPROC. The displacement is at 100 and 101 and counts
  // from 102, so reaching top at 0 takes -102.
  ASSERT_EQ(code.size(), 103u);
  EXPECT_EQ(code[99], OP_JUMP);
  EXPECT_EQ(load_i16(&code[100]), -102);
}

TEST(AssemblerBytes, LabelsForwardBackwardAndLocalToTheirBody) {
  // The labels back and fwd exist both in the procedure and in the block. A jump inside the block
  // has to find the block's own pair, and the jumps outside must not see it.
  std::vector<u8> code = code_of(proc_with(
      "back:\n JUMPFALSE fwd\n PUSHBLOCK {\nback:\n  JUMP back\n  JUMP fwd\nfwd:\n  ENDBLOCK\n }\nfwd: JUMP back"));
  const std::vector<u8> expected = {
      OP_JUMPFALSE, 10, 0,                               // to the outer fwd at 13
      OP_PUSHBLOCK, 7, 0,                                // body 6..12
      OP_JUMP, 0xFD, 0xFF,                               // the body's own back (6)
      OP_JUMP, 0, 0,                                     // the body's own fwd (12)
      OP_ENDBLOCK,
      OP_JUMP, 0xF0, 0xFF,                               // outer back (0): 0 - 16
      OP_ENDPROC};
  EXPECT_EQ(code, expected);
}

// Assembles, loads, disassembles and assembles again: same bytes.
void expect_round_trip(const std::string& name, const std::string& source) {
  SCOPED_TRACE(name);
  std::vector<u8> first = assemble_text(source);
  // A failed ASSERT leaves just this helper, so the remaining cases of the caller still run.
  ASSERT_FALSE(first.empty());
  ProgramImage image;
  std::string error;
  // STRUCTURE leaves out the stack checks, which these sources would not pass: one has a block
  // holding nothing but ENDBLOCK, and that leaves no value. They are written to cover operands and
  // layout, not to be run.
  ASSERT_TRUE(read_module_file(first, image, error, ModuleCheck::STRUCTURE)) << error;
  const std::string text = disassemble(image);
  std::string why;
  std::vector<u8> second = assemble_text(text, &why);
  // The reason and the disassembly are printed together, since a failure here means the
  // disassembler wrote text the assembler refuses.
  ASSERT_TRUE(why.empty()) << why << "\n" << text;
  // The bytes are compared, not the texts, because the disassembly may spell things differently,
  // such as an index where the source had a name.
  EXPECT_EQ(first, second) << text;
}

// The cases collect values that text loses easily: -0, which differs from 0 in one bit, a NaN with
// its own bits, and string bytes such as 0x81 that Windows-1252 leaves without a character. Others
// cover bytes after ENDPROC, a padding record, an empty module between two others, and labels in
// nested blocks.
TEST(RoundTrip, EveryOperandKindAndLayout) {
  struct Case {
    const char* name;
    const char* source;
  } cases[] = {
      {"main", R"(module
  symbol MAIN public
  symbol QOUT
proc MAIN
  LINE 0
  LINE 6
  PUSHSYMNIL QOUT
  PUSHSTR "Programa con el driver DBFNTX instalado."
  DO 1
  LINE 8
  JUMP end
end:
  ENDPROC
endproc
module
)"},
      {"operands", R"(module
  symbol F static
  symbol X
proc F
  FRAME 2 1
  TEMPOP 1
  PUSHWORD 65535
  PUSHINT -32768
  PUSHLOCAL 1
  POPMEMVAR X
  PUSHSYM 2
  PUSHSTR "a\"b\\c\r\n\t\0 ñ€ \x81\x8D\x8F\x90\x9D\xA0\xAD\x7F"
  PUSHSTR ""
  PUSHDOUBLE 3.14159 10 5
  PUSHDOUBLE -0 1 0
  PUSHDOUBLE 1e300 20 0
  PUSHDOUBLE 4.9e-324 0 0
  PUSHDOUBLE inf 0 0
  PUSHDOUBLE -inf 0 0
  PUSHDOUBLE nan 0 0
  PUSHDOUBLE bits:0xFFF8000000000123 0 0
  BYTE 4
  BYTE 201, 255
  ENDPROC
endproc
)"},
      {"nested blocks and jumps", R"(module
  symbol ERRORSYS
  symbol ERRORBLOCK
  symbol DEFERROR static
proc ERRORSYS
  LINE 0
loop:
  PUSHSYMNIL ERRORBLOCK
  PUSHBLOCK {
    FRAME 1 0
    LINE 8
    JUMPTRUE skip
    PUSHBLOCK {
      FRAME 0 0
      PUSHBLOCK {
        ENDBLOCK
      }
      ENDBLOCK
    }
    JUMP -3
skip:
    PUSHSYMNIL DEFERROR
    PUSHLOCAL 1
    FUNCTION 1
    ENDBLOCK
  }
  DETACH
  DO 1
  JUMPFALSE loop
  SEQBEGIN done
  ANDJUMP done
  ORJUMP done
  JUMPNE done
  DBGJUMP done
done:
  ENDPROC
endproc
proc DEFERROR
  LINE 0
  ENDPROC
endproc
)"},
      {"data blocks, padding, trailing bytes, several modules", R"(module
  symbol DBFNTX
  padding
  symbol _VDBFNTX
  symbol DBFNTXINIT$ init
  symbol BYE exit
proc DBFNTX
  LINE 0
  ENDPROC
  BYTE 0, 0, 7
endproc
data _VDBFNTX
  TEXT "DBFNTX"
  BYTE 0, 1, 2
  TEXT "ab"
  BYTE 255
  TEXT "a long text for the method table, longer than one line of the disassembly is"
enddata
proc DBFNTXINIT$
  ENDPROC
endproc
proc BYE
  ENDPROC
endproc
module
module
  symbol QOUT
  symbol MAIN
proc MAIN
  PUSHSYMNIL 1
  DO 0
  ENDPROC
endproc
)"},
  };
  for (const auto& c : cases) expect_round_trip(c.name, c.source);
}

TEST(RoundTrip, SeveralSourcesInOrder) {
  ImageDef def;
  std::string error;
  ASSERT_TRUE(assemble({{"a.xasm", "module\n symbol A\nproc A\n ENDPROC\nendproc\n"},
                        {"b.xasm", "module\n symbol B\n symbol A\nproc B\n PUSHSYM A\n ENDPROC\nendproc\n"}},
                       def, error))
      << error;
  ASSERT_EQ(def.modules.size(), 2u);
  // A is a single ENDPROC byte, so B starts at 1. Offsets run through the code of all sources
  // together and do not begin again with each module.
  EXPECT_EQ(def.modules[1].symbols[0].code_offset, 1);
  std::vector<u8> bytes = write_module_file(def);
  ProgramImage image;
  ASSERT_TRUE(read_module_file(bytes, image, error)) << error;
  // The disassembly is one text for both sources, yet it must give back the same two modules in
  // the same order.
  std::vector<u8> again = assemble_text(disassemble(image));
  EXPECT_EQ(bytes, again);
}

// A line of `text` that reads `code` followed by the comment `comment`.
bool has_line(const std::string& text, const std::string& code, const std::string& comment) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    size_t first = line.find_first_not_of(' ');
    size_t semi = line.find(';');
    // Lines without a comment, and blank ones, cannot match and are passed over.
    if (first == std::string::npos || semi == std::string::npos) continue;
    std::string left = line.substr(first, semi - first);
    left.erase(left.find_last_not_of(' ') + 1);
    // The + 2 skips the semicolon and the blank after it, so the rest of the line must equal the
    // comment exactly. The code is taken up to the first semicolon, so it cannot contain one
    // itself.
    if (left == code && line.substr(semi + 2) == comment) return true;
  }
  return false;
}

TEST(Disassembler, PrintsIndexesWithNamesAndTargets) {
  ProgramImage image;
  std::string error;
  ASSERT_TRUE(read_module_file(assemble_text(proc_with(" PUSHSYMNIL QOUT\n JUMP 0\n PUSHSTR \"Ñ\"")), image, error));
  const std::string text = disassemble(image);
  // PUSHSYMNIL fills offsets 0 to 2 and JUMP 3 to 5, so JUMP 0 leads to 6. The disassembler prints
  // targets as offsets in the file, hence the added code_offset.
  const std::string code = "0x" + [&] {
    char b[8];
    std::snprintf(b, sizeof b, "%04X", image.code_offset + 6);
    return std::string(b);
  }();
  // The source named QOUT, but the instruction is printed with its index and the name moves to the
  // comment.
  EXPECT_TRUE(has_line(text, "PUSHSYMNIL 2", "QOUT")) << text;
  EXPECT_TRUE(has_line(text, "JUMP 0", "-> " + code)) << text;
  // The letter is held as one Windows-1252 byte in the code and must come back as its two UTF-8
  // bytes.
  EXPECT_NE(text.find("PUSHSTR \"\xC3\x91\""), std::string::npos) << text;
}

}  // namespace
}  // namespace xbr::test
