/*
 * Carries session events from the engine to an application's handlers. Progress, status and log
 * calls on the session go first to its progress object, which decides whether a report is due. Due
 * reports come back through the TWYVSessionProgress overrides to the session's Do... methods,
 * which fire the handlers that are set. Suspending events moves the handlers aside, so the same
 * calls then find nothing to fire. Debug events go to their handlers without passing the progress
 * object.
 */
#include "engine/foundation/managers/wyvsessionmgr.h"

#include <utility>

#include "engine/foundation/managers/wyvdbmgr.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/managers/wyvstoremgr.h"
#include "engine/foundation/text/wyvstring.h"

namespace wyv {

// --- TWYVSessionProgress ------------------------------------------------------

uint32_t TWYVSessionProgress::GetTickCount() { return FSessionManager.GetTickCount(); }

uint32_t TWYVSessionProgress::CalcElapsedTime(uint32_t BeginTicks, uint32_t EndTicks) {
  return FSessionManager.CalcElapsedTime(BeginTicks, EndTicks);
}

// The percentage is not passed in: it is read from ProgressInfo, where the session stored it
// before asking for a report. After SetProgress(40), a report that fires gives OnProgress 40.
bool TWYVSessionProgress::DoProgress() { return FSessionManager.DoProgress(ProgressInfo().PercentDone); }

void TWYVSessionProgress::DoStatus(std::u16string_view Msg) { FSessionManager.DoStatusMessage(Msg); }

void TWYVSessionProgress::DoLog(std::u16string_view Msg) { FSessionManager.DoLogMessage(Msg); }

// --- TWYVSessionManager ---------------------------------------------------------

TWYVSessionManager::TWYVSessionManager()
    : FUniqueID(CreateGUIDString()), FProgress(std::make_unique<TWYVSessionProgress>(*this)) {}

// The order is spelled out because members are otherwise destroyed in reverse order of
// declaration, which would end FProgress before the handle tables declared ahead of it.
TWYVSessionManager::~TWYVSessionManager() {
  FScriptManagers.FreeObjects();
  FProcedureManagers.FreeObjects();
  FStatementManagers.FreeObjects();
  FCursors.FreeObjects();
  FStoreManagers.FreeObjects();
  FDatabaseManagers.FreeObjects();
  FProgress.reset();
}

void TWYVSessionManager::SetRowLockProtocol(TWYVRowLockProtocol Value) {
  if (Value == FRowLockProtocol) return;
  // The value is stored before the notification, so an override of RowLockingChanged that reads
  // the settings sees the new one. Each setter notifies by itself: changing three settings gives
  // three calls.
  FRowLockProtocol = Value;
  RowLockingChanged();
}

void TWYVSessionManager::SetRowLockRetries(int32_t Value) {
  if (Value == FRowLockRetries) return;
  FRowLockRetries = Value;
  RowLockingChanged();
}

void TWYVSessionManager::SetRowLockWait(int32_t Value) {
  if (Value == FRowLockWait) return;
  FRowLockWait = Value;
  RowLockingChanged();
}

void TWYVSessionManager::SetDetectRowChanges(bool Value) {
  if (Value == FDetectRowChanges) return;
  FDetectRowChanges = Value;
  RowLockingChanged();
}

void TWYVSessionManager::SuspendEvents() {
  if (FSuspendCount > 0) {
    ++FSuspendCount;
    return;
  }
  if (FSaved == nullptr) FSaved = std::make_unique<TSavedEvents>();  // kept for the next suspension
  // Counted only after the allocation above: if that throws, the depth is still 0 and the handlers
  // are still in place.
  ++FSuspendCount;
  FSaved->OnLogin = std::exchange(OnLogin, nullptr);
  FSaved->OnProgress = std::exchange(OnProgress, nullptr);
  FSaved->OnStatusMessage = std::exchange(OnStatusMessage, nullptr);
  FSaved->OnLogMessage = std::exchange(OnLogMessage, nullptr);
  FSaved->OnDebugNotification = std::exchange(OnDebugNotification, nullptr);
  FSaved->OnDebugCompletion = std::exchange(OnDebugCompletion, nullptr);
}

void TWYVSessionManager::RestoreEvents() {
  // After two suspensions the first call takes the count from 2 to 1 and returns; the second takes
  // it to 0 and goes on to restore.
  if (FSuspendCount == 0 || --FSuspendCount > 0) return;
  // A handler assigned during the suspension is overwritten here by the saved one, even when the
  // saved one is empty.
  OnLogin = std::exchange(FSaved->OnLogin, nullptr);
  OnProgress = std::exchange(FSaved->OnProgress, nullptr);
  OnStatusMessage = std::exchange(FSaved->OnStatusMessage, nullptr);
  OnLogMessage = std::exchange(FSaved->OnLogMessage, nullptr);
  OnDebugNotification = std::exchange(FSaved->OnDebugNotification, nullptr);
  OnDebugCompletion = std::exchange(FSaved->OnDebugCompletion, nullptr);
}

// Without a handler the user name, the password and Continue stay as the caller passed them.
bool TWYVSessionManager::DoLogin(std::u16string& UserName, std::u16string& Password, bool& Continue) {
  bool handled = false;
  if (OnLogin) OnLogin(handled, UserName, Password, Continue);
  return handled;
}

bool TWYVSessionManager::DoProgress(int32_t PercentDone) {
  bool cont = true;
  if (OnProgress) OnProgress(PercentDone, cont);
  return cont;
}

void TWYVSessionManager::DoStatusMessage(std::u16string_view Msg) {
  if (OnStatusMessage) OnStatusMessage(Msg);
}

void TWYVSessionManager::DoLogMessage(std::u16string_view Msg) {
  if (OnLogMessage) OnLogMessage(Msg);
}

namespace {

// An override of RaiseStoreError must raise; one that returns is a
// programming error.
[[noreturn]] void StoreErrorReturned() { throw EWYVGeneralException(u"RaiseStoreError returned without raising"); }

}  // namespace

// The other Raise... methods build their inner message and end here, so an override of this method
// changes how all of them report.
void TWYVSessionManager::RaiseStoreError(std::u16string_view StoreName, std::u16string_view Msg) {
  RaiseError(WYV_ERR_STORE, SStoreError, {u"store", StoreName, Msg});
}

void TWYVSessionManager::RaiseFileReadError(std::u16string_view StoreName, std::u16string_view FileName) {
  RaiseStoreError(StoreName, FormatPlaceholders(SFileReadError, {FileName}));
  StoreErrorReturned();
}

void TWYVSessionManager::RaiseFileWriteError(std::u16string_view StoreName, std::u16string_view FileName) {
  RaiseStoreError(StoreName, FormatPlaceholders(SFileWriteError, {FileName}));
  StoreErrorReturned();
}

void TWYVSessionManager::RaiseStreamReadError(std::u16string_view StoreName, std::u16string_view FileName) {
  RaiseStoreError(StoreName, FormatPlaceholders(SStreamReadError, {FileName}));
  StoreErrorReturned();
}

void TWYVSessionManager::RaiseStreamWriteError(std::u16string_view StoreName, std::u16string_view FileName) {
  RaiseStoreError(StoreName, FormatPlaceholders(SStreamWriteError, {FileName}));
  StoreErrorReturned();
}

void TWYVSessionManager::Open(std::u16string_view SessionProcessName, std::u16string_view SessionName,
                              std::u16string_view SessionDescription) {
  FOpened = true;
  FProcessName = SessionProcessName;
  FName = SessionName;
  FDescription = SessionDescription;
}

// The names given to Open stay readable, and the handle tables are not touched.
void TWYVSessionManager::Close() { FOpened = false; }

// A null pointer is ignored. This version leaves the caller's variable as it is.
void TWYVSessionManager::CloseDatabase(TWYVDatabaseManager*& DatabaseManagerToClose) {
  if (DatabaseManagerToClose) DatabaseManagerToClose->Close(false);
}

void TWYVSessionManager::CloseStore(TWYVStoreManager*& StoreManagerToClose) {
  if (StoreManagerToClose) StoreManagerToClose->Close(false);
}

void TWYVSessionManager::StartProgress() { FProgress->Start(); }

bool TWYVSessionManager::CheckProgressInterval(int32_t PercentDone) {
  // Stored even when no report is due yet, so the next one carries the latest percentage.
  FProgress->ProgressInfo().PercentDone = PercentDone;
  return FProgress->CheckInterval();
}

bool TWYVSessionManager::CheckProgressInterval() { return FProgress->CheckInterval(); }

bool TWYVSessionManager::SetProgress(int32_t PercentDone) {
  FProgress->ProgressInfo().PercentDone = PercentDone;
  return FProgress->UpdateProgress();
}

void TWYVSessionManager::EndProgress() { FProgress->Finish(); }

void TWYVSessionManager::StatusMessage(std::u16string_view Msg, bool UserStatus) { FProgress->Status(Msg, UserStatus); }

void TWYVSessionManager::LogMessage(std::u16string_view Msg) { FProgress->Log(Msg); }

void TWYVSessionManager::DebugNotification(int32_t LineNumber, const std::exception* Exception,
                                           bool PauseOnException) {
  // Must be read before SuspendEvents, which makes the count at least 1. If events were already
  // suspended, FSaved may hold a handler that must not be called now.
  const bool outermost = FSuspendCount == 0;
  SuspendEvents();
  // Restores the events on every way out, also when the handler throws.
  struct RestoreGuard {
    TWYVSessionManager& Session;
    ~RestoreGuard() { Session.RestoreEvents(); }
  } guard{*this};
  // Call a copy: the handler may itself suspend and restore events.
  if (outermost && FSaved->OnDebugNotification) {
    // A RestoreEvents in the handler that takes the count from 1 to 0 empties the saved function
    // while it runs; the copy stays whole. The guard's own RestoreEvents then finds 0 and does
    // nothing.
    TWYVDebugNotificationEvent handler = FSaved->OnDebugNotification;
    handler(LineNumber, Exception, PauseOnException);
  }
}

// Unlike DebugNotification, the handler runs with the other events still active.
void TWYVSessionManager::DebugCompletion(bool Stopped) {
  if (OnDebugCompletion) OnDebugCompletion(Stopped);
}

}  // namespace wyv
