// A write that waits for another session's transaction while its client
// gives up: the client hears the engine's coded error, the server session
// stops waiting once its connection is gone and never applies the write
// (also when the blocker rolls back afterwards), and once the dead session
// is swept another session's ALTER TABLE gets the table.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/comms/wyvremotesession.h"
#include "engine/foundation/managers/wyvdbmgr.h"
#include "engine/foundation/managers/wyvenginemgr.h"
#include "engine/foundation/managers/wyvstmtmgr.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "tests/support/serverwire.h"
#include "tests/support/sqlsession.h"

namespace wyv::testserver {
namespace {

class ServerBlockedWriteTest : public WireFixture {
 protected:
  std::unique_ptr<TWYVRemoteSessionManager> Client(std::u16string_view Name, int32_t TimeoutMs) {
    auto remote = NewRemote(*ClientEngine);
    remote->SetTimeoutMs(TimeoutMs);
    remote->Open(std::u16string(u"blocked:") + std::u16string(Name), Name, u"");
    remote->Login(AdminName, AdminPassword);
    return remote;
  }
  static void Run(TWYVDatabaseManager& Db, std::u16string_view Text) {
    std::unique_ptr<TWYVStatementManager>(Db.PrepareStatement(Text))->Execute();
  }
  static std::string CountOf(TWYVDatabaseManager& Db, std::u16string_view Text) {
    std::unique_ptr<TWYVStatementManager> statement(Db.PrepareStatement(Text));
    std::unique_ptr<TWYVCursor> cursor(statement->Execute());
    const auto rows = sqlsession::RowsOf(*cursor);
    return rows.size() == 1 ? rows[0].at(0).Text : std::string("?");
  }

  std::unique_ptr<TWYVEngineManager> ClientEngine = TWYVEngineManager::Create();
};

// The blocker's transaction holds Items while the writer's INSERT waits;
// the writer's client times out long before the engine's own wait would
// end.
TEST_F(ServerBlockedWriteTest, AWriteWhoseClientGaveUpIsNeverAppliedAndItsTableIsLetGoWhenSwept) {
  auto blocker = Client(u"Blocker", 20000);
  TWYVDatabaseManager* blockerDb = blocker->OpenDatabase(DatabaseName, ltShared);
  Run(*blockerDb, u"CREATE TABLE Items (Id INTEGER, PRIMARY KEY (Id))");
  Run(*blockerDb, u"INSERT INTO Items VALUES (1)");
  blockerDb->StartTransaction({u"Items"}, 1000);
  Run(*blockerDb, u"INSERT INTO Items VALUES (2)");

  auto writer = Client(u"Writer", 1500);
  TWYVDatabaseManager* writerDb = writer->OpenDatabase(DatabaseName, ltShared);
  std::unique_ptr<TWYVStatementManager> insert(writerDb->PrepareStatement(u"INSERT INTO Items VALUES (3)"));
  int32_t code = 0;
  try {
    insert->Execute();
  } catch (const EWYVException& e) {
    code = e.ErrorCode();
  } catch (const std::exception& e) {
    FAIL() << "not the engine's coded error: " << e.what();
  }
  // The client's own answer to a server that did not answer in time.
  EXPECT_EQ(code, WYV_ERR_REMOTE_CONNECTION_LOST);
  // The statement stays until the end: freeing it would reconnect the
  // writer's client to free the server's object, and a session released
  // as dead by then would be taken up again.

  // The writer's server session ends its request once it sees its
  // connection gone (its connection then lets go of it), long before the
  // engine's own lock wait (32,768 tries) would end.
  EXPECT_TRUE(WaitUntil([&] { return Engine->ConnectedSessionCount() == 1; }));
  blockerDb->Rollback();
  EXPECT_EQ(CountOf(*blockerDb, u"SELECT COUNT(*) FROM Items"), "1");
  EXPECT_EQ(CountOf(*blockerDb, u"SELECT COUNT(*) FROM Items WHERE Id = 3"), "0");

  // Swept, the dead session lets its tables go.
  Engine->SetMaxDeadSessions(0);
  Engine->SetDeadSessionExpiration(0);
  Engine->CheckDeadSessions();
  try {
    Run(*blockerDb, u"ALTER TABLE Items ADD COLUMN Note VARCHAR(10)");
  } catch (const EWYVException& e) {
    FAIL() << "ALTER TABLE: " << ToUtf8(e.Message());
  }
  EXPECT_EQ(CountOf(*blockerDb, u"SELECT COUNT(*) FROM Items WHERE Note IS NULL"), "1");
  blocker->CloseDatabase(blockerDb);
  blocker->Logout();
  blocker->Close();
  insert.reset();
}

}  // namespace
}  // namespace wyv::testserver
