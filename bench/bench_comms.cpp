// Round trips of an empty request and its empty reply over loopback through
// the comms manager, beside a bare TCP echo of the same 32 bytes.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include "engine/comms/wyvcommsmgr.h"
#include "engine/comms/wyvsocket.h"
#include "engine/foundation/streams/wyvcompressmgr.h"

namespace {

using namespace wyv;

// Measures request latency between two threads joined by a loopback TCP connection. Each benchmark
// builds a Loopback, hands the accepted Peer socket to a server thread and times the client end on
// its own thread. The manager benchmark runs one comms manager per end over shared settings, while
// the bare echo moves raw bytes as the baseline. Closing the client is what ends the server loop,
// so it comes before the join.
class BenchCommsManager : public TWYVCommsManager {
 public:
  explicit BenchCommsManager(const TWYVCommsSettings* Settings) : TWYVCommsManager(nullptr, Settings, &FZip) {}

 protected:
  void DoTimeout(bool& StayConnected) override { StayConnected = false; }
  void DoSendProgress(int32_t, int32_t) override {}
  void DoReceiveProgress(int32_t, int32_t) override {}
  void DoConnectionError(std::u16string_view Msg) override { throw EWYVFrameException(std::u16string(Msg)); }
  void DoTrace(const TWYVCommsTrace&) override {}

 private:
  TWYVCompressionManager FZip;
};

const TWYVCommsSettings kSettings = TWYVCommsSettings::Make(u"bench", u"bench password");

// A loopback listener and one accepted connection.
struct Loopback {
  TWYVServerClientSocketWrapper Listener{WYV_INVALID_SOCKET, nullptr};
  TWYVClientSocketWrapper Client;
  TWYVSocketHandle Peer = WYV_INVALID_SOCKET;
  explicit Loopback(bool NoDelay) {
    // Port 0 lets the system pick a free port, which the client then reads back from
    // Listener.Addr().
    Listener.Listen(u"", u"127.0.0.1", u"", 0, NoDelay);
    // Connecting before the accept works on one thread because the listening socket's backlog
    // completes the connection.
    Client.Open(u"", u"127.0.0.1", u"", Listener.Addr().Port, 2000, NoDelay);
    Peer = platform::SocketAccept(Listener.Socket());
    // No-delay is set per socket, so the accepted end needs it as well as the client.
    if (NoDelay) platform::SocketSetNoDelay(Peer);
  }
};

void BM_CommsEmptyRoundTrip(benchmark::State& state) {
  Loopback lb(state.range(0) != 0);
  // The server side answers every request with an empty reply until the client goes.
  std::thread server([peer = lb.Peer] {
    TWYVServerClientSocketWrapper w(peer, nullptr);
    BenchCommsManager m(&kSettings);
    m.SetAdaptiveCompression(true);
    m.Open(&w);
    std::unique_ptr<TWYVCommsRequest> r;
    try {
      for (;;) {
        bool stay = true;
        m.Receive(r, stay);
        if (!stay) break;
        r->StartReading();
        r->StartWriting(0);
        r->FinishWriting();
        m.Send(*r);
      }
    } catch (const std::exception&) {
    }
  });
  BenchCommsManager client(&kSettings);
  client.Open(&lb.Client);
  auto r = client.GetNewRequest();
  for (auto _ : state) {
    r->StartWriting(800);
    r->FinishWriting();
    client.Send(*r);
    bool stay = true;
    // The reply arrives in the same r that carried the request, so one request object serves all
    // iterations.
    client.Receive(r, stay);
    r->StartReading();
    benchmark::DoNotOptimize(r->Stream().Code());
  }
  lb.Client.Close();
  server.join();
  state.SetItemsProcessed(int64_t(state.iterations()));
  state.SetLabel("round trips");
}
// Wall time is used because much of a round trip is spent in the server thread or waiting, which
// this thread's processor time would miss.
BENCHMARK(BM_CommsEmptyRoundTrip)->Arg(0)->Arg(1)->ArgName("nodelay")->UseRealTime();

void BM_BareTcpEcho32(benchmark::State& state) {
  Loopback lb(true);
  std::thread server([peer = lb.Peer] {
    char buf[32];
    for (;;) {
      size_t got = 0;
      // TCP keeps no message boundaries, so a message may arrive as, say, 20 and then 12 bytes;
      // the echo waits for all 32.
      while (got < sizeof buf) {
        int64_t n = platform::SocketRecv(peer, buf + got, sizeof buf - got);
        if (n <= 0) {
          platform::SocketClose(peer);
          return;
        }
        got += size_t(n);
      }
      platform::SocketSend(peer, buf, sizeof buf);
    }
  });
  char msg[32] = {};
  char back[32];
  for (auto _ : state) {
    lb.Client.SendBuffer(msg, sizeof msg);
    int32_t got = 0;
    while (got < int32_t(sizeof back)) got += lb.Client.ReceiveBuffer(back + got, int32_t(sizeof back) - got);
    benchmark::DoNotOptimize(back[0]);
  }
  lb.Client.Close();
  server.join();
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_BareTcpEcho32)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
