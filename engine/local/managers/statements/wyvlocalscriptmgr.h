// TWYVLocalScriptManager: a SQL script (an anonymous procedural routine,
// SCRIPT (parameters) BEGIN ... END) of a local database, prepared once and
// then run straight through (Execute) or under the debugger (Debug) any
// number of times. TWYVDatabaseScript is the compiled text it holds and
// TWYVScriptDebugThread the thread a debug run happens on.
//
// Prepare compiles the text inside the catalog's read bracket, lists the
// script's parameters in ParamValues (the values bound to the parameter
// tokens, in order) and readies the token tree for the session's
// evaluator; the script's catalog reads are released also on failure.
// Execute runs the script on the caller's thread and hands over its WITH
// RETURN cursor (the caller's to free), unless the run was stopped. A run
// reports its execution stages and its progress; a failure is reported as
// "did not complete", logged with 361 and passed on.
//
// Debug starts the script on a TWYVScriptDebugThread (priority tpLower) and
// returns at once. Before each statement the thread asks CheckDebugBreak,
// which pauses it when a breakpoint stands on the statement, when Pause
// was asked for, after a StepOver, or (with WantDebugExceptions) at a
// statement that raised. A pause is told to the session's
// DebugNotification (on the debugger's thread) and lasts until StepOver,
// StepInto (the same as StepOver here), Resume or Stop. The end of a run is
// told to DebugCompletion(Stopped), also on the debugger's thread. The
// debugger calls (Pause, StepOver, StepInto, Resume, Stop,
// GetVariableNames) outside a debug run raise 701 "Debugger error
// (Debugger not active)".
//
// Threads. During a debug run the debugger's thread owns the session's
// evaluator, the session and the script's token values; the caller's thread
// makes only the debugger calls of this class. The pause flags are atomics
// and the thread's event is the only thing it waits on. GetVariableData
// reads the variables only while the thread is paused (waiting for the
// caller's next command); otherwise it answers the empty record (type -1).
// Stop, a new Debug, Unprepare and destruction stop a run in progress and
// wait for its thread to end before freeing it. Breakpoints may be set and
// cleared at any time. Never call Debug, Stop, Unprepare or free the
// manager from the debugger's own notifications (they would wait for the
// thread they run on): Debug refuses there with 701.
//
// Registered under one handle in the session's and the database's script
// tables from construction to destruction.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "engine/catalog/sql/wyvcatalogexpr.h"
#include "engine/foundation/managers/wyvscriptmgr.h"
#include "engine/foundation/threads/wyvsync.h"
#include "engine/foundation/threads/wyvthread.h"
#include "platform/wyvthreadsafety.h"
#include "engine/local/storage/services/wyvevaluatorcontext.h"

namespace wyv {

class TWYVCursor;
class TWYVExprToken;
class TWYVLocalDatabaseManager;
class TWYVLocalExprEvaluator;
class TWYVLocalScriptManager;
class TWYVLocalSessionManager;
class TWYVParamValues;
class TWYVStringsList;

// Event-log function codes of the script manager's operations.
inline constexpr int32_t WYV_FC_EXECUTE_SCRIPT = 361;
inline constexpr int32_t WYV_FC_FREE_SCRIPT = 362;

// What the breakpoint search does with the flag of the statement it finds.
enum class TWYVBreakpointAction { Set, Clear, Read };

// Finds the first statement on Line in Block (a script's block) and sets,
// clears or reads its Breakpoint flag; answers the flag afterwards, Found
// telling whether a statement was met. The order: the block's statements
// (a nested block searched in turn), its RETURN, then its EXCEPTION or
// FINALLY part. An IF or CASE offers each branch's condition, then the
// branch's block (ELSE only its block); LOOP its block; REPEAT its block,
// then its UNTIL condition; WHILE its condition, then its block; a FOR
// nothing, neither itself nor anything inside; any other statement itself.
bool FindStatementOnLine(TWYVExprToken* Block, int32_t Line, TWYVBreakpointAction Action, bool& Found);

// The script text of a local database: SCRIPT with its parameter list and
// its block, which may declare a WITH RETURN cursor. Its catalog is the
// database's; the effective user decides what it sees. Setting another text
// marks it not compiled.
class TWYVDatabaseScript : public TWYVScriptRoutine {
 public:
  using TWYVScriptRoutine::TWYVScriptRoutine;
  ~TWYVDatabaseScript() override;
  TWYVParseOptions ParseOptions() const override;
  std::unique_ptr<TWYVCompiledExpr> Create() const override;
};

// The thread of one debug run. Running -> Paused (waiting on its event) at a
// breakpoint, a Pause taking effect, a step or a notified exception; Paused
// -> Running on StepOver (which pauses again at the next statement) or
// Continue; Stop -> Stopping (the script ends as stopped) -> Finished.
class TWYVScriptDebugThread : public TWYVThread {
 public:
  // Not started: the manager calls Start once the object is complete.
  explicit TWYVScriptDebugThread(TWYVLocalScriptManager& ScriptManager);
  // Stops the run and waits for the thread.
  ~TWYVScriptDebugThread() override;

  // The next notified statement pauses.
  void Pause() noexcept;
  // A paused thread runs to the next notified statement and pauses there.
  void StepOver();
  // A paused thread runs on until a breakpoint, a Pause or the end.
  void Continue();
  // The script ends as stopped; a paused thread wakes. Does not wait.
  void Stop();
  // Wakes the thread as Stop does.
  void Terminate() override;

  // On the evaluating thread, before each procedural statement (Exception
  // nil) and for a statement that raised: pauses as described above. After
  // Stop it only makes sure the script stops.
  void CheckDebugBreak(TWYVExprToken& Statement, const std::exception* Exception);

  bool Paused() const noexcept { return FPaused.load(); }
  bool Stopped() const noexcept { return FStopped.load(); }
  // True from just before the pause is notified until the caller's thread
  // lets the thread go on: while it holds, the thread touches no token.
  bool Waiting() const noexcept { return FWaiting.load(std::memory_order_acquire); }
  // Whether the calling thread is this debug thread.
  bool IsCurrentThread() const noexcept;

 protected:
  void Execute() override;

 private:
  // Lets a waiting thread go on: true when it was waiting (the event is
  // then signalled).
  bool Release();

  TWYVLocalScriptManager& FScriptManager;
  TWYVEvent FEvent;
  std::atomic<bool> FPaused{false};
  std::atomic<bool> FStopped{false};
  std::atomic<bool> FWaiting{false};
  // The exception last notified and the line of the statement that raised
  // it: a failure passes several statements on its way out and pauses only
  // at the innermost. Touched on this thread only.
  const std::exception* FLastException = nullptr;
  int32_t FFailedLine = 0;
};

class TWYVLocalScriptManager : public TWYVScriptManager {
 public:
  static constexpr int32_t DebuggerErrorCode = 701;

  // Registers the manager in the session's script table and under the same
  // handle in the database's; makes the script (effective user the
  // session's current user now) and the context (bound to the database,
  // its progress, status and log events forwarded to the session). Call
  // Init() before use (the database manager's factory does).
  explicit TWYVLocalScriptManager(TWYVLocalDatabaseManager& DatabaseManagerToUse);
  // Destroy, with its failure logged and swallowed.
  ~TWYVLocalScriptManager() override;

  TWYVLocalDatabaseManager& DatabaseManager() const noexcept { return FDatabaseManager; }
  TWYVDatabaseScript& Script() const noexcept { return *FScript; }
  TWYVEvaluatorContext& Context() const noexcept { return *FContext; }
  bool Prepared() const noexcept { return FPrepared; }
  // A debug run is active (from Debug until its thread's end).
  bool Debugging() const noexcept { return FDebugging.load(); }
  // A debug run is paused, waiting for the caller's next command (only the
  // caller's own commands, or Stop, end that). The caller's thread only.
  bool DebugPaused() const noexcept { return FDebugThread != nullptr && FDebugThread->Waiting(); }

  // Compiles ScriptToPrepare (errors 700 with line and column), collects
  // the parameters and readies the tree for the evaluator. A failure leaves
  // the manager unprepared. Preparing again first unprepares.
  void Prepare(std::u16string_view ScriptToPrepare);
  // Stops a debug run (waiting for its thread), frees a result not handed
  // over and the evaluation state of the script's tokens.
  void Unprepare();
  // Lets go of the database (its close asks for it): Unprepare, failures
  // dropped. The manager can be prepared again afterwards.
  void Reset() noexcept;
  // Unregisters, Unprepare, frees the context. A failure is logged with 362
  // and passed on; the manager is past use either way.
  void Destroy();

  // Runs the script on the calling thread, under Debugger when given; true
  // when it ran to its end (not stopped). The return cursor is kept for
  // Execute and GetDebugCursor.
  bool RunScript(TWYVScriptDebugThread* Debugger);
  // Error 701 "Debugger error (<Reason>)".
  [[noreturn]] static void RaiseDebuggerError(std::u16string_view Reason);

  // ---- TWYVPreparedManager ----------------------------------------------------------
  // A TWYVReferencedParamValues in the session's character set.
  std::unique_ptr<TWYVParamValues> CreateParamValues() override;
  uint32_t GetElapsedTime() override { return FElapsedTime; }
  // Runs the script (a debug run in progress is stopped first); its return
  // cursor (the caller's) or null. Unprepared: error 900.
  TWYVCursor* Execute() override;

  // ---- TWYVScriptManager -------------------------------------------------------------
  // Whether a statement stands on the line (its flag now set or cleared);
  // the first statement met in the script's order, none inside a FOR.
  bool SetBreakpoint(int32_t LineNumber) override;
  bool BreakpointSet(int32_t LineNumber) override;
  bool RemoveBreakpoint(int32_t LineNumber) override;
  // Starts a debug run (a run in progress is stopped first) and returns at
  // once. Unprepared: error 900.
  void Debug() override;
  // The return cursor of the last debug run, handed over once (the caller's
  // to free); null while a run is active or when there is none.
  TWYVCursor* GetDebugCursor() override;
  void Pause() override;
  void StepOver() override;
  // As StepOver: a called routine is not stepped into.
  void StepInto() override;
  void Resume() override;
  // Stops the run and waits for its thread; DebugCompletion(true) follows on
  // that thread. Later debugger calls raise 701.
  void Stop() override;
  // The names of the variables the script's block declares (for a cursor
  // also its statement's name), in order.
  void GetVariableNames(TWYVStringsList& VariableNames) override;
  // The variable's type, place and value as text while the debug thread is
  // paused; otherwise, and for an unknown name, the empty record.
  TWYVVariableData GetVariableData(std::u16string_view VariableName) override;

 private:
  friend class TWYVScriptDebugThread;
  TWYVLocalSessionManager& Session() const;
  TWYVLocalExprEvaluator& Evaluator() const;
  TWYVExprToken* Block() const;
  void CollectParams(TWYVExprToken* ParamsToken);
  std::unique_ptr<TWYVCursor> TakeReturnCursor(bool Wanted);
  // 701 "Debugger not active" outside a debug run.
  void CheckDebugging() const;
  // Stops the debug thread (when any), waits for it and frees it.
  void StopDebugThread();
  // The thread's context of the run in progress is told to stop (none: nothing).
  void StopRunContext();
  void SetRunContext(TWYVEvaluatorContext* Context);
  bool BreakpointAction(int32_t LineNumber, TWYVBreakpointAction Action);

  TWYVLocalDatabaseManager& FDatabaseManager;
  std::unique_ptr<TWYVDatabaseScript> FScript;
  std::unique_ptr<TWYVEvaluatorContext> FContext;
  std::unique_ptr<TWYVScriptDebugThread> FDebugThread;
  std::unique_ptr<TWYVCursor> FResultCursor;
  std::atomic<bool> FDebugging{false};
  // The evaluator's copy of the context during a debug run, so that Stop can
  // end loops that notify nothing.
  TWYVMutex FRunContextLock;
  TWYVEvaluatorContext* FRunContext WYV_GUARDED_BY(FRunContextLock) = nullptr;
  uint32_t FElapsedTime = 0;
  bool FPrepared = false;
  bool FDestroyed = false;
};

}  // namespace wyv
