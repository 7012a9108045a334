// The Information schema's tables read with SELECT: the 25 tables
// registered in order at the first open and filled from the catalog for
// the session's user (the typed-size rule, ordinal positions from 1 for
// table and view columns and from 0 for index, constraint and parameter
// columns, NULL for empty texts); what a non-administrator may not see is
// left out; a change of the catalog, here or in another session, shows at
// the next read; Information tables join each other and user tables.
// A query with ORDER BY is compared in the order its cursor reads; one
// without is compared sorted, as its order is not fixed.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvuser.h"
#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/catalog/schema/wyvcatalog.h"
#include "engine/catalog/schema/wyvschema.h"
#include "engine/catalog/schema/wyvview.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/foundation/values/wyvcurrency.h"
#include "engine/local/storage/database/wyvcatalogmgr.h"
#include "tests/managers/querytestsupport.h"
#include "tests/support/localtx.h"
#include "tests/support/sessions.h"

namespace wyv {
namespace {

using querytest::QueryFixture;
using InfoLines = std::vector<std::string>;

class InformationTablesTest : public QueryFixture {
 protected:
  void SetUp() override {
    QueryFixture::SetUp();
    Run(u"CREATE TABLE Parts (Code VARCHAR(10) NOT NULL, Qty INTEGER, Weight FLOAT, Price DECIMAL(12,2), "
        u"PRIMARY KEY (Code))");
    Run(u"CREATE TABLE Bins (Id INTEGER, Code VARCHAR(10), PRIMARY KEY (Id))");
  }
  // The rows of a SELECT, each row's texts joined by "|".
  InfoLines Select(std::u16string_view Text) {
    SCOPED_TRACE(U8(Text));
    querytest::TQuery& query = Query(Text);
    TWYVLocalCursor* cursor = Execute(query);
    if (cursor == nullptr) return {"no cursor"};
    return Rows(*cursor);
  }
  // The same rows in byte order of their texts (for results keyed by text
  // columns, whose order the result does not fix here).
  InfoLines Sorted(std::u16string_view Text) {
    InfoLines rows = Select(Text);
    std::sort(rows.begin(), rows.end());
    return rows;
  }
};

TEST_F(InformationTablesTest, TheTwentyFiveTablesAreRegisteredInOrderAsSystemTemporaryReadOnlyTables) {
  const char* const names[] = {"SchemaObjects",       "SchemaDifference", "Dependencies",     "Tables",
                               "TemporaryTables",     "TablePrivileges",  "TableColumns",     "Constraints",
                               "ConstraintColumns",   "Indexes",          "IndexColumns",     "Triggers",
                               "TriggerColumns",      "Views",            "TemporaryViews",   "ViewPrivileges",
                               "ViewColumns",         "ViewIndexes",      "ViewIndexColumns", "Procedures",
                               "ProcedurePrivileges", "ProcedureParams",  "Functions",        "FunctionPrivileges",
                               "FunctionParams"};
  TWYVBaseTables& tables = *Db->Catalog()->InformationSchema()->Tables();
  ASSERT_EQ(tables.Count(), 25);
  ASSERT_EQ(Db->InformationTables().size(), 25u);
  for (int32_t i = 0; i < 25; ++i) {
    TWYVBaseTable& table = *tables.GetTable(i);
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(U8(table.GetName()), names[i]);
    EXPECT_EQ(table.InternalName(), table.GetName());
    EXPECT_TRUE(table.SystemObject());
    EXPECT_TRUE(table.Temporary());
    EXPECT_TRUE(table.ReadOnly());
    EXPECT_TRUE(table.DynamicCreation());
    EXPECT_FALSE(table.TableLoaded());
  }
}

TEST_F(InformationTablesTest, TablesListsEveryTableWithItsSizesAndNullForEmptyTexts) {
  EXPECT_EQ(Sorted(u"SELECT Name, Description, Attributes, Version, ReadOnly, Encrypted, Published, PublishedOn, "
                   u"PublishID FROM Information.Tables"),
            (InfoLines{"Bins|null|null|1|FALSE|FALSE|FALSE|null|null",
                       "Parts|null|null|1|FALSE|FALSE|FALSE|null|null"}));
}

TEST_F(InformationTablesTest, TableColumnsFollowTheTypedSizeRuleAndCountFromOne) {
  EXPECT_EQ(Select(u"SELECT Name, Type, \"Length\", \"Precision\", Scale, Nullable, OrdinalPos, DefaultExpr "
                   u"FROM Information.TableColumns WHERE TableName = 'Parts' ORDER BY OrdinalPos"),
            (InfoLines{"Code|VarChar|10|null|null|FALSE|1|null", "Qty|Integer|null|null|0|TRUE|2|null",
                       "Weight|Float|null|16|null|TRUE|3|null", "Price|Decimal|null|19|2|TRUE|4|null"}));
  // A character column names its collation; other types none.
  EXPECT_EQ(Sorted(u"SELECT Name FROM Information.TableColumns WHERE Collation IS NOT NULL"),
            (InfoLines{"Code", "Code"}));
}

TEST_F(InformationTablesTest, ATableCreatedAfterAReadShowsAtTheNextRead) {
  EXPECT_EQ(Sorted(u"SELECT Name FROM Information.Tables"), (InfoLines{"Bins", "Parts"}));
  EXPECT_TRUE(Db->InformationTables()[3]->TableLoaded());
  Run(u"CREATE TABLE Aisles (Id INTEGER)");
  EXPECT_FALSE(Db->InformationTables()[3]->TableLoaded());
  EXPECT_EQ(Sorted(u"SELECT Name FROM Information.Tables"), (InfoLines{"Aisles", "Bins", "Parts"}));
}

TEST_F(InformationTablesTest, OrderByOnTextIsTheReadingOrder) {
  Run(u"CREATE TABLE Aisles (Id INTEGER, Name VARCHAR(10), PRIMARY KEY (Id))");
  Insert(u"Aisles", {{u"1", u"north"}, {u"2", u"east"}, {u"3", u"west"}, {u"4", u"south"}, {u"5", u"centre"}});
  const struct {
    const char16_t* Text;
    InfoLines Expected;
  } cases[] = {
      {u"SELECT Name FROM Information.Tables ORDER BY Name", {"Aisles", "Bins", "Parts"}},
      {u"SELECT Name FROM Information.Tables ORDER BY Name DESC", {"Parts", "Bins", "Aisles"}},
      {u"SELECT TableName, Name FROM Information.TableColumns WHERE TableName <> 'Parts' "
       u"ORDER BY TableName DESC, Name",
       {"Bins|Code", "Bins|Id", "Aisles|Id", "Aisles|Name"}},
      {u"SELECT Name FROM Aisles ORDER BY Name", {"centre", "east", "north", "south", "west"}},
      {u"SELECT Id, Name FROM Aisles ORDER BY Name DESC", {"3|west", "4|south", "1|north", "2|east", "5|centre"}},
      {u"SELECT DISTINCT t.Name FROM Information.Tables t INNER JOIN Information.TableColumns c "
       u"ON c.TableName = t.Name ORDER BY t.Name DESC",
       {"Parts", "Bins", "Aisles"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Select(c.Text), c.Expected) << U8(c.Text);
}

TEST_F(InformationTablesTest, InformationTablesJoinEachOtherAndUserTables) {
  EXPECT_EQ(Sorted(u"SELECT t.Name, COUNT(*) FROM Information.Tables t INNER JOIN Information.TableColumns c "
                   u"ON c.TableName = t.Name GROUP BY t.Name"),
            (InfoLines{"Bins|2", "Parts|4"}));
  Insert(u"Bins", {{u"1", u"Code"}, {u"2", u"Qty"}, {u"3", u"Id"}});
  EXPECT_EQ(Sorted(u"SELECT b.Id, c.TableName FROM Bins b INNER JOIN Information.TableColumns c "
                   u"ON c.Name = b.Code"),
            (InfoLines{"1|Bins", "1|Parts", "2|Parts", "3|Bins"}));
}

TEST_F(InformationTablesTest, TablePrivilegesListTheGrantsOfEachTable) {
  InfoLines rows = Select(u"SELECT Name, Privilege FROM Information.TablePrivileges WHERE Name = 'Bins' "
                          u"ORDER BY Privilege");
  ASSERT_FALSE(rows.empty());
  for (const std::string& row : rows) EXPECT_EQ(row.substr(0, 5), "Bins|");
}

TEST_F(InformationTablesTest, ATableAnotherSessionCreatesShowsAtTheNextRead) {
  EXPECT_EQ(Sorted(u"SELECT Name FROM Information.Tables"), (InfoLines{"Bins", "Parts"}));
  auto other = localtx::NewSession(*Engine, u"Other");
  TWYVLocalDatabaseManager* otherDb = localtx::OpenDb(*other, u"Shop");
  ASSERT_NE(otherDb, nullptr);
  std::swap(Session, other);
  std::swap(Db, otherDb);
  Run(u"CREATE TABLE Aisles (Id INTEGER)");
  std::swap(Session, other);
  std::swap(Db, otherDb);
  EXPECT_EQ(Sorted(u"SELECT Name FROM Information.Tables"), (InfoLines{"Aisles", "Bins", "Parts"}));
}

// Constraints, indexes, views and routines of a fixture catalog, read as
// an administrator: index, constraint and parameter columns count from 0,
// view columns from 1; a Decimal parameter has precision 19 and its scale;
// an integer function result has no scale.
TEST_F(InformationTablesTest, ConstraintsIndexesViewsAndRoutinesAsTheCatalogDefinesThem) {
  Run(u"CREATE TABLE Stock (Id INTEGER, Code VARCHAR(10), CONSTRAINT StockPart FOREIGN KEY (Code) "
      u"REFERENCES Parts (Code), CONSTRAINT PositiveId CHECK (Id > 0))");
  Run(u"CREATE INDEX ByCode ON Stock (Code DESC, Id)");
  Run(u"CREATE VIEW StockCodes AS SELECT Code, Id FROM Stock");
  Run(u"CREATE PROCEDURE AddStock (IN N INTEGER, OUT M DECIMAL(10,3)) BEGIN END");
  Run(u"CREATE FUNCTION Twice (X SMALLINT) RETURNS INTEGER BEGIN RETURN X * 2; END");
  EXPECT_EQ(Sorted(u"SELECT TableName, Name, Type, EnforcingIndex, TargetTable, TargetTableConstraint, UpdateAction, "
                   u"DeleteAction, CheckExpr FROM Information.Constraints WHERE TableName <> 'Bins'"),
            (InfoLines{"Parts|PrimaryKey|Primary Key|PrimaryKey|null|null|null|null|null",
                       "Stock|PositiveId|Check|null|null|null|null|null|(Id > 0)",
                       "Stock|StockPart|Foreign Key|StockPart|Parts|PrimaryKey|No Action|No Action|null"}));
  EXPECT_EQ(Sorted(u"SELECT TableName, ConstraintName, \"ColumnName\", OrdinalPos FROM Information.ConstraintColumns "
                   u"WHERE TableName <> 'Bins'"),
            (InfoLines{"Parts|PrimaryKey|Code|0", "Stock|StockPart|Code|0"}));
  EXPECT_EQ(Sorted(u"SELECT TableName, Name, Type, OwnerConstraint, CreateSQL FROM Information.Indexes "
                   u"WHERE TableName = 'Stock'"),
            (InfoLines{"Stock|ByCode|Index|null|CREATE INDEX \"ByCode\" ON \"Stock\" (\"Code\" COLLATE \"UNI\" DESC, \"Id\")",
                       "Stock|StockPart|Foreign Key|StockPart|null"}));
  EXPECT_EQ(Sorted(u"SELECT IndexName, \"ColumnName\", Descending, Collation, OrdinalPos FROM Information.IndexColumns "
                   u"WHERE TableName = 'Stock'"),
            (InfoLines{"ByCode|Code|TRUE|UNI|0", "ByCode|Id|FALSE|null|1", "StockPart|Code|FALSE|UNI|0"}));
  EXPECT_EQ(Sorted(u"SELECT Name, Definition, Updateable, WithCheck FROM Information.Views"),
            (InfoLines{"StockCodes|SELECT Code, Id FROM Stock|TRUE|FALSE"}));
  EXPECT_EQ(Sorted(u"SELECT ViewName, Name, Origin, Type, Collation, \"Length\", Scale, OrdinalPos "
                   u"FROM Information.ViewColumns"),
            (InfoLines{"StockCodes|Code|Stock.Code|VarChar|UNI|10|null|1", "StockCodes|Id|Stock.Id|Integer|null|null|0|2"}));
  EXPECT_EQ(Sorted(u"SELECT Name, Implementation, ModuleName, NumParams FROM Information.Procedures"),
            (InfoLines{"AddStock|SQL|null|2"}));
  EXPECT_EQ(Sorted(u"SELECT ProcedureName, Name, Mode, Type, \"Precision\", Scale, OrdinalPos "
                   u"FROM Information.ProcedureParams"),
            (InfoLines{"AddStock|M|Out|Decimal|19|3|1", "AddStock|N|In|Integer|null|0|0"}));
  EXPECT_EQ(Sorted(u"SELECT Name, NumParams, Type, \"Precision\", Scale FROM Information.Functions"),
            (InfoLines{"Twice|1|Integer|null|null"}));
  EXPECT_EQ(Sorted(u"SELECT FunctionName, Name, Mode, Type, Scale, OrdinalPos FROM Information.FunctionParams"),
            (InfoLines{"Twice|X|In|SmallInt|0|0"}));
}

// A session's temporary table is listed in TemporaryTables (and not in
// Tables); a temporary view under its internal name.
TEST_F(InformationTablesTest, TemporaryTablesAndViewsOfTheSession) {
  Run(u"CREATE TEMPORARY TABLE Scratch (Id INTEGER)");
  EXPECT_EQ(Sorted(u"SELECT Name, RowSize > 0 FROM Information.TemporaryTables"), (InfoLines{"Scratch|TRUE"}));
  EXPECT_EQ(Sorted(u"SELECT Name FROM Information.Tables"), (InfoLines{"Bins", "Parts"}));
  TWYVCatalog& catalog = *Db->Catalog();
  auto view = std::make_unique<TWYVView>(catalog.Config(), &catalog);
  view->SetName(u"Derived1");
  view->SetInternalName(u"Derived1_4711");
  catalog.DefaultSchema()->TemporaryViews()->Add(std::move(view));
  Db->InformationTablesChanged();
  EXPECT_EQ(Sorted(u"SELECT Name, Definition, Updateable FROM Information.TemporaryViews"),
            (InfoLines{"Derived1_4711|null|FALSE"}));
}

// SchemaObjects lists the schema's objects in dependency order; a view
// over a table is the table's dependent, a key column its constraint's.
TEST_F(InformationTablesTest, SchemaObjectsAndDependencies) {
  Run(u"CREATE VIEW BinCodes AS SELECT Code FROM Bins");
  EXPECT_EQ(Select(u"SELECT ParentName, ParentType, Name, Type, PostCreateSQL, PreDropSQL "
                   u"FROM Information.SchemaObjects"),
            (InfoLines{"Default|Schema|Parts|Table|null|null", "Default|Schema|Bins|Table|null|null",
                       "Default|Schema|BinCodes|View|null|null"}));
  EXPECT_EQ(Select(u"SELECT * FROM Information.Dependencies"),
            (InfoLines{"Parts|Table|Code|Column|Parts|Table|PrimaryKey|Constraint",
                       "Default|Schema|Bins|Table|Default|Schema|BinCodes|View",
                       "Bins|Table|Id|Column|Bins|Table|PrimaryKey|Constraint"}));
  EXPECT_EQ(Select(u"SELECT * FROM Information.SchemaDifference"), InfoLines{});
}

// An open cursor on an Information table shows another session's change
// after a refresh: the refresh re-reads the changed catalog, which clears
// the marks, and the table is filled again.
TEST_F(InformationTablesTest, ARefreshedCursorShowsAnotherSessionsChange) {
  std::unique_ptr<TWYVCursor> cursor(Db->OpenTable(u"Information", u"Tables", /*OpenReadOnly=*/true,
                                                   /*OpenExclusive=*/false));
  ASSERT_NE(cursor, nullptr);
  InfoLines before = Rows(*cursor);
  std::sort(before.begin(), before.end());
  EXPECT_EQ(before.size(), 2u);
  auto other = localtx::NewSession(*Engine, u"Other");
  TWYVLocalDatabaseManager* otherDb = localtx::OpenDb(*other, u"Shop");
  ASSERT_NE(otherDb, nullptr);
  std::swap(Session, other);
  std::swap(Db, otherDb);
  Run(u"CREATE TABLE Aisles (Id INTEGER)");
  std::swap(Session, other);
  std::swap(Db, otherDb);
  cursor->Refresh();
  EXPECT_EQ(Rows(*cursor).size(), 3u);
}

// Dora holds no privilege on Parts (Public's are revoked) and Select on the
// view BinCodes, which the administrator owns, and on DoraIds, which she
// owns: she sees neither Parts nor its columns, indexes, constraints or
// triggers (nor their columns), BinCodes without its definition and
// DoraIds with it.
TEST_F(InformationTablesTest, ANonAdministratorSeesOnlyWhatItMaySelectAndNoDefinitionsItDoesNotOwn) {
  testsession::AddUser(*Session, u"Dora", u"Door1", false);
  Db->RevokePrivilege(u"Public", u"Parts", otTable, WYV_PRIVILEGE_ALL);
  Run(u"CREATE TRIGGER PartsAudit AFTER UPDATE OF Qty ON Parts BEGIN END");
  Run(u"CREATE TRIGGER BinsAudit AFTER UPDATE OF Code ON Bins BEGIN END");
  Run(u"CREATE VIEW BinCodes AS SELECT Code FROM Bins");
  Db->RevokePrivilege(u"Public", u"BinCodes", otView, WYV_PRIVILEGE_ALL);
  Db->GrantPrivilege(u"Dora", u"BinCodes", otView, 0);
  // DoraIds is hers: she sees its definition.
  Run(u"CREATE VIEW DoraIds AS SELECT Id FROM Bins");
  Db->CatalogManager()->BeginUpdate();
  static_cast<TWYVView*>(Db->Catalog()->DefaultSchema()->Views()->FindByName(u"DoraIds", true))
      ->SetOwner(static_cast<TWYVUser*>(Session->Config()->Users()->FindByName(u"Dora", true)));
  Db->CatalogManager()->EndUpdate();
  Db->RevokePrivilege(u"Public", u"DoraIds", otView, WYV_PRIVILEGE_ALL);
  Db->GrantPrivilege(u"Dora", u"DoraIds", otView, 0);
  EXPECT_EQ(Sorted(u"SELECT Name, Definition IS NULL FROM Information.Views"),
            (InfoLines{"BinCodes|FALSE", "DoraIds|FALSE"}));
  EXPECT_EQ(Sorted(u"SELECT TableName, Name FROM Information.Triggers"),
            (InfoLines{"Bins|BinsAudit", "Parts|PartsAudit"}));

  auto dora = testsession::MakeSession(*Engine);
  dora->RealDatabaseManagers = true;
  dora->Open(testsession::ProcessName, u"D", u"");
  dora->Login(u"Dora", u"Door1");
  TWYVLocalDatabaseManager* doraDb = localtx::OpenDb(*dora, u"Shop");
  ASSERT_NE(doraDb, nullptr);
  std::swap(Session, dora);
  std::swap(Db, doraDb);
  EXPECT_EQ(Sorted(u"SELECT Name FROM Information.Tables"), (InfoLines{"Bins"}));
  for (const char16_t* table : {u"TableColumns", u"Indexes", u"Constraints", u"Triggers", u"TriggerColumns"})
    EXPECT_EQ(Sorted(u"SELECT DISTINCT TableName FROM Information." + std::u16string(table)), (InfoLines{"Bins"}))
        << U8(table);
  EXPECT_EQ(Sorted(u"SELECT ParentName, Name, DependentName FROM Information.Dependencies"),
            (InfoLines{"Bins|Code|BinsAudit", "Bins|Id|PrimaryKey", "Default|Bins|BinCodes", "Default|Bins|DoraIds"}));
  EXPECT_EQ(Sorted(u"SELECT Name, Definition, CreateSQL IS NULL, DropSQL IS NULL FROM Information.Views"),
            (InfoLines{"BinCodes|null|TRUE|TRUE", "DoraIds|SELECT Id FROM Bins|FALSE|FALSE"}));
  // Only the grants made to her (or her roles).
  EXPECT_EQ(Sorted(u"SELECT Name, Privilege, GrantedTo FROM Information.ViewPrivileges"),
            (InfoLines{"BinCodes|Select|Dora", "DoraIds|Select|Dora"}));
  Cursors.clear();
  Queries.clear();
  std::swap(Session, dora);
  std::swap(Db, doraDb);
}

// Triggers list each table's triggers in the table's order (from 0), the
// WHEN condition without its trailing blank and the body as the catalog
// stores it; TriggerColumns the UPDATE OF columns from 0. Written after an
// index on the table and a view over it, as a schema script does.
TEST_F(InformationTablesTest, TriggersAndTheirColumns) {
  Run(u"CREATE TABLE Stock (Id INTEGER, Code VARCHAR(10), CONSTRAINT StockPart FOREIGN KEY (Code) "
      u"REFERENCES Parts (Code))");
  Run(u"CREATE INDEX ByCode ON Stock (Code DESC, Id)");
  Run(u"CREATE VIEW StockCodes AS SELECT Code, Id FROM Stock");
  Run(u"CREATE TRIGGER Audit AFTER UPDATE OF Code, Id ON Stock BEGIN END");
  Run(u"CREATE TRIGGER NoZero BEFORE INSERT ON Stock WHEN NewRow.Id = 0 BEGIN END");
  Run(u"CREATE TRIGGER Gone AFTER DELETE ON Parts BEGIN END");
  EXPECT_EQ(Sorted(u"SELECT * FROM Information.Triggers"),
            (InfoLines{"Parts|Gone|null|After|Delete|null|TRIGGER \"Gone\"\r\nBEGIN END|TRUE|0|"
                       "CREATE TRIGGER \"Gone\" AFTER DELETE ON \"Parts\"\r\nBEGIN END|DROP TRIGGER \"Gone\" FROM \"Parts\"",
                       "Stock|Audit|null|After|Update|null|TRIGGER \"Audit\"\r\nBEGIN END|TRUE|0|"
                       "CREATE TRIGGER \"Audit\" AFTER UPDATE OF \"Code\", \"Id\" ON \"Stock\"\r\nBEGIN END|"
                       "DROP TRIGGER \"Audit\" FROM \"Stock\"",
                       "Stock|NoZero|null|Before|Insert|NewRow.Id = 0|TRIGGER \"NoZero\"\r\nBEGIN END|TRUE|1|"
                       "CREATE TRIGGER \"NoZero\" BEFORE INSERT ON \"Stock\"\r\nWHEN NewRow.Id = 0\r\nBEGIN END|"
                       "DROP TRIGGER \"NoZero\" FROM \"Stock\""}));
  EXPECT_EQ(Sorted(u"SELECT * FROM Information.TriggerColumns"),
            (InfoLines{"Stock|Audit|Code|0", "Stock|Audit|Id|1"}));
}

// A fill that fails half-way: the error reaches the reader unchanged, the
// table keeps no rows and no loaded mark, the reader is again the current
// user and the next read fills the table.
TEST_F(InformationTablesTest, AFailedFillLeavesTheTableUnloadedAndTheNextReadFillsIt) {
  TWYVBaseTable& columns = *Db->InformationTables()[6];
  TWYVUser* reader = Session->CurrentUser();
  Session->FailInformationCollationName = true;
  try {
    Select(u"SELECT Name FROM Information.TableColumns");
    ADD_FAILURE() << "the fill did not fail";
  } catch (const EWYVException& e) {
    EXPECT_EQ(e.ErrorCode(), 202);
  }
  Cursors.clear();
  Queries.clear();
  EXPECT_FALSE(columns.TableLoaded());
  EXPECT_EQ(Session->CurrentUser(), reader);
  Session->FailInformationCollationName = false;
  EXPECT_EQ(Sorted(u"SELECT TableName, Name FROM Information.TableColumns"),
            (InfoLines{"Bins|Code", "Bins|Id", "Parts|Code", "Parts|Price", "Parts|Qty", "Parts|Weight"}));
  EXPECT_TRUE(columns.TableLoaded());
}

// The catalog is stamped with the catalog format's version before it is
// written, whatever version it was read with.
TEST_F(InformationTablesTest, TheCatalogIsStampedWithItsFormatsVersionBeforeASave) {
  Db->Catalog()->SetVersion(Currency::FromRaw(10000));
  ASSERT_TRUE(Db->CatalogManager()->OnSaveConfigObject);
  Db->CatalogManager()->OnSaveConfigObject(nullptr);
  EXPECT_EQ(Db->Catalog()->Version().Raw, 20500);
}

// Whole rows (SELECT *) of the member tables for a fixture with a foreign
// key, a check, an index, a CLOB column, a view and two routines, read as
// the administrator (who owns everything and sees every grant).
TEST_F(InformationTablesTest, WholeRowsOfTheMemberTables) {
  Run(u"CREATE TABLE Stock (Id INTEGER, Code VARCHAR(10), Note CLOB, CONSTRAINT StockPart FOREIGN KEY (Code) "
      u"REFERENCES Parts (Code), CONSTRAINT PositiveId CHECK (Id > 0))");
  Run(u"CREATE INDEX ByCode ON Stock (Code DESC, Id)");
  Run(u"CREATE VIEW StockCodes AS SELECT Code, Id FROM Stock");
  Run(u"CREATE PROCEDURE AddStock (IN N INTEGER, OUT M DECIMAL(10,3)) BEGIN END");
  Run(u"CREATE FUNCTION Twice (X SMALLINT) RETURNS INTEGER BEGIN RETURN X * 2; END");
  const std::string none = "null|null|null|null|null|null|null|null|null|null|null";
  EXPECT_EQ(Sorted(u"SELECT * FROM Information.TableColumns WHERE TableName = 'Stock'"),
            (InfoLines{"Stock|Code|null|VarChar|UNI|10|null|null|null|TRUE|" + none +
                           "|2|\"Code\" VARCHAR(10) COLLATE \"UNI\"|DROP COLUMN \"Code\"",
                       "Stock|Id|null|Integer|null|null|null|0|null|TRUE|" + none + "|1|\"Id\" INTEGER|DROP COLUMN \"Id\"",
                       "Stock|Note|null|CLOB|UNI|null|null|null|0|TRUE|" + none +
                           "|3|\"Note\" CLOB COLLATE \"UNI\"|DROP COLUMN \"Note\""}));
  EXPECT_EQ(Sorted(u"SELECT * FROM Information.ConstraintColumns"),
            (InfoLines{"Bins|PrimaryKey|Id|0", "Parts|PrimaryKey|Code|0", "Stock|StockPart|Code|0"}));
  EXPECT_EQ(Sorted(u"SELECT * FROM Information.IndexColumns"),
            (InfoLines{"Bins|PrimaryKey|Id|FALSE|null|0", "Parts|PrimaryKey|Code|FALSE|UNI|0",
                       "Stock|ByCode|Code|TRUE|UNI|0", "Stock|ByCode|Id|FALSE|null|1", "Stock|StockPart|Code|FALSE|UNI|0"}));
  EXPECT_EQ(Sorted(u"SELECT * FROM Information.ViewColumns"),
            (InfoLines{"StockCodes|Code|Stock.Code|VarChar|UNI|10|null|null|1",
                       "StockCodes|Id|Stock.Id|Integer|null|null|null|0|2"}));
  EXPECT_EQ(Sorted(u"SELECT * FROM Information.ViewIndexes"), InfoLines{});
  EXPECT_EQ(Sorted(u"SELECT * FROM Information.ViewIndexColumns"), InfoLines{});
  EXPECT_EQ(Sorted(u"SELECT * FROM Information.ProcedureParams"),
            (InfoLines{"AddStock|M|null|Out|Decimal|null|null|19|3|1", "AddStock|N|null|In|Integer|null|null|null|0|0"}));
  EXPECT_EQ(Sorted(u"SELECT * FROM Information.FunctionParams"), (InfoLines{"Twice|X|null|In|SmallInt|null|null|null|0|0"}));
  EXPECT_EQ(Sorted(u"SELECT * FROM Information.ProcedurePrivileges"),
            (InfoLines{"AddStock|Execute|Administrators|System", "AddStock|Execute|Administrator|System",
                       "AddStock|Execute|Public|System", "AddStock|Execute|System|System"}));
  EXPECT_EQ(Sorted(u"SELECT * FROM Information.FunctionPrivileges"),
            (InfoLines{"Twice|Execute|Administrators|System", "Twice|Execute|Administrator|System",
                       "Twice|Execute|Public|System", "Twice|Execute|System|System"}));
  EXPECT_EQ(Sorted(u"SELECT GrantedTo, COUNT(*) FROM Information.ViewPrivileges GROUP BY GrantedTo"),
            (InfoLines{"Administrators|7", "Administrator|7", "Public|4", "System|7"}));
}

}  // namespace
}  // namespace wyv
