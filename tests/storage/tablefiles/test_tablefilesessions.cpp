// Two sessions on one table file: change detection through the update
// counter, and two sessions in threads writing and reading under the
// table's object locks (stood in for by a mutex).
#include <atomic>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "engine/foundation/files/wyvosfile.h"
#include "storage/tablefiletestsupport.h"
#include "tests/support/files.h"

namespace wyv::teststorage {
namespace {

class TableFileSessionsTest : public ::testing::Test {
 protected:
  TableFileSessionsTest() : FOwnerA(FFiles, FromUtf8(FDir.Path())), FOwnerB(FFiles, FromUtf8(FDir.Path())) {}

  testfiles::TempDirectory FDir;
  TWYVOSFileManager FFiles{nullptr};
  FakeOwner FOwnerA;
  FakeOwner FOwnerB;
};

TEST_F(TableFileSessionsTest, AnotherSessionsWriteIsFoundOnceAndDropsTheCache) {
  PlainFileManager a(&FOwnerA);
  a.CreateAndOpen();
  AppendBuffers(a, 4, 0);
  PlainFileManager b(&FOwnerB);
  b.Open();
  bool changes = false;
  b.PutBuffer(b.GetBuffer(1, true, 1, 2, changes));  // B caches 1 and 2
  EXPECT_EQ(b.BufferCount(), 2);
  EXPECT_FALSE(b.CheckForChanges());

  TWYVTableFileBuffer* ab = a.GetBuffer(3, false, 0, 0, changes);
  FillBuffer(*ab, 0x33);
  a.PutBuffer(ab);
  a.WriteHeader(false);

  EXPECT_TRUE(b.CheckForChanges());
  EXPECT_EQ(b.BufferCount(), 0);
  EXPECT_EQ(b.UpdateCounter(), a.UpdateCounter());
  EXPECT_FALSE(b.CheckForChanges());
  TWYVTableFileBuffer* bb = b.GetBuffer(3, false, 0, 0, changes);
  EXPECT_EQ(bb->BufferStream().Memory()[8], uint8_t(0x33 + 8));
  b.PutBuffer(bb);
}

TEST_F(TableFileSessionsTest, AMissAfterAnotherSessionsWriteReportsFoundChanges) {
  PlainFileManager a(&FOwnerA);
  a.CreateAndOpen();
  AppendBuffers(a, 4, 0);
  PlainFileManager b(&FOwnerB);
  b.Open();
  bool changes = false;
  b.PutBuffer(b.GetBuffer(1, false, 0, 0, changes));
  AppendBuffers(a, 1, 0);
  // A hit needs no check; a miss runs the table's change check first.
  b.PutBuffer(b.GetBuffer(1, false, 0, 0, changes));
  EXPECT_FALSE(changes);
  EXPECT_EQ(b.GetBuffer(2, false, 0, 0, changes), nullptr);
  EXPECT_TRUE(changes);
  EXPECT_EQ(b.NextNumber(), 6);  // the header was refreshed
  TWYVTableFileBuffer* again = b.GetBuffer(2, false, 0, 0, changes);
  EXPECT_FALSE(changes);
  EXPECT_NE(again, nullptr);
  b.PutBuffer(again);
}

TEST_F(TableFileSessionsTest, TwoSessionsInThreadsWriteAndReadOneFile) {
  {
    PlainFileManager setup(&FOwnerA);
    setup.CreateAndOpen();
    for (int32_t n = 1; n <= 8; ++n) {
      bool changes = false;
      TWYVTableFileBuffer* b = setup.GetBuffer(n, false, 0, 0, changes);
      std::memset(b->BufferStream().Memory() + 4, 0xC0 + n, 60);
      b->SetModified(true);
      setup.PutBuffer(b);
    }
    setup.WriteHeader(false);
  }
  std::mutex tableLock;  // the table's write and read locks between the sessions
  std::atomic<bool> failed{false};
  constexpr int kRounds = 150;
  std::thread writer([&] {
    try {
      PlainFileManager m(&FOwnerA);
      m.Open();
      for (int i = 1; i <= kRounds; ++i) {
        std::lock_guard<std::mutex> guard(tableLock);
        m.StartWriting();
        bool changes = false;
        const int32_t n = i % 3 == 0 ? m.NextNumber() : (i % 8) + 1;
        TWYVTableFileBuffer* b = m.GetBuffer(n, true, 1, 4, changes);
        if (b == nullptr) continue;
        std::memset(b->BufferStream().Memory() + 4, i & 0xFF, 60);
        b->SetModified(true);
        m.PutBuffer(b);
        m.WriteHeader(false);
      }
      m.Close();
    } catch (...) {
      failed = true;
    }
  });
  std::thread reader([&] {
    try {
      PlainFileManager m(&FOwnerB);
      m.Open();
      for (int i = 0; i < kRounds; ++i) {
        std::lock_guard<std::mutex> guard(tableLock);
        m.CheckForChanges();
        for (int32_t n = 1; n <= m.LastNumber(); ++n) {
          bool changes = false;
          TWYVTableFileBuffer* b = m.GetBuffer(n, true, 1, 8, changes);
          if (b == nullptr) break;
          // Every buffer was written whole: all its bytes agree.
          const uint8_t* p = b->BufferStream().Memory();
          for (int k = 5; k < 64; ++k)
            if (p[k] != p[4]) failed = true;
          m.PutBuffer(b);
        }
      }
      m.Close();
    } catch (...) {
      failed = true;
    }
  });
  writer.join();
  reader.join();
  EXPECT_FALSE(failed);
  PlainFileManager check(&FOwnerA);
  check.Open();
  EXPECT_EQ(check.NextNumber(), 9 + kRounds / 3);
  EXPECT_EQ(check.UpdateCounter(), 2 + kRounds);
}


// Two sessions of one file manager on one table: A made the file with two
// buffers and wrote its header, B opened it after.
struct TwoSessionsOnOneFile {
  TwoSessionsOnOneFile(TWYVFileManager& Files, const std::string& Dir)
      : OwnerA(Files, FromUtf8(Dir)), OwnerB(Files, FromUtf8(Dir)), A(&OwnerA), B(&OwnerB) {
    A.CreateAndOpen();
    AppendBuffers(A, 2, 0);
    A.WriteHeader(false);
    B.Open();
  }
  FakeOwner OwnerA, OwnerB;
  PlainFileManager A, B;
};

// The look at the header without a lock that spares a read its lock: on
// disk through the file's mapped view, in memory through the file's copy of
// its first bytes. It sees another session's written header, and nothing
// once the change was read.
TEST(TableFileHeaderLook, SeesAnotherSessionsWriteOnDiskAndInMemory) {
  testfiles::TempDirectory dir;
  TWYVOSFileManager disk{nullptr};
  TWYVMemoryFileManager memory{nullptr};
  for (TWYVFileManager* files : {static_cast<TWYVFileManager*>(&disk), static_cast<TWYVFileManager*>(&memory)}) {
    SCOPED_TRACE(files == &disk ? "on disk" : "in memory");
    TwoSessionsOnOneFile s(*files, dir.Path());
    PlainFileManager& a = s.A;
    PlainFileManager& b = s.B;
    EXPECT_FALSE(b.CheckForChanges());
    EXPECT_FALSE(b.HeaderMayHaveChanged());
    bool changes = false;
    TWYVTableFileBuffer* ab = a.GetBuffer(1, false, 0, 0, changes);
    FillBuffer(*ab, 0x21);
    a.PutBuffer(ab);
    a.WriteHeader(false);
    EXPECT_TRUE(b.HeaderMayHaveChanged());
    EXPECT_TRUE(b.CheckForChanges());
    EXPECT_FALSE(b.HeaderMayHaveChanged());
  }
}

// The look races another thread's header writes to a memory file (the
// copy's bytes are stored and loaded as atomics, which the thread
// sanitizer checks): meanwhile it may answer either way; once the writer
// is joined it sees the last write, and nothing after the change is read.
TEST(TableFileHeaderLook, RacesAnotherThreadsHeaderWritesInMemory) {
  testfiles::TempDirectory dir;
  TWYVMemoryFileManager memory{nullptr};
  TwoSessionsOnOneFile s(memory, dir.Path());
  PlainFileManager& a = s.A;
  PlainFileManager& b = s.B;
  EXPECT_FALSE(b.HeaderMayHaveChanged());
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 200; ++i) {
      bool changes = false;
      TWYVTableFileBuffer* ab = a.GetBuffer(1 + i % 2, false, 0, 0, changes);
      FillBuffer(*ab, uint8_t(i));
      a.PutBuffer(ab);
      a.WriteHeader(false);
    }
    done = true;
  });
  // At least one look, also when the writer is done before this thread
  // runs (a machine of one or two cores).
  do {
    b.HeaderMayHaveChanged();
  } while (!done);
  writer.join();
  EXPECT_TRUE(b.HeaderMayHaveChanged());
  EXPECT_TRUE(b.CheckForChanges());
  EXPECT_FALSE(b.HeaderMayHaveChanged());
}

// On disk the first looks of an opening read the counter's bytes and map
// nothing: a table opened for one statement looks a few times, and a view
// mapped for them was unmapped at the close. The look after them maps the
// view that the later ones read; every look sees another session's write.
TEST(TableFileHeaderLook, OnDiskTheFirstLooksOfAnOpeningMapNoView) {
  testfiles::TempDirectory dir;
  TWYVOSFileManager disk{nullptr};
  TwoSessionsOnOneFile s(disk, dir.Path());
  const int64_t before = TWYVOSFile::HeadViewsMapped();
  const auto writeA = [&s] {
    bool changes = false;
    TWYVTableFileBuffer* ab = s.A.GetBuffer(1, false, 0, 0, changes);
    FillBuffer(*ab, 0x42);
    s.A.PutBuffer(ab);
    s.A.WriteHeader(false);
  };
  // The looks that read the bytes, the last with a write before it.
  for (int32_t look = 1; look <= HeadLooksBeforeView; ++look) {
    SCOPED_TRACE(look);
    const bool write = look == HeadLooksBeforeView;
    if (write) writeA();
    EXPECT_EQ(s.B.HeaderMayHaveChanged(), write);
    EXPECT_EQ(TWYVOSFile::HeadViewsMapped() - before, 0);
  }
  struct Step {
    const char* What;
    bool WriteFirst;   // A writes its header before the look
    bool CheckFirst;   // B reads the changed header before the look
    bool ReopenFirst;  // B closes and opens again before the look
    bool Changed;      // what the look answers
    int64_t Mapped;    // views mapped since the start
  };
  const Step steps[] = {
      {"the view mapped", false, false, false, true, 1},
      {"through the view, the change read", false, true, false, false, 1},
      {"through the view, another write", true, false, false, true, 1},
      {"a new opening reads, the file's view kept by A", true, false, true, false, 1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.What);
    if (step.WriteFirst) writeA();
    if (step.CheckFirst) {
      EXPECT_TRUE(s.B.CheckForChanges());
    }
    if (step.ReopenFirst) {
      s.B.Close();
      s.B.Open();
    }
    EXPECT_EQ(s.B.HeaderMayHaveChanged(), step.Changed);
    EXPECT_EQ(TWYVOSFile::HeadViewsMapped() - before, step.Mapped);
  }
}

}  // namespace
}  // namespace wyv::teststorage
