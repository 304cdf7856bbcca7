// Codeblocks: attached and detached outer locals, blocks sharing one
// detached array, blocks inside blocks, parameters, and their names.
#include <gtest/gtest.h>

#include "runtime_fixture.h"
#include "values/heap.h"

namespace xbr::test {
namespace {

constexpr const char* kProgram = R"(
module
  symbol MAIN public
  symbol EVAL
  symbol PROCNAME
  symbol MAKER public
  symbol LIVE public
  symbol PAIR public
  symbol NESTED public
  symbol NAMED public
  symbol ARGS public

proc MAIN
  LINE 0
  ENDPROC
endproc

; MAKER(): n := 10; b := {|| n}; n := 20; return b   (b sees 20 after return)
proc MAKER
  LINE 0
  FRAME 0 2                      ; 1 n, 2 b
  PUSHWORD 10
  POPLOCAL 1
  PUSHBLOCK {
    FRAME 0 0
    PUSHOUTER 1
    ENDBLOCK
  }
  DETACH
  POPLOCAL 2
  PUSHWORD 20
  POPLOCAL 1
  PUSHLOCAL 2
  RETVALUE
  ENDPROC
endproc

; LIVE(): n := 1; b := {|| n}; n := 2; return EVAL(b)   (the running value: 2)
proc LIVE
  LINE 0
  FRAME 0 2
  ONE
  POPLOCAL 1
  PUSHBLOCK {
    FRAME 0 0
    PUSHOUTER 1
    ENDBLOCK
  }
  DETACH
  POPLOCAL 2
  PUSHWORD 2
  POPLOCAL 1
  PUSHSYM EVAL
  PUSHLOCAL 2
  EVALBLOCK 0
  RETVALUE
  ENDPROC
endproc

; PAIR(): n := 0; return {{|v| n := v}, {|| n}}: a setter and a getter
proc PAIR
  LINE 0
  FRAME 0 1
  ZERO
  POPLOCAL 1
  PUSHBLOCK {
    FRAME 1 0
    PUSHLOCAL 1
    POPOUTER 1
    PUSHNIL
    ENDBLOCK
  }
  DETACH
  PUSHBLOCK {
    FRAME 0 0
    PUSHOUTER 1
    ENDBLOCK
  }
  DETACH
  ARRAYGEN 2
  RETVALUE
  ENDPROC
endproc

; NESTED(): n := 7; return EVAL({|| EVAL({|| n})})
proc NESTED
  LINE 0
  FRAME 0 1
  PUSHWORD 7
  POPLOCAL 1
  PUSHSYM EVAL
  PUSHBLOCK {
    FRAME 0 0
    PUSHSYM EVAL
    PUSHBLOCK {
      FRAME 0 0
      PUSHOUTER 1
      ENDBLOCK
    }
    DETACH
    EVALBLOCK 0
    ENDBLOCK
  }
  DETACH
  EVALBLOCK 0
  RETVALUE
  ENDPROC
endproc

; NAMED(): return EVAL({|| PROCNAME(0)})
proc NAMED
  LINE 0
  PUSHSYM EVAL
  PUSHBLOCK {
    FRAME 0 0
    PUSHSYMNIL PROCNAME
    ZERO
    FUNCTION 1
    ENDBLOCK
  }
  EVALBLOCK 0
  RETVALUE
  ENDPROC
endproc

; ARGS(): {|a, b| b} called with 1 argument gives NIL, with 3 the second
proc ARGS
  LINE 0
  FRAME 0 1
  PUSHBLOCK {
    FRAME 2 0
    PUSHLOCAL 2
    ENDBLOCK
  }
  POPLOCAL 1
  PUSHSYM EVAL
  PUSHLOCAL 1
  PUSHWORD 1
  PUSHWORD 2
  PUSHWORD 3
  EVALBLOCK 3
  RETVALUE
  ENDPROC
endproc
)";

class CodeblockTest : public RuntimeTest {
 protected:
  void SetUp() override { start(kProgram); }

  Item eval(const Item& block, const std::vector<Item>& args = {}) {
    push_symbol(find("EVAL"));
    *push_slot() = block;
    for (const Item& a : args) *push_slot() = a;
    EvalCall(static_cast<u16>(args.size()));
    return return_item();
  }
};

TEST_F(CodeblockTest, AReturnedBlockKeepsTheLocalAsItWasAtReturn) {
  Item b = call("MAKER");
  ASSERT_EQ(b.type, T_BLOCK);
  Item* kept = pool_alloc(&b);
  push_nil();  // other calls reuse the stack where MAKER's Frame was
  push_nil();
  pop();
  pop();
  EXPECT_EQ(eval(*kept).v.l, 20);
  pool_release(kept);
}

TEST_F(CodeblockTest, ABlockSeesTheRunningLocalsOfItsFunction) { EXPECT_EQ(call("LIVE").v.l, 2); }

TEST_F(CodeblockTest, TwoBlocksOfOneFunctionShareTheDetachedLocals) {
  Item pair = call("PAIR");
  Item* kept = pool_alloc(&pair);
  Item setter = kept->v.obj->body.elements[0];
  Item getter = kept->v.obj->body.elements[1];
  eval(setter, {long_item(42)});
  EXPECT_EQ(eval(getter).v.l, 42);
  eval(setter, {long_item(43)});
  EXPECT_EQ(eval(getter).v.l, 43);  // assignments persist between evaluations
  pool_release(kept);
}

TEST_F(CodeblockTest, ABlockInsideABlockUsesTheOutermostFunctionsLocals) { EXPECT_EQ(call("NESTED").v.l, 7); }

TEST_F(CodeblockTest, ProcnameInsideABlockNamesItsDefiningFunction) { EXPECT_EQ(text_of(call("NAMED")), "(b)NAMED"); }

TEST_F(CodeblockTest, ExtraArgumentsAreDroppedAndMissingOnesAreNil) { EXPECT_EQ(call("ARGS").v.l, 2); }

}  // namespace
}  // namespace xbr::test

namespace xbr::test {
namespace {

// UNBOUND(): returns {|| n} without DETACH; evaluated after UNBOUND has
// returned, the block finds no local of its function where it looks.
constexpr const char* kUnboundProgram = R"(
module
  symbol MAIN public
  symbol UNBOUND public
proc MAIN
  LINE 0
  ENDPROC
endproc
proc UNBOUND
  LINE 0
  FRAME 0 1
  PUSHWORD 5
  POPLOCAL 1
  PUSHBLOCK {
    FRAME 0 0
    PUSHOUTER 1
    ENDBLOCK
  }
  RETVALUE
  ENDPROC
endproc
)";

class UnboundBlockTest : public RuntimeTest {
 protected:
  void SetUp() override { start(kUnboundProgram); }
};

TEST_F(UnboundBlockTest, AnUnboundBlockAfterItsFunctionReturnedIsABoundError) {
  Item b = call("UNBOUND");
  Item* kept = pool_alloc(&b);
  EXPECT_EXIT(
      {
        push_symbol(find_or_create("EVAL"));
        *push_slot() = *kept;
        EvalCall(0);
      },
      ::testing::ExitedWithCode(1), "");
  // The bound error of an outer local, raised in the block's Frame.
  EXPECT_EQ(read_file(dir_ + "/Error.txt"), "\r\nNo ERRORBLOCK() for error at: (b)UNBOUND (0)");
  pool_release(kept);
}

}  // namespace
}  // namespace xbr::test

namespace xbr::test {
namespace {

// ACC(): start := 5; return {|d| start := start + d}, whose local is
// detached once ACC has returned.  The three ways of evaluating a block:
// BYBLOCK(b, d) is EVALBLOCK, BYSEND(b, d) sends EVAL, BYFUNC(b, d) calls
// EVAL(); each returns the block's answer.
constexpr const char* kAccumulatorProgram = R"(
module
  symbol MAIN public
  symbol ACC public
  symbol BYBLOCK public
  symbol BYSEND public
  symbol BYFUNC public
  symbol EVAL
proc MAIN
  LINE 0
  ENDPROC
endproc
proc ACC
  LINE 0
  FRAME 0 1
  PUSHWORD 5
  POPLOCAL 1
  PUSHBLOCK {
    FRAME 1 0
    PUSHOUTER 1
    PUSHLOCAL 1
    PLUS
    POPOUTER 1
    PUSHOUTER 1
    ENDBLOCK
  }
  DETACH
  RETVALUE
  ENDPROC
endproc
proc BYBLOCK
  LINE 0
  FRAME 2 0
  PUSHSYM EVAL
  PUSHLOCAL 1
  PUSHLOCAL 2
  EVALBLOCK 1
  RETVALUE
  ENDPROC
endproc
proc BYSEND
  LINE 0
  FRAME 2 0
  PUSHSYM EVAL
  PUSHLOCAL 1
  PUSHLOCAL 2
  SEND 1
  RETVALUE
  ENDPROC
endproc
proc BYFUNC
  LINE 0
  FRAME 2 0
  PUSHSYMNIL EVAL
  PUSHLOCAL 1
  PUSHLOCAL 2
  FUNCTION 2
  RETVALUE
  ENDPROC
endproc
)";

class AccumulatorTest : public RuntimeTest {
 protected:
  void SetUp() override { start(kAccumulatorProgram); }
};

// Every way of evaluating leaves the detached local to the block's own
// assignments: the block's parameter is never written back over it.
TEST_F(AccumulatorTest, EveryWayOfEvaluatingKeepsTheDetachedLocal) {
  for (const char* way : {"BYBLOCK", "BYSEND", "BYFUNC"}) {
    Item b = call("ACC");
    ASSERT_EQ(b.type, T_BLOCK) << way;
    Item* kept = pool_alloc(&b);
    EXPECT_EQ(call(way, {*kept, long_item(10)}).v.l, 15) << way;
    EXPECT_EQ(call(way, {*kept, long_item(3)}).v.l, 18) << way;
    // The local itself, as the next evaluation finds it.
    EXPECT_EQ(call(way, {*kept, long_item(0)}).v.l, 18) << way;
    pool_release(kept);
  }
}

// One accumulator evaluated in turns by all three ways sees one running total.
TEST_F(AccumulatorTest, TheWaysOfEvaluatingShareOneLocal) {
  Item b = call("ACC");
  Item* kept = pool_alloc(&b);
  EXPECT_EQ(call("BYSEND", {*kept, long_item(10)}).v.l, 15);
  EXPECT_EQ(call("BYBLOCK", {*kept, long_item(1)}).v.l, 16);
  EXPECT_EQ(call("BYSEND", {*kept, long_item(2)}).v.l, 18);
  EXPECT_EQ(call("BYFUNC", {*kept, long_item(2)}).v.l, 20);
  pool_release(kept);
}

}  // namespace
}  // namespace xbr::test
