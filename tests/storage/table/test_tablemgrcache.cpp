// One cache budget for a table's rows and index pages: the rows file's runs
// of file bytes hold what the index file's cache leaves unused of its
// share, and give it back as the index pages come in; neither file ever
// holds more than its own share plus what the other leaves, and the two
// together stay within the sum of the shares.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "engine/foundation/text/wyvutf8.h"
#include "engine/local/storage/index/wyvindexmgr.h"
#include "engine/local/storage/rows/wyvrowsetnav.h"
#include "engine/local/storage/rows/wyvrowsfile.h"
#include "engine/local/storage/rows/wyvrowsfilevalues.h"
#include "tests/support/files.h"
#include "tests/support/tablemgr.h"
#include "tests/support/tablemgrrows.h"

namespace wyv {
namespace {

TEST(TableCacheBudgetTest, TheRowsRunsHoldWhatTheIndexLeavesAndGiveItBackAsTheIndexFills) {
  testfiles::TempDirectory dir;
  tablemgrtest::TableSession s(FromUtf8(dir.Path()));
  constexpr int32_t kShare = 64 * 1024;
  s.Table->SetMaxRowBufferSize(kShare);
  s.Table->SetMaxIndexBufferSize(kShare);
  s.Open();
  s.InsertRows(20000);
  s.Close();

  tablemgrtest::TestTableManager& m = s.Open();
  m.CheckForChanges(false);
  TWYVRowsetManager& rows = *m.RowsetManager();
  TWYVIndexManager& index = *m.IndexManager();
  const int64_t runShare = int64_t(rows.Runs().MaxRuns()) * rows.Runs().SlotBytes();
  const int64_t page = index.BufferSize();
  const auto indexHeld = [&] { return int64_t(std::min(index.BufferCount(), index.BufferBucketCount())) * page; };
  // Rows (about 20 bytes each) far beyond both shares together.
  ASSERT_GT(int64_t(rows.LastNumber()) * rows.BufferSize(), 3 * int64_t(kShare));

  int32_t live = 0;
  tablemgrrows::ForEachLiveRow(m, [&](TWYVRowsetRowValues&) { ++live; });
  EXPECT_EQ(live, 20000);
  // The scan of the rows took what the index left, and no index page.
  const int32_t pagesBefore = index.BufferCount();
  EXPECT_GT(rows.Runs().BytesHeld(), runShare);
  EXPECT_EQ(rows.Runs().BytesHeld(), runShare + index.UnusedCacheBytes() / rows.Runs().SlotBytes() *
                                                       rows.Runs().SlotBytes());
  EXPECT_EQ(index.BufferCount(), pagesBefore);

  // Every index page read: the runs give back what each new page takes.
  ASSERT_GT(index.LastNumber(), index.BufferBucketCount());
  for (int32_t n = 1; n <= index.LastNumber(); ++n) {
    bool changes = false;
    TWYVTableFileBuffer* b = index.GetBuffer(n, false, 0, 0, changes);
    ASSERT_NE(b, nullptr);
    index.PutBuffer(b);
    ASSERT_LE(rows.Runs().BytesHeld(), runShare + index.UnusedCacheBytes()) << n;
    ASSERT_LE(rows.Runs().BytesHeld() + indexHeld(), runShare + int64_t(index.BufferBucketCount()) * page) << n;
  }
  EXPECT_EQ(rows.Runs().BytesHeld(), runShare);
  EXPECT_EQ(index.BufferCount(), index.BufferBucketCount());

  // Another scan of the rows stays within its share: the index keeps its pages.
  live = 0;
  tablemgrrows::ForEachLiveRow(m, [&](TWYVRowsetRowValues&) { ++live; });
  EXPECT_EQ(live, 20000);
  EXPECT_EQ(rows.Runs().BytesHeld(), runShare);
  EXPECT_EQ(index.BufferCount(), index.BufferBucketCount());
  m.UnlockObject(ltRead);
}

// A walk in stored order copies each row from its run without placing a
// buffer object for it, and a row an object holds is read from the object
// (newer than its run).
TEST(TableCacheBudgetTest, AWalkReadsRowsFromTheRunsWithoutObjectsAndPrefersAnObjectHeld) {
  testfiles::TempDirectory dir;
  tablemgrtest::TableSession s(FromUtf8(dir.Path()));
  s.Table->SetMaxRowBufferSize(64 * 1024);
  s.Open();
  s.InsertRows(20000);
  s.Close();
  tablemgrtest::TestTableManager& m = s.Open();
  m.CheckForChanges(false);
  TWYVRowsetManager& rows = *m.RowsetManager();
  // Row 777 (Id 777, Ref 7,770) held as an object whose image says Ref -1.
  bool changes = false;
  TWYVRowsetRow* held = rows.GetRow(777, false, 0, 0, changes);
  ASSERT_NE(held, nullptr);
  TWYVRowsetRowValues heldValues(rows, *m.GetColumns());
  heldValues.SetRow(held);
  ASSERT_EQ(heldValues.Items(2)->AsInteger(), 7770);
  heldValues.Items(2)->AsInteger(-1);
  const int32_t objects = rows.BufferCount();

  TWYVRowsetNavigator& nav = *m.RowsetNavigator();
  int32_t count = 0;
  int64_t sum = 0;
  for (bool on = nav.First(changes); on && !nav.EoF(); on = nav.Next(changes)) {
    ++count;
    const int32_t id = nav.RowValues().Items(1)->AsInteger();
    const int32_t ref = nav.RowValues().Items(2)->AsInteger();
    ASSERT_EQ(ref, id == 777 ? -1 : id * 10) << id;
    sum += id;
  }
  EXPECT_FALSE(changes);
  EXPECT_EQ(count, 20000);
  EXPECT_EQ(sum, int64_t(20000) * 20001 / 2);
  // The first row is fetched as an object; the others come from runs.
  EXPECT_LE(rows.BufferCount(), objects + 1);
  heldValues.SetRow(nullptr);
  rows.PutRow(held);
  m.UnlockObject(ltRead);
}

}  // namespace
}  // namespace wyv
