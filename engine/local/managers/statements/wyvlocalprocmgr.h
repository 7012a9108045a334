// TWYVLocalProcedureManager: a stored procedure (or function) of a local
// database prepared by name and run.
//
// Prepare opens the routine's manager through the database manager's
// OpenRoutine (the routine must be visible to the session's current user;
// a SQL routine's body is then ready for the session's evaluator) and lists
// the routine's parameters in ParamValues: the values bound to the
// parameter tokens of the definition, in order, with the RETURNS value
// last when the routine has one. Callers set the input values there and
// read the output values back after Execute.
//
// Execute runs the routine as the configuration's System user; the
// session's current user is restored afterwards whatever happens. A SQL
// routine runs its block on the session's evaluator, an external one is
// called through its module with ParamValues. The routine's WITH RETURN
// cursor, if it left one open, is taken over: it is the result unless
// FreeReturnCursorStatement is set, in which case it is freed (as it is when
// the run fails). Unless InRoutine, the run reports its execution stages
// and its progress; a failure is logged with 261 and passed on.
//
// Registered under one handle in the session's and the database's procedure
// tables from construction to destruction. One session thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/foundation/managers/wyvprocmgr.h"
#include "engine/local/exec/statements/wyvroutineprepared.h"
#include "engine/local/storage/services/wyvevaluatorcontext.h"

namespace wyv {

class TWYVCatalog;
class TWYVCursor;
class TWYVExprToken;
class TWYVLocalDatabaseManager;
class TWYVLocalExprEvaluator;
class TWYVLocalSessionManager;
class TWYVParamValues;
class TWYVRoutineManager;
class TWYVValue;

// Event-log function codes of the procedure manager's operations.
inline constexpr int32_t WYV_FC_EXECUTE_PROCEDURE = 261;
inline constexpr int32_t WYV_FC_FREE_PROCEDURE = 262;

class TWYVLocalProcedureManager : public TWYVProcedureManager, public TWYVRoutineProcedure {
 public:
  // Registers the manager in the session's procedure table and under the
  // same handle in the database's; makes the context. Call Init() before
  // use (the database manager's factory does).
  explicit TWYVLocalProcedureManager(TWYVLocalDatabaseManager& DatabaseManagerToUse);
  // Destroy, with its failure logged and swallowed.
  ~TWYVLocalProcedureManager() override;

  TWYVLocalDatabaseManager& DatabaseManager() const noexcept { return FDatabaseManager; }
  // The opened routine's manager; null while unprepared.
  TWYVRoutineManager* RoutineManager() const noexcept { return FRoutineManager; }
  TWYVEvaluatorContext& Context() const noexcept { return *FContext; }
  // The routine's return cursor is freed rather than handed to the caller.
  bool FreeReturnCursorStatement() const noexcept { return FFreeReturnCursorStatement; }
  void SetFreeReturnCursorStatement(bool Value) override { FFreeReturnCursorStatement = Value; }
  // Called from inside a SQL routine: no progress and no execution report.
  bool InRoutine() const noexcept { return FInRoutine; }
  void SetInRoutine(bool Value) override { FInRoutine = Value; }
  const std::u16string& ResultCursorName() const noexcept { return FResultCursorName; }
  void SetResultCursorName(std::u16string_view Value) override { FResultCursorName = Value; }
  // The database's catalog.
  TWYVCatalog* GetCatalog() const;
  // The routine's definition tree (null while unprepared).
  TWYVExprToken* Definition() const;

  // Opens the routine named ProcedureToPrepare in the default schema and
  // collects its parameters; on failure the manager stays unprepared.
  // Preparing again first unprepares.
  void Prepare(std::u16string_view ProcedureToPrepare);
  // Forgets the parameters and closes the routine's manager (forgotten
  // also when closing fails).
  void Unprepare();
  // Lets go of the database (its close asks for it): Unprepare, failures
  // dropped.
  void Reset() noexcept;
  // Unregisters, Unprepare, frees the context. A failure is logged with
  // 262 and passed on; the manager is past use either way.
  void Destroy();

  // The value of the routine's RETURNS token (the last parameter), or null
  // for a routine without one or while unprepared.
  TWYVValue* GetResultValue() const override;
  // ParamValues := the parameter tokens' current values again (same order,
  // RETURNS last), without binding.
  void RefreshParams() override;
  // Before a call from a routine (CallToken's arguments are the call's):
  // each parameter i that is not INOUT and whose argument i is present and
  // is not the parameter token itself has its value container saved on the
  // evaluator's value stack, so a recursive call keeps each level's values
  // apart; every parameter without a value gets a fresh one; the RETURNS
  // value is bound and set NULL; RefreshParams.
  void PushCallParams(TWYVExprToken& CallToken) override;
  // After the call: the same parameters, last to first, get their saved
  // containers back; RefreshParams.
  void PopCallParams(TWYVExprToken& CallToken) override;

  // ---- TWYVPreparedManager ----------------------------------------------------------
  // A TWYVReferencedParamValues in the session's character set.
  std::unique_ptr<TWYVParamValues> CreateParamValues() override;
  uint32_t GetElapsedTime() override { return FElapsedTime; }
  // Runs the routine (see above); its return cursor or null. Unprepared:
  // error 900.
  TWYVCursor* Execute() override;

 private:
  TWYVLocalSessionManager& Session() const;
  TWYVLocalExprEvaluator& Evaluator() const;
  // Whether PushCallParams saved parameter Index's container for CallToken.
  bool SavesParam(TWYVExprToken& Parameter, TWYVExprToken& CallToken, int32_t Index) const;
  // Detaches the return cursor's statement value from its token: the cursor
  // when Wanted and one is open, else null (the value freed).
  std::unique_ptr<TWYVCursor> TakeReturnCursor(bool Wanted);

  TWYVLocalDatabaseManager& FDatabaseManager;
  TWYVRoutineManager* FRoutineManager = nullptr;
  std::unique_ptr<TWYVEvaluatorContext> FContext;
  std::u16string FResultCursorName;
  // The name last prepared (errors of an unprepared run).
  std::u16string FName;
  uint32_t FElapsedTime = 0;
  bool FFreeReturnCursorStatement = false;
  bool FInRoutine = false;
  bool FDestroyed = false;
};

}  // namespace wyv
