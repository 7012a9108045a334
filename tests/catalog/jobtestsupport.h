// Day numbers, times of day and time stamps of the job tests, written as
// calendar dates so the tables read like a diary.
#pragma once

#include <cstdint>

#include "engine/foundation/values/wyvdatetime.h"

namespace wyv::cattest {

inline int32_t Day(int32_t Year, int32_t Month, int32_t DayOfMonth) {
  int32_t date = 0;
  EncodeDate(Year, Month, DayOfMonth, false, date);
  return date;
}

inline int32_t Clock(int32_t Hour, int32_t Minute, int32_t Second = 0, int32_t MSecond = 0) {
  int32_t time = 0;
  EncodeTime(Hour, Minute, Second, MSecond, time);
  return time;
}

inline int64_t At(int32_t Year, int32_t Month, int32_t DayOfMonth, int32_t Hour, int32_t Minute, int32_t Second = 0) {
  return DateToTimestamp(Day(Year, Month, DayOfMonth)) + Clock(Hour, Minute, Second);
}

}  // namespace wyv::cattest
