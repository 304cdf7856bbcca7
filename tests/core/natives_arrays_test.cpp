// The common array built-ins and EVAL called as functions: scanning,
// resizing, inserting and deleting, copying and deep cloning (cycles
// included), sorting by value, by the national collation and by a block,
// and BREAK out of a block that a built-in evaluates.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime_fixture.h"
#include "values/api.h"
#include "values/arrays.h"
#include "values/heap.h"

namespace xbr::test {
namespace {

// Exercises the common array built-ins through real calls by name, so that argument passing,
// return values and block evaluation are tested along with the array work itself. Each test starts
// the runtime on this small module, calls a built-in or one of the module's procedures, and
// compares the array left behind, often as one line of text. The procedures supply the code
// blocks, which the tests do not build as plain values. The last test instead installs a native
// function, which leaves what it saw in a shared record for the test to read after the call.
constexpr const char* kProgram = R"(
module
  symbol MAIN public
  symbol SCANBIG public
  symbol SHOWEACH public
  symbol SORTDOWN public
  symbol SORTBREAK public
  symbol EVALPLUS public
  symbol ASCAN
  symbol AEVAL
  symbol ASORT
  symbol EVAL
  symbol QOUT

proc MAIN
  LINE 0
  ENDPROC
endproc

; SCANBIG(a): ASCAN(a, {|x| x > 2})
proc SCANBIG
  LINE 0
  FRAME 1 0
  PUSHSYMNIL ASCAN
  PUSHLOCAL 1
  PUSHBLOCK {
    FRAME 1 0
    PUSHLOCAL 1
    PUSHWORD 2
    GT
    ENDBLOCK
  }
  FUNCTION 2
  RETVALUE
  ENDPROC
endproc

; SHOWEACH(a, start, count): AEVAL(a, {|x, i| QOUT(x, i)}, start, count)
proc SHOWEACH
  LINE 0
  FRAME 3 0
  PUSHSYMNIL AEVAL
  PUSHLOCAL 1
  PUSHBLOCK {
    FRAME 2 0
    PUSHSYMNIL QOUT
    PUSHLOCAL 1
    PUSHLOCAL 2
    FUNCTION 2
    ENDBLOCK
  }
  PUSHLOCAL 2
  PUSHLOCAL 3
  FUNCTION 4
  RETVALUE
  ENDPROC
endproc

; SORTDOWN(a): ASORT(a, , , {|x, y| x > y})
proc SORTDOWN
  LINE 0
  FRAME 1 0
  PUSHSYMNIL ASORT
  PUSHLOCAL 1
  PUSHNIL
  PUSHNIL
  PUSHBLOCK {
    FRAME 2 0
    PUSHLOCAL 1
    PUSHLOCAL 2
    GT
    ENDBLOCK
  }
  FUNCTION 4
  RETVALUE
  ENDPROC
endproc

; SORTBREAK(a): ASORT(a, , , {|| BREAK("out")}) inside a sequence
proc SORTBREAK
  LINE 0
  FRAME 1 0
  SEQBEGIN recover
  PUSHSYMNIL ASORT
  PUSHLOCAL 1
  PUSHNIL
  PUSHNIL
  PUSHBLOCK {
    FRAME 2 0
    PUSHSTR "out"
    BREAK
    ENDBLOCK
  }
  FUNCTION 4
  RETVALUE
  SEQEND
  JUMP done
recover:
  PUSHRETVAL
  RETVALUE
done:
  ENDPROC
endproc

; EVALPLUS(a, b): EVAL({|x, y| x + y}, a, b)
proc EVALPLUS
  LINE 0
  FRAME 2 0
  PUSHSYMNIL EVAL
  PUSHBLOCK {
    FRAME 2 0
    PUSHLOCAL 1
    PUSHLOCAL 2
    PLUS
    ENDBLOCK
  }
  PUSHLOCAL 1
  PUSHLOCAL 2
  FUNCTION 3
  RETVALUE
  ENDPROC
endproc
)";

Item num(i32 v) { return long_item(v); }
Item str(const char* text) { return string_literal(text); }

class NativeArraysTest : public RuntimeTest {
 protected:
  void SetUp() override { start(kProgram); }

  // A new array of the values, parked in a pool Item so that it stays
  // reachable for the whole test.
  Item array(const std::vector<Item>& values) {
    // The new array arrives in the return item, and the pool Item is filled from there before the
    // elements are put in. The Item handed back refers to the same array object, so a test can
    // compare v.obj to tell "this very array" from "an equal one".
    new_array(static_cast<u32>(values.size()));
    Item* parked = pool_alloc(&return_item());
    for (u32 i = 0; i < values.size(); ++i) array_put(*parked, i + 1, values[i]);
    return *parked;
  }

  // Reads element i, counted from 1, and records a test failure when array_get does not answer 1.
  // The Item is set to NIL first, so it is never read uninitialised.
  static Item at(const Item& a, u32 i) {
    Item e;
    set_nil(e);
    EXPECT_EQ(array_get(a, i, MASK_ANY, e), 1) << "element " << i;
    return e;
  }

  // The array's elements as text: numbers as digits, strings quoted, NIL
  // as N, anything else as ?.
  static std::string shape(const Item& a) {
    std::string s;
    for (u32 i = 1; i <= array_len(a); ++i) {
      const Item e = at(a, i);
      if (i > 1) s += ",";
      // Numbers must be exactly T_LONG to show as digits, so a double comes out as ?, while texts
      // are matched by mask. An array of 1, "ab" and NIL gives 1,'ab',N.
      if (e.type == T_LONG) s += std::to_string(e.v.l);
      else if (e.type & MASK_STRING) s += "'" + text_of(e) + "'";
      else if (e.type == T_NIL) s += "N";
      else if (e.type == T_DATE) s += "d";
      else if (e.type == T_LOGICAL) s += e.v.u ? "T" : "F";
      else s += "?";
    }
    return s;
  }
};

TEST_F(NativeArraysTest, ArrayBuildsEveryDimension) {
  Item a = call("ARRAY", {num(2), num(3)});
  ASSERT_TRUE(a.is_array());
  *pool_alloc(nullptr) = a;
  ASSERT_EQ(array_len(a), 2u);
  for (u32 i = 1; i <= 2; ++i) {
    // ARRAY(2, 3) is an outer array of two rows, each row holding three NIL elements.
    const Item row = at(a, i);
    ASSERT_TRUE(row.is_array());
    EXPECT_EQ(shape(row), "N,N,N");
  }
  EXPECT_NE(at(a, 1).v.obj, at(a, 2).v.obj);  // each row its own array
  EXPECT_EQ(array_len(call("ARRAY", {num(0)})), 0u);
  EXPECT_TRUE(call("ARRAY", {num(-4)}).is_array());
  EXPECT_EQ(call("ARRAY", {}).type, T_NIL);
  // One dimension that is not a number spoils the whole call: the result is NIL, not an array of
  // the dimensions before it.
  EXPECT_EQ(call("ARRAY", {num(2), str("x")}).type, T_NIL);
}

TEST_F(NativeArraysTest, AscanByValue) {
  const Item a = array({num(1), str("abc"), date_item(2451538), logical_item(true), nil_item(), str("ab")});
  struct Case {
    const char* what;
    std::vector<Item> args;
    i32 expect;
  };
  Item one_double;
  set_double(one_double, 1.0, 0, 1);
  // The arguments after the value are start and count, and the result is a position in the whole
  // array, or 0. The logical sits at element 4: start 2 with count 2 looks at elements 2 and 3 and
  // misses it, while count 3 reaches it.
  const Case cases[] = {
      {"a number", {a, num(1)}, 1},
      {"the same number as a double", {a, one_double}, 1},
      {"a text that begins an element", {a, str("ab")}, 2},
      {"a date", {a, date_item(2451538)}, 3},
      {"a logical", {a, logical_item(true)}, 4},
      {"NIL", {a, nil_item()}, 5},
      {"absent", {a, str("zz")}, 0},
      {"from the second element", {a, num(1), num(2)}, 0},
      {"within a count", {a, logical_item(true), num(2), num(2)}, 0},
      {"within a larger count", {a, logical_item(true), num(2), num(3)}, 4},
      {"not an array", {num(1), num(1)}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(to_int32(call("ASCAN", c.args)), c.expect);
  }
  // With the exact setting on, a text must match the whole element.
  settings.logical[SET_EXACT] = 1;
  // The same search gave 2 above, because "abc" begins with "ab". Now the match must be whole, so
  // the scan passes element 2 and stops at the "ab" in element 6.
  EXPECT_EQ(to_int32(call("ASCAN", {a, str("ab")})), 6);
}

TEST_F(NativeArraysTest, BlocksGivenToArrayFunctions) {
  const Item a = array({num(1), num(2), num(5), num(3)});
  // Over 1, 2, 5, 3 the block x > 2 is first true for the 5, so the answer is its position 3,
  // although the last element would pass too.
  EXPECT_EQ(to_int32(call("SCANBIG", {a})), 3);

  // Start 2 and count 2 visit the values 2 and 5, and the block gets each value together with its
  // index in the whole array, not its place within the range.
  const Item r = call("SHOWEACH", {a, num(2), num(2)});
  EXPECT_EQ(r.v.obj, a.v.obj);  // AEVAL returns the array
  const std::vector<std::string> b = boxes();
  // QOUT(x, i) for elements 2 and 3: value, blank, index each time.
  ASSERT_EQ(b.size(), 6u);
  EXPECT_NE(b[0].find("\"         2\""), std::string::npos);
  EXPECT_NE(b[2].find("\"         2\""), std::string::npos);
  EXPECT_NE(b[3].find("\"         5\""), std::string::npos);
  EXPECT_NE(b[5].find("\"         3\""), std::string::npos);

  EXPECT_EQ(to_int32(call("EVALPLUS", {num(2), num(3)})), 5);
}

TEST_F(NativeArraysTest, EvalPassesItsArgumentsToTheBlock) {
  // PLUS joins texts in the order of its operands, so "ab" also proves that EVAL hands the
  // arguments over in order; the sum 2 + 3 would be the same either way round.
  Item r = call("EVALPLUS", {str("a"), str("b")});
  ASSERT_EQ(r.type, T_STRING);
  EXPECT_EQ(text_of(r), "ab");
}

TEST_F(NativeArraysTest, ResizeInsertDeleteAndTail) {
  Item a = array({num(1), num(2), num(3)});
  // ASIZE works in place and returns the array it was given; growing from 3 to 5 fills the new
  // places with NIL.
  EXPECT_EQ(call("ASIZE", {a, num(5)}).v.obj, a.v.obj);
  EXPECT_EQ(shape(a), "1,2,3,N,N");
  call("ASIZE", {a, num(2)});
  EXPECT_EQ(shape(a), "1,2");
  // A negative size empties the array instead of being refused.
  call("ASIZE", {a, num(-3)});
  EXPECT_EQ(array_len(a), 0u);

  a = array({num(1), num(2), num(3)});
  // ADEL closes the gap but keeps the length, so the freed last place becomes NIL. A position past
  // the end, as in the next call, changes nothing.
  call("ADEL", {a, num(2)});
  EXPECT_EQ(shape(a), "1,3,N");
  call("ADEL", {a, num(4)});
  EXPECT_EQ(shape(a), "1,3,N");
  // AINS also keeps the length: everything moves up one place and the last element, here the NIL
  // left by ADEL, drops off. Position 0 is ignored.
  call("AINS", {a, num(1)});
  EXPECT_EQ(shape(a), "N,1,3");
  call("AINS", {a, num(0)});
  EXPECT_EQ(shape(a), "N,1,3");

  EXPECT_EQ(to_int32(call("ATAIL", {a})), 3);
  EXPECT_EQ(call("ATAIL", {array({})}).type, T_NIL);
  EXPECT_EQ(call("ATAIL", {num(3)}).type, T_NIL);
}

TEST_F(NativeArraysTest, AcopyRanges) {
  const Item source = array({num(1), num(2), num(3), num(4)});
  struct Case {
    std::vector<Item> extra;  // start, count, target start
    const char* expect;
  };
  // The source has four elements and the target three, so copying stops at whichever runs out
  // first. Start 3 with target start 3 copies the 3 into the last place and has no room for the 4;
  // a start of 9 is past the source and copies nothing.
  const Case cases[] = {
      {{}, "1,2,3"},
      {{num(2)}, "2,3,4"},
      {{num(2), num(1)}, "2,0,0"},
      {{num(1), num(2), num(2)}, "0,1,2"},
      {{num(3), nil_item(), num(3)}, "0,0,3"},
      {{num(9)}, "0,0,0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expect);
    // A fresh target of zeros for each case, so that a 0 in the result marks a place the copy did
    // not touch.
    const Item target = array({num(0), num(0), num(0)});
    std::vector<Item> args{source, target};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(call("ACOPY", args).v.obj, target.v.obj);
    EXPECT_EQ(shape(target), c.expect);
  }
}

TEST_F(NativeArraysTest, AcloneIsDeepAndKeepsCycles) {
  const Item inner = array({num(2), num(3)});
  const Item a = array({num(1), inner});
  Item copy = call("ACLONE", {a});
  ASSERT_TRUE(copy.is_array());
  *pool_alloc(nullptr) = copy;
  EXPECT_NE(copy.v.obj, a.v.obj);
  const Item inner_copy = at(copy, 2);
  ASSERT_TRUE(inner_copy.is_array());
  EXPECT_NE(inner_copy.v.obj, inner.v.obj);
  EXPECT_EQ(shape(inner_copy), "2,3");
  // Writing into the clone's inner array must not show in the original's, which a shallow copy
  // would share.
  array_put(inner_copy, 1, num(9));
  EXPECT_EQ(shape(inner), "2,3");

  // An array that holds itself: the clone holds the clone.
  const Item loop = array({num(1), nil_item()});
  // Element 2 now refers to the array itself. A clone that simply followed every element would
  // never finish, and one that copied the reference would point back at the original.
  array_put(loop, 2, loop);
  copy = call("ACLONE", {loop});
  ASSERT_TRUE(copy.is_array());
  EXPECT_NE(copy.v.obj, loop.v.obj);
  EXPECT_EQ(at(copy, 2).v.obj, copy.v.obj);
  EXPECT_EQ(call("ACLONE", {num(1)}).type, T_NIL);
}

TEST_F(NativeArraysTest, AsortByValueCollationAndBlock) {
  struct Case {
    std::vector<Item> values;
    std::vector<Item> extra;  // start, count
    const char* expect;
  };
  // Start 2 and count 3 sort the 4, 3, 2 in the middle and leave the 5 and the 1 where they are; a
  // start alone sorts from there to the end. The bytes D1 and F1 are higher than any plain letter,
  // so comparing bytes would put both after o.
  const Case cases[] = {
      {{num(3), num(1), num(2)}, {}, "1,2,3"},
      {{num(5), num(4), num(3), num(2), num(1)}, {num(2), num(3)}, "5,2,3,4,1"},
      {{num(3), num(2), num(1)}, {num(2)}, "3,1,2"},
      // Capitals first; N before Ñ, n before ñ before o; a text before
      // its own extensions.
      {{str("o"), str("\xF1"), str("n"), str("\xD1"), str("N")}, {}, "'N','\xD1','n','\xF1','o'"},
      {{str("ab"), str("a"), str("B")}, {}, "'B','a','ab'"},
      // Kinds apart: numbers, dates, logicals, texts, the rest.
      {{str("b"), nil_item(), logical_item(true), date_item(5), num(2)}, {}, "2,d,T,'b',N"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expect);
    const Item a = array(c.values);
    std::vector<Item> args{a};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(call("ASORT", args).v.obj, a.v.obj);
    EXPECT_EQ(shape(a), c.expect);
  }

  // A comparison block, and a large run through it.
  const Item a = array({num(1), num(3), num(2)});
  // The block answers whether x belongs before y, so x > y gives a descending order.
  call("SORTDOWN", {a});
  EXPECT_EQ(shape(a), "3,2,1");
  std::vector<Item> many;
  // 7919 shares no factor with 500, so the remainders 0, 419, 338 and so on take each value from 0
  // to 499 exactly once. Sorted downwards, position i must then hold 500 - i.
  for (i32 i = 0; i < 500; ++i) many.push_back(num((i * 7919) % 500));
  const Item big = array(many);
  call("SORTDOWN", {big});
  for (u32 i = 1; i <= 500; ++i) EXPECT_EQ(at(big, i).v.l, static_cast<i32>(500 - i));
}

TEST_F(NativeArraysTest, BreakOutOfASortBlockLeavesTheArrayAlone) {
  const Item a = array({num(2), num(1), num(3)});
  // The BREAK leaves ASORT in the middle of a comparison and lands at the recover label, which
  // returns the value broken with. The array must still be in its first order, with no half-done
  // sort showing.
  Item r = call("SORTBREAK", {a});
  ASSERT_EQ(r.type, T_STRING);
  EXPECT_EQ(text_of(r), "out");
  EXPECT_EQ(shape(a), "2,1,3");
}

// ------------------------------------------------------ the built-in interface

// What the probe built-in saw and did, for the test to check afterwards.
struct ProbeRecord {
  // The results of the four stores. The test expects 1 for an element the array lacks and 0 for
  // the others, including a parameter number above the count, so 0 alone does not prove that a
  // value was stored; the test also looks at the variable and the element.
  u16 store_by_ref, store_element, store_missing_element, store_above_count;
  std::string handle_text;
  u32 handle_size;
  bool return_kept;
  u16 tenth_param;
  std::string launched_by_name;
  i32 launched_long;
};
// The native function takes no C++ arguments and returns nothing, so its findings travel through
// this global. A second PROBE call overwrites them, which is why the checks come before it.
ProbeRecord probe;

void probe_native() {
  // The arguments are the value, the parameter number and, for an array, the element: 7 goes to
  // the variable behind parameter 1, "abc" to element 2 of parameter 2.
  probe.store_by_ref = store_long(7, 1);
  probe.store_element = store_string("abc", 2, 2);
  probe.store_missing_element = store_long(1, 2, 5);
  probe.store_above_count = store_long(1, 9);

  ret_long(5);  // handles must leave the ReturnItem as it is
  ItemHandle h = item_put_string(nullptr, "hey");
  // The text is a separate copy that must be given back with item_free_string, apart from
  // releasing the handle.
  char* copy = item_get_string(h);
  probe.handle_text = copy ? copy : "";
  item_free_string(copy);
  probe.handle_size = item_size(h);
  // Passing an existing handle reuses it for the new value, where nullptr asks for a new one.
  h = item_put_long(h, 12);
  probe.return_kept = return_item().type == T_LONG && return_item().v.l == 5 && item_get_long(h) == 12;
  item_release(h);

  // RIGHT("hello", 2) by name, and nine parameters at most.
  EvalRequest request{};
  eval_new(&request, item_put_string(nullptr, "RIGHT"));
  eval_put_param(&request, item_put_string(nullptr, "hello"));
  eval_put_param(&request, item_put_long(nullptr, 2));
  ItemHandle r = eval_launch(&request);
  probe.launched_by_name = (r->type & MASK_STRING) ? std::string(string_text(*r), r->length()) : "";
  item_release(r);
  // Two parameters are in already, so seven more make nine and the next must be refused with 0.
  for (int k = 0; k < 7; ++k) eval_put_param(&request, item_new(nullptr));
  probe.tenth_param = eval_put_param(&request, item_new(nullptr));
  eval_release(&request);
  ret_long(0);
}

// The symbol keeps a pointer to this structure, so it has to outlive the call and cannot be a
// local of the test.
const Function kProbe = {probe_native, nullptr, nullptr};

TEST_F(NativeArraysTest, StoresHandlesAndEvaluationFromNativeCode) {
  find_or_create("PROBE")->fn = &kProbe;
  Item variable = num(0);
  Item by_ref;
  set_nil(by_ref);
  by_ref.type = T_REF;
  // The reference points straight at the local variable, so a store through parameter 1 changes it
  // without any result being passed back.
  by_ref.v.ref = &variable;
  const Item a = array({num(1), num(2)});
  call("PROBE", {by_ref, a});
  EXPECT_EQ(probe.store_by_ref, 0);
  EXPECT_EQ(variable.type, T_LONG);
  EXPECT_EQ(variable.v.l, 7);
  EXPECT_EQ(probe.store_element, 0);
  ASSERT_EQ(at(a, 2).type, T_STRING);
  EXPECT_EQ(text_of(at(a, 2)), "abc");
  EXPECT_EQ(probe.store_missing_element, 1);
  EXPECT_EQ(probe.store_above_count, 0);
  EXPECT_EQ(probe.handle_text, "hey");
  EXPECT_EQ(probe.handle_size, 3u);
  EXPECT_TRUE(probe.return_kept);
  EXPECT_EQ(probe.launched_by_name, "lo");
  EXPECT_EQ(probe.tenth_param, 0);

  // Passed by value, the caller's Item does not change.
  Item plain = num(3);
  call("PROBE", {plain, a});
  EXPECT_EQ(plain.v.l, 3);
}

}  // namespace
}  // namespace xbr::test
