// Runs of a table file's bytes under the buffer objects: the runs' own
// lookup and recency order, and the cache that takes buffers from them
// (right bytes beyond a small budget, one change check per read, writes of
// its own and other sessions' changes never served stale).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "engine/foundation/files/wyvmemfile.h"
#include "engine/local/storage/tablefiles/wyvspillfile.h"
#include "engine/local/storage/tablefiles/wyvtablefileruns.h"
#include "platform/wyvpagealloc.h"
#include "storage/tablefiletestsupport.h"

namespace wyv::teststorage {
namespace {

// Fills Run's reserved bytes with Seed and marks Count buffers held.
void FillRun(TWYVTableFileRuns& Runs, int32_t Run, int32_t Count, uint8_t Seed) {
  uint8_t* bytes = Runs.Reserve(Run);
  std::memset(bytes, Seed, size_t(Runs.RunBuffers() * Runs.BufferSize()));
  Runs.Fill(Run, Count);
}

TEST(TableFileRunsTest, RunsArePageSizedAndTheBudgetBoundsThem) {
  struct Case {
    int32_t BufferSize;
    int64_t Budget;
    int32_t RunBuffers;
    int32_t MaxRuns;
  };
  const Case cases[] = {
      {44, 40960, 93, 10},      // 93 rows of 44 bytes in 4,092
      {64, 4096 * 3 + 100, 64, 3},
      {4096, 1 << 20, 1, 256},
      {10000, 1 << 20, 1, 85},   // a buffer past a page is a run of its own, on 3 pages
      {64, 100, 64, 2},          // never fewer than two runs
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.BufferSize);
    TWYVTableFileRuns runs;
    runs.Configure(c.BufferSize, c.Budget);
    EXPECT_TRUE(runs.Configured());
    EXPECT_EQ(runs.RunBuffers(), c.RunBuffers);
    EXPECT_EQ(runs.MaxRuns(), c.MaxRuns);
  }
  TWYVTableFileRuns none;
  none.Configure(64, 0);
  EXPECT_FALSE(none.Configured());
  EXPECT_EQ(none.Find(1), nullptr);
}

// Peek answers Find's bytes without Find's move to the front.
TEST(TableFileRunsTest, HoldsBufferAndPeekAnswerForTheFilledPartOfARunAndMoveNothing) {
  TWYVTableFileRuns runs;
  runs.Configure(1024, 4 * 4096);  // 4 buffers a run, 4 runs
  FillRun(runs, 0, 4, 0xB0);
  FillRun(runs, 1, 4, 0xB1);
  FillRun(runs, 2, 2, 0xB2);  // buffers 9 and 10 of its 9..12
  runs.Reserve(4);            // buffers 17..20, reserved and not filled
  struct Case {
    int32_t Number;
    bool Held;
  };
  const Case cases[] = {{0, false}, {1, true}, {4, true}, {5, true}, {10, true},
                        {11, false}, {12, false}, {13, false}, {17, false}, {1000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Number);
    EXPECT_EQ(runs.HoldsBuffer(c.Number), c.Held);
    EXPECT_EQ(runs.HoldsBuffer(c.Number), runs.Find(c.Number) != nullptr);
    EXPECT_EQ(runs.Peek(c.Number), runs.Find(c.Number));
  }
  ASSERT_NE(runs.Peek(10), nullptr);
  EXPECT_EQ(runs.Peek(10)[0], 0xB2);
  EXPECT_EQ(runs.Peek(10) - runs.Peek(9), 1024);
  runs.Abandon(4);
  // Recency after the finds above: 2, 1, 0. Asking HoldsBuffer or Peek
  // about run 0 leaves it the least recently used: once every slot is
  // taken, the next run takes its place.
  EXPECT_TRUE(runs.HoldsBuffer(2));
  EXPECT_NE(runs.Peek(2), nullptr);
  FillRun(runs, 3, 4, 0xB3);
  EXPECT_TRUE(runs.HoldsBuffer(2));
  EXPECT_NE(runs.Peek(2), nullptr);
  FillRun(runs, 5, 4, 0xB5);
  EXPECT_FALSE(runs.HoldsBuffer(2));
  EXPECT_EQ(runs.Peek(2), nullptr);
  EXPECT_TRUE(runs.HoldsBuffer(5));
  EXPECT_TRUE(runs.HoldsBuffer(13));
  EXPECT_TRUE(runs.HoldsBuffer(21));
  TWYVTableFileRuns none;
  none.Configure(64, 0);
  EXPECT_FALSE(none.HoldsBuffer(1));
  EXPECT_EQ(none.Peek(1), nullptr);
}

TEST(TableFileRunsTest, TheLeastRecentlyUsedRunMakesRoomAndDroppedRunsAreGone) {
  TWYVTableFileRuns runs;
  runs.Configure(1024, 3 * 4096);  // 4 buffers a run, 3 runs
  FillRun(runs, 0, 4, 0xA0);
  FillRun(runs, 1, 4, 0xA1);
  FillRun(runs, 2, 2, 0xA2);  // the file's last run: buffers 9 and 10
  ASSERT_NE(runs.Find(1), nullptr);
  EXPECT_EQ(*runs.Find(5), 0xA1);
  EXPECT_EQ(*runs.Find(10), 0xA2);
  EXPECT_EQ(runs.Find(11), nullptr);  // past what the run holds
  EXPECT_EQ(runs.Find(13), nullptr);  // no such run
  // Recency now 2, 1, 0: run 3 takes run 0's place.
  FillRun(runs, 3, 4, 0xA3);
  EXPECT_EQ(runs.Find(1), nullptr);
  EXPECT_EQ(*runs.Find(13), 0xA3);
  EXPECT_EQ(runs.FilledRuns(), 3);
  EXPECT_EQ(runs.BytesHeld(), 3 * 4096);
  // A drop takes every run that holds a buffer of the range.
  runs.Drop(8, 9);
  EXPECT_EQ(runs.Find(5), nullptr);
  EXPECT_EQ(runs.Find(9), nullptr);
  EXPECT_NE(runs.Find(13), nullptr);
  EXPECT_EQ(runs.FilledRuns(), 1);
  // A reserved run is not found until filled, and an abandoned one never.
  runs.Reserve(5);
  EXPECT_EQ(runs.Find(21), nullptr);
  runs.Abandon(5);
  EXPECT_FALSE(runs.Holds(5));
  runs.Clear();
  EXPECT_EQ(runs.FilledRuns(), 0);
  EXPECT_EQ(runs.Find(13), nullptr);
  EXPECT_EQ(runs.BytesHeld(), 3 * 4096);  // memory kept for the next runs
}

// Find remembers the run it answered last: every step below asks again
// right after the remembered run's slot was released, refilled with
// another run, only partly filled, or passed over in recency, and must
// answer as a fresh lookup would.
TEST(TableFileRunsTest, TheRunFindRemembersIsForgottenWhenItsSlotChanges) {
  TWYVTableFileRuns runs;
  runs.Configure(1024, 2 * 4096);  // 4 buffers a run, 2 runs
  FillRun(runs, 0, 4, 0xC0);
  FillRun(runs, 1, 2, 0xC1);  // buffers 5 and 6 of its 5..8
  struct Step {
    enum Kind { kFind, kDrop, kFill, kClear } What;
    int32_t Number;  // Find: buffer; Drop: first buffer; Fill: run
    int32_t Seed;    // Find: the byte expected (-1: nothing found); Fill: the byte
  };
  const Step steps[] = {
      {Step::kFind, 2, 0xC0},  {Step::kFind, 4, 0xC0},
      {Step::kFind, 6, 0xC1},  {Step::kFind, 7, -1},  // past the part held
      {Step::kFind, 1, 0xC0},  // run 0 most recent again: run 1 goes next
      {Step::kFill, 2, 0xC2},  {Step::kFind, 5, -1},  {Step::kFind, 9, 0xC2},
      {Step::kFind, 3, 0xC0},  // remembered run 0 ...
      {Step::kDrop, 1, 0},     {Step::kFind, 3, -1},  // ... dropped
      {Step::kFill, 3, 0xC3},  // takes the slot run 0 had
      {Step::kFind, 1, -1},    {Step::kFind, 13, 0xC3}, {Step::kFind, 12, 0xC2},
      {Step::kFind, 16, 0xC3},  // remembered run 3, most recent
      {Step::kFill, 4, 0xC4},   // takes run 2's slot and leaves run 3 the oldest
      {Step::kFill, 5, 0xC5},   // takes run 3's slot
      {Step::kFind, 16, -1},    {Step::kFind, 21, 0xC5}, {Step::kFind, 17, 0xC4},
      {Step::kClear, 0, 0},     {Step::kFind, 17, -1},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    const Step& s = steps[i];
    SCOPED_TRACE(i);
    switch (s.What) {
      case Step::kFind: {
        const uint8_t* bytes = runs.Find(s.Number);
        if (s.Seed < 0) {
          EXPECT_EQ(bytes, nullptr);
        } else {
          ASSERT_NE(bytes, nullptr);
          EXPECT_EQ(*bytes, s.Seed);
          EXPECT_EQ(bytes[runs.BufferSize() - 1], s.Seed);
        }
        EXPECT_EQ(bytes != nullptr, runs.HoldsBuffer(s.Number));
        break;
      }
      case Step::kDrop:
        runs.Drop(s.Number, s.Number);
        break;
      case Step::kFill:
        FillRun(runs, s.Number, 4, uint8_t(s.Seed));
        break;
      case Step::kClear:
        runs.Clear();
        break;
    }
  }
}

TEST(TableFileRunsTest, ALimitAboveTheShareHoldsMoreRunsAndALowerOneGivesTheOldestBack) {
  TWYVTableFileRuns runs;
  runs.Configure(1024, 3 * 4096);  // 4 buffers a run, a share of 3 runs
  runs.SetLimit(6);
  for (int32_t r = 0; r < 6; ++r) FillRun(runs, r, 4, uint8_t(0xB0 + r));
  EXPECT_EQ(runs.FilledRuns(), 6);
  EXPECT_EQ(runs.BytesHeld(), 6 * 4096);
  // Recency from the oldest: 1, 3, 4, 5, 0, 2.
  ASSERT_NE(runs.Find(1), nullptr);
  ASSERT_NE(runs.Find(9), nullptr);
  runs.SetLimit(4);
  EXPECT_EQ(runs.BytesHeld(), 4 * 4096);
  EXPECT_EQ(runs.Find(5), nullptr);
  EXPECT_EQ(runs.Find(13), nullptr);
  EXPECT_EQ(*runs.Find(17), 0xB4);
  // Down to the share; recency now 4, 2, 0, 5.
  runs.SetLimit(3);
  EXPECT_EQ(runs.Limit(), 3);
  EXPECT_EQ(runs.BytesHeld(), 3 * 4096);
  EXPECT_EQ(runs.Find(21), nullptr);
  EXPECT_EQ(*runs.Find(17), 0xB4);
  EXPECT_EQ(*runs.Find(1), 0xB0);
  EXPECT_EQ(*runs.Find(9), 0xB2);
  // At the share a new run takes the oldest's memory (run 4's).
  FillRun(runs, 7, 4, 0xB7);
  EXPECT_EQ(runs.BytesHeld(), 3 * 4096);
  EXPECT_EQ(runs.Find(17), nullptr);
  // A dropped run's memory is given back before any run held.
  runs.SetLimit(5);
  FillRun(runs, 8, 4, 0xB8);
  EXPECT_EQ(runs.BytesHeld(), 4 * 4096);
  runs.Drop(1, 1);
  runs.SetLimit(3);
  EXPECT_EQ(runs.BytesHeld(), 3 * 4096);
  EXPECT_EQ(runs.FilledRuns(), 3);
  EXPECT_EQ(*runs.Find(9), 0xB2);
  // A reserved run is never dropped from under its read, even the oldest:
  // the next oldest goes in its place (recency 9 reserved, 2, 7, 8).
  runs.SetLimit(4);
  uint8_t* reserved = runs.Reserve(9);
  ASSERT_NE(runs.Find(9), nullptr);
  ASSERT_NE(runs.Find(29), nullptr);
  ASSERT_NE(runs.Find(33), nullptr);
  runs.SetLimit(3);
  EXPECT_EQ(runs.BytesHeld(), 3 * 4096);
  EXPECT_EQ(runs.Find(9), nullptr);
  std::memset(reserved, 0xB9, 4096);
  runs.Fill(9, 4);
  EXPECT_EQ(*runs.Find(37), 0xB9);
  runs.SetLimit(3);
  EXPECT_EQ(runs.BytesHeld(), 3 * 4096);
  EXPECT_EQ(runs.Find(9), nullptr);
  // Lent to another file's cache: never below the share less what it may
  // lend (all but a quarter of it, the runs of one read and two), whatever the
  // limit asked; the least recently used go first.
  EXPECT_EQ(runs.LendableRuns(), 1);
  runs.SetLimit(0);
  EXPECT_EQ(runs.Limit(), 2);
  EXPECT_EQ(runs.BytesHeld(), 2 * 4096);
  EXPECT_EQ(runs.FilledRuns(), 2);
  struct Case {
    int64_t ShareRuns;
    int32_t Lendable;
  };
  for (const Case c : {Case{2, 0}, Case{3, 1}, Case{8, 4}, Case{40, 24}, Case{100, 75}, Case{101, 76}}) {
    TWYVTableFileRuns other;
    other.Configure(1024, c.ShareRuns * 4096);
    EXPECT_EQ(other.LendableRuns(), c.Lendable) << c.ShareRuns;
    other.SetLimit(0);
    EXPECT_EQ(other.Limit(), c.ShareRuns - c.Lendable) << c.ShareRuns;
  }
}

// The memory a lower limit takes from the runs goes back to the system
// (heap memory freed between blocks in use stayed resident): a run given
// memory again finds the system's fresh zero pages, never the bytes of the
// run that held it before. Each run lies on whole pages of its own.
TEST(TableFileRunsTest, MemoryALowerLimitTakesIsGivenBackToTheSystem) {
  struct Case {
    int32_t BufferSize;
    int32_t SlotBytes;
  };
  const Case cases[] = {{27, 4096}, {1024, 4096}, {3000, 4096}, {10000, 12288}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.BufferSize);
    TWYVTableFileRuns runs;
    runs.Configure(c.BufferSize, 3 * int64_t(c.SlotBytes));
    ASSERT_EQ(runs.SlotBytes(), c.SlotBytes);
    ASSERT_EQ(runs.MaxRuns(), 3);
    runs.SetLimit(8);
    for (int32_t r = 0; r < 8; ++r) {
      FillRun(runs, r, runs.RunBuffers(), uint8_t(0xC0 + r));
      EXPECT_EQ(reinterpret_cast<uintptr_t>(runs.Find(runs.FirstNumberOf(r))) % 4096, 0u) << r;
    }
    EXPECT_EQ(runs.BytesHeld(), 8 * int64_t(c.SlotBytes));
    runs.SetLimit(3);
    EXPECT_EQ(runs.BytesHeld(), 3 * int64_t(c.SlotBytes));
    // The three most recent runs kept their bytes.
    for (int32_t r = 5; r < 8; ++r) EXPECT_EQ(*runs.Find(runs.FirstNumberOf(r)), uint8_t(0xC0 + r)) << r;
    runs.SetLimit(8);
    for (int32_t r = 8; r < 13; ++r) {
      const uint8_t* bytes = runs.Reserve(r);
      EXPECT_TRUE(std::all_of(bytes, bytes + runs.RunBytes(), [](uint8_t b) { return b == 0; })) << r;
    }
    EXPECT_EQ(runs.BytesHeld(), 8 * int64_t(c.SlotBytes));
    for (int32_t r = 8; r < 13; ++r) runs.Abandon(r);
  }
}

// A lower limit gives memory back a stretch of slots at a time (a call to
// the system and a flush of the processors' address caches each; a block
// of large pages whole, so that none is split into small ones), so that
// an index cache growing a page at a time past its share costs a call per
// stretch instead of per page; the limit never rises above the one asked,
// the runs kept hold their own bytes, a stretch given back reads as zeros
// when it is used again, and a reserved run keeps its stretch.
TEST(TableFileRunsTest, ALowerLimitGivesMemoryBackInStretches) {
  struct Share {
    int32_t BufferSize;
    int64_t Budget;
    int32_t ChunkSlots;
  };
  const Share shares[] = {
      {1024, 31 * 4096, 1},           // below 32 runs: a run at a time
      {1024, 32 * 4096, 2},           // a sixteenth
      {27, 100 * 4096, 4},            // the largest power of two below
      {27, 400 * 4096, 16},           // below a large page: plain pages
      {27, 8 << 20, 512},             // large pages: a whole one
      {27, int64_t(256) << 20, 512},
      {10000, 400 * 12288, 170},      // runs on three pages each, 170 to a large page
  };
  for (const Share& c : shares) {
    TWYVTableFileRuns runs;
    runs.Configure(c.BufferSize, c.Budget);
    EXPECT_EQ(runs.ChunkSlots(), c.ChunkSlots) << c.Budget;
  }

  // Large pages: one run less asked gives back one whole block of 512
  // runs, and the runs kept are the other blocks' whole.
  {
    TWYVTableFileRuns large;
    large.Configure(27, 8 << 20);
    ASSERT_EQ(large.MaxRuns(), 2048);
    for (int32_t r = 0; r < 2048; ++r) FillRun(large, r, large.RunBuffers(), uint8_t(r));
    large.SetLimit(2047);
    EXPECT_EQ(large.Limit(), 1536);
    EXPECT_EQ(large.GiveBacks(), 1);
    EXPECT_EQ(large.BytesHeld(), 1536 * 4096);
    EXPECT_EQ(large.FilledRuns(), 1536);
    int32_t kept = 0;
    for (int32_t r = 0; r < 2048; ++r)
      if (const uint8_t* bytes = large.Find(large.FirstNumberOf(r))) {
        ++kept;
        EXPECT_EQ(bytes[large.RunBytes() - 1], uint8_t(r)) << r;
      }
    EXPECT_EQ(kept, 1536);
    large.SetLimit(1600);  // rounded down to the share less a block
    EXPECT_EQ(large.Limit(), 1536);
    EXPECT_EQ(large.GiveBacks(), 1);
  }

  TWYVTableFileRuns runs;
  runs.Configure(1024, 64 * 4096);  // 4 buffers a run, a share of 64 runs
  ASSERT_EQ(runs.ChunkSlots(), 4);
  ASSERT_EQ(runs.LendableRuns(), 48);
  runs.SetLimit(80);
  ASSERT_EQ(runs.Limit(), 80);
  for (int32_t r = 0; r < 80; ++r) FillRun(runs, r, 4, uint8_t(r));
  ASSERT_EQ(runs.BytesHeld(), 80 * 4096);
  // Down a run at a time to the lowest limit: a stretch given back per
  // four runs, the limit a whole number of stretches from the share and
  // never above the one asked, the memory held within it.
  for (int32_t asked = 79; asked >= 0; --asked) {
    SCOPED_TRACE(asked);
    runs.SetLimit(asked);
    const int32_t lowest = 64 - 48;
    EXPECT_LE(runs.Limit(), std::max(asked, lowest));
    EXPECT_GT(runs.Limit(), std::max(asked, lowest) - 4);
    EXPECT_EQ((runs.Limit() - 64) % 4, 0);
    EXPECT_LE(runs.BytesHeld(), int64_t(runs.Limit()) * 4096);
    EXPECT_EQ(runs.GiveBacks(), (80 - runs.Limit()) / 4);
  }
  EXPECT_EQ(runs.Limit(), 16);
  EXPECT_EQ(runs.GiveBacks(), 16);
  EXPECT_EQ(runs.BytesHeld(), 16 * 4096);
  // The runs kept hold their own bytes.
  int32_t kept = 0;
  for (int32_t r = 0; r < 80; ++r) {
    const uint8_t* bytes = runs.Find(runs.FirstNumberOf(r));
    if (bytes == nullptr) continue;
    ++kept;
    EXPECT_TRUE(std::all_of(bytes, bytes + 4096, [&](uint8_t b) { return b == uint8_t(r); })) << r;
  }
  EXPECT_EQ(kept, 16);
  // Memory taken again: the stretches given back read as zeros.
  runs.SetLimit(32);
  EXPECT_EQ(runs.Limit(), 32);
  for (int32_t r = 100; r < 116; ++r) {
    uint8_t* bytes = runs.Reserve(r);
    EXPECT_TRUE(std::all_of(bytes, bytes + 4096, [](uint8_t b) { return b == 0; })) << r;
    std::memset(bytes, uint8_t(r), 4096);
    runs.Fill(r, 4);
  }
  EXPECT_EQ(runs.BytesHeld(), 32 * 4096);
  // A run reserved and not yet filled keeps its whole stretch.
  uint8_t* reserved = runs.Reserve(200);
  runs.SetLimit(16);
  EXPECT_GE(runs.BytesHeld(), 4 * 4096);
  EXPECT_LE(runs.BytesHeld(), 16 * 4096);
  std::memset(reserved, 0xEE, 4096);
  runs.Fill(200, 4);
  EXPECT_EQ(*runs.Find(runs.FirstNumberOf(200)), 0xEE);
  for (int32_t r = 100; r < 116; ++r) {
    const uint8_t* bytes = runs.Find(runs.FirstNumberOf(r));
    if (bytes != nullptr) {
      EXPECT_EQ(*bytes, uint8_t(r)) << r;
    }
  }
}

// A share below a large page takes a block of 1 MiB from the process's kept
// small blocks and gives it back to them when its runs go, so that a table
// closed and opened again (a statement's result table, a small joined
// table) reuses the mapping instead of unmapping it: the next runs find the
// block as the last ones left it, where fresh system pages read as zeros.
// At most 4 blocks are kept; the rest go back to the system, and the kept
// ones go back before the process takes a fresh large block.
TEST(TableFileRunsTest, ASmallShareReusesTheBlockTheLastRunsLeft) {
  struct Case {
    int32_t BufferSize;
    int64_t Budget;
  };
  // Slots of 4 KiB filling the block, and of 12 KiB short of it.
  const Case cases[] = {{27, 16 * 4096}, {1024, 256 * 4096}, {10000, 40 * 12288}};
  platform::ReleaseKeptSmallBlocks();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.BufferSize);
    uintptr_t first = 0;
    {
      TWYVTableFileRuns runs;
      runs.Configure(c.BufferSize, c.Budget);
      FillRun(runs, 0, runs.RunBuffers(), 0x5A);
      first = reinterpret_cast<uintptr_t>(runs.Find(runs.FirstNumberOf(0)));
      EXPECT_EQ(platform::KeptSmallBlocks(), 0u);
    }
    EXPECT_EQ(platform::KeptSmallBlocks(), 1u);
    TWYVTableFileRuns again;
    again.Configure(c.BufferSize, c.Budget);
    const uint8_t* bytes = again.Reserve(0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(bytes), first);
    EXPECT_EQ(bytes[0], 0x5A);
    EXPECT_EQ(bytes[again.RunBuffers() * again.BufferSize() - 1], 0x5A);
    again.Abandon(0);
    EXPECT_EQ(platform::KeptSmallBlocks(), 0u);
  }
  {
    std::vector<std::unique_ptr<TWYVTableFileRuns>> many;
    for (int i = 0; i < 10; ++i) {
      many.push_back(std::make_unique<TWYVTableFileRuns>());
      many.back()->Configure(1024, 16 * 4096);
      FillRun(*many.back(), 0, many.back()->RunBuffers(), uint8_t(i));
    }
    many.clear();
  }
  EXPECT_EQ(platform::KeptSmallBlocks(), platform::SmallBlockCacheBytes / platform::SmallBlockBytes);
  // A large block taken fresh from the system (none kept) sends the kept
  // small ones back first; one taken from the kept ones does not.
  platform::ReleaseKeptLargePages();
  void* large = platform::AllocateLargePage(/*Populate=*/false, nullptr);
  ASSERT_NE(large, nullptr);
  EXPECT_EQ(platform::KeptSmallBlocks(), 0u);
  platform::FreeLargePage(large);
  platform::FreeSmallBlock(platform::AllocateSmallBlock());
  EXPECT_EQ(platform::KeptSmallBlocks(), 1u);
  large = platform::AllocateLargePage(/*Populate=*/false, nullptr);
  EXPECT_EQ(platform::KeptSmallBlocks(), 1u);
  platform::FreeLargePage(large);
  platform::ReleaseKeptSmallBlocks();
  EXPECT_EQ(platform::KeptSmallBlocks(), 0u);
}

// The runs are kept for files on disk (InMemory false: real files in a
// folder of the test's own); a file kept in memory reads its images where
// they lie instead (InMemory true).
template <bool InMemory>
class RunsCacheFixture : public ::testing::Test {
 protected:
  // A file of Count buffers of Size bytes (64 bytes: 64 a run) written by
  // another manager, opened afresh with a budget of Objects buffer objects
  // and RunBudget bytes of runs.
  void MakeRunsFile(int32_t Count, int32_t Objects, int64_t RunBudget, int32_t Size = 64) {
    if (FFiles.FileExists(kRunsFile)) FFiles.DeleteFile(kRunsFile);
    {
      PlainFileManager writer(&FWriterOwner, Size);
      writer.CreateAndOpen();
      AppendBuffers(writer, Count, 0);
      writer.Close();
    }
    FOwner.FTable.FMaxRowBufferSize = Objects * Size;
    FManager = std::make_unique<PlainFileManager>(&FOwner, Size, 1024, 54, /*Floor=*/2);
    FManager->FRunBudget = RunBudget;
    FManager->Open();
  }
  TWYVTableFileBuffer* Take(int32_t Number, int32_t Direction = 0, int32_t Count = 1) {
    bool changes = false;
    TWYVTableFileBuffer* b = FManager->GetBuffer(Number, Direction != 0, Direction, Count, changes);
    EXPECT_FALSE(changes);
    return b;
  }
  // The stored image of Number as a peek gives it (null: the caller takes
  // the buffer); no change is reported.
  const uint8_t* Peek(int32_t Number, int32_t Direction = 0, int32_t Ahead = 1) {
    bool changes = false;
    const uint8_t* image = FManager->PeekStoredImage(Number, Direction, Ahead, changes);
    EXPECT_FALSE(changes) << Number;
    return image;
  }
  // The buffer holds what AppendBuffers wrote for Number with Seed.
  static void ExpectWritten(TWYVTableFileBuffer& B, int32_t Number, uint8_t Seed) {
    EXPECT_EQ(B.Number(), Number);
    EXPECT_EQ(B.NextNumber(), Number + 100);
    const uint8_t* image = B.BufferStream().Memory();
    for (int32_t i = 4; i < 64; ++i) ASSERT_EQ(image[i], uint8_t(Seed + Number + i)) << Number << " at " << i;
  }

  static std::unique_ptr<TWYVFileManager> MakeFiles() {
    if constexpr (InMemory)
      return std::make_unique<TWYVMemoryFileManager>(nullptr);
    else
      return std::make_unique<TWYVOSFileManager>(nullptr);
  }
  testfiles::TempDirectory FDir;
  std::unique_ptr<TWYVFileManager> FFilesMade = MakeFiles();
  TWYVFileManager& FFiles = *FFilesMade;
  // The database's folder: a memory file manager's names are virtual.
  const std::u16string FFolder = InMemory ? std::u16string(u"sales") : FromUtf8(FDir.Path());
  const std::u16string kRunsFile = FFolder + u"/customer.WYVTbl";
  const std::u16string kSpillFile = FFolder + u"/sales-1.WYVSpl";
  FakeOwner FWriterOwner{FFiles, InMemory ? std::u16string() : FFolder};
  FakeOwner FOwner{FFiles, InMemory ? std::u16string() : FFolder};
  std::unique_ptr<PlainFileManager> FManager;
};
using TableFileRunsCacheTest = RunsCacheFixture<false>;
using MemoryFileReadInPlaceTest = RunsCacheFixture<true>;

TEST_F(TableFileRunsCacheTest, AWalkAndRandomLookupsBeyondTheBudgetReadTheRightBuffers) {
  // 3,000 buffers; 16 objects and 8 runs (512 buffers) hold a sixth.
  MakeRunsFile(3000, 16, 8 * 4096);
  for (int32_t n = 1; n <= 3000; ++n) {
    TWYVTableFileBuffer* b = Take(n, 1, 3000);
    ExpectWritten(*b, n, 0);
    FManager->PutBuffer(b);
  }
  // A forward read takes half the runs (4 of 64 buffers) at once.
  EXPECT_EQ(FManager->Reads(), (3000 + 255) / 256);
  EXPECT_EQ(FManager->BytesRead(), 3000 * 64);
  std::mt19937 random(86);
  std::uniform_int_distribution<int32_t> pick(1, 3000);
  for (int32_t i = 0; i < 4000; ++i) {
    const int32_t n = pick(random);
    TWYVTableFileBuffer* b = Take(n);
    ExpectWritten(*b, n, 0);
    FManager->PutBuffer(b);
    ASSERT_LE(FManager->BufferCount(), 16);
    ASSERT_LE(FManager->Runs().BytesHeld(), 8 * 4096);
  }
  for (int32_t n = 3000; n >= 1; --n) {
    TWYVTableFileBuffer* b = Take(n, -1, 3000);
    ExpectWritten(*b, n, 0);
    FManager->PutBuffer(b);
  }
  EXPECT_LE(FManager->BufferCount(), 16);
  EXPECT_EQ(FManager->Runs().BytesHeld(), 8 * 4096);
}

TEST_F(TableFileRunsCacheTest, BuffersTakenFromARunCheckForChangesOncePerRead) {
  MakeRunsFile(1000, 16, 64 * 4096);
  const int32_t checks = FOwner.FChangeChecks;
  for (int32_t n = 1; n <= 1000; ++n) FManager->PutBuffer(Take(n, 1, 1000));
  // 1,000 buffers in one read of 16 runs; 984 objects given up and taken
  // back from the runs without a read or a check.
  EXPECT_EQ(FManager->Reads(), 1);
  EXPECT_EQ(FOwner.FChangeChecks - checks, 1);
  for (int32_t n = 1; n <= 1000; ++n) {
    TWYVTableFileBuffer* b = Take(n);
    ExpectWritten(*b, n, 0);
    FManager->PutBuffer(b);
  }
  EXPECT_EQ(FManager->Reads(), 1);
  EXPECT_EQ(FOwner.FChangeChecks - checks, 1);
}

TEST_F(TableFileRunsCacheTest, AWalkReadsTheRunsOfTheBuffersItAsksFor) {
  struct Case {
    int32_t Number;
    int32_t Direction;
    int32_t Count;
    int32_t FirstRun;
    int32_t LastRun;
  };
  // 5,000 buffers of 64 bytes: runs 0 .. 78 of 64 buffers. Runs 16 .. 78
  // are read first, so that the runs have no room left for a read's
  // length (which a read takes around the run asked for, next test).
  const Case cases[] = {
      {1, 1, 100, 0, 1},      // buffers 1 .. 100
      {70, 1, 1, 1, 1},       // its own run only
      {70, 0, 500, 1, 1},     // no direction: no read-ahead
      {10, 1, 5000, 0, 15},   // 16 runs at most
      {300, -1, 200, 1, 4},   // backward: buffers 101 .. 300
      {1000, -1, 1, 15, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Number);
    MakeRunsFile(5000, 16, 64 * 4096);
    for (int32_t n = 1025; n <= 5000; ++n) FManager->PutBuffer(Take(n, 1, 5000));
    ASSERT_EQ(FManager->Runs().FilledRuns(), 63);
    const int64_t reads = FManager->Reads();
    const int64_t bytes = FManager->BytesRead();
    FManager->PutBuffer(Take(c.Number, c.Direction, c.Count));
    EXPECT_EQ(FManager->Reads() - reads, 1);
    for (int32_t r = 0; r < 16; ++r) EXPECT_EQ(FManager->Runs().Holds(r), r >= c.FirstRun && r <= c.LastRun) << r;
    const int32_t last = (c.LastRun + 1) * 64;
    EXPECT_EQ(FManager->BytesRead() - bytes, int64_t(last - c.FirstRun * 64) * 64);
    FManager.reset();
  }
}

// Scattered reads of a file within the budget (a join's rows by number):
// while the runs have room, a read takes the aligned group of runs of a
// read's length around the run asked for, up to the runs already held, so
// the file is read once in a few calls and a second pass reads nothing.
// One run a read, a table of 9.6 MB took 2,400 calls of 4 KiB.
TEST_F(TableFileRunsCacheTest, WhileTheRunsHaveRoomAReadTakesTheRunsAroundTheOneAsked) {
  // 3,000 buffers: runs 0 .. 46; 64 runs kept, a read takes 16.
  MakeRunsFile(3000, 16, 64 * 4096);
  FManager->PutBuffer(Take(2000));  // run 31: runs 16 .. 31
  EXPECT_EQ(FManager->Reads(), 1);
  for (int32_t r = 0; r <= 46; ++r) EXPECT_EQ(FManager->Runs().Holds(r), r >= 16 && r <= 31) << r;
  FManager->PutBuffer(Take(2900));  // run 45: runs 32 .. 46, the file's last
  EXPECT_EQ(FManager->Reads(), 2);
  EXPECT_EQ(FManager->BytesRead(), int64_t(3000 - 1024) * 64);
  // Up to the runs held: a walk's read took runs 14 .. 29 across two
  // groups (a walk reads what it asks for); the rest of each group is read
  // without them.
  FManager.reset();
  MakeRunsFile(3000, 16, 64 * 4096);
  FManager->PutBuffer(Take(14 * 64 + 1, 1, 1000));
  FManager->PutBuffer(Take(65));         // run 1: runs 0 .. 13
  FManager->PutBuffer(Take(31 * 64 + 1));  // run 31: runs 30 .. 31
  EXPECT_EQ(FManager->Reads(), 3);
  EXPECT_EQ(FManager->BytesRead(), 32 * 64 * 64);
  for (int32_t r = 0; r <= 46; ++r) EXPECT_EQ(FManager->Runs().Holds(r), r <= 31) << r;

  // Every buffer in a scattered order, twice: the file is read once.
  FManager.reset();
  MakeRunsFile(3000, 16, 64 * 4096);
  std::vector<int32_t> order(3000);
  for (int32_t n = 1; n <= 3000; ++n) order[size_t(n - 1)] = n;
  std::shuffle(order.begin(), order.end(), std::mt19937(41));
  for (int32_t pass = 0; pass < 2; ++pass) {
    for (int32_t n : order) {
      TWYVTableFileBuffer* b = Take(n);
      ExpectWritten(*b, n, 0);
      FManager->PutBuffer(b);
    }
    EXPECT_EQ(FManager->Reads(), 3) << pass;
    EXPECT_EQ(FManager->BytesRead(), 3000 * 64) << pass;
    EXPECT_LE(FManager->Runs().BytesHeld(), 64 * 4096);
  }

  // Past the budget a read takes its own run only: nothing held is evicted
  // for runs that were not asked for.
  FManager.reset();
  MakeRunsFile(3000, 16, 20 * 4096);  // 20 runs kept, a read takes 10
  for (int32_t n = 1; n <= 64 * 40; n += 64 * 10) FManager->PutBuffer(Take(n, 1, 640));
  ASSERT_EQ(FManager->Runs().FilledRuns(), 20);
  const int64_t reads = FManager->Reads();
  const int64_t bytes = FManager->BytesRead();
  FManager->PutBuffer(Take(2950));
  EXPECT_EQ(FManager->Reads() - reads, 1);
  EXPECT_EQ(FManager->BytesRead() - bytes, int64_t(3000 - 46 * 64) * 64);
  EXPECT_LE(FManager->Runs().BytesHeld(), 20 * 4096);
}

TEST_F(TableFileRunsCacheTest, AWriteOfItsOwnIsNeverServedStaleFromARun) {
  MakeRunsFile(500, 16, 64 * 4096);
  for (int32_t n = 1; n <= 500; ++n) FManager->PutBuffer(Take(n, 1));
  ASSERT_TRUE(FManager->Runs().Holds(FManager->Runs().RunOf(200)));
  TWYVTableFileBuffer* b = Take(200);
  FillBuffer(*b, 0x40);
  FManager->PutBuffer(b);
  FManager->WriteHeader(false);
  // Its object is given up; the run it came from held the old bytes.
  for (int32_t n = 300; n <= 400; ++n) FManager->PutBuffer(Take(n));
  ASSERT_EQ(FManager->FindCachedBuffer(200), nullptr);
  b = Take(200);
  EXPECT_EQ(b->BufferStream().Memory()[10], uint8_t(0x40 + 10));
  FManager->PutBuffer(b);
  // Its neighbours in the run read again come from the file as it is.
  b = Take(201);
  ExpectWritten(*b, 201, 0);
  FManager->PutBuffer(b);
}

// A transaction's buffers spilled beyond the budget and written without a
// journal: the runs read before it held the old bytes of those buffers,
// and every later read (from a run or the file) sees the committed ones.
TEST_F(TableFileRunsCacheTest, ADirectWriteOfSpilledBuffersIsNeverServedStaleFromARun) {
  MakeRunsFile(500, 16, 64 * 4096);
  TWYVSpillFile spill(FFiles, kSpillFile);
  FOwner.FSpillFile = &spill;
  for (int32_t n = 1; n <= 500; ++n) FManager->PutBuffer(Take(n, 1));
  ASSERT_EQ(FManager->Runs().FilledRuns(), 8);
  FOwner.FTransactionLocked = true;
  FManager->StartTransaction();
  for (int32_t n = 1; n <= 400; ++n) {
    FManager->SpillIfOverBudget();
    TWYVTableFileBuffer* b = Take(n);
    FillBuffer(*b, 0x30);
    FManager->PutBuffer(b);
  }
  ASSERT_GT(FManager->SpilledBufferCount(), 300);
  // The direct write (no journal) of the commit.
  FManager->Commit(false, true);
  FOwner.FTransactionLocked = false;
  EXPECT_EQ(FManager->SpilledBufferCount(), 0);
  for (int32_t n = 1; n <= 500; ++n) {
    TWYVTableFileBuffer* b = Take(n, 1, 500);
    if (n <= 400) {
      const uint8_t* image = b->BufferStream().Memory();
      bool same = true;
      for (int32_t i = 4; i < 64; ++i) same = same && image[i] == uint8_t(0x30 + i);
      EXPECT_TRUE(same) << "buffer " << n;
    } else {
      ExpectWritten(*b, n, 0);
    }
    FManager->PutBuffer(b);
  }
  EXPECT_EQ(FileBytes(FFiles, kRunsFile).size(), size_t(1024 + 500 * 64));
}

// A commit's write leaves the bytes it wrote in the runs (what a read of
// the file would have filled them with), so that reads after a bulk
// change take nothing from the file; a write larger than the runs' limit
// keeps its last runs within that limit. Every way the images reach the
// file: the direct write of spilled and cached buffers, and the journalled
// one through a stage (spilled runs joined with the gaps' bytes) or
// without.
TEST_F(TableFileRunsCacheTest, ACommitKeepsTheRunsItWroteWithinTheirLimit) {
  enum class TWay { Direct, JournalStaged, JournalUnstaged };
  struct TCase {
    const char* Name;
    TWay Way;
    int32_t Runs;  // the runs' budget; the file ends with 10 runs
  };
  const TCase cases[] = {
      {"direct, all kept", TWay::Direct, 16},
      {"journal through a stage, all kept", TWay::JournalStaged, 16},
      {"journal without a stage, all kept", TWay::JournalUnstaged, 16},
      {"direct, past the limit", TWay::Direct, 6},
      {"journal through a stage, past the limit", TWay::JournalStaged, 6},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    FManager.reset();
    MakeRunsFile(500, 16, int64_t(c.Runs) * 4096);  // 64 buffers a run
    TWYVSpillFile spill(FFiles, kSpillFile);
    FOwner.FSpillFile = &spill;
    FOwner.FTransactionLocked = true;
    FManager->StartTransaction();
    // Every stored buffer changed (read first: its run holds the old
    // bytes) and 100 appended: 600 buffers, runs 0 .. 9.
    for (int32_t n = 1; n <= 600; ++n) {
      FManager->SpillIfOverBudget();
      bool changes = false;
      TWYVTableFileBuffer* b = n <= 500 ? Take(n) : FManager->GetBuffer(FManager->NextNumber(), false, 0, 0, changes);
      ASSERT_EQ(b->Number(), n);
      FillBuffer(*b, uint8_t(0x30 + n));
      FManager->PutBuffer(b);
    }
    ASSERT_GT(FManager->SpilledBufferCount(), 500);
    if (c.Way == TWay::Direct) {
      FManager->Commit(false, true);
    } else {
      TWYVTableFileJournalImages images;
      FManager->CollectJournalImages(images);
      TBytes stage;
      FManager->ApplyJournalledWrite(images, c.Way == TWay::JournalStaged ? &stage : nullptr);
      FManager->Commit(false, true);
    }
    FOwner.FTransactionLocked = false;
    const TWYVTableFileRuns& runs = FManager->Runs();
    EXPECT_LE(runs.FilledRuns(), c.Runs);
    EXPECT_LE(runs.BytesHeld(), int64_t(c.Runs) * 4096);
    // The runs kept: all ten within the limit, else the last ones written
    // (run 9 written in two stretches, the spilled buffers and the cached
    // ones, the last 16 changed).
    const int32_t kept = std::min(10, c.Runs);
    for (int32_t r = 0; r < 10; ++r) EXPECT_EQ(runs.Holds(r), r >= 10 - kept) << r;
    EXPECT_GE(FManager->RunsKeptByWrites(), kept);
    // The runs hold the committed bytes, and the last run only the
    // buffers the file holds.
    EXPECT_TRUE(runs.HoldsBuffer(600));
    EXPECT_FALSE(runs.HoldsBuffer(601));
    // (A peek leaves a buffer the cache still holds as an object to it.)
    for (int32_t n = (10 - kept) * 64 + 1; n <= 600; ++n) {
      if (FManager->FindCachedBuffer(n) != nullptr) continue;
      const uint8_t* image = FManager->Runs().HoldsBuffer(n) ? Peek(n) : nullptr;
      ASSERT_NE(image, nullptr) << n;
      bool same = true;
      for (int32_t i = 4; i < 64; ++i) same = same && image[i] == uint8_t(0x30 + n + i);
      EXPECT_TRUE(same) << "buffer " << n;
    }
    // Read back whole, nothing is read from the file for the runs kept.
    const int64_t reads = FManager->Reads();
    for (int32_t n = 600; n >= 1; --n) {
      TWYVTableFileBuffer* b = Take(n);
      const uint8_t* image = b->BufferStream().Memory();
      bool same = true;
      for (int32_t i = 4; i < 64; ++i) same = same && image[i] == uint8_t(0x30 + n + i);
      EXPECT_TRUE(same) << "buffer " << n;
      FManager->PutBuffer(b);
      if (n == (10 - kept) * 64 + 1) {
        EXPECT_EQ(FManager->Reads(), reads) << n;
      }
    }
    EXPECT_EQ(FileBytes(FFiles, kRunsFile).size(), size_t(1024 + 600 * 64));
    // A write of buffers the cache holds (nothing spilled) keeps no runs.
    const int64_t keptBefore = FManager->RunsKeptByWrites();
    for (int32_t n = 1; n <= 128; ++n) {
      TWYVTableFileBuffer* b = Take(n);
      FillBuffer(*b, 0x50);
      FManager->PutBuffer(b);
    }
    FManager->WriteHeader(false);
    EXPECT_EQ(FManager->RunsKeptByWrites(), keptBefore);
    FManager.reset();
    FOwner.FSpillFile = nullptr;
  }
}

// A read by number of a file larger than the runs' limit takes the run
// that holds its buffer, even while the runs have room: the runs around it
// would evict runs other reads by key find, and cost a copy of 64 KiB for
// one buffer. A walk still reads ahead in its direction.
TEST_F(TableFileRunsCacheTest, AReadByNumberOfAFileLargerThanTheRunsTakesTheRunOfItsBuffer) {
  // 3,000 buffers: runs 0 .. 46; 20 runs kept, a read takes up to 10.
  MakeRunsFile(3000, 16, 20 * 4096);
  FManager->PutBuffer(Take(2000));
  EXPECT_EQ(FManager->Reads(), 1);
  EXPECT_EQ(FManager->BytesRead(), 64 * 64);
  EXPECT_EQ(FManager->Runs().FilledRuns(), 1);
  ASSERT_NE(Peek(1000), nullptr);
  EXPECT_EQ(FManager->Reads(), 2);
  EXPECT_EQ(FManager->BytesRead(), 2 * 64 * 64);
  // A walk forward reads the runs of what it asks for, up to a read's length.
  FManager->PutBuffer(Take(64 + 1, 1, 1000));
  EXPECT_EQ(FManager->Reads(), 3);
  EXPECT_EQ(FManager->BytesRead(), (2 + 10) * 64 * 64);
}

TEST_F(TableFileRunsCacheTest, AnotherSessionsChangeIsSeenAtTheNextCheck) {
  MakeRunsFile(500, 16, 64 * 4096);
  for (int32_t n = 1; n <= 500; ++n) FManager->PutBuffer(Take(n, 1));
  {
    PlainFileManager other(&FWriterOwner);
    other.Open();
    bool changes = false;
    TWYVTableFileBuffer* b = other.GetBuffer(250, false, 0, 0, changes);
    FillBuffer(*b, 0x70);
    other.PutBuffer(b);
    other.WriteHeader(false);
    other.Close();
  }
  // Until a check the runs answer as the cache did; the check drops them.
  EXPECT_TRUE(FManager->CheckForChanges());
  EXPECT_EQ(FManager->Runs().FilledRuns(), 0);
  TWYVTableFileBuffer* b = Take(250);
  EXPECT_EQ(b->BufferStream().Memory()[10], uint8_t(0x70 + 10));
  FManager->PutBuffer(b);
}

// One budget over two files: the runs hold what the other file's cache
// leaves unused of its share, give it back as that cache grows, and never
// take a buffer of the other file's share; past its share that cache
// grows into all but a quarter of the runs' own share (its pages kept
// ahead of the runs), and a walk of the runs takes none of it back.
TEST_F(TableFileRunsCacheTest, RunsBorrowWhatAnotherFileLeavesUnusedAndGiveItBackAsItGrows) {
  MakeRunsFile(3000, 16, 8 * 4096);  // a share of 8 runs of 64 buffers
  FakeOwner lenderOwner(FFiles, FOwner.FDatabasePath);
  lenderOwner.FTable.FName = lenderOwner.FTable.FInternalName = u"orders";
  PlainFileManager lender(&lenderOwner, 4096, 1024, 54, /*Floor=*/8);  // a share of 8 images of 4 KiB
  lender.CreateAndOpen();
  ASSERT_EQ(lender.UnusedCacheBytes(), 8 * 4096);
  FOwner.FLender = &lender;
  FOwner.FBorrower = FManager.get();
  lenderOwner.FLender = &lender;
  lenderOwner.FBorrower = FManager.get();
  // The file that keeps runs lends nothing.
  EXPECT_EQ(FManager->UnusedCacheBytes(), 0);

  const auto walk = [&] {
    for (int32_t n = 1; n <= 3000; ++n) {
      TWYVTableFileBuffer* b = Take(n, 1, 3000);
      ExpectWritten(*b, n, 0);
      FManager->PutBuffer(b);
    }
  };
  walk();
  EXPECT_EQ(FManager->Runs().BytesHeld(), 16 * 4096);
  // The last 16 runs (1,024 buffers) are held: no read for them.
  const int64_t reads = FManager->Reads();
  for (int32_t n = 3000; n > 3000 - 1000; --n) FManager->PutBuffer(Take(n));
  EXPECT_EQ(FManager->Reads(), reads);

  // The lender's cache grows: the runs give back at once what it takes.
  struct Step {
    int32_t LenderBuffers;
    int32_t Runs;
  };
  // All but the 4 runs one read takes (64 KiB, at most half the share).
  ASSERT_EQ(FManager->Runs().LendableRuns(), 4);
  ASSERT_EQ(FManager->LendableCacheBytes(), 4 * 4096);
  const Step steps[] = {{1, 15}, {3, 13}, {6, 10}, {8, 8}, {10, 6}, {12, 4}, {16, 4}};
  int32_t made = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.LenderBuffers);
    AppendBuffers(lender, step.LenderBuffers - made, 0);
    made = step.LenderBuffers;
    EXPECT_EQ(FManager->Runs().BytesHeld(), int64_t(step.Runs) * 4096);
    EXPECT_EQ(lender.BufferCount(), std::min(step.LenderBuffers, 12));
    EXPECT_LE(FManager->Runs().BytesHeld() + int64_t(lender.BufferCount()) * 4096, 16 * 4096);
  }
  // The most recently used runs stayed: the backward touches ended with
  // runs 38 down to 31 (buffers 1,985 .. 2,496), 31 the most recent.
  for (int32_t r = 29; r <= 46; ++r) EXPECT_EQ(FManager->Runs().Holds(r), r >= 31 && r <= 34) << r;

  // A walk of the runs file takes nothing of the lender's share or of what
  // it borrowed: its cached buffers all stay.
  std::vector<int32_t> cached;
  for (int32_t n = 1; n <= lender.LastNumber(); ++n)
    if (lender.FindCachedBuffer(n) != nullptr) cached.push_back(n);
  ASSERT_EQ(cached.size(), 12u);
  walk();
  EXPECT_EQ(FManager->Runs().BytesHeld(), 4 * 4096);
  EXPECT_EQ(lender.BufferCount(), 12);
  for (int32_t n : cached) EXPECT_NE(lender.FindCachedBuffer(n), nullptr) << n;
  FOwner.FLender = FOwner.FBorrower = nullptr;
  lender.Close();
}

TEST_F(TableFileRunsCacheTest, APeekReadsStoredBytesInPlaceAndLeavesNewerObjectsToTheCache) {
  MakeRunsFile(1000, 16, 64 * 4096);
  const int32_t checks = FOwner.FChangeChecks;
  bool changes = false;
  // A walk of peeks: one read of 16 runs, one change check, no object made.
  for (int32_t n = 1; n <= 1000; ++n) {
    const uint8_t* image = FManager->PeekStoredImage(n, 1, 1000, changes);
    ASSERT_NE(image, nullptr) << n;
    ASSERT_FALSE(changes);
    for (int32_t i = 4; i < 64; ++i) ASSERT_EQ(image[i], uint8_t(n + i)) << n << " at " << i;
  }
  EXPECT_EQ(FManager->Reads(), 1);
  EXPECT_EQ(FOwner.FChangeChecks - checks, 1);
  EXPECT_EQ(FManager->BufferCount(), 0);
  // Another session's change: seen once a check dropped the runs.
  {
    PlainFileManager other(&FWriterOwner);
    other.Open();
    TWYVTableFileBuffer* o = other.GetBuffer(700, false, 0, 0, changes);
    FillBuffer(*o, 0x70);
    other.PutBuffer(o);
    other.WriteHeader(false);
    other.Close();
  }
  EXPECT_TRUE(FManager->CheckForChanges());
  const uint8_t* image = FManager->PeekStoredImage(700, 0, 1, changes);
  ASSERT_NE(image, nullptr);
  EXPECT_FALSE(changes);
  EXPECT_EQ(image[10], uint8_t(0x70 + 10));
  // A cached object (here modified, not written) is newer than its run:
  // the peek leaves it to GetBuffer; its neighbour still comes from the run.
  TWYVTableFileBuffer* b = Take(200);
  FillBuffer(*b, 0x40);
  FManager->PutBuffer(b);
  EXPECT_EQ(FManager->PeekStoredImage(200, 0, 1, changes), nullptr);
  EXPECT_FALSE(changes);
  ASSERT_NE(FManager->PeekStoredImage(201, 0, 1, changes), nullptr);
  EXPECT_EQ(FManager->PeekStoredImage(201, 0, 1, changes)[10], uint8_t(201 + 10));
  // Outside the file's buffers (and the one to append): nothing.
  EXPECT_EQ(FManager->PeekStoredImage(0, 1, 1, changes), nullptr);
  EXPECT_EQ(FManager->PeekStoredImage(1001, 1, 1, changes), nullptr);
  EXPECT_FALSE(changes);
}

// Where buffer Number's image (of Size bytes, after a 1,024-byte header)
// lies in a memory file's Blocks; null when it crosses into the next block.
const uint8_t* ImageInBlocks(const std::vector<const uint8_t*>& Blocks, int32_t Number, int32_t Size) {
  constexpr int64_t kBlock = WYV_MEMORY_FILE_BUFFER_SIZE;
  const int64_t offset = 1024 + int64_t(Number - 1) * Size;
  return offset % kBlock + Size <= kBlock ? Blocks[size_t(offset / kBlock)] + offset % kBlock : nullptr;
}

// Image holds the bytes written for buffer Number with Seed (past its first
// four) in a file of 100-byte buffers.
void ExpectSeededImage(const uint8_t* Image, int32_t Number, uint8_t Seed) {
  ASSERT_NE(Image, nullptr) << Number;
  for (int32_t i = 4; i < 100; ++i) ASSERT_EQ(Image[i], uint8_t(Seed + Number + i)) << Number << " at " << i;
}

// A file kept in memory keeps no runs, however much room its budget gives
// them: its stored bytes are handed out where they lie while the session
// keeps other writers out, for a walk, a sparse walk and a read by number
// alike, and a miss copies its image from there into the new object. One
// image alone is copied where it lies across two of the file's blocks, and
// for every read while writers are not held off. The bytes never outlive
// a change: another session's write is found by the check before any byte
// is handed out, blocks freed and made again are looked up afresh, and a
// file grown leaves the blocks held where they were.
TEST_F(MemoryFileReadInPlaceTest, AMemoryFileKeepsNoRunsAndHandsOutItsBytesWhereTheyLie) {
  constexpr int32_t kSize = 100;
  constexpr int32_t kBlock = WYV_MEMORY_FILE_BUFFER_SIZE;
  // Runs with room for the whole file: none is read all the same.
  MakeRunsFile(1000, 16, 64 * 4096, kSize);
  PlainFileManager& m = *FManager;
  TWYVFile& file = *m.FileStream()->FileObject();
  std::vector<const uint8_t*> blocks;
  int64_t size = 0;
  const auto lookUp = [&] { ASSERT_EQ(file.BlocksInPlace(blocks, size), kBlock); };
  lookUp();
  const auto where = [&](int32_t Number) { return ImageInBlocks(blocks, Number, kSize); };
  const auto expectBytes = ExpectSeededImage;
  const auto noRuns = [&] {
    EXPECT_EQ(m.Runs().FilledRuns(), 0);
    EXPECT_EQ(m.Runs().BytesHeld(), 0);
  };
  bool changes = false;
  // Writers not held off: the one image asked for is copied, for a walk
  // that asks to read ahead too.
  int64_t reads = m.Reads();
  for (const int32_t n : {5, 6, 400}) {
    const uint8_t* image = Peek(n, n == 6 ? 1 : 0, 1000);
    expectBytes(image, n, 0);
    EXPECT_NE(image, where(n));
    EXPECT_EQ(m.Reads(), ++reads) << n;
  }
  noRuns();

  FOwner.FWritersHeldOff = true;
  // Every peek in place, but for the six images across two blocks
  // (buffer 154: bytes 16,324 .. 16,423), each copied alone.
  ASSERT_EQ(where(154), nullptr);
  struct TWalk {
    const char* Name;
    int32_t Direction;
    int32_t Ahead;
    bool Sparse;
  };
  const TWalk walks[] = {{"by number", 0, 1, false},
                         {"forward walk", 1, 1000, false},
                         {"backward walk", -1, 1000, false},
                         {"sparse walk", 1, 100, true}};
  for (const TWalk& w : walks) {
    SCOPED_TRACE(w.Name);
    int32_t across = 0;
    for (int32_t i = 1; i <= 1000; ++i) {
      const int32_t n = w.Direction < 0 ? 1001 - i : i;
      const uint8_t* image = m.PeekStoredImage(n, w.Direction, w.Ahead, changes, w.Sparse);
      ASSERT_FALSE(changes);
      expectBytes(image, n, 0);
      if (where(n) == nullptr) {
        ++across;
      } else {
        ASSERT_EQ(image, where(n)) << n;
      }
      ASSERT_TRUE(m.BufferHeld(n));
    }
    EXPECT_EQ(across, 6);
    EXPECT_EQ(m.Reads(), reads);
    noRuns();
  }
  // A forward scan's stretch: the rest of the block that holds its first
  // image, or one image across two blocks.
  int32_t count = 0;
  const uint8_t* stretch = m.PeekStoredImages(10, 1000, count, changes);
  EXPECT_FALSE(changes);
  EXPECT_EQ(stretch, where(10));
  EXPECT_EQ(count, 153 - 10 + 1);  // 154 crosses into the next block
  stretch = m.PeekStoredImages(154, 1000, count, changes);
  expectBytes(stretch, 154, 0);
  EXPECT_EQ(count, 1);
  // A miss copies the image from where it lies into its object.
  for (const int32_t n : {700, 154, 6}) {
    TWYVTableFileBuffer* b = Take(n);
    ASSERT_NE(b, nullptr);
    expectBytes(b->BufferStream().Memory(), n, 0);
    m.PutBuffer(b);
  }
  EXPECT_EQ(m.Reads(), reads);
  noRuns();

  // Another session's write: the header shows it, so nothing is handed
  // out before the check has dropped the cache.
  for (const int32_t n : {650, 10, 155}) {
    SCOPED_TRACE(n);
    {
      PlainFileManager other(&FWriterOwner, kSize);
      other.Open();
      TWYVTableFileBuffer* b = other.GetBuffer(n, false, 0, 0, changes);
      FillBuffer(*b, uint8_t(0x30 + n));
      other.PutBuffer(b);
      other.WriteHeader(false);
      other.Close();
    }
    EXPECT_EQ(m.PeekStoredImage(n, 0, 1, changes), nullptr);
    EXPECT_TRUE(changes);
    const uint8_t* image = Peek(n);
    expectBytes(image, n, 0x30);
    EXPECT_EQ(image, where(n));
  }

  // The file emptied and written again with the same bytes behind the
  // cache's back (its header unchanged): its blocks were freed, so the
  // next peek looks them up again rather than reading the old ones.
  std::vector<uint8_t> bytes(size_t(m.FileStream()->GetSize()));
  m.FileStream()->SetPosition(0);
  ASSERT_EQ(m.FileStream()->Read(bytes.data(), int32_t(bytes.size())), int32_t(bytes.size()));
  m.FileStream()->SetSize(0);
  std::vector<uint8_t> spare(40 * size_t(kBlock), 0xEE);  // takes the freed blocks, if any are reused
  {
    auto scratch = FFiles.CreateFile(FFolder + u"/scratch.WYVTbl", false, false, false);
    ASSERT_EQ(scratch->Write(spare.data(), int32_t(spare.size())), int32_t(spare.size()));
    ASSERT_EQ(m.FileStream()->Write(bytes.data(), int32_t(bytes.size())), int32_t(bytes.size()));
    lookUp();
    for (const int32_t n : {3, 500, 999}) {
      const uint8_t* image = Peek(n);
      expectBytes(image, n, 0);
      EXPECT_EQ(image, where(n)) << n;
    }
    expectBytes(Peek(650), 650, 0x30);
  }

  // Grown by this manager's own appends: the blocks held stay put, and
  // the new buffers are found in place once they left the cache.
  const uint8_t* held = Peek(20);
  ASSERT_EQ(held, where(20));
  AppendBuffers(m, 400, 0);
  EXPECT_EQ(Peek(20), held);
  expectBytes(held, 20, 0);
  m.ReleaseBuffers(false);
  lookUp();
  int32_t found = 0;
  for (int32_t n = 1001; n <= 1400; ++n) {
    const uint8_t* image = Peek(n, 1, 400);
    expectBytes(image, n, 0);
    if (image == where(n)) ++found;
  }
  EXPECT_GT(found, 390);
  noRuns();
  FOwner.FWritersHeldOff = false;
  m.Close();
}

// A transaction over a file kept in memory: a read by number takes the
// spilled or cached image, never the file's older one, and the rest where
// it lies; the commit's write keeps no runs of what it wrote (on disk it
// keeps them, ACommitKeepsTheRunsItWroteWithinTheirLimit), and the reads
// after it find the committed bytes in place.
TEST_F(MemoryFileReadInPlaceTest, ATransactionsReadsAndCommitTakeNoRuns) {
  constexpr int32_t kSize = 100;
  constexpr int32_t kBlock = WYV_MEMORY_FILE_BUFFER_SIZE;
  MakeRunsFile(1000, 16, 64 * 4096, kSize);
  PlainFileManager& m = *FManager;
  TWYVSpillFile spill(FFiles, kSpillFile);
  FOwner.FSpillFile = &spill;
  TWYVFile& file = *m.FileStream()->FileObject();
  std::vector<const uint8_t*> blocks;
  int64_t size = 0;
  ASSERT_EQ(file.BlocksInPlace(blocks, size), kBlock);
  const auto where = [&](int32_t Number) { return ImageInBlocks(blocks, Number, kSize); };
  const auto expectBytes = ExpectSeededImage;
  // Held as a transaction holds the table (ltTransaction keeps writers out).
  FOwner.FTransactionLocked = true;
  FOwner.FWritersHeldOff = true;
  const int64_t reads = m.Reads();
  m.StartTransaction();
  for (int32_t n = 201; n <= 400; ++n) {
    m.SpillIfOverBudget();
    TWYVTableFileBuffer* b = Take(n);
    FillBuffer(*b, uint8_t(0x30 + n));
    m.PutBuffer(b);
  }
  ASSERT_GT(m.SpilledBufferCount(), 100);
  for (int32_t n = 190; n <= 410; ++n) {
    const uint8_t* image = Peek(n, n % 2, 100);
    if (n < 201 || n > 400) {
      expectBytes(image, n, 0);
      if (where(n) != nullptr) {
        EXPECT_EQ(image, where(n)) << n;
      }
      continue;
    }
    EXPECT_EQ(image, nullptr) << n;
    TWYVTableFileBuffer* b = Take(n);
    expectBytes(b->BufferStream().Memory(), n, 0x30);
    m.PutBuffer(b);
  }
  m.Commit(false, true);
  EXPECT_EQ(m.RunsKeptByWrites(), 0);
  EXPECT_EQ(m.Runs().FilledRuns(), 0);
  EXPECT_EQ(m.Runs().BytesHeld(), 0);
  ASSERT_EQ(file.BlocksInPlace(blocks, size), kBlock);
  for (int32_t n = 1; n <= 1000; ++n) {
    if (m.FindCachedBuffer(n) != nullptr) continue;
    const uint8_t* image = Peek(n);
    expectBytes(image, n, n >= 201 && n <= 400 ? 0x30 : 0);
    if (where(n) != nullptr) {
      ASSERT_EQ(image, where(n)) << n;
    }
  }
  EXPECT_EQ(m.Reads(), reads);
  EXPECT_EQ(m.Runs().FilledRuns(), 0);
  FOwner.FTransactionLocked = false;
  FOwner.FWritersHeldOff = false;
  FOwner.FSpillFile = nullptr;
  m.Close();
}

// A file kind sized by the table's row size, as the rows file is: read
// through the table's field (Fields) or through the virtual call.
class TableSizedFileManager : public PlainFileManager {
 public:
  TableSizedFileManager(FakeOwner* Owner, bool Fields) : PlainFileManager(Owner, 64, 1024, 54, 2), FFields(Fields) {}
  int32_t GetBufferSize() override { return Table().RowsetRowSize(); }
  const int32_t* GetBufferSizeField() override { return FFields ? Table().RowsetRowSizeField() : nullptr; }

 private:
  bool FFields;
};

TEST_F(TableFileRunsCacheTest, APeekFollowsTheTablesRowSizeAndEncryptionAsTheyChange) {
  MakeRunsFile(300, 16, 64 * 4096);
  FManager->Close();
  FManager.reset();
  struct TChange {
    const char* Name;
    int32_t RowSize;
    bool Encrypted;
  };
  const TChange changes[] = {{"row size grown", 72, false},
                             {"row size shrunk", 56, false},
                             {"encrypted", 64, true},
                             {"both", 80, true}};
  for (const bool fields : {true, false}) {
    for (const TChange& c : changes) {
      SCOPED_TRACE(std::string(c.Name) + (fields ? ", fields" : ", calls"));
      FOwner.FTable.FRowSize = 64;
      FOwner.FTable.FEncrypted = false;
      TableSizedFileManager m(&FOwner, fields);
      m.FRunBudget = 64 * 4096;
      m.Open();
      bool found = false;
      // The first peek reads the runs (and looks the fields up).
      const uint8_t* image = m.PeekStoredImage(10, 1, 300, found);
      ASSERT_NE(image, nullptr);
      EXPECT_EQ(image[20], uint8_t(10 + 20));
      // The table altered while the file stays open: no run answers for a
      // size or a cipher other than the one it was read with.
      FOwner.FTable.FRowSize = c.RowSize;
      FOwner.FTable.FEncrypted = c.Encrypted;
      EXPECT_EQ(m.PeekStoredImage(11, 1, 300, found), nullptr);
      EXPECT_EQ(m.PeekStoredImage(250, 1, 300, found), nullptr);
      EXPECT_FALSE(found);
      // As it was: the runs answer again.
      FOwner.FTable.FRowSize = 64;
      FOwner.FTable.FEncrypted = false;
      image = m.PeekStoredImage(11, 1, 300, found);
      ASSERT_NE(image, nullptr);
      EXPECT_EQ(image[20], uint8_t(11 + 20));
      m.Close();
    }
  }
  FOwner.FTable.FRowSize = 64;
}

TEST_F(TableFileRunsCacheTest, AFailedReadLeavesNoRunAndABufferAppendedIsNeverReadFromOne) {
  MakeRunsFile(100, 16, 64 * 4096);
  // The file cut short behind the cache's back: the read is corrupt (601)
  // and leaves neither a run nor a buffer.
  std::vector<uint8_t> disk = FileBytes(FFiles, kRunsFile);
  disk.resize(1024 + 50 * 64);
  SetFileBytes(FFiles, kRunsFile, disk);
  bool changes = false;
  EXPECT_EQ(ErrorCodeOf([&] { FManager->GetBuffer(10, true, 1, 16, changes); }), 601);
  EXPECT_EQ(FManager->Runs().FilledRuns(), 0);
  EXPECT_EQ(FManager->BufferCount(), 0);
  // Appending needs no run; the buffer appended is the cache's own.
  TWYVTableFileBuffer* b = Take(101);
  EXPECT_EQ(FManager->Runs().FilledRuns(), 0);
  FManager->PutBuffer(b);
}

}  // namespace
}  // namespace wyv::teststorage
