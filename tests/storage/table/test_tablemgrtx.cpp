// Table-manager transactions, writes and row locks over real files: the
// row-lock protocol (attempts and waits, owners, the locks a transaction
// keeps, exclusive tables, inserted rows, changed and deleted rows) within
// one process and against a second process; commits of two tables through
// the redo journal when a table file write fails before and after the
// journal's commit mark; the Writing flag of an exclusive table whose full
// cache writes one file alone; two sessions in threads writing and reading
// one table.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/local/storage/journal/wyvredojournal.h"
#include "engine/local/storage/table/wyvrowlocks.h"
#include "platform/wyvfiles.h"
#include "tests/support/errors.h"
#include "storage/tablemgrtxsupport.h"
#include "tests/support/faults.h"
#include "tests/support/files.h"

namespace wyv {
namespace {

using namespace tablemgrtest;
using testfiles::TempDirectory;

// Two sessions A and B of one database, "Orders" open in both, 3 rows.
class RowLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    A = std::make_unique<TableSession>(FromUtf8(Dir.Path()));
    B = std::make_unique<TableSession>(FromUtf8(Dir.Path()));
    MA = &A->Open();
    MB = &B->Open();
    A->InsertRows(3);
  }
  void TearDown() override {
    if (A->Table->ObjectState().Contains(osInTransaction)) RollbackTransaction(*A, {A->Table});
  }
  // B's own attempt at the row, with no retries and released at once.
  bool BCanLock(int32_t Row) {
    B->Session.RowLockRetries = 0;
    if (!MB->TryLockRow(B.get(), Row, false)) return false;
    EXPECT_TRUE(MB->ReleaseRowLock(Row));
    return true;
  }
  int32_t LockInA(void* Owner, int32_t Row, bool Keep, bool Detect = false, bool Ignore = false) {
    const RowIdentity id = IdentityOf(*MA, Row);
    int32_t counter = id.UpdateCounter;
    return ErrorCodeOf([&] { MA->LockAndRefresh(Owner, Row, Keep, Detect, Ignore, counter, id.Version); });
  }

  TempDirectory Dir;
  std::unique_ptr<TableSession> A;
  std::unique_ptr<TableSession> B;
  TestTableManager* MA = nullptr;
  TestTableManager* MB = nullptr;
  int Cursor1 = 0;
  int Cursor2 = 0;
};

// A row another session holds: RowLockRetries attempts (at least one), a
// wait of RowLockWait between two of them, then 1005.
TEST_F(RowLockTest, RetriesMakeThatManyAttemptsAndWaitOnlyBetweenThem) {
  struct Case {
    int32_t Retries;
    int32_t Attempts;
    std::vector<int32_t> Waits;
  };
  const Case cases[] = {{0, 1, {}}, {1, 1, {}}, {3, 3, {25, 25}}};
  ASSERT_TRUE(MB->TryLockRow(B.get(), 2, false));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Retries);
    A->Session.RowLockRetries = c.Retries;
    A->Session.RowLockWait = 25;
    MA->LockAttempts = 0;
    MA->Waits.clear();
    EXPECT_EQ(LockInA(&Cursor1, 2, false), WYV_ERR_ROW_LOCK);
    EXPECT_EQ(MA->LockAttempts, c.Attempts);
    EXPECT_EQ(MA->Waits, c.Waits);
    EXPECT_EQ(MA->RowLocks()->Count(), 0);
  }
  // Once B lets go, the first attempt succeeds.
  EXPECT_TRUE(MB->ReleaseRowLock(2));
  MA->LockAttempts = 0;
  EXPECT_EQ(LockInA(&Cursor1, 2, false), 0);
  EXPECT_EQ(MA->LockAttempts, 1);
  EXPECT_FALSE(BCanLock(2));
}

TEST_F(RowLockTest, AnotherCursorOfTheSessionGets1005AndTheSameCursorFalse) {
  const RowIdentity id = IdentityOf(*MA, 1);
  int32_t counter = id.UpdateCounter;
  EXPECT_TRUE(MA->LockAndRefresh(&Cursor1, 1, false, false, false, counter, id.Version));
  MA->LockAttempts = 0;
  EXPECT_FALSE(MA->LockAndRefresh(&Cursor1, 1, false, false, false, counter, id.Version));
  EXPECT_EQ(MA->LockAttempts, 0);  // nothing taken again
  EXPECT_EQ(LockInA(&Cursor2, 1, false), WYV_ERR_ROW_LOCK);
  EXPECT_EQ(MA->RowLocks()->Count(), 1);
  MA->Unlock(1);
  EXPECT_TRUE(BCanLock(1));
  // Unlocking a row that is not locked: 1006.
  EXPECT_EQ(ErrorCodeOf([&] { MA->Unlock(1); }), WYV_ERR_ROW_UNLOCK);
}

// Inside a transaction a released lock with the keep flag stays until the
// transaction ends; one without it goes at once; UnlockAll of an owner
// does nothing inside a transaction.
TEST_F(RowLockTest, LocksKeptForTheTransactionLastUntilCommitOrRollback) {
  struct Case {
    const char* Name;
    bool Commit;
  };
  for (const Case& c : {Case{"commit", true}, Case{"rollback", false}}) {
    SCOPED_TRACE(c.Name);
    BeginTransaction(*A, {A->Table});
    EXPECT_EQ(LockInA(&Cursor1, 1, true), 0);
    EXPECT_EQ(LockInA(&Cursor1, 2, false), 0);
    MA->Unlock(1);
    MA->Unlock(2);
    EXPECT_EQ(MA->TransactionRowLocks()->Count(), 1);
    EXPECT_FALSE(BCanLock(1));
    EXPECT_TRUE(BCanLock(2));
    // The same session takes the kept lock back without an attempt.
    MA->LockAttempts = 0;
    EXPECT_EQ(LockInA(&Cursor2, 1, false), 0);
    EXPECT_EQ(MA->LockAttempts, 0);
    EXPECT_EQ(MA->TransactionRowLocks()->Count(), 0);
    MA->UnlockAll(&Cursor2);  // inside a transaction: nothing
    EXPECT_EQ(MA->RowLocks()->Count(), 1);
    MA->Unlock(1);  // the keep flag came along
    EXPECT_EQ(MA->TransactionRowLocks()->Count(), 1);
    if (c.Commit)
      CommitTransaction(*A, {A->Table}, true);
    else
      RollbackTransaction(*A, {A->Table});
    EXPECT_EQ(MA->TransactionRowLocks()->Count(), 0);
    EXPECT_TRUE(BCanLock(1));
  }
}

// A row inserted in a transaction is kept among the transaction's locks
// until it ends. An appended row is kept without its region lock: B may
// take the region, yet finds no row there before the commit. A row that
// reuses a deleted slot holds its region lock.
TEST_F(RowLockTest, AnInsertedRowStaysLockedUntilTheTransactionEnds) {
  struct Case {
    const char* Name;
    bool Reuse;
    int32_t Id;
    int32_t Row;
  };
  for (const Case& c : {Case{"appended", false, 4, 4}, Case{"reusing a deleted slot", true, 5, 2}}) {
    SCOPED_TRACE(c.Name);
    if (c.Reuse) ChangeRow(*MA, 2, true);
    BeginTransaction(*A, {A->Table});
    ASSERT_EQ(InsertRow(*MA, c.Id), c.Row);  // DoInsert keeps its row
    EXPECT_TRUE(MA->TransactionRowLocks()->Find(c.Row));
    EXPECT_EQ(MA->RowLocks()->Count(), 0);
    EXPECT_EQ(BCanLock(c.Row), !c.Reuse);
    if (!c.Reuse) {
      int32_t counter = 0;
      EXPECT_EQ(ErrorCodeOf([&] { MB->LockAndRefresh(B.get(), c.Row, false, false, false, counter, 0); }),
                WYV_ERR_ROW_DELETED);
      EXPECT_EQ(MB->RowLocks()->Count(), 0);
    }
    MA->LockAttempts = 0;
    MA->KeepInsertedRowLocked(c.Row);  // already kept: nothing more
    EXPECT_EQ(MA->LockAttempts, 0);
    EXPECT_EQ(MA->TransactionRowLocks()->Count(), 1);
    CommitTransaction(*A, {A->Table}, false);
    EXPECT_EQ(MA->TransactionRowLocks()->Count(), 0);
    EXPECT_TRUE(BCanLock(c.Row));
  }
  EXPECT_EQ(LiveIds(*MB), (std::set<int32_t>{1, 3, 4, 5}));
}

// A cursor of the same session that locks the appended row takes its
// region lock, which holds past the commit until the cursor lets it go.
TEST_F(RowLockTest, ACursorLockOnAnAppendedRowOutlivesTheCommit) {
  BeginTransaction(*A, {A->Table});
  ASSERT_EQ(InsertRow(*MA, 4), 4);
  EXPECT_EQ(LockInA(&Cursor1, 4, false), 0);
  EXPECT_EQ(MA->TransactionRowLocks()->Count(), 0);
  CommitTransaction(*A, {A->Table}, false);
  EXPECT_FALSE(BCanLock(4));
  MA->Unlock(4);
  EXPECT_TRUE(BCanLock(4));
}

// A changed or deleted row found when the lock is taken: the lock goes
// again and 1007 / 1008 is raised; a change counts only when detected.
TEST_F(RowLockTest, ChangedAndDeletedRowsAreReportedAndNotLocked) {
  struct Case {
    const char* Name;
    bool Delete;
    bool Detect;
    bool SessionDetect;
    bool Ignore;
    int32_t Code;
  };
  const Case cases[] = {
      {"deleted", true, false, false, false, WYV_ERR_ROW_DELETED},
      {"deleted, ignoring changes", true, false, false, true, WYV_ERR_ROW_DELETED},
      {"changed, not detected", false, false, false, false, 0},
      {"changed, detected by the call", false, true, false, false, WYV_ERR_ROW_MODIFIED},
      {"changed, detected by the session", false, false, true, false, WYV_ERR_ROW_MODIFIED},
      {"changed, detected but ignored", false, true, false, true, 0},
  };
  int32_t row = 0;
  A->InsertRows(int32_t(std::size(cases)), 10);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ++row;
    const RowIdentity seen = IdentityOf(*MA, row);  // what A cached
    ChangeRow(*MB, row, c.Delete);
    A->Session.DetectRowChanges = c.SessionDetect;
    int32_t counter = seen.UpdateCounter;
    EXPECT_EQ(ErrorCodeOf([&] { MA->LockAndRefresh(&Cursor1, row, true, c.Detect, c.Ignore, counter, seen.Version); }),
              c.Code);
    EXPECT_EQ(MA->RowLocks()->Find(row), c.Code == 0);
    EXPECT_EQ(BCanLock(row), c.Code != 0);
    counter = seen.UpdateCounter;
    EXPECT_EQ(ErrorCodeOf([&] { MA->Refresh(row, seen.Version, c.Detect, c.Ignore, counter); }), c.Code);
    if (c.Code == 0) MA->Unlock(row);
  }
  // Another version in the same slot counts as deleted.
  const RowIdentity id = IdentityOf(*MA, 9);
  int32_t counter = id.UpdateCounter;
  EXPECT_EQ(ErrorCodeOf([&] { MA->Refresh(9, id.Version + 1, false, false, counter); }), WYV_ERR_ROW_DELETED);
  EXPECT_EQ(ErrorCodeOf([&] { MA->Refresh(999, id.Version, false, false, counter); }), WYV_ERR_ROW_DELETED);
  // CheckLockVisibility: a row no longer at the locked number.
  EXPECT_EQ(LockInA(&Cursor1, 9, false), 0);
  EXPECT_EQ(ErrorCodeOf([&] { MA->CheckLockVisibility(9, 10); }), WYV_ERR_ROW_NOT_VISIBLE);
  EXPECT_TRUE(BCanLock(9));
  EXPECT_FALSE(A->Table->LockState().Contains(lsReadLocked));
}

// Refresh right after the lock's check answers from it, and checks again
// whenever anything came between: another version or counter asked, the
// row written behind the change path (the rows file's counter moved), the
// transaction ended and another session's change made before the next one
// (the lock, kept past the commit, was no bar to the test's direct write).
TEST_F(RowLockTest, ARefreshAfterTheLockChecksAgainWhenAnythingCameBetween) {
  enum TBetween { bNothing, bOtherVersion, bDeletedBehind, bChangedBehind, bCommitted };
  struct Case {
    const char* Name;
    TBetween Between;
    bool Detect;
    int32_t Code;
  };
  const Case cases[] = {
      {"nothing", bNothing, true, 0},
      {"another version asked", bOtherVersion, false, WYV_ERR_ROW_DELETED},
      {"deleted behind the change path", bDeletedBehind, false, WYV_ERR_ROW_DELETED},
      {"changed behind the change path, detected", bChangedBehind, true, WYV_ERR_ROW_MODIFIED},
      {"changed behind the change path, not detected", bChangedBehind, false, 0},
      {"committed, deleted by B", bCommitted, false, WYV_ERR_ROW_DELETED},
  };
  int32_t row = 0;
  A->InsertRows(int32_t(std::size(cases)), 10);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ++row;
    BeginTransaction(*A, {A->Table});
    const RowIdentity seen = IdentityOf(*MA, row);
    ASSERT_EQ(LockInA(&Cursor1, row, /*Keep=*/true), 0);
    int32_t version = seen.Version;
    switch (c.Between) {
      case bNothing: break;
      case bOtherVersion: ++version; break;
      case bDeletedBehind: ChangeRow(*MA, row, true); break;
      case bChangedBehind: ChangeRow(*MA, row, false); break;
      case bCommitted:
        CommitTransaction(*A, {A->Table}, false);
        ChangeRow(*MB, row, true);
        BeginTransaction(*A, {A->Table});
        break;
    }
    int32_t counter = seen.UpdateCounter;
    EXPECT_EQ(ErrorCodeOf([&] { MA->Refresh(row, version, c.Detect, false, counter); }), c.Code);
    RollbackTransaction(*A, {A->Table});
  }
}

// Under the transaction lock a row's check reads the row without a look at
// the headers first (no other session writes the table meanwhile); its
// answers are those of the check with the look, a change B committed
// before the transaction began included. Outside a transaction every
// check looks.
TEST_F(RowLockTest, RowChecksUnderTheTransactionLockSkipOnlyTheLookAtTheHeaders) {
  A->InsertRows(4, 10);
  struct Case {
    const char* Name;
    bool InTransaction;
    bool DeletedByB;  // committed by B before A's check
    int32_t Code;
    int64_t Unlooked;  // checks made without the look
  };
  const Case cases[] = {
      {"autocommit", false, false, 0, 0},
      {"autocommit, deleted by B", false, true, WYV_ERR_ROW_DELETED, 0},
      {"transaction", true, false, 0, 1},
      {"transaction, deleted by B before it began", true, true, WYV_ERR_ROW_DELETED, 1},
  };
  int32_t row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ++row;
    const RowIdentity seen = IdentityOf(*MA, row);
    if (c.DeletedByB) ChangeRow(*MB, row, true);
    if (c.InTransaction) BeginTransaction(*A, {A->Table});
    const int64_t before = MA->RowChecksWithoutLook();
    int32_t counter = seen.UpdateCounter;
    EXPECT_EQ(ErrorCodeOf([&] { MA->LockAndRefresh(&Cursor1, row, true, false, false, counter, seen.Version); }),
              c.Code);
    EXPECT_EQ(MA->RowChecksWithoutLook() - before, c.Unlooked);
    if (c.Code == 0) {
      EXPECT_FALSE(BCanLock(row)) << "the row's lock is held as before";
      EXPECT_TRUE(MA->ReleaseRowLock(row));
    }
    if (c.InTransaction) RollbackTransaction(*A, {A->Table});
    if (c.Code == 0) {
      EXPECT_TRUE(BCanLock(row)) << "and let go at the end";
    }
  }
}

// A lock's check answers from the header a walk read while the session
// holds the table against other writers and the rows file is as it was
// at the read; a read of another row or file, outside a transaction, or
// followed by a change of the rows file, is not taken: the row is read.
TEST_F(RowLockTest, ALockChecksFromTheWalksReadOnlyWhileTheRowsFileIsAsRead) {
  A->InsertRows(4, 10);
  A->Session.DetectRowChanges = true;
  enum class Then { Nothing, Updated, Deleted };
  struct Case {
    const char* Name;
    bool InTransaction;
    int32_t ReadRow;   // the row the read is of: 0 the locked one, else its offset
    bool OtherFile;    // the read names another rows file
    int32_t ReadStatus;  // the status the read says
    Then After;        // what the session does to the row after the read
    int32_t Code;
    int64_t FromRead;
  };
  const Case cases[] = {
      {"the row as read", true, 0, false, 0, Then::Nothing, 0, 1},
      {"read as deleted", true, 0, false, 1, Then::Nothing, WYV_ERR_ROW_DELETED, 1},
      {"updated since the read", true, 0, false, 0, Then::Updated, WYV_ERR_ROW_MODIFIED, 0},
      {"deleted since the read", true, 0, false, 0, Then::Deleted, WYV_ERR_ROW_DELETED, 0},
      {"a read of the next row", true, 1, false, 1, Then::Nothing, 0, 0},
      {"a read of another file", true, 0, true, 1, Then::Nothing, 0, 0},
      {"outside a transaction", false, 0, false, 1, Then::Nothing, 0, 0},
  };
  int32_t row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ++row;
    if (c.InTransaction) BeginTransaction(*A, {A->Table});
    const RowIdentity seen = IdentityOf(*MA, row);
    const TWYVRowRead read{c.OtherFile ? MB->RowsetManager() : MA->RowsetManager(), row + c.ReadRow, c.ReadStatus,
                           seen.Version, seen.UpdateCounter, MA->RowsetManager()->StateSerial()};
    if (c.After != Then::Nothing) ChangeRow(*MA, row, c.After == Then::Deleted);
    const int64_t before = MA->RowChecksFromRead();
    int32_t counter = seen.UpdateCounter;
    EXPECT_EQ(ErrorCodeOf([&] { MA->LockAndRefreshAsRead(&Cursor1, row, true, counter, seen.Version, read); }),
              c.Code);
    EXPECT_EQ(MA->RowChecksFromRead() - before, c.FromRead);
    if (c.Code == 0) {
      EXPECT_FALSE(BCanLock(row)) << "the row's lock is held as before";
      EXPECT_TRUE(MA->ReleaseRowLock(row));
    } else {
      EXPECT_FALSE(MA->RowLocks()->Find(row)) << "the lock goes with the error";
    }
    if (c.InTransaction) RollbackTransaction(*A, {A->Table});
  }
}

TEST(RowLockExclusiveTest, AnExclusiveTableTakesNoRowLocks) {
  TempDirectory dir;
  TableSession a(FromUtf8(dir.Path()));
  TestTableManager& m = a.Open(ltExclusive);
  a.InsertRows(2);
  int owner = 0;
  const RowIdentity id = IdentityOf(m, 1);
  int32_t counter = id.UpdateCounter;
  EXPECT_TRUE(m.LockAndRefresh(&owner, 1, true, false, false, counter, id.Version));
  EXPECT_EQ(m.LockAttempts, 0);
  EXPECT_EQ(m.RowLocks()->Count(), 0);
  EXPECT_TRUE(m.ReleaseRowLock(1));
  EXPECT_NO_THROW(m.Unlock(2));
  EXPECT_NO_THROW(m.UnlockAll(&owner));
}

// A real second process holds row 2: this session gets 1005 after one
// attempt, and the row once the other process let go.
TEST_F(RowLockTest, ARowLockedByAnotherProcessRefusesUntilReleased) {
  const PipedChild child = ForkPipedChild([&](int Release, int Locked) {
    int code = 0;
    try {
      TableSession s(FromUtf8(Dir.Path()));
      TestTableManager& m = s.Open();
      int owner = 0;
      const char c = m.TryLockRow(&owner, 2, false) ? 'y' : 'n';
      if (write(Locked, &c, 1) != 1) code = 2;
      char go = 0;
      if (read(Release, &go, 1) != 1) code = 3;
      if (!m.ReleaseRowLock(2)) code = 4;
      const char done = 'd';
      if (write(Locked, &done, 1) != 1) code = 5;
      char end = 0;
      if (read(Release, &end, 1) != 1) code = 6;
    } catch (...) {
      code = 7;
    }
    return code;
  });
  ASSERT_GE(child.Pid, 0);
  const int locked = child.FromChild;
  const int release = child.ToChild;
  char c = 0;
  ASSERT_EQ(read(locked, &c, 1), 1);
  ASSERT_EQ(c, 'y');
  A->Session.RowLockRetries = 0;
  MA->LockAttempts = 0;
  EXPECT_EQ(LockInA(&Cursor1, 2, false), WYV_ERR_ROW_LOCK);
  EXPECT_EQ(MA->LockAttempts, 1);
  EXPECT_EQ(LockInA(&Cursor1, 1, false), 0);  // other rows are free
  ASSERT_EQ(write(release, "g", 1), 1);
  ASSERT_EQ(read(locked, &c, 1), 1);
  EXPECT_EQ(LockInA(&Cursor1, 2, false), 0);  // while the process still lives
  ASSERT_EQ(write(release, "e", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(child.Pid, &status, 0), child.Pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  close(locked);
  close(release);
}

// --- Lock escalation of a large transaction -------------------------------------------

// A holds Count rows (from First) for its transaction, as deletes and
// updates leave them: locked with the keep flag, then released.
void KeepRowsInA(TestTableManager& M, void* Owner, int32_t First, int32_t Count) {
  for (int32_t row = First; row < First + Count; ++row) {
    const RowIdentity id = IdentityOf(M, row);
    int32_t counter = id.UpdateCounter;
    ASSERT_TRUE(M.LockAndRefresh(Owner, row, true, false, false, counter, id.Version)) << row;
    M.Unlock(row);
  }
}

constexpr int32_t Escalation = TWYVTableManager::RowLockEscalation;

// Past RowLockEscalation locks the transaction holds every row of the
// table in a few ranges and takes no region lock per row; B is refused
// every row until the transaction ends, by commit or rollback.
TEST_F(RowLockTest, ATransactionHoldingManyRowsLocksTheTableRowsAsRanges) {
  A->InsertRows(2 * Escalation + 100, 4);
  for (const bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    BeginTransaction(*A, {A->Table});
    KeepRowsInA(*MA, &Cursor1, 1, Escalation);
    EXPECT_FALSE(MA->RowLocksEscalated());
    EXPECT_TRUE(BCanLock(Escalation + 10));
    MA->LockAttempts = 0;
    KeepRowsInA(*MA, &Cursor1, Escalation + 1, Escalation + 50);
    EXPECT_TRUE(MA->RowLocksEscalated());
    EXPECT_EQ(MA->LockAttempts, 0);  // no region lock per row any more
    EXPECT_EQ(MA->TransactionRowLocks()->Count(), 2 * Escalation + 50);
    for (const int32_t row : {1, Escalation + 1, 2 * Escalation + 50, 2 * Escalation + 60}) {
      SCOPED_TRACE(row);
      EXPECT_FALSE(BCanLock(row));
    }
    // Within the session the record of each row still decides.
    EXPECT_EQ(LockInA(&Cursor2, 2 * Escalation + 60, false), 0);
    EXPECT_EQ(LockInA(&Cursor1, 2 * Escalation + 60, false), WYV_ERR_ROW_LOCK);
    MA->Unlock(2 * Escalation + 60);
    if (commit)
      CommitTransaction(*A, {A->Table}, false);
    else
      RollbackTransaction(*A, {A->Table});
    EXPECT_FALSE(MA->RowLocksEscalated());
    EXPECT_EQ(MA->TransactionRowLocks()->Count(), 0);
    for (const int32_t row : {1, Escalation + 1, 2 * Escalation + 60}) {
      SCOPED_TRACE(row);
      EXPECT_TRUE(BCanLock(row));
    }
  }
}

// Rows held scattered (every third) escalate into one range per gap: a row in
// any gap, before, between or after them, is inside the ranges (kept
// without a lock object or a region lock of its own), a row held before
// the escalation keeps its lock object, and B is refused both.
TEST_F(RowLockTest, EscalatedRangesAnswerEveryGapBetweenScatteredRows) {
  const int32_t last = 3 * Escalation + 30;
  A->InsertRows(last, 4);
  BeginTransaction(*A, {A->Table});
  for (int32_t i = 0; i < Escalation; ++i) KeepRowsInA(*MA, &Cursor1, 2 + 3 * i, 1);
  // Held: 2, 5, .., 3 * Escalation - 1; the next lock escalates.
  KeepRowsInA(*MA, &Cursor1, last, 1);
  ASSERT_TRUE(MA->RowLocksEscalated());
  MA->LockAttempts = 0;
  const std::vector<int32_t> gaps = {1, 3, 4, 3 * Escalation / 2, 3 * Escalation - 2, 3 * Escalation, last - 1};
  for (const int32_t row : gaps) KeepRowsInA(*MA, &Cursor1, row, 1);
  EXPECT_EQ(MA->LockAttempts, 0);
  for (const int32_t row : gaps) {
    SCOPED_TRACE(row);
    TWYVRowLock* kept = nullptr;
    ASSERT_TRUE(MA->TransactionRowLocks()->Find(row, kept));
    EXPECT_EQ(kept, nullptr);
    EXPECT_FALSE(BCanLock(row));
  }
  for (const int32_t row : {2, 5, 3 * Escalation - 1}) {
    SCOPED_TRACE(row);
    TWYVRowLock* kept = nullptr;
    ASSERT_TRUE(MA->TransactionRowLocks()->Find(row, kept));
    EXPECT_NE(kept, nullptr);
    EXPECT_FALSE(BCanLock(row));
  }
  CommitTransaction(*A, {A->Table}, false);
  EXPECT_FALSE(MA->RowLocksEscalated());
  for (const int32_t row : {1, 2, 3 * Escalation / 2, last}) {
    SCOPED_TRACE(row);
    EXPECT_TRUE(BCanLock(row));
  }
}

// A row kept inside the ranges is recorded without a lock object; another
// cursor of the session takes it back (the first one is refused it), it
// goes back to the transaction when that cursor lets go, and B gets it
// after the commit.
TEST_F(RowLockTest, AKeptRowInsideTheRangesIsTakenBackAndKeptAgain) {
  A->InsertRows(Escalation + 100, 4);
  BeginTransaction(*A, {A->Table});
  KeepRowsInA(*MA, &Cursor1, 1, Escalation + 20);
  ASSERT_TRUE(MA->RowLocksEscalated());
  const int32_t row = Escalation + 10;
  TWYVRowLock* kept = nullptr;
  ASSERT_TRUE(MA->TransactionRowLocks()->Find(row, kept));
  EXPECT_EQ(kept, nullptr);
  EXPECT_EQ(LockInA(&Cursor2, row, false), 0);
  EXPECT_FALSE(MA->TransactionRowLocks()->Find(row));
  EXPECT_EQ(LockInA(&Cursor1, row, false), WYV_ERR_ROW_LOCK);
  EXPECT_FALSE(BCanLock(row));
  MA->Unlock(row);
  EXPECT_TRUE(MA->TransactionRowLocks()->Find(row));
  EXPECT_EQ(MA->TransactionRowLocks()->Count(), Escalation + 20);
  EXPECT_FALSE(BCanLock(row));
  CommitTransaction(*A, {A->Table}, false);
  EXPECT_EQ(MA->TransactionRowLocks()->Count(), 0);
  EXPECT_FALSE(MA->RowLocksEscalated());
  EXPECT_TRUE(BCanLock(row));
  EXPECT_TRUE(BCanLock(1));
}

// While another session holds a row of the table the ranges cannot be had:
// rows stay locked one by one, the attempts come at twice the count each,
// and the escalation follows once the other lets go.
TEST_F(RowLockTest, NoEscalationWhileAnotherSessionHoldsARow) {
  A->InsertRows(4 * Escalation + 100, 4);
  const int32_t other = 4 * Escalation + 50;
  ASSERT_TRUE(MB->TryLockRow(B.get(), other, false));
  BeginTransaction(*A, {A->Table});
  KeepRowsInA(*MA, &Cursor1, 1, 2 * Escalation + 10);
  EXPECT_FALSE(MA->RowLocksEscalated());
  EXPECT_EQ(LockInA(&Cursor2, other, false), WYV_ERR_ROW_LOCK);
  EXPECT_FALSE(BCanLock(5));
  EXPECT_TRUE(BCanLock(3 * Escalation));
  EXPECT_TRUE(MB->ReleaseRowLock(other));
  KeepRowsInA(*MA, &Cursor1, 2 * Escalation + 11, 2 * Escalation - 10);
  EXPECT_FALSE(MA->RowLocksEscalated());  // the next attempt comes at 4 x
  KeepRowsInA(*MA, &Cursor1, 4 * Escalation + 1, 1);
  EXPECT_TRUE(MA->RowLocksEscalated());
  EXPECT_FALSE(BCanLock(other));
  CommitTransaction(*A, {A->Table}, false);
  EXPECT_TRUE(BCanLock(other));
  EXPECT_TRUE(BCanLock(5));
}

// A cursor's lock taken inside the ranges outlives the commit: the ranges
// stay until that lock goes, then every row is free again.
TEST_F(RowLockTest, ACursorLockInsideTheRangesKeepsThemPastTheCommit) {
  A->InsertRows(Escalation + 100, 4);
  BeginTransaction(*A, {A->Table});
  KeepRowsInA(*MA, &Cursor1, 1, Escalation + 1);
  ASSERT_TRUE(MA->RowLocksEscalated());
  const int32_t row = Escalation + 50;
  EXPECT_EQ(LockInA(&Cursor2, row, false), 0);
  CommitTransaction(*A, {A->Table}, false);
  EXPECT_TRUE(MA->RowLocksEscalated());
  EXPECT_FALSE(BCanLock(row));
  MA->Unlock(row);
  EXPECT_FALSE(MA->RowLocksEscalated());
  EXPECT_TRUE(BCanLock(row));
  EXPECT_TRUE(BCanLock(1));
}

// Another process is refused the rows of an escalated transaction (held
// and untouched alike) and gets them after the commit.
TEST_F(RowLockTest, AnotherProcessIsRefusedTheRowsOfAnEscalatedTransaction) {
  A->InsertRows(Escalation + 100, 4);
  const int32_t held = 5, untouched = Escalation + 50;
  // The child starts before A locks anything, so it inherits no record
  // of A's locks.
  const PipedChild child = ForkPipedChild([&](int Command, int Answer) {
    int code = 0;
    try {
      TableSession s(FromUtf8(Dir.Path()));
      TestTableManager& m = s.Open();
      s.Session.RowLockRetries = 0;
      int owner = 0;
      char go = 0;
      while (code == 0 && read(Command, &go, 1) == 1 && go == 't') {
        std::string answer;
        for (const int32_t row : {held, untouched}) {
          const bool locked = m.TryLockRow(&owner, row, false);
          if (locked && !m.ReleaseRowLock(row)) code = 4;
          answer += locked ? 'y' : 'n';
        }
        if (write(Answer, answer.data(), 2) != 2) code = 2;
      }
    } catch (...) {
      code = 7;
    }
    return code;
  });
  ASSERT_GE(child.Pid, 0);
  const auto ask = [&] {
    char answer[3] = {};
    EXPECT_EQ(write(child.ToChild, "t", 1), 1);
    EXPECT_EQ(read(child.FromChild, answer, 2), 2);
    return std::string(answer);
  };
  EXPECT_EQ(ask(), "yy");
  BeginTransaction(*A, {A->Table});
  KeepRowsInA(*MA, &Cursor1, 1, Escalation + 1);
  ASSERT_TRUE(MA->RowLocksEscalated());
  EXPECT_EQ(ask(), "nn");
  CommitTransaction(*A, {A->Table}, false);
  EXPECT_EQ(ask(), "yy");
  ASSERT_EQ(write(child.ToChild, "e", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(child.Pid, &status, 0), child.Pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  close(child.FromChild);
  close(child.ToChild);
}

// --- Commits of two tables through the journal ------------------------------------------

// One session with "Orders" and "Lines" open, two rows in each.
class TwoTableCommitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    S = std::make_unique<TableSession>(FromUtf8(Dir.Path()));
    Lines = AddLinesTable(*S);
    MO = &S->Open();
    ML = &OpenTable(*S, Lines);
    S->InsertRows(2);
    TableSession::InsertRows(*ML, 2);
  }
  void TearDown() override { platform::SetFileOperationHook({}); }
  std::vector<TWYVBaseTable*> Both() { return {S->Table, Lines}; }
  // The bytes of every table file.
  std::map<std::string, std::string> TableFiles() {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(Dir.Path())) {
      const std::string name = e.path().filename().string();
      if (name.rfind("Orders.", 0) == 0 || name.rfind("Lines.", 0) == 0) out[name] = ReadFileBytes(e.path().string());
    }
    return out;
  }
  // Rows Id = From .. From + 1 in both tables, inside a transaction.
  void InsertIntoBoth(int32_t From) {
    TableSession::InsertRows(*MO, 2, From);
    TableSession::InsertRows(*ML, 2, From);
  }

  TempDirectory Dir;
  std::unique_ptr<TableSession> S;
  TWYVBaseTable* Lines = nullptr;
  TestTableManager* MO = nullptr;
  TestTableManager* ML = nullptr;
};

TEST_F(TwoTableCommitTest, AFailureBeforeTheCommitMarkChangesNoTable) {
  const auto before = TableFiles();
  ASSERT_EQ(before.size(), 4u);
  BeginTransaction(*S, Both());
  InsertIntoBoth(3);
  platform::SetFileOperationHook(FailFirstWriteOf(".WYVJnl"));
  EXPECT_ANY_THROW(CommitTransaction(*S, Both(), true));
  platform::SetFileOperationHook({});
  EXPECT_FALSE(S->Db.Journal->Pending());
  EXPECT_EQ(TableFiles(), before);
  RollbackTransaction(*S, Both());
  EXPECT_EQ(LiveIds(*MO), (std::set<int32_t>{1, 2}));
  EXPECT_EQ(LiveIds(*ML), (std::set<int32_t>{1, 2}));
  // The tables go on as before.
  BeginTransaction(*S, Both());
  InsertIntoBoth(5);
  CommitTransaction(*S, Both(), true);
  TableSession other(FromUtf8(Dir.Path()));
  TWYVBaseTable* otherLines = AddLinesTable(other);
  EXPECT_EQ(LiveIds(other.Open()), (std::set<int32_t>{1, 2, 5, 6}));
  EXPECT_EQ(LiveIds(OpenTable(other, otherLines)), (std::set<int32_t>{1, 2, 5, 6}));
}

// The second table's file write fails after the journal's commit mark. The
// write is committed then: the commit replays it from the journal at once
// and succeeds; when the file's writes keep failing, the commit raises,
// counts as committed, and the next read of this session replays the
// journal. Either way both tables end with every change.
TEST_F(TwoTableCommitTest, AFailureAfterTheCommitMarkIsReplayedAtOnceOrByTheNextRead) {
  for (const bool broken : {false, true}) {
    SCOPED_TRACE(broken ? "the file's writes keep failing" : "one write fails");
    const int32_t first = broken ? 5 : 3;
    const std::set<int32_t> before = LiveIds(*MO);
    std::set<int32_t> after = before;
    after.insert({first, first + 1});
    BeginTransaction(*S, Both());
    InsertIntoBoth(first);
    platform::SetFileOperationHook(FailWritesOf("Lines.", broken));
    if (broken) {
      EXPECT_ANY_THROW(CommitTransaction(*S, Both(), true));
    } else {
      CommitTransaction(*S, Both(), true);
    }
    platform::SetFileOperationHook({});
    EXPECT_EQ(S->Db.Journal->Pending(), broken);
    EXPECT_FALSE(S->Table->ObjectState().Contains(osInTransaction));
    // The journal is what holds the write: the next read replays it.
    EXPECT_EQ(LiveIds(*MO), after);
    EXPECT_FALSE(S->Db.Journal->Pending());
    EXPECT_EQ(LiveIds(*ML), after);
    EXPECT_TRUE(FilesVerifyClean(*MO));
    EXPECT_TRUE(FilesVerifyClean(*ML));
  }
  // Another session sees both tables whole, and writing goes on.
  TableSession other(FromUtf8(Dir.Path()));
  TWYVBaseTable* otherLines = AddLinesTable(other);
  EXPECT_EQ(LiveIds(other.Open()), (std::set<int32_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(LiveIds(OpenTable(other, otherLines)), (std::set<int32_t>{1, 2, 3, 4, 5, 6}));
  S->InsertRows(1, 7);
  EXPECT_EQ(LiveIds(other.Manager()), (std::set<int32_t>{1, 2, 3, 4, 5, 6, 7}));
}

// A failed write outside a transaction leaves nothing of the change.
TEST_F(TwoTableCommitTest, AWriteThatFailsBeforeTheMarkDiscardsTheChange) {
  const auto before = TableFiles();
  platform::SetFileOperationHook(FailFirstWriteOf(".WYVJnl"));
  EXPECT_ANY_THROW(S->InsertRows(1, 9));
  platform::SetFileOperationHook({});
  EXPECT_EQ(TableFiles(), before);
  EXPECT_EQ(LiveIds(*MO), (std::set<int32_t>{1, 2}));
  S->InsertRows(1, 10);
  EXPECT_EQ(LiveIds(*MO), (std::set<int32_t>{1, 2, 10}));
  EXPECT_TRUE(FilesVerifyClean(*MO));
}

// --- Batch updates ---------------------------------------------------------------------------

// A batch holds its changes until a flush or its end; an abort drops what
// was not flushed. Either way the marks and ltTransaction are gone after.
TEST(BatchUpdateTest, FlushedRowsStayAndTheEndOrAbortDecidesTheRest) {
  for (bool abort : {false, true}) {
    SCOPED_TRACE(abort ? "abort" : "end");
    TempDirectory dir;
    TableSession a(FromUtf8(dir.Path()));
    TableSession b(FromUtf8(dir.Path()));
    TestTableManager& ma = a.Open();
    TestTableManager& mb = b.Open();
    ma.BeginBatchUpdate();
    EXPECT_TRUE(a.Table->ObjectState().Contains(osInBatchUpdate));
    EXPECT_TRUE(a.Table->ObjectState().Contains(osInTransaction));
    TableSession::InsertRows(ma, 3, 1);
    EXPECT_EQ(LiveIds(mb), (std::set<int32_t>{}));
    ma.FlushBatchUpdate();
    EXPECT_EQ(LiveIds(mb), (std::set<int32_t>{1, 2, 3}));
    TableSession::InsertRows(ma, 2, 4);
    EXPECT_EQ(LiveIds(mb), (std::set<int32_t>{1, 2, 3}));
    if (abort)
      ma.AbortBatchUpdate();
    else
      ma.EndBatchUpdate();
    EXPECT_FALSE(a.Table->ObjectState().Contains(osInBatchUpdate));
    EXPECT_FALSE(a.Table->ObjectState().Contains(osInTransaction));
    EXPECT_EQ(a.Table->TransactionLockCount(), 0);
    const std::set<int32_t> want = abort ? std::set<int32_t>{1, 2, 3} : std::set<int32_t>{1, 2, 3, 4, 5};
    EXPECT_EQ(LiveIds(mb), want);
    EXPECT_EQ(LiveIds(ma), want);
    EXPECT_TRUE(FilesVerifyClean(mb));
    // Outside a batch the three steps do nothing; inside a transaction
    // no batch starts.
    EXPECT_NO_THROW(ma.FlushBatchUpdate());
    EXPECT_NO_THROW(ma.EndBatchUpdate());
    BeginTransaction(a, {a.Table});
    ma.BeginBatchUpdate();
    EXPECT_FALSE(a.Table->ObjectState().Contains(osInBatchUpdate));
    RollbackTransaction(a, {a.Table});
  }
}

// --- An exclusive table whose cache fills ------------------------------------------------

// Copies the table files as a crash would leave them and opens them in a
// session of their own: the error code of the open (0 when it opens).
int32_t OpenCopy(const std::string& From, const std::string& To, std::set<int32_t>* Ids) {
  std::filesystem::remove_all(To);
  std::filesystem::create_directories(To);
  for (const auto& e : std::filesystem::directory_iterator(From)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("Orders.", 0) == 0) std::filesystem::copy_file(e.path(), To + "/" + name);
  }
  TableSession s(FromUtf8(To));
  return ErrorCodeOf([&] {
    TestTableManager& m = s.Open();
    if (Ids != nullptr) *Ids = LiveIds(m);
    EXPECT_TRUE(FilesVerifyClean(m));
  });
}

// Under wbWhenFull a full cache writes one file alone: from then until the
// table is written as a whole every file of the table says Writing, so a
// crash in between is reported (100) instead of leaving rows and keys that
// disagree; the session itself goes on writing.
TEST(ExclusiveTableCacheTest, EveryFileStaysFlaggedUntilTheTableIsWrittenWhole) {
  TempDirectory dir;
  TempDirectory copies;
  TableSession s(FromUtf8(dir.Path()));
  TestTableManager& m = s.Open(ltExclusive);
  TableSession::InsertRows(m, 4000, 1, false);
  ASSERT_TRUE(m.RowsetManager()->WritingHeld()) << "the rows cache never filled";
  EXPECT_TRUE(m.IndexManager()->WritingHeld());
  EXPECT_EQ(OpenCopy(dir.Path(), copies.File("a"), nullptr), WYV_ERR_METADATA);
  TableSession::InsertRows(m, 10, 4001, false);  // no trip over its own flag
  m.Flush();
  EXPECT_FALSE(m.RowsetManager()->WritingHeld());
  EXPECT_FALSE(m.IndexManager()->WritingHeld());
  std::set<int32_t> ids;
  EXPECT_EQ(OpenCopy(dir.Path(), copies.File("b"), &ids), 0);
  EXPECT_EQ(ids.size(), 4010u);
  // Closing writes what the cache held back, as one write.
  TableSession::InsertRows(m, 4000, 5001, false);
  s.Close();
  EXPECT_EQ(OpenCopy(dir.Path(), copies.File("c"), &ids), 0);
  EXPECT_EQ(ids.size(), 8010u);
}

// --- Two sessions in threads ----------------------------------------------------------------

// Session A commits one row per transaction while session B reads the
// table: B sees the rows 1 .. k for a growing k, never a partial write.
TEST(TableTransactionThreadsTest, TwoSessionsWriteAndReadOneTable) {
  TempDirectory dir;
  TableSession a(FromUtf8(dir.Path()));
  TableSession b(FromUtf8(dir.Path()));
  TestTableManager& ma = a.Open();
  TestTableManager& mb = b.Open();
  constexpr int32_t kCommits = 60;
  std::atomic<bool> done{false};
  std::atomic<int32_t> failures{0};
  std::thread writer([&] {
    try {
      for (int32_t i = 1; i <= kCommits; ++i) {
        BeginTransaction(a, {a.Table});
        TableSession::InsertRows(ma, 1, i);
        CommitTransaction(a, {a.Table}, false);
      }
    } catch (...) {
      ++failures;
    }
    done = true;
  });
  std::thread reader([&] {
    try {
      size_t last = 0;
      while (!done.load()) {
        const std::set<int32_t> ids = LiveIds(mb);
        if (ids.size() < last) ++failures;
        if (!ids.empty() && (*ids.begin() != 1 || *ids.rbegin() != int32_t(ids.size()))) ++failures;
        last = ids.size();
      }
    } catch (...) {
      ++failures;
    }
  });
  writer.join();
  reader.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(LiveIds(mb).size(), size_t(kCommits));
  EXPECT_TRUE(FilesVerifyClean(mb));
}

}  // namespace
}  // namespace wyv
