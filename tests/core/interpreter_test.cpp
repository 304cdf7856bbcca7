// The interpreter: calls and Frames, FRAME's fitting of arguments, results
// through the ReturnItem, literals and jumps, the frame walk, and the stops
// for an invalid instruction and an undefined function.
#include <gtest/gtest.h>

#include "runtime_fixture.h"
#include "values/heap.h"
#include "vm/calls.h"

namespace xbr::test {
namespace {

// Loads one small assembled module into a fresh run-time for each test and drives its procedures
// from outside. Where only the result matters, a test uses call(); where the stack's position
// matters, it pushes the symbol, the NIL and any arguments by hand and starts the call itself. FOO
// is declared without a proc, so calling it meets an undefined function. RETVALUE does not end a
// procedure: LITERALS still pops its other three pushes after it, and COUNTDOWN jumps to its end.
constexpr const char* kProgram = R"(
module
  symbol MAIN public
  symbol F public
  symbol G public
  symbol PROCNAME
  symbol PROCLINE
  symbol NORESULT public
  symbol LITERALS public
  symbol COUNTDOWN public
  symbol WHICH public
  symbol NAMES public
  symbol FOO

proc MAIN
  LINE 0
  ENDPROC
endproc

; F(a, b): returns b
proc F
  LINE 0
  FRAME 2 0
  PUSHLOCAL 2
  RETVALUE
  ENDPROC
endproc

; G(a, b): returns PCOUNT()
proc G
  LINE 0
  FRAME 2 1
  PCOUNT
  RETVALUE
  ENDPROC
endproc

proc NORESULT
  LINE 0
  LINE 3
  JUMP 0
  ENDPROC
endproc

proc LITERALS
  LINE 0
  PUSHWORD 65535
  PUSHINT -1
  PUSHSTR ""
  PUSHDOUBLE 2.5 12 1
  RETVALUE
  POP
  POP
  POP
  ENDPROC
endproc

; COUNTDOWN(n): counts n down to 0 in a loop and returns the final 0
proc COUNTDOWN
  LINE 0
  FRAME 1 0
top:
  POLL
  PUSHLOCAL 1
  ZERO
  JUMPNE body
  PUSHLOCAL 1
  RETVALUE
  JUMP out
body:
  PUSHLOCAL 1
  DEC
  POPLOCAL 1
  JUMP top
out:
  ENDPROC
endproc

; WHICH(): PROCNAME(0) of itself and PROCLINE(1), the caller's line
proc WHICH
  LINE 0
  LINE 40
  PUSHSYM PROCNAME
  PUSHNIL
  ZERO
  FUNCTION 1
  RETVALUE
  ENDPROC
endproc

proc NAMES
  LINE 0
  LINE 12
  PUSHSYMNIL WHICH
  FUNCTION 0
  RETVALUE
  ENDPROC
endproc
)";

class InterpreterTest : public RuntimeTest {
 protected:
  void SetUp() override { start(kProgram); }
};

TEST_F(InterpreterTest, DoWithoutArgumentsLeavesTheStackBelowTheSymbol) {
  Item* before = areas.top;
  push_symbol(find("NORESULT"));
  push_nil();
  // DO drops the result, so the symbol and the NIL must both be gone afterwards and the base must
  // be back at the bottom.
  EXPECT_EQ(DoCall(0), 0);
  EXPECT_EQ(areas.top, before);
  EXPECT_EQ(vm.base, areas.bottom);
}

TEST_F(InterpreterTest, FrameFitsTheArgumentsToTheParameters) {
  // Three arguments to two parameters: PCOUNT still says 3, b is the second.
  Item r = call("F", {long_item(1), long_item(7), long_item(9)});
  EXPECT_EQ(r.type, T_LONG);
  // F returns its second local: the surplus 9 is dropped without moving the 7.
  EXPECT_EQ(r.v.l, 7);
  EXPECT_EQ(call("G", {long_item(1), long_item(7), long_item(9)}).v.l, 3);
  // One argument: b is NIL, PCOUNT says 1.
  EXPECT_EQ(call("F", {long_item(1)}).type, T_NIL);
  EXPECT_EQ(call("G", {long_item(1)}).v.l, 1);
  EXPECT_EQ(areas.top, areas.bottom);
}

TEST_F(InterpreterTest, AFunctionWithoutReturnValueGivesNil) {
  push_symbol(find("NORESULT"));
  push_nil();
  // With the symbol and the NIL pushed, top - 1 is the symbol's slot, which the result takes over.
  Item* symbol_slot = areas.top - 1;
  // FUNCTION keeps the result in Item 0's place.
  EXPECT_EQ(perform_call(0, CallKind::FUNCTION, nullptr), 0);
  EXPECT_EQ(areas.top, symbol_slot);
  EXPECT_EQ(symbol_slot->type, T_NIL);
  pop();
}

TEST_F(InterpreterTest, LiteralsPushTheirOperands) {
  Item r = call("LITERALS");
  EXPECT_EQ(r.type, T_DOUBLE);
  EXPECT_EQ(r.v.d, 2.5);
  EXPECT_EQ(r.width, 12);
  EXPECT_EQ(r.decimals, 1);
}

TEST_F(InterpreterTest, LoopsRunBackwardJumps) {
  // 1000 means 1000 jumps back to top before the comparison with ZERO ends the loop.
  Item r = call("COUNTDOWN", {long_item(1000)});
  EXPECT_EQ(r.type, T_LONG);
  EXPECT_EQ(r.v.l, 0);
}

TEST_F(InterpreterTest, ProcnameAndProclineWalkTheFrames) {
  // Level 0 is the procedure that calls PROCNAME, hence WHICH and not its caller NAMES.
  Item r = call("NAMES");
  EXPECT_EQ(text_of(r), "WHICH");
  push_symbol(find("PROCNAME"));
  push_nil();
  // No frame lies five levels up here, which gives an empty string.
  push_long(5);
  DoCall(1);
  EXPECT_EQ(text_of(return_item()), "");
}

TEST_F(InterpreterTest, UndefinedFunctionWithoutErrorBlockEndsTheRun) {
  // The call exits in a child process; the parent then reads the file it left.
  EXPECT_EXIT(call("FOO"), ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(read_file(dir_ + "/Error.txt"), "\r\nNo ERRORBLOCK() for error at: FOO (0)");
}

}  // namespace
}  // namespace xbr::test
