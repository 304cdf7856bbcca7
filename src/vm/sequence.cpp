// The sequence stack: SEQBEGIN, SEQEND, BREAK and the recover lookup.
//
// A record belongs to the interpreter entry that executed SEQBEGIN,
// identified by its depth.  Each record keeps its own copy of the hook list
// as it was at SEQBEGIN and one 64-bit word of hook state.
#include "vm/sequence.h"

#include "core/exit.h"
#include "core/memory.h"
#include "vm/handlers.h"
#include "vm/vm.h"

namespace xbr {

namespace {

struct SequenceRecord {
  u16 depth;
  const u8* recover;
  u16 hook_count;
  SequenceHook* hooks;  // tracked copy
  u64 state;
};

struct SequenceState {
  SequenceRecord records[kMaxSequences];
  u32 count;
  SequenceHook hooks[kMaxHooks];
  u16 hook_count;
};
SequenceState seq{};

void note_innermost() { innermost_sequence_depth = seq.count ? seq.records[seq.count - 1].depth : 0; }

void call_hooks(SequenceRecord& r, u16 event) {
  for (u16 i = 0; i < r.hook_count; ++i) r.hooks[i](event, &r.state);
}

// Needs count above 0. It calls no hooks, so a caller that owes them an event sends it first,
// while the hook copy still exists.
void drop_innermost() {
  SequenceRecord& r = seq.records[seq.count - 1];
  mem_free(r.hooks);
  r.hooks = nullptr;
  --seq.count;
  note_innermost();
}

}  // namespace

u16 innermost_sequence_depth = 0;

u16 register_sequence_hook(SequenceHook hook) {
  if (seq.hook_count >= kMaxHooks) return 1;
  seq.hooks[seq.hook_count++] = hook;
  return 0;
}

void stack_level_hook(u16 event, u64* state) {
  if (event == SEQ_BEGIN) {
    *state = reinterpret_cast<u64>(areas.top);
  } else if (event == SEQ_RECOVER) {
    Item* saved = reinterpret_cast<Item*>(*state);
    // Recovery only lowers the stack; a top below the saved one means Items present at SEQBEGIN
    // are gone.
    if (saved > areas.top) fatal(12);
    areas.top = saved;
  }
}

u32 active_sequences() { return seq.count; }

u16 op_seqbegin() {
  // Fifteen records fit, counted over all depths together: with count 15 the test is 16 >= 16 and
  // ends in fatal.
  if (seq.count + 1 >= kMaxSequences + 1) fatal(10);
  SequenceRecord& r = seq.records[seq.count++];
  r.depth = vm.depth;
  innermost_sequence_depth = r.depth;
  // The displacement is signed and counts from the byte after the operand: ip 100 and displacement
  // 20 give 122.
  r.recover = vm.ip + 2 + load_i16(vm.ip);
  r.hook_count = seq.hook_count;
  r.hooks = static_cast<SequenceHook*>(mem_alloc(sizeof(SequenceHook) * (seq.hook_count ? seq.hook_count : 1)));
  for (u16 i = 0; i < seq.hook_count; ++i) r.hooks[i] = seq.hooks[i];
  r.state = 0;
  call_hooks(r, SEQ_BEGIN);
  vm.ip += 2;
  return 0;
}

u16 op_seqend() {
  if (seq.count == 0) fatal(11);
  call_hooks(seq.records[seq.count - 1], SEQ_END);
  drop_innermost();
  return 0;
}

u16 op_break() {
  pop_into_return();
  return kUnwind;
}

// With the innermost record at depth 3, depth 3 gets its address, depth 5 gets null and depth 2
// quits.
const u8* sequence_recover(u16 depth) {
  if (seq.count == 0) return nullptr;
  SequenceRecord& r = seq.records[seq.count - 1];
  if (r.depth == depth) {
    const u8* at = r.recover;
    // The hooks run before the drop frees their list; the drop makes a BREAK in the recover code
    // find the next outer sequence.
    call_hooks(r, SEQ_RECOVER);
    drop_innermost();
    return at;
  }
  if (r.depth > depth) quit(0);
  return nullptr;
}

void sequence_leave(u16 depth) {
  while (seq.count > 0 && seq.records[seq.count - 1].depth >= depth) drop_innermost();
}

void release_sequences() {
  while (seq.count > 0) drop_innermost();
  // The loop above has freed the hook copies this reset would lose; the registered hooks are
  // cleared too.
  seq = SequenceState{};
  innermost_sequence_depth = 0;
}

}  // namespace xbr
