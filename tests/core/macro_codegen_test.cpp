// The macro code generator, through MacroCompile: the bytes of the worked
// examples, blocks and their parameters, assignments and sends, long
// strings, calls and intrinsics, the texts that must not compile, the code
// size limit, and a sweep of odd texts whose code must decode cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "macro/codegen.h"
#include "runtime_fixture.h"
#include "core/opcodes.h"

namespace xbr::test {
namespace {

using Bytes = std::vector<u8>;

constexpr const char* kProgram = "module\n  symbol MAIN\nproc MAIN\n  ENDPROC\nendproc\n";

class MacroCodegenTest : public RuntimeTest {
 protected:
  void SetUp() override { start(kProgram); }

  static std::optional<Bytes> compile(const std::string& text, bool store = false) {
    MacroCode code{};
    if (!MacroCompile(text.data(), static_cast<u32>(text.size()), store, code)) return std::nullopt;
    Bytes b(code.bytes, code.bytes + code.length);
    free_macro_code(code);
    return b;
  }
};

// The 4-byte handle of a name's DynSymbol, as the _P opcodes carry it (the
// same symbol whether the compilation or the expectation creates it first).
Bytes S(const char* name) {
  u8 b[4];
  store_u32(b, find_or_create(name)->handle);
  return Bytes(b, b + 4);
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes dbl(double d) {
  u8 b[8];
  store_f64(b, d);
  return Bytes(b, b + 8);
}

// Counts of each opcode when the code is decoded instruction by instruction.
std::vector<u8> opcodes_of(const Bytes& code) {
  std::vector<u8> ops;
  for (u32 at = 0; at < code.size();) {
    const u32 n = instruction_size(code.data() + at, static_cast<u32>(code.size() - at));
    EXPECT_GT(n, 0u);
    if (n == 0) break;
    ops.push_back(code[at]);
    at += n;
  }
  return ops;
}

size_t count(const std::vector<u8>& ops, u8 op) { return static_cast<size_t>(std::count(ops.begin(), ops.end(), op)); }

TEST_F(MacroCodegenTest, WorkedExamplesGiveTheirBytes) {
  struct Case {
    const char* text;
    Bytes (*expected)();
  };
  const Case cases[] = {
      {"NAME", [] { return cat({{0x53}, S("NAME"), {0x60}}); }},
      {"CUST->NAME", [] { return cat({{0x4D}, S("CUST"), {0x52}, S("NAME"), {0x60}}); }},
      {"FIELD->NAME", [] { return cat({{0x4E}, S("NAME"), {0x60}}); }},
      {"M->NAME", [] { return cat({{0x4F}, S("NAME"), {0x60}}); }},
      {"LEFT(X, 2)", [] { return cat({{0x53}, S("X"), {0x3B, 0x02, 0x00, 0xAC, 0x60}}); }},
      {"MYFUNC(1)", [] { return cat({{0x55}, S("MYFUNC"), {0x72, 0x29, 0x01, 0x00, 0x60}}); }},
      {"A + 1.5", [] { return cat({{0x53}, S("A"), {0x05, 0x0C, 0x01}, dbl(1.5), {0x75, 0x60}}); }},
      {"{|X| X * 2}",
       [] {
         return Bytes{0x23, 0x0B, 0x00, 0x28, 0x01, 0x00, 0x37, 0x01, 0x00, 0x3B, 0x02, 0x00, 0x6B, 0x5F, 0x60};
       }},
      {"IIF(A, 1, 0)", [] { return cat({{0x53}, S("A"), {0x1B, 0x04, 0x00, 0x72, 0x1E, 0x01, 0x00, 0x7C, 0x60}}); }},
      {"if(a, 1, 0)", [] { return cat({{0x53}, S("A"), {0x1B, 0x04, 0x00, 0x72, 0x1E, 0x01, 0x00, 0x7C, 0x60}}); }},
  };
  for (const Case& c : cases) {
    std::optional<Bytes> code = compile(c.text);
    ASSERT_TRUE(code) << c.text;
    EXPECT_EQ(*code, c.expected()) << c.text;
  }
}

TEST_F(MacroCodegenTest, ListsBlocksAndParameterScopes) {
  // (a, b, c): each item but the last is popped.
  EXPECT_EQ(compile("(a, b, c)"),
            cat({{0x53}, S("A"), {0x76, 0x53}, S("B"), {0x76, 0x53}, S("C"), {0x60}}));
  // Inside the inner block a is not a parameter.
  EXPECT_EQ(compile("{|a| {|b| a + b}}"),
            cat({{0x23, 0x14, 0x00, 0x28, 0x01, 0x00,        // outer block, FRAME 1 0
                  0x23, 0x0D, 0x00, 0x28, 0x01, 0x00, 0x53},  // inner block, FRAME 1 0, A
                 S("A"),
                 {0x37, 0x01, 0x00, 0x75, 0x5F,  // PUSHLOCAL 1, PLUS, ENDBLOCK
                  0x5F, 0x60}}));
  // A block without parameters has no FRAME; bodies are separated by POP.
  EXPECT_EQ(compile("{|| 1, 2}"), (Bytes{0x23, 0x06, 0x00, 0x72, 0x76, 0x3B, 0x02, 0x00, 0x5F, 0x60}));
  // x := 1 stores into the parameter inside the block, into the memvar outside.
  EXPECT_EQ(compile("{|x| x := 1}"), (Bytes{0x23, 0x09, 0x00, 0x28, 0x01, 0x00, 0x72, 0x5D, 0x2F, 0x01, 0x00,
                                            0x5F, 0x60}));
  EXPECT_EQ(compile("(x := 1)"), cat({{0x72, 0x5D, 0x4B}, S("X"), {0x60}}));
  // @name: a reference to the parameter or to the memvar.
  EXPECT_EQ(compile("{|p| f(@p, @q)}"),
            cat({{0x23, 0x14, 0x00, 0x28, 0x01, 0x00, 0x55}, S("F"), {0x38, 0x01, 0x00, 0x50}, S("Q"),
                 {0x29, 0x02, 0x00, 0x5F, 0x60}}));
}

TEST_F(MacroCodegenTest, AssignmentsSendsAndIndexes) {
  // (o:n += 1): setter symbol and object, then the reading send, then SEND 1.
  EXPECT_EQ(compile("(o:n += 1)"),
            cat({{0x54}, S("_N"), {0x53}, S("O"), {0x54}, S("N"), {0x53}, S("O"),
                 {0x3C, 0x00, 0x00, 0x72, 0x75, 0x3C, 0x01, 0x00, 0x60}}));
  // Constant indexes use the K forms; the last index of a store is the put.
  EXPECT_EQ(compile("(a[1, i] := 2)"),
            cat({{0x3B, 0x02, 0x00, 0x5D, 0x53}, S("A"), {0x24, 0x01, 0x00, 0x53}, S("I"), {0x59, 0x60}}));
  EXPECT_EQ(compile("a[i][3]"), cat({{0x53}, S("A"), {0x53}, S("I"), {0x58, 0x24, 0x03, 0x00, 0x60}}));
  // Compound operators push the target first.
  EXPECT_EQ(compile("(n *= 2)"), cat({{0x53}, S("N"), {0x3B, 0x02, 0x00, 0x6B, 0x5D, 0x4B}, S("N"), {0x60}}));
  // Sends with arguments, message names cut to 57 characters.
  const std::string longname(60, 'Q');
  EXPECT_EQ(compile("(o:" + longname + "(1))"),
            cat({{0x54}, S(longname.substr(0, 57).c_str()), {0x53}, S("O"), {0x72, 0x3C, 0x01, 0x00, 0x60}}));
}

TEST_F(MacroCodegenTest, TextsThatMustNotCompile) {
  for (const char* text : {"(o:n() := 1)", "(1 := 2)", "++x", "(--x)", "IIF(a, 1)", "IF(a, 1, 2, 3)",
                           "(f() := 1)", "(a->(b) := 1)", "x := 5", "1 +", ""}) {
    EXPECT_FALSE(compile(text).has_value()) << text;
  }
}

TEST_F(MacroCodegenTest, LongStringsAreJoinedInPiecesOf255) {
  struct Case {
    u32 length;
    size_t pushes, pluses;
  };
  for (const Case c : {Case{255, 1, 0}, Case{300, 2, 1}, Case{510, 2, 1}, Case{511, 3, 2}}) {
    std::string text(c.length, 'a');
    text[100] = '&';  // no MACROTEXT once the text needs pieces
    std::optional<Bytes> code = compile("'" + text + "'");
    ASSERT_TRUE(code) << c.length;
    const std::vector<u8> ops = opcodes_of(*code);
    EXPECT_EQ(count(ops, OP_PUSHSTR), c.pushes) << c.length;
    EXPECT_EQ(count(ops, OP_PLUS), c.pluses) << c.length;
    EXPECT_EQ(count(ops, OP_MACROTEXT), c.length <= 255 ? 1u : 0u) << c.length;
    // The pieces carry the text in order.
    std::string joined;
    for (u32 at = 0; at < code->size();) {
      if ((*code)[at] == OP_PUSHSTR) joined.append(reinterpret_cast<const char*>(code->data() + at + 2), (*code)[at + 1]);
      at += instruction_size(code->data() + at, static_cast<u32>(code->size() - at));
    }
    EXPECT_EQ(joined, text);
  }
}

TEST_F(MacroCodegenTest, MacroNamesAndMacroStrings) {
  EXPECT_EQ(compile("'a&b'"), (Bytes{0x01, 0x03, 'a', '&', 'b', 0x00, 0x94, 0x60}));
  EXPECT_EQ(compile("a&b"), (Bytes{0x01, 0x03, 'A', '&', 'B', 0x00, 0x91, 0x60}));
  // A function named through &: MACROSYM and a NIL self, no intrinsic check.
  EXPECT_EQ(compile("f&x(1)"), (Bytes{0x01, 0x03, 'F', '&', 'X', 0x00, 0x9A, 0x7B, 0x72, 0x29, 0x01, 0x00, 0x60}));
  // &(text): the list's value is compiled again.
  EXPECT_EQ(compile("&(t)"), cat({{0x53}, S("T"), {0x91, 0x60}}));
  // A store through &name: the name's value is the target's text.
  EXPECT_EQ(compile("(&t := 1)"), cat({{0x72, 0x5D, 0x53}, S("T"), {0x96, 0x60}}));
}

TEST_F(MacroCodegenTest, IntrinsicsAndEval) {
  EXPECT_EQ(compile("SUBSTR(s, 2, 3)"), cat({{0x53}, S("S"), {0x3B, 0x02, 0x00, 0x3B, 0x03, 0x00, 0xBE, 0x60}}));
  EXPECT_EQ(compile("EVAL(b, 1)"), cat({{0x54}, S("EVAL"), {0x53}, S("B"), {0x72, 0x3D, 0x01, 0x00, 0x60}}));
  EXPECT_EQ(compile("TYPE('x')"), (Bytes{0x01, 0x01, 'x', 0x00, 0x90, 0x60}));
  EXPECT_EQ(compile("DATE()"), (Bytes{0xA2, 0x60}));
  EXPECT_EQ(compile("{1, 'x', .T.}"), (Bytes{0x72, 0x01, 0x01, 'x', 0x00, 0x7A, 0x2C, 0x03, 0x00, 0x60}));
  EXPECT_EQ(compile("!a .and. -b"), cat({{0x53}, S("A"), {0x70, 0x53}, S("B"), {0x6E, 0x57, 0x60}}));
}

TEST_F(MacroCodegenTest, AliasedForms) {
  // A workarea number, a dynamic alias, the field-list form.
  EXPECT_EQ(compile("3->NAME"), cat({{0x3B, 0x03, 0x00, 0x52}, S("NAME"), {0x60}}));
  EXPECT_EQ(compile("(n)->NAME"), cat({{0x53}, S("N"), {0x01, 0x04, 'N', 'A', 'M', 'E', 0x00, 0x99, 0x60}}));
  EXPECT_EQ(compile("CUST->(NAME)"), cat({{0x4D}, S("CUST"), {0x7E, 0x53}, S("NAME"), {0x7F, 0x60}}));
  // MEMVAR is a memvar alias when reading only; stores know only M.
  EXPECT_EQ(compile("MEMVAR->X"), cat({{0x4F}, S("X"), {0x60}}));
  EXPECT_EQ(compile("(MEMVAR->X := 1)"), cat({{0x72, 0x5D, 0x4D}, S("MEMVAR"), {0x4C}, S("X"), {0x60}}));
  EXPECT_EQ(compile("(FIELD->X := 1)"), cat({{0x72, 0x5D, 0x4A}, S("X"), {0x60}}));
  // A chain reads and stores through its last alias.
  EXPECT_EQ(compile("a->b->c"), cat({{0x4D}, S("B"), {0x52}, S("C"), {0x60}}));
  // alias->&name: the field's name is the value of the name when the code runs.
  EXPECT_EQ(compile("CUST->&f"), cat({{0x01, 0x04, 'C', 'U', 'S', 'T', 0x00, 0x53}, S("F"), {0x99, 0x60}}));
}

TEST_F(MacroCodegenTest, StoreModeNamesTheTarget) {
  EXPECT_EQ(compile("CUST->NAME", true), cat({{0x4D}, S("CUST"), {0x4C}, S("NAME"), {0x60}}));
  EXPECT_EQ(compile("x", true), cat({{0x4B}, S("X"), {0x60}}));
  EXPECT_EQ(compile("a[2]", true), cat({{0x53}, S("A"), {0x25, 0x02, 0x00, 0x60}}));
  // A setter send becomes {|v| o:name := v}.
  EXPECT_EQ(compile("o:name", true),
            cat({{0x23, 0x14, 0x00, 0x28, 0x01, 0x00, 0x54}, S("_NAME"), {0x53}, S("O"),
                 {0x37, 0x01, 0x00, 0x3C, 0x01, 0x00, 0x5F, 0x60}}));
  for (const char* text : {"1 + 2", "f()", "o:name()", "x, y", "CUST->(NAME)"}) {
    EXPECT_FALSE(compile(text, true).has_value()) << text;
  }
}

TEST_F(MacroCodegenTest, CodePastTheSizeLimitDoesNotCompile) {
  // Each 255-character piece costs 258 bytes plus a PLUS.
  EXPECT_TRUE(compile("'" + std::string(60000, 'x') + "'").has_value());
  EXPECT_FALSE(compile("'" + std::string(65000, 'x') + "'").has_value());
  // Many long literals in one array: the limit is met in the middle.
  std::string text = "{";
  for (int i = 0; i < 40; ++i) text += (i ? ",'" : "'") + std::string(2000, 'y') + "'";
  text += "}";
  EXPECT_FALSE(compile(text).has_value());
  // A jump over more than 32,767 bytes cannot be encoded.
  EXPECT_FALSE(compile("IIF(c, '" + std::string(33000, 'z') + "', 0)").has_value());
  EXPECT_TRUE(compile("IIF(c, '" + std::string(30000, 'z') + "', 0)").has_value());
}

// Whatever the text, the code either is refused or decodes instruction by
// instruction to its final ENDPROC, with every block body ending on its
// ENDBLOCK at the length PUSHBLOCK gives.
bool decodes_cleanly(const u8* p, u32 n, u8 end) {
  u32 at = 0;
  while (at < n) {
    if (!opcode_is_valid(p[at]) && p[at] < 200) return false;
    const u32 size = instruction_size(p + at, n - at);
    if (size == 0) return false;
    if (p[at] == OP_PUSHBLOCK) {
      const u32 body = load_u16(p + at + 1);
      if (!decodes_cleanly(p + at + 3, body, OP_ENDBLOCK)) return false;
    }
    if (p[at] == end && at + size == n) return true;
    at += size;
  }
  return false;
}

TEST_F(MacroCodegenTest, OddTextsCompileToWellFormedCodeOrNotAtAll) {
  const char* pieces[] = {"a", "1", "1.5", "'s'", "[t]", "\"u\"", "(", ")", "{", "}", "|", ",", "+", "-",
                          "*", "/", "%", "^", ":=", "+=", "==", "=", "<", "!", ".and.", ".or.", "->",
                          "&", "&a.", "@", ":", "f(", "[", "]", "nil", ".T.", "IIF(", "EVAL(", "M->",
                          "SUBSTR(", "++", " ", "x&y", "o:m", "_"};
  std::mt19937 rng(12345);
  u32 compiled = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int n = 1 + static_cast<int>(rng() % 12);
    for (int i = 0; i < n; ++i) text += pieces[rng() % (sizeof pieces / sizeof *pieces)];
    for (bool store : {false, true}) {
      MacroCode code{};
      if (!MacroCompile(text.data(), static_cast<u32>(text.size()), store, code)) continue;
      ++compiled;
      EXPECT_TRUE(decodes_cleanly(code.bytes, code.length, OP_ENDPROC)) << text;
      free_macro_code(code);
    }
  }
  EXPECT_GT(compiled, 100u);  // the sweep reached the generator, not only the parser's refusals
}

}  // namespace
}  // namespace xbr::test
