// The IdleHandlerTable: handlers run in registration order for the events
// their masks name, a handler registered during a dispatch runs in the same
// dispatch, and a gated handler is passed over until its gate word moves.
// POLL still reaches the collector through the gate.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "console/error_output.h"
#include "core/idle.h"
#include "core/memory.h"
#include "runtime_fixture.h"
#include "values/heap.h"

namespace xbr::test {
namespace {

std::string calls;
u32 gate_word = 0;

void handler_a() { calls += 'a'; }
void handler_b() { calls += 'b'; }
void handler_c() { calls += 'c'; }
void registers_c() {
  calls += 'r';
  register_idle_handler(handler_c, 0x2000);
}
void moves_its_gate() {
  calls += 'g';
  ++gate_word;
}

// Each test works on an empty table of its own, in a heap of its own.
class IdleTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(heap_start());
    saved_ = idle_table;
    idle_table = IdleTable{};
    calls.clear();
    gate_word = 0;
  }
  void TearDown() override {
    release_idle_handlers();
    idle_table = saved_;
    heap_stop();
  }
  IdleTable saved_{};
};

TEST_F(IdleTableTest, HandlersRunInOrderForTheEventsOfTheirMasks) {
  EXPECT_EQ(register_idle_handler(nullptr, 0x2000), 0);
  EXPECT_EQ(register_idle_handler(handler_a, 0x2001), 1);
  EXPECT_EQ(register_idle_handler(handler_b, 0x0001), 2);
  EXPECT_EQ(register_idle_handler(handler_c, 0x2000), 3);
  dispatch_idle_event(0x2000);
  EXPECT_EQ(calls, "ac");
  dispatch_idle_event(0x0001);
  EXPECT_EQ(calls, "acab");
  EXPECT_FALSE(idle_event_quiet(0x2000));
  EXPECT_TRUE(idle_event_quiet(0x4000));
}

TEST_F(IdleTableTest, AHandlerRegisteredDuringADispatchRunsInIt) {
  // Sixteen entries fill the table: the one registered inside the dispatch
  // makes it grow, and move.
  for (int i = 0; i < 15; ++i) register_idle_handler(handler_b, 0x0001);
  register_idle_handler(registers_c, 0x2000);
  dispatch_idle_event(0x2000);
  EXPECT_EQ(calls, "rc");
}

TEST_F(IdleTableTest, AGatedHandlerWaitsForItsWordToMove) {
  u32 word = 7;
  const u16 gated = register_idle_handler(handler_a, 0x2000);
  gate_idle_handler(gated, &word);
  dispatch_idle_event(0x2000);  // a new gate counts as moved
  EXPECT_EQ(calls, "a");
  EXPECT_TRUE(idle_event_quiet(0x2000));
  dispatch_idle_event(0x2000);
  EXPECT_EQ(calls, "a");
  ++word;
  EXPECT_FALSE(idle_event_quiet(0x2000));
  dispatch_idle_event(0x2000);
  EXPECT_EQ(calls, "aa");

  // What a handler moves itself is no news for it; an ungated handler runs
  // at every dispatch.
  gate_idle_handler(register_idle_handler(moves_its_gate, 0x2000), &gate_word);
  dispatch_idle_event(0x2000);
  dispatch_idle_event(0x2000);
  EXPECT_EQ(calls, "aag");
  register_idle_handler(handler_b, 0x2000);
  EXPECT_FALSE(idle_event_quiet(0x2000));
  dispatch_idle_event(0x2000);
  EXPECT_EQ(calls, "aagb");
}

class PollCollectsTest : public RuntimeTest {};

TEST_F(PollCollectsTest, GrowthOutsideObjectsIsCollectedAtTheNextPoll) {
  start(R"(
module
  symbol MAIN public
  symbol IDLE public
proc MAIN
  LINE 0
  ENDPROC
endproc
proc IDLE
  LINE 0
  POLL
  ENDPROC
endproc
)");
  call("IDLE");  // the check has run once: nothing is due
  // Garbage below the trigger, then tracked memory past it that no object
  // allocation will notice: only the idle check can.
  for (int i = 0; i < 10; ++i) new_string(1000);
  const u32 mark = heap.byte_mark;
  void* big = mem_alloc(5 * 1000 * 1000);
  call("IDLE");
  EXPECT_NE(heap.byte_mark, mark) << "POLL did not run the collector";
  const u32 after = heap.byte_mark;
  call("IDLE");  // nothing moved since: the check stays quiet
  EXPECT_EQ(heap.byte_mark, after);
  mem_free(big);
}

// The POLL at a loop's head, reached by the loop's jump back in each of the
// shapes the interpreter decides a jump in: a comparison of two pushes, a
// comparison on the stack, a jump on a logical alone, and both senses of
// the jump.  n turns must dispatch the idle event exactly as n dispatches
// do: the ungated handler at every turn, the gated one when its word moved.
std::string loop_program() {
  const char* const tests[] = {
      "PUSHLOCAL 2\n PUSHLOCAL 1\n LT\n JUMPTRUE loop\n",
      "PUSHLOCAL 2\n NOP\n PUSHLOCAL 1\n NOP\n LT\n JUMPTRUE loop\n",
      "PUSHLOCAL 2\n PUSHLOCAL 1\n LT\n NOP\n JUMPTRUE loop\n",
      "PUSHLOCAL 2\n PUSHLOCAL 1\n GE\n JUMPFALSE loop\n",
      "PUSHLOCAL 2\n PUSHLOCAL 1\n GE\n NOP\n JUMPFALSE loop\n",
  };
  std::string text = "module\n  symbol MAIN public\n";
  for (std::size_t k = 0; k < std::size(tests); ++k) text += "  symbol LOOP" + std::to_string(k) + " public\n";
  text += "proc MAIN\n LINE 0\n ENDPROC\nendproc\n";
  for (std::size_t k = 0; k < std::size(tests); ++k) {
    text += "proc LOOP" + std::to_string(k) + "\n LINE 0\n FRAME 1 1\n ZERO\n POPLOCAL 2\n";
    text += "loop:\n POLL\n PUSHLOCAL 2\n INC\n";
    text += " POPLOCAL 2\n " + std::string(tests[k]) + " PUSHLOCAL 2\n RETVALUE\n ENDPROC\nendproc\n";
  }
  return text;
}
constexpr int kLoopShapes = 5;

u32 loop_gate = 0;
void counts_and_moves() {
  calls += 'u';
  if (calls.size() % 3 == 0) ++loop_gate;
}
void gated_handler() { calls += 'g'; }

// The quiet check (and POLL's, for its event) says exactly whether a
// dispatch would call a handler, whatever mix of gated and ungated
// handlers, events and words the table holds: one gated handler, two, one
// of another event, an ungated one.
TEST_F(IdleTableTest, TheQuietCheckAgreesWithWhatADispatchDoes) {
  u32 first = 0, second = 0;
  auto agrees = [](const char* step) {
    for (u16 event : {u16(0x2000), u16(0x0001), u16(0x4000)}) {
      const bool quiet = idle_event_quiet(event);
      if (event == kPollEvent) {
        EXPECT_EQ(idle_poll_quiet(), quiet) << step;
      }
      const size_t before = calls.size();
      dispatch_idle_event(event);
      EXPECT_EQ(quiet, calls.size() == before) << step << ", event " << event;
    }
  };
  agrees("empty");
  gate_idle_handler(register_idle_handler(handler_a, 0x2000), &first);
  agrees("one gated, new");
  agrees("one gated, still");
  ++first;
  agrees("one gated, moved");
  gate_idle_handler(register_idle_handler(handler_b, 0x2001), &second);
  agrees("two gated, the second new");
  ++second;
  agrees("two gated, the second moved");
  ++first;
  ++second;
  agrees("two gated, both moved");
  agrees("two gated, still");
  register_idle_handler(handler_c, 0x0001);
  agrees("an ungated one of another event");
  register_idle_handler(handler_c, 0x2000);
  agrees("an ungated one of the event");
}

// The one gated handler is still found after the table has grown (the
// entries move when it grows), also when a request for room alone grew it.
TEST_F(IdleTableTest, TheOneGatedHandlerIsFoundAfterTheTableGrows) {
  u32 gate = 0;
  gate_idle_handler(register_idle_handler(handler_a, 0x2000), &gate);
  dispatch_idle_event(0x2000);
  while (idle_table.count < idle_table.capacity) register_idle_handler(handler_c, 0x0001);
  const IdleEntry* const before_growth = idle_table.entries;
  EXPECT_EQ(register_idle_handler(nullptr, 0), 0);
  ASSERT_NE(idle_table.entries, before_growth);
  EXPECT_TRUE(idle_event_quiet(0x2000));
  EXPECT_TRUE(idle_poll_quiet());
  ++gate;
  EXPECT_FALSE(idle_event_quiet(0x2000));
  EXPECT_FALSE(idle_poll_quiet());
  const size_t before = calls.size();
  dispatch_idle_event(0x2000);
  EXPECT_EQ(calls.size(), before + 1);
  EXPECT_TRUE(idle_event_quiet(0x2000));
  EXPECT_TRUE(idle_poll_quiet());
}

class LoopPollTest : public RuntimeTest {};

TEST_F(LoopPollTest, EveryTurnOfALoopDispatchesTheIdleEventOnce) {
  start(loop_program());
  register_idle_handler(counts_and_moves, EVENT_IDLE);
  gate_idle_handler(register_idle_handler(gated_handler, EVENT_IDLE), &loop_gate);
  for (int k = 0; k < kLoopShapes; ++k) {
    for (i32 n : {1, 2, 7}) {
      // The reference: n dispatches from the same state, which is then put
      // back for the loop.
      const std::string before = calls;
      const u32 gate_before = loop_gate;
      const std::vector<IdleEntry> entries(idle_table.entries, idle_table.entries + idle_table.count);
      for (i32 i = 0; i < n; ++i) dispatch_idle_event(EVENT_IDLE);
      const std::string want = calls.substr(before.size());
      calls = before;
      loop_gate = gate_before;
      std::copy(entries.begin(), entries.end(), idle_table.entries);
      const std::string name = "LOOP" + std::to_string(k);
      const Item got = call(name.c_str(), {long_item(n)});
      EXPECT_EQ(got.v.l, n) << name;
      EXPECT_EQ(calls.substr(before.size()), want) << name << " of " << n;
    }
  }
}

}  // namespace
}  // namespace xbr::test
