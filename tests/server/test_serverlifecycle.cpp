// The server's life: opening starts the log and job sessions and listens on
// real TCP, closing stops both and refuses connections again; an open that
// cannot listen is undone completely.
#include <gtest/gtest.h>

#include "engine/comms/wyvsocketcomp.h"
#include "engine/foundation/wyvenv.h"
#include "engine/foundation/text/wyvformat.h"
#include "tests/support/server.h"
#include "tests/support/errors.h"

namespace wyv::testserver {
namespace {

// Whether a client can connect to 127.0.0.1 at the port.
bool CanConnect(int32_t Port) {
  TWYVClientSocket client;
  client.SetAddress(u"127.0.0.1");
  client.SetPort(Port);
  client.SetConnectTimeout(5000);
  try {
    client.Open();
  } catch (const EWYVBaseException&) {
    return false;
  }
  const bool connected = client.Opened();
  client.Close();
  return connected;
}

using ServerLifecycleTest = ServerFixture;

TEST_F(ServerLifecycleTest, OpenListensAndLogsThenCloseStopsEverything) {
  EXPECT_EQ(Engine->UpTime(), -1);
  Engine->Open();
  ASSERT_TRUE(Engine->Opened());
  EXPECT_GE(Engine->UpTime(), 0);

  // The server's own sessions: named, run as System, not counted.
  const std::u16string processName =
      TWYVEnvironment::GetComputerName() + u":" + IntegerToString(TWYVEnvironment::GetProcessID());
  ASSERT_NE(Engine->LogSession(), nullptr);
  ASSERT_NE(Engine->JobSession(), nullptr);
  EXPECT_EQ(Engine->LogSession()->Name(), u"LogManager");
  EXPECT_EQ(Engine->LogSession()->Description(), u"Log Manager Session");
  EXPECT_EQ(Engine->LogSession()->ProcessName(), processName);
  EXPECT_EQ(Engine->JobSession()->Name(), u"JobManager");
  EXPECT_EQ(Engine->JobSession()->Description(), u"Job Manager Session");
  EXPECT_EQ(Engine->JobSession()->CurrentUserName(), u"System");
  EXPECT_EQ(Engine->SessionCount(), 0);

  const int32_t port = Engine->ServerSocket().SocketWrapper().LocalPort();
  ASSERT_GT(port, 0);
  EXPECT_TRUE(CanConnect(port));

  Engine->Close();
  EXPECT_FALSE(Engine->Opened());
  EXPECT_EQ(Engine->UpTime(), -1);
  EXPECT_EQ(Engine->LogSession(), nullptr);
  EXPECT_EQ(Engine->JobSession(), nullptr);
  EXPECT_EQ(Engine->SessionManagerCount(), 0);
  EXPECT_FALSE(CanConnect(port));

  const std::vector<TWYVLogEvent> started = LogEventsWithCode(WYV_FC_START_SERVER);
  const std::vector<TWYVLogEvent> stopped = LogEventsWithCode(WYV_FC_STOP_SERVER);
  ASSERT_EQ(started.size(), 1u);
  ASSERT_EQ(stopped.size(), 1u);
  for (const TWYVLogEvent* e : {&started[0], &stopped[0]}) {
    EXPECT_EQ(e->Category, lcInformation);
    EXPECT_EQ(e->ErrorCode, 0);
    EXPECT_EQ(e->Description, u"");
    EXPECT_EQ(e->SessionName, u"LogManager");
    EXPECT_EQ(e->UserName, u"System");
  }

  // A second open starts afresh.
  Engine->Open();
  EXPECT_TRUE(CanConnect(Engine->ServerSocket().SocketWrapper().LocalPort()));
  Engine->Close();
}

TEST_F(ServerLifecycleTest, AnOpenThatCannotListenIsUndone) {
  // Another listener holds the port.
  TWYVServerSocket holder;
  holder.SetAddress(u"127.0.0.1");
  holder.SetPort(0);
  holder.Open();
  const int32_t port = holder.SocketWrapper().LocalPort();
  ASSERT_GT(port, 0);
  Engine->SetPort(port);

  const auto [code, message] = ErrorOf([&] { Engine->Open(); });
  EXPECT_EQ(code, 505);
  // The socket's own message is the reason in parentheses.
  const std::u16string prefix = u"The Wyvern server cannot be started (Socket error: ";
  EXPECT_EQ(message.substr(0, prefix.size()), prefix) << ToUtf8(message);
  EXPECT_EQ(message.back(), u')');
  EXPECT_NE(message.find(u"bind"), std::u16string::npos) << ToUtf8(message);

  EXPECT_FALSE(Engine->Opened());
  EXPECT_EQ(Engine->LogSession(), nullptr);
  EXPECT_EQ(Engine->JobSession(), nullptr);
  EXPECT_EQ(Engine->SessionManagerCount(), 0);
  EXPECT_EQ(Engine->UpTime(), -1);

  const std::vector<TWYVLogEvent> failures = LogEventsWithCode(WYV_FC_START_SERVER);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].Category, lcError);
  EXPECT_EQ(failures[0].ErrorCode, 505);
  EXPECT_EQ(failures[0].Description, message);
  EXPECT_TRUE(LogEventsWithCode(WYV_FC_STOP_SERVER).empty());

  // Once the port is free the same engine starts.
  holder.Close();
  Engine->Open();
  EXPECT_TRUE(Engine->Opened());
  EXPECT_TRUE(CanConnect(port));
}

TEST_F(ServerLifecycleTest, ClosingFreesTheSessionsOfClientsWithTheirEvents) {
  Engine->Open();
  FakeConnection connection;
  ConnectAndLogin(connection);
  TakeEvents();
  Engine->Close();
  EXPECT_EQ(Engine->SessionManagerCount(), 0);
  // The engine takes the sessions out of its registry before it frees them.
  const std::vector<SessionEvent> expected = {{meLogout, 0}, {meClose, 0}};
  EXPECT_EQ(TakeEvents(), expected);
}

}  // namespace
}  // namespace wyv::testserver
