// Verify, repair and optimize of a table over real files: each kind of
// damage is found and logged, left alone without repair (no file changes)
// and mended with it (the table verifies clean afterwards); of two rows with
// one unique key the first stays; a table killed in the middle of a write
// and repaired structure-only verifies clean; optimize copies in key order
// with the row IDs kept and refuses an index that lost a key.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/catalog/schema/wyvconstraint.h"
#include "engine/catalog/schema/wyvconstraintparts.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/local/storage/rows/wyvblobfile.h"
#include "engine/local/storage/index/wyvindexmgr.h"
#include "engine/local/storage/index/wyvindexnav.h"
#include "engine/local/storage/rows/wyvrowvalues.h"
#include "platform/wyvfiles.h"
#include "storage/tablemgrlogsupport.h"
#include "storage/tablemgrtxsupport.h"
#include "tests/support/files.h"

namespace wyv {
namespace {

using namespace tablemgrtest;
using testfiles::TempDirectory;

// Every file of the folder, name to bytes.
std::map<std::string, std::string> FolderBytes(const std::string& Path) {
  std::map<std::string, std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(Path)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    out[entry.path().filename().string()] = bytes.str();
  }
  return out;
}

// "Orders": __RowID, Id, Ref, Memo (BLOB), Name (VARCHAR(4)); a unique key
// on Ref when asked.
class VerifyTest : public ::testing::Test {
 protected:
  void MakeSession(bool UniqueRef, const std::string& Sub = "") {
    std::string path = Dir.Path();
    if (!Sub.empty()) {
      path += "/" + Sub;
      std::filesystem::create_directories(path);
    }
    Path = path;
    S = std::make_unique<TableSession>(FromUtf8(path), TableShape{true, false});
    Name = cattest::TableFixture::AddColumn(*S->Table, u"Name", tcCharacter, 4);
    if (UniqueRef) AddUniqueRef(*S->Table, S->Ref);
    S->Table->Columns()->SetupColumnInformation();
    S->Table->SetRowsetRowSize(S->Table->Columns()->RowsetRowSize());
    S->Db.Session = &Log;
    Log.Config = S->Session.Config;
    Log.Current = S->Session.Current;
  }
  static void AddUniqueRef(TWYVBaseTable& Table, TWYVColumn* Ref) {
    auto index = std::make_unique<TWYVIndex>(Table.ConfigRoot(), Table.Catalog());
    index->SetName(u"RefUnique");
    index->SetParent(Table.Indexes());
    index->SetIndexType(WYV_INDEX_UNIQUE);
    auto column = index->IndexColumns()->GetNewObject();
    static_cast<TWYVIndexColumn*>(column.get())->SetSourceColumn(Ref);
    index->IndexColumns()->Add(std::move(column));
    auto* added = static_cast<TWYVIndex*>(Table.Indexes()->Add(std::move(index)));
    auto key = std::make_unique<TWYVConstraint>(Table.ConfigRoot(), Table.Catalog());
    key->SetParent(Table.Constraints());
    key->SetName(u"RefUnique");
    key->SetConstraintType(WYV_CONSTRAINT_UNIQUE);
    auto member = key->ConstraintColumns()->GetNewObject();
    static_cast<TWYVConstraintColumn*>(member.get())->SetColumn(Ref);
    key->ConstraintColumns()->Add(std::move(member));
    TWYVConstraint* constraint = Table.Constraints()->Add(std::move(key));
    added->SetOwnerConstraint(constraint);
    constraint->SetEnforcingIndex(added);
  }

  // A row through DoInsert: Id, Ref = Id x 10, Memo, Name.
  static int32_t Insert(TWYVTableManager& M, int32_t Id, const std::string& Memo, const std::u16string& Text) {
    auto scratch = M.RowsetManager()->CreateNewRow();
    TWYVRowsetRowValues values(*M.RowsetManager(), *M.GetColumns());
    values.SetRow(scratch.get());
    values.Clear();
    values.RowValue(1)->AsInteger(Id);
    values.RowValue(2)->AsInteger(Id * 10);
    if (!Memo.empty())
      values.RowValue(3)->AsBytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(Memo.data()), Memo.size()));
    values.RowValue(4)->AsString(Text);
    int32_t number = 0, version = 0, counter = 0;
    M.DoInsert(values, number, version, counter, false);
    values.SetRow(nullptr);
    return number;
  }

  // Changes the cached image of row Number and writes the files, as damage
  // on disk would leave it (no key is touched).
  static void Damage(TWYVTableManager& M, int32_t Number, const std::function<void(TWYVRowsetRowValues&)>& Change) {
    TWYVRowsetManager& rows = *M.RowsetManager();
    M.LockObject(ltTransaction);
    M.LockObject(ltWrite);
    TWYVRowsetRow* row = rows.GetRow(Number, false, 0, 0);
    TWYVRowsetRowValues values(rows, *M.GetColumns());
    values.SetRow(row);
    Change(values);
    values.SetRow(nullptr);
    row->SetModified(true);
    rows.PutRow(row);
    rows.SetModified(true);
    M.WriteFiles(true);
    M.UnlockObject(ltWrite);
    M.UnlockObject(ltTransaction);
  }

  static std::vector<std::string> Memos(TWYVTableManager& M) {
    std::vector<std::string> out;
    tablemgrrows::ForEachLiveRow(M, [&](TWYVRowsetRowValues& Values) {
      TWYVBytes bytes = Values.RowValue(3)->AsBytes();
      out.emplace_back(bytes.begin(), bytes.end());
    });
    return out;
  }

  bool VerifyOnce(TWYVTableManager& M, bool Repair, bool StructureOnly = false) {
    Log.Log.clear();
    bool found = false;
    EXPECT_TRUE(M.Verify(found, Repair, StructureOnly));
    return found;
  }

  TempDirectory Dir;
  std::string Path;
  LoggingSession Log;
  std::unique_ptr<TableSession> S;
  TWYVColumn* Name = nullptr;
};

struct VerifyDamageCase {
  const char* Label;
  bool UniqueRef;
  // Damages the table of three rows (Ids 1 to 3, memos "a" "bb" "ccc").
  std::function<void(TWYVTableManager&)> Apply;
  // The one finding logged, with "Not Fixed" or "Fixed" after it.
  std::string Finding;
  // Ids and memos of the live rows after the repair.
  std::set<int32_t> IdsAfter;
  std::vector<std::string> MemosAfter;
};

TEST_F(VerifyTest, EachDamageIsLoggedLeftAloneWithoutRepairAndMendedWithIt) {
  const std::vector<VerifyDamageCase> cases = {
      {"shared BLOB chain", false,
       [](TWYVTableManager& M) {
         const int32_t first = [&] {
           TWYVRowsetRow* row = M.RowsetManager()->GetRow(1, false, 0, 0);
           TWYVRowsetRowValues v(*M.RowsetManager(), *M.GetColumns());
           v.SetRow(row);
           const int32_t block = v.RowValue(3)->GetBlobBlockNumber();
           v.SetRow(nullptr);
           M.RowsetManager()->PutRow(row);
           return block;
         }();
         Damage(M, 3, [&](TWYVRowsetRowValues& v) {
           v.RowValue(3)->SetBlobBlockNumber(first);
           v.RowValue(3)->SetBlobSize(1);
         });
       },
       "Verification error for the column Memo in the Orders table (Invalid BLOB block number in the row 3 (1))",
       {1, 2, 3},
       {"a", "bb", ""}},
      {"VARCHAR longer than its column", false,
       [](TWYVTableManager& M) {
         Damage(M, 2, [](TWYVRowsetRowValues& v) {
           TWYVColumn& c = v.RowValue(4)->Column();
           uint8_t* p = v.BufferStream()->Memory() + c.RowOffset() + 1;
           p[0] = 9;
           p[1] = 0;
         });
       },
       "Verification error for the column Name in the Orders table (Invalid string column size in the row 2 (9))",
       {1, 2, 3},
       {"a", "bb", "ccc"}},
      {"duplicate unique key: the first row stays", true,
       [](TWYVTableManager& M) {
         // Row 3 takes row 1's Ref; its index entry is made to match, so
         // the index holds the key twice.
         Damage(M, 3, [](TWYVRowsetRowValues& v) { v.RowValue(2)->AsInteger(10); });
         const int32_t unique = M.IndexNavigatorCount() - 1;
         M.LockObject(ltTransaction);
         M.LockObject(ltWrite);
         auto scratch = M.RowsetManager()->CreateNewRow();
         M.ReadRowByNumber(3, *scratch);
         TWYVRowsetRowValues v(*M.RowsetManager(), *M.GetColumns());
         v.SetRow(scratch.get());
         v.RowValue(2)->AsInteger(30);
         M.FillKeyValues(v, unique, true);
         M.IndexNavigator(unique)->Delete(*M.KeyValues(unique), 3);
         v.RowValue(2)->AsInteger(10);
         M.FillKeyValues(v, unique, true);
         M.IndexNavigator(unique)->Insert(*M.KeyValues(unique), 3);
         v.SetRow(nullptr);
         M.WriteFiles(true);
         M.UnlockObject(ltWrite);
         M.UnlockObject(ltTransaction);
       },
       "Verification error for the Orders table (Row 3 deleted (The unique constraint RefUnique for the table Orders "
       "has been violated (Duplicate key 10 found)))",
       {1, 2},
       {"a", "bb"}},
      {"index key missing", false,
       [](TWYVTableManager& M) {
         M.LockObject(ltTransaction);
         M.LockObject(ltWrite);
         auto scratch = M.RowsetManager()->CreateNewRow();
         M.ReadRowByNumber(2, *scratch);
         TWYVRowsetRowValues v(*M.RowsetManager(), *M.GetColumns());
         v.SetRow(scratch.get());
         M.FillKeyValues(v, 0, true);
         M.IndexNavigator(0)->Delete(*M.KeyValues(0), 2);
         v.SetRow(nullptr);
         M.WriteFiles(true);
         M.UnlockObject(ltWrite);
         M.UnlockObject(ltTransaction);
       },
       "(Invalid index key value for row 2 (2))",
       {1, 2, 3},
       {"a", "bb", "ccc"}},
  };
  int32_t k = 0;
  for (const VerifyDamageCase& c : cases) {
    SCOPED_TRACE(c.Label);
    MakeSession(c.UniqueRef, "case" + std::to_string(k++));
    TestTableManager& m = S->Open(ltExclusive);
    Insert(m, 1, "a", u"ab");
    Insert(m, 2, "bb", u"cd");
    Insert(m, 3, "ccc", u"ef");
    c.Apply(m);

    const auto before = FolderBytes(Path);
    EXPECT_TRUE(VerifyOnce(m, false));
    auto found = Matching(Log.Log, c.Finding);
    ASSERT_EQ(found.size(), 1u) << (Log.Log.size() > 1 ? Log.Log[1] : "");
    EXPECT_NE(found[0].find(" - Not Fixed"), std::string::npos) << found[0];
    EXPECT_EQ(Matching(Log.Log, "Verification error").size(), 1u);
    EXPECT_EQ(Log.Log.front().rfind("Verification of the table Orders started at ", 0), 0u);
    EXPECT_EQ(Log.Log.back().rfind("Verification of the table Orders ended at ", 0), 0u);
    EXPECT_EQ(FolderBytes(Path), before) << "a verification without repair changed a file";

    EXPECT_TRUE(VerifyOnce(m, true));
    found = Matching(Log.Log, c.Finding);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NE(found[0].find(" - Fixed"), std::string::npos) << found[0];
    EXPECT_FALSE(VerifyOnce(m, false)) << (Log.Log.size() > 1 ? Log.Log[1] : "");
    EXPECT_EQ(LiveIds(m), c.IdsAfter);
    EXPECT_EQ(Memos(m), c.MemosAfter);
    S.reset();
  }
}

TEST_F(VerifyTest, StructureOnlySkipsTheRowPass) {
  MakeSession(false);
  TestTableManager& m = S->Open(ltExclusive);
  Insert(m, 1, "a", u"ab");
  Damage(m, 1, [](TWYVRowsetRowValues& v) {
    uint8_t* p = v.BufferStream()->Memory() + v.RowValue(4)->Column().RowOffset() + 1;
    p[0] = 7;
  });
  EXPECT_FALSE(VerifyOnce(m, false, true));
  EXPECT_TRUE(Matching(Log.Log, "Verification error").empty());
  EXPECT_TRUE(VerifyOnce(m, false, false));
  EXPECT_EQ(Matching(Log.Log, "Invalid string column size in the row 1 (7)").size(), 1u);
}

// A table written without the redo journal (so that nothing replays the
// write) is killed at each write of an insert in turn; a STRUCTURE ONLY repair still reads the rows and rebuilds every
// index, so that the table verifies clean in full afterwards.
TEST_F(VerifyTest, AWriteKilledHalfWayIsRepairedWholeUnderStructureOnly) {
  constexpr uint32_t kWrites = platform::FileOperationBit(platform::FileOperationKind::Write);
  int32_t flagged = 0;
  for (int64_t n = 1; n <= 12; ++n) {
    SCOPED_TRACE(n);
    const std::string sub = "kill" + std::to_string(n);
    {
      MakeSession(false, sub);
      TestTableManager& m = S->Open();
      for (int32_t id = 1; id <= 3; ++id) Insert(m, id, "memo", u"x");
      S.reset();
    }
    const pid_t pid = fork();
    if (pid == 0) {
      int code = 0;
      try {
        MakeSession(false, sub);
        S->Db.Journal = nullptr;
        TestTableManager& m = S->Open();
        platform::SetFileOperationHook(
            platform::FailOrKillAtOperation(kWrites, n, platform::FileOperationVerdict::KillAfter));
        for (int32_t id = 4; id <= 40; ++id) Insert(m, id, std::string(3000, char('a' + id % 26)), u"y");
      } catch (...) {
        code = 3;
      }
      _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (!WIFSIGNALED(status)) continue;

    MakeSession(false, sub);
    S->Table->StartRepair();
    TestTableManager& m = S->Open(ltExclusive);
    // A kill between two files' writes leaves no flag behind (each file's
    // write had ended): only a flagged table is the case here.
    if (!(m.RowsetManager()->Writing() || m.IndexManager()->Writing() || m.BlobManager()->Writing())) {
      S->Table->EndRepair();
      S.reset();
      continue;
    }
    ++flagged;
    bool found = false;
    Log.Log.clear();
    EXPECT_TRUE(m.Verify(found, true, true));
    EXPECT_TRUE(found);
    EXPECT_EQ(Matching(Log.Log, "(Write interrupted) - Fixed").size(), 1u);
    found = false;
    Log.Log.clear();
    EXPECT_TRUE(m.Verify(found, false, false));
    EXPECT_FALSE(found) << (Log.Log.size() > 1 ? Log.Log[1] : "");
    S->Table->EndRepair();
    S.reset();
  }
  EXPECT_GT(flagged, 0) << "no kill left a write flag behind";
}

// --- Optimize -------------------------------------------------------------------------------------

class OptimizeTest : public VerifyTest {
 protected:
  // "Lines" shaped as "Orders", the new table an optimize fills.
  TWYVBaseTable* AddTarget() {
    TWYVBaseTable* lines = S->Catalog.AddTable(u"Lines", 2);
    lines->SetInternalName(u"Lines");
    for (const char16_t* name : {u"Id", u"Ref"}) cattest::TableFixture::AddColumn(*lines, name, tcInteger);
    cattest::TableFixture::AddColumn(*lines, u"Memo", tcLob);
    cattest::TableFixture::AddColumn(*lines, u"Name", tcCharacter, 4);
    lines->Columns()->SetupColumnInformation();
    lines->SetRowsetRowSize(lines->Columns()->RowsetRowSize());
    return lines;
  }
  // (Row ID, Id) of the rows in rows-file order.
  static std::vector<std::pair<int32_t, int32_t>> RowsInFileOrder(TWYVTableManager& M) {
    std::vector<std::pair<int32_t, int32_t>> out;
    tablemgrrows::ForEachLiveRow(M, [&](TWYVRowsetRowValues& Values) {
      out.emplace_back(Values.RowValue(0)->AsInteger(), Values.RowValue(1)->AsInteger());
    });
    return out;
  }
};

TEST_F(OptimizeTest, RowsAreCopiedInKeyOrderWithTheirRowIDs) {
  MakeSession(false);
  S->AddRefIndex(u"ByName");
  // The index on Ref is replaced by one on Name (the key order differs from
  // the insert order).
  TWYVIndex* byName = S->Table->Indexes()->GetIndex(1);
  static_cast<TWYVIndexColumn*>(byName->IndexColumns()->GetIndexColumn(0))->SetSourceColumn(Name);
  TWYVBaseTable* lines = AddTarget();
  TestTableManager& m = S->Open();
  Insert(m, 1, "one", u"d");
  Insert(m, 2, "two", u"b");
  Insert(m, 3, "three", u"c");
  Insert(m, 4, "four", u"a");
  const auto before = RowsInFileOrder(m);
  TestTableManager& target = OpenTable(*S, lines);
  ASSERT_TRUE(m.Optimize(target, 1));
  const auto after = RowsInFileOrder(target);
  // Name a, b, c, d: Ids 4, 2, 3, 1, each with its own row ID.
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after[0].second, 4);
  EXPECT_EQ(after[1].second, 2);
  EXPECT_EQ(after[2].second, 3);
  EXPECT_EQ(after[3].second, 1);
  for (const auto& [rowID, id] : after) EXPECT_EQ(rowID, before[size_t(id - 1)].first);
  EXPECT_EQ(Memos(target), (std::vector<std::string>{"four", "two", "three", "one"}));
  EXPECT_EQ(target.RowsetManager()->GetLastRowID(), m.RowsetManager()->GetLastRowID());
  EXPECT_EQ(Matching(Log.Log, "Optimization of the table Orders ended at ").size(), 1u);
}

TEST_F(OptimizeTest, AnIndexThatLostAKeyFailsTheOptimize) {
  MakeSession(false);
  TWYVBaseTable* lines = AddTarget();
  TestTableManager& m = S->Open();
  for (int32_t id = 1; id <= 3; ++id) Insert(m, id, "m", u"n");
  auto scratch = m.RowsetManager()->CreateNewRow();
  m.ReadRowByNumber(2, *scratch);
  TWYVRowsetRowValues v(*m.RowsetManager(), *m.GetColumns());
  v.SetRow(scratch.get());
  m.FillKeyValues(v, 0, true);
  m.IndexNavigator(0)->Delete(*m.KeyValues(0), 2);
  v.SetRow(nullptr);
  TestTableManager& target = OpenTable(*S, lines);
  try {
    m.Optimize(target, 0);
    ADD_FAILURE() << "an optimize left a row out in silence";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("holds 2 of the 3 rows"), std::string::npos) << e.what();
  }
  EXPECT_EQ(Matching(Log.Log, "Optimization of the table Orders ended at ").size(), 1u);
}

}  // namespace
}  // namespace wyv
