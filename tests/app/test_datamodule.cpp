// The data module against a scripted server over real TCP on 127.0.0.1.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/commonmethods.h"
#include "app/datamodulemain.h"
#include "app/reachcredentials.h"
#include "comms/fakeserver.h"
#include "engine/comms/wyvcommsstream.h"
#include "engine/components/framework/wyvfwerrors.h"
#include "engine/components/wyvdatabase.h"
#include "engine/components/wyvsession.h"

namespace wyv::test {
namespace {

using commstest::FakeExchange;
using commstest::FakeServer;

// A server signed and keyed as the stored credentials say.
std::unique_ptr<FakeServer> MakeServer() {
  return std::make_unique<FakeServer>(TWYVCommsSettings::Make(DecryptCredential(StoredRemoteSignature),
                                                              DecryptCredential(StoredRemoteEncryptionPassword)));
}

// Pins the settings the module gives its components before any connection is made; no server is
// needed.
TEST(DataModule, StoredSettingsOfTheComponents) {
  TdmMain Module;
  TWYVSession& Session = *Module.DBSession();
  EXPECT_EQ(Session.SessionType(), stRemote);
  EXPECT_TRUE(Session.AutoSessionName());
  // A search from position 0 that returns 0 is a test for the prefix; the rest of the generated
  // name is left open.
  EXPECT_EQ(Session.SessionName().rfind(u"DBSession_", 0), 0u);
  EXPECT_EQ(Session.RemotePort(), 12600);
  EXPECT_EQ(Session.RemoteTimeout(), 120);
  EXPECT_EQ(Session.RemoteConnectionTimeout(), 15);
  EXPECT_FALSE(Session.RemoteEncryption());
  EXPECT_EQ(Session.LocalEncryptionPassword(), u"5EAF32447BE40520993E");
  TWYVDatabase& Database = *Module.DBDatabase();
  EXPECT_EQ(Database.DatabaseName(), u"Notewell");
  EXPECT_EQ(Database.Database(), u"Notewell 5");
  EXPECT_EQ(Database.Session(), &Session);
  EXPECT_EQ(Database.SessionName(), Session.SessionName());
}

// The first string of a request body: an Int32 count, then UTF-16LE.
std::u16string FirstString(const std::vector<uint8_t>& Body) {
  // Too short to hold the count, so there is no string to read.
  if (Body.size() < 4) return {};
  const uint32_t Count = uint32_t(Body[0]) | uint32_t(Body[1]) << 8 | uint32_t(Body[2]) << 16 |
                         uint32_t(Body[3]) << 24;
  std::u16string Text;
  // The second condition stops at the end of the body, so a count larger than the data gives the
  // characters that are there. For two characters the body needs 8 bytes: the last index read is 4
  // + 2 + 1 = 7.
  for (uint32_t i = 0; i < Count && 4 + 2 * i + 1 < Body.size(); ++i) {
    Text.push_back(char16_t(Body[4 + 2 * i] | Body[5 + 2 * i] << 8));
  }
  return Text;
}

// Looks only at the first request with this code. An empty result can mean either that no such
// request came or that its string was empty.
std::u16string FirstStringOf(const FakeServer& Server, int32_t Code) {
  for (const commstest::FakeFrame& Frame : Server.Requests()) {
    if (Frame.Code == Code) return FirstString(Frame.Body);
  }
  return {};
}

TEST(DataModule, ConnectsLogsInAndOpensTheDatabase) {
  auto Server = MakeServer();
  TdmMain Module;
  // The fake server has a port of its own, so the module's stored port must be replaced before
  // connecting.
  Module.SetServerPort(Server->Port());
  std::u16string Message;
  ASSERT_TRUE(Module.ConnectToServer(u"127.0.0.1", Message)) << std::string(Message.begin(), Message.end());
  EXPECT_TRUE(Module.DBSession()->Connected());
  EXPECT_TRUE(Module.DBDatabase()->Connected());
  EXPECT_EQ(FirstStringOf(*Server, 3), DecryptCredential(StoredLoginUser));
  EXPECT_EQ(FirstStringOf(*Server, 33), u"Notewell 5");
  Module.DisconnectFromServer();
  EXPECT_FALSE(Module.DBSession()->Connected());
  EXPECT_FALSE(Module.DBDatabase()->Connected());
  // The server must have received all five requests before their codes are compared; otherwise the
  // last one could still be on its way.
  ASSERT_TRUE(Server->WaitForRequests(5));
  // The order matters: 2, 3 and 33 belong to connecting, 34 and 4 to disconnecting, where the
  // database is closed before the session.
  EXPECT_EQ(Server->Codes(), (std::vector<int32_t>{2, 3, 33, 34, 4}));
}

TEST(DataModule, AnUnreachableServerIsAFailureWithTheEngineText) {
  int32_t Port = 0;
  {
    // The server lives only in this block. Its port was in use a moment ago and has no listener
    // once the block ends, which makes the connection fail.
    auto Server = MakeServer();
    Port = Server->Port();
  }
  TdmMain Module;
  Module.SetServerPort(Port);
  std::u16string Message;
  EXPECT_FALSE(Module.ConnectToServer(u"127.0.0.1", Message));
  // Only the beginning of the message is compared, so the test does not depend on what follows.
  EXPECT_EQ(Message.rfind(u"Wyvern Error #1100 A connection to the server at '127.0.0.1' cannot be established", 0),
            0u);
  EXPECT_FALSE(Module.DBSession()->Connected());
}

TEST(DataModule, ARefusedDatabaseLeavesTheSessionForTheNextTestToClose) {
  auto Server = MakeServer();
  // The scripted error answers one request 33 only, so the second attempt below can succeed on the
  // same server.
  Server->OnNext(33, [](FakeExchange& X) { X.ReplyError(401, u"The database Notewell 5 does not exist"); });
  TdmMain Module;
  Module.SetServerPort(Server->Port());
  std::u16string Message;
  EXPECT_FALSE(Module.ConnectToServer(u"127.0.0.1", Message));
  EXPECT_EQ(Message, u"Wyvern Error #401 The database Notewell 5 does not exist");
  // The login had already succeeded when the database was refused, and the module leaves that
  // session open.
  EXPECT_TRUE(Module.DBSession()->Connected());
  // The next test closes the session first, then connects again.
  Message.clear();
  EXPECT_TRUE(Module.ConnectToServer(u"127.0.0.1", Message));
  ASSERT_TRUE(Server->WaitForRequests(7));
  const std::vector<int32_t> Codes = Server->Codes();
  ASSERT_GE(Codes.size(), 7u);
  // The 4 after the refused 33 is the old session being closed at the start of the second attempt,
  // before the new 2 and 3.
  EXPECT_EQ(std::vector<int32_t>(Codes.begin(), Codes.begin() + 4), (std::vector<int32_t>{2, 3, 33, 4}));
  EXPECT_EQ(std::vector<int32_t>(Codes.end() - 3, Codes.end()), (std::vector<int32_t>{2, 3, 33}));
  Module.DisconnectFromServer();
}

// Closing the session left by the previous test can fail; that failure is
// this test's result, not an error that ends the run.
TEST(DataModule, AFailedCloseOfTheEarlierSessionIsThisTestsFailure) {
  auto Server = MakeServer();
  TdmMain Module;
  Module.SetServerPort(Server->Port());
  std::u16string Message;
  ASSERT_TRUE(Module.ConnectToServer(u"127.0.0.1", Message));
  // Connecting again first closes the open session, which runs this hook. The exception stands for
  // a close that fails.
  Module.DBSession()->BeforeDisconnect = [](TComponent*) { throw EDatabaseError(u"Cannot close now"); };
  Message.clear();
  // Starts as true so that a call that throws, and therefore assigns nothing, cannot pass the
  // check for false.
  bool Result = true;
  EXPECT_NO_THROW(Result = Module.ConnectToServer(u"127.0.0.1", Message));
  EXPECT_FALSE(Result);
  EXPECT_EQ(Message, u"Cannot close now");
  // The hook must go before the real disconnect, which would otherwise throw as well and leave the
  // session open.
  Module.DBSession()->BeforeDisconnect = nullptr;
  Module.DisconnectFromServer();
  EXPECT_FALSE(Module.DBSession()->Connected());
}

}  // namespace
}  // namespace wyv::test
