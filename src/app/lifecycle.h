// The life cycle of the process: entry, the ordered start-up, the splitting
// of the command line, the INIT procedures and the main procedure, and the
// one shutdown every way out goes through.
#pragma once

#include "core/exit.h"
#include "core/types.h"

namespace xbr {

struct DynSymbol;

struct LifeState {
  u32 argc;            // command-line tokens, program name included
  char** argv;         // each token in its own tracked block
  u16 error_level;     // exit code of a normal end
  u16 terminations;    // times shutdown has been entered
};
extern LifeState life;

// The process entry: never returns.
[[noreturn]] void entry();
// Installs the error system's fatal report and shutdown as the ways out of
// core/exit.h; start-up does this first.
void install_exits();
// Start-up steps in order; 0 on success, 1 when the heap cannot be created.
u16 startup(u16 arg);
// quit(code) (core/exit.h) runs shutdown(code) and ends the process with the
// error level (or 1); start-up installs it with the error system's fatal
// report.
u16 shutdown(u16 code);

// Counts (and, when out is given, copies into tracked blocks) the tokens of
// a command line.
u32 split_command_line(const char* line, char** out);

// Runs the symbol's function as a procedure with the command-line arguments
// (switches skipped); false when there is no symbol or it has no function.
bool run_with_arguments(DynSymbol* sym);
// The INIT procedures in their three passes ("STATICS$", "BASEINIT$", then
// the others from the last linked back to the first), with the arguments.
void run_init_procedures();
// INIT procedures in their three passes, the help hook, then the main procedure.
u16 run_application();

// Built-in functions.
void fn_errorlevel();
void fn_quit();

}  // namespace xbr
