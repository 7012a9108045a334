/*
 * Checks the thread class, the thread timer and the two owning stacks through start, stop, wait
 * and free. TFnThread runs a test's lambda as its Execute, while TIdleThread blocks on an event
 * until it is ended and counts its destruction, so the stack tests can tell when a thread was
 * freed. Counters and flags that a worker shares with its test are atomic, and they are declared
 * before the thread, timer or stack that uses them so that they outlive it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <vector>

#include "engine/foundation/wyvenv.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/threads/wyvsync.h"
#include "engine/foundation/threads/wyvthread.h"
#include "engine/foundation/threads/wyvthreadstack.h"
#include "engine/foundation/threads/wyvthreadtimer.h"
#include "platform/wyvthreadprio.h"
#include "tests/foundation/thread_test_util.h"

using namespace wyv;
using wyvtest::WaitUntil;

namespace {

// Runs a function as its Execute.
class TFnThread : public TWYVThread {
 public:
  explicit TFnThread(std::function<void(TFnThread&)> Body, TWYVThreadPriority Priority = tpLower)
      : TWYVThread(Priority), FBody(std::move(Body)) {}
  // The wait belongs in this destructor and not only in the base: Execute calls FBody, which is
  // destroyed as soon as this body ends.
  ~TFnThread() override { TerminateAndWait(); }
  using TWYVThread::SetReturnValue;

 protected:
  void Execute() override { FBody(*this); }

 private:
  std::function<void(TFnThread&)> FBody;
};

// An idle pooled thread: sleeps on its event until woken, then ends when
// terminated. Counts its destructions.
class TIdleThread : public TWYVThread {
 public:
  explicit TIdleThread(std::atomic<int>* Freed) : FFreed(Freed) {}
  ~TIdleThread() override {
    // The thread must end while FWake still exists. Inside the base destructor a virtual call
    // would no longer reach the Terminate override below, and nothing would wake Execute.
    TerminateAndWait();
    // Counted after the wait, so a count of n means that n threads have really ended.
    ++*FFreed;
  }
  void Terminate() override {
    // The flag is set before the signal. The other way round, the thread could wake, find
    // Terminated() still false, and go back to an endless wait with the signal already used up.
    TWYVThread::Terminate();
    FWake.Signal();
  }
  void Wake() { FWake.Signal(); }

 protected:
  void Execute() override {
    while (!Terminated()) {
      FWake.WaitFor(TWYVEvent::Infinite);
      // Read after the wake, so it has to be set before Wake is called; otherwise the thread loops
      // and sleeps again.
      if (FEndWhenWoken) break;
    }
  }

 public:
  std::atomic<bool> FEndWhenWoken{false};

 private:
  // Points to the test's counter, which must outlive the thread.
  std::atomic<int>* FFreed;
  TWYVEvent FWake;
};

}  // namespace

TEST(Thread, ReturnValueAndOnTerminateOnTheThread) {
  std::atomic<uint32_t> handlerThread{0};
  // Starts with the wrong answer, so the check at the end also fails if the handler never runs.
  std::atomic<bool> finishedInHandler{true};
  TFnThread thread([](TFnThread& self) { self.SetReturnValue(42); });
  thread.OnTerminate = [&](TWYVThread& sender) {
    handlerThread = uint32_t(TWYVEnvironment::GetThreadID());
    finishedInHandler = sender.Finished();
  };
  EXPECT_EQ(thread.WaitFor(), 0u);  // never started
  thread.Start();
  EXPECT_NE(thread.ThreadID(), 0u);
  EXPECT_NE(thread.ThreadID(), uint32_t(TWYVEnvironment::GetThreadID()));
  EXPECT_EQ(thread.WaitFor(), 42u);
  EXPECT_TRUE(thread.Finished());
  // The handler runs on the worker before Finished() turns true, and WaitFor returns after it, so
  // its results can be read here.
  EXPECT_EQ(handlerThread.load(), thread.ThreadID());
  EXPECT_FALSE(finishedInHandler.load());
}

TEST(Thread, TerminatedBeforeItRunsSkipsExecuteButNotDoTerminate) {
  std::atomic<bool> executed{false}, terminated{false};
  TFnThread thread([&](TFnThread&) { executed = true; });
  thread.OnTerminate = [&](TWYVThread&) { terminated = true; };
  thread.Terminate();
  // Starting after Terminate still runs the end handler, so cleanup placed in OnTerminate gets its
  // call even when Execute is skipped.
  thread.Start();
  thread.WaitFor();
  EXPECT_FALSE(executed.load());
  EXPECT_TRUE(terminated.load());
}

TEST(Thread, ExceptionInExecuteStaysOnTheThread) {
  std::atomic<bool> terminated{false};
  TFnThread thread([](TFnThread& self) {
    // Set before the throw: WaitFor still returns 7, so the exception neither resets the value nor
    // reaches the waiting caller.
    self.SetReturnValue(7);
    throw std::runtime_error("boom");
  });
  thread.OnTerminate = [&](TWYVThread&) { terminated = true; };
  thread.Start();
  EXPECT_EQ(thread.WaitFor(), 7u);
  EXPECT_TRUE(terminated.load());
}

TEST(Thread, DestroyingARunningThreadTerminatesAndWaits) {
  std::atomic<int> loops{0};
  {
    TFnThread thread([&](TFnThread& self) {
      while (!self.Terminated()) {
        ++loops;
        SleepMilliseconds(1);
      }
    });
    thread.Start();
    // Without this the block could end before Execute began, and the destructor would not meet a
    // running thread.
    ASSERT_TRUE(WaitUntil([&] { return loops.load() > 0; }));
  }
  int after = loops.load();
  SleepMilliseconds(5);
  EXPECT_EQ(loops.load(), after);
}

TEST(Thread, FreeOnTerminateFreesItself) {
  std::atomic<int> freed{0};
  auto* thread = new TIdleThread(&freed);
  // Set before Start, so that the single wake below is enough to end Execute.
  thread->FEndWhenWoken = true;
  thread->SetFreeOnTerminate(true);
  thread->Start();
  thread->Wake();  // last touch: from here on the thread owns itself
  EXPECT_TRUE(WaitUntil([&] { return freed.load() == 1; }));
}

TEST(Thread, PriorityIsAppliedBeforeExecuteAndOnChange) {
  // Lowering is always allowed; a process already nicer than tpLowest could
  // not go back.
  if (platform::GetThreadNice(TWYVEnvironment::GetThreadID()) > ThreadPriorityToNice(tpLowest))
    GTEST_SKIP() << "the process runs at a higher nice value";
  // -100 lies outside the nice range of -20 to 19, so it marks a value not yet written.
  std::atomic<int32_t> niceAtStart{-100};
  TWYVEvent go;
  TFnThread thread(
      [&](TFnThread& self) {
        niceAtStart = platform::GetThreadNice(int32_t(self.ThreadID()));
        // Keeps the thread alive while its priority is changed from outside. The limit of 5,000
        // lets the destructor finish even if the assertion below leaves the test before the
        // signal.
        go.WaitFor(5000);
      },
      tpLowest);
  thread.Start();
  ASSERT_TRUE(WaitUntil([&] { return niceAtStart.load() != -100; }));
  EXPECT_EQ(niceAtStart.load(), ThreadPriorityToNice(tpLowest));
  thread.SetPriority(tpIdle);
  EXPECT_EQ(thread.Priority(), tpIdle);
  EXPECT_EQ(platform::GetThreadNice(int32_t(thread.ThreadID())), ThreadPriorityToNice(tpIdle));
  // Raising priority needs privilege: a refusal is ignored, not raised.
  EXPECT_NO_THROW(thread.SetPriority(tpTimeCritical));
  // The property reports the priority that was asked for, even if the system refused to apply it.
  EXPECT_EQ(thread.Priority(), tpTimeCritical);
  go.Signal();
  thread.WaitFor();
}

TEST(Thread, PriorityMapping) {
  // Indexed by the enum value, so tpIdle must be 0 and the priorities must stay consecutive in
  // this order.
  const int32_t expected[] = {19, 10, 5, 0, -5, -10, -20};
  for (int32_t p = tpIdle; p <= tpTimeCritical; ++p)
    EXPECT_EQ(ThreadPriorityToNice(TWYVThreadPriority(p)), expected[p]);
}

TEST(ThreadTimer, FiresRepeatedlyWithTheTimerAsSender) {
  TWYVThreadTimer timer;
  EXPECT_EQ(timer.Interval(), 1000u);
  EXPECT_FALSE(timer.Enabled());
  std::atomic<int> fired{0};
  std::atomic<TWYVThreadTimer*> sender{nullptr};
  timer.SetInterval(5);
  timer.SetOnTimer([&](TWYVThreadTimer& s) {
    sender = &s;
    ++fired;
  });
  EXPECT_FALSE(timer.Running());  // not enabled yet
  // A timer runs only with a handler, a non-zero interval and the enabled flag together; the flag
  // is the last of the three here.
  timer.SetEnabled(true);
  EXPECT_TRUE(timer.Running());
  EXPECT_TRUE(WaitUntil([&] { return fired.load() >= 3; }));
  timer.SetEnabled(false);
  EXPECT_FALSE(timer.Running());
  // Disabling returns with the thread stopped, so this count must be final. The sleep of 20 leaves
  // room for about four more firings at an interval of 5.
  int after = fired.load();
  SleepMilliseconds(20);
  EXPECT_EQ(fired.load(), after);
  EXPECT_EQ(sender.load(), &timer);
}

TEST(ThreadTimer, LongIntervalStopsPromptly) {
  std::atomic<int> fired{0};
  uint32_t begin = TWYVEnvironment::GetTickCount();
  {
    TWYVThreadTimer timer;
    // The interval is far above the 500 allowed below, so both stops have to interrupt the wait
    // and cannot let it run out.
    timer.SetInterval(60000);
    timer.SetOnTimer([&](TWYVThreadTimer&) { ++fired; });
    timer.SetEnabled(true);
    ASSERT_TRUE(timer.Running());
    timer.SetEnabled(false);
    EXPECT_FALSE(timer.Running());
    timer.SetEnabled(true);
  }  // the destructor stops the second thread as promptly
  EXPECT_LT(CalcElapsedTime(begin, TWYVEnvironment::GetTickCount()), 500u);
  EXPECT_EQ(fired.load(), 0);
}

TEST(ThreadTimer, TimerThreadStopEndsTheWait) {
  TWYVThreadTimer timer;
  std::atomic<int> fired{0};
  timer.SetOnTimer([&](TWYVThreadTimer&) { ++fired; });
  // Built by hand on a timer that is never enabled, so this is the only thread that could fire the
  // handler.
  TWYVTimerThread thread(&timer, 60000);
  EXPECT_EQ(thread.Interval(), 60000u);
  EXPECT_EQ(thread.Timer(), &timer);
  thread.Start();
  uint32_t begin = TWYVEnvironment::GetTickCount();
  // The stop can arrive before the new thread has reached its wait, so the request has to be kept
  // and not just wake a sleeper.
  thread.Stop();
  thread.WaitFor();
  EXPECT_LT(CalcElapsedTime(begin, TWYVEnvironment::GetTickCount()), 500u);
  EXPECT_EQ(fired.load(), 0);
}

TEST(ThreadTimer, IntervalZeroStopsAndNonZeroRestarts) {
  TWYVThreadTimer timer;
  timer.SetOnTimer([](TWYVThreadTimer&) {});
  timer.SetEnabled(true);
  EXPECT_TRUE(timer.Running());
  // Zero stops the thread but keeps the enabled flag, which is why a non-zero interval alone
  // starts it again.
  timer.SetInterval(0);
  EXPECT_FALSE(timer.Running());
  EXPECT_TRUE(timer.Enabled());
  timer.SetInterval(30000);
  EXPECT_TRUE(timer.Running());
  timer.SetOnTimer(nullptr);
  EXPECT_FALSE(timer.Running());
}

TEST(ThreadTimer, ChangingFromItsOwnHandlerIsRefused) {
  TWYVThreadTimer timer;
  std::atomic<int> refused{0};
  timer.SetInterval(2);
  timer.SetOnTimer([&](TWYVThreadTimer& t) {
    try {
      // The setter throws when called on the timer's own thread, and the interval is still 2 at
      // the end, so a refused change stores nothing.
      t.SetInterval(t.Interval() + 1);
    } catch (const EWYVGeneralException&) {
      ++refused;
    }
  });
  timer.SetEnabled(true);
  EXPECT_TRUE(WaitUntil([&] { return refused.load() >= 1; }));
  timer.SetEnabled(false);
  EXPECT_EQ(timer.Interval(), 2u);
}

TEST(ThreadTimer, FreedFromItsOwnHandler) {
  std::atomic<bool> deleted{false};
  auto* timer = new TWYVThreadTimer;
  timer->SetInterval(1);
  timer->SetOnTimer([&](TWYVThreadTimer& t) {
    if (deleted.exchange(true)) return;
    delete &t;  // the thread is left to end and free itself
  });
  timer->SetEnabled(true);
  // The flag is set just before the delete, so seeing it does not yet mean the timer is gone; the
  // sleep below gives the rest time to run.
  ASSERT_TRUE(WaitUntil([&] { return deleted.load(); }));
  SleepMilliseconds(10);  // leak checking sees the thread gone
}

TEST(ObjectStack, OwnsAndFreesTopFirst) {
  struct TItem {
    int Id;
    std::vector<int>* Log;
    ~TItem() { Log->push_back(Id); }
  };
  std::vector<int> log;
  {
    TWYVObjectStack<TItem> stack;
    EXPECT_EQ(stack.Pop(), nullptr);
    EXPECT_EQ(stack.Peek(), nullptr);
    std::vector<std::unique_ptr<TItem>> items;
    for (int i = 1; i <= 3; ++i) items.push_back(std::make_unique<TItem>(TItem{i, &log}));
    stack.Push(std::move(items));
    EXPECT_EQ(stack.Count(), 3);
    EXPECT_EQ(stack.Peek()->Id, 3);  // the last pushed is on top
    for (int i = 4; i <= 300; ++i) stack.Push(std::make_unique<TItem>(TItem{i, &log}));
    // Pop hands ownership to the caller, so the item is destroyed by the reset below and not by
    // the stack.
    std::unique_ptr<TItem> top = stack.Pop();
    EXPECT_EQ(top->Id, 300);
    top.reset();
    for (int i = 299; i >= 4; --i) stack.Pop();
    // The temporaries passed to make_unique logged their ids as they were destroyed, and so did
    // the popped items. Clearing leaves only what the stack's destructor writes for items 1 to 3.
    log.clear();
  }
  EXPECT_EQ(log, (std::vector<int>{3, 2, 1}));
}

TEST(ThreadStack, ClearTerminatesWaitsAndFrees) {
  std::atomic<int> freed{0};
  {
    TWYVThreadStack stack;
    for (int i = 0; i < 3; ++i) {
      auto thread = std::make_unique<TIdleThread>(&freed);
      thread->Start();
      stack.Push(std::move(thread));
    }
    EXPECT_EQ(stack.Count(), 3);
    std::unique_ptr<TWYVThread> popped = stack.Pop();
    ASSERT_NE(popped, nullptr);
    EXPECT_EQ(stack.Count(), 2);
    // The thread was popped while still running. Its own destructor ends it, so the count reaches
    // 1 without the stack's help.
    popped.reset();
    EXPECT_EQ(freed.load(), 1);
    stack.Clear();
    EXPECT_EQ(stack.Count(), 0);
    EXPECT_EQ(freed.load(), 3);
    EXPECT_EQ(stack.Pop(), nullptr);
    auto last = std::make_unique<TIdleThread>(&freed);
    last->Start();
    stack.Push(std::move(last));
  }
  EXPECT_EQ(freed.load(), 4);  // the stack's destructor cleared it
}

TEST(ThreadStack, PooledThreadNeverFreesItself) {
  std::atomic<int> freed{0};
  TWYVThreadStack stack;
  // A thread that asked to free itself ends while it sits on the stack: the
  // stack still holds it, so it must stay alive until the stack frees it.
  auto thread = std::make_unique<TIdleThread>(&freed);
  TIdleThread* raw = thread.get();
  raw->FEndWhenWoken = true;
  raw->SetFreeOnTerminate(true);
  raw->Start();
  // The push has to come before the wake. A thread that ended while only the unique_ptr held it
  // would free itself, and the unique_ptr would free it again.
  stack.Push(std::move(thread));
  raw->Wake();
  ASSERT_TRUE(WaitUntil([&] { return raw->Finished(); }));
  // Gives a wrong self-destruction time to show up in the count.
  SleepMilliseconds(5);
  EXPECT_EQ(freed.load(), 0);
  stack.Clear();
  EXPECT_EQ(freed.load(), 1);

  // The same, but Pop finds it: the stack frees it and answers nothing.
  auto second = std::make_unique<TIdleThread>(&freed);
  raw = second.get();
  raw->FEndWhenWoken = true;
  raw->SetFreeOnTerminate(true);
  raw->Start();
  stack.Push(std::move(second));
  raw->Wake();
  ASSERT_TRUE(WaitUntil([&] { return raw->Finished(); }));
  EXPECT_EQ(stack.Pop(), nullptr);
  EXPECT_EQ(freed.load(), 2);
}

TEST(ThreadStack, ClearDoesNotHoldThePoolWhileWaiting) {
  std::atomic<int> freed{0};
  std::atomic<int> seenCount{-1};
  TWYVThreadStack stack;
  auto thread = std::make_unique<TIdleThread>(&freed);
  // Ending, the thread looks at the pool: Clear must not hold it meanwhile.
  thread->OnTerminate = [&](TWYVThread&) { seenCount = stack.Count(); };
  thread->Start();
  stack.Push(std::move(thread));
  stack.Clear();
  // A count of 0 shows that Clear takes the threads off the stack first and waits for them
  // afterwards. -1 would mean the handler never ran.
  EXPECT_EQ(seenCount.load(), 0);
  EXPECT_EQ(freed.load(), 1);
}

TEST(ThreadStack, ConcurrentPushAndPop) {
  std::atomic<int> freed{0};
  TWYVThreadStack stack;
  std::vector<std::thread> workers;
  std::atomic<int> popped{0};
  for (int w = 0; w < 3; ++w)
    workers.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        auto thread = std::make_unique<TIdleThread>(&freed);
        thread->Start();
        stack.Push(std::move(thread));
        // The popped thread is destroyed at the end of this statement, so each worker also ends
        // and waits for a thread while the others use the stack.
        if (auto p = stack.Pop()) ++popped;
      }
    });
  for (auto& w : workers) w.join();
  EXPECT_EQ(popped.load() + stack.Count(), 15);
  // Each worker pushes before it pops, so a pop never finds the stack empty: 3 workers times 5
  // rounds make 15 successful pops.
  EXPECT_EQ(popped.load(), 15);
  stack.Clear();
  EXPECT_EQ(freed.load(), 15);
}
