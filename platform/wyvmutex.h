// The blocking locks of the whole code base, as capabilities of clang's
// thread-safety analysis (wyvthreadsafety.h): the plain mutex, the
// reader/writer mutex, their scope guards and the condition a holder of a
// mutex waits on. They live here so that the platform's own tables are
// checked like the engine's; the engine reaches them through
// engine/foundation/threads/wyvsync.h.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#include "platform/wyvthreadsafety.h"

namespace wyv::platform {

class TWYVCondition;

// A blocking lock that may not be taken again by its holder: std::mutex
// with the annotations that libstdc++ leaves out. A constant-initialised
// global (constinit) is ready before any constructor runs.
class WYV_CAPABILITY("mutex") TWYVMutex {
 public:
  constexpr TWYVMutex() noexcept = default;
  TWYVMutex(const TWYVMutex&) = delete;
  TWYVMutex& operator=(const TWYVMutex&) = delete;

  void lock() WYV_ACQUIRE() { FHandle.lock(); }
  bool try_lock() WYV_TRY_ACQUIRE(true) { return FHandle.try_lock(); }
  void unlock() WYV_RELEASE() { FHandle.unlock(); }

 private:
  friend class TWYVCondition;
  std::mutex FHandle;
};

// A lock held by one writer or by any number of readers (std::shared_mutex
// with the annotations).
class WYV_CAPABILITY("shared mutex") TWYVSharedMutex {
 public:
  TWYVSharedMutex() = default;
  TWYVSharedMutex(const TWYVSharedMutex&) = delete;
  TWYVSharedMutex& operator=(const TWYVSharedMutex&) = delete;

  void lock() WYV_ACQUIRE() { FHandle.lock(); }
  void unlock() WYV_RELEASE() { FHandle.unlock(); }
  void lock_shared() WYV_ACQUIRE_SHARED() { FHandle.lock_shared(); }
  void unlock_shared() WYV_RELEASE_SHARED() { FHandle.unlock_shared(); }

 private:
  std::shared_mutex FHandle;
};

// Holds a lock (anything with lock and unlock: TWYVMutex, TWYVSharedMutex
// for writing, the engine's critical section) for one scope.
template <typename TLock>
class WYV_SCOPED_CAPABILITY TWYVLockGuard {
 public:
  explicit TWYVLockGuard(TLock& Lock) WYV_ACQUIRE(Lock) : FLock(Lock) { FLock.lock(); }
  ~TWYVLockGuard() WYV_RELEASE() { FLock.unlock(); }
  TWYVLockGuard(const TWYVLockGuard&) = delete;
  TWYVLockGuard& operator=(const TWYVLockGuard&) = delete;

 private:
  TLock& FLock;
};

// Holds a TWYVSharedMutex for reading for one scope.
class WYV_SCOPED_CAPABILITY TWYVSharedLockGuard {
 public:
  explicit TWYVSharedLockGuard(TWYVSharedMutex& Lock) WYV_ACQUIRE_SHARED(Lock) : FLock(Lock) { FLock.lock_shared(); }
  ~TWYVSharedLockGuard() WYV_RELEASE() { FLock.unlock_shared(); }
  TWYVSharedLockGuard(const TWYVSharedLockGuard&) = delete;
  TWYVSharedLockGuard& operator=(const TWYVSharedLockGuard&) = delete;

 private:
  TWYVSharedMutex& FLock;
};

// What a holder of a TWYVMutex waits on until another thread changes the
// state the mutex guards. A wait may end without a signal, so the waiter
// looks at its state in a loop around it, under the mutex:
//   while (!FDone) FDoneChanged.Wait(FLock);
class TWYVCondition {
 public:
  TWYVCondition() = default;
  TWYVCondition(const TWYVCondition&) = delete;
  TWYVCondition& operator=(const TWYVCondition&) = delete;

  // Gives Held back while it waits and holds it again when it returns.
  void Wait(TWYVMutex& Held) WYV_REQUIRES(Held) {
    std::unique_lock<std::mutex> lock(Held.FHandle, std::adopt_lock);
    FCond.wait(lock);
    lock.release();
  }
  // The same; false when it returns because Deadline has passed.
  bool WaitUntil(TWYVMutex& Held, std::chrono::steady_clock::time_point Deadline) WYV_REQUIRES(Held) {
    std::unique_lock<std::mutex> lock(Held.FHandle, std::adopt_lock);
    const bool signalled = FCond.wait_until(lock, Deadline) == std::cv_status::no_timeout;
    lock.release();
    return signalled;
  }
  // Wakes one waiter / every waiter.
  void Signal() noexcept { FCond.notify_one(); }
  void SignalAll() noexcept { FCond.notify_all(); }

 private:
  std::condition_variable FCond;
};

}  // namespace wyv::platform
