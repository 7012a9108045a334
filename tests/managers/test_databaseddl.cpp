// DROP DATABASE and ALTER DATABASE through the local session with real
// files: a drop refused while another session or process has the database
// open deletes nothing; a drop whose configuration cannot be stored keeps
// every file; a move carries the catalog and every table file to the new
// folder and leaves nothing in the old one; a copy that fails midway leaves
// the database whole where it was and no copies behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/catalog/schema/wyvcatalog.h"
#include "engine/catalog/config/wyvdatabase.h"
#include "engine/catalog/schema/wyvschema.h"
#include "engine/catalog/config/wyvuser.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/local/managers/wyvlocaldb.h"
#include "engine/local/storage/database/wyvcatalogmgr.h"
#include "platform/wyvfiles.h"
#include "tests/support/sessions.h"
#include "tests/support/errors.h"
#include "tests/support/files.h"
#include "tests/support/processes.h"

namespace wyv {
namespace {

using namespace testsession;
namespace fs = std::filesystem;

// Every file of a folder with its bytes (empty when the folder is gone).
std::map<std::string, std::string> FolderBytes(const fs::path& Folder) {
  // Keyed by file name, so comparing two of these maps checks the set of files and their contents
  // in one step.
  std::map<std::string, std::string> files;
  if (!fs::exists(Folder)) return files;
  for (const auto& entry : fs::directory_iterator(Folder)) files[entry.path().filename().string()] = Bytes(entry.path());
  return files;
}

// Gives the database a table "Orders" (internal name "Orders_7") in its
// catalog and files with known bytes for each of the table's four files.
void AddTableWithFiles(TWYVLocalSessionManager& Session, std::u16string_view Database, const fs::path& Folder) {
  // The cast is not checked at run time; it holds because a local session hands out local database
  // managers. The lock is exclusive as the catalog is about to change.
  auto* manager = static_cast<TWYVLocalDatabaseManager*>(Session.OpenDatabase(Database, ltExclusive));
  TWYVCatalogManager& catalog = *manager->CatalogManager();
  catalog.BeginUpdate();
  auto table = std::make_unique<TWYVBaseTable>(Session.Config(), manager->Catalog());
  table->SetName(u"Orders");
  table->SetInternalName(u"Orders_7");
  table->CreateSystemColumns();
  table->SetLockSlot(manager->Catalog()->GetNewVirtualTableLockSlot());
  manager->Catalog()->DefaultSchema()->Tables()->Add(std::move(table));
  catalog.EndUpdate();
  TWYVDatabaseManager* closing = manager;
  // The table files are written after the database is closed, straight to disk: the tests look the
  // table up in the catalog but need no valid rows, just known bytes.
  Session.CloseDatabase(closing);
  const TWYVEngineManagerSettings& s = Session.Settings();
  int n = 0;
  for (const std::u16string* extension :
       {&s.RowExtension(), &s.IndexExtension(), &s.BlobExtension(), &s.PublishExtension()}) {
    ++n;
    std::ofstream out(Folder / ToUtf8(u"Orders_7" + *extension), std::ios::binary);
    // Each file gets its own fill letter, so two swapped files would be noticed. File 1 is "rows
    // of file 1" and 70000 times 'b', 70014 bytes in all.
    out << "rows of file " << n << std::string(70000, char('a' + n));  // more than one copy chunk
  }
}

// The copy of a database entry that ALTER DATABASE builds.
std::unique_ptr<TWYVDatabaseContainer> ChangedCopy(TWYVLocalSessionManager& Session, TWYVDatabaseContainer* From) {
  // A separate object keeps the configuration's entry unchanged while the caller edits; the edits
  // count once EndAlterDatabase has taken them.
  auto copy = std::make_unique<TWYVDatabaseContainer>(Session.Config());
  copy->Assign(From, true);
  return copy;
}

// Each test here starts with an administrator logged in and a database Sales in the folder
// SalesDb, holding one table. Many compare folder and configuration bytes before and after an
// operation, some with writes made to fail.
class DatabaseDDLTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Engine = MakeEngine();
    Engine->Settings().SetConfigPath(FromUtf8(Dir.Path()));
    // The configuration path has to be set first, because the session copies the engine's settings
    // when it is made.
    Session = OpenSession(*Engine, u"Main");
    Session->Login(AdminName, AdminPassword);
    CreateDatabase(*Session, u"Sales", u"SalesDb");
    AddTableWithFiles(*Session, u"Sales", Folder("SalesDb"));
  }
  // The hook is shared by the whole process. Clearing it here keeps a test that stops early from
  // making writes fail in the tests after it.
  void TearDown() override { platform::SetFileOperationHook({}); }
  fs::path ConfigFile() const { return fs::path(Dir.Path()) / "WYVConfig.WYVCfg"; }
  fs::path Folder(const char* Name) const { return fs::path(Dir.Path()) / Name; }
  // Fails every write to a file whose path contains Part.
  static void FailWritesTo(std::string Part) {
    // Part is captured by value since the hook lives on after this call returns. Matching is by
    // substring: "WYVConfig.WYVCfg" also hits the backup copy "WYVConfig.WYVCfg.Old". Operations
    // other than writes go ahead.
    platform::SetFileOperationHook([Part](const platform::FileOperation& Op) {
      return Op.Kind == platform::FileOperationKind::Write && Op.Path.find(Part) != std::string_view::npos
                 ? platform::FileOperationVerdict::Fail
                 : platform::FileOperationVerdict::Proceed;
    });
  }
  testfiles::TempDirectory Dir;
  std::unique_ptr<TWYVEngineManager> Engine;
  std::unique_ptr<TestSession> Session;
};

TEST_F(DatabaseDDLTest, ADropWhileAnotherSessionHasTheDatabaseOpenDeletesNothing) {
  const auto files = FolderBytes(Folder("SalesDb"));
  ASSERT_EQ(files.size(), 7u);  // catalog with its safety copy, lock file, four table files
  auto other = OpenSession(*Engine, u"Other");
  other->Login(AdminName, AdminPassword);
  TWYVDatabaseManager* open = other->OpenDatabase(u"Sales", ltShared);
  const std::string config = Bytes(ConfigFile());
  auto [code, message] = ErrorOf([&] { Session->DropDatabase(u"Sales", false); });
  EXPECT_EQ(code, 300);
  EXPECT_EQ(Session->Statuses.back().first, u"The drop of the database Sales did not complete");
  EXPECT_EQ(FolderBytes(Folder("SalesDb")), files);
  EXPECT_EQ(Bytes(ConfigFile()), config);
  // The refusing session holds nothing: once the other lets go, it drops.
  other->CloseDatabase(open);
  Session->DropDatabase(u"Sales", false);
  EXPECT_FALSE(fs::exists(Folder("SalesDb") / "WYVDatabase.WYVCat"));
  EXPECT_FALSE(fs::exists(Folder("SalesDb") / "WYVDatabase.WYVLck"));
  EXPECT_EQ(Session->Config()->Databases()->FindByName(u"Sales", false), nullptr);
  // The other session, too, learns of the drop: the name no longer exists for it, hence 401 and
  // not the lock error 300.
  EXPECT_EQ(ErrorOf([&] { other->OpenDatabase(u"Sales", ltShared); }).first, 401);
}

TEST_F(DatabaseDDLTest, ADropWhoseConfigurationCannotBeStoredKeepsEveryFile) {
  const auto files = FolderBytes(Folder("SalesDb"));
  const std::string config = Bytes(ConfigFile());
  FailWritesTo("WYVConfig.WYVCfg");
  auto [code, message] = ErrorOf([&] { Session->DropDatabase(u"Sales", false); });
  platform::SetFileOperationHook({});
  EXPECT_NE(code, 0);
  EXPECT_EQ(Session->Statuses.back().first, u"The drop of the database Sales did not complete");
  // Intact files after a failed store mean that the files must be deleted after the configuration
  // is stored, not before; the other order would leave an entry pointing at nothing.
  EXPECT_EQ(FolderBytes(Folder("SalesDb")), files);
  EXPECT_EQ(Bytes(ConfigFile()), config);
  // The entry is still there, and the database still opens and is whole.
  auto other = OpenSession(*Engine, u"Other");
  other->Login(AdminName, AdminPassword);
  auto* manager = static_cast<TWYVLocalDatabaseManager*>(other->OpenDatabase(u"Sales", ltShared));
  EXPECT_NE(manager->Catalog()->DefaultSchema()->Tables()->FindByName(u"Orders", false), nullptr);
  TWYVDatabaseManager* closing = manager;
  other->CloseDatabase(closing);
  // The session that failed to drop can open, close and drop the database, so the failure left no
  // lock or half-removed entry in it.
  TWYVDatabaseManager* again = Session->OpenDatabase(u"Sales", ltShared);
  Session->CloseDatabase(again);
  Session->DropDatabase(u"Sales", false);
  EXPECT_FALSE(fs::exists(Folder("SalesDb") / "WYVDatabase.WYVCat"));
}

TEST_F(DatabaseDDLTest, DropKeepingTheContentsRemovesOnlyTheEntry) {
  const auto files = FolderBytes(Folder("SalesDb"));
  Session->DropDatabase(u"Sales", true);
  EXPECT_EQ(FolderBytes(Folder("SalesDb")), files);
  EXPECT_EQ(Session->Statuses.back().first, u"The database Sales was dropped successfully");
}

TEST_F(DatabaseDDLTest, AMoveCarriesTheCatalogAndEveryTableFileAndLeavesNothingBehind) {
  auto tableFiles = FolderBytes(Folder("SalesDb"));
    // Keeps the table files alone; the catalog and lock file may differ after the move, so their
    // bytes are not compared. Calling erase returns the next element, which is why the loop has no
    // step of its own.
    for (auto it = tableFiles.begin(); it != tableFiles.end();)
    it = it->first.rfind("Orders_7", 0) == 0 ? std::next(it) : tableFiles.erase(it);
  ASSERT_EQ(tableFiles.size(), 4u);
  TWYVDatabaseContainer* existing = Session->BeginAlterDatabase(u"Sales");
  auto changed = ChangedCopy(*Session, existing);
  changed->SetPath(u"Moved");
  Session->EndAlterDatabase(existing, changed);
  // EndAlterDatabase takes the copy over on success and leaves the caller's pointer null, so it
  // must not be used afterwards.
  EXPECT_EQ(changed, nullptr);
  EXPECT_EQ(Session->Statuses.back().first, u"The database Sales was altered successfully");
  EXPECT_FALSE(fs::exists(Folder("SalesDb")));
  auto moved = FolderBytes(Folder("Moved"));
  // A file missing from the new folder would be inserted here by operator[] as an empty string and
  // fail the comparison.
  for (const auto& [name, bytes] : tableFiles) EXPECT_EQ(moved[name], bytes) << name;
  // Another session finds the database at its new place with its table.
  auto other = OpenSession(*Engine, u"Other");
  other->Login(AdminName, AdminPassword);
  auto* manager = static_cast<TWYVLocalDatabaseManager*>(other->OpenDatabase(u"Sales", ltShared));
  EXPECT_EQ(manager->Database()->Path(), u"Moved");
  EXPECT_NE(manager->Catalog()->DefaultSchema()->Tables()->FindByName(u"Orders", false), nullptr);
  TWYVDatabaseManager* closing = manager;
  other->CloseDatabase(closing);
  // And so does this one, through a fresh manager.
  auto* mine = static_cast<TWYVLocalDatabaseManager*>(Session->OpenDatabase(u"Sales", ltShared));
  // A relative database path is resolved against the configuration path: "Moved" becomes the
  // temporary folder with "/Moved" after it.
  EXPECT_EQ(mine->GetDatabasePath(), FromUtf8(Dir.Path()) + u"/Moved");
  EXPECT_NE(mine->Catalog()->DefaultSchema()->Tables()->FindByName(u"Orders", false), nullptr);
  TWYVDatabaseManager* closingMine = mine;
  Session->CloseDatabase(closingMine);
}

TEST_F(DatabaseDDLTest, ACopyThatFailsMidwayLeavesTheDatabaseWholeWhereItWas) {
  const auto files = FolderBytes(Folder("SalesDb"));
  const std::string config = Bytes(ConfigFile());
  TWYVDatabaseContainer* existing = Session->BeginAlterDatabase(u"Sales");
  auto changed = ChangedCopy(*Session, existing);
  changed->SetPath(u"Moved");
  // The pattern names the new folder, so writes in SalesDb are not affected. Failing one table
  // file instead of all of them can leave other copies already made, which then have to be
  // removed.
  FailWritesTo("Moved/Orders_7.WYVIdx");
  EXPECT_NE(ErrorOf([&] { Session->EndAlterDatabase(existing, changed); }).first, 0);
  platform::SetFileOperationHook({});
  // After a failed End the caller still holds the copy; Cancel ends the alteration and sets the
  // pointer to null.
  Session->CancelAlterDatabase(existing, changed);
  EXPECT_EQ(changed, nullptr);
  EXPECT_EQ(Session->Statuses.back().first, u"The alteration of the database Sales did not complete");
  EXPECT_EQ(FolderBytes(Folder("SalesDb")), files);
  EXPECT_FALSE(fs::exists(Folder("Moved")));
  EXPECT_EQ(Bytes(ConfigFile()), config);
  auto* manager = static_cast<TWYVLocalDatabaseManager*>(Session->OpenDatabase(u"Sales", ltShared));
  // The entry in memory must show the old path too; the configuration bytes above cover the disk
  // alone.
  EXPECT_EQ(manager->Database()->Path(), u"SalesDb");
  TWYVDatabaseManager* closing = manager;
  Session->CloseDatabase(closing);
}

TEST_F(DatabaseDDLTest, AlterationsAtTheSamePlaceRewriteTheCatalogOnlyForEncryption) {
  const fs::path catalogFile = Folder("SalesDb") / "WYVDatabase.WYVCat";
  const std::string plain = Bytes(catalogFile);
  struct Case {
    const char* Label;
    bool Encrypted;
    bool Rewritten;
  };
  // The rows build on each other: the database starts plain, is left plain, becomes encrypted and
  // then plain again. Changing their order would change which rows rewrite the catalog.
  const Case cases[] = {{"description only", false, false}, {"encrypted", true, true}, {"back", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    const std::string before = Bytes(catalogFile);
    TWYVDatabaseContainer* existing = Session->BeginAlterDatabase(u"Sales");
    auto changed = ChangedCopy(*Session, existing);
    changed->SetDescription(u"Now " + FromUtf8(c.Label));
    changed->SetEncryptedCatalog(c.Encrypted);
    Session->EndAlterDatabase(existing, changed);
    EXPECT_EQ(Bytes(catalogFile) != before, c.Rewritten);
    auto* manager = static_cast<TWYVLocalDatabaseManager*>(Session->OpenDatabase(u"Sales", ltShared));
    EXPECT_NE(manager->Catalog()->DefaultSchema()->Tables()->FindByName(u"Orders", false), nullptr);
    TWYVDatabaseManager* closing = manager;
    Session->CloseDatabase(closing);
  }
  EXPECT_NE(plain.size(), 0u);
}

TEST_F(DatabaseDDLTest, AnEncryptionChangeThatCannotBeStoredLeavesTheCatalogReadable) {
  const std::string config = Bytes(ConfigFile());
  TWYVDatabaseContainer* existing = Session->BeginAlterDatabase(u"Sales");
  auto changed = ChangedCopy(*Session, existing);
  changed->SetEncryptedCatalog(true);
  // The failing write is the configuration's; catalog writes go through. So the catalog file and
  // the entry's encryption flag could end up disagreeing, and a new session might then fail to
  // read the tables.
  FailWritesTo("WYVConfig.WYVCfg");
  EXPECT_NE(ErrorOf([&] { Session->EndAlterDatabase(existing, changed); }).first, 0);
  platform::SetFileOperationHook({});
  Session->CancelAlterDatabase(existing, changed);
  EXPECT_EQ(Bytes(ConfigFile()), config);
  auto other = OpenSession(*Engine, u"Other");
  other->Login(AdminName, AdminPassword);
  auto* manager = static_cast<TWYVLocalDatabaseManager*>(other->OpenDatabase(u"Sales", ltShared));
  // The stored flag has to say what the catalog file really is: reading Orders under the
  // unencrypted entry shows that both agree.
  EXPECT_FALSE(manager->Database()->EncryptedCatalog());
  EXPECT_NE(manager->Catalog()->DefaultSchema()->Tables()->FindByName(u"Orders", false), nullptr);
  TWYVDatabaseManager* closing = manager;
  other->CloseDatabase(closing);
}

TEST_F(DatabaseDDLTest, AnAlterationWhileAnotherSessionHasTheDatabaseOpenIsRefused) {
  auto other = OpenSession(*Engine, u"Other");
  other->Login(AdminName, AdminPassword);
  TWYVDatabaseManager* open = other->OpenDatabase(u"Sales", ltShared);
  const auto files = FolderBytes(Folder("SalesDb"));
  TWYVDatabaseContainer* existing = Session->BeginAlterDatabase(u"Sales");
  auto changed = ChangedCopy(*Session, existing);
  changed->SetPath(u"Moved");
  // BeginAlterDatabase succeeds although the database is open elsewhere; the refusal comes from
  // EndAlterDatabase, which needs the database to itself. Cancel must therefore still follow.
  EXPECT_EQ(ErrorOf([&] { Session->EndAlterDatabase(existing, changed); }).first, 300);
  Session->CancelAlterDatabase(existing, changed);
  EXPECT_EQ(FolderBytes(Folder("SalesDb")), files);
  EXPECT_FALSE(fs::exists(Folder("Moved")));
  other->CloseDatabase(open);
}

TEST_F(DatabaseDDLTest, AnAlterationOfADatabaseWithoutItsFolderChangesTheEntryOnly) {
  CreateDatabase(*Session, u"Archive", u"ArchiveDb");  // never opened: no folder
  TWYVDatabaseContainer* existing = Session->BeginAlterDatabase(u"Archive");
  auto changed = ChangedCopy(*Session, existing);
  changed->SetPath(u"Elsewhere");
  Session->EndAlterDatabase(existing, changed);
  // Neither folder may appear: with nothing to copy, the alteration must not create the new folder
  // either.
  EXPECT_FALSE(fs::exists(Folder("ArchiveDb")));
  EXPECT_FALSE(fs::exists(Folder("Elsewhere")));
  auto other = OpenSession(*Engine, u"Other");
  auto* entry = static_cast<TWYVDatabaseContainer*>(other->Config()->Databases()->FindByName(u"Archive", true));
  EXPECT_EQ(entry->Path(), u"Elsewhere");
}

// Session A in a child process keeps a user logged in and a database open;
// session B in this process cannot drop or alter either until A is gone.
TEST(DatabaseDDLProcessTest, ALoggedInUserAndAnOpenDatabaseOfAnotherProcessRefuseDropAndAlter) {
  testfiles::TempDirectory dir;
  {
    // The block ends the setup engine and session before the child starts, so that no lock of
    // theirs can be mistaken for one of session A.
    auto engine = MakeEngine();
    engine->Settings().SetConfigPath(FromUtf8(dir.Path()));
    auto setup = OpenSession(*engine, u"Setup");
    setup->Login(AdminName, AdminPassword);
    CreateDatabase(*setup, u"Sales", u"SalesDb");
    TWYVUser* user = setup->BeginCreateUser(u"Ulla");
    user->SetPassword(u"Pw1");
    setup->EndCreateUser(user);
    setup->GrantPrivilege(u"Ulla", u"Sales", 0, 0);
  }
  testfiles::HoldingChild child([&] {
    // Session A keeps the database open until the child is killed.
    auto* engine = MakeEngine().release();
    engine->Settings().SetConfigPath(FromUtf8(dir.Path()));
    auto* a = OpenSession(*engine, u"A").release();
    a->Login(u"Ulla", u"Pw1");
    a->OpenDatabase(u"Sales", ltShared);
    return true;
  });
  // Without a child that holds its locks, the refusals below would have no cause, so the test
  // stops here.
  ASSERT_TRUE(child.Holds());
  {
    auto engine = MakeEngine();
    engine->Settings().SetConfigPath(FromUtf8(dir.Path()));
    auto b = OpenSession(*engine, u"B");
    b->Login(AdminName, AdminPassword);
    const fs::path folder = fs::path(dir.Path()) / "SalesDb";
    const auto files = FolderBytes(folder);
    EXPECT_EQ(ErrorOf([&] { b->DropUser(u"Ulla"); }).first, 300);
    // Altering a user is refused at Begin, while altering a database is refused at End.
    EXPECT_EQ(ErrorOf([&] { b->BeginAlterUser(u"Ulla"); }).first, 300);
    EXPECT_EQ(ErrorOf([&] { b->DropDatabase(u"Sales", false); }).first, 300);
    EXPECT_EQ(FolderBytes(folder), files);
    // A killed process runs no closing code. The same operations succeed from here on, which shows
    // that its locks do not outlast it.
    EXPECT_TRUE(child.Kill());
    TWYVUser* ulla = b->BeginAlterUser(u"Ulla");
    ulla->SetPassword(u"Pw2");
    b->EndAlterUser(ulla);
    b->DropUser(u"Ulla");
    b->DropDatabase(u"Sales", false);
    EXPECT_FALSE(fs::exists(folder / "WYVDatabase.WYVCat"));
  }
}

}  // namespace
}  // namespace wyv
