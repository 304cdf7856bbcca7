// Stand-ins for GetLocalTime and Sleep.
#pragma once

#include "platform/int_types.h"

namespace xbr::platform {

struct SYSTEMTIME {
  u16 wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds;
};

void GetLocalTime(SYSTEMTIME* out);
void Sleep(u32 milliseconds);

}  // namespace xbr::platform
