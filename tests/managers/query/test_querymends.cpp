// The two faults the query manager does not repeat:
// - a change in one table and a counter that went back in another (a table
//   replaced, a wrapped counter) must not cancel out: each table's counter
//   is compared on its own;
// - a result whose production was stopped (by progress or by an error) is
//   never read as complete, also when no cursor is asked for.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/foundation/managers/wyvsessionmgr.h"
#include "engine/local/exec/query/wyvqueryvalues.h"
#include "engine/sql/wyvtokentree.h"
#include "tests/managers/querytestsupport.h"

namespace wyv {
namespace {

using querytest::QueryFixture;
using querytest::TQuery;

// A table manager whose counter the test moves; its change check reports
// nothing (as a check that finds the headers as cached does).
class CounterTable : public TWYVTableManager {
 public:
  CounterTable(TWYVLocalDatabaseServices* Database, TWYVBaseTable* Table) : TWYVTableManager(Database, Table) {}
  int64_t GetUpdateCounter() override { return Counter; }
  bool CheckForChanges(bool) override {
    ++Checks;
    return false;
  }
  // A query's look between runs is this table's check too.
  bool CheckSourceForChanges(bool ManualRefresh) override { return CheckForChanges(ManualRefresh); }
  int64_t Counter = 100;
  int32_t Checks = 0;
};

class QueryMendTest : public QueryFixture {
 protected:
  void SetUp() override {
    QueryFixture::SetUp();
    Run(u"CREATE TABLE Orders (Id INTEGER, Code VARCHAR(5), PRIMARY KEY (Id))");
    Run(u"CREATE TABLE Other (Id INTEGER, PRIMARY KEY (Id))");
    Insert(u"Orders", {{u"1", u"1"}, {u"2", u"2"}, {u"3", u"x"}, {u"4", u"4"}, {u"5", u"5"}});
    Insert(u"Other", {{u"1"}});
  }
  TWYVBaseTable* Table(std::u16string_view Name) { return localtx::TableOf(*Db, Name); }
  // The manager of the query's subquery (in WHERE or a table's conditions).
  static TWYVQueryManager& Inner(TQuery& Query) {
    std::vector<TWYVExprToken*> pending{Query.Tree().OptionalArgument(QueryArgWhere)};
    for (TWYVExprToken* table : ClauseItems(Query.Tree().OptionalArgument(QueryArgFrom)))
      if (table != nullptr) pending.push_back(table->OptionalArgument(TableRefArgConditions));
    while (!pending.empty()) {
      TWYVExprToken* token = pending.back();
      pending.pop_back();
      if (token == nullptr) continue;
      if (token->TokenType() == ttQUERY)
        return *dynamic_cast<TWYVQueryManagerSource*>(token->Value())->SourceQueryManager();
      pending.push_back(token->LeftToken());
      pending.push_back(token->RightToken());
      for (TWYVExprToken* argument : token->ArgumentTokens()) pending.push_back(argument);
    }
    throw std::runtime_error("no subquery");
  }
  static int64_t ResultRows(TWYVQueryManager& Manager) {
    auto* table = dynamic_cast<TWYVTableManager*>(Manager.ResultTableManager());
    return table != nullptr ? table->GetRowCount() : -1;
  }
};

TEST_F(QueryMendTest, CountersMovingByPlusOneAndMinusOneAreAChange) {
  TQuery& q = Query(u"SELECT Id FROM Other");
  CounterTable a(Db, Table(u"Orders"));
  CounterTable b(Db, Table(u"Other"));
  TWYVQueryManager& m = *q.Manager;
  m.AddReferencedTableManager(m, a);
  m.AddReferencedTableManager(m, b);
  m.StoreSourceUpdateCounter();
  EXPECT_FALSE(m.SourcesChanged());
  const int64_t figure = m.SourceUpdateCounter();
  a.Counter += 1;
  b.Counter -= 1;
  EXPECT_NE(m.SourceUpdateCounter(), figure);
  EXPECT_TRUE(m.SourcesChanged());
  // The stored counters follow the tables: no change is reported twice.
  EXPECT_FALSE(m.SourcesChanged());
  EXPECT_EQ(a.Checks, 3);
}

TEST_F(QueryMendTest, ACounterThatWrapsIsAChange) {
  TQuery& q = Query(u"SELECT Id FROM Other");
  CounterTable a(Db, Table(u"Orders"));
  CounterTable b(Db, Table(u"Other"));
  a.Counter = 0xFFFFFFFF;
  b.Counter = 7;
  TWYVQueryManager& m = *q.Manager;
  m.AddReferencedTableManager(m, a);
  m.AddReferencedTableManager(m, b);
  m.StoreSourceUpdateCounter();
  a.Counter = 0;           // wrapped past 2^32
  b.Counter = 0x100000006;  // and the other moved by the same amount the other way
  EXPECT_TRUE(m.SourcesChanged());
}

TEST_F(QueryMendTest, ACachedResultIsNotReusedAfterOppositeMoves) {
  TQuery& q = Query(u"SELECT Id FROM Other");
  CounterTable a(Db, Table(u"Orders"));
  CounterTable b(Db, Table(u"Other"));
  TWYVQueryManager& m = *q.Manager;
  Execute(q, /*Cursor=*/false);
  m.AddReferencedTableManager(m, a);
  m.AddReferencedTableManager(m, b);
  Execute(q, /*Cursor=*/false);
  Execute(q, /*Cursor=*/false);
  EXPECT_FALSE(LastFoundChanges);
  a.Counter += 1;
  b.Counter -= 1;
  Execute(q, /*Cursor=*/false);
  EXPECT_TRUE(LastFoundChanges);
}

TEST_F(QueryMendTest, ASubqueryStoppedByProgressIsProducedAgainWithoutACursor) {
  TQuery& q = Query(u"SELECT Id FROM Other WHERE Id IN (SELECT Id + 0 FROM Orders)");
  TWYVQueryManager& inner = Inner(q);
  TWYVSessionManager& session = *Session;
  session.SetProgressInterval(0);
  session.OnProgress = [](int32_t, bool& Continue) { Continue = false; };
  TWYVQueryExecution first;
  first.GenerateCursor = true;
  first.ShowProgress = true;
  std::unique_ptr<TWYVLocalCursor> cursor;
  bool changes = false;
  EXPECT_FALSE(inner.Execute(first, cursor, changes));
  EXPECT_FALSE(inner.ResultCreated());
  const int64_t partial = ResultRows(inner);
  EXPECT_LT(partial, 5);
  cursor.reset();
  session.OnProgress = nullptr;
  std::unique_ptr<TWYVLocalCursor> none;
  EXPECT_TRUE(inner.Execute(TWYVQueryExecution{}, none, changes));
  EXPECT_TRUE(changes);
  EXPECT_TRUE(inner.ResultCreated());
  EXPECT_EQ(ResultRows(inner), 5);
}

TEST_F(QueryMendTest, ASubqueryStoppedByAnErrorAtARowIsProducedAgain) {
  TQuery& q = Query(u"SELECT Id FROM Other WHERE Id IN (SELECT CAST(Code AS INTEGER) FROM Orders)");
  TWYVQueryManager& inner = Inner(q);
  TWYVQueryExecution first;
  first.GenerateCursor = true;
  std::unique_ptr<TWYVLocalCursor> cursor;
  bool changes = false;
  EXPECT_THROW(inner.Execute(first, cursor, changes), EWYVException);
  EXPECT_EQ(cursor, nullptr);
  EXPECT_FALSE(inner.ResultCreated());
  EXPECT_EQ(ResultRows(inner), 2);
  // Evaluated again without a cursor: the partial rows are not an answer,
  // the production runs (and meets the same row) again.
  std::unique_ptr<TWYVLocalCursor> none;
  EXPECT_THROW(inner.Execute(TWYVQueryExecution{}, none, changes), EWYVException);
  // Once the row is mended, the next evaluation gives every row.
  std::unique_ptr<TWYVCursor> table(Db->OpenTable(u"", u"Orders", false, false));
  std::unique_ptr<TWYVCursorRow> row = table->CreateRow(false);
  table->SetRowNumber(3);
  table->GetCurrentRow(*row, false);
  row->Values().Items(2)->AsString(u"3");
  table->Update(*row);
  table.reset();
  EXPECT_TRUE(inner.Execute(TWYVQueryExecution{}, none, changes));
  EXPECT_EQ(ResultRows(inner), 5);
}

}  // namespace
}  // namespace wyv
