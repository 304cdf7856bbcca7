// Writing console text to standard output.
#include "console/standard_output.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/msgbox.h"
#include "platform/text.h"

namespace xbr {

// Writes console text and keeps track of whether a line is still open. console_line ends an open
// line before its text, console_text continues it, and end_console_line closes it; they share
// line_open, which standard_output itself never touches.
void standard_output(const char* text, u32 length) {
  if (length == 0) return;
  const std::string_view bytes(text, length);
  if (platform::locale_is_utf8()) {
    const std::string utf8 = platform::cp1252_to_utf8(bytes);
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
  } else {
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  }
  std::fflush(stdout);
}

namespace {
bool line_open = false;  // QOUT or QQOUT wrote on a line not ended yet
}  // namespace

void console_line(const char* text, u32 length) {
  if (line_open) standard_output("\n", 1);
  standard_output(text, length);
  line_open = true;
}

void console_text(const char* text, u32 length) {
  standard_output(text, length);
  // An empty piece writes nothing and so opens no line.
  if (length) line_open = true;
}

void end_console_line() {
  if (line_open) standard_output("\n", 1);
  line_open = false;
}

void console_piece(const char* text, u32 length) {
  if (platform::msgbox_log_path()) {
    const std::string box(text, length);
    platform::MessageBoxA(nullptr, box.c_str(), "QOUT", platform::MB_OK);
  } else {
    // Ending the open line first makes the prompt start at the left edge.
    end_console_line();
    standard_output(text, length);
  }
}

}  // namespace xbr
