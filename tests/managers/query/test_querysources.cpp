// A query's sources: which table drives a join, conditions of inner-joined
// tables moved to WHERE by the 0.75 / JOININDEXTHRESHHOLD rule and returned
// before the next run, cross joins without a join filter, and a plain result
// that stops reading at the end of its RANGE.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/local/exec/query/wyvcursorvalue.h"
#include "engine/local/storage/table/wyvtablemgr.h"
#include "engine/sql/wyvtokentree.h"
#include "tests/managers/querytestsupport.h"

namespace wyv {
namespace {

using querytest::QueryFixture;
using querytest::TQuery;

class QuerySourcesTest : public QueryFixture {
 protected:
  void SetUp() override {
    QueryFixture::SetUp();
    Run(u"CREATE TABLE Big (Id INTEGER, K INTEGER, PRIMARY KEY (Id))");
    Run(u"CREATE INDEX BigK ON Big (K)");
    Run(u"CREATE TABLE Mid (Id INTEGER, K INTEGER, PRIMARY KEY (Id))");
    Run(u"CREATE INDEX MidK ON Mid (K)");
    Run(u"CREATE TABLE Small (Id INTEGER, K INTEGER, PRIMARY KEY (Id))");
    Run(u"CREATE INDEX SmallK ON Small (K)");
    Run(u"CREATE TABLE T (Id INTEGER, K INTEGER, V INTEGER, PRIMARY KEY (Id))");
    Run(u"CREATE INDEX TK ON T (K)");
    Run(u"CREATE INDEX TV ON T (V)");
    std::vector<std::vector<std::u16string>> big, mid, t;
    for (int i = 1; i <= 40; ++i) big.push_back({Num(i), Num(i % 8)});
    for (int i = 1; i <= 12; ++i) mid.push_back({Num(i), Num(i % 8)});
    for (int i = 1; i <= 8; ++i) t.push_back({Num(i), Num(i % 8), Num(i)});
    Insert(u"Big", big);
    Insert(u"Mid", mid);
    Insert(u"Small", {{u"1", u"1"}, {u"2", u"2"}, {u"3", u"3"}});
    Insert(u"T", t);
  }
  static std::u16string Num(int Value) { return FromUtf8(std::to_string(Value)); }

  static std::u16string FirstTable(TQuery& Query) {
    return ClauseItems(Query.Tree().OptionalArgument(QueryArgFrom)).front()->Name();
  }
  static TWYVExprToken* TableNamed(TQuery& Query, std::u16string_view Name) {
    for (TWYVExprToken* table : ClauseItems(Query.Tree().OptionalArgument(QueryArgFrom)))
      if (table->Name() == Name) return table;
    return nullptr;
  }
  static size_t Count(TWYVExprToken* Clause) { return ClauseItems(Clause).size(); }
  std::vector<std::string> SortedRows(TQuery& Query) {
    TWYVLocalCursor* cursor = Execute(Query);
    std::vector<std::string> rows = cursor != nullptr ? Rows(*cursor) : std::vector<std::string>{"<none>"};
    std::sort(rows.begin(), rows.end());
    return rows;
  }
};

TEST_F(QuerySourcesTest, TheSmallerInnerJoinedTableDrivesUnlessTheQuerySaysNot) {
  struct TCase {
    const char16_t* Text;
    const char16_t* Driver;
  };
  const std::vector<TCase> cases = {
      {u"SELECT Big.Id, Small.Id FROM Big INNER JOIN Small ON Big.K = Small.K", u"Small"},
      {u"SELECT Big.Id, Small.Id FROM Big INNER JOIN Small ON Big.K = Small.K NOJOINOPTIMIZE", u"Big"},
      {u"SELECT Big.Id, Small.Id FROM Big INNER JOIN Small ON Big.K = Small.K JOINOPTIMIZECOSTS", u"Small"},
      // A LEFT OUTER JOIN target never drives, nor a table joined below one.
      {u"SELECT Big.Id, Small.Id FROM Big LEFT OUTER JOIN Small ON Big.K = Small.K", u"Big"},
      {u"SELECT Big.Id, Small.Id FROM Big LEFT OUTER JOIN Mid ON Big.K = Mid.K "
       u"INNER JOIN Small ON Mid.K = Small.K OR Small.K = 0",
       u"Big"},
      // A later INNER JOIN that compares the LEFT OUTER JOIN's target makes
      // that join an inner one, which the smaller table may then drive.
      {u"SELECT Big.Id, Small.Id FROM Big LEFT OUTER JOIN Mid ON Big.K = Mid.K INNER JOIN Small ON Mid.K = Small.K",
       u"Small"},
      // Three tables: the smallest one reached through inner joins.
      {u"SELECT Big.Id FROM Big INNER JOIN Mid ON Big.K = Mid.K INNER JOIN Small ON Mid.K = Small.K", u"Small"},
  };
  for (const TCase& c : cases) {
    TQuery& query = Query(c.Text, /*Live=*/false, /*Plan=*/true);
    const std::vector<std::string> rows = SortedRows(query);
    const std::string plan = U8(query.Manager->GetPlanText());
    const std::string reordered = "re-ordered the joins into this more optimal order:\r\n\r\nThe driver table was the ";
    const size_t at = plan.find(reordered);
    const std::string driver = at == std::string::npos ? "Big" : plan.substr(at + reordered.size(), U8(c.Driver).size());
    EXPECT_EQ(driver, U8(c.Driver)) << U8(c.Text);
    EXPECT_FALSE(rows.empty()) << U8(c.Text);
    // After the run the tree is back in its declared order.
    EXPECT_EQ(FirstTable(query), u"Big") << U8(c.Text);
  }
}

TEST_F(QuerySourcesTest, ReorderedJoinsGiveTheDeclaredOrdersRows) {
  const std::u16string join = u"SELECT Big.Id, Mid.Id, Small.Id FROM Big INNER JOIN Mid ON Big.K = Mid.K "
                              u"INNER JOIN Small ON Mid.K = Small.K";
  TQuery& optimised = Query(join);
  TQuery& declared = Query(join + u" NOJOINOPTIMIZE");
  const std::vector<std::string> rows = SortedRows(optimised);
  EXPECT_EQ(rows, SortedRows(declared));
  // Small's 3 keys (1, 2, 3) meet 5 rows of Big and 2 of Mid each.
  EXPECT_EQ(rows.size(), 30u);
}

TEST_F(QuerySourcesTest, AnInnerJoinedConditionThatWouldReadMostKeysMovesToWhereAndBack) {
  struct TCase {
    const char16_t* Text;
    bool Moved;
  };
  // V > 1 holds for 7 of T's 8 rows: above 0.75 of them, not above 1.0.
  const std::vector<TCase> cases = {
      {u"SELECT Big.Id, T.Id FROM Big INNER JOIN T ON Big.K = T.K WHERE T.V > 1 NOJOINOPTIMIZE", true},
      {u"SELECT Big.Id, T.Id FROM Big INNER JOIN T ON Big.K = T.K WHERE T.V > 1 NOJOINOPTIMIZE "
       u"JOININDEXTHRESHHOLD 100",
       false},
      {u"SELECT Big.Id, T.Id FROM Big INNER JOIN T ON Big.K = T.K WHERE T.V > 6 NOJOINOPTIMIZE", false},
      // Not inner-joined: the plain threshold.
      {u"SELECT Big.Id, T.Id FROM Big LEFT OUTER JOIN T ON Big.K = T.K WHERE Big.K > 1 NOJOINOPTIMIZE", false},
  };
  for (const TCase& c : cases) {
    TQuery& query = Query(c.Text);
    TWYVExprToken* where = query.Tree().OptionalArgument(QueryArgWhere);
    const size_t before = Count(where);
    const std::vector<std::string> first = SortedRows(query);
    TWYVExprToken* t = TableNamed(query, u"T");
    ASSERT_NE(t, nullptr);
    const size_t moved = Count(query.Tree().OptionalArgument(QueryArgWhere)) - before;
    EXPECT_EQ(moved, c.Moved ? 1u : 0u) << U8(c.Text);
    // The next run starts from the validated tree: the same conditions
    // move, the same rows come out.
    // A row that joins nothing makes the query run again.
    Insert(u"Big", {{Num(1000 + int(&c - cases.data())), u"-1"}});
    const std::vector<std::string> second = SortedRows(query);
    EXPECT_EQ(second, first) << U8(c.Text);
    EXPECT_EQ(Count(query.Tree().OptionalArgument(QueryArgWhere)) - before, moved) << U8(c.Text);
  }
}

TEST_F(QuerySourcesTest, ACrossJoinGetsNoJoinFilter) {
  TQuery& query = Query(u"SELECT Big.Id, Small.Id, T.Id FROM Big INNER JOIN T ON Big.K = T.K, Small NOJOINOPTIMIZE");
  SortedRows(query);
  int32_t cross = 0, inner = 0;
  for (TWYVExprToken* table : ClauseItems(query.Tree().OptionalArgument(QueryArgFrom)))
    for (TWYVExprToken* join : ClauseItems(table->OptionalArgument(TableRefArgJoins))) {
      if (join->TokenOperator() == toCROSSJOIN) {
        ++cross;
        EXPECT_EQ(FilterHandleOf(*join), 0);
      } else {
        ++inner;
        EXPECT_NE(FilterHandleOf(*join), 0);
      }
    }
  EXPECT_EQ(cross, 1) << "joins: " << inner;
  EXPECT_EQ(inner, 1);
}

TEST_F(QuerySourcesTest, APlainResultStopsReadingAtTheEndOfItsRange) {
  TQuery& query = Query(u"SELECT Id FROM Big RANGE 1 TO 10");
  TWYVLocalCursor* cursor = Execute(query);
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(Rows(*cursor).size(), 10u);
  auto* result = dynamic_cast<TWYVTableManager*>(query.Manager->ResultTableManager());
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->GetRowCount(), 10);
  EXPECT_TRUE(query.Manager->PendingSourceRow());
  // An ordered result reads every row before it can order them.
  TQuery& ordered = Query(u"SELECT Id FROM Big ORDER BY K RANGE 1 TO 10");
  Execute(ordered);
  auto* all = dynamic_cast<TWYVTableManager*>(ordered.Manager->ResultTableManager());
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(all->GetRowCount(), 40);
}

}  // namespace
}  // namespace wyv

namespace wyv {
namespace {

TEST_F(QuerySourcesTest, ASecondRunWritesThePlanAFirstRunWrites) {
  for (const char16_t* text : {u"SELECT Big.Id, T.Id FROM Big INNER JOIN T ON Big.K = T.K WHERE T.V > 1",
                               u"SELECT Big.Id, Small.Id FROM Big INNER JOIN Small ON Big.K = Small.K WHERE Big.K > 1",
                               u"SELECT Big.Id FROM Big INNER JOIN Mid ON Big.K = Mid.K INNER JOIN Small ON Mid.K = "
                               u"Small.K WHERE Mid.Id > 2"}) {
    TQuery& again = Query(text, /*Live=*/false, /*Plan=*/true);
    const std::vector<std::string> first = SortedRows(again);
    Insert(u"Big", {{Num(2000 + int(Queries.size())), u"-1"}});
    const std::vector<std::string> second = SortedRows(again);
    TQuery& fresh = Query(text, /*Live=*/false, /*Plan=*/true);
    EXPECT_EQ(SortedRows(fresh), second) << U8(text);
    // Up to the I/O statistics, which count the result table's own writes.
    const auto plan = [](TQuery& Query) {
      const std::string text = U8(Query.Manager->GetPlanText());
      return text.substr(0, text.find("Result set I/O statistics"));
    };
    EXPECT_EQ(plan(again), plan(fresh)) << U8(text);
    EXPECT_NE(plan(fresh).find("Joins"), std::string::npos);
  }
}

}  // namespace
}  // namespace wyv
