// Child processes that hold or probe files, for the tests of locks and of
// opening a file another process holds: a probe that locks a byte range or
// opens the file, and a child that keeps what it opened until it is killed.
// Shared by the foundation, storage, managers and server tests
// (tests/support/: the helpers more than one test folder uses).
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/wyvfiles.h"

namespace wyv::testfiles {

// Whether a separate process, opening the file itself, can lock the range.
inline bool ChildCanLock(const std::string& Path, int64_t Offset, int64_t Length) {
  pid_t pid = fork();
  if (pid == 0) {
    platform::OSFileHandle h;
    bool ok = h.Open(Path, false, platform::FileDisposition::OpenExisting, false) && h.LockRange(Offset, Length);
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Whether a separate process can open the file (shared or exclusive).
inline bool ChildCanOpen(const std::string& Path, bool Exclusive) {
  pid_t pid = fork();
  if (pid == 0) {
    platform::OSFileHandle h;
    bool ok = h.Open(Path, false, platform::FileDisposition::OpenExisting, Exclusive);
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A separate process that runs Hold (which opens something and answers
// whether that worked), reports the answer and then keeps everything open
// until it is killed. The destructor kills it (SIGKILL: nothing is closed
// in an orderly way, the kernel drops what the process held).
class HoldingChild {
 public:
  template <typename Fn>
  explicit HoldingChild(Fn&& Hold) {
    int ready[2];
    if (pipe(ready) != 0) std::abort();
    FPid = fork();
    if (FPid == 0) {
      close(ready[0]);
      char c = 'n';
      try {
        c = Hold() ? 'y' : 'n';
      } catch (...) {
      }
      (void)!write(ready[1], &c, 1);
      for (;;) pause();
    }
    close(ready[1]);
    char c = 0;
    FHolds = read(ready[0], &c, 1) == 1 && c == 'y';
    close(ready[0]);
  }
  ~HoldingChild() { Kill(); }
  HoldingChild(const HoldingChild&) = delete;
  HoldingChild& operator=(const HoldingChild&) = delete;

  // Whether Hold succeeded in the child.
  bool Holds() const { return FHolds; }
  // Kills the child and waits for it to end: whether it was still running
  // and ended by the signal (false when it had already been killed).
  bool Kill() {
    if (FPid <= 0) return false;
    kill(FPid, SIGKILL);
    int status = 0;
    waitpid(FPid, &status, 0);
    FPid = -1;
    return WIFSIGNALED(status);
  }

 private:
  pid_t FPid = -1;
  bool FHolds = false;
};

}  // namespace wyv::testfiles
