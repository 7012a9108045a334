// The query grammar: texts to the fixed places of a query (select list with
// captured item texts and aliases, INTO, the FROM list with its join lists,
// WHERE, GROUP BY, HAVING, set operations, ORDER BY, the options), texts to
// exact errors, positions, TABLE t against SELECT * FROM t, and the limits:
// deep subqueries, nested derived tables and long set-operation chains are
// refused with error 700 on a thread with a small stack.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/foundation/wyverror.h"
#include "engine/sql/wyvqueryplaces.h"
#include "tests/support/parse.h"
#include "stacktestsupport.h"

namespace wyv {
namespace {

using parsetest::Dump;
using parsetest::ErrorOutcome;
using parsetest::TParse;

// The five masks differ in what they permit, so one text can run under two of them to show both
// the refusal and the parse: "SELECT x FROM db.t" fails under QueryNone and gives "TABLE db..t"
// under QuerySchema. Q is needed wherever a text holds a subquery or a derived table.
constexpr TWYVParseOptions QueryNone = 0;
constexpr TWYVParseOptions Q = MakeParseOptions({poAllowQueries});
constexpr TWYVParseOptions Qual = MakeParseOptions({poAllowTableQualifier});
constexpr TWYVParseOptions QuerySchema = MakeParseOptions({poAllowSchemaQualifier});
constexpr TWYVParseOptions QueryAll3 = MakeParseOptions({poAllowSchemaQualifier, poAllowDatabaseQualifier});

// A query as its argument count and the places that are set: "[12] 2:...
// 6:...". Places 0 and 1 are shown only when they are not the empty
// clauses of a fresh query (place 1 as the set operator alone); the next
// query of a chain (place 10) is shown the same way, in braces.
std::string Places(const TWYVExprToken* Query) {
  // A null or a node of another type gives a text instead of a crash, so a wrong tree shows up as
  // a readable mismatch, also when it sits in the next-query place and is reached by the
  // recursion.
  if (Query == nullptr || Query->TokenType() != ttQUERY) return "not a query: " + Dump(Query);
  std::string text = std::string(Query->Parentheses() ? "(" : "") + "[" + std::to_string(Query->NumArguments()) + "]";
  // The loop follows the real argument count because options after the FROM query lengthen the
  // list: places 0 to 11 are fixed, and a RANGE or NOJOINOPTIMIZE clause stands at 12 or later.
  for (int32_t i = 0; i < Query->NumArguments(); ++i) {
    const TWYVExprToken* place = Query->Argument(i);
    // Null places are left out, so a place missing from an expected text asserts that it is null,
    // or is one of the empty clauses skipped below.
    if (place == nullptr) continue;
    const bool emptyClause = place->TokenType() == ttCLAUSE && place->NumArguments() == 0;
    if (i == QueryArgLater && emptyClause && place->TokenOperator() == toNONE) continue;
    // The operator hangs on the right-hand query of a set operation. In "SELECT 1 UNION SELECT 2"
    // the first query shows no place 1 and the one in braces shows "1:UNION".
    if (i == QueryArgSetOperation && emptyClause) {
      if (place->TokenOperator() != toNONE) text += " 1:" + parsetest::OperatorName(place->TokenOperator());
      continue;
    }
    // Each further query of a chain is one more nested call, which is fine for the short texts
    // compared here; the tests with very long chains do not use this function.
    text += " " + std::to_string(i) + ":" + (i == QueryArgNextQuery ? "{" + Places(place) + "}" : Dump(place));
  }
  return text;
}

// ParseQuery of Text: the places, and what is left after the query; or the
// error.
std::string QueryOutcome(std::u16string_view Text, TWYVParseOptions Options = QueryNone) {
  // Start() is called inside the try, so an EWYVException from it becomes an outcome text just
  // like one from ParseQuery. The parser lives in parse, which is declared first and therefore
  // outlives both the reference to it and the tree.
  TParse parse(Text);
  try {
    TWYVExprParser& parser = parse.Start();
    TWYVTokenTreeOwner query(parser.ParseQuery(Options));
    std::string text = Places(query.get());
    // Only the current token is shown, not the rest of the text. "SELECT 1 UNION SELECT 2 ORDER BY
    // 1" takes ORDER as an alias and ends in " | BY", without the 1 behind it.
    if (parser.Token() != tkEND) text += " | " + ToUtf8(parser.RawTokenText());
    return text;
  } catch (const EWYVException& Error) {
    // An error outcome starts with "! ", which no text from Places does, so a case cannot mistake
    // a refusal for a parse.
    return ErrorOutcome(Error);
  }
}

// Expected is in the format of QueryOutcome: the places, with " | " and a token if something is
// left over, or "! " with the message and the line and column of the error.
struct QueryCase {
  std::u16string Text;
  TWYVParseOptions Options;
  std::string Expected;
};

void CheckQueryCases(const std::vector<QueryCase>& Cases) {
  // EXPECT rather than ASSERT lets the remaining cases run after a mismatch, and the streamed text
  // tells which row of the table failed.
  for (const QueryCase& c : Cases) EXPECT_EQ(QueryOutcome(c.Text, c.Options), c.Expected) << ToUtf8(c.Text);
}

// The FROM place of a query over the single table t.
const std::string FromT = "6:CLAUSE NONE(TABLE ..t(nil, CLAUSE NONE(), CLAUSE NONE()))";

// An item's text runs up to the next token, so in "a, b FROM t" the first is "a" and the second "b
// " with its blank. Options have no fixed places but are appended in the order met: NOJOINOPTIMIZE
// is at 13 after a RANGE and at 12 without one. All four options together make the "[16]" case.
TEST(QueryGrammar, PlacesOfTheSelectListAndTheOptions) {
  CheckQueryCases({
      {u"SELECT 1", QueryNone, "[12] 2:CLAUSE ALL(COL \"1\"(Int:1))"},
      {u"select distinct a, b FROM t", QueryNone,
       "[12] 2:CLAUSE DISTINCT(COL \"a\"(a), COL \"b \"(b)) " + FromT},
      {u"SELECT ALL a FROM t", QueryNone, "[12] 2:CLAUSE ALL(COL \"a \"(a)) " + FromT},
      {u"SELECT a FROM t RANGE 1 TO 10", QueryNone,
       "[13] 2:CLAUSE ALL(COL \"a \"(a)) " + FromT + " 12:CLAUSE RANGE(Int:1, Int:10)"},
      {u"SELECT a FROM t RANGE ? NOJOINOPTIMIZE", QueryNone,
       "[14] 2:CLAUSE ALL(COL \"a \"(a)) " + FromT + " 12:CLAUSE RANGE(?, nil) 13:CLAUSE NOJOINOPTIMIZE()"},
      {u"SELECT a FROM t JOININDEXTHRESHHOLD 50", QueryNone,
       "[13] 2:CLAUSE ALL(COL \"a \"(a)) " + FromT + " 12:CLAUSE JOININDEXTHRESHHOLD(Int:50)"},
      {u"SELECT a FROM t RANGE 1 NOJOINOPTIMIZE JOINOPTIMIZECOSTS JOININDEXTHRESHHOLD 5", QueryNone,
       "[16] 2:CLAUSE ALL(COL \"a \"(a)) " + FromT +
           " 12:CLAUSE RANGE(Int:1, nil) 13:CLAUSE NOJOINOPTIMIZE() 14:CLAUSE JOINOPTIMIZECOSTS()"
           " 15:CLAUSE JOININDEXTHRESHHOLD(Int:5)"},
      // The options only in their order: a RANGE after NOJOINOPTIMIZE is left.
      {u"SELECT a FROM t NOJOINOPTIMIZE RANGE 1", QueryNone,
       "[13] 2:CLAUSE ALL(COL \"a \"(a)) " + FromT + " 12:CLAUSE NOJOINOPTIMIZE() | RANGE"},
      {u"SELECT a FROM t RANGE 1", MakeParseOptions({poNoRange}),
       "! Invalid expression RANGE found, RANGE clause not allowed @1:17"},
      // Without FROM the query ends after the select list (and a set operation).
      {u"SELECT 1 RANGE 1", QueryNone, "[12] 2:CLAUSE ALL(COL \"1 \" AS RANGE(Int:1)) | 1"},
      // The wildcard item's text is "*", alone or after a table.
      {u"SELECT * FROM t", QueryNone, "[12] 2:CLAUSE ALL(COL \"*\"(*)) " + FromT},
      {u"SELECT t.* , a FROM t", Qual, "[12] 2:CLAUSE ALL(COL \"*\"(t.*), COL \"a \"(a)) " + FromT},
      {u"SELECT * AS x FROM t", QueryNone, "! Invalid expression x found, columns wildcard (*) not allowed @1:13"},
      // Aliases with and without AS; keywords are not reserved.
      {u"SELECT a AS x, b y FROM t", QueryNone,
       "[12] 2:CLAUSE ALL(COL \"a \" AS x(a), COL \"b \" AS y(b)) " + FromT},
      {u"SELECT a \"FROM\" FROM t", QueryNone, "[12] 2:CLAUSE ALL(COL \"a \" AS FROM(a)) " + FromT},
      {u"SELECT a FROM FROM t", QueryNone,
       "[12] 2:CLAUSE ALL(COL \"a \"(a)) 6:CLAUSE NONE(TABLE ..FROM AS t(nil, CLAUSE NONE(), CLAUSE NONE()))"},
      {u"SELECT a AS 1 FROM t", QueryNone, "! Expected column correlation name but instead found 1 @1:13"},
      // Aggregates in an item and in HAVING, not in WHERE.
      {u"SELECT COUNT(*) n FROM t HAVING SUM(a) > 1", QueryNone,
       "[12] 2:CLAUSE ALL(COL \"COUNT(*) \" AS n(COUNT(*))) " + FromT + " 9:(SUM(a) GT Int:1)"},
      {u"SELECT a FROM t WHERE SUM(a) > 1", QueryNone,
       "! Invalid expression SUM found, aggregate functions not allowed @1:23"},
      // "?" only inside a subquery of an item.
      {u"SELECT ? FROM t", MakeParseOptions({poAllowParameters}),
       "! Invalid expression ? found, dynamic parameter references not allowed @1:8"},
      {u"SELECT (SELECT a FROM u WHERE b = ?) FROM t", Q,
       "[12] 2:CLAUSE ALL(COL \"(SELECT a FROM u WHERE b = ?) \"((QUERY)(CLAUSE NONE(), CLAUSE NONE(), "
       "CLAUSE ALL(COL \"a \"(a)), nil, nil, nil, CLAUSE NONE(TABLE ..u(nil, CLAUSE NONE(), CLAUSE NONE())), "
       "CLAUSE NONE((b EQ ?)), nil, nil, nil, nil))) " +
           FromT},
      {u"SELECT (SELECT ? FROM u) FROM t", Q,
       "! Invalid expression ? found, dynamic parameter references not allowed @1:16"},
      {u"SELECT (SELECT 1) FROM t", QueryNone, "! Invalid expression SELECT found, query expression not allowed @1:9"},
      // INTO only where allowed; targets are primaries with "?" allowed.
      {u"SELECT a INTO x FROM t", QueryNone, "! Invalid expression INTO found, INTO clause not allowed @1:10"},
      {u"SELECT a, b INTO x, ? FROM t", MakeParseOptions({poAllowInto}),
       "[12] 2:CLAUSE ALL(COL \"a\"(a), COL \"b \"(b)) 5:CLAUSE NONE(x, ?) " + FromT},
      {u"UPDATE t", QueryNone, "! Expected SELECT, TABLE but instead found UPDATE @1:1"},
      {u"", QueryNone, "! Missing SELECT, TABLE @1:1"},
      {u"SELECT", QueryNone, "! Missing expression @1:6"},
  });
}

// The FROM place is flat: joined and comma-separated tables alike get an entry of their own, and
// the arrow in a dump names the table a join leads to. With a, b, c and d joined in a row, a's
// list leads to b, b's to c and c's to d. In "a JOIN b ..., c" the cross join to c hangs on a, not
// on b. A "Missing" error stands at the last character of the text, such as column 22 for the 22
// characters of "SELECT x FROM a JOIN b".
TEST(QueryGrammar, FromListsAndJoinLists) {
  const std::string a = "TABLE ..a";
  CheckQueryCases({
      // A comma is a cross join from the table that opened the previous item.
      {u"SELECT x FROM a, b, c", QueryNone,
       "[12] 2:CLAUSE ALL(COL \"x \"(x)) 6:CLAUSE NONE("
       "TABLE ..a(nil, CLAUSE NONE(), CLAUSE NONE(CROSSJOIN->b())), "
       "TABLE ..b(nil, CLAUSE NONE(), CLAUSE NONE(CROSSJOIN->c())), "
       "TABLE ..c(nil, CLAUSE NONE(), CLAUSE NONE()))"},
      // A JOIN goes into the list of the most recent table of its item.
      {u"SELECT x FROM a JOIN b ON a.x = b.x, c", Qual,
       "[12] 2:CLAUSE ALL(COL \"x \"(x)) 6:CLAUSE NONE("
       "TABLE ..a(nil, CLAUSE NONE(), CLAUSE NONE(INNERJOIN->b((a.x EQ b.x)), CROSSJOIN->c())), "
       "TABLE ..b(nil, CLAUSE NONE(), CLAUSE NONE()), "
       "TABLE ..c(nil, CLAUSE NONE(), CLAUSE NONE()))"},
      {u"SELECT x FROM a INNER JOIN b ON 1 = 1 LEFT OUTER JOIN c ON 2 = 2 RIGHT JOIN d ON 3 = 3", QueryNone,
       "[12] 2:CLAUSE ALL(COL \"x \"(x)) 6:CLAUSE NONE("
       "TABLE ..a(nil, CLAUSE NONE(), CLAUSE NONE(INNERJOIN->b((Int:1 EQ Int:1)))), "
       "TABLE ..b(nil, CLAUSE NONE(), CLAUSE NONE(LEFTOUTERJOIN->c((Int:2 EQ Int:2)))), "
       "TABLE ..c(nil, CLAUSE NONE(), CLAUSE NONE(RIGHTOUTERJOIN->d((Int:3 EQ Int:3)))), "
       "TABLE ..d(nil, CLAUSE NONE(), CLAUSE NONE()))"},
      // Join conditions may compare row values.
      {u"SELECT x FROM a p LEFT JOIN b AS q ON (1, 2) = (3, 4)", QueryNone,
       "[12] 2:CLAUSE ALL(COL \"x \"(x)) 6:CLAUSE NONE("
       "TABLE ..a AS p(nil, CLAUSE NONE(), CLAUSE NONE(LEFTOUTERJOIN->b((ROW(Int:1, Int:2) EQ ROW(Int:3, Int:4))))), "
       "TABLE ..b AS q(nil, CLAUSE NONE(), CLAUSE NONE()))"},
      {u"SELECT x FROM a FULL JOIN b ON 1 = 1", QueryNone,
       "! Invalid expression FULL found, FULL OUTER JOINs not supported @1:17"},
      {u"SELECT x FROM a x FULL OUTER JOIN b ON 1 = 1", QueryNone,
       "! Invalid expression FULL found, FULL OUTER JOINs not supported @1:19"},
      {u"SELECT x FROM a LEFT b", QueryNone, "! Expected JOIN but instead found b @1:22"},
      {u"SELECT x FROM a INNER OUTER JOIN b", QueryNone, "! Expected JOIN but instead found OUTER @1:23"},
      {u"SELECT x FROM a JOIN b", QueryNone, "! Missing ON @1:22"},
      {u"SELECT x FROM a JOIN b WHERE 1 = 1", QueryNone, "! Expected ON but instead found WHERE @1:24"},
      // Words that continue the query are no alias; a quoted word always is.
      {u"SELECT x FROM a \"WHERE\" WHERE b = 1", QueryNone,
       "[12] 2:CLAUSE ALL(COL \"x \"(x)) 6:CLAUSE NONE(TABLE ..a AS WHERE(nil, CLAUSE NONE(), CLAUSE NONE())) "
       "7:CLAUSE NONE((b EQ Int:1))"},
      {u"SELECT x FROM a WITH", QueryNone,
       "[12] 2:CLAUSE ALL(COL \"x \"(x)) 6:CLAUSE NONE(TABLE ..a(nil, CLAUSE NONE(), CLAUSE NONE())) | WITH"},
      {u"SELECT x FROM a AS ORDER", QueryNone,
       "[12] 2:CLAUSE ALL(COL \"x \"(x)) 6:CLAUSE NONE(TABLE ..a AS ORDER(nil, CLAUSE NONE(), CLAUSE NONE()))"},
      {u"SELECT x FROM a AS 'b'", QueryNone, "! Expected table or query correlation name but instead found 'b' @1:20"},
      // Qualifiers of a table name.
      {u"SELECT x FROM db.t", QueryNone, "! Invalid expression . found, schema qualifier not allowed @1:17"},
      {u"SELECT x FROM db.t", QuerySchema,
       "[12] 2:CLAUSE ALL(COL \"x \"(x)) 6:CLAUSE NONE(TABLE db..t(nil, CLAUSE NONE(), CLAUSE NONE()))"},
      {u"SELECT x FROM information.t", QuerySchema,
       "[12] 2:CLAUSE ALL(COL \"x \"(x)) 6:CLAUSE NONE(TABLE .information.t(nil, CLAUSE NONE(), CLAUSE NONE()))"},
      {u"SELECT x FROM db.s.t", QuerySchema, "! Invalid expression . found, database qualifier not allowed @1:19"},
      {u"SELECT x FROM db.\"s\".t z", QueryAll3,
       "[12] 2:CLAUSE ALL(COL \"x \"(x)) 6:CLAUSE NONE(TABLE db.s.t AS z(nil, CLAUSE NONE(), CLAUSE NONE()))"},
      {u"SELECT x FROM db.", QuerySchema, "! Missing table name @1:17"},
      {u"SELECT x FROM 'a'", QueryNone, "! Expected table name but instead found 'a' @1:15"},
  });
}

// A derived table has its query in the first place, where a plain table has nil. The correlation
// name is required: both the end of the text and a word that continues the query, such as WHERE,
// are refused in its stead. Permission for INTO does not reach inside: with poAllowInto set, the
// inner INTO at column 25 is still refused.
TEST(QueryGrammar, DerivedTables) {
  CheckQueryCases({
      {u"SELECT x FROM (SELECT a FROM t ORDER BY a) AS d", Q,
       "[12] 2:CLAUSE ALL(COL \"x \"(x)) 6:CLAUSE NONE(DERIVED d AS d(QUERY(CLAUSE NONE(), CLAUSE NONE(), "
       "CLAUSE ALL(COL \"a \"(a)), nil, nil, nil, CLAUSE NONE(TABLE ..t(nil, CLAUSE NONE(), CLAUSE NONE())), "
       "nil, nil, nil, nil, CLAUSE NONE(ITEM(a, nil, nil))), CLAUSE NONE(), CLAUSE NONE()))"},
      {u"SELECT x FROM (SELECT a FROM t)", Q, "! Missing table or query correlation name @1:31"},
      {u"SELECT x FROM (SELECT a FROM t) WHERE", Q,
       "! Expected table or query correlation name but instead found WHERE @1:33"},
      {u"SELECT x FROM (TABLE t) x", Q, "! Expected SELECT but instead found TABLE @1:16"},
      {u"SELECT x FROM (SELECT a FROM t) d", QueryNone,
       "! Invalid expression SELECT found, query expression not allowed @1:16"},
      {u"SELECT x FROM (SELECT a INTO b FROM t) d", Q | MakeParseOptions({poAllowInto}),
       "! Invalid expression INTO found, INTO clause not allowed @1:25"},
  });
  // The derived table's text as written, its name its alias.
  TParse parse(u"SELECT x FROM ( SELECT a  FROM t /* c */) d");
  // The owner keeps the whole tree alive for the rest of the test; derived is only a pointer into
  // it and must not be used after query is gone.
  TWYVTokenTreeOwner query(parse.Start().ParseQuery(Q));
  const TWYVExprToken* derived = query->Argument(QueryArgFrom)->Argument(0);
  // The blank after "(" is not part of the text, while the double blank and the comment inside are
  // kept, because the text is cut from the source and not rebuilt from tokens.
  EXPECT_EQ(ToUtf8(derived->TokenConstant()), "SELECT a  FROM t /* c */");
  EXPECT_TRUE(derived->Parentheses());
  EXPECT_EQ(derived->TokenOperator(), toDERIVED);
  EXPECT_EQ(ToUtf8(derived->Name()), "d");
  // The position is that of the inner SELECT, not of the parenthesis: "SELECT x FROM " fills
  // columns 1 to 14, "(" is 15, a blank is 16, and SELECT starts at 17.
  EXPECT_EQ(derived->Col(), 17);
}

// The tree follows the order of the text and gives INTERSECT no precedence over UNION or EXCEPT:
// six operands become six levels, each in the next-query place of the one before. An ORDER BY
// after the last operand belongs to the first query, so its place 11 stands outside the braces.
// Once an ORDER BY has been read the chain is closed, and a following UNION is left to the caller.
TEST(QueryGrammar, SetOperationsNestToTheRight) {
  CheckQueryCases({
      {u"SELECT a FROM t UNION SELECT b FROM u ORDER BY 1", QueryNone,
       "[12] 2:CLAUSE ALL(COL \"a \"(a)) " + FromT +
           " 10:{[12] 1:UNION 2:CLAUSE ALL(COL \"b \"(b)) 6:CLAUSE NONE(TABLE ..u(nil, CLAUSE NONE(), CLAUSE NONE()))}"
           " 11:CLAUSE NONE(ITEM(Int:1, nil, nil))"},
      {u"SELECT a FROM t ORDER BY a UNION SELECT b FROM u", QueryNone,
       "[12] 2:CLAUSE ALL(COL \"a \"(a)) " + FromT + " 11:CLAUSE NONE(ITEM(a, nil, nil)) | UNION"},
      {u"SELECT 1 UNION ALL SELECT 2 EXCEPT SELECT 3 INTERSECT ALL SELECT 4 EXCEPT ALL SELECT 5 INTERSECT SELECT 6",
       QueryNone,
       "[12] 2:CLAUSE ALL(COL \"1 \"(Int:1)) 10:{[12] 1:UNIONALL 2:CLAUSE ALL(COL \"2 \"(Int:2)) "
       "10:{[12] 1:EXCEPT 2:CLAUSE ALL(COL \"3 \"(Int:3)) 10:{[12] 1:INTERSECTALL 2:CLAUSE ALL(COL \"4 \"(Int:4)) "
       "10:{[12] 1:EXCEPTALL 2:CLAUSE ALL(COL \"5 \"(Int:5)) 10:{[12] 1:INTERSECT 2:CLAUSE ALL(COL \"6\"(Int:6))}}}}}"},
      // Without FROM a query takes no ORDER BY: it is left to the caller.
      {u"SELECT 1 UNION SELECT 2 ORDER BY 1", QueryNone,
       "[12] 2:CLAUSE ALL(COL \"1 \"(Int:1)) 10:{[12] 1:UNION 2:CLAUSE ALL(COL \"2 \" AS ORDER(Int:2))} | BY"},
      // A parenthesised operand.
      {u"SELECT a FROM t UNION (SELECT b FROM u) ORDER BY a DESC", QueryNone,
       "[12] 2:CLAUSE ALL(COL \"a \"(a)) " + FromT +
           " 10:{([12] 1:UNION 2:CLAUSE ALL(COL \"b \"(b)) 6:CLAUSE NONE(TABLE ..u(nil, CLAUSE NONE(), CLAUSE NONE()))}"
           " 11:CLAUSE NONE(ITEM(a, nil, CLAUSE DESC()))"},
      {u"SELECT a FROM t UNION (SELECT b FROM u", QueryNone, "! Missing ) @1:38"},
      {u"SELECT a FROM t UNION TABLE u", QueryNone,
       "[12] 2:CLAUSE ALL(COL \"a \"(a)) " + FromT +
           " 10:{[12] 1:UNION 2:CLAUSE ALL(COL \"*\"(*)) 6:CLAUSE NONE(TABLE ..u(nil, CLAUSE NONE(), CLAUSE NONE()))}"},
      {u"SELECT a FROM t UNION", QueryNone, "! Missing SELECT, TABLE @1:21"},
  });
  // Each operand keeps its own text; the first query has none of its own.
  // A parenthesised operand ends the chain: what follows its ")" is the
  // first query's again.
  TParse parse(u"SELECT a FROM t UNION ( SELECT b FROM u EXCEPT SELECT c FROM v\n ) ORDER BY 1 EXCEPT");
  TWYVTokenTreeOwner query(parse.Start().ParseQuery(QueryNone));
  // second and third point into the tree that query owns. Each is asserted non-null before use
  // because the checks below dereference it, and an EXPECT would carry on into a null pointer.
  const TWYVExprToken* second = query->Argument(QueryArgNextQuery);
  ASSERT_NE(second, nullptr);
  const TWYVExprToken* third = second->Argument(QueryArgNextQuery);
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(ToUtf8(query->TokenConstant()), "");
  // The texts overlap: the second query's runs to the closing parenthesis and so contains the
  // whole of the third's, including the line break and blank before ")".
  EXPECT_EQ(ToUtf8(second->TokenConstant()), "SELECT b FROM u EXCEPT SELECT c FROM v\n ");
  EXPECT_EQ(ToUtf8(third->TokenConstant()), "SELECT c FROM v\n ");
  // The parentheses enclose the second and third query together, but only the second, which opens
  // them, is marked.
  EXPECT_TRUE(second->Parentheses());
  EXPECT_FALSE(third->Parentheses());
  EXPECT_EQ(second->Argument(QueryArgSetOperation)->TokenOperator(), toUNION);
  EXPECT_EQ(third->Argument(QueryArgSetOperation)->TokenOperator(), toEXCEPT);
  // The ORDER BY behind the parenthesis goes to the first query. The final EXCEPT then remains as
  // the current token instead of starting another operand.
  EXPECT_NE(query->Argument(QueryArgOrderBy), nullptr);
  EXPECT_EQ(second->Argument(QueryArgOrderBy), nullptr);
  EXPECT_EQ(ToUtf8(parse.Parser.RawTokenText()), "EXCEPT");
}

// A GROUP BY item has two places, expression and collation; an ORDER BY item has a third for the
// direction. That third place is nil when no direction is written, so an explicit ASC differs from
// the default in the tree, and DESCENDING is stored as DESC. GROUP BY takes no direction and
// leaves the DESC unread. The qualified t.b passes here even though QueryNone does not include
// poAllowTableQualifier.
TEST(QueryGrammar, GroupByAndOrderByItems) {
  CheckQueryCases({
      {u"SELECT a FROM t GROUP BY a, t.b COLLATE ANSI_CI HAVING COUNT(*) > 1 ORDER BY 1 ASC, a COLLATE DEU DESCENDING",
       QueryNone,
       "[12] 2:CLAUSE ALL(COL \"a \"(a)) " + FromT +
           " 8:CLAUSE NONE(ITEM(a, nil), ITEM(t.b, CLAUSE COLLATE(collation ANSI_CI))) 9:(COUNT(*) GT Int:1)"
           " 11:CLAUSE NONE(ITEM(Int:1, nil, CLAUSE ASC()), ITEM(a, CLAUSE COLLATE(collation DEU), CLAUSE DESC()))"},
      {u"SELECT a FROM t GROUP BY SUM(a)", QueryNone,
       "! Invalid expression SUM found, aggregate functions not allowed @1:26"},
      {u"SELECT a FROM t ORDER BY ?", MakeParseOptions({poAllowParameters}),
       "! Invalid expression ? found, dynamic parameter references not allowed @1:26"},
      {u"SELECT a FROM t GROUP BY a DESC", QueryNone,
       "[12] 2:CLAUSE ALL(COL \"a \"(a)) " + FromT + " 8:CLAUSE NONE(ITEM(a, nil)) | DESC"},
      {u"SELECT a FROM t GROUP a", QueryNone, "! Expected BY but instead found a @1:23"},
      {u"SELECT a FROM t ORDER BY", QueryNone, "! Missing expression @1:24"},
      {u"SELECT a FROM t ORDER BY (SELECT 1)", Q,
       "[12] 2:CLAUSE ALL(COL \"a \"(a)) " + FromT +
           " 11:CLAUSE NONE(ITEM((QUERY)(CLAUSE NONE(), CLAUSE NONE(), CLAUSE ALL(COL \"1\"(Int:1)), nil, nil, nil, nil, "
           "nil, nil, nil, nil, nil), nil, nil))"},
  });
}

// The TABLE text carries an extra WHERE that the SELECT text lacks, yet the trees must match,
// because the unread token is not part of either.
TEST(QueryGrammar, TableIsSelectStarFrom) {
  TParse table(u"TABLE db.t x WHERE");
  TParse select(u"SELECT * FROM db.t x");
  TWYVTokenTreeOwner fromTable(table.Start().ParseQuery(QuerySchema));
  TWYVTokenTreeOwner fromSelect(select.Start().ParseQuery(QuerySchema));
  EXPECT_EQ(Places(fromTable.get()), Places(fromSelect.get()));
  // Comparing the two dumps alone would also pass if both parses were wrong in the same way, so
  // one of them is checked against a literal as well.
  EXPECT_EQ(Places(fromTable.get()),
            "[12] 2:CLAUSE ALL(COL \"*\"(*)) 6:CLAUSE NONE(TABLE db..t AS x(nil, CLAUSE NONE(), CLAUSE NONE()))");
  // The tree comparison is the engine's own and does not depend on what the dump chooses to print.
  EXPECT_TRUE(TWYVExprToken::CompareTokenTrees(fromTable.get(), fromSelect.get()));
  // Nothing after the table reference belongs to TABLE.
  EXPECT_EQ(table.Parser.Token(), tkIDENTIFIER);
  EXPECT_EQ(ToUtf8(table.Parser.RawTokenText()), "WHERE");
  // TABLE takes a single table reference with its alias and no joins, so the JOIN stays unread.
  EXPECT_EQ(QueryOutcome(u"TABLE t JOIN u ON 1 = 1"),
            "[12] 2:CLAUSE ALL(COL \"*\"(*)) " + FromT + " | JOIN");
}

TEST(QueryGrammar, CapturedTextsAndPositions) {
  TParse parse(u"SELECT a /* one */ ,\n  b + 1 AS \"two\", -- last\n c\nFROM t\n  JOIN u ON t.k = u.k");
  TWYVTokenTreeOwner query(parse.Start().ParseQuery(Qual));
  const TWYVExprToken* list = query->Argument(QueryArgSelectList);
  // ASSERT, because the lines below index three items.
  ASSERT_EQ(list->NumArguments(), 3);
  EXPECT_EQ(ToUtf8(list->Argument(0)->TokenConstant()), "a /* one */ ");
  EXPECT_EQ(ToUtf8(list->Argument(1)->TokenConstant()), "b + 1 ");
  EXPECT_EQ(ToUtf8(list->Argument(1)->CorrelationName()), "two");
  EXPECT_EQ(ToUtf8(list->Argument(2)->TokenConstant()), "c\n");
  // The query stands at the token after SELECT; a join at the token after JOIN.
  EXPECT_EQ(query->Line(), 1);
  EXPECT_EQ(query->Col(), 8);
  EXPECT_EQ(list->Argument(1)->Line(), 2);
  // Lines and columns count from 1: the second line starts with two blanks, so b stands at column
  // 3. An item is placed at its expression, not at its alias.
  EXPECT_EQ(list->Argument(1)->Col(), 3);
  const TWYVExprToken* t = query->Argument(QueryArgFrom)->Argument(0);
  const TWYVExprToken* join = t->Argument(TableRefArgJoins)->Argument(0);
  EXPECT_EQ(join->Line(), 5);
  EXPECT_EQ(join->Col(), 8);
  // This compares pointers: the join refers to the very node in the FROM list, not to an equal
  // copy of it.
  EXPECT_EQ(join->TargetToken(), query->Argument(QueryArgFrom)->Argument(1));
  EXPECT_EQ(t->Line(), 4);
  EXPECT_EQ(t->Col(), 6);
}

// These go through ParseExpr instead of ParseQuery, and the dump lists all twelve places of the
// subquery, nil ones included, where Places would leave them out.
TEST(QueryGrammar, SubqueriesInExpressions) {
  using parsetest::ParseOutcome;
  EXPECT_EQ(ParseOutcome(u"x IN (SELECT a FROM t)", Q),
            "IN(x, QUERY(CLAUSE NONE(), CLAUSE NONE(), CLAUSE ALL(COL \"a \"(a)), nil, nil, nil, "
            "CLAUSE NONE(TABLE ..t(nil, CLAUSE NONE(), CLAUSE NONE())), nil, nil, nil, nil, nil))");
  EXPECT_EQ(ParseOutcome(u"EXISTS(TABLE t)", Q),
            "EXISTS:Bool(QUERY(CLAUSE NONE(), CLAUSE NONE(), CLAUSE ALL(COL \"*\"(*)), nil, nil, nil, "
            "CLAUSE NONE(TABLE ..t(nil, CLAUSE NONE(), CLAUSE NONE())), nil, nil, nil, nil, nil))");
  // The subquery's text as written, up to the token after it.
  TParse parse(u"1 + (SELECT MAX(a)  FROM t)");
  TWYVTokenTreeOwner tree(parse.Start().ParseExpr(Q));
  // The root is the "+", so the subquery is its right operand. The parentheses are not part of its
  // text.
  EXPECT_EQ(ToUtf8(tree->RightToken()->TokenConstant()), "SELECT MAX(a)  FROM t");
}

// ---- Limits ---------------------------------------------------------------------------------------

using stacktest::Repeat;
using stacktest::StackFactor;
// The hostile texts below nest 100,000 levels; the refusal has to come at the depth limit, before
// the parser's recursion has used up this stack.
constexpr size_t QuerySmallStack = 1024 * 1024 * StackFactor;

// ParseQuery of Text on a thread with a small stack: "ok" or the error.
std::string QueryOnSmallStack(const std::u16string& Text, TWYVParseOptions Options = Q) {
  // There is no try here: an error raised in the lambda comes back from OutcomeOnStack as the "! "
  // text that QueryTooDeep looks for. Parsing, copying and freeing must all stay inside the
  // lambda, or they would run on the caller's larger stack and prove nothing.
  return stacktest::OutcomeOnStack(QuerySmallStack, [&] {
    TParse parse(Text);
    TWYVTokenTreeOwner tree(parse.Start().ParseQuery(Options));
    // The copy is never read. It is made so that copying the tree, and freeing it twice at the end
    // of the lambda, also happen on the small stack.
    TWYVTokenTreeOwner copy(TWYVExprToken::CopyTokenTree(tree.get()));
    return parse.Parser.Token() == tkEND ? std::string("ok") : "left " + ToUtf8(parse.Parser.RawTokenText());
  });
}

// The token and the position are left open because they depend on the shape of the text; rfind
// with position 0 tests only the beginning of the string.
bool QueryTooDeep(const std::string& Outcome) {
  return Outcome.rfind("! Invalid expression ", 0) == 0 &&
         Outcome.find(" found, expression nested too deeply @") != std::string::npos;
}

// The expected column follows from the lengths: "SELECT 1" has 8 characters, so the first repeat
// starts at column 9, and each repeat has 15 with its item 14 further on. The second query's item
// is thus at 9 + 14 = 23, and that of query number MaxParseTreeDepth, which is repeat
// MaxParseTreeDepth - 1, at 9 + 15 * (MaxParseTreeDepth - 2) + 14.
TEST(QueryGrammar, LongSetOperationChainsAreRefusedOnASmallStack) {
  EXPECT_EQ(QueryOnSmallStack(u"SELECT 1" + Repeat(u" UNION SELECT 1", 200)), "ok");
  const std::string hostile = QueryOnSmallStack(u"SELECT 1" + Repeat(u" UNION SELECT 1", 100000));
  EXPECT_TRUE(QueryTooDeep(hostile)) << hostile;
  // None of these parentheses is ever closed. A parser that read on to the end would report the
  // missing ")" instead, and the check would fail.
  const std::string parenthesised = QueryOnSmallStack(u"SELECT a FROM t" + Repeat(u" UNION (SELECT a FROM t", 100000));
  EXPECT_TRUE(QueryTooDeep(parenthesised)) << parenthesised;
  // The refusal comes where the nesting crosses the limit, not at the end:
  // at the select item of the query that is MaxParseTreeDepth deep.
  EXPECT_EQ(hostile.substr(hostile.find('@')), "@1:" + std::to_string(9 + 15 * (MaxParseTreeDepth - 2) + 14));
}

// Each lambda builds well-formed text with its parentheses closed, so that depth is the only
// ground for a refusal. A count of 100 must parse to the end, which keeps the limit from being
// tightened until ordinary nesting fails.
TEST(QueryGrammar, DeepSubqueriesAndDerivedTablesAreRefusedOnASmallStack) {
  // subqueries(2) is "SELECT (SELECT (SELECT 1))": the nesting runs through the select item.
  const auto subqueries = [](int32_t Count) {
    return Repeat(u"SELECT (", Count) + u"SELECT 1" + Repeat(u")", Count);
  };
  const auto derived = [](int32_t Count) {
    return Repeat(u"SELECT a FROM (", Count) + u"SELECT a FROM t" + Repeat(u") d", Count);
  };
  const auto exists = [](int32_t Count) {
    return Repeat(u"SELECT a FROM t WHERE EXISTS(", Count) + u"SELECT 1" + Repeat(u")", Count);
  };
  // One level here passes through a join condition, an EXISTS, a TABLE and a derived table, so it
  // nests several constructs where the other shapes repeat one or two. It opens two parentheses,
  // which ") d)" closes around the required correlation name.
  const auto joins = [](int32_t Count) {
    return Repeat(u"SELECT a FROM t JOIN u ON EXISTS(TABLE (", Count) + u"SELECT 1" + Repeat(u") d)", Count);
  };
  EXPECT_EQ(QueryOnSmallStack(joins(100)), "ok");
  EXPECT_EQ(QueryOnSmallStack(subqueries(100)), "ok");
  EXPECT_EQ(QueryOnSmallStack(derived(100)), "ok");
  EXPECT_EQ(QueryOnSmallStack(exists(100)), "ok");
  for (const std::u16string& text : {subqueries(100000), derived(100000), exists(100000), joins(100000)}) {
    const std::string outcome = QueryOnSmallStack(text);
    EXPECT_TRUE(QueryTooDeep(outcome)) << outcome;
  }
}

// In each case ParseQuery throws, so the owner in QueryOutcome never receives a tree, and whatever
// was built by then has to be freed while the exception unwinds. The assertion only shows that the
// text was refused; without LeakSanitizer a leak would go unnoticed here.
TEST(QueryGrammar, AFailedQueryLeavesNothingAllocated) {
  // Errors at every stage of a query; LeakSanitizer checks the frees.
  for (const std::u16string text :
       {u"SELECT a, b FROM t JOIN u ON 1 = 1, v WHERE x GROUP BY a HAVING 1 UNION SELECT 1 FROM w ORDER BY",
        u"SELECT a FROM t, (SELECT b FROM u) d JOIN v ON x =", u"SELECT a FROM t RANGE 1 TO", u"TABLE (SELECT 1) ",
        u"SELECT a FROM t UNION (SELECT b FROM u UNION SELECT c FROM v"}) {
    // Only the "! " prefix is compared, as it matters that the parse fails partway and not with
    // which message.
    const std::string outcome = QueryOutcome(text, Q);
    EXPECT_EQ(outcome.rfind("! ", 0), 0u) << ToUtf8(text) << " " << outcome;
  }
}

}  // namespace
}  // namespace wyv
