// The statement and routine values of procedural code and their factory
// (see wyvroutinevalues.h).
#include "engine/local/managers/statements/wyvroutinevalues.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/files/wyvguards.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/foundation/values/wyvcontainedvalue.h"
#include "engine/foundation/values/wyvparam.h"
#include "engine/foundation/values/wyvtype.h"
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
  // A context without a current database needs no test of its own, because dynamic_cast of a null
  // pointer gives null. Callers turn a null answer into an error that carries their own position.
  TWYVEvaluatorContext* context = Evaluator.Context();
  return context != nullptr ? dynamic_cast<TWYVLocalDatabaseManager*>(context->CurrentDatabaseManager()) : nullptr;
}

// Error 900 of a statement at Line and Column with Message inside.
[[noreturn]] void RaiseStatementAt(int32_t Code, int32_t Line, int32_t Column, std::u16string_view Message) {
  // The position goes in twice, once into the message text and once as the exception's own line
  // and column, so a handler can read it without parsing the text.
  throw EWYVException(Code,
                      FormatPlaceholders(SStatementError, {IntegerToString(Line), IntegerToString(Column), Message}),
                      Line, Column);
}

// Runs Work; a failure other than an abort is raised again through Raise
// (code, message): an engine error with its own code, anything else with
// OtherCode.
template <typename TWork, typename TRaise>
void RunPlaced(int32_t OtherCode, TWork&& Work, TRaise&& Raise) {
  // Handlers are tried in order, so the abort has to come first; a later one that also matched it
  // would turn it into a placed error. Raise must throw, because if it returned, RunPlaced would
  // end as though Work had succeeded.
  try {
    Work();
  } catch (const EWYVAbortException&) {
    throw;
  } catch (const EWYVException& Error) {
    // The view points into the caught exception, which lives until this handler ends, so Raise
    // must copy whatever it keeps.
    Raise(Error.ErrorCode(), std::u16string_view(Error.ErrorMsg()));
  } catch (const EWYVBaseException& Error) {
    Raise(OtherCode, std::u16string_view(Error.Message()));
  } catch (const std::exception& Error) {
    // The converted text needs a named variable, since the view passed to Raise does not keep it
    // alive.
    const std::u16string message = FromUtf8(Error.what());
    Raise(OtherCode, std::u16string_view(message));
  }
}

// Whether Token's value is one the evaluator computes from other values
// (and so may be computed again by a run of the same body).
bool ComputedValue(const TWYVExprToken& Token) {
  // This list decides what SharedTokens collects. A computed kind missing from it would keep the
  // inner run's value after a re-entered call comes back.
  switch (Token.TokenType()) {
    case ttBINARY:
    case ttUNARY:
    case ttEXTBINARY:
    case ttFUNCREF:
    case ttPROCREF: return true;
    default: return false;
  }
}

// The computed values of Tokens as they are now (null for a token without
// a plain value), to be given back by RestoreValues.
std::vector<std::unique_ptr<TWYVContainedValue>> SaveValues(const std::vector<TWYVExprToken*>& Tokens,
                                                           int32_t CharacterSet) {
  // One slot per token, at the same index, so that RestoreValues can pair them by position.
  // Skipped tokens leave a null slot.
  std::vector<std::unique_ptr<TWYVContainedValue>> saved(Tokens.size());
  for (size_t i = 0; i < Tokens.size(); ++i) {
    auto* value = dynamic_cast<TWYVContainedValue*>(Tokens[i]->Value());
    // A value without a type holds nothing yet.
    if (value == nullptr || value->DataType() == tcNone) continue;
    auto copy = std::make_unique<TWYVContainedValue>(CharacterSet);
    // The copy gets the type, length, scale and collation of the original before Assign, so the
    // value arrives in a container of the same shape. Truncation errors are switched off on the
    // copy beforehand as well.
    copy->SetDataType(value->DataType());
    copy->SetSubType(value->SubType());
    copy->SetLength(value->GetLength());
    copy->SetScale(value->Scale());
    copy->SetCollation(value->Collation());
    copy->SetRaiseTruncationErrors(false);
    copy->Assign(*value);
    saved[i] = std::move(copy);
  }
  return saved;
}

// Tokens must be the same list in the same order as when Saved was made. The value is written into
// the container the token holds now; a token with a null slot, or now without a plain value, is
// left as the run made it.
void RestoreValues(const std::vector<TWYVExprToken*>& Tokens,
                   const std::vector<std::unique_ptr<TWYVContainedValue>>& Saved) {
  for (size_t i = 0; i < Tokens.size() && i < Saved.size(); ++i) {
    auto* value = dynamic_cast<TWYVContainedValue*>(Tokens[i]->Value());
    if (value != nullptr && Saved[i] != nullptr) value->Assign(*Saved[i]);
  }
}

}  // namespace

// ---- Statement values --------------------------------------------------------------------------

TWYVLocalStatementValue::TWYVLocalStatementValue(TWYVLocalExprEvaluator& EvaluatorToUse, int32_t CharacterSetToUse,
                                                 TWYVExprToken& Token)
    : TWYVStatementValue(&EvaluatorToUse, CharacterSetToUse, Token) {}

// The database opened by Prepare has to be closed again, which destroying the members alone would
// not do. TryQuietly keeps a failure from leaving the destructor, which would end the program.
TWYVLocalStatementValue::~TWYVLocalStatementValue() { TryQuietly([&] { UnPrepare(); }); }

// The pointer stays owned by this value and is null until Prepare succeeds and again after
// UnPrepare.
TWYVStatementManager* TWYVLocalStatementValue::GetStatementManager() { return FStatementManager.get(); }

// Teardown goes from the dependent to what it depends on: first the cursor, then the statement
// that produced it, last the database.
void TWYVLocalStatementValue::FreeStatement() noexcept {
  CloseCursor(/*FreeCursor=*/true);
  // The statement manager logs and swallows its own failures when freed.
  FStatementManager.reset();
  TWYVLocalDatabaseManager* database = FDatabaseManager;
  // Cleared before the close, so that another pass through here finds null and one Open is
  // answered by one Close.
  FDatabaseManager = nullptr;
  if (database != nullptr) TryQuietly([&] { database->Close(/*ForceClose=*/false); });
}

void TWYVLocalStatementValue::UnPrepare() { FreeStatement(); }

void TWYVLocalStatementValue::Prepare(std::u16string_view StatementToPrepare, int32_t StartLine,
                                      int32_t StartColumn) {
  // Preparing again first gives back the earlier statement and its database open, so opens do not
  // pile up.
  UnPrepare();
  TWYVLocalDatabaseManager* database = ContextDatabase(*Evaluator());
  if (database == nullptr) RaiseStatementAt(WYV_ERR_STATEMENT, StartLine, StartColumn, SStatementNoHandler);
  // The field is set only after Open has returned. If Open raises, it stays null and no Close is
  // made for an open that never happened.
  database->Open(ltNone);
  FDatabaseManager = database;
  try {
    std::unique_ptr<TWYVStatementManager> prepared(
        database->PrepareStatement(StatementToPrepare, StartLine, StartColumn));
    // Ownership stays with the base pointer until the cast has succeeded. On a failed cast,
    // unwinding frees the manager before the handler below closes the database.
    auto* local = dynamic_cast<TWYVLocalStatementManager*>(prepared.get());
    if (local == nullptr) RaiseStatementAt(WYV_ERR_STATEMENT, StartLine, StartColumn, SStatementNoHandler);
    (void)prepared.release();
    FStatementManager.reset(local);
  } catch (...) {
    // Undoes the open and any manager already stored; the bare throw then passes on the original
    // exception.
    FreeStatement();
    throw;
  }
}

void TWYVLocalStatementValue::Execute(TWYVExprToken* ParamsToken, int32_t Line, int32_t Column) {
  // The cursor of an earlier run goes before the statement runs again, even if this run then
  // fails.
  CloseCursor(/*FreeCursor=*/true);
  // CheckPrepared has to raise here, since the next line dereferences the manager.
  if (FStatementManager == nullptr) CheckPrepared(Line, Column);
  TWYVLocalStatementManager& statement = *FStatementManager;
  TWYVLocalExprEvaluator& evaluator = *Evaluator();
  RunPlaced(
      WYV_ERR_STATEMENT,
      [&] {
        statement.SetWantLiveResult(WantLiveResult());
        // Inputs are bound before the run and outputs read back after it, both through the same
        // parameter list of the statement.
        evaluator.AssignInputParams(ParamsToken, statement.ParamValues());
        TWYVExprToken* upper = Token().UpperToken();
        // Under a cursor token the result cursor takes that token's name; it has to be set before
        // Execute makes the cursor.
        if (upper != nullptr && upper->TokenType() == ttCURSOR) statement.SetResultCursorName(upper->Name());
        // The caller owns the cursor, so it is held at once; should the output parameters fail to
        // assign, it is still freed. A statement other than a query gives null, which is passed on
        // as such.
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
  // The value takes its type from the call token and stays null until a call assigns a result.
  SetDataType(Token.DataType());
  SetSubType(Token.SubType());
  SetScale(Token.Scale());
  SetCollation(Token.Collation());
  SetNull(true);
}

TWYVRoutineValue::~TWYVRoutineValue() { TryQuietly([&] { UnPrepare(); }); }

// The row goes before the cursor that created it. With FreeCursor false the cursor is let go
// without being deleted, so whoever has taken it over must free it.
void TWYVRoutineValue::ReleaseResult(bool FreeCursor) {
  FResultCursorRow.reset();
  if (FreeCursor)
    FResultCursor.reset();
  else
    (void)FResultCursor.release();
}

void TWYVRoutineValue::FreeProcedure() noexcept {
  // These pointers lead into the tree of the procedure's definition, so they are dropped before
  // the manager. Resetting the flag makes the next prepared routine's body be walked afresh.
  FSharedTokens.clear();
  FSharedTokensFound = false;
  FCaller = nullptr;
  ReleaseResult(/*FreeCursor=*/true);
  // The procedure manager logs and swallows its own failures when freed.
  FProcedureManager.reset();
  TWYVLocalDatabaseManager* database = FDatabaseManager;
  FDatabaseManager = nullptr;
  if (database != nullptr) TryQuietly([&] { database->Close(/*ForceClose=*/false); });
}

void TWYVRoutineValue::UnPrepare() {
  FreeProcedure();
  // Keeps the result of an earlier call from being read after the routine is gone.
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
  // Two formats are nested: the inner one names the routine, and RaiseAtCall then wraps that text
  // with the position of the call.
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
  // As with statements, set only once Open has succeeded, so FreeProcedure closes exactly what was
  // opened.
  FDatabaseManager = database;
  try {
    std::unique_ptr<TWYVProcedureManager> prepared(database->PrepareProcedure(RoutineToPrepare));
    auto* local = dynamic_cast<TWYVLocalProcedureManager*>(prepared.get());
    if (local == nullptr) RaiseAtCall(WYV_ERR_ROUTINE, SStatementNoHandler);
    (void)prepared.release();
    FProcedureManager.reset(local);
    local->SetInRoutine(true);
    local->SetFreeReturnCursorStatement(true);
    // The search starts at the parent of the call token. The routine found, or null outside of
    // one, is later compared with the callee in Execute to recognise direct recursion.
    FCaller = FindEnclosingRoutine(FToken.UpperToken());
  } catch (...) {
    FreeProcedure();
    throw;
  }
}

const std::vector<TWYVExprToken*>& TWYVRoutineValue::SharedTokens() {
  // A flag rather than a test for an empty list, because a body without computed values would
  // otherwise be walked on every re-entered call.
  if (FSharedTokensFound) return FSharedTokens;
  FSharedTokensFound = true;
  TWYVExprToken* definition = FProcedureManager != nullptr ? FProcedureManager->Definition() : nullptr;
  // The body's tree walked without recursion (it may be deep).
  std::vector<TWYVExprToken*> pending;
  if (definition != nullptr) pending.push_back(definition);
  while (!pending.empty()) {
    TWYVExprToken* token = pending.back();
    pending.pop_back();
    // The call's own token is left out, since Execute assigns its result itself; its operands are
    // still visited. The stack yields an order other than the source's, which does no harm because
    // saving and restoring use this same list.
    if (token != &FToken && ComputedValue(*token)) FSharedTokens.push_back(token);
    if (token->LeftToken() != nullptr) pending.push_back(token->LeftToken());
    if (token->RightToken() != nullptr) pending.push_back(token->RightToken());
    for (TWYVExprToken* argument : token->ArgumentTokens())
      if (argument != nullptr) pending.push_back(argument);
  }
  return FSharedTokens;
}

void TWYVRoutineValue::Execute(TWYVLocalExprEvaluator& Evaluator, TWYVExprToken& CallToken) {
  ReleaseResult(/*FreeCursor=*/true);
  if (FProcedureManager == nullptr) RaiseUnprepared(FToken.Name());
  TWYVLocalProcedureManager& procedure = *FProcedureManager;
  RunPlaced(
      WYV_ERR_ROUTINE,
      [&] {
        // Pushed before the guard below exists, so a push that raises is not followed by a pop.
        procedure.PushCallParams(CallToken);
        // Every level gets its own parameters back, whatever the call did.
        struct TPop {
          TWYVLocalProcedureManager& Procedure;
          TWYVExprToken& CallToken;
          ~TPop() {
            TryQuietly([&] { Procedure.PopCallParams(CallToken); });
          }
        } pop{procedure, CallToken};
        // Has to follow the push, so that the arguments land in this level's parameters and not in
        // those of an outer call still running.
        Evaluator.AssignInputParams(&CallToken, procedure.ParamValues());
        TWYVExprToken* upper = CallToken.UpperToken();
        if (upper != nullptr && upper->TokenType() == ttCURSOR) procedure.SetResultCursorName(upper->Name());
        // The routines running while this call runs: its caller and itself.
        // Entering one that runs already, its body's values are kept aside.
        auto* factory = dynamic_cast<TWYVRoutineValueFactory*>(Evaluator.ValueFactory());
        const TWYVExprToken* callee = procedure.Definition();
        std::vector<const TWYVExprToken*>* active = factory != nullptr ? &factory->ActiveRoutines() : nullptr;
        // Must be worked out before the pushes below, which would make the callee always found.
        // Example: A calls B and B calls A. The call of B lists A and B, so the inner call of A
        // finds A in the list and counts as re-entered, although its direct caller is B.
        const bool reentered =
            callee != nullptr && (callee == FCaller || (active != nullptr && std::find(active->begin(), active->end(),
                                                                                        callee) != active->end()));
        struct TActive {
          std::vector<const TWYVExprToken*>* Active;
          // The guard remembers the length and cuts the list back to it, also when the run raises.
          // With 2 entries on arrival and both routines added it grows to 4, then returns to 2.
          size_t Size;
          ~TActive() {
            if (Active != nullptr) Active->resize(Size);
          }
        } activeScope{active, active != nullptr ? active->size() : 0};
        if (active != nullptr) {
          if (FCaller != nullptr) active->push_back(FCaller);
          if (callee != nullptr) active->push_back(callee);
        }
        std::vector<std::unique_ptr<TWYVContainedValue>> shared;
        // In a body such as F(n - 1) + F(n - 2), the second call runs the same tokens again and
        // overwrites the first call's value. The copy lets the addition still see it. Calls that
        // are not re-entered skip this cost.
        if (reentered) shared = SaveValues(SharedTokens(), CharacterSet());
        std::unique_ptr<TWYVCursor> cursor(procedure.Execute());
        if (reentered) RestoreValues(SharedTokens(), shared);
        // Other calls of the same routine made inside the run gave the
        // parameter tokens other containers for a while: the list is read
        // again from the tokens, which hold this level's containers now.
        procedure.RefreshParams();
        // Still inside the scope of the pop guard: the outputs must be read before the caller's
        // parameters are put back.
        Evaluator.AssignOutputParams(&CallToken, procedure.ParamValues());
        // The result is assigned into this value, and a routine without one gives null, so the
        // result of an earlier call cannot linger.
        if (TWYVValue* result = procedure.GetResultValue())
          Assign(*result);
        else
          SetNull(true);
        if (cursor != nullptr) {
          // Row and cursor are built in locals and stored together at the end. If reading the
          // current row raises, both are freed and the fields stay empty.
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
  // Statements and routine calls are handled here and other kinds go to the query factory. A
  // function reference that is not toUDF answers null instead of being passed on, so the caller
  // must be ready for no value.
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
