// The error system: the ErrorObject given to the error block, the outcomes
// the raisers allow (retry, substitute, default), recovery failures, the
// messages of class "ERROR", and message dispatch of the object system.
#include <gtest/gtest.h>

#include "errors/error_object.h"
#include "errors/raise.h"
#include "runtime_fixture.h"
#include "values/api.h"
#include "values/arrays.h"
#include "values/classes.h"
#include "values/heap.h"
#include "vm/calls.h"

namespace xbr::test {
namespace {

// CAPTURE(e) keeps a copy of what the error block was given and answers
// with the value the test chose.
struct Captured {
  // Counts the runs of the error block, so a test can tell a second error from a leftover of the
  // first.
  int calls = 0;
  u16 gencode = 0, subcode = 0, tries = 0, flags = 0;
  std::string subsystem, description, operation;
  u32 args = 0;
  // What the block returns to the raiser. It must be set before the error, and the raiser judges
  // it against the error's flags; the default is NIL.
  Item answer{};
} captured;

// e counts from 1 as in the language, while the C++ array counts from 0. Anything but a string
// gives an empty text; the index is not checked against the array's length.
std::string element_text(const Item& obj, u32 e) {
  const Item& it = obj.v.obj->body.elements[e - 1];
  return (it.type & MASK_STRING) ? std::string(string_text(it), it.length()) : "";
}

void capture() {
  Item* e = par_item(1);
  ++captured.calls;
  // Element 1 is a string used as a binary record; the 16-bit numbers are read at byte offsets 2,
  // 6, 8 and 10.
  const u8* d = reinterpret_cast<const u8*>(string_text(e->v.obj->body.elements[0]));
  captured.gencode = load_u16(d + 2);
  captured.flags = load_u16(d + 6);
  captured.tries = load_u16(d + 8);
  captured.subcode = load_u16(d + 10);
  captured.subsystem = element_text(*e, 3);
  captured.description = element_text(*e, 4);
  captured.operation = element_text(*e, 5);
  // Element 2 holds the failed operation's arguments; if it is no array, the count is 0.
  const Item& args = e->v.obj->body.elements[1];
  captured.args = args.is_array() ? args.v.obj->length : 0;
  // The codeblock calls CAPTURE as a function and ends with its result, so this value becomes the
  // block's answer.
  return_item() = captured.answer;
}
// The symbol keeps a pointer to this record, so it must outlive the runtime of each test.
const Function kCapture = {capture, nullptr, nullptr};

// CAPTURE, FOO and the two messages have no procedure here: the fixture binds CAPTURE, and the
// others stay undefined to provoke errors. INSTALL makes the error block that passes its argument
// to CAPTURE. SENDFOO and SETFOO differ only in the underscore that marks an assignment message.
constexpr const char* kProgram = R"(
module
  symbol MAIN public
  symbol ERRORBLOCK
  symbol CAPTURE
  symbol INSTALL public
  symbol CALLFOO public
  symbol FOO
  symbol DIVIDE public
  symbol SENDFOO public
  symbol SETFOO public
  symbol FOOM
  symbol _FOOM

proc MAIN
  LINE 0
  ENDPROC
endproc

proc INSTALL
  LINE 0
  PUSHSYMNIL ERRORBLOCK
  PUSHBLOCK {
    FRAME 1 0
    PUSHSYMNIL CAPTURE
    PUSHLOCAL 1
    FUNCTION 1
    ENDBLOCK
  }
  DO 1
  ENDPROC
endproc

proc CALLFOO
  LINE 0
  LINE 12
  PUSHSYMNIL FOO
  PUSHWORD 1
  PUSHWORD 2
  FUNCTION 2
  RETVALUE
  ENDPROC
endproc

proc DIVIDE
  LINE 0
  FRAME 2 0
  PUSHLOCAL 1
  PUSHLOCAL 2
  DIV
  RETVALUE
  ENDPROC
endproc

proc SENDFOO
  LINE 0
  FRAME 1 0
  PUSHSYM FOOM
  PUSHLOCAL 1
  PUSHWORD 9
  SEND 1
  RETVALUE
  ENDPROC
endproc

proc SETFOO
  LINE 0
  FRAME 1 0
  PUSHSYM _FOOM
  PUSHLOCAL 1
  PUSHWORD 9
  SEND 1
  RETVALUE
  ENDPROC
endproc
)";

class ErrorSystemTest : public RuntimeTest {
 protected:
  void SetUp() override {
    // captured is shared by all tests of the file, so it is cleared before each one.
    captured = Captured{};
    start(kProgram);
    // CAPTURE is bound once the program is loaded and before INSTALL, so no error can reach the
    // block while its function is undefined.
    find_or_create("CAPTURE")->fn = &kCapture;
    call("INSTALL");
  }
};

TEST_F(ErrorSystemTest, UndefinedFunctionTakesTheSubstitutedValue) {
  set_long(captured.answer, 7, 10);
  Item r = call("CALLFOO");
  EXPECT_EQ(r.v.l, 7);
  EXPECT_EQ(captured.gencode, 12);
  EXPECT_EQ(captured.subcode, 1001);
  EXPECT_EQ(captured.subsystem, "BASE");
  EXPECT_EQ(captured.description, "Funci\xF3n no definida");
  EXPECT_EQ(captured.operation, "FOO");
  EXPECT_EQ(captured.args, 2u);
  EXPECT_EQ(captured.flags, EF_CANSUBSTITUTE);
  EXPECT_TRUE(find("FOO")->fn != nullptr);  // the raiser stays installed
  call("CALLFOO");
  // The substituted value serves one call only; calling again raises the error again.
  EXPECT_EQ(captured.calls, 2);
}

TEST_F(ErrorSystemTest, DivisionByZeroSubstitutesForBothOperands) {
  set_long(captured.answer, 0, 10);
  Item r = call("DIVIDE", {long_item(10), long_item(0)});
  EXPECT_EQ(r.type, T_LONG);
  EXPECT_EQ(r.v.l, 0);
  EXPECT_EQ(captured.gencode, 5);
  EXPECT_EQ(captured.subcode, 1340);
  EXPECT_EQ(captured.operation, "/");
  EXPECT_EQ(captured.args, 2u);
  // The substitute took the place of both operands and was then returned, so nothing may remain on
  // the stack.
  EXPECT_EQ(areas.top, areas.bottom);
}

TEST_F(ErrorSystemTest, UnknownMessagesNameTheMessage) {
  set_long(captured.answer, 3, 10);
  new_array(1);
  // The pool item keeps the array reachable for the collector during the calls; plain is just a
  // C++ copy and does not.
  Item* rooted = pool_alloc(&return_item());
  Item plain = *rooted;
  EXPECT_EQ(call("SENDFOO", {plain}).v.l, 3);
  EXPECT_EQ(captured.gencode, 13);
  EXPECT_EQ(captured.subcode, 1004);
  EXPECT_EQ(captured.operation, "FOOM");
  EXPECT_EQ(captured.args, 2u);  // the receiver and the argument
  call("SETFOO", {plain});
  EXPECT_EQ(captured.gencode, 16);
  EXPECT_EQ(captured.subcode, 1005);
  // The assignment is told from the access by its codes, 16 and 1005 against 13 and 1004; the name
  // is reported without the underscore.
  EXPECT_EQ(captured.operation, "FOOM");
  pool_release(rooted);
}

TEST_F(ErrorSystemTest, ErrorblockWithoutArgumentsKeepsTheBlock) {
  Item b = call("ERRORBLOCK");
  EXPECT_EQ(b.type, T_BLOCK);
  // Asked a second time to show that the first question did not remove the block. A missing
  // argument only asks, while an explicit NIL clears.
  EXPECT_EQ(call("ERRORBLOCK").type, T_BLOCK);
  call("ERRORBLOCK", {Item{}});  // NIL removes it
  EXPECT_EQ(call("ERRORBLOCK").type, T_NIL);
}

TEST_F(ErrorSystemTest, AStringForARetryOrDefaultErrorIsARecoveryFailure) {
  // With only retry and default allowed, the raiser wants a logical; a string would need
  // EF_CANSUBSTITUTE.
  captured.answer = string_literal("no");
  EXPECT_EXIT(
      {
        ErrorDescriptor d{};
        d.severity = 2;
        d.gencode = 14;
        d.subcode = 1003;
        d.subsystem = "BASE";
        d.flags = EF_CANRETRY | EF_CANDEFAULT;
        raise_plain(d);
      },
      ::testing::ExitedWithCode(1), "");
  // The accented letter is the single byte F3. The escape ends there because the n after it is no
  // hexadecimal digit.
  EXPECT_EQ(read_file(dir_ + "/Error.txt"), "\r\nFallo en la recuperaci\xF3n de un error");
}

TEST_F(ErrorSystemTest, RetryAndDefaultFollowTheFlags) {
  ErrorDescriptor d{};
  d.severity = 2;
  d.gencode = 41;
  d.subsystem = "DBF";
  d.flags = EF_CANRETRY | EF_CANDEFAULT;
  set_logical(captured.answer, true);
  // True asks for a retry and gives 1, false takes the default and gives 0; both answers are
  // permitted because both flags are set.
  EXPECT_EQ(raise_plain(d), 1);  // retry
  set_logical(captured.answer, false);
  EXPECT_EQ(raise_plain(d), 0);  // default
  // The descriptor was given no description, so the text comes from gencode 41.
  EXPECT_EQ(captured.description, "Fallo en bloqueo");
}

TEST_F(ErrorSystemTest, AnErrorInsideTheErrorBlockEndsTheProcessSilently) {
  captured.answer = long_item(1);
  EXPECT_EXIT(
      {
        errors.in_handler = true;
        raise_argument("BASE", 1, 0);
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(read_file(dir_ + "/Error.txt"), "");
}

// Messages of class "ERROR", sent from outside the error block.
class ErrorObjectTest : public RuntimeTest {
 protected:
  // No error block is installed here, so an error raised by a message ends the process.
  void SetUp() override { start("module\n  symbol MAIN\nproc MAIN\n  ENDPROC\nendproc\n"); }

  // Lays out the stack as the SEND instruction expects it, symbol, receiver, arguments, and gives
  // back a copy of the result after popping it.
  Item send(Item& obj, const char* message, const std::vector<Item>& args = {}) {
    push_symbol(find_or_create(message));
    *push_slot() = obj;
    for (const Item& a : args) *push_slot() = a;
    // areas.top is the last item pushed. With two arguments the symbol is three below it, so
    // frame[0] is the symbol and frame[1] the receiver, whose class decides the method.
    Item* frame = areas.top - args.size() - 1;
    perform_call(static_cast<u16>(args.size()), CallKind::SEND, resolve_message(frame[1], frame[0].v.sym));
    Item r = stack_top();
    pop();
    return r;
  }
};

TEST_F(ErrorObjectTest, SettersAndGetters) {
  new_error_object();
  // The new object sits in the return item, which the next send overwrites; the pool item keeps
  // it.
  Item* obj = pool_alloc(&return_item());
  EXPECT_EQ(text_of(send(*obj, "CLASSNAME")), "ERROR");
  send(*obj, "_GENCODE", {long_item(5)});
  EXPECT_EQ(send(*obj, "GENCODE").v.l, 5);
  // No description was set: the text follows from gencode 5.
  EXPECT_EQ(text_of(send(*obj, "DESCRIPTION")), "Divisi\xF3n por cero");
  send(*obj, "_CARGO", {long_item(8)});
  send(*obj, "_CARGO", {Item{}});  // NIL leaves it
  EXPECT_EQ(send(*obj, "CARGO").v.l, 8);
  Item t;
  set_logical(t, true);
  send(*obj, "_CANRETRY", {t});
  EXPECT_EQ(send(*obj, "CANRETRY").v.u, 1u);
  // Setting CANRETRY must leave the other flags alone.
  EXPECT_EQ(send(*obj, "CANDEFAULT").v.u, 0u);
  EXPECT_EQ(send(*obj, "CLASSH").v.l, 1);
  pool_release(obj);
}

TEST_F(ErrorObjectTest, ANegativeSubcodeIsTheErrorSubsystemsArgumentError) {
  new_error_object();
  Item* obj = pool_alloc(&return_item());
  // The argument error finds no error block, so the log names the failing operation as class and
  // message.
  EXPECT_EXIT(send(*obj, "_SUBCODE", {long_item(-1)}), ::testing::ExitedWithCode(1), "");
  EXPECT_NE(read_file(dir_ + "/Error.txt").find("No ERRORBLOCK() for error at: ERROR:_SUBCODE"), std::string::npos)
      << read_file(dir_ + "/Error.txt");
  pool_release(obj);
}

TEST_F(ErrorObjectTest, ClassnameOfEveryKindOfValue) {
  Item d, l;
  set_date(d, 2451545);
  set_logical(l, true);
  new_array(0);
  Item* rooted = pool_alloc(&return_item());  // kept from the collector across the sends
  Item a = *rooted;
  struct Case {
    Item value;
    const char* name;
  } cases[] = {{long_item(3), "NUMERIC"}, {d, "DATE"}, {string_literal("x"), "CHARACTER"},
               {l, "LOGICAL"}, {Item{}, "NIL"}, {a, "ARRAY"}};
  for (Case& c : cases) EXPECT_EQ(text_of(send(c.value, "CLASSNAME")), c.name);
  // An array without a class has handle 0, while error objects have 1.
  EXPECT_EQ(send(a, "CLASSH").v.l, 0);
  pool_release(rooted);
}

TEST_F(ErrorObjectTest, ASecondRegistrationReplacesTheFirst) {
  // Static, because the class keeps the pointers it is given in add_message.
  static const Function one = {[] { ret_long(1); }, nullptr, nullptr};
  static const Function two = {[] { ret_long(2); }, nullptr, nullptr};
  u16 k = new_class(1, find_or_create("THING"));
  add_message(k, find_or_create("WHO"), &one);
  add_message(k, find_or_create("WHO"), &two);
  new_array(0);
  Item* rooted = pool_alloc(&return_item());
  set_object_class(*rooted, k);
  Item obj = *rooted;
  EXPECT_EQ(send(obj, "WHO").v.l, 2);
  // THING was given only WHO, yet it answers CLASSNAME with the name of its symbol.
  EXPECT_EQ(text_of(send(obj, "CLASSNAME")), "THING");
  pool_release(rooted);
}

}  // namespace
}  // namespace xbr::test
