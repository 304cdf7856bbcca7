// The hooks SETTABLEHOOKS sets for the next table a driver opens: eight
// pool Items holding codeblocks (or null), taken over by that table's open.
#pragma once

#include "core/types.h"

namespace xbr {

struct Item;

inline constexpr u16 kTableHookCount = 8;
extern Item* pending_table_hooks[kTableHookCount];

// Shutdown: the pending hooks are given back.
void release_pending_hooks();

}  // namespace xbr
