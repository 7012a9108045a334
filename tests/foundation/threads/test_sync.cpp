/*
 * Exercises the spin-lock word functions, the read/write section, the reentrant critical section
 * and the auto-reset event, first with calls on one thread and then between threads. The lock word
 * and the section's Value() share one encoding: 0 is free, a positive number counts the readers,
 * and -1 is a writer. Refused or unmatched calls must leave that number as it was, so the tests
 * read it back after them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "engine/foundation/wyvenv.h"
#include "engine/foundation/threads/wyvsync.h"

using namespace wyv;

// These tests drive the lock primitives through unbalanced and repeated
// takes on purpose, which the thread-safety analysis rightly rejects.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wthread-safety-analysis"
#endif

TEST(Sync, RandomBackoffTimeRanges) {
  EXPECT_EQ(RandomBackoffTime(0, 7), 7);
  EXPECT_EQ(RandomBackoffTime(3, 0), 0);
  struct Case {
    uint32_t Attempt, WaitTime;
    int32_t Limit;  // draws lie in 0 .. Limit - 1
  };
  // For a wait of 10 the range is 10 at attempt 1 and 40 at attempt 2, and it is still 40 at
  // attempt 9, so the growth stops at four times the wait.
  for (const Case& c : {Case{1, 10, 10}, Case{2, 10, 40}, Case{9, 10, 40}, Case{2, 1, 4}}) {
    std::set<int32_t> seen;
    // With 40 possible values, the chance that 2,000 draws miss a given one is about e to the -50,
    // so the exact size check below does not fail by bad luck.
    for (int i = 0; i < 2000; ++i) {
      int32_t v = RandomBackoffTime(c.Attempt, c.WaitTime);
      ASSERT_GE(v, 0);
      ASSERT_LT(v, c.Limit) << c.Attempt << " " << c.WaitTime;
      seen.insert(v);
    }
    // Uniform over the whole range: with 2,000 draws every value shows up.
    EXPECT_EQ(int32_t(seen.size()), c.Limit);
  }
}

TEST(Sync, AtomicPrimitives) {
  std::atomic<int32_t> word{5};
  // The new value comes before the expected one, and the result is what the word held before the
  // call.
  EXPECT_EQ(AtomicCompareExchange(word, 9, 4), 5);  // no match: unchanged
  EXPECT_EQ(word.load(), 5);
  EXPECT_EQ(AtomicCompareExchange(word, 9, 5), 5);
  EXPECT_EQ(word.load(), 9);
  EXPECT_EQ(AtomicIncrement(word), 10);
  EXPECT_EQ(AtomicDecrement(word), 9);
}

TEST(Sync, SpinLockWordStates) {
  TWYVLockWord word{0};
  // Releasing a free word is refused. A plain decrement in the shared case would turn 0 into -1,
  // which reads as a writer's hold.
  EXPECT_FALSE(SpinUnlockExclusive(word));
  EXPECT_FALSE(SpinUnlockShared(word));
  EXPECT_EQ(word.load(), 0);
  EXPECT_TRUE(SpinLockShared(word, 1, 0));
  EXPECT_TRUE(SpinLockShared(word, 1, 0));
  EXPECT_EQ(word.load(), 2);
  EXPECT_FALSE(SpinLockExclusive(word, 1, 0));
  EXPECT_FALSE(SpinUnlockExclusive(word));
  EXPECT_EQ(word.load(), 2);
  EXPECT_TRUE(SpinUnlockShared(word));
  EXPECT_TRUE(SpinUnlockShared(word));
  EXPECT_TRUE(SpinLockExclusive(word, 1, 0));
  EXPECT_EQ(word.load(), -1);
  EXPECT_FALSE(SpinLockShared(word, 1, 0));
  EXPECT_FALSE(SpinUnlockShared(word));
  EXPECT_TRUE(SpinUnlockExclusive(word));
  EXPECT_EQ(word.load(), 0);
}

TEST(Sync, BusyLockGivesUpAfterMaxTries) {
  TWYVLockWord word{-1};
  uint32_t begin = TWYVEnvironment::GetTickCount();
  // One busy try never sleeps, whatever the wait time.
  EXPECT_FALSE(SpinLockExclusive(word, 1, 100000));
  EXPECT_FALSE(SpinLockShared(word, 1, 100000));
  // A few tries with short waits end too.
  EXPECT_FALSE(SpinLockExclusive(word, 6, 1));
  // The one-try calls pass a wait of 100,000, so a single backoff sleep would most likely overrun
  // this bound.
  EXPECT_LT(CalcElapsedTime(begin, TWYVEnvironment::GetTickCount()), 1000u);
  EXPECT_EQ(word.load(), -1);
}

TEST(Sync, BeginWriteWaitsForBothReaders) {
  TWYVReadWriteSection section;
  section.BeginRead();
  section.BeginRead();  // a second reader (readers are not counted per thread)
  EXPECT_EQ(section.Value(), 2);
  std::atomic<bool> writing{false};
  std::thread writer([&] {
    section.BeginWrite();
    writing = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(writing.load());
  section.EndRead();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(writing.load());
  section.EndRead();
  // The join returns once BeginWrite has gone through, so the checks below need no wait. The
  // section stays held after its writer thread has ended and is released from this one.
  writer.join();
  EXPECT_TRUE(writing.load());
  EXPECT_EQ(section.Value(), -1);
  section.EndWrite();
  EXPECT_EQ(section.Value(), 0);
}

TEST(Sync, EndWriteWithoutWriterChangesNothing) {
  TWYVReadWriteSection section;
  section.EndWrite();
  EXPECT_EQ(section.Value(), 0);
  section.BeginRead();
  section.EndWrite();
  EXPECT_EQ(section.Value(), 1);
  section.EndRead();
  section.EndRead();  // no reader left: unchanged
  EXPECT_EQ(section.Value(), 0);
}

TEST(Sync, ReadWriteSectionProtectsData) {
  TWYVReadWriteSection section;
  int64_t counter = 0;  // plain data: the section alone protects it
  std::atomic<bool> torn{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        section.BeginWrite();
        int64_t v = counter;
        counter = v + 1;
        section.EndWrite();
      }
    });
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        section.BeginRead();
        int64_t a = counter;
        int64_t b = counter;
        // Both reads happen under one shared hold, so they differ only if a writer got in beside
        // the reader.
        if (a != b) torn = true;
        section.EndRead();
      }
    });
  for (auto& t : threads) t.join();
  // Three writers add 300 each; a lost update would leave less than 900.
  EXPECT_EQ(counter, 900);
  EXPECT_FALSE(torn.load());
  EXPECT_EQ(section.Value(), 0);
}

TEST(Sync, CriticalSectionIsReentrantAndExcludesOthers) {
  TWYVCriticalSection section;
  section.Enter();
  section.Enter();
  bool otherGot = true;
  // The probe needs a thread of its own, because the owner may enter again and TryEnter would
  // succeed here.
  std::thread([&] {
    otherGot = section.TryEnter();
    if (otherGot) section.Leave();
  }).join();
  EXPECT_FALSE(otherGot);
  section.Leave();
  std::thread([&] {
    otherGot = section.TryEnter();
    if (otherGot) section.Leave();
  }).join();
  EXPECT_FALSE(otherGot);  // still held once
  section.Leave();
  std::thread([&] {
    std::lock_guard<TWYVCriticalSection> guard(section);
    otherGot = true;
  }).join();
  EXPECT_TRUE(otherGot);
}

TEST(Sync, EventIsAutoReset) {
  TWYVEvent event;
  EXPECT_EQ(event.WaitFor(0), 0);
  event.Signal();
  EXPECT_EQ(event.WaitFor(0), 1);
  EXPECT_EQ(event.WaitFor(0), 0);  // the wait consumed the signal
  event.Signal();
  event.Reset();
  EXPECT_EQ(event.WaitFor(5), 0);
}

TEST(Sync, EventWakesAWaitingThread) {
  TWYVEvent event;
  std::atomic<int32_t> result{-1};
  std::thread waiter([&] { result = event.WaitFor(TWYVEvent::Infinite); });
  // The pause lets the waiter block first. If it is slower than that, the signal stays pending and
  // the wait still returns 1.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  event.Signal();
  waiter.join();
  EXPECT_EQ(result.load(), 1);
  // A timed wait ends with 0 when nobody signals.
  uint32_t begin = TWYVEnvironment::GetTickCount();
  EXPECT_EQ(event.WaitFor(30), 0);
  EXPECT_GE(CalcElapsedTime(begin, TWYVEnvironment::GetTickCount()), 29u);
}

#if defined(__clang__)
#pragma clang diagnostic pop
#endif
