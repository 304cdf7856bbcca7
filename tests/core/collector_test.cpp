// Heap objects and the collector: array growth, element access rules, and
// that a collection frees exactly what no root can reach — the memvars, the
// ItemPool (statics, parked values) and the EvalStack with the ReturnItem.
#include <gtest/gtest.h>

#include <string>

#include "core/memory.h"
#include "runtime_fixture.h"
#include "values/arrays.h"
#include "values/heap.h"
#include "values/memvars.h"
#include "values/memvars_ops.h"

namespace xbr::test {
namespace {

class CollectorTest : public RuntimeTest {
 protected:
  void SetUp() override { start("module\n  symbol MAIN\nproc MAIN\n  ENDPROC\nendproc\n"); }

  static u32 live_objects() {
    u32 n = 0;
    for (HeapObject* o = heap.live; o; o = o->next) ++n;
    return n;
  }
  // A string of n copies of c in the ReturnItem.
  static Item make_string(u32 n, char c) {
    char* buf = new_string(n);
    for (u32 i = 0; i < n; ++i) buf[i] = c;
    return return_item();
  }
};

TEST_F(CollectorTest, ArraysGrowByTheirCapacityRule) {
  Item a = [] { new_array(0); return return_item(); }();
  *push_slot() = a;
  EXPECT_EQ(a.v.obj->capacity, 64u);
  for (int i = 0; i < 64; ++i) array_resize(a, 1);
  EXPECT_EQ(a.v.obj->capacity, 64u);  // 64 appends fit the spare room
  array_resize(a, 1);
  EXPECT_EQ(a.v.obj->capacity, 65u + 64u + 64u);
  Item small = [] { new_array(3); return return_item(); }();
  array_resize(small, -10);
  EXPECT_EQ(array_len(small), 0u);
  pop();
}

TEST_F(CollectorTest, ElementReadsConvertOnlyForTheIntegerMask) {
  new_array(1);
  Item a = return_item();
  Item v;
  set_double(v, 7.9, 0, 1);
  array_put(a, 1, v);
  Item out;
  ASSERT_EQ(array_get(a, 1, T_LONG, out), 1);
  EXPECT_EQ(out.type, T_LONG);
  EXPECT_EQ(out.v.l, 7);
  EXPECT_EQ(array_get(a, 1, T_STRING, out), 0);
  EXPECT_EQ(array_get(a, 2, MASK_ANY, out), 0);
  EXPECT_EQ(array_put(a, 0, v), 1);
}

TEST_F(CollectorTest, ASelfContainingArrayIsCollectedWhenUnreachable) {
  collect_now();
  const u32 base = live_objects();
  new_array(2);
  Item a = return_item();
  array_put(a, 1, a);  // it contains itself
  array_put(a, 2, make_string(10, 'x'));
  array_put(a, 1, a);
  set_nil(return_item());
  EXPECT_EQ(live_objects(), base + 2);
  collect_now();  // terminates despite the cycle, and frees both
  EXPECT_EQ(live_objects(), base);
}

TEST_F(CollectorTest, AVeryDeepChainOfArraysIsMarkedWithoutRecursing) {
  // {{{...}}} 100,000 deep, kept by one stack Item: marking must not
  // exhaust the native stack, and every link must survive.
  push_nil();
  Item* head = areas.top;
  for (u32 i = 0; i < 100000; ++i) {
    new_array(1);
    array_put(return_item(), 1, *head);
    *head = return_item();
  }
  set_nil(return_item());
  collect_now();
  u32 depth = 0;
  for (Item it = *head; it.is_array(); it = it.v.obj->body.elements[0]) ++depth;
  EXPECT_EQ(depth, 100000u);
  pop();
  collect_now();
}

TEST_F(CollectorTest, EveryRootKeepsWhatItReaches) {
  // A public memvar, a private memvar, a pool Item, a stack Item and the
  // ReturnItem each hold one array of two strings.
  auto holder = [&](char c) {
    new_array(2);
    Item* parked = pool_alloc(&return_item());
    array_put(*parked, 1, make_string(5, c));
    array_put(*parked, 2, make_string(6, c));
    Item a = *parked;
    pool_release(parked);
    return a;
  };
  push_symbol(find_or_create("PUB"));
  declare(1, true, true);
  push_symbol(find_or_create("PRIV"));
  declare(1, false, true);
  *push_slot() = holder('p');
  pop_memvar(find("PUB"));
  *push_slot() = holder('q');
  pop_memvar(find("PRIV"));
  Item pooled = holder('r');
  Item* pool = pool_alloc(&pooled);
  *push_slot() = holder('s');
  Item ret = holder('t');
  return_item() = ret;
  holder('z');  // garbage
  set_nil(return_item());
  return_item() = ret;

  collect_now();
  auto check = [](const Item& a, char c) {
    ASSERT_TRUE(a.is_array());
    EXPECT_EQ(text_of(a.v.obj->body.elements[0]), std::string(5, c));
    EXPECT_EQ(text_of(a.v.obj->body.elements[1]), std::string(6, c));
  };
  check(memvar_item(find("PUB")->memvar), 'p');
  check(memvar_item(find("PRIV")->memvar), 'q');
  check(*pool, 'r');
  check(stack_top(), 's');
  check(return_item(), 't');
  pop();
  pool_release(pool);
}

TEST_F(CollectorTest, StressAcrossManyCollectionsKeepsTheKeptValuesIntact) {
  // Locals on the stack, statics in the pool, a memvar: each keeps a string
  // and an array made at a known step, while garbage pushes growth past the
  // collector's trigger many times over.
  push_symbol(find_or_create("KEEP"));
  declare(1, true, true);
  Item* statics = pool_alloc(nullptr);
  const u32 start_bytes = bytes_in_use();
  u32 collections_seen = 0;
  u32 last_mark = heap.byte_mark;
  for (u32 i = 0; i < 2000; ++i) {
    Item s = make_string(4096, static_cast<char>('a' + i % 26));
    if (i % 500 == 0) {
      *push_slot() = s;  // a local: stays on the stack
      new_array(3);
      Item* parked = pool_alloc(&return_item());
      array_put(*parked, 1, s);
      array_put(*parked, 2, long_item(static_cast<i32>(i)));
      *statics = *parked;
      pool_release(parked);
      *push_slot() = *statics;
      pop_memvar(find("KEEP"));
    }
    if (heap.byte_mark != last_mark) {
      ++collections_seen;
      last_mark = heap.byte_mark;
    }
  }
  EXPECT_GE(collections_seen, 2u);
  EXPECT_LT(bytes_in_use() - start_bytes, 12u * 1000 * 1000);  // garbage was freed
  // The four locals pushed at steps 0, 500, 1000 and 1500.
  for (u32 k = 0; k < 4; ++k) {
    const Item& local = areas.bottom[1 + k];
    EXPECT_EQ(text_of(local), std::string(4096, static_cast<char>('a' + (k * 500) % 26)));
  }
  const Item& kept = memvar_item(find("KEEP")->memvar);
  ASSERT_TRUE(kept.is_array());
  EXPECT_EQ(kept.v.obj->body.elements[1].v.l, 1500);
  EXPECT_EQ(text_of(kept.v.obj->body.elements[0]), std::string(4096, static_cast<char>('a' + 1500 % 26)));
  EXPECT_EQ(statics->v.obj, kept.v.obj);
  areas.top = areas.bottom;
  pool_release(statics);
}

// Freed blocks are reused, count as in use only while an object holds them,
// and a reused block never carries the text or fields of its last owner.
TEST_F(CollectorTest, FreedBlocksAreReusedAndCountOnlyWhileLive) {
  collect_now();
  const u32 base = bytes_in_use();
  for (int round = 0; round < 3; ++round) {
    for (u32 n : {0u, 1u, 40u, 111u, 112u, 500u}) make_string(n, 'x');  // every size class, and one past them
    set_nil(return_item());
    collect_now();
    EXPECT_EQ(bytes_in_use(), base) << "round " << round;
  }
  Item kept = make_string(30, 'a');
  *push_slot() = kept;
  Item other = make_string(30, 'b');
  *push_slot() = other;
  new_array(2);
  Item a = return_item();
  EXPECT_EQ(a.v.obj->length, 2u);
  EXPECT_EQ(a.v.obj->klass, 0u);
  EXPECT_EQ(std::string(string_text(kept), 30), std::string(30, 'a'));
  EXPECT_EQ(std::string(string_text(other), 30), std::string(30, 'b'));
  EXPECT_GT(bytes_in_use(), base);
  pop();
  pop();
  set_nil(return_item());
  collect_now();
  EXPECT_EQ(bytes_in_use(), base);
}

}  // namespace
}  // namespace xbr::test
