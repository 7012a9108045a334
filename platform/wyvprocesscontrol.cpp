/*
 * Wraps the Linux signal, resource-limit and memory calls a server makes about processes. The
 * termination signals are first blocked and then collected by a waiting thread, both steps using
 * the same signal set. The limit queries share one conversion, and resident sizes are read from
 * /proc.
 */
#include "platform/wyvprocesscontrol.h"

#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <string>

namespace wyv::platform {

namespace {

sigset_t TerminationSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// RLIM_INFINITY is the largest unsigned value; cast directly it would read as -1, the answer that
// means failure.
int64_t LimitValue(rlim_t Value) {
  if (Value == RLIM_INFINITY) return std::numeric_limits<int64_t>::max();
  return int64_t(Value);
}

int64_t SoftLimit(int Resource) {
  rlimit limit{};
  if (getrlimit(Resource, &limit) != 0) return -1;
  return LimitValue(limit.rlim_cur);
}

// The resident pages (second field) of /proc/<ID>/statm times the page size.
int64_t ResidentFromStatm(const std::string& Path) {
  // The "e" makes the descriptor close-on-exec. A process that has ended has no such file and
  // reads as 0.
  FILE* file = std::fopen(Path.c_str(), "re");
  if (file == nullptr) return 0;
  unsigned long long size = 0;
  unsigned long long resident = 0;
  const int read = std::fscanf(file, "%llu %llu", &size, &resident);
  std::fclose(file);
  if (read != 2) return 0;
  const long page = sysconf(_SC_PAGESIZE);
  // For example, 2,560 resident pages of 4,096 bytes give 10,485,760.
  return page > 0 ? int64_t(resident) * int64_t(page) : 0;
}

}  // namespace

bool BlockTerminationRequests() {
  const sigset_t set = TerminationSet();
  return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

int32_t WaitForTerminationRequest() {
  const sigset_t set = TerminationSet();
  for (;;) {
    int signal = 0;
    // sigwait returns its error number instead of setting errno.
    const int result = sigwait(&set, &signal);
    if (result == 0) return signal;
    if (result != EINTR) return -1;
  }
}

bool LimitAllocatorArenas(int32_t Count) {
#if defined(__GLIBC__)
  return ::mallopt(M_ARENA_MAX, Count < 1 ? 1 : Count) == 1;
#else
  (void)Count;
  return false;
#endif
}

int64_t RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
  if (limit.rlim_cur != limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    // When the raise is refused, limit keeps the old values, which are still in force.
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return LimitValue(limit.rlim_cur);
}

int64_t OpenFileLimit() { return SoftLimit(RLIMIT_NOFILE); }

int64_t ThreadLimit() { return SoftLimit(RLIMIT_NPROC); }

int64_t ResidentBytes() { return ResidentFromStatm("/proc/self/statm"); }

int64_t ResidentBytesOf(int32_t ProcessID) {
  return ResidentFromStatm("/proc/" + std::to_string(ProcessID) + "/statm");
}

}  // namespace wyv::platform
