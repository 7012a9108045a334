// A table file's transaction beyond its cache budget: modified buffers go
// to the spill file and come back on a miss (a read-ahead run stops before
// them), the table file keeps its bytes until the commit, and the commit
// (through journal images, or a direct write) leaves the file byte for byte
// as the same transaction kept wholly in memory does; a rollback leaves it
// as before. Plain and enciphered files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/wyverror.h"
#include "engine/foundation/files/wyvmemfile.h"
#include "engine/foundation/files/wyvmemfilemgr.h"
#include "engine/local/storage/tablefiles/wyvspillfile.h"
#include "engine/local/storage/tablefiles/wyvspillslots.h"
#include "storage/tablefiletestsupport.h"

namespace wyv::teststorage {
namespace {

enum class TEnd { Journal, Direct, Rollback };

constexpr int32_t kSize = 64;
constexpr int32_t kFloor = 16;  // the budget in buffers
constexpr int32_t kOnDisk = 200;
constexpr int32_t kAppended = 100;

// A file of kSize-byte buffers (budget kFloor) made in a folder of its
// own, its owner's spill file beside it, handed to the owner when Spilled.
struct TSpillRig {
  TSpillRig(bool Spilled, bool Encrypted) {
    Owner.FTable.FEncrypted = Encrypted;
    if (Spilled) Owner.FSpillFile = &Spill;
    File.emplace(&Owner, kSize, 1024, 54, kFloor);
    File->CreateAndOpen();
  }
  testfiles::TempDirectory Dir;
  TWYVOSFileManager Files{nullptr};
  FakeOwner Owner{Files, FromUtf8(Dir.Path())};
  TWYVSpillFile Spill{Files, FromUtf8(Dir.Path()) + u"/sales-1.WYVSpl"};
  std::optional<PlainFileManager> File;
};

// One transaction over a file of kOnDisk buffers: every buffer changed,
// kAppended appended, every third changed again, every buffer read back
// with read-ahead and checked; then ended as End. Answers the file's bytes
// before and after; Spilled counts the spill's writes and reads.
struct TRun {
  std::vector<uint8_t> Before;
  std::vector<uint8_t> After;
  int64_t SpillWrites = 0;
  int64_t SpillReads = 0;
  int32_t SpilledAtEnd = 0;  // buffers in the spill file when the transaction ended
  int64_t EndFileReads = 0;  // reads of the spill file by the commit or rollback
  int64_t JournalledRuns = 0;  // runs of the journalled commit's images
  int64_t JournalledWrites = 0;  // writes of the table file that applied them
  int32_t MaxBuffers = 0;
  int32_t Budget = 0;
};

TRun RunTransaction(bool Encrypted, bool WithSpill, TEnd End) {
  TRun out;
  TSpillRig rig(WithSpill, Encrypted);
  TWYVOSFileManager& files = rig.Files;
  FakeOwner& owner = rig.Owner;
  TWYVSpillFile& spill = rig.Spill;
  PlainFileManager& m = *rig.File;
  AppendBuffers(m, kOnDisk, 1, false);
  const std::u16string name = m.FullFileName();
  out.Before = FileBytes(files, name);
  out.Budget = m.BufferBucketCount();
  // The written buffers beyond the budget leave, as a commit's trim lets them.
  m.TrimCache(false);

  owner.FTransactionLocked = true;
  m.StartTransaction();
  // Each buffer's pattern seed and link field; those the transaction
  // leaves alone keep what AppendBuffers gave them.
  std::map<int32_t, std::pair<uint8_t, int32_t>> expected;
  for (int32_t n = 1; n <= kOnDisk; ++n) expected[n] = {uint8_t(1 + n), n + 100};
  auto change = [&](int32_t Number, uint8_t Seed) {
    m.SpillIfOverBudget();
    bool changes = false;
    TWYVTableFileBuffer* b = m.GetBuffer(Number, false, 0, 0, changes);
    EXPECT_EQ(b->Number(), Number);
    FillBuffer(*b, Seed);
    b->SetNextNumber(Number + 1000 + Seed);
    m.PutBuffer(b);
    expected[Number] = {Seed, Number + 1000 + Seed};
    out.MaxBuffers = std::max(out.MaxBuffers, m.BufferCount());
  };
  // Every fifth buffer stays as the file holds it: reading it reads ahead
  // into spilled ones.
  for (int32_t n = 1; n <= kOnDisk; ++n)
    if (n % 5 != 0) change(n, 50);
  for (int32_t i = 0; i < kAppended; ++i) change(m.NextNumber(), 60);
  for (int32_t n = 1; n <= kOnDisk + kAppended; n += 3)
    if (n % 5 != 0) change(n, 70);
  // Every image as the transaction left it, read forward with read-ahead.
  for (int32_t n = 1; n <= kOnDisk + kAppended; ++n) {
    m.SpillIfOverBudget();
    bool changes = false;
    TWYVTableFileBuffer* b = m.GetBuffer(n, true, 1, 32, changes);
    const uint8_t* image = b->BufferStream().Memory();
    const auto [seed, link] = expected[n];
    bool same = b->NextNumber() == link;
    for (int32_t i = 4; i < kSize; ++i) same = same && image[i] == uint8_t(seed + i);
    EXPECT_TRUE(same) << "buffer " << n;
    m.PutBuffer(b);
  }
  EXPECT_EQ(FileBytes(files, name), out.Before);
  out.SpillWrites = m.SpillWrites();
  out.SpillReads = m.SpillReads();
  out.SpilledAtEnd = m.SpilledBufferCount();
  const int64_t readsBefore = spill.FileReads();
  switch (End) {
    case TEnd::Journal: {
      TWYVTableFileJournalImages images;
      m.CollectJournalImages(images);
      // The runs, cached and spilled ones merged, in number order without overlap.
      for (size_t r = 1; r < images.Runs.size(); ++r)
        EXPECT_GE(images.Runs[r].FirstNumber, images.Runs[r - 1].FirstNumber + images.Runs[r - 1].Count) << r;
      // The journal's view of the runs: every pending byte, spilled ones read back.
      size_t pending = 0;
      for (const TWYVTableFileWriteRun& run : images.Runs) {
        std::vector<TWYVTableFileWriteRun::TSpan> spans;
        // No spans listed: the whole run is pending (a spilled run).
        if (run.Pending.empty()) run.AddSpans(0, run.Size(), spans);
        for (const auto& [first, count] : run.Pending) run.AddSpans(size_t(first) * kSize, size_t(count) * kSize, spans);
        for (const auto& span : spans) pending += span.second;
      }
      EXPECT_EQ(pending, size_t(kOnDisk / 5 * 4 + kAppended) * kSize);
      TBytes stage;
      out.JournalledRuns = int64_t(images.Runs.size());

      const int64_t writes = m.Writes();
      m.ApplyJournalledWrite(images, &stage);
      out.JournalledWrites = m.Writes() - writes;
      m.Commit(false, true);
      break;
    }
    case TEnd::Direct:
      m.Commit(false, true);
      break;
    case TEnd::Rollback:
      m.Rollback();
      break;
  }
  out.EndFileReads = spill.FileReads() - readsBefore;
  owner.FTransactionLocked = false;
  EXPECT_EQ(m.SpilledBufferCount(), 0);
  EXPECT_EQ(spill.Size(), 0);
  m.Close();
  out.After = FileBytes(files, name);
  return out;
}

// The slots of spilled numbers against a map: scattered numbers (a few per
// group of 1,024, kept as lists), dense ones (groups that fill and become
// direct tables, entries before and after), numbers prepared and never set,
// and slots written over. Scattered numbers take a small fraction of what
// direct tables for every group they touch would.
TEST(TableFileSpill, SlotsOfSpilledNumbersAnswerAsAMap) {
  struct Case {
    const char* Name;
    int32_t Count;
    int32_t Spread;  // numbers drawn from 1 .. Spread
  };
  const Case cases[] = {{"scattered", 20000, 4000000}, {"dense", 20000, 6000}, {"one group", 300, 1024}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TWYVSpillSlots slots;
    std::map<int32_t, int32_t> model;
    std::mt19937 random(1234);
    std::uniform_int_distribution<int32_t> pick(1, c.Spread);
    for (int32_t k = 1; k <= c.Count; ++k) {
      const int32_t n = pick(random);
      slots.NewBatch();
      slots.Prepare(n, k);
      if (k % 7 == 0) continue;  // prepared, never set: not spilled
      slots.Set(n, k);
      model[n] = k;
    }
    for (int32_t k = 0; k < 3 * c.Count; ++k) {
      const int32_t n = pick(random);
      const auto it = model.find(n);
      ASSERT_EQ(slots.Find(n), it == model.end() ? 0 : it->second) << n;
    }
    for (const auto& [n, slot] : model) ASSERT_EQ(slots.Find(n), slot) << n;
    std::vector<std::pair<int32_t, int32_t>> walked;
    slots.ForEach([&](int32_t n, int32_t slot) { walked.emplace_back(n, slot); });
    const std::vector<std::pair<int32_t, int32_t>> expected(model.begin(), model.end());
    EXPECT_EQ(walked, expected);
    if (c.Spread > 1000000) {
      const int64_t direct = int64_t(c.Spread / TWYVSpillSlots::kGroupNumbers) * TWYVSpillSlots::kGroupNumbers * 4;
      EXPECT_LT(slots.BytesHeld(), direct / 8);
    }
    slots.Clear();
    EXPECT_EQ(slots.Find(model.begin()->first), 0);
    slots.ForEach([&](int32_t, int32_t) { ADD_FAILURE() << "a slot after Clear"; });
  }
}

// Batches as a spill makes them (numbers ascending, each batch's slots
// taken one after another from a fill that may jump), against a map:
// appended numbers in consecutive slots, which groups hold as runs with no
// table; runs broken by a slot out of line, by a number of the run spilled
// again and by a number below the run; batches prepared and never set (a
// failed spill), whose numbers stay as they were. Each ends with every
// number answering as the map says, the walk in number order, and the
// bytes held: none beyond the groups for appended rows alone.
TEST(TableFileSpill, SlotsOfBatchesAnswerAsAMapAndRunsTakeNoTables) {
  struct Case {
    const char* Name;
    int32_t Batches;
    int32_t Append;    // per mille of batches that append the next numbers (else scattered ones)
    int32_t Abandon;   // per mille prepared and never set
    bool Retry;        // an abandoned appending batch's numbers come again next
    int32_t SlotJump;  // per mille of slots taken past a gap
    bool OnlyRuns;     // every group held as a run at the end
  };
  const Case cases[] = {
      {"appended", 120, 1000, 0, false, 0, true},
      {"appended, failed batches retried", 120, 1000, 100, true, 0, false},
      {"appended, failed batches passed over", 120, 1000, 100, false, 0, false},
      {"appended, slots out of line", 100, 1000, 0, false, 20, false},
      {"appended and scattered, spilled again", 100, 700, 0, false, 0, false},
      {"mixed", 200, 400, 100, true, 10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TWYVSpillSlots slots;
    std::map<int32_t, int32_t> model;
    std::mt19937 random(4321);
    const auto chance = [&](int32_t PerMille) { return int32_t(random() % 1000) < PerMille; };
    int32_t nextNumber = 1, nextSlot = 1;
    for (int32_t b = 0; b < c.Batches; ++b) {
      std::vector<int32_t> numbers;
      if (chance(c.Append)) {
        const int32_t count = 1 + int32_t(random() % 1500);
        for (int32_t i = 0; i < count; ++i) numbers.push_back(nextNumber++);
      } else {
        const int32_t count = 1 + int32_t(random() % 200);
        for (int32_t i = 0; i < count; ++i) numbers.push_back(1 + int32_t(random() % uint32_t(nextNumber + 500)));
        std::sort(numbers.begin(), numbers.end());
        numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
        nextNumber = std::max(nextNumber, numbers.back() + 1);
      }
      std::vector<std::pair<int32_t, int32_t>> batch;
      slots.NewBatch();
      for (const int32_t n : numbers) {
        if (chance(c.SlotJump)) nextSlot += 1 + int32_t(random() % 5);
        batch.emplace_back(n, nextSlot++);
        slots.Prepare(n, batch.back().second);
      }
      if (chance(c.Abandon)) {
        if (c.Retry && numbers.back() == nextNumber - 1) nextNumber = numbers.front();
        continue;
      }
      for (const auto& [n, slot] : batch) {
        slots.Set(n, slot);
        model[n] = slot;
      }
    }
    for (int32_t n = 0; n <= nextNumber + TWYVSpillSlots::kGroupNumbers; ++n) {
      const auto it = model.find(n);
      ASSERT_EQ(slots.Find(n), it == model.end() ? 0 : it->second) << n;
    }
    std::vector<std::pair<int32_t, int32_t>> walked;
    slots.ForEach([&](int32_t n, int32_t slot) { walked.emplace_back(n, slot); });
    const std::vector<std::pair<int32_t, int32_t>> expected(model.begin(), model.end());
    EXPECT_EQ(walked, expected);
    const int64_t groups = int64_t(nextNumber / TWYVSpillSlots::kGroupNumbers + 1);
    if (c.OnlyRuns) {
      EXPECT_GT(model.size(), 50000u);
      EXPECT_LT(slots.BytesHeld(), groups * 256);
    }
  }
}

TEST(TableFileSpill, ATransactionBeyondTheBudgetEndsAsOneKeptInMemory) {
  for (bool encrypted : {false, true}) {
    for (TEnd end : {TEnd::Journal, TEnd::Direct, TEnd::Rollback}) {
      SCOPED_TRACE(testing::Message() << "encrypted " << encrypted << " end " << int(end));
      const TRun spilled = RunTransaction(encrypted, /*WithSpill=*/true, end);
      const TRun kept = RunTransaction(encrypted, /*WithSpill=*/false, end);
      EXPECT_GT(spilled.SpillWrites, kOnDisk);
      EXPECT_GT(spilled.SpillReads, kOnDisk / 3);
      EXPECT_LE(spilled.MaxBuffers, spilled.Budget + 1);
      EXPECT_EQ(kept.SpillWrites, 0);
      EXPECT_GT(kept.MaxBuffers, kOnDisk);
      EXPECT_EQ(spilled.Before, kept.Before);
      EXPECT_EQ(spilled.After, kept.After);
      // The commit reads the spilled images back a window at a time (the
      // journal's pass and the table file's), not one read each.
      EXPECT_GT(spilled.SpilledAtEnd, 100);
      EXPECT_LE(spilled.EndFileReads, 2 * (spilled.SpilledAtEnd * kSize / int64_t(TWYVSpillFile::WindowBytes) + 8));
      // Spilled runs a few unchanged buffers apart are written as one, the
      // gaps holding the file's bytes (the bytes are checked below).
      if (end == TEnd::Journal) {
        EXPECT_GT(spilled.JournalledRuns, 20);
        EXPECT_LT(spilled.JournalledWrites * 4, spilled.JournalledRuns);
      }
      if (end == TEnd::Rollback) {
        EXPECT_EQ(spilled.EndFileReads, 0);
        EXPECT_EQ(spilled.After, spilled.Before);
      } else {
        EXPECT_EQ(spilled.After.size(), size_t(1024) + size_t(kOnDisk + kAppended) * kSize);
      }
    }
  }
}

// Small images come back through windows of the file's bytes: one read
// brings many, a write over one drops the window that held its old bytes,
// images read in turn from far apart stay right, streams read in turn each
// take a window, and a large image is read on its own; after the cut,
// nothing of the old bytes is served.
TEST(TableFileSpill, SmallImagesReadBackAWindowAtATime) {
  testfiles::TempDirectory dir;
  TWYVOSFileManager files{nullptr};
  TWYVSpillFile spill(files, FromUtf8(dir.Path()) + u"/sales-1.WYVSpl");
  constexpr int64_t kImage = 40;
  constexpr int64_t kImages = 3000;
  auto image = [](int64_t I, uint8_t Seed) {
    std::vector<uint8_t> bytes(static_cast<size_t>(kImage));
    for (int64_t k = 0; k < kImage; ++k) bytes[size_t(k)] = uint8_t(I * 7 + k + Seed);
    return bytes;
  };
  auto read = [&](int64_t I) {
    const uint8_t* at = spill.ReadScratch(I * kImage, size_t(kImage));
    return std::vector<uint8_t>(at, at + kImage);
  };
  for (int32_t round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    spill.AddUser();
    ASSERT_EQ(spill.Allocate(kImages * kImage + 4096), 0);
    for (int64_t i = 0; i < kImages; ++i) spill.Write(i * kImage, image(i, uint8_t(round)).data(), size_t(kImage));
    const int64_t reads = spill.FileReads();
    for (int64_t i = 0; i < kImages; ++i) ASSERT_EQ(read(i), image(i, uint8_t(round))) << i;
    EXPECT_LE(spill.FileReads() - reads, kImages * kImage / int64_t(TWYVSpillFile::WindowBytes) + 1);
    // Written over: the window that held it is dropped, its neighbours stay right.
    spill.Write(5 * kImage, image(5, 99).data(), size_t(kImage));
    EXPECT_EQ(read(5), image(5, 99));
    EXPECT_EQ(read(4), image(4, uint8_t(round)));
    EXPECT_EQ(read(6), image(6, uint8_t(round)));
    // Far apart in turn: more streams than windows.
    for (int64_t i = 0; i < 200; ++i) {
      const int64_t n = (i * 997) % kImages;
      if (n == 5) continue;
      ASSERT_EQ(read(n), image(n, uint8_t(round))) << n;
    }
    // Streams read in turn, as a commit's walk in number order reads the
    // batches of several spills: fewer streams than the windows that
    // answered last are kept in mind, and more; each stream is read a
    // window at a time, and a write into one stream mid-walk drops only the
    // window that held its old bytes.
    for (const int64_t streams : {int64_t(5), int64_t(12)}) {
      SCOPED_TRACE(testing::Message() << streams << " streams");
      const int64_t per = kImages / streams;
      spill.Write(0, image(0, uint8_t(round)).data(), size_t(kImage));
      spill.Write(5 * kImage, image(5, uint8_t(round)).data(), size_t(kImage));
      const int64_t before = spill.FileReads();
      for (int64_t j = 0; j < per; ++j) {
        if (j == per / 2) spill.Write((2 * per + j + 1) * kImage, image(2 * per + j + 1, 77).data(), size_t(kImage));
        for (int64_t s = 0; s < streams; ++s) {
          const int64_t n = s * per + j;
          const bool over = s == 2 && j > per / 2 && n == 2 * per + per / 2 + 1;
          ASSERT_EQ(read(n), image(n, over ? 77 : uint8_t(round))) << n;
        }
      }
      EXPECT_LE(spill.FileReads() - before, streams * (per * kImage / int64_t(TWYVSpillFile::WindowBytes) + 2) + 1);
      spill.Write((2 * per + per / 2 + 1) * kImage, image(2 * per + per / 2 + 1, uint8_t(round)).data(),
                  size_t(kImage));
    }
    // A large image: its own read, whole.
    const uint8_t* big = spill.ReadScratch(0, TWYVSpillFile::WindowBytes);
    EXPECT_EQ(std::vector<uint8_t>(big, big + kImage), image(0, uint8_t(round)));
    EXPECT_EQ(std::vector<uint8_t>(big + 6 * kImage, big + 7 * kImage), image(6, uint8_t(round)));
    // Bytes past those written are never read.
    EXPECT_THROW(spill.ReadScratch(kImages * kImage + 8, size_t(kImage)), EWYVException);
    spill.ReleaseUser();
    EXPECT_EQ(spill.Size(), 0);
  }
}

// A commit through journal images writes a transaction's scattered small
// images that its cache still holds as it writes spilled ones: short runs a
// few unchanged buffers apart as one write, the gaps taking the file's
// bytes; a long run (past the join gap) alone. The file ends byte for byte
// as the direct write (which joins nothing) leaves it, plain and
// enciphered, with and without a spill.
TEST(TableFileSpill, ScatteredCachedImagesAreWrittenJoined) {
  // Per case: every Step-th buffer changed, then Long consecutive ones from
  // buffer 120, then Appended new ones.
  struct TCase {
    int32_t Step;
    int32_t Long;
    int32_t Appended;
    bool Spill;
  };
  const TCase cases[] = {
      {6, 0, 0, false},   // short runs 320 bytes apart: one write
      {3, 70, 5, false},  // a run of 70 buffers (4,480 bytes) between them, appended ones after
      {2, 0, 10, true},   // spilled and cached images side by side
      {66, 0, 0, false},  // gaps past the join gap (4,160 bytes): one write each
  };
  for (bool encrypted : {false, true}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(testing::Message() << "encrypted " << encrypted << " step " << c.Step << " long " << c.Long);
      std::vector<uint8_t> after[2];
      int64_t runs = 0;
      int64_t writes = 0;
      for (int32_t journalled = 0; journalled < 2; ++journalled) {
        TSpillRig rig(c.Spill, encrypted);
        TWYVOSFileManager& files = rig.Files;
        FakeOwner& owner = rig.Owner;
        PlainFileManager& m = *rig.File;
        AppendBuffers(m, kOnDisk, 1, false);
        m.TrimCache(false);
        const std::vector<uint8_t> before = FileBytes(files, m.FullFileName());
        owner.FTransactionLocked = true;
        m.StartTransaction();
        auto change = [&](int32_t Number, uint8_t Seed) {
          m.SpillIfOverBudget();
          bool changes = false;
          TWYVTableFileBuffer* b = m.GetBuffer(Number, false, 0, 0, changes);
          FillBuffer(*b, Seed);
          m.PutBuffer(b);
        };
        for (int32_t n = 1; n <= kOnDisk; n += c.Step) change(n, uint8_t(80 + n % 7));
        for (int32_t n = 120; n < 120 + c.Long; ++n) change(n, 90);
        for (int32_t i = 0; i < c.Appended; ++i) change(m.NextNumber(), 95);
        if (journalled != 0) {
          TWYVTableFileJournalImages images;
          m.CollectJournalImages(images);
          TBytes stage;
          runs = int64_t(images.Runs.size());
          const int64_t w = m.Writes();
          m.ApplyJournalledWrite(images, &stage);
          writes = m.Writes() - w;
        }
        m.Commit(false, true);
        owner.FTransactionLocked = false;
        m.Close();
        after[journalled] = FileBytes(files, m.FullFileName());
        EXPECT_NE(after[journalled], before);
      }
      EXPECT_EQ(after[1], after[0]);
      EXPECT_GT(runs, 3);
      if (c.Step == 66)
        EXPECT_EQ(writes, runs);
      else if (c.Long > 0)
        EXPECT_LE(writes, 3);
      else
        EXPECT_LE(writes * 8, runs);
    }
  }
}

// Buffers changed round after round beyond the budget: a spill's images,
// those spilled before included, take free slots side by side (a few long
// writes, not one per image scattered over old slots); a number's old slot
// is freed when its new image is entered and taken again later, so the
// spill file stays within a few times what it holds. Every buffer read back
// has its latest bytes, and the commit writes those. Cases: every buffer
// changed each round (whole segments free up and are reused), and only the
// odd ones (the even ones pin every segment of the first round, so freed
// slots are reused as holes once they outnumber twice the images).
TEST(TableFileSpill, BuffersSpilledAgainTakeNewSlotsAndFreedSlotsAreReused) {
  constexpr int32_t kPage = 4096;  // 256 images a segment
  constexpr int32_t kSet = 600;
  constexpr int32_t kSegment = WYV_MAX_WRITE_RUN / kPage;
  struct TCase {
    const char* Name;
    int32_t Every;  // buffers changed after the first round: every Every-th from 1
    int32_t Rounds;
  };
  const TCase cases[] = {{"all", 1, 12}, {"odd ones", 2, 24}};
  for (bool encrypted : {false, true}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(testing::Message() << c.Name << ", encrypted " << encrypted);
      testfiles::TempDirectory dir;
      TWYVOSFileManager files{nullptr};
      FakeOwner owner(files, FromUtf8(dir.Path()));
      owner.FTable.FEncrypted = encrypted;
      TWYVSpillFile spill(files, FromUtf8(dir.Path()) + u"/sales-1.WYVSpl");
      owner.FSpillFile = &spill;
      PlainFileManager m(&owner, kPage, 4096, 54, /*Floor=*/64);
      m.CreateAndOpen();
      owner.FTransactionLocked = true;
      m.StartTransaction();
      std::vector<uint8_t> seeds(size_t(kSet) + 1, 0);
      auto holds = [&](TWYVTableFileBuffer& B, uint8_t Seed) {
        const uint8_t* image = B.BufferStream().Memory();
        for (int32_t i = 4; i < kPage; ++i)
          if (image[i] != uint8_t(Seed + i)) return false;
        return true;
      };
      int64_t written = 0;  // images the rounds spilled, were each to keep its slot to the end
      for (int32_t round = 0; round < c.Rounds; ++round) {
        for (int32_t k = 0; k < kSet; ++k) {
          // A scattered order: each spill's numbers lie far apart.
          const int32_t n = round == 0 ? m.NextNumber() : (k * 7) % kSet + 1;
          if (round > 0 && (n - 1) % c.Every != 0) continue;
          m.SpillIfOverBudget();
          bool changes = false;
          TWYVTableFileBuffer* b = m.GetBuffer(n, false, 0, 0, changes);
          ASSERT_EQ(b->Number(), n);
          if (round > 0) {
            ASSERT_TRUE(holds(*b, seeds[size_t(n)])) << "buffer " << n << ", round " << round;
          }
          seeds[size_t(n)] = uint8_t(round * 13 + n);
          FillBuffer(*b, seeds[size_t(n)]);
          m.PutBuffer(b);
          ASSERT_LE(m.SpilledBufferCount(), kSet);
        }
        ASSERT_LE(m.BufferCount(), m.BufferBucketCount() + 1);
        written += round == 0 ? kSet : kSet / c.Every;
      }
      EXPECT_GT(m.SpillWrites(), written / 2);
      // Within about three times what it holds (and the segments being
      // filled), where slots kept to the end would take every image written.
      EXPECT_LE(spill.PeakSize(), int64_t(3 * kSet + 2 * kSegment) * kPage);
      EXPECT_LT(spill.PeakSize() * 2, written * kPage);
      // Whole free segments: a spill's images go out a few writes at a time.
      if (c.Every == 1) {
        EXPECT_LE(spill.FileWrites() * 8, m.SpillWrites());
      }
      m.Commit(false, true);
      owner.FTransactionLocked = false;
      EXPECT_EQ(spill.Size(), 0);
      m.ReleaseBuffers(false);
      for (int32_t n = 1; n <= kSet; ++n) {
        bool changes = false;
        TWYVTableFileBuffer* b = m.GetBuffer(n, true, 1, 16, changes);
        ASSERT_TRUE(holds(*b, seeds[size_t(n)])) << "buffer " << n << " after the commit";
        m.PutBuffer(b);
      }
      m.Close();
    }
  }
}

// The buffers of the cache's recency list and held list, each list walked
// from its first buffer, checked link by link (each buffer's back link names
// the one before it, and the recency list ends at its last buffer); empty
// when a link is wrong.
std::vector<const TWYVTableFileBuffer*> ListedBuffers(const TWYVTableFileManager& M) {
  std::vector<const TWYVTableFileBuffer*> out;
  for (const TWYVTableFileBuffer* first : {M.FirstBuffer(), M.FirstHeldBuffer()}) {
    const TWYVTableFileBuffer* prev = nullptr;
    for (const TWYVTableFileBuffer* b = first; b != nullptr; b = b->NextBuffer()) {
      if (b->PrevBuffer() != prev) return {};
      out.push_back(b);
      prev = b;
    }
    if (first == M.FirstBuffer() && prev != M.LastBuffer()) return {};
  }
  return out;
}

// Scattered buffers each changed once, in an order of their own (as
// UPDATEs by key change rows), beyond the budget: a spill of the oldest
// changes leaves the recency list and the pending writes whole, whether
// the batch is the list's tail as it stands or clean buffers read between
// the changes, a buffer kept in use across spills, or a buffer changed
// again stand among them. After every change the list runs from its first
// buffer to its last and holds every cached buffer, and the pending writes
// are the modified buffers cached; the commit leaves the file byte for byte
// as the same transaction kept in memory does.
TEST(TableFileSpill, ScatteredChangesSpillWithTheListsWhole) {
  constexpr int32_t kRows = 400;
  struct TCase {
    const char* Name;
    bool Reads;     // a clean buffer read after every seventh change
    bool InUse;     // buffer 2 held in use from the 50th change to the 150th
    // Every eleventh buffer changed a second time three changes later,
    // still cached: it moves to the recency list's front and keeps its
    // place in the pending writes.
    bool Again;
  };
  const TCase cases[] = {{"each once", false, false, false},
                         {"reads between", true, false, false},
                         {"one in use", false, true, false},
                         {"some changed again", false, false, true},
                         {"all of them", true, true, true}};
  for (const TCase& c : cases) {
    std::vector<uint8_t> after[2];
    for (bool withSpill : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.Name << (withSpill ? ", spilled" : ", kept"));
      TSpillRig rig(withSpill, /*Encrypted=*/false);
      TWYVOSFileManager& files = rig.Files;
      FakeOwner& owner = rig.Owner;
      PlainFileManager& m = *rig.File;
      AppendBuffers(m, kRows, 1, false);
      const std::u16string name = m.FullFileName();
      m.TrimCache(false);
      owner.FTransactionLocked = true;
      m.StartTransaction();
      TWYVTableFileBuffer* inUse = nullptr;
      std::vector<int32_t> order;
      for (int32_t k = 0; k < kRows; ++k) {
        order.push_back((k * 173) % kRows + 1);
        const int32_t before = ((k - 3) * 173 % kRows + kRows) % kRows + 1;
        if (c.Again && k >= 3 && before % 11 == 0) order.push_back(before);
      }
      int32_t changes = 0;
      for (const int32_t n : order) {
        m.SpillIfOverBudget();
        bool found = false;
        if (c.InUse && changes == 50) inUse = m.GetBuffer(2, false, 0, 0, found);
        if (c.InUse && changes == 150) {
          m.PutBuffer(inUse);
          inUse = nullptr;
        }
        TWYVTableFileBuffer* b = m.GetBuffer(n, false, 0, 0, found);
        ASSERT_EQ(b->Number(), n);
        FillBuffer(*b, uint8_t(n * 3 + changes));
        m.PutBuffer(b);
        if (c.Reads && changes % 7 == 0) {
          TWYVTableFileBuffer* r = m.GetBuffer((n * 31) % kRows + 1, false, 0, 0, found);
          m.PutBuffer(r);
        }
        ++changes;
        const std::vector<const TWYVTableFileBuffer*> listed = ListedBuffers(m);
        ASSERT_EQ(int32_t(listed.size()), m.BufferCount()) << "change " << changes;
        int32_t modified = 0;
        for (const TWYVTableFileBuffer* x : listed) {
          if (!x->Modified()) continue;
          ASSERT_TRUE(x->WriteFlag()) << "buffer " << x->Number();
          ++modified;
        }
        ASSERT_EQ(m.WriteBufferCount(), modified) << "change " << changes;
        if (withSpill) {
          ASSERT_LE(m.BufferCount(), m.BufferBucketCount() + 2);
        }
      }
      if (withSpill) {
        EXPECT_GT(m.SpillWrites(), kRows / 2);
      } else {
        EXPECT_EQ(m.SpillWrites(), 0);
      }
      m.Commit(false, true);
      owner.FTransactionLocked = false;
      m.Close();
      after[withSpill ? 0 : 1] = FileBytes(files, name);
    }
    EXPECT_EQ(after[0], after[1]) << c.Name;
    EXPECT_EQ(after[0].size(), size_t(1024) + size_t(kRows) * kSize);
  }
}

// Outside a transaction, and for temporary tables, nothing is spilled.
TEST(TableFileSpill, NothingIsSpilledOutsideATransactionOrForATemporaryTable) {
  testfiles::TempDirectory dir;
  std::filesystem::create_directory(std::filesystem::path(dir.Path()) / "tmp");
  TWYVOSFileManager files{nullptr};
  for (bool temporary : {false, true}) {
    FakeOwner owner(files, FromUtf8(dir.Path()));
    owner.FTable.FTemporaryForSession = temporary;
    owner.FTable.FInternalName = temporary ? u"scratch" : u"customer";
    TWYVSpillFile spill(files, FromUtf8(dir.Path()) + u"/sales-1.WYVSpl");
    owner.FSpillFile = &spill;
    PlainFileManager m(&owner, kSize, 1024, 54, kFloor);
    m.CreateAndOpen();
    if (temporary) {
      owner.FTransactionLocked = true;
      m.StartTransaction();
    }
    for (int32_t i = 0; i < 100; ++i) {
      m.SpillIfOverBudget();
      bool changes = false;
      TWYVTableFileBuffer* b = m.GetBuffer(m.NextNumber(), false, 0, 0, changes);
      FillBuffer(*b, 3);
      m.PutBuffer(b);
    }
    EXPECT_EQ(m.SpillWrites(), 0);
    EXPECT_FALSE(spill.Made());
    if (temporary) m.Rollback();
    m.Close();
  }
}

// A transaction in memory beyond its budget: the commit's write gives the
// spill's memory back a segment at a time as it writes the rows, so the
// memory files hold little more at once than the larger of what they held
// before and after the commit, not the spilled rows twice. Every row
// arrives as the transaction left it, those changed again after their
// spill (cached again at the commit, their slots passed over) included.
// The appended rows spill into the table file where they belong unless
// that is switched off: then the spill file holds nothing, and the commit
// writes only the rows cached.
TEST(TableFileSpill, ACommitInMemoryGivesTheSpillBackAsItWritesTheRows) {
  for (const bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "in place" : "spill file");
    TSpillsInPlaceScope scope(inPlace);
    constexpr int32_t kRowSize = TWYVSpillFile::MaxInMemoryBufferSize;
    constexpr int32_t kRows = 12000;  // about 12 MB spilled
    TWYVMemoryFileManager files(nullptr);
    FakeOwner owner(files);
    TWYVSpillFile spill(files, u"sales-1.WYVSpl");
    ASSERT_TRUE(spill.InMemory());
    owner.FSpillFile = &spill;
    PlainFileManager m(&owner, kRowSize, 1024, 54, kFloor);
    m.CreateAndOpen();
    owner.FTransactionLocked = true;
    m.StartTransaction();
    const auto seedOf = [](int32_t Number) { return uint8_t(Number % 7 == 0 ? 200 + Number : Number * 3); };
    const auto put = [&](int32_t Number, uint8_t Seed) {
      bool changes = false;
      TWYVTableFileBuffer* b = m.GetBuffer(Number, false, 0, 0, changes);
      ASSERT_EQ(b->Number(), Number);
      FillBuffer(*b, Seed);
      m.PutBuffer(b);
    };
    for (int32_t n = 1; n <= kRows; ++n) {
      m.SpillIfOverBudget();
      put(m.NextNumber(), uint8_t(n * 3));
    }
    for (int32_t n = 7; n <= kRows; n += 7 * 97) put(n, seedOf(n));
    ASSERT_GT(m.SpilledBufferCount(), kRows - 100);
    EXPECT_EQ(m.SpillInPlaceWrites() > 0, inPlace);
    EXPECT_EQ(spill.Size() > 0, !inPlace);
    const int64_t before = TWYVMemoryFile::PooledBuffers();
    TWYVMemoryFile::ResetPooledBuffersPeak();
    m.Commit(false, true);
    const int64_t after = TWYVMemoryFile::PooledBuffers();
    const int64_t peak = TWYVMemoryFile::PooledBuffersPeak();
    owner.FTransactionLocked = false;
    EXPECT_EQ(m.SpilledBufferCount(), 0);
    EXPECT_EQ(spill.Size(), 0);
    if (inPlace)
      EXPECT_EQ(spill.DiscardedBytes(), 0);
    else
      EXPECT_GE(spill.DiscardedBytes(), int64_t(kRows - 100) * kRowSize);
    // The rows fill 750 of the pool's 16 KiB buffers in either file; held
    // twice, the peak was the spill's and the table file's together.
    const int64_t rowBuffers = int64_t(kRows) * kRowSize / WYV_MEMORY_FILE_BUFFER_SIZE;
    RecordProperty("PeakAboveBeforeAndAfter", std::to_string(peak - std::max(before, after)));
    EXPECT_LT(peak - std::max(before, after), rowBuffers / 4);
    const std::vector<uint8_t> bytes = FileBytes(files, m.FullFileName());
    ASSERT_EQ(bytes.size(), size_t(1024) + size_t(kRows) * kRowSize);
    for (int32_t n = 1; n <= kRows; ++n) {
      const uint8_t seed = n % (7 * 97) == 7 % (7 * 97) ? seedOf(n) : uint8_t(n * 3);
      const uint8_t* image = bytes.data() + 1024 + size_t(n - 1) * kRowSize;
      bool same = true;
      for (int32_t i = 4; i < kRowSize; ++i) same = same && image[i] == uint8_t(seed + i);
      ASSERT_TRUE(same) << "row " << n;
    }
    m.Close();
  }
}

}  // namespace
}  // namespace wyv::teststorage
