#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/wyverror.h"
#include "engine/foundation/streams/wyvfilestream.h"
#include "engine/foundation/text/wyvstringslist.h"
#include "engine/foundation/files/wyvmemfile.h"
#include "engine/foundation/files/wyvmemfilemgr.h"
#include "platform/wyvpagealloc.h"
#include "tests/foundation/filetestsupport.h"


using namespace wyv;
using wyv::testfiles::FileErrorOf;
using wyv::testfiles::NamesOf;

namespace {

std::string ReadAll(TWYVFileStream& S) {
  std::string text(size_t(S.GetSize()), '\0');
  S.SetPosition(0);
  EXPECT_EQ(S.Read(text.data(), int32_t(text.size())), int32_t(text.size()));
  return text;
}

TWYVMemoryFile& MemoryFileOf(TWYVFileStream& S) { return static_cast<TWYVMemoryFile&>(*S.FileObject()); }

// A and B filled alike with Bytes bytes of a pattern.
void FillAlike(TWYVFileStream& A, TWYVFileStream& B, int64_t Bytes) {
  TWYVBytes start(static_cast<size_t>(Bytes), 0);
  for (size_t i = 0; i < start.size(); ++i) start[i] = uint8_t(i * 13 + i / 97);
  ASSERT_EQ(A.Write(start, 0, int32_t(Bytes)), int32_t(Bytes));
  ASSERT_EQ(B.Write(start, 0, int32_t(Bytes)), int32_t(Bytes));
}

}  // namespace

TEST(FileManagerLocks, InProcessLockListCases) {
  TWYVMemoryFileManager mgr(nullptr);
  auto s = mgr.CreateFile(u"locks", false, false, false);
  auto other = mgr.OpenFile(u"locks", false, false, false);
  EXPECT_TRUE(s->LockRegion(100, 10, true));     // [100, 109]
  EXPECT_FALSE(s->LockRegion(105, 10, true));    // [105, 114] overlaps
  EXPECT_FALSE(other->LockRegion(105, 10, true));
  EXPECT_FALSE(s->LockRegion(90, 11, true));     // [90, 100] reaches it from below
  EXPECT_TRUE(s->LockRegion(110, 10, true));     // [110, 119]
  EXPECT_FALSE(s->LockRegion(100, 10, true));    // twice: the second fails
  EXPECT_EQ(s->FileObject()->NumLocks(), 2);
  EXPECT_FALSE(s->LockRegion(101, 1, false));    // begins no lock
  EXPECT_TRUE(other->LockRegion(100, 1, false)); // removes [100, 109] whatever its length
  EXPECT_EQ(s->FileObject()->NumLocks(), 1);
  EXPECT_TRUE(s->LockRegion(100, 10, true));
  // Empty, negative and overflowing ranges are refused.
  EXPECT_FALSE(s->LockRegion(200, 0, true));
  EXPECT_FALSE(s->LockRegion(-5, 2, true));
  EXPECT_FALSE(s->LockRegion(INT64_MAX, 2, true));
  // Locks beyond any data, at the row-lock offsets.
  EXPECT_TRUE(s->LockRegion(mgr.MaximumLockedFileSize() + 1, 1, true));
  EXPECT_TRUE(s->LockRegion(mgr.MaximumLockedFileSize() + 2, 1, true));
  EXPECT_FALSE(s->LockRegion(mgr.MaximumLockedFileSize() + 1, 1, true));
}

TEST(FileManager, SizeLimitsAndKind) {
  TWYVMemoryFileManager mgr(nullptr);
  EXPECT_EQ(mgr.MaximumFileSize(), 2000000000);
  EXPECT_EQ(mgr.MaximumLockedFileSize(), 2000000000);
  EXPECT_TRUE(mgr.VirtualOnly());
  EXPECT_FALSE(mgr.ExclusiveFileAccess());
  EXPECT_TRUE(mgr.CaseInsensitive());
  EXPECT_TRUE(mgr.PathExists(u"anything"));
  EXPECT_TRUE(mgr.CreatePath(u"anything"));
  EXPECT_TRUE(mgr.DeletePath(u"anything"));
}

TEST(FileManager, SharedFileObjectWithOwnPositionsAndUseCounts) {
  TWYVMemoryFileManager mgr(nullptr);
  auto a = mgr.CreateFile(u"Data.WYVTbl", false, false, false);
  EXPECT_EQ(a->GetPosition(), 0);
  ASSERT_EQ(a->Write("hello world", 11), 11);
  EXPECT_EQ(a->GetPosition(), 11);
  auto b = mgr.OpenFile(u"DATA.wyvtbl", false, false, false);  // names ignore case here
  EXPECT_EQ(b->FileObject(), a->FileObject());
  EXPECT_EQ(a->FileObject()->UseCount(), 2);
  EXPECT_EQ(mgr.NumFiles(), 1);
  EXPECT_EQ(b->GetPosition(), 0);
  char buf[5] = {};
  ASSERT_EQ(b->Read(buf, 5), 5);
  EXPECT_EQ(std::string(buf, 5), "hello");
  ASSERT_EQ(a->Write("!", 1), 1);  // a continues at its own position
  EXPECT_EQ(ReadAll(*b), "hello world!");
  // A move relative to the current position starts from the stream's own.
  b->SetPosition(6);
  a->SetPosition(1);
  EXPECT_EQ(a->Seek(2, orCurrent), 3);
  EXPECT_EQ(b->Seek(-1, orCurrent), 5);
  EXPECT_EQ(a->Seek(-2, orEnd), 10);
  b.reset();
  EXPECT_EQ(a->FileObject()->UseCount(), 1);
}

TEST(FileManager, AccessDeniedMessagesAreExact) {
  TWYVMemoryFileManager mgr(nullptr);
  auto shared = mgr.CreateFile(u"cfg", false, false, false);
  EXPECT_EQ(FileErrorOf([&] { mgr.OpenFile(u"cfg", true, false, false); }),
            u"File manager error (Access denied to the file cfg)");
  EXPECT_EQ(FileErrorOf([&] { mgr.CreateFile(u"cfg", false, false, false); }),
            u"File manager error (Access denied to the file cfg)");
  try {
    mgr.OpenFile(u"CFG", true, false, false);
    FAIL() << "no error";
  } catch (const EWYVException& e) {
    EXPECT_EQ(e.Message(), u"Wyvern Error #600 File manager error (Access denied to the file CFG)");
  }
  auto ex = mgr.CreateFile(u"ex", true, false, false);
  EXPECT_TRUE(ex->Exclusive());
  EXPECT_EQ(FileErrorOf([&] { mgr.OpenFile(u"ex", false, false, false); }),
            u"File manager error (Access denied to the file ex)");
  EXPECT_EQ(shared->FileObject()->UseCount(), 1);  // nothing changed
  EXPECT_EQ(mgr.NumFiles(), 2);
}

TEST(FileManager, UnknownNamesInAVirtualManager) {
  TWYVMemoryFileManager mgr(nullptr);
  EXPECT_EQ(FileErrorOf([&] { mgr.OpenFile(u"nope", false, false, false); }),
            u"File manager error (File nope not found)");
  EXPECT_EQ(FileErrorOf([&] { mgr.RenameFile(u"nope", u"x"); }), u"File manager error (File nope not found)");
  EXPECT_EQ(FileErrorOf([&] { mgr.DeleteFile(u"nope"); }), u"File manager error (File nope not found)");
  EXPECT_EQ(mgr.NumFiles(), 0);
}

TEST(FileManager, RenameAndDelete) {
  TWYVMemoryFileManager mgr(nullptr);
  { mgr.CreateFile(u"b", false, false, false)->Write("B", 1); }
  auto open = mgr.CreateFile(u"a", false, false, false);
  open->Write("A", 1);
  EXPECT_EQ(FileErrorOf([&] { mgr.RenameFile(u"c", u"b"); }), u"File manager error (Access denied to the file b)");
  EXPECT_EQ(FileErrorOf([&] { mgr.RenameFile(u"b", u"a"); }), u"File manager error (Access denied to the file a)");
  EXPECT_EQ(FileErrorOf([&] { mgr.RenameFile(u"a", u"z"); }), u"File manager error (Access denied to the file a)");
  EXPECT_EQ(FileErrorOf([&] { mgr.DeleteFile(u"a"); }), u"File manager error (Access denied to the file a)");
  mgr.RenameFile(u"b", u"0first");
  EXPECT_FALSE(mgr.FileExists(u"b"));
  auto renamed = mgr.OpenFile(u"0FIRST", false, false, false);
  EXPECT_EQ(renamed->FileName(), u"0first");
  EXPECT_EQ(ReadAll(*renamed), "B");
  renamed.reset();
  EXPECT_EQ(NamesOf(mgr, u"*", true), (std::vector<std::u16string>{u"0first", u"a"}));  // still sorted
  mgr.DeleteFile(u"0first");
  EXPECT_FALSE(mgr.FileExists(u"0first"));
  EXPECT_EQ(mgr.NumFiles(), 1);
}

TEST(FileManager, QueriesAnswerFromTheTable) {
  TWYVMemoryFileManager mgr(nullptr);
  { mgr.CreateFile(u"db/Orders.WYVTbl", false, false, false)->Write("12345", 5); }
  { mgr.CreateFile(u"db/Orders.WYVIdx", false, false, false); }
  { mgr.CreateFile(u"db/Items.WYVTbl", false, false, false); }
  EXPECT_EQ(NamesOf(mgr, u"db/*.wyvtbl", false), (std::vector<std::u16string>{u"Items", u"Orders"}));
  EXPECT_EQ(NamesOf(mgr, u"db/Orders.*", true),
            (std::vector<std::u16string>{u"Orders.WYVIdx", u"Orders.WYVTbl"}));
  EXPECT_TRUE(mgr.FileExists(u"DB/ORDERS.WYVTBL"));
  EXPECT_FALSE(mgr.FileExists(u"db/Other.WYVTbl"));
  EXPECT_EQ(mgr.FileSize(u"db/Orders.WYVTbl"), 5);
  EXPECT_EQ(mgr.FileSize(u"missing"), 0);
  EXPECT_EQ(mgr.FileCreation(u"db/Orders.WYVTbl"), 0);
  EXPECT_EQ(mgr.FileModification(u"db/Orders.WYVTbl"), 0);
}

TEST(FileManager, MemoryFilesKeepContentsAndTemporaryOnesGo) {
  TWYVMemoryFileManager mgr(nullptr);
  {
    auto s = mgr.CreateFile(u"keep", false, false, false);
    s->Write("persist", 7);
  }
  EXPECT_EQ(mgr.NumFiles(), 1);
  {
    auto s = mgr.OpenFile(u"keep", false, true, false);
    EXPECT_TRUE(s->ReadOnly());
    EXPECT_EQ(s->GetPosition(), 0);
    EXPECT_EQ(ReadAll(*s), "persist");
  }
  {
    auto t = mgr.CreateFile(u"temp", false, true, false);
    EXPECT_TRUE(t->Temporary());
    t->Write("x", 1);
    EXPECT_EQ(mgr.NumFiles(), 2);
  }
  EXPECT_EQ(mgr.NumFiles(), 1);
  EXPECT_FALSE(mgr.FileExists(u"temp"));
  {
    auto s = mgr.CreateFile(u"keep", false, false, false);  // creating again empties it
    EXPECT_EQ(s->GetSize(), 0);
  }
}

TEST(FileManager, ClosedStreamsAnswerEmpty) {
  TWYVMemoryFileManager mgr(nullptr);
  auto s = mgr.CreateFile(u"f", false, false, false);
  s->Close();
  EXPECT_EQ(s->FileObject(), nullptr);
  EXPECT_EQ(s->Write("x", 1), -1);
  EXPECT_EQ(s->GetSize(), 0);
  EXPECT_FALSE(s->LockRegion(0, 1, true));
  auto again = mgr.OpenFile(u"f", true, false, false);  // no user is left
  EXPECT_EQ(again->FileObject()->UseCount(), 1);
}

TEST(MemoryFile, WriteAtTheBufferBoundary) {
  TWYVMemoryFileManager mgr(nullptr);
  auto s = mgr.CreateFile(u"m", false, false, false);
  s->SetPosition(16384);
  ASSERT_EQ(s->Write("z", 1), 1);
  TWYVMemoryFile& f = MemoryFileOf(*s);
  EXPECT_EQ(s->GetSize(), 16385);
  EXPECT_EQ(f.NumBuffers(), 2);
  EXPECT_EQ(f.TotalBufferSize(), 32768);
  std::vector<uint8_t> back(16385, 0xAA);
  s->SetPosition(0);
  ASSERT_EQ(s->Read(back.data(), 16385), 16385);
  EXPECT_EQ(back[16384], 'z');
  back.pop_back();
  EXPECT_EQ(back, std::vector<uint8_t>(16384, 0));
}

TEST(MemoryFile, ASmallFileHoldsASmallBufferThatGrowsWithItsBytesKept) {
  TWYVMemoryFileManager mgr(nullptr);
  auto s = mgr.CreateFile(u"m", false, false, false);
  TWYVMemoryFile& f = MemoryFileOf(*s);
  std::vector<uint8_t> written;
  // Each write appends; the buffers after it.
  struct Step {
    int32_t Bytes;
    int32_t NumBuffers;
    int64_t TotalBufferSize;
  };
  const Step steps[] = {{10, 1, 1024}, {1014, 1, 1024}, {1, 1, 2048}, {5000, 1, 8192}, {8000, 1, 16384},
                        {2359, 1, 16384}, {1, 2, 32768}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.Bytes);
    std::vector<uint8_t> more(size_t(step.Bytes));
    for (size_t i = 0; i < more.size(); ++i) more[i] = uint8_t(written.size() + i * 13);
    s->SetPosition(int64_t(written.size()));
    ASSERT_EQ(s->Write(more.data(), step.Bytes), step.Bytes);
    written.insert(written.end(), more.begin(), more.end());
    EXPECT_EQ(f.NumBuffers(), step.NumBuffers);
    EXPECT_EQ(f.TotalBufferSize(), step.TotalBufferSize);
    std::vector<uint8_t> back(written.size());
    s->SetPosition(0);
    ASSERT_EQ(s->Read(back.data(), int32_t(back.size())), int32_t(back.size()));
    EXPECT_EQ(back, written);
  }
  // Cut and grown again inside the small buffer: the gap reads as zeros.
  auto small = mgr.CreateFile(u"n", false, false, false);
  ASSERT_EQ(small->Write("abcdefgh", 8), 8);
  small->SetSize(2);
  small->SetPosition(1500);
  ASSERT_EQ(small->Write("z", 1), 1);
  std::string text(1501, 'x');
  small->SetPosition(0);
  ASSERT_EQ(small->Read(text.data(), 1501), 1501);
  EXPECT_EQ(text, "ab" + std::string(1498, '\0') + "z");
  EXPECT_EQ(MemoryFileOf(*small).TotalBufferSize(), 2048);
}

TEST(MemoryFile, AFileGivenItsSizeFirstStartsAtThatSize) {
  // A catalog's header is sized, then its body written after it: the buffer
  // starts at the size set (in steps of 64) and doubles from there, the
  // bytes kept and the gap zero.
  TWYVMemoryFileManager mgr(nullptr);
  auto s = mgr.CreateFile(u"m", false, false, false);
  TWYVMemoryFile& f = MemoryFileOf(*s);
  s->SetSize(56);
  EXPECT_EQ(f.TotalBufferSize(), 64);
  struct Step {
    int64_t At;
    int32_t Bytes;
    int64_t TotalBufferSize;
  };
  const Step steps[] = {{56, 8, 64}, {64, 100, 256}, {164, 900, 2048}, {16000, 400, 32768}};
  std::vector<uint8_t> expected(56, 0);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.At);
    std::vector<uint8_t> more(size_t(step.Bytes));
    for (size_t i = 0; i < more.size(); ++i) more[i] = uint8_t(step.At + int64_t(i) * 7 + 1);
    s->SetPosition(step.At);
    ASSERT_EQ(s->Write(more.data(), step.Bytes), step.Bytes);
    expected.resize(size_t(step.At), 0);
    expected.insert(expected.end(), more.begin(), more.end());
    EXPECT_EQ(f.TotalBufferSize(), step.TotalBufferSize);
    std::vector<uint8_t> back(expected.size());
    s->SetPosition(0);
    ASSERT_EQ(s->Read(back.data(), int32_t(back.size())), int32_t(back.size()));
    EXPECT_EQ(back, expected);
  }
}

TEST(MemoryFile, ReadsAcrossBuffersAndAtTheEnd) {
  TWYVMemoryFileManager mgr(nullptr);
  auto s = mgr.CreateFile(u"m", false, false, false);
  std::vector<uint8_t> data(40000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + i / 251);
  TWYVBytes bytes(data.begin(), data.end());
  ASSERT_EQ(s->Write(bytes, 0, int32_t(bytes.size())), 40000);
  TWYVBytes back(50000, 0);
  s->SetPosition(0);
  ASSERT_EQ(s->Read(back, 100, 40000), 40000);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin() + 100));
  TWYVMemoryFile& f = MemoryFileOf(*s);
  s->SetPosition(40000 - 10);
  EXPECT_EQ(s->Read(back, 0, 100), 10);
  EXPECT_EQ(s->GetPosition(), 40000);
  EXPECT_EQ(f.Position(), 40000);
  s->SetPosition(40001);
  EXPECT_EQ(s->Read(back, 0, 100), 0);
  EXPECT_EQ(s->GetPosition(), 40001);
  EXPECT_EQ(f.Position(), 40001);
}

TEST(MemoryFile, SizingKeepsBuffersUntilZero) {
  TWYVMemoryFileManager mgr(nullptr);
  auto s = mgr.CreateFile(u"m", false, false, false);
  s->SetSize(3 * 16384);
  TWYVMemoryFile& f = MemoryFileOf(*s);
  EXPECT_EQ(f.NumBuffers(), 3);
  s->SetPosition(200);
  s->SetSize(100);
  EXPECT_EQ(f.NumBuffers(), 3);
  EXPECT_EQ(s->GetSize(), 100);
  EXPECT_EQ(s->GetPosition(), 100);
  s->SetSize(0);
  EXPECT_EQ(f.NumBuffers(), 0);
  EXPECT_EQ(f.TotalBufferSize(), 0);
  EXPECT_THROW(s->SetSize(-1), EWYVGeneralException);
  EXPECT_THROW(s->SetSize(mgr.MaximumFileSize() + 1), EWYVGeneralException);
  EXPECT_EQ(s->GetSize(), 0);
}

TEST(MemoryFile, FailedSeeksAndNegativeWritesAreRefused) {
  TWYVMemoryFileManager mgr(nullptr);
  auto s = mgr.CreateFile(u"neg", false, false, false);
  ASSERT_EQ(s->Write("abcdef", 6), 6);
  s->SetPosition(2);
  EXPECT_EQ(FileErrorOf([&] { s->Seek(-1, orBeginning); }),
            u"File manager error (Cannot move the position in the file neg to -1)");
  EXPECT_NE(FileErrorOf([&] { s->Seek(-7, orEnd); }), u"");
  EXPECT_NE(FileErrorOf([&] { s->Seek(INT64_MAX, orCurrent); }), u"");
  EXPECT_NE(FileErrorOf([&] { s->SetPosition(-100); }), u"");
  EXPECT_EQ(s->GetPosition(), 2);  // the failed seeks moved nothing
  TWYVMemoryFile& f = MemoryFileOf(*s);
  EXPECT_EQ(f.Seek(-3, orBeginning), -1);
  EXPECT_EQ(f.Write("x", -1), -1);  // a negative count never moves the position back
  EXPECT_EQ(s->Write("x", -5), -1);
  TWYVBytes small(4, 0);
  EXPECT_EQ(s->Write(small, 2, 3), -1);  // outside the array
  EXPECT_EQ(s->Read(small, -1, 1), -1);
  EXPECT_EQ(s->GetPosition(), 2);
  EXPECT_EQ(s->GetSize(), 6);
  // A write whose end lies beyond the largest file is refused, not allocated.
  s->SetPosition(mgr.MaximumFileSize());
  EXPECT_EQ(s->Write("x", 1), -1);
  EXPECT_EQ(s->GetSize(), 6);
  EXPECT_EQ(f.NumBuffers(), 1);
  std::string text(6, '\0');
  s->SetPosition(0);
  EXPECT_EQ(s->Read(text.data(), 6), 6);
  EXPECT_EQ(text, "abcdef");
}

TEST(MemoryFile, LockedStreamContinuesFromTheFilePosition) {
  TWYVMemoryFileManager mgr(nullptr);
  auto s = mgr.CreateFile(u"log", false, false, false);
  s->Write("0123456789", 10);
  s->LockStream();
  s->LockStream();  // nests
  EXPECT_EQ(s->LockCount(), 2);
  s->Seek(4, orBeginning);
  char c[2] = {};
  EXPECT_EQ(s->Read(c, 2), 2);
  EXPECT_EQ(std::string(c, 2), "45");
  EXPECT_EQ(s->Read(c, 2), 2);
  EXPECT_EQ(std::string(c, 2), "67");
  s->UnlockStream();
  s->UnlockStream();
  s->UnlockStream();  // no effect without a lock
  EXPECT_EQ(s->LockCount(), 0);
}

TEST(MemoryFile, StreamsOfSeveralThreadsKeepTheirPositions) {
  TWYVMemoryFileManager mgr(nullptr);
  auto first = mgr.CreateFile(u"shared", false, false, false);
  first->SetSize(4 * 1000 * 8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&mgr, t] {
      auto s = mgr.OpenFile(u"shared", false, false, false);
      s->SetPosition(int64_t(t) * 8000);
      for (int i = 0; i < 1000; ++i) {
        int64_t v = int64_t(t) * 1000000 + i;
        s->Write(&v, 8);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < 4; ++t) {
    first->SetPosition(int64_t(t) * 8000);
    for (int i = 0; i < 1000; ++i) {
      int64_t v = -1;
      ASSERT_EQ(first->Read(&v, 8), 8);
      ASSERT_EQ(v, int64_t(t) * 1000000 + i);
    }
  }
  EXPECT_EQ(first->FileObject()->UseCount(), 1);
}

TEST(MemoryFile, GapAfterAShrinkReadsAsZero) {
  TWYVMemoryFileManager mgr(nullptr);
  auto s = mgr.CreateFile(u"gap", false, false, false);
  std::string full(20000, 'x');
  ASSERT_EQ(s->Write(full.data(), int32_t(full.size())), 20000);
  s->SetSize(10);
  EXPECT_EQ(MemoryFileOf(*s).NumBuffers(), 2);  // kept
  s->SetPosition(19000);
  ASSERT_EQ(s->Write("y", 1), 1);
  std::string back(19001, '?');
  s->SetPosition(0);
  ASSERT_EQ(s->Read(back.data(), 19001), 19001);
  EXPECT_EQ(back, std::string(10, 'x') + std::string(18990, '\0') + "y");
}

TEST(MemoryFile, BuffersGivenBackReadAsZeroInTheNextFiles) {
  // Full buffers of emptied or closed (temporary) files are kept for the
  // next files; none of their old bytes may show through, whichever way the
  // next file grows (written past its end, sized, its first buffer
  // filled, or written across new buffers).
  constexpr int32_t Bytes = 5 * 16384;
  const std::string old(size_t(Bytes), 'o');
  TWYVMemoryFileManager mgr(nullptr);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    {
      auto gone = mgr.CreateFile(u"gone", false, true, false);
      ASSERT_EQ(gone->Write(old.data(), Bytes), Bytes);
      auto emptied = mgr.CreateFile(u"emptied", false, true, false);
      ASSERT_EQ(emptied->Write(old.data(), Bytes), Bytes);
      emptied->SetSize(0);
    }
    auto written = mgr.CreateFile(u"written", false, true, false);
    written->SetPosition(Bytes - 1);
    ASSERT_EQ(written->Write("w", 1), 1);
    EXPECT_EQ(ReadAll(*written), std::string(size_t(Bytes - 1), '\0') + "w");
    auto sized = mgr.CreateFile(u"sized", false, true, false);
    sized->SetSize(Bytes);
    EXPECT_EQ(ReadAll(*sized), std::string(size_t(Bytes), '\0'));
    auto grown = mgr.CreateFile(u"grown", false, true, false);
    ASSERT_EQ(grown->Write("g", 1), 1);
    grown->SetSize(2 * 16384);
    EXPECT_EQ(ReadAll(*grown), "g" + std::string(size_t(2 * 16384 - 1), '\0'));
    // A write from inside one new buffer to inside the next: the bytes of
    // the new buffers before and after it are zero, also once sized past.
    auto spanning = mgr.CreateFile(u"spanning", false, true, false);
    const std::string middle(16384, 'm');
    spanning->SetPosition(16384 + 100);
    ASSERT_EQ(spanning->Write(middle.data(), 16384), 16384);
    spanning->SetSize(3 * 16384);
    EXPECT_EQ(ReadAll(*spanning), std::string(16384 + 100, '\0') + middle + std::string(16384 - 100, '\0'));
  }
}

TEST(MemoryFile, FilesGrowingTogetherKeepTheirBytesAndADroppedFileGivesItsBlocksBack) {
  // Full buffers come from blocks of 128 shared by every file: two files
  // growing buffer by buffer in turn take buffers of the same blocks. Each
  // must read back its own bytes, and the blocks whose buffers are all
  // free again must go back (to the process's kept large pages).
  TWYVMemoryFileManager mgr(nullptr);
  platform::ReleaseKeptLargePages();
  constexpr int32_t Buffers = 300;
  auto a = mgr.CreateFile(u"a", false, true, false);
  auto b = mgr.CreateFile(u"b", false, true, false);
  for (int32_t i = 0; i < Buffers; ++i) {
    const std::string bytesA(16384, char('a' + i % 26)), bytesB(16384, char('A' + i % 26));
    ASSERT_EQ(a->Write(bytesA.data(), 16384), 16384);
    ASSERT_EQ(b->Write(bytesB.data(), 16384), 16384);
  }
  std::vector<const uint8_t*> blocksA, blocksB;
  int64_t size = 0;
  ASSERT_EQ(MemoryFileOf(*a).BlocksInPlace(blocksA, size), 16384);
  ASSERT_EQ(MemoryFileOf(*b).BlocksInPlace(blocksB, size), 16384);
  std::vector<const uint8_t*> all = blocksA;
  all.insert(all.end(), blocksB.begin(), blocksB.end());
  std::sort(all.begin(), all.end());
  for (size_t i = 1; i < all.size(); ++i) ASSERT_GE(all[i] - all[i - 1], 16384) << "buffers overlap";
  const std::string textA = ReadAll(*a), textB = ReadAll(*b);
  for (int32_t i = 0; i < Buffers; ++i) {
    ASSERT_EQ(textA[size_t(i) * 16384 + 16383], char('a' + i % 26)) << i;
    ASSERT_EQ(textB[size_t(i) * 16384], char('A' + i % 26)) << i;
  }
  // 600 buffers fill at least four whole blocks; once both files are gone
  // none of them is held.
  const size_t kept = platform::KeptLargePages();
  a.reset();
  b.reset();
  EXPECT_GE(platform::KeptLargePages(), kept + 4);
  platform::ReleaseKeptLargePages();
}

TEST(MemoryFile, HeadViewCopiesTheFirstBytesAsTheyAreNow) {
  TWYVMemoryFileManager mgr(nullptr);
  auto s = mgr.CreateFile(u"head", false, false, false);
  TWYVMemoryFile& f = MemoryFileOf(*s);
  uint8_t got[4] = {};
  EXPECT_FALSE(f.ReadHeadView(got, 0, 4));  // empty file
  TWYVBytes bytes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  ASSERT_EQ(s->Write(bytes, 0, 10), 10);
  s->SetPosition(3);
  ASSERT_TRUE(f.ReadHeadView(got, 6, 4));
  EXPECT_EQ(std::vector<uint8_t>(got, got + 4), (std::vector<uint8_t>{7, 8, 9, 10}));
  EXPECT_EQ(f.Position(), 3);  // no position moved
  EXPECT_FALSE(f.ReadHeadView(got, 7, 4));  // past the end
  EXPECT_FALSE(f.ReadHeadView(got, -1, 4));
  EXPECT_FALSE(f.ReadHeadView(got, 0, 0));
  // A write through another stream shows at once.
  auto other = mgr.OpenFile(u"head", false, false, false);
  TWYVBytes changed = {0xAA, 0xBB};
  other->SetPosition(7);
  ASSERT_EQ(other->Write(changed, 0, 2), 2);
  ASSERT_TRUE(f.ReadHeadView(got, 6, 4));
  EXPECT_EQ(std::vector<uint8_t>(got, got + 4), (std::vector<uint8_t>{7, 0xAA, 0xBB, 10}));
  // Beyond the first buffer there is no view.
  s->SetSize(3 * WYV_MEMORY_FILE_BUFFER_SIZE);
  EXPECT_TRUE(f.ReadHeadView(got, WYV_MEMORY_FILE_BUFFER_SIZE - 4, 4));
  EXPECT_FALSE(f.ReadHeadView(got, WYV_MEMORY_FILE_BUFFER_SIZE - 2, 4));
}

TEST(MemoryFile, HeadViewCopyFollowsGrowthRewritesAndEmptying) {
  TWYVMemoryFileManager mgr(nullptr);
  auto s = mgr.CreateFile(u"view", false, false, false);
  TWYVMemoryFile& f = MemoryFileOf(*s);
  uint8_t copy[4] = {};
  // Nothing to copy before the file holds the bytes asked for.
  EXPECT_FALSE(f.ReadHeadView(copy, 0, 4));
  ASSERT_EQ(s->Write("abcdef", 6), 6);
  ASSERT_TRUE(f.ReadHeadView(copy, 2, 4));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(copy), 4), "cdef");
  EXPECT_FALSE(f.ReadHeadView(copy, 4, 4));  // past the end
  EXPECT_FALSE(f.ReadHeadView(copy, -1, 2));
  EXPECT_FALSE(f.ReadHeadView(nullptr, 0, 2));
  // The copy follows growth (the first buffer replaced), rewrites and
  // emptying.
  std::string big(2 * WYV_MEMORY_FILE_BUFFER_SIZE, 'x');
  s->SetPosition(6);
  ASSERT_EQ(s->Write(big.data(), int32_t(big.size())), int32_t(big.size()));
  s->SetPosition(1);
  ASSERT_EQ(s->Write("Z", 1), 1);
  ASSERT_TRUE(f.ReadHeadView(copy, 0, 4));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(copy), 4), "aZcd");
  ASSERT_TRUE(f.ReadHeadView(copy, WYV_MEMORY_FILE_BUFFER_SIZE - 4, 4));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(copy), 4), "xxxx");
  EXPECT_FALSE(f.ReadHeadView(copy, WYV_MEMORY_FILE_BUFFER_SIZE - 2, 4));  // beyond the first buffer
  s->SetSize(0);
  EXPECT_FALSE(f.ReadHeadView(copy, 0, 1));
}

// The lasting view is a copy of the first bytes that every change of them
// keeps current, wherever the buffers move; made before or after the bytes.
TEST(MemoryFile, HeadViewBytesFollowWritesGrowthCutsAndEmptying) {
  TWYVMemoryFileManager mgr(nullptr);
  for (const bool madeFirst : {true, false}) {
    SCOPED_TRACE(madeFirst ? "view made on the empty file" : "view made after the first write");
    auto s = mgr.CreateFile(madeFirst ? u"lasting1" : u"lasting2", false, false, false);
    TWYVMemoryFile& f = MemoryFileOf(*s);
    EXPECT_EQ(f.HeadViewBytes(0), nullptr);
    EXPECT_EQ(f.HeadViewBytes(MemoryFileHeadViewSize + 1), nullptr);
    const volatile uint8_t* view = madeFirst ? f.HeadViewBytes(8) : nullptr;
    ASSERT_EQ(s->Write("abcdef", 6), 6);
    if (!madeFirst) view = f.HeadViewBytes(8);
    ASSERT_NE(view, nullptr);
    const auto text = [&](int32_t From, int32_t Count) {
      std::string out;
      for (int32_t i = From; i < From + Count; ++i) out += char(view[i]);
      return out;
    };
    EXPECT_EQ(text(0, 8), std::string("abcdef\0\0", 8));
    // The first buffer replaced as the file grows past it: same view.
    std::string big(2 * WYV_MEMORY_FILE_BUFFER_SIZE, 'x');
    ASSERT_EQ(s->Write(big.data(), int32_t(big.size())), int32_t(big.size()));
    EXPECT_EQ(f.HeadViewBytes(MemoryFileHeadViewSize), view);
    EXPECT_EQ(text(0, 8), "abcdefxx");
    EXPECT_EQ(text(MemoryFileHeadViewSize - 2, 2), "xx");
    // A write through another stream, one across the view's end.
    auto other = mgr.OpenFile(madeFirst ? u"lasting1" : u"lasting2", false, false, false);
    other->SetPosition(1);
    ASSERT_EQ(other->Write("Z", 1), 1);
    other->SetPosition(MemoryFileHeadViewSize - 1);
    ASSERT_EQ(other->Write("YY", 2), 2);
    EXPECT_EQ(text(0, 3), "aZc");
    EXPECT_EQ(text(MemoryFileHeadViewSize - 1, 1), "Y");
    // A cut clears what it cuts off; a write past a new end leaves zeros.
    s->SetSize(3);
    EXPECT_EQ(text(0, 6), std::string("aZc\0\0\0", 6));
    s->SetPosition(5);
    ASSERT_EQ(s->Write("q", 1), 1);
    EXPECT_EQ(text(0, 6), std::string("aZc\0\0q", 6));
    // Emptied (cut to 0, or made new): zeros.
    s->SetSize(0);
    EXPECT_EQ(text(0, 6), std::string(6, '\0'));
    ASSERT_EQ(s->Write("k", 1), 1);
    EXPECT_EQ(text(0, 2), std::string("k\0", 2));
    std::unique_ptr<TWYVFileStream> fresh = f.CreateNew();
    EXPECT_EQ(text(0, 2), std::string(2, '\0'));
  }
}

// The blocks handed out in place: none while the file fits in its first
// buffer (which moves as it grows); then every full buffer, whose bytes a
// write through any stream changes where they lie. The layout changes when
// blocks move, are freed or lose bytes to a cut, never for a write or an
// append (the blocks held stay where they were).
TEST(MemoryFile, BlocksInPlaceHoldTheBytesAndTheLayoutChangesWhenTheyMoveOrGo) {
  TWYVMemoryFileManager mgr(nullptr);
  auto s = mgr.CreateFile(u"inplace", false, false, false);
  TWYVMemoryFile& f = MemoryFileOf(*s);
  const std::atomic<uint32_t>* layout = f.BlockLayout();
  ASSERT_NE(layout, nullptr);
  const auto seen = [&] { return layout->load(std::memory_order_relaxed); };
  std::vector<const uint8_t*> blocks{reinterpret_cast<const uint8_t*>(1)};
  int64_t size = -1;
  EXPECT_EQ(f.BlocksInPlace(blocks, size), 0);  // empty
  EXPECT_TRUE(blocks.empty());
  ASSERT_EQ(s->Write("abc", 3), 3);
  EXPECT_EQ(f.BlocksInPlace(blocks, size), 0);  // one small first buffer
  uint32_t last = seen();
  // Grown past one buffer: the first buffer moved.
  std::string big(WYV_MEMORY_FILE_BUFFER_SIZE + 100, 'x');
  ASSERT_EQ(s->Write(big.data(), int32_t(big.size())), int32_t(big.size()));
  EXPECT_NE(seen(), last);
  last = seen();
  ASSERT_EQ(f.BlocksInPlace(blocks, size), WYV_MEMORY_FILE_BUFFER_SIZE);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(size, 3 + int64_t(big.size()));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(blocks[0]), 4), "abcx");
  // A write through another stream changes the bytes in place; appends
  // add blocks and leave the ones held where they were.
  auto other = mgr.OpenFile(u"inplace", false, false, false);
  other->SetPosition(WYV_MEMORY_FILE_BUFFER_SIZE - 1);
  ASSERT_EQ(other->Write("QR", 2), 2);
  EXPECT_EQ(blocks[0][WYV_MEMORY_FILE_BUFFER_SIZE - 1], 'Q');
  EXPECT_EQ(blocks[1][0], 'R');
  const std::vector<const uint8_t*> held = blocks;
  std::string more(40 * WYV_MEMORY_FILE_BUFFER_SIZE, 'y');
  ASSERT_EQ(other->Write(more.data(), int32_t(more.size())), int32_t(more.size()));
  other->SetSize(other->GetSize() + 5 * WYV_MEMORY_FILE_BUFFER_SIZE);
  EXPECT_EQ(seen(), last);
  ASSERT_EQ(f.BlocksInPlace(blocks, size), WYV_MEMORY_FILE_BUFFER_SIZE);
  ASSERT_GT(blocks.size(), 40u);
  EXPECT_TRUE(std::equal(held.begin(), held.end(), blocks.begin()));
  // A cut (the blocks stay, bytes go), emptying and a new file: changed.
  struct Change {
    const char* Name;
    std::function<void()> Do;
  };
  const Change changes[] = {
      {"cut", [&] { s->SetSize(WYV_MEMORY_FILE_BUFFER_SIZE + 7); }},
      {"cut to nothing", [&] { s->SetSize(0); }},
      {"made new", [&] { std::unique_ptr<TWYVFileStream> fresh = f.CreateNew(); }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.Name);
    ASSERT_EQ(s->Write(more.data(), int32_t(more.size())), int32_t(more.size()));
    last = seen();
    c.Do();
    EXPECT_NE(seen(), last);
  }
}

// A discarded range gives back the full buffers wholly inside it (never
// the first), which read as zeros while the bytes around them stay; the
// size stays, the blocks are not handed out in place while one is missing,
// and a write into a discarded buffer takes a cleared one again.
TEST(MemoryFile, ADiscardedRangeGivesBackItsWholeBuffersAndReadsAsZeros) {
  constexpr int64_t B = WYV_MEMORY_FILE_BUFFER_SIZE;
  TWYVMemoryFileManager mgr(nullptr);
  auto s = mgr.CreateFile(u"discard", false, false, false);
  TWYVMemoryFile& f = MemoryFileOf(*s);
  std::string bytes(size_t(10 * B - 100), '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char('a' + i % 23);
  ASSERT_EQ(s->Write(bytes.data(), int32_t(bytes.size())), int32_t(bytes.size()));
  ASSERT_EQ(f.HeldBuffers(), 10);
  const int64_t pooled = TWYVMemoryFile::PooledBuffers();
  const uint32_t layout = f.BlockLayout()->load(std::memory_order_relaxed);
  struct Case {
    const char* Name;
    int64_t Offset, Length;
    int32_t Given;  // buffers given back by this call
  };
  const Case cases[] = {
      {"within one buffer", B + 10, B - 20, 0},
      {"buffers 2 to 4, the neighbours partly", B + 100, 4 * B, 3},
      {"again", 2 * B, 3 * B, 0},
      {"the first never", 0, B + 10, 0},
      {"the last, past the end", 9 * B, 5 * B, 1},
      {"nothing", 6 * B, 0, 0},
      {"negative", -B, 3 * B, 0},
  };
  int32_t held = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    f.Discard(c.Offset, c.Length);
    held -= c.Given;
    EXPECT_EQ(f.HeldBuffers(), held);
    EXPECT_EQ(TWYVMemoryFile::PooledBuffers(), pooled - (10 - held));
  }
  EXPECT_NE(f.BlockLayout()->load(std::memory_order_relaxed), layout);
  EXPECT_EQ(s->GetSize(), int64_t(bytes.size()));
  std::vector<const uint8_t*> blocks;
  int64_t size = 0;
  EXPECT_EQ(f.BlocksInPlace(blocks, size), 0);
  std::string expected = bytes;
  std::fill(expected.begin() + 2 * B, expected.begin() + 5 * B, '\0');
  std::fill(expected.begin() + 9 * B, expected.end(), '\0');
  EXPECT_TRUE(ReadAll(*s) == expected);
  // Written again: a cleared buffer, the write's bytes in it.
  s->SetPosition(3 * B + 5);
  ASSERT_EQ(s->Write("new", 3), 3);
  EXPECT_EQ(f.HeldBuffers(), 7);
  expected.replace(size_t(3 * B + 5), 3, "new");
  EXPECT_TRUE(ReadAll(*s) == expected);
  // Cut and grown again: the bytes cut off read as zero where buffers stay.
  s->SetSize(2 * B + 1);
  s->SetSize(4 * B);
  expected.resize(size_t(2 * B + 1));
  expected.resize(size_t(4 * B), '\0');
  EXPECT_TRUE(ReadAll(*s) == expected);
  s->SetPosition(2 * B);
  ASSERT_EQ(s->Write("xy", 2), 2);
  s->SetPosition(4 * B);
  ASSERT_EQ(s->Write("zz", 2), 2);
  expected.replace(size_t(2 * B), 2, "xy");
  expected += "zz";
  EXPECT_TRUE(ReadAll(*s) == expected);
  // Emptied: everything back, the blocks in place again once it grows.
  s->SetSize(0);
  EXPECT_EQ(f.HeldBuffers(), 0);
  EXPECT_EQ(TWYVMemoryFile::PooledBuffers(), pooled - 10);
  ASSERT_EQ(s->Write(bytes.data(), int32_t(bytes.size())), int32_t(bytes.size()));
  EXPECT_EQ(f.BlocksInPlace(blocks, size), int32_t(B));
  EXPECT_EQ(blocks.size(), 10u);
}

// Ours and Base (the files "ours" and "base" of Mgr) agree on their
// position, size and bytes; both are closed and deleted after.
template <typename S>
void ExpectAlikeThenDrop(TWYVMemoryFileManager& Mgr, S& Ours, S& Base) {
  EXPECT_EQ(MemoryFileOf(*Ours).Position(), MemoryFileOf(*Base).Position());
  EXPECT_EQ(MemoryFileOf(*Ours).GetFileSize(), MemoryFileOf(*Base).GetFileSize());
  EXPECT_EQ(ReadAll(*Ours), ReadAll(*Base));
  Ours.reset();
  Base.reset();
  Mgr.DeleteFile(u"ours");
  Mgr.DeleteFile(u"base");
}

// A memory file writes spans each at its own offset with its section taken
// once; every answer (count, bytes, position, size) is the base file's,
// which writes span by span. Each case runs on two files filled alike.
TEST(MemoryFile, SpansAtTheirOwnOffsetsAnswerAsTheBaseFileDoes) {
  struct TCase {
    const char* Name;
    std::vector<std::pair<int64_t, int64_t>> Spans;  // offset, length (-1: no buffer, one byte)
  };
  const int64_t fill = 20000;  // past the first 16 KiB buffer
  const int64_t edge = WYV_MEMORY_FILE_BUFFER_SIZE;
  const std::vector<TCase> cases = {
      {"scattered, in order", {{100, 27}, {400, 27}, {4096, 27}, {19000, 27}}},
      {"out of order, a later span over an earlier one", {{5000, 60}, {300, 10}, {5030, 60}}},
      {"across the buffer boundary", {{edge - 10, 27}, {edge + 50, 27}}},
      {"up to the end, past it and past a gap", {{fill - 10, 27}, {fill + 4000, 27}, {3 * edge, 5}}},
      {"an empty span", {{10, 0}, {20, 5}}},
      {"a negative offset after a written span", {{10, 5}, {-1, 5}, {30, 5}}},
      {"a span without its buffer", {{10, 5}, {20, -1}, {30, 5}}},
      {"no span", {}},
  };
  TWYVMemoryFileManager mgr(nullptr);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto ours = mgr.CreateFile(u"ours", false, false, false);
    auto base = mgr.CreateFile(u"base", false, false, false);
    FillAlike(*ours, *base, fill);
    TWYVMemoryFile& o = MemoryFileOf(*ours);
    TWYVMemoryFile& b = MemoryFileOf(*base);
    std::vector<std::vector<uint8_t>> bytes;
    std::vector<platform::WriteSpan> spans;
    std::vector<int64_t> offsets;
    for (size_t k = 0; k < c.Spans.size(); ++k) {
      const auto [offset, length] = c.Spans[k];
      bytes.emplace_back(size_t(std::max<int64_t>(length, 0)), uint8_t(0xA0 + k));
      spans.push_back(length < 0 ? platform::WriteSpan{nullptr, 1} : platform::WriteSpan{bytes.back().data(), length});
      offsets.push_back(offset);
    }
    const int64_t got = o.WriteSpansAt(spans.data(), offsets.data(), int32_t(spans.size()));
    const int64_t expected = b.TWYVFile::WriteSpansAt(spans.data(), offsets.data(), int32_t(spans.size()));
    EXPECT_EQ(got, expected);
    ExpectAlikeThenDrop(mgr, ours, base);
  }
}

// A memory file reads and writes spans from an offset with its section taken
// once (a write's checks and new buffers once for all its spans); every
// answer (bytes, count, position, size, the head view) is the base file's,
// which seeks and moves span by span. Each case runs both on two files
// filled alike.
TEST(MemoryFile, SpansFromAnOffsetAnswerAsTheBaseFileDoes) {
  struct TCase {
    const char* Name;
    int64_t Offset;
    std::vector<int64_t> Lengths;  // -1: a span without a buffer, one byte
    bool Discarded = false;        // the second buffer given back first
    bool HeadView = false;         // the head view looked at first
  };
  const int64_t fill = 20000;  // past the first 16 KiB buffer
  // A flush of scattered rows: many small spans that grow the file by
  // several buffers.
  const std::vector<int64_t> rows(120, 700);
  const std::vector<TCase> cases = {
      {"inside the first buffer", 100, {60, 0, 60}},
      {"across the buffer boundary", WYV_MEMORY_FILE_BUFFER_SIZE - 30, {40, 40}},
      {"up to the end and past it", fill - 50, {30, 100}},
      {"past the end, leaving a gap", fill + 5000, {70}},
      {"at a negative offset", -1, {10}},
      {"a span without its buffer", 10, {10, -1, 10}},
      {"many spans growing the file by buffers", fill - 10, rows},
      {"into a buffer given back", WYV_MEMORY_FILE_BUFFER_SIZE + 100, {50, 50}, /*Discarded=*/true},
      {"across the head view's end", MemoryFileHeadViewSize - 20, {15, 15}, false, /*HeadView=*/true},
  };
  TWYVMemoryFileManager mgr(nullptr);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    for (const bool write : {true, false}) {
      SCOPED_TRACE(write ? "write" : "read");
      auto ours = mgr.CreateFile(u"ours", false, false, false);
      auto base = mgr.CreateFile(u"base", false, false, false);
      FillAlike(*ours, *base, fill);
      TWYVMemoryFile& o = MemoryFileOf(*ours);
      TWYVMemoryFile& b = MemoryFileOf(*base);
      if (c.Discarded) {
        o.Discard(WYV_MEMORY_FILE_BUFFER_SIZE, WYV_MEMORY_FILE_BUFFER_SIZE);
        b.Discard(WYV_MEMORY_FILE_BUFFER_SIZE, WYV_MEMORY_FILE_BUFFER_SIZE);
        ASSERT_EQ(o.HeldBuffers(), 1);
      }
      const volatile uint8_t* oursView = c.HeadView ? o.HeadViewBytes(MemoryFileHeadViewSize) : nullptr;
      const volatile uint8_t* baseView = c.HeadView ? b.HeadViewBytes(MemoryFileHeadViewSize) : nullptr;
      std::vector<std::vector<uint8_t>> oursBytes, baseBytes;
      for (size_t k = 0; k < c.Lengths.size(); ++k) {
        const size_t n = size_t(std::max<int64_t>(c.Lengths[k], 0));
        oursBytes.emplace_back(n, uint8_t(0xA0 + k));
        baseBytes.emplace_back(n, uint8_t(0xA0 + k));
      }
      const auto spansOf = [&](auto Span, std::vector<std::vector<uint8_t>>& Bytes) {
        std::vector<decltype(Span)> spans;
        for (size_t k = 0; k < c.Lengths.size(); ++k) {
          if (c.Lengths[k] < 0)
            spans.push_back({nullptr, 1});
          else
            spans.push_back({Bytes[k].data(), c.Lengths[k]});
        }
        return spans;
      };
      int32_t got = 0, expected = 0;
      if (write) {
        const auto oursSpans = spansOf(platform::WriteSpan{}, oursBytes);
        const auto baseSpans = spansOf(platform::WriteSpan{}, baseBytes);
        got = o.WriteScatteredAt(oursSpans.data(), int32_t(oursSpans.size()), c.Offset);
        expected = b.TWYVFile::WriteScatteredAt(baseSpans.data(), int32_t(baseSpans.size()), c.Offset);
      } else {
        const auto oursSpans = spansOf(platform::ReadSpan{}, oursBytes);
        const auto baseSpans = spansOf(platform::ReadSpan{}, baseBytes);
        got = o.ReadScatteredAt(oursSpans.data(), int32_t(oursSpans.size()), c.Offset);
        expected = b.TWYVFile::ReadScatteredAt(baseSpans.data(), int32_t(baseSpans.size()), c.Offset);
      }
      EXPECT_EQ(got, expected);
      EXPECT_EQ(oursBytes, baseBytes);
      EXPECT_EQ(o.HeldBuffers(), b.HeldBuffers());
      if (c.HeadView) {
        ASSERT_NE(oursView, nullptr);
        ASSERT_NE(baseView, nullptr);
        for (int32_t i = 0; i < MemoryFileHeadViewSize; ++i) {
          ASSERT_EQ(oursView[i], baseView[i]) << i;
        }
        if (write) {
          EXPECT_EQ(oursView[MemoryFileHeadViewSize - 1], 0xA1);
        }
      }
      ExpectAlikeThenDrop(mgr, ours, base);
    }
  }
}
