// Row operations and triggers of the table and view managers over a real
// catalog table with real triggers: a stand-in evaluator runs each trigger
// by a script (abort, retry, raise, a WHEN that fails) and records who ran
// it and what OLDROW held; a stand-in table manager keeps its rows in
// memory and counts its writes, locks and row fetches.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/catalog/config/wyvprivilege.h"
#include "engine/catalog/schema/wyvtrigger.h"
#include "engine/catalog/config/wyvuser.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/local/storage/database/wyvdatabaselock.h"
#include "engine/local/storage/services/wyvevaluatorcontext.h"
#include "engine/local/storage/services/wyvlocalsessionservices.h"
#include "engine/local/storage/rows/wyvrowvalue.h"
#include "engine/local/storage/rows/wyvrowvalues.h"
#include "engine/local/storage/schema/wyvschemaobjectmgrs.h"
#include "engine/local/storage/services/wyvtriggerevaluator.h"
#include "engine/local/storage/schema/wyvvirtualtablemgr.h"
#include "tests/support/dblocks.h"
#include "tests/support/virtualtables.h"
#include "tests/support/basetables.h"
#include "tests/support/errors.h"

namespace wyv {
namespace {

using cattest::TableFixture;
using vtabletest::FakeDatabase;
using vtabletest::FakeSession;
using vtabletest::MemoryTableManager;
using vtabletest::NewBuffer;
using vtabletest::TestRowValues;

// What a trigger does when it runs; each raise, retry and abort is used up
// once (a count of 0 never).
struct Script {
  // The count goes down with each run that raises. With 1 the first run fails and the second
  // succeeds, which is how the tests make a retry end well.
  int32_t Raises = 0;
  int32_t Retries = 0;
  // This is a plain flag and is not counted down: each run that gets past the condition and does
  // not raise answers with it.
  bool Abort = false;
  bool ConditionFalse = false;
};

class StandInEvaluator : public TWYVTriggerEvaluator {
 public:
  void InitializeTrigger(TWYVVirtualTableManager&, TWYVTrigger& Trigger) override {
    Prepared.push_back(ToUtf8(Trigger.GetName()));
  }
  void ResetTrigger(TWYVVirtualTableManager&, TWYVTrigger& Trigger) override {
    Reset.push_back(ToUtf8(Trigger.GetName()));
  }
  // The order of the steps matters. A failed condition leaves no entry, the entry is written
  // before any raise so that a failing run is still seen, and a raise comes before retry and
  // abort, which are then left untouched for the next run.
  bool ExecuteTrigger(TWYVVirtualTableManager&, TWYVTrigger& Trigger, int32_t Operation,
                      const EWYVException* Exception, TWYVRowValues* NewRowValues, TWYVRowValues* OldRowValues,
                      bool& Aborted, bool& Retry) override {
    // A trigger without a script gets a default one here, so it runs and does nothing but leave
    // its entry.
    Script& script = Scripts[ToUtf8(Trigger.GetName())];
    // False means that the trigger did not run, which differs from running without an effect: an
    // ERROR trigger that did not run leaves the failure to go on to the caller.
    if (script.ConditionFalse) return false;
    std::string entry = ToUtf8(Trigger.GetName());
    // Suffixes mark what a test wants to know or did not expect. "E<700>" is an ERROR trigger that
    // was handed error 700, "U[old 10]" one that read 10 from OLDROW, and a bare name means that
    // the user and the operation were as expected.
    if (Session->Current != Session->Config->SystemUser()) entry += "(not System)";
    if (Exception != nullptr) entry += "<" + std::to_string(Exception->ErrorCode()) + ">";
    if (Operation != ExpectedOperation) entry += "(operation " + std::to_string(Operation) + ")";
    if (OldRowValues != nullptr && ReadOld >= 0) {
      TWYVRowValue* old = OldRowValues->RowValue(ReadOld);
      entry += old->Null() ? "[old null]" : "[old " + std::to_string(old->AsInteger()) + "]";
    }
    if (NewRowValues != nullptr && NewRowValues->Columns().Count() == 0) entry += "(no columns)";
    Journal.push_back(entry);
    if (script.Raises > 0) {
      --script.Raises;
      RaiseError(700, u"trigger failed");
    }
    if (script.Retries > 0) {
      --script.Retries;
      Retry = true;
    }
    Aborted = script.Abort;
    return true;
  }
  FakeSession* Session = nullptr;
  std::map<std::string, Script> Scripts;
  std::vector<std::string> Journal;
  std::vector<std::string> Prepared;
  std::vector<std::string> Reset;
  // The index of the column to read from OLDROW, 1 for A and 2 for B. With -1 OLDROW is not read.
  int32_t ReadOld = -1;
  // The insert cases leave this at 0. Tests of updates and deletes that compare the journal must
  // set it first, or each entry would carry an "(operation ...)" suffix.
  int32_t ExpectedOperation = 0;
};


struct TriggerDef {
  const char* Name;
  int32_t Time;
  int32_t Type;
  // Written in the tests as raises, retries, abort and failed condition, with missing values left
  // at their defaults. {0, 1, false} asks for one retry, and {0, 0, false, true} is a trigger
  // whose condition fails.
  Script Does;
};

class VirtualTableManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Table = F.AddTable(u"Orders", 1);
    ColA = TableFixture::AddColumn(*Table, u"A", tcInteger);
    ColB = TableFixture::AddColumn(*Table, u"B", tcInteger);
    // Called after both columns are in place. From then on the tests address A as row value 1 and
    // B as row value 2.
    Table->Columns()->SetupColumnInformation();
    Alice = F.B.AddUser(u"Alice", u"pw", 2);
    Session.Config = &F.B.Config;
    Session.Current = Alice;
    Session.Evaluator = &Evaluator;
    Evaluator.Session = &Session;
    Db.Session = &Session;
  }
  // Adds a trigger per definition (its script given to the evaluator) and
  // sets the table's trigger information up again.
  template <typename R>
  void AddTriggers(const R& Defs) {
    for (const TriggerDef& d : Defs) {
      auto trigger =
          std::unique_ptr<TWYVTrigger>(static_cast<TWYVTrigger*>(Table->Triggers()->GetNewObject().release()));
      trigger->SetName(FromUtf8(d.Name));
      trigger->SetActionTime(d.Time);
      trigger->SetActionType(d.Type);
      // Scripts are kept by trigger name, so adding a trigger under a name used before replaces
      // the old script and its used-up counts.
      Evaluator.Scripts[d.Name] = d.Does;
      Table->Triggers()->Add(std::move(trigger));
    }
    Table->Triggers()->SetupTriggerInformation();
  }
  void Build(std::initializer_list<TriggerDef> Defs) {
    AddTriggers(Defs);
    Manager = std::make_unique<MemoryTableManager>(&Db, Table);
    Manager->CreateTriggerStates();
  }
  TWYVTrigger* TriggerNamed(const char* Name) {
    return static_cast<TWYVTrigger*>(Table->Triggers()->FindByName(FromUtf8(Name), true));
  }
  // Inserts a row with A = a and B = b straight into the table.
  int32_t Seed(int32_t a, int32_t b) {
    auto buffer = NewBuffer(*Table->Columns());
    TestRowValues values(*Table->Columns());
    values.SetBufferStream(buffer.get());
    values.RowValue(1)->AsInteger(a);
    values.RowValue(2)->AsInteger(b);
    // Taking the next number keeps a seeded row apart from the rows inserted later. Store is
    // called directly and not through Insert, so no trigger runs and Writes counts only what the
    // test itself does.
    const int32_t number = ++Manager->LastNumber;
    Manager->Store(number, values);
    return number;
  }
  // Only A is given a value. The result is false when the insert ended without an exception but
  // also without success, as after an abort or a swallowed error.
  bool InsertRow(int32_t a) {
    auto buffer = NewBuffer(*Table->Columns());
    TestRowValues values(*Table->Columns());
    values.SetBufferStream(buffer.get());
    values.RowValue(1)->AsInteger(a);
    int32_t number = 0, version = 0, counter = 0;
    return Manager->Insert(values, number, version, counter, false);
  }

  TableFixture F;
  TWYVBaseTable* Table = nullptr;
  TWYVColumn* ColA = nullptr;
  TWYVColumn* ColB = nullptr;
  TWYVUser* Alice = nullptr;
  FakeSession Session;
  FakeDatabase Db;
  StandInEvaluator Evaluator;
  // Declared last and so destroyed first, while the database, the session and the evaluator it
  // works with still exist.
  std::unique_ptr<MemoryTableManager> Manager;
};

constexpr int32_t Before = WYV_TRIGGER_BEFORE;
constexpr int32_t After = WYV_TRIGGER_AFTER;
constexpr int32_t Error = WYV_TRIGGER_ERROR;
constexpr int32_t Ins = WYV_TRIGGER_INSERT;

TEST_F(VirtualTableManagerTest, InsertTriggerCases) {
  struct Case {
    const char* Label;
    std::vector<TriggerDef> Triggers;
    int32_t FailWrites;
    int32_t ExpectedCode;  // 0: no failure
    bool Result;
    size_t RowsAfter;
    // This counts attempts, including the ones that fail: one failed write and a successful retry
    // make 2 writes and 1 row.
    int32_t WritesAfter;
    std::vector<std::string> Journal;
  };
  // Two cases set the rule for retries. When the write fails, the whole operation is repeated: B,
  // failed write, E<1003>, B, write, A. When the write is done and the AFTER trigger fails, only
  // the trigger is repeated: write, A, E<700>, A.
  const Case cases[] = {
      {"no triggers", {}, 0, 0, true, 1, 1, {}},
      {"BEFORE aborts: nothing written", {{"B", Before, Ins, {0, 0, true}}}, 0, 0, false, 0, 0, {"B"}},
      {"AFTER aborts: row stays", {{"A", After, Ins, {0, 0, true}}}, 0, 0, true, 1, 1, {"A"}},
      {"the first that aborts stops the list",
       {{"B1", Before, Ins, {0, 0, true}}, {"B2", Before, Ins, {}}}, 0, 0, false, 0, 0, {"B1"}},
      {"ERROR retry after a failed write runs BEFORE again",
       {{"B", Before, Ins, {}}, {"E", Error, Ins, {0, 1, false}}, {"A", After, Ins, {}}}, 1, 0, true, 1, 2,
       {"B", "E<1003>", "B", "A"}},
      {"ERROR neither retries nor aborts: the error is swallowed", {{"E", Error, Ins, {}}}, 1, 0, false, 0, 1,
       {"E<1003>"}},
      {"ERROR aborts", {{"E", Error, Ins, {0, 0, true}}}, 1, 0, false, 0, 1, {"E<1003>"}},
      {"no ERROR trigger: the failure goes on", {{"B", Before, Ins, {}}}, 1, 1003, false, 0, 1, {"B"}},
      {"an ERROR trigger whose WHEN fails did not run", {{"E", Error, Ins, {0, 0, false, true}}}, 1, 1003, false,
       0, 1, {}},
      {"a failing AFTER trigger with ERROR retry writes once",
       {{"A", After, Ins, {1, 0, false}}, {"E", Error, Ins, {0, 1, false}}}, 0, 0, true, 1, 1,
       {"A", "E<700>", "A"}},
      {"a failing BEFORE trigger is an operation failure",
       {{"B", Before, Ins, {1, 0, false}}, {"E", Error, Ins, {0, 0, true}}}, 0, 0, false, 0, 0,
       {"B", "E<700>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    Table->Triggers()->Clear();
    Evaluator.Journal.clear();
    // The manager is made for a table without triggers and they are added afterwards, so these
    // cases also need the manager to notice triggers that came after it. FailWrites is set below,
    // since each Build makes a new manager.
    Build({});
    AddTriggers(c.Triggers);
    Manager->FailWrites = c.FailWrites;
    bool result = false;
    EXPECT_EQ(ErrorCodeOf([&] { result = InsertRow(5); }), c.ExpectedCode);
    // The result is compared only when no error is expected. After an exception it still holds its
    // starting value and says nothing.
    if (c.ExpectedCode == 0) {
      EXPECT_EQ(result, c.Result);
    }
    EXPECT_EQ(Manager->Rows.size(), c.RowsAfter);
    EXPECT_EQ(Manager->Writes, c.WritesAfter);
    EXPECT_EQ(Evaluator.Journal, c.Journal);
    // The session's own user is back whatever happened.
    EXPECT_EQ(Session.Current, Alice);
    EXPECT_TRUE(Session.Pushed.empty());
  }
}

TEST_F(VirtualTableManagerTest, AFailingTriggerIsLoggedAsExecuteTriggerAndTheUserIsRestored) {
  Build({{"A", After, Ins, {1, 0, false}}});
  EXPECT_EQ(ErrorCodeOf([&] { InsertRow(1); }), 700);
  // The trigger's own error is logged once and also reaches the caller unchanged, because no ERROR
  // trigger is there to deal with it.
  EXPECT_EQ(Session.Logged, (std::vector<std::pair<int32_t, int32_t>>{{700, 153}}));
  EXPECT_EQ(Session.Current, Alice);
  EXPECT_EQ(Manager->Rows.size(), 1u);  // the write had completed
}

TEST_F(VirtualTableManagerTest, DisabledTriggersDoNotRun) {
  Build({{"B", Before, Ins, {0, 0, true}}});
  // The trigger would abort the insert if it ran, so the true result below shows by itself that it
  // was passed over.
  TriggerNamed("B")->SetEnabled(false);
  EXPECT_TRUE(InsertRow(1));
  EXPECT_TRUE(Evaluator.Journal.empty());
}

TEST_F(VirtualTableManagerTest, ReadOnlyAndPrivilegeChecksComeFirst) {
  Build({{"B", Before, Ins, {}}});
  Table->SetReadOnly(true);
  EXPECT_EQ(ErrorCodeOf([&] { InsertRow(1); }), WYV_ERR_READ_ONLY);
  try {
    InsertRow(1);
  } catch (const EWYVException& e) {
    EXPECT_NE(ToUtf8(e.Message()).find("Orders is read-only and this operation cannot be performed (INSERT)"),
              std::string::npos)
        << ToUtf8(e.Message());
  }
  // The table is made writable again so that the second refusal can come only from the missing
  // INSERT privilege. Neither attempt may reach the BEFORE trigger or the write.
  Table->SetReadOnly(false);
  Session.Refused = prInsert;
  EXPECT_EQ(ErrorCodeOf([&] { InsertRow(1); }), WYV_ERR_PRIVILEGE);
  EXPECT_TRUE(Evaluator.Journal.empty());
  EXPECT_EQ(Manager->Writes, 0);
}

// Row 1 holds A = 10, B = 20; the update sets the given columns.
struct UpdateCase {
  const char* Label;
  int32_t TriggerTime;
  bool OfColumnA;  // UPDATE OF A
  bool SetA;
  int32_t NewA;
  bool SetB;
  bool Fires;
};

TEST_F(VirtualTableManagerTest, UpdateOfFiresOnlyForARealChangeOfItsColumns) {
  // The third case sets A to 10 over a stored 10. The column is marked as modified, yet the
  // trigger must not fire, so the values have to be compared and the flag alone is not enough.
  const UpdateCase cases[] = {
      {"BEFORE UPDATE OF A, A changed", Before, true, true, 11, false, true},
      {"BEFORE UPDATE OF A, only B changed", Before, true, false, 0, true, false},
      {"BEFORE UPDATE OF A, A set to its old value", Before, true, true, 10, false, false},
      {"AFTER UPDATE OF A, A changed by the write", After, true, true, 11, false, true},
      {"AFTER UPDATE OF A, only B changed", After, true, false, 0, true, false},
      {"BEFORE UPDATE without columns, only B changed", Before, false, false, 0, true, true},
  };
  for (const UpdateCase& c : cases) {
    SCOPED_TRACE(c.Label);
    Table->Triggers()->Clear();
    Evaluator.Journal.clear();
    Build({{"U", c.TriggerTime, WYV_TRIGGER_UPDATE, {}}});
    TWYVTrigger* trigger = TriggerNamed("U");
    // The trigger reads OLDROW.A.
    trigger->ReferencedOldRowColumns()->AddSelected(ColA);
    if (c.OfColumnA) {
      auto member = trigger->TriggerColumns()->GetNewObject();
      static_cast<TWYVTriggerColumn*>(member.get())->SetColumn(ColA);
      trigger->TriggerColumns()->Add(std::move(member));
    }
    Evaluator.ReadOld = 1;
    Evaluator.ExpectedOperation = WYV_ROW_OPERATION_UPDATE;
    const int32_t row = Seed(10, 20);
    auto buffer = NewBuffer(*Table->Columns());
    TestRowValues values(*Table->Columns());
    values.SetBufferStream(buffer.get());
    values.Assign(*std::make_unique<TestRowValues>(*Table->Columns()));
    {
      TestRowValues stored(*Table->Columns());
      stored.SetBufferStream(Manager->Rows.at(row).get());
      // The new row starts as a copy of the stored one, so a column the case does not set keeps
      // its old value and does not look changed.
      values.Assign(stored);
    }
    if (c.SetA) {
      values.RowValue(1)->AsInteger(c.NewA);
      values.RowValue(1)->SetModified(true);
    }
    if (c.SetB) {
      values.RowValue(2)->AsInteger(21);
      values.RowValue(2)->SetModified(true);
    }
    // The row as a whole has to be marked as well as the column. An update of a row not marked as
    // modified returns false and does nothing.
    values.MarkModified();
    int32_t counter = 1;
    EXPECT_TRUE(Manager->Update(nullptr, values, counter, row, row));
    // The AFTER case expects 10 as well, although the write has already put 11 into the row.
    // OLDROW must therefore come from a snapshot taken before the write.
    EXPECT_EQ(Evaluator.Journal, c.Fires ? std::vector<std::string>{"U[old 10]"} : std::vector<std::string>{});
    // No snapshot may be left once the update ends, and each row fetched for one must have been
    // released, also in the cases where the trigger did not fire.
    EXPECT_EQ(Manager->TriggerState(), nullptr);
    EXPECT_EQ(Manager->SavedTriggerStates(), 0);
    EXPECT_EQ(Manager->Fetches, Manager->Releases);
  }
}

TEST_F(VirtualTableManagerTest, TheOldRowHoldsOnlyTheColumnsTriggersRead) {
  Build({{"U", Before, WYV_TRIGGER_UPDATE, {}}});
  // Only A is listed as read by a trigger, so B is null in the snapshot although the stored row
  // holds 20. A trigger that reads a column it does not list would see null.
  TriggerNamed("U")->ReferencedOldRowColumns()->AddSelected(ColA);
  const int32_t row = Seed(10, 20);
  Manager->PushTriggerState(row);
  ASSERT_NE(Manager->TriggerState(), nullptr);
  TWYVRowValues& old = Manager->TriggerState()->OldRowValues();
  EXPECT_EQ(old.RowValue(1)->AsInteger(), 10);
  EXPECT_TRUE(old.RowValue(2)->Null());
  // A nested operation keeps its own snapshot and gives the outer one back.
  const int32_t inner = Seed(30, 40);
  // The pointer is kept to show that popping the inner state gives back the very same outer
  // object, not a new snapshot of the row.
  TWYVTriggerState* outer = Manager->TriggerState();
  Manager->PushTriggerState(inner);
  EXPECT_EQ(Manager->TriggerState()->OldRowValues().RowValue(1)->AsInteger(), 30);
  Manager->PopTriggerState();
  EXPECT_EQ(Manager->TriggerState(), outer);
  Manager->PopTriggerState();
  EXPECT_EQ(Manager->TriggerState(), nullptr);
  // One fetch for each push. Coming back to the outer state does not read its row again.
  EXPECT_EQ(Manager->Fetches, 2);
  EXPECT_EQ(Manager->Releases, 2);
}

TEST_F(VirtualTableManagerTest, UpdateLocksByTheSessionsProtocolAndSkipsUnmodifiedRows) {
  struct Case {
    const char* Label;
    TWYVRowLockProtocol Protocol;
    bool Modified;
    bool Result;
    std::vector<std::string> Calls;
  };
  // An optimistic session has no lock on the row yet, so the update takes one and gives it up at
  // the end. Under the pessimistic protocol it takes none and only refreshes the row. The
  // unmodified row returns before either step.
  const Case cases[] = {
      {"not modified: no lock, no trigger", rpOptimistic, false, false, {}},
      {"optimistic: locked with keep, unlocked at the end", rpOptimistic, true, true, {"lock keep", "unlock"}},
      {"pessimistic: only refreshed", rpPessimistic, true, true, {"refresh"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    Table->Triggers()->Clear();
    Evaluator.Journal.clear();
    Build({{"U", Before, WYV_TRIGGER_UPDATE, {}}});
    Session.Protocol = c.Protocol;
    const int32_t row = Seed(1, 2);
    auto buffer = NewBuffer(*Table->Columns());
    TestRowValues values(*Table->Columns());
    values.SetBufferStream(buffer.get());
    if (c.Modified) {
      values.RowValue(1)->AsInteger(5);
      values.RowValue(1)->SetModified(true);
      values.MarkModified();
    }
    int32_t counter = 1;
    EXPECT_EQ(Manager->Update(nullptr, values, counter, row, row), c.Result);
    EXPECT_EQ(Manager->Calls, c.Calls);
    EXPECT_EQ(Evaluator.Journal.size(), c.Modified ? 1u : 0u);
    // The one fetch is for the OLDROW snapshot, which is taken because the table has an UPDATE
    // trigger. The unmodified row does not get that far.
    EXPECT_EQ(Manager->Fetches, c.Modified ? 1 : 0);
  }
}

TEST_F(VirtualTableManagerTest, NoTriggerStateWithoutTriggers) {
  Build({});
  const int32_t row = Seed(1, 2);
  auto buffer = NewBuffer(*Table->Columns());
  TestRowValues values(*Table->Columns());
  values.SetBufferStream(buffer.get());
  values.RowValue(1)->AsInteger(5);
  values.RowValue(1)->SetModified(true);
  values.MarkModified();
  int32_t counter = 1;
  EXPECT_TRUE(Manager->Update(nullptr, values, counter, row, row));
  // Without triggers nobody can read OLDROW, so the cost of fetching the row for a snapshot must
  // be saved. The same holds for the delete below.
  EXPECT_EQ(Manager->Fetches, 0);
  EXPECT_TRUE(Manager->Delete(nullptr, values, counter, row, row));
  EXPECT_EQ(Manager->Fetches, 0);
  // In the same session the update only refreshes the row, while the delete locks it, asks for
  // detection and unlocks it afterwards.
  EXPECT_EQ(Manager->Calls, (std::vector<std::string>{"refresh", "lock keep detect", "unlock"}));
}

TEST_F(VirtualTableManagerTest, ARetryAfterACompletedWriteNeverWritesAgain) {
  struct Case {
    const char* Label;
    int32_t Type;
  };
  const Case cases[] = {{"update", WYV_TRIGGER_UPDATE}, {"delete", WYV_TRIGGER_DELETE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    Table->Triggers()->Clear();
    Evaluator.Journal.clear();
    // The AFTER trigger fails once and the ERROR trigger asks for one retry. The course is write,
    // A fails with 700, E asks for the retry, A succeeds. The write must be remembered as done, or
    // the retry would repeat it.
    Build({{"A", After, c.Type, {1, 0, false}}, {"E", Error, c.Type, {0, 1, false}}});
    Evaluator.ExpectedOperation = c.Type == WYV_TRIGGER_UPDATE ? WYV_ROW_OPERATION_UPDATE : WYV_ROW_OPERATION_DELETE;
    const int32_t row = Seed(1, 2);
    auto buffer = NewBuffer(*Table->Columns());
    TestRowValues values(*Table->Columns());
    values.SetBufferStream(buffer.get());
    values.RowValue(1)->AsInteger(5);
    values.RowValue(1)->SetModified(true);
    values.MarkModified();
    int32_t counter = 1;
    // A second delete of the row would meet the missing key (601).
    const bool result = c.Type == WYV_TRIGGER_UPDATE ? Manager->Update(nullptr, values, counter, row, row)
                                                     : Manager->Delete(nullptr, values, counter, row, row);
    EXPECT_TRUE(result);
    EXPECT_EQ(Manager->Writes, 1);
    EXPECT_EQ(Evaluator.Journal, (std::vector<std::string>{"A", "E<700>", "A"}));
    if (c.Type == WYV_TRIGGER_UPDATE) {
      // The counter goes from 1 to 2, one step for the one write. A repeated write would show here
      // as well.
      EXPECT_EQ(counter, 2);
    }
  }
}

TEST_F(VirtualTableManagerTest, AnAfterInsertFailureRetriedLeavesExactlyOneRow) {
  Build({{"A", After, Ins, {1, 0, false}}, {"E", Error, Ins, {0, 1, false}}});
  EXPECT_TRUE(InsertRow(7));
  EXPECT_EQ(Manager->Rows.size(), 1u);
  EXPECT_EQ(Manager->Writes, 1);
}

TEST_F(VirtualTableManagerTest, TriggersArePreparedUnlessTheTableIsAMaintenanceCopy) {
  Build({{"B", Before, Ins, {}}, {"A", After, Ins, {}}});
  // The two calls are made directly here, without opening the table. The triggers are expected in
  // the order in which they were added.
  Manager->InitializeTriggers();
  Manager->ResetTriggers();
  EXPECT_EQ(Evaluator.Prepared, (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(Evaluator.Reset, (std::vector<std::string>{"B", "A"}));
  Evaluator.Prepared.clear();
  Evaluator.Reset.clear();
  // For a maintenance copy neither call may reach the evaluator. The lists were cleared first, so
  // an entry found now could come only from the calls below.
  Table->SetMaintenance(true);
  Manager->InitializeTriggers();
  Manager->ResetTriggers();
  EXPECT_TRUE(Evaluator.Prepared.empty());
  EXPECT_TRUE(Evaluator.Reset.empty());
}

TEST_F(VirtualTableManagerTest, TheContextNamesTheTableAndReportsToTheSession) {
  Build({});
  TWYVEvaluatorContext& context = Manager->Context();
  EXPECT_EQ(context.CurrentTable, Table);
  // Starting at false makes the first check count: the true must have been written by the call.
  // The second call has to turn it back to false, so the session's answer passes both ways.
  bool go = false;
  context.OnProgress(10, go);
  EXPECT_TRUE(go);
  context.OnProgress(60, go);
  EXPECT_FALSE(go);
  context.OnStatusMessage(u"Reading", true);
  context.OnLogMessage(u"Fixed");
  EXPECT_EQ(Session.Messages,
            (std::vector<std::string>{"progress 10", "progress 60", "user status Reading", "log Fixed"}));
}

// Records the bytes it would lock instead of locking them.
class RecordingLockManager : public TWYVDatabaseLockManager {
 public:
  explicit RecordingLockManager(TWYVLocalDatabaseServices* Db) : TWYVDatabaseLockManager(nullptr, Db, nullptr) {}
  // The slot and range calls write the same words, so the tests compare the type and order of the
  // locks whichever of the two is used. The answer is always success, so a refused lock is not
  // covered here.
  bool LockObjectSlot(TWYVLockableConfigObject*, TWYVLockType LockType, int32_t) override {
    Calls.push_back("lock " + Name(LockType));
    return true;
  }
  bool LockObjectRange(TWYVLockableConfigObject*, TWYVLockType LockType, int32_t) override {
    Calls.push_back("lock " + Name(LockType));
    return true;
  }
  bool UnlockObjectSlot(TWYVLockableConfigObject*, TWYVLockType LockType) override {
    Calls.push_back("unlock " + Name(LockType));
    return true;
  }
  bool UnlockObjectRange(TWYVLockableConfigObject*, TWYVLockType LockType) override {
    Calls.push_back("unlock " + Name(LockType));
    return true;
  }
  static std::string Name(TWYVLockType LockType) { return LockType == ltShared ? "shared" : "exclusive"; }
  std::vector<std::string> Calls;
};

// A manager that keeps the object open when asked and fails its first open
// when asked.
class KeepingManager : public TWYVSchemaObjectManager {
 public:
  KeepingManager(TWYVLocalDatabaseServices* Db, TWYVPrivilegedConfigObject* Object, bool Keep, bool Fail)
      : TWYVSchemaObjectManager(Db, Object), FKeep(Keep), FFail(Fail) {}

 protected:
  bool GetKeepOpen() override { return FKeep; }
  // FFail is not reset, so each open fails while it is set.
  void OpenObject() override {
    if (FFail) RaiseError(600, u"File manager error (%s)", {u"gone"});
  }

 private:
  bool FKeep;
  bool FFail;
};

TEST_F(VirtualTableManagerTest, OpenAndCloseRulesAsCallSequences) {
  struct Case {
    const char* Label;
    bool KeepOpen;
    bool FailOpen;
    // o: registry Open(shared); c: Close(false, true, true); f: ForceClose;
    // x: LockObject(exclusive); u: UnlockObject(exclusive)
    const char* Steps;
    // The calls expected by the end of the steps. They are compared before the CloseAll that
    // tidies up, so its unlocks do not belong here.
    std::vector<std::string> Locks;
    bool Opened;
    int32_t UseCount;
    // The number of managers left in the registry. It is 0 only after the failed open, since a
    // closed manager stays registered until it is removed.
    int32_t Registered;
  };
  // Traced for "ocx": o locks shared, c brings the count to 0 but keeps the object and its lock,
  // and x unlocks shared before it locks exclusive. The table ends open with a use count of 0.
  const Case cases[] = {
      {"open, close", false, false, "oc", {"lock shared", "unlock shared"}, false, 0, 1},
      {"two opens, one close", false, false, "ooc", {"lock shared"}, true, 1, 1},
      {"two opens, forced close", false, false, "oof", {"lock shared", "unlock shared"}, false, 0, 1},
      {"kept open stays idle with its lock", true, false, "oc", {"lock shared"}, true, 0, 1},
      {"idle kept-open table locked exclusively gives its shared byte first", true, false, "ocx",
       {"lock shared", "unlock shared", "lock exclusive"}, true, 0, 1},
      {"idle kept-open table force-closed", true, false, "ocf", {"lock shared", "unlock shared"}, false, 0, 1},
      {"a failed open leaves no lock and no manager", false, true, "o", {"lock shared", "unlock shared"}, false, 0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    RecordingLockManager locks(&Db);
    Db.LockManager = &locks;
    // The position of the case in the array, which works because c is a reference to the element
    // and not a copy. It gives each table its own name and number, starting at 2 because Orders
    // already uses 1.
    const int32_t index = int32_t(&c - cases);
    TWYVBaseTable* table = F.AddTable(FromUtf8("T" + std::to_string(index)), index + 2);
    TWYVTableManagers registry(&Db);
    registry.SetManagerFactory([&](TWYVLocalDatabaseServices* Owner, TWYVPrivilegedConfigObject* Object) {
      return std::make_unique<KeepingManager>(Owner, Object, c.KeepOpen, c.FailOpen);
    });
    // The manager is made before any step so that c, f and x have something to act on. The Open in
    // step o finds the same one through the table's handle.
    TWYVSchemaObjectManager* manager = registry.Get(table);
    for (const char* step = c.Steps; *step != 0; ++step) {
      switch (*step) {
        case 'o':
          // The wrapper catches the error of the case that fails on purpose. The outcome is judged
          // afterwards from the locks and the registry.
          ErrorCodeOf([&] { registry.Open(table, ltShared); });
          break;
        case 'c':
          manager->Close(false, true, true);
          break;
        case 'f':
          manager->ForceClose();
          break;
        case 'x':
          manager->LockObject(ltExclusive);
          break;
      }
    }
    EXPECT_EQ(locks.Calls, c.Locks);
    EXPECT_EQ(registry.Count(), c.Registered);
    // After the failed open the registry has dropped the manager, so the pointer must not be used.
    // Only the table is looked at in that case.
    if (c.Registered > 0) {
      EXPECT_EQ(manager->Opened(), c.Opened);
      EXPECT_EQ(manager->UseCount(), c.UseCount);
    } else {
      EXPECT_EQ(table->ManagerHandle(), 0);
      EXPECT_TRUE(table->LockState().Empty());
    }
    registry.CloseAll();
    EXPECT_TRUE(table->LockState().Empty());
    // The lock manager is local to this round of the loop while Db lives on, so the pointer is
    // cleared before it would dangle.
    Db.LockManager = nullptr;
  }
}

// The table registry's factories: query result tables take their own.
TEST_F(VirtualTableManagerTest, TheTableRegistryMakesManagersThroughItsFactories) {
  TWYVTableManagers registry(&Db);
  std::vector<std::string> made;
  registry.SetManagerFactory([&](TWYVLocalDatabaseServices* Owner, TWYVPrivilegedConfigObject* Object) {
    made.push_back("table");
    // A plain base manager is enough because nothing is opened: the test asks only which factory
    // was called.
    return std::make_unique<TWYVSchemaObjectManager>(Owner, Object);
  });
  registry.SetQueryResultManagerFactory([&](TWYVLocalDatabaseServices* Owner, TWYVPrivilegedConfigObject* Object) {
    made.push_back("query result");
    return std::make_unique<TWYVSchemaObjectManager>(Owner, Object);
  });
  TWYVBaseTable* result = F.AddTable(u"Result", 2);
  // This mark on the table makes the registry choose the second factory. It must be set before the
  // first Get, which is when the manager is made.
  result->SetResultSet(true);
  registry.Get(Table);
  registry.Get(result);
  EXPECT_EQ(made, (std::vector<std::string>{"table", "query result"}));
  registry.Remove(Table);
  registry.Remove(result);
}

// Handles 1 .. 4,096: a full registry refuses the next manager with the
// handle table's capacity text and changes nothing.
TEST_F(VirtualTableManagerTest, AFullRegistryRefusesTheNextManager) {
  // The objects outlive the registry, as a catalog outlives its database manager.
  std::vector<std::unique_ptr<TWYVBaseTable>> tables;
  // Made before the registry, like the tables, so that it is destroyed after it.
  auto extra = std::make_unique<TWYVBaseTable>(&F.B.Config, &F.Catalog);
  TWYVViewManagers registry(&Db);
  for (int32_t i = 0; i < TWYVSchemaObjectManagers::DefaultMaxManagers; ++i) {
    tables.push_back(std::make_unique<TWYVBaseTable>(&F.B.Config, &F.Catalog));
    registry.Get(tables.back().get());
  }
  EXPECT_EQ(registry.Count(), 4096);
  try {
    registry.Get(extra.get());
    ADD_FAILURE() << "no capacity error";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Handle objects container capacity (4096) exceeded");
  }
  // The refusal must leave the object without a handle, or a later Get would look for a manager
  // that was never made.
  EXPECT_EQ(extra->ManagerHandle(), 0);
  EXPECT_EQ(registry.Count(), 4096);
  // A freed handle is given again.
  registry.Remove(tables.front().get());
  registry.Get(extra.get());
  // The first table had been given handle 1. Once that is free, the next manager gets it, so a
  // full registry becomes usable again after one removal.
  EXPECT_EQ(extra->ManagerHandle(), 1);
}

}  // namespace
}  // namespace wyv
