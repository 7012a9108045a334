// The thread of one scheduled job run (see wyvserverjobthread.h).
#include "engine/server/wyvserverjobthread.h"

#include <exception>
#include <memory>

#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvjob.h"
#include "engine/catalog/config/wyvuser.h"
#include "engine/foundation/wyvallsteps.h"
#include "engine/foundation/wyverror.h"
#include "engine/server/wyvserverengine.h"
#include "engine/server/wyvserversystemsession.h"

namespace wyv {

// Runs one job on its own thread, from the scheduler's start to handing the job back. The
// constructor copies the job's texts while the caller holds the job session's lock; after that
// FJob serves only as an address for EndJobRun to look up. Run starts the thread, Execute catches
// what RunJob raises, and the engine's thread count drops last.
TWYVServerJobThread::TWYVServerJobThread(TWYVServerEngineManager& Owner, TWYVJob& Job)
    : TWYVThread(tpLower), FEngineManager(Owner), FJob(Job), FJobName(Job.GetName()),
      FJobDescription(Job.Description()) {
  TWYVUser* runUser = Job.RunUser();
  FRunUserName = runUser != nullptr ? runUser->GetName() : Job.RunUserName();
}

TWYVServerJobThread::~TWYVServerJobThread() = default;

void TWYVServerJobThread::Run(TWYVServerEngineManager& Owner, TWYVJob& Job) {
  auto thread = std::make_unique<TWYVServerJobThread>(Owner, Job);
  thread->SetFreeOnTerminate(true);
  // Counted before the start, since a short run could reach RemoveJobThread before Start returns.
  Owner.AddJobThread();
  try {
    thread->Start();
  } catch (...) {
    Owner.RemoveJobThread();
    throw;
  }
  // Started: it frees itself.
  (void)thread.release();
}

void TWYVServerJobThread::Execute() {
  // Stays false when opening, login or execution raises, so such a job can be scheduled again;
  // only a null from PrepareJob sets it.
  bool prepareFailed = false;
  try {
    RunJob(prepareFailed);
  } catch (const std::exception& e) {
    FEngineManager.HandleServerException(e, WYV_FC_RUN_JOB);
  } catch (...) {
    FEngineManager.HandleServerException(EWYVGeneralException(u"Unknown failure"), WYV_FC_RUN_JOB);
  }
  FEngineManager.EndJobRun(FJob, prepareFailed);
  // The last touch of the engine: its close may go on from here.
  FEngineManager.RemoveJobThread();
}

void TWYVServerJobThread::RunJob(bool& PrepareFailed) {
  TWYVServerEngineManager& engine = FEngineManager;
  auto session = TWYVEngineSessionManager::Create<TWYVServerJobSessionManager>(engine, /*AcquireLock=*/false,
                                                                               /*CreateConfigInformation=*/true);
  TWYVAllSteps steps;
  steps.Run([&] {
    session->Open(TWYVServerEngineManager::ServerProcessName(), FJobName, FJobDescription);
    engine.UseServerClock(*session);
    session->LoginJobUser(FRunUserName);
    // Reached only after a successful login, so a failed login skips the logout and goes straight
    // to Close.
    TWYVAllSteps run;
    run.Run([&] {
      TWYVJob* prepared = session->PrepareJob(FJobName);
      if (prepared == nullptr)
        PrepareFailed = true;
      else
        session->ExecuteJob(prepared);
    });
    run.Run([&] { session->LogoutJobUser(); });
    run.RaiseFirst();
  });
  steps.Run([&] { session->Close(); });
  // Freed before the first error is raised again, so Execute logs it and gives the job back with
  // the session already gone.
  session.reset();
  steps.RaiseFirst();
}

}  // namespace wyv
