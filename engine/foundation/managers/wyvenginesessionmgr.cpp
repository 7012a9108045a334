/*
 * Ties a session's lifetime and lock to its engine's registry, and its identity to the searches
 * made there. Registration, removal and locking are forwarded to the engine manager, while the
 * names are guarded here by the session's own mutex.
 */
#include "engine/foundation/managers/wyvenginesessionmgr.h"

#include "engine/foundation/managers/wyvenginemgr.h"
#include "engine/foundation/text/wyvstring.h"

namespace wyv {

TWYVEngineSessionManager::TWYVEngineSessionManager(TWYVEngineManager& EngineManagerToUse, bool AcquireLock)
    : FEngineManager(EngineManagerToUse), FAcquireLock(AcquireLock) {}

// May wait: removal needs the registry's write section, which a running session loop holds for
// reading.
TWYVEngineSessionManager::~TWYVEngineSessionManager() { Unregister(); }

void TWYVEngineSessionManager::Register() {
  if (Registered()) return;
  FEngineManager.AddSessionManager(this, FAcquireLock);
}

void TWYVEngineSessionManager::Unregister() { FEngineManager.RemoveSessionManager(this); }

void TWYVEngineSessionManager::Open(std::u16string_view SessionProcessName, std::u16string_view SessionName,
                                    std::u16string_view SessionDescription) {
  TWYVLockGuard<TWYVMutex> guard(FIdentitySection);
  TWYVSessionManager::Open(SessionProcessName, SessionName, SessionDescription);
}

bool TWYVEngineSessionManager::IdentityMatches(std::u16string_view SessionUniqueID,
                                               std::u16string_view SessionProcessName,
                                               std::u16string_view SessionName, int32_t SessionThreadID) {
  // A unique ID decides alone; names and thread are then ignored, even when they differ.
  if (!SessionUniqueID.empty()) return SameTextCaseInsensitive(SessionUniqueID, UniqueID());
  // Without a process name, a given session name or thread ID is not compared either.
  if (SessionProcessName.empty()) return true;
  {
    TWYVLockGuard<TWYVMutex> guard(FIdentitySection);
    if (!SameTextCaseInsensitive(SessionProcessName, ProcessName()) || !SameTextCaseInsensitive(SessionName, Name()))
      return false;
  }
  // Compared after the guard's scope ends, so the virtual GetThreadID runs without the identity
  // section held.
  return SessionThreadID == GetThreadID();
}

void TWYVEngineSessionManager::Lock(uint32_t WaitCount, uint32_t WaitTime) {
  // The raise does not return, so a normal return from Lock means the lock is held.
  if (!FEngineManager.LockSessionManager(this, WaitCount, WaitTime)) FEngineManager.RaiseSessionLockError(Handle());
}

bool TWYVEngineSessionManager::TryLock(uint32_t WaitCount, uint32_t WaitTime) {
  return FEngineManager.LockSessionManager(this, WaitCount, WaitTime);
}

void TWYVEngineSessionManager::Unlock() { FEngineManager.UnlockSessionManager(this); }

}  // namespace wyv
