// Opening and closing a database's files: the folder, then the lock file,
// the catalog file and the database lock, undone when a later step fails;
// closing releases the lock, closes the catalog and closes or drops the lock
// file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/files/wyvmemfilemgr.h"
#include "tests/support/dblocks.h"
#include "tests/support/errors.h"
#include "tests/support/files.h"
#include "tests/support/processes.h"

namespace wyv {
namespace {

using dblocktest::DatabaseSession;
using testfiles::ChildCanLock;
using testfiles::TempDirectory;

TEST(DatabaseFiles, MissingFolderIsCreatedAndFilesAppearInIt) {
  TempDirectory dir;
  TWYVOSFileManager files(nullptr);
  const std::string folder = dir.File("data/sales");
  DatabaseSession s(files, FromUtf8(folder));
  s.Init().DbFiles->Open(ltShared);
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_TRUE(std::filesystem::exists(folder + "/WYVDatabase.WYVLck"));
  EXPECT_TRUE(std::filesystem::exists(folder + "/WYVDatabase.WYVCat"));
  EXPECT_TRUE(s.DbFiles->Opened());
  EXPECT_TRUE(s.Database->LockState().Contains(lsSharedLocked));
  EXPECT_FALSE(ChildCanLock(folder + "/WYVDatabase.WYVLck", 0x1000, 1));  // slot 1's byte of the database
}

TEST(DatabaseFiles, FolderThatCannotBeCreatedIs401) {
  TempDirectory dir;
  TWYVOSFileManager files(nullptr);
  std::ofstream(dir.File("plain-file")) << "x";
  const std::string folder = dir.File("plain-file/sales");
  DatabaseSession s(files, FromUtf8(folder));
  s.Init();
  EXPECT_EQ(ErrorOf([&] { s.DbFiles->Open(ltShared); }),
            CodeAndMessage(WYV_ERR_DOES_NOT_EXIST,
                           u"The path specified for the database Sales does not exist (" + FromUtf8(folder) + u")"));
  EXPECT_FALSE(s.Locks().Opened());
  EXPECT_FALSE(s.DbFiles->Opened());
}

// The exclusive open of a second session fails at its last step: the
// catalog file was read by then, and both managers are closed again.
TEST(DatabaseFiles, FailedDatabaseLockClosesCatalogAndLockFile) {
  TempDirectory dir;
  TWYVOSFileManager files(nullptr);
  DatabaseSession first(files, FromUtf8(dir.Path()));
  first.Catalog->Payload = u"Orders";
  first.Init().DbFiles->Open(ltShared);
  DatabaseSession second(files, FromUtf8(dir.Path()));
  second.Init();
  EXPECT_EQ(ErrorCodeOf([&] { second.DbFiles->Open(ltExclusive); }), 300);
  EXPECT_EQ(second.Locks().Sleeps, 256);
  EXPECT_EQ(second.Catalog->Payload, u"Orders");  // the catalog was read before the lock
  EXPECT_FALSE(second.DbFiles->Opened());
  EXPECT_FALSE(second.DbFiles->CatalogManager()->Opened());
  EXPECT_FALSE(second.Locks().Opened());
  EXPECT_EQ(second.Locks().SessionLockSlot(), 0);
  EXPECT_TRUE(ChildCanLock(dir.File("WYVDatabase.WYVLck"), 1, 1));  // slot 2's byte is free again

  first.DbFiles->Close();
  EXPECT_FALSE(first.DbFiles->CatalogManager()->Opened());
  EXPECT_FALSE(first.Locks().Opened());
  EXPECT_TRUE(first.Database->LockState().Empty());
  second.DbFiles->Open(ltExclusive);
  EXPECT_TRUE(second.Database->LockState().Contains(lsExclusiveLocked));
  EXPECT_FALSE(ChildCanLock(dir.File("WYVDatabase.WYVLck"), 0x1000 + 4095, 1));
  second.DbFiles->Close();
  EXPECT_TRUE(ChildCanLock(dir.File("WYVDatabase.WYVLck"), 0, 0x2000));
}

TEST(DatabaseFiles, OpenAndCloseTwiceDoNothingMore) {
  TWYVMemoryFileManager memory(nullptr);
  DatabaseSession s(memory, u"");
  s.Init();
  s.DbFiles->Close();
  s.DbFiles->Open(ltShared);
  const int32_t slot = s.Locks().SessionLockSlot();
  s.DbFiles->Open(ltExclusive);
  EXPECT_EQ(s.Locks().SessionLockSlot(), slot);
  EXPECT_TRUE(s.Database->LockState().Contains(lsSharedLocked));
  EXPECT_FALSE(s.Database->LockState().Contains(lsExclusiveLocked));
  s.DbFiles->Close();
  s.DbFiles->Close();
  EXPECT_TRUE(s.Database->LockState().Empty());
}

// Two sessions with isolation work on private copies under names of their
// own: both hold the database exclusively at once, and each lock file goes
// when its session closes the database (the catalog file stays for the
// session's next open).
TEST(DatabaseFiles, SessionIsolatedInMemoryDatabasesArePrivateAndDropTheirLockFile) {
  TWYVMemoryFileManager memory(nullptr);
  DatabaseSession a(memory, u"");
  DatabaseSession b(memory, u"");
  int32_t handle = 1;
  for (DatabaseSession* s : {&a, &b}) {
    s->Services.SessionIsolation = true;
    s->Services.SessionHandle = handle++;
    s->Init().DbFiles->Open(ltExclusive);
  }
  const std::u16string lockA = a.Locks().FullFileName();
  const std::u16string lockB = b.Locks().FullFileName();
  EXPECT_NE(lockA, lockB);
  EXPECT_NE(a.DbFiles->CatalogManager()->FullFileName(), b.DbFiles->CatalogManager()->FullFileName());
  EXPECT_TRUE(memory.FileExists(lockA, true));
  EXPECT_TRUE(a.Database->LockState().Contains(lsExclusiveLocked));
  EXPECT_TRUE(b.Database->LockState().Contains(lsExclusiveLocked));

  a.DbFiles->Close();
  EXPECT_FALSE(memory.FileExists(lockA, true));
  EXPECT_TRUE(memory.FileExists(lockB, true));
  EXPECT_TRUE(memory.FileExists(a.DbFiles->CatalogManager()->FullFileName()));
  b.DbFiles->Close();
  EXPECT_FALSE(memory.FileExists(lockB, true));
}

// Without isolation every session of the process uses the same files, so
// their locks meet.
TEST(DatabaseFiles, SharedInMemoryDatabaseIsOneForEverySession) {
  TWYVMemoryFileManager memory(nullptr);
  DatabaseSession a(memory, u"");
  DatabaseSession b(memory, u"");
  b.Services.SessionHandle = 2;
  a.Init().DbFiles->Open(ltShared);
  b.Init();
  EXPECT_EQ(a.Locks().FullFileName(), b.Locks().FullFileName());
  EXPECT_EQ(ErrorCodeOf([&] { b.DbFiles->Open(ltExclusive); }), 300);
  b.DbFiles->Open(ltShared);
  EXPECT_EQ(b.Locks().SessionLockSlot(), 2);
  a.DbFiles->Close();
  EXPECT_TRUE(memory.FileExists(b.Locks().FullFileName(), true));  // not dropped without isolation
}

}  // namespace
}  // namespace wyv
