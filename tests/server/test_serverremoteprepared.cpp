// The client's remote statement, procedure and script managers against a
// running server: an INSERT with a parameter, a procedure with output
// parameters, a script with parameters, the session's progress around
// executions that succeed and fail, a run under the debugger with its
// notifications reaching the session's events, and freeing after the
// server went away.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "engine/comms/wyvremotedb.h"
#include "engine/comms/wyvremoteprepared.h"
#include "engine/comms/wyvremotesession.h"
#include "engine/foundation/managers/wyvdbmgr.h"
#include "engine/foundation/managers/wyvenginemgr.h"
#include "engine/foundation/managers/wyvprocmgr.h"
#include "engine/foundation/managers/wyvscriptmgr.h"
#include "engine/foundation/managers/wyvstmtmgr.h"
#include "engine/foundation/values/wyvparam.h"
#include "engine/foundation/text/wyvstringslist.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/foundation/threads/wyvhandles.h"
#include "engine/foundation/wyverror.h"
#include "engine/server/wyvserverengine.h"
#include "engine/server/wyvserversession.h"
#include "tests/support/serverwire.h"
#include "tests/support/sqlsession.h"

namespace wyv::testserver {
namespace {

// Adds 1 to n into total; the line numbers are the debugger's.
constexpr char16_t SSumScript[] =
    u"SCRIPT (IN n INTEGER, OUT total INTEGER)\n"  // 1
    u"BEGIN\n"                                       // 2
    u"  DECLARE i INTEGER DEFAULT 0;\n"              // 3
    u"  SET total = 0;\n"                            // 4
    u"  WHILE i < n DO\n"                            // 5
    u"    SET i = i + 1;\n"                          // 6
    u"    SET total = total + i;\n"                  // 7
    u"  END WHILE;\n"                                // 8
    u"END";                                          // 9

// Raises on line 4.
constexpr char16_t SRaisingScript[] =
    u"SCRIPT (OUT r INTEGER)\n"           // 1
    u"BEGIN\n"                            // 2
    u"  SET r = 1;\n"                     // 3
    u"  SET r = CAST('x' AS INTEGER);\n"  // 4
    u"END";                               // 5

// Fixture in which a test body starts with a remote session that is logged in and has the shared
// database open. Statements, scripts and cursors made from Db belong to the test and must be freed
// before the body ends, because TearDown closes the database they came from.
class RemotePreparedServerTest : public WireFixture {
 protected:
  // The base SetUp has to come first, since the remote session needs the server it connects to.
  // After that the order is fixed: open, log in, then open the database.
  void SetUp() override {
    WireFixture::SetUp();
    Remote = NewRemote(*ClientEngine);
    Remote->Open(u"client:1", u"Main", u"");
    Remote->Login(AdminName, AdminPassword);
    Db = Remote->OpenDatabase(DatabaseName, ltShared);
  }
  // Undoes SetUp in reverse and lets go of the client before the base fixture is torn down. The
  // check on Remote covers a SetUp that stopped before the session existed, because gtest calls
  // TearDown then too. An exception from one of these calls would count as a failure of the test,
  // also in the test that has already closed the server.
  void TearDown() override {
    if (Remote) {
      Remote->CloseDatabase(Db);
      Remote->Logout();
      Remote->Close();
      Remote.reset();
    }
    WireFixture::TearDown();
  }
  // Prepares and executes Text once.
  void Run(std::u16string_view Text) {
    // The caller owns what PrepareStatement returns, so the statement is freed at the end of Run
    // and leaves nothing prepared on Db.
    std::unique_ptr<TWYVStatementManager> stmt(Db->PrepareStatement(Text));
    // Text must be a statement without a result: one that returns a cursor, such as a SELECT,
    // fails here.
    EXPECT_EQ(stmt->Execute(), nullptr);
  }

  // Records the debugger's notifications and completions as text:
  // "notify <line>" (" error <code>" with an exception), "completed",
  // "stopped".
  void RecordDebugEvents() {
    Remote->OnDebugNotification = [this](int32_t Line, const std::exception* E, bool) {
      std::string text = "notify " + std::to_string(Line);
      if (const auto* w = dynamic_cast<const EWYVException*>(E)) text += " error " + std::to_string(w->ErrorCode());
      DebugEvents.push_back(text);
    };
    Remote->OnDebugCompletion = [this](bool Stopped) { DebugEvents.push_back(Stopped ? "stopped" : "completed"); };
  }
  std::vector<std::string> TakeDebugEvents() {
    std::vector<std::string> taken;
    // Swapping empties the record, so each check sees only the events since the previous take, and
    // an event left unread shows up in the next one.
    taken.swap(DebugEvents);
    return taken;
  }

  std::vector<std::string> DebugEvents;
  // Declared before Remote so that it is destroyed after it: the session is created on this engine
  // and must not outlive it.
  std::unique_ptr<TWYVEngineManager> ClientEngine = TWYVEngineManager::Create();
  std::unique_ptr<TWYVRemoteSessionManager> Remote;
  // Not freed by the fixture: it is obtained from Remote and handed back through
  // Remote->CloseDatabase.
  TWYVDatabaseManager* Db = nullptr;
};

// One prepared INSERT is run three times with a new parameter value, which leaves Ids 1, 2 and 3
// for the UPDATE below.
TEST_F(RemotePreparedServerTest, AnInsertWithAParameterAnswersItsRowCountAndNoCursor) {
  Run(u"CREATE TABLE Items (Id INTEGER, Name VARCHAR(20))");
  std::unique_ptr<TWYVStatementManager> insert(Db->PrepareStatement(u"INSERT INTO Items (Id, Name) VALUES (?, 'x')"));
  ASSERT_EQ(insert->ParamValues().Count(), 1);
  // The wall time spans all three executions, so it bounds the elapsed time the statement reports
  // after the last one.
  const auto started = std::chrono::steady_clock::now();
  for (int32_t id : {1, 2, 3}) {
    insert->ParamValues().Params(0)->AsInteger(id);
    EXPECT_EQ(insert->Execute(), nullptr);
    EXPECT_EQ(insert->AffectedRowCount(), 1);
  }
  const auto wall =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  // A statement's start and end read the coarse tick, so its elapsed time
  // may be one tick more than a finer clock measured around it.
  struct timespec tick {};
  ASSERT_EQ(::clock_getres(CLOCK_MONOTONIC_COARSE, &tick), 0);
  // The tick is rounded up to whole milliseconds, so that a resolution below one millisecond still
  // allows 1: 4,000,000 ns gives 4, and 1 ns gives 1.
  const int64_t tickMs = int64_t(tick.tv_sec) * 1000 + (int64_t(tick.tv_nsec) + 999999) / 1000000;
  EXPECT_LE(int64_t(insert->ElapsedTime()), wall + tickMs);
  EXPECT_FALSE(insert->LiveResult());

  std::unique_ptr<TWYVStatementManager> update(Db->PrepareStatement(u"UPDATE Items SET Name = ? WHERE Id >= ?"));
  ASSERT_EQ(update->ParamValues().Count(), 2);
  // Parameters are numbered by the position of their "?" in the text: 0 is the new Name, 1 the
  // lower bound of Id. With the bound 2, the rows 2 and 3 change, hence the count of 2.
  update->ParamValues().Params(0)->AsString(u"y");
  update->ParamValues().Params(1)->AsInteger(2);
  EXPECT_EQ(update->Execute(), nullptr);
  EXPECT_EQ(update->AffectedRowCount(), 2);
}

TEST_F(RemotePreparedServerTest, ASelectAnswersAResultCursorReadThroughTheServer) {
  Run(u"CREATE TABLE Items (Id INTEGER, Name VARCHAR(20))");
  Run(u"INSERT INTO Items VALUES (1, 'a'), (2, NULL), (3, 'c'), (4, 'd')");
  std::unique_ptr<TWYVStatementManager> select(
      Db->PrepareStatement(u"SELECT Id * 10 AS X, Name FROM Items WHERE Id >= ? ORDER BY Id DESC"));
  ASSERT_EQ(select->ParamValues().Count(), 1);
  struct Case {
    int32_t From;
    std::vector<std::string> Rows;  // "X Name", NULL as "-"
  };
  // From 2 leaves Ids 4, 3 and 2 in descending order, each times 10. From 5 matches nothing, and
  // the answer is then an empty cursor, not a null one.
  const Case cases[] = {{2, {"40 d", "30 c", "20 -"}}, {4, {"40 d"}}, {5, {}}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.From);
    select->ParamValues().Params(0)->AsInteger(k.From);
    // The test owns the cursor. It is freed at the end of each pass, before the statement is run
    // again.
    std::unique_ptr<TWYVCursor> cursor(select->Execute());
    ASSERT_NE(cursor, nullptr);
    std::vector<std::string> rows;
    // NULL is told by the flag and not by the text, so that it cannot be mistaken for an empty
    // string.
    for (const auto& row : sqlsession::RowsOf(*cursor))
      rows.push_back(row.at(0).Text + " " + (row.at(1).Null ? std::string("-") : row.at(1).Text));
    EXPECT_EQ(rows, k.Rows);
  }
}

// Through the server as locally: a "?" inside a derived table selects by
// each run's value, and the cursor of an earlier run of the same statement
// (a result table, or a derived table's rows) keeps the rows of its run
// while a later run reads others.
TEST_F(RemotePreparedServerTest, EachRunOfADerivedTableOrAStaticResultKeepsItsOwnRows) {
  Run(u"CREATE TABLE Items (Id INTEGER, Amount INTEGER, PRIMARY KEY (Id))");
  Run(u"INSERT INTO Items VALUES (1, 10), (2, 20), (3, 30), (4, 40)");
  struct Case {
    std::u16string Query;
    int32_t First, Second;
    std::vector<std::string> FirstRows, SecondRows;
  };
  // In the first query Amount = 20 selects Id 2 and Amount = 40 selects Id 4. In the second, 30
  // keeps Ids 3 and 4 while 10 keeps all four. In the third, 25 keeps 3 and 4 and 35 only 4. The
  // two runs of a query always differ, so rows taken from the wrong run are noticed.
  const Case cases[] = {
      {u"SELECT Id FROM (SELECT Id FROM Items WHERE Amount = ?) d", 20, 40, {"2"}, {"4"}},
      {u"SELECT i.Id FROM Items i JOIN (SELECT Id FROM Items WHERE Amount >= ?) d ON d.Id = i.Id ORDER BY i.Id", 30,
       10, {"3", "4"}, {"1", "2", "3", "4"}},
      {u"SELECT i.Id FROM Items i JOIN Items j ON j.Id = i.Id WHERE i.Amount > ? ORDER BY i.Id", 25, 35, {"3", "4"},
       {"4"}},
  };
  auto idsOf = [](TWYVCursor& Cursor) {
    std::vector<std::string> ids;
    for (const auto& row : sqlsession::RowsOf(Cursor)) ids.push_back(row.at(0).Text);
    return ids;
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(ToUtf8(k.Query));
    std::unique_ptr<TWYVStatementManager> select(Db->PrepareStatement(k.Query));
    ASSERT_EQ(select->ParamValues().Count(), 1);
    select->ParamValues().Params(0)->AsInteger(k.First);
    // This cursor is left unread while the parameter changes and the statement runs again.
    std::unique_ptr<TWYVCursor> first(select->Execute());
    ASSERT_NE(first, nullptr);
    select->ParamValues().Params(0)->AsInteger(k.Second);
    std::unique_ptr<TWYVCursor> second(select->Execute());
    ASSERT_NE(second, nullptr);
    // The later cursor is read to its end first. If the runs shared their rows, the earlier cursor
    // would now show the second run's rows or none.
    EXPECT_EQ(idsOf(*second), k.SecondRows);
    EXPECT_EQ(idsOf(*first), k.FirstRows);
  }
}

TEST_F(RemotePreparedServerTest, ATableWithAComputedColumnIsReadThroughARemoteCursor) {
  Run(u"CREATE TABLE Calc (Id INTEGER, Twice INTEGER COMPUTED ALWAYS AS Id * 2, Name VARCHAR(10))");
  Run(u"INSERT INTO Calc (Id, Name) VALUES (1, 'a'), (2, 'b'), (3, NULL)");
  std::unique_ptr<TWYVCursor> table(Db->OpenTable(u"", u"Calc", false, false));
  std::vector<std::string> rows;
  for (const auto& row : sqlsession::RowsOf(*table)) {
    std::string line;
    // A space follows every value, the last one too, which is why the expected lines end in a
    // space.
    for (const auto& value : row) line += (value.Null ? std::string("-") : value.Text) + " ";
    rows.push_back(line);
  }
  const std::vector<std::string> expected{"1 2 a ", "2 4 b ", "3 6 - "};
  EXPECT_EQ(rows, expected);
  // The computed column is used both in the condition and in the result: Twice is 2, 4 and 6, the
  // condition keeps 4 and 6, and adding 1 gives 5 and 7.
  std::unique_ptr<TWYVStatementManager> select(Db->PrepareStatement(u"SELECT Twice + 1 FROM Calc WHERE Twice > 2"));
  std::unique_ptr<TWYVCursor> cursor(select->Execute());
  ASSERT_NE(cursor, nullptr);
  std::vector<std::string> result;
  for (const auto& row : sqlsession::RowsOf(*cursor)) result.push_back(row.at(0).Text);
  EXPECT_EQ(result, (std::vector<std::string>{"5", "7"}));
}

TEST_F(RemotePreparedServerTest, AProcedureAnswersItsOutputParameters) {
  Run(u"CREATE PROCEDURE AddUp (IN a INTEGER, INOUT b INTEGER, OUT c INTEGER) "
      u"BEGIN SET b = b + a; SET c = a * 10; END");
  std::unique_ptr<TWYVProcedureManager> call(Db->PrepareProcedure(u"AddUp"));
  TWYVParamValues& p = call->ParamValues();
  ASSERT_EQ(p.Count(), 3);
  EXPECT_EQ(p.Params(0)->Name(), u"a");
  EXPECT_EQ(p.Params(1)->ParamType(), ptInputOutput);
  EXPECT_EQ(p.Params(2)->ParamType(), ptOutput);
  struct Case {
    int32_t A, B, NewB, C;
  };
  // With a = 2 and b = 5 the procedure sets b to 7 and c to 20; with a = -4 and b = 1 it sets them
  // to -3 and -40.
  for (const Case& c : {Case{2, 5, 7, 20}, Case{-4, 1, -3, -40}}) {
    p.Params(0)->AsInteger(c.A);
    // The INOUT parameter holds the previous run's output after Execute, so it has to be set again
    // for each run.
    p.Params(1)->AsInteger(c.B);
    EXPECT_EQ(call->Execute(), nullptr);
    EXPECT_EQ(p.Params(1)->AsInteger(), c.NewB);
    EXPECT_EQ(p.Params(2)->AsInteger(), c.C);
  }
}

// The session's progress starts before the request and ends after its
// reply, also when the statement fails on the server; the results of the
// last good run stay.
TEST_F(RemotePreparedServerTest, ProgressIsStartedAndEndedAlsoWhenTheStatementFails) {
  Run(u"CREATE TABLE Items (Id INTEGER, PRIMARY KEY (Id))");
  Run(u"CREATE PROCEDURE Fails (IN a INTEGER) BEGIN RAISE ERROR CODE 10001 MESSAGE 'planned'; END");
  std::vector<int32_t> progress;
  Remote->OnProgress = [&](int32_t PercentDone, bool& Continue) {
    progress.push_back(PercentDone);
    Continue = true;
  };
  // The INSERT has a constant key and no parameters, so running it a second time is enough to make
  // it fail.
  std::unique_ptr<TWYVStatementManager> insert(Db->PrepareStatement(u"INSERT INTO Items VALUES (1)"));
  insert->SetWantProgress(true);
  insert->Execute();
  EXPECT_EQ(progress.front(), 0);
  EXPECT_EQ(progress.back(), 100);

  // The same row again breaks the primary key.
  progress.clear();
  // Stays 0 if nothing is raised, so an unexpected success is caught by the check after the
  // handler.
  int32_t code = 0;
  try {
    insert->Execute();
  } catch (const EWYVException& e) {
    code = e.ErrorCode();
  }
  EXPECT_NE(code, 0);
  EXPECT_EQ(progress.front(), 0);
  EXPECT_EQ(progress.back(), 100);

  std::unique_ptr<TWYVProcedureManager> call(Db->PrepareProcedure(u"Fails"));
  // The flag is set on each manager; the one set on the INSERT does not cover this call.
  call->SetWantProgress(true);
  progress.clear();
  try {
    call->Execute();
    ADD_FAILURE() << "no error";
  } catch (const EWYVException& e) {
    EXPECT_EQ(e.ErrorCode(), 10001);
  }
  EXPECT_EQ(progress.front(), 0);
  EXPECT_EQ(progress.back(), 100);
  // The handler refers to a local vector, while Remote lives on into TearDown and makes further
  // calls there. It must be removed before the vector goes.
  Remote->OnProgress = nullptr;
  // The count is still that of the first run: the failed second one has not overwritten it.
  EXPECT_EQ(insert->AffectedRowCount(), 1);
}

TEST_F(RemotePreparedServerTest, AScriptRunsWithItsParameters) {
  std::unique_ptr<TWYVScriptManager> script(Db->PrepareScript(SSumScript));
  TWYVParamValues& p = script->ParamValues();
  ASSERT_EQ(p.Count(), 2);
  EXPECT_EQ(p.Params(0)->Name(), u"n");
  EXPECT_EQ(p.Params(1)->ParamType(), ptOutput);
  struct Case {
    int32_t N, Total;
  };
  for (const Case& c : {Case{4, 10}, Case{0, 0}, Case{100, 5050}}) {
    p.Params(0)->AsInteger(c.N);
    EXPECT_EQ(script->Execute(), nullptr);
    EXPECT_EQ(p.Params(1)->AsInteger(), c.Total);
  }
}

// Breakpoint, stepping, the variables of the paused run and its result; the
// notifications (9004) and the end (9005) arrive during the debugger's
// requests and reach the session's events; the progress Debug starts ends
// with GetDebugCursor.
TEST_F(RemotePreparedServerTest, ADebugRunIsSteeredAndReportedThroughTheSession) {
  RecordDebugEvents();
  std::vector<int32_t> progress;
  Remote->OnProgress = [&](int32_t PercentDone, bool& Continue) {
    progress.push_back(PercentDone);
    Continue = true;
  };
  std::unique_ptr<TWYVScriptManager> script(Db->PrepareScript(SSumScript));
  // The cast gives access to DebugProgressRunning, which is asked of the remote class; a database
  // opened through a remote session prepares its scripts as that class.
  auto& remote = static_cast<TWYVRemoteScriptManager&>(*script);
  // With n = 2 the loop runs twice, enough to stop in the first pass and step into the second.
  script->ParamValues().Params(0)->AsInteger(2);
  EXPECT_TRUE(script->SetBreakpoint(4));
  EXPECT_TRUE(script->BreakpointSet(4));
  EXPECT_TRUE(script->RemoveBreakpoint(4));
  EXPECT_FALSE(script->BreakpointSet(4));
  EXPECT_FALSE(script->SetBreakpoint(3));  // a declaration takes none
  ASSERT_TRUE(script->SetBreakpoint(7));

  script->SetWantDebug(true);
  script->SetWantProgress(true);
  script->Debug();
  EXPECT_EQ(TakeDebugEvents(), std::vector<std::string>{"notify 7"});
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), 0);
  // The run is only paused, so the progress that Debug started has not been ended yet.
  EXPECT_NE(progress.back(), 100);
  EXPECT_TRUE(remote.DebugProgressRunning());

  TWYVStringsList names;
  script->GetVariableNames(names);
  // The list holds the declared variable only; the parameters n and total are not in it.
  ASSERT_EQ(names.Count(), 1);
  EXPECT_EQ(names.Strings(0), u"i");
  TWYVVariableData data = script->GetVariableData(u"i");
  EXPECT_EQ(data.Name, u"i");
  EXPECT_EQ(data.VariableType, 0);
  // This is the line of the declaration, not the line the run is paused on.
  EXPECT_EQ(data.Line, 3);
  EXPECT_FALSE(data.DataType.empty());
  EXPECT_EQ(data.Value, u"1");
  // An unknown name is answered with type -1 and raises no error.
  EXPECT_EQ(script->GetVariableData(u"nothing").VariableType, -1);

  script->StepOver();
  EXPECT_EQ(TakeDebugEvents(), std::vector<std::string>{"notify 5"});
  script->StepOver();
  EXPECT_EQ(TakeDebugEvents(), std::vector<std::string>{"notify 6"});
  script->StepInto();
  EXPECT_EQ(TakeDebugEvents(), std::vector<std::string>{"notify 7"});
  script->Resume();
  EXPECT_EQ(TakeDebugEvents(), std::vector<std::string>{"completed"});

  // The script has no result cursor, but the call is still needed: it ends the progress checked
  // below.
  EXPECT_EQ(script->GetDebugCursor(), nullptr);
  EXPECT_EQ(script->ParamValues().Params(1)->AsInteger(), 3);
  EXPECT_EQ(progress.back(), 100);
  EXPECT_FALSE(remote.DebugProgressRunning());
  Remote->OnProgress = nullptr;

  // The run is over: the debugger refuses to steer it.
  try {
    script->StepOver();
    ADD_FAILURE() << "no error";
  } catch (const EWYVException& e) {
    EXPECT_EQ(e.ErrorCode(), 701);
  }
}

TEST_F(RemotePreparedServerTest, AnExceptionPausesTheDebugRunOnlyWhenWanted) {
  RecordDebugEvents();
  struct Case {
    bool Wanted;
    std::vector<std::string> AtDebug;
    std::vector<std::string> AtResume;  // empty: the run is already over
  };
  const Case cases[] = {
      {false, {"notify 4 error", "stopped"}, {}},
      {true, {"notify 4 error"}, {"stopped"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Wanted);
    std::unique_ptr<TWYVScriptManager> script(Db->PrepareScript(SRaisingScript));
    script->SetWantDebug(true);
    script->SetWantDebugExceptions(c.Wanted);
    script->Debug();
    std::vector<std::string> atDebug = TakeDebugEvents();
    // Must be an ASSERT, because the elements are accessed by index below.
    ASSERT_EQ(atDebug.size(), c.AtDebug.size());
    // rfind with position 0 succeeds only if the text starts with the prefix. The error code
    // itself is left open, except that the next check requires it to be other than 0.
    EXPECT_EQ(atDebug[0].rfind("notify 4 error ", 0), 0u) << atDebug[0];
    EXPECT_NE(atDebug[0], "notify 4 error 0");
    if (c.AtDebug.size() > 1) {
      EXPECT_EQ(atDebug[1], c.AtDebug[1]);
    }
    // A run that is already over is not resumed, since the debugger raises an error for that.
    if (!c.AtResume.empty()) {
      script->Resume();
      EXPECT_EQ(TakeDebugEvents(), c.AtResume);
    }
  }
}

// The server's progress, status and log callbacks reach the session's
// events, each only when its flag asked for it.
TEST_F(RemotePreparedServerTest, ProgressStatusAndLogCallbacksReachTheSessionWhenWanted) {
  // A single prepared script serves all the cases, so switching a flag off again after it was on
  // is covered as well.
  std::unique_ptr<TWYVScriptManager> script(Db->PrepareScript(
      u"SCRIPT BEGIN SET LOG MESSAGE TO 'a log line'; SET STATUS MESSAGE TO 'a status line'; END"));
  std::vector<int32_t> progress;
  std::vector<std::u16string> status;
  std::vector<std::u16string> log;
  Remote->OnProgress = [&](int32_t PercentDone, bool& Continue) {
    progress.push_back(PercentDone);
    Continue = true;
  };
  Remote->OnStatusMessage = [&](std::u16string_view Msg) { status.emplace_back(Msg); };
  Remote->OnLogMessage = [&](std::u16string_view Msg) { log.emplace_back(Msg); };
  struct Case {
    bool Progress, Status, Log;
  };
  for (const Case& c : {Case{false, false, false}, Case{false, true, false}, Case{false, false, true},
                        Case{true, true, true}}) {
    SCOPED_TRACE(std::to_string(c.Progress) + std::to_string(c.Status) + std::to_string(c.Log));
    progress.clear();
    status.clear();
    log.clear();
    script->SetWantProgress(c.Progress);
    script->SetWantStatusMessages(c.Status);
    script->SetWantLogMessages(c.Log);
    EXPECT_EQ(script->Execute(), nullptr);
    EXPECT_EQ(log, c.Log ? std::vector<std::u16string>{u"a log line"} : std::vector<std::u16string>{});
    // Counts the script's own line and tolerates other status messages beside it, whereas the log
    // has to match exactly. Without the flag no status message may arrive at all.
    EXPECT_EQ(std::count(status.begin(), status.end(), u"a status line"), c.Status ? 1 : 0);
    if (!c.Status) {
      EXPECT_TRUE(status.empty());
    }
    if (c.Progress) {
      // The session's start and end around the server's own reports.
      ASSERT_GE(progress.size(), 3u);
      EXPECT_EQ(progress.front(), 0);
      EXPECT_EQ(progress.back(), 100);
    } else {
      EXPECT_TRUE(progress.empty());
    }
  }
  // The three handlers refer to locals of this test and must be gone before TearDown uses the
  // session again.
  Remote->OnProgress = nullptr;
  Remote->OnStatusMessage = nullptr;
  Remote->OnLogMessage = nullptr;
}

TEST_F(RemotePreparedServerTest, FreeingAfterTheServerWentAwayRaisesNothing) {
  Run(u"CREATE TABLE Items (Id INTEGER)");
  // A raw pointer, because the delete itself is what is tested below.
  TWYVStatementManager* stmt = Db->PrepareStatement(u"INSERT INTO Items VALUES (1)");
  stmt->Execute();
  // The server closes while the client still holds its session, its database and this statement.
  Engine->Close();
  EXPECT_NO_THROW(delete stmt);
  // The statement has left the client's own list even though the server could not be told.
  EXPECT_EQ(Db->StatementManagers().Count(), 0);
}

// A statement freed on the client is gone on the server: its handle is
// unknown there afterwards, while the database stays usable.
TEST_F(RemotePreparedServerTest, FreeingReleasesTheServersStatement) {
  Run(u"CREATE TABLE Items (Id INTEGER)");
  // Together with the one inside Run, four statements are prepared and freed; any that stayed on
  // the server would be counted below.
  for (int32_t i = 0; i < 3; ++i) {
    std::unique_ptr<TWYVStatementManager> stmt(Db->PrepareStatement(u"INSERT INTO Items VALUES (1)"));
    stmt->Execute();
  }
  // Looks up the server's side of this client's session by its handle. The session comes back
  // locked and must be released with Unlock.
  TWYVServerUserSessionManager* session = Engine->AcquireServerSession(Remote->ServerHandle(), true);
  ASSERT_NE(session, nullptr);
  int32_t statements = 0;
  int32_t handle = 0;
  TWYVHandleObject* obj = nullptr;
  TWYVHandleObjects& table = session->DatabaseManagers();
  // NextObject moves handle and obj on to the next entry, starting from handle 0, and returns
  // false after the last. The objects stay owned by the session.
  while (table.NextObject(handle, obj))
    statements += static_cast<TWYVDatabaseManager*>(obj)->StatementManagers().Count();
  // Released before TearDown, which closes the database and logs out this same session through the
  // server.
  session->Unlock();
  EXPECT_EQ(statements, 0);
}

}  // namespace
}  // namespace wyv::testserver
