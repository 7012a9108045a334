// The local script manager and its debug thread (see wyvlocalscriptmgr.h).
#include "engine/local/managers/statements/wyvlocalscriptmgr.h"

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "engine/foundation/files/wyvguards.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/foundation/text/wyvstringslist.h"
#include "engine/foundation/values/wyvparam.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/local/exec/eval/wyvlocalexprevaluator.h"
#include "engine/local/exec/eval/wyvvariablevalues.h"
#include "engine/local/exec/statements/wyvstatementvalue.h"
#include "engine/local/managers/statements/wyvcontextloan.h"
#include "engine/local/managers/statements/wyvlocalstmtmgr.h"
#include "engine/local/managers/wyvlocaldb.h"
#include "engine/local/managers/wyvlocalsession.h"
#include "engine/local/managers/wyvmanagerscopes.h"
#include "engine/local/storage/cursor/wyvcursor.h"
#include "engine/sql/wyvexprtoken.h"
#include "engine/sql/wyvtokentypes.h"

namespace wyv {

namespace {

// Places of a script's token tree.
constexpr int32_t ScriptArgParameters = 0;
constexpr int32_t ScriptArgReturnCursor = 3;
constexpr int32_t ScriptArgBlock = 5;
// Places of a block.
constexpr int32_t ScriptBlockDeclarations = 0;
// FindStatementOnLine searches places 1, 2 and 3 in that order and leaves out 0, so the line of a
// declaration takes no breakpoint.
constexpr int32_t ScriptBlockStatements = 1;
constexpr int32_t ScriptBlockReturn = 2;
constexpr int32_t ScriptBlockHandler = 3;
// A declaration's declared items; a cursor item's statement.
constexpr int32_t DeclarationNames = 0;
constexpr int32_t DeclarationType = 1;
constexpr int32_t CursorStatement = 1;

// Variable kinds of TWYVVariableData.
constexpr int32_t KindSimple = 0;
constexpr int32_t KindArray = 1;
constexpr int32_t KindRow = 2;
constexpr int32_t KindCursor = 3;
constexpr int32_t KindStatement = 4;

constexpr char16_t SDebuggerError[] = u"Debugger error (%s)";
constexpr char16_t SDebuggerNotActive[] = u"Debugger not active";
constexpr char16_t SDebuggerOwnThread[] = u"Debugger called from the script being debugged";
constexpr char16_t SScriptNotPrepared[] =
    u"An error occurred with the script (An attempt was made to execute an unprepared script)";
constexpr char16_t SNotPrepared[] = u"Not Prepared";
constexpr char16_t SNotOpen[] = u"Not Open";

// The debug thread running on this thread, if any.
thread_local const TWYVScriptDebugThread* CurrentDebugThread = nullptr;

const char16_t* BooleanText(bool Value) { return Value ? u"TRUE" : u"FALSE"; }

// The text with every CR LF pair made one blank.
std::u16string BlankLineBreaks(std::u16string_view Text) {
  // Only a full pair is replaced: the four characters a, CR, LF, b become "a b", while a lone CR
  // or LF stays. The bound check keeps a CR at the very end from reading past the text.
  std::u16string result;
  result.reserve(Text.size());
  for (size_t i = 0; i < Text.size(); ++i) {
    if (Text[i] == u'\r' && i + 1 < Text.size() && Text[i + 1] == u'\n') {
      result += u' ';
      ++i;
    } else {
      result += Text[i];
    }
  }
  return result;
}

std::u16string ValueText(TWYVValue* Value) {
  if (Value == nullptr || Value->Null()) return u"NULL";
  return Value->AsString();
}

// The SQL type of a declared variable or array: the item's own type, else
// the declaration's type clause.
std::u16string DeclaredType(const TWYVExprToken& Item, const TWYVExprToken& Declaration) {
  const TWYVExprToken* source = &Item;
  // Data type 0 means the item has none of its own. If the declaration has no type clause either,
  // the item's own fields are used as they are.
  if (source->DataType() == 0) {
    const TWYVExprToken* type = Declaration.OptionalArgument(DeclarationType);
    if (type != nullptr) source = type;
  }
  return GetDataTypeSQL(source->DataType(), source->SubType(), source->Length(), source->Scale());
}

// The statement manager and its SQL text behind a statement value (null
// and empty while unprepared).
TWYVStatementManager* StatementManagerOf(TWYVValue* Value) {
  // The cast gives null for a null Value as well as for a value of another class, so callers pass
  // a token's value unchecked.
  auto* statement = dynamic_cast<TWYVStatementValue*>(Value);
  return statement != nullptr ? statement->GetStatementManager() : nullptr;
}

std::u16string StatementText(TWYVStatementManager& Manager) {
  auto* local = dynamic_cast<TWYVLocalStatementManager*>(&Manager);
  return local != nullptr ? local->Statement().Expression() : std::u16string();
}

// The record of a statement item (DECLARE ... STATEMENT, or the statement
// of a cursor).
void FillStatementData(TWYVVariableData& Data, TWYVExprToken& Item, bool BlankBreaks) {
  Data.VariableType = KindStatement;
  TWYVStatementManager* manager = StatementManagerOf(Item.Value());
  if (manager == nullptr) {
    Data.Value = SNotPrepared;
    return;
  }
  Data.Count = manager->AffectedRowCount();
  const std::u16string text = StatementText(*manager);
  Data.Value = BlankBreaks ? BlankLineBreaks(text) : text;
}

void FillCursorData(TWYVVariableData& Data, TWYVExprToken& Item) {
  Data.VariableType = KindCursor;
  TWYVExprToken* statement = Item.OptionalArgument(CursorStatement);
  TWYVValue* value = statement != nullptr ? statement->Value() : nullptr;
  TWYVStatementManager* manager = StatementManagerOf(value);
  if (manager == nullptr) {
    Data.Value = SNotPrepared;
    return;
  }
  // The static cast holds because StatementManagerOf returned a manager, which it does only after
  // its dynamic cast of the same value succeeded.
  TWYVCursor* cursor = static_cast<TWYVStatementValue*>(value)->ResultCursor();
  if (cursor == nullptr) {
    Data.Value = SNotOpen;
    return;
  }
  Data.Count = cursor->RowCount();
  Data.Value = std::u16string(u"Sensitive=") + BooleanText(manager->LiveResult()) + u", BOF=" +
               BooleanText(cursor->BoF()) + u", EOF=" + BooleanText(cursor->EoF());
}

void FillVariableData(TWYVVariableData& Data, TWYVExprToken& Item, TWYVExprToken& Declaration) {
  switch (Item.TokenType()) {
    case ttVARIABLE:
      Data.VariableType = KindSimple;
      Data.DataType = DeclaredType(Item, Declaration);
      Data.Value = ValueText(Item.Value());
      break;
    case ttARRAY: {
      Data.VariableType = KindArray;
      Data.DataType = DeclaredType(Item, Declaration);
      auto* array = dynamic_cast<TWYVArrayValuesValue*>(Item.Value());
      Data.Value = u"[";
      if (array != nullptr) {
        Data.Count = array->Cardinality();
        // Elements count from 1. Values 5, NULL and 7 give [5, NULL, 7]; an empty array, or an
        // item without an array value, gives [].
        for (int32_t i = 1; i <= Data.Count; ++i) {
          if (i > 1) Data.Value += u", ";
          Data.Value += ValueText(&array->GetValue(i));
        }
      }
      Data.Value += u"]";
      break;
    }
    case ttROWVARIABLE: Data.VariableType = KindRow; break;
    case ttCURSOR: FillCursorData(Data, Item); break;
    case ttSTATEMENT: FillStatementData(Data, Item, /*BlankBreaks=*/true); break;
    default: break;
  }
}

void NameItem(TWYVVariableData& Data, const TWYVExprToken& Item) {
  Data.Name = Item.Name();
  Data.Line = Item.Line();
  Data.Column = Item.Col();
}

// Returns the flag as it stands afterwards: true after Set, false after Clear, unchanged for Read.
// A false result therefore does not mean that the line was missed; Found tells that.
bool ApplyBreakpoint(TWYVExprToken& Statement, TWYVBreakpointAction Action) {
  if (Action == TWYVBreakpointAction::Set) Statement.SetBreakpoint(true);
  if (Action == TWYVBreakpointAction::Clear) Statement.SetBreakpoint(false);
  return Statement.Breakpoint();
}

// Walks the statement tree together with FindStatementOnLine, each calling the other for nested
// blocks. The first match ends the search; Found is set on a match only and never cleared here, so
// the caller must start it as false.
bool FindInStatement(TWYVExprToken* Statement, int32_t Line, TWYVBreakpointAction Action, bool& Found) {
  if (Statement == nullptr) return false;
  if (Statement->TokenType() == ttBLOCK) return FindStatementOnLine(Statement, Line, Action, Found);
  switch (Statement->TokenOperator()) {
    case toIF:
    case toCASE: {
      TWYVExprToken* conditions = Statement->OptionalArgument(0);
      TWYVExprToken* branches = Statement->OptionalArgument(1);
      if (branches == nullptr) return false;
      for (int32_t i = 0; i < branches->NumArguments(); ++i) {
        // Condition i guards branch i and is looked at first, so it wins over a statement on the
        // same line. A branch without a condition is still searched.
        TWYVExprToken* condition = conditions != nullptr ? conditions->OptionalArgument(i) : nullptr;
        if (condition != nullptr && condition->Line() == Line) {
          Found = true;
          return ApplyBreakpoint(*condition, Action);
        }
        const bool result = FindStatementOnLine(branches->OptionalArgument(i), Line, Action, Found);
        if (Found) return result;
      }
      return false;
    }
    case toFOR: return false;
    case toLOOP: return FindStatementOnLine(Statement->OptionalArgument(0), Line, Action, Found);
    case toREPEAT: {
      const bool result = FindStatementOnLine(Statement->OptionalArgument(0), Line, Action, Found);
      if (Found) return result;
      TWYVExprToken* condition = Statement->OptionalArgument(1);
      if (condition != nullptr && condition->Line() == Line) {
        Found = true;
        return ApplyBreakpoint(*condition, Action);
      }
      return false;
    }
    case toWHILE: {
      TWYVExprToken* condition = Statement->OptionalArgument(0);
      if (condition != nullptr && condition->Line() == Line) {
        Found = true;
        return ApplyBreakpoint(*condition, Action);
      }
      return FindStatementOnLine(Statement->OptionalArgument(1), Line, Action, Found);
    }
    default:
      if (Statement->Line() != Line) return false;
      Found = true;
      return ApplyBreakpoint(*Statement, Action);
  }
}

}  // namespace

// ---- TWYVDatabaseScript ---------------------------------------------------------------------------

TWYVDatabaseScript::~TWYVDatabaseScript() {
  try {
    Clear();
  } catch (...) {
  }
}

TWYVParseOptions TWYVDatabaseScript::ParseOptions() const {
  return TWYVScriptRoutine::ParseOptions() | ParseOptionBit(poAllowCursorReturn);
}

std::unique_ptr<TWYVCompiledExpr> TWYVDatabaseScript::Create() const {
  return std::make_unique<TWYVDatabaseScript>(nullptr);
}

// ---- TWYVScriptDebugThread --------------------------------------------------------------------------

TWYVScriptDebugThread::TWYVScriptDebugThread(TWYVLocalScriptManager& ScriptManager)
    : TWYVThread(tpLower), FScriptManager(ScriptManager) {}

// The thread must be over while the flags and the event it uses still exist; they are gone when
// the base destructor runs.
TWYVScriptDebugThread::~TWYVScriptDebugThread() { TerminateAndWait(); }

// CurrentDebugThread is a separate variable in each thread and set by Execute alone, so the
// comparison is true just for calls made from inside the run.
bool TWYVScriptDebugThread::IsCurrentThread() const noexcept { return CurrentDebugThread == this; }

// Takes effect at the next statement that reaches CheckDebugBreak, so a long statement finishes
// first.
void TWYVScriptDebugThread::Pause() noexcept { FPaused.store(true); }

bool TWYVScriptDebugThread::Release() {
  // The exchange lets one caller win for each wait. Without it, a step sent while the script runs
  // would leave the event set, and the next break would pass without stopping.
  if (!FWaiting.exchange(false, std::memory_order_acq_rel)) return false;
  FEvent.Signal();
  return true;
}

// FPaused was set at the break and stays set, so the released thread halts again at the next
// statement.
void TWYVScriptDebugThread::StepOver() { Release(); }

void TWYVScriptDebugThread::Continue() {
  // Cleared before the release; otherwise the thread could reach the next statement with the flag
  // still set and halt there.
  FPaused.store(false);
  Release();
}

void TWYVScriptDebugThread::Stop() {
  // Set before the signal, because the woken thread reads it right after its wait to decide
  // whether to stop the evaluation.
  FStopped.store(true);
  FPaused.store(true);
  FWaiting.store(false, std::memory_order_release);
  // Always signalled: a thread about to wait finds the event set.
  FEvent.Signal();
}

void TWYVScriptDebugThread::Terminate() {
  TWYVThread::Terminate();
  // Ending the thread also needs Stop, as a script halted at a break waits without a time limit
  // and would not notice the base class's request.
  Stop();
}

// Called through the evaluator's notification, on the debug thread, for a statement or an
// exception. It decides whether to halt, tells the session, and sleeps until Release or Stop
// signals the event.
void TWYVScriptDebugThread::CheckDebugBreak(TWYVExprToken& Statement, const std::exception* Exception) {
  if (FStopped.load()) {
    FScriptManager.StopRunContext();
    return;
  }
  if (Exception != nullptr) {
    // Met again by each statement the failure leaves on its way out.
    if (Exception == FLastException) return;
    // The address identifies the exception, so the innermost statement, which meets it first,
    // gives FFailedLine. The line is recorded before the WantDebugExceptions test because Execute
    // needs it exactly when that is false.
    FLastException = Exception;
    FFailedLine = Statement.Line();
    if (!FScriptManager.WantDebugExceptions()) return;
  } else if (!FPaused.load() && !Statement.Breakpoint()) {
    return;
  }
  TWYVLocalSessionManager& session = FScriptManager.Session();
  // With no listener nobody could release the wait, so the script runs on.
  if (!session.OnDebugNotification) return;
  // A halt at a breakpoint or exception also turns stepping on, until Continue clears the flag.
  FPaused.store(true);
  // Set before the notification so that a command given from inside the handler already finds the
  // thread waiting; the event it signals then ends the wait below.
  FWaiting.store(true, std::memory_order_release);
  session.DebugNotification(Statement.Line(), Exception, /*PauseOnException=*/true);
  FEvent.WaitFor(TWYVEvent::Infinite);
  if (FStopped.load()) FScriptManager.StopRunContext();
}

void TWYVScriptDebugThread::Execute() {
  CurrentDebugThread = this;
  TWYVLocalSessionManager& session = FScriptManager.Session();
  bool completed = false;
  try {
    completed = FScriptManager.RunScript(this);
  } catch (const EWYVException& Error) {
    // An error without a place of its own is told at the statement that
    // raised it.
    const int32_t line = Error.ErrorLine() != 0 ? Error.ErrorLine() : FFailedLine;
    if (!FScriptManager.WantDebugExceptions())
      TryQuietly([&] { session.DebugNotification(line, &Error, /*PauseOnException=*/false); });
  } catch (...) {
    // The run ends as stopped; RunScript logged the failure.
  }
  if (!completed) FStopped.store(true);
  FWaiting.store(false, std::memory_order_release);
  // Cleared before DebugCompletion, so a handler that calls GetDebugCursor is not turned away as
  // if the run were still going.
  FScriptManager.FDebugging.store(false);
  TryQuietly([&] { session.DebugCompletion(FStopped.load()); });
  CurrentDebugThread = nullptr;
}

// ---- TWYVLocalScriptManager ----------------------------------------------------------------------

TWYVLocalScriptManager::TWYVLocalScriptManager(TWYVLocalDatabaseManager& DatabaseManagerToUse)
    : FDatabaseManager(DatabaseManagerToUse) {
  TWYVLocalSessionManager& session = Session();
  RegisterPreparedManager(session.ScriptManagers(), FDatabaseManager.ScriptManagers(), this, u"script", [&] {
    FScript = std::make_unique<TWYVDatabaseScript>(nullptr);
    FScript->SetCatalog(FDatabaseManager.Catalog());
    FScript->SetEffectiveUser(session.GetCurrentUser());
    FContext = MakeSessionContext(session, &FDatabaseManager);
  });
}

TWYVLocalScriptManager::~TWYVLocalScriptManager() {
  try {
    Destroy();
  } catch (...) {
    // Destroy logged it; a destructor never raises.
  }
}

TWYVLocalSessionManager& TWYVLocalScriptManager::Session() const { return *FDatabaseManager.SessionManager(); }

TWYVLocalExprEvaluator& TWYVLocalScriptManager::Evaluator() const { return SessionEvaluator(Session()); }

TWYVExprToken* TWYVLocalScriptManager::Block() const {
  // Null until prepared, so breakpoint calls on an unprepared script end as not found rather than
  // failing.
  TWYVExprToken* tokens = FPrepared && FScript != nullptr ? FScript->Tokens() : nullptr;
  return tokens != nullptr ? tokens->OptionalArgument(ScriptArgBlock) : nullptr;
}

std::unique_ptr<TWYVParamValues> TWYVLocalScriptManager::CreateParamValues() {
  return std::make_unique<TWYVReferencedParamValues>(Session().CharacterSet());
}

void TWYVLocalScriptManager::RaiseDebuggerError(std::u16string_view Reason) {
  RaiseError(DebuggerErrorCode, SDebuggerError, {Reason});
}

void TWYVLocalScriptManager::CollectParams(TWYVExprToken* ParamsToken) {
  TWYVParamValues& params = ParamValues();
  params.SetCount(0);
  if (ParamsToken == nullptr) return;
  TWYVLocalExprEvaluator& evaluator = Evaluator();
  for (TWYVExprToken* parameter : ParamsToken->ArgumentTokens()) {
    if (parameter == nullptr) continue;
    evaluator.BindToken(*parameter);
    params.Add(parameter->Value());
  }
}

void TWYVLocalScriptManager::Prepare(std::u16string_view ScriptToPrepare) {
  Unprepare();
  FScript->SetExpression(ScriptToPrepare);
  // Held to the end of Prepare, so the compile and the evaluator's initialisation both run under
  // the catalog's read scope.
  TWYVCatalogReadScope read(*FDatabaseManager.CatalogManager());
  FScript->Compile();
  TWYVExprToken* tokens = FScript->Tokens();
  try {
    TWYVLocalExprEvaluator& evaluator = Evaluator();
    TWYVContextLoan loan(evaluator, *FContext);
    CollectParams(tokens != nullptr ? tokens->OptionalArgument(ScriptArgParameters) : nullptr);
    evaluator.Initialize(tokens);
  } catch (...) {
    // Each cleanup step is guarded alone, so one failing does not skip the next, and the first
    // error is the one passed on.
    TryQuietly([&] { ParamValues().SetCount(0); });
    TryQuietly([&] {
      TWYVLocalExprEvaluator& evaluator = Evaluator();
      TWYVContextLoan loan(evaluator, *FContext);
      evaluator.Reset(tokens);
    });
    TryQuietly([&] { FScript->Unlock(); });
    throw;
  }
  FScript->Unlock();
  // Set last: a failure anywhere above leaves the script unprepared.
  FPrepared = true;
}

void TWYVLocalScriptManager::StopRunContext() {
  // The lock keeps RunScript from withdrawing the context between the test and the change of
  // state, which may come from another thread.
  TWYVLockGuard<TWYVMutex> guard(FRunContextLock);
  if (FRunContext != nullptr) FRunContext->SetEvaluationState(esStop);
}

void TWYVLocalScriptManager::SetRunContext(TWYVEvaluatorContext* Context) {
  TWYVLockGuard<TWYVMutex> guard(FRunContextLock);
  FRunContext = Context;
}

void TWYVLocalScriptManager::StopDebugThread() {
  if (FDebugThread == nullptr) return;
  // A thread that waited for its own end would never return.
  if (FDebugThread->IsCurrentThread()) RaiseDebuggerError(SDebuggerOwnThread);
  // Two ways to stop are needed: the state ends a script that is running, while Stop wakes one
  // that is halted at a break. Only after the wait may the thread object be freed.
  StopRunContext();
  FDebugThread->Stop();
  FDebugThread->WaitFor();
  FDebugThread.reset();
  FDebugging.store(false);
}

void TWYVLocalScriptManager::Unprepare() {
  // First, because the debug thread works with the tokens and parameters cleared below.
  StopDebugThread();
  FResultCursor.reset();
  // Remembered because the flag is dropped before steps that can throw; the tokens are reset only
  // if Prepare had completed.
  const bool wasPrepared = FPrepared;
  FPrepared = false;
  if (Initialized()) ParamValues().SetCount(0);
  TWYVExprToken* tokens = FScript != nullptr ? FScript->Tokens() : nullptr;
  if (!wasPrepared || tokens == nullptr || FContext == nullptr) return;
  // Asked directly, not through Evaluator(), which would raise: in a session that has none,
  // unpreparing does without the reset.
  TWYVLocalExprEvaluator* evaluator = Session().Evaluator();
  if (evaluator == nullptr) return;
  TWYVContextLoan loan(*evaluator, *FContext);
  evaluator->Reset(tokens);
}

void TWYVLocalScriptManager::Reset() noexcept {
  TryQuietly([&] { Unprepare(); });
}

void TWYVLocalScriptManager::Destroy() {
  if (FDestroyed) return;
  FDestroyed = true;
  FDatabaseManager.ScriptManagers().ClearObject(this);
  Session().ScriptManagers().RemoveObject(this, false);
  try {
    Unprepare();
  } catch (const std::exception& e) {
    TryQuietly([&] { Session().LogError(e, WYV_FC_FREE_SCRIPT); });
    FScript.reset();
    FContext.reset();
    throw;
  }
  FScript.reset();
  FContext.reset();
}

std::unique_ptr<TWYVCursor> TWYVLocalScriptManager::TakeReturnCursor(bool Wanted) {
  TWYVExprToken* tokens = FScript->Tokens();
  TWYVExprToken* cursor = tokens != nullptr ? tokens->OptionalArgument(ScriptArgReturnCursor) : nullptr;
  if (cursor == nullptr) return nullptr;
  return Evaluator().DetachResultCursor(*cursor, Wanted);
}

bool TWYVLocalScriptManager::RunScript(TWYVScriptDebugThread* Debugger) {
  if (!FPrepared) RaiseError(WYV_ERR_STATEMENT, SScriptNotPrepared, {});
  TWYVLocalSessionManager& session = Session();
  const std::u16string typeName = FScript->GetTypeName();
  FElapsedTime = 0;
  FResultCursor.reset();
  bool inProgress = false;
  const auto endProgress = [&] {
    if (!inProgress) return;
    inProgress = false;
    session.EndProgress();
    FElapsedTime = session.TotalProgressTime();
  };
  try {
    session.ReportExecution(0, typeName, 0, /*ShowRows=*/false, 0, /*ShowTimes=*/true);
    session.StartProgress();
    inProgress = true;
    bool stopped = false;
    {
      // A copy takes the debug hooks, so FContext stays free of them and a later plain Execute
      // sends no notifications.
      TWYVEvaluatorContext run;
      run.Assign(*FContext);
      if (Debugger != nullptr) {
        run.OnNotification = [Debugger](TWYVExprToken* Token, const std::exception* Exception) {
          if (Token != nullptr) Debugger->CheckDebugBreak(*Token, Exception);
        };
        run.NotifyExceptions = true;
      }
      TWYVLocalExprEvaluator& evaluator = Evaluator();
      TWYVContextLoan loan(evaluator, run);
      TWYVExprToken& tokens = *FScript->Tokens();
      // The loan made another copy, so a stop has to reach the evaluator's current context;
      // setting the state on run would have no effect.
      if (Debugger != nullptr) SetRunContext(evaluator.Context());
      try {
        evaluator.ExecuteRoutine(tokens);
      } catch (...) {
        // Withdrawn before the loan ends, since StopRunContext could otherwise use a context that
        // is no longer lent.
        if (Debugger != nullptr) SetRunContext(nullptr);
        TryQuietly([&] { TakeReturnCursor(/*Wanted=*/false); });
        throw;
      }
      if (Debugger != nullptr) SetRunContext(nullptr);
      // Read while the loan holds; afterwards the evaluator's context is the previous one, with
      // its own state.
      stopped = evaluator.Context() != nullptr && evaluator.Context()->EvaluationState() == esStop;
      // Kept in the member instead of returned, because a debug run ends on another thread and
      // GetDebugCursor fetches it later. A stopped run's cursor is freed.
      FResultCursor = TakeReturnCursor(/*Wanted=*/!stopped);
    }
    endProgress();
    // A stopped run reports stage 1, like a failed one, but raises nothing; RunScript's caller
    // learns of it from the result false.
    session.ReportExecution(stopped ? 1 : 2, typeName, 0, /*ShowRows=*/false, FElapsedTime, /*ShowTimes=*/true);
    return !stopped;
  } catch (const std::exception& e) {
    TryQuietly(endProgress);
    TryQuietly([&] { session.ReportExecution(1, typeName, 0, /*ShowRows=*/false, FElapsedTime, /*ShowTimes=*/true); });
    TryQuietly([&] { session.LogError(e, WYV_FC_EXECUTE_SCRIPT); });
    throw;
  }
}

TWYVCursor* TWYVLocalScriptManager::Execute() {
  // One run at a time: a debug run in progress is stopped first.
  StopDebugThread();
  RunScript(nullptr);
  return FResultCursor.release();
}

// ---- The debugger --------------------------------------------------------------------------------

void TWYVLocalScriptManager::CheckDebugging() const {
  // FDebugThread outlives the run it made, so the flag is what tells an active run from a finished
  // one.
  if (!FDebugging.load() || FDebugThread == nullptr) RaiseDebuggerError(SDebuggerNotActive);
}

void TWYVLocalScriptManager::Debug() {
  if (FDebugThread != nullptr && FDebugThread->IsCurrentThread()) RaiseDebuggerError(SDebuggerOwnThread);
  if (!FPrepared) RaiseError(WYV_ERR_STATEMENT, SScriptNotPrepared, {});
  // A previous run is stopped and its thread ended before it is freed.
  StopDebugThread();
  FResultCursor.reset();
  // Set before the thread starts, because the thread clears it at its end: set afterwards, it
  // could overwrite the false of a short run and stay true.
  FDebugging.store(true);
  try {
    FDebugThread = std::make_unique<TWYVScriptDebugThread>(*this);
    FDebugThread->Start();
  } catch (...) {
    FDebugThread.reset();
    FDebugging.store(false);
    throw;
  }
}

TWYVCursor* TWYVLocalScriptManager::GetDebugCursor() {
  // Null here means still running; once the run is over, null means that there is no cursor to
  // take.
  if (FDebugging.load()) return nullptr;
  // On the debug thread itself, as in a DebugCompletion handler, the join is left out, for it
  // would never end.
  if (FDebugThread != nullptr && !FDebugThread->IsCurrentThread()) {
    // The run is over: its thread is at most finishing its completion.
    FDebugThread->WaitFor();
    FDebugThread.reset();
  }
  return FResultCursor.release();
}

void TWYVLocalScriptManager::Pause() {
  CheckDebugging();
  FDebugThread->Pause();
}

void TWYVLocalScriptManager::StepOver() {
  CheckDebugging();
  FDebugThread->StepOver();
}

void TWYVLocalScriptManager::StepInto() {
  CheckDebugging();
  FDebugThread->StepOver();
}

void TWYVLocalScriptManager::Resume() {
  CheckDebugging();
  FDebugThread->Continue();
}

void TWYVLocalScriptManager::Stop() {
  CheckDebugging();
  StopDebugThread();
}

// ---- Breakpoints -------------------------------------------------------------------------------------

bool FindStatementOnLine(TWYVExprToken* Block, int32_t Line, TWYVBreakpointAction Action, bool& Found) {
  if (Block == nullptr) return false;
  if (TWYVExprToken* statements = Block->OptionalArgument(ScriptBlockStatements)) {
    for (TWYVExprToken* statement : statements->ArgumentTokens()) {
      // Statements, then the return, then the handler; a block found within one is searched fully
      // before the next, so the first match in this order wins.
      const bool result = FindInStatement(statement, Line, Action, Found);
      if (Found) return result;
    }
  }
  const bool result = FindInStatement(Block->OptionalArgument(ScriptBlockReturn), Line, Action, Found);
  if (Found) return result;
  if (TWYVExprToken* handler = Block->OptionalArgument(ScriptBlockHandler)) {
    for (TWYVExprToken* statement : handler->ArgumentTokens()) {
      const bool handled = FindInStatement(statement, Line, Action, Found);
      if (Found) return handled;
    }
  }
  return false;
}

bool TWYVLocalScriptManager::BreakpointAction(int32_t LineNumber, TWYVBreakpointAction Action) {
  bool found = false;
  const bool flag = FindStatementOnLine(Block(), LineNumber, Action, found);
  // Clear leaves the flag false even when it worked, so Set and Clear answer with found. Read
  // needs both: false stands for a line without a statement as well as for one without a
  // breakpoint.
  return Action == TWYVBreakpointAction::Read ? found && flag : found;
}

bool TWYVLocalScriptManager::SetBreakpoint(int32_t LineNumber) {
  return BreakpointAction(LineNumber, TWYVBreakpointAction::Set);
}

bool TWYVLocalScriptManager::BreakpointSet(int32_t LineNumber) {
  return BreakpointAction(LineNumber, TWYVBreakpointAction::Read);
}

bool TWYVLocalScriptManager::RemoveBreakpoint(int32_t LineNumber) {
  return BreakpointAction(LineNumber, TWYVBreakpointAction::Clear);
}

// ---- Variables -----------------------------------------------------------------------------------

void TWYVLocalScriptManager::GetVariableNames(TWYVStringsList& VariableNames) {
  CheckDebugging();
  VariableNames.Clear();
  TWYVExprToken* block = Block();
  TWYVExprToken* declarations = block != nullptr ? block->OptionalArgument(ScriptBlockDeclarations) : nullptr;
  if (declarations == nullptr) return;
  for (TWYVExprToken* declaration : declarations->ArgumentTokens()) {
    TWYVExprToken* names = declaration != nullptr ? declaration->OptionalArgument(DeclarationNames) : nullptr;
    if (names == nullptr) continue;
    for (TWYVExprToken* item : names->ArgumentTokens()) {
      if (item == nullptr) continue;
      VariableNames.Add(item->Name());
      // A cursor adds its statement's name too: a variable X and a cursor C with statement S give
      // X, C, S, and GetVariableData accepts each of them.
      if (item->TokenType() == ttCURSOR)
        if (TWYVExprToken* statement = item->OptionalArgument(CursorStatement)) VariableNames.Add(statement->Name());
    }
  }
}

TWYVVariableData TWYVLocalScriptManager::GetVariableData(std::u16string_view VariableName) {
  TWYVVariableData data;
  // Values are read only while the debugger's thread waits for the
  // caller's next command.
  if (!FDebugging.load() || FDebugThread == nullptr || !FDebugThread->Waiting()) return data;
  TWYVExprToken* block = Block();
  TWYVExprToken* declarations = block != nullptr ? block->OptionalArgument(ScriptBlockDeclarations) : nullptr;
  if (declarations == nullptr) return data;
  for (TWYVExprToken* declaration : declarations->ArgumentTokens()) {
    TWYVExprToken* names = declaration != nullptr ? declaration->OptionalArgument(DeclarationNames) : nullptr;
    if (names == nullptr) continue;
    for (TWYVExprToken* item : names->ArgumentTokens()) {
      if (item == nullptr) continue;
      // Names compare without regard to case, and the first match in declaration order wins. Only
      // the outer block's declarations are searched.
      if (SameTextCaseInsensitive(item->Name(), VariableName)) {
        NameItem(data, *item);
        FillVariableData(data, *item, *declaration);
        return data;
      }
      TWYVExprToken* statement = item->TokenType() == ttCURSOR ? item->OptionalArgument(CursorStatement) : nullptr;
      if (statement != nullptr && SameTextCaseInsensitive(statement->Name(), VariableName)) {
        NameItem(data, *statement);
        // Asked for by the cursor's statement name, the SQL keeps its line breaks; a declared
        // statement gets them as blanks in FillVariableData.
        FillStatementData(data, *statement, /*BlankBreaks=*/false);
        return data;
      }
    }
  }
  // An unknown name gives the same empty record as a script that is not halted.
  return data;
}

}  // namespace wyv
