// Journalled writes of two tables (four files) by a real child process that
// reports every acknowledged write through a pipe; the parent kills it with
// SIGKILL after every write and sync of a write and at random moments, then
// opens the database as the next session would (its own slot's journal,
// then the journals of gone sessions) and checks that every acknowledged
// write is there, that every write is whole or absent across all four
// files, and that every file opens and verifies clean.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "engine/foundation/wyvlockmgr.h"
#include "platform/wyvfiles.h"
#include "storage/journaltestsupport.h"

namespace wyv::teststorage {
namespace {

using platform::FileOperationBit;
using platform::FileOperationKind;
using platform::FileOperationVerdict;

class CrashLockObject : public TWYVLockableConfigObject {
 public:
  int32_t GetLockOffset(TWYVLockType) override { return 0; }
  int32_t GetLockRange(TWYVLockType) override { return 0; }
  std::u16string GetName() override { return u"Sales"; }
  std::u16string GetTypeName() override { return u"database"; }
  int32_t GetConfigCharacterSet() override { return csUnicode; }
  bool GetModified() override { return false; }
  void SetModified(bool) override {}
  void Reset() override {}
  void Validate() override {}
  void Save(TWYVMemoryStream&, bool) override {}
  void Load(TWYVMemoryStream&) override {}
};

// A session's slot in the database lock file.
class CrashSessionSlot : public TWYVLockManager {
 public:
  CrashSessionSlot(TWYVFileManager& Files, const std::string& Folder) : TWYVLockManager(&FObject, &Files) {
    SetFileName(FromUtf8(Folder + "/WYVDatabase.WYVLck"));
    Open();
  }
  ~CrashSessionSlot() override { Close(); }
  int32_t GetSessionLockSlot() override { return FSlot; }
  void SetSessionLockSlot(int32_t Value) override { FSlot = Value; }

 private:
  CrashLockObject FObject;
  int32_t FSlot = 0;
};

constexpr uint32_t kWritesAndSyncs = FileOperationBit(FileOperationKind::Write) |
                                     FileOperationBit(FileOperationKind::Sync) |
                                     FileOperationBit(FileOperationKind::Truncate);

class RedoJournalCrashTest : public ::testing::Test {
 protected:
  // The child: writes First, First + 1, ... (Count of them, or forever when
  // Count is 0) over both tables, acknowledging each on Ack; the write
  // numbered ArmAt arms a kill at the N-th write or sync.
  [[noreturn]] void RunChild(int Ack, int32_t First, int32_t Count, int32_t ArmAt, int64_t N) {
    int code = 0;
    try {
      TWYVOSFileManager files(nullptr);
      CrashSessionSlot slot(files, FDir.Path());
      JournalTable a(files, FDir.Path(), u"orders");
      JournalTable b(files, FDir.Path(), u"items");
      TWYVRedoJournal journal(files, FromUtf8(FDir.Path()), u"WYVDatabase", slot.SessionLockSlot());
      std::vector<TWYVTableFileManager*> all = {a.Rows.get(), a.Index.get(), b.Rows.get(), b.Index.get()};
      for (int32_t w = First; Count == 0 || w < First + Count; ++w) {
        for (TWYVTableFileManager* m : all) StampWrite(*m, w);
        if (w == ArmAt)
          platform::SetFileOperationHook(
              platform::FailOrKillAtOperation(kWritesAndSyncs, N, FileOperationVerdict::KillAfter));
        journal.Write(all, true);
        if (write(Ack, &w, sizeof w) != sizeof w) code = 4;
      }
    } catch (...) {
      code = 3;
    }
    _exit(code);
  }

  // Runs a child until it ends or Kill says so; the acknowledged writes.
  template <typename Killer>
  std::vector<int32_t> Run(int32_t First, int32_t Count, int32_t ArmAt, int64_t N, Killer&& Kill, int& Status) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      RunChild(fds[1], First, Count, ArmAt, N);
    }
    close(fds[1]);
    Kill(pid);
    EXPECT_EQ(waitpid(pid, &Status, 0), pid);
    std::vector<int32_t> acks;
    int32_t w = 0;
    while (read(fds[0], &w, sizeof w) == sizeof w) acks.push_back(w);
    close(fds[0]);
    return acks;
  }

  // Opens the database as the next session would and checks the four files;
  // answers the write they hold.
  int32_t ReopenAndCheck(int32_t LastAcknowledged, int32_t InFlight) {
    TWYVOSFileManager files(nullptr);
    CrashSessionSlot slot(files, FDir.Path());
    const std::u16string folder = FromUtf8(FDir.Path());
    {
      TWYVRedoJournal own(files, folder, u"WYVDatabase", slot.SessionLockSlot());
      own.ReplayPending();
    }
    TWYVRedoJournal::ReplayOrphanedJournals(files, folder, u"WYVDatabase", slot);
    JournalTable a(files, FDir.Path(), u"orders");  // opens: error 100 when flagged
    JournalTable b(files, FDir.Path(), u"items");
    int32_t held = -1;
    for (TWYVTableFileManager* m : std::vector<TWYVTableFileManager*>{a.Rows.get(), a.Index.get(), b.Rows.get(), b.Index.get()}) {
      bool found = false;
      EXPECT_TRUE(m->Verify(found, false));
      EXPECT_FALSE(found) << ToUtf8(m->FileName());
      const std::vector<uint8_t> disk = ReadDiskFile(ToUtf8(m->FullFileName()));
      const int32_t stamp = StampOnDisk(disk, m->AvailableHeaderSize());
      if (held == -1) held = stamp;
      EXPECT_EQ(stamp, held) << "a write only partly present, " << ToUtf8(m->FileName());
      // The write's data buffer holds its pattern.
      const size_t at = size_t(m->AvailableHeaderSize()) + size_t(1 + stamp % 3) * size_t(m->BufferSize());
      EXPECT_EQ(Int32At(disk, at), stamp + 1000);
      EXPECT_EQ(disk[at + 4], uint8_t(stamp + 4));
    }
    EXPECT_GE(held, LastAcknowledged);
    EXPECT_LE(held, InFlight);
    return held;
  }

  void SetUp() override {
    TWYVOSFileManager files(nullptr);
    JournalTable a(files, FDir.Path(), u"orders");
    JournalTable b(files, FDir.Path(), u"items");
    TWYVRedoJournal journal(files, FromUtf8(FDir.Path()), u"WYVDatabase", 1);
    std::vector<TWYVTableFileManager*> all = {a.Rows.get(), a.Index.get(), b.Rows.get(), b.Index.get()};
    for (TWYVTableFileManager* m : all) StampWrite(*m, 1);
    journal.Write(all, true);
  }

  testfiles::TempDirectory FDir;
};

TEST_F(RedoJournalCrashTest, AKillAfterAnyWriteOrSyncLeavesEveryWriteWholeOrAbsent) {
  int32_t held = 1;
  int killed = 0;
  int completedByReplay = 0;  // killed after the mark: the next session finished it
  for (int64_t n = 1;; ++n) {
    ASSERT_LT(n, 60);
    SCOPED_TRACE("n = " + std::to_string(n));
    int status = 0;
    // Two writes; the second dies at its n-th write or sync.
    const std::vector<int32_t> acks = Run(held + 1, 2, held + 2, n, [](pid_t) {}, status);
    const int32_t last = acks.empty() ? held : acks.back();
    if (WIFEXITED(status)) {
      ASSERT_EQ(WEXITSTATUS(status), 0);
      EXPECT_EQ(acks.size(), 2u);
      EXPECT_EQ(ReopenAndCheck(held + 2, held + 2), held + 2);
      break;
    }
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ++killed;
    const int32_t now = ReopenAndCheck(last, held + 2);
    if (now > last) ++completedByReplay;
    held = now;
  }
  EXPECT_GT(killed, 15);
  EXPECT_GT(completedByReplay, 10);
}

TEST_F(RedoJournalCrashTest, AKillAtARandomMomentLosesNoAcknowledgedWrite) {
  std::mt19937 random(57);
  int32_t held = 1;
  size_t total = 0;
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const int delay = 2000 + int(random() % 60000);
    int status = 0;
    const std::vector<int32_t> acks = Run(
        held + 1, 0, 0, 0,
        [&](pid_t Pid) {
          std::this_thread::sleep_for(std::chrono::microseconds(delay));
          kill(Pid, SIGKILL);
        },
        status);
    ASSERT_TRUE(WIFSIGNALED(status));
    const int32_t last = acks.empty() ? held : acks.back();
    // The writes are numbered on from what the files held.
    for (size_t i = 0; i < acks.size(); ++i) EXPECT_EQ(acks[i], held + 1 + int32_t(i));
    held = ReopenAndCheck(last, last + 1);
    total += acks.size();
  }
  EXPECT_GT(total, 0u);
}

}  // namespace
}  // namespace wyv::teststorage
