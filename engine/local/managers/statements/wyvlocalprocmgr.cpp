// The local procedure manager (see wyvlocalprocmgr.h).
#include "engine/local/managers/statements/wyvlocalprocmgr.h"

#include <exception>
#include <memory>
#include <string>

#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/schema/wyvroutine.h"
#include "engine/foundation/files/wyvguards.h"
#include "engine/foundation/values/wyvparam.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/local/exec/eval/wyvlocalexprevaluator.h"
#include "engine/local/managers/statements/wyvcontextloan.h"
#include "engine/local/managers/wyvlocaldb.h"
#include "engine/local/managers/wyvlocalsession.h"
#include "engine/local/storage/cursor/wyvcursor.h"
#include "engine/local/storage/schema/wyvroutinemgr.h"
#include "engine/sql/wyvexprtoken.h"
#include "engine/sql/wyvtokentypes.h"

namespace wyv {

namespace {

// Places of a routine's definition token.
constexpr int32_t DefinitionArgParameters = 0;
// The RETURNS list, whose first argument is the RETURNS token.
constexpr int32_t DefinitionArgReturns = 2;
constexpr int32_t DefinitionArgReturnCursor = 3;

constexpr char16_t SProcedureNotPrepared[] =
    u"An error occurred with the procedure %s (An attempt was made to execute an unprepared procedure)";

// The RETURNS token of a definition (null: none).
TWYVExprToken* ReturnsToken(TWYVExprToken* Definition) {
  TWYVExprToken* list = Definition != nullptr ? Definition->OptionalArgument(DefinitionArgReturns) : nullptr;
  return list != nullptr ? list->OptionalArgument(0) : nullptr;
}

// The parameter tokens of a definition (null: none).
TWYVExprToken* ParameterList(TWYVExprToken* Definition) {
  return Definition != nullptr ? Definition->OptionalArgument(DefinitionArgParameters) : nullptr;
}

// The session's current user again at the end of a scope, whatever happens.
class TCurrentUserScope {
 public:
  // If the push throws, the object was never built and its destructor does not run, so no pop
  // happens without a push.
  explicit TCurrentUserScope(TWYVLocalSessionManager& Session) : FSession(Session) { FSession.PushCurrentUser(); }
  ~TCurrentUserScope() {
    // Runs during unwinding too, where a second exception would end the program, so a failing pop
    // is dropped.
    TryQuietly([&] { FSession.PopCurrentUser(); });
  }
  TCurrentUserScope(const TCurrentUserScope&) = delete;
  TCurrentUserScope& operator=(const TCurrentUserScope&) = delete;

 private:
  TWYVLocalSessionManager& FSession;
};

}  // namespace

TWYVLocalProcedureManager::TWYVLocalProcedureManager(TWYVLocalDatabaseManager& DatabaseManagerToUse)
    : FDatabaseManager(DatabaseManagerToUse) {
  TWYVLocalSessionManager& session = Session();
  // Making the context is the Init step, so a failure there withdraws both table entries. That
  // matters because a constructor that throws leaves no destructor to unregister the object.
  RegisterPreparedManager(session.ProcedureManagers(), FDatabaseManager.ProcedureManagers(), this, u"procedure", [&] {
    FContext = MakeSessionContext(session, &FDatabaseManager);
  });
}

TWYVLocalProcedureManager::~TWYVLocalProcedureManager() {
  try {
    Destroy();
  } catch (...) {
    // Destroy logged it; a destructor never raises.
  }
}

TWYVLocalSessionManager& TWYVLocalProcedureManager::Session() const { return *FDatabaseManager.SessionManager(); }

TWYVLocalExprEvaluator& TWYVLocalProcedureManager::Evaluator() const { return SessionEvaluator(Session()); }

TWYVCatalog* TWYVLocalProcedureManager::GetCatalog() const { return FDatabaseManager.Catalog(); }

TWYVExprToken* TWYVLocalProcedureManager::Definition() const {
  // Null here is the mark of an unprepared manager, and the helpers that take the tree accept
  // null, so GetResultValue and RefreshParams work in either state.
  if (FRoutineManager == nullptr) return nullptr;
  TWYVUserRoutine* definition = FRoutineManager->Routine().Definition();
  return definition != nullptr ? definition->Tokens() : nullptr;
}

std::unique_ptr<TWYVParamValues> TWYVLocalProcedureManager::CreateParamValues() {
  return std::make_unique<TWYVReferencedParamValues>(Session().CharacterSet());
}

void TWYVLocalProcedureManager::Prepare(std::u16string_view ProcedureToPrepare) {
  // Cleared first so that a failure to open leaves no earlier routine behind. FName is set before
  // the opening and so names the last attempt, even a failed one.
  Unprepare();
  FName = ProcedureToPrepare;
  TWYVSchemaObjectManager* opened = FDatabaseManager.OpenRoutine(u"", ProcedureToPrepare);
  FRoutineManager = dynamic_cast<TWYVRoutineManager*>(opened);
  if (FRoutineManager == nullptr) {
    // A schema object of another kind was opened under this name; it is closed again before the
    // error, since nothing else here keeps a pointer to it.
    if (opened != nullptr) TryQuietly([&] { opened->Close(false, true, true); });
    RaiseError(WYV_ERR_DOES_NOT_EXIST, SDoesNotExist, {u"procedure", ProcedureToPrepare});
  }
  try {
    TWYVLocalExprEvaluator& evaluator = Evaluator();
    TWYVContextLoan loan(evaluator, *FContext);
    TWYVExprToken* definition = Definition();
    if (TWYVExprToken* parameters = ParameterList(definition))
      for (TWYVExprToken* parameter : parameters->ArgumentTokens())
        if (parameter != nullptr) evaluator.BindToken(*parameter);
    if (TWYVExprToken* returns = ReturnsToken(definition)) evaluator.BindToken(*returns);
    // Must follow the binding: RefreshParams leaves out tokens that have no value yet.
    RefreshParams();
  } catch (...) {
    TryQuietly([&] { Unprepare(); });
    throw;
  }
}

void TWYVLocalProcedureManager::RefreshParams() {
  TWYVParamValues& params = ParamValues();
  // Rebuilt from nothing each time, because pushing and popping change which value a token holds.
  // Parameters with values A and B plus a RETURNS value R give A, B, R; if B's token had no value
  // the list would be A, R.
  params.SetCount(0);
  TWYVExprToken* definition = Definition();
  if (TWYVExprToken* parameters = ParameterList(definition))
    for (TWYVExprToken* parameter : parameters->ArgumentTokens())
      if (parameter != nullptr && parameter->Value() != nullptr) params.Add(parameter->Value());
  if (TWYVValue* result = GetResultValue()) params.Add(result);
}

TWYVValue* TWYVLocalProcedureManager::GetResultValue() const {
  TWYVExprToken* returns = ReturnsToken(Definition());
  return returns != nullptr ? returns->Value() : nullptr;
}

// Has to answer the same in PushCallParams and PopCallParams, or the value stack gets out of step.
// It therefore looks at the tokens alone, not at their values.
bool TWYVLocalProcedureManager::SavesParam(TWYVExprToken& Parameter, TWYVExprToken& CallToken, int32_t Index) const {
  if (Parameter.TokenOperator() == toINPUTOUTPUT) return false;
  TWYVExprToken* argument = CallToken.OptionalArgument(Index);
  return argument != nullptr && argument != &Parameter;
}

void TWYVLocalProcedureManager::PushCallParams(TWYVExprToken& CallToken) {
  TWYVExprToken* definition = Definition();
  if (definition == nullptr) return;
  TWYVLocalExprEvaluator& evaluator = Evaluator();
  if (TWYVExprToken* parameters = ParameterList(definition)) {
    for (int32_t i = 0; i < parameters->NumArguments(); ++i) {
      TWYVExprToken* parameter = parameters->OptionalArgument(i);
      if (parameter == nullptr) continue;
      // The old container is saved before BindToken runs, so the binding gives the parameter a new
      // one. With parameters 0 IN, 1 INOUT and 2 IN, all with separate arguments, 0 and 2 are
      // pushed, in that order.
      if (SavesParam(*parameter, CallToken, i)) evaluator.PushTokenValue(*parameter);
      evaluator.BindToken(*parameter);
    }
  }
  if (TWYVExprToken* returns = ReturnsToken(definition)) {
    evaluator.BindToken(*returns);
    // Clears what an earlier call returned, so a routine that sets no result yields NULL.
    if (returns->Value() != nullptr) returns->Value()->SetNull(true);
  }
  RefreshParams();
}

void TWYVLocalProcedureManager::PopCallParams(TWYVExprToken& CallToken) {
  TWYVExprToken* definition = Definition();
  if (definition == nullptr) return;
  TWYVLocalExprEvaluator& evaluator = Evaluator();
  if (TWYVExprToken* parameters = ParameterList(definition)) {
    // The value stack gives back the last push first, hence the downward loop: in the example of
    // PushCallParams, 2 is restored before 0.
    for (int32_t i = parameters->NumArguments() - 1; i >= 0; --i) {
      TWYVExprToken* parameter = parameters->OptionalArgument(i);
      if (parameter != nullptr && SavesParam(*parameter, CallToken, i)) evaluator.PopTokenValue(*parameter);
    }
  }
  RefreshParams();
}

void TWYVLocalProcedureManager::Unprepare() {
  // Destruction can come before Init() was called, and then there are no ParamValues to empty.
  if (Initialized()) ParamValues().SetCount(0);
  TWYVRoutineManager* routine = FRoutineManager;
  // Forgotten before the close, so a close that throws cannot lead to a second one on the next
  // Unprepare.
  FRoutineManager = nullptr;
  if (routine != nullptr) routine->Close(/*ForceClose=*/false, /*CloseReferenced=*/true, /*UnlockAfterClose=*/true);
}

void TWYVLocalProcedureManager::Reset() noexcept {
  TryQuietly([&] { Unprepare(); });
}

void TWYVLocalProcedureManager::Destroy() {
  if (FDestroyed) return;
  // Set before any work, so the destructor does not repeat a Destroy that failed halfway.
  FDestroyed = true;
  // Out of both tables first, so nothing finds the manager by handle while it is taken apart.
  FDatabaseManager.ProcedureManagers().ClearObject(this);
  Session().ProcedureManagers().RemoveObject(this, false);
  try {
    Unprepare();
  } catch (const std::exception& e) {
    TryQuietly([&] { Session().LogError(e, WYV_FC_FREE_PROCEDURE); });
    FContext.reset();
    throw;
  }
  FContext.reset();
}

std::unique_ptr<TWYVCursor> TWYVLocalProcedureManager::TakeReturnCursor(bool Wanted) {
  TWYVExprToken* definition = Definition();
  TWYVExprToken* cursor = definition != nullptr ? definition->OptionalArgument(DefinitionArgReturnCursor) : nullptr;
  if (cursor == nullptr) return nullptr;
  return Evaluator().DetachResultCursor(*cursor, Wanted);
}

TWYVCursor* TWYVLocalProcedureManager::Execute() {
  if (FRoutineManager == nullptr) RaiseError(WYV_ERR_STATEMENT, SProcedureNotPrepared, {FName});
  TWYVLocalSessionManager& session = Session();
  TWYVRoutine& routine = FRoutineManager->Routine();
  const std::u16string typeName =
      routine.Definition() != nullptr ? routine.Definition()->GetTypeName() : std::u16string(u"procedure");
  FElapsedTime = 0;
  bool inProgress = false;
  // Clears the flag before calling the session: if EndProgress throws, the catch block's second
  // call does nothing.
  const auto endProgress = [&] {
    if (!inProgress) return;
    inProgress = false;
    session.EndProgress();
    FElapsedTime = session.TotalProgressTime();
  };
  try {
    if (!FInRoutine) {
      // The stage number is 0 at the start, 2 after success and 1 after a failure.
      session.ReportExecution(0, typeName, 0, /*ShowRows=*/false, 0, /*ShowTimes=*/true);
      session.StartProgress();
      inProgress = true;
    }
    // Declared outside the inner block, so the cursor survives the end of the loan and of the user
    // scope, and is freed if the final report throws.
    std::unique_ptr<TWYVCursor> result;
    {
      // Declared before the loan, so on leaving, the context goes back first and the user last.
      TCurrentUserScope user(session);
      TWYVConfig* config = session.Config();
      if (config != nullptr) session.SetCurrentUser(config->SystemUser());
      TWYVLocalExprEvaluator& evaluator = Evaluator();
      TWYVContextLoan loan(evaluator, *FContext);
      try {
        if (routine.ImplementationType() == WYV_ROUTINE_EXTERNAL) {
          routine.CallExternalRoutine(ParamValues());
        } else if (TWYVExprToken* definition = Definition()) {
          evaluator.ExecuteRoutine(*definition);
        }
      } catch (...) {
        // A failed run may have left its cursor open; it is freed here while the loan still holds,
        // and the routine's error is the one passed on.
        TryQuietly([&] { TakeReturnCursor(/*Wanted=*/false); });
        throw;
      }
      result = TakeReturnCursor(!FFreeReturnCursorStatement);
    }
    if (!FInRoutine) {
      endProgress();
      session.ReportExecution(2, typeName, 0, /*ShowRows=*/false, FElapsedTime, /*ShowTimes=*/true);
    }
    return result.release();
  } catch (const std::exception& e) {
    if (!FInRoutine) {
      TryQuietly(endProgress);
      TryQuietly([&] { session.ReportExecution(1, typeName, 0, /*ShowRows=*/false, FElapsedTime, /*ShowTimes=*/true); });
    }
    TryQuietly([&] { session.LogError(e, WYV_FC_EXECUTE_PROCEDURE); });
    throw;
  }
}

}  // namespace wyv
