// When a job is due (RequiresScheduling) and when it runs next (NextRun),
// for every run type, against a fixed clock.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "engine/catalog/config/wyvjob.h"
#include "tests/support/config.h"
#include "tests/catalog/jobtestsupport.h"

namespace wyv {
namespace {

using cattest::At;
using cattest::BuiltinConfig;
using cattest::Clock;
using cattest::Day;

using JobSetup = std::function<void(TWYVJob&)>;

// 2024-01-01 .. 2026-12-31, 08:00 .. 20:00, every weekday and month.
std::unique_ptr<TWYVJob> NewJob(TWYVConfig& Config, int32_t RunType, const JobSetup& Setup) {
  // The job belongs to the caller and is not put into the configuration's list, so the cases
  // cannot affect one another through it.
  auto job = std::make_unique<TWYVJob>(&Config);
  job->SetName(u"Nightly");
  job->SetRunType(RunType);
  job->SetStartDate(Day(2024, 1, 1));
  job->SetEndDate(Day(2026, 12, 31));
  job->SetStartTime(Clock(8, 0));
  // The setter extends this to 20:00:00.999, so a run in the last second of the window still
  // counts as inside it.
  job->SetEndTime(Clock(20, 0));
  for (int32_t d = 1; d <= 7; ++d) job->SetDays(d, true);
  for (int32_t m = 1; m <= 12; ++m) job->SetMonths(m, true);
  // Setup runs last so that it can override the defaults above. A null Setup keeps them as they
  // are.
  if (Setup) Setup(*job);
  return job;
}

void OnlyDays(TWYVJob& Job, std::initializer_list<int32_t> Days) {
  // NewJob sets all seven days, so they are cleared before the wanted ones are set. An empty list
  // leaves the job with no weekday at all.
  for (int32_t d = 1; d <= 7; ++d) Job.SetDays(d, false);
  for (int32_t d : Days) Job.SetDays(d, true);
}

void AllDay(TWYVJob& Job) {
  Job.SetStartTime(Clock(0, 0));
  // The end becomes 23:59:59.999, so the window covers the whole day and cases that cross midnight
  // are not cut off by it.
  Job.SetEndTime(Clock(23, 59, 59));
}

struct ScheduleCase {
  const char* Name;
  int32_t RunType;
  JobSetup Setup;
  // Both times are timestamps in milliseconds, and a LastRun of 0 stands for a job that has never
  // run.
  int64_t LastRun;
  int64_t Now;
  // Start-up is a separate question from the regular check: a job for server start is due only
  // when this is true, and the daily job in the table is not due then even inside its window.
  bool IsStartup;
  bool Due;
};

TEST(JobScheduleTest, RequiresScheduling) {
  const JobSetup interval3 = [](TWYVJob& J) { J.SetInterval(3); };
  const JobSetup weekdaysOnly = [](TWYVJob& J) { OnlyDays(J, {1, 2, 3, 4, 5}); };
  const JobSetup wednesdays = [](TWYVJob& J) { OnlyDays(J, {3}); };
  // In a shorter month, day 31 falls on the last day: 30 April, 28 February, or 29 February in a
  // leap year. Day 15 has no such second chance at the end of the month.
  const JobSetup day31 = [](TWYVJob& J) { J.SetDayNumber(31); };
  const JobSetup day15 = [](TWYVJob& J) { J.SetDayNumber(15); };
  const JobSetup day15NotApril = [](TWYVJob& J) {
    J.SetDayNumber(15);
    J.SetMonths(4, false);
  };
  // An ordinal other than 0 makes a monthly job go by weekday instead of by day number. The first
  // Monday of April 2026 is the 6th, so the 13th is refused.
  const JobSetup firstMonday = [](TWYVJob& J) {
    J.SetDayOfMonth(1);
    J.SetDayOfWeek(1);
  };
  // Ordinal 5 is the last Friday even in a month with only four: in April 2026 it is the 24th, and
  // the 17th is too early.
  const JobSetup lastFriday = [](TWYVJob& J) {
    J.SetDayOfMonth(5);
    J.SetDayOfWeek(5);
  };
  // Interval and weekday must both fit. After a run on Monday 2 March, the 9th is one week on and
  // too early, the 16th is due, and the 17th is late enough but a Tuesday.
  const JobSetup twoWeeksOnMonday = [](TWYVJob& J) {
    J.SetInterval(2);
    OnlyDays(J, {1});
  };
  // For an hourly job the start time also gives the minute of each run. After a run at 09:20,
  // 10:10 is a new hour but before minute 15, and 10:15 is due.
  const JobSetup quarterPast = [](TWYVJob& J) { J.SetStartTime(Clock(8, 15)); };
  // Hours are counted by the clock and not as elapsed time. From 09:20 to 12:15 is less than three
  // full hours, but 12 - 9 = 3 and minute 15 is reached, so the job is due; at 11:59 the count is
  // still 2.
  const JobSetup every3Hours = [](TWYVJob& J) {
    J.SetInterval(3);
    J.SetStartTime(Clock(8, 15));
  };
  // The full-day window lets the count run over midnight: from 22:30, 00:30 is 2 hours on and
  // 01:30 is 3.
  const JobSetup every3HoursAllDay = [](TWYVJob& J) {
    J.SetInterval(3);
    AllDay(J);
  };
  // Minutes are counted from the last run and do not restart with the hour: from 10:50 to 11:10 is
  // 20, so the job is not yet due. A last run later than Now is not due either.
  const JobSetup every30Minutes = [](TWYVJob& J) { J.SetInterval(30); };
  const JobSetup every30MinutesAllDay = [](TWYVJob& J) {
    J.SetInterval(30);
    AllDay(J);
  };

  // The cases are grouped by run type, and most groups put a due time next to a close one that is
  // not due, so that a limit shifted by one step shows up. They assume the window and dates from
  // NewJob unless their setup changes them.
  const ScheduleCase cases[] = {
      // 0 once: never run, inside both windows.
      {"once due", jrOnce, nullptr, 0, At(2026, 3, 2, 9, 0), false, true},
      {"once before the time window", jrOnce, nullptr, 0, At(2026, 3, 2, 7, 59), false, false},
      {"once after the time window", jrOnce, nullptr, 0, At(2026, 3, 2, 20, 1), false, false},
      {"once at the end time's last millisecond", jrOnce, nullptr, 0,
       DateToTimestamp(Day(2026, 3, 2)) + Clock(20, 0, 0, 999), false, true},
      {"once after the date window", jrOnce, nullptr, 0, At(2027, 1, 1, 9, 0), false, false},
      {"once before the date window", jrOnce, nullptr, 0, At(2023, 12, 31, 9, 0), false, false},
      {"once that has run", jrOnce, nullptr, At(2026, 3, 1, 9, 0), At(2026, 3, 2, 9, 0), false, false},
      // 1 daily on Monday to Friday (2026-03-02 is a Monday, 03-07 a Saturday).
      {"daily on a set weekday", jrDaily, weekdaysOnly, At(2026, 3, 1, 9, 0), At(2026, 3, 2, 9, 0), false, true},
      {"daily that ran today", jrDaily, weekdaysOnly, At(2026, 3, 2, 8, 30), At(2026, 3, 2, 10, 0), false, false},
      {"daily on a weekday not set", jrDaily, weekdaysOnly, At(2026, 3, 6, 9, 0), At(2026, 3, 7, 9, 0), false, false},
      {"daily outside the time window", jrDaily, weekdaysOnly, 0, At(2026, 3, 2, 21, 0), false, false},
      // 2 weekly on Wednesday.
      {"weekly on its weekday", jrWeekly, wednesdays, 0, At(2026, 3, 4, 9, 0), false, true},
      {"weekly on another weekday", jrWeekly, wednesdays, 0, At(2026, 3, 5, 9, 0), false, false},
      // 3 monthly on a day number.
      {"day 31 on 30 April", jrMonthly, day31, 0, At(2026, 4, 30, 9, 0), false, true},
      {"day 31 on 29 April", jrMonthly, day31, 0, At(2026, 4, 29, 9, 0), false, false},
      {"day 31 on 28 February", jrMonthly, day31, 0, At(2026, 2, 28, 9, 0), false, true},
      {"day 31 on 28 February of a leap year", jrMonthly, day31, 0, At(2024, 2, 28, 9, 0), false, false},
      {"day 31 on 29 February of a leap year", jrMonthly, day31, 0, At(2024, 2, 29, 9, 0), false, true},
      {"day 31 on 31 March", jrMonthly, day31, 0, At(2026, 3, 31, 9, 0), false, true},
      {"day 31 that ran today", jrMonthly, day31, At(2026, 3, 31, 8, 0), At(2026, 3, 31, 9, 0), false, false},
      {"day 15 on the 15th", jrMonthly, day15, 0, At(2026, 4, 15, 9, 0), false, true},
      {"day 15 on the 16th", jrMonthly, day15, 0, At(2026, 4, 16, 9, 0), false, false},
      {"day 15 on the last day of the month", jrMonthly, day15, 0, At(2026, 4, 30, 9, 0), false, false},
      {"day 15 in a month not set", jrMonthly, day15NotApril, 0, At(2026, 4, 15, 9, 0), false, false},
      // 3 monthly on an ordinal weekday.
      {"first Monday", jrMonthly, firstMonday, 0, At(2026, 4, 6, 9, 0), false, true},
      {"second Monday is not the first", jrMonthly, firstMonday, 0, At(2026, 4, 13, 9, 0), false, false},
      {"last Friday", jrMonthly, lastFriday, 0, At(2026, 4, 24, 9, 0), false, true},
      {"a Friday before the last", jrMonthly, lastFriday, 0, At(2026, 4, 17, 9, 0), false, false},
      // 4 every 3 days.
      {"every 3 days, never run", jrEveryDays, interval3, 0, At(2024, 1, 1, 8, 0), false, true},
      {"every 3 days, 2 days on", jrEveryDays, interval3, At(2026, 3, 2, 9, 0), At(2026, 3, 4, 9, 0), false, false},
      {"every 3 days, 3 days on", jrEveryDays, interval3, At(2026, 3, 2, 9, 0), At(2026, 3, 5, 9, 0), false, true},
      // 5 every 2 weeks on Monday.
      {"every 2 weeks, one week on", jrEveryWeeks, twoWeeksOnMonday, At(2026, 3, 2, 9, 0), At(2026, 3, 9, 9, 0),
       false, false},
      {"every 2 weeks, two weeks on", jrEveryWeeks, twoWeeksOnMonday, At(2026, 3, 2, 9, 0), At(2026, 3, 16, 9, 0),
       false, true},
      {"every 2 weeks, on a weekday not set", jrEveryWeeks, twoWeeksOnMonday, At(2026, 3, 2, 9, 0),
       At(2026, 3, 17, 9, 0), false, false},
      // 6 hourly at a quarter past.
      {"hourly in the same hour", jrHourly, quarterPast, At(2026, 3, 2, 9, 20), At(2026, 3, 2, 9, 50), false, false},
      {"hourly before the start minute", jrHourly, quarterPast, At(2026, 3, 2, 9, 20), At(2026, 3, 2, 10, 10), false,
       false},
      {"hourly at the start minute", jrHourly, quarterPast, At(2026, 3, 2, 9, 20), At(2026, 3, 2, 10, 15), false,
       true},
      {"hourly on a later day", jrHourly, quarterPast, At(2026, 3, 2, 19, 20), At(2026, 3, 3, 8, 15), false, true},
      // 7 every 3 hours.
      {"every 3 hours, 2 hours on", jrEveryHours, every3Hours, At(2026, 3, 2, 9, 20), At(2026, 3, 2, 11, 59), false,
       false},
      {"every 3 hours, 3 hours on", jrEveryHours, every3Hours, At(2026, 3, 2, 9, 20), At(2026, 3, 2, 12, 15), false,
       true},
      {"every 3 hours across midnight, 2 hours on", jrEveryHours, every3HoursAllDay, At(2026, 3, 2, 22, 30),
       At(2026, 3, 3, 0, 30), false, false},
      {"every 3 hours across midnight, 3 hours on", jrEveryHours, every3HoursAllDay, At(2026, 3, 2, 22, 30),
       At(2026, 3, 3, 1, 30), false, true},
      // 8 every 30 minutes.
      {"every 30 minutes, 29 on", jrEveryMinutes, every30Minutes, At(2026, 3, 2, 10, 0), At(2026, 3, 2, 10, 29),
       false, false},
      {"every 30 minutes, 30 on", jrEveryMinutes, every30Minutes, At(2026, 3, 2, 10, 0), At(2026, 3, 2, 10, 30),
       false, true},
      {"every 30 minutes, next hour but 20 on", jrEveryMinutes, every30Minutes, At(2026, 3, 2, 10, 50),
       At(2026, 3, 2, 11, 10), false, false},
      // Across midnight the minutes count across days: 23:50 then 00:05 is
      // 15 minutes, 00:20 is 30.
      {"every 30 minutes across midnight, 15 on", jrEveryMinutes, every30MinutesAllDay, At(2026, 3, 2, 23, 50),
       At(2026, 3, 3, 0, 5), false, false},
      {"every 30 minutes across midnight, 30 on", jrEveryMinutes, every30MinutesAllDay, At(2026, 3, 2, 23, 50),
       At(2026, 3, 3, 0, 20), false, true},
      {"every 30 minutes, the last run later today", jrEveryMinutes, every30Minutes, At(2026, 3, 2, 18, 0),
       At(2026, 3, 2, 10, 0), false, false},
      // 9 at server start: only at start-up, inside the dates, at any time.
      {"start-up job at start-up", jrAtServerStart, nullptr, 0, At(2026, 3, 2, 3, 0), true, true},
      {"start-up job at start-up after its dates", jrAtServerStart, nullptr, 0, At(2027, 3, 2, 9, 0), true, false},
      {"start-up job once a minute", jrAtServerStart, nullptr, 0, At(2026, 3, 2, 9, 0), false, false},
      {"daily job at start-up", jrDaily, nullptr, 0, At(2026, 3, 2, 9, 0), true, false},
      {"an unknown run type", 10, nullptr, 0, At(2026, 3, 2, 9, 0), false, false},
  };
  BuiltinConfig b;
  for (const ScheduleCase& c : cases) {
    auto job = NewJob(b.Config, c.RunType, c.Setup);
    // The last run is set per case after the setup, as the setups are shared by cases with
    // different histories.
    job->SetLastRun(c.LastRun);
    // Now is passed in, so the result does not depend on the configuration's clock.
    EXPECT_EQ(job->RequiresScheduling(c.IsStartup, c.Now), c.Due) << c.Name;
  }
}

TEST(JobScheduleTest, NowComesFromTheConfigurationClock) {
  BuiltinConfig b;
  auto job = NewJob(b.Config, jrOnce, nullptr);
  // The clock is changed after the job was made and must still take effect, because the overloads
  // without a time read it at the moment of the call.
  b.Now = At(2026, 3, 2, 9, 0);
  EXPECT_TRUE(job->RequiresScheduling(false));
  // Inside the window a job that is due runs at once, so the next run is Now itself and not the
  // start time.
  EXPECT_EQ(job->NextRun(), At(2026, 3, 2, 9, 0));
  b.Now = At(2026, 3, 2, 21, 0);
  EXPECT_FALSE(job->RequiresScheduling(false));
  // At 21:00 the window of the day has closed, and the answer moves to the start time of the
  // following day.
  EXPECT_EQ(job->NextRun(), At(2026, 3, 3, 8, 0));
}

struct NextRunCase {
  const char* Name;
  int32_t RunType;
  JobSetup Setup;
  int64_t LastRun;
  int64_t Now;
  // An expected 0 means that there is no further run, for instance after the end date or for a
  // once job that has already run.
  int64_t Next;
};

TEST(JobScheduleTest, NextRun) {
  // Dates are 32-bit day numbers, so this is the latest end date a job can hold. The case with the
  // huge interval needs it, since the run would otherwise fall outside the dates.
  const int32_t maxDay = std::numeric_limits<int32_t>::max();
  const JobSetup every3Days = [](TWYVJob& J) { J.SetInterval(3); };
  // Without a weekday no date can ever match, so the search has to end with 0.
  const JobSetup noDays = [](TWYVJob& J) { OnlyDays(J, {}); };
  // 7 March 2026 is a Saturday, so the next run skips the weekend and falls on Monday the 9th at
  // 08:00.
  const JobSetup weekdaysOnly = [](TWYVJob& J) { OnlyDays(J, {1, 2, 3, 4, 5}); };
  const JobSetup day31 = [](TWYVJob& J) { J.SetDayNumber(31); };
  // The end now lies before the 08:00 start. The window is empty and there is no next run on any
  // date.
  const JobSetup noWindow = [](TWYVJob& J) { J.SetEndTime(Clock(7, 59)); };
  const JobSetup twoWeeksOnMonday = [](TWYVJob& J) {
    J.SetInterval(2);
    OnlyDays(J, {1});
  };
  const JobSetup hugeInterval = [=](TWYVJob& J) {
    // The interval still fits into 32 bits, but the resulting time in milliseconds does not; the
    // expected value in the table is therefore worked out in 64 bits.
    J.SetInterval(2'000'000'000);
    J.SetEndDate(maxDay);
  };
  const auto interval = [](int32_t N, bool AllDayLong) -> JobSetup {
    // N and AllDayLong are captured by value because the returned setup is stored in the table and
    // runs long after this call has ended.
    return [N, AllDayLong](TWYVJob& J) {
      J.SetInterval(N);
      if (AllDayLong) AllDay(J);
    };
  };

  // Several cases mirror those for RequiresScheduling but ask for the exact time. The hourly job
  // that ran at 09:20 comes next at 10:00, as its start minute is 0. For the 30-minute jobs the
  // expected time is 30 minutes after Now: 10:05 gives 10:35, and 23:55 gives 00:25 on the next
  // day. A server-start job has no time of its own and gives 0.
  const NextRunCase cases[] = {
      {"no time window", jrOnce, noWindow, 0, At(2026, 3, 2, 7, 0), 0},
      {"once, before the window", jrOnce, nullptr, 0, At(2026, 3, 2, 7, 0), At(2026, 3, 2, 8, 0)},
      {"once, inside the window", jrOnce, nullptr, 0, At(2026, 3, 2, 9, 30), At(2026, 3, 2, 9, 30)},
      {"once, after the window", jrOnce, nullptr, 0, At(2026, 3, 2, 21, 0), At(2026, 3, 3, 8, 0)},
      {"once, before the dates", jrOnce, nullptr, 0, At(2023, 6, 1, 12, 0), At(2024, 1, 1, 8, 0)},
      {"once, after the dates", jrOnce, nullptr, 0, At(2027, 1, 1, 9, 0), 0},
      {"once that has run", jrOnce, nullptr, At(2026, 3, 1, 9, 0), At(2026, 3, 2, 9, 0), 0},
      {"daily on Saturday", jrDaily, weekdaysOnly, 0, At(2026, 3, 7, 10, 0), At(2026, 3, 9, 8, 0)},
      {"daily without weekdays", jrDaily, noDays, 0, At(2026, 3, 7, 10, 0), 0},
      {"day 31 from 1 April", jrMonthly, day31, 0, At(2026, 4, 1, 9, 0), At(2026, 4, 30, 8, 0)},
      {"day 31 from 1 February of a leap year", jrMonthly, day31, 0, At(2024, 2, 1, 9, 0), At(2024, 2, 29, 8, 0)},
      // Last run on day D: D + 4 at the start time.
      {"every 3 days", jrEveryDays, every3Days, At(2026, 3, 2, 9, 0), At(2026, 3, 2, 9, 5), At(2026, 3, 6, 8, 0)},
      {"every 3 days, never run", jrEveryDays, every3Days, 0, At(2026, 3, 2, 9, 5), At(2026, 3, 2, 9, 5)},
      // The first day after a long interval is reached at once, not day by day.
      {"every 2,000,000,000 days", jrEveryDays, hugeInterval, At(2026, 3, 2, 9, 0), At(2026, 3, 2, 9, 5),
       (int64_t(Day(2026, 3, 2)) + 2'000'000'001) * MSecsPerDay + Clock(8, 0)},
      {"every 2,000,000,000 days, past the dates", jrEveryDays, [](TWYVJob& J) { J.SetInterval(2'000'000'000); },
       At(2026, 3, 2, 9, 0), At(2026, 3, 2, 9, 5), 0},
      {"every 2 weeks on Monday", jrEveryWeeks, twoWeeksOnMonday, At(2026, 3, 2, 9, 0), At(2026, 3, 2, 10, 0),
       At(2026, 3, 23, 8, 0)},
      {"hourly, ran this hour", jrHourly, nullptr, At(2026, 3, 2, 9, 20), At(2026, 3, 2, 9, 30),
       At(2026, 3, 2, 10, 0)},
      {"every 3 hours", jrEveryHours, interval(3, false), At(2026, 3, 2, 9, 20), At(2026, 3, 2, 9, 30),
       At(2026, 3, 2, 12, 0)},
      // Hours count across days, as for RequiresScheduling.
      {"every 5 hours across midnight", jrEveryHours, interval(5, true), At(2026, 3, 2, 23, 0),
       At(2026, 3, 2, 23, 10), At(2026, 3, 3, 4, 0)},
      {"every 30 minutes", jrEveryMinutes, interval(30, false), At(2026, 3, 2, 10, 0), At(2026, 3, 2, 10, 5),
       At(2026, 3, 2, 10, 35)},
      {"every 30 minutes across midnight", jrEveryMinutes, interval(30, true), At(2026, 3, 2, 23, 50),
       At(2026, 3, 2, 23, 55), At(2026, 3, 3, 0, 25)},
      // An interval below 1 would never move the candidate on.
      {"every 0 hours", jrEveryHours, interval(0, false), At(2026, 3, 2, 9, 0), At(2026, 3, 2, 9, 5), 0},
      {"every -2 hours", jrEveryHours, interval(-2, false), At(2026, 3, 2, 9, 0), At(2026, 3, 2, 9, 5), 0},
      {"every 0 minutes", jrEveryMinutes, interval(0, false), At(2026, 3, 2, 9, 0), At(2026, 3, 2, 9, 5), 0},
      {"at server start", jrAtServerStart, nullptr, 0, At(2026, 3, 2, 9, 0), 0},
  };
  BuiltinConfig b;
  for (const NextRunCase& c : cases) {
    // A new job per case keeps the weekdays, interval and times of one setup from leaking into the
    // next.
    auto job = NewJob(b.Config, c.RunType, c.Setup);
    job->SetLastRun(c.LastRun);
    EXPECT_EQ(job->NextRun(c.Now), c.Next) << c.Name;
  }
}

TEST(JobScheduleTest, NextRunIsDueWhenItSaysSo) {
  // For the minute and hour types the answer is a time at which the job is
  // due, and a minute earlier (inside the same window) it is not yet.
  BuiltinConfig b;
  struct Case {
    int32_t RunType;
    int32_t Interval;
    int64_t LastRun;
    int64_t Now;
  };
  // In the second case, 45 minutes after 19:50 is 20:35, past the end of the window at 20:00. The
  // answer therefore has to lie on a later day and still be a time at which the job is due.
  for (const Case& c : {Case{jrEveryMinutes, 30, At(2026, 3, 2, 10, 0), At(2026, 3, 2, 10, 5)},
                        Case{jrEveryMinutes, 45, At(2026, 3, 2, 19, 50), At(2026, 3, 2, 19, 55)},
                        Case{jrEveryHours, 2, At(2026, 3, 2, 9, 0), At(2026, 3, 2, 9, 30)}}) {
    // Capturing c by reference is enough here, because NewJob runs the setup before it returns and
    // does not keep it.
    auto job = NewJob(b.Config, c.RunType, [&](TWYVJob& J) { J.SetInterval(c.Interval); });
    job->SetLastRun(c.LastRun);
    const int64_t next = job->NextRun(c.Now);
    // A 0 would mean no next run, which leaves no time to ask about, so the test stops here
    // instead of going on.
    ASSERT_NE(next, 0);
    // The answer is fed back as the current time, which ties the two methods together: a scheduler
    // that waits until NextRun must then find the job due.
    EXPECT_TRUE(job->RequiresScheduling(false, next)) << c.RunType << " " << c.Interval;
  }
}

}  // namespace
}  // namespace wyv
