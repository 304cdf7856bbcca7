// Reading the keyboard of the terminal the program runs on (standard input).
//
// A line is read up to its line end, which is dropped with any '\r' before
// it.  A key on a terminal is read at once, without echo and without
// waiting for the Enter key; when standard input is not a terminal (a pipe
// or a file) a key is the first character of the next line, and the rest
// of that line is used up.
#pragma once

#include <string>

namespace xbr::platform {

// False at the end of the input with nothing read.
bool read_input_line(std::string& line);
// The key's character; -1 at the end of the input.
int read_input_key();

}  // namespace xbr::platform
