// Memory of idle sessions: a driver (not a Google Benchmark, not run by CI)
// that starts the server host program, logs in 1,000 and then 4,000 remote
// sessions that stay idle (ping off) and reads the host's resident set from
// /proc, beside a bare TCP server (a child process of this driver) that
// holds the same number of idle connections with one thread each. While the
// sessions are held, 8 threads run connection tests; then every session logs
// out and the host must hold none. It prints one table row per count.
//
// Targets: at most 100 KiB per idle session, within 2x of the bare server's
// memory per connection, and the figure at 4,000 within 10% of the one at
// 1,000. Under lower open-file or thread limits it says so and runs the
// largest count that fits. A watchdog ends a stuck run.
//
//   bench_server_sessions [count...]      (default 1000 4000)
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/benchserver.h"
#include "engine/comms/wyvsocket.h"
#include "engine/foundation/managers/wyvdbmgr.h"
#include "engine/foundation/text/wyvformat.h"
#include "platform/wyvprocesscontrol.h"
#include "platform/wyvsockets.h"
#ifdef WYV_SERVER_HOST
#include "tests/app/serverhostsupport.h"
#endif

namespace {

using namespace wyv;
using namespace wyv::bench;

constexpr int kLoadThreads = 8;
constexpr auto kWatchdog = std::chrono::minutes(20);

// Descriptors and threads this driver and its servers need per session,
// with room for everything else.
constexpr int64_t kReserve = 256;

// The Threads: line of /proc/<pid>/status.
int ThreadsOf(int Pid) {
  std::ifstream status("/proc/" + std::to_string(Pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  return 0;
}

bool WaitFor(const std::function<bool()>& Condition, int Seconds) {
  for (int i = 0; i < Seconds * 100; ++i) {
    if (Condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return Condition();
}

// ---- The bare server: a child process, one thread per connection ----------------------

struct BareServer {
  int Pid = -1;
  int32_t Port = 0;
};

// Forked before the driver starts any thread.
BareServer StartBareServer() {
  int report[2];
  if (::pipe(report) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    TWYVServerClientSocketWrapper listener(WYV_INVALID_SOCKET, nullptr);
    listener.Listen(u"", u"127.0.0.1", u"", 0, true);
    const int32_t port = listener.Addr().Port;
    if (::write(report[1], &port, sizeof port) != sizeof port) ::_exit(1);
    ::close(report[1]);
    for (;;) {
      const platform::SocketHandle peer = platform::SocketAccept(listener.Socket());
      if (peer == WYV_INVALID_SOCKET) continue;
      std::thread([peer] {
        char byte = 0;
        while (platform::SocketRecv(peer, &byte, 1) > 0) {
        }
        platform::SocketClose(peer);
      }).detach();
    }
  }
  ::close(report[1]);
  BareServer server;
  server.Pid = pid;
  if (::read(report[0], &server.Port, sizeof server.Port) != sizeof server.Port) server.Port = 0;
  ::close(report[0]);
  return server;
}

// Bytes per idle connection of the bare server for Count connections.
double BareBytesPerConnection(const BareServer& Server, int Count) {
  std::fprintf(stderr, "bare server: %d connections\n", Count);
  const int threadsBefore = ThreadsOf(Server.Pid);
  const int64_t before = platform::ResidentBytesOf(Server.Pid);
  std::vector<std::unique_ptr<TWYVClientSocketWrapper>> clients;
  for (int i = 0; i < Count; ++i) {
    auto client = std::make_unique<TWYVClientSocketWrapper>();
    client->Open(u"", u"127.0.0.1", u"", Server.Port, 5000, true);
    clients.push_back(std::move(client));
  }
  WaitFor([&] { return ThreadsOf(Server.Pid) >= threadsBefore + Count; }, 60);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const int64_t after = platform::ResidentBytesOf(Server.Pid);
  clients.clear();
  WaitFor([&] { return ThreadsOf(Server.Pid) <= threadsBefore; }, 60);
  return double(after - before) / Count;
}

// ---- The host ---------------------------------------------------------------------------

#ifdef WYV_SERVER_HOST

// One connection test; false on any failure.
bool ConnectionTest(TWYVEngineManager& Engine, int32_t Port, int Round) {
  try {
    auto remote = NewBenchRemote(Engine, Port);
    remote->Open(u"load:" + IntegerToString(Round), u"Load", u"Connection test");
    remote->Login(BenchAdminName, TWYVConfig::AdminPassword);
    TWYVDatabaseManager* database = remote->OpenDatabase(BenchDatabaseName, ltShared);
    remote->CloseDatabase(database);
    remote->Logout();
    remote->Close();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

size_t CountOf(const std::string& Text, const std::string& Word) {
  size_t n = 0;
  for (size_t at = Text.find(Word); at != std::string::npos; at = Text.find(Word, at + 1)) ++n;
  return n;
}

struct HostFigures {
  bool Ok = false;
  double BytesPerSession = 0;
  int LoadTests = 0;
  int LoadFailures = 0;
  bool AllLeft = false;
};

HostFigures MeasureHost(int Count) {
  std::fprintf(stderr, "host: %d sessions\n", Count);
  HostFigures figures;
  TempDataFolder data;
  test::THostProcess host({"--port", "0", "--address", "127.0.0.1", "--data", data.Path() + "/data",
                           "--database", "Notewell 5"});
  const int32_t port = host.WaitForPort();
  if (port == 0) {
    std::fprintf(stderr, "the host did not start: %s\n", host.Errors().c_str());
    return figures;
  }
  auto engine = TWYVEngineManager::Create();
  // One session first, so that what is made once (the configuration, the
  // first connection thread) is in the baseline.
  ConnectionTest(*engine, port, -1);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const int64_t before = platform::ResidentBytesOf(host.Pid());

  std::vector<std::unique_ptr<TWYVRemoteSessionManager>> sessions;
  sessions.resize(size_t(Count));
  std::atomic<int> failures{0};
  {
    std::vector<std::thread> openers;
    for (int t = 0; t < kLoadThreads; ++t)
      openers.emplace_back([&, t] {
        for (int i = t; i < Count; i += kLoadThreads) {
          try {
            auto remote = NewBenchRemote(*engine, port);
            remote->Open(u"idle:" + IntegerToString(i), u"Idle", u"Idle session");
            remote->Login(BenchAdminName, TWYVConfig::AdminPassword);
            sessions[size_t(i)] = std::move(remote);
          } catch (const std::exception& e) {
            if (failures.fetch_add(1) == 0) std::fprintf(stderr, "session %d: %s\n", i, e.what());
          }
        }
      });
    for (std::thread& t : openers) t.join();
  }
  if (failures.load() != 0) {
    std::fprintf(stderr, "%d of %d sessions could not log in\n", failures.load(), Count);
    return figures;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const int64_t after = platform::ResidentBytesOf(host.Pid());
  figures.BytesPerSession = double(after - before) / Count;

  // Connection tests while the idle sessions are held.
  std::atomic<int> tests{0};
  std::atomic<int> failed{0};
  {
    std::vector<std::thread> load;
    for (int t = 0; t < kLoadThreads; ++t)
      load.emplace_back([&, t] {
        auto own = TWYVEngineManager::Create();
        for (int round = 0; round < 10; ++round) {
          tests.fetch_add(1);
          if (!ConnectionTest(*own, port, t * 100 + round)) failed.fetch_add(1);
        }
      });
    for (std::thread& t : load) t.join();
  }
  figures.LoadTests = tests.load();
  figures.LoadFailures = failed.load();

  for (auto& session : sessions) {
    try {
      session->Logout();
      session->Close();
    } catch (const std::exception&) {
    }
  }
  sessions.clear();
  // Every session the host opened has closed again: it holds none.
  figures.AllLeft = WaitFor(
      [&] {
        const std::string log = host.Errors();
        return CountOf(log, " open name=") == CountOf(log, " close name=");
      },
      120);
  host.Signal(SIGTERM);
  figures.Ok = host.WaitForExit() == 0;
  return figures;
}

#endif

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  if (counts.empty()) counts = {1000, 4000};

  // Before any thread: the bare server is a fork of this process.
  const BareServer bare = StartBareServer();
  std::thread([] {
    std::this_thread::sleep_for(kWatchdog);
    std::fprintf(stderr, "watchdog: the run is stuck, giving up\n");
    std::_Exit(3);
  }).detach();

#ifndef WYV_SERVER_HOST
  std::printf("the server host program is not part of this build\n");
  ::kill(bare.Pid, SIGKILL);
  return 0;
#else
  // Each session holds a descriptor here, one in the host and one in the
  // bare server, and a thread in each server.
  const int64_t files = platform::RaiseOpenFileLimit();
  const int64_t threads = platform::ThreadLimit();
  int64_t fits = std::min(files, threads < 0 ? files : threads / 2) - kReserve;
  for (int& count : counts) {
    if (count > fits) {
      std::printf("open-file limit %lld, thread limit %lld: %d sessions do not fit, running %lld\n",
                  (long long)files, (long long)threads, count, (long long)std::max<int64_t>(fits, 0));
      count = int(std::max<int64_t>(fits, 1));
    }
  }

  std::printf("%8s %14s %14s %8s %10s %8s\n", "sessions", "host KiB/sess", "bare KiB/conn", "ratio", "load fail",
              "all left");
  std::vector<double> perSession;
  bool ok = bare.Port != 0;
  for (int count : counts) {
    const HostFigures host = MeasureHost(count);
    const double bareBytes = bare.Port != 0 ? BareBytesPerConnection(bare, count) : 0;
    const double ratio = bareBytes > 0 ? host.BytesPerSession / bareBytes : 0;
    std::printf("%8d %14.1f %14.1f %8.2f %6d/%-3d %8s\n", count, host.BytesPerSession / 1024, bareBytes / 1024, ratio,
                host.LoadFailures, host.LoadTests, host.AllLeft ? "yes" : "NO");
    perSession.push_back(host.BytesPerSession);
    ok = ok && host.Ok && host.AllLeft && host.LoadFailures == 0 && host.BytesPerSession <= 100 * 1024 &&
         (bareBytes <= 0 || ratio <= 2.0);
  }
  if (perSession.size() >= 2 && perSession.front() > 0) {
    const double growth = perSession.back() / perSession.front();
    std::printf("per-session memory at %d vs %d: ratio %.2f (target within 10%%)\n", counts.back(), counts.front(),
                growth);
    ok = ok && growth <= 1.10 && growth >= 0.90;
  }
  std::printf("targets: at most 100 KiB per session, at most 2x the bare server: %s\n", ok ? "met" : "NOT met");
  ::kill(bare.Pid, SIGKILL);
  ::waitpid(bare.Pid, nullptr, 0);
  return ok ? 0 : 1;
#endif
}
