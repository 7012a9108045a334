// Prepared scripts over loopback, their requests written by hand: a run
// straight through, and debug runs whose notifications (9004) and
// completions (9005) arrive as callbacks before the reply of the request
// that started or steered the run (breakpoints, steps, an exception with
// and without WantDebugExceptions, variables, the result after the run,
// Stop, Pause). A thread that waits for the debugger wakes when its
// connection closes, so that a reconnect finds the session free.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/comms/wyvremoterequests.h"
#include "engine/comms/wyvsocketerror.h"
#include "engine/foundation/text/wyvstringslist.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/server/wyvserverengine.h"
#include "tests/server/servercallbacksupport.h"

namespace wyv::testserver::scripttest {

// Counts to n, adding each i to total.
constexpr char16_t SCountScript[] =
    u"SCRIPT (IN n INTEGER, OUT total INTEGER)\n"  // 1
    u"BEGIN\n"                                       // 2
    u"  DECLARE i INTEGER DEFAULT 0;\n"              // 3
    u"  SET total = 0;\n"                            // 4
    u"  WHILE i < n DO\n"                            // 5
    u"    SET i = i + 1;\n"                          // 6
    u"    SET total = total + i;\n"                  // 7
    u"  END WHILE;\n"                                // 8
    u"END";                                          // 9

// Fails on line 4.
constexpr char16_t SFailingScript[] =
    u"SCRIPT (OUT r INTEGER)\n"             // 1
    u"BEGIN\n"                              // 2
    u"  SET r = 1;\n"                       // 3
    u"  SET r = CAST('x' AS INTEGER);\n"    // 4
    u"END";                                 // 5

// Runs until stopped; every statement stands on line 3.
constexpr char16_t SEndlessScript[] =
    u"SCRIPT (OUT i INTEGER)\n"
    u"BEGIN\n"
    u"  SET i = 0; WHILE 1 = 1 DO SET i = i + 1; END WHILE;\n"
    u"END";

// What a debug request's options are.
struct DebugOptions {
  bool WantDebug = true;
  bool WantDebugExceptions = false;
  bool WantProgress = false;
  int64_t Version = 22600;
};

// The error a debug notification carried.
struct NotifiedError {
  int32_t Code = 0;
  std::u16string Message;
};

class ServerScriptTest : public CallbackWireFixture {
 protected:
  // A callback as text: "notify <line>" ("... error" with an exception,
  // kept in LastError), "completed" or "stopped"; progress is answered and
  // not recorded.
  std::string Describe(RawReply& Callback) {
    TWYVMemoryStream& b = Callback.Body();
    if (Callback.Code == WYV_CB_DEBUG_NOTIFICATION) {
      std::string text = "notify " + std::to_string(b.ReadInteger());
      const int32_t code = b.ReadInteger();
      if (code != 0) {
        LastError.Code = code;
        LastError.Message = b.ReadString();
        b.ReadInteger();
        b.ReadInteger();
        text += " error";
      }
      EXPECT_EQ(Callback.BodySize(), 0);
      return text;
    }
    if (Callback.Code == WYV_CB_DEBUG_COMPLETION) return b.ReadBoolean() ? "stopped" : "completed";
    return "callback " + std::to_string(Callback.Code);
  }

  // Receives up to the reply, recording the debugger's callbacks (each
  // answered True); the reply's code.
  int32_t ReplyAfterCallbacks(RawClient& C, std::vector<std::string>& Log, RawReply* Reply = nullptr) {
    RawReply reply = ReceiveAnswering(C, [&](RawReply& Callback) {
      if (Callback.Code != WYV_CB_PROGRESS) Log.push_back(Describe(Callback));
      AnswerGeneral(C, true);
    });
    const int32_t code = reply.Code;
    if (Reply != nullptr) *Reply = std::move(reply);
    return code;
  }

  // 363 for Script.
  void SendDebug(RawClient& C, PreparedObject& Script, const DebugOptions& Options) {
    C.Send(WYV_REQ_DEBUG_SCRIPT, [&](TWYVMemoryStream& s) {
      s.WriteInteger(Script.Handle);
      s.WriteBoolean(Options.WantProgress);
      s.WriteBoolean(false);
      s.WriteBoolean(false);
      s.WriteBoolean(Options.WantDebug);
      if (Options.Version >= WYV_VERSION_DEBUG_EXCEPTIONS) s.WriteBoolean(Options.WantDebugExceptions);
      Script.Params->Save(s);
    });
  }

  // A request with the script's handle alone (and Line when not negative);
  // the callbacks before its reply.
  std::vector<std::string> Steer(RawClient& C, int32_t Code, PreparedObject& Script, int32_t* ReplyCode = nullptr) {
    C.Send(Code, [&](TWYVMemoryStream& s) { s.WriteInteger(Script.Handle); });
    std::vector<std::string> log;
    const int32_t code = ReplyAfterCallbacks(C, log);
    if (ReplyCode != nullptr)
      *ReplyCode = code;
    else
      EXPECT_EQ(code, 0);
    return log;
  }

  std::vector<std::string> Debug(RawClient& C, PreparedObject& Script, const DebugOptions& Options = {}) {
    SendDebug(C, Script, Options);
    std::vector<std::string> log;
    EXPECT_EQ(ReplyAfterCallbacks(C, log), 0);
    return log;
  }

  // 365, 366 or 367 on Line.
  bool Breakpoint(RawClient& C, int32_t Code, PreparedObject& Script, int32_t Line) {
    RawReply reply = C.Exchange(Code, [&](TWYVMemoryStream& s) {
      s.WriteInteger(Script.Handle);
      s.WriteInteger(Line);
    });
    EXPECT_EQ(reply.Code, 0);
    return reply.Code == 0 && reply.Body().ReadBoolean();
  }

  // The 701 a debugger request gets once the run is over.
  void ExpectNotActive(RawClient& C, int32_t Code, PreparedObject& Script) {
    int32_t code = 0;
    C.Send(Code, [&](TWYVMemoryStream& s) { s.WriteInteger(Script.Handle); });
    RawReply reply = C.Receive();
    code = reply.Code;
    EXPECT_EQ(code, 701);
    if (code == 701) {
      EXPECT_EQ(ReplyText(reply), u"Debugger error (Debugger not active)");
    }
  }

  NotifiedError LastError;
};

TEST_F(ServerScriptTest, ARunStraightThroughAnswersItsOutputAndTheFreedHandleIsForeign) {
  auto client = Client();
  PreparedObject script = PrepareObject(*client, WYV_REQ_PREPARE_SCRIPT, SCountScript);
  ASSERT_EQ(script.Code, 0);
  ASSERT_EQ(script.Params->Count(), 2);
  script.Params->Params(0)->AsInteger(4);
  RawReply reply = client->Exchange(WYV_REQ_EXECUTE_SCRIPT, [&](TWYVMemoryStream& s) {
    s.WriteInteger(script.Handle);
    s.WriteBoolean(false);
    s.WriteBoolean(false);
    s.WriteBoolean(false);
    script.Params->Save(s);
  });
  ASSERT_EQ(reply.Code, 0) << ToUtf8(ReplyText(reply));
  script.Params->LoadOutputParams(reply.Body());
  EXPECT_EQ(script.Params->Params(1)->AsInteger(), 10);
  reply.Body().ReadLongWord();                // elapsed time
  EXPECT_EQ(reply.Body().ReadInteger(), 0);  // no result cursor
  EXPECT_EQ(reply.BodySize(), 0);
  const auto free = [&] {
    return client->Exchange(WYV_REQ_FREE_SCRIPT, [&](TWYVMemoryStream& s) { s.WriteInteger(script.Handle); }).Code;
  };
  EXPECT_EQ(free(), 0);
  EXPECT_EQ(free(), WYV_ERR_INVALID_REQUEST);
  // A script text that does not compile is refused with its error.
  EXPECT_NE(PrepareObject(*client, WYV_REQ_PREPARE_SCRIPT, u"SCRIPT BEGIN SET; END").Code, 0);
}

TEST_F(ServerScriptTest, BreakpointsStepsVariablesAndTheResultOfADebugRun) {
  auto client = Client();
  PreparedObject script = PrepareObject(*client, WYV_REQ_PREPARE_SCRIPT, SCountScript);
  ASSERT_EQ(script.Code, 0);
  script.Params->Params(0)->AsInteger(2);
  // Breakpoints: a line with a statement takes one, a declaration does not.
  EXPECT_TRUE(Breakpoint(*client, WYV_REQ_SET_SCRIPT_BREAKPOINT, script, 4));
  EXPECT_TRUE(Breakpoint(*client, WYV_REQ_SCRIPT_BREAKPOINT, script, 4));
  EXPECT_TRUE(Breakpoint(*client, WYV_REQ_REMOVE_SCRIPT_BREAKPOINT, script, 4));
  EXPECT_FALSE(Breakpoint(*client, WYV_REQ_SCRIPT_BREAKPOINT, script, 4));
  EXPECT_FALSE(Breakpoint(*client, WYV_REQ_SET_SCRIPT_BREAKPOINT, script, 3));
  ASSERT_TRUE(Breakpoint(*client, WYV_REQ_SET_SCRIPT_BREAKPOINT, script, 7));

  EXPECT_EQ(Debug(*client, script), std::vector<std::string>{"notify 7"});
  // Paused: the variables and their values.
  RawReply names = client->Exchange(WYV_REQ_GET_SCRIPT_VARIABLE_NAMES,
                                    [&](TWYVMemoryStream& s) { s.WriteInteger(script.Handle); });
  ASSERT_EQ(names.Code, 0);
  TWYVStringsList list;
  list.Load(names.Body());
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Strings(0), u"i");
  RawReply data = client->Exchange(WYV_REQ_GET_SCRIPT_VARIABLE_DATA, [&](TWYVMemoryStream& s) {
    s.WriteInteger(script.Handle);
    s.WriteString(u"i");
  });
  ASSERT_EQ(data.Code, 0);
  TWYVMemoryStream& d = data.Body();
  EXPECT_EQ(d.ReadString(), u"i");
  EXPECT_EQ(d.ReadInteger(), 0);  // a simple variable
  EXPECT_EQ(d.ReadInteger(), 3);  // declared on line 3
  d.ReadInteger();                 // column
  EXPECT_FALSE(d.ReadString().empty());
  d.ReadInteger();                 // count
  EXPECT_EQ(d.ReadString(), u"1");
  EXPECT_EQ(data.BodySize(), 0);

  struct Step {
    int32_t Code;
    std::vector<std::string> Expected;
  };
  const std::vector<Step> steps = {
      // The WHILE condition is the next notified statement.
      {WYV_REQ_STEP_OVER_SCRIPT, {"notify 5"}},
      {WYV_REQ_STEP_OVER_SCRIPT, {"notify 6"}},
      {WYV_REQ_STEP_INTO_SCRIPT, {"notify 7"}},
      {WYV_REQ_RESUME_SCRIPT, {"completed"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.Code);
    EXPECT_EQ(Steer(*client, step.Code, script), step.Expected);
  }
  // The result of the run: the output parameters, no cursor.
  RawReply result =
      client->Exchange(WYV_REQ_GET_SCRIPT_CURSOR, [&](TWYVMemoryStream& s) { s.WriteInteger(script.Handle); });
  ASSERT_EQ(result.Code, 0);
  script.Params->LoadOutputParams(result.Body());
  EXPECT_EQ(script.Params->Params(1)->AsInteger(), 3);
  result.Body().ReadLongWord();
  EXPECT_EQ(result.Body().ReadInteger(), 0);
  EXPECT_EQ(result.BodySize(), 0);
  ExpectNotActive(*client, WYV_REQ_STEP_OVER_SCRIPT, script);
}

TEST_F(ServerScriptTest, AnExceptionIsNotifiedWithItsErrorAndPausesOnlyWhenWanted) {
  struct Case {
    const char* Name;
    DebugOptions Options;
    std::vector<std::string> AtDebug;
    std::vector<std::string> AtResume;  // empty: the run is already over
  };
  const std::vector<Case> cases = {
      {"not wanted", {.WantDebugExceptions = false}, {"notify 4 error", "stopped"}, {}},
      {"wanted", {.WantDebugExceptions = true}, {"notify 4 error"}, {"stopped"}},
      // A client before 2.02 cannot ask for it.
      {"2.01", {.WantDebugExceptions = true, .Version = 20100}, {"notify 4 error", "stopped"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto client = Client(c.Options.Version);
    PreparedObject script = PrepareObject(*client, WYV_REQ_PREPARE_SCRIPT, SFailingScript);
    ASSERT_EQ(script.Code, 0);
    LastError = {};
    EXPECT_EQ(Debug(*client, script, c.Options), c.AtDebug);
    EXPECT_NE(LastError.Code, 0);
    EXPECT_FALSE(LastError.Message.empty());
    if (!c.AtResume.empty()) {
      EXPECT_EQ(Steer(*client, WYV_REQ_RESUME_SCRIPT, script), c.AtResume);
    }
    ExpectNotActive(*client, WYV_REQ_RESUME_SCRIPT, script);
  }
}

TEST_F(ServerScriptTest, StopAndPauseWhilePaused) {
  auto client = Client();
  PreparedObject script = PrepareObject(*client, WYV_REQ_PREPARE_SCRIPT, SCountScript);
  script.Params->Params(0)->AsInteger(5);
  ASSERT_TRUE(Breakpoint(*client, WYV_REQ_SET_SCRIPT_BREAKPOINT, script, 6));
  EXPECT_EQ(Debug(*client, script), std::vector<std::string>{"notify 6"});
  // Already paused: answered at once, nothing more is told.
  EXPECT_EQ(Steer(*client, WYV_REQ_PAUSE_SCRIPT, script), std::vector<std::string>{});
  EXPECT_EQ(Steer(*client, WYV_REQ_RESUME_SCRIPT, script), std::vector<std::string>{"notify 6"});
  EXPECT_EQ(Steer(*client, WYV_REQ_STOP_SCRIPT, script), std::vector<std::string>{"stopped"});
  ExpectNotActive(*client, WYV_REQ_PAUSE_SCRIPT, script);
  // A stopped run hands over no result; the script can be debugged again.
  RawReply result =
      client->Exchange(WYV_REQ_GET_SCRIPT_CURSOR, [&](TWYVMemoryStream& s) { s.WriteInteger(script.Handle); });
  ASSERT_EQ(result.Code, 0);
  EXPECT_EQ(Debug(*client, script), std::vector<std::string>{"notify 6"});
  // Debugging again while paused ends the paused run first; the reply waits
  // for the new run's pause.
  EXPECT_EQ(Debug(*client, script), (std::vector<std::string>{"stopped", "notify 6"}));
  // Freeing the script stops its paused run; the completion still reaches
  // the client before the reply.
  EXPECT_EQ(Steer(*client, WYV_REQ_FREE_SCRIPT, script), std::vector<std::string>{"stopped"});
}

TEST_F(ServerScriptTest, WithoutWantDebugTheRunGoesThroughWithoutCallbacks) {
  auto client = Client();
  PreparedObject script = PrepareObject(*client, WYV_REQ_PREPARE_SCRIPT, SCountScript);
  script.Params->Params(0)->AsInteger(3);
  ASSERT_TRUE(Breakpoint(*client, WYV_REQ_SET_SCRIPT_BREAKPOINT, script, 6));
  EXPECT_EQ(Debug(*client, script, {.WantDebug = false}), std::vector<std::string>{});
  RawReply result =
      client->Exchange(WYV_REQ_GET_SCRIPT_CURSOR, [&](TWYVMemoryStream& s) { s.WriteInteger(script.Handle); });
  ASSERT_EQ(result.Code, 0);
  script.Params->LoadOutputParams(result.Body());
  EXPECT_EQ(script.Params->Params(1)->AsInteger(), 6);
}

// Before: a nested free of the script freed the run that was telling the
// client about itself, and a nested step waited for the debugger on the
// debugger's own thread.
TEST_F(ServerScriptTest, RequestsDuringANotificationCannotFreeRunOrSteerTheScript) {
  auto client = Client();
  PreparedObject script = PrepareObject(*client, WYV_REQ_PREPARE_SCRIPT, SCountScript);
  script.Params->Params(0)->AsInteger(2);
  ASSERT_TRUE(Breakpoint(*client, WYV_REQ_SET_SCRIPT_BREAKPOINT, script, 6));
  SendDebug(*client, script, {});
  RawReply notification = client->Receive();
  ASSERT_EQ(notification.Code, WYV_CB_DEBUG_NOTIFICATION);
  const auto handleOnly = [&](TWYVMemoryStream& s) { s.WriteInteger(script.Handle); };
  for (const int32_t code : {WYV_REQ_FREE_SCRIPT, WYV_REQ_STEP_OVER_SCRIPT, WYV_REQ_STOP_SCRIPT, WYV_REQ_RESUME_SCRIPT,
                             WYV_REQ_DEBUG_SCRIPT}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(client->Exchange(code, handleOnly).Code, WYV_ERR_INVALID_REQUEST);
  }
  RawReply run = client->Exchange(WYV_REQ_EXECUTE_SCRIPT, [&](TWYVMemoryStream& s) {
    s.WriteInteger(script.Handle);
    s.WriteBoolean(false);
    s.WriteBoolean(false);
    s.WriteBoolean(false);
    script.Params->Save(s);
  });
  EXPECT_EQ(run.Code, WYV_ERR_INVALID_REQUEST);
  // What does not disturb the run is served.
  EXPECT_TRUE(Breakpoint(*client, WYV_REQ_SCRIPT_BREAKPOINT, script, 6));
  AnswerGeneral(*client, true);
  std::vector<std::string> log;
  EXPECT_EQ(ReplyAfterCallbacks(*client, log), 0);
  EXPECT_EQ(Steer(*client, WYV_REQ_RESUME_SCRIPT, script), std::vector<std::string>{"notify 6"});
  EXPECT_EQ(Steer(*client, WYV_REQ_RESUME_SCRIPT, script), std::vector<std::string>{"completed"});
}

TEST_F(ServerScriptTest, APauseSentDuringAProgressCallbackPausesTheRun) {
  auto client = EagerClient();
  PreparedObject script = PrepareObject(*client, WYV_REQ_PREPARE_SCRIPT, SEndlessScript);
  ASSERT_EQ(script.Code, 0);
  SendDebug(*client, script, {.WantProgress = true});
  std::vector<std::string> log;
  int32_t pauses = 0;
  RawReply reply = ReceiveAnswering(*client, [&](RawReply& Callback) {
    if (Callback.Code == WYV_CB_PROGRESS) {
      if (pauses++ == 0) {
        // Answered at once, inside the callback.
        RawReply paused =
            client->Exchange(WYV_REQ_PAUSE_SCRIPT, [&](TWYVMemoryStream& s) { s.WriteInteger(script.Handle); });
        EXPECT_EQ(paused.Code, 0);
        EXPECT_EQ(paused.BodySize(), 0);
      }
    } else {
      log.push_back(Describe(Callback));
    }
    AnswerGeneral(*client, true);
  });
  ASSERT_GE(pauses, 1);
  EXPECT_EQ(reply.Code, 0);
  EXPECT_EQ(log, std::vector<std::string>{"notify 3"});
  EXPECT_EQ(Steer(*client, WYV_REQ_STOP_SCRIPT, script), std::vector<std::string>{"stopped"});
}

// Before: a thread waiting for the debugger woke only for the debugger, so
// a run that never paused kept the session locked and a reconnect gave up
// after its 3,000 tries with 506.
TEST_F(ServerScriptTest, AWaitForTheDebuggerEndsWhenTheConnectionCloses) {
  // The reconnect's tries take their real time.
  Engine->RealSleeps.store(true);
  for (const bool dropFirst : {true, false}) {
    SCOPED_TRACE(dropFirst ? "the client drops, then reconnects" : "a reconnect takes the session over");
    auto client = Client();
    const int32_t handle = client->Handle;
    const std::u16string uniqueID = client->UniqueID;
    PreparedObject script = PrepareObject(*client, WYV_REQ_PREPARE_SCRIPT, SEndlessScript);
    ASSERT_EQ(script.Code, 0);
    // The run never pauses: the server waits for the debugger.
    SendDebug(*client, script, {});
    if (dropFirst) client.reset();
    auto again = NewClient();
    RawReply reply = again->Reconnect(RawIdentity{}, handle, uniqueID);
    EXPECT_EQ(reply.Code, 0) << (reply.Code > 0 ? ToUtf8(ReplyText(reply)) : "");
    if (reply.Code != 0) continue;
    // The session answers on the new connection; its run was stopped.
    EXPECT_EQ(again->Exchange(WYV_REQ_GET_SERVER_NAME).Code, 0);
    ExpectNotActive(*again, WYV_REQ_RESUME_SCRIPT, script);
    again->Send(WYV_REQ_LOGOUT, {});
    client.reset();
    ASSERT_TRUE(WaitForSessions(0));
  }
}

}  // namespace wyv::testserver::scripttest
