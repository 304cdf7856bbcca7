// Assembler error messages: each names the file and line of the fault.
#include <gtest/gtest.h>

#include "asm/asm_helpers.h"

namespace xbr::test {
namespace {

// Lines 1-4 open a module with MAIN and QOUT and MAIN's proc; the body of
// each case starts on line 5.
std::string in_proc(const std::string& body) { return "module\n symbol MAIN\n symbol QOUT\nproc MAIN\n" + body; }

// Each copy keeps the newline of line, so times is also the number of source lines added; 0 gives
// an empty string.
std::string repeat(const std::string& line, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += line;
  return s;
}

// Passing &error keeps assemble_text from recording a failure of its own. If the source assembles
// after all, the check below fails but the function still returns, with an empty string, so the
// caller's comparison fails as well and shows the message that was expected.
std::string error_of(const std::string& source) {
  std::string error;
  std::vector<u8> bytes = assemble_text(source, &error);
  EXPECT_TRUE(bytes.empty()) << "assembled without error:\n" << source;
  return error;
}

TEST(AssemblerErrors, MessagesWithFileAndLine) {
  // Many sources stop right after the fault, with no endproc, so they also require the fault to be
  // reported ahead of the missing end. Limits are tried one past the last valid value: 65536 for
  // PUSHWORD, 256 string bytes against 255, a 59-letter name against 58. JUMP far crosses 11,000
  // LINEs of 3 bytes, 33,000 in all and above 32,767, counted from the end of the JUMP. Labels
  // belong to their own body: a JUMP inside a codeblock does not find a label of the procedure
  // around it.
  struct Case {
    std::string source;
    std::string error;
  } cases[] = {
      {in_proc(" LINE 0\n PUSHX 1\n ENDPROC\nendproc\n"), "t.xasm:6: unknown mnemonic 'PUSHX'"},
      {in_proc(" LINE abc\n"), "t.xasm:5: wrong operand 'abc' for LINE: expected a number 0..65535"},
      {in_proc(" LINE \"6\"\n"), "t.xasm:5: wrong operand '6' for LINE: expected a number 0..65535"},
      {in_proc(" PUSHWORD 65536\n"), "t.xasm:5: operand 65536 out of range for PUSHWORD (a number 0..65535)"},
      {in_proc(" PUSHINT 32768\n"), "t.xasm:5: operand 32768 out of range for PUSHINT (a number -32768..32767)"},
      {in_proc(" FRAME 1\n"), "t.xasm:5: FRAME needs a number 0..255 and a number 0..255"},
      {in_proc(" DO 1 2\n"), "t.xasm:5: DO takes only a number 0..65535"},
      {in_proc(" POP 1\n"), "t.xasm:5: POP takes no operand"},
      {in_proc(" FRAME 1,,2\n"), "t.xasm:5: misplaced comma"},
      {in_proc(" PUSHDOUBLE 1.5x 10 2\n"),
       "t.xasm:5: wrong operand '1.5x' for PUSHDOUBLE: expected a number literal, inf, -inf, nan or bits:0x..."},
      {in_proc(" PUSHDOUBLE 1e999 10 2\n"),
       "t.xasm:5: wrong operand '1e999' for PUSHDOUBLE: expected a number literal, inf, -inf, nan or bits:0x..."},
      {in_proc(" PUSHSTR \"a\\q\"\n"), "t.xasm:5: unknown escape \\q"},
      {in_proc(" PUSHSTR \"a\\x4\"\n"), "t.xasm:5: \\x needs two hex digits"},
      {in_proc(" PUSHSTR \"\xE2\x82\xB9\"\n"), "t.xasm:5: string contains a character that has no Windows-1252 code"},
      {in_proc(" PUSHSTR \"abc\n"), "t.xasm:5: unterminated string literal"},
      {in_proc(" PUSHSTR \"" + std::string(256, 'x') + "\"\n"), "t.xasm:5: string too long (256 bytes, at most 255)"},
      {in_proc(" JUMP nowhere\n ENDPROC\nendproc\n"), "t.xasm:5: undefined label nowhere"},
      {in_proc("a:\n LINE 1\na:\n"), "t.xasm:7: duplicate label a (first at line 5)"},
      {in_proc(" PUSHBLOCK {\n  JUMP out\n  ENDBLOCK\n }\nout:\n ENDPROC\nendproc\n"), "t.xasm:6: undefined label out"},
      {in_proc(" JUMP 32768\n"), "t.xasm:5: displacement 32768 out of 16-bit range"},
      {in_proc(" JUMP far\n" + repeat(" LINE 1\n", 11000) + "far:\n ENDPROC\nendproc\n"),
       "t.xasm:5: displacement 33000 to label far out of 16-bit range"},
      {in_proc(" PUSHSYM FOO\n ENDPROC\nendproc\n"), "t.xasm:5: symbol FOO not declared in the module"},
      {in_proc(" PUSHSYM 3\n ENDPROC\nendproc\n"), "t.xasm:5: symbol index 3 outside the module (1..2)"},
      {in_proc(" PUSHSYM 0\n ENDPROC\nendproc\n"), "t.xasm:5: symbol index 0 outside the module (1..2)"},
      {"module\n symbol A\nproc A\n ENDPROC\nendproc\nproc A\n", "t.xasm:6: A defined twice (first at line 3)"},
      {"module\nproc A\n", "t.xasm:2: symbol A not declared in the module"},
      {"module\n symbol A\n symbol A\n", "t.xasm:3: symbol A declared twice in the module (first at line 2)"},
      {"module\n symbol " + std::string(59, 'A') + "\n", "t.xasm:2: name too long (59 characters, at most 58)"},
      {"module\n symbol Qout\n", "t.xasm:2: name Qout is not upper case"},
      {"module\n symbol \xC3\xB1" "A\n", "t.xasm:2: name \xC3\xB1" "A is not upper case"},
      {"module\n symbol A private\n", "t.xasm:2: unknown scope 'private' (public, static, init or exit)"},
      {" symbol A\n", "t.xasm:1: 'symbol' outside a module (start one with a module line)"},
      {in_proc(" LINE 0\nendproc\n"), "t.xasm:6: procedure MAIN does not end with ENDPROC"},
      {in_proc(" LINE 0\n ENDPROC\n LINE 1\n"), "t.xasm:7: only BYTE lines may follow ENDPROC"},
      {in_proc(" ENDPROC\nx:\n"), "t.xasm:6: label x after ENDPROC"},
      {in_proc(" LINE 0\n ENDPROC\n"), "t.xasm:4: proc MAIN has no endproc"},
      {in_proc(" LINE 0\n ENDPROC\nproc QOUT\n"), "t.xasm:7: proc inside proc MAIN (missing endproc?)"},
      {in_proc(" LINE 0\n ENDPROC\nmodule\n"), "t.xasm:4: proc MAIN has no endproc"},
      {in_proc(" PUSHBLOCK {\n  ENDBLOCK\n ENDPROC\nendproc\n"), "t.xasm:5: PUSHBLOCK body is not closed with }"},
      {in_proc(" PUSHBLOCK {\n  ENDBLOCK\n"), "t.xasm:5: PUSHBLOCK body is not closed with }"},
      {in_proc(" PUSHBLOCK {\n  LINE 1\n }\n"), "t.xasm:7: codeblock body does not end with ENDBLOCK"},
      {in_proc(" PUSHBLOCK\n"), "t.xasm:5: PUSHBLOCK needs {"},
      {in_proc(" }\n"), "t.xasm:5: } without PUSHBLOCK {"},
      {in_proc(" PUSHBLOCK {\n  ENDBLOCK\nx:\n }\n"), "t.xasm:7: label x is not followed by an instruction"},
      {in_proc(" BYTE 256\n"), "t.xasm:5: operand 256 out of range for BYTE (a number 0..255)"},
      {in_proc(" BYTE 42\n LINE 0\n ENDPROC\nendproc\n"),
       "t.xasm:6: raw bytes break the instruction sequence: this instruction is decoded as part of another"},
      {in_proc(" BYTE 96\n ENDPROC\nendproc\n"),
       "t.xasm:5: raw bytes hold an ENDPROC that ends the procedure before its last instruction"},
      {in_proc(" BYTE 42\nx:\n BYTE 0, 0\n ENDPROC\nendproc\n"),
       "t.xasm:6: label x falls inside an instruction made of raw bytes"},
      {in_proc(" BYTE 1\n ENDPROC\n BYTE 5\nendproc\n"),
       "t.xasm:5: raw bytes break the instruction sequence: this instruction runs past the end of the body"},
      {in_proc(" TEXT \"a\"\n"), "t.xasm:5: TEXT belongs in a data block"},
      {"module\n symbol _VX\ndata _VX\n LINE 0\n", "t.xasm:4: only BYTE and TEXT lines belong in a data block (missing enddata?)"},
      {"module\n symbol _VX\ndata _VX\nenddata\n", "t.xasm:4: data block _VX is empty"},
      {"module\n symbol _VX\ndata _VX\n BYTE 1\n", "t.xasm:3: data _VX has no enddata"},
      {"module\n symbol DBF\ndata DBF\n", "t.xasm:3: data block name DBF must begin with _V"},
      {"module\n symbol _VDBF\nproc _VDBF\n", "t.xasm:3: procedure name _VDBF begins with _V, which marks data blocks"},
      {"module\n LINE 0\n", "t.xasm:2: 'LINE' outside a procedure"},
  };
  // EXPECT_EQ does not end the test, so the remaining cases still run after a mismatch.
  for (const auto& c : cases) {
    // The source is cut to 200 characters in the failure output because the JUMP far case alone is
    // over 88,000 long.
    EXPECT_EQ(error_of(c.source), c.error) << c.source.substr(0, 200);
  }
}

TEST(AssemblerErrors, CodeblockBodyOver65535Bytes) {
  // 21,844 LINEs, two NOPs and the ENDBLOCK make 65,535 bytes.
  const std::string body = " PUSHBLOCK {\n" + repeat("  LINE 1\n", 21844) + "  NOP\n  NOP\n";
  // A LINE takes 3 bytes, so the body is 21,844 * 3 = 65,532, plus 2 for the NOPs and 1 for
  // ENDBLOCK: exactly the largest size allowed, which must still assemble.
  std::string ok = in_proc(body + "  ENDBLOCK\n }\n ENDPROC\nendproc\n");
  std::string error;
  EXPECT_FALSE(assemble_text(ok, &error).empty()) << error;
  std::string over = in_proc(body + "  NOP\n  ENDBLOCK\n }\n ENDPROC\nendproc\n");
  EXPECT_EQ(error_of(over), "t.xasm:5: codeblock body of 65536 bytes (at most 65,535)");
}

TEST(AssemblerErrors, NamesTheFileOfTheFault) {
  ImageDef def;
  std::string error;
  EXPECT_FALSE(assemble({{"one.xasm", "module\n symbol A\n"}, {"two.xasm", "module\n\n symbol b\n"}}, def, error));
  EXPECT_EQ(error, "two.xasm:3: name b is not upper case");
  // A module ends with its file: the second file cannot continue the first.
  EXPECT_FALSE(assemble({{"one.xasm", "module\n symbol A\n"}, {"two.xasm", "proc A\n"}}, def, error));
  // The exact comparison also needs assemble to replace the text left in error by the first call,
  // not add to it.
  EXPECT_EQ(error, "two.xasm:1: 'proc' outside a module (start one with a module line)");
}

}  // namespace
}  // namespace xbr::test
