// The process stand-in: termination requests waited for instead of handled,
// the open-file limit raised to the hard limit, resident set sizes.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "platform/wyvprocesscontrol.h"

namespace wyv::platform {
namespace {

// In a child: blocks the requests, sends Signal to itself (it stays
// pending instead of ending the process) and exits with what the wait answered.
int ChildWaitsFor(int Signal) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!BlockTerminationRequests()) ::_exit(100);
    ::kill(::getpid(), Signal);
    ::_exit(WaitForTerminationRequest());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

TEST(ProcessControl, BlockedTerminationRequestsAreTakenByTheWait) {
  for (int signal : {SIGTERM, SIGINT}) EXPECT_EQ(ChildWaitsFor(signal), signal);
}

TEST(ProcessControl, OpenFileLimitIsRaisedToTheHardLimit) {
  const int64_t before = OpenFileLimit();
  const int64_t raised = RaiseOpenFileLimit();
  EXPECT_GE(raised, before);
  EXPECT_EQ(OpenFileLimit(), raised);
  EXPECT_EQ(RaiseOpenFileLimit(), raised);
}

TEST(ProcessControl, ResidentSetGrowsWithTouchedMemory) {
  const int64_t before = ResidentBytes();
  EXPECT_GT(before, 0);
  EXPECT_EQ(ResidentBytesOf(::getpid()) > 0, true);
  std::vector<char> block(64 << 20, 1);
  EXPECT_GT(ResidentBytes(), before + (32 << 20));
  EXPECT_EQ(block[12345], 1);
  EXPECT_EQ(ResidentBytesOf(-5), 0);
}

}  // namespace
}  // namespace wyv::platform
