// Live results over an in-memory table whose rows outgrow its row cache:
// the filter and the walk read rows where the table's file keeps them (no
// copy) while the session keeps other writers out. What they read must
// always be the table as it is: a change between two steps of the walk,
// by the session itself or by another session of the process, shows at the
// next step, also after the file grew or was emptied and filled again.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/managers/wyvstmtmgr.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/local/storage/cursor/wyvcursor.h"
#include "engine/local/storage/cursor/wyvcursorrow.h"
#include "tests/support/localtx.h"
#include "tests/support/text.h"

namespace wyv {
namespace {

using testsession::TestSession;

class InPlaceRowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Engine = testsession::MakeEngine();
    // In memory, and shared by the sessions of the process.
    Engine->Settings().SetConfigMemory(true);
    A = localtx::NewSession(*Engine, u"A");
    B = localtx::NewSession(*Engine, u"B");
    localtx::AddDatabase(*A, u"Mem", u"Mem", /*InMemory=*/true);
    DbA = localtx::OpenDb(*A, u"Mem");
    DbB = localtx::OpenDb(*B, u"Mem");
    ASSERT_NE(DbA, nullptr);
    ASSERT_NE(DbB, nullptr);
    Run(*DbA, u"CREATE TABLE digit (d INTEGER)");
    Run(*DbA, u"INSERT INTO digit VALUES (0), (1), (2), (3), (4), (5), (6), (7), (8), (9)");
    Run(*DbA,
        u"CREATE TABLE Big (Id INTEGER NOT NULL, V INTEGER, W INTEGER, PRIMARY KEY (Id)) MAX ROW BUFFER SIZE 65536 "
        u"MAX INDEX BUFFER SIZE 65536");
    Run(*DbA, u"CREATE INDEX ByV ON Big (V)");
    // Rows 0 .. 19,999: V = Id * 7 MOD 20,000 (each value once), W = Id.
    Run(*DbA,
        u"INSERT INTO Big SELECT k, k * 7 MOD 20000, k FROM (SELECT a.d * 10000 + b.d * 1000 + c.d * 100 + e.d * 10 "
        u"+ f.d AS k FROM digit a, digit b, digit c, digit e, digit f WHERE a.d < 2) g");
  }
  void TearDown() override {
    DbB = DbA = nullptr;
    B.reset();
    A.reset();
  }
  static void Run(TWYVDatabaseManager& Db, std::u16string_view Text) {
    std::unique_ptr<TWYVStatementManager> statement(Db.PrepareStatement(Text));
    delete statement->Execute();
  }
  // The (Id, W) of the cursor's current row.
  static std::pair<int32_t, int32_t> Current(TWYVCursor& Cursor) {
    std::unique_ptr<TWYVCursorRow> row = Cursor.CreateRow(/*CreateComputedColumns=*/false);
    Cursor.GetCurrentRow(*row, /*LockIt=*/false);
    return {row->Values().Items(1)->AsInteger(), row->Values().Items(3)->AsInteger()};
  }

  std::unique_ptr<TWYVEngineManager> Engine;
  std::unique_ptr<TestSession> A;
  std::unique_ptr<TestSession> B;
  TWYVLocalDatabaseManager* DbA = nullptr;
  TWYVLocalDatabaseManager* DbB = nullptr;
};

// Each walk shows 1 % of the rows (V below 200), along the primary key and
// along V; between its steps W is changed, by this session or the other,
// and the table grown by the other or emptied and filled again by it. Each
// row the walk shows next has the W the last change gave it.
TEST_F(InPlaceRowsTest, AWalkSeesEveryChangeMadeBetweenItsSteps) {
  struct TChange {
    const char* Name;
    bool Other;
    const char16_t* Text;
    int32_t Added;  // what W holds over Id after it
  };
  const TChange changes[] = {
      {"this session's update", false, u"UPDATE Big SET W = Id + 100000", 100000},
      {"the other session's update", true, u"UPDATE Big SET W = Id + 200000", 200000},
      {"the other session's rows appended", true,
       u"INSERT INTO Big SELECT k + 20000, 30000, k FROM (SELECT b.d * 1000 + c.d * 100 + e.d * 10 + f.d AS k FROM "
       u"digit b, digit c, digit e, digit f) g",
       200000},
      {"emptied and filled again by the other session", true, nullptr, 300000},
      {"this session's update after it", false, u"UPDATE Big SET W = Id + 400000", 400000},
  };
  for (const char16_t* order : {u"", u" ORDER BY V"}) {
    SCOPED_TRACE(U8(order));
    Run(*DbA, u"UPDATE Big SET W = Id");
    std::unique_ptr<TWYVStatementManager> query(
        DbA->PrepareStatement(u"SELECT Id, V, W FROM Big WHERE V < 200" + std::u16string(order)));
    std::unique_ptr<TWYVCursor> cursor(query->Execute());
    ASSERT_NE(cursor, nullptr);
    cursor->First();
    int32_t added = 0;
    int32_t shown = 0;
    size_t next = 0;
    while (!cursor->EoF()) {
      const auto [id, w] = Current(*cursor);
      ASSERT_EQ(w, id + added) << "row " << shown << ", Id " << id;
      ++shown;
      // A change after every 30 rows shown.
      if (shown % 30 == 0 && next < std::size(changes)) {
        const TChange& c = changes[next++];
        SCOPED_TRACE(c.Name);
        if (c.Text != nullptr) {
          Run(c.Other ? *DbB : *DbA, c.Text);
        } else {
          Run(*DbB, u"DELETE FROM Big");
          Run(*DbB,
              u"INSERT INTO Big SELECT k, k * 7 MOD 20000, k + 300000 FROM (SELECT a.d * 10000 + b.d * 1000 + c.d * "
              u"100 + e.d * 10 + f.d AS k FROM digit a, digit b, digit c, digit e, digit f WHERE a.d < 2) g");
        }
        added = c.Added;
      }
      cursor->Next();
    }
    EXPECT_EQ(next, std::size(changes));
    EXPECT_GE(shown, 150);
    Run(*DbA, u"DELETE FROM Big WHERE Id >= 20000");
  }
}

// A filter on a column no index holds tests the rows where the file keeps
// them, a block of rows after one change check. Rows of a block that the
// session's open transaction changed, deleted or left NULL are read as it
// left them, and a change the other session committed shows at the next
// scan: the Ids that W < 200 shows, counted and summed.
TEST_F(InPlaceRowsTest, AnUnindexedScanSeesOpenAndCommittedChanges) {
  const auto scan = [](TWYVLocalDatabaseManager& Db) {
    std::unique_ptr<TWYVStatementManager> query(Db.PrepareStatement(u"SELECT Id FROM Big WHERE W < 200"));
    std::unique_ptr<TWYVCursor> cursor(query->Execute());
    std::unique_ptr<TWYVCursorRow> row = cursor->CreateRow(/*CreateComputedColumns=*/false);
    std::pair<int64_t, int64_t> shown{0, 0};
    for (cursor->First(); !cursor->EoF(); cursor->Next()) {
      cursor->GetCurrentRow(*row, /*LockIt=*/false);
      ++shown.first;
      shown.second += row->Values().Items(1)->AsInteger();
    }
    return shown;
  };
  using TShown = std::pair<int64_t, int64_t>;
  // Ids 0 .. 199 (their sum 19,900).
  EXPECT_EQ(scan(*DbA), TShown(200, 19900));
  DbA->StartTransaction({}, -1);
  // One changed row in every thousand (Ids 500, 1,500 .. 19,500: their sum
  // 200,000), one NULL (Ids 300 ..), rows 0 .. 99 deleted.
  Run(*DbA, u"UPDATE Big SET W = -1 WHERE Id MOD 1000 = 500");
  Run(*DbA, u"UPDATE Big SET W = NULL WHERE Id MOD 1000 = 300");
  Run(*DbA, u"DELETE FROM Big WHERE Id < 100");
  EXPECT_EQ(scan(*DbA), TShown(120, 14950 + 200000));
  DbA->Rollback();
  EXPECT_EQ(scan(*DbA), TShown(200, 19900));
  // Ids 700, 1,700 .. 19,700 (their sum 204,000) by the other session.
  Run(*DbB, u"UPDATE Big SET W = -2 WHERE Id MOD 1000 = 700");
  EXPECT_EQ(scan(*DbA), TShown(220, 19900 + 204000));
  Run(*DbB, u"DELETE FROM Big WHERE Id MOD 1000 = 700");
  EXPECT_EQ(scan(*DbA), TShown(200, 19900));
}

}  // namespace
}  // namespace wyv
