// The macro parser: the grammar, precedence by restructuring, the NOT rule,
// the root acceptance list, number literal kinds and widths, codeblocks,
// arrays, argument lists, aliases (chains and the &-field form), intrinsic
// calls, the token limit and the nesting bound.  Trees are compared through
// a small prefix printer; every parse, accepted or refused, must give back
// every byte it took.

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/runtime_fixture.h"
#include "macro/ast.h"
#include "macro/lexer.h"
#include "macro/parser.h"

namespace xbr {
namespace {

// Feeds macro texts to macro_parse and compares the tree that comes back with an expected string.
// Each table row goes through check() to parse(), which parses the text, prints the tree with
// show(), frees it with FreeExpression and then compares bytes_in_use() with the count taken at
// the start. A null expectation means the text must be refused. show() and show_list() call each
// other to walk the tree, and op_text() spells the binary operators. This small program is there
// to get the runtime started. The last test skips the parser and hands FreeExpression a node built
// by hand.
const char* kTrivial = "module\n  symbol MAIN\nproc MAIN\n  ENDPROC\nendproc\n";

// Declared ahead because show_list() and show() call each other.
std::string show(const MacroNode* n);

// Puts a space before each element instead of between elements, so an empty list adds nothing: f()
// prints as (call F) and {} as (array).
std::string show_list(const MacroList& l) {
  std::string s;
  for (u16 i = 0; i < l.count; ++i) s += " " + show(list_node(l, i));
  return s;
}

// The table is indexed by distance from NK_ASSIGN, so its order must match the order of the node
// kinds; a kind inserted in the middle would shift every spelling after it. Nothing here checks
// the range: show() calls it only once is_binary() has accepted the kind.
const char* op_text(u8 kind) {
  static const char* const kOps[] = {":=", "+=", "-=", "*=", "/=", "%=", "^=", "or", "and", "!",
                                     "=",  "==", "<",  ">",  "<=", ">=", "<>", "$",  "+",   "-",
                                     "*",  "/",  "%",  "^"};
  return kOps[kind - NK_ASSIGN];
}

// Prefix form: leaves as themselves, everything else as (operator operands).
// An & before a node shows its macro flag.
std::string show(const MacroNode* n) {
  // A null child prints as a marker instead of being followed, so a damaged tree shows up as a
  // text mismatch and not as a crash.
  if (!n) return "<null>";
  std::string s = n->macro ? "&" : "";
  char buf[96];
  switch (n->kind) {
    case NK_NIL: return s + "nil";
    case NK_ZERO: return s + "0";
    case NK_ONE: return s + "1";
    case NK_WORD: return s + "w" + std::to_string(n->word);
    case NK_INT: return s + "i" + std::to_string(n->integer);
    case NK_DOUBLE:
      // %g keeps six significant digits, so 1234567890 prints as 1.23457e+09; the width and the
      // decimals follow, as in d1.5:12:1.
      std::snprintf(buf, sizeof buf, "d%g:%d:%d", n->dbl.value, n->dbl.width, n->dbl.decimals);
      return s + buf;
    case NK_EMPTYSTR: return s + "\"\"";
    case NK_STRING:
      // The stored length must agree with the terminating zero, so a wrong length fails here even
      // when the printed text looks right.
      EXPECT_EQ(std::string(n->str.text).size(), n->str.length);
      // The two flags print as m and c before the quote, which tells a&b, printed as mc"A&B", from
      // the literal 'a&b', printed as plain "a&b".
      return s + (n->str.is_macro_name ? "m" : "") + (n->str.compile_it ? "c" : "") + "\"" + n->str.text + "\"";
    case NK_BLOCK: {
      s += "{|";
      // Parameters get a space only between them, while the body comes from show_list() with a
      // leading one; hence {|A B| (:= A B) A}.
      for (u16 i = 0; i < n->block.params.count; ++i) s += (i ? " " : "") + std::string(list_name(n->block.params, i));
      return s + "|" + show_list(n->block.body) + "}";
    }
    case NK_LOGICAL: return s + (n->logical ? ".T." : ".F.");
    case NK_ARRAY: return s + "(array" + show_list(n->elements) + ")";
    case NK_NAME: return s + n->name;
    case NK_REFNAME: return s + "@" + n->name;
    case NK_INDEX: return s + "(index " + show(n->index.base) + show_list(n->index.indexes) + ")";
    case NK_CALL:
      s += "(call";
      // The opcode is printed when it is nonzero, so (call F) also asserts that F was given none.
      if (n->call.opcode) s += "#" + std::to_string(n->call.opcode);
      if (n->call.is_macro_name) s += "m";
      return s + " " + n->call.name + show_list(n->call.args) + ")";
    case NK_LIST: return s + "(list" + show_list(n->items) + ")";
    case NK_SEND:
      // Parentheses are kept in the output because o:m and o:m() differ in the tree even when
      // neither has arguments.
      return s + (n->send.has_parens ? "(send() " : "(send ") + show(n->send.object) + " " + show(n->send.message) +
             show_list(n->send.args) + ")";
    case NK_ALIASED:
      // "()" marks a field written in parentheses and "&" a macro field; a plain alias->name has
      // neither mark.
      return s + "(alias" + (n->aliased.paren_form ? "()" : "") + (n->aliased.macro_form ? "&" : "") + " " +
             show(n->aliased.alias) + " " + show(n->aliased.field) + ")";
    case NK_NOT: return s + "(! " + show(n->operand) + ")";
    case NK_NEGATE: return s + "(neg " + show(n->operand) + ")";
    case NK_PREINC: return s + "(++ " + show(n->operand) + ")";
    case NK_PREDEC: return s + "(-- " + show(n->operand) + ")";
    default:
      // This test keeps op_text() inside its table; other kinds fall through and print their
      // number.
      if (is_binary(n->kind))
        return s + "(" + op_text(n->kind) + " " + show(n->bin.left) + " " + show(n->bin.right) + ")";
      return "<kind " + std::to_string(n->kind) + ">";
  }
}

class MacroParserTest : public test::RuntimeTest {
 protected:
  void SetUp() override { start(kTrivial); }

  // The printed tree, or nullopt when the text is refused.  Checks the
  // subcode of a refusal and that no byte stays allocated either way.
  std::optional<std::string> parse(const std::string& text) {
    // Taken before the parse, so what the runtime itself already holds cancels out in the
    // comparison at the end.
    u32 before = bytes_in_use();
    // The root starts as a non-null dummy pointer, so the null check after a refusal proves that
    // macro_parse cleared it and did not merely leave it alone.
    MacroTree tree{reinterpret_cast<MacroNode*>(1)};
    u16 subcode = 0;
    bool ok = macro_parse(reinterpret_cast<const u8*>(text.data()), static_cast<u32>(text.size()), tree, subcode);
    std::optional<std::string> out;
    if (ok) {
      // The tree must be printed before it is freed; the string then outlives the nodes.
      out = show(tree.root);
      FreeExpression(tree.root);
    } else {
      EXPECT_EQ(tree.root, nullptr) << text;
      EXPECT_EQ(subcode, kMacroSyntaxSubcode) << text;
    }
    // Reached after success and refusal alike, so a partly built tree dropped by the parser is
    // counted too.
    EXPECT_EQ(bytes_in_use(), before) << "bytes kept after " << text;
    // The token state is shared between parses, and must not keep its copy of the text once a
    // parse is over.
    EXPECT_EQ(macro_tokens.copy, nullptr) << text;
    return out;
  }

  struct Case {
    const char* text;
    const char* tree;  // null: refused
  };
  void check(std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
      std::optional<std::string> got = parse(c.text);
      if (c.tree) {
        // value_or turns an unexpected refusal into a readable mismatch instead of reading an
        // empty optional.
        EXPECT_EQ(got.value_or("<refused>"), c.tree) << c.text;
      } else {
        // The message is built only when the expectation fails, which is exactly when got holds a
        // tree to print.
        EXPECT_FALSE(got.has_value()) << c.text << " gave " << *got;
      }
    }
  }
};

// Binary operators group to the left, the power operator included: 2^3^2 is (2^3)^2 = 64, not 2^9
// = 512. Assignments group to the right. Alternative spellings share one node, so ** prints as ^,
// and both # and != print as <>. The literal 1 has a kind of its own, which is why it prints
// without the w that 2 gets.
TEST_F(MacroParserTest, PrecedenceAndAssociativity) {
  check({
      {"1+2*3", "(+ 1 (* w2 w3))"},
      {"1*2+3", "(+ (* 1 w2) w3)"},
      {"8-2-1", "(- (- w8 w2) 1)"},
      {"2^3^2", "(^ (^ w2 w3) w2)"},
      {"2**3*4", "(* (^ w2 w3) w4)"},
      {"a+b*c-d", "(- (+ A (* B C)) D)"},
      {"a/b%c*d", "(* (% (/ A B) C) D)"},
      {"a .or. b .and. c", "(or A (and B C))"},
      {"a .and. b .or. c", "(or (and A B) C)"},
      {"a .or. b .or. c", "(or (or A B) C)"},
      {"a + 1 == b .and. c $ d", "(and (== (+ A 1) B) ($ C D))"},
      {"a < b .or. a >= b", "(or (< A B) (>= A B))"},
      {"a <> b .and. a # b .and. a != b", "(and (and (<> A B) (<> A B)) (<> A B))"},
      {"(1+2)*3", "(* (list (+ 1 w2)) w3)"},
      // An assignment on the right binds to the nearest name on its left.
      {"(a + b := c)", "(list (+ A (:= B C)))"},
      {"(a := b := c)", "(list (:= A (:= B C)))"},
      {"(a := b + c * d)", "(list (:= A (+ B (* C D))))"},
      {"(a += 1, b -= 2, c *= 3, d /= 4, e %= 5, f ^= 6, g **= 7)",
       "(list (+= A 1) (-= B w2) (*= C w3) (/= D w4) (%= E w5) (^= F w6) (^= G w7))"},
  });
}

// NOT takes in arithmetic and comparisons but stops at .and. and .or.: !a + 1 < b negates the
// whole comparison, while !a .and. b negates just a. It may start the right operand of =, .and.
// and .or., but is refused after ==, <, + and a unary sign. Unary plus leaves no node, so +a is
// simply A, yet it still may not stand between ++ and its variable.
TEST_F(MacroParserTest, UnaryOperatorsAndTheNotRule) {
  check({
      {"!a .and. b", "(and (! A) B)"},
      {"!a .and. b .or. c", "(or (and (! A) B) C)"},
      {"!a .or. b .and. c", "(or (! A) (and B C))"},
      {".not. a = b", "(! (= A B))"},
      {"!a = b", "(! (= A B))"},
      {"!a + 1 < b", "(! (< (+ A 1) B))"},
      {"!!a", "(! (! A))"},
      {"(a = !b)", "(list (= A (! B)))"},
      {"a .and. !b", "(and A (! B))"},
      {"a .or. .not. b", "(or A (! B))"},
      {"a == !b", nullptr},
      {"a < !b", nullptr},
      {"a + !b", nullptr},
      {"-!a", nullptr},
      {"+!a", nullptr},
      {"a !b", nullptr},  // ! where a binary operator belongs
      {"!x := 5", nullptr},
      {"(!x := 5)", nullptr},
      {"-a", "(neg A)"},
      {"+a", "A"},
      {"- -a * b", "(* (neg (neg A)) B)"},
      {"a - -1", "(- A (neg 1))"},
      {"-", nullptr},
      {"!", nullptr},
      {"(++x)", "(list (++ X))"},
      {"(--x[1])", "(list (-- (index X 1)))"},
      {"++-x", nullptr},
      {"++!x", nullptr},
      {"(++ +x)", nullptr},
  });
}

// Several forms are refused as the whole text but accepted inside parentheses, because the root is
// then a list: assignments, the single =, sends, and ++, -- or @ before a name. The == comparison
// needs no such wrapping. The text must also be used up entirely, so a leftover name or closing
// parenthesis refuses it.
TEST_F(MacroParserTest, RootAcceptance) {
  check({
      {"x := 5", nullptr},
      {"(x := 5)", "(list (:= X w5))"},
      {"x += 1", nullptr},
      {"a = b", nullptr},
      {"(a = b)", "(list (= A B))"},
      {"a == b", "(== A B)"},
      {"o:name", nullptr},
      {"(o:name)", "(list (send O NAME))"},
      {"++x", nullptr},
      {"--x", nullptr},
      {"@x", nullptr},
      {"a", "A"},
      {"a[1]", "(index A 1)"},
      {"f()", "(call F)"},
      {"cust->name", "(alias CUST NAME)"},
      {"-a", "(neg A)"},
      {"{|| 1}", "{|| 1}"},
      {"{1}", "(array 1)"},
      {"nil", "nil"},
      {"'x'", "\"x\""},
      {".t.", ".T."},
      {"", nullptr},
      {"a b", nullptr},
      {"a)", nullptr},
      {"(1 +)", nullptr},
      {"1 +", nullptr},
  });
}

// Whole numbers move from word to int above 9999 and from int to double above 32767, while 0 and 1
// have their own kinds. A decimal point makes a double even in 1.0 or "5.". In the rows with a
// point, the width is at least ten integer places, plus the point, plus the decimals: 0.25 gives
// 10+1+2 = 13, and 12345678901.5, with eleven integer digits, gives 11+1+1 = 13.
TEST_F(MacroParserTest, NumberLiteralKindsAndWidths) {
  check({
      {"0", "0"},
      {"1", "1"},
      {"2", "w2"},
      {"9999", "w9999"},
      {"10000", "i10000"},
      {"32767", "i32767"},
      {"32768", "d32768:10:0"},
      {"40000", "d40000:10:0"},
      {"100000", "d100000:10:0"},
      {"1234567890", "d1.23457e+09:11:0"},
      {"1.5", "d1.5:12:1"},
      {"0.25", "d0.25:13:2"},
      {"1.0", "d1:12:1"},
      {".5", "d0.5:12:1"},
      {"5.", "d5:11:0"},
      {"12345678901.5", "d1.23457e+10:13:1"},
      {"007", "w7"},
      {"&1", nullptr},
  });
}

// A bracket opens a string where an operand is expected and an index after one, so [a b] is text
// while a[i] is an element; a[i][j] and a[i, j] give the same tree. Omitted arguments become nil,
// so f(,) passes two and f() none. With & in front, a call gets no opcode and no argument check:
// &substr(s) passes here, although SUBSTR(s) is refused.
TEST_F(MacroParserTest, StringsNamesAndCalls) {
  check({
      {"'abc'", "\"abc\""},
      {"[a b]", "\"a b\""},
      {"\"it's\"", "\"it's\""},
      {"''", "\"\""},
      {"'a&b'", "\"a&b\""},
      {"a&b", "mc\"A&B\""},
      {"&a&b", "&mc\"&A&B\""},
      {"&x", "&X"},
      {"&x.", "&X"},
      {"&(x)", "&(list X)"},
      {"&'x'", nullptr},
      {"&.t.", nullptr},
      {"&{1}", nullptr},
      {"&", nullptr},
      {"IF(a, b, c)", "(call IF A B C)"},
      {"IF", "IF"},
      {"IF + 1", nullptr},
      {"IIF(a, 1, 0)", "(call IIF A 1 0)"},
      {"_GET_(a)", "(call __GET A)"},
      {"f(,)", "(call F nil nil)"},
      {"f(a,)", "(call F A nil)"},
      {"f(,a)", "(call F nil A)"},
      {"f(@x, @y)", "(call F @X @Y)"},
      {"f(@x[1])", nullptr},
      {"f(@1)", nullptr},
      {"f(@)", nullptr},
      {"f(a", nullptr},
      {"f(a b)", nullptr},
      {"a&b(1)", "(callm A&B 1)"},
      {"&fn(s)", "&(call FN S)"},
      {"&substr(s)", "&(call SUBSTR S)"},
      {"a[i][j]", "(index A I J)"},
      {"a[i, j]", "(index A I J)"},
      {"(a[i][j]:m)", "(list (send (index A I J) M))"},
      {"a[]", nullptr},
      {"a[1", nullptr},
      {"(o:m(1,))", "(list (send() O M 1 nil))"},
      {"(o:m())", "(list (send() O M))"},
      {"o:m:n(x)", nullptr},  // a send is never the root
      {"(o:m:n(x))", "(list (send() (send O M) N X))"},
      {"(o:1)", nullptr},
      {"f(x)[2]", "(index (call F X) w2)"},
      {"()", "(list nil)"},
      {"(a,)", "(list A nil)"},
      {"(a, b, c)", "(list A B C)"},
      {"(@x)", "(list @X)"},
  });
  // Names keep 58 characters.
  std::string name(70, 'N');
  // An overlong name is cut, not refused: of 70 characters the first 58 stay, for a variable as
  // for a function.
  EXPECT_EQ(parse(name).value_or(""), std::string(58, 'N'));
  EXPECT_EQ(parse(name + "()").value_or(""), "(call " + std::string(58, 'N') + ")");
}

// The opcode depends on the name and the number of arguments: SUBSTR has 189 with two and 190 with
// three, and is refused with one. LEN(,) fails because its two omitted arguments count as two. The
// check also applies inside lists and codeblocks. A name that does not match, such as DEL or
// MYFUNC, stays an ordinary call.
TEST_F(MacroParserTest, IntrinsicCallsCarryTheirOpcode) {
  check({
      {"SUBSTR(s, 2)", "(call#189 SUBSTR S w2)"},
      {"substr(s, 2, 3)", "(call#190 SUBSTR S w2 w3)"},
      {"SUBSTR(s)", nullptr},
      {"STR(1, 2, 3, 4)", nullptr},
      {"LEN(a, b)", nullptr},
      {"LEN(,)", nullptr},  // empty arguments count
      {"len(a)", "(call#173 LEN A)"},
      {"DELE()", "(call#129 DELE)"},
      {"DEL()", "(call DEL)"},
      {"EVAL(b, 1)", "(call#61 EVAL B 1)"},
      {"EVAL()", nullptr},
      {"MYFUNC(1, 2, 3)", "(call MYFUNC 1 w2 w3)"},
      {"(x := LEN(1, 2))", nullptr},
      {"{|| DATE(1)}", nullptr},
  });
}

// A codeblock needs at least one expression and refuses a trailing comma, whereas an array may be
// empty and turns an omitted element into nil: {1,} has two elements. A parameter may not repeat
// within one block, but a nested block may use the outer name again.
TEST_F(MacroParserTest, CodeblocksAndArrays) {
  check({
      {"{|a, a| a}", nullptr},
      {"{|a,| a}", nullptr},
      {"{||}", nullptr},
      {"{|| 1, 2}", "{|| 1 w2}"},
      {"{|x| x * 2}", "{|X| (* X w2)}"},
      {"{|a, b| a := b, a}", "{|A B| (:= A B) A}"},
      {"{|a| {|a| a}}", "{|A| {|A| A}}"},
      {"{|1| 1}", nullptr},
      {"{|a b| 1}", nullptr},
      {"{|a| 1", nullptr},
      {"{|| 1,}", nullptr},
      {"{1,}", "(array 1 nil)"},
      {"{}", "(array)"},
      {"{,}", "(array nil nil)"},
      {"{1, {2, 3}, 'x'}", "(array 1 (array w2 w3) \"x\")"},
      {"{1 2}", nullptr},
      {"{1", nullptr},
  });
  // Parameters keep 57 characters: two that differ only beyond them repeat.
  std::string a(60, 'P');
  EXPECT_FALSE(parse("{|" + a + "1, " + a + "2| 1}").has_value());
  // Alone, the long parameter is cut and accepted; the limit is one character below the 58 of
  // ordinary names.
  EXPECT_EQ(parse("{|" + a + "| 1}").value_or(""), "{|" + std::string(57, 'P') + "| 1}");
}

// The left side may be a name, an indexed element, a parenthesised list or the number 1; strings,
// arrays, blocks, function calls and sends are among those refused. The right side is a name or a
// parenthesised part. There a single expression loses its list, so cust->(a) holds A directly,
// while two expressions stay a list. The arrow binds tighter than arithmetic.
TEST_F(MacroParserTest, Aliases) {
  check({
      {"cust->name", "(alias CUST NAME)"},
      {"1->x", "(alias 1 X)"},
      {"(n)->x", "(alias (list N) X)"},
      {"a[1]->x", "(alias (index A 1) X)"},
      {"'a'->x", nullptr},
      {"''->x", nullptr},
      {"{1}->x", nullptr},
      {"{|| 1}->x", nullptr},
      {".T.->x", nullptr},
      {"nil->x", nullptr},
      {"10000->x", nullptr},
      {"1.5->x", nullptr},
      {"f()->x", nullptr},
      {"a&b->x", nullptr},
      {"o:m->x", nullptr},
      {"cust->f(1)", nullptr},
      {"cust->", nullptr},
      {"cust->1", nullptr},
      {"cust->(a)", "(alias() CUST A)"},
      {"cust->(a, b + 1)", "(alias() CUST (list A (+ B 1)))"},
      {"cust->()", nullptr},
      {"cust->name + 1", "(+ (alias CUST NAME) 1)"},
      {"field->name", "(alias FIELD NAME)"},
      {"(cust->name := 1)", "(list (:= (alias CUST NAME) 1))"},
  });
}

// In a->b->c the field B becomes the alias of C and A is dropped, so the result has the shape of
// b->c. The dropped nodes must be freed as well, which the byte count in parse() checks.
TEST_F(MacroParserTest, AliasChainsReadAsTheyStore) {
  // The last alias names the field's workarea, for reading and for storing.
  check({
      {"a->b->c", "(alias B C)"},
      {"1->b->c", "(alias B C)"},
      {"a->b->c->d", "(alias C D)"},
      {"(a->b->c := 1)", "(list (:= (alias B C) 1))"},
      {"a->(x)->c", "(alias X C)"},
  });
}

// The & marks both the alias node and its field. Parentheses after it remain a list, as in &(list
// X), and do not set the mark that cust->(a) gets. A literal cannot be the macro field.
TEST_F(MacroParserTest, AliasWithMacroField) {
  // alias->&name ends on the token after the name: what follows is parsed
  // as usual, and the form can be read or assigned.
  check({
      {"cust->&fld", "(alias& CUST &FLD)"},
      {"cust->&fld.", "(alias& CUST &FLD)"},
      {"cust->&fld + 1", "(+ (alias& CUST &FLD) 1)"},
      {"f(cust->&fld, 2)", "(call F (alias& CUST &FLD) w2)"},
      {"(cust->&fld)", "(list (alias& CUST &FLD))"},
      {"(cust->&fld := 1)", "(list (:= (alias& CUST &FLD) 1))"},
      {"cust->&(x)", "(alias& CUST &(list X))"},
      {"cust->&f&g", "(alias& CUST &mc\"&F&G\")"},
      {"cust->&", nullptr},
      {"cust->&1", nullptr},
  });
}

TEST_F(MacroParserTest, TokenLimit) {
  // -1+1+...: 2n tokens for n ones.
  std::string text = "-1";
  for (int i = 1; i < 127; ++i) text += "+1";  // 254 tokens
  text += "+";
  EXPECT_FALSE(parse(text).has_value());  // 255 tokens, but incomplete
  text += "1";                            // 256 tokens
  // The sum is complete now, so the count alone refuses it: 2 tokens for -1, 126 times 2 in the
  // loop, and 2 more make 256.
  EXPECT_FALSE(parse(text).has_value());
  std::string ok = "1";
  // One token plus 127 times two is 255, the largest count accepted.
  for (int i = 1; i < 128; ++i) ok += "+1";  // 255 tokens
  std::optional<std::string> tree = parse(ok);
  ASSERT_TRUE(tree.has_value());
  // The outermost node is the last +, so the text opens with nested sums; grouping to the right
  // would start with "(+ 1 ".
  EXPECT_EQ(tree->substr(0, 12), "(+ (+ (+ (+ ");  // left-associative all the way
}

TEST_F(MacroParserTest, DeepNestingWithinTheLimitParses) {
  // 127 parentheses around one name: 255 tokens, the deepest a text can nest.
  std::string parens = std::string(127, '(') + "x" + std::string(127, ')');
  std::optional<std::string> tree = parse(parens);
  ASSERT_TRUE(tree.has_value());
  EXPECT_EQ(tree->substr(0, 12), "(list (list ");
  // 254 NOTs before a name: each one nests two levels.
  std::optional<std::string> nots = parse(std::string(254, '!') + "x");
  ASSERT_TRUE(nots.has_value());
  EXPECT_EQ(nots->substr(0, 8), "(! (! (!");
  // A deep refused text gives back everything too.
  EXPECT_FALSE(parse(std::string(127, '(') + "x" + std::string(126, ')') + "+").has_value());
}

TEST_F(MacroParserTest, FreeingANodeOfUnknownKindReportsIt) {
  u32 before = bytes_in_use();
  // Allocated from the tracked heap, since FreeExpression must hand it back there; the zeroed
  // payload leaves no stray pointers.
  MacroNode* node = static_cast<MacroNode*>(mem_alloc_zero(sizeof(MacroNode)));
  node->kind = 19;  // never built: its payload is not followed
  FreeExpression(node);
  // The node itself is released even though its kind is unknown.
  EXPECT_EQ(bytes_in_use(), before);
  std::vector<std::string> shown = boxes();
  // Stops the test here if no box was shown, because the next check reads shown[0].
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find("\"title\": \"Error\", \"text\": \"FreeExpression() de tipo: 19\""), std::string::npos)
      << shown[0];
}

}  // namespace
}  // namespace xbr
