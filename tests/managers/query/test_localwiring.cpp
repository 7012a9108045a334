// What a local session installs for the query layer, end to end on real
// databases: a table opened by name and walked, USE switching the current
// database, CREATE TABLE ... AS SELECT, prepared statements, procedures and
// scripts, and a database close resetting its cursors.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/managers/wyvdbmgr.h"
#include "engine/foundation/managers/wyvprocmgr.h"
#include "engine/foundation/managers/wyvscriptmgr.h"
#include "engine/foundation/managers/wyvstmtmgr.h"
#include "engine/foundation/values/wyvparam.h"
#include "engine/local/managers/wyvlocalobjects.h"
#include "tests/managers/querytestsupport.h"

namespace wyv {
namespace {

using querytest::QueryFixture;

// Every test starts from the same three-row Orders table, then goes one of two ways: straight
// through the database manager Db, or through Evaluator() with a context pushed for the test.
// Tokens are built by hand where the evaluator is driven directly, so no SQL text is parsed for
// that step. Cursors, statements and scripts come back as raw pointers, which the tests take into
// unique_ptr at once. A pushed context has to be popped again before its test ends, because it
// refers to locals of that test.
class LocalWiringTest : public QueryFixture {
 protected:
  void SetUp() override {
    QueryFixture::SetUp();
    Run(u"CREATE TABLE Orders (Id INTEGER, Cust VARCHAR(10), Amount INTEGER, PRIMARY KEY (Id))");
    // The rows go in as 3, 1, 2, so a walk in insertion order would begin with 3|cc|30 and could
    // not pass for a walk in key order.
    Insert(u"Orders", {{u"3", u"cc", u"30"}, {u"1", u"aa", u"10"}, {u"2", u"bb", u"20"}});
  }
};

TEST_F(LocalWiringTest, OpenTableWalksTheTableInPrimaryKeyOrder) {
  std::unique_ptr<TWYVCursor> cursor(Db->OpenTable(u"", u"Orders", /*OpenReadOnly=*/true, /*OpenExclusive=*/false));
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(cursor->RowCount(), 3);
  EXPECT_EQ(Rows(*cursor), (std::vector<std::string>{"1|aa|10", "2|bb|20", "3|cc|30"}));
}

TEST_F(LocalWiringTest, OpenTableOfAMissingTableRaises401) {
  try {
    std::unique_ptr<TWYVCursor> cursor(Db->OpenTable(u"", u"Nowhere", false, false));
    // FAIL returns from the test at once. Without it an open that succeeds would go unnoticed,
    // since the only other check sits in the handler.
    FAIL() << "opened";
  } catch (const EWYVException& e) {
    EXPECT_EQ(e.ErrorCode(), 401);
  }
}

TEST_F(LocalWiringTest, CreateTableAsSelectCopiesTheRowsOfOneTable) {
  Run(u"CREATE TABLE Big AS SELECT Id, Cust FROM Orders WHERE Amount > 15 WITH DATA");
  std::unique_ptr<TWYVCursor> cursor(Db->OpenTable(u"", u"Big", true, false));
  std::vector<std::string> rows = Rows(*cursor);
  // The statement gives Big no primary key, so the test relies on no row order and sorts before
  // comparing.
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::string>{"2|bb", "3|cc"}));
}

TEST_F(LocalWiringTest, CreateTableAsSelectWithoutDataLeavesTheTableEmpty) {
  Run(u"CREATE TABLE Shape AS SELECT Id, Amount FROM Orders WITH NO DATA");
  std::unique_ptr<TWYVCursor> cursor(Db->OpenTable(u"", u"Shape", true, false));
  EXPECT_EQ(cursor->RowCount(), 0);
  // The column count shows that the table's structure was made although no row was copied.
  EXPECT_EQ(cursor->CursorColumns().Count(), 2);
}

TEST_F(LocalWiringTest, UseSwitchesTheCurrentDatabase) {
  localtx::AddDatabase(*Session, u"Stock", u"Stock");
  // USE Stock, as the routine grammar leaves it.
  TWYVExprToken use;
  use.SetTokenType(ttCONTROL);
  use.SetTokenOperator(toUSEDB);
  // The test keeps ownership of this token and deletes it at the end, so it outlives
  // ExecuteControl, which needs the name.
  auto* name = new TWYVExprToken;
  name->SetName(u"Stock");
  use.AddArgument(name);
  TWYVEvaluatorContext owner;
  owner.SetDatabaseManager(Db);
  // The previous context comes back as an owning pointer and is held here until PopContext takes
  // it again.
  std::unique_ptr<TWYVEvaluatorContext> previous = Evaluator().PushContext(owner);
  Evaluator().ExecuteControl(use);
  auto* stock = dynamic_cast<TWYVLocalDatabaseManager*>(Evaluator().Context()->CurrentDatabaseManager());
  ASSERT_NE(stock, nullptr);
  EXPECT_EQ(stock->GetDatabaseName(), u"Stock");
  EXPECT_TRUE(stock->Opened());
  // Restoring undoes the USE, so the current manager is Db once more. This is checked before the
  // pop, while the context that was switched is still the current one.
  Evaluator().Context()->RestoreDatabaseManager();
  EXPECT_EQ(Evaluator().Context()->CurrentDatabaseManager(), Db);
  Evaluator().PopContext(std::move(previous));
  delete name;
}

TEST_F(LocalWiringTest, AColumnsTableIsFoundThroughTheCatalogOfTheCurrentDatabase) {
  TWYVExprToken table;
  table.SetTokenType(ttTABLEREF);
  table.SetName(u"Orders");
  TWYVExprToken column;
  column.SetTokenType(ttCOLUMNREF);
  column.SetName(u"Amount");
  // The column knows its table only through this link, and the table token carries nothing but a
  // type and a name, so the lookup has to go by name.
  column.SetSourceToken(&table);
  TWYVEvaluatorContext owner;
  owner.SetDatabaseManager(Db);
  std::unique_ptr<TWYVEvaluatorContext> previous = Evaluator().PushContext(owner);
  TWYVVirtualTable* found = Evaluator().GetTokenTable(column);
  Evaluator().PopContext(std::move(previous));
  // The comparison is by pointer: the lookup must give the catalog's own table object, not an
  // equal copy.
  EXPECT_EQ(found, localtx::TableOf(*Db, u"Orders"));
}

TEST_F(LocalWiringTest, StatementsProceduresAndScriptsPrepare) {
  std::unique_ptr<TWYVStatementManager> statement(Db->PrepareStatement(u"SELECT * FROM Orders"));
  ASSERT_NE(statement, nullptr);
  std::unique_ptr<TWYVCursor> cursor(statement->Execute());
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(Rows(*cursor), (std::vector<std::string>{"1|aa|10", "2|bb|20", "3|cc|30"}));
  cursor.reset();
  // A procedure is prepared by name: a missing one does not exist.
  try {
    delete Db->PrepareProcedure(u"NoSuchProcedure");
    // Unlike FAIL, ADD_FAILURE does not return, so the script part below still runs.
    ADD_FAILURE() << "prepared";
  } catch (const EWYVException& e) {
    EXPECT_EQ(e.ErrorCode(), 401) << U8(e.ErrorMsg());
  }
  // A script is made and prepared by the object factory too.
  std::unique_ptr<TWYVScriptManager> script(
      Db->PrepareScript(u"SCRIPT (OUT n INTEGER) BEGIN SET n = 6 * 7; END"));
  ASSERT_NE(script, nullptr);
  // The script yields no cursor; its result, 6 * 7 = 42, comes out through the OUT parameter n.
  EXPECT_EQ(script->Execute(), nullptr);
  ASSERT_EQ(script->ParamValues().Count(), 1);
  EXPECT_EQ(script->ParamValues().Params(0)->AsInteger(), 42);
}

TEST_F(LocalWiringTest, ClosingTheDatabaseResetsItsCursorsFirst) {
  std::unique_ptr<TWYVCursor> cursor(Db->OpenTable(u"", u"Orders", true, false));
  // This is a second view of the object that the unique_ptr owns. The reset must leave that object
  // alive, because it is read afterwards and deleted only at the end of the test.
  auto* local = dynamic_cast<TWYVLocalCursor*>(cursor.get());
  ASSERT_NE(local, nullptr);
  Db->ResetManagers();
  EXPECT_TRUE(local->IsReset());
}

}  // namespace
}  // namespace wyv
