// The macro lexer and the IntrinsicTable: every token kind with its number
// and length, the NIL and dot-word rules, strings with their three
// delimiters and the subscript bracket, the number rule, the 255-token
// limit, characters that form no token, and the intrinsic lookup with its
// abbreviations and argument counts.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/runtime_fixture.h"
#include "macro/intrinsics.h"
#include "macro/lexer.h"
#include "core/opcodes.h"

namespace xbr {
namespace {

// The lexer cases run no program code, so a MAIN that returns at once is enough for start() to
// bring up the runtime.
const char* kTrivial = "module\n  symbol MAIN\nproc MAIN\n  ENDPROC\nendproc\n";

// An owning copy of one token. A MacroToken points at its characters by address and length, so the
// text is copied here before ReleaseTokens() runs and stays valid for the comparison.
struct Tok {
  u8 kind;
  std::string text;
  // The default lets expected lists leave the flag out; a name with an embedded & has to spell out
  // the 1, as in {TK_IDENT, "A&B.C", 1}.
  u8 flag = 0;
  bool operator==(const Tok& o) const { return kind == o.kind && text == o.text && flag == o.flag; }
};

// GoogleTest finds this by argument-dependent lookup when a comparison fails. The casts to int
// matter because a u8 would be streamed as a character, not as a number.
void PrintTo(const Tok& t, std::ostream* os) { *os << int(t.kind) << ":'" << t.text << "'/" << int(t.flag); }

// Tokenize() leaves its result in the global macro_tokens, so lex() wraps the whole cycle of
// tokenizing, copying out and releasing, and hands the tests plain values.
class MacroLexerTest : public test::RuntimeTest {
 protected:
  void SetUp() override { start(kTrivial); }

  // The tokens of a text, or an empty list with ok = false.
  std::vector<Tok> lex(const std::string& text, bool* ok = nullptr) {
    std::vector<Tok> out;
    bool r = Tokenize(reinterpret_cast<const u8*>(text.data()), static_cast<u32>(text.size()));
    if (ok) *ok = r;
    // The token array is read only after success; after a refusal the list stays empty and the
    // caller learns of it through ok.
    if (r) {
      for (u32 i = 0; i < macro_tokens.count; ++i) {
        const MacroToken& t = macro_tokens.tokens[i];
        out.push_back({t.kind, std::string(reinterpret_cast<const char*>(t.text), t.length), t.flag});
      }
      // count leaves out the closing TK_END entry, which sits at index count. Checking it here
      // covers every accepted text, even a blank one, where it is entry 0.
      const MacroToken& end = macro_tokens.tokens[macro_tokens.count];
      EXPECT_EQ(end.kind, TK_END);
      EXPECT_EQ(end.length, 0);
      EXPECT_EQ(end.text, nullptr);
    }
    // Runs after a refusal as well as after success, so no text leaves its working copy behind for
    // the next one.
    ReleaseTokens();
    return out;
  }
  // For cases where spelling does not matter. A refused text gives an empty list here, so a
  // comparison with a non-empty list still fails.
  std::vector<u8> kinds(const std::string& text) {
    std::vector<u8> k;
    for (const Tok& t : lex(text)) k.push_back(t.kind);
    return k;
  }
};

TEST_F(MacroLexerTest, TokenKindsHaveTheirNumbers) {
  // Binary operators form the range 55..78 and map onto node kinds t - 34.
  const std::pair<u8, int> table[] = {
      {TK_END, 0},        {TK_NIL, 1},         {TK_NUMBER, 2},     {TK_STRING, 3},       {TK_TRUE, 4},
      {TK_FALSE, 5},      {TK_IDENT, 6},       {TK_LPAREN, 16},    {TK_RPAREN, 17},      {TK_LBRACKET, 18},
      {TK_RBRACKET, 19},  {TK_LBRACE, 20},     {TK_RBRACE, 21},    {TK_COMMA, 22},       {TK_BAR, 24},
      {TK_COLON, 25},     {TK_BYREF, 47},      {TK_PREINC, 53},    {TK_PREDEC, 54},      {TK_ASSIGN, 55},
      {TK_PLUSASSIGN, 56}, {TK_MINUSASSIGN, 57}, {TK_MULTASSIGN, 58}, {TK_DIVASSIGN, 59}, {TK_MODASSIGN, 60},
      {TK_POWASSIGN, 61}, {TK_OR, 62},         {TK_AND, 63},       {TK_NOT, 64},         {TK_EQ, 65},
      {TK_EXACTEQ, 66},   {TK_LT, 67},         {TK_GT, 68},        {TK_LE, 69},          {TK_GE, 70},
      {TK_NE, 71},        {TK_CONTAINS, 72},   {TK_PLUS, 73},      {TK_MINUS, 74},       {TK_MULT, 75},
      {TK_DIV, 76},       {TK_MOD, 77},        {TK_POWER, 78},     {TK_ALIAS, 85},       {TK_MACRO, 86},
      {TK_DOT, 87}};
  // The values are fixed because arithmetic depends on them: with node kind t - 34, TK_ASSIGN 55
  // gives 21 and TK_POWER 78 gives 44. A token inserted in the middle would shift every later
  // operator.
  for (auto [kind, value] : table) EXPECT_EQ(kind, value);
}

TEST_F(MacroLexerTest, OperatorsAndPunctuationLongestMatchFirst) {
  struct Case {
    const char* text;
    u8 kind;
  };
  // Several spellings share a kind: !=, # and <> are all TK_NE, and ** and ^ are both TK_POWER.
  // The token text still keeps the spelling that was written, which is why the loop compares it
  // too.
  const Case cases[] = {
      {"!=", TK_NE},        {"!", TK_NOT},          {"#", TK_NE},          {"$", TK_CONTAINS},
      {"%=", TK_MODASSIGN}, {"%", TK_MOD},          {"&", TK_MACRO},       {"(", TK_LPAREN},
      {")", TK_RPAREN},     {"**=", TK_POWASSIGN},  {"**", TK_POWER},      {"*=", TK_MULTASSIGN},
      {"*", TK_MULT},       {"++", TK_PREINC},      {"+=", TK_PLUSASSIGN}, {"+", TK_PLUS},
      {",", TK_COMMA},      {"--", TK_PREDEC},      {"-=", TK_MINUSASSIGN}, {"->", TK_ALIAS},
      {"-", TK_MINUS},      {"/=", TK_DIVASSIGN},   {"/", TK_DIV},         {":=", TK_ASSIGN},
      {":", TK_COLON},      {"<>", TK_NE},          {"<=", TK_LE},         {"<", TK_LT},
      {"==", TK_EXACTEQ},   {"=", TK_EQ},           {">=", TK_GE},         {">", TK_GT},
      {"@", TK_BYREF},      {"]", TK_RBRACKET},     {"^=", TK_POWASSIGN},  {"^", TK_POWER},
      {"{", TK_LBRACE},     {"}", TK_RBRACE},       {"|", TK_BAR},         {".", TK_DOT},
  };
  for (const Case& c : cases) {
    std::vector<Tok> t = lex(c.text);
    ASSERT_EQ(t.size(), 1u) << c.text;
    EXPECT_EQ(t[0], (Tok{c.kind, c.text})) << c.text;
  }
  // Written together, each still takes the longest match.
  EXPECT_EQ(kinds("a**=2"), (std::vector<u8>{TK_IDENT, TK_POWASSIGN, TK_NUMBER}));
  EXPECT_EQ(kinds("a^2"), (std::vector<u8>{TK_IDENT, TK_POWER, TK_NUMBER}));
  EXPECT_EQ(kinds("x->y"), (std::vector<u8>{TK_IDENT, TK_ALIAS, TK_IDENT}));
  // A blank ends an operator, so the split arrow becomes a minus and a greater-than instead of
  // TK_ALIAS.
  EXPECT_EQ(kinds("a - > b"), (std::vector<u8>{TK_IDENT, TK_MINUS, TK_GT, TK_IDENT}));
  // Matching runs from left to right without looking for a better split: <= is taken first, which
  // leaves > on its own.
  EXPECT_EQ(kinds("a<=>b"), (std::vector<u8>{TK_IDENT, TK_LE, TK_GT, TK_IDENT}));
  EXPECT_EQ(kinds("a***b"), (std::vector<u8>{TK_IDENT, TK_POWER, TK_MULT, TK_IDENT}));
  // A sign is never part of the number here: after := the minus is a token of its own and the
  // number is just 1.
  EXPECT_EQ(kinds("x:=-1"), (std::vector<u8>{TK_IDENT, TK_ASSIGN, TK_MINUS, TK_NUMBER}));
}

TEST_F(MacroLexerTest, NilIdentifiersAndDotWords) {
  EXPECT_EQ(lex("nil Nil NIL"), (std::vector<Tok>{{TK_NIL, "NIL"}, {TK_NIL, "NIL"}, {TK_NIL, "NIL"}}));
  // A letter or digit directly after the three letters makes an ordinary name.
  EXPECT_EQ(lex("NILS NIL1"), (std::vector<Tok>{{TK_IDENT, "NILS"}, {TK_IDENT, "NIL1"}}));
  // An underscore does not extend the word, unlike a letter or digit, so this splits into NIL and
  // a name made of the underscore alone.
  EXPECT_EQ(lex("nil_"), (std::vector<Tok>{{TK_NIL, "NIL"}, {TK_IDENT, "_"}}));
  // Directly after & the word is a variable's name, so it must come out as TK_IDENT and not as the
  // NIL constant.
  EXPECT_EQ(lex("&nil"), (std::vector<Tok>{{TK_MACRO, "&"}, {TK_IDENT, "NIL"}}));
  // Identifiers are upper-cased; & inside sets the flag and lets a full stop continue.
  EXPECT_EQ(lex("abc_1 _x"), (std::vector<Tok>{{TK_IDENT, "ABC_1"}, {TK_IDENT, "_X"}}));
  EXPECT_EQ(lex("abc.def"), (std::vector<Tok>{{TK_IDENT, "ABC"}, {TK_DOT, "."}, {TK_IDENT, "DEF"}}));
  EXPECT_EQ(lex("&abc.def"),
            (std::vector<Tok>{{TK_MACRO, "&"}, {TK_IDENT, "ABC"}, {TK_DOT, "."}, {TK_IDENT, "DEF"}}));
  // Without an & inside, the full stop would split this into three tokens, as in abc.def above.
  // Here name, reference and suffix stay one token with the flag set.
  EXPECT_EQ(lex("x&abc.def"), (std::vector<Tok>{{TK_IDENT, "X&ABC.DEF", 1}}));
  EXPECT_EQ(lex("a&b.c+1"), (std::vector<Tok>{{TK_IDENT, "A&B.C", 1}, {TK_PLUS, "+"}, {TK_NUMBER, "1"}}));
  // Dot words in any case are rewritten in upper case; anything else is a lone dot.
  EXPECT_EQ(lex(".and. .Or. .not. .t. .Y. .f. .n. .x"),
            (std::vector<Tok>{{TK_AND, ".AND."},
                              {TK_OR, ".OR."},
                              {TK_NOT, ".NOT."},
                              {TK_TRUE, ".T."},
                              {TK_TRUE, ".Y."},
                              {TK_FALSE, ".F."},
                              {TK_FALSE, ".N."},
                              {TK_DOT, "."},
                              {TK_IDENT, "X"}}));
  // The closing full stop is part of a dot word; without it the text falls apart into a lone dot
  // and the name AND.
  EXPECT_EQ(kinds(".and"), (std::vector<u8>{TK_DOT, TK_IDENT}));
}

TEST_F(MacroLexerTest, StringsAndSubscriptBrackets) {
  EXPECT_EQ(lex("a[1]"),
            (std::vector<Tok>{{TK_IDENT, "A"}, {TK_LBRACKET, "["}, {TK_NUMBER, "1"}, {TK_RBRACKET, "]"}}));
  EXPECT_EQ(lex("x := [abc]"), (std::vector<Tok>{{TK_IDENT, "X"}, {TK_ASSIGN, ":="}, {TK_STRING, "[abc]"}}));
  // Each quote ends only at its own kind, so the other kind may stand inside. The delimiters stay
  // in the token's text, which makes the empty string below two characters long.
  EXPECT_EQ(lex("\"it's\" 'say \"hi\"'"), (std::vector<Tok>{{TK_STRING, "\"it's\""}, {TK_STRING, "'say \"hi\"'"}}));
  // Strings keep their letter case; identifiers do not.
  EXPECT_EQ(lex("'aBc' aBc"), (std::vector<Tok>{{TK_STRING, "'aBc'"}, {TK_IDENT, "ABC"}}));
  EXPECT_EQ(lex("''"), (std::vector<Tok>{{TK_STRING, "''"}}));
  // [ is a subscript after a name, NIL, ], ), } or a lone dot; a string elsewhere.
  struct Case {
    const char* text;
    u8 second;  // kind of the token that starts at [
  };
  // The subscript rows can leave the bracket open because [ is then a complete token. The string
  // rows need the closing ], and [x] counts as one token, so both sorts of row give exactly two.
  const Case cases[] = {{"a[", TK_LBRACKET}, {"nil[", TK_LBRACKET}, {"][", TK_LBRACKET}, {")[", TK_LBRACKET},
                        {"}[", TK_LBRACKET}, {".[", TK_LBRACKET},   {"([x]", TK_STRING}, {",[x]", TK_STRING},
                        {"+[x]", TK_STRING}, {"1[x]", TK_STRING},   {"'a'[x]", TK_STRING}};
  for (const Case& c : cases) {
    std::vector<u8> k = kinds(c.text);
    ASSERT_EQ(k.size(), 2u) << c.text;
    EXPECT_EQ(k[1], c.second) << c.text;
  }
  bool ok = true;
  // The last text opens with a single quote and ends with a double one, which does not close it.
  const char* unclosed[] = {"\"abc", "'abc", "x := [abc", "'a\""};
  for (const char* text : unclosed) {
    lex(text, &ok);
    EXPECT_FALSE(ok) << text;
  }
}

TEST_F(MacroLexerTest, NumbersAndTheDotWordRule) {
  // The full stop after 1 belongs to the dot word, not to the number. Taking it as a decimal point
  // would leave "1.", the name AND and ".2".
  EXPECT_EQ(lex("1.and.2"), (std::vector<Tok>{{TK_NUMBER, "1"}, {TK_AND, ".AND."}, {TK_NUMBER, "2"}}));
  EXPECT_EQ(lex("1.or.x"), (std::vector<Tok>{{TK_NUMBER, "1"}, {TK_OR, ".OR."}, {TK_IDENT, "X"}}));
  EXPECT_EQ(lex("1.T."), (std::vector<Tok>{{TK_NUMBER, "1"}, {TK_TRUE, ".T."}}));
  EXPECT_EQ(lex(".5 5. 12.25"), (std::vector<Tok>{{TK_NUMBER, ".5"}, {TK_NUMBER, "5."}, {TK_NUMBER, "12.25"}}));
  // .x begins no dot word, so the full stop stays with the number as its decimal point, unlike in
  // 1.T. above.
  EXPECT_EQ(lex("5.x"), (std::vector<Tok>{{TK_NUMBER, "5."}, {TK_IDENT, "X"}}));
  EXPECT_EQ(lex("12abc"), (std::vector<Tok>{{TK_NUMBER, "12"}, {TK_IDENT, "ABC"}}));
  bool ok = true;
  // A second decimal point refuses the whole text; it is not split into 1.5 and .2.
  lex("1.5.2", &ok);
  EXPECT_FALSE(ok);
}

TEST_F(MacroLexerTest, BlanksTrimmedAndBadCharactersRefused) {
  EXPECT_EQ(lex(" \t a \t"), (std::vector<Tok>{{TK_IDENT, "A"}}));
  EXPECT_EQ(macro_tokens.copy, nullptr);  // released
  bool ok = false;
  // Blank text is accepted with no tokens, which is why the list must be empty while ok is true.
  EXPECT_TRUE(lex("   ", &ok).empty());
  EXPECT_TRUE(ok);
  // A tab counts as a blank but a line feed does not, so a\nb is refused. Bytes above 127 are
  // refused outside a string even where a letter could stand.
  const char* bad[] = {"a ? b", "a;b", "~a", "a\\b", "a\nb", "\x01", "a\xF1", "x := \x80"};
  for (const char* text : bad) {
    lex(text, &ok);
    EXPECT_FALSE(ok) << text;
  }
  // A byte above 127 inside a string is only text.
  EXPECT_EQ(lex("'a\xF1o'"), (std::vector<Tok>{{TK_STRING, "'a\xF1o'"}}));
}

TEST_F(MacroLexerTest, AtMost255Tokens) {
  std::string text = "a";
  // One name plus 127 pairs of comma and name makes 1 + 2 * 127 = 255 tokens, so the single comma
  // added below is the 256th.
  for (int i = 1; i < 128; ++i) text += ",a";  // 255 tokens
  bool ok = false;
  EXPECT_EQ(lex(text, &ok).size(), 255u);
  EXPECT_TRUE(ok);
  lex(text + ",", &ok);
  EXPECT_FALSE(ok);
  // Blanks are no tokens.
  lex(text + "   ", &ok);
  EXPECT_TRUE(ok);
}

TEST_F(MacroLexerTest, WorkingCopyLeavesTheTextAlone) {
  std::string text = "abc .and. nil";
  u32 before = bytes_in_use();
  ASSERT_TRUE(Tokenize(reinterpret_cast<const u8*>(text.data()), static_cast<u32>(text.size())));
  EXPECT_EQ(text, "abc .and. nil");
  // The upper-casing of names, NIL and dot words is done in the copy, and the token texts show
  // that form while the caller's string keeps its case.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(macro_tokens.copy), macro_tokens.copy_length), "ABC .AND. NIL");
  ReleaseTokens();
  EXPECT_EQ(bytes_in_use(), before);
  // The length 5 covers "a ? b" without its terminator. The refusal comes partway through the
  // text, so the check below shows that release also gives back what a failed call had allocated.
  ASSERT_FALSE(Tokenize(reinterpret_cast<const u8*>("a ? b"), 5));
  ReleaseTokens();
  EXPECT_EQ(bytes_in_use(), before);
}

// ---- IntrinsicTable ----

TEST(MacroIntrinsics, TableIsSortedWithValidOpcodes) {
  // Strictly less also rules out two entries with the same name, not just a wrong order.
  for (u32 i = 1; i < kIntrinsicCount; ++i)
    EXPECT_LT(std::strcmp(kIntrinsicTable[i - 1].name, kIntrinsicTable[i].name), 0) << kIntrinsicTable[i].name;
  for (const IntrinsicEntry& e : kIntrinsicTable) {
    // With by_count the opcode rises by one for each argument above the minimum. INKEY starts at
    // 201 and takes 0 or 1 arguments, so last is 201 + 1 = 202 and both opcodes are checked.
    u8 last = static_cast<u8>(e.by_count ? e.opcode + (e.max_args - e.min_args) : e.opcode);
    // op is wider than last so that the loop would still end if last were 255; a u8 counter would
    // wrap to 0.
    for (u32 op = e.opcode; op <= last; ++op) {
      // 200 to 204 have no instruction and stop the run when executed.
      if (op >= 200 && op <= 204) continue;
      EXPECT_TRUE(std::strcmp(kOpcodes[op].mnemonic, "BAD") != 0) << e.name << " " << op;
    }
  }
}

TEST(MacroIntrinsics, LookupByNameAndCount) {
  struct Case {
    const char* name;
    u32 args;
    bool accepted;
    u8 opcode;
  };
  // Two results must be kept apart: accepted with opcode 0 means an ordinary function call with
  // any number of arguments, while not accepted means the name is an intrinsic but the count does
  // not fit.
  const Case cases[] = {
      {"LEN", 1, true, OP_LEN},
      {"LEN", 2, false, 0},
      {"LEN", 0, false, 0},
      {"SUBSTR", 2, true, OP_SUBSTR2},
      {"SUBSTR", 3, true, OP_SUBSTR3},
      {"SUBS", 2, true, OP_SUBSTR2},
      {"SUBST", 3, true, OP_SUBSTR3},
      {"SUBSTR", 1, false, 0},
      {"SUBSTR", 4, false, 0},
      {"STR", 1, true, OP_STR1},
      {"STR", 2, true, OP_STR2},
      {"STR", 3, true, OP_STR3},
      {"STR", 0, false, 0},
      {"STR", 4, false, 0},
      {"SELECT", 0, true, OP_SELECT0},
      {"SELE", 1, true, OP_SELECT1},
      {"SELEC", 2, false, 0},
      {"INKEY", 0, true, 201},
      {"INKE", 1, true, 202},
      {"INKEY", 2, false, 0},
      {"EVAL", 0, false, 0},
      {"EVAL", 1, true, OP_EVALBLOCK},
      {"EVAL", 7, true, OP_EVALBLOCK},
      // Only the listed abbreviations are entries: DELE works, DEL is an ordinary call.
      {"DELE", 0, true, OP_DELETED},
      {"DELET", 0, true, OP_DELETED},
      {"DELETE", 0, true, OP_DELETED},
      {"DELETED", 0, true, OP_DELETED},
      {"DELETED", 1, false, 0},
      {"DEL", 0, true, 0},
      {"DEL", 5, true, 0},
      {"FIEL", 1, true, OP_FIELDNAME},
      {"FIELDNAM", 1, true, OP_FIELDNAME},
      {"FIE", 1, true, 0},
      {"REPLICAT", 2, true, OP_REPLICATE},
      {"TRANSFOR", 2, true, OP_TRANSFORM},
      {"TRANSFORMS", 2, true, 0},
      {"LASTREC", 0, true, OP_RECCOUNT},
      {"LAST", 0, true, OP_RECCOUNT},
      {"RECCOUN", 0, true, OP_RECCOUNT},
      {"RTRIM", 1, true, OP_TRIM},
      {"RTRI", 1, true, OP_TRIM},
      {"TRIM", 1, true, OP_TRIM},
      {"TRI", 1, true, 0},
      {"CMON", 1, true, OP_CMONTH},
      {"PCOUN", 0, true, OP_PCOUNT},
      {"QSELF", 0, true, OP_PUSHSELF},
      {"QSUPER", 0, true, OP_PUSHSUPER},
      {"TYPE", 1, true, OP_MACROTYPE},
      {"DEVPO", 2, true, 200},
      {"PCOL", 0, true, 203},
      {"PROW", 0, true, 204},
      {"SETPO", 2, true, OP_SETPOS},
      {"ROW", 0, true, OP_ROW},
      {"COL", 1, false, 0},
      {"BREAK", 1, true, OP_BREAK},
      {"MYFUNC", 0, true, 0},
      {"MYFUNC", 9, true, 0},
      {"len", 1, true, 0},  // names arrive upper case; this one is not an entry
  };
  for (const Case& c : cases) {
    // Starts at a value no row expects, so an accepted lookup that forgot to write 0 for an
    // ordinary call would be noticed.
    u8 opcode = 0xEE;
    EXPECT_EQ(LookupIntrinsic(c.name, c.args, opcode), c.accepted) << c.name << "/" << c.args;
    // The opcode is compared only for accepted rows; the 0 in the refused rows is a filler and
    // promises nothing about the output.
    if (c.accepted) {
      EXPECT_EQ(opcode, c.opcode) << c.name << "/" << c.args;
    }
  }
}

TEST(MacroIntrinsics, SixtyFiveFunctionsAndTheirAbbreviations) {
  // Every entry that is a prefix of the next longer entry with the same
  // opcode is an abbreviation; the rest are the functions.
  u32 functions = 0;
  for (u32 i = 0; i < kIntrinsicCount; ++i) {
    const IntrinsicEntry& e = kIntrinsicTable[i];
    // The sort order puts a prefix directly before its longer forms, so looking one entry ahead is
    // enough: SUBS and SUBST are skipped and SUBSTR is counted. RTRIM and TRIM share an opcode,
    // but neither begins with the other, so they count as two functions.
    bool abbreviation = i + 1 < kIntrinsicCount && kIntrinsicTable[i + 1].opcode == e.opcode &&
                        std::strncmp(kIntrinsicTable[i + 1].name, e.name, std::strlen(e.name)) == 0;
    if (!abbreviation) ++functions;
    EXPECT_GE(std::strlen(e.name), 2u);
  }
  EXPECT_EQ(functions, 65u);
}

}  // namespace
}  // namespace xbr
