// BEGIN SEQUENCE and BREAK: recovery across calls and native evaluation,
// the stack level at the recover point, the nesting limit, and records
// left behind by code that returned without SEQEND.
#include <gtest/gtest.h>

#include "runtime_fixture.h"
#include "values/api.h"
#include "vm/codeblock.h"
#include "vm/handlers.h"
#include "core/opcodes.h"
#include "vm/sequence.h"

namespace xbr::test {
namespace {

// A built-in that evaluates its block argument, as the database layer does.
void run_block() {
  Item* b = par_item(1);
  if (b) eval_block0(*b);
}

constexpr const char* kProgram = R"(
module
  symbol MAIN public
  symbol PROTECT public
  symbol THROWER public
  symbol VIABLOCK public
  symbol RUNBLOCK
  symbol LEAVER public
  symbol AFTERLEAVE public
  symbol NEST public
  symbol EVAL

proc MAIN
  LINE 0
  ENDPROC
endproc

; THROWER(): BREAK(5) with junk on the stack
proc THROWER
  LINE 0
  PUSHNIL
  PUSHNIL
  PUSHWORD 5
  BREAK
  ENDPROC
endproc

; PROTECT(): BEGIN SEQUENCE; 1, THROWER(); RECOVER USING x: return {x, depth}
proc PROTECT
  LINE 0
  FRAME 0 1
  PUSHWORD 77                   ; stays below the sequence's level
  SEQBEGIN recover
  PUSHWORD 1
  PUSHSYMNIL THROWER
  FUNCTION 0
  SEQEND
  JUMP done
recover:
  PUSHRETVAL
  POPLOCAL 1
  POP                           ; the 77: the stack is back at SEQBEGIN's level
  PUSHLOCAL 1
  RETVALUE
done:
  ENDPROC
endproc

; VIABLOCK(): BREAK inside a block that a built-in evaluates
proc VIABLOCK
  LINE 0
  SEQBEGIN recover
  PUSHSYMNIL RUNBLOCK
  PUSHBLOCK {
    FRAME 0 0
    PUSHSTR "out"
    BREAK
    ENDBLOCK
  }
  DO 1
  PUSHSTR "not reached"
  RETVALUE
  SEQEND
  JUMP done
recover:
  PUSHRETVAL
  RETVALUE
done:
  ENDPROC
endproc

; LEAVER(): returns from inside a sequence without SEQEND
proc LEAVER
  LINE 0
  SEQBEGIN never
  PUSHWORD 1
  RETVALUE
  JUMP done
never:
  PUSHSTR "LEAVER recovered"
  RETVALUE
done:
  ENDPROC
endproc

; AFTERLEAVE(): LEAVER(), then a BREAK outside any sequence of this procedure
proc AFTERLEAVE
  LINE 0
  SEQBEGIN outer
  PUSHSYMNIL LEAVER
  DO 0
  PUSHSTR "broke"
  BREAK
  SEQEND
  JUMP done
outer:
  PUSHRETVAL
  RETVALUE
done:
  ENDPROC
endproc
)";

class SequenceTest : public RuntimeTest {
 protected:
  void SetUp() override {
    start(kProgram);
    static const Function kRunBlock = {run_block, nullptr, nullptr};
    find_or_create("RUNBLOCK")->fn = &kRunBlock;
  }
};

TEST_F(SequenceTest, BreakInACalledFunctionResumesAtRecoverWithItsValue) {
  Item r = call("PROTECT");
  EXPECT_EQ(r.type, T_LONG);
  EXPECT_EQ(r.v.l, 5);
  EXPECT_EQ(areas.top, areas.bottom);
  EXPECT_EQ(active_sequences(), 0u);
}

TEST_F(SequenceTest, BreakUnwindsThroughNativeEvaluationOfABlock) {
  EXPECT_EQ(text_of(call("VIABLOCK")), "out");
  EXPECT_EQ(areas.top, areas.bottom);
}

TEST_F(SequenceTest, ARecordLeftBehindIsNotTakenByALaterBreak) {
  // LEAVER's record is dropped when LEAVER returns: the BREAK of AFTERLEAVE
  // goes to AFTERLEAVE's own recover point, not into LEAVER's.
  EXPECT_EQ(text_of(call("AFTERLEAVE")), "broke");
  EXPECT_EQ(active_sequences(), 0u);
}

TEST_F(SequenceTest, FifteenNestedSequencesWorkAndTheSixteenthIsFatal) {
  static const u8 code[] = {OP_SEQBEGIN, 0, 0, OP_ENDPROC};
  for (int i = 0; i < 15; ++i) {
    vm.ip = code + 1;
    op_seqbegin();
  }
  EXPECT_EQ(active_sequences(), 15u);
  EXPECT_EXIT(
      {
        vm.ip = code + 1;
        op_seqbegin();
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_NE(read_file(dir_ + "/Error.txt").find("Error no recuperable 10: Error interno"), std::string::npos);
}

}  // namespace
}  // namespace xbr::test
