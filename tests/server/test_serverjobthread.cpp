// The job thread under the server's clock (TestServerEngine::FakeNow): a
// due job runs once in a session of its own as its run user and logs 94; a
// job that does not compile gets PrepareError and is never started again;
// a job whose body raises is logged and runs again when next due; a
// failure that escapes the run is logged under 94 and the session still
// closed; a job is not started twice while it runs; the server's close
// waits for it; the engine's job methods work on the job session.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/catalog/config/wyvjobroutine.h"
#include "engine/catalog/config/wyvuser.h"
#include "engine/foundation/values/wyvdatetime.h"
#include "engine/local/managers/wyvlocalsession.h"
#include "engine/server/wyvserverjobthread.h"
#include "tests/support/errors.h"
#include "tests/support/server.h"

namespace wyv::testserver {
namespace {

int64_t At(int32_t Hour, int32_t Minute) {
  int64_t stamp = 0;
  EXPECT_TRUE(EncodeTimestamp(2026, 3, 2, Hour, Minute, 0, 0, false, stamp));
  return stamp;
}

int32_t TimeOfDay(int32_t Hour, int32_t Minute) {
  int32_t time = 0;
  EXPECT_TRUE(EncodeTime(Hour, Minute, 0, 0, time));
  return time;
}

// What one run session reported: the event and the user then current.
struct RunEvent {
  TWYVServerSessionManagerEventType Type;
  std::u16string UserName;
  bool operator==(const RunEvent&) const = default;
};

class ServerJobThreadTest : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    Engine->FakeNow.store(At(9, 0));
    // The run sessions are named after their job; a gate may hold a run at
    // its login.
    Engine->OnSessionManagerEvent = [this](TWYVServerSessionManagerEventType Type, TWYVServerSessionManager* S) {
      if (S->Name() == u"JobManager" || S->Name() == u"LogManager") return;
      {
        std::lock_guard guard(RunLock);
        Runs[S->Name()].push_back({Type, S->CurrentUserName()});
      }
      if (Type == GateOn) {
        std::unique_lock lock(GateLock);
        AtGate = true;
        GateCond.notify_all();
        GateCond.wait(lock, [this] { return !GateClosed; });
      }
    };
    Engine->Open();
    TWYVServerSystemSessionManager& session = *Engine->JobSession();
    testsession::AddUser(session, u"Runner", u"pw", false);
  }

  // A run held at the gate would keep the close waiting.
  void TearDown() override {
    OpenGate();
    ServerFixture::TearDown();
  }

  // A job that runs once on 2026-03-02 between 10:00 and 11:00 as Runner.
  void AddJob(std::u16string_view Name, std::u16string_view Body) {
    TWYVServerSystemSessionManager& session = *Engine->JobSession();
    session.Lock(TWYVEngineManager::NoWaitLimit, 1);
    TWYVJob* job = session.BeginCreateJob(Name);
    job->SetDescription(u"A test job");
    job->SetRunUser(static_cast<TWYVUser*>(session.Config()->Users()->FindByName(u"Runner", true)));
    job->SetRunType(jrOnce);
    job->SetStartDate(TimestampToDate(At(0, 0)));
    job->SetEndDate(TimestampToDate(At(0, 0)) + 1);
    job->SetStartTime(TimeOfDay(10, 0));
    job->SetEndTime(TimeOfDay(11, 0));
    job->Definition()->SetExpression(u"JOB \"" + std::u16string(Name) + u"\" BEGIN " + std::u16string(Body) +
                                     u" END");
    session.EndCreateJob(job);
    session.Unlock();
  }

  // One scheduling pass as the job timer makes it; then waits (up to ten
  // seconds) until no job thread runs.
  void ScheduleAndWait() {
    Engine->ScheduleJobs(false);
    WaitForRuns();
  }
  void WaitForRuns() {
    for (int i = 0; i < 1000 && Engine->RunningJobThreads() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(Engine->RunningJobThreads(), 0);
  }

  // The job as the job session sees it now (its configuration reloaded).
  TWYVJob* FreshJob(std::u16string_view Name) {
    TWYVServerSystemSessionManager& session = *Engine->JobSession();
    session.Lock(TWYVEngineManager::NoWaitLimit, 1);
    session.ConfigManager()->BeginRead();
    TWYVJob* job = JobNamed(Name);
    session.ConfigManager()->EndRead();
    session.Unlock();
    return job;
  }

  std::vector<RunEvent> RunsOf(const std::u16string& Name) {
    std::lock_guard guard(RunLock);
    return Runs[Name];
  }

  // The log's events of a function code whose text starts with Prefix.
  std::vector<TWYVLogEvent> Logged(int32_t FunctionCode, std::u16string_view Prefix) {
    std::vector<TWYVLogEvent> found;
    for (const TWYVLogEvent& e : LogEventsWithCode(FunctionCode))
      if (e.Description.starts_with(Prefix)) found.push_back(e);
    return found;
  }

  void CloseGate() {
    std::lock_guard lock(GateLock);
    GateClosed = true;
    AtGate = false;
  }
  void WaitAtGate() {
    std::unique_lock lock(GateLock);
    ASSERT_TRUE(GateCond.wait_for(lock, std::chrono::seconds(10), [this] { return AtGate; }));
  }
  void OpenGate() {
    std::lock_guard lock(GateLock);
    GateClosed = false;
    GateCond.notify_all();
  }

  std::mutex RunLock;
  std::map<std::u16string, std::vector<RunEvent>> Runs;
  std::mutex GateLock;
  std::condition_variable GateCond;
  bool GateClosed = false;
  bool AtGate = false;
  // The event of a run session that waits while the gate is closed.
  TWYVServerSessionManagerEventType GateOn = meLogin;
};

TEST_F(ServerJobThreadTest, ADueJobRunsOnceAsItsRunUserUnderTheServerClock) {
  AddJob(u"Nightly", u"");
  Engine->SetRunJobs(true);
  // Before its time window: not due.
  ScheduleAndWait();
  EXPECT_TRUE(RunsOf(u"Nightly").empty());
  Engine->FakeNow.store(At(10, 30));
  ScheduleAndWait();
  const std::vector<RunEvent> run = {
      {meOpen, u""}, {meLogin, u"Runner"}, {meLogout, u""}, {meClose, u""}};
  EXPECT_EQ(RunsOf(u"Nightly"), run);
  const std::vector<TWYVLogEvent> logged = Logged(WYV_FC_RUN_JOB, u"Job: Nightly");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].Description, u"Job: Nightly Description: A test job");
  EXPECT_EQ(logged[0].UserName, u"Runner");
  EXPECT_EQ(logged[0].ErrorCode, 0);
  // The last run is the server's clock; a job of type "once" is then done.
  TWYVJob* job = FreshJob(u"Nightly");
  EXPECT_EQ(job->LastRun(), At(10, 30));
  EXPECT_FALSE(job->InProgress());
  EXPECT_FALSE(job->PrepareError());
  Engine->FakeNow.store(At(10, 45));
  ScheduleAndWait();
  EXPECT_EQ(RunsOf(u"Nightly").size(), run.size());
}

TEST_F(ServerJobThreadTest, FailuresOfARunAreLoggedAndDecideWhetherTheJobRunsAgain) {
  AddJob(u"Broken", u"THIS IS NOT SQL;");
  AddJob(u"Raising", u"RAISE ERROR CODE 10001 MESSAGE 'ran';");
  Engine->SetRunJobs(true);
  Engine->FakeNow.store(At(10, 30));
  ScheduleAndWait();
  Engine->FakeNow.store(At(10, 31));
  ScheduleAndWait();
  // Each run logged in and out and closed its session.
  const std::vector<RunEvent> run = {
      {meOpen, u""}, {meLogin, u"Runner"}, {meLogout, u""}, {meClose, u""}};
  // The job that does not compile: prepared once (93), never again.
  EXPECT_EQ(RunsOf(u"Broken"), run);
  EXPECT_TRUE(FreshJob(u"Broken")->PrepareError());
  EXPECT_FALSE(FreshJob(u"Broken")->InProgress());
  EXPECT_EQ(LogEventsWithCode(93).size(), 1u);
  // The job whose body raises: logged with its code at each run, never
  // marked, and due again since it never completed.
  std::vector<RunEvent> twice = run;
  twice.insert(twice.end(), run.begin(), run.end());
  EXPECT_EQ(RunsOf(u"Raising"), twice);
  int32_t raised = 0;
  for (const TWYVLogEvent& e : LogEventsWithCode(WYV_FC_RUN_JOB)) raised += e.ErrorCode == 10001 ? 1 : 0;
  EXPECT_EQ(raised, 2);
  EXPECT_FALSE(FreshJob(u"Raising")->PrepareError());
  EXPECT_EQ(FreshJob(u"Raising")->LastRun(), 0);
}

TEST_F(ServerJobThreadTest, ARunningJobIsNotStartedAgainAndCloseWaitsForIt) {
  AddJob(u"Held", u"");
  Engine->SetRunJobs(true);
  Engine->FakeNow.store(At(10, 30));
  CloseGate();
  Engine->ScheduleJobs(false);
  WaitAtGate();
  EXPECT_TRUE(JobNamed(u"Held")->InProgress());
  EXPECT_EQ(Engine->RunningJobThreads(), 1);
  // Still due by the clock, but in progress: no second run.
  Engine->ScheduleJobs(false);
  EXPECT_EQ(Engine->RunningJobThreads(), 1);
  EXPECT_EQ(RunsOf(u"Held").size(), 2u);

  auto closed = std::async(std::launch::async, [this] { Engine->Close(); });
  EXPECT_EQ(closed.wait_for(std::chrono::milliseconds(400)), std::future_status::timeout);
  OpenGate();
  ASSERT_EQ(closed.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  closed.get();
  // The run ended (its session closed) before the server did.
  EXPECT_EQ(Engine->RunningJobThreads(), 0);
  const std::vector<RunEvent> run = {
      {meOpen, u""}, {meLogin, u"Runner"}, {meLogout, u""}, {meClose, u""}};
  EXPECT_EQ(RunsOf(u"Held"), run);
}

TEST_F(ServerJobThreadTest, AFailureThatEscapesTheRunIsLoggedAndTheSessionClosed) {
  AddJob(u"Orphan", u"");
  Engine->SetRunJobs(true);
  Engine->FakeNow.store(At(10, 30));
  GateOn = meOpen;
  CloseGate();
  Engine->ScheduleJobs(false);
  WaitAtGate();
  // The run user goes while the run session opens: its login fails.
  TWYVServerSystemSessionManager& session = *Engine->JobSession();
  session.Lock(TWYVEngineManager::NoWaitLimit, 1);
  session.DropUser(u"Runner");
  session.Unlock();
  OpenGate();
  WaitForRuns();
  const std::vector<RunEvent> run = {{meOpen, u""}, {meClose, u""}};
  EXPECT_EQ(RunsOf(u"Orphan"), run);
  int32_t logged = 0;
  for (const TWYVLogEvent& e : LogEventsWithCode(WYV_FC_RUN_JOB)) logged += e.ErrorCode == 401 ? 1 : 0;
  EXPECT_EQ(logged, 1);
  TWYVJob* job = FreshJob(u"Orphan");
  EXPECT_FALSE(job->InProgress());
  EXPECT_FALSE(job->PrepareError());
}

TEST_F(ServerJobThreadTest, TheEnginesJobMethodsWorkOnTheJobSession) {
  AddJob(u"Nightly", u"");
  AddJob(u"Weekly", u"");
  EXPECT_TRUE(Engine->JobEnabled(u"nightly"));
  EXPECT_FALSE(Engine->JobEnabled(u"Nowhere"));
  Engine->DisableJob(u"Nightly");
  EXPECT_FALSE(Engine->JobEnabled(u"Nightly"));
  EXPECT_TRUE(Engine->JobEnabled(u"Weekly"));
  // A disabled job is not started when due.
  Engine->SetRunJobs(true);
  Engine->FakeNow.store(At(10, 30));
  Engine->DisableJobs();
  ScheduleAndWait();
  EXPECT_TRUE(RunsOf(u"Nightly").empty());
  EXPECT_TRUE(RunsOf(u"Weekly").empty());
  Engine->EnableJob(u"Weekly");
  ScheduleAndWait();
  EXPECT_TRUE(RunsOf(u"Nightly").empty());
  EXPECT_EQ(RunsOf(u"Weekly").size(), 4u);
  Engine->EnableJobs();
  EXPECT_TRUE(Engine->JobEnabled(u"Nightly"));
  // A failing operation leaves the job session unlocked.
  EXPECT_EQ(ErrorOf([&] { Engine->EnableJob(u"Nowhere"); }).first, 401);
  EXPECT_FALSE(Engine->SessionManagerLocked(Engine->JobSession()));
  // Closed: nothing to switch, nothing enabled.
  Engine->Close();
  EXPECT_FALSE(Engine->JobEnabled(u"Weekly"));
  EXPECT_NO_THROW(Engine->EnableJobs());
}

}  // namespace
}  // namespace wyv::testserver
