// The open and close protocol of schema-object managers (see
// wyvschemaobjectmgr.h).
#include "engine/local/storage/schema/wyvschemaobjectmgr.h"

#include <exception>

#include "engine/catalog/config/wyvprivilegedobject.h"
#include "engine/local/storage/database/wyvdatabaselock.h"
#include "engine/local/storage/services/wyvevaluatorcontext.h"
#include "engine/local/storage/services/wyvlocaldbservices.h"
#include "engine/local/storage/services/wyvlocalsessionservices.h"

namespace wyv {

// Runs the open and close protocol by use count and calls the virtual steps that derived managers
// fill in. The first Open goes through FirstOpen, and an idle kept-open object through ReopenIdle.
// Close finalizes at count 0 but gives up the object and its lock only when it is not kept open or
// the close is forced. FOpening and FClosing stop nested calls from repeating the steps, though
// they still change the count of an open object. The context's handlers hold this manager's
// pointer, so a copy of the context must not be used after the manager is gone.
TWYVSchemaObjectManager::TWYVSchemaObjectManager(TWYVLocalDatabaseServices* OwnerDatabaseManager,
                                                 TWYVPrivilegedConfigObject* SchemaObject)
    : FDatabaseManager(OwnerDatabaseManager),
      FSchemaObject(SchemaObject),
      FContext(std::make_unique<TWYVEvaluatorContext>()) {
  TWYVLocalSessionServices* session = OwnerDatabaseManager != nullptr ? SessionManager() : nullptr;
  if (session != nullptr) FEvaluator = session->SessionTriggerEvaluator();
  if (OwnerDatabaseManager != nullptr) FContext->SetDatabaseManager(OwnerDatabaseManager->GetEvaluationDatabaseManager());
  FContext->OnProgress = [this](int32_t PercentDone, bool& Continue) { Continue = SetProgress(PercentDone); };
  FContext->OnStatusMessage = [this](std::u16string_view Text, bool UserStatus) { StatusMessage(Text, UserStatus); };
  FContext->OnLogMessage = [this](std::u16string_view Text) { LogMessage(Text); };
}

TWYVSchemaObjectManager::~TWYVSchemaObjectManager() = default;

TWYVLocalSessionServices* TWYVSchemaObjectManager::SessionManager() const {
  return FDatabaseManager != nullptr ? FDatabaseManager->GetDatabaseSession() : nullptr;
}

void TWYVSchemaObjectManager::Initialize() {
  try {
    InitializeObject();
    FInitialized = true;
  } catch (...) {
    try {
      // Runs after an InitializeObject that may have stopped halfway, so an override must cope
      // with partly prepared state.
      FinalizeObject();
    } catch (...) {
    }
    FInitialized = false;
    throw;
  }
}

void TWYVSchemaObjectManager::FirstOpen() {
  FKeepOpen = GetKeepOpen();
  try {
    OpenObject();
    FOpened = true;
    Initialize();
  } catch (...) {
    try {
      // Reached when OpenObject itself failed as well as when Initialize did, so CloseObject must
      // accept a partly opened object. Its own failure is dropped in favour of the first one.
      CloseObject();
    } catch (...) {
    }
    FOpened = false;
    throw;
  }
}

void TWYVSchemaObjectManager::ReopenIdle() {
  if (!FSchemaObject->ObjectState().Contains(osInTransaction)) {
    RefreshObject();
    // Under an exclusive lock the object is no longer kept open, so the close that brings the
    // count to 0 really closes it and gives up the lock.
    if (FSchemaObject->LockState().Contains(lsExclusiveLocked)) FKeepOpen = false;
  }
  // The Close that left the manager idle finalized it, so it has to be prepared again.
  if (!FInitialized) Initialize();
}

void TWYVSchemaObjectManager::Open(bool OpenReferenced) {
  if (!FOpening) {
    FOpening = true;
    try {
      if (!FOpened) FirstOpen();
      else if (FUseCount == 0 && FKeepOpen) ReopenIdle();
      if (OpenReferenced) {
        OpenReferencedObjects();
        // Counted only after the referenced objects opened, so that Close does not close
        // references that failed to open.
        ++FRefOpenCount;
      }
    } catch (...) {
      FOpening = false;
      throw;
    }
    FOpening = false;
  }
  // A nested call during OpenObject finds FOpened false and adds nothing. One made from
  // OpenReferencedObjects counts 1, and the outer open then makes it 2.
  if (FOpened) ++FUseCount;
}

void TWYVSchemaObjectManager::Close(bool ForceClose, bool CloseReferenced, bool UnlockAfterClose) {
  if (!FOpened) return;
  // Counts down before the FClosing test, so a nested Close is still counted. With a count of 2,
  // the outer call leaves 1, and a Close coming back from CloseReferencedObjects leaves 0, which
  // the test further down then sees.
  if (FUseCount > 0) --FUseCount;
  if (FClosing) return;
  FClosing = true;
  struct TClearClosing {
    bool& Flag;
    // Cleared on exceptions too; a flag left set would make each later Close return before doing
    // its work.
    ~TClearClosing() { Flag = false; }
  } clearClosing{FClosing};
  if (CloseReferenced && FRefOpenCount > 0) {
    --FRefOpenCount;
    CloseReferencedObjects();
  }
  // A failing FinalizeObject does not keep the object open: the close goes
  // on and its failure is raised at the end.
  std::exception_ptr finalizeFailure;
  if (ForceClose || FUseCount == 0) {
    try {
      FinalizeObject();
    } catch (...) {
      finalizeFailure = std::current_exception();
    }
    FInitialized = false;
  }
  if (ForceClose || (FUseCount == 0 && !FKeepOpen)) {
    // The lock and the closed state follow also when CloseObject fails.
    struct TFinish {
      TWYVSchemaObjectManager& M;
      bool Unlock;
      ~TFinish() {
        if (Unlock) {
          try {
            // The lock state is read at this point to choose which kind to release, since the lock
            // may have changed since the open.
            M.UnlockObject(M.FSchemaObject->LockState().Contains(lsExclusiveLocked) ? ltExclusive : ltShared);
          } catch (...) {
          }
        }
        M.FUseCount = 0;
        M.FOpened = false;
      }
    } finish{*this, UnlockAfterClose};
    CloseObject();
  }
  // Reached only when CloseObject did not throw; otherwise its exception is the one the caller
  // gets.
  if (finalizeFailure) std::rethrow_exception(finalizeFailure);
}

void TWYVSchemaObjectManager::ForceClose() {
  FKeepOpen = false;
  Close(/*ForceClose=*/true, /*CloseReferenced=*/true, /*UnlockAfterClose=*/true);
}

bool TWYVSchemaObjectManager::LockObject(TWYVLockType LockType) { return LockObject(LockType, -1); }

bool TWYVSchemaObjectManager::LockObject(TWYVLockType LockType, int32_t LockTimeout) {
  if (LockType == ltNone) return false;
  TWYVDatabaseLockManager* locks = FDatabaseManager->GetDatabaseLockManager();
  // The count must be 0 because a manager in use still relies on its shared lock.
  if (LockType == ltExclusive && FKeepOpen && FUseCount == 0 && FSchemaObject->LockState().Contains(lsSharedLocked))
    locks->UnlockObject(FSchemaObject, ltShared);
  return locks->LockObject(FSchemaObject, LockType, LockTimeout);
}

void TWYVSchemaObjectManager::UnlockObject(TWYVLockType LockType) {
  if (LockType == ltNone) return;
  FDatabaseManager->GetDatabaseLockManager()->UnlockObject(FSchemaObject, LockType);
}

void TWYVSchemaObjectManager::CheckPrivilege(int32_t Privilege, std::u16string_view OperationText) {
  // Needs a session, unlike the handlers below, which do without one.
  SessionManager()->CheckPrivilege(FSchemaObject, Privilege, OperationText);
}

bool TWYVSchemaObjectManager::SetProgress(int32_t PercentDone) {
  TWYVLocalSessionServices* session = SessionManager();
  return session == nullptr || session->SessionSetProgress(PercentDone);
}

void TWYVSchemaObjectManager::StatusMessage(std::u16string_view Text, bool UserStatus) {
  if (TWYVLocalSessionServices* session = SessionManager()) session->SessionStatusMessage(Text, UserStatus);
}

void TWYVSchemaObjectManager::LogMessage(std::u16string_view Text) {
  if (TWYVLocalSessionServices* session = SessionManager()) session->SessionLogMessage(Text);
}

}  // namespace wyv
