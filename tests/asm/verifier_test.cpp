// The verifier: a table of malformed procedures, each refused with the
// procedure, the offset and what is wrong; valid control flow accepted; the
// heights it records; its cost on large inputs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "asm/asm_helpers.h"
#include "core/verifier.h"

namespace xbr::test {
namespace {

std::string module_with(const std::string& body, const std::string& more = "") {
  return "module\n symbol MAIN\n symbol QOUT\n symbol S\n symbol INIT$ init\nproc MAIN\n" + body +
         "\n ENDPROC\nendproc\n" + more;
}

// An INIT procedure reserving `n` statics of S.
std::string reserving(int n) {
  return "proc INIT$\n PUSHWORD " + std::to_string(n) + "\n ALLOCSTATICS S\n ENDPROC\nendproc\n";
}

TEST(Verifier, RefusesCodeThatBreaksStackDiscipline) {
  struct Case {
    const char* name;
    std::string body;
    std::string more;
    const char* error;
  } cases[] = {
      {"DO with nothing pushed", " DO 5", "", "DO needs 7 Items on the stack, finds 0"},
      {"a number where DO takes the called name", " PUSHINT 3\n PUSHNIL\n DO 0", "",
       "DO takes the called name that was not pushed as a symbol"},
      {"FUNCTION short of arguments", " PUSHSYMNIL QOUT\n PUSHNIL\n FUNCTION 2", "",
       "FUNCTION needs 4 Items on the stack, finds 3"},
      {"EVALBLOCK as the first instruction", " EVALBLOCK 0", "", "EVALBLOCK needs 2 Items on the stack, finds 0"},
      {"ARRAYGEN of more than was pushed", " ONE\n ARRAYGEN 1000\n POP", "", "ARRAYGEN needs 1000 Items"},
      {"PUBLIC of more names than pushed", " PUSHSYM S\n PUBLIC 50", "", "PUBLIC needs 50 Items"},
      {"PRIVATE of something not a name", " PUSHNIL\n PRIVATE 1", "", "PRIVATE takes a name that was not pushed"},
      {"a pop from an empty stack", " POP", "", "POP needs 1 Item on the stack, finds 0"},
      {"a pop below the locals", " FRAME 0 1\n POP", "", "POP needs 1 Item"},
      {"DETACH on a number", " ONE\n DETACH\n POP", "", "DETACH on something that is not a block just made"},
      {"a local before FRAME", " PUSHLOCAL 1\n POP", "", "PUSHLOCAL 1 before FRAME"},
      {"a local beyond FRAME", " FRAME 1 1\n PUSHLOCAL 3\n POP", "", "PUSHLOCAL 3 outside the 2 locals FRAME declares"},
      {"local 0", " FRAME 1 1\n ONE\n POPLOCAL 0", "", "POPLOCAL 0 outside the 2 locals"},
      {"a second FRAME", " FRAME 0 1\n FRAME 0 1", "", "a second FRAME"},
      {"FRAME over pushed Items", " ONE\n FRAME 0 1", "", "FRAME with 1 Items pushed before it"},
      {"PARAMETERS after FRAME", " FRAME 1 0\n PUSHSYM S\n PARAMETERS 1", "", "PARAMETERS after FRAME"},
      {"a static before SETSTATICS", " PUSHSTATIC 1\n POP", reserving(1), "PUSHSTATIC 1 before SETSTATICS"},
      {"a static beyond its block", " SETSTATICS S\n ONE\n POPSTATIC 40000", reserving(1),
       "static 40000 outside the 1 statics ALLOCSTATICS S reserves"},
      {"statics nobody reserves", " SETSTATICS S\n PUSHSTATIC 1\n POP", "",
       "static 1 of S, whose statics no ALLOCSTATICS reserves"},
      {"a reservation of no constant size", " FRAME 0 1\n PUSHLOCAL 1\n ALLOCSTATICS S", "",
       "ALLOCSTATICS S without a constant count"},
      {"SEQEND without SEQBEGIN", " SEQEND", "", "SEQEND without a SEQBEGIN in this body"},
      {"paths meeting at different heights", " TRUE\n JUMPFALSE l\n ONE\nl:\n POP", "",
       "paths meet at offset 0x"},
      {"paths meeting inside different sequences", " TRUE\n JUMPFALSE l\n SEQBEGIN l\nl:\n LINE 1", "",
       "inside different numbers of sequences"},
      {"a loop that grows the stack", "l:\n ONE\n JUMP l", "", "with stack heights 0 and 1"},
      {"a block that leaves nothing", " PUSHBLOCK {\n  ENDBLOCK\n }\n POP", "", "ENDBLOCK needs 1 Item"},
      {"ENDPROC inside a block", " PUSHBLOCK {\n  ENDPROC\n  ENDBLOCK\n }\n POP", "", "ENDPROC inside a codeblock body"},
      {"a block's local before its FRAME", " FRAME 0 1\n PUSHBLOCK {\n  PUSHLOCAL 1\n  ENDBLOCK\n }\n POP", "",
       "PUSHLOCAL 1 before FRAME"},
      {"a block's static when none are set", " PUSHBLOCK {\n  PUSHSTATIC 1\n  ENDBLOCK\n }\n POP", reserving(2),
       "PUSHSTATIC 1 before SETSTATICS"},
      {"a fault inside a nested block", " PUSHBLOCK {\n  PUSHBLOCK {\n   POP\n   ENDBLOCK\n  }\n  ENDBLOCK\n }\n POP", "",
       "POP needs 1 Item"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<u8> bytes = assemble_text(module_with(c.body, c.more));
    ASSERT_FALSE(bytes.empty());
    const std::string error = load_error(bytes);
    EXPECT_EQ(error.rfind("procedure MAIN, offset 0x", 0), 0u) << error;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

TEST(Verifier, AcceptsWhatCompiledCodeDoes) {
  const char* bodies[] = {
      // A counted loop, a conditional and a call with nested calls as arguments.
      " FRAME 1 2\n ZERO\n POPLOCAL 2\nloop:\n PUSHLOCAL 2\n PUSHWORD 10\n LT\n JUMPFALSE out\n"
      " PUSHSYMNIL QOUT\n PUSHSYMNIL QOUT\n PUSHLOCAL 2\n FUNCTION 1\n DO 1\n PUSHLOCAL 2\n INC\n POPLOCAL 2\n"
      " JUMP loop\nout:",
      // .AND. keeping its operand on the jump, IIF joining with one value.
      " TRUE\n ANDJUMP a\n FALSE\na:\n JUMPFALSE b\n ONE\n JUMP c\nb:\n ZERO\nc:\n POP",
      // BEGIN SEQUENCE ... RECOVER, the recover point at the height of SEQBEGIN; RETURN inside it.
      " FRAME 0 1\n SEQBEGIN r\n ONE\n RETVALUE\n SEQEND\n JUMP d\nr:\n PUSHRETVAL\n POPLOCAL 1\nd:",
      " SEQBEGIN r\n PUSHWORD 1\n RETVALUE\n JUMP d\nr:\n PUSHNIL\n POP\nd:",
      // Statics set up once, used in the procedure and in a block made after.
      " SETSTATICS S\n ONE\n POPSTATIC 2\n PUSHBLOCK {\n  FRAME 1 0\n  PUSHSTATIC 1\n  PUSHLOCAL 1\n  PLUS\n  ENDBLOCK\n }\n"
      " DETACH\n POP",
      // PARAMETERS before any FRAME; PRIVATE of two names.
      " PUSHSYM S\n PARAMETERS 1\n PUSHSYM S\n PUSHSYM QOUT\n PRIVATE 2",
      // A name called through a macro text.
      " PUSHSTR \"QOUT\"\n MACROSYM\n PUSHNIL\n PUSHSTR \"x\"\n DO 1",
  };
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    std::vector<u8> bytes = assemble_text(module_with(body, reserving(2)));
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(load_error(bytes), "");
  }
}

TEST(Verifier, RecordsTheGreatestHeightOfEveryBody) {
  // MAIN: 3 locals, then QOUT, NIL, two values: 7.  The block: its
  // parameter, then two values: 3.  INIT$: one.
  std::vector<u8> bytes = assemble_text(module_with(
      " FRAME 1 2\n PUSHSYMNIL QOUT\n PUSHLOCAL 1\n PUSHBLOCK {\n  FRAME 1 0\n  PUSHLOCAL 1\n  ONE\n  PLUS\n  ENDBLOCK\n"
      " }\n DO 2",
      reserving(1)));
  ProgramImage image;
  std::string error;
  ASSERT_TRUE(read_module_file(bytes, image, error)) << error;
  ASSERT_EQ(image.heights.size(), 3u);
  const u32 main = image.code_offset;
  EXPECT_EQ(image.heights[0].offset, main);
  EXPECT_EQ(image.heights[0].height, 7u);
  EXPECT_EQ(image.heights[1].offset, main + 3 + 3 + 3 + 3);  // FRAME, PUSHSYMNIL, PUSHLOCAL, PUSHBLOCK
  EXPECT_EQ(image.heights[1].height, 3u);
  EXPECT_EQ(image.heights[2].height, 1u);
}

// Large inputs cost time in proportion: many procedures, one long one, and
// many jump targets.
TEST(Verifier, CostGrowsWithTheSizeOfTheCode) {
  auto seconds_for = [](int n) {
    std::string src = "module\n symbol QOUT\n";
    for (int i = 0; i < n; ++i) src += " symbol P" + std::to_string(i) + "\n";
    for (int i = 0; i < n; ++i) {
      src += "proc P" + std::to_string(i) + "\n FRAME 0 1\n";
      for (int k = 0; k < 8; ++k) src += " PUSHLOCAL 1\n JUMPFALSE l" + std::to_string(k) + "\nl" + std::to_string(k) + ":\n";
      src += " ENDPROC\nendproc\n";
    }
    std::vector<u8> bytes = assemble_text(src);
    const auto start = std::chrono::steady_clock::now();
    ProgramImage image;
    std::string error;
    EXPECT_TRUE(read_module_file(bytes, image, error)) << error;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  seconds_for(2000);  // warm up
  const double small = seconds_for(4000), large = seconds_for(32000);
  EXPECT_LT(large, small * 8 * 3) << small << " s for 4,000 procedures, " << large << " s for 32,000";
}

}  // namespace
}  // namespace xbr::test
