/*
 * Checks the date, time, timestamp, interval and floating-point conversions against hand-worked
 * values, the standard library's calendar and each other. A date is a day number with 1 for 1
 * January of year 1, a time is the milliseconds since midnight, and a timestamp joins both in 64
 * bits; D, T and TS build them from their parts. Failure takes two forms: a date or timestamp out
 * of range comes back as 0, while a time that leaves its day or a division by zero throws.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cmath>

#include "engine/foundation/values/wyvdatetime.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/values/wyvtype.h"
#include "foundation/datetimetestsupport.h"
#include "tests/support/errors.h"

using namespace wyv;

namespace {

// Day number of a civil date by an independent calendar (1970-01-01 is day 719,163).
int64_t OracleDay(int y, unsigned m, unsigned d) {
  using namespace std::chrono;
  // The library counts from 1970-01-01 as 0, so the sum moves it to this code's numbering: 1
  // January of year 1 is -719,162 there and 1 here.
  return sys_days(year_month_day(year(y), month(m), day(d))).time_since_epoch().count() + 719163;
}

}  // namespace

TEST(Calendar, FirstDayAndBounds) {
  EXPECT_EQ(D(1, 1, 1), 1);
  int32_t y, m, d;
  DecodeDate(1, y, m, d);
  // Packs year, month and day into one number, so a single comparison covers all three: 1 January
  // of year 1 gives 10101.
  EXPECT_EQ(y * 10000 + m * 100 + d, 10101);
  EXPECT_EQ(DayOfWeek(1), 1);
  for (int32_t bad : {0, -5, INT32_MIN}) {
    DecodeDate(bad, y, m, d);
    EXPECT_EQ(y | m | d, 0) << bad;
  }
  EXPECT_EQ(D(99999, 12, 31), MaxDate);
  EXPECT_EQ(D(1899, 12, 30), DateTimeDayOffset);
  // Starts at 7 to show that a failed encode writes 0 and does not leave the old value.
  int32_t date = 7;
  EXPECT_FALSE(EncodeDate(100000, 1, 1, false, date));
  EXPECT_EQ(date, 0);
  for (auto [yy, mm, dd] : {std::tuple{2021, 2, 29}, {2021, 0, 1}, {2021, 13, 1}, {0, 1, 1}, {2021, 1, 0}, {2021, 4, 31}})
    EXPECT_FALSE(EncodeDate(yy, mm, dd, false, date)) << yy << "-" << mm << "-" << dd;
  // With the flag set, a day past the end of the month is pulled back to the last day; the same
  // date was refused above without it.
  ASSERT_TRUE(EncodeDate(2021, 2, 29, true, date));
  EXPECT_EQ(date, D(2021, 2, 28));
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_TRUE(IsLeapYear(2024));
  EXPECT_FALSE(IsLeapYear(2023));
}

TEST(Calendar, AgreesWithAnIndependentCalendar) {
  // Every day of a few spans, including the 400-year and century edges (the
  // independent calendar stops at year 32,767).
  for (auto [from, to] : {std::pair{1, 800}, {1599, 1602}, {1899, 1901}, {1999, 2001}, {2099, 2101}, {32366, 32767}}) {
    for (int year = from; year <= to; ++year)
      for (int month = 1; month <= 12; ++month)
        for (int day = 1; day <= DaysInMonth(year, month); ++day) {
          int32_t date;
          ASSERT_TRUE(EncodeDate(year, month, day, false, date));
          // Encoding is compared with the other calendar before the result is decoded, so an error
          // that cancels out on the round trip still shows.
          ASSERT_EQ(date, OracleDay(year, unsigned(month), unsigned(day))) << year << "-" << month << "-" << day;
          int32_t y, m, d;
          DecodeDate(date, y, m, d);
          ASSERT_EQ(y * 10000 + m * 100 + d, year * 10000 + month * 100 + day) << date;
          // Day of week: 1 Monday ... 7 Sunday.
          unsigned iso = std::chrono::weekday(std::chrono::sys_days(std::chrono::year_month_day(
                                                  std::chrono::year(year), std::chrono::month(unsigned(month)),
                                                  std::chrono::day(unsigned(day)))))
                             .iso_encoding();
          ASSERT_EQ(DayOfWeek(date), int32_t(iso));
        }
  }
}

TEST(Calendar, ConsecutiveDaysUpToTheLastYear) {
  // Every New Year's Day follows the previous one by the year's length.
  int32_t previous = D(32767, 1, 1);
  for (int year = 32768; year <= 99999; ++year) {
    int32_t date, y, m, d;
    ASSERT_TRUE(EncodeDate(year, 1, 1, false, date));
    // The step between two New Year's Days is the length of the year that has just ended, hence
    // year - 1.
    ASSERT_EQ(date - previous, IsLeapYear(year - 1) ? 366 : 365) << year;
    DecodeDate(date, y, m, d);
    ASSERT_EQ(y * 10000 + m * 100 + d, year * 10000 + 101);
    // The day before must be 31 December of the previous year, which tests the decoder on both
    // sides of the year's edge.
    DecodeDate(date - 1, y, m, d);
    ASSERT_EQ(y * 10000 + m * 100 + d, (year - 1) * 10000 + 1231);
    previous = date;
  }
  // Every day of the last four centuries.
  int32_t expected = D(99599, 12, 31);
  for (int year = 99600; year <= 99999; ++year)
    for (int month = 1; month <= 12; ++month)
      for (int day = 1; day <= DaysInMonth(year, month); ++day) {
        int32_t date, y, m, d;
        ASSERT_TRUE(EncodeDate(year, month, day, false, date));
        // The count runs on from 31 December 99,599 without being set again, so a gap or a
        // repeated day fails here, and the last day has to be MaxDate.
        ASSERT_EQ(date, ++expected);
        DecodeDate(date, y, m, d);
        ASSERT_EQ(y * 10000 + m * 100 + d, year * 10000 + month * 100 + day);
      }
  EXPECT_EQ(expected, MaxDate);
}

TEST(Calendar, TimeEncoding) {
  int32_t time = 5;
  EXPECT_TRUE(EncodeTime(23, 59, 59, 999, time));
  EXPECT_EQ(time, kDay - 1);
  for (auto [h, m, s, ms] : {std::tuple{24, 0, 0, 0}, {0, 60, 0, 0}, {0, 0, 60, 0}, {0, 0, 0, 1000}, {-1, 0, 0, 0}}) {
    EXPECT_FALSE(EncodeTime(h, m, s, ms, time));
    EXPECT_EQ(time, 0);
  }
  int32_t h, m, s, ms;
  DecodeTime(T(13, 5, 7, 8), h, m, s, ms);
  // Packed as above: 13 * 1000000 + 5 * 10000 + 7 * 100 + 8 = 13050708.
  EXPECT_EQ(h * 1000000 + m * 10000 + s * 100 + ms, 13050708);
  int64_t ts;
  EXPECT_FALSE(EncodeTimestamp(2021, 2, 29, 1, 0, 0, 0, false, ts));
  ASSERT_TRUE(EncodeTimestamp(2021, 2, 29, 1, 2, 3, 4, true, ts));
  EXPECT_EQ(ts, TS(2021, 2, 28, 1, 2, 3, 4));
  int32_t yy, mo, dd;
  DecodeTimestamp(ts, yy, mo, dd, h, m, s, ms);
  EXPECT_EQ(std::vector<int32_t>({yy, mo, dd, h, m, s, ms}), std::vector<int32_t>({2021, 2, 28, 1, 2, 3, 4}));
}

TEST(Intervals, DecodeByQualifier) {
  const int64_t v = 1 * kDay + 1 * kHour + 1 * kMinute + 1 * kSecond + 1;
  struct Case { int32_t sub; TDayTimeParts parts; };
  // The qualifier acts as a set of bits: 128 alone gives days, 16 seconds, 8 milliseconds, and 192
  // days and hours. Larger units that were not asked for fold into the largest one that was, so
  // one day and one hour become 25 hours under 120, and 25 hours and one minute become 1,501
  // minutes under 56. Units below the smallest are dropped.
  const Case cases[] = {
      {248, {1, 1, 1, 1, 1}},          {128, {1, 0, 0, 0, 0}},           {192, {1, 1, 0, 0, 0}},
      {120, {0, 25, 1, 1, 1}},         {56, {0, 0, 1501, 1, 1}},         {16, {0, 0, 0, 90061, 0}},
      {8, {0, 0, 0, 0, v}},            {24, {0, 0, 0, 90061, 1}},        {96, {0, 25, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    TDayTimeParts p = DecodeDayTimeInterval(c.sub, v);
    EXPECT_EQ(p.Days, c.parts.Days) << c.sub;
    EXPECT_EQ(p.Hours, c.parts.Hours) << c.sub;
    EXPECT_EQ(p.Minutes, c.parts.Minutes) << c.sub;
    EXPECT_EQ(p.Seconds, c.parts.Seconds) << c.sub;
    EXPECT_EQ(p.MSeconds, c.parts.MSeconds) << c.sub;
  }
  // A SECOND interval drops the milliseconds.
  EXPECT_EQ(DecodeDayTimeInterval(subSecond, 1500).Seconds, 1);
  EXPECT_EQ(TruncateDayTimeInterval(subSecond, 1500), 1000);
  // The cut goes towards zero, so -1500 becomes -1000 and not -2000.
  EXPECT_EQ(TruncateDayTimeInterval(subSecond, -1500), -1000);
  EXPECT_EQ(EncodeDayTimeInterval({1, 1, 1, 1, 1}), v);

  int32_t years, months;
  DecodeYearMonthInterval(14, subYearToMonth, years, months);
  // 14 months are 1 year and 2 months, packed as 102. Under subYear the 2 months are dropped, and
  // under subMonth all 14 stay in the months.
  EXPECT_EQ(years * 100 + months, 102);
  DecodeYearMonthInterval(14, subYear, years, months);
  EXPECT_EQ(years * 100 + months, 100);
  DecodeYearMonthInterval(14, subMonth, years, months);
  EXPECT_EQ(years * 100 + months, 14);
  EXPECT_EQ(EncodeYearMonthInterval(1, 2), 14);
}

TEST(IntervalArithmetic, YearMonthOnDates) {
  struct Case { int32_t date, interval, sub; bool subtract; int32_t expected; };
  // The day of the month is kept unless the target month is too short, and then its last day is
  // taken: 31 January plus one month is 29 February in 2024 and 28 February in 2023. A result
  // outside years 1 to 99,999 is 0, also for intervals so large that a plain 32-bit sum of months
  // would overflow.
  const Case cases[] = {
      {D(2024, 1, 31), 1, subMonth, false, D(2024, 2, 29)},
      {D(2023, 3, 31), 1, subMonth, true, D(2023, 2, 28)},
      {D(2023, 1, 31), 1, subMonth, false, D(2023, 2, 28)},
      {D(2024, 2, 29), 12, subYear, false, D(2025, 2, 28)},
      {D(2024, 2, 29), 14, subYear, false, D(2025, 2, 28)},  // months below a year dropped
      {D(2024, 11, 15), 14, subYearToMonth, false, D(2026, 1, 15)},
      {D(2024, 1, 15), 13, subMonth, true, D(2022, 12, 15)},
      {D(2024, 1, 15), -1, subMonth, false, D(2023, 12, 15)},
      {D(1, 1, 15), 1, subMonth, true, 0},             // before year 1
      {D(99999, 12, 1), 1, subMonth, false, 0},         // after year 99,999
      {D(2024, 1, 15), INT32_MAX, subMonth, false, 0},  // far beyond
      {D(2024, 1, 15), INT32_MIN, subMonth, false, 0},
  };
  for (const Case& c : cases) {
    int32_t got = c.subtract ? SubtractYearMonthIntervalFromDate(c.date, c.interval, c.sub)
                             : AddYearMonthIntervalToDate(c.date, c.interval, c.sub);
    EXPECT_EQ(got, c.expected) << c.date << (c.subtract ? " - " : " + ") << c.interval << "/" << c.sub;
  }
  // The date part moves by the same month rule and the time of day is carried over unchanged.
  EXPECT_EQ(AddYearMonthIntervalToTimestamp(1, subMonth, TS(2024, 1, 31, 10, 30)), TS(2024, 2, 29, 10, 30));
  EXPECT_EQ(SubtractYearMonthIntervalFromTimestamp(12, subYear, TS(2024, 2, 29, 23, 59)), TS(2023, 2, 28, 23, 59));
  EXPECT_EQ(AddYearMonthIntervalToTimestamp(1, subMonth, TS(99999, 12, 31, 1)), 0);
}

TEST(IntervalArithmetic, DayTimeOnTimestamps) {
  EXPECT_EQ(AddDayTimeIntervalToTimestamp(subMinute, 45 * kMinute, TS(2023, 12, 31, 23, 30)), TS(2024, 1, 1, 0, 15));
  EXPECT_EQ(SubtractDayTimeIntervalFromTimestamp(subDay, 1 * kDay, TS(2024, 3, 1, 5)), TS(2024, 2, 29, 5));
  // 29 days lead from 31 January to 29 February 2024, and the other 11 to 11 March.
  EXPECT_EQ(AddDayTimeIntervalToTimestamp(subDay, 40 * kDay, TS(2024, 1, 31)), TS(2024, 3, 11));
  // The interval is cut to its qualifier before it is added.
  EXPECT_EQ(AddDayTimeIntervalToTimestamp(subHour, 90 * kMinute, TS(2024, 1, 1)), TS(2024, 1, 1, 1));
  EXPECT_EQ(AddDayTimeIntervalToTimestamp(248, -1, TS(2024, 1, 1)), TS(2023, 12, 31, 23, 59, 59, 999));
  // One day before the first timestamp would fall on day 0, which is no date, so the result is 0.
  EXPECT_EQ(SubtractDayTimeIntervalFromTimestamp(subDay, kDay, TS(1, 1, 1)), 0);
  EXPECT_EQ(AddDayTimeIntervalToTimestamp(subMSecond, INT64_MAX, TS(2024, 1, 1)), 0);
  // INT64_MIN has no positive counterpart in 64 bits, so subtraction cannot simply negate the
  // interval and add it.
  EXPECT_EQ(SubtractDayTimeIntervalFromTimestamp(subMSecond, INT64_MIN, TS(2024, 1, 1)), 0);
}

TEST(IntervalArithmetic, DayTimeOnTimes) {
  EXPECT_EQ(AddDayTimeIntervalToTime(T(10, 0), subHour, 2 * kHour), T(12, 0));
  EXPECT_EQ(AddDayTimeIntervalToTime(T(10, 0), 248, 3 * kDay + kMinute + 5), T(10, 1, 0, 5));  // days ignored
  EXPECT_EQ(SubtractDayTimeIntervalFromTime(T(10, 0), 120, 90 * kMinute), T(8, 30));
  // Two hours less a millisecond count as one hour; uncut, the result would be 23:59:59.999.
  EXPECT_EQ(AddDayTimeIntervalToTime(T(22, 0), subHour, 2 * kHour - 1), T(23, 0));  // cut to hours
}

TEST(IntervalArithmetic, TimeLeavingTheDayRaisesRangeError) {
  // 23:00 + 2 hours and 01:00 - 2 hours leave the day: an error, not midnight.
  for (auto [time, interval, subtract] : {std::tuple{T(23, 0), 2 * kHour, false}, {T(1, 0), 2 * kHour, true},
                                          {T(0, 0), 1, true}, {T(23, 59, 59, 999), 1, false}}) {
    // C++17 does not let a lambda capture structured bindings implicitly, so each is captured by
    // name through an initializer.
    const TRaised e = RaisedBy([&, time = time, interval = interval, subtract = subtract] {
      subtract ? SubtractDayTimeIntervalFromTime(time, 120, interval) : AddDayTimeIntervalToTime(time, 120, interval);
    });
    // A code of 0 means that nothing was raised; this check names the time that failed to raise.
    EXPECT_NE(e.Code, 0) << "no error for " << time;
    EXPECT_EQ(e.Code, 1011);
    EXPECT_NE(e.Message.find(u"out of the range of permissible values for the Time type"), std::u16string::npos);
  }
  // Under an hour qualifier 30 hours stay 30 hours, with no day part to ignore, so the sum leaves
  // the day. Under 248 whole days were split off and dropped.
  EXPECT_THROW(AddDayTimeIntervalToTime(T(1, 0), subHour, 30 * kHour), EWYVException);
  EXPECT_EQ(SubtractDayTimeIntervalFromTime(T(1, 0), subHour, kHour), 0);  // exactly midnight is fine
}

TEST(IntervalArithmetic, Differences) {
  // Only year and month count: March 2024 less January 2023 is 14 months, although the 15th comes
  // before the 20th. The year qualifier then cuts 14 to 12.
  EXPECT_EQ(SubtractDatesAsYearMonthInterval(D(2024, 3, 15), D(2023, 1, 20), subYear), 12);
  EXPECT_EQ(SubtractDatesAsYearMonthInterval(D(2024, 3, 15), D(2023, 1, 20), subYearToMonth), 14);
  EXPECT_EQ(SubtractDatesAsYearMonthInterval(D(2023, 1, 20), D(2024, 3, 15), subMonth), -14);
  // Two days and not one, because 2024 has a 29 February.
  EXPECT_EQ(SubtractDatesAsDayTimeInterval(D(2024, 3, 1), D(2024, 2, 28), subDay), 2 * kDay);
  EXPECT_EQ(SubtractDatesAsDayTimeInterval(D(2024, 3, 1), D(2024, 2, 28), subHour), 2 * kDay);
  EXPECT_EQ(SubtractTimesAsDayTimeInterval(T(10, 30, 15, 500), T(9, 0), subMinute), 90 * kMinute);
  // The difference is 1 hour, 30 minutes and 15.5 seconds. Qualifier 24 keeps seconds and
  // milliseconds, while the minute qualifier above dropped the 15,500 milliseconds.
  EXPECT_EQ(SubtractTimesAsDayTimeInterval(T(9, 0), T(10, 30, 15, 500), 24), -(90 * kMinute + 15500));
  EXPECT_EQ(SubtractTimestampsAsDayTimeInterval(192, TS(2024, 1, 2, 5, 59), TS(2024, 1, 1)), kDay + 5 * kHour);
}

TEST(IntervalArithmetic, MultiplyAndDivide) {
  EXPECT_EQ(MultiplyYearMonthInterval(5, subMonth, 3), 15);
  // 29 months hold two whole years, so the result is twice 24.
  EXPECT_EQ(MultiplyYearMonthInterval(29, subYear, 2), 48);
  EXPECT_EQ(DivideYearMonthInterval(15, subMonth, 2), 7);
  // Division rounds towards zero, so the result mirrors that of +15.
  EXPECT_EQ(DivideYearMonthInterval(-15, subMonth, 2), -7);
  // Half of 60 months is 30, which is cut again to two whole years.
  EXPECT_EQ(DivideYearMonthInterval(60, subYear, 2), 24);
  // Products of months wrap in 32 bits.
  EXPECT_EQ(MultiplyYearMonthInterval(INT32_MAX, subMonth, 2), -2);
  EXPECT_EQ(MultiplyDayTimeInterval(subHour, 3 * kHour + 5, 4), 12 * kHour);
  EXPECT_EQ(MultiplyDayTimeInterval(subDay, 2 * kDay, 3), 6 * kDay);
  EXPECT_EQ(DivideDayTimeInterval(subMinute, 7 * kMinute, 2), 3 * kMinute);
  // The true quotient is one more than INT64_MAX. Plain C++ division is undefined for this pair
  // and traps on x86, so it must not reach the divide instruction.
  EXPECT_EQ(DivideDayTimeInterval(subMSecond, INT64_MIN, -1), INT64_MIN);  // wraps, no trap
  EXPECT_EQ(MultiplyDayTimeInterval(192, kDay + kHour, 2), 2 * kDay + 2 * kHour);
  // 25 hours halved are 12.5 hours, and the qualifier drops the half hour.
  EXPECT_EQ(DivideDayTimeInterval(192, kDay + kHour, 2), 12 * kHour);
  EXPECT_THROW(DivideDayTimeInterval(subDay, kDay, 0), EWYVException);
  EXPECT_THROW(DivideYearMonthInterval(12, subYear, 0), EWYVException);
}

TEST(Calendar, IsoWeeks) {
  struct Case { int32_t date, week; };
  // Days around New Year can belong to a week of the neighbouring year: Sunday 3 January 2021 is
  // in week 53 of 2020, and Monday 30 December 2024 is in week 1 of 2025.
  const Case cases[] = {
      {D(2021, 1, 3), 53}, {D(2021, 1, 4), 1},  {D(2024, 12, 30), 1}, {D(2024, 12, 29), 52},
      {D(2020, 12, 31), 53}, {D(2026, 1, 1), 1}, {D(2027, 1, 1), 53},  {D(2024, 1, 1), 1},
      {D(2022, 1, 2), 52}, {D(2015, 12, 31), 53},
  };
  for (const Case& c : cases) EXPECT_EQ(WeekOfYear(c.date), c.week) << c.date;
  EXPECT_EQ(StartOfWeekYear(2021), D(2021, 1, 4));
  // The result is the Monday of week 1, which may lie in the previous December.
  EXPECT_EQ(StartOfWeekYear(2025), D(2024, 12, 30));
  EXPECT_EQ(StartOfWeekYear(2026), D(2025, 12, 29));
  // Against an independent calendar for a decade.
  using namespace std::chrono;
  for (int32_t date = D(2015, 1, 1); date <= D(2030, 12, 31); ++date) {
    // Undoes the shift in OracleDay to get back to the library's day count.
    sys_days sd{days(date - 719163)};
    // ISO week: the Thursday of the week decides the year.
    sys_days thursday = sd - days((weekday(sd).iso_encoding() - 4));
    year_month_day ymd(thursday);
    // Counts the Thursday's days since 1 January. For 3 January 2021 the Thursday is 31 December
    // 2020, 365 days in, and 365 / 7 + 1 = 53.
    int week = int((thursday - sys_days(ymd.year() / January / 1)).count()) / 7 + 1;
    ASSERT_EQ(WeekOfYear(date), week) << date;
  }
}

TEST(Calendar, DayOfYearEndOfMonthNthWeekday) {
  EXPECT_EQ(DayOfYear(D(2024, 12, 31)), 366);
  EXPECT_EQ(DayOfYear(D(2023, 3, 1)), 60);
  EXPECT_EQ(EndOfMonth(D(2024, 2, 10)), D(2024, 2, 29));
  EXPECT_EQ(EndOfMonth(D(2023, 12, 10)), D(2023, 12, 31));
  // No month follows this one in the supported range, so the last day cannot be found by encoding
  // the first of the next month.
  EXPECT_EQ(EndOfMonth(D(99999, 12, 10)), MaxDate);
  struct Case { int32_t date, which, weekday; bool expected; };
  // 29 January 2024 is a Monday and (29 - 1) / 7 + 1 = 5, so it matches 5 and not 4. An ordinal of
  // 0 or 6 or a weekday of 8 gives false and raises nothing.
  const Case cases[] = {
      {D(2024, 1, 8), 2, 1, true},   {D(2024, 1, 1), 2, 1, false},  {D(2024, 1, 29), 5, 1, true},
      {D(2024, 1, 1), 1, 1, true},   {D(2024, 1, 22), 4, 1, true},  {D(2024, 1, 29), 4, 1, false},
      {D(2024, 1, 31), 5, 3, true},  {D(2024, 1, 24), 5, 3, false}, {D(2024, 1, 8), 0, 1, false},
      {D(2024, 1, 8), 6, 1, false},  {D(2024, 1, 8), 2, 8, false},  {D(2024, 2, 29), 5, 4, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsNthWeekdayOfMonth(c.date, c.which, c.weekday), c.expected) << c.date << " " << c.which << " " << c.weekday;
}

TEST(Calendar, MillisecondsAndSeconds) {
  int32_t time = T(8, 15, 30, 123);
  SetTimeMilliseconds(time, 999);
  EXPECT_EQ(time, T(8, 15, 30, 999));
  // 1,000 is out of range and clears the whole time, not just its milliseconds.
  SetTimeMilliseconds(time, 1000);
  EXPECT_EQ(time, 0);
  // The second argument is subtracted from the first, and the part below a second is dropped
  // towards zero on either side.
  EXPECT_EQ(SecondsBetweenTimestamps(1999, 0), 1);
  EXPECT_EQ(SecondsBetweenTimestamps(0, 1999), -1);
}

TEST(Clock, ReadsAPlausibleNow) {
  int32_t date = CurrentDate(true);
  EXPECT_GE(date, D(2020, 1, 1));
  EXPECT_LE(date, MaxDate);
  int64_t ts = CurrentTimestamp(false);
  EXPECT_GE(ts, DateToTimestamp(D(2020, 1, 1)));
  int32_t y, m, d;
  DecodeDate(TimestampToDate(ts), y, m, d);
  // The year is read separately from the timestamp, so the two may fall on either side of New
  // Year.
  EXPECT_LE(std::abs(CurrentYear() - y), 1);
  int32_t time = CurrentTime(true);
  EXPECT_GE(time, 0);
  EXPECT_LT(time, kDay);
}

TEST(PlatformDateTime, Conversions) {
  // The floating-point form counts days from 1899-12-30, with the time of day as the fraction:
  // 0.25 is 06:00.
  EXPECT_DOUBLE_EQ(DateToDateTime(D(1899, 12, 30)), 0.0);
  EXPECT_DOUBLE_EQ(DateToDateTime(D(1900, 1, 1)), 2.0);
  EXPECT_DOUBLE_EQ(TimeToDateTime(T(6, 0)), 0.25);
  EXPECT_EQ(DateTimeToDate(2.75), D(1900, 1, 1));
  EXPECT_EQ(DateTimeToTime(2.75), T(18, 0));
  // Before the base date the fraction still runs forward from midnight: -1.25 is one day back,
  // then 06:00 on that day, and not 18:00 on 28 December.
  EXPECT_EQ(DateTimeToTimestamp(-1.25), TS(1899, 12, 29, 6));
  EXPECT_DOUBLE_EQ(TimestampToDateTime(TS(1899, 12, 29, 6)), -1.25);
  EXPECT_DOUBLE_EQ(TimestampToDateTime(T(12, 0)), 0.5);  // a bare time lands on 1899-12-30
  // Values that no timestamp can hold give 0. They have to be caught before the conversion to an
  // integer, which C++ leaves undefined for them.
  EXPECT_EQ(DateTimeToTimestamp(std::nan("")), 0);
  EXPECT_EQ(DateTimeToTimestamp(1e300), 0);
  EXPECT_EQ(DateTimeToDate(-1e300), 0);
  // Near year 99,999 neighbouring doubles are about 0.64 ms apart, so the way back has to round to
  // the nearest millisecond; cutting could land one short.
  for (int64_t ts : {TS(2024, 2, 29, 13, 45, 12, 345), TS(1, 1, 1), TS(99999, 12, 31, 23, 59, 59, 999), TS(1800, 6, 1, 1, 2, 3)})
    EXPECT_EQ(DateTimeToTimestamp(TimestampToDateTime(ts)), ts) << ts;
}
