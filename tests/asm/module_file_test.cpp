// The loader's checks: a valid file and a table of corruptions of it, each
// refused with its own message; a bounded random-mutation run that must never
// crash or read out of bounds; appending images; the procedure helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "asm/asm_helpers.h"
#include "asm/disassembler.h"
#include "core/opcodes.h"

namespace xbr::test {
namespace {

// Code layout (offsets in the code area):
//   MAIN  0 LINE 0 | 3 PUSHSYMNIL | 6 PUSHSTR "hola" | 13 DO 1 |
//        16 PUSHBLOCK (length at 17, body 19..25: 19 FRAME, 22 PUSHLOCAL, 25 ENDBLOCK) |
//        26 POP | 27 JUMP 0 | 30 ENDPROC
//   _VTEST 31 "DBF" 0
const char* const kBase = R"(module
  symbol MAIN
  symbol QOUT
  symbol _VTEST
proc MAIN
  LINE 0
  PUSHSYMNIL QOUT
  PUSHSTR "hola"
  DO 1
  PUSHBLOCK {
    FRAME 1 0
    PUSHLOCAL 1
    ENDBLOCK
  }
  POP
  JUMP end
end:
  ENDPROC
endproc
data _VTEST
  TEXT "DBF"
  BYTE 0
enddata
module
)";

// Offsets of the base file: 2 modules, 5 records.
constexpr u32 kRecords = 5;
// The symbol section follows the file header, 64 bytes a record: record 0 is the header of module
// 1, 1 to 3 are MAIN, QOUT and _VTEST, and 4 is the header of the empty second module.
constexpr u32 kTable = kModuleFileHeader + kRecords * 64;
// A table entry is a first record and a record count, each a u32. Module 1 has its pair at kTable
// and kTable + 4, module 2 at kTable + 8 and kTable + 12; the corruptions below overwrite these
// fields.
constexpr u32 kCode = kTable + 2 * kModuleTableEntry;
u32 record(u32 i) { return kModuleFileHeader + 64 * i; }

// Gives the form the loader uses for offsets in its messages, at least four upper-case digits, so
// expected texts can be built from kCode instead of fixed numbers.
std::string hex(u32 v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%04X", v);
  return b;
}

TEST(ModuleFile, ReadsWhatItWrites) {
  std::vector<u8> bytes = assemble_text(kBase);
  // MAIN takes 31 bytes, offsets 0 to 30, and the data of _VTEST 4 more, the three letters and the
  // zero.
  ASSERT_EQ(bytes.size(), kCode + 35u);
  ProgramImage image;
  std::string error;
  ASSERT_TRUE(read_module_file(bytes, image, error)) << error;
  EXPECT_EQ(image.code_offset, kCode);
  EXPECT_EQ(image.code_size, 35u);
  ASSERT_EQ(image.modules.size(), 2u);
  EXPECT_EQ(image.modules[0].first, 0u);
  // The count includes the module's header record: one header and three symbols. The second module
  // has nothing but its header, hence a count of 1.
  EXPECT_EQ(image.modules[0].count, 4u);
  EXPECT_EQ(image.modules[1].first, 4u);
  EXPECT_EQ(image.modules[1].count, 1u);
  EXPECT_STREQ(image.section()[1].name, "MAIN");
  EXPECT_EQ(load_u32(image.section()[1].address), kCode);
  // QOUT has no code in this file, which the record shows as address 0. Defined symbols hold an
  // offset from the start of the file, not from the code area.
  EXPECT_EQ(load_u32(image.section()[2].address), 0u);

  std::vector<ProcedureRef> procs = image_procedures(image);
  ASSERT_EQ(procs.size(), 2u);
  EXPECT_EQ(procs[0].record, 1u);
  EXPECT_EQ(procs[0].offset, kCode);
  EXPECT_FALSE(procs[0].data);
  EXPECT_EQ(procs[1].record, 3u);
  EXPECT_EQ(procs[1].offset, kCode + 31);
  EXPECT_TRUE(procs[1].data);

  EXPECT_EQ(procedure_length(image, kCode), 31u);
  // The length runs from the given offset through ENDPROC: POP at 26, JUMP at 27 to 29 and ENDPROC
  // at 30 make 5 bytes. The offset need not be the start of a procedure.
  EXPECT_EQ(procedure_length(image, kCode + 26), 5u);  // from POP on
  EXPECT_EQ(procedure_length(image, kCode + 31), 0u);  // the data has no ENDPROC
  EXPECT_EQ(procedure_length(image, 3), 0u);           // not in the code area
}

TEST(ModuleFile, InvalidOpcodesAreAllowed) {
  std::vector<u8> bytes =
      assemble_text("module\n symbol MAIN\nproc MAIN\n LINE 0\n BYTE 4\n BYTE 201\n BYTE 255\n ENDPROC\nendproc\n");
  // An empty result from load_error means the file was accepted.
  EXPECT_EQ(load_error(bytes), "");
}

// One way to damage a valid file. The edit is a plain function pointer, so the lambdas in the
// table cannot capture anything and work from the constants above.
struct Corruption {
  const char* name;
  const char* source;  // null: the base file
  void (*change)(std::vector<u8>&);
  // A part of the message that must appear; empty when the changed file must still load.
  std::string error;
};

TEST(ModuleFile, RefusesEachCorruption) {
  // Jump cases rewrite the displacement at 28, which counts from offset 30: 0xFFFF is -1 and lands
  // on 29, 1 lands on 31, 0xFFE0 is -32 and lands on -2, and -8 lands on 22. That last one is a
  // real instruction of the block, but for MAIN the whole PUSHBLOCK is a single instruction. Block
  // cases rewrite the length 7 at 17: with 8 the body ends on the POP at 26, with 5 it ends at 23,
  // in the middle of PUSHLOCAL.
  const Corruption cases[] = {
      {"bad magic", nullptr, [](std::vector<u8>& b) { b[0] = 'Y'; }, "not a module file (bad magic)"},
      {"version", nullptr, [](std::vector<u8>& b) { b[4] = 2; },
       "module file version 2 is not supported (only 1)"},
      {"too short", nullptr, [](std::vector<u8>& b) { b.resize(15); },
       "file of 15 bytes is too short for a module file header"},
      {"truncated", nullptr, [](std::vector<u8>& b) { b.pop_back(); },
       "file size " + std::to_string(kCode + 34) + " is truncated: the header announces " + std::to_string(kCode + 35) +
           " bytes"},
      {"longer than announced", nullptr, [](std::vector<u8>& b) { b.push_back(0); },
       "file size " + std::to_string(kCode + 36) + " does not match the header, which announces " +
           std::to_string(kCode + 35) + " bytes"},
      {"huge record count", nullptr, [](std::vector<u8>& b) { store_u32(&b[8], 0xFFFFFFFF); }, "is truncated"},
      {"module out of order", nullptr, [](std::vector<u8>& b) { store_u32(&b[kTable + 8], 3); },
       "module 2: starts at record 3, expected 4"},
      {"module without header", nullptr,
       [](std::vector<u8>& b) {
         // Module 1 claims all five records and module 2 starts at 5 with none. The order and the
         // coverage of the records stay consistent, so what is left to refuse is the missing
         // header record.
         store_u32(&b[kTable + 4], 5);
         store_u32(&b[kTable + 8], 5);
         store_u32(&b[kTable + 12], 0);
       },
       "module 2: has no header record"},
      {"module past the section", nullptr, [](std::vector<u8>& b) { store_u32(&b[kTable + 12], 2); },
       "module 2: runs past the 5 records of the section"},
      {"records not covered", nullptr, [](std::vector<u8>& b) { store_u32(&b[kTable + 4], 3); },
       "module 2: starts at record 4, expected 3"},
      {"header record not zero", nullptr, [](std::vector<u8>& b) { b[record(4) + 63] = 1; },
       "module 2: header record 4 is not all zero"},
      {"name not terminated", nullptr, [](std::vector<u8>& b) { std::memset(&b[record(2)], 'Q', 59); },
       "record 2 (module 1, index 2): name not zero-terminated within 59 bytes"},
      {"58 characters are fine", nullptr, [](std::vector<u8>& b) { std::memset(&b[record(2)], 'Q', 58); b[record(2) + 58] = 0; },
       ""},
      {"lower case name", nullptr, [](std::vector<u8>& b) { b[record(2) + 1] = 'o'; },
       "record 2 (module 1, index 2): name is not upper case"},
      {"lower case national letter", nullptr, [](std::vector<u8>& b) { b[record(2) + 1] = 0xF1; },
       "record 2 (module 1, index 2): name is not upper case"},
      {"blank in name", nullptr, [](std::vector<u8>& b) { b[record(2) + 1] = ' '; },
       "record 2 (module 1, index 2): name contains a blank or control character"},
      {"bad scope", nullptr, [](std::vector<u8>& b) { b[record(2) + 59] = 3; },
       "record 2 QOUT (module 1, index 2): scope 3 is not 0, 1, 2 or 4"},
      {"address past the code area", nullptr, [](std::vector<u8>& b) { store_u32(&b[record(2) + 60], kCode + 35); },
       "record 2 QOUT (module 1, index 2): address " + hex(kCode + 35) + " outside the code area (" + hex(kCode) +
           ".." + hex(kCode + 34) + ")"},
      {"address in the header", nullptr, [](std::vector<u8>& b) { store_u32(&b[record(1) + 60], 4); },
       "record 1 MAIN (module 1, index 1): address 0x0004 outside the code area"},
      {"address without a name", nullptr, [](std::vector<u8>& b) { std::memset(&b[record(1)], 0, 59); },
       "record 1 (module 1, index 1): address " + hex(kCode) + " on a record without a name"},
      {"jump into an instruction", nullptr, [](std::vector<u8>& b) { store_u16(&b[kCode + 28], 0xFFFF); },
       "procedure MAIN, offset " + hex(kCode + 27) + ": jump target " + hex(kCode + 29) + " inside an instruction"},
      {"jump past ENDPROC", nullptr, [](std::vector<u8>& b) { store_u16(&b[kCode + 28], 1); },
       "procedure MAIN, offset " + hex(kCode + 27) + ": jump target " + hex(kCode + 31) +
           " outside the procedure"},
      {"jump before the procedure", nullptr, [](std::vector<u8>& b) { store_u16(&b[kCode + 28], 0xFFE0); },
       "procedure MAIN, offset " + hex(kCode + 27) + ": jump target " + hex(kCode - 2) + " outside the procedure"},
      {"jump into a codeblock body", nullptr, [](std::vector<u8>& b) { store_u16(&b[kCode + 28], static_cast<u16>(-8)); },
       "procedure MAIN, offset " + hex(kCode + 27) + ": jump target " + hex(kCode + 22) + " inside an instruction"},
      {"body without ENDBLOCK", nullptr, [](std::vector<u8>& b) { b[kCode + 25] = OP_NOP; },
       "procedure MAIN, offset " + hex(kCode + 16) + ": codeblock body does not end with ENDBLOCK"},
      {"body one byte longer", nullptr, [](std::vector<u8>& b) { b[kCode + 17] = 8; },
       "procedure MAIN, offset " + hex(kCode + 16) + ": codeblock body does not end with ENDBLOCK"},
      {"body past the code area", nullptr, [](std::vector<u8>& b) { store_u16(&b[kCode + 17], 0x4000); },
       "procedure MAIN, offset " + hex(kCode + 16) + ": PUSHBLOCK runs past the end of the code area"},
      {"body cuts an instruction", nullptr, [](std::vector<u8>& b) { b[kCode + 17] = 5; },
       "procedure MAIN, offset " + hex(kCode + 22) + ": PUSHLOCAL runs past the end of the codeblock body"},
      {"symbol index past the module", nullptr, [](std::vector<u8>& b) { b[kCode + 4] = 4; },
       "procedure MAIN, offset " + hex(kCode + 3) + ": symbol index 4 outside the module (1..3)"},
      {"symbol index 0", nullptr, [](std::vector<u8>& b) { b[kCode + 4] = 0; },
       "procedure MAIN, offset " + hex(kCode + 3) + ": symbol index 0 outside the module (1..3)"},
      {"string without its zero", nullptr, [](std::vector<u8>& b) { b[kCode + 12] = 'x'; },
       "procedure MAIN, offset " + hex(kCode + 6) + ": string literal without its terminating zero byte"},
      {"procedure without ENDPROC", "module\n symbol MAIN\nproc MAIN\n LINE 0\n ENDPROC\nendproc\n",
       [](std::vector<u8>& b) { b.back() = OP_NOP; },
       "no ENDPROC before the end of the code area"},
      {"instruction cut by the end of the code area", "module\n symbol MAIN\nproc MAIN\n LINE 0\n ENDPROC\nendproc\n",
       [](std::vector<u8>& b) { b.back() = OP_LINE; }, "LINE runs past the end of the code area"},
      {"PTR operand", "module\n symbol MAIN\nproc MAIN\n PUSHSYM_P 0x1234\n ENDPROC\nendproc\n",
       [](std::vector<u8>&) {}, "PTR operand (run-time symbol handles have no place in a module file)"},
      {"jump out of a codeblock body",
       "module\n symbol MAIN\nproc MAIN\n PUSHBLOCK {\n  JUMP 1\n  ENDBLOCK\n }\n ENDPROC\nendproc\n",
       [](std::vector<u8>&) {}, "outside the codeblock body"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case assembles its source again, so an edit cannot leak into the next case.
    std::vector<u8> bytes = assemble_text(c.source ? c.source : kBase);
    ASSERT_FALSE(bytes.empty());
    c.change(bytes);
    const std::string error = load_error(bytes);
    // An empty text is found in any string, so the case that must load needs an exact comparison;
    // with find it would pass even when the file is refused.
    if (c.error.empty()) {
      EXPECT_EQ(error, "");
    } else {
      EXPECT_NE(error.find(c.error), std::string::npos) << "got: " << error;
    }
  }
}

// Random mutations of a valid file never crash the loader; what it accepts
// must also disassemble and decode.  Run under the sanitizers as well.
TEST(ModuleFile, RandomMutationsNeverCrash) {
  // The added module brings in what the base lacks: a double operand, a block inside a block with
  // a jump of its own, a sequence, and symbols with other scopes.
  const std::vector<u8> base = assemble_text(std::string(kBase) + R"(module
  symbol F static
  symbol G init
proc F
  FRAME 2 1
  PUSHDOUBLE 1.5 10 2
  PUSHBLOCK {
    PUSHBLOCK {
      TRUE
      JUMPFALSE x
x:    PUSHNIL
      ENDBLOCK
    }
    ENDBLOCK
  }
  SEQBEGIN y
  PUSHSYM G
  POP
  SEQEND
y:
  ENDPROC
endproc
proc G
  PUSHSTR "ab"
  ENDPROC
endproc
)");
  // The unchanged file has to load, or the refusals counted below would say nothing about the
  // mutations.
  ASSERT_EQ(load_error(base), "");
  // The code area is the last part of the file and its size stands at byte 12 of the header, so
  // the difference is the offset where the code begins.
  const size_t code = base.size() - load_u32(&base[12]);
  // The seed is fixed and values are reduced with % instead of a library distribution, whose
  // results differ between implementations. The same mutations therefore come up on each run, and
  // a failure can be repeated.
  std::mt19937 rng(20240611);
  int accepted = 0, refused_by_decoder = 0;
  for (int round = 0; round < 4000; ++round) {
    std::vector<u8> bytes = base;
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      switch (rng() % 6) {
        case 0:  // anywhere
          bytes[rng() % bytes.size()] = static_cast<u8>(rng());
          break;
        case 1:  // the code area only, so that the decoder is reached
        case 2:
          // An earlier edit of the same round may have cut the file before or at the start of the
          // code; the size check avoids a remainder by zero and an index past the end.
          if (bytes.size() > code) bytes[code + rng() % (bytes.size() - code)] = static_cast<u8>(rng());
          break;
        case 3:  // a header or table field
          // Values from 0 to 7 keep counts and record numbers plausible, so more files get past
          // the first size checks than with random bytes. The min guards against a file already
          // cut short.
          bytes[rng() % std::min(code, bytes.size())] = static_cast<u8>(rng() % 8);
          break;
        case 4:  // cut short
          // The new size is always below the old one and may be 0.
          bytes.resize(rng() % bytes.size());
          break;
        default:  // a small operand value in the code
          if (bytes.size() > code) bytes[code + rng() % (bytes.size() - code)] = static_cast<u8>(rng() % 4);
          break;
      }
      // An empty file ends the round's edits, because the next one would compute a remainder by a
      // size of 0. The empty file itself still goes to the loader.
      if (bytes.empty()) break;
    }
    ProgramImage image;
    std::string error;
    if (!read_module_file(bytes, image, error)) {
      EXPECT_FALSE(error.empty());
      // Messages that begin this way come from the checks of the code, as opposed to those of the
      // header, table and records.
      if (error.rfind("procedure ", 0) == 0) ++refused_by_decoder;
      continue;
    }
    ++accepted;
    for (const ProcedureRef& p : image_procedures(image)) {
      if (!p.data) {
        // A length of 0 would mean that no ENDPROC was found, which the loader must not have let
        // through.
        EXPECT_GT(procedure_length(image, p.offset), 0u);
      }
    }
    EXPECT_FALSE(disassemble(image).empty());
  }
  // The mutations reach both the decoder and files that load.
  EXPECT_GT(refused_by_decoder, 100);
  // Without these two lower bounds the test would also pass if the header checks refused each
  // mutated file and the later code never ran.
  EXPECT_GT(accepted, 100);
}

// Codeblocks nested as deep as a 16-bit body length allows are checked and
// printed without running out of stack.
TEST(ModuleFile, DeeplyNestedCodeblocks) {
  // Inside the outermost body there are 15999 PUSHBLOCKs of 3 bytes, one PUSHNIL and 16000
  // ENDBLOCKs: 47997 + 1 + 16000 = 63998, just under the 65535 a length can hold. A greater depth
  // must keep 4 * depth - 2 within that limit.
  const int depth = 16000;  // the outermost body is 4 * depth - 2 bytes
  std::string src = "module\n symbol MAIN\nproc MAIN\n";
  for (int i = 0; i < depth; ++i) src += "PUSHBLOCK {\n";
  src += "PUSHNIL\nENDBLOCK\n";
  // An ENDBLOCK after a brace closes the body around it. The last brace returns to the procedure,
  // which ends with ENDPROC, so it gets none.
  for (int i = 0; i < depth; ++i) src += i + 1 < depth ? "}\nENDBLOCK\n" : "}\n";
  src += "ENDPROC\nendproc\n";
  std::vector<u8> bytes = assemble_text(src);
  ASSERT_FALSE(bytes.empty());
  ProgramImage image;
  std::string error;
  ASSERT_TRUE(read_module_file(bytes, image, error)) << error;
  // The length follows the opcode of the outermost PUSHBLOCK, the first instruction of the code.
  EXPECT_EQ(load_u16(&image.bytes[image.code_offset + 1]), 4 * depth - 2);
  EXPECT_EQ(assemble_text(disassemble(image)), bytes);
  // The innermost ENDBLOCK replaced: refused, however deep it lies.
  bytes[image.code_offset + 3 * depth + 1] = OP_NOP;
  // The byte replaced above is the innermost ENDBLOCK: 16000 PUSHBLOCKs fill offsets 0 to 47999,
  // PUSHNIL is at 48000 and its ENDBLOCK at 48001.
  EXPECT_NE(load_error(bytes).find("codeblock body does not end with ENDBLOCK"), std::string::npos);
}

// Both files have a MAIN and a QOUT, each defining the one the other only refers to. Appending
// must keep the modules apart and adjust the addresses, since new records and a new table entry
// push the code further back in the file.
TEST(ModuleFile, AppendImageKeepsEveryProcedureCallable) {
  std::vector<u8> a = assemble_text(kBase);
  std::vector<u8> b = assemble_text("module\n symbol QOUT\n symbol MAIN\nproc QOUT\n LINE 3\n PUSHSYM MAIN\n ENDPROC\nendproc\n");
  ProgramImage first, second;
  std::string error;
  ASSERT_TRUE(read_module_file(a, first, error)) << error;
  ASSERT_TRUE(read_module_file(b, second, error)) << error;
  append_image(first, second);

  // The same file as if both had been assembled together.
  std::vector<u8> both = assemble_text(std::string(kBase) +
                                       "module\n symbol QOUT\n symbol MAIN\nproc QOUT\n LINE 3\n PUSHSYM MAIN\n ENDPROC\nendproc\n");
  // Equality with the jointly assembled file covers the header counts, the table and the moved
  // addresses at once. Symbol operands need no change, because they are indexes within their own
  // module.
  EXPECT_EQ(first.bytes, both);
  ASSERT_EQ(first.modules.size(), 3u);
  EXPECT_EQ(first.modules[2].first, 5u);
  // Five records of the first file and three of the second: a header, QOUT and MAIN. They become
  // records 5, 6 and 7.
  EXPECT_EQ(first.record_count, 8u);

  ProgramImage reread;
  // The result must also pass the loader's own checks, not just match in memory.
  ASSERT_TRUE(read_module_file(first.bytes, reread, error)) << error;
  std::vector<ProcedureRef> procs = image_procedures(first);
  ASSERT_EQ(procs.size(), 3u);
  EXPECT_EQ(procs[2].record, 6u);
  EXPECT_EQ(procs[2].module, 2u);
  // LINE and PUSHSYM take 3 bytes each and ENDPROC 1.
  EXPECT_EQ(procedure_length(first, procs[2].offset), 7u);
  EXPECT_EQ(first.bytes[procs[2].offset], OP_LINE);
}

}  // namespace
}  // namespace xbr::test
