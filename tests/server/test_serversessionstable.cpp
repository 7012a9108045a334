// The Configuration table ServerSessions on a real server: read by an
// administrator's server session while other clients log in and out, it
// lists every user session from a copy of its identity that the session
// makes under its own guard (the ThreadSanitizer build checks that no
// string is read while its thread writes it), and at the end exactly the
// sessions left.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/comms/wyvremotesession.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/local/managers/wyvlocaldb.h"
#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/catalog/schema/wyvcolumns.h"
#include "engine/foundation/values/wyvvalue.h"
#include "engine/local/storage/cursor/wyvcursor.h"
#include "engine/local/storage/cursor/wyvcursorrow.h"
#include "engine/server/wyvserversession.h"
#include "tests/support/serverwire.h"

namespace wyv::testserver {
namespace {

// The rows of the cursor, refreshed first: each row's Name, User and
// Process joined by "|".
std::vector<std::string> SessionRows(TWYVCursor& Cursor) {
  Cursor.Refresh();
  std::vector<std::string> rows;
  std::unique_ptr<TWYVCursorRow> row = Cursor.CreateRow(/*CreateComputedColumns=*/false);
  auto text = [&](std::u16string_view Column) {
    TWYVValue* value = row->Values().Items(Cursor.Columns().FindByName(Column, true)->Position());
    return value->Null() ? std::string("null") : ToUtf8(value->AsString());
  };
  Cursor.First();
  for (int32_t guard = 0; !Cursor.EoF() && guard < 1000; ++guard) {
    Cursor.GetCurrentRow(*row, /*LockIt=*/false);
    if (row->Number() == 0) break;
    rows.push_back(text(u"Name") + "|" + text(u"User") + "|" + text(u"Process"));
    Cursor.Next();
  }
  return rows;
}

TEST_F(WireFixture, ServerSessionsIsReadWhileSessionsLogInAndOut) {
  auto reader = TWYVEngineSessionManager::Create<TWYVServerUserSessionManager>(*Engine, false, true);
  reader->Open(u"reader:1", u"Reader", u"Reads the sessions");
  reader->Login(AdminName, AdminPassword);
  auto* configuration = dynamic_cast<TWYVLocalDatabaseManager*>(reader->ConfigDatabaseManager());
  ASSERT_NE(configuration, nullptr);
  std::unique_ptr<TWYVCursor> cursor(configuration->OpenTable(u"", u"ServerSessions", /*OpenReadOnly=*/true,
                                                              /*OpenExclusive=*/false));
  ASSERT_NE(cursor, nullptr);

  std::atomic<bool> done{false};
  std::atomic<int32_t> failures{0};
  std::string firstFailure;
  std::thread churn([&] {
    auto clientEngine = TWYVEngineManager::Create();
    for (int32_t i = 0; i < 12; ++i) {
      try {
        auto remote = NewRemote(*clientEngine);
        remote->Open(u"churn:" + IntegerToString(i), u"Churn" + IntegerToString(i), u"Logs in and out");
        remote->Login(AdminName, AdminPassword);
        remote->Logout();
        remote->Close();
      } catch (const EWYVBaseException& e) {
        if (failures++ == 0) firstFailure = ToUtf8(e.Message());
      }
    }
    done = true;
  });
  int32_t reads = 0;
  while (!done || reads == 0) {
    const std::vector<std::string> rows = SessionRows(*cursor);
    EXPECT_NE(std::find(rows.begin(), rows.end(), "Reader|Administrator|reader:1"), rows.end());
    ++reads;
  }
  churn.join();
  EXPECT_EQ(failures.load(), 0) << firstFailure;
  EXPECT_GT(reads, 0);
  ASSERT_TRUE(WaitForSessions(1));
  EXPECT_EQ(SessionRows(*cursor), (std::vector<std::string>{"Reader|Administrator|reader:1"}));
  cursor.reset();
  reader->Logout();
  reader->Close();
}

// The rows of a Configuration table, refreshed first: the named columns'
// texts joined by "|".
std::vector<std::string> TableRows(TWYVCursor& Cursor, std::initializer_list<std::u16string_view> Columns) {
  Cursor.Refresh();
  std::vector<std::string> rows;
  std::unique_ptr<TWYVCursorRow> row = Cursor.CreateRow(/*CreateComputedColumns=*/false);
  Cursor.First();
  for (int32_t guard = 0; !Cursor.EoF() && guard < 1000; ++guard) {
    Cursor.GetCurrentRow(*row, /*LockIt=*/false);
    if (row->Number() == 0) break;
    std::string line;
    for (std::u16string_view column : Columns) {
      TWYVValue* value = row->Values().Items(Cursor.Columns().FindByName(column, true)->Position());
      if (!line.empty()) line += "|";
      line += value->Null() ? std::string("null") : ToUtf8(value->AsString());
    }
    rows.push_back(line);
    Cursor.Next();
  }
  return rows;
}

// Another session's locks and buffer statistics, read with that session
// locked for the time: its shared database lock, and no statistics row
// while it has no table open (the reader's own session lists nothing: it
// has only the Configuration database open).
TEST_F(WireFixture, ServerSessionLocksAndStatisticsListTheOtherSessions) {
  auto reader = TWYVEngineSessionManager::Create<TWYVServerUserSessionManager>(*Engine, false, true);
  reader->Open(u"reader:1", u"Reader", u"");
  reader->Login(AdminName, AdminPassword);
  auto* configuration = dynamic_cast<TWYVLocalDatabaseManager*>(reader->ConfigDatabaseManager());
  ASSERT_NE(configuration, nullptr);
  auto clientEngine = TWYVEngineManager::Create();
  auto remote = NewRemote(*clientEngine);
  remote->Open(u"client:1", u"Client", u"");
  remote->Login(AdminName, AdminPassword);
  TWYVDatabaseManager* database = remote->OpenDatabase(DatabaseName, ltShared);
  ASSERT_NE(database, nullptr);
  {
    std::unique_ptr<TWYVCursor> locks(configuration->OpenTable(u"", u"ServerSessionLocks", true, false));
    EXPECT_EQ(TableRows(*locks, {u"SessionName", u"DatabaseName", u"ObjectName", u"ObjectType", u"LockType", u"Number"}),
              (std::vector<std::string>{"Client|Notewell 5|Notewell 5|Database|Shared|null"}));
    std::unique_ptr<TWYVCursor> statistics(configuration->OpenTable(u"", u"ServerSessionStatistics", true, false));
    EXPECT_EQ(TableRows(*statistics, {u"SessionName", u"DatabaseName", u"TableName", u"BufferMgr"}),
              std::vector<std::string>{});
  }
  remote->CloseDatabase(database);
  remote->Logout();
  remote->Close();
  reader->Logout();
  reader->Close();
}

}  // namespace
}  // namespace wyv::testserver
