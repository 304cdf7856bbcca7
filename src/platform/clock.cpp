// GetLocalTime and Sleep.
#include <time.h>

#include <cerrno>

#include "platform/clock.h"

namespace xbr::platform {

void GetLocalTime(SYSTEMTIME* out) {
  timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  const time_t seconds = now.tv_sec;
  tm local = {};
  localtime_r(&seconds, &local);
  out->wYear = static_cast<u16>(local.tm_year + 1900);
  out->wMonth = static_cast<u16>(local.tm_mon + 1);
  out->wDayOfWeek = static_cast<u16>(local.tm_wday);  // 0 = Sunday, as on the original
  out->wDay = static_cast<u16>(local.tm_mday);
  out->wHour = static_cast<u16>(local.tm_hour);
  out->wMinute = static_cast<u16>(local.tm_min);
  out->wSecond = static_cast<u16>(local.tm_sec > 59 ? 59 : local.tm_sec);  // no leap second
  out->wMilliseconds = static_cast<u16>(now.tv_nsec / 1000000);
}

void Sleep(u32 milliseconds) {
  timespec left = {static_cast<time_t>(milliseconds / 1000),
                   static_cast<long>(milliseconds % 1000) * 1000000L};
  // A signal cuts the sleep short; sleep on for what remains.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace xbr::platform
