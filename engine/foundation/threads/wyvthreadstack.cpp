#include "engine/foundation/threads/wyvthreadstack.h"

namespace wyv {

TWYVThreadStack::~TWYVThreadStack() { Clear(); }

void TWYVThreadStack::Push(std::unique_ptr<TWYVThread> Value) {
  if (!Value) return;
  TWYVLockGuard guard(FSection);
  Value->SetPooled(true);
  FStack.Push(std::move(Value));
}

std::unique_ptr<TWYVThread> TWYVThreadStack::Pop() {
  TWYVLockGuard guard(FSection);
  while (std::unique_ptr<TWYVThread> thread = FStack.Pop()) {
    if (thread->SetPooled(false)) return thread;
    // It ended while pooled and wanted to free itself: do that for it.
  }
  return nullptr;
}

int32_t TWYVThreadStack::Count() {
  TWYVLockGuard guard(FSection);
  return FStack.Count();
}

void TWYVThreadStack::Clear() {
  // One thread at a time is taken off under the section; the wait for it
  // runs outside, so a thread that needs the section while it ends (to look
  // at the pool, to push another thread) cannot deadlock against Clear.
  for (;;) {
    std::unique_ptr<TWYVThread> thread;
    {
      TWYVLockGuard guard(FSection);
      thread = FStack.Pop();
    }
    if (!thread) break;
    thread->SetFreeOnTerminate(false);
    thread->SetPooled(false);
    thread->Terminate();
    thread->WaitFor();
    // freed here, also when the wait failed
  }
}

}  // namespace wyv
