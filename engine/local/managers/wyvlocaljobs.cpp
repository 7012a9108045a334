// TWYVLocalSessionManager: the jobs (see wyvlocalsession.h). RESET JOB
// forgets a job's last run inside one configuration update under the job's
// exclusive lock, so that the scheduler runs it again as a job that never
// ran. ENABLE and DISABLE switch the flag of this session's job objects
// only (never stored). PrepareJob and ExecuteJob are the two steps of a
// scheduled run in a session logged in as the job's run user; after their
// login check they never raise: what fails is logged (93, 94).
#include <exception>
#include <memory>
#include <string>

#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvjob.h"
#include "engine/foundation/files/wyvguards.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/local/exec/eval/wyvlocalexprevaluator.h"
#include "engine/local/managers/wyvconfigbrackets.h"
#include "engine/local/managers/statements/wyvcontextloan.h"
#include "engine/local/managers/wyvlocalsession.h"
#include "engine/local/storage/services/wyvevaluatorcontext.h"
#include "engine/sql/wyvexprtoken.h"

namespace wyv {

namespace {

// Statement texts of the job operations. They name the operation in the errors raised by the
// checks; %s takes the job name.
constexpr char16_t SResetJobText[] = u"RESET JOB %s";
constexpr char16_t SEnableJobText[] = u"ENABLE JOB %s";
constexpr char16_t SEnableJobsText[] = u"ENABLE JOBS";
constexpr char16_t SDisableJobText[] = u"DISABLE JOB %s";
constexpr char16_t SDisableJobsText[] = u"DISABLE JOBS";
constexpr char16_t SPrepareJobText[] = u"PREPARE JOB %s";
constexpr char16_t SExecuteJobText[] = u"EXECUTE JOB %s";
// Description of the event logged at the start of a run: job name first, then the job's own
// description.
constexpr char16_t SExecuteJobEvent[] = u"Job: %s Description: %s";
// Raised by ExecuteJob when the definition holds no tokens; it ends in the log, not at the caller.
constexpr char16_t SJobNotPrepared[] = u"The job %s is not prepared";
constexpr int32_t EventInformation = 0;

}  // namespace

// Begins and ends the update by hand rather than through a bracket, because the job's lock has to
// be given back on both ways out. The job is found inside the update, and the lock is released
// only after the update has ended.
void TWYVLocalSessionManager::ResetJob(std::u16string_view JobName) {
  CheckConfigurationChange(FormatPlaceholders(SResetJobText, {JobName}), false);
  FConfigManager->BeginUpdate();
  TWYVJob* job = nullptr;
  try {
    job = static_cast<TWYVJob*>(FConfig->Jobs()->FindByName(JobName, true));
    RefuseSystemObject(job, false);
    LockExclusively(job);
    // A last run of 0 is what marks a job as never run.
    job->SetLastRun(0);
    // Ending the update belongs to the try block: if storing fails, the handler releases the lock,
    // cancels and rethrows.
    FConfigManager->EndUpdate();
  } catch (...) {
    if (job != nullptr) UnlockExclusive(job);
    // A failing cancel is swallowed so that the caller gets the exception that caused it.
    try {
      FConfigManager->CancelUpdate();
    } catch (...) {
    }
    throw;
  }
  // Reported only once the reset is stored, and while the lock is still held.
  ReportReset(job);
  UnlockExclusive(job);
}

// ---- ENABLE and DISABLE --------------------------------------------------------------------------

void TWYVLocalSessionManager::SetJobsEnabled(std::u16string_view JobName, bool AllJobs, bool Enabled) {
  // With AllJobs set, JobName is ignored; the wrappers below pass an empty name then.
  const std::u16string operation =
      AllJobs ? std::u16string(Enabled ? SEnableJobsText : SDisableJobsText)
              : FormatPlaceholders(Enabled ? SEnableJobText : SDisableJobText, {JobName});
  // Login and administrator rights are checked, but not whether the configuration can be written:
  // the flag lives in this session's objects only, which is also why a read bracket is enough
  // below.
  CheckLoggedIn(operation);
  CheckAdministrator(operation);
  TWYVConfigReadBracket read(*FConfigManager);
  TWYVConfigObjects& jobs = *FConfig->Jobs();
  // Shared by the single and the all form, so each job passes the same system object test before
  // its flag changes and gets its own report.
  const auto apply = [&](TWYVJob* Job) {
    RefuseSystemObject(Job, false);
    Job->SetEnabled(Enabled);
    if (Enabled) ReportEnabled(Job);
    else ReportDisabled(Job);
  };
  if (AllJobs) {
    // The read bracket stays open over the whole loop, so Count and the positions belong to one
    // state of the list.
    for (int32_t i = 0; i < jobs.Count(); ++i) apply(static_cast<TWYVJob*>(jobs.Objects(i)));
  } else {
    apply(static_cast<TWYVJob*>(jobs.FindByName(JobName, true)));
  }
  read.End();
}

// The four public forms differ only in the two flags: the first selects all jobs, the second the
// new state.
void TWYVLocalSessionManager::EnableJob(std::u16string_view JobName) { SetJobsEnabled(JobName, false, true); }
void TWYVLocalSessionManager::EnableJobs() { SetJobsEnabled({}, true, true); }
void TWYVLocalSessionManager::DisableJob(std::u16string_view JobName) { SetJobsEnabled(JobName, false, false); }
void TWYVLocalSessionManager::DisableJobs() { SetJobsEnabled({}, true, false); }

// Needs no rights and does not raise for an unknown name: a job that is not found counts as not
// enabled.
bool TWYVLocalSessionManager::JobEnabled(std::u16string_view JobName) {
  TWYVConfigReadBracket read(*FConfigManager);
  auto* job = static_cast<TWYVJob*>(FConfig->Jobs()->FindByName(JobName, false));
  const bool enabled = job != nullptr && job->Enabled();
  read.End();
  return enabled;
}

// ---- A scheduled run ---------------------------------------------------------------------------------

TWYVJob* TWYVLocalSessionManager::PrepareJob(std::u16string_view JobName) {
  // Outside the try block on purpose of the contract: a missing login reaches the caller as an
  // exception, while later failures are logged and answered with nullptr.
  CheckLoggedIn(FormatPlaceholders(SPrepareJobText, {JobName}));
  try {
    TWYVConfigReadBracket read(*FConfigManager);
    auto* job = static_cast<TWYVJob*>(FConfig->Jobs()->FindByName(JobName, true));
    // Compile must come first, because the definition and its tokens are read right after it.
    job->Compile();
    TWYVJobRoutine& definition = *job->Definition();
    {
      // The inner block ends the loan of the session context before the definition is unlocked and
      // the read bracket closed.
      TWYVLocalExprEvaluator& evaluator = SessionEvaluator(*this);
      TWYVContextLoan loan(evaluator, *MakeSessionContext(*this, ConfigDatabaseManager()));
      evaluator.Initialize(definition.Tokens());
    }
    definition.Unlock();
    read.End();
    return job;
  } catch (const std::exception& e) {
    // Logging may fail too; TryQuietly keeps that failure from breaking the promise not to raise.
    TryQuietly([&] { LogError(e, WYV_FC_PREPARE_JOB); });
  } catch (...) {
    TryQuietly([&] { LogUnknownError(WYV_FC_PREPARE_JOB); });
  }
  // nullptr tells the caller that preparing failed and was logged. It must not be handed to
  // ExecuteJob, which dereferences its argument at once.
  return nullptr;
}

// Expects a job that PrepareJob returned. The order is login check, run user check, exclusive
// lock, log event, routine, last run.
void TWYVLocalSessionManager::ExecuteJob(TWYVJob* Job) {
  const std::u16string operation = FormatPlaceholders(SExecuteJobText, {Job->GetName()});
  CheckLoggedIn(operation);
  try {
    // A job whose run user is gone falls back to System; it runs as nobody
    // rather than with every right.
    if (!Job->SystemObject() && (IsSystemUser(Job->RunUser()) || IsSystemUser(nullptr)))
      RaisePrivilegeError(operation);
    // The lock is taken before RunThenRelease starts, so the release step runs only when the lock
    // is really held.
    LockExclusively(Job);
    RunThenRelease(
        [&] {
          LogEvent(EventInformation, WYV_FC_EXECUTE_JOB,
                   FormatPlaceholders(SExecuteJobEvent, {Job->GetName(), Job->Description()}), 0);
          // Null tokens mean the job was never compiled in this session. The exception passes the
          // release step and is logged by the handler below.
          TWYVExprToken* tokens = Job->Definition()->Tokens();
          if (tokens == nullptr) throw EWYVGeneralException(FormatPlaceholders(SJobNotPrepared, {Job->GetName()}));
          {
            TWYVLocalExprEvaluator& evaluator = SessionEvaluator(*this);
            TWYVContextLoan loan(evaluator, *MakeSessionContext(*this, ConfigDatabaseManager()));
            // Reset is the release step of the routine, so the tokens are reset after a failed run
            // as well as after a good one.
            RunThenRelease([&] { evaluator.ExecuteRoutine(*tokens); }, [&] { evaluator.Reset(tokens); });
          }
          // Reached only when the routine has finished without raising. A failed run keeps the
          // earlier last run value, and the update is open just for this one assignment.
          TWYVConfigUpdateBracket update(*FConfigManager);
          Job->SetLastRun(FConfig->CurrentTimestamp());
          update.End();
        },
        [&] { UnlockExclusive(Job); });
  } catch (const std::exception& e) {
    TryQuietly([&] { LogError(e, WYV_FC_EXECUTE_JOB); });
  } catch (...) {
    TryQuietly([&] { LogUnknownError(WYV_FC_EXECUTE_JOB); });
  }
}

}  // namespace wyv
