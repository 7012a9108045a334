// A join's result produced again and again through a prepared statement on
// a database on disk: each production reads its tables under one read lock,
// which it gives back at its end (another session writes between two runs
// and the next run shows it), and a production that fails half-way leaves
// no result behind (the next run of the statement is whole).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/foundation/managers/wyvstmtmgr.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/values/wyvparam.h"
#include "engine/foundation/values/wyvvalues.h"
#include "engine/foundation/wyverror.h"
#include "engine/local/exec/cursor/wyvlocalcursor.h"
#include "engine/local/exec/filters/wyvexprfilter.h"
#include "engine/local/exec/filters/wyvjoinkeyhash.h"
#include "engine/local/exec/filters/wyvlocalfilters.h"
#include "engine/local/exec/query/wyvcursorvalue.h"
#include "engine/local/exec/query/wyvquerymgr.h"
#include "engine/sql/wyvtokentree.h"
#include "engine/local/managers/wyvlocaldb.h"
#include "engine/local/storage/cursor/wyvcursor.h"
#include "engine/local/storage/rows/wyvrowsfile.h"
#include "engine/local/storage/table/wyvtablemgr.h"
#include "engine/local/storage/tablefiles/wyvtablefileruns.h"
#include "tests/managers/querytestsupport.h"
#include "tests/support/localtx.h"
#include "tests/support/sessions.h"

namespace wyv {
namespace {

using querytest::QueryFixture;

class JoinProductionTest : public QueryFixture {
 protected:
  void SetUp() override {
    QueryFixture::SetUp();
    Run(u"CREATE TABLE Orders (Id INTEGER, Amount INTEGER, PRIMARY KEY (Id))");
    Run(u"CREATE TABLE Items (Id INTEGER, OrderId INTEGER, Note VARCHAR(5), PRIMARY KEY (Id))");
    Run(u"CREATE INDEX ItemsByOrder ON Items (OrderId)");
    Insert(u"Orders", {{u"1", u"10"}, {u"2", u"20"}, {u"3", u"30"}, {u"4", u"40"}});
    Insert(u"Items", {{u"11", u"1", u"1"}, {u"21", u"2", u"2"}, {u"22", u"2", u"3"}, {u"41", u"4", u"4"}});
  }

  std::unique_ptr<TWYVStatementManager> Prepare(std::u16string_view Text) {
    return std::unique_ptr<TWYVStatementManager>(Db->PrepareStatement(Text));
  }

  // The statement run once with its one parameter; its rows in the order
  // the result gives them.
  static std::vector<std::string> RunWith(TWYVStatementManager& Statement, int32_t Value) {
    TWYVParamValue* param = Statement.ParamValues().Params(0);
    if (param == nullptr) throw EWYVGeneralException(u"no parameter there");
    param->AsInteger(Value);
    std::unique_ptr<TWYVCursor> cursor(Statement.Execute());
    return cursor != nullptr ? Rows(*cursor) : std::vector<std::string>{};
  }

  // Each step: the other session's change (none when empty), then the
  // inner and the left join's rows over orders above 15, in any order.
  struct TJoinStep {
    std::u16string_view Change;
    std::vector<std::string> Inner;
    std::vector<std::string> Left;
  };
  static void RunJoinSteps(querytest::TOtherSession& Writer, TWYVStatementManager& Inner,
                           TWYVStatementManager& Left, std::span<const TJoinStep> Steps) {
    for (const TJoinStep& step : Steps) {
      SCOPED_TRACE(U8(std::u16string(step.Change)));
      if (!step.Change.empty()) {
        EXPECT_NO_THROW(Writer.Run(step.Change));
      }
      std::vector<std::string> innerRows = RunWith(Inner, 15);
      std::vector<std::string> leftRows = RunWith(Left, 15);
      std::sort(innerRows.begin(), innerRows.end());
      std::sort(leftRows.begin(), leftRows.end());
      EXPECT_EQ(innerRows, step.Inner);
      EXPECT_EQ(leftRows, step.Left);
    }
  }
};

TEST_F(JoinProductionTest, AnotherSessionWritesBetweenTwoRunsOfAJoinAndTheNextRunShowsIt) {
  std::unique_ptr<TWYVStatementManager> inner =
      Prepare(u"SELECT o.Id, i.Id FROM Orders o INNER JOIN Items i ON i.OrderId = o.Id WHERE o.Amount > ?");
  std::unique_ptr<TWYVStatementManager> left =
      Prepare(u"SELECT o.Id, i.Id FROM Orders o LEFT OUTER JOIN Items i ON i.OrderId = o.Id WHERE o.Amount > ?");
  querytest::TOtherSession writer(*Engine, u"Writer");
  // A read lock left held by a run would make the writer's next change fail.
  const TJoinStep steps[] = {
      {u"", {"2|21", "2|22", "4|41"}, {"2|21", "2|22", "3|null", "4|41"}},
      {u"INSERT INTO Items VALUES (31, 3, '5')", {"2|21", "2|22", "3|31", "4|41"}, {"2|21", "2|22", "3|31", "4|41"}},
      {u"DELETE FROM Items WHERE Id = 22", {"2|21", "3|31", "4|41"}, {"2|21", "3|31", "4|41"}},
      {u"UPDATE Orders SET Amount = 5 WHERE Id = 2", {"3|31", "4|41"}, {"3|31", "4|41"}},
      {u"INSERT INTO Orders VALUES (5, 50)", {"3|31", "4|41"}, {"3|31", "4|41", "5|null"}},
      {u"UPDATE Items SET OrderId = 5 WHERE Id = 41", {"3|31", "5|41"}, {"3|31", "4|null", "5|41"}},
  };
  RunJoinSteps(writer, *inner, *left, steps);
}

TEST_F(JoinProductionTest, AJoinThatFailsHalfWayLeavesNoResultAndTheNextRunIsWhole) {
  // The note of item 22 is no number: a run that reaches it fails after
  // rows before it went into the result.
  delete Prepare(u"UPDATE Items SET Note = 'x' WHERE Id = 22")->Execute();
  std::unique_ptr<TWYVStatementManager> statement = Prepare(
      u"SELECT o.Id, CAST(i.Note AS INTEGER) FROM Orders o INNER JOIN Items i ON i.OrderId = o.Id "
      u"WHERE o.Amount > ?");
  const std::vector<std::string> whole = {"4|4"};
  EXPECT_EQ(RunWith(*statement, 25), whole);
  for (int32_t attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    EXPECT_THROW(RunWith(*statement, 5), EWYVException);
    // The same run that failed is produced again, not answered from what
    // the failed one left.
    EXPECT_THROW(RunWith(*statement, 5), EWYVException);
    EXPECT_EQ(RunWith(*statement, 25), whole);
  }
  delete Prepare(u"UPDATE Items SET Note = '3' WHERE Id = 22")->Execute();
  std::vector<std::string> rows = RunWith(*statement, 5);
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::string>{"1|1", "2|2", "2|3", "4|4"}));
}

// The same joins on a column no index serves: the joined table's rows are
// found through a hash of them that each run builds anew.
TEST_F(JoinProductionTest, AJoinWithoutAnIndexShowsAnotherSessionsChangesAtItsNextRun) {
  Run(u"CREATE TABLE Parts (Id INTEGER, OrderId INTEGER, PRIMARY KEY (Id))");
  Insert(u"Parts", {{u"11", u"1"}, {u"21", u"2"}, {u"22", u"2"}, {u"41", u"4"}});
  std::unique_ptr<TWYVStatementManager> inner =
      Prepare(u"SELECT o.Id, p.Id FROM Orders o INNER JOIN Parts p ON p.OrderId = o.Id WHERE o.Amount > ?");
  std::unique_ptr<TWYVStatementManager> left =
      Prepare(u"SELECT o.Id, p.Id FROM Orders o LEFT OUTER JOIN Parts p ON o.Id = p.OrderId WHERE o.Amount > ?");
  querytest::TOtherSession writer(*Engine, u"Writer");
  const TJoinStep steps[] = {
      {u"", {"2|21", "2|22", "4|41"}, {"2|21", "2|22", "3|null", "4|41"}},
      {u"INSERT INTO Parts VALUES (31, 3)", {"2|21", "2|22", "3|31", "4|41"}, {"2|21", "2|22", "3|31", "4|41"}},
      {u"DELETE FROM Parts WHERE Id = 22", {"2|21", "3|31", "4|41"}, {"2|21", "3|31", "4|41"}},
      {u"UPDATE Parts SET OrderId = 5 WHERE Id = 41", {"2|21", "3|31"}, {"2|21", "3|31", "4|null"}},
      {u"UPDATE Parts SET OrderId = NULL WHERE Id = 31", {"2|21"}, {"2|21", "3|null", "4|null"}},
  };
  RunJoinSteps(writer, *inner, *left, steps);
}

TEST_F(JoinProductionTest, AJoinWhoseKeysOutgrowTheHashBudgetScansAndGivesTheSameRows) {
  Run(u"CREATE TABLE Lines (Id INTEGER, OrderId INTEGER, Price DECIMAL(8,2), Tag VARCHAR(4), PRIMARY KEY (Id))");
  std::vector<std::vector<std::u16string>> lines;
  for (int32_t i = 1; i <= 120; ++i)
    lines.push_back({IntegerToString(i), IntegerToString(i % 6), IntegerToString(i % 5) + u".50",
                     IntegerToString(i % 3)});
  Insert(u"Lines", lines);
  delete Prepare(u"UPDATE Lines SET OrderId = NULL WHERE Id > 100")->Execute();
  const char16_t* const queries[] = {
      u"SELECT o.Id, l.Id FROM Orders o INNER JOIN Lines l ON l.OrderId = o.Id WHERE o.Amount > ?",
      u"SELECT o.Id, l.Id FROM Orders o LEFT OUTER JOIN Lines l ON o.Id = l.OrderId AND l.Price > 2 "
      u"WHERE o.Amount > ?",
      u"SELECT o.Id, l.Id FROM Orders o LEFT OUTER JOIN Lines l ON l.Tag = CAST(o.Id AS VARCHAR(4)) "
      u"WHERE o.Amount > ?",
  };
  struct TBudget {
    int64_t Saved = JoinHashBudget();
    ~TBudget() { SetJoinHashBudget(Saved); }
  } restore;
  for (const char16_t* text : queries) {
    SCOPED_TRACE(U8(std::u16string(text)));
    std::vector<std::string> hashed, scanned;
    SetJoinHashBudget(restore.Saved);
    hashed = RunWith(*Prepare(text), 5);
    // A budget no row fits in: the hash is given up at its first row.
    SetJoinHashBudget(1);
    scanned = RunWith(*Prepare(text), 5);
    std::sort(hashed.begin(), hashed.end());
    std::sort(scanned.begin(), scanned.end());
    EXPECT_FALSE(hashed.empty());
    EXPECT_EQ(hashed, scanned);
  }
}

// The rows of the joined table the join's filter evaluated in one run: a
// scan per outer row evaluates every row for each, a hash of the rows
// evaluates each row once.
int64_t JoinedRowsEvaluated(TWYVExprToken& Query) {
  TWYVExprToken* driver = ClauseItems(Query.OptionalArgument(QueryArgFrom)).front();
  TWYVExprToken* join = ClauseItems(driver->OptionalArgument(TableRefArgJoins)).front();
  TWYVLocalCursor* cursor = TWYVCursorValue::Of(join->TargetToken()->Value())->Cursor();
  TWYVCursorFilterLayer& layer = cursor->Layer(cursor->FilterLayer() - 1);
  auto* filter = dynamic_cast<TWYVExprFilter*>(&layer.QueryFilters->Find(FilterHandleOf(*join)));
  return filter != nullptr ? filter->RowsetNavigator().RowsEvaluated : -1;
}

TEST_F(JoinProductionTest, AJoinWithoutAnIndexEvaluatesEachJoinedRowOnceARun) {
  Run(u"CREATE TABLE Marks (Id INTEGER, OrderId INTEGER, Weight INTEGER, PRIMARY KEY (Id))");
  std::vector<std::vector<std::u16string>> marks;
  for (int32_t i = 1; i <= 200; ++i)
    marks.push_back({IntegerToString(i), IntegerToString(i % 50), IntegerToString(i % 7)});
  Insert(u"Marks", marks);
  // A scan per outer row would evaluate the 200 rows for each of the four
  // orders: 800.
  constexpr int64_t MaxEvaluated = 400;
  struct TCase {
    const char16_t* Text;
    size_t Rows;
  };
  const TCase cases[] = {
      {u"SELECT o.Id, m.Id FROM Orders o LEFT OUTER JOIN Marks m ON m.OrderId = o.Id", 16},
      // The further conditions are evaluated on the rows of the equal key
      // (which the condition's order puts after them).
      {u"SELECT o.Id, m.Id FROM Orders o LEFT OUTER JOIN Marks m ON o.Id = m.OrderId AND m.Weight > o.Id", 11},
      {u"SELECT o.Id, m.Id FROM Orders o LEFT OUTER JOIN Marks m ON o.Id = m.OrderId AND (m.Id < o.Amount OR "
       u"m.Id > 150)",
       8},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(U8(std::u16string(c.Text)));
    querytest::TQuery& q = Query(c.Text);
    TWYVLocalCursor* result = Execute(q);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(Rows(*result).size(), c.Rows);
    const int64_t evaluated = JoinedRowsEvaluated(q.Tree());
    EXPECT_GE(evaluated, 1);
    EXPECT_LE(evaluated, MaxEvaluated);
  }
}

// The filter of a query's first join.
TWYVExprFilter* FirstJoinFilter(TWYVExprToken& Query) {
  TWYVExprToken* driver = ClauseItems(Query.OptionalArgument(QueryArgFrom)).front();
  TWYVExprToken* join = ClauseItems(driver->OptionalArgument(TableRefArgJoins)).front();
  TWYVLocalCursor* cursor = TWYVCursorValue::Of(join->TargetToken()->Value())->Cursor();
  TWYVCursorFilterLayer& layer = cursor->Layer(cursor->FilterLayer() - 1);
  return dynamic_cast<TWYVExprFilter*>(&layer.QueryFilters->Find(FilterHandleOf(*join)));
}

// Many outer rows share few keys of the joined table's primary key: a run
// looks each key up once and takes its rows again for the other outer
// rows of that key (the key index's lookups count the keys read); the
// rows are those of a lookup per row, before and after changes between
// runs, NULL and missing keys too.
TEST_F(JoinProductionTest, AJoinThroughAKeyLooksEachKeyUpOnceARun) {
  Run(u"CREATE TABLE Lines (Id INTEGER, OrderId INTEGER, PRIMARY KEY (Id))");
  std::vector<std::vector<std::u16string>> lines;
  for (int32_t i = 1; i <= 120; ++i)
    lines.push_back({IntegerToString(i), i % 10 == 0 ? std::u16string(u"null") : IntegerToString(i % 6 + 1)});
  Insert(u"Lines", lines);
  // Orders 1..4 (amounts 10..40) and 5 (50) once inserted; keys 6 and 7
  // have no order.
  const auto expected = [&](bool Fifth) {
    std::vector<std::string> rows;
    for (int32_t i = 1; i <= 120; ++i) {
      const int32_t order = i % 10 == 0 ? 0 : i % 6 + 1;
      const bool found = order >= 1 && (order <= 4 || (Fifth && order == 5));
      rows.push_back(std::to_string(i) + "|" + (found ? std::to_string(order) + "|" + std::to_string(order * 10)
                                                      : std::string("null|null")));
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  };
  querytest::TQuery& q =
      Query(u"SELECT l.Id, o.Id, o.Amount FROM Lines l LEFT OUTER JOIN Orders o ON o.Id = l.OrderId");
  for (const bool fifth : {false, true}) {
    SCOPED_TRACE(fifth ? "after the changes" : "before");
    TWYVLocalCursor* result = Execute(q);
    ASSERT_NE(result, nullptr);
    std::vector<std::string> rows = Rows(*result);
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, expected(fifth));
    TWYVExprFilter* filter = FirstJoinFilter(q.Tree());
    ASSERT_NE(filter, nullptr);
    // The first run: seven keys at most (1..7; NULL keys are never looked
    // up), not one lookup per outer row.
    if (!fifth) {
      EXPECT_LE(filter->IndexNavigator(0).KeysRead, 7);
      EXPECT_GE(filter->KeysRemembered, 100);
    }
    Cursors.clear();
    if (!fifth) {
      delete Prepare(u"INSERT INTO Orders VALUES (5, 50)")->Execute();
      delete Prepare(u"UPDATE Orders SET Amount = Id * 10")->Execute();
    }
  }
}

// The joined table's cursor of a query's first join.
TWYVLocalCursor* JoinedCursor(TWYVExprToken& Query) {
  TWYVExprToken* driver = ClauseItems(Query.OptionalArgument(QueryArgFrom)).front();
  TWYVExprToken* join = ClauseItems(driver->OptionalArgument(TableRefArgJoins)).front();
  return TWYVCursorValue::Of(join->TargetToken()->Value())->Cursor();
}

// A joined table past its row cache, its rows stored in another order than
// the join asks for them: the rows a hash of the rows finds are shown from
// the copies its build took (a counter of the joined cursor says so), and
// every run gives the rows, in the order, that the join gives without a
// hash; so do the runs after a committed change, inside a transaction that
// changed rows (held by this session's cache) and after its rollback.
TEST_F(JoinProductionTest, AJoinWithoutAnIndexShowsTheHashedRowsFromTheirCopiesAndEveryChange) {
  constexpr int32_t kRows = 20000;
  Run(u"CREATE TABLE Wide (Id INTEGER, G INTEGER, U INTEGER, Pad VARCHAR(40), PRIMARY KEY (Id)) "
      u"MAX ROW BUFFER SIZE 65536");
  Run(u"CREATE INDEX WideByU ON Wide (U)");
  Run(u"CREATE TABLE Keys (Id INTEGER, K INTEGER, PRIMARY KEY (Id))");
  std::vector<std::vector<std::u16string>> rows;
  for (int32_t i = 0; i < kRows; ++i) {
    const int32_t id = int32_t((int64_t(i) * 7919) % kRows) + 1;
    rows.push_back({IntegerToString(id), IntegerToString(id % 100), IntegerToString((id * 13) % kRows),
                    u"pad " + IntegerToString(id)});
  }
  InsertInOneTransaction(u"Wide", rows);
  std::vector<std::vector<std::u16string>> keys;
  for (int32_t i = 1; i <= 100; ++i) keys.push_back({IntegerToString(i), IntegerToString((i * 37) % 100)});
  Insert(u"Keys", keys);
  const char16_t* const text =
      u"SELECT k.Id, w.Id, w.U, w.Pad FROM Keys k INNER JOIN Wide w ON w.G = k.K WHERE w.U < 4000";
  struct TBudget {
    int64_t Saved = JoinHashBudget();
    ~TBudget() { SetJoinHashBudget(Saved); }
  } restore;
  // The runs of the rows file that hold a row the join shows (rows are
  // numbered as inserted).
  std::set<int32_t> shownRuns;
  // The rows of a run with the hash (and how many the joined cursor showed
  // from copies), and of a run that scans the joined table for each row.
  // The hash's build reads the shown rows, which lie all over the file, in
  // file order (neighbours in one read), not a run for each.
  const auto runBoth = [&](int64_t& FromCopies) {
    SetJoinHashBudget(restore.Saved);
    querytest::TQuery& q = Query(text);
    TWYVRowsetManager& file = *JoinedCursor(q.Tree())->TableManager().RowsetManager();
    if (shownRuns.empty())
      for (int32_t i = 0; i < kRows; ++i)
        if ((int32_t((int64_t(i) * 7919) % kRows) + 1) * 13 % kRows < 4000) shownRuns.insert(file.Runs().RunOf(i + 1));
    file.ResetStatistics();
    const int64_t fileOrderReads = file.FileOrderReads();
    TWYVLocalCursor* result = Execute(q);
    std::vector<std::string> hashed = result != nullptr ? Rows(*result) : std::vector<std::string>{};
    FromCopies = JoinedCursor(q.Tree())->FilterCopyRowsShown();
    EXPECT_TRUE(file.ReadsByNumberReadTheFile()) << "the rows fit within the row cache";
    EXPECT_GT(file.FileOrderReads(), fileOrderReads);
    EXPECT_LE(file.Reads(), int64_t(shownRuns.size() / 8)) << shownRuns.size() << " runs";
    SetJoinHashBudget(1);
    querytest::TQuery& scan = Query(text);
    TWYVLocalCursor* scanned = Execute(scan);
    EXPECT_EQ(JoinedCursor(scan.Tree())->FilterCopyRowsShown(), 0);
    EXPECT_EQ(hashed.size(), size_t(kRows / 5));
    return std::make_pair(hashed, scanned != nullptr ? Rows(*scanned) : std::vector<std::string>{});
  };
  int64_t fromCopies = 0;
  auto [hashed, scanned] = runBoth(fromCopies);
  EXPECT_EQ(hashed, scanned);
  EXPECT_GT(fromCopies, int64_t(kRows / 10));
  // A committed change of rows the join shows.
  delete Prepare(u"UPDATE Wide SET Pad = 'new ' || CAST(Id AS VARCHAR(10)) WHERE Id MOD 3 = 0")->Execute();
  std::tie(hashed, scanned) = runBoth(fromCopies);
  EXPECT_EQ(hashed, scanned);
  EXPECT_NE(std::find(hashed.begin(), hashed.end(), "19|3|39|new 3"), hashed.end());
  EXPECT_GT(fromCopies, int64_t(kRows / 10));
  // This session's changes inside a transaction, then rolled back.
  Db->StartTransaction({u"Wide"}, -1);
  delete Prepare(u"UPDATE Wide SET Pad = 'tx ' || CAST(Id AS VARCHAR(10)) WHERE Id MOD 7 = 0")->Execute();
  std::tie(hashed, scanned) = runBoth(fromCopies);
  EXPECT_EQ(hashed, scanned);
  EXPECT_NE(std::find(hashed.begin(), hashed.end(), "19|3|39|new 3"), hashed.end());
  EXPECT_NE(std::find(hashed.begin(), hashed.end(), "22|14|182|tx 14"), hashed.end());
  EXPECT_NE(std::find(hashed.begin(), hashed.end(), "33|21|273|tx 21"), hashed.end());
  Db->Rollback();
  std::tie(hashed, scanned) = runBoth(fromCopies);
  EXPECT_EQ(hashed, scanned);
  EXPECT_NE(std::find(hashed.begin(), hashed.end(), "22|14|182|pad 14"), hashed.end());
  EXPECT_NE(std::find(hashed.begin(), hashed.end(), "33|21|273|new 21"), hashed.end());
  EXPECT_GT(fromCopies, int64_t(kRows / 10));
}

}  // namespace
}  // namespace wyv
