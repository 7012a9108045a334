// Data statements: SELECT and TABLE as the query itself; INSERT, UPDATE and
// DELETE as a ttDYNSTATEMENT over a query-shaped body (places of the
// target, columns, values and WHERE), the statement token's position, and
// the exact errors.
#include <gtest/gtest.h>

#include "buildtestsupport.h"
#include "engine/sql/wyvexprbuilder.h"
#include "engine/sql/wyvkeywords.h"
#include "stmttestsupport.h"

namespace wyv {
namespace {

using stmttest::CheckStatements;
using stmttest::StatementOutcome;
using stmttest::StatementPosition;

// Parses SELECT, TABLE, INSERT, UPDATE and DELETE through their own rules and checks the tree, the
// error or the position of the statement token. The changing statements share the place layout of
// a query: columns, values, source query, target table and WHERE each have a fixed index, with nil
// where a clause is absent. The round-trip test joins two helpers, one choosing a rule by the
// leading word and one building text from the tree, and requires that parsing the built text gives
// an equal tree. The last test checks the table that leads from a statement word to its rule.
constexpr TWYVParseOptions DataQueries = MakeParseOptions({poAllowQueries});
// Adds the right to write table.column, which the UPDATE and DELETE cases use in forms such as
// x.a.
constexpr TWYVParseOptions DataQualified = MakeParseOptions({poAllowQueries, poAllowTableQualifier});

// TABLE Orders is shorthand for SELECT * FROM Orders, so both must give the identical dump. A
// column's stored text runs up to the next token, which is why "a INTO" yields "a " with the
// blank.
TEST(DataStatements, SelectAndTableAreTheQueryItself) {
  const std::string orders =
      "QUERY({}, {}, ALL{COL \"*\"(*)}, nil, nil, nil, {table ..Orders(nil, {}, {})}, nil, nil, nil, nil, nil)";
  CheckStatements(&TWYVExprParser::ParseSelectStatement, DataQueries,
                  {
                      {u"TABLE Orders", orders},
                      {u"SELECT * FROM Orders", orders},
                      {u"SELECT a INTO x FROM t", "! Invalid expression INTO found, INTO clause not allowed @1:10"},
                  });
  // Without the query permission the refusal falls on the very first word, before the table name
  // is looked at.
  CheckStatements(&TWYVExprParser::ParseSelectStatement, 0,
                  {
                      {u"TABLE Orders", "! Invalid expression TABLE found, query expression not allowed @1:1"},
                      {u"SELECT * FROM Orders", "! Invalid expression SELECT found, query expression not allowed @1:1"},
                  });
  // INTO needs a bit of its own besides the query permission; its variables then fill place 5,
  // which is nil in the queries above.
  EXPECT_EQ(StatementOutcome(u"SELECT a INTO x FROM t", &TWYVExprParser::ParseSelectStatement,
                             DataQueries | ParseOptionBit(poAllowInto)),
            "QUERY({}, {}, ALL{COL \"a \"(a)}, nil, nil, {x}, {table ..t(nil, {}, {})}, nil, nil, nil, nil, nil)");
}

// Place 2 holds the column list, 3 the rows, 4 the source query and 6 the target. Rows and query
// exclude each other, so one of the two is nil. A query in parentheses dumps as (QUERY), which
// keeps the two spellings apart, and INTO is refused inside the source query either way.
TEST(DataStatements, Insert) {
  // Shared by the cases that insert into t. The dots keep room for qualifiers: d.t, accepted
  // further down, dumps as d..t.
  const std::string target = "{table ..t(nil, {}, {})}";
  CheckStatements(
      &TWYVExprParser::ParseInsertStatement, DataQueries,
      {
          {u"INSERT INTO t VALUES (1, 'a'), (2, 'b')",
           "INSERT(QUERY({}, {}, nil, {ROW(Int:1, Char:a), ROW(Int:2, Char:b)}, nil, nil, " + target + "))"},
          // A row of one value is still a row value; "?" is allowed in rows.
          {u"insert into t values (?), (5)",
           "INSERT(QUERY({}, {}, nil, {ROW(?), ROW(Int:5)}, nil, nil, " + target + "))"},
          {u"INSERT INTO t (a, t.b) (SELECT x FROM u)",
           "INSERT(QUERY({}, {}, {a, t.b}, nil, (QUERY)({}, {}, ALL{COL \"x \"(x)}, nil, nil, nil, "
           "{table ..u(nil, {}, {})}, nil, nil, nil, nil, nil), nil, " + target + "))"},
          {u"INSERT INTO t (a) (TABLE u)",
           "INSERT(QUERY({}, {}, {a}, nil, (QUERY)({}, {}, ALL{COL \"*\"(*)}, nil, nil, nil, "
           "{table ..u(nil, {}, {})}, nil, nil, nil, nil, nil), nil, " + target + "))"},
          {u"INSERT INTO t SELECT a FROM u",
           "INSERT(QUERY({}, {}, nil, nil, QUERY({}, {}, ALL{COL \"a \"(a)}, nil, nil, nil, "
           "{table ..u(nil, {}, {})}, nil, nil, nil, nil, nil), nil, " + target + "))"},
          // The target takes no alias: the next word is the statement's.
          {u"INSERT INTO t x VALUES (1)", "! Expected VALUES, SELECT but instead found x @1:15"},
          // "(" after the table always opens the column list.
          {u"INSERT INTO t (SELECT x FROM u)", "! Expected ) but instead found x @1:23"},
          {u"INSERT INTO t (1)", "! Expected column name but instead found 1 @1:16"},
          {u"INSERT INTO t TABLE u", "! Expected VALUES, SELECT but instead found TABLE @1:15"},
          {u"INSERT INTO t DEFAULT VALUES", "! Expected VALUES, SELECT but instead found DEFAULT @1:15"},
          {u"INSERT INTO t", "! Missing VALUES, SELECT @1:13"},
          {u"INSERT INTO t SELECT a INTO x FROM u", "! Invalid expression INTO found, INTO clause not allowed @1:24"},
          {u"INSERT INTO t (a) (SELECT a INTO x FROM u)",
           "! Invalid expression INTO found, INTO clause not allowed @1:29"},
          {u"INSERT t VALUES (1)", "! Expected INTO but instead found t @1:8"},
          {u"INSERT INTO d.t VALUES (1)", "! Invalid expression . found, schema qualifier not allowed @1:14"},
      });
  // The caller's options reach the target and the query.
  EXPECT_EQ(StatementOutcome(u"INSERT INTO d.t VALUES (1)", &TWYVExprParser::ParseInsertStatement,
                             DataQueries | ParseOptionBit(poAllowSchemaQualifier)),
            "INSERT(QUERY({}, {}, nil, {ROW(Int:1)}, nil, nil, {table d..t(nil, {}, {})}))");
}

// Targets stand in place 2 and new values in place 3, matched by index; (a, b) = (1, ?) counts as
// one pair with a ROW on each side. WHERE is place 7. An alias needs no AS, so in "UPDATE t a = 1"
// the a is taken as the alias and the error falls on "=" at column 12.
TEST(DataStatements, Update) {
  CheckStatements(
      &TWYVExprParser::ParseUpdateStatement, DataQualified,
      {
          {u"UPDATE t AS x SET a = 1, b = 2",
           "UPDATE(QUERY({}, {}, {a, b}, {Int:1, Int:2}, nil, nil, {table ..t AS x(nil, {}, {})}, nil))"},
          {u"UPDATE t SET (a, b) = (1, ?) WHERE c > 1 AND d CONTAINS 'x'",
           "UPDATE(QUERY({}, {}, {ROW(a, b)}, {ROW(Int:1, ?)}, nil, nil, {table ..t(nil, {}, {})}, "
           "{((c GT Int:1) AND CONTAINS(d, Char:x))}))"},
          {u"UPDATE t x SET x.a = a + 1 WHERE x.b = 2",
           "UPDATE(QUERY({}, {}, {x.a}, {(a ADD Int:1)}, nil, nil, {table ..t AS x(nil, {}, {})}, "
           "{(x.b EQ Int:2)}))"},
          {u"UPDATE t a = 1", "! Expected SET but instead found = @1:12"},
          {u"UPDATE t SET a 1", "! Expected = but instead found 1 @1:16"},
          {u"UPDATE t SET a = 1,", "! Missing expression @1:19"},
      });
}

// Places 2 to 5 stay nil, since there are no columns, values or source. The word after DELETE
// selects the form: FILE leads to a separate statement without a query body. That is why the
// refusals here name both FROM and FILE, while DELETE through ParseControl names FROM alone.
TEST(DataStatements, Delete) {
  CheckStatements(&TWYVExprParser::ParseDeleteStatement, DataQualified,
                  {
                      {u"DELETE FROM t", "DELETE(QUERY({}, {}, nil, nil, nil, nil, {table ..t(nil, {}, {})}, nil))"},
                      {u"DELETE FROM t AS x WHERE x.a = 1",
                       "DELETE(QUERY({}, {}, nil, nil, nil, nil, {table ..t AS x(nil, {}, {})}, {(x.a EQ Int:1)}))"},
                      {u"DELETE t", "! Expected FROM, FILE but instead found t @1:8"},
                      {u"DELETE", "! Missing FROM, FILE @1:6"},
                      {u"DELETE FROM (SELECT a FROM t) x", "! Expected table name but instead found ( @1:13"},
                      {u"DELETE FILE f FROM STORE s", "DELETEFILE(file f, store s)"},
                  });
}

TEST(DataStatements, StatementTokenPositions) {
  struct TCase {
    std::u16string Text;
    stmttest::TStatementRule Rule;
    // The position as "line:column", both counted from 1. A CR LF pair is one line break, so
    // UPDATE after it and one blank stands at 2:2.
    std::string Expected;
  };
  const std::vector<TCase> cases = {
      {u"  INSERT INTO t VALUES (1)", &TWYVExprParser::ParseInsertStatement, "1:3"},
      {u"\r\n UPDATE t SET a = 1", &TWYVExprParser::ParseUpdateStatement, "2:2"},
      // DELETE's token stands at the word after FROM; DELETE FILE's at FILE.
      {u"DELETE FROM\n  t", &TWYVExprParser::ParseDeleteStatement, "2:3"},
      {u"DELETE  FILE f FROM STORE s", &TWYVExprParser::ParseDeleteStatement, "1:9"},
  };
  for (const TCase& c : cases) EXPECT_EQ(StatementPosition(c.Text, c.Rule, DataQueries), c.Expected) << ToUtf8(c.Text);
}

// The statement of Text by its leading word, or nil when it does not parse
// to the end of the text.
TWYVExprToken* ParseDataStatement(std::u16string_view Text, TWYVParseOptions Options) {
  // Declared before the parser, which is given its address, so it is destroyed after the parser.
  TWYVCompiledExpr expr;
  expr.SetExpression(Text);
  TWYVExprParser parser;
  try {
    // Must come before the IsKeyword calls, which look at the current token.
    parser.Initialize(&expr);
    // DELETE is the fallback: a text with another leading word goes to this rule as well, fails
    // there and comes back as nullptr.
    stmttest::TStatementRule rule = &TWYVExprParser::ParseDeleteStatement;
    // Only looks at the word without consuming it, because each rule expects to start on its own
    // keyword.
    if (parser.IsKeyword(u"INSERT")) rule = &TWYVExprParser::ParseInsertStatement;
    if (parser.IsKeyword(u"UPDATE")) rule = &TWYVExprParser::ParseUpdateStatement;
    TWYVTokenTreeOwner tree((parser.*rule)(Options));
    // On success ownership passes to the caller. If text is left over, the owner frees the tree,
    // so a partly parsed statement counts as a failure.
    return parser.Token() == tkEND ? tree.release() : nullptr;
  } catch (const EWYVException&) {
    // The message is dropped; the round-trip test prints the statement text instead.
    return nullptr;
  }
}

// A fresh builder for each call, so no layout setting or text carries over from one build to the
// next.
std::u16string BuildDataStatement(const TWYVExprToken* Statement, bool LineBreaks) {
  TWYVExprBuilder builder;
  builder.SetIncludeLineBreaks(LineBreaks);
  builder.SetIndentationLevel(LineBreaks ? 1 : 0);
  builder.BuildStatement(Statement);
  // Returned by value, so the text outlives the local builder.
  return builder.ExpressionLiteral();
}

TEST(DataStatements, RoundTripThroughTheTextBuilder) {
  // Parse, build, parse again: an equal tree, the same constant texts, and
  // the same text when built again; with and without line breaks.
  const std::u16string corpus[] = {
      u"INSERT INTO t VALUES (1, 'a'), (2, 'b')",
      u"INSERT INTO t (a, b) VALUES (?, DATE '2020-01-02'), (-1.5, NULL)",
      u"INSERT INTO \"my table\" (\"x\"\"y\") VALUES ('it''s')",
      u"INSERT INTO d.t (t.a) SELECT b FROM u WHERE c > 1",
      u"INSERT INTO t (a, b) (SELECT x, y FROM u UNION SELECT x, y FROM v)",
      u"INSERT INTO t (a) (TABLE u)",
      u"INSERT INTO t SELECT DISTINCT a + 1 AS b FROM u, v WHERE u.k = v.k ORDER BY 1",
      u"INSERT INTO t VALUES (CAST('1' AS INTEGER), (1 + 2) * 3, X'0A')",
      u"INSERT INTO t VALUES (1), (2), (3)",
      u"UPDATE t SET a = 1",
      u"UPDATE t AS x SET a = a + 1, b = 'x' WHERE x.k = 1 OR x.k IS NULL",
      u"UPDATE t x SET (a, b) = (1, ?) WHERE c BETWEEN 1 AND 2",
      u"UPDATE t SET a = (SELECT MAX(b) FROM u WHERE u.k = t.k)",
      u"UPDATE d.t SET a = CASE WHEN b > 0 THEN 1 ELSE 2 END WHERE d CONTAINS 'w'",
      u"UPDATE t SET a = NOT (b OR c) AND d",
      u"DELETE FROM t",
      u"DELETE FROM t AS x WHERE x.a IN (1, 2, 3)",
      u"DELETE FROM d.t WHERE EXISTS (SELECT 1 FROM u WHERE u.k = t.k)",
      u"DELETE FROM t WHERE a LIKE 'x%' ESCAPE '!' AND b <> -c",
      u"DELETE FROM t WHERE (a, b) = (1, 2)",
  };
  // The same permissions serve both parses. The corpus contains d.t and t.a, which would be
  // refused without the qualifier bits.
  const TWYVParseOptions options = MakeParseOptions(
      {poAllowQueries, poAllowTableQualifier, poAllowSchemaQualifier, poAllowDatabaseQualifier});
  for (const std::u16string& text : corpus) {
    TWYVTokenTreeOwner tree(ParseDataStatement(text, options));
    // ASSERT stops here, since the loop below uses the tree. The helper gives a raw pointer, and
    // the owner on the line above frees it.
    ASSERT_NE(tree, nullptr) << ToUtf8(text);
    for (const bool lineBreaks : {false, true}) {
      const std::u16string built = BuildDataStatement(tree.get(), lineBreaks);
      TWYVTokenTreeOwner again(ParseDataStatement(built, options));
      ASSERT_NE(again, nullptr) << ToUtf8(built);
      // Checks the structure; the next line compares the texts of the constants as a separate
      // matter.
      EXPECT_TRUE(TWYVExprToken::CompareTokenTrees(tree.get(), again.get())) << ToUtf8(built);
      EXPECT_TRUE(buildtest::SameConstantTexts(tree.get(), again.get())) << ToUtf8(built);
      // Compared with the first built text, not with the source, whose spacing and spelling need
      // not survive. Building must settle after one pass.
      EXPECT_EQ(ToUtf8(BuildDataStatement(again.get(), lineBreaks)), ToUtf8(built));
    }
  }
}

TEST(DataStatements, EveryStatementWordReachesItsRule) {
  // Each of the 32 statement words has a rule, entered on the word itself.
  for (const TWYVKeywordEntry& entry : StatementKeywords) {
    // Goes through the keyword table itself, so a word added there without a rule fails here by
    // name.
    EXPECT_NE(TWYVExprParser::StatementRule(entry.Operator), nullptr) << ToUtf8(entry.Keyword);
  }
  parsetest::TParse parse(u"DELETE FROM t WHERE a = 1");
  TWYVExprParser& parser = parse.Start();
  // The lookup does not move past the word, so the rule still finds DELETE as its first token.
  // Options of 0 suffice for a DELETE with an unqualified WHERE.
  TWYVTokenTreeOwner tree(parser.CallStatementRule(parser.LookupStatementKeyword(), 0));
  EXPECT_EQ(stmttest::SDump(tree.get()),
            "DELETE(QUERY({}, {}, nil, nil, nil, nil, {table ..t(nil, {}, {})}, {(a EQ Int:1)}))");
}

}  // namespace
}  // namespace wyv
