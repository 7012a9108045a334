// The base of every session manager that lives in an engine instance (local,
// cached-updates, mixed, remote, server): it is registered in the engine
// manager's registry, which numbers it and keeps its lock word.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "engine/foundation/managers/wyvsessionmgr.h"
#include "engine/foundation/threads/wyvsync.h"

namespace wyv {

class TWYVEngineManager;

class TWYVEngineSessionManager : public TWYVSessionManager {
 public:
  // Constructs a T and registers it (Register). Registering only once the
  // object is complete means no other thread can reach a half-built session
  // through the registry.
  template <typename T, typename... Args>
  static std::unique_ptr<T> Create(Args&&... args) {
    auto session = std::make_unique<T>(std::forward<Args>(args)...);
    session->Register();
    return session;
  }

  // Does not register yet: Register (or Create) does, locking the session at
  // once for the creator when AcquireLock is set.
  TWYVEngineSessionManager(TWYVEngineManager& EngineManagerToUse, bool AcquireLock);
  // Unregisters (when still registered), then the session is destroyed.
  ~TWYVEngineSessionManager() override;

  TWYVEngineManager& EngineManager() const noexcept { return FEngineManager; }

  // Adds the session to the registry under the lowest free handle. Raises the
  // registry's errors (full, or the immediate lock failed); a second call
  // does nothing.
  void Register();
  // Takes the session out of the registry, giving its lock word back. Safe
  // to call more than once. A subclass whose virtual answers other threads
  // may ask for (IsServerUserSession, GetThreadID) calls it first thing in
  // its destructor.
  void Unregister();
  bool Registered() const noexcept { return Handle() != 0; }

  // Kept for callers that state it: the lock word is given back on
  // destruction in any case, so that a session freed while locked leaves no
  // stale lock for the next session given its handle.
  bool ReleaseLockOnFree() const noexcept { return FReleaseLockOnFree; }
  void SetReleaseLockOnFree(bool Value) noexcept { FReleaseLockOnFree = Value; }

  // Set for a session that another object made and frees (the private
  // session of a store held by another server): the engine's close leaves
  // it to that object instead of freeing it.
  bool FreedByOwner() const noexcept { return FFreedByOwner.load(std::memory_order_acquire); }
  void SetFreedByOwner(bool Value) noexcept { FFreedByOwner.store(Value, std::memory_order_release); }

  int32_t ThreadID() { return GetThreadID(); }
  // 0 here; the server's sessions answer their client's thread.
  virtual int32_t GetThreadID() { return 0; }
  // False here; True for the server's sessions of connected users.
  virtual bool IsServerUserSession() { return false; }

  // Stores the names under the identity section, so that a search may
  // compare them while another thread holds the session.
  void Open(std::u16string_view SessionProcessName, std::u16string_view SessionName,
            std::u16string_view SessionDescription) override;
  // Whether the session is the one a search names: by SessionUniqueID when
  // given, else by SessionProcessName, SessionName and SessionThreadID (texts
  // ignoring case); any session when neither is given.
  bool IdentityMatches(std::u16string_view SessionUniqueID, std::u16string_view SessionProcessName,
                       std::u16string_view SessionName, int32_t SessionThreadID);

  // The session's lock word in the registry: spins WaitCount busy tries
  // with random back-off; failure raises error 506 with the handle.
  void Lock(uint32_t WaitCount, uint32_t WaitTime) override;
  // The same without the error.
  bool TryLock(uint32_t WaitCount, uint32_t WaitTime) override;
  void Unlock() override;

 private:
  TWYVEngineManager& FEngineManager;
  bool FAcquireLock;
  bool FReleaseLockOnFree = false;
  std::atomic<bool> FFreedByOwner{false};
  // Keeps Open's change of the names (which the base class holds) apart
  // from IdentityMatches, which other sessions' threads call.
  TWYVMutex FIdentitySection;
};

}  // namespace wyv
