// The step budget (budget.h).
#include "vm/budget.h"

#include <cstdio>
#include <cstdlib>

#include "core/exit.h"

namespace xbr {

#ifdef XBR_STEP_BUDGET
u64 step_budget = 0;

// Shutdown runs EXIT procedures, which get a budget of their own; when that
// is spent too, the process ends at once.
void step_budget_spent() {
  static bool shutting_down = false;
  std::fputs("xbr: step budget spent\n", stderr);
  std::fflush(stderr);
  if (shutting_down) std::_Exit(3);
  shutting_down = true;
  step_budget = 100000;
  quit(3);
}

void set_instruction_budget(u64 steps) { step_budget = steps; }
#else
void set_instruction_budget(u64) {}
#endif

}  // namespace xbr
