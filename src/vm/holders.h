// The holders: pool Items on a last-in first-out list, where compiled code
// keeps values outside the EvalStack (TEMPOP, PUSHTEMP).
#pragma once

#include "core/types.h"

namespace xbr {

// Number of open holders.
u32 holder_count();
// Shutdown: forgets the list (its pool Items go with the pool's reset).
void release_holders();

}  // namespace xbr
