// The production of a query's result rows shared by the sources that make
// each kind of result (wyvqueryrows.cpp drives them; wyvquerygroups.cpp,
// wyvquerydistinct.cpp and wyvqueryordered.cpp make the grouped, the
// distinct and merged, and the plain results): the production's working
// row and source walk, the select-item helpers and the productions
// themselves. Internal to engine/local/exec/query.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "engine/foundation/managers/wyvsessionmgr.h"
#include "engine/foundation/wyvradixpass.h"
#include "engine/foundation/values/wyvreferencevalue.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/values/wyvvalue.h"
#include "engine/local/exec/cursor/wyvlocalcursor.h"
#include "engine/local/exec/eval/wyvrowreferencevalues.h"
#include "engine/local/exec/eval/wyvlocalexprevaluator.h"
#include "engine/local/exec/query/wyvcursorvalue.h"
#include "engine/local/exec/query/wyvlocalquerysteps.h"
#include "engine/local/exec/query/wyvquerymgr.h"
#include "engine/local/storage/rows/wyvrowvalue.h"
#include "engine/local/storage/rows/wyvrowvalues.h"
#include "engine/local/storage/table/wyvtablemgr.h"
#include "engine/sql/wyvtokentree.h"

namespace wyv {

// Rows visited between two flushes of the result table's batch.
inline constexpr int64_t ResultFlushRows = 65536;
// Rows inserted between two flushes of the result table's batch, at most:
// until a flush writes them, a batch's rows are held as objects in the
// result's cache (some 230 bytes a row of one integer, whatever the
// cache's budget), and 4,096 of them are about the 1 MiB a result's rows
// are given (ResultRowBufferSize).
inline constexpr int64_t ResultFlushInsertedRows = 4096;

// A production's inserts into Table with each index's keys added through
// its append run (TWYVTableManager::BeginKeyRun): keys that arrive in
// ascending order (the row IDs, an ordered run's keys) fill the last page
// while it stays fetched. Completed false at its end (a failure) leaves no
// append hint; a scope inside a run that was already going leaves it to
// its owner.
struct TKeyRunScope {
  explicit TKeyRunScope(TWYVTableManager& Target) : Table(Target), Owned(Target.BeginKeyRun()) {}
  ~TKeyRunScope() {
    if (Owned) Table.EndKeyRun(Completed);
  }
  TKeyRunScope(const TKeyRunScope&) = delete;
  TKeyRunScope& operator=(const TKeyRunScope&) = delete;
  TWYVTableManager& Table;
  const bool Owned;
  bool Completed = false;
};

[[noreturn]] void RaiseResultNotAvailable(TWYVQueryManager& Query, std::u16string_view What);

TWYVCursorValue* CursorValueOfTable(TWYVExprToken* TableRef);

std::span<TWYVExprToken* const> SelectItems(TWYVQueryManager& Query);

TWYVExprToken* ItemExpression(TWYVExprToken* Item);

bool RefersToSelectItems(TWYVExprToken* Item);

// The select items that refer to other select items, found once before a
// production's rows (a search of each item's tree at every row was 2-3 %
// of a grouping's time).
std::vector<TWYVExprToken*> ItemsReferringToItems(TWYVQueryManager& Query);

bool AmongItems(const std::vector<TWYVExprToken*>& Items, const TWYVExprToken* Item);

// One production of a query's result rows: the working row, the counters
// and the source iteration.
class TResultProduction {
 public:
  TResultProduction(TWYVQueryManager& Query, TWYVTableManager& Table, bool WantProgress)
      : FQuery(Query), FTable(Table), FWantProgress(WantProgress), FRow(Table), FScratch(Table) {
    Register();
  }
  ~TResultProduction();
  TResultProduction(const TResultProduction&) = delete;
  TResultProduction& operator=(const TResultProduction&) = delete;

  TWYVQueryManager& Query() const noexcept { return FQuery; }
  TWYVTableManager& Table() const noexcept { return FTable; }
  TWYVResultRowBuffer& Row() noexcept { return FRow; }
  TWYVResultRowBuffer& Scratch() noexcept { return FScratch; }
  int64_t RowsVisited() const noexcept { return FRowsVisited; }
  // The rows the driver shows once the walk began (its filters applied):
  // what a production that makes a row per source row may expect to make
  // (joins and conditions left to WHERE make more or fewer).
  int64_t DriverRows() const noexcept { return FDriverRows; }
  bool WantProgress() const noexcept { return FWantProgress; }
  bool Continue = true;
  // A distinct production that completed with its row hash usable leaves
  // the hash here: it holds every row of the table, and the merge of the
  // chain's later terms goes on with it instead of reading them all again.
  std::unique_ptr<TWYVResultRowHash> DistinctRows;
  // Set before First by a production that reads each source row once, in
  // any order the walk gives (aggregates, groups, distinct rows): a driver
  // without joins whose query evaluates no subquery or routine in its
  // items, WHERE or GROUP BY (nothing that could read the table between
  // two steps) is walked a stretch of stored images at a time
  // (TWYVCursorValue::SetStretchWalk) until the production ends.
  bool StretchWanted = false;
  // With StretchWanted: a driver whose filters are in effect is walked by
  // stretches too, past the rows its filter bitmap leaves out (a distinct
  // production's or a UNION term's filtered walk; a sparse filter's rows
  // still come through the cursor's step where no stretch holds them).
  bool StretchFiltered = false;
  // Set by a production that holds rows it made back from the table for a
  // while: they go in before each flush of the batch, so the flush writes
  // the rows a row-by-row production would have written.
  std::function<void()> BeforeFlush;

  // The key of the result row being built (aggregates that keep a set of
  // values keep one per key).
  static void SetKey(int64_t Key);

  TWYVCursorValue* Driver() {
    std::span<TWYVExprToken* const> tables = ClauseItems(FQuery.Tokens()->OptionalArgument(QueryArgFrom));
    return tables.empty() ? nullptr : CursorValueOfTable(tables.front());
  }

  // The first source row (the sources opened first unless Opened).
  bool First(bool Opened) {
    if (!Opened) Continue = FQuery.Steps().OpenSources(FQuery, FWantProgress);
    TWYVCursorValue* driver = Driver();
    if (!Continue || driver == nullptr) return false;
    HoldSourceReads();
    const bool has = driver->FirstRow(FWantProgress, Continue);
    if (StretchWanted && has && FStretched == nullptr && ReadsNoTablesPerRow()) {
      driver->SetStretchWalk(true, StretchFiltered);
      FStretched = driver;
    }
    StartCounting(has);
    return has && Continue;
  }
  // The production goes on from the row where an earlier one stopped.
  bool Resume(bool Has) {
    HoldSourceReads();
    StartCounting(Has);
    return Has;
  }
  bool Next() {
    // The driver walked since First or Resume (the join order is settled
    // when the sources open); looked up again only before either ran.
    TWYVCursorValue* driver = FWalked != nullptr ? FWalked : Driver();
    if (!GoesOn()) return false;
    if (!driver->NextRow(FWantProgress, Continue) || !Continue) return false;
    Stepped(driver->Cursor() != nullptr ? driver->Cursor()->RowNumber() : 0);
    return true;
  }
  // The progress report Next makes before each step of the driver: false,
  // Continue false, when the caller asked to stop.
  bool GoesOn() {
    if (!FWantProgress) return true;
    const int32_t percent = PercentDone();
    // The session is asked for once a production, not once a row.
    if (!FSessionKnown) {
      FSession = FQuery.Session();
      FSessionKnown = true;
    }
    if (FSession != nullptr) Continue = FSession->CheckProgressInterval(percent);
    return Continue;
  }
  // A step of the driver to its row Number (made by Next, or by the
  // production itself after GoesOn) counted.
  void Stepped(int32_t Number) {
    if (Number != FDriverRow) {
      FDriverRow = Number;
      ++FDriverVisited;
    }
    ++FRowsVisited;
  }
  // The driver walked in stretches (StretchWanted), else null.
  TWYVCursorValue* Stretched() const noexcept { return FStretched; }
  // After each inserted or updated row: the batch is flushed once
  // ResultFlushInsertedRows rows were inserted or ResultFlushRows rows
  // visited since the last flush, so that the new rows it holds as objects
  // stay few whatever share of the visited rows goes in (an updated row is
  // one the batch holds already).
  void Written(bool Inserted = true) { WrittenAt(FRowsVisited, Inserted); }
  // The same for a row held back since Visited rows had been visited.
  void WrittenAt(int64_t Visited, bool Inserted = true) {
    if (Inserted) ++FWrittenSinceFlush;
    if (FWrittenSinceFlush >= ResultFlushInsertedRows || Visited - FLastFlush >= ResultFlushRows) {
      FLastFlush = std::max(FLastFlush, Visited);
      FWrittenSinceFlush = 0;
      FlushBatch();
    }
  }

  // Each select item evaluated into its value (Filter chooses the items).
  template <typename TFilter>
  void EvaluateItems(TFilter&& Filter) {
    TWYVLocalExprEvaluator& evaluator = FQuery.Evaluator();
    TWYVRowsetRowValues& values = FRow.Values();
    int32_t position = 0;
    for (TWYVExprToken* item : SelectItems(FQuery)) {
      ++position;
      TWYVExprToken* expression = ItemExpression(item);
      if (expression == nullptr || position >= values.Count() || !Filter(item)) continue;
      EvaluateItem(evaluator, *expression, position, *values.Items(position));
    }
  }
  // One select item's Expression evaluated into Target, its value at
  // Position of the result row.
  void EvaluateItem(TWYVLocalExprEvaluator& Evaluator, TWYVExprToken& Expression, int32_t Position,
                    TWYVValue& Target) {
    Evaluator.Evaluate(&Expression);
    TWYVValue* value = Expression.Value();
    if (value == nullptr) return;
    TWYVValue& source = ItemSource(Position, *value);
    if (!TWYVStaticRowValue::CopyStoredNumber(Target, source)) Target.Assign(source);
  }
  // A fresh row with every select item's value. From the second row on,
  // an item that is a stored column of a table read, of the result
  // column's own stored form, is copied from that table's row in place
  // (see CopyItemsInPlace); every other item is evaluated as before.
  void InitializeResultRow() {
    FRow.Empty();
    if (FItemPlan == TItemPlan::InPlace) return CopyItemsInPlace();
    EvaluateItems([](TWYVExprToken*) { return true; });
    if (FItemPlan == TItemPlan::Unknown) PlanItemsInPlace();
  }

 private:
  // The production entered into this thread's running productions.
  void Register();
  // One FROM table, and no subquery or routine call in the select items,
  // WHERE or GROUP BY.
  bool ReadsNoTablesPerRow();

  // Every source table's read held to the production's end: the walk of
  // the driver and each joined table's lookups then take no lock and read
  // no file header per row (TWYVTableManager::BeginReadHold).
  void HoldSourceReads() {
    for (TWYVExprToken* source : ClauseItems(FQuery.Tokens()->OptionalArgument(QueryArgFrom))) {
      TWYVCursorValue* reference = CursorValueOfTable(source);
      TWYVLocalCursor* cursor = reference != nullptr ? reference->Cursor() : nullptr;
      if (cursor == nullptr) continue;
      TWYVTableManager* table = &cursor->TableManager();
      if (std::find(FHeldReads.begin(), FHeldReads.end(), table) != FHeldReads.end()) continue;
      FHeldReads.reserve(FHeldReads.size() + 1);
      table->BeginReadHold();
      FHeldReads.push_back(table);
    }
  }

  // What an item's value is copied from: a column reference's referenced
  // value itself when it is of the reference's own scalar type (the copy
  // then reads the same number; through the reference, the NULL test and
  // the read would each look the row up again), else Value.
  TWYVValue& ItemSource(int32_t Position, TWYVValue& Value) {
    if (size_t(Position) >= FItemValues.size()) FItemValues.resize(size_t(Position) + 1);
    TItemValue& seen = FItemValues[size_t(Position)];
    if (seen.Value != &Value) {
      seen.Value = &Value;
      seen.Reference = DirectScalarType(Value.DataType()) ? dynamic_cast<TWYVReferenceValue*>(&Value) : nullptr;
    }
    if (seen.Reference == nullptr) return Value;
    TWYVValue& referenced = seen.Reference->GetReferencedValue();
    return referenced.DataType() == Value.DataType() ? referenced : Value;
  }
  // Types whose copy (TWYVValue::AssignSameScalar) reads only the number
  // and the NULL flag of its source.
  static bool DirectScalarType(int32_t DataType) noexcept {
    return DataType == tcDecimal || IsUnchangedScalarType(DataType);
  }

  // The driver's rows visited in percent of its rows (0 without rows).
  int32_t PercentOf(int64_t Visited) const noexcept {
    return FDriverRows > 0 ? int32_t(std::lround(double(Visited) / double(FDriverRows) * 100.0)) : 0;
  }
  // PercentOf(FDriverVisited), worked out again only where it changes (a
  // division and a rounding per row were a fifth of a folded COUNT's
  // time): the percent never falls as the count grows, so it stays the same
  // from the count it was worked out at up to the first count whose
  // percent differs.
  int32_t PercentDone() noexcept {
    if (FDriverVisited >= FPercentFrom && FDriverVisited < FPercentUntil) return FPercent;
    FPercent = PercentOf(FDriverVisited);
    FPercentFrom = FDriverVisited;
    if (FDriverRows <= 0) {
      FPercentUntil = INT64_MAX;
      return FPercent;
    }
    int64_t next = std::max<int64_t>(
        FDriverVisited + 1, int64_t((double(FPercent) + 0.5) * double(FDriverRows) / 100.0) - 1);
    while (next > FDriverVisited + 1 && PercentOf(next - 1) != FPercent) --next;
    while (PercentOf(next) == FPercent) ++next;
    FPercentUntil = next;
    return FPercent;
  }

  // The held rows (BeforeFlush), then the result table's batch, written.
  void FlushBatch();

  // After the first row's items were evaluated: the items whose value is
  // a plain column reference that evaluating does not compute (a stored
  // column of a table read, of the result value's type) are noted to be
  // copied in place; the plan is taken when there is one.
  void PlanItemsInPlace();
  // The items of one row in their order: a noted column copied from its
  // table's row where the number or text copy takes it (the same bytes,
  // flags and marks as Assign leaves), any other item, and a column those
  // copies do not take (NULL, another stored form, no row), the way
  // EvaluateItems takes it.
  void CopyItemsInPlace();

  void StartCounting(bool Has) {
    FPercentUntil = 0;
    TWYVCursorValue* driver = Driver();
    FWalked = driver;
    TWYVLocalCursor* cursor = driver != nullptr ? driver->Cursor() : nullptr;
    FDriverRows = cursor != nullptr ? cursor->RowCount() : 0;
    FDriverVisited = Has ? 1 : 0;
    FDriverRow = Has && cursor != nullptr ? cursor->RowNumber() : 0;
    FRowsVisited = Has ? 1 : 0;
  }

  TWYVQueryManager& FQuery;
  TWYVTableManager& FTable;
  bool FWantProgress;
  TWYVResultRowBuffer FRow;
  TWYVResultRowBuffer FScratch;
  int64_t FRowsVisited = 0;
  int64_t FDriverVisited = 0;
  int64_t FDriverRows = 0;
  int32_t FDriverRow = 0;
  int64_t FLastFlush = 0;
  int64_t FWrittenSinceFlush = 0;
  // PercentDone's percent and the counts it holds for, [From, Until).
  int32_t FPercent = 0;
  int64_t FPercentFrom = 0;
  int64_t FPercentUntil = 0;
  std::vector<TWYVTableManager*> FHeldReads;
  struct TItemValue {
    TWYVValue* Value = nullptr;
    TWYVReferenceValue* Reference = nullptr;
  };
  std::vector<TItemValue> FItemValues;
  // InitializeResultRow's way with the items: not yet decided, each item
  // evaluated, or the plan below.
  enum class TItemPlan : uint8_t { Unknown, Evaluated, InPlace };
  TItemPlan FItemPlan = TItemPlan::Unknown;
  struct TItemCopy {
    TWYVExprToken* Expression;         // the item's expression
    int32_t Position;                  // its value in the result row
    TWYVColumnReferenceValue* Column;  // its column reference, or null: evaluated
  };
  std::vector<TItemCopy> FItemCopies;
  TWYVSessionManager* FSession = nullptr;
  bool FSessionKnown = false;
  TWYVCursorValue* FWalked = nullptr;
  // The driver walked in stretches (StretchWanted), set back at the end.
  TWYVCursorValue* FStretched = nullptr;
};

// The result's ORDER BY index made the index it is read along, when it has one.
void UseOrderIndex(TResultProduction& P);

// Removes every row equal to an earlier row (DISTINCT over a result that
// was produced without removing them).
void RemoveDuplicateRows(TWYVTableManager& Table);

// The productions, one per kind of result.
void ProduceNoTable(TResultProduction& P);
void ProduceGroups(TResultProduction& P);
// COUNT(*) of the one table from its cursor's row count; MIN or MAX of an
// indexed column from the one row a filter on that index leaves.
void ProduceFunctionRow(TResultProduction& P);
// Every source row that passes WHERE folded into the one aggregate row
// (the sources opened first unless Opened).
void ProduceAggregateRow(TResultProduction& P, bool Opened);
void ProduceDistinct(TResultProduction& P);
void ProducePlain(TResultProduction& P);
// The rows of a UNION [ALL] term inserted straight into the result of the
// chain's first query (see TWYVMergeTarget).
void ProduceMerged(TResultProduction& P, TWYVMergeTarget& Merge);

}  // namespace wyv
