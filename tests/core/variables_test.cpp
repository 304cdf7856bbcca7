// Variable access beyond the memvars: locals passed by reference, array
// element instructions with their VM error words, array literals and
// dimensioned arrays, AADD, the holders, alias selection, and fields read
// and written through a small workarea standing in for an open table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "errors/raise.h"
#include "values/workarea_access.h"
#include "runtime_fixture.h"
#include "support/paths.h"
#include "values/arrays.h"
#include "values/heap.h"
#include "values/memvars.h"
#include "values/memvars_ops.h"
#include "vm/handlers.h"
#include "vm/holders.h"

namespace xbr::test {
namespace {

// Tests variable instructions at two levels. Most run a small procedure of this program through
// `call` and check the Item it returns; the others push operands themselves, invoke an op_ handler
// or field function directly, and check the word it returns and where areas.top ends up. Word 0
// means success, while a refused instruction leaves its operands on the stack. The field tests
// also install a table of fake workarea functions, which all reach their data through the global
// `table`, so that pointer has to be set before a field is touched.
constexpr const char* kProgram = R"(
module
  symbol MAIN public
  symbol ERRORBLOCK
  symbol A
  symbol NADIE
  symbol NOMBRE
  symbol NOTAS
  symbol PRECIO
  symbol LOCALREF public
  symbol ASSIGNP public
  symbol ZEROINDEX public
  symbol HOLD public
  symbol ALIASA public
  symbol NOALIAS public
  symbol READNAME public
  symbol NOTESLOCAL public
  symbol READFIELDS public
  symbol WRITEPRICE public
  symbol ALIASED public

proc MAIN
  LINE 0
  ENDPROC
endproc

; LOCAL x := 1; return {ASSIGNP(@x), x}
proc LOCALREF
  LINE 0
  FRAME 0 1
  ONE
  POPLOCAL 1
  PUSHSYMNIL ASSIGNP
  PUSHLOCALREF 1
  FUNCTION 1
  PUSHLOCAL 1
  ARRAYGEN 2
  RETVALUE
  ENDPROC
endproc

; ASSIGNP(p): p := 8; return p
proc ASSIGNP
  LINE 0
  FRAME 1 0
  PUSHINT 8
  POPLOCAL 1
  PUSHLOCAL 1
  RETVALUE
  ENDPROC
endproc

; With an error block answering 99: return {10}[0]
proc ZEROINDEX
  LINE 0
  PUSHSYMNIL ERRORBLOCK
  PUSHBLOCK {
    FRAME 1 0
    PUSHINT 99
    ENDBLOCK
  }
  DO 1
  PUSHINT 10
  ARRAYGEN 1
  ZERO
  ARRAYAT
  RETVALUE
  ENDPROC
endproc

; Two holders: the inner one starts NIL, closing it shows the outer's 5
proc HOLD
  LINE 0
  TEMPOP 1
  PUSHINT 5
  TEMPOP 2
  TEMPOP 1
  PUSHTEMP
  TEMPOP 3
  PUSHTEMP
  ARRAYGEN 2
  RETVALUE
  TEMPOP 3
  ENDPROC
endproc

proc ALIASA
  LINE 0
  PUSHALIAS A
  RETVALUE
  ENDPROC
endproc

proc NOALIAS
  LINE 0
  LINE 4
  PUSHALIAS NADIE
  RETVALUE
  ENDPROC
endproc

proc READNAME
  LINE 0
  PUSHVARIABLE NOMBRE
  RETVALUE
  ENDPROC
endproc

; LOCAL v := NOTAS; return v
proc NOTESLOCAL
  LINE 0
  FRAME 0 1
  PUSHFIELD NOTAS
  POPLOCAL 1
  PUSHLOCAL 1
  RETVALUE
  ENDPROC
endproc

; return {NOTAS, PRECIO}
proc READFIELDS
  LINE 0
  PUSHFIELD NOTAS
  PUSHFIELD PRECIO
  ARRAYGEN 2
  RETVALUE
  ENDPROC
endproc

; PRECIO := v
proc WRITEPRICE
  LINE 0
  FRAME 1 0
  PUSHLOCAL 1
  POPFIELD PRECIO
  ENDPROC
endproc

; The alias of area n: (n)->PRECIO := v, then return (n)->NOMBRE
proc ALIASED
  LINE 0
  FRAME 2 0
  PUSHLOCAL 2
  PUSHLOCAL 1
  POPALIASFIELD PRECIO
  PUSHLOCAL 1
  PUSHALIASFIELD NOMBRE
  RETVALUE
  ENDPROC
endproc
)";

using Handler = u16 (*)();

Item dbl(double v) {
  Item it;
  set_double(it, v, 0, 0);
  return it;
}
// Only the type tag differs from a string literal, so a test that later sees T_STRING knows the
// instruction converted the value.
Item memo(const char* text) {
  Item it = string_literal(text);
  it.type = T_MEMO;
  return it;
}
Item alias_item(u32 area) {
  Item it = nil_item();
  it.type = T_ALIAS;
  it.v.u = area;
  return it;
}

class VariablesTest : public RuntimeTest {
 protected:
  void SetUp() override { start(kProgram); }

  // An array of the given elements, kept on the stack below the operands.
  Item make_array(const std::vector<Item>& elements) {
    for (const Item& e : elements) *push_slot() = e;
    // The count is a two-byte operand, low byte first. The high byte is fixed at 0, so this helper
    // is good for at most 255 elements.
    const u8 code[2] = {static_cast<u8>(elements.size()), 0};
    run_with_operand(op_arraygen, code);
    return stack_top();
  }

  // Handlers with an inline operand read it at vm.ip, so the pointer is aimed at the given bytes
  // for one call and then restored; otherwise it would be left pointing into a caller's local
  // array.
  u16 run_with_operand(Handler op, const u8* operand) {
    const u8* saved = vm.ip;
    vm.ip = operand;
    u16 w = op();
    vm.ip = saved;
    return w;
  }

  // Indexes are 1-based. The check is an EXPECT because gtest's ASSERT macros cannot be used in a
  // function that returns a value.
  static Item element(const Item& a, u32 i) {
    Item out = nil_item();
    EXPECT_EQ(array_get(a, i, MASK_ANY, out), 1);
    return out;
  }
};

// x starts at 1 and the callee stores 8 in its own parameter. Element 2 is x read after the call,
// so 8 there shows that the store went through the reference.
TEST_F(VariablesTest, ALocalPassedByReferenceChangesInTheCaller) {
  Item r = call("LOCALREF");
  ASSERT_TRUE(r.is_array());
  Item seen = element(r, 1);  // PUSHLOCAL p in the callee: the value, not the reference
  EXPECT_EQ(seen.type, T_LONG);
  EXPECT_EQ(seen.v.l, 8);
  EXPECT_EQ(element(r, 2).v.l, 8);
}

TEST_F(VariablesTest, ArrayAtReadsElementsAndRefusesBadOperands) {
  // Taken before the array is pushed, so the reset at the end drops the array's slot as well.
  Item* base = areas.top;
  const Item a = make_array({long_item(10), long_item(20)});
  struct Case {
    const char* what;
    Item array, index;
    u16 word;
    i32 value;    // the element on success
    u16 left;     // Items left above the array's own slot after a failure
  };
  // 2.9 must select element 2, which holds 20; rounding to 3 would run past the two elements and
  // give 0x0084 instead.
  const Case cases[] = {
      {"first", a, long_item(1), 0, 10, 0},
      {"double index truncated", a, dbl(2.9), 0, 20, 0},
      {"index 0: both operands, retry", a, long_item(0), 0xD084, 0, 2},
      {"beyond the length: index pushed back", a, long_item(3), 0x0084, 0, 2},
      {"negative", a, long_item(-1), 0x0084, 0, 2},
      {"not an array", string_literal("x"), long_item(1), 0x9044, 0, 2},
      {"index not a number", a, string_literal("1"), 0x9044, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Item* before = areas.top;
    *push_slot() = c.array;
    *push_slot() = c.index;
    // Called directly, the handler just returns its word. The ZEROINDEX procedure covers what the
    // running program makes of such a word.
    const u16 w = op_arrayat();
    EXPECT_EQ(w, c.word);
    if (w == 0) {
      // Two Items went in and one came out: the element replaces both the array and the index.
      ASSERT_EQ(areas.top, before + 1);
      EXPECT_EQ(stack_top().type, T_LONG);
      EXPECT_EQ(stack_top().v.l, c.value);
    } else {
      // areas.top points at the last Item in use, so before[1] is the array and before[2] the
      // index.
      ASSERT_EQ(areas.top, before + c.left);
      EXPECT_EQ(before[1].type, c.array.type);
      EXPECT_EQ(before[2].type, c.index.type);
      // Comparing the raw bits lets one check serve long, double and string indexes alike.
      EXPECT_EQ(before[2].v.bits, c.index.v.bits);
    }
    // A case leaves one Item on success and two on failure; both are dropped here so the next case
    // starts at the same depth.
    areas.top = before;
  }
  areas.top = base;
}

// The operands are pushed as value, array, index. Success consumes all three, and a refusal leaves
// all three in place.
TEST_F(VariablesTest, ArrayPutStoresElementsAndRefusesBadOperands) {
  Item* base = areas.top;
  const Item a = make_array({nil_item()});
  struct Case {
    const char* what;
    Item value, array, index;
    u16 word;
  };
  const Case cases[] = {
      {"stored", long_item(4), a, long_item(1), 0},
      {"beyond a one-element array", long_item(4), a, long_item(2), 0x0085},
      {"index 0: three operands, retry", long_item(4), a, long_item(0), 0x5885},
      {"not an array", long_item(4), logical_item(true), long_item(1), 0x1845},
      {"index not a number", long_item(4), a, nil_item(), 0x1845},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Item* before = areas.top;
    *push_slot() = c.value;
    *push_slot() = c.array;
    *push_slot() = c.index;
    const u16 w = op_arrayput();
    EXPECT_EQ(w, c.word);
    if (w == 0) {
      EXPECT_EQ(areas.top, before);
      EXPECT_EQ(element(a, 1).v.l, 4);
    } else {
      ASSERT_EQ(areas.top, before + 3);
      EXPECT_EQ(before[3].v.bits, c.index.v.bits);
    }
    areas.top = before;
  }
  // A memo value becomes a plain string in the element.
  *push_slot() = memo("nota");
  *push_slot() = a;
  *push_slot() = long_item(1);
  ASSERT_EQ(op_arrayput(), 0);
  EXPECT_EQ(element(a, 1).type, T_STRING);
  areas.top = base;
}

// The index sits in the code, not on the stack, so a read takes one Item and a write two. Index 0
// gives the same word here as an index beyond the length, unlike the stack forms.
TEST_F(VariablesTest, ConstantIndexFormsUseTheirOperand) {
  Item* base = areas.top;
  const Item a = make_array({long_item(10)});
  const u8 one[2] = {1, 0}, zero[2] = {0, 0}, two[2] = {2, 0};
  struct Case {
    const char* what;
    Handler op;
    const u8* k;
    Item array;
    u16 word;
  };
  // The cases share one array and their order matters: "read 1" expects the original 10 and must
  // come before "write 1", which stores 77. The check after the loop also shows that the refused
  // writes left 77 alone.
  const Case cases[] = {
      {"read 1", op_arrayatk, one, a, 0},
      {"read 0", op_arrayatk, zero, a, 0x0084},
      {"read beyond", op_arrayatk, two, a, 0x0084},
      {"read a non-array", op_arrayatk, one, long_item(3), 0x8844},
      {"write 1", op_arrayputk, one, a, 0},
      {"write 0", op_arrayputk, zero, a, 0x0085},
      {"write beyond", op_arrayputk, two, a, 0x0085},
      {"write a non-array", op_arrayputk, one, nil_item(), 0x1045},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Item* before = areas.top;
    const bool write = c.op == op_arrayputk;
    if (write) *push_slot() = long_item(77);
    *push_slot() = c.array;
    EXPECT_EQ(run_with_operand(c.op, c.k), c.word);
    if (c.word != 0) {
      EXPECT_EQ(areas.top, before + (write ? 2 : 1));
    } else if (write) {
      EXPECT_EQ(areas.top, before);
    } else {
      EXPECT_EQ(stack_top().v.l, 10);
    }
    areas.top = before;
  }
  EXPECT_EQ(element(a, 1).v.l, 77);
  areas.top = base;
}

// The block's 99 takes the place of the element that index 0 could not give. The empty stack at
// the end shows that the two operands kept by the failed instruction were removed too.
TEST_F(VariablesTest, AZeroIndexCanBeSubstitutedByTheErrorBlock) {
  Item r = call("ZEROINDEX");
  EXPECT_EQ(r.type, T_LONG);
  EXPECT_EQ(r.v.l, 99);
  EXPECT_EQ(areas.top, areas.bottom);
}

TEST_F(VariablesTest, ArrayLiteralsAndDimensionedArrays) {
  Item* base = areas.top;
  const u8 zero[2] = {0, 0}, two[2] = {2, 0};
  ASSERT_EQ(run_with_operand(op_arraygen, zero), 0);
  ASSERT_EQ(areas.top, base + 1);
  EXPECT_TRUE(stack_top().is_array());
  EXPECT_EQ(array_len(stack_top()), 0u);
  pop();

  Item lit = make_array({long_item(1), memo("m"), string_literal("c")});
  ASSERT_EQ(areas.top, base + 1);
  EXPECT_EQ(array_len(lit), 3u);
  EXPECT_EQ(element(lit, 1).v.l, 1);
  EXPECT_EQ(element(lit, 2).type, T_STRING);
  EXPECT_EQ(text_of(element(lit, 3)), "c");
  pop();

  *push_slot() = long_item(2);
  *push_slot() = dbl(3.7);
  // The outer dimension is pushed first, so 2 and 3.7 give two rows of three elements, the
  // fraction being cut off.
  ASSERT_EQ(run_with_operand(op_arraydim, two), 0);
  ASSERT_EQ(areas.top, base + 1);
  Item dim = stack_top();
  ASSERT_EQ(array_len(dim), 2u);
  Item row1 = element(dim, 1), row2 = element(dim, 2);
  ASSERT_TRUE(row1.is_array());
  EXPECT_EQ(array_len(row1), 3u);
  EXPECT_EQ(array_len(row2), 3u);
  // Each row must be an object of its own; with a shared one, a store in row 1 would show up in
  // row 2.
  EXPECT_NE(row1.v.obj, row2.v.obj);
  EXPECT_EQ(element(row2, 3).type, T_NIL);
  pop();

  // A dimension that is not a number counts as 0.
  *push_slot() = string_literal("4");
  *push_slot() = long_item(2);
  ASSERT_EQ(run_with_operand(op_arraydim, two), 0);
  // The outer dimension is the string "4", so the array has no rows at all and the 2 has no effect
  // on its length.
  EXPECT_EQ(array_len(stack_top()), 0u);
  areas.top = base;
}

TEST_F(VariablesTest, AaddAppendsAndLeavesTheValue) {
  Item* base = areas.top;
  const Item a = make_array({long_item(1)});
  *push_slot() = a;
  *push_slot() = long_item(5);
  ASSERT_EQ(op_aadd(), 0);
  ASSERT_EQ(areas.top, base + 2);
  EXPECT_EQ(stack_top().v.l, 5);
  // `a` is a copy of the Item taken before the append, yet it sees the new length: copies refer to
  // the same array object.
  EXPECT_EQ(array_len(a), 2u);
  EXPECT_EQ(element(a, 2).v.l, 5);
  pop();

  *push_slot() = string_literal("no");
  *push_slot() = long_item(5);
  EXPECT_EQ(op_aadd(), 0x907B);
  EXPECT_EQ(areas.top, base + 3);
  areas.top = base;
}

// TEMPOP 1 opens a holder, 2 stores into it and 3 closes it. The 5 goes into the outer holder, the
// inner one reads NIL, and after it closes the 5 is visible again, giving {NIL, 5}. The last
// TEMPOP 3 closes the outer holder, so the count and the pool top return to where they began.
TEST_F(VariablesTest, HoldersNestAndGiveTheirPoolItemsBack) {
  Item* pool_top = areas.pool_top;
  Item r = call("HOLD");
  ASSERT_TRUE(r.is_array());
  EXPECT_EQ(element(r, 1).type, T_NIL);
  EXPECT_EQ(element(r, 2).v.l, 5);
  EXPECT_EQ(holder_count(), 0u);
  EXPECT_EQ(areas.pool_top, pool_top);
}

TEST_F(VariablesTest, PushAliasGivesTheWorkareaOfTheName) {
  Item r = call("ALIASA");
  EXPECT_EQ(r.type, T_ALIAS);
  EXPECT_EQ(r.v.u, 1u);
  // The death test runs the call in a child process, so the exit does not end this one. The (4) in
  // the message is the number of the last LINE instruction before the failure.
  EXPECT_EXIT(call("NOALIAS"), ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(read_file(dir_ + "/Error.txt"), "\r\nNo ERRORBLOCK() for error at: NOALIAS (4)");
}

TEST_F(VariablesTest, AliasSelectChoosesTheNamedOrFirstFreeWorkareaAndRestoreGoesBack) {
  struct Case {
    const char* what;
    Item named;
    u16 selected;
  };
  // " b " shows that blanks and case are ignored and that a single letter names an area, b being
  // 2. With no table open, the first free workarea is 1.
  const Case cases[] = {
      {"a string naming no alias", string_literal("NINGUNO"), 1},
      {"an alias name", string_literal(" b "), 2},
      {"a number", long_item(7), 7},
      {"an alias Item", alias_item(9), 9},
      {"anything else", logical_item(true), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Area 5 is none of the expected selections, so a select that did nothing would be noticed.
    set_current_area_number(5);
    Item* before = areas.top;
    *push_slot() = c.named;
    ASSERT_EQ(op_aliasselect(), 0);
    EXPECT_EQ(current_area_number(), c.selected);
    ASSERT_EQ(areas.top, before + 1);
    EXPECT_EQ(stack_top().type, T_LONG);
    EXPECT_EQ(stack_top().v.l, 5);
    // Stands for the result of the aliased expression. The restore must take the saved area number
    // from beneath it and leave the result on top.
    push_long(123);
    ASSERT_EQ(op_aliasrestore(), 0);
    EXPECT_EQ(current_area_number(), 5);
    ASSERT_EQ(areas.top, before + 1);
    EXPECT_EQ(stack_top().v.l, 123);
    areas.top = before;
  }
  EXPECT_EQ(find("NINGUNO"), nullptr);  // looked up, not created
}

// A stand-in for an open table in workarea 2 with the fields NOMBRE
// (character, 5), NOTAS (memo) and PRECIO (numeric 8.2).
struct FakeTable {
  // A field's index is its position here: 0 NOMBRE, 1 NOTAS, 2 PRECIO. The fake functions below
  // rely on that order.
  FieldRecord fields[3];
  double price = 12.5;
  // The last Item written to PRECIO; writes to the other fields are only counted.
  Item stored{};
  // When not 0, fake_put returns it and stores and counts nothing.
  u16 put_status = 0;
  u32 puts = 0;
};
FakeTable* table = nullptr;
// A non-null handle and nothing more: the fakes ignore it and go through `table`. It must not be
// dereferenced as a real WorkArea.
WorkArea* const kArea2 = reinterpret_cast<WorkArea*>(&table);

WorkArea* fake_area_at(u16 n) { return n == 2 ? kArea2 : nullptr; }
// Valid only for records inside table->fields, since it subtracts pointers.
u16 fake_index(WorkArea*, const FieldRecord* f) { return static_cast<u16>(f - table->fields); }
u16 fake_var_len(WorkArea*, u16 index, u32* length) {
  *length = index == 1 ? 10 : 0;
  return 0;
}
// Fills an Item whose buffer is already there. The copies add no terminator, and their sizes must
// match NOMBRE's length of 5 and the 10 from fake_var_len. For PRECIO only the number is set;
// type, width and decimals are not touched here.
u16 fake_get(WorkArea*, u16 index, Item* v) {
  if (index == 0) std::memcpy(const_cast<char*>(string_text(*v)), "Ana  ", 5);
  if (index == 1) std::memcpy(const_cast<char*>(string_text(*v)), "nota larga", 10);
  if (index == 2) v->v.d = table->price;
  return 0;
}
u16 fake_put(WorkArea*, u16 index, Item* v) {
  if (table->put_status) return table->put_status;
  ++table->puts;
  if (index == 2) table->stored = *v;
  return 0;
}
// Filled by position: fake_get comes before fake_var_len, the reverse of their definitions above.
const WorkareaOps kFakeOps = {fake_area_at, fake_index, fake_get, fake_var_len, fake_put};

class FieldsTest : public VariablesTest {
 protected:
  void SetUp() override {
    // The base starts the runtime first, because the loop below looks up and creates symbols in
    // it.
    VariablesTest::SetUp();
    table = &fake_;
    const char* names[3] = {"NOMBRE", "NOTAS", "PRECIO"};
    const u16 types[3] = {T_STRING, T_MEMO, T_DOUBLE};
    const u16 lens[3] = {5, 10, 8};
    for (int i = 0; i < 3; ++i) {
      DynSymbol* sym = find_or_create(names[i]);
      fake_.fields[i] = FieldRecord{types[i], 0, lens[i], static_cast<u16>(i == 2 ? 2 : 0), 2, sym, nullptr};
      // Symbol and record point at each other; this link is how a lookup by name finds the field.
      sym->fields = &fake_.fields[i];
    }
    install_workarea_ops(&kFakeOps);
    set_current_area_number(2);
  }
  void TearDown() override {
    // The records live in this fixture, so the symbols must let go of them before it is destroyed.
    for (FieldRecord& f : fake_.fields) f.name->fields = nullptr;
    install_workarea_ops(nullptr);
    set_current_area_number(1);
    table = nullptr;
    VariablesTest::TearDown();
  }

  FakeTable fake_;
};

TEST_F(FieldsTest, ANameThatIsBothFieldAndMemvarReadsTheFieldOfTheCurrentArea) {
  DynSymbol* nombre = find("NOMBRE");
  // A public memvar of the same name holding 1, so the result's type tells which of the two was
  // read.
  memvar_item(new_public_slot(nombre)) = long_item(1);
  Item r = call("READNAME");
  EXPECT_EQ(r.type, T_STRING);
  EXPECT_EQ(text_of(r), "Ana  ");
  // In another area the field is not there: the memvar is read.
  set_current_area_number(3);
  r = call("READNAME");
  EXPECT_EQ(r.type, T_LONG);
  EXPECT_EQ(r.v.l, 1);
}

TEST_F(FieldsTest, FieldValuesArePreparedFromTheFieldRecord) {
  Item r = call("READFIELDS");
  ASSERT_TRUE(r.is_array());
  Item notes = element(r, 1), price = element(r, 2);
  EXPECT_EQ(notes.type, T_STRING);  // the array literal stores memos as strings
  EXPECT_EQ(text_of(notes), "nota larga");
  EXPECT_EQ(price.type, T_DOUBLE);
  EXPECT_EQ(price.width, 8);
  EXPECT_EQ(price.decimals, 2);
  EXPECT_DOUBLE_EQ(price.v.d, 12.5);

  // Straight from the field a memo value is a T_MEMO...
  ASSERT_EQ(push_field(find("NOTAS")), 0);
  EXPECT_EQ(stack_top().type, T_MEMO);
  EXPECT_EQ(stack_top().length(), 10u);
  pop();
  Item local = call("NOTESLOCAL");  // ...and a local receives a plain string
  EXPECT_EQ(local.type, T_STRING);
  EXPECT_EQ(text_of(local), "nota larga");
}

// The LONG 44 arrives as a LONG although PRECIO is a T_DOUBLE field, so any conversion is left to
// the workarea's put function.
TEST_F(FieldsTest, WritingAFieldHandsTheValueToTheWorkarea) {
  call("WRITEPRICE", {long_item(44)});
  EXPECT_EQ(fake_.puts, 1u);
  EXPECT_EQ(fake_.stored.type, T_LONG);
  EXPECT_EQ(fake_.stored.v.l, 44);
  EXPECT_EQ(areas.top, areas.bottom);

  // The driver's refusal is the instruction's result: the value stays.
  fake_.put_status = 1234;
  push_long(45);
  Item* before = areas.top;
  // The status comes back unchanged. `before` was taken after the push, so an equal top means the
  // 45 was not popped.
  EXPECT_EQ(pop_field(find("PRECIO")), 1234);
  EXPECT_EQ(areas.top, before);
  pop();
}

// The current area is 1, which holds no table, so both the write and the read can succeed only
// through the alias 2. The current area must be 1 again afterwards.
TEST_F(FieldsTest, AliasedFieldsUseTheWorkareaOfTheAlias) {
  set_current_area_number(1);
  Item r = call("ALIASED", {alias_item(2), long_item(60)});
  EXPECT_EQ(text_of(r), "Ana  ");
  EXPECT_EQ(fake_.stored.v.l, 60);
  EXPECT_EQ(current_area_number(), 1);
}

TEST_F(FieldsTest, AFieldOfAnAreaHoldingNoTableEndsTheRun) {
  // The record now matches current area 3, but fake_area_at(3) returns null. With the record left
  // in area 2, the same read would pass the field by and look for a memvar.
  fake_.fields[0].area = 3;  // a chain entry whose workarea number holds nothing
  set_current_area_number(3);
  EXPECT_EXIT(call("READNAME"), ::testing::ExitedWithCode(1), "");
  EXPECT_NE(read_file(dir_ + "/Error.txt").find("1101"), std::string::npos);
}

}  // namespace
}  // namespace xbr::test
