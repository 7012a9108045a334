// Job scheduling of the server engine manager (see wyvserverengine.h): the
// start-up pass and the job timer start every due job on a thread of its
// own (wyvserverjobthread.h); closing waits for the runs to end. The
// engine's job methods work on the job session.
//
// Job objects belong to the job session's configuration, which a reload
// (at the next read lock) may change: the scheduler and the end of a run
// touch them only under the job session's lock, and a run's end looks the
// job up first, since a DROP JOB may have freed it.
#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvjob.h"
#include "engine/foundation/wyvenv.h"
#include "engine/foundation/files/wyvobjmgr.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/server/wyvserverengine.h"
#include "engine/server/wyvserverjobthread.h"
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
    job.SetInProgress(true);
    try {
      if (FJobThreadFactory)
        FJobThreadFactory(*this, job);
      else
        TWYVServerJobThread::Run(*this, job);
    } catch (...) {
      job.SetInProgress(false);
      throw;
    }
  }
}

void TWYVServerEngineManager::WaitForJobs() {
  TWYVServerSystemSessionManager* session = JobSession();
  for (;;) {
    bool running = FJobThreads.load() > 0;
    if (!running && session != nullptr) {
      // The lock only for the look: a run's end needs it to give its job back.
      TJobSessionLock lock(*session);
      if (session->Opened() && session->Config() != nullptr) {
        TWYVJobs& jobs = *session->Config()->Jobs();
        for (int32_t i = 0; i < jobs.Count() && !running; ++i) running = jobs.GetJob(i)->InProgress();
      }
    }
    if (!running) return;
    SleepMilliseconds(JobWaitSleep);
  }
}

void TWYVServerEngineManager::EndJobRun(TWYVJob& Job, bool PrepareFailed) noexcept {
  TWYVServerSystemSessionManager* session = JobSession();
  if (session == nullptr) return;
  try {
    TJobSessionLock lock(*session);
    if (session->Config() == nullptr) return;
    // Without a read lock: the list changes only under the session's lock.
    TWYVJobs& jobs = *session->Config()->Jobs();
    for (int32_t i = 0; i < jobs.Count(); ++i) {
      if (jobs.GetJob(i) != &Job) continue;
      if (PrepareFailed) Job.SetPrepareError(true);
      Job.SetInProgress(false);
      return;
    }
  } catch (const std::exception& e) {
    HandleServerException(e, WYV_FC_RUN_JOB);
  } catch (...) {
  }
}

// ---- The engine's job methods -------------------------------------------------------------------

void TWYVServerEngineManager::EnableJob(std::u16string_view JobName) {
  if (TWYVServerSystemSessionManager* session = JobSession()) {
    TJobSessionLock lock(*session);
    session->EnableJob(JobName);
  }
}

void TWYVServerEngineManager::EnableJobs() {
  if (TWYVServerSystemSessionManager* session = JobSession()) {
    TJobSessionLock lock(*session);
    session->EnableJobs();
  }
}

void TWYVServerEngineManager::DisableJob(std::u16string_view JobName) {
  if (TWYVServerSystemSessionManager* session = JobSession()) {
    TJobSessionLock lock(*session);
    session->DisableJob(JobName);
  }
}

void TWYVServerEngineManager::DisableJobs() {
  if (TWYVServerSystemSessionManager* session = JobSession()) {
    TJobSessionLock lock(*session);
    session->DisableJobs();
  }
}

bool TWYVServerEngineManager::JobEnabled(std::u16string_view JobName) {
  TWYVServerSystemSessionManager* session = JobSession();
  if (session == nullptr) return false;
  TJobSessionLock lock(*session);
  return session->JobEnabled(JobName);
}

}  // namespace wyv
