#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/files/wyvlockmgr.h"
#include "engine/foundation/files/wyvosfilemgr.h"
#include "engine/foundation/text/wyvutf8.h"
#include "foundation/lockstoretestsupport.h"
#include "tests/support/errors.h"
#include "tests/support/files.h"
#include "tests/support/processes.h"

using namespace wyv;
using namespace wyv::locktest;

namespace {

class LockManagerTest : public ::testing::Test {
 protected:
  LockManagerTest() : Files(nullptr), Config(u"Main", u"configuration"), User(u"Bob", u"user") {
    TestObject::AsConfiguration(Config);
    TestObject::AsUser(User, 1);
    LockName = FromUtf8(Dir.File("config.WYVLck"));
  }

  // A session: its own lock manager on the shared lock file and its own
  // view of the user (lock marks are the session's own).
  struct Session {
    std::unique_ptr<TestLockManager> Locks;
    std::unique_ptr<TestObject> User;
  };

  Session OpenSession(int32_t GivenSlot = 0, int32_t MaxSessions = WYV_DEFAULT_MAX_SESSION_COUNT) {
    Session s;
    s.Locks = std::make_unique<TestLockManager>(&Config, &Files, LockName, MaxSessions);
    s.Locks->Slot = GivenSlot;
    s.Locks->Open();
    s.User = std::make_unique<TestObject>(u"Bob", u"user");
    TestObject::AsUser(*s.User, 1);
    return s;
  }

  testfiles::TempDirectory Dir;
  TWYVOSFileManager Files;
  TestObject Config;
  TestObject User;
  std::u16string LockName;
};

TEST_F(LockManagerTest, SlotsAreTakenLowestFirstAndReusedAfterClose) {
  Session a = OpenSession();
  Session b = OpenSession();
  EXPECT_EQ(a.Locks->SessionLockSlot(), 1);
  EXPECT_EQ(b.Locks->SessionLockSlot(), 2);
  // Slot bytes are the file's first bytes: another process cannot take them.
  const std::string path = Dir.File("config.WYVLck");
  EXPECT_FALSE(testfiles::ChildCanLock(path, 0, 1));
  EXPECT_FALSE(testfiles::ChildCanLock(path, 1, 1));
  EXPECT_TRUE(testfiles::ChildCanLock(path, 2, 1));

  a.Locks->Close();
  EXPECT_FALSE(a.Locks->Opened());
  Session c = OpenSession();
  EXPECT_EQ(c.Locks->SessionLockSlot(), 1);
  // A manager can be opened again after Close.
  a.Locks->Slot = 0;
  a.Locks->Open();
  EXPECT_EQ(a.Locks->SessionLockSlot(), 3);
}

// Sessions of one process opening a lock file that does not exist yet, all at
// once: one creates it, the others open it; every session gets its own slot.
TEST_F(LockManagerTest, SessionsOpeningAtOnceAllGetTheFileAndTheirOwnSlot) {
  constexpr int Count = 8;
  std::vector<std::unique_ptr<TestObject>> configs;
  std::vector<std::unique_ptr<TestLockManager>> managers;
  for (int i = 0; i < Count; ++i) {
    configs.push_back(std::make_unique<TestObject>(u"Main", u"configuration"));
    managers.push_back(std::make_unique<TestLockManager>(configs.back().get(), &Files, LockName));
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < Count; ++i) threads.emplace_back([&, i] { managers[size_t(i)]->Open(); });
  for (std::thread& t : threads) t.join();
  std::set<int32_t> slots;
  for (int i = 0; i < Count; ++i) {
    EXPECT_FALSE(managers[size_t(i)]->LockFileUnavailable()) << i;
    EXPECT_FALSE(configs[size_t(i)]->ReadOnly()) << i;
    slots.insert(managers[size_t(i)]->SessionLockSlot());
  }
  EXPECT_EQ(slots, (std::set<int32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

// A session whose configuration turns read-only after its slot was taken (the
// configuration file carries the read-only attribute) still gives its slot
// byte back when it closes; one that never locked a byte gives back nothing,
// so it cannot free a slot that another session of this process holds.
TEST_F(LockManagerTest, ClosingGivesBackExactlyTheSlotByteThatWasLocked) {
  TestObject configA(u"Main", u"configuration"), configB(u"Main", u"configuration"),
      configR(u"Main", u"configuration"), configC(u"Main", u"configuration");
  TestLockManager a(&configA, &Files, LockName), b(&configB, &Files, LockName);
  a.Open();
  b.Open();
  ASSERT_EQ(a.SessionLockSlot(), 1);
  ASSERT_EQ(b.SessionLockSlot(), 2);
  configA.SetReadOnly(true);
  a.Close();
  TestLockManager c(&configC, &Files, LockName);
  c.Open();
  EXPECT_EQ(c.SessionLockSlot(), 1) << "the byte of the closed session is free again";

  // A read-only session takes no byte: it is numbered 1 beside c, locks
  // nothing, and its Close must not release c's byte.
  configR.SetReadOnly(true);
  TestLockManager r(&configR, &Files, LockName);
  r.Open();
  EXPECT_EQ(r.SessionLockSlot(), 1);
  r.Close();
  const std::string path = Dir.File("config.WYVLck");
  EXPECT_FALSE(testfiles::ChildCanLock(path, 0, 1)) << "c still holds slot 1";
  TestLockManager d(&configA, &Files, LockName);
  configA.SetReadOnly(false);
  d.Open();
  EXPECT_EQ(d.SessionLockSlot(), 3);
}

TEST_F(LockManagerTest, GivenSlotHeldByAnotherSessionIsNotShared) {
  Session a = OpenSession();
  ASSERT_EQ(a.Locks->SessionLockSlot(), 1);
  // A database lock file is handed the slot of the configuration's file;
  // when that byte is taken here the session gets a free one instead.
  Session b = OpenSession(/*GivenSlot=*/1);
  EXPECT_EQ(b.Locks->SessionLockSlot(), 2);
  // Their shared locks therefore never collide.
  EXPECT_TRUE(a.Locks->LockObject(a.User.get(), ltShared, 0));
  EXPECT_TRUE(b.Locks->LockObject(b.User.get(), ltShared, 0));
  EXPECT_EQ(b.Locks->Sleeps, 0);
  // A given slot that is free is used as it is.
  Session c = OpenSession(/*GivenSlot=*/7);
  EXPECT_EQ(c.Locks->SessionLockSlot(), 7);
}

TEST_F(LockManagerTest, GivenSlotWithAllSlotsTakenRaises504) {
  Session a = OpenSession(0, 2);
  Session b = OpenSession(0, 2);
  auto s = std::make_unique<TestLockManager>(&Config, &Files, LockName, 2);
  s->Slot = 1;
  auto [code, msg] = ErrorOf([&] { s->Open(); });
  EXPECT_EQ(code, 504);
  EXPECT_FALSE(s->Opened());
  EXPECT_EQ(s->FileStream(), nullptr);
}

TEST_F(LockManagerTest, SessionBeyondTheSlotCountFailsWith504NamingTheLimit) {
  std::vector<std::unique_ptr<TestLockManager>> sessions;
  sessions.reserve(WYV_DEFAULT_MAX_SESSION_COUNT);
  for (int32_t i = 0; i < WYV_DEFAULT_MAX_SESSION_COUNT; ++i) {
    sessions.push_back(std::make_unique<TestLockManager>(&Config, &Files, LockName));
    // Given its free slot, each session skips the search (keeps the test
    // linear); the last one searches all 4,096 slots.
    sessions.back()->Slot = i + 1;
    sessions.back()->Open();
    ASSERT_EQ(sessions.back()->SessionLockSlot(), i + 1);
  }
  TestLockManager last(&Config, &Files, LockName);
  auto [code, msg] = ErrorOf([&] { last.Open(); });
  EXPECT_EQ(code, 504);
  EXPECT_EQ(msg, u"The maximum number of concurrent sessions (4096) has been reached");
  EXPECT_FALSE(last.Opened());
  // One session leaves; its slot is the one the next session gets.
  sessions[1000]->Close();
  TestLockManager next(&Config, &Files, LockName);
  next.Open();
  EXPECT_EQ(next.SessionLockSlot(), 1001);
}

TEST_F(LockManagerTest, SharedLocksCoexistAndExclusiveFailsAfterItsRetries) {
  Session s1 = OpenSession();
  Session s2 = OpenSession();
  Session s3 = OpenSession();
  EXPECT_TRUE(s1.Locks->LockObject(s1.User.get(), ltShared, -1));
  EXPECT_TRUE(s1.User->LockState().Contains(lsSharedLocked));
  EXPECT_FALSE(s1.Locks->LockObject(s1.User.get(), ltShared, -1));  // already held
  EXPECT_TRUE(s2.Locks->LockObject(s2.User.get(), ltShared, -1));

  auto [code, msg] = ErrorOf([&] { s3.Locks->LockObject(s3.User.get(), ltExclusive, -1); });
  EXPECT_EQ(code, 300);
  EXPECT_EQ(msg, u"Cannot lock the user Bob for exclusive access");
  // 257 tries: one sleep after each failed try but the last.
  EXPECT_EQ(s3.Locks->Sleeps, 256);
  EXPECT_FALSE(s3.User->LockState().Contains(lsExclusiveLocked));

  // No upgrade from shared to exclusive: fails at once.
  auto [code2, msg2] = ErrorOf([&] { s2.Locks->LockObject(s2.User.get(), ltExclusive, -1); });
  EXPECT_EQ(code2, 300);
  EXPECT_EQ(s2.Locks->Sleeps, 0);

  // With both shared locks gone the exclusive lock is had at the first try.
  s1.Locks->UnlockObject(s1.User.get(), ltShared);
  s2.Locks->UnlockObject(s2.User.get(), ltShared);
  EXPECT_TRUE(s3.Locks->LockObject(s3.User.get(), ltExclusive, -1));
  // And it keeps shared locks out (a shared lock while exclusive: error).
  EXPECT_EQ(ErrorOf([&] { s1.Locks->LockObject(s1.User.get(), ltShared, 0); }).first, 300);
  EXPECT_EQ(ErrorOf([&] { s3.Locks->LockObject(s3.User.get(), ltShared, 0); }).first, 300);
  s3.Locks->UnlockObject(s3.User.get(), ltExclusive);
  EXPECT_TRUE(s3.User->LockState().Empty());
  // Unlocking what is not held is ignored.
  s3.Locks->UnlockObject(s3.User.get(), ltExclusive);
}

TEST_F(LockManagerTest, LockErrorsNameTheParentWhenItHasOne) {
  Session s1 = OpenSession();
  Session s2 = OpenSession();
  TestObject database(u"Sales", u"database");
  TestObject table1(u"Orders", u"table");
  TestObject table2(u"Orders", u"table");
  for (TestObject* t : {&table1, &table2}) {
    t->SetParent(&database);
    TestObject::AsUser(*t, 9);
  }
  ASSERT_TRUE(s1.Locks->LockObject(&table1, ltExclusive, 0));
  auto [code, msg] = ErrorOf([&] { s2.Locks->LockObject(&table2, ltShared, 0); });
  EXPECT_EQ(code, 300);
  EXPECT_EQ(msg, u"Cannot lock the table Orders in the database Sales for shared access");

  // A parent without a name is not mentioned.
  TestObject unnamed(u"", u"database");
  table2.SetParent(&unnamed);
  EXPECT_EQ(ErrorOf([&] { s2.Locks->LockObject(&table2, ltExclusive, 0); }).second,
            u"Cannot lock the table Orders for exclusive access");
}

TEST_F(LockManagerTest, NestedTransactionsReleaseTheRangeAtTheOutermostLevel) {
  Session s1 = OpenSession();
  Session s2 = OpenSession();
  TestObject config2(u"Main", u"configuration");
  TestObject::AsConfiguration(config2);

  EXPECT_TRUE(s1.Locks->LockObject(&Config, ltTransaction, -1));
  EXPECT_FALSE(s1.Locks->LockObject(&Config, ltTransaction, -1));  // nested
  EXPECT_EQ(Config.TransactionLockCount(), 2);
  // The write lock belongs to the outermost transaction only.
  EXPECT_FALSE(s1.Locks->LockObject(&Config, ltWrite, -1));
  EXPECT_FALSE(Config.LockState().Contains(lsWriteLocked));
  // ... so it took nothing: another session can still read.
  EXPECT_TRUE(s2.Locks->LockObject(&config2, ltRead, 0));
  s2.Locks->UnlockObject(&config2, ltRead);

  s1.Locks->UnlockObject(&Config, ltTransaction);
  EXPECT_EQ(Config.TransactionLockCount(), 1);
  EXPECT_EQ(ErrorOf([&] { s2.Locks->LockObject(&config2, ltTransaction, 0); }).first, 300);
  EXPECT_EQ(config2.TransactionLockCount(), 0);  // given back after the failure

  s1.Locks->UnlockObject(&Config, ltTransaction);
  EXPECT_EQ(Config.TransactionLockCount(), 0);
  EXPECT_FALSE(Config.LockState().Contains(lsTransactionLocked));
  EXPECT_TRUE(s2.Locks->LockObject(&config2, ltTransaction, 0));
  s2.Locks->UnlockObject(&config2, ltTransaction);
}

TEST_F(LockManagerTest, WriteCoversReadAndExcludesOtherReaders) {
  Session s1 = OpenSession();
  Session s2 = OpenSession();
  TestObject config2(u"Main", u"configuration");
  TestObject::AsConfiguration(config2);

  ASSERT_TRUE(s1.Locks->LockObject(&Config, ltTransaction, -1));
  ASSERT_TRUE(s1.Locks->LockObject(&Config, ltWrite, -1));
  EXPECT_FALSE(s1.Locks->LockObject(&Config, ltRead, -1));  // covered by the write lock
  EXPECT_FALSE(Config.LockState().Contains(lsReadLocked));
  auto [code, msg] = ErrorOf([&] { s2.Locks->LockObject(&config2, ltRead, 0); });
  EXPECT_EQ(code, 300);
  EXPECT_EQ(msg, u"Cannot lock the configuration Main for read access");
  s1.Locks->UnlockObject(&Config, ltWrite);
  EXPECT_TRUE(s2.Locks->LockObject(&config2, ltRead, 0));
  // A reader keeps the writer out.
  EXPECT_EQ(ErrorOf([&] { s1.Locks->LockObject(&Config, ltWrite, 0); }).first, 300);
  s2.Locks->UnlockObject(&config2, ltRead);
  s1.Locks->UnlockObject(&Config, ltTransaction);
}

TEST_F(LockManagerTest, TimeOutEndsAContestedLockLongBeforeItsRetries) {
  Session s1 = OpenSession();
  Session s2 = OpenSession();
  TestObject config2(u"Main", u"configuration");
  TestObject::AsConfiguration(config2);
  ASSERT_TRUE(s1.Locks->LockObject(&Config, ltTransaction, -1));

  EXPECT_EQ(ErrorOf([&] { s2.Locks->LockObject(&config2, ltTransaction, 10); }).first, 300);
  EXPECT_GE(s2.Locks->SleptMs, 10);
  EXPECT_LT(s2.Locks->SleptMs, 10 + 12);  // stopped at the first sleep that reached it
  EXPECT_LT(s2.Locks->Sleeps, 100);

  // A try-lock (time-out 0): one try, one sleep.
  s2.Locks->Sleeps = 0;
  EXPECT_EQ(ErrorOf([&] { s2.Locks->LockObject(&config2, ltTransaction, 0); }).first, 300);
  EXPECT_EQ(s2.Locks->Sleeps, 1);
  s1.Locks->UnlockObject(&Config, ltTransaction);
}

TEST_F(LockManagerTest, LockFileThatCannotBeCreatedIsReportedAndRefusesExclusiveWork) {
  TestLockManager locks(&Config, &Files, FromUtf8(Dir.File("missing-folder/config.WYVLck")));
  std::u16string warning;
  locks.OnWarning = [&](const std::u16string& Message) { warning = Message; };
  locks.Open();
  EXPECT_TRUE(locks.Opened());
  EXPECT_TRUE(locks.LockFileUnavailable());
  EXPECT_TRUE(Config.ReadOnly());
  EXPECT_FALSE(warning.empty());
  EXPECT_EQ(warning, locks.LockFileWarning());
  EXPECT_NE(warning.find(u"missing-folder/config.WYVLck"), std::u16string::npos);
  EXPECT_NE(warning.find(u"configuration Main"), std::u16string::npos);

  // Reading goes on without locks; exclusive work is refused at once.
  EXPECT_TRUE(locks.LockObject(&User, ltShared, -1));
  locks.UnlockObject(&User, ltShared);
  auto [code, msg] = ErrorOf([&] { locks.LockObject(&User, ltExclusive, -1); });
  EXPECT_EQ(code, 300);
  EXPECT_EQ(msg, u"Cannot lock the user Bob for exclusive access");
  EXPECT_EQ(locks.Sleeps, 0);
  EXPECT_FALSE(locks.LockObject(&Config, ltTransaction, -1));  // read-only: no transaction
}

TEST_F(LockManagerTest, TemporaryObjectsTakeNoBytes) {
  Session s1 = OpenSession();
  Session s2 = OpenSession();
  s1.User->SetTemporaryForSession(true);
  s2.User->SetTemporary(true);
  EXPECT_TRUE(s1.Locks->LockObject(s1.User.get(), ltExclusive, 0));
  EXPECT_TRUE(s2.Locks->LockObject(s2.User.get(), ltExclusive, 0));
  s1.Locks->UnlockObject(s1.User.get(), ltExclusive);
  s2.Locks->UnlockObject(s2.User.get(), ltExclusive);
}

TEST_F(LockManagerTest, DropDeletesTheFile) {
  Session s1 = OpenSession();
  s1.Locks->Drop();
  EXPECT_FALSE(s1.Locks->Opened());
  EXPECT_FALSE(Files.FileExists(LockName));
}

// Two processes contend for one user's range: while the child holds it
// exclusively the parent's shared and exclusive locks fail; once the child
// lets go (and is still running) the parent's exclusive lock succeeds.
TEST_F(LockManagerTest, TwoProcessesContendForTheSameRange) {
  int toChild[2];
  int toParent[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(toParent), 0);
  const std::u16string name = LockName;
  pid_t child = ForkChild([&] {
    TWYVOSFileManager files(nullptr);
    TestObject config(u"Main", u"configuration");
    TestObject user(u"Bob", u"user");
    TestObject::AsUser(user, 1);
    TestLockManager locks(&config, &files, name);
    locks.Open();
    char c = 'x';
    if (!locks.LockObject(&user, ltExclusive, 0)) return 2;
    if (write(toParent[1], &c, 1) != 1) return 3;
    if (read(toChild[0], &c, 1) != 1) return 4;  // parent tried and failed
    locks.UnlockObject(&user, ltExclusive);
    if (write(toParent[1], &c, 1) != 1) return 5;
    if (read(toChild[0], &c, 1) != 1) return 6;  // parent is done
    return 0;
  });
  char c = 0;
  ASSERT_EQ(read(toParent[0], &c, 1), 1);

  Session s = OpenSession();
  EXPECT_EQ(s.Locks->SessionLockSlot(), 2);  // slot 1 is the child's
  EXPECT_EQ(ErrorOf([&] { s.Locks->LockObject(s.User.get(), ltExclusive, -1); }).first, 300);
  EXPECT_EQ(s.Locks->Sleeps, 256);
  EXPECT_EQ(ErrorOf([&] { s.Locks->LockObject(s.User.get(), ltShared, 0); }).first, 300);

  ASSERT_EQ(write(toChild[1], &c, 1), 1);
  ASSERT_EQ(read(toParent[0], &c, 1), 1);
  EXPECT_TRUE(s.Locks->LockObject(s.User.get(), ltExclusive, 0));
  ASSERT_EQ(write(toChild[1], &c, 1), 1);
  EXPECT_EQ(WaitChild(child), 0);
  s.Locks->UnlockObject(s.User.get(), ltExclusive);
  for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) close(fd);
}

}  // namespace
