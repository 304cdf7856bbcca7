// The two ways out of the run-time that every layer may take, whatever
// stands above it: fatal(code) for an unrecoverable condition and quit(code)
// to end the run through shutdown.
//
// The ground can neither report an error nor shut the run-time down, so the
// layers that can install the real routines at start-up (the error system's
// report for fatal, the life cycle's shutdown for quit).  Neither returns:
// before they are installed, or should one come back, the process ends at
// once with exit code 1.
#pragma once

#include "core/types.h"

namespace xbr {

[[noreturn]] void fatal(u32 code);
[[noreturn]] void quit(u16 code);

struct ExitRoutines {
  void (*fatal)(u32 code);
  void (*quit)(u16 code);
};
void install_exit_routines(const ExitRoutines& routines);

}  // namespace xbr
