// The execution plan text, byte for byte: a table of queries (and INSERT,
// UPDATE and DELETE through the database's prepared statement) run on a real
// database, each plan compared with its golden file in tests/exec/query/
// (stored with LF; the plan's line breaks are all CR LF). Set
// WYV_WRITE_GOLDEN_PLANS=1 to write the files anew from the plans (then
// read every changed line against the plan's rules before committing).
// Also the plan text's own rules: capacity, CR LF between lines, wrapping
// at 80 on blanks and commas without cutting words, seconds with the
// locale's separator.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/foundation/managers/wyvstmtmgr.h"
#include "engine/foundation/text/wyvchartables.h"
#include "engine/local/exec/query/wyvexecmgr.h"
#include "engine/local/exec/query/wyvlocalquerysteps.h"
#include "engine/local/storage/cursor/wyvcursor.h"
#include "engine/sql/wyvjoinlist.h"
#include "engine/sql/wyvtokentree.h"
#include "tests/managers/querytestsupport.h"

namespace wyv {
namespace {

using querytest::QueryFixture;
using querytest::TQuery;

// Steps whose join optimiser makes the second FROM table the driver (the
// real optimiser's choice when that table is smaller and inner-joined).
class DriverSwapSteps : public TWYVLocalQuerySteps {
 public:
  // Returning false leaves the query's own order in place. That happens when FROM names fewer than
  // two tables and when the reversal is refused.
  bool OptimizeJoinOrder(TWYVQueryManager& Query) override {
    TWYVExprToken* query = Query.Tokens();
    std::span<TWYVExprToken* const> tables = ClauseItems(query->OptionalArgument(QueryArgFrom));
    if (tables.size() < 2) return false;
    if (!ReverseJoin(query, toINNERJOIN, tables[1], /*KeepPosition=*/false)) return false;
    // Numbers given before the reversal would still follow the old order, so tables and joins are
    // numbered again, and only once the tree has really changed.
    NumberTableReferences(query, /*NumberJoins=*/true);
    return true;
  }
};

// The kind picks the path through PlanOf. Live asks for a live result, Reordered installs the
// swapping steps before the run, CachedNote adds its note after the run, and Change goes through a
// prepared statement instead of the query helper.
enum class TPlanKind { Query, Live, Reordered, CachedNote, Change };

struct TPlanCase {
  const char* File;
  const char16_t* Text;
  TPlanKind Kind;
};

std::string GoldenPath(const char* File) { return std::string(WYV_SOURCE_DIR) + "/tests/exec/query/" + File; }

// Binary mode keeps the stored bytes as they are on platforms that translate line ends. A file
// that cannot be opened reads as an empty string, so a missing golden file shows as a mismatch
// against the whole plan.
std::string ReadFile(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// CR LF as LF; a lone CR or LF stays visible as "<CR>" / "<LF>".
std::string WithUnixLines(const std::u16string& Plan) {
  std::string text = U8(Plan);
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // The bound is tested before the next byte is read, so a CR at the very end counts as a lone
    // one.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += '\n';
      // Steps over the LF of the pair, which the next round would otherwise report as a lone LF.
      ++i;
    } else if (text[i] == '\r') {
      out += "<CR>";
    } else if (text[i] == '\n') {
      out += "<LF>";
    } else {
      out += text[i];
    }
  }
  return out;
}

class QueryPlanTest : public QueryFixture {
 protected:
  void SetUp() override {
    QueryFixture::SetUp();
    Run(u"CREATE TABLE Orders (Id INTEGER, Cust VARCHAR(10), Amount INTEGER, PRIMARY KEY (Id))");
    Run(u"CREATE TABLE Custs (Name VARCHAR(10), Region INTEGER, PRIMARY KEY (Name))");
    Run(u"CREATE TABLE Regions (Id INTEGER, Label VARCHAR(10), PRIMARY KEY (Id))");
    Insert(u"Orders", {{u"1", u"aa", u"10"}, {u"2", u"bb", u"20"}, {u"3", u"cc", u"30"}, {u"4", u"aa", u"40"}});
    Insert(u"Custs", {{u"aa", u"1"}, {u"bb", u"2"}, {u"cc", u"1"}});
    Insert(u"Regions", {{u"1", u"north"}, {u"2", u"south"}});
  }

  // Runs the case against the fixture's tables and returns the plan text. The checks in here only
  // record a failure and go on, so a plan is returned even when the run did not end as expected.
  std::u16string PlanOf(const TPlanCase& Case) {
    if (Case.Kind == TPlanKind::Change) {
      // INSERT, UPDATE and DELETE run end to end through the database's
      // prepared statement, as a client runs them.
      std::unique_ptr<TWYVStatementManager> statement(Db->PrepareStatement(Case.Text));
      // Asked for before Execute, because the plan is gathered while the statement runs.
      statement->SetWantExecutionPlan(true);
      std::unique_ptr<TWYVCursor> cursor(statement->Execute());
      // A changing statement hands back no cursor. The unique_ptr is there so that an unexpected
      // one is still freed.
      EXPECT_EQ(cursor, nullptr);
      return statement->ExecutionPlan();
    }
    TQuery& q = Query(Case.Text, Case.Kind == TPlanKind::Live, /*Plan=*/true);
    // The join order is settled during the run, so the steps have to be in place before Execute.
    if (Case.Kind == TPlanKind::Reordered) q.Manager->SetSteps(Swap);
    TWYVLocalCursor* cursor = Execute(q);
    EXPECT_NE(cursor, nullptr);
    EXPECT_TRUE(LastCompleted);
    // Written after the run and before the text is read, so the note joins a plan that is already
    // complete.
    if (Case.Kind == TPlanKind::CachedNote) q.Manager->WriteCachedPlanNote();
    return q.Manager->GetPlanText();
  }

  DriverSwapSteps Swap;
};

// The order matters, because the cases of one test share the same tables and the last three change
// them. The UPDATE raises the amounts of orders 3 and 4 to 31 and 41. The INSERT then finds 20, 31
// and 41 above 15 and adds three regions. The DELETE takes out aa and cc. A query placed after
// these would run on other rows than its golden file was made from.
const std::vector<TPlanCase>& PlanCases() {
  static const std::vector<TPlanCase> cases = {
      {"nofrom.plan", u"SELECT 1 + 2 AS Three", TPlanKind::Query},
      {"indexscan.plan", u"SELECT Id, Cust FROM Orders WHERE Id = 2", TPlanKind::Query},
      {"rowscan.plan", u"SELECT o.Id FROM Orders o WHERE o.Amount > 15", TPlanKind::Query},
      {"hint.plan", u"SELECT Name FROM Custs WHERE Region = 1", TPlanKind::Query},
      {"joinoptimal.plan", u"SELECT o.Id, c.Region FROM Orders o INNER JOIN Custs c ON o.Cust = c.Name",
       TPlanKind::Query},
      {"joinreordered.plan", u"SELECT o.Id, c.Region FROM Orders o INNER JOIN Custs c ON o.Cust = c.Name",
       TPlanKind::Reordered},
      {"nojoinoptimize.plan",
       u"SELECT o.Id, c.Region FROM Orders o INNER JOIN Custs c ON o.Cust = c.Name NOJOINOPTIMIZE",
       TPlanKind::Query},
      {"leftjoin.plan",
       u"SELECT o.Id, r.Label FROM Orders o LEFT OUTER JOIN Regions r ON o.Amount = r.Id WHERE o.Id > 1",
       TPlanKind::Query},
      {"hashjoin.plan", u"SELECT o.Id, c.Name FROM Orders o LEFT OUTER JOIN Custs c ON o.Id = c.Region",
       TPlanKind::Query},
      {"merged.plan", u"SELECT Id FROM Orders WHERE Amount > 25 UNION ALL SELECT Id FROM Regions",
       TPlanKind::Query},
      {"live.plan", u"SELECT Id, Cust FROM Orders WHERE Amount < 35", TPlanKind::Live},
      {"cachednote.plan", u"SELECT Id FROM Regions", TPlanKind::CachedNote},
      {"wrapped.plan",
       u"SELECT Id FROM Orders WHERE Amount IN (10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150, "
       u"160, 170, 180, 190, 200, 210, 220, 230, 240, 250)",
       TPlanKind::Query},
      {"update.plan", u"UPDATE Orders SET Amount = Amount + 1 WHERE Id > 2", TPlanKind::Change},
      {"insert.plan", u"INSERT INTO Regions SELECT Id + 10, Cust FROM Orders WHERE Amount > 15", TPlanKind::Change},
      {"delete.plan", u"DELETE FROM Custs WHERE Region = 1", TPlanKind::Change},
  };
  return cases;
}

// The footer's elapsed seconds, which depend on the machine, written as 0.
std::string WithoutElapsedTime(std::string Text) {
  // The pattern ends in a bare LF, so it only matches text that has been through WithUnixLines.
  // Both separators are accepted: " in 0.016 secs" and " in 0,016 secs" each become " in 0 secs".
  static const std::regex seconds(" in [0-9.,]+ secs\n");
  return std::regex_replace(Text, seconds, " in 0 secs\n");
}

TEST_F(QueryPlanTest, PlansMatchTheirGoldenFiles) {
  // Only the variable's presence counts, so setting it to 0 also turns writing on.
  const bool write = std::getenv("WYV_WRITE_GOLDEN_PLANS") != nullptr;
  for (const TPlanCase& c : PlanCases()) {
    const std::u16string plan = PlanOf(c);
    const std::string text = WithoutElapsedTime(WithUnixLines(plan));
    // A lone CR or LF is reported in write mode too, since these checks come before the branch
    // that writes and skips the comparison.
    EXPECT_EQ(text.find("<CR>"), std::string::npos) << c.File;
    EXPECT_EQ(text.find("<LF>"), std::string::npos) << c.File;
    if (write) {
      std::ofstream(GoldenPath(c.File), std::ios::binary) << text;
      continue;
    }
    EXPECT_EQ(text, ReadFile(GoldenPath(c.File))) << c.File;
  }
}

TEST_F(QueryPlanTest, HeadingsAreUnderlinedAsLongAsTheirText) {
  struct TRule {
    const char* Heading;
    size_t Dashes;
  };
  // The lengths are written out instead of being taken from the headings, so changing a heading's
  // text means changing its number as well: "Source Tables" has 13 characters with its blank.
  const std::vector<TRule> rules = {{"Result set I/O statistics", 25}, {"Source Tables", 13}, {"Target Table", 12},
                                    {"Result Set", 10},                 {"Filtering", 9},      {"Joins", 5}};
  std::string all;
  // No single plan needs to hold all the headings, so the plans are searched as one text. The
  // added LF keeps one plan's last line apart from the next plan's first.
  for (const TPlanCase& c : PlanCases()) all += WithUnixLines(PlanOf(c)) + "\n";
  for (const TRule& rule : rules) {
    // The line breaks at both ends make this match whole lines. An underline one dash too long
    // fails, because an LF must follow the last counted dash.
    const std::string line = std::string("\n") + rule.Heading + "\n" + std::string(rule.Dashes, '-') + "\n";
    EXPECT_NE(all.find(line), std::string::npos) << rule.Heading;
  }
}

// ---- Rules of the plan text ------------------------------------------------------------------------

class PlanTextTest : public QueryFixture {
 protected:
  // Opens the elapsed time to the tests, in milliseconds, so that expected texts can hold exact
  // seconds instead of measured ones.
  struct Executor : TWYVExecutionManager {
    using TWYVExecutionManager::TWYVExecutionManager;
    void SetElapsed(uint32_t Milliseconds) { FElapsedTime = Milliseconds; }
  };
};

TEST_F(PlanTextTest, TheContextIsBoundToTheDatabaseCurrentAtCreation) {
  TWYVEvaluatorContext owner;
  owner.SetDatabaseManager(Db);
  std::unique_ptr<TWYVEvaluatorContext> previous = Evaluator().PushContext(owner);
  Executor executor(Evaluator(), nullptr);
  // The context is popped before the checks, which shows that the executor kept the database it
  // was created under. The second executor, created after this, finds no catalog.
  Evaluator().PopContext(std::move(previous));
  EXPECT_EQ(executor.Context().DatabaseManager(), Db);
  EXPECT_EQ(executor.Context().CurrentDatabaseManager(), Db);
  EXPECT_EQ(executor.Catalog(), Db->Catalog());
  EXPECT_EQ(executor.Session(), Session.get());
  Executor unbound(Evaluator(), nullptr);
  EXPECT_EQ(unbound.Catalog(), nullptr);
}

TEST_F(PlanTextTest, LinesAreJoinedByCrLfAndTheFirstSetsTheCapacity) {
  Executor executor(Evaluator(), nullptr);
  EXPECT_EQ(executor.PlanCapacityNow(), 0);
  executor.AddPlanText(u"one");
  EXPECT_EQ(executor.PlanCapacityNow(), 2048);
  executor.AddPlanText(u"");
  executor.AddPlanText(u"two", /*Wrap=*/false);
  // The empty line still brings its separator, hence the two line breaks in a row. Clearing drops
  // the text but leaves the capacity at 2048.
  EXPECT_EQ(executor.GetPlanText(), u"one\r\n\r\ntwo");
  executor.ClearPlan();
  EXPECT_EQ(executor.GetPlanText(), u"");
  EXPECT_EQ(executor.PlanCapacityNow(), 2048);
}

TEST_F(PlanTextTest, LongLinesBreakAtTheirLastBlankOrCommaBefore80AndWordsStayWhole) {
  struct TCase {
    std::u16string Text;
    std::u16string Plan;
  };
  const std::u16string word80(80, u'a');
  const std::u16string word85(85, u'b');
  // 79 characters fit on one line. The next two texts break at position 70 and 75, and the blank
  // or comma there gives way to the line break. The 85-character word has nowhere to break and
  // stays whole.
  const std::vector<TCase> cases = {
      {std::u16string(79, u'x'), std::u16string(79, u'x')},
      {std::u16string(70, u'x') + u" " + std::u16string(20, u'y'),
       std::u16string(70, u'x') + u"\r\n" + std::u16string(20, u'y')},
      {std::u16string(75, u'x') + u"," + std::u16string(20, u'y'),
       std::u16string(75, u'x') + u"\r\n" + std::u16string(20, u'y')},
      {word85, word85},
  };
  for (const TCase& c : cases) {
    Executor executor(Evaluator(), nullptr);
    executor.AddPlanText(c.Text);
    EXPECT_EQ(executor.GetPlanText(), c.Plan) << U8(c.Text);
  }
}

TEST_F(PlanTextTest, MergedPlanKeepsItsOwnLineBreaksUnwrapped) {
  Executor executor(Evaluator(), nullptr);
  const std::u16string merged = std::u16string(90, u'm') + u"\r\nnext";
  executor.WriteMergedQuerySection(merged);
  const std::u16string rule(80, u'-');
  EXPECT_EQ(executor.GetPlanText(),
            rule + u"\r\nMerged Query Plan\r\n" + rule + u"\r\n\r\n" + merged + u"\r\n" + rule);
}

TEST_F(PlanTextTest, SecondsUseTheLocaleDecimalSeparator) {
  Executor executor(Evaluator(), nullptr);
  executor.SetElapsed(1500);
  EXPECT_EQ(executor.ElapsedSecondsText(), u"1.5");
  executor.SetElapsed(0);
  EXPECT_EQ(executor.ElapsedSecondsText(), u"0");
  // A null locale only asks for the current one. The answer is copied because a later setlocale
  // call may overwrite the returned string.
  const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no de_DE.UTF-8 locale";
  // The separators are kept apart from the C locale, so they are read again after each switch,
  // here and after the restore.
  RefreshDecimalSeparators();
  executor.SetElapsed(2250);
  // Taken while the German locale is set but compared after the restore, so a failed check cannot
  // leave the other tests with a comma.
  const std::u16string seconds = executor.ElapsedSecondsText();
  std::setlocale(LC_NUMERIC, saved.c_str());
  RefreshDecimalSeparators();
  EXPECT_EQ(seconds, u"2,25");
}

TEST_F(PlanTextTest, FooterAndAbortedFooterCountTheRows) {
  Executor executor(Evaluator(), nullptr);
  executor.SetElapsed(250);
  executor.WriteQueryFooter(7, /*Aborted=*/false);
  executor.WriteQueryFooter(3, /*Aborted=*/true);
  const std::u16string rule(80, u'=');
  // 250 milliseconds print as 0.25. Each footer ends with a line break of its own, which leaves an
  // empty line between the two.
  EXPECT_EQ(executor.GetPlanText(), rule + u"\r\n7 row(s) returned in 0.25 secs\r\n" + rule + u"\r\n\r\n" + rule +
                                        u"\r\nThe execution was aborted, 3 row(s) returned in 0.25 secs\r\n" + rule +
                                        u"\r\n");
}

TEST_F(PlanTextTest, TableNamesCarryTheCorrelationNameButNotInTheTargetLine) {
  TWYVExprToken table;
  table.SetName(u"Customers");
  EXPECT_EQ(TWYVExecutionManager::PlanTableName(table), u"Customers");
  table.SetCorrelationName(u"c");
  EXPECT_EQ(TWYVExecutionManager::PlanTableName(table), u"Customers (c)");
  Executor executor(Evaluator(), nullptr);
  // The correlation name comes from the token here, while the target line is handed a plain string
  // and so has none to show.
  executor.WriteSourceTableLine(table, 1200);
  executor.WriteDMLTargetLine(u"Customers", 1200);
  EXPECT_EQ(executor.GetPlanText(), u"Customers (c): 1200 rows\r\nCustomers: 1200 rows\r\n");
}

}  // namespace
}  // namespace wyv
