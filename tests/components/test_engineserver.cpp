// The engine component running the engine as a server (etServer): the
// settings it copies into the server engine manager at start, the relays of
// the server's session, login and trace events, the server information and
// ServerTrace on a running server. Clients are raw clients over loopback TCP.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/components/framework/wyvfwerrors.h"
#include "engine/components/wyvcomperror.h"
#include "engine/components/wyvengine.h"
#include "engine/components/wyvserverengineadapter.h"
#include "engine/foundation/values/wyvdatetime.h"
#include "engine/foundation/managers/wyvenginesettings.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/server/wyvserverengine.h"
#include "tests/support/serverwire.h"
#include "tests/support/files.h"

namespace wyv {
namespace {

using testserver::RawClient;
using testserver::RawIdentity;
using testserver::WaitUntil;

// What the session event handler saw.
struct SeenEvent {
  TWYVServerSessionEventType Type;
  TWYVServerSession Session;
  // The user object as it was when the handler was entered, before the handler could replace it.
  void* UserObject;
};

// One call of the login handler.
struct SeenLogin {
  std::u16string User, Password, Process;
  int32_t ThreadID;
  Currency Release;
  int32_t Build;
};

// The handlers record into the fixture, which outlives the server's
// threads (TearDown stops the engine first).
class EngineServerTest : public ::testing::Test {
 protected:
  // Port 0 lets the system pick a free port, so tests do not collide on a fixed one. The port
  // really in use has to be asked for with GetServerListeningPort after the start.
  void SetUp() override {
    RegisterServerEngine();
    Engine->SetEngineType(etServer);
    Engine->SetConfigPath(FromUtf8(Dir.Path()));
    Engine->SetServerAddress(u"127.0.0.1");
    Engine->SetServerPort(0);
  }
  // The engine is shared by the tests of this process, so its settings go back to their defaults
  // here. The login and trace handlers capture the fixture and are cleared too, because the engine
  // outlives it.
  void TearDown() override {
    Engine->Close();
    EngineInstance()->SetDefaults();
    Engine->SetOnServerSessionLogin(nullptr);
    Engine->SetOnServerTrace(nullptr);
  }

  // Needs the engine type etServer, which SetUp chooses. With another kind of manager the cast
  // gives null and the dereference is undefined.
  TWYVServerEngineManager& Server() const { return *dynamic_cast<TWYVServerEngineManager*>(Engine->Handle()); }
  // The raw client must use the signature, password and character set of the server. The password
  // is the server's own one, not the engine's general encryption password.
  TWYVCommsSettings ClientSettings() const {
    return TWYVCommsSettings::Make(Engine->Signature(), Engine->ServerEncryptionPassword(), Engine->CharacterSet());
  }
  // Call it after Open, since the listening port is read at this moment.
  std::unique_ptr<RawClient> NewClient() {
    return std::make_unique<RawClient>(Engine->GetServerListeningPort(), ClientSettings());
  }

  testfiles::TempDirectory Dir;
  TWYVEngine* Engine = DefaultEngine();
  // Guards Seen, Logins and Traces, which handlers fill while the test thread reads them. It is
  // not recursive, so a helper called with the lock held must not take it again.
  std::mutex Lock;
  std::vector<SeenEvent> Seen;
  std::vector<SeenLogin> Logins;
  std::vector<TWYVServerTrace> Traces;
  int Stops = 0;
};

// Sets the values on the component, checks that the manager does not have them yet, then opens the
// engine and checks again. The first check matters: without it a value equal to the manager's
// default would pass even if nothing were copied.
TEST_F(EngineServerTest, StartCopiesEveryServerSettingIntoTheServerManager) {
  struct Case {
    const char* Name;
    std::function<void(TWYVEngine&)> Set;
    // Asks the server manager, not the component, whether the value has arrived.
    std::function<bool(TWYVServerEngineManager&)> Reached;
  };
  // Both lists are captured by reference in the cases below, so they must live until the Set
  // functions have run.
  TStringList authorized;
  authorized.Add(u"127.0.0.*");
  authorized.Add(u"10.*");
  TStringList blocked;
  blocked.Add(u"127.0.0.9");
  const std::vector<Case> cases = {
      {"name", [](TWYVEngine& E) { E.SetServerName(u"Main Server"); },
       [](TWYVServerEngineManager& S) { return S.Name() == u"Main Server"; }},
      {"description", [](TWYVEngine& E) { E.SetServerDescription(u"The main one"); },
       [](TWYVServerEngineManager& S) { return S.Description() == u"The main one"; }},
      {"session time-out", [](TWYVEngine& E) { E.SetServerSessionTimeout(240); },
       [](TWYVServerEngineManager& S) { return S.Timeout() == 240; }},
      {"dead-session interval", [](TWYVEngine& E) { E.SetServerDeadSessionInterval(45); },
       [](TWYVServerEngineManager& S) { return S.DeadSessionInterval() == 45; }},
      {"dead-session expiration", [](TWYVEngine& E) { E.SetServerDeadSessionExpiration(77); },
       [](TWYVServerEngineManager& S) { return S.DeadSessionExpiration() == 77; }},
      {"maximum dead sessions", [](TWYVEngine& E) { E.SetServerMaxDeadSessions(5); },
       [](TWYVServerEngineManager& S) { return S.MaxDeadSessions() == 5; }},
      {"authorised addresses", [&](TWYVEngine& E) { E.SetServerAuthorizedAddresses(authorized); },
       [](TWYVServerEngineManager& S) {
         // Compares whole vectors, so the order of the addresses counts as well as their text.
         return S.AuthorizedAddresses() == std::vector<std::u16string>{u"127.0.0.*", u"10.*"};
       }},
      {"blocked addresses", [&](TWYVEngine& E) { E.SetServerBlockedAddresses(blocked); },
       [](TWYVServerEngineManager& S) {
         return S.BlockedAddresses() == std::vector<std::u16string>{u"127.0.0.9"};
       }},
      {"run jobs", [](TWYVEngine& E) { E.SetServerRunJobs(false); },
       [](TWYVServerEngineManager& S) { return !S.RunJobs(); }},
      {"job category", [](TWYVEngine& E) { E.SetServerJobCategory(u"Nightly"); },
       [](TWYVServerEngineManager& S) { return S.JobRunCategory() == u"Nightly"; }},
      {"address", [](TWYVEngine&) {}, [](TWYVServerEngineManager& S) { return S.Address() == u"127.0.0.1"; }},
      {"port", [](TWYVEngine&) {}, [](TWYVServerEngineManager& S) { return S.Port() == 0; }},
      {"thread cache size", [](TWYVEngine& E) { E.SetServerThreadCacheSize(3); },
       [](TWYVServerEngineManager& S) { return S.ThreadCacheSize() == 3; }},
      {"encrypted only", [](TWYVEngine& E) { E.SetServerEncryptedOnly(true); },
       [](TWYVServerEngineManager& S) { return S.EncryptedOnly(); }},
      {"comms password is the server's",
       [](TWYVEngine& E) {
         // The two passwords differ on purpose. If the start mixed them up, the check of the pair
         // below would fail.
         E.SetEncryptionPassword(u"engine secret");
         E.SetServerEncryptionPassword(u"server secret");
       },
       [](TWYVServerEngineManager& S) {
         return S.Settings().CommsEncryptionPassword() == u"server secret" &&
                S.Settings().EncryptionPassword() == u"engine secret";
       }},
  };
  // The settings are applied together before anything is checked, so a value that lands in another
  // setting's place shows up as a failure of one of the two. The address and port cases do nothing
  // here because SetUp has already set them.
  for (const Case& c : cases) c.Set(*Engine);
  // Every setting is still the manager's default before the start.
  for (const Case& c : cases) {
    // Its check already holds before the start, so the expectation of false below would fail
    // without a copying error.
    if (std::string(c.Name) == "run jobs") continue;  // the manager's own default is false
    EXPECT_FALSE(c.Reached(Server())) << c.Name;
  }
  Engine->Open();
  for (const Case& c : cases) EXPECT_TRUE(c.Reached(Server())) << c.Name;
}

// Runs the calls on a stopped engine as server and again as client, because the refusal must be
// the same for both types.
TEST_F(EngineServerTest, ServerInformationWhileStoppedIsRefused) {
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"GetServerUTCDateTime", [&] { Engine->GetServerUTCDateTime(); }},
      {"GetServerUpTime", [&] { Engine->GetServerUpTime(); }},
      {"GetServerSessionCount", [&] { Engine->GetServerSessionCount(); }},
      {"GetServerConnectedSessionCount", [&] { Engine->GetServerConnectedSessionCount(); }},
      {"DisconnectServerSession", [&] { Engine->DisconnectServerSession(1); }},
      {"RemoveServerSession", [&] { Engine->RemoveServerSession(1); }},
  };
  for (TWYVEngineType type : {etServer, etClient}) {
    Engine->SetEngineType(type);
    for (const auto& [name, call] : calls) {
      try {
        call();
        // ADD_FAILURE does not return, so the remaining calls are still tried after one has
        // answered.
        ADD_FAILURE() << name << " answered on a stopped engine";
      } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), u"Cannot perform this operation when the engine has not been started") << name;
      }
    }
  }
}

// Follows one session through the server's two counters: logged in, disconnected but kept, and
// finally removed.
TEST_F(EngineServerTest, ServerInformationOfARunningServer) {
  Engine->Open();
  // SetUp asked for port 0, so a positive number shows that this is the port really bound and not
  // the setting.
  EXPECT_GT(Engine->GetServerListeningPort(), 0);
  EXPECT_GE(Engine->GetServerUpTime(), 0);
  const double utc = TimestampToDateTime(CurrentTimestamp(true));
  // The two clock readings are taken one after the other, so they may differ. The tolerance
  // 1/24/60 of a day is one minute.
  EXPECT_NEAR(Engine->GetServerUTCDateTime(), utc, 1.0 / 24 / 60);
  EXPECT_EQ(Engine->GetServerSessionCount(), 0);

  auto client = NewClient();
  ASSERT_EQ(client->Connect().Code, 0);
  ASSERT_EQ(client->Login().Code, 0);
  EXPECT_EQ(Engine->GetServerSessionCount(), 1);
  EXPECT_EQ(Engine->GetServerConnectedSessionCount(), 1);
  // A handle no session has gives false instead of an error. The only session here is the
  // client's, so adding 100 misses it.
  EXPECT_FALSE(Engine->RemoveServerSession(client->Handle + 100));
  // A logged-in session outlives its connection as a dead session.
  EXPECT_TRUE(Engine->DisconnectServerSession(client->Handle));
  // Disconnecting lowers the connected count from 1 to 0 while the total stays at 1. Only the
  // removal below brings the total to 0.
  EXPECT_EQ(Engine->GetServerConnectedSessionCount(), 0);
  EXPECT_EQ(Engine->GetServerSessionCount(), 1);
  EXPECT_TRUE(Engine->RemoveServerSession(client->Handle));
  EXPECT_EQ(Engine->GetServerSessionCount(), 0);
}

// Connects, logs in and logs out one client, then checks the recorded events for their order, the
// session's data and the user object passed from event to event.
TEST_F(EngineServerTest, SessionEventsCarryTheSessionsRecordAndItsUserObject) {
  // Static, so its address stays valid for as long as the server may hold it, and the handler can
  // use it without a capture.
  static int marker = 0;
  Engine->SetOnServerSessionEvent([this](TComponent* Sender, TWYVServerSessionEventType Type,
                                      const TWYVServerSession& Session, void*& UserObject) {
    EXPECT_EQ(Sender, Engine);
    std::lock_guard guard(Lock);
    Seen.push_back({Type, Session, UserObject});
    // UserObject is a reference, and what is stored here comes back with the session's later
    // events. The record above was made first, so the open event itself is seen without the
    // marker.
    if (Type == TWYVServerSessionEventType::seOpen) UserObject = &marker;
  });
  Engine->Open();
  // Taken in local time, unlike the UTC reading in the test before, because it is compared with
  // the session's creation time.
  const double before = TimestampToDateTime(CurrentTimestamp(false));
  auto client = NewClient();
  RawIdentity identity;
  identity.ProcessName = u"reach:31";
  identity.Name = u"DBSession_1";
  ASSERT_EQ(client->Connect(identity).Code, 0);
  ASSERT_EQ(client->Login().Code, 0);
  client->Send(WYV_REQ_LOGOUT, {});
  // Send does not return the server's reply here, so the test waits until the logout event itself
  // has been recorded.
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard guard(Lock);
    return std::any_of(Seen.begin(), Seen.end(),
                       [](const SeenEvent& e) { return e.Type == TWYVServerSessionEventType::seLogout; });
  }));

  // Held until the body ends, so Seen cannot grow during the checks. It is released before
  // TearDown closes the engine, whose threads may still need the lock for their last events.
  std::lock_guard guard(Lock);
  std::vector<TWYVServerSessionEventType> clientTypes;
  for (const SeenEvent& e : Seen) {
    // Skips events of other sessions, and those of this handle that do not carry the client's
    // session name.
    if (e.Session.ID != client->Handle || e.Session.Name != u"DBSession_1") continue;
    clientTypes.push_back(e.Type);
    EXPECT_EQ(e.Session.ProcessName, u"reach:31");
    // The allowance of 1/86400 of a day is one second, for clock values of different precision.
    EXPECT_GE(e.Session.Created, before - 1.0 / 86400);
    if (e.Type != TWYVServerSessionEventType::seOpen) {
      EXPECT_EQ(e.UserObject, &marker) << int(e.Type);
    }
    if (e.Type == TWYVServerSessionEventType::seLogin) {
      EXPECT_EQ(e.Session.UserName, u"Administrator");
      EXPECT_TRUE(e.Session.Connected);
      EXPECT_FALSE(e.Session.Encrypted);
      EXPECT_EQ(e.Session.Address, u"127.0.0.1");
      EXPECT_GE(e.Session.LastConnected, e.Session.Created);
    }
  }
  // The connection's end may already have been reported after the logout
  // (disconnect, close): only those may follow the four up to the logout.
  ASSERT_GE(clientTypes.size(), 4u);
  // The first four entries are compared exactly below. What follows them depends on how far the
  // server has got with the connection.
  for (size_t i = 4; i < clientTypes.size(); ++i)
    EXPECT_TRUE(clientTypes[i] == TWYVServerSessionEventType::seDisconnect ||
                clientTypes[i] == TWYVServerSessionEventType::seClose)
        << int(clientTypes[i]);
  // Cuts off the optional tail so that the comparison below can demand the exact order open,
  // connect, login, logout.
  clientTypes.resize(4);
  EXPECT_EQ(clientTypes, (std::vector<TWYVServerSessionEventType>{
                             TWYVServerSessionEventType::seOpen, TWYVServerSessionEventType::seConnect,
                             TWYVServerSessionEventType::seLogin, TWYVServerSessionEventType::seLogout}));
}

// Raises an event directly for the server's own job session, which has no client connection behind
// it. The connection fields must then hold fixed values: connected, not encrypted, no address and
// no last connection time.
TEST_F(EngineServerTest, TheServersOwnSessionsGiveAFixedConnectionState) {
  Engine->SetOnServerSessionEvent([this](TComponent*, TWYVServerSessionEventType Type,
                                          const TWYVServerSession& Session, void*& UserObject) {
    std::lock_guard guard(Lock);
    Seen.push_back({Type, Session, UserObject});
  });
  Engine->Open();
  TWYVServerSystemSessionManager& job = *Server().JobSession();
  // Any recognisable address would do as the user object; the handler only records the pointer.
  job.SetUserObject(&Seen);
  // The call runs the handler before it returns, so Seen can be checked at once without waiting.
  Server().DoSessionManagerEvent(meLogin, &job);
  ASSERT_EQ(Seen.size(), 1u);
  const TWYVServerSession& session = Seen[0].Session;
  EXPECT_EQ(Seen[0].Type, TWYVServerSessionEventType::seLogin);
  EXPECT_EQ(Seen[0].UserObject, &Seen);
  EXPECT_EQ(session.ID, job.Handle());
  EXPECT_EQ(session.Name, u"JobManager");
  EXPECT_EQ(session.Description, u"Job Manager Session");
  EXPECT_EQ(session.UserName, u"System");
  EXPECT_EQ(session.LastConnected, 0);
  EXPECT_TRUE(session.Connected);
  EXPECT_FALSE(session.Encrypted);
  EXPECT_EQ(session.Address, u"");
  EXPECT_GT(session.Created, 0);
}

// The same client logs in twice with the same credentials. Only the handler's answer differs, so
// the refusal and the later success both come from the handler.
TEST_F(EngineServerTest, TheLoginHandlerSeesTheClientAndDecides) {
  // Atomic because the test changes it while the server is running and the handler reads it.
  static std::atomic<bool> allow;
  // The variable is static and would keep true from an earlier run in the same process, so it is
  // set back here.
  allow = false;
  Engine->SetOnServerSessionLogin([this](TComponent*, std::u16string_view User, std::u16string_view Password,
                                      std::u16string_view Process, int32_t ThreadID, Currency Release,
                                      int32_t Build, bool& AllowLogin) {
    // AllowLogin arrives as true, so a handler that leaves it alone lets the login go on.
    EXPECT_TRUE(AllowLogin);
    std::lock_guard guard(Lock);
    Logins.push_back({std::u16string(User), std::u16string(Password), std::u16string(Process), ThreadID, Release,
                      Build});
    AllowLogin = allow;
  });
  Engine->Open();
  auto client = NewClient();
  ASSERT_EQ(client->Connect().Code, 0);
  testserver::RawReply refused = client->Login(u"Administrator", u"STBWhistle");
  EXPECT_EQ(refused.Code, 501);
  EXPECT_EQ(testserver::ReplyText(refused), u"Login failed (Login not allowed)");
  allow = true;
  // This goes over the connection of the refused attempt, so a refusal by the handler must not end
  // the connection.
  EXPECT_EQ(client->Login(u"Administrator", u"STBWhistle").Code, 0);
  std::lock_guard guard(Lock);
  ASSERT_EQ(Logins.size(), 2u);
  EXPECT_EQ(Logins[0].User, u"Administrator");
  EXPECT_EQ(Logins[0].Password, u"STBWhistle");
  // Connect was called without an identity, so the process name, thread, release and build
  // expected here are the raw client's own defaults.
  EXPECT_EQ(Logins[0].Process, u"raw:1");
  EXPECT_EQ(Logins[0].ThreadID, 4711);
  EXPECT_EQ(Logins[0].Release.Raw, 22600);
  EXPECT_EQ(Logins[0].Build, 5);
}

// Connects with tracing off, switches it on while the server runs and logs in. The login must be
// traced twice, once as request and once as reply, although its connection is older than the
// switch.
TEST_F(EngineServerTest, ServerTraceSetOnARunningServerTracesTheNextRequest) {
  Engine->SetOnServerTrace([this](TComponent* Sender, const TWYVServerTrace& Trace) {
    EXPECT_EQ(Sender, Engine);
    std::lock_guard guard(Lock);
    Traces.push_back(Trace);
  });
  Engine->Open();
  auto client = NewClient();
  ASSERT_EQ(client->Connect().Code, 0);
  {
    std::lock_guard guard(Lock);
    // The handler is set but tracing is still off, so the connect has left nothing behind.
    EXPECT_TRUE(Traces.empty());
  }
  Engine->SetServerTrace(true);
  EXPECT_TRUE(Server().Tracing());
  ASSERT_EQ(client->Login().Code, 0);
  // The reply of the connect may still be traced after the switch (its
  // client has it before the server's thread is done with it), with the
  // connect's own code: the login's traces are the ones looked at.
  auto loginTraces = [&] {
    // The caller must hold Lock. Locking here as well would block, because both callers already
    // have it.
    std::vector<TWYVServerTrace> login;
    for (const TWYVServerTrace& t : Traces)
      if (t.FunctionCode == WYV_REQ_LOGIN) login.push_back(t);
    return login;
  };
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard guard(Lock);
    // Two entries are the request and its reply. The reply can be recorded after the client
    // already has it, so the test cannot look straight away.
    return loginTraces().size() >= 2;
  }));
  std::lock_guard guard(Lock);
  for (const TWYVServerTrace& t : Traces)
    EXPECT_TRUE(t.FunctionCode == WYV_REQ_LOGIN || t.FunctionCode == WYV_REQ_CONNECT);
  const std::vector<TWYVServerTrace> login = loginTraces();
  const TWYVServerTrace& request = login[0];
  EXPECT_EQ(request.FunctionCode, WYV_REQ_LOGIN);
  // A request has no result yet and carries -1. Its reply, the second entry, carries the login's
  // code 0.
  EXPECT_EQ(request.ResultCode, -1);
  EXPECT_FALSE(request.FunctionName.empty());
  EXPECT_GT(request.Size, 0);
  EXPECT_EQ(request.SessionVersion.Raw, 22600);
  EXPECT_EQ(request.SessionBuild, 5);
  EXPECT_EQ(request.SessionType, WYV_CLIENT_TYPE);
  EXPECT_EQ(request.SessionAddress, u"127.0.0.1");
  EXPECT_EQ(request.SessionProcessName, u"raw:1");
  EXPECT_EQ(request.SessionName, u"Raw");
  EXPECT_EQ(request.SessionDescription, u"Raw client");
  EXPECT_EQ(request.SessionThreadID, 4711);
  EXPECT_FALSE(request.SessionEncrypted);
  EXPECT_GT(request.DateTime, 0);
  EXPECT_EQ(login[1].ResultCode, 0);
}

// Occupies a port with a second server, then starts the engine on that port. The error must reach
// the caller of Open, and the engine must end up inactive.
TEST_F(EngineServerTest, AStartThatFailsReportsTheServersErrorAndStaysStopped) {
  Engine->Open();
  // A port the system has just handed out. It is free again after the Close below, so the other
  // server can take it.
  const int32_t taken = Engine->GetServerListeningPort();
  // A second server in the same process cannot be had through the one
  // engine; take the port with a plain server manager instead.
  Engine->Close();
  auto other = TWYVEngineManager::Create<TWYVServerEngineManager>();
  testfiles::TempDirectory otherDir;
  // The other server gets a directory of its own, so the two do not share configuration files and
  // the port is what they compete for.
  other->Settings().SetConfigPath(FromUtf8(otherDir.Path()));
  other->SetAddress(u"127.0.0.1");
  other->SetPort(taken);
  other->Open();
  Engine->SetServerPort(taken);
  // Set after the first Close, so that ordinary stop is not counted and Stops shows the failed
  // start alone.
  Engine->SetAfterStop([this](TComponent*) { ++Stops; });
  try {
    Engine->Open();
    ADD_FAILURE() << "the start did not fail";
  } catch (const EWYVError& e) {
    EXPECT_EQ(e.ErrorCode(), 505);
  }
  EXPECT_FALSE(Engine->Active());
  // The stop event fires exactly once for a start that failed.
  EXPECT_EQ(Stops, 1);
  // The directory was declared after the manager and is destroyed first, so the server has to be
  // closed before the locals go.
  other->Close();
}

}  // namespace
}  // namespace wyv
