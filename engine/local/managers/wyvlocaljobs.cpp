// TWYVLocalSessionManager: RESET JOB. The job's last run is forgotten
// inside one configuration update under the job's exclusive lock, so that
// the scheduler runs it again as a job that never ran.
#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvjob.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/local/managers/wyvconfigbrackets.h"
#include "engine/local/managers/wyvlocalsession.h"

namespace wyv {

namespace {
constexpr char16_t SResetJobText[] = u"RESET JOB %s";
}  // namespace

void TWYVLocalSessionManager::ResetJob(std::u16string_view JobName) {
  CheckConfigurationChange(FormatPlaceholders(SResetJobText, {JobName}), false);
  FConfigManager->BeginUpdate();
  TWYVJob* job = nullptr;
  try {
    job = static_cast<TWYVJob*>(FConfig->Jobs()->FindByName(JobName, true));
    RefuseSystemObject(job, false);
    LockExclusively(job);
    job->SetLastRun(0);
    FConfigManager->EndUpdate();
  } catch (...) {
    if (job != nullptr) UnlockExclusive(job);
    try {
      FConfigManager->CancelUpdate();
    } catch (...) {
    }
    throw;
  }
  ReportReset(job);
  UnlockExclusive(job);
}

}  // namespace wyv
