/*
 * Coordinates sessions through byte locks in a shared lock file. Open gets the file and a session
 * slot, where slot N stands for byte N - 1, and Close gives back the slot and then the stream.
 * Shared and read locks take the one byte of the session's slot at the object's lock offset;
 * exclusive, write and transaction locks take the object's whole range, so they collide with any
 * slot byte inside it. The object's own lock state records what is held, and it changes only after
 * the file lock has been dealt with. Temporary and read-only objects mostly pass without touching
 * the file.
 */
#include "engine/foundation/files/wyvlockmgr.h"

#include "engine/foundation/wyvenv.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/files/wyvfilemgr.h"
#include "engine/foundation/streams/wyvfilestream.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/threads/wyvsync.h"

namespace wyv {

TWYVLockManager::TWYVLockManager(TWYVLockableConfigObject* ConfigObjectToManage, TWYVFileManager* FileManagerToUse)
    : FConfigObject(ConfigObjectToManage), FFileManager(FileManagerToUse) {}

TWYVLockManager::~TWYVLockManager() {
  // Virtual operations no longer reach a subclass here: give back the byte
  // this manager locked and the stream directly.
  if (FOpened) ReleaseHeldSlot();
  FOpened = false;
  FFileStream.reset();
}

// Records whether a byte was really locked. The test mirrors LockSessionSlot, which grants a slot
// without locking when there is no stream or the object is read-only or temporary; the two must
// stay in step.
void TWYVLockManager::HoldSlot(int32_t Slot) {
  FHeldSlot = Slot;
  FHeldSlotLocked = FFileStream != nullptr && !FConfigObject->ReadOnly() && !FConfigObject->Temporary();
}

// Goes straight to the stream and lets no failure out, as the destructor needs. Slot 3, for
// example, unlocks byte 2.
void TWYVLockManager::ReleaseHeldSlot() noexcept {
  if (FFileStream != nullptr && FHeldSlot > 0 && FHeldSlotLocked) {
    try {
      FFileStream->LockRegion(int64_t(FHeldSlot) - 1, 1, false);
    } catch (...) {
      // Closing the stream below releases what the system still holds.
    }
  }
  FHeldSlot = 0;
  FHeldSlotLocked = false;
}

void TWYVLockManager::SetFileName(std::u16string_view Value) {
  // The name is fixed while the manager is open, so that it keeps matching the file that is in
  // use.
  if (!FOpened) FFileName = Value;
}

std::u16string TWYVLockManager::GetFullFileName() { return FFileName; }

void TWYVLockManager::RaiseMaxSessionsError(int32_t Count) {
  RaiseError(WYV_ERR_MAX_SESSIONS, SMaxSessionsReached, {IntegerToString(Count)});
}

int32_t TWYVLockManager::GetMaxSessionCount() { return WYV_DEFAULT_MAX_SESSION_COUNT; }

// Leaves a stream for normal work, none for a temporary object, and none when the file can be
// neither created nor opened. That last case does not raise: the object turns read-only and a
// warning is kept. A failure to open a file that already exists does go to the caller.
void TWYVLockManager::OpenLockFile() {
  FLockFileUnavailable = false;
  FLockFileWarning.clear();
  if (FConfigObject->Temporary()) return;
  const std::u16string name = GetFullFileName();
  auto openExisting = [&] {
    FFileStream = FFileManager->OpenFile(name, /*IsExclusive=*/false, /*IsReadOnly=*/false, /*IsHidden=*/true);
    // Locks cannot be counted on in a file marked read-only, so the object follows it and later
    // slot requests pass without a lock.
    if (!FConfigObject->ReadOnly() && FFileStream->MarkedReadOnly()) FConfigObject->SetReadOnly(true);
  };
  if (FFileManager->FileExists(name, true)) {
    openExisting();
    return;
  }
  try {
    FFileStream = FFileManager->CreateFile(name, /*IsExclusive=*/false, /*IsTemporary=*/false, /*IsHidden=*/true);
    return;
  } catch (const EWYVBaseException& e) {
    // Another session may have created it in the meantime.
    if (FFileManager->FileExists(name, true)) {
      try {
        openExisting();
        return;
      } catch (const EWYVBaseException&) {
        // Reported below with the first failure.
      }
    }
    // Work goes on read-only, but the failure is reported, and exclusive
    // work is refused rather than granted without any lock.
    const auto* coded = dynamic_cast<const EWYVException*>(&e);
    // An error that carries its own message text supplies that; any other falls back on the
    // general message.
    const std::u16string reason = coded != nullptr ? coded->ErrorMsg() : e.Message();
    FLockFileUnavailable = true;
    FLockFileWarning = FormatPlaceholders(
        SLockFileUnavailable, {name, reason, FConfigObject->GetTypeName(), FConfigObject->GetName()});
    FConfigObject->SetReadOnly(true);
    if (OnWarning) OnWarning(FLockFileWarning);
  }
}

void TWYVLockManager::CloseLockFile() {
  // The member is emptied before closing, so even a failing Close leaves no stream behind in the
  // manager.
  std::unique_ptr<TWYVFileStream> stream = std::move(FFileStream);
  if (stream != nullptr) stream->Close();
}

// Takes the lowest slot whose byte can be locked. If other sessions hold bytes 0 and 1, slots 1
// and 2 fail and this session gets slot 3. When every slot up to the maximum is taken, the
// sessions error is raised.
void TWYVLockManager::AcquireSessionLockSlot() {
  const int32_t count = GetMaxSessionCount();
  for (int32_t slot = 1; slot <= count; ++slot) {
    if (LockSessionSlot(slot)) {
      HoldSlot(slot);
      SetSessionLockSlot(slot);
      return;
    }
  }
  RaiseMaxSessionsError(count);
}

void TWYVLockManager::ReleaseSessionLockSlot() {
  const int32_t slot = FHeldSlot > 0 ? FHeldSlot : GetSessionLockSlot();
  // Clears the record of the held slot on every way out, also when unlocking raises.
  struct Forget {
    TWYVLockManager& Manager;
    ~Forget() {
      Manager.FHeldSlot = 0;
      Manager.FHeldSlotLocked = false;
    }
  } forget{*this};
  if (slot > 0) UnlockSessionSlot(slot);
}

bool TWYVLockManager::LockSessionSlot(int32_t Slot) {
  // With nothing to lock, any slot number is granted, even one that another session uses too.
  if (FConfigObject->ReadOnly() || FConfigObject->Temporary() || FFileStream == nullptr) return true;
  if (Slot <= 0) return false;
  return LockRegion(int64_t(Slot) - 1, 1, true);
}

bool TWYVLockManager::UnlockSessionSlot(int32_t Slot) {
  if (FFileStream == nullptr) return true;
  // The byte this manager locked goes back even when the object has turned
  // read-only since; otherwise no other session of this process could take
  // the slot again while the file stays open.
  const bool lockedHere = FHeldSlotLocked && Slot == FHeldSlot;
  if (!lockedHere && (FConfigObject->ReadOnly() || FConfigObject->Temporary())) return true;
  if (Slot <= 0) return false;
  return LockRegion(int64_t(Slot) - 1, 1, false);
}

bool TWYVLockManager::SkipsLocking(TWYVLockableConfigObject* Object) const {
  return FConfigObject->ReadOnly() || FConfigObject->Temporary() || Object->Temporary() ||
         Object->TemporaryForSession();
}

bool TWYVLockManager::LockRegion(int64_t Offset, int64_t Length, bool LockIt) {
  if (FFileStream == nullptr || Offset < 0 || Length <= 0) return false;
  return FFileStream->LockRegion(Offset, Length, LockIt);
}

void TWYVLockManager::BackoffSleep(int32_t Milliseconds) {
  if (Milliseconds > 0) SleepMilliseconds(uint32_t(Milliseconds));
}

// Makes one attempt plus up to Retries more, with a pause between them; a LockTimeout of -1 sets
// no time limit. The time counted is the sum of the pauses asked for, not measured time. With a
// limit of 100 and pauses of 40 and 70, the sum of 110 ends the wait without a third attempt.
bool TWYVLockManager::LockWithRetries(int64_t Offset, int64_t Length, int32_t Retries, int32_t WaitTime,
                                      int32_t LockTimeout) {
  // Without a file (a closed manager) no retry can succeed.
  if (FFileStream == nullptr) return false;
  int64_t waited = 0;
  for (int32_t attempt = 0;; ++attempt) {
    if (LockRegion(Offset, Length, true)) {
      // A lock won after waiting is kept only if KeepWaiting still agrees. Otherwise it is given
      // back, so a false result never leaves the range locked.
      if (attempt == 0 || KeepWaiting(waited, /*Had=*/true)) return true;
      LockRegion(Offset, Length, false);
      return false;
    }
    if (attempt >= Retries) return false;
    // A negative wait time becomes 0 first, as the conversion to unsigned would make it huge.
    const int32_t pause = RandomBackoffTime(uint32_t(attempt), uint32_t(WaitTime > 0 ? WaitTime : 0));
    BackoffSleep(pause);
    waited += pause;
    if (LockTimeout != -1 && waited >= LockTimeout) return false;
    if (!KeepWaiting(waited, /*Had=*/false)) return false;
  }
}

bool TWYVLockManager::LockObjectSlot(TWYVLockableConfigObject* Object, TWYVLockType LockType, int32_t LockTimeout) {
  if (SkipsLocking(Object)) return true;
  const int32_t slot = GetSessionLockSlot();
  if (slot <= 0) return false;
  // Each session has its own byte, so slot locks of different sessions do not collide. With an
  // offset of 1000, slot 3 locks byte 1002. The offset is widened to 64 bits before the sum.
  return LockWithRetries(int64_t(Object->GetLockOffset(LockType)) + slot - 1, 1, Object->GetLockRetries(LockType),
                         Object->GetLockWaitTime(LockType), LockTimeout);
}

bool TWYVLockManager::UnlockObjectSlot(TWYVLockableConfigObject* Object, TWYVLockType LockType) {
  if (SkipsLocking(Object)) return true;
  const int32_t slot = GetSessionLockSlot();
  if (slot <= 0) return false;
  return LockRegion(int64_t(Object->GetLockOffset(LockType)) + slot - 1, 1, false);
}

bool TWYVLockManager::LockObjectRange(TWYVLockableConfigObject* Object, TWYVLockType LockType,
                                      int32_t LockTimeout) {
  if (Object->Temporary() || Object->TemporaryForSession()) return true;
  // Without a lock file nothing could exclude the other sessions.
  if (FLockFileUnavailable) return false;
  if (SkipsLocking(Object)) return true;
  return LockWithRetries(Object->GetLockOffset(LockType), Object->GetLockRange(LockType),
                         Object->GetLockRetries(LockType), Object->GetLockWaitTime(LockType), LockTimeout);
}

bool TWYVLockManager::UnlockObjectRange(TWYVLockableConfigObject* Object, TWYVLockType LockType) {
  if (SkipsLocking(Object)) return true;
  return LockRegion(Object->GetLockOffset(LockType), Object->GetLockRange(LockType), false);
}

void TWYVLockManager::Open() {
  if (FOpened) return;
  OpenLockFile();
  try {
    // A slot given beforehand is used only when its byte is free in this
    // file: two sessions never share a slot.
    const int32_t given = GetSessionLockSlot();
    // A given slot that is out of range or already locked elsewhere is not an error; a free one is
    // searched for instead.
    if (given > 0 && given <= GetMaxSessionCount() && LockSessionSlot(given))
      HoldSlot(given);
    else
      AcquireSessionLockSlot();
  } catch (...) {
    // Closes the file again, so a failed Open leaves the manager closed and ready for another try.
    try {
      CloseLockFile();
    } catch (...) {
      // The first failure is the one reported.
    }
    throw;
  }
  FOpened = true;
}

void TWYVLockManager::Close() {
  if (!FOpened) return;
  // Cleared first, so a second Close does nothing even if this one raises.
  FOpened = false;
  try {
    // The slot goes back before the stream is closed, because unlocking the byte needs the stream.
    ReleaseSessionLockSlot();
  } catch (...) {
    FFileStream.reset();
    throw;
  }
  CloseLockFile();
}

void TWYVLockManager::Drop() {
  if (FConfigObject->Temporary()) return;
  try {
    // The manager's own stream must go first, since DeleteFile refuses a file that still has
    // users.
    Close();
    FFileManager->DeleteFile(GetFullFileName());
  } catch (...) {
    // Another session may still use the file; it stays.
  }
}

// True means a new lock was taken; false means none was needed or allowed in the present state. A
// lock that cannot be got goes to LockError, which must not return, because Lock follows it
// directly.
bool TWYVLockManager::LockObject(TWYVLockableConfigObject* ObjectToLock, TWYVLockType LockType,
                                 int32_t LockTimeout) {
  const TWYVLockStates state = ObjectToLock->LockState();
  switch (LockType) {
    case ltShared:
      if (state.Contains(lsSharedLocked)) return false;
      if (state.Contains(lsExclusiveLocked)) ObjectToLock->LockError(LockType);
      if (!LockObjectSlot(ObjectToLock, LockType, LockTimeout)) ObjectToLock->LockError(LockType);
      ObjectToLock->Lock(LockType);
      return true;
    case ltExclusive:
      // No upgrade of a shared lock.
      if (state.Contains(lsExclusiveLocked) || state.Contains(lsSharedLocked)) ObjectToLock->LockError(LockType);
      if (!LockObjectRange(ObjectToLock, LockType, LockTimeout)) ObjectToLock->LockError(LockType);
      ObjectToLock->Lock(LockType);
      return true;
    case ltRead:
      if (ObjectToLock->ReadOnly()) return false;
      // Any of these locks already covers reading, so no second one is placed.
      if (state.Contains(lsExclusiveLocked) || state.Contains(lsReadLocked) || state.Contains(lsWriteLocked) ||
          state.Contains(lsTransactionLocked))
        return false;
      if (!LockObjectSlot(ObjectToLock, LockType, LockTimeout)) ObjectToLock->LockError(LockType);
      ObjectToLock->Lock(LockType);
      return true;
    case ltWrite:
      // The write lock belongs to the outermost transaction only.
      if (ObjectToLock->ReadOnly() || state.Contains(lsExclusiveLocked) || state.Contains(lsWriteLocked) ||
          ObjectToLock->TransactionLockCount() != 1)
        return false;
      if (!LockObjectRange(ObjectToLock, LockType, LockTimeout)) ObjectToLock->LockError(LockType);
      ObjectToLock->Lock(LockType);
      return true;
    case ltTransaction:
      if (ObjectToLock->ReadOnly() || state.Contains(lsExclusiveLocked)) return false;
      // Nested requests are counted too, although they return false, so each one needs its own
      // UnlockObject call.
      ObjectToLock->IncTransactionLockCount();
      if (state.Contains(lsTransactionLocked)) return false;
      if (!LockObjectRange(ObjectToLock, LockType, LockTimeout)) {
        // Takes the count back before the error, so a failed start does not look like an open
        // transaction.
        ObjectToLock->DecTransactionLockCount();
        ObjectToLock->LockError(LockType);
      }
      ObjectToLock->Lock(LockType);
      return true;
    default:
      return false;
  }
}

// Mirrors LockObject: a lock that is not held is ignored, and the bytes are released before the
// object's state changes.
void TWYVLockManager::UnlockObject(TWYVLockableConfigObject* ObjectToUnlock, TWYVLockType UnlockType) {
  const TWYVLockStates state = ObjectToUnlock->LockState();
  switch (UnlockType) {
    case ltShared:
      if (!state.Contains(lsSharedLocked)) return;
      if (!UnlockObjectSlot(ObjectToUnlock, UnlockType)) ObjectToUnlock->UnlockError(UnlockType);
      ObjectToUnlock->Unlock(UnlockType);
      return;
    case ltExclusive:
      if (!state.Contains(lsExclusiveLocked)) return;
      if (!UnlockObjectRange(ObjectToUnlock, UnlockType)) ObjectToUnlock->UnlockError(UnlockType);
      ObjectToUnlock->Unlock(UnlockType);
      return;
    case ltRead:
      if (ObjectToUnlock->ReadOnly() || state.Contains(lsExclusiveLocked) || !state.Contains(lsReadLocked)) return;
      if (!UnlockObjectSlot(ObjectToUnlock, UnlockType)) ObjectToUnlock->UnlockError(UnlockType);
      ObjectToUnlock->Unlock(UnlockType);
      return;
    case ltWrite:
      if (ObjectToUnlock->ReadOnly() || state.Contains(lsExclusiveLocked) || !state.Contains(lsWriteLocked)) return;
      if (!UnlockObjectRange(ObjectToUnlock, UnlockType)) ObjectToUnlock->UnlockError(UnlockType);
      ObjectToUnlock->Unlock(UnlockType);
      return;
    case ltTransaction:
      if (ObjectToUnlock->ReadOnly() || state.Contains(lsExclusiveLocked)) return;
      // Nested transactions release the range only at the outermost level.
      if (state.Contains(lsTransactionLocked) && ObjectToUnlock->TransactionLockCount() == 1) {
        if (!UnlockObjectRange(ObjectToUnlock, UnlockType)) ObjectToUnlock->UnlockError(UnlockType);
        ObjectToUnlock->Unlock(UnlockType);
      }
      // Runs at each level, after the test above. With two nested transactions the first call
      // finds 2 and only counts down to 1; the second finds 1, releases the range and ends at 0.
      ObjectToUnlock->DecTransactionLockCount();
      return;
    default:
      return;
  }
}

}  // namespace wyv
