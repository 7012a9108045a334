// The published-updates file: records on consecutive blocks by hand, the
// next record's block, the 56-byte header that keeps two bytes of
// LastTimeStamp, empty records, damaged records and the verification.
#include <gtest/gtest.h>

#include "storage/rowsfiletestsupport.h"
#include "tests/support/errors.h"

namespace wyv::teststorage {
namespace {

// Appends records to a published-updates log and checks their layout in the file, the way a reader
// steps from one record to the next, and the answers to damaged bytes. Append writes a record and
// then the header; Read takes a block number and moves it on, so repeated calls with one variable
// walk the log. Disk and Reload let a test alter the file between closing and opening it. FLog is
// declared last and so destroyed before the owner and files it works on.
class PublishedFileTest : public ::testing::Test {
 protected:
  PublishedFileTest() {
    FOwner.FColumnsTable.Build(1, false);
    FLog = std::make_unique<TWYVPublishedUpdatesManager>(&FOwner);
    FOwner.FManagers.push_back(FLog.get());
    FLog->CreateAndOpen();
  }
  // The list's raw pointer is dropped while the manager still exists.
  ~PublishedFileTest() override { FOwner.FManagers.clear(); }

  void Append(const std::vector<uint8_t>& Bytes) {
    TWYVMemoryStream s(csUnicode);
    Fill(s, Bytes);
    FLog->WriteStream(s);
    FLog->WriteHeader(false);
  }
  std::vector<uint8_t> Read(int32_t& BlockNumber) {
    TWYVMemoryStream s(csUnicode);
    FLog->ReadStream(BlockNumber, s);
    return Contents(s);
  }
  std::vector<uint8_t> Disk() { return FileBytes(FFiles, FLog->FullFileName()); }
  void Reload(const std::vector<uint8_t>& Bytes) {
    FLog->Close();
    SetFileBytes(FFiles, FLog->FullFileName(), Bytes);
    FLog->Open();
  }
  // A file of four blocks ends at BlockAt(5), 16384 + 4 * 1024 = 20480.
  static size_t BlockAt(int32_t Number) { return size_t(16384 + (Number - 1) * 1024); }

  LimitedMemoryFiles FFiles;
  ColumnsOwner FOwner{FFiles};
  std::unique_ptr<TWYVPublishedUpdatesManager> FLog;
};

// The first block's fields take 13 bytes, as there is no version, which leaves 1024 - 13 = 1011
// for data; the other 989 go to a continuation. The records start at blocks 1, 2 and 4.
TEST_F(PublishedFileTest, TwoThousandBytesTake1011And989AndTheNextRecordFollows) {
  Append(Pattern(30, 1));
  Append(Pattern(2000, 2));
  Append(Pattern(5, 3));
  const std::vector<uint8_t> disk = Disk();
  ASSERT_EQ(disk.size(), BlockAt(5));
  const size_t n = BlockAt(2);
  EXPECT_EQ(Int32At(disk, n + 0), 3);
  EXPECT_EQ(disk[n + 4], 1);
  EXPECT_EQ(Int32At(disk, n + 5), 2000);
  EXPECT_EQ(Int32At(disk, n + 9), 1011);
  EXPECT_EQ(disk[n + 13], Pattern(2000, 2)[0]);
  const size_t n1 = BlockAt(3);
  EXPECT_EQ(Int32At(disk, n1 + 0), 0);
  EXPECT_EQ(disk[n1 + 4], 0);
  EXPECT_EQ(Int32At(disk, n1 + 5), 989);
  EXPECT_EQ(disk[n1 + 9], Pattern(2000, 2)[1011]);
  int32_t block = 1;
  EXPECT_EQ(Read(block), Pattern(30, 1));
  EXPECT_EQ(block, 2);
  EXPECT_EQ(Read(block), Pattern(2000, 2));
  EXPECT_EQ(block, 4);
  EXPECT_EQ(Read(block), Pattern(5, 3));
  EXPECT_EQ(block, 5);
}

TEST_F(PublishedFileTest, AnEmptyRecordIsOneFirstBlockAndReadsEmpty) {
  Append({});
  const std::vector<uint8_t> disk = Disk();
  EXPECT_EQ(disk[BlockAt(1) + 4], 1);
  EXPECT_EQ(Int32At(disk, BlockAt(1) + 5), 0);
  EXPECT_EQ(Int32At(disk, BlockAt(1) + 9), 0);
  int32_t block = 1;
  EXPECT_TRUE(Read(block).empty());
  // Even without data the record occupies a block, so the reader must still move on by one.
  EXPECT_EQ(block, 2);
}

TEST_F(PublishedFileTest, TheHeaderKeepsTwoBytesOfTheTimeStampWhichLoadsAsZero) {
  FLog->SetLastTimeStamp(0x0102030405067788LL);
  EXPECT_TRUE(FLog->Modified());
  Append(Pattern(3, 1));
  const std::vector<uint8_t> disk = Disk();
  // The value is stored low byte first, so 0x7788 ends up as 88 at offset 54 and 77 at 55, where
  // the 56-byte header ends.
  EXPECT_EQ(disk[54], 0x88);
  EXPECT_EQ(disk[55], 0x77);
  EXPECT_EQ(disk[56], 0);  // never written
  EXPECT_EQ(FLog->ActualHeaderSize(), 56);
  FLog->Close();
  FLog->Open();
  // The two stored bytes are not taken for a small time stamp: the loaded value is 0, not 0x7788.
  EXPECT_EQ(FLog->LastTimeStamp(), 0);
}

TEST_F(PublishedFileTest, ReadingBeyondTheFileOrAtAContinuationIsCorrupt) {
  Append(Pattern(2000, 2));
  // The record takes blocks 1 and 2, so 3 is just past the file, 0 and -4 lie below the first
  // block and 2 is a continuation. The caller's block number must survive the failure.
  for (int32_t start : {3, 0, -4, 2}) {
    SCOPED_TRACE(start);
    int32_t block = start;
    TWYVMemoryStream s(csUnicode);
    Fill(s, Pattern(9, 9));
    auto [code, msg] = ErrorOf([&] { FLog->ReadStream(block, s); });
    EXPECT_EQ(code, 601);
    EXPECT_EQ(msg, u"The table customer is corrupt (Invalid published updates log block type found)");
    EXPECT_EQ(block, start);
    if (start != 2) {
      EXPECT_EQ(s.Size(), 0);
    }
  }
}

TEST_F(PublishedFileTest, DamagedRecordsStopWithinTheFile) {
  Append(Pattern(2000, 2));
  const std::vector<uint8_t> good = Disk();
  struct Case {
    const char* Name;
    size_t Offset;
    int32_t Value;
    std::u16string Inner;
  };
  // One over the limit is enough for Size (1012 against 1011). A total of 3000 can't fit in two
  // blocks, which hold at most 1011 + 1015 = 2026 bytes.
  const std::vector<Case> cases = {
      {"Size above capacity", BlockAt(1) + 9, 1012,
       u"Invalid published updates log block 1 size (1012) for start published updates log block 1"},
      {"TotalSize beyond the file", BlockAt(1) + 5, 3000,
       u"Invalid total size (3000) for start published updates log block 1"},
      {"loop of Size 0", BlockAt(2) + 0, 2, u"Recursive next published updates log block pointer (2)"},
      {"free head outside", 45, 5, u"Invalid free published updates log block list pointer (5)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<uint8_t> bad = good;
    PutInt32(bad, c.Offset, c.Value);
    // The loop case needs a second change: with Size 0, block 2 adds nothing towards the total
    // while it links to itself.
    if (c.Value == 2) PutInt32(bad, BlockAt(2) + 5, 0);
    Reload(bad);
    int32_t block = 1;
    auto [code, msg] = ErrorOf([&] {
      // The free list matters when a block is taken, so this case appends a record instead of
      // reading one.
      if (c.Offset == 45) {
        TWYVMemoryStream s(csUnicode);
        Fill(s, Pattern(4, 0));
        FLog->WriteStream(s);
      } else {
        Read(block);
      }
    });
    EXPECT_EQ(code, 601);
    EXPECT_EQ(msg, u"The table customer is corrupt (" + c.Inner + u")");
  }
}

TEST_F(PublishedFileTest, VerifyFindsTypesAndLinksButNoTotals) {
  Append(Pattern(2000, 2));
  Append(Pattern(10, 2));
  std::vector<uint8_t> bad = Disk();
  bad[BlockAt(3) + 4] = 0;            // a record's first block as a continuation
  PutInt32(bad, BlockAt(1) + 5, 9999);  // total not checked here
  PutInt32(bad, BlockAt(2), 12);        // beyond the file
  Reload(bad);
  bool found = false;
  EXPECT_TRUE(FLog->Verify(found, true));
  EXPECT_TRUE(found);
  // Three fields were damaged but two entries are expected, as the wrong total of 9999 goes
  // unreported.
  ASSERT_EQ(FOwner.FLog.size(), 2u);
  EXPECT_NE(FOwner.FLog[0].find(u"Invalid next published updates log block pointer (12)) - Fixed"), std::u16string::npos);
  EXPECT_NE(FOwner.FLog[1].find(u"Invalid published updates log block 3 type (0) for start published updates log block 3"),
            std::u16string::npos);
  FLog->WriteHeader(false);
  FOwner.FLog.clear();
  EXPECT_EQ(FOwner.FCaptions, std::vector<std::u16string>{u"Verifying published updates (structure-only)"});
  found = false;
  // A second pass without repair must come back with nothing found, which shows that the link and
  // the type were put right.
  EXPECT_TRUE(FLog->Verify(found, false));
  EXPECT_FALSE(found);
}

}  // namespace
}  // namespace wyv::teststorage
