// Tree management and rewriting: deep copy with reference fix-up, freeing,
// structural comparison, the operator tables, operand exchange and the NOT
// push-down, including the conditions that have no negation rule.
#include <gtest/gtest.h>

#include <functional>
#include <unordered_map>
#include <vector>

#include "platform/wyvstackthread.h"
#include "sql/treetestsupport.h"

namespace wyv {
namespace {

using namespace treetest;

// Every child of the tree names its parent as UpperToken.
bool ParentsConsistent(const TWYVExprToken* Root) {
  std::vector<const TWYVExprToken*> Stack{Root};
  while (!Stack.empty()) {
    const TWYVExprToken* Node = Stack.back();
    Stack.pop_back();
    std::vector<const TWYVExprToken*> Children{Node->LeftToken(), Node->RightToken()};
    for (const TWYVExprToken* Argument : Node->ArgumentTokens()) Children.push_back(Argument);
    for (const TWYVExprToken* Child : Children) {
      if (!Child) continue;
      if (Child->UpperToken() != Node) return false;
      Stack.push_back(Child);
    }
  }
  return true;
}

// Pairs each node of Source with the node at the same place in Copy (the
// trees must have the same shape).
void PairNodes(const TWYVExprToken* Source, const TWYVExprToken* Copy,
               std::unordered_map<const TWYVExprToken*, const TWYVExprToken*>& Pairs) {
  ASSERT_EQ(Source == nullptr, Copy == nullptr);
  if (!Source) return;
  Pairs[Source] = Copy;
  PairNodes(Source->LeftToken(), Copy->LeftToken(), Pairs);
  PairNodes(Source->RightToken(), Copy->RightToken(), Pairs);
  ASSERT_EQ(Source->NumArguments(), Copy->NumArguments());
  for (int32_t i = 0; i < Source->NumArguments(); ++i) PairNodes(Source->Argument(i), Copy->Argument(i), Pairs);
}

// SELECT a.x, b.y FROM T a INNER JOIN T b ON a.id = b.pid
//   WHERE a.x > 1 AND EXISTS (SELECT * FROM U c WHERE c.k = a.x) ORDER BY 1
// with the select-column reference of ORDER BY and one reference to a token
// outside the tree.
struct SelfJoinQuery {
  OwnedTree Query{NewQuery()};
  TWYVExprToken Outside;
  TWYVExprToken *A, *B, *C, *Sub, *FirstColumn, *OrderItem, *OutsideRef;
  SelfJoinQuery() {
    A = AddTable(Query.Root, u"T", u"a");
    B = AddTable(Query.Root, u"T", u"b");
    AddJoin(Query.Root, A, toINNERJOIN, B, Bin(toEQ, Col(A, u"id"), Col(B, u"pid")));
    FirstColumn = AddSelectColumn(Query.Root, Col(A, u"x"));
    AddSelectColumn(Query.Root, Col(B, u"y"));
    Sub = NewQuery();
    C = AddTable(Sub, u"U", u"c");
    AddSelectColumn(Sub, Col(C, u"*"));
    SetWhere(Sub, {Bin(toEQ, Col(C, u"k"), Col(A, u"x"))});
    OutsideRef = Col(&Outside, u"z");
    SetWhere(Query.Root, {Bin(toGT, Col(A, u"x"), Const(u"1")), Func(toEXISTS, {Sub}), OutsideRef});
    OrderItem = Args(Tok(ttSELECTCOLUMNREF), {Const(u"1")});
    OrderItem->SetSourceToken(FirstColumn);
    Query->SetArgument(QueryArgOrderBy, Args(Tok(ttCLAUSE), {OrderItem}));
  }
};

TEST(TokenTree, CopyOfSelfJoinPointsAtItsOwnTablesAndColumns) {
  SelfJoinQuery Source;
  OwnedTree Copy(TWYVExprToken::CopyTokenTree(Source.Query.Root));
  ASSERT_NE(Copy.Root, nullptr);
  EXPECT_TRUE(TWYVExprToken::CompareTokenTrees(Source.Query.Root, Copy.Root));
  EXPECT_TRUE(ParentsConsistent(Copy.Root));

  std::unordered_map<const TWYVExprToken*, const TWYVExprToken*> Pairs;
  PairNodes(Source.Query.Root, Copy.Root, Pairs);
  int References = 0;
  for (auto [SourceNode, CopyNode] : Pairs) {
    EXPECT_NE(SourceNode, CopyNode);
    EXPECT_EQ(CopyNode->AssignedToken(), SourceNode);
    for (auto Get : {&TWYVExprToken::SourceToken, &TWYVExprToken::TargetToken}) {
      const TWYVExprToken* Was = (SourceNode->*Get)();
      const TWYVExprToken* Is = (CopyNode->*Get)();
      if (!Was) {
        EXPECT_EQ(Is, nullptr);
        continue;
      }
      ++References;
      auto Inside = Pairs.find(Was);
      // A reference into the tree follows the copy; one outside stays.
      EXPECT_EQ(Is, Inside == Pairs.end() ? Was : Inside->second) << ToUtf8(SourceNode->Name());
    }
  }
  // Seven column references to a and b, two to c, the join target, the
  // ORDER BY item and the reference outside.
  EXPECT_EQ(References, 11);
  // Spot checks by place: the correlated reference inside the subquery and
  // the join target.
  const TWYVExprToken* CopyA = Pairs[Source.A];
  const TWYVExprToken* CopyB = Pairs[Source.B];
  EXPECT_EQ(ToUtf8(CopyA->CorrelationName()), "a");
  EXPECT_EQ(Pairs[Source.Sub->Argument(QueryArgWhere)->Argument(0)->RightToken()]->SourceToken(), CopyA);
  EXPECT_EQ(CopyA->Argument(TableRefArgJoins)->Argument(0)->TargetToken(), CopyB);
  EXPECT_EQ(Pairs[Source.OutsideRef]->SourceToken(), &Source.Outside);
  EXPECT_EQ(Pairs[Source.OrderItem]->SourceToken(), Pairs[Source.FirstColumn]);
  // The copy stands alone, whatever the source hung from.
  EXPECT_EQ(Copy->UpperToken(), nullptr);
  OwnedTree PartCopy(TWYVExprToken::CopyTokenTree(Source.Sub));
  EXPECT_EQ(PartCopy->UpperToken(), nullptr);
  EXPECT_EQ(FindEnclosingQuery(PartCopy.Root), nullptr);
}

TEST(TokenTree, CopyOfAPartKeepsReferencesToTablesOutsideIt) {
  SelfJoinQuery Source;
  TWYVExprToken* Where = Source.Query->Argument(QueryArgWhere);
  OwnedTree Copy(TWYVExprToken::CopyTokenTree(Where));
  EXPECT_EQ(Copy->Argument(0)->LeftToken()->SourceToken(), Source.A);
  // The subquery inside the part is copied whole: its own table follows,
  // the outer one stays.
  const TWYVExprToken* SubCopy = Copy->Argument(1)->Argument(0);
  const TWYVExprToken* Condition = SubCopy->Argument(QueryArgWhere)->Argument(0);
  EXPECT_EQ(Condition->LeftToken()->SourceToken(), SubCopy->Argument(QueryArgFrom)->Argument(0));
  EXPECT_EQ(Condition->RightToken()->SourceToken(), Source.A);
  // A select column copied on its own has no query around it in the copy.
  OwnedTree Column(TWYVExprToken::CopyTokenTree(Source.FirstColumn));
  EXPECT_EQ(Column->Argument(0)->SourceToken(), Source.A);
  EXPECT_EQ(TWYVExprToken::CopyTokenTree(nullptr), nullptr);
}

TEST(TokenTree, CompareTokenTreesTable) {
  auto Make = [] { return Args(Tok(ttFUNCREF, toCOALESCE), {Bin(toADD, Col(nullptr, u"a"), Const(u"x")), nullptr}); };
  struct Case {
    const char* Name;
    std::function<void(TWYVExprToken*)> Change;
    bool Expected;
  };
  const Case Cases[] = {
      {"same", [](TWYVExprToken*) {}, true},
      {"constant in other case", [](TWYVExprToken* T) { T->Argument(0)->RightToken()->SetTokenConstant(u"X"); }, true},
      {"name in other case", [](TWYVExprToken* T) { T->Argument(0)->LeftToken()->SetName(u"A"); }, true},
      {"nil against a node at the last place", [](TWYVExprToken* T) { T->SetArgument(1, Const(u"1")); }, false},
      {"one more argument", [](TWYVExprToken* T) { T->AddArgument(nullptr); }, false},
      {"operator of an operand", [](TWYVExprToken* T) { T->Argument(0)->SetTokenOperator(toSUB); }, false},
      {"missing right operand",
       [](TWYVExprToken* T) {
         TWYVExprToken* Right = T->Argument(0)->RightToken();
         T->Argument(0)->SetRightToken(nullptr);
         FreeTokenTree(Right);
       },
       false},
  };
  for (const Case& C : Cases) {
    OwnedTree A(Make());
    OwnedTree B(Make());
    C.Change(B.Root);
    EXPECT_EQ(TWYVExprToken::CompareTokenTrees(A.Root, B.Root), C.Expected) << C.Name;
    EXPECT_EQ(TWYVExprToken::CompareTokenTrees(B.Root, A.Root), C.Expected) << C.Name;
  }
  OwnedTree A(Make());
  EXPECT_TRUE(TWYVExprToken::CompareTokenTrees(nullptr, nullptr));
  EXPECT_FALSE(TWYVExprToken::CompareTokenTrees(A.Root, nullptr));
}

TEST(TokenTree, NewBinaryTokenIsABooleanParentOfItsOperands) {
  OwnedTree Token(NewBinaryToken(toLT, Const(u"5"), Col(nullptr, u"X")));
  EXPECT_EQ(Token->TokenType(), ttBINARY);
  EXPECT_EQ(Token->TokenOperator(), toLT);
  EXPECT_EQ(Token->DataType(), tcBoolean);
  EXPECT_TRUE(ParentsConsistent(Token.Root));
  TWYVExprToken::SwapComparison(Token.Root);
  EXPECT_EQ(Text(Token.Root), "(X > 5)");
  EXPECT_TRUE(ParentsConsistent(Token.Root));
}

TEST(TokenTree, OperatorTables) {
  struct Row {
    TWYVTokenOperator Operator, Mirrored, Negated;
  };
  const Row Rows[] = {{toEQ, toEQ, toNE},  {toNE, toNE, toEQ},    {toGE, toLE, toLT},    {toGT, toLT, toLE},
                      {toLE, toGE, toGT},  {toLT, toGT, toGE},    {toAND, toAND, toOR},  {toOR, toOR, toAND},
                      {toADD, toADD, toADD}, {toIN, toIN, toIN}};
  for (const Row& R : Rows) {
    TWYVExprToken Token;
    Token.SetTokenOperator(R.Operator);
    TWYVExprToken::MirrorComparison(&Token);
    EXPECT_EQ(Token.TokenOperator(), R.Mirrored) << OperatorText(R.Operator);
    Token.SetTokenOperator(R.Operator);
    TWYVExprToken::NegateComparison(&Token);
    EXPECT_EQ(Token.TokenOperator(), R.Negated) << OperatorText(R.Operator);
  }
  const std::pair<TWYVTokenOperator, TWYVTokenOperator> Predicates[] = {
      {toBETWEEN, toNOTBETWEEN}, {toCONTAINS, toNOTCONTAINS}, {toCONTAINSANY, toNOTCONTAINSANY},
      {toIN, toNOTIN},           {toISNULL, toISNOTNULL},     {toLIKE, toNOTLIKE},
      {toEQ, toEQ}};
  for (auto [Plain, Negated] : Predicates) {
    TWYVExprToken Token;
    Token.SetTokenOperator(Plain);
    TWYVExprToken::NegatePredicate(&Token);
    EXPECT_EQ(Token.TokenOperator(), Negated);
    TWYVExprToken::NegatePredicate(&Token);
    EXPECT_EQ(Token.TokenOperator(), Plain);
  }
}

TEST(TokenTree, ExchangeTokensSwapsSlotsUnderTheirParents) {
  OwnedTree Tree(Bin(toMUL, Bin(toADD, Col(nullptr, u"a"), Col(nullptr, u"b")),
                     Bin(toSUB, Col(nullptr, u"c"), Col(nullptr, u"d"))));
  TWYVExprToken* A = Tree->LeftToken()->LeftToken();
  TWYVExprToken* D = Tree->RightToken()->RightToken();
  ExchangeTokens(A, D);
  EXPECT_EQ(Text(Tree.Root), "((d + b) * (c - a))");
  EXPECT_TRUE(ParentsConsistent(Tree.Root));
  // Two operands of one parent.
  ExchangeTokens(D, Tree->LeftToken()->RightToken());
  EXPECT_EQ(Text(Tree.Root), "((b + d) * (c - a))");
  EXPECT_TRUE(ParentsConsistent(Tree.Root));
  // An operand and an argument.
  OwnedTree In(Ext(toIN, {Col(nullptr, u"x"), Const(u"1")}));
  TWYVExprToken* C = Tree->RightToken()->LeftToken();
  ExchangeTokens(C, In->Argument(1));
  EXPECT_EQ(Text(Tree.Root), "((b + d) * (1 - a))");
  EXPECT_EQ(Text(In.Root), "IN(x, c)");
  EXPECT_TRUE(ParentsConsistent(Tree.Root));
  EXPECT_TRUE(ParentsConsistent(In.Root));
}

// Runs PushDownNot on Condition as argument 0 of a WHERE clause, as the
// validater would, and gives the text of the result.
std::string PushedDown(TWYVExprToken* Condition, bool Negate = false) {
  OwnedTree Where(Args(Tok(ttCLAUSE), {Condition}));
  TWYVExprToken* Result = TWYVExprToken::PushDownNot(Where->Argument(0), Negate);
  EXPECT_EQ(Result->UpperToken(), Where.Root);
  Where->SetArgument(0, Result);
  EXPECT_TRUE(ParentsConsistent(Where.Root));
  return Text(Result);
}

TEST(TokenTree, PushDownNotRules) {
  auto A = [] { return Col(nullptr, u"A"); };
  auto B = [] { return Col(nullptr, u"B"); };
  struct Case {
    TWYVExprToken* Condition;
    bool Negate;
    const char* Expected;
  };
  const Case Cases[] = {
      {Not(Bin(toAND, Bin(toEQ, A(), Const(u"1")), Bin(toGT, B(), Const(u"2")))), false, "((A <> 1) OR (B <= 2))"},
      {Not(Not(Ext(toIN, {A(), Const(u"1"), Const(u"2")}))), false, "IN(A, 1, 2)"},
      {Not(Ext(toBETWEEN, {A(), Const(u"1"), Const(u"5")})), false, "NOT BETWEEN(A, 1, 5)"},
      {Not(Bin(toOR, Not(Bin(toEQ, A(), Const(u"1"))), Ext(toISNULL, {B()}))), false,
       "((A = 1) AND IS NOT NULL(B))"},
      {Bin(toLE, A(), Const(u"3")), false, "(A <= 3)"},
      {Bin(toLE, A(), Const(u"3")), true, "(A > 3)"},
      {Ext(toNOTLIKE, {A(), Const(u"x%")}), true, "LIKE(A, x%)"},
      {Bin(toAND, Not(Not(Bin(toLT, A(), B()))), Ext(toNOTIN, {A(), Const(u"1")})), true, "((A >= B) OR IN(A, 1))"},
  };
  for (const Case& C : Cases) EXPECT_EQ(PushedDown(C.Condition, C.Negate), C.Expected);
}

TEST(TokenTree, PushDownNotKeepsNotOverConditionsWithoutANegationRule) {
  struct Case {
    TWYVExprToken* Condition;
    bool Negate;
    const char* Expected;
  };
  const Case Cases[] = {
      // WHERE NOT FALSE selects every row, WHERE NOT ? negates the parameter.
      {Not(Const(u"FALSE", tcBoolean)), false, "NOT FALSE"},
      {Not(Param(nullptr)), false, "NOT ?"},
      {Not(Not(Param(nullptr))), false, "?"},
      {Not(Not(Not(Col(nullptr, u"Flag")))), false, "NOT Flag"},
      {Const(u"TRUE", tcBoolean), true, "NOT TRUE"},
      // A negation that reaches such a leaf through AND/OR gets a NOT of its own.
      {Not(Bin(toOR, Bin(toEQ, Col(nullptr, u"A"), Const(u"1")), Param(nullptr))), false, "((A <> 1) AND NOT ?)"},
      {Not(Bin(toAND, Col(nullptr, u"Flag"), Not(Col(nullptr, u"Other")))), false, "(NOT Flag OR Other)"},
  };
  for (const Case& C : Cases) EXPECT_EQ(PushedDown(C.Condition, C.Negate), C.Expected);
}

TEST(TokenTree, PushDownNotOnTheRootTakesTheNotsParent) {
  TWYVExprToken Parent;
  TWYVExprToken* Root = Not(Bin(toEQ, Col(nullptr, u"A"), Const(u"1")));
  Root->SetUpperToken(&Parent);
  TWYVExprToken* Result = TWYVExprToken::PushDownNot(Root, false);
  EXPECT_EQ(Text(Result), "(A <> 1)");
  EXPECT_EQ(Result->UpperToken(), &Parent);
  TWYVExprToken* Kept = TWYVExprToken::PushDownNot(Result, false);
  EXPECT_EQ(Kept, Result);
  FreeTokenTree(Result);
  EXPECT_EQ(TWYVExprToken::PushDownNot(nullptr, true), nullptr);
}

TEST(TokenTree, DeepChainsAreFreedCopiedComparedMeasuredAndPushedWithoutDeepRecursion) {
  // A left-deep chain of 10,000 ANDs under NOT, on a thread with a 64 KiB
  // stack: recursion of that depth would overflow it.
  std::string Result;
  bool Same = false;
  TWYVExprToken* Chain = Bin(toEQ, Col(nullptr, u"A"), Const(u"0"));
  for (int i = 1; i < 10000; ++i) Chain = Bin(toAND, Chain, Bin(toEQ, Col(nullptr, u"A"), Const(u"1")));
  TWYVExprToken* Root = Not(Chain);
  bool Ran = platform::RunWithStackSize(64 * 1024, [&] {
    TWYVExprToken* Copy = TWYVExprToken::CopyTokenTree(Root);
    Same = TWYVExprToken::CompareTokenTrees(Root, Copy) && Copy->MemorySize() == Root->MemorySize();
    TWYVExprToken* Pushed = TWYVExprToken::PushDownNot(Copy, false);
    TWYVExprToken* Deepest = Pushed;
    while (Deepest->LeftToken() && Deepest->TokenOperator() == toOR) Deepest = Deepest->LeftToken();
    Result = OperatorText(Pushed->TokenOperator()) + " " + Text(Deepest);
    FreeTokenTree(Pushed);
    FreeTokenTree(Root);
  });
  ASSERT_TRUE(Ran);
  EXPECT_TRUE(Same);
  EXPECT_EQ(Result, "OR (A <> 0)");
}

}  // namespace
}  // namespace wyv
