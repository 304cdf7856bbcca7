// MessageBoxA without a screen: boxes go to a JSON log or to the terminal.
//
// Log line (one per box, appended with a single write to the file named by
// XBR_MSGBOX_LOG, which is opened for each box so that nothing is lost when
// the process ends abruptly):
//
//   {"title": "<title>", "text": "<text>", "flags": <flags in decimal>}
//
// Texts are converted from Windows-1252 to UTF-8 and escaped: \" \\ \n \r \t,
// other bytes below 0x20 as \u00xx.  Without the variable the box is written
// at once as "[<title>] <text>" and a line break, to standard error for
// MB_ICONHAND boxes and to standard output for the others; the bytes are
// converted to UTF-8 only when the locale says UTF-8.  No box waits: IDOK.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/msgbox.h"
#include "platform/text.h"

namespace xbr::platform {

namespace {

void write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;  // a box that cannot be logged is lost, like a closed box
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

const char* msgbox_log_path() {
  const char* log = std::getenv("XBR_MSGBOX_LOG");
  return log && *log ? log : nullptr;
}

int MessageBoxA(void*, const char* text, const char* title, u32 flags) {
  const std::string body = text ? text : "";
  const std::string caption = title ? title : "";
  if (const char* log = msgbox_log_path()) {
    std::string line = "{\"title\": ";
    append_json_string(line, cp1252_to_utf8(caption));
    line += ", \"text\": ";
    append_json_string(line, cp1252_to_utf8(body));
    line += ", \"flags\": " + std::to_string(flags) + "}\n";
    int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0) {
      write_all(fd, line);
      close(fd);
    }
    return IDOK;
  }
  const bool utf8 = locale_is_utf8();
  std::string line = "[" + (utf8 ? cp1252_to_utf8(caption) : caption) + "] " +
                     (utf8 ? cp1252_to_utf8(body) : body) + "\n";
  // The icon is a 4-bit field: 0x30 (exclamation) is not the hand icon.
  std::FILE* stream = (flags & 0xF0) == MB_ICONHAND ? stderr : stdout;
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
  return IDOK;
}

}  // namespace xbr::platform
