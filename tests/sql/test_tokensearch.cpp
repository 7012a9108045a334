// The predicates and finders over parse trees: the standard descent, the
// predicates that enter queries or test pairs of tables, the query options
// and the walks up to the enclosing query, block or routine.
#include <gtest/gtest.h>

#include <functional>

#include "platform/wyvstackthread.h"
#include "sql/treetestsupport.h"

namespace wyv {
namespace {

using namespace treetest;

// The operator goes on the query token itself, which is how the cases below mark a subquery as
// correlated or uncorrelated without building a real outer reference.
TWYVExprToken* Query(TWYVTokenOperator Operator, std::initializer_list<TWYVExprToken*> SelectExprs) {
  TWYVExprToken* Q = NewQuery();
  Q->SetTokenOperator(Operator);
  for (TWYVExprToken* Expr : SelectExprs) AddSelectColumn(Q, Expr);
  return Q;
}

// Apart from ContainsQuery and ContainsCorrelatedQuery, which look for the query token itself, the
// predicates stop at a subquery: what lies inside belongs to that query and is not reported for
// the outer expression.
TEST(TokenSearch, StandardDescentPredicates) {
  using Predicate = bool (*)(const TWYVExprToken*);
  // A lambda rather than one shared token, because a token has a single parent; each use needs a
  // fresh column.
  auto A = [] { return Col(nullptr, u"a"); };
  struct Case {
    const char* Name;
    Predicate Test;
    TWYVExprToken* Expr;
    bool Expected;
  };
  // Row values are entered but a CASE clause token is not. The row value with a null first
  // argument checks that an empty slot is skipped and the search goes on to the column after it.
  // An empty row counts as a column list because nothing in it breaks the rule.
  const Case Cases[] = {
      {"UDF under +", ContainsUDF, Bin(toADD, Const(u"1"), Func(toUDF, {A()})), true},
      {"UDF in a subquery", ContainsUDF, Func(toEXISTS, {Query(toNONE, {Func(toUDF, {})})}), false},
      {"built-in only", ContainsUDF, Func(toUPPER, {A()}), false},
      {"column under unary minus", ContainsColumnReference, Unary(toNEGATE, A()), true},
      {"column in a predicate", ContainsColumnReference, Ext(toIN, {Const(u"1"), A()}), true},
      {"column in a row value", ContainsColumnReference, Args(Tok(ttROWVALUE), {nullptr, A()}), true},
      {"column in a subquery", ContainsColumnReference, Query(toNONE, {A()}), false},
      {"column in a CASE clause", ContainsColumnReference, Args(Tok(ttCLAUSE), {A()}), false},
      {"select-column reference", ContainsSelectColumnReference, Func(toABS, {Tok(ttSELECTCOLUMNREF)}), true},
      {"SUM", ContainsAggregate, Bin(toMUL, Const(u"2"), Func(toSUM, {A()})), true},
      {"SUMSQUARE", ContainsAggregate, Func(toSUMSQUARE, {A()}), true},
      {"UPPER", ContainsAggregate, Func(toUPPER, {A()}), false},
      {"COUNT in a subquery", ContainsAggregate, Func(toEXISTS, {Query(toNONE, {Func(toCOUNT, {})})}), false},
      {"EXISTS", ContainsQuery, Func(toEXISTS, {Query(toNONE, {})}), true},
      {"no query", ContainsQuery, Bin(toEQ, A(), Const(u"1")), false},
      {"correlated", ContainsCorrelatedQuery, Ext(toIN, {A(), Query(toCORRELATED, {})}), true},
      {"uncorrelated", ContainsCorrelatedQuery, Ext(toIN, {A(), Query(toUNCORRELATED, {})}), false},
      {"correlated inside an uncorrelated one", ContainsCorrelatedQuery,
       Func(toEXISTS, {Query(toUNCORRELATED, {Func(toEXISTS, {Query(toCORRELATED, {})})})}), false},
      {"a column", IsColumnReferenceList, A(), true},
      {"row of columns", IsColumnReferenceList, Args(Tok(ttROWVALUE), {A(), A()}), true},
      {"empty row", IsColumnReferenceList, Tok(ttROWVALUE), true},
      {"row with a constant", IsColumnReferenceList, Args(Tok(ttROWVALUE), {A(), Const(u"1")}), false},
      {"column under a unary", IsColumnReferenceList, Unary(toNEGATE, A()), false},
  };
  for (const Case& C : Cases) {
    OwnedTree Expr(C.Expr);
    EXPECT_EQ(C.Test(Expr.Root), C.Expected) << C.Name;
  }
  // A null tree gives false even for the list predicate, which accepts an empty row value.
  EXPECT_FALSE(ContainsColumnReference(nullptr));
  EXPECT_FALSE(IsColumnReferenceList(nullptr));
}

TEST(TokenSearch, RefersToJoinedTables) {
  OwnedTree Q(NewQuery());
  TWYVExprToken* A = AddTable(Q.Root, u"A");
  TWYVExprToken* B = AddTable(Q.Root, u"B");
  // AddSelectColumn returns the select column, so Argument(0) is the expression itself, still
  // attached to the query. The predicate needs that link to find the FROM list.
  TWYVExprToken* OnA = AddSelectColumn(Q.Root, Col(A, u"x"))->Argument(0);
  TWYVExprToken* Mixed = AddSelectColumn(Q.Root, Bin(toADD, Col(A, u"x"), Col(B, u"y")))->Argument(0);
  EXPECT_FALSE(RefersToJoinedTables(OnA));
  EXPECT_TRUE(RefersToJoinedTables(Mixed));
  // Outside a query there is no FROM list to look at.
  OwnedTree Loose(Col(B, u"y"));
  EXPECT_FALSE(RefersToJoinedTables(Loose.Root));
}

// Select list, derived tables, table conditions, join conditions, WHERE and HAVING are searched;
// GROUP BY, ORDER BY and the next query of a set operation are not.
TEST(TokenSearch, ContainsInputParametersEntersTheListedPartsOfQueries) {
  // These stand for the parameters' declarations. They stay outside the trees, and one declaration
  // serves several cases, so they are declared before the loop.
  TWYVExprToken In, Out, InOut;
  In.SetTokenOperator(toINPUT);
  Out.SetTokenOperator(toOUTPUT);
  InOut.SetTokenOperator(toINPUTOUTPUT);
  // The query's parts, each given the parameter in turn.
  enum Place { Select, Derived, TableCondition, JoinOn, Where, Having, GroupBy, OrderBy, NextQuery };
  struct Case {
    Place Where;
    TWYVExprToken* Parameter;
    bool Expected;
  };
  // INPUT and INPUTOUTPUT count as input, OUTPUT does not, and neither does a parameter without a
  // declaration.
  const Case Cases[] = {{Select, &In, true},           {Select, &Out, false},       {Select, &InOut, true},
                        {Derived, &In, true},          {TableCondition, &In, true}, {JoinOn, &In, true},
                        {Where, &In, true},            {Having, &In, true},         {GroupBy, &In, false},
                        {OrderBy, &In, false},         {NextQuery, &In, false},     {Where, nullptr, false}};
  for (const Case& C : Cases) {
    TWYVExprToken* Q = NewQuery();
    // The query sits under EXISTS, so the search has to step from an expression into a query
    // before it reaches the part under test.
    OwnedTree Expr(Func(toEXISTS, {Q}));
    TWYVExprToken* A = AddTable(Q, u"A");
    TWYVExprToken* B = AddTable(Q, u"B");
    TWYVExprToken* P = Param(C.Parameter);
    // The condition is built once per case and must be attached in exactly one branch of the
    // switch, since it can have only one parent.
    TWYVExprToken* Cond = Bin(toEQ, Col(A, u"x"), P);
    switch (C.Where) {
      case Select: AddSelectColumn(Q, Cond); break;
      case Derived: {
        TWYVExprToken* Inner = NewQuery();
        AddSelectColumn(Inner, Cond);
        A->SetTokenOperator(toDERIVED);
        A->SetArgument(TableRefArgQuery, Inner);
        break;
      }
      case TableCondition: A->Argument(TableRefArgConditions)->AddArgument(Cond); break;
      case JoinOn: AddJoin(Q, A, toINNERJOIN, B, Cond); break;
      // The parameter comes second, after a constant TRUE, so a search that looked only at the
      // first condition of the list would fail here.
      case Where: SetWhere(Q, {Const(u"TRUE", tcBoolean), Cond}); break;
      case Having: Q->SetArgument(QueryArgHaving, Cond); break;
      case GroupBy: Q->SetArgument(QueryArgGroupBy, Args(Tok(ttCLAUSE), {Args(Tok(ttSELECTCOLUMNREF), {Cond})})); break;
      case OrderBy: Q->SetArgument(QueryArgOrderBy, Args(Tok(ttCLAUSE), {Args(Tok(ttSELECTCOLUMNREF), {Cond})})); break;
      case NextQuery: {
        TWYVExprToken* Next = NewQuery();
        AddSelectColumn(Next, Cond);
        Q->SetArgument(QueryArgNextQuery, Next);
        break;
      }
    }
    // The number printed is the position in Place: 3, for example, means JoinOn.
    EXPECT_EQ(ContainsInputParameters(Expr.Root), C.Expected) << int(C.Where);
  }
}

// A comparison may have one table on each side, as in A.x = B.y. A mix is two tables within one
// side, as in A.x + B.y > 1, or anywhere in an AND, an IN list or a function.
TEST(TokenSearch, MixesTableColumns) {
  OwnedTree Q(NewQuery());
  TWYVExprToken* A = AddTable(Q.Root, u"A");
  TWYVExprToken* B = AddTable(Q.Root, u"B");
  TWYVExprToken* Sub = NewQuery();
  TWYVExprToken* C = AddTable(Sub, u"C");
  // Sub hangs inside Q, so a column of A used in Sub's WHERE is an outer reference. C.k + A.x
  // there is not a mix, as only one of the two tables is Sub's own.
  AddSelectColumn(Q.Root, Func(toEXISTS, {Sub}));
  struct Case {
    const char* Name;
    TWYVExprToken* Owner;  // the query whose WHERE list holds the condition
    TWYVExprToken* Condition;
    bool Expected;
  };
  const Case Cases[] = {
      {"join comparison", Q.Root, Bin(toEQ, Col(A, u"x"), Col(B, u"y")), false},
      {"sum of two tables", Q.Root, Bin(toGT, Bin(toADD, Col(A, u"x"), Col(B, u"y")), Const(u"1")), true},
      {"sum of one table", Q.Root, Bin(toGT, Bin(toADD, Col(A, u"x"), Col(A, u"z")), Const(u"1")), false},
      {"AND of two tables", Q.Root, Bin(toAND, Bin(toEQ, Col(A, u"x"), Const(u"1")), Bin(toEQ, Col(B, u"y"), Const(u"1"))),
       true},
      {"IN across tables", Q.Root, Ext(toIN, {Col(A, u"x"), Const(u"1"), Col(B, u"y")}), true},
      {"BETWEEN on one table", Q.Root, Ext(toBETWEEN, {Col(A, u"x"), Const(u"1"), Col(A, u"z")}), false},
      {"function of two tables", Q.Root,
       Bin(toEQ, Func(toCOALESCE, {Const(u"0"), Col(A, u"x"), Col(B, u"y")}), Const(u"1")), true},
      {"NOT over a mix", Q.Root, Not(Bin(toGT, Bin(toSUB, Col(A, u"x"), Col(B, u"y")), Const(u"1"))), true},
      {"outer column in a subquery", Sub, Bin(toGT, Bin(toADD, Col(C, u"k"), Col(A, u"x")), Const(u"1")), false},
  };
  for (const Case& Item : Cases) {
    // The condition is attached before the test because the answer depends on the query that
    // encloses it.
    SetWhere(Item.Owner, {Item.Condition});
    EXPECT_EQ(MixesTableColumns(Item.Condition), Item.Expected) << Item.Name;
    TWYVExprToken* Where = Item.Owner->Argument(QueryArgWhere);
    // The slot is emptied before the list is freed; otherwise the query would keep a pointer to
    // freed tokens, and the next case needs the slot empty too.
    Item.Owner->SetArgument(QueryArgWhere, nullptr);
    FreeTokenTree(Where);
  }
}

TEST(TokenSearch, LongConditionChainsAreSearchedOnASmallStack) {
  // 10,000 conditions joined by OR; only the last one mixes A and B.
  OwnedTree Q(NewQuery());
  TWYVExprToken* A = AddTable(Q.Root, u"A");
  TWYVExprToken* B = AddTable(Q.Root, u"B");
  TWYVExprToken* Chain = Bin(toEQ, Col(A, u"x"), Const(u"1"));
  // Each round makes the old chain the left operand of a new OR, so the tree is about 10,000
  // levels deep on the left, with every comparison on A alone.
  for (int i = 1; i < 10000; ++i) Chain = Bin(toOR, Chain, Bin(toEQ, Col(A, u"x"), Const(u"1")));
  TWYVExprToken* Last = Bin(toGT, Bin(toADD, Col(A, u"x"), Col(B, u"y")), Const(u"0"));
  SetWhere(Q.Root, {Bin(toOR, Chain, Last)});
  TWYVExprToken* Condition = Q->Argument(QueryArgWhere)->Argument(0);
  // Each flag starts at the opposite of its expected value, so a search that never assigned its
  // result would fail the checks below.
  bool Mixes = false, MixesWithoutLast = true, RefersToB = false, RefersToBWithoutLast = true;
  // 64 KiB spread over 10,000 levels is under 7 bytes a level, less than one return address on a
  // 64-bit machine, so recursion down the left side cannot fit.
  ASSERT_TRUE(platform::RunWithStackSize(64 * 1024, [&] {
    Mixes = MixesTableColumns(Condition);
    RefersToB = ConditionRefersToTable(Condition, B);
    // Chain is still the left operand of the attached OR, so it has the same enclosing query but
    // lacks the one condition that names B.
    MixesWithoutLast = MixesTableColumns(Chain);
    RefersToBWithoutLast = ConditionRefersToTable(Chain, B);
  }));
  EXPECT_TRUE(Mixes);
  EXPECT_TRUE(RefersToB);
  EXPECT_FALSE(MixesWithoutLast);
  EXPECT_FALSE(RefersToBWithoutLast);
}

TEST(TokenSearch, ConditionAndJoinRefersToTable) {
  OwnedTree Q(NewQuery());
  TWYVExprToken* A = AddTable(Q.Root, u"A");
  TWYVExprToken* B = AddTable(Q.Root, u"B");
  TWYVExprToken* C = AddTable(Q.Root, u"C");
  struct Case {
    TWYVExprToken* Condition;
    const char* Tables;  // which of A, B, C it refers to
  };
  // The search passes through AND, NOT, comparisons, IN and functions, but does not enter the
  // query under EXISTS. A bare sum at the top yields nothing although it names A and B.
  const Case Cases[] = {
      {Bin(toAND, Bin(toEQ, Col(A, u"x"), Const(u"1")), Bin(toEQ, Const(u"2"), Col(B, u"y"))), "AB"},
      {Bin(toADD, Col(A, u"x"), Col(B, u"y")), ""},  // not a condition at the top
      {Ext(toIN, {Col(C, u"z"), Const(u"1")}), "C"},
      {Not(Bin(toLT, Func(toUPPER, {Col(A, u"x")}), Col(C, u"z"))), "AC"},
      {Func(toEXISTS, {Query(toNONE, {Col(B, u"y")})}), ""},
  };
  for (const Case& Item : Cases) {
    OwnedTree Condition(Item.Condition);
    std::string Found;
    // The first element spells out std::pair to fix the list's type; the bare braces after it
    // convert to that. Names are added in the order A, B, C, so Tables must use that order.
    for (auto [Table, Name] : {std::pair{A, "A"}, {B, "B"}, {C, "C"}})
      if (ConditionRefersToTable(Condition.Root, Table)) Found += Name;
    EXPECT_EQ(Found, Item.Tables) << Text(Condition.Root);
  }
  TWYVExprToken* Join = AddJoin(Q.Root, A, toINNERJOIN, B, Bin(toEQ, Col(A, u"x"), Col(B, u"y")));
  // Added as a second condition of the join: C appears only here, so finding it shows that the
  // search goes beyond the first one.
  Join->AddArgument(Bin(toGT, Col(C, u"z"), Const(u"0")));
  EXPECT_TRUE(JoinRefersToTable(Join, C));
  EXPECT_TRUE(JoinRefersToTable(Join, A));
  TWYVExprToken* Cross = AddJoin(Q.Root, B, toCROSSJOIN, C, nullptr);
  // A cross join has no conditions, and the tables it joins do not count by themselves, so even B,
  // which holds the join, is not found.
  EXPECT_FALSE(JoinRefersToTable(Cross, B));
}

TEST(TokenSearch, QueryOptionsAndTables) {
  auto Option = [](TWYVTokenOperator Operator, TWYVExprToken* Argument = nullptr) {
    TWYVExprToken* Clause = Tok(ttCLAUSE, Operator);
    if (Argument) Clause->AddArgument(Argument);
    return Clause;
  };
  OwnedTree Plain(NewQuery());
  EXPECT_FALSE(HasNoJoinOptimize(Plain.Root));
  EXPECT_FALSE(HasJoinIndexThreshold(Plain.Root));
  // Zero is also the answer when the option is missing, so HasJoinIndexThreshold is needed to tell
  // whether one was given.
  EXPECT_EQ(GetJoinIndexThreshold(Plain.Root), 0.0);

  OwnedTree Q(NewQuery());
  Q->AddArgument(Option(toRANGE, Const(u"1")));
  Q->AddArgument(Option(toJOININDEXTHRESHHOLD, Const(u"40")));
  Q->AddArgument(Option(toJOINOPTIMIZECOSTS));
  Q->AddArgument(Option(toJOININDEXTHRESHHOLD, Const(u"90")));
  EXPECT_TRUE(HasJoinIndexThreshold(Q.Root));
  EXPECT_TRUE(HasJoinOptimizeCosts(Q.Root));
  EXPECT_FALSE(HasNoJoinOptimize(Q.Root));
  // The text is a percentage: 40 becomes 40 / 100 = 0.4. The RANGE clause before it is passed over
  // and the later 90 is ignored.
  EXPECT_DOUBLE_EQ(GetJoinIndexThreshold(Q.Root), 0.4);  // the first one counts
  Q->AddArgument(Option(toNOJOINOPTIMIZE));
  EXPECT_TRUE(HasNoJoinOptimize(Q.Root));
  // An option before argument 12 is a clause of the query, not an option.
  OwnedTree Early(NewQuery());
  Early->SetArgument(QueryArgOrderBy, Option(toNOJOINOPTIMIZE));
  EXPECT_FALSE(HasNoJoinOptimize(Early.Root));
  // A threshold that is not integer text counts as absent.
  OwnedTree Odd(NewQuery());
  Odd->AddArgument(Option(toJOININDEXTHRESHHOLD, Param(nullptr)));
  EXPECT_EQ(GetJoinIndexThreshold(Odd.Root), 0.0);

  // This query is built without a FROM list, which both predicates must accept as having no
  // tables.
  OwnedTree NoFrom(NewQuery(false));
  EXPECT_FALSE(HasMultipleTables(NoFrom.Root));
  EXPECT_FALSE(HasTableConditions(NoFrom.Root));
  OwnedTree Tables(NewQuery());
  TWYVExprToken* A = AddTable(Tables.Root, u"A");
  EXPECT_FALSE(HasMultipleTables(Tables.Root));
  EXPECT_FALSE(HasTableConditions(Tables.Root));
  AddTable(Tables.Root, u"B");
  EXPECT_TRUE(HasMultipleTables(Tables.Root));
  A->Argument(TableRefArgConditions)->AddArgument(Bin(toEQ, Col(A, u"x"), Const(u"1")));
  EXPECT_TRUE(HasTableConditions(Tables.Root));
  // An empty WHERE list is enough: the predicate asks whether the clause is there, not whether it
  // holds conditions, and it needs no FROM list.
  SetWhere(NoFrom.Root, {});
  EXPECT_TRUE(HasTableConditions(NoFrom.Root));
}

TEST(TokenSearch, FindersWalkUpToTheEnclosingQueryBlockAndRoutine) {
  // SCRIPT > BLOCK > query Top (UNION Second) > FROM derived table > query D
  // > WHERE EXISTS > correlated query S > WHERE > X.
  OwnedTree Script(Tok(ttSCRIPT));
  TWYVExprToken* Block = Tok(ttBLOCK);
  Script->AddArgument(Block);
  TWYVExprToken* Top = NewQuery();
  Block->AddArgument(Top);
  TWYVExprToken* Derived = AddTable(Top, u"D");
  Derived->SetTokenOperator(toDERIVED);
  TWYVExprToken* D = NewQuery();
  Derived->SetArgument(TableRefArgQuery, D);
  TWYVExprToken* S = NewQuery();
  S->SetTokenOperator(toCORRELATED);
  SetWhere(D, {Func(toEXISTS, {S})});
  TWYVExprToken* X = Col(nullptr, u"x");
  SetWhere(S, {X});
  TWYVExprToken* Second = NewQuery();
  // The set operator is kept on the later operand, while the query before it holds that operand as
  // its next query.
  Second->Argument(QueryArgSetOperation)->SetTokenOperator(toUNION);
  Top->SetArgument(QueryArgNextQuery, Second);
  TWYVExprToken* Y = AddSelectColumn(Second, Col(nullptr, u"y"))->Argument(0);

  EXPECT_EQ(FindEnclosingQuery(X), S);
  EXPECT_EQ(FindEnclosingQuery(S), D);
  EXPECT_EQ(FindEnclosingLeadQuery(X), S);
  // The walk goes past S and D, and stops at Top.
  EXPECT_EQ(FindEnclosingTopQuery(X), Top);  // S is correlated, D is a derived table's
  EXPECT_EQ(FindEnclosingBlock(X), Block);
  EXPECT_EQ(FindEnclosingRoutine(X), Script.Root);
  EXPECT_EQ(FindEnclosingQuery(Y), Second);
  EXPECT_EQ(FindEnclosingLeadQuery(Y), Top);  // Second is a later operand
  EXPECT_EQ(FindEnclosingTopQuery(Y), Top);
  // Only the block and the script lie above Top, so no query is found.
  EXPECT_EQ(FindEnclosingQuery(Top), nullptr);  // the token itself is excluded
  EXPECT_EQ(FindEnclosingRoutine(Top), Script.Root);
  // When no query qualifies, the outermost one reached.
  OwnedTree Lone(NewQuery());
  Lone->SetTokenOperator(toCORRELATED);
  TWYVExprToken* Z = AddSelectColumn(Lone.Root, Col(nullptr, u"z"))->Argument(0);
  // A correlated query does not qualify as a top query, but nothing encloses Lone, so the walk
  // falls back to it.
  EXPECT_EQ(FindEnclosingTopQuery(Z), Lone.Root);
  EXPECT_EQ(FindEnclosingBlock(Z), nullptr);
}

TEST(TokenSearch, FirstTokenInText) {
  // a + b * c on one line.
  OwnedTree Sum(Bin(toADD, At(Col(nullptr, u"a"), 1, 1),
                    Bin(toMUL, At(Col(nullptr, u"b"), 1, 5), At(Col(nullptr, u"c"), 1, 9))));
  EXPECT_EQ(Text(FirstTokenInText(Sum.Root)), "a");
  // 5 < X turned round into X > 5: the constant is still written first.
  OwnedTree Swapped(Bin(toGT, At(Col(nullptr, u"X"), 1, 5), At(Const(u"5"), 1, 1)));
  EXPECT_EQ(Text(FirstTokenInText(Swapped.Root)), "5");
  // Lines before columns; the right operand wins a tie.
  OwnedTree Lines(Bin(toSUB, At(Col(nullptr, u"p"), 2, 1), At(Col(nullptr, u"q"), 1, 30)));
  EXPECT_EQ(Text(FirstTokenInText(Lines.Root)), "q");
  // Both columns are given position 3:3 on purpose. The result is the column r and not the minus,
  // so the search goes through the unary operator.
  OwnedTree Tie(Bin(toSUB, At(Col(nullptr, u"l"), 3, 3), Unary(toNEGATE, At(Col(nullptr, u"r"), 3, 3))));
  EXPECT_EQ(Text(FirstTokenInText(Tie.Root)), "r");
  OwnedTree Function(At(Func(toUPPER, {At(Col(nullptr, u"a"), 1, 1)}), 1, 7));
  // The argument has the earlier position, 1:1 against 1:7, yet the function token is returned:
  // the search does not go into a function's arguments.
  EXPECT_EQ(FirstTokenInText(Function.Root), Function.Root);
}

TEST(TokenSearch, NextColumnReferenceIteratesInTextOrder) {
  OwnedTree Expr(Bin(toADD, At(Col(nullptr, u"a"), 1, 1),
                     Func(toCOALESCE, {At(Col(nullptr, u"b"), 1, 14), At(Const(u"1"), 1, 17),
                                       At(Col(nullptr, u"c"), 2, 1)})));
  std::string Order;
  for (TWYVExprToken* Column = NextColumnReference(Expr.Root, nullptr); Column;
       Column = NextColumnReference(Expr.Root, Column))
    Order += Text(Column);
  EXPECT_EQ(Order, "abc");
  OwnedTree None(Bin(toADD, Const(u"1"), Const(u"2")));
  EXPECT_EQ(NextColumnReference(None.Root, nullptr), nullptr);
}

}  // namespace
}  // namespace wyv
