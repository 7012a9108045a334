/*
 * Splits a single reading of the realtime clock into calendar fields, so that the milliseconds
 * belong to the same instant as the seconds.
 */
#include "platform/wyvclock.h"

#include <time.h>

namespace wyv::platform {

TClockReading ReadWallClock(bool UTC) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  time_t seconds = now.tv_sec;
  tm parts{};
  if (UTC)
    gmtime_r(&seconds, &parts);
  else
    localtime_r(&seconds, &parts);
  TClockReading r;
  r.Year = parts.tm_year + 1900;
  r.Month = parts.tm_mon + 1;
  r.Day = parts.tm_mday;
  r.Hour = parts.tm_hour;
  r.Minute = parts.tm_min;
  r.Second = parts.tm_sec > 59 ? 59 : parts.tm_sec;
  // Truncates, so 999999999 ns gives 999, never 1000.
  r.MSecond = int32_t(now.tv_nsec / 1000000);
  return r;
}

}  // namespace wyv::platform
