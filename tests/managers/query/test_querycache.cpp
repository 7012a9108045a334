// The query manager's caching on a real database: a result is reused until
// a table the query reads changes (also through a nested subquery), RANGE
// continues or reuses a plain result, scalar subqueries are checked, INTO
// leaves no cursor, and the re-execution policy follows the query's shape.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/local/exec/query/wyvqueryvalues.h"
#include "engine/sql/wyvtokentree.h"
#include "tests/managers/querytestsupport.h"

namespace wyv {
namespace {

using querytest::QueryFixture;
using querytest::TQuery;

// The tests build a query with Query, run it one or more times with Execute, and read
// LastFoundChanges to tell a fresh production from a reused result. Between runs they change
// either a table or a bound parameter, the two things that may make the old result unfit. Passing
// Cursor=false runs the query without asking for a cursor, for tests that look only at the
// manager's state. Parameter values are set on the tokens of the query's tree, and only after
// BindParameters has been called. Two static helpers reach into the token tree and the manager's
// table list.
class QueryCacheTest : public QueryFixture {
 protected:
  void SetUp() override {
    QueryFixture::SetUp();
    Run(u"CREATE TABLE Orders (Id INTEGER, Cust VARCHAR(10), Amount INTEGER, PRIMARY KEY (Id))");
    Run(u"CREATE TABLE Custs (Name VARCHAR(10), Region INTEGER, PRIMARY KEY (Name))");
    Run(u"CREATE TABLE Regions (Id INTEGER, Label VARCHAR(10), PRIMARY KEY (Id))");
    // Orders.Cust matches Custs.Name, and Custs.Region matches Regions.Id, which gives the nested
    // subqueries a chain of three tables. Customer aa has two orders, 1 and 4.
    Insert(u"Orders", {{u"1", u"aa", u"10"}, {u"2", u"bb", u"20"}, {u"3", u"cc", u"30"}, {u"4", u"aa", u"40"}});
    Insert(u"Custs", {{u"aa", u"1"}, {u"bb", u"2"}, {u"cc", u"1"}});
    Insert(u"Regions", {{u"1", u"north"}, {u"2", u"south"}});
  }
  // The subquery of a query's WHERE clause (the first ttQUERY found below it).
  static TWYVExprToken* SubqueryOf(TWYVExprToken& Query) {
    // A condition may hang on the WHERE argument or on a table reference in FROM, so the search
    // starts from both places.
    std::vector<TWYVExprToken*> pending{Query.OptionalArgument(QueryArgWhere)};
    for (TWYVExprToken* table : ClauseItems(Query.OptionalArgument(QueryArgFrom)))
      if (table != nullptr) pending.push_back(table->OptionalArgument(TableRefArgConditions));
    // This is a depth-first walk with an explicit stack. Null links are pushed freely and skipped
    // when popped. The walk stops at the first query token without going below it, so a subquery
    // is returned before one nested inside it; with none at all the result is null, which callers
    // must check.
    while (!pending.empty()) {
      TWYVExprToken* token = pending.back();
      pending.pop_back();
      if (token == nullptr) continue;
      if (token->TokenType() == ttQUERY) return token;
      pending.push_back(token->LeftToken());
      pending.push_back(token->RightToken());
      for (TWYVExprToken* argument : token->ArgumentTokens()) pending.push_back(argument);
    }
    return nullptr;
  }
  // The names keep the order of the manager's list, so tests that compare them fix the order of
  // collection as well as the set.
  static std::vector<std::u16string> ReferencedNames(TWYVQueryManager& Manager) {
    std::vector<std::u16string> names;
    for (TWYVVirtualTableManager* table : Manager.ReferencedTableManagers())
      names.push_back(table->VirtualTable()->GetName());
    return names;
  }
};

TEST_F(QueryCacheTest, TwoRunsWithoutChangeGiveTheCachedResultAndTheSamePlan) {
  TQuery& q = Query(u"SELECT Id, Cust FROM Orders WHERE Amount > 15", /*Live=*/false, /*Plan=*/true);
  TWYVLocalCursor* first = Execute(q);
  ASSERT_NE(first, nullptr);
  // Nothing is cached before the first run, so it counts as having found changes.
  EXPECT_TRUE(LastFoundChanges);
  EXPECT_EQ(Rows(*first), (std::vector<std::string>{"2|bb", "3|cc", "4|aa"}));
  const std::u16string plan = q.Manager->GetPlanText();
  EXPECT_FALSE(plan.empty());
  TWYVLocalCursor* second = Execute(q);
  EXPECT_FALSE(LastFoundChanges);
  EXPECT_EQ(q.Manager->GetPlanText(), plan);
  EXPECT_EQ(Rows(*second), (std::vector<std::string>{"2|bb", "3|cc", "4|aa"}));
  // The count covers calls, not productions: the second run reused the result and is still
  // counted.
  EXPECT_EQ(q.Manager->ExecutionCount(), 2);
}

TEST_F(QueryCacheTest, AChangeOfTheTableRunsTheQueryAgain) {
  TQuery& q = Query(u"SELECT Id FROM Orders WHERE Amount > 15");
  Execute(q);
  Insert(u"Orders", {{u"5", u"dd", u"50"}});
  TWYVLocalCursor* again = Execute(q);
  EXPECT_TRUE(LastFoundChanges);
  EXPECT_EQ(Rows(*again), (std::vector<std::string>{"2", "3", "4", "5"}));
}

TEST_F(QueryCacheTest, AChangeReachedThroughANestedSubqueryRunsTheQueryAgain) {
  TQuery& q = Query(
      u"SELECT Id FROM Orders WHERE Cust IN (SELECT Name FROM Custs WHERE Region IN "
      u"(SELECT Id FROM Regions WHERE Label = 'north'))");
  EXPECT_EQ(ReferencedNames(*q.Manager), (std::vector<std::u16string>{u"Orders", u"Custs", u"Regions"}));
  // Label north is region 1, which holds customers aa and cc, and their orders are 1, 3 and 4.
  EXPECT_EQ(Rows(*Execute(q)), (std::vector<std::string>{"1", "3", "4"}));
  Execute(q, /*Cursor=*/false);
  Execute(q, /*Cursor=*/false);
  EXPECT_FALSE(LastFoundChanges);
  // The new region is not north, so the answer would have the same rows. The rerun is therefore
  // triggered by the change to the table, two subqueries down, and not by a different result.
  Insert(u"Regions", {{u"3", u"east"}});
  Execute(q, /*Cursor=*/false);
  EXPECT_TRUE(LastFoundChanges);
}

TEST_F(QueryCacheTest, EachBaseTableIsCollectedOnce) {
  TQuery& q = Query(
      u"SELECT Id FROM Orders WHERE Cust IN (SELECT Name FROM Custs) AND Amount IN (SELECT Amount FROM Orders)");
  // Orders is read by the outer query and again by the second subquery, yet it is listed once, at
  // the place where it was first met.
  EXPECT_EQ(ReferencedNames(*q.Manager), (std::vector<std::u16string>{u"Orders", u"Custs"}));
}

TEST_F(QueryCacheTest, ScalarSubqueryWithTwoRowsRaises1011OnlyInAComparison) {
  struct TCase {
    const char16_t* Text;
    bool Raises;
  };
  // The condition Id > 2 gives two rows, with amounts 30 and 40. Only the = comparison needs a
  // single value, so EXISTS, IN and NOT IN accept both rows, and the last case passes because Id =
  // 3 gives one row.
  const std::vector<TCase> cases = {
      {u"SELECT Id FROM Orders WHERE Amount = (SELECT Amount FROM Orders WHERE Id > 2)", true},
      {u"SELECT Id FROM Orders WHERE EXISTS (SELECT Amount FROM Orders WHERE Id > 2)", false},
      {u"SELECT Id FROM Orders WHERE Amount IN (SELECT Amount FROM Orders WHERE Id > 2)", false},
      {u"SELECT Id FROM Orders WHERE Amount NOT IN (SELECT Amount FROM Orders WHERE Id > 2)", false},
      {u"SELECT Id FROM Orders WHERE Amount = (SELECT Amount FROM Orders WHERE Id = 3)", false},
  };
  for (const TCase& c : cases) {
    TQuery& q = Query(c.Text);
    TWYVExprToken* sub = SubqueryOf(q.Tree());
    ASSERT_NE(sub, nullptr) << U8(c.Text);
    // The subquery token's value leads to the subquery's own manager, so it can be run directly,
    // without the outer query.
    auto* source = dynamic_cast<TWYVQueryManagerSource*>(sub->Value());
    ASSERT_NE(source, nullptr);
    TWYVQueryManager& inner = *source->SourceQueryManager();
    TWYVQueryExecution run;
    run.GenerateCursor = true;
    std::unique_ptr<TWYVLocalCursor> cursor;
    bool changes = false;
    try {
      inner.Execute(run, cursor, changes);
      // Reached only when nothing was thrown, so a case that should raise but does not fails here;
      // the handler covers the opposite mistake.
      EXPECT_FALSE(c.Raises) << U8(c.Text);
    } catch (const EWYVException& e) {
      EXPECT_TRUE(c.Raises) << U8(c.Text);
      EXPECT_EQ(e.ErrorCode(), 1011);
      EXPECT_NE(e.ErrorMsg().find(u"A scalar query can only return a single value"), std::u16string::npos);
      EXPECT_NE(e.ErrorMsg().find(u"SELECT"), std::u16string::npos) << U8(e.ErrorMsg());
    }
  }
}

TEST_F(QueryCacheTest, ScalarSubqueryValueServesTheOuterQuery) {
  // Customer cc has the single order 3, so the subquery gives 30 and the outer query finds that
  // same order.
  TQuery& q = Query(u"SELECT Id FROM Orders WHERE Amount = (SELECT Amount FROM Orders WHERE Cust = 'cc')");
  TWYVLocalCursor* cursor = Execute(q);
  EXPECT_EQ(Rows(*cursor), (std::vector<std::string>{"3"}));
}

TEST_F(QueryCacheTest, SelectIntoLeavesNoCursor) {
  TQuery& q = Query(u"SELECT Cust INTO ? FROM Orders WHERE Id = 3");
  // The INTO target is a parameter, so it is bound before the run; the value is read back from its
  // token afterwards.
  q.Manager->BindParameters();
  TWYVLocalCursor* cursor = Execute(q);
  EXPECT_TRUE(q.Manager->ParamsResult());
  EXPECT_EQ(cursor, nullptr);
  EXPECT_EQ(q.Manager->AffectedRowCount(), 1);
  EXPECT_EQ(q.Manager->ResultCursorReference(), nullptr);
  TWYVExprToken* target = q.Tree().OptionalArgument(QueryArgLater)->Argument(0);
  ASSERT_NE(target->Value(), nullptr);
  EXPECT_EQ(target->Value()->AsString(), u"cc");
}

TEST_F(QueryCacheTest, RangeOneToTenThenAllRowsContinuesTheProduction) {
  // Sixteen rows join the four from SetUp, which makes 20, enough for a range of ten to stop
  // partway.
  for (int32_t id = 5; id <= 20; ++id) Insert(u"Orders", {{std::u16string(u"") + FromUtf8(std::to_string(id)), u"zz", u"1"}});
  TQuery& q = Query(u"SELECT Id FROM Orders RANGE 1 TO ?");
  q.Manager->BindParameters();
  TWYVExprToken* end = q.Tree().OptionalArgument(QueryArgLater)->Argument(0);
  end->Value()->AsInteger(10);
  TWYVLocalCursor* ten = Execute(q, /*Cursor=*/false);
  EXPECT_EQ(ten, nullptr);
  auto* result = dynamic_cast<TWYVTableManager*>(q.Manager->ResultTableManager());
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->GetRowCount(), 10);
  EXPECT_EQ(q.Manager->LastMaxRows(), 10);
  // An end of -1 sets no upper limit, so all 20 rows are wanted.
  end->Value()->AsInteger(-1);
  Execute(q, /*Cursor=*/false);
  // No table changed here; the run reports changes because ten more rows had to be produced. The
  // same result table grows from 10 to 20 rows, which shows that production went on instead of
  // starting over.
  EXPECT_TRUE(LastFoundChanges);
  EXPECT_TRUE(q.Manager->ContinuingResult());
  EXPECT_EQ(result->GetRowCount(), 20);
  EXPECT_EQ(q.Manager->LastMaxRows(), -1);
}

TEST_F(QueryCacheTest, AllRowsThenRangeOneToFiveReusesTheResult) {
  TQuery& q = Query(u"SELECT Id FROM Orders RANGE 1 TO ?");
  q.Manager->BindParameters();
  TWYVExprToken* end = q.Tree().OptionalArgument(QueryArgLater)->Argument(0);
  end->Value()->AsInteger(-1);
  Execute(q, /*Cursor=*/false);
  end->Value()->AsInteger(5);
  Execute(q, /*Cursor=*/false);
  // The first run already produced every row, so a narrower range needs no new production; only
  // the range end kept by the manager moves to 5.
  EXPECT_FALSE(LastFoundChanges);
  EXPECT_EQ(q.Manager->EndRange(), 5);
}

TEST_F(QueryCacheTest, RangeShowsTheRowsOfTheRangeThroughTheCursor) {
  TQuery& q = Query(u"SELECT Id FROM Orders RANGE 2 TO 3");
  TWYVLocalCursor* cursor = Execute(q);
  ASSERT_NE(cursor, nullptr);
  // Both ends of the range are included, so 2 TO 3 gives two rows.
  EXPECT_EQ(Rows(*cursor), (std::vector<std::string>{"2", "3"}));
}

TEST_F(QueryCacheTest, ReExecutionPolicyFollowsTheShapeOfTheQuery) {
  struct TCase {
    const char16_t* Text;
    bool Inner;  // the policy of the WHERE clause's subquery
    bool Always, Once, Cursor;
  };
  // At most one flag is set in each case. A query without FROM and a subquery that refers to the
  // outer row always execute, a parameter inside an uncorrelated subquery asks for one execution,
  // and a parameter in a plain outer query sets the cursor policy. Without parameters or outer
  // references, a query on a table sets none of them.
  const std::vector<TCase> cases = {
      {u"SELECT 1 + 2", false, true, false, false},
      {u"SELECT Id FROM Orders", false, false, false, false},
      {u"SELECT Id FROM Orders WHERE Id = ?", false, false, false, true},
      {u"SELECT Id FROM Orders o WHERE Amount = (SELECT MAX(Amount) FROM Orders i WHERE i.Cust = o.Cust)", true,
       true, false, false},
      {u"SELECT Id FROM Orders WHERE Amount IN (SELECT Amount FROM Orders WHERE Id > ?)", true, false, true, false},
      {u"SELECT Id FROM Orders WHERE Amount IN (SELECT Amount FROM Orders)", true, false, false, false},
  };
  for (const TCase& c : cases) {
    TQuery& q = Query(c.Text);
    TWYVQueryManager* manager = q.Manager.get();
    if (c.Inner) {
      TWYVExprToken* sub = SubqueryOf(q.Tree());
      ASSERT_NE(sub, nullptr) << U8(c.Text);
      manager = dynamic_cast<TWYVQueryManagerSource*>(sub->Value())->SourceQueryManager();
    }
    EXPECT_EQ(manager->AlwaysExecute(), c.Always) << U8(c.Text);
    EXPECT_EQ(manager->AlwaysExecuteOnce(), c.Once) << U8(c.Text);
    EXPECT_EQ(manager->AlwaysExecuteCursor(), c.Cursor) << U8(c.Text);
  }
}

TEST_F(QueryCacheTest, AQueryWithoutFromRunsEveryTime) {
  TQuery& q = Query(u"SELECT 6 * 7");
  TWYVLocalCursor* cursor = Execute(q);
  EXPECT_EQ(Rows(*cursor), (std::vector<std::string>{"42"}));
  Execute(q, /*Cursor=*/false);
  // The second run reports changes although the value is constant, in line with the always-execute
  // policy that a query without FROM gets above.
  EXPECT_TRUE(LastFoundChanges);
}

}  // namespace
}  // namespace wyv
