// The executors of the data statements: TWYVInsertManager,
// TWYVUpdateManager and TWYVDeleteManager. Each runs one validated INSERT,
// UPDATE or DELETE (a ttDYNSTATEMENT whose argument 0 is the query-shaped
// token of wyvqueryplaces.h: 0 the "?" parameters, 2 the column list or the
// SET targets, 3 the VALUES rows or the SET values, 4 an INSERT's query,
// 6 FROM holding the single target table reference, 7 WHERE) through the
// target table reference's cursor, counts the rows it changed, reports
// progress, measures its elapsed time and, with WantExecutionPlan, writes
// the DML plan.
//
// Every Execute answers True when the statement ran to its end and False
// when a progress callback stopped it; the rows changed before the stop
// stay changed (the transaction the statement runs in decides about them),
// and so do the rows written before an error, which passes on unchanged
// after the batch bracket was aborted and progress was ended.
//
// Rows are written inside one batch update of the target table, flushed
// every BatchSize changed rows. INSERT ... SELECT reads its query's result
// through a static cursor and UPDATE and DELETE walk a static target
// cursor, so rows a statement adds are never visited by the same statement
// (INSERT INTO t SELECT * FROM t doubles t once and ends).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/foundation/wyvrememberedcast.h"
#include "engine/local/exec/query/wyvexecmgr.h"

namespace wyv {

class TWYVCursorRow;
class TWYVColumnReferenceValue;
class TWYVCursorValue;
class TWYVExprToken;
class TWYVLocalCursor;
class TWYVQueryManager;
class TWYVValue;
class TWYVValues;

// What the three executors share: the parts of the tree, the target, the
// common frame of Execute and the filters of the target's conditions.
class TWYVDataChangeManager : public TWYVExecutionManager {
 public:
  TWYVDataChangeManager(TWYVLocalExprEvaluator& EvaluatorToUse, TWYVExprToken* StatementToUse,
                        TWYVDMLPlanKind KindToUse);
  ~TWYVDataChangeManager() override;

  bool WantExecutionPlan() const noexcept { return FWantExecutionPlan; }
  void SetWantExecutionPlan(bool Value) noexcept { FWantExecutionPlan = Value; }
  TWYVDMLPlanKind Kind() const noexcept { return FKind; }

  // The statement's query-shaped token (null without one).
  TWYVExprToken* DataQuery() const;
  // The target table reference (null without one).
  TWYVExprToken* Target() const;

  // Argument 0 of the query-shaped token has members.
  bool HasParameters() override;
  // Each declared parameter gets its value container.
  void BindParameters() override;

  using TWYVExecutionManager::Execute;
  // Runs the statement: the common frame around ExecuteRows. False when a
  // progress callback stopped it.
  bool ExecuteStatement();

  // Where each of Columns' values goes in Row (an INSERT's listed columns,
  // an UPDATE's SET targets): the column's value in the row when the
  // reference to it converts as the row's value does, else the reference
  // itself. The row's values are the same objects for as long as the row
  // is, so the answer of an earlier call serves while the row, the
  // columns' values and the context's current row are those it was
  // resolved under (a search for the row through the table reference and
  // a cast per value spared on every row).
  const std::vector<TWYVValue*>& ColumnDestinations(std::span<TWYVExprToken* const> Columns, TWYVCursorRow& Row);
  // For each of ColumnDestinations' last answers: whether the row stores
  // exactly what a value of the destination's own type assigned there
  // holds, whatever the table does with the row but fire triggers: the
  // column's value in the row, of a fixed-width type other than Decimal,
  // in a column that no identity, default, generation or row ID fills.
  const std::vector<uint8_t>& DestinationsStoredAsGiven() const noexcept { return FDestinationsAsGiven; }
  // The indexes of Cursor's table (bit i for index i) whose keys an UPDATE
  // that assigns only ColumnDestinations' last answers in Row leaves as
  // they are: none of their columns is a destination, computed or
  // generated. 0 when the table has triggers (which may assign any
  // column), more than 64 indexes, or a destination that is not one of
  // the row's values. Found once per run of the statement (ChangeRows
  // forgets it) and per answer of ColumnDestinations.
  uint64_t IndexesKeptByDestinations(TWYVLocalCursor& Cursor, TWYVCursorRow& Row);
  // A copy of Value kept for the row being staged (null: the item has no
  // value to assign).
  void StageValue(TWYVValue* Value);
  // While the collected rows are changed: the value kept for item Item of
  // the row being changed; null otherwise (the item is evaluated then).
  TWYVValue* StagedValue(size_t Item) const;
  // While ChangeRows' walk changes the row it has just loaded into the
  // target's row (nothing assigned to it yet): its edit lock may take it
  // as loaded (TWYVLocalCursor::LockWalkedRow, DeleteWalkedRow).
  bool RowJustWalked() const noexcept { return FRowJustWalked; }
  // Whether such a row, once changed, is left to the walk's next step
  // (TWYVLocalCursor::UpdateWalkedRow) instead of read back into the
  // cursor's position; SetWalkedRowsReadBack(true) reads every changed row
  // back (tests).
  bool LeavesWalkedRow() const noexcept {
    return FRowJustWalked && !FWalkedRowsReadBack.load(std::memory_order_relaxed);
  }
  static void SetWalkedRowsReadBack(bool Value) noexcept { FWalkedRowsReadBack.store(Value); }
  // Item's SET value Value of the form "Column + n" or "Column - n" (n an
  // Integer constant) whose column is Destination itself, an Integer
  // stored in the row: the sum written in place
  // (TWYVStaticRowValue::AddStoredInteger) instead of evaluated and
  // assigned; false when the item is not of that form, or the column is
  // NULL or the sum out of range (the caller evaluates it then). What the
  // item is is found once a run (ChangeRows forgets it); the column's row
  // is asked for each time. SetValuesInPlace(false) turns it off (tests).
  bool AddedInPlace(size_t Item, TWYVExprToken& Value, TWYVValue& Destination);
  static void SetValuesInPlace(bool Value) noexcept { FValuesInPlace.store(Value); }
  // SET values written in place, over this manager's runs; for tests.
  int64_t ValuesAddedInPlace() const noexcept { return FValuesAddedInPlace; }

 protected:
  // Binds the target (the evaluator's table binding).
  void BindTarget();
  // The statement's own work on the opened target; sets FAffectedRowCount.
  // False when progress stopped it.
  virtual bool ExecuteRows(TWYVCursorValue& Target) = 0;
  // UPDATE and DELETE: with a WHERE clause or conditions on the target,
  // the "Filtering" plan heading, the target's condition filters made
  // (their plan lines), the WHERE conditions' lines, then every filter
  // activated, which builds its rows from the table as it is now under
  // this run's parameter values. The filters made for an earlier run stay
  // on the target's cursor and serve the next run while it runs on the
  // same cursor and wants no plan (a plan's lines show a fresh
  // optimisation, so the filters are then dropped and made again); the
  // optimisation they keep decides only which index or scan answers a
  // condition, never which rows pass. False when progress stopped an
  // activation.
  bool PrepareFilters(TWYVCursorValue& Target);
  // UPDATE and DELETE: the filters prepared (PrepareFilters; stopped
  // there, no row is changed and the count is 0), then the rows of the
  // target that pass its filters and the WHERE conditions, each handed to
  // Change (which answers whether the row was changed), inside the batch
  // bracket on a static cursor. False when progress stopped either.
  bool ChangeRows(TWYVCursorValue& Target, bool (*Change)(TWYVDataChangeManager& Self, TWYVCursorValue& Target));
  // Every WHERE condition True (a NULL is not True).
  bool WhereConditionsTrue();
  // UPDATE: each SET value of the target's active row evaluated (each
  // after the items before it were assigned, as UpdateActiveRow does) and
  // a copy of it kept for the row's change (StageValue); DELETE keeps
  // nothing.
  virtual void StageRow(TWYVCursorValue& /*Target*/) {}

  // UPDATE and DELETE on a target whose conditions (or an operand of
  // their ANDs) hold an equality of a column that a one-column primary or unique index serves with a
  // parameter or constant of the column's integer type: the one row that
  // can pass is found by one search of the index, every condition of the
  // target and of WHERE is tested on it (but the key's equality itself
  // where it stands alone among the target's conditions: the search
  // answered it), and Change runs on it inside the batch bracket. No filter is made or activated, so the answer is the
  // filters' (a condition that converts or compares in another way is
  // tested as written, never inferred from the search). False, with
  // nothing done, where the filters must serve: a plan wanted, filters
  // already in effect on the cursor (an earlier run made them), a NULL or
  // differently typed value this run.
  bool ChangeKeyRow(TWYVCursorValue& Target, bool (*Change)(TWYVDataChangeManager& Self, TWYVCursorValue& Target));

  bool FWantExecutionPlan = false;
  TWYVDMLPlanKind FKind;

 private:
  // Drops the target's condition filters and makes them again (their
  // plan lines when a plan is wanted).
  void MakeFilters(TWYVLocalCursor& Cursor);

  // The key condition ChangeKeyRow searches by on FKeyCursor (null: none
  // there); looked for once per cursor (the statement holds its table, so
  // its columns and indexes stay as they are).
  void FindKeyCondition(TWYVLocalCursor& Cursor);
  // Every condition of the target but Answered True on its active row.
  bool TargetConditionsTrue(const TWYVExprToken* Answered = nullptr);
  // Whether a WHERE condition or a SET value may read a table (a subquery
  // or a routine call), the target among them: then the rows are
  // collected before any changes (ChangeCollectedRows).
  bool ReadsTablesPerRow();
  // ChangeRows for a statement whose conditions or values read tables:
  // the walk finds the rows that pass WHERE and stages their values
  // (StageRow) with the table as it was before the statement, then each
  // collected row is made current again by its number and changed.
  bool ChangeCollectedRows(TWYVCursorValue& Target,
                           bool (*Change)(TWYVDataChangeManager& Self, TWYVCursorValue& Target));

  // The cursor whose condition filters the last run made and left in
  // place (null: none to reuse, the next run makes them).
  TWYVLocalCursor* FFiltersCursor = nullptr;
  TWYVRememberedCast<TWYVCursorValue, TWYVValue> FTargetCast;
  TWYVLocalCursor* FKeyCursor = nullptr;
  TWYVExprToken* FKeyCondition = nullptr;
  int32_t FKeyDataType = 0;
  int32_t FKeyIndexNumber = -1;  // the key's index among the cursor's indexes
  std::unique_ptr<TWYVValues> FKeyValues;
  // ColumnDestinations' last answer, with what it was resolved from: the
  // columns' values, the row and the context's current row.
  std::vector<TWYVValue*> FDestinations;
  std::vector<TWYVValue*> FDestinationSources;
  std::vector<uint8_t> FDestinationsAsGiven;
  // IndexesKeptByDestinations' answer (FKeptIndexesValid false: none
  // found for this run and ColumnDestinations' last answer).
  uint64_t FKeptIndexes = 0;
  bool FKeptIndexesValid = false;
  const void* FDestinationsRow = nullptr;
  const void* FDestinationsCurrentRow = nullptr;
  // The values StageRow kept, FStagedItems a row, the collected rows' in
  // the order they were found; FStagedRow the row being changed (-1: none).
  std::vector<std::unique_ptr<TWYVValue>> FStagedValues;
  size_t FStagedItems = 0;
  int64_t FStagedRow = -1;
  bool FRowJustWalked = false;
  // AddedInPlace's finding per SET item (Value null: not of the form).
  struct TInPlaceItem {
    TWYVExprToken* Value = nullptr;
    TWYVColumnReferenceValue* Column = nullptr;
    int64_t Delta = 0;
  };
  std::vector<TInPlaceItem> FInPlaceItems;
  bool FInPlaceFound = false;
  int64_t FValuesAddedInPlace = 0;
  static inline std::atomic<bool> FValuesInPlace{true};
  static inline std::atomic<bool> FWalkedRowsReadBack{false};
};

class TWYVInsertManager : public TWYVDataChangeManager {
 public:
  // The query manager of INSERT ... SELECT (a live result where one can
  // serve) is made here, under the current database.
  TWYVInsertManager(TWYVLocalExprEvaluator& EvaluatorToUse, TWYVExprToken* StatementToUse);
  ~TWYVInsertManager() override;

  TWYVQueryManager* QueryManager() const noexcept { return FQueryManager.get(); }
  // The listed columns (bit i for column i, i < 64) whose values the last
  // INSERT ... SELECT row was built with without making them NULL first
  // (QueryColumnsAssignedWithoutNull); 0 after VALUES rows.
  uint64_t QueryColumnsKept() const noexcept { return FKeptForQuery ? FKeptColumns : 0; }
  // The column list and the VALUES rows prepared, the target bound, and
  // the query manager prepared.
  void Prepare() override;

 protected:
  bool ExecuteRows(TWYVCursorValue& Target) override;

 private:
  bool InsertQueryRows(TWYVCursorValue& Target);
  // Whether the order in which INSERT ... SELECT's rows go into Into can
  // show: a trigger sees them one by one, an identity column numbers them,
  // a foreign key may name a row the same statement inserts earlier, a
  // published table's update log records them in order. Where it cannot,
  // the source is read in its stored order (TWYVQueryExecution::AnyOrder).
  static bool InsertOrderShows(TWYVTableManager& Into);
  // Whether InsertQueryRows may leave the target's primary key to the
  // statement's end (TWYVTableManager::BeginLateKeys, which makes the
  // target's own checks): a live result without WHERE over another table,
  // every select item a stored column of its row (Sources, one for each of
  // the result's columns), and the target's key given once, as the
  // source's one-column primary key of the same type, so its values are
  // distinct and nothing evaluated reads the target while its key misses.
  bool LateKeysFit(std::span<TWYVExprToken* const> Columns, const std::vector<TWYVValue*>& Sources,
                   TWYVLocalCursor& Result, TWYVLocalCursor& Into, TWYVCursorRow& Row);
  void InsertValueRows(TWYVCursorValue& Target);
  // The columns (bit i for Columns[i], i < 64) whose values InsertValueRows
  // assigns without making them NULL first: a value that every VALUES row
  // gives, of a column the row stores as given (DestinationsStoredAsGiven)
  // or a stored character column no identity, default or generation fills,
  // where every value of every row is a parameter or a constant (so no
  // evaluation reads the row) and the table has no defaults (so no default
  // reads it). FKeptPositions marks their positions in the row (bit p; a
  // column at position 64 or beyond is made NULL first).
  uint64_t ColumnsAssignedWithoutNull(std::span<TWYVExprToken* const> Columns,
                                      const std::vector<TWYVValue*>& Destinations, TWYVLocalCursor& Cursor,
                                      TWYVCursorRow& Row);

  // InsertQueryRows' columns (bit i, i < 64) assigned without making them
  // NULL first, by the same rule: a column the row stores as given or a
  // stored character column, whose value is a stored column of the source
  // row of the column's own type (so nothing is evaluated while the new
  // row is built, and a value is written whole, or a text as on a NULL
  // value), in a table without defaults (Defaults: the table has some, and
  // the answer is 0).
  // FKeptPositions marks their positions in the row.
  uint64_t QueryColumnsAssignedWithoutNull(std::span<TWYVExprToken* const> Columns,
                                           const std::vector<TWYVValue*>& Destinations,
                                           const std::vector<TWYVValue*>& Sources, bool Defaults,
                                           TWYVCursorRow& Row);

  // Kept (bit i for Destinations[i], i < Count and 64) less the columns
  // whose value is not among the row's first 64; sets FKeptPositions to
  // the positions of the rest in the row.
  uint64_t KeepPositions(uint64_t Kept, size_t Count, const std::vector<TWYVValue*>& Destinations,
                         TWYVCursorRow& Row);

  std::unique_ptr<TWYVQueryManager> FQueryManager;
  // ColumnsAssignedWithoutNull's (or QueryColumnsAssignedWithoutNull's)
  // last answer and row positions, with the VALUES rows, row and
  // destinations they were found for.
  uint64_t FKeptPositions = 0;
  uint64_t FKeptColumns = 0;
  const TWYVExprToken* FKeptValues = nullptr;
  const TWYVCursorRow* FKeptRow = nullptr;
  std::vector<TWYVValue*> FKeptFor;
  // The answer is QueryColumnsAssignedWithoutNull's, for these source values.
  bool FKeptForQuery = false;
  std::vector<TWYVValue*> FKeptSources;
};

class TWYVUpdateManager : public TWYVDataChangeManager {
 public:
  TWYVUpdateManager(TWYVLocalExprEvaluator& EvaluatorToUse, TWYVExprToken* StatementToUse)
      : TWYVDataChangeManager(EvaluatorToUse, StatementToUse, TWYVDMLPlanKind::Update) {}
  // The SET targets and values, the target and WHERE prepared.
  void Prepare() override;

 protected:
  bool ExecuteRows(TWYVCursorValue& Target) override;
  void StageRow(TWYVCursorValue& Target) override;
};

class TWYVDeleteManager : public TWYVDataChangeManager {
 public:
  TWYVDeleteManager(TWYVLocalExprEvaluator& EvaluatorToUse, TWYVExprToken* StatementToUse)
      : TWYVDataChangeManager(EvaluatorToUse, StatementToUse, TWYVDMLPlanKind::Delete) {}
  // The target and WHERE prepared.
  void Prepare() override;

 protected:
  bool ExecuteRows(TWYVCursorValue& Target) override;
};

}  // namespace wyv
