// Queries nested in expressions, run through the values the evaluator binds
// to them: scalar subqueries (correlated and not), IN and NOT IN, EXISTS and
// NOT EXISTS, row values IN a subquery, and the right-hand query of a set
// operator; each as SQL text with its rows worked out by hand. Then how
// often a nested query really runs: a correlated one for every outer row,
// an uncorrelated one once until a table it reads changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/catalog/schema/wyvcolumns.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/local/exec/eval/wyvevaluatorsources.h"
#include "engine/local/exec/query/wyvquerysteps.h"
#include "engine/local/exec/query/wyvqueryvalues.h"
#include "engine/local/storage/cursor/wyvcursorcolumns.h"
#include "engine/local/storage/cursor/wyvcursorrow.h"
#include "engine/sql/wyvtokentree.h"
#include "tests/managers/querytestsupport.h"
#include "tests/support/errors.h"

namespace wyv {
namespace {

using querytest::QueryFixture;
using querytest::TQuery;

// The default steps, counting the productions and live filterings they do.
class CountingSteps : public TWYVQuerySteps {
 public:
  bool OpenSources(TWYVQueryManager& Query, bool WantProgress) override {
    return DefaultQuerySteps().OpenSources(Query, WantProgress);
  }
  bool OpenLiveSources(TWYVQueryManager& Query, TWYVLocalCursor& Cursor, bool WantProgress) override {
    ++Runs;
    return DefaultQuerySteps().OpenLiveSources(Query, Cursor, WantProgress);
  }
  bool ActivateLiveFilter(TWYVQueryManager& Query, TWYVLocalCursor& Cursor, bool WantProgress) override {
    ++Runs;
    return DefaultQuerySteps().ActivateLiveFilter(Query, Cursor, WantProgress);
  }
  bool GenerateResultRows(TWYVQueryManager& Query, bool WantProgress) override {
    ++Runs;
    return DefaultQuerySteps().GenerateResultRows(Query, WantProgress);
  }
  int64_t ResultRowKey(TWYVQueryManager& Query) override { return DefaultQuerySteps().ResultRowKey(Query); }
  int32_t Runs = 0;
};

class SubqueryTest : public QueryFixture {
 protected:
  void SetUp() override {
    QueryFixture::SetUp();
    Run(u"CREATE TABLE Custs (Name VARCHAR(10), Region INTEGER, PRIMARY KEY (Name))");
    Run(u"CREATE TABLE Regions (Id INTEGER, Label VARCHAR(10), PRIMARY KEY (Id))");
    Run(u"CREATE TABLE Vals (K INTEGER, V INTEGER, PRIMARY KEY (K))");
    Insert(u"Custs", {{u"aa", u"1"}, {u"bb", u"2"}, {u"cc", u"1"}, {u"dd", u"null"}, {u"ee", u"9"}});
    Insert(u"Regions", {{u"1", u"north"}, {u"2", u"south"}, {u"3", u"east"}});
    Insert(u"Vals", {{u"1", u"1"}, {u"2", u"null"}});
  }
  std::vector<std::string> RowsOf(std::u16string_view Text) { return Rows(*Execute(Query(Text))); }
  // The value of the first nested query found below the query's WHERE
  // clause, select list or table conditions.
  static TWYVQueryManagerValue* NestedValue(TQuery& Query) {
    std::vector<TWYVExprToken*> pending{Query.Tree().OptionalArgument(QueryArgWhere),
                                        Query.Tree().OptionalArgument(QueryArgSelectList)};
    for (TWYVExprToken* table : ClauseItems(Query.Tree().OptionalArgument(QueryArgFrom)))
      if (table != nullptr) pending.push_back(table->OptionalArgument(TableRefArgConditions));
    while (!pending.empty()) {
      TWYVExprToken* token = pending.back();
      pending.pop_back();
      if (token == nullptr) continue;
      if (token->TokenType() == ttQUERY && token != &Query.Tree())
        return dynamic_cast<TWYVQueryManagerValue*>(token->Value());
      pending.push_back(token->LeftToken());
      pending.push_back(token->RightToken());
      for (TWYVExprToken* argument : token->ArgumentTokens()) pending.push_back(argument);
    }
    return nullptr;
  }
};

using Lines = std::vector<std::string>;

// The rows, each followed by ";".
std::string Joined(const Lines& Rows) {
  std::string all;
  for (const std::string& row : Rows) all += row + ";";
  return all;
}

TEST_F(SubqueryTest, NestedQueriesGiveTheRowsWorkedOutByHand) {
  struct TCase {
    const char16_t* Text;
    Lines Expected;
  };
  const std::vector<TCase> cases = {
      // Correlated scalar subquery in the select list: NULL where no row.
      {u"SELECT Name, (SELECT Label FROM Regions r WHERE r.Id = c.Region) FROM Custs c",
       {"aa|north", "bb|south", "cc|north", "dd|null", "ee|null"}},
      // Uncorrelated scalar subquery in a comparison.
      {u"SELECT Name FROM Custs WHERE Region = (SELECT Id FROM Regions WHERE Label = 'south')", {"bb"}},
      // A scalar subquery without rows is NULL: nothing compares equal.
      {u"SELECT Name FROM Custs WHERE Region = (SELECT Id FROM Regions WHERE Label = 'west')", {}},
      {u"SELECT Name FROM Custs WHERE Region IN (SELECT Id FROM Regions WHERE Label <> 'south')", {"aa", "cc"}},
      // A NULL on the left is in nothing.
      {u"SELECT Name FROM Custs WHERE Region NOT IN (SELECT Id FROM Regions WHERE Label <> 'south')", {"bb", "ee"}},
      // Nothing is in no rows, not even NULL.
      {u"SELECT Name FROM Custs WHERE Region NOT IN (SELECT Id FROM Regions WHERE Id > 100)",
       {"aa", "bb", "cc", "dd", "ee"}},
      {u"SELECT Name FROM Custs WHERE NOT (Region IN (SELECT Id FROM Regions WHERE Id > 100))",
       {"aa", "bb", "cc", "dd", "ee"}},
      {u"SELECT Name FROM Custs c WHERE EXISTS (SELECT Id FROM Regions r WHERE r.Id = c.Region)", {"aa", "bb", "cc"}},
      {u"SELECT Name FROM Custs c WHERE NOT EXISTS (SELECT Id FROM Regions r WHERE r.Id = c.Region)", {"dd", "ee"}},
      // A subquery in a subquery, the inner one correlated to the middle one.
      {u"SELECT Name FROM Custs WHERE Region IN (SELECT Id FROM Regions r WHERE EXISTS "
       u"(SELECT K FROM Vals v WHERE v.K = r.Id))",
       {"aa", "bb", "cc"}},
      // Row values against a two-column subquery.
      {u"SELECT Name FROM Custs WHERE (Region, Name) IN (SELECT Id, 'cc' FROM Regions)", {"cc"}},
      // A subquery with a NULL among its rows answers by the look-up of the
      // value, as a list skips its NULL members: a value found is in it, any
      // other is not (never unknown), so NOT IN selects the others.
      {u"SELECT Name FROM Custs WHERE Region IN (SELECT V FROM Vals)", {"aa", "cc"}},
      {u"SELECT Name FROM Custs WHERE Region NOT IN (SELECT V FROM Vals)", {"bb", "ee"}},
      {u"SELECT Name FROM Custs WHERE Region NOT IN (1, CAST(NULL AS INTEGER))", {"bb", "ee"}},
      {u"SELECT Name FROM Custs WHERE NOT (Region IN (SELECT V FROM Vals))", {"bb", "ee"}},
      // A row value: a row with a NULL member equals no row value.
      {u"SELECT Name FROM Custs WHERE (Region, Name) NOT IN (SELECT V, 'aa' FROM Vals)", {"bb", "cc", "ee"}},
      {u"SELECT Name FROM Custs WHERE (Region, Name) NOT IN (SELECT V, Name FROM Vals, Custs WHERE Name = 'bb')",
       {"aa", "bb", "cc", "ee"}},
      // The right-hand query of UNION ALL runs through its own value.
      {u"SELECT Name FROM Custs WHERE Region = 2 UNION ALL SELECT Label FROM Regions WHERE Id = 3",
       {"bb", "east"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(U8(c.Text));
    EXPECT_EQ(OutcomeOf([&] { return Joined(RowsOf(c.Text)); }, "error "), Joined(c.Expected));
  }
}

TEST_F(SubqueryTest, TheRightHandQueryOfASetOperatorGetsAValueThatOnlyRunsIt) {
  TQuery& q = Query(u"SELECT Name FROM Custs UNION ALL SELECT Label FROM Regions");
  TWYVExprToken* merged = q.Tree().OptionalArgument(QueryArgNextQuery);
  ASSERT_NE(merged, nullptr);
  auto* value = dynamic_cast<TWYVQueryManagerValue*>(merged->Value());
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(dynamic_cast<TWYVQueryValue*>(merged->Value()), nullptr);
  EXPECT_TRUE(value->Prepared());
  EXPECT_TRUE(value->Execute());
  EXPECT_TRUE(value->GetNull());
  auto* result = dynamic_cast<TWYVTableManager*>(value->QueryManager().ResultTableManager());
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->GetRowCount(), 3);
}

TEST_F(SubqueryTest, ACorrelatedSubqueryRunsForEveryOuterRow) {
  TQuery& q = Query(u"SELECT Name FROM Custs c WHERE EXISTS (SELECT Id FROM Regions r WHERE r.Id = c.Region)");
  TWYVQueryManagerValue* inner = NestedValue(q);
  ASSERT_NE(inner, nullptr);
  CountingSteps steps;
  inner->QueryManager().SetSteps(steps);
  EXPECT_EQ(Rows(*Execute(q)), (Lines{"aa", "bb", "cc"}));
  EXPECT_EQ(steps.Runs, 5);
}

TEST_F(SubqueryTest, AnUncorrelatedSubqueryRunsOnceUntilATableItReadsChanges) {
  Insert(u"Custs", {{u"ff", u"5"}});
  struct TCase {
    const char16_t* Text;
    std::vector<std::vector<std::u16string>> NewRegions, NewVals;
    Lines Before, After;
  };
  // A result table (a join) and a live inner result (one table); each case
  // starts where the one before it left the tables.
  const std::vector<TCase> cases = {
      {u"SELECT Name FROM Custs WHERE Region IN (SELECT Id FROM Regions r INNER JOIN Vals v ON v.K = r.Id)",
       {{u"9", u"east"}}, {{u"9", u"0"}}, {"aa", "bb", "cc"}, {"aa", "bb", "cc", "ee"}},
      {u"SELECT Name FROM Custs WHERE Region IN (SELECT Id FROM Regions WHERE Label = 'east')", {{u"5", u"east"}},
       {}, {"ee"}, {"ee", "ff"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(U8(c.Text));
    TQuery& q = Query(c.Text);
    TWYVQueryManagerValue* inner = NestedValue(q);
    ASSERT_NE(inner, nullptr);
    CountingSteps steps;
    inner->QueryManager().SetSteps(steps);
    EXPECT_EQ(Rows(*Execute(q)), c.Before);
    EXPECT_EQ(steps.Runs, 1);
    // The outer result read again: the inner query is served from its cache.
    EXPECT_EQ(Rows(*Execute(q)), c.Before);
    EXPECT_EQ(steps.Runs, 1);
    Insert(u"Regions", c.NewRegions);
    if (!c.NewVals.empty()) Insert(u"Vals", c.NewVals);
    EXPECT_EQ(Rows(*Execute(q)), c.After);
    EXPECT_EQ(steps.Runs, 2);
    inner->QueryManager().SetSteps(DefaultQuerySteps());
  }
}

// A live result's uncorrelated subquery in its select list is read again
// for an outer row only when a table it reads changed: the rows read while
// Regions stays as it is keep the row the subquery loaded, and a change
// made between two outer rows shows from the next row on.
TEST_F(SubqueryTest, AnUncorrelatedSubqueryOfALiveResultKeepsItsRowUntilItsTableChanges) {
  TQuery& q = Query(u"SELECT Name, (SELECT Label FROM Regions WHERE Id = 2) FROM Custs", /*Live=*/true);
  TWYVLocalCursor* cursor = Execute(q);
  ASSERT_NE(cursor, nullptr);
  ASSERT_TRUE(q.Manager->LiveResultKind());
  struct TStep {
    // Before the row is read, Regions' row 2 (Id 2) gets this label, or
    // with "-" is deleted (nullptr: left as it is).
    const char16_t* NewLabel;
    const char* Expected;
  };
  const std::vector<TStep> steps = {
      {nullptr, "aa|south"}, {nullptr, "bb|south"}, {u"mid", "cc|mid"}, {nullptr, "dd|mid"}, {u"-", "ee|null"},
  };
  const auto changeRegion = [&](std::u16string_view Label) {
    std::unique_ptr<TWYVCursor> regions(Db->OpenTable(u"", u"Regions", false, false));
    std::unique_ptr<TWYVCursorRow> changed = regions->CreateRow(/*CreateComputedColumns=*/false);
    regions->SetRowNumber(2);
    regions->GetCurrentRow(*changed, /*LockIt=*/true);
    if (Label == u"-") {
      regions->Delete(*changed);
      return;
    }
    changed->Values().Items(regions->Columns().FindByName(u"Label", true)->Position())->AsString(Label);
    regions->Update(*changed);
  };
  std::unique_ptr<TWYVCursorRow> row = cursor->CreateRow(/*CreateComputedColumns=*/true);
  TWYVCursorColumns& columns = cursor->CursorColumns();
  const int64_t keptBefore = TWYVQueryValue::FirstRowsKeptUnread();
  cursor->First();
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.Expected);
    if (step.NewLabel != nullptr) changeRegion(step.NewLabel);
    ASSERT_FALSE(cursor->EoF());
    cursor->GetCurrentRow(*row, /*LockIt=*/false);
    std::string line;
    for (int32_t i = 0; i < columns.Count(); ++i) {
      TWYVValue* value = row->Values().Items(columns.GetCursorColumn(i)->SourceColumn()->Position());
      line += (i > 0 ? "|" : "") + (value->Null() ? std::string("null") : U8(value->AsString()));
    }
    EXPECT_EQ(line, step.Expected);
    cursor->Next();
  }
  // The second and fourth rows: the others follow the subquery's first
  // run and the two changes.
  EXPECT_EQ(TWYVQueryValue::FirstRowsKeptUnread() - keptBefore, 2);
}

TEST_F(SubqueryTest, ACorrelatedScalarSubqueryThatFindsTwoRowsForOneOuterRowRaises1011) {
  Insert(u"Regions", {{u"4", u"west"}});
  Run(u"CREATE TABLE Alias (Id INTEGER, Region INTEGER, PRIMARY KEY (Id))");
  Insert(u"Alias", {{u"1", u"1"}, {u"2", u"2"}, {u"3", u"2"}});
  TQuery& q = Query(u"SELECT Label, (SELECT Id FROM Alias a WHERE a.Region = r.Id) FROM Regions r");
  const TRaised raised = RaisedBy([&] { Execute(q); });
  EXPECT_EQ(raised.Code, 1011);
  EXPECT_NE(raised.Message.find(u"A scalar query can only return a single value"), std::u16string::npos);
}

// A select list's subqueries and the one in WHERE are evaluated for every
// row through their values: each value is cast to what the evaluator asks
// of it once, not once a row, and every row still gets its own answers.
TEST_F(SubqueryTest, EachNestedQueryOfARowIsFoundFromItsValueOnceForAllRows) {
  std::vector<std::vector<std::u16string>> custs;
  Lines expected = {"aa|south|north", "bb|south|south", "cc|south|north"};
  for (int32_t i = 1; i <= 195; ++i) {
    const std::string name = "n" + std::to_string(1000 + i);
    const int32_t region = i % 3 + 1;
    custs.push_back({FromUtf8(name), FromUtf8(std::to_string(region))});
    if (region < 3) expected.push_back(name + "|south|" + (region == 1 ? "north" : "south"));
  }
  Insert(u"Custs", custs);
  const int64_t before = EvaluatorSourceCastsMade();
  Lines rows = RowsOf(
      u"SELECT Name, (SELECT Label FROM Regions WHERE Id = 2), (SELECT Label FROM Regions r WHERE r.Id = c.Region) "
      u"FROM Custs c WHERE Region IN (SELECT Id FROM Regions WHERE Id < 3)");
  const int64_t casts = EvaluatorSourceCastsMade() - before;
  std::sort(rows.begin(), rows.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(rows, expected);
  // Three nested queries over 200 rows: a cast of each, not one for each
  // evaluation (some 670).
  EXPECT_LE(casts, 6);
}

}  // namespace
}  // namespace wyv
