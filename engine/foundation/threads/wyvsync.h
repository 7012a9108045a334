// Synchronisation objects: spin-lock primitives on one lock word with random
// back-off, the re-entrant critical section, the spinning reader/writer
// section and the auto-reset event.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace wyv {

// A spin-lock word: 0 free, n > 0 held by n shared holders, -1 held by one
// exclusive holder.
using TWYVLockWord = std::atomic<int32_t>;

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
bool SpinLockShared(TWYVLockWord& LockWord, uint32_t MaxTries, uint32_t WaitTime);
// The same for the exclusive holder: busy while the word is not 0.
bool SpinLockExclusive(TWYVLockWord& LockWord, uint32_t MaxTries, uint32_t WaitTime);
// Drops one shared holder; false (and no change) when there was none.
bool SpinUnlockShared(TWYVLockWord& LockWord);
// Frees an exclusively held word; false (and no change) when it was not.
bool SpinUnlockExclusive(TWYVLockWord& LockWord);

// A blocking lock that the owning thread may take again. Also usable with
// std::lock_guard / std::unique_lock.
class TWYVCriticalSection {
 public:
  TWYVCriticalSection() = default;
  TWYVCriticalSection(const TWYVCriticalSection&) = delete;
  TWYVCriticalSection& operator=(const TWYVCriticalSection&) = delete;

  void Enter() { FHandle.lock(); }
  bool TryEnter() { return FHandle.try_lock(); }
  void Leave() { FHandle.unlock(); }

  void lock() { Enter(); }
  bool try_lock() { return TryEnter(); }
  void unlock() { Leave(); }

 private:
  std::recursive_mutex FHandle;
};

// A reader/writer lock that spins on one word with random sleeps between
// busy tries. Readers are not counted per thread: a reader that asks again is
// a second reader, and a writer must not ask again.
class TWYVReadWriteSection {
 public:
  static constexpr uint32_t MaxTries = 0xFFFFFFFFu;

  TWYVReadWriteSection() = default;
  TWYVReadWriteSection(const TWYVReadWriteSection&) = delete;
  TWYVReadWriteSection& operator=(const TWYVReadWriteSection&) = delete;

  void BeginRead(uint32_t WaitTime = 1) { SpinLockShared(FValue, MaxTries, WaitTime); }
  void EndRead() { SpinUnlockShared(FValue); }
  void BeginWrite(uint32_t WaitTime = 1) { SpinLockExclusive(FValue, MaxTries, WaitTime); }
  void EndWrite() { SpinUnlockExclusive(FValue); }

  // 0 free, n > 0 readers, -1 one writer.
  int32_t Value() const { return FValue.load(); }

 private:
  TWYVLockWord FValue{0};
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
  std::mutex FMutex;
  std::condition_variable FCond;
  bool FSignalled = false;
};

}  // namespace wyv
