// The console: QOUT's message boxes and the ErrorOutput through which every
// error message of the run-time goes.
//
// Each piece of error output is appended to "Error.txt" beside the program
// (the first piece of a run creates the file afresh; every piece opens and
// closes it, so the log is complete however the process ends) and shown in
// its own message box titled "Error", except a piece that is exactly "\r\n".
#pragma once

#include "core/types.h"
#include "platform/files.h"

namespace xbr {

inline constexpr u16 EVENT_STARTUP = 20747;
inline constexpr u16 EVENT_SHUTDOWN = 20748;
inline constexpr u16 EVENT_IDLE = 0x2000;

struct ConsoleState {
  bool msgbox_mode;               // error output goes to Error.txt and boxes
  platform::Handle stdout_handle; // target when message-box mode is off
  bool first_write;               // the next piece creates Error.txt afresh
  char log_path[260];
  u16 row, col;                   // cursor position of SETPOS, ROW and COL
};
extern ConsoleState console;

// Start-up step 2: message-box mode on, standard output fetched.
void console_start();
void console_notify(u16 event);

void error_output(const char* text, u32 length);
void error_output_text(const char* text);
void error_output_number(const char* text, i32 n);

// Built-in functions.
void fn_qout();
void fn_outerr();

}  // namespace xbr
