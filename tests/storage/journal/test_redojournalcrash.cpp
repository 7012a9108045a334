// Journalled writes of two tables (a rows file and an index file each) by a
// real child process that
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
#include <filesystem>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "engine/foundation/files/wyvlockmgr.h"
#include "engine/local/storage/rows/wyvrowsetnav.h"
#include "platform/wyvfiles.h"
#include "storage/indexfiletestsupport.h"
#include "storage/journaltestsupport.h"
#include "tests/support/powerloss.h"
#include "storage/rowsfiletestsupport.h"
#include "tests/support/faults.h"
#include "tests/support/files.h"

namespace wyv::teststorage {
namespace {

using platform::FileOperationBit;
using platform::FileOperationKind;
using platform::FileOperationVerdict;

// A table of its rows file (__RowID, A) and its index file (a primary key
// on A), opened (created when missing). Write W inserts the row A = W,
// which is row number W of the file, and its key.
struct RowsIndexTable {
  RowsIndexTable(TWYVFileManager& Files, const std::string& Folder, std::u16string Name)
      : Owner(Files, FromUtf8(Folder)) {
    Owner.FColumnsTable.FName = Name;
    Owner.FColumnsTable.FInternalName = Name;
    Owner.FColumnsTable.Build(1, false);
    Indexes.Add(std::make_unique<TWYVIndexKeyDef>(1, u"PK", itPrimaryKey, std::vector{IndexColumn(tcInteger)}));
    Rows = std::make_unique<TWYVRowsetManager>(&Owner);
    Owner.FManagers.push_back(Rows.get());
    Index = std::make_unique<TWYVIndexManager>(&Owner, &Indexes);
    Owner.FManagers.push_back(Index.get());
    const bool created = !Files.FileExists(FromUtf8(Folder + "/") + Name + u".WYVIdx");
    Rows->CreateAndOpen();
    Index->CreateAndOpen();
    if (created) Index->CreateIndex(0);
    Index->SetIndexNumber(0);
    // The session holds the table while it changes it.
    Owner.FTransactionLocked = true;
    RowNav = std::make_unique<TWYVRowsetNavigator>(*Rows);
    KeyNav = std::make_unique<TWYVIndexNavigator>(*Index, 0);
    Scratch = Rows->CreateNewRow();
    Values = std::make_unique<TWYVRowsetRowValues>(*Rows, *Owner.FColumnsTable.FColumns);
    Values->SetRow(Scratch.get());
  }
  ~RowsIndexTable() { Owner.FManagers.clear(); }
  std::vector<TWYVTableFileManager*> Files() { return {Rows.get(), Index.get()}; }
  std::unique_ptr<TWYVContainedIndexKeyValues> Key(int32_t W) {
    auto v = std::make_unique<TWYVContainedIndexKeyValues>(*Indexes.Defs[0]);
    v->Items(0)->AsInteger(W);
    v->SetRowID(W);
    return v;
  }
  // Row A = W and its key; answers the row's number.
  int32_t Insert(int32_t W) {
    Values->Clear();
    Values->Items(0)->AsInteger(Rows->GetLastRowID());
    Values->Items(1)->AsInteger(W);
    int32_t number = 0;
    int32_t counter = 0;
    RowNav->Insert(Rows->GetLastVersion(), *Values, number, counter);
    KeyNav->Insert(*Key(W), number);
    return number;
  }

  ColumnsOwner Owner;
  TestIndexes Indexes;
  std::unique_ptr<TWYVRowsetManager> Rows;
  std::unique_ptr<TWYVIndexManager> Index;
  std::unique_ptr<TWYVRowsetNavigator> RowNav;
  std::unique_ptr<TWYVIndexNavigator> KeyNav;
  std::unique_ptr<TWYVRowsetRow> Scratch;
  std::unique_ptr<TWYVRowsetRowValues> Values;
};

// The table files of a snapshot that also holds the journal.
std::map<std::string, std::vector<uint8_t>> TablesOf(const std::map<std::string, std::vector<uint8_t>>& All,
                                                          const std::vector<std::string>& Tables) {
  std::map<std::string, std::vector<uint8_t>> out;
  for (const std::string& p : Tables) out[p] = All.at(p);
  return out;
}


class RedoJournalCrashTest : public ::testing::Test {
 protected:
  // The child's work: writes First, First + 1, ... (Count of them, or
  // forever when Count is 0) over both tables, acknowledging each; the
  // write numbered ArmAt arms the kill. Answers the exit code.
  int Writes(const TCrashChild& Child, int32_t First, int32_t Count, int32_t ArmAt) {
    TWYVOSFileManager files(nullptr);
    SessionSlot slot(files, FDir.Path());
    RowsIndexTable a(files, FDir.Path(), u"orders");
    RowsIndexTable b(files, FDir.Path(), u"items");
    TWYVRedoJournal journal(files, FromUtf8(FDir.Path()), u"WYVDatabase", slot.SessionLockSlot());
    std::vector<TWYVTableFileManager*> all = {a.Rows.get(), a.Index.get(), b.Rows.get(), b.Index.get()};
    for (int32_t w = First; Count == 0 || w < First + Count; ++w) {
      if (a.Insert(w) != w || b.Insert(w) != w) return 5;
      if (w == ArmAt) Child.Arm();
      journal.Write(all, true);
      Child.Acknowledge(w);
    }
    return 0;
  }

  // Opens the database as the next session would and checks the four files;
  // answers the write they hold.
  int32_t ReopenAndCheck(int32_t LastAcknowledged, int32_t InFlight) {
    TWYVOSFileManager files(nullptr);
    SessionSlot slot(files, FDir.Path());
    const std::u16string folder = FromUtf8(FDir.Path());
    {
      TWYVRedoJournal own(files, folder, u"WYVDatabase", slot.SessionLockSlot());
      own.ReplayPending();
    }
    TWYVRedoJournal::ReplayOrphanedJournals(files, folder, u"WYVDatabase", slot);
    RowsIndexTable a(files, FDir.Path(), u"orders");  // opens: error 100 when flagged
    RowsIndexTable b(files, FDir.Path(), u"items");
    const int32_t held = a.Rows->RowCount();
    for (RowsIndexTable* t : {&a, &b}) {
      SCOPED_TRACE(ToUtf8(t->Owner.FColumnsTable.FName));
      // The write is whole or absent across both tables and both files.
      EXPECT_EQ(t->Rows->RowCount(), held);
      EXPECT_EQ(t->Rows->LastNumber(), held);
      EXPECT_EQ(t->Index->ExternalKeys(), held);
      for (TWYVTableFileManager* m : t->Files()) {
        bool found = false;
        EXPECT_TRUE(m->Verify(found, false));
        EXPECT_FALSE(found) << ToUtf8(m->FileName());
      }
      for (int32_t w = std::max(1, held - 3); w <= held; ++w) EXPECT_TRUE(t->KeyNav->Verify(*t->Key(w), w)) << w;
      EXPECT_FALSE(t->KeyNav->Verify(*t->Key(held + 1), held + 1));
      EXPECT_TRUE(t->Owner.FLog.empty());
    }
    EXPECT_GE(held, LastAcknowledged);
    EXPECT_LE(held, InFlight);
    return held;
  }

  void SetUp() override {
    TWYVOSFileManager files(nullptr);
    RowsIndexTable a(files, FDir.Path(), u"orders");
    RowsIndexTable b(files, FDir.Path(), u"items");
    TWYVRedoJournal journal(files, FromUtf8(FDir.Path()), u"WYVDatabase", 1);
    a.Insert(1);
    b.Insert(1);
    journal.Write({a.Rows.get(), a.Index.get(), b.Rows.get(), b.Index.get()}, true);
  }

  testfiles::TempDirectory FDir;
};

TEST_F(RedoJournalCrashTest, AKillAfterAnyWriteOrSyncLeavesEveryWriteWholeOrAbsent) {
  int32_t held = 1;
  int killed = 0;
  int completedByReplay = 0;  // killed after the mark: the next session finished it
  KillAtEveryOperation(
      {.Limit = 60},
      // Two writes; the second dies at its n-th write, sync or cut.
      [&](const TCrashChild& Child) { return Writes(Child, held + 1, 2, held + 2); },
      [&](const TCrashRound& Round) {
        const int32_t last = Round.Acknowledged.empty() ? held : Round.Acknowledged.back();
        if (!Round.Killed) {
          EXPECT_EQ(Round.Acknowledged.size(), 2u);
          EXPECT_EQ(ReopenAndCheck(held + 2, held + 2), held + 2);
          return;
        }
        ++killed;
        const int32_t now = ReopenAndCheck(last, held + 2);
        if (now > last) ++completedByReplay;
        held = now;
      });
  EXPECT_GT(killed, 15);
  EXPECT_GT(completedByReplay, 10);
}

TEST_F(RedoJournalCrashTest, AKillAtARandomMomentLosesNoAcknowledgedWrite) {
  std::mt19937 random(57);
  int32_t held = 1;
  size_t total = 0;
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const int delay = int(random() % 40000);
    int status = 0;
    const std::vector<int32_t> acks =
        RunCrashChild([&](const TCrashChild& Child) { return Writes(Child, held + 1, 0, 0); }, 0, {},
                      // From the first acknowledged write on, however slow the start.
                      KillAfterFirstAcknowledgement(delay), status);
    ASSERT_TRUE(WIFSIGNALED(status));
    const int32_t last = acks.empty() ? held : acks.back();
    // The writes are numbered on from what the files held.
    for (size_t i = 0; i < acks.size(); ++i) EXPECT_EQ(acks[i], held + 1 + int32_t(i));
    held = ReopenAndCheck(last, last + 1);
    total += acks.size();
  }
  EXPECT_GT(total, 0u);
}

// Threads of one process, each a session of its own (its own slot) with a
// table of its own, share one journal (Join) and commit flushed writes at
// once, so that syncs cover several threads' segments; the process is
// killed at a random moment, mid group. The next session then finds every
// acknowledged write of every thread, each write whole or absent across
// the table's two files.
TEST(RedoJournalGroupCrashTest, AKillInTheMiddleOfAGroupLosesNoAcknowledgedWrite) {
  constexpr int32_t kThreads = 3;
  // Thread T's write W is acknowledged as T * kStride + W.
  constexpr int32_t kStride = 1000000;
  testfiles::TempDirectory dir;
  const std::u16string folder = FromUtf8(dir.Path());
  auto tableName = [](int32_t T) { return u"group" + IntegerToString(T); };
  std::vector<int32_t> held(kThreads, 0);
  // Every table's files are made before the first round.
  {
    TWYVOSFileManager files(nullptr);
    for (int32_t t = 0; t < kThreads; ++t) RowsIndexTable table(files, dir.Path(), tableName(t));
  }
  auto work = [&](const TCrashChild& Child) {
    TWYVOSFileManager files(nullptr);
    std::vector<std::unique_ptr<SessionSlot>> slots;
    std::vector<std::unique_ptr<RowsIndexTable>> tables;
    std::vector<std::unique_ptr<TWYVRedoJournal>> journals;
    for (int32_t t = 0; t < kThreads; ++t) {
      slots.push_back(std::make_unique<SessionSlot>(files, dir.Path()));
      tables.push_back(std::make_unique<RowsIndexTable>(files, dir.Path(), tableName(t)));
      journals.push_back(TWYVRedoJournal::Join(files, folder, u"WYVDatabase", slots.back()->SessionLockSlot()));
    }
    std::vector<std::thread> threads;
    for (int32_t t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        RowsIndexTable& table = *tables[size_t(t)];
        for (int32_t w = held[size_t(t)] + 1;; ++w) {
          if (table.Insert(w) != w) _exit(5);
          journals[size_t(t)]->Write(table.Files(), true);
          Child.Acknowledge(t * kStride + w);
        }
      });
    for (std::thread& thread : threads) thread.join();
    return 0;
  };
  std::mt19937 random(61);
  size_t total = 0;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int status = 0;
    const std::vector<int32_t> acks =
        RunCrashChild(work, 0, {}, KillAfterFirstAcknowledgement(int(random() % 20000)), status);
    ASSERT_TRUE(WIFSIGNALED(status));
    std::vector<int32_t> last = held;
    for (int32_t a : acks) last[size_t(a / kStride)] = std::max(last[size_t(a / kStride)], a % kStride);
    total += acks.size();
    TWYVOSFileManager files(nullptr);
    SessionSlot slot(files, dir.Path());
    TWYVRedoJournal(files, folder, u"WYVDatabase", slot.SessionLockSlot()).ReplayPending();
    TWYVRedoJournal::ReplayOrphanedJournals(files, folder, u"WYVDatabase", slot);
    for (int32_t t = 0; t < kThreads; ++t) {
      SCOPED_TRACE("thread " + std::to_string(t));
      RowsIndexTable table(files, dir.Path(), tableName(t));
      const int32_t rows = table.Rows->RowCount();
      EXPECT_EQ(table.Rows->LastNumber(), rows);
      EXPECT_EQ(table.Index->ExternalKeys(), rows);
      for (TWYVTableFileManager* m : table.Files()) {
        bool found = false;
        EXPECT_TRUE(m->Verify(found, false));
        EXPECT_FALSE(found) << ToUtf8(m->FileName());
      }
      // Every acknowledged write is there; at most the one in flight more.
      EXPECT_GE(rows, last[size_t(t)]);
      EXPECT_LE(rows, last[size_t(t)] + 1);
      for (int32_t w = std::max(1, rows - 3); w <= rows; ++w) EXPECT_TRUE(table.KeyNav->Verify(*table.Key(w), w)) << w;
      EXPECT_TRUE(table.Owner.FLog.empty());
      held[size_t(t)] = rows;
    }
    // No journal is left behind by the replays.
    int journals = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
      if (e.path().extension() == ".WYVJnl") ++journals;
    EXPECT_EQ(journals, 0);
  }
  EXPECT_GT(total, size_t(kThreads));
}

// Two sessions of a child process share one journal, named by the first
// one's slot. The first closes (it checkpoints and deletes the file, and
// gives its slot up); the second writes both tables, which names a new
// journal by its own slot. Another process that opens the database
// meanwhile (it takes the freed slot) leaves that journal alone. The child
// is then killed with SIGKILL, and the table writes that were never synced
// are lost as a power loss could lose them: the next open replays the new
// journal and finds the acknowledged write in all four files.
TEST(RedoJournalGroupCrashTest, AfterTheNamingSessionClosesTheNextJournalIsLeftAliveAndReplayedOnceItsWriterIsKilled) {
  testfiles::TempDirectory dir;
  const std::u16string folder = FromUtf8(dir.Path());
  const std::vector<std::string> tables = {dir.File("orders.WYVTbl"), dir.File("orders.WYVIdx"),
                                           dir.File("items.WYVTbl"), dir.File("items.WYVIdx")};
  auto journalPath = [&](int32_t Slot) { return dir.File("WYVDatabase-" + std::to_string(Slot) + ".WYVJnl"); };
  auto work = [&](const TCrashChild& Child) {
    TWYVOSFileManager files(nullptr);
    auto slotA = std::make_unique<SessionSlot>(files, dir.Path());
    SessionSlot slotB(files, dir.Path());
    JournalTable a(files, dir.Path(), u"orders");
    JournalTable b(files, dir.Path(), u"items");
    auto first = TWYVRedoJournal::Join(files, folder, u"WYVDatabase", slotA->SessionLockSlot());
    auto second = TWYVRedoJournal::Join(files, folder, u"WYVDatabase", slotB.SessionLockSlot());
    for (JournalTable* t : {&a, &b})
      for (TWYVTableFileManager* m : t->Files()) StampWrite(*m, 1);
    first->Write(a.Files(), true);
    second->Write(b.Files(), true);
    Child.Acknowledge(slotA->SessionLockSlot());
    Child.Acknowledge(slotB.SessionLockSlot());
    first.reset();
    slotA.reset();
    // The files as the close's checkpoint synced them.
    for (const std::string& path : tables) std::filesystem::copy_file(path, path + ".synced");
    std::vector<TWYVTableFileManager*> all = {a.Rows.get(), a.Index.get(), b.Rows.get(), b.Index.get()};
    for (TWYVTableFileManager* m : all) StampWrite(*m, 2);
    second->Write(all, true);
    Child.Acknowledge(2);
    for (;;) pause();
    return 0;
  };
  int status = 0;
  int32_t slotA = 0, slotB = 0;
  const std::vector<int32_t> acks = RunCrashChild(
      work, 0, {},
      [&](pid_t Pid, int Pipe, std::vector<int32_t>& Acks) {
        int32_t w = 0;
        while (Acks.size() < 3 && read(Pipe, &w, sizeof w) == sizeof w) Acks.push_back(w);
        if (Acks.size() == 3) {
          slotA = Acks[0];
          slotB = Acks[1];
          EXPECT_FALSE(std::filesystem::exists(journalPath(slotA)));
          const std::vector<uint8_t> journal = ReadDiskFile(journalPath(slotB));
          EXPECT_GT(journal.size(), 0u);
          // Another process opens the database meanwhile, as an open does.
          TWYVOSFileManager files(nullptr);
          SessionSlot other(files, dir.Path());
          EXPECT_EQ(other.SessionLockSlot(), slotA);
          TWYVRedoJournal(files, folder, u"WYVDatabase", other.SessionLockSlot()).ReplayPending();
          EXPECT_EQ(TWYVRedoJournal::ReplayOrphanedJournals(files, folder, u"WYVDatabase", other), 0);
          EXPECT_EQ(ReadDiskFile(journalPath(slotB)), journal);
        }
        kill(Pid, SIGKILL);
      },
      status);
  ASSERT_EQ(acks.size(), 3u);
  ASSERT_TRUE(WIFSIGNALED(status));
  for (const std::string& path : tables) {
    WriteDiskFile(path, ReadDiskFile(path + ".synced"));
    EXPECT_EQ(StampOnDisk(ReadDiskFile(path), 1024), 1);
  }
  TWYVOSFileManager files(nullptr);
  SessionSlot next(files, dir.Path());
  TWYVRedoJournal(files, folder, u"WYVDatabase", next.SessionLockSlot()).ReplayPending();
  EXPECT_EQ(TWYVRedoJournal::ReplayOrphanedJournals(files, folder, u"WYVDatabase", next), 1);
  for (const std::string& path : tables) EXPECT_EQ(StampOnDisk(ReadDiskFile(path), 1024), 2) << path;
  EXPECT_FALSE(std::filesystem::exists(journalPath(slotB)));
  JournalTable a(files, dir.Path(), u"orders");  // opens: nothing flagged
  JournalTable b(files, dir.Path(), u"items");
  for (JournalTable* t : {&a, &b})
    for (TWYVTableFileManager* m : t->Files()) {
      bool found = false;
      EXPECT_TRUE(m->Verify(found, false));
      EXPECT_FALSE(found) << ToUtf8(m->FileName());
    }
}

// A power loss at any point of a flushed journalled write of two tables
// keeps what was synced and any subset of the 4 KiB pages written since the
// last sync of each file (journal included); the next session's replay
// then shows all four files before the write or all after it, and after it
// whenever the journal's sync had completed.
TEST(RedoJournalPowerLossTest, WithFlushEveryStateIsTheWholeWriteOrNoneOfIt) {
  testfiles::TempDirectory dir;
  TWYVOSFileManager files(nullptr);
  const std::u16string folder = FromUtf8(dir.Path());
  const std::string journalPath = dir.File("WYVDatabase-1.WYVJnl");
  const std::vector<std::string> tables = {dir.File("orders.WYVTbl"), dir.File("orders.WYVIdx"),
                                           dir.File("items.WYVTbl"), dir.File("items.WYVIdx")};
  auto write = [&](int32_t W, Recorder* Rec) {
    JournalTable a(files, dir.Path(), u"orders");
    JournalTable b(files, dir.Path(), u"items");
    TWYVRedoJournal journal(files, folder, u"WYVDatabase", 1);
    std::vector<TWYVTableFileManager*> all = {a.Rows.get(), a.Index.get(), b.Rows.get(), b.Index.get()};
    for (TWYVTableFileManager* m : all) StampWrite(*m, W);
    if (Rec != nullptr) Rec->Install();
    journal.Write(all, true);
    platform::SetFileOperationHook({});
  };
  write(1, nullptr);
  // The recorded write finds its journal file in place (a session's first
  // write creates it and syncs the folder).
  WriteDiskFile(journalPath, {});
  std::vector<std::string> paths = tables;
  paths.push_back(journalPath);
  const auto before = Snapshot(paths);
  std::vector<RecordedOp> ops;
  {
    Recorder rec(dir.Path());
    write(2, &rec);
    ops = rec.Take();
  }
  const auto after = Snapshot(tables);
  std::map<std::string, PowerLossModel> models;
  for (const auto& [path, bytes] : before) models.emplace(path, PowerLossModel(bytes));

  std::mt19937 random(59);
  std::map<std::string, int> seen;
  bool committed = false;
  auto check = [&](size_t Step) {
    for (int k = 0; k < 10; ++k) {
      for (const auto& [path, model] : models) WriteDiskFile(path, model.Sample(random));
      TWYVRedoJournal(files, folder, u"WYVDatabase", 1).ReplayPending();
      const auto state = Snapshot(tables);
      const std::string what = state == TablesOf(before, tables) ? "before" : state == after ? "after" : "mixed";
      EXPECT_NE(what, "mixed") << "after operation " << Step;
      if (committed) {
        EXPECT_EQ(what, "after") << "after operation " << Step;
      }
      ++seen[what];
    }
  };
  check(0);
  for (size_t i = 0; i < ops.size(); ++i) {
    auto model = models.find(ops[i].Path);
    if (model == models.end()) continue;
    model->second.Apply(ops[i]);
    if (ops[i].Kind == FileOperationKind::Sync && ops[i].Path == journalPath) committed = true;
    check(i + 1);
  }
  EXPECT_TRUE(committed);
  EXPECT_GT(seen["before"], 0);
  EXPECT_GT(seen["after"], 0);
}

// A power loss from a checkpoint on until the next chain's first write is
// done, that write's segment going over the retired chain's first, which
// is larger and ends in a commit mark past it. Every state the power loss
// may leave (what was synced, and any subset of the pages written since
// each file's last sync) replays to the tables before the write or after
// it, never a mix and never a file flagged for repair; after the journal's
// commit sync, always after it. (Written over the retired first header
// before the blank is durable, the new segment could leave that header and
// its mark with new pages between them: a damaged write whose files, each
// as the retired write left it, would be flagged.)
TEST(RedoJournalPowerLossTest, AChainWrittenOverALongerRetiredOneLeavesTheWholeWriteOrNoneOfIt) {
  testfiles::TempDirectory dir;
  TWYVOSFileManager files(nullptr);
  const std::u16string folder = FromUtf8(dir.Path());
  const std::string journalPath = dir.File("WYVDatabase-1.WYVJnl");
  const std::vector<std::string> tables = {dir.File("orders.WYVTbl"), dir.File("orders.WYVIdx"),
                                           dir.File("items.WYVTbl"), dir.File("items.WYVIdx")};
  std::vector<std::string> paths = tables;
  paths.push_back(journalPath);
  std::map<std::string, std::vector<uint8_t>> before;
  std::map<std::string, std::vector<uint8_t>> after;
  std::vector<RecordedOp> ops;
  {
    JournalTable a(files, dir.Path(), u"orders");
    JournalTable b(files, dir.Path(), u"items");
    std::vector<TWYVTableFileManager*> all = {a.Rows.get(), a.Index.get(), b.Rows.get(), b.Index.get()};
    AppendPendingBuffers(*a.Rows, 600, 1);
    for (TWYVTableFileManager* m : all) StampWrite(*m, 1);
    TWYVRedoJournal(files, folder, u"WYVDatabase", 1).Write(all, true);
    TWYVRedoJournal journal(files, folder, u"WYVDatabase", 1);
    // The retired chain: one write of many pages, a record for every other
    // buffer of 64 bytes.
    for (int32_t n = 5; n <= 600; n += 2) {
      bool changes = false;
      TWYVTableFileBuffer* buffer = a.Rows->GetBuffer(n, false, 0, 0, changes);
      FillBuffer(*buffer, 2);
      a.Rows->PutBuffer(buffer);
    }
    for (TWYVTableFileManager* m : all) StampWrite(*m, 2);
    journal.Write(all, true);
    before = Snapshot(paths);
    Recorder rec(dir.Path());
    rec.Install();
    journal.Checkpoint();
    // The next chain's first write: a segment of a few pages whose records
    // lie otherwise (buffers of 128 bytes of the last file).
    AppendPendingBuffers(*b.Index, 50, 3);
    for (TWYVTableFileManager* m : all) StampWrite(*m, 3);
    journal.Write(all, true);
    platform::SetFileOperationHook({});
    ops = rec.Take();
    after = Snapshot(tables);
  }
  // The retired chain's one segment, longer than the write's.
  ASSERT_GT(before.at(journalPath).size(), 4u * 4096);
  size_t commit = 0;  // the journal's last sync: the write's commit point
  size_t journalSyncs = 0;
  for (size_t i = 0; i < ops.size(); ++i)
    if (ops[i].Kind == FileOperationKind::Sync && ops[i].Path == journalPath) {
      commit = i;
      ++journalSyncs;
    }
  std::map<std::string, PowerLossModel> models;
  for (const auto& [path, bytes] : before) models.emplace(path, PowerLossModel(bytes));
  std::mt19937 random(83);
  std::map<std::string, int> seen;
  auto check = [&](size_t Step) {
    models.at(journalPath).ForEachCrashState([&](const std::vector<uint8_t>& Journal) {
      for (int k = 0; k < 2; ++k) {
        for (const std::string& path : tables) WriteDiskFile(path, models.at(path).Sample(random));
        WriteDiskFile(journalPath, Journal);
        TWYVRedoJournal(files, folder, u"WYVDatabase", 1).ReplayPending();
        const auto state = Snapshot(tables);
        const std::string what = state == TablesOf(before, tables) ? "before" : state == after ? "after" : "mixed";
        EXPECT_NE(what, "mixed") << "after operation " << Step;
        if (Step > commit) {
          EXPECT_EQ(what, "after") << "after operation " << Step;
        }
        ++seen[what];
      }
    });
  };
  check(0);
  for (size_t i = 0; i < ops.size(); ++i) {
    auto model = models.find(ops[i].Path);
    if (model == models.end()) continue;
    model->second.Apply(ops[i]);
    check(i + 1);
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_GT(seen["before"], 0);
  EXPECT_GT(seen["after"], 0);
  // The blank's sync, then the segment's.
  EXPECT_EQ(journalSyncs, 2u);
}

}  // namespace
}  // namespace wyv::teststorage
