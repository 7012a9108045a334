// The script component and its debugger.
#include "engine/components/wyvscript.h"

#include <exception>
#include <utility>
#include <vector>

#include "engine/components/framework/wyvfwerrors.h"
#include "engine/components/wyvdatabase.h"
#include "engine/components/wyvparamconv.h"
#include "engine/components/wyvscriptconvert.h"
#include "engine/foundation/managers/wyvdbmgr.h"
#include "engine/foundation/managers/wyvscriptmgr.h"
#include "engine/foundation/managers/wyvsessionmgr.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/foundation/text/wyvstringslist.h"
#include "engine/foundation/values/wyvparam.h"
#include "engine/foundation/wyverror.h"
#include "engine/local/storage/cursor/wyvcursor.h"

namespace wyv {

// Runs a script through a handle made by the database's PrepareScript and opens the dataset on the
// cursor it yields. A plain run goes from ExecScript through CreateCursorHandle to OpenWithCursor,
// copying parameter values into the handle before and output values back after. A debug run is
// split: StartDebugScript launches it, EndDebugScript collects cursor, outputs and time, and
// pausing, stepping and variable lookups in between use the same handle. The atomic debugging
// flags are shared with session callbacks, which can arrive on another thread.
TWYVScript::TWYVScript(TComponent* AOwner) : TWYVDBDataSet(AOwner) {}

TWYVScript::~TWYVScript() {
  SetDestroyingState();
  // Unpreparing happens here because virtual calls made from a base destructor would no longer
  // reach this class's overrides. An exception must not leave a destructor, so a failed close is
  // swallowed and DestroyDataSet still runs.
  try {
    CloseForChange();
  } catch (...) {
  }
  DestroyDataSet();
}

void TWYVScript::CloseForChange() {
  // The result is closed before the script handle that produced it is released.
  TDataSet::Close();
  UnprepareForChange();
}

void TWYVScript::UnprepareForChange() {
  PrepareSwitch(false);
  ChangeDatabaseFlag(dbfPrepared, false);
}

void TWYVScript::SetSQL(std::u16string_view Value) {
  if (TrimBlanks(FSQL) == TrimBlanks(Value)) return;
  CloseForChange();
  FSQL = Value;
  // While the component loads, parameters already present are kept; later they belong to the old
  // text and are dropped.
  if (!Loading()) FParams.Clear();
  DataEvent(dePropertyChange, 0);
}

void TWYVScript::ConvertSQL(int32_t TabSize) {
  std::u16string text;
  for (const std::u16string& line : ConvertSQLToScriptLines(FSQL, TabSize)) {
    // The break is added only once there is text, so the lines "A" and "B" give "A\r\nB" with none
    // at the end.
    if (!text.empty()) text += u"\r\n";
    text += line;
  }
  SetSQL(text);
}

// ---- Events -------------------------------------------------------------------------------

void TWYVScript::DoProgress(int32_t PercentDone, bool& Continue) {
  if (OnProgress) OnProgress(this, PercentDone, Continue);
}
void TWYVScript::DoStatusMessage(std::u16string_view Text) {
  if (OnStatusMessage) OnStatusMessage(this, Text);
}
void TWYVScript::DoLogMessage(std::u16string_view Text) {
  if (OnLogMessage) OnLogMessage(this, Text);
}
void TWYVScript::DoBeforePrepare() {
  if (BeforePrepare) BeforePrepare(this);
}
void TWYVScript::DoAfterPrepare() {
  if (AfterPrepare) AfterPrepare(this);
}
void TWYVScript::DoBeforeUnPrepare() {
  if (BeforeUnPrepare) BeforeUnPrepare(this);
}
void TWYVScript::DoAfterUnPrepare() {
  if (AfterUnPrepare) AfterUnPrepare(this);
}
void TWYVScript::DoDebugStart() {
  if (OnDebugStart) OnDebugStart(this);
}

void TWYVScript::DoDebugNotification(int32_t SourceLine, const std::exception* ExceptionRaised,
                                     bool /*PauseOnException*/) {
  // A halt without an exception always counts as paused; one with an exception does so only if
  // FPauseOnExceptions is set. The flag is stored before the event, so the handler already sees
  // it.
  FPaused = ExceptionRaised == nullptr || FPauseOnExceptions;
  if (!OnDebugNotification) return;
  if (ExceptionRaised == nullptr) {
    OnDebugNotification(this, SourceLine, nullptr);
    return;
  }
  // An engine exception is wrapped through its own type to select that constructor. The wrapped
  // error is a local, so the handler's pointer is valid only during the call.
  const auto* engineError = dynamic_cast<const EWYVException*>(ExceptionRaised);
  const EWYVError error = engineError != nullptr ? EWYVError(*engineError) : EWYVError(*ExceptionRaised);
  OnDebugNotification(this, SourceLine, &error);
}

void TWYVScript::DoDebugCompletion(bool Stopped) {
  // The flags settle before the event, so a completion handler reads the final state.
  FDebugging = false;
  FPaused = false;
  FStopped = Stopped;
  if (OnDebugCompletion) OnDebugCompletion(this);
}

// ---- Preparing ----------------------------------------------------------------------------

void TWYVScript::PrepareSwitch(bool Value) {
  // Asking for the present state does nothing, so the run methods can request preparation without
  // firing the events again.
  if (Value == FPrepared) return;
  if (Value) {
    if (TrimBlanks(FSQL).empty()) DatabaseError(SNoSQLScript);
    DoBeforePrepare();
    FScriptHandle.reset(DBHandle()->PrepareScript(FSQL));
    SyncParamsFromValues(FParams, FScriptHandle->ParamValues());
    // Set only after the handle exists and FParams matches it; a failure above leaves the script
    // unprepared.
    FPrepared = true;
    DoAfterPrepare();
  } else {
    DoBeforeUnPrepare();
    FScriptHandle.reset();
    FPrepared = false;
    DoAfterUnPrepare();
  }
}

void TWYVScript::CopyParams(TParams& Value) {
  if (FPrepared || FParams.Count() > 0) {
    Value.Assign(FParams);
    return;
  }
  // A script's parameters become known by preparing it, which fills FParams. PrepareSwitch(false)
  // does not clear them, so they remain for the next call.
  Prepare();
  try {
    Value.Assign(FParams);
  } catch (...) {
    UnPrepare();
    throw;
  }
  UnPrepare();
}

void TWYVScript::PSSetParams(const TParams& AParams) {
  // An empty list leaves the current parameters as they are.
  if (AParams.Count() > 0) FParams.Assign(AParams);
  TDataSet::Close();
}

// ---- Running ------------------------------------------------------------------------------

void TWYVScript::BindCallbacks(bool Debug) {
  BindMessageEvents(*FScriptHandle, {.Progress = bool(OnProgress),
                                     .StatusMessages = bool(OnStatusMessage),
                                     .LogMessages = bool(OnLogMessage)});
  if (!Debug) return;
  // Debug events belong to the session, not the script handle, so they are bound there and
  // forwarded to this component.
  TWYVSessionManager* session = DBSession()->Handle();
  FScriptHandle->SetWantDebug(true);
  FScriptHandle->SetWantDebugExceptions(FPauseOnExceptions);
  session->OnDebugNotification = [this](int32_t Line, const std::exception* E, bool PauseOnException) {
    DoDebugNotification(Line, E, PauseOnException);
  };
  // Bound for every run, so Debugging always ends with the run; the event
  // itself fires only when assigned.
  session->OnDebugCompletion = [this](bool Stopped) { DoDebugCompletion(Stopped); };
}

void TWYVScript::ClearCallbacks(bool Debug) noexcept {
  ClearMessageEvents();
  if (!Debug) return;
  // This also runs while another exception is being handled, and the method is noexcept: an error
  // from reaching the session would end the program if it escaped.
  try {
    DBSession()->Handle()->OnDebugNotification = nullptr;
  } catch (...) {
  }
}

std::unique_ptr<TWYVCursor> TWYVScript::CreateCursorHandle() {
  if (UseExistingHandle()) return TWYVDBDataSet::CreateCursorHandle();
  try {
    if (TrimBlanks(FSQL).empty()) DatabaseError(SNoSQLScript);
    PrepareSwitch(true);
    std::unique_ptr<TWYVCursor> result;
    // The inner block clears the callbacks on success and failure alike, before the outer one
    // turns the error into a component error.
    try {
      BindCallbacks(/*Debug=*/false);
      TWYVParamValues& values = FScriptHandle->ParamValues();
      ParamsToExistingValues(FParams, values);
      result.reset(FScriptHandle->Execute());
      // The script leaves its output in the handle's own values, so they are read only after
      // Execute returns.
      CopyOutputValuesToParams(FParams, values);
      // Dividing by 1000 makes an elapsed time of 1500 into 1.5.
      FExecutionTime = double(FScriptHandle->ElapsedTime()) / 1000.0;
    } catch (...) {
      ClearCallbacks(/*Debug=*/false);
      throw;
    }
    ClearCallbacks(/*Debug=*/false);
    return result;
  } catch (...) {
    RaiseComponentError();
  }
}

void TWYVScript::ExecScript() {
  CheckInactive();
  // The database is marked as in use before the run; if running or opening fails, the mark is
  // taken back.
  ChangeDatabaseFlag(dbfOpened, true);
  try {
    std::unique_ptr<TWYVCursor> cursor = CreateCursorHandle();
    OpenWithCursor(std::move(cursor));
  } catch (...) {
    ChangeDatabaseFlag(dbfOpened, false);
    throw;
  }
}

// ---- The debugger -------------------------------------------------------------------------

void TWYVScript::CheckPrepared() const {
  if (!FPrepared) DatabaseError(SScriptNotPrepared);
}

void TWYVScript::CheckDebugging() const {
  if (!FDebugging.load()) DatabaseError(SScriptNotDebugging);
}

void TWYVScript::StartDebugScript() {
  CheckInactive();
  if (TrimBlanks(FSQL).empty()) DatabaseError(SNoSQLScript);
  // The debugger needs the database that Prepare binds.
  CheckPrepared();
  try {
    PrepareSwitch(true);
    // The flags are set and callbacks bound before Debug, because the run may report from its own
    // thread at once; setting them later could overwrite a completion.
    FPaused = false;
    FStopped = false;
    FDebugging = true;
    DoDebugStart();
    BindCallbacks(/*Debug=*/true);
    ParamsToExistingValues(FParams, FScriptHandle->ParamValues());
    FScriptHandle->Debug();
  } catch (...) {
    // A run that did not start has nothing to follow.
    FDebugging = false;
    FPaused = false;
    ClearCallbacks(/*Debug=*/false);
    RaiseComponentError();
  }
}

bool TWYVScript::EndDebugScript() {
  CheckPrepared();
  CheckInactive();
  // A stopped run leaves before the database is marked opened, so there is nothing to undo.
  if (FStopped.load()) return false;
  ChangeDatabaseFlag(dbfOpened, true);
  try {
    std::unique_ptr<TWYVCursor> cursor;
    try {
      // Three layers: the innermost unbinds the callbacks, the middle one converts the error, the
      // outer one takes back the opened mark. If the conversion returns instead of raising,
      // opening continues with whatever cursor was obtained, possibly none.
      try {
        cursor.reset(FScriptHandle->GetDebugCursor());
        CopyOutputValuesToParams(FParams, FScriptHandle->ParamValues());
        FExecutionTime = double(FScriptHandle->ElapsedTime()) / 1000.0;
      } catch (...) {
        ClearCallbacks(/*Debug=*/true);
        throw;
      }
      ClearCallbacks(/*Debug=*/true);
    } catch (...) {
      RaiseComponentErrorUnlessAbort();
    }
    OpenWithCursor(std::move(cursor));
  } catch (...) {
    ChangeDatabaseFlag(dbfOpened, false);
    throw;
  }
  return true;
}

bool TWYVScript::SetBreakpoint(int32_t LineNumber) {
  // Breakpoints need the handle but no running debug session, so they can be set before
  // StartDebugScript.
  CheckPrepared();
  bool result = false;
  try {
    result = FScriptHandle->SetBreakpoint(LineNumber);
  } catch (...) {
    RaiseComponentErrorUnlessAbort();
  }
  return result;
}

bool TWYVScript::BreakpointSet(int32_t LineNumber) {
  CheckPrepared();
  bool result = false;
  try {
    result = FScriptHandle->BreakpointSet(LineNumber);
  } catch (...) {
    RaiseComponentErrorUnlessAbort();
  }
  return result;
}

bool TWYVScript::RemoveBreakpoint(int32_t LineNumber) {
  CheckPrepared();
  bool result = false;
  try {
    result = FScriptHandle->RemoveBreakpoint(LineNumber);
  } catch (...) {
    RaiseComponentErrorUnlessAbort();
  }
  return result;
}

void TWYVScript::Pause() {
  CheckDebugging();
  try {
    FScriptHandle->Pause();
    // Set only once the engine accepted the request; a failed Pause leaves the flag unchanged.
    FPaused = true;
  } catch (...) {
    RaiseComponentErrorUnlessAbort();
  }
}

// A paused run's thread restores the session's events when it goes on, so
// the events bound when the run started stay bound until it ends; binding
// them again here would race with that thread.
void TWYVScript::StepOver() {
  CheckDebugging();
  try {
    // FPaused is left alone here; the next notification or the completion updates it.
    FScriptHandle->StepOver();
  } catch (...) {
    RaiseComponentErrorUnlessAbort();
  }
}

void TWYVScript::Resume() {
  CheckDebugging();
  try {
    // Cleared before the engine goes on: the run could reach a breakpoint at once and set the
    // flag, which clearing afterwards would lose.
    FPaused = false;
    FScriptHandle->Resume();
  } catch (...) {
    RaiseComponentErrorUnlessAbort();
  }
}

void TWYVScript::Stop() {
  CheckDebugging();
  try {
    // Only the request is made here; Debugging and Stopped change when the completion callback
    // arrives.
    FScriptHandle->Stop();
  } catch (...) {
    RaiseComponentErrorUnlessAbort();
  }
}

void TWYVScript::GetDebugVariableNames(TStringList& List) {
  CheckDebugging();
  List.Clear();
  try {
    TWYVStringsList names;
    FScriptHandle->GetVariableNames(names);
    for (int32_t i = 0; i < names.Count(); ++i) List.Add(names.Strings(i));
  } catch (...) {
    RaiseComponentErrorUnlessAbort();
  }
}

TWYVDebugVariable TWYVScript::GetDebugVariable(std::u16string_view Name) {
  CheckDebugging();
  TWYVDebugVariable result;
  try {
    const TWYVVariableData data = FScriptHandle->GetVariableData(Name);
    result.Name = data.Name;
    // The engine's numbering starts one lower, as vtNone takes 0 here: its 0 becomes vtSimple (1)
    // and its 3 becomes vtCursor (4).
    result.VariableType = TWYVDebugVariableType(data.VariableType + 1);
    result.Line = data.Line;
    result.Column = data.Column;
    result.DataType = data.DataType;
    result.Count = data.Count;
    result.Value = data.Value;
  } catch (...) {
    RaiseComponentErrorUnlessAbort();
    // Discards fields filled before the failure, so the caller gets a default variable with an
    // empty name, never a partial one.
    result = TWYVDebugVariable{};
  }
  return result;
}

}  // namespace wyv
