// Items, the EvalStack and the ItemPool: normalisation of widths and
// decimals, integer conversions, pool recycling, pop_into's store rules.
#include <gtest/gtest.h>

#include "core/settings.h"
#include "runtime_fixture.h"
#include "values/heap.h"
#include "values/stack.h"

namespace xbr::test {
namespace {

// Exercises Items directly, without running any procedure: the module with its empty MAIN is there
// only to start the run-time that owns the stack, the pool and the settings. Tests build Items by
// hand, pass them through the conversion, pool or store functions, and compare the fields and the
// pool's pointers.
class ItemsTest : public RuntimeTest {
 protected:
  void SetUp() override { start("module\n  symbol MAIN\nproc MAIN\n  ENDPROC\nendproc\n"); }
};

// One row: the number to build, the two settings in force, and the width and decimals expected.
// With decimals, the expected width is an integer part of 10, 13 or 20, plus 1, plus the decimals:
// 10 + 1 + 2 = 13 for 5.25, but 13 + 1 + 2 = 16 for -5.25.
struct NormCase {
  bool is_double;
  double value;
  u16 decimals;
  bool fixed;
  u16 fixed_decimals;
  u16 width_out;
  u16 decimals_out;
};

TEST_F(ItemsTest, NormalisationOfWidthAndDecimals) {
  const NormCase cases[] = {
      {true, 5.25, 2, false, 2, 13, 2},
      {true, -5.25, 2, false, 2, 16, 2},
      {true, 2000000000.5, 2, false, 2, 23, 2},
      {false, 999999999, 0, false, 2, 10, 0},
      {false, 1000000000, 0, false, 2, 20, 0},
      {false, -1000000000, 0, false, 2, 20, 0},
      {false, 7, 0, true, 4, 15, 4},
      {true, 1.5, 1, true, 3, 14, 3},
  };
  for (const NormCase& c : cases) {
    settings.logical[SET_FIXED] = c.fixed;
    settings.number[SET_DECIMALS] = c.fixed_decimals;
    Item it;
    // Width starts at 0, so the width checked below comes from normalise_number.
    if (c.is_double) set_double(it, c.value, 0, c.decimals);
    else set_long(it, static_cast<i32>(c.value), 0);
    normalise_number(it);
    EXPECT_EQ(it.width, c.width_out) << c.value;
    EXPECT_EQ(it.decimals, c.decimals_out) << c.value;
  }
}

TEST_F(ItemsTest, IntegerConversions) {
  Item it;
  set_long(it, 70000, 10);
  // Only the low 16 bits stay: 70000 - 65536 = 4464.
  EXPECT_EQ(to_int16(it), static_cast<i16>(70000 & 0xFFFF));
  set_double(it, -2.9, 0, 1);
  EXPECT_EQ(to_int32(it), -2);
  set_double(it, 1e12, 0, 0);
  EXPECT_EQ(to_int32(it), INT32_MIN);  // outside the 32-bit range
  // A string is not parsed; it converts to 0.
  EXPECT_EQ(to_int32(string_literal("12")), 0);
}

TEST_F(ItemsTest, PoolItemsReleasedInReverseOrderLeaveThePoolAsItWas) {
  Item* const top = areas.pool_top;
  Item v = long_item(1);
  Item* a = pool_alloc(&v);
  Item* b = pool_alloc(nullptr);
  Item* c = pool_alloc(&v);
  EXPECT_EQ(b->type, T_NIL);
  EXPECT_EQ(c->v.l, 1);
  // Releasing the newest Item lowers pool_top, so in this order nothing reaches the free list.
  pool_release(c);
  pool_release(b);
  pool_release(a);
  EXPECT_EQ(areas.pool_top, top);
  EXPECT_EQ(areas.pool_free, nullptr);
}

TEST_F(ItemsTest, PoolReusesReleasedItemsThroughTheFreeList) {
  Item* a = pool_alloc(nullptr);
  Item* b = pool_alloc(nullptr);
  pool_release(a);  // not the newest: goes to the free list
  EXPECT_EQ(areas.pool_free, a);
  EXPECT_EQ(pool_alloc(nullptr), a);
  pool_release(b);
}

TEST_F(ItemsTest, PopIntoStoresMemoAsStringAndFollowsReferences) {
  Item target;
  set_nil(target);
  push_string("memo", 4);
  stack_top().type = T_MEMO;
  pop_into(target);
  EXPECT_EQ(target.type, T_STRING);

  // The store must land in slot and leave ref a reference. With SET_FIXED on, the pushed width 12
  // and 1 decimal become width 0 and the setting's 3 decimals.
  Item slot = long_item(1);
  Item ref;
  set_nil(ref);
  ref.type = T_REF;
  ref.v.ref = &slot;
  settings.logical[SET_FIXED] = 1;
  settings.number[SET_DECIMALS] = 3;
  *push_slot() = [] { Item d; set_double(d, 1.5, 12, 1); return d; }();
  pop_into(ref);
  EXPECT_EQ(ref.type, T_REF);  // the store went through
  EXPECT_EQ(slot.type, T_DOUBLE);
  EXPECT_EQ(slot.width, 0);
  EXPECT_EQ(slot.decimals, 3);
}

TEST_F(ItemsTest, PushPastTheStackLimitIsTheFatalStackError) {
  EXPECT_EXIT(
      {
        for (;;) push_nil();
      },
      ::testing::ExitedWithCode(1), "");
  // The accented letter is the single byte F3, not UTF-8.
  EXPECT_NE(read_file(dir_ + "/Error.txt").find("667: Fallo en la pila de evaluaci\xF3n"), std::string::npos);
}

}  // namespace
}  // namespace xbr::test
