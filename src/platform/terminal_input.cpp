// The terminal's keyboard through termios and read(2).
#include "platform/terminal_input.h"

#include <errno.h>
#include <termios.h>
#include <unistd.h>

namespace xbr::platform {

namespace {

// One byte of standard input; -1 at the end or on an error.
int read_byte() {
  unsigned char c;
  for (;;) {
    ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n == 1) return c;
    if (n == 0) return -1;
    // Interrupted reads try again; other errors end the input.
    if (n < 0 && errno != EINTR) return -1;
  }
}

}  // namespace

bool read_input_line(std::string& line) {
  line.clear();
  int c = read_byte();
  if (c < 0) return false;
  while (c >= 0 && c != '\n') {
    line += static_cast<char>(c);
    c = read_byte();
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

int read_input_key() {
  termios saved;
  if (tcgetattr(STDIN_FILENO, &saved) != 0) {
    std::string line;
    if (!read_input_line(line)) return -1;
    return line.empty() ? '\n' : static_cast<unsigned char>(line[0]);
  }
  termios raw = saved;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  const int c = read_byte();
  tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  return c;
}

}  // namespace xbr::platform
