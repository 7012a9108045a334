// Threads with a chosen stack size (POSIX threads).
#include "platform/wyvstackthread.h"

#include <pthread.h>

#include <climits>
#include <exception>

namespace wyv::platform {

namespace {
// Lives on the starting thread's stack and is lent to the new one; the join in RunWithStackSize
// keeps it alive long enough and orders the write of Error before its read, so no lock is needed.
struct StackThreadWork {
  const std::function<void()>* Body;
  std::exception_ptr Error;
};

void* RunStackThreadWork(void* Argument) {
  auto* Work = static_cast<StackThreadWork*>(Argument);
  try {
    (*Work->Body)();
  } catch (...) {
    // An exception leaving a thread's start routine would end the process, so it is parked here
    // for the caller.
    Work->Error = std::current_exception();
  }
  return nullptr;
}
}  // namespace

bool RunWithStackSize(size_t StackSize, const std::function<void()>& Body) {
  pthread_attr_t Attributes;
  if (pthread_attr_init(&Attributes) != 0) return false;
  // A size below the minimum, 0 included, would make pthread_attr_setstacksize fail.
  if (StackSize < size_t(PTHREAD_STACK_MIN)) StackSize = size_t(PTHREAD_STACK_MIN);
  StackThreadWork Work{&Body, nullptr};
  pthread_t Thread;
  bool Started = pthread_attr_setstacksize(&Attributes, StackSize) == 0 &&
                 pthread_create(&Thread, &Attributes, RunStackThreadWork, &Work) == 0;
  pthread_attr_destroy(&Attributes);
  if (!Started) return false;
  pthread_join(Thread, nullptr);
  if (Work.Error) std::rethrow_exception(Work.Error);
  return true;
}

}  // namespace wyv::platform
