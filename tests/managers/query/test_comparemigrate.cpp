// COMPARE DATABASE and MIGRATE DATABASE on real databases of one session:
// the difference rows of two schemas through the Information table
// "SchemaDifference", and its statements applied to the first database
// leave nothing to find; a migrator module (built with the tests, as an
// object migrator and as a table migrator) brings tables, rows, an index, a
// view and a procedure across, with its parameter set by USING; a stop
// inside a table keeps the rows done and creates nothing more; the edge
// cases (no data, a missing migrator or parameter, a parameter given twice,
// a transaction, a database compared with itself).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvmigrator.h"
#include "engine/catalog/config/wyvmodule.h"
#include "engine/catalog/schema/wyvcatalog.h"
#include "engine/catalog/schema/wyvschema.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/foundation/wyverror.h"
#include "tests/managers/querytestsupport.h"
#include "tests/support/errors.h"
#include "tests/support/localtx.h"
#include "tests/support/sessions.h"

namespace wyv {
namespace {

using querytest::QueryFixture;
using Lines = std::vector<std::string>;

class CompareMigrateTest : public QueryFixture {
 protected:
  // The rows of a SELECT on Db, sorted.
  Lines Select(std::u16string_view Text) {
    SCOPED_TRACE(U8(Text));
    TWYVLocalCursor* cursor = Execute(Query(Text));
    Lines rows = cursor != nullptr ? Rows(*cursor) : Lines{"no cursor"};
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  // Runs Text on Database as if it were Db.
  void RunOn(TWYVLocalDatabaseManager* Database, std::u16string_view Text) {
    std::swap(Db, Database);
    try {
      Run(Text);
    } catch (...) {
      std::swap(Db, Database);
      throw;
    }
    std::swap(Db, Database);
  }
  TWYVLocalDatabaseManager* AddOther(std::u16string_view Name) {
    localtx::AddDatabase(*Session, Name, Name);
    TWYVLocalDatabaseManager* other = localtx::OpenDb(*Session, Name);
    EXPECT_NE(other, nullptr);
    return other;
  }
  // Name|Type|ParentName of every difference row.
  Lines Differences() { return Select(u"SELECT Name, Type, ParentName FROM Information.SchemaDifference"); }
  // Every statement of every entry of Db's difference, in the difference's
  // order: the terminator separates the statements of one entry, whose
  // last statement may go without it.
  void ApplyDifference() {
    TWYVSchemaDifference& difference = *Db->Catalog()->DefaultSchema()->SchemaDifference();
    std::vector<std::u16string> statements;
    for (int32_t i = 0; i < difference.Count(); ++i) {
      const std::u16string text = difference.GetConfigObject(i)->GetAlterSQL();
      size_t start = 0;
      for (size_t end; (end = text.find(u'!', start)) != std::u16string::npos; start = end + 1)
        statements.push_back(text.substr(start, end - start));
      statements.push_back(text.substr(start));
    }
    for (const std::u16string& statement : statements) {
      if (statement.find_first_not_of(u" \r\n") == std::u16string::npos) continue;
      SCOPED_TRACE(U8(statement));
      Db->ExecuteStatement(statement);
    }
  }

  // A module of the test migrators and a migrator on it: "Source" on the
  // table migrator, "Objects" on the object migrator.
  void AddMigrator(bool ObjectMigrator) {
    TWYVConfig& config = *Session->Config();
    const int32_t charSet = config.CharacterSet() == 0 ? 0 : 1;
    const std::string file = std::string(WYV_SESSION_MODULE_DIR) + "wyvtm_migrator_" +
                             (ObjectMigrator ? "object_" : "table_") + std::to_string(charSet) + ".so";
    Session->ConfigManager()->BeginUpdate();
    auto module = std::make_unique<TWYVModule>(&config);
    module->SetName(ObjectMigrator ? u"ObjectMigrations" : u"TableMigrations");
    module->SetPath(FromUtf8(file));
    module->SetLockSlot(ObjectMigrator ? 2 : 1);
    TWYVModule* added = config.Modules()->Add(std::move(module));
    auto migrator = std::make_unique<TWYVMigrator>(&config);
    migrator->SetName(ObjectMigrator ? u"Objects" : u"Source");
    migrator->SetModule(added);
    config.Migrators()->Add(std::move(migrator));
    Session->ConfigManager()->EndUpdate();
  }
  // The session's status messages since the last call.
  std::vector<std::string> TakeStatuses() {
    std::vector<std::string> texts;
    for (const auto& status : Session->Statuses) texts.push_back(U8(status.first));
    Session->Statuses.clear();
    return texts;
  }
  // The objects a migration may have made: tables with their row counts,
  // the index, the view and the procedure.
  Lines Objects() {
    Lines found = Select(u"SELECT Name FROM Information.Tables");
    for (std::string& name : found) name = "table " + name + " " + Select(u"SELECT COUNT(*) FROM " + FromUtf8(name))[0];
    for (const std::string& name : Select(u"SELECT Name FROM Information.Indexes WHERE Name = 'ByName'"))
      found.push_back("index " + name);
    for (const std::string& name : Select(u"SELECT Name FROM Information.Views")) found.push_back("view " + name);
    for (const std::string& name : Select(u"SELECT Name FROM Information.Procedures"))
      found.push_back("procedure " + name);
    return found;
  }
};

// ---- COMPARE ---------------------------------------------------------------------------------

// Stock differs from Shop in a new table, a dropped table, a new column, a
// new index, a new view and a new procedure.
TEST_F(CompareMigrateTest, CompareListsEachDifferenceAndItsStatementsMakeTheFirstDatabaseLikeTheSecond) {
  Run(u"CREATE TABLE Parts (Code VARCHAR(10), Qty INTEGER)");
  Run(u"CREATE TABLE Old (Id INTEGER)");
  TWYVLocalDatabaseManager* other = AddOther(u"Stock");
  RunOn(other, u"CREATE TABLE Parts (Code VARCHAR(10), Qty INTEGER, Weight INTEGER)");
  RunOn(other, u"CREATE INDEX ByQty ON Parts (Qty)");
  RunOn(other, u"CREATE TABLE Bins (Id INTEGER)");
  RunOn(other, u"CREATE VIEW BinIds AS SELECT Id FROM Bins");
  RunOn(other, u"CREATE PROCEDURE Clean () BEGIN END");
  TakeStatuses();

  Run(u"COMPARE DATABASE Shop TO Stock");
  EXPECT_EQ(TakeStatuses(), (std::vector<std::string>{"Comparing the database Shop to the database Stock...",
                                                      "The database Shop was compared successfully to the database Stock"}));
  EXPECT_EQ(Differences(), (Lines{"BinIds|View|Default", "Bins|Table|Default", "Clean|Procedure|Default",
                                  "Old|Table|Default", "Parts|Table|Default"}));
  EXPECT_EQ(Select(u"SELECT AlterSQL FROM Information.SchemaDifference WHERE Name IN ('Old', 'Parts', 'Clean')"),
            (Lines{"ALTER TABLE \"Parts\"\r\nADD COLUMN \"Weight\" INTEGER!\r\n\r\nCREATE INDEX \"ByQty\" ON \"Parts\" "
                   "(\"Qty\")!",
                   "CREATE PROCEDURE \"Clean\" ()\r\nBEGIN END\r\nVERSION 1.00", "DROP TABLE \"Old\"!"}));
  ApplyDifference();
  // A change of the catalog gives the difference up: its entries may point
  // at objects that are gone.
  EXPECT_EQ(Differences(), Lines{});
  Run(u"COMPARE DATABASE Shop TO Stock STATEMENT TERM CHAR ';'");
  EXPECT_EQ(Differences(), Lines{});
  EXPECT_EQ(Select(u"SELECT Name FROM Information.TableColumns WHERE TableName = 'Parts'"),
            (Lines{"Code", "Qty", "Weight"}));
  // The comparison sees both databases as they are now; dropping the table
  // that a drop entry names leaves no entry behind.
  RunOn(other, u"CREATE TABLE Extra (Id INTEGER)");
  Run(u"CREATE TABLE Gone (Id INTEGER)");
  Run(u"COMPARE DATABASE Shop TO Stock STATEMENT TERM CHAR ';'");
  EXPECT_EQ(Differences(), (Lines{"Extra|Table|Default", "Gone|Table|Default"}));
  Run(u"DROP TABLE Gone");
  EXPECT_EQ(Differences(), Lines{});
}

// ---- MIGRATE ---------------------------------------------------------------------------------

TEST_F(CompareMigrateTest, ATableMigratorBringsTablesRowsIndexViewAndProcedureAcross) {
  AddMigrator(/*ObjectMigrator=*/false);
  TakeStatuses();
  Run(u"MIGRATE DATABASE FROM Source USING Rows = 7 WITH DATA");
  const std::vector<std::string> statuses = TakeStatuses();
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.front(), "Migrating the database Shop...");
  EXPECT_EQ(statuses.back(), "The database Shop was migrated successfully");
  EXPECT_EQ(Objects(), (Lines{"table Bins 7", "table Parts 7", "index ByName", "view PartNames", "procedure Clean"}));
  EXPECT_EQ(Select(u"SELECT Id, Name FROM Parts"), (Lines{"1|P1", "2|P2", "3|P3", "4|P4", "5|P5", "6|P6", "7|P7"}));
}

TEST_F(CompareMigrateTest, AnObjectMigratorCopiesRowsBeforeItsSecondPass) {
  AddMigrator(/*ObjectMigrator=*/true);
  TakeStatuses();
  Run(u"MIGRATE DATABASE FROM Objects WITH DATA");
  const std::vector<std::string> statuses = TakeStatuses();
  const auto at = [&](const std::string& Text) {
    return std::find(statuses.begin(), statuses.end(), Text) - statuses.begin();
  };
  // The index of the second pass comes after the rows of both tables.
  EXPECT_LT(at("Creating the view PartNames..."), at("Migrating the table Parts..."));
  EXPECT_LT(at("Migrating the table Bins..."), at("Creating the index ByName..."));
  EXPECT_LT(at("Creating the index ByName..."), std::ptrdiff_t(statuses.size()));
  EXPECT_EQ(Objects(), (Lines{"table Bins 5", "table Parts 5", "index ByName", "view PartNames"}));
}

// The progress answers for every row of a table: 0 at the start, then
// i / N percent after row i; a false answer after the second row of Parts
// ends the migration there.
TEST_F(CompareMigrateTest, AStopInsideATableKeepsItsRowsAndCreatesNothingMore) {
  AddMigrator(/*ObjectMigrator=*/false);
  Session->SetProgressInterval(0);
  std::vector<int32_t> seen;
  Session->OnProgress = [&](int32_t PercentDone, bool& Continue) {
    seen.push_back(PercentDone);
    Continue = PercentDone < 40;
  };
  TakeStatuses();
  Run(u"MIGRATE DATABASE FROM Source USING Rows = 5 WITH DATA");
  Session->OnProgress = nullptr;
  EXPECT_EQ(seen, (std::vector<int32_t>{0, 20, 40, 100}));
  const std::vector<std::string> statuses = TakeStatuses();
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back(), "The migrate of the database Shop did not complete");
  EXPECT_EQ(Objects(), (Lines{"table Parts 2"}));
  EXPECT_EQ(Select(u"SELECT Id, Name FROM Parts"), (Lines{"1|P1", "2|P2"}));
}

struct TEdgeCase {
  const char* Name;
  std::u16string Statement;
  std::string Error;
  Lines Objects;
};

TEST_F(CompareMigrateTest, EdgeCases) {
  const TEdgeCase cases[] = {
      // Without rows no table is opened: only the CREATE statements run.
      {"no data", u"MIGRATE DATABASE FROM Source WITH NO DATA", "no error",
       {"table Bins 0", "table Parts 0", "index ByName", "view PartNames", "procedure Clean"}},
      {"no data, object migrator", u"MIGRATE DATABASE FROM Objects", "no error",
       {"table Bins 0", "table Parts 0", "index ByName", "view PartNames"}},
      {"missing migrator", u"MIGRATE DATABASE FROM Nowhere WITH DATA",
       "401 The migrator Nowhere does not exist in the configuration WYVConfig", {}},
      // Parameters are set before anything is created.
      {"unknown parameter", u"MIGRATE DATABASE FROM Source USING Depth = 3 WITH DATA",
       "401 The parameter Depth does not exist", {}},
      {"parameters in order", u"MIGRATE DATABASE FROM Source USING Rows = 1, Rows = 2 WITH DATA", "no error",
       {"table Bins 2", "table Parts 2", "index ByName", "view PartNames", "procedure Clean"}},
  };
  AddMigrator(/*ObjectMigrator=*/false);
  AddMigrator(/*ObjectMigrator=*/true);
  int32_t number = 0;
  for (const TEdgeCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case fills a new, empty database.
    Db = AddOther(u"Case" + FromUtf8(std::to_string(++number)));
    ASSERT_NE(Db, nullptr);
    EXPECT_EQ(ErrorTextOf([&] { Run(c.Statement); }), c.Error);
    EXPECT_EQ(Objects(), c.Objects);
  }
}

TEST_F(CompareMigrateTest, AMigrationInsideATransactionIsRefused) {
  AddMigrator(/*ObjectMigrator=*/false);
  Run(u"CREATE TABLE Lines (Id INTEGER)");
  Db->StartTransaction({u"Lines"}, -1);
  EXPECT_EQ(ErrorTextOf([&] { Run(u"MIGRATE DATABASE FROM Source WITH DATA"); }),
            "404 Transaction error: This operation cannot be performed while the database Shop has an active "
            "transaction (MIGRATE FROM Source)");
  Db->Rollback();
  EXPECT_EQ(Objects(), Lines{"table Lines 0"});
}

TEST_F(CompareMigrateTest, CompareOfADatabaseWithItselfFindsNothing) {
  Run(u"CREATE TABLE Parts (Code VARCHAR(10), Qty INTEGER)");
  Run(u"CREATE VIEW Codes AS SELECT Code FROM Parts");
  Run(u"COMPARE DATABASE Shop TO Shop");
  EXPECT_EQ(Differences(), Lines{});
}

}  // namespace
}  // namespace wyv
