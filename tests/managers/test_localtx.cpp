// Transactions of the local database manager on real files: which tables a
// START TRANSACTION locks and how (the whole database or each table once in
// slot order), a time-out that leaves nothing behind, the 404 texts, COMMIT
// with KeepTransactionLocks, COMMIT and ROLLBACK of rows in two tables, a
// commit of two tables that fails before or after the journal's commit
// mark, and the syncs a change costs under the session's FlushWrites.
// Tables are made through the catalog and the table manager's CreateFiles.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <latch>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/catalog/schema/wyvcatalog.h"
#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/catalog/schema/wyvcolumns.h"
#include "engine/catalog/config/wyvdatabase.h"
#include "engine/catalog/schema/wyvschema.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/local/managers/wyvlocaldb.h"
#include "engine/local/storage/database/wyvcatalogmgr.h"
#include "engine/local/storage/journal/wyvredojournal.h"
#include "engine/local/storage/rows/wyvrowsetnav.h"
#include "engine/local/storage/rows/wyvrowsfilevalues.h"
#include "engine/local/storage/rows/wyvrowvalue.h"
#include "engine/local/storage/schema/wyvschemaobjectmgrs.h"
#include "engine/local/storage/table/wyvtablemgr.h"
#include "platform/wyvfiles.h"
#include "tests/support/sessions.h"
#include "tests/support/localtx.h"
#include "tests/support/errors.h"
#include "tests/support/files.h"

namespace wyv {
namespace {

using namespace testsession;
using namespace localtx;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

class LocalTransactionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(ConfigDir());
    Engine = MakeEngine();
    Engine->Settings().SetConfigPath(FromUtf8(ConfigDir()));
    A = NewSession(*Engine, u"A");
    AddDatabase(*A, u"Sales", u"Sales");
    DbA = OpenDb(*A, u"Sales");
    Orders = AddTable(*DbA, u"Orders");
    Lines = AddTable(*DbA, u"Lines");
    Notes = AddTable(*DbA, u"Notes");
  }
  void TearDown() override { platform::SetFileOperationHook({}); }
  std::string ConfigDir() const { return Dir.File("config"); }
  std::string DbDir() const { return ConfigDir() + "/Sales"; }
  // A second session of this process on the same database.
  TWYVLocalDatabaseManager* OpenOther() {
    B = NewSession(*Engine, u"B");
    return OpenDb(*B, u"Sales");
  }
  // The bytes of every table file of the database.
  std::map<std::string, std::string> TableFiles() const {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(DbDir())) {
      const std::string name = e.path().filename().string();
      if (name.rfind("Orders.", 0) == 0 || name.rfind("Lines.", 0) == 0) out[name] = Bytes(e.path());
    }
    return out;
  }

  testfiles::TempDirectory Dir;
  std::unique_ptr<TWYVEngineManager> Engine;
  std::unique_ptr<TestSession> A;
  std::unique_ptr<TestSession> B;
  TWYVLocalDatabaseManager* DbA = nullptr;
  TWYVBaseTable* Orders = nullptr;
  TWYVBaseTable* Lines = nullptr;
  TWYVBaseTable* Notes = nullptr;
};

std::vector<std::u16string> TxNamesOf(TWYVReferencedTables& Set) {
  std::vector<std::u16string> out;
  for (int32_t i = 0; i < Set.Count(); ++i) out.push_back(Set.GetTable(i)->GetName());
  return out;
}

// Which objects a START TRANSACTION marks as transaction-locked: an empty
// list or every table (any order, with repeats) locks the database as a
// whole; a part of the tables locks each named table once, in slot order.
TEST_F(LocalTransactionTest, TheTableListDecidesBetweenTheDatabaseAndEachTable) {
  struct Case {
    std::vector<std::u16string> Names;
    bool WholeDatabase;
    std::vector<std::u16string> Set;
  };
  const Case cases[] = {
      {{}, true, {u"Orders", u"Lines", u"Notes"}},
      {{u"Notes", u"Orders", u"Lines", u"Orders"}, true, {u"Orders", u"Lines", u"Notes"}},
      {{u"Lines", u"Orders", u"Lines"}, false, {u"Orders", u"Lines"}},
      {{u"notes"}, false, {u"Notes"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Names.size());
    EXPECT_FALSE(DbA->GetDatabaseInTransaction());
    DbA->StartTransaction(c.Names, -1);
    // What INTRANSACTION without a table reads.
    EXPECT_TRUE(DbA->GetDatabaseInTransaction());
    TWYVSchema* schema = DbA->Catalog()->DefaultSchema();
    EXPECT_EQ(TxNamesOf(*schema->TransactionTables()), c.Set);
    EXPECT_EQ(DbA->Database()->LockState().Contains(lsTransactionLocked), c.WholeDatabase);
    EXPECT_EQ(schema->LockState().Contains(lsTransactionLocked), c.WholeDatabase);
    for (TWYVBaseTable* t : {Orders, Lines, Notes}) {
      const bool inSet = std::count(c.Set.begin(), c.Set.end(), t->GetName()) > 0;
      EXPECT_EQ(t->LockState().Contains(lsTransactionLocked), inSet) << ToUtf8(t->GetName());
      EXPECT_EQ(t->ObjectState().Contains(osInTransaction), inSet) << ToUtf8(t->GetName());
    }
    // Another session can take what is not in the set, and nothing that is.
    TWYVLocalDatabaseManager* other = OpenOther();
    for (TWYVBaseTable* t : {Orders, Lines, Notes}) {
      const bool inSet = std::count(c.Set.begin(), c.Set.end(), t->GetName()) > 0;
      if (inSet) {
        EXPECT_THROW(other->StartTransaction({t->GetName()}, 0), EWYVException) << ToUtf8(t->GetName());
      } else {
        other->StartTransaction({t->GetName()}, 0);
        other->Rollback();
      }
    }
    B.reset();
    DbA->Rollback();
    EXPECT_FALSE(DbA->GetDatabaseInTransaction());
    EXPECT_EQ(schema->TransactionTables()->Count(), 0);
    // Each lock was taken once: one release leaves nothing held.
    EXPECT_FALSE(DbA->Database()->LockState().Contains(lsTransactionLocked));
    for (TWYVBaseTable* t : {Orders, Lines, Notes}) {
      EXPECT_FALSE(t->LockState().Contains(lsTransactionLocked)) << ToUtf8(t->GetName());
      EXPECT_FALSE(t->ObjectState().Contains(osInTransaction));
    }
  }
}

// The second table's lock times out: the first is released again, no
// transaction is active, and the failure is logged with code 40.
TEST_F(LocalTransactionTest, ATimeOutOnTheSecondTableReleasesTheFirst) {
  TWYVLocalDatabaseManager* other = OpenOther();
  other->StartTransaction({u"Lines"}, -1);
  ASSERT_EQ(ErrorCodeOf([&] {
              DbA->StartTransaction({u"Orders", u"Lines"}, 100);
            }),
            300)
      << "the lock on Lines was had";
  EXPECT_FALSE(DbA->Database()->ObjectState().Contains(osInTransaction));
  EXPECT_FALSE(Orders->LockState().Contains(lsTransactionLocked));
  EXPECT_EQ(DbA->Catalog()->DefaultSchema()->TransactionTables()->Count(), 0);
  const auto events = EventsOf(*A);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().FunctionCode, 40);
  // Orders is free for the other session: the lock was really given back.
  other->Rollback();
  other->StartTransaction({u"Orders"}, 0);
  other->Rollback();
  // And this session can start once the other let go.
  DbA->StartTransaction({u"Orders", u"Lines"}, 0);
  DbA->Rollback();
}

TEST_F(LocalTransactionTest, TransactionStateErrorsCarryTheirTexts) {
  struct Case {
    const char* Name;
    bool InTransaction;
    std::function<void()> Run;
    std::u16string Text;
    int32_t Code;
  };
  const Case cases[] = {
      {"nested start", true, [&] { DbA->StartTransaction({}, -1); },
       u"while the database Sales has an active transaction (START TRANSACTION ON Sales)", 40},
      {"commit", false, [&] { DbA->Commit(false, false); },
       u"without an active transaction on the database Sales (COMMIT ON Sales)", 41},
      {"rollback", false, [&] { DbA->Rollback(); },
       u"without an active transaction on the database Sales (ROLLBACK ON Sales)", 42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.InTransaction) DbA->StartTransaction({u"Orders"}, -1);
    try {
      c.Run();
      ADD_FAILURE() << "no error";
    } catch (const EWYVException& e) {
      EXPECT_EQ(e.ErrorCode(), 404);
      EXPECT_THAT(ToUtf8(e.Message()), HasSubstr(ToUtf8(c.Text)));
    }
    EXPECT_EQ(EventsOf(*A).back().FunctionCode, c.Code);
    // A refused nested start leaves the running transaction as it was.
    EXPECT_EQ(DbA->Database()->ObjectState().Contains(osInTransaction), c.InTransaction);
    if (c.InTransaction) {
      EXPECT_TRUE(Orders->LockState().Contains(lsTransactionLocked));
      DbA->Rollback();
    }
  }
}

TEST_F(LocalTransactionTest, KeepTransactionLocksLeavesTheTransactionForASecondCommit) {
  TWYVTableManager& orders = OpenShared(*DbA, Orders);
  DbA->StartTransaction({u"Orders"}, -1);
  InsertRow(orders, 1);
  DbA->Commit(false, /*KeepLocks=*/true);
  EXPECT_TRUE(DbA->Database()->ObjectState().Contains(osInTransaction));
  EXPECT_TRUE(Orders->LockState().Contains(lsTransactionLocked));
  EXPECT_FALSE(Orders->LockState().Contains(lsWriteLocked));
  // The first commit's row is on disk for another session already.
  TWYVLocalDatabaseManager* other = OpenOther();
  EXPECT_EQ(LiveIds(OpenShared(*other, TableOf(*other, u"Orders"))), (std::set<int32_t>{1}));
  InsertRow(orders, 2);
  DbA->Commit(false, false);
  EXPECT_FALSE(DbA->Database()->ObjectState().Contains(osInTransaction));
  EXPECT_FALSE(Orders->LockState().Contains(lsTransactionLocked));
  EXPECT_EQ(LiveIds(OpenShared(*other, TableOf(*other, u"Orders"))), (std::set<int32_t>{1, 2}));
}

// Rows of two tables: a rollback drops them from both, a commit writes both.
TEST_F(LocalTransactionTest, CommitWritesEveryTableAndRollbackNone) {
  TWYVTableManager& orders = OpenShared(*DbA, Orders);
  TWYVTableManager& lines = OpenShared(*DbA, Lines);
  DbA->StartTransaction({u"Orders", u"Lines"}, -1);
  InsertRow(orders, 1);
  InsertRow(lines, 1);
  DbA->Rollback();
  EXPECT_EQ(LiveIds(orders), std::set<int32_t>{});
  EXPECT_EQ(LiveIds(lines), std::set<int32_t>{});
  DbA->StartTransaction({}, -1);
  InsertRow(orders, 2);
  InsertRow(lines, 3);
  DbA->Commit(true, false);
  TWYVLocalDatabaseManager* other = OpenOther();
  EXPECT_EQ(LiveIds(OpenShared(*other, TableOf(*other, u"Orders"))), (std::set<int32_t>{2}));
  EXPECT_EQ(LiveIds(OpenShared(*other, TableOf(*other, u"Lines"))), (std::set<int32_t>{3}));
}

// A transaction of 5,000 rows under the default budgets (some 1,000 rows
// cached): the session's spill file beside the journal takes the rest, the
// other session and the table files see nothing before the commit, which
// writes every row; the spill file is empty after it and gone with the
// session's database.
TEST_F(LocalTransactionTest, ATransactionBeyondTheBudgetSpillsToTheSessionsFile) {
  TWYVTableManager& orders = OpenShared(*DbA, Orders);
  TWYVLocalDatabaseManager* other = OpenOther();
  TWYVTableManager& seen = OpenShared(*other, TableOf(*other, u"Orders"));
  auto spillFiles = [&] {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(DbDir()))
      if (e.path().extension() == ".WYVSpl") out.push_back(e.path().string());
    return out;
  };
  const auto before = TableFiles();
  DbA->StartTransaction({u"Orders"}, -1);
  int32_t most = 0;
  std::set<int32_t> expected;
  for (int32_t id = 1; id <= 5000; ++id) {
    InsertRow(orders, id);
    expected.insert(id);
    most = std::max(most, orders.RowsetManager()->BufferCount());
  }
  EXPECT_LE(most, orders.RowsetManager()->BufferBucketCount() + 8);
  EXPECT_GT(orders.RowsetManager()->SpilledBufferCount(), 3000);
  ASSERT_EQ(spillFiles().size(), 1u);
  EXPECT_GT(fs::file_size(spillFiles()[0]), 0u);
  EXPECT_EQ(TableFiles(), before);
  EXPECT_EQ(LiveIds(seen), std::set<int32_t>{});
  DbA->Commit(true, false);
  EXPECT_EQ(fs::file_size(spillFiles()[0]), 0u);
  EXPECT_EQ(LiveIds(seen), expected);
  TWYVDatabaseManager* closing = DbA;
  DbA = nullptr;
  A->CloseDatabase(closing);
  EXPECT_TRUE(spillFiles().empty());
}

// The journal's write fails, before its commit mark: no table file
// changes, COMMIT raises (logged with 41) and the transaction stays for the
// ROLLBACK, which leaves both tables as they were.
TEST_F(LocalTransactionTest, ACommitFailingBeforeTheMarkChangesNoTable) {
  TWYVTableManager& orders = OpenShared(*DbA, Orders);
  TWYVTableManager& lines = OpenShared(*DbA, Lines);
  InsertRow(orders, 1);
  InsertRow(lines, 1);
  const auto before = TableFiles();
  ASSERT_GE(before.size(), 4u);
  DbA->StartTransaction({u"Orders", u"Lines"}, -1);
  InsertRow(orders, 2);
  InsertRow(lines, 2);
  platform::SetFileOperationHook(FailFirstWriteOf(".WYVJnl"));
  EXPECT_ANY_THROW(DbA->Commit(true, false));
  platform::SetFileOperationHook({});
  EXPECT_EQ(EventsOf(*A).back().FunctionCode, 41);
  EXPECT_EQ(TableFiles(), before);
  EXPECT_TRUE(DbA->Database()->ObjectState().Contains(osInTransaction));
  EXPECT_TRUE(Orders->LockState().Contains(lsTransactionLocked));
  EXPECT_FALSE(Orders->LockState().Contains(lsWriteLocked));
  DbA->Rollback();
  EXPECT_EQ(LiveIds(orders), (std::set<int32_t>{1}));
  EXPECT_EQ(LiveIds(lines), (std::set<int32_t>{1}));
  // And the next transaction commits normally.
  DbA->StartTransaction({}, -1);
  InsertRow(orders, 3);
  InsertRow(lines, 3);
  DbA->Commit(true, false);
  TWYVLocalDatabaseManager* other = OpenOther();
  EXPECT_EQ(LiveIds(OpenShared(*other, TableOf(*other, u"Orders"))), (std::set<int32_t>{1, 3}));
  EXPECT_EQ(LiveIds(OpenShared(*other, TableOf(*other, u"Lines"))), (std::set<int32_t>{1, 3}));
}

// The second table's file write fails after the journal's commit mark: the
// change is committed then. COMMIT replays it from the journal at once and
// succeeds; when the file's writes keep failing, COMMIT raises, the
// transaction still counts as committed (ended, locks gone) and the next
// read replays the journal. Either way both tables hold every change.
TEST_F(LocalTransactionTest, ACommitFailingAfterTheMarkIsCommittedAndReplayed) {
  TWYVTableManager& orders = OpenShared(*DbA, Orders);
  TWYVTableManager& lines = OpenShared(*DbA, Lines);
  std::set<int32_t> ids;
  for (const bool broken : {false, true}) {
    SCOPED_TRACE(broken ? "the file's writes keep failing" : "one write fails");
    const int32_t id = broken ? 2 : 1;
    ids.insert(id);
    DbA->StartTransaction({u"Orders", u"Lines"}, -1);
    InsertRow(orders, id);
    InsertRow(lines, id);
    platform::SetFileOperationHook(FailWritesOf("Lines.", broken));
    if (broken) {
      EXPECT_ANY_THROW(DbA->Commit(true, false));
      EXPECT_EQ(EventsOf(*A).back().FunctionCode, 41);
    } else {
      DbA->Commit(true, false);
    }
    platform::SetFileOperationHook({});
    EXPECT_FALSE(DbA->Database()->ObjectState().Contains(osInTransaction));
    EXPECT_FALSE(Orders->LockState().Contains(lsTransactionLocked));
    EXPECT_FALSE(Lines->LockState().Contains(lsTransactionLocked));
    EXPECT_EQ(DbA->Catalog()->DefaultSchema()->TransactionTables()->Count(), 0);
    EXPECT_THROW(DbA->Rollback(), EWYVException);
    EXPECT_EQ(LiveIds(orders), ids);
    EXPECT_EQ(LiveIds(lines), ids);
  }
  TWYVLocalDatabaseManager* other = OpenOther();
  EXPECT_EQ(LiveIds(OpenShared(*other, TableOf(*other, u"Orders"))), ids);
  EXPECT_EQ(LiveIds(OpenShared(*other, TableOf(*other, u"Lines"))), ids);
}

// The syncs (counted through the file layer's hook) of one row change made
// outside a transaction and of a transaction inserting into two tables,
// for both FlushWrites settings of the session and both COMMIT forms. A
// flushed write syncs the journal once and each table file written once
// (a table here has a rows file and an index file); an unflushed one
// writes the same bytes and syncs nothing. Every change is seen by another
// session afterwards.
TEST_F(LocalTransactionTest, FlushWritesDecidesTheSyncsOfAChange) {
  struct Case {
    const char* Name;
    bool FlushWrites;
    bool InTransaction;  // one row into each of two tables, then COMMIT
    bool CommitFlush;
    int64_t Syncs;
  };
  // A flushed change syncs the journal, its commit point, once; the table
  // files are synced at the journal's checkpoint (at the latest when the
  // database closes).
  const Case cases[] = {
      {"off, outside a transaction", false, false, false, 0},
      {"on, outside a transaction", true, false, false, 1},
      {"off, COMMIT", false, true, false, 0},
      {"off, flushed COMMIT", false, true, true, 1},
      {"on, COMMIT", true, true, false, 1},
  };
  TWYVTableManager& orders = OpenShared(*DbA, Orders);
  TWYVTableManager& lines = OpenShared(*DbA, Lines);
  // The journal is made (and its folder synced) at the first write, and
  // the session's first write of a file syncs that file first.
  InsertRow(orders, 1000);
  InsertRow(lines, 1000);
  int64_t syncs = 0, writes = 0;
  platform::SetFileOperationHook([&](const platform::FileOperation& Op) {
    if (Op.Kind == platform::FileOperationKind::Sync || Op.Kind == platform::FileOperationKind::SyncDirectory) ++syncs;
    if (Op.Kind == platform::FileOperationKind::Write) ++writes;
    return platform::FileOperationVerdict::Proceed;
  });
  std::set<int32_t> orderIds{1000}, lineIds{1000};
  int32_t id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    A->SetFlushWrites(c.FlushWrites);
    syncs = writes = 0;
    ++id;
    if (c.InTransaction) {
      DbA->StartTransaction({u"Orders", u"Lines"}, -1);
      InsertRow(orders, id);
      InsertRow(lines, id);
      DbA->Commit(c.CommitFlush, false);
      lineIds.insert(id);
    } else {
      InsertRow(orders, id);
    }
    orderIds.insert(id);
    EXPECT_EQ(syncs, c.Syncs);
    EXPECT_GT(writes, 0);
  }
  platform::SetFileOperationHook({});
  TWYVLocalDatabaseManager* other = OpenOther();
  EXPECT_EQ(LiveIds(OpenShared(*other, TableOf(*other, u"Orders"))), orderIds);
  EXPECT_EQ(LiveIds(OpenShared(*other, TableOf(*other, u"Lines"))), lineIds);
}

// Sessions of one process committing at the same moment share the
// journal's sync (group commit). Each of several sessions inserts rows
// into a table of its own with FlushWrites on, all started together; every
// journal sync is slowed (through the file layer's hook) so that the other
// sessions arrive while it runs. The journal syncs then number fewer than
// the commits, and every row is there for another session afterwards.
TEST_F(LocalTransactionTest, SessionsCommittingTogetherShareTheJournalsSync) {
  constexpr int32_t kSessions = 6;
  constexpr int32_t kRounds = 4;
  std::vector<std::u16string> names;
  for (int32_t s = 0; s < kSessions; ++s) {
    names.push_back(u"Group" + IntegerToString(s));
    AddTable(*DbA, names.back());
  }
  struct Member {
    std::unique_ptr<TestSession> Session;
    TWYVTableManager* Table = nullptr;
  };
  std::vector<Member> members(kSessions);
  for (int32_t s = 0; s < kSessions; ++s) {
    Member& m = members[size_t(s)];
    m.Session = NewSession(*Engine, u"G" + IntegerToString(s));
    m.Session->SetFlushWrites(true);
    TWYVLocalDatabaseManager* db = OpenDb(*m.Session, u"Sales");
    m.Table = &OpenShared(*db, TableOf(*db, names[size_t(s)]));
    // A session's first write of a file syncs that file first.
    InsertRow(*m.Table, 1000);
  }
  std::atomic<int32_t> journalSyncs{0};
  platform::SetFileOperationHook([&](const platform::FileOperation& Op) {
    if (Op.Kind == platform::FileOperationKind::Sync && Op.Path.ends_with(".WYVJnl")) {
      ++journalSyncs;
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    return platform::FileOperationVerdict::Proceed;
  });
  std::latch start(kSessions);
  std::vector<std::thread> threads;
  for (int32_t s = 0; s < kSessions; ++s)
    threads.emplace_back([&, s] {
      start.arrive_and_wait();
      for (int32_t r = 1; r <= kRounds; ++r) InsertRow(*members[size_t(s)].Table, r);
    });
  for (std::thread& t : threads) t.join();
  platform::SetFileOperationHook({});
  EXPECT_GT(journalSyncs.load(), 0);
  EXPECT_LT(journalSyncs.load(), kSessions * kRounds);
  TWYVLocalDatabaseManager* other = OpenOther();
  for (int32_t s = 0; s < kSessions; ++s)
    EXPECT_EQ(LiveIds(OpenShared(*other, TableOf(*other, names[size_t(s)]))), (std::set<int32_t>{1, 2, 3, 4, 1000}))
        << s;
}

}  // namespace
}  // namespace wyv
