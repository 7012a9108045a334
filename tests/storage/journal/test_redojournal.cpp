// The redo journal: its stored form against bytes written by hand, damaged
// and stale journals, a failure at every write and sync of a journalled
// write of two tables, the order of writes and syncs, and the replay of a
// journal whose writer's session is gone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/streams/wyvstream.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/local/storage/journal/wyvredojournalreader.h"
#include "platform/wyvfiles.h"
#include "engine/foundation/files/wyvlockmgr.h"
#include "storage/journaltestsupport.h"
#include "tests/support/errors.h"
#include "tests/support/faults.h"
#include "tests/support/files.h"

namespace wyv::teststorage {
namespace {

using platform::FileOperation;
using platform::FileOperationBit;
using platform::FileOperationKind;
using platform::FileOperationVerdict;

// (A failing cut of the journal after a write leaves a complete journal
// whose replay writes what the files hold; AStaleJournal... covers it.)
constexpr uint32_t kWritesAndSyncsOnly =
    FileOperationBit(FileOperationKind::Write) | FileOperationBit(FileOperationKind::Sync);

// Little-endian byte vector builder, independent of the code under test.
struct LeBytes {
  std::vector<uint8_t> B;
  LeBytes& U8(uint8_t V) {
    B.push_back(V);
    return *this;
  }
  LeBytes& I16(uint16_t V) { return U8(uint8_t(V)).U8(uint8_t(V >> 8)); }
  LeBytes& I32(uint32_t V) { return I16(uint16_t(V)).I16(uint16_t(V >> 16)); }
  LeBytes& I64(uint64_t V) { return I32(uint32_t(V)).I32(uint32_t(V >> 32)); }
  LeBytes& Raw(const std::vector<uint8_t>& V) {
    B.insert(B.end(), V.begin(), V.end());
    return *this;
  }
  LeBytes& Text(std::string_view V) {
    for (char c : V) U8(uint8_t(c));
    return *this;
  }
};

// A record: type, size, CRC32 (preset, no final inversion) over salt,
// type, size and payload.
void Record(LeBytes& Out, uint64_t Salt, uint32_t Type, const std::vector<uint8_t>& Payload) {
  LeBytes head;
  head.I32(Type).I32(uint32_t(Payload.size()));
  LeBytes salt;
  salt.I64(Salt);
  uint32_t crc = UpdateCRC32(0xFFFFFFFFu, salt.B.data(), 8);
  crc = UpdateCRC32(crc, head.B.data(), 8);
  crc = UpdateCRC32(crc, Payload.data(), Payload.size());
  Out.Raw(head.B).I32(crc).Raw(Payload);
}

// A segment's head: magic, version, the writer's slot, its salt, the first
// record's number, then the head's own CRC32 over those 28 bytes.
void SegmentHead(LeBytes& Out, uint32_t Slot, uint64_t Salt) {
  LeBytes head;
  head.Text("WYVJRNL1").I32(1).I32(Slot).I64(Salt).I32(1);
  head.I32(UpdateCRC32(0xFFFFFFFFu, head.B.data(), 28));
  Out.Raw(head.B);
}

// A file record's fields before its header images: name length, header
// size, size to cut the file to (-1: none), run count, then the name.
LeBytes FileRecordHead(std::string_view Name, uint16_t NameLength, int32_t HeaderSize, int64_t Truncate,
                       int32_t RunCount) {
  LeBytes file;
  file.I16(NameLength).I32(uint32_t(HeaderSize)).I64(uint64_t(Truncate)).I32(uint32_t(RunCount));
  for (char c : Name) file.I16(uint16_t(c));
  return file;
}

// 1 when Call raises anything at all (a write's engine error or a sync's
// system error), else 0: unlike ErrorCodeOf, it catches every exception.
template <typename F>
int32_t RaisesAnything(F&& Call) {
  try {
    Call();
  } catch (const std::exception&) {
    return 1;
  }
  return 0;
}

class RedoJournalTest : public ::testing::Test {
 protected:
  ~RedoJournalTest() override { platform::SetFileOperationHook({}); }
  std::string JournalPath(int32_t Slot) const { return FDir.File("WYVDatabase-" + std::to_string(Slot) + ".WYVJnl"); }
  std::unique_ptr<TWYVRedoJournal> Journal(int32_t Slot) {
    return std::make_unique<TWYVRedoJournal>(FFiles, FromUtf8(FDir.Path()), u"WYVDatabase", Slot);
  }

  testfiles::TempDirectory FDir;
  TWYVOSFileManager FFiles{nullptr};
};

// --- Known answer ------------------------------------------------------------------------

struct KnownJournal {
  std::vector<uint8_t> Prior, Begin, End, Run, Journal;
};

// The journal of one change of buffer 2 (link 77, bytes 4.. = 5 + i) of a
// 64-byte-buffer file "customer.WYVTbl" whose header lies on disk as Prior.
KnownJournal BuildKnownJournal(const std::vector<uint8_t>& Disk) {
  KnownJournal k;
  k.Prior.assign(Disk.begin(), Disk.begin() + 54);
  k.Begin = k.Prior;
  const int32_t counter = Int32At(k.Prior, 41) + 1;
  std::memcpy(k.Begin.data() + 41, &counter, 4);
  k.End = k.Begin;
  k.Begin[53] = 1;
  k.End[53] = 0;
  LeBytes run;
  run.I32(77);
  for (int i = 4; i < 64; ++i) run.U8(uint8_t(5 + i));
  k.Run = run.B;
  const uint64_t salt = 0x0807060504030201ULL;
  LeBytes j;
  SegmentHead(j, 3, salt);
  LeBytes file = FileRecordHead("customer.WYVTbl", 15, 54, -1, 1);
  file.Raw(k.Prior).Raw(k.Begin).Raw(k.End);
  Record(j, salt, 1, file.B);
  LeBytes runPayload;
  runPayload.I64(1024 + 64).Raw(k.Run);
  Record(j, salt, 2, runPayload.B);
  LeBytes commit;
  commit.I32(2).I64(j.B.size());
  Record(j, salt, 3, commit.B);
  k.Journal = j.B;
  return k;
}

TEST_F(RedoJournalTest, TheJournalOfAWriteIsTheKnownBytesAndReplaysToTheWrite) {
  FakeOwner owner(FFiles, FromUtf8(FDir.Path()));
  PlainFileManager m(&owner);
  m.CreateAndOpen();
  AppendBuffers(m, 3, 0, true);
  const std::vector<uint8_t> before = ReadDiskFile(FDir.File("customer.WYVTbl"));
  const KnownJournal k = BuildKnownJournal(before);
  {
    bool changes = false;
    TWYVTableFileBuffer* b = m.GetBuffer(2, false, 0, 0, changes);
    FillBuffer(*b, 5);
    b->SetNextNumber(77);
    m.PutBuffer(b);
  }
  auto journal = Journal(3);
  journal->SetSalt(0x0807060504030201ULL);
  // The journal is the first write; the table file's writes fail from its
  // first on (so the replay that follows at once fails too).
  platform::SetFileOperationHook(FailFromOperationSparing(FileOperationBit(FileOperationKind::Write), 2, ".WYVJnl"));
  EXPECT_NE(ErrorOf([&] { journal->Write({&m}, false); }).first, 0);
  platform::SetFileOperationHook({});
  EXPECT_EQ(ReadDiskFile(JournalPath(3)), k.Journal);
  EXPECT_TRUE(journal->Pending());
  EXPECT_EQ(ErrorOf([&] { m.WriteHeader(false); }).first, 100);

  std::vector<uint8_t> after = before;
  std::copy(k.End.begin(), k.End.end(), after.begin());
  std::copy(k.Run.begin(), k.Run.end(), after.begin() + 1024 + 64);
  EXPECT_TRUE(journal->ReplayPending());
  EXPECT_EQ(ReadDiskFile(FDir.File("customer.WYVTbl")), after);
  // Retired: a blank header over the first segment, the length kept.
  EXPECT_EQ(ReadDiskFile(JournalPath(3)), RetiredJournal(k.Journal));
  EXPECT_FALSE(m.Writing());
  EXPECT_EQ(m.UpdateCounter(), Int32At(k.End, 41));

  // The hand-written journal, found by a later session of slot 3, replays
  // to the same bytes.
  journal.reset();
  m.Close();
  WriteDiskFile(FDir.File("customer.WYVTbl"), before);
  WriteDiskFile(JournalPath(3), k.Journal);
  EXPECT_TRUE(Journal(3)->ReplayPending());
  EXPECT_EQ(ReadDiskFile(FDir.File("customer.WYVTbl")), after);
}

// The journal of a second write of the same file appended to K's as the
// chain's second segment: buffer 3 (link 88, bytes 4.. = 9 + i), Prior =
// K's End, linked to K's salt (PriorSalt) under its own salt.
struct KnownChain {
  std::vector<uint8_t> Begin, End, Run, Journal;
};
KnownChain BuildSecondSegment(const KnownJournal& K, uint64_t PriorSalt) {
  KnownChain c;
  c.Begin = K.End;
  const int32_t counter = Int32At(K.End, 41) + 1;
  std::memcpy(c.Begin.data() + 41, &counter, 4);
  c.End = c.Begin;
  c.Begin[53] = 1;
  LeBytes run;
  run.I32(88);
  for (int i = 4; i < 64; ++i) run.U8(uint8_t(9 + i));
  c.Run = run.B;
  const uint64_t salt = 0x1112131415161718ULL;
  LeBytes j;
  j.Raw(K.Journal);
  SegmentHead(j, 3, salt);
  LeBytes link;
  link.I64(PriorSalt);
  Record(j, salt, 4, link.B);
  LeBytes file = FileRecordHead("customer.WYVTbl", 15, 54, -1, 1);
  file.Raw(K.End).Raw(c.Begin).Raw(c.End);
  Record(j, salt, 1, file.B);
  LeBytes runPayload;
  runPayload.I64(1024 + 128).Raw(c.Run);
  Record(j, salt, 2, runPayload.B);
  LeBytes commit;
  commit.I32(3).I64(j.B.size());
  Record(j, salt, 3, commit.B);
  c.Journal = j.B;
  return c;
}

// A chain of two writes replays both, in order, whenever the file's header
// is one of the chain's (also the second write's Begin when the first
// write's buffer never reached the disk); a segment linked to another salt
// is not part of the chain, and a file written since is left alone.
TEST_F(RedoJournalTest, AChainReplaysEveryWriteOfAFileFromItsFirstWhenTheHeaderIsOneOfItsOwn) {
  std::vector<uint8_t> disk(1024 + 3 * 64, 0);
  for (size_t i = 0; i < 54; ++i) disk[i] = uint8_t(i * 7);
  disk[53] = 0;
  const KnownJournal k = BuildKnownJournal(disk);
  const KnownChain c = BuildSecondSegment(k, 0x0807060504030201ULL);
  const KnownChain stale = BuildSecondSegment(k, 0x0807060504030202ULL);
  std::vector<uint8_t> afterFirst = disk;
  std::copy(k.End.begin(), k.End.end(), afterFirst.begin());
  std::copy(k.Run.begin(), k.Run.end(), afterFirst.begin() + 1024 + 64);
  std::vector<uint8_t> afterBoth = afterFirst;
  std::copy(c.End.begin(), c.End.end(), afterBoth.begin());
  std::copy(c.Run.begin(), c.Run.end(), afterBoth.begin() + 1024 + 128);
  {
    TWYVMemoryStream s(csUnicode);
    s.Write(c.Journal.data(), int32_t(c.Journal.size()));
    TWYVRedoJournalReader reader(s);
    ASSERT_TRUE(reader.Scan());
    EXPECT_EQ(reader.SegmentCount(), 2);
    ASSERT_EQ(reader.Files().size(), 2u);
    EXPECT_EQ(reader.Files()[0].Segment, 0);
    EXPECT_EQ(reader.Files()[1].Segment, 1);
    EXPECT_EQ(reader.Salt(), 0x1112131415161718ULL);
    EXPECT_FALSE(reader.FindDamage());
  }
  std::vector<uint8_t> sinceHeader = afterBoth;
  sinceHeader[41] = uint8_t(sinceHeader[41] + 1);  // someone wrote it since
  std::vector<uint8_t> tornSecond = disk;           // the first write's run lost
  std::copy(c.Begin.begin(), c.Begin.end(), tornSecond.begin());
  struct Case {
    const char* What;
    const std::vector<uint8_t>* Journal;
    const std::vector<uint8_t>* Disk;
    const std::vector<uint8_t>* Expected;
  };
  const Case cases[] = {
      {"before both", &c.Journal, &disk, &afterBoth},
      {"after the first", &c.Journal, &afterFirst, &afterBoth},
      {"the second begun, the first's run lost", &c.Journal, &tornSecond, &afterBoth},
      {"after both", &c.Journal, &afterBoth, &afterBoth},
      {"written since by someone", &c.Journal, &sinceHeader, &sinceHeader},
      {"a second segment linked to another salt", &stale.Journal, &disk, &afterFirst},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.What);
    WriteDiskFile(FDir.File("customer.WYVTbl"), *t.Disk);
    TWYVMemoryStream s(csUnicode);
    s.Write(t.Journal->data(), int32_t(t.Journal->size()));
    EXPECT_TRUE(TWYVRedoJournal::ReplayJournal(FFiles, FromUtf8(FDir.Path()), s));
    EXPECT_EQ(ReadDiskFile(FDir.File("customer.WYVTbl")), *t.Expected);
  }
}

// --- Damaged and stale journals ---------------------------------------------------------

bool Scans(const std::vector<uint8_t>& LeBytes) {
  TWYVMemoryStream s(csUnicode);
  if (!LeBytes.empty()) s.Write(LeBytes.data(), int32_t(LeBytes.size()));
  TWYVRedoJournalReader reader(s);
  return reader.Scan();
}

TEST_F(RedoJournalTest, ACutOrDamagedJournalIsIncomplete) {
  std::vector<uint8_t> disk(1024 + 3 * 64, 0);
  const KnownJournal k = BuildKnownJournal(disk);
  ASSERT_TRUE(Scans(k.Journal));
  for (size_t len = 0; len < k.Journal.size(); ++len)
    EXPECT_FALSE(Scans(std::vector<uint8_t>(k.Journal.begin(), k.Journal.begin() + std::ptrdiff_t(len)))) << len;
  // Any single flipped bit of the header or a record.
  for (size_t at = 0; at < k.Journal.size(); ++at) {
    std::vector<uint8_t> bad = k.Journal;
    bad[at] ^= 0x10;
    EXPECT_FALSE(Scans(bad)) << at;
  }
  // Bytes after the commit mark do not matter.
  std::vector<uint8_t> tail = k.Journal;
  tail.insert(tail.end(), 100, 0xAB);
  EXPECT_TRUE(Scans(tail));
}

// A journal that fails its check is damaged, not incomplete, when its
// header and commit mark check out: a writer puts the mark last, so a cut
// never has it. A flip in a record before the mark is damage (the file
// record still names its file, unchecked when the flip is its own); a cut
// anywhere, or a flip in the header or the mark, is not.
TEST_F(RedoJournalTest, AFlipBeforeTheCommitMarkIsDamageAndACutIsNot) {
  std::vector<uint8_t> disk(1024 + 3 * 64, 0);
  const KnownJournal k = BuildKnownJournal(disk);
  const size_t fileRecord = 32;
  const size_t runRecord = fileRecord + 12 + (18 + 2 * 15 + 3 * 54);
  const size_t mark = k.Journal.size() - 24;
  auto inspect = [](const std::vector<uint8_t>& Bytes, bool& Damaged) {
    TWYVMemoryStream s(csUnicode);
    if (!Bytes.empty()) s.Write(Bytes.data(), int32_t(Bytes.size()));
    TWYVRedoJournalReader reader(s);
    EXPECT_FALSE(reader.Scan());
    Damaged = reader.FindDamage();
    return reader.DamagedFiles();
  };
  for (size_t len = 0; len < k.Journal.size(); ++len) {
    bool damaged = true;
    inspect(std::vector<uint8_t>(k.Journal.begin(), k.Journal.begin() + std::ptrdiff_t(len)), damaged);
    EXPECT_FALSE(damaged) << "cut at " << len;
  }
  for (size_t at = 0; at < k.Journal.size(); ++at) {
    SCOPED_TRACE(at);
    std::vector<uint8_t> bad = k.Journal;
    bad[at] ^= 0x10;
    bool damaged = false;
    const std::vector<TWYVJournalFileEntry> files = inspect(bad, damaged);
    EXPECT_EQ(damaged, at >= fileRecord && at < mark);
    if (at >= runRecord && at < mark) {
      ASSERT_EQ(files.size(), 1u);
      EXPECT_EQ(files[0].Name, u"customer.WYVTbl");
      EXPECT_TRUE(files[0].Checked);
    } else if (at >= fileRecord + 12 + 18 && at < runRecord) {
      // The name or an image: the record still reads, unchecked.
      ASSERT_EQ(files.size(), 1u);
      EXPECT_FALSE(files[0].Checked);
    }
  }
}

TEST_F(RedoJournalTest, CountsAndNamesOutsideTheirBoundsAreRefused) {
  const uint64_t salt = 9;
  struct Case {
    const char* What;
    uint16_t NameLength;
    std::string Name;
    int32_t HeaderSize;
    int64_t Truncate;
    int32_t RunCount;
  };
  const Case cases[] = {
      {"folder in the name", 8, "../x.tbl", 54, -1, 0},
      {"slash", 5, "a/b.t", 54, -1, 0},
      {"header too small", 3, "a.t", 53, -1, 0},
      {"header too large", 3, "a.t", 65537, -1, 0},
      {"cut inside the header", 3, "a.t", 54, 10, 0},
      {"more runs than bytes", 3, "a.t", 54, -1, 1000000},
      {"negative runs", 3, "a.t", 54, -1, -1},
  };
  for (const Case& c : cases) {
    LeBytes j;
    SegmentHead(j, 1, salt);
    LeBytes file = FileRecordHead(c.Name, c.NameLength, c.HeaderSize, c.Truncate, c.RunCount);
    const int32_t images = std::min(c.HeaderSize, 70000);
    file.Raw(std::vector<uint8_t>(size_t(images) * 3, 0));
    Record(j, salt, 1, file.B);
    LeBytes commit;
    commit.I32(1).I64(j.B.size());
    Record(j, salt, 3, commit.B);
    EXPECT_FALSE(Scans(j.B)) << c.What;
  }
}

// A journal whose retirement was lost comes back after another session
// wrote the file: its header no longer matches, and the file is left alone.
TEST_F(RedoJournalTest, AStaleJournalDoesNotUndoALaterWrite) {
  JournalTable t(FFiles, FDir.Path(), u"orders");
  auto first = Journal(1);
  StampWrite(*t.Rows, 1);
  StampWrite(*t.Index, 1);
  std::vector<uint8_t> captured;
  std::mutex mutex;
  const std::string journalPath = JournalPath(1);
  platform::SetFileOperationHook([&](const FileOperation& Op) {
    if (Op.Kind == FileOperationKind::Write && Op.Path == journalPath) {
      std::lock_guard<std::mutex> guard(mutex);
      const auto* p = static_cast<const uint8_t*>(Op.Data);
      captured.assign(p, p + Op.Count);
    }
    return FileOperationVerdict::Proceed;
  });
  first->Write(t.Files(), true);
  platform::SetFileOperationHook({});
  ASSERT_FALSE(captured.empty());
  auto second = Journal(2);
  StampWrite(*t.Rows, 2);
  StampWrite(*t.Index, 2);
  second->Write(t.Files(), true);
  const auto later = Snapshot({FDir.File("orders.WYVTbl"), FDir.File("orders.WYVIdx")});
  first.reset();
  WriteDiskFile(journalPath, captured);
  EXPECT_TRUE(Journal(1)->ReplayPending());
  EXPECT_EQ(Snapshot({FDir.File("orders.WYVTbl"), FDir.File("orders.WYVIdx")}), later);
}

// Buffers 1 and 4 change while 2 and 3 between them are cached and clean:
// the file gets one run over 1 to 4, the journal only buffers 1 and 4, and
// replaying that journal over the files as they were gives the same files.
TEST_F(RedoJournalTest, ABridgedRunIsJournalledWithoutItsGapAndReplaysWhole) {
  JournalTable t(FFiles, FDir.Path(), u"orders");
  auto journal = Journal(1);
  // Each write a journal of its own (the last one written is the whole).
  journal->SetDeferFileSyncs(false);
  StampWrite(*t.Rows, 1);  // buffers 1 to 3
  journal->Write({t.Rows.get()}, true);
  const std::vector<std::string> paths = {FDir.File("orders.WYVTbl")};
  const auto before = Snapshot(paths);
  std::vector<uint8_t> captured;
  std::vector<std::pair<int64_t, size_t>> fileWrites;
  std::mutex mutex;
  const std::string journalPath = JournalPath(1);
  platform::SetFileOperationHook([&](const FileOperation& Op) {
    std::lock_guard<std::mutex> guard(mutex);
    // The write's segment is its first journal write (its last is the
    // retirement's blank header).
    if (Op.Kind == FileOperationKind::Write && Op.Path == journalPath) {
      const auto* p = static_cast<const uint8_t*>(Op.Data);
      if (captured.empty()) captured.assign(p, p + Op.Count);
    } else if (Op.Kind == FileOperationKind::Write && Op.Path == paths[0] && Op.Offset > 0) {
      fileWrites.emplace_back(Op.Offset, size_t(Op.Count));
    }
    return FileOperationVerdict::Proceed;
  });
  StampWrite(*t.Rows, 2);  // buffers 1 and 4
  journal->Write({t.Rows.get()}, true);
  platform::SetFileOperationHook({});
  const auto after = Snapshot(paths);
  const int32_t size = t.Rows->BufferSize();
  const int64_t first = t.Rows->AvailableHeaderSize();
  EXPECT_EQ(fileWrites, (std::vector<std::pair<int64_t, size_t>>{{first, size_t(4 * size)}}));
  TWYVMemoryStream s(csUnicode);
  s.Write(captured.data(), int32_t(captured.size()));
  TWYVRedoJournalReader reader(s);
  ASSERT_TRUE(reader.Scan());
  ASSERT_EQ(reader.Files().size(), 1u);
  std::vector<std::pair<int64_t, int32_t>> runs;
  for (const TWYVJournalRunEntry& run : reader.Files()[0].Runs) runs.emplace_back(run.FileOffset, run.Size);
  EXPECT_EQ(runs, (std::vector<std::pair<int64_t, int32_t>>{{first, size}, {first + 3 * size, size}}));
  journal.reset();
  RestoreSnapshot(before);
  WriteDiskFile(journalPath, captured);
  EXPECT_TRUE(Journal(1)->ReplayPending());
  EXPECT_EQ(Snapshot(paths), after);
}

// A journal larger than its stage goes out in several writes, each
// starting where the one before ended, with records cut across them (small
// images and pages, headers among them); together they are the journal,
// which scans and, replayed over the file as it was, gives the file as
// written. The file itself is written a stage at a time too.
TEST_F(RedoJournalTest, AJournalLargerThanOneWriteIsWrittenInTurnAndReplaysWhole) {
  struct Case {
    int32_t BufferSize;
    int32_t Buffers;
  };
  const Case cases[] = {{64, 9000}, {4096, 300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.BufferSize);
    const std::u16string table = u"t" + IntegerToString(c.BufferSize);
    FakeOwner owner(FFiles, FromUtf8(FDir.Path()));
    owner.FTable.FName = table;
    owner.FTable.FInternalName = table;
    owner.FTransactionLocked = true;
    PlainFileManager m(&owner, c.BufferSize);
    m.CreateAndOpen();
    const std::vector<std::string> paths = {FDir.File(ToUtf8(table) + ".WYVTbl")};
    const auto before = Snapshot(paths);
    for (int32_t n = 1; n <= c.Buffers; ++n) {
      bool changes = false;
      TWYVTableFileBuffer* b = m.GetBuffer(m.NextNumber(), false, 0, 0, changes);
      FillBuffer(*b, uint8_t(n * 7));
      b->SetNextNumber(n + 100);
      m.PutBuffer(b);
    }
    // The appended buffers go through the journal, not ahead of it.
    m.SetWriteAheadBytes(0);
    auto journal = Journal(1);
    const std::string journalPath = JournalPath(1);
    std::vector<std::pair<int64_t, std::vector<uint8_t>>> writes;
    std::mutex mutex;
    platform::SetFileOperationHook([&](const FileOperation& Op) {
      std::lock_guard<std::mutex> guard(mutex);
      if (Op.Kind == FileOperationKind::Write && Op.Path == journalPath) {
        const auto* p = static_cast<const uint8_t*>(Op.Data);
        writes.emplace_back(Op.Offset, std::vector<uint8_t>(p, p + Op.Count));
      }
      return FileOperationVerdict::Proceed;
    });
    journal->Write({&m}, true);
    platform::SetFileOperationHook({});
    const auto after = Snapshot(paths);
    const std::vector<uint8_t>& file = after.at(paths[0]);
    ASSERT_EQ(file.size(), size_t(m.AvailableHeaderSize()) + size_t(c.Buffers) * size_t(c.BufferSize));
    for (int32_t n = 1; n <= c.Buffers; ++n) {
      const size_t at = size_t(m.AvailableHeaderSize()) + size_t(n - 1) * size_t(c.BufferSize);
      ASSERT_EQ(Int32At(file, at), n + 100) << n;
      ASSERT_EQ(file[at + size_t(c.BufferSize) - 1], uint8_t(n * 7 + c.BufferSize - 1)) << n;
    }
    EXPECT_GT(writes.size(), 2u);
    std::vector<uint8_t> captured;
    for (const auto& [offset, bytes] : writes) {
      EXPECT_EQ(offset, int64_t(captured.size()));
      captured.insert(captured.end(), bytes.begin(), bytes.end());
    }
    TWYVMemoryStream s(csUnicode);
    s.Write(captured.data(), int32_t(captured.size()));
    TWYVRedoJournalReader reader(s);
    ASSERT_TRUE(reader.Scan());
    ASSERT_EQ(reader.Files().size(), 1u);
    int64_t journalled = 0;
    for (const TWYVJournalRunEntry& run : reader.Files()[0].Runs) journalled += run.Size;
    EXPECT_EQ(journalled, int64_t(c.Buffers) * c.BufferSize);
    journal.reset();
    RestoreSnapshot(before);
    WriteDiskFile(journalPath, captured);
    EXPECT_TRUE(Journal(1)->ReplayPending());
    EXPECT_EQ(Snapshot(paths), after);
    m.Close();
  }
}

// A write that appends a megabyte or more puts the appended buffers in the
// table file, synced, before its journal record, which holds the headers
// only; a failure before the commit mark (the file's own write or sync,
// the journal's write or sync) leaves the file as it was, its length
// included, and the journal holding nothing.
TEST_F(RedoJournalTest, AppendedBuffersGoAheadOfTheRecordAndAFailureBeforeTheMarkTakesThemBack) {
  constexpr int32_t kBufferSize = 64;
  constexpr int32_t kBuffers = 20000;  // 1.28 MB
  struct Case {
    const char* Failing;           // the failing operation, nullptr: none
    FileOperationKind Kind;        // its kind
    const char* Extension;         // of the file it names
    // Every later operation on the journal fails too: its record cannot be
    // dropped and might replay after a crash, so the runs ahead, which its
    // replay needs, stay (past the header's count), and so does the note.
    bool TailStays = false;
  };
  const Case cases[] = {{nullptr, FileOperationKind::Write, ""},
                        {"the table's write", FileOperationKind::Write, ".WYVTbl"},
                        {"the table's sync", FileOperationKind::Sync, ".WYVTbl"},
                        {"the journal's write", FileOperationKind::Write, ".WYVJnl"},
                        {"the journal's sync", FileOperationKind::Sync, ".WYVJnl"},
                        {"the journal's sync, its record kept", FileOperationKind::Sync, ".WYVJnl", true}};
  int32_t k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Failing != nullptr ? c.Failing : "no failure");
    const std::u16string table = u"ahead" + IntegerToString(++k);
    FakeOwner owner(FFiles, FromUtf8(FDir.Path()));
    owner.FTable.FName = table;
    owner.FTable.FInternalName = table;
    owner.FTransactionLocked = true;
    PlainFileManager m(&owner, kBufferSize);
    m.CreateAndOpen();
    const std::vector<std::string> paths = {FDir.File(ToUtf8(table) + ".WYVTbl")};
    const auto before = Snapshot(paths);
    for (int32_t n = 1; n <= kBuffers; ++n) {
      bool changes = false;
      TWYVTableFileBuffer* b = m.GetBuffer(m.NextNumber(), false, 0, 0, changes);
      FillBuffer(*b, uint8_t(n * 7));
      b->SetNextNumber(n + 100);
      m.PutBuffer(b);
    }
    auto journal = Journal(1);
    const std::string journalPath = JournalPath(1);
    std::vector<uint8_t> captured;
    std::mutex mutex;
    bool failed = false;
    platform::SetFileOperationHook([&](const FileOperation& Op) {
      std::lock_guard<std::mutex> guard(mutex);
      if (Op.Kind == FileOperationKind::Write && Op.Path == journalPath) {
        const auto* p = static_cast<const uint8_t*>(Op.Data);
        if (int64_t(captured.size()) < Op.Offset + Op.Count) captured.resize(size_t(Op.Offset + Op.Count));
        std::copy(p, p + Op.Count, captured.begin() + Op.Offset);
      }
      if (c.Failing != nullptr && !failed && Op.Kind == c.Kind && Op.Path.ends_with(c.Extension)) {
        failed = true;
        return FileOperationVerdict::Fail;
      }
      if (c.TailStays && failed && Op.Path == journalPath) return FileOperationVerdict::Fail;
      return FileOperationVerdict::Proceed;
    });
    const int32_t code = RaisesAnything([&] { journal->Write({&m}, true); });
    platform::SetFileOperationHook({});
    EXPECT_EQ(code, c.Failing != nullptr ? 1 : 0);
    if (c.TailStays) {
      EXPECT_FALSE(journal->Pending());
      EXPECT_EQ(Snapshot(paths).at(paths[0]).size(),
                size_t(m.AvailableHeaderSize()) + size_t(kBuffers) * size_t(kBufferSize));
      const std::vector<uint8_t> note = ReadDiskFile(journalPath.substr(0, journalPath.size() - 7) + ".WYVAhd");
      EXPECT_TRUE(note.size() > 8 && std::memcmp(note.data(), "WYVAHD01", 8) == 0);
      m.DiscardChanges();
      m.Close();
      continue;
    }
    if (c.Failing != nullptr) {
      EXPECT_TRUE(failed);
      EXPECT_FALSE(journal->Pending());
      EXPECT_EQ(Snapshot(paths), before);
      EXPECT_TRUE(JournalHoldsNothing(journalPath));
      m.DiscardChanges();
      m.Close();
      continue;
    }
    const std::vector<uint8_t> file = Snapshot(paths).at(paths[0]);
    ASSERT_EQ(file.size(), size_t(m.AvailableHeaderSize()) + size_t(kBuffers) * size_t(kBufferSize));
    for (int32_t n = 1; n <= kBuffers; n += 997) {
      const size_t at = size_t(m.AvailableHeaderSize()) + size_t(n - 1) * size_t(kBufferSize);
      ASSERT_EQ(Int32At(file, at), n + 100) << n;
    }
    TWYVMemoryStream s(csUnicode);
    s.Write(captured.data(), int32_t(captured.size()));
    TWYVRedoJournalReader reader(s);
    ASSERT_TRUE(reader.Scan());
    ASSERT_EQ(reader.Files().size(), 1u);
    EXPECT_TRUE(reader.Files()[0].Runs.empty());
    EXPECT_LT(reader.ChainEnd(), int64_t(16) << 10);
    m.Close();
  }
}

// --- Order of writes and syncs ---------------------------------------------------------

// Without deferred syncs every write is the first of a chain written over
// the one retired before it: the journal's blank header is synced first.
TEST_F(RedoJournalTest, AFlushedWriteSyncsTheBlankAndItsSegmentAndEachFileOnceAndRetiresWithoutASync) {
  JournalTable a(FFiles, FDir.Path(), u"orders");
  JournalTable b(FFiles, FDir.Path(), u"items");
  auto journal = Journal(1);
  journal->SetDeferFileSyncs(false);
  StampWrite(*a.Rows, 1);
  journal->Write({a.Rows.get()}, true);  // creates the journal
  std::vector<std::string> shape;
  const std::string dir = FDir.Path();
  platform::SetFileOperationHook([&](const FileOperation& Op) {
    const std::string path(Op.Path);
    std::string name = path.substr(path.find_last_of('/') + 1);
    static const char* kinds[] = {"C", "W", "T", "S", "D"};
    std::string what = std::string(kinds[int(Op.Kind)]) + ":" + name;
    if (Op.Kind == FileOperationKind::Write && Op.Offset == 0 && name != "WYVDatabase-1.WYVJnl")
      what += static_cast<const uint8_t*>(Op.Data)[53] ? "/1" : "/0";
    shape.push_back(what);
    return FileOperationVerdict::Proceed;
  });
  StampWrite(*a.Rows, 2);
  StampWrite(*b.Index, 2);
  journal->Write({a.Rows.get(), a.Index.get(), b.Rows.get(), b.Index.get()}, true);
  platform::SetFileOperationHook({});
  // Buffers 1 and 4 of orders change; 2 and 3 between them are cached and
  // clean, so one run writes 1 to 4.
  const std::vector<std::string> expected = {
      "S:WYVDatabase-1.WYVJnl", "W:WYVDatabase-1.WYVJnl", "S:WYVDatabase-1.WYVJnl",
      "W:orders.WYVTbl/1",      "W:orders.WYVTbl",        "W:orders.WYVTbl/0",
      "W:items.WYVIdx/1",       "W:items.WYVIdx",         "W:items.WYVIdx/0",
      "S:orders.WYVTbl",        "S:items.WYVIdx",         "W:WYVDatabase-1.WYVJnl"};
  EXPECT_EQ(shape, expected);
}

// The journal's sync is the commit point: a flushed write syncs nothing
// else, and its segment stays in the chain until the checkpoint syncs the
// files written since the last one and retires the chain without a sync
// (a blank header over its first segment, the file's length kept).
TEST_F(RedoJournalTest, AFlushedWriteSyncsOnlyTheJournalAndTheCheckpointSyncsItsFilesAndRetiresIt) {
  JournalTable a(FFiles, FDir.Path(), u"orders");
  JournalTable b(FFiles, FDir.Path(), u"items");
  auto journal = Journal(1);
  StampWrite(*a.Rows, 1);
  StampWrite(*b.Index, 1);
  journal->Write({a.Rows.get(), b.Index.get()}, true);  // creates the journal
  std::vector<std::string> shape;
  platform::SetFileOperationHook([&](const FileOperation& Op) {
    const std::string path(Op.Path);
    std::string name = path.substr(path.find_last_of('/') + 1);
    static const char* kinds[] = {"C", "W", "T", "S", "D"};
    std::string what = std::string(kinds[int(Op.Kind)]) + ":" + name;
    if (Op.Kind == FileOperationKind::Write && Op.Offset == 0 && name != "WYVDatabase-1.WYVJnl")
      what += static_cast<const uint8_t*>(Op.Data)[53] ? "/1" : "/0";
    shape.push_back(what);
    return FileOperationVerdict::Proceed;
  });
  StampWrite(*a.Rows, 2);
  StampWrite(*b.Index, 2);
  journal->Write({a.Rows.get(), a.Index.get(), b.Rows.get(), b.Index.get()}, true);
  const std::vector<std::string> written = {
      "W:WYVDatabase-1.WYVJnl", "S:WYVDatabase-1.WYVJnl", "W:orders.WYVTbl/1", "W:orders.WYVTbl",
      "W:orders.WYVTbl/0",      "W:items.WYVIdx/1",       "W:items.WYVIdx",    "W:items.WYVIdx/0"};
  EXPECT_EQ(shape, written);
  shape.clear();
  EXPECT_EQ(journal->UnsyncedFileCount(), 2u);
  {
    // Both writes are in the chain, the second linked to the first.
    TWYVMemoryStream s(csUnicode);
    const std::vector<uint8_t> bytes = ReadDiskFile(JournalPath(1));
    s.Write(bytes.data(), int32_t(bytes.size()));
    TWYVRedoJournalReader reader(s);
    ASSERT_TRUE(reader.Scan());
    EXPECT_EQ(reader.SegmentCount(), 2);
    EXPECT_EQ(reader.ChainEnd(), journal->ChainBytes());
    EXPECT_TRUE(ZerosFrom(bytes, reader.ChainEnd()));
    EXPECT_EQ(reader.Files().size(), 4u);
  }
  const std::vector<uint8_t> chain = ReadDiskFile(JournalPath(1));
  journal->Checkpoint();
  platform::SetFileOperationHook({});
  EXPECT_EQ(shape, (std::vector<std::string>{"S:orders.WYVTbl", "S:items.WYVIdx", "W:WYVDatabase-1.WYVJnl"}));
  EXPECT_EQ(ReadDiskFile(JournalPath(1)), RetiredJournal(chain));
  EXPECT_TRUE(JournalHoldsNothing(JournalPath(1)));
  EXPECT_EQ(journal->UnsyncedFileCount(), 0u);
  EXPECT_EQ(journal->ChainBytes(), 0);
}

// A file of the chain that closes before the checkpoint is synced as it
// closes (a rename, drop or swap of it then never meets an unsynced
// write); the checkpoint has only the others left to sync.
TEST_F(RedoJournalTest, AFileThatClosesBeforeTheCheckpointIsSyncedAsItCloses) {
  JournalTable a(FFiles, FDir.Path(), u"orders");
  auto journal = Journal(1);
  StampWrite(*a.Rows, 1);
  StampWrite(*a.Index, 1);
  journal->Write(a.Files(), true);
  EXPECT_EQ(journal->UnsyncedFileCount(), 2u);
  std::vector<std::string> syncs;
  platform::SetFileOperationHook([&](const FileOperation& Op) {
    if (Op.Kind == FileOperationKind::Sync || Op.Kind == FileOperationKind::Truncate) {
      const std::string path(Op.Path);
      syncs.push_back((Op.Kind == FileOperationKind::Sync ? "S:" : "T:") + path.substr(path.find_last_of('/') + 1));
    }
    return FileOperationVerdict::Proceed;
  });
  a.Rows->Close();
  EXPECT_EQ(syncs, (std::vector<std::string>{"S:orders.WYVTbl"}));
  EXPECT_EQ(journal->UnsyncedFileCount(), 1u);
  syncs.clear();
  journal->Checkpoint();
  platform::SetFileOperationHook({});
  EXPECT_EQ(syncs, (std::vector<std::string>{"S:orders.WYVIdx"}));
  EXPECT_TRUE(JournalHoldsNothing(JournalPath(1)));
  EXPECT_EQ(a.Rows->UnsyncedWrites(), nullptr);
  EXPECT_EQ(a.Index->UnsyncedWrites(), nullptr);
}

// Before a session writes a file someone else wrote since its own last
// write, the file is synced (and a chain that holds the file is
// checkpointed first), so that a replay never needs an older chain to win
// over a newer write; a session that writes on alone syncs nothing more.
TEST_F(RedoJournalTest, AFileWrittenByAnotherSessionIsSyncedBeforeThisSessionWritesItAgain) {
  SessionSlot slotA(FFiles, FDir.Path());
  SessionSlot slotB(FFiles, FDir.Path());
  JournalTable a(FFiles, FDir.Path(), u"orders");
  JournalTable b(FFiles, FDir.Path(), u"orders");
  auto journalA = Journal(1);
  auto journalB = Journal(2);
  std::vector<std::string> shape;
  auto record = [&] {
    shape.clear();
    platform::SetFileOperationHook([&](const FileOperation& Op) {
      if (Op.Kind != FileOperationKind::Sync && Op.Kind != FileOperationKind::Truncate) return FileOperationVerdict::Proceed;
      const std::string path(Op.Path);
      static const char* kinds[] = {"C", "W", "T", "S", "D"};
      shape.push_back(std::string(kinds[int(Op.Kind)]) + ":" + path.substr(path.find_last_of('/') + 1));
      return FileOperationVerdict::Proceed;
    });
  };
  struct Step {
    const char* What;
    JournalTable* Table;
    TWYVRedoJournal* Journal;
    std::vector<std::string> Syncs;
  };
  const Step steps[] = {
      {"A's first write syncs the file first", &a, journalA.get(),
       {"S:orders.WYVTbl", "S:WYVDatabase-1.WYVJnl"}},
      {"A writes on alone: the journal's sync only", &a, journalA.get(), {"S:WYVDatabase-1.WYVJnl"}},
      {"B writes after A: B syncs the file first", &b, journalB.get(),
       {"S:orders.WYVTbl", "S:WYVDatabase-2.WYVJnl"}},
      {"A writes after B: A's chain is checkpointed first, and its blank synced before the next chain",
       &a, journalA.get(), {"S:orders.WYVTbl", "S:WYVDatabase-1.WYVJnl", "S:WYVDatabase-1.WYVJnl"}},
      {"A writes on alone again", &a, journalA.get(), {"S:WYVDatabase-1.WYVJnl"}},
  };
  int32_t stamp = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.What);
    step.Table->Rows->CheckForChanges();
    StampWrite(*step.Table->Rows, ++stamp);
    record();
    step.Journal->Write({step.Table->Rows.get()}, true);
    platform::SetFileOperationHook({});
    EXPECT_EQ(shape, step.Syncs);
    EXPECT_EQ(StampOnDisk(ReadDiskFile(FDir.File("orders.WYVTbl")), step.Table->Rows->AvailableHeaderSize()), stamp);
  }
  // Both chains replayed in either order leave the last write: B's chain
  // is stale for the file, and A's replays from its durable start.
  const std::vector<uint8_t> last = ReadDiskFile(FDir.File("orders.WYVTbl"));
  for (const bool aFirst : {true, false}) {
    SCOPED_TRACE(aFirst ? "A's chain first" : "B's chain first");
    for (int k = 0; k < 2; ++k) {
      const std::string path = JournalPath((k == 0) == aFirst ? 1 : 2);
      const std::vector<uint8_t> bytes = ReadDiskFile(path);
      ASSERT_GT(bytes.size(), 0u);
      TWYVMemoryStream s(csUnicode);
      s.Write(bytes.data(), int32_t(bytes.size()));
      EXPECT_TRUE(TWYVRedoJournal::ReplayJournal(FFiles, FromUtf8(FDir.Path()), s));
    }
    EXPECT_EQ(ReadDiskFile(FDir.File("orders.WYVTbl")), last);
  }
}

// --- A chain written over a retired one --------------------------------------------------

// Two tables of four files written together; write W stamps all four. The
// first writes (W = 1 to 3) make every buffer a write stamps, so that two
// writes whose W agree mod 3 have segments of the same size.
struct FourFiles {
  FourFiles(TWYVFileManager& Files, const std::string& Folder)
      : A(Files, Folder, u"orders"), B(Files, Folder, u"items"),
        Paths{Folder + "/orders.WYVTbl", Folder + "/orders.WYVIdx", Folder + "/items.WYVTbl",
              Folder + "/items.WYVIdx"} {}
  void Write(TWYVRedoJournal& Journal, int32_t W) {
    for (TWYVTableFileManager* m : All) StampWrite(*m, W);
    Journal.Write(All, true);
  }
  JournalTable A, B;
  std::vector<TWYVTableFileManager*> All = {A.Rows.get(), A.Index.get(), B.Rows.get(), B.Index.get()};
  std::vector<std::string> Paths;
};

// After a checkpoint the next chain is written over the retired one from
// offset 0, in a file that keeps its length. Here the new chain's two
// segments end exactly where the retired chain's third begins, whose
// header checks out: it, and every segment after it, are linked to the
// retired chain's salts and are not taken. A crash that loses the new
// chain's table writes (never synced) replays exactly the new writes; the
// retired segments, taken as well, would leave write 9 instead.
TEST_F(RedoJournalTest, AChainWrittenOverALongerRetiredOneReplaysOnlyItsOwnSegments) {
  FourFiles t(FFiles, FDir.Path());
  {
    auto first = Journal(1);
    for (int32_t w = 1; w <= 3; ++w) t.Write(*first, w);
  }
  auto journal = Journal(1);
  std::vector<int64_t> ends;  // where each segment of the retired chain ends
  for (int32_t w = 4; w <= 9; ++w) {
    t.Write(*journal, w);
    ends.push_back(journal->ChainBytes());
  }
  const std::vector<uint8_t> retired = ReadDiskFile(JournalPath(1));
  ASSERT_GT(int64_t(retired.size()), ends.back());
  ASSERT_TRUE(ZerosFrom(retired, ends.back()));
  journal->Checkpoint();
  EXPECT_EQ(ReadDiskFile(JournalPath(1)), RetiredJournal(retired));
  const auto checkpointed = Snapshot(t.Paths);
  t.Write(*journal, 10);
  t.Write(*journal, 11);
  const std::vector<uint8_t> bytes = ReadDiskFile(JournalPath(1));
  const auto after = Snapshot(t.Paths);
  ASSERT_EQ(bytes.size(), retired.size());
  const JournalScan scan = ScanJournalBytes(bytes);
  EXPECT_EQ(scan.Segments, 2);
  EXPECT_FALSE(scan.Damaged);
  EXPECT_EQ(scan.ChainEnd, journal->ChainBytes());
  ASSERT_EQ(scan.ChainEnd, ends[1]);
  EXPECT_TRUE(std::equal(bytes.begin() + ends[1], bytes.end(), retired.begin() + ends[1]));
  EXPECT_EQ(std::string(bytes.begin() + ends[1], bytes.begin() + ends[1] + 8), "WYVJRNL1");
  {
    TWYVMemoryStream s(csUnicode);
    s.Write(retired.data(), int32_t(retired.size()));
    TWYVRedoJournalReader reader(s);
    ASSERT_TRUE(reader.Scan());
    EXPECT_EQ(reader.SegmentCount(), 6);
  }
  // The next open after a crash that lost the table writes of 10 and 11.
  journal.reset();
  RestoreSnapshot(checkpointed);
  WriteDiskFile(JournalPath(1), bytes);
  EXPECT_TRUE(Journal(1)->ReplayPending());
  EXPECT_EQ(Snapshot(t.Paths), after);
  for (const std::string& path : t.Paths) EXPECT_EQ(StampOnDisk(ReadDiskFile(path), 1024), 11) << path;
  EXPECT_FALSE(std::filesystem::exists(JournalPath(1)));
}

// A crash while a chain's first segment is half written over a retired
// chain (a write cut short: a prefix of the segment), over the retired
// chain with its blank header (as the checkpoint left it) and over the
// retired chain whole (its blank lost): the files keep what the checkpoint
// synced and nothing is flagged. Nothing is replayed but the retired chain
// while the prefix leaves its bytes as they were (the segment headers
// agree up to the salt), which writes what the files hold, and the new
// segment when the bytes not yet written already hold the segment's own
// (its last byte, a zero here, over the retired first segment's of the
// same size).
TEST_F(RedoJournalTest, AFirstSegmentHalfWrittenOverARetiredChainLosesNothingAndReplaysNothingStale) {
  FourFiles t(FFiles, FDir.Path());
  {
    auto first = Journal(1);
    for (int32_t w = 1; w <= 3; ++w) t.Write(*first, w);
  }
  std::vector<uint8_t> retired, segment;
  std::map<std::string, std::vector<uint8_t>> checkpointed, written;
  {
    auto journal = Journal(1);
    for (int32_t w = 4; w <= 9; ++w) t.Write(*journal, w);
    retired = ReadDiskFile(JournalPath(1));
    journal->Checkpoint();
    checkpointed = Snapshot(t.Paths);
    t.Write(*journal, 10);
    written = Snapshot(t.Paths);
    const std::vector<uint8_t> bytes = ReadDiskFile(JournalPath(1));
    segment.assign(bytes.begin(), bytes.begin() + journal->ChainBytes());
  }
  ASSERT_GT(retired.size(), segment.size());
  std::vector<size_t> cuts;
  for (size_t n = 0; n < 48; ++n) cuts.push_back(n);
  for (size_t n = 48; n < segment.size(); n += 37) cuts.push_back(n);
  cuts.push_back(segment.size() - 1);
  for (const bool blank : {true, false}) {
    const std::vector<uint8_t> base = blank ? RetiredJournal(retired) : retired;
    for (const size_t n : cuts) {
      SCOPED_TRACE(testing::Message() << (blank ? "over the blank, " : "over the whole chain, ") << n << " bytes");
      std::vector<uint8_t> bytes = base;
      std::copy(segment.begin(), segment.begin() + std::ptrdiff_t(n), bytes.begin());
      const bool asRetired = bytes == retired;
      const bool whole = std::equal(segment.begin(), segment.end(), bytes.begin());
      EXPECT_EQ(asRetired, !blank && n <= 16);
      EXPECT_EQ(whole, n == segment.size() - 1);
      RestoreSnapshot(checkpointed);
      WriteDiskFile(JournalPath(1), bytes);
      EXPECT_EQ(Journal(1)->ReplayPending(), asRetired || whole);
      EXPECT_EQ(Snapshot(t.Paths), whole ? written : checkpointed);
      EXPECT_FALSE(std::filesystem::exists(JournalPath(1)));
    }
  }
  for (const auto& e : std::filesystem::directory_iterator(FDir.Path()))
    EXPECT_FALSE(e.path().string().ends_with(".Damaged")) << e.path();
}

// A retired journal keeps its length: chains of the same writes go over it
// without growing or cutting the file, and each write syncs the journal
// once, but a chain's first, which first syncs the blank header the
// checkpoint wrote. A write larger than twice the checkpoint size leaves
// the journal cut back to the checkpoint size when its chain retires.
TEST_F(RedoJournalTest, TheJournalKeepsItsLengthAcrossCheckpointsUntilALargeWriteMakesItLong) {
  constexpr int64_t kCheckpoint = 8192;
  FourFiles t(FFiles, FDir.Path());
  {
    auto first = Journal(1);
    for (int32_t w = 1; w <= 3; ++w) t.Write(*first, w);
  }
  auto journal = Journal(1);
  journal->SetCheckpointBytes(kCheckpoint);
  // Writes of W = 3, 6, 9, ...: segments of one size.
  int32_t w = 3;
  int32_t chainWrites = 0;
  do {
    t.Write(*journal, w += 3);
    ++chainWrites;
  } while (journal->ChainBytes() != 0);
  const int64_t length = int64_t(ReadDiskFile(JournalPath(1)).size());
  EXPECT_GE(length, kCheckpoint);
  EXPECT_GT(chainWrites, 2);
  struct Seen {
    int32_t Syncs = 0, Truncates = 0, Growing = 0, Writes = 0;
  };
  Seen seen;
  std::mutex mutex;
  const std::string journalPath = JournalPath(1);
  platform::SetFileOperationHook([&](const FileOperation& Op) {
    if (Op.Path != journalPath) return FileOperationVerdict::Proceed;
    std::lock_guard<std::mutex> guard(mutex);
    if (Op.Kind == FileOperationKind::Sync) ++seen.Syncs;
    if (Op.Kind == FileOperationKind::Truncate) ++seen.Truncates;
    if (Op.Kind == FileOperationKind::Write) {
      ++seen.Writes;
      if (Op.Offset + Op.Count > int64_t(std::filesystem::file_size(journalPath))) ++seen.Growing;
    }
    return FileOperationVerdict::Proceed;
  });
  constexpr int32_t kChains = 4;
  for (int32_t i = 0; i < kChains * chainWrites; ++i) {
    t.Write(*journal, w += 3);
    EXPECT_EQ(int64_t(std::filesystem::file_size(journalPath)), length) << i;
  }
  platform::SetFileOperationHook({});
  EXPECT_EQ(journal->ChainBytes(), 0);
  EXPECT_EQ(seen.Syncs, kChains * chainWrites + kChains);
  EXPECT_EQ(seen.Writes, kChains * chainWrites + kChains);  // the segments and the blank headers
  EXPECT_EQ(seen.Truncates, 0);
  EXPECT_EQ(seen.Growing, 0);
  // A write of more than twice the checkpoint size: the journal grows for
  // it and is cut back when its chain retires at once.
  AppendPendingBuffers(*t.A.Rows, 300, 7);
  journal->Write({t.A.Rows.get()}, true);
  EXPECT_EQ(journal->ChainBytes(), 0);
  EXPECT_EQ(int64_t(std::filesystem::file_size(journalPath)), kCheckpoint);
  EXPECT_TRUE(JournalHoldsNothing(journalPath));
  t.Write(*journal, w += 3);
  EXPECT_EQ(ScanJournalBytes(ReadDiskFile(journalPath)).Segments, 1);
}

// A flushed append that ends past the journal's length writes zeros after
// its segment in the same write (64 KiB at least, to a whole page), so the
// segments after it, and their syncs, go over bytes the file already has;
// an unflushed append writes none. The zeros end the chain as a blank
// header does: after a crash that lost the table writes, a replay takes
// every segment and flags nothing.
TEST_F(RedoJournalTest, AFlushedAppendPastTheJournalsLengthWritesZerosThatTheNextSegmentsGoOver) {
  FourFiles t(FFiles, FDir.Path());
  const auto before = Snapshot(t.Paths);
  auto journal = Journal(1);
  const std::string journalPath = JournalPath(1);
  for (TWYVTableFileManager* m : t.All) StampWrite(*m, 1);
  journal->Write(t.All, false);
  EXPECT_EQ(int64_t(std::filesystem::file_size(journalPath)), journal->ChainBytes());
  t.Write(*journal, 2);
  const int64_t length = (journal->ChainBytes() + (int64_t(64) << 10) + 4095) / 4096 * 4096;
  EXPECT_EQ(int64_t(std::filesystem::file_size(journalPath)), length);
  int32_t growing = 0, writes = 0;
  platform::SetFileOperationHook([&](const FileOperation& Op) {
    if (Op.Path != journalPath || Op.Kind != FileOperationKind::Write) return FileOperationVerdict::Proceed;
    ++writes;
    if (Op.Offset + Op.Count > int64_t(std::filesystem::file_size(journalPath))) ++growing;
    return FileOperationVerdict::Proceed;
  });
  for (int32_t w = 3; w <= 6; ++w) t.Write(*journal, w);
  platform::SetFileOperationHook({});
  EXPECT_EQ(writes, 4);
  EXPECT_EQ(growing, 0);
  const std::vector<uint8_t> bytes = ReadDiskFile(journalPath);
  ASSERT_EQ(int64_t(bytes.size()), length);
  ASSERT_LT(journal->ChainBytes(), length);
  EXPECT_TRUE(ZerosFrom(bytes, journal->ChainBytes()));
  const JournalScan scan = ScanJournalBytes(bytes);
  EXPECT_EQ(scan.Segments, 6);
  EXPECT_FALSE(scan.Damaged);
  EXPECT_EQ(scan.ChainEnd, journal->ChainBytes());
  const auto after = Snapshot(t.Paths);
  journal.reset();
  RestoreSnapshot(before);
  WriteDiskFile(journalPath, bytes);
  EXPECT_TRUE(Journal(1)->ReplayPending());
  EXPECT_EQ(Snapshot(t.Paths), after);
  for (const std::string& path : t.Paths) EXPECT_EQ(StampOnDisk(ReadDiskFile(path), 1024), 6) << path;
  EXPECT_FALSE(std::filesystem::exists(journalPath));
  for (const auto& e : std::filesystem::directory_iterator(FDir.Path()))
    EXPECT_FALSE(e.path().string().ends_with(".Damaged")) << e.path();
}

// A journal found when the database opens whose replay fails (a table file
// that cannot be written) stays as it was when the session closes, and the
// next open replays it.
TEST_F(RedoJournalTest, AJournalWhoseReplayFailsAtOpenIsKeptForTheNextOpen) {
  FakeOwner owner(FFiles, FromUtf8(FDir.Path()));
  PlainFileManager m(&owner);
  m.CreateAndOpen();
  AppendBuffers(m, 3, 0, true);
  m.Close();
  const std::vector<uint8_t> before = ReadDiskFile(FDir.File("customer.WYVTbl"));
  const KnownJournal k = BuildKnownJournal(before);
  std::vector<uint8_t> after = before;
  std::copy(k.End.begin(), k.End.end(), after.begin());
  std::copy(k.Run.begin(), k.Run.end(), after.begin() + 1024 + 64);
  WriteDiskFile(JournalPath(3), k.Journal);
  {
    auto journal = Journal(3);
    platform::SetFileOperationHook(FailWritesOf("customer.WYVTbl", true));
    EXPECT_ANY_THROW(journal->ReplayPending());
    platform::SetFileOperationHook({});
  }
  EXPECT_EQ(ReadDiskFile(JournalPath(3)), k.Journal);
  EXPECT_TRUE(Journal(3)->ReplayPending());
  EXPECT_EQ(ReadDiskFile(FDir.File("customer.WYVTbl")), after);
  EXPECT_FALSE(std::filesystem::exists(JournalPath(3)));
}

// --- A failure at every write and sync ----------------------------------------------------

// Two tables ("orders", "items"), each file stamped Stamp, and the
// journal of slot 1 that writes them, syncing the files at each write or
// (Defer) at the checkpoint.
struct TwoTablesToWrite {
  TwoTablesToWrite(TWYVFileManager& Files, const std::string& Folder, std::unique_ptr<TWYVRedoJournal> Written,
                   bool Defer, int32_t Stamp)
      : A(Files, Folder, u"orders"), B(Files, Folder, u"items"), Journal(std::move(Written)) {
    for (TWYVTableFileManager* m : All) StampWrite(*m, Stamp);
    Journal->SetDeferFileSyncs(Defer);
  }
  JournalTable A, B;
  std::vector<TWYVTableFileManager*> All = {A.Rows.get(), A.Index.get(), B.Rows.get(), B.Index.get()};
  std::unique_ptr<TWYVRedoJournal> Journal;
};

// Both orders: files synced at each write, and synced at the checkpoint
// (a session's first write of a file syncs it first: 4 more operations
// before the mark).
TEST_F(RedoJournalTest, AFailureBeforeTheMarkChangesNothingAndAfterItTheReplayCompletesTheWrite) {
  for (const bool defer : {false, true}) {
  SCOPED_TRACE(defer ? "files synced at the checkpoint" : "files synced at each write");
  const std::vector<std::string> paths = {FDir.File("orders.WYVTbl"), FDir.File("orders.WYVIdx"),
                                          FDir.File("items.WYVTbl"), FDir.File("items.WYVIdx")};
  std::map<std::string, std::vector<uint8_t>> before, after;
  {
    TwoTablesToWrite w(FFiles, FDir.Path(), Journal(1), defer, 1);
    w.Journal->Write(w.All, true);
    before = Snapshot(paths);
  }
  int before_mark = 0, after_mark = 0;
  std::vector<int64_t> marked;  // the operations past the mark
  for (int64_t n = 1;; ++n) {
    ASSERT_LT(n, 40);
    RestoreSnapshot(before);
    TwoTablesToWrite w(FFiles, FDir.Path(), Journal(1), defer, 2);
    std::vector<TWYVTableFileManager*>& files = w.All;
    TWYVRedoJournal* journal = w.Journal.get();
    // The table files stay broken from the n-th operation on: past the
    // mark, the write's replay at once fails too and the write stays
    // pending (one failed operation alone is replayed at once: below).
    platform::SetFileOperationHook(FailFromOperationSparing(kWritesAndSyncsOnly, n, ".WYVJnl"));
    const int32_t code = RaisesAnything([&] { journal->Write(files, true); });
    platform::SetFileOperationHook({});
    if (code == 0) {
      // More operations asked than the write makes, or only the last one
      // failed: the blank header of the chain's retirement (files synced at
      // each write). The write went through.
      if (defer) {
        EXPECT_GT(ReadDiskFile(JournalPath(1)).size(), 0u);
        journal->Checkpoint();
      }
      after = Snapshot(paths);
      // A chain left without its blank is retired all the same: its
      // replay writes what the files hold.
      if (!JournalHoldsNothing(JournalPath(1))) {
        EXPECT_FALSE(defer);
        const std::vector<uint8_t> bytes = ReadDiskFile(JournalPath(1));
        TWYVMemoryStream copy(csUnicode);
        copy.Write(bytes.data(), int32_t(bytes.size()));
        EXPECT_TRUE(TWYVRedoJournal::ReplayJournal(FFiles, FromUtf8(FDir.Path()), copy));
        EXPECT_EQ(Snapshot(paths), after);
      }
      break;
    }
    if (!journal->Pending()) {
      SCOPED_TRACE("before the mark, n = " + std::to_string(n));
      ++before_mark;
      EXPECT_EQ(Snapshot(paths), before);
      EXPECT_TRUE(JournalHoldsNothing(JournalPath(1)));
      EXPECT_FALSE(journal->ReplayPending());
      EXPECT_EQ(Snapshot(paths), before);
    } else {
      SCOPED_TRACE("after the mark, n = " + std::to_string(n));
      ++after_mark;
      marked.push_back(n);
      for (TWYVTableFileManager* m : files) {
        EXPECT_TRUE(m->Writing());
        // A manager that still has its changes refuses to write them alone.
        if (m->WritePending()) {
          EXPECT_EQ(ErrorOf([&] { m->WriteHeader(false); }).first, 100);
        }
      }
      EXPECT_TRUE(journal->ReplayPending());
      EXPECT_TRUE(JournalHoldsNothing(JournalPath(1)));
      for (TWYVTableFileManager* m : files) {
        EXPECT_FALSE(m->Writing());
        EXPECT_EQ(StampOnDisk(ReadDiskFile(ToUtf8(m->FullFileName())), m->AvailableHeaderSize()), 2);
      }
      // The session writes on from the replayed state.
      for (TWYVTableFileManager* m : files) StampWrite(*m, 3);
      journal->Write(files, true);
      for (TWYVTableFileManager* m : files) {
        bool found = false;
        EXPECT_TRUE(m->Verify(found, false));
        EXPECT_FALSE(found);
      }
    }
  }
  EXPECT_EQ(before_mark, defer ? 6 : 2);  // (the files' syncs,) the journal's write and its sync
  EXPECT_GT(after_mark, 8);
  // Every replay reached the bytes of the write that went through.
  RestoreSnapshot(before);
  // As an open does (the last round may have left its retired chain
  // without the blank).
  Journal(1)->ReplayPending();
  RestoreSnapshot(before);
  {
    TwoTablesToWrite w(FFiles, FDir.Path(), Journal(1), defer, 2);
    std::vector<TWYVTableFileManager*>& files = w.All;
    TWYVRedoJournal* journal = w.Journal.get();
    platform::SetFileOperationHook(FailFromOperationSparing(kWritesAndSyncsOnly, defer ? 7 : 3, ".WYVJnl"));
    EXPECT_NE(RaisesAnything([&] { journal->Write(files, true); }), 0);
    platform::SetFileOperationHook({});
    ASSERT_TRUE(journal->ReplayPending());
  }
  EXPECT_EQ(Snapshot(paths), after);
  // One failed operation past the mark: the write is committed, so it
  // replays its files from the journal at once and succeeds.
  for (const int64_t n : marked) {
    SCOPED_TRACE("one failure past the mark, n = " + std::to_string(n));
    RestoreSnapshot(before);
    {
      TwoTablesToWrite w(FFiles, FDir.Path(), Journal(1), defer, 2);
      std::vector<TWYVTableFileManager*>& files = w.All;
      TWYVRedoJournal* journal = w.Journal.get();
      platform::SetFileOperationHook(platform::FailOrKillAtOperation(kWritesAndSyncsOnly, n, FileOperationVerdict::Fail));
      journal->Write(files, true);
      platform::SetFileOperationHook({});
      EXPECT_FALSE(journal->Pending());
      EXPECT_TRUE(JournalHoldsNothing(JournalPath(1)));
      for (TWYVTableFileManager* m : files) EXPECT_FALSE(m->Writing());
      EXPECT_EQ(Snapshot(paths), after);
      // The session writes on from there.
      for (TWYVTableFileManager* m : files) StampWrite(*m, 3);
      journal->Write(files, true);
    }
  }
  }
}

// --- Replay by another session ------------------------------------------------------------

TEST_F(RedoJournalTest, AnotherSessionReplaysAJournalOnlyOnceItsWriterIsGone) {
  const std::u16string folder = FromUtf8(FDir.Path());
  auto writer = std::make_unique<SessionSlot>(FFiles, FDir.Path());
  SessionSlot reader(FFiles, FDir.Path());
  const int32_t slot = writer->SessionLockSlot();
  ASSERT_NE(slot, reader.SessionLockSlot());

  std::map<std::string, std::vector<uint8_t>> expected;
  {
    JournalTable t(FFiles, FDir.Path(), u"orders");
    TWYVRedoJournal journal(FFiles, folder, u"WYVDatabase", slot);
    StampWrite(*t.Rows, 5);
    StampWrite(*t.Index, 5);
    // Past the two files' syncs before their first write, the journal's
    // write and sync and the flag header (the table files stay broken).
    platform::SetFileOperationHook(FailFromOperationSparing(kWritesAndSyncsOnly, 6, ".WYVJnl"));
    EXPECT_NE(RaisesAnything([&] { journal.Write(t.Files(), true); }), 0);
    platform::SetFileOperationHook({});
    ASSERT_TRUE(journal.Pending());
    EXPECT_EQ(TWYVRedoJournal::ReplayOrphanedJournals(FFiles, folder, u"WYVDatabase",
                                                      reader),
              0);
  }
  // The pending journal stays when its session ends.
  ASSERT_GT(ReadDiskFile(JournalPath(slot)).size(), 0u);
  writer.reset();
  EXPECT_EQ(TWYVRedoJournal::ReplayOrphanedJournals(FFiles, folder, u"WYVDatabase", reader),
            1);
  EXPECT_FALSE(FFiles.FileExists(FromUtf8(JournalPath(slot))));
  JournalTable t(FFiles, FDir.Path(), u"orders");  // opens: no repair required
  EXPECT_EQ(StampOnDisk(ReadDiskFile(FDir.File("orders.WYVTbl")), 1024), 5);
  EXPECT_EQ(StampOnDisk(ReadDiskFile(FDir.File("orders.WYVIdx")), 1024), 5);
}

TEST_F(RedoJournalTest, TheSpillFilesOfGoneSessionsAreDeletedAndLiveOnesLeft) {
  const std::u16string folder = FromUtf8(FDir.Path());
  auto writer = std::make_unique<SessionSlot>(FFiles, FDir.Path());
  SessionSlot reader(FFiles, FDir.Path());
  const int32_t live = writer->SessionLockSlot();
  const int32_t own = reader.SessionLockSlot();
  // Slot 40 is held by nobody: its session crashed and the slot is never
  // taken again.
  const std::string spill = ".WYVSpl";
  const std::string gone = FDir.File("WYVDatabase-40" + spill);
  const std::string liveFile = FDir.File("WYVDatabase-" + std::to_string(live) + spill);
  const std::string ownFile = FDir.File("WYVDatabase-" + std::to_string(own) + spill);
  // Names of no session's spill file are not ours to delete.
  const std::string others[] = {FDir.File("Other-40" + spill), FDir.File("WYVDatabase-040" + spill),
                                FDir.File("WYVDatabase-99999" + spill), FDir.File("WYVDatabase-40.WYVSplx")};
  for (const std::string& name : {gone, liveFile, ownFile}) WriteFileBytes(name, std::string(300, 'x'));
  for (const std::string& name : others) WriteFileBytes(name, "x");
  EXPECT_EQ(TWYVRedoJournal::ReplayOrphanedJournals(FFiles, folder, u"WYVDatabase", reader), 0);
  EXPECT_FALSE(std::filesystem::exists(gone));
  EXPECT_TRUE(std::filesystem::exists(liveFile));
  EXPECT_TRUE(std::filesystem::exists(ownFile));
  for (const std::string& name : others) EXPECT_TRUE(std::filesystem::exists(name)) << name;
  // Once its session has gone, the live one's file goes too.
  writer.reset();
  TWYVRedoJournal::ReplayOrphanedJournals(FFiles, folder, u"WYVDatabase", reader);
  EXPECT_FALSE(std::filesystem::exists(liveFile));
  EXPECT_TRUE(std::filesystem::exists(ownFile));
}

// The note of a write whose appended runs went ahead of its journal: the
// pass over gone sessions (and over this session's own slot, at open) cuts
// a noted file back to its size before the runs only while its header is
// still the one before the write and its size lies within what the runs
// could leave; bytes past the count from anything else stay for a verify
// to report. While another session lives (it may be writing a noted file,
// its runs ahead in place and its header still the noted one) every note
// stays and nothing is cut.
TEST_F(RedoJournalTest, ANoteOfWritesAheadCutsOnlyWhatItsUncommittedWriteLeft) {
  const std::u16string folder = FromUtf8(FDir.Path());
  auto writer = std::make_unique<SessionSlot>(FFiles, FDir.Path());
  SessionSlot reader(FFiles, FDir.Path());
  const int32_t live = writer->SessionLockSlot();
  const int32_t own = reader.SessionLockSlot();
  constexpr int64_t kHeader = 64, kFrom = 4160, kAhead = 8192;
  std::string header(size_t(kHeader), '\0');
  for (size_t i = 0; i < header.size(); ++i) header[i] = char(i * 13 + 1);
  // The note as the writer puts it: one file, "orders.WYVTbl".
  // Bad: a second file follows whose name is empty (the checksum holds).
  const auto note = [&](int64_t From, int64_t To, bool Bad) {
    std::vector<uint8_t> b(12, 0);
    std::memcpy(b.data(), "WYVAHD01", 8);
    b[8] = Bad ? 2 : 1;
    const std::u16string name = u"orders.WYVTbl";
    const auto put = [&](const void* Data, size_t Length) {
      const auto* p = static_cast<const uint8_t*>(Data);
      b.insert(b.end(), p, p + Length);
    };
    const uint16_t nameLength = uint16_t(name.size());
    const int32_t headerSize = int32_t(kHeader);
    put(&nameLength, 2);
    put(&headerSize, 4);
    put(&From, 8);
    put(&To, 8);
    put(name.data(), 2 * name.size());
    put(header.data(), header.size());
    if (Bad) {
      const uint16_t empty = 0;
      put(&empty, 2);
      put(&headerSize, 4);
      put(&From, 8);
      put(&To, 8);
      put(header.data(), header.size());
    }
    const uint32_t crc = UpdateCRC32(WYV_CRC32_PRESET, b.data(), b.size());
    put(&crc, 4);
    return std::string(b.begin(), b.end());
  };
  struct Case {
    const char* What;
    int32_t Slot;         // 0: a gone session's (40)
    int64_t Size;         // the file's size when the pass runs
    bool HeaderChanged;   // written since (or its write committed)
    char Damage;          // 't': torn note, 'v': voided, 'b': a bad file after a good one, 0: whole
    int64_t SizeAfter;
    bool OtherLives = false;  // another session holds its slot meanwhile
  };
  const Case cases[] = {
      {"all the runs written", 0, kFrom + kAhead, false, 0, kFrom},
      {"some of them written", 0, kFrom + 100, false, 0, kFrom},
      {"this slot's note, at open", own, kFrom + kAhead, false, 0, kFrom},
      {"the write committed", 0, kFrom + kAhead, true, 0, kFrom + kAhead},
      {"bytes past what the runs could leave", 0, kFrom + kAhead + 1, false, 0, kFrom + kAhead + 1},
      {"nothing written past the size before", 0, kFrom, false, 0, kFrom},
      {"a torn note", 0, kFrom + kAhead, false, 't', kFrom + kAhead},
      {"a voided note", 0, kFrom + kAhead, false, 'v', kFrom + kAhead},
      {"a note whose second file fails a bound", 0, kFrom + kAhead, false, 'b', kFrom + kAhead},
      {"a live session's note", live, kFrom + kAhead, false, 0, kFrom + kAhead, true},
      {"a gone session's note while another lives", 0, kFrom + kAhead, false, 0, kFrom + kAhead, true},
      {"this slot's note while another lives", own, kFrom + 100, false, 0, kFrom + 100, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    if (!c.OtherLives) writer.reset();
    if (c.OtherLives && writer == nullptr) writer = std::make_unique<SessionSlot>(FFiles, FDir.Path());
    ASSERT_TRUE(!c.OtherLives || writer->SessionLockSlot() == live);
    const int32_t slot = c.Slot != 0 ? c.Slot : 40;
    const std::string table = FDir.File("orders.WYVTbl");
    std::string bytes = header;
    if (c.HeaderChanged) bytes[10] = char(bytes[10] + 1);
    bytes.resize(size_t(c.Size), 'r');
    WriteFileBytes(table, bytes);
    std::string n = note(kFrom, kFrom + kAhead, c.Damage == 'b');
    if (c.Damage == 't') n.resize(n.size() - 3);
    if (c.Damage == 'v') std::fill(n.begin(), n.begin() + 8, '\0');
    const std::string noteFile = FDir.File("WYVDatabase-" + std::to_string(slot) + ".WYVAhd");
    WriteFileBytes(noteFile, n);
    EXPECT_EQ(TWYVRedoJournal::ReplayOrphanedJournals(FFiles, folder, u"WYVDatabase", reader), 0);
    const std::vector<uint8_t> after = ReadDiskFile(table);
    EXPECT_EQ(int64_t(after.size()), c.SizeAfter);
    EXPECT_EQ(std::string(after.begin(), after.end()), bytes.substr(0, size_t(c.SizeAfter)));
    EXPECT_EQ(std::filesystem::exists(noteFile), c.OtherLives);
    std::filesystem::remove(noteFile);
  }
}

TEST_F(RedoJournalTest, InMemoryDatabasesWriteWithoutAJournal) {
  TWYVMemoryFileManager memory(nullptr);
  FakeOwner owner(memory, u"sales");
  PlainFileManager m(&owner);
  m.CreateAndOpen();
  TWYVRedoJournal journal(memory, u"sales", u"WYVDatabase", 1);
  EXPECT_FALSE(journal.Enabled());
  StampWrite(m, 1);
  journal.Write({&m}, true);
  EXPECT_FALSE(m.WritePending());
  EXPECT_FALSE(memory.FileExists(journal.FullFileName()));
  EXPECT_EQ(StampOnDisk(FileBytes(memory, m.FullFileName()), 1024), 1);
}

TEST_F(RedoJournalTest, JournalFileNamesCarryTheSlot) {
  EXPECT_EQ(TWYVRedoJournal::JournalFileName(u"WYVDatabase", 17), u"WYVDatabase-17.WYVJnl");
  struct Case {
    std::u16string Name;
    int32_t Slot;
  };
  const Case cases[] = {{u"WYVDatabase-17.WYVJnl", 17}, {u"WYVDatabase-4096.WYVJnl", 4096},
                        {u"WYVDatabase-017.WYVJnl", 0}, {u"WYVDatabase-.WYVJnl", 0},
                        {u"WYVDatabase-1x.WYVJnl", 0},  {u"Other-1.WYVJnl", 0},
                        {u"WYVDatabase-12345.WYVJnl", 0}, {u"WYVDatabase-4097.WYVJnl", 0},
                        {u"WYVDatabase-1.WYVLck", 0}};
  for (const Case& c : cases) EXPECT_EQ(TWYVRedoJournal::SlotOfFileName(c.Name, u"WYVDatabase"), c.Slot) << ToUtf8(c.Name);
}

// The first sync of a journal sets Fired, waits for Started, lets Delay
// pass and fails; every other operation proceeds.
void FailFirstJournalSyncOnceStarted(std::atomic<bool>& Fired, std::atomic<bool>& Started,
                                     std::chrono::milliseconds Delay) {
  platform::SetFileOperationHook([&Fired, &Started, Delay](const FileOperation& Op) {
    if (Op.Kind != FileOperationKind::Sync || !std::string_view(Op.Path).ends_with(".WYVJnl") || Fired.exchange(true))
      return FileOperationVerdict::Proceed;
    while (!Started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(Delay);
    return FileOperationVerdict::Fail;
  });
}

// Two sessions of a process on one journal (Join): a flushed write that
// arrives while the other's sync runs waits for a sync covering it. When
// that sync fails, the journal is cut back to what the last good sync
// covered, both writes fail and neither reaches its table; the next writes
// of both succeed.
TEST_F(RedoJournalTest, AFailedSharedSyncFailsEveryWriteWaitingOnItAndWritesNoTable) {
  JournalTable a(FFiles, FDir.Path(), u"orders");
  JournalTable b(FFiles, FDir.Path(), u"items");
  auto first = TWYVRedoJournal::Join(FFiles, FromUtf8(FDir.Path()), u"WYVDatabase", 1);
  auto second = TWYVRedoJournal::Join(FFiles, FromUtf8(FDir.Path()), u"WYVDatabase", 2);
  EXPECT_EQ(second->FullFileName(), first->FullFileName());
  for (int32_t w = 1; w <= 2; ++w) {
    for (JournalTable* t : {&a, &b}) {
      StampWrite(*t->Rows, w);
      StampWrite(*t->Index, w);
    }
    if (w == 2) break;
    first->Write(a.Files(), true);
    second->Write(b.Files(), true);
  }
  const int64_t synced = first->ChainBytes();
  const std::vector<uint8_t> rowsA = ReadDiskFile(FDir.File("orders.WYVTbl"));
  const std::vector<uint8_t> rowsB = ReadDiskFile(FDir.File("items.WYVTbl"));
  std::atomic<bool> fired{false};
  std::atomic<bool> secondStarted{false};
  // The other session's write starts (and waits to append) while this
  // sync runs.
  FailFirstJournalSyncOnceStarted(fired, secondStarted, std::chrono::milliseconds(300));
  bool secondFailed = false;
  std::thread other([&] {
    while (!fired) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    secondStarted = true;
    try {
      second->Write(b.Files(), true);
    } catch (...) {
      secondFailed = true;
    }
  });
  EXPECT_ANY_THROW(first->Write(a.Files(), true));
  other.join();
  platform::SetFileOperationHook({});
  EXPECT_TRUE(secondFailed);
  EXPECT_FALSE(first->Pending());
  EXPECT_FALSE(second->Pending());
  EXPECT_EQ(ReadDiskFile(FDir.File("orders.WYVTbl")), rowsA);
  EXPECT_EQ(ReadDiskFile(FDir.File("items.WYVTbl")), rowsB);
  EXPECT_EQ(int64_t(ReadDiskFile(JournalPath(1)).size()), synced);
  // The writes are still pending in the managers: written again, they land.
  first->Write(a.Files(), true);
  second->Write(b.Files(), true);
  EXPECT_EQ(StampOnDisk(ReadDiskFile(FDir.File("orders.WYVTbl")), 1024), 2);
  EXPECT_EQ(StampOnDisk(ReadDiskFile(FDir.File("items.WYVTbl")), 1024), 2);
}

// An unflushed write appended while another session's sync runs loses its
// record when that sync fails and the journal is cut back; its table
// writes are done but not synced. Its files' next record must then follow
// a durable state: they are synced (the chain checkpointed) before it is
// appended, else a power loss could leave them before the unflushed write,
// where the next record's first header does not match, and its replay
// would skip them.
TEST_F(RedoJournalTest, AfterACutBackAFileWhoseRecordWentIsSyncedBeforeItsNextRecord) {
  JournalTable a(FFiles, FDir.Path(), u"orders");
  JournalTable b(FFiles, FDir.Path(), u"items");
  const std::u16string folder = FromUtf8(FDir.Path());
  auto first = TWYVRedoJournal::Join(FFiles, folder, u"WYVDatabase", 1);
  auto second = TWYVRedoJournal::Join(FFiles, folder, u"WYVDatabase", 2);
  for (JournalTable* t : {&a, &b})
    for (TWYVTableFileManager* m : t->Files()) StampWrite(*m, 1);
  first->Write(a.Files(), true);
  second->Write(b.Files(), true);
  const int64_t synced = first->ChainBytes();
  for (JournalTable* t : {&a, &b})
    for (TWYVTableFileManager* m : t->Files()) StampWrite(*m, 2);
  std::atomic<bool> fired{false};
  std::atomic<bool> secondStarted{false};
  // The other session's write starts while this sync runs (its append
  // follows the sync's end, before the sync's outcome is taken).
  FailFirstJournalSyncOnceStarted(fired, secondStarted, std::chrono::milliseconds(200));
  bool firstFailed = false;
  std::thread syncing([&] {
    try {
      first->Write(a.Files(), true);
    } catch (...) {
      firstFailed = true;
    }
  });
  while (!fired) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  secondStarted = true;
  second->Write(b.Files(), false);
  syncing.join();
  platform::SetFileOperationHook({});
  ASSERT_TRUE(firstFailed);
  ASSERT_EQ(second->ChainBytes(), synced);
  EXPECT_EQ(StampOnDisk(ReadDiskFile(FDir.File("items.WYVTbl")), 1024), 2);
  std::vector<std::pair<FileOperationKind, std::string>> ops;
  platform::SetFileOperationHook([&](const FileOperation& Op) {
    ops.emplace_back(Op.Kind, std::filesystem::path(std::string(Op.Path)).filename().string());
    return FileOperationVerdict::Proceed;
  });
  for (TWYVTableFileManager* m : b.Files()) StampWrite(*m, 3);
  second->Write(b.Files(), true);
  platform::SetFileOperationHook({});
  const auto append = std::find_if(ops.begin(), ops.end(), [](const auto& Op) {
    return Op.first == FileOperationKind::Write && Op.second.ends_with(".WYVJnl");
  });
  ASSERT_NE(append, ops.end());
  for (const char* name : {"items.WYVTbl", "items.WYVIdx"})
    EXPECT_NE(std::find(ops.begin(), append, std::make_pair(FileOperationKind::Sync, std::string(name))), append)
        << name;
  EXPECT_EQ(StampOnDisk(ReadDiskFile(FDir.File("items.WYVTbl")), 1024), 3);
}

// A write whose journal sync (or append) fails is reported failed, and
// nothing replays it afterwards, even when the journal cannot be cut back:
// the segment's header is overwritten and synced instead, and when even
// that fails, the journal refuses every append and replay until it can,
// and its close deletes it once the chain's files are synced.
TEST_F(RedoJournalTest, AWriteReportedFailedIsNeverReplayedWhenTheJournalCannotBeCutBack) {
  struct Case {
    const char* What;
    bool FailAppend;     // the append's first write fails (else the sync)
    bool FailEverything;  // every later journal write and sync fails too
  };
  const Case cases[] = {
      {"the sync fails, the header is overwritten", false, false},
      {"the append fails, the header is overwritten", true, false},
      {"the sync fails and so does every later write and sync of the journal", false, true},
  };
  const std::u16string folder = FromUtf8(FDir.Path());
  const std::string rows = FDir.File("orders.WYVTbl");
  const std::string index = FDir.File("orders.WYVIdx");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    std::filesystem::remove(JournalPath(1));
    JournalTable a(FFiles, FDir.Path(), u"orders");
    auto journal = TWYVRedoJournal::Join(FFiles, folder, u"WYVDatabase", 1);
    StampWrite(*a.Rows, 1);
    StampWrite(*a.Index, 1);
    journal->Write(a.Files(), true);
    StampWrite(*a.Rows, 2);
    StampWrite(*a.Index, 2);
    std::atomic<bool> failed{false};
    platform::SetFileOperationHook([&](const FileOperation& Op) {
      if (!std::string_view(Op.Path).ends_with(".WYVJnl")) return FileOperationVerdict::Proceed;
      switch (Op.Kind) {
        case FileOperationKind::Truncate:
          return FileOperationVerdict::Fail;
        case FileOperationKind::Write:
          if (c.FailAppend && !failed.exchange(true)) return FileOperationVerdict::Fail;
          return c.FailEverything && failed ? FileOperationVerdict::Fail : FileOperationVerdict::Proceed;
        case FileOperationKind::Sync:
          if (c.FailAppend) return FileOperationVerdict::Proceed;
          if (c.FailEverything) {
            failed = true;
            return FileOperationVerdict::Fail;
          }
          return failed.exchange(true) ? FileOperationVerdict::Proceed : FileOperationVerdict::Fail;
        default:
          return FileOperationVerdict::Proceed;
      }
    });
    EXPECT_ANY_THROW(journal->Write(a.Files(), true));
    EXPECT_TRUE(failed);
    EXPECT_FALSE(journal->Pending());
    EXPECT_EQ(StampOnDisk(ReadDiskFile(rows), 1024), 1);
    EXPECT_EQ(StampOnDisk(ReadDiskFile(index), 1024), 1);
    if (!c.FailEverything) {
      platform::SetFileOperationHook({});
      // What the next open would replay holds the first write only.
      const std::vector<uint8_t> bytes = ReadDiskFile(JournalPath(1));
      TWYVMemoryStream copy(csUnicode);
      copy.Write(bytes.data(), int32_t(bytes.size()));
      TWYVRedoJournal::ReplayJournal(FFiles, folder, copy);
      EXPECT_EQ(StampOnDisk(ReadDiskFile(rows), 1024), 1);
      journal->ReplayPending();
      EXPECT_EQ(StampOnDisk(ReadDiskFile(rows), 1024), 1);
      // The managers still hold the write: written again, it lands, and
      // the journal replays to it.
      journal->Write(a.Files(), true);
      EXPECT_EQ(StampOnDisk(ReadDiskFile(rows), 1024), 2);
      journal.reset();
      EXPECT_FALSE(std::filesystem::exists(JournalPath(1)));
      continue;
    }
    // The journal still holds the failed segment: nothing may append to or
    // replay it while it does.
    EXPECT_ANY_THROW(journal->Write(a.Files(), true));
    EXPECT_ANY_THROW(journal->ReplayPending());
    EXPECT_EQ(StampOnDisk(ReadDiskFile(rows), 1024), 1);
    EXPECT_EQ(StampOnDisk(ReadDiskFile(index), 1024), 1);
    // Closing syncs the first write's files and deletes the journal.
    journal.reset();
    platform::SetFileOperationHook({});
    EXPECT_FALSE(std::filesystem::exists(JournalPath(1)));
    for (TWYVTableFileManager* m : a.Files()) m->DiscardChanges();
    SessionSlot next(FFiles, FDir.Path());
    TWYVRedoJournal(FFiles, folder, u"WYVDatabase", next.SessionLockSlot()).ReplayPending();
    TWYVRedoJournal::ReplayOrphanedJournals(FFiles, folder, u"WYVDatabase", next);
    EXPECT_EQ(StampOnDisk(ReadDiskFile(rows), 1024), 1);
    EXPECT_EQ(StampOnDisk(ReadDiskFile(index), 1024), 1);
  }
}

// Two sessions on one journal; one session's write fails in its table
// writes (after its commit mark). Its replay, by the session or as the
// session closes, writes that write's files only, leaves the other
// session's files as they are, syncs them and retires the chain; the other
// session writes on.
TEST_F(RedoJournalTest, AFailedWriteReplayedWithAnotherSessionOnTheJournalTouchesOnlyItsOwnFiles) {
  const std::u16string folder = FromUtf8(FDir.Path());
  for (const bool byClose : {false, true}) {
    SCOPED_TRACE(byClose ? "replayed as the session closes" : "replayed by the session");
    JournalTable a(FFiles, FDir.Path(), u"orders");
    JournalTable b(FFiles, FDir.Path(), u"items");
    auto first = TWYVRedoJournal::Join(FFiles, folder, u"WYVDatabase", 1);
    auto second = TWYVRedoJournal::Join(FFiles, folder, u"WYVDatabase", 2);
    const int32_t base = byClose ? 10 : 0;
    for (JournalTable* t : {&a, &b})
      for (TWYVTableFileManager* m : t->Files()) StampWrite(*m, base + 1);
    first->Write(a.Files(), true);
    second->Write(b.Files(), true);
    for (TWYVTableFileManager* m : a.Files()) StampWrite(*m, base + 2);
    const std::vector<uint8_t> items = ReadDiskFile(FDir.File("items.WYVTbl"));
    const std::vector<uint8_t> itemsIndex = ReadDiskFile(FDir.File("items.WYVIdx"));
    // The rows file stays broken, so the write's replay at once fails too.
    platform::SetFileOperationHook(FailWritesOf("orders.WYVTbl", true));
    EXPECT_ANY_THROW(first->Write(a.Files(), true));
    ASSERT_TRUE(first->Pending());
    std::mutex seenMutex;
    std::set<std::string> written, synced;
    platform::SetFileOperationHook([&](const FileOperation& Op) {
      const std::string name = std::filesystem::path(std::string(Op.Path)).filename().string();
      std::lock_guard<std::mutex> lock(seenMutex);
      if (Op.Kind == FileOperationKind::Write) written.insert(name);
      if (Op.Kind == FileOperationKind::Sync) synced.insert(name);
      return FileOperationVerdict::Proceed;
    });
    if (byClose) {
      first.reset();
    } else {
      EXPECT_TRUE(first->ReplayPending());
    }
    platform::SetFileOperationHook({});
    EXPECT_TRUE(written.count("orders.WYVTbl") != 0);
    EXPECT_EQ(written.count("items.WYVTbl"), 0u);
    EXPECT_EQ(written.count("items.WYVIdx"), 0u);
    EXPECT_TRUE(synced.count("items.WYVTbl") != 0);
    EXPECT_TRUE(synced.count("items.WYVIdx") != 0);
    EXPECT_EQ(ReadDiskFile(FDir.File("items.WYVTbl")), items);
    EXPECT_EQ(ReadDiskFile(FDir.File("items.WYVIdx")), itemsIndex);
    EXPECT_EQ(StampOnDisk(ReadDiskFile(FDir.File("orders.WYVTbl")), 1024), base + 2);
    EXPECT_EQ(StampOnDisk(ReadDiskFile(FDir.File("orders.WYVIdx")), 1024), base + 2);
    // The chain is retired (the journal keeps no record of either write),
    // and the other session writes on.
    EXPECT_EQ(second->ChainBytes(), 0);
    for (TWYVTableFileManager* m : b.Files()) StampWrite(*m, base + 3);
    second->Write(b.Files(), true);
    EXPECT_EQ(StampOnDisk(ReadDiskFile(FDir.File("items.WYVTbl")), 1024), base + 3);
    if (!byClose) {
      for (TWYVTableFileManager* m : a.Files()) {
        EXPECT_FALSE(m->Writing());
        StampWrite(*m, base + 4);
      }
      first->Write(a.Files(), true);
      EXPECT_EQ(StampOnDisk(ReadDiskFile(FDir.File("orders.WYVTbl")), 1024), base + 4);
    }
  }
}

}  // namespace
}  // namespace wyv::teststorage
