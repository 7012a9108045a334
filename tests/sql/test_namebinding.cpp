// Tests of name binding: column references through the test catalog
// (correlation and table names, the first table that has a bare column,
// correlated subqueries and the places a search may not leave), dynamic
// parameters and their owners, and the declarations of routines and blocks
// (variables, arrays, parameters, cursors, statements, labels) in trees
// shaped as the routine grammar builds them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/foundation/text/wyvlocale.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/sql/wyvexprvalidater.h"
#include "engine/sql/wyvtokentree.h"
#include "tests/sql/treetestsupport.h"
#include "tests/sql/validatertestsupport.h"
#include "tests/support/errors.h"

namespace wyv {
namespace {

using namespace validatertest;
using treetest::Args;
using treetest::OwnedTree;
using treetest::Tok;

// Checks what a name is bound to by comparing the SourceToken of a reference with the very token
// that declares it. The first tests compile SQL texts against the standard test catalog and look
// into the resulting tree, or compare the whole error text. The later ones build routine and block
// trees by hand, give them to an OwnedTree and validate single nodes within a TPass. The tree has
// to be complete before a node is validated, because the search climbs from the reference through
// the nodes around it. Validation changes the node in place, so the tests keep pointers to their
// nodes and read token type, source and data type afterwards.
TWYVExprToken* SelectItem(const TWYVExprToken* Query, int32_t Index) {
  return Query->Argument(QueryArgSelectList)->Argument(Index)->Argument(SelectColumnArgExpr);
}

// Returns the table token itself, so comparing it with a SourceToken tests identity and not just
// an equal name.
TWYVExprToken* FromTable(const TWYVExprToken* Query, int32_t Index) {
  return Query->Argument(QueryArgFrom)->Argument(Index);
}

TEST(NameBinding, QualifiedColumnsBindByCorrelationNameThenTableName) {
  auto catalog = TTestCatalog::Standard();
  TCompiled by = Compile(*catalog, u"SELECT a.it, Orders.cust, b.id FROM AllTypes a, Orders b", TTestEntry::Query);
  ASSERT_EQ(by.Error, "");
  EXPECT_EQ(SelectItem(by.Root(), 0)->SourceToken(), FromTable(by.Root(), 0));
  // Orders has the correlation name b; the second pass finds it by its name.
  EXPECT_EQ(SelectItem(by.Root(), 1)->SourceToken(), FromTable(by.Root(), 1));
  EXPECT_EQ(SelectItem(by.Root(), 2)->SourceToken(), FromTable(by.Root(), 1));
  EXPECT_EQ(TypeOf(SelectItem(by.Root(), 1)), "1/0");

  // No table in FROM answers to the qualifier, neither by correlation name nor by table name. The
  // error then quotes the full qualified name instead of saying that a column does not exist.
  EXPECT_EQ(Compile(*catalog, u"SELECT Remote.id FROM AllTypes a", TTestEntry::Query).Error,
            "Expected column name expression but instead found \"Remote\".\"id\"");
  // A correlation name hides nothing in the second pass: a name that is a
  // correlation name of another table still binds to the table so named.
  TCompiled crossed = Compile(*catalog, u"SELECT Orders.it FROM AllTypes Orders, Orders x", TTestEntry::Query);
  ASSERT_EQ(crossed.Error, "");
  // Orders is the correlation name of table 0 and also the table name of table 1. Correlation
  // names are tried first, so the reference lands on table 0.
  EXPECT_EQ(SelectItem(crossed.Root(), 0)->SourceToken(), FromTable(crossed.Root(), 0));
}

TEST(NameBinding, BareColumnsBindToTheFirstTableThatHasThem) {
  auto catalog = TTestCatalog::Standard();
  TCompiled both = Compile(*catalog, u"SELECT it, cust FROM AllTypes, Orders", TTestEntry::Query);
  ASSERT_EQ(both.Error, "");
  // Both tables have a column named it (Orders.it is used further down), so the order in FROM
  // decides. The column cust is not found in AllTypes and the search goes on to Orders.
  EXPECT_EQ(SelectItem(both.Root(), 0)->SourceToken(), FromTable(both.Root(), 0));
  EXPECT_EQ(SelectItem(both.Root(), 1)->SourceToken(), FromTable(both.Root(), 1));
  EXPECT_EQ(Compile(*catalog, u"SELECT nope FROM AllTypes", TTestEntry::Query).Error,
            "The column nope does not exist");
  // Without FROM there is no first table: the token-type error names what
  // was expected where the name stands.
  EXPECT_EQ(Compile(*catalog, u"SELECT 1 + nope", TTestEntry::Query).Error,
            "Expected column name expression but instead found \"nope\"");
  // Outside a query a bare name could still be a variable or an array, so the message lists those
  // forms instead of a column.
  EXPECT_EQ(CompileWithoutTable(*catalog, u"nope + 1").Error,
            "Expected array variable name, array variable element name, or variable name expression but instead "
            "found \"nope\"");
}

TEST(NameBinding, OuterColumnsMakeTheSubqueryCorrelated) {
  auto catalog = TTestCatalog::Standard();
  // The first subquery uses si, which Orders lacks and AllTypes supplies; the second needs nothing
  // from outside. One statement thus yields one subquery of each kind.
  TCompiled outer = Compile(*catalog,
                            u"SELECT it FROM AllTypes WHERE it IN (SELECT id FROM Orders WHERE Orders.it = si) "
                            u"AND si IN (SELECT id FROM Orders)",
                            TTestEntry::Query);
  ASSERT_EQ(outer.Error, "");
  std::vector<TWYVExprToken*> queries;
  // The walk starts from the FROM and WHERE clauses and not from the root, since the root is a
  // query itself: it would be counted as a third one, and its arguments would not be entered.
  std::vector<TWYVExprToken*> stack{outer.Root()->Argument(QueryArgFrom)};
  stack.push_back(outer.Root()->OptionalArgument(QueryArgWhere));
  while (!stack.empty()) {
    TWYVExprToken* node = stack.back();
    stack.pop_back();
    // Missing operands and an absent WHERE arrive here as null.
    if (node == nullptr) continue;
    if (node->TokenType() == ttQUERY) queries.push_back(node);
    stack.push_back(node->LeftToken());
    stack.push_back(node->RightToken());
    // The arguments of a subquery are not followed, so only the subqueries directly within the
    // outer statement are collected.
    if (node->TokenType() != ttQUERY)
      for (TWYVExprToken* argument : node->ArgumentTokens()) stack.push_back(argument);
  }
  ASSERT_EQ(queries.size(), 2u);
  int correlated = 0;
  int uncorrelated = 0;
  // Counts the marks instead of testing positions, because the stack gives the queries back in an
  // order that is not that of the text.
  for (const TWYVExprToken* query : queries) {
    if (query->TokenOperator() == toCORRELATED) ++correlated;
    if (query->TokenOperator() == toUNCORRELATED) ++uncorrelated;
  }
  EXPECT_EQ(correlated, 1);
  EXPECT_EQ(uncorrelated, 1);
  EXPECT_EQ(outer.Root()->TokenOperator(), toNONE);

  // A name found at home in the second pass marks nothing, although the
  // first pass went out looking for it.
  TCompiled home = Compile(*catalog,
                           u"SELECT it FROM AllTypes WHERE it IN (SELECT Orders.id FROM Orders o WHERE o.id = 1)",
                           TTestEntry::Query);
  ASSERT_EQ(home.Error, "");
  TWYVExprToken* in = QueryCondition(home.Root());
  ASSERT_EQ(in->TokenType(), ttEXTBINARY);
  // The subquery is argument 1 of the IN. Had the outward search of the first pass left its mark,
  // this would be toCORRELATED.
  EXPECT_EQ(in->Argument(1)->TokenOperator(), toUNCORRELATED);
}

TEST(NameBinding, DerivedTablesAndSetOperationMembersSeeNoOuterTable) {
  auto catalog = TTestCatalog::Standard();
  // The column si does exist in AllTypes, as the test before this one shows. The error therefore
  // proves that the search stopped at the derived table and did not reach the outer query.
  EXPECT_EQ(Compile(*catalog, u"SELECT it FROM AllTypes WHERE it IN (SELECT x.id FROM (SELECT id FROM Orders "
                              u"WHERE id = si) x)",
                    TTestEntry::Query)
                .Error,
            "The column si does not exist");
  // The same column in the second member of a UNION is refused too, though the subquery as a whole
  // stands where outer columns are in reach.
  EXPECT_EQ(Compile(*catalog, u"SELECT it FROM AllTypes WHERE it IN (SELECT id FROM Orders UNION SELECT id FROM "
                              u"Orders WHERE id = si)",
                    TTestEntry::Query)
                .Error,
            "The column si does not exist");
  // The first query of the chain may.
  EXPECT_EQ(Compile(*catalog, u"SELECT it FROM AllTypes WHERE it IN (SELECT id FROM Orders WHERE id = si UNION "
                              u"SELECT id FROM Orders)",
                    TTestEntry::Query)
                .Error,
            "");
}

TEST(NameBinding, DynamicParametersGoToTheOwnerInOrder) {
  auto catalog = TTestCatalog::Standard();
  TCompiled three = Compile(*catalog,
                            u"SELECT it FROM AllTypes WHERE it = ? AND it IN (SELECT id FROM Orders WHERE "
                            u"amount > ?) AND vc = ?",
                            TTestEntry::Query);
  ASSERT_EQ(three.Error, "");
  // The ? inside the subquery gets number two, between its neighbours, so numbering follows the
  // text and not the nesting of queries. The types differ because each parameter is compared with
  // another column.
  EXPECT_EQ(ParameterNames(three.Root()),
            (std::vector<std::string>{"Parameter1<6/0", "Parameter2<9/0", "Parameter3<1/0"}));
  // Every ? names the parameter made for it.
  TWYVExprToken* list = three.Root()->Argument(QueryArgLater);
  EXPECT_EQ(list->Argument(0)->UpperToken(), list);
  // A derived table's parameters also belong to the statement.
  TCompiled derived =
      Compile(*catalog, u"SELECT x.id FROM (SELECT id FROM Orders WHERE id = ?) x WHERE x.id > ?", TTestEntry::Query);
  ASSERT_EQ(derived.Error, "");
  EXPECT_EQ(ParameterNames(derived.Root()), (std::vector<std::string>{"Parameter1<6/0", "Parameter2<6/0"}));
  const TWYVExprToken* inner = FromTable(derived.Root(), 0)->Argument(TableRefArgQuery);
  // The derived query has such a clause of its own, but it stays empty: its parameter is listed
  // once, with the statement.
  EXPECT_EQ(inner->Argument(QueryArgLater)->NumArguments(), 0);
}

TEST(NameBinding, CollateClausesBindTheirCollation) {
  auto catalog = TTestCatalog::Standard();
  int32_t caseInsensitive = 0;
  // The id is asked for and not written down, so the test does not depend on its value. The ASSERT
  // ends the test if the name is unknown, since comparing with the initial 0 would then mean
  // nothing.
  ASSERT_TRUE(SystemLocaleList().ConvertCollationNameToID(u"UNI_CI", csUnicode, caseInsensitive));
  TCompiled collated = Compile(*catalog, u"vc COLLATE UNI_CI = 'a'");
  ASSERT_EQ(collated.Error, "");
  // The collation is set on the left operand, to which the COLLATE clause belongs, and not on the
  // comparison.
  EXPECT_EQ(collated.Root()->LeftToken()->Collation(), caseInsensitive);
  EXPECT_EQ(Compile(*catalog, u"vc COLLATE NOPE = 'a'").Error, "The collation NOPE does not exist");
}

// ---- Declarations of routines and blocks ------------------------------------------------------------

// A typed declared name (variable, array, cursor, statement, parameter).
TWYVExprToken* Declared(TWYVTokenType Type, std::u16string_view Name, int32_t DataType = tcInteger) {
  TWYVExprToken* token = Tok(Type, toNONE, Name);
  token->SetDataType(DataType);
  // Only tcCharacter gets a length here; tokens of the other types keep what they were made with.
  if (DataType == tcCharacter) token->SetLength(10);
  return token;
}

// DECLARE with the names it declares.
TWYVExprToken* Declaration(std::initializer_list<TWYVExprToken*> Names) {
  // The names sit one level below the DECLARE token, in a clause that is its single argument, so
  // one declaration can carry several names in order.
  return Args(Tok(ttCONTROL, toDECLARE), {Args(Tok(ttCLAUSE), Names)});
}

// A block with its declarations and statements.
TWYVExprToken* Block(std::initializer_list<TWYVExprToken*> Declarations, std::initializer_list<TWYVExprToken*> Body,
                     TWYVTokenOperator Operator = toNONE, std::u16string_view Label = u"") {
  // Declarations are argument 0 and statements argument 1. Both clauses have the same token type,
  // so only their position tells them apart. The label is stored as the block's own text.
  return Args(Tok(ttBLOCK, Operator, Label),
              {Args(Tok(ttBLOCKCLAUSE), Declarations), Args(Tok(ttBLOCKCLAUSE), Body), nullptr, nullptr});
}

// A bare column reference as the parser makes it (Index: the [..] clause).
TWYVExprToken* Name(std::u16string_view Text, TWYVExprToken* Index = nullptr) {
  TWYVExprToken* token = Tok(ttCOLUMNREF, toNONE, Text);
  token->SetLine(1);
  token->SetCol(1);
  // There are two argument slots even without an index; a null first slot stands for a name
  // written without brackets.
  return Args(token, {Index != nullptr ? Args(Tok(ttCLAUSE), {Index}) : nullptr, nullptr});
}

// Validation of hand-built tokens inside a pass of an empty expression.
struct TPass {
  // Has to be declared before Expr, whose initializer uses it: members are built in this order and
  // destroyed in reverse, so the expression goes before its catalog.
  std::unique_ptr<TTestCatalog> Catalog = TTestCatalog::Standard();
  TTestCatalogExpr Expr{*Catalog, TTestEntry::Expr, Options};
  TPass() { Catalog->Validater().Initialize(&Expr); }
  // Ends what Initialize began in the constructor. A destructor's body runs before the members are
  // destroyed, so the expression and the catalog still exist here.
  ~TPass() { Catalog->Validater().Unlock(); }
  TWYVExprValidater& V() { return Catalog->Validater(); }
  // The inner error text of F, "" when it passes.
  template <typename F>
  std::string Outcome(F&& Action) {
    // Code 0 means that nothing was raised. An error has to arrive with code 700 and carry the
    // text of interest inside its message; as the check is an EXPECT, a wrong code is reported and
    // the text is still returned for comparison.
    const TRaised raised = RaisedBy(Action);
    if (raised.Code == 0) return "";
    EXPECT_EQ(raised.Code, 700);
    return InnerText(raised.Message);
  }
};

TEST(NameBinding, VariablesBindInnermostFirstAndBeforeParameters) {
  TPass pass;
  TWYVExprToken* inner = Name(u"x");
  // Written X for a variable declared as x, just as p below stands for the parameter P, so the
  // match has to ignore case.
  TWYVExprToken* outer = Name(u"X");
  TWYVExprToken* param = Name(u"p");
  TWYVExprToken* missing = Name(u"q");
  TWYVExprToken* innerVariable = Declared(ttVARIABLE, u"x", tcCharacter);
  TWYVExprToken* outerVariable = Declared(ttVARIABLE, u"x", tcDate);
  TWYVExprToken* parameterX = Declared(ttPARAM, u"x", tcFloat);
  TWYVExprToken* parameterP = Declared(ttPARAM, u"P", tcBigInt);
  // Three declarations of x compete: the inner block's variable, the outer block's variable, which
  // stands behind y in the same DECLARE, and the procedure's parameter. Each has another data
  // type, so TypeOf also shows which one was taken.
  OwnedTree procedure(Args(
      Tok(ttPROCEDURE, toNONE, u"Proc"),
      {Args(Tok(ttCLAUSE), {parameterX, parameterP}),
       Block({Declaration({Declared(ttVARIABLE, u"y"), outerVariable})},
             {Block({Declaration({innerVariable})}, {inner}), outer, param, missing})}));
  pass.V().ValidateExpression(inner);
  // Binding turns the column reference into a variable reference; the token stays the same object
  // in the tree.
  EXPECT_EQ(inner->TokenType(), ttVARIABLEREF);
  EXPECT_EQ(inner->SourceToken(), innerVariable);
  EXPECT_EQ(TypeOf(inner), "1/0");
  // This reference stands beside the inner block and not in it, so the x declared there is out of
  // its reach.
  pass.V().ValidateExpression(outer);
  EXPECT_EQ(outer->SourceToken(), outerVariable);
  EXPECT_EQ(TypeOf(outer), "10/0");
  // No block declares p, so the search goes on to the parameter list of the procedure.
  pass.V().ValidateExpression(param);
  EXPECT_EQ(param->TokenType(), ttPARAMREF);
  EXPECT_EQ(param->SourceToken(), parameterP);
  EXPECT_EQ(TypeOf(param), "7/0");
  // Not a variable, not a parameter and no table: the bare-name error.
  EXPECT_EQ(pass.Outcome([&] { pass.V().ValidateExpression(missing); }),
            "Expected array variable name, array variable element name, or variable name expression but instead "
            "found \"q\"");
}

TEST(NameBinding, ArraysTakeIndexesAndPlainVariablesDoNot) {
  TPass pass;
  TWYVExprToken* element = Name(u"a", treetest::Const(u"2"));
  TWYVExprToken* whole = Name(u"a");
  TWYVExprToken* indexedPlain = Name(u"v", treetest::Const(u"1"));
  TWYVExprToken* array = Declared(ttARRAY, u"a", tcSmallInt);
  TWYVExprToken* parameterV = Declared(ttPARAM, u"v", tcBigInt);
  OwnedTree procedure(Args(Tok(ttPROCEDURE), {Args(Tok(ttCLAUSE), {parameterV}),
                                              Block({Declaration({array, Declared(ttVARIABLE, u"v")})},
                                                    {element, whole, indexedPlain})}));
  pass.V().ValidateExpression(element);
  // The index decides the kind: a[2] becomes an element reference, while the bare a below becomes
  // a reference to the whole array. Both point to the same declaration.
  EXPECT_EQ(element->TokenType(), ttARRAYELEMENTREF);
  EXPECT_EQ(element->SourceToken(), array);
  pass.V().ValidateExpression(whole);
  EXPECT_EQ(whole->TokenType(), ttARRAYREF);
  // v[1]: the plain variable v is passed over; the parameter v is found.
  pass.V().ValidateExpression(indexedPlain);
  EXPECT_EQ(indexedPlain->TokenType(), ttPARAMREF);
  EXPECT_EQ(indexedPlain->SourceToken(), parameterV);

  // Variable references the grammar made directly.
  TWYVExprToken* variableRef = Args(Tok(ttVARIABLEREF, toNONE, u"nothing"), {nullptr, nullptr});
  TWYVExprToken* paramRef = Tok(ttPARAMREF, toNONE, u"nothing");
  // There are no parameters and no declarations, so neither reference can be found. Their token
  // types already say what they refer to, so the errors name a variable or a parameter instead of
  // listing the forms that were expected.
  OwnedTree other(Args(Tok(ttSCRIPT), {Args(Tok(ttCLAUSE), {}), Block({}, {variableRef, paramRef})}));
  EXPECT_EQ(pass.Outcome([&] { pass.V().ValidateExpression(variableRef); }),
            "Invalid expression \"nothing\" found, the referenced variable does not exist");
  EXPECT_EQ(pass.Outcome([&] { pass.V().ValidateExpression(paramRef); }),
            "Invalid expression \"nothing\" found, the referenced parameter does not exist");
}

TEST(NameBinding, CursorsAndStatements) {
  TPass pass;
  TWYVExprToken* statementOfCursor = Tok(ttSTATEMENT, toNONE, u"S1");
  // The cursor carries its statement as argument 1. S1 is declared nowhere else, so finding it
  // means looking inside the cursors as well.
  TWYVExprToken* cursor = Args(Tok(ttCURSOR, toNONE, u"C1"), {nullptr, statementOfCursor});
  TWYVExprToken* statement = Tok(ttSTATEMENT, toNONE, u"S2");
  TWYVExprToken* cursorRef = Tok(ttCURSORREF, toNONE, u"c1");
  TWYVExprToken* statementRef1 = Tok(ttSTATEMENTREF, toNONE, u"s1");
  TWYVExprToken* statementRef2 = Tok(ttSTATEMENTREF, toNONE, u"s2");
  // Both wrong references use names that do exist, but for the other kind: S2 is a statement and
  // C1 is a cursor. A match by name alone would accept them.
  TWYVExprToken* wrongCursor = Tok(ttCURSORREF, toNONE, u"S2");
  TWYVExprToken* wrongStatement = Tok(ttSTATEMENTREF, toNONE, u"C1");
  // The references sit in an inner block without declarations, so each search has to climb to the
  // outer block.
  OwnedTree script(Args(
      Tok(ttSCRIPT),
      {Args(Tok(ttCLAUSE), {}),
       Block({Declaration({cursor}), Declaration({statement})},
             {Block({}, {cursorRef, statementRef1, statementRef2, wrongCursor, wrongStatement})})}));
  pass.V().ValidateExpression(cursorRef);
  EXPECT_EQ(cursorRef->SourceToken(), cursor);
  pass.V().ValidateExpression(statementRef1);
  EXPECT_EQ(statementRef1->SourceToken(), statementOfCursor);
  pass.V().ValidateExpression(statementRef2);
  EXPECT_EQ(statementRef2->SourceToken(), statement);
  EXPECT_EQ(pass.Outcome([&] { pass.V().ValidateExpression(wrongCursor); }),
            "Invalid expression \"S2\" found, the referenced cursor does not exist");
  EXPECT_EQ(pass.Outcome([&] { pass.V().ValidateExpression(wrongStatement); }),
            "Invalid expression \"C1\" found, the referenced statement does not exist");
}

TEST(NameBinding, LabelsOfLoopsAndBlocks) {
  TPass pass;
  const auto control = [](TWYVTokenOperator Operator, std::u16string_view Label = u"") {
    return Tok(ttCONTROL, Operator, Label);
  };
  TWYVExprToken* leaveLoop = control(toLEAVE);
  TWYVExprToken* iterateOuter = control(toITERATE, u"outerloop");
  TWYVExprToken* leaveNamed = control(toLEAVE, u"named");
  TWYVExprToken* iterateNamed = control(toITERATE, u"named");
  TWYVExprToken* iterateInNamed = control(toITERATE);
  TWYVExprToken* retry = control(toRETRY);
  TWYVExprToken* missingLabel = control(toLEAVE, u"nowhere");
  // The body of the WHILE is argument 1, behind the condition, which is left null; the REPEAT
  // below has its body as argument 0.
  TWYVExprToken* innerLoop = Args(control(toWHILE), {nullptr, Block({}, {leaveLoop, iterateOuter, retry, missingLabel})});
  TWYVExprToken* outerLoop = Args(control(toREPEAT, u"outerloop"), {Block({}, {innerLoop})});
  TWYVExprToken* named = Block({}, {leaveNamed, iterateNamed, iterateInNamed}, toNAMED, u"named");
  TWYVExprToken* outermost = Block({}, {outerLoop, named});
  OwnedTree tree(outermost);
  // These two tokens have no node above them, which tests a search that ends at once.
  OwnedTree loose(control(toLEAVE));
  OwnedTree looseLabel(control(toITERATE, u"x"));

  // Without a label the nearest loop is taken. The plain block between the statement and the WHILE
  // is only the loop's body and is passed over.
  pass.V().FindLabel(leaveLoop);
  EXPECT_EQ(leaveLoop->SourceToken(), innerLoop);
  // The label makes the search go past the inner loop to the REPEAT that bears it.
  pass.V().FindLabel(iterateOuter);
  EXPECT_EQ(iterateOuter->SourceToken(), outerLoop);
  pass.V().FindLabel(leaveNamed);
  EXPECT_EQ(leaveNamed->SourceToken(), named);
  // RETRY passes both loops and the blocks that are their bodies, and ends at the outermost block.
  pass.V().FindLabel(retry);
  EXPECT_EQ(retry->SourceToken(), outermost);
  // LEAVE was just bound to this same label. ITERATE finds it too but is refused, since a block
  // has nothing to repeat.
  EXPECT_EQ(pass.Outcome([&] { pass.V().FindLabel(iterateNamed); }),
            "Invalid expression  found, ITERATE not allowed in non-looping statement block");
  // Even without a label the named block counts as the nearest target, so the error is the one for
  // a block and not the one for a missing loop.
  EXPECT_EQ(pass.Outcome([&] { pass.V().FindLabel(iterateInNamed); }),
            "Invalid expression  found, ITERATE not allowed in non-looping statement block");
  EXPECT_EQ(pass.Outcome([&] { pass.V().FindLabel(missingLabel); }),
            "Invalid expression  found, the referenced label does not exist");
  // With nothing above them the two statements fail differently: without a label the error speaks
  // of being outside a block, with one it says that the label does not exist.
  EXPECT_EQ(pass.Outcome([&] { pass.V().FindLabel(loose.Root); }),
            "Invalid expression  found, ITERATE or LEAVE not allowed outside of block");
  EXPECT_EQ(pass.Outcome([&] { pass.V().FindLabel(looseLabel.Root); }),
            "Invalid expression  found, the referenced label does not exist");
}

}  // namespace
}  // namespace wyv
