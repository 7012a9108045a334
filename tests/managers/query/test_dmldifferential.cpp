// INSERT, UPDATE and DELETE against SQLite: random sequences of data
// statements (WHERE on the primary key, on an indexed and on an unindexed
// column, inside and outside transactions ended by COMMIT or ROLLBACK) run
// on both engines through their user interfaces, with the same outcome
// (done or refused), the same rows affected, and the same rows in the
// table after every transaction and at the end. Values are integers and
// lower-case ASCII text, which order the same under SQLite's binary
// collation and ours; SQLite's table is STRICT, so it stores what the
// statement gives with its column's type.
// Every sequence holds UPDATE and DELETE statements whose subqueries read
// d itself but only what the statement leaves as it was; a test of its own
// adds UPDATE and DELETE statements whose WHERE or SET holds a subquery
// over the table they change (EXISTS, IN, MIN, MAX and COUNT over d
// itself, correlated or not), which must see d as it was before the
// statement (a DELETE of the rows with no smaller value deletes one row).
// SQLite answers a correlated subquery in SET row by row from the rows the
// statement has already changed (its WHERE, and a subquery that is not
// correlated, see the rows as they were); so SQLite runs every statement
// whose subqueries read d against a copy d0 of d taken just before it,
// which gives the rows the statement must leave.
// And the two cases where a data statement reads the table it changes:
// INSERT ... SELECT from its own table doubles it once, and an UPDATE
// that moves rows along the key it walks visits each row once.
// WYV_DML_TRACE=1 prints every statement of a sequence to standard error,
// ";"-ended, to replay a failing sequence by hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/managers/sqlitesupport.h"
#include "tests/support/sqlsession.h"

namespace wyv {
namespace {

using sqlsession::TLiteAnswer;
using sqlsession::TLiteDatabase;
using sqlsession::TSQLAnswer;
using sqlsession::TSQLAnswerKind;
using sqlsession::TSQLSession;
using sqlsession::TSQLValue;

using TTableRows = std::vector<std::vector<TSQLValue>>;

std::string Describe(const TTableRows& Rows) {
  std::string text;
  for (const auto& row : Rows) {
    for (size_t i = 0; i < row.size(); ++i) text += (i > 0 ? "|" : "") + (row[i].Null ? "null" : row[i].Text);
    text += "\n";
  }
  return text;
}

// Random statements over the table d (id primary key, k indexed, u and v
// not indexed; k and v may be NULL).
class TStatementMaker {
 public:
  // SelfSubqueries: UPDATE and DELETE whose WHERE or SET holds a subquery
  // over d itself, which must see the rows as they were before the
  // statement.
  explicit TStatementMaker(uint32_t Seed, bool SelfSubqueries = false)
      : FRandom(Seed), FSelfSubqueries(SelfSubqueries) {}

  int Below(int N) { return int(FRandom() % uint32_t(N)); }

  std::string IntegerOrNull(int Range) { return Below(8) == 0 ? "NULL" : std::to_string(Below(Range)); }

  std::string TextOrNull() { return Below(8) == 0 ? "NULL" : Text(); }

  std::string Text() {
    std::string text = "'";
    for (int n = Below(4); n >= 0; --n) text += char('a' + Below(5));
    return text + "'";
  }

  std::string Condition() {
    switch (Below(9)) {
      case 0: return "id = " + std::to_string(Below(60));
      case 1: return "id BETWEEN " + std::to_string(Below(30)) + " AND " + std::to_string(30 + Below(30));
      case 2: return "k = " + std::to_string(Below(10));
      case 3: return "k > " + std::to_string(Below(10));
      case 4: return "k IS NULL";
      case 5: return "u < " + std::to_string(Below(100));
      case 6: return "v >= " + Text();
      case 7: return "k IN (" + std::to_string(Below(10)) + ", " + std::to_string(Below(10)) + ")";
      default: return "v IS NULL OR k = " + std::to_string(Below(10));
    }
  }

  // Every assignment changes a NULL column or leaves it alone: an UPDATE
  // that sets NULL over NULL in every column it assigns does not count the
  // row (a known fault, kept in dml.test), so u is never NULL and no SET
  // gives NULL.
  std::string Assignment() {
    switch (Below(5)) {
      case 0: return "k = " + std::to_string(Below(10));
      case 1: return "u = u + " + std::to_string(Below(5));
      case 2: return "v = " + Text();
      // Not "u = k": a later SET reads the value an earlier one gave (a
      // known fault, kept in dml.test).
      case 3: return "k = k + 1, u = u - 1";
      default: return "u = " + std::to_string(Below(100)) + ", v = " + Text();
    }
  }

  // A condition on d's row through a subquery over d (alias z), never
  // NULL-valued where a SET uses it: u is never NULL.
  std::string SelfCondition() {
    switch (Below(7)) {
      case 0: return "NOT EXISTS (SELECT 1 FROM d z WHERE z.u < d.u)";
      case 1: return "EXISTS (SELECT 1 FROM d z WHERE z.k = d.k AND z.id <> d.id)";
      case 2: return "u = (SELECT MAX(z.u) FROM d z WHERE z.k = d.k)";
      case 3: return "u <= (SELECT MIN(z.u) FROM d z) + " + std::to_string(Below(20));
      case 4: return "(SELECT COUNT(*) FROM d z WHERE z.u <= d.u) <= " + std::to_string(Below(10));
      case 5: return "id IN (SELECT z.id + " + std::to_string(Below(3)) + " FROM d z WHERE z.k IS NOT NULL)";
      default: return "k > (SELECT MIN(z.k) FROM d z) AND " + Condition();
    }
  }

  std::string SelfStatement() {
    switch (Below(6)) {
      case 0:
      case 1: return "DELETE FROM d WHERE " + SelfCondition();
      case 2: return "UPDATE d SET u = u + 1 WHERE " + SelfCondition();
      case 3: return "UPDATE d SET u = (SELECT COUNT(*) FROM d z WHERE z.u <= d.u) WHERE " + Condition();
      case 4: return "UPDATE d SET u = u - (SELECT MIN(z.u) FROM d z), v = " + Text() + " WHERE " + Condition();
      default: return "UPDATE d SET k = (SELECT COUNT(z.k) FROM d z WHERE z.k < d.k) WHERE " + SelfCondition();
    }
  }

  // Statements whose subqueries read d itself, but only what the
  // statement leaves as it was: an UPDATE that reads u and sets k or v, a
  // DELETE of rows above the smallest u (which stays). Their outcome does
  // not depend on whether the subqueries see the statement's own changes.
  std::string StableSelfStatement() {
    switch (Below(4)) {
      case 0: return "UPDATE d SET v = " + Text() + " WHERE u = (SELECT MAX(z.u) FROM d z WHERE z.k IS NOT NULL)";
      case 1:
        return "UPDATE d SET k = " + std::to_string(Below(10)) + " WHERE EXISTS (SELECT 1 FROM d z WHERE z.u > d.u)";
      case 2:
        return "DELETE FROM d WHERE u > (SELECT MIN(z.u) FROM d z) + " + std::to_string(60 + Below(40)) +
               " AND id IN (SELECT z.id FROM d z WHERE z.u > " + std::to_string(Below(100)) + ")";
      default: return "UPDATE d SET v = " + Text() + " WHERE (SELECT COUNT(*) FROM d z WHERE z.u < d.u) < 3";
    }
  }

  std::string Statement() {
    if (FSelfSubqueries && Below(4) == 0) return SelfStatement();
    if (Below(10) == 0) return StableSelfStatement();
    switch (Below(6)) {
      case 0:
      case 1:
        return "INSERT INTO d (id, k, u, v) VALUES (" + std::to_string(Below(60)) + ", " + IntegerOrNull(10) + ", " +
               std::to_string(Below(100)) + ", " + TextOrNull() + ")";
      case 2: return "INSERT INTO d (id, k, u, v) VALUES (" + std::to_string(Below(60)) + ", 1, 2, 'x')";
      case 3:
      case 4: return "UPDATE d SET " + Assignment() + " WHERE " + Condition();
      default: return "DELETE FROM d WHERE " + Condition();
    }
  }

 private:
  std::mt19937 FRandom;
  bool FSelfSubqueries;
};

class DmlDifferentialTest : public ::testing::Test {
 protected:
  void Both(const std::string& Ours, const std::string& Theirs) {
    Trace(Ours);
    TSQLAnswer ours = Wyv.Run(Ours);
    ASSERT_NE(ours.Kind, TSQLAnswerKind::Error) << Ours << ": " << ours.Message;
    TLiteAnswer theirs = Lite.Run(Theirs);
    ASSERT_FALSE(theirs.Failed) << Theirs << ": " << theirs.Message;
  }

  void SetUp() override {
    Both("CREATE TABLE d (id INTEGER NOT NULL, k INTEGER, u INTEGER, v VARCHAR(8), PRIMARY KEY (id))",
         "CREATE TABLE d (id INTEGER NOT NULL PRIMARY KEY, k INTEGER, u INTEGER, v TEXT) STRICT");
    Both("CREATE INDEX dk ON d (k)", "CREATE INDEX dk ON d (k)");
  }

  static void Trace(const std::string& SQL) {
    static const bool trace = std::getenv("WYV_DML_TRACE") != nullptr && *std::getenv("WYV_DML_TRACE") != 0;
    if (trace) std::fprintf(stderr, "%s;\n", SQL.c_str());
  }

  // The statement on SQLite; one whose subqueries read d reads the copy d0
  // of d as it was before the statement.
  TLiteAnswer RunOnSQLite(const std::string& SQL) {
    static const std::string selfRead = "FROM d z";
    std::string theirs = SQL;
    for (size_t at = theirs.find(selfRead); at != std::string::npos; at = theirs.find(selfRead, at + 1)) {
      theirs.replace(at, selfRead.size(), "FROM d0 z");
    }
    if (theirs == SQL) return Lite.Run(SQL);
    TLiteAnswer copy = Lite.Run("CREATE TEMP TABLE d0 AS SELECT * FROM d");
    EXPECT_FALSE(copy.Failed) << copy.Message;
    TLiteAnswer answer = Lite.Run(theirs);
    TLiteAnswer drop = Lite.Run("DROP TABLE d0");
    EXPECT_FALSE(drop.Failed) << drop.Message;
    return answer;
  }

  // The statement on both: the same outcome and the same rows affected.
  void Compare(const std::string& SQL) {
    Trace(SQL);
    TSQLAnswer ours = Wyv.Run(SQL);
    TLiteAnswer theirs = RunOnSQLite(SQL);
    const bool oursFailed = ours.Kind == TSQLAnswerKind::Error;
    ASSERT_EQ(oursFailed, theirs.Failed) << SQL << "\nours: " << ours.Message << "\nSQLite: " << theirs.Message;
    if (!oursFailed) {
      ASSERT_EQ(ours.Affected, theirs.Changes) << SQL;
    }
  }

  void CompareTables(const std::string& When) {
    const std::string select = "SELECT id, k, u, v FROM d ORDER BY id";
    TSQLAnswer ours = Wyv.Run(select);
    ASSERT_EQ(ours.Kind, TSQLAnswerKind::Rows) << ours.Message;
    TLiteAnswer theirs = Lite.Run(select);
    ASSERT_EQ(Describe(ours.Rows), Describe(theirs.Rows)) << When;
    ASSERT_EQ(ours.Rows, theirs.Rows) << When;
  }

  void RunSequence(uint32_t Seed, int Statements, bool SelfSubqueries = false) {
    TStatementMaker maker(Seed, SelfSubqueries);
    bool inTransaction = false;
    for (int i = 0; i < Statements; ++i) {
      const std::string where = "seed " + std::to_string(Seed) + ", statement " + std::to_string(i);
      if (!inTransaction && maker.Below(12) == 0) {
        Both("START TRANSACTION", "BEGIN");
        inTransaction = true;
      } else if (inTransaction && maker.Below(6) == 0) {
        const std::string end = maker.Below(2) == 0 ? "COMMIT" : "ROLLBACK";
        Both(end, end);
        inTransaction = false;
        ASSERT_NO_FATAL_FAILURE(CompareTables(where + " after " + end));
      }
      ASSERT_NO_FATAL_FAILURE(Compare(maker.Statement())) << where;
    }
    if (inTransaction) Both("COMMIT", "COMMIT");
    ASSERT_NO_FATAL_FAILURE(CompareTables("seed " + std::to_string(Seed) + " at the end"));
  }

  TSQLSession Wyv;
  TLiteDatabase Lite;
};

TEST_F(DmlDifferentialTest, TheFixedSeedLeavesTheSameRowsAsSQLite) { RunSequence(20261213, 400); }

TEST_F(DmlDifferentialTest, FurtherSeedsLeaveTheSameRowsAsSQLite) {
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    ASSERT_NO_FATAL_FAILURE(RunSequence(seed, 150));
    Both("DELETE FROM d", "DELETE FROM d");
  }
}

// Statements whose subqueries read the table they change: they must see the
// table as it was before the statement, not the rows it has already
// changed.
TEST_F(DmlDifferentialTest, SubqueriesOverTheTargetLeaveTheSameRowsAsSQLite) {
  for (uint32_t seed : {20261213u, 5u, 6u, 7u}) {
    SCOPED_TRACE(seed);
    ASSERT_NO_FATAL_FAILURE(RunSequence(seed, 300, /*SelfSubqueries=*/true));
    Both("DELETE FROM d", "DELETE FROM d");
  }
}

// Filling a table of n rows by INSERT ... SELECT from itself, 600 rows at
// the end (more than one batch of rows written at a time).
class SelfReadingTest : public ::testing::Test {
 protected:
  void Run(const std::string& SQL, int64_t Affected = -1) {
    TSQLAnswer answer = Wyv.Run(SQL);
    ASSERT_NE(answer.Kind, TSQLAnswerKind::Error) << SQL << ": " << answer.Message;
    if (Affected >= 0) {
      EXPECT_EQ(answer.Affected, Affected) << SQL;
    }
  }
  std::string Single(const std::string& SQL) {
    TSQLAnswer answer = Wyv.Run(SQL);
    EXPECT_EQ(answer.Kind, TSQLAnswerKind::Rows) << SQL << ": " << answer.Message;
    if (answer.Rows.size() != 1 || answer.Rows[0].size() != 1) return "?";
    return answer.Rows[0][0].Null ? "null" : answer.Rows[0][0].Text;
  }
  TSQLSession Wyv;
};

TEST_F(SelfReadingTest, InsertSelectFromItsOwnTableDoublesItOnce) {
  Run("CREATE TABLE t (n INTEGER)");
  Run("INSERT INTO t VALUES (1), (2), (3)");
  for (int64_t rows : {3, 6, 12, 24, 48, 96, 192, 384}) Run("INSERT INTO t SELECT * FROM t", rows);
  EXPECT_EQ(Single("SELECT COUNT(*) FROM t"), "768");
  EXPECT_EQ(Single("SELECT SUM(n) FROM t"), "1536");
}

TEST_F(SelfReadingTest, UpdateMovingRowsAlongItsKeyVisitsEachRowOnce) {
  Run("CREATE TABLE t (id INTEGER NOT NULL, PRIMARY KEY (id))");
  Run("INSERT INTO t VALUES (1), (2), (3), (4), (5), (6), (7), (8)");
  for (int64_t rows : {8, 16, 32, 64, 128, 256, 512}) {
    Run("INSERT INTO t SELECT id + " + std::to_string(rows) + " FROM t", rows);
  }
  // 1024 rows, ids 1..1024: each moves up past every key not yet visited.
  Run("UPDATE t SET id = id + 1024", 1024);
  EXPECT_EQ(Single("SELECT COUNT(*) FROM t"), "1024");
  EXPECT_EQ(Single("SELECT MIN(id) FROM t"), "1025");
  EXPECT_EQ(Single("SELECT MAX(id) FROM t"), "2048");
  EXPECT_EQ(Single("SELECT SUM(id) FROM t"), std::to_string((1025 + 2048) * 1024 / 2));
}

TEST_F(SelfReadingTest, UpdateWithoutWhereChangesEachRowOnce) {
  Run("CREATE TABLE t (n INTEGER, m INTEGER)");
  Run("INSERT INTO t VALUES (1, 0), (2, 0), (3, 0)");
  for (int64_t rows : {3, 6, 12, 24, 48, 96}) Run("INSERT INTO t SELECT n, m FROM t", rows);
  Run("UPDATE t SET m = m + 1", 192);
  EXPECT_EQ(Single("SELECT MIN(m) FROM t"), "1");
  EXPECT_EQ(Single("SELECT MAX(m) FROM t"), "1");
}

}  // namespace
}  // namespace wyv
