// TWYVEvaluatorContext: copying and the database switch of USE.
#include "engine/local/storage/services/wyvevaluatorcontext.h"

#include "engine/foundation/managers/wyvdbmgr.h"

namespace wyv {

TWYVEvaluatorContext::~TWYVEvaluatorContext() = default;

// Drops any switch made through SetCurrentDatabaseManager without closing that manager; a later
// RestoreDatabaseManager finds both pointers equal and does nothing.
void TWYVEvaluatorContext::SetDatabaseManager(TWYVDatabaseManager* Manager) noexcept {
  FDatabaseManager = Manager;
  FCurrentDatabaseManager = Manager;
}

void TWYVEvaluatorContext::RestoreDatabaseManager() {
  if (FCurrentDatabaseManager == FDatabaseManager) return;
  TWYVDatabaseManager* current = FCurrentDatabaseManager;
  // The base database is current again before the close can fail.
  FCurrentDatabaseManager = FDatabaseManager;
  // The current manager may have been set to null, which leaves nothing to close. If Close throws,
  // a second call returns at the first check and does not try the close again.
  if (current != nullptr) current->Close(false);
}

// Copy assignment is deleted, so a field added to the class reaches the copies only if it is also
// added here.
void TWYVEvaluatorContext::Assign(const TWYVEvaluatorContext& ContextToAssign) {
  if (&ContextToAssign == this) return;
  FDatabaseManager = ContextToAssign.FDatabaseManager;
  FCurrentDatabaseManager = ContextToAssign.FCurrentDatabaseManager;
  OnProgress = ContextToAssign.OnProgress;
  OnStatusMessage = ContextToAssign.OnStatusMessage;
  OnLogMessage = ContextToAssign.OnLogMessage;
  OnNotification = ContextToAssign.OnNotification;
  Aborted = ContextToAssign.Aborted;
  StatementResult = ContextToAssign.StatementResult;
  // The atomic is read and stored as a snapshot: an esStop set later on the source does not reach
  // this copy.
  SetEvaluationState(ContextToAssign.EvaluationState());
  NotifyExceptions = ContextToAssign.NotifyExceptions;
  // The same exception shared again takes no count.
  if (FCurException != ContextToAssign.FCurException) [[unlikely]]
    FCurException = ContextToAssign.FCurException;
  RetryAfterException = ContextToAssign.RetryAfterException;
  LoadingUpdates = ContextToAssign.LoadingUpdates;
  FoundErrors = ContextToAssign.FoundErrors;
  OperationType = ContextToAssign.OperationType;
  // Only the pointers are copied, so the table and both rows must outlive each context that still
  // reads them.
  CurrentTable = ContextToAssign.CurrentTable;
  CurrentRowValues = ContextToAssign.CurrentRowValues;
  ResultRowValues = ContextToAssign.ResultRowValues;
}

}  // namespace wyv
