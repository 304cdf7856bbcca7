// The ErrorOutput, console start and stop.
#include "console/error_output.h"

#include "console/standard_output.h"

#include <cstring>

#include "core/settings.h"
#include "core/memory.h"
#include "os/file_layer.h"
#include "platform/msgbox.h"
#include "platform/process.h"
#include "platform/text.h"

namespace xbr {

// Keeps the console's state and sends each error text to its target. console_start must run before
// the first error_output, since it selects message-box mode and marks the next write as the first.
// In that mode a piece goes to the log file and then to a box; otherwise it goes to the standard
// output handle. The text and number forms both end in error_output.
ConsoleState console{};

namespace {

void build_log_path() {
  char module[260];
  u32 n = platform::GetModuleFileNameA(nullptr, module, sizeof module);
  if (n >= sizeof module) n = sizeof module - 1;
  module[n] = 0;
  char drive[260] = "", dir[260] = "";
  split_path(module, drive, dir, nullptr, nullptr);
  std::size_t len = std::strlen(drive) + std::strlen(dir);
  // The sizeof counts the terminating zero, 10 in all, so drive and directory may take up to 250
  // of the 260 bytes.
  if (len + sizeof "Error.txt" > sizeof console.log_path) {
    console.log_path[0] = 0;  // no room: the file copy is lost, the boxes stay
    return;
  }
  std::strcpy(console.log_path, drive);
  std::strcat(console.log_path, dir);
  std::strcat(console.log_path, "Error.txt");
}

}  // namespace

void console_start() {
  console.msgbox_mode = true;
  console.stdout_handle = platform::GetStdHandle(platform::STD_OUTPUT_HANDLE);
  console.first_write = true;
}

void console_notify(u16 event) {
  if (event == EVENT_STARTUP) {
    settings.logical[17] = 1;
    settings.logical[28] = 1;
    settings.logical[31] = 1;
    settings.logical[32] = 1;
    set_setting_text(19, "");
    set_setting_text(SET_DEVICE, "SCREEN");
    set_setting_text(22, "");
    set_setting_text(24, "");
    settings.pair[0] = settings.pair[1] = ':';
  } else if (event == EVENT_SHUTDOWN) {
    end_console_line();
    for (int n : {19, 20, 22, 24}) {
      mem_free(settings.text[n]);
      // Clearing the pointer keeps a second shutdown event from freeing the same text again.
      settings.text[n] = nullptr;
    }
  }
}

void error_output(const char* text, u32 length) {
  if (!console.msgbox_mode) {
    file_write(console.stdout_handle, text, static_cast<u16>(length > 0xFFFF ? 0xFFFF : length));
    return;
  }
  platform::Handle h;
  if (console.first_write) {
    console.first_write = false;
    build_log_path();
    h = console.log_path[0] ? file_create(console.log_path, 0) : platform::INVALID_HANDLE_VALUE;
  } else {
    h = console.log_path[0] ? file_open(console.log_path, 0x0002) : platform::INVALID_HANDLE_VALUE;
  }
  if (h != platform::INVALID_HANDLE_VALUE) {
    // Moves to the end so that a reopened log keeps its earlier pieces.
    file_seek(h, 0, 2);
    for (u32 done = 0; done < length;) {
      // file_write takes a 16-bit length and reports failure as 0xFFFF, so chunks stay below that:
      // 100000 bytes go out as 65520 and 34480.
      u32 chunk = length - done > 0xFFF0 ? 0xFFF0 : length - done;
      u16 wrote = file_write(h, text + done, static_cast<u16>(chunk));
      if (wrote == 0xFFFF || wrote == 0) break;
      done += wrote;
    }
    file_close(h);
  }
  if (!(length == 2 && text[0] == '\r' && text[1] == '\n')) {
    // The box shows the text as a C string.  No allocation here: this is
    // also the path of the fatal error for an exhausted heap.
    static char box[8193];
    // The box shows at most 8192 bytes; the log was given the full length above.
    u32 n = length < sizeof box - 1 ? length : static_cast<u32>(sizeof box - 1);
    std::memcpy(box, text, n);
    box[n] = 0;
    platform::MessageBoxA(nullptr, box, "Error", platform::MB_ICONHAND | platform::MB_SYSTEMMODAL);
  }
}

void error_output_text(const char* text) { error_output(text, static_cast<u32>(std::strlen(text))); }

void error_output_number(const char* text, i32 n) {
  error_output_text(text);
  char digits[16];
  platform::wsprintfA(digits, "%d", n);
  error_output_text(digits);
}

}  // namespace xbr
