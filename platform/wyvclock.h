// The wall clock: the current calendar date and time of day, local or UTC.
#pragma once

#include <cstdint>

namespace wyv::platform {

struct TClockReading {
  int32_t Year = 0;
  int32_t Month = 0;   // 1..12
  int32_t Day = 0;     // 1..31
  int32_t Hour = 0;    // 0..23
  int32_t Minute = 0;  // 0..59
  int32_t Second = 0;  // 0..59 (a leap second reads as 59)
  int32_t MSecond = 0; // 0..999
};

// Reads the system clock, in UTC when UTC is true, else in the process's
// local time zone.
TClockReading ReadWallClock(bool UTC);

}  // namespace wyv::platform
