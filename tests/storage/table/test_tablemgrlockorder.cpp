// The order of the table's transaction lock and row locks between two
// sessions of one process, each in a thread of its own: a transaction writer
// (the transaction lock from its start, then the row) and an autocommit
// writer that locks the row when its edit begins, as a cursor does under the
// pessimistic protocol, both changing the same row until each has made its
// count of changes. Both must make progress, and the transaction writer
// must not be held up by row-lock time-outs; an autocommit change that
// waits for another session's transaction fails within its lock time-out
// and keeps its row locked.
#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "engine/foundation/managers/wyvconfigobject.h"
#include "engine/foundation/text/wyvutf8.h"
#include "tests/support/files.h"
#include "storage/tablemgrtxsupport.h"
#include "tests/support/errors.h"

namespace wyv {
namespace {

using namespace tablemgrtest;

// A table manager whose row-lock waits sleep, as a session's do.
class SleepingTableManager : public TestTableManager {
 public:
  using TestTableManager::TestTableManager;
  void SleepRowLockWait(int32_t Milliseconds) override { TWYVTableManager::SleepRowLockWait(Milliseconds); }
};

// A session of the folder whose managers sleep between row-lock attempts:
// RowLockRetries 15, RowLockWait 20 ms; a row changed since it was read is
// refused (1008), so that no change is lost.
std::unique_ptr<TableSession> LockOrderSession(const std::string& Folder) {
  auto s = std::make_unique<TableSession>(FromUtf8(Folder));
  s->Registry.SetManagerFactory([](TWYVLocalDatabaseServices* Owner, TWYVPrivilegedConfigObject* Object) {
    return std::unique_ptr<TWYVSchemaObjectManager>(
        std::make_unique<SleepingTableManager>(Owner, static_cast<TWYVBaseTable*>(Object)));
  });
  s->Session.RowLockRetries = 15;
  s->Session.RowLockWait = 20;
  s->Session.DetectRowChanges = true;
  return s;
}

// One update of row Number (Ref := Ref + 1) as a cursor makes it: the row
// read, locked for Cursor (kept for the transaction when in one), changed
// and let go. The error code (0: changed).
int32_t LockOrderUpdate(TestTableManager& M, int32_t Number, void* Cursor) {
  auto scratch = M.RowsetManager()->CreateNewRow();
  M.CheckForChanges(false);
  M.ReadRowByNumber(Number, *scratch);
  if (!M.BaseTable().LockState().Contains(lsTransactionLocked)) M.UnlockObject(ltRead);
  int32_t counter = scratch->UpdateCounter();
  const int32_t version = scratch->Version();
  const bool inTransaction = M.BaseTable().ObjectState().Contains(osInTransaction);
  int32_t code = ErrorCodeOf([&] { M.LockAndRefresh(Cursor, Number, inTransaction, false, false, counter, version); });
  if (code != 0) return code;
  TWYVRowsetRowValues values(*M.RowsetManager(), *M.GetColumns());
  values.SetRow(scratch.get());
  values.RowValue(2)->AsInteger(values.RowValue(2)->AsInteger() + 1);
  code = ErrorCodeOf([&] { M.DoUpdate(values, Number, counter, version); });
  values.SetRow(nullptr);
  // The row is let go whether the change went through or not (a lock it
  // could not take back is gone already).
  M.ReleaseRowLock(Number);
  return code;
}

class LockOrderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    A = LockOrderSession(Dir.Path());
    B = LockOrderSession(Dir.Path());
    MA = &A->Open();
    MB = &B->Open();
    A->InsertRows(3);
  }
  void TearDown() override {
    if (A->Table->ObjectState().Contains(osInTransaction)) RollbackTransaction(*A, {A->Table});
  }

  testfiles::TempDirectory Dir;
  std::unique_ptr<TableSession> A;
  std::unique_ptr<TableSession> B;
  TestTableManager* MA = nullptr;
  TestTableManager* MB = nullptr;
  int CursorA = 0;
  int CursorB = 0;
};

// Both writers on row 1 until the transaction writer has committed 300
// times and the autocommit writer changed the row 20 times (a fraction of a
// second when neither waits for the other), for at most 20 seconds. Stalled
// (each waiting for what the other holds until a row-lock attempt of the
// transaction gives up, 300 ms here), the autocommit writer had one change
// in, then waited for the table's transaction lock while holding the row,
// and the transaction writer lost a transaction to every row-lock time-out.
TEST_F(LockOrderTest, ATransactionWriterAndAnAutocommitWriterBothMakeProgress) {
  std::atomic<bool> stop{false};
  std::atomic<int32_t> transactions{0};
  std::atomic<int32_t> autocommits{0};
  std::atomic<int32_t> transactionFailures{0};
  std::atomic<int32_t> unexpected{0};
  std::thread transactionWriter([&] {
    try {
      while (!stop.load()) {
        BeginTransaction(*A, {A->Table});
        if (LockOrderUpdate(*MA, 1, &CursorA) == 0) {
          CommitTransaction(*A, {A->Table}, false);
          ++transactions;
        } else {
          RollbackTransaction(*A, {A->Table});
          ++transactionFailures;
        }
      }
    } catch (...) {
      ++unexpected;
    }
  });
  std::thread autocommitWriter([&] {
    try {
      while (!stop.load()) {
        const int32_t code = LockOrderUpdate(*MB, 1, &CursorB);
        if (code == 0)
          ++autocommits;
        else if (code != WYV_ERR_LOCK && code != WYV_ERR_ROW_LOCK && code != WYV_ERR_ROW_MODIFIED)
          ++unexpected;
      }
    } catch (...) {
      ++unexpected;
    }
  });
  const auto start = std::chrono::steady_clock::now();
  while ((transactions.load() < 300 || autocommits.load() < 20) &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  stop = true;
  transactionWriter.join();
  autocommitWriter.join();
  const std::string counts = std::to_string(transactions.load()) + " transactions, " +
                             std::to_string(transactionFailures.load()) + " failed, " +
                             std::to_string(autocommits.load()) + " autocommit changes";
  EXPECT_EQ(unexpected.load(), 0) << counts;
  EXPECT_GE(transactions.load(), 300) << counts;
  EXPECT_GE(autocommits.load(), 20) << counts;
  EXPECT_LE(transactionFailures.load(), transactions.load() / 10) << counts;
  // Every change of row 1 is there: Ref 10 + one per commit of either.
  EXPECT_EQ(LiveIds(*MB).size(), 3u);
  auto row = MB->RowsetManager()->CreateNewRow();
  MB->ReadRowByNumber(1, *row);
  TWYVRowsetRowValues values(*MB->RowsetManager(), *MB->GetColumns());
  values.SetRow(row.get());
  EXPECT_EQ(values.RowValue(2)->AsInteger(), 10 + transactions.load() + autocommits.load());
  values.SetRow(nullptr);
}

// Session A holds a transaction on the table; B's autocommit change of a row
// it has locked fails with 300 within its lock time-out (RowLockRetries x
// RowLockWait, 300 ms), not after the transaction lock's own retries, and
// B still holds the row after it; once A's transaction ends the change goes
// through.
TEST_F(LockOrderTest, AWaitingAutocommitChangeFailsWithinItsLockTimeout) {
  BeginTransaction(*A, {A->Table});
  ASSERT_EQ(LockOrderUpdate(*MA, 3, &CursorA), 0);
  auto scratch = MB->RowsetManager()->CreateNewRow();
  MB->CheckForChanges(false);
  MB->ReadRowByNumber(2, *scratch);
  MB->UnlockObject(ltRead);
  int32_t counter = scratch->UpdateCounter();
  const int32_t version = scratch->Version();
  ASSERT_TRUE(MB->LockAndRefresh(&CursorB, 2, false, false, false, counter, version));
  TWYVRowsetRowValues values(*MB->RowsetManager(), *MB->GetColumns());
  values.SetRow(scratch.get());
  values.RowValue(2)->AsInteger(21);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ErrorCodeOf([&] { MB->DoUpdate(values, 2, counter, version); }), WYV_ERR_LOCK);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_LT(waited, std::chrono::seconds(3));
  EXPECT_EQ(B->Table->TransactionLockCount(), 0);
  // B holds row 2 again: A cannot have it.
  A->Session.RowLockRetries = 0;
  int32_t counterA = counter;
  EXPECT_EQ(ErrorCodeOf([&] { MA->LockAndRefresh(&CursorA, 2, true, false, false, counterA, version); }),
            WYV_ERR_ROW_LOCK);
  CommitTransaction(*A, {A->Table}, false);
  EXPECT_EQ(ErrorCodeOf([&] { MB->DoUpdate(values, 2, counter, version); }), 0);
  values.SetRow(nullptr);
  EXPECT_TRUE(MB->ReleaseRowLock(2));
  EXPECT_EQ(LiveIds(*MA), (std::set<int32_t>{1, 2, 3}));
}

}  // namespace
}  // namespace wyv
