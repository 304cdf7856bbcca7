// The EvalStack's room as the interpreter checks it: code whose greatest
// height fits in the room left at its entry runs without a check at each
// push, every other entry checks each push.  Either way a program must run
// exactly as far as the stack lets it: a path that needs n Items above the
// entry runs to its end with room for n, even when its body's recorded
// height is greater (its tall path not taken), and stops in the fatal stack
// error with room for n - 1; nothing is ever written past the limit.
//
// Each case lowers the stack's limit to a chosen room above the entry of a
// call and puts a marker Item just past it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/symbols.h"
#include "runtime_fixture.h"
#include "values/stack.h"

namespace xbr::test {
namespace {

// One kind of push, repeated on the tall path of its procedure.
struct PushKind {
  const char* name;
  const char* code;  // one push instruction (or a pair)
  u32 items;         // Items it leaves
};
const PushKind kPushes[] = {
    {"ZERO", "ZERO", 1},
    {"ONE", "ONE", 1},
    {"WORD", "PUSHWORD 9", 1},
    {"INT", "PUSHINT -9", 1},
    {"DOUBLE", "PUSHDOUBLE 1.5 3 1", 1},
    {"LOCAL", "PUSHLOCAL 1", 1},
    {"TWOPUSHES", "PUSHLOCAL 1\n PUSHWORD 2", 2},
    {"NIL", "PUSHNIL", 1},
    {"TRUE", "TRUE", 1},
    {"FALSE", "FALSE", 1},
    {"STR", "PUSHSTR \"ab\"", 1},
    {"DUP", "DUP", 1},
    {"SYM", "PUSHSYM X", 1},
    {"SYMNIL", "PUSHSYMNIL X", 2},
};
constexpr u32 kRepeats = 6;

// P_<kind>(flag): with flag .T., the local, then the push six times, all
// dropped, then 7; with .F., 1 only.  The tall path needs one Item for the
// local and the pushes' Items above the entry; the short path one.
std::string tall_procedure(const PushKind& k) {
  std::string body = std::string("proc P_") + k.name;
  body += "\n LINE 0\n FRAME 1 0\n PUSHLOCAL 1\n JUMPFALSE short\n PUSHLOCAL 1\n";
  for (u32 i = 0; i < kRepeats; ++i) body += std::string(" ") + k.code + "\n";
  for (u32 i = 0; i < kRepeats * k.items + 1; ++i) body += " POP\n";
  body += " PUSHWORD 7\n RETVALUE\n JUMP done\nshort:\n PUSHWORD 1\n RETVALUE\ndone:\n ENDPROC\nendproc\n";
  return body;
}
u32 tall_need(const PushKind& k) { return 1 + kRepeats * k.items; }

constexpr u32 kFrameLocals = 12;
constexpr u32 kBlockZeros = 20;

std::string program() {
  std::string text = "module\n  symbol MAIN public\n  symbol EVAL\n  symbol X\n  symbol FRAMED public\n";
  text += "  symbol BLOCKED public\n  symbol DEEP public\n";
  for (const PushKind& k : kPushes) text += std::string("  symbol P_") + k.name + " public\n";
  text += "proc MAIN\n LINE 0\n ENDPROC\nendproc\n";
  for (const PushKind& k : kPushes) text += tall_procedure(k);
  // FRAMED(flag): its FRAME pushes the locals, then one more push.
  text += "proc FRAMED\n LINE 0\n FRAME 1 " + std::to_string(kFrameLocals);
  text += "\n PUSHLOCAL 1\n RETVALUE\n ENDPROC\nendproc\n";
  // BLOCKED(flag): EVAL({|f| IIF(f, twenty zeros dropped then 7, 1)}, flag),
  // through the in-place evaluation of a block.
  text += "proc BLOCKED\n LINE 0\n FRAME 1 0\n PUSHSYM EVAL\n";
  text += " PUSHBLOCK {\n FRAME 1 0\n PUSHLOCAL 1\n JUMPFALSE short\n";
  for (u32 i = 0; i < kBlockZeros; ++i) text += " ZERO\n";
  for (u32 i = 0; i < kBlockZeros; ++i) text += " POP\n";
  text += " PUSHWORD 7\n JUMP done\nshort:\n PUSHWORD 1\ndone:\n ENDBLOCK\n }\n";
  text += " PUSHLOCAL 1\n EVALBLOCK 1\n RETVALUE\n ENDPROC\nendproc\n";
  // DEEP(n): DEEP(n + 1) without end.
  text += "proc DEEP\n LINE 0\n FRAME 1 0\n PUSHSYMNIL DEEP\n PUSHLOCAL 1\n INC\n DO 1\n ENDPROC\nendproc\n";
  return text;
}

struct Marker {
  Item* at;
  Item value;
};

class StackRoomTest : public RuntimeTest {
 protected:
  void SetUp() override { start(program()); }

  // Calls name(arg) with the stack's limit `room` Items above the call's
  // entry (the symbol, self and the argument pushed); the marker just past
  // the limit must be untouched.  Answers the call's result.
  Item call_with_room(const char* name, const Item& arg, u32 room) {
    Item* const saved_limit = areas.limit;
    areas.limit = areas.top + 3 + room;
    Marker m{areas.limit + 1, {}};
    set_long(m.value, 0x5A5A5A5A, 10);
    m.value.aux = 0xA5A5;
    *m.at = m.value;
    const Item result = call(name, {arg});
    const bool untouched = m.at->type == m.value.type && m.at->aux == m.value.aux && m.at->v.bits == m.value.v.bits;
    areas.limit = saved_limit;
    EXPECT_TRUE(untouched) << name << " with room " << room << " wrote past the limit";
    return result;
  }
  void expect_result(const char* name, bool flag, u32 room, i32 want) {
    const Item got = call_with_room(name, logical_item(flag), room);
    EXPECT_EQ(got.type, T_LONG) << name << " with room " << room;
    EXPECT_EQ(got.v.l, want) << name << " with room " << room;
  }
  void expect_overflow(const char* name, bool flag, u32 room) {
    std::remove((dir_ + "/Error.txt").c_str());
    EXPECT_EXIT(call_with_room(name, logical_item(flag), room), ::testing::ExitedWithCode(1), "")
        << name << " with room " << room;
    EXPECT_NE(read_file(dir_ + "/Error.txt").find("667"), std::string::npos) << name << " with room " << room;
  }
  static u32 height_of(const char* name) { return find_or_create(name)->fn->height; }
};

TEST_F(StackRoomTest, EveryPushRunsToTheLimitAndStopsAtIt) {
  for (const PushKind& k : kPushes) {
    const std::string name = std::string("P_") + k.name;
    const u32 need = tall_need(k);
    // The recorded height counts the argument too: room for it runs unchecked.
    ASSERT_GE(height_of(name.c_str()), need) << name;
    expect_result(name.c_str(), true, height_of(name.c_str()), 7);
    expect_result(name.c_str(), true, need, 7);
    expect_overflow(name.c_str(), true, need - 1);
  }
}

TEST_F(StackRoomTest, APathBelowTheRecordedHeightRunsInTheRoomItNeeds) {
  for (const PushKind& k : kPushes) {
    const std::string name = std::string("P_") + k.name;
    for (u32 room : {1u, 2u, tall_need(k) - 1}) expect_result(name.c_str(), false, room, 1);
  }
}

TEST_F(StackRoomTest, TheLocalsOfFrameCountAsPushes) {
  // FRAME 1 12 with the argument given: twelve locals, then the push.
  const u32 need = kFrameLocals + 1;
  const Item got = call_with_room("FRAMED", logical_item(true), need);
  EXPECT_EQ(got.type, T_LOGICAL);
  expect_overflow("FRAMED", true, need - 1);
  expect_overflow("FRAMED", true, kFrameLocals - 1);  // inside FRAME
}

TEST_F(StackRoomTest, ABlockBodyRunsToTheLimitAndStopsAtIt) {
  // Above BLOCKED's entry: EVAL, the block and the flag, then the body's
  // twenty zeros on the tall path and its one Item on the short one.
  const u32 need = 3 + kBlockZeros;
  expect_result("BLOCKED", true, need, 7);
  expect_overflow("BLOCKED", true, need - 1);
  expect_result("BLOCKED", false, 4, 1);
  expect_overflow("BLOCKED", false, 3);
}

TEST_F(StackRoomTest, EndlessRecursionEndsInTheFatalStackError) {
  for (u32 room : {40u, 41u, 42u, 1000u}) {
    std::remove((dir_ + "/Error.txt").c_str());
    EXPECT_EXIT(call_with_room("DEEP", long_item(0), room), ::testing::ExitedWithCode(1), "") << room;
    EXPECT_NE(read_file(dir_ + "/Error.txt").find("667"), std::string::npos);
  }
}

}  // namespace
}  // namespace xbr::test
