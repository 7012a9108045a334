// The local statement and procedure managers through the database
// manager's PrepareStatement and PrepareProcedure, on a real database:
// results, counts and plans by statement kind, parameters of queries, data
// statements and CREATE TABLE ... AS, a query executed twice, compile
// errors with their place, execution reports and the error log; SQL
// procedures and functions with OUTPUT, INOUT and RETURNS values, run as
// System and needing Execute, the caller's user restored when they fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/catalog/schema/wyvcatalog.h"
#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/catalog/schema/wyvindexcolumn.h"
#include "engine/catalog/schema/wyvschema.h"
#include "engine/catalog/config/wyvrole.h"
#include "engine/catalog/config/wyvuser.h"
#include "engine/foundation/managers/wyvlogevent.h"
#include "engine/foundation/managers/wyvprocmgr.h"
#include "engine/foundation/managers/wyvstmtmgr.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/foundation/values/wyvparam.h"
#include "engine/foundation/values/wyvvalues.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/local/managers/statements/wyvlocalprocmgr.h"
#include "engine/local/exec/cursor/wyvlocalcursor.h"
#include "engine/local/exec/statements/wyvroutineprepared.h"
#include "engine/local/managers/statements/wyvlocalstmtmgr.h"
#include "engine/local/managers/wyvlocaldb.h"
#include "engine/local/storage/cursor/wyvcursor.h"
#include "engine/local/storage/cursor/wyvcursorcolumns.h"
#include "engine/local/storage/cursor/wyvcursorindexes.h"
#include "engine/local/storage/cursor/wyvcursorrow.h"
#include "engine/sql/wyvexprtoken.h"
#include "tests/managers/querytestsupport.h"
#include "tests/support/errors.h"
#include "tests/support/localtx.h"
#include "tests/support/sessions.h"

namespace wyv {
namespace {

using querytest::QueryFixture;
using querytest::TOtherSession;

class StatementManagerTest : public QueryFixture {
 protected:
  void SetUp() override {
    QueryFixture::SetUp();
    Run(u"CREATE TABLE Orders (Id INTEGER, Cust VARCHAR(10), Amount INTEGER, PRIMARY KEY (Id))");
    Run(u"CREATE TABLE Log (N INTEGER, Note VARCHAR(10))");
    Insert(u"Orders", {{u"1", u"aa", u"10"}, {u"2", u"bb", u"20"}, {u"3", u"cc", u"30"}, {u"4", u"aa", u"40"}});
  }

  std::unique_ptr<TWYVStatementManager> Prepare(std::u16string_view Text) {
    return std::unique_ptr<TWYVStatementManager>(Db->PrepareStatement(Text));
  }

  // Orders holds the rows 1-120 alone: Id, "c" Id, Id * 10.
  void FillOrders() {
    delete Prepare(u"DELETE FROM Orders")->Execute();
    std::vector<std::vector<std::u16string>> rows;
    for (int32_t id = 1; id <= 120; ++id) {
      const std::string digits = std::to_string(id);
      const std::u16string text(digits.begin(), digits.end());
      rows.push_back({text, u"c" + text, text + u"0"});
    }
    Insert(u"Orders", rows);
  }

  // Runs a statement once; its result cursor's rows (none: empty).
  std::vector<std::string> RunRows(TWYVStatementManager& Statement) {
    std::unique_ptr<TWYVCursor> cursor(Statement.Execute());
    return cursor != nullptr ? Rows(*cursor) : std::vector<std::string>{};
  }

  // The rows of a SELECT, sorted.
  std::vector<std::string> Select(std::u16string_view Text) {
    std::unique_ptr<TWYVStatementManager> statement = Prepare(Text);
    std::vector<std::string> rows = RunRows(*statement);
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  static TWYVParamValue& Param(TWYVPreparedManager& Manager, int32_t Index) {
    TWYVParamValue* param = Manager.ParamValues().Params(Index);
    if (param == nullptr) throw EWYVGeneralException(u"no parameter there");
    return *param;
  }

  // Runs a statement with Key as its first parameter; its result cursor.
  static std::unique_ptr<TWYVCursor> RunWithKey(TWYVStatementManager& Statement, int32_t Key) {
    Param(Statement, 0).AsInteger(Key);
    return std::unique_ptr<TWYVCursor>(Statement.Execute());
  }

  // The session's status messages since the last call.
  std::vector<std::u16string> TakeStatuses() {
    std::vector<std::u16string> texts;
    for (const auto& status : Session->Statuses) texts.push_back(status.first);
    Session->Statuses.clear();
    return texts;
  }
};

struct TKindCase {
  std::u16string Statement;
  bool HasCursor;
  int32_t Affected;
  bool HasPlan;
};

TEST_F(StatementManagerTest, ResultsCountsAndPlansFollowTheStatementKind) {
  const std::vector<TKindCase> cases = {
      {u"SELECT Id FROM Orders WHERE Amount > 15", true, 3, true},
      {u"INSERT INTO Log VALUES (1, 'a'), (2, 'b')", false, 2, true},
      {u"UPDATE Orders SET Amount = Amount + 1 WHERE Cust = 'aa'", false, 2, true},
      {u"DELETE FROM Orders WHERE Id = 3", false, 1, true},
      {u"CREATE TABLE Other (A INTEGER)", false, 0, false},
      {u"CREATE INDEX ByCust ON Orders (Cust)", false, 0, false},
  };
  for (const TKindCase& c : cases) {
    SCOPED_TRACE(U8(c.Statement));
    std::unique_ptr<TWYVStatementManager> statement = Prepare(c.Statement);
    statement->SetWantExecutionPlan(true);
    std::unique_ptr<TWYVCursor> cursor(statement->Execute());
    EXPECT_EQ(cursor != nullptr, c.HasCursor);
    EXPECT_EQ(statement->AffectedRowCount(), c.Affected);
    EXPECT_EQ(!statement->ExecutionPlan().empty(), c.HasPlan) << U8(statement->ExecutionPlan());
    EXPECT_EQ(statement->ParamValues().Count(), 0);
  }
  EXPECT_EQ(Select(u"SELECT Id, Amount FROM Orders"), (std::vector<std::string>{"1|11", "2|20", "4|41"}));
  EXPECT_EQ(Select(u"SELECT N FROM Log"), (std::vector<std::string>{"1", "2"}));
}

TEST_F(StatementManagerTest, AQueryExecutedTwiceGivesTwoCursorsAndRunsItsSubqueryAgain) {
  std::unique_ptr<TWYVStatementManager> statement =
      Prepare(u"SELECT Id FROM Orders WHERE Amount > (SELECT COUNT(*) FROM Log) * 10");
  std::unique_ptr<TWYVCursor> first(statement->Execute());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Rows(*first), (std::vector<std::string>{"1", "2", "3", "4"}));
  Insert(u"Log", {{u"7", u"x"}, {u"8", u"y"}});
  std::unique_ptr<TWYVCursor> second(statement->Execute());
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first.get(), second.get());
  EXPECT_EQ(Rows(*second), (std::vector<std::string>{"3", "4"}));
  // The first cursor still reads the first run's result.
  EXPECT_EQ(first->RowCount(), 4);
  // Freeing the statement lets every cursor still held go of its result.
  first.reset();
  statement.reset();
  auto* local = dynamic_cast<TWYVLocalCursor*>(second.get());
  ASSERT_NE(local, nullptr);
  EXPECT_TRUE(local->IsReset());
  second.reset();
  // The rows come in the query's order.
  std::unique_ptr<TWYVStatementManager> ordered = Prepare(u"SELECT Id FROM Orders ORDER BY Amount DESC");
  EXPECT_EQ(RunRows(*ordered), (std::vector<std::string>{"4", "3", "2", "1"}));
}

TEST_F(StatementManagerTest, APreparedQueryRunAgainFollowsItsParametersAndTheTablesChangesBetween) {
  std::unique_ptr<TWYVStatementManager> statement = Prepare(u"SELECT Id, Cust FROM Orders WHERE Id = ?");
  auto rowsFor = [&](int32_t Id) {
    Param(*statement, 0).AsInteger(Id);
    return RunRows(*statement);
  };
  EXPECT_EQ(rowsFor(2), (std::vector<std::string>{"2|bb"}));
  EXPECT_EQ(rowsFor(4), (std::vector<std::string>{"4|aa"}));
  EXPECT_EQ(rowsFor(9), (std::vector<std::string>{}));
  // A row changed, one added and one deleted between two runs.
  delete Prepare(u"UPDATE Orders SET Cust = 'zz' WHERE Id = 4")->Execute();
  Insert(u"Orders", {{u"9", u"ii", u"90"}});
  delete Prepare(u"DELETE FROM Orders WHERE Id = 2")->Execute();
  EXPECT_EQ(rowsFor(4), (std::vector<std::string>{"4|zz"}));
  EXPECT_EQ(rowsFor(9), (std::vector<std::string>{"9|ii"}));
  EXPECT_EQ(rowsFor(2), (std::vector<std::string>{}));
  // A prepared statement keeps its table open: the table is altered once
  // the statements are freed (an index on the filtered column, a column
  // added), and statements prepared again read it as it is now.
  std::unique_ptr<TWYVStatementManager> byAmount = Prepare(u"SELECT Id FROM Orders WHERE Amount < ?");
  Param(*byAmount, 0).AsInteger(35);
  EXPECT_EQ(RunRows(*byAmount), (std::vector<std::string>{"1", "3"}));
  statement.reset();
  byAmount.reset();
  Run(u"CREATE INDEX ByAmount ON Orders (Amount)");
  Run(u"ALTER TABLE Orders ADD COLUMN Note VARCHAR(5)");
  statement = Prepare(u"SELECT Id, Cust FROM Orders WHERE Id = ?");
  byAmount = Prepare(u"SELECT Id FROM Orders WHERE Amount < ?");
  EXPECT_EQ(rowsFor(3), (std::vector<std::string>{"3|cc"}));
  Param(*byAmount, 0).AsInteger(45);
  EXPECT_EQ(RunRows(*byAmount), (std::vector<std::string>{"1", "3", "4"}));
  Param(*byAmount, 0).AsInteger(100);
  EXPECT_EQ(RunRows(*byAmount), (std::vector<std::string>{"1", "3", "4", "9"}));
}

TEST_F(StatementManagerTest, APreparedKeyQueryRunAgainSeesEachRunsKeyAndAnotherSessionsChanges) {
  std::unique_ptr<TWYVStatementManager> statement = Prepare(u"SELECT Cust, Amount FROM Orders WHERE Id = ?");
  auto rowsFor = [&](int32_t Id) {
    Param(*statement, 0).AsInteger(Id);
    return RunRows(*statement);
  };
  TOtherSession other(*Engine);
  // Each step: what the other session does (nothing when empty), then the
  // key asked for and the rows expected.
  struct TStep {
    std::u16string_view OtherStatement;
    int32_t Id;
    std::vector<std::string> Expected;
  };
  const TStep steps[] = {
      {u"", 1, {"aa|10"}},
      {u"", 3, {"cc|30"}},
      {u"UPDATE Orders SET Cust = 'xx', Amount = 11 WHERE Id = 1", 1, {"xx|11"}},
      {u"", 3, {"cc|30"}},
      {u"INSERT INTO Orders VALUES (7, 'gg', 70)", 7, {"gg|70"}},
      {u"DELETE FROM Orders WHERE Id = 3", 3, {}},
      {u"UPDATE Orders SET Id = 8 WHERE Id = 7", 7, {}},
      {u"", 8, {"gg|70"}},
      {u"INSERT INTO Orders VALUES (3, 'c2', 33)", 3, {"c2|33"}},
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(U8(std::u16string(step.OtherStatement)) + " then Id " + std::to_string(step.Id));
    if (!step.OtherStatement.empty()) other.Run(step.OtherStatement);
    EXPECT_EQ(rowsFor(step.Id), step.Expected);
  }
  // The same session's change between two runs.
  delete Prepare(u"UPDATE Orders SET Amount = 44 WHERE Id = 4")->Execute();
  EXPECT_EQ(rowsFor(4), (std::vector<std::string>{"aa|44"}));
}

TEST_F(StatementManagerTest, AParameterThatEmptiesTheRangeGivesNoRowsAndTheNextRunItsOwn) {
  struct TCase {
    std::u16string_view Text;
    // Parameter values of an empty run (INT32_MIN: NULL), then of a run
    // with rows, and those rows.
    std::vector<int32_t> Empty;
    std::vector<int32_t> Full;
    std::vector<std::string> Expected;
  };
  const TCase cases[] = {
      {u"SELECT Id FROM Orders WHERE Id = ?", {INT32_MIN}, {2}, {"2"}},
      {u"SELECT Id FROM Orders WHERE Id = ?", {0}, {4}, {"4"}},
      {u"SELECT Id FROM Orders WHERE Id BETWEEN ? AND ?", {3, 2}, {2, 3}, {"2", "3"}},
      {u"SELECT Id FROM Orders WHERE Id >= ? AND Id < ?", {2, 2}, {1, 3}, {"1", "2"}},
      {u"SELECT Id FROM Orders WHERE Id > ? AND Amount < ?", {4, 100}, {1, 35}, {"2", "3"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(U8(std::u16string(c.Text)));
    std::unique_ptr<TWYVStatementManager> statement = Prepare(c.Text);
    auto run = [&](const std::vector<int32_t>& Values) {
      for (size_t i = 0; i < Values.size(); ++i) {
        if (Values[i] == INT32_MIN)
          Param(*statement, int32_t(i)).SetNull(true);
        else
          Param(*statement, int32_t(i)).AsInteger(Values[i]);
      }
      std::unique_ptr<TWYVCursor> cursor(statement->Execute());
      EXPECT_NE(cursor, nullptr);
      return cursor != nullptr ? Rows(*cursor) : std::vector<std::string>{};
    };
    // Empty first, then with rows, then empty again: no run keeps the
    // range of the one before.
    EXPECT_EQ(run(c.Empty), std::vector<std::string>{});
    EXPECT_EQ(run(c.Full), c.Expected);
    EXPECT_EQ(run(c.Empty), std::vector<std::string>{});
    EXPECT_EQ(run(c.Full), c.Expected);
  }
}

TEST_F(StatementManagerTest, ACursorOfAnEarlierRunKeepsItsRowsWhenTheQueryRunsAgainWithOtherValues) {
  std::unique_ptr<TWYVStatementManager> statement = Prepare(u"SELECT Id, Cust FROM Orders WHERE Id = ?");
  Param(*statement, 0).AsInteger(2);
  std::unique_ptr<TWYVCursor> first(statement->Execute());
  ASSERT_NE(first, nullptr);
  Param(*statement, 0).AsInteger(4);
  std::unique_ptr<TWYVCursor> second(statement->Execute());
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first.get(), second.get());
  EXPECT_EQ(Rows(*second), (std::vector<std::string>{"4|aa"}));
  EXPECT_EQ(Rows(*first), (std::vector<std::string>{"2|bb"}));
}

// Result cursors of one prepared statement opened, read and freed in every
// order: a cursor made after others were freed (whose navigators the table
// keeps for the next cursor) reads its own run's rows forwards and
// backwards, as do the cursors still open beside it, after another
// session's changes as well.
TEST_F(StatementManagerTest, ResultCursorsOfOneStatementOpenedAndFreedInAnyOrderReadTheirOwnRuns) {
  delete Prepare(u"CREATE INDEX ByCust ON Orders (Cust)")->Execute();
  struct TCase {
    std::u16string_view Text;
    // Parameter of runs A, B, C, D (an empty text: NULL) and their rows
    // before the other session's change and after it.
    std::u16string_view Values[4];
    std::vector<std::string> Before[4];
    std::vector<std::string> After[4];
  };
  const TCase cases[] = {
      {u"SELECT Id, Cust FROM Orders WHERE Id = ?",
       {u"2", u"4", u"9", u""},
       {{"2|bb"}, {"4|aa"}, {}, {}},
       {{"2|b2"}, {"4|aa"}, {"9|ii"}, {}}},
      {u"SELECT Id, Cust FROM Orders WHERE Id >= ?",
       {u"3", u"1", u"4", u"5"},
       {{"3|cc", "4|aa"}, {"1|aa", "2|bb", "3|cc", "4|aa"}, {"4|aa"}, {}},
       {{"3|cc", "4|aa", "9|ii"}, {"1|aa", "2|b2", "3|cc", "4|aa", "9|ii"}, {"4|aa", "9|ii"}, {"9|ii"}}},
      {u"SELECT Id, Cust FROM Orders WHERE Cust = ? ORDER BY Cust",
       {u"aa", u"bb", u"zz", u""},
       {{"1|aa", "4|aa"}, {"2|bb"}, {}, {}},
       {{"1|aa", "4|aa"}, {}, {}, {}}},
  };
  auto backwards = [](TWYVCursor& Cursor) {
    std::vector<std::string> forwards = Rows(Cursor);
    std::vector<std::string> rows;
    std::unique_ptr<TWYVCursorRow> row = Cursor.CreateRow(/*CreateComputedColumns=*/true);
    Cursor.Last();
    for (int32_t guard = 0; !Cursor.BoF() && guard < 100; ++guard) {
      Cursor.GetCurrentRow(*row, /*LockIt=*/false);
      if (row->Number() == 0) break;
      TWYVColumn* id = Cursor.CursorColumns().GetCursorColumn(0)->SourceColumn();
      rows.push_back(U8(row->Values().Items(id->Position())->AsString()));
      Cursor.Prior();
    }
    std::reverse(rows.begin(), rows.end());
    // The keys read backwards are those of the rows read forwards.
    std::vector<std::string> keys;
    for (const std::string& line : forwards) keys.push_back(line.substr(0, line.find('|')));
    EXPECT_EQ(rows, keys);
    return forwards;
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(U8(std::u16string(c.Text)));
    delete Prepare(u"DELETE FROM Orders WHERE Id = 9")->Execute();
    delete Prepare(u"UPDATE Orders SET Cust = 'bb' WHERE Id = 2")->Execute();
    std::unique_ptr<TWYVStatementManager> statement = Prepare(c.Text);
    auto open = [&](int32_t Run) {
      if (c.Values[Run].empty())
        Param(*statement, 0).SetNull(true);
      else
        Param(*statement, 0).AsString(c.Values[Run]);
      std::unique_ptr<TWYVCursor> cursor(statement->Execute());
      EXPECT_NE(cursor, nullptr);
      return cursor;
    };
    std::unique_ptr<TWYVCursor> a = open(0);
    std::unique_ptr<TWYVCursor> b = open(1);
    ASSERT_TRUE(a != nullptr && b != nullptr);
    EXPECT_TRUE(statement->LiveResult());
    EXPECT_EQ(backwards(*a), c.Before[0]);
    a.reset();
    std::unique_ptr<TWYVCursor> cc = open(2);
    ASSERT_NE(cc, nullptr);
    EXPECT_EQ(backwards(*cc), c.Before[2]);
    EXPECT_EQ(backwards(*b), c.Before[1]);
    cc.reset();
    std::unique_ptr<TWYVCursor> d = open(3);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(backwards(*d), c.Before[3]);
    d.reset();
    TOtherSession other(*Engine);
    other.Run(u"UPDATE Orders SET Cust = 'b2' WHERE Id = 2");
    other.Run(u"INSERT INTO Orders VALUES (9, 'ii', 90)");
    EXPECT_EQ(backwards(*b), c.After[1]);
    for (int32_t run : {0, 2, 3}) {
      SCOPED_TRACE("run " + std::to_string(run));
      std::unique_ptr<TWYVCursor> again = open(run);
      ASSERT_NE(again, nullptr);
      EXPECT_EQ(backwards(*again), c.After[run]);
    }
    b.reset();
    EXPECT_EQ(backwards(*open(1)), c.After[1]);
  }
}

// A prepared query whose freed result cursor leaves its filter to the next
// run's cursor (taken over with that run's parameter values): every run
// reads the rows that a statement prepared afresh reads with the same
// values, for values of other types than the key's and NULL, after another
// session's changes, after a run that writes a plan (and marks the same
// condition by its key counts) and beside an earlier run's cursor still
// open, which keeps its own rows.
TEST_F(StatementManagerTest, ARunTakingOverTheFilterOfTheRunBeforeReadsWhatAFreshStatementReads) {
  TOtherSession other(*Engine);
  struct TStep {
    std::u16string_view Other;  // the other session's statement first
    // The parameter values: "i" an Integer, "s" a text, "f" a Float, "n" NULL.
    std::u16string_view Values[2];
    bool Plan;  // this run writes its plan
    bool Hold;  // this run's cursor stays open over the next step
  };
  const TStep steps[] = {
      {u"", {u"i2", u"i1"}, false, false},
      {u"", {u"i4", u"i1"}, false, false},
      {u"", {u"i3", u"i0"}, false, false},
      {u"", {u"s1", u"s1"}, false, false},
      {u"", {u"n", u"i1"}, false, false},
      {u"", {u"f4", u"f1"}, false, false},
      {u"", {u"f2.5", u"i1"}, false, false},
      {u"UPDATE Orders SET Cust = 'b2', Amount = 21 WHERE Id = 2", {u"i2", u"i1"}, false, true},
      {u"INSERT INTO Orders VALUES (9, 'ii', 90)", {u"i9", u"i1"}, false, false},
      {u"DELETE FROM Orders WHERE Id = 4", {u"i4", u"i1"}, true, false},
      {u"", {u"i1", u"i1"}, false, true},
      {u"UPDATE Orders SET Id = 5 WHERE Id = 1", {u"i5", u"i1"}, false, false},
      {u"", {u"i1", u"n"}, false, false},
      {u"", {u"s9", u"i1"}, false, false},
  };
  const std::u16string_view texts[] = {
      u"SELECT Id, Cust, Amount FROM Orders WHERE Id = ?",
      u"SELECT Id, Cust, Amount FROM Orders WHERE Id = ? AND ? = 1",
      u"SELECT Id, Cust, Amount FROM Orders WHERE Id >= ?",
      u"SELECT Id, Cust, Amount FROM Orders WHERE Amount <= ? * 10",
  };
  auto bind = [](TWYVStatementManager& Statement, const TStep& Step) {
    for (int32_t i = 0; i < Statement.ParamValues().Count(); ++i) {
      const std::u16string_view value = Step.Values[i];
      TWYVParamValue& param = Param(Statement, i);
      const std::u16string digits(value.substr(1));
      if (value[0] == u'n')
        param.SetNull(true);
      else if (value[0] == u's')
        param.AsString(digits);
      else if (value[0] == u'f')
        param.AsDouble(std::stod(U8(digits)));
      else
        param.AsInteger(std::stoi(U8(digits)));
    }
  };
  // The rows a statement prepared afresh reads with Step's values.
  auto freshRows = [&](std::u16string_view Text, const TStep& Step) {
    std::unique_ptr<TWYVStatementManager> fresh = Prepare(Text);
    bind(*fresh, Step);
    return RunRows(*fresh);
  };
  for (std::u16string_view text : texts) {
    SCOPED_TRACE(U8(std::u16string(text)));
    delete Prepare(u"DELETE FROM Orders")->Execute();
    Insert(u"Orders", {{u"1", u"aa", u"10"}, {u"2", u"bb", u"20"}, {u"3", u"cc", u"30"}, {u"4", u"aa", u"40"}});
    std::unique_ptr<TWYVStatementManager> statement = Prepare(text);
    std::unique_ptr<TWYVCursor> held;
    const TStep* heldStep = nullptr;
    int32_t withRows = 0;
    for (const TStep& step : steps) {
      SCOPED_TRACE(U8(std::u16string(step.Other)) + " then " + U8(std::u16string(step.Values[0])) + ", " +
                   U8(std::u16string(step.Values[1])));
      if (!step.Other.empty()) other.Run(step.Other);
      const std::vector<std::string> expected = freshRows(text, step);
      bind(*statement, step);
      statement->SetWantExecutionPlan(step.Plan);
      std::unique_ptr<TWYVCursor> cursor(statement->Execute());
      ASSERT_NE(cursor, nullptr);
      std::vector<std::string> rows = Rows(*cursor);
      EXPECT_EQ(rows, expected);
      if (!rows.empty()) ++withRows;
      // An earlier run's cursor still selects by its own run's values.
      if (held != nullptr) {
        EXPECT_EQ(Rows(*held), freshRows(text, *heldStep));
      }
      held.reset();
      if (step.Hold) {
        held = std::move(cursor);
        heldStep = &step;
      }
    }
    EXPECT_GE(withRows, 5);
  }
}

// A freed result cursor that its query keeps for its next run: whatever
// the holder did to it (read it to the end, filtered it, ranged it, ordered
// it by another index, froze it, locked or inserted a row through it), the
// next run's cursor shows the rows, columns and order of a statement
// prepared afresh with that run's value, its lock gone, and follows another
// session's later change; so does each run after another session's change,
// and a run while an earlier result is still open. Then the statement goes
// and the table can be dropped.
TEST_F(StatementManagerTest, AResultCursorKeptForTheNextRunShowsOnlyThatRun) {
  delete Prepare(u"CREATE INDEX ByCust ON Orders (Cust)")->Execute();
  TOtherSession other(*Engine);
  using TAction = void (*)(TWYVCursor&);
  struct TAct {
    const char* Name;
    TAction Act;
  };
  const TAct acts[] = {
      {"read to the end", [](TWYVCursor& Cursor) { Rows(Cursor); }},
      {"filtered",
       [](TWYVCursor& Cursor) {
         Cursor.ActivateFilter(Cursor.CreateFilter(u"Amount > 1000", false, false, false));
       }},
      {"ranged", [](TWYVCursor& Cursor) { Cursor.SetSequenceRange(2, 2); }},
      {"other index", [](TWYVCursor& Cursor) { Cursor.SetActiveIndexName(u"ByCust"); }},
      {"static", [](TWYVCursor& Cursor) { dynamic_cast<TWYVLocalCursor&>(Cursor).SetStatic(true); }},
      {"row locked",
       [](TWYVCursor& Cursor) {
         std::unique_ptr<TWYVCursorRow> row = Cursor.CreateRow(/*CreateComputedColumns=*/true);
         Cursor.First();
         if (Cursor.EoF()) return;
         Cursor.GetCurrentRow(*row, /*LockIt=*/false);
         Cursor.LockRow(*row, 0, 0);
       }},
      {"row inserted",
       [](TWYVCursor& Cursor) {
         if (Cursor.ReadOnly()) return;
         std::unique_ptr<TWYVCursorRow> row = Cursor.CreateRow(/*CreateComputedColumns=*/true);
         Cursor.InitializeRow(*row);
         TWYVColumns& columns = Cursor.Columns();
         for (int32_t i = 0; i < columns.Count(); ++i) {
           TWYVColumn* column = columns.GetColumn(i);
           if (column->GetName() == u"Id") row->Values().Items(column->Position())->AsInteger(7);
           if (column->GetName() == u"Cust") row->Values().Items(column->Position())->AsString(u"aa");
           if (column->GetName() == u"Amount") row->Values().Items(column->Position())->AsInteger(70);
         }
         Cursor.Insert(*row);
       }},
  };
  struct TCase {
    std::u16string_view Text;
    std::u16string_view Values[3];  // runs 1 to 3 (an empty text: NULL)
  };
  const TCase cases[] = {
      {u"SELECT Id, Cust, Amount FROM Orders WHERE Id = ?", {u"2", u"7", u""}},
      {u"SELECT Id, Amount * 2 FROM Orders WHERE Cust = ? ORDER BY Cust", {u"aa", u"bb", u"aa"}},
      {u"SELECT Id, Cust FROM Orders WHERE Id >= ?", {u"3", u"1", u"6"}},
  };
  auto bind = [](TWYVStatementManager& Statement, std::u16string_view Value) {
    if (Value.empty())
      Param(Statement, 0).SetNull(true);
    else
      Param(Statement, 0).AsString(Value);
  };
  // The rows and column count of a statement prepared afresh.
  auto fresh = [&](std::u16string_view Text, std::u16string_view Value) {
    std::unique_ptr<TWYVStatementManager> statement = Prepare(Text);
    bind(*statement, Value);
    std::unique_ptr<TWYVCursor> cursor(statement->Execute());
    std::vector<std::string> rows = Rows(*cursor);
    rows.push_back("columns " + std::to_string(cursor->CursorColumns().Count()));
    return rows;
  };
  auto shown = [](TWYVCursor& Cursor) {
    std::vector<std::string> rows = Rows(Cursor);
    rows.push_back("columns " + std::to_string(Cursor.CursorColumns().Count()));
    return rows;
  };
  for (const TCase& c : cases) {
    for (const TAct& act : acts) {
      SCOPED_TRACE(U8(std::u16string(c.Text)) + ", " + act.Name);
      delete Prepare(u"DELETE FROM Orders")->Execute();
      Insert(u"Orders", {{u"1", u"aa", u"10"}, {u"2", u"bb", u"20"}, {u"3", u"cc", u"30"}, {u"4", u"aa", u"40"}});
      std::unique_ptr<TWYVStatementManager> statement = Prepare(c.Text);
      for (int32_t round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        bind(*statement, c.Values[0]);
        {
          std::unique_ptr<TWYVCursor> cursor(statement->Execute());
          ASSERT_NE(cursor, nullptr);
          EXPECT_EQ(shown(*cursor), fresh(c.Text, c.Values[0]));
          act.Act(*cursor);
        }
        // The row the freed cursor locked is free for another session.
        other.Run(u"UPDATE Orders SET Amount = Amount + 1 WHERE Id IN (1, 2, 3, 4)");
        bind(*statement, c.Values[1]);
        std::unique_ptr<TWYVCursor> second(statement->Execute());
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(shown(*second), fresh(c.Text, c.Values[1]));
        // It follows another session's change as a new result does.
        other.Run(u"INSERT INTO Orders VALUES (8, 'bb', 80)");
        EXPECT_EQ(shown(*second), fresh(c.Text, c.Values[1]));
        // A run while that result is open has its own cursor; each shows
        // its own run.
        bind(*statement, c.Values[2]);
        std::unique_ptr<TWYVCursor> third(statement->Execute());
        ASSERT_NE(third, nullptr);
        EXPECT_EQ(shown(*third), fresh(c.Text, c.Values[2]));
        EXPECT_EQ(shown(*second), fresh(c.Text, c.Values[1]));
        second.reset();
        other.Run(u"DELETE FROM Orders WHERE Id IN (7, 8)");
        EXPECT_EQ(shown(*third), fresh(c.Text, c.Values[2]));
      }
    }
  }
  // No cursor outlives its statement holding the table.
  delete Prepare(u"DROP TABLE Orders")->Execute();
  EXPECT_THROW(Select(u"SELECT Id FROM Orders"), EWYVException);
}

// A prepared SELECT by an Integer primary key equal to "?" (its run shows
// the one row the key's search found without reading it back) reads what
// the same SELECT by "Id BETWEEN ? AND ?" of that value reads (a key range,
// whose rows are combined and read back): for Integer, text, Float and NULL
// values; after another session's insert, update and delete of that key
// and of others, both between runs and under a result held open; after
// the result cursor's own update that moves its row out of the condition
// and its own insert of a row into it. The table holds enough rows for a
// one-row selection to be walked as a key range.
TEST_F(StatementManagerTest, APointSelectByThePrimaryKeyReadsWhatARangeOfThatKeyReads) {
  TOtherSession other(*Engine);
  struct TStep {
    std::u16string_view Other;  // the other session's statement first
    std::u16string_view Value;  // "i" an Integer, "s" a text, "f" a Float, "n" NULL
    // Then the run's cursor sets its first row's Id to Own (> 0) or
    // inserts a row with the Id -Own (< 0).
    int32_t Own;
    bool Hold;  // the run's cursor stays open over the next step
  };
  const TStep steps[] = {
      {u"", u"i7", 0, false},
      {u"", u"s8", 0, false},
      {u"", u"f9", 0, false},
      {u"", u"f9.5", 0, false},
      {u"", u"n", 0, false},
      {u"", u"i500", 0, false},
      {u"", u"i1", 0, false},
      {u"", u"i120", 0, true},
      {u"UPDATE Orders SET Id = 510 WHERE Id = 120", u"i510", 0, true},
      {u"INSERT INTO Orders VALUES (120, 'back', 1)", u"i120", 0, true},
      {u"DELETE FROM Orders WHERE Id = 120", u"i11", 0, true},
      {u"UPDATE Orders SET Cust = 'changed' WHERE Id = 11", u"i11", 0, true},
      {u"INSERT INTO Orders VALUES (600, 'other', 1)", u"i12", 0, true},
      {u"DELETE FROM Orders WHERE Id = 13", u"i12", 700, false},
      {u"", u"i700", 0, false},
      {u"", u"i12", 0, false},
      {u"", u"i12", -12, true},
      {u"UPDATE Orders SET Amount = 5 WHERE Id = 12", u"i12", 0, false},
  };
  // What the runs of Text show, step by step.
  auto script = [&](std::u16string_view Text) {
    FillOrders();
    std::vector<std::string> seen;
    std::unique_ptr<TWYVStatementManager> statement = Prepare(Text);
    statement->SetWantLiveResult(true);
    std::unique_ptr<TWYVCursor> held;
    const auto show = [&seen](const std::string& Label, TWYVCursor& Cursor) {
      seen.push_back(Label);
      for (const std::string& row : Rows(Cursor)) seen.push_back(row);
    };
    for (const TStep& step : steps) {
      if (!step.Other.empty()) other.Run(step.Other);
      if (held != nullptr) show("held", *held);
      held.reset();
      for (int32_t i = 0; i < statement->ParamValues().Count(); ++i) {
        TWYVParamValue& param = Param(*statement, i);
        const std::u16string digits(step.Value.substr(1));
        if (step.Value[0] == u'n')
          param.SetNull(true);
        else if (step.Value[0] == u's')
          param.AsString(digits);
        else if (step.Value[0] == u'f')
          param.AsDouble(std::stod(U8(digits)));
        else
          param.AsInteger(std::stoi(U8(digits)));
      }
      std::unique_ptr<TWYVCursor> cursor(statement->Execute());
      if (cursor == nullptr) {
        seen.push_back("no cursor");
        continue;
      }
      seen.push_back(statement->LiveResult() ? "live" : "copy");
      show(U8(std::u16string(step.Value)), *cursor);
      const int32_t id = cursor->CursorColumns().GetCursorColumn(0)->SourceColumn()->Position();
      std::unique_ptr<TWYVCursorRow> row = cursor->CreateRow(/*CreateComputedColumns=*/true);
      if (step.Own > 0) {
        cursor->First();
        if (!cursor->EoF()) {
          cursor->GetCurrentRow(*row, /*LockIt=*/true);
          row->Values().Items(id)->AsInteger(step.Own);
          cursor->Update(*row);
        }
        show("own update", *cursor);
      } else if (step.Own < 0) {
        cursor->InitializeRow(*row);
        row->Values().Items(id)->AsInteger(-step.Own);
        row->Values().Items(cursor->CursorColumns().GetCursorColumn(1)->SourceColumn()->Position())->AsString(u"own");
        cursor->Insert(*row);
        show("own insert", *cursor);
      }
      if (step.Hold) held = std::move(cursor);
    }
    return seen;
  };
  const std::vector<std::string> byKey = script(u"SELECT Id, Cust, Amount FROM Orders WHERE Id = ?");
  const std::vector<std::string> byRange = script(u"SELECT Id, Cust, Amount FROM Orders WHERE Id BETWEEN ? AND ?");
  EXPECT_EQ(byKey, byRange);
  // The runs found their rows, live.
  EXPECT_GE(std::count(byKey.begin(), byKey.end(), "live"), 10);
  EXPECT_NE(std::find(byKey.begin(), byKey.end(), "7|c7|70"), byKey.end());
  EXPECT_NE(std::find(byKey.begin(), byKey.end(), "8|c8|80"), byKey.end());
  EXPECT_NE(std::find(byKey.begin(), byKey.end(), "12|own|null"), byKey.end());
}

// A prepared point SELECT by the primary key, run again with a new value
// each time (its result cursor kept between runs), shows the rows the same
// SELECT by "Id BETWEEN ? AND ?" of that value shows, and the rows listed:
// a key found and one missing, NULL, values of other types that convert
// (SmallInt, LargeInt, text), a key another session changed, deleted, put
// back or moved between runs, and inside a transaction this session's own
// uncommitted insert, update, delete and move of the key, then after its
// rollback. The table holds enough rows for a one-row selection to be
// walked as a key range.
TEST_F(StatementManagerTest, APointSelectRunAgainShowsWhatARangeShowsThroughChangesAndATransaction) {
  TOtherSession other(*Engine);
  struct TStep {
    std::u16string_view Other;  // another session's statement first
    int32_t Transaction;        // 1: a transaction started, -1: rolled back, first
    std::u16string_view Own;    // then this session's statement
    // "i" an Integer, "m" a SmallInt, "l" a LargeInt, "s" a text, "n" NULL
    std::u16string_view Value;
    std::vector<std::string> Rows;
  };
  const TStep steps[] = {
      {u"", 0, u"", u"i7", {"7|c7|70"}},
      {u"", 0, u"", u"i500", {}},
      {u"", 0, u"", u"n", {}},
      {u"", 0, u"", u"m9", {"9|c9|90"}},
      {u"", 0, u"", u"l10", {"10|c10|100"}},
      {u"", 0, u"", u"s11", {"11|c11|110"}},
      {u"UPDATE Orders SET Amount = 5 WHERE Id = 11", 0, u"", u"i11", {"11|c11|5"}},
      {u"DELETE FROM Orders WHERE Id = 11", 0, u"", u"i11", {}},
      {u"INSERT INTO Orders VALUES (11, 'back', 6)", 0, u"", u"i11", {"11|back|6"}},
      {u"UPDATE Orders SET Id = 700 WHERE Id = 12", 0, u"", u"i12", {}},
      {u"", 0, u"", u"i700", {"700|c12|120"}},
      {u"", 1, u"INSERT INTO Orders VALUES (800, 'own', 8)", u"i800", {"800|own|8"}},
      {u"", 0, u"UPDATE Orders SET Amount = 9 WHERE Id = 7", u"i7", {"7|c7|9"}},
      {u"", 0, u"DELETE FROM Orders WHERE Id = 9", u"i9", {}},
      {u"", 0, u"UPDATE Orders SET Id = 900 WHERE Id = 10", u"i900", {"900|c10|100"}},
      {u"", 0, u"", u"i10", {}},
      {u"", 0, u"", u"i7", {"7|c7|9"}},
      {u"", -1, u"", u"i800", {}},
      {u"", 0, u"", u"i7", {"7|c7|70"}},
      {u"", 0, u"", u"m9", {"9|c9|90"}},
      {u"", 0, u"", u"i10", {"10|c10|100"}},
      {u"", 0, u"", u"i900", {}},
  };
  // What the runs of Text show, step by step; each step's rows checked.
  const auto script = [&](std::u16string_view Text) {
    FillOrders();
    std::vector<std::string> seen;
    std::unique_ptr<TWYVStatementManager> statement = Prepare(Text);
    statement->SetWantLiveResult(true);
    for (const TStep& step : steps) {
      SCOPED_TRACE(U8(std::u16string(Text)) + " / " + U8(std::u16string(step.Value)));
      if (!step.Other.empty()) other.Run(step.Other);
      if (step.Transaction > 0) Db->StartTransaction({}, -1);
      if (step.Transaction < 0) Db->Rollback();
      if (!step.Own.empty()) delete Prepare(step.Own)->Execute();
      const std::u16string digits(step.Value.substr(1));
      for (int32_t i = 0; i < statement->ParamValues().Count(); ++i) {
        TWYVParamValue& param = Param(*statement, i);
        switch (step.Value[0]) {
          case u'n': param.SetNull(true); break;
          case u'm': param.AsSmallInt(int16_t(std::stoi(U8(digits)))); break;
          case u'l': param.AsLargeInt(std::stoll(U8(digits))); break;
          case u's': param.AsString(digits); break;
          default: param.AsInteger(std::stoi(U8(digits))); break;
        }
      }
      const std::vector<std::string> shown = RunRows(*statement);
      EXPECT_EQ(shown, step.Rows);
      seen.push_back(statement->LiveResult() ? "live" : "copy");
      seen.insert(seen.end(), shown.begin(), shown.end());
    }
    return seen;
  };
  const std::vector<std::string> byKey = script(u"SELECT Id, Cust, Amount FROM Orders WHERE Id = ?");
  const std::vector<std::string> byRange = script(u"SELECT Id, Cust, Amount FROM Orders WHERE Id BETWEEN ? AND ?");
  EXPECT_EQ(byKey, byRange);
}

// A point SELECT's result cursor given back after a run that showed its
// key's row holds its layer, the run's filter still active, and the next
// run searches its own key with that filter (HeldLayerRuns counts such
// runs); after a miss or a NULL the layer is parked as before, and a run
// that writes a plan parks it first. Each run shows the row of its key as
// it is now.
TEST_F(StatementManagerTest, APointSelectsNextRunSearchesItsKeyWithTheFilterTheLastRunHeld) {
  TOtherSession other(*Engine);
  FillOrders();
  std::unique_ptr<TWYVStatementManager> point = Prepare(u"SELECT Id, Amount FROM Orders WHERE Id = ?");
  point->SetWantLiveResult(true);
  struct TRun {
    std::u16string_view Other;  // another session's statement first
    int32_t Key;                // 0: NULL
    bool Plan;
    int64_t HeldRuns;  // the cursor's count after the run
    std::vector<std::string> Rows;
  };
  const TRun runs[] = {
      {u"", 5, false, 0, {"5|50"}},
      {u"", 6, false, 1, {"6|60"}},
      {u"", 7, false, 2, {"7|70"}},
      {u"", 500, false, 3, {}},
      {u"", 8, false, 3, {"8|80"}},
      {u"", 0, false, 4, {}},
      {u"", 9, false, 4, {"9|90"}},
      {u"", 10, true, 4, {"10|100"}},
      {u"", 11, false, 4, {"11|110"}},
      {u"UPDATE Orders SET Amount = 1 WHERE Id = 12", 12, false, 5, {"12|1"}},
      {u"DELETE FROM Orders WHERE Id = 13", 13, false, 6, {}},
      {u"", 14, false, 6, {"14|140"}},
  };
  const TWYVCursor* previous = nullptr;
  for (const TRun& run : runs) {
    SCOPED_TRACE(run.Key);
    if (!run.Other.empty()) other.Run(run.Other);
    if (run.Key == 0)
      Param(*point, 0).SetNull(true);
    else
      Param(*point, 0).AsInteger(run.Key);
    point->SetWantExecutionPlan(run.Plan);
    std::unique_ptr<TWYVCursor> cursor(point->Execute());
    ASSERT_NE(cursor, nullptr);
    // The same cursor, kept between the runs.
    if (previous != nullptr) {
      EXPECT_EQ(cursor.get(), previous);
    }
    previous = cursor.get();
    EXPECT_EQ(Rows(*cursor), run.Rows);
    auto* local = dynamic_cast<TWYVLocalCursor*>(cursor.get());
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(local->HeldLayerRuns(), run.HeldRuns);
  }
}

// A point SELECT run again after a run that showed its key's row goes
// straight to its key in the primary key (DirectProbeRuns); a run after a
// miss, a NULL or a plan, a query over a view and a text key take the
// general path. Each run shows what a new statement of the same text shows
// in its first run (the general path) and the rows listed: hits, a miss,
// NULL, values of other types that convert (SmallInt, LargeInt, text, a
// Float, a Float with a fraction (the parameter, typed Integer, takes
// it as 12), keys another session changed or
// deleted between the runs, and this session's own uncommitted insert,
// update and delete, then after their rollback.
TEST_F(StatementManagerTest, APointSelectRunAfterAHitProbesItsKeyDirectlyAndShowsWhatAFirstRunShows) {
  TOtherSession other(*Engine);
  FillOrders();
  Run(u"CREATE VIEW Big AS SELECT Id, Cust, Amount FROM Orders WHERE Amount > 0");
  Run(u"CREATE TABLE Codes (Code VARCHAR(10), N INTEGER, PRIMARY KEY (Code))");
  Insert(u"Codes", {{u"a", u"1"}, {u"b", u"2"}, {u"c", u"3"}});
  struct TStep {
    std::u16string_view Other;  // another session's statement first
    int32_t Transaction;        // 1: a transaction started, -1: rolled back, first
    std::u16string_view Own;    // then this session's statement
    // "i" an Integer, "m" a SmallInt, "l" a LargeInt, "s" a text, "f" a
    // Float, "n" NULL
    std::u16string_view Value;
    bool Plan;
    std::vector<std::string> Rows;
    int64_t Direct;  // the key statement's direct runs after the step
  };
  const TStep steps[] = {
      {u"", 0, u"", u"i7", false, {"7|c7|70"}, 0},
      {u"", 0, u"", u"i8", false, {"8|c8|80"}, 1},
      {u"", 0, u"", u"i500", false, {}, 2},
      {u"", 0, u"", u"i9", false, {"9|c9|90"}, 2},
      {u"", 0, u"", u"n", false, {}, 3},
      {u"", 0, u"", u"m9", false, {"9|c9|90"}, 3},
      {u"", 0, u"", u"l10", false, {"10|c10|100"}, 4},
      {u"", 0, u"", u"s11", false, {"11|c11|110"}, 5},
      {u"", 0, u"", u"f12", false, {"12|c12|120"}, 6},
      {u"", 0, u"", u"f12.5", false, {"12|c12|120"}, 7},
      {u"", 0, u"", u"i13", false, {"13|c13|130"}, 8},
      {u"", 0, u"", u"i14", true, {"14|c14|140"}, 8},
      {u"", 0, u"", u"i15", false, {"15|c15|150"}, 8},
      {u"UPDATE Orders SET Amount = 5 WHERE Id = 16", 0, u"", u"i16", false, {"16|c16|5"}, 9},
      {u"DELETE FROM Orders WHERE Id = 17", 0, u"", u"i17", false, {}, 10},
      {u"UPDATE Orders SET Id = 600 WHERE Id = 18", 0, u"", u"i18", false, {}, 10},
      {u"", 0, u"", u"i600", false, {"600|c18|180"}, 10},
      {u"", 1, u"INSERT INTO Orders VALUES (800, 'own', 8)", u"i800", false, {"800|own|8"}, 11},
      {u"", 0, u"UPDATE Orders SET Amount = 9 WHERE Id = 19", u"i19", false, {"19|c19|9"}, 12},
      {u"", 0, u"DELETE FROM Orders WHERE Id = 20", u"i20", false, {}, 13},
      {u"", 0, u"", u"i21", false, {"21|c21|210"}, 13},
      {u"", -1, u"", u"i800", false, {}, 14},
      {u"", 0, u"", u"i19", false, {"19|c19|190"}, 14},
      {u"", 0, u"", u"i20", false, {"20|c20|200"}, 15},
  };
  std::unique_ptr<TWYVStatementManager> point = Prepare(u"SELECT Id, Cust, Amount FROM Orders WHERE Id = ?");
  std::unique_ptr<TWYVStatementManager> overView = Prepare(u"SELECT Id, Cust, Amount FROM Big WHERE Id = ?");
  std::unique_ptr<TWYVStatementManager> byCode = Prepare(u"SELECT Code, N FROM Codes WHERE Code = ?");
  int64_t viewDirect = 0;
  int64_t codeDirect = 0;
  const auto setValue = [](TWYVStatementManager& Statement, std::u16string_view Value) {
    const std::u16string digits(Value.substr(1));
    TWYVParamValue& param = Param(Statement, 0);
    switch (Value[0]) {
      case u'n': param.SetNull(true); break;
      case u'm': param.AsSmallInt(int16_t(std::stoi(U8(digits)))); break;
      case u'l': param.AsLargeInt(std::stoll(U8(digits))); break;
      case u's': param.AsString(digits); break;
      case u'f': param.AsDouble(std::stod(U8(digits))); break;
      default: param.AsInteger(std::stoi(U8(digits))); break;
    }
  };
  const auto directRuns = [](TWYVCursor* Cursor) {
    auto* local = dynamic_cast<TWYVLocalCursor*>(Cursor);
    return local != nullptr ? local->DirectProbeRuns() : int64_t(0);
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(U8(std::u16string(step.Value)));
    if (!step.Other.empty()) other.Run(step.Other);
    if (step.Transaction > 0) Db->StartTransaction({}, -1);
    if (step.Transaction < 0) Db->Rollback();
    if (!step.Own.empty()) delete Prepare(step.Own)->Execute();
    std::unique_ptr<TWYVStatementManager> first = Prepare(u"SELECT Id, Cust, Amount FROM Orders WHERE Id = ?");
    setValue(*first, step.Value);
    const std::vector<std::string> general = RunRows(*first);
    setValue(*point, step.Value);
    point->SetWantExecutionPlan(step.Plan);
    std::unique_ptr<TWYVCursor> cursor(point->Execute());
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(Rows(*cursor), step.Rows);
    EXPECT_EQ(general, step.Rows);
    EXPECT_EQ(directRuns(cursor.get()), step.Direct);
    cursor.reset();
    setValue(*overView, step.Value);
    std::unique_ptr<TWYVCursor> viewed(overView->Execute());
    ASSERT_NE(viewed, nullptr);
    EXPECT_EQ(Rows(*viewed), step.Rows);
    viewDirect += directRuns(viewed.get());
    viewed.reset();
    Param(*byCode, 0).AsString(step.Value[0] == u'n' ? u"b" : u"a");
    std::unique_ptr<TWYVCursor> coded(byCode->Execute());
    ASSERT_NE(coded, nullptr);
    EXPECT_EQ(Rows(*coded), (std::vector<std::string>{step.Value[0] == u'n' ? "b|2" : "a|1"}));
    codeDirect = directRuns(coded.get());
  }
  EXPECT_EQ(viewDirect, 0);
  EXPECT_EQ(codeDirect, 0);
}

// A point SELECT run again after a hit searches its key straight in its
// index (DirectProbeRuns) by the steps of a first run's general pass: each
// run, a direct one or not, shows or raises what a new statement of the
// same text shows or raises in its first run with that value: keys given
// as text, as a text that is no number, as a number past the key's type,
// NULL, a hit after a failed run and after a NULL, a key given by an
// expression of the parameter (evaluated in the filter's own context) or
// by a constant, and a key of a case-insensitive index (which takes the
// general path: its key is not exact).
TEST_F(StatementManagerTest, ADirectKeySearchShowsOrRaisesWhatAFirstRunDoes) {
  FillOrders();
  Run(u"CREATE TABLE Names (Id INTEGER, S VARCHAR(8) COLLATE UNI_CI, PRIMARY KEY (Id))");
  Run(u"CREATE INDEX ByS ON Names (S COLLATE UNI_CI)");
  Insert(u"Names", {{u"1", u"Abc"}, {u"2", u"abd"}, {u"3", u"x"}});
  struct TStep {
    std::u16string_view Text;
    // "i" an Integer, "l" a LargeInt, "s" a text, "f" a Float, "n" NULL,
    // nothing: no parameter
    std::u16string_view Value;
    std::string Outcome;  // the rows, or "! " and the error
    int64_t Direct;       // the statement's direct runs after the step
  };
  const std::u16string_view byId = u"SELECT Id, Cust FROM Orders WHERE Id = ?";
  const std::u16string_view byName = u"SELECT Id, S FROM Names WHERE S = ?";
  const std::u16string_view bySum = u"SELECT Id, Cust FROM Orders WHERE Id = ? + 1";
  const std::u16string_view byAbs = u"SELECT Id, Cust FROM Orders WHERE Id = ABS(?)";
  const std::u16string_view byConstant = u"SELECT Id, Cust FROM Orders WHERE Id = 5";
  // The key converted from the operand's type by the index's key build.
  const TStep steps[] = {
      {byId, u"i7", "7|c7", 0},
      {byId, u"s8", "8|c8", 1},
      {byId, u"sx9", "! 1011 An error occurred with the parameter Parameter1 (A conversion error occurred with the "
                     "value x9)", -1},
      {byId, u"i9", "9|c9", 2},
      {byId, u"l4294967305", "! 1011 An error occurred with the parameter Parameter1 (The value 4294967305 is out "
                             "of the range of permissible values for the Integer type)", -1},
      {byId, u"i10", "10|c10", 3},
      {byId, u"n", "", 4},
      {byId, u"i11", "11|c11", 4},
      {bySum, u"i7", "8|c8", 0},
      {bySum, u"i8", "9|c9", 1},
      {bySum, u"n", "", 2},
      {bySum, u"s9", "10|c10", 2},
      {bySum, u"i600", "", 3},
      {bySum, u"i3", "4|c4", 3},
      {byAbs, u"i-6", "6|c6", 0},
      {byAbs, u"i12", "12|c12", 1},
      {byAbs, u"i-13", "13|c13", 2},
      {byConstant, u"", "5|c5", 0},
      {byConstant, u"", "5|c5", 1},
      {byName, u"sABC", "1|Abc", 0},
      {byName, u"sabd", "2|abd", 0},
      {byName, u"sX", "3|x", 0},
      {byName, u"n", "", 0},
  };
  const auto setValue = [](TWYVStatementManager& Statement, std::u16string_view Value) {
    if (Value.empty()) return;  // no parameter
    const std::u16string rest(Value.substr(1));
    TWYVParamValue& param = Param(Statement, 0);
    switch (Value[0]) {
      case u'n': param.SetNull(true); break;
      case u'l': param.AsLargeInt(std::stoll(U8(rest))); break;
      case u's': param.AsString(rest); break;
      case u'f': param.AsDouble(std::stod(U8(rest))); break;
      default: param.AsInteger(std::stoi(U8(rest))); break;
    }
  };
  std::map<std::u16string_view, std::unique_ptr<TWYVStatementManager>> kept;
  const auto outcome = [&](TWYVStatementManager& Statement, std::u16string_view Value, int64_t* Direct) {
    return OutcomeOf(
        [&] {
          setValue(Statement, Value);
          std::unique_ptr<TWYVCursor> cursor(Statement.Execute());
          std::string rows;
          for (const std::string& row : cursor != nullptr ? Rows(*cursor) : std::vector<std::string>{})
            rows += (rows.empty() ? "" : ";") + row;
          auto* local = dynamic_cast<TWYVLocalCursor*>(cursor.get());
          if (Direct != nullptr && local != nullptr) *Direct = local->DirectProbeRuns();
          return rows;
        },
        "! ");
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(U8(std::u16string(step.Text)) + " " + U8(std::u16string(step.Value)));
    std::unique_ptr<TWYVStatementManager>& statement = kept[step.Text];
    if (statement == nullptr) statement = Prepare(step.Text);
    std::unique_ptr<TWYVStatementManager> first = Prepare(step.Text);
    const std::string general = outcome(*first, step.Value, nullptr);
    int64_t direct = -1;
    EXPECT_EQ(outcome(*statement, step.Value, &direct), general);
    EXPECT_EQ(general, step.Outcome);
    if (direct >= 0) {
      EXPECT_EQ(direct, step.Direct);
    }
  }
}

// A point SELECT's run that searched its key straight in its index shows
// its row with the layer's key ranges waiting (OneKeyRangesWaiting): a
// caller that reads the row, steps past it or back, or counts the rows
// leaves them unmade, and whatever reaches them (Last, the range's keys,
// a row number set, a filter of the caller's) makes them first
// (WaitingRangesMade). Each run, direct or not, shows and does what a new
// statement of the same text does in its first run with that value: a
// hit, a miss, NULL, a key given as text, after another session changed
// or deleted the row, inside a transaction after this session's own
// uncommitted change, and by a text key (whose layer is not held: the
// general path).
TEST_F(StatementManagerTest, ADirectKeyRunMakesItsKeyRangesOnlyWhenSomethingReachesThem) {
  TOtherSession other(*Engine);
  FillOrders();
  Run(u"CREATE TABLE Codes (Code VARCHAR(10), N INTEGER, PRIMARY KEY (Code))");
  Insert(u"Codes", {{u"a", u"1"}, {u"b", u"2"}, {u"c", u"3"}});
  const std::u16string_view byId = u"SELECT Id, Cust, Amount FROM Orders WHERE Id = ?";
  const std::u16string_view byCode = u"SELECT Code, N FROM Codes WHERE Code = ?";
  struct TCase {
    std::u16string_view Text;
    std::u16string_view Other;  // another session's statement first
    std::u16string_view Own;    // then this session's, in a transaction rolled back after the case
    // "i" an Integer, "s" a text, "n" NULL
    std::u16string_view Value;
    std::u16string_view Move;
    std::string Outcome;
    bool Waiting;  // the ranges wait after the run
    int64_t Made;  // waiting ranges made by the caller's moves
  };
  const TCase cases[] = {
      {byId, u"", u"", u"i7", u"read", "first:B=7 next:E=7 ", true, 0},
      {byId, u"", u"", u"i8", u"prior", "first:B=8 prior:B=8 next:E=8 ", true, 0},
      {byId, u"", u"", u"i9", u"last", "first:B=9 last:E=9 prior:B=9 ", true, 1},
      {byId, u"", u"", u"i10", u"range", "first:B=10 range 10 ", true, 1},
      {byId, u"", u"", u"i11", u"count", "first:B=11 count 1 ", true, 0},
      {byId, u"", u"", u"i12", u"row number", "first:B=12 row number:B=12 next:E=12 ", true, 1},
      {byId, u"", u"", u"i13", u"filter", "first:B=13 filtered:B=13 next:E=13 ", true, 1},
      {byId, u"", u"", u"i500", u"read", "first:BE ", false, 0},
      {byId, u"", u"", u"n", u"count", "first:BE count 0 ", false, 0},
      {byId, u"", u"", u"s14", u"read", "first:B=14 next:E=14 ", true, 0},
      {byId, u"UPDATE Orders SET Amount = 5 WHERE Id = 15", u"", u"i15", u"read", "first:B=15 next:E=15 ", true, 0},
      {byId, u"DELETE FROM Orders WHERE Id = 16", u"", u"i16", u"read", "first:BE ", false, 0},
      {byId, u"", u"UPDATE Orders SET Amount = 9 WHERE Id = 17", u"i17", u"last", "first:B=17 last:E=17 prior:B=17 ",
       true, 1},
      {byId, u"", u"INSERT INTO Orders VALUES (800, 'own', 8)", u"i800", u"prior",
       "first:B=800 prior:B=800 next:E=800 ", true, 0},
      {byCode, u"", u"", u"sb", u"range", "first:B=b no range ", false, 0},
  };
  const auto setValue = [](TWYVStatementManager& Statement, std::u16string_view Value) {
    const std::u16string rest(Value.substr(1));
    TWYVParamValue& param = Param(Statement, 0);
    switch (Value[0]) {
      case u'n': param.SetNull(true); break;
      case u's': param.AsString(rest); break;
      default: param.AsInteger(std::stoi(U8(rest))); break;
    }
  };
  // The caller's moves from First, and what each shows.
  const auto play = [](TWYVCursor& Cursor, std::u16string_view Move) {
    std::unique_ptr<TWYVCursorRow> row = Cursor.CreateRow(/*CreateComputedColumns=*/true);
    const int32_t id = Cursor.CursorColumns().GetCursorColumn(0)->SourceColumn()->Position();
    std::string text;
    const auto state = [&](const std::string& Label) {
      text += Label + ":" + (Cursor.BoF() ? "B" : "") + (Cursor.EoF() ? "E" : "");
      if (!(Cursor.BoF() && Cursor.EoF())) {
        Cursor.GetCurrentRow(*row, /*LockIt=*/false);
        text += "=" + ToUtf8(row->Values().Items(id)->AsString());
      }
      text += " ";
    };
    Cursor.First();
    state("first");
    const bool none = Cursor.BoF() && Cursor.EoF();
    if (Move == u"read" && !none) {
      Cursor.Next();
      state("next");
    } else if (Move == u"prior") {
      Cursor.Prior();
      state("prior");
      Cursor.Next();
      state("next");
    } else if (Move == u"last") {
      Cursor.Last();
      state("last");
      Cursor.Prior();
      state("prior");
    } else if (Move == u"range") {
      TWYVKeyValues* start = Cursor.GetRangeStartValues();
      text += start != nullptr && start->Count() > 0 && Cursor.RangeInEffect()
                  ? "range " + ToUtf8(start->Items(0)->AsString()) + " "
                  : "no range ";
    } else if (Move == u"count") {
      text += "count " + std::to_string(Cursor.RowCount()) + " ";
    } else if (Move == u"row number") {
      Cursor.SetRowNumber(Cursor.GetRowNumber());
      state("row number");
      Cursor.Next();
      state("next");
    } else if (Move == u"filter") {
      const int32_t filter = Cursor.CreateFilter(u"Amount > 100", /*CaseInsensitiveMatch=*/false,
                                                 /*NoPartialMatch=*/false, /*OptimizationCosts=*/false);
      Cursor.ActivateFilter(filter);
      Cursor.First();
      state("filtered");
      Cursor.Next();
      state("next");
    }
    // The row goes back to its cursor (kept for the next run) first.
    row.reset();
    return text;
  };
  std::map<std::u16string_view, std::unique_ptr<TWYVStatementManager>> kept;
  for (const TCase& step : cases) {
    SCOPED_TRACE(U8(std::u16string(step.Value)) + " " + U8(std::u16string(step.Move)));
    std::unique_ptr<TWYVStatementManager>& statement = kept[step.Text];
    if (statement == nullptr) statement = Prepare(step.Text);
    // A hit first: its layer is held for the case's run.
    setValue(*statement, step.Text == byId ? u"i3" : u"sa");
    EXPECT_EQ(RunRows(*statement).size(), 1u);
    if (!step.Other.empty()) other.Run(step.Other);
    if (!step.Own.empty()) {
      Db->StartTransaction({}, -1);
      delete Prepare(step.Own)->Execute();
    }
    std::unique_ptr<TWYVStatementManager> first = Prepare(step.Text);
    setValue(*first, step.Value);
    std::unique_ptr<TWYVCursor> general(first->Execute());
    ASSERT_NE(general, nullptr);
    EXPECT_EQ(play(*general, step.Move), step.Outcome);
    general.reset();
    setValue(*statement, step.Value);
    std::unique_ptr<TWYVCursor> cursor(statement->Execute());
    ASSERT_NE(cursor, nullptr);
    auto* local = dynamic_cast<TWYVLocalCursor*>(cursor.get());
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(local->OneKeyRangesWaiting(), step.Waiting);
    const int64_t made = local->WaitingRangesMade();
    EXPECT_EQ(play(*cursor, step.Move), step.Outcome);
    EXPECT_EQ(local->WaitingRangesMade() - made, step.Made);
    cursor.reset();
    if (!step.Own.empty()) Db->Rollback();
    if (!step.Other.empty()) FillOrders();
  }
}

// Every move from a point SELECT's First (its one row read without the
// index walk, the index position waiting) ends where the same moves of
// the SELECT by "Id BETWEEN ? AND ?" of that key end: steps past either
// end and back, Last, a row number set, a bookmark, a sequence number,
// the row's own update, a filter and a range of the caller's, a key
// found, a key missing and a NULL key. The table holds enough rows for a
// one-row selection to be walked as a key range.
TEST_F(StatementManagerTest, MovesFromAPointSelectsFirstEndWhereARangesEnd) {
  FillOrders();
  const auto script = [&](std::u16string_view Text) {
    std::vector<std::string> seen;
    std::unique_ptr<TWYVStatementManager> statement = Prepare(Text);
    statement->SetWantLiveResult(true);
    for (const int32_t key : {7, 120, 1, 500, 0}) {
      for (int32_t move = 0; move < 11; ++move) {
        for (int32_t i = 0; i < statement->ParamValues().Count(); ++i) {
          if (key == 0)
            Param(*statement, i).SetNull(true);
          else
            Param(*statement, i).AsInteger(key);
        }
        std::unique_ptr<TWYVCursor> cursor(statement->Execute());
        if (cursor == nullptr) {
          seen.push_back("no cursor");
          continue;
        }
        std::unique_ptr<TWYVCursorRow> row = cursor->CreateRow(/*CreateComputedColumns=*/true);
        const int32_t id = cursor->CursorColumns().GetCursorColumn(0)->SourceColumn()->Position();
        const auto state = [&](const std::string& Label) {
          std::string text = Label + ":" + (cursor->BoF() ? "B" : "") + (cursor->EoF() ? "E" : "");
          if (!(cursor->BoF() && cursor->EoF())) {
            cursor->GetCurrentRow(*row, /*LockIt=*/false);
            text += "=" + ToUtf8(row->Values().Items(id)->AsString());
          }
          seen.push_back(text);
        };
        cursor->First();
        state("first");
        switch (move) {
          case 0: cursor->Next(); state("next"); cursor->Prior(); state("prior"); break;
          case 1: cursor->Prior(); state("prior"); cursor->Next(); state("next"); break;
          case 2: cursor->Last(); state("last"); cursor->Prior(); state("prior"); break;
          case 3: seen.push_back("count " + std::to_string(cursor->RowCount())); break;
          case 4: {
            if (cursor->EoF()) break;
            cursor->SetRowNumber(cursor->GetRowNumber());
            state("row number");
            cursor->Next();
            state("next");
            break;
          }
          case 5: {
            if (cursor->EoF()) break;
            cursor->GetCurrentRow(*row, /*LockIt=*/false);
            row->ResetBookmarkValues();
            cursor->Next();
            seen.push_back(cursor->SetToBookmark(row->BookmarkValues()) ? "bookmark found" : "bookmark missing");
            state("bookmark");
            break;
          }
          case 6: cursor->SetToSequenceNumber(1); state("sequence 1"); cursor->Next(); state("next"); break;
          case 7: {
            if (cursor->EoF()) break;
            cursor->GetCurrentRow(*row, /*LockIt=*/true);
            row->Values().Items(id + 2)->AsInteger(key * 100 + 1);
            cursor->Update(*row);
            state("own update");
            cursor->First();
            state("first again");
            break;
          }
          case 8: {
            const int32_t filter = cursor->CreateFilter(u"Amount > 100", /*CaseInsensitiveMatch=*/false,
                                                      /*NoPartialMatch=*/false, /*OptimizationCosts=*/false);
            cursor->ActivateFilter(filter);
            cursor->First();
            state("filtered");
            cursor->Next();
            state("next");
            break;
          }
          case 9: {
            TWYVKeyValues* start = cursor->GetRangeStartValues();
            seen.push_back(start != nullptr ? "range shown" : "no range shown");
            cursor->Prior();
            state("prior");
            cursor->First();
            state("first again");
            break;
          }
          default: {
            cursor->Next();
            cursor->First();
            state("first again");
            cursor->Next();
            state("next");
            break;
          }
        }
        // The row goes back to its cursor (kept for the next run) first.
        row.reset();
      }
    }
    return seen;
  };
  const std::vector<std::string> byKey = script(u"SELECT Id, Cust, Amount FROM Orders WHERE Id = ?");
  const std::vector<std::string> byRange = script(u"SELECT Id, Cust, Amount FROM Orders WHERE Id BETWEEN ? AND ?");
  EXPECT_EQ(byKey, byRange);
  EXPECT_NE(std::find(byKey.begin(), byKey.end(), "first:B=7"), byKey.end());
  EXPECT_NE(std::find(byKey.begin(), byKey.end(), "first:B=120"), byKey.end());
  EXPECT_NE(std::find(byKey.begin(), byKey.end(), "own update:=1"), byKey.end());
}

// Prepared queries run again see every change another session made
// between their runs, whichever way their result comes: a kept result
// over one table and over two (produced again only when a source
// changed), and a live point query by the key (its result cursor kept
// between runs). No run leaves a lock behind: the other session's writes
// after each run succeed.
TEST_F(StatementManagerTest, PreparedQueriesRunAgainSeeAnotherSessionsChangesBetweenRuns) {
  TOtherSession other(*Engine);
  std::unique_ptr<TWYVStatementManager> count = Prepare(u"SELECT COUNT(*) FROM Orders");
  std::unique_ptr<TWYVStatementManager> pairs = Prepare(u"SELECT COUNT(*) FROM Orders, Log");
  std::unique_ptr<TWYVStatementManager> point = Prepare(u"SELECT Id, Amount FROM Orders WHERE Id = ?");
  point->SetWantLiveResult(true);
  struct TStep {
    std::u16string_view Other;  // the other session's statement first
    int32_t Key;                // the point query's parameter
    std::vector<std::string> Count, Pairs, Point;
  };
  const TStep steps[] = {
      {u"", 2, {"4"}, {"0"}, {"2|20"}},
      {u"", 2, {"4"}, {"0"}, {"2|20"}},
      {u"UPDATE Orders SET Amount = 21 WHERE Id = 2", 2, {"4"}, {"0"}, {"2|21"}},
      {u"INSERT INTO Log VALUES (1, 'a')", 2, {"4"}, {"4"}, {"2|21"}},
      {u"DELETE FROM Orders WHERE Id = 2", 2, {"3"}, {"3"}, {}},
      {u"INSERT INTO Orders VALUES (9, 'zz', 90)", 9, {"4"}, {"4"}, {"9|90"}},
      {u"", 9, {"4"}, {"4"}, {"9|90"}},
      {u"INSERT INTO Orders VALUES (2, 'bb', 22)", 2, {"5"}, {"5"}, {"2|22"}},
      {u"DELETE FROM Log", 3, {"5"}, {"0"}, {"3|30"}},
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(U8(std::u16string(step.Other)) + " / " + std::to_string(step.Key));
    if (!step.Other.empty()) other.Run(step.Other);
    EXPECT_EQ(RunRows(*count), step.Count);
    EXPECT_EQ(RunRows(*pairs), step.Pairs);
    Param(*point, 0).AsInteger(step.Key);
    EXPECT_EQ(RunRows(*point), step.Point);
  }
  EXPECT_TRUE(point->LiveResult());
}

// A live result's filter taken up again by the next run selects by that
// run's values, whatever the condition holds around its parameters (a
// function, an OR, a subquery that reads one) and whatever the caller puts
// into them (text converted, NULL, a value again).
TEST_F(StatementManagerTest, ATakenUpFilterSelectsByEachRunsParameters) {
  struct TRun {
    const char16_t* Key;  // nullptr: NULL
    const char16_t* Cust;
    std::vector<std::string> Rows;
  };
  struct TCase {
    std::u16string_view Text;
    std::vector<TRun> Runs;
  };
  const TCase cases[] = {
      {u"SELECT Id FROM Orders WHERE Id = ABS(?) AND Cust <> ?",
       {{u"-2", u"zz", {"2"}}, {u"3", u"cc", {}}, {u"3", u"zz", {"3"}}, {nullptr, u"zz", {}}, {u"4", u"zz", {"4"}}}},
      {u"SELECT Id FROM Orders WHERE Id = ? OR Cust = ?",
       {{u"1", u"bb", {"1", "2"}}, {u"3", u"none", {"3"}}, {nullptr, u"aa", {"1", "4"}}, {u"2", u"bb", {"2"}}}},
      {u"SELECT Id FROM Orders WHERE Id = ? AND Amount >= (SELECT MIN(Amount) FROM Orders WHERE Cust = ?)",
       {{u"1", u"aa", {"1"}}, {u"1", u"bb", {}}, {u"3", u"bb", {"3"}}, {u"4", nullptr, {}}, {u"4", u"cc", {"4"}}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(U8(std::u16string(c.Text)));
    std::unique_ptr<TWYVStatementManager> statement = Prepare(c.Text);
    statement->SetWantLiveResult(true);
    for (const TRun& run : c.Runs) {
      SCOPED_TRACE(run.Key != nullptr ? U8(std::u16string(run.Key)) : std::string("NULL"));
      if (run.Key != nullptr)
        Param(*statement, 0).AsString(run.Key);
      else
        Param(*statement, 0).SetNull(true);
      if (run.Cust != nullptr)
        Param(*statement, 1).AsString(run.Cust);
      else
        Param(*statement, 1).SetNull(true);
      EXPECT_EQ(RunRows(*statement), run.Rows);
    }
  }
}

// A result of one row found by its key, positioned by its query: the
// caller's First stands on that row as it is now (another session's commit
// since the query's First shown), after a walk to the end and back, after
// a step, and again for each run.
TEST_F(StatementManagerTest, TheCallersFirstOnAOneKeyResultShowsTheRowAsItIsNow) {
  TOtherSession other(*Engine);
  std::unique_ptr<TWYVStatementManager> point = Prepare(u"SELECT Id, Amount FROM Orders WHERE Id = ?");
  point->SetWantLiveResult(true);
  const auto run = [&](int32_t Key) { return RunWithKey(*point, Key); };
  std::unique_ptr<TWYVCursor> cursor = run(2);
  EXPECT_EQ(Rows(*cursor), (std::vector<std::string>{"2|20"}));
  EXPECT_EQ(Rows(*cursor), (std::vector<std::string>{"2|20"}));
  other.Run(u"UPDATE Orders SET Amount = 21 WHERE Id = 2");
  EXPECT_EQ(Rows(*cursor), (std::vector<std::string>{"2|21"}));
  cursor.reset();
  cursor = run(3);
  other.Run(u"UPDATE Orders SET Amount = 31 WHERE Id = 3");
  EXPECT_EQ(Rows(*cursor), (std::vector<std::string>{"3|31"}));
  cursor->First();
  cursor->Next();
  EXPECT_TRUE(cursor->EoF());
  EXPECT_EQ(Rows(*cursor), (std::vector<std::string>{"3|31"}));
  cursor.reset();
  cursor = run(1);
  other.Run(u"DELETE FROM Orders WHERE Id = 1");
  EXPECT_EQ(Rows(*cursor), (std::vector<std::string>{}));
  cursor.reset();
  EXPECT_EQ(Rows(*run(4)), (std::vector<std::string>{"4|40"}));
  EXPECT_EQ(Rows(*run(1)), (std::vector<std::string>{}));
}

// A held result keeps selecting by the values its run was executed with,
// through rebuilds after another session's changes, while later runs of
// the same statement (whose parameter copies may be made again in place
// once no held result reads them) select by theirs.
TEST_F(StatementManagerTest, AHeldPointResultKeepsItsRunsValuesWhileLaterRunsTakeTheirs) {
  TOtherSession other(*Engine);
  std::unique_ptr<TWYVStatementManager> point = Prepare(u"SELECT Id, Amount FROM Orders WHERE Id = ?");
  point->SetWantLiveResult(true);
  const auto run = [&](int32_t Key) { return RunWithKey(*point, Key); };
  EXPECT_EQ(Rows(*run(1)), (std::vector<std::string>{"1|10"}));
  EXPECT_EQ(Rows(*run(3)), (std::vector<std::string>{"3|30"}));
  std::unique_ptr<TWYVCursor> held = run(1);
  std::unique_ptr<TWYVCursor> second = run(2);
  other.Run(u"UPDATE Orders SET Amount = Amount + 1");
  EXPECT_EQ(Rows(*held), (std::vector<std::string>{"1|11"}));
  EXPECT_EQ(Rows(*second), (std::vector<std::string>{"2|21"}));
  second.reset();
  EXPECT_EQ(Rows(*run(4)), (std::vector<std::string>{"4|41"}));
  other.Run(u"UPDATE Orders SET Amount = Amount + 1");
  EXPECT_EQ(Rows(*held), (std::vector<std::string>{"1|12"}));
  Param(*point, 0).AsString(u"3");
  EXPECT_EQ(RunRows(*point), (std::vector<std::string>{"3|32"}));
  Param(*point, 0).SetNull(true);
  EXPECT_EQ(RunRows(*point), (std::vector<std::string>{}));
  EXPECT_EQ(Rows(*run(2)), (std::vector<std::string>{"2|22"}));
  other.Run(u"DELETE FROM Orders WHERE Id = 1");
  EXPECT_EQ(Rows(*held), (std::vector<std::string>{}));
  EXPECT_EQ(Rows(*run(2)), (std::vector<std::string>{"2|22"}));
}

// A prepared query's result cursor, kept between runs, lends its caller
// one row at a time: a row freed while the cursor lives is the next run's
// row, as new (NULL values, header fields 0) whatever the caller did to it;
// a row asked for while one is out is the caller's own; a row freed after
// its cursor went with its query, or after a row freed while the cursor
// was parked, touches nothing of it (ASan checks the first).
TEST_F(StatementManagerTest, AResultCursorLendsItsRowBackToTheNextRunAsNew) {
  std::unique_ptr<TWYVStatementManager> point = Prepare(u"SELECT Id, Cust, Amount FROM Orders WHERE Id = ?");
  point->SetWantLiveResult(true);
  const auto run = [&](int32_t Key) { return RunWithKey(*point, Key); };
  // The current row's values as text, NULL as "-".
  const auto read = [](TWYVCursor& Cursor, TWYVCursorRow& Row) {
    Cursor.First();
    if (Cursor.EoF()) return std::string("eof");
    Cursor.GetCurrentRow(Row, /*LockIt=*/false);
    std::string text;
    for (int32_t i = 0; i < Row.Values().Count(); ++i) {
      TWYVValue* value = Row.Values().Items(i);
      text += (i > 0 ? "|" : "") + (value->Null() ? std::string("-") : ToUtf8(value->AsString()));
    }
    return text;
  };
  const auto isNew = [](TWYVCursorRow& Row) {
    for (int32_t i = 0; i < Row.Values().Count(); ++i)
      if (!Row.Values().Items(i)->Null()) return false;
    return Row.Number() == 0 && Row.Status() == 0 && Row.Version() == 0 && !Row.Values().Modified();
  };
  std::unique_ptr<TWYVCursor> cursor = run(2);
  std::unique_ptr<TWYVCursorRow> row = cursor->CreateRow(/*CreateComputedColumns=*/true);
  const std::string two = read(*cursor, *row);
  EXPECT_NE(two.find("|2|bb|20"), std::string::npos) << two;
  // The caller writes into the row before it gives it back.
  row->Values().Items(row->Values().Count() - 1)->AsInteger(99);
  row->SetNumber(77);
  const TWYVCursorRow* lent = row.get();
  row.reset();
  cursor.reset();
  cursor = run(3);
  row = cursor->CreateRow(/*CreateComputedColumns=*/true);
  EXPECT_EQ(row.get(), lent);
  EXPECT_TRUE(isNew(*row));
  // A second row while the first is out is a row of its own.
  std::unique_ptr<TWYVCursorRow> other = cursor->CreateRow(/*CreateComputedColumns=*/true);
  EXPECT_NE(other.get(), lent);
  EXPECT_TRUE(isNew(*other));
  EXPECT_NE(read(*cursor, *row).find("|3|cc|30"), std::string::npos);
  EXPECT_NE(read(*cursor, *other).find("|3|cc|30"), std::string::npos);
  other.reset();
  // The row outlives the cursor's free (parked): it goes back to the parked
  // cursor, and the next run lends it again.
  cursor.reset();
  row.reset();
  cursor = run(9);
  row = cursor->CreateRow(/*CreateComputedColumns=*/true);
  EXPECT_EQ(row.get(), lent);
  EXPECT_EQ(read(*cursor, *row), "eof");
  cursor.reset();
  cursor = run(4);
  EXPECT_NE(read(*cursor, *row).find("|4|aa|40"), std::string::npos);
  // Cursor and query gone before the row: freeing the row frees only it.
  cursor.reset();
  point.reset();
  row.reset();
  EXPECT_EQ(Select(u"SELECT Id FROM Orders WHERE Id = 4"), (std::vector<std::string>{"4"}));
}

// The steps along a result of one row and of two: forwards to the end
// (which leaves the last row current), one step back from there, backwards
// from the last row to the start and one step on, every move showing the
// rows in the query's order, for one row kept by a key, a range or a
// condition on another column, in either order.
TEST_F(StatementManagerTest, StepsAlongAResultOfOneRowEndAfterThatRow) {
  struct TCase {
    std::u16string_view Text;
    std::vector<std::string> Ids;  // the rows' keys in the query's order
  };
  const TCase cases[] = {
      {u"SELECT Id FROM Orders WHERE Id = 3", {"3"}},
      {u"SELECT Id FROM Orders WHERE Id >= 4", {"4"}},
      {u"SELECT Id FROM Orders WHERE Id BETWEEN 2 AND 2", {"2"}},
      {u"SELECT Id FROM Orders WHERE Id <= 1 ORDER BY Id DESC", {"1"}},
      {u"SELECT Id FROM Orders WHERE Cust = 'cc'", {"3"}},
      {u"SELECT Id FROM Orders WHERE Amount <= 10 ORDER BY Id DESC", {"1"}},
      {u"SELECT Id FROM Orders WHERE Id >= 3", {"3", "4"}},
      {u"SELECT Id FROM Orders WHERE Id >= 3 ORDER BY Id DESC", {"4", "3"}},
      {u"SELECT Id FROM Orders WHERE Cust = 'aa' ORDER BY Id DESC", {"4", "1"}},
      {u"SELECT Id FROM Orders WHERE Id = 7", {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(U8(std::u16string(c.Text)));
    std::unique_ptr<TWYVStatementManager> statement = Prepare(c.Text);
    std::unique_ptr<TWYVCursor> cursor(statement->Execute());
    ASSERT_NE(cursor, nullptr);
    std::unique_ptr<TWYVCursorRow> row = cursor->CreateRow(/*CreateComputedColumns=*/true);
    const int32_t position = cursor->CursorColumns().GetCursorColumn(0)->SourceColumn()->Position();
    auto id = [&] {
      cursor->GetCurrentRow(*row, /*LockIt=*/false);
      return row->Number() == 0 ? std::string("none") : U8(row->Values().Items(position)->AsString());
    };
    std::vector<std::string> forwards, backwards;
    cursor->First();
    for (int32_t guard = 0; !cursor->EoF() && guard < 10; ++guard) {
      forwards.push_back(id());
      cursor->Next();
    }
    EXPECT_EQ(forwards, c.Ids);
    EXPECT_TRUE(cursor->EoF());
    if (!c.Ids.empty()) {
      // The end leaves the cursor on the last row: a step back goes to the
      // row before it, or to the start.
      EXPECT_EQ(id(), c.Ids.back());
      cursor->Prior();
      if (c.Ids.size() > 1)
        EXPECT_EQ(id(), c.Ids[c.Ids.size() - 2]);
      else
        EXPECT_TRUE(cursor->BoF());
    }
    cursor->Last();
    for (int32_t guard = 0; !cursor->BoF() && guard < 10; ++guard) {
      backwards.insert(backwards.begin(), id());
      cursor->Prior();
    }
    EXPECT_EQ(backwards, c.Ids);
    EXPECT_TRUE(cursor->BoF());
    if (!c.Ids.empty()) {
      cursor->Next();
      EXPECT_EQ(id(), c.Ids.size() > 1 ? c.Ids[1] : c.Ids[0]);
      EXPECT_EQ(cursor->EoF(), c.Ids.size() == 1);
    }
    EXPECT_EQ(cursor->RowCount(), int32_t(c.Ids.size()));
  }
}

// First on a live result the query left on its first row: each First shows
// the first row as the result stands then, after another session's delete,
// insert and update of the first row, after this cursor's own insert and
// after steps away and back.
TEST_F(StatementManagerTest, FirstShowsTheFirstRowAsTheResultStandsThen) {
  struct TStep {
    std::u16string_view Other;  // the other session's statement first
    int32_t Moves;              // then this cursor's Next (> 0) or Last and Prior (< 0) steps
    std::u16string_view Own;    // a key this cursor inserts (with Cust 'zz')
    std::string Ascending, Descending;  // the key First shows then, by Id and by Id descending
  };
  const TStep steps[] = {
      {u"", 0, u"", "1", "4"},
      {u"DELETE FROM Orders WHERE Id IN (1, 4)", 0, u"", "2", "3"},
      {u"INSERT INTO Orders VALUES (0, 'aa', 1)", 0, u"", "0", "3"},
      {u"INSERT INTO Orders VALUES (8, 'aa', 1)", 0, u"", "0", "8"},
      {u"UPDATE Orders SET Id = Id + 9 WHERE Id IN (0, 8)", 0, u"", "2", "17"},
      {u"", 2, u"", "2", "17"},
      {u"", -2, u"", "2", "17"},
      {u"", 0, u"1", "1", "17"},
      {u"", 0, u"20", "1", "20"},
  };
  int32_t live = 0;
  for (const bool descending : {false, true}) {
    SCOPED_TRACE(descending ? "descending" : "ascending");
    delete Prepare(u"DELETE FROM Orders")->Execute();
    Insert(u"Orders", {{u"1", u"aa", u"10"}, {u"2", u"bb", u"20"}, {u"3", u"cc", u"30"}, {u"4", u"aa", u"40"}});
    std::unique_ptr<TWYVStatementManager> statement = Prepare(
        descending ? u"SELECT Id, Cust FROM Orders WHERE Id >= 0 ORDER BY Id DESC" : u"SELECT Id, Cust FROM Orders WHERE Id >= 0");
    statement->SetWantLiveResult(true);
    std::unique_ptr<TWYVCursor> cursor(statement->Execute());
    ASSERT_NE(cursor, nullptr);
    // A sorted copy shows the rows of its run only.
    if (!statement->LiveResult()) continue;
    ++live;
    std::unique_ptr<TWYVCursorRow> row = cursor->CreateRow(/*CreateComputedColumns=*/true);
    const int32_t position = cursor->CursorColumns().GetCursorColumn(0)->SourceColumn()->Position();
    TOtherSession other(*Engine);
    for (const TStep& step : steps) {
      SCOPED_TRACE(U8(std::u16string(step.Other)) + " moves " + std::to_string(step.Moves) + " own " +
                   U8(std::u16string(step.Own)));
      if (!step.Other.empty()) other.Run(step.Other);
      if (step.Moves < 0) cursor->Last();
      for (int32_t i = 0; i < std::abs(step.Moves); ++i) step.Moves > 0 ? cursor->Next() : cursor->Prior();
      if (!step.Own.empty()) {
        std::unique_ptr<TWYVCursorRow> added = cursor->CreateRow(/*CreateComputedColumns=*/true);
        cursor->InitializeRow(*added);
        added->Values().Items(position)->AsString(std::u16string(step.Own));
        added->Values().Items(cursor->CursorColumns().GetCursorColumn(1)->SourceColumn()->Position())->AsString(u"zz");
        cursor->Insert(*added);
      }
      cursor->First();
      ASSERT_FALSE(cursor->EoF());
      cursor->GetCurrentRow(*row, /*LockIt=*/false);
      EXPECT_EQ(U8(row->Values().Items(position)->AsString()), descending ? step.Descending : step.Ascending);
      EXPECT_TRUE(cursor->BoF());
    }
  }
  EXPECT_GE(live, 1);
}

// The column and index lists a freed result cursor leaves for the next
// cursor of its prepared query: the next cursor takes them over (while an
// earlier one is still open, a second one makes its own), and every cursor
// shows the query's own columns, names and rows, its expression and
// subquery columns evaluated for its own row, after another session's
// changes, for a NULL parameter and for an empty result as well.
TEST_F(StatementManagerTest, AResultCursorTakesOverTheListsOfItsQuerysFreedCursor) {
  Insert(u"Log", {{u"2", u"x"}});
  struct TCase {
    std::u16string_view Text;
    std::vector<std::string> Names;
    // Rows for the parameter 2, 4, 9, NULL before the other session's
    // changes, then for 2 and 9 after them.
    std::vector<std::string> Before[4];
    std::vector<std::string> After[2];
  };
  const TCase cases[] = {
      {u"SELECT Cust, Id FROM Orders WHERE Id = ?",
       {"Cust", "Id"},
       {{"bb|2"}, {"aa|4"}, {}, {}},
       {{"b2|2"}, {"ii|9"}}},
      {u"SELECT Id, Amount * 2 AS Twice, UPPER(Cust) FROM Orders WHERE Id = ?",
       {"Id", "Twice", "Expression"},
       {{"2|40|BB"}, {"4|80|AA"}, {}, {}},
       {{"2|40|B2"}, {"9|180|II"}}},
      {u"SELECT Id, (SELECT COUNT(*) FROM Log WHERE N = Orders.Id) AS Logged FROM Orders WHERE Id = ?",
       {"Id", "Logged"},
       {{"2|1"}, {"4|0"}, {}, {}},
       {{"2|1"}, {"9|2"}}},
  };
  auto names = [](TWYVCursor& Cursor) {
    std::vector<std::string> found;
    for (int32_t i = 0; i < Cursor.CursorColumns().Count(); ++i)
      found.push_back(U8(Cursor.CursorColumns().GetCursorColumn(i)->GetName()));
    return found;
  };
  auto kept = [](TWYVCursor& Cursor) { return Cursor.ListsKept(); };
  // The bookmark columns' names and the active index's.
  auto bookmark = [](TWYVCursor& Cursor) {
    std::string text = U8(Cursor.ActiveIndexName()) + ":";
    for (int32_t i = 0; i < Cursor.BookmarkColumns().Count(); ++i)
      text += " " + U8(Cursor.BookmarkColumns().GetIndexColumn(i)->GetName());
    return text;
  };
  delete Prepare(u"CREATE INDEX ByCust ON Orders (Cust)")->Execute();
  for (const TCase& c : cases) {
    SCOPED_TRACE(U8(std::u16string(c.Text)));
    delete Prepare(u"DELETE FROM Orders WHERE Id = 9")->Execute();
    delete Prepare(u"DELETE FROM Log WHERE N = 9")->Execute();
    delete Prepare(u"UPDATE Orders SET Cust = 'bb' WHERE Id = 2")->Execute();
    std::unique_ptr<TWYVStatementManager> statement = Prepare(c.Text);
    auto open = [&](std::u16string_view Value) {
      if (Value.empty())
        Param(*statement, 0).SetNull(true);
      else
        Param(*statement, 0).AsString(Value);
      return std::unique_ptr<TWYVCursor>(statement->Execute());
    };
    std::unique_ptr<TWYVCursor> first = open(u"2");
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(statement->LiveResult());
    EXPECT_FALSE(kept(*first));
    EXPECT_EQ(names(*first), c.Names);
    const std::string keyBookmark = bookmark(*first);
    // Open beside the first: lists of its own.
    std::unique_ptr<TWYVCursor> second = open(u"4");
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(kept(*second));
    EXPECT_EQ(Rows(*first), c.Before[0]);
    EXPECT_EQ(Rows(*second), c.Before[1]);
    first.reset();
    int32_t run = 0;
    for (std::u16string_view value : {u"2", u"4", u"9", u""}) {
      SCOPED_TRACE("run " + std::to_string(run));
      std::unique_ptr<TWYVCursor> again = open(value);
      ASSERT_NE(again, nullptr);
      EXPECT_TRUE(kept(*again));
      EXPECT_EQ(names(*again), c.Names);
      EXPECT_EQ(bookmark(*again), keyBookmark);
      EXPECT_EQ(Rows(*again), c.Before[run++]);
      // Freed on another index: the next cursor's bookmark is still the
      // query's index's.
      again->SetActiveIndexName(u"ByCust");
      EXPECT_EQ(bookmark(*again), "ByCust: Cust");
    }
    EXPECT_EQ(Rows(*second), c.Before[1]);
    second.reset();
    TOtherSession other(*Engine);
    other.Run(u"UPDATE Orders SET Cust = 'b2' WHERE Id = 2");
    other.Run(u"INSERT INTO Orders VALUES (9, 'ii', 90)");
    other.Run(u"INSERT INTO Log VALUES (9, 'y')");
    other.Run(u"INSERT INTO Log VALUES (9, 'z')");
    run = 0;
    for (std::u16string_view value : {u"2", u"9"}) {
      SCOPED_TRACE("after, run " + std::to_string(run));
      std::unique_ptr<TWYVCursor> again = open(value);
      ASSERT_NE(again, nullptr);
      EXPECT_TRUE(kept(*again));
      EXPECT_EQ(names(*again), c.Names);
      EXPECT_EQ(Rows(*again), c.After[run++]);
    }
    delete Prepare(u"UPDATE Orders SET Cust = 'bb' WHERE Id = 2")->Execute();
  }
}

// The cursors over a query's result table (a result kept while its table
// is unchanged, one made again on every run, one the held cursor of an
// earlier run keeps) show the result's columns once each and their run's
// rows, also when they take over the lists of the query's freed cursor.
TEST_F(StatementManagerTest, AResultTablesCursorTakesOverTheListsOfItsQuerysFreedCursor) {
  struct TCase {
    std::u16string_view Text;
    std::vector<std::string> Names;
    // Rows for the parameter 2 (when the text has one) before the other
    // session's change, then after it.
    std::vector<std::string> Before;
    std::vector<std::string> After;
  };
  // GROUP BY's rows in no promised order: compared sorted.
  auto rows = [](TWYVCursor& Cursor, bool Sorted) {
    std::vector<std::string> found = Rows(Cursor);
    if (Sorted) std::sort(found.begin(), found.end());
    return found;
  };
  const TCase cases[] = {
      {u"SELECT COUNT(*) AS N FROM Orders", {"N"}, {"4"}, {"5"}},
      {u"SELECT Cust, SUM(Amount) AS Total FROM Orders WHERE Id >= ? GROUP BY Cust",
       {"Cust", "Total"},
       {"aa|40", "bb|20", "cc|30"},
       {"aa|40", "bb|20", "cc|30", "dd|50"}},
      {u"SELECT DISTINCT Cust FROM Orders ORDER BY Cust DESC", {"Cust"}, {"cc", "bb", "aa"}, {"dd", "cc", "bb", "aa"}},
  };
  auto names = [](TWYVCursor& Cursor) {
    std::vector<std::string> found;
    for (int32_t i = 0; i < Cursor.CursorColumns().Count(); ++i)
      found.push_back(U8(Cursor.CursorColumns().GetCursorColumn(i)->GetName()));
    return found;
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(U8(std::u16string(c.Text)));
    delete Prepare(u"DELETE FROM Orders WHERE Id = 5")->Execute();
    std::unique_ptr<TWYVStatementManager> statement = Prepare(c.Text);
    const bool parameter = c.Text.find(u'?') != std::u16string_view::npos;
    const bool sorted = c.Text.find(u"GROUP BY") != std::u16string_view::npos;
    auto open = [&] {
      if (parameter) Param(*statement, 0).AsInteger(2);
      return std::unique_ptr<TWYVCursor>(statement->Execute());
    };
    std::unique_ptr<TWYVCursor> first = open();
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(statement->LiveResult());
    EXPECT_FALSE(first->ListsKept());
    EXPECT_EQ(names(*first), c.Names);
    // Opened beside the first: lists of its own.
    std::unique_ptr<TWYVCursor> second = open();
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(second->ListsKept());
    EXPECT_EQ(rows(*second, sorted), c.Before);
    first.reset();
    second.reset();
    for (int32_t run = 0; run < 3; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      std::unique_ptr<TWYVCursor> again = open();
      ASSERT_NE(again, nullptr);
      EXPECT_TRUE(again->ListsKept());
      EXPECT_EQ(names(*again), c.Names);
      EXPECT_EQ(again->CursorColumns().Count(), int32_t(c.Names.size()));
      EXPECT_EQ(rows(*again, sorted), c.Before);
    }
    // A cursor held while the rows change and the query runs again keeps
    // its run's rows; the new run's cursor shows the change.
    std::unique_ptr<TWYVCursor> held = open();
    ASSERT_NE(held, nullptr);
    TOtherSession other(*Engine);
    other.Run(u"INSERT INTO Orders VALUES (5, 'dd', 50)");
    for (int32_t run = 0; run < 2; ++run) {
      SCOPED_TRACE("after, run " + std::to_string(run));
      std::unique_ptr<TWYVCursor> again = open();
      ASSERT_NE(again, nullptr);
      EXPECT_EQ(names(*again), c.Names);
      EXPECT_EQ(rows(*again, sorted), c.After);
    }
    EXPECT_EQ(names(*held), c.Names);
    EXPECT_EQ(rows(*held, sorted), c.Before);
    held.reset();
    std::unique_ptr<TWYVCursor> last = open();
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(names(*last), c.Names);
    EXPECT_EQ(rows(*last, sorted), c.After);
  }
}

// A live cursor of an earlier run builds its filter again after a table
// change with the parameter values it was executed with, not the latest
// run's.
TEST_F(StatementManagerTest, ACursorOfAnEarlierRunFiltersByItsOwnValuesAfterATableChange) {
  std::unique_ptr<TWYVStatementManager> statement = Prepare(u"SELECT Id, Cust FROM Orders WHERE Id = ?");
  Param(*statement, 0).AsInteger(2);
  std::unique_ptr<TWYVCursor> first(statement->Execute());
  ASSERT_NE(first, nullptr);
  Param(*statement, 0).AsInteger(4);
  std::unique_ptr<TWYVCursor> second(statement->Execute());
  ASSERT_NE(second, nullptr);
  delete Prepare(u"UPDATE Orders SET Cust = 'b2' WHERE Id = 2")->Execute();
  EXPECT_EQ(Rows(*first), (std::vector<std::string>{"2|b2"}));
  EXPECT_EQ(Rows(*second), (std::vector<std::string>{"4|aa"}));
}

struct TEarlierRunCase {
  std::u16string Query;
  std::vector<int32_t> First;   // the first run's parameters
  std::vector<int32_t> Second;  // the second run's
  std::vector<std::string> FirstRows;
  std::vector<std::string> SecondRows;
};

// Each live result keeps the parameter values it was executed with through
// a change of the table it reads, whatever the shape of its condition:
// through a view, with an index range, an IN list, a row-scanned condition
// or a subquery (which runs again for the earlier cursor's values and again
// for the later one's).
TEST_F(StatementManagerTest, EveryLiveResultOfAnEarlierRunKeepsItsOwnValuesAfterATableChange) {
  Run(u"CREATE VIEW AllOrders AS SELECT * FROM Orders");
  const std::vector<TEarlierRunCase> cases = {
      {u"SELECT Id, Cust FROM AllOrders WHERE Id = ?", {2}, {4}, {"2|b2"}, {"4|aa"}},
      {u"SELECT Id, Cust FROM Orders WHERE Id BETWEEN ? AND ?", {1, 2}, {3, 4}, {"1|aa", "2|b2"}, {"3|cc", "4|aa"}},
      {u"SELECT Id, Cust FROM Orders WHERE Id IN (?, ?)", {1, 2}, {3, 4}, {"1|aa", "2|b2"}, {"3|cc", "4|aa"}},
      {u"SELECT Id, Cust FROM Orders WHERE Amount + 0 = ? * 10", {2}, {4}, {"2|b2"}, {"4|aa"}},
      {u"SELECT Id, Cust FROM Orders WHERE Id IN (SELECT Id FROM Orders WHERE Amount = ?)", {20}, {40}, {"2|b2"},
       {"4|aa"}},
  };
  for (const TEarlierRunCase& c : cases) {
    SCOPED_TRACE(U8(c.Query));
    delete Prepare(u"UPDATE Orders SET Cust = 'bb' WHERE Id = 2")->Execute();
    std::unique_ptr<TWYVStatementManager> statement = Prepare(c.Query);
    auto execute = [&](const std::vector<int32_t>& Values) {
      for (size_t i = 0; i < Values.size(); ++i) Param(*statement, int32_t(i)).AsInteger(Values[i]);
      return std::unique_ptr<TWYVCursor>(statement->Execute());
    };
    std::unique_ptr<TWYVCursor> first = execute(c.First);
    ASSERT_NE(first, nullptr);
    std::unique_ptr<TWYVCursor> second = execute(c.Second);
    ASSERT_NE(second, nullptr);
    delete Prepare(u"UPDATE Orders SET Cust = 'b2' WHERE Id = 2")->Execute();
    std::vector<std::string> firstRows = Rows(*first);
    std::sort(firstRows.begin(), firstRows.end());
    std::vector<std::string> secondRows = Rows(*second);
    std::sort(secondRows.begin(), secondRows.end());
    EXPECT_EQ(firstRows, c.FirstRows);
    EXPECT_EQ(secondRows, c.SecondRows);
  }
}

// A result kept in a result table (a join, a derived table, an order the
// table has no index for, groups) and a derived table whose query reads "?" show
// each run's own rows: a later run with other values fills a table of its
// own while the cursor of an earlier run still reads the rows of its run,
// however the "?" sits in the derived table (nested, joined to a table, in
// a subquery, two derived tables with one each, with an outer "?" too).
// Each case runs with live results wanted and without, three times: the
// third with the first run's values while both earlier cursors are open.
TEST_F(StatementManagerTest, AStaticResultOrADerivedTableOfAnEarlierRunKeepsItsOwnValues) {
  Run(u"CREATE VIEW AllOrders AS SELECT * FROM Orders");
  const std::vector<TEarlierRunCase> cases = {
      {u"SELECT o.Id, o.Cust FROM Orders o JOIN Orders p ON p.Id = o.Id WHERE o.Id = ?", {2}, {4}, {"2|bb"},
       {"4|aa"}},
      {u"SELECT Id, Cust FROM (SELECT Id, Cust FROM Orders WHERE Id = ?) d", {2}, {4}, {"2|bb"}, {"4|aa"}},
      {u"SELECT Id, Cust FROM (SELECT DISTINCT Id, Cust FROM Orders WHERE Amount > ?) d", {25}, {5},
       {"3|cc", "4|aa"}, {"1|aa", "2|bb", "3|cc", "4|aa"}},
      {u"SELECT Id, Cust FROM (SELECT Id, Cust FROM (SELECT Id, Cust FROM Orders WHERE Id = ?) e) d", {2}, {4},
       {"2|bb"}, {"4|aa"}},
      {u"SELECT o.Id, d.Cust FROM Orders o JOIN (SELECT Id, Cust FROM Orders WHERE Amount >= ?) d ON d.Id = o.Id",
       {30}, {20}, {"3|cc", "4|aa"}, {"2|bb", "3|cc", "4|aa"}},
      {u"SELECT Id, Cust FROM (SELECT Id, Cust FROM Orders WHERE Id IN (SELECT Id FROM Orders WHERE Amount = ?)) d",
       {20}, {40}, {"2|bb"}, {"4|aa"}},
      {u"SELECT a.Id, b.Id FROM (SELECT Id FROM Orders WHERE Cust = 'aa' AND Id > ?) a "
       u"JOIN (SELECT Id FROM Orders WHERE Amount < ?) b ON b.Id < a.Id",
       {0, 25}, {1, 15}, {"4|1", "4|2"}, {"4|1"}},
      {u"SELECT Id, Cust FROM (SELECT Id, Cust FROM Orders WHERE Amount >= ?) d WHERE Id <= ?", {20, 3}, {10, 1},
       {"2|bb", "3|cc"}, {"1|aa"}},
      {u"SELECT Id, Cust FROM AllOrders WHERE Id >= ? ORDER BY Cust", {3}, {2}, {"3|cc", "4|aa"},
       {"2|bb", "3|cc", "4|aa"}},
      // Groups held in memory while they are made (an integer key, an item
      // over other items), and groups of a text key made in the table.
      {u"SELECT Amount, COUNT(*) + MAX(Id) FROM Orders WHERE Id >= ? GROUP BY Amount", {3}, {1},
       {"30|4", "40|5"}, {"10|2", "20|3", "30|4", "40|5"}},
      {u"SELECT Cust, SUM(Amount) FROM Orders WHERE Id >= ? GROUP BY Cust", {2}, {1}, {"aa|40", "bb|20", "cc|30"},
       {"aa|50", "bb|20", "cc|30"}},
  };
  for (bool live : {true, false}) {
    for (const TEarlierRunCase& c : cases) {
      SCOPED_TRACE(U8(c.Query) + (live ? " (live wanted)" : ""));
      std::unique_ptr<TWYVStatementManager> statement = Prepare(c.Query);
      statement->SetWantLiveResult(live);
      auto execute = [&](const std::vector<int32_t>& Values) {
        for (size_t i = 0; i < Values.size(); ++i) Param(*statement, int32_t(i)).AsInteger(Values[i]);
        return std::unique_ptr<TWYVCursor>(statement->Execute());
      };
      auto sorted = [](TWYVCursor& Cursor) {
        std::vector<std::string> rows = Rows(Cursor);
        std::sort(rows.begin(), rows.end());
        return rows;
      };
      std::unique_ptr<TWYVCursor> first = execute(c.First);
      ASSERT_NE(first, nullptr);
      std::unique_ptr<TWYVCursor> second = execute(c.Second);
      ASSERT_NE(second, nullptr);
      EXPECT_EQ(sorted(*first), c.FirstRows);
      EXPECT_EQ(sorted(*second), c.SecondRows);
      std::unique_ptr<TWYVCursor> third = execute(c.First);
      ASSERT_NE(third, nullptr);
      EXPECT_EQ(sorted(*third), c.FirstRows);
      EXPECT_EQ(sorted(*second), c.SecondRows);
      EXPECT_EQ(sorted(*first), c.FirstRows);
    }
  }
}

// The result tables left to earlier cursors go once those cursors are
// gone: many runs, each with the cursor of the run before still open, do
// not pile up temporary tables; the statement's end leaves none.
TEST_F(StatementManagerTest, TheResultTablesOfEarlierRunsGoWithTheirCursors) {
  TWYVConfigObjects& temporary = *Db->Catalog()->DefaultSchema()->TemporaryTables();
  const int32_t before = temporary.Count();
  std::unique_ptr<TWYVStatementManager> statement =
      Prepare(u"SELECT o.Id, o.Cust FROM Orders o JOIN Orders p ON p.Id = o.Id WHERE o.Id >= ?");
  std::unique_ptr<TWYVCursor> earlier;
  for (int32_t run = 0; run < 20; ++run) {
    Param(*statement, 0).AsInteger(run % 4 + 1);
    std::unique_ptr<TWYVCursor> cursor(statement->Execute());
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(int32_t(Rows(*cursor).size()), 4 - run % 4);
    if (earlier != nullptr) {
      EXPECT_EQ(int32_t(Rows(*earlier).size()), 4 - (run + 3) % 4);
    }
    earlier = std::move(cursor);
    // This run's table and at most the one its predecessor's cursor read.
    EXPECT_LE(temporary.Count(), before + 2);
  }
  earlier.reset();
  statement.reset();
  EXPECT_EQ(temporary.Count(), before);
}

TEST_F(StatementManagerTest, AQueryPreparedAgainAfterItsTableWasAlteredOrMadeAgainReadsTheTableAsItIsNow) {
  std::unique_ptr<TWYVStatementManager> statement = Prepare(u"SELECT * FROM Orders WHERE Id = ?");
  Param(*statement, 0).AsInteger(2);
  EXPECT_EQ(RunRows(*statement), (std::vector<std::string>{"2|bb|20"}));
  // The prepared statement holds its table open: another session may not
  // alter or drop it meanwhile, and the statement still runs.
  TOtherSession other(*Engine);
  for (std::u16string_view ddl : {u"ALTER TABLE Orders ADD COLUMN Note VARCHAR(5)", u"DROP TABLE Orders"}) {
    SCOPED_TRACE(U8(std::u16string(ddl)));
    try {
      other.Run(ddl);
      ADD_FAILURE() << "changed a table a prepared statement holds";
    } catch (const EWYVException& e) {
      EXPECT_NE(e.ErrorCode(), 0);
    }
    Param(*statement, 0).AsInteger(3);
    EXPECT_EQ(RunRows(*statement), (std::vector<std::string>{"3|cc|30"}));
  }
  // Unprepared, the table is altered and then dropped and made again with
  // other columns and rows; the same manager prepared again reads it so.
  auto* local = dynamic_cast<TWYVLocalStatementManager*>(statement.get());
  ASSERT_NE(local, nullptr);
  local->Unprepare();
  other.Run(u"ALTER TABLE Orders ADD COLUMN Note VARCHAR(5)");
  other.Run(u"UPDATE Orders SET Note = 'n' || CAST(Id AS VARCHAR(3))");
  local->Prepare(u"SELECT * FROM Orders WHERE Id = ?");
  Param(*statement, 0).AsInteger(3);
  EXPECT_EQ(RunRows(*statement), (std::vector<std::string>{"3|cc|30|n3"}));
  local->Unprepare();
  other.Run(u"DROP TABLE Orders");
  other.Run(u"CREATE TABLE Orders (Id INTEGER, Name VARCHAR(10), PRIMARY KEY (Id))");
  other.Run(u"INSERT INTO Orders VALUES (3, 'new')");
  local->Prepare(u"SELECT * FROM Orders WHERE Id = ?");
  Param(*statement, 0).AsInteger(3);
  EXPECT_EQ(RunRows(*statement), (std::vector<std::string>{"3|new"}));
  Param(*statement, 0).AsInteger(2);
  EXPECT_EQ(RunRows(*statement), (std::vector<std::string>{}));
}

// A prepared UPDATE or DELETE run again and again: each run changes the
// rows its own values select in the table as it is then (another
// session's changes between runs, rows an earlier run moved, ranges that
// select nothing, conditions without a column).
TEST_F(StatementManagerTest, APreparedUpdateOrDeleteRunAgainChangesTheRowsOfEachRunsValues) {
  Run(u"CREATE INDEX ByCust ON Orders (Cust)");
  TOtherSession other(*Engine);
  // One run: what the other session does first (nothing when empty), the
  // parameter values ("null": NULL; digits: an integer; else a text) and
  // the rows the run changes.
  struct TRun {
    std::u16string_view OtherStatement;
    std::vector<std::u16string> Values;
    int32_t Affected;
  };
  struct TCase {
    std::u16string_view Text;
    std::vector<TRun> Runs;
    std::vector<std::string> Orders;  // SELECT * FROM Orders afterwards, sorted
  };
  const TCase cases[] = {
      {u"UPDATE Orders SET Amount = Amount + 1 WHERE Id = ?",
       {{u"", {u"2"}, 1},
        {u"", {u"2"}, 1},
        {u"", {u"9"}, 0},
        {u"UPDATE Orders SET Amount = 100 WHERE Id = 4", {u"4"}, 1},
        {u"INSERT INTO Orders VALUES (9, 'ii', 90)", {u"9"}, 1},
        {u"DELETE FROM Orders WHERE Id = 2", {u"2"}, 0},
        {u"", {u"null"}, 0},
        {u"", {u"1"}, 1}},
       {"1|aa|11", "3|cc|30", "4|aa|101", "9|ii|91"}},
      // Each run moves the row the run before moved.
      {u"UPDATE Orders SET Id = ? WHERE Id = ?",
       {{u"", {u"10", u"1"}, 1}, {u"", {u"20", u"10"}, 1}, {u"", {u"30", u"1"}, 0}, {u"", {u"5", u"20"}, 1}},
       {"2|bb|20", "3|cc|30", "4|aa|40", "5|aa|10"}},
      {u"DELETE FROM Orders WHERE Id BETWEEN ? AND ?",
       {{u"", {u"2", u"3"}, 2},
        {u"", {u"3", u"2"}, 0},
        {u"", {u"5", u"9"}, 0},
        {u"INSERT INTO Orders VALUES (7, 'gg', 70)", {u"5", u"9"}, 1},
        {u"", {u"1", u"1"}, 1}},
       {"4|aa|40"}},
      {u"DELETE FROM Orders WHERE Amount >= ? AND Cust = ?",
       {{u"", {u"20", u"aa"}, 1}, {u"", {u"0", u"zz"}, 0}, {u"", {u"0", u"aa"}, 1}},
       {"2|bb|20", "3|cc|30"}},
      {u"UPDATE Orders SET Cust = 'x' WHERE Id > ? AND ? = 1",
       {{u"", {u"0", u"0"}, 0}, {u"", {u"2", u"1"}, 2}, {u"", {u"0", u"0"}, 0}, {u"", {u"0", u"1"}, 4}},
       {"1|x|10", "2|x|20", "3|x|30", "4|x|40"}},
      // A prefix, a pattern no index key range answers, and a literal.
      {u"DELETE FROM Orders WHERE Cust LIKE ?",
       {{u"", {u"a%"}, 2}, {u"", {u"%b"}, 1}, {u"", {u"a%"}, 0}, {u"", {u"cc"}, 1}},
       {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(U8(std::u16string(c.Text)));
    delete Prepare(u"DELETE FROM Orders")->Execute();
    Insert(u"Orders", {{u"1", u"aa", u"10"}, {u"2", u"bb", u"20"}, {u"3", u"cc", u"30"}, {u"4", u"aa", u"40"}});
    std::unique_ptr<TWYVStatementManager> statement = Prepare(c.Text);
    int32_t number = 0;
    for (const TRun& run : c.Runs) {
      SCOPED_TRACE("run " + std::to_string(++number));
      if (!run.OtherStatement.empty()) other.Run(run.OtherStatement);
      for (size_t i = 0; i < run.Values.size(); ++i) {
        const std::u16string& value = run.Values[i];
        if (value == u"null")
          Param(*statement, int32_t(i)).SetNull(true);
        else if (value[0] >= u'0' && value[0] <= u'9')
          Param(*statement, int32_t(i)).AsInteger(std::stoi(U8(value)));
        else
          Param(*statement, int32_t(i)).AsString(value);
      }
      delete statement->Execute();
      EXPECT_EQ(statement->AffectedRowCount(), run.Affected);
    }
    statement.reset();
    EXPECT_EQ(Select(u"SELECT * FROM Orders"), c.Orders);
  }
}

// UPDATE and DELETE whose condition names one row by a unique key: every
// other condition still decides, a key of another type or NULL gives what
// the comparison gives, a key changed by SET is refused when it is taken,
// and a table with NULLs in its unique column changes no NULL row. Tags
// finds its rows through a unique key beside its primary key and another
// index, so a search of the wrong index would miss them.
TEST_F(StatementManagerTest, AChangeByAUniqueKeyChangesOnlyTheRowEveryConditionAccepts) {
  Run(u"CREATE TABLE Codes (Code SMALLINT, Note VARCHAR(5), UNIQUE (Code))");
  Insert(u"Codes", {{u"1", u"a"}, {u"2", u"b"}, {u"null", u"n1"}, {u"null", u"n2"}});
  Run(u"CREATE TABLE Tags (Name VARCHAR(5), Note VARCHAR(5), Num INTEGER, PRIMARY KEY (Name), UNIQUE (Num))");
  Run(u"CREATE INDEX ByNote ON Tags (Note)");
  // One run: the parameter values ("null": NULL; "t:" a text; "d:" a
  // floating-point number; else an integer), the rows changed or the
  // error's code.
  struct TRun {
    std::vector<std::u16string> Values;
    int32_t Affected;
    int32_t Error = 0;
  };
  struct TCase {
    std::u16string_view Text;
    std::vector<TRun> Runs;
    std::u16string_view Check;
    std::vector<std::string> Rows;  // Check's rows afterwards, sorted
  };
  const TCase cases[] = {
      {u"UPDATE Orders SET Amount = Amount + 1 WHERE Id = ? AND Amount > ?",
       {{{u"2", u"25"}, 0}, {{u"2", u"15"}, 1}, {{u"9", u"0"}, 0}, {{u"3", u"0"}, 1}},
       u"SELECT Id, Amount FROM Orders",
       {"1|10", "2|21", "3|31", "4|40"}},
      {u"UPDATE Orders SET Amount = Amount + 1 WHERE Id = ? AND Amount > ?",
       {{{u"d:3.0", u"0"}, 1}, {{u"t:2", u"0"}, 1}, {{u"null", u"0"}, 0}, {{u"1", u"0"}, 1}},
       u"SELECT Id, Amount FROM Orders",
       {"1|11", "2|21", "3|31", "4|40"}},
      // The key moved onto a taken key is refused and the row stays.
      {u"UPDATE Orders SET Id = ? WHERE Id = ?",
       {{{u"3", u"1"}, 0, 1004}, {{u"7", u"1"}, 1}, {{u"1", u"7"}, 1}, {{u"8", u"7"}, 0}},
       u"SELECT Id, Cust FROM Orders",
       {"1|aa", "2|bb", "3|cc", "4|aa"}},
      // The key's equality alone: the search answers it.
      {u"UPDATE Orders SET Amount = Amount + 1 WHERE Id = ?",
       {{{u"2"}, 1}, {{u"9"}, 0}, {{u"0"}, 0}, {{u"2"}, 1}, {{u"-4"}, 0}},
       u"SELECT Id, Amount FROM Orders",
       {"1|10", "2|22", "3|30", "4|40"}},
      {u"DELETE FROM Orders WHERE Id = ? AND Cust = ?",
       {{{u"1", u"t:bb"}, 0}, {{u"1", u"t:aa"}, 1}, {{u"1", u"t:aa"}, 0}, {{u"4", u"t:aa"}, 1}},
       u"SELECT Id FROM Orders",
       {"2", "3"}},
      {u"DELETE FROM Codes WHERE Code = ?",
       {{{u"2"}, 1}, {{u"2"}, 0}, {{u"-2"}, 0}, {{u"null"}, 0}, {{u"1"}, 1}},
       u"SELECT Code, Note FROM Codes",
       {"null|n1", "null|n2"}},
      {u"UPDATE Codes SET Code = ? WHERE Code = ?",
       {{{u"1", u"2"}, 0, 1004}, {{u"3", u"2"}, 1}, {{u"5", u"null"}, 0}},
       u"SELECT Code, Note FROM Codes",
       {"1|a", "3|b", "null|n1", "null|n2"}},
      {u"UPDATE Tags SET Note = ? WHERE Num = ?",
       {{{u"t:x", u"30"}, 1}, {{u"t:y", u"31"}, 0}, {{u"t:z", u"10"}, 1}, {{u"t:w", u"-10"}, 1}},
       u"SELECT Name, Note, Num FROM Tags",
       {"a|z|10", "b|q|20", "c|x|30", "d|w|-10"}},
      {u"DELETE FROM Tags WHERE Num = ?",
       {{{u"20"}, 1}, {{u"20"}, 0}, {{u"-10"}, 1}, {{u"0"}, 0}},
       u"SELECT Name, Num FROM Tags",
       {"a|10", "c|30"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(U8(std::u16string(c.Text)));
    delete Prepare(u"DELETE FROM Orders")->Execute();
    Insert(u"Orders", {{u"1", u"aa", u"10"}, {u"2", u"bb", u"20"}, {u"3", u"cc", u"30"}, {u"4", u"aa", u"40"}});
    delete Prepare(u"DELETE FROM Codes")->Execute();
    Insert(u"Codes", {{u"1", u"a"}, {u"2", u"b"}, {u"null", u"n1"}, {u"null", u"n2"}});
    delete Prepare(u"DELETE FROM Tags")->Execute();
    Insert(u"Tags", {{u"a", u"p", u"10"}, {u"b", u"q", u"20"}, {u"c", u"r", u"30"}, {u"d", u"s", u"-10"}});
    std::unique_ptr<TWYVStatementManager> statement = Prepare(c.Text);
    int32_t number = 0;
    for (const TRun& run : c.Runs) {
      SCOPED_TRACE("run " + std::to_string(++number));
      for (size_t i = 0; i < run.Values.size(); ++i) {
        const std::u16string& value = run.Values[i];
        TWYVParamValue& param = Param(*statement, int32_t(i));
        if (value == u"null")
          param.SetNull(true);
        else if (value.starts_with(u"t:"))
          param.AsString(value.substr(2));
        else if (value.starts_with(u"d:"))
          param.AsDouble(std::stod(U8(value.substr(2))));
        else
          param.AsInteger(std::stoi(U8(value)));
      }
      EXPECT_EQ(ErrorCodeOf([&] { delete statement->Execute(); }), run.Error);
      if (run.Error == 0) {
        EXPECT_EQ(statement->AffectedRowCount(), run.Affected);
      }
    }
    statement.reset();
    EXPECT_EQ(Select(c.Check), c.Rows);
  }
}

// A change by key meets another session's lock on its row (and only on
// that row), and a rollback gives back the rows it changed and deleted.
TEST_F(StatementManagerTest, AChangeByKeyMeetsAnotherSessionsRowLockAndIsRolledBack) {
  Session->SetRowLockRetries(0);
  TOtherSession other(*Engine);
  std::unique_ptr<TWYVCursor> cursor(other.Db().OpenTable(u"", u"Orders", /*OpenReadOnly=*/false,
                                                          /*OpenExclusive=*/false));
  std::unique_ptr<TWYVCursorRow> row = cursor->CreateRow(/*CreateComputedColumns=*/false);
  cursor->First();
  cursor->Next();
  cursor->GetCurrentRow(*row, /*LockIt=*/false);
  ASSERT_EQ(row->Values().Items(0)->AsInteger(), 2);
  cursor->LockRow(*row, 0, 0);
  std::unique_ptr<TWYVStatementManager> update = Prepare(u"UPDATE Orders SET Amount = Amount + 1 WHERE Id = ?");
  std::unique_ptr<TWYVStatementManager> remove = Prepare(u"DELETE FROM Orders WHERE Id = ?");
  const auto run = [&](TWYVStatementManager& Statement, int32_t Id) {
    Param(Statement, 0).AsInteger(Id);
    const int32_t code = ErrorCodeOf([&] { delete Statement.Execute(); });
    return code != 0 ? -code : Statement.AffectedRowCount();
  };
  EXPECT_EQ(run(*update, 2), -WYV_ERR_ROW_LOCK);
  EXPECT_EQ(run(*remove, 2), -WYV_ERR_ROW_LOCK);
  EXPECT_EQ(run(*update, 3), 1);
  cursor->UnlockRow(*row);
  EXPECT_EQ(run(*update, 2), 1);
  EXPECT_EQ(Select(u"SELECT Id, Amount FROM Orders"), (std::vector<std::string>{"1|10", "2|21", "3|31", "4|40"}));
  Db->StartTransaction({}, -1);
  EXPECT_EQ(run(*update, 1), 1);
  EXPECT_EQ(run(*remove, 3), 1);
  EXPECT_EQ(run(*update, 3), 0);
  EXPECT_EQ(run(*remove, 3), 0);
  EXPECT_EQ(Select(u"SELECT Id, Amount FROM Orders"), (std::vector<std::string>{"1|11", "2|21", "4|40"}));
  Db->Rollback();
  EXPECT_EQ(Select(u"SELECT Id, Amount FROM Orders"), (std::vector<std::string>{"1|10", "2|21", "3|31", "4|40"}));
}

// A prepared data statement holds its table: another session cannot alter
// or drop it. Prepared again after the table was altered, or dropped and
// made again with other columns, it changes the table as it is now.
TEST_F(StatementManagerTest, APreparedDeleteOrUpdatePreparedAgainAfterItsTableChangedChangesTheNewTable) {
  std::unique_ptr<TWYVStatementManager> statement = Prepare(u"DELETE FROM Orders WHERE Id = ?");
  Param(*statement, 0).AsInteger(1);
  delete statement->Execute();
  EXPECT_EQ(statement->AffectedRowCount(), 1);
  TOtherSession other(*Engine);
  for (std::u16string_view ddl : {u"ALTER TABLE Orders ADD COLUMN Note VARCHAR(5)", u"DROP TABLE Orders"}) {
    SCOPED_TRACE(U8(std::u16string(ddl)));
    EXPECT_THROW(other.Run(ddl), EWYVException);
  }
  Param(*statement, 0).AsInteger(2);
  delete statement->Execute();
  EXPECT_EQ(statement->AffectedRowCount(), 1);
  auto* local = dynamic_cast<TWYVLocalStatementManager*>(statement.get());
  ASSERT_NE(local, nullptr);
  local->Unprepare();
  other.Run(u"ALTER TABLE Orders ADD COLUMN Note VARCHAR(5)");
  other.Run(u"INSERT INTO Orders VALUES (5, 'ee', 50, 'n5')");
  local->Prepare(u"DELETE FROM Orders WHERE Id = ?");
  for (int32_t id : {5, 3}) {
    Param(*statement, 0).AsInteger(id);
    delete statement->Execute();
    EXPECT_EQ(statement->AffectedRowCount(), 1);
  }
  EXPECT_EQ(Select(u"SELECT * FROM Orders"), (std::vector<std::string>{"4|aa|40|null"}));
  local->Unprepare();
  other.Run(u"DROP TABLE Orders");
  other.Run(u"CREATE TABLE Orders (Code VARCHAR(5), Id INTEGER, PRIMARY KEY (Code))");
  other.Run(u"INSERT INTO Orders VALUES ('a', 1), ('b', 2), ('c', 1)");
  local->Prepare(u"UPDATE Orders SET Id = Id + 10 WHERE Id = ?");
  const int32_t runs[][2] = {{1, 2}, {2, 1}, {4, 0}, {11, 2}};
  for (const auto& [id, affected] : runs) {
    Param(*statement, 0).AsInteger(id);
    delete statement->Execute();
    EXPECT_EQ(statement->AffectedRowCount(), affected) << "Id " << id;
  }
  EXPECT_EQ(Select(u"SELECT * FROM Orders"), (std::vector<std::string>{"a|21", "b|12", "c|21"}));
}

// A prepared UPDATE keeps what it made for its condition between runs: the
// session holding it cannot add or drop an index of its table meanwhile,
// and the runs around each refused change still change exactly the rows
// their own values select.
TEST_F(StatementManagerTest, ThePreparedUpdatesOwnSessionCannotChangeItsTablesIndexesBetweenRuns) {
  Run(u"CREATE INDEX ByCust ON Orders (Cust)");
  std::unique_ptr<TWYVStatementManager> update = Prepare(u"UPDATE Orders SET Cust = ? WHERE Amount = ? OR Cust = ?");
  const auto run = [&](std::u16string_view Cust, int32_t Amount, std::u16string_view Old) {
    Param(*update, 0).AsString(Cust);
    Param(*update, 1).AsInteger(Amount);
    Param(*update, 2).AsString(Old);
    delete update->Execute();
    return update->AffectedRowCount();
  };
  EXPECT_EQ(run(u"p", 20, u"zz"), 1);
  for (std::u16string_view ddl : {u"CREATE INDEX ByAmount ON Orders (Amount)", u"DROP INDEX ByCust FROM Orders"}) {
    SCOPED_TRACE(U8(std::u16string(ddl)));
    EXPECT_THROW(Run(ddl), EWYVException);
    EXPECT_EQ(run(u"q", 30, u"p"), 2);
    EXPECT_EQ(run(u"p", 10, u"q"), 3);
    EXPECT_EQ(Select(u"SELECT Id, Cust FROM Orders"), (std::vector<std::string>{"1|p", "2|p", "3|p", "4|aa"}));
    EXPECT_EQ(run(u"aa", 10, u"nn"), 1);
    EXPECT_EQ(run(u"cc", 30, u"nn"), 1);
    EXPECT_EQ(Select(u"SELECT Id, Cust FROM Orders"), (std::vector<std::string>{"1|aa", "2|p", "3|cc", "4|aa"}));
  }
  // Freed, the statement holds the table no more.
  update.reset();
  Run(u"CREATE INDEX ByAmount ON Orders (Amount)");
  Run(u"DROP INDEX ByCust FROM Orders");
}

TEST_F(StatementManagerTest, ASparseFilterReadsItsRowsInKeyOrderBothWaysAcrossIndexPages) {
  // Keys inserted out of order over many index pages; each filter keeps a
  // few rows scattered over them, and the live result runs along the
  // primary key.
  Run(u"CREATE TABLE Many (Id INTEGER NOT NULL, V INTEGER, PRIMARY KEY (Id))");
  Run(u"CREATE INDEX ByV ON Many (V)");
  std::unique_ptr<TWYVStatementManager> insert = Prepare(u"INSERT INTO Many VALUES (?, ?)");
  const int32_t count = 3000;
  auto valueOf = [](int32_t Id) { return (Id * 31) % count; };
  for (int32_t i = 0; i < count; ++i) {
    const int32_t id = (i * 1237) % count + 1;
    Param(*insert, 0).AsInteger(id);
    Param(*insert, 1).AsInteger(valueOf(id));
    delete insert->Execute();
  }
  struct TCase {
    std::u16string_view Text;
    bool (*Keeps)(int32_t V);
  };
  const TCase cases[] = {
      {u"SELECT Id FROM Many WHERE V MOD 97 = 5", [](int32_t V) { return V % 97 == 5; }},
      {u"SELECT Id FROM Many WHERE V BETWEEN 500 AND 560", [](int32_t V) { return V >= 500 && V <= 560; }},
      {u"SELECT Id FROM Many WHERE V < 40 OR V > 2970", [](int32_t V) { return V < 40 || V > 2970; }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(U8(std::u16string(c.Text)));
    std::vector<std::string> expected;
    for (int32_t id = 1; id <= count; ++id)
      if (c.Keeps(valueOf(id))) expected.push_back(std::to_string(id));
    ASSERT_GT(expected.size(), 20u);
    std::unique_ptr<TWYVStatementManager> query = Prepare(c.Text);
    std::unique_ptr<TWYVCursor> cursor(query->Execute());
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(Rows(*cursor), expected);
    // Backwards from the end: the same rows in reverse.
    std::vector<std::string> backwards;
    std::unique_ptr<TWYVCursorRow> row = cursor->CreateRow(/*CreateComputedColumns=*/true);
    const int32_t position = cursor->CursorColumns().GetCursorColumn(0)->SourceColumn()->Position();
    cursor->Last();
    for (int32_t guard = 0; !cursor->BoF() && guard < count; ++guard) {
      cursor->GetCurrentRow(*row, /*LockIt=*/false);
      backwards.push_back(U8(row->Values().Items(position)->AsString()));
      cursor->Prior();
    }
    std::reverse(backwards.begin(), backwards.end());
    EXPECT_EQ(backwards, expected);
  }
}

TEST_F(StatementManagerTest, ASubqueryThatRunsOncePerExecutionSeesEachRunsParameter) {
  // The subquery reads a parameter: it runs once per execution of the
  // statement, and nothing it reads changes between the two runs.
  std::unique_ptr<TWYVStatementManager> statement =
      Prepare(u"SELECT Id FROM Orders WHERE Amount > (SELECT MIN(Amount) FROM Orders WHERE Amount > ?)");
  ASSERT_EQ(statement->ParamValues().Count(), 1);
  Param(*statement, 0).AsInteger(15);
  EXPECT_EQ(RunRows(*statement), (std::vector<std::string>{"3", "4"}));
  Param(*statement, 0).AsInteger(25);
  EXPECT_EQ(RunRows(*statement), (std::vector<std::string>{"4"}));
}

struct TSubqueryColumnCase {
  std::u16string Query;
  std::vector<std::string> Rows;  // sorted
};

// Subqueries in the select list of a result that stays live are evaluated
// for each row as the select item says, exactly as in a result table.
TEST_F(StatementManagerTest, SubqueriesGiveTheSameRowsInALiveAndInAStaticResult) {
  Insert(u"Log", {{u"1", u"x"}, {u"2", u"y"}});
  const std::vector<TSubqueryColumnCase> cases = {
      {u"SELECT Id, 7 FROM Orders", {"1|7", "2|7", "3|7", "4|7"}},
      {u"SELECT Id, (SELECT COUNT(*) FROM Log) FROM Orders", {"1|2", "2|2", "3|2", "4|2"}},
      {u"SELECT Id, Amount + (SELECT SUM(N) FROM Log) AS Total FROM Orders", {"1|13", "2|23", "3|33", "4|43"}},
      {u"SELECT Id, (SELECT MAX(N) FROM Log WHERE N < Orders.Id) FROM Orders", {"1|null", "2|1", "3|2", "4|2"}},
      {u"SELECT Id, (SELECT Note FROM Log WHERE N = Orders.Id) FROM Orders", {"1|x", "2|y", "3|null", "4|null"}},
      {u"SELECT Id, EXISTS (SELECT N FROM Log WHERE N = Orders.Id) FROM Orders",
       {"1|TRUE", "2|TRUE", "3|FALSE", "4|FALSE"}},
      {u"SELECT Id, Id IN (SELECT N FROM Log) FROM Orders", {"1|TRUE", "2|TRUE", "3|FALSE", "4|FALSE"}},
      {u"SELECT Id, Cust FROM Orders WHERE Amount > (SELECT MAX(N) FROM Log) * 10", {"3|cc", "4|aa"}},
      {u"SELECT Id, (SELECT Note FROM Log WHERE N = Orders.Id) FROM Orders WHERE Id IN (SELECT N FROM Log)",
       {"1|x", "2|y"}},
  };
  for (const TSubqueryColumnCase& c : cases) {
    for (const bool live : {true, false}) {
      SCOPED_TRACE(U8(c.Query) + (live ? " (live)" : " (static)"));
      std::unique_ptr<TWYVStatementManager> statement = Prepare(c.Query);
      statement->SetWantLiveResult(live);
      std::unique_ptr<TWYVCursor> cursor(statement->Execute());
      ASSERT_NE(cursor, nullptr);
      auto* local = dynamic_cast<TWYVLocalCursor*>(cursor.get());
      ASSERT_NE(local, nullptr);
      ASSERT_NE(local->QueryManager(), nullptr);
      EXPECT_EQ(local->QueryManager()->LiveResult(), live);
      std::vector<std::string> rows = Rows(*cursor);
      std::sort(rows.begin(), rows.end());
      EXPECT_EQ(rows, c.Rows);
    }
  }
}

// A live row's subquery values are those of the tables as they are when
// the row is read: an uncorrelated subquery runs again once a table it
// reads changed, a correlated one for each row.
TEST_F(StatementManagerTest, ALiveResultsSubqueryColumnsFollowTheTablesTheyRead) {
  Insert(u"Log", {{u"1", u"x"}});
  std::unique_ptr<TWYVStatementManager> statement = Prepare(
      u"SELECT Id, (SELECT COUNT(*) FROM Log), (SELECT COUNT(*) FROM Log WHERE N = Orders.Id) FROM Orders "
      u"WHERE Id < 3");
  std::unique_ptr<TWYVCursor> cursor(statement->Execute());
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(Rows(*cursor), (std::vector<std::string>{"1|1|1", "2|1|0"}));
  Insert(u"Log", {{u"2", u"y"}, {u"2", u"z"}});
  EXPECT_EQ(Rows(*cursor), (std::vector<std::string>{"1|3|1", "2|3|2"}));
}

TEST_F(StatementManagerTest, DataStatementsTakeTheirParametersOnEachRun) {
  std::unique_ptr<TWYVStatementManager> insert = Prepare(u"INSERT INTO Orders VALUES (?, ?, ?)");
  ASSERT_EQ(insert->ParamValues().Count(), 3);
  for (int32_t id : {7, 8}) {
    Param(*insert, 0).AsInteger(id);
    Param(*insert, 1).AsString(u"p");
    Param(*insert, 2).AsInteger(id * 100);
    insert->Execute();
    EXPECT_EQ(insert->AffectedRowCount(), 1);
  }
  std::unique_ptr<TWYVStatementManager> update = Prepare(u"UPDATE Orders SET Amount = ? WHERE Cust = ?");
  ASSERT_EQ(update->ParamValues().Count(), 2);
  Param(*update, 0).AsInteger(5);
  Param(*update, 1).AsString(u"p");
  update->Execute();
  EXPECT_EQ(update->AffectedRowCount(), 2);
  std::unique_ptr<TWYVStatementManager> remove = Prepare(u"DELETE FROM Orders WHERE Amount < ?");
  ASSERT_EQ(remove->ParamValues().Count(), 1);
  Param(*remove, 0).AsInteger(15);
  remove->Execute();
  EXPECT_EQ(remove->AffectedRowCount(), 3);
  EXPECT_EQ(Select(u"SELECT * FROM Orders"), (std::vector<std::string>{"2|bb|20", "3|cc|30", "4|aa|40"}));
  std::unique_ptr<TWYVStatementManager> query = Prepare(u"SELECT Id FROM Orders WHERE Amount >= ?");
  ASSERT_EQ(query->ParamValues().Count(), 1);
  Param(*query, 0).AsInteger(30);
  EXPECT_EQ(RunRows(*query), (std::vector<std::string>{"3", "4"}));
  Param(*query, 0).AsInteger(40);
  EXPECT_EQ(RunRows(*query), (std::vector<std::string>{"4"}));
}

TEST_F(StatementManagerTest, PreparedQueriesOverAViewAJoinOrADerivedTableTakeEachRunsParameter) {
  Run(u"CREATE VIEW Big AS SELECT Id, Amount FROM Orders WHERE Amount > 15");
  Insert(u"Log", {{u"1", u"a"}, {u"3", u"c"}, {u"4", u"d"}});
  struct TCase {
    std::u16string Query;
    std::vector<std::pair<int32_t, std::vector<std::string>>> Runs;
  };
  const std::vector<TCase> cases = {
      {u"SELECT Id FROM Big WHERE Amount < ?", {{35, {"2", "3"}}, {45, {"2", "3", "4"}}, {15, {}}, {25, {"2"}}}},
      {u"SELECT O.Id, L.Note FROM Orders O INNER JOIN Log L ON L.N = O.Id WHERE O.Amount > ?",
       {{25, {"3|c", "4|d"}}, {5, {"1|a", "3|c", "4|d"}}, {35, {"4|d"}}}},
      {u"SELECT Id FROM (SELECT Id, Amount FROM Orders WHERE Amount > ?) AS D WHERE Amount < 35",
       {{15, {"2", "3"}}, {25, {"3"}}, {5, {"1", "2", "3"}}}},
      {u"SELECT Id FROM Orders WHERE Amount > (SELECT MIN(Amount) FROM Orders WHERE Amount > ?)",
       {{15, {"3", "4"}}, {25, {"4"}}, {0, {"2", "3", "4"}}}},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(ToUtf8(test.Query));
    std::unique_ptr<TWYVStatementManager> statement = Prepare(test.Query);
    for (const auto& [value, rows] : test.Runs) {
      Param(*statement, 0).AsInteger(value);
      std::vector<std::string> got = RunRows(*statement);
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, rows) << value;
    }
  }
}

TEST_F(StatementManagerTest, CreateTableAsShowsTheParametersOfItsQuery) {
  std::unique_ptr<TWYVStatementManager> statement =
      Prepare(u"CREATE TABLE Big AS SELECT Id, Cust FROM Orders WHERE Amount > ? WITH DATA");
  ASSERT_EQ(statement->ParamValues().Count(), 1);
  Param(*statement, 0).AsInteger(25);
  std::unique_ptr<TWYVCursor> cursor(statement->Execute());
  EXPECT_EQ(cursor, nullptr);
  EXPECT_EQ(statement->AffectedRowCount(), 0);
  EXPECT_EQ(statement->ExecutionPlan(), u"");
  EXPECT_EQ(Select(u"SELECT * FROM Big"), (std::vector<std::string>{"3|cc", "4|aa"}));
}

TEST_F(StatementManagerTest, ACompileErrorNamesItsLineAndColumnAndPreparesNothing) {
  const int32_t before = Db->StatementManagers().Count();
  try {
    delete Db->PrepareStatement(u"SELECT Id\r\nFROM Nowhere");
    ADD_FAILURE() << "prepared";
  } catch (const EWYVException& e) {
    EXPECT_EQ(e.ErrorCode(), 700);
    EXPECT_EQ(e.ErrorLine(), 2) << U8(e.ErrorMsg());
    EXPECT_EQ(e.ErrorColumn(), 6) << U8(e.ErrorMsg());
    EXPECT_NE(e.ErrorMsg().find(u"line 2 and column 6"), std::u16string::npos) << U8(e.ErrorMsg());
  }
  // A statement placed inside a larger text reports that place.
  try {
    delete Db->PrepareStatement(u"SELECT Id FROM Nowhere", 12, 9);
    ADD_FAILURE() << "prepared";
  } catch (const EWYVException& e) {
    EXPECT_EQ(e.ErrorCode(), 700);
    EXPECT_EQ(e.ErrorLine(), 12);
    EXPECT_EQ(e.ErrorColumn(), 9);
  }
  EXPECT_EQ(Db->StatementManagers().Count(), before);
  EXPECT_EQ(Session->StatementManagers().Count(), before);
}

TEST_F(StatementManagerTest, ManagersAreRegisteredUnderOneHandleUntilFreed) {
  std::unique_ptr<TWYVStatementManager> statement = Prepare(u"SELECT * FROM Orders");
  EXPECT_NE(dynamic_cast<TWYVRoutineStatement*>(statement.get()), nullptr);
  const int32_t handle = statement->Handle();
  ASSERT_GT(handle, 0);
  EXPECT_EQ(Db->StatementManagers().FindObject(handle), statement.get());
  EXPECT_EQ(Session->StatementManagers().FindObject(handle), statement.get());
  statement.reset();
  EXPECT_FALSE(Db->StatementManagers().ObjectExists(handle));
  EXPECT_FALSE(Session->StatementManagers().ObjectExists(handle));
}

TEST_F(StatementManagerTest, ExecutionIsReportedAndAFailureIsLoggedAndPassedOn) {
  std::unique_ptr<TWYVStatementManager> statement = Prepare(u"UPDATE Orders SET Amount = 1 WHERE Id = 2");
  TakeStatuses();
  statement->Execute();
  std::vector<std::u16string> statuses = TakeStatuses();
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[0], u"Executing the statement...");
  EXPECT_EQ(statuses[1].rfind(u"The statement was executed successfully, 1 rows were affected in ", 0), 0u)
      << U8(statuses[1]);
  // The key 1 is taken: the insert fails.
  std::unique_ptr<TWYVStatementManager> failing = Prepare(u"INSERT INTO Orders VALUES (1, 'x', 1)");
  TakeStatuses();
  EXPECT_THROW(failing->Execute(), EWYVException);
  statuses = TakeStatuses();
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[1].rfind(u"The execution of the statement did not complete", 0), 0u) << U8(statuses[1]);
  int32_t logged = 0;
  for (const TWYVLogEvent& event : testsession::EventsOf(*Session))
    if (event.FunctionCode == WYV_FC_EXECUTE_STATEMENT) ++logged;
  EXPECT_EQ(logged, 1);
  // DDL runs without an execution report.
  std::unique_ptr<TWYVStatementManager> ddl = Prepare(u"CREATE TABLE Quiet (A INTEGER)");
  TakeStatuses();
  ddl->Execute();
  for (const std::u16string& status : TakeStatuses()) EXPECT_EQ(status.find(u"statement"), std::u16string::npos);
}

TEST_F(StatementManagerTest, EveryLiveCursorStillHeldIsLetGoWhenItsStatementIsFreed) {
  std::unique_ptr<TWYVStatementManager> statement = Prepare(u"SELECT Id, Amount + 1 FROM Orders WHERE Amount > 15");
  statement->SetWantLiveResult(true);
  std::unique_ptr<TWYVCursor> first(statement->Execute());
  std::unique_ptr<TWYVCursor> second(statement->Execute());
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(statement->LiveResult());
  EXPECT_EQ(Rows(*first), (std::vector<std::string>{"2|21", "3|31", "4|41"}));
  statement.reset();
  for (TWYVCursor* cursor : {first.get(), second.get()}) {
    auto* local = dynamic_cast<TWYVLocalCursor*>(cursor);
    ASSERT_NE(local, nullptr);
    EXPECT_TRUE(local->IsReset());
  }
}

TEST_F(StatementManagerTest, ClosingTheDatabaseResetsItsStatements) {
  auto* statement = dynamic_cast<TWYVLocalStatementManager*>(Db->PrepareStatement(u"SELECT * FROM Orders"));
  ASSERT_NE(statement, nullptr);
  ASSERT_NE(statement->QueryManager(), nullptr);
  Db->ResetManagers();
  EXPECT_FALSE(statement->Prepared());
  EXPECT_EQ(statement->QueryManager(), nullptr);
  try {
    delete statement->Execute();
    ADD_FAILURE() << "ran unprepared";
  } catch (const EWYVException& e) {
    EXPECT_EQ(e.ErrorCode(), 900) << U8(e.ErrorMsg());
  }
  // Preparing again works on the same manager.
  statement->Prepare(u"SELECT Id FROM Orders WHERE Id = 2");
  std::unique_ptr<TWYVCursor> cursor(statement->Execute());
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(Rows(*cursor), (std::vector<std::string>{"2"}));
  cursor.reset();
  delete statement;
}

// ---- Procedures ----------------------------------------------------------------------------------

class ProcedureManagerTest : public StatementManagerTest {
 protected:
  std::unique_ptr<TWYVProcedureManager> PrepareProcedure(std::u16string_view Name,
                                                         TWYVLocalDatabaseManager* Database = nullptr) {
    return std::unique_ptr<TWYVProcedureManager>((Database != nullptr ? Database : Db)->PrepareProcedure(Name));
  }
};

TEST_F(ProcedureManagerTest, ManagersLeftPreparedAreFreedWhenTheDatabaseCloses) {
  Run(u"CREATE FUNCTION Twice (IN x INTEGER) RETURNS BIGINT BEGIN RETURN x * 2; END");
  TWYVStatementManager* statement = Db->PrepareStatement(u"SELECT Id FROM Orders WHERE Amount > ?");
  TWYVProcedureManager* procedure = Db->PrepareProcedure(u"Twice");
  Param(*statement, 0).AsInteger(15);
  std::unique_ptr<TWYVCursor> cursor(statement->Execute());
  procedure->Execute();
  EXPECT_EQ(Session->StatementManagers().Count(), 1);
  EXPECT_EQ(Session->ProcedureManagers().Count(), 1);
  cursor.reset();
  Db->Close(/*ForceClose=*/true);
  EXPECT_EQ(Session->StatementManagers().Count(), 0);
  EXPECT_EQ(Session->ProcedureManagers().Count(), 0);
  EXPECT_EQ(Db->StatementManagers().Count(), 0);
  EXPECT_EQ(Db->ProcedureManagers().Count(), 0);
}

TEST_F(ProcedureManagerTest, OutputAndInOutParametersCarryTheRoutinesValuesBack) {
  Run(u"CREATE PROCEDURE AddUp (IN a INTEGER, INOUT b INTEGER, OUT c INTEGER) "
      u"BEGIN SET b = b + a; SET c = a * 10; END");
  std::unique_ptr<TWYVProcedureManager> procedure = PrepareProcedure(u"AddUp");
  ASSERT_EQ(procedure->ParamValues().Count(), 3);
  EXPECT_EQ(Param(*procedure, 0).ParamType(), ptInput);
  EXPECT_EQ(Param(*procedure, 1).ParamType(), ptInputOutput);
  EXPECT_EQ(Param(*procedure, 2).ParamType(), ptOutput);
  struct TCall {
    int32_t A, B, WantB, WantC;
  };
  for (const TCall& call : {TCall{2, 5, 7, 20}, TCall{-3, 1, -2, -30}}) {
    Param(*procedure, 0).AsInteger(call.A);
    Param(*procedure, 1).AsInteger(call.B);
    std::unique_ptr<TWYVCursor> cursor(procedure->Execute());
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(Param(*procedure, 1).AsInteger(), call.WantB);
    EXPECT_EQ(Param(*procedure, 2).AsInteger(), call.WantC);
  }
  auto* local = dynamic_cast<TWYVLocalProcedureManager*>(procedure.get());
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(local->GetResultValue(), nullptr);
}

TEST_F(ProcedureManagerTest, TheReturnsValueIsTheLastParameterAndTheResultValue) {
  Run(u"CREATE FUNCTION Twice (IN x INTEGER) RETURNS BIGINT BEGIN RETURN x * 2; END");
  std::unique_ptr<TWYVProcedureManager> procedure = PrepareProcedure(u"Twice");
  auto* local = dynamic_cast<TWYVLocalProcedureManager*>(procedure.get());
  ASSERT_NE(local, nullptr);
  ASSERT_EQ(procedure->ParamValues().Count(), 2);
  ASSERT_NE(local->GetResultValue(), nullptr);
  EXPECT_EQ(procedure->ParamValues().Items(1), local->GetResultValue());
  Param(*procedure, 0).AsInteger(21);
  procedure->Execute();
  EXPECT_EQ(local->GetResultValue()->AsLargeInt(), 42);
}

TEST_F(ProcedureManagerTest, AFailingProcedureRestoresTheCurrentUserAndIsLogged) {
  Run(u"CREATE PROCEDURE Fails (IN a INTEGER) BEGIN RAISE ERROR CODE 10001 MESSAGE 'planned'; END");
  Run(u"CREATE PROCEDURE Who (OUT who VARCHAR(40)) BEGIN SET who = CURRENT_USER; END");
  TWYVUser* caller = Session->GetCurrentUser();
  ASSERT_NE(caller, nullptr);
  ASSERT_NE(caller, Session->Config()->SystemUser());
  std::unique_ptr<TWYVProcedureManager> fails = PrepareProcedure(u"Fails");
  TakeStatuses();
  try {
    fails->Execute();
    ADD_FAILURE() << "ran";
  } catch (const EWYVException& e) {
    EXPECT_EQ(e.ErrorCode(), 10001) << U8(e.ErrorMsg());
  }
  EXPECT_EQ(Session->GetCurrentUser(), caller);
  std::vector<std::u16string> statuses = TakeStatuses();
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[0], u"Executing the Fails procedure...");
  EXPECT_EQ(statuses[1].rfind(u"The execution of the Fails procedure did not complete", 0), 0u) << U8(statuses[1]);
  int32_t logged = 0;
  for (const TWYVLogEvent& event : testsession::EventsOf(*Session))
    if (event.FunctionCode == WYV_FC_EXECUTE_PROCEDURE) ++logged;
  EXPECT_EQ(logged, 1);
  // The body runs as System; the caller is current again afterwards.
  std::unique_ptr<TWYVProcedureManager> who = PrepareProcedure(u"Who");
  who->Execute();
  EXPECT_EQ(Param(*who, 0).AsString(), Session->Config()->SystemUser()->GetName());
  EXPECT_EQ(Session->GetCurrentUser(), caller);
  // Called from inside a routine it reports nothing, failing or not.
  TakeStatuses();
  dynamic_cast<TWYVRoutineProcedure&>(*who).SetInRoutine(true);
  dynamic_cast<TWYVRoutineProcedure&>(*fails).SetInRoutine(true);
  who->Execute();
  EXPECT_THROW(fails->Execute(), EWYVException);
  EXPECT_EQ(TakeStatuses(), std::vector<std::u16string>{});
  EXPECT_EQ(Session->GetCurrentUser(), caller);
}

TEST_F(ProcedureManagerTest, TheCallerNeedsExecuteOnTheProcedure) {
  Run(u"CREATE PROCEDURE Granted (OUT who VARCHAR(40)) BEGIN SET who = CURRENT_USER; END");
  Run(u"CREATE PROCEDURE Withheld (OUT who VARCHAR(40)) BEGIN SET who = CURRENT_USER; END");
  testsession::AddUser(*Session, u"Bob", u"secret", /*Disabled=*/false);
  Session->GrantPrivilege(u"Bob", u"Shop", /*Select=*/0, /*Database=*/0);
  // Everyone may run a new procedure until the grant to Public is taken back.
  const std::u16string everyone = Session->Config()->PublicRole()->GetName();
  for (std::u16string name : {u"Granted", u"Withheld"})
    Run(u"REVOKE ALL PRIVILEGES ON PROCEDURE " + name + u" FROM \"" + everyone + u"\"");
  Run(u"GRANT EXECUTE ON PROCEDURE Granted TO Bob");
  auto bob = testsession::MakeSession(*Engine);
  bob->RealDatabaseManagers = true;
  bob->Open(testsession::ProcessName, u"Bob", u"");
  bob->Login(u"Bob", u"secret");
  auto* shop = localtx::OpenDb(*bob, u"Shop");
  ASSERT_NE(shop, nullptr);
  try {
    delete shop->PrepareProcedure(u"Withheld");
    ADD_FAILURE() << "prepared without the grant";
  } catch (const EWYVException& e) {
    EXPECT_EQ(e.ErrorCode(), 401) << U8(e.ErrorMsg());
  }
  std::unique_ptr<TWYVProcedureManager> granted(shop->PrepareProcedure(u"Granted"));
  granted->Execute();
  EXPECT_EQ(Param(*granted, 0).AsString(), bob->Config()->SystemUser()->GetName());
  EXPECT_EQ(bob->GetCurrentUser()->GetName(), u"Bob");
}

#ifdef WYV_ROUTINES_MODULE
TEST_F(ProcedureManagerTest, AnExternalProcedureIsCalledThroughItsModule) {
  // The module's routine answers twice the input in every output.
  Run(u"CREATE MODULE Routines PATH '" + FromUtf8(WYV_ROUTINES_MODULE) + u"'");
  Run(u"CREATE PROCEDURE Doubled (IN x INTEGER, OUT r INTEGER) EXTERNAL NAME Routines");
  std::unique_ptr<TWYVProcedureManager> procedure = PrepareProcedure(u"Doubled");
  ASSERT_EQ(procedure->ParamValues().Count(), 2);
  Param(*procedure, 0).AsInteger(21);
  procedure->Execute();
  EXPECT_EQ(Param(*procedure, 1).AsInteger(), 42);
}
#endif

TEST_F(ProcedureManagerTest, ACallFromARoutineKeepsEachLevelsParameterValuesApart) {
  Run(u"CREATE PROCEDURE AddUp (IN a INTEGER, INOUT b INTEGER, OUT c INTEGER) "
      u"BEGIN SET b = b + a; SET c = a * 10; END");
  std::unique_ptr<TWYVProcedureManager> procedure = PrepareProcedure(u"AddUp");
  // Routine calls reach the manager through the cross-cast.
  auto* local = dynamic_cast<TWYVRoutineProcedure*>(procedure.get());
  ASSERT_NE(local, nullptr);
  Param(*procedure, 0).AsInteger(1);
  Param(*procedure, 1).AsInteger(5);
  Param(*procedure, 2).AsInteger(99);
  TWYVValues& params = procedure->ParamValues();
  TWYVValue* outerA = params.Items(0);
  TWYVValue* outerB = params.Items(1);
  TWYVValue* outerC = params.Items(2);
  const int32_t stacked = Evaluator().ValueStackCount();
  // A call that supplies all three arguments (hand-made: the call's own
  // tokens are the routine values' business).
  TWYVExprToken call, first, second, third;
  for (TWYVExprToken* argument : {&first, &second, &third}) call.AddArgument(argument);
  local->PushCallParams(call);
  // IN and OUT get fresh containers; INOUT keeps its own.
  EXPECT_EQ(Evaluator().ValueStackCount(), stacked + 2);
  EXPECT_NE(params.Items(0), outerA);
  EXPECT_EQ(params.Items(1), outerB);
  EXPECT_NE(params.Items(2), outerC);
  Param(*procedure, 0).AsInteger(3);
  procedure->Execute();
  EXPECT_EQ(Param(*procedure, 1).AsInteger(), 8);
  EXPECT_EQ(Param(*procedure, 2).AsInteger(), 30);
  local->PopCallParams(call);
  EXPECT_EQ(Evaluator().ValueStackCount(), stacked);
  ASSERT_EQ(params.Items(0), outerA);
  ASSERT_EQ(params.Items(2), outerC);
  EXPECT_EQ(outerA->AsInteger(), 1);
  EXPECT_EQ(outerC->AsInteger(), 99);
  // A call with fewer arguments saves only the parameters it supplies.
  TWYVExprToken shortCall, only;
  shortCall.AddArgument(&only);
  local->PushCallParams(shortCall);
  EXPECT_EQ(Evaluator().ValueStackCount(), stacked + 1);
  EXPECT_EQ(params.Items(2), outerC);
  local->PopCallParams(shortCall);
  EXPECT_EQ(Evaluator().ValueStackCount(), stacked);
  EXPECT_EQ(params.Items(0), outerA);
}

}  // namespace
}  // namespace wyv
