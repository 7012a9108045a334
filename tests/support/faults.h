// The crash tests' real child processes: which file operations a child may
// be stopped at (through the platform file layer's operation hook), a child
// that acknowledges its writes through a pipe until it ends or is killed,
// and the driver that kills a child at its first, second, third ...
// counted file operation and checks what survives each kill, and the one
// that kills work running in one or more children at a random moment. The power-loss
// model (what a lost write may leave of a file) is tests/support/powerloss.h.
// Shared by the storage and managers crash tests (tests/support/: the helpers
// more than one test folder uses; errors.h lists them).
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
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

// Work that runs until it is killed, killed at a random moment: one round
// forks Processes children that run InChild(Index, Ack, Operation) (Index
// 0 .. Processes - 1; Ack, the write end of the round's pipe, takes one
// int32 per acknowledged write; InChild must not return while the work
// goes on). With MaxOperation, one child picked at random gets a random
// Operation in 1 .. MaxOperation (the others 0), at whose file operation
// it is to kill the round's children (KillGroupAtOperation below), so that
// the moments of a kill fall among the writes and syncs; else the parent
// kills every child with SIGKILL at a random time of up to MaxDelayMs
// after the first acknowledgement.
struct TRandomKillOptions {
  int32_t Processes = 1;
  int32_t MaxDelayMs = 1000;
  int64_t MaxOperation = 0;
  // A round whose children acknowledge nothing within this fails.
  int32_t FirstAcknowledgementMs = 30000;
};

// The kills a test makes: WYV_CRASH_KILLS when set (the long run), else
// Default.
inline int32_t CrashKillCount(int32_t Default) {
  const char* kills = std::getenv("WYV_CRASH_KILLS");
  if (kills == nullptr || *kills == 0) return Default;
  return std::max(1, std::atoi(kills));
}

// A hook for threads of one process: at the N-th write, sync or
// truncation of any file (counted from its installation; the call not
// made) it ends every process of the caller's process group with SIGKILL
// (KillAtARandomMoment puts a round's children in one group, so that
// they die together, as in a crash of the machine's processes).
inline platform::FileOperationHook KillGroupAtOperation(int64_t N) {
  auto seen = std::make_shared<std::atomic<int64_t>>(0);
  return [=](const platform::FileOperation& Op) {
    if ((kWritesSyncsAndTruncates & platform::FileOperationBit(Op.Kind)) != 0 && seen->fetch_add(1) + 1 == N) {
      kill(0, SIGKILL);
      return platform::FileOperationVerdict::KillBefore;
    }
    return platform::FileOperationVerdict::Proceed;
  };
}

template <typename Work>
TCrashRound KillAtARandomMoment(const TRandomKillOptions& Options, std::mt19937& Random, Work&& InChild) {
  TCrashRound round;
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  const int32_t chosen = std::uniform_int_distribution<int32_t>(0, Options.Processes - 1)(Random);
  round.Operation =
      Options.MaxOperation > 0 ? std::uniform_int_distribution<int64_t>(1, Options.MaxOperation)(Random) : 0;
  std::vector<pid_t> pids;
  for (int32_t i = 0; i < Options.Processes; ++i) {
    const int64_t operation = i == chosen ? round.Operation : 0;
    const pid_t group = pids.empty() ? 0 : pids.front();
    const pid_t pid = fork();
    if (pid == 0) {
      setpgid(0, group);
      close(fds[0]);
      int code = 3;
      try {
        code = InChild(i, fds[1], operation);
      } catch (...) {
        code = 3;
      }
      _exit(code);
    }
    setpgid(pid, group == 0 ? pid : group);
    pids.push_back(pid);
  }
  close(fds[1]);
  std::vector<int> statuses(pids.size(), 0);
  std::vector<bool> ended(pids.size(), false);
  auto anyEnded = [&] {
    bool any = false;
    for (size_t k = 0; k < pids.size(); ++k) {
      if (!ended[k] && waitpid(pids[k], &statuses[k], WNOHANG) == pids[k]) ended[k] = true;
      any = any || ended[k];
    }
    return any;
  };
  // Reads what arrives until Deadline, until a child ended (StopAtEnd) or
  // until every child closed the pipe.
  bool open = true;
  auto readUntil = [&](std::chrono::steady_clock::time_point Deadline, bool StopAtFirst, bool StopAtEnd) {
    while (open) {
      if (StopAtEnd && anyEnded()) return;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return;
      pollfd p{fds[0], POLLIN, 0};
      if (poll(&p, 1, int(std::min<int64_t>(left.count(), 5))) != 1) continue;
      int32_t w[256];
      const ssize_t got = read(fds[0], w, sizeof w);
      if (got <= 0) {
        open = false;
        return;
      }
      for (ssize_t k = 0; k < got / ssize_t(sizeof(int32_t)); ++k) round.Acknowledged.push_back(w[k]);
      if (StopAtFirst && !round.Acknowledged.empty()) return;
    }
  };
  const auto started = std::chrono::steady_clock::now();
  readUntil(started + std::chrono::milliseconds(Options.FirstAcknowledgementMs), /*StopAtFirst=*/true,
            /*StopAtEnd=*/true);
  const int32_t delay = std::uniform_int_distribution<int32_t>(0, Options.MaxDelayMs)(Random);
  readUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(delay), /*StopAtFirst=*/false,
            /*StopAtEnd=*/true);
  for (size_t k = 0; k < pids.size(); ++k)
    if (!ended[k]) kill(pids[k], SIGKILL);
  round.Killed = true;
  for (size_t k = 0; k < pids.size(); ++k) {
    if (!ended[k]) {
      EXPECT_EQ(waitpid(pids[k], &statuses[k], 0), pids[k]);
    }
    round.Killed = round.Killed && WIFSIGNALED(statuses[k]) && WTERMSIG(statuses[k]) == SIGKILL;
  }
  // A write acknowledged before the kill is in the pipe still.
  readUntil(std::chrono::steady_clock::now() + std::chrono::seconds(5), /*StopAtFirst=*/false, /*StopAtEnd=*/false);
  close(fds[0]);
  return round;
}

}  // namespace wyv
