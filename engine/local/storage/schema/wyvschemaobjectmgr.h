// The per-session manager of one table, view or routine of an open
// database: what every such manager has in common, its open and close
// protocol and its object locks. The table, view and routine managers
// derive from it and fill the virtual steps; here every step does nothing,
// so the protocol itself can be used and tested on its own.
//
// Open(OpenReferenced): a first open asks GetKeepOpen, opens the object
// (OpenObject) and prepares it (InitializeObject); an idle manager that
// stayed open (use count 0, KeepOpen) is refreshed instead; an open that is
// already running (a table whose constraint refers back to itself) only
// counts up. Close(ForceClose, CloseReferenced, UnlockAfterClose) counts
// down and really closes at 0 unless the manager keeps the object open
// (files, state and its shared lock), or at once when forced; a failing
// CloseObject still releases the lock and leaves the manager closed.
//
// Locks go through the database's lock manager (wyvdatabaselock.h) with no
// time limit; an exclusive lock first gives back the shared lock that an
// idle kept-open manager still holds.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/foundation/managers/wyvconfigobject.h"
#include "engine/foundation/threads/wyvhandles.h"

namespace wyv {

class TWYVEvaluatorContext;
class TWYVLocalDatabaseServices;
class TWYVLocalSessionServices;
class TWYVPrivilegedConfigObject;
class TWYVTriggerEvaluator;

class TWYVSchemaObjectManager : public TWYVHandleObject {
 public:
  // Neither is owned; the object's ManagerHandle is the registry's business.
  // The session's evaluator is taken here, and the evaluation context is
  // made: bound to the database manager, its progress, status and log
  // events sent to the handlers below.
  TWYVSchemaObjectManager(TWYVLocalDatabaseServices* OwnerDatabaseManager, TWYVPrivilegedConfigObject* SchemaObject);
  ~TWYVSchemaObjectManager() override;

  TWYVLocalDatabaseServices* DatabaseManager() const noexcept { return FDatabaseManager; }
  TWYVPrivilegedConfigObject* SchemaObject() const noexcept { return FSchemaObject; }
  // The database manager's session.
  TWYVLocalSessionServices* SessionManager() const;
  // The session's evaluator (null when the session has none).
  TWYVTriggerEvaluator* Evaluator() const noexcept { return FEvaluator; }
  // The context the evaluator borrows (as a copy) for this object's work.
  TWYVEvaluatorContext& Context() const noexcept { return *FContext; }
  bool Initialized() const noexcept { return FInitialized; }
  bool Opened() const noexcept { return FOpened; }
  bool Opening() const noexcept { return FOpening; }
  int32_t UseCount() const noexcept { return FUseCount; }
  int32_t RefOpenCount() const noexcept { return FRefOpenCount; }
  bool KeepOpen() const noexcept { return FKeepOpen; }
  void SetKeepOpen(bool Value) noexcept { FKeepOpen = Value; }
  // KeepOpen put aside around a batch update and given back after it.
  void SaveKeepOpen() noexcept { FLastKeepOpen = FKeepOpen; }
  void RestoreKeepOpen() noexcept { FKeepOpen = FLastKeepOpen; }

  // See the protocol above.
  void Open(bool OpenReferenced);
  void Close(bool ForceClose, bool CloseReferenced, bool UnlockAfterClose);
  // KeepOpen cleared, then Close forced, with the referenced objects, and
  // unlocked.
  virtual void ForceClose();

  // ltNone: false. Otherwise the database lock manager's LockObject with no
  // time limit: true when a lock was taken, false when none was needed; the
  // object's lock error (300) when it cannot be had. An exclusive lock
  // first releases the shared lock of an idle kept-open manager.
  bool LockObject(TWYVLockType LockType);
  // The same, waiting at most LockTimeout milliseconds (-1: no limit).
  bool LockObject(TWYVLockType LockType, int32_t LockTimeout);
  // ltNone: nothing; else the database lock manager's UnlockObject.
  void UnlockObject(TWYVLockType LockType);
  // 503 unless the session's current user holds Privilege on the object.
  void CheckPrivilege(int32_t Privilege, std::u16string_view OperationText);
  // The handlers of the manager's evaluation: the session's progress (false
  // asks the work to stop), status and log messages. Without a session the
  // work goes on and the messages are dropped.
  bool SetProgress(int32_t PercentDone);
  void StatusMessage(std::u16string_view Text, bool UserStatus);
  void LogMessage(std::u16string_view Text);

 protected:
  // The steps of the protocol; none does anything here.
  virtual bool GetKeepOpen() { return false; }
  virtual void OpenObject() {}
  virtual void RefreshObject() {}
  virtual void OpenReferencedObjects() {}
  virtual void InitializeObject() {}
  virtual void FinalizeObject() {}
  virtual void CloseReferencedObjects() {}
  virtual void CloseObject() {}

 private:
  // InitializeObject; on a failure FinalizeObject is tried, the manager is
  // left uninitialized and the failure passed on.
  void Initialize();
  void FirstOpen();
  void ReopenIdle();

  TWYVLocalDatabaseServices* FDatabaseManager;
  TWYVPrivilegedConfigObject* FSchemaObject;
  TWYVTriggerEvaluator* FEvaluator = nullptr;
  std::unique_ptr<TWYVEvaluatorContext> FContext;
  bool FInitialized = false;
  bool FOpened = false;
  bool FOpening = false;
  bool FClosing = false;
  int32_t FUseCount = 0;
  int32_t FRefOpenCount = 0;
  bool FKeepOpen = false;
  bool FLastKeepOpen = false;
};

}  // namespace wyv
