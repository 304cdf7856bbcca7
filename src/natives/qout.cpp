// QOUT, QQOUT, OUTSTD and OUTERR: console output of the xBase program.
//
// With XBR_MSGBOX_LOG set, QOUT and QQOUT show every parameter in its own
// box titled "QOUT" with a box holding one blank between two, and the log
// records each box.  Otherwise the pieces of one call are one text on
// standard output, parted by blanks: QOUT starts a new line (the line stays
// open for a QQOUT after it), QQOUT goes on the current one.
// OUTSTD always writes to standard output (no box, no line end); OUTERR
// writes each piece to the ErrorOutput.  A string is shown up to its first
// zero byte, as a box shows it.
#include <cstring>
#include <string>

#include "console/error_output.h"
#include "console/standard_output.h"
#include "core/idle.h"
#include "natives/functions.h"
#include "natives/value_text.h"
#include "platform/msgbox.h"
#include "values/api.h"
#include "vm/vm.h"

namespace xbr {

namespace {

// The text of parameter n as shown, or null for a value without text.
const char* parameter_text(int n, u32* length) {
  Item* it = par_item(n);
  return it ? ValueToText(*it, length) : nullptr;
}

// The parameters as one text, a blank between two, each up to its first
// zero byte.
std::string joined_parameters() {
  std::string line;
  const u16 n = par_count();
  for (u16 i = 1; i <= n; ++i) {
    if (i > 1) line += ' ';
    u32 length = 0;
    const char* text = parameter_text(i, &length);
    if (text) line.append(text, strnlen(text, length));
  }
  return line;
}

// QOUT (new_line) starts a line of its own, QQOUT goes on where the last
// output stopped.
void console_output(bool new_line) {
  if (platform::msgbox_log_path()) {
    const u16 n = par_count();
    for (u16 i = 1; i <= n; ++i) {
      if (i > 1) platform::MessageBoxA(nullptr, " ", "QOUT", platform::MB_OK);
      u32 length = 0;
      const char* text = parameter_text(i, &length);
      // A box shows its text up to the first zero byte, as the string it is given.
      platform::MessageBoxA(nullptr, text ? text : "", "QOUT", platform::MB_OK);
    }
  } else {
    const std::string line = joined_parameters();
    if (new_line)
      console_line(line.data(), static_cast<u32>(line.size()));
    else
      console_text(line.data(), static_cast<u32>(line.size()));
  }
  dispatch_idle_event(EVENT_IDLE);
}

}  // namespace

void fn_qout() { console_output(true); }

void fn_qqout() { console_output(false); }

void fn_outstd() {
  const std::string text = joined_parameters();
  standard_output(text.data(), static_cast<u32>(text.size()));
}

void fn_outerr() {
  const u16 n = par_count();
  for (u16 i = 1; i <= n; ++i) {
    if (i > 1) error_output(" ", 1);
    u32 length = 0;
    const char* text = parameter_text(i, &length);
    error_output(text ? text : "", text ? length : 0);
  }
}

}  // namespace xbr
