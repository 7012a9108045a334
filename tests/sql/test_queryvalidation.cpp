// Tests of query validation through the in-memory test catalog: each case
// is SQL text checked as the builder's text of the validated tree or as the
// exact compile error, with every catalog read closed afterwards; the select
// list (expansion, names, large objects), joins (right outer joins turned,
// scope, relocation), conditions moved to their tables, GROUP BY, HAVING
// and ORDER BY bound to select columns (exact matching), aggregates and
// their companions, set operations, parameters in text order, INTO, the
// limits, and the round trip of validated trees through the builder.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/sql/wyvexprvalidater.h"
#include "engine/sql/wyvjoinlist.h"
#include "engine/sql/wyvtokenowner.h"
#include "engine/sql/wyvtokentree.h"
#include "platform/wyvstackthread.h"
#include "tests/sql/stacktestsupport.h"
#include "tests/sql/validatertestsupport.h"
#include "tests/support/errors.h"

namespace wyv {
namespace {

using namespace validatertest;

using stacktest::StackFactor;

// The builder's text of the validated query, or "error: " and the inner
// text of the compile error; every catalog read is closed either way.
std::string ValidationOutcome(TTestCatalog& Catalog, std::u16string_view Text) {
  TCompiled compiled = Compile(Catalog, Text, TTestEntry::Query);
  std::string result;
  if (compiled.Error.empty()) {
    result = ToUtf8(compiled.Expr->Build(nullptr, false, false, false));
    compiled.Expr->Unlock();
  } else {
    result = "error: " + compiled.Error;
  }
  EXPECT_EQ(Catalog.OpenReads, 0) << ToUtf8(Text);
  EXPECT_EQ(Catalog.Validater().Expr(), nullptr);
  return result;
}

struct ValidationCase {
  const char16_t* Text;
  const char* Expected;
};

void RunCases(TTestCatalog& Catalog, std::initializer_list<ValidationCase> Cases) {
  for (const ValidationCase& c : Cases) EXPECT_EQ(ValidationOutcome(Catalog, c.Text), c.Expected) << ToUtf8(c.Text);
}

TWYVExprToken* SelectColumn(const TWYVExprToken* Query, int32_t Index) {
  return Query->Argument(QueryArgSelectList)->Argument(Index);
}

std::vector<std::string> ColumnNames(const TWYVExprToken* Query) {
  std::vector<std::string> names;
  for (const TWYVExprToken* item : Query->Argument(QueryArgSelectList)->ArgumentTokens())
    names.push_back((item->Hidden() ? "~" : "") + ToUtf8(item->CorrelationName()));
  return names;
}

TEST(QueryValidation, SelectListIsExpandedNamedAndTyped) {
  auto catalog = TTestCatalog::Standard();
  RunCases(*catalog,
           {
               {u"SELECT * FROM Orders",
                "SELECT ALL \"Orders\".\"id\" AS \"id\", \"Orders\".\"cust\" AS \"cust\", \"Orders\".\"amount\" AS "
                "\"amount\", \"Orders\".\"placed\" AS \"placed\", \"Orders\".\"it\" AS \"it\" FROM \"Orders\""},
               {u"SELECT o.*, a.it FROM AllTypes a, Orders o",
                "SELECT ALL \"o\".\"id\" AS \"id\", \"o\".\"cust\" AS \"cust\", \"o\".\"amount\" AS \"amount\", "
                "\"o\".\"placed\" AS \"placed\", \"o\".\"it\" AS \"it\", \"a\".\"it\" AS \"it1\" FROM \"AllTypes\" AS "
                "\"a\", \"Orders\" AS \"o\""},
               {u"SELECT 1, 2, 3, it AS __RowID, COUNT(*) FROM AllTypes GROUP BY it",
                "SELECT ALL 1 AS \"Expression\", 2 AS \"Expression1\", 3 AS \"Expression2\", \"it\" AS \"__RowID1\", "
                "COUNT(*) AS \"COUNT of ALL\" FROM \"AllTypes\" GROUP BY \"it\""},
               {u"SELECT SUM(de), MAX(it + 1), it AS x, it AS X FROM AllTypes GROUP BY it",
                "SELECT ALL SUM(\"de\") AS \"SUM of de\", MAX(\"it\" + 1) AS \"MAX of Expression\", \"it\" AS \"x\", "
                "\"it\" AS \"X1\" FROM \"AllTypes\" GROUP BY \"it\""},
               {u"SELECT NULL FROM AllTypes",
                "error: Invalid expression NULL found, a constant NULL value is not allowed as a SELECT expression"},
               {u"SELECT it FROM AllTypes WHERE it IN (SELECT it)",
                "error: Invalid expression \"it\" found, FROM clause required for any column references"},
               {u"SELECT it, SUM(de) FROM AllTypes",
                "error: Invalid expression \"it\" found, GROUP BY clause required for any column references"},
               {u"SELECT DISTINCT bl FROM AllTypes", "error: Invalid expression \"bl\" found, BLOB expressions not allowed"},
               // Errors after subqueries and derived tables began their reads.
               {u"SELECT it FROM AllTypes WHERE it IN (SELECT id FROM Orders) AND nope = 1",
                "error: The column nope does not exist"},
               {u"SELECT x.id FROM (SELECT id FROM Orders) x, AllTypes WHERE it IN (SELECT id FROM Orders) "
                u"GROUP BY x.id ORDER BY (SELECT MAX(id) FROM Orders), nope",
                "error: The column nope does not exist"},
           });
  // A text without length gets 60; one beyond 1024 is a large object.
  TCompiled typed = Compile(*catalog, u"SELECT '', big, vb FROM AllTypes", TTestEntry::Query);
  ASSERT_EQ(typed.Error, "");
  EXPECT_EQ(SelectColumn(typed.Root(), 0)->Length(), 60);
  EXPECT_EQ(TypeOf(SelectColumn(typed.Root(), 1)), std::to_string(tcLob) + "/" + std::to_string(subClob));
  EXPECT_EQ(TypeOf(SelectColumn(typed.Root(), 2)), std::to_string(tcBytes) + "/0");
  EXPECT_EQ(SelectColumn(typed.Root(), 2)->Length(), 8);
}

TEST(QueryValidation, ThousandsOfUnnamedItemsGetTheirNamesInOnePass) {
  auto catalog = TTestCatalog::Standard();
  std::u16string text = u"SELECT 1 AS Expression2";
  for (int32_t i = 0; i < 5000; ++i) text += u", 1";
  text += u" FROM AllTypes";
  TCompiled compiled = Compile(*catalog, text, TTestEntry::Query);
  ASSERT_EQ(compiled.Error, "");
  const std::vector<std::string> names = ColumnNames(compiled.Root());
  ASSERT_EQ(names.size(), 5001u);
  EXPECT_EQ(names[0], "Expression2");
  EXPECT_EQ(names[1], "Expression");
  EXPECT_EQ(names[2], "Expression1");
  // Expression2 is taken: the count goes past it.
  EXPECT_EQ(names[3], "Expression3");
  EXPECT_EQ(names[4], "Expression4");
  EXPECT_EQ(names[5000], "Expression5000");
}

TEST(QueryValidation, JoinsAreTurnedCheckedAndTheirConditionsMoved) {
  auto catalog = TTestCatalog::Standard();
  RunCases(
      *catalog,
      {
          {u"SELECT a.it FROM AllTypes a RIGHT OUTER JOIN Orders o ON a.it = o.id",
           "SELECT ALL \"a\".\"it\" AS \"it\" FROM \"Orders\" AS \"o\" LEFT OUTER JOIN \"AllTypes\" AS \"a\" ON "
           "\"o\".\"id\" = \"a\".\"it\""},
          // The optional side keeps its WHERE condition in WHERE (written after
          // the conditions that moved to their tables).
          {u"SELECT a.it FROM AllTypes a LEFT OUTER JOIN Orders o ON a.it = o.id WHERE o.amount > 1 AND a.si = 2",
           "SELECT ALL \"a\".\"it\" AS \"it\" FROM \"AllTypes\" AS \"a\" LEFT OUTER JOIN \"Orders\" AS \"o\" ON "
           "\"a\".\"it\" = \"o\".\"id\" WHERE \"a\".\"si\" = 2 AND \"o\".\"amount\" > 1"},
          // An outer join whose only condition moved to its optional table is
          // still an outer join (its ON reads that condition).
          {u"SELECT a.it FROM AllTypes a LEFT OUTER JOIN Orders o ON o.id = 1",
           "SELECT ALL \"a\".\"it\" AS \"it\" FROM \"AllTypes\" AS \"a\" LEFT OUTER JOIN \"Orders\" AS \"o\" ON "
           "\"o\".\"id\" = 1"},
          {u"SELECT a.it FROM AllTypes a INNER JOIN Orders o ON a.it = c.id, Orders c",
           "error: Invalid expression \"a\".\"it\" = \"c\".\"id\" found, this expression refers to a table or column "
           "that is not in scope yet"},
          {u"SELECT it FROM AllTypes a, Orders a",
           "error: Invalid expression \"Orders\" AS \"a\" found, duplicate table or table correlation name found"},
          {u"SELECT it FROM AllTypes, Orders alltypes",
           "error: Invalid expression \"Orders\" AS \"alltypes\" found, duplicate table or table correlation name "
           "found"},
          {u"SELECT a.it FROM AllTypes a INNER JOIN Orders o ON a.it",
           "error: Expected Boolean expression but instead found \"a\".\"it\""},
          // An inner join whose condition compares the optional side of an
          // earlier left outer join makes that join an inner one; one whose
          // condition may hold on a padded row leaves it outer, and joins the
          // whole left join: a cross join whose condition goes to WHERE.
          {u"SELECT a.it FROM AllTypes a LEFT OUTER JOIN Orders o ON a.it = o.id JOIN Other.Remote r ON o.id = r.id",
           "SELECT ALL \"a\".\"it\" AS \"it\" FROM \"AllTypes\" AS \"a\" INNER JOIN \"Orders\" AS \"o\" ON \"a\".\"it\" "
           "= \"o\".\"id\" INNER JOIN \"Other\".\"Remote\" AS \"r\" ON \"o\".\"id\" = \"r\".\"id\""},
          {u"SELECT a.it FROM AllTypes a LEFT OUTER JOIN Orders o ON a.it = o.id JOIN Other.Remote r ON o.id = r.id "
           u"OR r.id = 1",
           "SELECT ALL \"a\".\"it\" AS \"it\" FROM \"AllTypes\" AS \"a\" LEFT OUTER JOIN \"Orders\" AS \"o\" ON "
           "\"a\".\"it\" = \"o\".\"id\", \"Other\".\"Remote\" AS \"r\" WHERE \"o\".\"id\" = \"r\".\"id\" OR "
           "\"r\".\"id\" = 1"},
          // A right outer join after an inner join pads the inner join:
          // the tables follow the joins that bring them in.
          {u"SELECT a.it FROM AllTypes a JOIN Orders o ON o.id = a.it RIGHT OUTER JOIN Other.Remote r ON r.id = o.id",
           "SELECT ALL \"a\".\"it\" AS \"it\" FROM \"Other\".\"Remote\" AS \"r\" LEFT OUTER JOIN \"Orders\" AS \"o\" ON "
           "\"o\".\"id\" = \"r\".\"id\" INNER JOIN \"AllTypes\" AS \"a\" ON \"a\".\"it\" = \"o\".\"id\""},
          // A table written with a comma after an outer join is joined to
          // the whole outer join.
          {u"SELECT a.it FROM AllTypes a RIGHT OUTER JOIN Orders o ON o.id = a.it, Other.Remote r",
           "SELECT ALL \"a\".\"it\" AS \"it\" FROM \"Orders\" AS \"o\" LEFT OUTER JOIN \"AllTypes\" AS \"a\" ON "
           "\"a\".\"it\" = \"o\".\"id\", \"Other\".\"Remote\" AS \"r\""},
          // A left outer join's condition on a table joined before it stays
          // in its ON: it must not drop that table's rows.
          {u"SELECT a.it FROM AllTypes a LEFT OUTER JOIN Orders o ON a.it = o.id LEFT OUTER JOIN Other.Remote r ON "
           u"o.id = r.id AND o.cust = 'x'",
           "SELECT ALL \"a\".\"it\" AS \"it\" FROM \"AllTypes\" AS \"a\" LEFT OUTER JOIN \"Orders\" AS \"o\" ON "
           "\"a\".\"it\" = \"o\".\"id\" LEFT OUTER JOIN \"Other\".\"Remote\" AS \"r\" ON \"o\".\"id\" = \"r\".\"id\" "
           "AND \"o\".\"cust\" = 'x'"},
          // A second inner join driven by the first table moves into its list.
          {u"SELECT a.it FROM AllTypes a JOIN Orders o ON a.it = o.id JOIN Other.Remote r ON a.it = r.id",
           "SELECT ALL \"a\".\"it\" AS \"it\" FROM \"AllTypes\" AS \"a\" INNER JOIN \"Orders\" AS \"o\" ON \"a\".\"it\" "
           "= \"o\".\"id\" INNER JOIN \"Other\".\"Remote\" AS \"r\" ON \"a\".\"it\" = \"r\".\"id\""},
      });
  // WHERE a = 1 AND b = c: a = 1 goes to a's table, b = c stays.
  TCompiled split = Compile(*catalog,
                            u"SELECT a.it FROM AllTypes a, Orders o WHERE a.it = 1 AND a.bi = o.id AND o.cust = 'x'",
                            TTestEntry::Query);
  ASSERT_EQ(split.Error, "");
  const auto text = [&](const TWYVExprToken* Token) { return ToUtf8(split.Expr->Build(const_cast<TWYVExprToken*>(Token), false, false, false)); };
  const TWYVExprToken* from = split.Root()->Argument(QueryArgFrom);
  EXPECT_EQ(text(from->Argument(0)->Argument(TableRefArgConditions)->Argument(0)), "\"a\".\"it\" = 1");
  EXPECT_EQ(text(from->Argument(1)->Argument(TableRefArgConditions)->Argument(0)), "\"o\".\"cust\" = 'x'");
  ASSERT_NE(split.Root()->Argument(QueryArgWhere), nullptr);
  ASSERT_EQ(split.Root()->Argument(QueryArgWhere)->NumArguments(), 1);
  EXPECT_EQ(text(split.Root()->Argument(QueryArgWhere)->Argument(0)), "\"a\".\"bi\" = \"o\".\"id\"");
  // Conditions on one table are folded into one AND chain.
  TCompiled folded = Compile(*catalog, u"SELECT it FROM AllTypes WHERE it = 1 AND si = 2 AND bi = 3", TTestEntry::Query);
  ASSERT_EQ(folded.Error, "");
  const TWYVExprToken* list = folded.Root()->Argument(QueryArgFrom)->Argument(0)->Argument(TableRefArgConditions);
  ASSERT_EQ(list->NumArguments(), 1);
  EXPECT_EQ(list->Argument(0)->TokenOperator(), toAND);
  EXPECT_EQ(folded.Root()->OptionalArgument(QueryArgWhere), nullptr);
}

TEST(QueryValidation, AGreatRightJoinChainValidatesOnASmallStack) {
  auto catalog = TTestCatalog::Standard();
  constexpr int32_t Tables = 2000;
  std::u16string text = u"SELECT t0.it FROM AllTypes t0";
  for (int32_t i = 1; i < Tables; ++i)
    text += u" RIGHT JOIN AllTypes t" + IntegerToString(i) + u" ON t" + IntegerToString(i - 1) + u".it = t" +
            IntegerToString(i) + u".si";
  std::string outcome;
  ASSERT_TRUE(platform::RunWithStackSize(256 * 1024 * StackFactor, [&] {
    TCompiled compiled = Compile(*catalog, text, TTestEntry::Query);
    outcome = compiled.Error;
    if (compiled.Error.empty()) {
      // Every join now runs forward: the last table drives the chain.
      EXPECT_EQ(ToUtf8(compiled.Root()->Argument(QueryArgFrom)->Argument(0)->Name()), "AllTypes");
      EXPECT_EQ(ToUtf8(compiled.Root()->Argument(QueryArgFrom)->Argument(0)->CorrelationName()),
                "t" + std::to_string(Tables - 1));
      EXPECT_TRUE(CheckJoinOrder(compiled.Root()));
      compiled.Expr->Unlock();
    }
  }));
  EXPECT_EQ(outcome, "");
  EXPECT_EQ(catalog->OpenReads, 0);
}

TEST(QueryValidation, GroupByHavingAndOrderByBindToSelectColumns) {
  auto catalog = TTestCatalog::Standard();
  RunCases(
      *catalog,
      {
          {u"SELECT SUM(de) FROM AllTypes ORDER BY 1", "error: Invalid expression 1 found, ORDER BY clause not allowed"},
          {u"SELECT it FROM AllTypes HAVING it > 1",
           "error: Invalid expression \"it\" > 1 found, GROUP BY clause required for any column references"},
          {u"SELECT it AS x FROM AllTypes ORDER BY x", "SELECT ALL \"it\" AS \"x\" FROM \"AllTypes\" ORDER BY \"it\""},
          {u"SELECT it FROM AllTypes GROUP BY it HAVING SUM(de) > 1",
           "SELECT ALL \"it\" AS \"it\" FROM \"AllTypes\" GROUP BY \"it\" HAVING SUM(\"de\") > 1"},
          {u"SELECT vc FROM AllTypes GROUP BY vc ORDER BY vc COLLATE UNI_CI",
           "SELECT ALL \"vc\" AS \"vc\" FROM \"AllTypes\" GROUP BY \"vc\" ORDER BY \"vc\" COLLATE \"UNI_CI\""},
          {u"SELECT it FROM AllTypes ORDER BY bl", "error: Invalid expression \"bl\" found, BLOB expressions not allowed"},
          {u"SELECT SUM(SUM(it)) FROM AllTypes",
           "error: Invalid expression SUM(SUM(\"it\")) found, nested aggregate functions not allowed"},
      });
  // ORDER BY an expression that is no select column adds a hidden one.
  TCompiled hidden = Compile(*catalog, u"SELECT it FROM AllTypes GROUP BY it, si ORDER BY it + 1", TTestEntry::Query);
  ASSERT_EQ(hidden.Error, "");
  EXPECT_EQ(ColumnNames(hidden.Root()), (std::vector<std::string>{"it", "~si", "~Expression"}));
  const TWYVExprToken* order = hidden.Root()->Argument(QueryArgOrderBy)->Argument(0)->Argument(0);
  EXPECT_EQ(order->TokenType(), ttSELECTCOLUMNREF);
  EXPECT_EQ(order->SourceToken(), SelectColumn(hidden.Root(), 2));
  EXPECT_EQ(TypeOf(order), "6/0");
  // HAVING binds its aggregate to a hidden column that the evaluator fills.
  TCompiled having = Compile(*catalog, u"SELECT it FROM AllTypes GROUP BY it HAVING SUM(de) > 1", TTestEntry::Query);
  ASSERT_EQ(having.Error, "");
  EXPECT_EQ(ColumnNames(having.Root()), (std::vector<std::string>{"it", "~SUM of de"}));
  EXPECT_EQ(having.Root()->Argument(QueryArgHaving)->LeftToken()->SourceToken(), SelectColumn(having.Root(), 1));
}

TEST(QueryValidation, AggregatesGetCompanionColumns) {
  auto catalog = TTestCatalog::Standard();
  TCompiled compiled =
      Compile(*catalog, u"SELECT AVG(de), SUM(de), STDDEV(fl), it + COUNT(*) FROM AllTypes GROUP BY it",
              TTestEntry::Query);
  ASSERT_EQ(compiled.Error, "");
  // AVG finds SUM(de) among the items and adds COUNT(de); STDDEV adds all
  // three; the COUNT inside a larger expression becomes a column of its own.
  EXPECT_EQ(ColumnNames(compiled.Root()),
            (std::vector<std::string>{"AVG of de", "SUM of de", "STDDEV of fl", "Expression", "~it", "~COUNT of de",
                                      "~SUM of fl", "~SUM SQUARES of fl", "~COUNT of fl", "~COUNT of ALL"}));
  const TWYVExprToken* average = SelectColumn(compiled.Root(), 0)->Argument(SelectColumnArgExpr);
  ASSERT_EQ(average->NumArguments(), 3);
  EXPECT_EQ(average->Argument(1)->SourceToken(), SelectColumn(compiled.Root(), 1));
  EXPECT_EQ(average->Argument(2)->SourceToken(), SelectColumn(compiled.Root(), 5));
  EXPECT_EQ(SelectColumn(compiled.Root(), 2)->Argument(SelectColumnArgExpr)->NumArguments(), 4);
  const TWYVExprToken* sum = SelectColumn(compiled.Root(), 3)->Argument(SelectColumnArgExpr);
  EXPECT_EQ(sum->LeftToken()->SourceToken(), SelectColumn(compiled.Root(), 4));
  EXPECT_EQ(sum->RightToken()->SourceToken(), SelectColumn(compiled.Root(), 9));
}

// Each pair differs only where a loose match would see them equal: the
// ORDER BY (or HAVING) expression binds to the select column it repeats.
TEST(QueryValidation, EqualLookingExpressionsBindToTheirOwnColumn) {
  auto catalog = TTestCatalog::Standard();
  const std::pair<const char16_t*, int32_t> cases[] = {
      {u"SELECT 'a', 'A' FROM AllTypes ORDER BY 'A'", 1},
      {u"SELECT 'A', 'a' FROM AllTypes ORDER BY 'A'", 0},
      {u"SELECT INTERVAL '1' DAY, INTERVAL '1' HOUR FROM AllTypes ORDER BY INTERVAL '1' HOUR", 1},
      {u"SELECT CAST(it AS INTEGER), CAST(it AS VARCHAR(5)) FROM AllTypes ORDER BY CAST(it AS VARCHAR(5))", 1},
      {u"SELECT CAST(vc AS VARCHAR(5)), CAST(vc AS VARCHAR(6)) FROM AllTypes ORDER BY CAST(vc AS VARCHAR(6))", 1},
      {u"SELECT COUNT(DISTINCT it), COUNT(it) FROM AllTypes HAVING COUNT(it) > 1", 1},
      {u"SELECT COUNT(it), COUNT(DISTINCT it) FROM AllTypes HAVING COUNT(DISTINCT it) > 1", 1},
  };
  for (const auto& [text, column] : cases) {
    TCompiled compiled = Compile(*catalog, text, TTestEntry::Query);
    ASSERT_EQ(compiled.Error, "") << ToUtf8(text);
    const TWYVExprToken* bound;
    if (const TWYVExprToken* having = compiled.Root()->OptionalArgument(QueryArgHaving)) {
      bound = having->LeftToken();
    } else {
      bound = compiled.Root()->Argument(QueryArgOrderBy)->Argument(0)->Argument(0);
    }
    EXPECT_EQ(bound->TokenType(), ttSELECTCOLUMNREF) << ToUtf8(text);
    EXPECT_EQ(bound->SourceToken(), SelectColumn(compiled.Root(), column)) << ToUtf8(text);
    // No hidden column was needed.
    EXPECT_EQ(compiled.Root()->Argument(QueryArgSelectList)->NumArguments(), 2) << ToUtf8(text);
  }
}

TEST(QueryValidation, ParametersAndArrayElementsMatchOnlyThemselves) {
  TWYVExprToken parameterA;
  TWYVExprToken parameterB;
  const auto question = [](TWYVExprToken* Parameter) {
    auto* token = new TWYVExprToken;
    token->SetTokenType(ttDYNPARAMREF);
    token->SetSourceToken(Parameter);
    return token;
  };
  TWYVExprToken* a = question(&parameterA);
  TWYVExprToken* b = question(&parameterB);
  EXPECT_TRUE(TWYVExprValidater::ExpressionsMatch(a, a));
  EXPECT_FALSE(TWYVExprValidater::ExpressionsMatch(a, b));
  FreeTokenTree(a);
  FreeTokenTree(b);
  TWYVExprToken array;
  const auto element = [&](std::u16string_view Index) {
    auto* token = new TWYVExprToken;
    token->SetTokenType(ttARRAYELEMENTREF);
    token->SetSourceToken(&array);
    auto* clause = new TWYVExprToken;
    clause->SetTokenType(ttCLAUSE);
    auto* constant = new TWYVExprToken;
    constant->SetTokenType(ttCONST);
    constant->SetDataType(tcInteger);
    constant->SetTokenConstant(Index);
    clause->AddArgument(constant);
    token->AddArgument(clause);
    return token;
  };
  TWYVExprToken* first = element(u"1");
  TWYVExprToken* second = element(u"2");
  TWYVExprToken* again = element(u"1");
  EXPECT_FALSE(TWYVExprValidater::ExpressionsMatch(first, second));
  EXPECT_TRUE(TWYVExprValidater::ExpressionsMatch(first, again));
  FreeTokenTree(first);
  FreeTokenTree(second);
  FreeTokenTree(again);
}

TEST(QueryValidation, ParametersStandInTheOrderOfTheText) {
  auto catalog = TTestCatalog::Standard();
  // FROM is validated first, so its parameter has the first number.
  TCompiled compiled = Compile(*catalog,
                               u"SELECT (SELECT id FROM Orders WHERE id = ?) FROM AllTypes a INNER JOIN Orders o ON "
                               u"a.it = o.id AND o.cust = ? WHERE a.si = ? RANGE ? TO 20",
                               TTestEntry::Query);
  ASSERT_EQ(compiled.Error, "");
  EXPECT_EQ(ParameterNames(compiled.Root()), (std::vector<std::string>{"Parameter2<6/0", "Parameter1<1/0",
                                                                       "Parameter3<5/0", "Parameter4<6/0"}));
  compiled.Expr->Unlock();

  TTestCatalogExpr into(*catalog, TTestEntry::Query, Options | ParseOptionBit(poAllowInto));
  into.SetExpression(u"SELECT it, vc INTO ?, ? FROM AllTypes WHERE si = ?");
  ASSERT_NO_THROW(into.Compile());
  EXPECT_EQ(ParameterNames(into.Tokens()),
            (std::vector<std::string>{"Parameter1>6/0", "Parameter2>1/0", "Parameter3<5/0"}));
  into.Unlock();
  TTestCatalogExpr wrong(*catalog, TTestEntry::Query, Options | ParseOptionBit(poAllowInto));
  wrong.SetExpression(u"SELECT it, vc INTO ? FROM AllTypes");
  const TRaised Error = RaisedBy([&] { wrong.Compile(); });
  EXPECT_NE(Error.Code, 0);
  EXPECT_EQ(InnerText(Error.Message),
            "Invalid expression ? found, the number of SELECT column must match the number of INTO clause "
            "parameters");
  EXPECT_EQ(catalog->OpenReads, 0);
  EXPECT_EQ(catalog->Validater().ParamOperator(), toINPUT);
}

TEST(QueryValidation, SetOperationsAndInSubqueries) {
  auto catalog = TTestCatalog::Standard();
  RunCases(*catalog,
           {
               {u"SELECT it, vc FROM AllTypes UNION SELECT id FROM Orders",
                "error: Invalid expression \"id\" found, column counts do not match"},
               {u"SELECT bl FROM AllTypes UNION SELECT bl FROM AllTypes",
                "error: Invalid expression \"bl\" found, BLOB expressions not allowed"},
               {u"SELECT bl FROM AllTypes UNION ALL SELECT bl FROM AllTypes",
                "SELECT ALL \"bl\" AS \"bl\" FROM \"AllTypes\" UNION ALL SELECT ALL \"bl\" AS \"bl\" FROM "
                "\"AllTypes\""},
               {u"SELECT it FROM AllTypes UNION SELECT da FROM AllTypes",
                "error: Expected NULL, SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval Month, "
                "Interval Day, Interval Hour, Interval Minute, Interval Second, or Interval MSecond expression but "
                "instead found \"da\""},
               // IN reads its subquery in order.
               {u"SELECT it FROM AllTypes WHERE it IN (SELECT id FROM Orders)",
                "SELECT ALL \"it\" AS \"it\" FROM \"AllTypes\" WHERE \"it\" IN (SELECT ALL \"id\" AS \"id\" "
                "FROM \"Orders\" ORDER BY \"id\")"},
           });
  // The chain's ORDER BY binds to each member's own columns.
  TCompiled chain = Compile(*catalog, u"SELECT si, vc FROM AllTypes UNION SELECT id, cust FROM Orders ORDER BY it",
                            TTestEntry::Query);
  ASSERT_EQ(chain.Error, "");
  const TWYVExprToken* member = chain.Root()->Argument(QueryArgNextQuery);
  EXPECT_EQ(ColumnNames(member), (std::vector<std::string>{"id", "cust", "~it"}));
  EXPECT_EQ(ColumnNames(chain.Root()), (std::vector<std::string>{"si", "vc", "~it"}));
  // Each hidden "it" reads its own query's table.
  EXPECT_EQ(SelectColumn(member, 2)->Argument(SelectColumnArgExpr)->SourceToken(),
            member->Argument(QueryArgFrom)->Argument(0));
  EXPECT_EQ(SelectColumn(chain.Root(), 2)->Argument(SelectColumnArgExpr)->SourceToken(),
            chain.Root()->Argument(QueryArgFrom)->Argument(0));
  // A member column that is the ORDER BY computation needs no hidden one,
  // nor does a name of the head's columns.
  TCompiled same = Compile(*catalog, u"SELECT si, bi FROM AllTypes UNION SELECT id, it FROM Orders ORDER BY it",
                           TTestEntry::Query);
  ASSERT_EQ(same.Error, "");
  EXPECT_EQ(ColumnNames(same.Root()->Argument(QueryArgNextQuery)), (std::vector<std::string>{"id", "it"}));
  TCompiled computed = Compile(
      *catalog, u"SELECT si, vc FROM AllTypes UNION SELECT id + 1, cust FROM Orders ORDER BY id + 1", TTestEntry::Query);
  ASSERT_EQ(computed.Error, "");
  EXPECT_EQ(ColumnNames(computed.Root()->Argument(QueryArgNextQuery)),
            (std::vector<std::string>{"Expression", "cust"}));
  TCompiled headName = Compile(*catalog, u"SELECT si, vc FROM AllTypes UNION SELECT id, cust FROM Orders ORDER BY vc",
                               TTestEntry::Query);
  ASSERT_EQ(headName.Error, "");
  EXPECT_EQ(ColumnNames(headName.Root()->Argument(QueryArgNextQuery)), (std::vector<std::string>{"id", "cust"}));
  // The widest type of the members.
  TCompiled widened =
      Compile(*catalog, u"SELECT si, vc FROM AllTypes UNION SELECT bi, vc20 FROM AllTypes", TTestEntry::Query);
  ASSERT_EQ(widened.Error, "");
  EXPECT_EQ(TypeOf(SelectColumn(widened.Root(), 0)), std::to_string(tcBigInt) + "/0");
  EXPECT_EQ(SelectColumn(widened.Root(), 1)->Length(), 20);
}

// A RANGE bound or a threshold must be a constant (or a parameter); one
// written as a subquery is refused after the subquery read its tables, and
// those reads end with the failed compile.
TEST(QueryValidation, OptionValuesThatAreSubqueriesEndTheirReads) {
  auto catalog = TTestCatalog::Standard();
  RunCases(*catalog,
           {
               {u"SELECT 1 FROM AllTypes RANGE SELECT de FROM AllTypes",
                "error: Expected constant value expression but instead found SELECT ALL \"de\" AS \"de\" FROM "
                "\"AllTypes\""},
               {u"SELECT 1 FROM AllTypes RANGE 1 TO SELECT id FROM Orders",
                "error: Expected constant value expression but instead found SELECT ALL \"id\" AS \"id\" FROM "
                "\"Orders\""},
               {u"SELECT 1 FROM AllTypes JOININDEXTHRESHHOLD SELECT id FROM Orders",
                "error: Expected constant value expression but instead found SELECT ALL \"id\" AS \"id\" FROM "
                "\"Orders\""},
               // The read of a table begins before it is looked up.
               {u"SELECT 1 FROM AllTypes RANGE SELECT de FROM AlT", "error: The table AlT does not exist"},
           });
}

TEST(QueryValidation, GroupAndOrderListsHoldAtMost256Items) {
  auto catalog = TTestCatalog::Standard();
  const auto list = [](int32_t Count) {
    std::u16string items = u"it";
    for (int32_t i = 1; i < Count; ++i) items += u", it + " + IntegerToString(i);
    return items;
  };
  EXPECT_EQ(ValidationOutcome(*catalog, u"SELECT it FROM AllTypes GROUP BY " + list(256)).substr(0, 6), "SELECT");
  EXPECT_EQ(ValidationOutcome(*catalog, u"SELECT it FROM AllTypes GROUP BY " + list(257)),
            "error: Invalid expression \"it\" found, the maximum number of GROUP BY columns (256) exceeded");
  EXPECT_EQ(ValidationOutcome(*catalog, u"SELECT it FROM AllTypes ORDER BY " + list(256)).substr(0, 6), "SELECT");
  EXPECT_EQ(ValidationOutcome(*catalog, u"SELECT it FROM AllTypes ORDER BY " + list(257)),
            "error: Invalid expression \"it\" found, the maximum number of ORDER BY columns (256) exceeded");
  EXPECT_EQ(catalog->OpenReads, 0);
}

// (a AND o) AND (a AND o) ... nested Levels deep: 2^Levels conditions,
// every AND relating the two tables, half of the conditions on each.
std::u16string AndTree(int32_t Levels, bool First = true) {
  if (Levels == 0) return First ? u"a.it = 1" : u"o.id = 1";
  return u"(" + AndTree(Levels - 1, true) + u" AND " + AndTree(Levels - 1, false) + u")";
}

TEST(QueryValidation, AChainOfConditionsDeeperThanAParseIsRefused) {
  auto catalog = TTestCatalog::Standard();
  const std::u16string query = u"SELECT a.it FROM AllTypes a, Orders o WHERE ";
  // 512 conditions on each table fold into chains the parser would accept;
  // 1,024 do not.
  EXPECT_EQ(ValidationOutcome(*catalog, query + AndTree(10)).substr(0, 6), "SELECT");
  EXPECT_EQ(ValidationOutcome(*catalog, query + AndTree(11)),
            "error: Invalid expression \"a\".\"it\" found, expression nested too deeply");
  EXPECT_EQ(catalog->OpenReads, 0);
}

// Queries over the test catalog, outer joins among them.
const char16_t* const QueryCorpus[] = {
    u"SELECT it, vc FROM AllTypes",
    u"SELECT * FROM Orders WHERE id > 5 ORDER BY cust DESC",
    u"SELECT a.it, o.cust FROM AllTypes a, Orders o WHERE a.it = o.id AND o.amount > 10",
    u"SELECT a.it FROM AllTypes a RIGHT OUTER JOIN Orders o ON a.it = o.id",
    u"SELECT a.it FROM AllTypes a LEFT OUTER JOIN Orders o ON a.it = o.id AND o.cust = 'x' WHERE a.si = 2",
    u"SELECT a.it FROM AllTypes a LEFT OUTER JOIN Orders o ON a.it = o.id WHERE o.amount > 1",
    u"SELECT a.it FROM AllTypes a LEFT OUTER JOIN Orders o ON o.id = 1",
    u"SELECT a.it FROM AllTypes a INNER JOIN Orders o ON a.it = o.id INNER JOIN Other.Remote r ON o.id = r.id",
    u"SELECT a.it FROM AllTypes a INNER JOIN Orders o ON a.it = o.id LEFT OUTER JOIN Other.Remote r ON o.id = r.id",
    (u"SELECT a.it FROM AllTypes a RIGHT OUTER JOIN Orders o ON a.it = o.id RIGHT OUTER JOIN Other.Remote r ON "
     u"o.id = r.id"),
    u"SELECT it, COUNT(*), SUM(de) FROM AllTypes GROUP BY it HAVING SUM(de) > 2 ORDER BY it",
    u"SELECT it, AVG(de), STDDEV(fl) FROM AllTypes GROUP BY it",
    u"SELECT it + 1 AS x FROM AllTypes ORDER BY x, vc",
    u"SELECT it FROM AllTypes WHERE it IN (SELECT id FROM Orders WHERE Orders.it = AllTypes.si)",
    u"SELECT it FROM AllTypes WHERE NOT (it = 1 OR si = 2) AND bo",
    u"SELECT x.id FROM (SELECT id FROM Orders WHERE amount > 3) x WHERE x.id > 1",
    u"SELECT it, vc FROM AllTypes UNION SELECT id, cust FROM Orders ORDER BY vc",
    u"SELECT DISTINCT vc FROM AllTypes WHERE vc LIKE 'a%' ORDER BY vc",
    u"SELECT it FROM AllTypes WHERE it BETWEEN 1 AND 5 AND si IS NULL RANGE 1 TO 10",
    u"SELECT it FROM AllTypes WHERE it = ? AND vc = ?",
    u"SELECT vc FROM AllTypes GROUP BY vc ORDER BY vc COLLATE UNI_CI",
    u"SELECT o.cust, COUNT(*) FROM Orders o INNER JOIN AllTypes a ON o.id = a.it WHERE a.bo GROUP BY o.cust",
};

TEST(QueryValidation, ValidatedTreesSurviveTheBuilderRoundTrip) {
  auto catalog = TTestCatalog::Standard();
  for (const char16_t* text : QueryCorpus) {
    TCompiled first = Compile(*catalog, text, TTestEntry::Query);
    ASSERT_EQ(first.Error, "") << ToUtf8(text);
    const std::u16string built = first.Expr->Build(nullptr, false, false, false);
    TCompiled second = Compile(*catalog, built, TTestEntry::Query);
    ASSERT_EQ(second.Error, "") << ToUtf8(built);
    EXPECT_TRUE(TWYVExprToken::CompareTokenTrees(first.Root(), second.Root())) << ToUtf8(text) << "\n" << ToUtf8(built);
    EXPECT_EQ(ToUtf8(second.Expr->Build(nullptr, false, false, false)), ToUtf8(built));
    first.Expr->Unlock();
    second.Expr->Unlock();
    EXPECT_EQ(catalog->OpenReads, 0) << ToUtf8(text);
  }
}

TEST(QueryValidation, TheDeepestAcceptedQueryValidatesOnASmallStack) {
  auto catalog = TTestCatalog::Standard();
  // Subqueries nested as deep as the parser takes them.
  const auto nested = [](int32_t Depth) {
    std::u16string text;
    for (int32_t i = 0; i < Depth; ++i) text += u"SELECT it FROM AllTypes WHERE it IN (";
    text += u"SELECT it FROM AllTypes";
    text += std::u16string(size_t(Depth), u')');
    return text;
  };
  int32_t depth = 1;
  std::string error;
  // The deepest nesting that parses: below it every compile passes.
  for (int32_t step = 512; step > 0; step /= 2) {
    TTestCatalogExpr probe(*catalog, TTestEntry::Query, Options);
    probe.SetExpression(nested(depth + step));
    catalog->Parser().Initialize(&probe);
    try {
      TWYVTokenTreeOwner tree(catalog->Parser().ParseQuery(Options));
      depth += step;
    } catch (const EWYVException&) {
    }
  }
  ASSERT_GT(depth, 100);
  ASSERT_TRUE(platform::RunWithStackSize(1024 * 1024 * StackFactor, [&] {
    TCompiled compiled = Compile(*catalog, nested(depth), TTestEntry::Query);
    error = compiled.Error;
    if (compiled.Error.empty()) compiled.Expr->Unlock();
  }));
  EXPECT_EQ(error, "");
  EXPECT_EQ(catalog->OpenReads, 0);
}

}  // namespace
}  // namespace wyv
