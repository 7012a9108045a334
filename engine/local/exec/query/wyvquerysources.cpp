// The sources of a query (see wyvlocalquerysteps.h and the "Query steps" notes of engine/local/exec/README.md):
// the FROM tables opened, their conditions turned into query filters, the
// joins ordered and the join filters made; a live result's one filter.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/local/exec/cursor/wyvlocalcursor.h"
#include "engine/local/exec/eval/wyvlocalexprevaluator.h"
#include "engine/local/exec/eval/wyvrunparameters.h"
#include "engine/local/exec/filters/wyvcursorfilters.h"
#include "engine/local/exec/filters/wyvexprfilter.h"
#include "engine/local/exec/filters/wyvfilterexpr.h"
#include "engine/local/exec/query/wyvcursorvalue.h"
#include "engine/local/exec/query/wyvlocalquerysteps.h"
#include "engine/local/exec/query/wyvquerysteps.h"
#include "engine/local/exec/query/wyvquerymgr.h"
#include "engine/sql/wyvcompiledexpr.h"
#include "engine/sql/wyvjoinlist.h"
#include "engine/sql/wyvtokentree.h"

namespace wyv {

namespace {

// The threshold of a table's conditions when nothing inner-joins it.
constexpr double PlainNoIndexThreshold = 1.1;
// The threshold of an inner-joined table's conditions without
// JOININDEXTHRESHHOLD.
constexpr double JoinedNoIndexThreshold = 0.75;
// Up to this many FROM tables the join order tries every candidate driver
// the passes meet; above it, at most JoinOrderTriesPerTable tries per table.
constexpr size_t ExhaustiveJoinOrderTables = 8;
constexpr size_t JoinOrderTriesPerTable = 4;

TWYVCursorValue* ReferenceOf(TWYVExprToken* TableRef) {
  return TableRef != nullptr ? TWYVCursorValue::Of(TableRef->Value()) : nullptr;
}

TWYVLocalCursor* CursorOf(TWYVExprToken* TableRef) {
  TWYVCursorValue* reference = ReferenceOf(TableRef);
  return reference != nullptr ? reference->Cursor() : nullptr;
}

std::span<TWYVExprToken* const> FromTables(TWYVQueryManager& Query) {
  return ClauseItems(Query.Tokens()->OptionalArgument(QueryArgFrom));
}

// A join condition holding a correlated subquery: no filter, the stepping
// tests it on each row of the joined table (TWYVCursorValue).
bool TestedRowByRow(const TWYVExprToken& Condition) { return ContainsCorrelatedQuery(&Condition); }

bool IsCrossJoinToken(const TWYVExprToken* Join) { return Join == nullptr || Join->TokenOperator() == toCROSSJOIN; }

int64_t RowCountOf(TWYVExprToken* TableRef) {
  TWYVLocalCursor* cursor = CursorOf(TableRef);
  return cursor != nullptr ? cursor->RowCount() : 0;
}

int32_t ClampCount(int64_t Count) {
  return int32_t(std::clamp<int64_t>(Count, 0, std::numeric_limits<int32_t>::max()));
}

// Whether the index choice for Condition ignores its key count under a
// no-index threshold of at least the whole table: one comparison, BETWEEN,
// IN list, LIKE or IS NULL counts at most every row, so it keeps its
// column's index, and only a plan shows the count. An AND or OR weighs its
// sides by their counts.
bool KeyCountDecidesNothing(const TWYVExprToken& Condition, double Threshold) {
  if (Threshold < 1.0) return false;
  const auto op = TWYVTokenOperator(Condition.TokenOperator());
  switch (Condition.TokenType()) {
    case ttBINARY: return IsComparisonOperator(op);
    case ttEXTBINARY:
      return op == toBETWEEN || op == toNOTBETWEEN || op == toIN || op == toNOTIN || op == toLIKE ||
             op == toNOTLIKE || op == toISNULL || op == toISNOTNULL;
    default: return false;
  }
}

// A condition filter of one table (the settings of a table condition).
TWYVQueryFilterRequest ConditionFilterRequest(TWYVQueryManager& Query, TWYVExprToken& Condition, TWYVExprToken& Table,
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

// A join condition's filter on the joined table.
TWYVQueryFilterRequest JoinFilterRequest(TWYVQueryManager& Query, TWYVExprToken& Condition, TWYVExprToken& Target) {
  TWYVQueryFilterRequest request = ConditionFilterRequest(Query, Condition, Target, PlainNoIndexThreshold);
  request.OptimizationCosts = HasJoinOptimizeCosts(Query.Tokens());
  request.Dependent = false;
  return request;
}

// The comparisons of WHERE that an AND chain holds at its top (a condition
// moved there from its table for this run excepted).
std::vector<TWYVExprToken*> WhereComparisons(TWYVExprToken* Query) {
  std::vector<TWYVExprToken*> found;
  std::vector<TWYVExprToken*> stack;
  for (TWYVExprToken* condition : ClauseItems(Query->OptionalArgument(QueryArgWhere)))
    if (condition != nullptr && !condition->OptimizeWhere()) stack.push_back(condition);
  while (!stack.empty()) {
    TWYVExprToken* node = stack.back();
    stack.pop_back();
    if (node->TokenType() != ttBINARY) continue;
    if (node->TokenOperator() == toAND) {
      if (node->RightToken() != nullptr) stack.push_back(node->RightToken());
      if (node->LeftToken() != nullptr) stack.push_back(node->LeftToken());
    } else if (IsComparisonOperator(node->TokenOperator())) {
      found.push_back(node);
    }
  }
  return found;
}

// The FROM tables of Query that the column references under Token are bound
// to; False when Token holds a subquery (read as a whole, never joined).
bool CollectFromTables(const TWYVExprToken* Query, const TWYVExprToken* Token,
                       std::unordered_set<const TWYVExprToken*>& Tables) {
  const TWYVExprToken* from = Query->OptionalArgument(QueryArgFrom);
  std::vector<const TWYVExprToken*> stack{Token};
  while (!stack.empty()) {
    const TWYVExprToken* node = stack.back();
    stack.pop_back();
    if (node == nullptr) continue;
    switch (node->TokenType()) {
      case ttQUERY: return false;
      case ttCOLUMNREF:
      case ttLINKEDCOLUMNREF:
        if (node->SourceToken() != nullptr && node->SourceToken()->UpperToken() == from)
          Tables.insert(node->SourceToken());
        break;
      default: break;
    }
    stack.push_back(node->LeftToken());
    stack.push_back(node->RightToken());
    for (const TWYVExprToken* argument : node->ArgumentTokens()) stack.push_back(argument);
  }
  return true;
}

// Tables written with commas come as cross joins, and the conditions that
// join them stand in WHERE. A cross join whose target a WHERE comparison
// relates to the joining table and the tables above it (those whose rows
// stay while the target's rows are stepped) becomes an inner join on a copy
// of those comparisons, so that its filter restricts
// the joined rows as an ON condition does; the comparisons stay in WHERE,
// where every produced row still meets them. Tables on the padded side of
// an outer join keep their cross joins. The change stays with the tree:
// the next run finds inner joins and leaves them.
void JoinThroughWhere(TWYVExprToken* Query) {
  std::span<TWYVExprToken* const> tables = ClauseItems(Query->OptionalArgument(QueryArgFrom));
  if (tables.size() < 2 || Query->OptionalArgument(QueryArgWhere) == nullptr) return;
  // The join that brings in each table.
  std::unordered_map<const TWYVExprToken*, std::pair<TWYVExprToken*, TWYVExprToken*>> joinedBy;
  bool cross = false;
  for (TWYVExprToken* table : tables)
    for (TWYVExprToken* join : ClauseItems(table != nullptr ? table->OptionalArgument(TableRefArgJoins) : nullptr))
      if (join != nullptr && join->TargetToken() != nullptr) {
        joinedBy.emplace(join->TargetToken(), std::make_pair(table, join));
        cross = cross || join->TokenOperator() == toCROSSJOIN;
      }
  if (!cross) return;
  const auto padded = [&](const TWYVExprToken* Table) {
    // Each step goes to the table that joins this one; a FROM list holds
    // no cycle, and the bound ends a broken one.
    for (size_t steps = 0; Table != nullptr && steps <= tables.size(); ++steps) {
      const auto found = joinedBy.find(Table);
      if (found == joinedBy.end()) return false;
      const TWYVTokenOperator op = found->second.second->TokenOperator();
      if (op == toLEFTOUTERJOIN || op == toRIGHTOUTERJOIN) return true;
      Table = found->second.first;
    }
    return true;
  };
  struct TComparison {
    TWYVExprToken* Token;
    std::unordered_set<const TWYVExprToken*> Tables;
  };
  std::vector<TComparison> comparisons;
  for (TWYVExprToken* comparison : WhereComparisons(Query)) {
    TComparison item{comparison, {}};
    if (CollectFromTables(Query, comparison, item.Tables) && item.Tables.size() >= 2)
      comparisons.push_back(std::move(item));
  }
  if (comparisons.empty()) return;
  for (TWYVExprToken* table : tables) {
    if (table == nullptr) continue;
    std::span<TWYVExprToken* const> joins = ClauseItems(table->OptionalArgument(TableRefArgJoins));
    for (size_t j = 0; j < joins.size(); ++j) {
      TWYVExprToken* join = joins[j];
      if (join == nullptr || join->TokenOperator() != toCROSSJOIN || join->TargetToken() == nullptr) continue;
      TWYVExprToken* target = join->TargetToken();
      if (padded(table) || padded(target)) continue;
      // The joining table and the tables above it: their rows stay while
      // the joined table's rows are stepped for one of them.
      std::unordered_set<const TWYVExprToken*> above{table};
      for (const TWYVExprToken* step = table; above.size() <= tables.size();) {
        const auto found = joinedBy.find(step);
        if (found == joinedBy.end() || !above.insert(found->second.first).second) break;
        step = found->second.first;
      }
      TWYVExprToken* condition = nullptr;
      for (const TComparison& comparison : comparisons) {
        if (comparison.Tables.count(target) == 0) continue;
        bool inScope = true;
        for (const TWYVExprToken* other : comparison.Tables)
          inScope = inScope && (other == target || above.count(other) != 0);
        if (!inScope) continue;
        TWYVExprToken* copy = TWYVExprToken::CopyTokenTree(comparison.Token);
        // The joined table's side first, as an ON condition written so.
        std::unordered_set<const TWYVExprToken*> left;
        CollectFromTables(Query, copy->LeftToken(), left);
        if (left.count(target) == 0) TWYVExprToken::SwapComparison(copy);
        condition = condition == nullptr ? copy : NewBinaryToken(toAND, condition, copy);
      }
      if (condition == nullptr) continue;
      join->SetTokenOperator(toINNERJOIN);
      join->AddArgument(condition);
    }
  }
}

}  // namespace

std::u16string TWYVLocalQuerySteps::FilterPlan(TWYVLocalCursor& Cursor, int32_t FilterHandle) {
  if (FilterHandle == 0 || Cursor.FilterLayer() == 0) return u"";
  TWYVCursorFilterLayer& layer = Cursor.Layer(Cursor.FilterLayer() - 1);
  if (layer.QueryFilters == nullptr) return u"";
  auto* filter = dynamic_cast<TWYVExprFilter*>(&layer.QueryFilters->Find(FilterHandle));
  return filter != nullptr ? filter->Expr().GetPlan() : std::u16string();
}

std::u16string TWYVLocalQuerySteps::JoinHashPlanColumn(TWYVLocalCursor& Cursor, int32_t FilterHandle) {
  if (FilterHandle == 0 || Cursor.FilterLayer() == 0) return u"";
  TWYVCursorFilterLayer& layer = Cursor.Layer(Cursor.FilterLayer() - 1);
  if (layer.QueryFilters == nullptr) return u"";
  auto* filter = dynamic_cast<TWYVExprFilter*>(&layer.QueryFilters->Find(FilterHandle));
  return filter != nullptr ? filter->JoinHashColumn() : std::u16string();
}

void TWYVLocalQuerySteps::DropJoinFilters(TWYVQueryManager& Query) {
  for (TWYVExprToken* table : FromTables(Query)) {
    if (table == nullptr) continue;
    for (TWYVExprToken* join : ClauseItems(table->OptionalArgument(TableRefArgJoins))) {
      if (join == nullptr || FilterHandleOf(*join) == 0) continue;
      if (TWYVLocalCursor* cursor = CursorOf(join->TargetToken())) cursor->DropQueryFilter(FilterHandleOf(*join));
      SetFilterHandle(*join, 0);
    }
  }
}

void TWYVLocalQuerySteps::DropTableFilters(TWYVQueryManager& Query) {
  for (TWYVExprToken* table : FromTables(Query)) {
    if (table == nullptr) continue;
    for (TWYVExprToken* condition : ClauseItems(table->OptionalArgument(TableRefArgConditions))) {
      if (condition == nullptr || FilterHandleOf(*condition) == 0) continue;
      if (TWYVLocalCursor* cursor = CursorOf(table)) cursor->DropQueryFilter(FilterHandleOf(*condition));
      SetFilterHandle(*condition, 0);
    }
  }
  // The conditions the last run moved to WHERE go back to their tables,
  // so that every run starts from the validated tree.
  TWYVExprToken* query = Query.Tokens();
  TWYVExprToken* where = query->OptionalArgument(QueryArgWhere);
  if (where == nullptr) return;
  bool moved = false;
  for (int32_t i = where->NumArguments() - 1; i >= 0; --i) {
    TWYVExprToken* condition = where->Argument(i);
    if (condition == nullptr || !condition->OptimizeWhere()) continue;
    TWYVExprToken* source = condition->OptimizeWhereSource();
    TWYVExprToken* conditions = source != nullptr ? source->OptionalArgument(TableRefArgConditions) : nullptr;
    if (conditions == nullptr) continue;
    where->DeleteArgument(i);
    condition->SetOptimizeWhere(false);
    condition->SetOptimizeWhereSource(nullptr);
    conditions->AddArgument(condition);
    moved = true;
  }
  // A WHERE clause that only held moved conditions was made for them.
  if (moved && where->NumArguments() == 0) {
    query->SetArgument(QueryArgWhere, nullptr);
    FreeTokenTree(where);
  }
}

void TWYVLocalQuerySteps::RestoreJoinOrder(TWYVQueryManager& Query) {
  TWYVJoinOrderUndo& undo = Query.JoinOrderUndo();
  TWYVExprToken* query = Query.Tokens();
  for (auto it = undo.DriverChanges.rbegin(); it != undo.DriverChanges.rend(); ++it) {
    ReverseJoin(query, toINNERJOIN, it->second, /*KeepPosition=*/true);
    NumberTableReferences(query, /*NumberJoins=*/true);
  }
  if (!undo.DriverChanges.empty()) {
    for (const auto& [join, left] : undo.Orientation) {
      TWYVExprToken* comparison = FirstJoinComparison(join);
      if (comparison == nullptr || comparison->LeftToken() == left) continue;
      for (TWYVExprToken* condition : join->ArgumentTokens())
        if (condition != nullptr) MirrorJoinComparisons(condition);
    }
  }
  undo.DriverChanges.clear();
  undo.Orientation.clear();
}

void TWYVLocalQuerySteps::CreateTableFilters(TWYVQueryManager& Query) {
  TWYVExprToken* query = Query.Tokens();
  const double joined = HasJoinIndexThreshold(query) ? GetJoinIndexThreshold(query) : JoinedNoIndexThreshold;
  for (TWYVExprToken* table : FromTables(Query)) {
    TWYVLocalCursor* cursor = CursorOf(table);
    TWYVExprToken* conditions = table != nullptr ? table->OptionalArgument(TableRefArgConditions) : nullptr;
    if (cursor == nullptr || conditions == nullptr) continue;
    const bool innerJoined = IsInnerJoined(query, table);
    // A table on the padded side of an outer join (inner-joined below its
    // optional table, as a right outer join's turn leaves the tables written
    // before it) is restricted before it is padded: WHERE would drop the
    // padded rows its condition cannot hold on.
    const bool padded = innerJoined && IsJoinedThroughInnerJoins(query, toLEFTOUTERJOIN, table);
    for (TWYVExprToken* condition : ClauseItems(conditions)) {
      if (condition == nullptr || FilterHandleOf(*condition) != 0) continue;
      int32_t handle = cursor->CreateQueryFilter(
          ConditionFilterRequest(Query, *condition, *table, innerJoined ? joined : PlainNoIndexThreshold));
      // An inner-joined table whose index scan costs more than reading the
      // joined rows keeps no filter: its condition is tested on the joined
      // rows instead (in WHERE), unless the table may be padded.
      if (innerJoined && !padded && condition->OptimizeType() == 0 && condition->LastOptimizeType() == 2) {
        condition->SetOptimizeWhere(true);
        condition->SetOptimizeWhereSource(table);
        cursor->DropQueryFilter(handle);
        handle = 0;
      }
      SetFilterHandle(*condition, handle);
      if (handle != 0 && Query.GenerateExecutionPlan())
        Query.WriteTableFilterLines(*table, FilterPlan(*cursor, handle));
    }
    for (int32_t i = conditions->NumArguments() - 1; i >= 0; --i) {
      TWYVExprToken* condition = conditions->Argument(i);
      if (condition == nullptr || !condition->OptimizeWhere()) continue;
      if (query->OptionalArgument(QueryArgWhere) == nullptr) {
        if (query->NumArguments() <= QueryArgWhere) query->SetNumArguments(QueryArgWhere + 1);
        auto* where = new TWYVExprToken;
        where->SetTokenType(ttCLAUSE);
        query->SetArgument(QueryArgWhere, where);
      }
      conditions->DeleteArgument(i);
      query->Argument(QueryArgWhere)->AddArgument(condition);
    }
  }
}

bool TWYVLocalQuerySteps::ActivateTableFilters(TWYVQueryManager& Query, int32_t Low, int32_t High,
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

void TWYVLocalQuerySteps::CreateJoinFilters(TWYVQueryManager& Query) {
  for (TWYVExprToken* table : FromTables(Query)) {
    if (table == nullptr) continue;
    for (TWYVExprToken* join : ClauseItems(table->OptionalArgument(TableRefArgJoins))) {
      if (IsCrossJoinToken(join) || join->TargetToken() == nullptr || join->OptionalArgument(0) == nullptr) continue;
      // The stepping tests such a condition on each row of the joined
      // table, whose active row its subquery reads (a filter's walk over
      // the rows never moves it).
      if (TestedRowByRow(*join->Argument(0))) continue;
      TWYVExprToken& target = *join->TargetToken();
      TWYVLocalCursor* cursor = CursorOf(&target);
      if (cursor == nullptr) continue;
      const int32_t handle = cursor->CreateQueryFilter(JoinFilterRequest(Query, *join->Argument(0), target));
      SetFilterHandle(*join, handle);
      if (Query.GenerateExecutionPlan()) {
        Query.WriteJoinConditionLines(target, FilterPlan(*cursor, handle));
        const std::u16string hashed = JoinHashPlanColumn(*cursor, handle);
        if (!hashed.empty()) Query.WriteJoinHashLines(target, hashed);
      }
    }
  }
}

// ---- Join order -------------------------------------------------------------------------------

// The first comparison of a join's condition (AND, OR and NOT walked left
// first); null when it has none.
TWYVExprToken* TWYVLocalQuerySteps::FirstJoinComparison(TWYVExprToken* Join) {
  TWYVExprToken* node = Join != nullptr ? Join->OptionalArgument(0) : nullptr;
  // A condition is a tree of bounded depth; the walk follows one branch.
  for (int32_t steps = 0; node != nullptr && steps < 4096; ++steps) {
    if (IsAndOr(node)) {
      node = node->LeftToken();
    } else if (node->TokenType() == ttUNARY) {
      node = node->RightToken() != nullptr ? node->RightToken() : node->LeftToken();
    } else {
      return node->LeftToken() != nullptr && node->RightToken() != nullptr ? node : nullptr;
    }
  }
  return nullptr;
}

void TWYVLocalQuerySteps::EstimateDriverCosts(TWYVQueryManager& Query, TWYVExprToken& Table, bool UseCosts) {
  Table.SetOptimizeType(2);
  Table.SetOptimizeCount(UseCosts ? ClampCount(RowCountOf(&Table)) : 0);
  Table.SetOptimizeCost(0);
  EstimateJoinCosts(Query, Table, UseCosts, 0);
}

void TWYVLocalQuerySteps::EstimateJoinCosts(TWYVQueryManager& Query, TWYVExprToken& Table, bool UseCosts,
                                            int32_t Depth) {
  std::span<TWYVExprToken* const> joins = ClauseItems(Table.OptionalArgument(TableRefArgJoins));
  // Each join brings in a later table: the chain is no deeper than FROM.
  if (joins.empty() || Depth > int32_t(FromTables(Query).size())) return;
  for (TWYVExprToken* join : joins) {
    if (IsCrossJoinToken(join) || join->TargetToken() == nullptr || join->OptionalArgument(0) == nullptr) continue;
    TWYVExprToken& target = *join->TargetToken();
    TWYVLocalCursor* cursor = CursorOf(&target);
    if (cursor == nullptr) continue;
    TWYVExprToken& condition = *join->Argument(0);
    // A condition tested row by row (a correlated subquery in it) reads
    // every row of the joined table.
    if (TestedRowByRow(condition)) {
      target.SetOptimizeType(0);
      if (UseCosts) target.SetOptimizeCount(ClampCount(RowCountOf(&target)));
      EstimateJoinCosts(Query, target, UseCosts, Depth + 1);
      continue;
    }
    const int32_t handle = cursor->CreateQueryFilter(JoinFilterRequest(Query, condition, target));
    target.SetOptimizeType(condition.OptimizeType());
    if (UseCosts) target.SetOptimizeCount(condition.OptimizeCount());
    cursor->DropQueryFilter(handle);
    EstimateJoinCosts(Query, target, UseCosts, Depth + 1);
  }
  int32_t combined = 2;
  int64_t sum = 0;
  for (TWYVExprToken* join : joins) {
    TWYVExprToken* target = join != nullptr ? join->TargetToken() : nullptr;
    if (target == nullptr) continue;
    combined = CombineAndOptimizeTypes(combined, target->OptimizeType());
    sum += target->OptimizeCount();
  }
  Table.SetOptimizeType(CombineAndOptimizeTypes(Table.OptimizeType(), combined));
  if (UseCosts) Table.SetOptimizeCount(ClampCount(int64_t(Table.OptimizeCount()) * sum));
}

bool TWYVLocalQuerySteps::OptimizeJoinOrder(TWYVQueryManager& Query) {
  TWYVExprToken* query = Query.Tokens();
  if (query->OptionalArgument(QueryArgFrom) == nullptr) return false;
  const bool useCosts = HasJoinOptimizeCosts(query);
  bool changed = false;
  // Each pass that changes the order makes a table with fewer rows the
  // driver, so the passes end; the guard only bounds a broken estimate.
  const size_t tableCount = FromTables(Query).size();
  // Each try estimates the whole join tree twice: above a handful of
  // tables the tries are bounded (linear in the tables), so that a long
  // chain costs a quadratic number of estimates at most.
  size_t triesLeft = tableCount <= ExhaustiveJoinOrderTables ? std::numeric_limits<size_t>::max()
                                                             : JoinOrderTriesPerTable * tableCount;
  for (size_t pass = 0; pass <= tableCount * tableCount; ++pass) {
    std::span<TWYVExprToken* const> tables = FromTables(Query);
    if (tables.size() < 2 || tables.front() == nullptr) return changed;
    TWYVExprToken* driver = tables.front();
    int64_t least = RowCountOf(driver);
    TWYVExprToken* best = driver;
    TWYVExprToken* previous = driver;
    bool restarted = false;
    for (size_t i = 1; i < FromTables(Query).size(); ++i) {
      TWYVExprToken* table = FromTables(Query)[i];
      if (table == nullptr) continue;
      // Only a table reached through inner joins alone may drive: a LEFT
      // OUTER JOIN target, or a table joined below one, never does.
      const bool candidate = FindJoiningTable(query, toINNERJOIN, table) != nullptr &&
                             !IsJoinedThroughInnerJoins(query, toLEFTOUTERJOIN, table);
      if (candidate && RowCountOf(table) < least) {
        best = table;
        least = RowCountOf(table);
        previous = driver;
      }
      if (best == driver) continue;
      if (triesLeft == 0) return changed;
      --triesLeft;
      EstimateDriverCosts(Query, *previous, useCosts);
      const int32_t type0 = previous->OptimizeType();
      const int32_t count0 = previous->OptimizeCount();
      if (!ReverseJoin(query, toINNERJOIN, best, /*KeepPosition=*/false)) {
        best = previous;
        least = RowCountOf(previous);
        continue;
      }
      NumberTableReferences(query, /*NumberJoins=*/false);
      EstimateDriverCosts(Query, *best, useCosts);
      // A join whose condition refers to a later table would be restarted
      // without its filter being made again: such an order is refused.
      if (count0 >= best->OptimizeCount() && best->OptimizeType() >= type0 && CheckJoinOrder(query)) {
        NumberTableReferences(query, /*NumberJoins=*/true);
        Query.JoinOrderUndo().DriverChanges.emplace_back(best, previous);
        changed = true;
        restarted = true;
        break;
      }
      ReverseJoin(query, toINNERJOIN, previous, /*KeepPosition=*/true);
      NumberTableReferences(query, /*NumberJoins=*/true);
      least = RowCountOf(previous);
      best = previous;
      driver = FromTables(Query).front();
    }
    if (!restarted) return changed;
  }
  return changed;
}

// ---- Opening -------------------------------------------------------------------------------------

bool TWYVLocalQuerySteps::OpenSources(TWYVQueryManager& Query, bool WantProgress) {
  TWYVExprToken* query = Query.Tokens();
  const bool plan = Query.GenerateExecutionPlan();
  DropJoinFilters(Query);
  DropTableFilters(Query);
  RestoreJoinOrder(Query);
  Query.SetEncryptedResult(false);
  for (TWYVExprToken* table : FromTables(Query)) {
    if (table == nullptr) continue;
    Query.Evaluator().Evaluate(table);
    TWYVCursorValue* reference = ReferenceOf(table);
    if (reference == nullptr || reference->Cursor() == nullptr) continue;
    reference->ShowCurrentRun();
    if (reference->Cursor()->TableManager().GetEncrypted()) Query.SetEncryptedResult(true);
    if (plan) Query.WriteSourceTableLine(*table, reference->OpenedRowCount());
  }
  if (plan) Query.WriteResultSetLines(Query.SingleRowResult());
  JoinThroughWhere(query);
  const bool conditions = HasTableConditions(query);
  if (conditions) {
    if (plan) Query.WriteFilteringHeading();
    CreateTableFilters(Query);
    if (plan) Query.WriteWhereConditionLines(*query);
  }
  if (FromTables(Query).size() <= 1) return conditions ? ActivateTableFilters(Query, 0, 2, WantProgress) : true;
  // Index-served filters first, so that the row counts the join order
  // looks at already reflect them.
  if (conditions && !ActivateTableFilters(Query, 1, 2, WantProgress)) return false;
  if (plan) Query.WriteJoinsHeading(*query);
  if (!HasNoJoinOptimize(query)) {
    TWYVJoinOrderUndo& undo = Query.JoinOrderUndo();
    for (TWYVExprToken* table : FromTables(Query))
      for (TWYVExprToken* join : ClauseItems(table != nullptr ? table->OptionalArgument(TableRefArgJoins) : nullptr))
        if (TWYVExprToken* comparison = FirstJoinComparison(join)) undo.Orientation.emplace_back(join, comparison->LeftToken());
    const bool reordered = OptimizeJoinOrder(Query);
    if (plan) Query.WriteJoinOrderLines(*query, reordered);
  } else if (plan) {
    Query.WriteNoJoinOptimizeLines();
  }
  bool result = true;
  if (conditions) result = ActivateTableFilters(Query, 0, 0, WantProgress);
  if (result) CreateJoinFilters(Query);
  return result;
}

bool TWYVLocalQuerySteps::OpenLiveSources(TWYVQueryManager& Query, TWYVLocalCursor& Cursor, bool WantProgress) {
  TWYVExprToken* query = Query.Tokens();
  std::span<TWYVExprToken* const> tables = FromTables(Query);
  TWYVExprToken* first = tables.empty() ? nullptr : tables.front();
  TWYVExprToken* conditions = first != nullptr ? first->OptionalArgument(TableRefArgConditions) : nullptr;
  TWYVExprToken* condition = conditions != nullptr ? conditions->OptionalArgument(0) : nullptr;
  const bool plan = Query.GenerateExecutionPlan();
  const bool filtered = condition != nullptr && HasTableConditions(query);
  // A kept cursor's layer held with its last run's filter active waits for
  // this run's request of that filter; any other run parks it first, so
  // that nothing reads the filter before.
  if (plan || !filtered || query->UpperToken() != nullptr) Cursor.ReleaseHeldLayer();
  if (first == nullptr) return true;
  if (plan) {
    TWYVCursorValue* reference = ReferenceOf(first);
    Query.WriteSourceTableLine(*first, reference != nullptr ? reference->OpenedRowCount() : Cursor.TotalRowCount());
    Query.WriteLiveResultSetLines(Cursor.ActiveIndexName());
  }
  // A live filter belongs to one cursor: each new result cursor gets its own.
  if (condition != nullptr) SetFilterHandle(*condition, 0);
  if (!filtered) return true;
  if (plan) Query.WriteFilteringHeading();
  TWYVQueryFilterRequest request = ConditionFilterRequest(Query, *condition, *first, PlainNoIndexThreshold);
  // A run of a prepared point or range query does not count the keys it
  // is about to read.
  if (!plan && KeyCountDecidesNothing(*condition, request.NoIndexThreshold)) request.OptimizationCosts = false;
  // The result cursor of a statement's own query is handed out and
  // outlives its run: rebuilt after a change of its table, it still selects
  // by the parameter values it was executed with. The cursors of subqueries
  // and derived tables are activated again by every run of their statement
  // and read the values of that run.
  if (query->UpperToken() == nullptr) {
    // Its filter is taken over by the next run's cursor once this one is
    // freed (made again with the same request; only the values differ).
    request.ReuseOwner = Query.ResultListsOwner();
    // The last run's copies, held by no filter any more (its cursor parked
    // or freed), take this run's values in place.
    std::shared_ptr<TWYVRunParameters>& kept = Query.KeptRunParameters();
    if (kept != nullptr && kept.use_count() == 1 && kept->Recapture(*condition)) {
      request.RunParameters = kept;
    } else {
      request.RunParameters =
          TWYVRunParameters::Capture(*condition, Query.Evaluator().CharacterSet(), [](TWYVExprToken& Subquery) {
            auto* source = dynamic_cast<TWYVQueryManagerSource*>(Subquery.Value());
            if (TWYVQueryManager* manager = source != nullptr ? source->SourceQueryManager() : nullptr)
              manager->ResetExecutionCount();
          });
      kept = request.RunParameters;
    }
  }
  const int32_t handle = Cursor.CreateQueryFilter(request);
  SetFilterHandle(*condition, handle);
  if (plan) Query.WriteTableFilterLines(*first, FilterPlan(Cursor, handle));
  return ActivateLiveFilter(Query, Cursor, WantProgress);
}

bool TWYVLocalQuerySteps::ActivateLiveFilter(TWYVQueryManager& Query, TWYVLocalCursor& Cursor, bool WantProgress) {
  std::span<TWYVExprToken* const> tables = FromTables(Query);
  TWYVExprToken* first = tables.empty() ? nullptr : tables.front();
  TWYVExprToken* conditions = first != nullptr ? first->OptionalArgument(TableRefArgConditions) : nullptr;
  TWYVExprToken* condition = conditions != nullptr ? conditions->OptionalArgument(0) : nullptr;
  if (condition == nullptr || FilterHandleOf(*condition) == 0) return true;
  return Cursor.ActivateQueryFilter(FilterHandleOf(*condition), WantProgress);
}

TWYVQuerySteps& DefaultQuerySteps() {
  static TWYVLocalQuerySteps steps;
  return steps;
}

}  // namespace wyv
