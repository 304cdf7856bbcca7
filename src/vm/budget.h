// A budget of interpreter steps for runs that must end whatever the code
// does (the module fuzz target runs arbitrary verified modules).  A step is
// a backward jump or an entry into the interpreter, so that every loop and
// every recursion spends it.  Counting is compiled in only when
// XBR_STEP_BUDGET is defined; otherwise the budget is never looked at.
#pragma once

#include "core/types.h"

namespace xbr {

// 0: no budget (the default).  Once spent, the run ends through quit with
// exit code 3 and the message "xbr: step budget spent" on standard error
// (shutdown gets 100,000 steps more, then the process ends at once).
void set_instruction_budget(u64 steps);

#ifdef XBR_STEP_BUDGET
extern u64 step_budget;
[[noreturn]] void step_budget_spent();
inline void spend_step() {
  if (step_budget && --step_budget == 0) step_budget_spent();
}
#else
inline void spend_step() {}
#endif

}  // namespace xbr
