// TWYVExprValidater: the select list of a query and everything bound to it.
// The select list is expanded ("*"), named and typed; GROUP BY, HAVING and
// ORDER BY expressions and the aggregates inside larger expressions become
// references to select columns (a hidden column is added for one that has
// no equal), so that the evaluator computes every such value once per row
// or group; AVG, RUNSUM and STDDEV get companion columns (SUM, COUNT,
// SUMSQUARE) that the evaluator computes them from.
//
// Names are made unique in linear time: the names given so far are kept in
// a set with, per base name, the next number to try, so a list of thousands
// of unnamed items costs no more than one pass.
#include <algorithm>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/sql/wyvcompiledexpr.h"
#include "engine/sql/wyvexprparser.h"
#include "engine/sql/wyvexprvalidater.h"
#include "engine/sql/wyvtokenowner.h"
#include "engine/sql/wyvtokentree.h"

namespace wyv {

namespace {

constexpr char16_t RowIdName[] = u"__RowID";

bool IsAggregateToken(const TWYVExprToken* Token) {
  return Token != nullptr && Token->TokenType() == ttFUNCREF && IsAggregateOperator(Token->TokenOperator());
}

std::u16string_view AggregateWords(TWYVTokenOperator Operator) {
  switch (Operator) {
    case toAVG: return u"AVG of";
    case toCOUNT: return u"COUNT of";
    case toLIST: return u"LIST of";
    case toMAX: return u"MAX of";
    case toMIN: return u"MIN of";
    case toRUNSUM: return u"RUNSUM of";
    case toSTDDEV: return u"STDDEV of";
    case toSUM: return u"SUM of";
    case toSUMSQUARE: return u"SUM SQUARES of";
    default: return u"";
  }
}

// The names of the select items before the one being named. A short list
// is searched in place; from SetThreshold names on, a hash set answers.
class TSelectNames {
 public:
  TSelectNames() { Add(RowIdName); }
  // Base itself when free, else Base1, Base2, ... : the first one free.
  std::u16string MakeUnique(const std::u16string& Base) {
    std::u16string key = CaseInsensitiveNameKey(Base);
    if (!Contains(key)) return Base;
    // Names once taken stay taken, so the count goes on where it stopped.
    int32_t& next = FNext.try_emplace(std::move(key), 1).first->second;
    for (;; ++next) {
      std::u16string name = Base + IntegerToString(next);
      if (!Contains(CaseInsensitiveNameKey(name))) {
        ++next;
        return name;
      }
    }
  }
  void Add(std::u16string_view Name) {
    std::u16string key = CaseInsensitiveNameKey(Name);
    if (!FSet.empty() || FList.size() >= SetThreshold) {
      if (FSet.empty()) FSet.insert(FList.begin(), FList.end());
      FSet.insert(std::move(key));
    } else {
      FList.push_back(std::move(key));
    }
  }

 private:
  static constexpr size_t SetThreshold = 32;
  bool Contains(const std::u16string& Key) const {
    if (!FSet.empty()) return FSet.count(Key) != 0;
    return std::find(FList.begin(), FList.end(), Key) != FList.end();
  }
  std::vector<std::u16string> FList;
  std::unordered_set<std::u16string> FSet;
  std::unordered_map<std::u16string, int32_t> FNext;
};

// The name an unnamed select item gets.
std::u16string DefaultColumnName(const TWYVExprToken* Expression) {
  if (Expression == nullptr) return u"Expression";
  if (IsAggregateToken(Expression)) {
    const TWYVExprToken* argument = Expression->OptionalArgument(0);
    std::u16string name(AggregateWords(Expression->TokenOperator()));
    name += u' ';
    if (argument != nullptr && argument->TokenType() == ttCOLUMNREF) {
      name += argument->Name() == u"*" ? std::u16string(u"ALL") : argument->Name();
    } else {
      name += u"Expression";
    }
    return name;
  }
  if (Expression->TokenType() == ttCOLUMNREF || Expression->TokenType() == ttROWCOLUMNREF) return Expression->Name();
  return u"Expression";
}

// Names Item (kept when it has one) unique against Names.
void NameSelectColumn(TWYVExprToken* Item, TSelectNames& Names) {
  const std::u16string base =
      Item->CorrelationName().empty() ? DefaultColumnName(Item->OptionalArgument(SelectColumnArgExpr))
                                      : Item->CorrelationName();
  Item->SetCorrelationName(Names.MakeUnique(base));
  Names.Add(Item->CorrelationName());
}

bool IsCharacterOrBytes(int32_t DataType) { return DataType == tcCharacter || DataType == tcBytes; }

// A select item contains an aggregate / a column reference without one.
struct TGrouping {
  bool Aggregates = false;
  TWYVExprToken* ColumnItem = nullptr;
};

TGrouping ScanGrouping(const TWYVExprToken* Query) {
  TGrouping result;
  const TWYVExprToken* list = Query->OptionalArgument(QueryArgSelectList);
  if (list == nullptr) return result;
  for (TWYVExprToken* item : list->ArgumentTokens()) {
    const TWYVExprToken* expression = item != nullptr ? item->OptionalArgument(SelectColumnArgExpr) : nullptr;
    if (expression == nullptr) continue;
    if (ContainsAggregate(expression)) {
      result.Aggregates = true;
    } else if (ContainsColumnReference(expression)) {
      result.ColumnItem = item;
    }
  }
  return result;
}

bool HasItems(const TWYVExprToken* Clause) { return Clause != nullptr && Clause->NumArguments() > 0; }

// Clears the open-read marks of a copied tree: the copy has begun nothing.
void ForgetOpenReads(TWYVExprToken* Root) {
  std::vector<TWYVExprToken*> stack{Root};
  while (!stack.empty()) {
    TWYVExprToken* node = stack.back();
    stack.pop_back();
    if (node == nullptr) continue;
    node->SetDatabaseOpen(false);
    stack.push_back(node->LeftToken());
    stack.push_back(node->RightToken());
    for (TWYVExprToken* argument : node->ArgumentTokens()) stack.push_back(argument);
  }
}

}  // namespace

// ---- The select list ----------------------------------------------------------------------------------

void TWYVExprValidater::ValidateSelectList(TWYVExprToken* Query) {
  TWYVExprToken* list = Query->OptionalArgument(QueryArgSelectList);
  if (list == nullptr) return;
  // The items go back into the list one by one, so that the list ends at the
  // item being validated and a "*" expands at the end of the list: each
  // expansion costs the columns it adds, not a shift of the items after it.
  // Should anything raise, the items not yet back are put back after the
  // others, so the tree still owns them.
  std::vector<TWYVExprToken*> pending(list->ArgumentTokens().begin(), list->ArgumentTokens().end());
  size_t taken = 0;
  list->SetNumArguments(0);
  struct TPutBack {
    TWYVExprToken* List;
    std::vector<TWYVExprToken*>& Pending;
    size_t& Taken;
    ~TPutBack() {
      for (; Taken < Pending.size(); ++Taken) List->AddArgument(Pending[Taken]);
    }
  } putBack{list, pending, taken};
  while (taken < pending.size()) {
    TWYVExprToken* item = pending[taken];
    list->AddArgument(item);
    ++taken;
    const int32_t i = list->NumArguments() - 1;
    TWYVExprToken* expression = item != nullptr ? item->OptionalArgument(SelectColumnArgExpr) : nullptr;
    if (expression == nullptr) continue;
    item->SetPosition(i);
    ValidateExpression(expression);
    expression = item->Argument(SelectColumnArgExpr);
    if (expression->TokenType() == ttCOLUMNREF && expression->Name() == u"*") {
      if (Query->OptionalArgument(QueryArgFrom) == nullptr)
        RaiseInvalidError(expression, u"FROM clause required for any column references");
      TWYVExprToken* table = expression->SourceName().empty() ? nullptr : expression->SourceToken();
      int32_t next = i;
      // The columns count against the compile's memory: after each "*",
      // since no more than one table's columns are made at a time.
      const int32_t line = item->Line();
      const int32_t column = item->Col();
      FExpr->ExpandSelectAll(Query, table, next, item);
      if (!FExpr->CompileMemoryFits(0)) {
        // The star item is gone: the error stands where it was.
        TWYVExprToken at;
        at.SetLine(line);
        at.SetCol(column);
        at.SetTokenType(ttCONST);
        at.SetTokenConstant(u"*");
        RaiseAt(&at, SInvalidExpressionFound, u"*", SParseTooLarge);
      }
      continue;
    }
    if (IsCharacterOrBytes(expression->DataType())) {
      if (expression->Length() == 0) {
        expression->SetLength(DefaultSelectTextLength);
      } else if (expression->Length() > MaxSelectTextLength) {
        const bool character = expression->DataType() == tcCharacter;
        expression->SetDataType(tcLob);
        expression->SetSubType(character ? subClob : subNone);
      }
    }
  }
  TSelectNames names;
  for (int32_t i = 0; i < list->NumArguments(); ++i) {
    TWYVExprToken* item = list->Argument(i);
    if (item == nullptr || item->OptionalArgument(SelectColumnArgExpr) == nullptr) continue;
    item->SetPosition(i);
    NameSelectColumn(item, names);
    ValidateSelectColumn(Query, item);
  }
  CheckGroupingRequirements(Query);
  if (list->NumArguments() == 1 && list->Argument(0) != nullptr) Query->AssignType(*list->Argument(0));
}

void TWYVExprValidater::ValidateSelectColumn(TWYVExprToken* Query, TWYVExprToken* Item) {
  if (!IsValidIdentifier(Item->CorrelationName())) RaiseInvalidError(Item, u"invalid correlation name");
  TWYVExprToken* expression = Item->Argument(SelectColumnArgExpr);
  CheckNotNullConstant(expression);
  if (Query->Argument(QueryArgSelectList)->TokenOperator() == toDISTINCT) CheckNoBlob(expression);
  Item->AssignType(*expression);
  Item->AssignPos(*expression);
}

TWYVExprToken* TWYVExprValidater::AddHiddenSelectColumn(TWYVExprToken* Query, TWYVExprToken* Expression) {
  TWYVExprToken* list = Query->Argument(QueryArgSelectList);
  TSelectNames names;
  for (const TWYVExprToken* item : list->ArgumentTokens())
    if (item != nullptr) names.Add(item->CorrelationName());
  ReserveCompileMemory(Expression, TWYVExprToken::TreeBytes(Expression));
  TWYVTokenTreeOwner copy(TWYVExprToken::CopyTokenTree(Expression));
  ForgetOpenReads(copy.get());
  TWYVTokenTreeOwner item(new TWYVExprToken);
  item->SetTokenType(ttSELECTCOLUMN);
  item->SetHidden(true);
  item->SetPosition(list->NumArguments());
  item->AddArgument(copy.release());
  TWYVExprToken* column = item.get();
  list->AddArgument(item.release());
  ValidateExpression(column->Argument(SelectColumnArgExpr));
  NameSelectColumn(column, names);
  ValidateSelectColumn(Query, column);
  return column;
}

TWYVExprToken* TWYVExprValidater::BindToSelectColumn(TWYVExprToken* Query, TWYVExprToken* Expression,
                                                     bool NoReplace, bool AllowBlob, bool ByName) {
  TWYVExprToken* list = Query->Argument(QueryArgSelectList);
  TWYVExprToken* match = nullptr;
  if (ByName && Expression->TokenType() == ttCOLUMNREF && Expression->SourceName().empty()) {
    for (TWYVExprToken* item : list->ArgumentTokens()) {
      if (item != nullptr && SameTextCaseInsensitive(item->CorrelationName(), Expression->Name())) {
        match = item;
        break;
      }
    }
  }
  if (match == nullptr) {
    if (ByName) ValidateExpression(Expression);
    for (TWYVExprToken* item : list->ArgumentTokens()) {
      if (item != nullptr && ExpressionsMatch(Expression, item->OptionalArgument(SelectColumnArgExpr))) {
        match = item;
        break;
      }
    }
  }
  if (match == nullptr) {
    match = AddHiddenSelectColumn(Query, Expression);
  } else if (NoReplace) {
    return match;
  }
  // A member of a set operation computes the head's ORDER BY value in a
  // column of its own; the head's expression is the head's to bind.
  if (!NoReplace) ReplaceBySelectColumn(Expression, match, AllowBlob);
  return match;
}

void TWYVExprValidater::ReplaceBySelectColumn(TWYVExprToken* Expression, TWYVExprToken* Item, bool AllowBlob) {
  // Whatever the replaced expression read from the catalog ends here.
  UnlockExpression(Expression);
  TWYVExprToken* left = Expression->LeftToken();
  TWYVExprToken* right = Expression->RightToken();
  Expression->SetLeftToken(nullptr);
  Expression->SetRightToken(nullptr);
  FreeTokenTree(left);
  FreeTokenTree(right);
  for (int32_t i = 0; i < Expression->NumArguments(); ++i) {
    TWYVExprToken* argument = Expression->Argument(i);
    Expression->SetArgument(i, nullptr);
    FreeTokenTree(argument);
  }
  Expression->SetNumArguments(0);
  (void)Expression->ReleaseValue();
  Expression->SetTokenType(ttSELECTCOLUMNREF);
  Expression->SetTokenOperator(toNONE);
  Expression->SetTokenID(0);
  Expression->SetTokenConstant(u"");
  Expression->SetSourceName(u"");
  Expression->SetDatabaseName(u"");
  Expression->SetName(u"");
  Expression->SetCorrelationName(u"");
  Expression->SetSourceToken(Item);
  Expression->AssignType(*Item);
  if (!AllowBlob) CheckNoBlob(Expression);
}

// ---- Matching ----------------------------------------------------------------------------------------------

bool TWYVExprValidater::ExpressionsMatch(const TWYVExprToken* A, const TWYVExprToken* B) {
  std::vector<std::pair<const TWYVExprToken*, const TWYVExprToken*>> stack{{A, B}};
  while (!stack.empty()) {
    const auto [a, b] = stack.back();
    stack.pop_back();
    if (a == nullptr || b == nullptr) {
      if (a != b) return false;
      continue;
    }
    if (a->TokenType() != b->TokenType() || a->TokenOperator() != b->TokenOperator() || a->TokenID() != b->TokenID())
      return false;
    bool arguments = true;
    switch (a->TokenType()) {
      case ttDYNPARAMREF:
        // One "?" may be given another value than the other.
        if (a != b) return false;
        arguments = false;
        break;
      case ttARRAYREF:
      case ttARRAYELEMENTREF:
      case ttPARAMREF:
      case ttSELECTCOLUMNREF:
      case ttVARIABLEREF:
        if (a->SourceToken() != b->SourceToken()) return false;
        break;
      case ttCOLUMNREF:
      case ttROWCOLUMNREF:
        if (a->SourceToken() != b->SourceToken() || !SameTextCaseInsensitive(a->Name(), b->Name())) return false;
        break;
      case ttCONST:
        if (a->DataType() != b->DataType() || a->SubType() != b->SubType() ||
            a->TokenConstant() != b->TokenConstant())
          return false;
        break;
      case ttQUERY:
        return false;
      case ttBINARY:
      case ttUNARY:
        break;
      case ttFUNCREF:
        if (a->TokenOperator() == toUDF &&
            (!SameTextCaseInsensitive(a->Name(), b->Name()) ||
             !SameTextCaseInsensitive(a->DatabaseName(), b->DatabaseName())))
          return false;
        break;
      case ttEXTBINARY:
      case ttROWVALUE:
        break;
      default:
        // Data-type clauses, interval qualifiers, COLLATE and index clauses:
        // every attribute counts.
        if (!a->Compare(*b, true)) return false;
        break;
    }
    if (!arguments) continue;
    if (a->NumArguments() != b->NumArguments()) return false;
    stack.emplace_back(a->LeftToken(), b->LeftToken());
    stack.emplace_back(a->RightToken(), b->RightToken());
    for (int32_t i = 0; i < a->NumArguments(); ++i) stack.emplace_back(a->Argument(i), b->Argument(i));
  }
  return true;
}

// ---- Aggregates and grouping ---------------------------------------------------------------------------------

void TWYVExprValidater::BindAggregates(TWYVExprToken* Query, TWYVExprToken* Expression, bool InHaving,
                                       bool BindColumns) {
  if (Expression == nullptr) return;
  switch (Expression->TokenType()) {
    case ttBINARY:
      BindAggregates(Query, Expression->LeftToken(), InHaving, BindColumns);
      BindAggregates(Query, Expression->RightToken(), InHaving, BindColumns);
      return;
    case ttEXTBINARY:
    case ttROWVALUE:
      for (TWYVExprToken* argument : Expression->ArgumentTokens())
        BindAggregates(Query, argument, InHaving, BindColumns);
      return;
    case ttUNARY:
      BindAggregates(Query, Expression->LeftToken(), InHaving, BindColumns);
      return;
    case ttQUERY:
      if (InHaving) BindToSelectColumn(Query, Expression, /*NoReplace=*/false, /*AllowBlob=*/true, /*ByName=*/false);
      return;
    case ttCOLUMNREF:
      if (BindColumns) BindToSelectColumn(Query, Expression, /*NoReplace=*/false, /*AllowBlob=*/true, /*ByName=*/true);
      return;
    case ttFUNCREF:
      break;
    default:
      return;
  }
  if (!IsAggregateToken(Expression)) {
    for (TWYVExprToken* argument : Expression->ArgumentTokens()) BindAggregates(Query, argument, InHaving, BindColumns);
    return;
  }
  for (const TWYVExprToken* argument : Expression->ArgumentTokens())
    if (argument != nullptr && ContainsAggregate(argument))
      RaiseInvalidError(Expression, u"nested aggregate functions not allowed");
  const TWYVExprToken* upper = Expression->UpperToken();
  if (upper == nullptr || upper->TokenType() != ttSELECTCOLUMN) {
    // A HAVING aggregate is not validated yet: it is, so that it finds the
    // select column it repeats (bound arguments against bound arguments).
    if (InHaving) ValidateExpression(Expression);
    BindToSelectColumn(Query, Expression, /*NoReplace=*/false, /*AllowBlob=*/true, /*ByName=*/false);
    return;
  }
  std::vector<TWYVTokenOperator> companions;
  switch (Expression->TokenOperator()) {
    case toAVG: companions = {toSUM, toCOUNT}; break;
    case toRUNSUM: companions = {toSUM}; break;
    case toSTDDEV: companions = {toSUM, toSUMSQUARE, toCOUNT}; break;
    default: return;
  }
  // Companions already given (a list bound twice) are not given again.
  if (Expression->NumArguments() > 1) return;
  // Every companion is a copy of the aggregate as written, made before
  // any companion joins it.
  std::vector<TWYVTokenTreeOwner> copies;
  ReserveCompileMemory(Expression, int64_t(companions.size()) * TWYVExprToken::TreeBytes(Expression));
  for (const TWYVTokenOperator op : companions) {
    copies.emplace_back(TWYVExprToken::CopyTokenTree(Expression));
    ForgetOpenReads(copies.back().get());
    copies.back()->SetTokenOperator(op);
  }
  std::vector<TWYVExprToken*> added;
  for (TWYVTokenTreeOwner& copy : copies) {
    added.push_back(copy.get());
    AddOwnedArgument(Expression, copy.release());
  }
  for (TWYVExprToken* companion : added)
    BindToSelectColumn(Query, companion, /*NoReplace=*/false, /*AllowBlob=*/true, /*ByName=*/false);
}

void TWYVExprValidater::CheckGroupingRequirements(TWYVExprToken* Query) {
  const TGrouping grouping = ScanGrouping(Query);
  if (grouping.ColumnItem == nullptr) return;
  TWYVExprToken* column = NextColumnReference(grouping.ColumnItem->Argument(SelectColumnArgExpr), nullptr);
  if (column == nullptr) column = grouping.ColumnItem;
  if (Query->OptionalArgument(QueryArgFrom) == nullptr)
    RaiseInvalidError(column, u"FROM clause required for any column references");
  if (grouping.Aggregates && !HasItems(Query->OptionalArgument(QueryArgGroupBy)))
    RaiseInvalidError(column, u"GROUP BY clause required for any column references");
}

// ---- GROUP BY, HAVING, ORDER BY ---------------------------------------------------------------------------

void TWYVExprValidater::BindSetOperationOrderBy(TWYVExprToken* Query) {
  TWYVExprToken* head = FindEnclosingLeadQuery(Query);
  TWYVExprToken* order = head != nullptr ? head->OptionalArgument(QueryArgOrderBy) : nullptr;
  TWYVExprToken* list = Query->OptionalArgument(QueryArgSelectList);
  if (order == nullptr || list == nullptr) return;
  for (TWYVExprToken* item : ClauseItems(order)) {
    TWYVExprToken* expression = item != nullptr ? item->OptionalArgument(0) : nullptr;
    if (expression == nullptr) continue;
    // A name of a member's column, or of a visible column of the head
    // (which the member's column at the same place answers), is bound.
    if (expression->TokenType() == ttCOLUMNREF && expression->SourceName().empty()) {
      bool named = false;
      for (const TWYVExprToken* column : list->ArgumentTokens())
        named = named || (column != nullptr && SameTextCaseInsensitive(column->CorrelationName(), expression->Name()));
      for (const TWYVExprToken* column : ClauseItems(head->OptionalArgument(QueryArgSelectList)))
        named = named || (column != nullptr && !column->Hidden() &&
                          SameTextCaseInsensitive(column->CorrelationName(), expression->Name()));
      if (named) continue;
    }
    // The head's expression is bound later, to the head's tables; the
    // member computes its own copy, bound to the member's tables, unless
    // one of its columns already is that computation.
    const int32_t count = list->NumArguments();
    TWYVExprToken* added = AddHiddenSelectColumn(Query, expression);
    for (int32_t i = 0; i < count; ++i) {
      const TWYVExprToken* column = list->Argument(i);
      if (column == nullptr || !ExpressionsMatch(column->OptionalArgument(SelectColumnArgExpr),
                                                 added->Argument(SelectColumnArgExpr)))
        continue;
      UnlockExpression(added->Argument(SelectColumnArgExpr));
      list->DeleteArgument(count);
      FreeTokenTree(added);
      break;
    }
  }
}

void TWYVExprValidater::ValidateGroupBy(TWYVExprToken* Query) {
  TWYVExprToken* group = Query->OptionalArgument(QueryArgGroupBy);
  if (group == nullptr) return;
  if (group->NumArguments() > MaxGroupOrderItems)
    RaiseInvalidError(group->Argument(0) != nullptr ? group->Argument(0) : group,
                      FormatPlaceholders(u"the maximum number of GROUP BY columns (%s) exceeded",
                                         {IntegerToString(MaxGroupOrderItems)}));
  for (TWYVExprToken* item : group->ArgumentTokens()) {
    TWYVExprToken* expression = item != nullptr ? item->OptionalArgument(0) : nullptr;
    if (expression == nullptr) continue;
    ResolveCollations(item);
    if (ContainsAggregate(expression))
      RaiseInvalidError(expression, u"aggregate functions not allowed in the GROUP BY clause");
    BindToSelectColumn(Query, expression, /*NoReplace=*/false, /*AllowBlob=*/false, /*ByName=*/true);
  }
}

void TWYVExprValidater::ValidateHaving(TWYVExprToken* Query) {
  TWYVExprToken* having = Query->OptionalArgument(QueryArgHaving);
  if (having == nullptr) return;
  const TGrouping grouping = ScanGrouping(Query);
  if (grouping.ColumnItem != nullptr && !grouping.Aggregates && !HasItems(Query->OptionalArgument(QueryArgGroupBy)))
    RaiseInvalidError(having, u"GROUP BY clause required for any column references");
  BindAggregates(Query, having, /*InHaving=*/true, /*BindColumns=*/true);
  // The HAVING condition may itself have been a column now replaced.
  having = Query->Argument(QueryArgHaving);
  ValidateExpression(having);
  CheckTypeSet(having, typesets::Boolean, typesets::SubNone);
}

void TWYVExprValidater::AddImplicitOrderBy(TWYVExprToken* Query) {
  if (HasItems(Query->OptionalArgument(QueryArgOrderBy)) || Query->TokenOperator() == toNONE) return;
  const TWYVExprToken* upper = Query->UpperToken();
  if (upper == nullptr || upper->TokenType() != ttEXTBINARY ||
      (upper->TokenOperator() != toIN && upper->TokenOperator() != toNOTIN))
    return;
  const TGrouping grouping = ScanGrouping(Query);
  if (grouping.ColumnItem == nullptr && grouping.Aggregates) return;
  // IN reads its subquery's rows in order.
  TWYVTokenTreeOwner order(new TWYVExprToken);
  order->SetTokenType(ttCLAUSE);
  for (const TWYVExprToken* item : ClauseItems(Query->Argument(QueryArgSelectList))) {
    if (item == nullptr || item->Hidden()) continue;
    TWYVExprToken* wrapper = new TWYVExprToken;
    AddOwnedArgument(order.get(), wrapper);
    wrapper->SetTokenType(ttSELECTCOLUMNREF);
    wrapper->AssignPos(*item);
    TWYVExprToken* column = new TWYVExprToken;
    AddOwnedArgument(wrapper, column);
    column->SetTokenType(ttCOLUMNREF);
    column->SetName(item->CorrelationName());
    column->AssignPos(*item);
    column->SetNumArguments(2);
    wrapper->AddArgument(nullptr);
    wrapper->AddArgument(nullptr);
  }
  if (Query->NumArguments() <= QueryArgOrderBy) Query->SetNumArguments(QueryArgOrderBy + 1);
  TWYVExprToken* old = Query->Argument(QueryArgOrderBy);
  Query->SetArgument(QueryArgOrderBy, order.release());
  FreeTokenTree(old);
}

void TWYVExprValidater::ValidateOrderBy(TWYVExprToken* Query) {
  TWYVExprToken* order = Query->OptionalArgument(QueryArgOrderBy);
  if (!HasItems(order)) return;
  const TGrouping grouping = ScanGrouping(Query);
  TWYVExprToken* first = order->Argument(0) != nullptr && order->Argument(0)->OptionalArgument(0) != nullptr
                             ? order->Argument(0)->Argument(0)
                             : order;
  if (grouping.Aggregates && grouping.ColumnItem == nullptr && !HasItems(Query->OptionalArgument(QueryArgGroupBy)))
    RaiseInvalidError(first, u"ORDER BY clause not allowed");
  if (order->NumArguments() > MaxGroupOrderItems)
    RaiseInvalidError(first, FormatPlaceholders(u"the maximum number of ORDER BY columns (%s) exceeded",
                                                {IntegerToString(MaxGroupOrderItems)}));
  for (TWYVExprToken* item : order->ArgumentTokens()) {
    TWYVExprToken* expression = item != nullptr ? item->OptionalArgument(0) : nullptr;
    if (expression == nullptr) continue;
    ResolveCollations(item);
    BindToSelectColumn(Query, expression, /*NoReplace=*/false, /*AllowBlob=*/false, /*ByName=*/true);
  }
}

}  // namespace wyv
