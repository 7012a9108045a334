// The server socket: accept thread, pooled connection threads, and the
// client and server socket components, over 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "tests/support/loopback.h"
#include "engine/comms/wyvserversocket.h"
#include "engine/comms/wyvsocketcomp.h"

using namespace wyv;
using namespace wyv::commstest;

namespace {

// Echoes what arrives until the client closes.
class EchoThread : public TWYVServerClientThread {
 public:
  using TWYVServerClientThread::TWYVServerClientThread;
  static std::atomic<int> Served;

 protected:
  // Runs on a pooled thread and serves one connection; returning hands the thread back, to wait
  // idle or to end. Each wait lasts at most a second, so a silent client cannot keep the loop from
  // noticing Terminated.
  void ServeConnection() override {
    ++Served;
    TWYVServerClientSocketWrapper* w = ClientSocketWrapper();
    char buf[4096];
    while (!Terminated() && w->Connected()) {
      if (!w->WaitForData(1000)) continue;
      int32_t n = w->ReceiveBuffer(buf, sizeof buf);
      // Zero means that the client closed its side, a negative number that the receive failed;
      // both end the service.
      if (n <= 0) break;
      w->SendBuffer(buf, n);
    }
  }
};
std::atomic<int> EchoThread::Served{0};

// Polls every 2 ms because the counts change on the server's threads some time after the client
// acts. The condition is tested before the deadline, so it is tried at least once.
template <typename F>
bool WaitUntil(F Condition, int Ms = 3000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
  while (!Condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

struct EchoServer {
  TWYVServerSocket Server;
  // Atomic because the server's threads raise them while the test thread reads them.
  std::atomic<int> Connects{0}, Disconnects{0}, ThreadStarts{0}, ThreadEnds{0};
  EchoServer() {
    TWYVServerSocketWrapper& w = Server.SocketWrapper();
    // The server asks for a thread object through the reference parameter. Without this handler
    // the connections would not be served by EchoThread.
    w.OnGetThread = [](TWYVServerSocketWrapper* S, TWYVServerClientThread*& T) { T = new EchoThread(S); };
    w.OnClientConnect = [this](TWYVServerSocketWrapper*, TWYVSocketWrapper*) { ++Connects; };
    w.OnClientDisconnect = [this](TWYVServerSocketWrapper*, TWYVSocketWrapper*) { ++Disconnects; };
    w.OnThreadStart = [this](TWYVServerSocketWrapper*, TWYVServerClientThread*) { ++ThreadStarts; };
    w.OnThreadEnd = [this](TWYVServerSocketWrapper*, TWYVServerClientThread*) { ++ThreadEnds; };
    Server.SetAddress(u"127.0.0.1");
    Server.Open(true);
  }
  // No port is set before Open, so the real one has to be read from the listening socket, and
  // again after each reopening.
  int32_t Port() { return Server.SocketWrapper().Addr().Port; }
};

// The returned client is already connected. Destroying it closes the connection, which the thread
// cache test relies on.
std::unique_ptr<TWYVClientSocket> Connect(int32_t Port) {
  auto c = std::make_unique<TWYVClientSocket>();
  c->SetAddress(u"127.0.0.1");
  c->SetPort(Port);
  c->SetConnectTimeout(2000);
  c->Open(true);
  return c;
}

// TCP may deliver the text in pieces, so they are gathered until n bytes are there. Two seconds of
// silence or a closed peer ends the loop, and the comparison then fails. A finished echo also
// proves that a server thread has taken the connection.
void ExpectEcho(TWYVClientSocket& C, const char* Text) {
  const int32_t n = int32_t(std::strlen(Text));
  ASSERT_EQ(C.SocketWrapper().SendBuffer(Text, n), n);
  std::string got;
  char buf[64];
  while (int32_t(got.size()) < n && C.SocketWrapper().WaitForData(2000)) {
    int32_t k = C.SocketWrapper().ReceiveBuffer(buf, sizeof buf);
    if (k <= 0) break;
    got.append(buf, size_t(k));
  }
  EXPECT_EQ(got, Text);
}

}  // namespace

TEST(ServerSocket, ServesEachConnectionOnAPooledThread) {
  EchoServer s;
  EXPECT_TRUE(s.Server.Opened());
  EXPECT_EQ(s.Server.ThreadCacheSize(), 10);
  auto a = Connect(s.Port());
  auto b = Connect(s.Port());
  ExpectEcho(*a, "first");
  ExpectEcho(*b, "second");
  EXPECT_TRUE(WaitUntil([&] { return s.Server.SocketWrapper().ActiveThreads() == 2; }));
  EXPECT_EQ(s.Server.SocketWrapper().ActiveConnections(), 2);
  a->Close();
  b->Close();
  // Both threads must be idle before the next client connects, or the server might have to start a
  // third one.
  EXPECT_TRUE(WaitUntil([&] { return s.Server.SocketWrapper().IdleThreads() == 2; }));
  EXPECT_EQ(s.Server.SocketWrapper().ActiveThreads(), 0);
  EXPECT_TRUE(WaitUntil([&] { return s.Server.SocketWrapper().ActiveConnections() == 0; }));

  // The next connection reuses an idle thread instead of starting one.
  const int starts = s.ThreadStarts.load();
  auto c = Connect(s.Port());
  ExpectEcho(*c, "again");
  // The echo has come back, so a newly started thread would already be counted. One of the two
  // idle threads took the connection, which leaves 2 - 1 = 1.
  EXPECT_EQ(s.ThreadStarts.load(), starts);
  EXPECT_EQ(s.Server.SocketWrapper().IdleThreads(), 1);
  EXPECT_EQ(s.Connects.load(), 3);
}

TEST(ServerSocket, KeepsThreadCacheSizeIdleThreadsAndLetsTheRestEnd) {
  EchoServer s;
  std::vector<std::unique_ptr<TWYVClientSocket>> clients;
  for (int i = 0; i < 12; ++i) clients.push_back(Connect(s.Port()));
  for (auto& c : clients) ExpectEcho(*c, "ping");
  // With all twelve busy at the same time no thread can have been reused, so twelve were started.
  EXPECT_TRUE(WaitUntil([&] { return s.Server.SocketWrapper().ActiveThreads() == 12; }));
  clients.clear();
  // The cache keeps 10 threads, so 12 - 10 = 2 end once their clients are gone.
  EXPECT_TRUE(WaitUntil([&] { return s.ThreadEnds.load() == 2; }));
  EXPECT_TRUE(WaitUntil([&] { return s.Server.SocketWrapper().ActiveThreads() == 0; }));
  EXPECT_EQ(s.Server.SocketWrapper().IdleThreads(), 10);
  EXPECT_EQ(s.ThreadStarts.load(), 12);
}

TEST(ServerSocket, ClosingWaitsForEveryConnectionThread) {
  EchoServer s;
  auto a = Connect(s.Port());
  auto b = Connect(s.Port());
  ExpectEcho(*a, "x");
  ExpectEcho(*b, "y");
  s.Server.Close();
  // There is no WaitUntil from here on: Close must not return before both connection threads have
  // ended, so the counts are final at once.
  EXPECT_FALSE(s.Server.Opened());
  EXPECT_EQ(s.Server.SocketWrapper().ActiveThreads(), 0);
  EXPECT_EQ(s.Server.SocketWrapper().IdleThreads(), 0);
  EXPECT_EQ(s.ThreadEnds.load(), 2);
  // The clients see their connections end.
  ASSERT_TRUE(a->SocketWrapper().WaitForData(2000));
  char c;
  EXPECT_EQ(a->SocketWrapper().ReceiveBuffer(&c, 1), 0);

  // The same component listens again.
  s.Server.Open(true);
  auto d = Connect(s.Port());
  ExpectEcho(*d, "back");
}

TEST(SocketComponents, PropertiesCannotChangeWhileOpen) {
  EchoServer s;
  std::vector<std::string> events;
  TWYVClientSocket c;
  c.OnConnecting = [&](TWYVCustomSocket*, TWYVSocketWrapper*) { events.push_back("connecting"); };
  c.OnConnect = [&](TWYVCustomSocket*, TWYVSocketWrapper*) { events.push_back("connect"); };
  c.OnDisconnect = [&](TWYVCustomSocket*, TWYVSocketWrapper*) { events.push_back("disconnect"); };
  c.SetHost(u"localhost");
  c.SetPort(s.Port());
  c.SetOpened(true);
  EXPECT_TRUE(c.Opened());
  c.SetPort(s.Port());       // the same value: accepted
  c.SetHost(u"LOCALHOST");   // the same text ignoring case: accepted
  // Each setter is given a value that differs from the current one, and each must throw while the
  // socket is open.
  for (auto change : std::vector<std::function<void()>>{[&] { c.SetPort(s.Port() + 1); },
                                                        [&] { c.SetAddress(u"127.0.0.2"); },
                                                        [&] { c.SetService(u"x"); },
                                                        [&] { c.SetConnectTimeout(1); }}) {
    try {
      change();
      FAIL();
    } catch (const EWYVSocketException& e) {
      EXPECT_EQ(e.Message(), u"Cannot perform this operation when the socket is open");
    }
  }
  // The refused change to the next port number left no trace in the property.
  EXPECT_EQ(c.Port(), s.Port());
  c.SetOpened(false);
  EXPECT_FALSE(c.Opened());
  c.SetPort(1);
  // One event of each kind: neither the accepted nor the refused setters made the socket
  // reconnect.
  EXPECT_EQ(events, (std::vector<std::string>{"connecting", "connect", "disconnect"}));
}

// A port alone is not enough. With neither host nor address set, Open throws and the component
// stays closed.
TEST(SocketComponents, AClientWithoutAnAddressFailsToOpen) {
  TWYVClientSocket c;
  c.SetPort(1);
  try {
    c.Open();
    FAIL();
  } catch (const EWYVSocketException& e) {
    EXPECT_EQ(e.Message(), u"No socket address specified");
  }
  EXPECT_FALSE(c.Opened());
}
