// A table file's share of a database backup (its chunk stream) and its
// restore, and the structural verification of a file against its header.
#include <gtest/gtest.h>

#include "engine/local/storage/tablefiles/wyvtablefilechunks.h"
#include "engine/local/storage/tablefiles/wyvtablefileheader.h"
#include "storage/tablefiletestsupport.h"
#include "tests/support/errors.h"

namespace wyv::teststorage {
namespace {

// Checks that a table file survives the trip through a backup stream, that damaged streams and
// headers are recognised, and that copies, renames and drops act on the right file. Everything
// runs on an in-memory file system with a fake owner, which records progress and log lines and can
// cancel an operation. MakeFile must come before the backup and restore helpers, since both work
// through the manager it creates. The verification tests build on the same fixture and add a step
// that edits the closed file's bytes and reopens it.
class TableFileBackupTest : public ::testing::Test {
 protected:
  void MakeFile(int32_t Count, int32_t BufferSize = 64) {
    FManager = std::make_unique<PlainFileManager>(&FOwner, BufferSize);
    FManager->CreateAndOpen();
    AppendBuffers(*FManager, Count, 3);
  }
  // The backup file's bytes after a Backup call.
  std::vector<uint8_t> BackupBytes(int32_t Compression, bool WriteEmpty = false, bool* Result = nullptr) {
    std::unique_ptr<TWYVFileStream> target = FFiles.CreateFile(u"backup", false, false, false);
    int64_t current = 0;
    // The total of 1,000,000 is far above the size of the test files. It serves as the base of the
    // progress percentages, which therefore stay small.
    bool done = FManager->Backup(*target, 1000000, current, Compression, WriteEmpty);
    if (Result != nullptr) *Result = done;
    target->Close();
    return FileBytes(FFiles, u"backup");
  }
  // Restores FManager's file from Bytes; the error it raises, if any.
  std::pair<int32_t, std::u16string> RestoreFrom(const std::vector<uint8_t>& Bytes, int32_t Compression,
                                                 bool* Result = nullptr) {
    std::unique_ptr<TWYVFileStream> source = FFiles.CreateFile(u"source", false, false, false);
    // An empty stream is a case of its own, and a write of no bytes is skipped for it.
    if (!Bytes.empty()) source->Write(Bytes.data(), int32_t(Bytes.size()));
    // Writing left the position at the end. Restore reads from the current position, so without
    // the seek it would find nothing.
    source->Seek(0, orBeginning);
    int64_t current = 0;
    auto error = ErrorOf([&] {
      bool done = FManager->Restore(*source, int64_t(Bytes.size()), current, Compression);
      // Reached only when Restore returns. If it raises, the caller's flag keeps the value it had,
      // so tests set it beforehand to the opposite of what they expect.
      if (Result != nullptr) *Result = done;
    });
    source->Close();
    return error;
  }

  // The order matters: the owner is built on the files and the manager on the owner. Destruction
  // runs the other way, so the manager goes while both still exist.
  TWYVMemoryFileManager FFiles{nullptr};
  FakeOwner FOwner{FFiles};
  std::unique_ptr<PlainFileManager> FManager;
};

// Copies the value in the machine's byte order, which is the form the expected chunk lengths are
// compared in.
std::vector<uint8_t> Int32Bytes(int32_t Value) {
  std::vector<uint8_t> b(4);
  std::memcpy(b.data(), &Value, 4);
  return b;
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> Parts) {
  std::vector<uint8_t> all;
  for (const auto& p : Parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST_F(TableFileBackupTest, PlainChunkStreamIsLengthDataPairsEndedByZero) {
  MakeFile(20, 4096);  // 1,024 + 81,920 bytes: a full chunk and a rest
  std::vector<uint8_t> file = FileBytes(FFiles, FManager->FullFileName());
  // 1,024 bytes of header area and 20 x 4,096 bytes of buffers. A chunk holds at most 65,536
  // bytes, which leaves 82,944 - 65,536 = 17,408 for the second.
  ASSERT_EQ(file.size(), 82944u);
  std::vector<uint8_t> expected =
      Concat({Int32Bytes(65536), std::vector<uint8_t>(file.begin(), file.begin() + 65536), Int32Bytes(17408),
              std::vector<uint8_t>(file.begin() + 65536, file.end()), Int32Bytes(0)});
  EXPECT_EQ(BackupBytes(0), expected);
  // After the first chunk 65,536 of 1,000,000 bytes are 6.55 percent, cut to 6; after the second
  // 82,944 are 8.29, cut to 8.
  EXPECT_EQ(FOwner.FProgress, (std::vector<int32_t>{6, 8}));  // Trunc(bytes / 1,000,000 x 100)
}

TEST_F(TableFileBackupTest, EmptyBackupIsTheTerminatorAloneAndRestoresAnEmptyFile) {
  MakeFile(2);
  // The file holds two buffers, yet with WriteEmpty set none of them reaches the stream.
  EXPECT_EQ(BackupBytes(0, true), Int32Bytes(0));
  bool result = false;
  EXPECT_EQ(RestoreFrom(Int32Bytes(0), 0, &result).first, 0);
  EXPECT_TRUE(result);
  // The restore must also cut the existing file to nothing, not merely add nothing to it.
  EXPECT_TRUE(FileBytes(FFiles, FManager->FullFileName()).empty());
}

TEST_F(TableFileBackupTest, CompressedChunksAreZlibStreamsEachAndRestoreByteForByte) {
  MakeFile(20, 4096);
  std::vector<uint8_t> file = FileBytes(FFiles, FManager->FullFileName());
  std::vector<uint8_t> backup = BackupBytes(6);
  // The stream is walked by its own lengths: the first at 0 with data from 4, the second at 4 +
  // first with data from 8 + first, and the zero at 8 + first + second. That last field takes four
  // bytes, hence the total of 12 + first + second.
  const int32_t first = Int32At(backup, 0);
  ASSERT_GT(first, 0);
  ASSERT_LT(first, 65536);
  EXPECT_EQ(backup[4], 0x78);  // a zlib header opens every chunk
  EXPECT_EQ(backup[5], 0x9C);
  const int32_t second = Int32At(backup, 4 + size_t(first));
  EXPECT_EQ(backup[8 + size_t(first)], 0x78);
  EXPECT_EQ(Int32At(backup, 8 + size_t(first) + size_t(second)), 0);
  EXPECT_EQ(backup.size(), 12 + size_t(first) + size_t(second));
  EXPECT_EQ(FOwner.FCompression.CompressionLevel(), 6);  // the session's level is given back
  // Damage the file, then restore it from the backup.
  SetFileBytes(FFiles, FManager->FullFileName(), {1, 2, 3});
  bool result = false;
  EXPECT_EQ(RestoreFrom(backup, 6, &result).first, 0);
  EXPECT_TRUE(result);
  EXPECT_EQ(FileBytes(FFiles, FManager->FullFileName()), file);
}

TEST_F(TableFileBackupTest, DamagedChunkStreamsAreRefusedWithTheRestoreReadError) {
  MakeFile(2);
  std::vector<uint8_t> good(100, 7);
  TWYVCompressionManager zip;
  auto compress = [&](const std::vector<uint8_t>& Data) {
    TWYVMemoryStream in(csAnsi), out(csAnsi);
    in.Write(Data.data(), int32_t(Data.size()));
    // Compress reads from the current position, which the write left at the end.
    in.Position(0);
    zip.Compress(in, out);
    return std::vector<uint8_t>(out.Memory(), out.Memory() + out.Size());
  };
  // Zeros shrink to very little, so the stored length is well within its bound and cannot give the
  // chunk away. It has to be stopped while inflating, one byte past 65,536; the next stream is the
  // largest that must pass.
  std::vector<uint8_t> bomb = compress(std::vector<uint8_t>(65537, 0));  // inflates past a chunk
  std::vector<uint8_t> fits = compress(std::vector<uint8_t>(65536, 0));
  struct Case {
    const char* What;
    std::vector<uint8_t> Stream;
    int32_t Compression;
    int32_t Code;
  };
  const Case cases[] = {
      {"nothing at all", {}, 0, 1301},
      {"a length cut short", {1, 0}, 0, 1301},
      {"no terminator", Concat({Int32Bytes(100), good}), 0, 1301},
      {"data cut short", Concat({Int32Bytes(100), std::vector<uint8_t>(50, 7)}), 0, 1301},
      {"negative length", Concat({Int32Bytes(-5), good, Int32Bytes(0)}), 0, 1301},
      {"length over a chunk", Concat({Int32Bytes(65537), std::vector<uint8_t>(65537, 1), Int32Bytes(0)}), 0, 1301},
      {"compressed length over its bound", Concat({Int32Bytes(WYV_TFC_MAX_COMPRESSED_CHUNK + 1)}), 6, 1301},
      {"inflates past a chunk", Concat({Int32Bytes(int32_t(bomb.size())), bomb, Int32Bytes(0)}), 6, 1301},
      {"not zlib", Concat({Int32Bytes(100), good, Int32Bytes(0)}), 6, 1301},
      {"a full chunk", Concat({Int32Bytes(65536), std::vector<uint8_t>(65536, 1), Int32Bytes(0)}), 0, 0},
      {"a full compressed chunk", Concat({Int32Bytes(int32_t(fits.size())), fits, Int32Bytes(0)}), 6, 0},
  };
  // All cases restore over the same file through the same manager, so the two valid streams at the
  // end also show that the refusals before them left it usable.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    auto [code, msg] = RestoreFrom(c.Stream, c.Compression);
    EXPECT_EQ(code, c.Code);
    if (c.Code != 0) {
      EXPECT_EQ(msg, u"Error restoring the table customer (Error reading the file sales/customer.WYVTbl from the "
                     u"backup)");
    }
  }
  // The limit on inflated size must be back at its default after the restores above, or later
  // users of the owner's compression object would inherit a chunk's limit.
  EXPECT_EQ(FOwner.FCompression.MaxDecompressedSize(), WYV_DEFAULT_MAX_DECOMPRESSED_SIZE);
}

TEST_F(TableFileBackupTest, OtherFailuresAreWrappedOnceAndTheOperationsOwnPassUnchanged) {
  MakeFile(1);
  // With the file closed, both operations fail for a reason that is not a stream error. The
  // expected text nests three messages, the operation's own appearing once on the outside.
  FManager->Close();
  std::unique_ptr<TWYVFileStream> target = FFiles.CreateFile(u"backup", false, false, false);
  int64_t current = 0;
  auto [code, msg] = ErrorOf([&] { FManager->Backup(*target, 10, current, 0, false); });
  EXPECT_EQ(code, 1300);
  EXPECT_EQ(msg, u"Error backing up the table customer (Unknown error occurred with the file sales/customer.WYVTbl "
                 u"(The table customer is corrupt (The file sales/customer.WYVTbl is not open)))");
  auto restore = ErrorOf([&] { FManager->Restore(*target, 10, current, 0); });
  EXPECT_EQ(restore.first, 1301);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // inner message is left open.
  EXPECT_EQ(restore.second.rfind(u"Error restoring the table customer (Unknown error occurred with the file ", 0), 0u);
  target->Close();
}

TEST_F(TableFileBackupTest, CancellingStopsBackupAndRestoreWithFalse) {
  MakeFile(20, 4096);
  FOwner.FCancelAtCall = 1;
  // Preset to true, so that the false below must come from the cancelled call.
  bool result = true;
  std::vector<uint8_t> backup = BackupBytes(0, false, &result);
  EXPECT_FALSE(result);
  // The first full chunk is already in the stream when the cancel takes effect.
  EXPECT_EQ(Int32At(backup, 0), 65536);
  FOwner.FProgress.clear();
  std::vector<uint8_t> full = Concat({Int32Bytes(3), {1, 2, 3}, Int32Bytes(2), {4, 5}, Int32Bytes(0)});
  result = true;
  // Cancelling is reported through the result alone; no error is raised.
  EXPECT_EQ(RestoreFrom(full, 0, &result).first, 0);
  EXPECT_FALSE(result);
  // A cancelled restore does not put the old contents back: the first chunk of three bytes is in
  // the file, the second of two is not.
  EXPECT_EQ(FileBytes(FFiles, FManager->FullFileName()), (std::vector<uint8_t>{1, 2, 3}));
}

// --- Verification --------------------------------------------------------------

class TableFileVerifyTest : public TableFileBackupTest {
 protected:
  // Rewrites header fields on disk and reopens the file for repair.
  void Damage(const std::function<void(std::vector<uint8_t>&)>& Change) {
    // The name is copied before the manager that supplies it is destroyed. The manager must be
    // gone before the bytes change, so that it cannot write over the damage.
    const std::u16string name = FManager->FullFileName();
    FManager.reset();
    std::vector<uint8_t> disk = FileBytes(FFiles, name);
    Change(disk);
    SetFileBytes(FFiles, name, disk);
    // Set before Open, so that the file is opened as one under repair in spite of its header. It
    // stays set, and a test that wants an ordinary open has to clear it.
    FOwner.FTable.FInRepair = true;
    FManager = std::make_unique<PlainFileManager>(&FOwner);
    FManager->Open();
  }
  // Overwrites four bytes in place without checking the size, so Offset must leave room for them.
  static void SetInt32(std::vector<uint8_t>& Disk, size_t Offset, int32_t Value) {
    std::memcpy(Disk.data() + Offset, &Value, 4);
  }
  std::u16string Line(std::u16string_view Msg, bool Fixed) {
    return u"Verification error for the customer table file sales/customer.WYVTbl (" + std::u16string(Msg) + u") - " +
           (Fixed ? u"Fixed" : u"Not Fixed");
  }
};

TEST_F(TableFileVerifyTest, ACleanFileHasNoFindings) {
  MakeFile(3);
  bool found = false;
  // The return value and the flag answer different questions. Verify returns true in the tests
  // with findings as well; found alone tells whether there were any.
  EXPECT_TRUE(FManager->Verify(found, false));
  EXPECT_FALSE(found);
  EXPECT_TRUE(FOwner.FLog.empty());
  EXPECT_EQ(FManager->VerifiedLastNumber(), 3);
}

TEST_F(TableFileVerifyTest, InterruptedWriteIsReportedAndRepairClearsTheFlagOnDisk) {
  MakeFile(3);
  Damage([](std::vector<uint8_t>& d) { d[WYV_TFH_WRITING] = 1; });
  bool found = false;
  EXPECT_TRUE(FManager->VerifyStructure(found, false));
  EXPECT_TRUE(found);
  EXPECT_EQ(FOwner.FLog, (std::vector<std::u16string>{Line(u"Write interrupted", false)}));
  FOwner.FLog.clear();
  // The first pass only reported, so the second must find the same flag again and log it as fixed.
  EXPECT_TRUE(FManager->VerifyStructure(found, true));
  EXPECT_EQ(FOwner.FLog, (std::vector<std::u16string>{Line(u"Write interrupted", true)}));
  // The repair reaches the disk with the header, so the byte is looked at after this write.
  FManager->WriteHeader(true);
  EXPECT_EQ(FileBytes(FFiles, FManager->FullFileName())[WYV_TFH_WRITING], 0);
  FOwner.FTable.FInRepair = false;
  // A second manager opens the file without repair mode, which shows that the cleared flag is
  // enough for ordinary use.
  PlainFileManager reopened(&FOwner);
  EXPECT_NO_THROW(reopened.Open());
}

TEST_F(TableFileVerifyTest, StructuralFindingsAreLoggedNeverRaisedAndRepairedOnRequest) {
  struct Case {
    const char* What;
    int32_t Buffers;
    std::function<void(std::vector<uint8_t>&)> Change;
    std::vector<std::u16string> Findings;
    int32_t LastWhole;        // VerifiedLastNumber without repair
    int32_t RepairedNext;     // NextNumber after repair
    size_t RepairedSize;      // file size after repair
  };
  // The header stores the next number, one more than the count, so a stored 9 is reported as a
  // count of 8. A free list pointer must name an existing buffer or be 0 for an empty list: with
  // three buffers 4 is out of range, and so is -2.
  const Case cases[] = {
      {"torn last buffer", 3, [](std::vector<uint8_t>& d) { d.resize(d.size() + 10, 0); },
       {u"Invalid row boundary detected"}, 3, 4, 1024 + 3 * 64},
      {"count beyond the file", 3, [](std::vector<uint8_t>& d) { SetInt32(d, WYV_TFH_NEXT_NUMBER, 9); },
       {u"Invalid total row count (8)"}, 3, 4, 1024 + 3 * 64},
      {"torn and counted beyond", 3,
       [](std::vector<uint8_t>& d) {
         // 1,024 + 3 x 64 = 1,216 bytes become 1,196. The 172 after the header hold two whole
         // buffers and 44 bytes over, so the boundary is wrong and the stored count of 3 is one
         // too many. Repair keeps two buffers and sets the next number to 3.
         d.resize(d.size() - 20);
         SetInt32(d, WYV_TFH_NEXT_NUMBER, 4);
       },
       {u"Invalid row boundary detected", u"Invalid total row count (3)"}, 2, 3, 1024 + 2 * 64},
      {"free list pointer", 3, [](std::vector<uint8_t>& d) { SetInt32(d, WYV_TFH_NEXT_FREE_NUMBER, 4); },
       {u"Invalid free row list pointer (4)"}, 3, 4, 1024 + 3 * 64},
      {"negative free pointer", 3, [](std::vector<uint8_t>& d) { SetInt32(d, WYV_TFH_NEXT_FREE_NUMBER, -2); },
       {u"Invalid free row list pointer (-2)"}, 3, 4, 1024 + 3 * 64},
      {"no buffers but counted", 0,
       [](std::vector<uint8_t>& d) {
         SetInt32(d, WYV_TFH_NEXT_NUMBER, 3);
         SetInt32(d, WYV_TFH_NEXT_FREE_NUMBER, 2);
       },
       {u"Invalid total row count (2)", u"Invalid free row list pointer (2)"}, 0, 1, WYV_TFH_SIZE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    FOwner.FLog.clear();
    // Damage left repair mode on in the previous case, and the new file is to be made without it.
    FOwner.FTable.FInRepair = false;
    MakeFile(c.Buffers);
    Damage(c.Change);
    // The order is part of the test: the pass without repair must leave the damage alone, since
    // the second pass expects the same findings, now marked as fixed.
    for (bool repair : {false, true}) {
      FOwner.FLog.clear();
      bool found = false;
      EXPECT_NO_THROW(EXPECT_TRUE(FManager->Verify(found, repair)));
      EXPECT_TRUE(found);
      std::vector<std::u16string> expected;
      for (const auto& f : c.Findings) expected.push_back(Line(f, repair));
      EXPECT_EQ(FOwner.FLog, expected);
      if (!repair) {
        EXPECT_EQ(FManager->VerifiedLastNumber(), c.LastWhole);
      }
    }
    EXPECT_EQ(FManager->NextNumber(), c.RepairedNext);
    EXPECT_EQ(FManager->StoredNextFreeNumber(), 0);
    // Brings the repaired state to disk. Only then can the file size show that a torn tail was cut
    // off, as from 1,226 bytes to 1,216 in the first case.
    FManager->WriteHeader(false);
    EXPECT_EQ(FileBytes(FFiles, FManager->FullFileName()).size(), c.RepairedSize);
    FOwner.FLog.clear();
    bool found = false;
    // A further pass must find nothing, so the repair has not left or caused another fault.
    FManager->Verify(found, false);
    EXPECT_FALSE(found);
    // The manager is released before its file is deleted, and the deletion clears the name for the
    // next case's CreateAndOpen.
    FManager.reset();
    FFiles.DeleteFile(u"sales/customer.WYVTbl");
  }
}

TEST_F(TableFileVerifyTest, AFindingAboutAnItemNamesItBeforeTheTable) {
  MakeFile(1);
  TWYVVerifyItem index{u"index", u"ByName"};
  // The item is passed by pointer and adds its kind and name to the text; the last argument
  // selects the Not Fixed ending.
  FManager->RaiseVerifyError(u"Invalid key", &index, false);
  EXPECT_EQ(FOwner.FLog.back(),
            u"Verification error for the index ByName in the customer table file sales/customer.WYVTbl (Invalid key) - "
            u"Not Fixed");
}

}  // namespace
}  // namespace wyv::teststorage

namespace wyv::teststorage {
namespace {

TEST_F(TableFileBackupTest, BackupCopiesRenameAndDropMoveTheFileByName) {
  MakeFile(3);
  const std::vector<uint8_t> original = FileBytes(FFiles, u"sales/customer.WYVTbl");
  // A copy beside the open file, then the file damaged and copied back.
  FManager->CreateBackupCopy(false);
  EXPECT_EQ(FileBytes(FFiles, u"sales/customer.WYVTbl.Old"), original);
  // Two more buffers make the file longer than its copy, so copying back has to shorten it as well
  // as replace its bytes.
  AppendBuffers(*FManager, 2, 9);
  // With this behaviour the changed buffer stays in the cache when it is put back, which sets up a
  // pending write for the restore to discard.
  FManager->SetWriteBehavior(wbWhenFull);
  bool changes = false;
  TWYVTableFileBuffer* b = FManager->GetBuffer(1, false, 0, 0, changes);
  FillBuffer(*b, 1);
  FManager->PutBuffer(b);  // pending, and then superseded by the copy
  FManager->RestoreBackupCopy(false);
  // An empty cache shows that the pending buffer was dropped. Had it stayed, the Close below could
  // write it over the restored bytes.
  EXPECT_EQ(FManager->BufferCount(), 0);
  FManager->Close();  // writes nothing over the restored file
  EXPECT_EQ(FileBytes(FFiles, u"sales/customer.WYVTbl"), original);
  // By renaming: the file becomes the copy, and back.
  FManager->DropBackupCopy();
  EXPECT_FALSE(FFiles.FileExists(u"sales/customer.WYVTbl.Old"));
  FManager->CreateBackupCopy(true);
  EXPECT_FALSE(FFiles.FileExists(u"sales/customer.WYVTbl"));
  EXPECT_EQ(FileBytes(FFiles, u"sales/customer.WYVTbl.Old"), original);
  FManager->RestoreBackupCopy(true);
  EXPECT_EQ(FileBytes(FFiles, u"sales/customer.WYVTbl"), original);
  EXPECT_FALSE(FFiles.FileExists(u"sales/customer.WYVTbl.Old"));
  // The new name is given without an extension, and the file appears with the table file's own.
  FManager->Rename(u"client");
  EXPECT_EQ(FileBytes(FFiles, u"sales/client.WYVTbl"), original);
  EXPECT_EQ(FManager->FileName(), u"customer.WYVTbl");  // the manager's own name stays
  FManager->Drop();  // nothing under the old name: nothing happens
  EXPECT_TRUE(FFiles.FileExists(u"sales/client.WYVTbl"));
}

}  // namespace
}  // namespace wyv::teststorage
