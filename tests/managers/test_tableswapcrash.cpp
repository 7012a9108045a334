// A child process running ALTER TABLE (a full rebuild that adds a column)
// or OPTIMIZE TABLE is killed with SIGKILL before each of its file writes,
// syncs, creations and folder syncs from the rebuilt files' last write on
// (the swap, the catalog store, the checksum stamp); the next session that
// opens the database finds the table whole: every row, with the old
// definition and files or with the new ones, never without files.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "engine/foundation/text/wyvutf8.h"
#include "platform/wyvfiles.h"
#include "tests/managers/tableddlsupport.h"
#include "tests/support/files.h"

namespace wyv {
namespace {

using namespace localtx;
using namespace tableddl;
namespace fs = std::filesystem;
using platform::FileOperationBit;
using platform::FileOperationKind;

constexpr uint32_t kEveryChange = FileOperationBit(FileOperationKind::Create) |
                                  FileOperationBit(FileOperationKind::Write) |
                                  FileOperationBit(FileOperationKind::Truncate) |
                                  FileOperationBit(FileOperationKind::Sync) |
                                  FileOperationBit(FileOperationKind::SyncDirectory);

const std::set<int32_t> kRows{1, 2, 3, 4, 5};

// One process's engine, session and open database "Sales".
struct SwapProcess {
  explicit SwapProcess(const std::string& ConfigDir) {
    Engine = testsession::MakeEngine();
    Engine->Settings().SetConfigPath(FromUtf8(ConfigDir));
    Session = NewSession(*Engine, u"S");
  }
  std::unique_ptr<TWYVEngineManager> Engine;
  std::unique_ptr<testsession::TestSession> Session;
};

class TableSwapCrashTest : public ::testing::Test {
 protected:
  std::string ConfigDir() const { return FDir.File("config"); }
  std::string DbDir() const { return ConfigDir() + "/Sales"; }

  // A fresh database with "Orders" (rows 1 .. 5); answers its column count.
  int32_t MakeDatabase() {
    fs::remove_all(ConfigDir());
    fs::create_directories(ConfigDir());
    SwapProcess p(ConfigDir());
    AddDatabase(*p.Session, u"Sales", u"Sales");
    TWYVLocalDatabaseManager* db = OpenDb(*p.Session, u"Sales");
    TWYVBaseTable* table = db->BeginCreateTable(u"Orders");
    table->CreateSystemColumns();
    table->CreateSystemConstraint(false);
    AddColumn(*table, u"Id");
    AddColumn(*table, u"Ref");
    table->Columns()->SetupColumnInformation();
    table->SetRowsetRowSize(table->Columns()->RowsetRowSize());
    db->EndCreateTable(table);
    TWYVTableManager& m = OpenShared(*db, table);
    for (int32_t id : kRows) InsertRow(m, id);
    m.Close(false, true, true);
    return table->Columns()->Count();
  }

  // Runs Operation in a child whose N-th change from the arming on is
  // killed; answers whether the child ran to the end (N past the last).
  bool RunKilledAt(int64_t N, const std::function<void(TWYVLocalDatabaseManager&, const std::function<void()>& Arm)>&
                                  Operation) {
    const pid_t pid = fork();
    if (pid == 0) {
      int code = 0;
      try {
        SwapProcess p(ConfigDir());
        TWYVLocalDatabaseManager* db = OpenDb(*p.Session, u"Sales");
        Operation(*db, [N] {
          platform::SetFileOperationHook(
              platform::FailOrKillAtOperation(kEveryChange, N, platform::FileOperationVerdict::KillBefore));
        });
        platform::SetFileOperationHook({});
      } catch (...) {
        code = 91;
      }
      _exit(code);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) return false;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child failed at " << N;
    return true;
  }

  // The next session's view: answers the table's column count after
  // checking every row, a clean verification and no swap left behind.
  int32_t CheckWhole(int64_t N) {
    SwapProcess p(ConfigDir());
    TWYVLocalDatabaseManager* db = OpenDb(*p.Session, u"Sales");
    TWYVBaseTable* table = FindTable(*db, u"Orders");
    EXPECT_NE(table, nullptr) << "at " << N;
    if (table == nullptr) return -1;
    TWYVTableManager& m = OpenShared(*db, table);
    EXPECT_EQ(LiveIds(m), kRows) << "at " << N;
    m.Close(false, true, true);
    EXPECT_FALSE(db->VerifyTable(u"Orders", false)) << "at " << N;
    for (const auto& e : fs::directory_iterator(DbDir()))
      EXPECT_NE(e.path().extension(), ".WYVSwp") << "swap intent left at " << N;
    return table->Columns()->Count();
  }

  testfiles::TempDirectory FDir;
};

TEST_F(TableSwapCrashTest, AlterRebuildKilledAtEveryStepLeavesOldOrNewNeverNothing) {
  int32_t sawOld = 0, sawNew = 0;
  int64_t n = 1;
  for (; n < 400; ++n) {
    const int32_t columns = MakeDatabase();
    const bool done = RunKilledAt(n, [](TWYVLocalDatabaseManager& Db, const std::function<void()>& Arm) {
      CopyingAlterSteps steps;
      steps.AfterCopy = Arm;
      Db.SetAlterSteps(&steps);
      TWYVBaseTable* table = Db.BeginAlterTable(u"Orders");
      TWYVBaseTable* copy =
          AlterCopy(Db, table, {asRebuild, asRebuildAll, asColumnsAltered, asColumnAdded}, true, false);
      Db.EndAlterTable(table, copy);
    });
    const int32_t after = CheckWhole(n);
    if (after == columns) ++sawOld;
    else if (after == columns + 1) ++sawNew;
    else ADD_FAILURE() << "definition with " << after << " columns at " << n;
    if (done) break;
  }
  EXPECT_LT(n, 400);
  EXPECT_GT(sawOld, 0);
  EXPECT_GT(sawNew, 1);
}

TEST_F(TableSwapCrashTest, OptimizeKilledAtEveryStepKeepsEveryRow) {
  int64_t n = 1;
  for (; n < 400; ++n) {
    const int32_t columns = MakeDatabase();
    const bool done = RunKilledAt(n, [](TWYVLocalDatabaseManager& Db, const std::function<void()>& Arm) {
      Arm();
      Db.OptimizeTable(u"Orders", u"", false);
    });
    EXPECT_EQ(CheckWhole(n), columns);
    if (done) break;
  }
  EXPECT_LT(n, 400);
}

}  // namespace
}  // namespace wyv
