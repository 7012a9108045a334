// The script debugger on a real database: debug sessions written as tables
// of steps and the notifications each step brings (breakpoints, Pause
// while running, StepOver, StepInto, Resume to the end, Stop while paused
// and the 701 of later calls, an exception with and without
// WantDebugExceptions, Debug called again while paused, the manager reset by
// its database or freed while paused, a breakpoint set while running, the
// return cursor of a debug run), and the variables' texts read while paused
// (and not read while the script runs). The
// notifications arrive on the debugger's thread and are collected under a
// lock; every wait has a time-out.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/foundation/managers/wyvscriptmgr.h"
#include "engine/foundation/text/wyvstringslist.h"
#include "engine/foundation/values/wyvparam.h"
#include "engine/foundation/wyverror.h"
#include "engine/local/managers/statements/wyvlocalscriptmgr.h"
#include "tests/managers/querytestsupport.h"
#include "tests/support/sessions.h"

namespace wyv {
namespace {

using querytest::QueryFixture;

// The debugger's notifications as texts: "pause <line>" (a pause),
// "raised <line>" (a pause at a statement that raised), "error <line>" (the
// failure that ended the run, not paused on), "completed" and "stopped".
class TDebugLog {
 public:
  void Attach(TWYVSessionManager& Session) {
    Session.OnDebugNotification = [this](int32_t Line, const std::exception* Exception, bool PauseOnException) {
      std::string text = Exception == nullptr ? "pause" : PauseOnException ? "raised" : "error";
      Add(text + " " + std::to_string(Line));
    };
    Session.OnDebugCompletion = [this](bool Stopped) { Add(Stopped ? "stopped" : "completed"); };
  }

  // Waits until Count notifications arrived in all; false on time-out.
  bool WaitFor(size_t Count) {
    std::unique_lock<std::mutex> lock(FLock);
    return FChanged.wait_for(lock, std::chrono::seconds(60), [&] { return FEvents.size() >= Count; });
  }

  std::vector<std::string> Since(size_t First) {
    std::lock_guard<std::mutex> lock(FLock);
    return std::vector<std::string>(FEvents.begin() + std::ptrdiff_t(std::min(First, FEvents.size())),
                                    FEvents.end());
  }

  size_t Count() {
    std::lock_guard<std::mutex> lock(FLock);
    return FEvents.size();
  }

 private:
  void Add(std::string Text) {
    std::lock_guard<std::mutex> lock(FLock);
    FEvents.push_back(std::move(Text));
    FChanged.notify_all();
  }

  std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<std::string> FEvents;
};

enum class TAction { Debug, Pause, StepOver, StepInto, Resume, Stop, Reset, Free };

struct TStep {
  TAction Action;
  // The notifications that follow the step (before the next one).
  std::vector<std::string> Expected;
};

const char* ActionName(TAction Action) {
  switch (Action) {
    case TAction::Debug: return "Debug";
    case TAction::Pause: return "Pause";
    case TAction::StepOver: return "StepOver";
    case TAction::StepInto: return "StepInto";
    case TAction::Resume: return "Resume";
    case TAction::Stop: return "Stop";
    case TAction::Reset: return "Reset";
    case TAction::Free: return "Free";
  }
  return "?";
}

// Counts to n, adding each i to total; a breakpoint line is set per session.
constexpr char16_t SCountScript[] =
    u"SCRIPT (IN n INTEGER, OUT total INTEGER)\n"  // 1
    u"BEGIN\n"                                       // 2
    u"  DECLARE i INTEGER DEFAULT 0;\n"              // 3
    u"  SET total = 0;\n"                            // 4
    u"  WHILE i < n DO\n"                            // 5
    u"    SET i = i + 1;\n"                          // 6
    u"    SET total = total + i;\n"                  // 7
    u"  END WHILE;\n"                                // 8
    u"  IF total > 5 THEN\n"                         // 9
    u"    SET total = total * 10;\n"                 // 10
    u"  END IF;\n"                                   // 11
    u"END";                                          // 12

// Runs until stopped; every statement stands on line 4.
constexpr char16_t SEndlessScript[] =
    u"SCRIPT (OUT i INTEGER)\n"
    u"BEGIN\n"
    u"  -- forever\n"
    u"  SET i = 0; WHILE 1 = 1 DO SET i = i + 1; END WHILE;\n"
    u"END";

// Fails on line 6, inside a LOOP (which the failure passes on its way out).
constexpr char16_t SFailingScript[] =
    u"SCRIPT (OUT r INTEGER)\n"                  // 1
    u"BEGIN\n"                                   // 2
    u"  SET r = 1;\n"                            // 3
    u"  LOOP\n"                                  // 4
    u"    SET r = r + 1;\n"                      // 5
    u"    SET r = CAST('x' AS INTEGER);\n"       // 6
    u"  END LOOP;\n"                             // 7
    u"END";                                      // 8

class ScriptDebuggerTest : public QueryFixture {
 protected:
  void SetUp() override {
    QueryFixture::SetUp();
    Log.Attach(*Session);
  }

  std::unique_ptr<TWYVScriptManager> Prepare(std::u16string_view Text) {
    return std::unique_ptr<TWYVScriptManager>(Db->PrepareScript(Text));
  }

  static TWYVParamValue& Param(TWYVPreparedManager& Manager, int32_t Index) {
    TWYVParamValue* param = Manager.ParamValues().Params(Index);
    if (param == nullptr) throw EWYVGeneralException(u"no parameter there");
    return *param;
  }

  // Takes each step and compares the notifications that follow it.
  void RunSession(std::unique_ptr<TWYVScriptManager>& Script, const std::vector<TStep>& Steps) {
    for (size_t i = 0; i < Steps.size(); ++i) {
      const TStep& step = Steps[i];
      SCOPED_TRACE(std::to_string(i) + " " + ActionName(step.Action));
      const size_t before = Log.Count();
      switch (step.Action) {
        case TAction::Debug: Script->Debug(); break;
        case TAction::Pause: Script->Pause(); break;
        case TAction::StepOver: Script->StepOver(); break;
        case TAction::StepInto: Script->StepInto(); break;
        case TAction::Resume: Script->Resume(); break;
        case TAction::Stop: Script->Stop(); break;
        // The database manager lets go of its prepared objects.
        case TAction::Reset: Db->ResetManagers(); break;
        case TAction::Free: Script.reset(); break;
      }
      ASSERT_TRUE(Log.WaitFor(before + step.Expected.size())) << "waited for " << step.Expected.size();
      EXPECT_EQ(Log.Since(before), step.Expected);
    }
  }

  static void ExpectNotActive(TWYVScriptManager& Script) {
    try {
      Script.Pause();
      ADD_FAILURE() << "Pause after the run";
    } catch (const EWYVException& e) {
      EXPECT_EQ(e.ErrorCode(), 701);
      EXPECT_EQ(U8(e.ErrorMsg()), "Debugger error (Debugger not active)");
    }
  }

  TDebugLog Log;
};

TEST_F(ScriptDebuggerTest, BreakpointsStepsAndResumeToTheEnd) {
  std::unique_ptr<TWYVScriptManager> script = Prepare(SCountScript);
  Param(*script, 0).AsInteger(2);
  ASSERT_TRUE(script->SetBreakpoint(7));
  RunSession(script, {
                         {TAction::Debug, {"pause 7"}},
                         // The WHILE condition is the next notified statement.
                         {TAction::StepOver, {"pause 5"}},
                         {TAction::StepOver, {"pause 6"}},
                         {TAction::StepInto, {"pause 7"}},
                         {TAction::Resume, {"completed"}},
                     });
  // GetDebugCursor waits for the thread's end: the results are there.
  EXPECT_EQ(script->GetDebugCursor(), nullptr);
  EXPECT_EQ(Param(*script, 1).AsInteger(), 3);
  ExpectNotActive(*script);
  // A second run without breakpoints goes straight through.
  ASSERT_TRUE(script->RemoveBreakpoint(7));
  Param(*script, 0).AsInteger(3);
  RunSession(script, {{TAction::Debug, {"completed"}}});
  EXPECT_EQ(script->GetDebugCursor(), nullptr);
  EXPECT_EQ(Param(*script, 1).AsInteger(), 60);
}

TEST_F(ScriptDebuggerTest, PauseWhileRunningThenStopWhilePaused) {
  std::unique_ptr<TWYVScriptManager> script = Prepare(SEndlessScript);
  RunSession(script, {
                         {TAction::Debug, {}},
                         {TAction::Pause, {"pause 4"}},
                         {TAction::StepOver, {"pause 4"}},
                         // Stop returns once the thread ended.
                         {TAction::Stop, {"stopped"}},
                     });
  ExpectNotActive(*script);
  TWYVStringsList names;
  EXPECT_THROW(script->GetVariableNames(names), EWYVException);
  // Stopped runs hand over no cursor; the script can be debugged again.
  EXPECT_EQ(script->GetDebugCursor(), nullptr);
  RunSession(script, {{TAction::Debug, {}}, {TAction::Pause, {"pause 4"}}, {TAction::Resume, {}},
                      {TAction::Pause, {"pause 4"}}, {TAction::Stop, {"stopped"}}});
}

TEST_F(ScriptDebuggerTest, AnExceptionEndsTheRunOrPausesWhereItHappened) {
  std::unique_ptr<TWYVScriptManager> script = Prepare(SFailingScript);
  // Told once the run is over, without a pause, at the statement that
  // raised (the conversion error has no place of its own).
  RunSession(script, {{TAction::Debug, {"error 6", "stopped"}}});
  ExpectNotActive(*script);
  // Paused at the failing statement only (not again at the LOOP it leaves);
  // going on ends the run as stopped.
  script->SetWantDebugExceptions(true);
  RunSession(script, {{TAction::Debug, {"raised 6"}}, {TAction::Resume, {"stopped"}}});
  RunSession(script, {{TAction::Debug, {"raised 6"}}, {TAction::StepOver, {"stopped"}}});
  // A breakpoint before the failure pauses first.
  ASSERT_TRUE(script->SetBreakpoint(5));
  RunSession(script, {{TAction::Debug, {"pause 5"}},
                      {TAction::StepOver, {"pause 6"}},
                      {TAction::StepOver, {"raised 6"}},
                      {TAction::Stop, {"stopped"}}});
}

TEST_F(ScriptDebuggerTest, DebugAgainResetOrFreeWhilePausedStopTheRunFirst) {
  std::unique_ptr<TWYVScriptManager> script = Prepare(SCountScript);
  Param(*script, 0).AsInteger(5);
  ASSERT_TRUE(script->SetBreakpoint(6));
  RunSession(script, {
                         {TAction::Debug, {"pause 6"}},
                         // The paused run ends as stopped before the new one starts.
                         {TAction::Debug, {"stopped", "pause 6"}},
                         {TAction::Resume, {"pause 6"}},
                         {TAction::Reset, {"stopped"}},
                     });
  ExpectNotActive(*script);
  EXPECT_THROW(script->Debug(), EWYVException);
  dynamic_cast<TWYVLocalScriptManager&>(*script).Prepare(SCountScript);
  Param(*script, 0).AsInteger(5);
  ASSERT_TRUE(script->SetBreakpoint(6));
  RunSession(script, {
                         {TAction::Debug, {"pause 6"}},
                         {TAction::Free, {"stopped"}},
                     });
  EXPECT_EQ(script, nullptr);
  EXPECT_EQ(Session->ScriptManagers().Count(), 0);
}

TEST_F(ScriptDebuggerTest, ABreakpointSetWhileRunningIsMet) {
  // The breakpoint stands on the loop's body, which runs again and again
  // however far the run got before it was set.
  std::unique_ptr<TWYVScriptManager> script = Prepare(
      u"SCRIPT (OUT i INTEGER)\nBEGIN\n  SET i = 0;\n  WHILE 1 = 1 DO\n    SET i = i + 1;\n  END WHILE;\nEND");
  script->Debug();
  ASSERT_TRUE(script->SetBreakpoint(5));
  ASSERT_TRUE(Log.WaitFor(1));
  EXPECT_EQ(Log.Since(0), (std::vector<std::string>{"pause 5"}));
  ASSERT_TRUE(script->RemoveBreakpoint(5));
  script->Resume();
  script->Stop();
  EXPECT_EQ(Log.Since(1), (std::vector<std::string>{"stopped"}));
}

TEST_F(ScriptDebuggerTest, ADebugRunHandsOverItsReturnCursorOnce) {
  Run(u"CREATE TABLE Orders (Id INTEGER, PRIMARY KEY (Id))");
  Insert(u"Orders", {{u"1"}, {u"2"}, {u"3"}});
  std::unique_ptr<TWYVScriptManager> script =
      Prepare(u"SCRIPT (IN m INTEGER)\nBEGIN\n  DECLARE c INSENSITIVE CURSOR WITH RETURN FOR s; DECLARE k INTEGER;\n"
              u"  PREPARE s FROM 'SELECT Id FROM Orders WHERE Id >= ? ORDER BY Id';\n  OPEN c USING m;\n"
              u"  SET k = 1;\nEND");
  Param(*script, 0).AsInteger(2);
  ASSERT_TRUE(script->SetBreakpoint(6));
  RunSession(script, {{TAction::Debug, {"pause 6"}}});
  // Not while the run is active.
  EXPECT_EQ(script->GetDebugCursor(), nullptr);
  RunSession(script, {{TAction::Resume, {"completed"}}});
  std::unique_ptr<TWYVCursor> cursor(script->GetDebugCursor());
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(Rows(*cursor), (std::vector<std::string>{"2", "3"}));
  EXPECT_EQ(script->GetDebugCursor(), nullptr);
  cursor.reset();
  // A run stopped after the cursor was opened hands over none.
  RunSession(script, {{TAction::Debug, {"pause 6"}}, {TAction::Stop, {"stopped"}}});
  EXPECT_EQ(script->GetDebugCursor(), nullptr);
  // Execute while a debug run is paused stops that run first.
  RunSession(script, {{TAction::Debug, {"pause 6"}}});
  cursor.reset(script->Execute());
  EXPECT_EQ(Log.Since(Log.Count() - 1), (std::vector<std::string>{"stopped"}));
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(Rows(*cursor), (std::vector<std::string>{"2", "3"}));
  ExpectNotActive(*script);
}

// ---- Variables ---------------------------------------------------------------------------------------

constexpr char16_t SVariablesScript[] =
    u"SCRIPT (IN n INTEGER)\n"                              // 1
    u"BEGIN\n"                                              // 2
    u"  DECLARE v INTEGER;\n"                               // 3
    u"  DECLARE w VARCHAR(20) DEFAULT 'abc';\n"             // 4
    u"  DECLARE a INTEGER ARRAY [5];\n"                     // 5
    u"  DECLARE c INSENSITIVE CURSOR FOR s;\n"              // 6
    u"  DECLARE d CURSOR FOR t;\n"                          // 7
    u"  DECLARE e CURSOR FOR u;\n"                          // 8
    u"  DECLARE st STATEMENT;\n"                            // 9
    u"  DECLARE un STATEMENT;\n"                            // 10
    u"  SET a[1] = 1; SET a[3] = 3;\n"                      // 11
    u"  PREPARE s FROM 'SELECT Id FROM Orders';\n"          // 12
    u"  OPEN c;\n"                                          // 13
    u"  PREPARE t FROM 'SELECT Id FROM Orders WHERE Id > 1';\n"  // 14
    u"  PREPARE st FROM 'SELECT Id\r\nFROM Orders';\n"      // 15, 16
    u"  SET v = n;\n"                                       // 17
    u"END";                                                 // 18

struct TVariableCase {
  std::u16string Asked;
  std::string Name;
  int32_t Type;
  int32_t Line;
  int32_t Column;
  std::string DataType;
  int32_t Count;
  std::string Value;
};

TEST_F(ScriptDebuggerTest, VariablesAreReadAsTextWhilePaused) {
  Run(u"CREATE TABLE Orders (Id INTEGER, PRIMARY KEY (Id))");
  Insert(u"Orders", {{u"1"}, {u"2"}, {u"3"}, {u"4"}});
  std::unique_ptr<TWYVScriptManager> script = Prepare(SVariablesScript);
  Param(*script, 0).AsInteger(9);
  ASSERT_TRUE(script->SetBreakpoint(17));
  // While the script runs (before the pause), nothing is read.
  script->Debug();
  ASSERT_TRUE(Log.WaitFor(1));
  ASSERT_EQ(Log.Since(0), (std::vector<std::string>{"pause 17"}));

  TWYVStringsList names;
  script->GetVariableNames(names);
  std::vector<std::string> listed;
  for (int32_t i = 0; i < names.Count(); ++i) listed.push_back(U8(names.Strings(i)));
  EXPECT_EQ(listed, (std::vector<std::string>{"v", "w", "a", "c", "s", "d", "t", "e", "u", "st", "un"}));

  const std::vector<TVariableCase> cases = {
      {u"v", "v", 0, 3, 11, "INTEGER", 0, "NULL"},
      {u"W", "w", 0, 4, 11, "VARCHAR(20)", 0, "abc"},
      {u"a", "a", 1, 5, 11, "INTEGER", 3, "[1, NULL, 3]"},
      {u"c", "c", 3, 6, 11, "", 4, "Sensitive=FALSE, BOF=TRUE, EOF=FALSE"},
      {u"s", "s", 4, 6, 36, "", 4, "SELECT Id FROM Orders"},
      {u"d", "d", 3, 7, 11, "", 0, "Not Open"},
      {u"e", "e", 3, 8, 11, "", 0, "Not Prepared"},
      {u"u", "u", 4, 8, 24, "", 0, "Not Prepared"},
      {u"st", "st", 4, 9, 11, "", 0, "SELECT Id FROM Orders"},
      {u"un", "un", 4, 10, 11, "", 0, "Not Prepared"},
      {u"n", "", -1, 0, 0, "", 0, ""},
      {u"nothing", "", -1, 0, 0, "", 0, ""},
  };
  for (const TVariableCase& c : cases) {
    SCOPED_TRACE(U8(c.Asked));
    const TWYVVariableData data = script->GetVariableData(c.Asked);
    EXPECT_EQ(U8(data.Name), c.Name);
    EXPECT_EQ(data.VariableType, c.Type);
    EXPECT_EQ(data.Line, c.Line);
    EXPECT_EQ(data.Column, c.Column);
    EXPECT_EQ(U8(data.DataType), c.DataType);
    EXPECT_EQ(data.Count, c.Count);
    EXPECT_EQ(U8(data.Value), c.Value);
  }

  // Running again, the variables are not read; once paused they are.
  script->Resume();
  ASSERT_TRUE(Log.WaitFor(2));
  EXPECT_EQ(Log.Since(1), (std::vector<std::string>{"completed"}));
  EXPECT_EQ(script->GetVariableData(u"v").VariableType, -1);
}

TEST_F(ScriptDebuggerTest, VariablesOfARunningScriptAreNotRead) {
  std::unique_ptr<TWYVScriptManager> script =
      Prepare(u"SCRIPT BEGIN DECLARE k INTEGER DEFAULT 0; WHILE 1 = 1 DO SET k = k + 1; END WHILE; END");
  script->Debug();
  for (int32_t i = 0; i < 200; ++i) {
    const TWYVVariableData data = script->GetVariableData(u"k");
    ASSERT_EQ(data.VariableType, -1);
    ASSERT_TRUE(data.Value.empty());
  }
  TWYVStringsList names;
  script->GetVariableNames(names);
  ASSERT_EQ(names.Count(), 1);
  EXPECT_EQ(U8(names.Strings(0)), "k");
  script->Pause();
  ASSERT_TRUE(Log.WaitFor(1));
  EXPECT_EQ(Log.Since(0), (std::vector<std::string>{"pause 1"}));
  const TWYVVariableData paused = script->GetVariableData(u"k");
  EXPECT_EQ(paused.VariableType, 0);
  EXPECT_NE(U8(paused.Value), "NULL");
  script->Stop();
}

}  // namespace
}  // namespace wyv
