// The query layer (engine/local/exec/query): the executors of SELECT and of
// INSERT, UPDATE and DELETE (wyvdmlmgr.h), with the values the evaluator binds to
// table references and subqueries. It lives in the exec library, below the
// managers: what it needs of a database (its catalog, the tables and views
// a query reads, opened; temporary result tables) and of the session
// (opening a database by name, progress) it asks through its own
// TWYVQueryDatabase (wyvquerydatabase.h), which the local database manager
// implements and the evaluator's session hands out (QueryDatabaseOf); it
// makes the local cursors over the opened tables itself
// (OpenQuerySourceCursor, wyvcursorvalue.h). The managers layer installs
// this layer's pieces where the session makes its managers:
// - the evaluator's value factory (TWYVQueryValueFactory, wyvqueryvalues.h)
//   and session hook, when the session makes its evaluator;
// - the result-table manager factory of the table registry
//   (QueryResultManagerFactory below), when a database manager is made;
// - the session's view query factory (TWYVViewQueries, wyvviewquerymgr.h),
//   which storage's view managers ask for the query of their view.
// Sources and result rows are reached through TWYVQuerySteps
// (wyvquerysteps.h), by default the local steps (wyvlocalquerysteps.h).
//
// TWYVQueryManager runs one SELECT (a validated ttQUERY tree) against the
// local database: it settles what kind of result the query needs, keeps
// that result between executions and produces it again only when a table
// the query reads changed (each referenced table's update counter is kept
// and compared on its own, through views and nested subqueries too), opens
// the result cursor and writes the execution plan.
//
// A live result is a cursor on the single source table itself, restricted
// by the query's conditions through a filter; every other result is a
// temporary result table (1 MB row buffers, 2 MB index and BLOB buffers,
// a primary key, enciphered when a source table is) read through an
// insensitive, read-only cursor. A ranged query whose rows a condition
// chooses (its WHERE, or a view under it) gets a result table even where
// a live result was asked for: a live cursor's range counts the positions
// of its index, not the rows its filters let through.
// A select item of a live result that is not a plain column becomes a
// column of the cursor ("__Column-1" and so on): a computed one from its
// text when it reads only the table's own columns, else a generated one
// that this query evaluates for each row from the item's prepared
// expression, so that subqueries (scalar, correlated, EXISTS, IN) give
// the values they give in a result table.
//
// Re-execution: a result that was never completed (a production stopped by
// progress or by an error) is always produced again, its table emptied
// first; a completed one is reused until a source changes, except under
// the policy flags set at creation (always, once, or for every cursor).
//
// Result cursors belong to the caller. A run of the statement's own query
// that produces its result table again while a cursor of an earlier run
// still reads it leaves that table to the earlier cursors, as it is, and
// fills a new one: each run's cursor shows its run's rows. A manager
// destroyed while its result cursor still exists resets that cursor (it
// lets go of the result) before the result table goes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/foundation/wyvrememberedcast.h"
#include "engine/local/exec/cursor/wyvcursorquery.h"
#include "engine/local/exec/query/wyvexecmgr.h"
#include "engine/local/storage/schema/wyvschemaobjectmgrs.h"
#include "engine/local/storage/table/wyvtablemgr.h"

namespace wyv {

class TWYVBaseTable;
class TWYVColumn;
class TWYVCursor;
class TWYVCursorRow;
class TWYVDatabaseManager;
class TWYVLocalCursor;
class TWYVQueryDatabase;
class TWYVQueryManager;
struct TWYVMergeTarget;
class TWYVQuerySteps;
class TWYVRowValues;
class TWYVRunParameters;
class TWYVValue;
class TWYVViewManager;
class TWYVVirtualTableManager;

// Receives the table managers a query (or a nested one) reads.
using TWYVReferencedTableManagerEvent =
    std::function<void(TWYVQueryManager& QueryManager, TWYVVirtualTableManager& TableManager)>;

// Buffer budgets of a temporary result table.
inline constexpr int32_t ResultRowBufferSize = 1048576;
inline constexpr int32_t ResultIndexBufferSize = 2097152;
inline constexpr int32_t ResultBlobBufferSize = 2097152;

// The manager of a query's temporary result table. Its update counter is
// the table's own while its query produces rows, else a figure that moves
// whenever a table the query reads moves, so that cursors on the result
// notice source changes; a manual change check runs the query again.
class TWYVQueryResultTableManager : public TWYVTableManager {
 public:
  using TWYVTableManager::TWYVTableManager;
  // Null for a caller's named result table.
  TWYVQueryManager* QueryManager() const noexcept { return FQueryManager; }
  void SetQueryManager(TWYVQueryManager* Value) noexcept { FQueryManager = Value; }
  int64_t GetUpdateCounter() override;
  // For a query that is not producing rows: when ManualRefresh or the query
  // is a view's, the query runs again without a cursor and the answer is
  // whether it produced its result again; otherwise False.
  bool CheckForChanges(bool ManualRefresh) override;

 private:
  TWYVQueryManager* FQueryManager = nullptr;
};

// The factory of the table registry's result-table managers
// (TWYVTableManagers::SetQueryResultManagerFactory): a
// TWYVQueryResultTableManager for a table, a plain manager for any other
// object.
TWYVSchemaObjectManagerFactory QueryResultManagerFactory();

// The join optimiser's changes to a query's tree, kept so that the next
// run starts from the declared order: each driver it chose with the driver
// that one replaced, and each join with the left operand of its condition's
// first comparison as declared (reversing a join mirrors its comparisons).
struct TWYVJoinOrderUndo {
  std::vector<std::pair<TWYVExprToken*, TWYVExprToken*>> DriverChanges;
  std::vector<std::pair<TWYVExprToken*, TWYVExprToken*>> Orientation;
};

// What one Execute asks for.
struct TWYVQueryExecution {
  // A result cursor is wanted (the statement's own run); progress may then
  // stop the production.
  bool GenerateCursor = false;
  // Read during the run only: the caller keeps the text.
  std::u16string_view ResultCursorName;
  bool ReadOnlyCursor = false;
  bool IndexedCursor = false;
  // Every reader of this run's result reads it through the indexed cursor
  // the run makes, along the result's index (a statement's own result, the
  // rows INSERT ... SELECT takes): a plain result ordered by an index of
  // its own may then hold its rows in that index's order (see
  // ResultReadAlongIndex), not in the order they were produced.
  bool ReadAlongIndexOnly = false;
  // The caller takes the rows in any order (INSERT ... SELECT): a live
  // result without ORDER BY or a row range is then read through a plain
  // cursor, in the order its table stores the rows, not along an index.
  bool AnyOrder = false;
  // The session's progress bracket around the run (its time is the run's
  // elapsed time).
  bool ShowProgress = false;
  // A run without a cursor of its own that finds nothing to do (a live
  // result, not ranged, whose policy runs nothing now and whose tables did
  // not change) leaves the caller's cursor where it stands instead of
  // putting it on its first row again (CursorLeftInPlace answers whether
  // it did): the rows are the ones the caller read last time.
  bool LeaveUnchangedCursor = false;
};

class TWYVQueryManager : public TWYVExecutionManager, public TWYVCursorQuery {
 public:
  // Sets the range (1, no end) and the re-execution policy from the tree.
  TWYVQueryManager(TWYVLocalExprEvaluator& EvaluatorToUse, TWYVExprToken* TokensToUse);
  // Resets a result cursor that still exists, then frees the result.
  ~TWYVQueryManager() override;

  // ---- Requests (before the first execution) --------------------------------------------
  bool WantLiveResult() const noexcept { return FWantLiveResult; }
  void SetWantLiveResult(bool Value) noexcept { FWantLiveResult = Value; }
  bool WantConstrained() const noexcept { return FWantConstrained; }
  void SetWantConstrained(bool Value) noexcept { FWantConstrained = Value; }
  bool WantExecutionPlan() const noexcept { return FWantExecutionPlan; }
  void SetWantExecutionPlan(bool Value) noexcept { FWantExecutionPlan = Value; }
  // A caller's table to fill instead of a temporary one (CREATE TABLE AS);
  // its rows are produced only with IncludeRows.
  void SetNamedResultTable(TWYVBaseTable* Table, bool IncludeRows) noexcept {
    FNamedResultTable = Table;
    FIncludeNamedResultRows = IncludeRows;
  }
  // The steps that open sources and produce rows (not owned).
  TWYVQuerySteps& Steps() const noexcept { return *FSteps; }
  void SetSteps(TWYVQuerySteps& Value) noexcept { FSteps = &Value; }

  // ---- State -----------------------------------------------------------------------------
  int32_t StartRange() const noexcept { return FStartRange; }
  int32_t EndRange() const noexcept { return FEndRange; }
  int32_t LastMaxRows() const noexcept { return FLastMaxRows; }
  bool AlwaysExecute() const noexcept { return FAlwaysExecute; }
  bool AlwaysExecuteOnce() const noexcept { return FAlwaysExecuteOnce; }
  bool AlwaysExecuteCursor() const noexcept { return FAlwaysExecuteCursor; }
  int32_t ExecutionCount() const noexcept { return FExecutionCount; }
  // A prepared statement's new run counts as the first again (queries that
  // run once per execution run again).
  void ResetExecutionCount() noexcept { FExecutionCount = 0; }
  // The query runs once in each run of its statement (it reads the
  // statement's parameters, as a derived table's query may) and has not
  // run in the current one yet.
  bool RunDue() const noexcept { return FAlwaysExecuteOnce && FExecutionCount == 0; }
  // Counts a run made without Execute: the filters of a live cursor on the
  // result were evaluated again under the run's values.
  void CountRun() noexcept { ++FExecutionCount; }
  bool LiveResultKind() const noexcept { return FLiveResult; }
  bool LiveOrderedResult() const noexcept { return FLiveOrderedResult; }
  int32_t LiveIndex() const noexcept { return FLiveIndex; }
  bool NoTableResult() const noexcept { return FNoTableResult; }
  bool ParamsResult() const noexcept { return FParamsResult; }
  bool GroupedResult() const noexcept { return FGroupedResult; }
  bool OrderedResult() const noexcept { return FOrderedResult; }
  bool DistinctResult() const noexcept { return FDistinctResult; }
  bool MergedResult() const noexcept { return FMergedResult; }
  bool MergedInputResult() const noexcept { return FMergedInputResult; }
  bool SingleRowResult() const noexcept { return FSingleRowResult; }
  bool FunctionResult() const noexcept { return FFunctionResult; }
  bool RangedResult() const noexcept { return FRangedResult; }
  bool EncryptedResult() const noexcept { return FEncryptedResult; }
  void SetEncryptedResult(bool Value) noexcept { FEncryptedResult = Value; }
  bool CreatingResult() const noexcept { return FCreatingResult; }
  // The last Execute left its caller's cursor where it stood
  // (TWYVQueryExecution::LeaveUnchangedCursor).
  bool CursorLeftInPlace() const noexcept { return FCursorLeftInPlace; }
  bool ResultCreated() const noexcept { return FResultCreated; }
  // A production ran to the end: the result counts as complete for the
  // range it was asked for.
  void SetResultCreated(bool Value) noexcept;
  bool ContinuingResult() const noexcept { return FContinuingResult; }
  // The running production's rows are read along the result's index alone
  // (TWYVQueryExecution::ReadAlongIndexOnly, with a result cursor made by
  // the run, into a temporary table): nobody steps them by row number in
  // the order they were produced.
  bool ResultReadAlongIndex() const noexcept { return FResultReadAlongIndex; }
  // Left by a production that stopped at the end of its range: the sources
  // stand on a row not yet produced, where a continued production starts.
  bool PendingSourceRow() const noexcept { return FPendingSourceRow; }
  void SetPendingSourceRow(bool Value) noexcept { FPendingSourceRow = Value; }
  bool GenerateExecutionPlan() const noexcept { return FGenerateExecutionPlan; }
  bool ExecutionPlanCopied() const noexcept { return FExecutionPlanCopied; }
  TWYVDatabaseManager* ResultDatabaseManager() const noexcept { return FResultDatabaseManager; }
  // The live table's (or view's) manager, or the result table's.
  TWYVVirtualTableManager* ResultTableManager() const noexcept { return FResultTableManager; }
  TWYVBaseTable* ResultTable() const noexcept { return FResultTable; }
  // The newest of the open result cursors (null: none).
  TWYVLocalCursor* ResultCursorReference() const noexcept {
    return FResultCursors.empty() ? nullptr : FResultCursors.back();
  }
  int32_t ResultIndex() const noexcept { return FResultIndex; }
  void SetResultIndex(int32_t Value) noexcept { FResultIndex = Value; }
  // The subquery sits in the tree as a subquery (correlated or not).
  bool IsSubquery() const;
  // The query is a view's defining query (the view query manager's).
  virtual bool IsViewQuery() const { return false; }
  // What turns the joins the optimiser reordered back to their declared
  // order (the steps' own record).
  TWYVJoinOrderUndo& JoinOrderUndo() noexcept { return FJoinOrderUndo; }
  // Set while the first query of this query's chain takes this query's
  // rows straight into its own result (a UNION [ALL] term, see
  // wyvlocalquerysteps.h): each run then produces again and inserts there,
  // and this query's own result table stays empty and counts as not made.
  // Not owned.
  TWYVMergeTarget* MergeTarget() const noexcept { return FMergeTarget; }
  void SetMergeTarget(TWYVMergeTarget* Value) noexcept { FMergeTarget = Value; }

  // ---- Execution ---------------------------------------------------------------------------
  using TWYVExecutionManager::Execute;
  // The select list, FROM tables (their cursors opened), WHERE, GROUP BY,
  // HAVING, ORDER BY and the merged query prepared under this manager's
  // context; then the referenced tables collected.
  void Prepare() override;
  // The query declares "?" parameters (argument 0 has members).
  bool HasParameters() override;
  // The owner number of this preparation's live result cursors (see
  // FResultListsOwner); 0 before the first Prepare.
  uint64_t ResultListsOwner() const noexcept { return FResultListsOwner; }
  // The run parameters the last run of this preparation captured for its
  // own live result's filter (see TWYVLocalQuerySteps::OpenLiveSources):
  // once no filter holds them any more, the next run's are made in place.
  std::shared_ptr<TWYVRunParameters>& KeptRunParameters() noexcept { return FKeptRunParameters; }
  // Each declared parameter gets its value container.
  void BindParameters() override;
  // The view query manager copies the view's indexes onto the result.
  virtual void ResultTableCreated(TWYVBaseTable& /*NewResultTable*/) {}
  // A new cursor on the result (null without a result table manager); see
  // the source for the kinds. A cursor that fails while being set up is
  // freed before the error passes on.
  virtual std::unique_ptr<TWYVLocalCursor> OpenResultCursor(std::u16string_view ResultCursorName, bool ReadOnlyCursor,
                                                            bool IndexedCursor);
  // Runs the query as Options ask. ResultCursor: on entry a live cursor to
  // filter again (without GenerateCursor), on exit the new result cursor
  // (none for SELECT ... INTO). FoundChanges: the result was produced again
  // in this call. False when a progress callback stopped the production.
  virtual bool Execute(const TWYVQueryExecution& Options, std::unique_ptr<TWYVLocalCursor>& ResultCursor,
                       bool& FoundChanges);
  // Whether the query must run (see the source), settling the result kinds
  // and creating the result on the first call.
  bool PrepareResult(bool GenerateCursor);
  // The RANGE option's values into StartRange (at least 1) and EndRange
  // (-1 without a second value).
  void EvaluateRange();
  // 1011 when the cursor holds two or more rows and the query is a scalar
  // subquery (not under a derived table, EXISTS, IN or NOT IN).
  void CheckScalarResult(TWYVCursor& Cursor);
  // Whether this run's live result cursor is indexed (Options.AnyOrder
  // lets an unordered one walk its table's stored order).
  bool LiveIndexed(const TWYVQueryExecution& Options) const;
  // The live cursor's columns from the select list ("__Column-1" and so on
  // for expressions).
  void MapLiveResultColumns(TWYVLocalCursor& Cursor);
  // Closes the result table manager (the result stays for the next run).
  void CloseResult();
  // Empties the result table (nothing without one).
  void EmptyResultTable();
  // The result table made ready for a new production: emptied, or, when
  // cursors of earlier runs still read it and this run hands out a cursor
  // of its own (the statement's query, not a view's or a nested one), left
  // to those cursors as it is and a new table made for this run. The
  // tables left to earlier runs are removed once their cursors are gone.
  void RenewResultTable(bool GenerateCursor);

  // ---- Referenced tables -------------------------------------------------------------------
  // The tables this query reads, with those of its views and nested
  // subqueries, each once (not owned).
  const std::vector<TWYVVirtualTableManager*>& ReferencedTableManagers() const noexcept {
    return FReferencedTableManagers;
  }
  // Walks the tree and reports every table to OnReferencedTableManager
  // (a nested query's to this one's receiver, through its own walk); then
  // the tables' counters are stored. Prepare empties the list and sets the
  // receiver to this manager's own AddReferencedTableManager first.
  void CollectReferencedTables();
  // Appends TableManager when it is not listed; a table of a nested query
  // is passed on to this query's own receiver.
  void AddReferencedTableManager(TWYVQueryManager& QueryManager, TWYVVirtualTableManager& TableManager);
  TWYVReferencedTableManagerEvent OnReferencedTableManager;
  // Each table's change check (until one reports a change), its read lock
  // released, then its counter compared with the one stored for it. True
  // when a table changed; the stored counters then follow the tables
  // (unless a check reported the change).
  bool SourcesChanged();
  // The same, leaving Checked (a table the caller checked and holds the
  // read lock of) unchecked and locked; its counter is still compared.
  bool SourcesChangedBeside(TWYVVirtualTableManager* Checked);
  // Every referenced table's counter stored.
  void StoreSourceUpdateCounter();
  // A figure that moves whenever any referenced table's counter moves (the
  // result table's counter while the query is not producing).
  int64_t SourceUpdateCounter();

  // ---- TWYVCursorQuery ------------------------------------------------------------------------
  void ResultCursorAttached(TWYVLocalCursor* Cursor) override;
  // The statement's own live result cursor over a table, deleted by its
  // holder, is parked for the next run of this preparation when none is
  // parked yet (see the source for the rest).
  bool KeepResultCursor(TWYVLocalCursor& Cursor) noexcept override;
  void ResultCursorDetached(TWYVLocalCursor* Cursor) override;
  bool LiveResult() override { return FLiveResult; }
  // A table the query reads changed (a live result's filter must be built
  // again).
  bool ResultRefreshNeeded(TWYVLocalCursor& Asking) override;
  // The first FROM table's reference stands on Row.
  void SetActiveRow(TWYVCursorRow* Row) override;
  // Only a live result's generated items (their correlated subqueries)
  // read that reference's row once the result is made: the select list's
  // other items are the cursor's columns, and a live result's WHERE holds
  // no correlated subquery.
  bool ReadsActiveRow() noexcept override { return FLiveResult && !FLiveColumnItems.empty(); }
  // A generated column this query's select list made on its own live
  // cursor: the item's expression evaluated under this query's context
  // whose current row is RowValues (the first FROM table's reference
  // stands on the same row, so correlated subqueries read it).
  bool EvaluateLiveColumn(TWYVColumn& Column, TWYVRowValues& RowValues, TWYVValue& Target) override;
  // The view cursors this query's generated columns were mapped onto
  // (their select query is this one): let go of when this query ends.
  void SelectCursorAttached(TWYVLocalCursor* Cursor) override;
  void SelectCursorDetached(TWYVLocalCursor* Cursor) override;

  // The key of the result row being built (the steps').
  int64_t ResultRowKey();
  // The innermost query of this thread that is producing its result now
  // (null when none is).
  static TWYVQueryManager* Producing() noexcept;

 protected:
  // The result table manager (and a temporary table) closed and forgotten,
  // the result database closed.
  void FreeResult() noexcept;
  // Each INTO target takes the value of the result column at its place.
  void AssignIntoParameters(TWYVCursor& Cursor);
  void ApplyRange(TWYVCursor& Cursor);
  void CreateResultTable();
  void OpenLiveTableManager();
  void CollectTokens(TWYVExprToken* Token);
  // Removes the tables left to earlier runs that no cursor reads any more.
  void RemoveEarlierResultTables() noexcept;

  // Requests.
  bool FWantLiveResult = false;
  bool FWantConstrained = false;
  bool FWantExecutionPlan = false;
  // Range.
  int32_t FStartRange = 1;
  int32_t FEndRange = -1;
  int32_t FLastMaxRows = -1;
  // Live result.
  bool FLiveResult = false;
  bool FLiveOrderedResult = false;
  int32_t FLiveIndex = -1;
  // Re-execution policy.
  bool FAlwaysExecute = false;
  bool FAlwaysExecuteOnce = false;
  int32_t FExecutionCount = 0;
  bool FAlwaysExecuteCursor = false;
  // Result kinds.
  bool FNoTableResult = false;
  bool FParamsResult = false;
  bool FGroupedResult = false;
  bool FOrderedResult = false;
  bool FDistinctResult = false;
  bool FMergedResult = false;
  bool FMergedInputResult = false;
  bool FSingleRowResult = false;
  bool FFunctionResult = false;
  bool FRangedResult = false;
  bool FEncryptedResult = false;
  // Result objects.
  TWYVDatabaseManager* FResultDatabaseManager = nullptr;
  // The query layer's view of it, kept for the result's end.
  TWYVQueryDatabase* FResultDatabase = nullptr;
  TWYVVirtualTableManager* FResultTableManager = nullptr;
  TWYVBaseTable* FResultTable = nullptr;
  TWYVBaseTable* FNamedResultTable = nullptr;
  bool FIncludeNamedResultRows = false;
  bool FTemporaryResultTable = false;
  // The open result cursors, oldest first: each is reset when the query
  // goes before it.
  std::vector<TWYVLocalCursor*> FResultCursors;
  // The result cursor of an earlier run, parked for the next one (owned;
  // destroyed when the result goes). The next run's OpenResultCursor takes
  // it instead of making a cursor; a run while it is out makes its own.
  TWYVLocalCursor* FParkedCursor = nullptr;
  // FParkedCursor taken up for a new result cursor over Table, when it is
  // one of this preparation's over that table with the same name and
  // read-only state; else (then destroyed) null.
  std::unique_ptr<TWYVLocalCursor> TakeParkedCursor(TWYVTableManager& Table, std::u16string_view Name,
                                                    bool ReadOnly) noexcept;
  void DestroyParkedCursor() noexcept;
  // OpenResultCursor over a view's manager (a live view), out of line: a
  // table's result, parked or new, is the common case. An ordered result
  // reads the view's cursor along the view's index the order matched: on
  // the table under a live view that index's own number, on the result
  // table of any other view the index of the same name (that table holds
  // the view's indexes among its own).
  [[gnu::noinline]] std::unique_ptr<TWYVLocalCursor> OpenViewResultCursor(TWYVViewManager& View,
                                                                         std::u16string_view ResultCursorName,
                                                                         bool ReadOnlyCursor);
  int32_t FResultIndex = -1;
  // The result tables left to the cursors of earlier runs (temporary
  // tables of the result database).
  struct TEarlierResultTable {
    TWYVBaseTable* Table;
    TWYVVirtualTableManager* Manager;
  };
  std::vector<TEarlierResultTable> FEarlierResultTables;
  // The generated columns of the live cursors this query maps (by column
  // ID, the same for every cursor on the same table) and the select item
  // expression each one shows.
  std::vector<std::pair<int32_t, TWYVExprToken*>> FLiveColumnItems;
  // The owner under which this query's live result cursors over a table
  // leave their column and index lists to the next one (0 before the first
  // Prepare; a new one each Prepare, so nothing mapped from tokens of an
  // earlier preparation is taken).
  uint64_t FResultListsOwner = 0;
  std::shared_ptr<TWYVRunParameters> FKeptRunParameters;
  // The result table manager's class, asked on every run that opens a
  // result cursor.
  TWYVRememberedCast<TWYVViewManager, TWYVVirtualTableManager> FResultViewCast;
  TWYVRememberedCast<TWYVTableManager, TWYVVirtualTableManager> FResultTableCast;
  std::vector<TWYVLocalCursor*> FSelectCursors;
  // State.
  bool FCreatingResult = false;
  bool FCursorLeftInPlace = false;
  bool FResultCreated = false;
  bool FContinuingResult = false;
  bool FResultReadAlongIndex = false;
  bool FPendingSourceRow = false;
  bool FPrepared = false;
  // Change detection: one stored counter per referenced table.
  std::vector<TWYVVirtualTableManager*> FReferencedTableManagers;
  std::vector<int64_t> FReferencedCounters;
  // The storage the next change check fills (SourcesChangedBeside).
  std::vector<int64_t> FSpareCounters;
  // Plan.
  bool FGenerateExecutionPlan = false;
  bool FExecutionPlanCopied = false;

  TWYVQuerySteps* FSteps;
  TWYVJoinOrderUndo FJoinOrderUndo;
  TWYVMergeTarget* FMergeTarget = nullptr;
};

}  // namespace wyv
