// Jobs: setters and their normalisation, names of days, months and
// ordinals, the stored record at old and current body versions, references
// to the run user, validation, lock ranges, SQL text and the Jobs table.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvjob.h"
#include "engine/catalog/config/wyvuser.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "tests/support/catalogobjects.h"
#include "tests/support/config.h"
#include "tests/catalog/jobtestsupport.h"
#include "tests/support/errors.h"

namespace wyv {
namespace {

using cattest::BodyWriter;
using cattest::BuiltinConfig;
using cattest::Clock;
using cattest::Day;
using cattest::LoadBody;

// Follows a job from its setters to its stored bytes and its SQL text, in a configuration built
// anew for each test with one extra user, Ursula. AddJob gives a job a lock slot and moves it into
// the configuration's list, and the tests go on with the raw pointer. Storage is checked from both
// sides against one hand-written record: JobFields writes the bytes, a job is loaded from them,
// and SavedBytes turns a job back into bytes to compare. The configuration's version decides the
// record layout and is stamped on a changed job, so tests that depend on it set it first.
class JobsTest : public ::testing::Test {
 protected:
  JobsTest() { Ursula = B.AddUser(u"Ursula", u"pw", 2); }

  TWYVJob* AddJob(std::u16string_view Name) {
    auto job = std::make_unique<TWYVJob>(&B.Config);
    job->SetName(Name);
    // The slot is drawn before the job joins the list: the first job of a test gets slot 1, the
    // second slot 2.
    job->SetLockSlot(B.Config.GetNewJobLockSlot());
    return B.Config.Jobs()->Add(std::move(job));
  }

  BuiltinConfig B;
  TWYVUser* Ursula = nullptr;
};

std::vector<uint8_t> SavedBytes(TWYVConfigObject& Object) {
  TWYVMemoryStream stream(csUnicode);
  Object.Save(stream, false);
  const auto* data = static_cast<const uint8_t*>(stream.Memory());
  // The bytes are copied into the returned vector because the stream is local and its memory must
  // not be used after this function ends.
  return {data, data + stream.Size()};
}

TEST_F(JobsTest, ConstructionAndSetters) {
  // Raw carries four decimals, so 20300 is version 2.03. It is set before the job is made because
  // a new job takes its RoutineVersion from the configuration, while its UserVersion starts at
  // 1.00.
  B.Config.SetVersion(Currency::FromRaw(20300));
  TWYVJob* job = AddJob(u"Nightly");
  EXPECT_TRUE(job->Enabled());
  EXPECT_EQ(job->UserVersion(), Currency::FromUnits(1));
  EXPECT_EQ(job->RoutineVersion().Raw, 20300);
  EXPECT_EQ(job->LockSlot(), 1);

  // A change makes the configuration's version the routine's.
  B.Config.SetVersion(Currency::FromRaw(20500));
  job->SetInterval(5);
  EXPECT_EQ(job->RoutineVersion().Raw, 20500);

  // Both times are rounded to whole seconds in opposite directions: the start drops its
  // milliseconds (08:30:15.250 becomes 08:30:15.000) and the end is raised to .999 (17:45:00.010
  // becomes 17:45:00.999), so the last second belongs to the window in full.
  job->SetStartTime(Clock(8, 30, 15, 250));
  job->SetEndTime(Clock(17, 45, 0, 10));
  EXPECT_EQ(job->StartTime(), Clock(8, 30, 15, 0));
  EXPECT_EQ(job->EndTime(), Clock(17, 45, 0, 999));

  job->SetRunCategory(u"Backups");
  // A category that differs from the current one only in case leaves the first spelling in place.
  job->SetRunCategory(u"BACKUPS");
  EXPECT_EQ(job->RunCategory(), u"Backups");

  EXPECT_EQ(job->RunUser(), B.System);  // no run user named: System
  job->SetRunUser(Ursula);
  EXPECT_EQ(job->RunUserName(), u"Ursula");
  EXPECT_EQ(job->RunUser(), Ursula);

  // The flag is cleared first so that the checks below see only what follows. InProgress and
  // PrepareError describe a running job, and setting them does not mark the configuration as
  // changed.
  B.Config.SetModified(false);
  job->SetInProgress(true);
  job->SetPrepareError(true);
  EXPECT_FALSE(B.Config.Modified());
  job->ResetReferences();
  EXPECT_FALSE(job->PrepareError());
  // Weekdays go from 1 to 7 and months from 1 to 12. A number outside is ignored and leaves the
  // configuration unmodified, whereas weekday 3 below counts as a change.
  job->SetDays(8, true);
  job->SetMonths(0, true);
  EXPECT_FALSE(B.Config.Modified());
  job->SetDays(3, true);
  EXPECT_TRUE(B.Config.Modified());
}

TEST_F(JobsTest, DayMonthAndOrdinalNames) {
  TWYVJob* job = AddJob(u"Nightly");
  EXPECT_EQ(job->DayNames(), u"");
  // The days are set out of order on purpose: the names come out from Monday (1) to Sunday (7),
  // whatever the order of the calls.
  job->SetDays(7, true);
  job->SetDays(1, true);
  job->SetDays(3, true);
  EXPECT_EQ(job->DayNames(), u"Mon, Wed, Sun");
  job->SetMonths(12, true);
  job->SetMonths(2, true);
  EXPECT_EQ(job->MonthNames(), u"Feb, Dec");
  struct Case {
    int32_t Ordinal, Weekday;
    std::u16string Name;
  };
  // Ordinal 5 means the last such weekday of the month, not the fifth, so ordinal 5 with weekday 5
  // reads "Last Fri".
  for (const Case& c : {Case{1, 1, u"First Mon"}, Case{2, 2, u"Second Tue"}, Case{3, 6, u"Third Sat"},
                        Case{4, 4, u"Fourth Thu"}, Case{5, 5, u"Last Fri"}}) {
    job->SetDayOfMonth(c.Ordinal);
    job->SetDayOfWeek(c.Weekday);
    EXPECT_EQ(job->DayOfMonthName(), c.Name);
  }
}

TEST_F(JobsTest, MonthlyDayNumberIsChecked) {
  TWYVJob* job = AddJob(u"Monthly");
  job->SetRunType(jrMonthly);
  // The setter takes these numbers without an error; the range is enforced in Validate, which
  // raises error 100.
  for (int32_t n : {0, 32, -1}) {
    job->SetDayNumber(n);
    auto [code, message] = ErrorOf([&] { job->Validate(); });
    EXPECT_EQ(code, 100) << n;
    EXPECT_NE(message.find(u"Day number for month must be between 1 and 31"), std::u16string::npos);
  }
  for (int32_t n : {1, 31}) {
    job->SetDayNumber(n);
    // ErrorOf gives code 0 when the call raises nothing, so this line means that both ends of the
    // range pass.
    EXPECT_EQ(ErrorOf([&] { job->Validate(); }).first, 0) << n;
  }
  // An ordinal weekday needs no day number; other types none either.
  job->SetDayNumber(0);
  job->SetDayOfMonth(1);
  EXPECT_EQ(ErrorOf([&] { job->Validate(); }).first, 0);
  // The ordinal is cleared again so that only the run type can excuse the day number, which is
  // still 0.
  job->SetDayOfMonth(0);
  job->SetRunType(jrDaily);
  EXPECT_EQ(ErrorOf([&] { job->Validate(); }).first, 0);
}

TEST_F(JobsTest, LockRangesAndSlots) {
  TWYVJob* first = AddJob(u"A");
  TWYVJob* second = AddJob(u"B");
  TWYVJob* fourth = AddJob(u"D");
  // Moving the third job from slot 3 to slot 4 leaves a gap. The next new slot fills that gap with
  // 3 instead of going on to 5.
  fourth->SetLockSlot(4);
  EXPECT_EQ(B.Config.GetNewJobLockSlot(), 3);
  // The offset is 0x1002002 plus the slot times 4096: slot 1 starts 4,096 bytes on and slot 2
  // starts 8,192 bytes on. Shared and exclusive locks have a range of 4,096 bytes; the other lock
  // types asked for here get 0.
  EXPECT_EQ(first->GetLockOffset(ltShared), 0x1002002 + 4096);
  EXPECT_EQ(second->GetLockOffset(ltExclusive), 0x1002002 + 2 * 4096);
  EXPECT_EQ(second->GetLockRange(ltExclusive), 4096);
  EXPECT_EQ(second->GetLockOffset(ltRead), 0);
  EXPECT_EQ(second->GetLockRange(ltTransaction), 0);
  // The highest slot adds 4096 * 4096 = 0x1000000 to the base, which makes 0x2002002, and its own
  // 4,096 bytes come on top.
  second->SetLockSlot(4096);
  // Slot 4,096 ends just before the first store range.
  EXPECT_EQ(second->GetLockOffset(ltShared) + second->GetLockRange(ltShared), 0x2002002 + 4096);
}

TEST_F(JobsTest, RunUserReferences) {
  TWYVJob* job = AddJob(u"Nightly");
  job->SetRunUser(Ursula);
  // This job names no run user, so it must not turn up among Ursula's dependencies.
  AddJob(u"Other");

  Ursula->UpdateDependencies();
  ASSERT_EQ(Ursula->Dependencies().size(), 1u);
  EXPECT_EQ(Ursula->Dependencies()[0], job);

  // The job holds its run user by name. AlterDependencies writes the new name into the jobs while
  // the user still has the old one; after SetName the two agree again and RunUser finds the same
  // object.
  Ursula->AlterDependencies(u"Ulla");
  Ursula->SetName(u"Ulla");
  EXPECT_EQ(job->RunUserName(), u"Ulla");
  EXPECT_EQ(job->RunUser(), Ursula);

  B.Config.SetModified(false);
  // Dropping the dependencies empties the job's user name, which makes System its run user, and
  // this counts as a change to the configuration.
  Ursula->DropDependencies();
  EXPECT_EQ(job->RunUserName(), u"");
  EXPECT_EQ(job->RunUser(), B.System);
  EXPECT_TRUE(B.Config.Modified());
}

// The fields of a job record after the base record, at body version 2.04
// and later (WithCurrentFields) or before it.
BodyWriter& JobFields(BodyWriter& W, bool WithCurrentFields, int32_t RunType, bool AnyDay, int32_t Slot) {
  // The order and width of these writes are the stored format. Loading and saving are both
  // compared with them, so a field moved here makes both kinds of test fail. The two version
  // fields are left out for older bodies.
  if (WithCurrentFields) W.Int64(25000);  // UserVersion 2.50
  W.Text(u"Ursula").Text(u"Backups").Int32(RunType);
  W.Int32(Day(2026, 1, 1)).Int32(Day(2026, 12, 31)).Int32(Clock(8, 0)).Int32(Clock(20, 0, 0, 999)).Int32(3);
  // Seven flags are written in either case; with AnyDay only Wednesday (3) is set, without it none
  // is.
  for (int32_t d = 1; d <= 7; ++d) W.Bool(AnyDay && d == 3);
  W.Int32(15).Int32(0).Int32(0);
  for (int32_t m = 1; m <= 12; ++m) W.Bool(m == 2 || m == 11);
  W.Text(u"BEGIN END").Int64(63'900'000'000'000);
  if (WithCurrentFields) W.Int64(20400);  // RoutineVersion 2.04
  // The lock slot closes the record, and the writer is returned so that calls can be chained.
  return W.Int32(Slot);
}

TEST_F(JobsTest, StoredRecordsOfEachVersion) {
  struct Case {
    int64_t Version;
    int32_t RunType;
    bool AnyDay;
    // Bodies before 2.04 hold neither version, so the expected values are the default 1.00 for
    // UserVersion and the configuration's own 2.03 for RoutineVersion. Newer bodies give back the
    // 2.50 and 2.04 that JobFields wrote.
    int64_t UserVersion;
    int64_t RoutineVersion;
    int32_t DaysSet;
  };
  // Days are all filled in only for types 1, 6, 7 and 8 stored without any.
  for (const Case& c :
       {Case{20300, jrDaily, false, 10000, 20300, 7}, Case{20300, jrWeekly, false, 10000, 20300, 0},
        Case{20300, jrEveryMinutes, true, 10000, 20300, 1}, Case{20400, jrHourly, false, 25000, 20400, 7},
        Case{20400, jrEveryHours, false, 25000, 20400, 7}, Case{20400, jrEveryDays, false, 25000, 20400, 0}}) {
    // This must come before the load and the save, since the configuration's version tells the job
    // which fields the body has.
    B.Config.SetVersion(Currency::FromRaw(c.Version));
    const bool current = c.Version >= 20400;
    BodyWriter w;
    w.Named(12, u"Nightly", u"Runs at night");
    // Attributes belong to the base record and, like the two version fields, are present only from
    // 2.04 on. An older body leaves them empty.
    if (current) w.Text(u"a=1");
    JobFields(w, current, c.RunType, c.AnyDay, 9);
    TWYVJob job(&B.Config);
    LoadBody(job, w);
    EXPECT_EQ(job.ID(), 12);
    EXPECT_EQ(job.GetName(), u"Nightly");
    EXPECT_EQ(job.Attributes(), current ? u"a=1" : u"");
    EXPECT_EQ(job.UserVersion().Raw, c.UserVersion);
    EXPECT_EQ(job.RoutineVersion().Raw, c.RoutineVersion);
    EXPECT_EQ(job.RunUserName(), u"Ursula");
    EXPECT_EQ(job.RunCategory(), u"Backups");
    EXPECT_EQ(job.RunType(), c.RunType);
    EXPECT_EQ(job.EndTime(), Clock(20, 0, 0, 999));
    EXPECT_EQ(job.Interval(), 3);
    int32_t set = 0;
    // Counting the set days tells the three outcomes apart: 7 when they were filled in, 1 when
    // Wednesday was stored, and 0 when the run type leaves them empty.
    for (int32_t d = 1; d <= 7; ++d) set += job.GetDays(d) ? 1 : 0;
    EXPECT_EQ(set, c.DaysSet) << c.Version << " " << c.RunType;
    EXPECT_EQ(job.DayNumber(), 15);
    EXPECT_EQ(job.MonthNames(), u"Feb, Nov");
    EXPECT_EQ(job.Definition()->Expression(), u"BEGIN END");
    EXPECT_EQ(job.LastRun(), 63'900'000'000'000);
    EXPECT_EQ(job.LockSlot(), 9);
    // Saved at its own version, the body holds the same fields again (the
    // days as they were filled in).
    if (c.DaysSet != 7) {
      EXPECT_EQ(SavedBytes(job), w.Bytes) << c.Version << " " << c.RunType;
    }
  }
}

TEST_F(JobsTest, SavedRecordIsTheHandWrittenOne) {
  TWYVJob* job = AddJob(u"Nightly");
  job->SetID(12);
  job->SetDescription(u"Runs at night");
  job->SetAttributes(u"a=1");
  job->SetUserVersion(Currency::FromRaw(25000));
  job->SetRunUser(Ursula);
  job->SetRunCategory(u"Backups");
  job->SetRunType(jrEveryMinutes);
  job->SetStartDate(Day(2026, 1, 1));
  job->SetEndDate(Day(2026, 12, 31));
  job->SetStartTime(Clock(8, 0));
  // The setter turns this into 20:00:00.999, the value that JobFields writes out in full.
  job->SetEndTime(Clock(20, 0));
  job->SetInterval(3);
  job->SetDays(3, true);
  job->SetDayNumber(15);
  job->SetMonths(2, true);
  job->SetMonths(11, true);
  job->Definition()->SetExpression(u"BEGIN END");
  job->SetLastRun(63'900'000'000'000);
  job->SetLockSlot(9);
  // The version is set after the other setters and before SetModified, which stamps it on the job
  // as RoutineVersion. It also gives the saved body its 2.04 layout.
  B.Config.SetVersion(Currency::FromRaw(20400));
  job->SetModified(true);  // RoutineVersion 2.04

  BodyWriter w;
  w.Named(12, u"Nightly", u"Runs at night").Text(u"a=1");
  JobFields(w, true, jrEveryMinutes, true, 9);
  EXPECT_EQ(SavedBytes(*job), w.Bytes);

  TWYVJob copy(&B.Config);
  // Assign takes over the other stored fields, the ID 12 and the RoutineVersion among them: once
  // the slot is set by hand, the copy saves to the same bytes. The slot stays behind because it
  // decides the job's lock range, which two jobs must not share.
  copy.Assign(job, false);
  EXPECT_EQ(copy.LockSlot(), 0);  // never copied
  copy.SetLockSlot(9);
  EXPECT_EQ(SavedBytes(copy), w.Bytes);
}

TEST_F(JobsTest, StoredLockSlotOutsideTheFileIsRefused) {
  // Valid slots are 1 to 4,096. The numbers just outside that range fail while the body is read,
  // with error 100.
  for (int32_t slot : {0, -1, 4097}) {
    BodyWriter w;
    w.Named(12, u"Nightly").Text(u"");
    JobFields(w, true, jrDaily, true, slot);
    TWYVJob job(&B.Config);
    auto [code, message] = ErrorOf([&] { LoadBody(job, w); });
    EXPECT_EQ(code, 100) << slot;
  }
  BodyWriter w;
  w.Named(12, u"Nightly").Text(u"");
  JobFields(w, true, jrDaily, true, 4096);
  TWYVJob job(&B.Config);
  LoadBody(job, w);
  EXPECT_EQ(job.LockSlot(), 4096);
}

TEST_F(JobsTest, RoutineBodyText) {
  TWYVJob* job = AddJob(u"Nightly");
  struct Case {
    std::u16string Text, Body;
  };
  // The body starts at the first BEGIN that is a whole word outside comments and string literals,
  // in upper or lower case, and loses its trailing white space. In the third text the quoted
  // 'BEGIN' and the word BEGINNING are passed over. Text without BEGIN comes back as it is.
  for (const Case& c : {Case{u"BEGIN\r\n  CALL x;\r\nEND\r\n\r\n  ", u"BEGIN\r\n  CALL x;\r\nEND"},
                        Case{u"/* BEGIN here */ -- begin\r\nbegin END", u"begin END"},
                        Case{u"'BEGIN' BEGINNING Begin END", u"Begin END"}, Case{u"CALL x", u"CALL x"},
                        Case{u"", u""}}) {
    job->Definition()->SetExpression(c.Text);
    EXPECT_EQ(job->Definition()->GetBodyText(), c.Body);
  }
  EXPECT_EQ(job->Definition()->GetTypeName(), u"Nightly job");
  // The definition is an object of its own, yet a new expression must still mark the configuration
  // as modified.
  B.Config.SetModified(false);
  job->Definition()->SetExpression(u"BEGIN END");
  EXPECT_TRUE(B.Config.Modified());
}

TEST_F(JobsTest, CreateTextOfEveryRunType) {
  TWYVJob* job = AddJob(u"Nightly (A)");
  job->SetRunUser(Ursula);
  job->SetStartDate(Day(2026, 1, 5));
  job->SetEndDate(Day(2026, 12, 31));
  job->SetStartTime(Clock(8, 0));
  job->SetEndTime(Clock(17, 30));
  // Interval, weekdays, months and day number are all set once for the whole table, so each clause
  // also shows which of them its run type leaves out. ONCE, for example, prints none of them.
  job->SetInterval(3);
  job->SetDays(1, true);
  job->SetDays(5, true);
  job->SetMonths(1, true);
  job->SetMonths(7, true);
  job->SetDayNumber(15);
  // The leading comment and the final line break are not part of the body and must be missing from
  // the CREATE text.
  job->Definition()->SetExpression(u"-- nightly\r\nBEGIN\r\n  CALL Clean();\r\nEND\r\n");
  struct Case {
    int32_t RunType, DayOfMonth;
    std::u16string Clause;
  };
  for (const Case& c : {Case{jrOnce, 0, u"ONCE"}, Case{jrDaily, 0, u"DAILY ON MON, FRI"},
                        Case{jrWeekly, 0, u"WEEKLY ON MON, FRI"}, Case{jrMonthly, 0, u"MONTHLY ON DAY 15 OF JAN, JUL"},
                        Case{jrMonthly, 5, u"MONTHLY ON LAST SUN OF JAN, JUL"}, Case{jrEveryDays, 0, u"EVERY 3 DAYS"},
                        Case{jrEveryWeeks, 0, u"EVERY 3 WEEKS ON MON, FRI"}, Case{jrHourly, 0, u"HOURLY ON MON, FRI"},
                        Case{jrEveryHours, 0, u"EVERY 3 HOURS ON MON, FRI"},
                        Case{jrEveryMinutes, 0, u"EVERY 3 MINUTES ON MON, FRI"},
                        Case{jrAtServerStart, 0, u"AT SERVER START"}}) {
    job->SetRunType(c.RunType);
    job->SetDayOfMonth(c.DayOfMonth);
    // The weekday shows only in the case with ordinal 5, as LAST SUN. With ordinal 0 the monthly
    // clause uses the day number instead.
    job->SetDayOfWeek(7);
    EXPECT_EQ(job->GetCreateSQL(),
              u"CREATE JOB \"Nightly (A)\"\r\n"
              u"RUN AS \"Ursula\"\r\n"
              u"FROM DATE '2026-01-05' TO DATE '2026-12-31'\r\n" +
                  c.Clause +
                  u"\r\n"
                  u"BETWEEN TIME '08:00' AND TIME '17:30:00.999'\r\n"
                  u"BEGIN\r\n  CALL Clean();\r\nEND\r\n"
                  u"VERSION 1.00");
  }
  EXPECT_EQ(job->GetDropSQL(), u"DROP JOB \"Nightly (A)\"");
}

TEST_F(JobsTest, CreateTextOptionalClauses) {
  TWYVJob* job = AddJob(u"Nightly");
  // No run type is set in this test, so the expected ONCE is also the default.
  job->SetStartDate(Day(2026, 1, 5));
  job->SetEndDate(Day(2026, 1, 6));
  // Seconds are printed only when they are needed: 08:00:30 keeps them, while a start at 08:00 is
  // written without. The end time shows its .999 in full.
  job->SetStartTime(Clock(8, 0, 30));
  job->SetEndTime(Clock(9, 0));
  // Quotes inside a literal are doubled, here and in the attributes, and the description loses its
  // trailing line break and blanks.
  job->SetRunCategory(u"Ops'");
  job->SetDescription(u"Clean up\r\n  ");
  job->SetAttributes(u"x='1'");
  job->SetUserVersion(Currency::FromRaw(12500));
  job->Definition()->SetExpression(u"CALL Clean()");
  // No run user named: System runs it.
  EXPECT_EQ(job->GetCreateSQL(),
            u"CREATE JOB \"Nightly\"\r\n"
            u"RUN AS \"System\"\r\n"
            u"FROM DATE '2026-01-05' TO DATE '2026-01-06'\r\n"
            u"ONCE\r\n"
            u"BETWEEN TIME '08:00:30' AND TIME '09:00:00.999'\r\n"
            u"CATEGORY 'Ops'''\r\n"
            u"CALL Clean()\r\n"
            u"DESCRIPTION 'Clean up'\r\n"
            u"VERSION 1.25\r\n"
            u"ATTRIBUTES 'x=''1'''");
}

TEST(JobsListTest, InformationTable) {
  TWYVConfig config;
  const TWYVInfoTable* table = config.Jobs()->GetInfoTable();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->Name, u"Jobs");
  ASSERT_EQ(table->Columns.size(), 22u);
  // Columns are looked up by position, so one inserted ahead of these shifts the indexes used
  // below.
  EXPECT_EQ(table->Columns[3].Name, u"Version");
  EXPECT_EQ(table->Columns[3].DataType, tcDecimal);
  EXPECT_EQ(table->Columns[3].Scale, 2);
  EXPECT_EQ(table->Columns[4].Length, 15);
  EXPECT_EQ(table->Columns[18].Name, u"NextRun");
  EXPECT_EQ(table->Columns[18].DataType, tcTimestamp);
  EXPECT_TRUE(table->Columns[20].CaseInsensitive);  // CreateSQL
  EXPECT_FALSE(table->Columns[16].CaseInsensitive);  // Definition
  ASSERT_EQ(table->IndexedColumns.size(), 1u);
  EXPECT_EQ(table->IndexedColumns[0], u"Name");
  // The limit on jobs equals the highest lock slot, which lets every job in the list have a slot
  // of its own.
  EXPECT_EQ(config.Jobs()->GetMaxCount(), 4096);
}

}  // namespace
}  // namespace wyv
