// Transactions of the local database manager between real processes: a
// START TRANSACTION that meets another process's transaction fails after
// its LockTimeout, a COMMIT waits while another process reads the table,
// and a child committing to two tables killed with SIGKILL at every write
// of its commit leaves both tables with all the changes or none, also for a
// session opened while another session of this process holds the database
// and for a session that was open all along.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "engine/foundation/text/wyvutf8.h"
#include "engine/local/storage/index/wyvindexmgr.h"
#include "platform/wyvfiles.h"
#include "tests/support/errors.h"
#include "tests/support/localtx.h"
#include "tests/support/faults.h"
#include "tests/support/files.h"
#include "tests/support/testsize.h"

namespace wyv {
namespace {

using namespace localtx;
namespace fs = std::filesystem;


// Sessions of the two processes are opened one after the other, never at
// the same moment.

// A forked child that runs Body with a pipe each way and exits with its
// answer; the parent talks to it by single bytes.
class Child {
 public:
  explicit Child(const std::function<int(int In, int Out)>& Body) {
    int down[2];
    int up[2];
    EXPECT_EQ(pipe(down), 0);
    EXPECT_EQ(pipe(up), 0);
    FPid = fork();
    if (FPid == 0) {
      close(down[1]);
      close(up[0]);
      int code = 90;
      try {
        code = Body(down[0], up[1]);
      } catch (...) {
        code = 91;
      }
      _exit(code);
    }
    close(down[0]);
    close(up[1]);
    FOut = down[1];
    FIn = up[0];
  }
  ~Child() {
    if (FPid > 0) {
      kill(FPid, SIGKILL);
      Wait();
    }
    close(FOut);
    close(FIn);
  }
  // Ends the child with SIGKILL now.
  void Kill() {
    if (FPid <= 0) return;
    kill(FPid, SIGKILL);
    Wait();
  }
  void Send(char C) { EXPECT_EQ(write(FOut, &C, 1), 1); }
  // The next byte from the child, or 0 when none came within Ms.
  char Receive(int Ms) {
    pollfd p{FIn, POLLIN, 0};
    if (poll(&p, 1, Ms) != 1) return 0;
    char c = 0;
    return read(FIn, &c, 1) == 1 ? c : 0;
  }
  int Wait() {
    int status = 0;
    EXPECT_EQ(waitpid(FPid, &status, 0), FPid);
    FPid = 0;
    return status;
  }

 private:
  pid_t FPid = 0;
  int FOut = -1;
  int FIn = -1;
};

char Read1(int In) {
  char c = 0;
  return read(In, &c, 1) == 1 ? c : 0;
}
void Write1(int Out, char C) { (void)!write(Out, &C, 1); }

class LocalTransactionProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(ConfigDir());
    // The database and its tables, made and closed again before any fork.
    auto engine = testsession::MakeEngine();
    engine->Settings().SetConfigPath(FromUtf8(ConfigDir()));
    auto session = NewSession(*engine, u"Setup");
    AddDatabase(*session, u"Sales", u"Sales");
    TWYVLocalDatabaseManager* db = OpenDb(*session, u"Sales");
    AddTable(*db, u"Orders");
    AddTable(*db, u"Lines");
  }
  std::string ConfigDir() const { return Dir.File("config"); }
  testfiles::TempDirectory Dir;
};

// B's START TRANSACTION on a table in A's transaction waits its LockTimeout
// and fails with the lock error; once A commits, B gets it.
TEST_F(LocalTransactionProcessTest, AStartOnATableInAnotherTransactionFailsAfterItsLockTimeout) {
  const std::string config = ConfigDir();
  Child b([&](int In, int Out) {
    Read1(In);  // A is in
    ProcessDatabase p(config, u"B");
    Read1(In);  // A's transaction is running
    const auto start = std::chrono::steady_clock::now();
    const int32_t code = ErrorCodeOf([&] { p.Db->StartTransaction({u"Orders"}, 400); });
    const auto waited = std::chrono::steady_clock::now() - start;
    if (code != 300) return 1;
    if (waited < std::chrono::milliseconds(400)) return 2;
    if (p.Db->Database()->ObjectState().Contains(osInTransaction)) return 3;
    Write1(Out, 'f');
    Read1(In);  // A committed
    p.Db->StartTransaction({u"Orders"}, 0);
    p.Db->Rollback();
    return 0;
  });
  ProcessDatabase a(config, u"A");
  b.Send('a');
  a.Db->StartTransaction({u"Orders"}, -1);
  b.Send('s');
  EXPECT_EQ(b.Receive(20000), 'f');
  a.Db->Commit(false, false);
  b.Send('c');
  const int status = b.Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// B's COMMIT takes the write lock without a time limit: it waits while A
// holds the table's read lock and proceeds once A releases it.
TEST_F(LocalTransactionProcessTest, ACommitWaitsWhileAnotherProcessReadsTheTable) {
  const std::string config = ConfigDir();
  Child b([&](int In, int Out) {
    Read1(In);  // A is in
    ProcessDatabase p(config, u"B");
    TWYVTableManager& orders = p.Table(u"Orders");
    p.Db->StartTransaction({u"Orders"}, -1);
    InsertRow(orders, 5);
    Write1(Out, 'r');
    Read1(In);  // A reads
    p.Db->Commit(false, false);
    Write1(Out, 'c');
    return 0;
  });
  ProcessDatabase a(config, u"A");
  TWYVTableManager& orders = a.Table(u"Orders");
  b.Send('a');
  ASSERT_EQ(b.Receive(20000), 'r');
  ASSERT_TRUE(orders.LockObject(ltRead));
  b.Send('g');
  // The commit does not get through while the read lock is held.
  EXPECT_EQ(b.Receive(600), 0);
  orders.UnlockObject(ltRead);
  EXPECT_EQ(b.Receive(20000), 'c');
  const int status = b.Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(LiveIds(orders), (std::set<int32_t>{5}));
}

// A crash round's child: commits the row Id = its operation's number to
// Orders and Lines in one transaction, armed to die at that operation.
int CommitRowToBothTables(const std::string& config, const TCrashChild& Writer) {
  const int32_t n = int32_t(Writer.Operation());
  ProcessDatabase p(config, u"Writer");
  TWYVTableManager& orders = p.Table(u"Orders");
  TWYVTableManager& lines = p.Table(u"Lines");
  p.Db->StartTransaction({u"Orders", u"Lines"}, -1);
  InsertRow(orders, n);
  InsertRow(lines, n);
  Writer.Arm();
  p.Db->Commit(true, false);
  platform::SetFileOperationHook({});
  return 0;
}

// A child commits rows Id = W to both tables and is killed at the n-th
// write, cut or sync of the commit, for n = 1, 2, ... until the commit
// completes. After each kill, a new session sees each table with the row
// in both or in neither. With SlotTaker, a session of that engine first
// takes the dead writer's slot (opening no database), so that the new
// session does not meet the journal as its own slot's.
void KillAtEveryStepOfATwoTableCommit(const std::string& config, TWYVEngineManager* SlotTaker) {
  int killed = 0;
  int present = 0;
  // Round n commits the row Id = n.
  KillAtEveryOperation(
      {.Limit = 100},
      [&](const TCrashChild& Writer) { return CommitRowToBothTables(config, Writer); },
      [&](const TCrashRound& Round) {
        const int32_t n = int32_t(Round.Operation);
        std::unique_ptr<testsession::TestSession> slotTaker;
        if (SlotTaker != nullptr) slotTaker = NewSession(*SlotTaker, u"Idle");
        ProcessDatabase check(config, u"Check");
        const std::set<int32_t> o = LiveIds(check.Table(u"Orders"));
        const std::set<int32_t> l = LiveIds(check.Table(u"Lines"));
        EXPECT_EQ(o, l);
        EXPECT_LE(o.size(), size_t(n));
        if (o.count(n)) ++present;
        if (Round.Killed)
          ++killed;
        else
          EXPECT_TRUE(o.count(n));
      });
  EXPECT_GT(killed, 3);
  EXPECT_GT(present, 1);
}

TEST_F(LocalTransactionProcessTest, AKillAtEveryStepOfATwoTableCommitLeavesAllOrNothing) {
  KillAtEveryStepOfATwoTableCommit(ConfigDir(), nullptr);
}

// The database stays open in this process (another session holds it) while
// writers die: every session that opens it afterwards still looks for their
// journals and replays them, so that no half-written commit is read.
TEST_F(LocalTransactionProcessTest, AJournalLeftWhileThisProcessHoldsTheDatabaseIsReplayedByTheNextOpen) {
  ProcessDatabase holder(ConfigDir(), u"Holder");
  KillAtEveryStepOfATwoTableCommit(ConfigDir(), holder.Engine.get());
}

// A commit that appends enough to a table writes those rows to the table
// file ahead of its journal record (here from 16 KiB appended, so that a
// few thousand rows take that path in a few steps). A child commits Rows
// rows to Orders (round n: Ids from n * 100,000) and is killed at the n-th write,
// cut or sync of the commit, for n = 1, 2, ... until the commit completes;
// after each kill a new session (first as the dead writer's slot, then
// with that slot taken by an idle session, so that the writer's files are
// a gone session's) finds the round's rows all there or none, and the
// table clean: no bytes past its counts.
TEST_F(LocalTransactionProcessTest, AKillAtEveryStepOfALargeCommitLeavesTheTableWholeOrEmptyAndClean) {
  // Both well past the 16 KiB (rows of some 30 bytes).
  constexpr int32_t Rows = testsize::ForBuild(2000, 1000);
  const std::string config = ConfigDir();
  for (const bool otherSlot : {false, true}) {
    SCOPED_TRACE(otherSlot ? "the writer's slot taken" : "the writer's slot free");
    std::unique_ptr<TWYVEngineManager> slotTakerEngine;
    if (otherSlot) {
      slotTakerEngine = testsession::MakeEngine();
      slotTakerEngine->Settings().SetConfigPath(FromUtf8(config));
    }
    int32_t base = otherSlot ? 500 : 0;
    int killed = 0;
    int present = 0;
    int noted = 0;
    KillAtEveryOperation(
        {.Limit = 400},
        [&](const TCrashChild& Writer) {
          const int32_t first = (base + int32_t(Writer.Operation())) * 100000;
          ProcessDatabase p(config, u"Writer");
          TWYVTableManager& orders = p.Table(u"Orders");
          static_cast<TWYVTableFileManager*>(orders.RowsetManager())->SetWriteAheadBytes(16 * 1024);
          static_cast<TWYVTableFileManager*>(orders.IndexManager())->SetWriteAheadBytes(16 * 1024);
          p.Db->StartTransaction({u"Orders"}, -1);
          for (int32_t i = 0; i < Rows; ++i) InsertRow(orders, first + i);
          Writer.Arm();
          p.Db->Commit(true, false);
          platform::SetFileOperationHook({});
          return 0;
        },
        [&](const TCrashRound& Round) {
          const int32_t first = (base + int32_t(Round.Operation)) * 100000;
          // The writer died with the note of its rows written ahead in force.
          for (const auto& entry : fs::recursive_directory_iterator(config)) {
            if (entry.path().extension() != ".WYVAhd") continue;
            std::ifstream in(entry.path(), std::ios::binary);
            char magic[8] = {};
            in.read(magic, sizeof magic);
            if (in.gcount() == 8 && std::string(magic, 8) == "WYVAHD01") ++noted;
          }
          std::unique_ptr<testsession::TestSession> slotTaker;
          if (otherSlot) slotTaker = NewSession(*slotTakerEngine, u"Idle");
          ProcessDatabase check(config, u"Check");
          TWYVTableManager& orders = check.Table(u"Orders");
          const std::set<int32_t> ids = LiveIds(orders);
          const auto from = ids.lower_bound(first);
          const size_t round = size_t(std::distance(from, ids.lower_bound(first + Rows)));
          EXPECT_TRUE(round == 0 || round == size_t(Rows)) << round << " of the round's rows";
          if (round != 0) ++present;
          if (Round.Killed)
            ++killed;
          else
            EXPECT_EQ(round, size_t(Rows));
          bool found = false;
          EXPECT_TRUE(orders.Verify(found, false, false));
          EXPECT_FALSE(found) << "bytes past the counts";
        });
    EXPECT_GT(killed, 3);
    EXPECT_GT(present, 0);
    EXPECT_GT(noted, 2);
  }
}

// A dead writer's note and a live writer's commit of the same table from
// the same header and size look alike: the live one's rows written ahead
// lie where the dead one's would, under the header the note holds, until
// its commit writes the header. A session that opens the database at that
// moment (in a third process, the parent) leaves every note while another
// session lives, so the live commit lands whole; once it is gone the next
// open drops the stale note, cutting nothing.
TEST_F(LocalTransactionProcessTest, AnOpenWhileAnotherProcessWritesAheadTakesNoneOfItsRows) {
  constexpr int32_t rows = 2000;
  // Both commits' rows go ahead (from 16 KiB appended, as above).
  const auto smallAhead = [](TWYVTableManager& Table) {
    static_cast<TWYVTableFileManager*>(Table.RowsetManager())->SetWriteAheadBytes(16 * 1024);
    static_cast<TWYVTableFileManager*>(Table.IndexManager())->SetWriteAheadBytes(16 * 1024);
  };
  const std::string config = ConfigDir();
  const auto isNote = [](std::string_view Path) { return Path.ends_with(".WYVAhd"); };
  // Dies at its first write after its note is synced: the note names the
  // rows file, nothing of the rows is there.
  Child dead([&](int In, int Out) {
    ProcessDatabase p(config, u"Dead");
    TWYVTableManager& orders = p.Table(u"Orders");
    smallAhead(orders);
    Write1(Out, 'o');
    if (Read1(In) != 'c') return 1;
    p.Db->StartTransaction({u"Orders"}, -1);
    for (int32_t i = 0; i < rows; ++i) InsertRow(orders, i);
    bool noted = false;
    platform::SetFileOperationHook([&](const platform::FileOperation& Op) {
      if (Op.Kind == platform::FileOperationKind::Sync && isNote(Op.Path)) noted = true;
      if (noted && Op.Kind == platform::FileOperationKind::Write && !isNote(Op.Path))
        return platform::FileOperationVerdict::KillBefore;
      return platform::FileOperationVerdict::Proceed;
    });
    p.Db->Commit(true, false);
    return 2;
  });
  ASSERT_EQ(dead.Receive(20000), 'o');
  // Opens while the dead writer still lives, so its own open cuts nothing.
  Child live([&](int In, int Out) {
    ProcessDatabase p(config, u"Live");
    TWYVTableManager& orders = p.Table(u"Orders");
    smallAhead(orders);
    Write1(Out, 'o');
    if (Read1(In) != 'c') return 1;
    p.Db->StartTransaction({u"Orders"}, -1);
    for (int32_t i = 0; i < rows; ++i) InsertRow(orders, 100000 + i);
    // Waits at the sync of the first file written ahead (after the note's).
    bool noted = false;
    bool waited = false;
    platform::SetFileOperationHook([&](const platform::FileOperation& Op) {
      if (Op.Kind != platform::FileOperationKind::Sync) return platform::FileOperationVerdict::Proceed;
      if (isNote(Op.Path)) {
        noted = true;
      } else if (noted && !waited) {
        waited = true;
        Write1(Out, 'w');
        Read1(In);
      }
      return platform::FileOperationVerdict::Proceed;
    });
    p.Db->Commit(true, false);
    platform::SetFileOperationHook({});
    Write1(Out, waited ? 'c' : 'n');
    Read1(In);
    return 0;
  });
  ASSERT_EQ(live.Receive(20000), 'o');
  dead.Send('c');
  const int deadStatus = dead.Wait();
  ASSERT_TRUE(WIFSIGNALED(deadStatus) && WTERMSIG(deadStatus) == SIGKILL) << deadStatus;
  live.Send('c');
  ASSERT_EQ(live.Receive(60000), 'w');
  // The open alone (the table is the live writer's until its commit ends).
  { ProcessDatabase open(config, u"Opener"); }
  live.Send('g');
  EXPECT_EQ(live.Receive(60000), 'c');
  live.Send('e');
  const int liveStatus = live.Wait();
  ASSERT_TRUE(WIFEXITED(liveStatus));
  EXPECT_EQ(WEXITSTATUS(liveStatus), 0);
  ProcessDatabase check(config, u"Check");
  TWYVTableManager& orders = check.Table(u"Orders");
  const std::set<int32_t> ids = LiveIds(orders);
  EXPECT_EQ(ids.size(), size_t(rows));
  EXPECT_TRUE(ids.empty() || *ids.begin() == 100000);
  bool found = false;
  EXPECT_TRUE(orders.Verify(found, false, false));
  EXPECT_FALSE(found) << "bytes past the counts";
  for (const auto& entry : fs::recursive_directory_iterator(config))
    EXPECT_NE(entry.path().extension(), ".WYVAhd") << entry.path();
}

// A writer of another process is killed at every step of a commit to two
// tables while a session of this process keeps the database open and goes
// on: that session never reads the commit by halves (the dead writer's
// journal is replayed before it reads), and its own commit to one of the
// tables afterwards leaves both commits whole for every later open.
TEST_F(LocalTransactionProcessTest, ASessionAlreadyOpenNeverSeesADeadWritersCommitByHalves) {
  const std::string config = ConfigDir();
  ProcessDatabase holder(config, u"Holder");
  // The holder's own rows of Lines: 1000 + n after round n.
  std::set<int32_t> own;
  std::set<int32_t> seen;
  int killed = 0;
  KillAtEveryOperation(
      {.Limit = 100},
      [&](const TCrashChild& Writer) { return CommitRowToBothTables(config, Writer); },
      [&](const TCrashRound& Round) {
        const int32_t n = int32_t(Round.Operation);
        if (Round.Killed) ++killed;
        // Lines without the holder's rows: the rows of the writers.
        const auto writers = [&](const std::set<int32_t>& Lines) {
          std::set<int32_t> rows;
          for (const int32_t id : Lines)
            if (!own.count(id)) rows.insert(id);
          return rows;
        };
        const std::set<int32_t> o = LiveIds(holder.Table(u"Orders"));
        const std::set<int32_t> l = LiveIds(holder.Table(u"Lines"));
        EXPECT_EQ(o, writers(l));
        for (const int32_t id : own) EXPECT_TRUE(l.count(id)) << id;
        if (!Round.Killed) {
          EXPECT_TRUE(o.count(n));
        }
        seen.insert(o.begin(), o.end());
        // The holder commits a row of its own to Lines.
        holder.Db->StartTransaction({u"Lines"}, -1);
        InsertRow(holder.Table(u"Lines"), 1000 + n);
        holder.Db->Commit(true, false);
        own.insert(1000 + n);
        // A session opened now reads every commit whole.
        ProcessDatabase check(config, u"Check");
        const std::set<int32_t> co = LiveIds(check.Table(u"Orders"));
        const std::set<int32_t> cl = LiveIds(check.Table(u"Lines"));
        EXPECT_EQ(co, writers(cl));
        EXPECT_EQ(co, seen);
        for (const int32_t id : own) EXPECT_TRUE(cl.count(id)) << id;
      });
  EXPECT_GT(killed, 3);
  EXPECT_GT(seen.size(), size_t(1));
}

// A writer whose journal this process saw while the writer lived dies
// between the tables of a later commit, killed at its k-th write, cut or
// sync for k = 1, 2, ...: nothing in the folder changes then (the journal
// was made before), and only the writer's slot byte, now free, tells the
// session of this process to replay before it reads.
TEST_F(LocalTransactionProcessTest, AJournalSeenLiveIsReplayedOnceItsWritersSlotIsFree) {
  const std::string config = ConfigDir();
  ProcessDatabase holder(config, u"Holder");
  int killed = 0;
  for (int64_t k = 1;; ++k) {
    ASSERT_LT(k, 60) << "the commit was still killed";
    SCOPED_TRACE("k = " + std::to_string(k));
    const int32_t first = int32_t(10 * k);
    const int32_t second = first + 1;
    Child writer([&](int In, int Out) {
      ProcessDatabase p(config, u"Writer");
      TWYVTableManager& orders = p.Table(u"Orders");
      TWYVTableManager& lines = p.Table(u"Lines");
      const auto commit = [&](int32_t Id) {
        p.Db->StartTransaction({u"Orders", u"Lines"}, -1);
        InsertRow(orders, Id);
        InsertRow(lines, Id);
        p.Db->Commit(true, false);
      };
      commit(first);
      Write1(Out, 'c');
      Read1(In);
      platform::SetFileOperationHook(
          platform::FailOrKillAtOperation(kWritesSyncsAndTruncates, k, platform::FileOperationVerdict::KillAfter));
      commit(second);
      platform::SetFileOperationHook({});
      return 0;
    });
    ASSERT_EQ(writer.Receive(20000), 'c');
    // The folder's time grows older than the look's margin, so that the
    // look below settles on it and notes the writer's slot as live.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_TRUE(LiveIds(holder.Table(u"Orders")).count(first));
    writer.Send('g');
    const int status = writer.Wait();
    const bool wasKilled = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    if (!wasKilled) {
      ASSERT_TRUE(WIFEXITED(status));
      ASSERT_EQ(WEXITSTATUS(status), 0);
    }
    const std::set<int32_t> o = LiveIds(holder.Table(u"Orders"));
    const std::set<int32_t> l = LiveIds(holder.Table(u"Lines"));
    EXPECT_EQ(o, l);
    EXPECT_TRUE(o.count(first));
    if (!wasKilled) {
      EXPECT_TRUE(o.count(second));
      break;
    }
    ++killed;
  }
  EXPECT_GT(killed, 3);
}

// Durable commits are in the writer's journal once it is synced; the
// table files catch up at the writer's checkpoint. Two processes commit
// rows to one table in turns (each syncs the table before writing it after
// the other), and both are killed with their journals not yet retired: a
// session that opens afterwards replays both chains and reads every
// committed row, and a later writer's rows go on from there.
TEST_F(LocalTransactionProcessTest, WritersKilledBeforeTheirCheckpointLoseNoCommittedRow) {
  const std::string config = ConfigDir();
  // Each child commits the rows the parent names, one by one, flushed.
  auto writer = [&](std::u16string_view Name) {
    return [&config, Name](int In, int Out) {
      ProcessDatabase p(config, Name);
      p.Session->SetFlushWrites(true);
      TWYVTableManager& orders = p.Table(u"Orders");
      for (;;) {
        const char first = Read1(In);
        if (first == 0) return 1;  // the parent is gone
        const char last = Read1(In);
        for (char id = first; id <= last; ++id) InsertRow(orders, id);
        Write1(Out, 'c');
      }
    };
  };
  Child a(writer(u"A"));
  Child b(writer(u"B"));
  auto commit = [](Child& C, char First, char Last) {
    C.Send(First);
    C.Send(Last);
    ASSERT_EQ(C.Receive(20000), 'c');
  };
  commit(a, 1, 3);
  commit(b, 4, 5);
  commit(a, 6, 7);
  commit(b, 8, 8);
  // Both chains are still there: nothing was checkpointed at the end.
  int journals = 0;
  for (const auto& e : fs::recursive_directory_iterator(Dir.Path()))
    if (e.path().extension() == ".WYVJnl" && e.file_size() > 0) ++journals;
  EXPECT_EQ(journals, 2);
  // Killed while waiting for more: the system keeps what they wrote.
  a.Kill();
  b.Kill();
  std::set<int32_t> expected;
  for (int32_t id = 1; id <= 8; ++id) expected.insert(id);
  {
    ProcessDatabase check(config, u"Check");
    EXPECT_EQ(LiveIds(check.Table(u"Orders")), expected);
    check.Session->SetFlushWrites(true);
    InsertRow(check.Table(u"Orders"), 9);
    expected.insert(9);
  }
  ProcessDatabase last(config, u"Last");
  EXPECT_EQ(LiveIds(last.Table(u"Orders")), expected);
}

}  // namespace
}  // namespace wyv
