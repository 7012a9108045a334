// The script component: runs a script of the engine's procedural language
// against its database, opens on the cursor the script returns, and can run
// it under the engine's debugger with breakpoints, pause, stepping, stop and
// the script's variables, reporting through events.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/components/framework/wyvfwparams.h"
#include "engine/components/framework/wyvfwstrings.h"
#include "engine/components/wyvcomperror.h"
#include "engine/components/wyvdbdataset.h"
#include "engine/components/wyvsession.h"

namespace wyv {

class TWYVScriptManager;

inline constexpr char16_t SNoSQLScript[] = u"No SQL script specified";
inline constexpr char16_t SScriptNotPrepared[] = u"Script has not been prepared";
inline constexpr char16_t SScriptNotDebugging[] = u"Script is not currently being debugged";

enum TWYVDebugVariableType : int32_t { vtNone, vtSimple, vtArray, vtRow, vtCursor, vtStatement };

struct TWYVDebugVariable {
  std::u16string Name;
  TWYVDebugVariableType VariableType = vtSimple;
  int32_t Line = 0;
  int32_t Column = 0;
  std::u16string DataType;
  int32_t Count = 0;
  std::u16string Value;
};

// ExceptionRaised: the error the script stopped on, or nullptr.
using TWYVScriptDebugNotificationEvent =
    std::function<void(TComponent* Sender, int32_t SourceLine, const EWYVError* ExceptionRaised)>;

class TWYVScript : public TWYVDBDataSet {
 public:
  explicit TWYVScript(TComponent* AOwner);
  ~TWYVScript() override;

  std::u16string EngineVersion() const { return u"2.26 Build 5"; }

  // The script text; compared after TrimBlanks as the query's. A change
  // closes and unprepares and clears Params: a script's parameters come
  // from preparing it.
  const std::u16string& SQL() const noexcept { return FSQL; }
  void SetSQL(std::u16string_view Value);
  TParams& Params() noexcept { return FParams; }
  int32_t ParamCount() const noexcept { return FParams.Count(); }
  TParam& ParamByName(std::u16string_view Name) const { return FParams.ParamByName(Name); }
  // Value takes Params; an unprepared script without parameters is prepared
  // for it and unprepared again, also on failure.
  void CopyParams(TParams& Value);

  bool Prepared() const noexcept { return FPrepared; }
  TWYVScriptManager* ScriptHandle() const noexcept { return FScriptHandle.get(); }
  // Runs the script; opens on its result cursor when it returns one.
  void ExecScript();
  double ExecutionTime() const noexcept { return FExecutionTime; }

  // Rewrites SQL from a list of statements into a script running each of
  // them with EXECUTE IMMEDIATE (see ConvertSQLToScriptLines).
  void ConvertSQL(int32_t TabSize);

  // ---- The debugger ----
  bool PauseOnExceptions() const noexcept { return FPauseOnExceptions; }
  void SetPauseOnExceptions(bool Value) noexcept { FPauseOnExceptions = Value; }
  // True from StartDebugScript until the run completes (or the start
  // fails); the completion is heard for every run.
  bool Debugging() const noexcept { return FDebugging.load(); }
  bool Paused() const noexcept { return FPaused.load(); }
  bool Stopped() const noexcept { return FStopped.load(); }
  // Starts a debug run of the prepared script ("Script has not been
  // prepared" otherwise) and returns; the events report where it halts.
  void StartDebugScript();
  // After the run: false when it was stopped, else opens on the script's
  // result (when any) and answers true.
  bool EndDebugScript();
  bool SetBreakpoint(int32_t LineNumber);
  bool BreakpointSet(int32_t LineNumber);
  bool RemoveBreakpoint(int32_t LineNumber);
  void Pause();
  void StepOver();
  void Resume();
  void Stop();
  void GetDebugVariableNames(TStringList& List);
  TWYVDebugVariable GetDebugVariable(std::u16string_view Name);

  // Provider operations.
  TParams& PSGetParams() noexcept { return FParams; }
  void PSSetParams(const TParams& AParams);
  void PSExecute() { ExecScript(); }
  void PSSetCommandText(std::u16string_view Text) {
    if (!Text.empty()) SetSQL(Text);
  }

  TWYVComponentProgressEvent OnProgress;
  TWYVComponentMessageEvent OnStatusMessage;
  TWYVComponentMessageEvent OnLogMessage;
  TNotifyEvent BeforePrepare;
  TNotifyEvent AfterPrepare;
  TNotifyEvent BeforeUnPrepare;
  TNotifyEvent AfterUnPrepare;
  // Debug events arrive on the debugger's thread for a local script.
  TNotifyEvent OnDebugStart;
  TWYVScriptDebugNotificationEvent OnDebugNotification;
  TNotifyEvent OnDebugCompletion;

 protected:
  void DoProgress(int32_t PercentDone, bool& Continue) override;
  void DoStatusMessage(std::u16string_view Text) override;
  void DoLogMessage(std::u16string_view Text) override;
  virtual void DoBeforePrepare();
  virtual void DoAfterPrepare();
  virtual void DoBeforeUnPrepare();
  virtual void DoAfterUnPrepare();
  virtual void DoDebugStart();
  virtual void DoDebugNotification(int32_t SourceLine, const std::exception* ExceptionRaised, bool PauseOnException);
  virtual void DoDebugCompletion(bool Stopped);

  void CloseForChange() override;
  void PrepareSwitch(bool Value) override;
  void UnprepareForChange() override;
  std::unique_ptr<TWYVCursor> CreateCursorHandle() override;

 private:
  void BindCallbacks(bool Debug);
  void ClearCallbacks(bool Debug) noexcept;
  void CheckPrepared() const;
  void CheckDebugging() const;

  std::unique_ptr<TWYVScriptManager> FScriptHandle;
  std::u16string FSQL;
  bool FPrepared = false;
  std::atomic<bool> FDebugging{false};
  bool FPauseOnExceptions = false;
  std::atomic<bool> FPaused{false};
  std::atomic<bool> FStopped{false};
  TParams FParams;
  double FExecutionTime = 0;
};

}  // namespace wyv
