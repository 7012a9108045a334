#include "engine/foundation/threads/wyvthread.h"

#include <system_error>

#include "engine/foundation/wyvenv.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/text/wyvformat.h"
#include "platform/wyvsysinfo.h"
#include "platform/wyvthreadprio.h"

namespace wyv {

int32_t ThreadPriorityToNice(TWYVThreadPriority Priority) {
  static constexpr int32_t nice[] = {19, 10, 5, 0, -5, -10, -20};
  int32_t index = int32_t(Priority);
  if (index < 0 || index > 6) return 0;
  return nice[index];
}

TWYVThread::TWYVThread(TWYVThreadPriority Priority) : FPriority(Priority) {}

TWYVThread::~TWYVThread() {
  if (FStarted.load() && !FFinished.load()) TerminateAndWait();
  if (FThread.joinable()) {
    if (FThread.get_id() == std::this_thread::get_id())
      FThread.detach();  // freed from its own Execute or OnTerminate
    else
      FThread.join();
  }
}

void TWYVThread::Start() {
  if (FStarted.load()) return;
  try {
    FThread = std::thread(&TWYVThread::ThreadEntry, this);
  } catch (const std::system_error& e) {
    int32_t code = e.code().value();
    throw EWYVGeneralException(FormatPlaceholders(SThreadError, {GetSystemErrorMessage(code), IntegerToString(code)}));
  }
  FStarted.store(true);
  // Like a thread created suspended: wait until it has its ID and priority,
  // then let it run. After the release below this object is not touched
  // again, since a thread that frees itself may be gone at once.
  TWYVLockGuard<TWYVMutex> guard(FStateLock);
  while (!FIdKnown) FStateCond.Wait(FStateLock);
  FResumed = true;
  FStateCond.SignalAll();
}

void TWYVThread::ThreadEntry() {
  {
    TWYVLockGuard<TWYVMutex> guard(FStateLock);
    FThreadID.store(uint32_t(platform::ThreadID()));
    ApplyPriority();
    FIdKnown = true;
    FStateCond.SignalAll();
    while (!FResumed) FStateCond.Wait(FStateLock);
  }
  try {
    if (!FTerminated.load()) Execute();
  } catch (...) {
    // An exception never leaves the thread; it ends with FReturnValue.
  }
  try {
    DoTerminate();
  } catch (...) {
  }
  bool freeSelf;
  {
    TWYVLockGuard<TWYVMutex> guard(FStateLock);
    freeSelf = FFreeOnTerminate && !FPooled;
    FFinished.store(true);
    FStateCond.SignalAll();
  }
  if (freeSelf) {
    FThread.detach();
    delete this;
  }
}

void TWYVThread::ApplyPriority() {
  // A refused change (raising priority needs privilege) is ignored.
  platform::SetThreadNice(int32_t(FThreadID.load()), ThreadPriorityToNice(FPriority.load()));
}

void TWYVThread::Terminate() { FTerminated.store(true); }

uint32_t TWYVThread::WaitFor() {
  if (!FStarted.load()) return 0;
  if (std::this_thread::get_id() == FThread.get_id()) return uint32_t(FReturnValue.load());
  TWYVLockGuard<TWYVMutex> guard(FStateLock);
  while (!FFinished.load()) FStateCond.Wait(FStateLock);
  return uint32_t(FReturnValue.load());
}

void TWYVThread::TerminateAndWait() {
  Terminate();
  if (FStarted.load() && !FFinished.load()) WaitFor();
}

void TWYVThread::SetPriority(TWYVThreadPriority Value) {
  TWYVLockGuard<TWYVMutex> guard(FStateLock);
  FPriority.store(Value);
  // Under the lock a started, unfinished thread is still alive, so its ID
  // still names it.
  if (FStarted.load() && FThreadID.load() != 0 && !FFinished.load()) ApplyPriority();
}

bool TWYVThread::FreeOnTerminate() const {
  TWYVLockGuard<TWYVMutex> guard(FStateLock);
  return FFreeOnTerminate;
}

void TWYVThread::SetFreeOnTerminate(bool Value) {
  TWYVLockGuard<TWYVMutex> guard(FStateLock);
  FFreeOnTerminate = Value;
}

bool TWYVThread::SetPooled(bool Value) {
  TWYVLockGuard<TWYVMutex> guard(FStateLock);
  FPooled = Value;
  return Value || !(FFinished.load() && FFreeOnTerminate);
}

void TWYVThread::DoTerminate() {
  if (OnTerminate) OnTerminate(*this);
}

}  // namespace wyv
