// The cursor's navigators over a real table: filtered moves walk only the
// set bits with the BOF and EOF of each move, read-ahead follows the run
// of set bits, a filtered walk reads no other row, the key range counts only
// on the active index and a restricted key without a key is beyond it.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "engine/foundation/files/wyvmemfilemgr.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/local/exec/cursor/wyvcursorindexnav.h"
#include "engine/local/exec/cursor/wyvcursorrowsetnav.h"
#include "engine/local/storage/index/wyvindexkeyvalues.h"
#include "exec/localcursortestsupport.h"
#include "tests/support/files.h"

namespace wyv {
namespace {

using cursortest::CursorTable;
using cursortest::RuleFilterMaker;
using cursortest::SelectRows;
using cursortest::TestCursor;

class CursorNavigatorTest : public ::testing::Test {
 protected:
  testfiles::TempDirectory Dir;
  RuleFilterMaker Maker;
};

// A move of the rows navigator and what it leaves.
enum Move { mFirst, mLast, mNext, mPrior };

struct MoveCase {
  const char* Name;
  std::set<int32_t> Selected;  // empty with Filtered: nothing selected
  bool Filtered;
  std::vector<Move> Moves;
  int32_t Row;
  bool BOF;
  bool EOF_;
  bool Result;  // of the last move
};

TEST_F(CursorNavigatorTest, MovesOverTheFilterBitmap) {
  const MoveCase cases[] = {
      {"empty filter: First", {}, true, {mFirst}, 0, true, true, false},
      {"empty filter: Last", {}, true, {mLast}, 0, true, true, false},
      {"empty filter: Next", {}, true, {mNext}, 0, true, true, false},
      {"empty filter: Prior", {}, true, {mPrior}, 0, true, true, false},
      {"First sets BOF on a row", {3, 5, 8}, true, {mFirst}, 3, true, false, true},
      {"Last sets EOF on a row", {3, 5, 8}, true, {mLast}, 8, false, true, true},
      {"Next between set bits", {3, 5, 8}, true, {mFirst, mNext}, 5, false, false, true},
      {"Next past the last keeps it with EOF", {3, 5, 8}, true, {mLast, mNext}, 8, false, true, false},
      {"Prior between set bits", {3, 5, 8}, true, {mLast, mPrior}, 5, false, false, true},
      {"Prior before the first keeps it with BOF", {3, 5, 8}, true, {mFirst, mPrior}, 3, true, false, false},
      {"a single row: First then Next", {10}, true, {mFirst, mNext}, 10, false, true, false},
      {"unfiltered First", {}, false, {mFirst}, 1, true, false, true},
      {"unfiltered Next past the end", {}, false, {mLast, mNext}, 10, false, true, false},
  };
  CursorTable t(FromUtf8(Dir.Path()), 10);
  for (const MoveCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto cursor = t.OpenCursor(&Maker);
    if (c.Filtered) SelectRows(*cursor, [&](int32_t n) { return c.Selected.count(n) != 0; });
    TWYVCursorRowsetNavigator& nav = cursor->RowsetNavigator();
    bool result = false;
    for (Move m : c.Moves) {
      bool changes = false;
      switch (m) {
        case mFirst: result = nav.First(changes); break;
        case mLast: result = nav.Last(changes); break;
        case mNext: result = nav.Next(changes); break;
        case mPrior: result = nav.Prior(changes); break;
      }
      ASSERT_FALSE(changes);
    }
    EXPECT_EQ(nav.GetRowNumber(), c.Row);
    EXPECT_EQ(nav.BoF(), c.BOF);
    EXPECT_EQ(nav.EoF(), c.EOF_);
    EXPECT_EQ(result, c.Result);
  }
}

TEST_F(CursorNavigatorTest, FilteredSearchFindsOnlySelectedRows) {
  CursorTable t(FromUtf8(Dir.Path()), 10);
  auto cursor = t.OpenCursor(&Maker);
  SelectRows(*cursor, [](int32_t n) { return n % 2 == 0; });
  TWYVCursorRowsetNavigator& nav = cursor->RowsetNavigator();
  auto row = cursor->CreateRow(false);
  struct Case {
    int32_t Id;
    int32_t Result;
    int32_t Row;
    bool EOF_;
  };
  // Row n holds Id n: odd rows are filtered out, so Id 3 is not found and
  // the last selected row stays with EOF.
  for (const Case& c : {Case{4, 0, 4, false}, Case{3, 1, 10, true}, Case{10, 0, 10, false}}) {
    SCOPED_TRACE(c.Id);
    t.S.Manager().ReadRowByNumber(c.Id, t.S.Manager().RowsetNavigator()->Row());
    TWYVRowValues& values = t.S.Manager().RowsetNavigator()->RowValues();
    bool changes = false;
    EXPECT_EQ(nav.Search(values, 0, false, changes), c.Result);
    EXPECT_EQ(nav.GetRowNumber(), c.Row);
    EXPECT_EQ(nav.EoF(), c.EOF_);
  }
}

TEST_F(CursorNavigatorTest, ReadAheadFollowsTheRunOfSetBits) {
  CursorTable t(FromUtf8(Dir.Path()), 20);
  auto cursor = t.OpenCursor(&Maker);
  TWYVCursorRowsetNavigator& nav = cursor->RowsetNavigator();
  EXPECT_EQ(nav.GetReadAhead(3, ndForward, 16), 16) << "unfiltered: the cursor's maximum";
  SelectRows(*cursor, [](int32_t n) { return (n >= 3 && n <= 6) || n == 9 || n == 12; });
  struct Case {
    int32_t Start;
    int32_t Direction;
    int32_t Max;
    int32_t Expected;
  };
  const Case cases[] = {
      {3, ndForward, 16, 4}, {4, ndForward, 16, 3}, {3, ndForward, 2, 2}, {9, ndForward, 16, 1},
      {6, ndBackward, 16, 4}, {5, ndBackward, 16, 3}, {12, ndBackward, 16, 1}, {5, 0, 16, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Start << "/" << c.Direction);
    EXPECT_EQ(nav.GetReadAhead(c.Start, c.Direction, c.Max), c.Expected);
  }
}

// Rows are read in page-sized runs of the file: a filtered walk reads the
// runs that hold selected rows, each once, and none other.
TEST_F(CursorNavigatorTest, FilteredWalkReadsOnlyTheRunsOfSelectedRows) {
  const std::u16string path = FromUtf8(Dir.Path());
  { CursorTable writer(path, 2000); }
  // A new session starts with an empty cache.
  CursorTable t(path, 0);
  auto cursor = t.OpenCursor(&Maker);
  // Groups of three rows every 500 rows.
  const auto selected = [](int32_t n) { return n % 500 < 3 && n > 0; };
  SelectRows(*cursor, selected);
  TWYVRowsetManager& rows = *t.S.Manager().RowsetManager();
  const int64_t before = rows.BytesRead();
  int32_t seen = 0;
  cursor->First();
  while (cursor->RowNumber() > 0) {
    ++seen;
    const int32_t at = cursor->RowNumber();
    cursor->Next();
    if (cursor->RowNumber() == at) break;
  }
  EXPECT_EQ(seen, cursor->RowCount());
  EXPECT_EQ(seen, 2 + 3 * 3 + 1);  // 1, 2; 500k .. 500k + 2; 2000
  const TWYVTableFileRuns& runs = rows.Runs();
  ASSERT_TRUE(runs.Configured());
  ASSERT_LT(runs.RunBuffers(), 500);  // the groups lie in runs of their own
  std::set<int32_t> read;
  for (int32_t n = 1; n <= 2000; ++n)
    if (selected(n)) read.insert(runs.RunOf(n));
  int64_t expected = 0;
  for (int32_t r : read) expected += std::min(runs.RunBuffers(), 2000 - runs.FirstNumberOf(r) + 1);
  EXPECT_EQ(read.size(), 5u);
  EXPECT_EQ(rows.BytesRead() - before, expected * rows.BufferSize());
}

// A dense selection (every tenth row) has rows in nearly every run: the
// walk reads the file a read's length at a time, not a call per run, and
// shows the same rows.
TEST_F(CursorNavigatorTest, DenseFilteredWalkReadsWholeReads) {
  const std::u16string path = FromUtf8(Dir.Path());
  { CursorTable writer(path, 2000); }
  // A budget whose read-ahead reaches a whole read's length.
  CursorTable t(path, 0, false, [](tablemgrtest::TableSession& S) { S.Table->SetMaxRowBufferSize(8 << 20); });
  auto cursor = t.OpenCursor(&Maker);
  const auto selected = [](int32_t n) { return n % 10 == 3; };
  SelectRows(*cursor, selected);
  TWYVRowsetManager& rows = *t.S.Manager().RowsetManager();
  const int64_t reads = rows.Reads();
  std::vector<int32_t> seen;
  cursor->First();
  while (cursor->RowNumber() > 0) {
    seen.push_back(cursor->RowNumber());
    const int32_t at = cursor->RowNumber();
    cursor->Next();
    if (cursor->RowNumber() == at) break;
  }
  std::vector<int32_t> expected;
  for (int32_t n = 1; n <= 2000; ++n)
    if (selected(n)) expected.push_back(n);
  EXPECT_EQ(seen, expected);
  const TWYVTableFileRuns& runs = rows.Runs();
  ASSERT_TRUE(runs.Configured());
  const int32_t runCount = runs.RunOf(2000) + 1;
  // Run by run, one call each; a read's length at a time, a few.
  EXPECT_LE(rows.Reads() - reads, std::max(2, runCount / 4)) << runCount;
}

// An unfiltered walk forwards reads the file a read's length at a time
// (about WYV_MAX_READ_RUN bytes) whatever the budget, and shows every row:
// a small budget (a statement's result, a small joined table) counts few
// row objects to read ahead, and its walk read a run or two per call.
TEST_F(CursorNavigatorTest, UnfilteredWalkReadsWholeReadsWhateverTheBudget) {
  struct Case {
    const char* Name;
    int32_t Budget;
  };
  const Case cases[] = {{"small budget", 256 << 10}, {"large budget", 8 << 20}};
  const std::u16string path = FromUtf8(Dir.Path());
  constexpr int32_t kRows = 3000;
  { CursorTable writer(path, kRows); }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new session starts with an empty cache.
    CursorTable t(path, 0, false, [&](tablemgrtest::TableSession& S) { S.Table->SetMaxRowBufferSize(c.Budget); });
    auto cursor = t.OpenCursor(&Maker);
    TWYVRowsetManager& rows = *t.S.Manager().RowsetManager();
    const TWYVTableFileRuns& runs = rows.Runs();
    ASSERT_TRUE(runs.Configured());
    const int32_t runsPerRead = std::clamp(WYV_MAX_READ_RUN / runs.RunBytes(), 1, std::max(1, runs.MaxRuns() / 2));
    ASSERT_GT(runsPerRead, 4);
    TWYVCursorRowsetNavigator& nav = cursor->RowsetNavigator();
    const int64_t reads = rows.Reads();
    int32_t seen = 0;
    bool changes = false;
    for (bool more = nav.First(changes); more; more = nav.Next(changes)) EXPECT_EQ(nav.GetRowNumber(), ++seen);
    ASSERT_FALSE(changes);
    EXPECT_EQ(seen, kRows);
    const int32_t runCount = runs.RunOf(kRows) + 1;
    EXPECT_LE(rows.Reads() - reads, (runCount + runsPerRead - 1) / runsPerRead + 1)
        << runCount << " runs, " << rows.MaxReadAheadBuffers() << " rows read ahead by objects";
  }
}

// A forward walk over scattered selected rows of a table kept in memory
// asks the processor for the images of the rows ahead before it reads
// them, a walk started again after one left halfway as well; one on disk
// asks for those a run it read holds (not those of runs still to be read).
// Either shows the selected rows.
TEST_F(CursorNavigatorTest, ForwardWalkPrefetchesTheSelectedRowsAhead) {
  struct Case {
    const char* Name;
    bool InMemory;
    int32_t Walks;  // the first of two leaves at row 1500
  };
  const Case cases[] = {
      {"in memory", true, 1},
      {"in memory, walked again after half a walk", true, 2},
      {"on disk", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TWYVMemoryFileManager memory(nullptr);
    testfiles::TempDirectory dir;
    tablemgrtest::TableShape shape;
    if (c.InMemory) shape.SharedFiles = &memory;
    const std::u16string path = c.InMemory ? std::u16string(u"Mem") : FromUtf8(dir.Path());
    // Written by one session, read by another (whose cache holds no row).
    CursorTable writer(path, 3000, false, {}, ltShared, shape);
    CursorTable t(path, 0, false, {}, ltShared, shape);
    auto cursor = t.OpenCursor(&Maker);
    const auto selected = [](int32_t n) { return n % 7 == 2; };
    SelectRows(*cursor, selected);
    TWYVCursorRowsetNavigator& nav = cursor->RowsetNavigator();
    std::vector<int32_t> expected;
    for (int32_t n = 1; n <= 3000; ++n)
      if (selected(n)) expected.push_back(n);
    for (int32_t walk = 1; walk <= c.Walks; ++walk) {
      SCOPED_TRACE(walk);
      const int64_t before = nav.RowsPrefetched();
      std::vector<int32_t> seen;
      bool changes = false;
      const bool half = walk < c.Walks;
      for (bool more = nav.First(changes); more && !(half && nav.GetRowNumber() > 1500); more = nav.Next(changes))
        seen.push_back(nav.GetRowNumber());
      ASSERT_FALSE(changes);
      if (half) continue;
      EXPECT_EQ(seen, expected);
      const int64_t prefetched = nav.RowsPrefetched() - before;
      if (c.InMemory) {
        // All but the first few, whose images the walk had not looked up yet.
        EXPECT_GE(prefetched, int64_t(expected.size()) - 16);
      } else {
        // The rows of runs not read yet when asked for are not (about half
        // of them in this walk of a cache that held no row).
        ASSERT_TRUE(t.S.Manager().RowsetManager()->Runs().Configured());
        EXPECT_GE(prefetched, int64_t(expected.size()) / 3);
        EXPECT_LE(prefetched, int64_t(expected.size()));
      }
    }
  }
}

// --- Index navigator --------------------------------------------------------------------

class CursorIndexNavigatorTest : public CursorNavigatorTest {
 protected:
  void SetUp() override {
    T = std::make_unique<CursorTable>(FromUtf8(Dir.Path()), 10, /*RefIndex=*/true);
    Cursor = T->OpenCursor();
    const TWYVIndexKeyDef& def = T->S.Manager().IndexDef(1);
    Start = std::make_unique<TWYVContainedIndexKeyValues>(def);
    End = std::make_unique<TWYVContainedIndexKeyValues>(def);
    Key = std::make_unique<TWYVContainedIndexKeyValues>(def);
    Start->Items(0)->AsInteger(30);
    End->Items(0)->AsInteger(60);
  }
  std::unique_ptr<CursorTable> T;
  std::unique_ptr<TestCursor> Cursor;
  std::unique_ptr<TWYVContainedIndexKeyValues> Start, End, Key;
};

TEST_F(CursorIndexNavigatorTest, RangeCountsOnlyOnTheActiveIndex) {
  struct Case {
    const char* Name;
    bool Range;
    int32_t Active;
    int32_t Navigator;
    int32_t KeyValue;  // -1: no key
    int32_t Expected;
  };
  const Case cases[] = {
      {"no range", false, 1, 1, 10, 0},
      {"before the start", true, 1, 1, 20, -1},
      {"at the start", true, 1, 1, 30, 0},
      {"inside", true, 1, 1, 45, 0},
      {"at the end", true, 1, 1, 60, 0},
      {"past the end", true, 1, 1, 70, 1},
      {"missing key", true, 1, 1, -1, -1},
      {"range on another index than the active one", true, 0, 1, 70, 0},
      {"navigator of a non-active index", true, 1, 0, 70, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Cursor->Active = c.Active;
    Cursor->RangeStart = c.Range ? Start.get() : nullptr;
    Cursor->RangeEnd = c.Range ? End.get() : nullptr;
    Key->Items(0)->AsInteger(c.KeyValue);
    TWYVCursorIndexNavigator& nav = Cursor->IndexNavigator(c.Navigator);
    EXPECT_EQ(nav.CompareToRange(c.KeyValue < 0 ? nullptr : Key.get()), c.Expected);
  }
}

TEST_F(CursorIndexNavigatorTest, RestrictedKey) {
  TWYVCursorIndexNavigator& nav = Cursor->IndexNavigator(1);
  Key->Items(0)->AsInteger(40);
  EXPECT_EQ(nav.CompareToRestrictedKey(Key.get()), 0) << "no restricted key";
  EXPECT_EQ(nav.CompareToRestrictedKey(nullptr), 0) << "no restricted key, no key";
  TWYVContainedIndexKeyValues search(T->S.Manager().IndexDef(1));
  search.Items(0)->AsInteger(40);
  nav.SetRestrictedKey(1, search, true, 0);
  EXPECT_TRUE(nav.GetRestrictedKey());
  EXPECT_TRUE(nav.RestrictedCaseInsensitive());
  EXPECT_EQ(nav.CompareToRestrictedKey(nullptr), 1) << "restricted key without key";
  EXPECT_EQ(nav.CompareToRestrictedKey(Key.get()), 0);
  Key->Items(0)->AsInteger(50);
  EXPECT_EQ(nav.CompareToRestrictedKey(Key.get()), 1);
  Key->Items(0)->AsInteger(30);
  EXPECT_EQ(nav.CompareToRestrictedKey(Key.get()), -1);
  // A restricted search finds the key and nothing past it.
  bool changes = false;
  EXPECT_EQ(nav.Search(search, 0, false, changes), 0);
  EXPECT_EQ(nav.GetRowNumber(), 4);
  EXPECT_FALSE(nav.Next(changes));
  EXPECT_EQ(nav.GetRowNumber(), 4);
  nav.ClearRestrictedKey();
  EXPECT_FALSE(nav.GetRestrictedKey());
  EXPECT_FALSE(nav.RestrictedCaseInsensitive());
  EXPECT_EQ(nav.CompareToRestrictedKey(nullptr), 0);
}

TEST_F(CursorIndexNavigatorTest, FilteredRowsAreNotValidOnAnIndex) {
  RuleFilterMaker maker;
  auto cursor = T->OpenCursor(&maker);
  SelectRows(*cursor, [](int32_t n) { return n == 2 || n == 7; });
  TWYVCursorIndexNavigator& nav = cursor->IndexNavigator(1);
  bool changes = false;
  EXPECT_TRUE(nav.First(changes));
  EXPECT_EQ(nav.GetRowNumber(), 2);
  EXPECT_TRUE(nav.Next(changes));
  EXPECT_EQ(nav.GetRowNumber(), 7);
  EXPECT_FALSE(nav.Next(changes));
  EXPECT_EQ(nav.GetRowNumber(), 7);
}

}  // namespace
}  // namespace wyv
