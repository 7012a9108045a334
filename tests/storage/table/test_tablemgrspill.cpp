// A transaction larger than its tables' cache budgets: the modified
// buffers beyond the budget go to the session's spill file, the cache stays
// within its budget, the table files and other sessions see nothing before
// the commit, the commit writes every change (spilled ones read back,
// updated and deleted rows included), a rollback leaves every byte of the
// files as before, and the process's peak resident set stays bounded.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/foundation/files/wyvmemfilemgr.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/local/storage/index/wyvindexmgr.h"
#include "engine/local/storage/rows/wyvrowsfile.h"
#include "engine/local/storage/tablefiles/wyvspillfile.h"
#include "storage/tablefiletestsupport.h"
#include "storage/tablemgrtxsupport.h"
#include "tests/support/errors.h"
#include "tests/support/faults.h"
#include "tests/support/files.h"
#include "tests/support/testsize.h"

namespace wyv {
namespace {

using namespace tablemgrtest;
using testfiles::TempDirectory;

// The smallest budgets a table takes: 4 KiB of rows, 8 KiB of index pages.
void UseSmallBudgets(TableSession& S) {
  S.Table->SetMaxRowBufferSize(MinMaxRowBufferSize);
  S.Table->SetMaxIndexBufferSize(MinMaxIndexBufferSize);
}

std::map<std::string, std::string> TableFileBytes(const std::string& Dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(Dir)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("Orders.", 0) == 0) out[name] = ReadFileBytes(e.path().string());
  }
  return out;
}

// Ref of every live row by Id.
std::map<int32_t, int32_t> RefsById(TWYVTableManager& M) {
  M.CheckForChanges(false);
  std::map<int32_t, int32_t> out;
  tablemgrrows::ForEachLiveRow(M, [&](TWYVRowsetRowValues& V) { out[V.Items(1)->AsInteger()] = V.Items(2)->AsInteger(); });
  if (!M.BaseTable().LockState().Contains(lsTransactionLocked) && M.BaseTable().LockState().Contains(lsReadLocked))
    M.UnlockObject(ltRead);
  return out;
}

// Row Number's Ref := NewRef, or the row deleted, as a cursor's change.
void ChangeRowOf(TestTableManager& M, int32_t Number, bool Delete, int32_t NewRef = 0) {
  auto scratch = M.RowsetManager()->CreateNewRow();
  ASSERT_TRUE(M.ReadRowByNumber(Number, *scratch));
  TWYVRowsetRowValues values(*M.RowsetManager(), *M.GetColumns());
  values.SetRow(scratch.get());
  int32_t counter = scratch->UpdateCounter();
  if (Delete) {
    M.DoDelete(values, Number, counter, scratch->Version());
  } else {
    values.RowValue(2)->AsInteger(NewRef);
    M.DoUpdate(values, Number, counter, scratch->Version());
  }
  values.SetRow(nullptr);
}

class SpillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    A = std::make_unique<TableSession>(FromUtf8(Dir.Path()));
    B = std::make_unique<TableSession>(FromUtf8(Dir.Path()));
    UseSmallBudgets(*A);
    UseSmallBudgets(*B);
    A->AddRefIndex();
    B->AddRefIndex();
    MA = &A->Open();
    MB = &B->Open();
  }
  void TearDown() override {
    if (A->Table->ObjectState().Contains(osInTransaction)) RollbackTransaction(*A, {A->Table});
  }
  TWYVTableFileManager& Rows() { return *MA->RowsetManager(); }
  TWYVTableFileManager& Index() { return *MA->IndexManager(); }
  // Inserts Ids From .. From + Count - 1 one row change each, checking
  // after each that neither cache holds more than its budget and the few
  // buffers of one change (the objects a spill keeps for reuse counted).
  void InsertWithinBudget(int32_t From, int32_t Count) {
    for (int32_t i = 0; i < Count; ++i) {
      InsertRow(*MA, From + i);
      MaxRows = std::max(MaxRows, Rows().BufferCount() + Rows().SpareBufferCount());
      MaxPages = std::max(MaxPages, Index().BufferCount() + Index().SpareBufferCount());
    }
  }
  void ExpectWithinBudget() {
    EXPECT_LE(MaxRows, Rows().BufferBucketCount() + 8);
    EXPECT_LE(MaxPages, Index().BufferBucketCount() + 8);
  }

  TempDirectory Dir;
  std::unique_ptr<TableSession> A;
  std::unique_ptr<TableSession> B;
  TestTableManager* MA = nullptr;
  TestTableManager* MB = nullptr;
  int32_t MaxRows = 0;
  int32_t MaxPages = 0;
};

// 3,000 rows (about 30 times the rows budget) in one transaction: the
// caches stay within budget, the table files keep their bytes and the
// other session sees nothing until the commit, which writes every row.
TEST_F(SpillTest, AnInsertBeyondTheBudgetCommitsEveryRowAndShowsNothingBefore) {
  InsertRow(*MA, 0);
  const auto before = TableFileBytes(Dir.Path());
  BeginTransaction(*A, {A->Table});
  InsertWithinBudget(1, 3000);
  ExpectWithinBudget();
  EXPECT_GT(Rows().SpilledBufferCount(), 2500);
  EXPECT_GT(Index().SpillWrites(), 0);
  EXPECT_GT(A->DbFiles->SpillFile()->Size(), 0);
  EXPECT_EQ(TableFileBytes(Dir.Path()), before);
  EXPECT_EQ(LiveIds(*MB), (std::set<int32_t>{0}));
  // The spilled rows read back as the transaction left them.
  std::set<int32_t> expected;
  for (int32_t id = 0; id <= 3000; ++id) expected.insert(id);
  EXPECT_EQ(LiveIds(*MA), expected);
  CommitTransaction(*A, {A->Table}, true);
  EXPECT_EQ(Rows().SpilledBufferCount(), 0);
  EXPECT_EQ(A->DbFiles->SpillFile()->Size(), 0);
  EXPECT_EQ(LiveIds(*MB), expected);
  EXPECT_TRUE(FilesVerifyClean(*MB));
}

// Keys in scattered order change every index page: each spill leaves a
// quarter of the index budget cached, the objects it freed are reused (the
// cached and the kept ones together stay near the budget), and the whole
// transaction commits.
TEST_F(SpillTest, ASpillOfScatteredKeysStaysWithinTheBudgetAndReusesItsObjects) {
  // A session of its own with an index budget of 32 pages.
  TableSession c(FromUtf8(Dir.Path()));
  c.Table->SetMaxRowBufferSize(MinMaxRowBufferSize);
  c.Table->SetMaxIndexBufferSize(32 * 4096);
  c.AddRefIndex();
  TestTableManager& m = c.Open();
  TWYVTableFileManager& index = *m.IndexManager();
  const int32_t budget = index.BufferBucketCount();
  ASSERT_GE(budget, 16);
  constexpr int32_t kRows = 8000;
  BeginTransaction(c, {c.Table});
  int32_t fewest = INT32_MAX, most = 0;
  bool full = false;
  for (int32_t i = 0; i < kRows; ++i) {
    InsertRow(m, int32_t((int64_t(i) * 7919) % kRows) + 1);
    full = full || index.BufferCount() >= budget;
    if (full) fewest = std::min(fewest, index.BufferCount());
    most = std::max(most, index.BufferCount() + index.SpareBufferCount());
  }
  ASSERT_GT(index.SpillWrites(), 0);
  ASSERT_GT(index.SpillReads(), 0);
  EXPECT_GE(fewest, budget / 4);
  EXPECT_LE(most, budget + 8);
  std::set<int32_t> expected;
  for (int32_t id = 1; id <= kRows; ++id) expected.insert(id);
  CommitTransaction(c, {c.Table}, true);
  EXPECT_EQ(index.SpilledBufferCount(), 0);
  EXPECT_EQ(index.SpareBufferCount(), 0);
  EXPECT_EQ(LiveIds(*MB), expected);
  EXPECT_TRUE(FilesVerifyClean(*MB));
}

// A transaction's index pages take what the rows' runs may lend before
// they spill (the runs of a table filled in one transaction hold nothing
// new): scattered keys over an index larger than its own share but within
// that and the lendable runs read no page back from the spill file, the
// runs give back what the pages take, and the commit writes every key.
TEST_F(SpillTest, ScatteredKeysTakeTheRowsLendableShareBeforeTheySpill) {
  TableSession c(FromUtf8(Dir.Path()));
  c.Table->SetMaxRowBufferSize(512 * 1024);
  c.Table->SetMaxIndexBufferSize(32 * 4096);
  c.AddRefIndex();
  TestTableManager& m = c.Open();
  // 16 pages of 8 KiB here; the 12,000 keys take 48.
  TWYVTableFileManager& rows = *m.RowsetManager();
  TWYVTableFileManager& index = *m.IndexManager();
  const int32_t budget = index.BufferBucketCount();
  const int64_t page = index.BufferSize();
  const int32_t borrowable = int32_t(rows.LendableCacheBytes() / page);
  ASSERT_GT(borrowable, budget / 2);
  const int64_t runShare = int64_t(rows.Runs().MaxRuns()) * rows.Runs().SlotBytes();
  constexpr int32_t kRows = 12000;
  BeginTransaction(c, {c.Table});
  int32_t most = 0;
  for (int32_t i = 0; i < kRows; ++i) {
    InsertRow(m, int32_t((int64_t(i) * 7919) % kRows) + 1);
    most = std::max(most, index.BufferCount() + index.SpareBufferCount());
    ASSERT_LE(rows.Runs().Limit() * rows.Runs().SlotBytes() + int64_t(index.BufferCount()) * page,
              runShare + int64_t(budget) * page + page)
        << i;
  }
  // Past its own share, within what it may borrow, and nothing spilled.
  EXPECT_GT(most, budget + budget / 2);
  EXPECT_LE(most, budget + borrowable + 8);
  EXPECT_EQ(index.SpillWrites(), 0);
  EXPECT_EQ(index.SpillReads(), 0);
  EXPECT_GT(rows.SpillWrites(), 0);
  std::set<int32_t> expected;
  for (int32_t id = 1; id <= kRows; ++id) expected.insert(id);
  CommitTransaction(c, {c.Table}, true);
  // The commit's trim gives the borrowed pages back.
  EXPECT_LE(index.BufferCount(), budget);
  EXPECT_EQ(LiveIds(*MB), expected);
  EXPECT_TRUE(FilesVerifyClean(*MB));
}

// Updates and deletes of rows already spilled (read back from the spill
// file, changed, spilled again) commit their latest image.
TEST_F(SpillTest, ChangesOfSpilledRowsCommitTheirLatestImage) {
  BeginTransaction(*A, {A->Table});
  std::vector<int32_t> numbers;
  for (int32_t id = 1; id <= 2000; ++id) numbers.push_back(InsertRow(*MA, id));
  ASSERT_GT(Rows().SpilledBufferCount(), 1500);
  std::map<int32_t, int32_t> expected;
  for (int32_t id = 1; id <= 2000; ++id) expected[id] = id * 10;
  for (int32_t id = 1; id <= 2000; id += 7) {
    ChangeRowOf(*MA, numbers[size_t(id - 1)], /*Delete=*/false, -id);
    expected[id] = -id;
  }
  for (int32_t id = 3; id <= 2000; id += 11) {
    ChangeRowOf(*MA, numbers[size_t(id - 1)], /*Delete=*/true);
    expected.erase(id);
  }
  EXPECT_GT(Rows().SpillReads(), 200);
  EXPECT_EQ(RefsById(*MA), expected);
  CommitTransaction(*A, {A->Table}, true);
  EXPECT_EQ(RefsById(*MB), expected);
  EXPECT_TRUE(FilesVerifyClean(*MB));
}

// A rollback of a spilled transaction of inserts, updates and deletes
// leaves every byte of every table file as it was, and the spill file
// empty; the table goes on.
TEST_F(SpillTest, ARollbackLeavesEveryByteAsBefore) {
  BeginTransaction(*A, {A->Table});
  for (int32_t id = 1; id <= 400; ++id) InsertRow(*MA, id);
  CommitTransaction(*A, {A->Table}, true);
  const auto before = TableFileBytes(Dir.Path());
  const auto refs = RefsById(*MA);
  BeginTransaction(*A, {A->Table});
  InsertWithinBudget(1001, 2500);
  for (int32_t n = 1; n <= 400; n += 3) ChangeRowOf(*MA, n, /*Delete=*/false, -n);
  for (int32_t n = 2; n <= 400; n += 5) ChangeRowOf(*MA, n, /*Delete=*/true);
  ExpectWithinBudget();
  ASSERT_GT(Rows().SpilledBufferCount(), 0);
  RollbackTransaction(*A, {A->Table});
  EXPECT_EQ(Rows().SpilledBufferCount(), 0);
  EXPECT_EQ(Index().SpilledBufferCount(), 0);
  EXPECT_EQ(A->DbFiles->SpillFile()->Size(), 0);
  EXPECT_EQ(TableFileBytes(Dir.Path()), before);
  EXPECT_EQ(RefsById(*MA), refs);
  EXPECT_EQ(RefsById(*MB), refs);
  InsertRow(*MA, 5000);
  EXPECT_EQ(LiveIds(*MB).count(5000), 1u);
}

// Peak resident set above the start (bytes) from /proc/self/status, after
// the peak was reset (writing 5 to clear_refs); -1 where not offered.
int64_t StatusBytes(const char* Field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(Field, 0) != 0) continue;
    return std::stoll(line.substr(std::char_traits<char>::length(Field))) * 1024;
  }
  return -1;
}
bool ResetPeakResidentSet() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return bool(clear);
}

// A sanitizer keeps freed blocks in quarantine and adds its own shadow
// memory: the process's resident set says nothing about the cache there.
constexpr bool ResidentSetMeasurable = !testsize::Sanitized;

// 150,000 rows in one transaction kept in memory would take about 55 MB
// (cache objects of some 380 bytes per row); spilled, the process grows by
// little more than the spill's index of numbers (4 bytes per row) and the
// transaction's row records.
TEST_F(SpillTest, ALargeTransactionKeepsThePeakResidentSetBounded) {
  if (!ResidentSetMeasurable) GTEST_SKIP() << "a sanitizer's own memory hides the cache's";
  if (!ResetPeakResidentSet() || StatusBytes("VmHWM:") < 0) GTEST_SKIP() << "no peak resident set to reset";
  const int64_t start = StatusBytes("VmRSS:");
  BeginTransaction(*A, {A->Table});
  InsertWithinBudget(1, 150000);
  const int64_t peak = StatusBytes("VmHWM:");
  ExpectWithinBudget();
  CommitTransaction(*A, {A->Table}, false);
  RecordProperty("PeakGrowthBytes", std::to_string(peak - start));
  EXPECT_LT(peak - start, int64_t(16) << 20);
  EXPECT_EQ(LiveIds(*MB).size(), 150000u);
}

// A database in memory spills its rows too (the tables' files are memory
// already, but a buffer object a row took several times the row's bytes):
// appended rows into the rows file where they belong (past its end as the
// transaction found it), or, with that switched off, into a memory file of
// the session's own. The rows' cache stays within its budget, the other
// session sees nothing before the commit, a rollback leaves the rows as
// they were, and the commit writes every row.
TEST(SpillInMemory, ATransactionBeyondTheBudgetSpillsIntoMemoryAndCommitsOrRollsBack) {
  for (const bool inPlace : {true, false}) {
    SCOPED_TRACE(inPlace ? "in place" : "spill file");
    teststorage::TSpillsInPlaceScope scope(inPlace);
    TWYVMemoryFileManager memory(nullptr);
    TableSession a(u"Mem", {.SharedFiles = &memory});
    TableSession b(u"Mem", {.SharedFiles = &memory});
    UseSmallBudgets(a);
    UseSmallBudgets(b);
    a.AddRefIndex();
    b.AddRefIndex();
    TestTableManager& ma = a.Open();
    TestTableManager& mb = b.Open();
    TWYVTableFileManager& rows = *ma.RowsetManager();
    InsertRow(ma, 0);
    TWYVSpillFile* spill = a.DbFiles->SpillFile();
    ASSERT_NE(spill, nullptr);
    const auto insertAll = [&] {
      int32_t most = 0;
      rows.ResetStatistics();
      BeginTransaction(a, {a.Table});
      for (int32_t id = 1; id <= 3000; ++id) {
        InsertRow(ma, id);
        most = std::max(most, rows.BufferCount() + rows.SpareBufferCount());
      }
      EXPECT_LE(most, rows.BufferBucketCount() + 8);
      EXPECT_GT(rows.SpilledBufferCount(), 2500);
      // Index pages stay cached (on disk they spill under these budgets).
      EXPECT_EQ(ma.IndexManager()->SpillWrites(), 0);
      if (inPlace) {
        EXPECT_EQ(rows.SpillInPlaceWrites(), rows.SpillWrites());
        EXPECT_EQ(spill->Size(), 0);
      } else {
        EXPECT_EQ(rows.SpillInPlaceWrites(), 0);
        EXPECT_GT(spill->Size(), 0);
      }
      EXPECT_EQ(LiveIds(mb), (std::set<int32_t>{0}));
    };
    insertAll();
    RollbackTransaction(a, {a.Table});
    EXPECT_EQ(rows.SpilledBufferCount(), 0);
    EXPECT_EQ(spill->Size(), 0);
    EXPECT_EQ(LiveIds(ma), (std::set<int32_t>{0}));
    EXPECT_EQ(LiveIds(mb), (std::set<int32_t>{0}));
    EXPECT_TRUE(FilesVerifyClean(mb));

    insertAll();
    std::set<int32_t> expected;
    for (int32_t id = 0; id <= 3000; ++id) expected.insert(id);
    EXPECT_EQ(LiveIds(ma), expected);
    CommitTransaction(a, {a.Table}, true);
    EXPECT_EQ(rows.SpilledBufferCount(), 0);
    EXPECT_EQ(spill->Size(), 0);
    EXPECT_EQ(LiveIds(mb), expected);
    EXPECT_TRUE(FilesVerifyClean(mb));
  }
}

// The table's files in memory, byte for byte, by name; the rows header's
// Updated field (offset 67, 8 bytes: the clock at its last save) zeroed.
std::map<std::u16string, std::vector<uint8_t>> MemoryTableBytes(TWYVMemoryFileManager& Memory, TestTableManager& M) {
  std::map<std::u16string, std::vector<uint8_t>> out;
  for (TWYVTableFileManager* file : {static_cast<TWYVTableFileManager*>(M.RowsetManager()),
                                     static_cast<TWYVTableFileManager*>(M.IndexManager())}) {
    std::vector<uint8_t> bytes = teststorage::FileBytes(Memory, file->FullFileName());
    if (file == M.RowsetManager() && bytes.size() >= 75) std::fill(bytes.begin() + 67, bytes.begin() + 75, 0);
    out[file->FullFileName()] = std::move(bytes);
  }
  return out;
}

// A transaction in memory whose appended rows spill in place leaves the
// table's files byte for byte as the same transaction spilled into the
// spill file does, and, rolled back, as they were before it: appended
// after rows the table held, spilled rows changed again (read back from
// the rows file) or deleted, rows appended after those, a failing row.
TEST(SpillInMemory, RowsSpilledInPlaceLeaveTheBytesOfRowsSpilledToTheSpillFile) {
  struct Case {
    const char* Name;
    bool Commit;
    bool ChangeSpilled;
  };
  const Case cases[] = {
      {"commit", true, false},
      {"spilled rows changed, commit", true, true},
      {"rollback", false, false},
      {"spilled rows changed, rollback", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::map<std::u16string, std::vector<uint8_t>> files[2];
    std::map<std::u16string, std::vector<uint8_t>> before[2];
    std::set<int32_t> ids[2];
    for (const bool inPlace : {true, false}) {
      teststorage::TSpillsInPlaceScope scope(inPlace);
      TWYVMemoryFileManager memory(nullptr);
      TableSession a(u"Mem", {.SharedFiles = &memory});
      UseSmallBudgets(a);
      AddKey(*a.Table, u"RefUnique", WYV_CONSTRAINT_UNIQUE, a.Ref, AddIndex(*a.Table, u"RefUnique", WYV_INDEX_UNIQUE, a.Ref));
      TestTableManager& m = a.Open();
      TWYVTableFileManager& rows = *m.RowsetManager();
      for (int32_t id = 0; id < 50; ++id) InsertRow(m, id);
      before[inPlace] = MemoryTableBytes(memory, m);
      rows.ResetStatistics();
      BeginTransaction(a, {a.Table});
      for (int32_t id = 50; id < 2000; ++id) InsertRow(m, id);
      EXPECT_GT(rows.SpilledBufferCount(), 1500);
      EXPECT_EQ(rows.SpillInPlaceWrites() > 1500, inPlace);
      if (c.ChangeSpilled) {
        // Rows among the first spilled (Id n is row n + 1) and later ones.
        for (const int32_t number : {60, 61, 700, 1500}) ChangeRowOf(m, number, /*Delete=*/false, 100000 + number);
        ChangeRowOf(m, 900, /*Delete=*/true);
        for (int32_t id = 2000; id < 2600; ++id) InsertRow(m, id);
        ChangeRowOf(m, 61, /*Delete=*/false, 7);
        // A row that fails (its Ref taken by a row spilled in place) is
        // put back alone.
        EXPECT_NE(ErrorCodeOf([&] { InsertRow(m, 100); }), 0);
      }
      if (c.Commit)
        CommitTransaction(a, {a.Table}, true);
      else
        RollbackTransaction(a, {a.Table});
      EXPECT_EQ(rows.SpilledBufferCount(), 0);
      files[inPlace] = MemoryTableBytes(memory, m);
      ids[inPlace] = LiveIds(m);
      EXPECT_TRUE(FilesVerifyClean(m));
    }
    EXPECT_TRUE(before[true] == before[false]);
    EXPECT_TRUE(files[true] == files[false]);
    EXPECT_EQ(ids[true], ids[false]);
    if (c.Commit) {
      EXPECT_EQ(ids[true].size(), c.ChangeSpilled ? 2599u : 2000u);
    } else {
      EXPECT_TRUE(files[true] == before[true]);
      EXPECT_EQ(ids[true].size(), 50u);
    }
  }
}

// A child process inserts 600 rows in one transaction under the smallest
// budgets (spilling all through) and is killed at each of its writes,
// syncs and cuts in turn, spill writes and commit alike: the next session
// finds the transaction whole or absent, the files verify clean, and what
// the killed session spilled is gone once the slot is used again.
class SpillCrashTest : public ::testing::Test {
 protected:
  static constexpr int32_t kRows = 600;
  int Transaction(const TCrashChild& Child, int32_t First) {
    TableSession s(FromUtf8(FDir.Path()));
    UseSmallBudgets(s);
    TestTableManager& m = s.Open();
    BeginTransaction(s, {s.Table});
    Child.Arm();
    for (int32_t id = First; id < First + kRows; ++id) InsertRow(m, id);
    if (m.RowsetManager()->SpilledBufferCount() == 0) return 5;
    CommitTransaction(s, {s.Table}, true);
    Child.Acknowledge(First + kRows - 1);
    return 0;
  }
  // The last Id the table holds, after checking it holds 1 .. that Id.
  int32_t ReopenAndCheck(int32_t Held, bool Acknowledged) {
    TableSession s(FromUtf8(FDir.Path()));
    UseSmallBudgets(s);
    std::set<int32_t> ids;
    const int32_t failed = ErrorCodeOf([&] {
      TestTableManager& m = s.Open();
      ids = LiveIds(m);
      EXPECT_TRUE(FilesVerifyClean(m));
    });
    EXPECT_EQ(failed, 0);
    const int32_t last = ids.empty() ? 0 : *ids.rbegin();
    EXPECT_TRUE(last == Held || last == Held + kRows) << "last " << last;
    if (Acknowledged) {
      EXPECT_EQ(last, Held + kRows);
    }
    EXPECT_EQ(ids.size(), size_t(last));
    return last;
  }
  void SetUp() override {
    TableSession s(FromUtf8(FDir.Path()));
    InsertRow(s.Open(), 1);
  }
  testfiles::TempDirectory FDir;
};

TEST_F(SpillCrashTest, AKillAnywhereInASpilledTransactionLeavesItWholeOrAbsent) {
  int32_t held = 1;
  int killed = 0;
  int64_t spillFilesLeft = 0;
  KillAtEveryOperation(
      {.Limit = 400, .KeepGoingUntil = 0},
      [&](const TCrashChild& Child) { return Transaction(Child, held + 1); },
      [&](const TCrashRound& Round) {
        if (Round.Killed) ++killed;
        held = ReopenAndCheck(held, !Round.Acknowledged.empty());
        for (const auto& e : std::filesystem::directory_iterator(FDir.Path()))
          if (e.path().extension() == ".WYVSpl") ++spillFilesLeft;
      });
  EXPECT_GT(killed, 10);
  EXPECT_EQ(spillFilesLeft, 0);
}

}  // namespace
}  // namespace wyv
