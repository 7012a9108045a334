/*
 * Drives a script component against an Orders table holding the ids 1 to 3, once with a local and
 * once with a remote cursor kind. A test sets the SQL and either runs the script whole or under
 * the debugger, then reads the component as a dataset and takes the output values from its
 * parameters. Debug events arrive on another thread and are collected behind a mutex, so a test
 * waits for an event count before it looks at the run's state. The debug order is Prepare,
 * parameter values and breakpoints, StartDebugScript, steering calls, and EndDebugScript before
 * the rows are read.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "datasettestsupport.h"
#include "engine/components/framework/wyvfwerrors.h"
#include "engine/components/framework/wyvfwstrings.h"
#include "engine/components/wyvcomperror.h"
#include "engine/components/wyvdatabase.h"
#include "engine/components/wyvquery.h"
#include "engine/components/wyvscript.h"
#include "engine/components/wyvsession.h"
#include "engine/foundation/managers/wyvsessionmgr.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/foundation/values/wyvvariant.h"

namespace wyv {
namespace {

using dstest::ComponentErrorOf;

// Opens on the rows of Orders from m on, with a breakpoint line (6) after
// the cursor is open.
constexpr char16_t SOrdersScript[] =
    u"SCRIPT (IN m INTEGER, OUT k INTEGER)\n"                                      // 1
    u"BEGIN\n"                                                                     // 2
    u"  DECLARE c INSENSITIVE CURSOR WITH RETURN FOR s; DECLARE j INTEGER DEFAULT 0;\n"  // 3
    u"  PREPARE s FROM 'SELECT Id FROM Orders WHERE Id >= ? ORDER BY Id';\n"      // 4
    u"  OPEN c USING m;\n"                                                         // 5
    u"  SET j = m + 40;\n"                                                         // 6
    u"  SET k = j + 1;\n"                                                          // 7
    u"END";                                                                        // 8

// What the debug events told, in order, and a wait for them (they arrive on
// the debugger's thread).
class TDebugEvents {
 public:
  // The handlers capture this object and Script by reference, so both have to live until the last
  // debug event has been delivered.
  void Attach(TWYVScript& Script) {
    // A null error means a plain pause at Line. With an error the text carries the line and then
    // the code, as in "raised 5 700".
    Script.OnDebugNotification = [this](TComponent*, int32_t Line, const EWYVError* E) {
      Add(E == nullptr ? "pause " + std::to_string(Line)
                       : "raised " + std::to_string(Line) + " " + std::to_string(E->ErrorCode()));
    };
    // The same event reports both ways a run can end, so Stopped() is asked inside the handler to
    // tell them apart.
    Script.OnDebugCompletion = [this, &Script](TComponent*) {
      Add(Script.Stopped() ? "stopped" : "completed");
    };
  }
  // Count is the total since the object was made, not the number of new events, so successive
  // waits pass 1, 2, 3 and so on. The predicate is tested before sleeping, so an event that came
  // in earlier is not missed. Answers false after 60 seconds.
  bool WaitFor(size_t Count) {
    std::unique_lock<std::mutex> lock(FLock);
    return FChanged.wait_for(lock, std::chrono::seconds(60), [&] { return FEvents.size() >= Count; });
  }
  // Hands out a copy made under the lock, so the caller can compare it while the debugger's thread
  // may still be adding.
  std::vector<std::string> All() {
    std::lock_guard<std::mutex> lock(FLock);
    return FEvents;
  }

 private:
  // The event is stored before the waiters are woken, and under the same lock, so a woken WaitFor
  // sees the new count.
  void Add(std::string Text) {
    std::lock_guard<std::mutex> lock(FLock);
    FEvents.push_back(std::move(Text));
    FChanged.notify_all();
  }
  // Guards FEvents, which is written on the debugger's thread and read on the test's. The list
  // grows and is not cleared.
  std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<std::string> FEvents;
};

// Waits until Done answers true; false after a minute.
bool Eventually(const std::function<bool()>& Done) {
  // 6000 tries with 10 ms of sleep after each make up the minute; time spent inside Done comes on
  // top.
  for (int32_t i = 0; i < 6000; ++i) {
    if (Done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The expected row lists in the tests follow from the three rows inserted by SetUp: a script
// opened with m = 2 yields 2 and 3.
class ScriptTest : public ::testing::TestWithParam<dstest::TCursorKind> {
 protected:
  std::unique_ptr<dstest::TDataSetBackend> Backend;

  void SetUp() override {
    Backend = dstest::MakeBackend(GetParam());
    // GTEST_SKIP returns from SetUp, so the null backend is not used below, and the test body is
    // not run.
    if (Backend == nullptr) GTEST_SKIP() << "this cursor kind cannot run here";
    Backend->Execute(u"CREATE TABLE Orders (Id INTEGER, PRIMARY KEY (Id))");
    for (const char16_t* id : {u"1", u"2", u"3"}) {
      Backend->Execute(u"INSERT INTO Orders (Id) VALUES (" + std::u16string(id) + u")");
    }
  }

  // A template because scripts and queries are both bound this way. The links are made by session
  // and database name, not by pointer.
  template <typename T>
  void Bind(T& Component) {
    Component.SetSessionName(Backend->SessionComponent().SessionName());
    Component.SetDatabaseName(Backend->DatabaseComponent().DatabaseName());
  }

  // Starts from the first row wherever the cursor stood, and leaves it at the end. An empty result
  // gives an empty list.
  std::vector<int32_t> Ids(TWYVDataSet& DataSet) {
    std::vector<int32_t> ids;
    DataSet.First();
    while (!DataSet.Eof()) {
      ids.push_back(DataSet.FieldByName(u"Id").AsInteger());
      DataSet.Next();
    }
    return ids;
  }
};

// With m = 2 the script computes j = 2 + 40 = 42 and k = 42 + 1 = 43, and its cursor returns the
// ids from 2 on.
TEST_P(ScriptTest, ExecScriptOpensOnTheResultAndCopiesOutputParameters) {
  TWYVScript s(nullptr);
  Bind(s);
  s.SetSQL(SOrdersScript);
  // Setting the text does not fill Params; they appear with Prepare.
  EXPECT_EQ(s.ParamCount(), 0);
  s.Prepare();
  ASSERT_EQ(s.ParamCount(), 2);
  EXPECT_EQ(s.Params().Items(0).Name(), u"m");
  EXPECT_EQ(s.Params().Items(1).ParamType(), ptOutput);
  s.ParamByName(u"m").SetValue(Variant(int32_t(2)));
  s.ExecScript();
  // The script declares its cursor WITH RETURN, so running it leaves the component open on those
  // rows, and k can be read at the same time.
  EXPECT_TRUE(s.Active());
  EXPECT_EQ(Ids(s), (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(s.ParamByName(u"k").Value(), Variant(int32_t(43)));
  s.Close();
  // A text change unprepares, releases the database and clears Params.
  s.SetSQL(u"SCRIPT ()\nBEGIN\n  EXECUTE IMMEDIATE 'DELETE FROM Orders WHERE Id = 1';\nEND");
  EXPECT_FALSE(s.Prepared());
  EXPECT_EQ(s.ParamCount(), 0);
  EXPECT_EQ(s.Database(), nullptr);
  // No Prepare is needed before ExecScript. This script returns no cursor, so the component ends
  // closed and has let go of the database again.
  s.ExecScript();
  EXPECT_FALSE(s.Active());
  EXPECT_EQ(s.Database(), nullptr);
  EXPECT_EQ(s.EngineVersion(), u"2.26 Build 5");
}

// CopyParams on an unprepared script has to prepare it to learn the parameters, then undo that.
// The two entries survive in the caller's list although the component holds neither a prepared
// script nor a database afterwards.
TEST_P(ScriptTest, CopyParamsPreparesOnlyForTheCopy) {
  TWYVScript s(nullptr);
  Bind(s);
  s.SetSQL(SOrdersScript);
  TParams copy;
  s.CopyParams(copy);
  EXPECT_EQ(copy.Count(), 2);
  EXPECT_FALSE(s.Prepared());
  EXPECT_EQ(s.Database(), nullptr);
  TWYVScript empty(nullptr);
  Bind(empty);
  EXPECT_EQ(ComponentErrorOf([&] { empty.CopyParams(copy); }), u"No SQL script specified");
  // The failing path must release the database just as the successful one does.
  EXPECT_EQ(empty.Database(), nullptr);
}

// Statements after an empty one (";;") are converted and run too.
TEST_P(ScriptTest, ConvertedStatementListsRunWhole) {
  TWYVScript s(nullptr);
  Bind(s);
  s.SetSQL(u"INSERT INTO Orders (Id) VALUES (7);;\r\nINSERT INTO Orders (Id) VALUES (8);\r\n");
  // The argument is the indent, here two blanks before each EXECUTE IMMEDIATE. The resulting lines
  // are joined with CR LF, with none after END.
  s.ConvertSQL(2);
  EXPECT_EQ(s.SQL(),
            u"SCRIPT ()\r\nBEGIN\r\n  EXECUTE IMMEDIATE 'INSERT INTO Orders (Id) VALUES (7)';\r\n"
            u"  EXECUTE IMMEDIATE 'INSERT INTO Orders (Id) VALUES (8)';\r\nEND");
  s.ExecScript();
  TWYVQuery q(nullptr);
  Bind(q);
  q.SetSQL(u"SELECT Id FROM Orders ORDER BY Id");
  q.Open();
  EXPECT_EQ(Ids(q), (std::vector<int32_t>{1, 2, 3, 7, 8}));
}

// Event counts run on through the whole test: two pauses and a completion for the first run, then
// one pause and a stop for the second.
TEST_P(ScriptTest, ADebugRunThroughTheEvents) {
  TWYVScript s(nullptr);
  Bind(s);
  TDebugEvents events;
  events.Attach(s);
  int32_t starts = 0;
  s.OnDebugStart = [&](TComponent*) { ++starts; };
  s.SetSQL(SOrdersScript);
  // Two separate rules: variables need a run in progress, breakpoints need a prepared script.
  EXPECT_EQ(ComponentErrorOf([&] { s.GetDebugVariable(u"k"); }), u"Script is not currently being debugged");
  EXPECT_EQ(ComponentErrorOf([&] { s.SetBreakpoint(6); }), u"Script has not been prepared");
  s.Prepare();
  s.ParamByName(u"m").SetValue(Variant(int32_t(2)));
  EXPECT_TRUE(s.SetBreakpoint(6));
  EXPECT_TRUE(s.BreakpointSet(6));
  EXPECT_FALSE(s.BreakpointSet(7));

  s.StartDebugScript();
  EXPECT_EQ(starts, 1);
  // The run goes on in another thread after StartDebugScript returns, so its state is checked once
  // the pause has been reported.
  ASSERT_TRUE(events.WaitFor(1));
  EXPECT_TRUE(s.Debugging());
  EXPECT_TRUE(s.Paused());
  TStringList names;
  s.GetDebugVariableNames(names);
  EXPECT_GE(names.Count(), 1);
  const TWYVDebugVariable j = s.GetDebugVariable(u"j");
  EXPECT_EQ(j.Name, u"j");
  EXPECT_EQ(j.VariableType, vtSimple);
  EXPECT_EQ(j.Line, 3);
  EXPECT_EQ(j.Value, u"0");
  // An unknown name is answered with vtNone instead of an error.
  EXPECT_EQ(s.GetDebugVariable(u"nothing").VariableType, vtNone);
  s.StepOver();
  ASSERT_TRUE(events.WaitFor(2));
  EXPECT_EQ(s.GetDebugVariable(u"j").Value, u"42");
  s.Resume();
  ASSERT_TRUE(events.WaitFor(3));
  EXPECT_EQ(events.All(), (std::vector<std::string>{"pause 6", "pause 7", "completed"}));
  EXPECT_FALSE(s.Debugging());
  EXPECT_FALSE(s.Paused());
  EXPECT_FALSE(s.Stopped());
  // True says the run ended normally; the rows and k are read after this call.
  EXPECT_TRUE(s.EndDebugScript());
  EXPECT_TRUE(s.Active());
  EXPECT_EQ(Ids(s), (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(s.ParamByName(u"k").Value(), Variant(int32_t(43)));
  s.Close();

  // A stopped run opens nothing.
  s.StartDebugScript();
  ASSERT_TRUE(events.WaitFor(4));
  s.Stop();
  ASSERT_TRUE(events.WaitFor(5));
  EXPECT_EQ(events.All().back(), "stopped");
  EXPECT_TRUE(s.Stopped());
  EXPECT_FALSE(s.EndDebugScript());
  EXPECT_FALSE(s.Active());
  EXPECT_EQ(ComponentErrorOf([&] { s.Pause(); }), u"Script is not currently being debugged");
}

// Debugging follows the run whether or not the application listens for the
// completion, and a start that fails leaves no run to steer.
TEST_P(ScriptTest, DebuggingFollowsTheRun) {
  TWYVScript s(nullptr);
  Bind(s);
  s.SetSQL(SOrdersScript);
  // The refused start must not leave the component holding the database.
  EXPECT_EQ(ComponentErrorOf([&] { s.StartDebugScript(); }), u"Script has not been prepared");
  EXPECT_FALSE(s.Debugging());
  EXPECT_EQ(s.Database(), nullptr);

  s.Prepare();
  s.ParamByName(u"m").SetValue(Variant(int32_t(1)));
  s.StartDebugScript();  // no breakpoint, no handlers: runs to the end
  // No events are attached here, so the end of the run is found by polling.
  ASSERT_TRUE(Eventually([&] { return !s.Debugging(); }));
  EXPECT_FALSE(s.Stopped());
  EXPECT_EQ(ComponentErrorOf([&] { s.Stop(); }), u"Script is not currently being debugged");
  EXPECT_TRUE(s.EndDebugScript());
  EXPECT_EQ(Ids(s), (std::vector<int32_t>{1, 2, 3}));
  s.Close();

  // The script is still prepared after Close, so this start gets as far as the handler, whose
  // error must undo it.
  s.OnDebugStart = [](TComponent*) { DatabaseError(u"refused"); };
  EXPECT_EQ(ComponentErrorOf([&] { s.StartDebugScript(); }), u"refused");
  EXPECT_FALSE(s.Debugging());
  EXPECT_FALSE(s.Paused());
  EXPECT_EQ(ComponentErrorOf([&] { s.Pause(); }), u"Script is not currently being debugged");
}

// The messages of a run reach the script's events only while it runs (a
// remote script hears them through the server's callbacks).
TEST_P(ScriptTest, MessagesOfARunReachTheScript) {
  TWYVScript s(nullptr);
  Bind(s);
  std::vector<std::string> status, log;
  int32_t progressReports = 0;
  s.OnProgress = [&](TComponent* Sender, int32_t, bool&) {
    EXPECT_EQ(Sender, &s);
    ++progressReports;
  };
  s.OnStatusMessage = [&](TComponent* Sender, std::u16string_view Text) {
    EXPECT_EQ(Sender, &s);
    status.push_back(ToUtf8(Text));
  };
  s.OnLogMessage = [&](TComponent* Sender, std::u16string_view Text) {
    EXPECT_EQ(Sender, &s);
    log.push_back(ToUtf8(Text));
  };
  // The script itself accounts for the two status messages, the table alteration inside it for the
  // two log messages.
  s.SetSQL(u"SCRIPT ()\nBEGIN\n  EXECUTE IMMEDIATE 'ALTER TABLE Orders ADD COLUMN Note VARCHAR(5)';\nEND");
  s.ExecScript();
  EXPECT_GE(progressReports, 2);  // at least the 0% and the 100%
  ASSERT_EQ(status.size(), 2u);
  EXPECT_EQ(status[0], "Executing the script...");
  // rfind with position 0 matches at the very start or not at all, which makes it a prefix test;
  // the text after the prefix varies from run to run.
  EXPECT_EQ(status[1].rfind("The script was executed successfully in ", 0), 0u) << status[1];
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].rfind("Alteration of the table Orders started at ", 0), 0u) << log[0];
  EXPECT_EQ(log[1].rfind("Alteration of the table Orders ended at ", 0), 0u) << log[1];
  // Handlers left on the session manager would let later work in the session call into this
  // script.
  TWYVSessionManager* manager = Backend->SessionComponent().Handle();
  EXPECT_FALSE(bool(manager->OnProgress));
  EXPECT_FALSE(bool(manager->OnStatusMessage));
  EXPECT_FALSE(bool(manager->OnLogMessage));
}

// A statement that fails is told with its error; with PauseOnExceptions
// the run halts there (Paused) until resumed, without it the run goes on to
// its end. Either way it ends as stopped and opens nothing.
TEST_P(ScriptTest, AnExceptionPausesTheDebugRunOnlyWhenAskedTo) {
  constexpr char16_t failing[] =
      u"SCRIPT ()\n"                                                      // 1
      u"BEGIN\n"                                                          // 2
      u"  DECLARE j INTEGER DEFAULT 0;\n"                                 // 3
      u"  SET j = 1;\n"                                                   // 4
      u"  EXECUTE IMMEDIATE 'INSERT INTO NoSuchTable (Id) VALUES (1)';\n"  // 5
      u"  SET j = 2;\n"                                                   // 6
      u"END";                                                             // 7
  struct Case {
    const char* Name;
    bool PauseOnExceptions;
  };
  const Case cases[] = {{"pausing", true}, {"not pausing", false}};
  // A new script and event list per case let the counts start from one again.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TWYVScript s(nullptr);
    Bind(s);
    TDebugEvents events;
    events.Attach(s);
    s.SetPauseOnExceptions(c.PauseOnExceptions);
    s.SetSQL(failing);
    s.Prepare();
    s.StartDebugScript();
    // Without pausing, the run may already be over at this point, so its state is checked only in
    // the pausing case.
    ASSERT_TRUE(events.WaitFor(1));
    if (c.PauseOnExceptions) {
      EXPECT_TRUE(s.Paused());
      EXPECT_TRUE(s.Debugging());
      EXPECT_EQ(s.GetDebugVariable(u"j").Value, u"1");
      // Resuming does not mend the run: the next event is still "stopped".
      s.Resume();
    }
    ASSERT_TRUE(events.WaitFor(2));
    // 700: the failing statement does not compile (no such table).
    EXPECT_EQ(events.All(), (std::vector<std::string>{"raised 5 700", "stopped"}));
    EXPECT_FALSE(s.Debugging());
    EXPECT_FALSE(s.Paused());
    EXPECT_TRUE(s.Stopped());
    EXPECT_FALSE(s.EndDebugScript());
    EXPECT_FALSE(s.Active());
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ScriptTest, ::testing::Values(dstest::TCursorKind::Local, dstest::TCursorKind::Remote),
                         dstest::CursorKindName);

}  // namespace
}  // namespace wyv
