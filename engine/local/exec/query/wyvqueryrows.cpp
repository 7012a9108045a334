// The result rows of a query (see wyvlocalquerysteps.h and the "Query steps" notes of engine/local/exec/README.md):
// the production that makes them, which hands each kind of result to its
// own source (wyvquerygroups.cpp, wyvquerydistinct.cpp, wyvqueryordered.cpp;
// the row buffers and the row hash are in wyvqueryrowhash.cpp).
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/catalog/schema/wyvcolumnformat.h"
#include "engine/catalog/schema/wyvcolumns.h"
#include "engine/catalog/schema/wyvindex.h"
#include "engine/catalog/schema/wyvindexcolumn.h"
#include "engine/foundation/managers/wyvsessionmgr.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/foundation/values/wyvreferencevalue.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/values/wyvvalue.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/local/exec/cursor/wyvlocalcursor.h"
#include "engine/local/exec/eval/wyvlocalexprevaluator.h"
#include "engine/local/exec/filters/wyvcursorfilters.h"
#include "engine/local/exec/query/wyvcursorvalue.h"
#include "engine/local/exec/query/wyvlocalquerysteps.h"
#include "engine/local/exec/query/wyvqueryproduction.h"
#include "engine/local/exec/query/wyvquerymgr.h"
#include "engine/local/storage/index/wyvindexkeydef.h"
#include "engine/local/storage/index/wyvindexkeyvalues.h"
#include "engine/local/storage/index/wyvindexnav.h"
#include "engine/local/storage/rows/wyvrowvalue.h"
#include "engine/local/storage/rows/wyvrowvalues.h"
#include "engine/local/storage/services/wyvevaluatorcontext.h"
#include "engine/local/storage/table/wyvtablemgr.h"
#include "engine/sql/wyvtokentree.h"
#include "platform/wyvprefetch.h"
namespace wyv {

namespace {

constexpr char16_t SResultNotAvailable[] = u"An error occurred with the %s %s (%s is not available in this engine)";

// The productions running on this thread, innermost last (a subquery's
// runs inside its enclosing query's).
struct TActiveProduction {
  TWYVQueryManager* Query;
  int64_t Key;
};
thread_local std::vector<TActiveProduction> ActiveProductions;

std::atomic<int64_t> ResultBatchFlushCount{0};
std::atomic<int64_t> ResultItemsInPlaceCount{0};
std::atomic<bool> ResultItemsInPlaceAllowed{true};

}  // namespace

[[noreturn]] void RaiseResultNotAvailable(TWYVQueryManager& Query, std::u16string_view What) {
  RaiseError(WYV_ERR_STATEMENT, SResultNotAvailable,
             {u"query", Query.Tokens() != nullptr ? Query.Tokens()->Name() : u"", What});
}

TWYVCursorValue* CursorValueOfTable(TWYVExprToken* TableRef) {
  return TableRef != nullptr ? TWYVCursorValue::Of(TableRef->Value()) : nullptr;
}

std::span<TWYVExprToken* const> SelectItems(TWYVQueryManager& Query) {
  return ClauseItems(Query.Tokens()->OptionalArgument(QueryArgSelectList));
}

TWYVExprToken* ItemExpression(TWYVExprToken* Item) {
  return Item != nullptr ? Item->OptionalArgument(SelectColumnArgExpr) : nullptr;
}

bool RefersToSelectItems(TWYVExprToken* Item) {
  TWYVExprToken* expression = ItemExpression(Item);
  return expression != nullptr && ContainsSelectColumnReference(expression);
}

// The select items that refer to other select items, found once before a
// production's rows (a search of each item's tree at every row was 2-3 %
// of a grouping's time).
std::vector<TWYVExprToken*> ItemsReferringToItems(TWYVQueryManager& Query) {
  std::vector<TWYVExprToken*> items;
  for (TWYVExprToken* item : SelectItems(Query))
    if (RefersToSelectItems(item)) items.push_back(item);
  return items;
}

bool AmongItems(const std::vector<TWYVExprToken*>& Items, const TWYVExprToken* Item) {
  return std::find(Items.begin(), Items.end(), Item) != Items.end();
}

void TResultProduction::Register() { ActiveProductions.push_back({&FQuery, 0}); }

void TResultProduction::FlushBatch() {
  ResultBatchFlushCount.fetch_add(1, std::memory_order_relaxed);
  if (BeforeFlush) BeforeFlush();
  FTable.FlushBatchUpdate();
}

int64_t ResultBatchesFlushed() noexcept { return ResultBatchFlushCount.load(std::memory_order_relaxed); }

int64_t ResultItemsCopiedInPlace() noexcept { return ResultItemsInPlaceCount.load(std::memory_order_relaxed); }

bool CopyResultItemsInPlace() noexcept { return ResultItemsInPlaceAllowed.load(std::memory_order_relaxed); }

void SetCopyResultItemsInPlace(bool Value) noexcept { ResultItemsInPlaceAllowed.store(Value, std::memory_order_relaxed); }

void TResultProduction::PlanItemsInPlace() {
  FItemPlan = TItemPlan::Evaluated;
  if (!CopyResultItemsInPlace()) return;
  TWYVRowsetRowValues& values = FRow.Values();
  std::vector<TItemCopy> copies;
  bool any = false;
  int32_t position = 0;
  for (TWYVExprToken* item : SelectItems(FQuery)) {
    ++position;
    TWYVExprToken* expression = ItemExpression(item);
    // The items EvaluateItems passes over stay out of the plan.
    if (expression == nullptr || position >= values.Count()) continue;
    TItemCopy copy{expression, position, nullptr};
    const int32_t kind = expression->TokenType();
    TWYVValue* value = expression->Value();
    TWYVValue* target = values.Items(position);
    if ((kind == ttCOLUMNREF || kind == ttLINKEDCOLUMNREF) && value != nullptr && target != nullptr &&
        value->DataType() == target->DataType() && TWYVExprEvaluator::EvaluatesToItself(*expression)) {
      copy.Column = dynamic_cast<TWYVColumnReferenceValue*>(value);
      any = any || copy.Column != nullptr;
    }
    copies.push_back(copy);
  }
  if (!any) return;
  FItemCopies = std::move(copies);
  FItemPlan = TItemPlan::InPlace;
}

void TResultProduction::CopyItemsInPlace() {
  TWYVLocalExprEvaluator& evaluator = FQuery.Evaluator();
  TWYVRowsetRowValues& values = FRow.Values();
  // The row values the last noted column was read from, for the next one
  // of the same kind and table (the lookup answers the same list for both
  // while no item is evaluated in between).
  const TWYVExprToken* rowsOf = nullptr;
  TWYVValues* rows = nullptr;
  int64_t copied = 0;
  for (const TItemCopy& item : FItemCopies) {
    TWYVValue& target = *values.Items(item.Position);
    if (item.Column != nullptr) {
      TWYVExprToken& column = item.Column->ColumnToken();
      if (rowsOf == nullptr || rowsOf->SourceToken() != column.SourceToken() ||
          rowsOf->TokenType() != column.TokenType())
        rows = item.Column->ColumnRowValues();
      rowsOf = &column;
      const int32_t at = column.Position();
      TWYVValue* source = rows != nullptr && at >= 0 && at < rows->Count() ? rows->Items(at) : nullptr;
      if (source != nullptr && source->DataType() == item.Column->DataType() &&
          (TWYVStaticRowValue::CopyStoredNumber(target, *source) || TWYVStaticRowValue::CopyStoredText(target, *source))) {
        ++copied;
        continue;
      }
    }
    // As EvaluateItems takes it (a column's error is raised there).
    rowsOf = nullptr;
    EvaluateItem(evaluator, *item.Expression, item.Position, target);
  }
  if (copied > 0) ResultItemsInPlaceCount.fetch_add(copied, std::memory_order_relaxed);
}

TResultProduction::~TResultProduction() {
  if (FStretched != nullptr) FStretched->SetStretchWalk(false);
  for (TWYVTableManager* table : FHeldReads) table->EndReadHold();
  ActiveProductions.pop_back();
}

bool TResultProduction::ReadsNoTablesPerRow() {
  TWYVExprToken* tokens = FQuery.Tokens();
  if (ClauseItems(tokens->OptionalArgument(QueryArgFrom)).size() != 1) return false;
  const auto reads = [](const TWYVExprToken* Token) { return ContainsQuery(Token) || ContainsUDF(Token); };
  for (TWYVExprToken* item : SelectItems(FQuery))
    if (reads(item)) return false;
  for (TWYVExprToken* condition : ClauseItems(tokens->OptionalArgument(QueryArgWhere)))
    if (reads(condition)) return false;
  for (TWYVExprToken* group : ClauseItems(tokens->OptionalArgument(QueryArgGroupBy)))
    if (reads(group)) return false;
  return true;
}

void TResultProduction::SetKey(int64_t Key) { ActiveProductions.back().Key = Key; }

void UseOrderIndex(TResultProduction& P) {
  const int32_t order = ResultIndexNumber(P.Table(), u"__OrderBy");
  if (order >= 0) P.Query().SetResultIndex(order);
}

bool TWYVLocalQuerySteps::WhereConditionsTrue(TWYVQueryManager& Query) {
  bool holds = true;
  for (TWYVExprToken* condition : ClauseItems(Query.Tokens()->OptionalArgument(QueryArgWhere))) {
    if (condition == nullptr) continue;
    Query.Evaluator().Evaluate(condition);
    TWYVValue* value = condition->Value();
    holds = value != nullptr && !value->Null() && value->AsBoolean();
    if (!holds) return false;
  }
  return holds;
}

int64_t TWYVLocalQuerySteps::ResultRowKey(TWYVQueryManager& Query) {
  for (auto it = ActiveProductions.rbegin(); it != ActiveProductions.rend(); ++it)
    if (it->Query == &Query) return it->Key;
  return 0;
}

bool TWYVLocalQuerySteps::GenerateResultRows(TWYVQueryManager& Query, bool WantProgress) {
  // Rows taken straight into the result of the chain's first query go
  // there, inside the batch update that query's production holds.
  TWYVMergeTarget* merge = Query.MergeTarget();
  auto* table = merge != nullptr ? &merge->Table : dynamic_cast<TWYVTableManager*>(Query.ResultTableManager());
  if (table == nullptr) RaiseResultNotAvailable(Query, u"A result outside a table");
  TWYVLocalExprEvaluator& evaluator = Query.Evaluator();
  // Until this production completes, the result does not count as made.
  Query.SetResultCreated(false);
  if (merge == nullptr) table->BeginBatchUpdate();
  struct TEndBatch {
    TWYVTableManager* Table;
    ~TEndBatch() {
      if (Table == nullptr) return;
      try {
        Table->EndBatchUpdate();
      } catch (...) {
        // The production's own outcome is the one reported.
      }
    }
  } endBatch{merge == nullptr ? table : nullptr};
  // The query's own temporary result, which no cursor reads while it is
  // produced, keeps no before-images of its changes: a production that
  // fails leaves the result incomplete, and an incomplete result is
  // emptied before anyone reads it again (PrepareResult).
  struct TImagesOff {
    TWYVTableManager* Table;
    ~TImagesOff() {
      if (Table != nullptr) Table->SetKeepChangeImages(true);
    }
  } imagesOff{nullptr};
  if (merge == nullptr && table->BaseTable().ResultSet() && table->UseCount() <= 1 && table->KeepChangeImages()) {
    table->SetKeepChangeImages(false);
    imagesOff.Table = table;
  }
  TResultProduction production(Query, *table, WantProgress);
  TWYVEvaluatorContext context;
  context.Assign(Query.Context());
  context.ResultRowValues = &production.Row().Values();
  std::unique_ptr<TWYVEvaluatorContext> previous = evaluator.PushContext(context);
  struct TPop {
    TWYVLocalExprEvaluator& Evaluator;
    std::unique_ptr<TWYVEvaluatorContext>& Previous;
    ~TPop() { Evaluator.PopContext(std::move(Previous)); }
  } pop{evaluator, previous};

  if (merge != nullptr)
    ProduceMerged(production, *merge);
  else if (Query.NoTableResult())
    ProduceNoTable(production);
  else if (Query.GroupedResult())
    ProduceGroups(production);
  else if (Query.SingleRowResult() && Query.FunctionResult() && Query.Tokens()->OptionalArgument(QueryArgWhere) == nullptr)
    ProduceFunctionRow(production);
  else if (Query.SingleRowResult())
    ProduceAggregateRow(production, /*Opened=*/false);
  else if (ProductionRemovesDuplicates(Query))
    ProduceDistinct(production);
  else
    ProducePlain(production);

  bool Continue = production.Continue;
  if (Continue && merge == nullptr) {
    Query.SetResultCreated(true);
    try {
      Continue = MergeQueryChain(Query, *table, std::move(production.DistinctRows));
    } catch (...) {
      // A merged query that failed leaves the result incomplete.
      Query.SetResultCreated(false);
      throw;
    }
  }
  if (!Continue) Query.SetResultCreated(false);
  if (Query.GenerateExecutionPlan() && !Query.MergedInputResult())
    Query.WriteIOStatistics(production.RowsVisited(), *table);
  // The tree goes back to its declared join order for the next run (and its
  // plan header), unless a continued production still needs this one.
  if (!Query.PendingSourceRow() && !Query.JoinOrderUndo().DriverChanges.empty()) {
    DropJoinFilters(Query);
    RestoreJoinOrder(Query);
  }
  return Continue;
}

}  // namespace wyv
