// The join-list routines of wyvjoinlist.h.
#include "engine/sql/wyvjoinlist.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/sql/wyvtokentree.h"

namespace wyv {

namespace {

TWYVExprToken* FromListOf(const TWYVExprToken* Query) {
  return Query ? Query->OptionalArgument(QueryArgFrom) : nullptr;
}

TWYVExprToken* JoinListOf(const TWYVExprToken* TableRef) {
  return TableRef ? TableRef->OptionalArgument(TableRefArgJoins) : nullptr;
}

bool IsOuterJoin(TWYVTokenOperator Operator) { return Operator == toLEFTOUTERJOIN || Operator == toRIGHTOUTERJOIN; }

// Collects the tables that the column references of Condition are bound to,
// on the paths that ConditionRefersToTable looks at, and those its correlated
// subqueries read: a join's condition needs all of them current.
void CollectConditionTables(const TWYVExprToken* Condition, std::unordered_set<const TWYVExprToken*>& Tables) {
  CollectCorrelatedTables(Condition, Tables);
  std::vector<const TWYVExprToken*> Conditions{Condition};
  std::vector<const TWYVExprToken*> Operands;
  while (!Conditions.empty()) {
    const TWYVExprToken* Node = Conditions.back();
    Conditions.pop_back();
    if (!Node) continue;
    switch (Node->TokenType()) {
      case ttBINARY:
        if (Node->TokenOperator() == toAND || Node->TokenOperator() == toOR) {
          Conditions.push_back(Node->LeftToken());
          Conditions.push_back(Node->RightToken());
        } else if (IsComparisonOperator(Node->TokenOperator())) {
          Operands.push_back(Node->LeftToken());
          Operands.push_back(Node->RightToken());
        }
        break;
      case ttEXTBINARY:
      case ttFUNCREF:
      case ttROWVALUE:
        for (const TWYVExprToken* Argument : Node->ArgumentTokens()) Operands.push_back(Argument);
        break;
      case ttUNARY:
        Conditions.push_back(Node->LeftToken());
        break;
      default:
        break;
    }
  }
  // The operands are searched with the standard descent.
  while (!Operands.empty()) {
    const TWYVExprToken* Node = Operands.back();
    Operands.pop_back();
    if (!Node) continue;
    if (Node->TokenType() == ttCOLUMNREF && Node->SourceToken()) Tables.insert(Node->SourceToken());
    switch (Node->TokenType()) {
      case ttBINARY:
        Operands.push_back(Node->LeftToken());
        Operands.push_back(Node->RightToken());
        break;
      case ttUNARY:
        Operands.push_back(Node->LeftToken());
        break;
      case ttEXTBINARY:
      case ttFUNCREF:
      case ttROWVALUE:
        for (const TWYVExprToken* Argument : Node->ArgumentTokens()) Operands.push_back(Argument);
        break;
      default:
        break;
    }
  }
}

// Removes Item from List's arguments (the first occurrence); its index, or -1.
int32_t RemoveArgument(TWYVExprToken* List, const TWYVExprToken* Item) {
  for (int32_t i = 0; i < List->NumArguments(); ++i)
    if (List->Argument(i) == Item) {
      List->DeleteArgument(i);
      return i;
    }
  return -1;
}

// The slot of Table in the FROM list: its Position when that names it
// (the list is renumbered after every change), else found by search; -1
// when Table is not in the list.
int32_t SlotOf(const TWYVExprToken* From, const TWYVExprToken* Table) {
  int32_t Pos = Table->Position();
  if (Pos >= 0 && Pos < From->NumArguments() && From->Argument(Pos) == Table) return Pos;
  for (int32_t i = 0; i < From->NumArguments(); ++i)
    if (From->Argument(i) == Table) return i;
  return -1;
}

// The join of T2's list whose target is TableRef, or nil.
TWYVExprToken* JoinTo(const TWYVExprToken* T2, const TWYVExprToken* TableRef) {
  if (TWYVExprToken* Joins = JoinListOf(T2))
    for (TWYVExprToken* Join : Joins->ArgumentTokens())
      if (Join && Join->TargetToken() == TableRef) return Join;
  return nullptr;
}

void MoveNumberedTableReference(TWYVExprToken* Query, TWYVExprToken* A, TWYVExprToken* B, bool Move);

// Steps 3 to 6 of reversing the join from T2 that brings in TableRef, once
// the chain above T2 has been reversed.
void ReverseOneJoin(TWYVExprToken* Query, TWYVExprToken* T2, TWYVExprToken* TableRef, bool KeepPosition) {
  TWYVExprToken* T2Joins = JoinListOf(T2);
  TWYVExprToken* Join = JoinTo(T2, TableRef);
  TWYVExprToken* TableJoins = JoinListOf(TableRef);
  if (!Join || !TableJoins) return;
  bool Move = T2Joins->NumArguments() > 1;
  RemoveArgument(T2Joins, Join);

  if (Join->TokenOperator() == toRIGHTOUTERJOIN) Join->SetTokenOperator(toLEFTOUTERJOIN);
  Join->SetTargetToken(T2);
  for (TWYVExprToken* Condition : Join->ArgumentTokens()) MirrorJoinComparisons(Condition);

  int32_t InsertPos = KeepPosition ? std::clamp(Join->Position(), 0, TableJoins->NumArguments())
                                   : JoinInsertPosition(TableRef, Join);
  TableJoins->InsertArgument(InsertPos, Join);

  MoveNumberedTableReference(Query, T2, TableRef, Move);
  if (Move) {
    // The tables joined from TableRef follow it before T2 (moving tables
    // leaves the join lists as they are).
    for (int32_t i = 0; i < TableJoins->NumArguments(); ++i) {
      TWYVExprToken* Other = TableJoins->Argument(i);
      if (Other && Other->TargetToken() && Other->TargetToken() != T2)
        MoveNumberedTableReference(Query, T2, Other->TargetToken(), true);
    }
  }
}

}  // namespace

TWYVExprToken* FindJoiningTable(const TWYVExprToken* Query, TWYVTokenOperator JoinOperator,
                                const TWYVExprToken* TableRef) {
  TWYVExprToken* From = FromListOf(Query);
  if (!From) return nullptr;
  for (TWYVExprToken* Table : From->ArgumentTokens()) {
    if (TWYVExprToken* Joins = JoinListOf(Table))
      for (const TWYVExprToken* Join : Joins->ArgumentTokens())
        if (Join && Join->TargetToken() == TableRef && Join->TokenOperator() == JoinOperator) return Table;
  }
  return nullptr;
}

bool IsInnerJoined(const TWYVExprToken* Query, const TWYVExprToken* TableRef) {
  return FindJoiningTable(Query, toINNERJOIN, TableRef) != nullptr;
}

bool IsJoinedThroughInnerJoins(const TWYVExprToken* Query, TWYVTokenOperator JoinOperator,
                               const TWYVExprToken* TableRef) {
  // Each step goes to another FROM table; a visited set ends a cycle.
  std::unordered_set<const TWYVExprToken*> Visited;
  for (const TWYVExprToken* Table = TableRef; Table && Visited.insert(Table).second;) {
    if (FindJoiningTable(Query, JoinOperator, Table)) return true;
    // A cross join inside a padded part (a comma item a right outer join's
    // turn carried there) is padded with it as an inner join is.
    const TWYVExprToken* Up = FindJoiningTable(Query, toINNERJOIN, Table);
    Table = Up != nullptr ? Up : FindJoiningTable(Query, toCROSSJOIN, Table);
  }
  return false;
}

bool IsTargetOfOtherJoin(const TWYVExprToken* Query, const TWYVExprToken* Join, const TWYVExprToken* TableRef) {
  TWYVExprToken* From = FromListOf(Query);
  if (!From) return false;
  for (const TWYVExprToken* Table : From->ArgumentTokens())
    if (TWYVExprToken* Joins = JoinListOf(Table))
      for (const TWYVExprToken* Other : Joins->ArgumentTokens())
        if (Other && Other != Join && Other->TargetToken() == TableRef) return true;
  return false;
}

void NumberTableReferences(TWYVExprToken* Query, bool NumberJoins) {
  TWYVExprToken* From = FromListOf(Query);
  if (!From) return;
  int32_t Index = 0;
  for (TWYVExprToken* Table : From->ArgumentTokens()) {
    if (Table) {
      Table->SetPosition(Index);
      TWYVExprToken* Joins = NumberJoins ? JoinListOf(Table) : nullptr;
      int32_t JoinIndex = 0;
      if (Joins)
        for (TWYVExprToken* Join : Joins->ArgumentTokens()) {
          if (Join) Join->SetPosition(JoinIndex);
          ++JoinIndex;
        }
    }
    ++Index;
  }
}

int32_t JoinInsertPosition(const TWYVExprToken* TableRef, const TWYVExprToken* Join) {
  TWYVExprToken* Joins = JoinListOf(TableRef);
  if (!Joins) return 0;
  for (int32_t i = Joins->NumArguments() - 1; i >= 0; --i) {
    const TWYVExprToken* Other = Joins->Argument(i);
    if (Other && JoinRefersToTable(Join, Other->TargetToken())) return i + 1;
  }
  if (Join->TokenOperator() == toINNERJOIN)
    for (int32_t i = 0; i < Joins->NumArguments(); ++i) {
      const TWYVExprToken* Other = Joins->Argument(i);
      if (Other && IsOuterJoin(Other->TokenOperator())) return i;
    }
  return 0;
}

void MirrorJoinComparisons(TWYVExprToken* Condition) {
  std::vector<TWYVExprToken*> Stack{Condition};
  while (!Stack.empty()) {
    TWYVExprToken* Node = Stack.back();
    Stack.pop_back();
    if (!Node) continue;
    if (Node->TokenType() == ttBINARY) {
      if (IsComparisonOperator(Node->TokenOperator())) {
        TWYVExprToken::SwapComparison(Node);
      } else {
        Stack.push_back(Node->LeftToken());
        Stack.push_back(Node->RightToken());
      }
    } else if (Node->TokenType() == ttUNARY) {
      Stack.push_back(Node->LeftToken());
    }
  }
}

namespace {
// MoveTableReference on a FROM list whose positions are right: only the
// tables between the two places change their index, so only they are
// renumbered (the result is that of numbering the whole list).
void MoveNumberedTableReference(TWYVExprToken* Query, TWYVExprToken* A, TWYVExprToken* B, bool Move) {
  TWYVExprToken* From = FromListOf(Query);
  if (!From || !A || !B) return;
  int32_t PosA = SlotOf(From, A);
  int32_t PosB = SlotOf(From, B);
  if (PosA < 0 || PosB < 0) return;
  int32_t Low = std::min(PosA, PosB);
  int32_t High = std::max(PosA, PosB);
  if (Move) {
    // B leaves its place and is inserted at A's index of the shortened list.
    From->MoveArgument(PosB, PosA);
  } else {
    From->SetArgument(PosA, B);
    From->SetArgument(PosB, A);
  }
  std::span<TWYVExprToken* const> Tables = From->ArgumentTokens();
  High = std::min(High, int32_t(Tables.size()) - 1);
  for (int32_t i = Low; i <= High; ++i)
    if (TWYVExprToken* Table = Tables[size_t(i)]) Table->SetPosition(i);
}
}  // namespace

void MoveTableReference(TWYVExprToken* Query, TWYVExprToken* A, TWYVExprToken* B, bool Move) {
  TWYVExprToken* From = FromListOf(Query);
  if (!From || !A || !B || SlotOf(From, A) < 0 || SlotOf(From, B) < 0) return;
  MoveNumberedTableReference(Query, A, B, Move);
  NumberTableReferences(Query, false);
}

bool ReverseJoin(TWYVExprToken* Query, TWYVTokenOperator JoinOperator, TWYVExprToken* TableRef, bool KeepPosition) {
  TWYVExprToken* From = FromListOf(Query);
  if (!From || !TableRef) return false;
  // Every joining table is found before anything moves, so the chain
  // TableRef <- T1 <- T2 ... is collected first (the first FROM table with a
  // join of JoinOperator to it, else with a cross join) and then reversed
  // from its far end: no recursion, whatever the chain's length.
  std::unordered_map<const TWYVExprToken*, TWYVExprToken*> ByOperator;
  std::unordered_map<const TWYVExprToken*, TWYVExprToken*> ByCrossJoin;
  for (TWYVExprToken* Table : From->ArgumentTokens()) {
    if (TWYVExprToken* Joins = JoinListOf(Table))
      for (const TWYVExprToken* Join : Joins->ArgumentTokens()) {
        if (!Join) continue;
        if (Join->TokenOperator() == JoinOperator) ByOperator.emplace(Join->TargetToken(), Table);
        if (Join->TokenOperator() == toCROSSJOIN) ByCrossJoin.emplace(Join->TargetToken(), Table);
      }
  }
  auto Joining = [&](const TWYVExprToken* Table) -> TWYVExprToken* {
    if (auto Found = ByOperator.find(Table); Found != ByOperator.end()) return Found->second;
    if (auto Found = ByCrossJoin.find(Table); Found != ByCrossJoin.end()) return Found->second;
    return nullptr;
  };
  std::vector<TWYVExprToken*> Chain{TableRef};
  std::unordered_set<const TWYVExprToken*> InChain{TableRef};
  while (TWYVExprToken* Next = Joining(Chain.back())) {
    // A join cycle (never built by the parser) ends the walk.
    if (!InChain.insert(Next).second) break;
    Chain.push_back(Next);
  }
  if (Chain.size() < 2) return false;
  // Numbered once here, the list stays numbered through every move.
  NumberTableReferences(Query, false);
  for (size_t i = Chain.size() - 1; i-- > 0;)
    ReverseOneJoin(Query, Chain[i + 1], Chain[i], i == 0 && KeepPosition);
  return true;
}

bool JoinConditionInScope(const TWYVExprToken* Query, const TWYVExprToken* TableRef, const TWYVExprToken* Join) {
  TWYVExprToken* From = FromListOf(Query);
  if (!From || !Join) return true;
  std::unordered_set<const TWYVExprToken*> Tables;
  for (const TWYVExprToken* Condition : Join->ArgumentTokens()) CollectConditionTables(Condition, Tables);
  for (const TWYVExprToken* Table : Tables) {
    // Only the tables of this FROM list count; outer references are in scope.
    if (Table->UpperToken() != From || Table == Join->TargetToken()) continue;
    if (Table->Position() > TableRef->Position()) return false;
  }
  return true;
}

namespace {

// The FROM tables as the trees their join lists make: each table's span in
// a depth-first walk of its tree and the tree's first table. A table is
// above another (or is it) when its span holds the other's.
struct TJoinTrees {
  struct TSpan {
    size_t First = 0;
    size_t Last = 0;
    const TWYVExprToken* Root = nullptr;
  };
  std::unordered_map<const TWYVExprToken*, TSpan> Spans;

  explicit TJoinTrees(const TWYVExprToken* From) {
    std::unordered_set<const TWYVExprToken*> Targets;
    for (const TWYVExprToken* Table : From->ArgumentTokens())
      if (TWYVExprToken* Joins = Table ? JoinListOf(Table) : nullptr)
        for (const TWYVExprToken* Join : Joins->ArgumentTokens())
          if (Join && Join->TargetToken()) Targets.insert(Join->TargetToken());
    size_t Step = 0;
    for (const TWYVExprToken* Root : From->ArgumentTokens()) {
      if (!Root || Targets.contains(Root) || Spans.contains(Root)) continue;
      // The walk without recursion: a table is left once its joins are.
      std::vector<std::pair<const TWYVExprToken*, int32_t>> Stack{{Root, 0}};
      Spans[Root] = {Step++, 0, Root};
      while (!Stack.empty()) {
        auto& [Table, Next] = Stack.back();
        if (TWYVExprToken* Joins = JoinListOf(Table); Joins && Next < Joins->NumArguments()) {
          const TWYVExprToken* Join = Joins->Argument(Next++);
          const TWYVExprToken* Target = Join ? Join->TargetToken() : nullptr;
          if (Target && !Spans.contains(Target)) {
            Spans[Target] = {Step++, 0, Root};
            Stack.emplace_back(Target, 0);
          }
          continue;
        }
        Spans[Table].Last = Step++;
        Stack.pop_back();
      }
    }
  }

  // Table is Below or a table above it; True for tables outside the trees.
  bool IsAbove(const TWYVExprToken* Table, const TWYVExprToken* Below) const {
    auto A = Spans.find(Table);
    auto B = Spans.find(Below);
    if (A == Spans.end() || B == Spans.end()) return true;
    return A->second.First <= B->second.First && B->second.Last <= A->second.Last;
  }
  bool SameTree(const TWYVExprToken* A, const TWYVExprToken* B) const {
    auto SA = Spans.find(A);
    auto SB = Spans.find(B);
    return SA != Spans.end() && SB != Spans.end() && SA->second.Root == SB->second.Root;
  }
};

// A table of Join's ON conditions that the same join tree as TableRef
// holds is TableRef or a table above it: a table a sibling join brings in
// moves while TableRef's row stays, and the joined table's filter, made
// again only when TableRef moves, would keep that table's last row.
bool JoinConditionReadsTablesAbove(const TWYVExprToken* From, const TJoinTrees& Trees,
                                   const TWYVExprToken* TableRef, const TWYVExprToken* Join) {
  std::unordered_set<const TWYVExprToken*> Tables;
  for (const TWYVExprToken* Condition : Join->ArgumentTokens()) CollectConditionTables(Condition, Tables);
  for (const TWYVExprToken* Table : Tables) {
    if (Table->UpperToken() != From || Table == Join->TargetToken()) continue;
    if (Trees.SameTree(Table, TableRef) && !Trees.IsAbove(Table, TableRef)) return false;
  }
  return true;
}

}  // namespace

bool CheckJoinOrder(const TWYVExprToken* Query) {
  TWYVExprToken* From = FromListOf(Query);
  if (!From) return true;
  const TJoinTrees Trees(From);
  for (const TWYVExprToken* Table : From->ArgumentTokens()) {
    if (TWYVExprToken* Joins = JoinListOf(Table))
      for (const TWYVExprToken* Join : Joins->ArgumentTokens())
        if (Join && (!JoinConditionInScope(Query, Table, Join) ||
                     !JoinConditionReadsTablesAbove(From, Trees, Table, Join)))
          return false;
  }
  return true;
}

}  // namespace wyv
