// View and routine managers: a view over a view forwards every row
// operation to the table under them (the table's keys, update log and
// files apply, its triggers do not; the view's own triggers fire), the
// query manager is made and prepared as the System user and asked for a
// live and, WITH CHECK OPTION, constrained result; a routine prepares its
// body or opens its module while open, and a module that cannot be let go
// is logged when the routine closes.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalog/config/wyvmodule.h"
#include "engine/catalog/config/wyvmoduleapi.h"
#include "engine/catalog/config/wyvmoduleentries.h"
#include "engine/catalog/schema/wyvroutine.h"
#include "engine/catalog/schema/wyvview.h"
#include "engine/local/storage/cursor/wyvcursor.h"
#include "engine/local/storage/services/wyvroutineevaluator.h"
#include "engine/local/storage/schema/wyvroutinemgr.h"
#include "engine/local/storage/table/wyvrowlocks.h"
#include "engine/local/storage/schema/wyvviewmgr.h"
#include "engine/local/storage/services/wyvviewquerymgr.h"
#include "storage/updatestestsupport.h"
#include "tests/support/errors.h"
#include "tests/support/files.h"

namespace wyv {
namespace {

using testfiles::TempDirectory;
using updatestest::Copy;
using updatestest::JournalEvaluator;

// The query manager of a view: its result lies on the manager the test
// names; every call is journalled with whether it ran as System.
class FakeQuery : public TWYVViewQuery {
 public:
  // Result may be null, which stands for a query whose result lies on no table manager. The
  // journal and the session are held by reference and must outlive the query.
  FakeQuery(TWYVVirtualTableManager* Result, std::vector<std::string>& Journal, tablemgrtest::RecordingSession& S)
      : FResult(Result), FJournal(Journal), FSession(S) {}
  void SetWantLiveResult(bool Value) override { Note(Value ? "live" : "not live"); }
  void SetWantConstrained(bool Value) override { Note(Value ? "constrained" : "not constrained"); }
  void PrepareResult() override {
    Note("prepare");
    FPrepared = true;
  }
  void CloseResult() override {
    Note("close result");
    FPrepared = false;
  }
  // The result is there only between PrepareResult and CloseResult. A view manager that asks too
  // early, or after the close, gets null just as it does for a view without a result.
  TWYVVirtualTableManager* ResultTableManager() override { return FPrepared ? FResult : nullptr; }
  std::unique_ptr<TWYVCursor> OpenCursor(std::u16string_view, bool, bool) override {
    Note("cursor");
    return nullptr;
  }
  void PushFilterLayer(TWYVCursor&) override { Note("filter layer"); }

 private:
  // The user is read at the moment of the call. An entry without the suffix therefore proves that
  // the step ran as System, and a missing switch of user shows up as a journal mismatch.
  void Note(const std::string& What) {
    FJournal.push_back(What + (FSession.Current == FSession.Config->SystemUser() ? "" : " (not System)"));
  }
  TWYVVirtualTableManager* FResult;
  std::vector<std::string>& FJournal;
  tablemgrtest::RecordingSession& FSession;
  bool FPrepared = false;
};

class FakeQueries : public TWYVViewQueryFactory {
 public:
  // Session must be set before the first call, since it is dereferenced here. A view without an
  // entry in Results gets a null manager, because the map's index operator adds an empty entry.
  std::unique_ptr<TWYVViewQuery> CreateViewQueryManager(TWYVViewManager& Manager) override {
    Journal.push_back("make " + ToUtf8(Manager.View().GetName()));
    return std::make_unique<FakeQuery>(Results[&Manager.View()], Journal, *Session);
  }
  void ResetViewDefinition(TWYVViewManager&, TWYVView& View) override {
    Journal.push_back("reset " + ToUtf8(View.GetName()));
  }
  tablemgrtest::RecordingSession* Session = nullptr;
  std::map<TWYVView*, TWYVVirtualTableManager*> Results;
  std::vector<std::string> Journal;
};

class ViewManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    A = std::make_unique<Copy>(Dir.Path());
    Queries.Session = &A->S->Session;
    A->S->Session.TriggerEvaluator = &Triggers;
    A->S->Session.ViewQueries = &Queries;
    // The table has an AFTER INSERT trigger of its own, so the forwarding test would find
    // "TableInsert" in the journal if a write through a view fired it.
    A->AddTrigger(u"TableInsert", WYV_TRIGGER_AFTER, WYV_TRIGGER_INSERT);
    A->Open();
    Alice = A->S->Catalog.B.AddUser(u"Alice", u"pw", 2);
    // An ordinary user is made current last, so that the tests can tell a step run as System from
    // one that stayed with the caller, and can check that the caller comes back.
    A->S->Session.Current = Alice;
  }
  // A view whose result lies on Result's manager.
  TWYVView* AddView(std::u16string_view Name, bool WithCheck, TWYVVirtualTableManager* Result) {
    auto view = std::make_unique<TWYVView>(&A->S->Catalog.B.Config, &A->S->Catalog.Catalog);
    view->SetName(Name);
    view->SetTemporary(true);
    view->SetWithCheck(WithCheck);
    Views.push_back(std::move(view));
    // The result must be on record before OpenView, because the factory looks it up while the view
    // opens. The vector holds pointers, so the returned view stays where it is when more views are
    // added.
    Queries.Results[Views.back().get()] = Result;
    return Views.back().get();
  }
  TWYVViewManager& OpenView(TWYVView* View) {
    // The manager is stored before it is opened and lives until the fixture ends, so the returned
    // reference can serve as the result of another view.
    Managers.push_back(std::make_unique<TWYVViewManager>(&A->S->Db, View));
    Managers.back()->Open(false);
    return *Managers.back();
  }
  static void AddViewTrigger(TWYVView& View, std::u16string_view Name, int32_t Time, int32_t Type) {
    // GetNewObject hands over a pointer to a more general type. Ownership is released and taken up
    // again under the trigger type in one expression, so that no step between them can lose the
    // object.
    auto trigger =
        std::unique_ptr<TWYVTrigger>(static_cast<TWYVTrigger*>(View.Triggers()->GetNewObject().release()));
    trigger->SetName(Name);
    trigger->SetActionTime(Time);
    trigger->SetActionType(Type);
    View.Triggers()->Add(std::move(trigger));
    View.Triggers()->SetupTriggerInformation();
  }

  TempDirectory Dir;
  JournalEvaluator Triggers;
  FakeQueries Queries;
  std::unique_ptr<Copy> A;
  TWYVUser* Alice = nullptr;
  std::vector<std::unique_ptr<TWYVView>> Views;
  std::vector<std::unique_ptr<TWYVViewManager>> Managers;
};

TEST_F(ViewManagerTest, AViewOverAViewForwardsEveryRowOperationToTheTable) {
  TWYVView* inner = AddView(u"Inner", false, &A->M());
  TWYVViewManager& innerManager = OpenView(inner);
  // The outer view's result is the inner view's manager, so the outer manager has to go through
  // two levels to reach the table: Outer, Inner, then A->M().
  TWYVView* outer = AddView(u"Outer", false, &innerManager);
  AddViewTrigger(*outer, u"OuterInsert", WYV_TRIGGER_BEFORE, WYV_TRIGGER_INSERT);
  AddViewTrigger(*outer, u"OuterUpdate", WYV_TRIGGER_AFTER, WYV_TRIGGER_UPDATE);
  AddViewTrigger(*inner, u"InnerInsert", WYV_TRIGGER_BEFORE, WYV_TRIGGER_INSERT);
  TWYVViewManager& v = OpenView(outer);
  ASSERT_EQ(v.BaseTableManager(), &A->M());
  EXPECT_EQ(v.GetColumns(), A->M().GetColumns());
  EXPECT_EQ(v.GetRowsetManager(), A->M().RowsetManager());

  // Insert: the outer view's trigger, then the table's write (its keys and
  // update log) without the table's trigger.
  Copy::Row row(A->M());
  row.Values.RowValue(1)->AsInteger(1);
  row.Values.RowValue(2)->AsInteger(10);
  int32_t number = 0, version = 0, counter = 0;
  ASSERT_TRUE(v.Insert(row.Values, number, version, counter, false));
  EXPECT_EQ(A->Rows(), (std::map<int32_t, std::pair<int32_t, std::u16string>>{{1, {10, u""}}}));
  EXPECT_EQ(v.GetRowCount(), 1);
  EXPECT_EQ(v.GetUpdateCounter(), A->M().GetUpdateCounter());
  EXPECT_EQ(A->Records().size(), 1u);
  // The table's primary key refuses a duplicate through the view too.
  Copy::Row again(A->M());
  again.Values.RowValue(1)->AsInteger(1);
  // The duplicate key 1 is refused by the table with 1004. The outer view's BEFORE trigger has
  // already run by then, which is why "OuterInsert" stands twice in the final journal.
  EXPECT_EQ(ErrorCodeOf([&] { v.Insert(again.Values, number, version, counter, false); }), 1004)
      << "a duplicate key went through the view";

  // Update and delete of the stored row, locked through the table.
  Copy::Row stored(A->M());
  ASSERT_TRUE(A->M().ReadRowByNumber(number, *stored.Scratch));
  stored.Values.SetRow(nullptr);
  stored.Values.SetRow(stored.Scratch.get());
  stored.Values.RowValue(2)->AsInteger(20);
  int32_t update = stored.Scratch->UpdateCounter();
  ASSERT_TRUE(v.Update(&v, stored.Values, update, stored.Scratch->Version(), number));
  EXPECT_EQ(A->Rows().at(1).first, 20);
  // The row is read again so that the delete carries the version and update counter the row has
  // after the update, not those from before it.
  ASSERT_TRUE(A->M().ReadRowByNumber(number, *stored.Scratch));
  update = stored.Scratch->UpdateCounter();
  ASSERT_TRUE(v.Delete(&v, stored.Values, update, stored.Scratch->Version(), number));
  EXPECT_TRUE(A->Rows().empty());
  // The update log has one record for each write that took place: the insert, the update and the
  // delete. The refused duplicate left none.
  EXPECT_EQ(A->Records().size(), 3u);
  EXPECT_EQ(A->M().RowLocks()->Count(), 0);

  // Neither "InnerInsert" nor "TableInsert" appears. Only the triggers of the view that was called
  // fire, because the write goes from there straight to the table.
  EXPECT_EQ(Triggers.Journal, (std::vector<std::string>{"OuterInsert(0)", "OuterInsert(0)", "OuterUpdate(1)"}));
}

TEST_F(ViewManagerTest, TheQueryIsMadeAndPreparedAsSystemAndClosedWithTheView) {
  struct Case {
    bool WithCheck;
    std::vector<std::string> Open;
  };
  // A view without a check option does not merely ask for an unconstrained result: the call is not
  // made at all, or "not constrained" would be in the list. With the option, the request must come
  // before "prepare", while it can still shape the result.
  for (const Case& c : {Case{false, {"make V", "live", "prepare"}},
                        Case{true, {"make V", "live", "constrained", "prepare"}}}) {
    SCOPED_TRACE(c.WithCheck ? "WITH CHECK OPTION" : "no check option");
    Queries.Journal.clear();
    TWYVView* view = AddView(u"V", c.WithCheck, &A->M());
    TWYVViewManager& v = OpenView(view);
    EXPECT_EQ(Queries.Journal, c.Open);
    EXPECT_EQ(A->S->Session.Current, Alice);
    EXPECT_EQ(v.OpenCursor(u"v", false, false), nullptr);
    Queries.Journal.clear();
    v.Close(false, false, false);
    // A temporary view keeps its definition's tokens; closing runs as the user.
    EXPECT_EQ(Queries.Journal, (std::vector<std::string>{"close result (not System)"}));
    EXPECT_FALSE(v.Opened());
    EXPECT_EQ(v.BaseTableManager(), nullptr);
    EXPECT_EQ(v.QueryManager(), nullptr);
  }
}

TEST_F(ViewManagerTest, AStoredViewHasItsDefinitionResetWhenFinalized) {
  TWYVView* view = AddView(u"Stored", false, &A->M());
  // AddView makes temporary views, for which no reset is expected. A stored view has its
  // definition reset, and this happens before the query result is closed.
  view->SetTemporary(false);
  view->SetDefinitionText(u"SELECT Id, Ref FROM Orders");
  TWYVViewManager& v = OpenView(view);
  EXPECT_EQ(v.BaseTableManager(), &A->M());
  Queries.Journal.clear();
  v.Close(false, false, false);
  // The first entry has no suffix because ResetViewDefinition does not look at the user. It says
  // nothing about who ran the reset.
  EXPECT_EQ(Queries.Journal, (std::vector<std::string>{"reset Stored", "close result (not System)"}));
}

TEST_F(ViewManagerTest, AViewWithoutABaseTableOrAQueryEngineStaysClosed) {
  TWYVView* view = AddView(u"Nowhere", false, nullptr);
  // These managers are made here and not by OpenView because Open is expected to throw. The null
  // result lets the query be made and prepared but leads to no base table, so the open fails after
  // the switch to System, and Alice must still come back.
  auto v = std::make_unique<TWYVViewManager>(&A->S->Db, view);
  EXPECT_THROW(v->Open(false), EWYVBaseException);
  EXPECT_FALSE(v->Opened());
  EXPECT_EQ(A->S->Session.Current, Alice);
  // The second half takes the factory away altogether. The open must then end in an exception and
  // leave the view closed, just as when the result has no table.
  A->S->Session.ViewQueries = nullptr;
  TWYVView* other = AddView(u"Other", false, &A->M());
  auto w = std::make_unique<TWYVViewManager>(&A->S->Db, other);
  EXPECT_THROW(w->Open(false), EWYVBaseException);
  EXPECT_FALSE(w->Opened());
}

// --- Routines ---------------------------------------------------------------------------------------------

class JournalRoutines : public TWYVRoutineEvaluator {
 public:
  // Only the preparation records the user. The reset below leaves it out, so a bare "reset P" does
  // not show who ran it.
  void InitializeRoutine(TWYVRoutineManager&, TWYVRoutine& Routine) override {
    Journal.push_back("initialize " + ToUtf8(Routine.GetName()) +
                      (Session->Current == Session->Config->SystemUser() ? "" : " (not System)"));
  }
  void ResetRoutine(TWYVRoutineManager&, TWYVRoutine& Routine) override {
    Journal.push_back("reset " + ToUtf8(Routine.GetName()));
  }
  tablemgrtest::RecordingSession* Session = nullptr;
  std::vector<std::string> Journal;
};

// A module whose library lives in the process; letting it go fails when
// asked (the library is gone).
WYVBoolean FakeValidate(WYVInt32) { return 1; }
WYVBoolean FakeSetCallback(WYVNativeInt, TWYVModuleCallback) { return 1; }
WYVBoolean FakeOpen(WYVNativeInt* Handle) {
  *Handle = 7;
  return 1;
}
WYVBoolean FakeClose(WYVNativeInt) { return 1; }
// Only its address matters: it serves as the non-null library pointer that LibraryOpen returns.
int FakeLibrary = 0;

class InProcessModule : public TWYVModule {
 public:
  using TWYVModule::TWYVModule;
  // The library is released here, while this class's LibraryClose can still be reached. In the
  // base destructor a virtual call would no longer come to this class. The release can throw when
  // LibraryGone is set, and an exception leaving a destructor would end the process, so it is
  // caught.
  ~InProcessModule() override {
    try {
      ReleaseLibrary(true);
    } catch (const EWYVException&) {
    }
  }
  bool LibraryGone = false;

 protected:
  void* LibraryOpen(const std::u16string&, std::u16string&) override { return &FakeLibrary; }
  void* LibrarySymbol(void*, const char* ExportName) override {
    for (int32_t i = 0; i < meEntryCount; ++i) {
      if (std::strcmp(ModuleEntries[size_t(i)].ExportName, ExportName) != 0) continue;
      switch (TWYVModuleEntry(i)) {
        case meValidate:
        case meValidateCharSet: return reinterpret_cast<void*>(&FakeValidate);
        case meSetCallback: return reinterpret_cast<void*>(&FakeSetCallback);
        case meOpenModule: return reinterpret_cast<void*>(&FakeOpen);
        case meCloseModule: return reinterpret_cast<void*>(&FakeClose);
        default: return nullptr;
      }
    }
    return nullptr;
  }
  // The failure is reported by the return value and the text, not by an exception. Turning it into
  // an error is left to the module class.
  bool LibraryClose(void*, std::u16string& LoaderError) override {
    if (!LibraryGone) return true;
    LoaderError = u"the library is gone";
    return false;
  }
};

class RoutineManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    A = std::make_unique<Copy>(Dir.Path());
    Routines.Session = &A->S->Session;
    // The evaluator is put into the session before any routine is opened, since the routine
    // manager reaches it through the session. Alice becomes the current user last, as in the view
    // tests.
    A->S->Session.RoutineEvaluator = &Routines;
    A->Open();
    Alice = A->S->Catalog.B.AddUser(u"Alice", u"pw", 2);
    A->S->Session.Current = Alice;
  }
  TWYVProcedure* AddProcedure(std::u16string_view Name, std::u16string_view Text) {
    auto routine = std::make_unique<TWYVProcedure>(&A->S->Catalog.B.Config, &A->S->Catalog.Catalog);
    routine->SetName(Name);
    routine->SetDefinitionText(Text);
    Procedures.push_back(std::move(routine));
    return Procedures.back().get();
  }
  TempDirectory Dir;
  JournalRoutines Routines;
  std::unique_ptr<Copy> A;
  TWYVUser* Alice = nullptr;
  std::vector<std::unique_ptr<TWYVProcedure>> Procedures;
};

TEST_F(RoutineManagerTest, AnSQLRoutineHasItsBodyPreparedWhileOpen) {
  TWYVProcedure* p = AddProcedure(u"P", u"PROCEDURE P () BEGIN END");
  TWYVRoutineManager m(&A->S->Db, p);
  m.Open(false);
  EXPECT_TRUE(m.Opened());
  EXPECT_EQ(A->S->Session.Current, Alice);
  m.Close(false, false, false);
  EXPECT_FALSE(m.Opened());
  // "initialize P" without a suffix shows that the body was prepared as System although Alice made
  // the call, and the check after the open shows that she was put back.
  EXPECT_EQ(Routines.Journal, (std::vector<std::string>{"initialize P", "reset P"}));
  EXPECT_TRUE(A->S->Session.LoggedErrors.empty());
}

TEST_F(RoutineManagerTest, ARoutineWhoseModuleIsGoneClosesAndLogs) {
  auto module = std::make_unique<InProcessModule>(&A->S->Catalog.B.Config);
  module->SetName(u"Ext");
  module->SetPath(u"/nowhere/ext.so");
  // The configuration takes over the module, and ext is only a borrowed pointer, kept so that the
  // test can make the library fail later.
  InProcessModule* ext = A->S->Catalog.B.Config.Modules()->Add(std::move(module));
  TWYVProcedure* p = AddProcedure(u"P", u"PROCEDURE P () EXTERNAL NAME Ext");
  p->SetImplementationType(WYV_ROUTINE_EXTERNAL);
  p->SetModuleName(u"Ext");
  TWYVRoutineManager m(&A->S->Db, p);
  m.Open(false);
  EXPECT_NE(p->ModuleHandle(), 0);
  // The flag is set only after the routine is open, so the module is opened normally and just the
  // release on closing fails.
  ext->LibraryGone = true;
  // Close must not throw here. The release fails, one error is logged, and the routine still ends
  // closed with its module handle back at 0.
  m.Close(false, false, false);
  EXPECT_FALSE(m.Opened());
  EXPECT_EQ(p->ModuleHandle(), 0);
  ASSERT_EQ(A->S->Session.LoggedErrors.size(), 1u);
  EXPECT_EQ(A->S->Session.LoggedErrors[0].second, 0);
  // An external routine has no SQL body, so the evaluator is asked neither to prepare nor to reset
  // it.
  EXPECT_TRUE(Routines.Journal.empty());
}

}  // namespace
}  // namespace wyv
