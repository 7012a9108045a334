// Tree management, deep copy, structural comparison and operator rewriting
// of parse trees. Every walk here uses an explicit stack: trees of long AND
// chains or IN lists are as deep or as wide as the text makes them.
#include "engine/sql/wyvtokentree.h"

#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/foundation/values/wyvtype.h"

namespace wyv {

namespace {

// Child slots of a node in tree order: -2 left, -1 right, 0.. arguments.
constexpr int32_t SlotLeft = -2;
constexpr int32_t SlotRight = -1;

// The child in Slot (nil for an empty slot).
TWYVExprToken* ChildAt(const TWYVExprToken* Node, int32_t Slot) {
  if (Slot == SlotLeft) return Node->LeftToken();
  if (Slot == SlotRight) return Node->RightToken();
  return Node->Argument(Slot);
}

// One past the last slot of Node.
int32_t SlotEnd(const TWYVExprToken* Node) { return Node->NumArguments(); }

// Stores Child in Slot of Node (Child names Node as its parent).
void AttachAt(TWYVExprToken* Node, int32_t Slot, TWYVExprToken* Child) {
  if (Slot == SlotLeft)
    Node->SetLeftToken(Child);
  else if (Slot == SlotRight)
    Node->SetRightToken(Child);
  else
    Node->SetArgument(Slot, Child);
}

// A fresh token of Source's class holding Source's fields without operands
// or arguments (AssignedToken names Source).
TWYVExprToken* CopyOneToken(TWYVExprToken& Source) {
  std::unique_ptr<TWYVExprToken> Copy = Source.Create();
  Copy->Assign(Source, false);
  return Copy.release();
}

bool IsNegatableBinary(TWYVTokenOperator Operator) {
  return Operator == toAND || Operator == toOR || IsComparisonOperator(Operator);
}

bool IsPredicateOperator(TWYVTokenOperator Operator) {
  return Operator >= toPredicatesFirst && Operator <= toPredicatesLast;
}

}  // namespace

// ---- Tree management -------------------------------------------------------------

void FreeTokenTree(TWYVExprToken*& Token) {
  if (!Token) return;
  // Post-order: a node is freed after its left subtree, its right subtree and
  // its argument subtrees in order.
  struct Frame {
    TWYVExprToken* Node;
    int32_t Next;
  };
  // The stack holds one path from the root: the depth of most trees fits in
  // the frames here, a deeper one goes on in a vector.
  constexpr int32_t LocalFrames = 48;
  Frame Local[LocalFrames];
  std::vector<Frame> Deeper;
  int32_t Depth = 0;
  const auto Push = [&](TWYVExprToken* Node) {
    if (Depth < LocalFrames)
      Local[Depth] = {Node, SlotLeft};
    else
      Deeper.push_back({Node, SlotLeft});
    ++Depth;
  };
  Push(Token);
  while (Depth > 0) {
    Frame& Top = Depth <= LocalFrames ? Local[Depth - 1] : Deeper.back();
    TWYVExprToken* const Node = Top.Node;
    TWYVExprToken* Child = nullptr;
    if (Top.Next == SlotLeft) {
      Top.Next = SlotRight;
      Child = Node->LeftToken();
    }
    if (!Child && Top.Next == SlotRight) {
      Top.Next = 0;
      Child = Node->RightToken();
    }
    const std::span<TWYVExprToken* const> Arguments = Node->ArgumentTokens();
    while (!Child && Top.Next < int32_t(Arguments.size())) Child = Arguments[size_t(Top.Next++)];
    if (Child) {
      Push(Child);
    } else {
      delete Node;
      if (Depth > LocalFrames) Deeper.pop_back();
      --Depth;
    }
  }
  Token = nullptr;
}

TWYVExprToken* NewBinaryToken(TWYVTokenOperator Operator, TWYVExprToken* Left, TWYVExprToken* Right) {
  auto* Token = new TWYVExprToken();
  Token->SetTokenType(ttBINARY);
  Token->SetTokenOperator(Operator);
  Token->SetDataType(tcBoolean);
  Token->SetLeftToken(Left);
  Token->SetRightToken(Right);
  return Token;
}

namespace {
// The slot of Child under Parent (SlotLeft, SlotRight or an argument index);
// SlotNone when Child is not there.
constexpr int32_t SlotNone = -3;
int32_t SlotUnder(const TWYVExprToken* Parent, const TWYVExprToken* Child) {
  if (!Parent) return SlotNone;
  if (Parent->LeftToken() == Child) return SlotLeft;
  if (Parent->RightToken() == Child) return SlotRight;
  for (int32_t i = 0; i < Parent->NumArguments(); ++i)
    if (Parent->Argument(i) == Child) return i;
  return SlotNone;
}
}  // namespace

void ExchangeTokens(TWYVExprToken* A, TWYVExprToken* B) {
  if (!A || !B || A == B) return;
  TWYVExprToken* UpperA = A->UpperToken();
  TWYVExprToken* UpperB = B->UpperToken();
  // Both slots are found before either is written: A and B may share a
  // parent. Operand slots are the usual case; an argument slot is exchanged
  // the same way rather than leaving a parent that does not hold its child.
  int32_t SlotA = SlotUnder(UpperA, A);
  int32_t SlotB = SlotUnder(UpperB, B);
  if (SlotB != SlotNone) AttachAt(UpperB, SlotB, A);
  if (SlotA != SlotNone) AttachAt(UpperA, SlotA, B);
  A->SetUpperToken(UpperB);
  B->SetUpperToken(UpperA);
}

// ---- Deep copy -------------------------------------------------------------------

TWYVExprToken* TWYVExprToken::CopyTokenTree(TWYVExprToken* Token) {
  if (!Token) return nullptr;

  // Each copied node with its pre-order index, the end of its subtree in
  // that order, and the index of its nearest enclosing query in the copy.
  struct Copied {
    TWYVExprToken* Copy;
    int32_t End;
    int32_t Query;
  };
  std::vector<Copied> Nodes;
  std::unordered_map<const TWYVExprToken*, int32_t> IndexOfSource;

  TWYVExprToken* Root = CopyOneToken(*Token);
  // A copy is a tree of its own: its root has no parent until the caller
  // attaches it (never a parent in the source tree, which may go first).
  Root->SetUpperToken(nullptr);
  try {
    struct Frame {
      TWYVExprToken* Source;
      int32_t Index;
      int32_t Next;
    };
    std::vector<Frame> Stack;
    Nodes.push_back({Root, 0, -1});
    IndexOfSource.emplace(Token, 0);
    Stack.push_back({Token, 0, SlotLeft});
    while (!Stack.empty()) {
      Frame& Top = Stack.back();
      TWYVExprToken* Child = nullptr;
      int32_t Slot = 0;
      while (!Child && Top.Next < SlotEnd(Top.Source)) {
        Slot = Top.Next++;
        Child = ChildAt(Top.Source, Slot);
      }
      if (!Child) {
        Nodes[size_t(Top.Index)].End = int32_t(Nodes.size());
        Stack.pop_back();
        continue;
      }
      const Copied& Parent = Nodes[size_t(Top.Index)];
      TWYVExprToken* ChildCopy = CopyOneToken(*Child);
      AttachAt(Parent.Copy, Slot, ChildCopy);
      int32_t Enclosing = Parent.Copy->TokenType() == ttQUERY ? Top.Index : Parent.Query;
      int32_t ChildIndex = int32_t(Nodes.size());
      Nodes.push_back({ChildCopy, 0, Enclosing});
      IndexOfSource.emplace(Child, ChildIndex);
      Stack.push_back({Child, ChildIndex, SlotLeft});
    }
  } catch (...) {
    FreeTokenTree(Root);
    throw;
  }

  // A reference inside the copy that points at a copied select column or
  // table reference is redirected to that copy when it lies within the
  // subtree of the copy's nearest enclosing query.
  auto Redirect = [&](int32_t Index, TWYVExprToken* Reference) -> TWYVExprToken* {
    if (!Reference) return nullptr;
    auto Found = IndexOfSource.find(Reference);
    if (Found == IndexOfSource.end()) return nullptr;
    const Copied& Target = Nodes[size_t(Found->second)];
    TWYVTokenType Type = Target.Copy->TokenType();
    if ((Type != ttSELECTCOLUMN && Type != ttTABLEREF) || Target.Query < 0) return nullptr;
    const Copied& Query = Nodes[size_t(Target.Query)];
    if (Index < Target.Query || Index >= Query.End) return nullptr;
    return Target.Copy;
  };
  for (int32_t i = 0; i < int32_t(Nodes.size()); ++i) {
    TWYVExprToken* Copy = Nodes[size_t(i)].Copy;
    if (TWYVExprToken* To = Redirect(i, Copy->SourceToken())) Copy->SetSourceToken(To);
    if (TWYVExprToken* To = Redirect(i, Copy->TargetToken())) Copy->SetTargetToken(To);
  }
  return Root;
}

// ---- Structural comparison ------------------------------------------------------

bool TWYVExprToken::CompareTokenTrees(const TWYVExprToken* A, const TWYVExprToken* B) {
  std::vector<std::pair<const TWYVExprToken*, const TWYVExprToken*>> Stack;
  Stack.emplace_back(A, B);
  while (!Stack.empty()) {
    auto [X, Y] = Stack.back();
    Stack.pop_back();
    if (!X && !Y) continue;
    if (!X || !Y) return false;
    if (X->NumArguments() != Y->NumArguments()) return false;
    if (!X->Compare(*Y, true)) return false;
    for (int32_t i = X->NumArguments() - 1; i >= 0; --i) Stack.emplace_back(X->Argument(i), Y->Argument(i));
    Stack.emplace_back(X->RightToken(), Y->RightToken());
    Stack.emplace_back(X->LeftToken(), Y->LeftToken());
  }
  return true;
}

// ---- Operator rewriting ------------------------------------------------------------

void TWYVExprToken::MirrorComparison(TWYVExprToken* Token) {
  switch (Token->TokenOperator()) {
    case toGE: Token->SetTokenOperator(toLE); break;
    case toGT: Token->SetTokenOperator(toLT); break;
    case toLE: Token->SetTokenOperator(toGE); break;
    case toLT: Token->SetTokenOperator(toGT); break;
    default: break;
  }
}

void TWYVExprToken::SwapOperands(TWYVExprToken* Token) {
  TWYVExprToken* Left = Token->LeftToken();
  Token->SetLeftToken(Token->RightToken());
  Token->SetRightToken(Left);
}

void TWYVExprToken::SwapComparison(TWYVExprToken* Token) {
  MirrorComparison(Token);
  SwapOperands(Token);
}

void TWYVExprToken::NegateComparison(TWYVExprToken* Token) {
  switch (Token->TokenOperator()) {
    case toEQ: Token->SetTokenOperator(toNE); break;
    case toNE: Token->SetTokenOperator(toEQ); break;
    case toGE: Token->SetTokenOperator(toLT); break;
    case toGT: Token->SetTokenOperator(toLE); break;
    case toLE: Token->SetTokenOperator(toGT); break;
    case toLT: Token->SetTokenOperator(toGE); break;
    case toAND: Token->SetTokenOperator(toOR); break;
    case toOR: Token->SetTokenOperator(toAND); break;
    default: break;
  }
}

void TWYVExprToken::NegatePredicate(TWYVExprToken* Token) {
  static constexpr std::pair<TWYVTokenOperator, TWYVTokenOperator> Pairs[] = {
      {toBETWEEN, toNOTBETWEEN}, {toCONTAINS, toNOTCONTAINS}, {toCONTAINSANY, toNOTCONTAINSANY},
      {toIN, toNOTIN},           {toISNULL, toISNOTNULL},     {toLIKE, toNOTLIKE}};
  for (auto [Plain, Negated] : Pairs) {
    if (Token->TokenOperator() == Plain) {
      Token->SetTokenOperator(Negated);
      return;
    }
    if (Token->TokenOperator() == Negated) {
      Token->SetTokenOperator(Plain);
      return;
    }
  }
}

// ---- NOT push-down -------------------------------------------------------------------

TWYVExprToken* TWYVExprToken::PushDownNot(TWYVExprToken* Token, bool Negate) {
  if (!Token) return nullptr;
  // Work items: a condition, whether it is negated, and the slot of its
  // parent that receives its replacement (Parent nil: the result).
  struct Work {
    TWYVExprToken* Node;
    bool Negate;
    TWYVExprToken* Parent;
    int32_t Slot;
  };
  TWYVExprToken* Result = nullptr;
  TWYVExprToken* RootUpper = Token->UpperToken();
  std::vector<Work> Stack;
  Stack.push_back({Token, Negate, nullptr, 0});
  while (!Stack.empty()) {
    Work Item = Stack.back();
    Stack.pop_back();
    TWYVExprToken* Node = Item.Node;
    bool Neg = Item.Negate;
    TWYVExprToken* Replacement = Node;
    if (Node->TokenType() == ttUNARY && Node->TokenOperator() == toNOT && Node->LeftToken()) {
      TWYVExprToken* Operand = Node->LeftToken();
      bool OperandHasRule = (Operand->TokenType() == ttBINARY && IsNegatableBinary(Operand->TokenOperator())) ||
                            (Operand->TokenType() == ttEXTBINARY && IsPredicateOperator(Operand->TokenOperator())) ||
                            (Operand->TokenType() == ttUNARY && Operand->TokenOperator() == toNOT);
      if (!Neg && !OperandHasRule) {
        // NOT over a condition that cannot be negated in place stays as it is.
        Replacement = Node;
      } else {
        // The NOT node goes; its operand, detached first, takes its place.
        Node->SetLeftToken(nullptr);
        Operand->SetUpperToken(Node->UpperToken());
        TWYVExprToken* Freed = Node;
        FreeTokenTree(Freed);
        Stack.push_back({Operand, !Neg, Item.Parent, Item.Slot});
        continue;
      }
    } else if (Node->TokenType() == ttBINARY && IsNegatableBinary(Node->TokenOperator())) {
      if (Node->TokenOperator() == toAND || Node->TokenOperator() == toOR) {
        if (Node->RightToken()) Stack.push_back({Node->RightToken(), Neg, Node, SlotRight});
        if (Node->LeftToken()) Stack.push_back({Node->LeftToken(), Neg, Node, SlotLeft});
      }
      if (Neg) NegateComparison(Node);
    } else if (Node->TokenType() == ttEXTBINARY && IsPredicateOperator(Node->TokenOperator())) {
      if (Neg) NegatePredicate(Node);
    } else if (Neg) {
      // No rule negates this condition in place (a "?", TRUE, FALSE, a
      // Boolean column or function): it is kept under a NOT of its own.
      auto* Not = new TWYVExprToken();
      Not->SetTokenType(ttUNARY);
      Not->SetTokenOperator(toNOT);
      Not->SetDataType(tcBoolean);
      Not->AssignPos(*Node);
      Not->SetUpperToken(Node->UpperToken());
      Not->SetLeftToken(Node);
      Replacement = Not;
    }
    if (Item.Parent)
      AttachAt(Item.Parent, Item.Slot, Replacement);
    else
      Result = Replacement;
  }
  Result->SetUpperToken(RootUpper);
  return Result;
}

}  // namespace wyv
