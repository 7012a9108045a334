// Prepared INSERT and UPDATE run again and again through the database
// manager, with their "?" parameters bound as a user binds them: each
// parameter holds afterwards the value its column stores (changed by a
// default, a length or a type, as given where the column stores it so),
// and an UPDATE that fails on a row midway through a transaction leaves
// that row and every index as before it, the rows changed before it
// changed, and the rollback takes them all back; DELETE by key leaves
// every other key found; UPDATE by key moves every key of its row.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/managers/wyvdbmgr.h"
#include "engine/foundation/managers/wyvstmtmgr.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/foundation/values/wyvparam.h"
#include "engine/foundation/wyverror.h"
#include "engine/local/storage/cursor/wyvcursor.h"
#include "engine/local/storage/cursor/wyvcursorcolumns.h"
#include "engine/local/storage/cursor/wyvcursorrow.h"
#include "tests/support/files.h"
#include "tests/support/sqlsession.h"
#include "tests/support/testsize.h"
#include "tests/support/text.h"

namespace wyv {
namespace {

using sqlsession::TSQLAnswer;
using sqlsession::TSQLAnswerKind;
using sqlsession::TSQLSession;

class PreparedChangeTest : public ::testing::Test {
 protected:
  // The rows of a query, each as its values' texts joined by "|" ("NULL"
  // for a NULL).
  std::vector<std::string> Rows(std::string_view SQL) {
    TSQLAnswer answer = Session.Run(SQL);
    EXPECT_EQ(answer.Kind, TSQLAnswerKind::Rows) << SQL << ": " << answer.Message;
    std::vector<std::string> rows;
    for (const auto& row : answer.Rows) {
      std::string text;
      for (size_t i = 0; i < row.size(); ++i) text += (i > 0 ? "|" : "") + (row[i].Null ? "NULL" : row[i].Text);
      rows.push_back(text);
    }
    return rows;
  }
  void Run(std::string_view SQL) {
    TSQLAnswer answer = Session.Run(SQL);
    ASSERT_NE(answer.Kind, TSQLAnswerKind::Error) << SQL << ": " << answer.Message;
  }
  std::unique_ptr<TWYVStatementManager> Prepare(std::u16string_view Text) {
    return std::unique_ptr<TWYVStatementManager>(Session.Database().PrepareStatement(Text));
  }
  static TWYVParamValue& Param(TWYVStatementManager& Statement, int32_t Index) {
    return *Statement.ParamValues().Params(Index);
  }
  static std::string Text(TWYVStatementManager& Statement, int32_t Index) {
    TWYVParamValue& p = Param(Statement, Index);
    return p.Null() ? "NULL" : U8(p.AsString());
  }

  TSQLSession Session;
};

TEST_F(PreparedChangeTest, EachParameterHoldsTheValueItsColumnStores) {
  Run("CREATE TABLE Kinds (Id INTEGER NOT NULL, D INTEGER DEFAULT 7, T VARCHAR(3), F INTEGER, B BIGINT, R FLOAT, "
      "PRIMARY KEY (Id))");
  std::unique_ptr<TWYVStatementManager> insert = Prepare(u"INSERT INTO Kinds VALUES (?, ?, ?, ?, ?, ?)");
  for (int32_t run = 1; run <= 3; ++run) {
    Param(*insert, 0).AsInteger(run);
    Param(*insert, 1).SetNull(true);
    Param(*insert, 2).AsString(u"abc  ");
    Param(*insert, 3).AsDouble(2.75);
    Param(*insert, 4).AsLargeInt(int64_t(1) << 40);
    Param(*insert, 5).AsDouble(0.1);
    delete insert->Execute();
    EXPECT_EQ(insert->AffectedRowCount(), 1);
    // As stored: the key and the wide and floating values as given, the
    // default for the NULL, the text without its trailing blanks, the
    // Float as the Integer column holds it.
    EXPECT_EQ(Text(*insert, 0), std::to_string(run));
    EXPECT_EQ(Text(*insert, 1), "7");
    EXPECT_EQ(Text(*insert, 2), "abc");
    EXPECT_EQ(Text(*insert, 3), "2");
    EXPECT_EQ(Text(*insert, 4), "1099511627776");
    EXPECT_EQ(Param(*insert, 5).AsDouble(), 0.1);
  }
  EXPECT_EQ(Rows("SELECT Id, D, T, F, B FROM Kinds ORDER BY Id"),
            (std::vector<std::string>{"1|7|abc|2|1099511627776", "2|7|abc|2|1099511627776",
                                      "3|7|abc|2|1099511627776"}));
  // A duplicate key: the row is refused, the parameters keep their values.
  Param(*insert, 0).AsInteger(2);
  Param(*insert, 1).SetNull(true);
  EXPECT_THROW(delete insert->Execute(), EWYVException);
  EXPECT_EQ(Text(*insert, 0), "2");
  EXPECT_EQ(Text(*insert, 1), "NULL");
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM Kinds"), (std::vector<std::string>{"3"}));
}

TEST_F(PreparedChangeTest, AnUpdateFailingMidwayLeavesTheRowAndItsKeysAsBefore) {
  Run("CREATE TABLE T (Id INTEGER NOT NULL, K INTEGER, V INTEGER, PRIMARY KEY (Id), CONSTRAINT ByK UNIQUE (K))");
  Run("CREATE INDEX ByV ON T (V)");
  std::unique_ptr<TWYVStatementManager> insert = Prepare(u"INSERT INTO T VALUES (?, ?, ?)");
  for (int32_t id = 1; id <= 40; ++id) {
    Param(*insert, 0).AsInteger(id);
    // Row 30 holds the key row 28 moves to.
    Param(*insert, 1).AsInteger(id == 30 ? 285 : id * 10);
    Param(*insert, 2).AsInteger(id % 4);
    delete insert->Execute();
  }
  const std::vector<std::string> before = Rows("SELECT Id, K, V FROM T ORDER BY Id");
  Session.Database().StartTransaction({}, -1);
  std::unique_ptr<TWYVStatementManager> update = Prepare(u"UPDATE T SET V = V + 100, K = K + 5 WHERE Id >= ?");
  Param(*update, 0).AsInteger(25);
  // Rows 25, 26 and 27 move; row 28 takes V 100 in its row, then its key
  // 285 is refused.
  EXPECT_THROW(delete update->Execute(), EWYVException);
  std::vector<std::string> expected = before;
  for (int32_t id = 25; id <= 27; ++id)
    expected[size_t(id - 1)] = std::to_string(id) + "|" + std::to_string(id * 10 + 5) + "|" + std::to_string(id % 4 + 100);
  EXPECT_EQ(Rows("SELECT Id, K, V FROM T ORDER BY Id"), expected);
  // Every index agrees with the rows: each key finds its one row, the
  // refused key is row 30's alone, row 28's V stayed in ByV.
  EXPECT_EQ(Rows("SELECT Id FROM T WHERE K = 285"), (std::vector<std::string>{"30"}));
  EXPECT_EQ(Rows("SELECT Id FROM T WHERE K = 280"), (std::vector<std::string>{"28"}));
  EXPECT_EQ(Rows("SELECT Id FROM T WHERE K = 255"), (std::vector<std::string>{"25"}));
  EXPECT_EQ(Rows("SELECT Id FROM T WHERE V = 0 ORDER BY Id"),
            (std::vector<std::string>{"4", "8", "12", "16", "20", "24", "28", "32", "36", "40"}));
  EXPECT_EQ(Rows("SELECT Id FROM T WHERE V >= 100 ORDER BY Id"), (std::vector<std::string>{"25", "26", "27"}));
  Session.Database().Rollback();
  EXPECT_EQ(Rows("SELECT Id, K, V FROM T ORDER BY Id"), before);
  EXPECT_EQ(Rows("SELECT Id FROM T WHERE K = 255"), std::vector<std::string>{});
  EXPECT_EQ(Rows("SELECT Id FROM T WHERE K = 250"), (std::vector<std::string>{"25"}));
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM T WHERE V >= 100"), (std::vector<std::string>{"0"}));
  // The statement runs again from its first row after the rollback.
  Param(*update, 0).AsInteger(31);
  delete update->Execute();
  EXPECT_EQ(update->AffectedRowCount(), 10);
  EXPECT_EQ(Rows("SELECT Id FROM T WHERE K = 405"), (std::vector<std::string>{"40"}));
}

// DELETE by key in a transaction takes each key out of the leaf its search
// found: every key deleted in a scattered order over many small pages is
// gone, every other is still found by its key, before and after the
// commit.
TEST_F(PreparedChangeTest, DeletesByKeyLeaveEveryOtherKeyFound) {
  Run("CREATE TABLE D (Id INTEGER NOT NULL, V INTEGER, PRIMARY KEY (Id)) INDEX PAGE SIZE 2048");
  constexpr int32_t kRows = 5000;
  std::unique_ptr<TWYVStatementManager> insert = Prepare(u"INSERT INTO D VALUES (?, ?)");
  Session.Database().StartTransaction({}, -1);
  for (int32_t i = 0; i < kRows; ++i) {
    Param(*insert, 0).AsInteger((i * 797) % kRows + 1);
    Param(*insert, 1).AsInteger(i);
    delete insert->Execute();
  }
  Session.Database().Commit(/*Flush=*/true, /*KeepLocks=*/false);
  std::unique_ptr<TWYVStatementManager> erase = Prepare(u"DELETE FROM D WHERE Id = ?");
  std::unique_ptr<TWYVStatementManager> find = Prepare(u"SELECT V FROM D WHERE Id = ?");
  std::vector<bool> live(size_t(kRows) + 1, true);
  const auto check = [&] {
    int32_t left = 0;
    for (int32_t id = 1; id <= kRows; ++id) {
      Param(*find, 0).AsInteger(id);
      std::unique_ptr<TWYVCursor> cursor(find->Execute());
      cursor->First();
      ASSERT_EQ(!cursor->EoF(), live[size_t(id)]) << id;
      left += live[size_t(id)] ? 1 : 0;
    }
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM D"), (std::vector<std::string>{std::to_string(left)}));
  };
  Session.Database().StartTransaction({}, -1);
  for (int32_t i = 0; i < kRows - 200; ++i) {
    const int32_t id = (i * 1231) % kRows + 1;
    Param(*erase, 0).AsInteger(id);
    delete erase->Execute();
    ASSERT_EQ(erase->AffectedRowCount(), 1) << id;
    live[size_t(id)] = false;
    if (i == kRows / 2) check();
  }
  check();
  Session.Database().Commit(/*Flush=*/true, /*KeepLocks=*/false);
  check();
}

// DELETE by key of most rows in one transaction, past both caches'
// budgets (rows and index pages spill), over deep trees of small pages
// whose leaves empty and merge, in memory and on disk: the rollback brings
// back every row, every key of the primary key and every entry of the
// plain index (four rows to a value), and the deletes then committed leave
// exactly the rest.
TEST(PreparedDeletes, ManyDeletesByKeyPastTheCachesRollBackEveryRowAndKey) {
  // Rows of 64 KiB buffers many times over in either build.
  constexpr int32_t kRows = testsize::ForBuild(20000, 10000);
  constexpr int32_t kValues = kRows / 4;
  constexpr int32_t kDeleted = kRows / 5 * 4;
  testfiles::TempDirectory dir;
  for (const bool disk : {false, true}) {
    SCOPED_TRACE(disk ? "on disk" : "in memory");
    TSQLSession session(disk ? dir.Path() : std::string());
    TWYVDatabaseManager& db = session.Database();
    const auto run = [&](std::string_view SQL) {
      TSQLAnswer answer = session.Run(SQL);
      ASSERT_NE(answer.Kind, TSQLAnswerKind::Error) << SQL << ": " << answer.Message;
    };
    const auto prepare = [&](std::u16string_view Text) {
      return std::unique_ptr<TWYVStatementManager>(db.PrepareStatement(Text));
    };
    const auto param = [](TWYVStatementManager& S, int32_t I) -> TWYVParamValue& { return *S.ParamValues().Params(I); };
    run("CREATE TABLE D (Id INTEGER NOT NULL, V INTEGER, Pad VARCHAR(40), PRIMARY KEY (Id)) INDEX PAGE SIZE 2048 "
        "MAX ROW BUFFER SIZE 65536 MAX INDEX BUFFER SIZE 65536");
    run("CREATE INDEX ByV ON D (V)");
    std::unique_ptr<TWYVStatementManager> insert = prepare(u"INSERT INTO D VALUES (?, ?, ?)");
    db.StartTransaction({}, -1);
    for (int32_t i = 0; i < kRows; ++i) {
      const int32_t id = (i * 797) % kRows + 1;
      param(*insert, 0).AsInteger(id);
      param(*insert, 1).AsInteger((id * 7) % kValues);
      param(*insert, 2).AsString(u"row " + FromUtf8(std::to_string(id)) + u" padded to fill its page");
      delete insert->Execute();
    }
    db.Commit(/*Flush=*/true, /*KeepLocks=*/false);
    std::unique_ptr<TWYVStatementManager> byId = prepare(u"SELECT V FROM D WHERE Id = ?");
    std::unique_ptr<TWYVStatementManager> byV = prepare(u"SELECT Id FROM D WHERE V = ? ORDER BY Id");
    std::unique_ptr<TWYVStatementManager> erase = prepare(u"DELETE FROM D WHERE Id = ?");
    const auto deletedAt = [](int32_t I) { return (I * 1231) % kRows + 1; };
    // The first column of every row a prepared query answers.
    const auto firstColumn = [](TWYVStatementManager& Query) {
      std::unique_ptr<TWYVCursor> cursor(Query.Execute());
      std::unique_ptr<TWYVCursorRow> row = cursor->CreateRow(/*CreateComputedColumns=*/true);
      const int32_t position = cursor->CursorColumns().GetCursorColumn(0)->SourceColumn()->Position();
      std::vector<int32_t> values;
      for (cursor->First(); !cursor->EoF(); cursor->Next()) {
        cursor->GetCurrentRow(*row, /*LockIt=*/false);
        values.push_back(row->Values().Items(position)->AsInteger());
      }
      return values;
    };
    // Every row's key finds it with its V, and every V finds exactly its
    // rows (those of live[]).
    const auto check = [&](const std::vector<bool>& live) {
      int32_t left = 0;
      for (int32_t id = 1; id <= kRows; ++id) {
        param(*byId, 0).AsInteger(id);
        const std::vector<int32_t> found = firstColumn(*byId);
        ASSERT_EQ(found.size(), live[size_t(id)] ? 1u : 0u) << id;
        if (live[size_t(id)]) {
          EXPECT_EQ(found[0], (id * 7) % kValues) << id;
          ++left;
        }
      }
      std::vector<std::vector<int32_t>> expected(static_cast<size_t>(kValues));
      for (int32_t id = 1; id <= kRows; ++id)
        if (live[size_t(id)]) expected[size_t((id * 7) % kValues)].push_back(id);
      for (int32_t v = 0; v < kValues; ++v) {
        param(*byV, 0).AsInteger(v);
        ASSERT_EQ(firstColumn(*byV), expected[size_t(v)]) << "V " << v;
      }
      TSQLAnswer count = session.Run("SELECT COUNT(*) FROM D");
      ASSERT_EQ(count.Kind, TSQLAnswerKind::Rows);
      ASSERT_EQ(count.Rows.size(), 1u);
      EXPECT_EQ(count.Rows[0][0].Text, std::to_string(left));
    };
    std::vector<bool> live(size_t(kRows) + 1, true);
    live[0] = false;
    const auto deleteAll = [&] {
      db.StartTransaction({}, -1);
      for (int32_t i = 0; i < kDeleted; ++i) {
        param(*erase, 0).AsInteger(deletedAt(i));
        delete erase->Execute();
        ASSERT_EQ(erase->AffectedRowCount(), 1) << deletedAt(i);
      }
    };
    deleteAll();
    std::vector<bool> after = live;
    for (int32_t i = 0; i < kDeleted; ++i) after[size_t(deletedAt(i))] = false;
    check(after);
    db.Rollback();
    check(live);
    deleteAll();
    db.Commit(/*Flush=*/true, /*KeepLocks=*/false);
    check(after);
  }
}

// UPDATE by key in a transaction compares each index's keys with the row
// as stored: a row changed twice, a row changed after another, a change
// refused by a unique key and a row deleted after its change each leave
// every key finding its row and no old key finding any; the rollback
// takes them all back.
TEST_F(PreparedChangeTest, UpdatesByKeyMoveEveryKeyOfTheRowTheyChange) {
  Run("CREATE TABLE T (Id INTEGER NOT NULL, K INTEGER, V INTEGER, PRIMARY KEY (Id), CONSTRAINT ByK UNIQUE (K))");
  Run("CREATE INDEX ByV ON T (V)");
  std::unique_ptr<TWYVStatementManager> insert = Prepare(u"INSERT INTO T VALUES (?, ?, ?)");
  for (int32_t id = 1; id <= 20; ++id) {
    Param(*insert, 0).AsInteger(id);
    Param(*insert, 1).AsInteger(id * 10);
    Param(*insert, 2).AsInteger(id);
    delete insert->Execute();
  }
  const std::vector<std::string> before = Rows("SELECT Id, K, V FROM T ORDER BY Id");
  std::unique_ptr<TWYVStatementManager> update = Prepare(u"UPDATE T SET K = K + ?, V = V + 100 WHERE Id = ?");
  std::unique_ptr<TWYVStatementManager> erase = Prepare(u"DELETE FROM T WHERE Id = ?");
  const auto change = [&](int32_t Step, int32_t Id) {
    Param(*update, 0).AsInteger(Step);
    Param(*update, 1).AsInteger(Id);
    delete update->Execute();
    return update->AffectedRowCount();
  };
  Session.Database().StartTransaction({}, -1);
  EXPECT_EQ(change(1, 5), 1);   // K 51, V 105
  EXPECT_EQ(change(2, 5), 1);   // the same row again: K 53, V 205
  EXPECT_EQ(change(1, 7), 1);   // K 71, V 107
  EXPECT_EQ(change(1, 99), 0);  // no such row
  // Row 8's new key is row 9's: refused, row 8 as it was.
  EXPECT_THROW(change(10, 8), EWYVException);
  EXPECT_EQ(change(3, 9), 1);  // K 93, V 109
  Param(*erase, 0).AsInteger(9);
  delete erase->Execute();
  EXPECT_EQ(erase->AffectedRowCount(), 1);
  EXPECT_EQ(Rows("SELECT Id, K, V FROM T WHERE Id IN (5, 7, 8, 9) ORDER BY Id"),
            (std::vector<std::string>{"5|53|205", "7|71|107", "8|80|8"}));
  for (const int32_t k : {50, 51, 70, 90, 93})
    EXPECT_EQ(Rows("SELECT Id FROM T WHERE K = " + std::to_string(k)), std::vector<std::string>{}) << k;
  EXPECT_EQ(Rows("SELECT Id FROM T WHERE K = 53"), (std::vector<std::string>{"5"}));
  EXPECT_EQ(Rows("SELECT Id FROM T WHERE K = 71"), (std::vector<std::string>{"7"}));
  EXPECT_EQ(Rows("SELECT Id FROM T WHERE K = 80"), (std::vector<std::string>{"8"}));
  EXPECT_EQ(Rows("SELECT Id FROM T WHERE V >= 100 ORDER BY Id"), (std::vector<std::string>{"5", "7"}));
  EXPECT_EQ(Rows("SELECT Id FROM T WHERE V = 8"), (std::vector<std::string>{"8"}));
  EXPECT_EQ(Rows("SELECT Id FROM T WHERE V IN (5, 7, 9, 105, 109)"), std::vector<std::string>{});
  Session.Database().Rollback();
  EXPECT_EQ(Rows("SELECT Id, K, V FROM T ORDER BY Id"), before);
  EXPECT_EQ(Rows("SELECT Id FROM T WHERE K = 90"), (std::vector<std::string>{"9"}));
  EXPECT_EQ(Rows("SELECT Id FROM T WHERE V = 5"), (std::vector<std::string>{"5"}));
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM T WHERE V >= 100 OR K IN (51, 53, 71, 93)"), (std::vector<std::string>{"0"}));
}

}  // namespace
}  // namespace wyv
