// The remote statement, procedure and script managers (see
// wyvremoteprepared.h).
#include "engine/comms/wyvremoteprepared.h"

#include <string>
#include <utility>

#include "engine/comms/wyvremotecursor.h"
#include "engine/comms/wyvremotecursorblock.h"
#include "engine/comms/wyvremotedb.h"
#include "engine/comms/wyvremoterequests.h"
#include "engine/comms/wyvremotesession.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/streams/wyvstreamdata.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/text/wyvstringslist.h"
#include "engine/foundation/values/wyvparam.h"

namespace wyv {

namespace {

// Reads the fixed fields of a reply, raising 600 for one the body does not
// hold (the stream's own reads would answer 0).
class TPreparedReplyReader {
 public:
  explicit TPreparedReplyReader(TWYVMemoryStream& Reply) : FReply(Reply) {}
  bool Boolean() {
    Need(1);
    return FReply.ReadBoolean();
  }
  int32_t Integer() {
    Need(4);
    return FReply.ReadInteger();
  }
  uint32_t LongWord() {
    Need(4);
    return FReply.ReadLongWord();
  }
  // Checks a string's length against the rest of the body before the stream reads it, so a damaged
  // length raises 600 and is not acted on.
  std::u16string String() {
    Need(4);
    const int32_t at = FReply.Position();
    const int32_t length = FReply.ReadInteger();
    // The length counts characters, two bytes each in Unicode. The product is 64-bit because a
    // length of 1500000000 gives 3000000000 bytes, which would wrap to a negative number in 32
    // bits and pass the check below.
    const int64_t bytes = int64_t(length) * (FReply.CharacterSet() == csUnicode ? 2 : 1);
    if (length < 0 || bytes > FReply.Available())
      RaiseInvalidStreamData(u"reply", FormatPlaceholders(u"a string of %s characters", {IntegerToString(length)}));
    // ReadString reads the length itself, so the position goes back to where the length begins.
    FReply.Position(at);
    return FReply.ReadString();
  }

 private:
  void Need(int32_t Bytes) {
    if (FReply.Available() < Bytes) RaiseInvalidStreamData(u"reply", u"the body ends before a field");
  }
  TWYVMemoryStream& FReply;
};

// The session's progress for one execution when it is wanted: started at
// construction, ended at destruction (after the request scope declared
// later has released the session lock).
class TExecutionProgress {
 public:
  // If StartProgress throws, the object was never built and its destructor does not run, so a
  // progress that failed to start is not ended.
  TExecutionProgress(TWYVRemoteSessionManager& Session, bool Wanted) : FSession(Session), FStarted(Wanted) {
    if (FStarted) FSession.StartProgress();
  }
  ~TExecutionProgress() {
    if (!FStarted) return;
    try {
      FSession.EndProgress();
    } catch (...) {
    }
  }
  // A copy would end the same progress a second time.
  TExecutionProgress(const TExecutionProgress&) = delete;
  TExecutionProgress& operator=(const TExecutionProgress&) = delete;

 private:
  TWYVRemoteSessionManager& FSession;
  bool FStarted;
};

// Keeps the values of the output parameters as they were before a reply is
// read into them, and puts them back unless the whole reply was read.
class TOutputParamsGuard {
 public:
  // The values are saved at construction, so the guard has to be declared before the reply's
  // parameters are loaded.
  explicit TOutputParamsGuard(TWYVParamValues& Params) : FParams(Params), FSaved(Params.CharacterSet()) {
    FParams.SaveOutputParams(FSaved);
  }
  ~TOutputParamsGuard() {
    if (FKept) return;
    try {
      // Saving left the position behind the saved values; loading has to start at the first of
      // them.
      FSaved.Position(0);
      FParams.LoadOutputParams(FSaved);
    } catch (...) {
    }
  }
  TOutputParamsGuard(const TOutputParamsGuard&) = delete;
  TOutputParamsGuard& operator=(const TOutputParamsGuard&) = delete;
  void Keep() noexcept { FKept = true; }

 private:
  TWYVParamValues& FParams;
  TWYVMemoryStream FSaved;
  // False until Keep is called, so an exception at any point of the reading puts the old values
  // back.
  bool FKept = false;
};

// Shared by the execute requests and the debug request. The order of the three flags is part of
// the request's form, so a change here alters all of those bodies at once.
void WriteMessageWants(TWYVMemoryStream& Body, const TWYVPreparedManager& Manager) {
  Body.WriteBoolean(Manager.WantProgress());
  Body.WriteBoolean(Manager.WantStatusMessages());
  Body.WriteBoolean(Manager.WantLogMessages());
}

std::unique_ptr<TWYVParamValues> SessionParamValues(TWYVRemoteDatabaseManager& DatabaseManager) {
  return std::make_unique<TWYVParamValues>(DatabaseManager.SessionManager()->Settings().CharacterSet());
}

bool ServerAtLeast(const TWYVRemoteDatabaseManager& DatabaseManager, int64_t Version) {
  return DatabaseManager.SessionManager()->ServerEngineVersion() >= Version;
}

// The reply of a procedure or script run: its output parameters, the
// elapsed time (servers that send it) and the result cursor. The
// parameters and ElapsedTime change only when the whole reply was read.
TWYVCursor* ReadRoutineReply(TWYVRemoteDatabaseManager& DatabaseManager, TWYVParamValues& Params,
                             TWYVMemoryStream& Reply, uint32_t& ElapsedTime) {
  // Whatever fails below, in the parameters, the time or the cursor block, this guard restores the
  // parameters on the way out.
  TOutputParamsGuard outputs(Params);
  Params.LoadOutputParams(Reply);
  const bool timed = ServerAtLeast(DatabaseManager, WYV_VERSION_OUTPUT_PARAMS);
  // The temporary reader holds a reference to Reply, so its read moves Reply itself on to the
  // cursor block. For a server that sends no time nothing is read, and ElapsedTime keeps its
  // earlier value.
  const uint32_t elapsed = timed ? TPreparedReplyReader(Reply).LongWord() : 0;
  TWYVCursor* cursor = ReadResultCursorBlock(DatabaseManager, Reply);
  // The cursor block was the last thing that could fail, so the results can now be taken over
  // together.
  if (timed) ElapsedTime = elapsed;
  outputs.Keep();
  return cursor;
}

}  // namespace

// ---- Statement ----------------------------------------------------------------------

TWYVRemoteStatementManager::TWYVRemoteStatementManager(TWYVRemoteDatabaseManager& DatabaseManager,
                                                       int32_t ServerHandle)
    : FDatabaseManager(DatabaseManager), FServerHandle(ServerHandle) {
  // If this throws, the object does not come into being and its destructor does not run, which is
  // the case where Prepare frees the server's statement itself.
  FDatabaseManager.StatementManagers().AddObject(this, false);
}

TWYVRemoteStatementManager::~TWYVRemoteStatementManager() {
  FDatabaseManager.StatementManagers().RemoveObject(this, false);
  // Takes the session lock for a request of its own, so a statement manager must not be destroyed
  // while a request scope is open. A failure is swallowed there, and the manager has left the
  // table by then in either case.
  FDatabaseManager.FreeServerObject(WYV_REQ_FREE_STATEMENT, FServerHandle);
}

std::unique_ptr<TWYVParamValues> TWYVRemoteStatementManager::CreateParamValues() {
  return SessionParamValues(FDatabaseManager);
}

TWYVCursor* TWYVRemoteStatementManager::Execute() {
  TWYVRemoteSessionManager& session = *FDatabaseManager.SessionManager();
  // Must stay above the scope: locals are destroyed in reverse order, so the lock is released
  // first and the progress ended after it.
  TExecutionProgress progress(session, WantProgress());
  TWYVRemoteSessionManager::TRequestScope scope(session);
  TWYVMemoryStream& s = scope.Start(WYV_REQ_EXECUTE_STATEMENT);
  s.WriteInteger(FServerHandle);
  s.WriteBoolean(WantLiveResult());
  s.WriteBoolean(WantConstrained());
  s.WriteBoolean(WantExecutionPlan());
  s.WriteInteger(0);  // reserved
  WriteMessageWants(s, *this);
  ParamValues().Save(s);
  TWYVMemoryStream& reply = scope.Run(IntegerToString(FServerHandle));
  // Made before the version test so that the guard covers the whole reply; when no output
  // parameters are sent, a failure merely puts back the same values.
  TOutputParamsGuard outputs(ParamValues());
  // Statement replies of older servers hold no output parameters and begin with the live result
  // flag, whereas ReadRoutineReply loads them for any version.
  if (ServerAtLeast(FDatabaseManager, WYV_VERSION_OUTPUT_PARAMS)) ParamValues().LoadOutputParams(reply);
  TPreparedReplyReader r(reply);
  // The fields go into locals first, in the order they are sent, since each read starts where the
  // last one ended.
  const bool liveResult = r.Boolean();
  std::u16string plan = r.String();
  const int32_t affected = r.Integer();
  const uint32_t elapsed = r.LongWord();
  // A server too old to send this flag counts as answering false; the cursor block then follows
  // the elapsed time directly.
  const bool stmtResult = ServerAtLeast(FDatabaseManager, WYV_VERSION_STMT_RESULT) ? r.Boolean() : false;
  TWYVCursor* cursor = ReadResultCursorBlock(FDatabaseManager, reply);
  // The members change only now that the cursor block has been read too. A reply that breaks off
  // earlier leaves the plan, row count and times of the previous run in place.
  FLiveResult = liveResult;
  FExecutionPlan = std::move(plan);
  FAffectedRowCount = affected;
  FElapsedTime = elapsed;
  FStmtResult = stmtResult;
  outputs.Keep();
  return cursor;
}

// ---- Procedure ----------------------------------------------------------------------

TWYVRemoteProcedureManager::TWYVRemoteProcedureManager(TWYVRemoteDatabaseManager& DatabaseManager,
                                                       int32_t ServerHandle)
    : FDatabaseManager(DatabaseManager), FServerHandle(ServerHandle) {
  FDatabaseManager.ProcedureManagers().AddObject(this, false);
}

TWYVRemoteProcedureManager::~TWYVRemoteProcedureManager() {
  FDatabaseManager.ProcedureManagers().RemoveObject(this, false);
  // As for a statement, this sends its own request, so no request scope may be open when the
  // manager is destroyed.
  FDatabaseManager.FreeServerObject(WYV_REQ_FREE_PROCEDURE, FServerHandle);
}

std::unique_ptr<TWYVParamValues> TWYVRemoteProcedureManager::CreateParamValues() {
  return SessionParamValues(FDatabaseManager);
}

TWYVCursor* TWYVRemoteProcedureManager::Execute() {
  TWYVRemoteSessionManager& session = *FDatabaseManager.SessionManager();
  TExecutionProgress progress(session, WantProgress());
  TWYVRemoteSessionManager::TRequestScope scope(session);
  TWYVMemoryStream& s = scope.Start(WYV_REQ_EXECUTE_PROCEDURE);
  s.WriteInteger(FServerHandle);
  // An older server expects the parameters right after the handle. The statement and script
  // requests carry these flags for any version.
  if (ServerAtLeast(FDatabaseManager, WYV_VERSION_PROCEDURE_WANTS)) WriteMessageWants(s, *this);
  ParamValues().Save(s);
  // The reply is read while the scope is still open, which the cursor block counts on: a cursor it
  // has to drop is detached without a further request.
  return ReadRoutineReply(FDatabaseManager, ParamValues(), scope.Run(IntegerToString(FServerHandle)), FElapsedTime);
}

// ---- Script -------------------------------------------------------------------------

TWYVRemoteScriptManager::TWYVRemoteScriptManager(TWYVRemoteDatabaseManager& DatabaseManager, int32_t ServerHandle)
    : FDatabaseManager(DatabaseManager), FServerHandle(ServerHandle) {
  FDatabaseManager.ScriptManagers().AddObject(this, false);
}

TWYVRemoteScriptManager::~TWYVRemoteScriptManager() {
  FDatabaseManager.ScriptManagers().RemoveObject(this, false);
  // Covers a debug run whose cursor was never collected; without this the session's progress would
  // stay started after the script manager is gone.
  EndDebugProgress();
  FDatabaseManager.FreeServerObject(WYV_REQ_FREE_SCRIPT, FServerHandle);
}

std::unique_ptr<TWYVParamValues> TWYVRemoteScriptManager::CreateParamValues() {
  return SessionParamValues(FDatabaseManager);
}

TWYVCursor* TWYVRemoteScriptManager::Execute() {
  TWYVRemoteSessionManager& session = *FDatabaseManager.SessionManager();
  TExecutionProgress progress(session, WantProgress());
  TWYVRemoteSessionManager::TRequestScope scope(session);
  TWYVMemoryStream& s = scope.Start(WYV_REQ_EXECUTE_SCRIPT);
  s.WriteInteger(FServerHandle);
  WriteMessageWants(s, *this);
  ParamValues().Save(s);
  // Parameters, elapsed time and cursor are taken over as for a procedure, all of them or none.
  return ReadRoutineReply(FDatabaseManager, ParamValues(), scope.Run(IntegerToString(FServerHandle)), FElapsedTime);
}

// Can be called any number of times for one start: GetDebugCursor ends the progress, and the
// destructor's later call then finds the flag down and returns.
void TWYVRemoteScriptManager::EndDebugProgress() noexcept {
  if (!FDebugProgress) return;
  // Cleared before the call, so an EndProgress that throws is not tried a second time.
  FDebugProgress = false;
  try {
    FDatabaseManager.SessionManager()->EndProgress();
  } catch (...) {
  }
}

// Only starts the run; its results come later through GetDebugCursor. The progress therefore has
// to outlast this call and is kept by a member flag, not by a TExecutionProgress as in Execute.
void TWYVRemoteScriptManager::Debug() {
  TWYVRemoteSessionManager& session = *FDatabaseManager.SessionManager();
  // One progress per debug run: a run that was never collected keeps the
  // one it started.
  if (WantProgress() && !FDebugProgress) {
    session.StartProgress();
    // Set after StartProgress has returned, so a start that threw leaves nothing to be ended.
    FDebugProgress = true;
  }
  // With the scope inside the try, the session lock is released before the handler ends the
  // progress.
  try {
    TWYVRemoteSessionManager::TRequestScope scope(session);
    TWYVMemoryStream& s = scope.Start(WYV_REQ_DEBUG_SCRIPT);
    s.WriteInteger(FServerHandle);
    WriteMessageWants(s, *this);
    s.WriteBoolean(WantDebug());
    // This flag sits between WantDebug and the parameters, so sending it to an older server would
    // shift everything after it.
    if (ServerAtLeast(FDatabaseManager, WYV_VERSION_DEBUG_EXCEPTIONS)) s.WriteBoolean(WantDebugExceptions());
    ParamValues().Save(s);
    scope.Run(u"");
  } catch (...) {
    // No run started: nobody would collect its progress.
    EndDebugProgress();
    throw;
  }
}

TWYVCursor* TWYVRemoteScriptManager::GetDebugCursor() {
  // Declared ahead of the scope and so destroyed after it: the progress ends once the session lock
  // is released, whether the cursor was read or an exception is on its way out.
  struct TEndAtExit {
    TWYVRemoteScriptManager* M;
    ~TEndAtExit() { M->EndDebugProgress(); }
  } endProgress{this};
  TWYVRemoteSessionManager::TRequestScope scope(*FDatabaseManager.SessionManager());
  scope.Start(WYV_REQ_GET_SCRIPT_CURSOR).WriteInteger(FServerHandle);
  TWYVMemoryStream& reply = scope.Run(u"");
  TOutputParamsGuard outputs(ParamValues());
  ParamValues().LoadOutputParams(reply);
  const uint32_t elapsed = TPreparedReplyReader(reply).LongWord();
  TWYVCursor* cursor = ReadResultCursorBlock(FDatabaseManager, reply);
  // Stored after the cursor block was read, so a broken reply leaves the earlier time and, through
  // the guard, the earlier parameters.
  FElapsedTime = elapsed;
  outputs.Keep();
  return cursor;
}

// The three breakpoint calls share this body, handle then line number, and differ only in the
// request code. Each gets its answer as one Boolean, and an empty reply raises instead of reading
// as false.
bool TWYVRemoteScriptManager::BreakpointRequest(int32_t Code, int32_t LineNumber) {
  TWYVRemoteSessionManager::TRequestScope scope(*FDatabaseManager.SessionManager());
  TWYVMemoryStream& s = scope.Start(Code);
  s.WriteInteger(FServerHandle);
  s.WriteInteger(LineNumber);
  return TPreparedReplyReader(scope.Run(u"")).Boolean();
}

bool TWYVRemoteScriptManager::SetBreakpoint(int32_t LineNumber) {
  return BreakpointRequest(WYV_REQ_SET_SCRIPT_BREAKPOINT, LineNumber);
}

bool TWYVRemoteScriptManager::BreakpointSet(int32_t LineNumber) {
  return BreakpointRequest(WYV_REQ_SCRIPT_BREAKPOINT, LineNumber);
}

bool TWYVRemoteScriptManager::RemoveBreakpoint(int32_t LineNumber) {
  return BreakpointRequest(WYV_REQ_REMOVE_SCRIPT_BREAKPOINT, LineNumber);
}

// Sends a debugger command that needs only the script's handle. Nothing is read from the reply, so
// the caller learns of a failure only through an exception.
void TWYVRemoteScriptManager::DebuggerRequest(int32_t Code) {
  TWYVRemoteSessionManager::TRequestScope scope(*FDatabaseManager.SessionManager());
  scope.Start(Code).WriteInteger(FServerHandle);
  scope.Run(u"");
}

void TWYVRemoteScriptManager::Pause() { DebuggerRequest(WYV_REQ_PAUSE_SCRIPT); }

void TWYVRemoteScriptManager::StepOver() { DebuggerRequest(WYV_REQ_STEP_OVER_SCRIPT); }

void TWYVRemoteScriptManager::StepInto() { DebuggerRequest(WYV_REQ_STEP_INTO_SCRIPT); }

void TWYVRemoteScriptManager::Resume() { DebuggerRequest(WYV_REQ_RESUME_SCRIPT); }

void TWYVRemoteScriptManager::Stop() { DebuggerRequest(WYV_REQ_STOP_SCRIPT); }

void TWYVRemoteScriptManager::GetVariableNames(TWYVStringsList& VariableNames) {
  TWYVRemoteSessionManager::TRequestScope scope(*FDatabaseManager.SessionManager());
  scope.Start(WYV_REQ_GET_SCRIPT_VARIABLE_NAMES).WriteInteger(FServerHandle);
  // The list reads itself from the reply, so the field checks of TPreparedReplyReader do not apply
  // here.
  VariableNames.Load(scope.Run(u""));
}

TWYVVariableData TWYVRemoteScriptManager::GetVariableData(std::u16string_view VariableName) {
  TWYVRemoteSessionManager::TRequestScope scope(*FDatabaseManager.SessionManager());
  TWYVMemoryStream& s = scope.Start(WYV_REQ_GET_SCRIPT_VARIABLE_DATA);
  s.WriteInteger(FServerHandle);
  s.WriteString(VariableName);
  TPreparedReplyReader r(scope.Run(u""));
  // Filled field by field in the order sent. A reply that ends early raises, so the caller never
  // gets a half-filled record.
  TWYVVariableData data;
  data.Name = r.String();
  data.VariableType = r.Integer();
  data.Line = r.Integer();
  data.Column = r.Integer();
  data.DataType = r.String();
  data.Count = r.Integer();
  data.Value = r.String();
  return data;
}

}  // namespace wyv
