// Many idle sessions at once: 200 clients log in and stay, every one of
// them still answers, and when all have logged out the server holds no
// session. (The memory each idle session costs is measured by
// bench/bench_server_sessions.cpp, not here.)
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/comms/wyvremotesession.h"
#include "engine/foundation/managers/wyvdbmgr.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/text/wyvutf8.h"
#include "tests/support/serverwire.h"

namespace wyv::testserver {
namespace {

constexpr int32_t SessionCount = 200;

TEST_F(WireFixture, TwoHundredLoggedInSessionsAllAnswerAndAllLeave) {
  auto clientEngine = TWYVEngineManager::Create();
  std::vector<std::unique_ptr<TWYVRemoteSessionManager>> clients;
  for (int32_t i = 0; i < SessionCount; ++i) {
    auto remote = NewRemote(*clientEngine);
    try {
      remote->Open(u"idle:" + IntegerToString(i), u"Idle", u"Idle session");
      remote->Login(AdminName, AdminPassword);
    } catch (const EWYVBaseException& e) {
      FAIL() << "session " << i << ": " << ToUtf8(e.Message());
    }
    clients.push_back(std::move(remote));
  }
  EXPECT_EQ(Engine->SessionCount(), SessionCount);
  EXPECT_EQ(Engine->ConnectedSessionCount(), SessionCount);

  // Every idle session still answers: it opens and closes the database.
  for (int32_t i = 0; i < SessionCount; ++i) {
    try {
      TWYVDatabaseManager* database = clients[size_t(i)]->OpenDatabase(DatabaseName, ltShared);
      ASSERT_NE(database, nullptr) << "session " << i;
      clients[size_t(i)]->CloseDatabase(database);
    } catch (const EWYVBaseException& e) {
      FAIL() << "session " << i << ": " << ToUtf8(e.Message());
    }
  }

  for (auto& remote : clients) {
    remote->Logout();
    remote->Close();
  }
  clients.clear();
  EXPECT_TRUE(WaitForSessions(0));
  EXPECT_TRUE(WaitUntil([&] { return Engine->ConnectedSessionCount() == 0; }));
}

}  // namespace
}  // namespace wyv::testserver
