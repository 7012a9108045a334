// Job scheduling of the server engine manager (see wyvserverengine.h): the
// start-up pass and the job timer start every due job on a thread of its
// own; closing waits for the runs to end.
#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvjob.h"
#include "engine/foundation/wyvenv.h"
#include "engine/foundation/files/wyvobjmgr.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/server/wyvserverengine.h"
#include "engine/server/wyvserversystemsession.h"

namespace wyv {

namespace {

// The job session's lock, taken without a limit on attempts.
class TJobSessionLock {
 public:
  explicit TJobSessionLock(TWYVServerSystemSessionManager& Session) : FSession(Session) {
    FSession.Lock(TWYVEngineManager::NoWaitLimit, TWYVEngineManager::ServerSessionWaitTime);
  }
  ~TJobSessionLock() { FSession.Unlock(); }
  TJobSessionLock(const TJobSessionLock&) = delete;
  TJobSessionLock& operator=(const TJobSessionLock&) = delete;

 private:
  TWYVServerSystemSessionManager& FSession;
};

}  // namespace

void TWYVServerEngineManager::ScheduleJobs(bool IsStartup) {
  if (!RunJobs()) return;
  TWYVServerSystemSessionManager* session = JobSession();
  if (session == nullptr) return;
  // 1.
  TJobSessionLock lock(*session);
  if (!session->Opened() || session->ConfigManager() == nullptr) return;
  // 2.
  TWYVConfigObjectManager& manager = *session->ConfigManager();
  manager.BeginRead();
  struct TEndRead {
    TWYVConfigObjectManager& Manager;
    ~TEndRead() {
      try {
        Manager.EndRead();
      } catch (...) {
      }
    }
  } endRead{manager};
  // 3.
  TWYVJobs& jobs = *session->Config()->Jobs();
  for (int32_t i = 0; i < jobs.Count(); ++i) {
    TWYVJob& job = *jobs.GetJob(i);
    if (!job.Enabled()) continue;
    if (!FJobRunCategory.empty() && !SameTextCaseInsensitive(FJobRunCategory, job.RunCategory())) continue;
    if (job.InProgress() || job.PrepareError()) continue;
    if (!job.RequiresScheduling(IsStartup)) continue;
    // Without a way to run a job, none is marked as running.
    if (!FJobThreadFactory) continue;
    job.SetInProgress(true);
    try {
      FJobThreadFactory(*this, job);
    } catch (...) {
      job.SetInProgress(false);
      throw;
    }
  }
}

void TWYVServerEngineManager::WaitForJobs() {
  TWYVServerSystemSessionManager* session = JobSession();
  if (session == nullptr) return;
  TJobSessionLock lock(*session);
  if (!session->Opened() || session->Config() == nullptr) return;
  TWYVJobs& jobs = *session->Config()->Jobs();
  for (int32_t i = jobs.Count() - 1; i >= 0; --i)
    while (jobs.GetJob(i)->InProgress()) SleepMilliseconds(JobWaitSleep);
}

}  // namespace wyv
