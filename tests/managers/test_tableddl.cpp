// Table DDL of the local database manager on real files: CREATE TABLE over
// leftover files, the refusals (a transaction, a taken name), DROP and
// RENAME whose catalog store fails, temporary and maintenance tables,
// ALTER TABLE (the choice of rewriting steps, a CHECK-only alteration, an
// index-only rebuild, a full rebuild, a rebuild stopped through progress)
// and REPAIR, VERIFY and OPTIMIZE TABLE.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/catalog/schema/wyvindex.h"
#include "engine/catalog/schema/wyvindexcolumn.h"
#include "engine/catalog/schema/wyvroutine.h"
#include "engine/catalog/schema/wyvtrigger.h"
#include "engine/catalog/schema/wyvview.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/text/wyvutf8.h"
#include "tests/support/basetables.h"
#include "tests/managers/tableddlsupport.h"
#include "tests/support/errors.h"
#include "tests/support/files.h"

namespace wyv {
namespace {

using namespace testsession;
using namespace localtx;
using namespace tableddl;
namespace fs = std::filesystem;

// Fails the first write of the file whose path ends with Suffix.
platform::FileOperationHook FailFirstWriteEndingWith(std::string Suffix) {
  // The flag is shared, so copies of the returned hook count as one and a single write fails in
  // total, however often the hook is copied.
  auto fired = std::make_shared<bool>(false);
  return [Suffix, fired](const platform::FileOperation& Op) {
    const std::string_view path = Op.Path;
    // The length is compared before substr, because the subtraction would wrap around for a path
    // shorter than the suffix. Operations other than writes pass, and so does each write after the
    // first match, so the engine can still write the same file while it recovers from the failure.
    if (Op.Kind != platform::FileOperationKind::Write || *fired || path.size() < Suffix.size() ||
        path.substr(path.size() - Suffix.size()) != Suffix)
      return platform::FileOperationVerdict::Proceed;
    *fired = true;
    return platform::FileOperationVerdict::Fail;
  };
}

// Fills a new table as the executor would: system columns and key, Id, Ref.
void DefineTable(TWYVBaseTable& Table) {
  // System columns and their key come first, then the two user columns. The column information is
  // set up once the columns are complete, and the row size is read after that. A test that adds a
  // column later has to repeat these last two steps.
  Table.CreateSystemColumns();
  Table.CreateSystemConstraint(false);
  AddColumn(Table, u"Id");
  AddColumn(Table, u"Ref");
  Table.Columns()->SetupColumnInformation();
  Table.SetRowsetRowSize(Table.Columns()->RowsetRowSize());
}

// Each test starts with one open database, Sales, in a temporary folder, holding the table Orders
// with the rows 1, 2 and 3. Most checks come in two halves: Db shows what session A holds in
// memory, and Other() shows what was really stored in the catalog file. FolderFiles,
// TableFileNames and inode numbers tell which files a statement left, replaced or did not touch.
class TableDdlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(ConfigDir());
    Engine = MakeEngine();
    Engine->Settings().SetConfigPath(FromUtf8(ConfigDir()));
    A = NewSession(*Engine, u"A");
    AddDatabase(*A, u"Sales", u"Sales");
    Db = OpenDb(*A, u"Sales");
    // Replaces the table manager's own rewriting steps with ones that record their calls and can
    // be told to fail or to stop. Passing nullptr instead brings the real steps back.
    Db->SetAlterSteps(&Steps);
    Orders = Create(u"Orders");
    // Counted on the finished table, so system columns are included and ExtraColumns gives 0 for
    // an unchanged Orders.
    FColumns = Orders->Columns()->Count();
    Fill(u"Orders", {1, 2, 3});
  }
  // The hook is set for the platform layer as a whole and not for one engine, so a test that ends
  // early must not pass its failing write on to the next one.
  void TearDown() override { platform::SetFileOperationHook({}); }
  std::string ConfigDir() const { return Dir.File("config"); }
  // The last part is the folder given to AddDatabase in SetUp; the two have to agree.
  std::string DbDir() const { return ConfigDir() + "/Sales"; }
  std::string DbFile(const std::string& Name) const { return DbDir() + "/" + Name; }
  // A table made through CREATE TABLE (owned by the administrator).
  TWYVBaseTable* Create(std::u16string_view Name) {
    // The table is defined between Begin and End, and the catalog takes it with EndCreateTable.
    // CancelCreateTable is the other way out of the same pair.
    TWYVBaseTable* table = Db->BeginCreateTable(Name);
    DefineTable(*table);
    Db->EndCreateTable(table);
    // EndCreateTable alone puts no table file in the folder. The files are made here, so that
    // tests can list or compare them before the table is first opened.
    static_cast<TWYVTableManager*>(Db->TableManagers().Get(table))->CreateFiles();
    return table;
  }
  void Fill(std::u16string_view Table, std::initializer_list<int32_t> Ids) {
    TWYVTableManager& m = OpenShared(*Db, FindTable(*Db, Table));
    for (int32_t id : Ids) InsertRow(m, id);
    // Closed again at once, so that no open table is left behind when a test goes on to alter,
    // rename or drop it.
    m.Close(false, true, true);
  }
  // Opens the table, collects the ids and closes it again. The result is a set, so tests compare
  // which rows exist and not the order they are read in.
  std::set<int32_t> Ids(TWYVLocalDatabaseManager& D, std::u16string_view Table) {
    TWYVTableManager& m = OpenShared(D, FindTable(D, Table));
    std::set<int32_t> ids = LiveIds(m);
    m.Close(false, true, true);
    return ids;
  }
  // A second session of this process (sees the catalog file as stored).
  TWYVLocalDatabaseManager* Other() {
    // Assigning B ends the session of an earlier call, and the manager returned then goes with it.
    // Do not keep a result of Other() across a second call.
    B = NewSession(*Engine, u"B");
    return OpenDb(*B, u"Sales");
  }
  // Columns of the table beyond those of Orders as made.
  int32_t ExtraColumns(TWYVBaseTable* Table) { return Table->Columns()->Count() - FColumns; }
  // Files of the folder that are not the catalog, lock file or journals.
  std::set<std::string> TableFileNames() {
    std::set<std::string> out;
    // rfind with position 0 matches at the start of the name only. WYVDatabase.WYVCat is left out,
    // while Orders.WYVTbl.Old stays in, so a forgotten backup copy makes a comparison of the set
    // fail.
    for (const auto& [name, bytes] : FolderFiles(DbDir()))
      if (name.rfind("WYVDatabase", 0) != 0) out.insert(name);
    return out;
  }

  // Declared first and so destroyed last: the folder has to outlast the engine and the sessions
  // that have files open in it.
  testfiles::TempDirectory Dir;
  std::unique_ptr<TWYVEngineManager> Engine;
  // After the engine, so that both sessions are gone before it is.
  std::unique_ptr<TestSession> A, B;
  // Db and Orders are borrowed from session A and its catalog, not owned here. A test that closes
  // the database has to set Db again.
  TWYVLocalDatabaseManager* Db = nullptr;
  TWYVBaseTable* Orders = nullptr;
  CopyingAlterSteps Steps;
  int32_t FColumns = 0;
};

// ---- CREATE TABLE -------------------------------------------------------------------------------

TEST_F(TableDdlTest, LeftoverFilesOfTheNameBecomeBackupCopiesAndTheTableStartsEmpty) {
  {
    // Files under the name of a table the catalog does not know yet. Their contents are plain
    // text, so they could not pass for real table files and are easy to recognise in the copies.
    std::ofstream(DbFile("Fresh.WYVTbl")) << "stale rows";
    std::ofstream(DbFile("Fresh.WYVIdx")) << "stale index";
  }
  TWYVBaseTable* table = Db->BeginCreateTable(u"Fresh");
  DefineTable(*table);
  Db->EndCreateTable(table);
  EXPECT_EQ(Db->LastCreatedTable(), table);
  EXPECT_EQ(Bytes(DbFile("Fresh.WYVTbl.Old")), "stale rows");
  EXPECT_EQ(Bytes(DbFile("Fresh.WYVIdx.Old")), "stale index");
  // The old file has moved away and no new one has been made yet. Ids in the next line then opens
  // a table without files, which has to give an empty table and not an error.
  EXPECT_FALSE(fs::exists(DbFile("Fresh.WYVTbl")));
  EXPECT_TRUE(Ids(*Db, u"Fresh").empty());
  // The second session reads the stored catalog, so finding the table there shows that
  // EndCreateTable wrote it to disk.
  EXPECT_NE(FindTable(*Other(), u"Fresh"), nullptr);
}

TEST_F(TableDdlTest, CreateInsideATransactionIsRefusedWith404) {
  Db->StartTransaction({}, -1);
  // The refusal has to come from Begin, before there is a table to define or cancel. FAIL leaves
  // the test with a return and not with an exception, so the handler below cannot take it for the
  // expected refusal.
  try {
    Db->BeginCreateTable(u"Fresh");
    FAIL() << "no refusal";
  } catch (const EWYVException& e) {
    EXPECT_EQ(e.ErrorCode(), 404);
    // Just the statement and the name are looked for, which leaves the rest of the wording free to
    // change.
    EXPECT_NE(ToUtf8(e.Message()).find("CREATE TABLE Fresh"), std::string::npos);
  }
  // The refusal leaves the transaction to its owner, so the test ends it.
  Db->Rollback();
}

TEST_F(TableDdlTest, CancelledCreateLeavesNoTableAndNoFile) {
  TWYVBaseTable* table = Db->BeginCreateTable(u"Fresh");
  DefineTable(*table);
  // Cancelled after the definition is complete, the latest point at which a CREATE can still be
  // given up. Neither the catalog in memory, nor the stored one, nor the folder may know the table
  // afterwards.
  Db->CancelCreateTable(table);
  EXPECT_EQ(FindTable(*Db, u"Fresh"), nullptr);
  EXPECT_EQ(FindTable(*Other(), u"Fresh"), nullptr);
  EXPECT_EQ(TableFileNames().count("Fresh.WYVTbl"), 0u);
}

// ---- DROP and RENAME TABLE --------------------------------------------------------------------------

TEST_F(TableDdlTest, DropWhoseCatalogStoreFailsKeepsTheTableAndEveryRow) {
  // Makes storing the catalog the step that fails. A table file deleted before that point would be
  // lost although the catalog still lists the table.
  platform::SetFileOperationHook(FailFirstWriteEndingWith("WYVDatabase.WYVCat"));
  EXPECT_ANY_THROW(Db->DropTable(u"Orders"));
  // Taken out before the checks, which open tables and a second session and must work on normal
  // files.
  platform::SetFileOperationHook({});
  ASSERT_NE(FindTable(*Db, u"Orders"), nullptr);
  EXPECT_EQ(Ids(*Db, u"Orders"), (std::set<int32_t>{1, 2, 3}));
  // The same check through the stored catalog. Restoring the table in memory alone would pass the
  // lines above and fail here.
  TWYVLocalDatabaseManager* other = Other();
  ASSERT_NE(FindTable(*other, u"Orders"), nullptr);
  EXPECT_EQ(Ids(*other, u"Orders"), (std::set<int32_t>{1, 2, 3}));
}

TEST_F(TableDdlTest, DropStoresTheCatalogAndDeletesTheFiles) {
  Db->DropTable(u"Orders");
  EXPECT_EQ(FindTable(*Db, u"Orders"), nullptr);
  // Orders was the one table with files, so an empty set means that both its files are gone and
  // that no .Old copy was made.
  EXPECT_TRUE(TableFileNames().empty());
  EXPECT_EQ(FindTable(*Other(), u"Orders"), nullptr);
}

TEST_F(TableDdlTest, DropOfATableAnotherTableRefersToIsRefusedAndKeepsEverything) {
  TWYVBaseTable* lines = Create(u"Lines");
  // The foreign key is put straight into the catalog between BeginUpdate and EndUpdate, without an
  // ALTER TABLE. EndUpdate stores it, so the table's files play no part in this test.
  Db->CatalogManager()->BeginUpdate();
  cattest::TableFixture::AddReferringForeignKey(*lines, *Orders, u"LinesToOrders");
  Db->CatalogManager()->EndUpdate();
  auto [code, message] = ErrorOf([&] { Db->DropTable(u"Orders"); });
  EXPECT_EQ(code, 201);
  // The message has to name the constraint, so that the user can tell which reference stands in
  // the way.
  EXPECT_NE(message.find(u"LinesToOrders"), std::u16string::npos) << ToUtf8(message);
  EXPECT_NE(FindTable(*Db, u"Orders"), nullptr);
  EXPECT_EQ(Ids(*Db, u"Orders"), (std::set<int32_t>{1, 2, 3}));
  EXPECT_NE(FindTable(*Other(), u"Orders"), nullptr);
  // Once the referring table is gone the drop goes through.
  Db->DropTable(u"Lines");
  // The order matters: Lines holds the foreign key, so Orders can go only after it.
  Db->DropTable(u"Orders");
  EXPECT_TRUE(TableFileNames().empty());
}

TEST_F(TableDdlTest, RenameWhoseCatalogStoreFailsGivesTheFilesTheirNamesBack) {
  // By the time the catalog is stored the files may already have their new names, so a failure at
  // this point has to undo renames on disk as well as the change in memory.
  platform::SetFileOperationHook(FailFirstWriteEndingWith("WYVDatabase.WYVCat"));
  EXPECT_ANY_THROW(Db->RenameTable(u"Orders", u"Sold"));
  platform::SetFileOperationHook({});
  EXPECT_EQ(FindTable(*Db, u"Sold"), nullptr);
  ASSERT_NE(FindTable(*Db, u"Orders"), nullptr);
  EXPECT_EQ(Ids(*Db, u"Orders"), (std::set<int32_t>{1, 2, 3}));
  // Comparing the whole set catches a file left under the new name as well as one missing under
  // the old name.
  EXPECT_EQ(TableFileNames(), (std::set<std::string>{"Orders.WYVIdx", "Orders.WYVTbl"}));
  EXPECT_EQ(Ids(*Other(), u"Orders"), (std::set<int32_t>{1, 2, 3}));
}

TEST_F(TableDdlTest, RenameFailingHalfWayGivesTheRenamedFilesTheirNamesBack) {
  // A stray file under the new index name: the index file cannot follow.
  { std::ofstream(DbFile("Sold.WYVIdx")) << "stray"; }
  // No hook is needed here: the stray file blocks one of the two renames. Sold.WYVTbl must not
  // appear in the set below, which shows that the rows file ended up under its old name.
  EXPECT_ANY_THROW(Db->RenameTable(u"Orders", u"Sold"));
  EXPECT_EQ(TableFileNames(), (std::set<std::string>{"Orders.WYVIdx", "Orders.WYVTbl", "Sold.WYVIdx"}));
  // The stray file is not part of the table, so it may be neither overwritten nor removed.
  EXPECT_EQ(Bytes(DbFile("Sold.WYVIdx")), "stray");
  EXPECT_EQ(Ids(*Db, u"Orders"), (std::set<int32_t>{1, 2, 3}));
  EXPECT_EQ(FindTable(*Other(), u"Sold"), nullptr);
}

TEST_F(TableDdlTest, RenameMovesTheFilesAndTheRows) {
  Db->RenameTable(u"Orders", u"Sold");
  EXPECT_EQ(TableFileNames(), (std::set<std::string>{"Sold.WYVIdx", "Sold.WYVTbl"}));
  // Reading the rows under the new name in the second session checks the stored name and the
  // renamed files together; if either kept the old name, this would fail.
  EXPECT_EQ(Ids(*Other(), u"Sold"), (std::set<int32_t>{1, 2, 3}));
}

TEST_F(TableDdlTest, RenameToATakenNameIsRefusedBeforeAnyFileMoves) {
  Create(u"Lines");
  // An empty list still opens and closes the table once, so Lines is a complete, working table
  // without rows.
  Fill(u"Lines", {});
  const auto before = FolderFiles(DbDir());
  ASSERT_EQ(ErrorCodeOf([&] { Db->RenameTable(u"Orders", u"Lines"); }), 400) << "no refusal";
  // Both pairs of files are still there under their own names, so neither table was moved or
  // overwritten.
  EXPECT_EQ(TableFileNames(), (std::set<std::string>{"Lines.WYVIdx", "Lines.WYVTbl", "Orders.WYVIdx", "Orders.WYVTbl"}));
  EXPECT_EQ(Ids(*Db, u"Orders"), (std::set<int32_t>{1, 2, 3}));
}

TEST_F(TableDdlTest, EmptyIgnoringConstraintsNeedsAnAdministrator) {
  // The second argument asks to ignore constraints. The fixture's session may do so; the next test
  // makes the same call as an ordinary user.
  EXPECT_TRUE(Db->EmptyTable(u"Orders", true));
  EXPECT_TRUE(Ids(*Db, u"Orders").empty());
}

TEST_F(TableDdlTest, AnOrdinaryUserEmptiesButNeverIgnoringConstraints) {
  // A new user also follows the Begin and End pattern, with the password set in between, before
  // the entry is complete.
  TWYVUser* user = A->BeginCreateUser(u"Dora");
  user->SetPassword(u"Door1");
  A->EndCreateUser(user);
  // The session is put together step by step so that Dora can log in to it. RealDatabaseManagers
  // is set before the session is opened and before it hands out a database.
  auto dora = testsession::MakeSession(*Engine);
  dora->RealDatabaseManagers = true;
  dora->Open(testsession::ProcessName, u"D", u"");
  dora->Login(u"Dora", u"Door1");
  TWYVLocalDatabaseManager* db = OpenDb(*dora, u"Sales");
  // Public's default privileges on a table include Delete.
  auto [code, message] = ErrorOf([&] { db->EmptyTable(u"Orders", true); });
  EXPECT_EQ(code, 502) << ToUtf8(message);
  EXPECT_EQ(Ids(*Db, u"Orders"), (std::set<int32_t>{1, 2, 3}));
  // The same user and table with the flag off goes through. The 502 above was therefore about
  // ignoring constraints and not about a missing right to delete.
  EXPECT_TRUE(db->EmptyTable(u"Orders", false));
  // Dora emptied the table in her session and the rows are gone in session A too, so both work on
  // the same files.
  EXPECT_TRUE(Ids(*Db, u"Orders").empty());
}

// ---- Temporary and maintenance tables ------------------------------------------------------------------

TEST_F(TableDdlTest, TemporaryTablesGetUniqueInternalNamesAndGoWithTheDatabase) {
  // The flag separates a temporary table of the session (true) from one the engine makes for
  // itself (false). Both are begun before either is ended, so their internal names must already
  // differ while the definitions are unfinished.
  TWYVBaseTable* mine = Db->BeginCreateTemporaryTable(u"Scratch", true);
  TWYVBaseTable* engine = Db->BeginCreateTemporaryTable(u"Result", false);
  EXPECT_EQ(mine->GetName(), u"Scratch");
  EXPECT_TRUE(mine->TemporaryForSession());
  EXPECT_TRUE(engine->Temporary());
  EXPECT_NE(mine->InternalName(), engine->InternalName());
  // The requested name stays visible through GetName, while the internal name is made up. Files
  // and lookups by internal name therefore cannot collide with an ordinary table called Scratch.
  EXPECT_NE(mine->InternalName(), u"Scratch");
  DefineTable(*mine);
  DefineTable(*engine);
  Db->EndCreateTemporaryTable(mine);
  Db->EndCreateTemporaryTable(engine);
  // A reference into the catalog, kept across the drop, so the second count looks at the same
  // collection.
  auto& temporary = *Db->Catalog()->DefaultSchema()->TemporaryTables();
  EXPECT_EQ(temporary.Count(), 2);
  Db->DropAllTemporaryTables();
  EXPECT_EQ(temporary.Count(), 0);
}

TEST_F(TableDdlTest, MaintenanceCopyTakesTheDefinitionAndChecksumUnderItsOwnName) {
  // Set on Orders first, so that the comparison below has a checksum to carry over.
  Orders->SetCheckSum();
  TWYVBaseTable* copy = Db->CreateMaintenanceTable(Orders);
  // Both sides are marked: the copy as a maintenance table, and the original as being maintained
  // while the copy exists.
  EXPECT_TRUE(copy->Maintenance());
  EXPECT_TRUE(Orders->Maintaining());
  EXPECT_EQ(copy->CheckSum(), Orders->CheckSum());
  EXPECT_EQ(ExtraColumns(copy), 0);
  EXPECT_NE(copy->InternalName(), Orders->InternalName());
  // Takes the pointer by reference and sets it to null, so the caller is not left with a pointer
  // to the removed table.
  Db->RemoveTemporaryTable(copy);
  EXPECT_EQ(copy, nullptr);
}

// ---- ALTER TABLE -------------------------------------------------------------------------------------

// The steps each alter state asks for, in order.
TEST(AlterStepChoiceTest, StatesChooseTheirSteps) {
  using enum TWYVAlterStep;
  // Alterations that rebuild. asRebuildAll replaces the separate steps by the single Alter.
  // AlterRows also covers an added check constraint, so no AlterCheckConstraints follows it.
  // asRebuildIndexes alone asks for nothing; it takes a further index state such as
  // asIndexesAltered, asIndexesDropped or asRebuildAllIndexes to give AlterIndexes. An added check
  // asks for AlterCheckConstraints when the rows stay, but not when asCheckConstraintDropped is
  // set as well: that case expects an empty plan.
  struct Case {
    TWYVAlterStates State;
    std::vector<TWYVAlterStep> Plan;
  } cases[] = {
      {{asRebuild, asRebuildAll, asRebuildRows, asRebuildIndexes}, {Alter}},
      {{asRebuild, asRebuildRows}, {AlterRows}},
      {{asRebuild, asRebuildRows, asConstraintsAltered, asCheckConstraintAdded}, {AlterRows}},
      {{asRebuild, asRebuildRows, asRebuildIndexes, asRebuildAllIndexes}, {AlterRows, AlterIndexes}},
      {{asRebuild, asRebuildIndexes, asIndexesAltered}, {AlterIndexes}},
      {{asRebuild, asRebuildIndexes}, {}},
      {{asRebuild, asRebuildIndexes, asIndexesDropped, asConstraintsAltered, asKeyConstraintDropped},
       {AlterIndexes, AlterConstraints}},
      {{asRebuild, asRebuildIndexes, asConstraintsAltered, asCheckConstraintAdded, asIdentityColumnsAltered},
       {AlterCheckConstraints, AlterIdentityColumns}},
      {{asRebuild, asRebuildIndexes, asConstraintsAltered, asCheckConstraintAdded, asCheckConstraintDropped}, {}},
      {{asRebuild, asRebuildUpdates}, {AlterPublishedUpdates}},
      {{asRebuild, asRebuildRows, asRebuildUpdates}, {AlterRows, AlterPublishedUpdates}},
  };
  // The cases have no labels, so the state bits are printed to tell which one failed.
  for (const Case& c : cases) EXPECT_EQ(AlterRebuildPlan(c.State), c.Plan) << "state bits " << c.State.Bits();

  // Alterations without asRebuild, which go through a plan of their own. An empty plan does not
  // mean that the rows are left unread: for {asColumnsAltered, asColumnAltered} there is no step
  // and yet AlterNeedsRowChecks is true. Of these cases just asIndexAltered needs neither.
  struct CheckCase {
    TWYVAlterStates State;
    std::vector<TWYVAlterStep> Plan;
    bool ReadsRows;
  } checks[] = {
      {{asConstraintsAltered, asCheckConstraintAdded}, {AlterCheckConstraints}, true},
      {{asConstraintsAltered, asCheckConstraintDropped}, {}, true},
      {{asColumnsAltered, asIdentityColumnsAltered}, {AlterIdentityColumns}, true},
      {{asColumnsAltered, asColumnAltered}, {}, true},
      {{asIndexAltered}, {}, false},
  };
  for (const CheckCase& c : checks) {
    EXPECT_EQ(AlterCheckPlan(c.State), c.Plan) << "state bits " << c.State.Bits();
    EXPECT_EQ(AlterNeedsRowChecks(c.State), c.ReadsRows) << "state bits " << c.State.Bits();
  }
}

TEST_F(TableDdlTest, FullRebuildAddsTheColumnKeepsEveryRowAndDropsTheOldFiles) {
  TWYVBaseTable* table = Db->BeginAlterTable(u"Orders");
  // The states are set by hand, in place of the executor working them out from a statement. This
  // call gives the copy its extra column; tests that pass false for the same argument get a copy
  // with the columns of Orders.
  TWYVBaseTable* copy = AlterCopy(*Db, table, {asRebuild, asRebuildAll, asColumnsAltered, asColumnAdded}, true, false);
  Db->EndAlterTable(table, copy);
  // EndAlterTable takes over the copy and clears the caller's pointer, so it must not be used
  // again after this.
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(Steps.Calls, std::vector<std::string>{"Alter"});
  // Looked up by name again instead of going through Orders, since the altered definition is what
  // counts here.
  EXPECT_EQ(ExtraColumns(FindTable(*Db, u"Orders")), 1);
  EXPECT_EQ(TableFileNames(), (std::set<std::string>{"Orders.WYVIdx", "Orders.WYVTbl"}));
  TWYVLocalDatabaseManager* other = Other();
  EXPECT_EQ(ExtraColumns(FindTable(*other, u"Orders")), 1);
  EXPECT_EQ(Ids(*other, u"Orders"), (std::set<int32_t>{1, 2, 3}));
  // VerifyTable answers true when it finds damage, so false is the good result. It is asked
  // through the second session, on the definition and files as stored.
  EXPECT_FALSE(other->VerifyTable(u"Orders", false));
}

// Without recording steps ALTER runs the table manager's own: the rows are
// converted into the new layout in place of a plain copy, for a full rebuild
// and for rows and indexes rebuilt step by step.
TEST_F(TableDdlTest, TheTableManagersOwnStepsConvertEveryRowToTheNewDefinition) {
  // Two ways to the same result: the first state rebuilds in one step, the second rebuilds rows
  // and indexes one after the other.
  const std::vector<TWYVAlterStates> states = {
      {asRebuild, asRebuildAll, asColumnsAltered, asColumnAdded},
      {asRebuild, asRebuildRows, asRebuildIndexes, asRebuildAllIndexes, asColumnsAltered, asColumnAdded}};
  // Steps stays in the fixture but is no longer called; the empty call list further down proves
  // that the real steps did the work.
  Db->SetAlterSteps(nullptr);
  int32_t added = 0;
  // The second round alters the result of the first, so the expected number of extra columns grows
  // from 1 to 2, and the rows have been through two conversions at the end.
  for (const TWYVAlterStates& state : states) {
    TWYVBaseTable* table = Db->BeginAlterTable(u"Orders");
    TWYVBaseTable* copy = AlterCopy(*Db, table, state, false, false);
    ++added;
    // The digit keeps the names apart: Extra1, then Extra2. A single character is enough for up to
    // nine rounds.
    localtx::AddColumn(*copy, u"Extra" + std::u16string(1, char16_t(u'0' + added)));
    // The copy was complete before this column was added, so its column information and row size
    // have to be worked out again before EndAlterTable converts rows into it.
    copy->Columns()->SetupColumnInformation();
    copy->SetRowsetRowSize(copy->Columns()->RowsetRowSize());
    Db->EndAlterTable(table, copy);
    EXPECT_EQ(copy, nullptr);
    EXPECT_TRUE(Steps.Calls.empty());
    EXPECT_EQ(ExtraColumns(FindTable(*Db, u"Orders")), added) << "state bits " << state.Bits();
    EXPECT_EQ(Ids(*Db, u"Orders"), (std::set<int32_t>{1, 2, 3})) << "state bits " << state.Bits();
    EXPECT_FALSE(Db->VerifyTable(u"Orders", false)) << "state bits " << state.Bits();
  }
  TWYVLocalDatabaseManager* other = Other();
  EXPECT_EQ(ExtraColumns(FindTable(*other, u"Orders")), added);
  EXPECT_EQ(Ids(*other, u"Orders"), (std::set<int32_t>{1, 2, 3}));
  EXPECT_EQ(TableFileNames(), (std::set<std::string>{"Orders.WYVIdx", "Orders.WYVTbl"}));
}

// Update records are stamped from the engine's one sequence of timestamps.
TEST_F(TableDdlTest, UpdateRecordStampsFollowTheEnginesTimestamps) {
  // Far beyond the next regular stamp. A database manager with a counter or clock of its own could
  // not answer ahead + 1 by chance.
  const int64_t ahead = Engine->GetNextTimeStamp() + 1000000000;
  Engine->SetTimeStamp(ahead);
  EXPECT_EQ(Db->GetNextTimeStamp(), ahead + 1);
  // The engine has moved on by the same stamp, so it was really taken from the sequence and will
  // not be handed out twice.
  EXPECT_EQ(Engine->TimeStamp(), ahead + 1);
}

TEST_F(TableDdlTest, IndexOnlyRebuildRenamesOnlyTheIndexFileAndKeepsItsCopy) {
  { std::ofstream(DbFile("Orders.WYVTbl.Old")) << "stale copy"; }
  // The inode number tells whether a file was replaced, even when the new file has the same bytes.
  // Here the rows file has to keep its number and the index file has to change it.
  const uint64_t rows = InodeOf(DbFile("Orders.WYVTbl"));
  const uint64_t index = InodeOf(DbFile("Orders.WYVIdx"));
  const std::string oldIndex = Bytes(DbFile("Orders.WYVIdx"));
  TWYVBaseTable* table = Db->BeginAlterTable(u"Orders");
  TWYVBaseTable* copy = AlterCopy(*Db, table, {asRebuild, asRebuildIndexes, asIndexesAltered}, false, true);
  Db->EndAlterTable(table, copy);
  EXPECT_EQ(Steps.Calls, std::vector<std::string>{"AlterIndexes"});
  EXPECT_EQ(InodeOf(DbFile("Orders.WYVTbl")), rows);
  EXPECT_NE(InodeOf(DbFile("Orders.WYVIdx")), index);
  // EXPECT_TRUE on the comparison, where EXPECT_EQ would print two whole binary files on a
  // failure.
  EXPECT_TRUE(Bytes(DbFile("Orders.WYVIdx.Old")) == oldIndex);
  // The stale copy of the rows goes although the rows file was not replaced. If it stayed, it
  // would sit beside an index copy from a different state of the table.
  EXPECT_FALSE(fs::exists(DbFile("Orders.WYVTbl.Old")));
  EXPECT_EQ(Ids(*Other(), u"Orders"), (std::set<int32_t>{1, 2, 3}));
}

TEST_F(TableDdlTest, CheckOnlyAlterationRewritesNoFileAndAViolationChangesNothing) {
  const auto before = FolderFiles(DbDir());
  const uint64_t rows = InodeOf(DbFile("Orders.WYVTbl"));
  // Makes the recorded check step report a violation, which reaches the caller as error 1004.
  Steps.CheckFails = true;
  TWYVBaseTable* table = Db->BeginAlterTable(u"Orders");
  TWYVBaseTable* copy = AlterCopy(*Db, table, {asConstraintsAltered, asCheckConstraintAdded}, false, false);
  ASSERT_EQ(ErrorCodeOf([&] { Db->EndAlterTable(table, copy); }), 1004) << "no violation";
  EXPECT_EQ(Steps.Calls, std::vector<std::string>{"AlterCheckConstraints"});
  auto after = FolderFiles(DbDir());
  // Journals are left out, since they may change without the table changing. A file that has
  // vanished counts as a difference too, because after[name] then yields an empty string.
  for (const auto& [name, bytes] : before)
    if (name.find(".WYVJnl") == std::string::npos) {
      EXPECT_TRUE(after[name] == bytes) << name;
    }
  // Equal bytes alone would also fit a file rewritten with the same contents; the inode rules that
  // out.
  EXPECT_EQ(InodeOf(DbFile("Orders.WYVTbl")), rows);
  EXPECT_EQ(Db->Catalog()->DefaultSchema()->TemporaryTables()->Count(), 0);

  // Passing rows: still no file replaced.
  Steps.CheckFails = false;
  // Beginning again on the same table also shows that the failed EndAlterTable ended the
  // alteration and left nothing half open.
  table = Db->BeginAlterTable(u"Orders");
  copy = AlterCopy(*Db, table, {asConstraintsAltered, asCheckConstraintAdded}, false, false);
  Db->EndAlterTable(table, copy);
  EXPECT_EQ(InodeOf(DbFile("Orders.WYVTbl")), rows);
  EXPECT_EQ(Ids(*Other(), u"Orders"), (std::set<int32_t>{1, 2, 3}));
}

TEST_F(TableDdlTest, RebuildWhoseNewRowsFileIsGoneMovesNoFile) {
  const auto before = FolderFiles(DbDir());
  TWYVBaseTable* table = Db->BeginAlterTable(u"Orders");
  TWYVBaseTable* copy = AlterCopy(*Db, table, {asRebuild, asRebuildAll, asColumnsAltered, asColumnAdded}, true, false);
  // The rebuild writes to files named after the copy's internal name, and these take the place of
  // the table's files at the end. The name is taken now, while the copy still exists.
  const std::string work = DbFile(ToUtf8(copy->InternalName()) + ".WYVTbl");
  // Runs once the rows have been copied, so the new file disappears after the work is done but
  // before the files are exchanged. If the old files were moved away first, there would be nothing
  // to put in their place.
  Steps.AfterCopy = [&] { fs::remove(work); };
  EXPECT_ANY_THROW(Db->EndAlterTable(table, copy));
  auto after = FolderFiles(DbDir());
  for (const auto& [name, bytes] : before)
    if (name.rfind("Orders", 0) == 0) {
      EXPECT_TRUE(after[name] == bytes) << name;
    }
  // The set also shows that the rest of the working files was cleared away and that no .Old copy
  // was left.
  EXPECT_EQ(TableFileNames(), (std::set<std::string>{"Orders.WYVIdx", "Orders.WYVTbl"}));
  EXPECT_EQ(Ids(*Other(), u"Orders"), (std::set<int32_t>{1, 2, 3}));
}

TEST_F(TableDdlTest, RebuildStoppedThroughProgressLeavesTheTableAsItWas) {
  const auto before = TableFileNames();
  // A stop is not a failure: EndAlterTable returns normally, without an exception, and the table
  // keeps its old definition. Callers cannot take the plain return as proof that the alteration
  // took place.
  Steps.Stop = true;
  TWYVBaseTable* table = Db->BeginAlterTable(u"Orders");
  TWYVBaseTable* copy = AlterCopy(*Db, table, {asRebuild, asRebuildAll, asColumnsAltered, asColumnAdded}, true, false);
  Db->EndAlterTable(table, copy);
  EXPECT_EQ(TableFileNames(), before);
  EXPECT_EQ(ExtraColumns(FindTable(*Db, u"Orders")), 0);
  EXPECT_EQ(Ids(*Other(), u"Orders"), (std::set<int32_t>{1, 2, 3}));
}

TEST_F(TableDdlTest, AlterationLogsItsStartAndEnd) {
  std::vector<std::u16string> log;
  A->OnLogMessage = [&](std::u16string_view Msg) { log.emplace_back(Msg); };
  TWYVBaseTable* table = Db->BeginAlterTable(u"Orders");
  TWYVBaseTable* copy = AlterCopy(*Db, table, {asRebuild, asRebuildAll}, false, false);
  Db->EndAlterTable(table, copy);
  // front and back are read next, and the start and end messages have to be two separate entries.
  ASSERT_GE(log.size(), 2u);
  // Just the beginning is compared, because the time follows it and differs from run to run.
  EXPECT_EQ(log.front().rfind(u"Alteration of the table Orders started at ", 0), 0u);
  EXPECT_EQ(log.back().rfind(u"Alteration of the table Orders ended at ", 0), 0u);
}

// ---- REPAIR, VERIFY, OPTIMIZE --------------------------------------------------------------------

TEST_F(TableDdlTest, VerifyOfAHealthyTableFindsNothingAndRepairToo) {
  // Both methods answer whether something was wrong, so false from RepairTable means that there
  // was nothing to repair.
  EXPECT_FALSE(Db->VerifyTable(u"Orders", false));
  EXPECT_FALSE(Db->RepairTable(u"Orders", false));
  // The repair marks the table while it works, and the mark has to be gone afterwards even when
  // nothing needed repairing.
  EXPECT_FALSE(Orders->ObjectState().Contains(osInRepair));
}

TEST_F(TableDdlTest, VerifyOnAReadOnlyDatabaseIsRefusedWith403) {
  // Set directly on the database object in memory, and set back at the end so that the fixture
  // closes a writable database.
  Db->Database()->SetReadOnly(true);
  ASSERT_EQ(ErrorCodeOf([&] { Db->VerifyTable(u"Orders", false); }), 403) << "no refusal";
  Db->Database()->SetReadOnly(false);
}

TEST_F(TableDdlTest, OptimizeWithAndWithoutBackupFiles) {
  // The order matters. The second round starts with the .Old files of the first still in the
  // folder and expects them to be gone, so OPTIMIZE without backup files also removes older
  // copies.
  for (bool backup : {true, false}) {
    SCOPED_TRACE(backup);
    const std::string rows = Bytes(DbFile("Orders.WYVTbl"));
    Db->OptimizeTable(u"Orders", u"", backup);
    EXPECT_EQ(fs::exists(DbFile("Orders.WYVTbl.Old")), backup);
    EXPECT_EQ(fs::exists(DbFile("Orders.WYVIdx.Old")), backup);
    if (backup) {
      EXPECT_TRUE(Bytes(DbFile("Orders.WYVTbl.Old")) == rows);
    }
    EXPECT_EQ(Db->Catalog()->DefaultSchema()->TemporaryTables()->Count(), 0);
    // The maintenance copy and the mark on the original have to go together, or the table would
    // look as if the work were still going on.
    EXPECT_FALSE(Orders->Maintaining());
    EXPECT_EQ(Ids(*Db, u"Orders"), (std::set<int32_t>{1, 2, 3}));
  }
  EXPECT_FALSE(Db->VerifyTable(u"Orders", false));
}

TEST_F(TableDdlTest, OptimizeStoppedThroughProgressLeavesTheFilesUntouched) {
  const auto before = FolderFiles(DbDir());
  // Inside a statement's progress run, as the executor runs OPTIMIZE.
  A->OnProgress = [](int32_t, bool& Continue) { Continue = false; };
  A->SetWantProgress(true);
  A->StartProgress();
  // The backup flag is on, so the absence of .Old files at the end shows that the stop came before
  // any file was exchanged. As with ALTER, a stop raises nothing.
  Db->OptimizeTable(u"Orders", u"", true);
  A->EndProgress();
  // Removed again, so that the session has no handler that would stop later work.
  A->OnProgress = nullptr;
  auto after = FolderFiles(DbDir());
  for (const auto& [name, bytes] : before)
    if (name.rfind("Orders", 0) == 0) {
      EXPECT_TRUE(after[name] == bytes) << name;
    }
  EXPECT_EQ(TableFileNames(), (std::set<std::string>{"Orders.WYVIdx", "Orders.WYVTbl"}));
}

TEST_F(TableDdlTest, OptimizeWithAnUnknownIndexRaisesBeforeAnyFileIsMade) {
  const auto before = TableFileNames();
  // The index name has to be checked before the maintenance copy is made, which is why neither a
  // file nor a temporary table may remain.
  ASSERT_EQ(ErrorCodeOf([&] { Db->OptimizeTable(u"Orders", u"NoSuchIndex", false); }), 401) << "no refusal";
  EXPECT_EQ(TableFileNames(), before);
  EXPECT_EQ(Db->Catalog()->DefaultSchema()->TemporaryTables()->Count(), 0);
}

// ---- Indexes, views and routines ----------------------------------------------------------------------

class MemberDdlTest : public TableDdlTest {
 protected:
  // CREATE INDEX Name ON Orders (Ref).
  void CreateRefIndex(std::u16string_view Name, bool BackupFile) {
    // Passed by reference and filled by BeginCreateIndex with the table that is to get the index.
    // The same pointer goes back to EndCreateIndex.
    TWYVVirtualTable* owner = nullptr;
    TWYVIndex* index = Db->BeginCreateIndex(u"Orders", owner, Name);
    index->SetIndexType(WYV_INDEX_PLAIN);
    // The new column belongs to the caller until Add takes it over. Its source is therefore set
    // first, while the local pointer still owns it.
    auto column = index->IndexColumns()->GetNewObject();
    static_cast<TWYVIndexColumn*>(column.get())
        ->SetSourceColumn(static_cast<TWYVColumn*>(owner->Columns()->FindByName(u"Ref", true)));
    index->IndexColumns()->Add(std::move(column));
    Db->EndCreateIndex(owner, index, BackupFile);
  }
  // Looks the table up in the given session each time, so the same question can be put to the
  // session that made the change and to one that read the stored catalog.
  bool HasIndex(TWYVLocalDatabaseManager& D, std::u16string_view Name) {
    return FindTable(D, u"Orders")->Indexes()->FindByName(Name, false) != nullptr;
  }
};

TEST_F(MemberDdlTest, CreateIndexKeepsThePreviousIndexFileOnlyWithBackupFile) {
  for (bool backup : {true, false}) {
    SCOPED_TRACE(backup);
    // Removes the copy made by the first round, so that the check below is about this round alone.
    // In the first round there is nothing to remove, which is not an error.
    fs::remove(DbFile("Orders.WYVIdx.Old"));
    const std::string before = Bytes(DbFile("Orders.WYVIdx"));
    // The names differ because both indexes stay on the table, and both are looked for at the end.
    CreateRefIndex(backup ? u"ByRef1" : u"ByRef2", backup);
    EXPECT_EQ(fs::exists(DbFile("Orders.WYVIdx.Old")), backup);
    if (backup) {
      EXPECT_TRUE(Bytes(DbFile("Orders.WYVIdx.Old")) == before);
    }
  }
  TWYVLocalDatabaseManager* other = Other();
  EXPECT_TRUE(HasIndex(*other, u"ByRef1"));
  EXPECT_TRUE(HasIndex(*other, u"ByRef2"));
  EXPECT_EQ(Ids(*other, u"Orders"), (std::set<int32_t>{1, 2, 3}));
  EXPECT_FALSE(other->VerifyTable(u"Orders", false));
}

TEST_F(MemberDdlTest, CreateIndexStoppedThroughProgressLeavesTheCatalogAsItWas) {
  const std::string before = Bytes(DbFile("Orders.WYVIdx"));
  A->OnProgress = [](int32_t, bool& Continue) { Continue = false; };
  A->SetWantProgress(true);
  A->StartProgress();
  // EndCreateIndex inside the helper returns normally after the stop. Whether the index exists can
  // be told just from the catalog, which is checked in memory and as stored.
  CreateRefIndex(u"ByRef", false);
  A->EndProgress();
  A->OnProgress = nullptr;
  EXPECT_FALSE(HasIndex(*Db, u"ByRef"));
  EXPECT_FALSE(HasIndex(*Other(), u"ByRef"));
  EXPECT_FALSE(fs::exists(DbFile("Orders.WYVIdx.Old")));
  EXPECT_EQ(Ids(*Db, u"Orders"), (std::set<int32_t>{1, 2, 3}));
}

TEST_F(MemberDdlTest, RenameAndDropAnIndex) {
  CreateRefIndex(u"ByRef", false);
  Db->RenameIndex(u"Orders", u"ByRef", u"ByReference");
  EXPECT_TRUE(HasIndex(*Db, u"ByReference"));
  Db->DropIndex(u"Orders", u"ByReference", false);
  EXPECT_FALSE(HasIndex(*Db, u"ByReference"));
  EXPECT_FALSE(fs::exists(DbFile("Orders.WYVIdx.Old")));
  TWYVLocalDatabaseManager* other = Other();
  EXPECT_FALSE(HasIndex(*other, u"ByReference"));
  // Verified after the drop, to show that the remaining index file still agrees with the rows and
  // with the stored definition.
  EXPECT_FALSE(other->VerifyTable(u"Orders", false));
}

TEST_F(MemberDdlTest, FunctionsAndProceduresAreTwins) {
  // The definitions as the CREATE statements set them.
  TWYVFunction* function = Db->BeginCreateFunction(u"Twice");
  // Set as plain text without going through a parser, so the test covers the catalog handling and
  // not the language.
  function->SetDefinitionText(u"FUNCTION Twice () RETURNS INTEGER BEGIN RETURN 2; END");
  Db->EndCreateFunction(function);
  TWYVProcedure* procedure = Db->BeginCreateProcedure(u"Tidy");
  procedure->SetDefinitionText(u"PROCEDURE Tidy () BEGIN END");
  Db->EndCreateProcedure(procedure);
  auto& schema = *Db->Catalog()->DefaultSchema();
  EXPECT_NE(schema.Functions()->FindByName(u"Twice", false), nullptr);
  // EndCreateFunction gives the routine a lock slot of its own, and a usable slot is greater than
  // 0.
  EXPECT_GT(static_cast<TWYVRoutine*>(schema.Functions()->FindByName(u"Twice", false))->LockSlot(), 0);
  Db->RenameFunction(u"Twice", u"Double");
  Db->RenameProcedure(u"Tidy", u"Sweep");
  // Renaming to the routine's own name may go through or be refused, and the test accepts both. If
  // it is refused with an EWYVException, the code has to be 400, the one for a taken name.
  try {
    Db->RenameProcedure(u"Sweep", u"Sweep");
  } catch (const EWYVException& e) {
    EXPECT_EQ(e.ErrorCode(), 400);
  }
  // Opened after the renames, so it has to find the routines under their new names in the stored
  // catalog.
  TWYVLocalDatabaseManager* other = Other();
  auto& stored = *other->Catalog()->DefaultSchema();
  EXPECT_NE(stored.Functions()->FindByName(u"Double", false), nullptr);
  EXPECT_NE(stored.Procedures()->FindByName(u"Sweep", false), nullptr);
  Db->DropFunction(u"Double");
  Db->DropProcedure(u"Sweep");
  // schema was fetched before the renames and drops, so the lists emptied here are the ones
  // session A has been using all along.
  EXPECT_EQ(schema.Functions()->Count(), 0);
  EXPECT_EQ(schema.Procedures()->Count(), 0);
}

TEST_F(MemberDdlTest, TemporaryViewsLeaveWhenRemovedAndAllGoTogether) {
  TWYVCatalog& catalog = *Db->Catalog();
  TWYVTemporaryViews& views = *catalog.DefaultSchema()->TemporaryViews();
  // The views are put straight into the collection, which takes ownership of them; there is no
  // Begin and End pair as for stored objects.
  for (const char16_t* name : {u"Derived1", u"Derived2", u"Derived3"}) {
    auto view = std::make_unique<TWYVView>(catalog.Config(), &catalog);
    view->SetName(name);
    view->SetDefinitionText(u"SELECT * FROM Orders");
    views.Add(std::move(view));
  }
  TWYVView* first = views.GetView(0);
  // Removes Derived1 and clears the pointer through the reference. The others move up, so Derived2
  // is then at index 0 and positions noted earlier are out of date.
  catalog.DoRemoveTemporaryView(first);
  EXPECT_EQ(first, nullptr);
  ASSERT_EQ(views.Count(), 2);
  EXPECT_EQ(views.GetView(0)->GetName(), u"Derived2");
  Db->DropAllTemporaryViews();
  EXPECT_EQ(views.Count(), 0);
}

TEST_F(MemberDdlTest, AlterOfARoutineOrViewHoldsTheCatalogUpdateUntilItEnds) {
  TWYVFunction* function = Db->BeginCreateFunction(u"Twice");
  function->SetDefinitionText(u"FUNCTION Twice () RETURNS INTEGER BEGIN RETURN 2; END");
  Db->EndCreateFunction(function);
  // Two alterations in a row, one ended with "two" and one cancelled after "three" had been set.
  // The stored text tells them apart: "three" would mean that the cancel kept its change, and an
  // empty one that the first alteration was not stored.
  TWYVFunction* altered = Db->BeginAlterFunction(u"Twice");
  altered->SetDescription(u"two");
  Db->EndAlterFunction(altered);
  altered = Db->BeginAlterFunction(u"Twice");
  altered->SetDescription(u"three");
  Db->CancelAlterFunction(altered);
  auto* stored = static_cast<TWYVFunction*>(Other()->Catalog()->DefaultSchema()->Functions()->FindByName(u"Twice", false));
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->Description(), u"two");
}

TEST_F(TableDdlTest, ADamagedSwapIntentOfAGoneSessionIsDroppedAtTheNextOpen) {
  // CloseDatabase takes a reference to a pointer of the base type and clears it, so a copy of that
  // type is needed. The fixture's own Db is not cleared by the call and is reset by hand.
  TWYVDatabaseManager* db = Db;
  A->CloseDatabase(db);
  Db = nullptr;
  { std::ofstream(DbFile("WYVDatabase-9.WYVSwp")) << "torn"; }
  // The leftover file is dealt with while the database is being opened. Its contents are no valid
  // intent, so opening has to discard it without an error and without touching the table.
  Db = OpenDb(*A, u"Sales");
  EXPECT_FALSE(fs::exists(DbFile("WYVDatabase-9.WYVSwp")));
  EXPECT_EQ(Ids(*Db, u"Orders"), (std::set<int32_t>{1, 2, 3}));
}

// ---- Triggers ----------------------------------------------------------------------------------------

class TriggerDdlTest : public TableDdlTest {
 protected:
  // Hides the fixture's Create for tables, so in the trigger tests the name makes a trigger on
  // Orders. The table itself was already made in SetUp. Position counts only when PositionChanged
  // is true; otherwise the trigger goes to the end.
  void Create(std::u16string_view Name, int32_t Position, bool PositionChanged) {
    TWYVBaseTable* table = nullptr;
    TWYVTrigger* trigger = Db->BeginCreateTrigger(u"Orders", table, Name);
    trigger->SetActionTime(WYV_TRIGGER_BEFORE);
    trigger->SetActionType(WYV_TRIGGER_INSERT);
    trigger->SetPosition(Position);
    trigger->SetPositionChanged(PositionChanged);
    Db->EndCreateTrigger(table, trigger);
  }
  // The names in the order of the collection, read from the given session's own catalog.
  std::vector<std::u16string> Order(TWYVLocalDatabaseManager& D) {
    std::vector<std::u16string> out;
    TWYVTriggers& triggers = *FindTable(D, u"Orders")->Triggers();
    for (int32_t i = 0; i < triggers.Count(); ++i) out.push_back(triggers.GetTrigger(i)->GetName());
    return out;
  }
};

TEST_F(TriggerDdlTest, PositionsNegativeFirstPastTheEndLastOtherwiseAppended) {
  Create(u"T1", 0, false);
  Create(u"T2", 0, false);
  Create(u"Front", -5, true);
  Create(u"Back", 99, true);
  // Positions count from 0. After T1 and T2 are appended, -5 puts Front first and 99 puts Back
  // last, giving Front, T1, T2, Back. Position 2 then inserts Middle before T2. Had the 0 given
  // for T2 counted, T2 would stand before T1.
  Create(u"Middle", 2, true);
  EXPECT_EQ(Order(*Db), (std::vector<std::u16string>{u"Front", u"T1", u"Middle", u"T2", u"Back"}));
  EXPECT_EQ(Order(*Other()), (std::vector<std::u16string>{u"Front", u"T1", u"Middle", u"T2", u"Back"}));
}

TEST_F(TriggerDdlTest, DisableChangesOnlyThisSessionsTrigger) {
  Create(u"T1", 0, false);
  // Opened before the trigger is disabled, so both sessions already hold their own copy of the
  // table when the change is made.
  TWYVLocalDatabaseManager* other = Other();
  Db->DisableTrigger(u"Orders", u"T1");
  EXPECT_FALSE(FindTable(*Db, u"Orders")->Triggers()->GetTrigger(0)->Enabled());
  EXPECT_TRUE(FindTable(*other, u"Orders")->Triggers()->GetTrigger(0)->Enabled());
  // Acts on the triggers of the table without naming one, and so takes back what DisableTrigger
  // did to T1.
  Db->EnableTriggers(u"Orders");
  EXPECT_TRUE(FindTable(*Db, u"Orders")->Triggers()->GetTrigger(0)->Enabled());
}

TEST_F(TriggerDdlTest, RenameAndDropOfATrigger) {
  Create(u"T1", 0, false);
  Db->RenameTrigger(u"Orders", u"T1", u"T9");
  EXPECT_EQ(Order(*Db), std::vector<std::u16string>{u"T9"});
  Db->DropTrigger(u"Orders", u"T9");
  // Read from the stored catalog, so the drop was written and not just made in memory.
  EXPECT_TRUE(Order(*Other()).empty());
}

}  // namespace
}  // namespace wyv
