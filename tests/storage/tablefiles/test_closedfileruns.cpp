// The runs of closed table files kept for their next opening: handed over
// only under the key they were kept with, bounded in bytes, dropped once
// they stayed idle through a statement's end, given back before the
// process takes fresh pages, and safe between threads.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/local/storage/tablefiles/wyvclosedfileruns.h"
#include "engine/local/storage/tablefiles/wyvtablefileruns.h"
#include "platform/wyvpagealloc.h"

namespace wyv {
namespace {

// Drives the process-wide store of kept buffer runs through its static calls. A test builds a key
// and a set of filled runs, hands both to Keep, then calls Take with an equal or altered key and a
// second runs object to receive them. The seed byte found in the received buffers tells which Keep
// they came from, while BytesKept and RunsHandedOver show what the store holds and has given out.
// As the store belongs to no test, a fixture empties it around each one.
constexpr int32_t kClosedRunsBufferSize = 64;

// Runs of 64-byte buffers within Budget, every run filled with Seed.
TWYVTableFileRuns FilledRuns(int64_t Budget, uint8_t Seed) {
  // Configure comes first because MaxRuns, RunBytes and RunBuffers are read from the configured
  // object. Each run is reserved, written over its full length and then marked as filled with all
  // its buffers, so no run is left partly filled.
  TWYVTableFileRuns runs;
  runs.Configure(kClosedRunsBufferSize, Budget);
  for (int32_t r = 0; r < runs.MaxRuns(); ++r) {
    uint8_t* bytes = runs.Reserve(r);
    std::memset(bytes, Seed, size_t(runs.RunBytes()));
    runs.Fill(r, runs.RunBuffers());
  }
  return runs;
}

// Two calls with the same name and budget give equal keys, since the stamp, header and buffer size
// are fixed here. A test can therefore alter one field and know that it alone makes the
// difference.
TWYVClosedFileRuns::TKey KeyOf(std::u16string Name, int64_t Budget) {
  TWYVClosedFileRuns::TKey key;
  key.Name = std::move(Name);
  key.Stamp = platform::FileStamp{.Device = 1, .Inode = 2, .Size = 3, .ModifiedNs = 4, .ChangedNs = 5, .BornNs = 6};
  key.Header = {1, 2, 3, 4, 5, 6, 7, 8};
  key.BufferSize = kClosedRunsBufferSize;
  key.Budget = Budget;
  return key;
}

// Without the release on both sides, runs left by one test would be counted in another's BytesKept
// or answer its Take.
class ClosedFileRunsTest : public ::testing::Test {
 protected:
  void SetUp() override { TWYVClosedFileRuns::ReleaseAll(); }
  void TearDown() override { TWYVClosedFileRuns::ReleaseAll(); }
};

TEST_F(ClosedFileRunsTest, RunsGoOnlyToAnOpeningWhoseKeyIsTheOneTheyWereKeptWith) {
  constexpr int64_t budget = 16 * 4096;
  struct Case {
    const char* Name;
    void (*Change)(TWYVClosedFileRuns::TKey&);
    bool HandedOver;
  };
  const Case cases[] = {
      {"the same key", [](TWYVClosedFileRuns::TKey&) {}, true},
      {"another inode", [](TWYVClosedFileRuns::TKey& K) { ++K.Stamp.Inode; }, false},
      {"another change time", [](TWYVClosedFileRuns::TKey& K) { ++K.Stamp.ChangedNs; }, false},
      {"another size", [](TWYVClosedFileRuns::TKey& K) { ++K.Stamp.Size; }, false},
      {"another birth time", [](TWYVClosedFileRuns::TKey& K) { ++K.Stamp.BornNs; }, false},
      {"a header byte changed", [](TWYVClosedFileRuns::TKey& K) { K.Header[4] ^= 1; }, false},
      {"another budget", [](TWYVClosedFileRuns::TKey& K) { K.Budget *= 2; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Kept afresh for each case, because the Take below empties the entry even when the key does
    // not match.
    TWYVClosedFileRuns::Keep(KeyOf(u"/d/T.WYVTbl", budget), FilledRuns(budget, 7));
    EXPECT_GT(TWYVClosedFileRuns::BytesKept(), 0);
    TWYVClosedFileRuns::TKey asked = KeyOf(u"/d/T.WYVTbl", budget);
    c.Change(asked);
    TWYVTableFileRuns into;
    // Configured with the budget of the kept runs, so that MaxRuns gives the number of runs
    // expected after a successful Take; a refused one must leave none filled.
    into.Configure(kClosedRunsBufferSize, budget);
    // The counter is not reset between cases, so the difference is compared, not its value.
    const int64_t before = TWYVClosedFileRuns::RunsHandedOver();
    EXPECT_EQ(TWYVClosedFileRuns::Take(asked, into), c.HandedOver);
    EXPECT_EQ(into.FilledRuns(), c.HandedOver ? into.MaxRuns() : 0);
    EXPECT_EQ(TWYVClosedFileRuns::RunsHandedOver() - before, c.HandedOver ? into.MaxRuns() : 0);
    if (c.HandedOver) {
      EXPECT_EQ(into.Find(1)[0], 7);
    }
    // Taken or dropped, they are gone: a second opening gets nothing.
    EXPECT_EQ(TWYVClosedFileRuns::BytesKept(), 0);
    // Asks with the unaltered key: after a mismatch even the right key finds nothing.
    EXPECT_FALSE(TWYVClosedFileRuns::Take(KeyOf(u"/d/T.WYVTbl", budget), into));
  }
}

TEST_F(ClosedFileRunsTest, AForgottenNameKeepsNothingAndAnotherNameIsLeftAlone) {
  constexpr int64_t budget = 8 * 4096;
  TWYVClosedFileRuns::Keep(KeyOf(u"/d/A.WYVTbl", budget), FilledRuns(budget, 1));
  TWYVClosedFileRuns::Keep(KeyOf(u"/d/B.WYVTbl", budget), FilledRuns(budget, 2));
  // Forget takes a name alone, so it needs no stamp or header to match.
  TWYVClosedFileRuns::Forget(u"/d/A.WYVTbl");
  TWYVTableFileRuns into;
  EXPECT_FALSE(TWYVClosedFileRuns::Take(KeyOf(u"/d/A.WYVTbl", budget), into));
  EXPECT_TRUE(TWYVClosedFileRuns::Take(KeyOf(u"/d/B.WYVTbl", budget), into));
  EXPECT_EQ(into.Find(1)[0], 2);
}

TEST_F(ClosedFileRunsTest, RunsKeptForTheSameNameReplaceTheEarlierOnes) {
  constexpr int64_t budget = 8 * 4096;
  TWYVClosedFileRuns::Keep(KeyOf(u"/d/A.WYVTbl", budget), FilledRuns(budget, 1));
  // Both sets have the same budget and so the same size. If the second were added beside the
  // first, the count would be twice this value.
  const int64_t one = TWYVClosedFileRuns::BytesKept();
  TWYVClosedFileRuns::Keep(KeyOf(u"/d/A.WYVTbl", budget), FilledRuns(budget, 2));
  EXPECT_EQ(TWYVClosedFileRuns::BytesKept(), one);
  TWYVTableFileRuns into;
  ASSERT_TRUE(TWYVClosedFileRuns::Take(KeyOf(u"/d/A.WYVTbl", budget), into));
  EXPECT_EQ(into.Find(1)[0], 2);
}

TEST_F(ClosedFileRunsTest, TheKeptBytesStayWithinTheKeptPagesBoundOldestGoingFirst) {
  // Shares of a large page or more: each file's runs take whole large pages.
  constexpr int64_t budget = int64_t(platform::LargePageBytes) * 6;
  // The division gives the shares that fit, and two more must overflow the bound. If 20 shares
  // fitted, 22 files would be kept and the first, Ta, would have to go.
  const int files = int(platform::LargePageCacheBytes / budget) + 2;
  for (int i = 0; i < files; ++i)
    TWYVClosedFileRuns::Keep(KeyOf(u"/d/T" + std::u16string(1, char16_t(u'a' + i)), budget), FilledRuns(budget, 3));
  EXPECT_LE(TWYVClosedFileRuns::BytesKept(), int64_t(platform::LargePageCacheBytes));
  TWYVTableFileRuns into;
  EXPECT_FALSE(TWYVClosedFileRuns::Take(KeyOf(u"/d/Ta", budget), into));
  EXPECT_TRUE(TWYVClosedFileRuns::Take(KeyOf(u"/d/T" + std::u16string(1, char16_t(u'a' + files - 1)), budget), into));
  // Runs larger than the bound are not kept at all.
  TWYVClosedFileRuns::Keep(KeyOf(u"/d/Huge", int64_t(platform::LargePageCacheBytes) * 2),
                           FilledRuns(int64_t(platform::LargePageCacheBytes) * 2, 4));
  EXPECT_FALSE(TWYVClosedFileRuns::Take(KeyOf(u"/d/Huge", int64_t(platform::LargePageCacheBytes) * 2), into));
}

TEST_F(ClosedFileRunsTest, RunsIdleThroughOneStatementsEndGoAtTheNext) {
  constexpr int64_t budget = 8 * 4096;
  TWYVClosedFileRuns::Keep(KeyOf(u"/d/A.WYVTbl", budget), FilledRuns(budget, 1));
  // The first statement end spares A but counts as its idle one. B is kept after it, so the second
  // call is the second end for A and the first for B: A goes and B stays.
  TWYVClosedFileRuns::ReleaseIdle();
  EXPECT_GT(TWYVClosedFileRuns::BytesKept(), 0);
  TWYVClosedFileRuns::Keep(KeyOf(u"/d/B.WYVTbl", budget), FilledRuns(budget, 2));
  TWYVClosedFileRuns::ReleaseIdle();
  TWYVTableFileRuns into;
  EXPECT_FALSE(TWYVClosedFileRuns::Take(KeyOf(u"/d/A.WYVTbl", budget), into));
  EXPECT_TRUE(TWYVClosedFileRuns::Take(KeyOf(u"/d/B.WYVTbl", budget), into));
}

TEST_F(ClosedFileRunsTest, AFreshLargePageTakesTheKeptRunsMemoryBeforeTheSystems) {
  constexpr int64_t budget = int64_t(platform::LargePageBytes) * 2;
  TWYVClosedFileRuns::Keep(KeyOf(u"/d/A.WYVTbl", budget), FilledRuns(budget, 1));
  ASSERT_GT(TWYVClosedFileRuns::BytesKept(), 0);
  // Empties the allocator's own stock of free large pages first. Otherwise the allocation below
  // could be served from there and prove nothing about the kept runs.
  platform::ReleaseKeptLargePages();
  // Starts as true, so the false expected below must have been written by the call.
  bool zeroed = true;
  void* page = platform::AllocateLargePage(false, &zeroed);
  ASSERT_NE(page, nullptr);
  // The kept runs' own block, not a fresh one from the system.
  EXPECT_FALSE(zeroed);
  EXPECT_EQ(TWYVClosedFileRuns::BytesKept(), 0);
  // The page is freed and then released from the allocator's stock too, so that later tests do not
  // meet it.
  platform::FreeLargePage(page);
  platform::ReleaseKeptLargePages();
}

TEST_F(ClosedFileRunsTest, ThreadsKeepingTakingAndReclaimingLeaveTheCountsRight) {
  constexpr int64_t budget = 4 * 4096;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      // The steps 2, 3, 7 and 11 drift against each other, so taking, idling and forgetting fall
      // on both the shared and the thread's own name. On odd turns nothing is taken, which leaves
      // runs for a later Keep to replace or another thread to remove.
      for (int i = 0; i < 300; ++i) {
        // Two names per thread, one shared by all.
        const std::u16string name = (i % 3 == 0) ? u"/d/Shared" : u"/d/T" + std::u16string(1, char16_t(u'0' + t));
        TWYVClosedFileRuns::Keep(KeyOf(name, budget), FilledRuns(budget, uint8_t(t)));
        TWYVTableFileRuns into;
        if (i % 2 == 0) TWYVClosedFileRuns::Take(KeyOf(name, budget), into);
        if (i % 7 == 0) TWYVClosedFileRuns::ReleaseIdle();
        if (i % 11 == 0) TWYVClosedFileRuns::Forget(name);
      }
    });
  for (auto& th : threads) th.join();
  // How much is left depends on how the threads interleaved, so no exact figure can be expected
  // here. The exact test is the zero after ReleaseAll, which a count that had drifted would miss.
  EXPECT_GE(TWYVClosedFileRuns::BytesKept(), 0);
  TWYVClosedFileRuns::ReleaseAll();
  EXPECT_EQ(TWYVClosedFileRuns::BytesKept(), 0);
}

}  // namespace
}  // namespace wyv
