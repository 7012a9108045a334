// Row changes through a real local session's cursor on a table whose rows
// need the session's evaluator: a DEFAULT filled in on insert, a generated
// column computed on insert and on update, and a CHECK constraint that
// refuses a row (and lets a NULL through); an index on a computed column,
// whose keys the table computes from the row.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/catalog/schema/wyvindex.h"
#include "engine/foundation/managers/wyvstmtmgr.h"
#include "engine/local/storage/index/wyvindexkey.h"
#include "engine/local/storage/index/wyvindexnav.h"
#include "engine/local/storage/table/wyvtablemgr.h"
#include "tests/managers/querytestsupport.h"
#include "tests/support/errors.h"

namespace wyv {
namespace {

using querytest::QueryFixture;
using querytest::TQuery;

class RowExpressionsTest : public QueryFixture {
 protected:
  void SetUp() override {
    QueryFixture::SetUp();
    Run(u"CREATE TABLE Items (Id INTEGER, Qty INTEGER DEFAULT 5, Label VARCHAR(10) DEFAULT 'none', "
        u"Doubled INTEGER GENERATED ALWAYS AS (Qty * 2), Weight INTEGER, CONSTRAINT Light CHECK (Weight < 100), "
        u"PRIMARY KEY (Id))");
  }

  std::unique_ptr<TWYVCursor> Open() {
    std::unique_ptr<TWYVCursor> cursor(Db->OpenTable(u"", u"Items", /*OpenReadOnly=*/false, /*OpenExclusive=*/false));
    EXPECT_NE(cursor, nullptr);
    return cursor;
  }
};

TEST_F(RowExpressionsTest, TheSessionInstallsItsRowExpressionEvaluator) {
  std::unique_ptr<TWYVCursor> cursor = Open();
  auto* local = dynamic_cast<TWYVLocalCursor*>(cursor.get());
  ASSERT_NE(local, nullptr);
  EXPECT_NE(local->TableManager().RowExpressionEvaluator(), nullptr);
}

TEST_F(RowExpressionsTest, InsertFillsDefaultsAndGeneratesColumns) {
  // Id only: Qty and Label take their defaults, Doubled follows Qty.
  Insert(u"Items", {{u"1"}, {u"2", u"7", u"seven"}});
  std::unique_ptr<TWYVCursor> cursor = Open();
  EXPECT_EQ(Rows(*cursor), (std::vector<std::string>{"1|5|none|10|null", "2|7|seven|14|null"}));
}

TEST_F(RowExpressionsTest, UpdateRegeneratesTheGeneratedColumn) {
  Insert(u"Items", {{u"1", u"3"}});
  std::unique_ptr<TWYVCursor> cursor = Open();
  std::unique_ptr<TWYVCursorRow> row = cursor->CreateRow(/*CreateComputedColumns=*/false);
  cursor->First();
  cursor->GetCurrentRow(*row, /*LockIt=*/true);
  row->Values().Items(cursor->Columns().FindByName(u"Qty", true)->Position())->AsInteger(21);
  cursor->Update(*row);
  EXPECT_EQ(Rows(*cursor), (std::vector<std::string>{"1|21|none|42|null"}));
}

TEST_F(RowExpressionsTest, CheckConstraintRefusesAFalseRowAndPassesANullOne) {
  const TRaised raised = RaisedBy([&] { Insert(u"Items", {{u"1", u"1", u"x", u"null", u"200"}}); });
  EXPECT_NE(raised.Code, 0);
  EXPECT_NE(U8(raised.Message).find("Check expression evaluated to False"), std::string::npos) << ErrorText(raised);
  // NULL is not false: that row goes in.
  Insert(u"Items", {{u"2", u"1", u"x", u"null", u"null"}, {u"3", u"1", u"y", u"null", u"99"}});
  std::unique_ptr<TWYVCursor> cursor = Open();
  EXPECT_EQ(Rows(*cursor), (std::vector<std::string>{"2|1|x|2|null", "3|1|y|2|99"}));
}

// Parts: Total (Qty x 10 + Id) is computed and indexed by ByTotal; Qty has
// an index of its own. Rows go in through cursor rows made without computed
// values, as the fixture's Insert makes them.
class ComputedKeysTest : public QueryFixture {
 protected:
  void SetUp() override {
    QueryFixture::SetUp();
    Run(u"CREATE TABLE Parts (Id INTEGER, Qty INTEGER, Total INTEGER COMPUTED ALWAYS AS Qty * 10 + Id, "
        u"Note VARCHAR(10), PRIMARY KEY (Id))");
    Run(u"CREATE INDEX ByQty ON Parts (Qty)");
  }

  // INSERT, UPDATE or DELETE through the database's prepared statement.
  void Change(std::u16string_view Text) {
    std::unique_ptr<TWYVStatementManager> statement(Db->PrepareStatement(Text));
    std::unique_ptr<TWYVCursor> cursor(statement->Execute());
    EXPECT_EQ(cursor, nullptr);
  }
  // The keys of the index Name in key order, as text ("null" for NULL).
  std::vector<std::string> Keys(std::u16string_view Name) {
    std::unique_ptr<TWYVCursor> cursor(Db->OpenTable(u"", u"Parts", /*OpenReadOnly=*/true, /*OpenExclusive=*/false));
    auto* local = dynamic_cast<TWYVLocalCursor*>(cursor.get());
    EXPECT_NE(local, nullptr);
    std::vector<std::string> keys;
    if (local == nullptr) return keys;
    TWYVTableManager& manager = local->TableManager();
    TWYVIndexes& indexes = *manager.BaseTable().Indexes();
    for (int32_t i = 0; i < indexes.Count(); ++i) {
      if (indexes.GetIndex(i)->GetName() != Name) continue;
      TWYVIndexNavigator& navigator = *manager.IndexNavigator(i);
      bool changes = false;
      for (bool more = navigator.First(changes); more; more = navigator.Next(changes)) {
        TWYVValue& key = *navigator.Key().Items(0);
        keys.push_back(key.Null() ? std::string("null") : U8(key.AsString()));
      }
      return keys;
    }
    ADD_FAILURE() << "no index " << U8(std::u16string(Name));
    return keys;
  }
  // The computed values a scan of the rows reads, in the index's order.
  std::vector<std::string> ScannedTotals() {
    TWYVLocalCursor* cursor = Execute(Query(u"SELECT Total FROM Parts ORDER BY Total"));
    return cursor != nullptr ? Rows(*cursor) : std::vector<std::string>{};
  }
  // The rows and the plan of a query.
  std::pair<std::vector<std::string>, std::string> RowsAndPlan(std::u16string_view Text) {
    TQuery& q = Query(Text, /*Live=*/false, /*Plan=*/true);
    TWYVLocalCursor* cursor = Execute(q);
    if (cursor == nullptr) return {};
    return {Rows(*cursor), U8(q.Manager->GetPlanText())};
  }
};

TEST_F(ComputedKeysTest, TheIndexKeysAreTheComputedValuesAfterEveryChange) {
  Insert(u"Parts", {{u"1", u"3"}, {u"2", u"5"}, {u"3", u"null"}});
  Run(u"CREATE INDEX ByTotal ON Parts (Total)");
  Insert(u"Parts", {{u"4", u"0"}});
  EXPECT_EQ(Keys(u"ByTotal"), (std::vector<std::string>{"null", "4", "31", "52"}));
  // Through a cursor row without computed values: Qty of Id 2.
  {
    std::unique_ptr<TWYVCursor> cursor(Db->OpenTable(u"", u"Parts", /*OpenReadOnly=*/false, /*OpenExclusive=*/false));
    std::unique_ptr<TWYVCursorRow> row = cursor->CreateRow(/*CreateComputedColumns=*/false);
    cursor->First();
    cursor->Next();
    cursor->GetCurrentRow(*row, /*LockIt=*/true);
    ASSERT_EQ(row->Values().Items(cursor->Columns().FindByName(u"Id", true)->Position())->AsInteger(), 2);
    row->Values().Items(cursor->Columns().FindByName(u"Qty", true)->Position())->AsInteger(1);
    cursor->Update(*row);
  }
  EXPECT_EQ(Keys(u"ByTotal"), (std::vector<std::string>{"null", "4", "12", "31"}));
  // Through SQL: each column the expression reads, and one it does not.
  Change(u"UPDATE Parts SET Qty = 4 WHERE Id = 3");
  Change(u"UPDATE Parts SET Id = Id + 10 WHERE Id = 1");
  Change(u"UPDATE Parts SET Note = 'n'");
  EXPECT_EQ(Keys(u"ByTotal"), (std::vector<std::string>{"4", "12", "41", "43"}));
  Change(u"DELETE FROM Parts WHERE Total = 12");
  EXPECT_EQ(Keys(u"ByTotal"), (std::vector<std::string>{"4", "41", "43"}));
  EXPECT_EQ(ScannedTotals(), Keys(u"ByTotal"));
}

TEST_F(ComputedKeysTest, ACursorOnTheComputedIndexReadsAndFindsRowsInItsOrder) {
  Insert(u"Parts", {{u"1", u"3"}, {u"2", u"1"}, {u"3", u"2"}});
  Run(u"CREATE INDEX ByTotal ON Parts (Total)");
  std::unique_ptr<TWYVCursor> cursor(Db->OpenTable(u"", u"Parts", /*OpenReadOnly=*/false, /*OpenExclusive=*/false));
  cursor->SetActiveIndexName(u"ByTotal");
  EXPECT_EQ(Rows(*cursor), (std::vector<std::string>{"2|1|12|null", "3|2|23|null", "1|3|31|null"}));
  // Positioned by the values of a row made without computed values: the
  // key's Total is computed from Id and Qty.
  std::unique_ptr<TWYVCursorRow> probe = cursor->CreateRow(/*CreateComputedColumns=*/false);
  cursor->InitializeRow(*probe);
  probe->Values().Items(cursor->Columns().FindByName(u"Id", true)->Position())->AsInteger(3);
  probe->Values().Items(cursor->Columns().FindByName(u"Qty", true)->Position())->AsInteger(2);
  cursor->SetToRowValues(probe->Values());
  std::unique_ptr<TWYVCursorRow> row = cursor->CreateRow(/*CreateComputedColumns=*/true);
  cursor->GetCurrentRow(*row, /*LockIt=*/false);
  EXPECT_EQ(row->Values().Items(cursor->Columns().FindByName(u"Id", true)->Position())->AsInteger(), 3);
}

TEST_F(ComputedKeysTest, AConditionOnTheComputedColumnIsServedByItsOwnIndexOnly) {
  Insert(u"Parts", {{u"1", u"3"}, {u"2", u"5"}, {u"3", u"null"}, {u"4", u"0"}});
  // Only ByQty exists: it reads Qty, not Total, so the rows are scanned.
  auto [rows, plan] = RowsAndPlan(u"SELECT Id FROM Parts WHERE Total = 31");
  EXPECT_EQ(rows, (std::vector<std::string>{"1"}));
  EXPECT_EQ(plan.find("Index scan (Parts.ByQty)"), std::string::npos) << plan;
  // The query's cursor and manager let the table go first.
  Cursors.clear();
  Queries.clear();
  Run(u"CREATE INDEX ByTotal ON Parts (Total)");
  std::tie(rows, plan) = RowsAndPlan(u"SELECT Id FROM Parts WHERE Total = 31");
  EXPECT_EQ(rows, (std::vector<std::string>{"1"}));
  EXPECT_NE(plan.find("Index scan (Parts.ByTotal)"), std::string::npos) << plan;
  std::tie(rows, plan) = RowsAndPlan(u"SELECT Id FROM Parts WHERE Total > 4 AND Qty < 5");
  EXPECT_EQ(rows, (std::vector<std::string>{"1"}));
}

}  // namespace
}  // namespace wyv
