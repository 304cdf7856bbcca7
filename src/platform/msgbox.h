// Stand-in for MessageBoxA.
//
// With the environment variable XBR_MSGBOX_LOG naming a file, each box is
// appended to it as one JSON line {"title": "...", "text": "...", "flags": N}
// (texts converted from Windows-1252 to UTF-8) and nothing is shown.
// Otherwise the box is written to the terminal at once without waiting:
// boxes with MB_ICONHAND to standard error, the others to standard output,
// converted to UTF-8 when the locale asks for it.
#pragma once

#include "platform/int_types.h"

namespace xbr::platform {

inline constexpr u32 MB_OK = 0x0000;
inline constexpr u32 MB_ICONHAND = 0x0010;
inline constexpr u32 MB_SYSTEMMODAL = 0x1000;
inline constexpr u32 MB_TASKMODAL = 0x2000;
inline constexpr int IDOK = 1;

int MessageBoxA(void* owner, const char* text, const char* title, u32 flags);

// The file named by XBR_MSGBOX_LOG, or null when boxes go to the terminal.
const char* msgbox_log_path();

}  // namespace xbr::platform
