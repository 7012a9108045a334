// The prepared SQL statement of a local database (TWYVLocalStatementManager)
// and the compiled text it holds (TWYVDatabaseStatement).
//
// A statement is compiled once by Prepare, inside the catalog's read
// bracket, and can then be executed any number of times. Its kind decides
// what runs it:
// - a query (ttQUERY): a TWYVQueryManager; Execute answers its result
//   cursor;
// - INSERT, UPDATE, DELETE (ttDYNSTATEMENT): the insert, update or delete
//   manager of the query layer;
// - anything else (DDL, administration, transactions): the session's
//   evaluator, with this manager's context lent to it.
// The "?" parameters of the statement (for CREATE TABLE ... AS those of its
// query) are the values bound to the parameter tokens, listed in
// ParamValues in order; callers set them between Prepare and Execute.
//
// A query's result cursors belong to the caller; those still held when the
// statement is unprepared or freed are reset first (they then read no rows
// and may still be freed).
//
// Each manager is registered under one handle in the session's and in the
// database's statement tables from its construction to its destruction; a
// raw pointer handed out by the database manager may be deleted by its
// holder. Execution failures are reported as "did not complete", logged
// with function code 251 and passed on unchanged.
//
// One session thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalog/sql/wyvcatalogexpr.h"
#include "engine/foundation/managers/wyvstmtmgr.h"
#include "engine/foundation/wyvrememberedcast.h"
#include "engine/local/exec/statements/wyvroutineprepared.h"
#include "engine/local/storage/services/wyvevaluatorcontext.h"

namespace wyv {

class TWYVCursor;
class TWYVCursorValue;
class TWYVDataChangeManager;
class TWYVDeleteManager;
class TWYVExprToken;
class TWYVInsertManager;
class TWYVLocalDatabaseManager;
class TWYVLocalExprEvaluator;
class TWYVLocalSessionManager;
class TWYVParamValues;
class TWYVQueryManager;
class TWYVRoutineParamReferenceValue;
class TWYVUpdateManager;
class TWYVValue;

// Event-log function codes of the statement manager's operations.
inline constexpr int32_t WYV_FC_EXECUTE_STATEMENT = 251;
inline constexpr int32_t WYV_FC_FREE_STATEMENT = 252;

// The kinds of statement a manager runs, from the root token.
enum class TWYVPreparedStatementKind { Other, Query, Insert, Update, Delete, CreateTable };

// The kind of a compiled statement tree (Other for none).
TWYVPreparedStatementKind StatementKindOf(const TWYVExprToken* Tokens);

// The statement text of a local database, parsed as one SQL statement with
// "?" parameters, INTO, aggregates, qualified names and row values allowed.
// Its catalog is the database's; the effective user decides what it sees.
class TWYVDatabaseStatement : public TWYVCatalogStatement {
 public:
  using TWYVCatalogStatement::TWYVCatalogStatement;
  ~TWYVDatabaseStatement() override;
  TWYVParseOptions ParseOptions() const override;
  std::unique_ptr<TWYVCompiledExpr> Create() const override;
};

class TWYVLocalStatementManager : public TWYVStatementManager, public TWYVRoutineStatement {
 public:
  // Registers the manager in the session's statement table and under the
  // same handle in the database's; makes the statement (effective user the
  // session's current user now) and the context (bound to the database,
  // its progress, status and log events forwarded to the session). Call
  // Init() before use (the database manager's factory does).
  explicit TWYVLocalStatementManager(TWYVLocalDatabaseManager& DatabaseManagerToUse);
  // Destroy, with its failure logged and swallowed.
  ~TWYVLocalStatementManager() override;

  TWYVLocalDatabaseManager& DatabaseManager() const noexcept { return FDatabaseManager; }
  TWYVDatabaseStatement& Statement() const noexcept { return *FStatement; }
  TWYVEvaluatorContext& Context() const noexcept { return *FContext; }
  TWYVPreparedStatementKind Kind() const noexcept { return FKind; }
  bool Prepared() const noexcept { return FPrepared; }
  // The name of a query's result cursor ("Query" until set).
  const std::u16string& ResultCursorName() const noexcept { return FResultCursorName; }
  void SetResultCursorName(std::u16string_view Value) override { FResultCursorName = Value; }
  // The executor of this kind (null for the others, and while unprepared).
  TWYVQueryManager* QueryManager() const noexcept { return FQueryManager.get(); }
  TWYVInsertManager* InsertManager() const noexcept { return FInsertManager.get(); }
  TWYVUpdateManager* UpdateManager() const noexcept { return FUpdateManager.get(); }
  TWYVDeleteManager* DeleteManager() const noexcept { return FDeleteManager.get(); }

  // Compiles StatementToPrepare (errors 700 with line and column, counted
  // from the statement's StartLine and StartColumn when set), collects the
  // parameters and prepares the executor of its kind. A failure leaves the
  // manager unprepared. Preparing again first unprepares.
  void Prepare(std::u16string_view StatementToPrepare);
  // The "?" parameters listed by ParamsToken's arguments: each gets its
  // bound value, appended to ParamValues (emptied first). Null: none.
  void CollectParams(TWYVExprToken* ParamsToken);
  // Frees the executors and the evaluation state of the statement's tokens;
  // the text stays compiled. Never raises for a manager that was never
  // prepared.
  void Unprepare();
  // Lets go of the database (its close asks for it): Unprepare and the
  // compiled tree freed, failures dropped. The manager can be prepared
  // again afterwards.
  void Reset() noexcept;
  // Unregisters, frees the executors, Unprepare, frees statement and
  // context. A failure is logged with 252 and passed on; the manager is
  // then past use either way.
  void Destroy();

  // ---- TWYVStatementManager ---------------------------------------------------------
  // A TWYVReferencedParamValues in the session's character set.
  std::unique_ptr<TWYVParamValues> CreateParamValues() override;
  // A query: its live-result kind; False otherwise.
  bool GetLiveResult() override;
  // The executor's plan text; empty for other statements.
  std::u16string GetExecutionPlan() override;
  // The executor's affected rows; 0 for other statements.
  int32_t GetAffectedRowCount() override;
  // The executor's elapsed time, or this manager's for other statements.
  uint32_t GetElapsedTime() override;
  bool GetStmtResult() override { return FStmtResult; }
  // Runs the prepared statement; a query's result cursor (the caller's),
  // else null. Queries and data statements report their execution stages.
  // Unprepared: error 900.
  TWYVCursor* Execute() override;

 private:
  TWYVLocalSessionManager& Session() const;
  TWYVLocalExprEvaluator& Evaluator() const;
  // Each token's state made fresh for a run (see the source).
  void ResetTokenValues(TWYVExprToken* Token);
  // A token whose state a run makes fresh, with the casts of its value
  // (remembered while the token holds the same value).
  struct TResetToken {
    TWYVExprToken* Token = nullptr;
    TWYVRememberedCast<TWYVRoutineParamReferenceValue, TWYVValue> Parameter;
    TWYVRememberedCast<TWYVCursorValue, TWYVValue> Table;
  };
  // The tokens of the tree Root that ResetTokenValues acts on, collected
  // once for a query or data statement without subqueries or derived
  // tables: its executor moves conditions between a table and WHERE and
  // turns joins around, but never makes or frees a token of these kinds,
  // so the list stays the tree's. False (and the tree walked on every run)
  // where a query is nested or a table is not bound yet.
  bool CollectResetTokens(TWYVExprToken* Token, TWYVExprToken* Root);
  // ResetTokenValues for the collected tokens only.
  void ResetCollectedTokens();
  // Every result cursor of the query manager still held by a caller (from
  // any run, not only the last) lets go of the result, which goes with the
  // query manager.
  void ResetResultCursors() noexcept;
  void FreeExecutors() noexcept;
  bool Reportable() const;
  // The data executor in use (null for queries and other statements).
  TWYVDataChangeManager* DataManager() const;

  TWYVLocalDatabaseManager& FDatabaseManager;
  std::unique_ptr<TWYVDatabaseStatement> FStatement;
  std::unique_ptr<TWYVEvaluatorContext> FContext;
  // FStatement's type name for the execution reports, taken once (a heap
  // string each run otherwise).
  std::u16string FTypeName;
  std::u16string FResultCursorName = u"Query";
  std::unique_ptr<TWYVQueryManager> FQueryManager;
  std::unique_ptr<TWYVInsertManager> FInsertManager;
  std::unique_ptr<TWYVUpdateManager> FUpdateManager;
  std::unique_ptr<TWYVDeleteManager> FDeleteManager;
  TWYVPreparedStatementKind FKind = TWYVPreparedStatementKind::Other;
  std::vector<TResetToken> FResetTokens;
  // The tree FResetTokens was collected from (null: not collected since
  // the last Prepare); FResetCollected false: it must be walked.
  TWYVExprToken* FResetRoot = nullptr;
  bool FResetCollected = false;
  uint32_t FElapsedTime = 0;
  bool FStmtResult = false;
  bool FPrepared = false;
  bool FDestroyed = false;
};

}  // namespace wyv
