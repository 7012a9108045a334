// The values that run dynamic statements and routine calls inside SQL
// routines, triggers, jobs and scripts, and the value factory that binds
// them to the tokens of the session's evaluator.
//
// - TWYVLocalStatementValue is the value of a declared statement (DECLARE
//   ... STATEMENT) and of the statement behind a declared cursor: PREPARE
//   ... FROM prepares it in the evaluator context's current database,
//   EXECUTE ... USING and OPEN run it, and the cursor statements work on
//   the result cursor it keeps.
// - TWYVRoutineValue is the value of a procedure call (ttPROCREF) and of a
//   call of a user-defined function (ttFUNCREF): the procedure or function
//   is prepared once by name, run on every call, and its RETURNS value is
//   the value's own.
// - TWYVRoutineValueFactory makes both, and everything else through the
//   query layer's factory it derives from.
//
// Each value opens the database it prepared in (one more use of the
// database manager) and closes it again when it is unprepared or freed, so
// the database stays open as long as a prepared value needs it.
//
// Errors of a run name the place of the call in the routine's text: an
// engine error keeps its code and gets the text "An error occurred with the
// statement at line L and column C (<message>)" (statements) or "An error
// occurred with the <name> routine at line L and column C (<message>)"
// (routine calls), with L and C also stored in the exception; any other
// failure gets code 900 (statements) or 901 (routine calls) the same way.
// An abort (EWYVAbortException) passes unchanged: it ends the work without
// reporting an error.
//
// Recursion: a routine that calls itself reaches the same call token, and
// so the same value and prepared procedure, on every level. The procedure
// manager's PushCallParams and PopCallParams keep the parameters of each
// level apart (saved on the evaluator's value stack around the call), and
// the variables a routine declares are saved by its block in the same way.
// The values of the body's computed tokens (operators, predicates, function
// and routine calls) are shared too: a call that enters a routine whose
// body is already running (its own, or one further out in the chain of
// calls, as when A calls B calls A) copies them before the run and gives
// them back after it, so that fib(n - 1) + fib(n - 2) still reads the
// first call's result after the second call ran the body again. The
// factory keeps the routines that are running for this.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/local/exec/eval/wyvlocalexprevaluator.h"
#include "engine/local/exec/query/wyvqueryvalues.h"
#include "engine/local/exec/statements/wyvstatementvalue.h"

namespace wyv {

class TWYVCursor;
class TWYVCursorRow;
class TWYVExprToken;
class TWYVLocalDatabaseManager;
class TWYVLocalProcedureManager;
class TWYVLocalStatementManager;

// Error 901 of a routine call: the routine's name, the call's line and
// column, the detail.
inline constexpr int32_t WYV_ERR_ROUTINE = 901;
inline constexpr char16_t SRoutineCallError[] = u"An error occurred with the %s routine at line %s and column %s (%s)";
inline constexpr char16_t SRoutineUnprepared[] = u"An attempt was made to execute the unprepared procedure %s";

class TWYVLocalStatementValue : public TWYVStatementValue {
 public:
  TWYVLocalStatementValue(TWYVLocalExprEvaluator& EvaluatorToUse, int32_t CharacterSetToUse, TWYVExprToken& Token);
  // UnPrepare; a failure there is dropped.
  ~TWYVLocalStatementValue() override;

  // The database the statement was prepared in (null while unprepared).
  TWYVLocalDatabaseManager* DatabaseManager() const noexcept { return FDatabaseManager; }

  // UnPrepare, then the context's current database is opened once more and
  // prepares StatementToPrepare; its compile errors (700) name positions
  // counted from StartLine and StartColumn. A failure leaves the value
  // unprepared (the database closed again). No current local database:
  // error 900 at StartLine and StartColumn.
  void Prepare(std::u16string_view StatementToPrepare, int32_t StartLine, int32_t StartColumn) override;
  // The result cursor freed, the statement freed, the database closed.
  void UnPrepare() override;
  // The previous result freed; unprepared: 900 (CheckPrepared). The
  // statement takes WantLiveResult and the arguments' values (parameters
  // beyond them NULL), a cursor's statement names its result after the
  // cursor, and after the run the output parameters go back into the
  // arguments' values; a result cursor is kept with its current row.
  void Execute(TWYVExprToken* ParamsToken, int32_t Line, int32_t Column) override;
  TWYVStatementManager* GetStatementManager() override;

 private:
  void FreeStatement() noexcept;

  TWYVLocalDatabaseManager* FDatabaseManager = nullptr;
  std::unique_ptr<TWYVLocalStatementManager> FStatementManager;
};

class TWYVRoutineValue : public TWYVRoutineCallValue {
 public:
  // Takes the call token's data type, subtype, scale and collation.
  TWYVRoutineValue(TWYVLocalExprEvaluator& EvaluatorToUse, int32_t CharacterSetToUse, TWYVExprToken& Token);
  // UnPrepare; a failure there is dropped.
  ~TWYVRoutineValue() override;

  TWYVExprToken& Token() const noexcept { return FToken; }
  TWYVLocalDatabaseManager* DatabaseManager() const noexcept { return FDatabaseManager; }
  // The prepared procedure (null while unprepared).
  TWYVLocalProcedureManager* ProcedureManager() const noexcept { return FProcedureManager.get(); }
  // A routine call keeps no result cursor (its procedure frees its WITH
  // RETURN cursor): both stay null; kept for the cursor checks.
  TWYVCursor* ResultCursor() const noexcept { return FResultCursor.get(); }
  TWYVCursorRow* ResultCursorRow() const noexcept { return FResultCursorRow.get(); }

  // UnPrepare, then the context's current database is opened once more and
  // prepares the procedure or function RoutineToPrepare, marked as called
  // from a routine (no progress, no execution report) and freeing its
  // return cursor. A failure leaves the value unprepared. No current local
  // database: error 901 at the call.
  void Prepare(std::u16string_view RoutineToPrepare) override;
  // The result released, the procedure freed, the database closed; the
  // value becomes NULL.
  void UnPrepare();
  // Runs the routine with the values of CallToken's arguments (evaluated by
  // the caller): each level's parameters saved around the run, arguments
  // assigned (parameters beyond them NULL), output parameters copied back
  // into the arguments' values; the value takes the RETURNS value, or NULL
  // for a routine without one. Unprepared: 901.
  void Execute(TWYVLocalExprEvaluator& Evaluator, TWYVExprToken& CallToken) override;
  // Frees the row; frees the cursor when FreeCursor, else only forgets it.
  void ReleaseResult(bool FreeCursor);
  // Error 1000 "An error occurred with the cursor <Name> ..." (closed) at
  // the call.
  [[noreturn]] void RaiseClosedCursor(std::u16string_view Name);
  // Error 901 "An error occurred with the <call> routine at line ... (An
  // attempt was made to execute the unprepared procedure <Name>)".
  [[noreturn]] void RaiseUnprepared(std::u16string_view Name);

 private:
  [[noreturn]] void RaiseAtCall(int32_t Code, std::u16string_view Message);
  void FreeProcedure() noexcept;
  // The computed tokens of the routine's body (found on first use).
  const std::vector<TWYVExprToken*>& SharedTokens();

  TWYVLocalExprEvaluator& FEvaluator;
  TWYVExprToken& FToken;
  // The routine whose body holds the call (null: a call outside routines).
  TWYVExprToken* FCaller = nullptr;
  std::vector<TWYVExprToken*> FSharedTokens;
  bool FSharedTokensFound = false;
  TWYVLocalDatabaseManager* FDatabaseManager = nullptr;
  std::unique_ptr<TWYVLocalProcedureManager> FProcedureManager;
  std::unique_ptr<TWYVCursor> FResultCursor;
  std::unique_ptr<TWYVCursorRow> FResultCursorRow;
};

// The session evaluator's value factory: statement tokens (ttSTATEMENT)
// get a TWYVLocalStatementValue, procedure calls (ttPROCREF) and calls of
// user-defined functions (ttFUNCREF with toUDF) a TWYVRoutineValue; table
// references and queries are the query layer's.
class TWYVRoutineValueFactory : public TWYVQueryValueFactory {
 public:
  std::unique_ptr<TWYVValue> CreateValue(TWYVLocalExprEvaluator& Evaluator, TWYVExprToken& Token) override;

  // The definitions of the routines whose bodies are running now through
  // routine values (each call adds its caller's and the called routine's,
  // and takes them away when it ends).
  std::vector<const TWYVExprToken*>& ActiveRoutines() noexcept { return FActiveRoutines; }

 private:
  std::vector<const TWYVExprToken*> FActiveRoutines;
};

}  // namespace wyv
