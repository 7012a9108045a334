// The BLOB file: block layout by hand, chains written and read back, reuse
// of a chain by a shorter value, the row-deleted answers, the bounded chain
// walks over damaged files, the checked free list and the verification.
#include <gtest/gtest.h>

#include "storage/rowsfiletestsupport.h"
#include "tests/support/errors.h"

namespace wyv::teststorage {
namespace {

// Checks a BLOB manager from both sides: the bytes it leaves in the file, and the values, errors
// and reports it gives back. Write stores a value and then the header, and Read fetches it into a
// new stream. Damage goes in through Disk, which hands out the file's bytes, and Reload, which
// puts an altered copy in their place. FFiles is declared before FOwner, which is built on it, and
// FBlobs comes last so that it is destroyed first.
class BlobFileTest : public ::testing::Test {
 protected:
  BlobFileTest() {
    FOwner.FColumnsTable.Build(1, true);
    FBlobs = std::make_unique<TWYVBlobManager>(&FOwner);
    FOwner.FManagers.push_back(FBlobs.get());
    FBlobs->CreateAndOpen();
  }
  // The owner's list holds a raw pointer to the manager, so it is emptied before FBlobs deletes
  // the object.
  ~BlobFileTest() override { FOwner.FManagers.clear(); }

  // BlockNumber 0 starts a new chain; another value names the first block of a chain to write
  // over. WriteStream puts the block it used back into the parameter, which is why a first write
  // returns 1. The header follows at once, so that Disk shows the current NextNumber.
  int32_t Write(int32_t Version, const std::vector<uint8_t>& Bytes, int32_t BlockNumber = 0) {
    TWYVMemoryStream s(csUnicode);
    Fill(s, Bytes);
    FBlobs->WriteStream(Version, BlockNumber, s);
    FBlobs->WriteHeader(false);
    return BlockNumber;
  }
  std::vector<uint8_t> Read(int32_t Version, int32_t BlockNumber) {
    TWYVMemoryStream s(csUnicode);
    FBlobs->ReadStream(Version, BlockNumber, s);
    return Contents(s);
  }
  std::vector<uint8_t> Disk() { return FileBytes(FFiles, FBlobs->FullFileName()); }
  // Replaces the file's bytes and reopens the manager on them.
  void Reload(const std::vector<uint8_t>& Bytes) {
    FBlobs->Close();
    SetFileBytes(FFiles, FBlobs->FullFileName(), Bytes);
    FBlobs->Open();
  }
  // Blocks count from 1 behind a 4,096-byte header area, 512 bytes each, so block 2 starts at
  // 4608. BlockAt(4), 5632, is also the size of a file of three blocks.
  size_t BlockAt(int32_t Number) { return size_t(4096 + (Number - 1) * 512); }

  LimitedMemoryFiles FFiles;
  ColumnsOwner FOwner{FFiles};
  std::unique_ptr<TWYVBlobManager> FBlobs;
};

// A first block spends 17 bytes on its fields and has room for 512 - 17 = 495; a continuation
// spends 9 and has room for 503. Of 1000 bytes, 495 + 503 = 998 fill two blocks and 2 go to the
// third.
TEST_F(BlobFileTest, AThousandBytesTakeThreeBlocksOf495And503And2) {
  const std::vector<uint8_t> value = Pattern(1000, 3);
  EXPECT_EQ(Write(42, value), 1);
  const std::vector<uint8_t> disk = Disk();
  ASSERT_EQ(disk.size(), BlockAt(4));
  EXPECT_EQ(Int32At(disk, 49), 4);  // NextNumber in the common header
  // First block: next 2, type 1, version 42, total 1000, size 495, data at 17.
  const size_t b1 = BlockAt(1);
  EXPECT_EQ(Int32At(disk, b1 + 0), 2);
  EXPECT_EQ(disk[b1 + 4], 1);
  EXPECT_EQ(Int32At(disk, b1 + 5), 42);
  EXPECT_EQ(Int32At(disk, b1 + 9), 1000);
  EXPECT_EQ(Int32At(disk, b1 + 13), 495);
  EXPECT_EQ(disk[b1 + 17], value[0]);
  EXPECT_EQ(disk[b1 + 17 + 494], value[494]);
  // Continuations: next, type 0, size at 5, data at 9.
  const size_t b2 = BlockAt(2);
  EXPECT_EQ(Int32At(disk, b2 + 0), 3);
  EXPECT_EQ(disk[b2 + 4], 0);
  EXPECT_EQ(Int32At(disk, b2 + 5), 503);
  EXPECT_EQ(disk[b2 + 9], value[495]);
  const size_t b3 = BlockAt(3);
  EXPECT_EQ(Int32At(disk, b3 + 0), 0);
  EXPECT_EQ(disk[b3 + 4], 0);
  EXPECT_EQ(Int32At(disk, b3 + 5), 2);
  EXPECT_EQ(disk[b3 + 9], value[998]);
  EXPECT_EQ(disk[b3 + 10], value[999]);
  EXPECT_EQ(Read(42, 1), value);
}

TEST_F(BlobFileTest, AShorterValueReusesTheFirstBlockAndKeepsTheTailLinked) {
  EXPECT_EQ(Write(7, Pattern(1000, 1)), 1);
  // Ten bytes need the first block alone, yet blocks 2 and 3 stay in the chain and in the file.
  // TotalSize, not the end of the links, tells a reader where the value stops.
  EXPECT_EQ(Write(8, Pattern(10, 9), 1), 1);
  std::vector<uint8_t> disk = Disk();
  EXPECT_EQ(disk.size(), BlockAt(4));
  EXPECT_EQ(Int32At(disk, BlockAt(1) + 0), 2);  // tail still linked
  EXPECT_EQ(Int32At(disk, BlockAt(1) + 5), 8);
  EXPECT_EQ(Int32At(disk, BlockAt(1) + 9), 10);
  EXPECT_EQ(Int32At(disk, BlockAt(1) + 13), 10);
  EXPECT_EQ(Read(8, 1), Pattern(10, 9));
  // Growing again reuses the old tail before appending.
  EXPECT_EQ(Write(9, Pattern(1200, 5), 1), 1);
  // 1200 bytes split into 495 + 503 + 202, which the three old blocks can hold, so nothing is
  // appended.
  EXPECT_EQ(FBlobs->LastNumber(), 3);
  EXPECT_EQ(Read(9, 1), Pattern(1200, 5));
}

TEST_F(BlobFileTest, EmptyValueWritesOneFirstBlockWithZeroSizes) {
  EXPECT_EQ(Write(3, {}), 1);
  const std::vector<uint8_t> disk = Disk();
  EXPECT_EQ(disk[BlockAt(1) + 4], 1);
  EXPECT_EQ(Int32At(disk, BlockAt(1) + 9), 0);
  EXPECT_EQ(Int32At(disk, BlockAt(1) + 13), 0);
  EXPECT_TRUE(Read(3, 1).empty());
}

TEST_F(BlobFileTest, AnotherVersionOrABlockBeyondTheFileIsARowDeletedError) {
  Write(5, Pattern(600, 2));
  // 600 bytes take blocks 1 and 2 (495 + 105). The pairs are a wrong version on a good block, the
  // first number past the file and one far past it.
  for (auto [version, block] : std::vector<std::pair<int32_t, int32_t>>{{6, 1}, {5, 3}, {5, 99}}) {
    SCOPED_TRACE(block);
    TWYVMemoryStream s(csUnicode);
    // The stream goes in with four bytes, so the size of 0 below shows that the failed read
    // emptied it.
    Fill(s, Pattern(4, 1));
    // Before C++20 a lambda can't capture structured bindings, so both are copied into captures of
    // the same name.
    auto [code, msg] = ErrorOf([&, version = version, block = block] { FBlobs->ReadStream(version, block, s); });
    EXPECT_EQ(code, 1007);
    EXPECT_EQ(msg, u"The row has been deleted since last cached for the table customer");
    EXPECT_EQ(s.Size(), 0);
  }
  // Nothing stays in use after the failures.
  FBlobs->EachCachedBuffer([](const TWYVTableFileBuffer* b) { EXPECT_EQ(b->UseCount(), 0); });
}

// Damaged chains: every walk stops with 601 and releases what it fetched.
struct DamageCase {
  const char* Name;
  std::function<void(std::vector<uint8_t>&, size_t /*block1*/, size_t /*block2*/)> Damage;
  // The text expected between the parentheses of the corruption message.
  std::u16string Inner;
};

TEST_F(BlobFileTest, DamagedChainsAreCorruptNeverCopiedPastABlockOrLooped) {
  const std::vector<DamageCase> cases = {
      {"first Size above capacity", [](auto& d, size_t b1, size_t) { PutInt32(d, b1 + 13, 100000); },
       u"Invalid BLOB block 1 size (100000) for start BLOB block 1"},
      {"continuation Size above capacity", [](auto& d, size_t, size_t b2) { PutInt32(d, b2 + 5, 504); },
       u"Invalid BLOB block 2 size (504) for start BLOB block 1"},
      {"negative Size", [](auto& d, size_t, size_t b2) { PutInt32(d, b2 + 5, -5); },
       u"Invalid BLOB block 2 size (-5) for start BLOB block 1"},
      {"huge TotalSize", [](auto& d, size_t b1, size_t) { PutInt32(d, b1 + 9, 2000000000); },
       u"Invalid total size (2000000000) for start BLOB block 1"},
      {"negative TotalSize", [](auto& d, size_t b1, size_t) { PutInt32(d, b1 + 9, -1); },
       u"Invalid total size (-1) for start BLOB block 1"},
      {"Size 0 loop", [](auto& d, size_t, size_t b2) {
         // With no data in the block, the count of bytes still due doesn't fall. A walk that
         // watched only that count would follow block 2's link to itself for ever.
         PutInt32(d, b2 + 5, 0);
         PutInt32(d, b2 + 0, 2);
       },
       u"Recursive next BLOB block pointer (2)"},
      {"link beyond the file", [](auto& d, size_t, size_t b2) { PutInt32(d, b2 + 0, 77); },
       u"Invalid next BLOB block pointer (77)"},
      {"continuation of type 1", [](auto& d, size_t, size_t b2) { d[b2 + 4] = 1; }, u"Invalid BLOB block type found"},
      {"chain shorter than TotalSize", [](auto& d, size_t, size_t b2) { PutInt32(d, b2 + 0, 0); },
       u"Cannot find BLOB block during retrieval from cache"},
  };
  Write(1, Pattern(1000, 4));
  const std::vector<uint8_t> good = Disk();
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<uint8_t> bad = good;
    c.Damage(bad, BlockAt(1), BlockAt(2));
    Reload(bad);
    TWYVMemoryStream s(csUnicode);
    auto [code, msg] = ErrorOf([&] { FBlobs->ReadStream(1, 1, s); });
    EXPECT_EQ(code, 601);
    EXPECT_EQ(msg, u"The table customer is corrupt (" + c.Inner + u")");
    // Bytes copied before the damage was met may stay in the stream, but no more than the value
    // really had, even when TotalSize claims two billion.
    EXPECT_LE(s.Size(), 1000);
    FBlobs->EachCachedBuffer([](const TWYVTableFileBuffer* b) { EXPECT_EQ(b->UseCount(), 0); });
  }
}

TEST_F(BlobFileTest, AFreeListHeadOrLinkOutsideTheFileIsCorruptWhenABlockIsTaken) {
  Write(1, Pattern(1000, 4));
  const std::vector<uint8_t> good = Disk();
  struct Case {
    int32_t Head;
    int32_t Link;  // block 2's NextNumber
    std::u16string Inner;
  };
  const std::vector<Case> cases = {
      {9, 0, u"Invalid free BLOB block list pointer (9)"},
      {-3, 0, u"Invalid free BLOB block list pointer (-3)"},
      {2, 40, u"Invalid free BLOB block list pointer (40)"},
      {2, -1, u"Invalid free BLOB block list pointer (-1)"},
      {2, 2, u"Invalid free BLOB block list pointer (2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Head);
    std::vector<uint8_t> bad = good;
    PutInt32(bad, 45, c.Head);  // NextFreeNumber of the common header
    PutInt32(bad, BlockAt(2), c.Link);
    Reload(bad);
    auto [code, msg] = ErrorOf([&] { FBlobs->GetNextFreeBlock(); });
    EXPECT_EQ(code, 601);
    EXPECT_EQ(msg, u"The table customer is corrupt (" + c.Inner + u")");
    // A refused list changes nothing: the stored head stays as it was and no block is appended
    // instead.
    EXPECT_EQ(FBlobs->StoredNextFreeNumber(), c.Head);
    EXPECT_EQ(FBlobs->LastNumber(), 3);
  }
  // A sound list: the head is taken, then its link, then the file grows.
  std::vector<uint8_t> listed = good;
  // Head 3 links to 2, and 2 ends the list with 0, so the third call has to append block 4.
  PutInt32(listed, 45, 3);
  PutInt32(listed, BlockAt(3), 2);
  PutInt32(listed, BlockAt(2), 0);
  Reload(listed);
  std::vector<int32_t> taken;
  for (int i = 0; i < 3; ++i) {
    TWYVBlobBlock* b = FBlobs->GetNextFreeBlock();
    taken.push_back(b->Number());
    EXPECT_EQ(b->BlockType(), 1);
    EXPECT_EQ(b->NextNumber(), 0);
    FBlobs->PutBlock(b);
  }
  EXPECT_EQ(taken, (std::vector<int32_t>{3, 2, 4}));
}

TEST_F(BlobFileTest, VerifyFindsAndRepairsDamagedChains) {
  Write(1, Pattern(1000, 4));
  std::vector<uint8_t> bad = Disk();
  PutInt32(bad, BlockAt(2) + 5, 900);  // size above 503
  bad[BlockAt(3) + 4] = 1;             // continuation with type 1
  PutInt32(bad, BlockAt(3), 3);        // pointing at itself
  Reload(bad);
  bool found = false;
  // This pass only reports, which leaves the damage in place for the repair pass below. found is
  // set back to false before each later pass, so its value then comes from that pass.
  EXPECT_TRUE(FBlobs->Verify(found, false));
  EXPECT_TRUE(found);
  const std::vector<std::u16string> expected = {
      u"Invalid BLOB block 2 size (900) for start BLOB block 1",
      u"Invalid BLOB block 3 type (1) for start BLOB block 1",
      u"Recursive next BLOB block pointer (3)",
      // Read as a first block, block 3's Size comes from offset 13.
      u"Invalid total size (1000) for start BLOB block 1",
  };
  ASSERT_EQ(FOwner.FLog.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_NE(FOwner.FLog[i].find(expected[i]), std::u16string::npos) << i;
  FOwner.FLog.clear();
  EXPECT_EQ(FOwner.FCaptions, std::vector<std::u16string>{u"Verifying BLOBs (structure-only)"});
  found = false;
  EXPECT_TRUE(FBlobs->Verify(found, true));
  EXPECT_TRUE(found);
  FBlobs->WriteHeader(false);
  FOwner.FLog.clear();
  found = false;
  EXPECT_TRUE(FBlobs->Verify(found, false));
  EXPECT_FALSE(found);
  EXPECT_TRUE(FOwner.FLog.empty());
}

TEST_F(BlobFileTest, VerifyReportsATotalSizeAboveTheChain) {
  Write(1, Pattern(100, 4));
  std::vector<uint8_t> bad = Disk();
  PutInt32(bad, BlockAt(1) + 9, 400);
  Reload(bad);
  bool found = false;
  EXPECT_TRUE(FBlobs->Verify(found, true));
  ASSERT_EQ(FOwner.FLog.size(), 1u);
  EXPECT_NE(FOwner.FLog[0].find(u"Invalid total size (400) for start BLOB block 1"), std::u16string::npos);
  // A total above what the chain holds makes a read fail, so getting 100 bytes back shows that the
  // repair brought the total down to the stored size.
  EXPECT_EQ(Read(1, 1).size(), 100u);
}

}  // namespace
}  // namespace wyv::teststorage
