// Console text on standard output: the lines of QOUT and QQOUT when boxes
// are not being logged, and everything OUTSTD writes.
//
// Bytes are Windows-1252; they are converted to UTF-8 when the locale says
// the terminal takes UTF-8, as the terminal form of the message boxes is.
// Each write is flushed at once, so that it keeps its place among the
// boxes written to standard error.
#pragma once

#include "core/types.h"

namespace xbr {

void standard_output(const char* text, u32 length);

// The console line of QOUT and QQOUT.  A QOUT starts a new line and leaves
// it open, so that a QQOUT after it goes on the same line; the open line is
// ended by the next QOUT, a prompt, or the end of the run, and the first
// line of a run has no empty line before it.
void console_line(const char* text, u32 length);  // QOUT
void console_text(const char* text, u32 length);  // QQOUT
void end_console_line();

// A piece of console text that is not a QOUT call of its own (a prompt):
// a box titled "QOUT" while boxes are logged, otherwise standard output on
// a line of its own start.
void console_piece(const char* text, u32 length);

}  // namespace xbr
