// A table closed at the end of its use keeps its rows file's runs of bytes
// for its next opening in this process: the next opening reads none of them
// from the file again while nothing changed it, and a change another
// process made in between (rows deleted and added, a file put in the
// table file's place) is seen as it is, never through the kept bytes.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/text/wyvutf8.h"
#include "engine/local/storage/rows/wyvrowsfile.h"
#include "engine/local/storage/tablefiles/wyvclosedfileruns.h"
#include "tests/support/files.h"
#include "tests/support/localtx.h"

namespace wyv {
namespace {

using namespace localtx;
namespace fs = std::filesystem;

constexpr int32_t kKeptRunsRows = 3000;


void CloseTable(TWYVTableManager& M) { M.Close(/*ForceClose=*/false, /*CloseReferenced=*/true, /*UnlockAfterClose=*/true); }

// The live Ids of Orders read through one opening, and the rows file's
// reads that took (runs read from the file).
struct KeptRunsReading {
  std::set<int32_t> Ids;
  int64_t FileReads = 0;
};
KeptRunsReading ReadOrdersOnce(ProcessDatabase& P) {
  TWYVTableManager& orders = P.Table(u"Orders");
  KeptRunsReading r;
  r.Ids = LiveIds(orders);
  r.FileReads = orders.RowsetManager()->Reads();
  CloseTable(orders);
  return r;
}

std::set<int32_t> KeptRunsIds(int32_t First, int32_t Last) {
  std::set<int32_t> out;
  for (int32_t id = First; id <= Last; ++id) out.insert(id);
  return out;
}

// Runs Body in a forked child once the parent sends a byte; the child
// answers by its exit code (0: done).
class KeptRunsChild {
 public:
  explicit KeptRunsChild(const std::function<int()>& Body) {
    EXPECT_EQ(pipe(FGo), 0);
    FPid = fork();
    if (FPid == 0) {
      close(FGo[1]);
      char c = 0;
      int code = 90;
      if (read(FGo[0], &c, 1) == 1) {
        try {
          code = Body();
        } catch (...) {
          code = 91;
        }
      }
      _exit(code);
    }
    close(FGo[0]);
  }
  ~KeptRunsChild() {
    if (FGo[1] >= 0) close(FGo[1]);
    if (FPid > 0) waitpid(FPid, nullptr, 0);
  }
  // Lets the child run and answers its exit code (-1: it did not exit).
  int Run() {
    char c = 'g';
    EXPECT_EQ(write(FGo[1], &c, 1), 1);
    int status = 0;
    EXPECT_EQ(waitpid(FPid, &status, 0), FPid);
    FPid = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t FPid = 0;
  int FGo[2] = {-1, -1};
};

class LocalKeptRunsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TWYVClosedFileRuns::ReleaseAll();
    fs::create_directories(ConfigDir());
    // The database and Orders with kKeptRunsRows rows, made and closed before any fork.
    auto engine = testsession::MakeEngine();
    engine->Settings().SetConfigPath(FromUtf8(ConfigDir()));
    auto session = NewSession(*engine, u"Setup");
    AddDatabase(*session, u"Sales", u"Sales");
    TWYVLocalDatabaseManager* db = OpenDb(*session, u"Sales");
    TWYVBaseTable* table = AddTable(*db, u"Orders");
    // A rows budget that holds every row of the table in its runs.
    db->CatalogManager()->BeginUpdate();
    table->SetMaxRowBufferSize(1 << 20);
    db->CatalogManager()->EndUpdate();
    TWYVTableManager& orders = OpenShared(*db, TableOf(*db, u"Orders"));
    db->StartTransaction({u"Orders"}, -1);
    for (int32_t id = 1; id <= kKeptRunsRows; ++id) InsertRow(orders, id);
    db->Commit(/*Flush=*/true, /*KeepLocks=*/false);
    CloseTable(orders);
    // Each test starts from runs read by its own openings.
    TWYVClosedFileRuns::ReleaseAll();
  }
  void TearDown() override { TWYVClosedFileRuns::ReleaseAll(); }
  std::string ConfigDir() const { return Dir.File("config"); }
  testfiles::TempDirectory Dir;
};

TEST_F(LocalKeptRunsTest, AnOpeningAfterAClosingReadsNoRunFromTheFileAgain) {
  ProcessDatabase a(ConfigDir(), u"A");
  const KeptRunsReading first = ReadOrdersOnce(a);
  EXPECT_EQ(first.Ids, KeptRunsIds(1, kKeptRunsRows));
  EXPECT_GT(first.FileReads, 0);
  for (int round = 0; round < 2; ++round) {
    const KeptRunsReading again = ReadOrdersOnce(a);
    EXPECT_EQ(again.Ids, KeptRunsIds(1, kKeptRunsRows));
    EXPECT_EQ(again.FileReads, 0) << "round " << round;
  }
}

// As a connection's page cache: the runs last while the database is open
// in this process, and a session that opens it again reads the file.
TEST_F(LocalKeptRunsTest, ClosingTheDatabaseDropsTheRunsItsTablesKept) {
  {
    ProcessDatabase a(ConfigDir(), u"A");
    EXPECT_GT(ReadOrdersOnce(a).FileReads, 0);
    EXPECT_EQ(ReadOrdersOnce(a).FileReads, 0);
    EXPECT_GT(TWYVClosedFileRuns::BytesKept(), 0);
  }
  EXPECT_EQ(TWYVClosedFileRuns::BytesKept(), 0);
  ProcessDatabase b(ConfigDir(), u"B");
  const KeptRunsReading again = ReadOrdersOnce(b);
  EXPECT_EQ(again.Ids, KeptRunsIds(1, kKeptRunsRows));
  EXPECT_GT(again.FileReads, 0);
}

// What another process does between two openings of this one: each leaves
// the table with other bytes under a header that this process's kept runs
// do not match.
struct KeptRunsChange {
  const char* Name;
  // Run in the child's own engine and session.
  std::function<void(ProcessDatabase&)> Change;
  std::set<int32_t> Expected;
};

TEST_F(LocalKeptRunsTest, AChangeByAnotherProcessBetweenTwoOpeningsIsSeen) {
  std::set<int32_t> afterDeletes = KeptRunsIds(1, kKeptRunsRows);
  for (int32_t id = 1; id <= kKeptRunsRows; id += 7) afterDeletes.erase(id);
  afterDeletes.insert(kKeptRunsRows + 1);
  const std::vector<KeptRunsChange> cases = {
      {"rows deleted and one added in a transaction",
       [](ProcessDatabase& P) {
         TWYVTableManager& orders = P.Table(u"Orders");
         P.Db->StartTransaction({u"Orders"}, -1);
         for (int32_t number = 1; number <= kKeptRunsRows; number += 7) {
           auto scratch = orders.RowsetManager()->CreateNewRow();
           if (!orders.ReadRowByNumber(number, *scratch)) throw std::runtime_error("row missing");
           TWYVRowsetRowValues values(*orders.RowsetManager(), *orders.GetColumns());
           values.SetRow(scratch.get());
           int32_t counter = 0;
           orders.DoDelete(values, number, counter, scratch->Version());
           values.SetRow(nullptr);
         }
         InsertRow(orders, kKeptRunsRows + 1);
         P.Db->Commit(/*Flush=*/true, /*KeepLocks=*/false);
         CloseTable(orders);
       },
       afterDeletes},
  };
  for (const KeptRunsChange& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string config = ConfigDir();
    KeptRunsChild other([&] {
      ProcessDatabase p(config, u"Other");
      c.Change(p);
      return 0;
    });
    ProcessDatabase a(config, u"A");
    EXPECT_EQ(ReadOrdersOnce(a).Ids, KeptRunsIds(1, kKeptRunsRows));
    // The runs are kept now; the other process changes the table.
    ASSERT_GT(TWYVClosedFileRuns::BytesKept(), 0);
    ASSERT_EQ(other.Run(), 0);
    const KeptRunsReading after = ReadOrdersOnce(a);
    EXPECT_EQ(after.Ids, c.Expected);
    EXPECT_GT(after.FileReads, 0);
  }
}

// The Ref of the live row Id, read through one opening (-1: none), and
// the rows file's reads that took.
std::pair<int32_t, int64_t> RefOf(ProcessDatabase& P, int32_t Id) {
  TWYVTableManager& orders = P.Table(u"Orders");
  orders.CheckForChanges(false);
  int32_t ref = -1;
  tablemgrrows::ForEachLiveRow(orders, [&](TWYVRowsetRowValues& Values) {
    if (Values.Items(1)->AsInteger() == Id) ref = Values.Items(2)->AsInteger();
  });
  if (orders.BaseTable().LockState().Contains(lsReadLocked)) orders.UnlockObject(ltRead);
  const int64_t reads = orders.RowsetManager()->Reads();
  CloseTable(orders);
  return {ref, reads};
}

// A file put in the rows file's place with the very same header (another
// file, the same update counter) and one value changed: the opening reads
// the new file's bytes, not the runs kept from the old one.
TEST_F(LocalKeptRunsTest, AFileWithTheSameHeaderPutInTheTablesPlaceIsReadAsItIs) {
  fs::path rowsFile;
  for (const auto& entry : fs::recursive_directory_iterator(Dir.Path()))
    if (entry.path().filename() == "Orders.WYVTbl") rowsFile = entry.path();
  ASSERT_FALSE(rowsFile.empty());
  const int32_t id = kKeptRunsRows - 1;
  ProcessDatabase a(ConfigDir(), u"A");
  ASSERT_EQ(RefOf(a, id).first, id * 10);
  ASSERT_GT(TWYVClosedFileRuns::BytesKept(), 0);
  // The Ref's four bytes (little-endian) occur once in the file.
  std::string bytes = ReadFileBytes(rowsFile.string());
  const uint32_t ref = uint32_t(id * 10);
  const std::string pattern{char(ref & 0xFF), char(ref >> 8 & 0xFF), char(ref >> 16 & 0xFF), char(ref >> 24 & 0xFF)};
  const size_t at = bytes.find(pattern);
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(bytes.find(pattern, at + 1), std::string::npos);
  const uint32_t changed = 12345;
  for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = char(changed >> (8 * i) & 0xFF);
  const fs::path replacement = rowsFile.string() + ".new";
  WriteFileBytes(replacement.string(), bytes);
  fs::rename(replacement, rowsFile);
  const auto after = RefOf(a, id);
  EXPECT_EQ(after.first, int32_t(changed));
  EXPECT_GT(after.second, 0);
}

}  // namespace
}  // namespace wyv
