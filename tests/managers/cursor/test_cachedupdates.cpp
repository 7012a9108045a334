// Cached updates of a real local session's cursor: the copy in the session's
// cache session, edits that stay in the copy until applied, Cancel, Apply
// (twice), and an Apply that fails because another session deleted a row:
// the batch is aborted and the table's files do not change (a fresh session
// reads them), then the same changes apply with missing updates ignored.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/local/managers/wyvcachedupdates.h"
#include "tests/managers/cursor/cursortestsupport.h"
#include "tests/support/errors.h"

namespace wyv {
namespace {

using cursortest::OpenCursor;
using cursortest::ValueOf;

class CachedUpdatesTest : public querytest::QueryFixture {
 protected:
  void SetUp() override {
    QueryFixture::SetUp();
    Session->RealCachedUpdates = true;
    Run(u"CREATE TABLE People (Id INTEGER, Name VARCHAR(20), PRIMARY KEY (Id))");
    Insert(u"People", {{u"1", u"Al"}, {u"2", u"Bo"}, {u"3", u"Cy"}});
  }

  // Walks Cursor to the row whose Id is Id and hands it to Change (locked).
  static void AtRow(TWYVCursor& Cursor, int32_t Id, const std::function<void(TWYVCursorRow&)>& Change) {
    std::unique_ptr<TWYVCursorRow> row = Cursor.CreateRow(/*CreateComputedColumns=*/false);
    for (Cursor.First(); !Cursor.EoF(); Cursor.Next()) {
      Cursor.GetCurrentRow(*row, /*LockIt=*/false);
      if (ValueOf(*row, u"Id").AsInteger() != Id) continue;
      Change(*row);
      return;
    }
    ADD_FAILURE() << "no row " << Id;
  }
  static void Rename(TWYVCursor& Cursor, int32_t Id, std::u16string_view Name) {
    AtRow(Cursor, Id, [&](TWYVCursorRow& Row) {
      ValueOf(Row, u"Name").AsString(Name);
      ASSERT_TRUE(Cursor.Update(Row));
    });
  }
  static void Remove(TWYVCursor& Cursor, int32_t Id) {
    AtRow(Cursor, Id, [&](TWYVCursorRow& Row) { ASSERT_TRUE(Cursor.Delete(Row)); });
  }
  static void Add(TWYVCursor& Cursor, int32_t Id, std::u16string_view Name) {
    cursortest::InsertRow(Cursor, [&](TWYVCursorRow& Row) {
      ValueOf(Row, u"Id").AsInteger(Id);
      ValueOf(Row, u"Name").AsString(Name);
    });
  }
  std::vector<std::string> RealRows() {
    std::unique_ptr<TWYVLocalCursor> cursor = OpenCursor(*Db, u"People");
    return Rows(*cursor);
  }
  // The table as a session opened afterwards reads it from its files.
  std::vector<std::string> RowsInFiles() {
    std::unique_ptr<testsession::TestSession> other = localtx::NewSession(*Engine, u"Reader");
    TWYVLocalDatabaseManager* db = localtx::OpenDb(*other, u"Shop");
    std::unique_ptr<TWYVLocalCursor> cursor = OpenCursor(*db, u"People");
    return Rows(*cursor);
  }
};

const std::vector<std::string> Original = {"1|Al", "2|Bo", "3|Cy"};

TEST_F(CachedUpdatesTest, TheCacheSessionIsPrivateAndInMemory) {
  std::unique_ptr<TWYVLocalCursor> cursor = OpenCursor(*Db, u"People");
  ASSERT_NE(cursor->StartCachedUpdates(), nullptr);
  auto* manager = dynamic_cast<TWYVCachedUpdatesManager*>(Session->GetCachedUpdatesManager());
  ASSERT_NE(manager, nullptr);
  EXPECT_TRUE(manager->Opened());
  TWYVCachedUpdatesSessionManager& cache = *manager->CacheSessionManager();
  EXPECT_EQ(cache.Name(), u"CacheManager");
  EXPECT_EQ(cache.Description(), u"Cache Manager Session");
  EXPECT_NE(cache.ProcessName().find(u":"), std::u16string::npos);
  EXPECT_TRUE(cache.Settings().ConfigMemory());
  EXPECT_TRUE(cache.Settings().ConfigMemorySessionIsolation());
  EXPECT_EQ(cache.Settings().LogCategories(), 0);
  EXPECT_TRUE(cache.IsSystemUser(nullptr));
  ASSERT_NE(cache.CacheDatabaseManager(), nullptr);
}

TEST_F(CachedUpdatesTest, StartEditCancel) {
  std::unique_ptr<TWYVLocalCursor> cursor = OpenCursor(*Db, u"People");
  TWYVCursor* cache = cursor->StartCachedUpdates();
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(Rows(*cache), Original);
  Rename(*cache, 1, u"Zed");
  Remove(*cache, 2);
  Add(*cache, 4, u"Di");
  EXPECT_EQ(Rows(*cache), (std::vector<std::string>{"1|Zed", "3|Cy", "4|Di"}));
  EXPECT_EQ(RealRows(), Original);
  cursor->CancelCachedUpdates();
  EXPECT_EQ(RealRows(), Original);
  // Nothing is left to apply, and a new start shows the real rows again.
  cursor->ApplyCachedUpdates(false);
  EXPECT_EQ(RealRows(), Original);
  EXPECT_EQ(cursor->StartCachedUpdates(), cache);
  EXPECT_EQ(Rows(*cache), Original);
}

TEST_F(CachedUpdatesTest, ApplyLoadsTheEditsOnceAndASecondApplyLoadsNothing) {
  std::unique_ptr<TWYVLocalCursor> cursor = OpenCursor(*Db, u"People");
  TWYVCursor* cache = cursor->StartCachedUpdates();
  Rename(*cache, 1, u"Zed");
  Remove(*cache, 2);
  Add(*cache, 4, u"Di");
  cursor->ApplyCachedUpdates(false);
  const std::vector<std::string> applied = {"1|Zed", "3|Cy", "4|Di"};
  EXPECT_EQ(RealRows(), applied);
  EXPECT_EQ(RowsInFiles(), applied);
  EXPECT_EQ(Rows(*cache), applied);
  // The applied changes are forgotten: a second apply changes nothing,
  // even after the table moved on.
  Rename(*cursor, 3, u"Cyd");
  cursor->ApplyCachedUpdates(false);
  EXPECT_EQ(RealRows(), (std::vector<std::string>{"1|Zed", "3|Cyd", "4|Di"}));
}

TEST_F(CachedUpdatesTest, ARowDeletedElsewhereFailsTheApplyAndLeavesTheTableUnchanged) {
  std::unique_ptr<TWYVLocalCursor> cursor = OpenCursor(*Db, u"People");
  TWYVCursor* cache = cursor->StartCachedUpdates();
  Add(*cache, 4, u"Di");
  Rename(*cache, 2, u"Bea");
  Rename(*cache, 3, u"Cyd");
  {
    std::unique_ptr<testsession::TestSession> other = localtx::NewSession(*Engine, u"Other");
    TWYVLocalDatabaseManager* db = localtx::OpenDb(*other, u"Shop");
    std::unique_ptr<TWYVLocalCursor> elsewhere = OpenCursor(*db, u"People");
    Remove(*elsewhere, 2);
  }
  const std::vector<std::string> afterDelete = {"1|Al", "3|Cy"};
  EXPECT_EQ(ErrorCodeOf([&] { cursor->ApplyCachedUpdates(/*IgnoreMissingUpdates=*/false); }), 1305);
  // Neither the insert before the failing update nor the update after it.
  EXPECT_EQ(RealRows(), afterDelete);
  EXPECT_EQ(RowsInFiles(), afterDelete);
  // The cache kept its changes: they apply with missing updates ignored.
  cursor->ApplyCachedUpdates(/*IgnoreMissingUpdates=*/true);
  EXPECT_EQ(RealRows(), (std::vector<std::string>{"1|Al", "3|Cyd", "4|Di"}));
}

TEST_F(CachedUpdatesTest, ACursorWithoutAPrimaryKeyCannotBeCached) {
  Run(u"CREATE TABLE Loose (A INTEGER)");
  std::unique_ptr<TWYVLocalCursor> cursor = OpenCursor(*Db, u"Loose");
  const TRaised raised = RaisedBy([&] { cursor->StartCachedUpdates(); });
  EXPECT_EQ(raised.Code, 1307);
  EXPECT_NE(U8(raised.Message).find("does not have access to a primary key"), std::string::npos) << ErrorText(raised);
}

TEST_F(CachedUpdatesTest, ApplyAndCancelBeforeAStartRaise1307) {
  std::unique_ptr<TWYVLocalCursor> cursor = OpenCursor(*Db, u"People");
  EXPECT_EQ(ErrorCodeOf([&] { cursor->ApplyCachedUpdates(false); }), 1307);
  EXPECT_EQ(ErrorCodeOf([&] { cursor->CancelCachedUpdates(); }), 1307);
}

TEST_F(CachedUpdatesTest, LoadCachedUpdatesRefusesASizeBeyondTheStream) {
  std::unique_ptr<TWYVLocalCursor> cursor = OpenCursor(*Db, u"People");
  TWYVMemoryStream updates(cursor->CharacterSet());
  const uint8_t some[] = {1, 2, 3};
  updates.Write(some, 3);
  updates.Position(0);
  EXPECT_EQ(ErrorCodeOf([&] { cursor->LoadCachedUpdates(updates, 4, false); }), 1305);
  EXPECT_EQ(ErrorCodeOf([&] { cursor->LoadCachedUpdates(updates, -1, false); }), 1305);
  EXPECT_EQ(RealRows(), Original);
}

TEST_F(CachedUpdatesTest, AClosedCacheSessionLeavesNoConfigurationForTheNextOneOfAnotherCharacterSet) {
  // The cache session's in-memory configuration is its own: closing it drops
  // its Configuration database, so the next cache session that is given the
  // same handle opens in another character set instead of finding the old
  // catalog (error 100, the character set does not match).
  int32_t handles[2] = {0, 0};
  const int32_t characterSets[2] = {csUnicode, csAnsi};
  for (int32_t i = 0; i < 2; ++i) {
    TWYVCachedUpdatesManager manager(*Engine, Session.get(), characterSets[i]);
    EXPECT_NO_THROW(manager.Open()) << characterSets[i];
    EXPECT_TRUE(manager.Opened());
    handles[i] = manager.CacheSessionManager()->Handle();
    manager.Close();
  }
  ASSERT_EQ(handles[0], handles[1]) << "the two cache sessions must share the handle to meet the old files";
}

}  // namespace
}  // namespace wyv
