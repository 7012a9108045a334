// One cache budget for a table's rows and index pages: the rows file's runs
// of file bytes hold what the index file's cache leaves unused of its
// share, and give it back as the index pages come in (a stretch of runs at
// a time); past its share the index's cache grows into all but a quarter
// of the runs' share (index pages kept ahead of runs), and a scan of the
// rows takes none of it back; the two together stay within the sum of the
// shares.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/foundation/files/wyvmemfilemgr.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/local/storage/index/wyvindexmgr.h"
#include "engine/local/storage/rows/wyvrowsetnav.h"
#include "engine/local/storage/rows/wyvrowsfile.h"
#include "engine/local/storage/rows/wyvrowsfilevalues.h"
#include "engine/local/storage/tablefiles/wyvtablefileheader.h"
#include "storage/tablemgrtxsupport.h"
#include "tests/support/files.h"
#include "tests/support/tablemgr.h"
#include "tests/support/tablemgrrows.h"

namespace wyv {
namespace {

// Shares of 64 KiB (runs given back one at a time) and 512 KiB (in
// stretches of several runs).
class TableCacheShareTest : public ::testing::TestWithParam<int32_t> {};

INSTANTIATE_TEST_SUITE_P(Shares, TableCacheShareTest, ::testing::Values(64 * 1024, 512 * 1024));

TEST_P(TableCacheShareTest, TheRowsRunsHoldWhatTheIndexLeavesAndGiveItBackAsTheIndexFills) {
  testfiles::TempDirectory dir;
  tablemgrtest::TableSession s(FromUtf8(dir.Path()));
  const int32_t kShare = GetParam();
  const int32_t kRows = 20000 * (kShare / (64 * 1024));
  s.Table->SetMaxRowBufferSize(kShare);
  s.Table->SetMaxIndexBufferSize(kShare);
  s.Open();
  s.InsertRows(kRows);
  s.Close();

  tablemgrtest::TestTableManager& m = s.Open();
  m.CheckForChanges(false);
  TWYVRowsetManager& rows = *m.RowsetManager();
  TWYVIndexManager& index = *m.IndexManager();
  const int64_t runShare = int64_t(rows.Runs().MaxRuns()) * rows.Runs().SlotBytes();
  const int64_t page = index.BufferSize();
  const auto indexHeld = [&] { return int64_t(index.BufferCount()) * page; };
  // What the index's cache may borrow of the runs' share, in pages.
  const int32_t borrowable = int32_t(rows.LendableCacheBytes() / page);
  ASSERT_GT(borrowable, 0);
  ASSERT_LT(rows.LendableCacheBytes(), runShare);
  // Rows (about 20 bytes each) far beyond both shares together.
  ASSERT_GT(int64_t(rows.LastNumber()) * rows.BufferSize(), 3 * int64_t(kShare));

  int32_t live = 0;
  tablemgrrows::ForEachLiveRow(m, [&](TWYVRowsetRowValues&) { ++live; });
  EXPECT_EQ(live, kRows);
  // The scan of the rows took what the index left, and no index page.
  const int32_t pagesBefore = index.BufferCount();
  EXPECT_GT(rows.Runs().BytesHeld(), runShare);
  EXPECT_EQ(rows.Runs().BytesHeld(), runShare + index.UnusedCacheBytes() / rows.Runs().SlotBytes() *
                                                       rows.Runs().SlotBytes());
  EXPECT_EQ(index.BufferCount(), pagesBefore);

  // Every index page read: the runs give back what each new page takes,
  // past the index's share too, down to the quarter they keep.
  const int32_t most = index.BufferBucketCount() + borrowable;
  ASSERT_GT(index.LastNumber(), most);
  const int32_t stretch = rows.Runs().ChunkSlots();
  EXPECT_EQ(stretch, kShare > 64 * 1024 ? 4 : 1);
  const int64_t giveBacks = rows.Runs().GiveBacks();
  const int64_t heldBefore = rows.Runs().BytesHeld();
  for (int32_t n = 1; n <= index.LastNumber(); ++n) {
    bool changes = false;
    TWYVTableFileBuffer* b = index.GetBuffer(n, false, 0, 0, changes);
    ASSERT_NE(b, nullptr);
    index.PutBuffer(b);
    ASSERT_LE(index.BufferCount(), most) << n;
    ASSERT_LE(rows.Runs().BytesHeld(), runShare + index.UnusedCacheBytes()) << n;
    ASSERT_LE(rows.Runs().BytesHeld() + indexHeld(), runShare + int64_t(index.BufferBucketCount()) * page) << n;
  }
  EXPECT_EQ(index.BufferCount(), most);
  EXPECT_EQ(rows.Runs().BytesHeld(), runShare - rows.LendableCacheBytes());
  // A stretch given back per ChunkSlots runs the index took, not one per
  // run.
  const int64_t runsTaken = (heldBefore - rows.Runs().BytesHeld()) / rows.Runs().SlotBytes();
  ASSERT_GT(runsTaken, 2 * stretch);
  EXPECT_LE(rows.Runs().GiveBacks() - giveBacks, runsTaken / stretch + 1) << runsTaken;
  // The pages last read are cached: none read again.
  const int64_t reads = index.Reads();
  for (int32_t n = index.LastNumber(); n > index.LastNumber() - most; --n) {
    bool changes = false;
    TWYVTableFileBuffer* b = index.GetBuffer(n, false, 0, 0, changes);
    ASSERT_NE(b, nullptr);
    index.PutBuffer(b);
  }
  EXPECT_EQ(index.Reads(), reads);

  // Another scan of the rows stays within what is left to them: the index
  // keeps its pages, those it borrowed room for included.
  live = 0;
  tablemgrrows::ForEachLiveRow(m, [&](TWYVRowsetRowValues&) { ++live; });
  EXPECT_EQ(live, kRows);
  EXPECT_EQ(rows.Runs().BytesHeld(), runShare - rows.LendableCacheBytes());
  EXPECT_EQ(index.BufferCount(), most);

  // The index's cache dropped: the next scan takes back the runs' share
  // and what the index leaves.
  index.ReleaseBuffers(false);
  ASSERT_EQ(index.BufferCount(), 0);
  live = 0;
  tablemgrrows::ForEachLiveRow(m, [&](TWYVRowsetRowValues&) { ++live; });
  EXPECT_EQ(live, kRows);
  EXPECT_GT(rows.Runs().BytesHeld(), runShare);
  EXPECT_LE(rows.Runs().BytesHeld() + indexHeld(), runShare + int64_t(index.BufferBucketCount()) * page);
  m.UnlockObject(ltRead);
}

// Index pages read by number in a scattered order (lookups by key after
// the table opened): an index that fits its cache comes in by groups of
// pages around the one asked for, each page as the file holds it; one
// larger than its cache reads a page per miss (nothing evicted for pages
// not asked for).
TEST(TableCacheBudgetTest, ScatteredPageReadsOfAnIndexWithinItsCacheReadGroups) {
  struct Case {
    int32_t IndexShare;
    bool Fits;
  };
  for (const Case c : {Case{2048 * 1024, true}, Case{64 * 1024, false}}) {
    SCOPED_TRACE(c.IndexShare);
    testfiles::TempDirectory dir;
    tablemgrtest::TableSession s(FromUtf8(dir.Path()));
    s.Table->SetIndexPageSize(4096);
    s.Table->SetMaxIndexBufferSize(c.IndexShare);
    s.Open();
    s.InsertRows(40000);
    s.Close();
    tablemgrtest::TestTableManager& m = s.Open();
    m.CheckForChanges(false);
    TWYVIndexManager& index = *m.IndexManager();
    ASSERT_EQ(index.BufferCount(), 0);
    const int32_t pages = index.LastNumber();
    ASSERT_EQ(index.BufferSize(), 4096);
    ASSERT_GT(pages, 64);
    ASSERT_EQ(pages <= index.BufferBucketCount(), c.Fits) << pages << " " << index.BufferBucketCount();
    const std::string file = ReadFileBytes(ToUtf8(index.FullFileName()));
    const int32_t size = index.BufferSize();
    std::vector<int32_t> order(static_cast<size_t>(pages));
    std::iota(order.begin(), order.end(), 1);
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    const int64_t reads = index.Reads();
    for (const int32_t n : order) {
      bool changes = false;
      TWYVTableFileBuffer* b = index.GetBuffer(n, false, 0, 0, changes);
      ASSERT_NE(b, nullptr) << n;
      ASSERT_EQ(b->Number(), n);
      const int64_t at = TableFileBufferOffset(index.AvailableHeaderSize(), size, n);
      ASSERT_LE(at + size, int64_t(file.size()));
      ASSERT_EQ(std::memcmp(b->BufferStream().Memory(), file.data() + at, size_t(size)), 0) << n;
      index.PutBuffer(b);
    }
    if (c.Fits) {
      // 64 KiB groups: at most a read per group of pages plus the gaps
      // a group stops at.
      EXPECT_LE(index.Reads() - reads, int64_t(pages) / 4) << pages;
      EXPECT_EQ(index.BufferCount(), pages);
    } else {
      EXPECT_EQ(index.Reads() - reads, int64_t(pages));
      EXPECT_LE(index.BufferCount(), std::max(index.BufferBucketCount(), pages));
    }
    m.UnlockObject(ltRead);
  }
}

// Rows peeked by number (lookups by key) in a file on disk larger than its
// runs, the runs full: a row whose run missed lately for the first time is
// read alone, as the file holds it, and evicts nothing; a run that misses
// again is read and kept, and serves the reads after it.
TEST(TableCacheBudgetTest, ScatteredRowPeeksPastFullRunsReadTheRowAloneUntilItsRunMissesAgain) {
  testfiles::TempDirectory dir;
  tablemgrtest::TableSession s(FromUtf8(dir.Path()));
  s.Table->SetMaxRowBufferSize(64 * 1024);
  s.Table->SetMaxIndexBufferSize(64 * 1024);
  s.Open();
  s.InsertRows(20000);
  s.Close();
  tablemgrtest::TestTableManager& m = s.Open();
  m.CheckForChanges(false);
  TWYVRowsetManager& rows = *m.RowsetManager();
  int32_t live = 0;
  tablemgrrows::ForEachLiveRow(m, [&](TWYVRowsetRowValues&) { ++live; });
  ASSERT_EQ(live, 20000);
  ASSERT_GE(rows.Runs().Limit(), 16);
  ASSERT_GE(rows.Runs().FilledRuns(), rows.Runs().Limit());
  ASSERT_FALSE(rows.FileWithinRuns());
  const int32_t size = rows.BufferSize();
  const std::string file = ReadFileBytes(ToUtf8(rows.FullFileName()));
  const auto peek = [&](int32_t N) {
    bool changes = false;
    const uint8_t* image = rows.PeekStoredImage(N, 0, 1, changes);
    EXPECT_FALSE(changes);
    EXPECT_NE(image, nullptr) << N;
    if (image == nullptr) return;
    const int64_t at = TableFileBufferOffset(rows.AvailableHeaderSize(), size, N);
    ASSERT_LE(at + size, int64_t(file.size()));
    EXPECT_EQ(std::memcmp(image, file.data() + at, size_t(size)), 0) << N;
  };
  // The scan left the file's last runs: rows of its first half are
  // missing, each in a run of its own.
  const int32_t perRun = rows.Runs().RunBuffers();
  const int32_t filled = rows.Runs().FilledRuns();
  std::vector<int32_t> wanted;
  for (int32_t n = 1; n < rows.LastNumber() / 2 && wanted.size() < 8; n += 3 * perRun) wanted.push_back(n + 1);
  ASSERT_EQ(wanted.size(), 8u);
  for (const int32_t n : wanted) {
    const int64_t reads = rows.Reads();
    const int64_t bytes = rows.BytesRead();
    peek(n);
    EXPECT_EQ(rows.Reads() - reads, 1) << n;
    EXPECT_EQ(rows.BytesRead() - bytes, size) << n;
  }
  EXPECT_EQ(rows.Runs().FilledRuns(), filled);
  // The same runs missed again: read whole (a run of rows) and kept, so
  // that the next peeks of their rows read nothing.
  for (const int32_t n : wanted) {
    const int64_t bytes = rows.BytesRead();
    peek(n + 1);
    EXPECT_EQ(rows.BytesRead() - bytes, int64_t(perRun) * size) << n;
  }
  const int64_t reads = rows.Reads();
  for (const int32_t n : wanted) peek(n);
  EXPECT_EQ(rows.Reads(), reads);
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

// A commit trims the caches: a table kept in memory keeps no clean row
// object past it (each is a copy of bytes the memory file holds, and every
// read takes them in place), while its index pages stay cached; a table
// on disk keeps its rows cached within the budget. Every row reads the
// same either way.
TEST(TableCacheBudgetTest, ACommitLeavesATableInMemoryNoRowObjects) {
  struct Case {
    const char* Name;
    bool InMemory;
  };
  for (const Case c : {Case{"memory", true}, Case{"disk", false}}) {
    SCOPED_TRACE(c.Name);
    testfiles::TempDirectory dir;
    TWYVMemoryFileManager memory(nullptr);
    tablemgrtest::TableSession s(c.InMemory ? std::u16string(u"Mem") : FromUtf8(dir.Path()),
                                 {.SharedFiles = c.InMemory ? &memory : nullptr});
    tablemgrtest::TestTableManager& m = s.Open();
    TWYVRowsetManager& rows = *m.RowsetManager();
    for (int32_t round = 1; round <= 2; ++round) {
      SCOPED_TRACE(round);
      tablemgrtest::BeginTransaction(s, {s.Table});
      for (int32_t id = round * 300 - 299; id <= round * 300; ++id) tablemgrtest::InsertRow(m, id);
      ASSERT_GT(rows.BufferCount(), 0);
      tablemgrtest::CommitTransaction(s, {s.Table}, true);
      if (c.InMemory) {
        EXPECT_EQ(rows.BufferCount(), 0);
      } else {
        EXPECT_GT(rows.BufferCount(), 0);
      }
      EXPECT_GT(m.IndexManager()->BufferCount(), 0);
      std::set<int32_t> expected;
      for (int32_t id = 1; id <= round * 300; ++id) expected.insert(id);
      EXPECT_EQ(tablemgrtest::LiveIds(m), expected);
    }
  }
}

}  // namespace
}  // namespace wyv
