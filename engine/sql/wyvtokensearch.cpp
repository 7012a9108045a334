// The predicates and finders of wyvtokentree.h: questions the validater, the
// optimiser and query execution ask of a tree.
#include <vector>

#include "engine/sql/wyvtokentree.h"
#include "engine/foundation/values/wyvvaluetext.h"

namespace wyv {

namespace {

// The work list of a descent: a few entries in place, the rest on the heap,
// so that searching a small expression allocates nothing.
class TDescentStack {
 public:
  explicit TDescentStack(const TWYVExprToken* First) { push_back(First); }
  void push_back(const TWYVExprToken* Token) {
    if (FCount < InPlace) {
      FInPlace[FCount++] = Token;
    } else {
      FMore.push_back(Token);
    }
  }
  const TWYVExprToken* back() const { return FMore.empty() ? FInPlace[FCount - 1] : FMore.back(); }
  void pop_back() {
    if (FMore.empty()) {
      --FCount;
    } else {
      FMore.pop_back();
    }
  }
  bool empty() const { return FCount == 0 && FMore.empty(); }

 private:
  static constexpr size_t InPlace = 32;
  const TWYVExprToken* FInPlace[InPlace];
  size_t FCount = 0;
  std::vector<const TWYVExprToken*> FMore;
};

// Pushes the children that the standard descent enters, in reverse tree
// order, so that popping visits them left before right, arguments in order.
template <typename TStack>
void PushDescent(const TWYVExprToken* Node, TStack& Stack) {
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
  // A token the descent does not enter is answered without a stack.
  switch (Token->TokenType()) {
    case ttBINARY:
    case ttEXTBINARY:
    case ttFUNCREF:
    case ttROWVALUE:
    case ttUNARY:
      break;
    default:
      return Test(Token) ? Token : nullptr;
  }
  TDescentStack Stack(Token);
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

// What MixesTableColumns needs to know of a subtree: whether it holds a
// column reference at all, the tables of the expression's own query that its
// column references are bound to (none, one, or two and more), and whether
// it mixes.
struct MixSummary {
  bool HasColumn = false;
  int32_t TableCount = 0;  // 0, 1, or 2 for "two or more"
  const TWYVExprToken* Table = nullptr;
  bool Mixes = false;

  void Add(const MixSummary& Other) {
    HasColumn = HasColumn || Other.HasColumn;
    Mixes = Mixes || Other.Mixes;
    if (Other.TableCount == 0 || TableCount == 2) return;
    if (TableCount == 0) {
      TableCount = Other.TableCount;
      Table = Other.Table;
    } else if (Other.TableCount == 2 || Other.Table != Table) {
      TableCount = 2;
    }
  }
};

// Some column reference of X and some of Y are bound to different tables of
// the query.
bool TablesDiffer(const MixSummary& X, const MixSummary& Y) {
  if (X.TableCount == 0 || Y.TableCount == 0) return false;
  return X.TableCount == 2 || Y.TableCount == 2 || X.Table != Y.Table;
}

}  // namespace

// ---- Predicates on an expression ---------------------------------------------------

bool ContainsUDF(const TWYVExprToken* Token) {
  return AnyInDescent(Token, [](const TWYVExprToken* Node) {
    return Node->TokenType() == ttFUNCREF && Node->TokenOperator() == toUDF;
  });
}

bool ContainsColumnReference(const TWYVExprToken* Token) {
  // A comparison with a column on either side, which filters ask of their
  // condition on every run, is answered without a descent.
  if (Token != nullptr && Token->TokenType() == ttBINARY &&
      ((Token->LeftToken() != nullptr && IsColumnRef(Token->LeftToken())) ||
       (Token->RightToken() != nullptr && IsColumnRef(Token->RightToken()))))
    return true;
  return AnyInDescent(Token, IsColumnRef);
}

bool IsColumnReferenceList(const TWYVExprToken* Token) {
  if (!Token) return false;
  if (Token->TokenType() == ttCOLUMNREF) return true;
  if (Token->TokenType() != ttROWVALUE) return false;
  for (const TWYVExprToken* Argument : Token->ArgumentTokens())
    if (!Argument || Argument->TokenType() != ttCOLUMNREF) return false;
  return true;
}

bool RefersToJoinedTables(const TWYVExprToken* Token) {
  if (!Token) return false;
  // The descent enters no query, so every column reference found has the
  // same nearest enclosing query as Token.
  const TWYVExprToken* Query = FindEnclosingQuery(Token);
  const TWYVExprToken* From = Query ? Query->OptionalArgument(QueryArgFrom) : nullptr;
  if (!From) return false;
  const TWYVExprToken* FirstTable = From->OptionalArgument(0);
  return AnyInDescent(Token, [FirstTable](const TWYVExprToken* Node) {
    return Node->TokenType() == ttCOLUMNREF && Node->SourceToken() != FirstTable;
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

void CollectCorrelatedTables(const TWYVExprToken* Token, std::unordered_set<const TWYVExprToken*>& Tables) {
  std::vector<const TWYVExprToken*> queries;
  FindInDescent(Token, [&queries](const TWYVExprToken* Node) {
    if (Node->TokenType() == ttQUERY && Node->TokenOperator() == toCORRELATED) queries.push_back(Node);
    return false;
  });
  // Every token of each such query: its clauses, and the queries nested in
  // it, which reach outward through it.
  std::vector<const TWYVExprToken*> stack(queries.begin(), queries.end());
  while (!stack.empty()) {
    const TWYVExprToken* node = stack.back();
    stack.pop_back();
    if (node == nullptr) continue;
    if (node->TokenType() == ttCOLUMNREF && node->SourceToken() != nullptr) Tables.insert(node->SourceToken());
    stack.push_back(node->LeftToken());
    stack.push_back(node->RightToken());
    for (const TWYVExprToken* argument : node->ArgumentTokens()) stack.push_back(argument);
  }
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
  // Every node of the standard descent has the same nearest enclosing query
  // (the descent enters no query), so it is looked up once.
  const TWYVExprToken* Query = FindEnclosingQuery(Token);
  // Post-order over the descent: a node is summed up after its children.
  struct Frame {
    const TWYVExprToken* Node;
    bool ChildrenDone;
  };
  std::vector<Frame> Stack{{Token, false}};
  std::vector<MixSummary> Done;  // summaries of finished children, in order
  while (!Stack.empty()) {
    Frame Top = Stack.back();
    Stack.pop_back();
    const TWYVExprToken* Node = Top.Node;
    TWYVTokenType Type = Node->TokenType();
    bool Descends = Type == ttBINARY || Type == ttUNARY || Type == ttEXTBINARY || Type == ttFUNCREF ||
                    Type == ttROWVALUE;
    // The children in order: nil operands and arguments count as empty.
    std::vector<const TWYVExprToken*> Children;
    if (Type == ttBINARY) {
      Children = {Node->LeftToken(), Node->RightToken()};
    } else if (Type == ttUNARY) {
      Children = {Node->LeftToken()};
    } else if (Descends) {
      Children.assign(Node->ArgumentTokens().begin(), Node->ArgumentTokens().end());
    }
    if (!Top.ChildrenDone && !Children.empty()) {
      Stack.push_back({Node, true});
      for (auto Child = Children.rbegin(); Child != Children.rend(); ++Child)
        if (*Child) Stack.push_back({*Child, false});
      continue;
    }
    // Collect the children's summaries (nil children have none).
    size_t Present = 0;
    for (const TWYVExprToken* Child : Children) Present += Child ? 1 : 0;
    std::vector<MixSummary> Parts;
    Parts.reserve(Children.size());
    auto Next = Done.end() - ptrdiff_t(Present);
    for (const TWYVExprToken* Child : Children) Parts.push_back(Child ? *Next++ : MixSummary{});
    Done.resize(Done.size() - Present);

    MixSummary Result;
    if (Type == ttCOLUMNREF) {
      Result.HasColumn = true;
      const TWYVExprToken* Table = Node->SourceToken();
      if (Query && Table && FindEnclosingQuery(Table) == Query) {
        Result.TableCount = 1;
        Result.Table = Table;
      }
    } else if (Descends) {
      for (const MixSummary& Part : Parts) Result.Add(Part);
      if (!Result.Mixes && Type == ttBINARY) {
        // A comparison of columns of two tables is a join condition.
        Result.Mixes = !IsComparisonOperator(Node->TokenOperator()) && Parts[0].HasColumn && Parts[1].HasColumn &&
                       TablesDiffer(Parts[0], Parts[1]);
      } else if (!Result.Mixes && Type != ttUNARY) {
        // The first argument with a column against every later one.
        const MixSummary* First = nullptr;
        for (const MixSummary& Part : Parts) {
          if (!First) {
            if (Part.HasColumn) First = &Part;
          } else if (Part.HasColumn && TablesDiffer(*First, Part)) {
            Result.Mixes = true;
            break;
          }
        }
      }
    }
    Done.push_back(Result);
  }
  return Done.back().Mixes;
}

bool ConditionRefersToTable(const TWYVExprToken* Condition, const TWYVExprToken* TableRef) {
  auto BoundToTable = [TableRef](const TWYVExprToken* Node) {
    return Node->TokenType() == ttCOLUMNREF && Node->SourceToken() == TableRef;
  };
  // A correlated subquery reads TableRef's active row wherever it stands.
  if (ContainsCorrelatedQuery(Condition)) {
    std::unordered_set<const TWYVExprToken*> Read;
    CollectCorrelatedTables(Condition, Read);
    if (Read.count(TableRef) != 0) return true;
  }
  // AND, OR and NOT lead to further conditions; comparisons, predicates,
  // functions and row values are searched with the standard descent.
  std::vector<const TWYVExprToken*> Conditions{Condition};
  while (!Conditions.empty()) {
    const TWYVExprToken* Node = Conditions.back();
    Conditions.pop_back();
    if (!Node) continue;
    switch (Node->TokenType()) {
      case ttBINARY:
        if (Node->TokenOperator() == toAND || Node->TokenOperator() == toOR) {
          Conditions.push_back(Node->RightToken());
          Conditions.push_back(Node->LeftToken());
        } else if (IsComparisonOperator(Node->TokenOperator()) &&
                   (AnyInDescent(Node->LeftToken(), BoundToTable) || AnyInDescent(Node->RightToken(), BoundToTable))) {
          return true;
        }
        break;
      case ttEXTBINARY:
      case ttFUNCREF:
      case ttROWVALUE:
        for (const TWYVExprToken* Argument : Node->ArgumentTokens())
          if (AnyInDescent(Argument, BoundToTable)) return true;
        break;
      case ttUNARY:
        Conditions.push_back(Node->LeftToken());
        break;
      default:
        break;
    }
  }
  return false;
}

void CollectJoinTables(const TWYVExprToken* Join, std::unordered_set<const TWYVExprToken*>& Tables) {
  if (!Join) return;
  // The walk of ConditionRefersToTable, collecting instead of testing.
  for (const TWYVExprToken* Condition : Join->ArgumentTokens()) CollectCorrelatedTables(Condition, Tables);
  const auto collect = [&Tables](const TWYVExprToken* Node) {
    if (Node->TokenType() == ttCOLUMNREF) Tables.insert(Node->SourceToken());
    return false;
  };
  std::vector<const TWYVExprToken*> Conditions(Join->ArgumentTokens().begin(), Join->ArgumentTokens().end());
  while (!Conditions.empty()) {
    const TWYVExprToken* Node = Conditions.back();
    Conditions.pop_back();
    if (!Node) continue;
    switch (Node->TokenType()) {
      case ttBINARY:
        if (Node->TokenOperator() == toAND || Node->TokenOperator() == toOR) {
          Conditions.push_back(Node->RightToken());
          Conditions.push_back(Node->LeftToken());
        } else if (IsComparisonOperator(Node->TokenOperator())) {
          FindInDescent(Node->LeftToken(), collect);
          FindInDescent(Node->RightToken(), collect);
        }
        break;
      case ttEXTBINARY:
      case ttFUNCREF:
      case ttROWVALUE:
        for (const TWYVExprToken* Argument : Node->ArgumentTokens()) FindInDescent(Argument, collect);
        break;
      case ttUNARY:
        Conditions.push_back(Node->LeftToken());
        break;
      default:
        break;
    }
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
