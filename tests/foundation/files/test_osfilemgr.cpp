/*
 * Tests the disk file manager and its streams against real files, with the memory manager
 * alongside where both must behave alike. Streams opened by one manager on one name share a file
 * object, while each keeps its own position; a second manager or a child process stands for an
 * independent user of the file. The tests follow that split through sharing, region locks,
 * renaming, deletion and positioned reads and writes. Child processes are used because some rules,
 * such as locks vanishing with their holder, show only between processes.
 */
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/wyverror.h"
#include "engine/foundation/streams/wyvfilestream.h"
#include "engine/foundation/files/wyvmemfilemgr.h"
#include "engine/foundation/text/wyvstringslist.h"
#include "engine/foundation/files/wyvosfile.h"
#include "engine/foundation/files/wyvosfilemgr.h"
#include "engine/foundation/text/wyvutf8.h"
#include "platform/wyvfiles.h"
#include "tests/foundation/filetestsupport.h"
#include "tests/support/files.h"
#include "tests/support/processes.h"

using namespace wyv;
using wyv::testfiles::FileErrorOf;
using wyv::testfiles::NamesOf;

namespace {

std::u16string U(const std::string& Text) { return FromUtf8(Text); }

// Expected messages take the system's part from the same function as the engine, so they do not
// depend on the wording of the platform.
std::u16string SystemText(int Error) { return FromUtf8(platform::FileErrorText(Error)); }

// A manager of the engine's kind: exclusive access and larger limits.
class ExclusiveManager : public TWYVOSFileManager {
 public:
  ExclusiveManager() : TWYVOSFileManager(nullptr) {}
  // With exclusive access the manager holds the file alone and keeps region locks in its own list,
  // which is why the file object outlives its last stream.
  bool GetExclusiveFileAccess() override { return true; }
};

// Raises both limits above the default of 2000000000, for tests that work at offsets beyond 32
// bits.
class LargeManager : public TWYVOSFileManager {
 public:
  LargeManager() : TWYVOSFileManager(nullptr) {}
  int64_t GetMaximumLockedFileSize() override { return INT64_C(128000000000); }
  int64_t GetMaximumFileSize() override { return INT64_C(1000000000000); }
};

}  // namespace

TEST(OSFileManager, KindAndLimits) {
  TWYVOSFileManager mgr(nullptr);
  EXPECT_FALSE(mgr.VirtualOnly());
  // Case sensitivity matters to more than listings: two names that differ only in case have to be
  // two entries in the table of open files.
  EXPECT_FALSE(mgr.CaseInsensitive());  // names on disk are case-sensitive here
  EXPECT_FALSE(mgr.ExclusiveFileAccess());
  EXPECT_EQ(mgr.MaximumFileSize(), 2000000000);
  EXPECT_EQ(mgr.MaximumLockedFileSize(), 2000000000);
}

// A positioned scattered read, on a disk file (one vector read) and on a
// memory file (the base: seek, then span by span), from a second stream
// of the same file whose position is elsewhere: the bytes from the offset
// fill the spans in turn, short only at the end, and the reading stream
// (only it) is left after them; a negative offset reads nothing.
TEST(OSFileManager, PositionedScatteredReadsFillTheSpansFromTheOffset) {
  testfiles::TempDirectory dir;
  TWYVOSFileManager disk(nullptr);
  TWYVMemoryFileManager memory(nullptr);
  struct Case {
    int64_t Offset;
    int32_t Expected;  // bytes read, or -1
  };
  // The spans take 30 bytes and the file has 100, so offset 90 yields the last 10 and offsets 100
  // and 130 yield none. Reading past the end is not an error; only the negative offset gives -1.
  const Case cases[] = {{0, 30}, {7, 30}, {90, 10}, {100, 0}, {130, 0}, {-1, -1}};
  std::string text(100, '\0');
  // A printable pattern that repeats after 90 characters, so a read from a nearby wrong offset
  // gives different text.
  for (size_t i = 0; i < text.size(); ++i) text[i] = char('!' + i % 90);
  for (TWYVFileManager* mgr : {static_cast<TWYVFileManager*>(&disk), static_cast<TWYVFileManager*>(&memory)}) {
    SCOPED_TRACE(mgr == &disk ? "disk" : "memory");
    const std::u16string name = mgr == &disk ? U(dir.File("s.WYVTbl")) : u"s";
    auto writer = mgr->CreateFile(name, false, false, false);
    ASSERT_EQ(writer->Write(text.data(), 100), 100);
    auto reader = mgr->OpenFile(name, false, false, false);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.Offset);
      char a[4], b[16], d[10];
      // The dots mark bytes that the read did not touch, so a short read can be checked for
      // leaving the rest of the spans alone.
      std::memset(a, '.', sizeof a);
      std::memset(b, '.', sizeof b);
      std::memset(d, '.', sizeof d);
      const platform::ReadSpan spans[] = {{a, 4}, {b, 16}, {d, 10}};
      // Both positions differ from the offsets in the table, so a read that used a stream's
      // position instead of the given offset would show up.
      reader->SetPosition(3);
      writer->SetPosition(55);
      ASSERT_EQ(reader->ReadScatteredAt(spans, 3, c.Offset), c.Expected);
      std::string got = std::string(a, 4) + std::string(b, 16) + std::string(d, 10);
      std::string want(30, '.');
      // At offset 90 the first span gets 4 bytes and the second gets 6; the remaining 20 expected
      // characters stay dots.
      if (c.Expected > 0) want.replace(0, size_t(c.Expected), text, size_t(c.Offset), size_t(c.Expected));
      EXPECT_EQ(got, want);
      // After a successful read the position is the offset plus the bytes read, even when none
      // were: offset 130 leaves it at 130. A refused read leaves it at 3.
      EXPECT_EQ(reader->GetPosition(), c.Expected < 0 ? 3 : c.Offset + c.Expected);
      EXPECT_EQ(writer->GetPosition(), 55);
      char next = 0;
      writer->Read(&next, 1);  // the writer reads from its own position
      EXPECT_EQ(next, text[55]);
    }
  }
}

// A positioned gathered write, on a disk file (one vector write) and on a
// memory file (the base: seek, then span by span), from a second stream
// of the same file whose position is elsewhere: the spans' bytes land one
// after the other from the offset (growing the file past its end), and
// the writing stream (only it) is left after them; a negative offset or
// span writes nothing.
TEST(OSFileManager, PositionedGatheredWritesPutTheSpansFromTheOffset) {
  testfiles::TempDirectory dir;
  TWYVOSFileManager disk(nullptr);
  TWYVMemoryFileManager memory(nullptr);
  struct Case {
    int64_t Offset;
    int64_t Middle;    // the middle span's length
    int32_t Expected;  // bytes written, or -1
  };
  // The fixed spans hold 3 and 4 bytes, so a middle of 5 gives 12 and an empty middle gives 7.
  // Writing 12 bytes at 36 extends the 40-byte file to 48. The last two cases are refused as a
  // whole.
  const Case cases[] = {{0, 5, 12}, {20, 0, 7}, {36, 5, 12}, {-1, 5, -1}, {4, -1, -1}};
  for (TWYVFileManager* mgr : {static_cast<TWYVFileManager*>(&disk), static_cast<TWYVFileManager*>(&memory)}) {
    SCOPED_TRACE(mgr == &disk ? "disk" : "memory");
    const std::u16string name = mgr == &disk ? U(dir.File("g.WYVTbl")) : u"g";
    auto other = mgr->CreateFile(name, false, false, false);
    // A model of the file that is carried from case to case, since the writes build on each other;
    // refused cases leave it unchanged.
    std::string text(40, '.');
    ASSERT_EQ(other->Write(text.data(), 40), 40);
    auto writer = mgr->OpenFile(name, false, false, false);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.Offset);
      const platform::WriteSpan spans[] = {{"abc", 3}, {"defgh", c.Middle}, {"ijkl", 4}};
      writer->SetPosition(2);
      other->SetPosition(30);
      ASSERT_EQ(writer->WriteScatteredAt(spans, 3, c.Offset), c.Expected);
      if (c.Expected > 0) {
        const std::string bytes = std::string("abc") + std::string("defgh", size_t(c.Middle)) + "ijkl";
        // Grown by hand first, because replacing text at an offset does not cover a write that
        // runs past the end.
        if (text.size() < size_t(c.Offset) + bytes.size()) text.resize(size_t(c.Offset) + bytes.size());
        text.replace(size_t(c.Offset), bytes.size(), bytes);
      }
      EXPECT_EQ(writer->GetPosition(), c.Expected < 0 ? 2 : c.Offset + c.Expected);
      EXPECT_EQ(other->GetPosition(), 30);
      // The whole file is compared, not just the written range, so bytes changed elsewhere or a
      // wrong size would be noticed. This moves the other stream, which is set to 30 again for the
      // next case.
      std::string got(size_t(other->GetSize()), '\0');
      other->SetPosition(0);
      ASSERT_EQ(other->Read(got.data(), int32_t(got.size())), int32_t(got.size()));
      EXPECT_EQ(got, text);
    }
  }
}

// Spans each at its own offset: a stretch of spans that follow one another
// in the file is one gathered write on disk (a flushed run of buffers is one
// system call, not one a buffer); the bytes land where each span says.
TEST(OSFileManager, SpansAtTheirOwnOffsetsWriteEachStretchInOneCall) {
  testfiles::TempDirectory dir;
  TWYVOSFileManager disk(nullptr);
  const std::string path = dir.File("s.WYVTbl");
  auto file = disk.CreateFile(U(path), false, false, false);
  std::string text(16, '.');
  ASSERT_EQ(file->Write(text.data(), 16), 16);
  // The first two spans meet at 3 and the next two at 12, so they join into writes of 5 and 3
  // bytes. The single byte at 5 breaks the run because it goes backwards. The empty span at 14
  // adds nothing and joins the last one, so four writes remain.
  const platform::WriteSpan spans[] = {{"abc", 3}, {"de", 2}, {"xy", 2}, {"z", 1}, {"q", 1}, {"", 0}, {"w", 1}};
  const int64_t offsets[] = {0, 3, 10, 12, 5, 14, 14};
  std::vector<std::pair<int64_t, int64_t>> writes;
  // The hook sees file operations as they are issued. It only records and lets them proceed, and
  // the path filter keeps operations on other files out of the count.
  platform::SetFileOperationHook([&](const platform::FileOperation& Op) {
    if (Op.Kind == platform::FileOperationKind::Write && Op.Path.find("s.WYVTbl") != std::string_view::npos)
      writes.emplace_back(Op.Offset, Op.Count);
    return platform::FileOperationVerdict::Proceed;
  });
  const int64_t put = file->WriteSpansAt(spans, offsets, 7);
  // The hook refers to the local list, so it must be removed before that list goes out of scope.
  platform::SetFileOperationHook({});
  // The result counts bytes over the stretches: 5, 3, 1 and 1.
  EXPECT_EQ(put, 10);
  const std::vector<std::pair<int64_t, int64_t>> expected = {{0, 5}, {10, 3}, {5, 1}, {14, 1}};
  EXPECT_EQ(writes, expected);
  std::string got(16, '\0');
  file->SetPosition(0);
  ASSERT_EQ(file->Read(got.data(), 16), 16);
  EXPECT_EQ(got, "abcdeq....xyz.w.");
}

TEST(OSFileManager, CreateOpenShareAndRelease) {
  testfiles::TempDirectory dir;
  TWYVOSFileManager mgr(nullptr);
  std::u16string name = U(dir.File("t.WYVTbl"));
  auto a = mgr.CreateFile(name, false, false, false);
  ASSERT_EQ(a->Write("header", 6), 6);
  auto b = mgr.OpenFile(name, false, false, false);
  EXPECT_EQ(a->FileObject(), b->FileObject());
  EXPECT_EQ(b->FileObject()->UseCount(), 2);
  EXPECT_FALSE(b->ReadOnly());
  char buf[6] = {};
  // The second stream starts at the beginning although the first stands at 6 after its write,
  // since positions belong to the streams and not to the shared file object.
  EXPECT_EQ(b->Read(buf, 6), 6);
  EXPECT_EQ(std::string(buf, 6), "header");
  EXPECT_EQ(mgr.NumFiles(), 1);
  a.reset();
  b.reset();
  EXPECT_EQ(mgr.NumFiles(), 0);  // not kept: neither virtual nor exclusive access
  EXPECT_EQ(ReadFileBytes(dir.File("t.WYVTbl")), "header");
  // Another letter case is another file on disk.
  EXPECT_EQ(FileErrorOf([&] { mgr.OpenFile(U(dir.File("T.WYVTBL")), false, false, false); }),
            u"File manager error (Cannot open file " + U(dir.File("T.WYVTBL")) + u" (OS Error: " +
                SystemText(ENOENT) + u"))");
}

// The refusal takes two forms. Within one manager the table of open files answers with access
// denied, and no system error is involved. A second manager knows nothing of the first, so there
// the open itself fails with the sharing violation.
TEST(OSFileManager, ExclusiveFilesAcrossManagersAndProcesses) {
  testfiles::TempDirectory dir;
  std::u16string name = U(dir.File("cfg"));
  TWYVOSFileManager first(nullptr);
  TWYVOSFileManager second(nullptr);
  auto held = first.CreateFile(name, true, false, false);
  EXPECT_EQ(FileErrorOf([&] { first.OpenFile(name, false, false, false); }),
            u"File manager error (Access denied to the file " + name + u")");
  EXPECT_EQ(FileErrorOf([&] { second.OpenFile(name, false, false, false); }),
            u"File manager error (Cannot open file " + name + u" (OS Error: " +
                SystemText(platform::SharingViolationError) + u"))");
  EXPECT_EQ(second.NumFiles(), 0);  // the failed object was freed
  EXPECT_FALSE(testfiles::ChildCanOpen(dir.File("cfg"), false));
  held.reset();
  // A shared open admits other shared opens but still keeps out an exclusive one, also from
  // another process.
  auto shared = second.OpenFile(name, false, false, false);
  EXPECT_TRUE(testfiles::ChildCanOpen(dir.File("cfg"), false));
  EXPECT_FALSE(testfiles::ChildCanOpen(dir.File("cfg"), true));
}

TEST(OSFileManager, ReadOnlyFilesOpenForReading) {
  testfiles::TempDirectory dir;
  std::string path = dir.File("ro.WYVCfg");
  WriteFileBytes(path, "fixed");
  // The mode is set before opening, so the manager meets a file that it cannot open for writing
  // and falls back to reading.
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  TWYVOSFileManager mgr(nullptr);
  auto s = mgr.OpenFile(U(path), false, false, false);
  EXPECT_TRUE(s->MarkedReadOnly());
  EXPECT_TRUE(s->ReadOnly());
  EXPECT_TRUE(s->FileObject()->ReadOnly());
  EXPECT_EQ(s->Write("x", 1), -1);  // the descriptor is open for reading only
  // A failed write must not advance the position, or the read below would skip a byte.
  EXPECT_EQ(s->GetPosition(), 0);
  char buf[5] = {};
  EXPECT_EQ(s->Read(buf, 5), 5);
  EXPECT_EQ(ReadFileBytes(path), "fixed");
}

TEST(OSFileManager, TemporaryFilesAreDeletedWithTheirLastStream) {
  testfiles::TempDirectory dir;
  TWYVOSFileManager mgr(nullptr);
  std::u16string name = U(dir.File("scratch.tmp"));
  {
    auto s = mgr.CreateFile(name, false, true, false);
    s->Write("x", 1);
    EXPECT_TRUE(mgr.FileExists(name));
    // Locals are destroyed in reverse order, so this stream closes first and the file must survive
    // that; it is deleted when the creating stream closes.
    auto second = mgr.OpenFile(name, false, false, false);
  }
  EXPECT_FALSE(mgr.FileExists(name));
  EXPECT_EQ(mgr.NumFiles(), 0);
}

TEST(OSFileManager, RegionLocksExcludeSessionsAndProcesses) {
  testfiles::TempDirectory dir;
  std::u16string name = U(dir.File("db.WYVLck"));
  TWYVOSFileManager mgr(nullptr);
  TWYVOSFileManager other(nullptr);
  auto a = mgr.CreateFile(name, false, false, true);
  auto b = mgr.OpenFile(name, false, false, true);
  auto c = other.OpenFile(name, false, false, true);
  // Covers bytes 100 to 109. Byte 109 is therefore refused below while a lock that starts at 110
  // is granted, as neighbouring regions do not overlap.
  EXPECT_TRUE(a->LockRegion(100, 10, true));
  EXPECT_FALSE(b->LockRegion(105, 10, true));  // another session of the same file object
  EXPECT_FALSE(a->LockRegion(100, 10, true));  // even the holder
  EXPECT_FALSE(c->LockRegion(109, 1, true));   // another descriptor of this process
  EXPECT_TRUE(c->LockRegion(110, 10, true));
  EXPECT_FALSE(testfiles::ChildCanLock(dir.File("db.WYVLck"), 100, 1));
  // A partial unlock fails and leaves the whole region locked, which is why the exact unlock that
  // follows still succeeds.
  EXPECT_FALSE(a->LockRegion(100, 1, false));  // unlocks must match exactly here
  EXPECT_TRUE(b->LockRegion(100, 10, false));  // any session of the file object may unlock
  EXPECT_TRUE(testfiles::ChildCanLock(dir.File("db.WYVLck"), 100, 1));
  // Closing another descriptor of the file keeps the locks of this one.
  EXPECT_TRUE(a->LockRegion(0, 1, true));
  // Plain POSIX record locks are dropped when the process closes any descriptor of the file. The
  // engine cannot accept that, so the lock taken through the other manager must outlive this
  // close.
  c.reset();
  EXPECT_FALSE(testfiles::ChildCanLock(dir.File("db.WYVLck"), 0, 1));
  EXPECT_TRUE(testfiles::ChildCanLock(dir.File("db.WYVLck"), 110, 1));  // c's own went with it
}

TEST(OSFileManager, ChildProcessLockFailsAtOnceUntilKilled) {
  testfiles::TempDirectory dir;
  std::string path = dir.File("slots");
  TWYVOSFileManager mgr(nullptr);
  auto s = mgr.CreateFile(U(path), false, false, false);
  // The pipe carries one byte from the child once its lock attempt is done, so the parent neither
  // guesses a delay nor tries too early.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  if (pid == 0) {
    // The child opens the file through its own manager, so its lock belongs to a descriptor that
    // it did not inherit.
    TWYVOSFileManager childMgr(nullptr);
    bool ok = false;
    try {
      auto cs = childMgr.OpenFile(U(path), false, false, false);
      ok = cs->LockRegion(7, 1, true);
      char c = ok ? 'y' : 'n';
      (void)!write(ready[1], &c, 1);
      for (;;) pause();
    } catch (...) {
    }
    // Leaves without running the destructors and exit handlers copied from the parent, which would
    // otherwise act on the parent's files.
    _exit(1);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  close(ready[1]);
  ASSERT_EQ(c, 'y');
  struct timespec t0 {}, t1 {};
  clock_gettime(CLOCK_MONOTONIC, &t0);
  // The clock is read on both sides of this call because a blocking lock would also give a wrong
  // result here, but only after hanging on the paused child.
  EXPECT_FALSE(s->LockRegion(7, 1, true));
  clock_gettime(CLOCK_MONOTONIC, &t1);
  EXPECT_LT(t1.tv_sec - t0.tv_sec, 2);  // never waits
  kill(pid, SIGKILL);
  int status = 0;
  // Waiting for the child's end makes sure that the system has closed its descriptors, and so
  // freed its lock, before the lock is tried again.
  waitpid(pid, &status, 0);
  EXPECT_TRUE(s->LockRegion(7, 1, true));
}

TEST(OSFileManager, RowLocksBeyondTheLargestFile) {
  testfiles::TempDirectory dir;
  LargeManager mgr;
  std::string path = dir.File("rows.WYVTbl");
  auto s = mgr.CreateFile(U(path), false, false, false);
  // Row locks are taken at offsets above the largest lockable file size, here at 128000123456, so
  // they can never collide with a lock on real data.
  const int64_t row = mgr.MaximumLockedFileSize() + 123456;
  EXPECT_TRUE(s->LockRegion(row, 1, true));
  // Locking a region past the end neither needs nor creates bytes there.
  EXPECT_EQ(s->GetSize(), 0);
  EXPECT_FALSE(testfiles::ChildCanLock(path, row, 1));
  EXPECT_TRUE(testfiles::ChildCanLock(path, row + 1, 1));
  EXPECT_TRUE(s->LockRegion(row, 1, false));
  EXPECT_TRUE(testfiles::ChildCanLock(path, row, 1));
}

TEST(OSFileManager, ExclusiveAccessKeepsLocksInMemory) {
  testfiles::TempDirectory dir;
  ExclusiveManager mgr;
  std::string path = dir.File("excl.WYVTbl");
  std::u16string name = U(path);
  {
    auto s = mgr.CreateFile(name, false, false, false);
    EXPECT_TRUE(s->LockRegion(5, 1, true));
    // The lock list belongs to the file object, so a second attempt by the same stream is refused
    // just as with locks held by the system.
    EXPECT_FALSE(s->LockRegion(5, 1, true));
    EXPECT_FALSE(testfiles::ChildCanOpen(path, false));  // the first process holds the file alone
  }
  EXPECT_EQ(mgr.NumFiles(), 1);  // kept after its last stream, with its lock list
  EXPECT_TRUE(testfiles::ChildCanOpen(path, false));  // but the descriptor is closed
  auto again = mgr.OpenFile(name, false, false, false);
  // Reopening finds the retained object, and its lock survived although no stream was open in
  // between.
  EXPECT_EQ(again->FileObject()->NumLocks(), 1);
  EXPECT_FALSE(again->LockRegion(5, 1, true));
  // The target name is checked against the open files before the source is looked at: the source
  // does not exist, yet the error names the target and denies access.
  EXPECT_EQ(FileErrorOf([&] { mgr.RenameFile(U(dir.File("other")), name); }),
            u"File manager error (Access denied to the file " + name + u")");
  again.reset();
  // Renaming must also move the retained object to the new name, so that the deletion further down
  // finds it and takes it out of the table.
  mgr.RenameFile(name, U(dir.File("moved.WYVTbl")));  // an idle object in the table
  EXPECT_FALSE(mgr.FileExists(name));
  EXPECT_TRUE(mgr.FileExists(U(dir.File("moved.WYVTbl"))));
  mgr.DeleteFile(U(dir.File("moved.WYVTbl")));
  EXPECT_EQ(mgr.NumFiles(), 0);
  EXPECT_FALSE(mgr.FileExists(U(dir.File("moved.WYVTbl"))));
}

// The plain POSIX rename silently replaces an existing target, so the refusal is something the
// manager has to ensure. Both the error and the untouched content of the target are checked.
TEST(OSFileManager, RenameNeverReplacesAndDeleteReportsTheSystemText) {
  testfiles::TempDirectory dir;
  WriteFileBytes(dir.File("a"), "A");
  WriteFileBytes(dir.File("b"), "B");
  TWYVOSFileManager mgr(nullptr);
  std::u16string a = U(dir.File("a")), b = U(dir.File("b")), c = U(dir.File("c"));
  EXPECT_EQ(FileErrorOf([&] { mgr.RenameFile(a, b); }),
            u"File manager error (Cannot rename the file " + a + u" to " + b + u" (OS Error: " + SystemText(EEXIST) +
                u"))");
  EXPECT_EQ(ReadFileBytes(dir.File("b")), "B");
  mgr.RenameFile(a, c);
  EXPECT_EQ(ReadFileBytes(dir.File("c")), "A");
  mgr.DeleteFile(c);
  EXPECT_EQ(FileErrorOf([&] { mgr.DeleteFile(c); }),
            u"File manager error (Cannot delete the file " + c + u" (OS Error: " + SystemText(ENOENT) + u"))");
  auto open = mgr.OpenFile(b, false, false, false);
  // A file open in this manager is refused from its own table, so the message has no system text,
  // unlike the deletion of a missing file.
  EXPECT_EQ(FileErrorOf([&] { mgr.DeleteFile(b); }), u"File manager error (Access denied to the file " + b + u")");
  EXPECT_EQ(FileErrorOf([&] { mgr.CreateFile(U(dir.File("no/such/dir/x")), false, false, false); }),
            u"File manager error (Cannot create file " + U(dir.File("no/such/dir/x")) + u" (OS Error: " +
                SystemText(ENOENT) + u"))");
}

TEST(OSFileManager, ListingsAndQueries) {
  testfiles::TempDirectory dir;
  // A directory whose name fits the table pattern, to tell apart the queries that skip directories
  // from those that accept them.
  std::filesystem::create_directory(dir.File("sub.WYVTbl"));
  WriteFileBytes(dir.File("Orders.WYVTbl"), "12345");
  WriteFileBytes(dir.File("items.WYVTbl"), "1");
  WriteFileBytes(dir.File("Items.WYVIdx"), "");
  WriteFileBytes(dir.File("notes.wyvtbl"), "");
  TWYVOSFileManager mgr(nullptr);
  // Directories are skipped; the case of the names on disk counts.
  EXPECT_EQ(NamesOf(mgr, U(dir.File("*.WYVTbl")), false), (std::vector<std::u16string>{u"Orders", u"items"}));
  EXPECT_EQ(NamesOf(mgr, U(dir.File("*tems*")), true),
            (std::vector<std::u16string>{u"Items.WYVIdx", u"items.WYVTbl"}));
  EXPECT_TRUE(NamesOf(mgr, U(dir.File("none*")), true).empty());
  EXPECT_TRUE(mgr.FileExists(U(dir.File("Orders.WYVTbl"))));
  EXPECT_FALSE(mgr.FileExists(U(dir.File("orders.WYVTbl"))));
  EXPECT_TRUE(mgr.FileExists(U(dir.File("O*.WYVTbl"))));
  EXPECT_TRUE(mgr.FileExists(U(dir.File("sub.WYVTbl"))));  // a directory counts
  EXPECT_EQ(mgr.FileSize(U(dir.File("sub.WYVTbl"))), 0);
  EXPECT_EQ(mgr.FileSize(U(dir.File("Orders.WYVTbl"))), 5);
  // Size and existence queries accept a pattern as well; here it matches a single file.
  EXPECT_EQ(mgr.FileSize(U(dir.File("Ord*"))), 5);
  EXPECT_EQ(mgr.FileSize(U(dir.File("missing"))), 0);
  EXPECT_EQ(mgr.FileCreation(U(dir.File("sub.WYVTbl"))), 0);
  EXPECT_EQ(mgr.FileModification(U(dir.File("missing"))), 0);
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  // The clock is converted the same way as file times, through local time to an engine timestamp.
  // It is read after the files were written, so it is an upper bound, and the lower bound allows
  // one minute.
  int64_t stamp = LocalUnixMillisecondsToTimestamp(platform::LocalMillisecondsFromUnix(now.tv_sec, now.tv_nsec));
  int64_t modified = mgr.FileModification(U(dir.File("Orders.WYVTbl")));
  EXPECT_LE(modified, stamp);
  EXPECT_GT(modified, stamp - 60000);
  EXPECT_GT(mgr.FileCreation(U(dir.File("Orders.WYVTbl"))), stamp - 60000);
  EXPECT_TRUE(mgr.PathExists(U(dir.Path())));
  EXPECT_FALSE(mgr.PathExists(U(dir.File("Orders.WYVTbl"))));
}

TEST(OSFileManager, EngineTimestampsOfLocalTimes) {
  // Timestamps count milliseconds, with 719163 days up to 1970-01-01 when 0001-01-01 is day 1.
  // Going back 25569 days gives 719163 - 25569 = 693594, which also checks negative input.
  EXPECT_EQ(LocalUnixMillisecondsToTimestamp(0), INT64_C(719163) * 86400000);   // 1970-01-01
  EXPECT_EQ(LocalUnixMillisecondsToTimestamp(-INT64_C(25569) * 86400000),       // 1899-12-30
            INT64_C(693594) * 86400000);
}

TEST(OSFileManager, CreateAndDeletePaths) {
  testfiles::TempDirectory dir;
  TWYVOSFileManager mgr(nullptr);
  std::u16string deep = U(dir.File("one/two/three/"));
  // Creates the missing levels in one call. A path that exists and an empty path both count as
  // success, so callers need not check first.
  EXPECT_TRUE(mgr.CreatePath(deep));
  EXPECT_TRUE(mgr.PathExists(U(dir.File("one/two/three"))));
  EXPECT_TRUE(mgr.CreatePath(deep));  // exists already
  EXPECT_TRUE(mgr.CreatePath(u""));
  EXPECT_FALSE(mgr.DeletePath(U(dir.File("one"))));  // not empty
  // Only the last level is removed and only if it is empty, which is why the top directory is
  // refused above while this one goes.
  EXPECT_TRUE(mgr.DeletePath(deep));
  EXPECT_FALSE(mgr.PathExists(U(dir.File("one/two/three"))));
  WriteFileBytes(dir.File("file"), "");
  // A plain file stands where a directory is needed, so this is a real failure and must not be
  // taken for a path that exists already.
  EXPECT_FALSE(mgr.CreatePath(U(dir.File("file/below"))));
}

TEST(OSFileManager, ThreadsMakingTheSamePathsAtOnceAllSucceed) {
  testfiles::TempDirectory dir;
  TWYVOSFileManager mgr(nullptr);
  constexpr int kThreads = 8;
  constexpr int kPaths = 40;
  std::atomic<int> ready{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      // Each thread waits until all eight have arrived, so that they start on the same paths
      // together. A thread may then find a level missing and lose the race to make it, which must
      // still count as success.
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int i = 0; i < kPaths; ++i)
        if (!mgr.CreatePath(U(dir.File("db" + std::to_string(i) + "/sub/")))) failures.fetch_add(1);
    });
  for (std::thread& t : threads) t.join();
  // Failures are gathered in an atomic counter and judged here, after the joins, when no thread is
  // still writing to it.
  EXPECT_EQ(failures.load(), 0);
  for (int i = 0; i < kPaths; ++i) EXPECT_TRUE(mgr.PathExists(U(dir.File("db" + std::to_string(i) + "/sub")))) << i;
}

TEST(OSFile, PositionsSizesAndFlush) {
  testfiles::TempDirectory dir;
  LargeManager mgr;
  auto s = mgr.CreateFile(U(dir.File("big")), false, false, false);
  const int64_t far = INT64_C(3000000000);  // beyond 32 bits
  // Seeking past the end is allowed and does not change the size by itself; the write below
  // extends the file to 3000000003 bytes.
  EXPECT_EQ(s->Seek(far, orBeginning), far);
  ASSERT_EQ(s->Write("end", 3), 3);
  EXPECT_EQ(s->GetSize(), far + 3);
  s->SetPosition(10);
  EXPECT_EQ(s->GetSize(), far + 3);  // asking the size moves nothing
  EXPECT_EQ(s->GetPosition(), 10);
  EXPECT_EQ(s->Seek(-3, orEnd), far);
  char buf[3] = {};
  EXPECT_EQ(s->Read(buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "end");
  EXPECT_NE(FileErrorOf([&] { s->Seek(-1, orBeginning); }), u"");
  // One byte further back than the size of 3000000003 would be position -1, so it is refused like
  // the negative offset above.
  EXPECT_NE(FileErrorOf([&] { s->Seek(-(far + 4), orEnd); }), u"");
  EXPECT_EQ(s->GetPosition(), far + 3);
  // Cutting the file also brings the position, which stood at 3000000003, to the new end, so a
  // following write would not leave a gap.
  s->SetSize(4);
  EXPECT_EQ(s->GetPosition(), 4);
  EXPECT_EQ(s->GetSize(), 4);
  EXPECT_THROW(s->SetSize(-1), EWYVGeneralException);
  s->Flush();
  EXPECT_GT(s->Modified(), 0);
  EXPECT_GT(s->Created(), 0);
}

// Four threads add 200 records of 8 bytes each, so the file must end at 6400 bytes. A smaller size
// would mean that two threads found the same end and one overwrote the other.
TEST(OSFile, LockedStreamsAppendWholeRecordsFromSeveralThreads) {
  testfiles::TempDirectory dir;
  TWYVOSFileManager mgr(nullptr);
  std::u16string name = U(dir.File("events.WYVLog"));
  auto first = mgr.CreateFile(name, false, false, false);
  constexpr int kThreads = 4;
  constexpr int kRecords = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value, because the loop goes on changing its variable while
    // the threads run.
    threads.emplace_back([&mgr, &name, t] {
      // Each thread has its own stream, so the stream lock has to act through the shared file
      // object to keep the others out.
      auto s = mgr.OpenFile(name, false, false, false);
      for (int i = 0; i < kRecords; ++i) {
        int32_t record[2] = {t, i};
        s->LockStream();  // the end found by Seek stays the end until the write
        s->Seek(0, orEnd);
        s->Write(record, int32_t(sizeof record));
        s->UnlockStream();
      }
    });
  }
  for (std::thread& th : threads) th.join();
  ASSERT_EQ(first->GetSize(), int64_t(kThreads) * kRecords * 8);
  // Holds the next record number expected from each thread. Threads may interleave freely, but
  // each one's own numbers must rise from 0 without gaps.
  std::vector<int> next(kThreads, 0);
  first->SetPosition(0);
  for (int n = 0; n < kThreads * kRecords; ++n) {
    int32_t record[2] = {-1, -1};
    ASSERT_EQ(first->Read(record, 8), 8);
    // The thread number is used as an index below, so a torn record has to stop the test here
    // first.
    ASSERT_GE(record[0], 0);
    ASSERT_LT(record[0], kThreads);
    EXPECT_EQ(record[1], next[size_t(record[0])]++);  // each thread's records in order, none torn
  }
}

// An exclusive open against another process's open (or a shared open
// against its exclusive one) fails with the sharing violation and is never
// retried in a weaker mode; once the other process is killed, its share
// mode goes with it and the same open succeeds with full access.
TEST(OSFileManager, ShareModesHoldAcrossProcessesInBothOrders) {
  struct Case {
    bool ChildExclusive;
    bool ParentExclusive;
  };
  // The pair in which both are shared is left out because it is no conflict: both opens would
  // succeed.
  for (Case c : {Case{false, true}, Case{true, false}, Case{true, true}}) {
    SCOPED_TRACE(testing::Message() << "child exclusive " << c.ChildExclusive << ", parent exclusive "
                                    << c.ParentExclusive);
    testfiles::TempDirectory dir;
    std::string path = dir.File("shared.WYVCfg");
    WriteFileBytes(path, "data");
    std::u16string name = U(path);
    testfiles::HoldingChild child([&] {
      auto* childMgr = new TWYVOSFileManager(nullptr);  // kept, with its open file, until killed
      // The stream is released from its owner on purpose, so nothing in the child closes the file
      // and its share mode lasts until the process dies.
      auto held = childMgr->OpenFile(name, c.ChildExclusive, false, false).release();
      return held != nullptr && !held->ReadOnly();
    });
    // Confirms that the child really has the file open with full access; otherwise the refusals
    // below would prove nothing.
    ASSERT_TRUE(child.Holds());
    TWYVOSFileManager mgr(nullptr);
    EXPECT_EQ(FileErrorOf([&] { mgr.OpenFile(name, c.ParentExclusive, false, false); }),
              u"File manager error (Cannot open file " + name + u" (OS Error: " +
                  SystemText(platform::SharingViolationError) + u"))");
    // The failed open must not leave a file object behind, or the later open of the same name
    // would meet a stale entry.
    EXPECT_EQ(mgr.NumFiles(), 0);
    child.Kill();
    // The same manager tries the same mode again, so success here shows that the earlier refusal
    // came from the child alone and left nothing behind.
    auto s = mgr.OpenFile(name, c.ParentExclusive, false, false);
    EXPECT_FALSE(s->ReadOnly());
    EXPECT_EQ(s->Write("D", 1), 1);
  }
}
