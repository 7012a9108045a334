#include "engine/foundation/threads/wyvsync.h"

#include <algorithm>
#include <chrono>
#include <random>

#include "engine/foundation/wyvenv.h"

namespace wyv {

int32_t AtomicCompareExchange(std::atomic<int32_t>& Target, int32_t NewValue, int32_t Comparand) {
  int32_t expected = Comparand;
  Target.compare_exchange_strong(expected, NewValue);
  return expected;
}

int32_t AtomicIncrement(std::atomic<int32_t>& Counter) { return Counter.fetch_add(1) + 1; }

int32_t AtomicDecrement(std::atomic<int32_t>& Counter) { return Counter.fetch_sub(1) - 1; }

namespace {

// A small generator: its state sits in every thread's static TLS block,
// which each new thread clears (a Mersenne Twister there cost 2.5 KiB of
// touched memory per connection thread).
std::minstd_rand& BackoffGenerator() {
  thread_local std::minstd_rand generator{std::random_device{}()};
  return generator;
}

// The busy-wait loop shared by both lock kinds. Busy tells whether a word
// value keeps the caller out; Next is the value that takes the lock.
template <typename BusyFn, typename NextFn>
bool SpinLock(TWYVLockWord& LockWord, uint32_t MaxTries, uint32_t WaitTime, BusyFn Busy, NextFn Next) {
  uint32_t busyTries = 0;
  for (;;) {
    int32_t seen = LockWord.load();
    if (Busy(seen)) {
      uint32_t tryIndex = busyTries++;
      if (busyTries >= MaxTries) return false;
      if (tryIndex >= 2) SleepMilliseconds(uint32_t(RandomBackoffTime(tryIndex, WaitTime)));
      continue;
    }
    // Another thread changing the word first is not a busy try.
    if (LockWord.compare_exchange_weak(seen, Next(seen))) return true;
  }
}

}  // namespace

int32_t RandomBackoffTime(uint32_t Attempt, uint32_t WaitTime) {
  if (Attempt == 0) return int32_t(std::min<uint32_t>(WaitTime, INT32_MAX));
  uint64_t factor = std::min<uint32_t>(Attempt, 2);
  uint64_t range = uint64_t(WaitTime) * factor * factor;  // values 0 .. range - 1
  if (range == 0) return 0;
  range = std::min<uint64_t>(range, uint64_t(INT32_MAX) + 1);
  std::uniform_int_distribution<uint64_t> pick(0, range - 1);
  return int32_t(pick(BackoffGenerator()));
}

bool SpinLockShared(TWYVLockWord& LockWord, uint32_t MaxTries, uint32_t WaitTime) {
  return SpinLock(
      LockWord, MaxTries, WaitTime, [](int32_t v) { return v < 0; }, [](int32_t v) { return v + 1; });
}

bool SpinLockExclusive(TWYVLockWord& LockWord, uint32_t MaxTries, uint32_t WaitTime) {
  return SpinLock(
      LockWord, MaxTries, WaitTime, [](int32_t v) { return v != 0; }, [](int32_t) { return -1; });
}

// The primitives themselves: their answer says whether the word was held,
// which the analysis cannot see.
bool SpinUnlockShared(TWYVLockWord& LockWord) WYV_NO_THREAD_SAFETY_ANALYSIS {
  int32_t seen = LockWord.load();
  while (seen > 0) {
    if (LockWord.compare_exchange_weak(seen, seen - 1)) return true;
  }
  return false;
}

bool SpinUnlockExclusive(TWYVLockWord& LockWord) WYV_NO_THREAD_SAFETY_ANALYSIS {
  int32_t expected = -1;
  return LockWord.compare_exchange_strong(expected, 0);
}

void TWYVEvent::Signal() {
  // Notified under the mutex: a woken waiter may free the event (a thread
  // that frees itself), so nothing here may touch it after the unlock.
  TWYVLockGuard<TWYVMutex> guard(FMutex);
  FSignalled = true;
  FCond.Signal();
}

void TWYVEvent::Reset() {
  TWYVLockGuard<TWYVMutex> guard(FMutex);
  FSignalled = false;
}

int32_t TWYVEvent::WaitFor(uint32_t Timeout) {
  TWYVLockGuard<TWYVMutex> guard(FMutex);
  if (Timeout == Infinite) {
    while (!FSignalled) FCond.Wait(FMutex);
  } else {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Timeout);
    while (!FSignalled) {
      if (!FCond.WaitUntil(FMutex, deadline) && !FSignalled) return 0;
    }
  }
  if (!FManualReset) FSignalled = false;
  return 1;
}

}  // namespace wyv
