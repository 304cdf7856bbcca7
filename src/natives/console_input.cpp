// WAIT and ACCEPT: a prompt, then a key or a line from the keyboard.
//
// __WAIT([cPrompt]) shows the prompt ("Pulse una tecla para continuar..."
// when none is given), reads one key and ends the line; it answers the key
// as a one-character string, "" for Enter or at the end of the input.
// __ACCEPT([cPrompt]) shows the prompt and answers the line typed, without
// its line end ("" at the end of the input).  Typed text is converted to
// Windows-1252 when the terminal speaks UTF-8.
#include <string>

#include "console/standard_output.h"
#include "natives/functions.h"
#include "natives/value_text.h"
#include "platform/terminal_input.h"
#include "platform/text.h"
#include "values/api.h"

namespace xbr {

namespace {

constexpr const char* kWaitPrompt = "Pulse una tecla para continuar...";

void show_prompt(const char* fallback) {
  Item* it = par_item(1);
  u32 length = 0;
  const char* text = it ? ValueToText(*it, &length) : nullptr;
  if (text) {
    console_piece(text, length);
  } else if (fallback) {
    console_piece(fallback, static_cast<u32>(std::char_traits<char>::length(fallback)));
  }
}

std::string typed_text(const std::string& bytes) {
  std::string cp1252;
  if (platform::locale_is_utf8() && platform::utf8_to_cp1252(bytes, cp1252)) return cp1252;
  return bytes;
}

}  // namespace

void fn_wait() {
  show_prompt(kWaitPrompt);
  const int key = platform::read_input_key();
  standard_output("\n", 1);
  if (key < 0 || key == '\n' || key == '\r') {
    ret_string("");
    return;
  }
  const std::string typed = typed_text(std::string(1, static_cast<char>(key)));
  ret_string_len(typed.data(), static_cast<u32>(typed.size()));
}

void fn_accept() {
  show_prompt(nullptr);
  std::string line;
  platform::read_input_line(line);
  const std::string typed = typed_text(line);
  ret_string_len(typed.data(), static_cast<u32>(typed.size()));
}

}  // namespace xbr
