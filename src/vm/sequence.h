// BEGIN SEQUENCE records, the sequence hooks and recovery.
#pragma once

#include "core/types.h"

namespace xbr {

inline constexpr int kMaxSequences = 15;
inline constexpr int kMaxHooks = 8;

enum SequenceEvent : u16 { SEQ_BEGIN = 1, SEQ_RECOVER = 2, SEQ_END = 3 };
using SequenceHook = void (*)(u16 event, u64* state);

// 0 when registered, 1 when eight hooks are registered already.
u16 register_sequence_hook(SequenceHook hook);
// The stack-level hook start-up registers.
void stack_level_hook(u16 event, u64* state);

// Unwinding at interpreter depth `depth`: the recover address of the
// innermost sequence when it belongs to this entry (the sequence is then
// taken), null when there is none here.  Ends the run as QUIT does when the
// innermost sequence belongs to a deeper entry.
const u8* sequence_recover(u16 depth);
// An interpreter entry returns: records it left behind (p-code that returned
// from inside a sequence without SEQEND) are dropped, so that no later BREAK
// takes them for the recover point of another procedure.
void sequence_leave(u16 depth);
// The depth of the entry owning the innermost sequence, 0 when there is
// none: an entry at a greater depth has no record to drop when it returns.
extern u16 innermost_sequence_depth;
void release_sequences();

u32 active_sequences();

}  // namespace xbr
