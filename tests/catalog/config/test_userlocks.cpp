// Users and the configuration locked through the foundation's lock manager,
// as two sessions of one process do: each session has its own configuration
// objects and its own slot in one shared lock file.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvuser.h"
#include "engine/foundation/files/wyvlockmgr.h"
#include "engine/foundation/files/wyvmemfilemgr.h"
#include "tests/support/catalogobjects.h"
#include "tests/support/config.h"
#include "tests/support/errors.h"

namespace wyv {
namespace {

using cattest::BuiltinConfig;

// A session's lock manager of the configuration lock file; it keeps its
// slot and never sleeps between retries.
class SessionLocks : public TWYVLockManager {
 public:
  SessionLocks(TWYVLockableConfigObject* Config, TWYVFileManager* Files) : TWYVLockManager(Config, Files) {
    SetFileName(u"Main.WYVLck");
  }
  ~SessionLocks() override {
    try {
      Close();
    } catch (...) {
    }
  }
  int32_t GetSessionLockSlot() override { return Slot; }
  void SetSessionLockSlot(int32_t Value) override { Slot = Value; }
  void BackoffSleep(int32_t /*Milliseconds*/) override {}

  int32_t Slot = 0;
};

// One session: its configuration (with the user Ann in lock slot 2) and its
// lock manager.
struct Session {
  explicit Session(TWYVFileManager& Files) : Locks(&B.Config, &Files) {
    B.Config.SetName(u"Main");
    Ann = B.AddUser(u"Ann", u"pw", 2);
    Locks.Open();
  }
  BuiltinConfig B;
  TWYVUser* Ann = nullptr;
  SessionLocks Locks;
};

TEST(UserLocksTest, SharedUserLocksExcludeAnExclusiveOne) {
  TWYVMemoryFileManager files(nullptr);
  Session a(files), b(files);
  EXPECT_EQ(a.Locks.SessionLockSlot(), 1);
  EXPECT_EQ(b.Locks.SessionLockSlot(), 2);

  EXPECT_TRUE(a.Locks.LockObject(a.Ann, ltShared, 0));
  EXPECT_TRUE(b.Locks.LockObject(b.Ann, ltShared, 0));
  auto [code, message] = ErrorOf([&] { b.Locks.LockObject(b.Ann, ltExclusive, 0); });
  EXPECT_EQ(code, 300);
  EXPECT_EQ(message, u"Cannot lock the user Ann in the configuration Main for exclusive access");
  EXPECT_FALSE(b.Ann->LockState().Contains(lsExclusiveLocked));

  a.Locks.UnlockObject(a.Ann, ltShared);
  b.Locks.UnlockObject(b.Ann, ltShared);
  EXPECT_TRUE(b.Locks.LockObject(b.Ann, ltExclusive, 0));
  EXPECT_EQ(ErrorOf([&] { a.Locks.LockObject(a.Ann, ltShared, 0); }).first, 300);
  b.Locks.UnlockObject(b.Ann, ltExclusive);
  EXPECT_TRUE(a.Locks.LockObject(a.Ann, ltShared, 0));
}

TEST(UserLocksTest, TheConfigurationsWriteLockIsOneSessionsAtATime) {
  TWYVMemoryFileManager files(nullptr);
  Session a(files), b(files);
  EXPECT_TRUE(a.Locks.LockObject(&a.B.Config, ltTransaction, 0));
  EXPECT_EQ(ErrorOf([&] { b.Locks.LockObject(&b.B.Config, ltTransaction, 0); }).first, 300);
  a.Locks.UnlockObject(&a.B.Config, ltTransaction);
  EXPECT_TRUE(b.Locks.LockObject(&b.B.Config, ltTransaction, 0));
  b.Locks.UnlockObject(&b.B.Config, ltTransaction);
  // A user's range and the configuration's never meet.
  EXPECT_TRUE(a.Locks.LockObject(a.Ann, ltExclusive, 0));
  EXPECT_TRUE(b.Locks.LockObject(&b.B.Config, ltTransaction, 0));
}

}  // namespace
}  // namespace wyv
