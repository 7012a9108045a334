// TWYVLocalExprEvaluator: the local engine's evaluator, one per session. It
// binds each kind of token to the value object that evaluates it, runs the
// procedural code of routines, triggers, jobs and scripts (blocks,
// declarations, jumps, loops, EXCEPTION and FINALLY clauses, RETURN) and
// dispatches the administrative and data-definition statements through its
// tables. The managers of the session lend it their evaluation context for
// each piece of work (PushContext / PopContext).
//
// Jumps (ITERATE, LEAVE, RETRY, RAISE) travel outward as the token that the
// statement handler returns, until the construct that is their target
// (the statement's SourceToken) consumes them.
//
// Decisions that the control flow takes on purpose:
// - A FINALLY clause that ends without a jump of its own keeps the pending
//   jump of its block (as a pending exception is kept); a jump made inside
//   FINALLY wins.
// - The exception an EXCEPTION clause handles stays alive while a context
//   can read it, and the enclosing handler's exception (or none) is current
//   again when the clause ends.
// - RETURN ends the routine: after its value is stored, the RETURN token
//   travels outward as a jump that only the routine's run consumes.
// - A DECLARE that fails part-way gives back every container it saved.
// - Routine calls nest at most MaxRoutineDepth deep (error 900 beyond), and
//   nested blocks are bounded by the base evaluator's depth limit.
// - An operator without a handler raises error 900 at its line and column.
//
// The handlers of the data-definition and administrative statements live in
// wyvlocalddlhandlers.cpp and wyvlocaladminhandlers.cpp, their definition
// builders in wyvlocalconfigbuilders.cpp; those of the cursor,
// dynamic-statement, transaction and message statements in
// wyvlocalcursorstatements.cpp and wyvlocaldynamicstatements.cpp. SET and
// CALL have the plain forms here: assignment of each value, and the routine
// value's Execute.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/values/wyvcontainedvalue.h"
#include "engine/local/exec/eval/wyvexprevaluator.h"
#include "engine/local/storage/services/wyvevaluatorcontext.h"
#include "engine/local/storage/services/wyvstorageevaluator.h"

namespace wyv {

class TWYVBaseTable;
class TWYVCatalog;
class TWYVDatabaseContainer;
class TWYVDatabaseManager;
class TWYVJob;
class TWYVQueryDatabase;
class TWYVStatementDatabase;
class TWYVStatementSession;
class TWYVMigrator;
class TWYVModule;
class TWYVRole;
class TWYVStore;
class TWYVTextFilter;
class TWYVUser;
class TWYVWordGenerator;
class TWYVIndex;
class TWYVTrigger;
class TWYVView;
class TWYVFunction;
class TWYVProcedure;
class TWYVVirtualTable;
class TWYVLocalExprEvaluator;
class TWYVValues;
class TWYVAggregateFunctionReferenceValue;
class TWYVCursor;
class TWYVParamValues;
class TWYVStatementValue;

// What the evaluator needs of its session: opening a database by name for
// USE, the name and catalog of an open database, and the query layer's
// view of one (exec/query's TWYVQueryDatabase, which the managers
// implement).
class TWYVEvaluatorSession {
 public:
  virtual ~TWYVEvaluatorSession() = default;
  // Opens the database shared; the result belongs to the session.
  virtual TWYVDatabaseManager* OpenDatabase(std::u16string_view DatabaseName) = 0;
  virtual std::u16string DatabaseName(TWYVDatabaseManager* Manager) = 0;
  // The catalog of an open database (null: none known).
  virtual TWYVCatalog* Catalog(TWYVDatabaseManager* Manager) = 0;
  // The database as the query layer reads it (null: not a local database).
  virtual TWYVQueryDatabase* QueryDatabase(TWYVDatabaseManager* Manager) = 0;
  // The session's progress check, at its interval (cheap between reports);
  // false asks the run to stop (a cancel, a client that has gone).
  virtual bool CheckProgress() { return true; }
};

// The value of a routine call (ttPROCREF, a user-defined ttFUNCREF):
// prepared once by name, executed on each call.
class TWYVRoutineCallValue : public TWYVContainedValue {
 public:
  explicit TWYVRoutineCallValue(int32_t CharacterSetToUse) : TWYVContainedValue(CharacterSetToUse) {}
  virtual void Prepare(std::u16string_view RoutineName) = 0;
  // Runs the routine with the values of the call's arguments, which the
  // evaluator has evaluated just before; the routine's errors pass on.
  virtual void Execute(TWYVLocalExprEvaluator& Evaluator, TWYVExprToken& Token) = 0;
};

// Makes the values of table references, statements, routine calls and
// subqueries, which belong to the query and statement layer.
class TWYVLocalValueFactory {
 public:
  virtual ~TWYVLocalValueFactory() = default;
  // The value for Token, or nil when the token is not of a kind it makes.
  virtual std::unique_ptr<TWYVValue> CreateValue(TWYVLocalExprEvaluator& Evaluator, TWYVExprToken& Token) = 0;
  // Prepares a query token's value (ttQUERY not under a table reference).
  virtual void PrepareQuery(TWYVLocalExprEvaluator&, TWYVExprToken&) {}
  // The active row of the cursor that a table-reference token holds, or nil.
  virtual TWYVValues* ActiveRowValues(TWYVLocalExprEvaluator&, TWYVExprToken&) { return nullptr; }
  // CREATE TABLE AS: runs the query with Table as its named result table,
  // its rows included when IncludeRows (WITH DATA); the query's failures
  // pass on. The base has no query engine and refuses.
  virtual void ExecuteQueryIntoTable(TWYVLocalExprEvaluator& Evaluator, TWYVExprToken& Query, TWYVBaseTable& Table,
                                     bool IncludeRows);
  // The key of the result row a query production builds now, which keeps
  // the per-row sets of aggregates apart; 0 without a query engine.
  virtual int64_t ResultRowKey(TWYVLocalExprEvaluator&) { return 0; }
};

class TWYVLocalExprEvaluator : public TWYVExprEvaluator, public TWYVStorageEvaluator {
 public:
  using TControlHandler = TWYVExprToken* (TWYVLocalExprEvaluator::*)(TWYVExprToken&);
  using TStatementHandler = void (TWYVLocalExprEvaluator::*)(TWYVExprToken&);

  static constexpr int32_t NumControls = toControlsLast - toControlsFirst + 1;  // 33
  static constexpr int32_t StatementsFirst = 206;
  static constexpr int32_t NumStatements = 42;
  static constexpr int32_t NumObjectKinds = 17;
  // The deepest nesting of routine calls (each level takes a few frames of
  // the block and clause recursion): well inside an 8 MB thread stack.
  static constexpr int32_t MaxRoutineDepth = 64;

  TWYVLocalExprEvaluator(int32_t CharacterSetToUse, bool UseStandardNullBehavior);
  ~TWYVLocalExprEvaluator() override;

  void SetSession(TWYVEvaluatorSession* Value) noexcept { FSession = Value; }
  TWYVEvaluatorSession* EvaluatorSession() const noexcept { return FSession; }
  void SetValueFactory(TWYVLocalValueFactory* Value) noexcept { FValueFactory = Value; }
  TWYVLocalValueFactory* ValueFactory() const noexcept { return FValueFactory; }

  // ---- TWYVStorageEvaluator ----------------------------------------------------------
  std::unique_ptr<TWYVEvaluatorContext> PushContext(const TWYVEvaluatorContext& Context) override;
  void PopContext(std::unique_ptr<TWYVEvaluatorContext> Previous) override;
  TWYVEvaluatorContext* Context() const noexcept override { return FContext.get(); }
  void Initialize(TWYVExprToken* Token) override { TWYVExprEvaluator::Initialize(Token); }
  void Evaluate(TWYVExprToken* Token) override { TWYVExprEvaluator::Evaluate(Token); }
  void Reset(TWYVExprToken* Token) override { TWYVExprEvaluator::Reset(Token); }
  // Appends the token's value to the value stack; the token has none after.
  void PushTokenValue(TWYVExprToken& Token) override;
  // With a non-empty stack: frees the token's value and gives it the last
  // saved one; with an empty stack nothing.
  void PopTokenValue(TWYVExprToken& Token) override;
  void BindTokenValue(TWYVExprToken& Token) override;
  // Runs the body (argument 5) with EvaluationState esRun and
  // RetryAfterException and Aborted cleared, then restores the context's
  // database. Nested deeper than MaxRoutineDepth: error 900 at the token.
  void ExecuteRoutine(TWYVExprToken& Token) override;
  // The same for a call: the depth error names CallToken's line and column.
  void ExecuteRoutine(TWYVExprToken& Token, const TWYVExprToken* CallToken);

  // The number of containers saved on the value stack.
  int32_t ValueStackCount() const;
  int32_t RoutineDepth() const noexcept { return FRoutineDepth; }

  // ---- Procedural statements ---------------------------------------------------------
  // Runs one BEGIN block; answers the pending jump or nil.
  TWYVExprToken* ExecuteBlock(TWYVExprToken& Block);
  // Runs one control statement; answers the pending jump or nil.
  TWYVExprToken* ExecuteControl(TWYVExprToken& Token);
  // Runs the statements-table entry of the token's operator.
  void ExecuteStatement(TWYVExprToken& Token);
  // Calls OnNotification of the current context when installed and set.
  void Notify(TWYVExprToken& Token, const std::exception* Exception);
  // Notify, then (unless esStop) evaluates; a failure is notified and
  // passes on.
  void EvaluateWithNotification(TWYVExprToken& Token);
  void EvaluateArguments(TWYVExprToken& Token);
  // Raises a new EWYVException with the current exception's code, message,
  // line and column.
  [[noreturn]] void RaiseCurrentException();

  // ---- Services of the value classes ----------------------------------------------------
  void BindToken(TWYVExprToken& Token) { BindTokenValue(Token); }
  void EvaluateValueToken(TWYVExprToken& Token) { EvaluateToken(Token); }
  // The table or view a column-reference token belongs to: the context's
  // CurrentTable for a token without source token; else the source token's
  // table in its schema (Default without a schema name) of the current
  // database's catalog, temporary objects included (401 when missing).
  // Neither: error 9999 (callers always give one of the two).
  TWYVVirtualTable* GetTokenTable(TWYVExprToken& Token);
  // The active row of a table reference's cursor (through the factory).
  TWYVValues* ActiveRowValues(TWYVExprToken& TableReference);
  // The key of the result row being built, for per-row aggregate sets: the
  // value factory's answer (the query executor's), 0 without one.
  virtual int64_t ResultRowKey() { return FValueFactory != nullptr ? FValueFactory->ResultRowKey(*this) : 0; }
  // Writes the owed text of a LIST ORDERED aggregate token for the result
  // row being built (the text is otherwise made when the value is read).
  void CompleteAggregate(TWYVExprToken& Token);

  // ---- Data-definition and administrative statements -------------------------------------
  // (wyvlocalddlhandlers.cpp, wyvlocalconfigbuilders.cpp, wyvlocaladminhandlers.cpp)
  // The managers a statement works through: the context's current database
  // manager as the local database (its catalog changes and table
  // operations) and that database's session (configuration changes,
  // grants, database operations). Neither: error 900 at the token.
  TWYVStatementDatabase& StatementDatabase(TWYVExprToken& Token);
  TWYVStatementSession& StatementSession(TWYVExprToken& Token);
  // Runs Work; a failure that leaves it is logged once with FunctionCode
  // through the session's LogError (which never logs 1005) and passes on
  // unchanged. A failure of the log itself never hides it.
  void RunLogged(TWYVExprToken& Token, int32_t FunctionCode, const std::function<void()>& Work);

  // Builders: fill a definition from its statement token in place, reading
  // each clause in the fixed order; an absent clause keeps the property
  // unless a default is named. Evaluation, look-up and setter errors pass
  // on. Altering: the statement is an ALTER (an omitted PATH of a database
  // then keeps Path and InMemory).
  void FillDatabase(TWYVDatabaseContainer& Database, TWYVExprToken& Token, bool Altering);
  void FillUser(TWYVUser& User, TWYVExprToken& Token);
  void FillRole(TWYVRole& Role, TWYVExprToken& Token);
  // The schedule: the day and month flags are cleared and set again from
  // the run type's clauses (all seven days / twelve months without a list).
  void FillJob(TWYVJob& Job, TWYVExprToken& Token);
  void FillJobDays(TWYVJob& Job, TWYVExprToken* DayList);
  void FillJobMonths(TWYVJob& Job, TWYVExprToken* MonthList);
  // Local with PATH; remote otherwise, with the defaults of signature,
  // encryption password, compression (6), time-out (180) and ping (off,
  // 60; a PING below 30 becomes 30), applied again on ALTER.
  void FillStore(TWYVStore& Store, TWYVExprToken& Token);
  // PATH, DESCRIPTION, then the module's type: 0 and 10 raise 202.
  void FillModule(TWYVModule& Module, TWYVExprToken& Token);
  void FillTextFilter(TWYVTextFilter& TextFilter, TWYVExprToken& Token, bool Altering);
  void FillWordGenerator(TWYVWordGenerator& WordGenerator, TWYVExprToken& Token, bool Altering);
  void FillMigrator(TWYVMigrator& Migrator, TWYVExprToken& Token, bool Altering);
  // (wyvlocalcatalogbuilders.cpp) CREATE TABLE AS: the result table's
  // columns from the query, renamed by the statement's column list.
  void FillTableFromQuery(TWYVBaseTable& Table, TWYVExprToken& Token);
  // CREATE TABLE with a definition: system columns, options, the ADD items
  // (columns, constraints, LIKE), then compile, decompile, the primary-key
  // test and validation.
  void FillTableDefinition(TWYVBaseTable& Table, TWYVExprToken& Token);
  // ALTER TABLE on the maintenance copy: options, AlterBackupFiles, the
  // alter state against Existing, each alteration item, decompile, compile.
  void AlterTableDefinition(TWYVBaseTable& Existing, TWYVBaseTable& Copy, TWYVExprToken& Token, bool BackupFiles);
  // The table options of CREATE and ALTER TABLE (places 4 to 16).
  void ApplyTableOptions(TWYVBaseTable& Table, TWYVExprToken& Token);
  void FillIndex(TWYVVirtualTable& Table, TWYVIndex& Index, TWYVExprToken& Token);
  void FillTextIndex(TWYVVirtualTable& Table, TWYVIndex& Index, TWYVExprToken& Token);
  void FillTrigger(TWYVBaseTable& Table, TWYVTrigger& Trigger, TWYVExprToken& Token);
  void FillView(TWYVView& View, TWYVExprToken& Token);
  void FillFunction(TWYVFunction& Function, TWYVExprToken& Token);
  void FillProcedure(TWYVProcedure& Procedure, TWYVExprToken& Token);

  // The statement's expression argument evaluated, and its value read; nil
  // arguments are the callers' to test.
  std::u16string EvaluateText(TWYVExprToken& Argument);
  int32_t EvaluateInteger(TWYVExprToken& Argument);
  bool EvaluateBoolean(TWYVExprToken& Argument);

  // Whether Initialize would leave Tree as it is: no USE, routine call or
  // subquery, and every parameter reference bound. A tree deeper than a
  // condition's usual few levels answers false (Initialize then walks it).
  bool InitializedAlready(const TWYVExprToken& Tree) const noexcept;

 protected:
  void EvaluateRoutineCall(TWYVExprToken& Token) override;
  void EvaluateAborted(TWYVExprToken& Token) override;
  void EvaluateErrorInfo(TWYVExprToken& Token) override;
  void EvaluateCardinality(TWYVExprToken& Token) override;
  void PrepareToken(TWYVExprToken& Token) override;

  // ---- Subqueries, aggregates, text search and engine functions ------------------------
  // (wyvlocalaggregates.cpp, wyvlocalengfunctions.cpp, wyvlocalsubqueries.cpp)
  // Subqueries and table references run through the values the factory
  // made (wyvevaluatorsources.h). EXISTS: a result cursor with rows.
  void EvaluateQuery(TWYVExprToken& Token) override;
  void EvaluateTableReference(TWYVExprToken& Token) override;
  void EvaluateInQuery(TWYVValue& Value, int32_t PartialLength, TWYVExprToken& Token,
                       TWYVExprToken& QueryToken) override;
  void EvaluateExists(TWYVExprToken& Token) override;
  // One source row into the aggregate of the result row being built; NULL
  // arguments and values DISTINCT has seen change nothing. COUNT(*) counts
  // without evaluating. Sums are exact: a total outside the aggregate's
  // type raises 1011; squares are added as Double.
  void EvaluateCount(TWYVExprToken& Token) override;
  void EvaluateList(TWYVExprToken& Token) override;
  void EvaluateMax(TWYVExprToken& Token) override;
  void EvaluateMin(TWYVExprToken& Token) override;
  void EvaluateSum(TWYVExprToken& Token) override;
  void EvaluateSumSquare(TWYVExprToken& Token) override;
  // CONTAINS (every search word found) and CONTAINS ANY (some word found)
  // through the column's text index; False without one.
  void EvaluateContains(TWYVExprToken& First, TWYVExprToken& Second, TWYVExprToken& Token) override;
  void EvaluateContainsAny(TWYVExprToken& First, TWYVExprToken& Second, TWYVExprToken& Token) override;
  // BOF, EOF, COLCOUNT, COLNAME, ROWCOUNT, SENSITIVE of an open cursor
  // (closed: 1000 at the function's line and column).
  void EvaluateCursorFunction(TWYVExprToken& Token) override;
  // ROWSAFFECTED, STMTRESULT of a prepared statement (else 900).
  void EvaluateStatementFunction(TWYVExprToken& Token) override;
  void EvaluateCurrentComputer(TWYVExprToken& Token) override;
  void EvaluateCurrentDatabase(TWYVExprToken& Token) override;
  void EvaluateCurrentUser(TWYVExprToken& Token) override;
  // The Decimal 2.26.
  void EvaluateCurrentVersion(TWYVExprToken& Token) override;
  void EvaluateInTransaction(TWYVExprToken& Token) override;
  void EvaluateLastIdentity(TWYVExprToken& Token) override;
  void EvaluateLoadingUpdates(TWYVExprToken& Token) override;
  // "Insert", "Update" or "Delete"; other row operations leave the value.
  void EvaluateOperation(TWYVExprToken& Token) override;
  TWYVAggregateFunctionReferenceValue& AggregateOf(TWYVExprToken& Token);
  void FoldExtreme(TWYVExprToken& Token, int32_t Direction);
  void EvaluateTextSearch(TWYVExprToken& First, TWYVExprToken& Second, TWYVExprToken& Token, bool Any);
  // The base table named by Token's first argument in the current
  // database's default schema (no temporary tables); nil when missing.
  TWYVBaseTable* NamedTable(TWYVExprToken& Token);
  std::u16string FListDelimiter;
  // Error 900 at the token: no handler for its operator or kind.
  [[noreturn]] void RaiseNoHandler(TWYVExprToken& Token);

  // The tables; entries without a handler are nil.
  TControlHandler FControlTable[NumControls] = {};
  TStatementHandler FStatementsTable[NumStatements] = {};
  TStatementHandler FCreateStatementsTable[NumObjectKinds] = {};
  TStatementHandler FAlterStatementsTable[NumObjectKinds] = {};
  TStatementHandler FDropStatementsTable[NumObjectKinds] = {};
  TStatementHandler FRenameStatementsTable[NumObjectKinds] = {};
  TStatementHandler FEnableStatementsTable[NumObjectKinds] = {};
  TStatementHandler FDisableStatementsTable[NumObjectKinds] = {};
  TStatementHandler FResetStatementsTable[NumObjectKinds] = {};

 private:
  void FillTables();
  TWYVExprToken* ExecuteClause(TWYVExprToken* Clause, bool& ReRaise);
  TWYVExprToken* RunBlockParts(TWYVExprToken& Block);
  void DeclareVariables(TWYVExprToken* Declarations, int32_t& Pushed);
  void ReleaseVariables(TWYVExprToken* Declarations, int32_t Pushed);
  static TWYVExprToken* FindEnclosingRoutine(TWYVExprToken& Token);
  void DispatchDDL(TStatementHandler* Table, TWYVExprToken& Token);
  bool Stopped() const noexcept { return FContext != nullptr && FContext->EvaluationState() == esStop; }
  // Once a round of LOOP, WHILE and REPEAT: the session's progress check;
  // when it asks to stop, the run stops as Stop of the debugger stops it
  // (true then). No loop runs on unchecked, whatever its condition.
  bool LoopStopped();

  // Fills the data-definition tables and the administrative statements.
  void FillStatementTables();
  // CREATE, ALTER, DROP, RENAME, ENABLE, DISABLE and RESET by object kind.
  void CreateDatabase(TWYVExprToken& Token);
  void AlterDatabase(TWYVExprToken& Token);
  void DropDatabase(TWYVExprToken& Token);
  void RenameDatabase(TWYVExprToken& Token);
  void EnableJob(TWYVExprToken& Token);
  void DisableJob(TWYVExprToken& Token);
  void ResetJob(TWYVExprToken& Token);
  void DropStore(TWYVExprToken& Token);
  void CreateTable(TWYVExprToken& Token);
  void AlterTable(TWYVExprToken& Token);
  void DropTable(TWYVExprToken& Token);
  void RenameTable(TWYVExprToken& Token);
  void CreateIndex(TWYVExprToken& Token);
  void AlterIndex(TWYVExprToken& Token);
  void DropIndex(TWYVExprToken& Token);
  void RenameIndex(TWYVExprToken& Token);
  void CreateTextIndex(TWYVExprToken& Token);
  void AlterTextIndex(TWYVExprToken& Token);
  void CreateTrigger(TWYVExprToken& Token);
  void AlterTrigger(TWYVExprToken& Token);
  void DropTrigger(TWYVExprToken& Token);
  void RenameTrigger(TWYVExprToken& Token);
  void EnableTrigger(TWYVExprToken& Token);
  void DisableTrigger(TWYVExprToken& Token);
  // CREATE, ALTER, DROP and RENAME of views and routines (TWYVView,
  // TWYVFunction, TWYVProcedure, on the statement's database) and of the
  // configuration objects that have no handler of their own (TWYVUser,
  // TWYVRole, TWYVJob, TWYVStore but for DROP, TWYVTextFilter,
  // TWYVWordGenerator, TWYVMigrator, TWYVModule, on its session), through
  // each kind's entry of one table of calls and function codes.
  template <typename T>
  void CreateDefinition(TWYVExprToken& Token);
  template <typename T>
  void AlterDefinition(TWYVExprToken& Token);
  template <typename T>
  void DropDefinition(TWYVExprToken& Token);
  template <typename T>
  void RenameDefinition(TWYVExprToken& Token);
  void ResetServerSessionStatistics(TWYVExprToken& Token);
  // Administrative statements.
  void ExecuteBackupDatabase(TWYVExprToken& Token);
  void ExecuteSetBackupsStore(TWYVExprToken& Token);
  void ExecuteCompareDatabase(TWYVExprToken& Token);
  void ExecuteCopyFile(TWYVExprToken& Token);
  void ExecuteDeleteFile(TWYVExprToken& Token);
  void ExecuteDisconnectSession(TWYVExprToken& Token);
  void ExecuteEmptyTable(TWYVExprToken& Token);
  void ExecuteExportTable(TWYVExprToken& Token);
  void ExecuteSetFilesStore(TWYVExprToken& Token);
  void ExecuteGrantPrivileges(TWYVExprToken& Token);
  void ExecuteGrantRoles(TWYVExprToken& Token);
  void ExecuteImportTable(TWYVExprToken& Token);
  void ExecuteSetInformationCollate(TWYVExprToken& Token);
  void ExecuteLoadUpdates(TWYVExprToken& Token);
  void ExecuteMigrateDatabase(TWYVExprToken& Token);
  void ExecuteOptimizeTable(TWYVExprToken& Token);
  void ExecutePublishDatabase(TWYVExprToken& Token);
  void ExecuteRemoveSession(TWYVExprToken& Token);
  void ExecuteRenameFile(TWYVExprToken& Token);
  void ExecuteRepairTable(TWYVExprToken& Token);
  void ExecuteRestoreDatabase(TWYVExprToken& Token);
  void ExecuteRevokePrivileges(TWYVExprToken& Token);
  void ExecuteRevokeRoles(TWYVExprToken& Token);
  void ExecuteSaveUpdates(TWYVExprToken& Token);
  void ExecuteSetMigrator(TWYVExprToken& Token);
  void ExecuteUnpublishDatabase(TWYVExprToken& Token);
  void ExecuteSetUpdatesStore(TWYVExprToken& Token);
  void ExecuteVerifyTable(TWYVExprToken& Token);
  void ExecuteImportExport(TWYVExprToken& Token, bool Import);
  void ChangePrivileges(TWYVExprToken& Token, bool Grant);
  void ChangeRoles(TWYVExprToken& Token, bool Grant);
  void FillAdminStatements();
  // The table names of a TABLES list (empty for none).
  static std::vector<std::u16string> TableNames(TWYVExprToken* List);

  // Control handlers.
  TWYVExprToken* ExecuteAbort(TWYVExprToken& Token);
  TWYVExprToken* ExecuteCall(TWYVExprToken& Token);
  TWYVExprToken* ExecuteCase(TWYVExprToken& Token);
  TWYVExprToken* ExecuteFor(TWYVExprToken& Token);
  TWYVExprToken* ExecuteIf(TWYVExprToken& Token);
  TWYVExprToken* ExecuteJump(TWYVExprToken& Token);
  TWYVExprToken* ExecuteLoop(TWYVExprToken& Token);
  TWYVExprToken* ExecuteRepeat(TWYVExprToken& Token);
  TWYVExprToken* ExecuteSet(TWYVExprToken& Token);
  TWYVExprToken* ExecuteUse(TWYVExprToken& Token);
  TWYVExprToken* ExecuteWhile(TWYVExprToken& Token);
  // Statement handlers that pass on to a data-definition table.
  void ExecuteAlter(TWYVExprToken& Token) { DispatchDDL(FAlterStatementsTable, Token); }
  void ExecuteCreate(TWYVExprToken& Token) { DispatchDDL(FCreateStatementsTable, Token); }
  void ExecuteDrop(TWYVExprToken& Token) { DispatchDDL(FDropStatementsTable, Token); }
  void ExecuteRename(TWYVExprToken& Token) { DispatchDDL(FRenameStatementsTable, Token); }
  void ExecuteEnable(TWYVExprToken& Token) { DispatchDDL(FEnableStatementsTable, Token); }
  void ExecuteDisable(TWYVExprToken& Token) { DispatchDDL(FDisableStatementsTable, Token); }
  void ExecuteReset(TWYVExprToken& Token) { DispatchDDL(FResetStatementsTable, Token); }

  // ---- Cursor, dynamic-statement, transaction and message statements ----------------------
  // (wyvlocalcursorstatements.cpp, wyvlocaldynamicstatements.cpp)
 public:
  // Hands a procedure's or script's WITH RETURN cursor over: the statement
  // value leaves Token's source token (which has no value after). When
  // Wanted and the value has a result cursor, the cursor takes the
  // statement value as its own (the value forgets the cursor and frees its
  // row) and is returned; otherwise the value is freed and nil returned.
  std::unique_ptr<TWYVCursor> DetachResultCursor(TWYVExprToken& Token, bool Wanted);
  // Parameter i of Params takes argument i of ParamsToken (evaluated
  // already; nil: no arguments): beyond the arguments it is set NULL; an
  // IN or IN OUT parameter without a data type takes the argument's type,
  // subtype, length, scale and collation, then the argument's value.
  void AssignInputParams(TWYVExprToken* ParamsToken, TWYVParamValues& Params);
  // Each OUT, IN OUT or RESULT parameter that has an argument gives it its
  // value (an argument value without a data type takes the parameter's
  // type attributes first).
  void AssignOutputParams(TWYVExprToken* ParamsToken, TWYVParamValues& Params);
  // The statement value a cursor reference (the value of its cursor's
  // argument 1) or a statement reference (its statement's value) names;
  // none bound: error 900 at the reference.
  TWYVStatementValue& ReferencedStatementValue(TWYVExprToken& Reference);

 private:
  void FillCursorStatementControls();
  // The open cursor of a cursor statement (error 1000 when closed).
  TWYVStatementValue& OpenCursorValue(TWYVExprToken& Statement, TWYVExprToken& Reference);
  // The row value of the cursor column an INTO or VALUES entry names
  // (ColumnName, evaluated and read as text) or else of cursor column
  // Index; an unnamed entry beyond the cursor's columns raises the
  // column-count error with Purpose.
  TWYVValue& CursorColumnValue(TWYVStatementValue& Value, TWYVExprToken& Statement, TWYVExprToken& Reference,
                               TWYVExprToken* ColumnName, int32_t Index, std::u16string_view Purpose);
  // The context's current database manager; none: 900.
  TWYVDatabaseManager& TransactionDatabase(TWYVExprToken& Token);
  TWYVExprToken* ExecuteOpen(TWYVExprToken& Token);
  TWYVExprToken* ExecuteExecute(TWYVExprToken& Token);
  TWYVExprToken* ExecutePrepare(TWYVExprToken& Token);
  TWYVExprToken* ExecuteUnprepare(TWYVExprToken& Token);
  TWYVExprToken* ExecuteClose(TWYVExprToken& Token);
  TWYVExprToken* ExecuteFetch(TWYVExprToken& Token);
  TWYVExprToken* ExecuteInsertCursor(TWYVExprToken& Token);
  TWYVExprToken* ExecuteUpdateCursor(TWYVExprToken& Token);
  TWYVExprToken* ExecuteDeleteCursor(TWYVExprToken& Token);
  TWYVExprToken* ExecuteRefresh(TWYVExprToken& Token);
  TWYVExprToken* ExecuteExecuteImmediate(TWYVExprToken& Token);
  TWYVExprToken* ExecuteStartTransaction(TWYVExprToken& Token);
  TWYVExprToken* ExecuteCommit(TWYVExprToken& Token);
  TWYVExprToken* ExecuteRollback(TWYVExprToken& Token);
  TWYVExprToken* ExecuteSetLogMessage(TWYVExprToken& Token);
  TWYVExprToken* ExecuteSetStatusMessage(TWYVExprToken& Token);
  TWYVExprToken* ExecuteSetProgress(TWYVExprToken& Token);
  // ---- (end of the cursor, dynamic-statement, transaction and message statements) -------

  TWYVEvaluatorSession* FSession = nullptr;
  TWYVLocalValueFactory* FValueFactory = nullptr;
  std::vector<std::unique_ptr<TWYVValue>> FValueStack;
  std::unique_ptr<TWYVEvaluatorContext> FContext;
  // Contexts popped, for the next pushes (a filter or a query pushes one
  // for every piece of work; each push assigns every field again).
  std::array<std::unique_ptr<TWYVEvaluatorContext>, 4> FSpareContexts;
  int32_t FSpareContextCount = 0;
  int32_t FRoutineDepth = 0;
  int32_t FBlockDepth = 0;
};

}  // namespace wyv
