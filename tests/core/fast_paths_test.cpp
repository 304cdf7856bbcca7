// The interpreter's in-place paths for numbers, checked against the
// instruction handlers.  The loop does PLUS, MINUS, MULT, INC, DEC and the
// comparisons itself when the operands are numbers, and MOD when they are
// two integers; it joins them with the pushes before them, the POPLOCAL
// after an arithmetic result and the conditional jump after a comparison.  Every operand pair below runs through
// each of those shapes of code and must leave the very Item (type, width,
// decimals, payload) that the handler leaves for the same operands; pairs the
// loop does not take (a date, a sum that leaves the 32-bit range) must reach
// the handler the same way.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/opcodes.h"
#include "runtime_fixture.h"
#include "values/arrays.h"
#include "values/heap.h"
#include "vm/handlers.h"

namespace xbr::test {
namespace {

using Handler = u16 (*)();

Item num(i32 v, u16 width = 10) {
  Item it;
  set_long(it, v, width);
  return it;
}
Item dbl(double v, u16 width, u16 decimals) {
  Item it;
  set_double(it, v, width, decimals);
  return it;
}

struct Operator {
  const char* mnemonic;
  Handler handler;
  bool comparison;
};
const Operator kBinary[] = {
    {"PLUS", op_plus, false}, {"MINUS", op_minus, false}, {"MULT", op_mult, false}, {"MOD", op_mod, false},
    {"EQ", op_eq, true},      {"NE", op_ne, true},        {"LT", op_lt, true},
    {"LE", op_le, true},      {"GT", op_gt, true},        {"GE", op_ge, true},
};

// Shapes of code around a two-operand operator; the operands are the
// procedure's parameters 1 and 2, local 3 is free.  NOP after a push keeps
// the loop from joining the push with what follows.
struct Shape {
  const char* name;
  const char* code;  // {OP} stands for the operator
  bool comparison_only;
};
const Shape kShapes[] = {
    {"STACK", "PUSHLOCAL 1\n NOP\n PUSHLOCAL 2\n NOP\n {OP}\n RETVALUE\n", false},
    {"RIGHT", "PUSHLOCAL 1\n NOP\n PUSHLOCAL 2\n {OP}\n RETVALUE\n", false},
    {"PAIR", "PUSHLOCAL 1\n PUSHLOCAL 2\n {OP}\n RETVALUE\n", false},
    {"INTOLOCAL", "PUSHLOCAL 1\n PUSHLOCAL 2\n {OP}\n POPLOCAL 3\n PUSHLOCAL 3\n RETVALUE\n", false},
    {"STACKINTOLOCAL", "PUSHLOCAL 1\n NOP\n PUSHLOCAL 2\n NOP\n {OP}\n POPLOCAL 3\n PUSHLOCAL 3\n RETVALUE\n", false},
    {"JUMPFALSE", "PUSHLOCAL 1\n PUSHLOCAL 2\n {OP}\n JUMPFALSE no\n TRUE\n RETVALUE\n JUMP done\nno:\n FALSE\n RETVALUE\ndone:\n",
     true},
    {"JUMPTRUE", "PUSHLOCAL 1\n NOP\n PUSHLOCAL 2\n {OP}\n JUMPTRUE yes\n FALSE\n RETVALUE\n JUMP done\nyes:\n TRUE\n RETVALUE\ndone:\n",
     true},
    {"STACKJUMP", "PUSHLOCAL 1\n NOP\n PUSHLOCAL 2\n NOP\n {OP}\n JUMPFALSE no\n TRUE\n RETVALUE\n JUMP done\nno:\n FALSE\n RETVALUE\ndone:\n",
     true},
    {"PAIRJUMPTRUE", "PUSHLOCAL 1\n PUSHLOCAL 2\n {OP}\n JUMPTRUE yes\n FALSE\n RETVALUE\n JUMP done\nyes:\n TRUE\n RETVALUE\ndone:\n",
     true},
};

// The same shapes with a constant as the right operand: {K} stands for its
// push.  Runs of a local, a constant and an operator into a local or into a
// jump are done as one step where the values allow.
const Shape kConstantShapes[] = {
    {"", "PUSHLOCAL 1\n {K}\n {OP}\n RETVALUE\n", false},
    {"N", "PUSHLOCAL 1\n NOP\n {K}\n {OP}\n RETVALUE\n", false},
    {"I", "PUSHLOCAL 1\n {K}\n {OP}\n POPLOCAL 2\n PUSHLOCAL 2\n RETVALUE\n", false},
    {"F", "PUSHLOCAL 1\n {K}\n {OP}\n JUMPFALSE no\n TRUE\n RETVALUE\n JUMP done\nno:\n FALSE\n RETVALUE\ndone:\n", true},
    {"T", "PUSHLOCAL 1\n {K}\n {OP}\n JUMPTRUE yes\n FALSE\n RETVALUE\n JUMP done\nyes:\n TRUE\n RETVALUE\ndone:\n", true},
};

// The constants a push instruction can give as the right operand, with the
// Item each one pushes.
struct Constant {
  const char* name;
  const char* code;
  Item value;
};

// One operand of the unary operators, through each of their shapes.
const char* const kUnaryShapes[] = {
    "PUSHLOCAL 1\n {OP}\n RETVALUE\n",
    "PUSHLOCAL 1\n NOP\n {OP}\n RETVALUE\n",
    "PUSHLOCAL 1\n {OP}\n POPLOCAL 1\n PUSHLOCAL 1\n RETVALUE\n",
};

// Shapes of code around ARRAYAT: parameter 1 the array, 2 the index, 3 a
// number.  Those with a PLUS or INC are compared with the handlers' PLUS or
// INC of the element.
const char* const kElementShapes[] = {
    "PUSHLOCAL 1\n PUSHLOCAL 2\n ARRAYAT\n RETVALUE\n",
    "PUSHLOCAL 1\n NOP\n PUSHLOCAL 2\n ARRAYAT\n RETVALUE\n",
    "PUSHLOCAL 1\n NOP\n PUSHLOCAL 2\n NOP\n ARRAYAT\n NOP\n RETVALUE\n",
    "PUSHLOCAL 1\n PUSHLOCAL 2\n ARRAYAT\n NOP\n RETVALUE\n",
    "PUSHLOCAL 1\n PUSHLOCAL 2\n ARRAYAT\n POPLOCAL 3\n PUSHLOCAL 3\n RETVALUE\n",
    "PUSHLOCAL 3\n PUSHLOCAL 1\n PUSHLOCAL 2\n ARRAYAT\n PLUS\n RETVALUE\n",
    "PUSHLOCAL 3\n PUSHLOCAL 1\n NOP\n PUSHLOCAL 2\n ARRAYAT\n PLUS\n RETVALUE\n",
    "PUSHLOCAL 1\n PUSHLOCAL 2\n ARRAYAT\n INC\n RETVALUE\n",
    "PUSHLOCAL 1\n PUSHLOCAL 2\n ARRAYAT\n PUSHLOCAL 3\n PLUS\n RETVALUE\n",
};
// What each shape does to the element after taking it.
const char* const kElementThen[] = {"", "", "", "", "", "PLUS", "PLUS", "INC", "PLUSR"};

std::string replaced(std::string code, const std::string& op, const std::string& key = "{OP}") {
  for (std::size_t at; (at = code.find(key)) != std::string::npos;) code.replace(at, key.size(), op);
  return code;
}

std::string proc(const std::string& name, u16 params, u16 locals, const std::string& body) {
  return "proc " + name + "\n LINE 0\n FRAME " + std::to_string(params) + " " + std::to_string(locals) + "\n " +
         body + " ENDPROC\nendproc\n";
}

std::vector<Constant> constants() {
  return {
      {"ZERO", "ZERO", num(0)},
      {"ONE", "ONE", num(1)},
      {"WORD", "PUSHWORD 40000", num(40000)},
      {"INT", "PUSHINT -3", num(-3)},
      {"DOUBLE", "PUSHDOUBLE 2.5 4 1", dbl(2.5, 4, 1)},
      {"BIG", "PUSHDOUBLE 4294967296 10 0", dbl(4294967296.0, 10, 0)},
      {"WHOLE", "PUSHDOUBLE 7 8 0", dbl(7.0, 8, 0)},
  };
}

// MOD of a zero divisor is an error, which the error system's tests cover.
bool refused(const Operator& op, const Item& r) {
  return op.handler == op_mod && (r.type == T_LONG ? r.v.l == 0 : r.type == T_DOUBLE && r.v.d == 0);
}

// The program: for every operator, one procedure per shape and one per
// constant (the constant pushed right after the left operand, and after a
// NOP), and the unary shapes of INC and DEC.
std::string program() {
  std::string text = "module\n";
  std::vector<std::string> names;
  std::string procs;
  for (const Operator& op : kBinary) {
    for (const Shape& s : kShapes) {
      if (s.comparison_only && !op.comparison) continue;
      const std::string name = std::string(op.mnemonic) + "_" + s.name;
      names.push_back(name);
      procs += proc(name, 2, 1, replaced(s.code, op.mnemonic));
    }
    for (const Constant& c : constants()) {
      for (const Shape& s : kConstantShapes) {
        if (s.comparison_only && !op.comparison) continue;
        const std::string name = std::string(op.mnemonic) + "_K" + c.name + s.name;
        names.push_back(name);
        procs += proc(name, 1, 1, replaced(replaced(s.code, op.mnemonic), c.code, "{K}"));
      }
    }
  }
  for (const char* op : {"INC", "DEC"}) {
    for (std::size_t s = 0; s < std::size(kUnaryShapes); ++s) {
      const std::string name = std::string(op) + "_" + std::to_string(s);
      names.push_back(name);
      procs += proc(name, 1, 0, replaced(kUnaryShapes[s], op));
    }
  }
  // A push straight before RETVALUE, and the same with a NOP between.
  for (const char* suffix : {"", "N"}) {
    const std::string gap = *suffix ? "NOP\n " : "";
    names.push_back(std::string("RET_LOCAL") + suffix);
    procs += proc(names.back(), 1, 0, "PUSHLOCAL 1\n " + gap + "RETVALUE\n");
    for (const Constant& c : constants()) {
      names.push_back("RET_K" + std::string(c.name) + suffix);
      procs += proc(names.back(), 0, 0, std::string(c.code) + "\n " + gap + "RETVALUE\n");
    }
  }
  // ARRAYAT after two pushes, after the index's push, and on its own; its
  // element taken by the PLUS, the INC or the RETVALUE after it.
  for (std::size_t k = 0; k < std::size(kElementShapes); ++k) {
    names.push_back("AT_" + std::to_string(k));
    procs += proc(names.back(), 3, 0, kElementShapes[k]);
  }
  for (const Constant& c : constants()) {
    names.push_back("AT_K" + std::string(c.name));
    procs += proc(names.back(), 1, 0, "PUSHLOCAL 1\n " + std::string(c.code) + "\n ARRAYAT\n RETVALUE\n");
  }
  // Runs over parameters passed by reference, a jump into the middle of a
  // run, and a run inside a codeblock's body.
  names.push_back("REF_RUNS");
  procs += proc("REF_RUNS", 2, 0,
                "PUSHLOCAL 1\n PUSHLOCAL 2\n PLUS\n POPLOCAL 1\n PUSHLOCAL 2\n INC\n POPLOCAL 2\n"
                " PUSHLOCAL 1\n PUSHWORD 10\n GT\n JUMPFALSE small\n PUSHWORD 1\n RETVALUE\n JUMP done\n"
                "small:\n PUSHWORD 0\n RETVALUE\ndone:\n");
  names.push_back("BY_REF");
  procs += proc("BY_REF", 0, 3,
                "PUSHWORD 7\n POPLOCAL 1\n PUSHWORD 5\n POPLOCAL 2\n PUSHSYMNIL REF_RUNS\n PUSHLOCALREF 1\n"
                " PUSHLOCALREF 2\n FUNCTION 2\n POPLOCAL 3\n PUSHLOCAL 1\n PUSHLOCAL 2\n PUSHLOCAL 3\n ARRAYGEN 3\n"
                " RETVALUE\n");
  names.push_back("PAIR_REFS");
  procs += proc("PAIR_REFS", 2, 0, "PUSHLOCAL 1\n PUSHLOCAL 2\n ARRAYGEN 2\n RETVALUE\n");
  names.push_back("PAIR_BY_REF");
  procs += proc("PAIR_BY_REF", 0, 2,
                "PUSHWORD 3\n POPLOCAL 1\n PUSHWORD 4\n POPLOCAL 2\n PUSHSYMNIL PAIR_REFS\n PUSHLOCALREF 1\n"
                " PUSHLOCALREF 2\n FUNCTION 2\n RETVALUE\n");
  names.push_back("MID_RUN");
  procs += proc("MID_RUN", 2, 1,
                "PUSHLOCAL 1\n ZERO\n GT\n JUMPFALSE other\n PUSHLOCAL 1\nmid:\n PUSHLOCAL 2\n PLUS\n POPLOCAL 3\n"
                " PUSHLOCAL 3\n RETVALUE\n JUMP done\nother:\n PUSHWORD 100\n JUMP mid\ndone:\n");
  names.push_back("BLOCK_RUN");
  procs += proc("BLOCK_RUN", 1, 0,
                "PUSHSYM EVAL\n PUSHBLOCK {\n FRAME 1 0\n PUSHLOCAL 1\n PUSHWORD 3\n MULT\n ENDBLOCK\n }\n"
                " PUSHLOCAL 1\n EVALBLOCK 1\n RETVALUE\n");
  text += "  symbol MAIN public\n  symbol EVAL\n";
  for (const std::string& n : names) text += "  symbol " + n + " public\n";
  text += "proc MAIN\n LINE 0\n ENDPROC\nendproc\n" + procs;
  return text;
}

bool same_item(const Item& a, const Item& b) {
  return a.type == b.type && a.aux == b.aux && a.width == b.width && a.decimals == b.decimals &&
         a.v.bits == b.v.bits;
}

std::string shown(const Item& it) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "type %04X width %u decimals %u payload %016llX (%g / %d)", it.type, it.width,
                it.decimals, static_cast<unsigned long long>(it.v.bits), it.type == T_DOUBLE ? it.v.d : 0.0,
                it.type == T_LONG ? it.v.l : 0);
  return buf;
}

class FastPathsTest : public RuntimeTest {
 protected:
  void SetUp() override { start(program()); }

  // The handler's result for the operands, as the reference.
  Item reference(Handler op, const Item& l, const Item& r) {
    Item* base = areas.top;
    *push_slot() = l;
    *push_slot() = r;
    const u16 word = op();
    EXPECT_EQ(word, 0) << "the handler refuses the pair";
    Item result = base[1];
    areas.top = base;
    return result;
  }
  Item reference(Handler op, const Item& it) {
    Item* base = areas.top;
    *push_slot() = it;
    EXPECT_EQ(op(), 0);
    Item result = base[1];
    areas.top = base;
    return result;
  }
  // A comparison's result as the branch shapes give it: .T. or .F.
  static Item as_branch(const Item& logical) {
    Item it;
    set_logical(it, logical.v.u != 0);
    return it;
  }
};

// Numbers on both sides: integers at and near the ends of the 32-bit range
// (so that sums leave it), integers of other widths, doubles with decimals
// up to and past the cap of 9, a negative zero and a NaN.
std::vector<Item> numbers() {
  return {
      num(0),
      num(7),
      num(-7, 3),
      num(INT32_MAX),
      num(INT32_MAX - 1),
      num(INT32_MIN),
      num(INT32_MIN + 1, 11),
      dbl(2.5, 5, 1),
      dbl(-0.125, 0, 3),
      dbl(1e10, 12, 9),
      dbl(3.0, 0, 12),
      dbl(-0.0, 0, 2),
      dbl(2147483647.0, 10, 0),
      dbl(std::numeric_limits<double>::quiet_NaN(), 0, 0),
  };
}

TEST_F(FastPathsTest, EveryShapeOfTwoNumbersGivesTheHandlersItem) {
  const std::vector<Item> values = numbers();
  for (const Operator& op : kBinary) {
    for (const Shape& s : kShapes) {
      if (s.comparison_only && !op.comparison) continue;
      const std::string name = std::string(op.mnemonic) + "_" + s.name;
      for (const Item& l : values) {
        for (const Item& r : values) {
          if (refused(op, r)) continue;
          Item want = reference(op.handler, l, r);
          if (s.comparison_only) want = as_branch(want);
          const Item got = call(name.c_str(), {l, r});
          EXPECT_TRUE(same_item(got, want)) << name << " of " << shown(l) << " and " << shown(r) << "\n  got  "
                                            << shown(got) << "\n  want " << shown(want);
        }
      }
    }
  }
}

TEST_F(FastPathsTest, AConstantPushedAsTheRightOperandGivesTheHandlersItem) {
  const std::vector<Item> values = numbers();
  for (const Operator& op : kBinary) {
    for (const Constant& c : constants()) {
      for (const Shape& s : kConstantShapes) {
        if (s.comparison_only && !op.comparison) continue;
        const std::string name = std::string(op.mnemonic) + "_K" + c.name + s.name;
        if (refused(op, c.value)) continue;
        for (const Item& l : values) {
          Item want = reference(op.handler, l, c.value);
          if (s.comparison_only) want = as_branch(want);
          const Item got = call(name.c_str(), {l});
          EXPECT_TRUE(same_item(got, want)) << name << " of " << shown(l) << "\n  got  " << shown(got) << "\n  want "
                                            << shown(want);
        }
      }
    }
  }
}

// MOD's result takes its decimals from SET DECIMALS at the time it runs.
TEST_F(FastPathsTest, ModTakesTheDecimalsOfTheSetting) {
  const u32 saved = settings.number[SET_DECIMALS];
  for (u32 decimals : {0u, 5u, 12u}) {
    settings.number[SET_DECIMALS] = decimals;
    for (const char* shape : {"MOD_STACK", "MOD_PAIR", "MOD_INTOLOCAL"}) {
      const std::pair<i32, i32> pairs[] = {{7, 3}, {-7, 7}, {-8, 3}, {INT32_MIN, -1}, {5, INT32_MIN}};
      for (const auto& [a, b] : pairs) {
        const Item want = reference(op_mod, num(a), num(b));
        const Item got = call(shape, {num(a), num(b)});
        EXPECT_TRUE(same_item(got, want)) << shape << " " << a << " % " << b << " with " << decimals
                                          << " decimals\n  got  " << shown(got) << "\n  want " << shown(want);
      }
    }
  }
  settings.number[SET_DECIMALS] = saved;
}

TEST_F(FastPathsTest, DatesAreLeftToTheHandlers) {
  constexpr u32 kJan1 = 2460311;  // 1 January 2024
  struct Case {
    const char* op;
    Handler handler;
    Item l, r;
  };
  const Case cases[] = {
      {"PLUS", op_plus, date_item(kJan1), num(31)},
      {"PLUS", op_plus, date_item(kJan1), dbl(1.75, 0, 2)},
      {"MINUS", op_minus, date_item(kJan1 + 40), date_item(kJan1)},
      {"MINUS", op_minus, date_item(kJan1), num(-2)},
      {"LT", op_lt, date_item(kJan1), dbl(kJan1 + 0.5, 0, 1)},
      {"EQ", op_eq, dbl(kJan1, 0, 0), date_item(kJan1)},
  };
  for (const Case& c : cases) {
    for (const Shape& s : kShapes) {
      const bool comparison = std::strcmp(c.op, "LT") == 0 || std::strcmp(c.op, "EQ") == 0;
      if (s.comparison_only && !comparison) continue;
      const std::string name = std::string(c.op) + "_" + s.name;
      Item want = reference(c.handler, c.l, c.r);
      if (s.comparison_only) want = as_branch(want);
      const Item got = call(name.c_str(), {c.l, c.r});
      EXPECT_TRUE(same_item(got, want)) << name << " of " << shown(c.l) << " and " << shown(c.r) << "\n  got  "
                                        << shown(got) << "\n  want " << shown(want);
    }
  }
}

TEST_F(FastPathsTest, IncrementAndDecrementGiveTheHandlersItem) {
  constexpr u32 kJan1 = 2460311;
  const Item values[] = {num(0),          num(INT32_MAX), num(INT32_MAX - 1), num(INT32_MIN), num(INT32_MIN + 1, 4),
                         dbl(2.5, 6, 1),  dbl(-1.0, 0, 0), dbl(2147483647.0, 10, 0), date_item(kJan1)};
  const std::pair<const char*, Handler> ops[] = {{"INC", op_inc}, {"DEC", op_dec}};
  for (const auto& [op, handler] : ops) {
    for (std::size_t s = 0; s < std::size(kUnaryShapes); ++s) {
      const std::string name = std::string(op) + "_" + std::to_string(s);
      for (const Item& it : values) {
        const Item want = reference(handler, it);
        const Item got = call(name.c_str(), {it});
        EXPECT_TRUE(same_item(got, want)) << name << " of " << shown(it) << "\n  got  " << shown(got) << "\n  want "
                                          << shown(want);
      }
    }
  }
}

// The ReturnItem a push followed by RETVALUE leaves is the handler's: the
// value, a memo become a string.
TEST_F(FastPathsTest, APushThenRetvalueGivesTheHandlersItem) {
  auto reference_return = [](const Item& it) {
    *push_slot() = it;
    EXPECT_EQ(op_retvalue(), 0);
    const Item result = return_item();
    set_nil(return_item());
    return result;
  };
  Item memo = string_literal("memo text");
  memo.type = T_MEMO;
  std::vector<Item> values = numbers();
  for (const Item& it : {nil_item(), logical_item(true), date_item(2460311), string_literal("abc"), memo})
    values.push_back(it);
  for (const char* suffix : {"", "N"}) {
    const std::string name = std::string("RET_LOCAL") + suffix;
    for (const Item& it : values) {
      const Item want = reference_return(it);
      const Item got = call(name.c_str(), {it});
      EXPECT_TRUE(same_item(got, want)) << name << " of " << shown(it) << "\n  got  " << shown(got) << "\n  want "
                                        << shown(want);
    }
    for (const Constant& c : constants()) {
      const std::string kname = "RET_K" + std::string(c.name) + suffix;
      const Item want = reference_return(c.value);
      const Item got = call(kname.c_str());
      EXPECT_TRUE(same_item(got, want)) << kname << "\n  got  " << shown(got) << "\n  want " << shown(want);
    }
  }
}

// ARRAYAT's element through every shape, with an integer index of each
// push and with the indexes the loop leaves to the handler (a double), is
// the handler's; so is what PLUS or INC then make of it.
TEST_F(FastPathsTest, ArrayElementsGiveTheHandlersItem) {
  Item memo = string_literal("memo text");
  memo.type = T_MEMO;
  std::vector<Item> elements = numbers();
  for (const Item& it : {nil_item(), logical_item(false), date_item(2460311), string_literal("abc"), memo})
    elements.push_back(it);
  HeapObject* o = new_array(static_cast<u32>(elements.size()));
  const Item array = return_item();
  set_nil(return_item());
  for (std::size_t i = 0; i < elements.size(); ++i) o->body.elements[i] = elements[i];

  auto element = [&](const Item& index) {
    *push_slot() = array;
    *push_slot() = index;
    EXPECT_EQ(op_arrayat(), 0);
    const Item e = stack_top();
    pop();
    return e;
  };
  const Item addend = num(5);
  auto then = [&](const char* what, const Item& e) {
    if (std::strcmp(what, "PLUS") == 0) return reference(op_plus, addend, e);
    if (std::strcmp(what, "PLUSR") == 0) return reference(op_plus, e, addend);
    if (std::strcmp(what, "INC") == 0) return reference(op_inc, e);
    return e;
  };
  std::vector<Item> indexes;
  for (std::size_t i = 1; i <= elements.size(); ++i) indexes.push_back(num(static_cast<i32>(i)));
  indexes.push_back(dbl(2.0, 0, 0));
  indexes.push_back(dbl(3.75, 4, 2));
  for (std::size_t k = 0; k < std::size(kElementShapes); ++k) {
    const std::string name = "AT_" + std::to_string(k);
    for (const Item& index : indexes) {
      const Item e = element(index);
      const bool numeric = e.type == T_LONG || e.type == T_DOUBLE;
      if (*kElementThen[k] && !numeric) continue;  // the operator's error, not the element's
      Item want = then(kElementThen[k], e);
      want.type &= static_cast<u16>(~MEMO_FLAG);  // RETVALUE's store
      const Item got = call(name.c_str(), {array, index, addend});
      EXPECT_TRUE(same_item(got, want)) << name << " at " << shown(index) << "\n  got  " << shown(got)
                                        << "\n  want " << shown(want);
    }
  }
  for (const Constant& c : constants()) {
    const std::string name = "AT_K" + std::string(c.name);
    const double at = c.value.type == T_LONG ? c.value.v.l : c.value.v.d;
    if (at < 1 || at >= static_cast<double>(elements.size() + 1)) continue;  // the handler's bound error
    Item want = element(c.value);
    want.type &= static_cast<u16>(~MEMO_FLAG);
    const Item got = call(name.c_str(), {array});
    EXPECT_TRUE(same_item(got, want)) << name << "\n  got  " << shown(got) << "\n  want " << shown(want);
  }
}

// A run over locals that hold references reads and writes through them:
// the caller sees its own locals changed.
TEST_F(FastPathsTest, RunsOverReferencesGoThroughTheReferences) {
  const Item got = call("BY_REF");
  ASSERT_EQ(got.type, T_ARRAY);
  const Item* e = got.v.obj->body.elements;
  EXPECT_TRUE(same_item(e[0], num(12))) << shown(e[0]);
  EXPECT_TRUE(same_item(e[1], num(6))) << shown(e[1]);
  EXPECT_TRUE(same_item(e[2], num(1))) << shown(e[2]);
  const Item pair = call("PAIR_BY_REF");
  ASSERT_EQ(pair.type, T_ARRAY);
  EXPECT_TRUE(same_item(pair.v.obj->body.elements[0], num(3))) << shown(pair.v.obj->body.elements[0]);
  EXPECT_TRUE(same_item(pair.v.obj->body.elements[1], num(4))) << shown(pair.v.obj->body.elements[1]);
}

// A jump to the second instruction of a run does the rest of it with the
// value already on the stack; a codeblock body's run is done as a
// procedure's.
TEST_F(FastPathsTest, AJumpIntoARunAndARunInABlockGiveTheHandlersItem) {
  EXPECT_TRUE(same_item(call("MID_RUN", {num(5), num(2)}), num(7)));
  EXPECT_TRUE(same_item(call("MID_RUN", {num(-1), num(2)}), num(102)));
  EXPECT_TRUE(same_item(call("MID_RUN", {dbl(1.5, 4, 1), num(2)}), reference(op_plus, dbl(1.5, 4, 1), num(2))));
  for (const Item& it : numbers()) {
    const Item want = reference(op_mult, it, num(3));
    const Item got = call("BLOCK_RUN", {it});
    EXPECT_TRUE(same_item(got, want)) << shown(it) << "\n  got  " << shown(got) << "\n  want " << shown(want);
  }
}

}  // namespace
}  // namespace xbr::test
