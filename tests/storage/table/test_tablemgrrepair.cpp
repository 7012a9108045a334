// REPAIR and VERIFY of crashed and damaged tables over real files, judged by
// a reading of the rows and the index trees of its own (not the verify
// code): an exclusive table's write killed by SIGKILL at a chosen file
// operation and at every write in turn (through the shared crash driver),
// an index file older than its rows, bytes appended to the rows file,
// damaged row slots, and a zeroed sector or a cut in the BLOB file. After
// one REPAIR every index holds each live row's key once and names only
// live rows that hold it, no row is invented, and VERIFY finds nothing.
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/foundation/text/wyvutf8.h"
#include "engine/local/storage/index/wyvindexnav.h"
#include "engine/local/storage/rows/wyvblobfile.h"
#include "platform/wyvfiles.h"
#include "storage/tablemgrlogsupport.h"
#include "storage/tablemgrtxsupport.h"
#include "tests/support/errors.h"
#include "tests/support/faults.h"
#include "tests/support/files.h"

namespace wyv {
namespace {

using namespace tablemgrtest;
using platform::FileOperation;
using platform::FileOperationBit;
using platform::FileOperationKind;
using platform::FileOperationVerdict;
using testfiles::TempDirectory;

// Where the rows and the indexes disagree, "" when they agree both ways:
// every live row's key (with its row ID) is in every index, and every
// index holds as many entries as there are live rows, each naming a
// different live row.
std::string RepairIndexDisagreement(TWYVTableManager& M) {
  TWYVRowsetManager& rows = *M.RowsetManager();
  auto row = rows.CreateNewRow();
  std::set<int32_t> live;
  for (int32_t n = 1; n <= rows.LastNumber(); ++n) {
    M.ReadRowByNumber(n, *row);
    if (row->Status() == rsLive) live.insert(n);
  }
  TWYVRowsetRowValues values(rows, *M.GetColumns());
  for (int32_t i = 0; i < M.IndexNavigatorCount(); ++i) {
    const std::string index = "index " + std::to_string(i);
    TWYVIndexNavigator& navigator = *M.IndexNavigator(i);
    std::set<int32_t> named;
    bool changes = false;
    for (bool more = navigator.First(changes); more; more = navigator.Next(changes)) {
      const int32_t n = navigator.GetRowNumber();
      if (live.count(n) == 0) return index + " names row " + std::to_string(n) + ", which is not live";
      if (!named.insert(n).second) return index + " names row " + std::to_string(n) + " twice";
    }
    if (named.size() != live.size())
      return index + " holds " + std::to_string(named.size()) + " entries for " + std::to_string(live.size()) +
             " live rows";
    for (int32_t n : live) {
      M.ReadRowByNumber(n, *row);
      values.SetRow(row.get());
      // The key refers to the bound values.
      M.FillKeyValues(values, i, true);
      const bool found = navigator.Verify(*M.KeyValues(i), n);
      values.SetRow(nullptr);
      if (!found) return index + " lacks the key of row " + std::to_string(n);
    }
  }
  return "";
}

// The Ids of the live rows (status 0) in rows-file order, NULL as -1.
std::vector<int32_t> RepairLiveIds(TWYVTableManager& M) {
  std::vector<int32_t> ids;
  tablemgrrows::ForEachLiveRow(M, [&](TWYVRowsetRowValues& Values) {
    ids.push_back(Values.RowValue(1)->Null() ? -1 : Values.RowValue(1)->AsInteger());
  });
  return ids;
}

// One row change of a session through the table manager.
void RepairDeleteRow(TWYVTableManager& M, int32_t Number) {
  auto scratch = M.RowsetManager()->CreateNewRow();
  ASSERT_TRUE(M.ReadRowByNumber(Number, *scratch));
  TWYVRowsetRowValues values(*M.RowsetManager(), *M.GetColumns());
  values.SetRow(scratch.get());
  int32_t counter = scratch->UpdateCounter();
  M.DoDelete(values, Number, counter, scratch->Version());
  values.SetRow(nullptr);
}

void RepairUpdateRef(TWYVTableManager& M, int32_t Number, int32_t Ref) {
  auto scratch = M.RowsetManager()->CreateNewRow();
  ASSERT_TRUE(M.ReadRowByNumber(Number, *scratch));
  TWYVRowsetRowValues values(*M.RowsetManager(), *M.GetColumns());
  values.SetRow(scratch.get());
  values.RowValue(2)->AsInteger(Ref);
  int32_t counter = scratch->UpdateCounter();
  M.DoUpdate(values, Number, counter, scratch->Version());
  values.SetRow(nullptr);
}

void RepairInsertRow(TWYVTableManager& M, int32_t Id, int32_t Ref, const std::string& Memo = "") {
  auto scratch = M.RowsetManager()->CreateNewRow();
  TWYVRowsetRowValues values(*M.RowsetManager(), *M.GetColumns());
  values.SetRow(scratch.get());
  values.Clear();
  values.RowValue(1)->AsInteger(Id);
  values.RowValue(2)->AsInteger(Ref);
  if (!Memo.empty())
    values.RowValue(3)->AsBytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(Memo.data()), Memo.size()));
  int32_t number = 0, version = 0, counter = 0;
  M.DoInsert(values, number, version, counter, false);
  values.SetRow(nullptr);
}

// "Orders" of a session made the repair tests' table: a unique key on Ref,
// and caches small enough that a few hundred changes fill them.
void RepairShapeTable(TableSession& S) {
  TWYVIndex* index = AddIndex(*S.Table, u"RefUnique", WYV_INDEX_UNIQUE, S.Ref);
  AddKey(*S.Table, u"RefUnique", WYV_CONSTRAINT_UNIQUE, S.Ref, index);
  S.Table->SetMaxRowBufferSize(4096);
  S.Table->SetMaxIndexBufferSize(8192);
  S.Table->SetIndexPageSize(2048);
}

// "Orders" (Id, Ref, and Memo with Blob) in one folder per case; the
// table's files are copied from a template folder.
class TableRepairTest : public ::testing::Test {
 protected:
  std::unique_ptr<TableSession> OpenSession(const std::string& Folder, bool Blob = false) {
    auto s = std::make_unique<TableSession>(FromUtf8(Folder), TableShape{Blob, false});
    RepairShapeTable(*s);
    s->Db.Session = &Log;
    Log.Config = s->Session.Config;
    Log.Current = s->Session.Current;
    return s;
  }
  // Rows Id = 1 .. Count (Ref = Id x 10) written through a shared open.
  void MakeTemplate(int32_t Count) {
    auto s = OpenSession(Template.Path());
    TestTableManager& m = s->Open();
    TableSession::InsertRows(m, Count, 1);
  }
  std::string CopyOfTemplate(const std::string& Name) {
    const std::string to = Cases.File(Name);
    std::filesystem::remove_all(to);
    std::filesystem::create_directories(to);
    for (const auto& e : std::filesystem::directory_iterator(Template.Path()))
      if (e.path().filename().string().rfind("Orders.", 0) == 0)
        std::filesystem::copy_file(e.path(), to + "/" + e.path().filename().string());
    return to;
  }

  // What one REPAIR of the table in Folder did, and what it left.
  struct Repaired {
    bool Found = false;
    std::vector<std::string> Log;
    std::string Disagreement;
    std::vector<std::string> LeftForVerify;  // findings of a VERIFY after it
    std::vector<int32_t> Ids;
  };
  Repaired Repair(const std::string& Folder, bool Blob = false) {
    Repaired out;
    auto s = OpenSession(Folder, Blob);
    s->Table->StartRepair();
    TestTableManager& m = s->Open(ltExclusive);
    Log.Log.clear();
    EXPECT_NO_THROW(m.Verify(out.Found, true, false));
    out.Log = Log.Log;
    out.Disagreement = RepairIndexDisagreement(m);
    Log.Log.clear();
    bool again = false;
    EXPECT_NO_THROW(m.Verify(again, false, false));
    out.LeftForVerify = Matching(Log.Log, "Verification error");
    EXPECT_EQ(again, !out.LeftForVerify.empty());
    out.Ids = RepairLiveIds(m);
    s->Table->EndRepair();
    return out;
  }

  TempDirectory Template;
  TempDirectory Cases;
  LoggingSession Log;
};

// --- A write of an exclusive table killed, then REPAIR ------------------------------------

// The child's changes to the exclusive table of 600 rows: pairs of rows
// deleted, the lower one's Ref given to a new row (which reuses the higher
// slot) and a new row in the lower slot; the row between them rekeyed.
// The caches fill on the way, so files are written alone (flagged), and
// the closing flush writes the rest through the journal.
void RepairExclusiveWork(TWYVTableManager& M) {
  for (int32_t k = 0; k < 150; ++k) {
    const int32_t a = 1 + 3 * k;
    const int32_t b = a + 2;
    RepairDeleteRow(M, a);
    RepairDeleteRow(M, b);
    RepairInsertRow(M, 100000 + k, a * 10);
    RepairInsertRow(M, 200000 + k, 7 + 10 * k);
    RepairUpdateRef(M, a + 1, (a + 1) * 10 + 5);
  }
  M.Flush();
}

// Rows 1 .. 200 deleted, then the flush: the rows file's cache fills and
// writes alone, the index pages the deletes change stay in the cache.
void RepairExclusiveDeletes(TWYVTableManager& M) {
  for (int32_t n = 1; n <= 200; ++n) RepairDeleteRow(M, n);
  M.Flush();
}

// Opens the exclusive table of Folder, installs Hook (a child of the crash
// driver: the hook may kill it) and runs Work on the table.
int RepairExclusiveChild(const std::string& Folder, const std::function<void()>& Hook,
                         void (*Work)(TWYVTableManager&)) {
  TableSession s(FromUtf8(Folder));
  RepairShapeTable(s);
  TestTableManager& m = s.Open(ltExclusive);
  Hook();
  Work(m);
  platform::SetFileOperationHook({});
  return 0;
}

// The kill lands before the closing flush's journal: the rows file has
// written deleted rows alone while the index file still names them, and no
// live row lacks its key.
TEST_F(TableRepairTest, AKillBeforeTheFlushLeavesNoIndexEntryOfADeletedRow) {
  MakeTemplate(600);
  const std::string folder = CopyOfTemplate("kill");
  int status = 0;
  RunCrashChild(
      [&](const TCrashChild&) {
        return RepairExclusiveChild(folder, [] {
          platform::SetFileOperationHook([](const FileOperation& Op) {
            const bool journal = Op.Path.size() > 7 && Op.Path.substr(Op.Path.size() - 7) == ".WYVJnl";
            return Op.Kind == FileOperationKind::Write && journal ? FileOperationVerdict::KillBefore
                                                                  : FileOperationVerdict::Proceed;
          });
        }, RepairExclusiveDeletes);
      },
      0, {}, LetTheChildFinish, status);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
  const Repaired r = Repair(folder);
  EXPECT_TRUE(r.Found);
  EXPECT_FALSE(Matching(r.Log, "(Write interrupted) - Fixed").empty());
  EXPECT_EQ(r.Disagreement, "");
  EXPECT_TRUE(r.LeftForVerify.empty()) << r.LeftForVerify.front();
  EXPECT_TRUE(Matching(r.Log, "deleted (").empty()) << Matching(r.Log, "deleted (").front();
}

// Every write of the exclusive table's changes in turn: each state a kill
// leaves is repaired by one REPAIR into rows and indexes that agree both
// ways, with no row deleted for a key it does not hold twice.
TEST_F(TableRepairTest, AKillAtEveryWriteOfAnExclusiveTableIsRepairedInOneRun) {
  MakeTemplate(600);
  const auto folderOf = [this](int64_t N) { return Cases.File("kill" + std::to_string(N)); };
  int32_t killed = 0;
  int32_t flagged = 0;
  KillAtEveryOperation(
      {.Operations = FileOperationBit(FileOperationKind::Write), .Limit = 150},
      [&](const TCrashChild& Child) {
        CopyOfTemplate("kill" + std::to_string(Child.Operation()));
        return RepairExclusiveChild(folderOf(Child.Operation()), [&] { Child.Arm(); }, RepairExclusiveWork);
      },
      [&](const TCrashRound& Round) {
        const std::string folder = folderOf(Round.Operation);
        if (Round.Killed) {
          ++killed;
          const Repaired r = Repair(folder);
          if (!Matching(r.Log, "(Write interrupted)").empty()) ++flagged;
          EXPECT_EQ(r.Disagreement, "");
          EXPECT_TRUE(r.LeftForVerify.empty()) << r.LeftForVerify.front();
          EXPECT_TRUE(Matching(r.Log, "deleted (").empty()) << Matching(r.Log, "deleted (").front();
          // The repaired table opens as any other.
          auto s = OpenSession(folder);
          EXPECT_EQ(ErrorCodeOf([&] { EXPECT_EQ(RepairLiveIds(s->Open()).size(), r.Ids.size()); }), 0);
        }
        std::filesystem::remove_all(folder);
      });
  EXPECT_GT(killed, 10);
  EXPECT_GT(flagged, 5);
}

// Ids 1 .. Count without Gone.
std::vector<int32_t> RepairIdsExcept(int32_t Count, std::set<int32_t> Gone) {
  std::vector<int32_t> ids;
  for (int32_t id = 1; id <= Count; ++id)
    if (Gone.count(id) == 0) ids.push_back(id);
  return ids;
}

// An index file from before rows 3 and 4 were deleted, under no write flag:
// every live row's key is there, so only the walk of the index from its
// entries to the rows finds the two that name deleted rows. VERIFY reports
// them for each index and changes no file; one REPAIR rebuilds both.
TEST_F(TableRepairTest, VerifyFindsIndexEntriesOfDeletedRows) {
  MakeTemplate(40);
  const std::string folder = CopyOfTemplate("stale");
  const std::string indexPath = folder + "/Orders.WYVIdx";
  const std::string before = ReadFileBytes(indexPath);
  {
    auto s = OpenSession(folder);
    TestTableManager& m = s->Open();
    RepairDeleteRow(m, 3);
    RepairDeleteRow(m, 4);
  }
  ASSERT_NE(ReadFileBytes(indexPath), before);
  WriteFileBytes(indexPath, before);
  const std::string rows = ReadFileBytes(folder + "/Orders.WYVTbl");
  {
    auto s = OpenSession(folder);
    TestTableManager& m = s->Open();
    bool found = false;
    Log.Log.clear();
    EXPECT_TRUE(m.Verify(found, false, false));
    EXPECT_TRUE(found);
    const std::vector<std::string> stale = Matching(Log.Log, "Invalid index key row number 3 (");
    EXPECT_EQ(stale.size(), size_t(m.IndexNavigatorCount())) << "one finding per index, each walk stops at its first";
    EXPECT_TRUE(Matching(Log.Log, "Invalid index key value").empty()) << "every live row's key is there";
    for (const std::string& line : stale) EXPECT_NE(line.find("- Not Fixed"), std::string::npos) << line;
  }
  EXPECT_EQ(ReadFileBytes(indexPath), before);
  EXPECT_EQ(ReadFileBytes(folder + "/Orders.WYVTbl"), rows);
  const Repaired r = Repair(folder);
  EXPECT_TRUE(r.Found);
  EXPECT_EQ(r.Ids, RepairIdsExcept(40, {3, 4}));
  EXPECT_EQ(r.Disagreement, "");
  EXPECT_TRUE(r.LeftForVerify.empty()) << r.LeftForVerify.front();
}

// --- Bytes that are not rows ---------------------------------------------------------------

struct RowsDamageCase {
  const char* Label;
  // Changes the rows file's bytes (Header: the header area, Row: row size).
  std::function<void(std::string& Bytes, size_t Header, size_t Row)> Apply;
  std::vector<int32_t> IdsAfter;
};

// Bytes past the last row are cut; a slot whose status byte is neither live
// nor deleted, or that holds no row ID, is not a row: REPAIR frees it
// instead of inventing a row of it.
TEST_F(TableRepairTest, BytesThatAreNotRowsNeverBecomeRows) {
  const std::vector<RowsDamageCase> cases = {
      {"512 bytes appended",
       [](std::string& B, size_t, size_t) {
         std::mt19937 random(87);
         for (int i = 0; i < 512; ++i) B.push_back(char(random() & 0xFF));
       },
       RepairIdsExcept(40, {})},
      {"512 zero bytes appended", [](std::string& B, size_t, size_t) { B.append(512, '\0'); },
       RepairIdsExcept(40, {})},
      {"row 7's status byte 0x5A",
       [](std::string& B, size_t H, size_t R) { B[H + 6 * R + RowStatusOffset] = char(0x5A); },
       RepairIdsExcept(40, {7})},
      {"row 9 zeroed", [](std::string& B, size_t H, size_t R) { std::fill_n(B.begin() + std::ptrdiff_t(H + 8 * R), R, '\0'); },
       RepairIdsExcept(40, {9})},
  };
  MakeTemplate(40);
  size_t header = 0;
  size_t rowSize = 0;
  {
    auto s = OpenSession(Template.Path());
    TestTableManager& m = s->Open();
    header = size_t(m.RowsetManager()->AvailableHeaderSize());
    rowSize = size_t(m.RowsetManager()->BufferSize());
  }
  ASSERT_EQ(512 % rowSize, 0u) << "the appended bytes are whole row slots";
  int k = 0;
  for (const RowsDamageCase& c : cases) {
    SCOPED_TRACE(c.Label);
    const std::string folder = CopyOfTemplate("rows" + std::to_string(k++));
    const std::string path = folder + "/Orders.WYVTbl";
    std::string bytes = ReadFileBytes(path);
    ASSERT_EQ(bytes.size(), header + 40 * rowSize);
    c.Apply(bytes, header, rowSize);
    WriteFileBytes(path, bytes);
    {
      // VERIFY finds the damage and changes nothing.
      auto s = OpenSession(folder);
      TestTableManager& m = s->Open();
      bool found = false;
      Log.Log.clear();
      EXPECT_TRUE(m.Verify(found, false, false));
      EXPECT_TRUE(found);
    }
    EXPECT_EQ(ReadFileBytes(path), bytes);
    const Repaired r = Repair(folder);
    EXPECT_TRUE(r.Found);
    EXPECT_EQ(r.Ids, c.IdsAfter);
    EXPECT_EQ(r.Disagreement, "");
    EXPECT_TRUE(r.LeftForVerify.empty()) << r.LeftForVerify.front();
    EXPECT_EQ(ReadFileBytes(path).size(), header + 40 * rowSize);
  }
}

// --- Damaged BLOB files -----------------------------------------------------------------------

struct BlobDamageCase {
  const char* Label;
  // Changes the BLOB file's bytes; First: where the first block of row 2's
  // chain lies, Block: the block size.
  std::function<void(std::string& Bytes, size_t First, size_t Block)> Apply;
  // Row 3's chain (after row 2's in the file) is left whole.
  bool ThirdWhole;
};

// A zeroed sector and a cut in the BLOB file: reading the damaged row
// raises the BLOB's own error (601), not 1007 (the row deleted meanwhile);
// one REPAIR leaves nothing for VERIFY, and every row reads.
TEST_F(TableRepairTest, ADamagedBlobFileIsMendedByOneRepair) {
  const std::vector<BlobDamageCase> cases = {
      {"zeroed sector at row 2's first block",
       [](std::string& B, size_t First, size_t) { std::fill_n(B.begin() + std::ptrdiff_t(First), 512, '\0'); },
       true},
      {"zeroed sector inside row 2's chain",
       [](std::string& B, size_t First, size_t Block) {
         std::fill_n(B.begin() + std::ptrdiff_t(First + Block), 512, '\0');
       },
       true},
      {"file cut inside row 2's chain",
       [](std::string& B, size_t First, size_t Block) { B.resize(First + Block + Block / 2); }, false},
  };
  const std::string memo2(5000, 'b');
  {
    auto s = OpenSession(Template.Path(), true);
    TestTableManager& m = s->Open();
    RepairInsertRow(m, 1, 10, "first");
    RepairInsertRow(m, 2, 20, memo2);
    RepairInsertRow(m, 3, 30, std::string(3000, 'c'));
  }
  int k = 0;
  for (const BlobDamageCase& c : cases) {
    SCOPED_TRACE(c.Label);
    const std::string folder = CopyOfTemplate("blob" + std::to_string(k++));
    const std::string path = folder + "/Orders.WYVBlb";
    std::string bytes = ReadFileBytes(path);
    size_t first = 0;
    size_t block = 0;
    {
      auto s = OpenSession(folder, true);
      TestTableManager& m = s->Open();
      auto row = m.RowsetManager()->CreateNewRow();
      ASSERT_TRUE(m.ReadRowByNumber(2, *row));
      TWYVRowsetRowValues v(*m.RowsetManager(), *m.GetColumns());
      v.SetRow(row.get());
      const int32_t number = v.RowValue(3)->GetBlobBlockNumber();
      v.SetRow(nullptr);
      block = size_t(m.BlobManager()->BufferSize());
      first = size_t(m.BlobManager()->AvailableHeaderSize()) + size_t(number - 1) * block;
    }
    ASSERT_GE(block, 512u);
    ASSERT_GT(bytes.size(), first + 2 * block);
    c.Apply(bytes, first, block);
    WriteFileBytes(path, bytes);
    {
      auto s = OpenSession(folder, true);
      TestTableManager& m = s->Open();
      auto row = m.RowsetManager()->CreateNewRow();
      ASSERT_TRUE(m.ReadRowByNumber(2, *row));
      TWYVRowsetRowValues v(*m.RowsetManager(), *m.GetColumns());
      v.SetRow(row.get());
      const int32_t code = ErrorCodeOf([&] { v.RowValue(3)->AsBytes(); });
      v.SetRow(nullptr);
      EXPECT_EQ(code, WYV_ERR_CORRUPT);
    }
    const Repaired r = Repair(folder, true);
    EXPECT_TRUE(r.Found);
    EXPECT_EQ(r.Ids, (std::vector<int32_t>{1, 2, 3}));
    EXPECT_TRUE(r.LeftForVerify.empty()) << r.LeftForVerify.front();
    auto s = OpenSession(folder, true);
    TestTableManager& m = s->Open();
    std::vector<std::string> memos;
    const int32_t code = ErrorCodeOf([&] {
      tablemgrrows::ForEachLiveRow(m, [&](TWYVRowsetRowValues& Values) {
        TWYVBytes b = Values.RowValue(3)->AsBytes();
        memos.emplace_back(b.begin(), b.end());
      });
    });
    EXPECT_EQ(code, 0);
    ASSERT_EQ(memos.size(), 3u);
    EXPECT_EQ(memos[0], "first");
    EXPECT_EQ(memos[2], c.ThirdWhole ? std::string(3000, 'c') : std::string());
    EXPECT_LT(memos[1].size(), memo2.size());
    EXPECT_EQ(memos[1], memo2.substr(0, memos[1].size()));
  }
}

}  // namespace
}  // namespace wyv
