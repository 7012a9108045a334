// Durability of table-file writes: the order of writes and syncs, processes
// killed after every single write, a power loss that keeps any subset of
// the writes since the last sync, and writes that fail half-way.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <random>

#include <gtest/gtest.h>

#include "engine/local/storage/tablefiles/wyvtablefileheader.h"
#include "platform/wyvfiles.h"
#include "tests/support/powerloss.h"
#include "storage/tablefiletestsupport.h"
#include "tests/support/errors.h"
#include "tests/support/files.h"

namespace wyv::teststorage {
namespace {

using platform::FileOperation;
using platform::FileOperationBit;
using platform::FileOperationKind;
using platform::FileOperationVerdict;

// "W1" header with Writing = 1, "W0" with Writing = 0, "B@offset" a buffer
// run, "T" truncate, "S" file sync, "D" folder sync, "C" create.
std::vector<std::string> Shape(const std::vector<RecordedOp>& Ops) {
  std::vector<std::string> out;
  for (const RecordedOp& op : Ops) {
    switch (op.Kind) {
      case FileOperationKind::Create: out.push_back("C"); break;
      case FileOperationKind::Truncate: out.push_back("T"); break;
      case FileOperationKind::Sync: out.push_back("S"); break;
      case FileOperationKind::SyncDirectory: out.push_back("D"); break;
      case FileOperationKind::Write:
        if (op.Offset == 0)
          out.push_back(op.Data.size() > size_t(WYV_TFH_WRITING) && op.Data[WYV_TFH_WRITING] ? "W1" : "W0");
        else
          out.push_back("B@" + std::to_string(op.Offset));
        break;
    }
  }
  return out;
}

// Changes buffers 1, 2 and 5, 6 (two runs: the cache is dropped first, so
// 3 and 4 between them are not cached, unless a failed write keeps the
// cache) and appends 7, with the byte Seed.
void ChangeBuffers(TWYVTableFileManager& M, uint8_t Seed) {
  if (!M.Writing() && M.WriteBufferCount() == 0) M.ReleaseBuffers(false);
  for (int32_t n : {1, 2, 5, 6, 7}) {
    bool changes = false;
    TWYVTableFileBuffer* b = M.GetBuffer(n, false, 0, 0, changes);
    FillBuffer(*b, uint8_t(Seed + n));
    b->SetNextNumber(n + 200);
    M.PutBuffer(b);
  }
}

class TableFileCrashTest : public ::testing::Test {
 protected:
  TableFileCrashTest() : FOwner(FFiles, FromUtf8(FDir.Path())) {}
  std::string FilePath() const { return FDir.File("customer.WYVTbl"); }

  testfiles::TempDirectory FDir;
  TWYVOSFileManager FFiles{nullptr};
  FakeOwner FOwner;
};

TEST_F(TableFileCrashTest, WithFlushTheFlagIsDurableBeforeBuffersAndClearedLast) {
  Recorder rec(FDir.Path());
  rec.Install();
  PlainFileManager m(&FOwner);
  m.CreateAndOpen();
  EXPECT_EQ(Shape(rec.Take()), (std::vector<std::string>{"C", "W1", "S", "W0", "S", "D"}));
  AppendBuffers(m, 6, 0, true);
  EXPECT_EQ(Shape(rec.Take()), (std::vector<std::string>{"W1", "S", "B@1024", "S", "W0", "S"}));
  ChangeBuffers(m, 9);
  m.WriteHeader(true);
  EXPECT_EQ(Shape(rec.Take()), (std::vector<std::string>{"W1", "S", "B@1024", "B@1280", "S", "W0", "S"}));
  m.Empty();
  m.WriteHeader(true);
  EXPECT_EQ(Shape(rec.Take()), (std::vector<std::string>{"W1", "S", "T", "S", "W0", "S"}));
  // Without Flush nothing is synced; the order of the writes is the same.
  AppendBuffers(m, 2, 0, false);
  EXPECT_EQ(Shape(rec.Take()), (std::vector<std::string>{"W1", "B@1024", "W0"}));
}

TEST_F(TableFileCrashTest, TheStagedStepsWriteWhatTheCollectedRunsSay) {
  PlainFileManager m(&FOwner);
  m.CreateAndOpen();
  AppendBuffers(m, 6, 0, true);
  ChangeBuffers(m, 3);
  std::vector<TWYVTableFileWriteRun> runs;
  m.CollectWriteRuns(runs);
  ASSERT_EQ(runs.size(), 2u);
  Recorder rec(FDir.Path());
  rec.Install();
  m.BeginWrite(true);
  EXPECT_EQ(ReadDiskFile(FilePath())[WYV_TFH_WRITING], 1);
  m.WriteBuffers(true);
  m.EndWrite(true);
  std::vector<RecordedOp> ops = rec.Take();
  EXPECT_EQ(Shape(ops), (std::vector<std::string>{"W1", "S", "B@1024", "B@1280", "S", "W0", "S"}));
  EXPECT_EQ(ops[2].Data, runs[0].Joined());
  EXPECT_EQ(ops[3].Data, runs[1].Joined());
  EXPECT_EQ(ReadDiskFile(FilePath())[WYV_TFH_WRITING], 0);
}

// The state a reopened file shows: "before", "after", "repair" (error 100)
// or "mixed" (anything else).
std::string Classify(const std::vector<uint8_t>& Disk, const std::vector<uint8_t>& Before,
                     const std::vector<uint8_t>& After, FakeOwner& Owner) {
  PlainFileManager m(&Owner);
  auto [code, msg] = ErrorOf([&] { m.Open(); });
  if (code == 100 && msg.find(SRepairRequired) != std::u16string::npos) return "repair";
  if (code != 0) return "error";
  if (Disk == Before) return "before";
  if (Disk == After) return "after";
  return "mixed";
}

TEST_F(TableFileCrashTest, AProcessKilledAfterAnyWriteLeavesBeforeAfterOrRepairRequired) {
  for (bool flush : {false, true}) {
    for (bool killBefore : {false, true}) {
      SCOPED_TRACE(std::string(flush ? "flush" : "no flush") + (killBefore ? ", kill before" : ", kill after"));
      std::vector<uint8_t> before, after;
      {
        PlainFileManager m(&FOwner);
        m.CreateAndOpen();
        AppendBuffers(m, 6, 0, true);
        before = ReadDiskFile(FilePath());
        ChangeBuffers(m, 50);
        m.WriteHeader(true);
        after = ReadDiskFile(FilePath());
      }
      const uint32_t mask = FileOperationBit(FileOperationKind::Write) |
                            FileOperationBit(FileOperationKind::Truncate) | FileOperationBit(FileOperationKind::Sync);
      std::map<std::string, int> seen;
      for (int64_t n = 1;; ++n) {
        WriteDiskFile(FilePath(), before);
        pid_t pid = fork();
        if (pid == 0) {
          int code = 0;
          try {
            TWYVOSFileManager files(nullptr);
            FakeOwner owner(files, FromUtf8(FDir.Path()));
            PlainFileManager m(&owner);
            m.Open();
            ChangeBuffers(m, 50);
            platform::SetFileOperationHook(platform::FailOrKillAtOperation(
                mask, n, killBefore ? FileOperationVerdict::KillBefore : FileOperationVerdict::KillAfter));
            m.WriteHeader(flush);
          } catch (...) {
            code = 3;
          }
          _exit(code);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (WIFEXITED(status)) {
          ASSERT_EQ(WEXITSTATUS(status), 0);
          EXPECT_EQ(ReadDiskFile(FilePath()), after);  // more operations asked than done: complete
          break;
        }
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << n;
        std::string state = Classify(ReadDiskFile(FilePath()), before, after, FOwner);
        EXPECT_TRUE(state == "before" || state == "after" || state == "repair") << "n = " << n << ": " << state;
        ++seen[state];
        ASSERT_LT(n, 50);
      }
      EXPECT_GT(seen["repair"], 0);
      if (killBefore) {
        EXPECT_GT(seen["before"], 0);
      }
      std::remove(FilePath().c_str());
    }
  }
}

// --- Power loss ----------------------------------------------------------------------

// Runs one write (Flush as asked) of the five changed buffers, or of an
// emptied file with a new buffer 1, and counts the states that every crash
// point and every subset of unsynced writes leave.
std::map<std::string, int> PowerLossStates(FakeOwner& Owner, const std::string& Path, const std::string& Dir,
                                           bool Flush, bool Empty) {
  {
    PlainFileManager m(&Owner);
    m.CreateAndOpen();
    AppendBuffers(m, 6, 0, true);
  }
  const std::vector<uint8_t> before = ReadDiskFile(Path);
  std::vector<RecordedOp> ops;
  {
    PlainFileManager m(&Owner);
    m.Open();
    if (Empty) {
      m.Empty();
      bool changes = false;
      TWYVTableFileBuffer* b = m.GetBuffer(1, false, 0, 0, changes);
      FillBuffer(*b, 77);
      m.PutBuffer(b);
    } else {
      ChangeBuffers(m, 40);
    }
    Recorder rec(Dir);
    rec.Install();
    m.WriteHeader(Flush);
    ops = rec.Take();
  }
  const std::vector<uint8_t> after = ReadDiskFile(Path);
  std::map<std::string, int> states;
  PowerLossModel model(before);
  auto check = [&](const std::vector<uint8_t>& Disk) {
    WriteDiskFile(Path, Disk);
    ++states[Classify(Disk, before, after, Owner)];
  };
  model.ForEachCrashState(check);  // a crash before the first operation
  for (const RecordedOp& op : ops) {
    model.Apply(op);
    model.ForEachCrashState(check);
  }
  std::remove(Path.c_str());
  return states;
}

TEST_F(TableFileCrashTest, AfterAPowerLossWithFlushTheFlagIsNeverLost) {
  for (bool empty : {false, true}) {
    SCOPED_TRACE(empty ? "emptied" : "changed");
    std::map<std::string, int> states = PowerLossStates(FOwner, FilePath(), FDir.Path(), true, empty);
    EXPECT_EQ(states.count("mixed"), 0u);
    EXPECT_EQ(states.count("error"), 0u);
    EXPECT_GT(states["before"], 0);
    EXPECT_GT(states["after"], 0);
    EXPECT_GT(states["repair"], 0);
  }
}

TEST_F(TableFileCrashTest, WithoutFlushAPowerLossCanMixStates) {
  // What the durable order buys: without syncs some subsets show new
  // buffers under a cleared header (or the reverse) - the model can tell.
  std::map<std::string, int> states = PowerLossStates(FOwner, FilePath(), FDir.Path(), false, false);
  EXPECT_GT(states["mixed"], 0);
}

// --- Failed writes ---------------------------------------------------------------------

TEST_F(TableFileCrashTest, AFailedWriteLeavesTheFlagSetAndRefusesEveryLaterWrite) {
  struct Case {
    const char* What;
    FileOperationKind Kind;
    int64_t N;
    int32_t Code;
    bool FlagOnDisk;
  };
  const Case cases[] = {
      {"first run", FileOperationKind::Write, 2, 601, true},
      {"second run", FileOperationKind::Write, 3, 601, true},
      {"cleared header", FileOperationKind::Write, 4, 601, true},
      {"flag header", FileOperationKind::Write, 1, 601, false},
      {"sync after the buffers", FileOperationKind::Sync, 2, -1, true},
      {"sync of the cleared header", FileOperationKind::Sync, 3, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    {
      PlainFileManager m(&FOwner);
      m.CreateAndOpen();
      AppendBuffers(m, 6, 0, true);
    }
    PlainFileManager m(&FOwner);
    m.Open();
    ChangeBuffers(m, 20);
    platform::SetFileOperationHook(platform::FailOrKillAtOperation(FileOperationBit(c.Kind), c.N,
                                                                   FileOperationVerdict::Fail));
    int32_t code = 0;
    std::u16string msg;
    try {
      m.WriteHeader(true);
    } catch (const EWYVException& e) {
      code = e.ErrorCode();
      msg = e.ErrorMsg();
    } catch (const EWYVGeneralException&) {
      code = -1;  // the failing sync's own error passes on
    }
    platform::SetFileOperationHook({});
    EXPECT_EQ(code, c.Code);
    if (c.Kind == FileOperationKind::Write && c.N == 1) {
      EXPECT_EQ(msg, u"The table customer is corrupt (Error flushing header to disk)");
    } else if (c.Code == 601 && c.N < 4) {
      EXPECT_EQ(msg, u"The table customer is corrupt (Error flushing rows from cache to disk)");
    }
    EXPECT_EQ(ReadDiskFile(FilePath())[WYV_TFH_WRITING], c.FlagOnDisk ? 1 : 0);
    EXPECT_TRUE(m.Writing());
    // Later writes, and a close that would write, never clear the flag.
    ChangeBuffers(m, 21);
    EXPECT_EQ(ErrorOf([&] { m.WriteHeader(true); }).second,
              u"There is an error in the metadata for the table customer (A write operation did not complete and a "
              u"repair is required)");
    m.SetWriteBehavior(wbWhenFull);
    EXPECT_EQ(ErrorOf([&] { m.Close(); }).first, 100);
    EXPECT_EQ(m.FileStream(), nullptr);
    EXPECT_EQ(ReadDiskFile(FilePath())[WYV_TFH_WRITING], c.FlagOnDisk ? 1 : 0);
    if (c.FlagOnDisk) {
      // The flag of the half-written file is found by the next session.
      PlainFileManager again(&FOwner);
      EXPECT_EQ(ErrorOf([&] { again.Open(); }).first, 100);
    }
    std::remove(FilePath().c_str());
  }
}

}  // namespace
}  // namespace wyv::teststorage
