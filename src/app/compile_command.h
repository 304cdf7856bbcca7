// The commands that take .prg sources: `xbr run SOURCE.prg...` (compile in
// memory and run), `xbr compile` (write a module file) and `xbr build`
// (write a standalone executable: a copy of xbr carrying the program), and
// the start of such an executable.
#pragma once

#include "core/module_file.h"

namespace xbr {

using SystemModules = ProgramImage (*)();

// True for a file name ending in .prg (any letter case).
bool is_source_name(const char* name);

// xbr run SOURCE.prg... [-I DIR] [-D NAME[=VALUE]] [-- ARGS...]: returns
// only on a compile error (1) or a usage error (2).
int cmd_run_sources(int argc, char** argv, SystemModules system);
int cmd_compile(int argc, char** argv);
int cmd_build(int argc, char** argv);

// When this executable carries a program (xbr build wrote it), runs it with
// every argument as its command line and does not return.
void run_carried_program(int argc, char** argv, SystemModules system);

}  // namespace xbr
