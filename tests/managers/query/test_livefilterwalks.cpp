// Live results whose filter shows few of a table's rows: they are walked
// along the shown rows sorted in the active index's order instead of along
// every key. The rows and their order must be those of the whole index
// walked with the filter applied row by row: the primary key's order, or
// the order of the index ORDER BY names (ascending, descending, a
// case-insensitive collation, equal keys in the index's own order, NULL
// keys), both ways, at both ends, after rows are inserted, and for
// conditions an index does not answer alone (OR, IS NULL).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/foundation/managers/wyvstmtmgr.h"
#include "engine/foundation/streams/wyvsparsebitmap.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/foundation/values/wyvparam.h"
#include "engine/local/exec/cursor/wyvindexedlocalcursor.h"
#include "engine/local/storage/cursor/wyvcursorrow.h"
#include "engine/local/storage/rows/wyvrowsfile.h"
#include "engine/local/storage/table/wyvtablemgr.h"
#include "engine/local/storage/tablefiles/wyvtablefileruns.h"
#include "platform/wyvfiles.h"
#include "tests/managers/querytestsupport.h"
#include "tests/support/files.h"
#include "tests/support/sqlsession.h"

namespace wyv {
namespace {

using querytest::QueryFixture;
using querytest::TQuery;

constexpr int32_t kItemRows = 400;

const char16_t* const kWords[] = {u"apple", u"APPLE", u"Apple", u"berry", u"Berry", u"cherry",
                                  u"CHERRY", u"date", u"fig", u"FIG", u"grape", u"kiwi"};

// The rows as inserted: row i (from 0) holds a scattered Id, K with
// duplicates and a NULL every 23rd row, D with duplicates, S from kWords.
struct TItem {
  int32_t Id;
  std::optional<int32_t> K;
  int32_t D;
  std::u16string S;
};

TItem ItemAt(int32_t I) {
  return {(I * 37) % kItemRows + 1, I % 23 == 0 ? std::nullopt : std::optional<int32_t>((I * 7) % 100), (I * 13) % 200,
          kWords[(I * 11) % 12]};
}

std::u16string Lower(std::u16string Text) {
  for (char16_t& c : Text)
    if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
  return Text;
}

bool KIn(const TItem& Item, int32_t Low, int32_t High) { return Item.K && *Item.K >= Low && *Item.K <= High; }

// Cursor's range set from Low to High on its index's first key column.
void SetIntegerRange(TWYVIndexedLocalCursor& Cursor, int32_t Low, int32_t High) {
  TWYVContainedCursorKeyValues start(Cursor), end(Cursor);
  start.Items(0)->AsInteger(Low);
  end.Items(0)->AsInteger(High);
  Cursor.SetRange(start, end);
}

class LiveFilterWalkTest : public QueryFixture {
 protected:
  void SetUp() override {
    QueryFixture::SetUp();
    Run(u"CREATE TABLE Items (Id INTEGER, K INTEGER, D INTEGER, S VARCHAR(8) COLLATE UNI_CI, PRIMARY KEY (Id))");
    Run(u"CREATE INDEX ByK ON Items (K)");
    Run(u"CREATE INDEX ByD ON Items (D DESC)");
    Run(u"CREATE INDEX ByS ON Items (S COLLATE UNI_CI)");
    std::vector<std::vector<std::u16string>> rows;
    for (int32_t i = 0; i < kItemRows; ++i) AddItem(ItemAt(i), rows);
    Insert(u"Items", rows);
  }
  void AddItem(const TItem& Item, std::vector<std::vector<std::u16string>>& Rows) {
    Items.push_back(Item);
    Rows.push_back({FromUtf8(std::to_string(Item.Id)), Item.K ? FromUtf8(std::to_string(*Item.K)) : u"null",
                    FromUtf8(std::to_string(Item.D)), Item.S});
  }
  const TItem& ItemOf(int32_t Id) const {
    return *std::find_if(Items.begin(), Items.end(), [&](const TItem& Item) { return Item.Id == Id; });
  }
  static int32_t CurrentId(TWYVCursor& Cursor) {
    std::unique_ptr<TWYVCursorRow> row = Cursor.CreateRow(/*CreateComputedColumns=*/false);
    Cursor.GetCurrentRow(*row, /*LockIt=*/false);
    return row->Number() > 0 ? row->Values().Items(1)->AsInteger() : 0;
  }
  // The Ids from the first row on (Forward) or from the last row back,
  // at most MaxRows + 1 of them.
  static std::vector<int32_t> Walk(TWYVCursor& Cursor, bool Forward, int32_t MaxRows = kItemRows * 2) {
    std::vector<int32_t> ids;
    if (Forward)
      Cursor.First();
    else
      Cursor.Last();
    for (int32_t guard = 0; guard <= MaxRows && Cursor.RowNumber() > 0; ++guard) {
      ids.push_back(CurrentId(Cursor));
      if (Forward)
        Cursor.Next();
      else
        Cursor.Prior();
      if (Forward ? Cursor.EoF() : Cursor.BoF()) break;
    }
    return ids;
  }
  // Walked backward the cursor shows Expected reversed; with three rows or
  // more, steps past either end leave the cursor on the end's row.
  static void ExpectBackwardWalkAndEnds(TWYVCursor& Cursor, const std::vector<int32_t>& Expected) {
    std::vector<int32_t> backward =
        Walk(Cursor, /*Forward=*/false, std::max(kItemRows, int32_t(Expected.size())) * 2);
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(backward, Expected);
    if (Expected.size() < 3) return;
    Cursor.Last();
    Cursor.Prior();
    Cursor.Next();
    Cursor.Next();
    EXPECT_TRUE(Cursor.EoF());
    EXPECT_EQ(CurrentId(Cursor), Expected.back());
    Cursor.First();
    Cursor.Next();
    Cursor.Prior();
    Cursor.Prior();
    EXPECT_TRUE(Cursor.BoF());
    EXPECT_EQ(CurrentId(Cursor), Expected.front());
  }
  TWYVIndexedLocalCursor& Live(std::u16string_view Text) {
    TQuery& q = Query(Text, /*Live=*/true);
    TWYVLocalCursor* cursor = Execute(q);
    EXPECT_TRUE(q.Manager->LiveResultKind()) << U8(Text);
    auto* indexed = dynamic_cast<TWYVIndexedLocalCursor*>(cursor);
    EXPECT_NE(indexed, nullptr) << U8(Text);
    return *indexed;
  }
  // The Ids of the whole table in the order OrderBy gives (empty: the
  // primary key's), those Shown accepts kept: the answer of a walk along
  // every key of the index.
  std::vector<int32_t> Expected(std::u16string_view OrderBy, const std::function<bool(const TItem&)>& Shown) {
    std::u16string text = u"SELECT Id FROM Items";
    if (!OrderBy.empty()) text += u" ORDER BY " + std::u16string(OrderBy);
    std::vector<int32_t> ids;
    for (int32_t id : Walk(Live(text), /*Forward=*/true))
      if (Shown(ItemOf(id))) ids.push_back(id);
    return ids;
  }

  // A data statement run through the database manager.
  void Change(std::u16string_view Text) {
    std::unique_ptr<TWYVStatementManager> statement(Db->PrepareStatement(Text));
    delete statement->Execute();
  }

  std::vector<TItem> Items;
};

struct TWalkCase {
  const char16_t* Where;
  const char16_t* OrderBy;
  std::function<bool(const TItem&)> Shown;
};

TEST_F(LiveFilterWalkTest, FewShownRowsComeInTheIndexOrderBothWays) {
  const std::vector<TWalkCase> cases = {
      {u"K = 14", u"", [](const TItem& I) { return KIn(I, 14, 14); }},
      {u"K < 3", u"", [](const TItem& I) { return KIn(I, 0, 2); }},
      {u"K <= 0", u"", [](const TItem& I) { return KIn(I, 0, 0); }},
      {u"K >= 97", u"", [](const TItem& I) { return KIn(I, 97, 99); }},
      {u"K > 98", u"", [](const TItem& I) { return KIn(I, 99, 99); }},
      {u"K > 99", u"", [](const TItem&) { return false; }},
      {u"K BETWEEN 40 AND 44", u"", [](const TItem& I) { return KIn(I, 40, 44); }},
      {u"K > 10 AND K < 14", u"", [](const TItem& I) { return KIn(I, 11, 13); }},
      {u"K IS NULL", u"", [](const TItem& I) { return !I.K; }},
      {u"K < 2 OR K > 97", u"", [](const TItem& I) { return KIn(I, 0, 1) || KIn(I, 98, 99); }},
      {u"K = 14", u"K", [](const TItem& I) { return KIn(I, 14, 14); }},
      {u"K BETWEEN 40 AND 44", u"K", [](const TItem& I) { return KIn(I, 40, 44); }},
      {u"K < 3 OR K IS NULL", u"K", [](const TItem& I) { return !I.K || KIn(I, 0, 2); }},
      // Under 2 % of the rows: the key range of the shown rows bounds the
      // walk too, taken from NULL keys and integer keys either way.
      {u"K IS NULL AND D < 90", u"K", [](const TItem& I) { return !I.K && I.D < 90; }},
      {u"K IS NULL AND D < 90", u"D DESC", [](const TItem& I) { return !I.K && I.D < 90; }},
      {u"(K IS NULL AND D < 86) OR K > 98", u"K",
       [](const TItem& I) { return (!I.K && I.D < 86) || KIn(I, 99, 99); }},
      {u"D BETWEEN 10 AND 20", u"D DESC", [](const TItem& I) { return I.D >= 10 && I.D <= 20; }},
      {u"D >= 195", u"D DESC", [](const TItem& I) { return I.D >= 195; }},
      {u"K BETWEEN 40 AND 44", u"D DESC", [](const TItem& I) { return KIn(I, 40, 44); }},
      {u"S = 'apple' AND K < 50", u"S", [](const TItem& I) { return Lower(I.S) == u"apple" && KIn(I, 0, 49); }},
      {u"S = 'FIG' AND K < 50", u"S", [](const TItem& I) { return Lower(I.S) == u"fig" && KIn(I, 0, 49); }},
      {u"K BETWEEN 40 AND 44", u"S", [](const TItem& I) { return KIn(I, 40, 44); }},
  };
  for (const TWalkCase& c : cases) {
    const std::u16string where = c.Where;
    const std::u16string orderBy = c.OrderBy;
    SCOPED_TRACE(U8(where + u" ORDER BY " + orderBy));
    const std::vector<int32_t> expected = Expected(orderBy, c.Shown);
    std::u16string text = u"SELECT Id FROM Items WHERE " + where;
    if (!orderBy.empty()) text += u" ORDER BY " + orderBy;
    TWYVIndexedLocalCursor& cursor = Live(text);
    EXPECT_EQ(Walk(cursor, /*Forward=*/true), expected);
    // Each case shows at most one row in eight: walked along its rows.
    if (!expected.empty()) {
      EXPECT_EQ(cursor.OrderedRowCount(), int32_t(expected.size()));
    }
    ExpectBackwardWalkAndEnds(cursor, expected);
    if (expected.size() < 3) continue;
    // Steps both ways from the middle.
    cursor.First();
    cursor.Next();
    cursor.Next();
    cursor.Prior();
    EXPECT_EQ(CurrentId(cursor), expected[1]);
    EXPECT_FALSE(cursor.BoF());
    EXPECT_FALSE(cursor.EoF());
    cursor.Prior();
    cursor.Prior();
    EXPECT_TRUE(cursor.BoF());
    EXPECT_EQ(CurrentId(cursor), expected[0]);
    cursor.Next();
    EXPECT_EQ(CurrentId(cursor), expected[1]);
  }
}

// Up to one row in three of the table, a key of one stored Integer column
// is read from the rows' stored bytes and the shown rows are walked along
// their list; NULL keys go by the row's values; a text key, or more shown
// rows, walk the index. Rows changed by the session
// (held by the cache as row objects) are read from their objects.
TEST_F(LiveFilterWalkTest, UpToAThirdOfTheRowsWithIntegerKeysComeInTheIndexOrderBothWays) {
  struct TCase {
    const char16_t* Where;
    const char16_t* OrderBy;
    bool Listed;
    std::function<bool(const TItem&)> Shown;
  };
  const std::vector<TCase> cases = {
      {u"K < 30", u"", true, [](const TItem& I) { return KIn(I, 0, 29); }},
      {u"K >= 70", u"D DESC", true, [](const TItem& I) { return KIn(I, 70, 99); }},
      {u"D < 60", u"K", true, [](const TItem& I) { return I.D < 60; }},
      {u"K < 20 OR K IS NULL", u"D DESC", true, [](const TItem& I) { return !I.K || KIn(I, 0, 19); }},
      {u"D > 160 OR K IS NULL", u"K", true, [](const TItem& I) { return !I.K || I.D > 160; }},
      {u"K BETWEEN 10 AND 39", u"S", false, [](const TItem& I) { return KIn(I, 10, 39); }},
      {u"K < 60", u"", false, [](const TItem& I) { return KIn(I, 0, 59); }},
  };
  for (int32_t pass = 0; pass < 2; ++pass) {
    if (pass == 1) {
      // Every fifth row's K changed: NULLs among the keys read, and rows
      // the cache holds as objects.
      Change(u"UPDATE Items SET K = NULL WHERE D < 40 AND D >= 30");
      Change(u"UPDATE Items SET K = 100 - K WHERE D >= 160 AND D < 200");
      for (TItem& item : Items) {
        if (item.D >= 30 && item.D < 40) item.K.reset();
        if (item.D >= 160 && item.K) item.K = 100 - *item.K;
      }
    }
    for (const TCase& c : cases) {
      const std::u16string where = c.Where;
      const std::u16string orderBy = c.OrderBy;
      SCOPED_TRACE(U8(where + u" ORDER BY " + orderBy) + " pass " + std::to_string(pass));
      const std::vector<int32_t> expected = Expected(orderBy, c.Shown);
      ASSERT_GT(expected.size(), size_t(kItemRows / 8));
      std::u16string text = u"SELECT Id FROM Items WHERE " + where;
      if (!orderBy.empty()) text += u" ORDER BY " + orderBy;
      TWYVIndexedLocalCursor& cursor = Live(text);
      EXPECT_EQ(Walk(cursor, /*Forward=*/true), expected);
      EXPECT_EQ(cursor.OrderedRowCount(), c.Listed ? int32_t(expected.size()) : 0);
      std::vector<int32_t> backward = Walk(cursor, /*Forward=*/false);
      std::reverse(backward.begin(), backward.end());
      EXPECT_EQ(backward, expected);
    }
  }
}

TEST_F(LiveFilterWalkTest, RowsInsertedWhileTheWalkRunsTakeTheirPlaceInTheOrder) {
  TWYVIndexedLocalCursor& cursor = Live(u"SELECT Id, K, D, S FROM Items WHERE K = 14 ORDER BY K");
  const std::function<bool(const TItem&)> shown = [](const TItem& I) { return KIn(I, 14, 14); };
  std::vector<int32_t> before = Walk(cursor, /*Forward=*/true);
  ASSERT_EQ(before, Expected(u"K", shown));
  ASSERT_GE(before.size(), 3U);
  // Through another cursor of the session, while this one stands on its
  // second row: the walk goes on along the new list.
  cursor.First();
  cursor.Next();
  std::vector<std::vector<std::u16string>> rows;
  AddItem({1001, 14, 5, u"kiwi"}, rows);
  AddItem({1002, 15, 5, u"kiwi"}, rows);
  Insert(u"Items", rows);
  std::vector<int32_t> rest{CurrentId(cursor)};
  for (cursor.Next(); !cursor.EoF(); cursor.Next()) rest.push_back(CurrentId(cursor));
  const std::vector<int32_t> expected = Expected(u"K", shown);
  ASSERT_EQ(expected.size(), before.size() + 1);
  EXPECT_EQ(rest, std::vector<int32_t>(expected.begin() + 1, expected.end()));
  // Through this cursor.
  std::unique_ptr<TWYVCursorRow> row = cursor.CreateRow(/*CreateComputedColumns=*/false);
  cursor.InitializeRow(*row);
  row->Values().Items(1)->AsInteger(1003);
  row->Values().Items(2)->AsInteger(14);
  row->Values().Items(3)->AsInteger(6);
  row->Values().Items(4)->AsString(u"date");
  ASSERT_TRUE(cursor.Insert(*row));
  Items.push_back({1003, 14, 6, u"date"});
  EXPECT_EQ(Walk(cursor, /*Forward=*/true), Expected(u"K", shown));
  ExpectBackwardWalkAndEnds(cursor, Expected(u"K", shown));
}

// A filter that shows too many of the rows for a list is walked along the
// index; rows another statement adds outside it make its share small
// enough, and the next step walks along a list made for the filter as it
// now stands (a list once refused is asked for again when the table
// changed).
TEST_F(LiveFilterWalkTest, AListRefusedForTooManyRowsIsMadeWhenAddedRowsMakeThemFew) {
  const std::function<bool(const TItem&)> shown = [](const TItem& I) { return KIn(I, 0, 39); };
  TWYVIndexedLocalCursor& cursor = Live(u"SELECT Id, K, D, S FROM Items WHERE K < 40 ORDER BY K");
  const std::vector<int32_t> before = Walk(cursor, /*Forward=*/true);
  ASSERT_EQ(before, Expected(u"K", shown));
  ASSERT_GE(before.size(), 3U);
  ASSERT_EQ(cursor.OrderedRowCount(), 0);
  cursor.First();
  cursor.Next();
  ASSERT_EQ(cursor.OrderedRowCount(), 0);
  std::vector<std::vector<std::u16string>> rows;
  for (int32_t i = 0; i < 3 * kItemRows; ++i) AddItem({2001 + i, 99, 7, u"fig"}, rows);
  Insert(u"Items", rows);
  std::vector<int32_t> rest{CurrentId(cursor)};
  cursor.Next();
  EXPECT_EQ(cursor.OrderedRowCount(), int32_t(before.size()));
  for (; !cursor.EoF(); cursor.Next()) rest.push_back(CurrentId(cursor));
  EXPECT_EQ(rest, std::vector<int32_t>(before.begin() + 1, before.end()));
  EXPECT_EQ(Walk(cursor, /*Forward=*/true), before);
}

// A result of one shown row (a key looked up) is walked along the list of
// its one row, read from the cursor's own copy of its current row: either
// step ends at that row, and a change of the row is seen at the next step.
TEST_F(LiveFilterWalkTest, AResultOfOneRowEndsEitherStepAtItsRowAndSeesItsChanges) {
  const int32_t id = ItemAt(5).Id;
  const std::u16string key = FromUtf8(std::to_string(id));
  const std::u16string texts[] = {u"SELECT Id, K FROM Items WHERE Id = " + key,
                                  u"SELECT Id, K FROM Items WHERE Id BETWEEN " + key + u" AND " + key,
                                  u"SELECT Id, K FROM Items WHERE Id = " + key + u" ORDER BY D DESC",
                                  u"SELECT Id, K FROM Items WHERE Id = " + key + u" AND D >= 0 ORDER BY K"};
  for (const std::u16string& text : texts) {
    SCOPED_TRACE(U8(text));
    TWYVIndexedLocalCursor& cursor = Live(text);
    EXPECT_EQ(Walk(cursor, /*Forward=*/true), std::vector<int32_t>{id});
    EXPECT_EQ(cursor.OrderedRowCount(), 1);
    EXPECT_EQ(Walk(cursor, /*Forward=*/false), std::vector<int32_t>{id});
    cursor.First();
    cursor.Next();
    EXPECT_TRUE(cursor.EoF());
    EXPECT_FALSE(cursor.BoF());
    EXPECT_EQ(CurrentId(cursor), id);
    cursor.Prior();
    EXPECT_TRUE(cursor.BoF());
    EXPECT_FALSE(cursor.EoF());
    EXPECT_EQ(CurrentId(cursor), id);
    // The row changed by another statement while the cursor stands on it:
    // the step reads it anew and still ends there.
    cursor.First();
    Change(u"UPDATE Items SET K = 77 WHERE Id = " + key);
    cursor.Next();
    EXPECT_TRUE(cursor.EoF());
    std::unique_ptr<TWYVCursorRow> row = cursor.CreateRow(/*CreateComputedColumns=*/false);
    cursor.GetCurrentRow(*row, /*LockIt=*/false);
    EXPECT_EQ(row->Values().Items(2)->AsInteger(), 77);
    // Deleted: nothing is shown any more, either way.
    Change(u"DELETE FROM Items WHERE Id = " + key);
    EXPECT_EQ(Walk(cursor, /*Forward=*/true), std::vector<int32_t>{});
    EXPECT_EQ(Walk(cursor, /*Forward=*/false), std::vector<int32_t>{});
    std::vector<std::vector<std::u16string>> rows;
    rows.push_back({key, u"14", u"3", u"fig"});
    Insert(u"Items", rows);
  }
}

// The steps along a list show each row from the copy of its stored bytes
// taken as the list was made: a change by another statement while the
// cursor stands in the middle makes the next step show the rows as they
// are now, every column of them, in the order of their new keys.
TEST_F(LiveFilterWalkTest, RowsChangedWhileTheWalkStandsOnItsListShowTheirNewValues) {
  const std::function<bool(const TItem&)> shown = [](const TItem& I) { return KIn(I, 0, 29); };
  TWYVIndexedLocalCursor& cursor = Live(u"SELECT Id, K, D, S FROM Items WHERE K < 30 ORDER BY K");
  const std::vector<int32_t> before = Walk(cursor, /*Forward=*/true);
  ASSERT_EQ(before, Expected(u"K", shown));
  ASSERT_EQ(cursor.OrderedRowCount(), int32_t(before.size()));
  ASSERT_GE(before.size(), 4U);
  std::unique_ptr<TWYVCursorRow> row = cursor.CreateRow(/*CreateComputedColumns=*/false);
  const auto values = [&] {
    cursor.GetCurrentRow(*row, /*LockIt=*/false);
    const TItem& item = ItemOf(row->Values().Items(1)->AsInteger());
    EXPECT_EQ(row->Values().Items(2)->AsInteger(), *item.K) << item.Id;
    EXPECT_EQ(row->Values().Items(3)->AsInteger(), item.D) << item.Id;
    EXPECT_EQ(row->Values().Items(4)->AsString(), item.S) << item.Id;
  };
  cursor.First();
  cursor.Next();
  values();
  // Every shown row's D and S change; the keys of the rows with K < 10
  // move up by 10, so the order changes too.
  Change(u"UPDATE Items SET D = D + 1000, S = 'kiwi' WHERE K < 30");
  Change(u"UPDATE Items SET K = K + 10 WHERE K < 10");
  for (TItem& item : Items) {
    if (!KIn(item, 0, 29)) continue;
    item.D += 1000;
    item.S = u"kiwi";
    if (*item.K < 10) *item.K += 10;
  }
  std::vector<int32_t> after;
  for (cursor.Next(); !cursor.EoF(); cursor.Next()) {
    values();
    after.push_back(CurrentId(cursor));
  }
  const std::vector<int32_t> expected = Expected(u"K", [](const TItem& I) { return KIn(I, 10, 29); });
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after, std::vector<int32_t>(expected.end() - int32_t(after.size()), expected.end()));
  EXPECT_EQ(Walk(cursor, /*Forward=*/true), expected);
  ExpectBackwardWalkAndEnds(cursor, expected);
}

struct TRangeCase {
  const char16_t* OrderBy;
  std::optional<int32_t> Start, End;  // in the index's order; nullopt: NULL
  std::function<bool(const TItem&)> Shown;
};

// A third of a table whose rows outgrow its row cache (3,000 rows under a
// 64 KiB budget, Ids scattered over the rows): the list reads its keys
// where the rows are stored, a stretch of rows at a time, and shows the
// rows of the filter in Id order both ways; changes by another statement
// (rows the cache then holds as objects, deleted rows) are seen by the
// next walk.
TEST_F(LiveFilterWalkTest, AThirdOfRowsPastTheRowCacheComeInKeyOrderBothWays) {
  constexpr int32_t kRows = 3000;
  Run(u"CREATE TABLE Wide (Id INTEGER, U INTEGER, Pad VARCHAR(40), PRIMARY KEY (Id)) MAX ROW BUFFER SIZE 65536");
  std::vector<int32_t> u(kRows + 1);
  std::vector<std::vector<std::u16string>> rows;
  for (int32_t i = 0; i < kRows; ++i) {
    const int32_t id = (i * 37) % kRows + 1;
    u[size_t(id)] = (i * 13) % 1000;
    rows.push_back({FromUtf8(std::to_string(id)), FromUtf8(std::to_string(u[size_t(id)])),
                    u"padding padding padding padding"});
  }
  Insert(u"Wide", rows);
  const auto walk = [](TWYVCursor& Cursor, bool Forward) {
    std::vector<int32_t> ids = Walk(Cursor, Forward, kRows);
    if (!Forward) std::reverse(ids.begin(), ids.end());
    return ids;
  };
  for (int32_t pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    if (pass == 1) {
      Change(u"UPDATE Wide SET U = U + 250 WHERE Id > 1000 AND Id <= 1300");
      Change(u"DELETE FROM Wide WHERE Id > 2000 AND Id <= 2100");
      for (int32_t id = 1001; id <= 1300; ++id) u[size_t(id)] += 250;
      for (int32_t id = 2001; id <= 2100; ++id) u[size_t(id)] = 1000;
    }
    std::vector<int32_t> expected;
    for (int32_t id = 1; id <= kRows; ++id)
      if (u[size_t(id)] < 300) expected.push_back(id);
    ASSERT_GT(expected.size(), size_t(kRows / 4));
    TWYVIndexedLocalCursor& cursor = Live(u"SELECT Id FROM Wide WHERE U < 300");
    EXPECT_EQ(walk(cursor, /*Forward=*/true), expected);
    EXPECT_EQ(cursor.OrderedRowCount(), int32_t(expected.size()));
    EXPECT_EQ(walk(cursor, /*Forward=*/false), expected);
  }
}

// A third of a table of wide rows past its row cache, their stored bytes
// (about 3 MiB) more than a list copied before: the steps show each row
// from the copy the list took, in Id order both ways; rows changed by
// another statement while the cursor stands in the middle of the walk
// show their new values at the next step, every column of them, and the
// rows no longer shown are left out.
TEST_F(LiveFilterWalkTest, AThirdOfWideRowsPastTheRowCacheShowTheirChangesMidWalk) {
  constexpr int32_t kRows = 27000;
  Run(u"CREATE TABLE Broad (Id INTEGER, U INTEGER, Pad VARCHAR(300), PRIMARY KEY (Id)) MAX ROW BUFFER SIZE 65536");
  std::vector<int32_t> u(kRows + 1);
  std::vector<std::u16string> pad(kRows + 1);
  std::vector<std::vector<std::u16string>> rows;
  for (int32_t i = 0; i < kRows; ++i) {
    const int32_t id = (i * 37) % kRows + 1;
    u[size_t(id)] = (i * 13) % 900;
    pad[size_t(id)] = std::u16string(size_t(200 + id % 50), u'a' + char16_t(id % 26));
    rows.push_back({FromUtf8(std::to_string(id)), FromUtf8(std::to_string(u[size_t(id)])), pad[size_t(id)]});
  }
  InsertInOneTransaction(u"Broad", rows);
  const auto expectedIds = [&] {
    std::vector<int32_t> ids;
    for (int32_t id = 1; id <= kRows; ++id)
      if (u[size_t(id)] < 300) ids.push_back(id);
    return ids;
  };
  std::vector<int32_t> expected = expectedIds();
  ASSERT_GT(expected.size(), size_t(kRows / 4));
  TWYVIndexedLocalCursor& cursor = Live(u"SELECT Id, U, Pad FROM Broad WHERE U < 300");
  const std::vector<int32_t> forward = Walk(cursor, /*Forward=*/true, kRows);
  ASSERT_EQ(forward, expected);
  EXPECT_EQ(cursor.OrderedRowCount(), int32_t(expected.size()));
  std::vector<int32_t> backward = Walk(cursor, /*Forward=*/false, kRows);
  std::reverse(backward.begin(), backward.end());
  EXPECT_EQ(backward, expected);
  // Standing on the shown row in the middle: every shown row after it
  // with an odd Id gets a new Pad, and every third one leaves the filter.
  cursor.First();
  const int32_t middle = int32_t(expected.size() / 2);
  for (int32_t k = 0; k < middle; ++k) cursor.Next();
  ASSERT_EQ(CurrentId(cursor), expected[size_t(middle)]);
  const std::u16string from = FromUtf8(std::to_string(expected[size_t(middle)]));
  Change(u"UPDATE Broad SET Pad = 'changed' || CAST(Id AS VARCHAR(10)) WHERE Id > " + from + u" AND Id MOD 2 = 1");
  Change(u"UPDATE Broad SET U = U + 600 WHERE Id > " + from + u" AND Id MOD 3 = 0");
  for (int32_t id = expected[size_t(middle)] + 1; id <= kRows; ++id) {
    if (id % 2 == 1) pad[size_t(id)] = u"changed" + FromUtf8(std::to_string(id));
    if (id % 3 == 0) u[size_t(id)] += 600;
  }
  expected = expectedIds();
  std::unique_ptr<TWYVCursorRow> row = cursor.CreateRow(/*CreateComputedColumns=*/false);
  std::vector<int32_t> rest;
  for (cursor.Next(); !cursor.EoF(); cursor.Next()) {
    cursor.GetCurrentRow(*row, /*LockIt=*/false);
    const int32_t id = row->Values().Items(1)->AsInteger();
    rest.push_back(id);
    ASSERT_EQ(row->Values().Items(2)->AsInteger(), u[size_t(id)]) << id;
    ASSERT_EQ(row->Values().Items(3)->AsString(), pad[size_t(id)]) << id;
  }
  const auto after = std::upper_bound(expected.begin(), expected.end(), forward[size_t(middle)]);
  EXPECT_EQ(rest, std::vector<int32_t>(after, expected.end()));
  EXPECT_EQ(Walk(cursor, /*Forward=*/true, kRows), expected);
}

// A whole table past its row cache walked along its key, its rows stored in
// another order: the walk shows its rows from copies taken a stretch at a
// time, in key order and with their values; rows changed by another
// statement while the cursor stands in the middle show their new values,
// and so do rows this session changes inside a transaction (held by its
// cache) and the rows a rolled-back change restores.
TEST_F(LiveFilterWalkTest, AWalkAlongTheKeyOfRowsStoredInAnotherOrderShowsEveryRowAndItsChanges) {
  constexpr int32_t kRows = 20000;
  Run(u"CREATE TABLE Spread (Id INTEGER, U INTEGER, Pad VARCHAR(40), PRIMARY KEY (Id)) MAX ROW BUFFER SIZE 65536");
  std::vector<int32_t> u(kRows + 1);
  std::vector<std::vector<std::u16string>> rows;
  for (int32_t i = 0; i < kRows; ++i) {
    const int32_t id = int32_t((int64_t(i) * 7919) % kRows) + 1;
    u[size_t(id)] = (i * 13) % 1000;
    rows.push_back({FromUtf8(std::to_string(id)), FromUtf8(std::to_string(u[size_t(id)])), u"pad " + FromUtf8(std::to_string(id))});
  }
  InsertInOneTransaction(u"Spread", rows);
  TWYVIndexedLocalCursor& cursor = Live(u"SELECT Id, U, Pad FROM Spread ORDER BY Id");
  std::unique_ptr<TWYVCursorRow> row = cursor.CreateRow(/*CreateComputedColumns=*/false);
  // From the cursor's position on to the end: each row's Id, U and Pad.
  const auto walkOn = [&](int32_t FromId) {
    int32_t expectedId = FromId;
    for (; !cursor.EoF(); cursor.Next()) {
      cursor.GetCurrentRow(*row, /*LockIt=*/false);
      const int32_t id = row->Values().Items(1)->AsInteger();
      if (id != expectedId) return ::testing::AssertionFailure() << "row " << id << " where " << expectedId;
      if (row->Values().Items(2)->AsInteger() != u[size_t(id)])
        return ::testing::AssertionFailure() << "U of " << id << ": " << row->Values().Items(2)->AsInteger();
      if (row->Values().Items(3)->AsString() != u"pad " + FromUtf8(std::to_string(id)))
        return ::testing::AssertionFailure() << "Pad of " << id;
      ++expectedId;
    }
    if (expectedId != kRows + 1) return ::testing::AssertionFailure() << "ended before " << expectedId;
    return ::testing::AssertionSuccess();
  };
  TWYVRowsetManager& file = *cursor.TableManager().RowsetManager();
  ASSERT_TRUE(file.ReadsByNumberReadTheFile()) << "the rows fit within the row cache";
  const int64_t reads = file.Reads();
  const int64_t fileOrderReads = file.FileOrderReads();
  cursor.First();
  EXPECT_TRUE(walkOn(1));
  const int64_t shown = cursor.StretchRowsShown();
  EXPECT_GT(shown, int64_t(kRows / 2));
  // The stretches' rows read in file order straight into their copies,
  // neighbours together (each stretch sorted by row number: a few reads a
  // stretch, not one a row); besides those reads, only First's row is
  // read (no run read per row).
  EXPECT_GT(file.FileOrderReads(), fileOrderReads);
  EXPECT_LE(file.FileOrderReads() - fileOrderReads, int64_t(kRows / 100));
  EXPECT_LE((file.Reads() - reads) - (file.FileOrderReads() - fileOrderReads), 2)
      << file.Reads() - reads << " reads, " << file.FileOrderReads() - fileOrderReads << " in file order";
  // Another statement changes rows ahead while the walk stands in the
  // middle (on a stretch's row).
  cursor.First();
  for (int32_t k = 1; k < kRows / 2; ++k) cursor.Next();
  ASSERT_EQ(CurrentId(cursor), kRows / 2);
  Change(u"UPDATE Spread SET U = U + 5000 WHERE Id > 10000 AND Id MOD 3 = 0");
  for (int32_t id = kRows / 2 + 1; id <= kRows; ++id)
    if (id % 3 == 0) u[size_t(id)] += 5000;
  EXPECT_TRUE(walkOn(kRows / 2));
  // This session's changes inside a transaction, held by its cache, then
  // rolled back.
  Db->StartTransaction({u"Spread"}, -1);
  Change(u"UPDATE Spread SET U = U + 1 WHERE Id MOD 7 = 0");
  std::vector<int32_t> before = u;
  for (int32_t id = 7; id <= kRows; id += 7) u[size_t(id)] += 1;
  cursor.First();
  EXPECT_TRUE(walkOn(1));
  Db->Rollback();
  u = before;
  cursor.First();
  EXPECT_TRUE(walkOn(1));
  EXPECT_GT(cursor.StretchRowsShown(), shown + int64_t(kRows / 2));
}

// A walk along the key of a table whose rows are stored in another order:
// in memory, each step asks the processor for the rows of the index entries
// ahead of it on their page (their images are read where the file keeps
// them, each from its first touch); on disk, where no image is kept in
// place, it asks for none there (a run's rows: below). Either shows every row in key order with its
// values.
TEST(LiveKeyWalkTest, AWalkAlongTheKeyInMemoryAsksForTheRowsOfTheEntriesAhead) {
  constexpr int32_t kRows = 4000;
  const auto uOf = [](int32_t Id) { return (Id * 17) % 1000; };
  struct Case {
    const char* Name;
    bool InMemory;
  };
  for (const Case& c : {Case{"in memory", true}, Case{"on disk", false}}) {
    SCOPED_TRACE(c.Name);
    testfiles::TempDirectory dir;
    sqlsession::TSQLSession sql(c.InMemory ? std::string_view() : std::string_view(dir.Path()), /*LiveResults=*/true);
    ASSERT_EQ(sql.Run("CREATE TABLE Spread (Id INTEGER, U INTEGER, PRIMARY KEY (Id))").Kind,
              sqlsession::TSQLAnswerKind::Ok);
    for (int32_t from = 0; from < kRows; from += 500) {
      std::string text = "INSERT INTO Spread VALUES ";
      for (int32_t i = from; i < from + 500; ++i) {
        const int32_t id = int32_t((int64_t(i) * 7919) % kRows) + 1;
        text += (i > from ? ", (" : "(") + std::to_string(id) + ", " + std::to_string(uOf(id)) + ")";
      }
      ASSERT_EQ(sql.Run(text).Affected, 500);
    }
    std::unique_ptr<TWYVStatementManager> statement(
        sql.Database().PrepareStatement(u"SELECT Id, U FROM Spread ORDER BY Id"));
    statement->SetWantLiveResult(true);
    std::unique_ptr<TWYVCursor> result(statement->Execute());
    auto* cursor = dynamic_cast<TWYVIndexedLocalCursor*>(result.get());
    ASSERT_NE(cursor, nullptr);
    std::unique_ptr<TWYVCursorRow> row = cursor->CreateRow(/*CreateComputedColumns=*/false);
    int32_t expected = 1;
    for (cursor->First(); !cursor->EoF(); cursor->Next()) {
      cursor->GetCurrentRow(*row, /*LockIt=*/false);
      const int32_t id = row->Values().Items(1)->AsInteger();
      ASSERT_EQ(id, expected);
      ASSERT_EQ(row->Values().Items(2)->AsInteger(), uOf(id)) << id;
      ++expected;
    }
    EXPECT_EQ(expected, kRows + 1);
    // Each row about once: a step that follows the last one on its page
    // asks for one row.
    if (c.InMemory) {
      EXPECT_GT(cursor->RowsPrefetchedAhead(), int64_t(kRows) / 2);
      EXPECT_LT(cursor->RowsPrefetchedAhead(), int64_t(kRows) * 3 / 2);
    } else {
      EXPECT_EQ(cursor->RowsPrefetchedAhead(), 0);
    }
  }
}

// Key ranges walked along the primary key of a table on disk whose runs
// hold its rows (within their budget), stored in another order than the
// key: the range's rows are held as a list (no bitmap tree), and each step
// asks the processor for the rows of the index entries ahead where a run
// holds them. Rows another session updates, deletes and
// inserts ahead of the walk while it stands in the range show at the next
// steps with their new values, the deleted ones not at all.
TEST_F(LiveFilterWalkTest, AKeyRangeOnDiskAsksForTheRowsItsRunsHoldAndSeesAnotherSessionsChanges) {
  constexpr int32_t kRows = 6000;
  Run(u"CREATE TABLE Spread (Id INTEGER, U INTEGER, PRIMARY KEY (Id))");
  // Even Ids only, scattered over the file (7,919 is prime to 6,000).
  std::map<int32_t, int32_t> u;
  std::vector<std::vector<std::u16string>> rows;
  for (int32_t i = 0; i < kRows; ++i) {
    const int32_t id = 2 * (int32_t(int64_t(i) * 7919 % kRows) + 1);
    u[id] = (id * 13) % 1000;
    rows.push_back({FromUtf8(std::to_string(id)), FromUtf8(std::to_string(u[id]))});
  }
  InsertInOneTransaction(u"Spread", rows);
  auto other = localtx::NewSession(*Engine, u"Other");
  TWYVLocalDatabaseManager* otherDb = localtx::OpenDb(*other, u"Shop");
  ASSERT_NE(otherDb, nullptr);
  std::unique_ptr<TWYVCursor> table(Db->OpenTable(u"", u"Spread", /*OpenReadOnly=*/false, /*OpenExclusive=*/false));
  auto* cursor = dynamic_cast<TWYVIndexedLocalCursor*>(table.get());
  ASSERT_NE(cursor, nullptr);
  cursor->SetActiveIndex(0);
  std::unique_ptr<TWYVCursorRow> row = cursor->CreateRow(/*CreateComputedColumns=*/false);
  const int32_t idPos = cursor->CursorColumns().GetCursorColumn(0)->SourceColumn()->Position();
  const int32_t uPos = cursor->CursorColumns().GetCursorColumn(1)->SourceColumn()->Position();
  struct TCase {
    int32_t Low, High;
    // Run by the other session after the walk's third row (empty: none).
    const char16_t* Change;
  };
  const std::vector<TCase> cases = {
      {2001, 2400, u""},
      {4001, 4600, u"UPDATE Spread SET U = U + 5000 WHERE Id BETWEEN 4101 AND 4600 AND Id MOD 3 = 0"},
      {6001, 6500, u"DELETE FROM Spread WHERE Id BETWEEN 6101 AND 6500 AND Id MOD 4 = 0"},
      {8001, 8300, u"INSERT INTO Spread VALUES (8101, 1), (8203, 2), (8299, 3)"},
      {9001, 9600, u"UPDATE Spread SET Id = Id + 1 WHERE Id BETWEEN 9201 AND 9300"},
  };
  TWYVContainedCursorKeyValues low(*cursor), high(*cursor);
  int64_t shown = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Low) + " to " + std::to_string(c.High));
    low.Items(0)->AsInteger(c.Low);
    high.Items(0)->AsInteger(c.High);
    cursor->SetRange(low, high);
    // The range's few rows are listed, not set in the bitmap's tree.
    EXPECT_TRUE(cursor->FilterBitmap().Listed());
    std::vector<std::string> walked;
    int32_t steps = 0;
    for (cursor->First(); !cursor->EoF(); cursor->Next(), ++steps) {
      cursor->GetCurrentRow(*row, /*LockIt=*/false);
      walked.push_back(std::to_string(row->Values().Items(idPos)->AsInteger()) + "|" +
                       std::to_string(row->Values().Items(uPos)->AsInteger()));
      if (steps != 2 || *c.Change == u'\0') continue;
      std::unique_ptr<TWYVStatementManager> statement(otherDb->PrepareStatement(c.Change));
      delete statement->Execute();
      const std::u16string change = c.Change;
      if (change.find(u"UPDATE Spread SET U") == 0) {
        for (auto& [id, value] : u)
          if (id >= 4101 && id <= 4600 && id % 3 == 0) value += 5000;
      } else if (change.find(u"DELETE") == 0) {
        for (int32_t id = 6102; id <= 6500; id += 2)
          if (id % 4 == 0) u.erase(id);
      } else if (change.find(u"INSERT") == 0) {
        u[8101] = 1;
        u[8203] = 2;
        u[8299] = 3;
      } else {
        std::map<int32_t, int32_t> moved;
        for (auto it = u.lower_bound(9201); it != u.end() && it->first <= 9300;) {
          moved[it->first + 1] = it->second;
          it = u.erase(it);
        }
        u.insert(moved.begin(), moved.end());
      }
    }
    std::vector<std::string> expected;
    for (auto it = u.lower_bound(c.Low); it != u.end() && it->first <= c.High; ++it)
      expected.push_back(std::to_string(it->first) + "|" + std::to_string(it->second));
    EXPECT_EQ(walked, expected);
    shown += int64_t(walked.size());
  }
  cursor->CancelRange();
  // Each step after the first of a page asks for one row ahead.
  EXPECT_GT(cursor->RowsHintedInRuns(), shown / 2);
  EXPECT_EQ(cursor->RowsPrefetchedAhead(), 0);
}

// A prepared query run again with another value shows its rows through the
// cursor its last run left (kept for the next run): each run's list takes
// the copies of its own rows, more rows than the last run's, then fewer,
// and each row shows its own values.
TEST_F(LiveFilterWalkTest, APreparedWalkRunAgainShowsEachRunsRowsWithTheirOwnValues) {
  std::unique_ptr<TWYVStatementManager> statement(Db->PrepareStatement(u"SELECT Id, K, D FROM Items WHERE K < ?"));
  for (const int32_t bound : {8, 30, 3, 30}) {
    SCOPED_TRACE("K < " + std::to_string(bound));
    statement->ParamValues().Params(0)->AsInteger(bound);
    std::unique_ptr<TWYVCursor> result(statement->Execute());
    auto* cursor = dynamic_cast<TWYVIndexedLocalCursor*>(result.get());
    ASSERT_NE(cursor, nullptr);
    std::vector<int32_t> expected;
    for (int32_t id = 1; id <= kItemRows; ++id)
      if (KIn(ItemOf(id), 0, bound - 1)) expected.push_back(id);
    std::unique_ptr<TWYVCursorRow> row = cursor->CreateRow(/*CreateComputedColumns=*/false);
    std::vector<int32_t> ids;
    for (cursor->First(); !cursor->EoF(); cursor->Next()) {
      cursor->GetCurrentRow(*row, /*LockIt=*/false);
      const int32_t id = row->Values().Items(1)->AsInteger();
      ids.push_back(id);
      const TItem& item = ItemOf(id);
      ASSERT_EQ(row->Values().Items(2)->AsInteger(), *item.K) << id;
      ASSERT_EQ(row->Values().Items(3)->AsInteger(), item.D) << id;
    }
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(cursor->OrderedRowCount(), int32_t(expected.size()));
  }
}

// A key range set on the active index of a large table shows few rows:
// they are walked along the index between the range's bounds (every key
// there is a shown row), not along a sorted list; rows, order and ends are
// those of the whole index with the range applied, both ways, with NULL
// keys and on a descending index.
TEST_F(LiveFilterWalkTest, AKeyRangeOnTheActiveIndexIsWalkedAlongTheIndexBothWays) {
  const std::vector<TRangeCase> cases = {
      {u"K", 14, 14, [](const TItem& I) { return KIn(I, 14, 14); }},
      {u"K", 40, 44, [](const TItem& I) { return KIn(I, 40, 44); }},
      {u"K", std::nullopt, std::nullopt, [](const TItem& I) { return !I.K; }},
      {u"K", std::nullopt, 1, [](const TItem& I) { return !I.K || KIn(I, 0, 1); }},
      {u"K", 98, 200, [](const TItem& I) { return KIn(I, 98, 99); }},
      {u"K", 101, 200, [](const TItem&) { return false; }},
      {u"D DESC", 20, 10, [](const TItem& I) { return I.D >= 10 && I.D <= 20; }},
      {u"D DESC", 500, 196, [](const TItem& I) { return I.D >= 196; }},
      {u"D DESC", 3, -5, [](const TItem& I) { return I.D <= 3; }},
  };
  for (const TRangeCase& c : cases) {
    SCOPED_TRACE(U8(std::u16string(c.OrderBy) + u" from " + FromUtf8(c.Start ? std::to_string(*c.Start) : "NULL") +
                    u" to " + FromUtf8(c.End ? std::to_string(*c.End) : "NULL")));
    const std::vector<int32_t> expected = Expected(c.OrderBy, c.Shown);
    TWYVIndexedLocalCursor& cursor = Live(u"SELECT Id, K, D FROM Items ORDER BY " + std::u16string(c.OrderBy));
    TWYVContainedCursorKeyValues start(cursor), end(cursor);
    for (auto [key, value] : {std::pair{&start, c.Start}, std::pair{&end, c.End}}) {
      if (value)
        key->Items(0)->AsInteger(*value);
      else
        key->Items(0)->SetNull(true);
    }
    cursor.SetRange(start, end);
    EXPECT_EQ(Walk(cursor, /*Forward=*/true), expected);
    EXPECT_EQ(cursor.OrderedRowCount(), 0);
    ExpectBackwardWalkAndEnds(cursor, expected);
  }
}

// A key range alone on a result without a condition: the filter bitmap is
// the range's own, taken once by the build (not copied again from the
// bound range). Rows deleted, moved out of the range and moved into it
// while the cursor stands in the range are seen by the next step; under a
// condition the range is combined with the condition's rows as before.
TEST_F(LiveFilterWalkTest, AKeyRangeAloneIsTakenOnceAndSeesRowsChangedBetweenSteps) {
  TWYVIndexedLocalCursor& cursor = Live(u"SELECT Id, K, D FROM Items ORDER BY K");
  const int64_t saved = cursor.RangeBitmapCopiesSaved();
  SetIntegerRange(cursor, 40, 44);
  EXPECT_EQ(cursor.RangeBitmapCopiesSaved(), saved + 1);
  EXPECT_TRUE(cursor.FilterIsKeyRange());
  const std::vector<int32_t> before = Expected(u"K", [](const TItem& I) { return KIn(I, 40, 44); });
  ASSERT_GE(before.size(), 5U);
  EXPECT_EQ(Walk(cursor, /*Forward=*/true), before);
  EXPECT_EQ(cursor.FilterRowCount(), int32_t(before.size()));

  cursor.First();
  ASSERT_EQ(CurrentId(cursor), before[0]);
  const auto text = [](int32_t Value) { return FromUtf8(std::to_string(Value)); };
  const int32_t outside = std::find_if(Items.begin(), Items.end(), [](const TItem& I) { return KIn(I, 60, 60); })->Id;
  Change(u"DELETE FROM Items WHERE Id = " + text(before[2]));
  Change(u"UPDATE Items SET K = 90 WHERE Id = " + text(before[3]));
  Change(u"UPDATE Items SET K = 43 WHERE Id = " + text(outside));
  Items.erase(std::find_if(Items.begin(), Items.end(), [&](const TItem& I) { return I.Id == before[2]; }));
  for (TItem& item : Items) {
    if (item.Id == before[3]) item.K = 90;
    if (item.Id == outside) item.K = 43;
  }
  const std::vector<int32_t> expected = Expected(u"K", [](const TItem& I) { return KIn(I, 40, 44); });
  ASSERT_EQ(expected.front(), before[0]);
  std::vector<int32_t> after;
  for (cursor.Next(); !cursor.EoF(); cursor.Next()) after.push_back(CurrentId(cursor));
  EXPECT_EQ(after, std::vector<int32_t>(expected.begin() + 1, expected.end()));
  EXPECT_EQ(cursor.FilterRowCount(), int32_t(expected.size()));
  EXPECT_EQ(Walk(cursor, /*Forward=*/true), expected);
  ExpectBackwardWalkAndEnds(cursor, expected);

  // A condition beside the range: both filters' rows combined.
  TWYVIndexedLocalCursor& filtered = Live(u"SELECT Id, K, D FROM Items WHERE D < 100 ORDER BY K");
  const int64_t combined = filtered.RangeBitmapCopiesSaved();
  SetIntegerRange(filtered, 40, 44);
  EXPECT_EQ(filtered.RangeBitmapCopiesSaved(), combined);
  EXPECT_EQ(Walk(filtered, /*Forward=*/true),
            Expected(u"K", [](const TItem& I) { return KIn(I, 40, 44) && I.D < 100; }));
}

// A key range on the active index shows the rows whose keys lie between
// its bounds, whatever else selects rows beside it: alone (its bounds then
// answer for the filter bitmap inside them), beside a condition on another
// column, beside a condition on the same key (the bitmap both select,
// inside wider bounds) and one that selects none of its rows; both ways,
// ranges ending on the index's first and last keys and past them.
TEST_F(LiveFilterWalkTest, AKeyRangeShowsItsRowsAloneAndBesideOtherConditionsBothWays) {
  const struct {
    const char16_t* Where;
    int32_t Low, High;
    std::function<bool(const TItem&)> Shown;
  } cases[] = {
      {u"", 40, 44, [](const TItem& I) { return KIn(I, 40, 44); }},
      {u"", -10, 3, [](const TItem& I) { return KIn(I, -10, 3); }},
      {u"", 96, 500, [](const TItem& I) { return KIn(I, 96, 500); }},
      {u"", 0, 99, [](const TItem& I) { return KIn(I, 0, 99); }},
      {u"D < 100", 40, 44, [](const TItem& I) { return KIn(I, 40, 44) && I.D < 100; }},
      {u"K BETWEEN 42 AND 60", 40, 44, [](const TItem& I) { return KIn(I, 42, 44); }},
      {u"K >= 43", 40, 44, [](const TItem& I) { return KIn(I, 43, 44); }},
      {u"K = 50", 40, 44, [](const TItem&) { return false; }},
      {u"S = 'fig'", 10, 90, [](const TItem& I) { return KIn(I, 10, 90) && Lower(I.S) == u"fig"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(U8(std::u16string(c.Where) + u" from " + FromUtf8(std::to_string(c.Low)) + u" to " +
                    FromUtf8(std::to_string(c.High))));
    const std::u16string where = *c.Where != 0 ? u" WHERE " + std::u16string(c.Where) : u"";
    TWYVIndexedLocalCursor& cursor = Live(u"SELECT Id, K, D FROM Items" + where + u" ORDER BY K");
    SetIntegerRange(cursor, c.Low, c.High);
    if (*c.Where == 0) {
      EXPECT_TRUE(cursor.KeyRangeShowsItsKeys());
    }
    const std::vector<int32_t> expected = Expected(u"K", c.Shown);
    EXPECT_EQ(Walk(cursor, /*Forward=*/true), expected);
    ExpectBackwardWalkAndEnds(cursor, expected);
  }
}

// A static cursor's key range keeps the rows it showed: a row put inside
// the range after it was made static is not shown, though its key lies
// between the bounds.
TEST_F(LiveFilterWalkTest, AStaticCursorsKeyRangeKeepsItsRows) {
  TWYVIndexedLocalCursor& cursor = Live(u"SELECT Id, K, D FROM Items ORDER BY K");
  SetIntegerRange(cursor, 40, 44);
  const std::vector<int32_t> before = Expected(u"K", [](const TItem& I) { return KIn(I, 40, 44); });
  ASSERT_GE(before.size(), 3U);
  EXPECT_EQ(Walk(cursor, /*Forward=*/true), before);
  cursor.SetStatic(true);
  Change(u"INSERT INTO Items VALUES (1000, 42, 1, 'fig')");
  Change(u"UPDATE Items SET K = 43 WHERE Id = " +
         FromUtf8(std::to_string(
             std::find_if(Items.begin(), Items.end(), [](const TItem& I) { return KIn(I, 60, 60); })->Id)));
  EXPECT_EQ(Walk(cursor, /*Forward=*/true), before);
  ExpectBackwardWalkAndEnds(cursor, before);
}

// A condition that selects under 2 % of the rows gets a range of its rows'
// keys on the active index: the filter bitmap is not ANDed with that
// range's copy of it. Rows moved into and out of the condition by another
// statement are seen by the next walk.
TEST_F(LiveFilterWalkTest, AFewRowsRangeMadeOfTheFilterBitmapLeavesItAsItIs) {
  TWYVIndexedLocalCursor& cursor = Live(u"SELECT Id, K, D FROM Items WHERE K = 14 ORDER BY K");
  EXPECT_GT(cursor.RangeBitmapCopiesSaved(), 0);
  const std::vector<int32_t> before = Expected(u"K", [](const TItem& I) { return KIn(I, 14, 14); });
  ASSERT_GE(before.size(), 2U);
  EXPECT_EQ(Walk(cursor, /*Forward=*/true), before);
  EXPECT_EQ(cursor.FilterRowCount(), int32_t(before.size()));
  const int32_t outside = std::find_if(Items.begin(), Items.end(), [](const TItem& I) { return KIn(I, 15, 15); })->Id;
  const int64_t saved = cursor.RangeBitmapCopiesSaved();
  Change(u"UPDATE Items SET K = 14 WHERE Id = " + FromUtf8(std::to_string(outside)));
  Change(u"UPDATE Items SET K = 13 WHERE Id = " + FromUtf8(std::to_string(before[0])));
  for (TItem& item : Items) {
    if (item.Id == outside) item.K = 14;
    if (item.Id == before[0]) item.K = 13;
  }
  const std::vector<int32_t> expected = Expected(u"K", [](const TItem& I) { return KIn(I, 14, 14); });
  EXPECT_EQ(Walk(cursor, /*Forward=*/true), expected);
  EXPECT_GT(cursor.RangeBitmapCopiesSaved(), saved);
  EXPECT_EQ(cursor.FilterRowCount(), int32_t(expected.size()));
  ExpectBackwardWalkAndEnds(cursor, expected);
}

// A selection small enough to get a key range on the active index (under
// 2 % of the rows), whose range's keys the filter mostly shows, lists the
// shown rows in the index's own order from the range's entries, NULL keys
// of a unique index among them: no row is read for its key. A range whose
// keys the filter mostly leaves out, or a larger selection (no range), has
// the shown rows' keys read and sorted. Every list gives the rows of the
// walk along the index.
TEST_F(LiveFilterWalkTest, TheRowsOfARangeAreListedInTheIndexOrderEqualUniqueKeysAmongThem) {
  Run(u"CREATE TABLE U (Id INTEGER, V INTEGER, W INTEGER, PRIMARY KEY (Id), CONSTRAINT UV UNIQUE (V))");
  struct TRow {
    int32_t Id;
    std::optional<int32_t> V;
    int32_t W;
  };
  std::vector<TRow> table;
  std::vector<std::vector<std::u16string>> rows;
  constexpr int32_t kRows = 2000;
  for (int32_t i = 0; i < kRows; ++i) {
    const TRow row{(i * 37) % kRows + 1, i % 200 == 0 ? std::nullopt : std::optional<int32_t>((i * 53) % kRows),
                   i % 10};
    table.push_back(row);
    rows.push_back({FromUtf8(std::to_string(row.Id)), row.V ? FromUtf8(std::to_string(*row.V)) : u"null",
                    FromUtf8(std::to_string(row.W))});
  }
  Insert(u"U", rows);
  const auto rowOf = [&](int32_t Id) {
    return *std::find_if(table.begin(), table.end(), [&](const TRow& R) { return R.Id == Id; });
  };
  const auto vIn = [](const TRow& R, int32_t Low, int32_t High) { return R.V && *R.V >= Low && *R.V <= High; };
  struct TCase {
    const char16_t* Where;
    const char16_t* OrderBy;
    bool KeysRead;
    std::function<bool(const TRow&)> Shown;
  };
  const std::vector<TCase> cases = {
      {u"V IS NULL OR V < 20", u"V", false, [&](const TRow& R) { return !R.V || vIn(R, 0, 19); }},
      {u"V IS NULL", u"V", false, [&](const TRow& R) { return !R.V; }},
      {u"Id BETWEEN 100 AND 129", u"", false, [&](const TRow& R) { return R.Id >= 100 && R.Id <= 129; }},
      {u"V BETWEEN 1500 AND 1529", u"V", false, [&](const TRow& R) { return vIn(R, 1500, 1529); }},
      {u"V IN (5, 1700) OR V BETWEEN 800 AND 809", u"V", true,
       [&](const TRow& R) { return vIn(R, 5, 5) || vIn(R, 1700, 1700) || vIn(R, 800, 809); }},
      {u"V IS NULL OR V < 100", u"V", true, [&](const TRow& R) { return !R.V || vIn(R, 0, 99); }},
  };
  for (const TCase& c : cases) {
    const std::u16string orderBy = c.OrderBy;
    SCOPED_TRACE(U8(std::u16string(c.Where) + u" ORDER BY " + orderBy));
    // The walk along every key of the index, the rows Shown accepts kept.
    std::u16string all = u"SELECT Id FROM U";
    if (!orderBy.empty()) all += u" ORDER BY " + orderBy;
    std::vector<int32_t> expected;
    for (int32_t id : Walk(Live(all), /*Forward=*/true, kRows))
      if (c.Shown(rowOf(id))) expected.push_back(id);
    ASSERT_GT(expected.size(), size_t(8));
    std::u16string text = u"SELECT Id FROM U WHERE " + std::u16string(c.Where);
    if (!orderBy.empty()) text += u" ORDER BY " + orderBy;
    TWYVIndexedLocalCursor& cursor = Live(text);
    EXPECT_EQ(Walk(cursor, /*Forward=*/true), expected);
    EXPECT_EQ(cursor.OrderedRowCount(), int32_t(expected.size()));
    EXPECT_EQ(cursor.OrderedKeysRead(), c.KeysRead ? int64_t(expected.size()) : 0);
    ExpectBackwardWalkAndEnds(cursor, expected);
    // A step from a row the cursor was put on finds its place in the list.
    cursor.First();
    cursor.Next();
    cursor.Next();
    const int32_t middle = CurrentId(cursor);
    cursor.Prior();
    EXPECT_EQ(CurrentId(cursor), expected[1]);
    cursor.Next();
    EXPECT_EQ(CurrentId(cursor), middle);
  }
}

// A key range of rows stored in another order over a table whose file on
// disk outgrows its row cache: the range's rows are read in file order,
// rows lying near each other in one read straight into their copies,
// instead of a read per row's run. The rows come in key order both ways
// with their values: changed and deleted rows as the change left them,
// before and after the read, rows a transaction holds in its cache with
// its own values.
TEST_F(LiveFilterWalkTest, AKeyRangeOfScatteredRowsPastTheRowCacheIsReadInFileOrder) {
  constexpr int32_t kRows = 24000;
  Run(u"CREATE TABLE Spread (Id INTEGER, U INTEGER, Pad VARCHAR(24), PRIMARY KEY (Id)) MAX ROW BUFFER SIZE 65536");
  std::vector<int32_t> u(kRows + 1);
  std::vector<std::u16string> pad(kRows + 1);
  std::vector<bool> gone(kRows + 1, false);
  // Where each Id's row is stored (rows are numbered as inserted).
  std::vector<int32_t> rowOf(kRows + 1);
  std::vector<std::vector<std::u16string>> rows;
  // Ids in a scattered order (7,919 is prime to 24,000): a range's rows
  // lie all over the file.
  for (int32_t i = 0; i < kRows; ++i) {
    const int32_t id = int32_t(int64_t(i) * 7919 % kRows) + 1;
    rowOf[size_t(id)] = i + 1;
    u[size_t(id)] = (id * 13) % 1000;
    pad[size_t(id)] = u"pad" + FromUtf8(std::to_string(id));
    rows.push_back({FromUtf8(std::to_string(id)), FromUtf8(std::to_string(u[size_t(id)])), pad[size_t(id)]});
  }
  InsertInOneTransaction(u"Spread", rows);
  struct TCase {
    int32_t Low, High;
    // A statement run before the range is read (empty: none), and one
    // run in a transaction around the read (its rows held by the cache).
    const char16_t* Before;
    const char16_t* InTransaction;
  };
  const std::vector<TCase> cases = {
      {5001, 5300, u"", u""},
      {12001, 12400, u"UPDATE Spread SET U = U + 5000, Pad = 'new' || Pad WHERE Id BETWEEN 12001 AND 12400 AND Id MOD 3 = 0",
       u""},
      {20001, 20350, u"DELETE FROM Spread WHERE Id BETWEEN 20001 AND 20350 AND Id MOD 4 = 1", u""},
      {101, 400, u"", u"UPDATE Spread SET U = U + 7000 WHERE Id BETWEEN 101 AND 400 AND Id MOD 5 = 0"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Low) + " to " + std::to_string(c.High));
    const std::u16string before = c.Before, inTransaction = c.InTransaction;
    if (!before.empty()) Change(before);
    for (int32_t id = c.Low; id <= c.High; ++id) {
      if (before.find(u"UPDATE") == 0 && id % 3 == 0) {
        u[size_t(id)] += 5000;
        pad[size_t(id)] = u"new" + pad[size_t(id)];
      }
      if (before.find(u"DELETE") == 0 && id % 4 == 1) gone[size_t(id)] = true;
    }
    if (!inTransaction.empty()) {
      Db->StartTransaction({}, -1);
      Change(inTransaction);
    }
    std::vector<std::string> expected;
    std::vector<int32_t> expectedIds;
    for (int32_t id = c.Low; id <= c.High; ++id) {
      if (gone[size_t(id)]) continue;
      const int32_t shownU = u[size_t(id)] + (!inTransaction.empty() && id % 5 == 0 ? 7000 : 0);
      expected.push_back(std::to_string(id) + "|" + std::to_string(shownU) + "|" + U8(pad[size_t(id)]));
      expectedIds.push_back(id);
    }
    const std::u16string text = u"SELECT Id, U, Pad FROM Spread WHERE Id BETWEEN " +
                                FromUtf8(std::to_string(c.Low)) + u" AND " + FromUtf8(std::to_string(c.High));
    TWYVIndexedLocalCursor& cursor = Live(text);
    TWYVRowsetManager& file = *cursor.TableManager().RowsetManager();
    ASSERT_TRUE(file.ReadsByNumberReadTheFile()) << "the rows fit within the row cache";
    const int64_t reads = file.Reads();
    const int64_t fileOrderReads = file.FileOrderReads();
    std::set<int32_t> runs;
    for (int32_t id : expectedIds) runs.insert(file.Runs().RunOf(rowOf[size_t(id)]));
    EXPECT_EQ(Rows(cursor), expected);
    EXPECT_EQ(cursor.OrderedRowCount(), int32_t(expectedIds.size()));
    // The rows of some 200 runs spread over the file, in a few reads.
    EXPECT_LE(file.Reads() - reads, int64_t(runs.size() / 8)) << runs.size() << " runs";
    EXPECT_GT(file.FileOrderReads(), fileOrderReads);
    ExpectBackwardWalkAndEnds(cursor, expectedIds);
    if (!inTransaction.empty()) Db->Rollback();
  }
}

// A walk along the key of rows stored in another order, through a file on
// disk far larger than its row cache, where the system takes reads in
// batches: each stretch reads its rows' own bytes (with only the short
// gaps between near neighbours), the pieces handed to the system together
// in one call, never the stretches of the file between the rows. The rows
// come in key order with their values.
TEST_F(LiveFilterWalkTest, AWalkOverScatteredRowsReadsOnlyTheirBytesABatchAStretch) {
  if (!platform::BatchedReadsAvailable()) GTEST_SKIP() << "the system takes no batches of reads here";
  constexpr int32_t kRows = 24000;
  Run(u"CREATE TABLE Broad (Id INTEGER, U INTEGER, Pad VARCHAR(40), PRIMARY KEY (Id)) MAX ROW BUFFER SIZE 65536");
  std::vector<std::vector<std::u16string>> rows;
  const auto padOf = [](int32_t Id) {
    return std::u16string(20, char16_t(u'a' + Id % 26)) + FromUtf8(std::to_string(Id));
  };
  for (int32_t i = 0; i < kRows; ++i) {
    const int32_t id = int32_t(int64_t(i) * 7919 % kRows) + 1;
    rows.push_back({FromUtf8(std::to_string(id)), FromUtf8(std::to_string(id % 977)), padOf(id)});
  }
  InsertInOneTransaction(u"Broad", rows);
  // The table's file, as the walk's statement finds it (a result is read
  // as it opens).
  TWYVRowsetManager& file = *Live(u"SELECT Id FROM Broad WHERE Id = 1").TableManager().RowsetManager();
  ASSERT_TRUE(file.ReadsByNumberReadTheFile()) << "the rows fit within the row cache";
  const int64_t fileOrderReads = file.FileOrderReads();
  const int64_t pieces = file.FileOrderPieces();
  const int64_t bytes = file.BytesRead();
  const int64_t reads = file.Reads();
  TWYVIndexedLocalCursor& cursor = Live(u"SELECT Id, U, Pad FROM Broad ORDER BY Id");
  ASSERT_EQ(cursor.TableManager().RowsetManager(), &file);
  std::unique_ptr<TWYVCursorRow> row = cursor.CreateRow(/*CreateComputedColumns=*/false);
  // The first two stretches (64 rows, then 128): rows some 40 and 20 KiB
  // apart on average.
  constexpr int32_t kWalked = 190;
  cursor.First();
  for (int32_t id = 1; id <= kWalked; ++id, cursor.Next()) {
    ASSERT_FALSE(cursor.EoF()) << id;
    cursor.GetCurrentRow(*row, /*LockIt=*/false);
    ASSERT_EQ(row->Values().Items(1)->AsInteger(), id);
    ASSERT_EQ(row->Values().Items(2)->AsInteger(), id % 977) << id;
    ASSERT_EQ(row->Values().Items(3)->AsString(), padOf(id)) << id;
  }
  EXPECT_GT(cursor.StretchRowsShown(), int64_t(kWalked / 2));
  // A call a stretch (the walk's steps made three: 64, 128 and 256 rows),
  // and the rows' own bytes with gaps of at most 4 KiB (reading through
  // gaps of up to 64 KiB read most of the file for each stretch); besides
  // those, only First's row is read.
  EXPECT_LE(file.FileOrderReads() - fileOrderReads, 3);
  EXPECT_GE(file.FileOrderPieces() - pieces, int64_t(kWalked / 2));
  EXPECT_LE(file.Reads() - reads, 4);
  EXPECT_LE(file.BytesRead() - bytes, int64_t(64 + 128 + 256) * (int64_t(file.BufferSize()) + 4096))
      << "rows of " << file.BufferSize() << " bytes";
}

// A list of many rows whose integer keys spread over negative and
// positive numbers, with duplicates and NULLs: its keys are sorted by
// their bytes, not compared, and its copies of the rows take whole pages.
// The rows come as the walk along the whole index shows them, equal keys
// in the index's own order, ascending and descending, both ways.
TEST_F(LiveFilterWalkTest, ManyRowsOfWideIntegerKeysAreSortedByTheirBytesInTheIndexOrder) {
  constexpr int32_t kRows = 20000;
  Run(u"CREATE TABLE Wide (Id INTEGER, G INTEGER, V INTEGER, Pad VARCHAR(250), PRIMARY KEY (Id))");
  Run(u"CREATE INDEX ByV ON Wide (V)");
  Run(u"CREATE INDEX ByVDown ON Wide (V DESC)");
  std::vector<int32_t> groupOf(kRows + 1);
  std::vector<std::vector<std::u16string>> rows;
  for (int32_t i = 0; i < kRows; ++i) {
    const int32_t id = int32_t(int64_t(i) * 7919 % kRows) + 1;
    groupOf[size_t(id)] = i % 4;
    // About 6,000 values from -1.07e9 to 1.07e9 (every byte of the
    // number's low four differs), a NULL every 29th row.
    const int64_t v = (int64_t(i) * 104729 % 6007 - 3003) * 357913;
    rows.push_back({FromUtf8(std::to_string(id)), FromUtf8(std::to_string(i % 4)),
                    i % 29 == 0 ? u"null" : FromUtf8(std::to_string(v)), u"p"});
  }
  InsertInOneTransaction(u"Wide", rows);
  for (const char16_t* orderBy : {u"V", u"V DESC"}) {
    for (int32_t group : {0, 3}) {
      const std::u16string order = orderBy;
      SCOPED_TRACE(U8(order) + " group " + std::to_string(group));
      std::vector<int32_t> expected;
      for (int32_t id : Walk(Live(u"SELECT Id FROM Wide ORDER BY " + order), /*Forward=*/true, kRows * 2))
        if (groupOf[size_t(id)] == group) expected.push_back(id);
      ASSERT_EQ(expected.size(), size_t(kRows / 4));
      TWYVIndexedLocalCursor& cursor =
          Live(u"SELECT Id FROM Wide WHERE G = " + FromUtf8(std::to_string(group)) + u" ORDER BY " + order);
      EXPECT_EQ(Walk(cursor, /*Forward=*/true, kRows * 2), expected);
      EXPECT_EQ(cursor.OrderedRowCount(), int32_t(expected.size()));
      EXPECT_TRUE(cursor.OrderedKeysSortedByBytes());
      EXPECT_TRUE(cursor.OrderedImagesPaged());
      ExpectBackwardWalkAndEnds(cursor, expected);
    }
  }
}

}  // namespace
}  // namespace wyv
