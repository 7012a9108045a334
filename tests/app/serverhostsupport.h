// Runs the server host program (wyvserverhost), or another program such as
// a script that starts it, as a child process: its standard output and error
// are collected by a reader thread each, the port the host reports is read
// from its first line, and the test can signal it, wait for its exit status
// or kill it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace wyv::test {

// How a child process is started.
struct TChildOptions {
  std::string Program = WYV_SERVER_HOST;
  // "NAME=value" entries set in the child's environment on top of ours.
  std::vector<std::string> Environment;
  // A process group of its own, which SignalGroup reaches as a whole the
  // way Ctrl+C in a terminal reaches the foreground job.
  bool OwnProcessGroup = false;
};

class THostProcess {
 public:
  // Starts the program with these arguments (after the program's path).
  explicit THostProcess(const std::vector<std::string>& Arguments, const TChildOptions& Options = {}) {
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (Options.OwnProcessGroup) {
      posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
      posix_spawnattr_setpgroup(&attributes, 0);
    }
    std::vector<std::string> args{Options.Program};
    args.insert(args.end(), Arguments.begin(), Arguments.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      const std::string name = text.substr(0, text.find('=') + 1);
      bool replaced = false;
      for (const std::string& added : Options.Environment) replaced = replaced || added.starts_with(name);
      if (!replaced) environment.push_back(text);
    }
    environment.insert(environment.end(), Options.Environment.begin(), Options.Environment.end());
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    FPid = spawned == 0 ? pid : -1;
    FOutReader = std::thread([this, fd = out[0]] { Drain(fd, FOut); });
    FErrReader = std::thread([this, fd = err[0]] { Drain(fd, FErr); });
  }
  ~THostProcess() {
    if (FPid > 0 && !FStatus) {
      ::kill(FPid, SIGKILL);
      WaitForExit();
    }
    if (FOutReader.joinable()) FOutReader.join();
    if (FErrReader.joinable()) FErrReader.join();
  }

  int32_t Pid() const { return FPid; }

  // The port of the line "listening on <address>:<port>"; 0 when the host
  // ended (or took more than 60 s) without printing it.
  int32_t WaitForPort() {
    static const std::regex line("listening on [^\\n]*:([0-9]+)\\n");
    std::unique_lock lock(FLock);
    std::smatch match;
    FChanged.wait_for(lock, std::chrono::seconds(60), [&] {
      return std::regex_search(FOut, match, line) || FOutClosed;
    });
    if (!std::regex_search(FOut, match, line)) return 0;
    return std::stoi(match[1].str());
  }

  void Signal(int Number) {
    if (FPid > 0) ::kill(FPid, Number);
  }
  // The whole process group (OwnProcessGroup only).
  void SignalGroup(int Number) {
    if (FPid > 0) ::kill(-FPid, Number);
  }

  // The exit status (128 + n for a signal n); -1 when the host did not end
  // within 60 s (it is then killed).
  int WaitForExit() {
    if (FStatus) return *FStatus;
    if (FPid <= 0) return -1;
    for (int i = 0; i < 6000; ++i) {
      int status = 0;
      const pid_t done = ::waitpid(FPid, &status, WNOHANG);
      if (done == FPid) {
        FStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return *FStatus;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(FPid, SIGKILL);
    int status = 0;
    ::waitpid(FPid, &status, 0);
    FStatus = -1;
    return -1;
  }

  std::string Output() {
    std::lock_guard guard(FLock);
    return FOut;
  }
  // Standard error as far as it has come (complete once the host ended and
  // its readers finished: call after WaitForExit and Join).
  std::string Errors() {
    std::lock_guard guard(FLock);
    return FErr;
  }
  // Waits for the readers to see the end of both streams.
  void Join() {
    if (FOutReader.joinable()) FOutReader.join();
    if (FErrReader.joinable()) FErrReader.join();
  }

 private:
  void Drain(int Fd, std::string& Into) {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(Fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      std::lock_guard guard(FLock);
      Into.append(buffer, size_t(n));
      FChanged.notify_all();
    }
    ::close(Fd);
    std::lock_guard guard(FLock);
    if (&Into == &FOut) FOutClosed = true;
    FChanged.notify_all();
  }

  pid_t FPid = -1;
  std::optional<int> FStatus;
  std::mutex FLock;
  std::condition_variable FChanged;
  std::string FOut;
  std::string FErr;
  bool FOutClosed = false;
  std::thread FOutReader;
  std::thread FErrReader;
};

}  // namespace wyv::test
