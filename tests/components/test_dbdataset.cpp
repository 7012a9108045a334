/*
 * Checks how a database-bound dataset takes hold of its database and lets it go. Each use is a
 * flag: the first one set finds the session and database by name and opens them, and the last one
 * cleared gives the database back. Most cases run on a fake engine whose call log shows what was
 * opened, committed and closed, with a small subclass counting the hooks. The names may change
 * only while no flag is set, and provider transactions and opening on a ready cursor hold the
 * database through the same flags. The last case uses a real local backend because it needs actual
 * rows.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "componenttestsupport.h"
#include "datasettestsupport.h"
#include "engine/components/framework/wyvfwerrors.h"
#include "engine/components/wyvdatabase.h"
#include "engine/components/wyvdbdataset.h"
#include "engine/components/wyvsession.h"
#include "engine/local/storage/cursor/wyvcursor.h"

namespace wyv {
namespace {

using comptest::TFakeLocalEngine;

// A database-bound dataset that counts the hooks its descendants fill.
class TCountingDBDataSet : public TWYVDBDataSet {
 public:
  explicit TCountingDBDataSet(TComponent* AOwner) : TWYVDBDataSet(AOwner) {}
  // Tears the dataset down while this class is still whole. Once the base destructor runs, virtual
  // calls no longer reach the overrides below.
  ~TCountingDBDataSet() override { DestroyDataSet(); }
  using TWYVDBDataSet::ChangeDatabaseFlag;
  int32_t LastFlagHooks = 0;
  int32_t UnprepareHooks = 0;

 protected:
  void BeforeLastFlagCleared() override { ++LastFlagHooks; }
  void UnprepareForChange() override { ++UnprepareHooks; }
};

// Gives the message of the database error raised by Call. When nothing is raised the fixed text
// comes back, so a missing error shows up as a plain mismatch; other exception types pass through
// and fail the test.
std::u16string DBDataSetMessageOf(const std::function<void()>& Call) {
  try {
    Call();
  } catch (const EDatabaseError& E) {
    return E.Message();
  }
  return u"(nothing raised)";
}

// A session "Books" on the fake engine with the database component "Ledger"
// (engine database "Accounts") that closes when its last user goes.
class DBDataSetTest : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order, so the fake engine, declared first, outlives Owner and
  // the components created under it. Owner must also precede Session, whose initializer takes its
  // address.
  TFakeLocalEngine Local;
  TComponent Owner{nullptr};
  TWYVSession* Session = new TWYVSession(&Owner);
  TWYVDatabase* Database = nullptr;
  TCountingDBDataSet* DataSet = nullptr;

  void SetUp() override {
    Session->SetSessionName(u"Books");
    Database = new TWYVDatabase(&Owner);
    Database->SetSessionName(u"Books");
    Database->SetDatabaseName(u"Ledger");
    Database->SetDatabase(u"Accounts");
    // Without this the connection could stay open after the last flag is cleared, and the closing
    // call expected in the log depends on it.
    Database->SetKeepConnection(false);
    DataSet = new TCountingDBDataSet(&Owner);
    DataSet->SetSessionName(u"Books");
    DataSet->SetDatabaseName(u"Ledger");
  }
};

// Two flags overlap on one database. Prepared is set twice, provider joins it, prepared is cleared
// twice and provider goes last; only the first and the last of these steps reach the engine.
TEST_F(DBDataSetTest, TheFirstFlagOpensTheDatabaseAndTheLastGivesItBack) {
  struct Step {
    TWYVDatabaseFlag Flag;
    bool Value;
    bool WasSet;
    bool Bound;
    std::vector<std::string> Calls;  // engine calls after the step
  };
  // The log is never emptied between steps, so every expectation is the whole list so far: three
  // calls from the first step on, and a fourth once the database is closed.
  const std::vector<std::string> opened{"Open Books ", "Login  ", "OpenDatabase Accounts 1"};
  std::vector<std::string> closed = opened;
  closed.push_back("CloseDatabase");
  const Step steps[] = {
      {dbfPrepared, true, false, true, opened},   {dbfPrepared, true, true, true, opened},
      {dbfProvider, true, false, true, opened},   {dbfPrepared, false, true, true, opened},
      {dbfPrepared, false, false, true, opened},  {dbfProvider, false, true, false, closed},
  };
  int32_t i = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(i++);
    // The result is the flag's state before the call. Setting prepared a second time therefore
    // answers true, and clearing it a second time answers false.
    EXPECT_EQ(DataSet->ChangeDatabaseFlag(s.Flag, s.Value), s.WasSet);
    EXPECT_EQ(DataSet->Database() != nullptr, s.Bound);
    EXPECT_EQ(DataSet->DBHandle() != nullptr, s.Bound);
    // Two flags still count as one dataset: the count is 1 while both are set and falls to 0 only
    // at the sixth step.
    EXPECT_EQ(Database->DataSetCount(), s.Bound ? 1 : 0);
    EXPECT_EQ(Local.Log.Calls, s.Calls);
  }
  // Step four clears a flag while provider is still set and step five clears one already clear;
  // neither runs the hook, so the total is 1.
  EXPECT_EQ(DataSet->LastFlagHooks, 1);
  EXPECT_EQ(DataSet->DBSession(), Session);
}

TEST_F(DBDataSetTest, NamesCompareAsTheirKindSays) {
  struct Case {
    const char* Name;
    std::function<void()> Change;
    // A running total over the cases and not a count for each: 0, 1, 1, 2.
    int32_t Unprepares;
    std::u16string DatabaseName;
    std::u16string SessionName;
  };
  // The cases build on each other. The third sets the name the second has stored, so it is an
  // exact match and does nothing, whereas the second differed only in case and still counted as a
  // change.
  const Case cases[] = {
      {"database name in other case does nothing", [&] { DataSet->SetDatabaseName(u"LEDGER"); }, 0, u"Ledger",
       u"Books"},
      {"session name in other case closes and unprepares", [&] { DataSet->SetSessionName(u"BOOKS"); }, 1, u"Ledger",
       u"BOOKS"},
      {"the same session name does nothing", [&] { DataSet->SetSessionName(u"BOOKS"); }, 1, u"Ledger", u"BOOKS"},
      {"another database name unprepares", [&] { DataSet->SetDatabaseName(u"Other"); }, 2, u"Other", u"BOOKS"},
  };
  // SetUp has already set both names, which may have run the hook, so counting starts afresh here.
  DataSet->UnprepareHooks = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Change();
    EXPECT_EQ(DataSet->UnprepareHooks, c.Unprepares);
    EXPECT_EQ(DataSet->DatabaseName(), c.DatabaseName);
    EXPECT_EQ(DataSet->SessionName(), c.SessionName);
  }
}

TEST_F(DBDataSetTest, ANameCannotChangeWhileTheDatabaseIsBound) {
  DataSet->ChangeDatabaseFlag(dbfPrepared, true);
  EXPECT_EQ(DBDataSetMessageOf([&] { DataSet->SetDatabaseName(u"Other"); }),
            u"Cannot perform this operation on an open database");
  EXPECT_EQ(DataSet->DatabaseName(), u"Ledger");
  // The flag has to be cleared first, or the session name could not be changed either.
  DataSet->ChangeDatabaseFlag(dbfPrepared, false);
  DataSet->SetSessionName(u"Nobody");
  EXPECT_EQ(DBDataSetMessageOf([&] { DataSet->ChangeDatabaseFlag(dbfPrepared, true); }), u"Session name 'Nobody' is not valid");
  // A failed binding must not leave its flag behind, or the dataset would seem to hold a database
  // it never got.
  EXPECT_EQ(DataSet->DatabaseFlags(), 0u);
  EXPECT_EQ(DataSet->Database(), nullptr);
}

TEST_F(DBDataSetTest, ProviderTransactionsHoldTheDatabaseWhileTheyRun) {
  EXPECT_FALSE(DataSet->PSInTransaction());
  DataSet->PSStartTransaction();
  EXPECT_TRUE(DataSet->PSInTransaction());
  EXPECT_EQ(DataSet->DatabaseFlags(), uint32_t(dbfProvider));
  DataSet->PSEndTransaction(/*Commit=*/true);
  EXPECT_FALSE(DataSet->PSInTransaction());
  EXPECT_EQ(DataSet->Database(), nullptr);
  // Only the last three calls matter here. Their order shows that the commit comes before the
  // database is given back.
  const std::vector<std::string> tail(Local.Log.Calls.end() - 3, Local.Log.Calls.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"StartTransaction 0 -1", "Commit 10", "CloseDatabase"}));
}

// A cursor that already exists: the dataset opens on it, holds the database
// while open and gives it back on close; no cursor leaves it closed.
TEST(DBDataSetLocal, OpenWithCursorHoldsTheDatabaseWhileOpen) {
  auto backend = dstest::MakeBackend(dstest::TCursorKind::Local);
  auto& local = dynamic_cast<dstest::TLocalBackend&>(*backend);
  backend->Execute(u"CREATE TABLE Items (Id INTEGER, Label VARCHAR(10), PRIMARY KEY (Id))");
  backend->Execute(u"INSERT INTO Items (Id, Label) VALUES (1, 'one')");
  backend->Execute(u"INSERT INTO Items (Id, Label) VALUES (2, 'two')");
  // Declared after backend, so it is destroyed first, while the session and database it is bound
  // to still exist.
  TCountingDBDataSet ds(nullptr);
  ds.SetSessionName(local.Session().SessionName());
  ds.SetDatabaseName(local.Database().DatabaseName());

  // The caller sets the opened flag before handing over a cursor. With a null cursor the call
  // clears that flag itself, so the database is not left held by a closed dataset.
  ds.ChangeDatabaseFlag(dbfOpened, true);
  ds.OpenWithCursor(nullptr);
  EXPECT_EQ(ds.DatabaseFlags(), 0u);
  EXPECT_FALSE(ds.Active());

  ds.ChangeDatabaseFlag(dbfOpened, true);
  ds.OpenWithCursor(backend->OpenTable(u"Items"));
  EXPECT_TRUE(ds.Active());
  EXPECT_EQ(ds.Database(), &local.Database());
  EXPECT_EQ(ds.RecordCount(), 2);
  EXPECT_EQ(ds.FieldByName(u"Label").AsString(), u"one");
  EXPECT_EQ(local.Database().DataSetCount(), 1);
  ds.Close();
  EXPECT_EQ(ds.DatabaseFlags(), 0u);
  EXPECT_EQ(ds.Database(), nullptr);
  EXPECT_EQ(local.Database().DataSetCount(), 0);
  // The earlier cursor is not kept for reopening, so a plain Open has none to use. The failure
  // must also release the flag taken for the attempt.
  EXPECT_EQ(DBDataSetMessageOf([&] { ds.Open(); }), u"Error creating table handle");
  EXPECT_EQ(ds.DatabaseFlags(), 0u);
}

}  // namespace
}  // namespace wyv
