// The session's jobs: the enabled flag (never stored, true for a new or
// loaded job, false for a missing one), ENABLE and DISABLE with their
// checks, and a scheduled run: PrepareJob and ExecuteJob log their failures
// (93, 94) instead of raising, store the last run only after a run that
// completed, and never run a job as System when its run user is gone.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <filesystem>
#include <memory>
#include <string>

#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvjob.h"
#include "engine/catalog/config/wyvuser.h"
#include "engine/foundation/text/wyvutf8.h"
#include "tests/support/files.h"
#include "tests/support/sessions.h"

namespace wyv {
namespace {

using namespace testsession;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

class JobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(ConfigDir());
    Engine = MakeEngine();
    Engine->Settings().SetConfigPath(FromUtf8(ConfigDir()));
    Session = OpenSession(*Engine, u"Main");
    Session->Login(AdminName, AdminPassword);
    AddUser(*Session, u"Runner", u"pw", false);
    Session->GrantRole(u"Runner", u"Administrators");
  }
  std::string ConfigDir() const { return Dir.File("config"); }
  // A job that runs as RunUser (an empty body unless Body is given).
  TWYVJob* AddJob(std::u16string_view Name, std::u16string_view RunUser,
                  std::u16string_view Body = u"") {
    TWYVJob* job = Session->BeginCreateJob(Name);
    if (!RunUser.empty())
      job->SetRunUser(static_cast<TWYVUser*>(Session->Config()->Users()->FindByName(RunUser, true)));
    job->Definition()->SetExpression(u"JOB \"" + std::u16string(Name) + u"\" BEGIN " + std::u16string(Body) +
                                     u" END");
    Session->EndCreateJob(job);
    return job;
  }
  // The job's last run as stored in the configuration file.
  int64_t StoredLastRun(std::u16string_view Name) {
    auto reader = OpenSession(*Engine, u"Reader");
    return static_cast<TWYVJob*>(reader->Config()->Jobs()->FindByName(Name, true))->LastRun();
  }
  // A session logged in as the run user, as the server's job thread makes.
  std::unique_ptr<TestSession> JobSession(std::u16string_view User, std::u16string_view Password) {
    auto session = OpenSession(*Engine, u"Job");
    session->Login(User, Password);
    return session;
  }

  testfiles::TempDirectory Dir;
  std::unique_ptr<TWYVEngineManager> Engine;
  std::unique_ptr<TestSession> Session;
};

TEST_F(JobTest, TheEnabledFlagIsTheSessionsOwnAndMissingJobsAreNotEnabled) {
  AddJob(u"Nightly", u"Runner");
  AddJob(u"Weekly", u"Runner");
  EXPECT_TRUE(Session->JobEnabled(u"nightly"));
  EXPECT_FALSE(Session->JobEnabled(u"Nowhere"));
  Session->Statuses.clear();
  Session->DisableJob(u"Nightly");
  EXPECT_FALSE(Session->JobEnabled(u"Nightly"));
  EXPECT_TRUE(Session->JobEnabled(u"Weekly"));
  EXPECT_EQ(Session->Statuses.back().first, u"The job Nightly was disabled successfully");
  // Not stored: another session sees every job enabled.
  auto other = OpenSession(*Engine, u"Other");
  EXPECT_TRUE(other->JobEnabled(u"Nightly"));
  Session->DisableJobs();
  EXPECT_FALSE(Session->JobEnabled(u"Weekly"));
  Session->EnableJobs();
  EXPECT_TRUE(Session->JobEnabled(u"Nightly"));
  EXPECT_TRUE(Session->JobEnabled(u"Weekly"));
}

TEST_F(JobTest, EnableAndDisableCheckTheUserAndTheJob) {
  AddJob(u"Nightly", u"Runner");
  AddUser(*Session, u"Dora", u"pw", false);
  auto dora = JobSession(u"Dora", u"pw");
  auto anonymous = OpenSession(*Engine, u"Nobody");
  struct Case {
    std::function<void()> Run;
    int32_t Code;
    std::string Text;
  };
  const Case cases[] = {
      {[&] { anonymous->EnableJob(u"Nightly"); }, 500, "(ENABLE JOB Nightly)"},
      {[&] { dora->DisableJob(u"Nightly"); }, 502, "(DISABLE JOB Nightly)"},
      {[&] { dora->EnableJobs(); }, 502, "(ENABLE JOBS)"},
      {[&] { Session->EnableJob(u"Nowhere"); }, 401, "Nowhere"},
  };
  for (const Case& c : cases) {
    const auto [code, message] = ErrorOf(c.Run);
    EXPECT_EQ(code, c.Code);
    EXPECT_THAT(ToUtf8(message), HasSubstr(c.Text));
  }
  EXPECT_TRUE(Session->JobEnabled(u"Nightly"));
}

TEST_F(JobTest, APreparedJobRunsAsItsUserAndStoresItsLastRun) {
  AddJob(u"Nightly", u"Runner");
  auto runner = JobSession(u"Runner", u"pw");
  TWYVJob* job = runner->PrepareJob(u"Nightly");
  ASSERT_NE(job, nullptr);
  runner->ExecuteJob(job);
  EXPECT_GT(job->LastRun(), 0);
  EXPECT_EQ(StoredLastRun(u"Nightly"), job->LastRun());
  EXPECT_TRUE(job->LockState().Empty());
  const auto events = EventsOf(*runner);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().FunctionCode, 94);
  EXPECT_EQ(events.back().ErrorCode, 0);
  EXPECT_EQ(events.back().Description, u"Job: Nightly Description: ");
}

TEST_F(JobTest, AJobWhoseRunUserWasDroppedIsNotRunAndKeepsItsLastRun) {
  AddJob(u"Nightly", u"Runner", u"RAISE ERROR CODE 10001 MESSAGE 'ran';");
  // The job's user goes; the job now falls back to System.
  Session->DropUser(u"Runner");
  auto job = JobSession(AdminName, AdminPassword);
  TWYVJob* prepared = job->PrepareJob(u"Nightly");
  ASSERT_NE(prepared, nullptr);
  EXPECT_TRUE(job->IsSystemUser(prepared->RunUser()));
  job->ExecuteJob(prepared);
  EXPECT_EQ(prepared->LastRun(), 0);
  EXPECT_EQ(StoredLastRun(u"Nightly"), 0);
  const auto events = EventsOf(*job);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().FunctionCode, 94);
  EXPECT_EQ(events.back().ErrorCode, 503);  // refused, not run (the body would raise 10001)
  for (const TWYVLogEvent& event : events) EXPECT_NE(event.Description, u"Job: Nightly Description: ");
  EXPECT_TRUE(prepared->LockState().Empty());
}

TEST_F(JobTest, FailuresAfterTheLoginCheckAreLoggedNotRaised) {
  AddJob(u"Broken", u"Runner", u"RAISE ERROR CODE 10001 MESSAGE 'broken';");
  AddJob(u"Unparsable", u"Runner", u"THIS IS NOT SQL;");
  auto runner = JobSession(u"Runner", u"pw");
  // A failing definition: logged with 94 and the error's code; no last run.
  TWYVJob* broken = runner->PrepareJob(u"Broken");
  ASSERT_NE(broken, nullptr);
  EXPECT_NO_THROW(runner->ExecuteJob(broken));
  EXPECT_EQ(broken->LastRun(), 0);
  EXPECT_EQ(EventsOf(*runner).back().FunctionCode, 94);
  EXPECT_EQ(EventsOf(*runner).back().ErrorCode, 10001);
  // A missing or uncompilable job: null, logged with 93.
  for (std::u16string_view name : {u"Nowhere", u"Unparsable"}) {
    EXPECT_EQ(runner->PrepareJob(name), nullptr);
    EXPECT_EQ(EventsOf(*runner).back().FunctionCode, 93);
  }
  // Only the login check raises.
  auto anonymous = OpenSession(*Engine, u"Nobody");
  EXPECT_EQ(ErrorOf([&] { anonymous->PrepareJob(u"Broken"); }).first, 500);
  EXPECT_EQ(ErrorOf([&] { anonymous->ExecuteJob(broken); }).first, 500);
}

TEST_F(JobTest, AJobRunsInOneSessionAtATime) {
  AddJob(u"Nightly", u"Runner", u"RAISE ERROR CODE 10001 MESSAGE 'ran';");
  auto runner = JobSession(u"Runner", u"pw");
  TWYVJob* job = runner->PrepareJob(u"Nightly");
  ASSERT_NE(job, nullptr);
  // Another session holds the job (as while it runs there).
  auto* held = static_cast<TWYVJob*>(Session->Config()->Jobs()->FindByName(u"Nightly", true));
  ASSERT_TRUE(Session->LockManager()->LockObject(held, ltExclusive, 0));
  runner->ExecuteJob(job);
  EXPECT_EQ(EventsOf(*runner).back().ErrorCode, 300);  // not 10001: it did not run
  EXPECT_EQ(job->LastRun(), 0);
  Session->LockManager()->UnlockObject(held, ltExclusive);
}

}  // namespace
}  // namespace wyv
