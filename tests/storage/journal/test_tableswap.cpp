// The swap of a table's files and its intent file: the stored form pinned
// by a record written by hand, every damaged form refused, and the
// recovery of a swap interrupted after each of its renames, finished when
// the catalog carries the new checksum and undone when it does not.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/foundation/files/wyvosfilemgr.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/local/storage/journal/wyvtableswap.h"
#include "platform/wyvfiles.h"
#include "storage/journaltestsupport.h"
#include "tests/support/files.h"

namespace wyv {
namespace {

namespace fs = std::filesystem;

// Builds the intent shared by the encoding tests. Its two kinds set different flags: the bits
// follow the initializer order (replaced, had the file, new file exists, keep copy) from bit 0 up,
// so {true, true, true, false} is stored as 0x07 and {false, true, false, true} as 0x0A. Changing
// a value here means changing the hand-written bytes in KnownAnswer too.
TWYVTableSwapIntent TwoKindIntent() {
  TWYVTableSwapIntent intent;
  intent.CheckSum = 0x11223344;
  intent.CatalogChange = true;
  intent.TargetStem = u"Orders";
  intent.SourceStem = u"w1";
  intent.CopyExtension = u".Old";
  intent.Kinds = {{u".T", true, true, true, false}, {u".I", false, true, false, true}};
  return intent;
}

TEST(TableSwapIntentTest, KnownAnswer) {
  // 37 bytes in all, numbers stored low byte first. The three lengths stand together before the
  // three texts, which follow with no separators, while each kind carries its own flags and
  // length.
  const std::vector<uint8_t> expected = {
      'W', 'S', 'W', 'P',                  // magic
      1, 0, 0, 0,                          // version
      0x44, 0x33, 0x22, 0x11,              // checksum
      0x01,                                // the catalog changes
      2,                                   // kinds
      6, 2, 4,                             // lengths of target, source, copy extension
      'O', 'r', 'd', 'e', 'r', 's', 'w', '1', '.', 'O', 'l', 'd',
      0x07, 2, '.', 'T',                   // replaced, had the file, new file exists
      0x0A, 2, '.', 'I',                   // had the file, copy kept
  };
  std::vector<uint8_t> bytes = EncodeTableSwapIntent(TwoKindIntent());
  // The four extra bytes are the CRC. This has to be an ASSERT, because the std::equal and the
  // indexing below would read past the end of a shorter result.
  ASSERT_EQ(bytes.size(), expected.size() + 4);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), bytes.begin()));
  const uint32_t crc = UpdateCRC32(WYV_CRC32_PRESET, expected.data(), expected.size());
  // The CRC covers all that precedes it and is stored low byte first: its lowest byte is at offset
  // 37, its highest at 40.
  EXPECT_EQ(bytes[expected.size()], uint8_t(crc));
  EXPECT_EQ(bytes[expected.size() + 3], uint8_t(crc >> 24));

  TWYVTableSwapIntent read;
  ASSERT_TRUE(DecodeTableSwapIntent(bytes.data(), bytes.size(), read));
  EXPECT_EQ(read.CheckSum, 0x11223344u);
  EXPECT_TRUE(read.CatalogChange);
  EXPECT_EQ(read.TargetStem, u"Orders");
  EXPECT_EQ(read.SourceStem, u"w1");
  ASSERT_EQ(read.Kinds.size(), 2u);
  EXPECT_TRUE(read.Kinds[1].KeepCopy);
  EXPECT_FALSE(read.Kinds[1].Replaced);
}

TEST(TableSwapIntentTest, DamagedFormsAreRefused) {
  const std::vector<uint8_t> good = EncodeTableSwapIntent(TwoKindIntent());
  TWYVTableSwapIntent read;
  // Each strict prefix is tried, from no bytes at all to one byte short of the full record.
  for (size_t n = 0; n < good.size(); ++n)
    EXPECT_FALSE(DecodeTableSwapIntent(good.data(), n, read)) << "cut at " << n;
  for (size_t i = 0; i < good.size(); ++i) {
    std::vector<uint8_t> bad = good;
    // One flipped bit can leave a well-formed record: 0x20 turns the 'O' of "Orders" (0x4F) into
    // 'o' (0x6F), still a usable name, so it takes the CRC to expose it. The loop also runs over
    // the CRC bytes themselves.
    bad[i] ^= 0x20;
    EXPECT_FALSE(DecodeTableSwapIntent(bad.data(), bad.size(), read)) << "byte " << i;
  }
  std::vector<uint8_t> longer = good;
  // The good record padded with zeros to one byte over the size limit.
  longer.resize(WYV_SWAP_MAX_SIZE + 1);
  EXPECT_FALSE(DecodeTableSwapIntent(longer.data(), longer.size(), read));
  EXPECT_FALSE(DecodeTableSwapIntent(nullptr, 0, read));
}

TEST(TableSwapIntentTest, FieldsOutsideTheirBoundsAreNotWritten) {
  // A stem becomes part of a file name, so an empty one, a parent reference and either kind of
  // path separator are refused before anything is encoded.
  const char16_t* badStems[] = {u"", u"..", u"a/b", u"a\\b"};
  for (const char16_t* stem : badStems) {
    TWYVTableSwapIntent intent = TwoKindIntent();
    intent.TargetStem = stem;
    EXPECT_THROW(EncodeTableSwapIntent(intent), EWYVGeneralException);
  }
  TWYVTableSwapIntent none = TwoKindIntent();
  none.Kinds.clear();
  EXPECT_THROW(EncodeTableSwapIntent(none), EWYVGeneralException);
  // Equal stems are caught on the other side: encoding accepts them without throwing and decoding
  // refuses the record, although its CRC is intact.
  TWYVTableSwapIntent same = TwoKindIntent();
  same.SourceStem = same.TargetStem;
  const std::vector<uint8_t> bytes = EncodeTableSwapIntent(same);
  TWYVTableSwapIntent read;
  EXPECT_FALSE(DecodeTableSwapIntent(bytes.data(), bytes.size(), read));
}

// A slot of 0 means "not a swap file of this database": the base name, the number and the
// extension must each fit.
TEST(TableSwapIntentTest, FileNamesCarryTheSlot) {
  EXPECT_EQ(TableSwapFileName(u"WYVDatabase", 17), u"WYVDatabase-17.WYVSwp");
  EXPECT_EQ(TableSwapSlotOfFileName(u"WYVDatabase-17.WYVSwp", u"WYVDatabase"), 17);
  EXPECT_EQ(TableSwapSlotOfFileName(u"WYVDatabase-x.WYVSwp", u"WYVDatabase"), 0);
  EXPECT_EQ(TableSwapSlotOfFileName(u"WYVDatabase-17.WYVJnl", u"WYVDatabase"), 0);
  EXPECT_EQ(TableSwapSlotOfFileName(u"Other-17.WYVSwp", u"WYVDatabase"), 0);
}

// ---- Recovery ----------------------------------------------------------------------------------

class TableSwapRecoveryTest : public ::testing::Test {
 protected:
  std::string File(const std::string& Name) const { return FDir.File(Name); }
  // The temporary stream is destroyed at the end of the statement, so the text is flushed and the
  // file closed before a later rename or read. An existing file is overwritten.
  void Put(const std::string& Name, const std::string& Text) { std::ofstream(File(Name), std::ios::binary) << Text; }
  std::string Get(const std::string& Name) const {
    std::ifstream in(File(Name), std::ios::binary);
    // A marker instead of an empty string, so that a missing file can't pass for an empty one.
    if (!in) return "<none>";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The had-the-file and new-file flags go in as false although Interrupt has put both files
  // there, so recovery is expected to work without the caller setting them. Checksum 7 is what
  // Recover's catalog callback looks for.
  TWYVTableSwapIntent Intent(bool KeepCopies) {
    TWYVTableSwapIntent intent;
    intent.CheckSum = 7;
    intent.CatalogChange = true;
    intent.TargetStem = u"Orders";
    intent.SourceStem = u"work";
    intent.CopyExtension = u".Old";
    intent.Kinds = {{u".WYVTbl", true, false, false, KeepCopies}, {u".WYVIdx", true, false, false, KeepCopies}};
    return intent;
  }
  // The swap's renames in their order; a crash after the first Steps.
  void Interrupt(int Steps, bool KeepCopies) {
    Put("Orders.WYVTbl", "old rows");
    Put("Orders.WYVIdx", "old index");
    Put("work.WYVTbl", "new rows");
    Put("work.WYVIdx", "new index");
    TWYVTableFileSwap swap(FFiles, FromUtf8(FDir.Path()), u"WYVDatabase-3.WYVSwp");
    // Begin leaves the intent file on disk before the first rename, and it outlives the swap
    // object, as it would a crash.
    swap.Begin(Intent(KeepCopies));
    // Both old files move aside before either new one moves in. After 2 steps Orders has no files
    // under its own name; after 3 it has the new table but no index. Steps may not exceed the 4
    // entries.
    const std::pair<const char*, const char*> renames[] = {{"Orders.WYVTbl", "Orders.WYVTbl.Old"},
                                                           {"Orders.WYVIdx", "Orders.WYVIdx.Old"},
                                                           {"work.WYVTbl", "Orders.WYVTbl"},
                                                           {"work.WYVIdx", "Orders.WYVIdx"}};
    for (int i = 0; i < Steps; ++i) fs::rename(File(renames[i].first), File(renames[i].second));
  }
  // Runs recovery from a session of its own and returns its count of swaps handled, which is 1 for
  // a finished swap and for an undone one. The checksum test in the first callback also shows that
  // the intent was read back from disk; the second callback counts finished swaps.
  int32_t Recover(bool CatalogCarries) {
    teststorage::SessionSlot slot(FFiles, FDir.Path());
    return TWYVTableFileSwap::RecoverPending(
        FFiles, FromUtf8(FDir.Path()), u"WYVDatabase", slot,
        [&](const TWYVTableSwapIntent& I) { return CatalogCarries && I.CheckSum == 7; },
        [&](const TWYVTableSwapIntent&) { ++FStamps; });
  }

  testfiles::TempDirectory FDir;
  TWYVOSFileManager FFiles{nullptr};
  int32_t FStamps = 0;
};

TEST_F(TableSwapRecoveryTest, AfterEveryRenameTheTableIsWholeOldOrWholeNew) {
  for (int steps = 0; steps <= 4; ++steps) {
    for (bool carries : {false, true}) {
      SCOPED_TRACE("renames " + std::to_string(steps) + (carries ? ", catalog new" : ", catalog old"));
      for (const auto& e : fs::directory_iterator(FDir.Path())) fs::remove(e.path());
      FStamps = 0;
      Interrupt(steps, true);
      EXPECT_EQ(Recover(carries), 1);
      EXPECT_EQ(Get("Orders.WYVTbl"), carries ? "new rows" : "old rows");
      EXPECT_EQ(Get("Orders.WYVIdx"), carries ? "new index" : "old index");
      EXPECT_EQ(Get("Orders.WYVTbl.Old"), carries ? "old rows" : "<none>");
      // The work files go either way: finishing renames them into place, undoing deletes them,
      // even when all 4 renames had already been made.
      EXPECT_EQ(Get("work.WYVTbl"), "<none>");
      EXPECT_EQ(Get("work.WYVIdx"), "<none>");
      EXPECT_FALSE(fs::exists(File("WYVDatabase-3.WYVSwp")));
      EXPECT_EQ(FStamps, carries ? 1 : 0);
    }
  }
}

TEST_F(TableSwapRecoveryTest, CopiesNotKeptAreDeletedWhenFinished) {
  // Only the old table has moved aside by now, so recovery must make the other three renames
  // itself before it drops the copies.
  Interrupt(1, false);
  Recover(true);
  EXPECT_EQ(Get("Orders.WYVTbl"), "new rows");
  EXPECT_FALSE(fs::exists(File("Orders.WYVTbl.Old")));
  EXPECT_FALSE(fs::exists(File("Orders.WYVIdx.Old")));
}

TEST_F(TableSwapRecoveryTest, AMissingNewFileUndoesEvenWithTheNewCatalog) {
  Interrupt(1, true);
  // Finishing now would pair the new table with no index, so the missing file outweighs the
  // catalog's answer and the old table comes back from its .Old copy.
  fs::remove(File("work.WYVIdx"));
  Recover(true);
  EXPECT_EQ(Get("Orders.WYVTbl"), "old rows");
  EXPECT_EQ(Get("Orders.WYVIdx"), "old index");
  EXPECT_EQ(FStamps, 0);
}

TEST_F(TableSwapRecoveryTest, ADamagedIntentIsDroppedAndNoFileMoves) {
  Interrupt(0, true);
  std::string intent = Get("WYVDatabase-3.WYVSwp");
  // Byte 10 lies in the stored checksum (bytes 8 to 11), so the record's CRC no longer matches.
  intent[10] ^= 1;
  Put("WYVDatabase-3.WYVSwp", intent);
  EXPECT_EQ(Recover(true), 0);
  EXPECT_FALSE(fs::exists(File("WYVDatabase-3.WYVSwp")));
  EXPECT_EQ(Get("Orders.WYVTbl"), "old rows");
  // The work file still being there tells a dropped intent from an undone swap, which would have
  // deleted it.
  EXPECT_EQ(Get("work.WYVTbl"), "new rows");
}

TEST_F(TableSwapRecoveryTest, ASwapOfALiveSessionIsLeftAlone) {
  Interrupt(2, true);
  // Must stay in scope until the end of the test, since it is what keeps slot 1 live during the
  // recovery below.
  teststorage::SessionSlot live(FFiles, FDir.Path());  // slot 1
  // The intent names slot 3; pretend that session is the live one.
  fs::rename(File("WYVDatabase-3.WYVSwp"), File("WYVDatabase-1.WYVSwp"));
  teststorage::SessionSlot other(FFiles, FDir.Path());
  // The catalog callback always agrees, so only the live owner of slot 1 keeps this swap from
  // being finished.
  EXPECT_EQ(TWYVTableFileSwap::RecoverPending(FFiles, FromUtf8(FDir.Path()), u"WYVDatabase", other,
                                              [](const TWYVTableSwapIntent&) { return true; }, {}),
            0);
  EXPECT_TRUE(fs::exists(File("WYVDatabase-1.WYVSwp")));
  // The half-made swap stays exactly as its owner left it, old rows still set aside.
  EXPECT_EQ(Get("Orders.WYVTbl.Old"), "old rows");
}

}  // namespace
}  // namespace wyv
