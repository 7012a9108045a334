// The database lock file between real processes: helper processes
// (LockChild) hold the same database as the test's own session and take
// locks on command, so each conflict of the layout is seen across process
// boundaries. Helpers are started before the test opens anything, so they
// inherit no descriptor or lock of it. No test sleeps: the back-off waits
// are counted.
#include <gtest/gtest.h>

#include "tests/support/dblocks.h"
#include "tests/support/errors.h"
#include "tests/support/files.h"

namespace wyv {
namespace {

using dblocktest::DatabaseSession;
using dblocktest::LockChild;
using testfiles::TempDirectory;

class DatabaseLockProcesses : public ::testing::Test {
 protected:
  std::unique_ptr<DatabaseSession> MakeSession() {
    auto s = std::make_unique<DatabaseSession>(Files, FromUtf8(Dir.Path()));
    s->Init();
    return s;
  }

  TempDirectory Dir;
  TWYVOSFileManager Files{nullptr};
};

// Two processes hold the database shared; a third's exclusive open fails once
// its 256 retries are spent, until both have closed it.
TEST_F(DatabaseLockProcesses, SharedHoldersKeepOutAnExclusiveOpen) {
  LockChild first(Dir.Path());
  LockChild second(Dir.Path());
  ASSERT_TRUE(first.Started() && second.Started());
  EXPECT_EQ(first.Ask("open shared"), "ok 1");
  EXPECT_EQ(second.Ask("open shared"), "ok 2");

  auto s = MakeSession();
  EXPECT_EQ(ErrorCodeOf([&] { s->DbFiles->Open(ltExclusive); }), 300);
  EXPECT_EQ(s->Locks().Sleeps, 256);
  EXPECT_FALSE(s->DbFiles->Opened());

  EXPECT_EQ(first.Ask("close"), "ok");
  s->Locks().Sleeps = 0;
  EXPECT_EQ(ErrorCodeOf([&] { s->DbFiles->Open(ltExclusive); }), 300);
  EXPECT_EQ(s->Locks().Sleeps, 256);

  EXPECT_EQ(second.Ask("close"), "ok");
  s->DbFiles->Open(ltExclusive);
  EXPECT_EQ(s->Locks().SessionLockSlot(), 1);
  // Now the exclusive holder keeps the others out.
  EXPECT_EQ(first.Ask("open shared"), "err 300 256");
  s->DbFiles->Close();
  EXPECT_EQ(first.Ask("open shared"), "ok 1");
}

// A transaction on the whole database and one on any single table exclude
// each other, from either side; transactions on two tables do not.
TEST_F(DatabaseLockProcesses, DatabaseAndTableTransactionsExcludeEachOther) {
  LockChild other(Dir.Path());
  ASSERT_TRUE(other.Started());
  EXPECT_EQ(other.Ask("open shared"), "ok 1");
  auto s = MakeSession();
  s->DbFiles->Open(ltShared);

  EXPECT_EQ(other.Ask("lock database transaction"), "ok");
  for (int32_t slot : {1, 4096}) {
    s->Locks().Sleeps = 0;
    EXPECT_EQ(ErrorCodeOf([&] { s->Locks().LockObject(s->Table(slot), ltTransaction, -1); }), 300);
    EXPECT_EQ(s->Locks().Sleeps, 32768);
    EXPECT_EQ(s->Table(slot)->TransactionLockCount(), 0);
  }
  EXPECT_EQ(other.Ask("unlock database transaction"), "ok");

  EXPECT_EQ(other.Ask("lock table4096 transaction"), "ok");
  s->Locks().Sleeps = 0;
  EXPECT_EQ(ErrorCodeOf([&] { s->Locks().LockObject(s->Database.get(), ltTransaction, -1); }), 300);
  EXPECT_EQ(s->Locks().Sleeps, 32768);
  EXPECT_TRUE(s->Locks().LockObject(s->Table(1), ltTransaction, -1));
  EXPECT_EQ(other.Ask("lock database transaction"), "err 300 32768");
  s->Locks().UnlockObject(s->Table(1), ltTransaction);
  EXPECT_EQ(other.Ask("unlock table4096 transaction"), "ok");
  EXPECT_TRUE(s->Locks().LockObject(s->Database.get(), ltTransaction, -1));
  s->Locks().UnlockObject(s->Database.get(), ltTransaction);
}

// A table's write lock waits for a session that read-locked the database,
// and the database's write lock (a whole-database commit) for a reader of
// any table.
TEST_F(DatabaseLockProcesses, WriteLocksWaitForReadersOfTheOtherLevel) {
  LockChild reader(Dir.Path());
  ASSERT_TRUE(reader.Started());
  EXPECT_EQ(reader.Ask("open shared"), "ok 1");
  auto s = MakeSession();
  s->DbFiles->Open(ltShared);

  EXPECT_EQ(reader.Ask("lock database read"), "ok");
  for (int32_t slot : {1, 5, 4096}) {
    ASSERT_TRUE(s->Locks().LockObject(s->Table(slot), ltTransaction, -1));
    s->Locks().Sleeps = 0;
    EXPECT_EQ(ErrorCodeOf([&] { s->Locks().LockObject(s->Table(slot), ltWrite, -1); }), 300) << slot;
    EXPECT_EQ(s->Locks().Sleeps, 32768);
    // Reading the table is no conflict.
    s->Locks().UnlockObject(s->Table(slot), ltTransaction);
    EXPECT_TRUE(s->Locks().LockObject(s->Table(slot), ltRead, -1));
    s->Locks().UnlockObject(s->Table(slot), ltRead);
  }
  EXPECT_EQ(reader.Ask("unlock database read"), "ok");
  ASSERT_TRUE(s->Locks().LockObject(s->Table(5), ltTransaction, -1));
  EXPECT_TRUE(s->Locks().LockObject(s->Table(5), ltWrite, -1));
  // Now the reader waits for the writer.
  EXPECT_EQ(reader.Ask("lock database read"), "err 300 32768");
  s->Locks().UnlockObject(s->Table(5), ltWrite);
  s->Locks().UnlockObject(s->Table(5), ltTransaction);

  EXPECT_EQ(reader.Ask("lock table4096 read"), "ok");
  ASSERT_TRUE(s->Locks().LockObject(s->Database.get(), ltTransaction, -1));
  EXPECT_EQ(ErrorCodeOf([&] { s->Locks().LockObject(s->Database.get(), ltWrite, -1); }), 300);
  EXPECT_EQ(reader.Ask("unlock table4096 read"), "ok");
  EXPECT_TRUE(s->Locks().LockObject(s->Database.get(), ltWrite, -1));
  s->Locks().UnlockObject(s->Database.get(), ltWrite);
  s->Locks().UnlockObject(s->Database.get(), ltTransaction);
}

// A process that dies holding its slot, the database exclusively and a
// table exclusively leaves none of it behind; its slot is taken again.
TEST_F(DatabaseLockProcesses, KilledProcessLeavesNoLockBehind) {
  LockChild doomed(Dir.Path());
  ASSERT_TRUE(doomed.Started());
  EXPECT_EQ(doomed.Ask("open exclusive"), "ok 1");
  EXPECT_EQ(doomed.Ask("lock table3 exclusive"), "ok");
  auto s = MakeSession();
  EXPECT_EQ(ErrorCodeOf([&] { s->DbFiles->Open(ltShared); }), 300);

  doomed.Kill();
  s->Locks().Sleeps = 0;
  s->DbFiles->Open(ltShared);
  EXPECT_EQ(s->Locks().SessionLockSlot(), 1);
  EXPECT_TRUE(s->Locks().LockObject(s->Table(3), ltExclusive, -1));
  EXPECT_EQ(s->Locks().Sleeps, 0);
}

}  // namespace
}  // namespace wyv
