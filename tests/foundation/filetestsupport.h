// Helpers of the file tests: a fresh temporary directory per test, removed
// with everything in it when the test ends, a child process that probes a
// byte-range lock, the names a file query lists and the error-600 text of a
// call.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "engine/foundation/wyverror.h"
#include "engine/foundation/text/wyvstringslist.h"
#include "platform/wyvfiles.h"

namespace wyv::testfiles {

// The names GetFileNames lists for a mask.
template <typename M>
std::vector<std::u16string> NamesOf(M& Manager, std::u16string_view Mask, bool IncludeExtensions) {
  TWYVStringsList list;
  Manager.GetFileNames(Mask, IncludeExtensions, list);
  std::vector<std::u16string> names;
  list.AssignTo(names);
  return names;
}

// The error-600 text a call raises, or "" when it raises none.
template <typename F>
std::u16string FileErrorOf(F&& Call) {
  try {
    Call();
  } catch (const EWYVException& e) {
    EXPECT_EQ(e.ErrorCode(), 600);
    return e.ErrorMsg();
  }
  return u"";
}

class TempDirectory {
 public:
  TempDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "wyvtest.XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    if (made == nullptr) std::abort();
    FPath = made;
  }
  ~TempDirectory() {
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
  }
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;

  const std::string& Path() const { return FPath; }
  std::string File(const std::string& Name) const { return FPath + "/" + Name; }

 private:
  std::string FPath;
};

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
