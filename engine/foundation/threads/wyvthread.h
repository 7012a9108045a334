// The base of every engine thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "engine/foundation/threads/wyvhandles.h"
#include "engine/foundation/threads/wyvsync.h"

namespace wyv {

inline constexpr char16_t SThreadError[] = u"Thread error: %s (%s)";

enum TWYVThreadPriority : int32_t {
  tpIdle = 0,
  tpLowest = 1,
  tpLower = 2,
  tpNormal = 3,
  tpHigher = 4,
  tpHighest = 5,
  tpTimeCritical = 6
};

// The nice value a priority is mapped to (tpIdle 19 ... tpTimeCritical -20).
int32_t ThreadPriorityToNice(TWYVThreadPriority Priority);

class TWYVThread;
using TWYVThreadNotifyEvent = std::function<void(TWYVThread& Sender)>;

// A thread object. Construction does not start it: the owner (or a factory)
// calls Start once the object, subclass fields included, is complete, so
// Execute never runs against a half-built object. A subclass whose Execute
// uses its own fields calls TerminateAndWait in its destructor, because they
// are gone by the time this base destructor runs.
class TWYVThread : public TWYVHandleObject {
 public:
  explicit TWYVThread(TWYVThreadPriority Priority = tpLower);
  ~TWYVThread() override;

  // Creates the operating-system thread; the priority is applied on the new
  // thread before Execute runs, and Start returns once ThreadID is known.
  // Failure raises EWYVGeneralException "Thread error: %s (%s)". A second
  // call does nothing.
  void Start();

  // Constructs a T and starts it.
  template <typename T, typename... Args>
  static std::unique_ptr<T> Create(Args&&... args) {
    auto thread = std::make_unique<T>(std::forward<Args>(args)...);
    thread->Start();
    return thread;
  }

  // Sets the terminated flag only; Execute polls it. Subclasses that block
  // (on an event, a socket) override it to wake themselves as well.
  virtual void Terminate();
  bool Terminated() const { return FTerminated.load(); }

  // Waits without time-out for the thread to end and answers its exit code;
  // 0 when it was never started. Must not be called from the thread itself.
  uint32_t WaitFor();
  // Terminate, then WaitFor when the thread was started and has not finished.
  void TerminateAndWait();

  TWYVThreadPriority Priority() const { return FPriority.load(); }
  // Stores the priority and applies it at once to a running thread. A change
  // that the system refuses (raising priority needs privilege) is ignored.
  void SetPriority(TWYVThreadPriority Value);

  // The kernel's thread ID (0 before Start).
  uint32_t ThreadID() const { return FThreadID.load(); }
  bool Started() const { return FStarted.load(); }
  bool Finished() const { return FFinished.load(); }
  int32_t ReturnValue() const { return FReturnValue.load(); }

  // When set, the thread frees itself after DoTerminate and must not be
  // touched afterwards by anyone. A thread held by a thread stack never frees
  // itself: the stack does.
  bool FreeOnTerminate() const;
  void SetFreeOnTerminate(bool Value);

  // Runs on the thread after Execute (also after a failed one).
  TWYVThreadNotifyEvent OnTerminate;

 protected:
  // Calls OnTerminate when assigned.
  virtual void DoTerminate();
  // The thread's work.
  virtual void Execute() = 0;
  void SetReturnValue(int32_t Value) { FReturnValue.store(Value); }

 private:
  friend class TWYVThreadStack;
  void ThreadEntry();
  void ApplyPriority();
  // Marks the thread as held by a thread stack (or not). Answers false when
  // the thread had already finished and was left for its holder to free.
  bool SetPooled(bool Value);

  std::thread FThread;
  std::atomic<uint32_t> FThreadID{0};
  std::atomic<TWYVThreadPriority> FPriority;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FStarted{false};
  std::atomic<bool> FFinished{false};
  std::atomic<int32_t> FReturnValue{0};
  // Guards the free-on-terminate decision, the pooled mark and the finished
  // signal, which WaitFor waits on.
  mutable TWYVMutex FStateLock;
  TWYVCondition FStateCond;
  bool FFreeOnTerminate WYV_GUARDED_BY(FStateLock) = false;
  bool FPooled WYV_GUARDED_BY(FStateLock) = false;
  bool FIdKnown WYV_GUARDED_BY(FStateLock) = false;  // the new thread has its ID and priority
  bool FResumed WYV_GUARDED_BY(FStateLock) = false;  // Start let it run
};

}  // namespace wyv
