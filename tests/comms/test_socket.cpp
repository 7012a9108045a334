// The socket wrapper over real TCP on 127.0.0.1 (ephemeral ports).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "tests/support/loopback.h"
#include "engine/comms/wyvsocket.h"
#include "engine/foundation/text/wyvutf8.h"

using namespace wyv;
using namespace wyv::commstest;

// Compares whole strings, so the wording, the number in brackets and the quoted API name are all
// fixed. The later tests expect the same text from a real connect.
TEST(SocketErrorText, UsesTheWindowsNumbersAndTexts) {
  EXPECT_EQ(ToUtf8(SocketErrorText(10061, u"connect")),
            "Socket error: No connection could be made because the target machine actively refused it. (10061), "
            "on API 'connect'");
  EXPECT_EQ(ToUtf8(SocketErrorText(10060, u"connect")),
            "Socket error: A connection attempt failed because the connected party did not properly respond after "
            "a period of time, or established connection failed because connected host has failed to respond. "
            "(10060), on API 'connect'");
}

// ECONNRESET and EPIPE share 10054, so a send to a vanished peer reports the same number whichever
// of them the system returns. Zero stays 0, meaning no error.
TEST(SocketErrorText, MapsSystemErrorNumbers) {
  struct Case {
    int err;
    int32_t wsa;
  } cases[] = {{ECONNREFUSED, 10061}, {ETIMEDOUT, 10060}, {ECONNRESET, 10054}, {EPIPE, 10054},
               {EADDRINUSE, 10048}, {ENOTCONN, 10057}, {EHOSTUNREACH, 10065}, {0, 0}};
  for (const Case& c : cases) EXPECT_EQ(platform::SocketErrorFromErrno(c.err), c.wsa) << c.err;
}

TEST(SocketWrapper, RefusedPortGivesTheExactTextWith10061) {
  // A bound socket that does not listen reserves a port that refuses connections.
  TWYVSocketHandle holder = platform::SocketCreateTcp();
  ASSERT_NE(holder, WYV_INVALID_SOCKET);
  platform::SocketAddressIPv4 any{};
  ASSERT_TRUE(platform::ParseIPv4("127.0.0.1", any.Address));
  // The port in the address is still 0, so the system picks a free one; SocketLocalAddress then
  // tells which. The holder stays open until the end so that nobody else can listen there
  // meanwhile.
  ASSERT_EQ(platform::SocketBind(holder, any), 0);
  platform::SocketAddressIPv4 bound{};
  ASSERT_EQ(platform::SocketLocalAddress(holder, bound), 0);

  TWYVClientSocketWrapper w;
  try {
    w.Open(u"", u"127.0.0.1", u"", bound.Port, 2000, true);
    FAIL() << "connected to a port that does not listen";
  } catch (const EWYVSocketException& e) {
    EXPECT_EQ(e.SocketErrorCode(), 10061);
    EXPECT_EQ(ToUtf8(e.Message()),
              "Socket error: No connection could be made because the target machine actively refused it. (10061), "
              "on API 'connect'");
  }
  // A failed connect must also release its socket, leaving the wrapper as it was before Open.
  EXPECT_FALSE(w.Connected());
  EXPECT_EQ(w.Socket(), WYV_INVALID_SOCKET);
  platform::SocketClose(holder);
}

TEST(SocketWrapper, ConnectTimesOutWith10060WhenNobodyAnswers) {
  // A listener whose accept queue is full drops further handshakes, so the
  // next connect is never answered.
  TWYVSocketHandle l = platform::SocketCreateTcp();
  platform::SocketAddressIPv4 a{};
  ASSERT_TRUE(platform::ParseIPv4("127.0.0.1", a.Address));
  ASSERT_EQ(platform::SocketBind(l, a), 0);
  ASSERT_EQ(platform::SocketListen(l, 0), 0);
  // Overwrites the address with the bound one, because the connects below need the port the system
  // chose.
  ASSERT_EQ(platform::SocketLocalAddress(l, a), 0);
  // Holds the clients that did connect. Destroying one inside the loop would close its connection,
  // while the queue has to stay full.
  std::vector<std::unique_ptr<TWYVClientSocketWrapper>> fillers;
  bool timedOut = false;
  // How many connects fit into a queue of length 0 depends on the system, so up to eight are tried
  // and the first timeout ends the loop.
  for (int i = 0; i < 8 && !timedOut; ++i) {
    auto w = std::make_unique<TWYVClientSocketWrapper>();
    auto start = std::chrono::steady_clock::now();
    try {
      w->Open(u"", u"127.0.0.1", u"", a.Port, 150, false);
      fillers.push_back(std::move(w));
    } catch (const EWYVSocketException& e) {
      EXPECT_EQ(e.SocketErrorCode(), 10060);
      EXPECT_EQ(e.ApiName(), u"connect");
      // Slightly below the 150 ms limit, to allow for timer rounding, but enough to show that the
      // connect really waited.
      EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(140));
      timedOut = true;
    }
  }
  EXPECT_TRUE(timedOut);
  platform::SocketClose(l);
}

TEST(SocketWrapper, RefusesMissingOrInvalidAddresses) {
  TWYVClientSocketWrapper w;
  try {
    w.Open(u"", u"", u"", 1234, 100, false);
    FAIL();
  } catch (const EWYVSocketException& e) {
    EXPECT_EQ(e.Message(), u"No socket address specified");
  }
  // An address that is not dotted IPv4 is an error, never 0.0.0.0 or 255.255.255.255.
  for (const char16_t* bad : {u"1.2.3", u"256.1.1.1", u"127.0.0.1x", u"0x7f.1"}) {
    try {
      w.Open(u"", bad, u"", 1234, 100, false);
      FAIL() << ToUtf8(bad);
    } catch (const EWYVSocketException& e) {
      EXPECT_EQ(e.SocketErrorCode(), 10022);
      EXPECT_EQ(e.ApiName(), u"inet_addr");
    }
    EXPECT_EQ(w.Socket(), WYV_INVALID_SOCKET);
  }
}

TEST(SocketWrapper, ResolvesLocalhostAndServices) {
  EXPECT_EQ(platform::FormatIPv4(TWYVSocketWrapper::LookupName(u"localhost")), "127.0.0.1");
  // A service given as digits is its own port number; an unknown name gives 0 and no exception.
  EXPECT_EQ(TWYVSocketWrapper::LookupService(u"12010"), 12010);
  EXPECT_EQ(TWYVSocketWrapper::LookupService(u"no-such-service-here"), 0);
  // A name that cannot resolve is an error, never the address 0.0.0.0.
  for (std::u16string bad : {std::u16string(u""), std::u16string(u"bad\0name", 8)}) {
    try {
      TWYVSocketWrapper::LookupName(bad);
      FAIL();
    } catch (const EWYVSocketException& e) {
      EXPECT_EQ(e.SocketErrorCode(), 11001);
      EXPECT_EQ(ToUtf8(e.Message()), "Socket error: No such host is known. (11001), on API 'gethostbyname'");
    }
  }
}

TEST(SocketWrapper, SendsReceivesAndSeesThePeerClose) {
  Listener l;
  TWYVClientSocketWrapper c;
  std::vector<std::u16string> events;
  // Any event other than the two connecting ones is recorded as a disconnect, so an unexpected
  // kind would show up in the final comparison.
  c.OnSocketEvent = [&](TWYVSocketWrapper*, TWYVSocketWrapper*, TWYVSocketEvent e) {
    events.push_back(e == seConnecting ? u"connecting" : e == seConnect ? u"connect" : u"disconnect");
  };
  c.Open(u"localhost", u"", u"", l.Port(), 2000, true);
  EXPECT_TRUE(c.Connected());
  EXPECT_EQ(c.RemoteAddress(), u"127.0.0.1");
  EXPECT_EQ(c.RemotePort(), l.Port());
  EXPECT_GT(c.LocalPort(), 0);
  // The connect above has already returned: the system completes the handshake for a listening
  // socket before Accept is called, so one thread can play both sides.
  TWYVSocketHandle peer = l.Accept();
  ASSERT_NE(peer, WYV_INVALID_SOCKET);

  const char msg[] = "hello";
  EXPECT_EQ(c.SendBuffer(msg, 5), 5);
  char got[8] = {};
  ASSERT_EQ(platform::SocketRecv(peer, got, 5), 5);
  EXPECT_EQ(std::memcmp(got, msg, 5), 0);

  // The peer has sent nothing yet, so this wait must run out and return false.
  EXPECT_FALSE(c.WaitForData(30));
  ASSERT_EQ(platform::SocketSend(peer, "abc", 3), 3);
  EXPECT_TRUE(c.WaitForData(1000));
  EXPECT_EQ(c.ReceiveBuffer(got, 8), 3);

  platform::SocketClose(peer);
  // A closed peer also ends the wait with true; only the receive that follows tells it apart from
  // data.
  EXPECT_TRUE(c.WaitForData(1000));
  EXPECT_EQ(c.ReceiveBuffer(got, 8), 0);  // peer closed: 0, no exception
  c.Close();
  EXPECT_FALSE(c.Connected());
  // The two ports differ once the socket is closed: the remote one reads 0, the local one -1.
  EXPECT_EQ(c.RemotePort(), 0);
  EXPECT_EQ(c.LocalPort(), -1);
  EXPECT_EQ(events, (std::vector<std::u16string>{u"connecting", u"connect", u"disconnect"}));
}

TEST(SocketWrapper, AFailedSendClosesAndAHandlerCanSuppressTheException) {
  Listener l;
  TWYVClientSocketWrapper c;
  c.Open(u"", u"127.0.0.1", u"", l.Port(), 2000, true);
  platform::SocketClose(l.Accept());
  int calls = 0;
  // The code is passed by reference, and setting it to 0 stops the exception. SendBuffer then
  // returns -1, while LastErrorCode still holds 10054.
  c.OnErrorEvent = [&](TWYVSocketWrapper*, TWYVSocketWrapper*, TWYVSocketError e, int32_t& code) {
    EXPECT_EQ(e, eeSend);
    EXPECT_EQ(code, 10054);
    ++calls;
    code = 0;
  };
  std::vector<char> block(4096, 'x');
  int32_t r = 0;
  // The first sends may succeed, because the system buffers them before it learns that the peer is
  // gone. Hence the loop, which stops at the first negative result or after 1000 blocks.
  for (int i = 0; i < 1000 && r >= 0; ++i) r = c.SendBuffer(block.data(), int32_t(block.size()));
  EXPECT_EQ(r, -1);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(c.Connected());
  EXPECT_EQ(c.LastErrorCode(), 10054);
  EXPECT_EQ(c.SendBuffer(block.data(), 10), 0);  // closed: nothing sent, nothing raised
}

// The same broken connection without an error handler: now the send throws, and the wrapper is
// closed by the time the exception arrives.
TEST(SocketWrapper, AFailedSendRaisesTheSocketError) {
  Listener l;
  TWYVClientSocketWrapper c;
  c.Open(u"", u"127.0.0.1", u"", l.Port(), 2000, true);
  platform::SocketClose(l.Accept());
  std::vector<char> block(4096, 'x');
  try {
    for (int i = 0; i < 1000; ++i) c.SendBuffer(block.data(), int32_t(block.size()));
    FAIL();
  } catch (const EWYVSocketException& e) {
    EXPECT_EQ(e.SocketErrorCode(), 10054);
    EXPECT_EQ(e.ApiName(), u"send");
  }
  EXPECT_FALSE(c.Connected());
}

TEST(SocketWrapper, RefusesASecondOpenOrListen) {
  Listener l;
  TWYVClientSocketWrapper c;
  c.Open(u"", u"127.0.0.1", u"", l.Port(), 2000, false);
  try {
    c.Open(u"", u"127.0.0.1", u"", l.Port(), 2000, false);
    FAIL();
  } catch (const EWYVSocketException& e) {
    EXPECT_EQ(e.Message(), u"Socket already open");
  }
  try {
    c.Listen(u"", u"127.0.0.1", u"", 0, false);
    FAIL();
  } catch (const EWYVSocketException& e) {
    EXPECT_EQ(e.Message(), u"Cannot listen on an open socket");
  }
  // Both refusals happen before the existing connection is touched, so it is still up.
  EXPECT_TRUE(c.Connected());
}

TEST(SocketWrapper, ListenOnABusyPortRaisesOnBind) {
  // The wrapper starts without a socket and Listen creates one. Port 0 lets the system choose, and
  // Addr() then holds the real port for the second wrapper to collide with.
  TWYVServerClientSocketWrapper first(WYV_INVALID_SOCKET, nullptr);
  first.Listen(u"", u"127.0.0.1", u"", 0, false);
  int32_t port = first.Addr().Port;
  ASSERT_GT(port, 0);
  TWYVServerClientSocketWrapper second(WYV_INVALID_SOCKET, nullptr);
  try {
    second.Listen(u"", u"127.0.0.1", u"", port, false);
    FAIL();
  } catch (const EWYVSocketException& e) {
    EXPECT_EQ(e.SocketErrorCode(), 10048);
    EXPECT_EQ(e.ApiName(), u"bind");
  }
  // The socket created for the failed bind has been released again.
  EXPECT_EQ(second.Socket(), WYV_INVALID_SOCKET);
}
