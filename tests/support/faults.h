// The crash tests' real child processes: which file operations a child may
// be stopped at (through the platform file layer's operation hook), a child
// that acknowledges its writes through a pipe until it ends or is killed,
// and the driver that kills a child at its first, second, third ...
// counted file operation and checks what survives each kill. The power-loss
// model (what a lost write may leave of a file) is tests/support/powerloss.h.
// Shared by the storage and managers crash tests (tests/support/: the helpers
// more than one test folder uses; errors.h lists them).
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/wyvfiles.h"

namespace wyv {

// Every write, sync and truncation: each is a moment a crash may leave the
// files in.
inline constexpr uint32_t kWritesSyncsAndTruncates = platform::FileOperationBit(platform::FileOperationKind::Write) |
                                                     platform::FileOperationBit(platform::FileOperationKind::Sync) |
                                                     platform::FileOperationBit(platform::FileOperationKind::Truncate);

// Fails the first write of a file whose path holds Part (Every: that write
// and every later one of such files, a device that stays broken).
inline platform::FileOperationHook FailWritesOf(std::string Part, bool Every) {
  auto fired = std::make_shared<bool>(false);
  return [Part, Every, fired](const platform::FileOperation& Op) {
    if (Op.Kind != platform::FileOperationKind::Write || (*fired && !Every) ||
        Op.Path.find(Part) == std::string_view::npos)
      return platform::FileOperationVerdict::Proceed;
    *fired = true;
    return platform::FileOperationVerdict::Fail;
  };
}
inline platform::FileOperationHook FailFirstWriteOf(std::string Part) { return FailWritesOf(std::move(Part), false); }

// Fails the N-th call whose kind is in KindMask and, from then on, every
// such call on a file whose path does not hold Spared: a device that broke
// under the tables while the journal (Spared) goes on.
inline platform::FileOperationHook FailFromOperationSparing(uint32_t KindMask, int64_t N, std::string Spared) {
  auto seen = std::make_shared<int64_t>(0);
  return [=](const platform::FileOperation& Op) {
    if ((KindMask & platform::FileOperationBit(Op.Kind)) == 0) return platform::FileOperationVerdict::Proceed;
    const int64_t at = ++*seen;
    if (at == N || (at > N && Op.Path.find(Spared) == std::string_view::npos))
      return platform::FileOperationVerdict::Fail;
    return platform::FileOperationVerdict::Proceed;
  };
}

// Forks a child that runs Child (the write end of a pipe; it must not
// return) and acknowledges each write with its int32 number on the pipe;
// Kill (pid, the read end, the acknowledgements read so far) may end it.
// Waits for the child (its status in Status); the acknowledged writes.
template <typename ChildBody, typename Killer>
std::vector<int32_t> RunAcknowledgingChild(ChildBody&& Child, Killer&& Kill, int& Status) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    Child(fds[1]);
    _exit(6);
  }
  close(fds[1]);
  std::vector<int32_t> acks;
  Kill(pid, fds[0], acks);
  EXPECT_EQ(waitpid(pid, &Status, 0), pid);
  int32_t w = 0;
  while (read(fds[0], &w, sizeof w) == sizeof w) acks.push_back(w);
  close(fds[0]);
  return acks;
}

// A killer for RunAcknowledgingChild: leaves the child to run to its end.
inline void LetTheChildFinish(pid_t, int, std::vector<int32_t>&) {}

// A killer for RunAcknowledgingChild: waits for the first acknowledgement,
// then DelayMicroseconds more, and kills the child with SIGKILL.
inline auto KillAfterFirstAcknowledgement(int DelayMicroseconds) {
  return [DelayMicroseconds](pid_t Pid, int Pipe, std::vector<int32_t>& Acks) {
    int32_t w = 0;
    if (read(Pipe, &w, sizeof w) == sizeof w) Acks.push_back(w);
    std::this_thread::sleep_for(std::chrono::microseconds(DelayMicroseconds));
    kill(Pid, SIGKILL);
  };
}

// Which operations a round counts and what happens at the one it stops at.
struct TKillOptions {
  uint32_t Operations = kWritesSyncsAndTruncates;
  platform::FileOperationVerdict Verdict = platform::FileOperationVerdict::KillAfter;
  // A child still killed at operation Limit fails the test: the work never
  // completes.
  int64_t Limit = 100;
  // A child that finishes ends the rounds, unless n is at most this: then
  // the rounds go on (for work whose kind changes from round to round).
  int64_t KeepGoingUntil = 0;
};

// The child's side of one round: Arm() installs the hook that kills the
// process at the round's operation (nothing for a child that is not to be
// killed at an operation), Acknowledge tells the parent that write W is
// done (the process exits with 4 when the pipe is gone).
class TCrashChild {
 public:
  explicit TCrashChild(int AckPipe, int64_t Operation = 0, const TKillOptions& Options = {})
      : FAckPipe(AckPipe), FOperation(Operation), FOptions(Options) {}
  void Arm() const {
    if (FOperation > 0)
      platform::SetFileOperationHook(
          platform::FailOrKillAtOperation(FOptions.Operations, FOperation, FOptions.Verdict));
  }
  // The round's operation (0: none).
  int64_t Operation() const { return FOperation; }
  void Acknowledge(int32_t W) const {
    if (write(FAckPipe, &W, sizeof W) != sizeof W) _exit(4);
  }

 private:
  int FAckPipe;
  int64_t FOperation;
  TKillOptions FOptions;
};

// Runs Work(Child) in a forked child and exits with its answer (3 when it
// raises); the rest as RunAcknowledgingChild.
template <typename Work, typename Killer>
std::vector<int32_t> RunCrashChild(Work&& InChild, int64_t Operation, const TKillOptions& Options, Killer&& Kill,
                                   int& Status) {
  return RunAcknowledgingChild(
      [&](int Ack) {
        int code = 3;
        try {
          TCrashChild child(Ack, Operation, Options);
          code = InChild(child);
        } catch (...) {
          code = 3;
        }
        _exit(code);
      },
      Kill, Status);
}

// What the parent saw of one round.
struct TCrashRound {
  // n: the child was to die at its n-th counted operation.
  int64_t Operation = 0;
  // Whether it died there (SIGKILL); else it finished with exit code 0.
  bool Killed = false;
  // The writes it acknowledged before it ended.
  std::vector<int32_t> Acknowledged;
};

// For n = 1, 2, ...: forks a child that runs Work(TCrashChild&) (its answer
// is the exit code) with the hook killing it at operation n once it calls
// Arm(), waits for it, and hands the round to Check, which opens what
// survived and checks it; stops once a child finished without being killed
// (see TKillOptions::KeepGoingUntil) or a check failed fatally. A child
// must either die by SIGKILL or exit with 0.
template <typename Work, typename Check>
void KillAtEveryOperation(const TKillOptions& Options, Work&& InChild, Check&& AfterRound) {
  for (int64_t n = 1;; ++n) {
    ASSERT_LT(n, Options.Limit) << "the work was still killed at operation " << n;
    SCOPED_TRACE("n = " + std::to_string(n));
    int status = 0;
    TCrashRound round;
    round.Operation = n;
    round.Acknowledged = RunCrashChild(InChild, n, Options, LetTheChildFinish, status);
    round.Killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    if (!round.Killed) {
      ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
      ASSERT_EQ(WEXITSTATUS(status), 0);
    }
    AfterRound(round);
    if (::testing::Test::HasFatalFailure()) return;
    if (!round.Killed && n > Options.KeepGoingUntil) return;
  }
}

}  // namespace wyv
