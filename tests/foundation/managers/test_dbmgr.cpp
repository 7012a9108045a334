/*
 * Runs the database, session and prepared-statement managers through small fakes whose overrides
 * do next to nothing, so the results come from the base classes. Objects put in a manager's tables
 * record their label in a shared vector when they are freed, and the tests compare that vector
 * with the expected order. The last test covers the prepared managers, whose parameter list exists
 * only after Init.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/managers/wyvdbmgr.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/values/wyvparam.h"
#include "engine/foundation/managers/wyvprocmgr.h"
#include "engine/foundation/managers/wyvscriptmgr.h"
#include "engine/foundation/managers/wyvstmtmgr.h"
#include "engine/foundation/text/wyvstringslist.h"
#include "tests/foundation/sessiontestsupport.h"

using namespace wyv;
using wyv::testsession::TLoggedObject;

namespace {

// The overrides return null or do nothing; the object tables and the open state under test belong
// to the base class.
class TFakeDatabase : public TWYVDatabaseManager {
 public:
  TWYVCursor* OpenTable(std::u16string_view, std::u16string_view, bool, bool) override { return nullptr; }
  TWYVStatementManager* PrepareStatement(std::u16string_view) override { return nullptr; }
  TWYVProcedureManager* PrepareProcedure(std::u16string_view) override { return nullptr; }
  TWYVScriptManager* PrepareScript(std::u16string_view) override { return nullptr; }
  void StartTransaction(const std::vector<std::u16string>&, int32_t) override {}
  void Commit(bool, bool) override {}
  void Rollback() override {}
};

// The parameter list is ANSI here and Unicode in the procedure fake, so a test can tell that Init
// takes the list from the subclass.
class TFakeStatement : public TWYVStatementManager {
 public:
  std::unique_ptr<TWYVParamValues> CreateParamValues() override { return std::make_unique<TWYVParamValues>(csAnsi); }
  uint32_t GetElapsedTime() override { return 0; }
  TWYVCursor* Execute() override { return nullptr; }
  bool GetLiveResult() override { return false; }
  std::u16string GetExecutionPlan() override { return {}; }
  int32_t GetAffectedRowCount() override { return 0; }
  bool GetStmtResult() override { return false; }
};

class TFakeProcedure : public TWYVProcedureManager {
 public:
  std::unique_ptr<TWYVParamValues> CreateParamValues() override { return std::make_unique<TWYVParamValues>(csUnicode); }
  uint32_t GetElapsedTime() override { return 0; }
  TWYVCursor* Execute() override { return nullptr; }
};

// The debugging calls are inert. GetVariableNames adds a single name, which the last test counts.
class TFakeScript : public TWYVScriptManager {
 public:
  std::unique_ptr<TWYVParamValues> CreateParamValues() override { return std::make_unique<TWYVParamValues>(csUnicode); }
  uint32_t GetElapsedTime() override { return 0; }
  TWYVCursor* Execute() override { return nullptr; }
  bool SetBreakpoint(int32_t) override { return true; }
  bool BreakpointSet(int32_t) override { return false; }
  bool RemoveBreakpoint(int32_t) override { return true; }
  void Debug() override {}
  TWYVCursor* GetDebugCursor() override { return nullptr; }
  void Pause() override {}
  void StepOver() override {}
  void StepInto() override {}
  void Resume() override {}
  void Stop() override {}
  void GetVariableNames(TWYVStringsList& VariableNames) override { VariableNames.Add(u"x"); }
  TWYVVariableData GetVariableData(std::u16string_view) override { return {}; }
};

}  // namespace

TEST(DatabaseManager, TablesAndOpenClose) {
  TFakeDatabase db;
  // Each kind of object has its own table with its own size limit.
  EXPECT_EQ(db.Cursors().MaximumSize(), 4096);
  EXPECT_EQ(db.StatementManagers().MaximumSize(), 2048);
  EXPECT_EQ(db.ProcedureManagers().MaximumSize(), 1024);
  EXPECT_EQ(db.ScriptManagers().MaximumSize(), 2048);
  EXPECT_FALSE(db.Cursors().ObjectsAreLockable());
  EXPECT_FALSE(db.Opened());
  db.Open(ltShared);
  EXPECT_TRUE(db.Opened());
}

// The objects are added in a different order from the one in which they must go: the script is
// added fourth but freed first. Within one table the order of adding holds, so cursor1 goes before
// cursor2.
TEST(DatabaseManager, CloseFreesScriptsFirstAndCursorsLast) {
  std::vector<std::string> freed;
  TFakeDatabase db;
  db.Open(ltShared);
  // The tables own what they are given, so the test deletes nothing itself.
  db.Cursors().AddObject(new TLoggedObject(freed, "cursor1"), false);
  db.Cursors().AddObject(new TLoggedObject(freed, "cursor2"), false);
  db.StatementManagers().AddObject(new TLoggedObject(freed, "statement"), false);
  db.ScriptManagers().AddObject(new TLoggedObject(freed, "script"), false);
  db.ProcedureManagers().AddObject(new TLoggedObject(freed, "procedure"), false);
  db.Close(false);
  EXPECT_FALSE(db.Opened());
  EXPECT_EQ(freed, (std::vector<std::string>{"script", "procedure", "statement", "cursor1", "cursor2"}));
  // Close empties the table as well as freeing its objects.
  EXPECT_EQ(db.Cursors().Count(), 0);
}

// The database is neither opened nor closed here, so the destructor alone must free the objects,
// again with the script before the cursor.
TEST(DatabaseManager, DestructionFreesWhatIsStillRegistered) {
  // Declared outside the block because the objects write to it while the database is being
  // destroyed, and it is read after that.
  std::vector<std::string> freed;
  {
    TFakeDatabase db;
    db.Cursors().AddObject(new TLoggedObject(freed, "cursor"), false);
    db.ScriptManagers().AddObject(new TLoggedObject(freed, "script"), false);
  }
  EXPECT_EQ(freed, (std::vector<std::string>{"script", "cursor"}));
}

// A session follows the same order as a database and then frees its database managers. The
// database is added first and goes last, after the session's own cursors.
TEST(SessionManagerTables, DestructionOrder) {
  std::vector<std::string> freed;
  {
    wyv::testsession::TFakeSession s;  // holds its store in the store table
    s.DatabaseManagers().AddObject(new TLoggedObject(freed, "database"), false);
    s.Cursors().AddObject(new TLoggedObject(freed, "cursor"), false);
    s.ScriptManagers().AddObject(new TLoggedObject(freed, "script"), false);
    s.StatementManagers().AddObject(new TLoggedObject(freed, "statement"), false);
    s.ProcedureManagers().AddObject(new TLoggedObject(freed, "procedure"), false);
  }
  EXPECT_EQ(freed, (std::vector<std::string>{"script", "procedure", "statement", "cursor", "database"}));
}

TEST(PreparedManagers, SwitchDefaultsAndTheParameterListOfTheSubclass) {
  TFakeStatement stmt;
  EXPECT_FALSE(stmt.Initialized());
  // Before Init there is no parameter list, and asking for it raises an error instead of returning
  // an empty one.
  EXPECT_THROW(stmt.ParamValues(), EWYVGeneralException);
  stmt.Init();
  EXPECT_EQ(stmt.ParamValues().CharacterSet(), csAnsi);
  // Of the statement switches checked here, only the live result is on by default.
  EXPECT_TRUE(stmt.WantLiveResult());
  EXPECT_FALSE(stmt.WantConstrained());
  EXPECT_FALSE(stmt.WantExecutionPlan());
  EXPECT_FALSE(stmt.WantProgress());
  EXPECT_FALSE(stmt.WantStatusMessages());
  EXPECT_FALSE(stmt.WantLogMessages());

  TFakeProcedure proc;
  proc.Init();
  // The character set differs from the statement's because each list comes from its own
  // CreateParamValues.
  EXPECT_EQ(proc.ParamValues().CharacterSet(), csUnicode);
  EXPECT_FALSE(proc.WantProgress() || proc.WantStatusMessages() || proc.WantLogMessages());

  TFakeScript script;
  script.Init();
  EXPECT_FALSE(script.WantProgress() || script.WantStatusMessages() || script.WantLogMessages() ||
               script.WantDebug() || script.WantDebugExceptions());
  // The reference is taken before the second Init and its address compared afterwards. A new list
  // would leave callers holding a reference to a freed one and would lose the values already set.
  TWYVParamValues& params = script.ParamValues();
  script.Init();  // a second Init keeps the list
  EXPECT_EQ(&params, &script.ParamValues());
  TWYVStringsList names;
  script.GetVariableNames(names);
  EXPECT_EQ(names.Count(), 1);
}
