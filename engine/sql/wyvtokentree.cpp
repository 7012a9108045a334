// Tree management, copy, comparison and operator rewriting of parse trees.
#include "engine/sql/wyvtokentree.h"

#include <utility>
#include <vector>

#include "engine/foundation/wyvtype.h"

namespace wyv {

void FreeTokenTree(TWYVExprToken*& Token) {
  if (!Token) return;
  // Post-order with an explicit stack: a node is freed after its left
  // subtree, right subtree and argument subtrees in order.
  struct Frame {
    TWYVExprToken* Node;
    int32_t Next;  // -2 left, -1 right, 0.. arguments
  };
  std::vector<Frame> Stack;
  Stack.push_back({Token, -2});
  while (!Stack.empty()) {
    Frame& Top = Stack.back();
    TWYVExprToken* Node = Top.Node;
    TWYVExprToken* Child = nullptr;
    while (!Child) {
      if (Top.Next == -2) {
        Child = Node->LeftToken();
      } else if (Top.Next == -1) {
        Child = Node->RightToken();
      } else if (Top.Next < Node->NumArguments()) {
        Child = Node->Argument(Top.Next);
      } else {
        break;
      }
      ++Top.Next;
    }
    if (Child) {
      Stack.push_back({Child, -2});
    } else {
      Stack.pop_back();
      delete Node;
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

}  // namespace wyv
