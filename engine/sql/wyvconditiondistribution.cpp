// TWYVExprValidater: moving WHERE and ON conditions to the tables they
// restrict. A condition that reads one table of its query only (an AND is
// split into its parts) goes to that table's condition list, where the
// evaluator applies it while reading the table; one that relates two
// tables stays where it was (a join condition, or WHERE). The optional side
// of a left outer join keeps the outer join's meaning: a WHERE condition on
// it stays in WHERE, an INNER join's condition on it goes to WHERE, and an
// outer join's condition goes only to that join's own optional table. A
// condition holding a correlated subquery goes to no table (it reads other
// rows than the one a filter tests): WHERE keeps it, an inner join gives it
// to WHERE, and an outer join (or an inner join inside a padded part) keeps
// it, its stepping testing it on each row. Then every list is folded into
// one AND chain, no deeper than a parse may build. The walks over
// conditions use explicit stacks where a tree may be long; the splitting of
// ANDs follows the depth the parser allowed.
#include <algorithm>
#include <utility>
#include <vector>

#include "engine/sql/wyvexprparser.h"
#include "engine/sql/wyvexprvalidater.h"
#include "engine/sql/wyvjoinlist.h"
#include "engine/sql/wyvtokenowner.h"
#include "engine/sql/wyvtokentree.h"

namespace wyv {

namespace {

// A FROM table of Query (not of an outer or inner query).
bool IsTableOf(const TWYVExprToken* Query, const TWYVExprToken* Table) {
  return Table != nullptr && Table->TokenType() == ttTABLEREF && Table->UpperToken() != nullptr &&
         Table->UpperToken() == Query->OptionalArgument(QueryArgFrom);
}

// The tables of Query that Condition's column references are bound to, in
// tree order (standard descent), stopping at Limit of them.
std::vector<TWYVExprToken*> QueryTables(const TWYVExprToken* Query, const TWYVExprToken* Condition, size_t Limit) {
  std::vector<TWYVExprToken*> tables;
  std::vector<const TWYVExprToken*> stack{Condition};
  while (!stack.empty() && tables.size() < Limit) {
    const TWYVExprToken* node = stack.back();
    stack.pop_back();
    if (node == nullptr) continue;
    switch (node->TokenType()) {
      case ttCOLUMNREF:
        if (IsTableOf(Query, node->SourceToken())) {
          bool known = false;
          for (const TWYVExprToken* table : tables) known = known || table == node->SourceToken();
          if (!known) tables.push_back(node->SourceToken());
        }
        break;
      case ttBINARY:
        stack.push_back(node->RightToken());
        stack.push_back(node->LeftToken());
        break;
      case ttUNARY:
        stack.push_back(node->LeftToken());
        break;
      case ttEXTBINARY:
      case ttFUNCREF:
      case ttROWVALUE:
        for (int32_t i = node->NumArguments() - 1; i >= 0; --i) stack.push_back(node->Argument(i));
        break;
      default:
        break;
    }
  }
  return tables;
}

bool RelatesTwoTables(const TWYVExprToken* Query, const TWYVExprToken* Condition) {
  return QueryTables(Query, Condition, 2).size() > 1;
}

// New takes Old's place under Old's parent.
void ReplaceInParent(TWYVExprToken* Old, TWYVExprToken* New) {
  TWYVExprToken* parent = Old->UpperToken();
  if (parent == nullptr) return;
  if (parent->LeftToken() == Old) {
    parent->SetLeftToken(New);
  } else if (parent->RightToken() == Old) {
    parent->SetRightToken(New);
  } else {
    for (int32_t i = 0; i < parent->NumArguments(); ++i)
      if (parent->Argument(i) == Old) parent->SetArgument(i, New);
  }
  Old->SetUpperToken(nullptr);
}

// The depth of a tree in nodes, measured with a stack of its own.
int32_t TreeDepth(const TWYVExprToken* Root) {
  int32_t deepest = 0;
  std::vector<std::pair<const TWYVExprToken*, int32_t>> stack{{Root, 1}};
  while (!stack.empty()) {
    const auto [node, depth] = stack.back();
    stack.pop_back();
    if (node == nullptr) continue;
    deepest = std::max(deepest, depth);
    stack.emplace_back(node->LeftToken(), depth + 1);
    stack.emplace_back(node->RightToken(), depth + 1);
    for (const TWYVExprToken* argument : node->ArgumentTokens()) stack.emplace_back(argument, depth + 1);
  }
  return deepest;
}

// An AND whose sides were distributed: 2 when both went (C's shell is the
// caller's to free), else the side that stayed takes C's place and C is freed.
int32_t CombineSides(TWYVExprToken* Condition, int32_t Left, int32_t Right) {
  TWYVExprToken* left = Condition->LeftToken();
  TWYVExprToken* right = Condition->RightToken();
  if (Left == 0 && Right == 0) return 0;
  if (Left != 0) Condition->SetLeftToken(nullptr);
  if (Right != 0) Condition->SetRightToken(nullptr);
  if (Left == 2) delete left;
  if (Right == 2) delete right;
  if (Left != 0 && Right != 0) return 2;
  TWYVExprToken* remaining = Left != 0 ? right : left;
  Condition->SetLeftToken(nullptr);
  Condition->SetRightToken(nullptr);
  ReplaceInParent(Condition, remaining);
  delete Condition;
  return 0;
}

// Query's WHERE list, made empty when it has none.
TWYVExprToken* WhereList(TWYVExprToken* Query) {
  if (Query->OptionalArgument(QueryArgWhere) == nullptr) {
    if (Query->NumArguments() <= QueryArgWhere) Query->SetNumArguments(QueryArgWhere + 1);
    TWYVExprToken* where = new TWYVExprToken;
    where->SetTokenType(ttCLAUSE);
    Query->SetArgument(QueryArgWhere, where);
  }
  return Query->Argument(QueryArgWhere);
}

// An inner join stepped inside the padded part of an outer join: a right
// outer join's turn put it there (the text joined it before the outer
// join), and it restricts its tables before they are padded.
bool SteppedInsidePaddedPart(const TWYVExprToken* Query, const TWYVExprToken* Join) {
  const TWYVExprToken* joining = FindJoiningTable(Query, toINNERJOIN, Join->TargetToken());
  return joining != nullptr && IsJoinedThroughInnerJoins(Query, toLEFTOUTERJOIN, joining);
}

}  // namespace

bool TWYVExprValidater::AttachCondition(TWYVExprToken* Query, TWYVExprToken* Condition, TWYVExprToken* Join) {
  const std::vector<TWYVExprToken*> tables = QueryTables(Query, Condition, 1);
  TWYVExprToken* table = tables.empty() ? Query->Argument(QueryArgFrom)->OptionalArgument(0) : tables[0];
  if (table == nullptr) return false;
  const bool inner = Join != nullptr && Join->TokenOperator() == toINNERJOIN;
  TWYVExprToken* list = nullptr;
  // An inner join stepped inside the padded part of an outer join keeps its
  // conditions with their tables.
  if (IsJoinedThroughInnerJoins(Query, toLEFTOUTERJOIN, table) && !(inner && SteppedInsidePaddedPart(Query, Join))) {
    if (Join == nullptr) return false;
    // An outer join's condition on a table other than its optional one
    // decides only which rows match, never which rows of that table exist.
    if (!inner && table != Join->TargetToken()) return false;
    if (inner) list = WhereList(Query);
  } else if (Join != nullptr && !inner) {
    return false;
  }
  if (list == nullptr) {
    if (table->OptionalArgument(TableRefArgConditions) == nullptr) {
      if (table->NumArguments() <= TableRefArgConditions) table->SetNumArguments(TableRefArgConditions + 1);
      TWYVExprToken* conditions = new TWYVExprToken;
      conditions->SetTokenType(ttCLAUSE);
      table->SetArgument(TableRefArgConditions, conditions);
    }
    list = table->Argument(TableRefArgConditions);
  }
  list->AddArgument(Condition);
  return true;
}

int32_t TWYVExprValidater::DistributeWhereCondition(TWYVExprToken* Query, TWYVExprToken* Condition) {
  const bool correlated = ContainsCorrelatedQuery(Condition);
  // With one table nothing relates or mixes two: the rules below come to this.
  if (!correlated && !HasMultipleTables(Query)) {
    const TWYVTokenType type = Condition->TokenType();
    const bool comparison = type == ttBINARY && IsComparisonOperator(Condition->TokenOperator());
    if (comparison && !ContainsColumnReference(Condition->LeftToken()) &&
        ContainsColumnReference(Condition->RightToken()))
      TWYVExprToken::SwapComparison(Condition);
    if (comparison || IsAndOr(Condition) || type == ttEXTBINARY || type == ttFUNCREF || type == ttROWVALUE ||
        !ContainsColumnReference(Condition))
      return AttachCondition(Query, Condition, nullptr) ? 1 : 0;
    return 0;
  }
  if (!correlated && !ContainsColumnReference(Condition)) return AttachCondition(Query, Condition, nullptr) ? 1 : 0;
  if (IsAndOr(Condition)) {
    if (!correlated && !RelatesTwoTables(Query, Condition) && !MixesTableColumns(Condition))
      return AttachCondition(Query, Condition, nullptr) ? 1 : 0;
    if (Condition->TokenOperator() == toOR) return 0;
    const int32_t left = DistributeWhereCondition(Query, Condition->LeftToken());
    const int32_t right = DistributeWhereCondition(Query, Condition->RightToken());
    return CombineSides(Condition, left, right);
  }
  if (Condition->TokenType() == ttBINARY && IsComparisonOperator(Condition->TokenOperator())) {
    if (!ContainsColumnReference(Condition->LeftToken()) && ContainsColumnReference(Condition->RightToken()))
      TWYVExprToken::SwapComparison(Condition);
    if (!correlated && !RelatesTwoTables(Query, Condition) && !MixesTableColumns(Condition))
      return AttachCondition(Query, Condition, nullptr) ? 1 : 0;
    return 0;
  }
  const TWYVTokenType type = Condition->TokenType();
  if ((type == ttEXTBINARY || type == ttFUNCREF || type == ttROWVALUE) && !correlated &&
      !MixesTableColumns(Condition))
    return AttachCondition(Query, Condition, nullptr) ? 1 : 0;
  return 0;
}

void TWYVExprValidater::DistributeWhereConditions(TWYVExprToken* Query) {
  TWYVExprToken* where = Query->OptionalArgument(QueryArgWhere);
  if (where == nullptr || Query->OptionalArgument(QueryArgFrom) == nullptr) return;
  for (int32_t i = 0; i < where->NumArguments();) {
    TWYVExprToken* condition = where->Argument(i);
    const int32_t outcome = condition != nullptr ? DistributeWhereCondition(Query, condition) : 0;
    if (outcome == 0) {
      ++i;
      continue;
    }
    where->DeleteArgument(i);
    if (outcome == 2) delete condition;
  }
  // No WHERE left is no WHERE at all, as a rebuilt text reads.
  if (where->NumArguments() == 0) {
    Query->SetArgument(QueryArgWhere, nullptr);
    FreeTokenTree(where);
  }
}

int32_t TWYVExprValidater::DistributeJoinCondition(TWYVExprToken* Query, TWYVExprToken* Table, bool InsideOr,
                                                   TWYVExprToken* Condition, TWYVExprToken* Join) {
  // A correlated subquery reads the active rows of the tables it names,
  // which a table's filter never moves, and which the join order may step
  // after this join's table: an inner join's condition holding one goes to
  // WHERE, where every table of the row it tests is current (an inner join
  // inside a padded part, and an outer join, keep it: the stepping tests it
  // on each row of the joined table).
  const bool correlated = ContainsCorrelatedQuery(Condition);
  if (correlated && !InsideOr && !(IsAndOr(Condition) && Condition->TokenOperator() == toAND)) {
    if (Join->TokenOperator() != toINNERJOIN || SteppedInsidePaddedPart(Query, Join)) return 0;
    WhereList(Query)->AddArgument(Condition);
    return 1;
  }
  if (IsAndOr(Condition)) {
    const bool mixes = MixesTableColumns(Condition);
    if (Condition->TokenOperator() == toOR && (mixes || correlated)) return 0;
    if (!InsideOr && !mixes && !correlated && !RelatesTwoTables(Query, Condition))
      return AttachCondition(Query, Condition, Join) ? 1 : 0;
    const bool insideOr = InsideOr || Condition->TokenOperator() == toOR;
    const int32_t left = DistributeJoinCondition(Query, Table, insideOr, Condition->LeftToken(), Join);
    const int32_t right = DistributeJoinCondition(Query, Table, insideOr, Condition->RightToken(), Join);
    return CombineSides(Condition, left, right);
  }
  if (correlated) return 0;
  if (Condition->TokenType() == ttBINARY && IsComparisonOperator(Condition->TokenOperator())) {
    const bool left = ContainsColumnReference(Condition->LeftToken());
    const bool right = ContainsColumnReference(Condition->RightToken());
    if (left == right || InsideOr || MixesTableColumns(Condition)) return 0;
    if (right) TWYVExprToken::SwapComparison(Condition);
    return AttachCondition(Query, Condition, Join) ? 1 : 0;
  }
  if ((Condition->TokenType() == ttEXTBINARY || Condition->TokenType() == ttROWVALUE) && !InsideOr &&
      !MixesTableColumns(Condition))
    return AttachCondition(Query, Condition, Join) ? 1 : 0;
  return 0;
}

void TWYVExprValidater::DistributeJoinConditions(TWYVExprToken* Query) {
  TWYVExprToken* from = Query->OptionalArgument(QueryArgFrom);
  if (from == nullptr) return;
  for (TWYVExprToken* table : from->ArgumentTokens()) {
    TWYVExprToken* joins = table != nullptr ? table->OptionalArgument(TableRefArgJoins) : nullptr;
    if (joins == nullptr) continue;
    for (int32_t j = 0; j < joins->NumArguments();) {
      TWYVExprToken* join = joins->Argument(j);
      if (join == nullptr || join->TokenOperator() == toCROSSJOIN) {
        ++j;
        continue;
      }
      for (int32_t i = 0; i < join->NumArguments();) {
        TWYVExprToken* condition = join->Argument(i);
        const int32_t outcome = condition != nullptr ? DistributeJoinCondition(Query, table, false, condition, join) : 0;
        if (outcome == 0) {
          ++i;
          continue;
        }
        join->DeleteArgument(i);
        if (outcome == 2) delete condition;
      }
      // An outer join whose conditions all went to its optional table stays
      // an outer join: those conditions are its ON conditions still, and a
      // cross join would drop the rows that find no partner.
      if (join->NumArguments() == 0 && join->TokenOperator() == toINNERJOIN) {
        if (joins->NumArguments() > 1) {
          joins->DeleteArgument(j);
          FreeTokenTree(join);
          continue;
        }
        join->SetTokenOperator(toCROSSJOIN);
      }
      ++j;
    }
  }
  NumberTableReferences(Query, true);
}

void TWYVExprValidater::CombineTableConditions(TWYVExprToken* Query) {
  const auto fold = [this](TWYVExprToken* List) {
    if (List == nullptr) return;
    std::vector<TWYVExprToken*> items;
    for (TWYVExprToken* item : List->ArgumentTokens())
      if (item != nullptr) items.push_back(item);
    if (items.size() < 2) return;
    int32_t deepest = 0;
    for (const TWYVExprToken* item : items) deepest = std::max(deepest, TreeDepth(item));
    // The chain puts one AND above the deepest item per item after the first.
    if (int64_t(items.size()) - 1 + deepest > MaxParseTreeDepth)
      RaiseInvalidError(FirstTokenInText(items[0]), SParseTooDeep);
    for (int32_t i = 0; i < List->NumArguments(); ++i) List->SetArgument(i, nullptr);
    List->SetNumArguments(0);
    TWYVExprToken* chain = items[0];
    for (size_t i = 1; i < items.size(); ++i) chain = NewBinaryToken(toAND, chain, items[i]);
    List->AddArgument(chain);
  };
  if (TWYVExprToken* from = Query->OptionalArgument(QueryArgFrom))
    for (TWYVExprToken* table : from->ArgumentTokens())
      if (table != nullptr) fold(table->OptionalArgument(TableRefArgConditions));
  fold(Query->OptionalArgument(QueryArgWhere));
}

}  // namespace wyv
