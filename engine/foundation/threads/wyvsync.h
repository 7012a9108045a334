// Synchronisation objects: spin-lock primitives on one lock word with random
// back-off, the re-entrant critical section, the spinning reader/writer
// section, their scope guards and the auto-reset event; the plain and
// reader/writer mutexes, the lock guard and the condition come from
// platform/wyvmutex.h. The locks are capabilities of clang's thread-safety
// analysis (platform/wyvthreadsafety.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/wyvmutex.h"
#include "platform/wyvthreadsafety.h"

namespace wyv {

using platform::TWYVCondition;
using platform::TWYVLockGuard;
using platform::TWYVMutex;
using platform::TWYVSharedLockGuard;
using platform::TWYVSharedMutex;

// A spin-lock word: 0 free, n > 0 held by n shared holders, -1 held by one
// exclusive holder.
class WYV_CAPABILITY("lock word") TWYVLockWord : public std::atomic<int32_t> {
 public:
  using std::atomic<int32_t>::atomic;
};

// The locked compare-and-exchange: stores NewValue when Target holds
// Comparand; answers the value Target held.
int32_t AtomicCompareExchange(std::atomic<int32_t>& Target, int32_t NewValue, int32_t Comparand);
// Locked increment and decrement; answer the new value.
int32_t AtomicIncrement(std::atomic<int32_t>& Counter);
int32_t AtomicDecrement(std::atomic<int32_t>& Counter);

// WaitTime when Attempt is 0; otherwise a whole number drawn uniformly from
// 0 to WaitTime * min(Attempt, 2)^2 - 1 (0 when that range is empty). Each
// thread draws from a generator of its own, seeded once per thread.
int32_t RandomBackoffTime(uint32_t Attempt, uint32_t WaitTime);

// Takes the word for one more shared holder. A try that finds an exclusive
// holder is a busy try; from the third busy try on the thread sleeps
// RandomBackoffTime(try index, WaitTime) ms before looking again. Gives up
// after MaxTries busy tries (at once, without sleeping, when MaxTries <= 1).
bool SpinLockShared(TWYVLockWord& LockWord, uint32_t MaxTries, uint32_t WaitTime)
    WYV_TRY_ACQUIRE_SHARED(true, LockWord);
// The same for the exclusive holder: busy while the word is not 0.
bool SpinLockExclusive(TWYVLockWord& LockWord, uint32_t MaxTries, uint32_t WaitTime) WYV_TRY_ACQUIRE(true, LockWord);
// Drops one shared holder; false (and no change) when there was none.
bool SpinUnlockShared(TWYVLockWord& LockWord) WYV_RELEASE_SHARED(LockWord);
// Frees an exclusively held word; false (and no change) when it was not.
bool SpinUnlockExclusive(TWYVLockWord& LockWord) WYV_RELEASE(LockWord);

// A blocking lock that the owning thread may take again. Guard a scope with
// TWYVLockGuard, never std::lock_guard: the analysis does not see the lock
// that one holds.
class WYV_CAPABILITY("critical section") TWYVCriticalSection {
 public:
  TWYVCriticalSection() = default;
  TWYVCriticalSection(const TWYVCriticalSection&) = delete;
  TWYVCriticalSection& operator=(const TWYVCriticalSection&) = delete;

  void Enter() WYV_ACQUIRE() { FHandle.lock(); }
  bool TryEnter() WYV_TRY_ACQUIRE(true) { return FHandle.try_lock(); }
  void Leave() WYV_RELEASE() { FHandle.unlock(); }

  void lock() WYV_ACQUIRE() { Enter(); }
  bool try_lock() WYV_TRY_ACQUIRE(true) { return TryEnter(); }
  void unlock() WYV_RELEASE() { Leave(); }

 private:
  std::recursive_mutex FHandle;
};

// A reader/writer lock that spins on one word with random sleeps between
// busy tries. Readers are not counted per thread: a reader that asks again is
// a second reader, and a writer must not ask again.
class WYV_CAPABILITY("read/write section") TWYVReadWriteSection {
 public:
  static constexpr uint32_t MaxTries = 0xFFFFFFFFu;

  TWYVReadWriteSection() = default;
  TWYVReadWriteSection(const TWYVReadWriteSection&) = delete;
  TWYVReadWriteSection& operator=(const TWYVReadWriteSection&) = delete;

  void BeginRead(uint32_t WaitTime = 1) WYV_ACQUIRE_SHARED() { SpinLockShared(FValue, MaxTries, WaitTime); }
  void EndRead() WYV_RELEASE_SHARED() { SpinUnlockShared(FValue); }
  void BeginWrite(uint32_t WaitTime = 1) WYV_ACQUIRE() { SpinLockExclusive(FValue, MaxTries, WaitTime); }
  void EndWrite() WYV_RELEASE() { SpinUnlockExclusive(FValue); }

  // 0 free, n > 0 readers, -1 one writer.
  int32_t Value() const { return FValue.load(); }

 private:
  TWYVLockWord FValue{0};
};

// Holds a TWYVReadWriteSection for reading for one scope.
class WYV_SCOPED_CAPABILITY TWYVReadGuard {
 public:
  explicit TWYVReadGuard(TWYVReadWriteSection& Section, uint32_t WaitTime = 1) WYV_ACQUIRE_SHARED(Section)
      : FSection(Section) {
    FSection.BeginRead(WaitTime);
  }
  ~TWYVReadGuard() WYV_RELEASE() { FSection.EndRead(); }
  TWYVReadGuard(const TWYVReadGuard&) = delete;
  TWYVReadGuard& operator=(const TWYVReadGuard&) = delete;

 private:
  TWYVReadWriteSection& FSection;
};

// Holds a TWYVReadWriteSection for writing for one scope.
class WYV_SCOPED_CAPABILITY TWYVWriteGuard {
 public:
  explicit TWYVWriteGuard(TWYVReadWriteSection& Section, uint32_t WaitTime = 1) WYV_ACQUIRE(Section)
      : FSection(Section) {
    FSection.BeginWrite(WaitTime);
  }
  ~TWYVWriteGuard() WYV_RELEASE() { FSection.EndWrite(); }
  TWYVWriteGuard(const TWYVWriteGuard&) = delete;
  TWYVWriteGuard& operator=(const TWYVWriteGuard&) = delete;

 private:
  TWYVReadWriteSection& FSection;
};

// An auto-reset event: Signal releases one waiter (or the next wait).
class TWYVEvent {
 public:
  static constexpr uint32_t Infinite = 0xFFFFFFFFu;

  TWYVEvent() = default;
  virtual ~TWYVEvent() = default;
  TWYVEvent(const TWYVEvent&) = delete;
  TWYVEvent& operator=(const TWYVEvent&) = delete;

  void Signal();
  void Reset();
  // 1 when the event was signalled within Timeout ms (the signal is then
  // consumed), 0 on time-out. Infinite waits without limit.
  int32_t WaitFor(uint32_t Timeout);

 private:
  const bool FManualReset = false;
  TWYVMutex FMutex;
  TWYVCondition FCond;
  bool FSignalled WYV_GUARDED_BY(FMutex) = false;
};

}  // namespace wyv
