// The remote statement, procedure and script managers against the scripted
// fake server: the bodies of 250 to 252, 260 to 262 and 360 to 374 and the
// reply fields read, as a table over server versions; trace texts; the
// session's progress around executions; results kept by a failed Execute;
// executions never sent twice after a lost reply; the free requests, also
// when the server is gone; the debug callbacks reaching the session.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "comms/fakeserver.h"
#include "engine/comms/wyvremotedb.h"
#include "engine/comms/wyvremoteprepared.h"
#include "engine/comms/wyvremoterequests.h"
#include "engine/comms/wyvremotesession.h"
#include "engine/comms/wyvsocketerror.h"
#include "engine/foundation/managers/wyvenginemgr.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/text/wyvstringslist.h"
#include "engine/foundation/values/wyvparam.h"
#include "engine/foundation/wyverror.h"
#include "tests/support/errors.h"

namespace wyv {
namespace {

using commstest::FakeExchange;
using commstest::FakeFrame;
using commstest::FakeServer;

// The three handles differ, so a request that carried the handle of another kind would not match
// its expected body or trace text.
constexpr int32_t StmtHandle = 41;
constexpr int32_t ProcHandle = 42;
constexpr int32_t ScriptHandle = 43;

// Little-endian bodies written by hand.
struct PreparedBytes {
  std::vector<uint8_t> b;
  PreparedBytes& I32(int32_t v) {
    // The shift works on the unsigned value, so a negative one such as -1 gives four ff bytes.
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(uint32_t(v) >> (8 * i)));
    return *this;
  }
  PreparedBytes& U8(uint8_t v) {
    b.push_back(v);
    return *this;
  }
  PreparedBytes& Str(std::u16string_view s) {
    // The length counts UTF-16 units, not bytes, and the units follow low byte first: P1 is 02 00
    // 00 00 50 00 31 00.
    I32(int32_t(s.size()));
    for (char16_t c : s) {
      b.push_back(uint8_t(c));
      b.push_back(uint8_t(c >> 8));
    }
    return *this;
  }
  // One Integer parameter with type information: type, name, data type 6,
  // subtype, length, scale, collation 0, not null, value.
  PreparedBytes& IntParam(int32_t Type, std::u16string_view Name, int32_t Value) {
    I32(Type).Str(Name).I32(6).I32(0).I32(0).I32(0).I32(0).U8(0).I32(Value);
    return *this;
  }
  // The list every prepare here answers: P1 (input), P2 (output).
  PreparedBytes& Params(int32_t P1, int32_t P2) {
    // The count comes first, then the parameters in order. Replies to a prepare and the execution
    // requests share this layout, so the same helper serves for both.
    I32(2).IntParam(ptInput, u"P1", P1).IntParam(ptOutput, u"P2", P2);
    return *this;
  }
};

void WriteBytes(TWYVMemoryStream& s, const PreparedBytes& Bytes) { s.Write(Bytes.b.data(), int32_t(Bytes.b.size())); }

// A session logged in to a fake server of Version with the database open.
// The prepares answer the handles above with the parameters P1 = 0, P2 = 0;
// the free requests, breakpoints and stepping answer empty replies.
struct PreparedClient {
  explicit PreparedClient(int64_t Version = 22600) {
    // The version and the standing replies are in place before Open, so that connecting already
    // meets the server the test asks for.
    server.SetServerVersion(Version);
    // Naming std::pair in the first element is enough to deduce the type of the list; the bare
    // braces after it convert to it. The handler copies the handle because it runs long after this
    // loop.
    for (auto [code, handle] : {std::pair{WYV_REQ_PREPARE_STATEMENT, StmtHandle},
                                {WYV_REQ_PREPARE_PROCEDURE, ProcHandle}, {WYV_REQ_PREPARE_SCRIPT, ScriptHandle}})
      server.On(code, [handle = handle](FakeExchange& x) {
        x.Reply(0, [&](TWYVMemoryStream& s) { WriteBytes(s, PreparedBytes().I32(handle).Params(0, 0)); });
      });
    for (int32_t code : {WYV_REQ_FREE_STATEMENT, WYV_REQ_FREE_PROCEDURE, WYV_REQ_FREE_SCRIPT, WYV_REQ_DEBUG_SCRIPT,
                         WYV_REQ_PAUSE_SCRIPT, WYV_REQ_STEP_OVER_SCRIPT, WYV_REQ_STEP_INTO_SCRIPT, WYV_REQ_RESUME_SCRIPT,
                         WYV_REQ_STOP_SCRIPT})
      server.On(code, [](FakeExchange& x) { x.Reply(0); });
    session->SetAddress(u"127.0.0.1");
    session->SetPort(server.Port());
    session->SetConnectionTimeout(2);
    session->SetTimeoutMs(3000);
    // With pinging off the server records no pings among the test's own requests, which matters
    // where the last codes or the exact traces are compared.
    session->SetPing(false);
    session->Open(u"Proc", u"Sess", u"Desc");
    session->Login(u"Admin", u"secret");
    db = session->OpenDatabase(u"Notewell 5", ltShared);
  }
  // Objects a test declares after the client are destroyed before this runs, so prepared managers
  // send their free requests while the database is still open. The order here then goes outwards:
  // database, login, connection.
  ~PreparedClient() {
    session->CloseDatabase(db);
    session->Logout();
    session->Close();
  }
  // The last request with Code wins. The result is empty both when no such request arrived and
  // when it had no body, so tests that must tell these apart use CountOf.
  std::vector<uint8_t> LastBody(int32_t Code) const {
    std::vector<uint8_t> body;
    for (const FakeFrame& f : server.Requests())
      if (f.Code == Code) body = f.Body;
    return body;
  }
  TWYVRemoteDatabaseManager& Remote() const { return *static_cast<TWYVRemoteDatabaseManager*>(db); }

  // The order of the members matters. The session is created from the engine, so it comes after it
  // and is destroyed before it, and the server, declared first, outlives both.
  FakeServer server;
  std::unique_ptr<TWYVEngineManager> engine = TWYVEngineManager::Create();
  std::unique_ptr<TWYVRemoteSessionManager> session =
      TWYVEngineSessionManager::Create<TWYVRemoteSessionManager>(*engine, false);
  TWYVDatabaseManager* db = nullptr;
};

// What a server of each version takes and answers beyond the fields every
// version has.
struct VersionRow {
  int64_t Version;
  bool ProcedureWants;    // 261 carries progress, status and log flags
  bool OutputParams251;   // 251's reply starts with the output parameters
  bool ElapsedTime;       // 261's and 361's replies carry the elapsed time
  bool DebugExceptions;   // 363 carries want debug exceptions
  bool StmtResult;        // 251's reply carries the statement result
};

// Each flag, once on, stays on in the later rows. 20700 repeats 20200 so that 20800 shows the
// statement result as the one thing it adds. The rows show on which side of a change a version
// lies, not the exact version where the change happened.
const VersionRow VersionRows[] = {
    {10100, false, false, false, false, false}, {10500, true, false, false, false, false},
    {20100, true, true, true, false, false},    {20200, true, true, true, true, false},
    {20700, true, true, true, true, false},     {20800, true, true, true, true, true},
};

TEST(RemotePrepared, FieldsSentAndReadFollowTheServersVersion) {
  for (const VersionRow& row : VersionRows) {
    SCOPED_TRACE(row.Version);
    PreparedClient c(row.Version);
    // The row is copied into the handler, which the server keeps; the inner lambda may refer to it
    // because Reply is still running.
    c.server.On(WYV_REQ_EXECUTE_STATEMENT, [row](FakeExchange& x) {
      x.Reply(0, [&](TWYVMemoryStream& s) {
        PreparedBytes r;
        // Read in order, the reply is the output parameter (not null, 77) when the version has it,
        // live result, plan, 3 affected rows, 120 elapsed, the statement result when the version
        // has it, and a cursor handle. Reading a field the version lacks, or skipping one it has,
        // would shift everything after it.
        if (row.OutputParams251) r.U8(0).I32(77);
        r.U8(1).Str(u"PLAN").I32(3).I32(120);
        if (row.StmtResult) r.U8(1);
        WriteBytes(s, r.I32(0));
      });
    });
    c.server.On(WYV_REQ_EXECUTE_PROCEDURE, [row](FakeExchange& x) {
      x.Reply(0, [&](TWYVMemoryStream& s) {
        PreparedBytes r;
        r.U8(0).I32(88);
        if (row.ElapsedTime) r.I32(250);
        WriteBytes(s, r.I32(0));
      });
    });
    // This reply carries the elapsed time, 300, in every row, unlike the replies to 261 and 361.
    c.server.On(WYV_REQ_GET_SCRIPT_CURSOR, [](FakeExchange& x) {
      x.Reply(0, [](TWYVMemoryStream& s) { WriteBytes(s, PreparedBytes().U8(0).I32(99).I32(300).I32(0)); });
    });
    c.server.On(WYV_REQ_EXECUTE_SCRIPT, [row](FakeExchange& x) {
      x.Reply(0, [&](TWYVMemoryStream& s) {
        PreparedBytes r;
        r.U8(0).I32(98);
        if (row.ElapsedTime) r.I32(310);
        WriteBytes(s, r.I32(0));
      });
    });

    // Statement: 250, 251.
    std::unique_ptr<TWYVStatementManager> stmt(c.db->PrepareStatement(u"INSERT INTO T VALUES (?)"));
    EXPECT_EQ(c.LastBody(WYV_REQ_PREPARE_STATEMENT), PreparedBytes().I32(1).Str(u"INSERT INTO T VALUES (?)").b);
    // Both parameters come from the reply to the prepare, not from parsing the SQL text, which has
    // a single placeholder.
    ASSERT_EQ(stmt->ParamValues().Count(), 2);
    stmt->ParamValues().Params(0)->AsInteger(5);
    stmt->SetWantExecutionPlan(true);
    stmt->SetWantStatusMessages(true);
    // The handle 0 that ends the reply means there is no result cursor, so Execute returns null.
    EXPECT_EQ(stmt->Execute(), nullptr);
    // The parameters travel whole, types and names included, and the output P2 is sent along with
    // its current value. P1 is the 5 set above and P2 still the 0 of the prepare.
    EXPECT_EQ(c.LastBody(WYV_REQ_EXECUTE_STATEMENT),
              PreparedBytes().I32(StmtHandle).U8(1).U8(0).U8(1).I32(0).U8(0).U8(1).U8(0).Params(5, 0).b);
    EXPECT_TRUE(stmt->LiveResult());
    EXPECT_EQ(stmt->ExecutionPlan(), u"PLAN");
    EXPECT_EQ(stmt->AffectedRowCount(), 3);
    EXPECT_EQ(stmt->ElapsedTime(), 120u);
    EXPECT_EQ(stmt->StmtResult(), row.StmtResult);
    // Without output parameters in the reply P2 keeps the 0 it got at the prepare.
    EXPECT_EQ(stmt->ParamValues().Params(1)->AsInteger(), row.OutputParams251 ? 77 : 0);

    // Procedure: 260, 261.
    std::unique_ptr<TWYVProcedureManager> proc(c.db->PrepareProcedure(u"AddUp"));
    EXPECT_EQ(c.LastBody(WYV_REQ_PREPARE_PROCEDURE), PreparedBytes().I32(1).Str(u"AddUp").b);
    proc->ParamValues().Params(0)->AsInteger(6);
    proc->SetWantLogMessages(true);
    EXPECT_EQ(proc->Execute(), nullptr);
    PreparedBytes procBody;
    procBody.I32(ProcHandle);
    // Progress and status are off and log is on, as set above. A server without these flags gets
    // the parameter list right after the handle.
    if (row.ProcedureWants) procBody.U8(0).U8(0).U8(1);
    EXPECT_EQ(c.LastBody(WYV_REQ_EXECUTE_PROCEDURE), procBody.Params(6, 0).b);
    EXPECT_EQ(proc->ParamValues().Params(1)->AsInteger(), 88);
    // A server that sends no elapsed time leaves the field at zero, because nothing has set it
    // before.
    EXPECT_EQ(proc->ElapsedTime(), row.ElapsedTime ? 250u : 0u);

    // Script: 360, 363, 364, then 361, whose reply from a server before
    // 1.06 leaves the elapsed time of 364 standing.
    std::unique_ptr<TWYVScriptManager> script(c.db->PrepareScript(u"SCRIPT (IN P1 INTEGER) BEGIN END"));
    EXPECT_EQ(c.LastBody(WYV_REQ_PREPARE_SCRIPT), PreparedBytes().I32(1).Str(u"SCRIPT (IN P1 INTEGER) BEGIN END").b);
    script->ParamValues().Params(0)->AsInteger(7);
    script->SetWantDebug(true);
    script->SetWantDebugExceptions(true);
    script->Debug();
    PreparedBytes debugBody;
    // Three zero flags and then a one, which goes to every version after SetWantDebug(true). The
    // flag for debug exceptions was set too but is left out of the body for servers that do not
    // know it.
    debugBody.I32(ScriptHandle).U8(0).U8(0).U8(0).U8(1);
    if (row.DebugExceptions) debugBody.U8(1);
    EXPECT_EQ(c.LastBody(WYV_REQ_DEBUG_SCRIPT), debugBody.Params(7, 0).b);
    EXPECT_EQ(script->GetDebugCursor(), nullptr);
    EXPECT_EQ(c.LastBody(WYV_REQ_GET_SCRIPT_CURSOR), PreparedBytes().I32(ScriptHandle).b);
    // GetDebugCursor delivers the results of the debugged run: the output parameter and the
    // elapsed time as well as the cursor, which is null here for handle 0.
    EXPECT_EQ(script->ParamValues().Params(1)->AsInteger(), 99);
    EXPECT_EQ(script->ElapsedTime(), 300u);
    EXPECT_EQ(script->Execute(), nullptr);
    // P2 goes out as 99, the value read from the debug cursor's reply, so results of one run are
    // sent with the next. Neither debug flag is in this body, though both are still set.
    EXPECT_EQ(c.LastBody(WYV_REQ_EXECUTE_SCRIPT), PreparedBytes().I32(ScriptHandle).U8(0).U8(0).U8(0).Params(7, 99).b);
    EXPECT_EQ(script->ParamValues().Params(1)->AsInteger(), 98);
    EXPECT_EQ(script->ElapsedTime(), row.ElapsedTime ? 310u : 300u);
  }
}

// The debugger's requests: the handle first, then their own fields; their
// replies read as the script manager's answers.
TEST(RemotePrepared, DebuggerRequestsCarryTheHandleAndReadTheirAnswers) {
  PreparedClient c;
  // The three boolean answers are true, false and true, and the cases below expect just these, so
  // a method returning a constant would fail in one of them.
  c.server.On(WYV_REQ_SET_SCRIPT_BREAKPOINT, [](FakeExchange& x) { x.Reply(0, [](TWYVMemoryStream& s) { s.WriteBoolean(true); }); });
  c.server.On(WYV_REQ_SCRIPT_BREAKPOINT, [](FakeExchange& x) { x.Reply(0, [](TWYVMemoryStream& s) { s.WriteBoolean(false); }); });
  c.server.On(WYV_REQ_REMOVE_SCRIPT_BREAKPOINT, [](FakeExchange& x) { x.Reply(0, [](TWYVMemoryStream& s) { s.WriteBoolean(true); }); });
  c.server.On(WYV_REQ_GET_SCRIPT_VARIABLE_NAMES, [](FakeExchange& x) {
    x.Reply(0, [](TWYVMemoryStream& s) { WriteBytes(s, PreparedBytes().I32(2).Str(u"Total").Str(u"Rows")); });
  });
  c.server.On(WYV_REQ_GET_SCRIPT_VARIABLE_DATA, [](FakeExchange& x) {
    x.Reply(0, [](TWYVMemoryStream& s) {
      WriteBytes(s, PreparedBytes().Str(u"Total").I32(0).I32(3).I32(9).Str(u"INTEGER").I32(1).Str(u"42"));
    });
  });
  std::unique_ptr<TWYVScriptManager> script(c.db->PrepareScript(u"SCRIPT BEGIN END"));
  TWYVStringsList names;
  // The entry must be gone afterwards: GetVariableNames replaces the contents of the list instead
  // of adding to them.
  names.Add(u"stale");
  TWYVVariableData data;
  struct Case {
    int32_t Code;
    std::function<void()> Call;
    std::vector<uint8_t> Body;
  };
  const Case cases[] = {
      {365, [&] { EXPECT_TRUE(script->SetBreakpoint(4)); }, PreparedBytes().I32(ScriptHandle).I32(4).b},
      {366, [&] { EXPECT_FALSE(script->BreakpointSet(5)); }, PreparedBytes().I32(ScriptHandle).I32(5).b},
      {367, [&] { EXPECT_TRUE(script->RemoveBreakpoint(-1)); }, PreparedBytes().I32(ScriptHandle).I32(-1).b},
      {368, [&] { script->Pause(); }, PreparedBytes().I32(ScriptHandle).b},
      {369, [&] { script->StepOver(); }, PreparedBytes().I32(ScriptHandle).b},
      {370, [&] { script->StepInto(); }, PreparedBytes().I32(ScriptHandle).b},
      {371, [&] { script->Resume(); }, PreparedBytes().I32(ScriptHandle).b},
      {372, [&] { script->Stop(); }, PreparedBytes().I32(ScriptHandle).b},
      {373, [&] { script->GetVariableNames(names); }, PreparedBytes().I32(ScriptHandle).b},
      {374, [&] { data = script->GetVariableData(u"Total"); }, PreparedBytes().I32(ScriptHandle).Str(u"Total").b},
  };
  std::vector<TWYVCommsTrace> traces;
  c.session->OnTrace = [&](const TWYVCommsTrace& t) { traces.push_back(t); };
  // Tracing starts after the prepare, so that the traces hold nothing but the request of the case
  // at hand.
  c.session->SetTracing(true);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Code);
    traces.clear();
    k.Call();
    EXPECT_EQ(c.server.Codes().back(), k.Code);
    EXPECT_EQ(c.LastBody(k.Code), k.Body);
    // One trace is for the request and one for the reply; the request comes first.
    ASSERT_EQ(traces.size(), 2u);
    EXPECT_EQ(traces[0].FunctionCode(), k.Code);
    EXPECT_EQ(traces[0].Info(), u"");
  }
  c.session->SetTracing(false);
  // The handler refers to the local vector, which is destroyed before the script and the client.
  // Both still send requests then, so the handler has to go first.
  c.session->OnTrace = nullptr;
  std::vector<std::u16string> got;
  names.AssignTo(got);
  EXPECT_EQ(got, (std::vector<std::u16string>{u"Total", u"Rows"}));
  EXPECT_EQ(data.Name, u"Total");
  EXPECT_EQ(data.VariableType, 0);
  EXPECT_EQ(data.Line, 3);
  EXPECT_EQ(data.Column, 9);
  EXPECT_EQ(data.DataType, u"INTEGER");
  EXPECT_EQ(data.Count, 1);
  EXPECT_EQ(data.Value, u"42");
}

// Prepares are traced with their text, executions and frees with the
// handle in decimal, Debug with nothing.
TEST(RemotePrepared, TraceTexts) {
  PreparedClient c;
  c.server.On(WYV_REQ_EXECUTE_STATEMENT, [](FakeExchange& x) {
    // The fields of a 251 reply for the newest layout, nearly all zero: output parameter, live
    // result, empty plan, rows, elapsed time, statement result, and cursor handle 0.
    x.Reply(0, [](TWYVMemoryStream& s) { WriteBytes(s, PreparedBytes().U8(0).I32(0).U8(0).Str(u"").I32(0).I32(0).U8(0).I32(0)); });
  });
  std::vector<std::pair<int32_t, std::u16string>> traces;
  c.session->OnTrace = [&](const TWYVCommsTrace& t) {
    // A result code of -1 marks the trace of a request. Replies are left out, so each exchange
    // gives one entry.
    if (t.ResultCode() == -1) traces.emplace_back(t.FunctionCode(), t.Info());
  };
  c.session->SetTracing(true);
  // Raw pointers, so that the deletes can be placed while tracing is on: the free requests 252 and
  // 362 are part of what is checked.
  TWYVStatementManager* stmt = c.db->PrepareStatement(u"DELETE FROM T");
  stmt->Execute();
  delete stmt;
  TWYVScriptManager* script = c.db->PrepareScript(u"SCRIPT BEGIN END");
  script->Debug();
  delete script;
  c.session->SetTracing(false);
  c.session->OnTrace = nullptr;
  // 41 and 43 are the handles the fake server gave out, so the text shows the server's handle.
  EXPECT_EQ(traces, (std::vector<std::pair<int32_t, std::u16string>>{{250, u"DELETE FROM T"},
                                                                     {251, u"41"},
                                                                     {252, u"41"},
                                                                     {360, u"SCRIPT BEGIN END"},
                                                                     {363, u""},
                                                                     {362, u"43"}}));
}

// With WantProgress the session's progress runs from before the request to
// after its reply or its failure; the server's progress, status and log
// callbacks reach the session's events meanwhile.
TEST(RemotePrepared, ExecutionsWithProgressStartAndEndTheSessionsProgress) {
  struct Kind {
    int32_t Code;
    std::vector<uint8_t> Reply;
  };
  const Kind kinds[] = {
      {WYV_REQ_EXECUTE_STATEMENT, PreparedBytes().U8(0).I32(0).U8(0).Str(u"").I32(0).I32(0).U8(0).I32(0).b},
      {WYV_REQ_EXECUTE_PROCEDURE, PreparedBytes().U8(0).I32(0).I32(0).I32(0).b},
      {WYV_REQ_EXECUTE_SCRIPT, PreparedBytes().U8(0).I32(0).I32(0).I32(0).b},
  };
  for (const Kind& k : kinds) {
    for (bool fails : {false, true}) {
      // The failing run of a kind ends in 1 and the other in 0: 2511 is the statement with the
      // error reply.
      SCOPED_TRACE(k.Code * 10 + fails);
      PreparedClient c;
      c.server.On(k.Code, [&k, fails](FakeExchange& x) {
        // The callbacks go out before the reply, so the client has to serve them while it waits
        // inside Execute.
        x.Callback(WYV_CB_PROGRESS, [](TWYVMemoryStream& s) { s.WriteInteger(40); });
        x.Callback(WYV_CB_STATUS_MESSAGE, [](TWYVMemoryStream& s) { s.WriteString(u"working"); });
        x.Callback(WYV_CB_LOG_MESSAGE, [](TWYVMemoryStream& s) { s.WriteString(u"noted"); });
        if (fails)
          x.ReplyError(10001, u"planned", 1, 1);
        else
          x.Reply(0, [&](TWYVMemoryStream& s) { s.Write(k.Reply.data(), int32_t(k.Reply.size())); });
      });
      std::vector<int32_t> progress;
      std::vector<std::u16string> messages;
      c.session->OnProgress = [&](int32_t PercentDone, bool& Continue) {
        // The answer that lets the execution carry on.
        progress.push_back(PercentDone);
        Continue = true;
      };
      c.session->OnStatusMessage = [&](std::u16string_view Msg) { messages.emplace_back(Msg); };
      c.session->OnLogMessage = [&](std::u16string_view Msg) { messages.emplace_back(Msg); };
      std::unique_ptr<TWYVPreparedManager> prepared;
      if (k.Code == WYV_REQ_EXECUTE_STATEMENT) prepared.reset(c.db->PrepareStatement(u"S"));
      if (k.Code == WYV_REQ_EXECUTE_PROCEDURE) prepared.reset(c.db->PrepareProcedure(u"P"));
      if (k.Code == WYV_REQ_EXECUTE_SCRIPT) prepared.reset(c.db->PrepareScript(u"X"));
      // Only progress is asked for. The fake server sends its status and log messages regardless
      // of the flags, and they are passed on to the events.
      prepared->SetWantProgress(true);
      // ErrorCodeOf gives 0 when nothing was raised, so one line covers both runs.
      EXPECT_EQ(ErrorCodeOf([&] { prepared->Execute(); }), fails ? 10001 : 0);
      // 0 comes from the start, 40 from the server's callback and 100 from the end. The 100 is
      // expected after a failure too, so the end must also run when the request throws.
      EXPECT_EQ(progress, (std::vector<int32_t>{0, 40, 100}));
      EXPECT_EQ(messages, (std::vector<std::u16string>{u"working", u"noted"}));
      // The progress ended: a new one starts afresh.
      progress.clear();
      c.session->StartProgress();
      c.session->EndProgress();
      EXPECT_EQ(progress, (std::vector<int32_t>{0, 100}));
      // The events refer to vectors that are destroyed before the client, whose destructor still
      // talks to the server.
      c.session->OnProgress = nullptr;
      c.session->OnStatusMessage = nullptr;
      c.session->OnLogMessage = nullptr;
    }
  }
}

TEST(RemotePrepared, DebugLeavesItsProgressForGetDebugCursorToEnd) {
  PreparedClient c;
  c.server.On(WYV_REQ_GET_SCRIPT_CURSOR, [](FakeExchange& x) {
    x.Reply(0, [](TWYVMemoryStream& s) { WriteBytes(s, PreparedBytes().U8(0).I32(0).I32(5).I32(0)); });
  });
  std::vector<int32_t> progress;
  c.session->OnProgress = [&](int32_t PercentDone, bool&) { progress.push_back(PercentDone); };
  std::unique_ptr<TWYVScriptManager> script(c.db->PrepareScript(u"X"));
  // The base class does not tell whether a debug run still holds the progress open, so the test
  // asks the remote manager itself.
  auto& remote = static_cast<TWYVRemoteScriptManager&>(*script);
  script->SetWantProgress(true);
  script->Debug();
  // Debug returns while the script is still running, so the 100 must not come yet. It stays away
  // through StepOver as well, and arrives with GetDebugCursor, which waits for the end of the run.
  EXPECT_EQ(progress, (std::vector<int32_t>{0}));
  EXPECT_TRUE(remote.DebugProgressRunning());
  script->StepOver();
  EXPECT_EQ(progress, (std::vector<int32_t>{0}));
  script->GetDebugCursor();
  EXPECT_EQ(progress, (std::vector<int32_t>{0, 100}));
  EXPECT_FALSE(remote.DebugProgressRunning());

  // A Debug the server refuses starts no run: its progress ends at once.
  progress.clear();
  // OnNext answers one request and then gives way to the standing handler.
  c.server.OnNext(WYV_REQ_DEBUG_SCRIPT, [](FakeExchange& x) { x.ReplyError(701, u"Debugger error", 0, 0); });
  // No GetDebugCursor will follow a refused Debug, so Debug has to end the progress itself;
  // otherwise it would stay open and the next one could not start afresh.
  EXPECT_EQ(ErrorCodeOf([&] { script->Debug(); }), 701);
  EXPECT_EQ(progress, (std::vector<int32_t>{0, 100}));
  EXPECT_FALSE(remote.DebugProgressRunning());
  c.session->OnProgress = nullptr;
}

// A failed Execute leaves the fields and output parameters of the last one
// that succeeded.
TEST(RemotePrepared, AFailedExecuteKeepsThePreviousResults) {
  PreparedClient c;
  c.server.OnNext(WYV_REQ_EXECUTE_STATEMENT, [](FakeExchange& x) {
    // These are the values to be kept: output parameter 55, live result, plan P1, 3 rows, 120
    // elapsed, and statement result true.
    x.Reply(0, [](TWYVMemoryStream& s) { WriteBytes(s, PreparedBytes().U8(0).I32(55).U8(1).Str(u"P1").I32(3).I32(120).U8(1).I32(0)); });
  });
  std::unique_ptr<TWYVStatementManager> stmt(c.db->PrepareStatement(u"UPDATE T SET A = 1"));
  stmt->Execute();
  struct Case {
    const char* What;
    std::vector<uint8_t> Reply;  // empty: an error reply
    int32_t Code;
  };
  // The cut replies begin with well-formed fields that differ from the kept ones: output 0, live
  // result false and, where it gets that far, plan P2 and 9 rows. Fields stored as they are read
  // would therefore show up below. The whole reply, down to the cursor block, has to be read
  // before anything is taken over. Reading past its end gives 600.
  const Case cases[] = {
      {"error reply", {}, 10001},
      {"reply ends before the elapsed time", PreparedBytes().U8(0).I32(0).U8(0).Str(u"P2").I32(9).b, 600},
      {"string longer than the reply", PreparedBytes().U8(0).I32(0).U8(0).I32(1000).b, 600},
      {"cursor handle missing", PreparedBytes().U8(0).I32(0).U8(0).Str(u"P2").I32(9).I32(7).U8(0).b, 600},
      {"a result cursor block cut after its handle",
       PreparedBytes().U8(0).I32(0).U8(0).Str(u"P2").I32(9).I32(7).U8(0).I32(12).b, 600},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.What);
    c.server.OnNext(WYV_REQ_EXECUTE_STATEMENT, [&k](FakeExchange& x) {
      // An empty reply in the table selects the error reply.
      if (k.Reply.empty())
        x.ReplyError(10001, u"planned", 0, 0);
      else
        x.Reply(0, [&](TWYVMemoryStream& s) { s.Write(k.Reply.data(), int32_t(k.Reply.size())); });
    });
    EXPECT_EQ(ErrorCodeOf([&] { stmt->Execute(); }), k.Code);
    // The values are checked after each case on the same statement, so damage done by one case
    // would also show in the next.
    EXPECT_TRUE(stmt->LiveResult());
    EXPECT_EQ(stmt->ExecutionPlan(), u"P1");
    EXPECT_EQ(stmt->AffectedRowCount(), 3);
    EXPECT_EQ(stmt->ElapsedTime(), 120u);
    EXPECT_TRUE(stmt->StmtResult());
    EXPECT_EQ(stmt->ParamValues().Params(1)->AsInteger(), 55);
  }
}

// An execution whose reply was lost may have run: it fails with 1101 and is
// not sent again; a breakpoint query, which changes nothing, is.
TEST(RemotePrepared, ALostReplyIsNeverFollowedByASecondExecution) {
  for (int32_t code : {WYV_REQ_EXECUTE_STATEMENT, WYV_REQ_EXECUTE_PROCEDURE, WYV_REQ_EXECUTE_SCRIPT}) {
    SCOPED_TRACE(code);
    PreparedClient c;
    std::unique_ptr<TWYVPreparedManager> prepared;
    if (code == WYV_REQ_EXECUTE_STATEMENT) prepared.reset(c.db->PrepareStatement(u"S"));
    if (code == WYV_REQ_EXECUTE_PROCEDURE) prepared.reset(c.db->PrepareProcedure(u"P"));
    if (code == WYV_REQ_EXECUTE_SCRIPT) prepared.reset(c.db->PrepareScript(u"X"));
    // The request has arrived, and the connection is cut instead of answering it. To the client
    // this looks the same whether the execution ran or not.
    c.server.OnNext(code, [](FakeExchange& x) { x.Drop(); });
    EXPECT_EQ(ErrorCodeOf([&] { prepared->Execute(); }), WYV_ERR_REMOTE_CONNECTION_LOST);
    EXPECT_EQ(c.server.CountOf(code), 1);
    // Not even a reconnection is tried: the error comes straight from the loss.
    EXPECT_EQ(c.server.CountOf(WYV_REQ_RECONNECT), 0);
  }
  PreparedClient c;
  // The standing answer serves the second sending, while OnNext drops the first. The order of
  // these two calls does not make the drop permanent.
  c.server.On(WYV_REQ_SCRIPT_BREAKPOINT, [](FakeExchange& x) { x.Reply(0, [](TWYVMemoryStream& s) { s.WriteBoolean(true); }); });
  c.server.OnNext(WYV_REQ_SCRIPT_BREAKPOINT, [](FakeExchange& x) { x.Drop(); });
  std::unique_ptr<TWYVScriptManager> script(c.db->PrepareScript(u"X"));
  // The caller notices nothing of the loss. The query is sent, dropped, and sent again after one
  // reconnection, hence two queries and one reconnect in the counts.
  EXPECT_TRUE(script->BreakpointSet(3));
  EXPECT_EQ(c.server.CountOf(WYV_REQ_SCRIPT_BREAKPOINT), 2);
  EXPECT_EQ(c.server.CountOf(WYV_REQ_RECONNECT), 1);
}

TEST(RemotePrepared, ManagersLiveInTheDatabasesTablesAndFreeTheServersObjects) {
  PreparedClient c;
  TWYVStatementManager* stmt = c.db->PrepareStatement(u"S");
  TWYVProcedureManager* proc = c.db->PrepareProcedure(u"P");
  TWYVScriptManager* script = c.db->PrepareScript(u"X");
  // The tables are searched by the client's own Handle(); the handle the server gave out is kept
  // apart as ServerHandle(), and is the one the requests carry.
  EXPECT_EQ(c.db->StatementManagers().FindObject(stmt->Handle()), stmt);
  EXPECT_EQ(c.db->ProcedureManagers().FindObject(proc->Handle()), proc);
  EXPECT_EQ(c.db->ScriptManagers().FindObject(script->Handle()), script);
  EXPECT_EQ(static_cast<TWYVRemoteStatementManager*>(stmt)->ServerHandle(), StmtHandle);

  delete stmt;
  // Deleting a manager does both things: it takes itself out of the database's table and sends the
  // free request.
  EXPECT_EQ(c.db->StatementManagers().Count(), 0);
  EXPECT_EQ(c.LastBody(WYV_REQ_FREE_STATEMENT), PreparedBytes().I32(StmtHandle).b);

  // Closing the database frees the others, each with its request, before 34.
  c.session->CloseDatabase(c.db);
  std::vector<int32_t> codes = c.server.Codes();
  // Stops the test before end() - 3 could point in front of a shorter list.
  ASSERT_GE(codes.size(), 3u);
  // Scripts go first, then procedures, then the database itself. Its objects must be freed while
  // the server still has the database open.
  EXPECT_EQ(std::vector<int32_t>(codes.end() - 3, codes.end()), (std::vector<int32_t>{362, 262, 34}));
  EXPECT_EQ(c.LastBody(WYV_REQ_FREE_PROCEDURE), PreparedBytes().I32(ProcHandle).b);
  EXPECT_EQ(c.LastBody(WYV_REQ_FREE_SCRIPT), PreparedBytes().I32(ScriptHandle).b);
}

TEST(RemotePrepared, FreeingRaisesNothingWhenTheServerIsGone) {
  PreparedClient c;
  TWYVStatementManager* stmt = c.db->PrepareStatement(u"S");
  TWYVProcedureManager* proc = c.db->PrepareProcedure(u"P");
  // The connection goes and every reconnection is refused.
  c.server.On(WYV_REQ_RECONNECT, [](FakeExchange& x) { x.ReplyError(1102, u"No such session", 0, 0); });
  c.server.DropConnection();
  // The free request cannot be sent and the reconnection is refused. The destructor has to keep
  // that error to itself, because an exception leaving a destructor ends the program.
  EXPECT_NO_THROW(delete stmt);
  // The manager leaves the table even though the server was not told.
  EXPECT_EQ(c.db->StatementManagers().Count(), 0);
  EXPECT_EQ(c.server.CountOf(WYV_REQ_FREE_STATEMENT), 0);
  // A session that is closed sends nothing for what it frees.
  c.session->Close();
  c.db = nullptr;  // freed by the session's Close, with proc
  EXPECT_EQ(c.server.CountOf(WYV_REQ_FREE_PROCEDURE), 0);
  (void)proc;
}

// A prepare whose reply cannot be taken in frees the server's object again.
TEST(RemotePrepared, APrepareReplyThatCannotBeLoadedFreesTheServersObject) {
  PreparedClient c;
  c.server.OnNext(WYV_REQ_PREPARE_STATEMENT, [](FakeExchange& x) {
    // The reply is the handle and then a count of 1000 parameters with nothing behind it. Loading
    // fails with 600 after the handle is known, so the server's object can still be freed.
    x.Reply(0, [](TWYVMemoryStream& s) { WriteBytes(s, PreparedBytes().I32(StmtHandle).I32(1000)); });
  });
  EXPECT_EQ(ErrorCodeOf([&] { c.db->PrepareStatement(u"S"); }), 600);
  EXPECT_EQ(c.db->StatementManagers().Count(), 0);
  EXPECT_EQ(c.LastBody(WYV_REQ_FREE_STATEMENT), PreparedBytes().I32(StmtHandle).b);
  // This reply is empty and fails before a handle is read. There is nothing to name in a free
  // request, so none may be sent.
  c.server.OnNext(WYV_REQ_PREPARE_PROCEDURE, [](FakeExchange& x) { x.Reply(0); });
  EXPECT_EQ(ErrorCodeOf([&] { c.db->PrepareProcedure(u"P"); }), 600);
  EXPECT_EQ(c.server.CountOf(WYV_REQ_FREE_PROCEDURE), 0);
}

// The debugger's notifications and the end of the run arrive as callbacks
// during whatever request the client waits on, and reach the session's
// events.
TEST(RemotePrepared, DebugCallbacksReachTheSessionsEvents) {
  PreparedClient c;
  c.server.OnNext(WYV_REQ_STEP_OVER_SCRIPT, [](FakeExchange& x) {
    x.Callback(WYV_CB_DEBUG_NOTIFICATION, [](TWYVMemoryStream& s) { WriteBytes(s, PreparedBytes().I32(3).I32(0)); });
    x.Callback(WYV_CB_DEBUG_NOTIFICATION, [](TWYVMemoryStream& s) {
      // With a code other than 0 the message and the error's own line and column follow. The first
      // 4 is the line of the notification, the second that of the error.
      WriteBytes(s, PreparedBytes().I32(4).I32(10001).Str(u"planned").I32(4).I32(7));
    });
    x.Callback(WYV_CB_DEBUG_COMPLETION, [](TWYVMemoryStream& s) { s.WriteBoolean(true); });
    x.Reply(0);
  });
  struct Note {
    int32_t Line;
    int32_t Code;
    int32_t ErrorLine;
    int32_t ErrorColumn;
    bool operator==(const Note&) const = default;
  };
  std::vector<Note> notes;
  std::vector<bool> completions;
  c.session->OnDebugNotification = [&](int32_t Line, const std::exception* E, bool) {
    // A null E stays null through dynamic_cast, so the first notification is noted with zeros.
    const auto* w = dynamic_cast<const EWYVException*>(E);
    notes.push_back({Line, w ? w->ErrorCode() : 0, w ? w->ErrorLine() : 0, w ? w->ErrorColumn() : 0});
  };
  c.session->OnDebugCompletion = [&](bool Stopped) { completions.push_back(Stopped); };
  std::unique_ptr<TWYVScriptManager> script(c.db->PrepareScript(u"X"));
  script->Debug();
  script->StepOver();
  // Both notifications and the completion were delivered before StepOver returned, in the order
  // sent; nothing further is waited for.
  EXPECT_EQ(notes, (std::vector<Note>{{3, 0, 0, 0}, {4, 10001, 4, 7}}));
  EXPECT_EQ(completions, (std::vector<bool>{true}));
  // Notes and completions are destroyed before the client, so the events that refer to them are
  // cleared first.
  c.session->OnDebugNotification = nullptr;
  c.session->OnDebugCompletion = nullptr;
}

}  // namespace
}  // namespace wyv
