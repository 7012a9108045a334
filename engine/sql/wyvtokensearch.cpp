// The predicates and finders of wyvtokentree.h: questions the validater, the
// optimiser and query execution ask of a tree.
#include <unordered_set>
#include <vector>

#include "engine/sql/wyvtokentree.h"
#include "engine/foundation/wyvvaluetext.h"

namespace wyv {

namespace {

// Pushes the children that the standard descent enters, in reverse tree
// order, so that popping visits them left before right, arguments in order.
void PushDescent(const TWYVExprToken* Node, std::vector<const TWYVExprToken*>& Stack) {
  switch (Node->TokenType()) {
    case ttBINARY:
      if (Node->RightToken()) Stack.push_back(Node->RightToken());
      if (Node->LeftToken()) Stack.push_back(Node->LeftToken());
      break;
    case ttUNARY:
      if (Node->LeftToken()) Stack.push_back(Node->LeftToken());
      break;
    case ttEXTBINARY:
    case ttFUNCREF:
    case ttROWVALUE:
      for (int32_t i = Node->NumArguments() - 1; i >= 0; --i)
        if (TWYVExprToken* Argument = Node->Argument(i)) Stack.push_back(Argument);
      break;
    default:
      break;
  }
}

// The first token in tree order of the standard descent for which Test
// holds, or nil.
template <typename TestFn>
const TWYVExprToken* FindInDescent(const TWYVExprToken* Token, TestFn Test) {
  if (!Token) return nullptr;
  std::vector<const TWYVExprToken*> Stack{Token};
  while (!Stack.empty()) {
    const TWYVExprToken* Node = Stack.back();
    Stack.pop_back();
    if (Test(Node)) return Node;
    PushDescent(Node, Stack);
  }
  return nullptr;
}

template <typename TestFn>
bool AnyInDescent(const TWYVExprToken* Token, TestFn Test) {
  return FindInDescent(Token, Test) != nullptr;
}

bool IsColumnRef(const TWYVExprToken* Node) { return Node->TokenType() == ttCOLUMNREF; }

// The operator of a query's set-operation clause; toNONE when it has none.
TWYVTokenOperator SetOperatorOf(const TWYVExprToken* Query) {
  const TWYVExprToken* Clause = Query->OptionalArgument(QueryArgSetOperation);
  return Clause ? Clause->TokenOperator() : toNONE;
}

// The first query option with Operator, or nil.
const TWYVExprToken* FindQueryOption(const TWYVExprToken* Query, TWYVTokenOperator Operator) {
  if (!Query) return nullptr;
  for (int32_t i = QueryArgFirstOption; i < Query->NumArguments(); ++i) {
    const TWYVExprToken* Option = Query->Argument(i);
    if (Option && Option->TokenOperator() == Operator) return Option;
  }
  return nullptr;
}

TWYVExprToken* FindUpward(const TWYVExprToken* Token, bool (*Test)(const TWYVExprToken*)) {
  for (TWYVExprToken* Node = Token ? Token->UpperToken() : nullptr; Node; Node = Node->UpperToken())
    if (Test(Node)) return Node;
  return nullptr;
}

// The tables of Expr's own query that the column references of Part are
// bound to.
std::unordered_set<const TWYVExprToken*> TablesOfQuery(const TWYVExprToken* Part, const TWYVExprToken* Query) {
  std::unordered_set<const TWYVExprToken*> Tables;
  FindInDescent(Part, [&](const TWYVExprToken* Node) {
    if (Node->TokenType() == ttCOLUMNREF && Node->SourceToken() &&
        FindEnclosingQuery(Node->SourceToken()) == Query)
      Tables.insert(Node->SourceToken());
    return false;
  });
  return Tables;
}

// Column references of X and of Y are bound to two different tables of
// Expr's own query.
bool PartsMixTables(const TWYVExprToken* X, const TWYVExprToken* Y, const TWYVExprToken* Expr) {
  const TWYVExprToken* Query = FindEnclosingQuery(Expr);
  if (!Query) return false;
  auto TablesX = TablesOfQuery(X, Query);
  if (TablesX.empty()) return false;
  auto TablesY = TablesOfQuery(Y, Query);
  if (TablesY.empty()) return false;
  // Some pair differs unless both sides name one and the same table.
  return !(TablesX.size() == 1 && TablesY.size() == 1 && *TablesX.begin() == *TablesY.begin());
}

}  // namespace

// ---- Predicates on an expression ---------------------------------------------------

bool ContainsUDF(const TWYVExprToken* Token) {
  return AnyInDescent(Token, [](const TWYVExprToken* Node) {
    return Node->TokenType() == ttFUNCREF && Node->TokenOperator() == toUDF;
  });
}

bool ContainsColumnReference(const TWYVExprToken* Token) { return AnyInDescent(Token, IsColumnRef); }

bool IsColumnReferenceList(const TWYVExprToken* Token) {
  if (!Token) return false;
  if (Token->TokenType() == ttCOLUMNREF) return true;
  if (Token->TokenType() != ttROWVALUE) return false;
  for (const TWYVExprToken* Argument : Token->ArgumentTokens())
    if (!Argument || Argument->TokenType() != ttCOLUMNREF) return false;
  return true;
}

bool RefersToJoinedTables(const TWYVExprToken* Token) {
  return AnyInDescent(Token, [](const TWYVExprToken* Node) {
    if (Node->TokenType() != ttCOLUMNREF) return false;
    const TWYVExprToken* Query = FindEnclosingQuery(Node);
    const TWYVExprToken* From = Query ? Query->OptionalArgument(QueryArgFrom) : nullptr;
    return From && Node->SourceToken() != From->OptionalArgument(0);
  });
}

bool ContainsSelectColumnReference(const TWYVExprToken* Token) {
  return AnyInDescent(Token, [](const TWYVExprToken* Node) { return Node->TokenType() == ttSELECTCOLUMNREF; });
}

bool ContainsAggregate(const TWYVExprToken* Token) {
  return AnyInDescent(Token, [](const TWYVExprToken* Node) {
    return Node->TokenType() == ttFUNCREF && IsAggregateOperator(Node->TokenOperator());
  });
}

bool ContainsQuery(const TWYVExprToken* Token) {
  return AnyInDescent(Token, [](const TWYVExprToken* Node) { return Node->TokenType() == ttQUERY; });
}

bool ContainsCorrelatedQuery(const TWYVExprToken* Token) {
  return AnyInDescent(Token, [](const TWYVExprToken* Node) {
    return Node->TokenType() == ttQUERY && Node->TokenOperator() == toCORRELATED;
  });
}

bool ContainsInputParameters(const TWYVExprToken* Token) {
  if (!Token) return false;
  std::vector<const TWYVExprToken*> Stack{Token};
  auto PushArguments = [&](const TWYVExprToken* Clause) {
    if (!Clause) return;
    for (const TWYVExprToken* Argument : Clause->ArgumentTokens())
      if (Argument) Stack.push_back(Argument);
  };
  while (!Stack.empty()) {
    const TWYVExprToken* Node = Stack.back();
    Stack.pop_back();
    if (Node->TokenType() == ttDYNPARAMREF) {
      const TWYVExprToken* Parameter = Node->SourceToken();
      if (Parameter && (Parameter->TokenOperator() == toINPUT || Parameter->TokenOperator() == toINPUTOUTPUT))
        return true;
    } else if (Node->TokenType() == ttQUERY) {
      if (const TWYVExprToken* Select = Node->OptionalArgument(QueryArgSelectList))
        for (const TWYVExprToken* Column : Select->ArgumentTokens())
          if (Column && Column->OptionalArgument(SelectColumnArgExpr))
            Stack.push_back(Column->OptionalArgument(SelectColumnArgExpr));
      if (const TWYVExprToken* From = Node->OptionalArgument(QueryArgFrom)) {
        for (const TWYVExprToken* Table : From->ArgumentTokens()) {
          if (!Table) continue;
          if (const TWYVExprToken* Derived = Table->OptionalArgument(TableRefArgQuery)) Stack.push_back(Derived);
          PushArguments(Table->OptionalArgument(TableRefArgConditions));
          if (const TWYVExprToken* Joins = Table->OptionalArgument(TableRefArgJoins))
            for (const TWYVExprToken* Join : Joins->ArgumentTokens()) PushArguments(Join);
        }
      }
      PushArguments(Node->OptionalArgument(QueryArgWhere));
      if (const TWYVExprToken* Having = Node->OptionalArgument(QueryArgHaving)) Stack.push_back(Having);
    }
    PushDescent(Node, Stack);
  }
  return false;
}

bool MixesTableColumns(const TWYVExprToken* Token) {
  if (!Token) return false;
  switch (Token->TokenType()) {
    case ttBINARY: {
      const TWYVExprToken* Left = Token->LeftToken();
      const TWYVExprToken* Right = Token->RightToken();
      if (MixesTableColumns(Left) || MixesTableColumns(Right)) return true;
      // A comparison of columns of two tables is a join condition, not a mix.
      if (IsComparisonOperator(Token->TokenOperator())) return false;
      return ContainsColumnReference(Left) && ContainsColumnReference(Right) && PartsMixTables(Left, Right, Token);
    }
    case ttEXTBINARY:
    case ttFUNCREF:
    case ttROWVALUE: {
      for (const TWYVExprToken* Argument : Token->ArgumentTokens())
        if (MixesTableColumns(Argument)) return true;
      const TWYVExprToken* First = nullptr;
      for (const TWYVExprToken* Argument : Token->ArgumentTokens()) {
        if (!First) {
          if (ContainsColumnReference(Argument)) First = Argument;
        } else if (PartsMixTables(First, Argument, Token)) {
          return true;
        }
      }
      return false;
    }
    case ttUNARY:
      return MixesTableColumns(Token->LeftToken());
    default:
      return false;
  }
}

bool ConditionRefersToTable(const TWYVExprToken* Condition, const TWYVExprToken* TableRef) {
  if (!Condition) return false;
  auto BoundToTable = [TableRef](const TWYVExprToken* Node) {
    return Node->TokenType() == ttCOLUMNREF && Node->SourceToken() == TableRef;
  };
  switch (Condition->TokenType()) {
    case ttBINARY:
      if (Condition->TokenOperator() == toAND || Condition->TokenOperator() == toOR)
        return ConditionRefersToTable(Condition->LeftToken(), TableRef) ||
               ConditionRefersToTable(Condition->RightToken(), TableRef);
      if (IsComparisonOperator(Condition->TokenOperator()))
        return AnyInDescent(Condition->LeftToken(), BoundToTable) ||
               AnyInDescent(Condition->RightToken(), BoundToTable);
      return false;
    case ttEXTBINARY:
    case ttFUNCREF:
    case ttROWVALUE:
      for (const TWYVExprToken* Argument : Condition->ArgumentTokens())
        if (AnyInDescent(Argument, BoundToTable)) return true;
      return false;
    case ttUNARY:
      return ConditionRefersToTable(Condition->LeftToken(), TableRef);
    default:
      return false;
  }
}

bool JoinRefersToTable(const TWYVExprToken* Join, const TWYVExprToken* TableRef) {
  if (!Join) return false;
  for (const TWYVExprToken* Condition : Join->ArgumentTokens())
    if (ConditionRefersToTable(Condition, TableRef)) return true;
  return false;
}

// ---- Predicates on a query token ----------------------------------------------------

bool HasMultipleTables(const TWYVExprToken* Query) {
  const TWYVExprToken* From = Query ? Query->OptionalArgument(QueryArgFrom) : nullptr;
  return From && From->NumArguments() > 1;
}

bool HasTableConditions(const TWYVExprToken* Query) {
  if (!Query) return false;
  if (Query->OptionalArgument(QueryArgWhere)) return true;
  if (const TWYVExprToken* From = Query->OptionalArgument(QueryArgFrom))
    for (const TWYVExprToken* Table : From->ArgumentTokens()) {
      const TWYVExprToken* Conditions = Table ? Table->OptionalArgument(TableRefArgConditions) : nullptr;
      if (Conditions && Conditions->NumArguments() > 0) return true;
    }
  return false;
}

bool HasNoJoinOptimize(const TWYVExprToken* Query) { return FindQueryOption(Query, toNOJOINOPTIMIZE) != nullptr; }

bool HasJoinOptimizeCosts(const TWYVExprToken* Query) {
  return FindQueryOption(Query, toJOINOPTIMIZECOSTS) != nullptr;
}

bool HasJoinIndexThreshold(const TWYVExprToken* Query) {
  return FindQueryOption(Query, toJOININDEXTHRESHHOLD) != nullptr;
}

double GetJoinIndexThreshold(const TWYVExprToken* Query) {
  const TWYVExprToken* Option = FindQueryOption(Query, toJOININDEXTHRESHHOLD);
  const TWYVExprToken* Constant = Option ? Option->OptionalArgument(0) : nullptr;
  int64_t Percent = 0;
  // A percentage that is not integer text counts as absent.
  if (!Constant || !ParseIntegerText(Constant->TokenConstant(), Percent)) return 0;
  return double(Percent) / 100;
}

// ---- Finders ----------------------------------------------------------------------------

TWYVExprToken* FindEnclosingQuery(const TWYVExprToken* Token) {
  return FindUpward(Token, [](const TWYVExprToken* Node) { return Node->TokenType() == ttQUERY; });
}

TWYVExprToken* FindEnclosingLeadQuery(const TWYVExprToken* Token) {
  return FindUpward(Token, [](const TWYVExprToken* Node) {
    return Node->TokenType() == ttQUERY && SetOperatorOf(Node) == toNONE;
  });
}

TWYVExprToken* FindEnclosingTopQuery(const TWYVExprToken* Token) {
  TWYVExprToken* Query = FindEnclosingQuery(Token);
  TWYVExprToken* Last = nullptr;
  while (Query) {
    const TWYVExprToken* Upper = Query->UpperToken();
    if (Query->TokenOperator() == toNONE && SetOperatorOf(Query) == toNONE &&
        (!Upper || Upper->TokenOperator() != toDERIVED))
      return Query;
    Last = Query;
    Query = FindEnclosingQuery(Query);
  }
  return Last;
}

TWYVExprToken* FindEnclosingBlock(const TWYVExprToken* Token) {
  return FindUpward(Token, [](const TWYVExprToken* Node) { return Node->TokenType() == ttBLOCK; });
}

TWYVExprToken* FindEnclosingRoutine(const TWYVExprToken* Token) {
  return FindUpward(Token, [](const TWYVExprToken* Node) {
    return Node->TokenType() == ttFUNCTION || Node->TokenType() == ttPROCEDURE || Node->TokenType() == ttSCRIPT;
  });
}

TWYVExprToken* FirstTokenInText(TWYVExprToken* Token) {
  if (!Token) return nullptr;
  // The earliest leaf of the binary and unary chain; on equal positions the
  // one met last in tree order (the right operand wins a tie).
  TWYVExprToken* Best = nullptr;
  std::vector<TWYVExprToken*> Stack{Token};
  while (!Stack.empty()) {
    TWYVExprToken* Node = Stack.back();
    Stack.pop_back();
    if (Node->TokenType() == ttBINARY && Node->LeftToken() && Node->RightToken()) {
      Stack.push_back(Node->RightToken());
      Stack.push_back(Node->LeftToken());
    } else if (Node->TokenType() == ttUNARY && Node->LeftToken()) {
      Stack.push_back(Node->LeftToken());
    } else if (!Best || Node->Line() < Best->Line() ||
               (Node->Line() == Best->Line() && Node->Col() <= Best->Col())) {
      Best = Node;
    }
  }
  return Best;
}

TWYVExprToken* NextColumnReference(TWYVExprToken* Expr, const TWYVExprToken* After) {
  const TWYVExprToken* Found = FindInDescent(Expr, [After](const TWYVExprToken* Node) {
    if (Node->TokenType() != ttCOLUMNREF) return false;
    return !After || After->Line() < Node->Line() || (After->Line() == Node->Line() && After->Col() < Node->Col());
  });
  return const_cast<TWYVExprToken*>(Found);
}

}  // namespace wyv
