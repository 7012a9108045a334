/*
 * Encodes, decodes and computes dates, times of day, timestamps and intervals held as plain
 * integers. A date counts days with 0001-01-01 as day 1, a time counts milliseconds since
 * midnight, and a timestamp is the day number times the milliseconds of a day, plus the time.
 * Year-month intervals count months and day-time intervals count milliseconds, both cut to the
 * fields their SubType names. Month offsets go through year, month and day and are normalised back
 * to a day number, while day-time offsets are added directly. No state is kept between calls, and
 * 0 serves as the result for an invalid date or timestamp.
 */
#include "engine/foundation/values/wyvdatetime.h"

#include <cmath>
#include <limits>

#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/values/wyvvaluetext.h"
#include "platform/wyvclock.h"

namespace wyv {

namespace {

constexpr int64_t kMSecsPerHour = 3600000;
constexpr int64_t kMSecsPerMinute = 60000;
constexpr int64_t kMSecsPerSecond = 1000;

// Month lengths, common years first, leap years second.
constexpr uint16_t kMonthDays[2][12] = {
    {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
};

constexpr bool LeapYear(int64_t Year) { return Year % 4 == 0 && (Year % 100 != 0 || Year % 400 == 0); }

// Month must lie in 1..12: it indexes the table unchecked.
constexpr int64_t MonthLength(int64_t Year, int32_t Month) { return kMonthDays[LeapYear(Year) ? 1 : 0][Month - 1]; }

// Rounds towards minus infinity where plain division rounds towards zero: FloorDiv(-1, 4) is -1,
// not 0. FirstOfMonth needs this to count leap days correctly for year 0 and earlier.
constexpr int64_t FloorDiv(int64_t A, int64_t B) { return A / B - ((A % B != 0) && ((A < 0) != (B < 0)) ? 1 : 0); }

// The day number of the first of Month (1..12) in any year, valid or not.
constexpr int64_t FirstOfMonth(int64_t Year, int32_t Month) {
  int64_t y = Year - 1;
  int64_t days = y * 365 + FloorDiv(y, 4) - FloorDiv(y, 100) + FloorDiv(y, 400) + 1;
  for (int32_t m = 1; m < Month; ++m) days += MonthLength(Year, m);
  return days;
}

// These tie the formula to the constants: day 1 is 0001-01-01, MaxDate is the last day of year
// 99,999, and DateTimeDayOffset is 1899-12-30, day zero of the floating date-time.
static_assert(FirstOfMonth(1, 1) == 1);
static_assert(FirstOfMonth(100000, 1) - 1 == MaxDate);
static_assert(FirstOfMonth(1899, 12) + 29 == DateTimeDayOffset);

bool IsValidDayNumber(int64_t Date) { return Date >= 1 && Date <= MaxDate; }

// Brings possibly overflowed date parts into range and encodes them; 0 when
// the year leaves 1..99,999. Months carry into years first; days beyond the
// month's end are clamped with ClampDay, else they roll into later months,
// and days below 1 roll into earlier months.
int32_t NormaliseDate(int64_t Year, int64_t Month, int64_t Day, bool ClampDay) {
  // Counting months from zero makes the carry a single division: month 14 of 2023 is 24,289
  // months, which is year 2024 with remainder 1, so February 2024.
  int64_t months = Year * 12 + (Month - 1);
  Year = FloorDiv(months, 12);
  int32_t month = int32_t(months - Year * 12) + 1;
  // One year of slack on each side lets days roll back into the valid range; the day number check
  // at the end decides.
  if (Year < MinYear - 1 || Year > MaxYear + 1) return 0;
  int64_t length = MonthLength(Year, month);
  int64_t date;
  if (Day > length && ClampDay)
    date = FirstOfMonth(Year, month) + length - 1;
  else
    date = FirstOfMonth(Year, month) + Day - 1;
  return IsValidDayNumber(date) ? int32_t(date) : 0;
}

// The wrapping helpers go through unsigned types because signed overflow is undefined behaviour in
// C++.
int64_t WrapAdd(int64_t A, int64_t B) { return int64_t(uint64_t(A) + uint64_t(B)); }
int64_t WrapSub(int64_t A, int64_t B) { return int64_t(uint64_t(A) - uint64_t(B)); }
int64_t WrapMul(int64_t A, int64_t B) { return int64_t(uint64_t(A) * uint64_t(B)); }
int32_t WrapMul32(int32_t A, int32_t B) { return int32_t(uint32_t(A) * uint32_t(B)); }

// The millisecond unit of the smallest part a day-time qualifier names; 0
// when it names none.
int64_t SmallestUnit(int32_t SubType) {
  // Bits are tested from the smallest unit up, so a range of fields yields its finest one: 128 +
  // 64 gives the hour.
  if (SubType & 8) return 1;
  if (SubType & 16) return kMSecsPerSecond;
  if (SubType & 32) return kMSecsPerMinute;
  if (SubType & 64) return kMSecsPerHour;
  if (SubType & 128) return MSecsPerDay;
  return 0;
}

// The unit of a one-field day-time qualifier, 0 for any other.
int64_t SingleFieldUnit(int32_t SubType) {
  switch (SubType) {
    case 8: return 1;
    case 16: return kMSecsPerSecond;
    case 32: return kMSecsPerMinute;
    case 64: return kMSecsPerHour;
    case 128: return MSecsPerDay;
    default: return 0;
  }
}

[[noreturn]] void RaiseDivisionByZero() {
  throw EWYVException(WYV_ERR_FOREIGN, u"Division by zero");
}

// Integer division that wraps the one overflowing case (minimum / -1).
int64_t WrapDiv(int64_t A, int64_t B) {
  if (B == 0) RaiseDivisionByZero();
  // Negating by wrapped subtraction avoids the undefined minimum / -1; the minimum comes back
  // unchanged.
  if (B == -1) return WrapSub(0, A);
  return A / B;
}

[[noreturn]] void RaiseTimeOutOfRange(int32_t Time) {
  RaiseError(WYV_ERR_VALUE, SValueError,
             {u"value", TimeToString(Time, true), FormatPlaceholders(SOutOfRange, {u"Time"})});
}

int32_t OffsetTime(int32_t Time, int32_t SubType, int64_t Interval, bool Subtract) {
  int64_t offset = TruncateDayTimeInterval(SubType, Interval);
  if (SubType & subDay) offset %= MSecsPerDay;  // the days are ignored
  // A time does not wrap at midnight: 23:00 plus 2 hours is 90,000,000 ms, past the 86,400,000 of
  // a day, and raises an error that names the original time.
  int64_t result = Subtract ? int64_t(Time) - offset : int64_t(Time) + offset;
  if (result < 0 || result >= MSecsPerDay) RaiseTimeOutOfRange(Time);
  return int32_t(result);
}

int64_t OffsetTimestamp(int64_t Timestamp, int32_t SubType, int64_t Interval, bool Subtract) {
  int64_t offset = TruncateDayTimeInterval(SubType, Interval);
  int64_t result;
  bool overflow = Subtract ? __builtin_sub_overflow(Timestamp, offset, &result)
                           : __builtin_add_overflow(Timestamp, offset, &result);
  // The smallest valid timestamp is one whole day, since dates start at 1; the largest is the last
  // millisecond of MaxDate. Overflow and results outside this range give 0.
  if (overflow || result < MSecsPerDay || result >= DateToTimestamp(MaxDate) + MSecsPerDay) return 0;
  return result;
}

int32_t OffsetDateByMonths(int32_t Date, int32_t Interval, int32_t SubType, bool Subtract) {
  if (Date <= 0) return 0;  // not a date: nothing to move
  int32_t year, month, day, years, months;
  DecodeDate(Date, year, month, day);
  DecodeYearMonthInterval(Interval, SubType, years, months);
  int64_t sign = Subtract ? -1 : 1;
  // Years and months move with the same sign, and the day is clamped to the target month:
  // 2024-03-31 less one month is 2024-02-29. Adding the month again gives 2024-03-29, so the two
  // operations are not inverses.
  return NormaliseDate(int64_t(year) + sign * years, int64_t(month) + sign * months, day, true);
}

int64_t OffsetTimestampByMonths(int32_t Interval, int32_t SubType, int64_t Timestamp, bool Subtract) {
  // Only the date part moves; the time of day is put back unchanged unless the date became
  // invalid.
  int32_t date = OffsetDateByMonths(TimestampToDate(Timestamp), Interval, SubType, Subtract);
  return date == 0 ? 0 : DateToTimestamp(date) + TimestampToTime(Timestamp);
}

}  // namespace

bool IsLeapYear(int32_t Year) { return LeapYear(Year); }

int32_t DaysInMonth(int32_t Year, int32_t Month) {
  return Month >= 1 && Month <= 12 ? int32_t(MonthLength(Year, Month)) : 0;
}

// Months counted from year 0, so that differences cross year ends: March 2024 is 24,290. A Date of
// 0 or less gives -1.
int32_t DateToMonths(int32_t Date) {
  int32_t year, month, day;
  DecodeDate(Date, year, month, day);
  return year * 12 + month - 1;
}

// Date is 0 whenever this returns false. ClampDay only pulls a day back to the month's end; a day
// below 1 is refused in either case.
bool EncodeDate(int32_t Year, int32_t Month, int32_t Day, bool ClampDay, int32_t& Date) {
  Date = 0;
  if (Day <= 0 || Month <= 0 || Year <= 0 || Year > MaxYear || Month > 12) return false;
  int32_t length = int32_t(MonthLength(Year, Month));
  if (Day > length) {
    if (!ClampDay) return false;
    Day = length;
  }
  Date = int32_t(FirstOfMonth(Year, Month)) + Day - 1;
  return true;
}

void DecodeDate(int32_t Date, int32_t& Year, int32_t& Month, int32_t& Day) {
  if (Date <= 0) {
    Year = Month = Day = 0;
    return;
  }
  // Works on a zero-based day count and peels off cycles of 400, 100, 4 and 1 years, which have
  // 146,097, 36,524, 1,461 and 365 days.
  int32_t n = Date - 1;
  int32_t year = 1 + 400 * (n / 146097);
  n %= 146097;
  int32_t c = n / 36524;
  n %= 36524;
  // The last day of a 400-year cycle would count as a fifth century, because that cycle has one
  // extra leap day. For 2000-12-31 the remainder is 146,096, so c is 4; it goes back to 3 and the
  // 36,524 days are returned to n.
  if (c == 4) {
    c = 3;
    n += 36524;
  }
  year += c * 100;
  year += (n / 1461) * 4;
  n %= 1461;
  int32_t y = n / 365;
  n %= 365;
  // Likewise, the last day of a leap year would start a fifth year: a remainder of 1,460 gives y =
  // 4, corrected to y = 3 and n = 365, which is December 31.
  if (y == 4) {
    y = 3;
    n += 365;
  }
  year += y;
  int32_t month = 1;
  while (n >= MonthLength(year, month)) {
    n -= int32_t(MonthLength(year, month));
    ++month;
  }
  Year = year;
  Month = month;
  Day = n + 1;
}

bool EncodeTime(int32_t Hour, int32_t Minute, int32_t Second, int32_t MSecond, int32_t& Time) {
  Time = 0;
  if (Hour < 0 || Hour >= 24 || Minute < 0 || Minute >= 60 || Second < 0 || Second >= 60 || MSecond < 0 ||
      MSecond >= 1000)
    return false;
  Time = Hour * 3600000 + Minute * 60000 + Second * 1000 + MSecond;
  return true;
}

// For 45,296,789 this gives 12:34:56.789. The hour is not reduced, so Time should be below one
// day.
void DecodeTime(int32_t Time, int32_t& Hour, int32_t& Minute, int32_t& Second, int32_t& MSecond) {
  Hour = Time / 3600000;
  Minute = (Time / 60000) % 60;
  Second = (Time % 60000) / 1000;
  MSecond = Time % 1000;
}

bool EncodeTimestamp(int32_t Year, int32_t Month, int32_t Day, int32_t Hour, int32_t Minute,
                     int32_t Second, int32_t MSecond, bool ClampDay, int64_t& Timestamp) {
  Timestamp = 0;
  int32_t date, time;
  // The time is encoded only after the date succeeds; on failure neither local is read and
  // Timestamp stays 0.
  if (!EncodeDate(Year, Month, Day, ClampDay, date) || !EncodeTime(Hour, Minute, Second, MSecond, time))
    return false;
  Timestamp = DateToTimestamp(date) + time;
  return true;
}

void DecodeTimestamp(int64_t Timestamp, int32_t& Year, int32_t& Month, int32_t& Day, int32_t& Hour,
                     int32_t& Minute, int32_t& Second, int32_t& MSecond) {
  DecodeDate(TimestampToDate(Timestamp), Year, Month, Day);
  DecodeTime(TimestampToTime(Timestamp), Hour, Minute, Second, MSecond);
}

int32_t EncodeYearMonthInterval(int32_t Years, int32_t Months) {
  return int32_t(uint32_t(WrapMul32(Years, 12)) + uint32_t(Months));
}

void DecodeYearMonthInterval(int32_t Interval, int32_t SubType, int32_t& Years, int32_t& Months) {
  Years = 0;
  Months = 0;
  switch (SubType) {
    case subMonth: Months = Interval; break;
    case subYear: Years = Interval / 12; break;
    case subYearToMonth:
      // Both parts take the sign of the interval: -14 months is -1 year and -2 months.
      Years = Interval / 12;
      Months = Interval % 12;
      break;
    default: break;
  }
}

// Parts need not lie in their usual ranges and may be negative: 25 hours simply adds 90,000,000
// ms. Overflow wraps.
int64_t EncodeDayTimeInterval(const TDayTimeParts& Parts) {
  int64_t r = WrapMul(Parts.Days, MSecsPerDay);
  r = WrapAdd(r, WrapMul(Parts.Hours, kMSecsPerHour));
  r = WrapAdd(r, WrapMul(Parts.Minutes, kMSecsPerMinute));
  r = WrapAdd(r, WrapMul(Parts.Seconds, kMSecsPerSecond));
  return WrapAdd(r, Parts.MSeconds);
}

TDayTimeParts DecodeDayTimeInterval(int32_t SubType, int64_t Interval) {
  TDayTimeParts p;
  struct Field {
    int32_t Bit;
    int64_t Unit;
    int64_t TDayTimeParts::*Part;
  };
  // The order from largest to smallest matters: each named field takes what the larger named ones
  // left. With hour and minute named, 90,061,000 ms gives 25 hours and 1 minute, and the last
  // second is dropped.
  static constexpr Field kFields[] = {
      {subDay, MSecsPerDay, &TDayTimeParts::Days},
      {subHour, kMSecsPerHour, &TDayTimeParts::Hours},
      {subMinute, kMSecsPerMinute, &TDayTimeParts::Minutes},
      {subSecond, kMSecsPerSecond, &TDayTimeParts::Seconds},
      {subMSecond, 1, &TDayTimeParts::MSeconds},
  };
  int64_t rest = Interval;
  for (const Field& f : kFields) {
    if (!(SubType & f.Bit)) continue;
    p.*f.Part = rest / f.Unit;
    rest %= f.Unit;
  }
  return p;
}

int32_t TruncateYearMonthInterval(int32_t Interval, int32_t SubType) {
  int32_t years, months;
  DecodeYearMonthInterval(Interval, SubType, years, months);
  return EncodeYearMonthInterval(years, months);
}

int64_t TruncateDayTimeInterval(int32_t SubType, int64_t Interval) {
  int64_t unit = SmallestUnit(SubType);
  // Cuts towards zero: -90,000 ms in minutes becomes -60,000. A SubType that names no field gives
  // 0.
  return unit == 0 ? 0 : Interval - Interval % unit;
}

// ---- Clock -------------------------------------------------------------------

int64_t CurrentTimestamp(bool UTC) {
  platform::TClockReading r = platform::ReadWallClock(UTC);
  int64_t ts;
  // The result needs no test, because ts is set to 0 when the reading is rejected.
  EncodeTimestamp(r.Year, r.Month, r.Day, r.Hour, r.Minute, r.Second, r.MSecond, false, ts);
  return ts;
}

// CurrentDate and CurrentTime each read the clock anew, so a pair of calls can straddle midnight;
// split one CurrentTimestamp when both parts must agree.
int32_t CurrentDate(bool UTC) { return TimestampToDate(CurrentTimestamp(UTC)); }
int32_t CurrentTime(bool UTC) { return TimestampToTime(CurrentTimestamp(UTC)); }
int32_t CurrentYear() { return platform::ReadWallClock(false).Year; }

// ---- Interval arithmetic -----------------------------------------------------------

int32_t AddYearMonthIntervalToDate(int32_t Date, int32_t Interval, int32_t SubType) {
  return OffsetDateByMonths(Date, Interval, SubType, false);
}
int32_t SubtractYearMonthIntervalFromDate(int32_t Date, int32_t Interval, int32_t SubType) {
  return OffsetDateByMonths(Date, Interval, SubType, true);
}
int64_t AddYearMonthIntervalToTimestamp(int32_t Interval, int32_t SubType, int64_t Timestamp) {
  return OffsetTimestampByMonths(Interval, SubType, Timestamp, false);
}
int64_t SubtractYearMonthIntervalFromTimestamp(int32_t Interval, int32_t SubType, int64_t Timestamp) {
  return OffsetTimestampByMonths(Interval, SubType, Timestamp, true);
}
int32_t AddDayTimeIntervalToTime(int32_t Time, int32_t SubType, int64_t Interval) {
  return OffsetTime(Time, SubType, Interval, false);
}
int32_t SubtractDayTimeIntervalFromTime(int32_t Time, int32_t SubType, int64_t Interval) {
  return OffsetTime(Time, SubType, Interval, true);
}
int64_t AddDayTimeIntervalToTimestamp(int32_t SubType, int64_t Interval, int64_t Timestamp) {
  return OffsetTimestamp(Timestamp, SubType, Interval, false);
}
int64_t SubtractDayTimeIntervalFromTimestamp(int32_t SubType, int64_t Interval, int64_t Timestamp) {
  return OffsetTimestamp(Timestamp, SubType, Interval, true);
}

int64_t SubtractDatesAsDayTimeInterval(int32_t Date1, int32_t Date2, int32_t SubType) {
  return TruncateDayTimeInterval(SubType, (int64_t(Date1) - Date2) * MSecsPerDay);
}

int32_t SubtractDatesAsYearMonthInterval(int32_t Date1, int32_t Date2, int32_t SubType) {
  // Only calendar months count, not days: from January 31 to February 1 is one month. In whole
  // years, December 2023 to January 2024 is 0.
  return TruncateYearMonthInterval(DateToMonths(Date1) - DateToMonths(Date2), SubType);
}

int64_t SubtractTimesAsDayTimeInterval(int32_t Time1, int32_t Time2, int32_t SubType) {
  return TruncateDayTimeInterval(SubType, int64_t(Time1) - Time2);
}

int64_t SubtractTimestampsAsDayTimeInterval(int32_t SubType, int64_t Timestamp1, int64_t Timestamp2) {
  return TruncateDayTimeInterval(SubType, WrapSub(Timestamp1, Timestamp2));
}

int32_t MultiplyYearMonthInterval(int32_t Interval, int32_t SubType, int64_t Factor) {
  int32_t factor = int32_t(Factor);  // the product is taken in 32 bits
  // Whole years are taken before multiplying, so 18 months times 2 is 24, not 36.
  if (SubType == subYear) return WrapMul32(WrapMul32(Interval / 12, factor), 12);
  return TruncateYearMonthInterval(WrapMul32(Interval, factor), SubType);
}

int32_t DivideYearMonthInterval(int32_t Interval, int32_t SubType, int64_t Divisor) {
  if (SubType == subYear) return int32_t(WrapDiv(Interval / 12, Divisor) * 12);
  return TruncateYearMonthInterval(int32_t(WrapDiv(Interval, Divisor)), SubType);
}

int64_t MultiplyDayTimeInterval(int32_t SubType, int64_t Interval, int64_t Factor) {
  int64_t unit = SingleFieldUnit(SubType);
  // A count of days is multiplied in 32 bits and wraps there; the other units use the full 64
  // bits.
  if (unit == MSecsPerDay)
    return WrapMul(WrapMul32(int32_t(Interval / MSecsPerDay), int32_t(Factor)), MSecsPerDay);
  if (unit != 0) return WrapMul(WrapMul(Interval / unit, Factor), unit);
  return TruncateDayTimeInterval(SubType, WrapMul(TruncateDayTimeInterval(SubType, Interval), Factor));
}

int64_t DivideDayTimeInterval(int32_t SubType, int64_t Interval, int64_t Divisor) {
  int64_t unit = SingleFieldUnit(SubType);
  // Dividing the count of units keeps the result whole: 7 hours by 2 is 3 hours, while an
  // hour-to-minute interval gives 3 hours 30 minutes.
  if (unit != 0) return WrapMul(WrapDiv(Interval / unit, Divisor), unit);
  return TruncateDayTimeInterval(SubType, WrapDiv(TruncateDayTimeInterval(SubType, Interval), Divisor));
}

// ---- Calendar questions --------------------------------------------------------------

int32_t DayOfWeek(int32_t Date) { return (Date - 1) % 7 + 1; }

int32_t DayOfYear(int32_t Date) {
  int32_t year, month, day, first;
  DecodeDate(Date, year, month, day);
  EncodeDate(year, 1, 1, false, first);
  return Date - first + 1;
}

namespace {

// The week year starts on the Monday of the week that holds January 4. In 2020, January 1 is a
// Wednesday and the next Monday is January 6, so the start moves back to 2019-12-30.
int64_t StartOfWeekYear64(int64_t Year) {
  int64_t jan1 = FirstOfMonth(Year, 1);
  int64_t dow = (jan1 - 1) - 7 * FloorDiv(jan1 - 1, 7) + 1;  // 1 Monday ... 7 Sunday
  int64_t monday = jan1 + (8 - dow) % 7;
  if (jan1 + 3 < monday) monday -= 7;
  return monday;
}

}  // namespace

int32_t StartOfWeekYear(int32_t Year) { return int32_t(StartOfWeekYear64(Year)); }

int32_t WeekOfYear(int32_t Date) {
  int32_t year, month, day;
  DecodeDate(Date, year, month, day);
  int64_t s = StartOfWeekYear64(year);
  int64_t p = StartOfWeekYear64(int64_t(year) - 1);
  int64_t n = StartOfWeekYear64(int64_t(year) + 1);
  // Days around New Year can belong to a neighbouring week year. 2021-01-01 lies before the start
  // on January 4, so it counts from 2019-12-30 as day 369, which is week 53.
  int64_t base = Date >= n ? n : Date < s ? p : s;
  int64_t f = Date - base + 1;
  return int32_t(f / 7 + (f % 7 != 0 ? 1 : 0));
}

int32_t EndOfMonth(int32_t Date) {
  int32_t year, month, day;
  DecodeDate(Date, year, month, day);
  if (month == 0) return 0;
  return int32_t(FirstOfMonth(year, month) + MonthLength(year, month) - 1);
}

// Which is 1 to 4 for the first to fourth such weekday; 5 means the last one in the month, even
// when that is the fourth.
bool IsNthWeekdayOfMonth(int32_t Date, int32_t Which, int32_t Weekday) {
  if (Date <= 0 || Which < 1 || Which > 5 || Weekday < 1 || Weekday > 7) return false;
  int32_t last = EndOfMonth(Date);
  int32_t year, month, day;
  DecodeDate(Date, year, month, day);
  int32_t first = Date - day + 1;
  int32_t found;
  if (Which == 5) {
    found = last - (DayOfWeek(last) - Weekday + 7) % 7;
  } else {
    // Steps to the first match, then by whole weeks: if the first is a Wednesday, the third Friday
    // is 2 + 14 days later, the 17th.
    found = first + (Weekday - DayOfWeek(first) + 7) % 7 + 7 * (Which - 1);
    if (found > last) return false;
  }
  return found == Date;
}

// An MSecond outside 0..999 sets Time to 0, since EncodeTime clears its output before checking.
void SetTimeMilliseconds(int32_t& Time, int32_t MSecond) {
  int32_t hour, minute, second, msecond;
  DecodeTime(Time, hour, minute, second, msecond);
  EncodeTime(hour, minute, second, MSecond, Time);
}

int64_t SecondsBetweenTimestamps(int64_t Timestamp1, int64_t Timestamp2) {
  // Rounds towards zero: a difference of -1,500 ms is -1 second.
  return WrapSub(Timestamp1, Timestamp2) / 1000;
}

// ---- The platform's floating date-time ------------------------------------------------

namespace {

// Splits a floating date-time into a day number and milliseconds of the day.
// The fraction is the time of day also for days before 1899-12-30 (-1.25 is
// 1899-12-29 06:00).
bool SplitDateTime(double DateTime, int64_t& Date, int32_t& Time) {
  Date = 0;
  Time = 0;
  if (!std::isfinite(DateTime)) return false;
  double whole = std::trunc(DateTime);
  // The bounds also keep the conversion to an integer below within range.
  if (whole < -double(DateTimeDayOffset) - 1 || whole > double(MaxDate)) return false;
  int64_t ms = std::llround(std::fabs(DateTime - whole) * double(MSecsPerDay));
  int64_t date = int64_t(whole) + DateTimeDayOffset;
  // Rounding can reach a full day: a fraction of 0.9999999999 becomes 86,400,000 ms, which must
  // turn into midnight of the next day.
  if (ms >= MSecsPerDay) {
    ms = 0;
    ++date;
  }
  Date = date;
  Time = int32_t(ms);
  return true;
}

}  // namespace

int64_t DateTimeToTimestamp(double DateTime) {
  int64_t date;
  int32_t time;
  if (!SplitDateTime(DateTime, date, time)) return 0;
  return date * MSecsPerDay + time;
}

int32_t DateTimeToDate(double DateTime) {
  int64_t date;
  int32_t time;
  return SplitDateTime(DateTime, date, time) ? int32_t(date) : 0;
}

int32_t DateTimeToTime(double DateTime) {
  int64_t date;
  int32_t time;
  return SplitDateTime(DateTime, date, time) ? time : 0;
}

double TimestampToDateTime(int64_t Timestamp) {
  int64_t date = TimestampToDate(Timestamp);
  int32_t time = TimestampToTime(Timestamp);
  // A timestamp without a date maps to day zero, so only the time fraction remains.
  if (date == 0) date = DateTimeDayOffset;
  double whole = double(date - DateTimeDayOffset);
  double fraction = double(time) / double(MSecsPerDay);
  // Before day zero the fraction is subtracted, matching SplitDateTime: 1899-12-29 06:00 is -1 -
  // 0.25 = -1.25.
  return whole >= 0 ? whole + fraction : whole - fraction;
}

double DateToDateTime(int32_t Date) { return double(int64_t(Date) - DateTimeDayOffset); }

double TimeToDateTime(int32_t Time) { return double(Time) / double(MSecsPerDay); }

}  // namespace wyv
