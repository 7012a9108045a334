// TWYVExprValidater: the pass over one query, in the order the evaluator
// needs it: FROM tables bound (each one a catalog read until UnlockQuery),
// ON conditions made Boolean, joins checked and turned so that every join
// runs from an earlier to a later table, the select list expanded, named
// and typed, INTO targets made OUTPUT parameters, WHERE and ON conditions
// moved to the tables they restrict, GROUP BY, HAVING and ORDER BY bound to
// select columns, set operations checked and the options typed.
//
// Dynamic parameters are numbered in the order they are validated but stand
// in the owner's list in the order of the text: the select list is
// validated after FROM, so the insertion point is moved back over the FROM
// parameters for it and forward again after it.
//
// The select-column work is in wyvselectbinding.cpp and the condition
// distribution in wyvconditiondistribution.cpp.
#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/foundation/text/wyvstring.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/sql/wyvcompiledexpr.h"
#include "engine/sql/wyvexprvalidater.h"
#include "engine/sql/wyvjoinlist.h"
#include "engine/sql/wyvtokenowner.h"
#include "engine/sql/wyvtokentree.h"

namespace wyv {

namespace {

// Restores the Boolean rewrite flag however a condition's validation ends.
class TTransformScope {
 public:
  TTransformScope(TWYVExprValidater& Validater, bool Value)
      : FValidater(Validater), FSaved(Validater.TransformBooleans()) {
    Validater.SetTransformBooleans(Value);
  }
  ~TTransformScope() { FValidater.SetTransformBooleans(FSaved); }
  TTransformScope(const TTransformScope&) = delete;
  TTransformScope& operator=(const TTransformScope&) = delete;

 private:
  TWYVExprValidater& FValidater;
  bool FSaved;
};

// Parameters registered while it lives are OUTPUT parameters.
class TOutputScope {
 public:
  explicit TOutputScope(TWYVExprValidater& Validater) : FValidater(Validater) {
    Validater.SetParamOperator(toOUTPUT);
  }
  ~TOutputScope() { FValidater.SetParamOperator(toINPUT); }
  TOutputScope(const TOutputScope&) = delete;
  TOutputScope& operator=(const TOutputScope&) = delete;

 private:
  TWYVExprValidater& FValidater;
};

bool IsOuterJoinOperator(TWYVTokenOperator Operator) {
  return Operator == toLEFTOUTERJOIN || Operator == toRIGHTOUTERJOIN;
}

bool IsDerivedTableRef(const TWYVExprToken* Token) {
  return Token != nullptr && Token->TokenType() == ttTABLEREF && Token->TokenOperator() == toDERIVED;
}

TWYVExprToken* JoinsOf(const TWYVExprToken* Table) { return Table->OptionalArgument(TableRefArgJoins); }

// Adds the tables of the columns whose NULL makes Operand NULL: a column,
// and the columns under arithmetic and a sign (NULL in, NULL out).
void CollectNullPropagatingTables(const TWYVExprToken* Operand, std::unordered_set<const TWYVExprToken*>& Tables,
                                  int32_t Depth) {
  constexpr int32_t MaxDepth = 64;
  if (Operand == nullptr || Depth > MaxDepth) return;
  switch (Operand->TokenType()) {
    case ttCOLUMNREF:
      if (Operand->SourceToken() != nullptr) Tables.insert(Operand->SourceToken());
      return;
    case ttBINARY:
      switch (Operand->TokenOperator()) {
        case toADD:
        case toSUB:
        case toMUL:
        case toDIV:
        case toMOD:
          CollectNullPropagatingTables(Operand->LeftToken(), Tables, Depth + 1);
          CollectNullPropagatingTables(Operand->RightToken(), Tables, Depth + 1);
          return;
        default: return;
      }
    case ttUNARY:
      if (Operand->TokenOperator() == toNEGATE) CollectNullPropagatingTables(Operand->LeftToken(), Tables, Depth + 1);
      return;
    default: return;
  }
}

// Adds the tables whose row, all columns NULL, leaves Condition NULL or
// FALSE, judged on its shape: a comparison with a column of the table on
// either side, alone or under arithmetic, an AND with such a side, an OR
// with such both sides. Deeper nesting than MaxDepth adds nothing (a
// shorter answer is only less exact, never wrong).
void CollectNullRejectedTables(const TWYVExprToken* Condition, std::unordered_set<const TWYVExprToken*>& Tables,
                               int32_t Depth = 0) {
  constexpr int32_t MaxDepth = 64;
  if (Condition == nullptr || Depth > MaxDepth) return;
  if (Condition->TokenType() == ttCOLUMNREF) {
    if (Condition->SourceToken() != nullptr) Tables.insert(Condition->SourceToken());
    return;
  }
  if (Condition->TokenType() != ttBINARY) return;
  const TWYVTokenOperator op = Condition->TokenOperator();
  if (op == toAND) {
    CollectNullRejectedTables(Condition->LeftToken(), Tables, Depth + 1);
    CollectNullRejectedTables(Condition->RightToken(), Tables, Depth + 1);
  } else if (op == toOR) {
    std::unordered_set<const TWYVExprToken*> left;
    std::unordered_set<const TWYVExprToken*> right;
    CollectNullRejectedTables(Condition->LeftToken(), left, Depth + 1);
    CollectNullRejectedTables(Condition->RightToken(), right, Depth + 1);
    for (const TWYVExprToken* table : left)
      if (right.count(table) != 0) Tables.insert(table);
  } else if (IsComparisonOperator(op)) {
    CollectNullPropagatingTables(Condition->LeftToken(), Tables, Depth + 1);
    CollectNullPropagatingTables(Condition->RightToken(), Tables, Depth + 1);
  }
}

// The text joins left to right: "A LEFT JOIN B ON p JOIN C ON q" is
// (A LEFT JOIN B) JOIN C, while the join lists step C inside B's join, where
// a B padded with NULLs would keep its row whatever C finds. When q cannot
// hold on a padded B, the padded rows go anyway and the LEFT JOIN is an
// inner join: it is turned so, and that may in turn settle an earlier outer
// join the same way. A RIGHT JOIN pads every table written before its own
// (the whole left operand): a later inner join whose condition cannot hold
// on a padded one of them makes it an inner join too. Runs while the FROM
// list is in the text's order and every outer join is as written.
void TurnNullRejectedOuterJoinsInner(TWYVExprToken* From) {
  std::unordered_map<const TWYVExprToken*, TWYVExprToken*> leftJoinTo;
  // The right outer joins by the FROM place of their table.
  std::vector<std::pair<int32_t, TWYVExprToken*>> rightJoins;
  std::vector<TWYVExprToken*> pending;
  std::unordered_map<const TWYVExprToken*, int32_t> place;
  for (int32_t i = 0; i < From->NumArguments(); ++i)
    if (From->Argument(i) != nullptr) place.emplace(From->Argument(i), i);
  for (TWYVExprToken* table : ClauseItems(From))
    for (TWYVExprToken* join : ClauseItems(table != nullptr ? JoinsOf(table) : nullptr)) {
      if (join == nullptr || join->TargetToken() == nullptr) continue;
      if (join->TokenOperator() == toLEFTOUTERJOIN) leftJoinTo.emplace(join->TargetToken(), join);
      if (join->TokenOperator() == toINNERJOIN) pending.push_back(join);
      if (join->TokenOperator() == toRIGHTOUTERJOIN)
        if (const auto at = place.find(join->TargetToken()); at != place.end())
          rightJoins.emplace_back(at->second, join);
    }
  if (leftJoinTo.empty() && rightJoins.empty()) return;
  // Each outer join turns at most once, so the work list ends.
  std::unordered_set<const TWYVExprToken*> rejected;
  while (!pending.empty()) {
    TWYVExprToken* join = pending.back();
    pending.pop_back();
    const auto target = place.find(join->TargetToken());
    if (target == place.end()) continue;
    rejected.clear();
    CollectNullRejectedTables(join->OptionalArgument(0), rejected);
    int32_t earliest = target->second;
    for (const TWYVExprToken* table : rejected) {
      const auto at = place.find(table);
      if (at == place.end() || at->second >= target->second) continue;
      earliest = std::min(earliest, at->second);
      const auto left = leftJoinTo.find(table);
      if (left == leftJoinTo.end() || left->second->TokenOperator() != toLEFTOUTERJOIN) continue;
      left->second->SetTokenOperator(toINNERJOIN);
      pending.push_back(left->second);
    }
    for (const auto& [right, rightJoin] : rightJoins) {
      if (earliest >= right || right >= target->second || rightJoin->TokenOperator() != toRIGHTOUTERJOIN) continue;
      rightJoin->SetTokenOperator(toINNERJOIN);
      pending.push_back(rightJoin);
    }
  }
}

// The text joins left to right, the join lists nest: an inner join is
// stepped inside the table that drives it (the last table before its own
// that its condition reads). When that table is one an outer join written
// before it pads (a LEFT OUTER JOIN's table, or any table before a RIGHT
// OUTER JOIN), the inner join would be stepped inside the padded part and
// keep or drop rows the text's order decides otherwise: "A LEFT JOIN B ON p
// JOIN C ON q" is (A LEFT JOIN B) JOIN C, that is (A LEFT JOIN B) CROSS
// JOIN C WHERE q. Such a join becomes that cross join, holding its
// conditions until WHERE takes them (TakeDetachedJoinConditions). Runs on
// the text's order, after the null-rejected outer joins were turned.
void DetachJoinsDrivenFromPaddedTables(TWYVExprToken* From) {
  std::unordered_map<const TWYVExprToken*, int32_t> place;
  for (int32_t i = 0; i < From->NumArguments(); ++i)
    if (From->Argument(i) != nullptr) place.emplace(From->Argument(i), i);
  std::unordered_set<const TWYVExprToken*> leftTargets;
  std::vector<int32_t> rightPlaces;
  // Each inner join with the table whose list holds it (where it stays
  // when its condition reads no table before its own).
  std::vector<std::pair<const TWYVExprToken*, TWYVExprToken*>> inner;
  for (TWYVExprToken* table : ClauseItems(From))
    for (TWYVExprToken* join : ClauseItems(table != nullptr ? JoinsOf(table) : nullptr)) {
      if (join == nullptr || join->TargetToken() == nullptr) continue;
      if (join->TokenOperator() == toLEFTOUTERJOIN) leftTargets.insert(join->TargetToken());
      if (join->TokenOperator() == toINNERJOIN) inner.emplace_back(table, join);
      if (join->TokenOperator() == toRIGHTOUTERJOIN)
        if (const auto at = place.find(join->TargetToken()); at != place.end()) rightPlaces.push_back(at->second);
    }
  if (leftTargets.empty() && rightPlaces.empty()) return;
  std::unordered_set<const TWYVExprToken*> read;
  for (const auto& [owner, join] : inner) {
    const auto target = place.find(join->TargetToken());
    if (target == place.end()) continue;
    read.clear();
    CollectJoinTables(join, read);
    // The driver: the last table before the joined one that the condition
    // reads, else the table whose list holds the join.
    const TWYVExprToken* driver = nullptr;
    int32_t driverPlace = -1;
    for (const TWYVExprToken* table : read) {
      const auto at = place.find(table);
      if (at == place.end() || at->second >= target->second || at->second <= driverPlace) continue;
      driver = table;
      driverPlace = at->second;
    }
    if (driver == nullptr) {
      const auto at = place.find(owner);
      if (at == place.end()) continue;
      driver = owner;
      driverPlace = at->second;
    }
    bool padded = leftTargets.count(driver) != 0;
    // A RIGHT OUTER JOIN written after it pads the whole join, WHERE too
    // late for its condition: such a join stays as it is.
    bool paddedLater = false;
    for (const int32_t right : rightPlaces) {
      padded = padded || (driverPlace < right && right < target->second);
      paddedLater = paddedLater || right > target->second;
    }
    if (padded && !paddedLater) join->SetTokenOperator(toCROSSJOIN);
  }
}

// A comma item, or a join detached above, written after an outer join
// joins the whole of what stands before it; the turns of right outer joins
// may have carried its cross join into the part an outer join pads (where
// it would be padded too). Such a cross join moves to the end of the join
// list of the table above the outermost of those outer joins written before
// its table. Text is the FROM place of each table in the text's order; an
// outer join was written at the later place of its two tables.
void HoistCrossJoinsOutOfPaddedParts(TWYVExprToken* From,
                                     const std::unordered_map<const TWYVExprToken*, int32_t>& Text) {
  std::unordered_map<const TWYVExprToken*, std::pair<TWYVExprToken*, const TWYVExprToken*>> joinedBy;
  bool outer = false;
  for (TWYVExprToken* table : ClauseItems(From))
    for (TWYVExprToken* join : ClauseItems(table != nullptr ? JoinsOf(table) : nullptr)) {
      if (join == nullptr || join->TargetToken() == nullptr) continue;
      joinedBy.emplace(join->TargetToken(), std::make_pair(table, join));
      outer = outer || IsOuterJoinOperator(join->TokenOperator());
    }
  if (!outer) return;
  const auto textPlace = [&](const TWYVExprToken* Table) {
    const auto found = Text.find(Table);
    return found != Text.end() ? found->second : -1;
  };
  const size_t bound = size_t(From->NumArguments()) + 1;
  for (TWYVExprToken* table : ClauseItems(From)) {
    TWYVExprToken* joins = table != nullptr ? JoinsOf(table) : nullptr;
    if (joins == nullptr) continue;
    for (int32_t j = 0; j < joins->NumArguments();) {
      TWYVExprToken* join = joins->Argument(j);
      const int32_t written = join != nullptr ? textPlace(join->TargetToken()) : -1;
      TWYVExprToken* above = nullptr;
      if (join != nullptr && join->TokenOperator() == toCROSSJOIN && written >= 0) {
        const TWYVExprToken* step = table;
        for (size_t steps = 0; steps < bound; ++steps) {
          const auto found = joinedBy.find(step);
          if (found == joinedBy.end()) break;
          const TWYVExprToken* link = found->second.second;
          if (IsOuterJoinOperator(link->TokenOperator()) &&
              std::max(textPlace(step), textPlace(found->second.first)) < written)
            above = found->second.first;
          step = found->second.first;
        }
      }
      if (above == nullptr || JoinsOf(above) == nullptr) {
        ++j;
        continue;
      }
      joins->DeleteArgument(j);
      JoinsOf(above)->AddArgument(join);
      joinedBy[join->TargetToken()] = std::make_pair(above, join);
    }
  }
}

// Puts every joined table after the table whose join brings it in, when a
// turn of joins left one before it: the tables no join brings in keep their
// order, each followed by the tables its joins bring in (depth first, in
// join-list order). A FROM list whose joins all run forward stays as it is.
void PlaceJoinedTablesAfterTheirJoins(TWYVExprToken* From) {
  std::unordered_map<const TWYVExprToken*, int32_t> place;
  for (int32_t i = 0; i < From->NumArguments(); ++i)
    if (From->Argument(i) != nullptr) place.emplace(From->Argument(i), i);
  std::unordered_set<const TWYVExprToken*> joined;
  bool backward = false;
  for (TWYVExprToken* table : ClauseItems(From))
    for (TWYVExprToken* join : ClauseItems(table != nullptr ? JoinsOf(table) : nullptr)) {
      if (join == nullptr || join->TargetToken() == nullptr) continue;
      joined.insert(join->TargetToken());
      const auto at = place.find(join->TargetToken());
      if (at != place.end() && at->second < place[table]) backward = true;
    }
  if (!backward) return;
  std::vector<TWYVExprToken*> order;
  std::unordered_set<const TWYVExprToken*> placed;
  const auto walkFrom = [&](TWYVExprToken* Root) {
    std::vector<TWYVExprToken*> stack{Root};
    while (!stack.empty()) {
      TWYVExprToken* table = stack.back();
      stack.pop_back();
      if (table == nullptr || place.count(table) == 0 || !placed.insert(table).second) continue;
      order.push_back(table);
      const std::span<TWYVExprToken* const> joins = ClauseItems(JoinsOf(table));
      for (size_t i = joins.size(); i-- > 0;)
        if (joins[i] != nullptr) stack.push_back(joins[i]->TargetToken());
    }
  };
  for (TWYVExprToken* table : ClauseItems(From))
    if (table != nullptr && joined.count(table) == 0) walkFrom(table);
  // A cycle of joins (never built by the text) keeps its tables' order.
  for (TWYVExprToken* table : ClauseItems(From))
    if (table != nullptr && placed.count(table) == 0) walkFrom(table);
  if (order.size() != size_t(From->NumArguments())) return;
  for (int32_t i = 0; i < From->NumArguments(); ++i) {
    From->SetArgument(i, order[size_t(i)]);
    order[size_t(i)]->SetPosition(i);
  }
}

// Each condition of Clause validated as a Boolean condition with the
// "x = TRUE" rewrite on, and its NOTs pushed down to the leaves.
template <typename Validate, typename Check>
void ValidateConditions(TWYVExprToken* Clause, Validate&& ValidateOne, Check&& CheckOne) {
  for (int32_t i = 0; i < Clause->NumArguments(); ++i) {
    TWYVExprToken* condition = Clause->Argument(i);
    if (condition == nullptr) continue;
    ValidateOne(condition);
    CheckOne(condition);
    Clause->SetArgument(i, TWYVExprToken::PushDownNot(condition, false));
  }
}

}  // namespace

bool TWYVExprValidater::IsScalarSubquery(const TWYVExprToken* Query) {
  if (Query->TokenType() != ttQUERY || SetOperatorOf(Query) != toNONE) return false;
  const TWYVExprToken* upper = Query->UpperToken();
  if (upper == nullptr || IsDerivedTableRef(upper)) return false;
  const TWYVTokenOperator op = upper->TokenOperator();
  if ((upper->TokenType() == ttFUNCREF && op == toEXISTS) ||
      (upper->TokenType() == ttEXTBINARY && (op == toIN || op == toNOTIN)))
    return false;
  const TWYVExprToken* above = upper->UpperToken();
  if (above == nullptr) return false;
  return !(above->TokenType() == ttDYNSTATEMENT && (above->TokenOperator() == toCREATE || above->TokenOperator() == toINSERT));
}

int32_t TWYVExprValidater::GetVisibleColumnCount(const TWYVExprToken* Query) {
  int32_t count = 0;
  for (const TWYVExprToken* item : ClauseItems(Query->OptionalArgument(QueryArgSelectList)))
    if (item != nullptr && !item->Hidden()) ++count;
  return count;
}

void TWYVExprValidater::ValidateQuery(TWYVExprToken* Query) {
  // A nested query is a subquery until one of its columns reaches out.
  if (Query->UpperToken() != nullptr && !IsDerivedTableRef(Query->UpperToken()) &&
      Query->TokenOperator() == toNONE && SetOperatorOf(Query) == toNONE)
    Query->SetTokenOperator(toUNCORRELATED);

  TWYVExprToken* owner = FindParameterOwner(Query);
  TWYVExprToken* parameters = owner != nullptr ? owner->OptionalArgument(QueryArgLater) : nullptr;
  if (parameters != nullptr && parameters->Position() < 0) parameters->SetPosition(0);
  const int32_t start = parameters != nullptr ? parameters->Position() : 0;

  if (Query->OptionalArgument(QueryArgFrom) != nullptr) ValidateFromClause(Query);

  const int32_t end = parameters != nullptr ? parameters->Position() : 0;
  if (parameters != nullptr) parameters->SetPosition(start);
  ValidateSelectList(Query);
  ValidateInto(Query);
  if (parameters != nullptr) parameters->SetPosition(parameters->Position() + (end - start));

  ValidateWhere(Query);
  if (Query->OptionalArgument(QueryArgFrom) != nullptr) {
    DistributeJoinConditions(Query);
    CheckJoinScope(Query);
    CombineTableConditions(Query);
  }
  if (SetOperatorOf(Query) != toNONE) BindSetOperationOrderBy(Query);
  ValidateGroupBy(Query);
  ValidateHaving(Query);
  ValidateSetOperation(Query);
  AddImplicitOrderBy(Query);
  ValidateOrderBy(Query);
  CheckGroupingRequirements(Query);
  TWYVExprToken* list = Query->OptionalArgument(QueryArgSelectList);
  // The list grows while aggregates get their companion columns.
  for (int32_t i = 0; list != nullptr && i < list->NumArguments(); ++i) {
    TWYVExprToken* item = list->Argument(i);
    TWYVExprToken* expression = item != nullptr ? item->OptionalArgument(SelectColumnArgExpr) : nullptr;
    if (expression != nullptr) BindAggregates(Query, expression, false, ContainsAggregate(expression));
  }
  ValidateOptions(Query);
}

// ---- FROM -----------------------------------------------------------------------------------------------

void TWYVExprValidater::ValidateFromClause(TWYVExprToken* Query) {
  TWYVExprToken* from = Query->Argument(QueryArgFrom);
  if (from->NumArguments() == 0) RaiseExpectedError(from, u"table name");
  for (int32_t i = 0; i < from->NumArguments(); ++i) {
    TWYVExprToken* table = from->Argument(i);
    if (table == nullptr) continue;
    table->SetPosition(i);
    if (IsDerivedTableRef(table))
      if (TWYVExprToken* derived = table->OptionalArgument(TableRefArgQuery)) ValidateQuery(derived);
    FExpr->BeginReadDatabase(table);
    BindReference(table, ttTABLEREF);
    FExpr->TableReferenced(table);
  }
  for (TWYVExprToken* table : ClauseItems(from)) {
    if (table == nullptr) continue;
    TWYVExprToken* joins = JoinsOf(table);
    for (int32_t j = 0; j < (joins != nullptr ? joins->NumArguments() : 0); ++j) {
      TWYVExprToken* join = joins->Argument(j);
      if (join == nullptr) continue;
      join->SetPosition(j);
      if (join->TokenOperator() == toCROSSJOIN) continue;
      const TTransformScope transform(*this, true);
      ValidateConditions(
          join, [this](TWYVExprToken* Condition) { ValidateExpression(Condition); },
          [this](TWYVExprToken* Condition) { CheckTypeSet(Condition, typesets::Boolean, typesets::SubNone); });
    }
  }
  // A name (the correlation name, else the table's) given twice is refused
  // at its second table; one pass with the names so far.
  std::unordered_set<std::u16string> names;
  for (TWYVExprToken* table : ClauseItems(from)) {
    if (table == nullptr) continue;
    const std::u16string& name = table->CorrelationName().empty() ? table->Name() : table->CorrelationName();
    CountWork(1);
    if (!names.insert(CaseInsensitiveNameKey(name)).second)
      RaiseInvalidError(table, u"duplicate table or table correlation name found");
    if (!table->CorrelationName().empty() && !IsValidIdentifier(table->CorrelationName()))
      RaiseInvalidError(table, u"invalid correlation name");
  }
  // Joins move between lists below, and the index follows them.
  TurnNullRejectedOuterJoinsInner(from);
  DetachJoinsDrivenFromPaddedTables(from);
  std::unordered_map<const TWYVExprToken*, int32_t> textPlace;
  for (int32_t i = 0; i < from->NumArguments(); ++i)
    if (from->Argument(i) != nullptr) textPlace.emplace(from->Argument(i), i);
  TJoinIndex joinIndex;
  IndexJoins(Query, joinIndex);
  for (int32_t i = from->NumArguments() - 1; i >= 0; --i)
    if (TWYVExprToken* table = from->Argument(i)) RelocateJoins(Query, table, joinIndex);
  NormalizeJoins(Query);
  HoistCrossJoinsOutOfPaddedParts(from, textPlace);
  NumberTableReferences(Query, true);
}

namespace {

bool IsOuterJoinToken(const TWYVExprToken* Join) {
  return Join != nullptr &&
         (Join->TokenOperator() == toLEFTOUTERJOIN || Join->TokenOperator() == toRIGHTOUTERJOIN);
}

// The index of Table in From: its Position when that names it, else found by
// search; -1 when it is not there.
int32_t FromIndexOf(const TWYVExprToken* From, const TWYVExprToken* Table) {
  if (Table == nullptr || Table->UpperToken() != From) return -1;
  if (From->OptionalArgument(Table->Position()) == Table) return Table->Position();
  const auto items = From->ArgumentTokens();
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i] == Table) return int32_t(i);
  return -1;
}

}  // namespace

void TWYVExprValidater::IndexJoins(TWYVExprToken* Query, TJoinIndex& Index) {
  for (const TWYVExprToken* table : ClauseItems(Query->Argument(QueryArgFrom))) {
    const TWYVExprToken* list = table != nullptr ? JoinsOf(table) : nullptr;
    for (const TWYVExprToken* join : ClauseItems(list)) {
      if (join == nullptr) continue;
      CountWork(1);
      Index.JoinsTo.emplace(join->TargetToken(), join);
      if (IsOuterJoinToken(join)) ++Index.OuterJoins[list];
    }
  }
}

void TWYVExprValidater::RelocateJoins(TWYVExprToken* Query, TWYVExprToken* Table, TJoinIndex& Index) {
  TWYVExprToken* joins = JoinsOf(Table);
  if (joins == nullptr) return;
  TWYVExprToken* from = Query->Argument(QueryArgFrom);
  TJoinIndex& index = Index;
  std::unordered_set<const TWYVExprToken*> needed;
  // Joins that leave this list are taken out together at the end, so that
  // each removal does not shift the joins after it.
  bool moved = false;
  for (int32_t j = joins->NumArguments() - 1; j >= 0; --j) {
    TWYVExprToken* join = joins->Argument(j);
    if (join == nullptr || join->TokenOperator() == toCROSSJOIN || join->TargetToken() == nullptr) continue;
    needed.clear();
    CollectJoinTables(join, needed);
    CountWork(int64_t(needed.size()) + 1);
    // The last table before the joined one that the condition needs drives it.
    const int32_t targetIndex = FromIndexOf(from, join->TargetToken());
    const int32_t limit = targetIndex >= 0 ? targetIndex : from->NumArguments();
    TWYVExprToken* driver = nullptr;
    int32_t driverIndex = -1;
    for (const TWYVExprToken* table : needed) {
      const int32_t at = FromIndexOf(from, table);
      if (at >= 0 && at < limit && at > driverIndex) {
        driverIndex = at;
        driver = from->Argument(at);
      }
    }
    // A join already driven by its table stays where the text put it.
    if (driver == nullptr || driver == Table) continue;
    TWYVExprToken* target = JoinsOf(driver);
    if (target == nullptr) continue;
    joins->SetArgument(j, nullptr);
    moved = true;
    if (IsOuterJoinToken(join)) {
      --index.OuterJoins[joins];
      ++index.OuterJoins[target];
    }
    // After the last join whose table the condition needs; an inner join
    // before the outer ones; else after the joins the driver has (the text's
    // order, which a rebuilt text keeps). The list is searched only when it
    // holds such a join (a needed table brought in by a join of this list)
    // or an outer join.
    int32_t position = target->NumArguments();
    bool placed = false;
    bool inList = false;
    for (const TWYVExprToken* table : needed) {
      const auto [first, last] = index.JoinsTo.equal_range(table);
      for (auto found = first; found != last && !inList; ++found) inList = found->second->UpperToken() == target;
      if (inList) break;
    }
    for (int32_t k = target->NumArguments() - 1; inList && k >= 0 && !placed; --k) {
      const TWYVExprToken* other = target->Argument(k);
      CountWork(1);
      if (other != nullptr && needed.count(other->TargetToken()) != 0) {
        position = k + 1;
        placed = true;
      }
    }
    if (!placed && join->TokenOperator() == toINNERJOIN && index.OuterJoins[target] > 0) {
      for (int32_t k = 0; k < target->NumArguments(); ++k) {
        CountWork(1);
        if (IsOuterJoinToken(target->Argument(k))) {
          position = k;
          break;
        }
      }
      // Not before an outer join whose table a join of the joined table
      // reads: that table would be stepped after the join reading it.
      std::unordered_set<const TWYVExprToken*> read;
      for (const TWYVExprToken* inner : ClauseItems(JoinsOf(join->TargetToken())))
        if (inner != nullptr) CollectJoinTables(inner, read);
      for (int32_t k = target->NumArguments() - 1; !read.empty() && k >= position; --k) {
        const TWYVExprToken* other = target->Argument(k);
        if (IsOuterJoinToken(other) && read.count(other->TargetToken()) != 0) {
          position = k + 1;
          break;
        }
      }
    }
    CountWork(target->NumArguments() - position);
    target->InsertArgument(position, join);
  }
  if (moved) {
    std::vector<TWYVExprToken*> kept;
    for (TWYVExprToken* join : joins->ArgumentTokens())
      if (join != nullptr) kept.push_back(join);
    joins->SetNumArguments(0);
    for (TWYVExprToken* join : kept) joins->AddArgument(join);
  }
}

void TWYVExprValidater::NormalizeJoins(TWYVExprToken* Query) {
  TWYVExprToken* from = Query->Argument(QueryArgFrom);
  // Right outer joins become left outer joins driven from the other side.
  // Every reversal turns one join at least, so the scan ends.
  for (bool reversed = true; reversed;) {
    reversed = false;
    for (TWYVExprToken* table : ClauseItems(from)) {
      TWYVExprToken* joins = table != nullptr ? JoinsOf(table) : nullptr;
      for (int32_t j = (joins != nullptr ? joins->NumArguments() : 0) - 1; j >= 0 && !reversed; --j) {
        TWYVExprToken* join = joins->Argument(j);
        if (join != nullptr && join->TokenOperator() == toRIGHTOUTERJOIN && join->TargetToken() != nullptr)
          reversed = ReverseJoin(Query, toRIGHTOUTERJOIN, join->TargetToken(), false);
      }
      if (reversed) break;
    }
  }
  for (TWYVExprToken* table : ClauseItems(from)) {
    if (table == nullptr) continue;
    for (TWYVExprToken* join : ClauseItems(JoinsOf(table))) {
      if (join == nullptr || join->TokenOperator() == toCROSSJOIN) continue;
      if (!JoinConditionInScope(Query, table, join))
        RaiseInvalidError(join->OptionalArgument(0) != nullptr ? join->Argument(0) : join,
                          u"this expression refers to a table or column that is not in scope yet");
    }
  }
  // A table that two joins bring in is brought in by one: the other join
  // is turned round as an inner join. Each turn removes a double target;
  // the bound stops a chain that would not settle. The joins bringing in
  // each table are counted once per turn, so a FROM list without double
  // targets costs one pass.
  // For each table, the first of its joins whose table another join also
  // brings in.
  const auto doubleTargets = [&]() {
    std::unordered_map<const TWYVExprToken*, int32_t> joinsTo;
    for (TWYVExprToken* table : ClauseItems(from))
      for (TWYVExprToken* join : ClauseItems(table != nullptr ? JoinsOf(table) : nullptr))
        if (join != nullptr && join->TargetToken() != nullptr) {
          CountWork(1);
          ++joinsTo[join->TargetToken()];
        }
    std::vector<TWYVExprToken*> found;
    for (TWYVExprToken* table : ClauseItems(from))
      for (TWYVExprToken* join : ClauseItems(table != nullptr ? JoinsOf(table) : nullptr)) {
        CountWork(1);
        if (join != nullptr && join->TargetToken() != nullptr && joinsTo[join->TargetToken()] > 1) {
          found.push_back(join);
          break;
        }
      }
    return found;
  };
  const int32_t limit = 4 * (from->NumArguments() + 1);
  for (int32_t turns = 0; turns < limit; ++turns) {
    bool turned = false;
    for (TWYVExprToken* join : doubleTargets())
      if ((turned = ReverseJoin(Query, toINNERJOIN, join->TargetToken(), false))) break;
    if (!turned) break;
  }
  if (const std::vector<TWYVExprToken*> left = doubleTargets(); !left.empty())
    RaiseInvalidError(left.front()->TargetToken(), u"this table is the target of multiple join conditions");
  // A turn may have left a joined table before the table that joins it
  // (a table with inner joins of its own that a right outer join brought
  // in): the stepping needs every join to run forward. Their conditions'
  // scope is checked again once the parts that read one table have moved
  // to it (CheckJoinScope).
  PlaceJoinedTablesAfterTheirJoins(from);
  NumberTableReferences(Query, false);
}

namespace {

// The FROM tables of Query that the column references under Condition are
// bound to, inside its subqueries too (a correlated one reads the active
// rows of the tables it names; the scope check reads them as well).
void CollectReadTables(const TWYVExprToken* Query, const TWYVExprToken* Condition,
                       std::unordered_set<TWYVExprToken*>& Tables) {
  const TWYVExprToken* from = Query->OptionalArgument(QueryArgFrom);
  std::vector<const TWYVExprToken*> stack{Condition};
  while (!stack.empty()) {
    const TWYVExprToken* node = stack.back();
    stack.pop_back();
    if (node == nullptr) continue;
    if (node->TokenType() == ttCOLUMNREF && node->SourceToken() != nullptr && node->SourceToken()->UpperToken() == from)
      Tables.insert(node->SourceToken());
    stack.push_back(node->LeftToken());
    stack.push_back(node->RightToken());
    for (const TWYVExprToken* argument : node->ArgumentTokens()) stack.push_back(argument);
  }
}

// The operands of the AND chain at Condition's top, in order; the AND
// tokens that held them go to Shells.
void SplitConjuncts(TWYVExprToken* Condition, std::vector<TWYVExprToken*>& Conjuncts,
                    std::vector<TWYVExprToken*>& Shells) {
  std::vector<TWYVExprToken*> stack{Condition};
  while (!stack.empty()) {
    TWYVExprToken* node = stack.back();
    stack.pop_back();
    if (node == nullptr) continue;
    if (node->TokenType() == ttBINARY && node->TokenOperator() == toAND) {
      Shells.push_back(node);
      stack.push_back(node->RightToken());
      stack.push_back(node->LeftToken());
    } else {
      Conjuncts.push_back(node);
    }
  }
}

// A LEFT OUTER JOIN that a right outer join's turn made pads a whole inner
// join ("a JOIN b ON .. RIGHT JOIN c ON c.x = a.x AND c.y = b.y" is c LEFT
// OUTER JOIN b, b INNER JOIN a): an operand of its AND chain that reads a
// table below its own joined one matches the pairs of that inner join, so
// it joins the inner (or cross) join that brings in the last such table,
// where the tables it reads are in scope. An inner join that the turn
// reversed above a table its condition reads ("a RIGHT JOIN b ON a.id =
// b.k JOIN c ON c.id = a.id AND c.v > b.k RIGHT JOIN d ON d.id = c.id": d
// LEFT OUTER JOIN c, c INNER JOIN b, b INNER JOIN a) hands such operands
// down the same way: the run of inner joins keeps the pairs that meet
// every operand wherever it is tested. False when the join has nothing to
// move.
bool PushConjunctsToInnerJoins(TWYVExprToken* Query, TWYVExprToken* Join) {
  TWYVExprToken* target = Join->TargetToken();
  TWYVExprToken* condition = Join->OptionalArgument(0);
  const bool outer = Join->TokenOperator() == toLEFTOUTERJOIN;
  if ((!outer && Join->TokenOperator() != toINNERJOIN) || target == nullptr || condition == nullptr ||
      Join->NumArguments() != 1)
    return false;
  // The inner join that brings in each table below the joined one.
  std::unordered_map<const TWYVExprToken*, TWYVExprToken*> innerJoinTo;
  std::vector<TWYVExprToken*> pending{target};
  for (size_t steps = 0; !pending.empty() && steps < 65536; ++steps) {
    TWYVExprToken* table = pending.back();
    pending.pop_back();
    for (TWYVExprToken* join : ClauseItems(JoinsOf(table)))
      if (join != nullptr && (join->TokenOperator() == toINNERJOIN || join->TokenOperator() == toCROSSJOIN) &&
          join->TargetToken() != nullptr && innerJoinTo.emplace(join->TargetToken(), join).second)
        pending.push_back(join->TargetToken());
  }
  std::vector<TWYVExprToken*> conjuncts;
  std::vector<TWYVExprToken*> shells;
  SplitConjuncts(condition, conjuncts, shells);
  std::vector<std::pair<TWYVExprToken*, TWYVExprToken*>> moves;
  std::unordered_set<TWYVExprToken*> read;
  for (TWYVExprToken* conjunct : conjuncts) {
    read.clear();
    CollectReadTables(Query, conjunct, read);
    TWYVExprToken* deepest = nullptr;
    for (TWYVExprToken* table : read)
      if (innerJoinTo.count(table) != 0 && (deepest == nullptr || table->Position() > deepest->Position()))
        deepest = table;
    if (deepest != nullptr) moves.emplace_back(conjunct, innerJoinTo[deepest]);
  }
  if (moves.empty()) return false;
  for (TWYVExprToken* shell : shells) {
    shell->SetLeftToken(nullptr);
    shell->SetRightToken(nullptr);
  }
  Join->SetArgument(0, nullptr);
  for (TWYVExprToken* shell : shells) delete shell;
  TWYVExprToken* kept = nullptr;
  for (TWYVExprToken* conjunct : conjuncts) {
    bool moved = false;
    for (const auto& [item, to] : moves) moved = moved || item == conjunct;
    if (moved) continue;
    conjunct->SetUpperToken(nullptr);
    kept = kept == nullptr ? conjunct : NewBinaryToken(toAND, kept, conjunct);
  }
  // An outer join left without a condition stays an outer join: every row
  // of the inner join it pads matches, and none is a padded one. An inner
  // join left so is a cross join.
  if (kept != nullptr) {
    Join->SetArgument(0, kept);
  } else {
    Join->SetNumArguments(0);
    if (!outer) Join->SetTokenOperator(toCROSSJOIN);
  }
  for (const auto& [conjunct, to] : moves) {
    conjunct->SetUpperToken(nullptr);
    // A cross join (a comma item inside the padded part) becomes the inner
    // join of that condition.
    if (to->TokenOperator() == toCROSSJOIN) to->SetTokenOperator(toINNERJOIN);
    TWYVExprToken* own = to->OptionalArgument(0);
    if (own == nullptr) {
      if (to->NumArguments() < 1) to->SetNumArguments(1);
      to->SetArgument(0, conjunct);
    } else {
      to->SetArgument(0, nullptr);
      own->SetUpperToken(nullptr);
      to->SetArgument(0, NewBinaryToken(toAND, own, conjunct));
    }
  }
  return true;
}

}  // namespace

void TWYVExprValidater::CheckJoinScope(TWYVExprToken* Query) {
  TWYVExprToken* from = Query->OptionalArgument(QueryArgFrom);
  // An inner join whose condition reads a table that a turn put below its
  // joining table, inside the same run of inner joins, is driven from the
  // last table it reads (as RelocateJoins drives it from the text). Each
  // move takes a join further down, so the moves end.
  for (int32_t moves = 0; moves < 4 * (from->NumArguments() + 1); ++moves) {
    bool moved = false;
    for (TWYVExprToken* table : ClauseItems(from)) {
      TWYVExprToken* joins = table != nullptr ? JoinsOf(table) : nullptr;
      for (int32_t j = 0; joins != nullptr && j < joins->NumArguments() && !moved; ++j) {
        TWYVExprToken* join = joins->Argument(j);
        if (join == nullptr || join->TokenOperator() != toINNERJOIN || JoinConditionInScope(Query, table, join))
          continue;
        std::unordered_set<TWYVExprToken*> read;
        for (TWYVExprToken* condition : join->ArgumentTokens()) CollectReadTables(Query, condition, read);
        TWYVExprToken* driver = nullptr;
        for (TWYVExprToken* other : read)
          if (other != join->TargetToken() && (driver == nullptr || other->Position() > driver->Position()))
            driver = other;
        // The driver must hang below this table through inner joins alone,
        // and not below the join's own table: driven from there the join
        // would bring in a table above its driver (its operands that read
        // such a table go down to the inner join bringing it in instead,
        // PushConjunctsToInnerJoins).
        const TWYVExprToken* step = driver;
        bool belowTarget = false;
        for (int32_t steps = 0; step != nullptr && step != table && steps <= from->NumArguments(); ++steps) {
          belowTarget = belowTarget || step == join->TargetToken();
          step = FindJoiningTable(Query, toINNERJOIN, step);
        }
        if (driver == nullptr || step != table || belowTarget || JoinsOf(driver) == nullptr) continue;
        joins->DeleteArgument(j);
        JoinsOf(driver)->AddArgument(join);
        moved = true;
      }
      if (moved) break;
    }
    if (!moved) break;
    PlaceJoinedTablesAfterTheirJoins(from);
    NumberTableReferences(Query, true);
  }
  for (TWYVExprToken* table : ClauseItems(from))
    for (TWYVExprToken* join : ClauseItems(table != nullptr ? JoinsOf(table) : nullptr)) {
      if (join == nullptr || join->TokenOperator() == toCROSSJOIN || JoinConditionInScope(Query, table, join)) continue;
      if (PushConjunctsToInnerJoins(Query, join) && JoinConditionInScope(Query, table, join)) continue;
      RaiseInvalidError(join->OptionalArgument(0) != nullptr ? join->Argument(0) : join,
                        u"this expression refers to a table or column that is not in scope yet");
    }
  // The inner joins that took conditions are checked too.
  for (TWYVExprToken* table : ClauseItems(Query->OptionalArgument(QueryArgFrom)))
    for (TWYVExprToken* join : ClauseItems(table != nullptr ? JoinsOf(table) : nullptr))
      if (join != nullptr && join->TokenOperator() != toCROSSJOIN && !JoinConditionInScope(Query, table, join))
        RaiseInvalidError(join->OptionalArgument(0) != nullptr ? join->Argument(0) : join,
                          u"this expression refers to a table or column that is not in scope yet");
}

// ---- INTO, WHERE, set operations, options ---------------------------------------------------------------

void TWYVExprValidater::ValidateInto(TWYVExprToken* Query) {
  TWYVExprToken* into = Query->OptionalArgument(QueryArgInto);
  if (into == nullptr) return;
  TWYVExprToken* list = Query->Argument(QueryArgSelectList);
  if (into->NumArguments() != list->NumArguments())
    RaiseInvalidError(into->NumArguments() > 0 && into->Argument(0) != nullptr ? into->Argument(0) : into,
                      u"the number of SELECT column must match the number of INTO clause parameters");
  const TOutputScope output(*this);
  for (int32_t i = 0; i < into->NumArguments(); ++i) {
    TWYVExprToken* target = into->Argument(i);
    if (target == nullptr) continue;
    ValidateExpression(target);
    CheckTokenType(target, {ttDYNPARAMREF});
    if (TWYVExprToken* item = list->Argument(i)) target->SourceToken()->AssignType(*item);
    TypeFromSource(target);
  }
}

void TWYVExprValidater::ValidateWhere(TWYVExprToken* Query) {
  TWYVExprToken* where = Query->OptionalArgument(QueryArgWhere);
  if (where != nullptr) {
    const TTransformScope transform(*this, true);
    ValidateConditions(
        where, [this](TWYVExprToken* Condition) { ValidateExpression(Condition); },
        [this](TWYVExprToken* Condition) { CheckTypeSet(Condition, typesets::Boolean, typesets::SubNone); });
  }
  if (Query->OptionalArgument(QueryArgFrom) == nullptr) return;
  TakeDetachedJoinConditions(Query);
  DistributeWhereConditions(Query);
}

void TWYVExprValidater::TakeDetachedJoinConditions(TWYVExprToken* Query) {
  for (TWYVExprToken* table : ClauseItems(Query->OptionalArgument(QueryArgFrom)))
    for (TWYVExprToken* join : ClauseItems(table != nullptr ? JoinsOf(table) : nullptr)) {
      if (join == nullptr || join->TokenOperator() != toCROSSJOIN || join->NumArguments() == 0) continue;
      if (Query->OptionalArgument(QueryArgWhere) == nullptr) {
        if (Query->NumArguments() <= QueryArgWhere) Query->SetNumArguments(QueryArgWhere + 1);
        auto* where = new TWYVExprToken;
        where->SetTokenType(ttCLAUSE);
        Query->SetArgument(QueryArgWhere, where);
      }
      TWYVExprToken* where = Query->Argument(QueryArgWhere);
      // Validated with the join's ON; the WHERE list takes them as they are.
      while (join->NumArguments() > 0) {
        TWYVExprToken* condition = join->Argument(0);
        join->DeleteArgument(0);
        if (condition != nullptr) where->AddArgument(condition);
      }
    }
}

void TWYVExprValidater::ValidateSetOperation(TWYVExprToken* Query) {
  TWYVExprToken* next = Query->OptionalArgument(QueryArgNextQuery);
  if (next == nullptr || next->TokenType() != ttQUERY) return;
  ValidateQuery(next);
  const int32_t count = GetVisibleColumnCount(Query);
  if (GetVisibleColumnCount(next) != count) {
    TWYVExprToken* first = GetRowValueMember(next, 0);
    RaiseInvalidError(first != nullptr ? first : next, u"column counts do not match");
  }
  const TWYVTokenOperator op = SetOperatorOf(next);
  const bool distinctRows = op == toUNION || op == toINTERSECT || op == toEXCEPT;
  const bool distinctList = Query->Argument(QueryArgSelectList)->TokenOperator() == toDISTINCT;
  for (int32_t i = 0; i < count; ++i) {
    TWYVExprToken* mine = GetRowValueMember(Query, i);
    TWYVExprToken* theirs = GetRowValueMember(next, i);
    CheckCompatible(theirs, mine);
    if (distinctRows) {
      CheckNoBlob(theirs);
      CheckNoBlob(mine);
    }
    WidenType(mine, theirs);
    if (distinctList) CheckNoBlob(mine);
  }
}

void TWYVExprValidater::ValidateOptions(TWYVExprToken* Query) {
  for (int32_t i = QueryArgFirstOption; i < Query->NumArguments(); ++i) {
    TWYVExprToken* option = Query->Argument(i);
    if (option == nullptr) continue;
    if (option->TokenOperator() == toJOININDEXTHRESHHOLD) {
      TWYVExprToken* value = option->OptionalArgument(0);
      if (value == nullptr) continue;
      ValidateExpression(value);
      CheckTokenType(value, {ttCONST});
      CheckIntegerArgument(value);
    } else if (option->TokenOperator() == toRANGE) {
      for (int32_t k = 0; k < 2; ++k) {
        TWYVExprToken* bound = option->OptionalArgument(k);
        if (bound == nullptr) continue;
        ValidateExpression(bound);
        CheckTokenType(bound, {ttCONST, ttDYNPARAMREF});
        if (bound->TokenType() == ttDYNPARAMREF) TypeParameter(bound, tcInteger);
        CheckIntegerArgument(bound);
      }
    }
  }
}

// ---- Release --------------------------------------------------------------------------------------------------

void TWYVExprValidater::UnlockQuery(TWYVExprToken* Query) {
  const auto conditions = [this](const TWYVExprToken* Clause) {
    for (TWYVExprToken* condition : ClauseItems(Clause)) UnlockExpression(condition);
  };
  // GROUP BY and ORDER BY items hold their expression as argument 0.
  const auto items = [this](const TWYVExprToken* Clause) {
    for (TWYVExprToken* item : ClauseItems(Clause))
      if (item != nullptr) UnlockExpression(item->OptionalArgument(0));
  };
  items(Query->OptionalArgument(QueryArgSelectList));
  if (TWYVExprToken* from = Query->OptionalArgument(QueryArgFrom)) {
    for (TWYVExprToken* table : from->ArgumentTokens()) {
      if (table == nullptr || table->TokenType() != ttTABLEREF) continue;
      conditions(table->OptionalArgument(TableRefArgConditions));
      for (TWYVExprToken* join : ClauseItems(JoinsOf(table))) conditions(join);
      if (IsDerivedTableRef(table))
        if (TWYVExprToken* derived = table->OptionalArgument(TableRefArgQuery)) UnlockQuery(derived);
      FExpr->EndReadDatabase(table);
    }
  }
  conditions(Query->OptionalArgument(QueryArgWhere));
  // Subqueries may stand in GROUP BY, HAVING and ORDER BY as well.
  items(Query->OptionalArgument(QueryArgGroupBy));
  UnlockExpression(Query->OptionalArgument(QueryArgHaving));
  items(Query->OptionalArgument(QueryArgOrderBy));
  if (TWYVExprToken* next = Query->OptionalArgument(QueryArgNextQuery))
    if (next->TokenType() == ttQUERY) UnlockQuery(next);
  // A RANGE bound or a JOININDEXTHRESHHOLD value written as a subquery is
  // read before it is refused.
  for (int32_t i = QueryArgFirstOption; i < Query->NumArguments(); ++i) {
    TWYVExprToken* option = Query->Argument(i);
    if (option == nullptr) continue;
    if (option->TokenOperator() == toRANGE || option->TokenOperator() == toJOININDEXTHRESHHOLD) {
      for (TWYVExprToken* value : option->ArgumentTokens()) UnlockExpression(value);
    }
  }
}

void TWYVExprValidater::ValidateStatement(TWYVExprToken* Statement) {
  if (TValidatorMethod validator = StatementValidator(Statement->TokenOperator())) (this->*validator)(Statement);
}

}  // namespace wyv
