// The lock and buffer-statistics snapshots of a local session: which locks
// and files they list and in which order, the hit ratio's rounding, the
// capacity in steps of 256, appending without a free, and clearing the
// counters, also by RESET SERVER SESSION STATISTICS on a session whose lock
// its caller holds.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/managers/wyvenginemgr.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/local/managers/wyvsessionsnapshots.h"
#include "tests/managers/querytestsupport.h"
#include "tests/support/localtx.h"

namespace wyv {
namespace {

using SnapshotLines = std::vector<std::string>;

class SessionSnapshotsTest : public querytest::QueryFixture {
 protected:
  void SetUp() override {
    QueryFixture::SetUp();
    Run(u"CREATE TABLE Bins (Id INTEGER, Code VARCHAR(10), PRIMARY KEY (Id))");
    Run(u"CREATE TABLE Notes (Id INTEGER, Body CLOB)");
    Insert(u"Bins", {{u"1", u"A"}, {u"2", u"B"}, {u"3", u"C"}});
  }
  SnapshotLines Locks() {
    SnapshotLines lines;
    const TWYVSnapshotList<TWYVLock>& locks = Session->Locks();
    for (int32_t i = 0; i < locks.Count(); ++i)
      lines.push_back(U8(locks[i].DatabaseName) + "|" + U8(locks[i].ObjectName) + "|" + U8(locks[i].ObjectType) + "|" +
                      std::to_string(locks[i].LockType) + "|" + std::to_string(locks[i].Number));
    return lines;
  }
  SnapshotLines Statistics(bool Counters = false) {
    SnapshotLines lines;
    const TWYVSnapshotList<TWYVStatistics>& rows = Session->Statistics();
    for (int32_t i = 0; i < rows.Count(); ++i) {
      const TWYVStatistics& row = rows[i];
      std::string line = U8(row.DatabaseName) + "|" + U8(row.TableName) + "|" + U8(row.BufferManagerName);
      if (Counters)
        line += "|" + std::to_string(row.Hits + row.Misses + row.Reads + row.Writes + row.BytesRead + row.BytesWritten);
      lines.push_back(line);
    }
    return lines;
  }
  std::unique_ptr<TWYVCursor> OpenTable(std::u16string_view Name, bool Exclusive) {
    return std::unique_ptr<TWYVCursor>(Db->OpenTable(u"", Name, /*OpenReadOnly=*/false, Exclusive));
  }
};

TEST(SessionSnapshotHitRatio, TwoDecimalsFromTenThousandthsRoundedToEven) {
  struct Case {
    int64_t Hits;
    int64_t Misses;
    int64_t Raw;
  };
  const Case cases[] = {
      {2, 1, 6700},  {0, 0, 0},       {0, 5, 0},    {5, 0, 10000}, {1, 2, 3300},
      // 0.005 exactly: ten-thousandths 50, then halves away from zero.
      {1, 199, 100},
      // 0.00495: 49.5 ten-thousandths round to even (50), so 0.01 too.
      {99, 19901, 100},
      // 0.00485: 48.5 rounds to even (48), so 0.00.
      {97, 19903, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(StatisticsHitRatio(c.Hits, c.Misses).Raw, c.Raw) << c.Hits << " hits, " << c.Misses << " misses";
}

TEST(SessionSnapshotList, CapacityGrowsInStepsOf256AndNeverShrinks) {
  struct Case {
    int32_t Rows;
    int32_t Capacity;
  };
  for (const Case c : {Case{0, 0}, Case{1, 256}, Case{256, 256}, Case{257, 512}, Case{513, 768}}) {
    TWYVSnapshotList<TWYVLock> list;
    for (int32_t i = 0; i < c.Rows; ++i) list.Add({u"D", u"T", u"Table", 6, i + 1});
    EXPECT_EQ(list.Count(), c.Rows);
    EXPECT_EQ(list.Capacity(), c.Capacity) << c.Rows << " rows";
    list.Free();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.Capacity(), c.Capacity);
  }
}

// A session that has only the Configuration database open lists nothing.
TEST_F(SessionSnapshotsTest, OnlyTheConfigurationDatabaseOpenGivesNoRows) {
  auto other = localtx::NewSession(*Engine, u"Other");
  other->GetLocks();
  other->GetStatistics();
  EXPECT_EQ(other->Locks().Count(), 0);
  EXPECT_EQ(other->Statistics().Count(), 0);
}

// The database shared, the table exclusive, then the two locked rows.
TEST_F(SessionSnapshotsTest, LocksPerObjectAndKindThenRowsInAscendingOrder) {
  // Two cursors, each holding the lock of one row (3, then 1).
  std::unique_ptr<TWYVCursor> cursors[] = {OpenTable(u"Bins", /*Exclusive=*/false),
                                           OpenTable(u"Bins", /*Exclusive=*/false)};
  for (int32_t i = 0; i < 2; ++i) {
    std::unique_ptr<TWYVCursorRow> row = cursors[i]->CreateRow(/*CreateComputedColumns=*/false);
    if (i == 0) cursors[i]->Last(); else cursors[i]->First();
    cursors[i]->GetCurrentRow(*row, /*LockIt=*/false);
    cursors[i]->LockRow(*row, 0, 0);
  }
  Session->FreeLocks();
  Session->GetLocks();
  EXPECT_EQ(Locks(), (SnapshotLines{"Shop|Shop|Database|1|0", "Shop|Bins|Table|1|0", "Shop|Bins|Table|6|1",
                                    "Shop|Bins|Table|6|3"}));
  // A second snapshot without a free lists every lock twice.
  const SnapshotLines once = Locks();
  Session->GetLocks();
  SnapshotLines twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(Locks(), twice);
  Session->FreeLocks();
  EXPECT_EQ(Session->Locks().Count(), 0);
}

// Which lock kinds a snapshot lists for what the session holds: a table
// opened exclusively (type 2); a table in a transaction (type 5) with the
// row it changed taken from the transaction's row locks.
TEST_F(SessionSnapshotsTest, EachHeldLockIsListedWithItsKind) {
  struct Case {
    const char* Name;
    bool Exclusive;
    std::vector<std::u16string> Transaction;  // tables of a started transaction
    int32_t ChangedRow;                       // changed through the cursor (0: none)
    SnapshotLines Expected;
  };
  const Case cases[] = {
      {"exclusive table", true, {}, 0, {"Shop|Shop|Database|1|0", "Shop|Bins|Table|2|0"}},
      {"row changed in a transaction",
       false,
       {u"Bins"},
       2,
       {"Shop|Shop|Database|1|0", "Shop|Bins|Table|1|0", "Shop|Bins|Table|5|0", "Shop|Bins|Table|6|2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::unique_ptr<TWYVCursor> cursor = OpenTable(u"Bins", c.Exclusive);
    if (!c.Transaction.empty()) Db->StartTransaction(c.Transaction, -1);
    if (c.ChangedRow != 0) {
      std::unique_ptr<TWYVCursorRow> row = cursor->CreateRow(/*CreateComputedColumns=*/false);
      cursor->SetRowNumber(c.ChangedRow);
      cursor->GetCurrentRow(*row, /*LockIt=*/true);
      row->Values().Items(cursor->Columns().FindByName(u"Code", true)->Position())->AsString(u"Z");
      cursor->Update(*row);
    }
    Session->FreeLocks();
    Session->GetLocks();
    EXPECT_EQ(Locks(), c.Expected);
    if (!c.Transaction.empty()) Db->Rollback();
  }
}

// Rows and index files for a table without BLOB columns, and the BLOB file
// for one with them.
TEST_F(SessionSnapshotsTest, StatisticsRowsPerFileOfEachOpenTable) {
  std::unique_ptr<TWYVCursor> bins = OpenTable(u"Bins", /*Exclusive=*/false);
  std::unique_ptr<TWYVCursor> notes = OpenTable(u"Notes", /*Exclusive=*/false);
  Session->GetStatistics();
  EXPECT_EQ(Statistics(), (SnapshotLines{"Shop|Bins|Row", "Shop|Bins|Index Page", "Shop|Notes|Row",
                                         "Shop|Notes|Index Page", "Shop|Notes|BLOB Block"}));
  const TWYVStatistics& rows = Session->Statistics()[0];
  EXPECT_GT(rows.MaxBufferSize, 0);
  EXPECT_GE(rows.MaxBufferSize, rows.CurrentBufferSize);
  EXPECT_EQ(rows.HitRatio.Raw, StatisticsHitRatio(rows.Hits, rows.Misses).Raw);
}

// ClearStatistics zeroes the six counters; RESET SERVER SESSION STATISTICS
// does so on its own session even while the session's lock is held, as a
// server's request holds it (the lock does not nest: taking it again would
// wait for ever).
TEST_F(SessionSnapshotsTest, ClearingTheCountersAlsoOnALockedSession) {
  std::unique_ptr<TWYVCursor> bins = OpenTable(u"Bins", /*Exclusive=*/false);
  Rows(*bins);
  Session->GetStatistics();
  ASSERT_NE(Statistics(/*Counters=*/true)[0], "Shop|Bins|Row|0");
  Session->FreeStatistics();
  Session->ClearStatisticsLocked();
  Session->GetStatistics();
  EXPECT_EQ(Statistics(/*Counters=*/true), (SnapshotLines{"Shop|Bins|Row|0", "Shop|Bins|Index Page|0"}));

  Rows(*bins);
  Session->Lock(TWYVEngineManager::NoWaitLimit, TWYVEngineManager::ServerSessionWaitTime);
  std::future<void> reset = std::async(std::launch::async, [&] { Run(u"RESET SERVER SESSION STATISTICS 1"); });
  const bool returned = reset.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  Session->Unlock();
  reset.get();
  EXPECT_TRUE(returned) << "the statement waited for its own session's lock";
  Session->FreeStatistics();
  Session->GetStatistics();
  EXPECT_EQ(Statistics(/*Counters=*/true), (SnapshotLines{"Shop|Bins|Row|0", "Shop|Bins|Index Page|0"}));
}

}  // namespace
}  // namespace wyv
