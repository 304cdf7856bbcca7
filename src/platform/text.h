// Stand-ins for wsprintfA and the lstr* calls, and the code-page conversion
// between the Windows-1252 texts of the run-time and UTF-8.
#pragma once

#include <string>
#include <string_view>

#include "platform/int_types.h"

namespace xbr::platform {

// Formats "%d", "%ld" (both a signed 32-bit argument) and "%lX" (unsigned
// 32-bit, upper-case hex without leading zeros); "%%" is a percent sign.
// Arguments are passed as i32/u32.  Output is cut at 1024 bytes as the
// original was; returns the length written (without the zero).
int wsprintfA(char* buffer, const char* format, ...);

int lstrlenA(const char* s);
char* lstrcpyA(char* to, const char* from);
char* lstrcpynA(char* to, const char* from, int max_with_zero);
char* lstrcatA(char* to, const char* from);
int lstrcmpA(const char* a, const char* b);
int lstrcmpiA(const char* a, const char* b);

// Windows-1252 bytes to UTF-8 (the five unassigned bytes map to U+0081 ...).
std::string cp1252_to_utf8(std::string_view text);
// UTF-8 to Windows-1252; false when a character has no Windows-1252 byte or
// the input is not valid UTF-8.
bool utf8_to_cp1252(std::string_view text, std::string& out);
// Appends UTF-8 text as a JSON string: quoted, with the escapes JSON requires.
void append_json_string(std::string& out, std::string_view utf8);
// Whether the terminal takes UTF-8: the first of LC_ALL, LC_CTYPE and LANG
// that is set says so.
bool locale_is_utf8();

}  // namespace xbr::platform
