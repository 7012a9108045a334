// A child process running BACKUP DATABASE, SAVE UPDATES with the
// recordings removed, or RESTORE DATABASE is killed with SIGKILL before
// each of its file creations, writes, truncations, syncs and folder syncs
// in turn; the next session finds:
// - after a backup: the older backup as it was, or the new one complete
//   (it restores every row), never a partial file under the final name;
// - after a save: the recordings as they were, or the update file complete
//   (byte for byte the file a whole save writes) and the recordings empty;
//   never the recordings gone without the file;
// - after a restore: each table with its old rows or the restored ones,
//   verified clean, no swap left behind.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "platform/wyvfiles.h"
#include "tests/managers/backupsupport.h"
#include "tests/support/faults.h"
#include "tests/support/files.h"

namespace wyv {
namespace {

using namespace backuptest;
namespace fs = std::filesystem;
using platform::FileOperationBit;
using platform::FileOperationKind;

constexpr uint32_t kChanges = FileOperationBit(FileOperationKind::Create) | FileOperationBit(FileOperationKind::Write) |
                              FileOperationBit(FileOperationKind::Truncate) |
                              FileOperationBit(FileOperationKind::Sync) |
                              FileOperationBit(FileOperationKind::SyncDirectory);
constexpr int64_t kMaxSteps = 600;

class BackupCrashTest : public BackupFixture {
 public:
  // Runs Operation in a child whose N-th change is killed; answers whether
  // the child ran to the end (N past its last change).
  bool RunKilledAt(int64_t N, const std::function<void(TestSession&)>& Operation) {
    W.reset();  // the parent holds nothing open while the child runs
    int status = 0;
    RunCrashChild(
        [&](const TCrashChild& Child) {
          World child(ConfigDir(), u"Child");
          Child.Arm();
          Operation(*child.Session);
          platform::SetFileOperationHook({});
          return 0;
        },
        N, {.Operations = kChanges, .Verdict = platform::FileOperationVerdict::KillBefore},
        LetTheChildFinish, status);
    W = std::make_unique<World>(ConfigDir());
    if (WIFSIGNALED(status)) return false;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child failed at " << N;
    return true;
  }
  // The database folder put back as it was saved.
  void SaveFolder() {
    fs::remove_all(FDir.File("pristine"));
    fs::copy(DbDir(), FDir.File("pristine"), fs::copy_options::recursive);
  }
  void PutFolderBack() {
    fs::remove_all(DbDir());
    fs::copy(FDir.File("pristine"), DbDir(), fs::copy_options::recursive);
  }
  std::set<int32_t> Ids(std::u16string_view Table, std::u16string_view Db = u"Sales") {
    std::set<int32_t> ids;
    for (const auto& [id, value] : Rows(Table, Db)) ids.insert(id);
    return ids;
  }
  static std::set<int32_t> Range(int32_t From, int32_t To) {
    std::set<int32_t> ids;
    for (int32_t id = From; id <= To; ++id) ids.insert(id);
    return ids;
  }
};

TEST_F(BackupCrashTest, AKilledBackupLeavesTheOlderBackupOrTheWholeNewOne) {
  MakeTable(u"Orders", {1, 2, 3, 4, 5});
  ASSERT_EQ(Sql(u"BACKUP DATABASE Sales AS b1 TO STORE Vault COMPRESSION 0"), "ok");
  const std::string older = ReadFileBytes(InVault("b1.WYVBkp"));
  WithTable(u"Orders", u"Sales", [&](TWYVTableManager& M) {
    for (int32_t id = 6; id <= 10; ++id) InsertOrder(M, id, id, u"new");
  });
  int32_t sawOlder = 0, sawNewer = 0;
  int64_t n = 1;
  for (; n < kMaxSteps; ++n) {
    WriteFileBytes(InVault("b1.WYVBkp"), older);
    fs::remove(InVault("b1.Tmp"));
    const bool done = RunKilledAt(n, [](TestSession& S) {
      TWYVBackupOptions options;
      S.BackupDatabase(u"Sales", u"b1", u"Vault", options);
    });
    ASSERT_TRUE(fs::exists(InVault("b1.WYVBkp"))) << "no backup at " << n;
    if (ReadFileBytes(InVault("b1.WYVBkp")) == older) {
      ++sawOlder;
    } else {
      // Whole: it restores every row into a database of its own.
      ++sawNewer;
      const std::u16string check = u"Check" + FromUtf8(std::to_string(n));
      localtx::AddDatabase(Session(), check, check);
      EXPECT_EQ(Sql(u"RESTORE DATABASE " + check + u" FROM b1 IN STORE Vault INCLUDE CATALOG"), "ok") << "at " << n;
      EXPECT_EQ(Ids(u"Orders", check), Range(1, 10)) << "at " << n;
    }
    if (done) break;
  }
  EXPECT_LT(n, kMaxSteps);

  EXPECT_GT(sawOlder, 3);
  EXPECT_GT(sawNewer, 0);
}

TEST_F(BackupCrashTest, AKilledSaveNeverLosesARecordedChange) {
  MakeTable(u"Orders", {});
  ASSERT_EQ(SqlOn(u"Sales", u"PUBLISH DATABASE Sales"), "ok");
  WithTable(u"Orders", u"Sales", [&](TWYVTableManager& M) {
    for (int32_t id = 1; id <= 30; ++id) InsertOrder(M, id, id, u"row");
  });
  const int64_t recorded = Recorded(u"Orders");
  ASSERT_GT(recorded, 0);
  // The file a whole save writes (the same records give the same bytes).
  TWYVSaveUpdatesOptions keep;
  ASSERT_TRUE(Session().SaveDatabaseUpdates(u"Sales", u"whole", u"Vault", keep));
  const std::string whole = ReadFileBytes(InVault("whole.WYVUpd"));
  ASSERT_FALSE(whole.empty());
  W.reset();
  SaveFolder();
  int32_t sawKept = 0, sawSaved = 0;
  int64_t n = 1;
  for (; n < kMaxSteps; ++n) {
    PutFolderBack();
    fs::remove(InVault("u1.WYVUpd"));
    fs::remove(InVault("u1.Tmp"));
    const bool done = RunKilledAt(n, [](TestSession& S) {
      TWYVSaveUpdatesOptions options;
      options.RemoveUpdates = true;
      S.SaveDatabaseUpdates(u"Sales", u"u1", u"Vault", options);
    });
    const bool file = fs::exists(InVault("u1.WYVUpd"));
    if (file) {
      EXPECT_TRUE(ReadFileBytes(InVault("u1.WYVUpd")) == whole) << "a partial update file at " << n;
    }
    const int64_t now = Recorded(u"Orders");
    if (now == recorded) {
      ++sawKept;
    } else {
      EXPECT_EQ(now, 0) << "at " << n;
      EXPECT_TRUE(file) << "the recordings went without the file at " << n;
      ++sawSaved;
    }
    EXPECT_EQ(Ids(u"Orders"), Range(1, 30)) << "at " << n;
    if (done) break;
  }
  EXPECT_LT(n, kMaxSteps);

  EXPECT_GT(sawKept, 3);
  EXPECT_GT(sawSaved, 0);
}

TEST_F(BackupCrashTest, AKilledRestoreLeavesEachTableOldOrRestored) {
  MakeTable(u"Orders", {1, 2, 3, 4, 5});
  MakeTable(u"Lines", {1, 2});
  ASSERT_EQ(Sql(u"BACKUP DATABASE Sales AS b1 TO STORE Vault"), "ok");
  WithTable(u"Orders", u"Sales", [&](TWYVTableManager& M) {
    for (int32_t id = 6; id <= 10; ++id) InsertOrder(M, id, id, u"new");
  });
  WithTable(u"Lines", u"Sales", [&](TWYVTableManager& M) { InsertOrder(M, 3, 3, u"new"); });
  W.reset();
  SaveFolder();
  int32_t sawOld = 0, sawRestored = 0;
  int64_t n = 1;
  for (; n < kMaxSteps; ++n) {
    PutFolderBack();
    const bool done = RunKilledAt(n, [](TestSession& S) {
      TWYVRestoreOptions options;
      options.RestoreCatalog = false;
      S.RestoreDatabase(u"Sales", u"b1", u"Vault", options);
    });
    const std::set<int32_t> orders = Ids(u"Orders"), lines = Ids(u"Lines");
    EXPECT_TRUE(orders == Range(1, 10) || orders == Range(1, 5)) << "at " << n;
    EXPECT_TRUE(lines == Range(1, 3) || lines == Range(1, 2)) << "at " << n;
    if (orders == Range(1, 10) && lines == Range(1, 3)) ++sawOld;
    if (orders == Range(1, 5) && lines == Range(1, 2)) ++sawRestored;
    TWYVLocalDatabaseManager& db = Open();
    EXPECT_FALSE(db.VerifyTable(u"Orders", false)) << "at " << n;
    EXPECT_FALSE(db.VerifyTable(u"Lines", false)) << "at " << n;
    TWYVDatabaseManager* p = &db;
    Session().CloseDatabase(p);
    for (const auto& e : fs::directory_iterator(DbDir())) {
      EXPECT_NE(e.path().extension(), ".WYVSwp") << "swap intent left at " << n;
    }
    if (done) break;
  }
  EXPECT_LT(n, kMaxSteps);

  EXPECT_GT(sawOld, 0);
  EXPECT_GT(sawRestored, 0);
}

}  // namespace
}  // namespace wyv
