// The thread of one scheduled job run. The scheduler (ScheduleJobs) marks
// a due job InProgress and starts a TWYVServerJobThread for it; the thread
// runs the job once in a session of its own, logged in as the job's run
// user, and frees itself.
//
// Whatever happens, the run session is logged out (once logged in), closed
// and freed, and the job loses InProgress. A job whose definition does not
// compile gets PrepareError, so the scheduler leaves it alone until the
// server restarts. A failure that escapes the run is logged under function
// code 94 before the job is given back, so the server's close (which waits
// for running jobs) never meets a thread still writing to its log.
#pragma once

#include <string>

#include "engine/foundation/threads/wyvthread.h"

namespace wyv {

class TWYVJob;
class TWYVServerEngineManager;
class TWYVServerJobSessionManager;

class TWYVServerJobThread : public TWYVThread {
 public:
  // Keeps both; copies what the run needs of the job (its name,
  // description and run user's name), so that the thread reads nothing of
  // the job object while the job session may reload it. Call it where the
  // scheduler holds the job session's lock and its configuration's read
  // lock.
  TWYVServerJobThread(TWYVServerEngineManager& Owner, TWYVJob& Job);
  ~TWYVServerJobThread() override;

  // Counts the thread as one of the engine's running job threads, makes it
  // free itself when it ends and starts it at tpLower. When the start
  // fails, the thread is freed, the count given back and the error raised
  // (the job is left as it was).
  static void Run(TWYVServerEngineManager& Owner, TWYVJob& Job);

  TWYVServerEngineManager& EngineManager() const noexcept { return FEngineManager; }
  const std::u16string& JobName() const noexcept { return FJobName; }
  const std::u16string& RunUserName() const noexcept { return FRunUserName; }

 protected:
  void Execute() override;

 private:
  // Open, login, prepare and execute, logout, close. PrepareFailed: the
  // job did not compile.
  void RunJob(bool& PrepareFailed);

  TWYVServerEngineManager& FEngineManager;
  TWYVJob& FJob;
  std::u16string FJobName;
  std::u16string FJobDescription;
  std::u16string FRunUserName;
};

}  // namespace wyv
