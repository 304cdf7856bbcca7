// Stand-ins for the process, module and machine calls.
#pragma once

#include "platform/int_types.h"

namespace xbr::platform {

// Called once by the program entry before anything else: remembers the
// arguments (for GetCommandLineA) and the path reported as the module file.
void set_process_arguments(int argc, const char* const* argv);
void set_module_file_name(const char* path);

// The command line as Windows would give it: the arguments joined by single
// blanks, an argument that holds a blank (or is empty) quoted with double
// quotes unless it already contains one.
const char* GetCommandLineA();
void* GetModuleHandleA(const char* name);
// Copies the path of the program being run; returns its length, size when cut.
u32 GetModuleFileNameA(void* module, char* buffer, u32 size);
// Known entry points of "kernel32.dll" (GetDiskFreeSpaceExA); null otherwise.
void* GetProcAddress(void* module, const char* name);
u32 SetErrorMode(u32 mode);

[[noreturn]] void ExitProcess(u32 code);

// Fault reports.  The filter gets the signal number as its exception code and
// returns 1 to end the process (exit code 1 after the report).
struct ExceptionInfo {
  u32 code;        // the signal number
  void* address;   // the faulting address, when known
};
using ExceptionFilter = long (*)(const ExceptionInfo* info);
// Installs handlers for SIGSEGV, SIGBUS, SIGFPE and SIGILL on an alternate
// signal stack; returns the previous filter.
ExceptionFilter SetUnhandledExceptionFilter(ExceptionFilter filter);

bool GetComputerNameA(char* buffer, u32* size);
bool GetUserNameA(char* buffer, u32* size);

}  // namespace xbr::platform
