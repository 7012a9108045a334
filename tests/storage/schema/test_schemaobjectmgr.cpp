// The open and close protocol of schema-object managers and their registry,
// on a real database lock file: use counts, a self-referencing open, the
// idle kept-open manager and an exclusive lock, stale handles, and opens
// and closes that fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/catalog/schema/wyvcatalog.h"
#include "engine/foundation/wyverror.h"
#include "engine/local/storage/schema/wyvschemaobjectmgrs.h"
#include "tests/support/dblocks.h"
#include "tests/support/errors.h"
#include "tests/support/files.h"

namespace wyv {
namespace {

using dblocktest::DatabaseSession;
using testfiles::TempDirectory;

class RecordingRegistry;

// Records every step of the protocol and fails the steps it is told to.
class RecordingManager : public TWYVSchemaObjectManager {
 public:
  // Both pointers are borrowed. The registry passes itself and the address of its own Journal, so
  // the steps of all the managers it makes land in one list, in the order they ran.
  RecordingManager(TWYVLocalDatabaseServices* Owner, TWYVPrivilegedConfigObject* Object, RecordingRegistry* Registry,
                   std::vector<std::string>* Journal)
      : TWYVSchemaObjectManager(Owner, Object), FRegistry(Registry), FJournal(Journal) {}
  bool KeepOpenAnswer = false;
  bool FailOpenObject = false;
  bool FailInitialize = false;
  bool FailCloseObject = false;
  bool ReopenSelf = false;

 protected:
  bool GetKeepOpen() override { return KeepOpenAnswer; }
  // The step is journalled before the throw, so a failed open still shows as "open". The test of
  // the failed open relies on this when it expects "open" and then "close".
  void OpenObject() override {
    FJournal->push_back("open");
    if (FailOpenObject) throw EWYVException(600, u"File manager error (gone)");
  }
  void RefreshObject() override { FJournal->push_back("refresh"); }
  void OpenReferencedObjects() override;
  void InitializeObject() override {
    FJournal->push_back("initialize");
    if (FailInitialize) throw EWYVException(700, u"bad default");
  }
  void FinalizeObject() override { FJournal->push_back("finalize"); }
  void CloseReferencedObjects() override { FJournal->push_back("close referenced"); }
  void CloseObject() override {
    FJournal->push_back("close");
    if (FailCloseObject) throw EWYVException(600, u"File manager error (flush)");
  }

 private:
  RecordingRegistry* FRegistry;
  std::vector<std::string>* FJournal;
};

class RecordingRegistry : public TWYVTableManagers {
 public:
  using TWYVTableManagers::TWYVTableManagers;
  std::vector<std::string> Journal;
  // Settings for the next manager made.
  bool KeepOpen = false;
  bool FailOpenObject = false;
  bool ReopenSelf = false;
  int32_t Made = 0;

 protected:
  // The settings are copied into the manager once, when it is made. They must be set on the
  // registry before the first Open or Get of a table, because a later change does not reach a
  // manager that already exists. FailCloseObject has no counterpart here, so a test sets it on the
  // manager itself.
  std::unique_ptr<TWYVSchemaObjectManager> CreateManager(TWYVPrivilegedConfigObject* SchemaObject) override {
    ++Made;
    auto manager = std::make_unique<RecordingManager>(DatabaseManager(), SchemaObject, this, &Journal);
    manager->KeepOpenAnswer = KeepOpen;
    manager->FailOpenObject = FailOpenObject;
    manager->ReopenSelf = ReopenSelf;
    return manager;
  }
};

// Defined after RecordingRegistry because the call to Open needs that class complete. The nested
// Open runs while the outer Open of the same object is still under way.
void RecordingManager::OpenReferencedObjects() {
  FJournal->push_back("open referenced");
  // A table whose foreign key refers back to itself.
  if (ReopenSelf) FRegistry->Open(SchemaObject(), ltShared);
}

class SchemaObjectManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Session.Init().DbFiles->Open(ltShared);
    Session.Services.LockManager = Session.DbFiles->LockManager();
    Table = std::make_unique<TWYVBaseTable>(nullptr, &Catalog);
    Table->SetName(u"Orders");
    Table->SetLockSlot(3);
    Registry = std::make_unique<RecordingRegistry>(&Session.Services);
  }
  // The registry goes first because its managers point to the table, so the table must still exist
  // while they are destroyed.
  void TearDown() override {
    Registry.reset();
    Table.reset();
  }
  // The unchecked cast holds because CreateManager makes nothing but RecordingManager objects.
  RecordingManager& Of(TWYVSchemaObjectManager* M) { return *static_cast<RecordingManager*>(M); }
  TempDirectory Dir;
  TWYVOSFileManager Files{nullptr};
  // Members are built in the order they are declared, so Dir and Files must stand above Session,
  // whose initializer uses both.
  DatabaseSession Session{Files, FromUtf8(Dir.File("db"))};
  TWYVCatalog Catalog{nullptr};
  std::unique_ptr<TWYVBaseTable> Table;
  std::unique_ptr<RecordingRegistry> Registry;
};

TEST_F(SchemaObjectManagerTest, TwoOpensAndOneCloseStayOpenAndAForcedCloseClosesAtOnce) {
  TWYVSchemaObjectManager* m = Registry->Open(Table.get(), ltShared);
  EXPECT_EQ(Registry->Open(Table.get(), ltShared), m);
  EXPECT_EQ(m->UseCount(), 2);
  EXPECT_EQ(m->RefOpenCount(), 2);
  EXPECT_EQ(Table->ManagerHandle(), m->Handle());
  EXPECT_TRUE(Table->LockState().Contains(lsSharedLocked));
  // This takes back one of the two opens. The object stays open with its lock until the count
  // reaches 0 or ForceClose is called.
  m->Close(false, true, true);
  EXPECT_TRUE(m->Opened());
  EXPECT_EQ(m->UseCount(), 1);
  EXPECT_EQ(m->RefOpenCount(), 1);
  m->ForceClose();
  EXPECT_FALSE(m->Opened());
  EXPECT_EQ(m->UseCount(), 0);
  EXPECT_TRUE(Table->LockState().Empty());
  // "open" and "initialize" run for the first open only, while "open referenced" runs once for
  // each of the two. On the way down, "close referenced" runs for the plain close and again for
  // the forced one, and "finalize" and "close" follow only when the object really closes.
  EXPECT_EQ(Registry->Journal, (std::vector<std::string>{"open", "initialize", "open referenced", "open referenced",
                                                         "close referenced", "close referenced", "finalize", "close"}));
}

TEST_F(SchemaObjectManagerTest, AnOpenInsideItsOwnOpenOnlyCountsUpAndTakesNoLock) {
  Registry->ReopenSelf = true;
  TWYVSchemaObjectManager* m = Registry->Open(Table.get(), ltShared);
  EXPECT_EQ(m->UseCount(), 2);
  EXPECT_EQ(Registry->Made, 1);
  // The single "open referenced" shows that the nested open did not go into the referenced objects
  // again. If it did, a table that refers to itself would open without end.
  EXPECT_EQ(Registry->Journal, (std::vector<std::string>{"open", "initialize", "open referenced"}));
  // The nested open counted as a use of its own, so one Open call by the test needs two closes
  // here: 2, 1, 0.
  m->Close(false, false, true);
  m->Close(false, false, true);
  EXPECT_FALSE(m->Opened());
  EXPECT_TRUE(Table->LockState().Empty());
}

TEST_F(SchemaObjectManagerTest, AnIdleKeptOpenManagerGivesUpItsSharedLockForAnExclusiveOne) {
  Registry->KeepOpen = true;
  TWYVSchemaObjectManager* m = Registry->Open(Table.get(), ltShared);
  m->Close(false, true, true);
  // Idle: open, use count 0, the shared lock still held.
  EXPECT_TRUE(m->Opened());
  EXPECT_EQ(m->UseCount(), 0);
  EXPECT_TRUE(Table->LockState().Contains(lsSharedLocked));
  // The manager's own idle shared lock would stand in the way of the exclusive one, so with a use
  // count of 0 it is given up first. The two checks below see the exchange in the table's lock
  // state.
  EXPECT_TRUE(m->LockObject(ltExclusive));
  EXPECT_TRUE(Table->LockState().Contains(lsExclusiveLocked));
  EXPECT_FALSE(Table->LockState().Contains(lsSharedLocked));
  // The next open refreshes; an exclusively locked object is not kept open.
  m->Open(true);
  EXPECT_EQ(Registry->Journal.back(), "open referenced");
  // The refresh has to be searched for because it is not the last entry: the references are opened
  // after it.
  EXPECT_NE(std::find(Registry->Journal.begin(), Registry->Journal.end(), "refresh"), Registry->Journal.end());
  // KeepOpenAnswer is still true here, so the false comes from the exclusive lock and not from
  // GetKeepOpen. That is why the next close really closes the object and leaves no lock.
  EXPECT_FALSE(m->KeepOpen());
  m->Close(false, true, true);
  EXPECT_FALSE(m->Opened());
  EXPECT_TRUE(Table->LockState().Empty());
}

TEST_F(SchemaObjectManagerTest, AHandleThatNamesNoManagerGetsANewOne) {
  // The new registry has given out no handle yet, so 77 names nothing in it. Get must find that
  // out, make a manager and write its handle over the old one. The second Get then finds the same
  // manager.
  Table->SetManagerHandle(77);
  TWYVSchemaObjectManager* m = Registry->Get(Table.get());
  EXPECT_EQ(Registry->Made, 1);
  EXPECT_NE(m->Handle(), 77);
  EXPECT_EQ(Table->ManagerHandle(), m->Handle());
  EXPECT_EQ(Registry->Get(Table.get()), m);
  Registry->Remove(Table.get());
  EXPECT_EQ(Table->ManagerHandle(), 0);
  EXPECT_EQ(Registry->Count(), 0);
}

TEST_F(SchemaObjectManagerTest, AFailedOpenLeavesNoLockAndNoManager) {
  Registry->FailOpenObject = true;
  EXPECT_EQ(ErrorCodeOf([&] { Registry->Open(Table.get(), ltShared); }), 600);
  EXPECT_TRUE(Table->LockState().Empty());
  EXPECT_EQ(Registry->Count(), 0);
  EXPECT_EQ(Table->ManagerHandle(), 0);
  // CloseObject runs even though OpenObject threw, while the steps between them do not. An
  // override of CloseObject must therefore cope with an object that was only partly opened.
  EXPECT_EQ(Registry->Journal, (std::vector<std::string>{"open", "close"}));
}

TEST_F(SchemaObjectManagerTest, AFailingCloseStillReleasesTheLockAndLeavesTheManagerClosed) {
  TWYVSchemaObjectManager* m = Registry->Open(Table.get(), ltShared);
  Of(m).FailCloseObject = true;
  // The error reaches the caller only after the bookkeeping is done. If it cut the close short,
  // the count and the shared lock would stay behind.
  EXPECT_EQ(ErrorCodeOf([&] { m->Close(false, true, true); }), 600);
  EXPECT_FALSE(m->Opened());
  EXPECT_EQ(m->UseCount(), 0);
  EXPECT_TRUE(Table->LockState().Empty());
}

TEST_F(SchemaObjectManagerTest, CloseAllClosesKeptOpenManagersAndRemoveAllUnusedFreesThem) {
  Registry->KeepOpen = true;
  TWYVSchemaObjectManager* m = Registry->Open(Table.get(), ltShared);
  m->Close(false, true, true);
  Registry->CloseAllUnused();
  EXPECT_TRUE(m->Opened());  // kept open: only CloseAll ends it
  Registry->CloseAll();
  EXPECT_FALSE(m->Opened());
  EXPECT_TRUE(Table->LockState().Empty());
  // The registry lets go of the manager here, so from this point the checks ask the registry and
  // the table, not m.
  Registry->RemoveAllUnused();
  EXPECT_EQ(Registry->Count(), 0);
  EXPECT_EQ(Table->ManagerHandle(), 0);
}

}  // namespace
}  // namespace wyv
