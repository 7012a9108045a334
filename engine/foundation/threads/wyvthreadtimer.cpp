#include "engine/foundation/threads/wyvthreadtimer.h"

#include <thread>

#include "engine/foundation/wyverror.h"

namespace wyv {

namespace {
// The timer whose handler runs on this thread, if any.
thread_local const TWYVThreadTimer* tlsFiringTimer = nullptr;
}  // namespace

TWYVTimerThread::TWYVTimerThread(TWYVThreadTimer* ATimer, uint32_t IntervalToUse)
    : TWYVThread(tpLower), FTimer(ATimer), FInterval(IntervalToUse) {}

TWYVTimerThread::~TWYVTimerThread() {
  // The event is a field of this class: the thread must be gone before it is.
  TerminateAndWait();
}

void TWYVTimerThread::Terminate() {
  TWYVThread::Terminate();
  FEvent.Signal();
}

void TWYVTimerThread::Stop() { Terminate(); }

void TWYVTimerThread::Execute() {
  while (!Terminated()) {
    int32_t signalled = FEvent.WaitFor(FInterval);
    if (Terminated()) break;
    if (signalled == 0) {
      if (FTimer && FTimer->FOnTimer) {
        tlsFiringTimer = FTimer;
        struct Reset {
          ~Reset() { tlsFiringTimer = nullptr; }
        } reset;
        FTimer->FOnTimer(*FTimer);
      }
    } else {
      TWYVThread::Terminate();
    }
  }
}

TWYVThreadTimer::~TWYVThreadTimer() {
  FEnabled = false;
  // Freed from its own handler, the thread cannot be waited for: it is left
  // to end on its own and free itself.
  if (FThread && tlsFiringTimer == this) {
    TWYVTimerThread* own = FThread.release();
    own->Terminate();
    own->SetFreeOnTerminate(true);
    return;
  }
  StopTimerThread();
}

void TWYVThreadTimer::CheckNotOwnThread() const {
  if (tlsFiringTimer == this)
    throw EWYVGeneralException(SThreadTimerOwnHandler);
}

void TWYVThreadTimer::StopTimerThread() {
  if (!FThread) return;
  FThread->Stop();
  FThread->WaitFor();
  FThread.reset();
}

void TWYVThreadTimer::StartTimerThreadIfWanted() {
  if (FInterval == 0 || !FEnabled || !FOnTimer) return;
  // FThread is set before the thread runs, so the thread may read it.
  FThread = std::make_unique<TWYVTimerThread>(this, FInterval);
  FThread->Start();
}

void TWYVThreadTimer::SetEnabled(bool Value) {
  if (Value == FEnabled) return;
  CheckNotOwnThread();
  StopTimerThread();
  FEnabled = Value;
  StartTimerThreadIfWanted();
}

void TWYVThreadTimer::SetInterval(uint32_t Value) {
  if (Value == FInterval) return;
  CheckNotOwnThread();
  StopTimerThread();
  FInterval = Value;
  StartTimerThreadIfWanted();
}

void TWYVThreadTimer::SetOnTimer(TWYVTimerNotifyEvent Value) {
  CheckNotOwnThread();
  StopTimerThread();
  FOnTimer = std::move(Value);
  StartTimerThreadIfWanted();
}

}  // namespace wyv
