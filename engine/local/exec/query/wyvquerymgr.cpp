// The query manager: creation, preparation, execution and the result
// cursors (see wyvquerymgr.h). The result decisions and the result table
// are in wyvqueryresult.cpp, the referenced tables in wyvqueryrefs.cpp.
#include "engine/local/exec/query/wyvquerymgr.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <memory>
#include <typeinfo>
#include <utility>

#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/catalog/schema/wyvcatalog.h"
#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/catalog/schema/wyvcolumns.h"
#include "engine/catalog/schema/wyvindex.h"
#include "engine/catalog/schema/wyvindexcolumn.h"
#include "engine/catalog/schema/wyvview.h"
#include "engine/catalog/config/wyvconfig.h"
#include "engine/foundation/managers/wyvdbmgr.h"
#include "engine/foundation/managers/wyvsessionmgr.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/foundation/values/wyvvalue.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/local/exec/cursor/wyvcursorquery.h"
#include "engine/local/exec/cursor/wyvindexedlocalcursor.h"
#include "engine/local/exec/cursor/wyvlocalcursor.h"
#include "engine/local/exec/eval/wyvlocalexprevaluator.h"
#include "engine/local/exec/filters/wyvlocalfilters.h"
#include "engine/local/exec/query/wyvcursorvalue.h"
#include "engine/local/exec/query/wyvquerysteps.h"
#include "engine/local/storage/cursor/wyvcursorcolumns.h"
#include "engine/local/storage/cursor/wyvcursorrow.h"
#include "engine/local/storage/schema/wyvviewmgr.h"
#include "engine/local/storage/schema/wyvvirtualtablemgr.h"
#include "engine/local/storage/services/wyvevaluatorcontext.h"
#include "engine/local/storage/services/wyvviewquerymgr.h"
#include "engine/local/storage/services/wyvlocaldbservices.h"
#include "engine/sql/wyvexprbuilder.h"
#include "engine/sql/wyvtokentree.h"

namespace wyv {

namespace {

constexpr char16_t SQueryValueError[] = u"An error occurred with the %s %s (%s)";
constexpr char16_t SScalarQuery[] = u"A scalar query can only return a single value";

bool HasFromTables(const TWYVExprToken& Query) { return !ClauseItems(Query.OptionalArgument(QueryArgFrom)).empty(); }

// The queries of this thread that are producing their results, innermost
// last (a session is used by one thread at a time).
thread_local std::vector<TWYVQueryManager*> ProducingQueries;

// The last owner number given to a preparation of a query: unique in the
// process (sessions prepare their queries on their own threads), so no two
// preparations meet under one number in a table's kept parts.
std::atomic<uint64_t> LastResultListsOwner{0};

// Whether Expression reads a column that a select list added to the cursor
// (Columns: the cursor's columns before this query adds its own), such as
// the expression columns of a view. Subqueries are not entered.
bool ReadsAddedColumn(TWYVExprToken& Expression, TWYVColumns& Columns) {
  std::vector<TWYVExprToken*> stack{&Expression};
  while (!stack.empty()) {
    TWYVExprToken* node = stack.back();
    stack.pop_back();
    if (node->TokenType() == ttQUERY) continue;
    if (node->TokenType() == ttCOLUMNREF && node->Position() >= 0 && node->Position() < Columns.Count() &&
        Columns.GetColumn(node->Position())->ID() < 0)
      return true;
    if (node->LeftToken() != nullptr) stack.push_back(node->LeftToken());
    if (node->RightToken() != nullptr) stack.push_back(node->RightToken());
    for (int32_t i = 0; i < node->NumArguments(); ++i)
      if (TWYVExprToken* argument = node->Argument(i)) stack.push_back(argument);
  }
  return false;
}

}  // namespace

TWYVQueryManager::TWYVQueryManager(TWYVLocalExprEvaluator& EvaluatorToUse, TWYVExprToken* TokensToUse)
    : TWYVExecutionManager(EvaluatorToUse, TokensToUse), FSteps(&DefaultQuerySteps()) {
  if (FTokens == nullptr) return;
  const TWYVExprToken& query = *FTokens;
  const TWYVExprToken* upper = query.UpperToken();
  const bool mergedInput = SetOperatorOf(&query) != toNONE;
  const bool derived = upper != nullptr && upper->TokenType() == ttTABLEREF;
  const bool correlated = query.TokenOperator() == toCORRELATED;
  const bool uncorrelated = query.TokenOperator() == toUNCORRELATED;
  if (ContainsInputParameters(&query)) {
    if (mergedInput || derived)
      FAlwaysExecuteOnce = true;
    else if (correlated)
      FAlwaysExecute = true;
    else if (uncorrelated)
      FAlwaysExecuteOnce = true;
    else
      FAlwaysExecuteCursor = true;
  } else if (!HasFromTables(query) || correlated) {
    FAlwaysExecute = true;
  }
}

TWYVQueryManager::~TWYVQueryManager() {
  // A view's cursor that served this query's columns outlives it serving
  // the view's own.
  std::vector<TWYVLocalCursor*> selecting;
  selecting.swap(FSelectCursors);
  for (TWYVLocalCursor* cursor : selecting)
    cursor->RemoveSelectQuery(this);
  // Each result cursor still open (a reset detaches it from this query).
  while (!FResultCursors.empty()) {
    TWYVLocalCursor* cursor = FResultCursors.back();
    try {
      cursor->Reset();
    } catch (...) {
      // The cursor logged its failure; the result is freed regardless.
    }
    if (!FResultCursors.empty() && FResultCursors.back() == cursor) FResultCursors.pop_back();
  }
  DestroyParkedCursor();
  FreeResult();
}

bool TWYVQueryManager::IsSubquery() const {
  return FTokens != nullptr &&
         (FTokens->TokenOperator() == toCORRELATED || FTokens->TokenOperator() == toUNCORRELATED);
}

void TWYVQueryManager::SetResultCreated(bool Value) noexcept {
  FResultCreated = Value;
  if (Value) FLastMaxRows = FEndRange;
}

// ---- Preparation ------------------------------------------------------------------------------

void TWYVQueryManager::Prepare() {
  if (FPrepared || FTokens == nullptr) return;
  TWYVExecutionContextScope scope(*this);
  TWYVExprToken& query = *FTokens;
  for (TWYVExprToken* item : ClauseItems(query.OptionalArgument(QueryArgSelectList)))
    if (item != nullptr) FEvaluator.Initialize(item->OptionalArgument(SelectColumnArgExpr));
  if (TWYVExprToken* from = query.OptionalArgument(QueryArgFrom)) {
    FEvaluator.Initialize(from);
    for (TWYVExprToken* table : ClauseItems(from)) {
      if (table == nullptr) continue;
      FEvaluator.BindToken(*table);
      if (auto* reference = TWYVCursorValue::Of(table->Value())) reference->Open();
    }
  }
  for (int32_t place : {QueryArgWhere, QueryArgGroupBy, QueryArgHaving, QueryArgOrderBy, QueryArgNextQuery})
    FEvaluator.Initialize(query.OptionalArgument(place));
  FPrepared = true;
  FResultListsOwner = LastResultListsOwner.fetch_add(1, std::memory_order_relaxed) + 1;
  FKeptRunParameters.reset();
  FReferencedTableManagers.clear();
  OnReferencedTableManager = [this](TWYVQueryManager& Query, TWYVVirtualTableManager& Table) {
    AddReferencedTableManager(Query, Table);
  };
  CollectReferencedTables();
}

bool TWYVQueryManager::HasParameters() {
  const TWYVExprToken* parameters = FTokens != nullptr ? FTokens->OptionalArgument(QueryArgLater) : nullptr;
  return parameters != nullptr && parameters->NumArguments() > 0;
}

void TWYVQueryManager::BindParameters() {
  if (FTokens == nullptr) return;
  for (TWYVExprToken* parameter : ClauseItems(FTokens->OptionalArgument(QueryArgLater)))
    if (parameter != nullptr) FEvaluator.BindToken(*parameter);
}

// ---- Execution ---------------------------------------------------------------------------------

void TWYVQueryManager::EvaluateRange() {
  if (FTokens == nullptr) return;
  for (int32_t i = QueryArgFirstOption; i < FTokens->NumArguments(); ++i) {
    TWYVExprToken* option = FTokens->OptionalArgument(i);
    if (option == nullptr || option->TokenOperator() != toRANGE) continue;
    TWYVExecutionContextScope scope(*this);
    if (TWYVExprToken* start = option->OptionalArgument(0)) {
      FEvaluator.Evaluate(start);
      FStartRange = std::max(1, start->Value()->AsInteger());
    }
    if (TWYVExprToken* end = option->OptionalArgument(1)) {
      FEvaluator.Evaluate(end);
      FEndRange = end->Value()->AsInteger();
    } else {
      FEndRange = -1;
    }
    return;
  }
}

void TWYVQueryManager::ApplyRange(TWYVCursor& Cursor) {
  Cursor.SetSequenceRange(FStartRange, FEndRange == -1 ? INT32_MAX : FEndRange);
}

bool TWYVQueryManager::Execute(const TWYVQueryExecution& Options, std::unique_ptr<TWYVLocalCursor>& ResultCursor,
                               bool& FoundChanges) {
  TWYVExecutionContextScope scope(*this);
  if (Options.GenerateCursor) {
    TWYVExecutionManager::Execute();
    ResultCursor.reset();
  }
  FoundChanges = false;
  FCursorLeftInPlace = false;
  TWYVSessionManager* session = Options.ShowProgress ? Session() : nullptr;
  if (session != nullptr) session->StartProgress();
  const auto endProgress = [&] {
    if (session == nullptr) return;
    session->EndProgress();
    FElapsedTime = session->TotalProgressTime();
    session = nullptr;
  };
  // The cursor this call made is freed again when the call fails.
  const bool ownsCursor = Options.GenerateCursor;
  bool completed = true;
  bool ran = false;
  try {
    if (PrepareResult(Options.GenerateCursor)) {
      ran = true;
      FGenerateExecutionPlan = FWantExecutionPlan && (Options.GenerateCursor || FMergedInputResult);
      if (FGenerateExecutionPlan) [[unlikely]] {
        if (FContinuingResult)
          WriteCachedPlanNote();
        else
          WriteQueryHeader(*FTokens, FMergedInputResult);
      }
      FoundChanges = true;
      FCreatingResult = true;
      ProducingQueries.push_back(this);
      struct TCreating {
        bool& Flag;
        ~TCreating() {
          Flag = false;
          ProducingQueries.pop_back();
        }
      } creating{FCreatingResult};
      if (FLiveResult) {
        if (Options.GenerateCursor) {
          ResultCursor = OpenResultCursor(Options.ResultCursorName, Options.ReadOnlyCursor, LiveIndexed(Options));
          completed = ResultCursor == nullptr || FSteps->OpenLiveSources(*this, *ResultCursor, Options.GenerateCursor);
        } else if (ResultCursor != nullptr) {
          completed = FSteps->ActivateLiveFilter(*this, *ResultCursor, /*WantProgress=*/false);
        }
      } else if (FNamedResultTable == nullptr || FIncludeNamedResultRows) {
        FResultReadAlongIndex = Options.GenerateCursor && Options.IndexedCursor && Options.ReadAlongIndexOnly &&
                                FNamedResultTable == nullptr && !IsSubquery();
        struct TAlongIndex {
          bool& Flag;
          ~TAlongIndex() { Flag = false; }
        } alongIndex{FResultReadAlongIndex};
        completed = FSteps->GenerateResultRows(*this, Options.GenerateCursor);
        if (Options.GenerateCursor)
          ResultCursor = OpenResultCursor(Options.ResultCursorName, Options.ReadOnlyCursor, Options.IndexedCursor);
      }
    } else {
      FGenerateExecutionPlan = false;
      if (Options.GenerateCursor) {
        ResultCursor = OpenResultCursor(Options.ResultCursorName, Options.ReadOnlyCursor,
                                        FLiveResult ? LiveIndexed(Options) : Options.IndexedCursor);
        if (FLiveResult && ResultCursor != nullptr)
          completed = FSteps->OpenLiveSources(*this, *ResultCursor, Options.GenerateCursor);
      } else {
        // The live filter stays as the last run left it over unchanged
        // tables, so the cursor shows the rows it showed then.
        FCursorLeftInPlace =
            Options.LeaveUnchangedCursor && FLiveResult && !FRangedResult && !FParamsResult && ResultCursor != nullptr;
      }
    }
    StoreSourceUpdateCounter();
    if (ResultCursor != nullptr) {
      if (FRangedResult) ApplyRange(*ResultCursor);
      if (!FCursorLeftInPlace) ResultCursor->First();
      FAffectedRowCount = ResultCursor->RowCount();
      CheckScalarResult(*ResultCursor);
      if (FParamsResult) [[unlikely]] {
        AssignIntoParameters(*ResultCursor);
        ResultCursor.reset();
      }
    }
    ++FExecutionCount;
    endProgress();
    if (Options.GenerateCursor && ran && FGenerateExecutionPlan) [[unlikely]]
      WriteQueryFooter(FAffectedRowCount, !completed);
  } catch (...) {
    // A failed run's cursor is destroyed, never parked.
    if (ownsCursor) TWYVLocalCursor::Destroy(ResultCursor.release());
    try {
      endProgress();
    } catch (...) {
      // The run's own failure is the one reported.
    }
    throw;
  }
  return completed;
}

bool TWYVQueryManager::LiveIndexed(const TWYVQueryExecution& Options) const {
  return Options.IndexedCursor && !(Options.AnyOrder && !FLiveOrderedResult && !FRangedResult);
}

void TWYVQueryManager::CheckScalarResult(TWYVCursor& Cursor) {
  if (Cursor.RowCount() < 2 || !IsSubquery()) return;
  const TWYVExprToken* upper = FTokens->UpperToken();
  if (upper == nullptr || upper->TokenType() == ttQUERY) return;
  switch (upper->TokenOperator()) {
    case toDERIVED:
    case toEXISTS:
    case toIN:
    case toNOTIN: return;
    default: break;
  }
  TWYVExprBuilder builder;
  builder.SetIndentationLevel(-1);
  builder.SetIncludeLineBreaks(false);
  builder.BuildQuery(FTokens, /*NoLineBreaks=*/true);
  // A live result's row passes this refusal on (it shows NULL for other
  // failures of its columns).
  throw EWYVQueryRefusal(WYV_ERR_VALUE,
                         FormatPlaceholders(SQueryValueError, {u"query", builder.ExpressionLiteral(), SScalarQuery}));
}

void TWYVQueryManager::AssignIntoParameters(TWYVCursor& Cursor) {
  std::unique_ptr<TWYVCursorRow> row = Cursor.CreateRow(/*CreateComputedColumns=*/true);
  Cursor.GetCurrentRow(*row, /*LockIt=*/false);
  int32_t position = 0;
  for (TWYVExprToken* target : ClauseItems(FTokens->OptionalArgument(QueryArgInto))) {
    ++position;
    if (target == nullptr) continue;
    FEvaluator.Evaluate(target);
    TWYVValue* value = position < row->Values().Count() ? row->Values().Items(position) : nullptr;
    if (value != nullptr && target->Value() != nullptr) target->Value()->Assign(*value);
  }
}

// ---- Result cursors ---------------------------------------------------------------------------------

std::unique_ptr<TWYVLocalCursor> TWYVQueryManager::OpenResultCursor(std::u16string_view ResultCursorName,
                                                                    bool ReadOnlyCursor, bool IndexedCursor) {
  if (FResultTableManager == nullptr) return nullptr;
  if (auto* view = FResultViewCast(FResultTableManager)) [[unlikely]]
    return OpenViewResultCursor(*view, ResultCursorName, ReadOnlyCursor);
  auto* table = FResultTableCast(FResultTableManager);
  if (table == nullptr) return nullptr;
  const bool indexed = IndexedCursor || FRangedResult;
  const bool readOnly = !FLiveResult || ReadOnlyCursor || table->BaseTable().ReadOnly();
  // The cursor an earlier run's holder freed, parked with the table open.
  std::unique_ptr<TWYVLocalCursor> cursor =
      FParkedCursor != nullptr && FLiveResult && indexed ? TakeParkedCursor(*table, ResultCursorName, readOnly) : nullptr;
  if (cursor == nullptr) {
    // The cursor takes this open over (its Reset closes it).
    table->Open(/*OpenReferenced=*/true);
    // A live result shows the same columns of the same table on every run,
    // and so does a result table of this preparation (emptied and filled
    // again, or made anew as another table): its cursors hand their lists
    // on (the table frees them when its files close, so an altered table's
    // are never taken).
    const uint64_t listsOwner = FResultListsOwner;
    try {
      if (indexed)
        cursor = std::make_unique<TWYVIndexedLocalCursor>(*table, ResultCursorName, readOnly, /*OpenExclusive=*/false,
                                                          &TWYVLocalFilterMaker::Shared(), /*Tables=*/nullptr,
                                                          listsOwner);
      else
        cursor = std::make_unique<TWYVLocalCursor>(*table, ResultCursorName, readOnly, /*OpenExclusive=*/false,
                                                   &TWYVLocalFilterMaker::Shared(), /*Tables=*/nullptr, listsOwner);
    } catch (...) {
      try {
        table->Close(/*ForceClose=*/false, /*CloseReferenced=*/true, /*UnlockAfterClose=*/true);
      } catch (...) {
        // The cursor's own failure is the one reported.
      }
      throw;
    }
    cursor->SetQueryManager(this);
  }
  if (FLiveResult) {
    // A plain cursor takes the index for its bookmark and name only.
    if (cursor->GetActiveIndex() < 0 || FLiveOrderedResult) cursor->SetActiveIndex(FLiveIndex);
    cursor->SetConstrained(FWantConstrained);
    // Lists taken over from this query's earlier cursor are already mapped.
    if (!cursor->ListsKept()) MapLiveResultColumns(*cursor);
  } else {
    if (indexed && FResultIndex >= 0) cursor->SetActiveIndex(FResultIndex);
    // Lists taken over from this query's earlier cursor are already mapped.
    if (!cursor->ListsKept()) cursor->MapDefaultTableColumns();
  }
  return cursor;
}

std::unique_ptr<TWYVLocalCursor> TWYVQueryManager::OpenViewResultCursor(TWYVViewManager& View,
                                                                        std::u16string_view ResultCursorName,
                                                                        bool ReadOnlyCursor) {
  // The view's cursor takes this open over (its reset closes the view);
  // a subquery reads it through a plain cursor.
  View.Open(/*OpenReferenced=*/true);
  std::unique_ptr<TWYVCursor> opened;
  try {
    opened = View.OpenCursor(ResultCursorName, ReadOnlyCursor, /*Indexed=*/!IsSubquery());
  } catch (...) {
    try {
      View.Close(/*ForceClose=*/false, /*CloseReferenced=*/true, /*UnlockAfterClose=*/true);
    } catch (...) {
      // The cursor's own failure is the one reported.
    }
    throw;
  }
  if (opened == nullptr) {
    View.Close(/*ForceClose=*/false, /*CloseReferenced=*/true, /*UnlockAfterClose=*/true);
    return nullptr;
  }
  auto* local = dynamic_cast<TWYVLocalCursor*>(opened.get());
  if (local == nullptr) return nullptr;
  opened.release();
  std::unique_ptr<TWYVLocalCursor> cursor(local);
  // A live view's columns and indexes are its table's: this query's
  // select list and order apply to the view's cursor as to the table's.
  MapLiveResultColumns(*cursor);
  auto* viewQuery = dynamic_cast<TWYVQueryManager*>(View.QueryManager());
  if (FLiveOrderedResult && FLiveIndex >= 0 && viewQuery != nullptr) {
    if (viewQuery->LiveResultKind()) {
      cursor->SetActiveIndex(FLiveIndex);
    } else if (TWYVIndex* index = View.View().Indexes()->GetIndex(FLiveIndex)) {
      // The view's result table holds the view's indexes under their own
      // names, among others of its own.
      TWYVIndexes* own = cursor->TableManager().BaseTable().Indexes();
      for (int32_t i = 0; own != nullptr && i < own->Count(); ++i)
        if (SameTextCaseInsensitive(own->GetIndex(i)->GetName(), index->GetName())) {
          cursor->SetActiveIndex(i);
          break;
        }
    }
  }
  // A constrained view over views checks the conditions of every layer.
  if (FWantConstrained) cursor->SetConstrained(true);
  return cursor;
}

void TWYVQueryManager::MapLiveResultColumns(TWYVLocalCursor& Cursor) {
  TWYVColumns& columns = Cursor.Columns();
  TWYVCursorColumns& cursorColumns = Cursor.CursorColumns();
  if (TWYVCatalog* catalog = Catalog()) {
    if (TWYVConfig* config = catalog->Config()) {
      columns.SetParser(config->Parser());
      columns.SetValidater(config->Validater());
      columns.SetBuilder(config->Builder());
    }
  }
  cursorColumns.Clear();
  // A cursor bound to this query asks it for its generated values; a view's
  // cursor asks the view's query for the view's and this query (its select
  // query) for this query's.
  const bool ownCursor = Cursor.QueryManager() == this;
  FLiveColumnItems.clear();
  int32_t lowest = 0;
  for (int32_t i = 0; i < columns.Count(); ++i) lowest = std::min(lowest, columns.GetColumn(i)->ID());
  int32_t nextID = std::min(-1, lowest - 1);
  TWYVExprToken* from = FTokens->OptionalArgument(QueryArgFrom);
  TWYVExprToken* first = from != nullptr ? from->OptionalArgument(0) : nullptr;
  auto* reference = first != nullptr ? TWYVCursorValue::Of(first->Value()) : nullptr;
  TWYVVirtualTable* table = nullptr;
  if (reference != nullptr && reference->Cursor() != nullptr)
    table = reference->Cursor()->TableManager().VirtualTable();
  for (TWYVExprToken* item : ClauseItems(FTokens->OptionalArgument(QueryArgSelectList))) {
    if (item == nullptr || item->Hidden()) continue;
    TWYVExprToken* expression = item->OptionalArgument(SelectColumnArgExpr);
    TWYVColumn* target = nullptr;
    if (expression != nullptr && expression->TokenType() == ttCOLUMNREF && expression->Position() >= 0 &&
        expression->Position() < columns.Count()) {
      target = columns.GetColumn(expression->Position());
      if (target->ID() > 0) {
        target->SetDescription(item->CorrelationDescription());
        const std::u16string database =
            first != nullptr && !first->DatabaseName().empty() ? first->DatabaseName() : std::u16string();
        const std::u16string schema = first != nullptr ? first->SourceName() : std::u16string();
        std::u16string origin;
        for (const std::u16string& part : {database, schema, first != nullptr ? first->Name() : std::u16string(),
                                           target->GetName()})
          if (!part.empty()) origin += (origin.empty() ? u"" : u".") + part;
        target->SetOrigin(origin);
        SetOriginConstraintInfo(*target, table, target->GetName());
      }
    } else if (expression != nullptr) {
      std::unique_ptr<TWYVConfigObject> made = columns.GetNewObject();
      auto* column = static_cast<TWYVColumn*>(made.get());
      column->SetName(u"__Column" + IntegerToString(nextID));
      column->SetDataType(item->DataType());
      column->SetSubType(item->SubType());
      column->SetLength(item->Length());
      column->SetScale(item->Scale());
      column->SetCollation(item->Collation());
      TWYVExprBuilder builder;
      builder.SetIndentationLevel(-1);
      builder.SetIncludeLineBreaks(false);
      builder.BuildExpr(expression);
      const std::u16string text = builder.ExpressionLiteral();
      // A column of a view's select list has no name in the cursor's own
      // columns: an expression over one is evaluated from its tree.
      if (ContainsUDF(expression) || RefersToJoinedTables(expression) || ContainsQuery(expression) ||
          !ContainsColumnReference(expression) || ReadsAddedColumn(*expression, columns)) {
        column->SetGenerated(true);
        column->SetGenerateExpression(text);
      } else {
        column->SetComputed(true);
        column->SetComputeExpression(text);
        item->SetName(text);
      }
      target = static_cast<TWYVColumn*>(columns.Add(std::move(made)));
      target->SetID(nextID--);
      if (target->Generated()) FLiveColumnItems.emplace_back(target->ID(), expression);
    }
    if (target == nullptr) continue;
    auto mapped = std::make_unique<TWYVCursorColumn>();
    mapped->SetName(item->CorrelationName());
    mapped->SetSourceColumn(target);
    mapped->SetDescription(target->Description());
    cursorColumns.Add(std::move(mapped));
  }
  // The added columns take their places in the cursor's row buffers.
  columns.SetupColumnInformation();
  Cursor.ColumnsChanged();
  if (!ownCursor && !FLiveColumnItems.empty()) Cursor.AddSelectQuery(this);
  cursorColumns.Validate();
}

// ---- Parked result cursor ---------------------------------------------------------------------------

bool TWYVQueryManager::KeepResultCursor(TWYVLocalCursor& Cursor) noexcept {
  // Only the statement's own live result over a table, of this preparation
  // (its lists' owner), with the active index a new cursor gets, while no
  // run is producing and none is parked: a run's result handed out and
  // freed again before the next run.
  if (FParkedCursor != nullptr || !FLiveResult || !FPrepared || FCreatingResult || FRangedResult || IsViewQuery() ||
      FTokens == nullptr || FTokens->UpperToken() != nullptr || Cursor.QueryManager() != this ||
      FResultListsOwner == 0 || Cursor.ListsOwner() != FResultListsOwner ||
      typeid(Cursor) != typeid(TWYVIndexedLocalCursor) || FResultTableManager == nullptr ||
      static_cast<TWYVVirtualTableManager*>(&Cursor.TableManager()) != FResultTableManager ||
      Cursor.GetActiveIndex() != FLiveIndex)
    return false;
  if (!Cursor.Park()) return false;
  FParkedCursor = &Cursor;
  return true;
}

std::unique_ptr<TWYVLocalCursor> TWYVQueryManager::TakeParkedCursor(TWYVTableManager& Table, std::u16string_view Name,
                                                                    bool ReadOnly) noexcept {
  TWYVLocalCursor* parked = std::exchange(FParkedCursor, nullptr);
  if (parked == nullptr) return nullptr;
  if (&parked->TableManager() != &Table || parked->ListsOwner() != FResultListsOwner || parked->Name() != Name ||
      parked->ReadOnly() != ReadOnly) {
    TWYVLocalCursor::Destroy(parked);
    return nullptr;
  }
  try {
    parked->Unpark(this);
  } catch (...) {
    // A new cursor is made instead (and reports what fails again).
    TWYVLocalCursor::Destroy(parked);
    return nullptr;
  }
  return std::unique_ptr<TWYVLocalCursor>(parked);
}

void TWYVQueryManager::DestroyParkedCursor() noexcept {
  TWYVLocalCursor::Destroy(std::exchange(FParkedCursor, nullptr));
}

// ---- Cursor query ------------------------------------------------------------------------------------

void TWYVQueryManager::ResultCursorAttached(TWYVLocalCursor* Cursor) {
  if (Cursor != nullptr && std::find(FResultCursors.begin(), FResultCursors.end(), Cursor) == FResultCursors.end())
    FResultCursors.push_back(Cursor);
}

void TWYVQueryManager::ResultCursorDetached(TWYVLocalCursor* Cursor) {
  const auto found = std::find(FResultCursors.begin(), FResultCursors.end(), Cursor);
  if (found != FResultCursors.end()) FResultCursors.erase(found);
}

bool TWYVQueryManager::ResultRefreshNeeded(TWYVLocalCursor& Asking) {
  if (!FLiveResult) return false;
  // The asking cursor has checked its own table under the read lock it
  // holds now: that lock is its to release.
  return SourcesChangedBeside(&Asking.TableManager());
}

void TWYVQueryManager::SetActiveRow(TWYVCursorRow* Row) {
  if (Row == nullptr || FTokens == nullptr) return;
  TWYVExprToken* from = FTokens->OptionalArgument(QueryArgFrom);
  TWYVExprToken* first = from != nullptr ? from->OptionalArgument(0) : nullptr;
  auto* reference = first != nullptr ? TWYVCursorValue::Of(first->Value()) : nullptr;
  if (reference == nullptr || reference->ActiveRow() == nullptr) return;
  if (&reference->ActiveRow()->Cursor() == &Row->Cursor()) return;
  reference->ActiveRow()->Values().Assign(Row->Values());
}

bool TWYVQueryManager::EvaluateLiveColumn(TWYVColumn& Column, TWYVRowValues& RowValues, TWYVValue& Target) {
  if (!FLiveResult) return false;
  TWYVExprToken* expression = nullptr;
  for (const auto& [id, item] : FLiveColumnItems)
    if (id == Column.ID()) expression = item;
  if (expression == nullptr) return false;
  TWYVEvaluatorContext context;
  context.Assign(*FContext);
  context.CurrentRowValues = &RowValues;
  if (FResultTableManager != nullptr) context.CurrentTable = FResultTableManager->VirtualTable();
  struct TPushed {
    TWYVLocalExprEvaluator& Evaluator;
    std::unique_ptr<TWYVEvaluatorContext> Previous;
    ~TPushed() { Evaluator.PopContext(std::move(Previous)); }
  } pushed{FEvaluator, FEvaluator.PushContext(context)};
  FEvaluator.Evaluate(expression);
  TWYVValue* result = expression->Value();
  if (result == nullptr || result->Null())
    Target.SetNull(true);
  else
    Target.Assign(*result);
  return true;
}

void TWYVQueryManager::SelectCursorAttached(TWYVLocalCursor* Cursor) {
  if (std::find(FSelectCursors.begin(), FSelectCursors.end(), Cursor) == FSelectCursors.end())
    FSelectCursors.push_back(Cursor);
}

void TWYVQueryManager::SelectCursorDetached(TWYVLocalCursor* Cursor) {
  std::erase(FSelectCursors, Cursor);
}

int64_t TWYVQueryManager::ResultRowKey() { return FSteps->ResultRowKey(*this); }

TWYVQueryManager* TWYVQueryManager::Producing() noexcept {
  return ProducingQueries.empty() ? nullptr : ProducingQueries.back();
}

}  // namespace wyv
