// Table reference values and their join stepping on real tables: left
// outer joins keep each outer row once, inner joins to nothing give
// nothing, three tables step like an odometer (the last join fastest, in
// both directions, also along the partners an index lookup finds),
// deleted rows are never the active row, progress stops
// a join, and a reference without a cursor answers error 1000.
#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/foundation/managers/wyvsessionmgr.h"
#include "engine/local/exec/cursor/wyvlocalcursor.h"
#include "engine/local/exec/query/wyvcursorvalue.h"
#include "engine/local/storage/table/wyvtablemgr.h"
#include "engine/sql/wyvtokentree.h"
#include "tests/managers/querytestsupport.h"

namespace wyv {
namespace {

using querytest::QueryFixture;
using querytest::TQuery;

class CursorValueTest : public QueryFixture {
 protected:
  void SetUp() override {
    QueryFixture::SetUp();
    Run(u"CREATE TABLE A (X INTEGER, PRIMARY KEY (X))");
    Run(u"CREATE TABLE B (Y INTEGER, PRIMARY KEY (Y))");
    Run(u"CREATE TABLE C (Z INTEGER, PRIMARY KEY (Z))");
    Run(u"CREATE TABLE Nothing (Z INTEGER, PRIMARY KEY (Z))");
    Insert(u"A", {{u"1"}, {u"2"}});
    Insert(u"B", {{u"10"}, {u"20"}});
    Insert(u"C", {{u"100"}, {u"200"}});
  }
  std::vector<std::string> Result(std::u16string_view Text) { return Rows(*Execute(Query(Text))); }
  // The values of the three FROM tables' active rows ("x|y|z").
  static std::string Combination(TQuery& Q) {
    std::string line;
    for (TWYVExprToken* table : ClauseItems(Q.Tree().OptionalArgument(QueryArgFrom))) {
      auto* value = dynamic_cast<TWYVCursorValue*>(table->Value());
      if (!line.empty()) line += "|";
      TWYVValue* item = value->ActiveRow()->Values().Items(1);
      line += item->Null() ? std::string("null") : U8(item->AsString());
    }
    return line;
  }
  static TWYVCursorValue& Driver(TQuery& Q) {
    return *dynamic_cast<TWYVCursorValue*>(Q.Tree().OptionalArgument(QueryArgFrom)->Argument(0)->Value());
  }
};

// A FROM reference reads its table through a plain local cursor (no active
// index) over all of the table's columns, and holds one shared open.
TEST_F(CursorValueTest, AReferenceReadsItsTableThroughAPlainLocalCursor) {
  TQuery& q = Query(u"SELECT a.X FROM A a");
  EXPECT_EQ(Rows(*Execute(q)), (std::vector<std::string>{"1", "2"}));
  TWYVLocalCursor* cursor = Driver(q).Cursor();
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(typeid(*cursor), typeid(TWYVLocalCursor));
  EXPECT_EQ(cursor->TableManager().BaseTable().GetName(), u"A");
  EXPECT_EQ(cursor->RowCount(), 2);
}

TEST_F(CursorValueTest, LeftOuterJoinToAnEmptyTableGivesEachLeftRowOnce) {
  EXPECT_EQ(Result(u"SELECT a.X, n.Z FROM A a LEFT OUTER JOIN Nothing n ON a.X = n.Z"),
            (std::vector<std::string>{"1|null", "2|null"}));
}

TEST_F(CursorValueTest, InnerJoinToAnEmptyTableGivesNoRow) {
  EXPECT_EQ(Result(u"SELECT a.X, n.Z FROM A a INNER JOIN Nothing n ON a.X = n.Z"), (std::vector<std::string>{}));
}

TEST_F(CursorValueTest, LeftOuterJoinKeepsUnmatchedRowsBesideMatchedOnes) {
  Insert(u"Nothing", {{u"2"}});
  EXPECT_EQ(Result(u"SELECT a.X, n.Z FROM A a LEFT OUTER JOIN Nothing n ON a.X = n.Z"),
            (std::vector<std::string>{"1|null", "2|2"}));
}

TEST_F(CursorValueTest, ThreeTablesStepInOdometerOrderBothWays) {
  TQuery& q = Query(u"SELECT a.X, b.Y, c.Z FROM A a, B b, C c");
  const std::vector<std::string> forward = {"1|10|100", "1|10|200", "1|20|100", "1|20|200",
                                            "2|10|100", "2|10|200", "2|20|100", "2|20|200"};
  EXPECT_EQ(Rows(*Execute(q)), forward);
  TWYVCursorValue& driver = Driver(q);
  bool go = true;
  std::vector<std::string> seen;
  for (bool has = driver.FirstRow(false, go); has && seen.size() < 20; has = driver.NextRow(false, go))
    seen.push_back(Combination(q));
  EXPECT_EQ(seen, forward);
  seen.clear();
  for (bool has = driver.LastRow(false, go); has && seen.size() < 20; has = driver.PriorRow(false, go))
    seen.push_back(Combination(q));
  EXPECT_EQ(seen, std::vector<std::string>(forward.rbegin(), forward.rend()));
}

TEST_F(CursorValueTest, AnIndexedJoinStepsAlongItsPartnersBothWays) {
  Run(u"CREATE TABLE D (V INTEGER, K INTEGER)");
  Insert(u"D", {{u"20", u"2"}, {u"11", u"1"}, {u"30", u"3"}, {u"10", u"1"}, {u"40", u"null"}});
  Run(u"CREATE INDEX D_K ON D (K)");
  // The declared order: A drives, D's partners are looked up by K.
  TQuery& q = Query(u"SELECT a.X, d.V FROM A a INNER JOIN D d ON d.K = a.X NOJOINOPTIMIZE");
  // Partners of one key in the order of their rows, as a walk of D gives them.
  EXPECT_EQ(Rows(*Execute(q)), (std::vector<std::string>{"1|11", "1|10", "2|20"}));
  TWYVCursorValue& driver = Driver(q);
  bool go = true;
  const auto step = [&](bool Forward) {
    const bool has = Forward ? driver.NextRow(false, go) : driver.PriorRow(false, go);
    return has ? Combination(q) : std::string("none");
  };
  ASSERT_TRUE(driver.FirstRow(false, go));
  EXPECT_EQ(Combination(q), "1|11");
  EXPECT_EQ(step(true), "1|10");
  EXPECT_EQ(step(false), "1|11");
  EXPECT_EQ(step(true), "1|10");
  EXPECT_EQ(step(true), "2|20");
  EXPECT_EQ(step(false), "1|10");
  EXPECT_EQ(step(true), "2|20");
  EXPECT_EQ(step(true), "none");
}

TEST_F(CursorValueTest, DeletedRowsAreNeverTheActiveRow) {
  std::unique_ptr<TWYVCursor> table(Db->OpenTable(u"", u"B", false, false));
  std::unique_ptr<TWYVCursorRow> row = table->CreateRow(false);
  table->First();
  table->GetCurrentRow(*row, false);
  table->Delete(*row);
  table.reset();
  EXPECT_EQ(Result(u"SELECT a.X, b.Y FROM A a, B b"), (std::vector<std::string>{"1|20", "2|20"}));
  EXPECT_EQ(Result(u"SELECT Y FROM B"), (std::vector<std::string>{"20"}));
}

TEST_F(CursorValueTest, RefreshRowStaysOnTheCurrentCombination) {
  TQuery& q = Query(u"SELECT a.X, b.Y FROM A a, B b");
  TWYVCursorValue& driver = Driver(q);
  bool go = true;
  ASSERT_TRUE(driver.FirstRow(false, go));
  ASSERT_TRUE(driver.NextRow(false, go));
  ASSERT_TRUE(driver.RefreshRow(false, go));
  EXPECT_EQ(Combination(q), "1|10");
}

TEST_F(CursorValueTest, ProgressStopsAJoinWithTheLastResult) {
  // The declared order: the outer rows under test are A's.
  TQuery& q = Query(u"SELECT a.X, n.Z FROM A a INNER JOIN Nothing n ON a.X = n.Z NOJOINOPTIMIZE");
  Execute(q, /*Cursor=*/false);
  TWYVSessionManager& session = *Session;
  session.SetProgressInterval(0);
  int32_t asked = 0;
  session.OnProgress = [&](int32_t, bool& Continue) {
    ++asked;
    Continue = false;
  };
  session.StartProgress();
  bool go = true;
  EXPECT_FALSE(Driver(q).FirstRow(/*WantProgress=*/true, go));
  session.EndProgress();
  session.OnProgress = nullptr;
  EXPECT_FALSE(go);
  EXPECT_GE(asked, 1);
  // Only the first outer row was tried: the driver stands on the second.
  EXPECT_EQ(Driver(q).ActiveRow()->Values().Items(1)->AsInteger(), 2);
}

TEST_F(CursorValueTest, AReferenceNamingAnotherDatabaseOpensItThroughTheSession) {
  localtx::AddDatabase(*Session, u"Stock", u"Stock");
  TWYVLocalDatabaseManager* stock = localtx::OpenDb(*Session, u"Stock");
  ASSERT_NE(stock, nullptr);
  std::unique_ptr<querytest::TCompiledSQL> create =
      Compile(u"CREATE TABLE Items (Id INTEGER, PRIMARY KEY (Id))", stock);
  TWYVEvaluatorContext owner;
  owner.SetDatabaseManager(stock);
  std::unique_ptr<TWYVEvaluatorContext> previous = Evaluator().PushContext(owner);
  Evaluator().ExecuteStatement(*create->Tokens());
  Evaluator().Reset(create->Tokens());
  Evaluator().PopContext(std::move(previous));
  std::unique_ptr<TWYVCursor> items(stock->OpenTable(u"", u"Items", false, false));
  std::unique_ptr<TWYVCursorRow> row = items->CreateRow(false);
  items->InitializeRow(*row);
  row->Values().Items(1)->AsInteger(77);
  items->Insert(*row);
  items.reset();
  TQuery& q = Query(u"SELECT a.X, i.Id FROM A a, Stock.Items i");
  EXPECT_EQ(Rows(*Execute(q)), (std::vector<std::string>{"1|77", "2|77"}));
  auto* reference =
      dynamic_cast<TWYVCursorValue*>(q.Tree().OptionalArgument(QueryArgFrom)->Argument(1)->Value());
  ASSERT_NE(reference, nullptr);
  EXPECT_EQ(reference->DatabaseManager(), stock);
}

// The exact type test the per-row paths take finds every table reference
// (the driver and the joined table) and nothing else: not a column
// reference, itself a reference value, nor a missing value.
TEST_F(CursorValueTest, OfTellsTableReferencesFromOtherValues) {
  TQuery& q = Query(u"SELECT a.X + 1 FROM A a INNER JOIN B b ON b.Y = a.X * 10");
  EXPECT_EQ(Rows(*Execute(q)), (std::vector<std::string>{"2", "3"}));
  std::span<TWYVExprToken* const> tables = ClauseItems(q.Tree().OptionalArgument(QueryArgFrom));
  ASSERT_EQ(tables.size(), 2u);
  for (TWYVExprToken* table : tables) {
    ASSERT_NE(table->Value(), nullptr);
    EXPECT_EQ(TWYVCursorValue::Of(table->Value()), dynamic_cast<TWYVCursorValue*>(table->Value()));
    EXPECT_NE(TWYVCursorValue::Of(table->Value()), nullptr);
  }
  TWYVExprToken* item = ClauseItems(q.Tree().OptionalArgument(QueryArgSelectList)).front();
  TWYVExprToken* column = item->OptionalArgument(SelectColumnArgExpr)->LeftToken();
  ASSERT_NE(column->Value(), nullptr);
  ASSERT_NE(dynamic_cast<TWYVReferenceValue*>(column->Value()), nullptr);
  EXPECT_EQ(TWYVCursorValue::Of(column->Value()), nullptr);
  EXPECT_EQ(TWYVCursorValue::Of(nullptr), nullptr);
}

TEST_F(CursorValueTest, AReferenceWithoutACursorRaisesTheClosedCursorError) {
  TWYVExprToken table;
  table.SetTokenType(ttTABLEREF);
  table.SetName(u"A");
  table.SetLine(3);
  table.SetCol(14);
  TWYVCursorValue value(Evaluator(), Evaluator().CharacterSet(), table);
  try {
    (void)value.Null();
    FAIL() << "read";
  } catch (const EWYVException& e) {
    EXPECT_EQ(e.ErrorCode(), 1000);
    EXPECT_EQ(e.ErrorMsg(),
              u"An error occurred with the cursor A at line 3 and column 14 (An attempt was made to access a closed "
              u"cursor)");
  }
}

}  // namespace
}  // namespace wyv
