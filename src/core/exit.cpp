// The installed ways out (see exit.h).
#include "core/exit.h"

#include "platform/process.h"

namespace xbr {

namespace {

ExitRoutines installed{};

}  // namespace

void install_exit_routines(const ExitRoutines& routines) { installed = routines; }

void fatal(u32 code) {
  if (installed.fatal) installed.fatal(code);
  platform::ExitProcess(1);
}

void quit(u16 code) {
  if (installed.quit) installed.quit(code);
  platform::ExitProcess(1);
}

}  // namespace xbr
