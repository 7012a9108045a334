// The session and database components against a scripted server over real
// TCP on the loopback interface.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "comms/fakeserver.h"
#include "componenttestsupport.h"
#include "engine/comms/wyvremotesession.h"
#include "engine/components/framework/wyvfwerrors.h"
#include "engine/components/wyvcomperror.h"
#include "engine/components/wyvdatabase.h"
#include "engine/components/wyvengine.h"
#include "engine/components/wyvremotecache.h"
#include "engine/components/wyvsession.h"

namespace wyv {
namespace {

using commstest::FakeExchange;
using commstest::FakeServer;

// Gives each test its own scripted server and a session that is configured but not yet open. The
// event handlers append to Events through this. Members are destroyed in reverse order, so Events
// goes before Owner; TearDown closes the engine while all of them still exist.
class RemoteSessionTest : public ::testing::Test {
 protected:
  // Declared first so that it is created before the session and destroyed after it; SetUp reads
  // its port.
  std::unique_ptr<FakeServer> Server =
      std::make_unique<FakeServer>(TWYVCommsSettings::Make(u"qrn_hollowpin", u"quillmarrow"));
  TComponent Owner{nullptr};
  // Owned by Owner, which frees it, so no test deletes it. The same holds for the databases that
  // tests create with Owner.
  TWYVSession* Session = new TWYVSession(&Owner);
  std::vector<std::string> Events;

  void SetUp() override {
    Session->SetSessionName(u"Remote");
    Session->SetSessionType(stRemote);
    Session->SetRemoteAddress(u"127.0.0.1");
    // The port is taken from the running server instead of being fixed.
    Session->SetRemotePort(Server->Port());
    Session->SetRemoteConnectionTimeout(5);
    Session->SetLoginUser(u"tester");
    Session->SetLoginPassword(u"pw");
    Session->BeforeConnect = [this](TComponent*) { Events.push_back("BeforeConnect"); };
    Session->AfterConnect = [this](TComponent*) { Events.push_back("AfterConnect"); };
    Session->BeforeDisconnect = [this](TComponent*) { Events.push_back("BeforeDisconnect"); };
    Session->AfterDisconnect = [this](TComponent*) { Events.push_back("AfterDisconnect"); };
  }
  void TearDown() override { DefaultEngine()->Close(); }
};

TEST_F(RemoteSessionTest, ASessionAndADatabaseOpenAndClose) {
  auto* database = new TWYVDatabase(&Owner);
  database->SetDatabaseName(u"Notewell");
  database->SetDatabase(u"Notewell 5");
  // The name is the link between the two components: it must equal the session name given in
  // SetUp.
  database->SetSessionName(u"Remote");
  database->BeforeConnect = [this](TComponent*) { Events.push_back("Database.BeforeConnect"); };
  database->AfterConnect = [this](TComponent*) { Events.push_back("Database.AfterConnect"); };
  database->BeforeDisconnect = [this](TComponent*) { Events.push_back("Database.BeforeDisconnect"); };
  database->AfterDisconnect = [this](TComponent*) { Events.push_back("Database.AfterDisconnect"); };

  Session->Open();
  ASSERT_TRUE(Session->Connected());
  // Its cached updates have a local cache session, open while connected.
  auto* remote = dynamic_cast<TWYVRemoteSessionManager*>(Session->Handle());
  ASSERT_NE(remote, nullptr);
  // The cache is reached through the manager of the open session, so these checks must come before
  // Session->Close.
  auto* cache = dynamic_cast<TWYVRemoteCursorCache*>(remote->CachedUpdatesManager());
  ASSERT_NE(cache, nullptr);
  ASSERT_NE(cache->Manager(), nullptr);
  EXPECT_TRUE(cache->Manager()->Opened());
  EXPECT_EQ(cache->Manager()->CacheSessionManager()->Name(), u"CacheManager");
  EXPECT_EQ(Session->CurrentRemoteID(), 7);
  EXPECT_EQ(Session->CurrentUser(), u"tester");
  database->Open();
  ASSERT_TRUE(database->Connected());
  EXPECT_NE(database->Handle(), nullptr);
  database->Close();
  EXPECT_FALSE(database->Connected());
  Session->Close();
  EXPECT_FALSE(Session->Connected());

  // The server takes requests on its own side of the connection, so the test waits for all five
  // before it compares the codes.
  ASSERT_TRUE(Server->WaitForRequests(5));
  // Codes 2 and 3 belong to opening the session, as they are also the only ones sent when a login
  // is refused; 33 is what opening a database sends.
  EXPECT_EQ(Server->Codes(), (std::vector<int32_t>{2, 3, 33, 34, 4}));
  // The database's events lie between the session's connect and disconnect pairs, which shows the
  // nesting of the two connections.
  EXPECT_EQ(Events, (std::vector<std::string>{"BeforeConnect", "AfterConnect", "Database.BeforeConnect",
                                              "Database.AfterConnect", "Database.BeforeDisconnect",
                                              "Database.AfterDisconnect", "BeforeDisconnect", "AfterDisconnect"}));
}

TEST_F(RemoteSessionTest, OpeningADatabaseConnectsItsSessionFirst) {
  auto* database = new TWYVDatabase(&Owner);
  database->SetDatabaseName(u"Notewell");
  database->SetDatabase(u"Notewell 5");
  database->SetSessionName(u"Remote");
  // Session->Open is never called here; the connection must come from this call alone.
  database->Open();
  EXPECT_TRUE(Session->Connected());
  // Closing the session closes its databases.
  Session->Close();
  EXPECT_FALSE(database->Connected());
  ASSERT_TRUE(Server->WaitForRequests(5));
  // These are the same codes as for explicit calls, so the implied connect and close send the same
  // requests in the same order.
  EXPECT_EQ(Server->Codes(), (std::vector<int32_t>{2, 3, 33, 34, 4}));
}

TEST_F(RemoteSessionTest, ALoginFailureIsError501AndDisconnects) {
  // The scripted reply is used for the next request with code 3 only and must be in place before
  // Open.
  Server->OnNext(3, [](FakeExchange& X) {
    X.ReplyError(501, u"Login failed (The user name or password is incorrect)");
  });
  try {
    Session->Open();
    // FAIL records a failure and returns from the test, so reaching this line is not mistaken for
    // the expected exception.
    FAIL() << "the refused login was not reported";
  } catch (const EWYVError& E) {
    EXPECT_EQ(E.ErrorCode(), 501);
    EXPECT_EQ(E.ErrorMsg(), u"Login failed (The user name or password is incorrect)");
    // Message wraps the server's own text, which ErrorMsg gives alone, in a prefix with the error
    // number.
    EXPECT_EQ(E.Message(), u"Wyvern Error #501 Login failed (The user name or password is incorrect)");
  }
  EXPECT_FALSE(Session->Connected());
  // AfterConnect is missing because the login never succeeded, yet the disconnect pair still fires
  // to undo the partial connection.
  EXPECT_EQ(Events, (std::vector<std::string>{"BeforeConnect", "BeforeDisconnect", "AfterDisconnect"}));
  ASSERT_TRUE(Server->WaitForRequests(2));
  const std::vector<int32_t> codes = Server->Codes();
  EXPECT_EQ(codes, (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(Server->CountOf(33), 0);
}

TEST_F(RemoteSessionTest, AnUnreachableAddressIsError1100) {
  // The port must be read before the server is destroyed in the next statement.
  const int32_t port = Server->Port();
  Server.reset();  // nothing listens on the port any more
  Session->SetRemotePort(port);
  try {
    Session->Open();
    FAIL() << "the refused connection was not reported";
  } catch (const EWYVError& E) {
    EXPECT_EQ(E.ErrorCode(), 1100);
    // rfind with position 0 answers 0 only if the message starts with this text, so whatever
    // follows the prefix is left unchecked.
    EXPECT_EQ(E.Message().rfind(u"Wyvern Error #1100 A connection to the server at '127.0.0.1' cannot be established", 0),
              0u);
  }
  EXPECT_FALSE(Session->Connected());
  EXPECT_EQ(Events, (std::vector<std::string>{"BeforeConnect", "BeforeDisconnect", "AfterDisconnect"}));
}

TEST_F(RemoteSessionTest, ARefusedDatabaseIsReportedAndTheSessionStaysConnected) {
  // Code 33 is the request made by OpenDatabase; the login before it gets its normal replies.
  Server->OnNext(33, [](FakeExchange& X) { X.ReplyError(401, u"The database Nowhere does not exist"); });
  Session->Open();
  try {
    Session->OpenDatabase(u"Nowhere");
    FAIL();
  } catch (const EWYVError& E) {
    EXPECT_EQ(E.ErrorCode(), 401);
  }
  EXPECT_TRUE(Session->Connected());
  // A refused database must not stay behind in the session's list.
  EXPECT_EQ(Session->DatabaseCount(), 0);
}

TEST_F(RemoteSessionTest, LiveSettingsReachTheConnectedRemoteSession) {
  // Set before Open, so this value has to be carried over when the remote manager is set up.
  Session->SetRemoteTimeout(120);
  Session->Open();
  auto* remote = dynamic_cast<TWYVRemoteSessionManager*>(Session->SessionManager());
  ASSERT_NE(remote, nullptr);
  EXPECT_EQ(remote->Timeout(), 120);
  EXPECT_EQ(remote->Port(), Server->Port());
  EXPECT_EQ(remote->ConnectionTimeout(), 5);
  // From here on the session is connected, and each setter must change the live manager as well as
  // the component.
  Session->SetRemoteTimeout(90);
  EXPECT_EQ(remote->Timeout(), 90);
  Session->SetRemoteCompression(4);
  EXPECT_EQ(remote->Compression(), 4);
  Session->SetRemotePingInterval(10);
  // The manager does not take 10 as given: it raises the interval to 30.
  EXPECT_EQ(remote->PingInterval(), 30);
}

TEST_F(RemoteSessionTest, ServerInformationAndProcedures) {
  Session->Open();
  EXPECT_EQ(Session->GetRemoteServerVersion(), u"2.26 Build 5");
  EXPECT_EQ(Session->GetRemoteServerName(), u"FakeServer");
  // RemoteParams stays with the session, so this parameter goes out with the call below and is
  // looked up in the recorded frame.
  Session->RemoteParams().CreateParam(ftInteger, u"Days", ptInput).SetValue(int32_t(5));
  // Answers a single request with code 10000. The first Purge uses it up, so the second falls
  // through to the server's reply for unknown requests.
  Server->OnNext(10000, [](FakeExchange& X) { X.Reply(0); });
  Session->CallRemoteProcedure(u"Purge");
  // Unknown requests get error 1103 from this server.
  try {
    Session->CallRemoteProcedure(u"Purge");
    FAIL();
  } catch (const EWYVError& E) {
    EXPECT_EQ(E.ErrorCode(), 1103);
  }
  const std::vector<commstest::FakeFrame> frames = Server->Requests();
  // The fifth frame is the first Purge: two requests open the session, and the version and the
  // name take one each.
  ASSERT_GE(frames.size(), 5u);
  // The name, then one parameter.
  const std::vector<uint8_t>& body = frames[4].Body;
  // Four bytes hold the length, ten hold the five UTF-16 characters of Purge, and four hold the
  // parameter count. The low bytes come first, so byte 0 is 5 and byte 14 is 1.
  ASSERT_GE(body.size(), 4u + 10u + 4u);
  EXPECT_EQ(body[0], 5);
  EXPECT_EQ(body[14], 1);
}

TEST(SessionComponentLocal, ProceduresNeedARemoteSession) {
  comptest::TFakeLocalEngine local;
  TWYVSession session(nullptr);
  session.SetSessionName(u"LocalOnly");
  // A closed session raises too, so the call is repeated after Open to reach the message about the
  // session type.
  EXPECT_THROW(session.CallRemoteProcedure(u"X"), EDatabaseError);  // closed
  session.Open();
  try {
    session.CallRemoteProcedure(u"X");
    FAIL();
  } catch (const EDatabaseError& E) {
    EXPECT_EQ(E.Message(), u"This method requires a remote session");
  }
  // Unlike CallRemoteProcedure, these getters do not raise on a local session; they answer an
  // empty text and 0.
  EXPECT_EQ(session.GetRemoteServerVersion(), u"");
  EXPECT_EQ(session.GetRemoteDateTime(), 0);
}

}  // namespace
}  // namespace wyv
