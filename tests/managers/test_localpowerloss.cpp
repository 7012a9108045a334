// A power loss while two sessions of this process commit to the same two
// tables: the redo journal's sync is each commit's point, the table files
// are written after it without a sync and synced at a later checkpoint.
// Every file operation of the run is recorded; after each one, the disk as
// a power loss may leave it (what was synced, plus any subset of the pages
// written since each file's last sync) is put in place and the database
// opened by a fresh session. Every commit acknowledged by then is there,
// every transaction is whole or absent, nothing else appears, and both
// tables verify clean.
#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/foundation/text/wyvutf8.h"
#include "engine/local/managers/wyvlocaldb.h"
#include "engine/local/storage/table/wyvtablemgr.h"
#include "platform/wyvfiles.h"
#include "tests/support/files.h"
#include "tests/support/localtx.h"
#include "tests/support/powerloss.h"
#include "tests/support/sessions.h"

namespace wyv {
namespace {

using namespace testsession;
using namespace localtx;
using teststorage::PowerLossModel;
using teststorage::RecordedOp;
using teststorage::Recorder;
namespace fs = std::filesystem;

// One committed change: the Ids it put into each table.
struct Commit {
  std::set<int32_t> Orders;
  std::set<int32_t> Lines;
  size_t AckedAfter = 0;  // operations recorded when it was acknowledged
  bool Durable = true;    // acknowledged as durable (flushed)
};

class LocalPowerLossTest : public ::testing::Test {
 protected:
  void TearDown() override { platform::SetFileOperationHook({}); }
  std::string ConfigDir() const { return Dir.File("config"); }
  std::string DbDir() const { return ConfigDir() + "/Sales"; }
  std::map<std::string, std::vector<uint8_t>> DbFiles() const {
    std::map<std::string, std::vector<uint8_t>> out;
    for (const auto& e : fs::directory_iterator(DbDir())) {
      const std::string s = Bytes(e.path());
      out[e.path().string()] = std::vector<uint8_t>(s.begin(), s.end());
    }
    return out;
  }

  testfiles::TempDirectory Dir;
  std::unique_ptr<TWYVEngineManager> Engine;
};

TEST_F(LocalPowerLossTest, CommittedRowsOfTwoSessionsSurviveAndEveryTransactionIsWholeOrAbsent) {
  fs::create_directories(ConfigDir());
  Engine = MakeEngine();
  Engine->Settings().SetConfigPath(FromUtf8(ConfigDir()));
  {
    auto setup = NewSession(*Engine, u"Setup");
    AddDatabase(*setup, u"Sales", u"Sales");
    TWYVLocalDatabaseManager* db = OpenDb(*setup, u"Sales");
    AddTable(*db, u"Orders");
    AddTable(*db, u"Lines");
    InsertRow(OpenShared(*db, TableOf(*db, u"Orders")), 1000);
    InsertRow(OpenShared(*db, TableOf(*db, u"Lines")), 1000);
  }
  // Closed: everything synced.
  const auto durable = DbFiles();
  std::vector<Commit> commits;
  std::vector<RecordedOp> ops;
  {
    Recorder recorder(DbDir());
    recorder.Install();
    size_t seen = 0;
    std::vector<RecordedOp> all;
    auto acked = [&] {
      for (RecordedOp& op : recorder.Take()) all.push_back(std::move(op));
      seen = all.size();
      return seen;
    };
    auto a = NewSession(*Engine, u"A");
    auto b = NewSession(*Engine, u"B");
    TWYVLocalDatabaseManager* dbA = OpenDb(*a, u"Sales");
    TWYVLocalDatabaseManager* dbB = OpenDb(*b, u"Sales");
    TWYVTableManager& ordersA = OpenShared(*dbA, TableOf(*dbA, u"Orders"));
    TWYVTableManager& linesA = OpenShared(*dbA, TableOf(*dbA, u"Lines"));
    TWYVTableManager& ordersB = OpenShared(*dbB, TableOf(*dbB, u"Orders"));
    TWYVTableManager& linesB = OpenShared(*dbB, TableOf(*dbB, u"Lines"));
    auto transaction = [&](TWYVLocalDatabaseManager& Db, TWYVTableManager& Orders, TWYVTableManager* Lines,
                           int32_t First, int32_t Rows, bool Flush) {
      Commit c;
      Db.StartTransaction(Lines != nullptr ? std::vector<std::u16string>{u"Orders", u"Lines"}
                                           : std::vector<std::u16string>{u"Orders"},
                          -1);
      for (int32_t id = First; id < First + Rows; ++id) {
        InsertRow(Orders, id);
        c.Orders.insert(id);
        if (Lines != nullptr) {
          InsertRow(*Lines, id);
          c.Lines.insert(id);
        }
      }
      Db.Commit(Flush, false);
      c.Durable = Flush;
      c.AckedAfter = acked();
      commits.push_back(c);
    };
    transaction(*dbA, ordersA, &linesA, 1, 3, true);
    // The second session writes the same tables right after the first's
    // commit (their files unsynced until a checkpoint).
    transaction(*dbB, ordersB, &linesB, 10, 2, true);
    transaction(*dbA, ordersA, nullptr, 20, 40, true);
    transaction(*dbB, ordersB, nullptr, 100, 1, true);
    // A change outside a transaction, flushed by the session's setting.
    b->SetFlushWrites(true);
    InsertRow(linesB, 200);
    commits.push_back(Commit{{}, {200}, acked(), true});
    transaction(*dbA, ordersA, &linesA, 300, 2, true);
    // Not flushed: it may be lost, but only whole.
    transaction(*dbB, ordersB, &linesB, 400, 2, false);
    transaction(*dbA, ordersA, &linesA, 500, 1, true);
    acked();
    platform::SetFileOperationHook({});
    ops = std::move(all);
  }
  ASSERT_GT(ops.size(), 10u);
  ASSERT_TRUE(std::any_of(ops.begin(), ops.end(),
                          [](const RecordedOp& Op) { return Op.Kind == platform::FileOperationKind::Sync; }));
  // The sessions have closed (and checkpointed): what follows puts the
  // disk of each moment back.
  std::map<std::string, PowerLossModel> models;
  for (const auto& [path, bytes] : durable) models.emplace(path, PowerLossModel(bytes));
  // A file made during the run starts empty (its folder is synced when a
  // journal is made); the folder's own syncs are no file's.
  auto isFileOp = [](const RecordedOp& Op) { return Op.Kind != platform::FileOperationKind::SyncDirectory; };
  for (const RecordedOp& op : ops)
    if (isFileOp(op)) models.emplace(op.Path, PowerLossModel({}));

  std::mt19937 random(86);
  std::set<int32_t> allOrders{1000}, allLines{1000};
  for (const Commit& c : commits) {
    allOrders.insert(c.Orders.begin(), c.Orders.end());
    allLines.insert(c.Lines.begin(), c.Lines.end());
  }
  int32_t lostSome = 0, keptAll = 0;
  auto check = [&](size_t Step) {
    for (int sample = 0; sample < 2; ++sample) {
      try {
        for (const auto& e : fs::directory_iterator(DbDir()))
          if (models.count(e.path().string()) == 0) fs::remove(e.path());
        for (const auto& [path, model] : models) {
          const std::vector<uint8_t> bytes = model.Sample(random);
          WriteFileBytes(path, std::string(bytes.begin(), bytes.end()));
        }
        SCOPED_TRACE(testing::Message() << "after operation " << Step << " sample " << sample);
        auto reader = NewSession(*Engine, u"Reader");
        TWYVLocalDatabaseManager* db = OpenDb(*reader, u"Sales");
        TWYVTableManager& orders = OpenShared(*db, TableOf(*db, u"Orders"));
        TWYVTableManager& lines = OpenShared(*db, TableOf(*db, u"Lines"));
        const std::set<int32_t> orderIds = LiveIds(orders);
        const std::set<int32_t> lineIds = LiveIds(lines);
        bool all = true;
        for (const Commit& c : commits) {
          const bool inOrders = std::includes(orderIds.begin(), orderIds.end(), c.Orders.begin(), c.Orders.end());
          const bool inLines = std::includes(lineIds.begin(), lineIds.end(), c.Lines.begin(), c.Lines.end());
          bool none = true;
          for (int32_t id : c.Orders) none = none && orderIds.count(id) == 0;
          for (int32_t id : c.Lines) none = none && lineIds.count(id) == 0;
          const bool whole = inOrders && inLines;
          EXPECT_TRUE(whole || none) << "commit of " << *(c.Orders.empty() ? c.Lines : c.Orders).begin()
                                     << " after operation " << Step;
          if (c.Durable && c.AckedAfter <= Step) {
            EXPECT_TRUE(whole) << "acknowledged commit of " << *(c.Orders.empty() ? c.Lines : c.Orders).begin()
                               << " lost after operation " << Step;
          }
          all = all && whole;
        }
        EXPECT_TRUE(std::includes(allOrders.begin(), allOrders.end(), orderIds.begin(), orderIds.end()));
        EXPECT_TRUE(std::includes(allLines.begin(), allLines.end(), lineIds.begin(), lineIds.end()));
        EXPECT_EQ(orderIds.count(1000), 1u);
        EXPECT_EQ(lineIds.count(1000), 1u);
        for (TWYVTableManager* m : {&orders, &lines}) {
          bool found = false;
          EXPECT_TRUE(m->Verify(found, false, false));
          EXPECT_FALSE(found) << "after operation " << Step;
        }
        (all ? keptAll : lostSome)++;
      } catch (const std::exception& E) {
        ADD_FAILURE() << E.what() << " after operation " << Step;
      }
    }
  };
  check(0);
  for (size_t i = 0; i < ops.size(); ++i) {
    if (!isFileOp(ops[i])) continue;
    models.at(ops[i].Path).Apply(ops[i]);
    // Every write and sync of a table file or journal; each a moment the
    // power may fail at.
    if (ops[i].Kind == platform::FileOperationKind::Write || ops[i].Kind == platform::FileOperationKind::Sync ||
        ops[i].Kind == platform::FileOperationKind::Truncate)
      check(i + 1);
    if (HasFailure()) break;
  }
  // Both ends were seen: states that lost the last commits and states with
  // all of them.
  EXPECT_GT(lostSome, 0);
  EXPECT_GT(keptAll, 0);
}

}  // namespace
}  // namespace wyv
