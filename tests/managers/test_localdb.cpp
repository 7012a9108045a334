// The local database manager on real files: opening creates the folder and
// empty catalog and lock files, a folder that cannot be made gives 401 and
// leaves nothing open, use counts and forced close, a read-only catalog
// file, guards and raisers with their texts, probes that create nothing,
// GRANT and REVOKE inside one catalog update, a drop that keeps files that
// are not the database's, and two real processes that exclude each other.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/catalog/schema/wyvcatalog.h"
#include "engine/catalog/schema/wyvschema.h"
#include "engine/foundation/files/wyvfilemgr.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/local/exec/eval/wyvlocalexprevaluator.h"
#include "engine/local/exec/eval/wyvlocaltriggerevaluator.h"
#include "engine/local/managers/wyvlocaldb.h"
#include "engine/local/storage/database/wyvcatalogmgr.h"
#include "engine/local/storage/database/wyvdatabaselock.h"
#include "engine/local/storage/schema/wyvschemaobjectmgrs.h"
#include "tests/support/sessions.h"
#include "tests/support/errors.h"
#include "tests/support/files.h"
#include "tests/support/localtx.h"

namespace wyv {
namespace {

using namespace testsession;
namespace fs = std::filesystem;

// The tests join both names to a database's folder to look for the files on disk. The catalog's
// safety copy is looked for as the first name plus ".Old".
constexpr char CatalogFile[] = "WYVDatabase.WYVCat";
constexpr char LockFile[] = "WYVDatabase.WYVLck";

// Gives each test its own temporary directory, engine and session named Main. Members are
// destroyed in reverse order of declaration, so the session goes before the engine it runs on, and
// the engine goes before the directory that holds its files. Keep that order when adding members.
class LocalDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder exists before the engine is pointed at it. Databases added with a relative path
    // land below it, so "Sales" becomes ConfigDir() + "/Sales".
    fs::create_directories(ConfigDir());
    Engine = MakeEngine();
    Engine->Settings().SetConfigPath(FromUtf8(ConfigDir()));
    Session = NewSession(u"Main");
  }
  std::string ConfigDir() const { return Dir.File("config"); }
  std::unique_ptr<TestSession> NewSession(std::u16string_view Name) { return localtx::NewSession(*Engine, Name); }
  // Sets the session up step by step because the login differs from the one localtx::NewSession
  // makes. The real managers are switched on before Open, and the same user name goes to Open and
  // Login.
  std::unique_ptr<TestSession> NewSessionAs(std::u16string_view User, std::u16string_view Password) {
    auto session = MakeSession(*Engine);
    session->RealDatabaseManagers = true;
    session->Open(ProcessName, User, u"");
    session->Login(User, Password);
    return session;
  }
  // Fetches the manager without opening the database, which lets a test look at the state a failed
  // open left behind, or call a closed manager. Name must belong to a database already added to
  // the session's configuration. The cast gives null if the session hands out another kind of
  // manager.
  TWYVLocalDatabaseManager* Manager(TestSession& S, std::u16string_view Name) {
    auto* entry = static_cast<TWYVDatabaseContainer*>(S.Config()->Databases()->FindByName(Name, true));
    return dynamic_cast<TWYVLocalDatabaseManager*>(S.GetDatabaseManager(entry));
  }
  // Goes through the session, so the returned manager is already open and counts one use more than
  // before. The caller undoes that with Close(false), or with Close(true) whatever the count.
  TWYVLocalDatabaseManager* OpenDb(TestSession& S, std::u16string_view Name, TWYVLockType LockType = ltShared) {
    return dynamic_cast<TWYVLocalDatabaseManager*>(S.OpenDatabase(Name, LockType));
  }
  // Static and taking a reference, so it also serves managers a test builds itself. Both files
  // must be closed: one left open would mean that a failed open or a close stopped halfway.
  static bool FilesClosed(TWYVLocalDatabaseManager& M) {
    return !M.LockManager()->Opened() && !M.CatalogManager()->Opened();
  }
  testfiles::TempDirectory Dir;
  std::unique_ptr<TWYVEngineManager> Engine;
  std::unique_ptr<TestSession> Session;
};

// Adds a table with its system columns to the open database's catalog file.
TWYVBaseTable* AddLocalTable(TWYVLocalDatabaseManager& Db, std::u16string_view Name) {
  // The catalog is reached through the manager, so the database must be open. The change sits
  // between BeginUpdate and EndUpdate, which is what carries it into the catalog file for other
  // sessions to read.
  TWYVCatalog& catalog = *Db.Catalog();
  Db.CatalogManager()->BeginUpdate();
  auto table = std::make_unique<TWYVBaseTable>(catalog.Config(), &catalog);
  table->SetName(Name);
  table->CreateSystemColumns();
  // The slot comes from the same catalog the table joins, and it is set before the table is handed
  // over. After the move the collection owns the table, and callers get a plain pointer that is
  // good while the catalog keeps it.
  table->SetLockSlot(catalog.GetNewVirtualTableLockSlot());
  TWYVBaseTable* added = catalog.DefaultSchema()->Tables()->Add(std::move(table));
  Db.CatalogManager()->EndUpdate();
  return added;
}

TEST_F(LocalDatabaseTest, OpeningCreatesTheFolderAndAnEmptyCatalogAndLockFile) {
  // The folder is given as a relative path and does not exist yet, so whatever is found on disk
  // below was made by the open.
  localtx::AddDatabase(*Session, u"Sales", u"Sales");
  TWYVLocalDatabaseManager* db = OpenDb(*Session, u"Sales");
  ASSERT_NE(db, nullptr);
  const std::string folder = ConfigDir() + "/Sales";
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::exists(folder + "/" + CatalogFile));
  EXPECT_TRUE(fs::exists(folder + "/" + LockFile));
  EXPECT_TRUE(db->Opened());
  EXPECT_EQ(db->UseCount(), 1);
  EXPECT_EQ(db->Database()->Catalog(), db->Catalog());
  EXPECT_NE(db->Catalog()->DefaultSchema(), nullptr);
  EXPECT_EQ(db->Catalog()->GetName(), u"Sales");
  // OpenDb asks for ltShared by default, and the lock shows on the database entry, not just in the
  // manager.
  EXPECT_TRUE(db->Database()->LockState().Contains(lsSharedLocked));
  EXPECT_EQ(db->GetDatabasePath(), FromUtf8(ConfigDir()) + u"/Sales");
  // The same manager is found again; a second open counts up.
  EXPECT_EQ(OpenDb(*Session, u"Sales"), db);
  // The count went from 1 to 2 on the same object, so two closes would now be needed to release
  // the files.
  EXPECT_EQ(db->UseCount(), 2);
}

TEST_F(LocalDatabaseTest, AFolderThatCannotBeMadeGives401AndLeavesNothingOpen) {
  // A plain file stands where the parent folder would have to be. Nothing can be created below a
  // file, so this fails for every user, which a folder with reduced permissions would not
  // guarantee.
  std::ofstream(Dir.File("plainfile")) << "x";
  const std::u16string path = FromUtf8(Dir.File("plainfile")) + u"/Bad";
  localtx::AddDatabase(*Session, u"Bad", path);
  const auto [code, message] = ErrorOf([&] { OpenDb(*Session, u"Bad"); });
  EXPECT_EQ(code, 401);
  EXPECT_EQ(message, u"The path specified for the database Bad does not exist (" + path + u")");
  // The manager outlives the failed open, so its state can be checked: not open, count 0, both
  // files closed and no lock on the entry.
  TWYVLocalDatabaseManager* db = Manager(*Session, u"Bad");
  EXPECT_FALSE(db->Opened());
  EXPECT_EQ(db->UseCount(), 0);
  EXPECT_TRUE(FilesClosed(*db));
  EXPECT_TRUE(db->Database()->LockState().Empty());
  // The failure went to the log with function code 33.
  const std::vector<TWYVLogEvent> events = EventsOf(*Session);
  // An assertion that stops the test, since calling back() on an empty vector is undefined.
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().FunctionCode, 33);
  EXPECT_EQ(events.back().ErrorCode, 401);
}

TEST_F(LocalDatabaseTest, OpenTwiceCloseOnceStaysOpenAndAForcedCloseClosesAtOnce) {
  localtx::AddDatabase(*Session, u"Sales", u"Sales");
  TWYVLocalDatabaseManager* db = OpenDb(*Session, u"Sales");
  // Opened directly this time, not through the session. Both ways raise the same count, here from
  // 1 to 2.
  db->Open(ltShared);
  EXPECT_EQ(db->UseCount(), 2);
  db->Close(false);
  EXPECT_TRUE(db->Opened());
  EXPECT_EQ(db->UseCount(), 1);
  EXPECT_FALSE(FilesClosed(*db));
  // The count falls from 1 to 0, and this is the close that releases the files and the lock. The
  // one before it, from 2 to 1, left both in place.
  db->Close(false);
  EXPECT_FALSE(db->Opened());
  EXPECT_EQ(db->UseCount(), 0);
  EXPECT_TRUE(FilesClosed(*db));
  EXPECT_TRUE(db->Database()->LockState().Empty());
  // Reusable; a forced close whatever the count.
  db->Open(ltShared);
  db->Open(ltShared);
  db->Open(ltShared);
  // Three opens made the count 3. The forced close takes it to 0 in one step instead of 2.
  db->Close(true);
  EXPECT_FALSE(db->Opened());
  EXPECT_EQ(db->UseCount(), 0);
  EXPECT_TRUE(FilesClosed(*db));
  // A close of a closed manager does nothing.
  db->Close(false);
  // The count stops at 0 and does not turn to -1, which would make the next open look like no open
  // at all.
  EXPECT_EQ(db->UseCount(), 0);
}

TEST_F(LocalDatabaseTest, ClosingWithAnActiveTransactionEndsItFirst) {
  localtx::AddDatabase(*Session, u"Sales", u"Sales");
  TWYVLocalDatabaseManager* db = OpenDb(*Session, u"Sales");
  // The transaction is started on the database entry, not on the manager, so the close has to look
  // there. As the count is 1, the Close(false) below is the last one and has to end the
  // transaction on its way.
  db->Database()->StartTransaction();
  db->Close(false);
  EXPECT_FALSE(db->Database()->ObjectState().Contains(osInTransaction));
  EXPECT_FALSE(db->Opened());
}

TEST_F(LocalDatabaseTest, AnExclusiveOpenOverOwnSharedLockFailsAndKeepsTheFirstOpen) {
  localtx::AddDatabase(*Session, u"Sales", u"Sales");
  TWYVLocalDatabaseManager* db = OpenDb(*Session, u"Sales");
  // The manager's own shared lock stands in the way, and the open is refused with 300 instead of
  // the lock being raised to exclusive.
  EXPECT_EQ(ErrorOf([&] { db->Open(ltExclusive); }).first, 300);
  EXPECT_TRUE(db->Opened());
  // The refused open must not count. Had it gone to 2, the single Close(false) below would leave
  // the files open.
  EXPECT_EQ(db->UseCount(), 1);
  EXPECT_FALSE(FilesClosed(*db));
  db->Close(false);
  EXPECT_TRUE(FilesClosed(*db));
}

TEST_F(LocalDatabaseTest, AReadOnlyCatalogFileOpensReadOnlyAndWritesRaise403) {
  localtx::AddDatabase(*Session, u"Sales", u"Sales");
  TWYVLocalDatabaseManager* db = OpenDb(*Session, u"Sales");
  db->Close(false);
  const std::string catalog = ConfigDir() + "/Sales/" + CatalogFile;
  // The mode is changed while the manager is closed, so the next open is the one that meets the
  // read-only file.
  ASSERT_EQ(chmod(catalog.c_str(), 0444), 0);
  db->Open(ltShared);
  EXPECT_TRUE(db->Database()->ReadOnly());
  const auto [code, message] = ErrorOf([&] { db->CheckWritable(u"CREATE TABLE Orders"); });
  EXPECT_EQ(code, 403);
  EXPECT_EQ(message, u"The database Sales is read-only and this operation cannot be performed (CREATE TABLE Orders)");
  // The table Orders was never added, yet the error is 403 and not the 401 of a missing table. The
  // check for a writable database therefore comes before the lookup of the name. Privilege 0
  // appears in the statement's text as Select.
  const auto grant = ErrorOf([&] { db->GrantPrivilege(u"Public", u"Orders", otTable, 0); });
  EXPECT_EQ(grant.first, 403);
  EXPECT_EQ(grant.second,
            u"The database Sales is read-only and this operation cannot be performed (GRANT Select ON Orders TO Public)");
  chmod(catalog.c_str(), 0644);
}

TEST_F(LocalDatabaseTest, GuardsAndRaisersWithTheirTexts) {
  localtx::AddDatabase(*Session, u"Sales", u"Sales");
  // The manager is fetched but not opened, which is the state that makes the guards in the table
  // below raise. The Raise methods throw in whatever state they are called.
  TWYVLocalDatabaseManager* db = Manager(*Session, u"Sales");
  // Each lambda has a type of its own, and std::function lets them share one array. Message can be
  // a bare pointer because it points to string literals.
  struct Case {
    std::function<void()> Call;
    int32_t Code;
    const char16_t* Message;
  };
  // The last two cases show that an open database is checked before anything else in GRANT and
  // REVOKE: no table or view Orders exists, yet the code is 402. They also show how numbers turn
  // into text, with 0 printed as Select and 11 as All.
  const Case cases[] = {
      {[&] { db->CheckOpen(u"OPEN TABLE Orders"); }, 402,
       u"The database Sales must be open in order to perform this operation (OPEN TABLE Orders)"},
      {[&] { db->CheckTransaction(u"COMMIT"); }, 404,
       u"Transaction error: This operation cannot be performed without an active transaction on the database Sales "
       u"(COMMIT)"},
      {[&] { db->RaisePathNotFoundError(u"/nowhere"); }, 401,
       u"The path specified for the database Sales does not exist (/nowhere)"},
      {[&] { db->RaiseTransactionError(u"lost"); }, 404, u"Transaction error: lost"},
      {[&] { db->RaiseBackupError(u"disk full"); }, 1300, u"Error backing up the database Sales (disk full)"},
      {[&] { db->RaiseRestoreError(u"bad file"); }, 1301, u"Error restoring the database Sales (bad file)"},
      {[&] { db->RaiseSaveUpdatesError(u"no store"); }, 1304, u"Error saving updates for the database Sales (no store)"},
      {[&] { db->RaiseLoadUpdatesError(u"no file"); }, 1305,
       u"Error loading the updates for the database Sales (no file)"},
      {[&] { db->GrantPrivilege(u"Public", u"Orders", otTable, 0); }, 402,
       u"The database Sales must be open in order to perform this operation (GRANT Select ON Orders TO Public)"},
      {[&] { db->RevokePrivilege(u"Public", u"Orders", otView, 11); }, 402,
       u"The database Sales must be open in order to perform this operation (REVOKE All ON Orders FROM Public)"},
  };
  for (const Case& c : cases) {
    const auto [code, message] = ErrorOf(c.Call);
    EXPECT_EQ(code, c.Code);
    EXPECT_EQ(message, c.Message);
  }
  // Without a transaction this guard returns quietly. An exception here would reach the test
  // framework and fail the test.
  db->CheckNoTransaction(u"BACKUP");
  // The entry accepts a transaction although the manager is closed, so the transaction guards can
  // be tested without any files.
  db->Database()->StartTransaction();
  const auto [code, message] = ErrorOf([&] { db->CheckNoTransaction(u"BACKUP DATABASE"); });
  EXPECT_EQ(code, 404);
  EXPECT_EQ(message,
            u"Transaction error: This operation cannot be performed while the database Sales has an active transaction "
            u"(BACKUP DATABASE)");
  // The same call that raised 404 in the table of cases now passes, because a transaction is
  // active.
  db->CheckTransaction(u"COMMIT");
  db->Database()->EndTransaction();
}

TEST_F(LocalDatabaseTest, PathsAndSchemaFileManagers) {
  localtx::AddDatabase(*Session, u"Sales", u"Sales");
  localtx::AddDatabase(*Session, u"Abs", u"/srv/wyvern/abs");
  // A relative path is put below the configuration folder, while an absolute one is used as it
  // stands. Neither folder has to exist, as nothing is opened here.
  EXPECT_EQ(Manager(*Session, u"Sales")->GetDatabasePath(), FromUtf8(ConfigDir()) + u"/Sales");
  EXPECT_EQ(Manager(*Session, u"Abs")->GetDatabasePath(), u"/srv/wyvern/abs");
  TWYVLocalDatabaseManager* db = Manager(*Session, u"Sales");
  EXPECT_EQ(db->GetSchemaFileManager(u""), db->FileManager());
  // An empty name means the default schema, and so does its name in lower case with two trailing
  // blanks. All of them lead to the database's own file manager.
  EXPECT_EQ(db->GetSchemaFileManager(u"default  "), db->FileManager());
  TWYVFileManager* information = db->GetSchemaFileManager(u"INFORMATION");
  ASSERT_NE(information, nullptr);
  EXPECT_TRUE(information->VirtualOnly());
  // An unknown schema gives null instead of an error, so callers have to test the result.
  EXPECT_EQ(db->GetSchemaFileManager(u"Other"), nullptr);
}

TEST_F(LocalDatabaseTest, ProbesOfADatabaseThatWasNeverCreatedAnswerZeroAndCreateNothing) {
  localtx::AddDatabase(*Session, u"Never", u"Never");
  // The two databases cover both ways of not being there: Never has no folder at all, and Empty
  // has a folder without a catalog file.
  fs::create_directories(ConfigDir() + "/Empty");
  localtx::AddDatabase(*Session, u"Empty", u"Empty");
  for (const char16_t* name : {u"Never", u"Empty"}) {
    TWYVLocalDatabaseManager* db = Manager(*Session, name);
    // A missing catalog is answered with a zero value, not with an exception. The manager's files
    // are checked after both probes, so neither may leave one open.
    EXPECT_EQ(db->GetCatalogVersion(), Currency());
    EXPECT_EQ(db->GetCatalogCharacterSet(), 0);
    EXPECT_TRUE(FilesClosed(*db));
  }
  // The disk is looked at after the probes. A probe that went through the normal open would have
  // made the folder and the two files.
  EXPECT_FALSE(fs::exists(ConfigDir() + "/Never"));
  EXPECT_TRUE(fs::is_empty(ConfigDir() + "/Empty"));
}

TEST_F(LocalDatabaseTest, ProbesOfAClosedDatabaseReadItsCatalogFileAndCloseItAgain) {
  localtx::AddDatabase(*Session, u"Sales", u"Sales");
  TWYVLocalDatabaseManager* db = OpenDb(*Session, u"Sales");
  EXPECT_EQ(db->GetCatalogVersion(), Currency::FromRaw(20500));
  EXPECT_EQ(db->GetCatalogCharacterSet(), 1);
  // Closed before the second session probes, so the answers below come from a manager that holds
  // nothing open.
  db->Close(true);
  auto other = NewSession(u"Other");
  // A new session has its own manager, which has not opened this database. It can know the version
  // and character set only by reading the file, and it must close that file again without counting
  // as open.
  TWYVLocalDatabaseManager* probe = Manager(*other, u"Sales");
  EXPECT_EQ(probe->GetCatalogVersion(), Currency::FromRaw(20500));
  EXPECT_EQ(probe->GetCatalogCharacterSet(), 1);
  EXPECT_TRUE(FilesClosed(*probe));
  EXPECT_FALSE(probe->Opened());
}

TEST_F(LocalDatabaseTest, DropDeletesTheDatabasesFilesAndKeepsForeignFilesAndTheFolder) {
  const std::string folder = Dir.File("shared");
  // An absolute path outside the configuration folder, as a user might choose for a folder that
  // also holds other things.
  localtx::AddDatabase(*Session, u"Shared", FromUtf8(folder));
  TWYVLocalDatabaseManager* db = OpenDb(*Session, u"Shared");
  // Stands for a file that someone else put into the folder. It must survive the drop, and with it
  // the folder.
  std::ofstream(folder + "/notes.txt") << "keep me";
  db->Close(false);
  // KeepContents deletes nothing.
  db->Drop(true);
  EXPECT_TRUE(fs::exists(folder + "/" + CatalogFile));
  EXPECT_TRUE(fs::exists(folder + "/" + LockFile));
  // Drop is called on a closed manager and takes care of its own locking. Afterwards no file is
  // open and the entry holds no lock.
  db->Drop(false);
  EXPECT_FALSE(fs::exists(folder + "/" + CatalogFile));
  EXPECT_FALSE(fs::exists(folder + "/" + LockFile));
  EXPECT_TRUE(fs::exists(folder + "/notes.txt"));
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(FilesClosed(*db));
  EXPECT_TRUE(db->Database()->LockState().Empty());
  // Nothing to drop without the folder.
  fs::remove_all(folder);
  // With the folder gone the call returns quietly, and it must not create the folder again on the
  // way.
  db->Drop(false);
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(LocalDatabaseTest, DropRemovesAFolderThatHoldsNothingElse) {
  const std::string folder = Dir.File("own");
  localtx::AddDatabase(*Session, u"Own", FromUtf8(folder));
  TWYVLocalDatabaseManager* db = OpenDb(*Session, u"Own");
  db->Close(false);
  db->Drop(false);
  // Only the catalog's safety copy may stay behind, and with it the folder.
  std::vector<std::string> left;
  // Both outcomes are accepted: the folder is gone, or it holds just the safety copy. The
  // existence test comes first because directory_iterator throws on a missing folder.
  if (fs::exists(folder))
    for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename().string());
  for (const std::string& name : left) EXPECT_EQ(name, std::string(CatalogFile) + ".Old");
}

// A manager whose Information schema registration is counted and can fail.
class CountingDatabaseManager : public TWYVLocalDatabaseManager {
 public:
  using TWYVLocalDatabaseManager::TWYVLocalDatabaseManager;
  // Counts attempts and not successes, because it goes up before the failure is thrown.
  int32_t Registrations = 0;
  bool FailRegistration = false;
  // The hooks of the close close the database again, as a cursor or a
  // temporary table closing itself would; the temporary objects fail.
  bool CloseFromHooks = false;
  bool FailDropTemporary = false;
  int32_t Resets = 0;

 protected:
  // Replaces the inherited work on the object with a count and, if asked, a nested close, so a
  // test can see how often the hook ran.
  void ResetHandleObject(TWYVHandleObject& /*Object*/) override {
    ++Resets;
    if (CloseFromHooks) Close(false);
  }
  // The nested close comes before the failure, so with both switches on the close would be tried
  // and then the exception thrown.
  void DropTemporaryObjects() override {
    if (CloseFromHooks) Close(false);
    if (FailDropTemporary) throw EWYVException(600, u"File manager error (temporary table)");
  }
  // Does not call the inherited method, so no Information schema is really made here. The base
  // class still has to remember whether the call succeeded, and that is what the tests look at.
  void CreateInformationSchema() override {
    ++Registrations;
    if (FailRegistration) throw EWYVException(600, u"File manager error (no room)");
  }
};

TEST_F(LocalDatabaseTest, TheInformationSchemaIsRegisteredOncePerManagerAndAFailedFirstOpenIsUndone) {
  TWYVDatabaseContainer* entry = localtx::AddDatabase(*Session, u"Sales", u"Sales");
  TWYVFileManager& files = Engine->GetFileManagerForDatabase(u"Sales", false, false);
  {
    // Built by hand and not through the session, so the hooks are in play and the block decides
    // when the manager is destroyed.
    CountingDatabaseManager db(entry, &files, Session.get(), true);
    db.FailRegistration = true;
    // The registration fails in the middle of the open. The error reaches the caller, and the open
    // is taken back completely: no count, no files, no lock.
    EXPECT_EQ(ErrorOf([&] { db.Open(ltShared); }).first, 600);
    EXPECT_FALSE(db.Opened());
    EXPECT_EQ(db.UseCount(), 0);
    EXPECT_TRUE(FilesClosed(db));
    EXPECT_TRUE(entry->LockState().Empty());
    db.FailRegistration = false;
    // The failed try left the schema unregistered, so this open registers it again. The second
    // open below finds it done. That makes 1 + 1 = 2 calls for three opens.
    db.Open(ltShared);
    db.Close(false);
    db.Open(ltShared);
    EXPECT_EQ(db.Registrations, 2);  // the failed try and one success
    EXPECT_TRUE(db.InformationSchemaCreated());
    EXPECT_EQ(entry->Catalog(), db.Catalog());
  }
  // The manager is gone and so is the entry's catalog.
  EXPECT_EQ(entry->Catalog(), nullptr);
  // The last constructor argument is false here. Such a manager reports the schema as created from
  // its first open on without ever calling the hook, so its counter stays 0.
  CountingDatabaseManager cache(entry, &files, Session.get(), false);
  cache.Open(ltShared);
  EXPECT_EQ(cache.Registrations, 0);
  EXPECT_TRUE(cache.InformationSchemaCreated());
}

TEST_F(LocalDatabaseTest, ACloseDuringResetOnlyCountsDownAndACloseInsideTheCloseDoesNothing) {
  TWYVDatabaseContainer* entry = localtx::AddDatabase(*Session, u"Sales", u"Sales");
  TWYVFileManager& files = Engine->GetFileManagerForDatabase(u"Sales", false, false);
  CountingDatabaseManager db(entry, &files, Session.get(), true);
  db.CloseFromHooks = true;
  db.Open(ltShared);
  db.Open(ltShared);
  // A single handle object among the cursors makes the reset hook run exactly once per pass, so
  // Resets counts the passes.
  db.Cursors().AddObject(new TWYVHandleObject(), false);
  // The hook calls Close(false) while the count is 2. That takes it to 1 and the database stays
  // open, because closing it under a running reset would pull it away from the caller.
  db.ResetManagers();
  EXPECT_EQ(db.Resets, 1);
  EXPECT_TRUE(db.Opened());
  EXPECT_EQ(db.UseCount(), 1);
  // The forced close resets the cursor once more, so Resets becomes 2. The hook's own
  // Close(false), and the one from dropping temporary objects, arrive while the close is running
  // and must return at once instead of starting a second close.
  db.Close(true);
  EXPECT_EQ(db.Resets, 2);
  EXPECT_FALSE(db.Opened());
  EXPECT_EQ(db.Cursors().Count(), 0);
  EXPECT_TRUE(FilesClosed(db));
}

TEST_F(LocalDatabaseTest, AFailedCloseStillReleasesTheFilesAndTheLockAndIsLoggedWithFunctionCode34) {
  TWYVDatabaseContainer* entry = localtx::AddDatabase(*Session, u"Sales", u"Sales");
  TWYVFileManager& files = Engine->GetFileManagerForDatabase(u"Sales", false, false);
  CountingDatabaseManager db(entry, &files, Session.get(), true);
  db.FailDropTemporary = true;
  // Opened exclusively on purpose: a lock left over from the failed close would make the exclusive
  // open at the end of this test fail.
  db.Open(ltExclusive);
  // The caller still gets the error, but only after the rest of the close was done, as the checks
  // below show.
  EXPECT_EQ(ErrorOf([&] { db.Close(false); }).first, 600);
  EXPECT_FALSE(db.Opened());
  EXPECT_EQ(db.UseCount(), 0);
  EXPECT_TRUE(FilesClosed(db));
  EXPECT_TRUE(entry->LockState().Empty());
  const std::vector<TWYVLogEvent> events = EventsOf(*Session);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().FunctionCode, 34);
  EXPECT_EQ(events.back().ErrorCode, 600);
  // The database can be had exclusively again.
  db.FailDropTemporary = false;
  db.Open(ltExclusive);
  db.Close(false);
}

TEST_F(LocalDatabaseTest, CatalogBracketsOpenTheManagerSharedAndCloseItAgain) {
  TWYVDatabaseContainer* entry = localtx::AddDatabase(*Session, u"Sales", u"Sales");
  TWYVConfig& config = *Session->Config();
  // Nothing has opened the database yet. The bracket itself gets a manager from the session and
  // opens it shared for as long as the catalog is read.
  config.DoBeginReadCatalog(entry);
  TWYVLocalDatabaseManager* db = Session->FindLocalDatabaseManager(entry);
  ASSERT_NE(db, nullptr);
  EXPECT_TRUE(db->Opened());
  EXPECT_GT(db->CatalogManager()->ReadLockCounter(), 0);
  EXPECT_TRUE(entry->LockState().Contains(lsSharedLocked));
  // The end of the bracket takes back the open that its beginning made, so the count is 0 again
  // and the files are closed.
  config.DoEndReadCatalog(entry);
  EXPECT_FALSE(db->Opened());
  EXPECT_TRUE(FilesClosed(*db));
  config.DoBeginUpdateCatalog(entry);
  EXPECT_TRUE(db->CatalogManager()->Updating());
  // Cancelling must close the manager just as a normal end does. Both ways out are tried, each
  // after its own begin, because an open left behind by either would keep the lock.
  config.DoCancelUpdateCatalog(entry);
  EXPECT_FALSE(db->Opened());
  config.DoBeginUpdateCatalog(entry);
  config.DoEndUpdateCatalog(entry);
  EXPECT_FALSE(db->CatalogManager()->Updating());
  EXPECT_FALSE(db->Opened());
  EXPECT_TRUE(entry->LockState().Empty());
}

TEST_F(LocalDatabaseTest, RemovedEntriesAndTablesLeaveTheirRegistries) {
  TWYVDatabaseContainer* entry = localtx::AddDatabase(*Session, u"Sales", u"Sales");
  TWYVLocalDatabaseManager* db = OpenDb(*Session, u"Sales");
  TWYVBaseTable* orders = AddLocalTable(*db, u"Orders");
  // Asking for the table's manager is what creates it, so the count of 1 comes from this call and
  // not from adding the table.
  db->TableManagers().Get(orders);
  EXPECT_EQ(db->TableManagers().Count(), 1);
  // The configuration tells the session that the table is going. Its manager must leave the
  // registry and the handle in the table must return to 0, or the table would still refer to a
  // manager that is no longer registered.
  Session->Config()->ObjectRemoved(orders);
  EXPECT_EQ(db->TableManagers().Count(), 0);
  EXPECT_EQ(orders->ManagerHandle(), 0);
  // The same for the whole database: the session no longer finds a manager for the entry, and the
  // entry loses its catalog. The test does not use db after this point.
  Session->Config()->ObjectRemoved(entry);
  EXPECT_EQ(Session->FindLocalDatabaseManager(entry), nullptr);
  EXPECT_EQ(entry->Catalog(), nullptr);
}

// The managers of a database's tables run their triggers on the session's
// own local evaluator, which exists while the session is open.
TEST_F(LocalDatabaseTest, TableManagersRunTriggersOnTheSessionsEvaluator) {
  localtx::AddDatabase(*Session, u"Sales", u"Sales");
  TWYVLocalDatabaseManager* db = OpenDb(*Session, u"Sales");
  TWYVSchemaObjectManager* orders = db->TableManagers().Get(AddLocalTable(*db, u"Orders"));
  auto* triggers = dynamic_cast<TWYVLocalTriggerEvaluator*>(orders->Evaluator());
  ASSERT_NE(triggers, nullptr);
  // The same object is expected, not an equal one: the table's manager borrows the session's
  // evaluator instead of making its own.
  EXPECT_EQ(triggers, Session->SessionTriggerEvaluator());
  EXPECT_EQ(&triggers->Evaluator(), Session->Evaluator());
  // Both evaluators end with the session. The pointers taken above are not used after this line.
  Session->Close();
  EXPECT_EQ(Session->SessionTriggerEvaluator(), nullptr);
  EXPECT_EQ(Session->Evaluator(), nullptr);
}

// The evaluator is made at its first use, through either door, and always
// from the settings of the session's latest open.
TEST_F(LocalDatabaseTest, TheEvaluatorIsMadeAtFirstUseFromTheSettingsOfTheLatestOpen) {
  // Remembered so that the second open can use the opposite value. With the same value, an
  // evaluator wrongly kept from the first open would go unnoticed.
  const bool standardNulls = Session->Settings().StandardNullBehavior();
  // This time the trigger evaluator is asked for first and must bring the expression evaluator
  // with it. After the second open the expression evaluator is asked for first.
  auto* triggers = dynamic_cast<TWYVLocalTriggerEvaluator*>(Session->SessionTriggerEvaluator());
  ASSERT_NE(triggers, nullptr);
  EXPECT_EQ(&triggers->Evaluator(), Session->Evaluator());
  EXPECT_EQ(Session->Evaluator()->StandardNullBehavior(), standardNulls);
  Session->Close();
  EXPECT_EQ(Session->Evaluator(), nullptr);
  // Changed while the session is closed, so the next open is the first one to see the new value.
  Session->Settings().SetStandardNullBehavior(!standardNulls);
  Session->Open(ProcessName, u"Main", u"");
  TWYVLocalExprEvaluator* evaluator = Session->Evaluator();
  ASSERT_NE(evaluator, nullptr);
  EXPECT_EQ(evaluator->StandardNullBehavior(), !standardNulls);
  EXPECT_EQ(evaluator->CharacterSet(), Session->Settings().CharacterSet());
  // A second request returns the same object, so the evaluator is made once per open and then
  // kept.
  EXPECT_EQ(Session->Evaluator(), evaluator);
}

TEST_F(LocalDatabaseTest, RenameGivesTheEntryItsNewNameUnderAnExclusiveLock) {
  TWYVDatabaseContainer* entry = localtx::AddDatabase(*Session, u"Sales", u"Sales");
  TWYVLocalDatabaseManager* db = OpenDb(*Session, u"Sales");
  // Closed first, because an exclusive lock is refused while the manager still holds its own
  // shared one.
  db->Close(false);
  db->Rename(u"Revenue");
  EXPECT_EQ(entry->GetName(), u"Revenue");
  EXPECT_TRUE(FilesClosed(*db));
  EXPECT_TRUE(entry->LockState().Empty());
  // Without the folder nothing happens.
  TWYVDatabaseContainer* never = localtx::AddDatabase(*Session, u"Never", u"Never");
  // The manager's folder was never made. The call returns without an error and the entry keeps its
  // old name.
  Manager(*Session, u"Never")->Rename(u"Other");
  EXPECT_EQ(never->GetName(), u"Never");
}

// ---- GRANT and REVOKE --------------------------------------------------------------------------

TEST_F(LocalDatabaseTest, GrantAndRevokeInsideOneCatalogUpdateWithTheirStatusReports) {
  localtx::AddDatabase(*Session, u"Sales", u"Sales");
  AddUser(*Session, u"Ann", u"secret", false);
  TWYVLocalDatabaseManager* db = OpenDb(*Session, u"Sales");
  TWYVBaseTable* orders = AddLocalTable(*db, u"Orders");
  TWYVUser* ann = UserNamed(*Session, u"Ann");
  // Ann has no Insert privilege at the start. What she can do after the next grant therefore comes
  // from Public, which is the only grantee named there.
  ASSERT_FALSE(orders->CheckPrivilege(ann, 1));
  // Drops the reports from opening the database, so the indexes 0 and 1 below belong to the grant.
  Session->Statuses.clear();
  db->GrantPrivilege(u"Public", u"Orders", otTable, 1);
  EXPECT_TRUE(orders->CheckPrivilege(ann, 1));
  ASSERT_EQ(Session->Statuses.size(), 2u);
  EXPECT_EQ(Session->Statuses[0].first, u"Granting the privilege Insert on the table Orders...");
  EXPECT_EQ(Session->Statuses[1].first, u"The privilege Insert was granted successfully on the table Orders");
  // The catalog update and the read lock on the configuration, needed to look up the grantee, must
  // both be over when the call returns.
  EXPECT_FALSE(db->CatalogManager()->Updating());
  EXPECT_EQ(Session->ConfigManager()->ReadLockCounter(), 0);
  // "All" grants the class's whole set, and revoking it revokes 0 .. 10.
  db->GrantPrivilege(u"Ann", u"Orders", otTable, 11);
  // A table's set is Select .. Drop: never Maintain, Backup, Restore or Execute.
  for (int32_t p = 0; p <= 10; ++p) EXPECT_EQ(orders->CheckPrivilege(ann, p), p <= 6) << p;
  db->RevokePrivilege(u"Ann", u"Orders", otTable, 11);
  // Revoking All from Ann leaves the grant to Public untouched, and through it she would still
  // have privilege 1. It has to be revoked as well before the check below can be false.
  db->RevokePrivilege(u"Public", u"Orders", otTable, 1);
  EXPECT_FALSE(orders->CheckPrivilege(ann, 1));
  EXPECT_FALSE(orders->CheckPrivilege(ann, 5));
  EXPECT_EQ(Session->Statuses.back().first, u"The privilege Insert was revoked successfully on the table Orders");
  // The catalog file holds the grant: another session reads it.
  db->GrantPrivilege(u"Public", u"Orders", otTable, 2);
  auto other = NewSession(u"Other");
  // The second session has its own catalog object, so it sees the grant only if the first one
  // wrote it to the file.
  TWYVLocalDatabaseManager* peer = OpenDb(*other, u"Sales");
  auto* peerOrders = static_cast<TWYVBaseTable*>(peer->Catalog()->DefaultSchema()->Tables()->FindByName(u"Orders", true));
  EXPECT_TRUE(peerOrders->CheckPrivilege(UserNamed(*other, u"Ann"), 2));
}

TEST_F(LocalDatabaseTest, AGrantThatFailsLeavesTheCatalogUnchangedAndReportsNothingBeforeItStarted) {
  localtx::AddDatabase(*Session, u"Sales", u"Sales");
  TWYVLocalDatabaseManager* db = OpenDb(*Session, u"Sales");
  AddLocalTable(*db, u"Orders");
  Session->Statuses.clear();
  // Three names that cannot be found, each with 401: a missing table, an unknown grantee, and a
  // table looked up as a view. The lookups come before the first status report, so the list stays
  // empty.
  EXPECT_EQ(ErrorOf([&] { db->GrantPrivilege(u"Public", u"Missing", otTable, 0); }).first, 401);
  EXPECT_EQ(ErrorOf([&] { db->GrantPrivilege(u"Nobody", u"Orders", otTable, 0); }).first, 401);
  EXPECT_EQ(ErrorOf([&] { db->GrantPrivilege(u"Public", u"Orders", otView, 0); }).first, 401);
  EXPECT_TRUE(Session->Statuses.empty());
  EXPECT_FALSE(db->CatalogManager()->Updating());
  EXPECT_EQ(Session->ConfigManager()->ReadLockCounter(), 0);
  // Not an administrator: 502 with the statement's text.
  AddUser(*Session, u"Ann", u"secret", false);
  auto ann = NewSessionAs(u"Ann", u"secret");
  // Ann may open the database without administrator rights. It is the grant that is refused, and
  // the error carries the statement's text.
  TWYVLocalDatabaseManager* annDb = OpenDb(*ann, u"Sales");
  const auto [code, message] = ErrorOf([&] { annDb->GrantPrivilege(u"Public", u"Orders", otTable, 0); });
  EXPECT_EQ(code, 502);
  EXPECT_EQ(message, u"Administrator privileges are required to perform this operation (GRANT Select ON Orders TO Public)");
}

TEST_F(LocalDatabaseTest, DropDeletesEachTablesFilesAndNothingThatOnlyLooksLikeThem) {
  const std::string folder = Dir.File("shop");
  localtx::AddDatabase(*Session, u"Shop", FromUtf8(folder));
  TWYVLocalDatabaseManager* db = OpenDb(*Session, u"Shop");
  AddLocalTable(*db, u"Orders");
  db->Close(false);
  const TWYVEngineManagerSettings& s = Engine->Settings();
  // The extensions come from the engine's settings and not from fixed text, so the names match
  // whatever the engine is set to use.
  std::vector<std::string> tableFiles;
  for (const std::u16string& extension : {s.RowExtension(), s.IndexExtension(), s.BlobExtension(), s.PublishExtension()})
    tableFiles.push_back(folder + "/Orders" + ToUtf8(extension));
  // Three near misses: the table's name with an unknown extension, a known extension on a name
  // that is not in the catalog, and a real table file's name with something added. Deleting by
  // pattern, such as everything that starts with Orders, would hit two of them.
  const std::vector<std::string> foreign = {folder + "/Orders.txt", folder + "/Other" + ToUtf8(s.RowExtension()),
                                            folder + "/Orders" + ToUtf8(s.RowExtension()) + ".Old"};
  for (const std::string& f : tableFiles) std::ofstream(f) << "table";
  for (const std::string& f : foreign) std::ofstream(f) << "foreign";
  // A fresh manager reads the table from the catalog file.
  Session->ReleaseDatabaseManager(db->Database());
  // The old pointer must not be used after the release, so it is replaced here. The new manager
  // has no catalog in memory, which means that Drop has to read the table names from the file
  // before it deletes that file.
  db = Manager(*Session, u"Shop");
  db->Drop(false);
  for (const std::string& f : tableFiles) EXPECT_FALSE(fs::exists(f)) << f;
  for (const std::string& f : foreign) EXPECT_TRUE(fs::exists(f)) << f;
  EXPECT_FALSE(fs::exists(folder + "/" + CatalogFile));
  EXPECT_TRUE(fs::is_directory(folder));
}

// ---- Two processes -------------------------------------------------------------------------

// A second process of this test program that opens a database and holds it
// until its input ends (see LocalDatabaseChild below).
class DatabaseHolder {
 public:
  // Starts the second process and keeps one end of each pipe. If a pipe cannot be made, the
  // members keep their starting values, Answer returns an empty text, and the caller's comparison
  // fails.
  DatabaseHolder(const std::string& ConfigPath, const std::string& Name, const std::string& LockType) {
    int toChild[2];
    int toParent[2];
    // Close-on-exec everywhere: the second program keeps only fds 3 and 4,
    // so its input ends when this process closes its end.
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(toParent, O_CLOEXEC) != 0) return;
    FPid = fork();
    if (FPid == 0) {
      // Both ends are first copied to numbers from 100 up, because the pipes may already occupy 3
      // and 4. If toChild[0] were 3, dup2(3, 3) would do nothing and leave close-on-exec set, and
      // the descriptor would be gone after execv. Copying from a high number gives 3 and 4 without
      // that flag.
      const int in = fcntl(toChild[0], F_DUPFD_CLOEXEC, 100);
      const int out = fcntl(toParent[1], F_DUPFD_CLOEXEC, 100);
      dup2(in, 3);
      dup2(out, 4);
      // The second test program's own report is of no interest here.
      const int quiet = open("/dev/null", O_WRONLY);
      if (quiet >= 0) dup2(quiet, 1);
      // The three parts are split again at the first two "|" signs, so neither the path nor the
      // name may contain one.
      const std::string childArgs = ConfigPath + "|" + Name + "|" + LockType;
      setenv("WYV_LOCALDB_CHILD", childArgs.c_str(), 1);
      // The child runs its one test whatever shard of the tests this process runs.
      unsetenv("GTEST_TOTAL_SHARDS");
      unsetenv("GTEST_SHARD_INDEX");
      // The first entry is just the name the program sees for itself. What runs is this same
      // executable, found through /proc/self/exe, and the filter picks the one test that acts as
      // the holder.
      const char* args[] = {"wyv_managers_tests", "--gtest_filter=LocalDatabaseChild.HoldsADatabaseOpen", nullptr};
      execv("/proc/self/exe", const_cast<char* const*>(args));
      // Reached only if execv failed. _exit leaves without running destructors or exit handlers,
      // which in this forked copy would act on the parent's temporary files and buffers.
      _exit(127);
    }
    // The parent must give up the child's ends. If it kept the writing end of the second pipe,
    // Answer would wait forever for a child that died without a word, as the pipe would never
    // report its end.
    close(toChild[0]);
    close(toParent[1]);
    FToChild = toChild[1];
    FFromChild = toParent[0];
  }
  ~DatabaseHolder() { Stop(); }
  // The child's first line: "ok" or "err <code>".
  std::string Answer() {
    std::string line;
    char c = 0;
    while (read(FFromChild, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  // The order matters: closing the pipe ends the child's input, which lets it finish, and then it
  // is waited for. Waiting first would hang, since the child reads until its input ends. When this
  // returns, the child and its file locks are gone. Calling it again does nothing, so the
  // destructor may follow an explicit Stop.
  void Stop() {
    if (FToChild >= 0) close(FToChild);
    FToChild = -1;
    if (FPid > 0) {
      int status = 0;
      waitpid(FPid, &status, 0);
      FPid = 0;
    }
    if (FFromChild >= 0) close(FFromChild);
    FFromChild = -1;
  }

 private:
  pid_t FPid = 0;
  int FToChild = -1;
  int FFromChild = -1;
};

TEST(LocalDatabaseChild, HoldsADatabaseOpen) {
  const char* childArgs = std::getenv("WYV_LOCALDB_CHILD");
  // In an ordinary run the variable is not set, and the test passes without doing anything.
  if (childArgs == nullptr) return;  // only as the second process of the tests below
  const std::string text = childArgs;
  const size_t a = text.find('|');
  // With "/tmp/c|Sales|shared", a is 6 and b is 12. The path is the first 6 characters, the name
  // is the 5 characters from position 7, and the lock type is the rest from 13.
  const size_t b = text.find('|', a + 1);
  auto engine = MakeEngine();
  engine->Settings().SetConfigPath(FromUtf8(text.substr(0, a)));
  auto session = MakeSession(*engine);
  session->RealDatabaseManagers = true;
  std::string answer = "ok";
  try {
    session->Open(ProcessName, u"Child", u"");
    session->Login(AdminName, AdminPassword);
    // The database is not added here: the child finds it by name in the configuration that the
    // first process stored under the same path. A lock type other than "shared" means exclusive.
    session->OpenDatabase(FromUtf8(text.substr(a + 1, b - a - 1)), text.substr(b + 1) == "shared" ? ltShared : ltExclusive);
  } catch (const EWYVException& e) {
    // A refused open becomes a text such as "err 300", so the parent can check the code across the
    // process border.
    answer = "err " + std::to_string(e.ErrorCode());
  }
  answer += "\n";
  // The newline is what ends the reading in Answer. The line goes to descriptor 4, as standard
  // output was sent to /dev/null.
  if (write(4, answer.data(), answer.size()) != ssize_t(answer.size())) return;
  char c = 0;
  // Holds the database open until the parent closes its end and read returns 0. Then the test
  // returns, and the session is destroyed before the engine.
  while (read(3, &c, 1) == 1) {
  }
}

TEST_F(LocalDatabaseTest, AnExclusiveOpenFailsWhileAnotherProcessHoldsTheDatabaseAndLeavesItsFilesClosed) {
  localtx::AddDatabase(*Session, u"Sales", u"Sales");
  // Opens and closes once so that the folder and files exist before the second process comes in,
  // and so that this process holds no lock itself.
  OpenDb(*Session, u"Sales")->Close(false);
  DatabaseHolder holder(ConfigDir(), "Sales", "shared");
  // Also the point of synchronisation: after "ok" the child is known to hold its shared lock.
  ASSERT_EQ(holder.Answer(), "ok");
  TWYVLocalDatabaseManager* db = Manager(*Session, u"Sales");
  const auto [code, message] = ErrorOf([&] { db->Open(ltExclusive); });
  EXPECT_EQ(code, 300);
  EXPECT_FALSE(db->Opened());
  EXPECT_TRUE(FilesClosed(*db));
  EXPECT_TRUE(db->Database()->LockState().Empty());
  // Shared beside the other process is fine.
  db->Open(ltShared);
  db->Close(false);
  // Returns after the child has exited, so the exclusive open that follows cannot meet a lock that
  // is still being released.
  holder.Stop();
  db->Open(ltExclusive);
  EXPECT_TRUE(db->Database()->LockState().Contains(lsExclusiveLocked));
  db->Close(false);
}

TEST_F(LocalDatabaseTest, ASecondProcessCannotOpenWhileThisOneHoldsTheDatabaseExclusively) {
  localtx::AddDatabase(*Session, u"Sales", u"Sales");
  TWYVLocalDatabaseManager* db = OpenDb(*Session, u"Sales", ltExclusive);
  DatabaseHolder holder(ConfigDir(), "Sales", "shared");
  // Even a shared open is refused beside an exclusive one, and the child reports it instead of
  // waiting without end.
  EXPECT_EQ(holder.Answer(), "err 300");
  holder.Stop();
  db->Close(false);
}

TEST_F(LocalDatabaseTest, DropWhileAnotherProcessHasTheDatabaseOpenFailsBeforeAnythingIsDeleted) {
  localtx::AddDatabase(*Session, u"Sales", u"Sales");
  OpenDb(*Session, u"Sales")->Close(false);
  const std::string folder = ConfigDir() + "/Sales";
  DatabaseHolder holder(ConfigDir(), "Sales", "shared");
  ASSERT_EQ(holder.Answer(), "ok");
  TWYVLocalDatabaseManager* db = Manager(*Session, u"Sales");
  // Drop and Rename both need the database exclusively and are refused while the child shares it.
  // The checks below show that this happens before the first change: the name, both files and the
  // absence of a safety copy are as they were.
  EXPECT_EQ(ErrorOf([&] { db->Drop(false); }).first, 300);
  EXPECT_EQ(ErrorOf([&] { db->Rename(u"Revenue"); }).first, 300);
  EXPECT_EQ(db->Database()->GetName(), u"Sales");
  EXPECT_TRUE(fs::exists(folder + "/" + CatalogFile));
  EXPECT_TRUE(fs::exists(folder + "/" + LockFile));
  EXPECT_FALSE(fs::exists(folder + "/" + std::string(CatalogFile) + ".Old"));
  EXPECT_TRUE(FilesClosed(*db));
  holder.Stop();
  // The same call succeeds once the child is gone, so the other process was the one obstacle.
  db->Drop(false);
  EXPECT_FALSE(fs::exists(folder + "/" + CatalogFile));
}

}  // namespace
}  // namespace wyv
