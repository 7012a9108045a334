// Filter normalisation, linked columns, renaming in stored text and the
// optimiser's marks, order and costs, over the in-memory test catalog.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>

#include "engine/foundation/wyverror.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/sql/wyvtokentree.h"
#include "tests/sql/validatertestsupport.h"
#include "tests/support/errors.h"

namespace wyv {
namespace {

using validatertest::Compile;
using validatertest::TCompiled;
using validatertest::TTestCatalog;
using validatertest::TTestCatalogExpr;
using validatertest::TTestEntry;

// The optimiser's steps, reachable one by one.
class TStepExpr : public TTestCatalogExpr {
 public:
  using TTestCatalogExpr::TTestCatalogExpr;
  using TWYVCompiledExpr::MarkConditions;
  using TWYVCompiledExpr::RevertCostlyIndexScans;
};

// Makes an expression for one filter over one table and compiles it, but leaves Optimize or the
// single steps to the caller, so a test can look at the tree in between. Table, text and cost
// settings go in before Compile. Nothing is caught here: an error thrown while compiling ends the
// test that asked for it.
std::unique_ptr<TStepExpr> CompileFilter(TTestCatalog& Catalog, std::u16string_view Table, std::u16string_view Text,
                                         bool Costs = false, double Threshold = 0) {
  auto expr = std::make_unique<TStepExpr>(Catalog, TTestEntry::Expr, validatertest::Options);
  expr->SetFilterTable(Table);
  expr->SetExpression(Text);
  expr->SetCostOptimization(Costs);
  expr->SetNoIndexThreshhold(Threshold);
  expr->Compile();
  return expr;
}

// Writes the text anew from the tree, so it shows swapped sides, removed NOTs and exchanged
// conditions. Expression() gives the stored text instead, which keeps the order it was written in.
std::string BuiltText(TWYVCompiledExpr& Expr) { return ToUtf8(Expr.Build(nullptr, false, false, false)); }

// ---- Normalize ---------------------------------------------------------------------------------

TEST(FilterNormalize, RewritesComparisonsForCaseAndPrefixMatching) {
  auto catalog = TTestCatalog::Standard();
  struct Case {
    const char16_t* Filter;
    bool CaseInsensitive;
    bool NoPartial;
    const char* Normalized;
  };
  // A constant on the left changes places with the column and the operator is mirrored: 5 < it
  // becomes it > 5. A trailing star after plain text is cut off, 'Smi*' to 'Smi', unless NoPartial
  // is set, when it stays part of the text. Stars alone match whatever is not null. NOT disappears
  // into its operand, so AND turns into OR, > into <= and = into <>, while the parentheses of the
  // source remain.
  const Case cases[] = {
      {u"vc = 'Smi*'", true, false, R"("vc" = 'Smi')"},
      {u"'abc' = vc", true, false, R"("vc" = 'abc')"},
      {u"5 < it", false, false, R"("it" > 5)"},
      {u"vc = 'Smi*'", true, true, R"("vc" = 'Smi*')"},
      {u"vc = '*'", true, false, R"("vc" IS NOT NULL)"},
      {u"vc = '***'", false, false, R"("vc" IS NOT NULL)"},
      // Not equal to "anything": IS NULL, as NOT (vc = '*') gives.
      {u"vc <> '*'", true, false, R"("vc" IS NULL)"},
      {u"NOT (vc = '*')", true, false, R"(("vc" IS NULL))"},
      {u"NOT (it > 5 AND vc = 'x')", true, false, R"(("it" <= 5 OR "vc" <> 'x'))"},
      // A wildcard inside the text is no prefix pattern; > is not rewritten.
      {u"vc = 'S*m*'", true, false, R"("vc" = 'S*m*')"},
      {u"vc > 'Smi*'", true, false, R"("vc" > 'Smi*')"},
      // Columns on both sides are left as they are.
      {u"vc = vc20", true, false, R"("vc" = "vc20")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.Filter));
    TCompiled compiled = Compile(*catalog, c.Filter);
    // ASSERT leaves the whole test and not just this row: without a tree there is nothing to
    // normalise.
    ASSERT_EQ(compiled.Error, "");
    compiled.Expr->Normalize(c.CaseInsensitive, c.NoPartial);
    EXPECT_EQ(BuiltText(*compiled.Expr), c.Normalized);
  }
}

TEST(FilterNormalize, PrefixLengthCaseFlagAndNullConstant) {
  auto catalog = TTestCatalog::Standard();
  TCompiled prefix = Compile(*catalog, u"'Smi*' = vc");
  prefix.Expr->Normalize(true, false);
  TWYVExprToken* root = prefix.Root();
  // Four characters less the star leave 3, and the comparison carries that number. The constant
  // itself holds just Smi, so without the length the node would look the same as a plain vc =
  // 'Smi'.
  EXPECT_EQ(root->PartialLength(), 3);
  EXPECT_TRUE(root->LeftToken()->IgnoreCase());
  EXPECT_EQ(root->RightToken()->TokenConstant(), u"Smi");

  TCompiled sensitive = Compile(*catalog, u"vc = 'Smi*'");
  sensitive.Expr->Normalize(false, false);
  EXPECT_FALSE(sensitive.Root()->LeftToken()->IgnoreCase());
  // A column that is case-insensitive by its collation stays so.
  TCompiled ci = Compile(*catalog, u"vc20 = 'x'");
  ci.Expr->Normalize(false, false);
  EXPECT_TRUE(ci.Root()->LeftToken()->IgnoreCase());

  TCompiled any = Compile(*catalog, u"vc = '*'");
  any.Expr->Normalize(true, false);
  root = any.Root();
  // An extended node keeps its operands in the argument list and leaves the left and right links
  // empty. A walk that follows both kinds of link, such as the one in
  // SwitchesBetweenTargetAndLinkedRows, so meets each operand once.
  ASSERT_EQ(root->TokenType(), ttEXTBINARY);
  EXPECT_EQ(root->TokenOperator(), toISNOTNULL);
  EXPECT_EQ(root->LeftToken(), nullptr);
  EXPECT_EQ(root->RightToken(), nullptr);
  ASSERT_EQ(root->NumArguments(), 2);
  EXPECT_EQ(root->Argument(0)->Name(), u"vc");
  EXPECT_TRUE(root->Argument(1)->NullConstant());
  EXPECT_EQ(root->Argument(0)->UpperToken(), root);

  // LIKE and BETWEEN are extended nodes too, so the case flag is looked for on Argument(0) and not
  // on LeftToken.
  TCompiled like = Compile(*catalog, u"vc LIKE 'a%' OR NOT (ch BETWEEN 'a' AND 'b')");
  like.Expr->Normalize(true, false);
  root = like.Root();
  EXPECT_EQ(BuiltText(*like.Expr), R"("vc" LIKE 'a%' OR ("ch" NOT BETWEEN 'a' AND 'b'))");
  EXPECT_TRUE(root->LeftToken()->Argument(0)->IgnoreCase());
  EXPECT_TRUE(root->RightToken()->Argument(0)->IgnoreCase());
}

// Without a tree the three calls return quietly: they neither throw nor compile on their own, so
// Tokens stays null although a text is set. RenameSymbols differs, it compiles first.
TEST(FilterNormalize, NothingHappensWhenNotCompiled) {
  auto catalog = TTestCatalog::Standard();
  TTestCatalogExpr expr(*catalog, TTestEntry::Expr, validatertest::Options);
  expr.SetFilterTable(u"AllTypes");
  expr.SetExpression(u"vc = '*'");
  expr.Normalize(true, false);
  expr.SetupLinkedColumns(nullptr);
  expr.Optimize();
  EXPECT_FALSE(expr.Compiled());
  EXPECT_EQ(expr.Tokens(), nullptr);
}

// ---- SetupLinkedColumns --------------------------------------------------------------------------

TEST(FilterLinkedColumns, SwitchesBetweenTargetAndLinkedRows) {
  auto catalog = TTestCatalog::Standard();
  TCompiled compiled = Compile(*catalog, u"it = 5 AND (vc = 'x' OR UPPER(ch) = 'Y') AND NOT bo");
  ASSERT_EQ(compiled.Error, "");
  // Two tokens on the stack play the table references, and the columns will point at them as their
  // source. They are declared after compiled and so are destroyed before it, which is why the
  // links are cleared at the end.
  TWYVExprToken target;
  TWYVExprToken other;
  target.SetTokenType(ttTABLEREF);
  other.SetTokenType(ttTABLEREF);
  std::vector<TWYVExprToken*> columns;
  // Depth first with an explicit stack. The right child is pushed after the left and so popped
  // first, which collects the columns from right to left: bo, ch, vc, it. The expected strings
  // below depend on that order.
  std::vector<TWYVExprToken*> stack{compiled.Root()};
  while (!stack.empty()) {
    TWYVExprToken* token = stack.back();
    stack.pop_back();
    if (token->TokenType() == ttCOLUMNREF) columns.push_back(token);
    if (token->LeftToken()) stack.push_back(token->LeftToken());
    if (token->RightToken()) stack.push_back(token->RightToken());
    for (TWYVExprToken* argument : token->ArgumentTokens())
      if (argument) stack.push_back(argument);
  }
  ASSERT_EQ(columns.size(), 4u);
  // "it" belongs to the target; the others to a linked table.
  for (TWYVExprToken* column : columns) column->SetSourceToken(column->Name() == u"it" ? &target : &other);

  const auto types = [&] {
    std::string text;
    for (TWYVExprToken* column : columns)
      text += ToUtf8(column->Name()) + (column->TokenType() == ttLINKEDCOLUMNREF ? "+ " : " ");
    return text;
  };
  const std::string plain = types();
  EXPECT_EQ(plain, "bo ch vc it ");
  compiled.Expr->SetupLinkedColumns(&target);
  EXPECT_EQ(types(), "bo+ ch+ vc+ it ");
  // Each call works from the source links and not from the last result: the three columns marked
  // before turn plain again and "it" is marked instead. A null table turns all four plain.
  compiled.Expr->SetupLinkedColumns(&other);
  EXPECT_EQ(types(), "bo ch vc it+ ");
  compiled.Expr->SetupLinkedColumns(nullptr);
  EXPECT_EQ(types(), plain);
  for (TWYVExprToken* column : columns) column->SetSourceToken(nullptr);
}

// ---- RenameSymbols -------------------------------------------------------------------------------

std::unique_ptr<TTestCatalog> RenameCatalog() {
  // Columns renamed into one another share their type: Name, N and the long name are characters of
  // length 30, the others used are integers. So a renamed text still compiles and its tree can
  // match. The names differ in what renaming has to cope with: shorter, longer, blanks, a double
  // quote inside.
  auto catalog = std::make_unique<TTestCatalog>();
  const std::vector<testcatalog::TTestColumn> columns = {
      {u"Name", tcCharacter, 0, 30}, {u"N", tcCharacter, 0, 30},      {u"A Much Longer Name", tcCharacter, 0, 30},
      {u"My Col", tcInteger},        {u"C", tcInteger},               {u"He\"re", tcInteger},
      {u"x", tcInteger},             {u"bo", tcBoolean},
  };
  catalog->AddTable(u"Main", u"T", columns);
  catalog->AddTable(u"Main", u"U", columns);
  catalog->AddFunction(u"Main", {u"Twice", {{u"x", tcInteger}}, {u"Result", tcInteger}});
  catalog->AddFunction(u"Main", {u"Thrice", {{u"x", tcInteger}}, {u"Result", tcInteger}});
  return catalog;
}

// Each row goes through two expressions. The first compiles by itself inside RenameSymbols and
// changes its stored text and its tree together; the second compiles the new text from nothing.
// Equal trees mean that the two changes agree.
TEST(FilterRename, RenamesEveryReferenceAsWrittenAndTheTextCompilesToTheTree) {
  auto catalog = RenameCatalog();
  struct Case {
    TTestEntry Entry;
    TWYVTokenType Type;
    const char16_t* Text;
    const char16_t* OldName;
    const char16_t* NewName;
    const char16_t* Renamed;
  };
  // The old name is matched ignoring case, so NAME finds Name and name. A column name goes in with
  // double quotes, and a quote within it is doubled; a function name goes in bare. In the first
  // row 4 characters become 20 at three places, so each replacement moves what follows by 16 and
  // the text grows by 48. String literals, comments and blanks around the dot stay.
  const Case cases[] = {
      // Three references, one qualified with blanks around the dot; longer.
      {TTestEntry::Query, ttCOLUMNREF, u"SELECT Name FROM T WHERE T . Name = 'a' AND name > 'b'", u"NAME",
       u"A Much Longer Name",
       u"SELECT \"A Much Longer Name\" FROM T WHERE T . \"A Much Longer Name\" = 'a' AND \"A Much Longer Name\" > 'b'"},
      // Shorter, with a comment between qualifier and name.
      {TTestEntry::Query, ttCOLUMNREF, u"SELECT T./*c*/Name, Name || 'Name' FROM T", u"Name", u"N",
       u"SELECT T./*c*/\"N\", \"N\" || 'Name' FROM T"},
      // A quoted name, and a new name holding a double quote.
      {TTestEntry::Expr, ttCOLUMNREF, u"\"My Col\" + 1 = 2 OR \"my col\" IS NULL", u"My Col", u"He\"re",
       u"\"He\"\"re\" + 1 = 2 OR \"He\"\"re\" IS NULL"},
      // The operand of a simple CASE is copied for every WHEN: one text.
      {TTestEntry::Query, ttCOLUMNREF, u"SELECT CASE x WHEN 1 THEN 'a' WHEN 2 THEN 'b' ELSE 'c' END FROM T", u"x", u"C",
       u"SELECT CASE \"C\" WHEN 1 THEN 'a' WHEN 2 THEN 'b' ELSE 'c' END FROM T"},
      // Aggregates and grouping share references with hidden companions.
      {TTestEntry::Query, ttCOLUMNREF, u"SELECT x, COUNT(*) FROM T GROUP BY x ORDER BY x", u"x", u"C",
       u"SELECT \"C\", COUNT(*) FROM T GROUP BY \"C\" ORDER BY \"C\""},
      // An alias keeps its name; ORDER BY the column follows it.
      {TTestEntry::Query, ttCOLUMNREF, u"SELECT x AS y FROM T GROUP BY y ORDER BY x", u"x", u"C",
       u"SELECT \"C\" AS y FROM T GROUP BY y ORDER BY \"C\""},
      // Functions: bare names, never quoted.
      {TTestEntry::Query, ttFUNCREF, u"SELECT Twice(x), twice (Twice(1)) FROM T", u"twice", u"Thrice",
       u"SELECT Thrice(x), Thrice (Thrice(1)) FROM T"},
      // A column of that name is no function.
      {TTestEntry::Query, ttCOLUMNREF, u"SELECT Twice(x) FROM T", u"Twice", u"C", u"SELECT Twice(x) FROM T"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.Text));
    auto expr = std::make_unique<TTestCatalogExpr>(*catalog, c.Entry, validatertest::Options);
    expr->SetFilterTable(u"T");
    expr->SetExpression(c.Text);
    expr->RenameSymbols(c.Type, c.OldName, c.NewName);
    EXPECT_TRUE(expr->Compiled());
    EXPECT_EQ(ToUtf8(expr->Expression()), ToUtf8(c.Renamed));
    EXPECT_EQ(expr->ExpressionLength(), int32_t(expr->Expression().size()));
    // The new text compiles to the renamed tree.
    auto again = std::make_unique<TTestCatalogExpr>(*catalog, c.Entry, validatertest::Options);
    again->SetFilterTable(u"T");
    again->SetExpression(expr->Expression());
    ASSERT_NO_THROW(again->Compile());
    EXPECT_TRUE(TWYVExprToken::CompareTokenTrees(expr->Tokens(), again->Tokens()));
    again->Unlock();
    expr->Unlock();
  }
}

TEST(FilterRename, SwappedComparisonsAndRepeatedRenames) {
  auto catalog = RenameCatalog();
  TTestCatalogExpr expr(*catalog, TTestEntry::Expr, validatertest::Options);
  expr.SetFilterTable(u"T");
  expr.SetExpression(u"'a' < Name AND 5 = x AND x <> 7 + x");
  expr.Compile();
  // Normalising moves the columns left: tree order is no longer text order.
  expr.Normalize(false, false);
  // Counting from 0, Name stands at 6 and the three x at 19, 25 and 34. Name grows from 4 to 20
  // characters, quotes included, so the three move to 35, 41 and 50, and the next rename has to
  // find them there.
  expr.RenameSymbols(ttCOLUMNREF, u"Name", u"A Much Longer Name");
  EXPECT_EQ(ToUtf8(expr.Expression()), "'a' < \"A Much Longer Name\" AND 5 = x AND x <> 7 + x");
  // The positions followed the text, so a second rename on the same tree
  // lands right too.
  expr.RenameSymbols(ttCOLUMNREF, u"x", u"C");
  EXPECT_EQ(ToUtf8(expr.Expression()), "'a' < \"A Much Longer Name\" AND 5 = \"C\" AND \"C\" <> 7 + \"C\"");
  expr.RenameSymbols(ttCOLUMNREF, u"A Much Longer Name", u"N");
  EXPECT_EQ(ToUtf8(expr.Expression()), "'a' < \"N\" AND 5 = \"C\" AND \"C\" <> 7 + \"C\"");
  // The tree still has its columns on the left, while the stored text kept 'a' < and 5 = as
  // written. The third condition has a column on both sides and was not turned.
  EXPECT_EQ(BuiltText(expr), R"("N" > 'a' AND "C" = 5 AND "C" <> 7 + "C")");
}

TEST(FilterRename, RowVariableColumnsOfATrigger) {
  auto catalog = RenameCatalog();
  TTestCatalogExpr expr(*catalog, TTestEntry::Expr, validatertest::Options);
  expr.SetTriggerTable(u"T");
  expr.SetExpression(u"NewRow.x > OldRow . \"X\" AND NewRow.Name = 'x'");
  // Only the part after the dot is replaced. The quoted capital X matches x, while the literal 'x'
  // at the end is no reference and is left.
  expr.RenameSymbols(ttROWCOLUMNREF, u"x", u"C");
  EXPECT_EQ(ToUtf8(expr.Expression()), "NewRow.\"C\" > OldRow . \"C\" AND NewRow.Name = 'x'");
  TTestCatalogExpr again(*catalog, TTestEntry::Expr, validatertest::Options);
  again.SetTriggerTable(u"T");
  again.SetExpression(expr.Expression());
  again.Compile();
  EXPECT_TRUE(TWYVExprToken::CompareTokenTrees(expr.Tokens(), again.Tokens()));
  // A plain column rename leaves row-variable columns alone.
  expr.RenameSymbols(ttCOLUMNREF, u"Name", u"N");
  EXPECT_EQ(ToUtf8(expr.Expression()), "NewRow.\"C\" > OldRow . \"C\" AND NewRow.Name = 'x'");
}

TEST(FilterRename, RefusesBadFunctionNamesAndKeepsTextOnCompileErrors) {
  auto catalog = RenameCatalog();
  // A function name is written into the text without quotes, so it has to be usable bare. A blank
  // inside, a leading digit or no text at all make no identifier, and words such as UPPER, CAST,
  // CASE or NULL already mean something else to the parser.
  for (const char16_t* bad : {u"My Func", u"UPPER", u"NULL", u"TRUE", u"CAST", u"", u"1x", u"CASE", u"EXISTS"}) {
    SCOPED_TRACE(ToUtf8(bad));
    TTestCatalogExpr expr(*catalog, TTestEntry::Expr, validatertest::Options);
    expr.SetFilterTable(u"T");
    expr.SetExpression(u"Twice(x) = 2");
    EXPECT_EQ(ErrorCodeOf([&] { expr.RenameSymbols(ttFUNCREF, u"Twice", bad); }), 700) << "renamed";
    EXPECT_EQ(expr.Expression(), u"Twice(x) = 2");
  }
  TTestCatalogExpr broken(*catalog, TTestEntry::Expr, validatertest::Options);
  broken.SetFilterTable(u"T");
  broken.SetExpression(u"Missing = 1");
  // The compile inside RenameSymbols fails on the unknown column before there is a reference to
  // replace, so the old text stays and the expression remains uncompiled.
  EXPECT_THROW(broken.RenameSymbols(ttCOLUMNREF, u"Missing", u"x"), EWYVException);
  EXPECT_EQ(broken.Expression(), u"Missing = 1");
  EXPECT_FALSE(broken.Compiled());
}

// ---- Optimiser ---------------------------------------------------------------------------------------

TEST(FilterOptimize, CombinationRules) {
  struct Case {
    int32_t A;
    bool LeftText;
    int32_t B;
    bool RightText;
    int32_t And;
    int32_t Or;
  };
  // The marks are 0 for a row scan, 2 for an index scan and 1 for a mixture. Under AND equal marks
  // keep their value and unequal ones give 1. Under OR unequal marks give 0, since a side that
  // reads all rows leaves the other side's index no gain, unless a text predicate is involved: 2
  // and 0 give 0 without one and 1 with it.
  const Case cases[] = {
      {2, false, 2, false, 2, 2}, {0, false, 0, false, 0, 0}, {2, false, 0, false, 1, 0}, {0, false, 2, true, 1, 1},
      {2, true, 0, false, 1, 1},  {1, false, 2, false, 1, 0}, {1, false, 1, false, 1, 1}, {2, true, 1, true, 1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CombineAndOptimizeTypes(c.A, c.B), c.And) << c.A << " " << c.B;
    EXPECT_EQ(CombineOrOptimizeTypes(c.A, c.LeftText, c.B, c.RightText), c.Or) << c.A << " " << c.B;
  }
}

TEST(FilterOptimize, MergeOptimizeNames) {
  struct Case {
    int32_t LeftType, RightType;
    const char16_t *LeftName, *RightName, *LeftHint, *RightHint;
    int32_t LeftLast, RightLast;
    const char16_t *Name, *Hint;
    int32_t Last;
  };
  // Names merge when both marks and, ignoring case, both names agree. Then equal hints become one,
  // an empty hint yields to the other and different ones are joined as h1,h2. A last mark of 2 on
  // either side is taken over; with none the old 7 stays. If marks or names differ, the name is
  // cleared and the hint and last mark are left alone, even with 2 on both sides.
  const Case cases[] = {
      {2, 2, u"T.PK", u"t.pk", u"h1", u"H1", 0, 2, u"T.PK", u"h1", 2},
      {2, 2, u"T.PK", u"T.PK", u"", u"h2", 0, 0, u"T.PK", u"h2", 7},
      {2, 2, u"T.PK", u"T.PK", u"h1", u"h2", 2, 0, u"T.PK", u"h1,h2", 2},
      {2, 0, u"T.PK", u"T.PK", u"h1", u"h2", 2, 0, u"", u"old", 7},
      {0, 0, u"T", u"U", u"h1", u"h2", 2, 2, u"", u"old", 7},
  };
  for (const Case& c : cases) {
    TWYVExprToken* left = new TWYVExprToken();
    TWYVExprToken* right = new TWYVExprToken();
    left->SetOptimizeType(c.LeftType);
    right->SetOptimizeType(c.RightType);
    left->SetOptimizeName(c.LeftName);
    right->SetOptimizeName(c.RightName);
    left->SetOptimizeHintName(c.LeftHint);
    right->SetOptimizeHintName(c.RightHint);
    left->SetLastOptimizeType(c.LeftLast);
    right->SetLastOptimizeType(c.RightLast);
    // The AND node takes over both children, so freeing it at the end frees all three. The checks
    // in between are EXPECT, because ASSERT would leave the test before the free.
    TWYVExprToken* token = NewBinaryToken(toAND, left, right);
    token->SetOptimizeName(u"x");
    token->SetOptimizeHintName(u"old");
    token->SetLastOptimizeType(7);
    TWYVCompiledExpr::MergeOptimizeNames(token);
    EXPECT_EQ(ToUtf8(token->OptimizeName()), ToUtf8(c.Name));
    EXPECT_EQ(ToUtf8(token->OptimizeHintName()), ToUtf8(c.Hint));
    EXPECT_EQ(token->LastOptimizeType(), c.Last);
    FreeTokenTree(token);
  }
}

TEST(FilterOptimize, IndexConditionMovesToTheFrontOfAnAndChain) {
  auto catalog = TTestCatalog::Standard();
  auto expr = CompileFilter(*catalog, u"Orders", u"amount > 5 AND id = 7");
  expr->Optimize();
  TWYVExprToken* root = expr->Tokens();
  EXPECT_EQ(BuiltText(*expr), R"("id" = 7 AND "amount" > 5)");
  // 2 and 0 under AND give 1, and since the sides differ the AND has no name of its own. A leaf
  // carries the name of what it scans: the index with its number, or the table with -1.
  EXPECT_EQ(root->OptimizeType(), 1);
  EXPECT_EQ(root->OptimizeName(), u"");
  EXPECT_EQ(root->LeftToken()->OptimizeType(), 2);
  EXPECT_EQ(root->LeftToken()->OptimizeName(), u"Orders.PK");
  EXPECT_EQ(root->LeftToken()->OptimizeNumber(), 0);
  EXPECT_EQ(root->RightToken()->OptimizeType(), 0);
  EXPECT_EQ(root->RightToken()->OptimizeName(), u"Orders");
  EXPECT_EQ(root->RightToken()->OptimizeNumber(), -1);

  // The best of a longer chain comes first however deep it stood.
  auto chain = CompileFilter(*catalog, u"Orders", u"amount > 5 AND placed > DATE '2020-01-01' AND id = 7");
  chain->Optimize();
  // The outer AND brings id = 7 up; the inner pair, tied, is exchanged.
  EXPECT_EQ(BuiltText(*chain), R"("id" = 7 AND ("placed" > DATE '2020-01-01' AND "amount" > 5))");

  // Two equal conditions: the tie goes to the right-hand one.
  auto tie = CompileFilter(*catalog, u"Orders", u"amount > 5 AND placed > DATE '2020-01-01'");
  tie->Optimize();
  EXPECT_EQ(BuiltText(*tie), R"("placed" > DATE '2020-01-01' AND "amount" > 5)");

  // Both sides on one index scan share the name; text predicates in an OR.
  auto same = CompileFilter(*catalog, u"Orders", u"id = 1 OR id = 2");
  same->Optimize();
  EXPECT_EQ(same->Tokens()->OptimizeType(), 2);
  EXPECT_EQ(same->Tokens()->OptimizeName(), u"Orders.PK");
  // An index scan beside a row scan under OR would give 0; the text predicate lifts it to 1, and
  // the left side keeps its text index.
  auto text = CompileFilter(*catalog, u"Orders", u"cust CONTAINS 'smith' OR amount > 5");
  text->Optimize();
  EXPECT_EQ(text->Tokens()->OptimizeType(), 1);
  EXPECT_EQ(text->Tokens()->LeftToken()->OptimizeName(), u"Orders.TextIndex");
}

TEST(FilterOptimize, PlanTexts) {
  auto catalog = TTestCatalog::Standard();
  // AddTable returns the stored table, which is completed before a filter is compiled against it.
  // Its index claims 500 keys where the table has 100 rows, so a scan through it costs 500 * 10 =
  // 5000 against 1000 for reading all rows.
  testcatalog::TTestTable& stale = catalog->AddTable(u"Main", u"Stale", {{u"k", tcInteger}, {u"v", tcInteger}});
  stale.RowCount = 100;
  stale.RowSize = 10;
  stale.Indexes.push_back({u"ByK", {u"k"}, 500, 4096});
  struct Case {
    const char16_t* Table;
    const char16_t* Filter;
    bool Costs;
    double Threshold;
    const char* Plan;
  };
  // Each condition is followed by its scan, and AND stands alone between the two. With costs on, a
  // count and its product with the row size follow: 2 keys of 64B make 128B, 100 rows of 10B make
  // 1000B. In the second row cust > 'm' has lost its index and is charged only for the 1 row that
  // id = 7 leaves.
  const Case cases[] = {
      {u"Orders", u"amount > 5 AND id = 7", false, 0,
       "\"id\" = 7\r\n\r\nIndex scan (Orders.PK)\r\n\r\nAND\r\n\r\n\"amount\" > 5\r\n\r\nRow scan (Orders)"},
      {u"Orders", u"cust > 'm' AND id = 7", true, 2,
       "\"id\" = 7\r\n\r\nIndex scan (Orders.PK): 1 keys, 64B estimated cost\r\n\r\nAND\r\n\r\n"
       "\"cust\" > 'm'\r\n\r\nRow scan with one or more index scans eliminated due to cost (Orders): 1 rows, 64B "
       "estimated cost"},
      {u"Stale", u"k > 3", true, 1.1,
       "\"k\" > 3\r\n\r\nRow scan with one or more index scans eliminated due to cost (Stale): 100 rows, 1000B "
       "estimated cost"},
      // One index answers both sides: one annotation for the whole OR.
      {u"Orders", u"id = 1 OR id = 2", true, 2,
       "\"id\" = 1 OR \"id\" = 2\r\n\r\nIndex scan (Orders.PK): 2 keys, 128B estimated cost"},
  };
  for (const Case& c : cases) {
    auto expr = CompileFilter(*catalog, c.Table, c.Filter, c.Costs, c.Threshold);
    expr->Optimize();
    EXPECT_EQ(ToUtf8(expr->Plan()), c.Plan) << ToUtf8(c.Filter);
  }
}

TEST(FilterOptimize, IndexScanDroppedForCost) {
  auto catalog = TTestCatalog::Standard();
  testcatalog::TTestTable& stale = catalog->AddTable(u"Main", u"Stale", {{u"k", tcInteger}, {u"v", tcInteger}});
  stale.RowCount = 100;
  stale.RowSize = 10;
  stale.Indexes.push_back({u"ByK", {u"k"}, 500, 4096});

  auto dropped = CompileFilter(*catalog, u"Stale", u"k > 3", true, 1.1);
  dropped->Optimize();
  TWYVExprToken* root = dropped->Tokens();
  // The current mark says row scan, the last one what it was before. Name, number, count and cost
  // now describe the table, 100 rows of 10 bytes, and no longer the index.
  EXPECT_EQ(root->OptimizeType(), 0);
  EXPECT_EQ(root->LastOptimizeType(), 2);
  EXPECT_EQ(root->OptimizeName(), u"Stale");
  EXPECT_EQ(root->OptimizeNumber(), -1);
  EXPECT_EQ(root->OptimizeCount(), 100);
  EXPECT_EQ(root->OptimizeCost(), 1000);
  const std::string plan = ToUtf8(dropped->Plan());
  EXPECT_NE(plan.find("eliminated"), std::string::npos) << plan;

  // The index scan costs five times the row scan. That was too much for a threshold of 1.1 and is
  // accepted at 10.
  auto kept = CompileFilter(*catalog, u"Stale", u"k > 3", true, 10);
  kept->Optimize();
  EXPECT_EQ(kept->Tokens()->OptimizeType(), 2);
  EXPECT_EQ(kept->Tokens()->LastOptimizeType(), 0);
  EXPECT_EQ(kept->Tokens()->OptimizeCount(), 500);
  EXPECT_EQ(kept->Tokens()->OptimizeCost(), 5000);
  // Without cost optimisation no scan is dropped.
  auto plain = CompileFilter(*catalog, u"Stale", u"k > 3", false, 1.1);
  plain->Optimize();
  EXPECT_EQ(plain->Tokens()->OptimizeType(), 2);
}

TEST(FilterOptimize, CheaperSideTurnsTheDearIndexScanIntoARowScan) {
  auto catalog = TTestCatalog::Standard();
  // id = 7 finds 1 row (cost 64); cust > 'm' 12000 keys (cost 768000).
  auto expr = CompileFilter(*catalog, u"Orders", u"cust > 'm' AND id = 7", true, 2);
  expr->Optimize();
  TWYVExprToken* root = expr->Tokens();
  EXPECT_EQ(BuiltText(*expr), R"("id" = 7 AND "cust" > 'm')");
  TWYVExprToken* cheap = root->LeftToken();
  TWYVExprToken* dear = root->RightToken();
  EXPECT_EQ(cheap->OptimizeType(), 2);
  EXPECT_EQ(cheap->OptimizeCost(), 64);
  EXPECT_EQ(dear->OptimizeType(), 0);
  EXPECT_EQ(dear->LastOptimizeType(), 2);
  EXPECT_EQ(dear->OptimizeName(), u"Orders");
  // The row scan runs only over what id = 7 lets through, so it is charged for 1 row of 64 bytes.
  // The index number survives here, unlike that of a scan dropped on its own, where it becomes -1.
  EXPECT_EQ(dear->OptimizeCount(), 1);
  EXPECT_EQ(dear->OptimizeCost(), 64);
  EXPECT_EQ(dear->OptimizeNumber(), 1);  // kept
  EXPECT_EQ(root->OptimizeType(), 1);
  EXPECT_EQ(root->OptimizeCount(), 1);
  EXPECT_EQ(root->OptimizeCost(), 128);

  // The left side dearer (no reordering first): it becomes the row scan and
  // the cheap side moves to the front.
  auto steps = CompileFilter(*catalog, u"Orders", u"cust > 'm' AND id = 7", true, 2);
  // The order matters: the second step compares the costs that the first puts on the conditions.
  // The step that sorts by mark is left out, so the exchange has to come from
  // RevertCostlyIndexScans itself.
  steps->MarkConditions(steps->Tokens());
  steps->RevertCostlyIndexScans(steps->Tokens());
  root = steps->Tokens();
  EXPECT_EQ(BuiltText(*steps), R"("id" = 7 AND "cust" > 'm')");
  EXPECT_EQ(root->RightToken()->OptimizeType(), 0);
  EXPECT_EQ(root->RightToken()->LastOptimizeType(), 2);
  EXPECT_EQ(root->OptimizeCount(), 1);
  EXPECT_EQ(root->OptimizeCost(), 128);
}

TEST(FilterOptimize, CostsSaturateInsteadOfWrapping) {
  auto catalog = TTestCatalog::Standard();
  testcatalog::TTestTable& huge =
      catalog->AddTable(u"Main", u"Huge", {{u"a", tcInteger}, {u"b", tcInteger}, {u"c", tcInteger}});
  // One full scan costs (2^31 - 1) squared, about 4.61e18, which a signed 64-bit integer holds.
  // Two together still stay just below its limit of about 9.22e18, and a third passes it. OR adds
  // the costs of its sides, so the filter joins three row scans before the pair on a.
  huge.RowCount = INT32_MAX;
  huge.RowSize = INT32_MAX;
  huge.Indexes.push_back({u"ByA", {u"a"}, INT32_MAX, 1});
  auto expr = CompileFilter(*catalog, u"Huge", u"b > 1 OR c > 2 OR b < 0 OR a > 0 AND a < 9", true, 1);
  expr->Optimize();
  std::vector<TWYVExprToken*> stack{expr->Tokens()};
  while (!stack.empty()) {
    TWYVExprToken* token = stack.back();
    stack.pop_back();
    // A sum that wrapped could show as a negative number at some inner node only, so the walk
    // looks at each node on the left and right links. Counts add up under OR as well and get the
    // same test.
    EXPECT_GE(token->OptimizeCost(), 0);
    EXPECT_GE(token->OptimizeCount(), 0);
    if (token->LeftToken()) stack.push_back(token->LeftToken());
    if (token->RightToken()) stack.push_back(token->RightToken());
  }
  EXPECT_EQ(expr->Tokens()->OptimizeCost(), INT64_MAX);
}

}  // namespace
}  // namespace wyv
