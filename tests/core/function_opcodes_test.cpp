// The function instructions: string, number, date, type, console and
// database functions compiled into single instructions.  Handlers are called
// directly on arguments pushed on a started run-time; a few programs check
// that the interpreter raises their error words with the right subcode and
// operation, substitutes the error block's value, and unwinds after a BREAK.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "console/error_output.h"
#include "convert/dates.h"
#include "rdd/method_table.h"
#include "rdd/workarea.h"
#include "values/workarea_access.h"
#include "runtime_fixture.h"
#include "values/arrays.h"
#include "values/heap.h"
#include "vm/handlers.h"

namespace xbr::test {
namespace {

// Each procedure first installs an error block: it pushes the ERRORBLOCK symbol and a block, and
// DO 1 makes the call. The block receives the error object as its local 1. In SUBSTLEN and
// OPNAMEAT the block's answer takes the place of the failed instruction's result. In the BREAK
// procedures the block never answers: BREAK carries the subcode to the recover label, where
// PUSHRETVAL fetches it and RETVALUE hands it to the test. If nothing fails, SEQEND closes the
// sequence and JUMP done skips the recover part.
constexpr const char* kProgram = R"(
module
  symbol MAIN public
  symbol SUBSTLEN public
  symbol OPNAMEAT public
  symbol BREAKWORD public
  symbol BREAKRLOCK public
  symbol DEFAULTRLOCK public
  symbol BREAKFIELDNAME public
  symbol ERRORBLOCK
  symbol SUBCODE
  symbol OPERATION

proc MAIN
  LINE 0
  ENDPROC
endproc

; SUBSTLEN(x): LEN(x) with an error block that answers e:subcode
proc SUBSTLEN
  LINE 0
  FRAME 1 0
  PUSHSYMNIL ERRORBLOCK
  PUSHBLOCK {
    FRAME 1 0
    PUSHSYM SUBCODE
    PUSHLOCAL 1
    SEND 0
    ENDBLOCK
  }
  DO 1
  PUSHLOCAL 1
  LEN
  RETVALUE
  ENDPROC
endproc

; OPNAMEAT(a, b): AT(a, b) with an error block that answers e:operation
proc OPNAMEAT
  LINE 0
  FRAME 2 0
  PUSHSYMNIL ERRORBLOCK
  PUSHBLOCK {
    FRAME 1 0
    PUSHSYM OPERATION
    PUSHLOCAL 1
    SEND 0
    ENDBLOCK
  }
  DO 1
  PUSHLOCAL 1
  PUSHLOCAL 2
  AT
  RETVALUE
  ENDPROC
endproc

; BREAKWORD(x): WORD(x) inside a sequence; the error block breaks with e:subcode
proc BREAKWORD
  LINE 0
  FRAME 1 0
  PUSHSYMNIL ERRORBLOCK
  PUSHBLOCK {
    FRAME 1 0
    PUSHSYM SUBCODE
    PUSHLOCAL 1
    SEND 0
    BREAK
    ENDBLOCK
  }
  DO 1
  SEQBEGIN recover
  PUSHLOCAL 1
  WORD
  RETVALUE
  SEQEND
  JUMP done
recover:
  PUSHRETVAL
  RETVALUE
done:
  ENDPROC
endproc

; BREAKRLOCK(): RLOCK() inside a sequence; the error block breaks with e:subcode
proc BREAKRLOCK
  LINE 0
  PUSHSYMNIL ERRORBLOCK
  PUSHBLOCK {
    FRAME 1 0
    PUSHSYM SUBCODE
    PUSHLOCAL 1
    SEND 0
    BREAK
    ENDBLOCK
  }
  DO 1
  SEQBEGIN recover
  RLOCK
  RETVALUE
  SEQEND
  JUMP done
recover:
  PUSHRETVAL
  RETVALUE
done:
  ENDPROC
endproc

; DEFAULTRLOCK(): RLOCK() with an error block that answers .F. (the default)
proc DEFAULTRLOCK
  LINE 0
  PUSHSYMNIL ERRORBLOCK
  PUSHBLOCK {
    FRAME 1 0
    FALSE
    ENDBLOCK
  }
  DO 1
  RLOCK
  RETVALUE
  ENDPROC
endproc

; BREAKFIELDNAME(x): FIELDNAME(x) inside a sequence; the block breaks with e:subcode
proc BREAKFIELDNAME
  LINE 0
  FRAME 1 0
  PUSHSYMNIL ERRORBLOCK
  PUSHBLOCK {
    FRAME 1 0
    PUSHSYM SUBCODE
    PUSHLOCAL 1
    SEND 0
    BREAK
    ENDBLOCK
  }
  DO 1
  SEQBEGIN recover
  PUSHLOCAL 1
  FIELDNAME
  RETVALUE
  SEQEND
  JUMP done
recover:
  PUSHRETVAL
  RETVALUE
done:
  ENDPROC
endproc
)";

// Julian day number of 25 December 1999, a Saturday.
constexpr u32 kXmas1999 = 2451538;

using Handler = u16 (*)();

Item num(i32 v) { return long_item(v); }
// The parameter order is decimals, then width, the reverse of set_double's. So dbl(-2.5, 1, 5) is
// -2.5 with one decimal and width 5, and the default width is 0.
Item dbl(double v, u16 decimals = 1, u16 width = 0) {
  Item it;
  set_double(it, v, width, decimals);
  return it;
}
Item str(const char* text) { return string_literal(text); }
// Only the type tag differs from str(), so a handler that behaves differently on a memo does so
// because of the tag.
Item memo(const char* text) {
  Item it = string_literal(text);
  it.type = T_MEMO;
  return it;
}
// Only the type is set and there is no code behind it, so use it just with handlers that look at
// the type, as VALTYPE and EMPTY do here.
Item block_item() {
  Item it = nil_item();
  it.type = T_BLOCK;
  return it;
}

// After a failure only word is meaningful; result and text stay empty. The text is copied while
// the result is still on the stack, so it can be compared after run() has dropped the Item.
struct Outcome {
  u16 word;
  Item result;       // the single Item left on success
  std::string text;  // its text when it is a string
};

// Compares type, width and decimals along with the value. A memo rebuilt as a T_STRING with the
// same text therefore does not match.
bool same_bytes(const Item& a, const Item& b) { return std::memcmp(&a, &b, sizeof(Item)) == 0; }

class FunctionOpcodesTest : public RuntimeTest {
 protected:
  void SetUp() override { start(kProgram); }

  // Pushes the arguments and runs the handler: on success one Item is left
  // (the result); on failure every argument is still there, unchanged
  // except for numbers converted to integers.
  Outcome run(Handler op, const std::vector<Item>& args) {
    // top points at the last Item in use, not at a free slot. The first argument lands in base[1],
    // and the single result is expected in the same place, whether the handler took three
    // arguments or none.
    Item* base = areas.top;
    for (const Item& a : args) *push_slot() = a;
    Outcome o{op(), {}, {}};
    if (o.word == 0) {
      EXPECT_EQ(areas.top, base + 1);
      o.result = base[1];
      if (o.result.type & MASK_STRING) o.text = text_of(o.result);
    } else {
      EXPECT_EQ(areas.top, base + args.size());
    }
    // The stack is reset whatever the handler did, so a failed case cannot shift the arguments of
    // the next one. The checks above are EXPECT and not ASSERT because ASSERT needs a function
    // returning void.
    areas.top = base;
    return o;
  }

  // The type must be exactly T_STRING. A memo that a handler hands back untouched fails here, so
  // such cases go through run() instead.
  std::string text(Handler op, const std::vector<Item>& args) {
    Outcome o = run(op, args);
    EXPECT_EQ(o.word, 0);
    EXPECT_EQ(o.result.type, T_STRING);
    return o.text;
  }

  // The display width is part of the contract and is checked with the value: 10 unless the caller
  // names another, such as 3 for DAY or 5 for YEAR.
  i32 integer(Handler op, const std::vector<Item>& args, u16 width = 10) {
    Outcome o = run(op, args);
    EXPECT_EQ(o.word, 0);
    EXPECT_EQ(o.result.type, T_LONG);
    EXPECT_EQ(o.result.width, width);
    return o.result.v.l;
  }

  bool logical(Handler op, const std::vector<Item>& args) {
    Outcome o = run(op, args);
    EXPECT_EQ(o.word, 0);
    EXPECT_EQ(o.result.type, T_LOGICAL);
    return o.result.v.u != 0;
  }

  // The returned Item is a plain C++ copy that is not on the evaluation stack. Push it before
  // anything else allocates, as both callers do, or a collection may take the array.
  Item array_of(u32 n) {
    new_array(n);
    return return_item();
  }
};

// ------------------------------------------------------------------ strings

TEST_F(FunctionOpcodesTest, SubstringsAndPieces) {
  struct Case {
    Handler op;
    std::vector<Item> args;
    const char* expect;
  };
  // A negative start counts from the end: -2 in the five letters of "hello" is position 4, giving
  // "lo", and -9 stops at the first letter. Start 0 acts as 1, a start past the end gives an empty
  // text, and 2.9 is cut to 2. TRIM removes blanks but keeps a tab, while LTRIM removes both. CHR
  // uses the low byte: 321 - 256 and -191 + 256 are both 65, "A". LOWER leaves the byte D0 alone.
  const Case cases[] = {
      {op_substr2, {str("hello"), num(2)}, "ello"},
      {op_substr2, {str("hello"), num(-2)}, "lo"},
      {op_substr2, {str("hello"), num(-9)}, "hello"},
      {op_substr2, {str("hello"), num(0)}, "hello"},
      {op_substr2, {str("hello"), num(10)}, ""},
      {op_substr2, {str("hello"), dbl(2.9)}, "ello"},
      {op_substr3, {str("hello"), num(0), num(2)}, "he"},
      {op_substr3, {str("hello"), num(2), num(100)}, "ello"},
      {op_substr3, {str("hello"), num(2), num(-1)}, ""},
      {op_substr3, {str("hello"), num(-3), num(2)}, "ll"},
      {op_substr3, {str("hello"), num(6), num(2)}, ""},
      {op_substr3, {memo("memo"), num(1), num(2)}, "me"},
      {op_left, {str("abc"), num(5)}, "abc"},
      {op_left, {str("abc"), num(-1)}, ""},
      {op_left, {str("abc"), num(2)}, "ab"},
      {op_trim, {str("ab  ")}, "ab"},
      {op_trim, {str("ab\t")}, "ab\t"},
      {op_trim, {str("   ")}, ""},
      {op_ltrim, {str(" \t ab ")}, "ab "},
      {op_ltrim, {str("ab")}, "ab"},
      {op_upper, {str("a\xF1o \xE9z")}, "A\xD1O \xC9Z"},
      {op_lower, {str("A\xD1O \xC9Z\xD0")}, "a\xF1o \xe9z\xD0"},
      {op_space, {num(3)}, "   "},
      {op_space, {num(-3)}, ""},
      {op_replicate, {str("ab"), num(3)}, "ababab"},
      {op_replicate, {str("ab"), num(0)}, ""},
      {op_replicate, {str("ab"), num(-2)}, ""},
      {op_replicate, {str(""), num(5)}, ""},
      {op_chr, {num(65)}, "A"},
      {op_chr, {num(321)}, "A"},
      {op_chr, {dbl(65.9)}, "A"},
      {op_chr, {num(-191)}, "A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expect);
    EXPECT_EQ(text(c.op, c.args), c.expect);
  }
}

TEST_F(FunctionOpcodesTest, UnchangedArgumentIsTheResultItself) {
  // LEFT of a text no longer than n, TRIM and LTRIM with nothing to cut.
  const Item m = memo("abc");
  // A memo shows the difference, since a newly built result would be a T_STRING. For LEFT, n
  // equals the length, 3, which is the limit at which nothing is cut.
  EXPECT_TRUE(same_bytes(run(op_left, {m, num(3)}).result, m));
  EXPECT_TRUE(same_bytes(run(op_trim, {m}).result, m));
  EXPECT_TRUE(same_bytes(run(op_ltrim, {m}).result, m));
}

TEST_F(FunctionOpcodesTest, PositionsLengthsAndCodes) {
  struct Case {
    const char* what;
    Handler op;
    std::vector<Item> args;
    i32 expect;
  };
  Item three = array_of(3);
  *push_slot() = three;  // reachable while the cases run
  // For "aab" in "aaab" the try at position 1 fails on the third letter, and the match starts at
  // 2, inside the part already compared. A search that resumed at the mismatch would miss it. An
  // empty needle is not found, so AT gives 0. ASC must read the byte as unsigned: F1 is 241, where
  // a signed char would give -15.
  const Case cases[] = {
      {"AT lo", op_at, {str("lo"), str("hello")}, 4},
      {"AT empty needle", op_at, {str(""), str("hello")}, 0},
      {"AT after a partial match", op_at, {str("aab"), str("aaab")}, 2},
      {"AT longer needle", op_at, {str("hello!"), str("hello")}, 0},
      {"AT absent", op_at, {str("z"), str("hello")}, 0},
      {"AT at the end", op_at, {str("o"), str("hello")}, 5},
      {"LEN empty", op_len, {str("")}, 0},
      {"LEN memo", op_len, {memo("abcd")}, 4},
      {"LEN array", op_len, {three}, 3},
      {"ASC", op_asc, {str("A")}, 65},
      {"ASC high byte", op_asc, {str("\xF1")}, 0xF1},
      {"ASC empty", op_asc, {str("")}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(integer(c.op, c.args), c.expect);
  }
  // Removes the array pushed above, which was kept there only for the LEN case.
  pop();
  // The needle comes first, as in AT, and the same rules hold: an empty needle is not contained,
  // and case matters.
  EXPECT_TRUE(logical(op_contains, {str("ll"), str("hello")}));
  EXPECT_TRUE(logical(op_contains, {str("aab"), str("aaab")}));
  EXPECT_FALSE(logical(op_contains, {str(""), str("hello")}));
  EXPECT_FALSE(logical(op_contains, {str("LL"), str("hello")}));
}

TEST_F(FunctionOpcodesTest, NewStringsSurviveACollection) {
  // Many results built while the collector is forced: each must be intact.
  for (int i = 0; i < 50; ++i) {
    // The flag is set again before each call, so the test does not rely on it staying set after a
    // collection.
    heap.forced = true;
    EXPECT_EQ(text(op_replicate, {str("xy"), num(4)}), "xyxyxyxy");
    heap.forced = true;
    EXPECT_EQ(text(op_upper, {str("abc")}), "ABC");
  }
}

// ------------------------------------------------------------------ numbers

TEST_F(FunctionOpcodesTest, IntAbsRoundAndWord) {
  // This is the largest double below 3, and INT answers 3, where plain truncation would give 2.
  // Values clearly between integers are still cut toward zero: -2.7 gives -2, not -3.
  Outcome o = run(op_int, {dbl(2.9999999999999996, 16)});
  EXPECT_EQ(o.result.type, T_DOUBLE);
  EXPECT_EQ(o.result.v.d, 3.0);
  EXPECT_EQ(o.result.width, 0);
  EXPECT_EQ(o.result.decimals, 0);
  EXPECT_EQ(run(op_int, {dbl(-2.7)}).result.v.d, -2.0);
  EXPECT_EQ(run(op_int, {dbl(2.7)}).result.v.d, 2.0);
  const Item seven = num(7);
  EXPECT_TRUE(same_bytes(run(op_int, {seven}).result, seven));

  o = run(op_abs, {dbl(-2.5, 1, 5)});
  EXPECT_EQ(o.result.v.d, 2.5);
  EXPECT_EQ(o.result.width, 5);
  EXPECT_EQ(o.result.decimals, 1);
  EXPECT_EQ(run(op_abs, {num(-4)}).result.v.l, 4);
  // 2147483648 does not fit in 32 bits, so the smallest integer comes back as it is, still
  // negative.
  EXPECT_EQ(run(op_abs, {num(INT32_MIN)}).result.v.l, INT32_MIN);

  struct RoundCase {
    Item x;
    i32 d;
    double expect;
    u16 decimals;
  };
  // Halves go away from zero: 2.5 gives 3 and -2.5 gives -3. Negative places round left of the
  // point, so 1234 at -2 is 1200, shown with 0 decimals. 0.125 is exact in binary and rounds up to
  // 0.13, but 1.005 is stored slightly below its decimal value, so it rounds down to 1.0. The
  // result is a double even for an integer argument.
  const RoundCase rounds[] = {
      {dbl(2.5), 0, 3, 0},       {dbl(-2.5), 0, -3, 0},   {num(1234), -2, 1200, 0},
      {dbl(0.125, 3), 2, 0.13, 2}, {dbl(1.005, 3), 2, 1.0, 2},
  };
  for (const RoundCase& c : rounds) {
    o = run(op_round, {c.x, num(c.d)});
    ASSERT_EQ(o.word, 0);
    EXPECT_EQ(o.result.type, T_DOUBLE);
    EXPECT_DOUBLE_EQ(o.result.v.d, c.expect);
    EXPECT_EQ(o.result.width, 0);
    EXPECT_EQ(o.result.decimals, c.decimals);
  }

  // The fraction is cut, not rounded. 70000 is above 65535, so the check also shows that the value
  // is not reduced to 16 bits, which would leave 4464.
  o = run(op_word, {dbl(70000.9)});
  EXPECT_EQ(o.result.type, T_WORD);
  EXPECT_EQ(o.result.v.l, 70000);
}

TEST_F(FunctionOpcodesTest, ExpLogSqrtTakeTheDecimalsSetting) {
  // The result's decimals must come from this setting and not from the argument: LOG is given a
  // number with 2 decimals and still answers with 4.
  settings.number[SET_DECIMALS] = 4;
  struct Case {
    Handler op;
    Item x;
    double expect;
  };
  const Case cases[] = {
      {op_exp, num(1), std::exp(1.0)},
      {op_log, dbl(std::exp(2.0), 2), 2.0},
      {op_sqrt, num(16), 4.0},
  };
  for (const Case& c : cases) {
    Outcome o = run(c.op, {c.x});
    ASSERT_EQ(o.word, 0);
    EXPECT_EQ(o.result.type, T_DOUBLE);
    EXPECT_DOUBLE_EQ(o.result.v.d, c.expect);
    EXPECT_EQ(o.result.width, 0);
    EXPECT_EQ(o.result.decimals, 4);
  }
  // Outside the domain: what the math library gives, no error.
  EXPECT_TRUE(std::isnan(run(op_sqrt, {num(-1)}).result.v.d));
  EXPECT_TRUE(std::isinf(run(op_log, {num(0)}).result.v.d));
}

TEST_F(FunctionOpcodesTest, MinAndMax) {
  // A mixed pair is compared as doubles, so the winning integer 3 comes back as a T_DOUBLE, but
  // with the 0 decimals it had as an integer.
  Outcome o = run(op_max, {num(3), dbl(2.5)});
  EXPECT_EQ(o.result.type, T_DOUBLE);
  EXPECT_EQ(o.result.v.d, 3.0);
  EXPECT_EQ(o.result.decimals, 0);

  // The winner's value goes into the first Item, which keeps its width.
  o = run(op_max, {dbl(1.5, 1, 7), num(4)});
  EXPECT_EQ(o.result.type, T_DOUBLE);
  EXPECT_EQ(o.result.v.d, 4.0);
  EXPECT_EQ(o.result.width, 7);
  EXPECT_EQ(o.result.decimals, 1);

  // Two integers stay integers, with no conversion to double. Dates and logicals are also compared
  // within their own type, with false below true.
  o = run(op_min, {num(5), num(-2)});
  EXPECT_EQ(o.result.v.l, -2);
  EXPECT_EQ(run(op_min, {date_item(kXmas1999), date_item(kXmas1999 - 1)}).result.v.u, kXmas1999 - 1);
  EXPECT_EQ(run(op_max, {date_item(kXmas1999), date_item(kXmas1999 - 1)}).result.v.u, kXmas1999);
  EXPECT_EQ(run(op_max, {logical_item(false), logical_item(true)}).result.v.u, 1u);
  EXPECT_EQ(run(op_min, {logical_item(false), logical_item(true)}).result.v.u, 0u);

  // On equality the first operand is the result, with its own width.
  o = run(op_min, {num(2), dbl(2.0, 2, 9)});
  // The integer 2 is converted to double but keeps its width 10 and 0 decimals; taking the second
  // operand would have shown 9 and 2.
  EXPECT_EQ(o.result.type, T_DOUBLE);
  EXPECT_EQ(o.result.width, 10);
  EXPECT_EQ(o.result.decimals, 0);
}

TEST_F(FunctionOpcodesTest, ValAndStr) {
  Outcome o = run(op_val, {str("123")});
  EXPECT_EQ(o.result.type, T_LONG);
  EXPECT_EQ(o.result.v.l, 123);
  EXPECT_EQ(o.result.width, 10);
  // Width and decimals are taken from the text: "12.50" has five characters, two of them after the
  // point, and the trailing zero counts.
  o = run(op_val, {str("12.50")});
  EXPECT_EQ(o.result.type, T_DOUBLE);
  EXPECT_EQ(o.result.v.d, 12.5);
  EXPECT_EQ(o.result.width, 5);
  EXPECT_EQ(o.result.decimals, 2);
  // 1234567890 would fit in 32 bits, yet the result is a double. The value's range alone therefore
  // does not decide the type; ten digits are already too many for a T_LONG.
  o = run(op_val, {str("1234567890")});
  EXPECT_EQ(o.result.type, T_DOUBLE);
  EXPECT_EQ(o.result.width, 10);

  struct Case {
    Handler op;
    std::vector<Item> args;
    const char* expect;
  };
  // Without decimals STR rounds, so 3.7 in width 5 is "    4". A number too wide for its field
  // gives stars: 123456 needs 6 places and gets 3. Width 0 falls back to 10, and negative decimals
  // count as 0. With one argument the Item's own width and decimals are used, here 6 and 2.
  const Case cases[] = {
      {op_str2, {dbl(3.7), num(5)}, "    4"},
      {op_str2, {num(123456), num(3)}, "***"},
      {op_str2, {num(7), num(0)}, "         7"},
      {op_str1, {num(5)}, "         5"},
      {op_str1, {dbl(3.25, 2, 6)}, "  3.25"},
      {op_str3, {dbl(3.14159), num(6), num(2)}, "  3.14"},
      // Decimals cut to width - 1: 2.5 with one decimal does not fit in 2.
      {op_str3, {dbl(2.5), num(2), num(3)}, "**"},
      {op_str3, {num(-5), num(4), num(-1)}, "  -5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expect);
    EXPECT_EQ(text(c.op, c.args), c.expect);
  }
  // A T_LONG of width 0 is normalised first (width 10).
  Item bare = num(42);
  bare.width = 0;
  EXPECT_EQ(text(op_str1, {bare}), "        42");
}

// ------------------------------------------------------------------ dates

TEST_F(FunctionOpcodesTest, DateParts) {
  const Item x = date_item(kXmas1999);
  EXPECT_EQ(integer(op_day, {x}, 3), 25);
  EXPECT_EQ(integer(op_month, {x}, 3), 12);
  EXPECT_EQ(integer(op_year, {x}, 5), 1999);
  EXPECT_EQ(integer(op_dow, {x}, 2), 7);
  EXPECT_EQ(text(op_cmonth, {x}), "Diciembre");
  // The literal is split because a hex escape takes every hex digit that follows; "b", "a" and "d"
  // would otherwise be read as part of the escape.
  EXPECT_EQ(text(op_cdow, {x}), "S\xE1" "bado");
  EXPECT_EQ(text(op_dtoc, {x}), "12/25/99");
  EXPECT_EQ(text(op_dtos, {x}), "19991225");

  // Day number 0 is the empty date, and it is a valid argument. Its parts are 0 or empty texts,
  // but DTOC keeps the separators and DTOS keeps its eight places as blanks.
  const Item empty = date_item(0);
  EXPECT_EQ(integer(op_day, {empty}, 3), 0);
  EXPECT_EQ(text(op_cmonth, {empty}), "");
  EXPECT_EQ(text(op_cdow, {empty}), "");
  EXPECT_EQ(text(op_dtoc, {empty}), "  /  /  ");
  EXPECT_EQ(text(op_dtos, {empty}), "        ");

  Outcome o = run(op_ctod, {str("12/25/99")});
  EXPECT_EQ(o.result.type, T_DATE);
  EXPECT_EQ(o.result.v.u, kXmas1999);
  // An empty text is not an error for CTOD; it gives the empty date, the reverse of what DTOC does
  // with it.
  EXPECT_EQ(run(op_ctod, {str("")}).result.v.u, 0u);
}

TEST_F(FunctionOpcodesTest, TodayAndTheClock) {
  Outcome o = run(op_date, {});
  EXPECT_EQ(o.result.type, T_DATE);
  EXPECT_EQ(static_cast<i32>(o.result.v.u), DateToday());

  const std::string t = text(op_time, {});
  ASSERT_EQ(t.size(), 8u);
  EXPECT_EQ(t[2], ':');
  EXPECT_EQ(t[5], ':');
  const int h = std::stoi(t.substr(0, 2)), m = std::stoi(t.substr(3, 2)), s = std::stoi(t.substr(6, 2));
  EXPECT_LT(h, 24);
  EXPECT_LT(m, 60);
  // The limit is 61 and not 60, so that a leap second, shown as 60, passes.
  EXPECT_LT(s, 61);

  o = run(op_seconds, {});
  EXPECT_EQ(o.result.type, T_DOUBLE);
  EXPECT_EQ(o.result.decimals, 2);
  EXPECT_EQ(o.result.width, 0);
  // Within a few seconds of the TIME text read just before.
  const double since_midnight = h * 3600 + m * 60 + s;
  EXPECT_GE(o.result.v.d, since_midnight);
  EXPECT_LT(o.result.v.d, since_midnight + 5);
}

// ------------------------------------------------------------------ types

TEST_F(FunctionOpcodesTest, ValtypeAndEmpty) {
  Item plain = array_of(0);
  *push_slot() = plain;
  Item object = array_of(1);
  // A class number turns the array into an object for VALTYPE, which then answers "O" instead of
  // "A".
  set_array_class(object, 3);
  *push_slot() = object;
  Item word = num(0);
  word.type = T_WORD;
  struct Case {
    Item v;
    const char* type;
    bool empty;
  };
  // EMPTY treats tabs like blanks in a text. A number is empty only when it is exactly zero: -0.5
  // is not, although its integer part is 0. A T_WORD counts as a number, and an array is empty
  // when it has no elements.
  const Case cases[] = {
      {nil_item(), "U", true},
      {num(0), "N", true},
      {num(1), "N", false},
      {dbl(0.0), "N", true},
      {dbl(-0.5), "N", false},
      {word, "N", true},
      {date_item(0), "D", true},
      {date_item(kXmas1999), "D", false},
      {logical_item(true), "L", false},
      {logical_item(false), "L", true},
      {str(" \t "), "C", true},
      {str(""), "C", true},
      {str(" a"), "C", false},
      {memo("  "), "M", true},
      {block_item(), "B", false},
      {plain, "A", true},
      {object, "O", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(text(op_valtype, {c.v}), c.type);
    EXPECT_EQ(logical(op_empty, {c.v}), c.empty);
  }
  // Drops the two arrays pushed at the start of the test.
  areas.top -= 2;
}

// ------------------------------------------------------------------ console

TEST_F(FunctionOpcodesTest, ConsolePosition) {
  // SETPOS cuts the column 10.7 to 10 and leaves the row argument as its result. ROW and COL then
  // read the position back.
  Outcome o = run(op_setpos, {num(5), dbl(10.7)});
  EXPECT_EQ(o.result.v.l, 5);
  EXPECT_EQ(integer(op_row, {}), 5);
  EXPECT_EQ(integer(op_col, {}), 10);
  // Not both integers: nothing moves, the row argument stays the result.
  o = run(op_setpos, {num(7), str("x")});
  EXPECT_EQ(o.result.v.l, 7);
  EXPECT_EQ(console.row, 5);
  EXPECT_EQ(console.col, 10);
}

// ------------------------------------------------------------------ errors

TEST_F(FunctionOpcodesTest, EveryBadArgumentGivesItsErrorWord) {
  struct Case {
    const char* what;
    Handler op;
    std::vector<Item> args;
    u16 word;
  };
  // The forms of one function have separate words: STR gives 0x8863, 0x9063 and 0x9863 for one,
  // two and three arguments. MIN refuses a number with a date although it accepts each in a pair
  // of its own kind. In the last case the length would be 4 * 0x40000000, exactly 2 to the power
  // 32, which is 0 in 32 bits.
  const Case cases[] = {
      {"ABS", op_abs, {str("1")}, 0x8859},
      {"ASC", op_asc, {num(1)}, 0x886B},
      {"AT", op_at, {str("a"), num(1)}, 0x906C},
      {"CDOW", op_cdow, {num(1)}, 0x8875},
      {"CHR", op_chr, {str("A")}, 0x8868},
      {"CMONTH", op_cmonth, {num(1)}, 0x8874},
      {"CTOD", op_ctod, {date_item(1)}, 0x8877},
      {"DAY", op_day, {num(1)}, 0x8872},
      {"DOW", op_dow, {nil_item()}, 0x8873},
      {"DTOC", op_dtoc, {str("x")}, 0x8876},
      {"DTOS", op_dtos, {num(1)}, 0x8878},
      {"EXP", op_exp, {nil_item()}, 0x8860},
      {"$", op_contains, {num(1), str("a")}, 0x906D},
      {"INT", op_int, {logical_item(true)}, 0x885A},
      {"LEFT", op_left, {str("a"), str("b")}, 0x907C},
      {"LEN", op_len, {num(5)}, 0x886F},
      {"LOG", op_log, {str("1")}, 0x885F},
      {"LOWER", op_lower, {num(1)}, 0x8867},
      {"LTRIM", op_ltrim, {num(1)}, 0x8865},
      {"MAX", op_max, {str("a"), str("b")}, 0x905D},
      {"MIN", op_min, {num(1), date_item(1)}, 0x905C},
      {"MONTH", op_month, {str("x")}, 0x8871},
      {"REPLICATE", op_replicate, {num(1), num(2)}, 0x906A},
      {"ROUND", op_round, {num(1), str("2")}, 0x905E},
      {"SPACE", op_space, {str("3")}, 0x8869},
      {"SQRT", op_sqrt, {date_item(4)}, 0x8861},
      {"STR1", op_str1, {str("1")}, 0x8863},
      {"STR2", op_str2, {num(1), str("5")}, 0x9063},
      {"STR3", op_str3, {num(1), num(5), nil_item()}, 0x9863},
      {"SUBSTR2", op_substr2, {str("abc"), nil_item()}, 0x906E},
      {"SUBSTR3", op_substr3, {str("abc"), num(1), str("2")}, 0x986E},
      {"TRIM", op_trim, {num(1)}, 0x8864},
      {"UPPER", op_upper, {nil_item()}, 0x8866},
      {"VAL", op_val, {num(1)}, 0x8862},
      {"WORD", op_word, {str("1")}, 0x085B},
      {"YEAR", op_year, {num(1999)}, 0x8870},
      // A length a string cannot hold is refused, not wrapped around.
      {"REPLICATE too long", op_replicate, {str("abcd"), num(0x40000000)}, 0x906A},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The stack is handled here and not through run(), because the arguments must be examined
    // where they lie after the failure. The count is asserted before they are read. Doubles are
    // left out, since a handler may convert one in place before it refuses.
    Item* base = areas.top;
    for (const Item& a : c.args) *push_slot() = a;
    EXPECT_EQ(c.op(), c.word);
    ASSERT_EQ(areas.top, base + c.args.size());
    for (size_t i = 0; i < c.args.size(); ++i) {
      if (c.args[i].type != T_DOUBLE) {
        EXPECT_TRUE(same_bytes(base[1 + i], c.args[i])) << i;
      }
    }
    areas.top = base;
  }
}

TEST_F(FunctionOpcodesTest, InterpreterRaisesSubstitutesAndUnwinds) {
  Item r = call("SUBSTLEN", {num(5)});
  // The test accepts any numeric type for the subcode and rejects other type bits; to_int32 then
  // reads the value whichever numeric type it has.
  EXPECT_EQ(r.type & MASK_NUMERIC, r.type);
  EXPECT_EQ(to_int32(r), 1111);
  r = call("SUBSTLEN", {str("abc")});
  EXPECT_EQ(r.v.l, 3);
  r = call("OPNAMEAT", {num(1), str("x")});
  ASSERT_EQ(r.type, T_STRING);
  EXPECT_EQ(text_of(r), "AT");
  // WORD's error cannot be substituted: a BREAK takes the run on.
  r = call("BREAKWORD", {str("x")});
  EXPECT_EQ(to_int32(r), 1091);
  // With a valid number no error is raised, so the result comes from the RETVALUE inside the
  // sequence and not from the recover part.
  r = call("BREAKWORD", {num(9)});
  EXPECT_EQ(r.type, T_WORD);
}

// ------------------------------------------------------------------ database

TEST_F(FunctionOpcodesTest, DatabaseDefaultsWithoutAWorkarea) {
  EXPECT_TRUE(logical(op_bof, {}));
  EXPECT_TRUE(logical(op_eof, {}));
  EXPECT_FALSE(logical(op_found, {}));
  EXPECT_FALSE(logical(op_deleted, {}));
  EXPECT_EQ(integer(op_fcount, {}), 0);
  EXPECT_EQ(integer(op_reccount, {}), 0);
  EXPECT_EQ(integer(op_recno, {}, 7), 0);
  EXPECT_EQ(integer(op_select0, {}), 0);
  EXPECT_EQ(text(op_fieldname, {num(1)}), "");
  // Without a workarea the argument's type is not checked: a text gives an empty name. With a
  // workarea in use the same argument raises an error, as BREAKFIELDNAME shows further down.
  EXPECT_EQ(text(op_fieldname, {str("x")}), "");

  // The names A to K carry the workareas 1 to 11; other texts none.
  EXPECT_EQ(integer(op_select1, {str("c")}), 3);
  EXPECT_EQ(integer(op_select1, {str("NOSUCHALIAS")}), 0);
  // A number is not taken as a workarea number: the answer is 0, not 4, and no error is raised.
  EXPECT_EQ(integer(op_select1, {num(4)}), 0);

  // RLOCK raises the no-workarea error first: BREAK carries its subcode
  // out, a block answering false leaves the default false.
  EXPECT_EQ(to_int32(call("BREAKRLOCK")), 2001);
  Item r = call("DEFAULTRLOCK");
  EXPECT_EQ(r.type, T_LOGICAL);
  EXPECT_EQ(r.v.u, 0u);
  // That block is still installed: FLOCK defaults the same way.
  EXPECT_FALSE(logical(op_flock, {}));
}

// A workarea whose operations answer fixed values.
struct FakeArea {
  WorkArea wa{};
  // Starts from the default table, so that every method the fixture does not replace keeps its
  // default.
  MethodTable methods = default_methods();
  // These are static because the replacement methods are lambdas without captures, as plain
  // function pointers require, and so cannot reach the fixture object.
  static u32 lock_method;
  static u32 recno;
};
u32 FakeArea::lock_method = 0;
u32 FakeArea::recno = 0;
FakeArea* fake = nullptr;

// Only number 2 has an area, and only while a fixture is set up; any other number gives null.
WorkArea* fake_area_at(u16 n) { return n == 2 && fake ? &fake->wa : nullptr; }
// Only the lookup is supplied. The other entries are null, so tests on this fixture must keep to
// functions that need no more than finding the area.
const WorkareaOps kFakeOps = {fake_area_at, nullptr, nullptr, nullptr, nullptr};

class DatabaseFunctionsTest : public FunctionOpcodesTest {
 protected:
  void SetUp() override {
    FunctionOpcodesTest::SetUp();
    // BOF, FOUND and DELETED answer the opposite of their defaults without a workarea, so a
    // passing test proves that the method was really called. EOF is true in both cases.
    area_.methods.bof = [](WorkArea*, u16* out) -> u16 { *out = 0; return 0; };
    area_.methods.eof = [](WorkArea*, u16* out) -> u16 { *out = 1; return 0; };
    area_.methods.found = [](WorkArea*, u16* out) -> u16 { *out = 1; return 0; };
    area_.methods.deleted = [](WorkArea*, u16* out) -> u16 { *out = 1; return 0; };
    area_.methods.fieldCount = [](WorkArea*, u16* out) -> u16 { *out = 4; return 0; };
    area_.methods.recCount = [](WorkArea*, u32* out) -> u16 { *out = 1234; return 0; };
    // The Item is written with width 10 whatever the number, so the width 7 expected from RECNO
    // must be set by the handler.
    area_.methods.recNo = [](WorkArea*, Item* out) -> u16 {
      set_long(*out, static_cast<i32>(FakeArea::recno), 10);
      return 0;
    };
    area_.methods.fieldName = [](WorkArea*, u16 n, char* buffer) -> u16 {
      std::strcpy(buffer, n == 2 ? "NOMBRE" : "");
      return 0;
    };
    // Notes which kind of lock was asked for and grants it only for record 0. The tests expect
    // true from both RLOCK and FLOCK, so both must pass 0 here.
    area_.methods.lock = [](WorkArea*, LockInfo* info) -> u16 {
      FakeArea::lock_method = info->method;
      info->result = info->record == 0 ? 1 : 0;
      return 0;
    };
    // The area points at the table inside the same object, so a copy of a FakeArea would still use
    // the original's methods.
    area_.wa.methods = &area_.methods;
    area_.wa.area = 2;
    fake = &area_;
    install_workarea_ops(&kFakeOps);
    set_current_area_number(2);
  }
  void TearDown() override {
    // The global hooks are undone before the base class shuts down, because area_ is destroyed
    // with the fixture and nothing may look it up afterwards.
    install_workarea_ops(nullptr);
    set_current_area_number(0);
    fake = nullptr;
    FunctionOpcodesTest::TearDown();
  }
  FakeArea area_;
};

TEST_F(DatabaseFunctionsTest, OperationsOfTheCurrentWorkarea) {
  EXPECT_FALSE(logical(op_bof, {}));
  EXPECT_TRUE(logical(op_eof, {}));
  EXPECT_TRUE(logical(op_found, {}));
  EXPECT_TRUE(logical(op_deleted, {}));
  EXPECT_EQ(integer(op_fcount, {}), 4);
  EXPECT_EQ(integer(op_reccount, {}), 1234);
  EXPECT_EQ(integer(op_select0, {}), 2);
  EXPECT_EQ(text(op_fieldname, {num(2)}), "NOMBRE");
  // 2.5 is cut to 2; field 3 would give an empty name.
  EXPECT_EQ(text(op_fieldname, {dbl(2.5)}), "NOMBRE");

  // Seven digits still fit the width 7. One more, 10000000, makes RECNO widen its result to 10.
  FakeArea::recno = 9999999;
  EXPECT_EQ(integer(op_recno, {}, 7), 9999999);
  FakeArea::recno = 10000000;
  EXPECT_EQ(integer(op_recno, {}, 10), 10000000);

  EXPECT_TRUE(logical(op_rlock, {}));
  // Both lock functions go through the same method and differ in the number they pass: 1 for RLOCK
  // and 3 for FLOCK.
  EXPECT_EQ(FakeArea::lock_method, 1u);
  EXPECT_TRUE(logical(op_flock, {}));
  EXPECT_EQ(FakeArea::lock_method, 3u);

  // A field number that is not a number: the DBCMD argument error.
  EXPECT_EQ(to_int32(call("BREAKFIELDNAME", {str("x")})), 1009);
  Item r = call("BREAKFIELDNAME", {num(2)});
  ASSERT_EQ(r.type, T_STRING);
  EXPECT_EQ(text_of(r), "NOMBRE");
}

}  // namespace
}  // namespace xbr::test
