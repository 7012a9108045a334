// The two sides of a benchmark against an anchor, each in its own child
// process (so that each peak resident set is its own): the parent names a
// line, the child runs it and answers its rate, its rate on processor time,
// its peak resident set and a checksum of what it read. The parent runs
// every line on one side, then right after on the other, so that a shared
// machine's changing load falls alike on both halves of a ratio.
// Header-only, for bench/ alone.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace wyv::bench {

using SideClock = std::chrono::steady_clock;

inline double SecondsSince(SideClock::time_point Start) {
  return std::chrono::duration<double>(SideClock::now() - Start).count();
}

// What a side answers for one line.
struct SideResult {
  double Rate = 0;        // rows or operations per second
  double CpuRate = 0;     // the same on processor time
  double Syncs = 0;       // syncs per operation, where a line counts them
  int64_t PeakKiB = 0;    // the side's peak resident set so far
  int64_t Checksum = 0;   // the sum of what was read (both sides must agree)
};

// The process's peak resident set in KiB (VmHWM), 0 when unknown.
inline int64_t PeakResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word)
    if (word == "VmHWM:") {
      int64_t kib = 0;
      status >> kib;
      return kib;
    }
  return 0;
}

// The rate of the last TimedRate on the process's processor time (user and
// system), which another load on a shared machine disturbs far less than
// the wall clock.
inline double gSideCpuRate = 0;

// Count operations per second of wall clock that Body took; the rate on
// processor time goes to gSideCpuRate.
template <typename F>
double TimedRate(int64_t Count, F&& Body) {
  const auto start = SideClock::now();
  const std::clock_t cpu = std::clock();
  Body();
  const double cpuSeconds = double(std::clock() - cpu) / CLOCKS_PER_SEC;
  gSideCpuRate = cpuSeconds > 0 ? double(Count) / cpuSeconds : 0;
  const double s = SecondsSince(start);
  return s > 0 ? double(Count) / s : 0;
}

// A child process that runs the lines its parent names, one at a time:
// MakeSide() makes, in the child, an object whose Run(int32_t) answers a
// SideResult. Line 0 is reserved (it ends the child).
class Side {
 public:
  static constexpr int32_t kQuit = 0;

  template <typename Make>
  explicit Side(Make&& MakeSide) {
    int toChild[2], toParent[2];
    if (pipe(toChild) != 0 || pipe(toParent) != 0) std::exit(1);
    pid = fork();
    if (pid == 0) {
      close(toChild[1]);
      close(toParent[0]);
      auto side = MakeSide();
      int32_t which = 0;
      while (read(toChild[0], &which, sizeof which) == sizeof which && which != kQuit) {
        SideResult r;
        gSideCpuRate = 0;
        try {
          r = side->Run(which);
        } catch (const std::exception& e) {
          std::fprintf(stderr, "line %d failed: %s\n", which, e.what());
        }
        r.CpuRate = gSideCpuRate;
        r.PeakKiB = PeakResidentKiB();
        if (write(toParent[1], &r, sizeof r) != sizeof r) break;
      }
      side.reset();
      _exit(0);
    }
    close(toChild[0]);
    close(toParent[1]);
    command = toChild[1];
    answer = toParent[0];
  }
  ~Side() {
    const int32_t quit = kQuit;
    if (write(command, &quit, sizeof quit) != sizeof quit) kill(pid, SIGKILL);
    close(command);
    close(answer);
    int status = 0;
    waitpid(pid, &status, 0);
  }
  Side(const Side&) = delete;
  Side& operator=(const Side&) = delete;

  SideResult Run(int32_t Which) {
    SideResult r;
    if (write(command, &Which, sizeof Which) != sizeof Which || read(answer, &r, sizeof r) != sizeof r)
      std::fprintf(stderr, "side %d stopped\n", int(pid));
    return r;
  }

 private:
  pid_t pid = 0;
  int command = -1, answer = -1;
};

// The physical floor of a durable commit on the device of Dir: one 4,096-byte
// page written at a random place of a file already written and synced
// (4 MiB, so that no write changes its size) and then fdatasync, Count
// times; answers the pages per second, 0 when the file cannot be made. The
// file is removed afterwards.
inline double PageSyncFloorRate(const std::string& Dir, int32_t Count) {
  const std::string path = Dir + "/floor.bin";
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return 0;
  constexpr int64_t kPage = 4096, kPages = 1024;
  std::vector<char> page(kPage, 'w');
  bool ok = true;
  for (int64_t i = 0; i < kPages && ok; ++i) ok = pwrite(fd, page.data(), kPage, i * kPage) == kPage;
  ok = ok && fsync(fd) == 0;
  std::mt19937_64 random(12345);
  const double rate = !ok ? 0 : TimedRate(Count, [&] {
    for (int32_t i = 0; i < Count && ok; ++i) {
      page[0] = char(i);
      ok = pwrite(fd, page.data(), kPage, int64_t(random() % kPages) * kPage) == kPage && fdatasync(fd) == 0;
    }
  });
  close(fd);
  unlink(path.c_str());
  return ok ? rate : 0;
}

// The numbers 1..Count in an order shuffled by Seed (the same order in
// every process of the same program).
inline std::vector<int32_t> ShuffledIds(int32_t Count, uint64_t Seed) {
  std::vector<int32_t> ids(size_t(Count > 0 ? Count : 0));
  for (int32_t i = 0; i < Count; ++i) ids[size_t(i)] = i + 1;
  std::mt19937_64 random(Seed);
  for (size_t i = ids.size(); i > 1; --i) std::swap(ids[i - 1], ids[size_t(random() % i)]);
  return ids;
}

}  // namespace wyv::bench
