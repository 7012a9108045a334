// Jobs: stored SQL routines that the database server runs by itself on a
// schedule, as a given user. The server's scheduler asks every job once a
// minute whether it is due (RequiresScheduling) and the Jobs information
// table shows when it will run next (NextRun). Dates and times are local:
// day numbers, milliseconds of the day and Int64 time stamps; "now" comes
// from the configuration's clock (TWYVConfig::CurrentTimestamp), so tests
// can fix it.
//
// Run types (Interval counts days, weeks, hours or minutes by type):
//   0 once          3 monthly          6 hourly             9 at every server start
//   1 daily         4 every n days     7 every n hours
//   2 weekly        5 every n weeks    8 every n minutes
// Types 1, 2, 5, 6, 7 and 8 run only on the set weekdays, type 3 only in the
// set months, on a day number or on an ordinal weekday (first .. fourth,
// last).
//
// Stored record (after the lockable record; the same fields in CRC mode). A
// body of a given version is written with exactly the fields that a body of
// that version is read with; UserVersion and RoutineVersion only from 2.04:
//   1 UserVersion (Currency, from body version 2.04)       10 Days 1..7 (7 Booleans)
//   2 RunUserName (string)                                  11 DayNumber (Int32)
//   3 RunCategory (string)                                  12 DayOfMonth (Int32)
//   4 RunType (Int32)                                       13 DayOfWeek (Int32)
//   5 StartDate (Int32)  6 EndDate (Int32)                  14 Months 1..12 (12 Booleans)
//   7 StartTime (Int32)  8 EndTime (Int32)                  15 the routine's text (string)
//   9 Interval (Int32)                                      16 LastRun (Int64)
//   17 RoutineVersion (Currency, from 2.04; older bodies: their own version)
//   18 LockSlot (Int32, 1 .. 4,096)
// A job of type 1, 6, 7 or 8 read without any weekday gets all seven.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/catalog/config/wyvconfigobjects.h"
#include "engine/catalog/config/wyvjobroutine.h"
#include "engine/foundation/values/wyvcurrency.h"

namespace wyv {

class TWYVUser;

// Run types.
inline constexpr int32_t jrOnce = 0;
inline constexpr int32_t jrDaily = 1;
inline constexpr int32_t jrWeekly = 2;
inline constexpr int32_t jrMonthly = 3;
inline constexpr int32_t jrEveryDays = 4;
inline constexpr int32_t jrEveryWeeks = 5;
inline constexpr int32_t jrHourly = 6;
inline constexpr int32_t jrEveryHours = 7;
inline constexpr int32_t jrEveryMinutes = 8;
inline constexpr int32_t jrAtServerStart = 9;

// Ordinals of a monthly job's weekday (DayOfMonth); 0 uses DayNumber.
inline constexpr int32_t jdFirst = 1;
inline constexpr int32_t jdLast = 5;

class TWYVJob : public TWYVLockableConfigObject {
 public:
  // Enabled, UserVersion 1.00, an empty routine owned by the job, and
  // RoutineVersion the configuration's version.
  explicit TWYVJob(TWYVConfigObject* OwnerConfig = nullptr);
  ~TWYVJob() override;

  // Every setter stores a changed value and marks the job modified, unless
  // it says otherwise.
  // Not stored.
  bool Enabled() const noexcept { return FEnabled; }
  void SetEnabled(bool Value);
  Currency UserVersion() const noexcept { return FUserVersion; }
  void SetUserVersion(Currency Value);
  // The user named RunUserName, else the System user (null without a
  // configuration).
  TWYVUser* RunUser();
  // Stores the user; the name only when it differs ignoring case.
  void SetRunUser(TWYVUser* Value);
  const std::u16string& RunUserName() const noexcept { return FRunUserName; }
  const std::u16string& RunCategory() const noexcept { return FRunCategory; }
  // Takes only a text that differs ignoring case.
  void SetRunCategory(std::u16string_view Value);
  int32_t RunType() const noexcept { return FRunType; }
  void SetRunType(int32_t Value);
  int32_t StartDate() const noexcept { return FStartDate; }
  void SetStartDate(int32_t Value);
  int32_t EndDate() const noexcept { return FEndDate; }
  void SetEndDate(int32_t Value);
  int32_t StartTime() const noexcept { return FStartTime; }
  // Stored with its milliseconds set to 0.
  void SetStartTime(int32_t Value);
  int32_t EndTime() const noexcept { return FEndTime; }
  // Stored with its milliseconds set to 999.
  void SetEndTime(int32_t Value);
  int32_t Interval() const noexcept { return FInterval; }
  void SetInterval(int32_t Value);
  // Weekday Index 1 Monday .. 7 Sunday (false / ignored outside).
  bool GetDays(int32_t Index) const noexcept;
  void SetDays(int32_t Index, bool Value);
  int32_t DayNumber() const noexcept { return FDayNumber; }
  void SetDayNumber(int32_t Value);
  int32_t DayOfMonth() const noexcept { return FDayOfMonth; }
  void SetDayOfMonth(int32_t Value);
  int32_t DayOfWeek() const noexcept { return FDayOfWeek; }
  void SetDayOfWeek(int32_t Value);
  // Month Index 1 January .. 12 December (false / ignored outside).
  bool GetMonths(int32_t Index) const noexcept;
  void SetMonths(int32_t Index, bool Value);
  TWYVJobRoutine* Definition() const noexcept { return FDefinition.get(); }
  // Time stamp of the last run; 0 never.
  int64_t LastRun() const noexcept { return FLastRun; }
  void SetLastRun(int64_t Value);
  // The configuration's version at the job's last change.
  Currency RoutineVersion() const noexcept { return FRoutineVersion; }
  // Run state of the scheduler: not stored, never marks the job modified.
  // Set by the server's scheduler and cleared by the job's own thread, so
  // both flags are read and written across threads.
  bool InProgress() const noexcept { return FInProgress.load(); }
  void SetInProgress(bool Value) noexcept { FInProgress.store(Value); }
  bool PrepareError() const noexcept { return FPrepareError.load(); }
  void SetPrepareError(bool Value) noexcept { FPrepareError.store(Value); }
  int32_t LockSlot() const noexcept { return FLockSlot; }
  void SetLockSlot(int32_t Value);

  // Binds the routine to the catalog of the configuration database
  // ("Configuration") and compiles it: 401 without that database, 100 while
  // its catalog is not read, 700 for an error in the text (at its line and
  // column, "<job> job" in the message).
  void Compile() override;
  // Drops the compiled form; the text stays.
  void Decompile() override;

  // "Mon, Tue" .. of the set weekdays; "Jan, Feb" .. of the set months;
  // "First Mon" .. "Last Sun" (ordinal, blank, weekday; a part outside its
  // range is empty).
  std::u16string DayNames() const;
  std::u16string MonthNames() const;
  std::u16string DayOfMonthName() const;
  // 100 "Day number for month must be between 1 and 31".
  virtual void DayNumberError();

  // Whether the job is due at the configuration's current time; at
  // start-up only jobs of type 9 are.
  bool RequiresScheduling(bool IsStartup);
  bool RequiresScheduling(bool IsStartup, int64_t Now);
  // The time stamp of the next run after the configuration's current time
  // (or after the last run, when later); 0 when none: StartTime not before
  // EndTime, type 9 or unknown, a job of type 0 that has run, an interval
  // below 1 for types 7 and 8, no day left before EndDate.
  int64_t NextRun();
  int64_t NextRun(int64_t Now);

  std::u16string GetTypeName() override { return u"job"; }
  bool GetUseAttributes() override { return true; }
  // A change also makes the configuration's version the routine's.
  void SetModified(bool Value) override;
  // The shared/exclusive range of the job's slot in the configuration
  // lock file.
  int32_t GetLockOffset(TWYVLockType LockType) override;
  int32_t GetLockRange(TWYVLockType LockType) override;
  void ResetReferences() override;
  // Every stored field but LockSlot.
  void Assign(TWYVConfigObject* FromObject, bool CopyReferences) override;
  void Save(TWYVMemoryStream& Stream, bool CRCOnly) override;
  // A stored lock slot outside 1 .. 4,096 is refused (100).
  void Load(TWYVMemoryStream& Stream) override;
  // The name rules; a monthly job on a day number needs 1 .. 31.
  void Validate() override;
  // The run user (by name) gets the job as a dependent / is renamed /
  // is cleared (the job then runs as System).
  void AddDependency(TWYVConfigObject* SourceObject) override;
  void AlterReference(TWYVConfigObject* SourceObject, std::u16string_view NewName) override;
  void DropReference(TWYVConfigObject* SourceObject) override;
  // CREATE JOB "name", RUN AS, FROM DATE .. TO DATE .., the run-type
  // clause, BETWEEN TIME .. AND TIME .., CATEGORY, the routine from BEGIN
  // on, DESCRIPTION, VERSION, ATTRIBUTES (names in upper case).
  std::u16string GetCreateSQL(bool IncludeDependentObjects = true, bool DependentObjectsOnly = false,
                              bool Restricted = false) override;
  // DROP JOB "name".
  std::u16string GetDropSQL(bool IncludeDependentObjects = true, bool DependentObjectsOnly = false) override;
  int64_t GetMemorySize() override;

 private:
  bool IsRunUser(TWYVConfigObject* SourceObject);
  bool AnyDaySet() const noexcept;
  bool AnyMonthSet() const noexcept;
  // Today matches the monthly day rule (day number or ordinal weekday).
  bool MonthlyDayMatches(int32_t Date) const;
  std::u16string RunTypeClause() const;

  bool FEnabled = true;
  Currency FUserVersion = Currency::FromUnits(1);
  TWYVUser* FRunUser = nullptr;
  std::u16string FRunUserName;
  std::u16string FRunCategory;
  int32_t FRunType = jrOnce;
  int32_t FStartDate = 0;
  int32_t FEndDate = 0;
  int32_t FStartTime = 0;
  int32_t FEndTime = 0;
  int32_t FInterval = 0;
  std::array<bool, 7> FDays{};
  int32_t FDayNumber = 0;
  int32_t FDayOfMonth = 0;
  int32_t FDayOfWeek = 0;
  std::array<bool, 12> FMonths{};
  std::unique_ptr<TWYVJobRoutine> FDefinition;
  int64_t FLastRun = 0;
  Currency FRoutineVersion;
  std::atomic<bool> FInProgress{false};
  std::atomic<bool> FPrepareError{false};
  int32_t FLockSlot = 0;
};

class TWYVJobs : public TWYVConfigObjects {
 public:
  // One job per lock slot.
  static constexpr int32_t MaxJobCount = 4096;

  explicit TWYVJobs(TWYVConfigObject* OwnerConfig) : TWYVConfigObjects(OwnerConfig, true) {}

  TWYVJob* GetJob(int32_t Index) const { return static_cast<TWYVJob*>(Objects(Index)); }
  std::unique_ptr<TWYVConfigObject> CreateObject() override { return std::make_unique<TWYVJob>(FConfig); }
  std::u16string GetTypeName() override { return u"job"; }
  int32_t GetMaxCount() override { return MaxJobCount; }
  // "Jobs".
  const TWYVInfoTable* GetInfoTable() override;
};

}  // namespace wyv
