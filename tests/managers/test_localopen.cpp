// Opening tables and routines through the local database manager, cursors
// and prepared objects from its object factory (fakes here), and IMPORT
// and EXPORT TABLE around the cursor's import or export: status stages,
// the store file ended or cancelled, the store always closed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/config/wyvstore.h"
#include "engine/foundation/values/wyvparam.h"
#include "engine/foundation/managers/wyvprocmgr.h"
#include "engine/foundation/managers/wyvscriptmgr.h"
#include "engine/foundation/managers/wyvstmtmgr.h"
#include "engine/foundation/managers/wyvstoremgr.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/local/managers/wyvlocalobjectfactory.h"
#include "engine/local/storage/table/wyvtablemgr.h"
#include "tests/support/localtx.h"
#include "tests/support/rows.h"
#include "tests/support/errors.h"
#include "tests/support/files.h"

namespace wyv {
namespace {

using namespace localtx;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

// A store that only records the calls of an import or export.
class RecordingStore : public TWYVStoreManager {
 public:
  // Calls is borrowed from the session and must outlive the store, because closing the store still
  // writes to it.
  explicit RecordingStore(std::vector<std::string>* Calls) : FCalls(Calls) {}
  void Open(TWYVLockType LockType) override {
    // Only the shared lock gets its own text, so a store opened with another lock shows up as a
    // mismatch in the expected calls.
    FCalls->push_back(LockType == ltShared ? "open shared" : "open other");
    TWYVStoreManager::Open(LockType);
  }
  void Close(bool ForceClose) override {
    FCalls->push_back("close");
    TWYVStoreManager::Close(ForceClose);
  }
  void RefreshFiles(std::u16string_view) override {}
  int64_t BeginReadFile(std::u16string_view Name) override {
    FCalls->push_back("begin read " + ToUtf8(Name));
    return 0;
  }
  // Reports no bytes. The fake factory never reads from the store, so only the begin, end and
  // cancel calls matter here.
  int32_t ReadFile(TWYVMemoryStream&, int32_t) override { return 0; }
  void CancelReadFile() override { FCalls->push_back("cancel read"); }
  void EndReadFile() override { FCalls->push_back("end read"); }
  void BeginWriteFile(std::u16string_view Name) override { FCalls->push_back("begin write " + ToUtf8(Name)); }
  int32_t WriteFile(TWYVMemoryStream&, int32_t) override { return 0; }
  void CancelWriteFile() override { FCalls->push_back("cancel write"); }
  void EndWriteFile() override { FCalls->push_back("end write"); }
  void CopyFile(std::u16string_view, std::u16string_view) override {}
  void RenameFile(std::u16string_view, std::u16string_view) override {}
  void DeleteFile(std::u16string_view) override {}

 private:
  std::vector<std::string>* FCalls;
};

// A session whose stores are all RecordingStores, whatever type the catalog gives them. The
// stores, the factory and what the factory makes write to the same Calls, which is how the tests
// can check the order between them.
class StoreSession : public testsession::TestSession {
 public:
  using TestSession::TestSession;
  // Closed while the stores can still record into Calls.
  ~StoreSession() override {
    // Calls is destroyed before the base class destructor runs, so a store closed only there would
    // write to a dead vector. Exceptions are swallowed because one leaving a destructor would end
    // the process.
    try {
      Close();
    } catch (...) {
    }
  }
  std::vector<std::string> Calls;

 protected:
  std::unique_ptr<TWYVStoreManager> CreateStoreManager(TWYVStore*) override {
    return std::make_unique<RecordingStore>(&Calls);
  }
};

// A cursor that closes its table's manager when freed, as a local cursor
// does, and records that it was freed.
class TableCursor : public rowtest::FakeCursor {
 public:
  // Borrows the manager; freeing the cursor closes it but does not delete it.
  TableCursor(TWYVSchemaObjectManager* Manager, std::vector<std::string>* Calls, bool ReadOnly)
      : FakeCursor(1, ReadOnly), FManager(Manager), FCalls(Calls) {}
  ~TableCursor() override {
    // Recorded before the table is closed, so the entry marks the start of the cursor's release. A
    // manager that is not a table's is left alone.
    FCalls->push_back("cursor freed");
    if (auto* table = dynamic_cast<TWYVVirtualTableManager*>(FManager)) table->Close(false, true, true);
  }

 private:
  TWYVSchemaObjectManager* FManager;
  std::vector<std::string>* FCalls;
};

// Can be prepared but not run: Execute gives null. Its destructor leaves a trace in Calls, which
// shows whether a failed preparation freed it.
class FakeStatement : public TWYVStatementManager {
 public:
  explicit FakeStatement(std::vector<std::string>* Calls) : FCalls(Calls) {}
  ~FakeStatement() override { FCalls->push_back("statement freed"); }
  bool GetLiveResult() override { return false; }
  std::u16string GetExecutionPlan() override { return {}; }
  int32_t GetAffectedRowCount() override { return 0; }
  bool GetStmtResult() override { return false; }
  std::unique_ptr<TWYVParamValues> CreateParamValues() override { return nullptr; }
  uint32_t GetElapsedTime() override { return 0; }
  TWYVCursor* Execute() override { return nullptr; }
  // Starts at -1 so that a 0 found later proves that the position was passed on, and is not just
  // the initial value.
  int32_t StartLine = -1;
  int32_t StartColumn = -1;

 private:
  std::vector<std::string>* FCalls;
};

class FakeProcedure : public TWYVProcedureManager {
 public:
  explicit FakeProcedure(std::vector<std::string>* Calls) : FCalls(Calls) {}
  ~FakeProcedure() override { FCalls->push_back("procedure freed"); }
  std::unique_ptr<TWYVParamValues> CreateParamValues() override { return nullptr; }
  uint32_t GetElapsedTime() override { return 0; }
  TWYVCursor* Execute() override { return nullptr; }

 private:
  std::vector<std::string>* FCalls;
};

// The factory: what it was asked, and how its import or export answers.
class FakeFactory : public TWYVLocalObjectFactory {
 public:
  explicit FakeFactory(std::vector<std::string>* Calls) : FCalls(Calls) {}
  // Writes the whole request as one entry, such as "cursor Orders rw plain" or "cursor Orders ro
  // indexed excl", so one string comparison covers the name and all three flags.
  TWYVCursor* OpenCursor(TWYVLocalDatabaseManager&, TWYVSchemaObjectManager& Manager, std::u16string_view TableName,
                         bool OpenReadOnly, bool Indexed, bool OpenExclusive) override {
    FCalls->push_back("cursor " + ToUtf8(TableName) + (OpenReadOnly ? " ro" : " rw") +
                      (Indexed ? " indexed" : " plain") + (OpenExclusive ? " excl" : ""));
    // Thrown after the request is recorded, so a failed attempt still appears in Calls. The
    // table's manager is already open at this point, and the database manager has to close it
    // again.
    if (FailCursor) throw EWYVException(1000, u"no cursor");
    // Not owned. It is set only when a cursor was really made, so it keeps its earlier value after
    // a failure.
    LastManager = &Manager;
    // The caller owns the cursor and must delete it, since its destructor is what closes the
    // table.
    return new TableCursor(&Manager, FCalls, OpenReadOnly);
  }
  std::unique_ptr<TWYVStatementManager> CreateStatement(TWYVLocalDatabaseManager&) override {
    return std::make_unique<FakeStatement>(FCalls);
  }
  std::unique_ptr<TWYVProcedureManager> CreateProcedure(TWYVLocalDatabaseManager&) override {
    return std::make_unique<FakeProcedure>(FCalls);
  }
  // Always fails, so PrepareScript below is not reached through the database manager. The code
  // 9999 lets a test tell this failure from a refusal made before the factory is asked.
  std::unique_ptr<TWYVScriptManager> CreateScript(TWYVLocalDatabaseManager&) override {
    throw EWYVException(9999, u"no scripts here");
  }
  void PrepareStatement(TWYVStatementManager& Statement, std::u16string_view Text, int32_t Line,
                        int32_t Column) override {
    // The cast is valid because CreateStatement above makes nothing but FakeStatements. The
    // position is stored before the text is checked. The text BAD stands for any statement with a
    // syntax error.
    auto& s = static_cast<FakeStatement&>(Statement);
    s.StartLine = Line;
    s.StartColumn = Column;
    if (Text == u"BAD") throw EWYVException(200, u"Syntax error");
  }
  void PrepareProcedure(TWYVProcedureManager&, std::u16string_view Text) override {
    if (Text == u"BAD") throw EWYVException(200, u"Syntax error");
  }
  void PrepareScript(TWYVScriptManager&, std::u16string_view) override {}
  // Three outcomes: true for a finished import, false for one that stopped, and an exception when
  // Fail is set, whatever Answer says. The recorded MaxRows shows that the caller's options
  // arrived.
  bool ImportRows(TWYVCursor&, TWYVStoreManager&, std::u16string_view, int64_t,
                  const TWYVImportExportOptions& Options) override {
    FCalls->push_back("import " + std::to_string(Options.MaxRows));
    if (Fail) throw EWYVException(1102, u"bad row");
    return Answer;
  }
  bool ExportRows(TWYVCursor&, TWYVStoreManager&, std::u16string_view,
                  const TWYVImportExportOptions& Options) override {
    FCalls->push_back("export " + std::to_string(Options.MaxRows));
    if (Fail) throw EWYVException(1102, u"bad row");
    return Answer;
  }
  // The tests set these three to choose an outcome. They stay set until changed, so a test that
  // runs several cases must set them for each.
  bool Answer = true;
  bool Fail = false;
  bool FailCursor = false;
  TWYVSchemaObjectManager* LastManager = nullptr;

 private:
  std::vector<std::string>* FCalls;
};

class LocalOpenTest : public ::testing::Test {
 protected:
  // The order matters: the configuration path comes before the session opens, the login before the
  // catalog is changed, and the factory last because it needs the address of the session's Calls.
  void SetUp() override {
    fs::create_directories(ConfigDir());
    Engine = testsession::MakeEngine();
    Engine->Settings().SetConfigPath(FromUtf8(ConfigDir()));
    S = std::make_unique<StoreSession>(*Engine);
    S->RealDatabaseManagers = true;
    S->Open(testsession::ProcessName, u"A", u"");
    S->Login(testsession::AdminName, testsession::AdminPassword);
    AddDatabase(*S, u"Sales", u"Sales");
    AddStore(u"Files");
    Db = OpenDb(*S, u"Sales");
    Orders = AddTable(*Db, u"Orders");
    Factory = std::make_unique<FakeFactory>(&S->Calls);
    Db->SetObjectFactory(Factory.get());
  }
  std::string ConfigDir() const { return Dir.File("config"); }
  // Adds the store directly to the configuration, between BeginUpdate and EndUpdate. The
  // configuration takes ownership at Add, so every property has to be set before that.
  void AddStore(std::u16string_view Name) {
    TWYVConfig& config = *S->Config();
    S->ConfigManager()->BeginUpdate();
    auto store = std::make_unique<TWYVStore>(&config, config.SystemUser());
    store->SetName(Name);
    store->SetStoreType(1);
    store->SetLockSlot(config.GetNewStoreLockSlot());
    store->GrantDefaultPrivileges();  // as CREATE STORE: visible to the administrator
    config.Stores()->Add(std::move(store));
    S->ConfigManager()->EndUpdate();
  }
  std::vector<std::u16string> StatusTexts() const {
    std::vector<std::u16string> out;
    for (const auto& [text, user] : S->Statuses) out.push_back(text);
    return out;
  }
  // The 7 is only a recognizable number: it has to come back as "import 7" or "export 7" in Calls.
  TWYVImportExportOptions Options() const {
    TWYVImportExportOptions o;
    o.MaxRows = 7;
    return o;
  }

  // Members are destroyed in reverse order, and this order relies on it: the factory, which points
  // into the session's Calls, goes first, then the session, its engine, and last the directory
  // with their files.
  testfiles::TempDirectory Dir;
  std::unique_ptr<TWYVEngineManager> Engine;
  std::unique_ptr<StoreSession> S;
  TWYVLocalDatabaseManager* Db = nullptr;
  TWYVBaseTable* Orders = nullptr;
  std::unique_ptr<FakeFactory> Factory;
};

TEST_F(LocalOpenTest, OpenTableManagerTakesTheSharedOrExclusiveLockAndReleasesTheReadLock) {
  for (bool exclusive : {false, true}) {
    SCOPED_TRACE(exclusive);
    // The name is given in lower case on purpose: it must still find the table Orders.
    auto* m = dynamic_cast<TWYVTableManager*>(Db->OpenTableManager({}, u"orders", exclusive));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(&m->BaseTable(), Orders);
    EXPECT_TRUE(m->Opened());
    // Exactly one of the two locks is held, chosen by the argument. The read lock must be gone in
    // both cases once the table is open.
    EXPECT_EQ(Orders->LockState().Contains(lsExclusiveLocked), exclusive);
    EXPECT_EQ(Orders->LockState().Contains(lsSharedLocked), !exclusive);
    EXPECT_FALSE(Orders->LockState().Contains(lsReadLocked));
    m->Close(false, true, true);
    EXPECT_TRUE(Orders->LockState().Empty());
  }
  // A missing table is the catalog's 401; nothing stays locked.
  ASSERT_EQ(ErrorCodeOf([&] { Db->OpenTableManager({}, u"Nowhere", false); }), 401);
  // A read-only database makes its tables read-only when opened.
  Db->Database()->SetReadOnly(true);
  auto* m = Db->OpenTableManager({}, u"Orders", false);
  EXPECT_TRUE(Orders->ReadOnly());
  static_cast<TWYVTableManager*>(m)->Close(false, true, true);
}

// A maintenance copy is private to the session: opened without any lock.
TEST_F(LocalOpenTest, AMaintenanceTableIsOpenedWithoutALock) {
  // Opened below as exclusive, the request that would otherwise take the strongest lock, so
  // finding neither lock shows that the flag alone decides.
  Orders->SetMaintenance(true);
  auto* m = dynamic_cast<TWYVTableManager*>(Db->OpenTableManager({}, u"Orders", true));
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(m->Opened());
  EXPECT_FALSE(Orders->LockState().Contains(lsExclusiveLocked));
  EXPECT_FALSE(Orders->LockState().Contains(lsSharedLocked));
  m->Close(false, true, true);
}

TEST_F(LocalOpenTest, OpenTableAsksTheFactoryForItsKindOfCursor) {
  struct Case {
    std::function<TWYVCursor*()> Open;
    std::string Asked;
  };
  const Case cases[] = {
      {[&] { return Db->OpenTable({}, u"Orders", false, false); }, "cursor Orders rw indexed"},
      {[&] { return Db->OpenTable({}, u"Orders", true, true); }, "cursor Orders ro indexed excl"},
  };
  for (const Case& c : cases) {
    S->Calls.clear();
    // Freed at the end of each round, which closes the table and releases its lock. Without that
    // the exclusive opening in the second case would meet the lock of the first. Its "cursor
    // freed" entry is removed by the next clear.
    std::unique_ptr<TWYVCursor> cursor(c.Open());
    EXPECT_THAT(S->Calls, ElementsAre(c.Asked));
    EXPECT_EQ(Factory->LastManager->SchemaObject(), Orders);
  }
  EXPECT_TRUE(Orders->LockState().Empty());
}

// The query layer opens a FROM reference's table itself: shared, without
// the object factory; a missing name is refused and logged as OPEN TABLE.
TEST_F(LocalOpenTest, AQuerySourceIsTheTablesManagerOpenedSharedWithoutTheFactory) {
  // Cleared here so that the empty check below proves that the factory was not asked for a cursor.
  S->Calls.clear();
  TWYVQueryTableSource source = Db->OpenQuerySource({}, u"Orders");
  ASSERT_NE(source.Table, nullptr);
  EXPECT_EQ(source.View, nullptr);
  EXPECT_EQ(&source.Table->BaseTable(), Orders);
  EXPECT_TRUE(S->Calls.empty());
  EXPECT_TRUE(Orders->LockState().Contains(lsSharedLocked));
  // There is no cursor to do it, so whoever opened the source closes its manager and thereby gives
  // back the shared lock.
  source.Table->Close(false, true, true);
  EXPECT_TRUE(Orders->LockState().Empty());
  try {
    Db->OpenQuerySource({}, u"Missing");
    ADD_FAILURE() << "a missing table opened";
  } catch (const EWYVException& e) {
    EXPECT_EQ(e.ErrorCode(), 401);
  }
  EXPECT_EQ(testsession::EventsOf(*S).back().FunctionCode, 123);
}

// A cursor the factory cannot make leaves the table closed and unlocked.
TEST_F(LocalOpenTest, AFailedCursorClosesTheTableAgain) {
  Factory->FailCursor = true;
  EXPECT_THROW(Db->OpenTable({}, u"Orders", false, true), EWYVException);
  EXPECT_TRUE(Orders->LockState().Empty());
  // The manager stays registered for the table after the failure; it is only closed, so it can be
  // opened again.
  EXPECT_FALSE(Db->TableManagers().Get(Orders)->Opened());
  EXPECT_EQ(testsession::EventsOf(*S).back().FunctionCode, 123);
  S->Calls.clear();
  // The factory still fails here. The store and the file are already open when the cursor is asked
  // for, so both are undone in reverse: the read is cancelled, then the store closed. No "cursor
  // freed" appears because no cursor was made.
  EXPECT_THROW(Db->ImportTable({}, u"Orders", u"in.txt", u"Files", Options()), EWYVException);
  EXPECT_THAT(S->Calls, ElementsAre("open shared", "begin read in.txt", "cursor Orders rw plain", "cancel read",
                                    "close"));
  EXPECT_TRUE(Orders->LockState().Empty());
}

TEST_F(LocalOpenTest, FailuresOfOpenAndPrepareAreLoggedWithTheirCodes) {
  struct Case {
    const char* Name;
    std::function<void()> Run;
    int32_t Error;
    int32_t Code;
  };
  // Error is the code the caller gets, Code the function code of the event logged for it. A
  // failure raised by the factory keeps its own code, as 9999 does for the script.
  const Case cases[] = {
      {"missing table", [&] { Db->OpenTable({}, u"Nowhere", false, false); }, 401, 123},
      {"bad statement", [&] { Db->PrepareStatement(u"BAD"); }, 200, 250},
      {"bad procedure", [&] { Db->PrepareProcedure(u"BAD"); }, 200, 260},
      {"script", [&] { Db->PrepareScript(u"x"); }, 9999, 360},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    S->Calls.clear();
    EXPECT_EQ(ErrorCodeOf([&] { c.Run(); }), c.Error);
    EXPECT_EQ(testsession::EventsOf(*S).back().FunctionCode, c.Code);
  }
  // A manager whose preparation failed is freed.
  S->Calls.clear();
  // The only entry expected is the release, which also shows that the manager is freed once and
  // not twice.
  EXPECT_ANY_THROW(Db->PrepareStatement(u"BAD"));
  EXPECT_THAT(S->Calls, ElementsAre("statement freed"));
  S->Calls.clear();
  EXPECT_ANY_THROW(Db->PrepareProcedure(u"BAD"));
  EXPECT_THAT(S->Calls, ElementsAre("procedure freed"));
}

TEST_F(LocalOpenTest, PrepareStatementPassesItsStartLineAndColumn) {
  std::unique_ptr<TWYVStatementManager> a(Db->PrepareStatement(u"SELECT 1"));
  EXPECT_EQ(static_cast<FakeStatement&>(*a).StartLine, 0);
  EXPECT_EQ(static_cast<FakeStatement&>(*a).StartColumn, 0);
  std::unique_ptr<TWYVStatementManager> b(Db->PrepareStatement(u"SELECT 1", 12, 5));
  EXPECT_EQ(static_cast<FakeStatement&>(*b).StartLine, 12);
  EXPECT_EQ(static_cast<FakeStatement&>(*b).StartColumn, 5);
}

TEST_F(LocalOpenTest, AClosedDatabaseRefusesWith402AndTheOperationsText) {
  // The manager object remains usable after closing, but refuses work. The script case shows that
  // the check comes before the factory, whose CreateScript would have answered 9999 instead of
  // 402.
  Db->Close(true);
  struct Case {
    std::function<void()> Run;
    std::u16string Text;
  };
  const Case cases[] = {
      {[&] { Db->OpenTable({}, u"Orders", false, false); }, u"(OPEN TABLE Orders)"},
      {[&] { Db->PrepareStatement(u"SELECT 1"); }, u"(PREPARE STATEMENT SELECT 1)"},
      {[&] { Db->PrepareProcedure(u"P"); }, u"(PREPARE PROCEDURE P)"},
      {[&] { Db->PrepareScript(u"S"); }, u"(PREPARE SCRIPT S)"},
  };
  for (const Case& c : cases) {
    try {
      c.Run();
      ADD_FAILURE() << ToUtf8(c.Text);
    } catch (const EWYVException& e) {
      EXPECT_EQ(e.ErrorCode(), 402);
      EXPECT_THAT(ToUtf8(e.Message()), HasSubstr(ToUtf8(c.Text)));
    }
  }
}

// Import and export: done, stopped and failing, each with its stages, the
// file ended or cancelled, the cursor freed and the store closed.
TEST_F(LocalOpenTest, ImportAndExportEndOrCancelTheFileAndAlwaysCloseTheStore) {
  struct Case {
    bool Import;
    bool Answer;
    bool Fail;
    std::vector<std::string> Calls;
    std::vector<std::u16string> Statuses;
  };
  // The order differs between stopping and failing. A false answer cancels the file while the
  // cursor still exists. An exception frees the cursor first and cancels the file afterwards. In
  // both cases the store is closed last, and the final status is the same "did not complete".
  const Case cases[] = {
      {true, true, false,
       {"open shared", "begin read in.txt", "cursor Orders rw plain", "import 7", "end read", "cursor freed", "close"},
       {u"Importing the table Orders...", u"The table Orders was imported successfully"}},
      {true, false, false,
       {"open shared", "begin read in.txt", "cursor Orders rw plain", "import 7", "cancel read", "cursor freed",
        "close"},
       {u"Importing the table Orders...", u"The import of the table Orders did not complete"}},
      {true, false, true,
       {"open shared", "begin read in.txt", "cursor Orders rw plain", "import 7", "cursor freed", "cancel read",
        "close"},
       {u"Importing the table Orders...", u"The import of the table Orders did not complete"}},
      {false, true, false,
       {"open shared", "begin write out.txt", "cursor Orders ro indexed", "export 7", "end write", "cursor freed",
        "close"},
       {u"Exporting the table Orders...", u"The table Orders was exported successfully"}},
      {false, false, true,
       {"open shared", "begin write out.txt", "cursor Orders ro indexed", "export 7", "cursor freed",
        "cancel write", "close"},
       {u"Exporting the table Orders...", u"The export of the table Orders did not complete"}},
  };
  for (const Case& c : cases) {
    // The fourth call is the import or export itself, giving a label such as "import 7 failing".
    // Each case must therefore list at least four calls.
    SCOPED_TRACE(c.Calls[3] + (c.Fail ? " failing" : c.Answer ? " done" : " stopped"));
    S->Calls.clear();
    S->Statuses.clear();
    // Both are set in every round, since the same factory serves all cases and would otherwise
    // keep the previous outcome.
    Factory->Answer = c.Answer;
    Factory->Fail = c.Fail;
    auto run = [&] {
      return c.Import ? Db->ImportTable({}, u"Orders", u"in.txt", u"Files", Options())
                      : Db->ExportTable({}, u"Orders", u"out.txt", u"Files", Options());
    };
    if (c.Fail) {
      EXPECT_THROW(run(), EWYVException);
    } else {
      // Stopping early is not an error: the caller gets the factory's false back and no exception.
      EXPECT_EQ(run(), c.Answer);
    }
    EXPECT_EQ(S->Calls, c.Calls);
    EXPECT_EQ(StatusTexts(), c.Statuses);
    EXPECT_TRUE(Orders->LockState().Empty());
  }
}

TEST_F(LocalOpenTest, ImportingIntoAReadOnlyTableGives403WithItsText) {
  Orders->SetReadOnly(true);
  S->Calls.clear();
  try {
    Db->ImportTable({}, u"Orders", u"in.txt", u"Files", Options());
    FAIL();
  } catch (const EWYVException& e) {
    EXPECT_EQ(e.ErrorCode(), 403);
    EXPECT_THAT(ToUtf8(e.Message()), HasSubstr("(IMPORT TABLE Orders)"));
  }
  // The refusal comes late: the store, the file and a writable cursor are opened first and then
  // released as after a failure. There is no "import 7", so no row was touched, and no status was
  // sent, so the check precedes the first stage.
  EXPECT_THAT(S->Calls, ElementsAre("open shared", "begin read in.txt", "cursor Orders rw plain", "cursor freed",
                                    "cancel read", "close"));
  EXPECT_TRUE(S->Statuses.empty());
}

}  // namespace
}  // namespace wyv
