// Dates, times, timestamps and intervals as plain integers, the routines that
// build and take them apart, interval arithmetic, calendar questions, the
// clock, and conversion to and from the platform's floating date-time.
//
// Encodings:
//   date        Int32 day number, proleptic Gregorian; 1 = 0001-01-01 (a
//               Monday); years 1 to 99,999; 0 and below are not dates
//   time        Int32 milliseconds since midnight, 0 to 86,399,999
//   timestamp   Int64 day number x 86,400,000 + milliseconds of the day
//   year-month  Int32 total months (qualifier subMonth, subYear, subYearToMonth)
//   day-time    Int64 total milliseconds (qualifier: one of fifteen part sets)
#pragma once

#include <cstdint>

namespace wyv {

inline constexpr int64_t MSecsPerDay = 86400000;
inline constexpr int32_t MinYear = 1;
inline constexpr int32_t MaxYear = 99999;
// The day number of 99999-12-31, the last date that can be encoded.
inline constexpr int32_t MaxDate = 36523884;
// The day number of 1899-12-30, day 0 of the platform's floating date-time.
inline constexpr int32_t DateTimeDayOffset = 693594;

// The parts of a day-time interval. Days is 64-bit so that the whole Int64
// range of milliseconds decodes without loss.
struct TDayTimeParts {
  int64_t Days = 0;
  int64_t Hours = 0;
  int64_t Minutes = 0;
  int64_t Seconds = 0;
  int64_t MSeconds = 0;
};

// ---- Encodings -------------------------------------------------------------

constexpr int64_t DateToTimestamp(int32_t Date) { return int64_t(Date) * MSecsPerDay; }
constexpr int64_t TimeToTimestamp(int32_t Time) { return Time; }
constexpr int32_t TimestampToDate(int64_t Timestamp) { return int32_t(Timestamp / MSecsPerDay); }
constexpr int32_t TimestampToTime(int64_t Timestamp) { return int32_t(Timestamp % MSecsPerDay); }

bool IsLeapYear(int32_t Year);
// The length of Month (1..12) in Year.
int32_t DaysInMonth(int32_t Year, int32_t Month);
// Year x 12 + Month - 1 of the date.
int32_t DateToMonths(int32_t Date);

// False (and Date 0) unless Year is 1..99,999, Month 1..12 and Day at least 1
// and within the month; with ClampDay a day beyond the month's end becomes
// its last day.
bool EncodeDate(int32_t Year, int32_t Month, int32_t Day, bool ClampDay, int32_t& Date);
// All parts 0 for a day number of 0 or below.
void DecodeDate(int32_t Date, int32_t& Year, int32_t& Month, int32_t& Day);
bool EncodeTime(int32_t Hour, int32_t Minute, int32_t Second, int32_t MSecond, int32_t& Time);
void DecodeTime(int32_t Time, int32_t& Hour, int32_t& Minute, int32_t& Second, int32_t& MSecond);
bool EncodeTimestamp(int32_t Year, int32_t Month, int32_t Day, int32_t Hour, int32_t Minute,
                     int32_t Second, int32_t MSecond, bool ClampDay, int64_t& Timestamp);
void DecodeTimestamp(int64_t Timestamp, int32_t& Year, int32_t& Month, int32_t& Day, int32_t& Hour,
                     int32_t& Minute, int32_t& Second, int32_t& MSecond);

// Years x 12 + Months, wrapping like a 32-bit register.
int32_t EncodeYearMonthInterval(int32_t Years, int32_t Months);
// By qualifier: subMonth all in Months; subYear whole years (months below a
// year dropped); subYearToMonth both. Other qualifiers give 0 and 0.
void DecodeYearMonthInterval(int32_t Interval, int32_t SubType, int32_t& Years, int32_t& Months);
// Days x 86,400,000 + ... + MSeconds, wrapping like a 64-bit register.
int64_t EncodeDayTimeInterval(const TDayTimeParts& Parts);
// Fills the parts the qualifier names: the largest takes the whole quotient,
// each smaller its remainder; anything below the smallest is dropped.
TDayTimeParts DecodeDayTimeInterval(int32_t SubType, int64_t Interval);

// The interval cut to its qualifier (what decoding and re-encoding give).
int32_t TruncateYearMonthInterval(int32_t Interval, int32_t SubType);
int64_t TruncateDayTimeInterval(int32_t SubType, int64_t Interval);

// ---- Clock -----------------------------------------------------------------

int32_t CurrentDate(bool UTC);
int32_t CurrentTime(bool UTC);
int64_t CurrentTimestamp(bool UTC);
int32_t CurrentYear();  // of the local date

// ---- Interval arithmetic ---------------------------------------------------
// A date or timestamp result whose year falls outside 1 to 99,999 is 0.

// Month arithmetic clamps the day: 2024-01-31 plus one month is 2024-02-29.
int32_t AddYearMonthIntervalToDate(int32_t Date, int32_t Interval, int32_t SubType);
int32_t SubtractYearMonthIntervalFromDate(int32_t Date, int32_t Interval, int32_t SubType);
int64_t AddYearMonthIntervalToTimestamp(int32_t Interval, int32_t SubType, int64_t Timestamp);
int64_t SubtractYearMonthIntervalFromTimestamp(int32_t Interval, int32_t SubType, int64_t Timestamp);
// The interval's days are ignored. A result outside 00:00:00.000 to
// 23:59:59.999 raises error 1011 (out of range for the Time type): it does not
// wrap, and it is not silently midnight.
int32_t AddDayTimeIntervalToTime(int32_t Time, int32_t SubType, int64_t Interval);
int32_t SubtractDayTimeIntervalFromTime(int32_t Time, int32_t SubType, int64_t Interval);
// Days roll into the following or preceding months.
int64_t AddDayTimeIntervalToTimestamp(int32_t SubType, int64_t Interval, int64_t Timestamp);
int64_t SubtractDayTimeIntervalFromTimestamp(int32_t SubType, int64_t Interval, int64_t Timestamp);

int64_t SubtractDatesAsDayTimeInterval(int32_t Date1, int32_t Date2, int32_t SubType);
// Whole months between the dates' months; the days of the month are ignored.
int32_t SubtractDatesAsYearMonthInterval(int32_t Date1, int32_t Date2, int32_t SubType);
int64_t SubtractTimesAsDayTimeInterval(int32_t Time1, int32_t Time2, int32_t SubType);
int64_t SubtractTimestampsAsDayTimeInterval(int32_t SubType, int64_t Timestamp1, int64_t Timestamp2);

// Multiply or divide the single field of a one-field qualifier (products of
// months, years and days wrap in 32 bits, others in 64 bits; division
// truncates). For a qualifier of several fields the whole value is scaled and
// cut to the qualifier again. A divisor of 0 raises error 9999.
int32_t MultiplyYearMonthInterval(int32_t Interval, int32_t SubType, int64_t Factor);
int32_t DivideYearMonthInterval(int32_t Interval, int32_t SubType, int64_t Divisor);
int64_t MultiplyDayTimeInterval(int32_t SubType, int64_t Interval, int64_t Factor);
int64_t DivideDayTimeInterval(int32_t SubType, int64_t Interval, int64_t Divisor);

// ---- Calendar questions ----------------------------------------------------

int32_t DayOfWeek(int32_t Date);   // 1 Monday ... 7 Sunday
int32_t DayOfYear(int32_t Date);   // 1 ... 366
// The day number of the Monday that begins ISO week 1 of Year.
int32_t StartOfWeekYear(int32_t Year);
// The ISO 8601 week number (2021-01-03 is in week 53 of 2020).
int32_t WeekOfYear(int32_t Date);
int32_t EndOfMonth(int32_t Date);
// Which 1 to 4: first to fourth; 5: last. Weekday 1 Monday ... 7 Sunday.
bool IsNthWeekdayOfMonth(int32_t Date, int32_t Which, int32_t Weekday);
// Replaces the milliseconds of Time; an MSecond outside 0..999 makes Time 0.
void SetTimeMilliseconds(int32_t& Time, int32_t MSecond);
// Whole seconds, truncated toward zero.
int64_t SecondsBetweenTimestamps(int64_t Timestamp1, int64_t Timestamp2);

// ---- The platform's floating date-time (days since 1899-12-30) -------------
// A NaN, infinite or out-of-range date-time converts to 0.

int64_t DateTimeToTimestamp(double DateTime);
int32_t DateTimeToDate(double DateTime);
int32_t DateTimeToTime(double DateTime);
// Day number 0 counts as 1899-12-30, so a bare time lands on that day.
double TimestampToDateTime(int64_t Timestamp);
double DateToDateTime(int32_t Date);
double TimeToDateTime(int32_t Time);

}  // namespace wyv
