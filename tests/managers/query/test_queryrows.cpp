// Result rows of every kind, as SQL text with hand-computed answers: single
// aggregate rows (over no rows too), grouping with HAVING and items that
// refer to other items, DISTINCT (also over groups and past 128 items),
// joins (chains and stars of three tables, outer joins, NULL keys), IN and
// NOT IN with NULL on either side, NULL ordering and RANGE. Every case runs
// as written, with NOJOINOPTIMIZE, and again after the indexes are dropped:
// the rows must not change. A production stopped by progress is produced
// again in full. Aggregates, groups and DISTINCT read by stretches of
// stored images give the cursor's rows, the session's own changes too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/files/wyvresultfile.h"
#include "engine/foundation/managers/wyvsessionmgr.h"
#include "engine/foundation/managers/wyvstmtmgr.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/local/exec/query/wyvcursorvalue.h"
#include "engine/local/exec/query/wyvlocalquerysteps.h"
#include "engine/local/storage/table/wyvtablemgr.h"
#include "engine/local/storage/tablefiles/wyvtablefilemgr.h"
#include "engine/local/storage/tablefiles/wyvtablefileslab.h"
#include "platform/wyvpagealloc.h"
#include "tests/managers/querytestsupport.h"
#include "tests/support/sqlsession.h"

namespace wyv {
namespace {

using querytest::QueryFixture;
using querytest::TQuery;

struct TRowsCase {
  const char* Text;
  std::vector<std::string> Rows;
  // The answer's order matters (ORDER BY); else the rows are compared as
  // a multiset.
  bool Ordered = false;
};

// Results of a database on disk made on disk for a scope, as they were
// before they were kept in memory files up to a budget.
class ResultFilesOnDisk {
 public:
  ResultFilesOnDisk() : FBudget(ResultFilesMemoryBudget()) { SetResultFilesMemoryBudget(0); }
  ~ResultFilesOnDisk() { SetResultFilesMemoryBudget(FBudget); }
  ResultFilesOnDisk(const ResultFilesOnDisk&) = delete;
  ResultFilesOnDisk& operator=(const ResultFilesOnDisk&) = delete;

 private:
  int64_t FBudget;
};

class QueryRowsTest : public QueryFixture {
 protected:
  void SetUp() override {
    QueryFixture::SetUp();
    // The tests that lower the ordered runs' budget mean their results cut
    // into runs at it: a result held past the budget has its own test.
    FStretch = OrderedRunStretchPercent();
    SetOrderedRunStretchPercent(100);
    Run(u"CREATE TABLE A (Id INTEGER, X INTEGER, Y VARCHAR(10), PRIMARY KEY (Id))");
    Run(u"CREATE INDEX AX ON A (X)");
    Run(u"CREATE INDEX AY ON A (Y)");
    Run(u"CREATE TABLE B (Id INTEGER, X INTEGER, Z INTEGER, PRIMARY KEY (Id))");
    Run(u"CREATE INDEX BX ON B (X)");
    Run(u"CREATE TABLE C (Id INTEGER, Y VARCHAR(10), W INTEGER, PRIMARY KEY (Id))");
    Run(u"CREATE INDEX CY ON C (Y)");
    Run(u"CREATE INDEX CW ON C (W)");
    Run(u"CREATE TABLE E (Id INTEGER, V INTEGER, PRIMARY KEY (Id))");
    Insert(u"A", {{u"1", u"1", u"a"},
                  {u"2", u"1", u"b"},
                  {u"3", u"2", u"c"},
                  {u"4", u"null", u"d"},
                  {u"5", u"3", u"null"},
                  {u"6", u"null", u"null"}});
    Insert(u"B", {{u"1", u"1", u"10"}, {u"2", u"2", u"20"}, {u"3", u"2", u"30"}, {u"4", u"null", u"40"}, {u"5", u"4", u"50"}});
    Insert(u"C", {{u"1", u"a", u"1"}, {u"2", u"c", u"2"}, {u"3", u"z", u"3"}});
  }

  void TearDown() override {
    SetOrderedRunStretchPercent(FStretch);
    QueryFixture::TearDown();
  }

  int32_t FStretch = 0;

  // Text prepared and run as a statement, its cursor dropped (each run's
  // end releases what memory kept for reuse no statement took).
  void ExecuteStatement(std::u16string_view Text) {
    std::unique_ptr<TWYVStatementManager> prepared(Db->PrepareStatement(Text));
    delete prepared->Execute();
  }

  void DropIndexes() {
    for (const char16_t* drop : {u"DROP INDEX AX FROM A", u"DROP INDEX AY FROM A", u"DROP INDEX BX FROM B",
                                 u"DROP INDEX CY FROM C", u"DROP INDEX CW FROM C"})
      Run(drop);
  }

  // Compiled's result as an indexed cursor (it reads in the result's order).
  std::unique_ptr<TWYVLocalCursor> IndexedResult(TQuery& Compiled) {
    TWYVQueryExecution run;
    run.GenerateCursor = true;
    run.ResultCursorName = u"Result";
    run.IndexedCursor = true;
    std::unique_ptr<TWYVLocalCursor> cursor;
    bool changes = false;
    Compiled.Manager->Execute(run, cursor, changes);
    return cursor;
  }
  std::unique_ptr<TWYVLocalCursor> IndexedResult(const std::string& Text) { return IndexedResult(Query(FromUtf8(Text))); }

  // Text's rows with the row hash's probe batches as set and with none
  // (each row probed alone): Expected in some order, and the same both
  // ways. Where Counted is given, Check gets its growth over each run and
  // that run's batch bytes.
  void HeldAgainstRowByRow(const char* Text, const std::set<std::string>& Expected, int64_t (*Counted)() = nullptr,
                           const std::function<void(int64_t Grew, int64_t From)>& Check = {}) {
    const int64_t bytes = RowHashBatchBytes();
    std::vector<std::vector<std::string>> answers;
    for (const int64_t from : {bytes, int64_t(0)}) {
      SetRowHashBatchBytes(from);
      const int64_t before = Counted != nullptr ? Counted() : 0;
      std::unique_ptr<TWYVLocalCursor> cursor = IndexedResult(Text);
      if (cursor == nullptr) {
        SetRowHashBatchBytes(bytes);
        FAIL() << "no cursor: " << Text;
      }
      answers.push_back(Rows(*cursor));
      cursor.reset();
      Cursors.clear();
      Queries.clear();
      if (Counted != nullptr) Check(Counted() - before, from);
    }
    SetRowHashBatchBytes(bytes);
    std::vector<std::string> sorted = answers[0];
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, std::vector<std::string>(Expected.begin(), Expected.end())) << Text;
    EXPECT_EQ(answers[1], answers[0]) << "held, against row by row: " << Text;
  }

  // A table of wide rows (about 500 bytes an image, some 4,000 to a large
  // page), Id 1..Count, K repeating; answers the rows' "Id|K|S" lines in the
  // order of ORDER BY K (ties in Id order).
  std::vector<std::string> FillWideRows(int32_t Count) {
    Run(u"CREATE TABLE W (Id INTEGER, K INTEGER, S VARCHAR(500), PRIMARY KEY (Id))");
    std::vector<std::vector<std::u16string>> values;
    std::vector<std::pair<int32_t, std::string>> byK;
    for (int32_t id = 1; id <= Count; ++id) {
      const int32_t k = (id * 7919) % 4001 - 2000;
      const std::string s = std::string(480, char('a' + (id * 31) % 26)) + std::to_string(id % 997);
      values.push_back({FromUtf8(std::to_string(id)), FromUtf8(std::to_string(k)), FromUtf8(s)});
      byK.emplace_back(k, std::to_string(id) + "|" + std::to_string(k) + "|" + s);
    }
    Insert(u"W", values);
    std::stable_sort(byK.begin(), byK.end(), [](const auto& A, const auto& B) { return A.first < B.first; });
    std::vector<std::string> lines;
    for (auto& [k, line] : byK) lines.push_back(std::move(line));
    return lines;
  }

  // The rows of an indexed result cursor.
  std::vector<std::string> Answer(const std::string& Text, bool Ordered) {
    std::unique_ptr<TWYVLocalCursor> cursor = IndexedResult(Text);
    if (cursor == nullptr) return {"<no cursor>"};
    std::vector<std::string> rows = Rows(*cursor);
    cursor.reset();
    if (!Ordered) std::sort(rows.begin(), rows.end());
    return rows;
  }

  // Each case as written and with NOJOINOPTIMIZE.
  void Check(const std::vector<TRowsCase>& Cases, const char* Phase) {
    for (const TRowsCase& c : Cases) {
      std::vector<std::string> expected = c.Rows;
      if (!c.Ordered) std::sort(expected.begin(), expected.end());
      for (const std::string& text : {std::string(c.Text), std::string(c.Text) + " NOJOINOPTIMIZE"}) {
        try {
          EXPECT_EQ(Answer(text, c.Ordered), expected) << Phase << ": " << text;
        } catch (const EWYVException& e) {
          ADD_FAILURE() << Phase << ": " << text << ": " << U8(e.ErrorMsg());
        }
      }
    }
  }

  void CheckWithAndWithoutIndexes(const std::vector<TRowsCase>& Cases) {
    Check(Cases, "indexed");
    // The queries' cursors hold the tables open.
    Cursors.clear();
    Queries.clear();
    DropIndexes();
    Check(Cases, "no indexes");
  }
};

TEST_F(QueryRowsTest, AggregatesOverRowsAndOverNoRows) {
  CheckWithAndWithoutIndexes({
      {"SELECT COUNT(*) FROM A WHERE X > 100", {"0"}},
      {"SELECT SUM(X) FROM A WHERE X > 100", {"null"}},
      {"SELECT COUNT(*), SUM(X), MIN(X) FROM A WHERE X > 100", {"0|null|null"}},
      {"SELECT COUNT(*) FROM E", {"0"}},
      {"SELECT MAX(V) FROM E", {"null"}},
      {"SELECT COUNT(*) FROM A", {"6"}},
      {"SELECT COUNT(*) FROM A WHERE X = 1", {"2"}},
      {"SELECT MIN(X) FROM A", {"1"}},
      {"SELECT MAX(X) FROM A", {"3"}},
      {"SELECT MIN(Y) FROM A WHERE Id > 1", {"b"}},
      // COUNT(column) counts the values that are not NULL.
      {"SELECT COUNT(X), COUNT(*), COUNT(Y) FROM A", {"4|6|4"}},
      {"SELECT SUM(X), MIN(X), MAX(X), COUNT(X) FROM A WHERE X IS NULL", {"null|null|null|0"}},
      {"SELECT SUM(X), MAX(Id) FROM A", {"7|6"}},
      {"SELECT SUM(X) + 1 FROM A WHERE Id < 4", {"5"}},
  });
}

TEST_F(QueryRowsTest, GroupsHavingAndItemsThatReferToOtherItems) {
  CheckWithAndWithoutIndexes({
      // NULL keys make one group.
      {"SELECT X, COUNT(*) FROM A GROUP BY X", {"1|2", "2|1", "3|1", "null|2"}},
      {"SELECT X, COUNT(*) FROM A GROUP BY X HAVING COUNT(*) > 1", {"1|2", "null|2"}},
      {"SELECT X, SUM(Id) + 1 FROM A GROUP BY X", {"1|4", "2|4", "3|6", "null|11"}},
      {"SELECT X, COUNT(Y), MIN(Y) FROM A GROUP BY X", {"1|2|a", "2|1|c", "3|0|null", "null|1|d"}},
      // Each group keeps its own set of distinct values.
      {"SELECT B.X, COUNT(DISTINCT A.Y) FROM A INNER JOIN B ON A.X = B.X GROUP BY B.X", {"1|2", "2|1"}},
      {"SELECT COUNT(DISTINCT X) FROM A", {"3"}},
      {"SELECT X, COUNT(*) FROM A WHERE Id > 1 GROUP BY X HAVING MIN(Id) < 5", {"1|1", "2|1", "null|2"}},
      {"SELECT X, COUNT(*) FROM A GROUP BY X ORDER BY X DESC", {"3|1", "2|1", "1|2", "null|2"}, true},
      {"SELECT B.X, COUNT(*) FROM A INNER JOIN B ON A.X = B.X GROUP BY B.X", {"1|2", "2|2"}},
      {"SELECT X, COUNT(*) FROM A WHERE X > 100 GROUP BY X", {}},
  });
}

TEST_F(QueryRowsTest, DistinctRemovesDuplicatesWhateverElseTheQueryDoes) {
  std::string wide = "SELECT DISTINCT ";
  for (int i = 0; i < 129; ++i) wide += "1, ";
  wide += "X FROM A";
  std::vector<std::string> wideRows;
  for (const char* x : {"1", "2", "3", "null"}) {
    std::string row;
    for (int i = 0; i < 129; ++i) row += "1|";
    wideRows.push_back(row + x);
  }
  CheckWithAndWithoutIndexes({
      {"SELECT DISTINCT X FROM A", {"1", "2", "3", "null"}},
      {"SELECT DISTINCT X FROM A ORDER BY X", {"null", "1", "2", "3"}, true},
      {"SELECT DISTINCT B.X FROM A INNER JOIN B ON A.X = B.X", {"1", "2"}},
      {"SELECT X FROM A UNION SELECT X FROM B ORDER BY X", {"null", "1", "2", "3", "4"}, true},
      {"SELECT X FROM A UNION ALL SELECT X FROM B WHERE Z > 25 ORDER BY X DESC",
       {"4", "3", "2", "2", "1", "1", "null", "null", "null"}, true},
      // Groups 1 and NULL both count 2, groups 2 and 3 both 1.
      {"SELECT DISTINCT COUNT(*) FROM A GROUP BY X", {"1", "2"}},
      // Rows that differ only after the 128th item are not duplicates.
      {wide.c_str(), wideRows},
  });
}

// The row hash tells one compared value by its hash and NULL flag alone:
// 8022122251200963984 is the BIGINT whose hash is that of NULL.
TEST_F(QueryRowsTest, TheValueThatHashesAsNullStaysApartFromNull) {
  Run(u"CREATE TABLE H (Id INTEGER, V BIGINT, PRIMARY KEY (Id))");
  Insert(u"H", {{u"1", u"null"},
                {u"2", u"8022122251200963984"},
                {u"3", u"null"},
                {u"4", u"8022122251200963984"},
                {u"5", u"7"}});
  Check(
      {
          {"SELECT DISTINCT V FROM H", {"7", "8022122251200963984", "null"}},
          {"SELECT V FROM H WHERE Id = 2 UNION SELECT V FROM H", {"7", "8022122251200963984", "null"}},
          {"SELECT V FROM H WHERE Id = 1 UNION SELECT V FROM H", {"7", "8022122251200963984", "null"}},
          {"SELECT V, COUNT(*) FROM H GROUP BY V", {"7|1", "8022122251200963984|2", "null|2"}},
      },
      "one value");
}

TEST_F(QueryRowsTest, JoinsChainsStarsAndNullKeys) {
  CheckWithAndWithoutIndexes({
      // NULL keys never join.
      {"SELECT A.Id, B.Id FROM A INNER JOIN B ON A.X = B.X", {"1|1", "2|1", "3|2", "3|3"}},
      {"SELECT A.Id, B.Id FROM A LEFT OUTER JOIN B ON A.X = B.X",
       {"1|1", "2|1", "3|2", "3|3", "4|null", "5|null", "6|null"}},
      {"SELECT A.Id, B.Id FROM A RIGHT OUTER JOIN B ON A.X = B.X", {"1|1", "2|1", "3|2", "3|3", "null|4", "null|5"}},
      // A chain: C joins through B.
      {"SELECT A.Id, B.Id, C.Id FROM A INNER JOIN B ON A.X = B.X INNER JOIN C ON B.Id = C.W",
       {"1|1|1", "2|1|1", "3|2|2", "3|3|3"}},
      // A star: B and C both join A.
      {"SELECT A.Id, B.Id, C.Id FROM A INNER JOIN B ON A.X = B.X INNER JOIN C ON A.Y = C.Y",
       {"1|1|1", "3|2|2", "3|3|2"}},
      // C's condition refers to A and to B, joined before it.
      {"SELECT A.Id, B.Id, C.Id FROM A INNER JOIN B ON A.X = B.X INNER JOIN C ON C.Y = A.Y AND C.W = B.Id",
       {"1|1|1", "3|2|2"}},
      {"SELECT A.Id, C.Id FROM C INNER JOIN A ON A.Y = C.Y WHERE A.X = 2", {"3|2"}},
      {"SELECT A.Id FROM A INNER JOIN B ON A.X = B.X WHERE B.Z > 15", {"3", "3"}},
      {"SELECT A.Id, B.Id FROM A LEFT OUTER JOIN B ON A.X = B.X WHERE B.Id IS NULL", {"4|null", "5|null", "6|null"}},
      {"SELECT A.Id, C.Id FROM A, C WHERE A.Id = 1", {"1|1", "1|2", "1|3"}},
      {"SELECT A.Id, E.Id FROM A INNER JOIN E ON A.Id = E.V", {}},
  });
}

TEST_F(QueryRowsTest, InAndNotInWithNullOnEitherSide) {
  CheckWithAndWithoutIndexes({
      {"SELECT Id FROM A WHERE X IN (1, CAST(NULL AS INTEGER))", {"1", "2"}},
      // A NULL in the list is skipped: NOT IN is True for every other value.
      {"SELECT Id FROM A WHERE X NOT IN (1, CAST(NULL AS INTEGER))", {"3", "5"}},
      {"SELECT Id FROM A WHERE X NOT IN (1, 2)", {"5"}},
      {"SELECT Id FROM A WHERE X IN (SELECT X FROM B)", {"1", "2", "3"}},
      {"SELECT Id FROM A WHERE X NOT IN (SELECT X FROM B WHERE X IS NOT NULL)", {"5"}},
      // B holds a NULL, which equals no value: NOT IN over B is True for
      // every value B lacks.
      {"SELECT Id FROM A WHERE X NOT IN (SELECT X FROM B)", {"5"}},
      {"SELECT Id FROM A WHERE X IS NULL", {"4", "6"}},
      {"SELECT Id FROM A WHERE X = CAST(NULL AS INTEGER)", {}},
      {"SELECT Id FROM A WHERE X <> 1", {"3", "5"}},
  });
}

TEST_F(QueryRowsTest, NullsOrderFirstAndRangeEndsTheRows) {
  CheckWithAndWithoutIndexes({
      {"SELECT Id FROM A ORDER BY X, Id", {"4", "6", "1", "2", "3", "5"}, true},
      {"SELECT Id FROM A ORDER BY X DESC, Id", {"5", "3", "1", "2", "4", "6"}, true},
      {"SELECT Id FROM A ORDER BY Id RANGE 2 TO 3", {"2", "3"}, true},
  });
}

}  // namespace
}  // namespace wyv

namespace wyv {
namespace {

TEST_F(QueryRowsTest, AProductionStoppedByProgressIsProducedAgainInFull) {
  for (const char16_t* text : {u"SELECT X, COUNT(*) FROM A GROUP BY X", u"SELECT DISTINCT X FROM A",
                               u"SELECT A.Id, B.Id FROM A INNER JOIN B ON A.X = B.X", u"SELECT COUNT(Y) FROM A"}) {
    TQuery& query = Query(text);
    TWYVSessionManager& session = *Session;
    session.SetProgressInterval(0);
    int32_t asked = 0;
    session.OnProgress = [&](int32_t, bool& Continue) {
      ++asked;
      Continue = asked < 2;
    };
    Execute(query, /*Cursor=*/true, /*ShowProgress=*/true);
    session.OnProgress = nullptr;
    EXPECT_FALSE(LastCompleted) << U8(text);
    EXPECT_FALSE(query.Manager->ResultCreated()) << U8(text);
    TQuery& fresh = Query(text);
    std::vector<std::string> expected = Rows(*Execute(fresh));
    std::vector<std::string> again = Rows(*Execute(query));
    std::sort(expected.begin(), expected.end());
    std::sort(again.begin(), again.end());
    EXPECT_TRUE(LastCompleted) << U8(text);
    EXPECT_EQ(again, expected) << U8(text);
  }
}

}  // namespace
}  // namespace wyv

namespace wyv {
namespace {

TEST_F(QueryRowsTest, CreateTableAsFillsTheNewTableWithGroupedAndMergedRows) {
  Run(u"CREATE TABLE G AS SELECT X, COUNT(*) AS N FROM A GROUP BY X HAVING COUNT(*) > 1 WITH DATA");
  Run(u"CREATE TABLE U AS SELECT X FROM A INTERSECT SELECT X FROM B WITH DATA");
  const auto rows = [&](const char16_t* Text) {
    std::vector<std::string> answer = Rows(*Execute(Query(Text)));
    std::sort(answer.begin(), answer.end());
    return answer;
  };
  EXPECT_EQ(rows(u"SELECT X, N FROM G"), (std::vector<std::string>{"1|2", "null|2"}));
  EXPECT_EQ(rows(u"SELECT X FROM U"), (std::vector<std::string>{"1", "2", "null"}));
}

}  // namespace
}  // namespace wyv

namespace wyv {
namespace {

// A grouped production holds its groups in memory while they fit its
// budget and goes on in the result table beyond it: the rows (NULL groups,
// DECIMAL sums, the distinct values each group keeps by its row number,
// items over other items, HAVING and ORDER BY over the groups) are the same with every budget,
// whether all groups stay held, the budget ends part of the way through
// (groups held before it met again afterwards), or at once.
TEST_F(QueryRowsTest, GroupsHeldInMemoryGiveTheSameRowsWithinAndBeyondTheirBudget) {
  Run(u"CREATE TABLE G (Id INTEGER, K INTEGER, V INTEGER, D DECIMAL(10,2), PRIMARY KEY (Id))");
  constexpr int32_t Rows = 900;
  constexpr int32_t Keys = 211;
  std::vector<std::vector<std::u16string>> rows;
  // Per key (the NULL group last): count, SUM(V), SUM(D) in cents, the V
  // values, MIN(Id); and per (K, V) pair its count.
  struct TGroup {
    int64_t Count = 0, SumV = 0, SumCents = 0, MaxV = 0;
    std::vector<int32_t> Values;
    int32_t MinId = 0;
  };
  std::vector<TGroup> groups(Keys + 1);
  std::map<std::pair<int32_t, int32_t>, int32_t> pairs;
  for (int32_t id = 1; id <= Rows; ++id) {
    const bool nullKey = id % 50 == 0;
    const int32_t k = nullKey ? Keys : (id * 7) % Keys;
    const int32_t v = id % 5;
    const int32_t cents = id * 13 % 1000 + 1;
    rows.push_back({FromUtf8(std::to_string(id)), nullKey ? u"null" : FromUtf8(std::to_string(k)),
                    FromUtf8(std::to_string(v)),
                    FromUtf8(std::to_string(cents / 100) + "." + std::to_string(cents % 100 / 10) +
                             std::to_string(cents % 10))});
    TGroup& g = groups[size_t(k)];
    if (g.Count++ == 0) g.MinId = id;
    g.SumV += v;
    g.MaxV = std::max<int64_t>(g.MaxV, v);
    g.SumCents += cents;
    if (std::find(g.Values.begin(), g.Values.end(), v) == g.Values.end()) g.Values.push_back(v);
    ++pairs[{k, v}];
  }
  Insert(u"G", rows);
  const auto key = [](int32_t K) { return K == Keys ? std::string("null") : std::to_string(K); };
  std::vector<std::string> all, having, ordered, byPair, referring;
  for (int32_t k = 0; k <= Keys; ++k) {
    const TGroup& g = groups[size_t(k)];
    if (g.Count == 0) continue;
    const std::string line = key(k) + "|" + std::to_string(g.Count) + "|" + std::to_string(g.SumV) + "|" +
                             std::to_string(g.SumCents) + "|" + std::to_string(g.Values.size()) + "|" +
                             std::to_string(g.MinId);
    all.push_back(line);
    referring.push_back(key(k) + "|" + std::to_string(g.Count + g.MaxV));
    if (g.Count > 4) having.push_back(key(k) + "|" + std::to_string(g.Count));
  }
  // NULL orders first, so last when descending.
  ordered.push_back(key(Keys) + "|" + std::to_string(groups[Keys].SumV));
  for (int32_t k = Keys - 1; k >= 0; --k)
    if (groups[size_t(k)].Count > 0) ordered.push_back(key(k) + "|" + std::to_string(groups[size_t(k)].SumV));
  std::rotate(ordered.begin(), ordered.begin() + 1, ordered.end());
  for (const auto& [pair, count] : pairs)
    byPair.push_back(key(pair.first) + "|" + std::to_string(pair.second) + "|" + std::to_string(count));
  std::sort(all.begin(), all.end());
  std::sort(having.begin(), having.end());
  std::sort(byPair.begin(), byPair.end());
  std::sort(referring.begin(), referring.end());
  const std::vector<TRowsCase> cases = {
      {"SELECT K, COUNT(*), SUM(V), CAST(SUM(D) * 100 AS INTEGER), COUNT(DISTINCT V), MIN(Id) FROM G GROUP BY K", all},
      {"SELECT K, COUNT(*) FROM G GROUP BY K HAVING COUNT(*) > 4", having},
      {"SELECT K, SUM(V) FROM G GROUP BY K ORDER BY K DESC", ordered, true},
      {"SELECT K, V, COUNT(*) FROM G GROUP BY K, V", byPair},
      // An item over other items is made once every group is complete.
      {"SELECT K, COUNT(*) + MAX(V) FROM G GROUP BY K", referring},
  };
  const int64_t budget = GroupRowsBudget();
  for (const int64_t bytes : {budget, int64_t(2048), int64_t(0)}) {
    SetGroupRowsBudget(bytes);
    Check(cases, bytes == budget ? "held" : bytes > 0 ? "beyond the budget midway" : "beyond the budget at once");
    // Each budget's queries are prepared anew.
    Cursors.clear();
    Queries.clear();
  }
  SetGroupRowsBudget(budget);
}

// An ordered result read in every direction: its rows stored in the ORDER
// BY index's order (one sorted run into the emptied table) are stepped by
// row number, those of several runs (a lowered budget) along the index;
// both show the same rows forward, backward and in a walk that turns, with
// NULL keys first, ties, descending and text keys, over more rows than one
// group of inserts. The kept result reads the same rows at the next run,
// and the query run again after its table changed reads the new rows.
TEST_F(QueryRowsTest, OrderedResultsReadTheSameRowsInEveryDirectionWhateverTheirRuns) {
  Run(u"CREATE TABLE O (Id INTEGER, K INTEGER, S VARCHAR(10), PRIMARY KEY (Id))");
  constexpr int32_t RowCount = 1500;
  struct TRow {
    int32_t Id;
    int32_t K;  // -1: NULL
    std::string S;
  };
  std::vector<TRow> source;
  std::vector<std::vector<std::u16string>> values;
  for (int32_t id = 1; id <= RowCount; ++id) {
    const int32_t k = id % 97 == 0 ? -1 : (id * 37) % 101;
    const std::string text = "t" + std::to_string((id * 13) % 211);
    source.push_back({id, k, text});
    values.push_back({FromUtf8(std::to_string(id)), k < 0 ? u"null" : FromUtf8(std::to_string(k)), FromUtf8(text)});
  }
  Insert(u"O", values);
  const auto key = [](const TRow& R) { return R.K < 0 ? std::string("null") : std::to_string(R.K); };
  const auto sorted = [&](auto&& Before, auto&& Line) {
    std::vector<TRow> rows = source;
    std::stable_sort(rows.begin(), rows.end(), Before);
    std::vector<std::string> lines;
    for (const TRow& r : rows) lines.push_back(Line(r));
    return lines;
  };
  struct TOrderCase {
    const char* Text;
    std::vector<std::string> Rows;
  };
  const std::vector<TOrderCase> cases = {
      {"SELECT Id, K FROM O ORDER BY K, Id",
       sorted([](const TRow& A, const TRow& B) { return A.K != B.K ? A.K < B.K : A.Id < B.Id; },
              [&](const TRow& R) { return std::to_string(R.Id) + "|" + key(R); })},
      {"SELECT K FROM O ORDER BY K DESC",
       sorted([](const TRow& A, const TRow& B) { return A.K > B.K; }, [&](const TRow& R) { return key(R); })},
      {"SELECT Id FROM O ORDER BY K DESC, Id DESC",
       sorted([](const TRow& A, const TRow& B) { return A.K != B.K ? A.K > B.K : A.Id > B.Id; },
              [](const TRow& R) { return std::to_string(R.Id); })},
      {"SELECT S, Id FROM O ORDER BY S DESC, Id",
       sorted([](const TRow& A, const TRow& B) { return A.S != B.S ? A.S > B.S : A.Id < B.Id; },
              [](const TRow& R) { return R.S + "|" + std::to_string(R.Id); })},
  };
  const auto line = [](TWYVCursor& Cursor, TWYVCursorRow& Row) {
    Cursor.GetCurrentRow(Row, /*LockIt=*/false);
    std::string text;
    TWYVCursorColumns& columns = Cursor.CursorColumns();
    for (int32_t i = 0; i < columns.Count(); ++i) {
      TWYVValue* value = Row.Values().Items(columns.GetCursorColumn(i)->SourceColumn()->Position());
      if (i > 0) text += "|";
      text += value == nullptr || value->Null() ? std::string("null") : U8(value->AsString());
    }
    return text;
  };
  const int64_t budget = OrderedRunBudget();
  for (const int64_t bytes : {budget, int64_t(4096)}) {
    SetOrderedRunBudget(bytes);
    const char* phase = bytes == budget ? "one run" : "several runs";
    for (const TOrderCase& c : cases) {
      std::unique_ptr<TWYVLocalCursor> cursor = IndexedResult(c.Text);
      ASSERT_NE(cursor, nullptr) << c.Text;
      EXPECT_EQ(Rows(*cursor), c.Rows) << phase << ": " << c.Text;
      std::unique_ptr<TWYVCursorRow> row = cursor->CreateRow(/*CreateComputedColumns=*/true);
      std::vector<std::string> backward;
      cursor->Last();
      for (int32_t guard = 0; guard <= RowCount; ++guard) {
        backward.push_back(line(*cursor, *row));
        cursor->Prior();
        if (cursor->BoF()) break;
      }
      std::reverse(backward.begin(), backward.end());
      EXPECT_EQ(backward, c.Rows) << phase << ", backward: " << c.Text;
      // Forward past the end, then back: the walk turns on the last row.
      cursor->First();
      for (int32_t k = 0; k < 700; ++k) cursor->Next();
      cursor->Prior();
      cursor->Prior();
      EXPECT_EQ(line(*cursor, *row), c.Rows[698]) << phase << ", turned: " << c.Text;
      cursor->Next();
      EXPECT_EQ(line(*cursor, *row), c.Rows[699]) << phase << ", turned: " << c.Text;
      cursor->Last();
      cursor->Next();
      EXPECT_TRUE(cursor->EoF()) << phase << ": " << c.Text;
      EXPECT_EQ(line(*cursor, *row), c.Rows.back()) << phase << ", past the end: " << c.Text;
      cursor->Prior();
      EXPECT_EQ(line(*cursor, *row), c.Rows[c.Rows.size() - 2]) << phase << ", back from the end: " << c.Text;
    }
    Cursors.clear();
    Queries.clear();
  }
  SetOrderedRunBudget(budget);

  // The result kept between runs of the same query (nothing changed)
  // reads the same rows again.
  {
    TQuery& query = Query(FromUtf8(cases[0].Text));
    for (int32_t run = 0; run < 2; ++run) {
      std::unique_ptr<TWYVLocalCursor> cursor = IndexedResult(query);
      ASSERT_NE(cursor, nullptr);
      EXPECT_EQ(Rows(*cursor), cases[0].Rows) << "run " << run;
    }
  }
  Cursors.clear();
  Queries.clear();
  // Run again after the table changed: the new rows, in order.
  std::vector<std::vector<std::u16string>> more;
  for (int32_t id = RowCount + 1; id <= RowCount + 20; ++id) {
    const int32_t k = id % 3 == 0 ? -1 : 50 + id % 4;
    source.push_back({id, k, "u"});
    more.push_back({FromUtf8(std::to_string(id)), k < 0 ? u"null" : FromUtf8(std::to_string(k)), u"u"});
  }
  Insert(u"O", more);
  std::vector<std::string> expected =
      sorted([](const TRow& A, const TRow& B) { return A.K != B.K ? A.K < B.K : A.Id < B.Id; },
             [&](const TRow& R) { return std::to_string(R.Id) + "|" + key(R); });
  std::unique_ptr<TWYVLocalCursor> cursor = IndexedResult(cases[0].Text);
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(Rows(*cursor), expected);
}

// One integer column as the whole ORDER BY key: the rows are sorted on the
// key's bytes. Keys that differ in every byte (negative, beyond 32 bits,
// the type's ends), NULL and ties come out as the index orders them:
// NULL first ascending and last descending, equal keys in source order,
// whether the rows go in as one run or several.
TEST_F(QueryRowsTest, OneIntegerKeyOrdersEveryByteNullsAndTiesLikeTheIndex) {
  Run(u"CREATE TABLE N (Id INTEGER, B BIGINT, I INTEGER, PRIMARY KEY (Id))");
  const std::vector<int64_t> wide = {INT64_MIN,
                                     -(int64_t(1) << 40) - 3,
                                     -70000,
                                     -256,
                                     -1,
                                     0,
                                     1,
                                     255,
                                     256,
                                     65536,
                                     int64_t(1) << 33,
                                     (int64_t(1) << 56) + 7,
                                     INT64_MAX};
  const std::vector<int32_t> narrow = {INT32_MIN, -65536, -2, 0, 3, 300, 70000, INT32_MAX};
  constexpr int32_t RowCount = 1300;
  struct TRow {
    int32_t Id;
    bool NullB, NullI;
    int64_t B;
    int32_t I;
  };
  std::vector<TRow> source;
  std::vector<std::vector<std::u16string>> values;
  for (int32_t id = 1; id <= RowCount; ++id) {
    TRow r{id, id % 17 == 0, id % 11 == 0, wide[size_t(id * 7) % wide.size()], narrow[size_t(id * 5) % narrow.size()]};
    source.push_back(r);
    values.push_back({FromUtf8(std::to_string(id)), r.NullB ? u"null" : FromUtf8(std::to_string(r.B)),
                      r.NullI ? u"null" : FromUtf8(std::to_string(r.I))});
  }
  Insert(u"N", values);
  // Rows of source order sorted stably on (null, value), reversed for a
  // descending key (NULL then last).
  const auto expected = [&](bool OnB, bool Descending) {
    std::vector<TRow> rows = source;
    const auto rank = [&](const TRow& R) {
      const bool null = OnB ? R.NullB : R.NullI;
      return std::make_pair(!null, null ? 0 : OnB ? R.B : int64_t(R.I));
    };
    std::stable_sort(rows.begin(), rows.end(),
                     [&](const TRow& A, const TRow& B) { return Descending ? rank(B) < rank(A) : rank(A) < rank(B); });
    std::vector<std::string> lines;
    for (const TRow& r : rows) {
      const bool null = OnB ? r.NullB : r.NullI;
      lines.push_back(std::to_string(r.Id) + "|" + (null ? "null" : std::to_string(OnB ? r.B : int64_t(r.I))));
    }
    return lines;
  };
  const int64_t budget = OrderedRunBudget();
  for (const int64_t bytes : {budget, int64_t(4096)}) {
    SetOrderedRunBudget(bytes);
    const char* phase = bytes == budget ? "one run" : "several runs";
    EXPECT_EQ(Answer("SELECT Id, B FROM N ORDER BY B", true), expected(true, false)) << phase;
    EXPECT_EQ(Answer("SELECT Id, B FROM N ORDER BY B DESC", true), expected(true, true)) << phase;
    EXPECT_EQ(Answer("SELECT Id, I FROM N ORDER BY I", true), expected(false, false)) << phase;
    EXPECT_EQ(Answer("SELECT Id, I FROM N ORDER BY I DESC", true), expected(false, true)) << phase;
    Cursors.clear();
    Queries.clear();
  }
  SetOrderedRunBudget(budget);
}

// Rows held back by an ordered production beyond 512 KiB of images are
// held in large-page blocks: read back in order through the
// integer key's sort and through kept keys, in one run and in several runs
// that reuse the blocks; a small result takes none.
TEST_F(QueryRowsTest, OrderedRunsHoldManyImagesInLargePageBlocks) {
  Run(u"CREATE TABLE W (Id INTEGER, K INTEGER, S VARCHAR(500), PRIMARY KEY (Id))");
  // About 500 bytes an image: a large page holds some 4,000 of them.
  constexpr int32_t RowCount = 12000;
  struct TRow {
    int32_t Id;
    int32_t K;
    std::string S;
  };
  std::vector<TRow> source;
  std::vector<std::vector<std::u16string>> values;
  for (int32_t id = 1; id <= RowCount; ++id) {
    // K repeats (ties keep source order); S sorts apart from K and Id.
    TRow r{id, (id * 7919) % 4001 - 2000, std::string(480, char('a' + (id * 31) % 26)) + std::to_string(id % 997)};
    source.push_back(r);
    values.push_back({FromUtf8(std::to_string(r.Id)), FromUtf8(std::to_string(r.K)), FromUtf8(r.S)});
  }
  Insert(u"W", values);
  const auto expected = [&](auto&& Less, size_t Limit) {
    std::vector<TRow> rows;
    for (const TRow& r : source)
      if (size_t(r.Id) <= Limit) rows.push_back(r);
    std::stable_sort(rows.begin(), rows.end(), Less);
    std::vector<std::string> lines;
    for (const TRow& r : rows) lines.push_back(std::to_string(r.Id) + "|" + std::to_string(r.K) + "|" + r.S);
    return lines;
  };
  const auto byK = [](const TRow& A, const TRow& B) { return A.K < B.K; };
  const auto bySDescId = [](const TRow& A, const TRow& B) { return A.S != B.S ? A.S > B.S : A.Id < B.Id; };
  // Whether the rows take blocks in one run, and in the smaller runs (a
  // kept text key costs as much as the image: those runs hold fewer rows,
  // still more than 512 KiB of images).
  struct TBlockCase {
    std::string Text;
    std::vector<std::string> Rows;
    bool BlocksInOneRun, BlocksInRuns;
  };
  const std::vector<TBlockCase> cases = {
      {"SELECT Id, K, S FROM W ORDER BY K", expected(byK, RowCount), true, true},
      {"SELECT Id, K, S FROM W ORDER BY S DESC, Id", expected(bySDescId, RowCount), true, true},
      {"SELECT Id, K, S FROM W WHERE Id <= 300 ORDER BY K", expected(byK, 300), false, false},
      // Some 750 KiB of images: past the heap's share, within one block.
      {"SELECT Id, K, S FROM W WHERE Id <= 1500 ORDER BY K", expected(byK, 1500), true, true},
  };
  const int64_t budget = OrderedRunBudget();
  // The whole result in one run, then in runs of more than a large page's
  // worth of images each.
  for (const int64_t bytes : {budget, int64_t(4608) << 10}) {
    SetOrderedRunBudget(bytes);
    const char* phase = bytes == budget ? "one run" : "several runs";
    for (const TBlockCase& c : cases) {
      const int64_t before = OrderedRunImageBlocks();
      EXPECT_EQ(Answer(c.Text, true), c.Rows) << phase << ": " << c.Text;
      if (bytes == budget ? c.BlocksInOneRun : c.BlocksInRuns)
        EXPECT_GT(OrderedRunImageBlocks(), before) << phase << ": " << c.Text;
      else
        EXPECT_EQ(OrderedRunImageBlocks(), before) << phase << ": " << c.Text;
    }
    Cursors.clear();
    Queries.clear();
  }
  SetOrderedRunBudget(budget);
}

// An ordered run's sort entries and the radix sort's other buffer, each
// over a megabyte and within a large page, are blocks of the process's
// kept large pages; the rows still come sorted on the integer key, ties in
// the order they were produced, on a result in memory and on disk, and
// again when the blocks are taken back.
TEST_F(QueryRowsTest, AnOrderedRunsSortArraysOfOneLargePageAreKeptBlocks) {
  Run(u"CREATE TABLE Q (Id INTEGER, K INTEGER, PRIMARY KEY (Id))");
  // 16-byte entries: 65,536 of them fill a megabyte.
  constexpr int32_t RowCount = 70000;
  std::vector<std::vector<std::u16string>> values;
  std::vector<std::pair<int32_t, std::string>> byK;
  for (int32_t id = 1; id <= RowCount; ++id) {
    // Negative and positive keys, each some seven times.
    const int32_t k = (id * 7919) % 9973 - 5000;
    values.push_back({FromUtf8(std::to_string(id)), FromUtf8(std::to_string(k))});
    byK.emplace_back(k, std::to_string(id) + "|" + std::to_string(k));
  }
  InsertInOneTransaction(u"Q", values);
  std::stable_sort(byK.begin(), byK.end(), [](const auto& A, const auto& B) { return A.first < B.first; });
  std::vector<std::string> expected;
  for (auto& [k, line] : byK) expected.push_back(std::move(line));
  for (const bool onDisk : {false, true, false}) {
    std::unique_ptr<ResultFilesOnDisk> results = onDisk ? std::make_unique<ResultFilesOnDisk>() : nullptr;
    const int64_t arrays = OrderedRunArrayBlocks();
    EXPECT_EQ(Answer("SELECT Id, K FROM Q ORDER BY K", true), expected) << "on disk " << onDisk;
    EXPECT_GE(OrderedRunArrayBlocks() - arrays, 2) << "on disk " << onDisk;
    Cursors.clear();
    Queries.clear();
  }
}

// A sorted result whose expected rows fit in the stretched budget is held
// whole in one run past the budget (its rows then stand in index order);
// one larger than that, one with the stretch off, and a result in
// production order are cut at the budget as before. The rows come the
// same, ties in source order.
TEST_F(QueryRowsTest, AnOrderedResultALittleLargerThanTheBudgetIsHeldInOneRun) {
  const std::vector<std::string> byK = FillWideRows(12000);
  // By S descending, then Id: the rows' lines are "Id|K|S".
  std::vector<std::string> bySDescId = byK;
  const auto field = [](const std::string& Line, int32_t N) {
    size_t from = 0;
    for (int32_t i = 0; i < N; ++i) from = Line.find('|', from) + 1;
    return Line.substr(from, N < 2 ? Line.find('|', from) - from : std::string::npos);
  };
  std::sort(bySDescId.begin(), bySDescId.end(), [&](const std::string& A, const std::string& B) {
    const std::string sa = field(A, 2), sb = field(B, 2);
    return sa != sb ? sa > sb : std::stoi(field(A, 0)) < std::stoi(field(B, 0));
  });
  std::vector<std::string> unordered;
  for (const std::string& line : byK) unordered.push_back(field(line, 1) + "|" + field(line, 2));
  std::sort(unordered.begin(), unordered.end());
  // About 1,040 bytes a row sorted on its integer key, 2,460 with a kept
  // text key: some 12.5 and 29.5 MB in all.
  struct TStretchCase {
    std::string Text;
    const std::vector<std::string>* Rows;
    bool Ordered;
    int64_t Budget;
    int32_t Stretch;
    bool OneRun;
  };
  const std::vector<TStretchCase> cases = {
      {"SELECT Id, K, S FROM W ORDER BY K", &byK, true, int64_t(8) << 20, 200, true},
      {"SELECT Id, K, S FROM W ORDER BY K", &byK, true, int64_t(8) << 20, 100, false},
      {"SELECT Id, K, S FROM W ORDER BY K", &byK, true, int64_t(4608) << 10, 200, false},
      {"SELECT Id, K, S FROM W ORDER BY S DESC, Id", &bySDescId, true, int64_t(20) << 20, 200, true},
      {"SELECT Id, K, S FROM W ORDER BY S DESC, Id", &bySDescId, true, int64_t(12) << 20, 200, false},
      {"SELECT K, S FROM W", &unordered, false, int64_t(1) << 20, 1000, false},
  };
  const int64_t budget = OrderedRunBudget();
  for (const TStretchCase& c : cases) {
    SetOrderedRunBudget(c.Budget);
    SetOrderedRunStretchPercent(c.Stretch);
    const std::string phase = c.Text + ", budget " + std::to_string(c.Budget) + ", stretch " + std::to_string(c.Stretch);
    const int64_t before = OrderedRunsHeldPastBudget();
    EXPECT_EQ(Answer(c.Text, c.Ordered), *c.Rows) << phase;
    EXPECT_EQ(OrderedRunsHeldPastBudget() - before, c.OneRun ? 1 : 0) << phase;
    if (c.Ordered) {
      // Read back from the end as well.
      std::unique_ptr<TWYVLocalCursor> cursor = IndexedResult(c.Text);
      ASSERT_NE(cursor, nullptr) << phase;
      std::unique_ptr<TWYVCursorRow> row = cursor->CreateRow(/*CreateComputedColumns=*/true);
      cursor->Last();
      std::vector<std::string> tail;
      for (int32_t k = 0; k < 3 && !cursor->BoF(); ++k) {
        cursor->GetCurrentRow(*row, /*LockIt=*/false);
        std::string text;
        TWYVCursorColumns& columns = cursor->CursorColumns();
        for (int32_t i = 0; i < columns.Count(); ++i) {
          TWYVValue* value = row->Values().Items(columns.GetCursorColumn(i)->SourceColumn()->Position());
          if (i > 0) text += "|";
          text += value == nullptr || value->Null() ? std::string("null") : U8(value->AsString());
        }
        tail.push_back(text);
        cursor->Prior();
      }
      const std::vector<std::string> expectedTail(c.Rows->rbegin(), c.Rows->rbegin() + 3);
      EXPECT_EQ(tail, expectedTail) << phase << ", backward";
    }
    Cursors.clear();
    Queries.clear();
  }
  SetOrderedRunBudget(budget);
}

// A result held back in runs, the last of which holds fewer rows than the
// images' share on the heap: the blocks the earlier runs filled go back
// as that run begins, before the result's rows grow, and the rows still
// come in order. A result in one run gives nothing back before its end.
TEST_F(QueryRowsTest, AnOrderedRunGivesBackTheBlocksItsLastRunWillNotFill) {
  // The result made on disk (it would fit the result files' memory).
  ResultFilesOnDisk onDisk;
  const std::vector<std::string> expected = FillWideRows(12000);
  const int64_t budget = OrderedRunBudget();
  struct TPhase {
    int64_t Bytes;
    bool GivesBack;
  };
  // One run; runs of some 5,900 rows (three blocks past the heap's share),
  // then one of some 250 (none).
  for (const TPhase phase : {TPhase{budget, false}, TPhase{int64_t(5960) << 10, true}}) {
    SetOrderedRunBudget(phase.Bytes);
    const int64_t taken = OrderedRunImageBlocks(), returned = OrderedRunImageBlocksReturned();
    EXPECT_EQ(Answer("SELECT Id, K, S FROM W ORDER BY K", true), expected) << phase.Bytes;
    EXPECT_GT(OrderedRunImageBlocks(), taken) << phase.Bytes;
    if (phase.GivesBack)
      EXPECT_GT(OrderedRunImageBlocksReturned(), returned) << phase.Bytes;
    else
      EXPECT_EQ(OrderedRunImageBlocksReturned(), returned) << phase.Bytes;
    Cursors.clear();
    Queries.clear();
  }
  SetOrderedRunBudget(budget);
}

// Sorted rows go in in an order scattered over the images held. Into a
// result kept in memory, the images still to come move down into the
// first slots as the others go in, so that the blocks past them go back
// while the result's memory grows (and takes them); in one run and in
// several, on an integer key and on a kept text key, the rows still come
// in order, rows of equal keys in the order they were produced. A result
// on disk keeps its blocks to the run's end.
TEST(OrderedRunMemory, AnOrderedRunIntoAResultInMemoryGivesBackItsBlocksWhileItsRowsGoIn) {
  struct TRow {
    int32_t Id, K;
    std::string S;
  };
  constexpr int32_t RowCount = 12000;
  std::vector<TRow> source;
  for (int32_t id = 1; id <= RowCount; ++id)
    source.push_back({id, (id * 7919) % 4001 - 2000,
                      std::string(480, char('a' + (id * 31) % 26)) + std::to_string(id % 997)});
  const auto expected = [&](auto&& Less) {
    std::vector<TRow> rows = source;
    std::stable_sort(rows.begin(), rows.end(), Less);
    std::vector<std::string> lines;
    for (const TRow& r : rows) lines.push_back(std::to_string(r.Id) + "|" + std::to_string(r.K) + "|" + r.S);
    return lines;
  };
  const std::vector<std::string> byK = expected([](const TRow& A, const TRow& B) { return A.K < B.K; });
  const std::vector<std::string> bySDescId =
      expected([](const TRow& A, const TRow& B) { return A.S != B.S ? A.S > B.S : A.Id < B.Id; });
  testfiles::TempDirectory dir;
  // The result on disk is made on disk (it would fit the result files'
  // memory).
  ResultFilesOnDisk onDisk;
  for (const bool inMemory : {true, false}) {
    sqlsession::TSQLSession session(inMemory ? std::string_view() : std::string_view(dir.Path()));
    ASSERT_EQ(session.Run("CREATE TABLE W (Id INTEGER, K INTEGER, S VARCHAR(500), PRIMARY KEY (Id))").Kind,
              sqlsession::TSQLAnswerKind::Ok);
    {
      std::unique_ptr<TWYVStatementManager> insert(session.Database().PrepareStatement(u"INSERT INTO W VALUES (?, ?, ?)"));
      session.Database().StartTransaction({}, -1);
      for (const TRow& r : source) {
        insert->ParamValues().Params(0)->AsInteger(r.Id);
        insert->ParamValues().Params(1)->AsInteger(r.K);
        insert->ParamValues().Params(2)->AsString(FromUtf8(r.S));
        delete insert->Execute();
      }
      session.Database().Commit(/*Flush=*/true, /*KeepLocks=*/false);
    }
    struct TCase {
      const char* Text;
      const std::vector<std::string>& Rows;
      int64_t Budget;
    };
    const int64_t budget = OrderedRunBudget();
    const std::vector<TCase> cases = {
        {"SELECT Id, K, S FROM W ORDER BY K", byK, budget},
        {"SELECT Id, K, S FROM W ORDER BY K", byK, int64_t(4608) << 10},
        {"SELECT Id, K, S FROM W ORDER BY S DESC, Id", bySDescId, budget},
    };
    for (const TCase& c : cases) {
      SetOrderedRunBudget(c.Budget);
      const int64_t freed = OrderedRunImageBlocksFreedWhileInserting();
      const sqlsession::TSQLAnswer answer = session.Run(c.Text);
      SetOrderedRunBudget(budget);
      ASSERT_EQ(answer.Kind, sqlsession::TSQLAnswerKind::Rows) << answer.Message;
      std::vector<std::string> lines;
      for (const auto& row : answer.Rows) lines.push_back(row[0].Text + "|" + row[1].Text + "|" + row[2].Text);
      EXPECT_EQ(lines, c.Rows) << inMemory << " " << c.Budget << ": " << c.Text;
      if (inMemory)
        EXPECT_GT(OrderedRunImageBlocksFreedWhileInserting(), freed) << c.Budget << ": " << c.Text;
      else
        EXPECT_EQ(OrderedRunImageBlocksFreedWhileInserting(), freed) << c.Budget << ": " << c.Text;
    }
  }
}

// While the sorted rows of a run go into a result kept in memory, a row's
// image stays held until the next move of the images left gives its block
// back; the moves come once an eighth of the rows left went in (and a
// block can go), so at most about an eighth of the run is held twice, not
// half of it. A move fills the slots the inserted rows freed with the
// images past those kept, and the rows still come in order, ties in the
// order they were produced: by an integer key and by a kept text key.
TEST(OrderedRunMemory, AnOrderedRunIntoAResultInMemoryHoldsAtMostAnEighthOfItsRowsTwice) {
  constexpr int32_t RowCount = 40000;
  std::vector<std::pair<int32_t, std::string>> rows;
  for (int32_t id = 1; id <= RowCount; ++id)
    rows.emplace_back((id * 7919) % 4001 - 2000, std::string(480, char('a' + (id * 31) % 26)) + std::to_string(id % 997));
  sqlsession::TSQLSession session{std::string_view()};
  ASSERT_EQ(session.Run("CREATE TABLE W (Id INTEGER, K INTEGER, S VARCHAR(500), PRIMARY KEY (Id))").Kind,
            sqlsession::TSQLAnswerKind::Ok);
  {
    std::unique_ptr<TWYVStatementManager> insert(session.Database().PrepareStatement(u"INSERT INTO W VALUES (?, ?, ?)"));
    session.Database().StartTransaction({}, -1);
    for (int32_t id = 1; id <= RowCount; ++id) {
      insert->ParamValues().Params(0)->AsInteger(id);
      insert->ParamValues().Params(1)->AsInteger(rows[size_t(id - 1)].first);
      insert->ParamValues().Params(2)->AsString(FromUtf8(rows[size_t(id - 1)].second));
      delete insert->Execute();
    }
    session.Database().Commit(/*Flush=*/true, /*KeepLocks=*/false);
  }
  // "Id|K" lines of the rows sorted by K, then by S descending; ties in Id
  // order (the order they were produced).
  std::vector<int32_t> ids(RowCount);
  for (int32_t i = 0; i < RowCount; ++i) ids[size_t(i)] = i + 1;
  const auto lines = [&](auto&& Less) {
    std::vector<int32_t> order = ids;
    std::stable_sort(order.begin(), order.end(), Less);
    std::vector<std::string> out;
    for (const int32_t id : order) out.push_back(std::to_string(id) + "|" + std::to_string(rows[size_t(id - 1)].first));
    return out;
  };
  const std::vector<std::string> byK =
      lines([&](int32_t A, int32_t B) { return rows[size_t(A - 1)].first < rows[size_t(B - 1)].first; });
  const std::vector<std::string> bySDesc =
      lines([&](int32_t A, int32_t B) { return rows[size_t(A - 1)].second > rows[size_t(B - 1)].second; });
  const struct {
    const char* Text;
    const std::vector<std::string>& Rows;
  } cases[] = {
      {"SELECT Id, K, S FROM W ORDER BY K", byK},
      {"SELECT Id, K, S FROM W ORDER BY S DESC", bySDesc},
  };
  const int64_t budget = OrderedRunBudget();
  // One run for the whole result (about 20 MB of images held).
  SetOrderedRunBudget(int64_t(256) << 20);
  for (const auto& c : cases) {
    ResetOrderedRunInsertedBetweenMoves();
    const int64_t freed = OrderedRunImageBlocksFreedWhileInserting();
    const sqlsession::TSQLAnswer answer = session.Run(c.Text);
    ASSERT_EQ(answer.Kind, sqlsession::TSQLAnswerKind::Rows) << answer.Message;
    std::vector<std::string> got;
    for (const auto& row : answer.Rows) got.push_back(row[0].Text + "|" + row[1].Text);
    EXPECT_EQ(got, c.Rows) << c.Text;
    EXPECT_GT(OrderedRunImageBlocksFreedWhileInserting(), freed + 5) << c.Text;
    // An eighth (125) and a group of rows past it.
    EXPECT_GT(OrderedRunInsertedBetweenMovesPermille(), 0) << c.Text;
    EXPECT_LE(OrderedRunInsertedBetweenMovesPermille(), 140) << c.Text;
  }
  SetOrderedRunBudget(budget);
}

// The large pages a statement frees stay kept for the next statement that
// asks for them (the same ORDER BY run again takes its blocks back), and
// those that no statement took since the last statement's end go back to
// the system at the next one's, instead of staying resident.
TEST_F(QueryRowsTest, KeptLargePagesNoStatementTookGoBackAtTheNextStatementsEnd) {
  // The result made on disk: a result kept in memory files takes large
  // pages of its own.
  ResultFilesOnDisk onDisk;
  FillWideRows(12000);
  platform::ReleaseKeptLargePages();
  ExecuteStatement(u"SELECT Id, K, S FROM W ORDER BY K");
  // The held images' blocks, freed as the production ended.
  const size_t kept = platform::KeptLargePages();
  ASSERT_GT(kept, 0u);
  const int64_t taken = OrderedRunImageBlocks();
  ExecuteStatement(u"SELECT Id, K, S FROM W ORDER BY K");
  EXPECT_GT(OrderedRunImageBlocks(), taken);
  EXPECT_GE(platform::KeptLargePages(), kept);
  // Neither takes a large page: the first statement's end marks the kept
  // blocks idle, the second's gives them back.
  ExecuteStatement(u"SELECT COUNT(*) FROM W");
  ExecuteStatement(u"SELECT COUNT(*) FROM W WHERE K > 0");
  EXPECT_EQ(platform::KeptLargePages(), 0u);
}

// The row hashes' entry tables kept for the next hash go the same way: a
// distinct query run again takes back what its last run kept, and tables
// no statement took since the last statement's end go at the next one.
TEST_F(QueryRowsTest, KeptRowHashTablesNoStatementTookGoBackAtTheNextStatementsEnd) {
  Run(u"CREATE TABLE H (Id INTEGER, V INTEGER, PRIMARY KEY (Id))");
  std::vector<std::vector<std::u16string>> rows;
  for (int32_t id = 1; id <= 20000; ++id)
    rows.push_back({FromUtf8(std::to_string(id)), FromUtf8(std::to_string((id * 7) % 20000))});
  InsertInOneTransaction(u"H", rows);
  ExecuteStatement(u"SELECT DISTINCT V FROM H");
  // 20,000 rows grow a table of 65,536 entries out of smaller ones.
  const int64_t kept = TWYVResultRowHash::SpareBytes();
  ASSERT_GE(kept, 65536 * 16);
  const int64_t grown = RowHashEntryTablesGrown();
  ExecuteStatement(u"SELECT DISTINCT V FROM H");
  EXPECT_GT(RowHashEntryTablesGrown(), grown);
  EXPECT_GE(TWYVResultRowHash::SpareBytes(), kept);
  // Neither makes a row hash: the first statement's end marks the kept
  // tables idle, the second's frees them.
  ExecuteStatement(u"SELECT COUNT(*) FROM H");
  ExecuteStatement(u"SELECT COUNT(*) FROM H WHERE Id > 0");
  EXPECT_EQ(TWYVResultRowHash::SpareBytes(), 0);
}

TEST_F(QueryRowsTest, PlainResultsComeInProductionOrderWhateverTheirRuns) {
  // No select item is a key column of the first table: the result is read
  // in the order its rows were produced (the driver's row order here), V
  // in no order of its own.
  Run(u"CREATE TABLE P (Id INTEGER, V INTEGER, PRIMARY KEY (Id))");
  constexpr int32_t RowCount = 1200;
  std::vector<std::vector<std::u16string>> values;
  std::vector<int32_t> v;
  for (int32_t id = 1; id <= RowCount; ++id) {
    v.push_back((id * 733) % 1201);
    values.push_back({FromUtf8(std::to_string(id)), FromUtf8(std::to_string(v.back()))});
  }
  Insert(u"P", values);
  const auto lines = [&](auto&& Keep, auto&& Line) {
    std::vector<std::string> rows;
    for (int32_t value : v)
      if (Keep(value)) rows.push_back(Line(value));
    return rows;
  };
  const auto all = [](int32_t) { return true; };
  const auto same = [](int32_t V) { return std::to_string(V); };
  const std::vector<std::string> once = lines(all, same);
  std::vector<std::string> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  struct TPlainCase {
    const char* Text;
    std::vector<std::string> Rows;
  };
  const std::vector<TPlainCase> cases = {
      {"SELECT V FROM P", lines(all, same)},
      {"SELECT V + 1 FROM P WHERE V < 600", lines([](int32_t V) { return V < 600; },
                                                  [](int32_t V) { return std::to_string(V + 1); })},
      {"SELECT V FROM (SELECT V FROM P WHERE V >= 300) D", lines([](int32_t V) { return V >= 300; }, same)},
      {"SELECT V FROM P UNION ALL SELECT V FROM P", twice},
  };
  const int64_t budget = OrderedRunBudget();
  for (const int64_t bytes : {budget, int64_t(4096)}) {
    SetOrderedRunBudget(bytes);
    const char* phase = bytes == budget ? "one run" : "several runs";
    for (const TPlainCase& c : cases) {
      std::unique_ptr<TWYVLocalCursor> cursor = IndexedResult(c.Text);
      ASSERT_NE(cursor, nullptr) << c.Text;
      EXPECT_EQ(Rows(*cursor), c.Rows) << phase << ": " << c.Text;
      std::unique_ptr<TWYVCursorRow> row = cursor->CreateRow(/*CreateComputedColumns=*/true);
      const int32_t position = cursor->CursorColumns().GetCursorColumn(0)->SourceColumn()->Position();
      std::vector<std::string> backward;
      cursor->Last();
      for (size_t guard = 0; guard < c.Rows.size() && !cursor->BoF(); ++guard) {
        cursor->GetCurrentRow(*row, /*LockIt=*/false);
        backward.push_back(U8(row->Values().Items(position)->AsString()));
        cursor->Prior();
      }
      std::reverse(backward.begin(), backward.end());
      EXPECT_EQ(backward, c.Rows) << phase << ", backward: " << c.Text;
    }
    Cursors.clear();
    Queries.clear();
  }
  SetOrderedRunBudget(budget);
  // A RANGE stops the production at its end: the rows before it, in order.
  std::vector<std::string> first = lines(all, same);
  first.resize(10);
  std::unique_ptr<TWYVLocalCursor> cursor = IndexedResult("SELECT V FROM P RANGE 1 TO 10");
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(Rows(*cursor), first);
}

// A plain result whose order is a key column of the first table (its own
// index on that column): read along that index alone (a statement's own
// result), its rows go in sorted on the key, ties in production order, and
// the result table is marked as holding its rows in the index's order; a
// run whose reader may step its rows by number keeps production order (not
// marked). The rows read along the index are the same either way, in one
// run or in several, and a derived table's rows come as before.
TEST_F(QueryRowsTest, PlainJoinResultsReadAlongTheirKeyGoInInTheKeysOrder) {
  Run(u"CREATE TABLE P (Id INTEGER, V INTEGER, PRIMARY KEY (Id))");
  Run(u"CREATE TABLE Q (Id INTEGER, PId INTEGER, PRIMARY KEY (Id))");
  constexpr int32_t RowCount = 900;
  std::vector<std::vector<std::u16string>> p, q;
  // P's rows stored in a scattered key order, Q's rows two or three to a
  // key of P (ties in the result), some keys of P without a partner.
  for (int32_t i = 1; i <= RowCount; ++i) {
    const int32_t id = (i * 397) % RowCount + 1;
    p.push_back({FromUtf8(std::to_string(id)), FromUtf8(std::to_string((id * 211) % 1000))});
  }
  for (int32_t i = 1; i <= 2 * RowCount; ++i)
    q.push_back({FromUtf8(std::to_string(i)), FromUtf8(std::to_string((i * 613) % (RowCount + 100) + 1))});
  Insert(u"P", p);
  Insert(u"Q", q);
  const auto read = [&](const char* Text, bool AlongIndexOnly, bool Indexed, bool& Marked) {
    TQuery& compiled = Query(FromUtf8(Text));
    TWYVQueryExecution run;
    run.GenerateCursor = true;
    run.ResultCursorName = u"Result";
    run.IndexedCursor = Indexed;
    run.ReadAlongIndexOnly = AlongIndexOnly;
    std::unique_ptr<TWYVLocalCursor> cursor;
    bool changes = false;
    compiled.Manager->Execute(run, cursor, changes);
    if (cursor == nullptr) return std::vector<std::string>{"<no cursor>"};
    const int32_t index = cursor->GetActiveIndex();
    Marked = index >= 0 && cursor->TableManager().RowsInIndexOrder(index);
    std::vector<std::string> rows = Rows(*cursor);
    cursor.reset();
    return rows;
  };
  struct TKeyCase {
    const char* Text;
    bool Sorted;  // ordered by a key column: read along the index alone, sorted
  };
  const std::vector<TKeyCase> cases = {
      {"SELECT P.Id, Q.Id, P.V FROM P INNER JOIN Q ON Q.PId = P.Id WHERE P.V < 700", true},
      {"SELECT P.V, Q.Id, P.Id FROM P, Q WHERE Q.PId = P.Id", true},
      {"SELECT P.Id, P.V FROM P WHERE P.V >= 100", true},
      {"SELECT D.V FROM (SELECT P.Id, P.V FROM P WHERE P.V < 500) D", false},
  };
  const int64_t budget = OrderedRunBudget();
  for (const int64_t bytes : {budget, int64_t(4096)}) {
    SetOrderedRunBudget(bytes);
    const char* phase = bytes == budget ? "one run" : "several runs";
    for (const TKeyCase& c : cases) {
      bool markedBefore = false, marked = false;
      const std::vector<std::string> rowByRow = read(c.Text, /*AlongIndexOnly=*/false, true, markedBefore);
      const std::vector<std::string> sorted = read(c.Text, /*AlongIndexOnly=*/true, true, marked);
      EXPECT_GT(rowByRow.size(), size_t(100)) << c.Text;
      EXPECT_EQ(sorted, rowByRow) << phase << ": " << c.Text;
      if (c.Sorted) {
        EXPECT_FALSE(markedBefore) << phase << ": " << c.Text;
        EXPECT_EQ(marked, bytes == budget) << phase << ": " << c.Text;
      } else {
        EXPECT_EQ(marked, markedBefore) << phase << ": " << c.Text;
      }
      Cursors.clear();
      Queries.clear();
    }
  }
  SetOrderedRunBudget(budget);
}

// Distinct productions and UNION terms merged into their first query's
// table hold their candidate rows back a few at a time once the row hash
// is large: with every hash taken as large (rows held from the first one,
// duplicates within one batch and across batches, NULLs, one and two
// compared values) the rows and their order stay those of the row-by-row
// production.
TEST_F(QueryRowsTest, RowsHeldForTheRowHashComeOutAsRowByRow) {
  Run(u"CREATE TABLE Q (Id INTEGER, V INTEGER, W INTEGER, PRIMARY KEY (Id))");
  Run(u"CREATE INDEX QV ON Q (V)");
  constexpr int32_t RowCount = 300;
  std::vector<std::vector<std::u16string>> values;
  std::vector<int32_t> v, w;  // w: -1 for NULL
  for (int32_t id = 1; id <= RowCount; ++id) {
    v.push_back((id * 37) % 101);
    w.push_back(id % 7 == 0 ? -1 : (id * 13) % 83);
    values.push_back({FromUtf8(std::to_string(id)), FromUtf8(std::to_string(v.back())),
                      w.back() < 0 ? u"null" : FromUtf8(std::to_string(w.back()))});
  }
  Insert(u"Q", values);
  const auto text = [](int32_t X) { return X < 0 ? std::string("null") : std::to_string(X); };
  std::set<std::string> distinctW, distinctVW, unionVW, unionWV;
  for (int32_t i = 0; i < RowCount; ++i) {
    distinctW.insert(text(w[i]));
    distinctVW.insert(text(v[i]) + "|" + text(w[i]));
    if (v[i] < 40) unionVW.insert(text(v[i]));
    unionWV.insert(text(w[i]));
    unionWV.insert(text(v[i]));
  }
  for (int32_t i = 0; i < RowCount; ++i)
    if (w[i] >= 0 && w[i] < 70) unionVW.insert(text(w[i]));
  struct THeldCase {
    const char* Text;
    std::set<std::string> Rows;
  };
  const std::vector<THeldCase> cases = {
      {"SELECT DISTINCT W FROM Q", distinctW},
      {"SELECT DISTINCT V, W FROM Q", distinctVW},
      {"SELECT V FROM Q WHERE V < 40 UNION SELECT W FROM Q WHERE W < 70", unionVW},
      {"SELECT W FROM Q UNION SELECT V FROM Q", unionWV},
  };
  ASSERT_EQ(distinctW.size(), size_t(84));  // 0..82 and NULL
  for (const THeldCase& c : cases) HeldAgainstRowByRow(c.Text, c.Rows);
}

// The productions of aggregates, groups and distinct rows read a table of
// committed rows a stretch of stored images at a time: the rows are those
// the cursor's step reads, with NULLs, rows deleted among them, and, inside
// a transaction, the session's own updated, deleted and inserted rows (the
// cursor's step takes those), and again after the rollback. A sum that
// leaves its type names the same running total at the same row.
TEST_F(QueryRowsTest, RowsReadInStretchesAreTheRowsTheCursorSteps) {
  Run(u"CREATE TABLE S (Id INTEGER, K INTEGER, V INTEGER, B BIGINT, T VARCHAR(10), PRIMARY KEY (Id))");
  struct TRow {
    int32_t K = 0, V = 0;
    bool KNull = false, VNull = false;
    int64_t B = 0;
    std::string T;
  };
  std::map<int32_t, TRow> model;
  std::vector<std::vector<std::u16string>> rows;
  for (int32_t id = 1; id <= 3000; ++id) {
    TRow r;
    r.KNull = id % 50 == 0;
    r.K = id % 13;
    r.VNull = id % 7 == 0;
    r.V = id % 101 - 40;
    r.B = int64_t(id) * 1000003;
    r.T = "t" + std::to_string(id % 17);
    model[id] = r;
    rows.push_back({FromUtf8(std::to_string(id)), r.KNull ? u"null" : FromUtf8(std::to_string(r.K)),
                    r.VNull ? u"null" : FromUtf8(std::to_string(r.V)), FromUtf8(std::to_string(r.B)),
                    FromUtf8(r.T)});
  }
  Insert(u"S", rows);
  const auto change = [&](std::u16string_view Text) {
    std::unique_ptr<TWYVStatementManager> statement(Db->PrepareStatement(Text));
    delete statement->Execute();
  };
  change(u"DELETE FROM S WHERE Id MOD 11 = 0");
  for (auto it = model.begin(); it != model.end();) it = it->first % 11 == 0 ? model.erase(it) : std::next(it);
  const auto key = [](const TRow& R) { return R.KNull ? std::string("null") : std::to_string(R.K); };
  const auto cases = [&] {
    int64_t sumV = 0, countV = 0, countK = 0, sumB = 0;
    std::map<std::string, std::pair<int64_t, int64_t>> groups;  // count, sum of V
    std::set<std::string> summed;                                // groups with a V
    std::map<std::string, std::string> least;                   // MIN(T)
    for (const auto& [id, r] : model) {
      sumB += r.B;
      countK += r.KNull ? 0 : 1;
      auto& g = groups[key(r)];
      ++g.first;
      if (!r.VNull) {
        sumV += r.V;
        ++countV;
        g.second += r.V;
        summed.insert(key(r));
      }
      auto [at, fresh] = least.emplace(key(r), r.T);
      if (!fresh && r.T < at->second) at->second = r.T;
    }
    const std::string total = std::to_string(model.size());
    std::vector<std::string> grouped, distinct, withText;
    for (const auto& [k, g] : groups) {
      const std::string sum = summed.count(k) > 0 ? std::to_string(g.second) : "null";
      grouped.push_back(k + "|" + std::to_string(g.first) + "|" + sum);
      distinct.push_back(k);
      withText.push_back(k + "|" + sum + "|" + least[k]);
    }
    return std::vector<TRowsCase>{
        {"SELECT COUNT(*), SUM(V), COUNT(V), COUNT(K) FROM S",
         {total + "|" + std::to_string(sumV) + "|" + std::to_string(countV) + "|" + std::to_string(countK)}},
        {"SELECT COUNT(*), SUM(B) FROM S", {total + "|" + std::to_string(sumB)}},
        {"SELECT K, COUNT(*), SUM(V) FROM S GROUP BY K", grouped},
        {"SELECT DISTINCT K FROM S", distinct},
        {"SELECT K, SUM(V), MIN(T) FROM S GROUP BY K", withText},
    };
  };
  const auto checkRead = [&](const char* Phase) {
    const int64_t before = TWYVCursorValue::StretchRowsRead();
    Check(cases(), Phase);
    Cursors.clear();
    Queries.clear();
    return TWYVCursorValue::StretchRowsRead() - before;
  };
  // Five queries, each run twice: nearly every row from a stretch.
  EXPECT_GT(checkRead("committed"), int64_t(model.size()) * 8);

  Db->StartTransaction({}, -1);
  change(u"UPDATE S SET V = V + 1000, K = 3 WHERE Id MOD 5 = 0");
  change(u"DELETE FROM S WHERE Id MOD 9 = 0");
  change(u"INSERT INTO S VALUES (5001, 3, 7, 11, 'a'), (5002, NULL, NULL, 12, 'b'), (5003, 14, -9, 13, 'c')");
  const std::map<int32_t, TRow> committed = model;
  for (auto it = model.begin(); it != model.end();) {
    if (it->first % 9 == 0) {
      it = model.erase(it);
      continue;
    }
    if (it->first % 5 == 0) {
      if (!it->second.VNull) it->second.V += 1000;
      it->second.K = 3;
      it->second.KNull = false;
    }
    ++it;
  }
  model[5001] = TRow{3, 7, false, false, 11, "a"};
  model[5002] = TRow{0, 0, true, true, 12, "b"};
  model[5003] = TRow{14, -9, false, false, 13, "c"};
  // The rows the transaction left alone still come from stretches.
  EXPECT_GT(checkRead("own changes"), 0);
  Db->Rollback();
  model = committed;
  EXPECT_GT(checkRead("rolled back"), int64_t(model.size()) * 8);

  // The sum leaves BIGINT at the 1,500th row of 2,000.
  Run(u"CREATE TABLE O (Id INTEGER, G INTEGER, B BIGINT, PRIMARY KEY (Id))");
  rows.clear();
  int64_t running = 0;
  for (int32_t id = 1; id <= 2000; ++id) {
    const int64_t b = id == 1500 ? INT64_MAX - 1000000 : id;
    if (id < 1500) running += b;
    rows.push_back({FromUtf8(std::to_string(id)), u"0", FromUtf8(std::to_string(b))});
  }
  Insert(u"O", rows);
  const std::string leaving = std::to_string(uint64_t(INT64_MAX) + uint64_t(running) - 1000000);
  for (const char* text : {"SELECT COUNT(*), SUM(B) FROM O", "SELECT G, SUM(B) FROM O GROUP BY G"}) {
    try {
      Answer(text, false);
      ADD_FAILURE() << text << ": no error";
    } catch (const EWYVException& e) {
      EXPECT_EQ(e.ErrorCode(), 1011) << text;
      EXPECT_NE(U8(e.ErrorMsg()).find(leaving), std::string::npos) << text << ": " << U8(e.ErrorMsg());
    }
  }
}

}  // namespace
}  // namespace wyv

namespace wyv {
namespace {

// Rows an earlier transaction changed and committed stay in the table's
// cache as clean objects, which hold what the table holds: in memory, the
// productions of aggregates, groups and distinct rows read them in
// stretches with the rest (nearly every row of the table once per query),
// and the rows are those the cursor's step reads (a filter's scan's too).
// Changed by key range, the rows lie scattered over the table, as they
// came in.
TEST(StretchesAfterCommit, RowsAnEarlierTransactionChangedAreReadInStretches) {
  constexpr int32_t RowCount = 20000;
  sqlsession::TSQLSession session{std::string_view()};
  // A budget that keeps the changed rows' objects after the commit.
  ASSERT_EQ(session.Run("CREATE TABLE M (Id INTEGER, K INTEGER, V INTEGER, PRIMARY KEY (Id)) "
                        "MAX ROW BUFFER SIZE 33554432")
                .Kind,
            sqlsession::TSQLAnswerKind::Ok);
  std::map<int32_t, std::pair<int32_t, int64_t>> model;  // Id: K, V
  // Prepared, the INSERT keeps M open (and its cache) between statements.
  std::unique_ptr<TWYVStatementManager> insert(session.Database().PrepareStatement(u"INSERT INTO M VALUES (?, ?, ?)"));
  session.Database().StartTransaction({}, -1);
  for (int32_t i = 0; i < RowCount; ++i) {
    const int32_t id = int32_t(int64_t(i) * 7919 % RowCount) + 1;
    model[id] = {id % 37, id % 1009};
    insert->ParamValues().Params(0)->AsInteger(id);
    insert->ParamValues().Params(1)->AsInteger(id % 37);
    insert->ParamValues().Params(2)->AsInteger(id % 1009);
    delete insert->Execute();
  }
  session.Database().Commit(/*Flush=*/true, /*KeepLocks=*/false);
  const auto run = [&](const std::string& Text) {
    const sqlsession::TSQLAnswer answer = session.Run(Text);
    EXPECT_EQ(answer.Kind, Text.rfind("SELECT", 0) == 0 ? sqlsession::TSQLAnswerKind::Rows : sqlsession::TSQLAnswerKind::Ok)
        << Text << ": " << answer.Message;
    std::vector<std::string> lines;
    for (const auto& row : answer.Rows) {
      std::string line;
      for (const auto& value : row) line += (line.empty() ? "" : "|") + value.Text;
      lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  ASSERT_TRUE(run("START TRANSACTION").empty());
  run("UPDATE M SET V = V + 5000, K = 3 WHERE Id BETWEEN 4001 AND 9000");
  run("DELETE FROM M WHERE Id BETWEEN 12001 AND 14000");
  ASSERT_TRUE(run("COMMIT").empty());
  for (auto it = model.begin(); it != model.end();) {
    if (it->first >= 12001 && it->first <= 14000) {
      it = model.erase(it);
      continue;
    }
    if (it->first >= 4001 && it->first <= 9000) it->second = {3, it->second.second + 5000};
    ++it;
  }
  std::map<int32_t, int64_t> sums;
  int64_t total = 0, below = 0;
  for (const auto& [id, kv] : model) {
    sums[kv.first] += kv.second;
    total += kv.second;
    if (kv.second < 100) ++below;
  }
  std::vector<std::string> grouped, distinct;
  for (const auto& [k, sum] : sums) {
    grouped.push_back(std::to_string(k) + "|" + std::to_string(sum));
    distinct.push_back(std::to_string(k));
  }
  std::sort(grouped.begin(), grouped.end());
  std::sort(distinct.begin(), distinct.end());
  const struct {
    std::string Text;
    std::vector<std::string> Rows;
  } cases[] = {
      {"SELECT COUNT(*), SUM(V) FROM M", {std::to_string(model.size()) + "|" + std::to_string(total)}},
      {"SELECT K, SUM(V) FROM M GROUP BY K", grouped},
      {"SELECT DISTINCT K FROM M", distinct},
  };
  for (const auto& c : cases) {
    const int64_t before = TWYVCursorValue::StretchRowsRead();
    EXPECT_EQ(run(c.Text), c.Rows) << c.Text;
    EXPECT_GT(TWYVCursorValue::StretchRowsRead() - before, int64_t(model.size()) * 9 / 10) << c.Text;
  }
  EXPECT_EQ(run("SELECT COUNT(*) FROM M WHERE V < 100"), std::vector<std::string>{std::to_string(below)});
}

}  // namespace
}  // namespace wyv

namespace wyv {
namespace {

// COUNT and SUM items of held groups are folded into totals kept apart
// from the groups' images, which get them once as the groups go in: every
// source row after its group's first (and after the very first the
// evaluator folds) is folded that way, and the rows (NULL sums, a group of
// NULL values alone, the NULL group) are the same held, with the budget
// ending part of the way through, and with the groups in the table.
TEST_F(QueryRowsTest, HeldGroupsFoldCountsAndSumsApartFromTheirImages) {
  Run(u"CREATE TABLE H (Id INTEGER, K INTEGER, V INTEGER, PRIMARY KEY (Id))");
  constexpr int32_t Rows = 700;
  constexpr int32_t Keys = 37;
  struct TGroup {
    int64_t Count = 0, Values = 0, Sum = 0;
  };
  std::vector<TGroup> groups(Keys + 1);
  std::vector<std::vector<std::u16string>> rows;
  for (int32_t id = 1; id <= Rows; ++id) {
    const bool nullKey = id % 31 == 0;
    const int32_t k = nullKey ? Keys : (id * 11) % Keys;
    // Group 5 has no value but NULL; every seventh row's value is NULL.
    const bool nullValue = k == 5 || id % 7 == 0;
    const int32_t v = (id % 2 == 0 ? -1 : 1) * (id * 1009 % 100000);
    rows.push_back({FromUtf8(std::to_string(id)), nullKey ? u"null" : FromUtf8(std::to_string(k)),
                    nullValue ? u"null" : FromUtf8(std::to_string(v))});
    TGroup& g = groups[size_t(k)];
    ++g.Count;
    if (!nullValue) {
      ++g.Values;
      g.Sum += v;
    }
  }
  Insert(u"H", rows);
  std::vector<std::string> expected;
  int64_t made = 0;
  for (int32_t k = 0; k <= Keys; ++k) {
    const TGroup& g = groups[size_t(k)];
    if (g.Count == 0) continue;
    ++made;
    expected.push_back((k == Keys ? std::string("null") : std::to_string(k)) + "|" + std::to_string(g.Count) + "|" +
                       (g.Values == 0 ? std::string("null") : std::to_string(g.Sum)) + "|" +
                       std::to_string(g.Values));
  }
  std::sort(expected.begin(), expected.end());
  const std::string text = "SELECT K, COUNT(*), SUM(V), COUNT(V) FROM H GROUP BY K";
  const int64_t budget = GroupRowsBudget();
  for (const int64_t bytes : {budget, int64_t(3072), int64_t(0)}) {
    SetGroupRowsBudget(bytes);
    const int64_t before = HeldGroupRowsFolded();
    EXPECT_EQ(Answer(text, false), expected) << bytes;
    const int64_t folded = HeldGroupRowsFolded() - before;
    if (bytes == budget)
      EXPECT_EQ(folded, Rows - made - 1);
    else if (bytes > 0)
      EXPECT_TRUE(folded > 0 && folded < Rows - made - 1) << folded;
    else
      EXPECT_EQ(folded, 0);
    Cursors.clear();
    Queries.clear();
  }
  SetGroupRowsBudget(budget);
}

// A distinct production whose select items are all INTEGER columns of the
// one table it walks, without WHERE or with one the cursor's filter took,
// passes over the rows equal to one it made from their stored images: the
// rows (NULLs, rows deleted among them, the first query of a UNION) are
// the same with the probes held back in batches and not, and every other
// kind of item (BIGINT, text, an expression) goes the usual way.
TEST_F(QueryRowsTest, DistinctRowsPassedOverFromTheirStoredImages) {
  Run(u"CREATE TABLE U (Id INTEGER, K INTEGER, V INTEGER, B BIGINT, T VARCHAR(10), PRIMARY KEY (Id))");
  constexpr int32_t Count = 4000;
  std::vector<std::vector<std::u16string>> rows;
  struct TRow {
    int32_t K = 0, V = 0;
    bool KNull = false, VNull = false;
  };
  std::map<int32_t, TRow> model;
  for (int32_t id = 1; id <= Count; ++id) {
    TRow r;
    r.KNull = id % 37 == 0;
    r.K = (id * 7) % 23 - 11;
    r.VNull = id % 13 == 0;
    r.V = id % 5;
    model[id] = r;
    rows.push_back({FromUtf8(std::to_string(id)), r.KNull ? u"null" : FromUtf8(std::to_string(r.K)),
                    r.VNull ? u"null" : FromUtf8(std::to_string(r.V)), FromUtf8(std::to_string(id % 3)),
                    FromUtf8("t" + std::to_string(id % 4))});
  }
  Insert(u"U", rows);
  std::unique_ptr<TWYVStatementManager> remove(Db->PrepareStatement(u"DELETE FROM U WHERE Id MOD 10 = 3"));
  delete remove->Execute();
  for (auto it = model.begin(); it != model.end();) it = it->first % 10 == 3 ? model.erase(it) : std::next(it);
  const auto text = [](bool Null, int32_t X) { return Null ? std::string("null") : std::to_string(X); };
  std::set<std::string> k, kv, vk, kUnionV, kPositive;
  for (const auto& [id, r] : model) {
    k.insert(text(r.KNull, r.K));
    kv.insert(text(r.KNull, r.K) + "|" + text(r.VNull, r.V));
    vk.insert(text(r.VNull, r.V) + "|" + text(r.KNull, r.K));
    kUnionV.insert(text(r.KNull, r.K));
    kUnionV.insert(text(r.VNull, r.V));
    if (!r.VNull && r.V > 0) kPositive.insert(text(r.KNull, r.K));
  }
  std::set<std::string> b = {"0", "1", "2"}, kt, kPlus;
  for (const auto& [id, r] : model) {
    kt.insert(text(r.KNull, r.K) + "|t" + std::to_string(id % 4));
    kPlus.insert(text(r.KNull, r.K + 1));
  }
  struct TCase {
    const char* Text;
    std::set<std::string> Rows;
    bool Passed;  // rows passed over from their images
  };
  const std::vector<TCase> cases = {
      {"SELECT DISTINCT K FROM U", k, true},
      {"SELECT DISTINCT K, V FROM U", kv, true},
      {"SELECT DISTINCT V, K FROM U", vk, true},
      {"SELECT K FROM U UNION SELECT V FROM U", kUnionV, true},
      {"SELECT DISTINCT B FROM U", b, false},
      {"SELECT DISTINCT K, T FROM U", kt, false},
      {"SELECT DISTINCT K + 1 FROM U", kPlus, false},
      {"SELECT DISTINCT K FROM U WHERE V > 0", kPositive, true},
  };
  for (const TCase& c : cases)
    HeldAgainstRowByRow(c.Text, c.Rows, DistinctRowsPassedByImage, [&](int64_t Passed, int64_t From) {
      if (c.Passed)
        EXPECT_GT(Passed, int64_t(model.size()) / 2) << c.Text << ", batches from " << From;
      else
        EXPECT_EQ(Passed, 0) << c.Text;
    });
}

// A row hash that grew keeps both its last entry tables for the next
// hashes (the one it grew out of and its own), so the next production of
// the same size grows without fresh memory; its rows are the same.
TEST_F(QueryRowsTest, RowHashesKeepTheirLastTwoEntryTablesForTheNext) {
  Run(u"CREATE TABLE W (Id INTEGER, PRIMARY KEY (Id))");
  constexpr int32_t Count = 20000;
  std::vector<std::vector<std::u16string>> rows;
  std::vector<std::string> expected;
  for (int32_t id = 1; id <= Count; ++id) {
    rows.push_back({FromUtf8(std::to_string(id))});
    expected.push_back(std::to_string(id));
  }
  std::sort(expected.begin(), expected.end());
  Insert(u"W", rows);
  // 20,000 rows fill a table of 65,536 entries grown out of one of 32,768.
  constexpr int64_t entryBytes = 16;
  for (int32_t run = 0; run < 2; ++run) {
    EXPECT_EQ(Answer("SELECT DISTINCT Id FROM W", false), expected) << run;
    Cursors.clear();
    Queries.clear();
    EXPECT_GE(TWYVResultRowHash::SpareBytes(), (65536 + 32768) * entryBytes) << run;
  }
}

// Each candidate row of a distinct production or of a UNION term is hashed
// once, whether decided as it comes or held back in a probe batch (the
// hash its prefetch made is the one it is probed and added with), and the
// rows are the same either way.
TEST_F(QueryRowsTest, EachCandidateRowIsHashedOnce) {
  Run(u"CREATE TABLE H (Id INTEGER, V INTEGER, W INTEGER, PRIMARY KEY (Id))");
  constexpr int32_t Count = 3000;
  std::vector<std::vector<std::u16string>> rows;
  std::vector<int32_t> v, w;  // v: -1 for NULL
  for (int32_t id = 1; id <= Count; ++id) {
    v.push_back(id % 101 == 0 ? -1 : (id * 7) % 2000);
    w.push_back(id % 1500);
    rows.push_back({FromUtf8(std::to_string(id)), v.back() < 0 ? u"null" : FromUtf8(std::to_string(v.back())),
                    FromUtf8(std::to_string(w.back()))});
  }
  Insert(u"H", rows);
  const auto text = [](int32_t X) { return X < 0 ? std::string("null") : std::to_string(X); };
  std::set<std::string> unionVW, distinctVW;
  int64_t unionCandidates = 0, distinctCandidates = 0;
  for (int32_t i = 0; i < Count; ++i) {
    if (v[i] >= 0 && v[i] < 1500) {
      unionVW.insert(text(v[i]));
      ++unionCandidates;
    }
    if (i + 1 > 10) {
      distinctVW.insert(text(v[i]) + "|" + text(w[i]));
      ++distinctCandidates;
    }
  }
  for (int32_t i = 0; i < Count; ++i)
    if (w[i] < 1000) {
      unionVW.insert(text(w[i]));
      ++unionCandidates;
    }
  struct THashedCase {
    const char* Text;
    std::set<std::string> Rows;
    int64_t Candidates;
  };
  const std::vector<THashedCase> cases = {
      {"SELECT V FROM H WHERE V < 1500 UNION SELECT W FROM H WHERE W < 1000", unionVW, unionCandidates},
      {"SELECT DISTINCT V, W FROM H WHERE Id > 10", distinctVW, distinctCandidates},
  };
  // A candidate a term reads from its stored image is probed by its
  // images alone when the hash holds it already (passed over, not hashed
  // from its values).
  const auto hashedOrPassed = [] { return RowValuesHashedByRowHashes() + DistinctRowsPassedByImage(); };
  for (const THashedCase& c : cases)
    HeldAgainstRowByRow(c.Text, c.Rows, +hashedOrPassed, [&](int64_t Hashed, int64_t From) {
      EXPECT_EQ(Hashed, c.Candidates) << c.Text << ", batches from " << From;
    });
}

// The row hash of a UNION is sized for the rows its first query and each
// term expect (their drivers' rows once filtered) when each begins, not
// grown step by step as rows come; a SELECT DISTINCT, whose rows are often
// few of many, grows as they come. The rows are the same either way, with
// the probes held back in batches and not.
// The heap slabs of a statement's result, kept when the statement goes,
// are those the next statement's result grows into; kept ones no statement
// took since the last statement's end go at the next one. The rows are the
// same every run.
TEST_F(QueryRowsTest, AResultsHeapSlabsAreTakenByTheNextResultAndGoWhenNoneTakesThem) {
  Run(u"CREATE TABLE H (Id INTEGER, V INTEGER, PRIMARY KEY (Id))");
  std::vector<std::vector<std::u16string>> rows;
  std::set<std::string> expected;
  for (int32_t id = 1; id <= 20000; ++id) {
    const int32_t v = (id * 7) % 20000;
    rows.push_back({FromUtf8(std::to_string(id)), FromUtf8(std::to_string(v))});
    if (v < 6000) expected.insert(std::to_string(v));
    if (id < 9000) expected.insert(std::to_string(id));
  }
  InsertInOneTransaction(u"H", rows);
  const std::string text = "SELECT V FROM H WHERE V < 6000 UNION SELECT Id FROM H WHERE Id < 9000";
  ExecuteStatement(u"SELECT COUNT(*) FROM H");
  ExecuteStatement(u"SELECT COUNT(*) FROM H WHERE Id > 0");
  const size_t before = TWYVTableFileSlab::KeptHeapSlabs();
  ExecuteStatement(FromUtf8(text));
  const size_t kept = TWYVTableFileSlab::KeptHeapSlabs();
  ASSERT_GT(kept, before + 2);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    const int64_t reused = TWYVTableFileSlab::HeapSlabsReused();
    std::unique_ptr<TWYVLocalCursor> cursor = IndexedResult(text);
    ASSERT_NE(cursor, nullptr);
    const std::vector<std::string> got = Rows(*cursor);
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), expected);
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_GE(TWYVTableFileSlab::HeapSlabsReused() - reused, int64_t(kept - before));
    cursor.reset();
    Cursors.clear();
    Queries.clear();
  }
  // Neither result grows past its first slab: the first statement's end
  // marks the kept slabs idle, the second's gives back those it did not take.
  ExecuteStatement(u"SELECT COUNT(*) FROM H");
  ExecuteStatement(u"SELECT COUNT(*) FROM H WHERE Id > 0");
  EXPECT_LE(TWYVTableFileSlab::KeptHeapSlabs(), before);
}

TEST_F(QueryRowsTest, UnionRowHashesAreSizedForTheRowsTheirTermsExpect) {
  Run(u"CREATE TABLE R (Id INTEGER, V INTEGER, W INTEGER, PRIMARY KEY (Id))");
  constexpr int32_t Count = 12000;
  std::vector<std::vector<std::u16string>> rows;
  std::set<std::string> unionVW, unionVWW, distinctW;
  for (int32_t id = 1; id <= Count; ++id) {
    const int32_t v = (id * 7) % Count, w = id % 9000;
    rows.push_back({FromUtf8(std::to_string(id)), FromUtf8(std::to_string(v)), FromUtf8(std::to_string(w))});
    if (v < 3000) unionVW.insert(std::to_string(v));
    if (w < 6000) unionVW.insert(std::to_string(w));
    if (v < 3000) unionVWW.insert(std::to_string(v));
    unionVWW.insert(std::to_string(w % 50));
    if (id > 100) distinctW.insert(std::to_string(w % 20));
  }
  Insert(u"R", rows);
  struct TSizedCase {
    const char* Text;
    std::set<std::string> Rows;
    int64_t MostGrowths;  // entry tables grown in all
  };
  const std::vector<TSizedCase> cases = {
      // 3,000 rows, then 6,000 more candidates: grown once for each.
      {"SELECT V FROM R WHERE V < 3000 UNION SELECT W FROM R WHERE W < 6000", unionVW, 2},
      // A second term of few values among many rows: the table is sized
      // for its rows, not grown for them.
      {"SELECT V FROM R WHERE V < 3000 UNION SELECT W MOD 50 FROM R", unionVWW, 2},
      // Twenty values of 11,900 rows: one table of the least size.
      {"SELECT DISTINCT W MOD 20 FROM R WHERE Id > 100", distinctW, 1},
  };
  for (const TSizedCase& c : cases)
    HeldAgainstRowByRow(c.Text, c.Rows, RowHashEntryTablesGrown, [&](int64_t Grown, int64_t From) {
      EXPECT_GE(Grown, 1) << c.Text << ", batches from " << From;
      EXPECT_LE(Grown, c.MostGrowths) << c.Text << ", batches from " << From;
    });
}

// The new rows of a distinct production and of a UNION term go in by
// groups, each in the hash under the number its insert gives it: the rows
// read along the distinct index are the same with the probes held back in
// batches and not, a derived table reads them in the order they were made,
// first values in ascending order put their keys in after a group, and a
// UNION after an EXCEPT (its result holds deleted rows, whose numbers an
// insert may take again) gives its rows.
TEST_F(QueryRowsTest, DistinctRowsGoInByGroupsInTheOrderTheyCame) {
  Run(u"CREATE TABLE G (Id INTEGER, V INTEGER, W INTEGER, PRIMARY KEY (Id))");
  constexpr int32_t Count = 3000;
  std::vector<std::vector<std::u16string>> rows;
  std::vector<int32_t> v, w;  // v: -1 for NULL
  for (int32_t id = 1; id <= Count; ++id) {
    v.push_back(id % 97 == 0 ? -1 : (id * 37) % 4001);
    w.push_back((id * 11) % 1700);
    rows.push_back({FromUtf8(std::to_string(id)), v.back() < 0 ? u"null" : FromUtf8(std::to_string(v.back())),
                    FromUtf8(std::to_string(w.back()))});
  }
  Insert(u"G", rows);
  const auto text = [](int32_t X) { return X < 0 ? std::string("null") : std::to_string(X); };
  // Each value once, in the order the terms' walks (by row number) meet it.
  std::vector<std::string> madeVW;
  std::set<std::string> vw, idV, vExceptW, vwPairs;
  const auto make = [&](std::vector<std::string>& Made, std::set<std::string>& Seen, const std::string& Row) {
    if (Seen.insert(Row).second) Made.push_back(Row);
  };
  for (int32_t i = 0; i < Count; ++i)
    if (v[i] >= 0 && v[i] < 2500) make(madeVW, vw, text(v[i]));
  for (int32_t i = 0; i < Count; ++i)
    if (w[i] < 1200) make(madeVW, vw, text(w[i]));
  for (int32_t i = 0; i < Count; ++i) {
    idV.insert(std::to_string(i + 1));
    idV.insert(text(v[i]));
    vwPairs.insert(text(v[i]) + "|" + text(w[i] % 40));
    vExceptW.insert(text(v[i]));
  }
  for (int32_t i = 0; i < Count; ++i)
    if (w[i] < 900) vExceptW.erase(text(w[i]));
  for (int32_t i = 0; i < Count; ++i)
    if (w[i] < 300) vExceptW.insert(text(w[i]));
  struct TGroupedCase {
    const char* Text;
    std::set<std::string> Rows;
    bool Grouped;  // new rows go in by groups
  };
  const std::vector<TGroupedCase> cases = {
      {"SELECT V FROM G WHERE V < 2500 UNION SELECT W FROM G WHERE W < 1200", vw, true},
      {"SELECT Id FROM G UNION SELECT V FROM G", idV, true},
      {"SELECT DISTINCT V, W MOD 40 FROM G", vwPairs, true},
      {"SELECT V FROM G EXCEPT SELECT W FROM G WHERE W < 900 UNION SELECT W FROM G WHERE W < 300", vExceptW, true},
  };
  for (const TGroupedCase& c : cases)
    HeldAgainstRowByRow(c.Text, c.Rows, DistinctRowsInsertedByGroups, [&](int64_t Grouped, int64_t From) {
      if (c.Grouped)
        EXPECT_GT(Grouped, int64_t(c.Rows.size()) / 3) << c.Text << ", batches from " << From;
      else
        EXPECT_EQ(Grouped, 0) << c.Text;
    });
  const std::string derived = "SELECT * FROM (SELECT V FROM G WHERE V < 2500 UNION SELECT W FROM G WHERE W < 1200) D";
  EXPECT_EQ(Answer(derived, /*Ordered=*/true), madeVW);
}

// The distinct index's keys of a UNION's rows go in after the productions,
// sorted, a change of up to 256 keys at a time, onto many pages: every
// value comes once, whether the terms share values, one of them makes no
// row, or their columns differ in type (SMALLINT and INTEGER), and an
// EXCEPT after the UNION, which searches that index for each row it
// takes out, finds every one.
TEST_F(QueryRowsTest, UnionRowsKeyedOnceInTheDistinctIndex) {
  Run(u"CREATE TABLE M (Id INTEGER, V INTEGER, W INTEGER, S SMALLINT, PRIMARY KEY (Id))");
  constexpr int32_t Count = 6000;
  std::vector<std::vector<std::u16string>> rows;
  std::vector<int32_t> v, w, sm;
  std::vector<bool> vNull;
  for (int32_t id = 1; id <= Count; ++id) {
    vNull.push_back(id % 89 == 0);
    v.push_back((id * 4099) % 7919 - 1000);
    w.push_back((id * 613) % 6007);
    sm.push_back(id % 601 - 300);
    rows.push_back({FromUtf8(std::to_string(id)), vNull.back() ? u"null" : FromUtf8(std::to_string(v.back())),
                    FromUtf8(std::to_string(w.back())), FromUtf8(std::to_string(sm.back()))});
  }
  Insert(u"M", rows);
  // A value's text (NULL as "null"); the rows are compared as sets.
  const auto text = [](bool Null, int64_t X) { return Null ? std::string("null") : std::to_string(X); };
  std::set<std::string> lowVW, allV, vS, lowVWOutsideS;
  for (size_t i = 0; i < size_t(Count); ++i) {
    if (vNull[i] || v[i] < 2500) lowVW.insert(text(vNull[i], v[i]));
    if (w[i] < 4000) lowVW.insert(text(false, w[i]));
    allV.insert(text(vNull[i], v[i]));
    if (!vNull[i]) vS.insert(text(false, v[i]));
    vS.insert(text(false, sm[i]));
  }
  lowVWOutsideS = lowVW;
  for (size_t i = 0; i < size_t(Count); ++i) lowVWOutsideS.erase(text(false, sm[i]));
  ASSERT_GT(lowVW.size(), 4000u);
  struct TCase {
    const char* Text;
    const std::set<std::string>& Rows;
  };
  const std::vector<TCase> cases = {
      // Shared values, NULL in one term.
      {"SELECT V FROM M WHERE V < 2500 OR V IS NULL UNION SELECT W FROM M WHERE W < 4000", lowVW},
      {"SELECT W FROM M WHERE W < 4000 UNION SELECT V FROM M WHERE V < 2500 OR V IS NULL", lowVW},
      // A term with no rows, first and last.
      {"SELECT W FROM M WHERE W < 0 UNION SELECT V FROM M", allV},
      {"SELECT V FROM M UNION SELECT W FROM M WHERE W < 0", allV},
      // SMALLINT and INTEGER terms.
      {"SELECT S FROM M UNION SELECT V FROM M WHERE V IS NOT NULL", vS},
      {"SELECT V FROM M WHERE V IS NOT NULL UNION SELECT S FROM M", vS},
      // Rows taken out again, each searched in the distinct index.
      {"SELECT V FROM M WHERE V < 2500 OR V IS NULL UNION SELECT W FROM M WHERE W < 4000 EXCEPT SELECT S FROM M",
       lowVWOutsideS},
  };
  for (const TCase& c : cases) {
    std::unique_ptr<TWYVStatementManager> statement(Db->PrepareStatement(FromUtf8(c.Text)));
    std::unique_ptr<TWYVCursor> cursor(statement->Execute());
    ASSERT_NE(cursor, nullptr) << c.Text;
    std::vector<std::string> answer = Rows(*cursor);
    std::sort(answer.begin(), answer.end());
    EXPECT_EQ(answer, std::vector<std::string>(c.Rows.begin(), c.Rows.end())) << c.Text;
  }
}

// A distinct production and a UNION term write their result's batch every
// few thousand rows they make, whatever share of the rows they visit goes
// in: until a flush, the batch's rows are held as objects in the result's
// cache. Here each makes some 10,000 rows of 20,000 visited, and none of
// the rows visited at a multiple of the visited rows' flush step is made:
// the batch is still written more than once, with the same rows.
TEST_F(QueryRowsTest, ResultBatchesAreWrittenEveryFewThousandRowsMade) {
  Run(u"CREATE TABLE U (Id INTEGER, V INTEGER, W INTEGER, PRIMARY KEY (Id))");
  constexpr int32_t Count = 20000;
  std::vector<std::vector<std::u16string>> rows;
  std::set<std::string> oddVUnionW, lowV;
  for (int32_t id = 1; id <= Count; ++id) {
    const int32_t v = (id * 7) % Count, w = id % 500;
    rows.push_back({FromUtf8(std::to_string(id)), FromUtf8(std::to_string(v)), FromUtf8(std::to_string(w))});
    if (v % 2 == 1) oddVUnionW.insert(std::to_string(v));
    oddVUnionW.insert(std::to_string(w));
    if (v < 12000) lowV.insert(std::to_string(v));
  }
  InsertInOneTransaction(u"U", rows);
  struct TFlushCase {
    const char* Text;
    std::set<std::string> Rows;
  };
  const std::vector<TFlushCase> cases = {
      {"SELECT V FROM U WHERE V MOD 2 = 1 UNION SELECT W FROM U", oddVUnionW},
      {"SELECT DISTINCT V FROM U WHERE V < 12000", lowV},
  };
  for (const TFlushCase& c : cases)
    HeldAgainstRowByRow(c.Text, c.Rows, ResultBatchesFlushed, [&](int64_t Flushes, int64_t From) {
      EXPECT_GE(Flushes, 2) << c.Text << ", batches from " << From;
    });
}


// Rows made into a result after a flush of its batch take the row objects
// that flush freed (kept as spares to the batch's end): a UNION and a
// UNION ALL whose terms share rows, DISTINCT, and a plain result, each of
// some thousands of rows with NULLs and long texts, over several flushes.
// The rows, their order, a second reading and an error midway (and a run
// after it) are those of a result that frees every object at each flush;
// only the spares taken differ.
TEST_F(QueryRowsTest, ResultRowsAfterAFlushTakeTheObjectsItFreed) {
  Run(u"CREATE TABLE R (Id INTEGER, V INTEGER, T VARCHAR(300), PRIMARY KEY (Id))");
  constexpr int32_t Count = 12000;
  std::vector<std::vector<std::u16string>> rows;
  std::vector<std::string> v, vt, idvt;
  for (int32_t id = 1; id <= Count; ++id) {
    const std::string value = id % 7 == 0 ? "null" : std::to_string((id * 37) % 5000);
    const std::string text = std::string(250, char('a' + (id % 3000) % 26)) + std::to_string(id % 3000);
    rows.push_back({FromUtf8(std::to_string(id)), FromUtf8(value), FromUtf8(text)});
    v.push_back(value);
    vt.push_back(value + "|" + text);
    if (value == "null" || std::stoi(value) >= 100) idvt.push_back(std::to_string(id) + "|" + value + "|" + text);
  }
  InsertInOneTransaction(u"R", rows);
  const auto sorted = [](std::vector<std::string> Lines) {
    std::sort(Lines.begin(), Lines.end());
    return Lines;
  };
  const auto distinct = [&](std::vector<std::string> Lines) {
    Lines = sorted(std::move(Lines));
    Lines.erase(std::unique(Lines.begin(), Lines.end()), Lines.end());
    return Lines;
  };
  // Ids up to 8,000 and from 4,001 on: the second term's first 4,000 rows
  // are the first's again.
  std::vector<std::string> vTwice(v.begin(), v.begin() + 8000);
  vTwice.insert(vTwice.end(), v.begin() + 4000, v.end());
  struct TCase {
    const char* Text;
    std::vector<std::string> Rows;  // sorted
    bool Fails = false;             // an error stops the statement midway
  };
  const std::vector<TCase> cases = {
      {"SELECT V, T FROM R WHERE Id <= 8000 UNION SELECT V, T FROM R WHERE Id > 4000", distinct(vt)},
      {"SELECT V FROM R WHERE Id <= 8000 UNION ALL SELECT V FROM R WHERE Id > 4000", sorted(vTwice)},
      {"SELECT DISTINCT V, T FROM R", distinct(vt)},
      {"SELECT Id, V, T FROM R WHERE V IS NULL OR V >= 100", sorted(idvt)},
      {"SELECT V, T FROM R UNION SELECT CAST(CASE WHEN Id = 9000 THEN 'x' ELSE '1' END AS INTEGER), T FROM R",
       {}, /*Fails=*/true},
      {"SELECT V, T FROM R WHERE Id <= 8000 UNION SELECT V, T FROM R WHERE Id > 4000", distinct(vt)},
  };
  struct TRun {
    std::vector<std::vector<std::string>> Answers;
    int64_t Taken = 0;
  };
  const auto run = [&](bool Spares) {
    TRun out;
    TWYVTableFileManager::SetSparesKeptAtTrim(Spares);
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.Text);
      std::unique_ptr<TWYVLocalCursor> cursor;
      int32_t code = 0;
      try {
        cursor = IndexedResult(c.Text);
      } catch (const EWYVException& e) {
        code = e.ErrorCode();
      }
      EXPECT_EQ(code != 0, c.Fails);
      if (cursor == nullptr) {
        EXPECT_TRUE(c.Fails);
        out.Answers.push_back({"error " + std::to_string(code)});
        Queries.clear();
        continue;
      }
      std::vector<std::string> answer = Rows(*cursor);
      EXPECT_EQ(Rows(*cursor), answer) << "read again";
      EXPECT_EQ(sorted(answer), c.Rows);
      out.Answers.push_back(std::move(answer));
      if (TWYVTableFileManager* rowset = cursor->TableManager().RowsetManager())
        out.Taken += rowset->SpareBuffersTaken();
      cursor.reset();
      Cursors.clear();
      Queries.clear();
    }
    TWYVTableFileManager::SetSparesKeptAtTrim(true);
    return out;
  };
  const TRun kept = run(true);
  const TRun freed = run(false);
  EXPECT_EQ(kept.Answers, freed.Answers);
  // Every case but the failing one makes at least 8,000 rows: two flushes.
  EXPECT_GE(kept.Taken, 5 * 4000);
  EXPECT_EQ(freed.Taken, 0);
}

// A select item that is a stored column of a table read, of the result
// value's own stored form, is copied from the table's row in place from a
// production's second row on: the answers are those of every item
// evaluated (NULLs met after the first row, empty and full-length text,
// text with trailing blanks, fixed CHAR, Decimal and Boolean, which go the
// evaluated way, a column taken twice, columns of joined tables, items
// evaluated between copied ones), and the copies are counted only when
// they are on.
TEST_F(QueryRowsTest, StoredColumnItemsAreCopiedInPlaceWithTheEvaluatedAnswers) {
  Run(u"CREATE TABLE K6 (Id INTEGER, S SMALLINT, B BIGINT, F FLOAT, V VARCHAR(8), C CHAR(4), M DECIMAL(10,2), "
      u"L BOOLEAN, PRIMARY KEY (Id))");
  Insert(u"K6", {{u"1", u"1", u"10000000000", u"0.5", u"ab", u"x", u"1.25", u"true"},
                 {u"2", u"null", u"-5", u"null", u"", u"yy", u"null", u"false"},
                 {u"3", u"-3", u"null", u"2.5", u"abc  ", u"null", u"3.50", u"null"},
                 {u"4", u"4", u"4", u"-1.0", u"null", u"zzzz", u"0.01", u"true"},
                 {u"5", u"5", u"5", u"5", u"12345678", u"w", u"-2", u"false"},
                 {u"6", u"null", u"null", u"null", u"null", u"null", u"null", u"null"}});
  struct TInPlaceCase {
    const char* Text;
    bool Ordered;
    bool Copies;  // some item is copied in place
  };
  const std::vector<TInPlaceCase> cases = {
      {"SELECT Id, S, B, F, V, C, M, L FROM K6", true, true},
      {"SELECT V, Id, V, S FROM K6 ORDER BY V DESC, Id", true, true},
      {"SELECT Id * 2, V, S + 1, B FROM K6 WHERE Id > 1 ORDER BY B", true, true},
      {"SELECT DISTINCT V, L FROM K6", false, true},
      {"SELECT K6.V, A.Y, A.X, K6.Id FROM K6 INNER JOIN A ON A.Id = K6.Id ORDER BY K6.Id", true, true},
      {"SELECT Id, (SELECT MAX(X) FROM A WHERE A.Id <= K6.Id), V FROM K6 ORDER BY Id", true, true},
      {"SELECT Id, V FROM K6 UNION SELECT Id, Y FROM A", false, true},
      {"SELECT Id, UPPER(V), V FROM K6 ORDER BY Id RANGE 2 TO 4", true, true},
      {"SELECT L, COUNT(*) FROM K6 GROUP BY L", false, false},
      {"SELECT C, M FROM K6", true, false},
  };
  const bool was = CopyResultItemsInPlace();
  for (const TInPlaceCase& c : cases) {
    std::vector<std::vector<std::string>> answers;
    for (const bool inPlace : {false, true}) {
      SetCopyResultItemsInPlace(inPlace);
      const int64_t before = ResultItemsCopiedInPlace();
      answers.push_back(Answer(c.Text, c.Ordered));
      Cursors.clear();
      Queries.clear();
      const int64_t copied = ResultItemsCopiedInPlace() - before;
      if (inPlace && c.Copies)
        EXPECT_GT(copied, 0) << c.Text;
      else
        EXPECT_EQ(copied, 0) << c.Text << (inPlace ? ", in place" : ", evaluated");
    }
    EXPECT_EQ(answers[1], answers[0]) << c.Text;
  }
  SetCopyResultItemsInPlace(was);
  // The rows as the table holds them, trailing blanks and all.
  EXPECT_EQ(Answer("SELECT Id, S, B, V, L FROM K6", true),
            (std::vector<std::string>{"1|1|10000000000|ab|TRUE", "2|null|-5||FALSE", "3|-3|null|abc  |null",
                                      "4|4|4|null|TRUE", "5|5|5|12345678|FALSE", "6|null|null|null|null"}));
}

}  // namespace
}  // namespace wyv

namespace wyv {
namespace {

// A plain production that holds its rows in runs (sorted, or in the order
// of a key column it is read along) walks its driver in stretches of
// stored images: the same rows in the same order (ties, NULLs, descending
// and text keys, several runs, the session's own uncommitted changes, no
// rows), read forward and backward, as the driver's step gives them.
TEST_F(QueryRowsTest, RunsWalkTheirDriverInStretchesWithTheRowsOfItsStep) {
  Run(u"CREATE TABLE R (Id INTEGER, K INTEGER, V INTEGER, S VARCHAR(12) COLLATE \"UNI\", PRIMARY KEY (Id))");
  constexpr int32_t RowCount = 2400;
  std::vector<std::vector<std::u16string>> values;
  for (int32_t id = 1; id <= RowCount; ++id) {
    const std::u16string k = id % 41 == 0 ? u"null" : FromUtf8(std::to_string((id * 37) % 53 - 20));
    const std::u16string v = id % 29 == 0 ? u"null" : FromUtf8(std::to_string(id % 7));
    const std::string s = std::string(1, char((id % 3 == 0 ? 'A' : 'a') + (id * 11) % 26)) + std::to_string(id % 5);
    values.push_back({FromUtf8(std::to_string(id)), k, v, FromUtf8(s)});
  }
  Insert(u"R", values);
  ExecuteStatement(u"DELETE FROM R WHERE Id MOD 13 = 0");
  struct TStretchCase {
    const char* Text;
    // Every row of the driver after its first comes from a stretch (a
    // sorted run without WHERE; a plain result read here goes in row by
    // row, without a run).
    bool AllRows;
  };
  const std::vector<TStretchCase> cases = {
      {"SELECT Id, K FROM R ORDER BY K", true},
      {"SELECT Id, K, V FROM R ORDER BY K DESC", true},
      {"SELECT S, Id FROM R ORDER BY S", true},
      {"SELECT Id, S, K FROM R ORDER BY S DESC, K", true},
      {"SELECT K, V, Id FROM R ORDER BY V, K DESC", true},
      {"SELECT Id, V FROM R WHERE V > 3 ORDER BY V", false},
      {"SELECT Id FROM R WHERE K > 1000 ORDER BY K", false},
      {"SELECT Id, K FROM R", false},
  };
  const auto backward = [](TWYVCursor& Cursor) {
    std::vector<std::string> lines;
    std::unique_ptr<TWYVCursorRow> row = Cursor.CreateRow(/*CreateComputedColumns=*/true);
    TWYVCursorColumns& columns = Cursor.CursorColumns();
    Cursor.Last();
    while (!Cursor.BoF() && lines.size() <= size_t(RowCount) + 10) {
      Cursor.GetCurrentRow(*row, /*LockIt=*/false);
      std::string text;
      for (int32_t i = 0; i < columns.Count(); ++i) {
        TWYVValue* value = row->Values().Items(columns.GetCursorColumn(i)->SourceColumn()->Position());
        if (i > 0) text += "|";
        text += value == nullptr || value->Null() ? std::string("null") : U8(value->AsString());
      }
      lines.push_back(text);
      Cursor.Prior();
    }
    std::reverse(lines.begin(), lines.end());
    return lines;
  };
  const bool walks = RunsWalkStretches();
  const int64_t budget = OrderedRunBudget();
  // Each case stepped row by row, then in stretches: the same rows in the
  // same order; answers the rows read from stretches.
  const auto compare = [&](const char* Phase) -> int64_t {
    int64_t stretched = 0;
    for (const TStretchCase& c : cases) {
      std::vector<std::vector<std::string>> answers;
      for (const bool on : {false, true}) {
        SetRunsWalkStretches(on);
        const int64_t before = TWYVCursorValue::StretchRowsRead();
        std::unique_ptr<TWYVLocalCursor> cursor = IndexedResult(c.Text);
        const int64_t read = TWYVCursorValue::StretchRowsRead() - before;
        if (cursor == nullptr) {
          ADD_FAILURE() << "no cursor: " << c.Text;
          continue;
        }
        if (on)
          stretched += read;
        else
          EXPECT_EQ(read, 0) << Phase << ": " << c.Text;
        answers.push_back(Rows(*cursor));
        EXPECT_EQ(backward(*cursor), answers.back()) << Phase << ", backward: " << c.Text;
        cursor.reset();
        Cursors.clear();
        Queries.clear();
      }
      SetRunsWalkStretches(walks);
      EXPECT_EQ(answers[1], answers[0]) << Phase << ": " << c.Text;
    }
    return stretched;
  };
  int64_t live = 0;
  for (int32_t id = 1; id <= RowCount; ++id) live += id % 13 != 0;
  int64_t all = 0;
  for (const TStretchCase& c : cases) all += c.AllRows;
  for (const int64_t bytes : {budget, int64_t(8192)}) {
    SetOrderedRunBudget(bytes);
    const char* phase = bytes == budget ? "one run" : "several runs";
    EXPECT_GE(compare(phase), all * (live - 1)) << phase;
  }
  SetOrderedRunBudget(budget);

  // The session's own changes: the rows they touched are the step's.
  Db->StartTransaction({}, -1);
  ExecuteStatement(u"UPDATE R SET K = K + 1, S = 'Zz' WHERE Id MOD 5 = 0");
  ExecuteStatement(u"DELETE FROM R WHERE Id MOD 7 = 0");
  ExecuteStatement(u"INSERT INTO R VALUES (9001, 3, 1, 'b'), (9002, NULL, NULL, NULL), (9003, -50, 6, 'B')");
  compare("own changes");
  Db->Rollback();
  EXPECT_GE(compare("rolled back"), all * (live - 1));

  // No rows at all.
  ExecuteStatement(u"DELETE FROM R");
  compare("emptied");
}

// The terms of a UNION, and a distinct production, whose WHERE conditions
// became the cursor's filter are walked a stretch of stored images at a
// time, past the rows the filter leaves out, and under UNION a later
// term's row whose integers the result holds already is passed over
// without being loaded: the rows are those the cursor's step gives, with
// duplicates within and across the terms, NULLs, deleted rows among them,
// texts equal under a case-insensitive collation, UNION ALL's duplicates
// kept, and wide rows past the result table's memory.
TEST_F(QueryRowsTest, FilteredUnionTermsReadInStretchesGiveTheCursorsRows) {
  Run(u"CREATE TABLE U (Id INTEGER, V INTEGER, W INTEGER, T VARCHAR(12) COLLATE UNI_CI, PRIMARY KEY (Id))");
  Run(u"CREATE INDEX UV ON U (V)");
  // Wide rows, a result past the result table's memory (read by the
  // cursor's step: rows this wide are not held in runs).
  Run(u"CREATE TABLE UL (Id INTEGER, V INTEGER, W INTEGER, L VARCHAR(300), PRIMARY KEY (Id))");
  constexpr int32_t RowCount = 6000;
  struct TRow {
    int32_t V = 0, W = 0;
    bool WNull = false;
    std::string T, L;
  };
  std::map<int32_t, TRow> model;
  std::vector<std::vector<std::u16string>> values, wide;
  for (int32_t id = 1; id <= RowCount; ++id) {
    TRow r;
    r.V = (id * 37) % 1009;
    r.WNull = id % 13 == 0;
    r.W = (id * 53) % 1201;
    // The same letters in two cases: equal under the collation.
    r.T = std::string(id % 2 == 0 ? "aB" : "Ab") + std::to_string(id % 50);
    r.L = std::string(250, char('a' + id % 26)) + std::to_string(id % 700);
    model[id] = r;
    values.push_back({FromUtf8(std::to_string(id)), FromUtf8(std::to_string(r.V)),
                      r.WNull ? u"null" : FromUtf8(std::to_string(r.W)), FromUtf8(r.T)});
    wide.push_back({values.back()[0], values.back()[1], values.back()[2], FromUtf8(r.L)});
  }
  Insert(u"U", values);
  Insert(u"UL", wide);
  ExecuteStatement(u"DELETE FROM U WHERE Id MOD 17 = 0");
  ExecuteStatement(u"DELETE FROM UL WHERE Id MOD 17 = 0");
  for (auto it = model.begin(); it != model.end();) it = it->first % 17 == 0 ? model.erase(it) : std::next(it);

  const auto w = [](const TRow& R) { return R.WNull ? std::string("null") : std::to_string(R.W); };
  const auto lower = [](std::string S) {
    for (char& c : S) c = char(std::tolower(static_cast<unsigned char>(c)));
    return S;
  };
  struct TCase {
    std::string Text;
    std::vector<std::string> Rows;  // sorted; texts lower-cased where Folded
    int64_t Visited = 0;            // rows the terms' filters pass, read from stretches
    bool Folded = false;
    bool PassesByImage = false;     // a later term's rows known to the result's hash
  };
  std::vector<TCase> cases;
  const auto add = [&](std::string Text, const std::function<void(const TRow&, std::vector<std::string>&, int64_t&)>& Each,
                       bool Distinct, bool Folded, bool PassesByImage) {
    TCase c{std::move(Text), {}, 0, Folded, PassesByImage};
    for (const auto& [id, r] : model) Each(r, c.Rows, c.Visited);
    std::sort(c.Rows.begin(), c.Rows.end());
    if (Distinct) c.Rows.erase(std::unique(c.Rows.begin(), c.Rows.end()), c.Rows.end());
    cases.push_back(std::move(c));
  };
  // Each term's rows in turn: the model's rows pass each term's filter.
  const auto vUnder100WUnder300 = [&](const TRow& R, std::vector<std::string>& Out, int64_t& Visited) {
    if (R.V < 100) Out.push_back(std::to_string(R.V)), ++Visited;
    if (!R.WNull && R.W < 300) Out.push_back(std::to_string(R.W)), ++Visited;
  };
  add("SELECT V FROM U WHERE V < 100 UNION SELECT W FROM U WHERE W < 300", vUnder100WUnder300, true, false, true);
  add("SELECT W FROM U WHERE V < 300 UNION SELECT V FROM U WHERE W < 100",
      [&](const TRow& R, std::vector<std::string>& Out, int64_t& Visited) {
        if (R.V < 300) Out.push_back(w(R)), ++Visited;
        if (!R.WNull && R.W < 100) Out.push_back(std::to_string(R.V)), ++Visited;
      },
      true, false, true);
  add("SELECT V FROM U WHERE V < 100 UNION ALL SELECT W FROM U WHERE W < 300", vUnder100WUnder300, false, false,
      false);
  add("SELECT DISTINCT W FROM U WHERE V < 500",
      [&](const TRow& R, std::vector<std::string>& Out, int64_t& Visited) {
        if (R.V < 500) Out.push_back(w(R)), ++Visited;
      },
      true, false, false);
  add("SELECT T FROM U WHERE V < 200 UNION SELECT T FROM U WHERE W < 200",
      [&](const TRow& R, std::vector<std::string>& Out, int64_t& Visited) {
        if (R.V < 200) Out.push_back(lower(R.T)), ++Visited;
        if (!R.WNull && R.W < 200) Out.push_back(lower(R.T)), ++Visited;
      },
      true, true, false);
  add("SELECT L FROM UL WHERE V < 600 UNION SELECT L FROM UL WHERE W < 700",
      [&](const TRow& R, std::vector<std::string>& Out, int64_t&) {
        if (R.V < 600) Out.push_back(R.L);
        if (!R.WNull && R.W < 700) Out.push_back(R.L);
      },
      true, false, false);

  for (const TCase& c : cases) {
    const int64_t stretched = TWYVCursorValue::StretchRowsRead();
    const int64_t passed = DistinctRowsPassedByImage();
    std::vector<std::string> rows = Answer(c.Text, false);
    if (c.Folded) {
      for (std::string& row : rows) row = lower(row);
      std::sort(rows.begin(), rows.end());
    }
    EXPECT_EQ(rows, c.Rows) << c.Text;
    // Most rows the filters pass come from a stretch (none did before).
    if (c.Visited > 0) {
      EXPECT_GT((TWYVCursorValue::StretchRowsRead() - stretched) * 2, c.Visited) << c.Text;
    }
    if (c.PassesByImage) {
      EXPECT_GT(DistinctRowsPassedByImage() - passed, 0) << c.Text;
    }
    Cursors.clear();
    Queries.clear();
  }
}

}  // namespace
}  // namespace wyv
