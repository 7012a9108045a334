// The local session's lifecycle: open and close (twice, and again), what a
// new open starts with, the Configuration database and temporary store,
// managers found again by handle, the cached-updates manager made on first
// use, and a failing close step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvdatabase.h"
#include "engine/catalog/config/wyvdatatypes.h"
#include "engine/foundation/managers/wyvstoremgr.h"
#include "engine/foundation/text/wyvutf8.h"
#include "tests/support/sessions.h"
#include "tests/support/errors.h"
#include "tests/support/files.h"

namespace wyv {
namespace {

using namespace testsession;

// The session is made but not opened, because several tests must first set flags that Open reads.
// Each test opens it when it is ready.
class LifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Engine = MakeEngine();
    Engine->Settings().SetConfigPath(FromUtf8(Dir.Path()));
    Session = MakeSession(*Engine);
  }
  // Needs an open session: Config() is null before Open and after Close, and the call would go
  // through that null pointer.
  TWYVDatabaseContainer* Database(std::u16string_view Name) {
    return static_cast<TWYVDatabaseContainer*>(Session->Config()->Databases()->FindByName(Name, true));
  }
  testfiles::TempDirectory Dir;
  std::unique_ptr<TWYVEngineManager> Engine;
  std::unique_ptr<TestSession> Session;
};

TEST_F(LifecycleTest, OpenAndCloseAreIdempotentAndCloseLogsOut) {
  Session->Close();  // closed: nothing
  Session->Open(ProcessName, u"Main", u"");
  // Kept to show that the second Open neither rebuilds the configuration nor takes the new name.
  TWYVConfig* first = Session->Config();
  Session->Open(ProcessName, u"Other", u"");  // open: nothing
  EXPECT_EQ(Session->Config(), first);
  EXPECT_EQ(Session->Name(), u"Main");
  EXPECT_EQ(Session->GetConfigSessionLockSlot(), 1);
  Session->Login(AdminName, AdminPassword);
  Session->Close();
  EXPECT_FALSE(Session->Opened());
  EXPECT_FALSE(Session->Initialized());
  EXPECT_FALSE(Session->LoggedIn());
  EXPECT_EQ(Session->Config(), nullptr);
  // Slot 0 means that none is held; the first session to open gets slot 1.
  EXPECT_EQ(Session->GetConfigSessionLockSlot(), 0);
  Session->Close();
  // The logout was written before the files closed.
  Session->Open(ProcessName, u"Main", u"");
  const std::vector<TWYVLogEvent> events = EventsOf(*Session);
  // The login and the logout that Close made. Opening the session again adds no event of its own.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].FunctionCode, 4);
}

// Sets each value to something other than its default and expects the defaults after a close and a
// new open, so none of them may carry over.
TEST_F(LifecycleTest, AReopenedSessionStartsWithEmptyStoresMigratorAndCollation) {
  Session->Open(ProcessName, u"Main", u"");
  Session->SetBackupsStore(u"Backups");
  Session->SetFilesStore(u"Files");
  Session->SetUpdatesStore(u"Updates");
  Session->SetMigrator(u"Old");
  Session->SetInformationCollationValues(u"ANSI_CI", 1033);
  Session->Close();
  Session->Open(ProcessName, u"Main", u"");
  EXPECT_EQ(Session->BackupsStore(), u"");
  EXPECT_EQ(Session->FilesStore(), u"");
  EXPECT_EQ(Session->UpdatesStore(), u"");
  EXPECT_EQ(Session->Migrator(), u"");
  EXPECT_EQ(Session->InformationCollation(), u"");
  EXPECT_EQ(Session->InformationCollationID(), 0);
}

TEST_F(LifecycleTest, TheConfigurationDatabaseOpensSharedAndClosesWithForce) {
  // Must be set before Open, which is when the manager of the Configuration database is made.
  Session->MakeDatabaseManagers = true;
  Session->Open(ProcessName, u"Main", u"");
  ASSERT_NE(Session->ConfigDatabaseManager(), nullptr);
  EXPECT_TRUE(Session->ConfigDatabaseManager()->Opened());
  ASSERT_NE(Session->TemporaryStoreManager(), nullptr);  // the temporary store opens with the session
  EXPECT_TRUE(Session->TemporaryStoreManager()->Opened());
  EXPECT_EQ(Database(u"Configuration")->Path(), Session->ConfigDatabasePath());
  // The database is opened before the configuration tables are built.
  EXPECT_EQ(Session->Journal, (std::vector<std::u16string>{u"create Configuration", u"open Configuration shared",
                                                           u"create config tables"}));
  Session->Journal.clear();
  Session->Close();
  // The forced close is expected twice. The tables are dropped before the manager is freed, the
  // reverse of the order on opening.
  EXPECT_EQ(Session->Journal, (std::vector<std::u16string>{u"close Configuration force",
                                                           u"close Configuration force", u"drop config tables",
                                                           u"free Configuration"}));
}

TEST_F(LifecycleTest, WithoutConfigInformationNoTablesAreBuilt) {
  auto session = MakeSession(*Engine, false);
  session->Open(ProcessName, u"Main", u"");
  // With the flag for database managers left off there is no create or open entry either, so the
  // journal stays empty.
  EXPECT_EQ(session->Journal, std::vector<std::u16string>{});
}

TEST_F(LifecycleTest, ManagersAreFoundAgainByHandleUntilReleased) {
  Session->MakeDatabaseManagers = true;
  Session->Open(ProcessName, u"Main", u"");
  TWYVDatabaseContainer* cache = Database(u"__Cursor__Cache");
  TWYVDatabaseManager* m1 = Session->GetDatabaseManager(cache);
  EXPECT_EQ(Session->GetDatabaseManager(cache), m1);
  // The cursor cache is made without schema information and the Configuration database with it;
  // the choice depends on the database asked for.
  EXPECT_FALSE(static_cast<FakeDatabaseManager*>(m1)->CreateSchemaInformation());
  EXPECT_TRUE(static_cast<FakeDatabaseManager*>(Session->ConfigDatabaseManager())->CreateSchemaInformation());
  // The Configuration database's manager and the cache's one. The repeated request above added
  // none.
  EXPECT_EQ(Session->DatabaseManagers().Count(), 2);
  Session->ReleaseDatabaseManager(cache);
  EXPECT_EQ(Session->DatabaseManagers().Count(), 1);
  // The release took the first manager out of the list, so m1 must not be used from here on. The
  // two pointers are not compared, since a new object may get the old address; that it is not
  // opened and the count is 2 again is what gets checked.
  TWYVDatabaseManager* m2 = Session->GetDatabaseManager(cache);
  EXPECT_FALSE(m2->Opened());
  EXPECT_EQ(Session->DatabaseManagers().Count(), 2);
}

TEST_F(LifecycleTest, LaterLayersAreRefusedClearlyWhenThisProgramHasNone) {
  Session->Open(ProcessName, u"Main", u"");
  // A missing manager for the Configuration database does not stop the session from opening; only
  // asking for one directly raises.
  EXPECT_EQ(Session->ConfigDatabaseManager(), nullptr);
  EXPECT_THROW(Session->GetDatabaseManager(Database(u"__Cursor__Cache")), EWYVGeneralException);
  EXPECT_THROW(Session->GetCachedUpdatesManager(), EWYVGeneralException);
  // Opening a database needs a login first, then a manager.
  EXPECT_EQ(ErrorOf([&] { Session->OpenDatabase(u"__Cursor__Cache", ltShared); }).first, 500);
  // Before the login the answer was 500 whatever the database; after it the name is checked, and
  // an unknown one gives 401.
  Session->Login(AdminName, AdminPassword);
  EXPECT_EQ(ErrorOf([&] { Session->OpenDatabase(u"Nowhere", ltShared); }).first, 401);
  EXPECT_THROW(Session->OpenDatabase(u"__Cursor__Cache", ltShared), EWYVGeneralException);
  const std::vector<TWYVLogEvent> events = EventsOf(*Session);
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.back().FunctionCode, 33);
  // The general exception from the last OpenDatabase is logged under code 9999, so the failure
  // leaves a trace in the log.
  EXPECT_EQ(events.back().ErrorCode, 9999);
}

TEST_F(LifecycleTest, TheCachedUpdatesManagerIsMadeOnFirstUseAndClosedWithTheSession) {
  Session->MakeCachedUpdates = true;
  Session->Open(ProcessName, u"Main", u"");
  // Opening alone does not make the cached-updates manager; the journal has just the tables.
  EXPECT_EQ(Session->Journal, std::vector<std::u16string>{u"create config tables"});
  TWYVLocalCachedUpdates* cached = Session->GetCachedUpdatesManager();
  EXPECT_EQ(Session->GetCachedUpdatesManager(), cached);
  Session->Journal.clear();
  Session->Close();
  // The cached updates are closed while the configuration tables still exist.
  EXPECT_EQ(Session->Journal, (std::vector<std::u16string>{u"close cached updates", u"drop config tables"}));
}

TEST_F(LifecycleTest, AFailedOpenLeavesTheSessionClosedAndReadyToOpenAgain) {
  struct FailCase {
    const char* Label;
    // A pointer to a member of the session, so that one loop can switch a different failure on and
    // off in each case.
    bool TestSession::*Flag;
    int32_t Code;
  };
  // The two cases fail at different depths: 202 while the lock manager is being made, 600 later,
  // when the configuration tables are built. Both must be undone completely.
  const FailCase cases[] = {{"initialisation", &TestSession::FailCreateLockManager, 202},
                            {"opening the configuration", &TestSession::FailCreateConfigTables, 600}};
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.Label);
    (*Session).*c.Flag = true;
    EXPECT_EQ(ErrorOf([&] { Session->Open(ProcessName, u"Main", u""); }).first, c.Code);
    EXPECT_FALSE(Session->Opened());
    EXPECT_FALSE(Session->Initialized());
    EXPECT_EQ(Session->Config(), nullptr);
    EXPECT_EQ(Session->LockManager(), nullptr);
    // The slot in the lock file was given back.
    auto other = MakeSession(*Engine);
    other->Open(ProcessName, u"Other", u"");
    // Had the failed open kept its slot, this session could not get number 1.
    EXPECT_EQ(other->GetConfigSessionLockSlot(), 1);
    // Frees slot 1 again before the first session makes its own attempt.
    other->Close();
    (*Session).*c.Flag = false;
    Session->Open(ProcessName, u"Main", u"");
    EXPECT_TRUE(Session->Initialized());
    Session->Close();
  }
}

TEST_F(LifecycleTest, DataTypesAndCollationsAreMadeWhenFirstAskedForAndAgainAfterAFailure) {
  Session->Open(ProcessName, u"Main", u"");
  Session->FailCreateCollations = true;
  // Asking for the list is what starts the fill, so the failure shows up here and not in Open.
  EXPECT_EQ(ErrorOf([&] { Session->Config()->Collations(); }).first, 202);
  Session->FailCreateCollations = false;
  // The failed fill left nothing half made; the next ask fills both lists.
  ASSERT_GT(Session->Config()->Collations()->Count(), 0);
  // The data types were not asked for before; they are there because asking for the collations
  // fills both lists.
  EXPECT_EQ(Session->Config()->DataTypes()->Count(), 34);
  EXPECT_EQ(Session->Config()->Collations()->Objects(0)->ID(), 0);  // the binary collation first
  const int32_t collations = Session->Config()->Collations()->Count();
  // Asking again must not add the entries a second time.
  EXPECT_EQ(Session->Config()->DataTypes()->Count(), 34);  // filled once
  EXPECT_EQ(Session->Config()->Collations()->Count(), collations);
  Session->Close();
}

TEST_F(LifecycleTest, AFailingCloseStepIsRaisedAfterEveryStepRanAndIsLogged) {
  Session->Open(ProcessName, u"Main", u"");
  Session->Login(AdminName, AdminPassword);
  Session->FailDropConfigTables = true;
  // The error comes out of Close only once the remaining steps have run, which is why the session
  // counts as closed in the checks below.
  auto [code, message] = ErrorOf([&] { Session->Close(); });
  EXPECT_EQ(code, 600);
  EXPECT_FALSE(Session->Opened());
  EXPECT_FALSE(Session->Initialized());
  // Cleared so that the session can be used normally again; it is set once more for the
  // destructor.
  Session->FailDropConfigTables = false;
  Session->Open(ProcessName, u"Main", u"");  // the lock slot was given back: the same again
  EXPECT_EQ(Session->GetConfigSessionLockSlot(), 1);
  // Copied and not held by reference, because the list returned by EventsOf is gone at the end of
  // this statement.
  const TWYVLogEvent e = EventsOf(*Session).back();
  EXPECT_EQ(e.FunctionCode, 7);
  EXPECT_EQ(e.ErrorCode, 600);
  EXPECT_EQ(e.Description, u"File manager error (disk gone)");
  // The destructor swallows the same failure.
  Session->FailDropConfigTables = true;
  // Leaves the fixture's pointer null, so this has to stay the last use of the session in the
  // test.
  EXPECT_NO_THROW(Session.reset());
}

}  // namespace
}  // namespace wyv
