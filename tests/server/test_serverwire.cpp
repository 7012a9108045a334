// The server's connection threads end to end over loopback TCP: the remote
// client's connection test (connect, login, open and close a database,
// logout), hand-made request frames with their exact replies, dead sessions
// and reconnects, and the refusals of malformed requests.
#include <gtest/gtest.h>

#include <functional>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/comms/wyvremotesession.h"
#include "engine/comms/wyvsocketerror.h"
#include "engine/foundation/managers/wyvdbmgr.h"
#include "engine/server/wyvserverthread.h"
#include "tests/support/serverwire.h"
#include "tests/support/errors.h"

namespace wyv::testserver {
namespace {

// ---- The connection test with the remote client ------------------------------------------

class ServerWireTest : public WireFixture {
 protected:
  // One round of the connection test; failures are recorded, not raised.
  void ConnectionTestRound(TWYVEngineManager& ClientEngine, int32_t Round) {
    auto remote = NewRemote(ClientEngine);
    try {
      remote->Open(u"reachtest:" + IntegerToString(Round), u"Main", u"Connection test");
      remote->Login(AdminName, AdminPassword);
      TWYVDatabaseManager* database = remote->OpenDatabase(DatabaseName, ltShared);
      EXPECT_NE(database, nullptr);
      remote->CloseDatabase(database);
      EXPECT_EQ(database, nullptr);
      remote->Logout();
      remote->Close();
    } catch (const EWYVBaseException& e) {
      ADD_FAILURE() << "round " << Round << ": " << ToUtf8(e.Message());
    }
  }
};

TEST_F(ServerWireTest, ConnectionTestSucceedsAndLeavesNoSession) {
  auto clientEngine = TWYVEngineManager::Create();
  for (int32_t round = 0; round < 100 && !HasFailure(); ++round) {
    ConnectionTestRound(*clientEngine, round);
    // The logout frees the session on the server, without a reply.
    ASSERT_TRUE(WaitForSessions(0)) << "round " << round;
  }
}

TEST_F(ServerWireTest, EightClientsAtOnce) {
  auto clientEngine = TWYVEngineManager::Create();
  std::vector<std::thread> threads;
  for (int32_t t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int32_t round = 0; round < 5; ++round) ConnectionTestRound(*clientEngine, t * 100 + round);
    });
  for (std::thread& t : threads) t.join();
  EXPECT_TRUE(WaitForSessions(0));
}

// ---- Hand-made frames ------------------------------------------------------------------------------

TEST_F(ServerWireTest, ConnectReplyCarriesTheServerIdentity) {
  auto client = NewClient();
  RawReply reply = client->Connect();
  ASSERT_EQ(reply.Code, 0);
  EXPECT_EQ(client->ServerVersion, 22600);
  EXPECT_EQ(client->ServerBuild, 5);
  EXPECT_EQ(client->ServerType, u"WYVMELDRAPO");
  EXPECT_GT(client->Handle, 0);
  EXPECT_FALSE(client->UniqueID.empty());
  EXPECT_EQ(reply.BodySize(), 0);
  // A 2.15 client gets no unique ID.
  auto old = NewClient();
  RawIdentity identity;
  identity.Version = 21500;
  RawReply oldReply = old->Connect(identity);
  ASSERT_EQ(oldReply.Code, 0);
  EXPECT_EQ(oldReply.BodySize(), 0);
}

// One case: what the client does after (optionally) connecting and logging
// in, and what it must get back.
struct FrameCase {
  const char* Name;
  int64_t Version;
  bool ConnectFirst;
  bool LoginFirst;
  int32_t Code;
  std::function<void(TWYVMemoryStream&)> Body;
  int32_t ReplyCode;
  std::u16string ReplyText;  // empty: not checked
  int32_t ReplyTrailing;     // bytes after the text: -1 not checked
};

TEST_F(ServerWireTest, FramesAndTheirReplies) {
  const std::u16string invalid = SInvalidRequest;
  const std::u16string notAllowed = u"Login failed (Login not allowed)";
  auto str = [](std::u16string v) { return [v](TWYVMemoryStream& s) { s.WriteString(v); }; };
  const FrameCase cases[] = {
      {"login before connect", 22600, false, false, WYV_REQ_LOGIN,
       [](TWYVMemoryStream& s) { s.WriteString(AdminName); s.WriteString(AdminPassword); }, 1103, invalid, 0},
      {"226 after login", 22600, true, true, 226, {}, 1103, invalid, 0},
      {"182 after login", 22600, true, true, 182, {}, 1103, invalid, 0},
      {"191 after login", 22600, true, true, 191, {}, 1103, invalid, 0},
      {"227 after login", 22600, true, true, 227, {}, 1103, invalid, 0},
      {"242 after login", 22600, true, true, 242, {}, 1103, invalid, 0},
      {"244 after login", 22600, true, true, 244, {}, 1103, invalid, 0},
      {"a callback answer out of turn", 22600, true, true, WYV_CB_GENERAL_ANSWER, {}, 1103, invalid, 0},
      {"unknown code", 22600, true, true, 4242, {}, 1103, invalid, 0},
      {"error reply of a 1.08 client", 10800, true, true, WYV_REQ_OPEN_DATABASE,
       [](TWYVMemoryStream& s) { s.WriteString(u"Nowhere"); s.WriteByte(ltShared); }, -2, u"", 0},
      {"error reply of a 1.09 client", 10900, true, true, WYV_REQ_OPEN_DATABASE,
       [](TWYVMemoryStream& s) { s.WriteString(u"Nowhere"); s.WriteByte(ltShared); }, -2, u"", 8},
      {"41-character user", 22600, true, false, WYV_REQ_LOGIN,
       [](TWYVMemoryStream& s) { s.WriteString(std::u16string(41, u'a')); s.WriteString(u"x"); }, 501, notAllowed, 8},
      {"negative user length", 22600, true, false, WYV_REQ_LOGIN,
       [](TWYVMemoryStream& s) { s.WriteInteger(-1); }, 501, notAllowed, 8},
      {"server name", 22600, true, false, WYV_REQ_GET_SERVER_NAME, {}, 0, u"WYVSrvr", 0},
      {"server description with extra bytes", 22600, true, false, WYV_REQ_GET_SERVER_DESCRIPTION,
       str(u"ignored"), 0, u"Wyvern Server", 0},
      {"close of an unknown database handle", 22600, true, true, WYV_REQ_CLOSE_DATABASE,
       [](TWYVMemoryStream& s) { s.WriteInteger(999); }, 1103, invalid, 0},
      {"rollback of an unknown database handle", 22600, true, true, WYV_REQ_ROLLBACK,
       [](TWYVMemoryStream& s) { s.WriteInteger(999); }, 1103, invalid, 0},
      {"close of an unknown store handle", 22600, true, true, 39,
       [](TWYVMemoryStream& s) { s.WriteInteger(999); }, 1103, invalid, 0},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto client = NewClient();
    RawIdentity identity;
    identity.Version = c.Version;
    if (c.ConnectFirst) {
      ASSERT_EQ(client->Connect(identity).Code, 0);
    }
    if (c.LoginFirst) {
      ASSERT_EQ(client->Login().Code, 0);
    }
    RawReply reply = client->Exchange(c.Code, c.Body);
    if (c.ReplyCode == -2) {
      EXPECT_NE(reply.Code, 0);
      EXPECT_NE(reply.Code, 1103);
    } else {
      EXPECT_EQ(reply.Code, c.ReplyCode);
    }
    const std::u16string text = ReplyText(reply);
    // Error texts travel without the engine's banner.
    EXPECT_EQ(text.find(u"Wyvern Error"), std::u16string::npos) << ToUtf8(text);
    if (!c.ReplyText.empty()) {
      EXPECT_EQ(text, c.ReplyText);
    }
    if (c.ReplyTrailing >= 0) {
      EXPECT_EQ(reply.BodySize(), c.ReplyTrailing);
    }
    // The connection stays usable.
    if (c.ConnectFirst) {
      EXPECT_EQ(client->Exchange(WYV_REQ_GET_SERVER_NAME).Code, 0);
    }
  }
}

TEST_F(ServerWireTest, LoginEventRefusesThenWrongPasswordThenGoodLogin) {
  std::atomic<int32_t> fired{0};
  std::atomic<bool> allow{false};
  Engine->OnSessionManagerLoginEvent = [&](std::u16string_view, std::u16string_view, std::u16string_view ProcessName,
                                           int32_t ThreadID, Currency Release, int32_t Build, bool& AllowLogin) {
    fired.fetch_add(1);
    EXPECT_EQ(ProcessName, u"raw:1");
    EXPECT_EQ(ThreadID, 4711);
    EXPECT_EQ(Release.Raw, 22600);
    EXPECT_EQ(Build, 5);
    AllowLogin = allow.load();
  };
  auto client = NewClient();
  ASSERT_EQ(client->Connect().Code, 0);
  RawReply refused = client->Login();
  EXPECT_EQ(refused.Code, 501);
  EXPECT_EQ(ReplyText(refused), u"Login failed (Login not allowed)");
  EXPECT_EQ(fired.load(), 1);
  allow.store(true);
  // A wrong password: the client is asked for better credentials (9000) and
  // declines.
  client->Send(WYV_REQ_LOGIN, [](TWYVMemoryStream& s) {
    s.WriteString(AdminName);
    s.WriteString(u"not the password");
  });
  RawReply ask = client->Receive();
  EXPECT_EQ(ask.Code, WYV_CB_LOGIN);
  client->Send(WYV_CB_LOGIN_ANSWER, [](TWYVMemoryStream& s) {
    s.WriteBoolean(false);
    s.WriteString(u"");
    s.WriteString(u"");
    s.WriteBoolean(true);
  });
  RawReply wrong = client->Receive();
  EXPECT_EQ(wrong.Code, 501);
  EXPECT_EQ(client->Login().Code, 0);
  // A 41-character user never reaches the event.
  client->Login(std::u16string(41, u'u'), u"x");
  EXPECT_EQ(fired.load(), 3);
}

TEST_F(ServerWireTest, RefusedConnectsCloseTheConnectionAndLeaveNoSession) {
  struct Case {
    const char* Name;
    bool EncryptedOnly;
    bool Block;
    int32_t Code;
    std::u16string Text;
  };
  const Case cases[] = {
      {"encrypted only", true, false, 1105, u"An encrypted connection is required"},
      {"blocked address", false, true, 1104, u"The IP address 127.0.0.1 is blocked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Engine->SetEncryptedOnly(c.EncryptedOnly);
    Engine->SetBlockedAddresses({});
    if (c.Block) Engine->AddBlockedAddress(u"127.0.0.*");
    auto client = NewClient();
    RawReply reply = client->Connect();
    EXPECT_EQ(reply.Code, c.Code);
    EXPECT_EQ(ReplyText(reply), c.Text);
    EXPECT_TRUE(client->ClosedByServer());
    EXPECT_EQ(Engine->SessionCount(), 0);
  }
}

TEST_F(ServerWireTest, LogoutClosesTheConnectionWithoutReply) {
  auto client = NewClient();
  ASSERT_EQ(client->Connect().Code, 0);
  ASSERT_EQ(client->Login().Code, 0);
  client->Send(WYV_REQ_PING, {});
  client->Send(WYV_REQ_LOGOUT, {});
  // No reply to either: the next thing on the socket is its end.
  EXPECT_TRUE(client->ClosedByServer());
  EXPECT_TRUE(WaitForSessions(0));
}

TEST_F(ServerWireTest, OpenAndCloseDatabaseByHandle) {
  auto client = NewClient();
  ASSERT_EQ(client->Connect().Code, 0);
  ASSERT_EQ(client->Login().Code, 0);
  auto open = [&] {
    return client->Exchange(WYV_REQ_OPEN_DATABASE, [](TWYVMemoryStream& s) {
      s.WriteString(DatabaseName);
      s.WriteByte(ltShared);
    });
  };
  RawReply first = open();
  ASSERT_EQ(first.Code, 0);
  const int32_t handle = first.Body().ReadInteger();
  RawReply second = open();
  ASSERT_EQ(second.Code, 0);
  EXPECT_EQ(second.Body().ReadInteger(), handle);
  auto session = [&] { return Engine->AcquireServerSession(client->Handle, true); };
  auto useCount = [&] {
    TWYVServerUserSessionManager* s = session();
    const bool opened = s->DatabaseManagerByHandle(handle)->Opened();
    s->Unlock();
    return opened;
  };
  auto close = [&] {
    return client->Exchange(WYV_REQ_CLOSE_DATABASE, [&](TWYVMemoryStream& s) { s.WriteInteger(handle); }).Code;
  };
  // Use-counted: two opens, two closes.
  EXPECT_EQ(close(), 0);
  EXPECT_TRUE(useCount());
  EXPECT_EQ(close(), 0);
  EXPECT_FALSE(useCount());
  // Transactions: a rollback without one is the engine's refusal.
  RawReply rollback = client->Exchange(WYV_REQ_ROLLBACK, [&](TWYVMemoryStream& s) { s.WriteInteger(handle); });
  EXPECT_NE(rollback.Code, 0);
  EXPECT_NE(rollback.Code, 1103);
}

// START TRANSACTION, COMMIT and ROLLBACK reach the database manager's
// transactions: a nested start and a commit or rollback without a
// transaction are its 404 refusals, and a committed or rolled back
// transaction can be followed by the next.
TEST_F(ServerWireTest, TransactionRequestsRunTheDatabasesTransactions) {
  auto client = NewClient();
  ASSERT_EQ(client->Connect().Code, 0);
  ASSERT_EQ(client->Login().Code, 0);
  RawReply open = client->Exchange(WYV_REQ_OPEN_DATABASE, [](TWYVMemoryStream& s) {
    s.WriteString(DatabaseName);
    s.WriteByte(ltShared);
  });
  ASSERT_EQ(open.Code, 0);
  const int32_t handle = open.Body().ReadInteger();
  auto start = [&] {
    return client
        ->Exchange(WYV_REQ_START_TRANSACTION,
                   [&](TWYVMemoryStream& s) {
                     s.WriteInteger(handle);
                     s.WriteInteger(0);  // every table
                     s.WriteInteger(-1);
                   })
        .Code;
  };
  auto commit = [&] {
    return client
        ->Exchange(WYV_REQ_COMMIT,
                   [&](TWYVMemoryStream& s) {
                     s.WriteInteger(handle);
                     s.WriteBoolean(true);
                     s.WriteBoolean(false);
                   })
        .Code;
  };
  auto rollback = [&] {
    return client->Exchange(WYV_REQ_ROLLBACK, [&](TWYVMemoryStream& s) { s.WriteInteger(handle); }).Code;
  };
  struct Step {
    const char* Name;
    std::function<int32_t()> Run;
    int32_t Code;
  };
  const Step steps[] = {
      {"commit without", commit, 404}, {"start", start, 0},       {"nested start", start, 404},
      {"commit", commit, 0},           {"commit again", commit, 404}, {"start", start, 0},
      {"rollback", rollback, 0},       {"rollback again", rollback, 404},
  };
  for (const Step& step : steps) EXPECT_EQ(step.Run(), step.Code) << step.Name;
}

TEST_F(ServerWireTest, StartTransactionReadsTheLockTimeoutFromVersion203) {
  struct Case {
    int64_t Version;
    bool WithTimeout;
    bool Malformed;
  };
  const Case cases[] = {{20200, false, false}, {20300, true, false}, {20300, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Version);
    auto client = NewClient();
    RawIdentity identity;
    identity.Version = c.Version;
    ASSERT_EQ(client->Connect(identity).Code, 0);
    ASSERT_EQ(client->Login().Code, 0);
    RawReply open = client->Exchange(WYV_REQ_OPEN_DATABASE, [](TWYVMemoryStream& s) {
      s.WriteString(DatabaseName);
      s.WriteByte(ltShared);
    });
    ASSERT_EQ(open.Code, 0);
    const int32_t handle = open.Body().ReadInteger();
    RawReply start = client->Exchange(WYV_REQ_START_TRANSACTION, [&](TWYVMemoryStream& s) {
      s.WriteInteger(handle);
      s.WriteInteger(1);
      s.WriteString(u"Orders");
      if (c.WithTimeout) s.WriteInteger(500);
    });
    if (c.Malformed)
      EXPECT_EQ(start.Code, 600);
    else
      EXPECT_EQ(start.Code, 401);  // read whole: the database has no table "Orders"
  }
}

TEST_F(ServerWireTest, FirstReplyIsPlainThenBodiesAreEnciphered) {
  auto client = NewClient();
  RawIdentity identity;
  identity.Encrypted = true;
  // The raw client reads the connect reply as plain and switches to
  // enciphered bodies only after it.
  ASSERT_EQ(client->Connect(identity).Code, 0);
  EXPECT_EQ(client->ServerType, u"WYVMELDRAPO");
  RawReply name = client->Exchange(WYV_REQ_GET_SERVER_NAME);
  ASSERT_EQ(name.Code, 0);
  EXPECT_EQ(name.Body().ReadString(), u"WYVSrvr");
}

TEST_F(ServerWireTest, TracesRequestsAndRepliesWithTheClientsIdentity) {
  struct Seen {
    int32_t FunctionCode;
    int32_t ResultCode;
    std::u16string Info;
    std::u16string ProcessName;
  };
  std::mutex lock;
  std::vector<Seen> seen;
  Engine->OnServerEngineManagerTraceEvent = [&](const TWYVServerConnection& Client, const TWYVCommsTrace& Trace) {
    std::lock_guard guard(lock);
    seen.push_back({Trace.FunctionCode(), Trace.ResultCode(), Trace.Info(), Client.ClientProcessName});
  };
  Engine->SetTracing(true);
  auto client = NewClient();
  ASSERT_EQ(client->Connect().Code, 0);
  ASSERT_EQ(client->Exchange(WYV_REQ_CLOSE_DATABASE, [](TWYVMemoryStream& s) { s.WriteInteger(77); }).Code, 1103);
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard guard(lock);
    return seen.size() >= 4;
  }));
  std::lock_guard guard(lock);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].FunctionCode, WYV_REQ_CONNECT);
  EXPECT_EQ(seen[0].ResultCode, -1);
  EXPECT_EQ(seen[0].Info, u"Raw");
  EXPECT_EQ(seen[1].ResultCode, 0);
  EXPECT_EQ(seen[2].FunctionCode, WYV_REQ_CLOSE_DATABASE);
  EXPECT_EQ(seen[2].Info, u"77");
  EXPECT_EQ(seen[3].ResultCode, 1103);
  EXPECT_EQ(seen[3].Info, SInvalidRequest);
  for (const Seen& s : seen) EXPECT_EQ(s.ProcessName, u"raw:1");
}

// Tracing switched on while a request runs: its reply is traced with its
// own function code, neither 0 (nothing traced yet) nor the code of an
// earlier request that was traced before tracing went off.
TEST_F(ServerWireTest, AReplyTracedAfterTracingWentOnCarriesItsRequestsCode) {
  struct Seen {
    int32_t FunctionCode;
    int32_t ResultCode;
  };
  std::mutex lock;
  std::vector<Seen> seen;
  std::atomic<bool> switchOnAtLogin{false};
  Engine->OnServerEngineManagerTraceEvent = [&](const TWYVServerConnection&, const TWYVCommsTrace& Trace) {
    std::lock_guard guard(lock);
    seen.push_back({Trace.FunctionCode(), Trace.ResultCode()});
  };
  Engine->OnSessionManagerEvent = [&](TWYVServerSessionManagerEventType EventType, TWYVServerSessionManager*) {
    if (EventType == meConnect) Engine->SetTracing(true);
  };
  Engine->OnSessionManagerLoginEvent = [&](std::u16string_view, std::u16string_view, std::u16string_view, int32_t,
                                           Currency, int32_t, bool&) {
    if (switchOnAtLogin.load()) Engine->SetTracing(true);
  };
  auto takeSeen = [&](size_t Count) {
    EXPECT_TRUE(WaitUntil([&] {
      std::lock_guard guard(lock);
      return seen.size() >= Count;
    }));
    std::lock_guard guard(lock);
    std::vector<Seen> taken;
    taken.swap(seen);
    return taken;
  };

  // The connect's request runs untraced; its reply after the switch.
  auto client = NewClient();
  ASSERT_EQ(client->Connect().Code, 0);
  std::vector<Seen> connect = takeSeen(1);
  ASSERT_EQ(connect.size(), 1u);
  EXPECT_EQ(connect[0].FunctionCode, WYV_REQ_CONNECT);
  EXPECT_EQ(connect[0].ResultCode, 0);

  // A traced request, tracing off, then on again during the login.
  ASSERT_EQ(client->Exchange(WYV_REQ_CLOSE_DATABASE, [](TWYVMemoryStream& s) { s.WriteInteger(77); }).Code, 1103);
  ASSERT_EQ(takeSeen(2).size(), 2u);
  Engine->SetTracing(false);
  switchOnAtLogin.store(true);
  ASSERT_EQ(client->Login().Code, 0);
  std::vector<Seen> login = takeSeen(1);
  ASSERT_EQ(login.size(), 1u);
  EXPECT_EQ(login[0].FunctionCode, WYV_REQ_LOGIN);
  EXPECT_EQ(login[0].ResultCode, 0);
  // Nothing more reaches this test's locals.
  Engine->SetTracing(false);
}

TEST_F(ServerWireTest, AServedRequestGoesBackToThePoolWithoutFrameBuffers) {
  struct Case {
    int32_t RequestBytes;
    int32_t ReplyBytes;
  };
  const std::vector<Case> cases = {
      {1000, 1000},        // small: the first blocks go too
      {300 * 1024, 100},   // a large request
      {100, 1024 * 1024},  // a large reply
  };
  TWYVServerThread thread(*Engine, &Engine->ServerSocket().SocketWrapper());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.RequestBytes);
    std::unique_ptr<TWYVCommsRequest> request = thread.CommsManager().GetNewRequest();
    request->ReadStream().SetSize(c.RequestBytes);
    request->StartWriting(0);
    request->Stream().SetSize(c.ReplyBytes);
    TWYVServerThread::TrimServedRequest(*request);
    EXPECT_EQ(request->ReadStream().Capacity(), 0);
    EXPECT_EQ(request->WriteStream().Capacity(), 0);
    // The next reply starts on a fresh first block.
    request->StartWriting(1103);
    request->Stream().WriteInteger(77);
    EXPECT_EQ(request->Stream().Code(), 1103);
    EXPECT_EQ(request->Stream().Size(), 36);
    EXPECT_GT(request->WriteStream().Capacity(), 0);
  }
}

TEST_F(ServerWireTest, ABrokenConnectionIsError1102) {
  TWYVServerThread thread(*Engine, &Engine->ServerSocket().SocketWrapper());
  ASSERT_EQ(
      ErrorOf([&] { thread.RaiseConnectionLost(u"There was an error while receiving the stream"); }),
      CodeAndMessage(1102, u"The client connection has been lost ('There was an error while receiving the stream')"));
}

// ---- Dead sessions -------------------------------------------------------------------------------------

// An ended connection still holds its session a moment after the
// disconnect is counted: the reconnects and the sweep that follow at once
// look the session up with real back-off sleeps, as a server does.
TEST_F(ServerWireTest, DroppedSocketLeavesASessionToReconnectUntilSwept) {
  Engine->RealSleeps.store(true);
  RawIdentity identity;
  int32_t handle = 0;
  std::u16string uniqueID;
  {
    auto client = NewClient();
    ASSERT_EQ(client->Connect(identity).Code, 0);
    ASSERT_EQ(client->Login().Code, 0);
    handle = client->Handle;
    uniqueID = client->UniqueID;
  }
  ASSERT_TRUE(WaitUntil([&] { return Engine->ConnectedSessionCount() == 0; }));
  EXPECT_EQ(Engine->SessionCount(), 1);
  {
    auto client = NewClient();
    RawReply reply = client->Reconnect(identity, handle, uniqueID);
    ASSERT_EQ(reply.Code, 0);
    EXPECT_EQ(reply.BodySize(), 0);
    // The session is logged in still: a database opens.
    EXPECT_EQ(client->Exchange(WYV_REQ_OPEN_DATABASE, [](TWYVMemoryStream& s) {
                        s.WriteString(DatabaseName);
                        s.WriteByte(ltShared);
                      }).Code,
              0);
  }
  ASSERT_TRUE(WaitUntil([&] { return Engine->ConnectedSessionCount() == 0; }));
  Engine->SetMaxDeadSessions(0);
  Engine->CheckDeadSessions();
  EXPECT_EQ(Engine->SessionCount(), 0);
  auto client = NewClient();
  RawReply gone = client->Reconnect(identity, handle, uniqueID);
  EXPECT_EQ(gone.Code, 1107);
  EXPECT_EQ(ReplyText(gone), u"The session ID " + IntegerToString(handle) + u" is no longer present on the server");
  EXPECT_TRUE(client->ClosedByServer());
}

TEST_F(ServerWireTest, RemoteClientGetsItsSessionBackAfterTheConnectionDrops) {
  Engine->RealSleeps.store(true);
  auto clientEngine = TWYVEngineManager::Create();
  auto remote = NewRemote(*clientEngine);
  remote->Open(u"reachtest:1", u"Main", u"");
  remote->Login(AdminName, AdminPassword);
  const int32_t handle = remote->ServerHandle();
  TWYVServerUserSessionManager* session = Engine->AcquireServerSession(handle, true);
  ASSERT_NE(session, nullptr);
  session->Thread()->CloseConnection();
  session->Unlock();
  ASSERT_TRUE(WaitUntil([&] { return Engine->ConnectedSessionCount() == 0; }));
  EXPECT_EQ(Engine->SessionCount(), 1);
  // The next request finds the connection gone, reconnects (5) by the
  // session's unique ID and is sent again.
  EXPECT_EQ(remote->GetRemoteServerName(), u"WYVSrvr");
  EXPECT_EQ(remote->ServerHandle(), handle);
  EXPECT_EQ(Engine->SessionCount(), 1);
  EXPECT_EQ(Engine->ConnectedSessionCount(), 1);
  remote->Logout();
  remote->Close();
  EXPECT_TRUE(WaitForSessions(0));
}

// The connection ends while another thread holds its session for longer
// than a whole round of lock tries (this server's back-off sleeps are
// counted, not slept): the connection's end still waits for the session
// and leaves it as a dead session that the client reconnects to.
TEST_F(ServerWireTest, AConnectionThatEndsWhileItsSessionIsHeldDisconnectsItOnceFree) {
  auto clientEngine = TWYVEngineManager::Create();
  auto remote = NewRemote(*clientEngine);
  remote->Open(u"reachtest:1", u"Main", u"");
  remote->Login(AdminName, AdminPassword);
  const int32_t handle = remote->ServerHandle();
  TWYVServerUserSessionManager* session = Engine->AcquireServerSession(handle, true);
  ASSERT_NE(session, nullptr);
  const int32_t sleepsBefore = Engine->Sleeps.load();
  session->Thread()->CloseConnection();
  const bool waitedLong = WaitUntil([&] {
    return Engine->Sleeps.load() - sleepsBefore > int32_t(TWYVEngineManager::ServerSessionWaitCount) + 10;
  });
  EXPECT_EQ(Engine->ConnectedSessionCount(), 1);
  // From here on the session is looked up as a server does (see
  // DroppedSocketLeavesASessionToReconnectUntilSwept).
  Engine->RealSleeps.store(true);
  session->Unlock();
  ASSERT_TRUE(waitedLong);
  ASSERT_TRUE(WaitUntil([&] { return Engine->ConnectedSessionCount() == 0; }));
  EXPECT_EQ(Engine->SessionCount(), 1);
  EXPECT_EQ(remote->GetRemoteServerName(), u"WYVSrvr");
  EXPECT_EQ(remote->ServerHandle(), handle);
  EXPECT_EQ(Engine->ConnectedSessionCount(), 1);
  remote->Logout();
  remote->Close();
  EXPECT_TRUE(WaitForSessions(0));
}

// A logout ends the server's session and the connection; the client's
// session stays open but holds a handle the server no longer knows, so a
// login before it is closed and opened again cannot reach a session. Closed
// and opened again, it logs in to a new server session.
TEST_F(ServerWireTest, LoginAfterLogoutNeedsTheSessionOpenedAgain) {
  auto clientEngine = TWYVEngineManager::Create();
  auto remote = NewRemote(*clientEngine);
  remote->Open(u"reachtest:1", u"Main", u"");
  remote->Login(AdminName, AdminPassword);
  const int32_t first = remote->ServerHandle();
  const std::u16string firstID = remote->ServerUniqueID();
  remote->Logout();
  EXPECT_FALSE(remote->LoggedIn());
  EXPECT_FALSE(remote->Connected());
  ASSERT_TRUE(WaitForSessions(0));

  EXPECT_EQ(ErrorOf([&] { remote->Login(AdminName, AdminPassword); }),
            CodeAndMessage(1107, u"The session ID " + IntegerToString(first) + u" is no longer present on the server"));
  EXPECT_FALSE(remote->LoggedIn());
  EXPECT_EQ(Engine->SessionCount(), 0);

  remote->Close();
  remote->Open(u"reachtest:1", u"Main", u"");
  remote->Login(AdminName, AdminPassword);
  EXPECT_TRUE(remote->LoggedIn());
  // A new session (its handle may be the freed one again).
  EXPECT_FALSE(remote->ServerUniqueID().empty());
  EXPECT_NE(remote->ServerUniqueID(), firstID);
  EXPECT_EQ(Engine->SessionCount(), 1);
  TWYVDatabaseManager* database = remote->OpenDatabase(DatabaseName, ltShared);
  EXPECT_NE(database, nullptr);
  remote->CloseDatabase(database);
  remote->Logout();
  remote->Close();
  EXPECT_TRUE(WaitForSessions(0));
}

class SilentClientTest : public ServerWireTest {
 protected:
  void BeforeOpen() override { Engine->SetTimeout(1); }
};

TEST_F(SilentClientTest, ASilentClientLosesItsConnectionButKeepsItsSession) {
  auto client = NewClient();
  ASSERT_EQ(client->Connect().Code, 0);
  ASSERT_EQ(client->Login().Code, 0);
  // Nothing more is sent: the server's wait for the next request runs out.
  EXPECT_TRUE(client->ClosedByServer());
  ASSERT_TRUE(WaitUntil([&] { return Engine->ConnectedSessionCount() == 0; }));
  EXPECT_EQ(Engine->SessionCount(), 1);
}

// ---- Mended faults -----------------------------------------------------------------------------------

TEST_F(ServerWireTest, SecondConnectOnOneConnectionEndsTheEarlierSession) {
  auto client = NewClient();
  ASSERT_EQ(client->Connect().Code, 0);
  const std::u16string first = client->UniqueID;
  ASSERT_EQ(client->Connect().Code, 0);
  EXPECT_NE(client->UniqueID, first);
  // The first session had nobody logged in: it is gone, not left behind,
  // and the connection goes on with the second.
  EXPECT_EQ(Engine->SessionCount(), 1);
  EXPECT_EQ(client->Exchange(WYV_REQ_GET_SERVER_NAME).Code, 0);
  // With a user logged in, the earlier session stays as a dead session.
  ASSERT_EQ(client->Login().Code, 0);
  ASSERT_EQ(client->Connect().Code, 0);
  EXPECT_EQ(Engine->SessionCount(), 2);
  EXPECT_EQ(Engine->ConnectedSessionCount(), 1);
}

TEST_F(ServerWireTest, ReconnectByNamesOnlyForSessionsOfOldClients) {
  struct Case {
    int64_t OwnerVersion;
    bool Reconnects;
  };
  const Case cases[] = {{22600, false}, {21500, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.OwnerVersion);
    RawIdentity owner;
    owner.Version = c.OwnerVersion;
    int32_t handle = 0;
    {
      auto client = NewClient();
      ASSERT_EQ(client->Connect(owner).Code, 0);
      ASSERT_EQ(client->Login().Code, 0);
      handle = client->Handle;
    }
    ASSERT_TRUE(WaitUntil([&] { return Engine->ConnectedSessionCount() == 0; }));
    // Someone who knows the names, the thread ID and the handle, but not
    // the unique ID (it claims to be an older client).
    RawIdentity guesser = owner;
    guesser.Version = 21500;
    auto client = NewClient();
    EXPECT_EQ(client->Reconnect(guesser, handle, u"").Code, c.Reconnects ? 0 : 1107);
    client.reset();
    ASSERT_TRUE(WaitUntil([&] { return Engine->ConnectedSessionCount() == 0; }));
    Engine->RemoveServerSession(handle);
  }
}

TEST_F(ServerWireTest, MalformedBodiesAreRefusedWith600BeforeAnythingRuns) {
  struct Case {
    const char* Name;
    int32_t Code;
    std::function<void(TWYVMemoryStream&)> Body;
  };
  const Case cases[] = {
      {"login text longer than the body", WYV_REQ_LOGIN, [](TWYVMemoryStream& s) { s.WriteInteger(10); s.WriteWord(65); }},
      {"login without a password", WYV_REQ_LOGIN, [](TWYVMemoryStream& s) { s.WriteString(AdminName); }},
      {"open database without a lock type", WYV_REQ_OPEN_DATABASE, [](TWYVMemoryStream& s) { s.WriteString(DatabaseName); }},
      {"open database with lock type 6", WYV_REQ_OPEN_DATABASE,
       [](TWYVMemoryStream& s) { s.WriteString(DatabaseName); s.WriteByte(6); }},
      {"row-lock protocol 2", WYV_REQ_SET_ROW_LOCKING,
       [](TWYVMemoryStream& s) { s.WriteByte(2); s.WriteInteger(1); s.WriteInteger(1); s.WriteBoolean(true); }},
      {"row-locking parameters cut short", WYV_REQ_SET_ROW_LOCKING, [](TWYVMemoryStream& s) { s.WriteByte(1); }},
      {"transaction with a million table names", WYV_REQ_START_TRANSACTION,
       [](TWYVMemoryStream& s) { s.WriteInteger(1); s.WriteInteger(1000000); s.WriteInteger(0); }},
      {"transaction with more names than bytes", WYV_REQ_START_TRANSACTION,
       [](TWYVMemoryStream& s) { s.WriteInteger(1); s.WriteInteger(1000); s.WriteInteger(0); }},
      {"commit without its flags", WYV_REQ_COMMIT, [](TWYVMemoryStream& s) { s.WriteInteger(1); }},
      {"close database without a handle", WYV_REQ_CLOSE_DATABASE, [](TWYVMemoryStream& s) { s.WriteWord(1); }},
  };
  auto client = NewClient();
  ASSERT_EQ(client->Connect().Code, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    RawReply reply = client->Exchange(c.Code, c.Body);
    EXPECT_EQ(reply.Code, 600);
  }
  // Nothing of it ran: the session is not logged in and has no database.
  TWYVServerUserSessionManager* session = Engine->AcquireServerSession(client->Handle, true);
  ASSERT_NE(session, nullptr);
  EXPECT_FALSE(session->LoggedIn());
  EXPECT_EQ(session->RowLockProtocol(), rpOptimistic);  // as the connect set it
  session->Unlock();
  // A connect whose row-lock protocol is out of range is refused and closed.
  auto other = NewClient();
  other->Comms().SetInitializingConnection(true);
  RawReply refused = other->Exchange(WYV_REQ_CONNECT, [](TWYVMemoryStream& s) {
    s.WriteCurrency(22600);
    s.WriteInteger(5);
    s.WriteString(WYV_CLIENT_TYPE);
    s.WriteBoolean(false);
    s.WriteString(u"p");
    s.WriteString(u"n");
    s.WriteString(u"d");
    s.WriteInteger(1);
    s.WriteBoolean(false);
    s.WriteByte(2);
    s.WriteInteger(0);
    s.WriteInteger(0);
    s.WriteBoolean(false);
    s.WriteBoolean(false);
    s.WriteLongWord(0);
    s.WriteInteger(0);
  });
  EXPECT_EQ(refused.Code, 600);
  EXPECT_TRUE(other->ClosedByServer());
  EXPECT_EQ(Engine->SessionCount(), 1);
}

// A connection thread whose first Setup fails after it has bound the comms
// manager to its socket.
class SetupFailsOnce : public TWYVServerThread {
 public:
  using TWYVServerThread::TWYVServerThread;
  static inline std::atomic<int32_t> Failures{0};

 protected:
  void Setup() override {
    TWYVServerThread::Setup();
    if (Failures.fetch_add(1) == 0) throw EWYVGeneralException(u"set-up failed");
  }
};

class SetupFailureTest : public ServerWireTest {
 protected:
  void BeforeOpen() override {
    SetupFailsOnce::Failures.store(0);
    Engine->SetServerThreadFactory([](TWYVServerEngineManager& Owner, TWYVServerSocketWrapper* Server) {
      return std::make_unique<SetupFailsOnce>(Owner, Server);
    });
  }
};

TEST_F(SetupFailureTest, PooledThreadServesItsNextConnectionCleanly) {
  {
    auto client = NewClient();
    EXPECT_TRUE(client->ClosedByServer());
  }
  TWYVServerSocketWrapper& socket = Engine->ServerSocket().SocketWrapper();
  ASSERT_TRUE(WaitUntil([&] { return socket.IdleThreads() == 1; }));
  // The same (pooled) thread takes the next connection and answers it.
  auto client = NewClient();
  EXPECT_EQ(client->Connect().Code, 0);
  EXPECT_EQ(SetupFailsOnce::Failures.load(), 2);
}

}  // namespace
}  // namespace wyv::testserver
