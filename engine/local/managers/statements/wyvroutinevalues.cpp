// The statement and routine values of procedural code and their factory
// (see wyvroutinevalues.h).
#include "engine/local/managers/statements/wyvroutinevalues.h"

#include <exception>
#include <string>
#include <utility>

#include "engine/foundation/files/wyvguards.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/foundation/values/wyvparam.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/local/managers/statements/wyvlocalprocmgr.h"
#include "engine/local/managers/statements/wyvlocalstmtmgr.h"
#include "engine/local/managers/wyvlocaldb.h"
#include "engine/local/storage/cursor/wyvcursor.h"
#include "engine/local/storage/cursor/wyvcursorrow.h"
#include "engine/local/storage/services/wyvevaluatorcontext.h"
#include "engine/sql/wyvexprtoken.h"
#include "engine/sql/wyvtokentree.h"

namespace wyv {

namespace {

// The local database the evaluator's context works in now (null: none, or
// a database that is not local).
TWYVLocalDatabaseManager* ContextDatabase(TWYVLocalExprEvaluator& Evaluator) {
  TWYVEvaluatorContext* context = Evaluator.Context();
  return context != nullptr ? dynamic_cast<TWYVLocalDatabaseManager*>(context->CurrentDatabaseManager()) : nullptr;
}

// Error 900 of a statement at Line and Column with Message inside.
[[noreturn]] void RaiseStatementAt(int32_t Code, int32_t Line, int32_t Column, std::u16string_view Message) {
  throw EWYVException(Code,
                      FormatPlaceholders(SStatementError, {IntegerToString(Line), IntegerToString(Column), Message}),
                      Line, Column);
}

// Runs Work; a failure other than an abort is raised again through Raise
// (code, message): an engine error with its own code, anything else with
// OtherCode.
template <typename TWork, typename TRaise>
void RunPlaced(int32_t OtherCode, TWork&& Work, TRaise&& Raise) {
  try {
    Work();
  } catch (const EWYVAbortException&) {
    throw;
  } catch (const EWYVException& Error) {
    Raise(Error.ErrorCode(), std::u16string_view(Error.ErrorMsg()));
  } catch (const EWYVBaseException& Error) {
    Raise(OtherCode, std::u16string_view(Error.Message()));
  } catch (const std::exception& Error) {
    const std::u16string message = FromUtf8(Error.what());
    Raise(OtherCode, std::u16string_view(message));
  }
}

// The definition's RETURNS clause (argument 2) holds the token that the
// routine's RETURN statements assign as its first argument.
TWYVExprToken* ReturnedToken(TWYVLocalProcedureManager& Procedure) {
  TWYVExprToken* definition = Procedure.Definition();
  TWYVExprToken* returns = definition != nullptr ? definition->OptionalArgument(2) : nullptr;
  return returns != nullptr ? returns->OptionalArgument(0) : nullptr;
}

}  // namespace

// ---- Statement values --------------------------------------------------------------------------

TWYVLocalStatementValue::TWYVLocalStatementValue(TWYVLocalExprEvaluator& EvaluatorToUse, int32_t CharacterSetToUse,
                                                 TWYVExprToken& Token)
    : TWYVStatementValue(&EvaluatorToUse, CharacterSetToUse, Token) {}

TWYVLocalStatementValue::~TWYVLocalStatementValue() { TryQuietly([&] { UnPrepare(); }); }

TWYVStatementManager* TWYVLocalStatementValue::GetStatementManager() { return FStatementManager.get(); }

void TWYVLocalStatementValue::FreeStatement() noexcept {
  CloseCursor(/*FreeCursor=*/true);
  // The statement manager logs and swallows its own failures when freed.
  FStatementManager.reset();
  TWYVLocalDatabaseManager* database = FDatabaseManager;
  FDatabaseManager = nullptr;
  if (database != nullptr) TryQuietly([&] { database->Close(/*ForceClose=*/false); });
}

void TWYVLocalStatementValue::UnPrepare() { FreeStatement(); }

void TWYVLocalStatementValue::Prepare(std::u16string_view StatementToPrepare, int32_t StartLine,
                                      int32_t StartColumn) {
  UnPrepare();
  TWYVLocalDatabaseManager* database = ContextDatabase(*Evaluator());
  if (database == nullptr) RaiseStatementAt(WYV_ERR_STATEMENT, StartLine, StartColumn, SStatementNoHandler);
  database->Open(ltNone);
  FDatabaseManager = database;
  try {
    std::unique_ptr<TWYVStatementManager> prepared(
        database->PrepareStatement(StatementToPrepare, StartLine, StartColumn));
    auto* local = dynamic_cast<TWYVLocalStatementManager*>(prepared.get());
    if (local == nullptr) RaiseStatementAt(WYV_ERR_STATEMENT, StartLine, StartColumn, SStatementNoHandler);
    (void)prepared.release();
    FStatementManager.reset(local);
  } catch (...) {
    FreeStatement();
    throw;
  }
}

void TWYVLocalStatementValue::Execute(TWYVExprToken* ParamsToken, int32_t Line, int32_t Column) {
  CloseCursor(/*FreeCursor=*/true);
  if (FStatementManager == nullptr) CheckPrepared(Line, Column);
  TWYVLocalStatementManager& statement = *FStatementManager;
  TWYVLocalExprEvaluator& evaluator = *Evaluator();
  RunPlaced(
      WYV_ERR_STATEMENT,
      [&] {
        statement.SetWantLiveResult(WantLiveResult());
        evaluator.AssignInputParams(ParamsToken, statement.ParamValues());
        TWYVExprToken* upper = Token().UpperToken();
        if (upper != nullptr && upper->TokenType() == ttCURSOR) statement.SetResultCursorName(upper->Name());
        std::unique_ptr<TWYVCursor> cursor(statement.Execute());
        evaluator.AssignOutputParams(ParamsToken, statement.ParamValues());
        SetResultCursor(std::move(cursor));
      },
      [&](int32_t Code, std::u16string_view Message) { RaiseStatementAt(Code, Line, Column, Message); });
}

// ---- Routine values ----------------------------------------------------------------------------

TWYVRoutineValue::TWYVRoutineValue(TWYVLocalExprEvaluator& EvaluatorToUse, int32_t CharacterSetToUse,
                                   TWYVExprToken& Token)
    : TWYVRoutineCallValue(CharacterSetToUse), FEvaluator(EvaluatorToUse), FToken(Token) {
  SetDataType(Token.DataType());
  SetSubType(Token.SubType());
  SetScale(Token.Scale());
  SetCollation(Token.Collation());
  SetNull(true);
}

TWYVRoutineValue::~TWYVRoutineValue() { TryQuietly([&] { UnPrepare(); }); }

void TWYVRoutineValue::ReleaseResult(bool FreeCursor) {
  FResultCursorRow.reset();
  if (FreeCursor)
    FResultCursor.reset();
  else
    (void)FResultCursor.release();
}

void TWYVRoutineValue::FreeProcedure() noexcept {
  ReleaseResult(/*FreeCursor=*/true);
  // The procedure manager logs and swallows its own failures when freed.
  FProcedureManager.reset();
  TWYVLocalDatabaseManager* database = FDatabaseManager;
  FDatabaseManager = nullptr;
  if (database != nullptr) TryQuietly([&] { database->Close(/*ForceClose=*/false); });
}

void TWYVRoutineValue::UnPrepare() {
  FreeProcedure();
  SetNull(true);
}

void TWYVRoutineValue::RaiseAtCall(int32_t Code, std::u16string_view Message) {
  const int32_t line = FToken.Line();
  const int32_t column = FToken.Col();
  throw EWYVException(
      Code,
      FormatPlaceholders(SRoutineCallError, {FToken.Name(), IntegerToString(line), IntegerToString(column), Message}),
      line, column);
}

void TWYVRoutineValue::RaiseUnprepared(std::u16string_view Name) {
  RaiseAtCall(WYV_ERR_ROUTINE, FormatPlaceholders(SRoutineUnprepared, {Name}));
}

void TWYVRoutineValue::RaiseClosedCursor(std::u16string_view Name) {
  const int32_t line = FToken.Line();
  const int32_t column = FToken.Col();
  throw EWYVException(
      WYV_ERR_CURSOR,
      FormatPlaceholders(SCursorStatementError, {Name, IntegerToString(line), IntegerToString(column), SCursorClosed}),
      line, column);
}

void TWYVRoutineValue::Prepare(std::u16string_view RoutineToPrepare) {
  UnPrepare();
  TWYVLocalDatabaseManager* database = ContextDatabase(FEvaluator);
  if (database == nullptr) RaiseAtCall(WYV_ERR_ROUTINE, SStatementNoHandler);
  database->Open(ltNone);
  FDatabaseManager = database;
  try {
    std::unique_ptr<TWYVProcedureManager> prepared(database->PrepareProcedure(RoutineToPrepare));
    auto* local = dynamic_cast<TWYVLocalProcedureManager*>(prepared.get());
    if (local == nullptr) RaiseAtCall(WYV_ERR_ROUTINE, SStatementNoHandler);
    (void)prepared.release();
    FProcedureManager.reset(local);
    local->SetInRoutine(true);
    local->SetFreeReturnCursorStatement(true);
  } catch (...) {
    FreeProcedure();
    throw;
  }
}

void TWYVRoutineValue::Execute(TWYVLocalExprEvaluator& Evaluator, TWYVExprToken& CallToken) {
  ReleaseResult(/*FreeCursor=*/true);
  if (FProcedureManager == nullptr) RaiseUnprepared(FToken.Name());
  TWYVLocalProcedureManager& procedure = *FProcedureManager;
  RunPlaced(
      WYV_ERR_ROUTINE,
      [&] {
        procedure.PushCallParams(CallToken);
        // Every level gets its own parameters back, whatever the call did.
        struct TPop {
          TWYVLocalProcedureManager& Procedure;
          TWYVExprToken& CallToken;
          ~TPop() {
            TryQuietly([&] { Procedure.PopCallParams(CallToken); });
          }
        } pop{procedure, CallToken};
        Evaluator.AssignInputParams(&CallToken, procedure.ParamValues());
        TWYVExprToken* upper = CallToken.UpperToken();
        if (upper != nullptr && upper->TokenType() == ttCURSOR) procedure.SetResultCursorName(upper->Name());
        TWYVExprToken* returned = ReturnedToken(procedure);
        if (returned != nullptr && returned->Value() != nullptr) returned->Value()->SetNull(true);
        std::unique_ptr<TWYVCursor> cursor(procedure.Execute());
        // Other calls of the same routine made inside the run gave the
        // parameter tokens other containers for a while: the list is read
        // again from the tokens, which hold this level's containers now.
        procedure.RefreshParams();
        Evaluator.AssignOutputParams(&CallToken, procedure.ParamValues());
        TWYVValue* result = returned != nullptr ? returned->Value() : nullptr;
        if (result != nullptr)
          Assign(*result);
        else
          SetNull(true);
        if (cursor != nullptr) {
          std::unique_ptr<TWYVCursorRow> row = cursor->CreateRow(/*CreateComputedColumns=*/true);
          cursor->GetCurrentRow(*row, /*LockIt=*/false);
          FResultCursor = std::move(cursor);
          FResultCursorRow = std::move(row);
        }
      },
      [&](int32_t Code, std::u16string_view Message) { RaiseAtCall(Code, Message); });
}

// ---- Factory ------------------------------------------------------------------------------------

std::unique_ptr<TWYVValue> TWYVRoutineValueFactory::CreateValue(TWYVLocalExprEvaluator& Evaluator,
                                                                TWYVExprToken& Token) {
  switch (Token.TokenType()) {
    case ttSTATEMENT: return std::make_unique<TWYVLocalStatementValue>(Evaluator, Evaluator.CharacterSet(), Token);
    case ttPROCREF: return std::make_unique<TWYVRoutineValue>(Evaluator, Evaluator.CharacterSet(), Token);
    case ttFUNCREF:
      if (Token.TokenOperator() == toUDF)
        return std::make_unique<TWYVRoutineValue>(Evaluator, Evaluator.CharacterSet(), Token);
      return nullptr;
    default: return TWYVQueryValueFactory::CreateValue(Evaluator, Token);
  }
}

}  // namespace wyv
