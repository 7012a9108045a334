// The connection thread's handlers of prepared scripts (360 to 374): run
// straight through, or under the script debugger with breakpoints,
// stepping and the variables of a paused run.
//
// A prepare starts with the database handle, the others with the script's
// handle; a handle the session does not hold is answered 1103 and nothing
// runs. A debug run happens on the debugger's own thread. Debug Script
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

void TWYVServerThread::HandleScriptRequest(TWYVCommsRequest& Request, TWYVServerUserSessionManager& Session,
                                           bool& Handled) {
  TWYVMemoryStream& s = Request.Stream();
  const int32_t code = Request.Stream().Code();
  if (code < WYV_REQ_PREPARE_SCRIPT || code > WYV_REQ_GET_SCRIPT_VARIABLE_DATA) {
    Handled = false;
    return;
  }
  Handled = true;
  TWYVServerRequestReader reader(s);
  const int32_t handle = reader.ReadInteger();
  if (code == WYV_REQ_PREPARE_SCRIPT) {
    const std::u16string text = reader.ReadString();
    TraceRequest(Request, text);
    TWYVDatabaseManager* database = Session.DatabaseManagerByHandle(handle);
    if (database == nullptr) return WriteInvalidRequestReply(Request);
    TWYVScriptManager* script = database->PrepareScript(text);
    try {
      Request.StartWriting(0);
      Request.Stream().WriteInteger(script->Handle());
      script->ParamValues().Save(Request.Stream());
    } catch (...) {
      // The client never learns the handle: the script goes.
      delete script;
      throw;
    }
    return;
  }
  TraceRequest(Request, IntegerToString(handle));
  TWYVScriptManager* script = Session.ScriptManagerByHandle(handle);
  if (script == nullptr) return WriteInvalidRequestReply(Request);
  // A run or free of the script in use by the request in progress.
  if ((code == WYV_REQ_EXECUTE_SCRIPT || code == WYV_REQ_FREE_SCRIPT) && RefuseBusy(Request, script)) return;
  switch (code) {
    case WYV_REQ_EXECUTE_SCRIPT: {
      const bool wantProgress = reader.ReadBoolean();
      const bool wantStatusMessages = reader.ReadBoolean();
      const bool wantLogMessages = reader.ReadBoolean();
      reader.ReadParamValues(script->ParamValues());
      const TWYVBusyObjects busy(*this, script, OwnerDatabase(Session, &TWYVDatabaseManager::ScriptManagers, *script));
      struct TClearEvents {
        TWYVServerThread& Thread;
        TWYVSessionManager& Session;
        ~TClearEvents() { Thread.ClearExecutionEvents(Session); }
      } clear{*this, Session};
      SetExecutionEvents(Session, wantProgress, wantStatusMessages, wantLogMessages);
      TWYVCursor* result = script->Execute();
      Request.StartWriting(0);
      TWYVMemoryStream& r = Request.Stream();
      script->ParamValues().SaveOutputParams(r);
      if (ClientVersion.Raw >= WYV_VERSION_OUTPUT_PARAMS) r.WriteLongWord(script->ElapsedTime());
      WriteResultCursorBlock(r, result);
      return;
    }
    case WYV_REQ_FREE_SCRIPT:
      delete script;
      Request.StartWriting(0);
      return;
    case WYV_REQ_DEBUG_SCRIPT: {
      const bool wantProgress = reader.ReadBoolean();
      const bool wantStatusMessages = reader.ReadBoolean();
      const bool wantLogMessages = reader.ReadBoolean();
      const bool wantDebug = reader.ReadBoolean();
      const bool wantDebugExceptions = ClientVersion.Raw >= WYV_VERSION_DEBUG_EXCEPTIONS && reader.ReadBoolean();
      reader.ReadParamValues(script->ParamValues());
      const TWYVBusyObjects busy(*this, script, OwnerDatabase(Session, &TWYVDatabaseManager::ScriptManagers, *script));
      struct TClearEvents {
        TWYVServerThread& Thread;
        TWYVServerUserSessionManager& Session;
        bool Failed = true;
        ~TClearEvents() {
          Thread.ClearExecutionEvents(Session);
          if (Failed) SetDebugEvents(Session, false);
        }
      } clear{*this, Session};
      SetExecutionEvents(Session, wantProgress, wantStatusMessages, wantLogMessages);
      SetDebugEvents(Session, wantDebug);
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
      Request.StartWriting(0);
      return;
    }
    case WYV_REQ_GET_SCRIPT_CURSOR: {
      TWYVCursor* result = script->GetDebugCursor();
      Request.StartWriting(0);
      TWYVMemoryStream& r = Request.Stream();
      script->ParamValues().SaveOutputParams(r);
      r.WriteLongWord(script->ElapsedTime());
      WriteResultCursorBlock(r, result);
      return;
    }
    case WYV_REQ_SET_SCRIPT_BREAKPOINT:
    case WYV_REQ_SCRIPT_BREAKPOINT:
    case WYV_REQ_REMOVE_SCRIPT_BREAKPOINT: {
      const int32_t line = reader.ReadInteger();
      bool result = false;
      if (code == WYV_REQ_SET_SCRIPT_BREAKPOINT)
        result = script->SetBreakpoint(line);
      else if (code == WYV_REQ_SCRIPT_BREAKPOINT)
        result = script->BreakpointSet(line);
      else
        result = script->RemoveBreakpoint(line);
      Request.StartWriting(0);
      Request.Stream().WriteBoolean(result);
      return;
    }
    case WYV_REQ_PAUSE_SCRIPT:
      if (InCallback() || DebugPaused(*script)) {
        // Nothing to wait for here: a paused run is told of nothing more,
        // and a run paused from a callback (of its progress, say) is told
        // to the client during the request that waits for it.
        script->Pause();
        Request.StartWriting(0);
        return;
      }
      [[fallthrough]];
    case WYV_REQ_STEP_OVER_SCRIPT:
    case WYV_REQ_STEP_INTO_SCRIPT:
    case WYV_REQ_RESUME_SCRIPT:
    case WYV_REQ_STOP_SCRIPT: {
      const TWYVBusyObjects busy(*this, script, OwnerDatabase(Session, &TWYVDatabaseManager::ScriptManagers, *script));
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
      Request.StartWriting(0);
      return;
    }
    case WYV_REQ_GET_SCRIPT_VARIABLE_NAMES: {
      TWYVStringsList names;
      script->GetVariableNames(names);
      Request.StartWriting(0);
      names.Save(Request.Stream());
      return;
    }
    default: {
      const std::u16string name = reader.ReadString();
      const TWYVVariableData data = script->GetVariableData(name);
      Request.StartWriting(0);
      TWYVMemoryStream& r = Request.Stream();
      r.WriteString(data.Name);
      r.WriteInteger(data.VariableType);
      r.WriteInteger(data.Line);
      r.WriteInteger(data.Column);
      r.WriteString(data.DataType);
      r.WriteInteger(data.Count);
      r.WriteString(data.Value);
      return;
    }
  }
}

}  // namespace wyv
