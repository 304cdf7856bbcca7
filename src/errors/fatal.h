// The report of fatal errors, the recovery failure, the location of a running procedure
// and the fault report.
#pragma once

#include <string>

#include "core/exit.h"
#include "core/types.h"
#include "values/item.h"

namespace xbr {

// The fatal routine installed for fatal(): writes the location, "Error no
// recuperable", the code and its description, then quits with 1.
[[noreturn]] void report_fatal(u32 code);
[[noreturn]] void recovery_failure();
// prefix, display name, " (", line, ")" as separate pieces; nothing when no
// procedure is running.
void write_location(const char* prefix);

// The name a Frame is shown by: "(b)" and the defining function for a
// codeblock, class ":" message for a method, else the function's name.
// Writes at most size bytes including the zero.
void procedure_display_name(const Item* frame, char* out, u32 size);

// The unhandled-exception filter installed at entry: writes "General
// Protection Fault." and the chain of running procedures; the process then
// ends with exit code 1, without shutdown.
void install_fault_report();
// The chain as the report writes it, one "- Llamado desde NAME(LINE)\r\n"
// per Frame, cut to the 8,192-character report buffer.
void fault_chain(char* buffer, u32 size);

// Built-in functions.
void fn_procname();
void fn_procline();

}  // namespace xbr
