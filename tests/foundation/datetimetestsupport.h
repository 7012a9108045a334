// Dates, times and timestamps for the date and value tests, made through the
// engine's own encoders (a date that does not encode fails the test).
#pragma once

#include <cstdint>

#include <gtest/gtest.h>

#include "engine/foundation/values/wyvdatetime.h"

namespace wyv {

inline int32_t D(int32_t y, int32_t m, int32_t d) {
  int32_t date = 0;
  EXPECT_TRUE(EncodeDate(y, m, d, false, date)) << y << "-" << m << "-" << d;
  return date;
}

inline int32_t T(int32_t h, int32_t m, int32_t s = 0, int32_t ms = 0) {
  int32_t time = 0;
  EXPECT_TRUE(EncodeTime(h, m, s, ms, time)) << h << ":" << m << ":" << s << "." << ms;
  return time;
}

inline int64_t TS(int32_t y, int32_t mo, int32_t d, int32_t h = 0, int32_t mi = 0, int32_t s = 0, int32_t ms = 0) {
  return DateToTimestamp(D(y, mo, d)) + T(h, mi, s, ms);
}

// Milliseconds of the day-time units.
inline constexpr int64_t kHour = 3600000, kMinute = 60000, kSecond = 1000, kDay = 86400000;

}  // namespace wyv
