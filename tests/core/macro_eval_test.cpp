// Macro evaluation and the & instructions, run from assembled procedures:
// TYPE(), substitution of macro variables (and its bound on self-reference),
// the single-name path, the & syntax error with and without an error block,
// the error words of each instruction, aliased texts against a small fake
// workarea, stores through texts naming elements and message sends, and the
// compile operation of the database layer.
#include <gtest/gtest.h>

#include <string>

#include "core/error_descriptor.h"
#include "macro/evaluate.h"
#include "values/workarea_access.h"
#include "runtime_fixture.h"
#include "values/api.h"
#include "values/arrays.h"
#include "values/classes.h"
#include "values/heap.h"
#include "values/memvars.h"
#include "values/memvars_ops.h"
#include "core/runtime_symbols.h"
#include "vm/handlers.h"

namespace xbr::test {
namespace {

constexpr const char* kProgram = R"(
module
  symbol MAIN public
  symbol ERRORBLOCK
  symbol CAPTURE
  symbol INSTALL public
  symbol MPUSH public
  symbol MTYPE public
  symbol MTEXT public
  symbol MPOP public
  symbol MPOPREAD public
  symbol MPOPFIELD public
  symbol MALIASED public
  symbol MPOPALIASED public
  symbol MSYMCALL public
  symbol TWICE public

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

proc MPUSH
  LINE 0
  FRAME 1 0
  PUSHLOCAL 1
  MACROPUSH
  RETVALUE
  ENDPROC
endproc

proc MTYPE
  LINE 0
  FRAME 1 0
  PUSHLOCAL 1
  MACROTYPE
  RETVALUE
  ENDPROC
endproc

proc MTEXT
  LINE 0
  FRAME 1 0
  PUSHLOCAL 1
  MACROTEXT
  RETVALUE
  ENDPROC
endproc

; MPOP(v, text): &text := v
proc MPOP
  LINE 0
  FRAME 2 0
  PUSHLOCAL 1
  PUSHLOCAL 2
  MACROPOP
  ENDPROC
endproc

; MPOPREAD(v, text): &text := v, then the value of &text in the same call
proc MPOPREAD
  LINE 0
  FRAME 2 0
  PUSHLOCAL 1
  PUSHLOCAL 2
  MACROPOP
  PUSHLOCAL 2
  MACROPUSH
  RETVALUE
  ENDPROC
endproc

proc MPOPFIELD
  LINE 0
  FRAME 2 0
  PUSHLOCAL 1
  PUSHLOCAL 2
  MACROPOPFIELD
  ENDPROC
endproc

; MALIASED(alias, field): alias->&field
proc MALIASED
  LINE 0
  FRAME 2 0
  PUSHLOCAL 1
  PUSHLOCAL 2
  MACROPUSHALIASED
  RETVALUE
  ENDPROC
endproc

; MPOPALIASED(v, alias, field): alias->&field := v
proc MPOPALIASED
  LINE 0
  FRAME 3 0
  PUSHLOCAL 1
  PUSHLOCAL 2
  PUSHLOCAL 3
  MACROPOPALIASED
  ENDPROC
endproc

; MSYMCALL(text): &text()
proc MSYMCALL
  LINE 0
  FRAME 1 0
  PUSHLOCAL 1
  MACROSYM
  PUSHNIL
  FUNCTION 0
  RETVALUE
  ENDPROC
endproc

proc TWICE
  LINE 0
  FRAME 1 0
  PUSHLOCAL 1
  PUSHLOCAL 1
  PLUS
  RETVALUE
  ENDPROC
endproc
)";

// What the error block was given; it answers with `answer`.
struct Captured {
  int calls = 0;
  u16 gencode = 0, subcode = 0, flags = 0;
  std::string operation;
  u32 args = 0;
  Item first{};  // the first argument (strings keep their text in `first_text`)
  std::string first_text;
  Item answer{};
} captured;

void capture() {
  Item* e = par_item(1);
  ++captured.calls;
  const Item* el = e->v.obj->body.elements;
  const u8* d = reinterpret_cast<const u8*>(string_text(el[0]));
  captured.gencode = load_u16(d + 2);
  captured.flags = load_u16(d + 6);
  captured.subcode = load_u16(d + 10);
  captured.operation = (el[4].type & MASK_STRING) ? std::string(string_text(el[4]), el[4].length()) : "";
  const Item& args = el[1];
  captured.args = args.is_array() ? args.v.obj->length : 0;
  if (captured.args) {
    captured.first = args.v.obj->body.elements[0];
    if (captured.first.type & MASK_STRING) captured.first_text = text_of(captured.first);
  }
  return_item() = captured.answer;
}
const Function kCapture = {capture, nullptr, nullptr};

void my_func() { ret_long(42); }
const Function kMyFunc = {my_func, nullptr, nullptr};

// The setter of the test class records what it was given.
Item set_name_value;
void set_name() {
  set_name_value = *par_item(1);
  return_item() = set_name_value;
}
const Function kSetName = {set_name, nullptr, nullptr};

// A fake database layer: workareas 0 and 3 each hold one numeric field NAME
// whose value is 10 * area + 1; stores are recorded.
char fake_areas[4];
FieldRecord name_fields[2];
struct Put {
  u16 area;
  i32 value;
} last_put;

u16 area_number(WorkArea* wa) { return static_cast<u16>(reinterpret_cast<char*>(wa) - fake_areas); }
const WorkareaOps kFakeOps = {
    [](u16 n) -> WorkArea* { return n == 0 || n == 3 ? reinterpret_cast<WorkArea*>(fake_areas + n) : nullptr; },
    [](WorkArea*, const FieldRecord*) -> u16 { return 0; },
    [](WorkArea* wa, u16, Item* value) -> u16 {
      set_long(*value, 10 * area_number(wa) + 1, 10);
      return 0;
    },
    [](WorkArea*, u16, u32* length) -> u16 {
      *length = 0;
      return 0;
    },
    [](WorkArea* wa, u16, Item* value) -> u16 {
      last_put = {area_number(wa), value->v.l};
      return 0;
    },
};

class MacroEvalTest : public RuntimeTest {
 protected:
  void SetUp() override {
    captured = Captured{};
    start(kProgram);
    find_or_create("CAPTURE")->fn = &kCapture;
    find_or_create("MYFUNC")->fn = &kMyFunc;
  }
  void TearDown() override {
    if (fields_installed_) {
      find_or_create("NAME")->fields = nullptr;
      install_workarea_ops(nullptr);
      set_current_area_number(0);
    }
    RuntimeTest::TearDown();
  }

  void install_error_block() { call("INSTALL"); }

  void install_fields() {
    DynSymbol* name = find_or_create("NAME");
    name_fields[0] = FieldRecord{T_LONG, 0, 10, 0, 3, name, &name_fields[1]};
    name_fields[1] = FieldRecord{T_LONG, 0, 10, 0, 0, name, nullptr};
    name->fields = &name_fields[0];
    install_workarea_ops(&kFakeOps);
    fields_installed_ = true;
    last_put = {};
  }

  // A PUBLIC memvar with a value.
  static void set_public(const char* name, const Item& value) {
    DynSymbol* s = find_or_create(name);
    if (!s->memvar) {
      push_symbol(s);
      declare(1, true, true);
    }
    *push_slot() = value;
    pop_memvar(s);
  }
  static const Item& memvar(const char* name) { return memvar_item(find(name)->memvar); }

  Item push_text(const std::string& text) { return call("MPUSH", {string_literal(text.c_str())}); }
  std::string type_of(const char* text) { return text_of(call("MTYPE", {string_literal(text)})); }
  std::string substituted(const char* text) { return text_of(call("MTEXT", {string_literal(text)})); }

  bool fields_installed_ = false;
};

TEST_F(MacroEvalTest, TypeAnswersWithoutRaisingAnything) {
  set_public("N", long_item(3));
  struct Case {
    const char* text;
    const char* letters;
  } cases[] = {
      {"1 +", "UE"},       {"NOSUCHNAME", "U"}, {"date()", "D"},    {"{1}", "A"},       {"'x'", "C"},
      {"NOFUNC()", "UE"},  {"1 + 'a'", "UE"},   {"nosuch + 1", "UE"}, {"TWICE(2)", "N"}, {".T.", "L"},
      {"{|| 1}", "B"},     {"n", "N"},          {"nil", "U"},       {"", "UE"},         {"TYPE('n')", "C"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(type_of(c.text), c.letters) << c.text;
    // Nothing is left behind: the stack is back at its bottom and no call is unwinding.
    EXPECT_EQ(areas.top, areas.bottom) << c.text;
    EXPECT_EQ(vm.call_status, 0) << c.text;
    EXPECT_EQ(macro_state.type_inspection, 0) << c.text;
  }
  EXPECT_EQ(captured.calls, 0);
  // The run goes on normally after a quiet failure.
  EXPECT_EQ(push_text("TWICE(4)").v.l, 8);
}

TEST_F(MacroEvalTest, MacroVariablesAreSubstitutedAndRescanned) {
  set_public("X", string_literal("y"));
  set_public("Y", long_item(5));
  set_public("Y1", long_item(7));
  set_public("A", string_literal("&b"));
  set_public("B", string_literal("c"));
  set_public("N", long_item(3));
  EXPECT_EQ(push_text("&x").v.l, 5);
  EXPECT_EQ(push_text("&x.1").v.l, 7);  // becomes y1 before compiling
  EXPECT_EQ(push_text("&x + 1").v.l, 6);
  struct Case {
    const char* text;
    const char* result;
  } cases[] = {
      {"val: &x.", "val: y"}, {"&x.1", "y1"}, {"&a", "c"},      {"&n", "&n"},   {"&zz9 &X", "&zz9 y"},
      {"a&", "a&"},           {"&&x", "&y"},  {"&_", "&_"},     {"& x", "& x"}, {"no macro", "no macro"},
  };
  for (const Case& c : cases) EXPECT_EQ(substituted(c.text), c.result) << c.text;
}

TEST_F(MacroEvalTest, SelfReferenceStopsAfterABoundedNumberOfRescans) {
  set_public("S1", string_literal("&s1"));
  set_public("S2", string_literal("x&s2"));
  EXPECT_EQ(substituted("&s1"), "&s1");
  EXPECT_EQ(substituted("&s2"), std::string(kMaxSubstitutions, 'x') + "&s2");
  // The bound is per substitution: a later text starts afresh.
  EXPECT_EQ(substituted("<&s2>"), "<" + std::string(kMaxSubstitutions, 'x') + "&s2>");
}

TEST_F(MacroEvalTest, TheWordNilAndTheSingleNamePath) {
  EXPECT_EQ(push_text("nil").type, T_NIL);
  EXPECT_EQ(push_text("NiL  ").type, T_NIL);
  set_public("NIL", long_item(3));
  EXPECT_EQ(push_text(" nil").v.l, 3);  // after a blank it is a variable's name
  set_public("LONGER_NAME_9", long_item(4));
  EXPECT_EQ(push_text("  longer_name_9\t").v.l, 4);
}

TEST_F(MacroEvalTest, SyntaxErrorCarriesTheTextOrTheNumber) {
  install_error_block();
  set_long(captured.answer, 9, 10);
  const std::string huge = "'" + std::string(65000, 'q') + "'";  // code past 65,535 bytes
  struct Case {
    std::string text;
    bool numeric;  // the argument is 35265 rather than the text
  } cases[] = {{"1 +", true}, {"", false}, {"   ", false}, {huge, true}, {"a ? b", true}, {"x := 5", true}};
  for (const Case& c : cases) {
    captured.calls = 0;
    captured.first_text.clear();
    Item r = push_text(c.text);
    EXPECT_EQ(captured.calls, 1) << c.text.substr(0, 20);
    EXPECT_EQ(r.v.l, 9);  // the substituted value is the instruction's result
    EXPECT_EQ(captured.gencode, 7);
    EXPECT_EQ(captured.subcode, 1449);
    EXPECT_EQ(captured.flags, EF_CANSUBSTITUTE);
    EXPECT_EQ(captured.operation, "&");
    EXPECT_EQ(captured.args, 1u);
    if (c.numeric) {
      EXPECT_EQ(captured.first.type, T_LONG);
      EXPECT_EQ(captured.first.v.l, 35265);
    } else {
      EXPECT_EQ(captured.first_text, c.text);
    }
  }
  EXPECT_EQ(areas.top, areas.bottom);
}

// A name with an embedded macro reference that stays unreplaced (its
// variable does not exist, or the & ends the name) compiles to nothing but
// itself again: it does not compile.  TYPE answers as for any such text, and
// & raises the syntax error, after which the run goes on.
TEST_F(MacroEvalTest, AnEmbeddedReferenceThatStaysUnreplacedDoesNotCompile) {
  set_public("B", string_literal("1"));
  set_public("A1", long_item(11));
  set_public("TAIL", string_literal("&undefc"));
  struct Case {
    const char* text;
    i32 result;  // with the error block answering 9 for the failed name
  } cases[] = {
      {"a&undefb", 9},       {"a&", 9},       {"a&9", 9},          {"&undefx&undefb", 9},
      {"a&undefb.c", 9},     {"(a&undefb)", 9}, {"1 + a&undefb", 10}, {"a&tail", 9},
      {"{|| a&undefb}:eval()", 9},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(type_of(c.text), "UE") << c.text;
    EXPECT_EQ(areas.top, areas.bottom) << c.text;
    EXPECT_EQ(vm.call_status, 0) << c.text;
  }
  EXPECT_EQ(captured.calls, 0);

  install_error_block();
  for (const Case& c : cases) {
    captured = Captured{};
    set_long(captured.answer, 9, 10);
    EXPECT_EQ(push_text(c.text).v.l, c.result) << c.text;
    EXPECT_EQ(captured.calls, 1) << c.text;
    EXPECT_EQ(captured.gencode, 7) << c.text;
    EXPECT_EQ(captured.subcode, 1449) << c.text;
    EXPECT_EQ(captured.operation, "&") << c.text;
    EXPECT_EQ(areas.top, areas.bottom) << c.text;
  }
  // A store through such a name is the same error.
  captured = Captured{};
  captured.answer = long_item(0);
  call("MPOP", {long_item(4), string_literal("a&undefb")});
  EXPECT_EQ(captured.calls, 1);
  EXPECT_EQ(captured.subcode, 1449);
  EXPECT_EQ(areas.top, areas.bottom);
  // References that are replaced still make names, and the run goes on.
  EXPECT_EQ(push_text("a&b").v.l, 11);
  EXPECT_EQ(push_text("a&b. + 1").v.l, 12);
  EXPECT_EQ(type_of("a&b"), "N");
  EXPECT_EQ(push_text("TWICE(4)").v.l, 8);
}

TEST_F(MacroEvalTest, SyntaxErrorWithoutErrorBlockEndsTheRun) {
  EXPECT_EXIT(push_text("1 +"), ::testing::ExitedWithCode(1), "");
  EXPECT_NE(read_file(dir_ + "/Error.txt").find("No ERRORBLOCK() for error at: MPUSH"), std::string::npos);
}

TEST_F(MacroEvalTest, InstructionsRefuseOperandsThatAreNotText) {
  using Handler = u16 (*)();
  struct Case {
    Handler handler;
    bool two_operands;
    bool text_on_top;  // a text on top and the wrong operand below it
    u16 word;
  } cases[] = {
      {op_macropush, false, false, 0x8841},      {op_macroalias, false, false, 0x8841},
      {op_macrotext, false, false, 0x8841},      {op_macropop, false, false, 0x8841},
      {op_macropopfield, false, false, 0x8841},  {op_macrosym, false, false, 0x0841},
      {op_macrotype, false, false, 0x8879},      {op_macropushaliased, true, false, 0x9041},
      {op_macropopaliased, true, false, 0x9041}, {op_macropushaliased, true, true, 0x9041},
  };
  for (const Case& c : cases) {
    Item* before = areas.top;
    if (c.two_operands) {
      if (c.text_on_top) {
        push_logical(1);
        *push_slot() = string_literal("NAME");
      } else {
        *push_slot() = string_literal("CUST");
        push_long(1);
      }
    } else {
      push_long(1);
    }
    Item* top = areas.top;
    EXPECT_EQ(c.handler(), c.word);
    EXPECT_EQ(areas.top, top);  // the operands stay for the error
    areas.top = before;
  }
  // MACROSYM: a blank inside the name, or no name at all.
  for (const char* text : {"MY FUNC", "@X", "", "1abc"}) {
    *push_slot() = string_literal(text);
    EXPECT_EQ(op_macrosym(), 0x09C1) << text;
    pop();
  }
  *push_slot() = string_literal("  myfunc ");
  EXPECT_EQ(op_macrosym(), 0);
  EXPECT_EQ(stack_top().type, T_SYMBOL);
  EXPECT_EQ(stack_top().v.sym, find("MYFUNC"));
  pop();
  EXPECT_EQ(call("MSYMCALL", {string_literal("MyFunc")}).v.l, 42);
}

TEST_F(MacroEvalTest, AliasedTextsReachTheirWorkarea) {
  install_fields();
  find_or_create("CUST")->area = 3;
  Item three = long_item(3);
  Item many = long_item(300);
  EXPECT_EQ(call("MALIASED", {three, string_literal("NAME")}).v.l, 31);  // 003->NAME
  EXPECT_EQ(call("MALIASED", {many, string_literal("NAME")}).v.l, 1);    // 000->NAME
  EXPECT_EQ(call("MALIASED", {string_literal("CUST"), string_literal("NAME")}).v.l, 31);
  EXPECT_EQ(push_text("CUST->NAME").v.l, 31);

  call("MPOP", {long_item(9), string_literal("CUST->NAME")});
  EXPECT_EQ(last_put.area, 3);
  EXPECT_EQ(last_put.value, 9);
  call("MPOPALIASED", {long_item(11), many, string_literal("NAME")});
  EXPECT_EQ(last_put.area, 0);
  EXPECT_EQ(last_put.value, 11);
  set_current_area_number(3);
  call("MPOPFIELD", {long_item(8), string_literal("name")});
  EXPECT_EQ(last_put.area, 3);
  EXPECT_EQ(last_put.value, 8);
  EXPECT_EQ(push_text("name").v.l, 31);  // a field of the current workarea comes first
  EXPECT_EQ(areas.top, areas.bottom);
}

TEST_F(MacroEvalTest, StoresThroughTextCreatePrivatesOfTheRunningCall) {
  EXPECT_EQ(call("MPOPREAD", {long_item(5), string_literal("newvar")}).v.l, 5);
  EXPECT_EQ(find("NEWVAR")->memvar, 0);  // released with the call that created it
  // The same through the compiler: the private still belongs to the call and
  // is released when it returns.
  EXPECT_EQ(call("MPOPREAD", {long_item(6), string_literal("(zz)")}).v.l, 6);
  EXPECT_EQ(find("ZZ")->memvar, 0);
  EXPECT_EQ(areas.top, areas.bottom);
}

TEST_F(MacroEvalTest, StoresThroughTextNamingAnElementOrASend) {
  new_array(3);
  Item arr = return_item();
  set_public("ARR", arr);
  call("MPOP", {long_item(9), string_literal("arr[2]")});
  Item element{};
  ASSERT_EQ(array_get(memvar("ARR"), 2, MASK_ANY, element), 1);
  EXPECT_EQ(element.type, T_LONG);
  EXPECT_EQ(element.v.l, 9);

  const u16 k = new_class(1, find_or_create("THING"));
  add_message(k, find_or_create("_NAME"), &kSetName);
  new_array(0);
  Item obj = return_item();
  set_object_class(obj, k);
  set_public("OBJ", obj);
  set_nil(set_name_value);
  call("MPOP", {long_item(12), string_literal("obj:name")});
  EXPECT_EQ(set_name_value.type, T_LONG);
  EXPECT_EQ(set_name_value.v.l, 12);
  EXPECT_EQ(areas.top, areas.bottom);

  // A text that names no place is the syntax error.
  install_error_block();
  call("MPOP", {long_item(1), string_literal("1 + 2")});
  EXPECT_EQ(captured.subcode, 1449);
}

TEST_F(MacroEvalTest, CompileGivesABlockOrStatusTwo) {
  Item* result = pool_alloc(nullptr);
  set_public("X", long_item(4));
  ASSERT_EQ(compile_expression("x * 2 + 1", result), 0);
  ASSERT_EQ(result->type, T_BLOCK);
  push_symbol(runtime_symbols.eval);
  *push_slot() = *result;
  ASSERT_EQ(EvalCall(0), 0);
  const Item& r = return_item();
  ASSERT_TRUE(r.type & MASK_NUMERIC);
  EXPECT_EQ(r.type == T_DOUBLE ? r.v.d : r.v.l, 9);
  EXPECT_EQ(compile_expression("x *", result), 2);
  EXPECT_EQ(areas.top, areas.bottom);
  pool_release(result);

  // Any length fits the block text: the limit is the caller's.
  Item* scratch_result = pool_alloc(nullptr);
  const std::string long_text = "LEN('" + std::string(300, 'x') + "') - 99";
  ASSERT_EQ(compile_expression(long_text.c_str(), scratch_result), 0);
  push_symbol(runtime_symbols.eval);
  *push_slot() = *scratch_result;
  ASSERT_EQ(EvalCall(0), 0);
  EXPECT_EQ(return_item().type == T_DOUBLE ? return_item().v.d : return_item().v.l, 201);
  pool_release(scratch_result);

  Item scratch{};
  EXPECT_EXIT(compile_expression(nullptr, &scratch), ::testing::ExitedWithCode(1), "");
  EXPECT_NE(read_file(dir_ + "/Error.txt").find("1254"), std::string::npos);
}

}  // namespace
}  // namespace xbr::test
