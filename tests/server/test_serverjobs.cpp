// Job scheduling of the server with a factory that records the jobs it is
// asked to start: run category, jobs already running, jobs that failed to
// prepare, disabled jobs and the RunJobs switch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/server.h"
#include "tests/support/errors.h"

namespace wyv::testserver {
namespace {

using ServerJobsTest = ServerFixture;

// Started is compared as an ordered list, so a case names its jobs in the order the factory is
// expected to receive them.
struct JobCase {
  const char* Label;
  bool RunJobs;
  std::u16string RunCategory;
  std::vector<std::u16string> Started;
};

TEST_F(ServerJobsTest, ScheduleStartsTheDueJobsOnce) {
  std::vector<std::u16string> started;
  Engine->SetJobThreadFactory([&](TWYVServerEngineManager&, TWYVJob& Job) {
    // The job is already marked in progress when the factory is called. This factory starts no
    // thread, so the mark stays until the test clears it.
    EXPECT_TRUE(Job.InProgress());
    started.push_back(Job.GetName());
  });
  Engine->Open();
  AddStartupJob(u"Nightly", u"NIGHT");
  AddStartupJob(u"Plain", u"");
  AddStartupJob(u"Running", u"");
  AddStartupJob(u"Broken", u"");
  AddStartupJob(u"Off", u"");
  // Each of these three jobs has one reason not to start, so if one turns up in a case's list, its
  // name tells which check failed.
  JobNamed(u"Running")->SetInProgress(true);
  JobNamed(u"Broken")->SetPrepareError(true);
  JobNamed(u"Off")->SetEnabled(false);

  const JobCase cases[] = {
      {"RunJobs off starts nothing", false, u"", {}},
      {"no category: every due job", true, u"", {u"Nightly", u"Plain"}},
      {"category ignores case", true, u"night", {u"Nightly"}},
      {"unknown category", true, u"weekly", {}},
  };
  for (const JobCase& c : cases) {
    SCOPED_TRACE(c.Label);
    Engine->SetRunJobs(c.RunJobs);
    Engine->SetJobRunCategory(c.RunCategory);
    started.clear();
    Engine->ScheduleJobs(true);
    EXPECT_EQ(started, c.Started);
    // A started job stays in progress until its thread ends: not again.
    started.clear();
    Engine->ScheduleJobs(true);
    EXPECT_TRUE(started.empty());
    // Without this reset the next case would inherit the marks: Nightly, started by the second
    // case, would still be in progress when the third expects it to start.
    for (const std::u16string& name : c.Started) JobNamed(name)->SetInProgress(false);
  }
  // Only jobs of type "at server start" are due at start-up; later passes
  // ask the job's own schedule.
  Engine->SetJobRunCategory(u"");
  started.clear();
  Engine->ScheduleJobs(false);
  EXPECT_TRUE(started.empty());
  // No thread stands behind this mark, so the test has to clear it before Close, which waits for
  // jobs in progress.
  JobNamed(u"Running")->SetInProgress(false);
  Engine->Close();
}

TEST_F(ServerJobsTest, CloseWaitsForRunningJobs) {
  std::atomic<bool> finished{false};
  std::unique_ptr<std::thread> runner;
  Engine->SetJobThreadFactory([&](TWYVServerEngineManager&, TWYVJob& Job) {
    runner = std::make_unique<std::thread>([&Job, &finished] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      // Stored before the job's mark is cleared, so a Close that returns after seeing the mark
      // cleared also finds finished true.
      finished.store(true);
      Job.SetInProgress(false);
    });
  });
  Engine->Open();
  AddStartupJob(u"Slow", u"");
  Engine->SetRunJobs(true);
  Engine->ScheduleJobs(true);
  // The factory runs inside ScheduleJobs on the calling thread, so runner is set by now without
  // any waiting.
  ASSERT_NE(runner, nullptr);
  Engine->Close();
  EXPECT_TRUE(finished.load());
  // Close waits for the job, not for this std::thread; destroying it while still joinable would
  // terminate the process.
  runner->join();
}

TEST_F(ServerJobsTest, TheStartUpPassRunsWhenTheServerOpens) {
  std::vector<std::u16string> started;
  Engine->SetJobThreadFactory([&](TWYVServerEngineManager&, TWYVJob& Job) {
    started.push_back(Job.GetName());
    Job.SetInProgress(false);
  });
  Engine->Open();
  AddStartupJob(u"AtStart", u"");
  // The job was added after the first opening, so only a second opening can find it in its
  // start-up pass.
  Engine->Close();
  Engine->SetRunJobs(true);
  Engine->Open();
  EXPECT_EQ(started, std::vector<std::u16string>{u"AtStart"});
}

}  // namespace
}  // namespace wyv::testserver

namespace wyv::testserver {
namespace {

TEST_F(ServerJobsTest, AJobRunsInASessionOfItsOwnAsItsUser) {
  auto session = TWYVEngineSessionManager::Create<TWYVServerJobSessionManager>(*Engine, false, false);
  session->Open(u"server:1", u"Job", u"");
  // Kept now because the expected events, compared after the session has closed, carry this
  // handle.
  const int32_t h = session->Handle();
  session->LoginJobUser(u"administrator");
  EXPECT_EQ(session->CurrentUserName(), u"Administrator");
  session->LogoutJobUser();
  EXPECT_FALSE(session->LoggedIn());
  EXPECT_EQ(ErrorOf([&] { session->LoginJobUser(u"Nobody"); }).first, 401);
  EXPECT_FALSE(session->LoggedIn());
  session->Close();
  // The refused login of Nobody leaves no event, so a single login and logout pair stands between
  // open and close.
  const std::vector<SessionEvent> expected = {{meOpen, h}, {meLogin, h}, {meLogout, h}, {meClose, h}};
  EXPECT_EQ(TakeEvents(), expected);
}

}  // namespace
}  // namespace wyv::testserver
