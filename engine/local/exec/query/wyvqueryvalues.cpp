// The query layer's values for the evaluator (see wyvqueryvalues.h).
#include "engine/local/exec/query/wyvqueryvalues.h"

#include <cstdint>
#include <utility>

#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/foundation/values/wyvcontainedvalue.h"
#include "engine/local/exec/cursor/wyvlocalcursor.h"
#include "engine/local/exec/query/wyvcursorvalue.h"
#include "engine/local/exec/query/wyvquerymgr.h"
#include "engine/local/storage/cursor/wyvcursorcolumns.h"
#include "engine/local/storage/cursor/wyvcursorrow.h"
#include "engine/local/storage/services/wyvlocalsessionservices.h"
#include "engine/local/storage/services/wyvoperationrefusal.h"
#include "engine/sql/wyvtokentree.h"

namespace wyv {

namespace {
// Counted per thread: a caller of FirstRowsKeptUnread sees only the reads saved on its own thread.
thread_local int64_t FirstRowsKept = 0;
}  // namespace

// ---- Factory ------------------------------------------------------------------------------------

std::unique_ptr<TWYVValue> TWYVQueryValueFactory::CreateValue(TWYVLocalExprEvaluator& Evaluator,
                                                              TWYVExprToken& Token) {
  switch (Token.TokenType()) {
    case ttTABLEREF: return std::make_unique<TWYVCursorValue>(Evaluator, Evaluator.CharacterSet(), Token);
    case ttQUERY:
      if (SetOperatorOf(&Token) != toNONE)
        return std::make_unique<TWYVQueryManagerValue>(Evaluator, Evaluator.CharacterSet(), Token);
      return std::make_unique<TWYVQueryValue>(Evaluator, Evaluator.CharacterSet(), Token);
    default: return nullptr;
  }
}

void TWYVQueryValueFactory::PrepareQuery(TWYVLocalExprEvaluator& /*Evaluator*/, TWYVExprToken& Token) {
  // The cast also matches TWYVQueryValue, which derives from this class. A token without a value,
  // or with another kind of value, is left alone.
  if (auto* value = dynamic_cast<TWYVQueryManagerValue*>(Token.Value())) value->Prepare();
}

// The returned values belong to the reference's active row, so they are valid only as long as that
// row is. Null means the token holds no table reference value or has no active row.
TWYVValues* TWYVQueryValueFactory::ActiveRowValues(TWYVLocalExprEvaluator& /*Evaluator*/,
                                                   TWYVExprToken& TableReference) {
  auto* reference = TWYVCursorValue::Of(TableReference.Value());
  if (reference == nullptr || reference->ActiveRow() == nullptr) return nullptr;
  return &reference->ActiveRow()->Values();
}

void TWYVQueryValueFactory::ExecuteQueryIntoTable(TWYVLocalExprEvaluator& Evaluator, TWYVExprToken& Query,
                                                  TWYVBaseTable& Table, bool IncludeRows) {
  // The query's cursors and values go with the run: the new table and its
  // sources are free again afterwards.
  struct TReset {
    TWYVLocalExprEvaluator& Evaluator;
    TWYVExprToken& Query;
    ~TReset() {
      try {
        Evaluator.Reset(&Query);
      } catch (...) {
        // Freeing values does not fail; nothing may escape here.
      }
    }
  } reset{Evaluator, Query};
  // Declared after the guard above, so the manager is destroyed before the guard resets the
  // query's values. The named table has to be set before Prepare and Execute so that the rows go
  // into it.
  TWYVQueryManager manager(Evaluator, &Query);
  manager.SetNamedResultTable(&Table, IncludeRows);
  manager.Prepare();
  std::unique_ptr<TWYVLocalCursor> none;
  bool foundChanges = false;
  manager.Execute(TWYVQueryExecution{}, none, foundChanges);
}

// Asks the manager whose production is running now, whichever evaluator calls; outside a
// production the key is 0.
int64_t TWYVQueryValueFactory::ResultRowKey(TWYVLocalExprEvaluator& /*Evaluator*/) {
  TWYVQueryManager* producing = TWYVQueryManager::Producing();
  return producing != nullptr ? producing->ResultRowKey() : 0;
}

// ---- The value of a nested query ------------------------------------------------------------------

TWYVQueryManagerValue::TWYVQueryManagerValue(TWYVLocalExprEvaluator& EvaluatorToUse, int32_t CharacterSetToUse,
                                             TWYVExprToken& TokensToUse)
    : TWYVReferenceValue(CharacterSetToUse),
      FEvaluator(EvaluatorToUse),
      FTokens(TokensToUse),
      FQueryManager(std::make_unique<TWYVQueryManager>(EvaluatorToUse, &TokensToUse)),
      FNoValue(std::make_unique<TWYVContainedValue>(CharacterSetToUse)) {
  // Only asks for a live result. Whether the query got one is read later from LiveResultKind().
  FQueryManager->SetWantLiveResult(true);
  SetDataType(TokensToUse.DataType());
  SetSubType(TokensToUse.SubType());
  SetScale(TokensToUse.Scale());
  SetCollation(TokensToUse.Collation());
}

TWYVQueryManagerValue::~TWYVQueryManagerValue() = default;

// The flag is set only after Prepare succeeds, so a call that throws is tried again next time.
// Execute can therefore call this on every run.
void TWYVQueryManagerValue::Prepare() {
  if (FPrepared) return;
  FQueryManager->Prepare();
  FPrepared = true;
}

bool TWYVQueryManagerValue::Execute() {
  Prepare();
  std::unique_ptr<TWYVLocalCursor> none;
  bool foundChanges = false;
  return FQueryManager->Execute(TWYVQueryExecution{}, none, foundChanges);
}

// Set to NULL on each call because callers get a writable reference to the shared object.
// TWYVQueryValue falls back to this when it has no row to show.
TWYVValue& TWYVQueryManagerValue::GetReferencedValue() {
  FNoValue->SetNull(true);
  return *FNoValue;
}

// ---- A subquery read through its result cursor -------------------------------------------------------

TWYVQueryValue::~TWYVQueryValue() {
  FSubQueryValues.reset();
  FSubQueryColumns.reset();
  FResultCursorRow.reset();
  FResultCursor.reset();
}

// Takes one of three ways: the first run makes the cursor and its row buffer, a live result runs
// again on the same cursor, and any other result refreshes the cursor. Unless the cursor was left
// in place, the row buffer is then loaded from the current row.
bool TWYVQueryValue::Execute() {
  Prepare();
  bool completed = true;
  bool foundChanges = false;
  // Cleared until this run loads the row again (a failing run leaves it so).
  const bool rowLoaded = std::exchange(FFirstRowLoaded, false);
  if (FResultCursor == nullptr) {
    TWYVQueryExecution run;
    run.GenerateCursor = true;
    run.ResultCursorName = FTokens.Name();
    run.ReadOnlyCursor = true;
    completed = FQueryManager->Execute(run, FResultCursor, foundChanges);
    if (FResultCursor != nullptr) FResultCursorRow = FResultCursor->CreateRow(/*CreateComputedColumns=*/true);
  } else if (FQueryManager->LiveResultKind()) {
    TWYVQueryExecution run;
    // The cursor may stay as it is only if the buffer already holds its first row. After a failed
    // run rowLoaded is false, so the row is read again even when nothing has changed.
    run.LeaveUnchangedCursor = rowLoaded;
    completed = FQueryManager->Execute(run, FResultCursor, foundChanges);
    if (FQueryManager->CursorLeftInPlace()) {
      // The row buffer holds the first row of rows that did not change.
      FFirstRowLoaded = true;
      ++FirstRowsKept;
      return completed;
    }
  } else {
    // The cursor's manual refresh asks the result table's manager, which
    // runs the query (once) when its policy or a source says so; the cursor
    // then reads the new rows. The scalar check follows on those rows.
    FResultCursor->Refresh();
    FResultCursor->First();
    // Has to follow Refresh and First, so that the check sees the new rows from their start.
    FQueryManager->CheckScalarResult(*FResultCursor);
  }
  if (FResultCursor != nullptr && FResultCursorRow != nullptr) {
    FResultCursor->GetCurrentRow(*FResultCursorRow, /*LockIt=*/false);
    FFirstRowLoaded = true;
  }
  return completed;
}

int64_t TWYVQueryValue::FirstRowsKeptUnread() noexcept { return FirstRowsKept; }

// Built once, on first use; later calls return at once. It runs the subquery if there is no cursor
// yet, and raises an error if there is still none afterwards.
void TWYVQueryValue::CreateSubQueryColumns() {
  if (FSubQueryValues != nullptr) return;
  if (FResultCursor == nullptr) Execute();
  if (FResultCursor == nullptr) RaiseSessionOperationUnavailable(u"A subquery without a result");
  // The cursor shows exactly the non-hidden select items, in order.
  TWYVCursorColumns& columns = FResultCursor->CursorColumns();
  auto mapped = std::make_unique<TWYVMappedCursorColumns>(columns);
  for (int32_t i = 0; i < columns.Count(); ++i) mapped->Add(columns.Objects(i));
  FSubQueryValues = std::make_unique<TWYVContainedCursorColumnValues>(*mapped);
  // Moving the unique_ptr hands over ownership but leaves the columns object where it is, so the
  // values built on it above stay valid.
  FSubQueryColumns = std::move(mapped);
}

// Null until a run has made the cursor; this value keeps ownership of it.
TWYVCursor* TWYVQueryValue::SubqueryResultCursor() { return FResultCursor.get(); }

// Returns the values that LocateSubqueryValues searches for, one for each result column. A caller
// has to fill them in before it calls that method.
TWYVValues& TWYVQueryValue::MapSubQueryColumns() {
  CreateSubQueryColumns();
  return *FSubQueryValues;
}

bool TWYVQueryValue::LocateSubqueryValues(bool CaseInsensitive, int32_t PartialLength) {
  CreateSubQueryColumns();
  return FResultCursor->Locate(*FSubQueryColumns, *FSubQueryValues, PartialLength, CaseInsensitive);
}

// A subquery with no rows reads as NULL: a row number of 0 means the buffer holds no row. The same
// goes for a subquery that has not run or shows no columns.
TWYVValue& TWYVQueryValue::GetReferencedValue() {
  if (FResultCursor == nullptr || FResultCursorRow == nullptr || FResultCursorRow->Number() == 0 ||
      FResultCursor->CursorColumns().Count() == 0)
    return TWYVQueryManagerValue::GetReferencedValue();
  // Row values are indexed by the position of the source column, not by the place in the cursor.
  // If the first cursor column comes from the source column at position 3, the value is Items(3).
  TWYVColumn* first = FResultCursor->CursorColumns().GetCursorColumn(0)->SourceColumn();
  TWYVValue* value = first != nullptr ? FResultCursorRow->Values().Items(first->Position()) : nullptr;
  return value != nullptr ? *value : TWYVQueryManagerValue::GetReferencedValue();
}

}  // namespace wyv
