// The buffer cache of a table file: bounds, appends, read-ahead, the skip
// rules of a read, eviction per write behaviour, write runs, statistics and
// its corruption errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <vector>

#include "storage/tablefiletestsupport.h"
#include "tests/support/errors.h"

namespace wyv::teststorage {
namespace {

// The buffers on the cache's two lists: the recency list, then the held list.
std::vector<TWYVTableFileBuffer*> CacheListedBuffers(const TWYVTableFileManager& M) {
  std::vector<TWYVTableFileBuffer*> out;
  for (TWYVTableFileBuffer* b = M.FirstBuffer(); b != nullptr; b = b->NextBuffer()) out.push_back(b);
  for (TWYVTableFileBuffer* b = M.FirstHeldBuffer(); b != nullptr; b = b->NextBuffer()) out.push_back(b);
  return out;
}

class TableFileCacheTest : public ::testing::Test {
 protected:
  // A file of Count buffers written by another manager, opened afresh by
  // FManager (an empty cache).
  void MakeFile(int32_t Count, int32_t BufferSize = 64, int32_t Floor = 64) {
    {
      PlainFileManager writer(&FWriterOwner, BufferSize, 1024, 54, Floor);
      writer.CreateAndOpen();
      AppendBuffers(writer, Count, 0);
      writer.Close();
    }
    FManager = std::make_unique<PlainFileManager>(&FOwner, BufferSize, 1024, 54, Floor);
    FManager->Open();
  }
  TWYVTableFileBuffer* Get(int32_t Number, bool ReadAhead = false, int32_t Direction = 0, int32_t Count = 0) {
    bool changes = false;
    TWYVTableFileBuffer* b = FManager->GetBuffer(Number, ReadAhead, Direction, Count, changes);
    EXPECT_FALSE(changes);
    return b;
  }
  // Overwrites buffer Number on disk behind the cache's back (counter kept).
  void PatchDisk(int32_t Number, uint8_t Byte, int32_t BufferSize = 64) {
    std::vector<uint8_t> disk = FileBytes(FFiles, u"sales/customer.WYVTbl");
    std::memset(disk.data() + 1024 + (Number - 1) * BufferSize + 4, Byte, size_t(BufferSize - 4));
    SetFileBytes(FFiles, u"sales/customer.WYVTbl", disk);
  }

  TWYVMemoryFileManager FFiles{nullptr};
  FakeOwner FWriterOwner{FFiles};
  FakeOwner FOwner{FFiles};
  std::unique_ptr<PlainFileManager> FManager;
};

TEST_F(TableFileCacheTest, NumbersOutsideTheFileAreRefusedWithTheInvalidNumberText) {
  MakeFile(3);
  for (int32_t n : {0, -1, 5, 1000, INT32_MAX, INT32_MIN}) {
    SCOPED_TRACE(n);
    bool changes = false;
    auto [code, msg] = ErrorOf([&] { FManager->GetBuffer(n, false, 0, 0, changes); });
    EXPECT_EQ(code, 601);
    EXPECT_EQ(msg, u"The table customer is corrupt (Invalid row number specified for retrieval from cache)");
  }
  EXPECT_EQ(FManager->Reads(), 0);
  EXPECT_EQ(FManager->NextNumber(), 4);
}

TEST_F(TableFileCacheTest, AppendingTakesNoReadAndAskingAgainIsAHit) {
  MakeFile(3);
  TWYVTableFileBuffer* b = Get(4);
  EXPECT_EQ(FManager->NextNumber(), 5);
  EXPECT_EQ(FManager->Reads(), 0);
  EXPECT_EQ(FManager->Hits(), 1);
  EXPECT_EQ(b->UseCount(), 1);
  EXPECT_EQ(b->NextNumber(), 0);
  FManager->PutBuffer(b);
  TWYVTableFileBuffer* again = Get(4);
  EXPECT_EQ(again, b);
  EXPECT_EQ(FManager->Hits(), 2);
  EXPECT_EQ(FManager->Misses(), 0);
  FManager->PutBuffer(again);
}

TEST_F(TableFileCacheTest, ReadAheadStopsAtTheEndsOfTheFile) {
  struct Case {
    int32_t Number;
    int32_t Direction;
    int32_t Count;
    int32_t First;
    int32_t Last;
  };
  // Ten buffers; the budget of 64 gives a read-ahead of 16.
  const Case cases[] = {
      {8, 1, 16, 8, 10},   // forward: Min(16, NextNumber - 8) = 3
      {3, -1, 16, 1, 3},   // backward: Min(16, 3) = 3
      {5, 1, 2, 5, 6},     // forward by the count asked
      {9, 2, 4, 6, 9},     // any direction but 0 and 1 is backward
      {5, 0, 16, 5, 5},    // direction 0: no read-ahead
      {5, 1, 0, 5, 5},     // a count of 0 still reads the buffer asked
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Number);
    MakeFile(10);
    TWYVTableFileBuffer* b = Get(c.Number, true, c.Direction, c.Count);
    EXPECT_EQ(FManager->Reads(), 1);
    EXPECT_EQ(FManager->BytesRead(), int64_t(c.Last - c.First + 1) * 64);
    EXPECT_EQ(FManager->BufferCount(), c.Last - c.First + 1);
    for (int32_t n = 1; n <= 10; ++n)
      EXPECT_EQ(FManager->FindCachedBuffer(n) != nullptr, n >= c.First && n <= c.Last) << n;
    EXPECT_EQ(FManager->FirstBuffer(), b);  // the requested buffer is the most recent
    EXPECT_EQ(b->NextNumber(), c.Number + 100);
    FManager->PutBuffer(b);
    FManager.reset();
  }
}

TEST_F(TableFileCacheTest, AReadKeepsWhatTheCacheHoldsNewerAndRefreshesTheRest) {
  MakeFile(6);
  TWYVTableFileBuffer* inUse = Get(2);  // held
  TWYVTableFileBuffer* modified = Get(3);  // changed, queued
  FillBuffer(*modified, 0x70);
  FManager->PutBuffer(modified);
  TWYVTableFileBuffer* flagged = Get(4);  // written while a read-ahead covered it
  FManager->PutBuffer(flagged);
  flagged->SetReadFlag(true);
  TWYVTableFileBuffer* clean = Get(5);
  FManager->PutBuffer(clean);
  // The disk changes under the cached copies (the counter does not move).
  for (int32_t n = 2; n <= 5; ++n) PatchDisk(n, 0x5A);
  TWYVTableFileBuffer* six = Get(6, true, -1, 16);  // reads 1..6 in one go
  FManager->PutBuffer(six);
  EXPECT_EQ(FManager->Reads(), 5);  // four single reads, then one of six
  EXPECT_EQ(inUse->BufferStream().Memory()[8], uint8_t(2 + 8));         // in use: kept
  EXPECT_EQ(modified->BufferStream().Memory()[8], uint8_t(0x70 + 8));   // modified: kept
  EXPECT_EQ(flagged->BufferStream().Memory()[8], uint8_t(4 + 8));       // ReadFlag: kept once ...
  EXPECT_FALSE(flagged->ReadFlag());                                    // ... and cleared
  EXPECT_EQ(clean->BufferStream().Memory()[8], 0x5A);                   // clean: refreshed
  EXPECT_EQ(clean->NextNumber(), 105);  // parsed again from the new image (its link kept)
  FManager->PutBuffer(inUse);
}

TEST_F(TableFileCacheTest, EvictionFollowsTheWriteBehaviour) {
  // Budget floor 8: eight buckets, a read-ahead of 2.
  MakeFile(12, 64, 8);
  ASSERT_EQ(FManager->BufferBucketCount(), 8);
  ASSERT_EQ(FManager->MaxReadAheadBuffers(), 2);
  for (int32_t n = 1; n <= 8; ++n) FManager->PutBuffer(Get(n));
  FManager->PutBuffer(Get(9));
  EXPECT_EQ(FManager->BufferCount(), 8);
  EXPECT_EQ(FManager->FindCachedBuffer(1), nullptr);  // the least recently used went
  EXPECT_NE(FManager->FindCachedBuffer(9), nullptr);

  // wbNormal with six queued writes: 2 + 6 >= 8, so no candidate is sought.
  for (int32_t n = 2; n <= 7; ++n) {
    TWYVTableFileBuffer* b = Get(n);
    FillBuffer(*b, 1);
    FManager->PutBuffer(b);
  }
  FManager->PutBuffer(Get(10));
  EXPECT_EQ(FManager->BufferCount(), 9);
  FManager->WriteHeader(false);
  FManager->TrimCache(false);
  EXPECT_EQ(FManager->BufferCount(), 8);

  // wbWhenFull: a cache of modified buffers is written to make room.
  FManager->SetWriteBehavior(wbWhenFull);
  const int64_t writes = FManager->Writes();
  for (TWYVTableFileBuffer* b : CacheListedBuffers(*FManager)) {
    FillBuffer(*b, 2);
    b->IncUseCount();
    FManager->PutBuffer(b);
  }
  EXPECT_EQ(FManager->WriteBufferCount(), 8);
  FManager->PutBuffer(Get(11));
  EXPECT_EQ(FManager->BufferCount(), 8);
  EXPECT_GT(FManager->Writes(), writes);
  EXPECT_EQ(FManager->WriteBufferCount(), 0);

  // wbNever: modified buffers stay until commit, which trims back.
  FManager->StartTransaction();
  FOwner.FTransactionLocked = true;
  EXPECT_EQ(FManager->WriteBehavior(), wbNever);
  for (int32_t n = 1; n <= 12; ++n) {
    TWYVTableFileBuffer* b = Get(n);
    FillBuffer(*b, 3);
    FManager->PutBuffer(b);
  }
  EXPECT_EQ(FManager->BufferCount(), 12);
  const int64_t before = FManager->Writes();
  FManager->Commit(false, true);
  EXPECT_GT(FManager->Writes(), before);
  EXPECT_EQ(FManager->BufferCount(), 8);
  EXPECT_EQ(FManager->WriteBehavior(), wbNormal);
  EXPECT_EQ(FileBytes(FFiles, u"sales/customer.WYVTbl")[1024 + 11 * 64 + 8], uint8_t(3 + 8));
}

TEST_F(TableFileCacheTest, BudgetIsTheTableBudgetOrTheFloorRoundedToEven) {
  struct Case {
    int32_t MaxBytes;
    int32_t BufferSize;
    int32_t Floor;
    int32_t Buckets;
  };
  const Case cases[] = {
      {0, 64, 64, 64},  {0, 64, 8, 8},     {0, 64, 32, 32},  {0, 64, 128, 128},
      {6400, 64, 64, 100}, {6464, 64, 64, 102}, {4095, 4096, 8, 8}, {65536, 4096, 8, 16},
  };
  for (const Case& c : cases) {
    FOwner.FTable.FMaxRowBufferSize = c.MaxBytes;
    PlainFileManager m(&FOwner, c.BufferSize, 1024, 54, c.Floor);
    m.InitializeHeader();
    EXPECT_EQ(m.BufferBucketCount(), c.Buckets) << c.MaxBytes << " " << c.Floor;
    EXPECT_EQ(m.MaxReadAheadBuffers(), c.Buckets / 4);
  }
}

TEST_F(TableFileCacheTest, PendingBuffersAreWrittenInAscendingRunsOfAboutOneMebibyte) {
  struct Case {
    const char* What;
    int32_t BufferSize;
    int32_t FileBuffers;
    std::vector<int32_t> Read;    // read first and released clean
    std::vector<int32_t> Hold;    // read first and still in use at the write
    std::vector<int32_t> Modify;  // in the order they are released
    std::vector<std::pair<int32_t, int32_t>> Runs;  // first, count
  };
  std::vector<int32_t> all300;
  for (int32_t n = 300; n >= 1; --n) all300.push_back(n);
  const Case cases[] = {
      {"gaps not cached", 64, 8, {}, {}, {7, 2, 1, 3}, {{1, 3}, {7, 1}}},
      {"one", 64, 8, {}, {}, {5}, {{5, 1}}},
      {"257 x 4096", 4096, 300, {}, {}, all300, {{1, 257}, {258, 43}}},
      // A short gap of clean cached buffers is written again with the run.
      {"gap cached clean", 64, 8, {4, 5, 6}, {}, {7, 2, 1, 3}, {{1, 7}}},
      {"gap partly cached", 64, 8, {4, 6}, {}, {7, 2, 1, 3}, {{1, 3}, {7, 1}}},
      {"gap in use", 64, 8, {4, 6}, {5}, {7, 2, 1, 3}, {{1, 3}, {7, 1}}},
      {"gap of 8 KiB", 4096, 8, {2, 3}, {}, {1, 4}, {{1, 4}}},
      {"gap over 8 KiB", 4096, 8, {2, 3, 4}, {}, {1, 5}, {{1, 1}, {5, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    MakeFile(c.FileBuffers, c.BufferSize);
    const std::vector<uint8_t> before = FileBytes(FFiles, u"sales/customer.WYVTbl");
    for (int32_t n : c.Read) FManager->PutBuffer(Get(n));
    std::vector<TWYVTableFileBuffer*> held;
    for (int32_t n : c.Hold) held.push_back(Get(n));
    for (int32_t n : c.Modify) {
      TWYVTableFileBuffer* b = Get(n);
      FillBuffer(*b, 0x40);
      FManager->PutBuffer(b);
    }
    std::vector<TWYVTableFileWriteRun> runs;
    FManager->CollectWriteRuns(runs);
    std::vector<std::pair<int32_t, int32_t>> got;
    for (const auto& r : runs) {
      got.emplace_back(r.FirstNumber, r.Count);
      EXPECT_EQ(r.Offset, 1024 + int64_t(r.FirstNumber - 1) * c.BufferSize);
      EXPECT_EQ(r.Joined().size(), size_t(r.Count) * size_t(c.BufferSize));
    }
    EXPECT_EQ(got, c.Runs);
    // Collecting changed nothing: the same buffers are still pending.
    EXPECT_EQ(FManager->WriteBufferCount(), int32_t(c.Modify.size()));
    const int64_t writes = FManager->Writes();
    FManager->WriteHeader(false);
    EXPECT_EQ(FManager->Writes() - writes, int64_t(c.Runs.size()));
    std::vector<uint8_t> disk = FileBytes(FFiles, u"sales/customer.WYVTbl");
    for (const auto& r : runs) {
      const TBytes bytes = r.Joined();
      EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), disk.begin() + r.Offset));
    }
    // Every buffer not changed holds on disk what it held before.
    for (int32_t n = 1; n <= c.FileBuffers; ++n) {
      if (std::find(c.Modify.begin(), c.Modify.end(), n) != c.Modify.end()) continue;
      const size_t at = 1024 + size_t(n - 1) * size_t(c.BufferSize);
      EXPECT_TRUE(std::equal(before.begin() + at, before.begin() + at + c.BufferSize, disk.begin() + at)) << n;
    }
    for (TWYVTableFileBuffer* b : held) FManager->PutBuffer(b);
    FManager.reset();
    FFiles.DeleteFile(u"sales/customer.WYVTbl");
  }
}

// Runs without a bridged gap (scattered changes, a stretch of changed
// buffers) list no pending spans: every buffer of such a run is pending,
// as a spilled run's are, and the journal records the run whole. Their
// images are the cached ones, in order.
TEST_F(TableFileCacheTest, RunsWithoutAGapListNoPendingSpans) {
  {
    PlainFileManager writer(&FWriterOwner, 64, 1024, 56);
    writer.CreateAndOpen();
    AppendBuffers(writer, 12, 0);
    writer.Close();
  }
  FManager = std::make_unique<PlainFileManager>(&FOwner, 64, 1024, 56);
  FManager->Open();
  std::vector<const uint8_t*> images;
  for (int32_t n : {2, 3, 9}) {
    TWYVTableFileBuffer* b = Get(n);
    FillBuffer(*b, uint8_t(0x40 + n));
    images.push_back(b->BufferStream().Memory());
    FManager->PutBuffer(b);
  }
  std::vector<TWYVTableFileWriteRun> runs;
  FManager->CollectWriteRuns(runs);
  ASSERT_EQ(runs.size(), 2u);
  struct TExpected {
    int32_t First;
    int32_t Count;
    std::vector<const uint8_t*> Images;
  };
  const std::vector<TExpected> expected = {{2, 2, {images[0], images[1]}}, {9, 1, {images[2]}}};
  for (size_t r = 0; r < runs.size(); ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(runs[r].FirstNumber, expected[r].First);
    EXPECT_EQ(runs[r].Count, expected[r].Count);
    EXPECT_TRUE(runs[r].Pending.empty());
    std::vector<TWYVTableFileWriteRun::TSpan> spans;
    runs[r].AddSpans(0, runs[r].Size(), spans);
    std::vector<uint8_t> joined, cached;
    for (const auto& [data, length] : spans) joined.insert(joined.end(), data, data + length);
    for (const uint8_t* image : expected[r].Images) cached.insert(cached.end(), image, image + 64);
    EXPECT_EQ(joined, cached);
  }
  FManager->WriteHeader(false);
}

// Enciphered files: the runs collected for a journal (a bridged gap
// included) are the bytes a direct write puts on disk, and a fresh reader
// deciphers the changed buffers.
TEST_F(TableFileCacheTest, EncipheredRunsAreWhatTheDiskGetsAndReadBack) {
  FWriterOwner.FTable.FEncrypted = true;
  FOwner.FTable.FEncrypted = true;
  {
    PlainFileManager writer(&FWriterOwner, 64, 1024, 56);
    writer.CreateAndOpen();
    AppendBuffers(writer, 6, 0);
    writer.Close();
  }
  FManager = std::make_unique<PlainFileManager>(&FOwner, 64, 1024, 56);
  FManager->Open();
  FManager->PutBuffer(Get(3));  // cached clean: bridges 2 and 4
  std::vector<uint8_t> plain;
  for (int32_t n : {2, 4}) {
    TWYVTableFileBuffer* b = Get(n);
    FillBuffer(*b, uint8_t(0x30 + n));
    if (n == 2) plain.assign(b->BufferStream().Memory(), b->BufferStream().Memory() + 64);
    FManager->PutBuffer(b);
  }
  std::vector<TWYVTableFileWriteRun> runs;
  FManager->CollectWriteRuns(runs);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].FirstNumber, 2);
  EXPECT_EQ(runs[0].Count, 3);
  EXPECT_EQ(runs[0].Pending, (std::vector<std::pair<int32_t, int32_t>>{{0, 1}, {2, 1}}));
  // Enciphered: the image of buffer 2 is not in the run as it is in the cache.
  EXPECT_FALSE(std::equal(plain.begin() + 4, plain.end(), runs[0].Bytes.begin() + 4));
  FManager->WriteHeader(false);
  const std::vector<uint8_t> disk = FileBytes(FFiles, u"sales/customer.WYVTbl");
  EXPECT_TRUE(std::equal(runs[0].Bytes.begin(), runs[0].Bytes.end(), disk.begin() + runs[0].Offset));
  FManager = std::make_unique<PlainFileManager>(&FOwner, 64, 1024, 56);
  FManager->Open();
  TWYVTableFileBuffer* again = Get(2);
  EXPECT_TRUE(std::equal(plain.begin() + 4, plain.end(), again->BufferStream().Memory() + 4));
  FManager->PutBuffer(again);
}

TEST_F(TableFileCacheTest, FlushingABufferStillInUseIsRefused) {
  MakeFile(3);
  TWYVTableFileBuffer* b = Get(2);
  TWYVTableFileBuffer* same = Get(2);
  FillBuffer(*b, 1);
  FManager->PutBuffer(same);  // queued while still used once
  auto [code, msg] = ErrorOf([&] { FManager->FlushBuffers(); });
  EXPECT_EQ(code, 601);
  EXPECT_EQ(msg, u"The table customer is corrupt (Attempted to flush a row from the cache while it is in use)");
  EXPECT_EQ(FManager->WriteBufferCount(), 0);  // a failed flush empties the pending list
  EXPECT_TRUE(b->Modified());
  FManager->PutBuffer(b);
}

TEST_F(TableFileCacheTest, ShortReadsAreCorruptUnlessTheTableIsHeldExclusively) {
  MakeFile(4);
  // Cut the file inside buffer 3.
  std::vector<uint8_t> disk = FileBytes(FFiles, u"sales/customer.WYVTbl");
  disk.resize(1024 + 2 * 64 + 10);
  SetFileBytes(FFiles, u"sales/customer.WYVTbl", disk);
  bool changes = false;
  auto [code, msg] = ErrorOf([&] { FManager->GetBuffer(3, true, 1, 2, changes); });
  EXPECT_EQ(code, 601);
  EXPECT_EQ(msg, u"The table customer is corrupt (Error reading rows into cache - Size: 1162 Offset: 1152 "
                 u"Requested: 128 Actual: 10)");
  EXPECT_EQ(FManager->BufferCount(), 0);
  FOwner.FExclusiveLocked = true;
  TWYVTableFileBuffer* b = Get(3, true, 1, 2);
  EXPECT_EQ(b->BufferStream().Memory()[20], 0);  // beyond the file: zero, not stale bytes
  FManager->PutBuffer(b);
  EXPECT_EQ(ErrorOf([&] { FManager->GetBuffer(4, false, 0, 0, changes); }).first, 0);  // cached by the read-ahead
  disk.resize(1024 + 2 * 64);
  SetFileBytes(FFiles, u"sales/customer.WYVTbl", disk);
  FManager->ReleaseBuffers(false);
  EXPECT_EQ(ErrorOf([&] { FManager->GetBuffer(3, false, 0, 0, changes); }).first, 601);  // 0 bytes
}

TEST_F(TableFileCacheTest, RollbackDropsModifiedBuffersAndRestoresTheHeader) {
  MakeFile(3);
  FManager->StartTransaction();
  FOwner.FTransactionLocked = true;
  TWYVTableFileBuffer* b = Get(2);
  FillBuffer(*b, 9);
  FManager->PutBuffer(b);
  FManager->PutBuffer(Get(4));  // append
  TWYVTableFileBuffer* clean = Get(1);
  FManager->PutBuffer(clean);
  EXPECT_EQ(FManager->NextNumber(), 5);
  FManager->Rollback();
  EXPECT_EQ(FManager->NextNumber(), 4);
  EXPECT_EQ(FManager->FindCachedBuffer(2), nullptr);
  EXPECT_EQ(FManager->FindCachedBuffer(1), clean);
  TWYVTableFileBuffer* again = Get(2);
  EXPECT_EQ(again->BufferStream().Memory()[8], uint8_t(2 + 8));
  FManager->PutBuffer(again);
  // Appending 4 again reuses the clean left-over with a zeroed image.
  TWYVTableFileBuffer* four = Get(4);
  EXPECT_EQ(four->BufferStream().Memory()[8], 0);
  FManager->PutBuffer(four);
}

TEST_F(TableFileCacheTest, StatisticsCountHitsMissesReadsAndWrites) {
  MakeFile(4);
  FManager->PutBuffer(Get(1, true, 1, 4));  // miss, one read of four
  FManager->PutBuffer(Get(2));              // hit
  FManager->PutBuffer(Get(3));              // hit
  TWYVTableFileBuffer* b = Get(2);          // hit
  FillBuffer(*b, 1);
  FManager->PutBuffer(b);
  FManager->WriteHeader(false);
  EXPECT_EQ(FManager->Hits(), 3);
  EXPECT_EQ(FManager->Misses(), 1);
  EXPECT_EQ(FManager->Reads(), 1);
  EXPECT_EQ(FManager->BytesRead(), 256);
  EXPECT_EQ(FManager->Writes(), 1);
  EXPECT_EQ(FManager->BytesWritten(), 64);
  FManager->ResetStatistics();
  EXPECT_EQ(FManager->Hits() + FManager->Misses() + FManager->Reads() + FManager->BytesRead() +
                FManager->Writes() + FManager->BytesWritten(),
            0);
}

// The lookup by number answers exactly the buffers on the recency list,
// each under its own number, whatever takes buffers out of the cache. The
// numbers lie far apart, so that the lookup's pages are made and freed.
TEST_F(TableFileCacheTest, LookupAnswersExactlyTheCachedBuffersAfterEveryWayOut) {
  constexpr int32_t kBuffers = 5000;
  const int32_t spread[] = {1, 1023, 1024, 1025, 2048, 3000, 4096, 4999, 5000};
  // Caches the spread (budget 8: the first number is evicted again).
  const auto fill = [&] {
    for (int32_t n : spread) FManager->PutBuffer(Get(n));
  };
  struct Case {
    const char* Name;
    std::function<void()> Act;
    std::vector<int32_t> Cached;  // ascending
  };
  const Case cases[] = {
      {"evicted", [&] { fill(); }, {1023, 1024, 1025, 2048, 3000, 4096, 4999, 5000}},
      {"evicted and read again",
       [&] {
         fill();
         FManager->PutBuffer(Get(1));
       },
       {1, 1024, 1025, 2048, 3000, 4096, 4999, 5000}},
      {"trimmed after growing past the budget",
       [&] {
         fill();
         for (int32_t n : {10, 2000, 4000}) {  // modified, so nothing is evicted for them
           TWYVTableFileBuffer* b = Get(n);
           FillBuffer(*b, 7);
           FManager->PutBuffer(b);
         }
         FManager->PutBuffer(Get(11));
         FManager->WriteHeader(false);
         FManager->TrimCache(false);
       },
       {10, 11, 2000, 3000, 4000, 4096, 4999, 5000}},
      {"modified buffers dropped by a rollback",
       [&] {
         fill();
         FManager->StartTransaction();
         FOwner.FTransactionLocked = true;
         for (int32_t n : {1024, 4999}) {
           TWYVTableFileBuffer* b = Get(n);
           FillBuffer(*b, 9);
           FManager->PutBuffer(b);
         }
         FManager->Rollback();
         FOwner.FTransactionLocked = false;
       },
       {1023, 1025, 2048, 3000, 4096, 5000}},
      {"emptied", [&] { fill(); FManager->Empty(); }, {}},
      {"emptied, cut and appended to",
       [&] {
         fill();
         FManager->Empty();
         FManager->WriteHeader(false);
         for (int32_t n = 1; n <= 3; ++n) FManager->PutBuffer(Get(n));
       },
       {1, 2, 3}},
      {"a failed read",
       [&] {
         fill();
         std::vector<uint8_t> disk = FileBytes(FFiles, u"sales/customer.WYVTbl");
         disk.resize(1024 + 99 * 64 + 10);  // inside buffer 100
         SetFileBytes(FFiles, u"sales/customer.WYVTbl", disk);
         bool changes = false;
         EXPECT_EQ(ErrorOf([&] { FManager->GetBuffer(99, true, 1, 2, changes); }).first, 601);
       },
       // The two least recently used made room for 99 and 100, which the
       // failure took out again.
       {1025, 2048, 3000, 4096, 4999, 5000}},
      {"closed", [&] { fill(); FManager->Close(); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    MakeFile(kBuffers, 64, 8);
    c.Act();
    std::vector<int32_t> listed;
    for (TWYVTableFileBuffer* b : CacheListedBuffers(*FManager)) {
      EXPECT_EQ(FManager->FindCachedBuffer(b->Number()), b) << b->Number();
      listed.push_back(b->Number());
    }
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, c.Cached);
    EXPECT_EQ(int32_t(listed.size()), FManager->BufferCount());
    std::vector<int32_t> found;
    for (int32_t n = -1; n <= kBuffers + 1025; ++n)
      if (TWYVTableFileBuffer* b = FManager->FindCachedBuffer(n)) {
        EXPECT_EQ(b->Number(), n);
        found.push_back(n);
      }
    EXPECT_EQ(found, c.Cached);
    FManager.reset();
  }
}

// A prefetch of a buffer's object asks the processor's caches only: for
// cached buffers anywhere on the recency list (first, inside, last), a
// buffer in use, evicted and never cached numbers, numbers past the file
// and outside any lookup page, the cache's lists, its statistics, the use
// counts and the lookup stay exactly as they were.
TEST_F(TableFileCacheTest, APrefetchOfABufferObjectChangesNothingTheCacheShows) {
  MakeFile(5000, 64, 8);
  for (int32_t n : {1, 1023, 1024, 1025, 2048, 3000, 4096, 4999, 5000}) FManager->PutBuffer(Get(n));
  TWYVTableFileBuffer* used = Get(2048);  // kept in use, moved to the front
  FManager->PutBuffer(Get(3000));         // the front again
  const std::vector<TWYVTableFileBuffer*> before = CacheListedBuffers(*FManager);
  ASSERT_EQ(before.size(), 8u);
  std::vector<int32_t> uses;
  for (TWYVTableFileBuffer* b : before) uses.push_back(b->UseCount());
  const int64_t hits = FManager->Hits(), misses = FManager->Misses(), reads = FManager->Reads();
  const int32_t numbers[] = {3000, 2048, 1023, 5000, 1, 2, 4998, 0, -1, 5001, 70000, INT32_MAX, INT32_MIN};
  for (int32_t lines : {0, 1, 6}) {
    for (int32_t n : numbers) {
      SCOPED_TRACE(testing::Message() << n << " with " << lines << " lines");
      FManager->PrefetchCachedBuffer(n, lines);
      EXPECT_EQ(CacheListedBuffers(*FManager), before);
      EXPECT_EQ(FManager->FirstBuffer(), before.front());
      EXPECT_EQ(FManager->LastBuffer(), before.back());
    }
  }
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(before[i]->UseCount(), uses[i]) << before[i]->Number();
    EXPECT_EQ(FManager->FindCachedBuffer(before[i]->Number()), before[i]);
  }
  EXPECT_EQ(FManager->FindCachedBuffer(1), nullptr);
  EXPECT_EQ(FManager->Hits(), hits);
  EXPECT_EQ(FManager->Misses(), misses);
  EXPECT_EQ(FManager->Reads(), reads);
  EXPECT_EQ(FManager->BufferCount(), 8);
  FManager->PutBuffer(used);
}

// Appends far past the budget (modified buffers are not evicted) while
// some older buffers are cached: the lookup gains pages past the budget's.
// Trimming finds every buffer it drops in the lookup by number (a buffer
// entered under another number answers the ejection error), and every
// buffer still reads back with its own bytes.
TEST_F(TableFileCacheTest, AppendsPastTheBudgetKeepEveryBufferUnderItsNumber) {
  constexpr int32_t kOld = 1500;
  constexpr int32_t kAppended = 20000;
  FOwner.FTable.FMaxRowBufferSize = 64000;
  MakeFile(kOld, 64, 8);
  ASSERT_EQ(FManager->BufferBucketCount(), 1000);
  for (int32_t n = 7; n <= kOld; n += 37) FManager->PutBuffer(Get(n));
  AppendBuffers(*FManager, kAppended, 3);
  const auto check = [&](const char* When) {
    std::set<int32_t> listed;
    for (TWYVTableFileBuffer* b : CacheListedBuffers(*FManager)) {
      ASSERT_EQ(FManager->FindCachedBuffer(b->Number()), b) << When << " " << b->Number();
      ASSERT_TRUE(listed.insert(b->Number()).second) << When << " " << b->Number();
    }
    ASSERT_EQ(int32_t(listed.size()), FManager->BufferCount()) << When;
  };
  check("appended");
  ASSERT_GE(FManager->BufferCount(), kAppended);
  FManager->TrimCache(false);
  check("trimmed");
  EXPECT_LE(FManager->BufferCount(), 1000);
  std::mt19937 rng(57);
  for (int32_t step = 0; step < 4000; ++step) {
    const int32_t n = 1 + int32_t(rng() % uint32_t(kOld + kAppended));
    TWYVTableFileBuffer* b = Get(n);
    ASSERT_EQ(b->Number(), n);
    const uint8_t seed = uint8_t(n > kOld ? 3 + n : n);
    const TWYVMemoryStream& image = b->BufferStream();
    for (int32_t i = 4; i < image.Size(); ++i)
      ASSERT_EQ(image.Memory()[i], uint8_t(seed + i)) << "number " << n << " byte " << i;
    FManager->PutBuffer(b);
  }
  check("read back");
}

// An evicted buffer is renumbered where it stands. Budget 8: buffer 1 is
// the least recently used when 9 is read, and the only buffer on the
// lookup's first page, which 9 shares (the new entry goes in before the
// old one leaves, so the page is not freed between); 1 is gone, 9 found. Then a
// sequential pass with read-ahead, as a scan reads, over the whole file,
// twice (in the second a modified buffer in the way is skipped, not
// renumbered): each buffer handed out is its own, each cached number finds
// its buffer, and the cache stays at its budget.
TEST_F(TableFileCacheTest, ASequentialPassRenumbersEvictedBuffersInPlace) {
  constexpr int32_t kBuffers = 2100;  // past the lookup's second page
  MakeFile(kBuffers, 64, 8);
  ASSERT_EQ(FManager->BufferBucketCount(), 8);
  FManager->PutBuffer(Get(1));
  for (int32_t n = 2048; n <= 2054; ++n) FManager->PutBuffer(Get(n));
  TWYVTableFileBuffer* oldest = FManager->FindCachedBuffer(1);
  ASSERT_NE(oldest, nullptr);
  TWYVTableFileBuffer* b = Get(9);
  EXPECT_EQ(b, oldest);
  EXPECT_EQ(b->Number(), 9);
  EXPECT_EQ(FManager->FindCachedBuffer(9), b);
  EXPECT_EQ(FManager->FindCachedBuffer(1), nullptr);
  EXPECT_EQ(b->BufferStream().Memory()[4], uint8_t(9 + 4));
  FManager->PutBuffer(b);
  const auto check = [&](int32_t Pass, int32_t N) {
    int32_t count = 0;
    for (TWYVTableFileBuffer* c : CacheListedBuffers(*FManager)) {
      ASSERT_EQ(FManager->FindCachedBuffer(c->Number()), c) << "pass " << Pass << " at " << N;
      ++count;
    }
    ASSERT_EQ(count, FManager->BufferCount()) << "pass " << Pass << " at " << N;
  };
  for (int32_t pass = 0; pass < 2; ++pass) {
    for (int32_t n = 1; n <= kBuffers; ++n) {
      TWYVTableFileBuffer* c = Get(n, true, 1, FManager->MaxReadAheadBuffers());
      ASSERT_EQ(c->Number(), n);
      ASSERT_EQ(c->NextNumber(), n + 100);
      const uint8_t seed = uint8_t(n);
      for (int32_t i = 4; i < c->BufferStream().Size(); ++i)
        ASSERT_EQ(c->BufferStream().Memory()[i], uint8_t(seed + i)) << "number " << n << " byte " << i;
      if (pass == 1 && n == 1000) FillBuffer(*c, uint8_t(n));  // the same bytes, but modified
      FManager->PutBuffer(c);
      if (n % 97 == 0) check(pass, n);
    }
    check(pass, kBuffers);
    EXPECT_EQ(FManager->BufferCount(), 8);
  }
  // Never evicted (nor renumbered) while modified.
  ASSERT_NE(FManager->FindCachedBuffer(1000), nullptr);
  EXPECT_TRUE(FManager->FindCachedBuffer(1000)->Modified());
}

// A pass over a file a little larger than the cache finds part of each
// read-ahead run still cached at the tail of the recency list; those are
// held while room is made for the rest, and must not stand between the
// placements and the buffers they may evict.
TEST_F(TableFileCacheTest, AReadAheadRunMakesRoomWithoutWalkingPastItsOwnCachedBuffers) {
  struct Case {
    int32_t Buffers;
    int32_t Direction;
  };
  // A budget of 64 buffers, read-ahead runs of 16.
  for (const Case& c : {Case{70, 1}, Case{75, -1}, Case{200, 1}}) {
    SCOPED_TRACE(c.Buffers);
    MakeFile(c.Buffers);
    ASSERT_EQ(FManager->MaxReadAheadBuffers(), 16);
    for (int32_t pass = 0; pass < 3; ++pass)
      for (int32_t i = 1; i <= c.Buffers; ++i) {
        const int32_t n = c.Direction == 1 ? i : c.Buffers + 1 - i;
        TWYVTableFileBuffer* b = Get(n, true, c.Direction, 16);
        ASSERT_EQ(b->NextNumber(), n + 100);
        FManager->PutBuffer(b);
      }
    EXPECT_EQ(FManager->BufferCount(), 64);
    // No buffer is modified or held outside the run being read.
    EXPECT_EQ(FManager->EvictionSkips(), 0);
    FManager.reset();
  }
}

// A cache whose least recently used buffers are modified (a transaction's
// changes) or in use: the search for a buffer to evict meets each of them
// once, not once per miss, and they become evictable again when written or
// released. The skip counts are exact: the old walk passed all 64 modified
// buffers on every one of the hundreds of misses.
TEST_F(TableFileCacheTest, AnEvictionSearchMeetsEachModifiedOrUsedBufferOnce) {
  struct Case {
    const char* Name;
    bool Modified;  // else held in use
  };
  for (const Case& c : {Case{"modified", true}, Case{"in use", false}}) {
    SCOPED_TRACE(c.Name);
    MakeFile(1000);
    const uint8_t before = FileBytes(FFiles, u"sales/customer.WYVTbl")[1024 + 6 * 64 + 8];
    ASSERT_EQ(FManager->BufferBucketCount(), 64);
    ASSERT_EQ(FManager->MaxReadAheadBuffers(), 16);
    FManager->SetWriteBehavior(wbNever);
    std::vector<TWYVTableFileBuffer*> kept;
    for (int32_t n = 1; n <= 64; ++n) {
      TWYVTableFileBuffer* b = Get(n);
      if (c.Modified) {
        FillBuffer(*b, 0x40);
        FManager->PutBuffer(b);
      }
      kept.push_back(b);
    }
    // Held buffers are not queued writes: the cache stops at budget + 16
    // and makes room among the clean ones from then on.
    for (int32_t n = 65; n <= 1000; ++n) FManager->PutBuffer(Get(n));
    // Modified: 64 queued + 16 read-ahead room + the one past them; in
    // use: the 64 and one clean buffer that each miss reuses.
    EXPECT_EQ(FManager->BufferCount(), c.Modified ? 64 + 16 + 1 : 64 + 1);
    EXPECT_EQ(FManager->EvictionSkips(), 64);
    EXPECT_EQ(FManager->HeldBufferCount(), 64);
    for (int32_t n = 1; n <= 64; ++n) {
      ASSERT_EQ(FManager->FindCachedBuffer(n), kept[size_t(n - 1)]) << n;
      EXPECT_EQ(kept[size_t(n - 1)]->Modified(), c.Modified);
    }
    // A held buffer handed out again counts as recent when it returns.
    FManager->PutBuffer(Get(10));
    // Written or released, they are evictable again, and the next misses
    // take room without another skip: a write returns its buffers to the
    // tail (they were the oldest when held), except the one used since.
    if (c.Modified) {
      FManager->SetWriteBehavior(wbNormal);
      FManager->WriteHeader(false);
    } else {
      for (TWYVTableFileBuffer* b : kept) FManager->PutBuffer(b);
    }
    EXPECT_EQ(FManager->HeldBufferCount(), 0);
    for (int32_t n = 1; n <= 64; ++n) FManager->PutBuffer(Get(900 - n));
    EXPECT_EQ(FManager->EvictionSkips(), 64);
    if (c.Modified) {
      EXPECT_NE(FManager->FindCachedBuffer(10), nullptr);
      EXPECT_EQ(FManager->FindCachedBuffer(11), nullptr);
    }
    FManager->TrimCache(false);
    EXPECT_EQ(FManager->BufferCount(), 64);
    // The file holds what was written: buffer 7's byte 8 (after the
    // 1,024-byte header area).
    FManager.reset();
    EXPECT_EQ(FileBytes(FFiles, u"sales/customer.WYVTbl")[1024 + 6 * 64 + 8], c.Modified ? uint8_t(0x40 + 8) : before);
  }
}

// Random reads (read-ahead either way) and writes over a file of many more
// buffers than the cache holds, so that evicted buffers move to new numbers
// within a page of the lookup and across pages, modified ones are skipped,
// the cache grows and is trimmed. After every 50th step
// each buffer on the recency list is the one its number finds, the list
// holds BufferCount distinct numbers, and no other number is found; each
// buffer handed out has its own number's bytes.
class TableFileCacheWalkTest : public TableFileCacheTest {
 protected:
  struct Case {
    int32_t Buffers;   // in the file
    int32_t MaxBytes;  // the table's budget in bytes (0: the floor)
    int32_t Budget;
    int32_t Steps;
  };
  void Walk(const Case& c) {
    FOwner.FTable.FMaxRowBufferSize = c.MaxBytes;
    MakeFile(c.Buffers, 64, 8);
    ASSERT_EQ(FManager->BufferBucketCount(), c.Budget);
    std::vector<uint8_t> seed(size_t(c.Buffers) + 1);
    for (int32_t n = 1; n <= c.Buffers; ++n) seed[size_t(n)] = uint8_t(n);  // AppendBuffers' pattern, seed 0
    std::mt19937 rng(2024);
    auto checkList = [&](int32_t Step) {
      std::set<int32_t> numbers;
      int32_t count = 0;
      for (TWYVTableFileBuffer* b : CacheListedBuffers(*FManager)) {
        ASSERT_EQ(FManager->FindCachedBuffer(b->Number()), b) << "step " << Step << " number " << b->Number();
        ASSERT_TRUE(numbers.insert(b->Number()).second) << "step " << Step << " number " << b->Number();
        ++count;
      }
      ASSERT_EQ(count, FManager->BufferCount()) << "step " << Step;
      for (int32_t n = 1; n <= c.Buffers; ++n)
        ASSERT_EQ(FManager->FindCachedBuffer(n) != nullptr, numbers.count(n) == 1) << "step " << Step << " number " << n;
    };
    for (int32_t step = 0; step < c.Steps; ++step) {
      const int32_t n = 1 + int32_t(rng() % uint32_t(c.Buffers));
      const int32_t direction = int32_t(rng() % 3);  // none, forward, backward
      TWYVTableFileBuffer* b = Get(n, direction != 0, direction == 2 ? -1 : direction, 1 + int32_t(rng() % 4));
      ASSERT_NE(b, nullptr);
      ASSERT_EQ(b->Number(), n) << "step " << step;
      ASSERT_EQ(b->NextNumber(), n + 100) << "step " << step;
      const TWYVMemoryStream& image = b->BufferStream();
      for (int32_t i = 4; i < image.Size(); ++i)
        ASSERT_EQ(image.Memory()[i], uint8_t(seed[size_t(n)] + i)) << "step " << step << " number " << n << " byte " << i;
      if (rng() % 5 == 0) {
        seed[size_t(n)] = uint8_t(rng());
        FillBuffer(*b, seed[size_t(n)]);
      }
      FManager->PutBuffer(b);
      if (rng() % 7 == 0) FManager->WriteHeader(false);
      if (rng() % 23 == 0) FManager->TrimCache(false);
      if (step % 50 == 0 || step == c.Steps - 1) checkList(step);
    }
    EXPECT_GT(FManager->BufferCount(), c.Budget / 2);
  }
};

TEST_F(TableFileCacheWalkTest, EvictedBuffersMoveToTheirNewNumbersWithTheirOwnBytes) {
  Walk({200, 0, 8, 3000});  // eight buffers throughout
}

TEST_F(TableFileCacheWalkTest, NumbersFarApartMakeAndFreeTheLookupsPages) {
  Walk({6000, 32000, 500, 3000});
}

TEST_F(TableFileCacheWalkTest, TheCacheGrowsUpToTheBudgetThenEvicts) {
  // A budget of 1,000: the cache fills, then buffers are evicted.
  Walk({1500, 64000, 1000, 6000});
}

}  // namespace
}  // namespace wyv::teststorage
