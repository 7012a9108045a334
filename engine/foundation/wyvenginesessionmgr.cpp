/*
 * Forwards registration and locking for one session manager to its engine manager, passing itself
 * as the subject of each request. Lock and TryLock make the same request and differ only in how a
 * refusal reaches the caller: an error or false.
 */
#include "engine/foundation/wyvenginesessionmgr.h"

#include "engine/foundation/wyvenginemgr.h"

namespace wyv {

TWYVEngineSessionManager::TWYVEngineSessionManager(TWYVEngineManager& EngineManagerToUse, bool AcquireLock)
    : FEngineManager(EngineManagerToUse), FAcquireLock(AcquireLock) {}

TWYVEngineSessionManager::~TWYVEngineSessionManager() { Unregister(); }

void TWYVEngineSessionManager::Register() {
  if (Registered()) return;
  FEngineManager.AddSessionManager(this, FAcquireLock);
}

// Makes the request without testing Registered, unlike Register, which returns early on a repeat.
void TWYVEngineSessionManager::Unregister() { FEngineManager.RemoveSessionManager(this); }

void TWYVEngineSessionManager::Lock(uint32_t WaitCount, uint32_t WaitTime) {
  if (!FEngineManager.LockSessionManager(this, WaitCount, WaitTime)) FEngineManager.RaiseSessionLockError(Handle());
}

bool TWYVEngineSessionManager::TryLock(uint32_t WaitCount, uint32_t WaitTime) {
  return FEngineManager.LockSessionManager(this, WaitCount, WaitTime);
}

void TWYVEngineSessionManager::Unlock() { FEngineManager.UnlockSessionManager(this); }

}  // namespace wyv
