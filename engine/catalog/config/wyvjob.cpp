/*
 * Keeps one scheduled job: when it may run, as which user, and the routine text it runs.
 * RequiresScheduling tests whether the job is due at a given moment, while NextRun walks forward
 * through candidate days and times; both work from the same schedule fields and the last run. The
 * setters go through SetModified, which also stamps the routine version, whereas Load and Assign
 * write the fields directly. Save and Load must agree on field order and on the version test.
 * Compile binds the routine to the configuration database's catalog before compiling it.
 */
#include "engine/catalog/config/wyvjob.h"

#include <algorithm>

#include "engine/catalog/schema/wyvcatalog.h"
#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvdatabase.h"
#include "engine/catalog/config/wyvconfiglocks.h"
#include "engine/catalog/config/wyvuser.h"
#include "engine/foundation/values/wyvdatetime.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/foundation/values/wyvvaluetext.h"

namespace wyv {

namespace {

constexpr std::array<TWYVInfoColumn, 22> JobsColumns{
    InfoVarChar(u"Name", 40),
    InfoClob(u"Description"),
    InfoClob(u"Attributes"),
    InfoDecimal(u"Version", 2),
    InfoVarChar(u"Category", 15),
    InfoVarChar(u"UserName", 40),
    InfoColumn(u"StartDate", tcDate),
    InfoColumn(u"EndDate", tcDate),
    InfoVarChar(u"Type", 15),
    InfoColumn(u"Interval", tcInteger),
    InfoVarChar(u"Days", 60),
    InfoColumn(u"DayNumber", tcInteger),
    InfoVarChar(u"DayOfMonth", 15),
    InfoVarChar(u"Months", 60),
    InfoColumn(u"StartTime", tcTime),
    InfoColumn(u"EndTime", tcTime),
    InfoClob(u"Definition"),
    InfoColumn(u"LastRun", tcTimestamp),
    InfoColumn(u"NextRun", tcTimestamp),
    InfoColumn(u"Enabled", tcBoolean),
    InfoClob(u"CreateSQL", true),
    InfoClob(u"DropSQL", true)};
constexpr std::array<std::u16string_view, 1> JobsIndexes{u"Name"};
constexpr TWYVInfoTable JobsTable{u"Jobs", JobsColumns, JobsIndexes};

// Position is meaning here: day 1 is Monday and month 1 is January, because the entry for number n
// is read at n - 1. The same texts go into the CREATE JOB statement.
constexpr std::array<std::u16string_view, 7> DayShortNames{u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat", u"Sun"};
constexpr std::array<std::u16string_view, 12> MonthShortNames{u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                                              u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
// Entry n - 1 names DayOfMonth value n, so 5 stands for the last such weekday of the month, not
// the fifth.
constexpr std::array<std::u16string_view, 5> OrdinalNames{u"First", u"Second", u"Third", u"Fourth", u"Last"};

constexpr int64_t MSecsPerHour = 3'600'000;
constexpr int64_t MSecsPerMinute = 60'000;
constexpr int32_t MinutesPerDay = 1440;

// Candidates NextRun tries before it gives up (answers 0).
constexpr int32_t MaxNextRunSteps = 1'000'000;

// The first and last day number a monthly day number may name.
constexpr int32_t MinDayNumber = 1;
constexpr int32_t MaxDayNumber = 31;

// These helpers take a time of day in milliseconds. For 09:30, which is 34,200,000, HourOf gives
// 9, MinuteOf gives 30 and MinuteOfDay gives 570.
constexpr int64_t HourOf(int64_t Time) { return Time / MSecsPerHour; }
constexpr int64_t MinuteOf(int64_t Time) { return (Time / MSecsPerMinute) % 60; }
constexpr int64_t SecondOf(int64_t Time) { return (Time / 1000) % 60; }
constexpr int64_t MinuteOfDay(int64_t Time) { return Time / MSecsPerMinute; }

// Types that run only on the set weekdays.
constexpr bool RunsOnWeekdays(int32_t RunType) {
  // The range test relies on the numeric order of the run types: a type added between jrEveryWeeks
  // and jrEveryMinutes would count as a weekday type at once.
  return RunType == jrDaily || RunType == jrWeekly || (RunType >= jrEveryWeeks && RunType <= jrEveryMinutes);
}

// Types that get every weekday when a stored record sets none.
constexpr bool FillsEmptyDays(int32_t RunType) {
  // Weekly types are left out on purpose of the range: a weekly record without days stays empty
  // after Load, and NextRun then answers 0 for it.
  return RunType == jrDaily || (RunType >= jrHourly && RunType <= jrEveryMinutes);
}

// Set and Names must both hold Count entries. The separator goes in only once the text has
// content, so Monday and Wednesday give "Mon, Wed" and no set entry gives an empty text.
std::u16string JoinNames(const bool* Set, const std::u16string_view* Names, size_t Count) {
  std::u16string text;
  for (size_t i = 0; i < Count; ++i) {
    if (!Set[i]) continue;
    if (!text.empty()) text += u", ";
    text += Names[i];
  }
  return text;
}

}  // namespace

// The routine is owned by the job and points back to it, so the job must outlive any use of the
// routine. The pointer is set here and the other methods use it without a null test.
TWYVJob::TWYVJob(TWYVConfigObject* OwnerConfig)
    : TWYVLockableConfigObject(OwnerConfig),
      FDefinition(std::make_unique<TWYVJobRoutine>(this)),
      FRoutineVersion(GetConfigVersion()) {}

TWYVJob::~TWYVJob() = default;

// --- Setters -----------------------------------------------------------------------------------------

void TWYVJob::SetEnabled(bool Value) {
  if (Value == FEnabled) return;
  FEnabled = Value;
  SetModified(true);
}

void TWYVJob::SetUserVersion(Currency Value) {
  if (Value == FUserVersion) return;
  FUserVersion = Value;
  SetModified(true);
}

TWYVUser* TWYVJob::RunUser() {
  // The result is cached, including the fallback to the system user when the name is not found.
  // FRunUserName keeps the stored name in that case. The cache is dropped by ResetReferences,
  // Assign, Load and the two reference methods below.
  if (FRunUser != nullptr) return FRunUser;
  TWYVConfig* config = Config();
  if (config == nullptr) return nullptr;
  FRunUser = static_cast<TWYVUser*>(config->Users()->FindByName(FRunUserName, false));
  if (FRunUser == nullptr) FRunUser = config->SystemUser();
  return FRunUser;
}

void TWYVJob::SetRunUser(TWYVUser* Value) {
  // The cached pointer is replaced even when the name is the same, since another object may now
  // carry that name. Only a changed name, compared without regard to case, marks the job modified.
  FRunUser = Value;
  const std::u16string name = Value != nullptr ? Value->GetName() : std::u16string();
  if (SameTextCaseInsensitive(name, FRunUserName)) return;
  FRunUserName = name;
  SetModified(true);
}

void TWYVJob::SetRunCategory(std::u16string_view Value) {
  // A change of case alone is ignored, so the category keeps its earlier spelling.
  if (SameTextCaseInsensitive(Value, FRunCategory)) return;
  FRunCategory = Value;
  SetModified(true);
}

// Each generated setter leaves an unchanged job unmodified. As they all end in SetModified,
// recording a last run or a lock slot also renews the routine version. No range is tested here;
// Validate, Load and NextRun deal with bad values.
#define WYV_JOB_SETTER(Name, Field, Type) \
  void TWYVJob::Set##Name(Type Value) {   \
    if (Value == Field) return;           \
    Field = Value;                        \
    SetModified(true);                    \
  }
WYV_JOB_SETTER(RunType, FRunType, int32_t)
WYV_JOB_SETTER(StartDate, FStartDate, int32_t)
WYV_JOB_SETTER(EndDate, FEndDate, int32_t)
WYV_JOB_SETTER(Interval, FInterval, int32_t)
WYV_JOB_SETTER(DayNumber, FDayNumber, int32_t)
WYV_JOB_SETTER(DayOfMonth, FDayOfMonth, int32_t)
WYV_JOB_SETTER(DayOfWeek, FDayOfWeek, int32_t)
WYV_JOB_SETTER(LastRun, FLastRun, int64_t)
WYV_JOB_SETTER(LockSlot, FLockSlot, int32_t)
#undef WYV_JOB_SETTER

void TWYVJob::SetStartTime(int32_t Value) {
  // The millisecond part is settled before the comparison, so two values within the same second
  // count as equal and do not mark the job modified.
  SetTimeMilliseconds(Value, 0);
  if (Value == FStartTime) return;
  FStartTime = Value;
  SetModified(true);
}

void TWYVJob::SetEndTime(int32_t Value) {
  // The end takes 999 milliseconds because the window includes its end: with an end of 17:00:00
  // the job may still run during that whole second.
  SetTimeMilliseconds(Value, 999);
  if (Value == FEndTime) return;
  FEndTime = Value;
  SetModified(true);
}

bool TWYVJob::GetDays(int32_t Index) const noexcept {
  // Days count from 1 (Monday) to 7 (Sunday). Any other index answers false instead of reading
  // outside the array.
  return Index >= 1 && Index <= 7 && FDays[size_t(Index - 1)];
}

void TWYVJob::SetDays(int32_t Index, bool Value) {
  // An index outside 1 to 7 is ignored without an error, and setting a day to the value it has
  // does not mark the job modified.
  if (Index < 1 || Index > 7 || FDays[size_t(Index - 1)] == Value) return;
  FDays[size_t(Index - 1)] = Value;
  SetModified(true);
}

bool TWYVJob::GetMonths(int32_t Index) const noexcept {
  return Index >= 1 && Index <= 12 && FMonths[size_t(Index - 1)];
}

void TWYVJob::SetMonths(int32_t Index, bool Value) {
  if (Index < 1 || Index > 12 || FMonths[size_t(Index - 1)] == Value) return;
  FMonths[size_t(Index - 1)] = Value;
  SetModified(true);
}

void TWYVJob::SetModified(bool Value) {
  // The routine version follows the configuration version at the time of the change. Clearing the
  // modified state leaves it alone.
  if (Value) FRoutineVersion = GetConfigVersion();
  TWYVLockableConfigObject::SetModified(Value);
}

// --- Names ---------------------------------------------------------------------------------------------

std::u16string TWYVJob::DayNames() const { return JoinNames(FDays.data(), DayShortNames.data(), FDays.size()); }

std::u16string TWYVJob::MonthNames() const {
  return JoinNames(FMonths.data(), MonthShortNames.data(), FMonths.size());
}

std::u16string TWYVJob::DayOfMonthName() const {
  std::u16string text;
  // Numbers outside the tables add no name, but the space between the two parts stays. DayOfMonth
  // 5 with DayOfWeek 1 gives "Last Mon".
  if (FDayOfMonth >= 1 && FDayOfMonth <= 5) text = OrdinalNames[size_t(FDayOfMonth - 1)];
  text += u' ';
  if (FDayOfWeek >= 1 && FDayOfWeek <= 7) text += DayShortNames[size_t(FDayOfWeek - 1)];
  return text;
}

void TWYVJob::DayNumberError() {
  MetadataError(
      FormatPlaceholders(SDayNumberRange, {IntegerToString(MinDayNumber), IntegerToString(MaxDayNumber)}));
}

// --- Scheduling ---------------------------------------------------------------------------------------------

bool TWYVJob::AnyDaySet() const noexcept { return std::find(FDays.begin(), FDays.end(), true) != FDays.end(); }

bool TWYVJob::AnyMonthSet() const noexcept {
  return std::find(FMonths.begin(), FMonths.end(), true) != FMonths.end();
}

bool TWYVJob::MonthlyDayMatches(int32_t Date) const {
  // A nonzero DayOfMonth selects the "nth weekday" rule and the plain day number is then not
  // looked at. With the day-number rule, 31 matches 30 April, as 30 is below 31 and is the month's
  // end.
  if (FDayOfMonth != 0) return IsNthWeekdayOfMonth(Date, FDayOfMonth, FDayOfWeek);
  int32_t year, month, day;
  DecodeDate(Date, year, month, day);
  // A day number beyond a short month falls on that month's last day.
  return day == FDayNumber || (day < FDayNumber && Date == EndOfMonth(Date));
}

bool TWYVJob::RequiresScheduling(bool IsStartup) {
  // Without a configuration the clock is read directly, so a job that is not attached to one can
  // still be tested.
  TWYVConfig* config = Config();
  return RequiresScheduling(IsStartup, config != nullptr ? config->CurrentTimestamp() : CurrentTimestamp(false));
}

bool TWYVJob::RequiresScheduling(bool IsStartup, int64_t Now) {
  const int32_t today = TimestampToDate(Now);
  const int64_t time = TimestampToTime(Now);
  // Both ends of the date range and of the time window below are included.
  const bool inDates = FStartDate <= today && today <= FEndDate;
  // The startup call and the regular call never pick the same job: a server-start job is due only
  // here, whatever the time window says, and falls to the default case of the switch otherwise.
  if (IsStartup) return FRunType == jrAtServerStart && inDates;
  const bool inTimes = FStartTime <= time && time <= FEndTime;
  const int64_t lastDay = TimestampToDate(FLastRun);
  const int64_t lastTime = TimestampToTime(FLastRun);
  // The weekday is asked for only when the day number is positive; day 0 or less counts as a day
  // that is not set.
  const bool daySet = today > 0 && GetDays(wyv::DayOfWeek(today));
  // Types 1 to 3 run at most once a day.
  const bool dailyTail = inTimes && lastDay < today;
  switch (FRunType) {
    // A last run of 0 means the job has not run yet, which is what keeps a one-time job from
    // starting twice.
    case jrOnce: return FLastRun == 0 && inDates && inTimes;
    case jrDaily:
    case jrWeekly: return daySet && inDates && dailyTail;
    case jrMonthly: {
      if (!inDates || today <= 0) return false;
      int32_t year, month, day;
      DecodeDate(today, year, month, day);
      return GetMonths(month) && MonthlyDayMatches(today) && dailyTail;
    }
    case jrEveryDays:
    case jrEveryWeeks:
    case jrHourly:
    case jrEveryHours:
    case jrEveryMinutes: break;
    default: return false;
  }
  if (!inDates || !inTimes) return false;
  // Every-days jobs count days only and take no notice of the weekday settings; the other four
  // types that reach this point need the weekday set.
  if (FRunType != jrEveryDays && !daySet) return false;
  // Negative when the last run lies after today, for example once the clock was set back. The hour
  // and minute types then answer false until the clock catches up.
  const int64_t days = int64_t(today) - lastDay;
  switch (FRunType) {
    case jrEveryDays: return days >= FInterval;
    case jrEveryWeeks: return days >= 7 * int64_t(FInterval);
    case jrHourly:
      if (days < 0) return false;
      // Hours are compared by number, not by elapsed time: after a run at 10:50 the job is due
      // again from 11:00, provided the start time's minute has been reached.
      if (days == 0 && HourOf(time) < HourOf(lastTime) + 1) return false;
      return MinuteOf(time) >= MinuteOf(FStartTime);
    case jrEveryHours:
      // Hours are counted across days. With an interval of 6 and a last run at 22:00 yesterday,
      // 04:00 today gives 24 + 4 = 28 against 22 + 6 = 28, so the job is due.
      if (days < 0 || 24 * days + HourOf(time) < HourOf(lastTime) + FInterval) return false;
      return MinuteOf(time) >= MinuteOf(FStartTime);
    default: {
      // Minutes since the last run, across days: a job every 30 minutes
      // that ran at 23:50 is due at 00:20, not at 00:00.
      const int64_t minutes = MinutesPerDay * days + MinuteOfDay(time) - MinuteOfDay(lastTime);
      return minutes >= 0 && minutes >= FInterval;
    }
  }
}

int64_t TWYVJob::NextRun() {
  TWYVConfig* config = Config();
  return NextRun(config != nullptr ? config->CurrentTimestamp() : CurrentTimestamp(false));
}

int64_t TWYVJob::NextRun(int64_t Now) {
  // An answer of 0 means that there is no next run. An empty time window ends the search here,
  // since the steps below need room between start and end.
  if (FStartTime >= FEndTime) return 0;
  // Jobs that run at server start have no clock time, so they get 0 as well.
  if (FRunType < jrOnce || FRunType > jrEveryMinutes) return 0;
  // Without a positive interval a candidate of these types never moves on.
  if ((FRunType == jrEveryHours || FRunType == jrEveryMinutes) && FInterval < 1) return 0;
  if (FRunType == jrOnce && FLastRun != 0) return 0;
  // Rules that accept no day at all answer at once instead of walking
  // every day up to EndDate.
  if (RunsOnWeekdays(FRunType) && !AnyDaySet()) return 0;
  if (FRunType == jrMonthly) {
    if (!AnyMonthSet()) return 0;
    // With the day-number rule only the lower bound matters: a number above 31 would still match
    // the last day of each month. With the weekday rule both the ordinal and the weekday must be
    // in range.
    if (FDayOfMonth == 0 ? FDayNumber < MinDayNumber
                         : FDayOfMonth < jdFirst || FDayOfMonth > jdLast || FDayOfWeek < 1 || FDayOfWeek > 7)
      return 0;
  }

  // Starting from the later of the two keeps the answer from lying before the last run, even if
  // the clock was set back, and keeps the day difference in the loop from being negative.
  const int64_t base = std::max(FLastRun, Now);
  const int64_t lastDay = TimestampToDate(FLastRun);
  const int64_t lastTime = TimestampToTime(FLastRun);
  int64_t day = TimestampToDate(base);
  int64_t time = TimestampToTime(base);
  if (day < FStartDate) {
    day = FStartDate;
    time = FStartTime;
  } else {
    time = std::max<int64_t>(FStartTime, time);
  }
  // Types 4 and 5 accept no day up to the last run's day plus the
  // interval: go to the first day after it at once.
  if (FRunType == jrEveryDays || FRunType == jrEveryWeeks) {
    // The sum is made in 64 bits so that a large interval cannot overflow. The + 1 fits the strict
    // comparisons in the loop, which refuse the day that equals last day plus interval.
    const int64_t first = lastDay + (FRunType == jrEveryDays ? 1 : 7) * int64_t(FInterval) + 1;
    if (day < first) {
      day = first;
      time = FStartTime;
    }
  }

  // Every rule above accepts a candidate within a year of steps; the bound
  // only keeps a damaged record from walking towards day 2,147,483,647.
  for (int32_t steps = 0; steps < MaxNextRunSteps; ++steps) {
    if (day > FEndDate) return 0;
    // Once the window has closed, the search goes on at the start time of the next day. The end
    // date is tested again before that day is considered.
    if (time > FEndTime) {
      ++day;
      time = FStartTime;
      continue;
    }
    // A step over midnight can leave a time before the window opens; it is raised to the start
    // time here.
    time = std::max<int64_t>(FStartTime, time);
    const int32_t date = int32_t(day);
    const bool daySet = date > 0 && GetDays(wyv::DayOfWeek(date));
    bool accepted = false;
    switch (FRunType) {
      // The first candidate inside the dates and the window will do, as a one-time job that has
      // already run was turned away above.
      case jrOnce: accepted = true; break;
      case jrDaily:
      case jrWeekly: accepted = daySet; break;
      case jrMonthly: {
        int32_t year, month, dayOfMonth;
        DecodeDate(date, year, month, dayOfMonth);
        accepted = date > 0 && GetMonths(month) && MonthlyDayMatches(date);
        break;
      }
      case jrEveryDays: accepted = lastDay + FInterval < day; break;
      case jrEveryWeeks: accepted = daySet && lastDay + 7 * int64_t(FInterval) < day; break;
      default: break;
    }
    if (accepted) return day * MSecsPerDay + time;
    // Types below jrHourly get one candidate a day. An hour or minute job on a weekday that is not
    // set skips the rest of that day too.
    if (FRunType < jrHourly || !daySet) {
      ++day;
      time = FStartTime;
      continue;
    }
    // Types 6 to 8 on a set weekday: accepted once enough time has passed
    // since the last run (counted across days), else moved on by the
    // interval.
    const int64_t days = day - lastDay;
    // The day difference cannot be negative here, so any later day satisfies the hourly rule and
    // only a run on the same day needs the hour test.
    if (FRunType == jrHourly)
      accepted = days > 0 || HourOf(time) >= HourOf(lastTime) + 1;
    else if (FRunType == jrEveryHours)
      accepted = 24 * days + HourOf(time) - HourOf(lastTime) >= FInterval;
    else
      accepted = MinutesPerDay * days + MinuteOfDay(time) - MinuteOfDay(lastTime) >= FInterval;
    if (accepted) return day * MSecsPerDay + time;
    const int64_t step = FRunType == jrEveryMinutes ? FInterval * MSecsPerMinute
                                                     : (FRunType == jrHourly ? 1 : FInterval) * MSecsPerHour;
    // Day and time are joined into one timestamp before the step is added, so passing midnight
    // carries into the day.
    const int64_t moved = day * MSecsPerDay + time + step;
    day = moved / MSecsPerDay;
    const int64_t movedTime = moved % MSecsPerDay;
    // The new time is lined up with the start time: minutes for the hour types, seconds for the
    // minute type. Take an hourly job with start 08:15, last run 10:15 and Now 10:40. The
    // candidate 10:40 is refused, moves to 11:40, becomes 11:15 and is accepted.
    time = FRunType == jrEveryMinutes
               ? HourOf(movedTime) * MSecsPerHour + MinuteOf(movedTime) * MSecsPerMinute + SecondOf(FStartTime) * 1000
               : HourOf(movedTime) * MSecsPerHour + MinuteOf(FStartTime) * MSecsPerMinute;
  }
  return 0;
}

// --- Locks, references and the stored record -------------------------------------------------------------

int32_t TWYVJob::GetLockOffset(TWYVLockType LockType) { return SlottedLockOffset(JobLockBase, FLockSlot, LockType); }

int32_t TWYVJob::GetLockRange(TWYVLockType LockType) { return SlottedLockRange(FLockSlot, LockType); }

void TWYVJob::ResetReferences() {
  TWYVLockableConfigObject::ResetReferences();
  // The user object may be going away, so it is looked up again by name at the next call of
  // RunUser.
  FRunUser = nullptr;
  FPrepareError = false;
}

void TWYVJob::Assign(TWYVConfigObject* FromObject, bool CopyReferences) {
  TWYVLockableConfigObject::Assign(FromObject, CopyReferences);
  auto* from = dynamic_cast<TWYVJob*>(FromObject);
  // A source of another class passes on only what the base class copies.
  if (from == nullptr) return;
  FUserVersion = from->FUserVersion;
  FRunUserName = from->FRunUserName;
  FRunUser = nullptr;
  FRunCategory = from->FRunCategory;
  FRunType = from->FRunType;
  FStartDate = from->FStartDate;
  FEndDate = from->FEndDate;
  FStartTime = from->FStartTime;
  FEndTime = from->FEndTime;
  FInterval = from->FInterval;
  FDays = from->FDays;
  FDayNumber = from->FDayNumber;
  FDayOfMonth = from->FDayOfMonth;
  FDayOfWeek = from->FDayOfWeek;
  FMonths = from->FMonths;
  // Only the text is copied: a tree compiled for this job's old text goes.
  FDefinition->Decompile();
  FDefinition->Assign(*from->FDefinition, false);
  // The lock slot is not copied along with these fields: two jobs with one slot would lock the
  // same bytes.
  FLastRun = from->FLastRun;
  FRoutineVersion = from->FRoutineVersion;
}

void TWYVJob::Save(TWYVMemoryStream& Stream, bool CRCOnly) {
  // CRCOnly matters only to the base class; all the fields below are written either way, so the
  // last run and the lock slot are part of what a checksum covers.
  TWYVLockableConfigObject::Save(Stream, CRCOnly);
  // The versions are written only where a body of this version is read
  // with them.
  const bool current = GetConfigVersion().Raw >= WYV_ATTRIBUTES_VERSION_RAW;
  if (current) Stream.WriteCurrency(FUserVersion.Raw);
  Stream.WriteString(FRunUserName);
  Stream.WriteString(FRunCategory);
  Stream.WriteInteger(FRunType);
  Stream.WriteInteger(FStartDate);
  Stream.WriteInteger(FEndDate);
  Stream.WriteInteger(FStartTime);
  Stream.WriteInteger(FEndTime);
  Stream.WriteInteger(FInterval);
  for (bool day : FDays) Stream.WriteBoolean(day);
  Stream.WriteInteger(FDayNumber);
  Stream.WriteInteger(FDayOfMonth);
  Stream.WriteInteger(FDayOfWeek);
  for (bool month : FMonths) Stream.WriteBoolean(month);
  FDefinition->Save(Stream);
  Stream.WriteLargeInt(FLastRun);
  if (current) Stream.WriteCurrency(FRoutineVersion.Raw);
  Stream.WriteInteger(FLockSlot);
}

void TWYVJob::Load(TWYVMemoryStream& Stream) {
  TWYVLockableConfigObject::Load(Stream);
  const Currency version = GetConfigVersion();
  const bool current = version.Raw >= WYV_ATTRIBUTES_VERSION_RAW;
  // Older bodies carry no user version, so the job gets 1. Reading one anyway would shift every
  // field after it.
  FUserVersion = current ? Currency::FromRaw(Stream.ReadCurrency()) : Currency::FromUnits(1);
  Stream.ReadString(FRunUserName);
  FRunUser = nullptr;
  Stream.ReadString(FRunCategory);
  FRunType = Stream.ReadInteger();
  FStartDate = Stream.ReadInteger();
  FEndDate = Stream.ReadInteger();
  FStartTime = Stream.ReadInteger();
  FEndTime = Stream.ReadInteger();
  FInterval = Stream.ReadInteger();
  for (bool& day : FDays) day = Stream.ReadBoolean();
  // This has to follow the reading of the run type and all seven days. The fields are filled
  // directly, so loading does not mark the job modified.
  if (FillsEmptyDays(FRunType) && !AnyDaySet()) FDays.fill(true);
  FDayNumber = Stream.ReadInteger();
  FDayOfMonth = Stream.ReadInteger();
  FDayOfWeek = Stream.ReadInteger();
  for (bool& month : FMonths) month = Stream.ReadBoolean();
  FDefinition->Load(Stream);
  FLastRun = Stream.ReadLargeInt();
  // A routine of an older body was written by that body's engine.
  FRoutineVersion = current ? Currency::FromRaw(Stream.ReadCurrency()) : version;
  const int32_t slot = Stream.ReadInteger();
  // A slot outside the file's job ranges would lay this job's bytes over
  // another object's.
  if (!IsValidConfigLockSlot(slot)) MetadataError(FormatPlaceholders(SInvalidLockSlot, {IntegerToString(slot)}));
  // Stored only after the test above, so a refused record leaves the earlier slot in place.
  FLockSlot = slot;
}

void TWYVJob::Compile() {
  TWYVConfig* config = Config();
  if (config == nullptr) MetadataError(SCatalogNotRead);
  // The configuration's own database pointer is preferred; the lookup by name serves when it is
  // not set.
  TWYVDatabaseContainer* database = config->ConfigDatabase();
  if (database == nullptr)
    database = static_cast<TWYVDatabaseContainer*>(config->Databases()->FindByName(u"Configuration", true));
  auto* catalog = dynamic_cast<TWYVCatalog*>(database->Catalog());
  if (catalog == nullptr) database->CatalogNotReadError();
  // The catalog must be bound before the routine is compiled, as the routine's names are resolved
  // against it.
  FDefinition->BindCatalog(catalog);
  FDefinition->Compile();
}

void TWYVJob::Decompile() { FDefinition->Decompile(); }

void TWYVJob::Validate() {
  TWYVLockableConfigObject::Validate();
  // The day number is tested only where it is used: for a monthly job without an ordinal weekday.
  // Other jobs may hold any value in that field.
  if (FRunType == jrMonthly && FDayOfMonth == 0 && (FDayNumber < MinDayNumber || FDayNumber > MaxDayNumber))
    DayNumberError();
}

bool TWYVJob::IsRunUser(TWYVConfigObject* SourceObject) {
  // The comparison is by name, not by pointer, so it also works while the run user has not been
  // looked up yet.
  return dynamic_cast<TWYVUser*>(SourceObject) != nullptr &&
         SameTextCaseInsensitive(SourceObject->GetName(), FRunUserName);
}

void TWYVJob::AddDependency(TWYVConfigObject* SourceObject) {
  if (IsRunUser(SourceObject)) SourceObject->RegisterDependent(this);
}

void TWYVJob::AlterReference(TWYVConfigObject* SourceObject, std::u16string_view NewName) {
  if (!IsRunUser(SourceObject)) return;
  // Name and cached pointer change together; a pointer left behind would make RunUser go on
  // answering the earlier object.
  FRunUserName = NewName;
  FRunUser = nullptr;
  SetModified(true);
}

void TWYVJob::DropReference(TWYVConfigObject* SourceObject) {
  if (!IsRunUser(SourceObject)) return;
  FRunUserName.clear();
  FRunUser = nullptr;
  SetModified(true);
}

// --- SQL text --------------------------------------------------------------------------------------------

std::u16string TWYVJob::RunTypeClause() const {
  const std::u16string days = UpperCaseText(DayNames());
  const std::u16string n = IntegerToString(FInterval);
  // The clause is built from the fields the type uses. An interval of 2 with Monday and Wednesday
  // set gives "EVERY 2 WEEKS ON MON, WED".
  switch (FRunType) {
    case jrOnce: return u"ONCE";
    case jrDaily: return u"DAILY ON " + days;
    case jrWeekly: return u"WEEKLY ON " + days;
    case jrMonthly: {
      std::u16string text = u"MONTHLY";
      // DayOfMonth 5 and DayOfWeek 5 with January and July set give "MONTHLY ON LAST FRI OF JAN,
      // JUL"; a DayOfMonth of 0 uses the day number instead.
      text += FDayOfMonth == 0 ? u" ON DAY " + IntegerToString(FDayNumber) : u" ON " + UpperCaseText(DayOfMonthName());
      return text + u" OF " + UpperCaseText(MonthNames());
    }
    case jrEveryDays: return u"EVERY " + n + u" DAYS";
    case jrEveryWeeks: return u"EVERY " + n + u" WEEKS ON " + days;
    case jrHourly: return u"HOURLY ON " + days;
    case jrEveryHours: return u"EVERY " + n + u" HOURS ON " + days;
    case jrEveryMinutes: return u"EVERY " + n + u" MINUTES ON " + days;
    case jrAtServerStart: return u"AT SERVER START";
    default: return {};
  }
}

std::u16string TWYVJob::GetCreateSQL(bool, bool, bool) {
  const std::u16string lineEnd = u"\r\n";
  TWYVUser* runUser = RunUser();
  // The text names the user the job would really run as, so the system user appears when the
  // stored one is not found. The stored name is used only without a configuration or system user.
  const std::u16string runUserName = runUser != nullptr ? runUser->GetName() : FRunUserName;
  std::u16string text = u"CREATE JOB " + QuoteText(FName, u'"');
  text += lineEnd + u"RUN AS " + QuoteText(runUserName, u'"');
  text += lineEnd + u"FROM DATE " + QuoteText(DateToString(FStartDate), u'\'') + u" TO DATE " +
          QuoteText(DateToString(FEndDate), u'\'');
  if (const std::u16string clause = RunTypeClause(); !clause.empty()) text += lineEnd + clause;
  text += lineEnd + u"BETWEEN TIME " + QuoteText(TimeToString(FStartTime, true), u'\'') + u" AND TIME " +
          QuoteText(TimeToString(FEndTime, true), u'\'');
  // Category, body, description and attributes are left out when empty, while the version is
  // always written. The last run does not appear in the statement.
  if (!FRunCategory.empty()) text += lineEnd + u"CATEGORY " + QuoteText(FRunCategory, u'\'');
  if (const std::u16string body = FDefinition->GetBodyText(); !body.empty()) text += lineEnd + body;
  if (const std::u16string description = TrimSQLText(Description()); !description.empty())
    text += lineEnd + u"DESCRIPTION " + QuoteText(description, u'\'');
  text += lineEnd + u"VERSION " + DecimalToString(2, FUserVersion);
  if (const std::u16string attributes = TrimSQLText(Attributes()); !attributes.empty())
    text += lineEnd + u"ATTRIBUTES " + QuoteText(attributes, u'\'');
  return text;
}

std::u16string TWYVJob::GetDropSQL(bool, bool) { return u"DROP JOB " + QuoteText(FName, u'"'); }

int64_t TWYVJob::GetMemorySize() {
  // The base class counts its own part, so only the size this class adds is counted here. Each
  // character of the two names takes two bytes.
  return TWYVLockableConfigObject::GetMemorySize() + int64_t(sizeof(*this) - sizeof(TWYVLockableConfigObject)) +
         2 * int64_t(FRunUserName.size() + FRunCategory.size()) + FDefinition->GetMemorySize();
}

const TWYVInfoTable* TWYVJobs::GetInfoTable() { return &JobsTable; }

}  // namespace wyv
