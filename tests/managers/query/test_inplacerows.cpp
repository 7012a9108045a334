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
    A->ConfigManager()->BeginUpdate();
    auto database = std::make_unique<TWYVDatabaseContainer>(A->Config());
    database->SetName(u"Mem");
    database->SetPath(u"Mem");
    database->SetInMemory(true);
    database->GrantDefaultPrivileges();
    A->Config()->Databases()->Add(std::move(database));
    A->ConfigManager()->EndUpdate();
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

}  // namespace
}  // namespace wyv
