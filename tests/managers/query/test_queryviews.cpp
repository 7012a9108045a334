// Views under the query manager, with a small view query manager made for
// these tests (a live result of the view's query through the query
// manager): a table opened by name that is a view gives the view's cursor,
// and a change to a table that only the view's query reads makes a query on
// the view run again.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/schema/wyvview.h"
#include "engine/local/exec/cursor/wyvcursorquery.h"
#include "engine/local/exec/eval/wyvlocaltriggerevaluator.h"
#include "engine/local/exec/query/wyvquerysteps.h"
#include "engine/local/storage/schema/wyvviewmgr.h"
#include "engine/local/storage/services/wyvviewquerymgr.h"
#include "tests/managers/querytestsupport.h"

namespace wyv {
namespace {

using querytest::QueryFixture;
using querytest::TQuery;

class ViewQuery : public TWYVQueryManager {
 public:
  using TWYVQueryManager::TWYVQueryManager;
  bool IsViewQuery() const override { return true; }
};

TWYVLocalExprEvaluator& EvaluatorOf(TWYVViewManager& Manager) {
  return dynamic_cast<TWYVLocalTriggerEvaluator&>(*Manager.Evaluator()).Evaluator();
}

// A live result of the view's query on the table under it.
class StandInViewQuery : public TWYVViewQueryManager, public TWYVCursorView {
 public:
  explicit StandInViewQuery(TWYVViewManager& Manager) : FManager(Manager) {}
  void SetWantLiveResult(bool Value) override { FLive = Value; }
  void SetWantConstrained(bool) override {}
  void PrepareResult() override {
    TWYVLocalExprEvaluator& evaluator = EvaluatorOf(FManager);
    std::unique_ptr<TWYVEvaluatorContext> previous = evaluator.PushContext(FManager.Context());
    try {
      FQuery = std::make_unique<ViewQuery>(evaluator, FManager.View().Definition()->Tokens());
      FQuery->SetWantLiveResult(FLive);
      FQuery->Prepare();
      FQuery->PrepareResult(/*GenerateCursor=*/true);
    } catch (...) {
      FQuery.reset();
      evaluator.PopContext(std::move(previous));
      throw;
    }
    evaluator.PopContext(std::move(previous));
  }
  void CloseResult() override { FQuery.reset(); }
  TWYVVirtualTableManager* ResultTableManager() override {
    return FQuery != nullptr ? FQuery->ResultTableManager() : nullptr;
  }
  std::unique_ptr<TWYVCursor> OpenCursor() override {
    std::unique_ptr<TWYVLocalCursor> cursor = FQuery->OpenResultCursor(FManager.View().GetName(), false, false);
    DefaultQuerySteps().OpenLiveSources(*FQuery, *cursor, false);
    cursor->AddViewManager(this);
    return cursor;
  }
  void PushFilterLayer(TWYVCursor& Cursor) override { dynamic_cast<TWYVLocalCursor&>(Cursor).PushFilterLayer(); }
  // TWYVCursorView.
  std::u16string ViewName() override { return FManager.View().GetName(); }
  void Close(bool ForceClose, bool CloseReferenced, bool UnlockAfterClose) override {
    FManager.Close(ForceClose, CloseReferenced, UnlockAfterClose);
  }
  TWYVCursorQuery* LiveQuery() override { return FQuery.get(); }

 private:
  TWYVViewManager& FManager;
  std::unique_ptr<ViewQuery> FQuery;
  bool FLive = false;
};

class StandInViewQueries : public TWYVViewQueryFactory {
 public:
  std::unique_ptr<TWYVViewQueryManager> CreateViewQueryManager(TWYVViewManager& Manager) override {
    return std::make_unique<StandInViewQuery>(Manager);
  }
  void ResetViewDefinition(TWYVViewManager& Manager, TWYVView& View) override {
    TWYVLocalExprEvaluator& evaluator = EvaluatorOf(Manager);
    std::unique_ptr<TWYVEvaluatorContext> previous = evaluator.PushContext(Manager.Context());
    evaluator.Reset(View.Definition()->Tokens());
    evaluator.PopContext(std::move(previous));
  }
};

class QueryViewTest : public QueryFixture {
 protected:
  void SetUp() override {
    QueryFixture::SetUp();
    Session->ViewQueries = &Views;
    Run(u"CREATE TABLE Custs (Name VARCHAR(10), Region INTEGER, PRIMARY KEY (Name))");
    Run(u"CREATE TABLE Regions (Id INTEGER, Label VARCHAR(10), PRIMARY KEY (Id))");
    Insert(u"Custs", {{u"aa", u"1"}, {u"bb", u"2"}, {u"cc", u"1"}});
    Insert(u"Regions", {{u"1", u"north"}, {u"2", u"south"}});
    Run(u"CREATE VIEW NorthCusts AS SELECT Name, Region FROM Custs WHERE Region IN "
        u"(SELECT Id FROM Regions WHERE Label = 'north')");
  }
  void TearDown() override {
    QueryFixture::TearDown();
    Session->ViewQueries = nullptr;
  }
  StandInViewQueries Views;
};

TEST_F(QueryViewTest, OpenTableOnAViewGivesTheViewsCursor) {
  std::unique_ptr<TWYVCursor> cursor(Db->OpenTable(u"", u"NorthCusts", true, false));
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(Rows(*cursor), (std::vector<std::string>{"aa|1", "cc|1"}));
}

TEST_F(QueryViewTest, AChangeReachedOnlyThroughTheViewRunsTheQueryAgain) {
  TQuery& q = Query(u"SELECT Name FROM NorthCusts");
  std::vector<std::u16string> names;
  for (TWYVVirtualTableManager* table : q.Manager->ReferencedTableManagers())
    names.push_back(table->VirtualTable()->GetName());
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Custs", u"Regions"}));
  EXPECT_EQ(Rows(*Execute(q)), (std::vector<std::string>{"aa", "cc"}));
  Execute(q, /*Cursor=*/false);
  EXPECT_FALSE(LastFoundChanges);
  Insert(u"Regions", {{u"3", u"east"}});
  Execute(q, /*Cursor=*/false);
  EXPECT_TRUE(LastFoundChanges);
}

}  // namespace
}  // namespace wyv
