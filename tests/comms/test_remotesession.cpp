// The remote session against the scripted fake server: the exact bytes of
// the session requests, error replies, time-outs, callbacks, reconnects and
// the ping.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comms/fakeserver.h"
#include "engine/comms/wyvframerules.h"
#include "engine/comms/wyvremotedb.h"
#include "engine/comms/wyvremoterequests.h"
#include "engine/comms/wyvremotesession.h"
#include "engine/comms/wyvsocketerror.h"
#include "engine/foundation/managers/wyvenginemgr.h"
#include "engine/foundation/wyvenv.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "platform/wyvsockets.h"
#include "tests/support/errors.h"

namespace wyv {
namespace {

using commstest::FakeExchange;
using commstest::FakeFrame;
using commstest::FakeServer;

std::unique_ptr<TWYVEngineManager> NewEngine() { return TWYVEngineManager::Create(); }

std::unique_ptr<TWYVRemoteSessionManager> NewSession(TWYVEngineManager& Engine) {
  return TWYVEngineSessionManager::Create<TWYVRemoteSessionManager>(Engine, false);
}

// Little-endian bytes written by hand, independent of the engine's streams.
struct SessionBytes {
  std::vector<uint8_t> b;
  SessionBytes& I32(int32_t v) {
    // The cast to unsigned comes before the shift so that negative values also split into plain
    // bytes. 22600 is 0x5848 and becomes 48 58 00 00.
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(uint32_t(v) >> (8 * i)));
    return *this;
  }
  SessionBytes& I64(int64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back(uint8_t(uint64_t(v) >> (8 * i)));
    return *this;
  }
  SessionBytes& U8(uint8_t v) {
    b.push_back(v);
    return *this;
  }
  // The count written first is in UTF-16 code units, not bytes, and each unit follows low byte
  // first. "Admin" thus takes 4 + 10 = 14 bytes.
  SessionBytes& Str(std::u16string_view s) {
    I32(int32_t(s.size()));
    for (char16_t c : s) {
      b.push_back(uint8_t(c));
      b.push_back(uint8_t(c >> 8));
    }
    return *this;
  }
};

// Returns what followed the header on the wire, padding included, so it can be longer than Body.
// Callers cut it to Body's length before comparing. The frame must hold at least a full header.
std::vector<uint8_t> WireBody(const FakeFrame& f) {
  return std::vector<uint8_t>(f.Wire.begin() + WYV_FRAME_HEADER_SIZE, f.Wire.end());
}

// Offsets count from the start of the frame. The tests read the padded size at 16, the unpadded
// size at 20 and the request code at 28.
int32_t HeaderInt(const FakeFrame& f, int32_t Offset) { return ReadInt32LE(f.Wire.data() + Offset); }

class RemoteSessionTest : public ::testing::Test {
 protected:
  // Gives the session short time-outs and turns the ping off, because a background ping would add
  // code 800 to the request lists that the tests compare exactly. It leaves encryption alone, so a
  // test can choose that before calling it, and a test wanting another time-out must set it
  // afterwards.
  void Configure(TWYVRemoteSessionManager& s, int32_t Port) {
    s.SetAddress(u"127.0.0.1");
    s.SetPort(Port);
    s.SetConnectionTimeout(2);
    s.SetTimeoutMs(2000);
    s.SetPing(false);
  }
  // Leaves exactly two requests on the server, connect (2) and login (3), which is why the
  // expected code lists below begin with 2, 3.
  void OpenAndLogin(TWYVRemoteSessionManager& s, int32_t Port) {
    Configure(s, Port);
    s.Open(u"Proc", u"Sess", u"Desc");
    s.Login(u"Admin", u"secret");
  }

  // Members are destroyed in reverse order: the session goes first, then the engine it was created
  // on, and the server last, so it is still there while the session shuts down.
  FakeServer server;
  std::unique_ptr<TWYVEngineManager> engine = NewEngine();
  std::unique_ptr<TWYVRemoteSessionManager> sessionPtr = NewSession(*engine);
  TWYVRemoteSessionManager& session = *sessionPtr;
};

TEST_F(RemoteSessionTest, SessionRequestsCarryTheirFieldsInOrder) {
  Configure(session, server.Port());
  session.Open(u"Proc", u"Sess", u"Desc");
  // Read on the thread that called Open, since the connect request carries the caller's thread
  // number.
  const int32_t threadId = TWYVEnvironment::GetThreadID();
  EXPECT_TRUE(session.Connected());
  EXPECT_EQ(session.ServerHandle(), 7);
  EXPECT_EQ(session.ServerEngineVersion(), 22600);
  EXPECT_EQ(session.ServerEngineBuild(), 5);
  EXPECT_EQ(session.ServerEngineType(), u"WYVMELDRAPO");
  EXPECT_EQ(session.ServerUniqueID(), u"{5F0C1E2A-7B3D-4E8F-9A10-2B3C4D5E6F70}");

  session.Login(u"Admin", u"secret");
  EXPECT_TRUE(session.LoggedIn());
  EXPECT_EQ(session.CurrentUserName(), u"Admin");
  TWYVDatabaseManager* db = session.OpenDatabase(u"Notewell 5", ltShared);
  ASSERT_NE(db, nullptr);
  EXPECT_TRUE(db->Opened());
  EXPECT_EQ(static_cast<TWYVRemoteDatabaseManager*>(db)->ServerHandle(), 1);
  session.CloseDatabase(db);
  // CloseDatabase takes the pointer by reference and clears it, so the caller is not left with a
  // stale one.
  EXPECT_EQ(db, nullptr);
  session.Logout();
  EXPECT_FALSE(session.LoggedIn());
  EXPECT_FALSE(session.Connected());

  // Logout does not wait for a reply, so the fifth request may still be on its way when the call
  // returns. Without this wait the list could be read too early.
  ASSERT_TRUE(server.WaitForRequests(5));
  std::vector<FakeFrame> f = server.Requests();
  // In order: connect, login, open database, close database, logout.
  ASSERT_EQ(server.Codes(), (std::vector<int32_t>{2, 3, 33, 34, 4}));

  // Connect: 17 fields, plain, uncompressed.
  const std::vector<uint8_t> connect = SessionBytes()
                                           .I64(22600)
                                           .I32(5)
                                           .Str(u"WYVMELDRAPO")
                                           .U8(0)  // encrypted
                                           .Str(u"Proc")
                                           .Str(u"Sess")
                                           .Str(u"Desc")
                                           .I32(threadId)
                                           .U8(0)       // keep tables open
                                           .U8(0)       // pessimistic
                                           .I32(15)     // row-lock retries
                                           .I32(100)    // row-lock wait
                                           .U8(0)       // detect row changes
                                           .U8(0)       // flush writes
                                           .I32(1000)   // progress interval
                                           .I32(3)      // ODBC version
                                           .U8(0)       // reserved
                                           .b;
  EXPECT_EQ(f[0].Body, connect);
  EXPECT_FALSE(f[0].Enciphered);
  // Both sizes count the 32 header bytes. The connect body is 100 bytes, so the unpadded size is
  // 132.
  EXPECT_EQ(HeaderInt(f[0], 20), int32_t(32 + connect.size()));
  // Rounding up to a multiple of 8 turns 132 into 136, which leaves four padding bytes after the
  // body.
  EXPECT_EQ(HeaderInt(f[0], 16), int32_t((32 + connect.size() + 7) / 8 * 8));
  EXPECT_EQ(HeaderInt(f[0], 24), 0);
  EXPECT_EQ(HeaderInt(f[0], 28), 2);
  std::vector<uint8_t> wireConnect = WireBody(f[0]);
  // Drops the padding, so that what is compared is the body as it travelled, independent of how
  // the fake server decoded it.
  wireConnect.resize(connect.size());
  EXPECT_EQ(wireConnect, connect);
  // A frame opens with the 16-byte digest of the signature text, taken over its Unicode form.
  const TWYVDigest signature = DigestOfText(WYV_DEFAULT_SIGNATURE, csUnicode);
  EXPECT_EQ(std::memcmp(f[0].Wire.data(), signature.Data().data(), 16), 0);

  // Login: user and password, enciphered on an unencrypted session.
  const std::vector<uint8_t> login = SessionBytes().Str(u"Admin").Str(u"secret").b;
  EXPECT_EQ(f[1].Body, login);
  EXPECT_TRUE(f[1].Enciphered);
  std::vector<uint8_t> wireLogin = WireBody(f[1]);
  // The padding has to go before the inequality check. Otherwise a difference in length alone
  // would satisfy it, even for a login sent in plain text.
  wireLogin.resize(login.size());
  EXPECT_NE(wireLogin, login);

  // Open database: name and lock type; close database: the server's handle.
  EXPECT_EQ(f[2].Body, SessionBytes().Str(u"Notewell 5").U8(1).b);
  EXPECT_FALSE(f[2].Enciphered);
  // The header is itself a multiple of 8, so padding the whole frame makes the wire body one too.
  // Here 32 + 25 = 57 is padded to 64, leaving 32 bytes of wire body.
  EXPECT_EQ(WireBody(f[2]).size() % 8, (32 + f[2].Body.size() + 7) / 8 * 8 % 8);
  EXPECT_EQ(f[3].Body, SessionBytes().I32(1).b);
  EXPECT_TRUE(f[4].Body.empty());
  for (const FakeFrame& frame : f) EXPECT_EQ(frame.Connection, 1);
}

TEST_F(RemoteSessionTest, EncryptedSessionEnciphersEveryBodyButTheHandshake) {
  // Must come before the session connects, because the setting is ignored on a connected session.
  session.SetEncrypted(true);
  OpenAndLogin(session, server.Port());
  TWYVDatabaseManager* db = session.OpenDatabase(u"Notewell 5", ltExclusive);
  session.CloseDatabase(db);
  std::vector<FakeFrame> f = server.Requests();
  ASSERT_EQ(f.size(), 4u);
  EXPECT_FALSE(f[0].Enciphered);
  // The flag sits at offset 38, after the version (8), the build (4) and the type name with its
  // count (4 + 22).
  EXPECT_EQ(f[0].Body[8 + 4 + 4 + 22], 1);  // the connect request's encrypted flag
  // Starts at 1 to leave out the connect request, which travels in plain form and is what tells
  // the server about the encryption.
  for (size_t i = 1; i < f.size(); ++i) {
    EXPECT_TRUE(f[i].Enciphered) << f[i].Code;
    std::vector<uint8_t> wire = WireBody(f[i]);
    wire.resize(f[i].Body.size());
    EXPECT_NE(wire, f[i].Body) << f[i].Code;
  }
  // The lock type is the last byte: 2 for ltExclusive, where the shared open in the previous test
  // sends 1.
  EXPECT_EQ(f[2].Body, SessionBytes().Str(u"Notewell 5").U8(2).b);
}

// One scripted error reply and the position the client should report for it. WithPosition says
// whether the reply carries a line and column at all; where it does not, the expected position is
// 0, 0.
struct ErrorCase {
  int64_t ServerVersion;
  int32_t Code;
  const char16_t* Msg;
  int32_t Line, Column;
  bool WithPosition;
  int32_t WantLine, WantColumn;
};

// Each case runs against its own server and session on the shared engine, so a scripted reply or a
// connection state cannot leak into the next case.
TEST_F(RemoteSessionTest, ErrorRepliesBecomeEngineExceptions) {
  const ErrorCase cases[] = {
      {22600, 401, u"The database Notewell 5 does not exist", 0, 0, true, 0, 0},
      {22600, 700, u"Expected FROM but found WHERE", 3, 14, true, 3, 14},
      {10800, 700, u"Expected FROM but found WHERE", 0, 0, false, 0, 0},  // no position before 1.09
      {22600, 9999, u"Access violation", 0, 0, true, 0, 0},
  };
  for (const ErrorCase& c : cases) {
    FakeServer s;
    s.SetServerVersion(c.ServerVersion);
    // Scripted for one request only: the first open fails, and the second one further down gets
    // the server's normal reply on the same session.
    s.OnNext(33, [&](FakeExchange& x) { x.ReplyError(c.Code, c.Msg, c.Line, c.Column, c.WithPosition); });
    std::unique_ptr<TWYVRemoteSessionManager> remotePtr = NewSession(*engine);
    TWYVRemoteSessionManager& remote = *remotePtr;
    OpenAndLogin(remote, s.Port());
    const TRaised e = RaisedBy([&] { remote.OpenDatabase(u"Notewell 5", ltShared); });
    // A code of 0 means nothing was raised. This is checked on its own to give a clear message
    // when the error is missing altogether.
    EXPECT_NE(e.Code, 0) << "no error for " << c.Code;
    EXPECT_EQ(e.Code, c.Code);
    EXPECT_EQ(e.Message, c.Msg);
    EXPECT_EQ(e.Line, c.WantLine);
    EXPECT_EQ(e.Column, c.WantColumn);
    // The connection stays usable.
    EXPECT_TRUE(remote.Connected());
    TWYVDatabaseManager* db = remote.OpenDatabase(u"Notewell 5", ltShared);
    EXPECT_NE(db, nullptr);
    remote.CloseDatabase(db);
  }
}

// On an encrypted session the client keeps the server's code but replaces its text and position.
// The server sends 4, 5 with its own wording, and the caller sees 0, 0 and the fixed sentence.
TEST_F(RemoteSessionTest, RefusedLoginOnEncryptedSessionHasFixedText) {
  session.SetEncrypted(true);
  server.OnNext(3, [](FakeExchange& x) { x.ReplyError(501, u"whatever the server says", 4, 5); });
  // Open and Login are called separately here, so that an error from Open cannot be mistaken for
  // the refused login.
  Configure(session, server.Port());
  session.Open(u"Proc", u"Sess", u"Desc");
  const TRaised e = RaisedBy([&] { session.Login(u"Admin", u"wrong"); });
  ASSERT_NE(e.Code, 0);
  EXPECT_EQ(e.Code, 501);
  EXPECT_EQ(e.Message, u"Login failed (The user name or password is incorrect)");
  EXPECT_EQ(e.Line, 0);
  EXPECT_EQ(e.Column, 0);
  EXPECT_FALSE(session.LoggedIn());
}

// The server answers the connect request with an error and then hangs up. The caller must get that
// error, not the general one for a connection that failed or was lost.
TEST_F(RemoteSessionTest, ConnectRefusalsReachTheCaller) {
  struct Refusal {
    int32_t Code;
    const char16_t* Msg;
  } refusals[] = {{1105, u"An encrypted connection is required"}, {1104, u"The IP address 127.0.0.1 is blocked"}};
  for (const Refusal& r : refusals) {
    FakeServer s;
    s.OnNext(2, [&](FakeExchange& x) {
      // The reply has to go out before the drop; in the other order the client would have no
      // refusal to read.
      x.ReplyError(r.Code, r.Msg);
      x.Drop();
    });
    std::unique_ptr<TWYVRemoteSessionManager> remotePtr = NewSession(*engine);
    TWYVRemoteSessionManager& remote = *remotePtr;
    Configure(remote, s.Port());
    ASSERT_EQ(ErrorOf([&] { remote.Open(u"Proc", u"Sess", u"Desc"); }), CodeAndMessage(r.Code, r.Msg));
    // A refused connect must undo the whole Open, leaving the session neither opened, connected
    // nor initialized.
    EXPECT_FALSE(remote.Opened());
    EXPECT_FALSE(remote.Connected());
    EXPECT_FALSE(remote.Initialized());
  }
}

TEST_F(RemoteSessionTest, ConnectionThatCannotBeMadeIs1100) {
  // A bound socket that does not listen refuses connections.
  platform::SocketHandle h = platform::SocketCreateTcp();
  platform::SocketAddressIPv4 a{};
  platform::ParseIPv4("127.0.0.1", a.Address);
  ASSERT_EQ(platform::SocketBind(h, a), 0);
  // The address was zeroed, so the bind asked for port 0 and the system picked a free one. Reading
  // the address back tells which port that was.
  ASSERT_EQ(platform::SocketLocalAddress(h, a), 0);
  Configure(session, a.Port);
  const TRaised e = RaisedBy([&] { session.Open(u"Proc", u"Sess", u"Desc"); });
  ASSERT_NE(e.Code, 0);
  EXPECT_EQ(e.Code, 1100);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // rest of the message is the system's own wording and is not compared.
  EXPECT_EQ(e.Message.rfind(u"A connection to the server at '127.0.0.1' cannot be established ('", 0), 0u)
      << std::string(e.Message.begin(), e.Message.end());
  // Closed only after the attempt, because the bound socket keeps the port from being taken by a
  // program that does listen.
  platform::SocketClose(h);
  EXPECT_FALSE(session.Opened());
}

TEST_F(RemoteSessionTest, SilentServerTimesOutWith1101) {
  const std::u16string lost = u"The connection to the server at '127.0.0.1' has been lost ('Timed out while receiving stream')";
  // During the connect handshake: 1101, not 1100.
  {
    FakeServer s;
    // An empty script takes the request and sends nothing back, so the client is left waiting.
    s.OnNext(2, [](FakeExchange&) {});
    std::unique_ptr<TWYVRemoteSessionManager> remotePtr = NewSession(*engine);
    TWYVRemoteSessionManager& remote = *remotePtr;
    Configure(remote, s.Port());
    // Has to follow Configure, which would set the time-out back to 2000 ms.
    remote.SetTimeoutMs(100);
    ASSERT_EQ(ErrorOf([&] { remote.Open(u"Proc", u"Sess", u"Desc"); }), CodeAndMessage(1101, lost));
  }
  // After it: disconnected, no retry; an OnTimeout handler is asked.
  server.OnNext(33, [](FakeExchange&) {});
  OpenAndLogin(session, server.Port());
  // Shortened only now, so that the connect and login above still have the full two seconds on a
  // slow machine.
  session.SetTimeoutMs(100);
  int32_t asked = 0;
  // StayConnected arrives as false, and leaving it so lets the time-out end the connection.
  session.OnTimeout = [&](bool& StayConnected) {
    ++asked;
    EXPECT_FALSE(StayConnected);
  };
  ASSERT_EQ(ErrorOf([&] { session.OpenDatabase(u"Notewell 5", ltShared); }), CodeAndMessage(1101, lost));
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(session.Connected());
  // Being logged in is kept apart from being connected. The session lost its connection but
  // remembers the login.
  EXPECT_TRUE(session.LoggedIn());
  EXPECT_EQ(server.CountOf(33), 1);
  // No reconnect (5) was tried and the open (33) was sent once: a time-out is reported, not
  // repaired.
  EXPECT_EQ(server.CountOf(5), 0);
}

// While the client waits for the reply to one open request, the server sends callbacks. Each is
// passed to its handler and answered on the same connection, and the client then goes on waiting
// until the real reply, here handle 4, arrives.
TEST_F(RemoteSessionTest, CallbacksAreAnsweredAndTheWaitGoesOn) {
  OpenAndLogin(session, server.Port());
  session.OnLogin = [](bool& Handled, std::u16string& UserName, std::u16string& Password, bool& Continue) {
    EXPECT_EQ(UserName, u"Guest");
    EXPECT_EQ(Password, u"");
    Handled = true;
    UserName = u"Operator";
    Password = u"pw";
    Continue = true;
  };
  std::vector<int32_t> progress;
  session.OnProgress = [&](int32_t PercentDone, bool& Continue) {
    progress.push_back(PercentDone);
    // 25 percent lets the work continue and 75 asks for a stop, so both values of the answer byte
    // are seen below.
    Continue = PercentDone < 50;
  };
  std::vector<std::u16string> status;
  session.OnStatusMessage = [&](std::u16string_view Msg) { status.emplace_back(Msg); };

  // The script and the test body both touch answers, so each takes this lock first.
  std::mutex m;
  std::vector<FakeFrame> answers;
  server.OnNext(33, [&](FakeExchange& x) {
    std::vector<FakeFrame> got;
    // Callback sends the message and returns the client's answer frame; the writer given to it
    // fills the message body.
    got.push_back(x.Callback(9000, [](TWYVMemoryStream& s) {
      s.WriteString(u"Guest");
      s.WriteString(u"");
      s.WriteBoolean(false);
    }));
    // Sent with Reply and not Callback, since Callback would wait for an answer that does not
    // come.
    x.Reply(9500);  // ignored by the client: nothing is answered
    got.push_back(x.Callback(9001, [](TWYVMemoryStream& s) { s.WriteInteger(25); }));
    got.push_back(x.Callback(9001, [](TWYVMemoryStream& s) { s.WriteInteger(75); }));
    got.push_back(x.Callback(9002, [](TWYVMemoryStream& s) { s.WriteString(u"Opening"); }));
    x.Reply(0, [](TWYVMemoryStream& s) { s.WriteInteger(4); });
    std::lock_guard<std::mutex> g(m);
    answers = std::move(got);
  });
  TWYVDatabaseManager* db = session.OpenDatabase(u"Notewell 5", ltShared);
  EXPECT_EQ(static_cast<TWYVRemoteDatabaseManager*>(db)->ServerHandle(), 4);
  session.CloseDatabase(db);

  std::lock_guard<std::mutex> g(m);
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[0].Code, 9998);
  // This session is unencrypted, yet the answer is enciphered, because like the login request it
  // carries a password.
  EXPECT_TRUE(answers[0].Enciphered);
  // The answer holds the handled flag, the user name, the password and the continue flag, in that
  // order.
  EXPECT_EQ(answers[0].Body, SessionBytes().U8(1).Str(u"Operator").Str(u"pw").U8(1).b);
  std::vector<uint8_t> wire = WireBody(answers[0]);
  wire.resize(answers[0].Body.size());
  EXPECT_NE(wire, answers[0].Body);
  EXPECT_EQ(answers[1].Code, 9999);
  EXPECT_EQ(answers[1].Body, SessionBytes().U8(1).b);
  // The handler asked to stop at 75 percent. That only sets the answer to 0; the client still
  // waits for the server's final reply, which here reports success.
  EXPECT_EQ(answers[2].Body, SessionBytes().U8(0).b);
  EXPECT_EQ(answers[3].Code, 9999);
  EXPECT_EQ(answers[3].Body, SessionBytes().U8(1).b);
  EXPECT_EQ(progress, (std::vector<int32_t>{25, 75}));
  EXPECT_EQ(status, (std::vector<std::u16string>{u"Opening"}));
  // The name the handler filled in becomes the session's current user, replacing the Admin of the
  // first login.
  EXPECT_EQ(session.CurrentUserName(), u"Operator");
  // Answers are recorded like requests: 9998 for the login callback and 9999 for the others. Code
  // 9500 leaves no entry.
  EXPECT_EQ(server.Codes(), (std::vector<int32_t>{2, 3, 33, 9998, 9999, 9999, 9999, 34}));
}

// The connection is cut between requests. The next call finds it gone, reconnects with code 5 and
// then sends its own request, so the caller notices nothing and no second login is needed.
TEST_F(RemoteSessionTest, DroppedConnectionIsReconnectedOnce) {
  OpenAndLogin(session, server.Port());
  server.DropConnection();
  TWYVDatabaseManager* db = session.OpenDatabase(u"Notewell 5", ltShared);
  ASSERT_NE(db, nullptr);
  session.CloseDatabase(db);
  EXPECT_EQ(server.Codes(), (std::vector<int32_t>{2, 3, 5, 33, 34}));
  EXPECT_EQ(server.Connections(), 2);
  std::vector<FakeFrame> f = server.Requests();
  // Reconnect: plain, for the same server session.
  EXPECT_FALSE(f[2].Enciphered);
  EXPECT_EQ(f[2].Connection, 2);
  // Begins like the connect request but has no description. After the thread number come the
  // server handle, 7, and the unique ID received at connect, which name the session to resume.
  EXPECT_EQ(f[2].Body, SessionBytes()
                           .I64(22600)
                           .I32(5)
                           .Str(u"WYVMELDRAPO")
                           .U8(0)
                           .Str(u"Proc")
                           .Str(u"Sess")
                           .I32(TWYVEnvironment::GetThreadID())
                           .I32(7)
                           .Str(u"{5F0C1E2A-7B3D-4E8F-9A10-2B3C4D5E6F70}")
                           .b);
  EXPECT_TRUE(session.LoggedIn());
}

TEST_F(RemoteSessionTest, ReconnectToOldServerCarriesNoUniqueID) {
  // Set before the connect, where the client learns the server's version and so whether it can
  // expect a unique ID.
  server.SetServerVersion(21500);
  OpenAndLogin(session, server.Port());
  EXPECT_EQ(session.ServerUniqueID(), u"");
  server.DropConnection();
  EXPECT_EQ(session.GetRemoteServerName(), u"FakeServer");
  std::vector<FakeFrame> f = server.Requests();
  ASSERT_EQ(server.Codes(), (std::vector<int32_t>{2, 3, 5, 300}));
  // The sum is 71 bytes, ending with the thread number and the server handle. The ID is left out
  // entirely: an empty string would still add four bytes for its count.
  EXPECT_EQ(f[2].Body.size(), size_t(8 + 4 + 26 + 1 + 12 + 12 + 4 + 4));
}

// Whether a lost request is sent again depends on the request. Opening a database is reported as
// 1101, while asking for the server name is repeated over a new connection.
TEST_F(RemoteSessionTest, RequestWhoseReplyIsLostIsNotRunTwice) {
  OpenAndLogin(session, server.Port());
  // The server takes the request and the connection dies before the reply:
  // it may have opened the database, so the client must not open it again.
  server.OnNext(33, [](FakeExchange& x) { x.Drop(); });
  ASSERT_EQ(ErrorCodeOf([&] { session.OpenDatabase(u"Notewell 5", ltShared); }), 1101);
  EXPECT_FALSE(session.Connected());
  EXPECT_EQ(server.CountOf(33), 1);
  EXPECT_EQ(server.CountOf(5), 0);
  // A request that is safe to repeat is sent again after the reconnect.
  server.OnNext(300, [](FakeExchange& x) { x.Drop(); });
  EXPECT_EQ(session.GetRemoteServerName(), u"FakeServer");
  // The first 5 replaces the connection lost with the open. The name request (300) is then dropped
  // in its turn, so another 5 and a second 300 follow within the same call.
  EXPECT_EQ(server.Codes(), (std::vector<int32_t>{2, 3, 33, 5, 300, 5, 300}));
}

TEST_F(RemoteSessionTest, ReconnectCancelledByHandler) {
  OpenAndLogin(session, server.Port());
  int32_t asked = 0;
  // Handled makes the handler's decision count, Continue set to false refuses the reconnect, and
  // StopAsking keeps the handler from being called for later requests.
  session.OnReconnect = [&](bool& Handled, bool& Continue, bool& StopAsking) {
    ++asked;
    Handled = true;
    Continue = false;
    StopAsking = true;
  };
  server.DropConnection();
  ASSERT_EQ(ErrorOf([&] { session.OpenDatabase(u"Notewell 5", ltShared); }),
            CodeAndMessage(
                1101, u"The connection to the server at '127.0.0.1' has been lost ('The reconnection was cancelled')"));
  // The refusal is remembered: the second call raises an abort exception without asking again, so
  // the handler's count stays at 1.
  EXPECT_THROW(session.OpenDatabase(u"Notewell 5", ltShared), EWYVAbortException);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(server.CountOf(5), 0);
  EXPECT_EQ(server.CountOf(33), 0);
}

// The handler is called but leaves Handled alone, so its Continue is disregarded and the session
// reconnects as if there were no handler.
TEST_F(RemoteSessionTest, UnhandledReconnectEventReconnects) {
  OpenAndLogin(session, server.Port());
  int32_t asked = 0;
  session.OnReconnect = [&](bool&, bool& Continue, bool&) {
    ++asked;
    Continue = false;  // ignored: not handled
  };
  server.DropConnection();
  EXPECT_EQ(session.GetRemoteServerName(), u"FakeServer");
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(server.CountOf(5), 1);
}

// The expected count is the time-out in seconds divided by 10, rounded down, plus one: 180 gives
// 19, 120 gives 13, and 9 gives 0 + 1 = 1, so there is always at least one try.
TEST_F(RemoteSessionTest, LockTriesFollowTheTimeout) {
  const struct {
    int32_t Timeout, Tries;
  } cases[] = {{180, 19}, {120, 13}, {9, 1}};
  for (const auto& c : cases) {
    FakeServer s;
    std::unique_ptr<TWYVRemoteSessionManager> remotePtr = NewSession(*engine);
    TWYVRemoteSessionManager& remote = *remotePtr;
    Configure(remote, s.Port());
    remote.SetTimeout(c.Timeout);
    remote.Open(u"Proc", u"Sess", u"Desc");
    EXPECT_EQ(remote.LockWaitCount(), c.Tries) << c.Timeout;
  }
}

TEST_F(RemoteSessionTest, PingOnlyWhenTheSessionIsFree) {
  OpenAndLogin(session, server.Port());
  // While another thread holds the session, no tick pings.
  session.Lock(1, 0);
  session.SetPingIntervalMs(5);
  session.SetPing(true);
  // Long enough for about a dozen ticks at 5 ms, each of which must find the session held.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(server.CountOf(800), 0);
  session.Unlock();
  // Connect and login are the first two requests, so waiting for a third means waiting for the
  // first ping after the unlock.
  ASSERT_TRUE(server.WaitForRequests(3));
  EXPECT_EQ(server.Codes()[2], 800);
  // Stops the ping before the frames are copied and the test ends.
  session.SetPing(false);
  const std::vector<FakeFrame> f = server.Requests();
  EXPECT_TRUE(f[2].Body.empty());
}

TEST_F(RemoteSessionTest, NoPingWhileACallbackHandlerRuns) {
  OpenAndLogin(session, server.Port());
  // At 2 ms, many ticks fall within the 40 ms that the handler below sleeps.
  session.SetPingIntervalMs(2);
  session.SetPing(true);
  // The handler runs without the session lock; a ping now would arrive
  // where the server waits for the callback's answer.
  session.OnStatusMessage = [](std::u16string_view) { std::this_thread::sleep_for(std::chrono::milliseconds(40)); };
  std::mutex m;
  // The value -1 remains if the script never gets an answer, so that cannot pass for 9999.
  int32_t answerCode = -1;
  server.OnNext(33, [&](FakeExchange& x) {
    FakeFrame a = x.Callback(9002, [](TWYVMemoryStream& s) { s.WriteString(u"Working"); });
    x.Reply(0, [](TWYVMemoryStream& s) { s.WriteInteger(1); });
    std::lock_guard<std::mutex> g(m);
    answerCode = a.Code;
  });
  TWYVDatabaseManager* db = session.OpenDatabase(u"Notewell 5", ltShared);
  session.SetPing(false);
  session.CloseDatabase(db);
  std::lock_guard<std::mutex> g(m);
  // The first frame to reach the server after its callback must be the answer. A ping slipping in
  // would show up here as 800. The full code list is not compared, since pings before or after the
  // open are allowed.
  EXPECT_EQ(answerCode, 9999);
}

TEST_F(RemoteSessionTest, LogoutDoesNotWaitAndNeverRaises) {
  server.On(4, [](FakeExchange& x) { x.Drop(); });
  OpenAndLogin(session, server.Port());
  // Far above the one-second limit below, so a logout that sat out the time-out would be noticed.
  session.SetTimeoutMs(5000);
  const auto start = std::chrono::steady_clock::now();
  // The server drops the connection instead of replying, and the logout must still end normally
  // with the session disconnected.
  session.Logout();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  EXPECT_FALSE(session.Connected());
  EXPECT_FALSE(session.LoggedIn());
  session.Logout();  // not logged in: nothing
  ASSERT_TRUE(server.WaitForRequests(3));
  // A single 4 shows that the second logout sent nothing.
  EXPECT_EQ(server.Codes(), (std::vector<int32_t>{2, 3, 4}));
  session.Close();
  EXPECT_FALSE(session.Opened());
}

// Settings react differently on a connected session: encryption is silently ignored, compression
// and time-out reach the live connection, and a new signature raises an error. After Close,
// encryption and signature can both be changed.
TEST_F(RemoteSessionTest, SettingsOfAConnectedSession) {
  OpenAndLogin(session, server.Port());
  session.SetEncrypted(true);  // ignored while connected
  EXPECT_FALSE(session.Encrypted());
  session.SetCompression(6);
  EXPECT_EQ(session.CommsManager()->Compression(), 6);
  session.SetTimeout(30);
  // SetTimeout takes seconds while the connection keeps milliseconds, so 30 becomes 30000.
  EXPECT_EQ(session.CommsManager()->TimeoutMs(), 30000);
  EXPECT_THROW(session.Settings().SetSignature(u"other"), EWYVException);
  session.Close();
  session.SetEncrypted(true);
  EXPECT_TRUE(session.Encrypted());
  session.Settings().SetSignature(u"other");
  EXPECT_EQ(session.Settings().Signature(), u"other");
}

TEST_F(RemoteSessionTest, RowLockingChangeIsSentWhileConnected) {
  OpenAndLogin(session, server.Port());
  session.SetRowLockRetries(40);
  ASSERT_EQ(server.Codes(), (std::vector<int32_t>{2, 3, 8}));
  // The request carries all four row-locking settings, not just the changed one: pessimistic,
  // retries, wait and detect row changes, in the same order as in the connect request.
  EXPECT_EQ(server.Requests()[2].Body, SessionBytes().U8(0).I32(40).I32(100).U8(0).b);
}

TEST_F(RemoteSessionTest, FramesUnderAnotherSignatureAreRefused) {
  // A server signing with a foreign signature: its connect reply is refused.
  FakeServer foreign(TWYVCommsSettings::Make(u"foreign", WYV_DEFAULT_ENCRYPTION_PASSWORD));
  Configure(session, foreign.Port());
  const TRaised e = RaisedBy([&] { session.Open(u"Proc", u"Sess", u"Desc"); });
  ASSERT_NE(e.Code, 0);
  // The code is 1100 because the session was never established, unlike a silent server, which
  // gives 1101 even during the handshake.
  EXPECT_EQ(e.Code, 1100);
  EXPECT_NE(e.Message.find(u"The stream signature received is invalid"), std::u16string::npos);
}

}  // namespace
}  // namespace wyv

namespace wyv {
namespace {

TEST_F(RemoteSessionTest, ServerProcedureSendsNameAndParameters) {
  OpenAndLogin(session, server.Port());
  server.OnNext(10000, [](FakeExchange& x) { x.Reply(0); });
  session.CallServerProcedure(u"Reindex");
  ASSERT_EQ(server.Codes(), (std::vector<int32_t>{2, 3, 10000}));
  // The body is the procedure name followed by a parameter count, here 0.
  EXPECT_EQ(server.Requests()[2].Body, SessionBytes().Str(u"Reindex").I32(0).b);
}

}  // namespace
}  // namespace wyv

namespace wyv {
namespace {

// Stands in for the real cache and notes whether the session was connected at the moment it was
// opened or closed. It holds references, so the session and the log must both outlive it.
class RecordingCache : public TWYVRemoteCachedUpdates {
 public:
  RecordingCache(TWYVRemoteSessionManager& Session, std::vector<std::string>& Log) : FSession(Session), FLog(Log) {}
  void Open() override { FLog.push_back(FSession.Connected() ? "open connected" : "open disconnected"); }
  void Close() override { FLog.push_back(FSession.Connected() ? "close connected" : "close disconnected"); }

 private:
  TWYVRemoteSessionManager& FSession;
  std::vector<std::string>& FLog;
};

TEST_F(RemoteSessionTest, CachedUpdatesOpenAfterConnectAndCloseBeforeDisconnect) {
  std::vector<std::string> log;
  // The factory and the caches it makes refer to the local log, while the session belongs to the
  // fixture and lives longer. Each part of the test therefore ends with session.Close(), which
  // closes the cache while the log still exists.
  session.CachedUpdatesFactory = [&](TWYVRemoteSessionManager& s) { return std::make_unique<RecordingCache>(s, log); };
  OpenAndLogin(session, server.Port());
  ASSERT_NE(session.CachedUpdatesManager(), nullptr);
  // Disconnects without closing the cache, which stays until Close. That is why the log then reads
  // "close disconnected".
  session.Logout();
  session.Close();
  EXPECT_EQ(session.CachedUpdatesManager(), nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"open connected", "close disconnected"}));
  // Logout disconnected first; a session closed while connected closes the
  // cache before the connection goes.
  log.clear();
  OpenAndLogin(session, server.Port());
  session.Close();
  EXPECT_EQ(log, (std::vector<std::string>{"open connected", "close connected"}));
  EXPECT_FALSE(session.Connected());
}

TEST_F(RemoteSessionTest, CloseWhilePingingStopsThePingFirst) {
  OpenAndLogin(session, server.Port());
  session.SetPingIntervalMs(1);
  session.SetPing(true);
  // The third request is a ping, so pinging is known to be under way when Close is called.
  ASSERT_TRUE(server.WaitForRequests(3));
  session.Close();
  EXPECT_FALSE(session.Opened());
  EXPECT_FALSE(session.Connected());
  // Opened again, the session connects afresh.
  OpenAndLogin(session, server.Port());
  EXPECT_TRUE(session.LoggedIn());
  // One connection for each opening. A ping that ran on after Close and reconnected would raise
  // this count.
  EXPECT_EQ(server.Connections(), 2);
}

}  // namespace
}  // namespace wyv

namespace wyv {
namespace {

TEST_F(RemoteSessionTest, HandlerFailureInACallbackLeavesNoHalfExchange) {
  OpenAndLogin(session, server.Port());
  // The exception leaves the handler in the middle of an exchange. The caller must receive it with
  // its own code, 1300, and not as a connection error.
  session.OnStatusMessage = [](std::u16string_view) { throw EWYVException(1300, u"Stopped by the handler"); };
  server.OnNext(33, [](FakeExchange& x) {
    x.Callback(9002, [](TWYVMemoryStream& s) { s.WriteString(u"Working"); });
  });
  ASSERT_EQ(ErrorCodeOf([&] { session.OpenDatabase(u"Notewell 5", ltShared); }), 1300);
  // The server still waits for the callback's answer on that connection:
  // the next request goes over a new one.
  EXPECT_FALSE(session.Connected());
  session.OnStatusMessage = nullptr;
  EXPECT_EQ(session.GetRemoteServerName(), u"FakeServer");
  // No 9999 follows the 33, as the callback was never answered. The next call starts with a
  // reconnect (5), so its request cannot be taken for that answer.
  EXPECT_EQ(server.Codes(), (std::vector<int32_t>{2, 3, 33, 5, 300}));
}

}  // namespace
}  // namespace wyv

namespace wyv {
namespace {

TEST_F(RemoteSessionTest, TracingReportsEachRequestAndReply) {
  OpenAndLogin(session, server.Port());
  std::vector<TWYVCommsTrace> traces;
  session.OnTrace = [&](const TWYVCommsTrace& t) { traces.push_back(t); };
  // A handler alone is not enough; nothing is reported until SetTracing turns tracing on.
  session.OpenDatabase(u"Notewell 5", ltShared);  // not traced: tracing is off
  EXPECT_TRUE(traces.empty());
  session.SetTracing(true);
  TWYVDatabaseManager* db = session.OpenDatabase(u"Notewell 5", ltShared);
  // One trace for the request and one for its reply. This is checked before the database is
  // closed, since that call would add traces of its own.
  ASSERT_EQ(traces.size(), 2u);
  EXPECT_EQ(traces[0].FunctionCode(), 33);
  EXPECT_EQ(traces[0].FunctionName(), u"Open Database");
  // A request has no result yet and shows -1; the reply's trace carries the real code, 0.
  EXPECT_EQ(traces[0].ResultCode(), -1);
  EXPECT_EQ(traces[0].Info(), u"Notewell 5");
  EXPECT_EQ(traces[0].Size(), 64);  // 57 bytes padded to a multiple of 8
  EXPECT_EQ(traces[1].ResultCode(), 0);
  session.CloseDatabase(db);
}

}  // namespace
}  // namespace wyv

namespace wyv {
namespace {

TEST_F(RemoteSessionTest, MalformedRepliesAreCodedErrors) {
  struct Case {
    const char* Name;
    std::vector<uint8_t> Bytes;
    const char16_t* Text;
  };
  // Longer than the 32-byte header, so the client can read a whole header and judge its signature
  // instead of waiting for more bytes.
  std::vector<uint8_t> junk(40, 0x5A);
  // A header under the right signature that claims a frame far beyond the limit.
  std::vector<uint8_t> huge(32, 0);
  const TWYVDigest digest = DigestOfText(WYV_DEFAULT_SIGNATURE, csUnicode);
  // The signature must be right here, or the reply would be refused for that before its size was
  // looked at.
  std::memcpy(huge.data(), digest.Data().data(), 16);
  // Both size fields claim the same length, a multiple of 8, so neither the padding nor a mismatch
  // between them is the reason for the refusal. Only the header is sent, so the client has to
  // reject the size before it waits for a body.
  WriteInt32LE(huge.data() + 16, 0x7FFFFFF0);
  WriteInt32LE(huge.data() + 20, 0x7FFFFFF0);
  const Case cases[] = {
      {"junk", junk, u"The stream signature received is invalid"},
      {"huge", huge, u"The stream size received is invalid"},
  };
  for (const Case& c : cases) {
    FakeServer s;
    std::unique_ptr<TWYVRemoteSessionManager> remotePtr = NewSession(*engine);
    TWYVRemoteSessionManager& remote = *remotePtr;
    OpenAndLogin(remote, s.Port());
    const std::vector<uint8_t> bytes = c.Bytes;
    s.OnNext(33, [bytes](FakeExchange& x) { x.SendRaw(bytes); });
    const TRaised e = RaisedBy([&] { remote.OpenDatabase(u"Notewell 5", ltShared); });
    EXPECT_NE(e.Code, 0) << c.Name;
    // The session was already established, so a malformed reply counts as a lost connection, 1101,
    // and the reason appears inside the message.
    EXPECT_EQ(e.Code, 1101) << c.Name;
    EXPECT_NE(e.Message.find(c.Text), std::u16string::npos) << c.Name;
    EXPECT_FALSE(remote.Connected()) << c.Name;
    // The server may have carried out the open before its reply went wrong, so the request must
    // not be sent again.
    EXPECT_EQ(s.CountOf(33), 1) << c.Name;
  }
}

}  // namespace
}  // namespace wyv
