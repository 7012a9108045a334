// The join-list routines: finding joining tables, numbering, insert
// positions, moving table references, reversing joins (also chains far too
// long for recursion) and the scope check of ON conditions.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/wyvstackthread.h"
#include "sql/treetestsupport.h"

namespace wyv {
namespace {

using namespace treetest;

// The join of From to To written as From.k = To.k.
TWYVExprToken* AddKeyJoin(TWYVExprToken* Q, TWYVExprToken* From, TWYVTokenOperator Operator, TWYVExprToken* To) {
  return AddJoin(Q, From, Operator, To, Bin(toEQ, Col(From, u"k"), Col(To, u"k")));
}

TEST(JoinList, ReverseRightOuterJoinOfTwoTables) {
  // FROM A RIGHT OUTER JOIN B ON A.x = B.y
  OwnedTree Q(NewQuery());
  TWYVExprToken* A = AddTable(Q.Root, u"A");
  TWYVExprToken* B = AddTable(Q.Root, u"B");
  AddJoin(Q.Root, A, toRIGHTOUTERJOIN, B, Bin(toEQ, Col(A, u"x"), Col(B, u"y")));
  EXPECT_EQ(FromText(Q.Root), "A0[RIGHT B ON (A.x = B.y)] B1[]");
  EXPECT_FALSE(ReverseJoin(Q.Root, toRIGHTOUTERJOIN, A, false));  // nothing joins A
  EXPECT_TRUE(ReverseJoin(Q.Root, toRIGHTOUTERJOIN, B, false));
  EXPECT_EQ(FromText(Q.Root), "B0[LEFT A ON (B.y = A.x)] A1[]");
  EXPECT_TRUE(CheckJoinOrder(Q.Root));
}

TEST(JoinList, ReverseThreeTableChain) {
  // FROM A RIGHT JOIN B ON A.x = B.y RIGHT JOIN C ON B.y = C.z
  OwnedTree Q(NewQuery());
  TWYVExprToken* A = AddTable(Q.Root, u"A");
  TWYVExprToken* B = AddTable(Q.Root, u"B");
  TWYVExprToken* C = AddTable(Q.Root, u"C");
  AddJoin(Q.Root, A, toRIGHTOUTERJOIN, B, Bin(toEQ, Col(A, u"x"), Col(B, u"y")));
  AddJoin(Q.Root, B, toRIGHTOUTERJOIN, C, Bin(toLT, Col(B, u"y"), Col(C, u"z")));
  EXPECT_TRUE(ReverseJoin(Q.Root, toRIGHTOUTERJOIN, C, false));
  EXPECT_EQ(FromText(Q.Root), "C0[LEFT B ON (C.z > B.y)] B1[LEFT A ON (B.y = A.x)] A2[]");
  EXPECT_TRUE(CheckJoinOrder(Q.Root));
}

TEST(JoinList, ReverseFallsBackToACrossJoin) {
  OwnedTree Q(NewQuery());
  TWYVExprToken* A = AddTable(Q.Root, u"A");
  TWYVExprToken* B = AddTable(Q.Root, u"B");
  AddJoin(Q.Root, A, toCROSSJOIN, B, nullptr);
  EXPECT_TRUE(ReverseJoin(Q.Root, toINNERJOIN, B, false));
  EXPECT_EQ(FromText(Q.Root), "B0[CROSS A] A1[]");
}

// A RIGHT JOIN B where A also joins C before and B joins D and E:
// the joining table has two joins, so the joined tables move along.
struct BranchedJoin {
  OwnedTree Q{NewQuery()};
  TWYVExprToken *A, *B;
  BranchedJoin() {
    A = AddTable(Q.Root, u"A");
    TWYVExprToken* C = AddTable(Q.Root, u"C");
    B = AddTable(Q.Root, u"B");
    TWYVExprToken* D = AddTable(Q.Root, u"D");
    TWYVExprToken* E = AddTable(Q.Root, u"E");
    AddKeyJoin(Q.Root, A, toINNERJOIN, C);
    AddKeyJoin(Q.Root, A, toRIGHTOUTERJOIN, B);
    AddKeyJoin(Q.Root, B, toINNERJOIN, D);
    AddKeyJoin(Q.Root, B, toINNERJOIN, E);
  }
};

TEST(JoinList, ReverseMovesTheJoinedTablesAlong) {
  BranchedJoin Join;
  EXPECT_TRUE(ReverseJoin(Join.Q.Root, toRIGHTOUTERJOIN, Join.B, false));
  // The reversed join goes first (an outer join with nothing it needs),
  // B moves to A's place, then D and E follow B before A.
  EXPECT_EQ(FromText(Join.Q.Root),
            "B0[LEFT A ON (B.k = A.k), INNER D ON (B.k = D.k), INNER E ON (B.k = E.k)] D1[] E2[] "
            "A3[INNER C ON (A.k = C.k)] C4[]");
  EXPECT_TRUE(CheckJoinOrder(Join.Q.Root));
}

TEST(JoinList, ReverseKeepingThePositionOfTheJoin) {
  BranchedJoin Join;
  EXPECT_TRUE(ReverseJoin(Join.Q.Root, toRIGHTOUTERJOIN, Join.B, true));
  // The join was second in A's list, so it is second in B's.
  EXPECT_EQ(FromText(Join.Q.Root),
            "B0[INNER D ON (B.k = D.k), LEFT A ON (B.k = A.k), INNER E ON (B.k = E.k)] D1[] E2[] "
            "A3[INNER C ON (A.k = C.k)] C4[]");
}

// The reversal as written: recursion up the chain first, then the steps.
// Used to show that the iterative walk gives the same result.
bool ReverseJoinByRecursion(TWYVExprToken* Q, TWYVTokenOperator Operator, TWYVExprToken* Table, bool KeepPosition) {
  TWYVExprToken* T2 = FindJoiningTable(Q, Operator, Table);
  if (!T2) T2 = FindJoiningTable(Q, toCROSSJOIN, Table);
  if (!T2) return false;
  ReverseJoinByRecursion(Q, Operator, T2, false);
  TWYVExprToken* T2Joins = T2->Argument(TableRefArgJoins);
  bool Move = T2Joins->NumArguments() > 1;
  TWYVExprToken* J = nullptr;
  for (int32_t i = 0; i < T2Joins->NumArguments() && !J; ++i)
    if (T2Joins->Argument(i)->TargetToken() == Table) {
      J = T2Joins->Argument(i);
      T2Joins->DeleteArgument(i);
    }
  if (J->TokenOperator() == toRIGHTOUTERJOIN) J->SetTokenOperator(toLEFTOUTERJOIN);
  J->SetTargetToken(T2);
  for (TWYVExprToken* Condition : J->ArgumentTokens()) MirrorJoinComparisons(Condition);
  // A kept position beyond the end of the list goes to its end (taken
  // literally it would leave empty slots in the join list).
  TWYVExprToken* Joins = Table->Argument(TableRefArgJoins);
  int32_t Pos = KeepPosition ? std::min(J->Position(), Joins->NumArguments()) : JoinInsertPosition(Table, J);
  Joins->InsertArgument(Pos, J);
  MoveTableReference(Q, T2, Table, Move);
  if (Move)
    for (TWYVExprToken* Other : Table->Argument(TableRefArgJoins)->ArgumentTokens())
      if (Other->TargetToken() != T2) MoveTableReference(Q, T2, Other->TargetToken(), true);
  return true;
}

// FROM T0 RIGHT JOIN T1 ON T0.k = T1.k RIGHT JOIN T2 ... T<Count-1>, with
// an extra inner join from every SideEvery-th table to a side table S<i>.
TWYVExprToken* RightJoinChain(int Count, std::vector<TWYVExprToken*>& Tables, int SideEvery) {
  TWYVExprToken* Q = NewQuery();
  TWYVExprToken* From = Q->Argument(QueryArgFrom);
  auto NewTable = [&](std::u16string Name) {
    TWYVExprToken* Table = Tok(ttTABLEREF, toNONE, Name);
    Table->SetCorrelationName(Name);
    Table->SetNumArguments(3);
    Table->SetArgument(TableRefArgConditions, Tok(ttCLAUSE));
    Table->SetArgument(TableRefArgJoins, Tok(ttCLAUSE));
    From->AddArgument(Table);
    return Table;
  };
  auto Join = [](TWYVExprToken* Left, TWYVTokenOperator Operator, TWYVExprToken* Right) {
    TWYVExprToken* J = Tok(ttJOIN, Operator);
    J->SetTargetToken(Right);
    J->AddArgument(Bin(toEQ, Col(Left, u"k"), Col(Right, u"k")));
    Left->Argument(TableRefArgJoins)->AddArgument(J);
  };
  Tables.clear();
  for (int i = 0; i < Count; ++i) {
    Tables.push_back(NewTable(u"T" + FromUtf8(std::to_string(i))));
    if (i > 0) Join(Tables[size_t(i) - 1], toRIGHTOUTERJOIN, Tables[size_t(i)]);
    if (SideEvery > 0 && i % SideEvery == 0) Join(Tables[size_t(i)], toINNERJOIN, NewTable(u"S" + FromUtf8(std::to_string(i))));
  }
  NumberTableReferences(Q, true);
  return Q;
}

TEST(JoinList, IterativeReversalMatchesTheRecursiveSteps) {
  for (int Count : {2, 3, 4, 7, 12, 40}) {
    for (bool Keep : {false, true}) {
      std::vector<TWYVExprToken*> Tables;
      OwnedTree Iterative(RightJoinChain(Count, Tables, 5));
      EXPECT_TRUE(ReverseJoin(Iterative.Root, toRIGHTOUTERJOIN, Tables.back(), Keep));
      OwnedTree Recursive(RightJoinChain(Count, Tables, 5));
      EXPECT_TRUE(ReverseJoinByRecursion(Recursive.Root, toRIGHTOUTERJOIN, Tables.back(), Keep));
      EXPECT_EQ(FromText(Iterative.Root), FromText(Recursive.Root)) << Count << " " << Keep;
    }
  }
}

TEST(JoinList, TenThousandJoinChainIsReversedOnASmallStack) {
  std::vector<TWYVExprToken*> Tables;
  OwnedTree Q(RightJoinChain(10000, Tables, 0));
  bool Reversed = false;
  bool InOrder = false;
  ASSERT_TRUE(platform::RunWithStackSize(64 * 1024, [&] {
    Reversed = ReverseJoin(Q.Root, toRIGHTOUTERJOIN, Tables.back(), false);
    InOrder = CheckJoinOrder(Q.Root);
  }));
  EXPECT_TRUE(Reversed);
  EXPECT_TRUE(InOrder);
  // Every table of the chain now joins its predecessor from the left, the
  // comparisons turned round, and no right outer join is left.
  int LeftJoins = 0;
  for (size_t i = 1; i < Tables.size(); ++i) {
    const TWYVExprToken* Joins = Tables[i]->Argument(TableRefArgJoins);
    for (const TWYVExprToken* J : Joins->ArgumentTokens()) {
      EXPECT_NE(J->TokenOperator(), toRIGHTOUTERJOIN);
      if (J->TargetToken() != Tables[i - 1]) continue;
      ++LeftJoins;
      EXPECT_EQ(J->TokenOperator(), toLEFTOUTERJOIN);
      EXPECT_EQ(J->Argument(0)->LeftToken()->SourceToken(), Tables[i]);
    }
  }
  EXPECT_EQ(LeftJoins, 9999);
  EXPECT_EQ(Tables.back()->Position(), 0);
}

TEST(JoinList, JoinInsertPosition) {
  // T joins X (inner), Y (left outer), Z (inner).
  OwnedTree Q(NewQuery());
  TWYVExprToken* T = AddTable(Q.Root, u"T");
  TWYVExprToken* X = AddTable(Q.Root, u"X");
  TWYVExprToken* Y = AddTable(Q.Root, u"Y");
  TWYVExprToken* Z = AddTable(Q.Root, u"Z");
  TWYVExprToken* N = AddTable(Q.Root, u"N");
  AddKeyJoin(Q.Root, T, toINNERJOIN, X);
  AddKeyJoin(Q.Root, T, toLEFTOUTERJOIN, Y);
  AddKeyJoin(Q.Root, T, toINNERJOIN, Z);
  struct Case {
    TWYVTokenOperator Operator;
    std::vector<TWYVExprToken*> Refers;
    int32_t Expected;
  };
  const Case Cases[] = {{toINNERJOIN, {Y}, 2},     {toINNERJOIN, {X, Z}, 3}, {toLEFTOUTERJOIN, {X}, 1},
                        {toINNERJOIN, {}, 1},      {toLEFTOUTERJOIN, {}, 0}, {toCROSSJOIN, {}, 0}};
  for (const Case& C : Cases) {
    OwnedTree J(Tok(ttJOIN, C.Operator));
    J->SetTargetToken(N);
    for (TWYVExprToken* Table : C.Refers) J->AddArgument(Bin(toEQ, Col(Table, u"k"), Col(N, u"k")));
    EXPECT_EQ(JoinInsertPosition(T, J.Root), C.Expected) << int(C.Operator) << " " << C.Refers.size();
  }
  // An inner join where no outer join is listed goes first.
  OwnedTree Q2(NewQuery());
  TWYVExprToken* U = AddTable(Q2.Root, u"U");
  AddKeyJoin(Q2.Root, U, toINNERJOIN, AddTable(Q2.Root, u"V"));
  OwnedTree Inner(Tok(ttJOIN, toINNERJOIN));
  EXPECT_EQ(JoinInsertPosition(U, Inner.Root), 0);
}

TEST(JoinList, MoveTableReferenceAndNumbering) {
  OwnedTree Q(NewQuery());
  TWYVExprToken* A = AddTable(Q.Root, u"A");
  TWYVExprToken* B = AddTable(Q.Root, u"B");
  TWYVExprToken* C = AddTable(Q.Root, u"C");
  AddTable(Q.Root, u"D");
  MoveTableReference(Q.Root, A, C, true);
  EXPECT_EQ(FromText(Q.Root), "C0[] A1[] B2[] D3[]");
  MoveTableReference(Q.Root, B, C, false);
  EXPECT_EQ(FromText(Q.Root), "B0[] A1[] C2[] D3[]");
  // Moving a table before one that stands earlier puts it after it.
  MoveTableReference(Q.Root, A, B, true);
  EXPECT_EQ(FromText(Q.Root), "A0[] B1[] C2[] D3[]");
  TWYVExprToken* J1 = AddKeyJoin(Q.Root, A, toINNERJOIN, B);
  TWYVExprToken* J2 = AddKeyJoin(Q.Root, A, toINNERJOIN, C);
  J1->SetPosition(7);
  J2->SetPosition(7);
  NumberTableReferences(Q.Root, false);
  EXPECT_EQ(J2->Position(), 7);
  NumberTableReferences(Q.Root, true);
  EXPECT_EQ(J1->Position(), 0);
  EXPECT_EQ(J2->Position(), 1);
}

TEST(JoinList, MirrorJoinComparisons) {
  TWYVExprToken A, B;
  A.SetCorrelationName(u"A");
  B.SetCorrelationName(u"B");
  OwnedTree Condition(Bin(toAND, Bin(toLT, Col(&A, u"x"), Col(&B, u"y")),
                          Bin(toOR, Not(Bin(toGE, Col(&B, u"z"), Const(u"3"))),
                              Ext(toBETWEEN, {Col(&A, u"w"), Col(&B, u"v"), Const(u"9")}))));
  MirrorJoinComparisons(Condition.Root);
  EXPECT_EQ(Text(Condition.Root), "((B.y > A.x) AND (NOT (3 <= B.z) OR BETWEEN(A.w, B.v, 9)))");
}

TEST(JoinList, FindingJoiningTables) {
  // A LEFT JOIN B, B INNER JOIN C, A INNER JOIN D, D CROSS JOIN E.
  OwnedTree Q(NewQuery());
  TWYVExprToken* A = AddTable(Q.Root, u"A");
  TWYVExprToken* B = AddTable(Q.Root, u"B");
  TWYVExprToken* C = AddTable(Q.Root, u"C");
  TWYVExprToken* D = AddTable(Q.Root, u"D");
  TWYVExprToken* E = AddTable(Q.Root, u"E");
  TWYVExprToken* AB = AddKeyJoin(Q.Root, A, toLEFTOUTERJOIN, B);
  AddKeyJoin(Q.Root, B, toINNERJOIN, C);
  AddKeyJoin(Q.Root, A, toINNERJOIN, D);
  AddJoin(Q.Root, D, toCROSSJOIN, E, nullptr);
  EXPECT_EQ(FindJoiningTable(Q.Root, toLEFTOUTERJOIN, B), A);
  EXPECT_EQ(FindJoiningTable(Q.Root, toINNERJOIN, B), nullptr);
  EXPECT_EQ(FindJoiningTable(Q.Root, toCROSSJOIN, E), D);
  EXPECT_TRUE(IsInnerJoined(Q.Root, C));
  EXPECT_FALSE(IsInnerJoined(Q.Root, B));
  // C is inner-joined from B, which A joins from the left.
  EXPECT_TRUE(IsJoinedThroughInnerJoins(Q.Root, toLEFTOUTERJOIN, C));
  EXPECT_FALSE(IsJoinedThroughInnerJoins(Q.Root, toLEFTOUTERJOIN, D));
  EXPECT_FALSE(IsJoinedThroughInnerJoins(Q.Root, toLEFTOUTERJOIN, E));  // a cross join is not inner
  EXPECT_FALSE(IsTargetOfOtherJoin(Q.Root, AB, B));
  TWYVExprToken* Second = AddKeyJoin(Q.Root, C, toINNERJOIN, B);
  EXPECT_TRUE(IsTargetOfOtherJoin(Q.Root, AB, B));
  EXPECT_TRUE(IsTargetOfOtherJoin(Q.Root, Second, B));
  OwnedTree NoFrom(NewQuery(false));
  EXPECT_EQ(FindJoiningTable(NoFrom.Root, toINNERJOIN, B), nullptr);
}

TEST(JoinList, CheckJoinOrderRefusesAnOnNamingALaterTable) {
  struct Case {
    const char* Name;
    int OnTable;  // the third table named by the ON condition of A's join to B; -1 none
    bool Expected;
  };
  const Case Cases[] = {{"only its own tables", -1, true},
                        {"a later table", 2, false},
                        {"an earlier table", 0, true},
                        {"a table of an outer query", 3, true}};
  for (const Case& C : Cases) {
    OwnedTree Outer(NewQuery());
    TWYVExprToken* O = AddTable(Outer.Root, u"O");
    TWYVExprToken* Q = NewQuery();
    AddSelectColumn(Outer.Root, Func(toEXISTS, {Q}));
    TWYVExprToken* Z = AddTable(Q, u"Z");
    TWYVExprToken* A = AddTable(Q, u"A");
    TWYVExprToken* B = AddTable(Q, u"B");
    TWYVExprToken* L = AddTable(Q, u"L");
    TWYVExprToken* Named[] = {Z, nullptr, L, O};
    TWYVExprToken* On = Bin(toEQ, Col(A, u"x"), Col(B, u"y"));
    if (C.OnTable >= 0) On = Bin(toAND, On, Bin(toEQ, Col(Named[C.OnTable], u"z"), Const(u"1")));
    TWYVExprToken* J = AddJoin(Q, A, toINNERJOIN, B, On);
    AddJoin(Q, B, toCROSSJOIN, L, nullptr);
    EXPECT_EQ(JoinConditionInScope(Q, A, J), C.Expected) << C.Name;
    EXPECT_EQ(CheckJoinOrder(Q), C.Expected) << C.Name;
  }
  OwnedTree NoFrom(NewQuery(false));
  EXPECT_TRUE(CheckJoinOrder(NoFrom.Root));
}

TEST(JoinList, CheckJoinOrderRefusesAnOnNamingASiblingsTable) {
  struct Case {
    const char* Name;
    int OnTable;  // the table named beside C by the ON of C's join to D
    bool Expected;
  };
  const Case Cases[] = {{"the table above its joining table", 0, true},
                        {"a table a sibling join brings in", 1, false},
                        {"a table of another tree", 2, true}};
  for (const Case& C : Cases) {
    OwnedTree Q(NewQuery());
    TWYVExprToken* Z = AddTable(Q.Root, u"Z");
    TWYVExprToken* A = AddTable(Q.Root, u"A");
    TWYVExprToken* B = AddTable(Q.Root, u"B");
    TWYVExprToken* Ct = AddTable(Q.Root, u"C");
    TWYVExprToken* D = AddTable(Q.Root, u"D");
    TWYVExprToken* Named[] = {A, B, Z};
    AddJoin(Q.Root, A, toINNERJOIN, B, Bin(toEQ, Col(A, u"x"), Col(B, u"y")));
    AddJoin(Q.Root, A, toINNERJOIN, Ct, Bin(toEQ, Col(A, u"x"), Col(Ct, u"y")));
    AddJoin(Q.Root, Ct, toINNERJOIN, D,
            Bin(toAND, Bin(toEQ, Col(Ct, u"x"), Col(D, u"y")), Bin(toNE, Col(D, u"z"), Col(Named[C.OnTable], u"z"))));
    EXPECT_EQ(CheckJoinOrder(Q.Root), C.Expected) << C.Name;
  }
}

}  // namespace
}  // namespace wyv
