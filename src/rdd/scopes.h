// The record-scope loop shared by dbEval, trans and sort.
#pragma once

#include "core/types.h"

namespace xbr {

struct ScopeInfo;
struct WorkArea;

// Positions the area by the scope and calls action(wa, context) for each
// record the scope takes: RECORD visits that record only; NEXT n visits at
// most n records from the current one (none for 0 or less); otherwise the
// scope starts at the top unless a WHILE block or REST says to start here.
// WHILE ends the scope at the first record it refuses; FOR only chooses the
// records the action is done for.  The first non-zero status of a move, a
// block or the action ends the loop and is the result.
// An action's answer that ends the loop on the current record without a
// failure (a locate that found its record); scope_loop then answers 0.
inline constexpr u16 kScopeStop = 0xFFFE;

u16 scope_loop(WorkArea* wa, const ScopeInfo& scope, u16 (*action)(WorkArea* wa, void* context), void* context);

}  // namespace xbr
