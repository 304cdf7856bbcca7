// The operator instructions: comparisons with their string and mixed-type
// rules, logic, number arithmetic with the 32-bit overflow rules, widths and
// decimals, the string and date forms of PLUS and MINUS, and the VM error
// word of every refused operand pair.  Handlers are called directly on
// operands pushed on a started run-time; a few programs check that the
// interpreter reaches them and substitutes an error block's value.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "runtime_fixture.h"
#include "values/arrays.h"
#include "values/heap.h"
#include "vm/handlers.h"

namespace xbr::test {
namespace {

// Checks the operator handlers row by row: a table line names operands, a handler and what must
// come back. The helpers binary() and unary() push the operands above the current stack top, call
// the handler, check the stack depth, copy what is left into an Outcome and put the top back, so
// rows do not see each other's leftovers. Comparison rows run through seven handlers each, using
// parallel tables. The program text below is loaded by SetUp before each test; only the last two
// tests run its procedures, through call(), to cover the path from instruction to handler and
// error block.
constexpr const char* kProgram = R"(
module
  symbol MAIN public
  symbol DIVIDE public
  symbol COMBINE public
  symbol ERRORBLOCK

proc MAIN
  LINE 0
  ENDPROC
endproc

; DIVIDE(a, b): a / b with an error block that answers 0
proc DIVIDE
  LINE 0
  FRAME 2 0
  PUSHSYMNIL ERRORBLOCK
  PUSHBLOCK {
    FRAME 1 0
    ZERO
    ENDBLOCK
  }
  DO 1
  PUSHLOCAL 1
  PUSHLOCAL 2
  DIV
  RETVALUE
  ENDPROC
endproc

; COMBINE(a, b, c): (a + b) * c - 1 < 100 .AND. .NOT. .F.
proc COMBINE
  LINE 0
  FRAME 3 0
  PUSHLOCAL 1
  PUSHLOCAL 2
  PLUS
  PUSHLOCAL 3
  MULT
  ONE
  MINUS
  PUSHINT 100
  LT
  FALSE
  NOT
  AND
  RETVALUE
  ENDPROC
endproc
)";

// Julian day numbers of 1 January and 1 February 2024.
constexpr u32 kJan1 = 2460311;
// Exactly 31 more than kJan1; the date rows count on that difference in both directions.
constexpr u32 kFeb1 = 2460342;

using Handler = u16 (*)();

// The rows expect integers built here to carry width 10 and 0 decimals, which is how a result that
// keeps the left width is told from one that resets it to 0.
Item num(i32 v) { return long_item(v); }
// Takes decimals before width, the reverse of set_double, because nearly all rows care about
// decimals and leave the width at 0.
Item dbl(double v, u16 decimals, u16 width = 0) {
  Item it;
  set_double(it, v, width, decimals);
  return it;
}
Item str(const char* text) { return string_literal(text); }
// A memo is a string Item with another type tag; text and length stay those of the literal.
Item memo(const char* text) {
  Item it = string_literal(text);
  it.type = T_MEMO;
  return it;
}

// Which fields mean something depends on the word: after binary() only result is filled when word
// is 0, and only left and right when it is not. unary() fills both result and left from the one
// slot.
struct Outcome {
  u16 word;
  Item result;      // the top after success
  Item left, right; // the operands as left on the stack after a failure
};

// Gives each test a run-time already started on kProgram, so handlers find a valid stack in areas
// without an interpreter loop around them.
class OperatorsTest : public RuntimeTest {
 protected:
  void SetUp() override { start(kProgram); }

  // Pushes both operands, runs the handler and checks the stack: one Item
  // less on success, both operands still there on failure.
  Outcome binary(Handler op, const Item& l, const Item& r) {
    // The top points at the last used slot, not past it, so the operands land in base[1] and
    // base[2], and a successful result replaces the left operand in base[1].
    Item* base = areas.top;
    *push_slot() = l;
    *push_slot() = r;
    // The handler runs here, while the Outcome is built; the stack is inspected only afterwards.
    Outcome o{op(), {}, {}, {}};
    if (o.word == 0) {
      EXPECT_EQ(areas.top, base + 1);
      o.result = base[1];
    } else {
      EXPECT_EQ(areas.top, base + 2);
      o.left = base[1];
      o.right = base[2];
    }
    // Drops the result or the two refused operands, whichever is there, so a loop over many rows
    // starts each one at the same depth.
    areas.top = base;
    return o;
  }

  Outcome unary(Handler op, const Item& it) {
    Item* base = areas.top;
    *push_slot() = it;
    // Braced initialisers are evaluated left to right, so the handler has finished before base[1]
    // is copied. Both copies therefore show the slot after the call: the result on success, the
    // refused operand on failure.
    Outcome o{op(), base[1], base[1], {}};
    // One operand is replaced in place or left alone, so the depth is the same for success and
    // failure.
    EXPECT_EQ(areas.top, base + 1);
    areas.top = base;
    return o;
  }

  // Builds a one-element array; the element index starts at 1. The new array is picked up from
  // return_item(), and the Item handed back is not on the stack, so a caller that goes on working
  // with it pushes it first.
  Item array_of(i32 first) {
    new_array(1);
    Item a = return_item();
    Item one = num(first);
    array_put(a, 1, one);
    return a;
  }
};

// Stricter than comparing values: type, width, decimals and every other byte must match, so a
// handler that converts an operand before refusing it is caught.
bool same_bytes(const Item& a, const Item& b) { return std::memcmp(&a, &b, sizeof(Item)) == 0; }

// ---------------------------------------------------------------- comparisons

constexpr Handler kComparisons[] = {op_exacteq, op_eq, op_ne, op_lt, op_le, op_gt, op_ge};
// Parallel to kComparisons and kComparisonNames, and to the letters of ComparisonCase::expect.
// Changing the order of one means changing all of them, including every expect string.
constexpr u16 kComparisonWords[] = {0x9046, 0x9047, 0x9048, 0x9049, 0x904A, 0x904B, 0x904C};
constexpr const char* kComparisonNames[] = {"==", "=", "<>", "<", "<=", ">", ">="};

// For example, 1 vs 2 is FFTTTFF: == and = false, <> < and <= true, > and >= false.
struct ComparisonCase {
  const char* what;
  Item l, r;
  // One letter per operator ==, =, <>, <, <=, >, >=: T true, F false,
  // E the operator's argument error.
  const char* expect;
};

class ComparisonTest : public OperatorsTest {
 protected:
  // The expect string must have at least seven letters, one per handler. A letter other than E or
  // T is read as false, so a typing slip there turns into an F.
  void check(const ComparisonCase& c) {
    for (int i = 0; i < 7; ++i) {
      SCOPED_TRACE(std::string(c.what) + " " + kComparisonNames[i]);
      Outcome o = binary(kComparisons[i], c.l, c.r);
      if (c.expect[i] == 'E') {
        EXPECT_EQ(o.word, kComparisonWords[i]);
        EXPECT_TRUE(same_bytes(o.left, c.l));
        EXPECT_TRUE(same_bytes(o.right, c.r));
        continue;
      }
      // Stops this row only: the assertion returns from check(), and the caller's loop goes on
      // with the next row. Without it the lines below would judge a result that was never filled
      // in.
      ASSERT_EQ(o.word, 0);
      EXPECT_EQ(o.result.type, T_LOGICAL);
      EXPECT_EQ(o.result.v.u, c.expect[i] == 'T' ? 1u : 0u);
    }
  }
};

TEST_F(ComparisonTest, NumbersDatesAndLogicals) {
  // A NaN is unequal to itself, so only <> is true. This also rules out computing <= as the
  // negation of >, which would answer true here.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const ComparisonCase cases[] = {
      {"1 vs 2", num(1), num(2), "FFTTTFF"},
      {"2 vs 2", num(2), num(2), "TTFFTFT"},
      {"-1 vs 1 (signed)", num(-1), num(1), "FFTTTFF"},
      {"1.5 vs 1", dbl(1.5, 1), num(1), "FFTFFTT"},
      {"1 vs 1.0", num(1), dbl(1.0, 1), "TTFFTFT"},
      {"date vs the same day as a double", date_item(kJan1), dbl(kJan1, 0), "TTFFTFT"},
      {"double vs a later date", dbl(kJan1, 0), date_item(kFeb1), "FFTTTFF"},
      {"date vs date", date_item(kFeb1), date_item(kJan1), "FFTFFTT"},
      {".F. vs .T.", logical_item(false), logical_item(true), "FFTTTFF"},
      {"NaN vs NaN", dbl(nan, 0), dbl(nan, 0), "FFTFFFF"},
  };
  for (const ComparisonCase& c : cases) check(c);
}

// With EXACT off, = stops at the end of the right operand: "abc" = "ab" holds, "ab" = "abc" does
// not, and an empty right side matches any text. The ordering operators follow the same rule, so
// "abc" > "ab" is false while >= is true. The == operator ignores the prefix rule. The flag is not
// set here; the test relies on it being off after start.
TEST_F(ComparisonTest, StringsWithExactOff) {
  const ComparisonCase cases[] = {
      {"abc vs ab", str("abc"), str("ab"), "FTFFTFT"},
      {"ab vs abc", str("ab"), str("abc"), "FFTTTFF"},
      {"abc vs empty", str("abc"), str(""), "FTFFTFT"},
      {"empty vs abc", str(""), str("abc"), "FFTTTFF"},
      {"empty vs empty", str(""), str(""), "TTFFTFT"},
      {"abc vs abc", str("abc"), str("abc"), "TTFFTFT"},
      {"ab vs ab  (blanks count)", str("ab"), str("ab  "), "FFTTTFF"},
      {"abd vs abc", str("abd"), str("abc"), "FFTFFTT"},
      // The national collation: N < Ñ < O, accents equal to plain letters,
      // while == compares bytes.
      {"Ñ vs N", str("\xD1"), str("N"), "FFTFFTT"},
      {"Ñ vs O", str("\xD1"), str("O"), "FFTTTFF"},
      {"á vs a", str("\xE1"), str("a"), "FTFFTFT"},
      {"memo abc vs ab", memo("abc"), str("ab"), "FTFFTFT"},
      {"abc vs memo abc", str("abc"), memo("abc"), "TTFFTFT"},
  };
  for (const ComparisonCase& c : cases) check(c);
}

// With EXACT on, the prefix match is gone and trailing blanks still count, so "ab  " is greater
// than "ab". One exception survives: an empty right operand still equals any string, though not
// the other way round.
TEST_F(ComparisonTest, StringsWithExactOn) {
  settings.logical[SET_EXACT] = 1;
  const ComparisonCase cases[] = {
      {"abc vs ab", str("abc"), str("ab"), "FFTFFTT"},
      {"ab vs abc", str("ab"), str("abc"), "FFTTTFF"},
      {"abc vs empty", str("abc"), str(""), "FTFFTFT"},
      {"empty vs abc", str(""), str("abc"), "FFTTTFF"},
      {"ab   vs ab", str("ab  "), str("ab"), "FFTFFTT"},
      {"Ñ vs N", str("\xD1"), str("N"), "FFTFFTT"},
  };
  for (const ComparisonCase& c : cases) check(c);
}

// NIL may be tested with ==, = and <> against other types but has no order. Arrays answer only to
// ==, and by identity, so equal contents give false. An integer and a date are refused even when
// both hold 5, although a double and a date do compare.
TEST_F(ComparisonTest, NilArraysAndRefusedPairs) {
  const Item a = array_of(1);
  const Item b = array_of(1);  // equal contents, another array
  Item sym;
  sym.type = T_SYMBOL;
  sym.aux = sym.width = sym.decimals = 0;
  // The whole union is cleared before the symbol pointer is stored, so bytes the pointer might not
  // cover have a known value when same_bytes looks at them.
  sym.v.bits = 0;
  sym.v.sym = find_or_create("MAIN");
  Item alias = nil_item();
  alias.type = T_ALIAS;
  alias.v.u = 1;
  Item word = num(3);
  word.type = T_WORD;
  // Arrays stay reachable on the stack while the cases run.
  *push_slot() = a;
  *push_slot() = b;
  const ComparisonCase cases[] = {
      {"NIL vs 5", nil_item(), num(5), "FFTEEEE"},
      {"5 vs NIL", num(5), nil_item(), "FFTEEEE"},
      {"NIL vs a string", nil_item(), str(""), "FFTEEEE"},
      {"NIL vs NIL", nil_item(), nil_item(), "TTFEEEE"},
      {"an array vs itself", a, a, "TEEEEEE"},
      {"arrays with equal contents", a, b, "FEEEEEE"},
      {"an integer vs a date", num(5), date_item(5), "EEEEEEE"},
      {"a date vs an integer", date_item(5), num(5), "EEEEEEE"},
      {"a string vs a number", str("1"), num(1), "EEEEEEE"},
      {"a logical vs a number", logical_item(true), num(1), "EEEEEEE"},
      {"an array vs a number", a, num(1), "EEEEEEE"},
      {"two symbols", sym, sym, "EEEEEEE"},
      {"two aliases", alias, alias, "EEEEEEE"},
      {"two words", word, word, "EEEEEEE"},
  };
  for (const ComparisonCase& c : cases) check(c);
  // binary() has restored the top after each row, so the two arrays are the only Items to remove.
  areas.top -= 2;
}

// Even == refuses blocks, including a block against itself, where an array against itself answers
// true. The block is pushed first to keep it on the stack during the checks.
TEST_F(ComparisonTest, TwoBlocksAreRefused) {
  new_block_object();
  Item block = return_item();
  *push_slot() = block;
  check({"two blocks", block, block, "EEEEEEE"});
  pop();
}

// ---------------------------------------------------------------- logic

TEST_F(OperatorsTest, LogicCombinesLogicalsOnly) {
  // The value field counts only when word is 0. A number is not taken as a logical: 0 is refused
  // rather than read as false, on either side of the operator.
  struct Case {
    Handler op;
    Item l, r;
    u16 word;
    bool value;
  } cases[] = {
      {op_and, logical_item(true), logical_item(true), 0, true},
      {op_and, logical_item(true), logical_item(false), 0, false},
      {op_and, logical_item(false), logical_item(false), 0, false},
      {op_or, logical_item(false), logical_item(true), 0, true},
      {op_or, logical_item(false), logical_item(false), 0, false},
      {op_and, logical_item(true), num(1), 0x904E, false},
      {op_and, nil_item(), logical_item(true), 0x904E, false},
      {op_or, num(0), logical_item(false), 0x904F, false},
  };
  for (const Case& c : cases) {
    Outcome o = binary(c.op, c.l, c.r);
    ASSERT_EQ(o.word, c.word);
    if (c.word == 0) {
      EXPECT_EQ(o.result.type, T_LOGICAL);
      EXPECT_EQ(o.result.v.u, c.value ? 1u : 0u);
    }
  }
  EXPECT_EQ(unary(op_not, logical_item(false)).result.v.u, 1u);
  EXPECT_EQ(unary(op_not, logical_item(true)).result.v.u, 0u);
  // A refused .NOT. has its own word and must leave its operand untouched, like the two-operand
  // handlers.
  Outcome o = unary(op_not, num(0));
  EXPECT_EQ(o.word, 0x884D);
  EXPECT_TRUE(same_bytes(o.left, num(0)));
}

// ---------------------------------------------------------------- numbers

struct NumberCase {
  // The expected value is a double for both result types; each 32-bit integer fits in a double
  // exactly, so nothing is lost for T_LONG rows.
  const char* what;
  Handler op;
  Item l, r;
  u16 type;
  double value;
  u16 width, decimals;
};

// Width and decimals are checked as well as the value. The ASSERT leaves only this helper, so a
// refused row does not end the caller's loop.
void expect_number(const Outcome& o, const NumberCase& c) {
  SCOPED_TRACE(c.what);
  ASSERT_EQ(o.word, 0);
  EXPECT_EQ(o.result.type, c.type);
  if (c.type == T_LONG) {
    EXPECT_EQ(o.result.v.l, static_cast<i32>(c.value));
  } else {
    EXPECT_DOUBLE_EQ(o.result.v.d, c.value);
  }
  EXPECT_EQ(o.result.width, c.width);
  EXPECT_EQ(o.result.decimals, c.decimals);
}

// The limits are tighter than the 32-bit range: a sum of 2147483647 or -2147483648 would fit but
// already becomes a double, while 2147483646 stays an integer. The two operators also differ in
// format once they leave the range: PLUS gives width 0 and the decimals of SET_DECIMALS, MINUS
// keeps the left width and gives 0 decimals.
TEST_F(OperatorsTest, IntegerSumsAndDifferencesLeaveTheRangeAsDoubles) {
  const NumberCase cases[] = {
      {"2147483645 + 1", op_plus, num(2147483645), num(1), T_LONG, 2147483646.0, 10, 0},
      {"2147483646 + 1", op_plus, num(2147483646), num(1), T_DOUBLE, 2147483647.0, 0, 2},
      {"2147483647 + 1", op_plus, num(2147483647), num(1), T_DOUBLE, 2147483648.0, 0, 2},
      {"-2147483647 + -1", op_plus, num(-2147483647), num(-1), T_DOUBLE, -2147483648.0, 0, 2},
      {"-5 + 3 keeps the left width", op_plus, long_item(-5), num(3), T_LONG, -2.0, 10, 0},
      {"-2147483646 - 1", op_minus, num(-2147483646), num(1), T_LONG, -2147483647.0, 10, 0},
      {"-2147483647 - 2", op_minus, num(-2147483647), num(2), T_DOUBLE, -2147483649.0, 10, 0},
      {"2147483647 - -1", op_minus, num(2147483647), num(-1), T_DOUBLE, 2147483648.0, 10, 0},
  };
  for (const NumberCase& c : cases) expect_number(binary(c.op, c.l, c.r), c);

  // Only the decimals of the overflowing sum follow the setting: the same row gave 2 before and
  // must give 4 now.
  settings.number[SET_DECIMALS] = 4;
  const NumberCase four = {"2147483646 + 1, 4 decimals", op_plus, num(2147483646), num(1),
                           T_DOUBLE, 2147483647.0, 0, 4};
  expect_number(binary(four.op, four.l, four.r), four);
  // A narrow left operand keeps its width in an overflowing difference.
  const NumberCase narrow = {"width 3", op_minus, [] { Item i = num(-2147483647); i.width = 3; return i; }(),
                             num(5), T_DOUBLE, -2147483652.0, 3, 0};
  expect_number(binary(narrow.op, narrow.l, narrow.r), narrow);
}

// Each operator has its own rule for decimals. Multiplication adds them (1 + 2 = 3, and 5 + 6 = 11
// is cut to 9); plus and minus take the larger, with the same limit; the others here show 2. The
// width is 0 in all rows, even where the left operand has 8. Integers give a double from * as
// well. A power of base 0 is 0 even for exponents 0 and -1, unlike std::pow.
TEST_F(OperatorsTest, ArithmeticWidthsAndDecimals) {
  const NumberCase cases[] = {
      {"7 / 2", op_div, num(7), num(2), T_DOUBLE, 3.5, 0, 2},
      {"7 * 2", op_mult, num(7), num(2), T_DOUBLE, 14.0, 0, 0},
      {"1.5 * 2.25", op_mult, dbl(1.5, 1), dbl(2.25, 2), T_DOUBLE, 3.375, 0, 3},
      {"decimals of * cut to 9", op_mult, dbl(1.0, 5), dbl(2.0, 6), T_DOUBLE, 2.0, 0, 9},
      {"1.5 + 2.25", op_plus, dbl(1.5, 1, 8), dbl(2.25, 2), T_DOUBLE, 3.75, 0, 2},
      {"decimals of + cut to 9", op_plus, dbl(1.0, 12), dbl(1.0, 3), T_DOUBLE, 2.0, 0, 9},
      {"3 + 1.5", op_plus, num(3), dbl(1.5, 1), T_DOUBLE, 4.5, 0, 1},
      {"2.5 - 1", op_minus, dbl(2.5, 1), num(1), T_DOUBLE, 1.5, 0, 1},
      {"decimals of - cut to 9", op_minus, dbl(1.0, 10), dbl(1.0, 0), T_DOUBLE, 0.0, 0, 9},
      {"1.5 + a date", op_plus, dbl(1.5, 1), date_item(kJan1), T_DOUBLE, kJan1 + 1.5, 0, 1},
      {"-7 % 3", op_mod, num(-7), num(3), T_DOUBLE, -1.0, 0, 2},
      {"7 % -3", op_mod, num(7), num(-3), T_DOUBLE, 1.0, 0, 2},
      {"7.5 % 2", op_mod, dbl(7.5, 1), num(2), T_DOUBLE, 1.5, 0, 2},
      {"0 ^ 0", op_power, num(0), num(0), T_DOUBLE, 0.0, 0, 2},
      {"0 ^ -1", op_power, num(0), num(-1), T_DOUBLE, 0.0, 0, 2},
      {"2 ^ 0", op_power, num(2), num(0), T_DOUBLE, 1.0, 0, 2},
      {"2 ^ 10", op_power, num(2), num(10), T_DOUBLE, 1024.0, 0, 2},
      {"4 ^ 0.5", op_power, num(4), dbl(0.5, 1), T_DOUBLE, 2.0, 0, 2},
  };
  for (const NumberCase& c : cases) expect_number(binary(c.op, c.l, c.r), c);
}

TEST_F(OperatorsTest, IntegerRemaindersAreFmodsBitForBit) {
  // Two integers take the integer remainder: it must be the double fmod
  // gives, a zero remainder of a negative dividend being -0.
  const i32 pairs[][2] = {{-6, 3},     {6, -3},         {-7, 3},   {7, -3},         {0, -5},
                          {INT32_MIN, -1}, {INT32_MIN, 7}, {INT32_MAX, 2}, {-2147483647, 10}, {13, 13}};
  for (const auto& p : pairs) {
    const Outcome o = binary(op_mod, num(p[0]), num(p[1]));
    ASSERT_EQ(o.word, 0) << p[0] << " % " << p[1];
    const Item& r = o.result;
    ASSERT_EQ(r.type, T_DOUBLE) << p[0] << " % " << p[1];
    // The sign follows the dividend, so -6 % 3 must be -0.0 and 0 % -5 must be +0.0. INT32_MIN
    // with -1 is in the list because the C++ integer remainder is undefined for that pair, while
    // fmod gives -0.0.
    const double want = std::fmod(double(p[0]), double(p[1]));
    // Compares the bytes because == treats 0.0 and -0.0 as equal and would miss a lost sign.
    EXPECT_EQ(std::memcmp(&r.v.d, &want, sizeof want), 0) << p[0] << " % " << p[1] << " gave " << r.v.d;
  }
}

// Negation resets the width to 0, while ++ and -- keep it: 2.5 with width 8 gives width 0 when
// negated and 8 after --. Negating -2147483648 wraps to itself and stays an integer, but stepping
// past either end of the range moves to a double.
TEST_F(OperatorsTest, OneOperandArithmetic) {
  const Item narrow_double = dbl(2.5, 1, 8);
  const Item date = date_item(kJan1);
  struct Case {
    const char* what;
    Handler op;
    Item in;
    u16 type;
    double value;
    u16 width, decimals;
  } cases[] = {
      {"-5", op_negate, num(5), T_LONG, -5.0, 0, 0},
      {"-(-2147483648)", op_negate, num(INT32_MIN), T_LONG, -2147483648.0, 0, 0},
      {"-2.5", op_negate, narrow_double, T_DOUBLE, -2.5, 0, 1},
      {"1++", op_inc, num(1), T_LONG, 2.0, 10, 0},
      {"2147483647++", op_inc, num(INT32_MAX), T_DOUBLE, 2147483648.0, 10, 0},
      {"-2147483648--", op_dec, num(INT32_MIN), T_DOUBLE, -2147483649.0, 10, 0},
      {"-2147483648++", op_inc, num(INT32_MIN), T_LONG, -2147483647.0, 10, 0},
      {"2.5--", op_dec, narrow_double, T_DOUBLE, 1.5, 8, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome o = unary(c.op, c.in);
    ASSERT_EQ(o.word, 0);
    EXPECT_EQ(o.result.type, c.type);
    if (c.type == T_LONG) {
      EXPECT_EQ(o.result.v.l, static_cast<i32>(c.value));
    } else {
      EXPECT_DOUBLE_EQ(o.result.v.d, c.value);
    }
    EXPECT_EQ(o.result.width, c.width);
    EXPECT_EQ(o.result.decimals, c.decimals);
  }
  // Stepping a date moves it by one day and keeps the date type.
  Outcome next = unary(op_inc, date);
  EXPECT_EQ(next.result.type, T_DATE);
  EXPECT_EQ(next.result.v.u, kJan1 + 1);
  EXPECT_EQ(unary(op_dec, date).result.v.u, kJan1 - 1);
}

// ---------------------------------------------------------------- dates

TEST_F(OperatorsTest, DateArithmetic) {
  // The value is an i64 so that one field can hold both unsigned day numbers and a negative
  // difference. A fraction is dropped before it is applied, so 2.9 moves a date by 2 days in
  // either direction, not 3.
  struct Case {
    const char* what;
    Handler op;
    Item l, r;
    u16 type;
    i64 value;
  } cases[] = {
      {"1 January + 31", op_plus, date_item(kJan1), num(31), T_DATE, kFeb1},
      {"date + 2.9 (truncated)", op_plus, date_item(kJan1), dbl(2.9, 1), T_DATE, kJan1 + 2},
      {"date + -1", op_plus, date_item(kJan1), num(-1), T_DATE, kJan1 - 1},
      {"date + date adds day numbers", op_plus, date_item(kJan1), date_item(3), T_DATE, kJan1 + 3},
      {"1 February - 31", op_minus, date_item(kFeb1), num(31), T_DATE, kJan1},
      {"date - 2.9 (truncated)", op_minus, date_item(kFeb1), dbl(2.9, 1), T_DATE, kFeb1 - 2},
      {"date - earlier date", op_minus, date_item(kFeb1), date_item(kJan1), T_LONG, 31},
      {"date - later date", op_minus, date_item(kJan1), date_item(kFeb1), T_LONG, -31},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome o = binary(c.op, c.l, c.r);
    ASSERT_EQ(o.word, 0);
    ASSERT_EQ(o.result.type, c.type);
    if (c.type == T_LONG) {
      // The difference of two dates must be signed: 2460311 - 2460342 is -31, not a large unsigned
      // number.
      EXPECT_EQ(o.result.v.l, c.value);
      EXPECT_EQ(o.result.width, 0);
    } else {
      EXPECT_EQ(o.result.v.u, static_cast<u32>(c.value));
    }
  }
}

// ---------------------------------------------------------------- strings

TEST_F(OperatorsTest, StringPlusAndMinus) {
  // MINUS moves the trailing blanks of the left operand to the end of the result instead of
  // removing them, so the length is still the sum of both: "ab  " - "cd" is "abcd  ", 4 + 2 = 6
  // characters. Blanks inside the left text and at the end of the right one stay where they are.
  struct Case {
    Handler op;
    Item l, r;
    const char* expect;
  } cases[] = {
      {op_plus, str("ab"), str("cd"), "abcd"},
      {op_plus, str(""), str(""), ""},
      {op_plus, memo("ab"), str("cd"), "abcd"},
      {op_plus, str("ab "), memo(" cd"), "ab  cd"},
      {op_minus, str("ab  "), str("cd"), "abcd  "},
      {op_minus, str("   "), str("x"), "x   "},
      {op_minus, str("a b "), str(""), "a b "},
      {op_minus, str("a\t"), str("b"), "a\tb"},  // only the space is a blank
      {op_minus, str("ab"), str("cd  "), "abcd  "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expect);
    Outcome o = binary(c.op, c.l, c.r);
    ASSERT_EQ(o.word, 0);
    // A memo operand does not carry its type over; the result is a plain string.
    EXPECT_EQ(o.result.type, T_STRING);
    EXPECT_EQ(text_of(o.result), c.expect);
  }
}

TEST_F(OperatorsTest, StringResultsBeyondThe32BitLengthAreRefused) {
  // The lengths only: neither text is read before the refusal.
  Item half = str("");
  // Twice this length is 0x100000000, which becomes 0 in 32 bits, so a handler that adds the
  // lengths in a u32 would see an empty result instead of an oversized one.
  half.set_length(0x80000000u);
  Item most = str("");
  // One more character gives 0xFFFFFFFF, which still fits in 32 bits but must be refused too, so a
  // test for wrap-around alone is not enough.
  most.set_length(0xFFFFFFFEu);
  Item one = str("x");
  EXPECT_EQ(binary(op_plus, half, half).word, 0x9051);
  EXPECT_EQ(binary(op_plus, most, one).word, 0x9051);
  EXPECT_EQ(binary(op_minus, one, most).word, 0x9052);
}

// ---------------------------------------------------------------- errors

TEST_F(OperatorsTest, RefusedOperandsGiveTheOperatorsWord) {
  const Item a = array_of(1);
  *push_slot() = a;
  // Operand types are checked before the divisor: "a" / 0 gives the argument word 0x9054, and only
  // a numeric dividend reaches 0x9154. Order matters for dates as well: date + integer works,
  // integer + date is refused, though a double plus a date is accepted elsewhere.
  struct Case {
    const char* what;
    Handler op;
    Item l, r;
    u16 word;
  } cases[] = {
      {"10 / 0", op_div, num(10), num(0), 0x9154},
      {"10 / 0.0", op_div, num(10), dbl(0.0, 2), 0x9154},
      {"10 % 0", op_mod, num(10), num(0), 0x9155},
      {"string / 0", op_div, str("a"), num(0), 0x9054},
      {"string * 2", op_mult, str("a"), num(2), 0x9053},
      {"date * 2", op_mult, date_item(kJan1), num(2), 0x9053},
      {"string % 1", op_mod, str("a"), num(1), 0x9055},
      {"date % 1", op_mod, date_item(kJan1), num(1), 0x9055},
      {".T. ^ 2", op_power, logical_item(true), num(2), 0x9058},
      {"2 ^ NIL", op_power, num(2), nil_item(), 0x9058},
      {"string + 1", op_plus, str("a"), num(1), 0x9051},
      {"1 - string", op_minus, num(1), str("a"), 0x9052},
      {"integer + date", op_plus, num(1), date_item(kJan1), 0x9051},
      {"integer - date", op_minus, num(1), date_item(kJan1), 0x9052},
      {"date + string", op_plus, date_item(kJan1), str("a"), 0x9051},
      {"date - NIL", op_minus, date_item(kJan1), nil_item(), 0x9052},
      {"logical + logical", op_plus, logical_item(true), logical_item(false), 0x9051},
      {"logical - logical", op_minus, logical_item(true), logical_item(false), 0x9052},
      {"NIL + NIL", op_plus, nil_item(), nil_item(), 0x9051},
      {"NIL - NIL", op_minus, nil_item(), nil_item(), 0x9052},
      {"array + array", op_plus, a, a, 0x9051},
      {"array - array", op_minus, a, a, 0x9052},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome o = binary(c.op, c.l, c.r);
    EXPECT_EQ(o.word, c.word);
    EXPECT_TRUE(same_bytes(o.left, c.l));
    EXPECT_TRUE(same_bytes(o.right, c.r));
  }
  // Removes the array pushed at the start, which had to stay on the stack for the array rows.
  pop();

  // Negation refuses a date although ++ and -- accept one.
  struct One {
    Handler op;
    Item in;
    u16 word;
  } ones[] = {
      {op_negate, str("a"), 0x8850},
      {op_negate, date_item(kJan1), 0x8850},
      {op_inc, str("a"), 0x8856},
      {op_inc, logical_item(true), 0x8856},
      {op_dec, nil_item(), 0x8857},
  };
  for (const One& c : ones) {
    Outcome o = unary(c.op, c.in);
    EXPECT_EQ(o.word, c.word);
    EXPECT_TRUE(same_bytes(o.left, c.in));
  }
}

// ---------------------------------------------------------------- programs

TEST_F(OperatorsTest, AnErrorBlockValueReplacesADivisionByZero) {
  Item r = call("DIVIDE", {num(10), num(4)});
  EXPECT_EQ(r.type, T_DOUBLE);
  EXPECT_DOUBLE_EQ(r.v.d, 2.5);
  // DIV refuses the zero divisor, the error block runs, and its ZERO takes the place of the
  // quotient for RETVALUE. The integer type shows that the value came from the block, since a real
  // quotient is a double.
  r = call("DIVIDE", {num(10), num(0)});
  EXPECT_EQ(r.type, T_LONG);
  EXPECT_EQ(r.v.l, 0);
  // The stack must be empty again after the error path too: neither the refused operands nor
  // anything of the block's call may remain.
  EXPECT_EQ(areas.top, areas.bottom);
}

TEST_F(OperatorsTest, TheInterpreterRunsTheOperators) {
  Item r = call("COMBINE", {num(3), num(4), num(14)});  // 97 < 100
  EXPECT_EQ(r.type, T_LOGICAL);
  EXPECT_EQ(r.v.u, 1u);
  // (3 + 4) * 14.5 is 101.5, less 1 is 100.5, so LT gives false and AND keeps it false. The
  // fraction also takes the chain through double arithmetic before the comparison with an integer.
  r = call("COMBINE", {num(3), num(4), dbl(14.5, 1)});  // 100.5 < 100
  EXPECT_EQ(r.v.u, 0u);
  EXPECT_EQ(areas.top, areas.bottom);
}

}  // namespace
}  // namespace xbr::test
