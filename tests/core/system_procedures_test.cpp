// The system procedures: the start-up chain they build (the public GETLIST,
// the drivers, the error handling) and the default error handler's answers.
#include <gtest/gtest.h>

#include "errors/raise.h"
#include "runtime_fixture.h"
#include "values/heap.h"
#include "values/memvars.h"

namespace xbr::test {
namespace {

constexpr const char* kProgram = R"(
module
  symbol MAIN public
  symbol RDDLIST
  symbol RDDSETDEFAULT
  symbol DIVIDE public
  symbol FOO
  symbol CALLFOO public
  symbol ERRORBLOCK
  symbol WITHOS public
  symbol _OSCODE
  symbol EVAL
proc MAIN
  LINE 0
  ENDPROC
endproc

proc DIVIDE
  LINE 0
  PUSHINT 10
  ZERO
  DIV
  PUSHWORD 1
  PLUS
  RETVALUE
  ENDPROC
endproc

proc CALLFOO
  LINE 0
  LINE 12
  PUSHSYMNIL FOO
  DO 0
  ENDPROC
endproc

; WITHOS(): old := ERRORBLOCK({|e| e:_OSCODE(5), EVAL(old, e)}); FOO()
proc WITHOS
  LINE 0
  FRAME 0 1
  LINE 4
  PUSHSYMNIL ERRORBLOCK
  PUSHBLOCK {
    FRAME 1 0
    PUSHSYM _OSCODE
    PUSHLOCAL 1
    PUSHWORD 5
    SEND 1
    POP
    PUSHSYM EVAL
    PUSHOUTER 1
    PUSHLOCAL 1
    EVALBLOCK 1
    ENDBLOCK
  }
  DETACH
  FUNCTION 1
  POPLOCAL 1
  LINE 9
  PUSHSYMNIL FOO
  DO 0
  ENDPROC
endproc
)";

class SystemProceduresTest : public RuntimeTest {
 protected:
  void SetUp() override {
    start_with_system(kProgram);
    run_application();  // the INIT procedures, then MAIN
  }
};

TEST_F(SystemProceduresTest, StartUpRegistersTheDriversInOrderAndSetsTheDefault) {
  Item list = call("RDDLIST");
  ASSERT_TRUE(list.is_array());
  ASSERT_EQ(list.v.obj->length, 2u);
  EXPECT_EQ(text_of(list.v.obj->body.elements[0]), "DBF");
  EXPECT_EQ(text_of(list.v.obj->body.elements[1]), "DBFNTX");
  EXPECT_EQ(text_of(call("RDDSETDEFAULT")), "DBFNTX");
  DynSymbol* getlist = find("GETLIST");
  ASSERT_NE(getlist, nullptr);
  // The slot number is checked before it is used to index the memory variables.
  ASSERT_NE(getlist->memvar, 0);
  EXPECT_TRUE(memvar_item(getlist->memvar).is_array());
}

TEST_F(SystemProceduresTest, DivisionByZeroGivesZeroAndTheProgramGoesOn) {
  Item r = call("DIVIDE");
  // 10 / 0 is answered with 0, and 0 + 1 gives 1.
  EXPECT_EQ(r.v.l, 1);
}

TEST_F(SystemProceduresTest, ALockFailureIsRetried) {
  ErrorDescriptor d{};
  d.severity = 2;
  d.gencode = 41;
  d.subcode = 1021;
  d.subsystem = "DBFNTX";
  d.flags = EF_CANRETRY | EF_CANDEFAULT;
  // The answer 1 means retry. Raising the same error three times shows that the answer does not
  // change with repetition.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(raise_plain(d), 1);
}

TEST_F(SystemProceduresTest, AnUndefinedFunctionIsReportedWithItsCallers) {
  // The death test runs the call in a child process, so the exit does not end this test, and the
  // report file is read afterwards by the parent.
  EXPECT_EXIT(call("CALLFOO"), ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(read_file(dir_ + "/Error.txt"),
            "Error BASE/1001  Funci\xF3n no definida: FOO\r\n\r\n- Llamado desde FOO(0)  \r\n"
            "- Llamado desde CALLFOO(12)  ");
}

TEST_F(SystemProceduresTest, AnOperatingSystemCodeIsAddedToTheFirstLine) {
  EXPECT_EXIT(call("WITHOS"), ::testing::ExitedWithCode(1), "");
  // The block sets the code to 5 before it hands the error to the old handler, which is why the
  // first line ends in the DOS error.
  EXPECT_EQ(read_file(dir_ + "/Error.txt"),
            "Error BASE/1001  Funci\xF3n no definida: FOO (DOS Error 5) \r\n\r\n- Llamado desde FOO(0)  \r\n"
            "- Llamado desde WITHOS(9)  ");
}

TEST_F(SystemProceduresTest, ASharingViolationOnOpenSetsNeterrAndDefaults) {
  ErrorDescriptor d{};
  d.severity = 2;
  d.gencode = 21;
  d.oscode = 32;
  d.subcode = 1001;
  d.subsystem = "DBFNTX";
  d.flags = EF_CANDEFAULT;
  // Only EF_CANDEFAULT is offered here, so the answer is 0, default, and NETERR() carries the
  // failure to the program.
  EXPECT_EQ(raise_plain(d), 0);
  EXPECT_EQ(call("NETERR").v.u, 1u);
}

}  // namespace
}  // namespace xbr::test
