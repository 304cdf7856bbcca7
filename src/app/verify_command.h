// `xbr verify TABLE [INDEX...]`: checks that a table's header agrees with
// its size and that each index is a sound tree holding exactly the keys of
// the table's records (docs/tools.md).
//
// Computing a key means compiling the index's key expression and running it
// over a record, so the checks run inside a started run-time: the command
// builds a one-procedure program whose MAIN calls __XBRVERIFY with the file
// names, and the caller runs it in front of the system modules.  The index
// files themselves are read with plain reads, not through an index driver.
#pragma once

#include <string>

namespace xbr {

// The assembler text of that program for `xbr verify` with argv as main()
// has it (the command name at argv[1]).  False with a message for a usage
// error or a file that cannot be opened (exit status 2).
bool verify_program_source(int argc, char** argv, std::string* source, std::string* error);

// __XBRVERIFY(cTable [, cIndex...]): runs the checks, prints one line per
// disagreement, and sets the error level: 0 all sound, 1 a disagreement,
// 2 a file that could not be read.  While keys are computed it is also the
// error block's function: called with the error object alone, it notes the
// error, so that a failing key expression is reported rather than ending
// the run.
void fn_xbrverify();

}  // namespace xbr
