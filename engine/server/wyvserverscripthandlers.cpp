// The connection thread's handlers of prepared scripts (360 to 374): run
// straight through, or under the script debugger with breakpoints,
// stepping and the variables of a paused run.
//
// A prepare starts with the database handle, the others with the script's
// handle, which the dispatcher looks up (1103 when the session does not
// hold it; a nested run or free of the script the outer request uses is
// 1103 too). A debug run happens on the debugger's own thread. Debug Script
// (363) and the requests that steer the run (368 to 372) wait, after
// starting or steering it, until the debugger has told the client where it
// paused (9004) or that the run ended (9005) over this connection; only then
// is their reply sent. A wait also ends when the connection closes: the run
// is then stopped so that the session is free for a reconnect.
//
// The debugger's callbacks reach the client through the connection the
// session is attached to when they are sent, so a run paused across a
// reconnect tells the new connection, never the old one.
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "engine/comms/wyvremoterequests.h"
#include "engine/foundation/managers/wyvdbmgr.h"
#include "engine/foundation/managers/wyvscriptmgr.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/text/wyvstringslist.h"
#include "engine/foundation/values/wyvparam.h"
#include "engine/local/managers/statements/wyvlocalscriptmgr.h"
#include "engine/server/wyvserverrequest.h"
#include "engine/server/wyvserversession.h"
#include "engine/server/wyvserverthread.h"

namespace wyv {

namespace {

// Whether Script's debug run is paused (waiting for a command).
bool DebugPaused(TWYVScriptManager& Script) noexcept {
  const auto* local = dynamic_cast<const TWYVLocalScriptManager*>(&Script);
  return local != nullptr && local->DebugPaused();
}

// Ends Script's debug run when one is active, waiting for its thread.
void StopDebugRun(TWYVScriptManager& Script) {
  auto* local = dynamic_cast<TWYVLocalScriptManager*>(&Script);
  if (local != nullptr && local->Debugging()) local->Stop();
}

// The connection thread the session is attached to now, or null.
TWYVServerThread* AttachedThread(TWYVServerUserSessionManager& Session) noexcept {
  return dynamic_cast<TWYVServerThread*>(Session.Thread());
}

// The session's debugger events: 9004 and 9005 through the attached
// connection (WantDebug), else none.
void SetDebugEvents(TWYVServerUserSessionManager& Session, bool WantDebug) {
  if (!WantDebug) {
    Session.OnDebugNotification = nullptr;
    Session.OnDebugCompletion = nullptr;
    return;
  }
  Session.OnDebugNotification = [&Session](int32_t SourceLine, const std::exception* Exception, bool Pause) {
    if (TWYVServerThread* thread = AttachedThread(Session))
      thread->DebugNotificationCallback(SourceLine, Exception, Pause);
  };
  Session.OnDebugCompletion = [&Session](bool Stopped) {
    if (TWYVServerThread* thread = AttachedThread(Session)) thread->DebugCompletionCallback(Stopped);
  };
}

}  // namespace

void TWYVServerThread::AwaitDebugger(TWYVScriptManager& Script) {
  // Only a closed connection, or the end of the thread, ends the wait
  // before the debugger's signal: then no reply goes out and the run
  // stops, so nobody waits on the session this thread holds.
  WaitForDebugger();
  if (!Terminated() && ConnectionOpen()) return;
  try {
    Script.Stop();
  } catch (...) {
    // The run had already ended.
  }
}

void TWYVServerThread::HandlePrepareScript(TWYVServerCall& Call) {
  TWYVScriptManager* script = Call.Database->PrepareScript(Call.Fields.Name);
  try {
    Call.Request.StartWriting(0);
    Call.Request.Stream().WriteInteger(script->Handle());
    script->ParamValues().Save(Call.Request.Stream());
  } catch (...) {
    // The client never learns the handle: the script goes.
    delete script;
    throw;
  }
}

void TWYVServerThread::HandleFreeScript(TWYVServerCall& Call) {
  delete Call.Script;
  Call.Request.StartWriting(0);
}

void TWYVServerThread::HandleExecuteScript(TWYVServerCall& Call) {
  TWYVScriptManager* script = Call.Script;
  TWYVServerUserSessionManager& session = *Call.Session;
  const bool wantProgress = Call.Reader.ReadBoolean();
  const bool wantStatusMessages = Call.Reader.ReadBoolean();
  const bool wantLogMessages = Call.Reader.ReadBoolean();
  Call.Reader.ReadParamValues(script->ParamValues());
  const TWYVBusyObjects busy(*this, script, OwnerDatabase(session, &TWYVDatabaseManager::ScriptManagers, *script));
  const TExecutionEventsScope events(*this, session, wantProgress, wantStatusMessages, wantLogMessages);
  TWYVCursor* result = script->Execute();
  Call.Request.StartWriting(0);
  TWYVMemoryStream& r = Call.Request.Stream();
  script->ParamValues().SaveOutputParams(r);
  if (ClientVersion.Raw >= WYV_VERSION_OUTPUT_PARAMS) r.WriteLongWord(script->ElapsedTime());
  WriteResultCursorBlock(r, result);
}

void TWYVServerThread::HandleDebugScript(TWYVServerCall& Call) {
  TWYVScriptManager* script = Call.Script;
  TWYVServerUserSessionManager& session = *Call.Session;
  TWYVServerRequestReader& reader = Call.Reader;
  const bool wantProgress = reader.ReadBoolean();
  const bool wantStatusMessages = reader.ReadBoolean();
  const bool wantLogMessages = reader.ReadBoolean();
  const bool wantDebug = reader.ReadBoolean();
  const bool wantDebugExceptions = ClientVersion.Raw >= WYV_VERSION_DEBUG_EXCEPTIONS && reader.ReadBoolean();
  reader.ReadParamValues(script->ParamValues());
  const TWYVBusyObjects busy(*this, script, OwnerDatabase(session, &TWYVDatabaseManager::ScriptManagers, *script));
  struct TClearEvents {
    TWYVServerThread& Thread;
    TWYVServerUserSessionManager& Session;
    bool Failed = true;
    ~TClearEvents() {
      Thread.ClearExecutionEvents(Session);
      if (Failed) SetDebugEvents(Session, false);
    }
  } clear{*this, session};
  SetExecutionEvents(session, wantProgress, wantStatusMessages, wantLogMessages);
  SetDebugEvents(session, wantDebug);
  script->SetWantDebugExceptions(wantDebugExceptions);
  // A run in progress ends first (its completion goes to the client
  // now), so that its signal cannot end the wait for the new run; a
  // signal left from an earlier run (its completion while it was freed,
  // say) must not either.
  StopDebugRun(*script);
  FDebugEvent.Reset();
  script->Debug();
  AwaitDebugger(*script);
  clear.Failed = false;
  Call.Request.StartWriting(0);
}

void TWYVServerThread::HandleGetScriptCursor(TWYVServerCall& Call) {
  TWYVScriptManager* script = Call.Script;
  TWYVCursor* result = script->GetDebugCursor();
  Call.Request.StartWriting(0);
  TWYVMemoryStream& r = Call.Request.Stream();
  script->ParamValues().SaveOutputParams(r);
  r.WriteLongWord(script->ElapsedTime());
  WriteResultCursorBlock(r, result);
}

void TWYVServerThread::HandleScriptBreakpoint(TWYVServerCall& Call) {
  TWYVScriptManager* script = Call.Script;
  const int32_t code = Call.Request.Stream().Code();
  const int32_t line = Call.Reader.ReadInteger();
  bool result = false;
  if (code == WYV_REQ_SET_SCRIPT_BREAKPOINT)
    result = script->SetBreakpoint(line);
  else if (code == WYV_REQ_SCRIPT_BREAKPOINT)
    result = script->BreakpointSet(line);
  else
    result = script->RemoveBreakpoint(line);
  Call.Request.StartWriting(0);
  Call.Request.Stream().WriteBoolean(result);
}

void TWYVServerThread::HandleSteerScript(TWYVServerCall& Call) {
  TWYVScriptManager* script = Call.Script;
  const int32_t code = Call.Request.Stream().Code();
  if (code == WYV_REQ_PAUSE_SCRIPT && (InCallback() || DebugPaused(*script))) {
    // Nothing to wait for here: a paused run is told of nothing more,
    // and a run paused from a callback (of its progress, say) is told
    // to the client during the request that waits for it.
    script->Pause();
    Call.Request.StartWriting(0);
    return;
  }
  const TWYVBusyObjects busy(*this, script,
                             OwnerDatabase(*Call.Session, &TWYVDatabaseManager::ScriptManagers, *script));
  FDebugEvent.Reset();
  if (code == WYV_REQ_PAUSE_SCRIPT)
    script->Pause();
  else if (code == WYV_REQ_STEP_OVER_SCRIPT)
    script->StepOver();
  else if (code == WYV_REQ_STEP_INTO_SCRIPT)
    script->StepInto();
  else if (code == WYV_REQ_RESUME_SCRIPT)
    script->Resume();
  else
    script->Stop();
  AwaitDebugger(*script);
  Call.Request.StartWriting(0);
}

void TWYVServerThread::HandleGetScriptVariableNames(TWYVServerCall& Call) {
  TWYVStringsList names;
  Call.Script->GetVariableNames(names);
  Call.Request.StartWriting(0);
  names.Save(Call.Request.Stream());
}

void TWYVServerThread::HandleGetScriptVariableData(TWYVServerCall& Call) {
  const std::u16string name = Call.Reader.ReadString();
  const TWYVVariableData data = Call.Script->GetVariableData(name);
  Call.Request.StartWriting(0);
  TWYVMemoryStream& r = Call.Request.Stream();
  r.WriteString(data.Name);
  r.WriteInteger(data.VariableType);
  r.WriteInteger(data.Line);
  r.WriteInteger(data.Column);
  r.WriteString(data.DataType);
  r.WriteInteger(data.Count);
  r.WriteString(data.Value);
}

}  // namespace wyv
