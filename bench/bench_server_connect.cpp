// One full connection test of the desktop tool (connect 2, login 3, open
// database 33, close database 34, logout 4, close) against an in-process
// server on loopback, beside its floor measured in the same run: a bare TCP
// connect, four round trips of the same frame sizes to a pooled echo
// thread, one one-way message of the logout's size, and the close. The
// target is a ratio of at most 5; the counters give each step's share of
// the connection test.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/benchratio.h"
#include "bench/benchserver.h"
#include "engine/comms/wyvcommstrace.h"
#include "engine/comms/wyvserversocket.h"
#include "engine/comms/wyvsocket.h"
#include "engine/foundation/managers/wyvdbmgr.h"
#include "engine/server/wyvserverengine.h"
#include "platform/wyvsockets.h"

namespace {

using namespace wyv;
using namespace wyv::bench;
using Clock = std::chrono::steady_clock;

// The round trips of a connection test: connect, login, open, close database.
constexpr int kRoundTrips = 4;
constexpr int32_t kRoundTripCodes[kRoundTrips] = {2, 3, 33, 34};

// A server on a temporary folder with "Notewell 5", listening on 127.0.0.1.
struct BenchServer {
  TempDataFolder Dir;
  std::unique_ptr<TWYVServerEngineManager> Server;
  int32_t Port = 0;

  BenchServer() {
    MakeBenchDatabase(Dir.Path());
    Server = TWYVEngineManager::Create<TWYVServerEngineManager>();
    Server->Settings().SetConfigPath(FromUtf8(Dir.Path()));
    Server->SetAddress(u"127.0.0.1");
    Server->SetPort(0);
    Server->AddAuthorizedAddress(u"*");
    Server->Open();
    Port = Server->ServerSocket().SocketWrapper().LocalPort();
  }
};

BenchServer& Shared() {
  static BenchServer server;
  return server;
}

// The frame sizes of one connection test, as the client's trace sees them.
struct FrameSizes {
  std::array<int32_t, kRoundTrips> Request{64, 64, 64, 64};
  std::array<int32_t, kRoundTrips> Reply{64, 64, 64, 64};
  int32_t OneWay = 64;
};

FrameSizes MeasureFrames(int32_t Port) {
  FrameSizes sizes;
  auto engine = TWYVEngineManager::Create();
  auto remote = NewBenchRemote(*engine, Port);
  remote->SetTracing(true);
  int32_t current = 0;
  remote->OnTrace = [&](const TWYVCommsTrace& Trace) {
    if (Trace.ResultCode() < 0) current = Trace.FunctionCode();
    if (current == 4 && Trace.ResultCode() < 0) sizes.OneWay = Trace.Size();
    for (int i = 0; i < kRoundTrips; ++i) {
      if (kRoundTripCodes[i] != current) continue;
      (Trace.ResultCode() < 0 ? sizes.Request : sizes.Reply)[size_t(i)] = Trace.Size();
    }
  };
  remote->Open(u"bench:2", u"Sizes", u"");
  remote->Login(BenchAdminName, TWYVConfig::AdminPassword);
  TWYVDatabaseManager* database = remote->OpenDatabase(BenchDatabaseName, ltShared);
  remote->CloseDatabase(database);
  remote->Logout();
  remote->Close();
  return sizes;
}

void BM_ServerConnectionTest(benchmark::State& state) {
  BenchServer& server = Shared();
  auto engine = TWYVEngineManager::Create();
  // Wall time of each step, summed over the iterations.
  std::array<double, 5> spent{};
  auto step = [&](size_t Index, Clock::time_point& Since) {
    const Clock::time_point now = Clock::now();
    spent[Index] += std::chrono::duration<double>(now - Since).count();
    Since = now;
  };
  for (auto _ : state) {
    auto remote = NewBenchRemote(*engine, server.Port);
    Clock::time_point t = Clock::now();
    remote->Open(u"bench:1", u"Main", u"Connection test");
    step(0, t);
    remote->Login(BenchAdminName, TWYVConfig::AdminPassword);
    step(1, t);
    TWYVDatabaseManager* database = remote->OpenDatabase(BenchDatabaseName, ltShared);
    step(2, t);
    remote->CloseDatabase(database);
    step(3, t);
    remote->Logout();
    remote->Close();
    step(4, t);
  }
  double total = 0;
  for (double s : spent) total += s;
  if (total > 0) {
    const char* names[] = {"connect_share", "login_share", "open_share", "close_share", "logout_share"};
    for (size_t i = 0; i < spent.size(); ++i) state.counters[names[i]] = spent[i] / total;
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_ServerConnectionTest)->UseRealTime()->MinTime(2.0);

// Reads exactly Count bytes; false at the end of the stream or on an error.
bool ReadExactly(platform::SocketHandle Socket, std::vector<char>& Buffer, int32_t Count) {
  Buffer.resize(size_t(Count));
  int32_t got = 0;
  while (got < Count) {
    const int64_t n = platform::SocketRecv(Socket, Buffer.data() + got, size_t(Count - got));
    if (n <= 0) return false;
    got += int32_t(n);
  }
  return true;
}

// An accepting thread that hands each connection to one pooled worker,
// which answers the connection test's frames with frames of the same sizes.
class EchoServer {
 public:
  explicit EchoServer(const FrameSizes& Sizes) : FSizes(Sizes) {
    FListener.Listen(u"", u"127.0.0.1", u"", 0, true);
    Port = FListener.Addr().Port;
    FAccept = std::thread([this] {
      for (;;) {
        const platform::SocketHandle peer = platform::SocketAccept(FListener.Socket());
        if (peer == WYV_INVALID_SOCKET) return;
        platform::SocketSetNoDelay(peer);
        std::lock_guard guard(FLock);
        FQueue.push_back(peer);
        FReady.notify_one();
      }
    });
    FWorker = std::thread([this] { Serve(); });
  }
  ~EchoServer() {
    platform::SocketShutdown(FListener.Socket());
    FAccept.join();
    {
      std::lock_guard guard(FLock);
      FStop = true;
      FReady.notify_one();
    }
    FWorker.join();
    FListener.Close();
  }
  int32_t Port = 0;

 private:
  void Serve() {
    std::vector<char> buffer;
    for (;;) {
      platform::SocketHandle peer = WYV_INVALID_SOCKET;
      {
        std::unique_lock lock(FLock);
        FReady.wait(lock, [&] { return FStop || !FQueue.empty(); });
        if (FQueue.empty()) return;
        peer = FQueue.front();
        FQueue.pop_front();
      }
      bool alive = true;
      for (int i = 0; i < kRoundTrips && alive; ++i) {
        alive = ReadExactly(peer, buffer, FSizes.Request[size_t(i)]);
        buffer.assign(size_t(FSizes.Reply[size_t(i)]), 0);
        if (alive) alive = platform::SocketSend(peer, buffer.data(), buffer.size()) == int64_t(buffer.size());
      }
      if (alive) alive = ReadExactly(peer, buffer, FSizes.OneWay);
      char end = 0;
      while (alive && platform::SocketRecv(peer, &end, 1) > 0) {
      }
      platform::SocketClose(peer);
    }
  }

  FrameSizes FSizes;
  TWYVServerClientSocketWrapper FListener{WYV_INVALID_SOCKET, nullptr};
  std::thread FAccept;
  std::thread FWorker;
  std::mutex FLock;
  std::condition_variable FReady;
  std::deque<platform::SocketHandle> FQueue;
  bool FStop = false;
};

void BM_FloorConnectionTest(benchmark::State& state) {
  const FrameSizes sizes = MeasureFrames(Shared().Port);
  EchoServer echo(sizes);
  std::vector<char> out;
  std::vector<char> in;
  for (auto _ : state) {
    TWYVClientSocketWrapper client;
    client.Open(u"", u"127.0.0.1", u"", echo.Port, 2000, true);
    for (int i = 0; i < kRoundTrips; ++i) {
      out.assign(size_t(sizes.Request[size_t(i)]), 1);
      client.SendBuffer(out.data(), int32_t(out.size()));
      in.resize(size_t(sizes.Reply[size_t(i)]));
      int32_t got = 0;
      while (got < int32_t(in.size())) got += client.ReceiveBuffer(in.data() + got, int32_t(in.size()) - got);
    }
    out.assign(size_t(sizes.OneWay), 1);
    client.SendBuffer(out.data(), int32_t(out.size()));
    client.Close();
  }
  state.counters["request_bytes"] = double(sizes.Request[0] + sizes.Request[1] + sizes.Request[2] +
                                           sizes.Request[3] + sizes.OneWay);
  state.counters["reply_bytes"] = double(sizes.Reply[0] + sizes.Reply[1] + sizes.Reply[2] + sizes.Reply[3]);
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_FloorConnectionTest)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double measured = 0;
  double anchor = 0;
  if (reporter.FindRealPair("BM_ServerConnectionTest/min_time:2.000/real_time",
                            "BM_FloorConnectionTest/min_time:2.000/real_time", measured, anchor)) {
    std::printf("connection test %.1f us, floor %.1f us (wall time): ratio %.2f (target at most 5)\n",
                measured / 1000, anchor / 1000, measured / anchor);
  }
  benchmark::Shutdown();
  return 0;
}
