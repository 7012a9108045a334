#include "platform/wyvthreadprio.h"

#include <errno.h>
#include <sys/resource.h>

namespace wyv::platform {

// On Linux the nice value of PRIO_PROCESS with a thread ID applies to that
// thread alone.
bool SetThreadNice(int32_t ThreadID, int32_t Nice) {
  return ::setpriority(PRIO_PROCESS, id_t(ThreadID), Nice) == 0;
}

int32_t GetThreadNice(int32_t ThreadID) {
  errno = 0;
  int value = ::getpriority(PRIO_PROCESS, id_t(ThreadID));
  return errno == 0 ? value : 0;
}

}  // namespace wyv::platform
