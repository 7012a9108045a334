// Stand-in query steps (see wyvquerystandin.h).
#include "engine/local/exec/query/wyvquerystandin.h"

#include <cmath>
#include <memory>

#include "engine/foundation/managers/wyvsessionmgr.h"
#include "engine/foundation/values/wyvvalue.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/local/exec/cursor/wyvlocalcursor.h"
#include "engine/local/exec/eval/wyvlocalexprevaluator.h"
#include "engine/local/exec/filters/wyvcursorfilters.h"
#include "engine/local/exec/filters/wyvexprfilter.h"
#include "engine/local/exec/filters/wyvfilterexpr.h"
#include "engine/local/exec/query/wyvcursorvalue.h"
#include "engine/local/exec/query/wyvquerymgr.h"
#include "engine/local/storage/rows/wyvrowsfile.h"
#include "engine/local/storage/rows/wyvrowsfilevalues.h"
#include "engine/sql/wyvjoinlist.h"
#include "engine/sql/wyvtokentree.h"

namespace wyv {

namespace {

// Takes three texts in order: the kind of object, its name and the refused feature. For a query
// named Q and u"This set operation" it reads "An error occurred with the query Q (This set
// operation is not available in this engine)".
constexpr char16_t SStepNotAvailable[] = u"An error occurred with the %s %s (%s is not available in this engine)";
// Rows written between two flushes of the result table's batch.
constexpr int64_t ResultFlushRows = 65536;

// Does not return, so callers use a pointer right after testing it for null here, as
// GenerateResultRows does with its result table. A query without tokens is reported with an empty
// name.
[[noreturn]] void RaiseStepNotAvailable(TWYVQueryManager& Query, std::u16string_view What) {
  RaiseError(WYV_ERR_STATEMENT, SStepNotAvailable, {u"query", Query.Tokens() != nullptr ? Query.Tokens()->Name() : u"",
                                                    What});
}

// Null when the reference is null, has no value yet, or holds a value of another class;
// dynamic_cast passes a null pointer through. OpenSources therefore evaluates a table before
// anything asks for its cursor.
TWYVCursorValue* ReferenceOf(TWYVExprToken* TableRef) {
  return TableRef != nullptr ? dynamic_cast<TWYVCursorValue*>(TableRef->Value()) : nullptr;
}

TWYVLocalCursor* CursorOf(TWYVExprToken* TableRef) {
  TWYVCursorValue* reference = ReferenceOf(TableRef);
  return reference != nullptr ? reference->Cursor() : nullptr;
}

std::span<TWYVExprToken* const> FromTables(TWYVQueryManager& Query) {
  return ClauseItems(Query.Tokens()->OptionalArgument(QueryArgFrom));
}

// A null join counts as a cross join, so a caller that tests this first may dereference the join
// afterwards.
bool IsCross(const TWYVExprToken* Join) { return Join == nullptr || Join->TokenOperator() == toCROSSJOIN; }

// The query filter request of a condition of one table.
TWYVQueryFilterRequest TableFilterRequest(TWYVQueryManager& Query, TWYVExprToken& Condition, TWYVExprToken& Table,
                                          double Threshold) {
  TWYVQueryFilterRequest request;
  request.Context = &Query.Context();
  request.Condition = &Condition;
  request.CaseInsensitive = false;
  request.NoPartialMatch = true;
  request.OptimizationCosts = true;
  request.NoIndexThreshold = Threshold;
  request.LinkToken = &Table;
  request.Dependent = true;
  return request;
}

}  // namespace

// Built on the first call and shared by every caller. The steps keep no fields of their own:
// filter handles live on the condition and join tokens, and the progress of a run lives on the
// query manager.
TWYVQuerySteps& DefaultQuerySteps() {
  static TWYVStandInQuerySteps steps;
  return steps;
}

// Looks only in the cursor's current filter layer. FilterLayer() counts from 1 and Layer() from 0,
// so a value of 2 reads Layer(1), and 0 means there is no layer to search. A handle of 0, a layer
// without query filters or a filter of another class gives an empty text.
std::u16string TWYVStandInQuerySteps::FilterPlan(TWYVLocalCursor& Cursor, int32_t FilterHandle) {
  if (FilterHandle == 0 || Cursor.FilterLayer() == 0) return u"";
  TWYVCursorFilterLayer& layer = Cursor.Layer(Cursor.FilterLayer() - 1);
  if (layer.QueryFilters == nullptr) return u"";
  auto* filter = dynamic_cast<TWYVExprFilter*>(&layer.QueryFilters->Find(FilterHandle));
  return filter != nullptr ? filter->Expr().GetPlan() : std::u16string();
}

// OpenSources passes this result to WriteJoinOrderLines, so an override that returns true also
// changes what the plan says about the order.
bool TWYVStandInQuerySteps::OptimizeJoinOrder(TWYVQueryManager& /*Query*/) { return false; }

// ---- Sources ------------------------------------------------------------------------------------

void TWYVStandInQuerySteps::DropFilters(TWYVQueryManager& Query) {
  for (TWYVExprToken* table : FromTables(Query)) {
    if (table == nullptr) continue;
    for (TWYVExprToken* join : ClauseItems(table->OptionalArgument(TableRefArgJoins))) {
      if (join == nullptr || FilterHandleOf(*join) == 0) continue;
      if (TWYVLocalCursor* cursor = CursorOf(join->TargetToken())) cursor->DropQueryFilter(FilterHandleOf(*join));
      SetFilterHandle(*join, 0);
    }
  }
  for (TWYVExprToken* table : FromTables(Query)) {
    if (table == nullptr) continue;
    for (TWYVExprToken* condition : ClauseItems(table->OptionalArgument(TableRefArgConditions))) {
      if (condition == nullptr || FilterHandleOf(*condition) == 0) continue;
      if (TWYVLocalCursor* cursor = CursorOf(table)) cursor->DropQueryFilter(FilterHandleOf(*condition));
      SetFilterHandle(*condition, 0);
    }
  }
}

// Only creates the filters and stores their handles on the conditions; ActivateTableFilters runs
// them later. The tables must have been evaluated first, since one without a cursor is skipped.
void TWYVStandInQuerySteps::CreateTableFilters(TWYVQueryManager& Query) {
  TWYVExprToken* query = Query.Tokens();
  const double joined = HasJoinIndexThreshold(query) ? GetJoinIndexThreshold(query) : 0.75;
  for (TWYVExprToken* table : FromTables(Query)) {
    TWYVLocalCursor* cursor = CursorOf(table);
    if (cursor == nullptr) continue;
    // The query's own join threshold, or 0.75 without one, applies just to inner-joined tables.
    // With a query threshold of 0.5, an inner-joined table gets 0.5 and any other table 1.1.
    const double threshold = IsInnerJoined(query, table) ? joined : 1.1;
    for (TWYVExprToken* condition : ClauseItems(table->OptionalArgument(TableRefArgConditions))) {
      if (condition == nullptr || FilterHandleOf(*condition) != 0) continue;
      const int32_t handle = cursor->CreateQueryFilter(TableFilterRequest(Query, *condition, *table, threshold));
      SetFilterHandle(*condition, handle);
      if (Query.GenerateExecutionPlan()) Query.WriteTableFilterLines(*table, FilterPlan(*cursor, handle));
    }
  }
}

// Runs the filters whose condition has an OptimizeType from Low to High, both ends included, so 1,
// 2 takes types 1 and 2 and leaves type 0 for a later call. The first filter that stops ends the
// pass, and the ones after it stay unactivated.
bool TWYVStandInQuerySteps::ActivateTableFilters(TWYVQueryManager& Query, int32_t Low, int32_t High,
                                                 bool WantProgress) {
  for (TWYVExprToken* table : FromTables(Query)) {
    TWYVLocalCursor* cursor = CursorOf(table);
    if (cursor == nullptr) continue;
    for (TWYVExprToken* condition : ClauseItems(table->OptionalArgument(TableRefArgConditions))) {
      if (condition == nullptr || FilterHandleOf(*condition) == 0) continue;
      const int32_t type = condition->OptimizeType();
      if (type < Low || type > High) continue;
      if (!cursor->ActivateQueryFilter(FilterHandleOf(*condition), WantProgress)) return false;
    }
  }
  return true;
}

// Makes the filter on the cursor of the joined table, not of the table that lists the join, and
// leaves activation to others. Cross joins and joins without a target or a condition keep their
// handle of 0.
void TWYVStandInQuerySteps::CreateJoinFilters(TWYVQueryManager& Query) {
  const bool costs = HasJoinOptimizeCosts(Query.Tokens());
  for (TWYVExprToken* table : FromTables(Query)) {
    if (table == nullptr) continue;
    for (TWYVExprToken* join : ClauseItems(table->OptionalArgument(TableRefArgJoins))) {
      if (IsCross(join) || join->TargetToken() == nullptr || join->OptionalArgument(0) == nullptr) continue;
      TWYVExprToken& target = *join->TargetToken();
      TWYVLocalCursor* cursor = CursorOf(&target);
      if (cursor == nullptr) continue;
      // Argument 0 of a join token is its condition. The two settings below replace those meant
      // for a table condition: costs follow the query's own option, and the filter is not marked
      // dependent.
      TWYVQueryFilterRequest request = TableFilterRequest(Query, *join->Argument(0), target, 1.1);
      request.OptimizationCosts = costs;
      request.Dependent = false;
      const int32_t handle = cursor->CreateQueryFilter(request);
      SetFilterHandle(*join, handle);
      if (Query.GenerateExecutionPlan()) Query.WriteJoinConditionLines(target, FilterPlan(*cursor, handle));
    }
  }
}

// The order matters: old filters go first, then the tables are evaluated so that their cursors
// exist, then table filters are created and activated, and join filters come last. The plan lines
// are written along the way, so moving a step also moves its lines in the plan.
bool TWYVStandInQuerySteps::OpenSources(TWYVQueryManager& Query, bool WantProgress) {
  TWYVExprToken* query = Query.Tokens();
  const bool plan = Query.GenerateExecutionPlan();
  DropFilters(Query);
  // Cleared before the loop and set again by any encrypted source, so one encrypted table among
  // several marks the whole result, and a mark from an earlier run does not linger.
  Query.SetEncryptedResult(false);
  for (TWYVExprToken* table : FromTables(Query)) {
    if (table == nullptr) continue;
    Query.Evaluator().Evaluate(table);
    TWYVCursorValue* reference = ReferenceOf(table);
    if (reference == nullptr || reference->Cursor() == nullptr) continue;
    if (reference->Cursor()->TableManager().GetEncrypted()) Query.SetEncryptedResult(true);
    if (plan) Query.WriteSourceTableLine(*table, reference->OpenedRowCount());
  }
  if (plan) Query.WriteResultSetLines(Query.SingleRowResult());
  const bool conditions = HasTableConditions(query);
  if (conditions) {
    if (plan) Query.WriteFilteringHeading();
    CreateTableFilters(Query);
    if (plan) Query.WriteWhereConditionLines(*query);
  }
  // With one table, or none, there is nothing to join: filters of types 0 to 2 run in a single
  // pass and the method ends here. With more tables, types 1 and 2 run before the join order is
  // settled and type 0 after it.
  if (FromTables(Query).size() <= 1) return conditions ? ActivateTableFilters(Query, 0, 2, WantProgress) : true;
  if (conditions && !ActivateTableFilters(Query, 1, 2, WantProgress)) return false;
  if (plan) Query.WriteJoinsHeading(*query);
  if (!HasNoJoinOptimize(query)) {
    const bool reordered = OptimizeJoinOrder(Query);
    if (plan) Query.WriteJoinOrderLines(*query, reordered);
  } else if (plan) {
    Query.WriteNoJoinOptimizeLines();
  }
  bool result = true;
  if (conditions) result = ActivateTableFilters(Query, 0, 0, WantProgress);
  // Skipped when a filter was stopped, since the production ends then and the join filters would
  // not be used.
  if (result) CreateJoinFilters(Query);
  return result;
}

// Works on the first FROM table and its first condition only. Unlike OpenSources it puts the
// filter on the result cursor passed in, not on the cursor held by the table's value.
bool TWYVStandInQuerySteps::OpenLiveSources(TWYVQueryManager& Query, TWYVLocalCursor& Cursor, bool WantProgress) {
  TWYVExprToken* query = Query.Tokens();
  std::span<TWYVExprToken* const> tables = FromTables(Query);
  TWYVExprToken* first = tables.empty() ? nullptr : tables.front();
  if (first == nullptr) return true;
  const bool plan = Query.GenerateExecutionPlan();
  if (plan) {
    TWYVCursorValue* reference = ReferenceOf(first);
    // Without a cursor value for the table, the row count in the plan comes from the result cursor
    // itself.
    Query.WriteSourceTableLine(*first, reference != nullptr ? reference->OpenedRowCount() : Cursor.TotalRowCount());
    Query.WriteLiveResultSetLines(Cursor.ActiveIndexName());
  }
  TWYVExprToken* condition = first->OptionalArgument(TableRefArgConditions) != nullptr
                                 ? first->OptionalArgument(TableRefArgConditions)->OptionalArgument(0)
                                 : nullptr;
  // A live filter belongs to one cursor: each new result cursor gets its own.
  if (condition != nullptr) SetFilterHandle(*condition, 0);
  if (!HasTableConditions(query) || condition == nullptr) return true;
  if (plan) Query.WriteFilteringHeading();
  const int32_t handle = Cursor.CreateQueryFilter(TableFilterRequest(Query, *condition, *first, 1.1));
  // Must come before ActivateLiveFilter, which finds the filter through the handle stored on the
  // condition and would otherwise do nothing and return true.
  SetFilterHandle(*condition, handle);
  if (plan) Query.WriteTableFilterLines(*first, FilterPlan(Cursor, handle));
  return ActivateLiveFilter(Query, Cursor, WantProgress);
}

// Can be called again for the same cursor, because it reuses the stored handle and creates
// nothing. Without a table, a condition or a handle there is nothing to filter, and that counts as
// success.
bool TWYVStandInQuerySteps::ActivateLiveFilter(TWYVQueryManager& Query, TWYVLocalCursor& Cursor, bool WantProgress) {
  std::span<TWYVExprToken* const> tables = FromTables(Query);
  TWYVExprToken* first = tables.empty() ? nullptr : tables.front();
  TWYVExprToken* conditions = first != nullptr ? first->OptionalArgument(TableRefArgConditions) : nullptr;
  TWYVExprToken* condition = conditions != nullptr ? conditions->OptionalArgument(0) : nullptr;
  if (condition == nullptr || FilterHandleOf(*condition) == 0) return true;
  return Cursor.ActivateQueryFilter(FilterHandleOf(*condition), WantProgress);
}

// ---- Result rows ------------------------------------------------------------------------------------

bool TWYVStandInQuerySteps::WhereConditionsTrue(TWYVQueryManager& Query) {
  TWYVExprToken* where = Query.Tokens()->OptionalArgument(QueryArgWhere);
  bool holds = true;
  for (TWYVExprToken* condition : ClauseItems(where)) {
    if (condition == nullptr) continue;
    Query.Evaluator().Evaluate(condition);
    TWYVValue* value = condition->Value();
    // A NULL result rejects the row just as false does, and Null() is asked before the value is
    // read as a boolean. Conditions that give true and NULL therefore reject the row.
    holds = value != nullptr && !value->Null() && value->AsBoolean();
    if (!holds) return false;
  }
  return holds;
}

void TWYVStandInQuerySteps::InitializeResultRow(TWYVQueryManager& Query, TWYVRowValues& Values) {
  // One row buffer serves the whole production, so it is cleared before each row; items skipped
  // below would otherwise keep what the previous row put there.
  Values.Clear();
  int32_t position = 0;
  for (TWYVExprToken* item : ClauseItems(Query.Tokens()->OptionalArgument(QueryArgSelectList))) {
    // Counted before the skip tests, so a null item still uses up its position and later items
    // stay in their own columns. Slot 0 is not written: with a Count() of 4, items go to slots 1
    // to 3.
    ++position;
    if (item == nullptr || position >= Values.Count()) continue;
    TWYVExprToken* expression = item->OptionalArgument(SelectColumnArgExpr);
    if (expression == nullptr) continue;
    Query.Evaluator().Evaluate(expression);
    if (expression->Value() != nullptr) Values.Items(position)->Assign(*expression->Value());
  }
}

// Reads the other query's result table directly, row by row, and inserts into Result through the
// caller's row buffer. Values must still be attached to its row, and the inserts join the batch
// GenerateResultRows has open.
void TWYVStandInQuerySteps::MergeResult(TWYVQueryManager& Query, TWYVQueryManager& Other, TWYVTableManager& Result,
                                        TWYVRowValues& Values) {
  // The set operator is read from the second query, the one being merged in, not from the query
  // that owns the result.
  if (SetOperatorOf(Other.Tokens()) != toUNIONALL) RaiseStepNotAvailable(Query, u"This set operation");
  auto* source = dynamic_cast<TWYVTableManager*>(Other.ResultTableManager());
  if (source == nullptr) return;
  auto row = source->RowsetManager()->CreateNewRow();
  TWYVRowsetRowValues sourceValues(*source->RowsetManager(), *source->GetColumns());
  // The physical count also takes in rows whose status is not 0, which the loop reads and then
  // passes over.
  const int64_t rows = source->GetPhysicalRowCount();
  for (int32_t number = 1; number <= rows; ++number) {
    source->ReadRowByNumber(number, *row);
    if (row->Status() != 0) continue;
    sourceValues.SetRow(row.get());
    Values.Clear();
    // Columns are matched by position, not by name, and the shorter side sets the limit: counts of
    // 4 and 3 copy slots 1 and 2. Slot 0 is left out here too.
    const int32_t count = std::min(Values.Count(), sourceValues.Count());
    for (int32_t i = 1; i < count; ++i) Values.Items(i)->Assign(*sourceValues.Items(i));
    sourceValues.SetRow(nullptr);
    int32_t inserted = 0, version = 0, counter = 0;
    Result.DoInsert(Values, inserted, version, counter, false);
  }
}

// Opens the sources, walks the rows through the first table's value, tests WHERE, builds and
// inserts each row, then merges a following query. Kinds it cannot make are refused up front,
// before the result table is touched; a single-row result without a table is refused only after
// its sources are opened.
bool TWYVStandInQuerySteps::GenerateResultRows(TWYVQueryManager& Query, bool WantProgress) {
  if (Query.GroupedResult() || Query.DistinctResult() || (Query.SingleRowResult() && !Query.NoTableResult()) ||
      Query.FunctionResult())
    RaiseStepNotAvailable(Query, u"This kind of result");
  auto* result = dynamic_cast<TWYVTableManager*>(Query.ResultTableManager());
  if (result == nullptr) RaiseStepNotAvailable(Query, u"A result outside a table");
  TWYVExprToken* query = Query.Tokens();
  TWYVLocalExprEvaluator& evaluator = Query.Evaluator();
  // Until this production completes, the result does not count as made.
  Query.SetResultCreated(false);
  result->BeginBatchUpdate();
  auto row = result->RowsetManager()->CreateNewRow();
  TWYVRowsetRowValues values(*result->RowsetManager(), *result->GetColumns());
  values.SetRaiseTruncationErrors(false);
  values.SetRow(row.get());
  TWYVEvaluatorContext context;
  context.Assign(Query.Context());
  // Expressions evaluated during the run see the row being built through this pointer. It sits in
  // a copy of the query's context, so the query's own context keeps its value.
  context.ResultRowValues = &values;
  std::unique_ptr<TWYVEvaluatorContext> previous = evaluator.PushContext(context);
  // Runs on every way out, exceptions included. It is declared last and so destroyed first, while
  // the context, the values and the row it refers to still exist.
  struct TFinish {
    TWYVLocalExprEvaluator& Evaluator;
    std::unique_ptr<TWYVEvaluatorContext>& Previous;
    TWYVRowsetRowValues& Values;
    TWYVTableManager& Result;
    ~TFinish() {
      Evaluator.PopContext(std::move(Previous));
      Values.SetRow(nullptr);
      // Destructors are noexcept by default, so an exception leaving this one would end the
      // program.
      try {
        Result.EndBatchUpdate();
      } catch (...) {
        // The production's own outcome is the one reported.
      }
    }
  } finish{evaluator, previous, values, *result};

  bool Continue = true;
  int64_t rowsVisited = 0;
  const auto insert = [&] {
    int32_t number = 0, version = 0, counter = 0;
    result->DoInsert(values, number, version, counter, false);
    if (rowsVisited > 0 && rowsVisited % ResultFlushRows == 0) result->FlushBatchUpdate();
  };
  if (Query.NoTableResult()) {
    Continue = OpenSources(Query, WantProgress);
    if (Continue) {
      if (Query.SingleRowResult()) RaiseStepNotAvailable(Query, u"This kind of result");
      InitializeResultRow(Query, values);
      insert();
    }
  } else {
    std::span<TWYVExprToken* const> tables = FromTables(Query);
    TWYVCursorValue* driver = tables.empty() ? nullptr : ReferenceOf(tables.front());
    bool has = false;
    // A continued run does not open the sources again: the cursors still stand on the row the
    // earlier run left pending, and the loop starts with that row.
    if (Query.ContinuingResult()) {
      has = driver != nullptr && Query.PendingSourceRow();
    } else {
      Continue = OpenSources(Query, WantProgress);
      if (Continue && driver != nullptr) has = driver->FirstRow(WantProgress, Continue);
    }
    // Cleared only after it has been read above. The loop sets it again if this run also stops at
    // the range.
    Query.SetPendingSourceRow(false);
    const int64_t driverRows = driver != nullptr && driver->Cursor() != nullptr ? driver->Cursor()->RowCount() : 0;
    int64_t driverVisited = has ? 1 : 0;
    int32_t driverRow = has && driver->Cursor() != nullptr ? driver->Cursor()->RowNumber() : 0;
    rowsVisited = has ? 1 : 0;
    while (has && Continue) {
      // The current source row has been fetched but not tested yet, so it is marked as pending
      // rather than lost. With an end of 10 and 10 rows in the table, the next source row waits
      // for the continuation. An ordered result reads on, because its first rows are known only
      // once all rows have been seen; -1 means no end.
      if (!Query.OrderedResult() && Query.EndRange() != -1 && result->GetRowCount() >= Query.EndRange()) {
        Query.SetPendingSourceRow(true);
        break;
      }
      if (WhereConditionsTrue(Query)) {
        InitializeResultRow(Query, values);
        insert();
      }
      if (WantProgress) {
        TWYVSessionManager* session = Query.Session();
        // Progress is measured in rows of the first table, not in joined rows: row 1 of 3 gives
        // 33. An empty count gives 0 and avoids a division by zero.
        const int32_t percent =
            driverRows > 0 ? int32_t(std::lround(double(driverVisited) / double(driverRows) * 100.0)) : 0;
        if (session != nullptr) Continue = session->CheckProgressInterval(percent);
        if (!Continue) break;
      }
      has = driver->NextRow(WantProgress, Continue);
      if (!has) break;
      // One row of the first table can yield several joined rows. If it matches three times,
      // rowsVisited grows by three but driverVisited by one, which keeps the percentage within the
      // table's own row count.
      if (driver->Cursor()->RowNumber() != driverRow) {
        driverRow = driver->Cursor()->RowNumber();
        ++driverVisited;
      }
      ++rowsVisited;
    }
  }
  if (Continue) {
    Query.SetResultCreated(true);
    if (TWYVExprToken* merged = query->OptionalArgument(QueryArgNextQuery)) {
      auto* source = dynamic_cast<TWYVQueryManagerSource*>(merged->Value());
      TWYVQueryManager* other = source != nullptr ? source->SourceQueryManager() : nullptr;
      if (other == nullptr) RaiseStepNotAvailable(Query, u"A merged query without its value");
      other->SetWantExecutionPlan(Query.GenerateExecutionPlan());
      std::unique_ptr<TWYVLocalCursor> none;
      bool otherChanges = false;
      // The merged query makes its own result table first, without a result cursor, and
      // MergeResult then copies from it.
      Continue = other->Execute(TWYVQueryExecution{}, none, otherChanges);
      if (Query.GenerateExecutionPlan()) Query.WriteMergedQuerySection(other->GetPlanText());
      if (Continue) MergeResult(Query, *other, *result, values);
    }
  }
  // The result was marked as made before the merged query ran, so a stop in that query has to take
  // the mark back.
  if (!Continue) Query.SetResultCreated(false);
  if (Query.GenerateExecutionPlan() && !Query.MergedInputResult()) Query.WriteIOStatistics(rowsVisited, *result);
  return Continue;
}

}  // namespace wyv
