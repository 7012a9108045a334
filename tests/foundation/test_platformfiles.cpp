#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/wyvfiles.h"
#include "platform/wyvfileview.h"
#include "tests/support/files.h"
#include "tests/support/processes.h"

using namespace wyv;
using platform::FileDisposition;
using platform::OSFileHandle;

namespace {

OSFileHandle OpenRW(const std::string& Path, bool Exclusive = false,
                    FileDisposition D = FileDisposition::OpenExisting) {
  OSFileHandle h;
  EXPECT_TRUE(h.Open(Path, false, D, Exclusive)) << platform::FileErrorText(platform::LastFileError());
  return h;
}

}  // namespace

TEST(PlatformFiles, OverlappingRangesFailInsideTheProcessAndUnlocksMustMatch) {
  testfiles::TempDirectory dir;
  std::string path = dir.File("locks");
  OSFileHandle a = OpenRW(path, false, FileDisposition::CreateAlways);
  OSFileHandle b = OpenRW(path);
  ASSERT_TRUE(a.LockRange(100, 10));
  EXPECT_FALSE(a.LockRange(105, 10));  // same descriptor, overlapping
  EXPECT_FALSE(b.LockRange(109, 1));   // another descriptor, last byte
  EXPECT_FALSE(b.LockRange(90, 11));   // reaches the first byte
  EXPECT_TRUE(b.LockRange(110, 10));
  EXPECT_TRUE(b.LockRange(90, 10));
  EXPECT_FALSE(b.UnlockRange(100, 10));  // not this descriptor's range
  EXPECT_FALSE(a.UnlockRange(100, 5));   // length differs
  EXPECT_FALSE(a.UnlockRange(101, 9));   // first byte differs
  EXPECT_TRUE(a.UnlockRange(100, 10));
  EXPECT_FALSE(a.UnlockRange(100, 10));  // already gone
  EXPECT_TRUE(b.LockRange(100, 10));
}

TEST(PlatformFiles, RefusesEmptyNegativeAndSentinelRanges) {
  testfiles::TempDirectory dir;
  OSFileHandle a = OpenRW(dir.File("f"), false, FileDisposition::CreateAlways);
  EXPECT_FALSE(a.LockRange(0, 0));
  EXPECT_FALSE(a.LockRange(-1, 2));
  EXPECT_FALSE(a.LockRange(platform::ShareSentinelOffset, 1));
  EXPECT_FALSE(a.LockRange(platform::ShareSentinelOffset - 1, 2));
  EXPECT_FALSE(a.LockRange(INT64_MAX, INT64_MAX));
  EXPECT_TRUE(a.LockRange(platform::ShareSentinelOffset - 1, 1));
}

TEST(PlatformFiles, LocksBeyondTheEndAtLargeOffsetsExcludeOtherProcesses) {
  testfiles::TempDirectory dir;
  std::string path = dir.File("rows");
  OSFileHandle a = OpenRW(path, false, FileDisposition::CreateAlways);
  const int64_t rowLock = INT64_C(128000000000) + 7;  // past the largest table size
  ASSERT_TRUE(a.LockRange(rowLock, 1));
  EXPECT_EQ(a.Size(), 0);
  EXPECT_FALSE(testfiles::ChildCanLock(path, rowLock, 1));
  EXPECT_TRUE(testfiles::ChildCanLock(path, rowLock + 1, 1));
  // The low 32 bits alone must not alias the range.
  EXPECT_TRUE(testfiles::ChildCanLock(path, rowLock & 0xFFFFFFFF, 1));
}

TEST(PlatformFiles, ChildHoldingALockBlocksUntilKilled) {
  testfiles::TempDirectory dir;
  std::string path = dir.File("shared");
  { OpenRW(path, false, FileDisposition::CreateAlways); }
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  if (pid == 0) {
    OSFileHandle h;
    bool ok = h.Open(path, false, FileDisposition::OpenExisting, false) && h.LockRange(500, 20);
    char c = ok ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    for (;;) pause();
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  close(ready[1]);
  ASSERT_EQ(c, 'y');
  OSFileHandle mine = OpenRW(path);
  EXPECT_FALSE(mine.LockRange(510, 1));  // fails at once, never waits
  EXPECT_TRUE(mine.LockRange(520, 1));
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(mine.LockRange(500, 20));  // the dead process's locks are gone
}

TEST(PlatformFiles, ClosingAnotherDescriptorOfTheFileKeepsTheLock) {
  testfiles::TempDirectory dir;
  std::string path = dir.File("keep");
  OSFileHandle a = OpenRW(path, false, FileDisposition::CreateAlways);
  ASSERT_TRUE(a.LockRange(0, 4));
  {
    OSFileHandle b = OpenRW(path);
    EXPECT_TRUE(b.Close());
  }
  int raw = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  ::close(raw);
  EXPECT_FALSE(testfiles::ChildCanLock(path, 2, 1));
  EXPECT_TRUE(a.Close());
  EXPECT_TRUE(testfiles::ChildCanLock(path, 2, 1));
}

TEST(PlatformFiles, ShareModesExcludeInsideAndAcrossProcesses) {
  testfiles::TempDirectory dir;
  std::string path = dir.File("share");
  WriteFileBytes(path, "keep me");
  {
    OSFileHandle ex = OpenRW(path, true);
    OSFileHandle other;
    EXPECT_FALSE(other.Open(path, false, FileDisposition::OpenExisting, false));
    EXPECT_EQ(platform::LastFileError(), platform::SharingViolationError);
    EXPECT_FALSE(other.Open(path, true, FileDisposition::OpenExisting, false));
    EXPECT_FALSE(other.Open(path, false, FileDisposition::CreateAlways, false));
    EXPECT_FALSE(testfiles::ChildCanOpen(path, false));
    EXPECT_FALSE(testfiles::ChildCanOpen(path, true));
  }
  EXPECT_EQ(ReadFileBytes(path), "keep me");  // the refused create emptied nothing
  {
    OSFileHandle s1 = OpenRW(path);
    OSFileHandle s2 = OpenRW(path);
    OSFileHandle ex;
    EXPECT_FALSE(ex.Open(path, false, FileDisposition::OpenExisting, true));
    EXPECT_EQ(platform::LastFileError(), platform::SharingViolationError);
    EXPECT_TRUE(testfiles::ChildCanOpen(path, false));
    EXPECT_FALSE(testfiles::ChildCanOpen(path, true));
  }
  EXPECT_TRUE(testfiles::ChildCanOpen(path, true));
  EXPECT_FALSE(platform::FileErrorText(platform::SharingViolationError).empty());
}

TEST(PlatformFiles, PositionedReadsAndWritesAtLargeOffsets) {
  testfiles::TempDirectory dir;
  OSFileHandle h = OpenRW(dir.File("big"), false, FileDisposition::CreateAlways);
  const int64_t far = INT64_C(5000000000);
  ASSERT_EQ(h.WriteAt("xyz", 3, far), 3);
  EXPECT_EQ(h.Size(), far + 3);
  char buf[8] = {};
  EXPECT_EQ(h.ReadAt(buf, 8, far - 2), 5);  // short only at the end
  EXPECT_EQ(std::string(buf, 5), std::string("\0\0xyz", 5));
  EXPECT_EQ(h.ReadAt(buf, 8, far + 10), 0);
  EXPECT_EQ(h.ReadAt(buf, 1, -1), -1);
  EXPECT_TRUE(h.Truncate(2));
  EXPECT_EQ(h.Size(), 2);
  EXPECT_TRUE(h.Sync(true));
  EXPECT_TRUE(h.Sync(false));
}

TEST(PlatformFiles, ReadOnlyDescriptorRefusesWrites) {
  testfiles::TempDirectory dir;
  std::string path = dir.File("ro");
  WriteFileBytes(path, "abc");
  OSFileHandle h;
  ASSERT_TRUE(h.Open(path, true, FileDisposition::OpenExisting, false));
  EXPECT_TRUE(h.IsReadOnly());
  EXPECT_EQ(h.WriteAt("z", 1, 0), -1);
  char c = 0;
  EXPECT_EQ(h.ReadAt(&c, 1, 1), 1);
  EXPECT_EQ(c, 'b');
}

TEST(PlatformFiles, OpeningMissingFilesAndDirectoriesFails) {
  testfiles::TempDirectory dir;
  OSFileHandle h;
  EXPECT_FALSE(h.Open(dir.File("none"), false, FileDisposition::OpenExisting, false));
  EXPECT_EQ(platform::LastFileError(), ENOENT);
  EXPECT_FALSE(h.Open(dir.Path(), true, FileDisposition::OpenExisting, false));
  EXPECT_EQ(platform::LastFileError(), EISDIR);
  EXPECT_FALSE(h.IsOpen());
}

TEST(PlatformFiles, RenameNeverReplaces) {
  testfiles::TempDirectory dir;
  WriteFileBytes(dir.File("a"), "A");
  WriteFileBytes(dir.File("b"), "B");
  EXPECT_FALSE(platform::RenameNoReplace(dir.File("a"), dir.File("b")));
  EXPECT_EQ(platform::LastFileError(), EEXIST);
  EXPECT_EQ(ReadFileBytes(dir.File("b")), "B");
  EXPECT_TRUE(platform::RenameNoReplace(dir.File("a"), dir.File("c")));
  EXPECT_EQ(ReadFileBytes(dir.File("c")), "A");
  EXPECT_TRUE(platform::DeleteFileName(dir.File("c")));
  EXPECT_FALSE(platform::DeleteFileName(dir.File("c")));
  EXPECT_EQ(platform::LastFileError(), ENOENT);
}

TEST(PlatformFiles, DirectoriesAndListing) {
  testfiles::TempDirectory dir;
  ASSERT_TRUE(platform::CreateDirectoryName(dir.File("sub")));
  EXPECT_FALSE(platform::CreateDirectoryName(dir.File("sub")));
  WriteFileBytes(dir.File("one.txt"), "1");
  WriteFileBytes(dir.File("Two.TXT"), "22");
  std::vector<std::string> names;
  ASSERT_TRUE(platform::ListDirectory(dir.Path(), [&](const platform::DirectoryEntry& e) {
    names.push_back(e.Name + (e.Info.IsDirectory ? "/" : ":" + std::to_string(e.Info.Size)));
    return true;
  }));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Two.TXT:2", "one.txt:1", "sub/"}));
  // The names alone; a link takes the kind of what it names.
  ASSERT_EQ(symlink(dir.File("sub").c_str(), dir.File("link").c_str()), 0);
  names.clear();
  ASSERT_TRUE(platform::ListDirectoryNames(dir.Path(), [&](const std::string& Name, bool IsDirectory) {
    names.push_back(Name + (IsDirectory ? "/" : ""));
    return true;
  }));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Two.TXT", "link/", "one.txt", "sub/"}));
  ASSERT_TRUE(platform::DeleteFileName(dir.File("link")));
  EXPECT_FALSE(platform::DeleteFileName(dir.File("sub")));
  EXPECT_FALSE(platform::RemoveDirectoryName(dir.Path()));  // not empty
  EXPECT_TRUE(platform::RemoveDirectoryName(dir.File("sub")));
  EXPECT_FALSE(platform::ListDirectory(dir.File("sub"), [](const platform::DirectoryEntry&) { return true; }));
}

namespace {

// Whether this process still has a descriptor open on Path.
bool HasDescriptorOn(const std::string& Path) {
  std::vector<std::string> targets;
  platform::ListDirectory("/proc/self/fd", [&](const platform::DirectoryEntry& e) {
    char buffer[4096];
    const std::string link = "/proc/self/fd/" + e.Name;
    const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer - 1);
    if (n > 0) targets.emplace_back(buffer, size_t(n));
    return true;
  });
  // The listing's own descriptor is on /proc/self/fd, never on Path.
  return std::find(targets.begin(), targets.end(), Path) != targets.end();
}

}  // namespace

TEST(PlatformFiles, ListingClosesItsDirectoryWhenTheVisitorRaises) {
  testfiles::TempDirectory dir;
  WriteFileBytes(dir.File("a"), "1");
  char real[4096];
  ASSERT_NE(realpath(dir.Path().c_str(), real), nullptr);
  int visits = 0;
  EXPECT_THROW(platform::ListDirectory(dir.Path(),
                                       [&](const platform::DirectoryEntry&) -> bool {
                                         ++visits;
                                         EXPECT_TRUE(HasDescriptorOn(real)) << "the listing holds the directory";
                                         throw std::runtime_error("visitor failed");
                                       }),
               std::runtime_error);
  EXPECT_EQ(visits, 1);
  EXPECT_FALSE(HasDescriptorOn(real));
}

TEST(PlatformFiles, FileTimesAreLocalMilliseconds) {
  testfiles::TempDirectory dir;
  std::string path = dir.File("t");
  WriteFileBytes(path, "x");
  platform::FileInfo info;
  ASSERT_TRUE(platform::GetFileInfo(path, info));
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  int64_t local = platform::LocalMillisecondsFromUnix(now.tv_sec, now.tv_nsec);
  EXPECT_LE(info.ModifiedLocalMs, local);
  EXPECT_GT(info.ModifiedLocalMs, local - 60000);
  EXPECT_GT(info.CreatedLocalMs, 0);
  EXPECT_FALSE(info.IsDirectory);
  EXPECT_EQ(info.Size, 1);
  EXPECT_EQ(platform::LocalMillisecondsFromUnix(0, 999999999) % 1000, 999);
}

// A descriptor opened only for reading can hold only read locks, yet its
// exclusive share mode must exclude every other open in another process,
// and its shared mode must not let another process in exclusively; both
// orders, and the mode vanishes with a killed holder.
TEST(PlatformFiles, ReadOnlyShareModesHoldAcrossProcesses) {
  struct Case {
    bool ChildReadOnly, ChildExclusive, ParentReadOnly, ParentExclusive;
  };
  const Case cases[] = {
      {true, true, false, false},  {true, true, true, false},   {true, true, true, true},
      {false, false, true, true},  {true, false, true, true},   {false, true, true, false},
      {true, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "child ro/ex " << c.ChildReadOnly << c.ChildExclusive << ", parent ro/ex "
                                    << c.ParentReadOnly << c.ParentExclusive);
    testfiles::TempDirectory dir;
    std::string path = dir.File("ro-share");
    WriteFileBytes(path, "data");
    testfiles::HoldingChild child([&] {
      auto* h = new OSFileHandle;  // kept until killed
      return h->Open(path, c.ChildReadOnly, FileDisposition::OpenExisting, c.ChildExclusive);
    });
    ASSERT_TRUE(child.Holds());
    OSFileHandle h;
    EXPECT_FALSE(h.Open(path, c.ParentReadOnly, FileDisposition::OpenExisting, c.ParentExclusive));
    EXPECT_EQ(platform::LastFileError(), platform::SharingViolationError);
    child.Kill();
    EXPECT_TRUE(h.Open(path, c.ParentReadOnly, FileDisposition::OpenExisting, c.ParentExclusive));
  }
}

TEST(PlatformFiles, ScatteredReadFillsSpansInTurnAndStopsAtTheEnd) {
  testfiles::TempDirectory dir;
  const std::string path = dir.File("scatter");
  WriteFileBytes(path, "abcdefghij");
  OSFileHandle h = OpenRW(path);
  char a[3] = {}, b[4] = {}, c[5] = {'x', 'x', 'x', 'x', 'x'};
  platform::ReadSpan spans[] = {{a, 3}, {b, 4}, {c, 5}};
  EXPECT_EQ(h.ReadScatterAt(spans, 3, 1), 9);  // "bcdefghij": the last span half full
  EXPECT_EQ(std::string(a, 3), "bcd");
  EXPECT_EQ(std::string(b, 4), "efgh");
  EXPECT_EQ(std::string(c, 5), "ijxxx");
  EXPECT_EQ(h.ReadScatterAt(spans, 3, 10), 0);
  EXPECT_EQ(h.ReadScatterAt(spans, 3, -1), -1);
}

// Spans side by side in memory are read as one stretch; the bytes must
// still land span by span, across gaps, empty spans and more spans than
// one system call takes.
TEST(PlatformFiles, ScatteredReadJoinsAdjacentSpansWithoutMovingBytes) {
  testfiles::TempDirectory dir;
  const std::string path = dir.File("scatter-adjacent");
  std::string text;
  for (int i = 0; i < 1000; ++i) text += char('a' + i % 26);
  WriteFileBytes(path, text);
  OSFileHandle h = OpenRW(path);
  // 700 one-byte spans: runs of adjacent bytes in memory, a one-byte gap
  // after every fifth, and an empty span after every seventh.
  std::vector<char> memory(1000, '.');
  std::vector<platform::ReadSpan> spans;
  std::vector<size_t> at;  // where each file byte must land
  size_t pos = 0;
  for (int i = 0; i < 700; ++i) {
    spans.push_back({&memory[pos], 1});
    at.push_back(pos);
    pos += (i % 5 == 4) ? 2 : 1;
    if (i % 7 == 6) spans.push_back({&memory[pos], 0});
  }
  ASSERT_EQ(h.ReadScatterAt(spans.data(), int32_t(spans.size()), 3), 700);
  std::string expected(1000, '.');
  for (size_t i = 0; i < at.size(); ++i) expected[at[i]] = text[3 + i];
  EXPECT_EQ(std::string(memory.begin(), memory.end()), expected);
  // Adjacent spans that run past the end of the file: filled up to it.
  std::vector<char> tail(8, '.');
  platform::ReadSpan two[] = {{tail.data(), 4}, {tail.data() + 4, 4}};
  EXPECT_EQ(h.ReadScatterAt(two, 2, 995), 5);
  EXPECT_EQ(std::string(tail.begin(), tail.end()), text.substr(995) + "...");
}

// A gathered write puts the spans' bytes one after the other from the
// offset: spans adjacent in memory, spans with gaps between them, empty
// spans and more spans than one system call takes; the hook sees it as
// one write of all the bytes, and a refused write leaves the file alone.
TEST(PlatformFiles, GatheredWritePutsTheSpansInTurnAndIsOneWriteForTheHook) {
  testfiles::TempDirectory dir;
  const std::string path = dir.File("gather");
  WriteFileBytes(path, std::string(10, '-'));
  OSFileHandle h = OpenRW(path);
  std::string memory;
  for (int i = 0; i < 2000; ++i) memory += char('a' + i % 26);
  std::vector<platform::WriteSpan> spans;
  std::string expected;
  size_t pos = 0;
  for (int i = 0; i < 700; ++i) {
    const size_t length = 1 + size_t(i % 3 == 0);
    spans.push_back({&memory[pos], int64_t(length)});
    expected.append(memory, pos, length);
    pos += length + ((i % 5 == 4) ? 1 : 0);  // a one-byte gap after every fifth
    if (i % 7 == 6) spans.push_back({&memory[pos], 0});
  }
  std::vector<platform::FileOperation> seen;
  std::string seenBytes;
  platform::SetFileOperationHook([&](const platform::FileOperation& Op) {
    seen.push_back(Op);
    seenBytes.assign(static_cast<const char*>(Op.Data), size_t(Op.Count));
    return platform::FileOperationVerdict::Proceed;
  });
  const int64_t put = h.WriteGatherAt(spans.data(), int32_t(spans.size()), 3);
  platform::SetFileOperationHook({});
  ASSERT_EQ(put, int64_t(expected.size()));
  EXPECT_EQ(ReadFileBytes(path), "---" + expected);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Kind, platform::FileOperationKind::Write);
  EXPECT_EQ(seen[0].Offset, 3);
  EXPECT_EQ(seen[0].Count, int64_t(expected.size()));
  EXPECT_EQ(seenBytes, expected);

  // Refused by the hook: nothing written. Bad arguments: refused as well.
  platform::SetFileOperationHook(platform::FailOrKillAtOperation(
      platform::FileOperationBit(platform::FileOperationKind::Write), 1, platform::FileOperationVerdict::Fail));
  const platform::WriteSpan two[] = {{"XY", 2}, {"Z", 1}};
  EXPECT_EQ(h.WriteGatherAt(two, 2, 0), -1);
  EXPECT_EQ(platform::LastFileError(), EIO);
  platform::SetFileOperationHook({});
  EXPECT_EQ(ReadFileBytes(path), "---" + expected);
  const platform::WriteSpan negative[] = {{"XY", -1}};
  EXPECT_EQ(h.WriteGatherAt(negative, 1, 0), -1);
  EXPECT_EQ(h.WriteGatherAt(two, 2, -1), -1);
  EXPECT_EQ(h.WriteGatherAt(two, 0, 0), 0);
  EXPECT_EQ(ReadFileBytes(path), "---" + expected);
}

// A gathered write of spans apart in memory (row images, each its own
// vector) takes a system call per IOV_MAX of them, not per a quarter of
// that, and puts every span's bytes in turn.
TEST(PlatformFiles, GatheredWriteTakesACallPerVectorLimit) {
  struct Case {
    int32_t Spans;
    int64_t Calls;
  };
  const Case cases[] = {{1, 1}, {IOV_MAX, 1}, {IOV_MAX + 1, 2}, {3000, (3000 + IOV_MAX - 1) / IOV_MAX}};
  constexpr int32_t kSize = 96;
  testfiles::TempDirectory dir;
  const std::string path = dir.File("gathercalls");
  WriteFileBytes(path, "");
  OSFileHandle h = OpenRW(path);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Spans);
    // Each image a byte apart from the next, so that no two join.
    std::string memory(size_t(c.Spans) * (kSize + 1), ' ');
    std::vector<platform::WriteSpan> spans;
    std::string expected;
    for (int32_t i = 0; i < c.Spans; ++i) {
      char* at = &memory[size_t(i) * (kSize + 1)];
      std::memset(at, 'a' + i % 26, kSize);
      spans.push_back({at, kSize});
      expected.append(at, kSize);
    }
    const int64_t before = OSFileHandle::GatheredWriteCalls();
    ASSERT_EQ(h.WriteGatherAt(spans.data(), c.Spans, 0), int64_t(expected.size()));
    EXPECT_EQ(OSFileHandle::GatheredWriteCalls() - before, c.Calls);
    EXPECT_EQ(ReadFileBytes(path).substr(0, expected.size()), expected);
  }
}

// A gathered write the system takes only in part is not reported as done:
// past the file size limit of the process the kernel writes up to the
// limit and then refuses (EFBIG); the answer is -1, not the bytes so far.
TEST(PlatformFiles, GatheredWriteCutShortBySizeLimitFails) {
  testfiles::TempDirectory dir;
  const std::string path = dir.File("limited");
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {};
    limit.rlim_cur = limit.rlim_max = 6000;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(10);
    OSFileHandle h;
    if (!h.Open(path, false, FileDisposition::CreateAlways, false)) _exit(11);
    std::vector<char> a(4096, 'a'), b(4096, 'b');
    const platform::WriteSpan spans[] = {{a.data(), 4096}, {b.data(), 4096}};
    const int64_t put = h.WriteGatherAt(spans, 2, 0);
    if (put != -1) _exit(12);
    if (platform::LastFileError() != EFBIG) _exit(13);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadFileBytes(path), std::string(4096, 'a') + std::string(6000 - 4096, 'b'));
}

TEST(PlatformFiles, OperationHookSeesWritesAndSyncsAndCanFailTheNth) {
  testfiles::TempDirectory dir;
  const std::string path = dir.File("hooked");
  std::vector<platform::FileOperationKind> seen;
  platform::SetFileOperationHook(platform::FailOrKillAtOperation(
      platform::FileOperationBit(platform::FileOperationKind::Write), 2, platform::FileOperationVerdict::Fail,
      [&](const platform::FileOperation& Op) {
        seen.push_back(Op.Kind);
        return platform::FileOperationVerdict::Proceed;
      }));
  OSFileHandle h = OpenRW(path, false, FileDisposition::CreateAlways);
  EXPECT_EQ(h.WriteAt("one", 3, 0), 3);
  EXPECT_EQ(h.WriteAt("two", 3, 3), -1);  // the second write fails, changing nothing
  EXPECT_EQ(platform::LastFileError(), EIO);
  EXPECT_TRUE(h.Sync());
  EXPECT_TRUE(platform::SyncDirectoryName(dir.Path()));
  platform::SetFileOperationHook({});
  EXPECT_EQ(ReadFileBytes(path), "one");
  using K = platform::FileOperationKind;
  EXPECT_EQ(seen, (std::vector<K>{K::Create, K::Write, K::Write, K::Sync, K::SyncDirectory}));
}

// The view follows writes through other descriptors, also of another
// process, without a read of its own; it is refused where touching it
// could fault (a file shorter than the view) and outside its bytes.
TEST(PlatformFiles, HeadViewFollowsWritesOfOtherDescriptorsAndProcesses) {
  testfiles::TempDirectory dir;
  const std::string path = dir.Path() + "/view.bin";
  WriteFileBytes(path, "abcdefgh");
  OSFileHandle reader;
  ASSERT_TRUE(reader.Open(path, true, FileDisposition::OpenExisting, false));
  platform::FileView view;
  EXPECT_FALSE(view.Map(reader, 9)) << "longer than the file";
  EXPECT_FALSE(view.Map(reader, 0));
  ASSERT_TRUE(view.Map(reader, 8));
  char got[4] = {};
  ASSERT_TRUE(view.Read(got, 2, 4));
  EXPECT_EQ(std::string(got, 4), "cdef");
  EXPECT_FALSE(view.Read(got, 6, 4)) << "past the view";
  EXPECT_FALSE(view.Read(got, -1, 2));

  OSFileHandle writer = OpenRW(path);
  ASSERT_EQ(writer.WriteAt("XY", 2, 3), 2);
  ASSERT_TRUE(view.Read(got, 2, 4));
  EXPECT_EQ(std::string(got, 4), "cXYf");

  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    OSFileHandle child;
    const bool ok = child.Open(path, false, FileDisposition::OpenExisting, false) && child.WriteAt("QR", 2, 4) == 2;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(view.Read(got, 2, 4));
  EXPECT_EQ(std::string(got, 4), "cXQR");
  // The mapping outlives the descriptor it was made through.
  ASSERT_TRUE(reader.Close());
  ASSERT_TRUE(view.Read(got, 0, 2));
  EXPECT_EQ(std::string(got, 2), "ab");
  view.Unmap();
  EXPECT_FALSE(view.Read(got, 0, 2));

  OSFileHandle empty;
  ASSERT_TRUE(empty.Open(dir.Path() + "/empty.bin", false, FileDisposition::CreateAlways, false));
  EXPECT_FALSE(view.Map(empty, 4));
}

TEST(PlatformFiles, LockRangeCallsCountEveryCall) {
  testfiles::TempDirectory dir;
  const std::string path = dir.Path() + "/locks.bin";
  WriteFileBytes(path, "x");
  OSFileHandle h = OpenRW(path);
  const int64_t before = OSFileHandle::LockRangeCalls();
  ASSERT_TRUE(h.LockRange(10, 1));
  EXPECT_FALSE(h.LockRange(10, 1));
  ASSERT_TRUE(h.UnlockRange(10, 1));
  EXPECT_EQ(OSFileHandle::LockRangeCalls() - before, 2);
}

TEST(PlatformFiles, CreateAlwaysTruncatesOnlyAFileThatExisted) {
  testfiles::TempDirectory dir;
  struct Case {
    const char* Name;
    const char* Before;  // nullptr: no file yet
    bool Exclusive;
    int64_t Emptied;  // truncations the open makes
  };
  const Case cases[] = {
      {"new", nullptr, false, 0},
      {"new-exclusive", nullptr, true, 0},
      {"existing", "old bytes", false, 1},
      {"existing-exclusive", "old bytes", true, 1},
      {"existing-empty", "", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = dir.File(c.Name);
    if (c.Before != nullptr) WriteFileBytes(path, c.Before);
    const int64_t before = platform::EmptiedOnCreateCount();
    OSFileHandle h = OpenRW(path, c.Exclusive, FileDisposition::CreateAlways);
    EXPECT_EQ(platform::EmptiedOnCreateCount() - before, c.Emptied);
    EXPECT_EQ(h.Size(), 0);
    ASSERT_EQ(h.WriteAt("abc", 3, 0), 3);
    EXPECT_TRUE(h.Close());
    EXPECT_EQ(ReadFileBytes(path), "abc");
  }
  // Through a link to an existing file the target is emptied, as before.
  const std::string target = dir.File("target");
  WriteFileBytes(target, "target bytes");
  const std::string link = dir.File("link");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  const int64_t before = platform::EmptiedOnCreateCount();
  { OSFileHandle h = OpenRW(link, false, FileDisposition::CreateAlways); }
  EXPECT_EQ(platform::EmptiedOnCreateCount() - before, 1);
  EXPECT_EQ(ReadFileBytes(target), "");
}

namespace {

// Requests over a file of FileSize patterned bytes: scattered offsets, one,
// two or three spans each (neighbours in memory and apart), some running
// past the end of the file or starting at it, some empty. Each request's
// spans point into Memory, laid out by the builder.
struct BatchCase {
  std::vector<platform::ReadRequest> Requests;
  std::vector<std::vector<platform::ReadSpan>> Spans;
};

BatchCase MakeBatchCase(std::vector<char>& Memory, int32_t Requests, int64_t FileSize, uint32_t Seed) {
  BatchCase c;
  c.Spans.resize(size_t(Requests));
  Memory.assign(size_t(Requests) * 64, '.');
  uint32_t random = Seed;
  const auto next = [&] {
    random = random * 1103515245u + 12345u;
    return random >> 8;
  };
  for (int32_t k = 0; k < Requests; ++k) {
    char* base = Memory.data() + size_t(k) * 64;
    std::vector<platform::ReadSpan>& spans = c.Spans[size_t(k)];
    switch (k % 5) {
      case 0: spans = {{base, 32}}; break;
      case 1: spans = {{base, 10}, {base + 10, 6}}; break;      // neighbours in memory
      case 2: spans = {{base, 8}, {base + 20, 12}, {base + 40, 0}}; break;  // apart, one empty
      case 3: spans = {{base, 24}, {base + 30, 20}}; break;
      default: spans = {}; break;
    }
    int64_t offset = int64_t(next() % uint32_t(FileSize));
    if (k % 37 == 5) offset = FileSize - 7;  // past the end: short
    if (k % 41 == 6) offset = FileSize;      // at the end: nothing
    c.Requests.push_back(platform::ReadRequest{offset, spans.data(), int32_t(spans.size()), 12345});
  }
  return c;
}

}  // namespace

// A batch of reads fills each request's spans as a scattered read of its
// own does (bytes, counts, short reads at the end of the file, empty
// requests), over more requests than one call of the system takes; where
// the system takes batches, in far fewer calls than requests. A failing
// request fails the batch alone.
TEST(PlatformFiles, BatchedReadsFillEachRequestAsItsOwnScatteredReadDoes) {
  testfiles::TempDirectory dir;
  const std::string path = dir.File("batch");
  constexpr int64_t kSize = 300000;
  std::string text(size_t(kSize), ' ');
  for (int64_t i = 0; i < kSize; ++i) text[size_t(i)] = char('A' + (i * 7 + i / 251) % 58);
  WriteFileBytes(path, text);
  OSFileHandle h = OpenRW(path);
  for (const int32_t count : {1, 2, 40, 256, 700}) {
    SCOPED_TRACE(count);
    std::vector<char> batchMemory, aloneMemory;
    BatchCase batch = MakeBatchCase(batchMemory, count, kSize, 7u + uint32_t(count));
    BatchCase alone = MakeBatchCase(aloneMemory, count, kSize, 7u + uint32_t(count));
    const int64_t calls = h.ReadBatchAt(batch.Requests.data(), count);
    ASSERT_GE(calls, 1);
    int32_t short_ = 0;
    for (int32_t k = 0; k < count; ++k) {
      platform::ReadRequest& r = alone.Requests[size_t(k)];
      EXPECT_EQ(batch.Requests[size_t(k)].Got, h.ReadScatterAt(r.Spans, r.Count, r.Offset)) << k;
      if (batch.Requests[size_t(k)].Got < platform::SpansTotal(r.Spans, r.Count, INT32_MAX)) ++short_;
    }
    EXPECT_EQ(std::string(batchMemory.begin(), batchMemory.end()), std::string(aloneMemory.begin(), aloneMemory.end()));
    // Short and empty requests are read again alone (which tells the end
    // of the file from a cut read).
    const int32_t empty = count / 5;  // read alone without a call
    if (platform::BatchedReadsAvailable() && count > 1)
      EXPECT_LE(calls, (count + 255) / 256 * 2 + short_) << short_ << " short";
    else
      EXPECT_EQ(calls, count - empty);
  }
  // A request at a negative offset fails alone; the others are read.
  std::vector<char> memory;
  BatchCase bad = MakeBatchCase(memory, 20, kSize, 99u);
  bad.Requests[3].Offset = -4;
  EXPECT_EQ(h.ReadBatchAt(bad.Requests.data(), 20), -1);
  EXPECT_EQ(bad.Requests[3].Got, -1);
  EXPECT_EQ(bad.Requests[0].Got, 32);
  EXPECT_EQ(std::string(memory.data(), 32), text.substr(size_t(bad.Requests[0].Offset), 32));
  OSFileHandle closed;
  EXPECT_EQ(closed.ReadBatchAt(bad.Requests.data(), 1), -1);
}

// A child made by fork after the parent's batches reads through a ring of
// its own (the parent's, inherited, is never used by both), and the
// parent's batches go on.
TEST(PlatformFiles, BatchedReadsAfterAForkUseTheChildsOwnRing) {
  testfiles::TempDirectory dir;
  const std::string path = dir.File("batch-fork");
  std::string text(65536, ' ');
  for (size_t i = 0; i < text.size(); ++i) text[i] = char('a' + (i * 13) % 26);
  WriteFileBytes(path, text);
  OSFileHandle h = OpenRW(path);
  const auto readAndCheck = [&](uint32_t Seed) {
    std::vector<char> memory, expected;
    BatchCase batch = MakeBatchCase(memory, 100, int64_t(text.size()), Seed);
    BatchCase alone = MakeBatchCase(expected, 100, int64_t(text.size()), Seed);
    if (h.ReadBatchAt(batch.Requests.data(), 100) < 1) return false;
    for (platform::ReadRequest& r : alone.Requests) r.Got = h.ReadScatterAt(r.Spans, r.Count, r.Offset);
    for (size_t k = 0; k < batch.Requests.size(); ++k)
      if (batch.Requests[k].Got != alone.Requests[k].Got) return false;
    return memory == expected;
  };
  ASSERT_TRUE(readAndCheck(1u));
  const bool batchedBefore = platform::BatchedReadsAvailable();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    bool ok = true;
    for (uint32_t seed = 2; seed < 40 && ok; ++seed) ok = readAndCheck(seed);
    _exit(ok && platform::BatchedReadsAvailable() == batchedBefore ? 0 : 1);
  }
  for (uint32_t seed = 40; seed < 80; ++seed) ASSERT_TRUE(readAndCheck(seed)) << seed;
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(readAndCheck(81u));
  EXPECT_EQ(platform::BatchedReadsAvailable(), batchedBefore);
}
