// Memory variables: PUBLIC and PRIVATE declarations, hiding and release on
// return, PARAMETERS, memvars created by assignment, references to memvars,
// the store-through rule for doubles under the fixed setting, and the
// missing-variable error (retried through an error block, broken out of,
// or ending the run when no error block is installed).
#include <gtest/gtest.h>

#include <string>

#include "runtime_fixture.h"
#include "support/paths.h"
#include "values/arrays.h"
#include "values/memvars.h"
#include "values/memvars_ops.h"

namespace xbr::test {
namespace {

// Runs a small assembled program whose procedures declare, assign, read and pass memory variables,
// and checks what they return and what they leave behind. The fixture starts the program for each
// test; the tests then call its procedures by name and look at the shared memvars table. A
// symbol's memvar field leads to its slot, with 0 for a name that has no variable at the moment.
// Publics fill the table from slot 1 upward, while privates are taken from the top end and given
// back when their procedure returns. Tests of hiding call DECLARE and SETX first, so that a public
// X exists to be hidden.
constexpr const char* kProgram = R"(
module
  symbol MAIN public
  symbol DOVIZOZ
  symbol X
  symbol Y
  symbol Z
  symbol W
  symbol A
  symbol B
  symbol Q
  symbol NOPE
  symbol ERRORBLOCK
  symbol DECLARE public
  symbol SETX public
  symbol GETX public
  symbol OUTER public
  symbol INNERPUB public
  symbol HIDE public
  symbol MAKEZ public
  symbol PARAMS public
  symbol LEVEL1 public
  symbol LEVEL2 public
  symbol LEVEL3 public
  symbol BYREF public
  symbol SETP public
  symbol BYREFPARAM public
  symbol SETPARAM public
  symbol FIXEDM public
  symbol FIXEDL public
  symbol MISSING public
  symbol MISSINGREF public
  symbol MISSINGVAR public
  symbol RETRY public
  symbol BROKEN public

proc MAIN
  LINE 0
  ENDPROC
endproc

; PUBLIC DOVIZOZ, X
proc DECLARE
  LINE 0
  PUSHSYM DOVIZOZ
  PUSHSYM X
  PUBLIC 2
  ENDPROC
endproc

; SETX(v): X := v
proc SETX
  LINE 0
  FRAME 1 0
  PUSHLOCAL 1
  POPMEMVAR X
  ENDPROC
endproc

proc GETX
  LINE 0
  PUSHMEMVAR X
  RETVALUE
  ENDPROC
endproc

; PRIVATE Y; Y := 3; INNERPUB(); return Y
proc OUTER
  LINE 0
  PUSHSYM Y
  PRIVATE 1
  PUSHINT 3
  POPMEMVAR Y
  PUSHSYMNIL INNERPUB
  DO 0
  PUSHMEMVAR Y
  RETVALUE
  ENDPROC
endproc

proc INNERPUB
  LINE 0
  PUSHSYM Y
  PUBLIC 1
  ENDPROC
endproc

; PRIVATE X; return X
proc HIDE
  LINE 0
  PUSHSYM X
  PRIVATE 1
  PUSHMEMVAR X
  RETVALUE
  ENDPROC
endproc

; Z := 9 (undeclared); return Z
proc MAKEZ
  LINE 0
  PUSHINT 9
  POPMEMVAR Z
  PUSHMEMVAR Z
  RETVALUE
  ENDPROC
endproc

; PARAMETERS A, B; return {A, B}
proc PARAMS
  LINE 0
  PUSHSYM A
  PUSHSYM B
  PARAMETERS 2
  PUSHMEMVAR A
  PUSHMEMVAR B
  ARRAYGEN 2
  RETVALUE
  ENDPROC
endproc

; Each level: PRIVATE X; X := level; return {deeper level's result, X}
proc LEVEL1
  LINE 0
  PUSHSYM X
  PRIVATE 1
  ONE
  POPMEMVAR X
  PUSHSYMNIL LEVEL2
  FUNCTION 0
  PUSHMEMVAR X
  ARRAYGEN 2
  RETVALUE
  ENDPROC
endproc

proc LEVEL2
  LINE 0
  PUSHSYM X
  PRIVATE 1
  PUSHINT 2
  POPMEMVAR X
  PUSHSYMNIL LEVEL3
  FUNCTION 0
  PUSHMEMVAR X
  ARRAYGEN 2
  RETVALUE
  ENDPROC
endproc

proc LEVEL3
  LINE 0
  PUSHSYM X
  PRIVATE 1
  PUSHINT 3
  POPMEMVAR X
  PUSHMEMVAR X
  RETVALUE
  ENDPROC
endproc

; PRIVATE X; X := 1; SETP(@X); return X
proc BYREF
  LINE 0
  PUSHSYM X
  PRIVATE 1
  ONE
  POPMEMVAR X
  PUSHSYMNIL SETP
  PUSHMEMVARREF X
  DO 1
  PUSHMEMVAR X
  RETVALUE
  ENDPROC
endproc

; SETP(p): p := 42
proc SETP
  LINE 0
  FRAME 1 0
  PUSHINT 42
  POPLOCAL 1
  ENDPROC
endproc

; LOCAL v := 1; SETPARAM(@v); return v
proc BYREFPARAM
  LINE 0
  FRAME 0 1
  ONE
  POPLOCAL 1
  PUSHSYMNIL SETPARAM
  PUSHLOCALREF 1
  DO 1
  PUSHLOCAL 1
  RETVALUE
  ENDPROC
endproc

; PARAMETERS A; A := 5
proc SETPARAM
  LINE 0
  PUSHSYM A
  PARAMETERS 1
  PUSHINT 5
  POPMEMVAR A
  ENDPROC
endproc

; W := 1.5 (width 5, 1 decimal); return W
proc FIXEDM
  LINE 0
  PUSHDOUBLE 1.5 5 1
  POPMEMVAR W
  PUSHMEMVAR W
  RETVALUE
  ENDPROC
endproc

; LOCAL v := 1.5; return v
proc FIXEDL
  LINE 0
  FRAME 0 1
  PUSHDOUBLE 1.5 5 1
  POPLOCAL 1
  PUSHLOCAL 1
  RETVALUE
  ENDPROC
endproc

proc MISSING
  LINE 0
  LINE 7
  PUSHMEMVAR NOPE
  RETVALUE
  ENDPROC
endproc

proc MISSINGREF
  LINE 0
  LINE 8
  PUSHMEMVARREF NOPE
  RETVALUE
  ENDPROC
endproc

proc MISSINGVAR
  LINE 0
  LINE 9
  PUSHVARIABLE NOPE
  RETVALUE
  ENDPROC
endproc

; An error block that declares PUBLIC Q and asks for a retry; return Q
proc RETRY
  LINE 0
  PUSHSYMNIL ERRORBLOCK
  PUSHBLOCK {
    FRAME 1 0
    PUSHSYM Q
    PUBLIC 1
    TRUE
    ENDBLOCK
  }
  DO 1
  PUSHMEMVAR Q
  RETVALUE
  ENDPROC
endproc

; An error block that BREAKs with "roto"; the recover code returns it
proc BROKEN
  LINE 0
  PUSHSYMNIL ERRORBLOCK
  PUSHBLOCK {
    FRAME 1 0
    PUSHSTR "roto"
    BREAK
    ENDBLOCK
  }
  DO 1
  SEQBEGIN rec
  PUSHMEMVAR NOPE
  RETVALUE
  SEQEND
  JUMP out
rec:
  PUSHRETVAL
  RETVALUE
out:
  ENDPROC
endproc
)";

class MemvarsTest : public RuntimeTest {
 protected:
  void SetUp() override { start(kProgram); }

  // Gives the slot the name refers to now, which changes as privates come and go. The result of
  // find() is used unchecked, so the name must be among the program's symbols.
  static u16 slot_of(const char* name) { return find(name)->memvar; }
  // Returns a copy, so it has to be called again after anything that may assign the variable.
  static Item value_of(const char* name) { return memvar_item(slot_of(name)); }
  // Indexes count from 1. The item is set to nil first so that array_get receives an initialised
  // one, and a failed read leaves a failed expectation.
  static Item element(const Item& a, u32 i) {
    Item out;
    set_nil(out);
    EXPECT_EQ(array_get(a, i, MASK_ANY, out), 1);
    return out;
  }
};

TEST_F(MemvarsTest, PublicDeclaresOnceWithFalseExceptTheSpecialName) {
  call("DECLARE");
  Item special = value_of("DOVIZOZ");
  EXPECT_EQ(special.type, T_LOGICAL);
  EXPECT_NE(special.v.u, 0u);
  Item x = value_of("X");
  EXPECT_EQ(x.type, T_LOGICAL);
  EXPECT_EQ(x.v.u, 0u);
  // Publics take the slots from 1 upward.
  EXPECT_LE(slot_of("X"), memvars.public_count);

  // Saved after the first DECLARE, so any slot taken by the second one would show as a difference.
  const u16 publics = memvars.public_count;
  call("SETX", {long_item(7)});
  call("DECLARE");  // a second PUBLIC keeps the value and takes no slot
  EXPECT_EQ(memvars.public_count, publics);
  EXPECT_EQ(value_of("X").type, T_LONG);
  EXPECT_EQ(value_of("X").v.l, 7);
  // Both ends of the stack meet again, so the symbols pushed for PUBLIC were consumed in both
  // runs.
  EXPECT_EQ(areas.top, areas.bottom);
}

TEST_F(MemvarsTest, PublicOfANamePrivateInACallerKeepsThePrivate) {
  // Sets the table up before the count is read, so that doing so inside the call cannot disturb
  // the comparison.
  ensure_memvars();
  const u16 publics = memvars.public_count;
  // OUTER sets its private Y to 3 and calls INNERPUB, whose PUBLIC Y finds that private and leaves
  // it alone. Reading Y afterwards therefore gives 3, and no public slot is added.
  Item r = call("OUTER");
  EXPECT_EQ(r.type, T_LONG);
  EXPECT_EQ(r.v.l, 3);
  EXPECT_EQ(memvars.public_count, publics);
  // OUTER's return released its private: no Y is left at all.
  EXPECT_EQ(slot_of("Y"), 0);
}

TEST_F(MemvarsTest, PrivateHidesAPublicUntilItsProcedureReturns) {
  call("DECLARE");
  call("SETX", {long_item(7)});
  const u16 public_slot = slot_of("X");
  // HIDE reads its own new private, which is nil, and not the public 7 underneath.
  EXPECT_EQ(call("HIDE").type, T_NIL);
  // On return the symbol must point at the public slot again, otherwise GETX would not find the 7.
  EXPECT_EQ(slot_of("X"), public_slot);
  Item x = call("GETX");
  EXPECT_EQ(x.type, T_LONG);
  EXPECT_EQ(x.v.l, 7);
  EXPECT_EQ(memvars.private_count, 0);
  // With no privates left, the mark is back at the last slot, where the next private will start.
  EXPECT_EQ(memvars.private_mark, memvars.capacity - 1);
}

TEST_F(MemvarsTest, AssigningAnUndeclaredNameMakesAPrivateOfTheRunningProcedure) {
  // MAKEZ assigns Z with no declaration; the variable lasts long enough to be read back as 9 and
  // is gone once the procedure returns.
  Item r = call("MAKEZ");
  EXPECT_EQ(r.type, T_LONG);
  EXPECT_EQ(r.v.l, 9);
  EXPECT_EQ(slot_of("Z"), 0);
  EXPECT_EQ(memvars.private_count, 0);
  EXPECT_EQ(memvars.private_mark, memvars.capacity - 1);
}

TEST_F(MemvarsTest, ParametersGiveEachNameItsArgumentAndNilBeyondThem) {
  struct Case {
    std::vector<Item> args;
    u16 a_type, b_type;
    i32 a, b;
  };
  const Case cases[] = {
      {{long_item(1), long_item(2)}, T_LONG, T_LONG, 1, 2},
      {{long_item(1)}, T_LONG, T_NIL, 1, 0},
      {{}, T_NIL, T_NIL, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size());
    // PARAMS returns {A, B}, which lets the test see both variables although they are released on
    // return. With one argument, A is 1 and B is nil.
    Item r = call("PARAMS", c.args);
    ASSERT_TRUE(r.is_array());
    ASSERT_EQ(array_len(r), 2u);
    Item a = element(r, 1), b = element(r, 2);
    EXPECT_EQ(a.type, c.a_type);
    EXPECT_EQ(b.type, c.b_type);
    // The value is compared for longs alone; the zeros listed beside T_NIL are fillers.
    if (c.a_type == T_LONG) {
      EXPECT_EQ(a.v.l, c.a);
    }
    if (c.b_type == T_LONG) {
      EXPECT_EQ(b.v.l, c.b);
    }
    EXPECT_EQ(slot_of("A"), 0);
    EXPECT_EQ(slot_of("B"), 0);
  }
}

TEST_F(MemvarsTest, NestedPrivatesOfOneNameEachSeeTheirOwnValue) {
  call("DECLARE");
  call("SETX", {long_item(7)});
  // LEVEL3 returns 3, LEVEL2 wraps it as {3, 2} and LEVEL1 adds its own 1. The outer two levels
  // read X after the deeper call has returned, so the result shows that each return uncovers the
  // caller's value.
  Item r = call("LEVEL1");  // {{3, 2}, 1}
  ASSERT_TRUE(r.is_array());
  Item inner = element(r, 1);
  ASSERT_TRUE(inner.is_array());
  EXPECT_EQ(element(inner, 1).v.l, 3);
  EXPECT_EQ(element(inner, 2).v.l, 2);
  EXPECT_EQ(element(r, 2).v.l, 1);
  // The public X comes through all three levels unchanged.
  EXPECT_EQ(call("GETX").v.l, 7);
  EXPECT_EQ(memvars.private_count, 0);
}

TEST_F(MemvarsTest, AMemvarPassedByReferenceIsAssignedThroughTheParameter) {
  // SETP assigns 42 to its parameter, which holds a reference to BYREF's private X, so reading X
  // afterwards gives 42 instead of 1.
  Item r = call("BYREF");
  EXPECT_EQ(r.type, T_LONG);
  EXPECT_EQ(r.v.l, 42);

  // The reference names the slot; one already holding a reference is copied.
  call("DECLARE");
  ASSERT_EQ(push_memvar_ref(find("X")), 0);
  // Copied before pop() because the checks below need it after it has left the stack.
  Item ref = stack_top();
  pop();
  EXPECT_EQ(ref.type, T_MEMREF);
  // The reference carries the slot number, not an address.
  EXPECT_EQ(ref.v.u, slot_of("X"));
  memvar_item(slot_of("X")) = ref;
  ASSERT_EQ(push_memvar_ref(find("X")), 0);
  EXPECT_EQ(stack_top().type, T_MEMREF);
  EXPECT_EQ(stack_top().v.u, ref.v.u);
  pop();
}

TEST_F(MemvarsTest, AParameterPassedByReferenceReachesTheCallersLocal) {
  // PARAMETERS binds A to the reference that was passed, so A := 5 writes through it into the
  // caller's local, which held 1.
  Item r = call("BYREFPARAM");
  EXPECT_EQ(r.type, T_LONG);
  EXPECT_EQ(r.v.l, 5);
}

TEST_F(MemvarsTest, UnderTheFixedSettingAMemvarTakesTheDecimalsSettingALocalKeepsItsWidth) {
  // Set after the program has started and before the calls, so both procedures run under the fixed
  // setting.
  settings.logical[SET_FIXED] = 1;
  settings.number[SET_DECIMALS] = 4;
  // The literal has width 5 and one decimal. Through the memvar it comes back with width 0 and the
  // 4 decimals of the setting, while the value stays 1.5.
  Item m = call("FIXEDM");
  EXPECT_EQ(m.type, T_DOUBLE);
  EXPECT_EQ(m.width, 0);
  EXPECT_EQ(m.decimals, 4);
  EXPECT_DOUBLE_EQ(m.v.d, 1.5);
  // The same literal stored in a local keeps 5 and 1, as locals do not go through the memvar rule.
  Item l = call("FIXEDL");
  EXPECT_EQ(l.type, T_DOUBLE);
  EXPECT_EQ(l.width, 5);
  EXPECT_EQ(l.decimals, 1);
}

TEST_F(MemvarsTest, AMissingVariableWithoutErrorBlockEndsTheRun) {
  struct Case {
    const char* proc;
    const char* location;
  };
  const Case cases[] = {{"MISSING", "MISSING (7)"}, {"MISSINGREF", "MISSINGREF (8)"}, {"MISSINGVAR", "MISSINGVAR (9)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proc);
    // Each call ends in a child process of its own, so the loop can go on to the next case.
    EXPECT_EXIT(call(c.proc), ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(read_file(dir_ + "/Error.txt"), std::string("\r\nNo ERRORBLOCK() for error at: ") + c.location);
  }
}

TEST_F(MemvarsTest, AMissingVariableIsRetriedOnceTheErrorBlockCreatesIt) {
  // The first lookup of Q fails and runs the error block, which declares PUBLIC Q and returns true
  // to ask for a retry. The second lookup finds the new public, whose initial value is false.
  Item r = call("RETRY");
  EXPECT_EQ(r.type, T_LOGICAL);
  EXPECT_EQ(r.v.u, 0u);
  // Q is public, so it is still there after RETRY has returned.
  EXPECT_NE(slot_of("Q"), 0);
}

TEST_F(MemvarsTest, ABreakFromTheErrorBlockLeavesTheMissingVariableUnpushed) {
  // The error block breaks with "roto" while NOPE is being looked up, so control goes straight to
  // rec and skips the RETVALUE after the push. PUSHRETVAL there picks up the value of the break.
  Item r = call("BROKEN");
  EXPECT_EQ(text_of(r), "roto");
  // The abandoned lookup must leave nothing on the stack, or every break of this kind would make
  // it grow.
  EXPECT_EQ(areas.top, areas.bottom);
}

}  // namespace
}  // namespace xbr::test
