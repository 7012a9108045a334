// The built-in function calls: every function keyword reaches its rule
// through the rule table and gives its own node (operator, preset type,
// arguments); aggregates and exception functions only where allowed; the
// optional parentheses, the "W or ," separators and their error texts;
// TRIM, EXTRACT, LIST, CAST with its formats, and CASE with its lists.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/foundation/text/wyvchartables.h"
#include "engine/sql/wyvkeywords.h"
#include "tests/support/parse.h"

namespace wyv {
namespace {

using parsetest::CheckParseCases;
using parsetest::Dump;
using parsetest::ParseOutcome;
using parsetest::TParse;

// Options under which the calls are parsed. Each bit opens one family of functions, and the tests
// also give one bit alone to show that it does not open the other family.
constexpr TWYVParseOptions FunctionNone = 0;
constexpr TWYVParseOptions Aggregates = ParseOptionBit(poAllowAggregates);
constexpr TWYVParseOptions Handler = ParseOptionBit(poAllowExceptionHandling);
constexpr TWYVParseOptions FunctionEverything = Aggregates | Handler;

// Expected is the node written out as text: the operator, # and a number for its options, a colon
// and the type the parser has already set, then the arguments in parentheses. A refused text gives
// a string that starts with an exclamation mark, followed by the error text and its line and
// column, both counted from 1.
struct TCallCase {
  std::u16string Text;
  std::string Expected;
};

// One call per function keyword, as the row of its function gives it.
const std::map<std::u16string, TCallCase>& CallPerKeyword() {
  // Built once, on first use. Words of one meaning give the same node: CEIL and CEILING, LCASE and
  // LOWER, LN and LOG. Calls such as ABS, ROUND, MAX or COALESCE show no type, as the parser
  // leaves it open. Names and literals in a new row must be in lower case, because the test below
  // parses each call a second time in lower case and expects the same result.
  static const std::map<std::u16string, TCallCase> calls = {
      {u"ABORTED", {u"ABORTED", "ABORTED:Bool()"}},
      {u"ABS", {u"ABS(x)", "ABS(x)"}},
      {u"ACOS", {u"ACOS(x)", "ACOS:Float(x)"}},
      {u"ALLTRIM", {u"ALLTRIM(s)", "TRIMBOTH:Char(Char: , s)"}},
      {u"ASIN", {u"ASIN(x)", "ASIN:Float(x)"}},
      {u"ATAN", {u"ATAN(x)", "ATAN:Float(x)"}},
      {u"ATAN2", {u"ATAN2(y, x)", "ATAN2:Float(y, x)"}},
      {u"AVG", {u"AVG(x)", "AVG(x)"}},
      {u"BOF", {u"BOF(c)", "BOF:Bool(cursor c)"}},
      {u"CARDINALITY", {u"CARDINALITY(a = 1)", "CARDINALITY((a EQ Int:1))"}},
      {u"CASE", {u"CASE WHEN a THEN 1 END", "ICASE(CASEOPTION(a, DEFAULT Bool:TRUE), CASERESULT(Int:1, -:NULL))"}},
      {u"CAST", {u"CAST(x AS INTEGER)", "CAST(x, TYPE Int(), nil, nil, nil, nil)"}},
      {u"CEIL", {u"CEIL(x)", "CEILING:BigInt(x)"}},
      {u"CEILING", {u"CEILING(x)", "CEILING:BigInt(x)"}},
      {u"CHARACTER_LENGTH", {u"CHARACTER_LENGTH(s)", "LENGTH:Int(s)"}},
      {u"CHAR_LENGTH", {u"CHAR_LENGTH(s)", "LENGTH:Int(s)"}},
      {u"COALESCE", {u"COALESCE(a, b = 1, c)", "COALESCE(a, (b EQ Int:1), c)"}},
      {u"COLUMNCOUNT", {u"COLUMNCOUNT(c)", "COLCOUNT:Int(cursor c)"}},
      {u"COLUMNNAME", {u"COLUMNNAME(c, 1)", "COLNAME:Char(cursor c, Int:1)"}},
      {u"CONCAT", {u"CONCAT(a WITH b)", "CONCAT:Char(a, b)"}},
      {u"COS", {u"COS(x)", "COS:Float(x)"}},
      {u"COT", {u"COT(x)", "COT:Float(x)"}},
      {u"COUNT", {u"COUNT(*)", "COUNT(*)"}},
      {u"CURRENT_COMPUTER", {u"CURRENT_COMPUTER", "CURCOMPUTER:Char()"}},
      {u"CURRENT_DATABASE", {u"CURRENT_DATABASE()", "CURDATABASE:Char()"}},
      {u"CURRENT_DATE", {u"CURRENT_DATE(UTC)", "CURDATE:Date(-:UTC)"}},
      {u"CURRENT_GUID", {u"CURRENT_GUID", "CURGUID:Char/140()"}},
      {u"CURRENT_TIME", {u"CURRENT_TIME", "CURTIME:Time()"}},
      {u"CURRENT_TIMESTAMP", {u"CURRENT_TIMESTAMP()", "CURTIMESTAMP:Timestamp()"}},
      {u"CURRENT_USER", {u"CURRENT_USER", "CURUSER:Char()"}},
      {u"CURRENT_VERSION", {u"CURRENT_VERSION", "CURVERSION:Dec,2()"}},
      {u"DEGREES", {u"DEGREES(x)", "DEGREES:Float(x)"}},
      {u"EOF", {u"EOF(c)", "EOF:Bool(cursor c)"}},
      {u"ERRORCODE", {u"ERRORCODE()", "ERRORCODE:Int()"}},
      {u"ERRORMSG", {u"ERRORMSG", "ERRORMSG:Char()"}},
      {u"EXISTS", {u"EXISTS(x)", "EXISTS:Bool(x)"}},
      {u"EXP", {u"EXP(x)", "EXP:Float(x)"}},
      {u"EXTRACT", {u"EXTRACT(YEAR FROM d)", "EXTRACTYEAR:Int(d)"}},
      {u"FLOOR", {u"FLOOR(x)", "FLOOR:BigInt(x)"}},
      {u"IF", {u"IF(a = 1 THEN 2 ELSE 3)", "IIF((a EQ Int:1), Int:2, Int:3)"}},
      {u"IFNULL", {u"IFNULL(a, 0, 1)", "IFNULL(a, Int:0, Int:1)"}},
      {u"INTRANSACTION", {u"INTRANSACTION", "INTRANS:Bool()"}},
      {u"LASTIDENTITY", {u"LASTIDENTITY(t, c)", "LASTIDENTITY:Int(t, c)"}},
      {u"LCASE", {u"LCASE(s)", "LOWER:Char(s)"}},
      {u"LEFT", {u"LEFT(s FOR 2)", "LEFT:Char(s, Int:2)"}},
      {u"LENGTH", {u"LENGTH(s)", "LENGTH:Int(s)"}},
      {u"LIST", {u"LIST(DISTINCT ORDERED name USING ';')", "LIST#3(name, Char:;)"}},
      {u"LN", {u"LN(x)", "LOG:Float(x)"}},
      {u"LOADINGUPDATES", {u"LOADINGUPDATES", "LOADINGUPDATES:Bool()"}},
      {u"LOG", {u"LOG(x)", "LOG:Float(x)"}},
      {u"LOG10", {u"LOG10(x)", "LOG10:Float(x)"}},
      {u"LOWER", {u"LOWER(s)", "LOWER:Char(s)"}},
      {u"LTRIM", {u"LTRIM(s)", "TRIMLEADING:Char(Char: , s)"}},
      {u"MAX", {u"MAX(x)", "MAX(x)"}},
      {u"MIN", {u"MIN(x)", "MIN(x)"}},
      {u"NULLIF", {u"NULLIF(a, b)", "NULLIF(a, b)"}},
      {u"OCCURS", {u"OCCURS('a' IN s)", "OCCURS:Int(Char:a, s)"}},
      {u"OPERATION", {u"OPERATION()", "OPERATION:Char()"}},
      {u"PI", {u"PI", "PI:Float()"}},
      {u"POS", {u"POS('a', s)", "POS:Int(Char:a, s)"}},
      {u"POSITION", {u"POSITION('a' IN s)", "POS:Int(Char:a, s)"}},
      {u"POWER", {u"POWER(x TO 2)", "POWER:Float(x, Int:2)"}},
      {u"QUOTEDSTR", {u"QUOTEDSTR(s USING '\"')", "QUOTEDSTR:Char(s, Char:\")"}},
      {u"RADIANS", {u"RADIANS(x)", "RADIANS:Float(x)"}},
      {u"RAND", {u"RAND(RANGE 10)", "RAND:Float(Int:10)"}},
      {u"REPEAT", {u"REPEAT(s FOR 3)", "REPEATSTR:Char(s, Int:3)"}},
      {u"REPLACE", {u"REPLACE('a' WITH 'b' IN s)", "REPLACE:Char(Char:a, Char:b, s)"}},
      {u"RIGHT", {u"RIGHT(s, 2)", "RIGHT:Char(s, Int:2)"}},
      {u"ROUND", {u"ROUND(x TO 2)", "ROUND(x, Int:2)"}},
      {u"ROWCOUNT", {u"ROWCOUNT(c)", "ROWCOUNT:Int(cursor c)"}},
      {u"ROWSAFFECTED", {u"ROWSAFFECTED(st)", "ROWSAFFECTED:Int(statement st)"}},
      {u"RTRIM", {u"RTRIM(s)", "TRIMTRAILING:Char(Char: , s)"}},
      {u"RUNSUM", {u"RUNSUM(DISTINCT x)", "RUNSUM#1(x)"}},
      {u"SENSITIVE", {u"SENSITIVE(c)", "SENSITIVE:Bool(cursor c)"}},
      {u"SIGN", {u"SIGN(x)", "SIGN:Int(x)"}},
      {u"SIN", {u"SIN(x)", "SIN:Float(x)"}},
      {u"SQRT", {u"SQRT(x)", "SQRT:Float(x)"}},
      {u"STDDEV", {u"STDDEV(x)", "STDDEV(x)"}},
      {u"STMTRESULT", {u"STMTRESULT(st)", "STMTRESULT:Bool(statement st)"}},
      {u"SUBSTR", {u"SUBSTR(s, 2, 3)", "SUBSTRING:Char(s, Int:2, Int:3)"}},
      {u"SUBSTRING", {u"SUBSTRING(s FROM 2 FOR 3)", "SUBSTRING:Char(s, Int:2, Int:3)"}},
      {u"SUM", {u"SUM(x)", "SUM(x)"}},
      {u"TAN", {u"TAN(x)", "TAN:Float(x)"}},
      {u"TRIM", {u"TRIM(LEADING 'x' FROM s)", "TRIMLEADING:Char(Char:x, s)"}},
      {u"TRUNC", {u"TRUNC(x, 2)", "TRUNCATE(x, Int:2)"}},
      {u"TRUNCATE", {u"TRUNCATE(x)", "TRUNCATE(x)"}},
      {u"UCASE", {u"UCASE(s)", "UPPER:Char(s)"}},
      {u"UPPER", {u"UPPER(s)", "UPPER:Char(s)"}},
  };
  return calls;
}

// The check runs both ways. For each entry of the keyword table there must be a rule and a call in
// the map; the equal sizes at the end then leave no call whose keyword the table lacks. A keyword
// added to the table fails here until its call is added to the map.
TEST(FunctionGrammar, EveryFunctionKeywordReachesItsRuleAndGivesItsNode) {
  const auto& calls = CallPerKeyword();
  std::set<std::u16string> seen;
  for (const TWYVKeywordEntry& entry : FunctionKeywords) {
    const std::u16string keyword(entry.Keyword);
    // A set and not a counter, so a keyword listed twice in the table would still count once
    // against the map.
    seen.insert(keyword);
    EXPECT_NE(TWYVExprParser::FunctionRule(entry.Operator), nullptr) << ToUtf8(keyword);
    const auto found = calls.find(keyword);
    // Asserted, because the lines below read through the iterator, and end() must not be
    // dereferenced.
    ASSERT_NE(found, calls.end()) << "no call for " << ToUtf8(keyword);
    EXPECT_EQ(ParseOutcome(found->second.Text, FunctionEverything), found->second.Expected) << ToUtf8(found->second.Text);
    // The call node stands at its keyword and carries the keyword's operator
    // (TRIM and EXTRACT: the form their first word chose).
    TParse parse(u"  " + found->second.Text);
    TWYVTokenTreeOwner call(parse.Start().ParseExpr(FunctionEverything));
    EXPECT_EQ(call->TokenType(), ttFUNCREF);
    // Two blanks go before the text, so the keyword stands in column 3. A node placed at its
    // parenthesis or its first argument would show a larger number.
    EXPECT_EQ(call->Col(), 3) << ToUtf8(keyword);
    if (entry.Operator != toTRIM && entry.Operator != toEXTRACT) {
      EXPECT_EQ(call->TokenOperator(), entry.Operator);
    }
    // Keywords are matched ignoring case.
    EXPECT_EQ(ParseOutcome(MapLowerCase(found->second.Text), FunctionEverything), found->second.Expected)
        << ToUtf8(keyword);
  }
  EXPECT_EQ(seen.size(), calls.size());
  // The operators without a keyword have no rule.
  for (TWYVTokenOperator op : {toCASEOPTION, toCASERESULT, toEXTRACTDAY, toEXTRACTYEAR, toSUMSQUARE, toUDF}) {
    EXPECT_EQ(TWYVExprParser::FunctionRule(op), nullptr) << int(op);
  }
}

TEST(FunctionGrammar, AggregatesOnlyWhereAllowed) {
  for (const std::u16string text : {u"AVG(x)", u"COUNT(x)", u"LIST(x)", u"MAX(x)", u"MIN(x)", u"RUNSUM(x)",
                                     u"STDDEV(x)", u"SUM(x)"}) {
    const std::string keyword = ToUtf8(text.substr(0, text.find(u'(')));
    // The handler bit is on to show that it does not let aggregates in. With "1 + " in front the
    // function starts in column 5, and the error has to point there and not to the start of the
    // text.
    EXPECT_EQ(ParseOutcome(u"1 + " + text, Handler),
              "! Invalid expression " + keyword + " found, aggregate functions not allowed @1:5");
    EXPECT_EQ(ParseOutcome(text, Aggregates).substr(0, keyword.size()), keyword);
  }
  // A WHERE condition takes none, a HAVING condition does.
  TParse where(u"SUM(x) > 1");
  EXPECT_THROW(where.Start().ParseSearchCondition(0), EWYVException);
  TParse having(u"SUM(x) > 1");
  // Both calls get options 0. ParseHavingCondition allows aggregates by itself,
  // ParseSearchCondition does not and throws on the same text.
  TWYVTokenTreeOwner condition(having.Start().ParseHavingCondition(0));
  EXPECT_EQ(Dump(condition.get()), "(SUM(x) GT Int:1)");
}

TEST(FunctionGrammar, ExceptionFunctionsOnlyInAHandler) {
  // Here the aggregate bit is on and does not help. The error names the function and points at its
  // first character, whether or not parentheses follow.
  CheckParseCases({
      {u"ERRORCODE()", Aggregates,
       "! Invalid expression ERRORCODE found, exception handling statements and functions not allowed @1:1"},
      {u"ERRORMSG", FunctionNone,
       "! Invalid expression ERRORMSG found, exception handling statements and functions not allowed @1:1"},
      {u"ERRORMSG()", Handler, "ERRORMSG:Char()"},
  });
}

TEST(FunctionGrammar, CountAloneMayCountTheWildcard) {
  // The star is accepted only as the whole argument. In COUNT(* + 1) it is refused once the right
  // operand has been read, hence the complaint about the 1 in column 11. After DISTINCT, which
  // shows as #1, the star is refused too. MAX has no DISTINCT: the word is read as a column name,
  // and the x behind it in column 14 has no place.
  CheckParseCases({
      {u"COUNT(*)", Aggregates, "COUNT(*)"},
      {u"COUNT(x)", Aggregates, "COUNT(x)"},
      {u"COUNT(DISTINCT x)", Aggregates, "COUNT#1(x)"},
      {u"COUNT(* + 1)", Aggregates, "! Invalid expression 1 found, columns wildcard (*) not allowed @1:11"},
      {u"COUNT(DISTINCT *)", Aggregates, "! Invalid expression * found, columns wildcard (*) not allowed @1:16"},
      {u"SUM(*)", Aggregates, "! Invalid expression * found, columns wildcard (*) not allowed @1:5"},
      {u"MAX(DISTINCT x)", Aggregates, "! Expected ) but instead found x @1:14"},
      {u"SUM(DISTINCT x + 1)", Aggregates, "SUM#1((x ADD Int:1))"},
  });
}

TEST(FunctionGrammar, ListDistinctAndOrdered) {
  // The number after # adds up: 1 for DISTINCT, 2 for ORDERED, 3 for both. The separator text is
  // optional and follows USING or a comma; without it the node has one argument, and no default is
  // filled in.
  CheckParseCases({
      {u"LIST(x)", Aggregates, "LIST(x)"},
      {u"LIST(DISTINCT x)", Aggregates, "LIST#1(x)"},
      {u"LIST(ORDERED x, ',')", Aggregates, "LIST#2(x, Char:,)"},
      {u"LIST(DISTINCT ORDERED x USING ';')", Aggregates, "LIST#3(x, Char:;)"},
      // ORDERED comes after DISTINCT; the other way round DISTINCT is a name.
      {u"LIST(ORDERED DISTINCT x)", Aggregates, "! Expected ) but instead found x @1:23"},
  });
}

// There are two kinds of error text. When another token stands in the way, the message tells what
// was found and the column where it starts. When the text just ends, it says Missing and gives the
// last column: "LEFT(s, 1" has 9 characters and gives 1:9. The separator word belongs to the
// function, FOR in LEFT or WITH in CONCAT, and a comma does as well; ATAN2 and NULLIF know the
// comma alone.
TEST(FunctionGrammar, SeparatorsAndArgumentErrors) {
  // What parentheses may hold differs by function: INTRANSACTION needs an argument once they are
  // written, PI takes none, and CURRENT_DATE accepts UTC but not LOCAL. A cursor or statement
  // argument has to be a name, so a number or literal is refused at its own column. ABS refuses
  // the star even with poAllowAllColumns on, so the caller's option does not reach its argument.
  CheckParseCases({
      {u"LEFT(s 2)", FunctionNone, "! Expected FOR or , but instead found 2 @1:8"},
      {u"CONCAT(a b)", FunctionNone, "! Expected WITH or , but instead found b @1:10"},
      {u"SUBSTRING(s 2)", FunctionNone, "! Expected FROM or , but instead found 2 @1:13"},
      {u"REPLACE(a, b c)", FunctionNone, "! Expected IN or , but instead found c @1:14"},
      {u"POS(a b)", FunctionNone, "! Expected IN or , but instead found b @1:7"},
      {u"POWER(x 2)", FunctionNone, "! Expected TO or , but instead found 2 @1:9"},
      {u"CAST(x INTEGER)", FunctionNone, "! Expected AS or , but instead found INTEGER @1:8"},
      {u"IFNULL(a b, c)", FunctionNone, "! Expected THEN or , but instead found b @1:10"},
      {u"IFNULL(a, b c)", FunctionNone, "! Expected ELSE or , but instead found c @1:13"},
      {u"IF(a THEN b c)", FunctionNone, "! Expected ELSE or , but instead found c @1:13"},
      {u"ATAN2(x y)", FunctionNone, "! Expected , but instead found y @1:9"},
      {u"NULLIF(a b)", FunctionNone, "! Expected , but instead found b @1:10"},
      {u"COLUMNNAME(c 1)", FunctionNone, "! Expected , but instead found 1 @1:14"},
      {u"LEFT(s, 1", FunctionNone, "! Missing ) @1:9"},
      // Arguments stop at the additive level.
      {u"LEFT(s, a > b)", FunctionNone, "! Expected ) but instead found > @1:11"},
      {u"LEFT(s, (a > b))", FunctionNone, "LEFT:Char(s, (a GT b))"},
      {u"ABS()", FunctionNone, "! Expected expression but instead found ) @1:5"},
      {u"ABS x", FunctionNone, "! Expected ( but instead found x @1:5"},
      {u"ABS", FunctionNone, "! Missing ( @1:3"},
      {u"ABS(*)", ParseOptionBit(poAllowAllColumns),
       "! Invalid expression * found, columns wildcard (*) not allowed @1:5"},
      {u"TRIM(x FROM s)", FunctionNone, "! Expected LEADING, TRAILING, BOTH but instead found x @1:6"},
      // Keywords are not reserved: FROM here is the character to remove.
      {u"TRIM(BOTH FROM s)", FunctionNone, "! Expected FROM or , but instead found s @1:16"},
      {u"EXTRACT(QUARTER FROM d)", FunctionNone,
       "! Expected YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, MSECOND but instead found "
       "QUARTER @1:9"},
      {u"EXTRACT(DAY d)", FunctionNone, "! Expected FROM or , but instead found d @1:13"},
      {u"COLUMNNAME(5, 1)", FunctionNone, "! Expected cursor name but instead found 5 @1:12"},
      {u"EOF('c')", FunctionNone, "! Expected cursor name but instead found 'c' @1:5"},
      {u"ROWSAFFECTED(5)", FunctionNone, "! Expected statement name but instead found 5 @1:14"},
      {u"INTRANSACTION()", FunctionNone, "! Expected expression but instead found ) @1:15"},
      {u"CURRENT_DATE(LOCAL)", FunctionNone, "! Expected ) but instead found LOCAL @1:14"},
      {u"PI(1)", FunctionNone, "! Expected ) but instead found 1 @1:4"},
      {u"COALESCE()", FunctionNone, "! Expected expression but instead found ) @1:10"},
      {u"EXISTS(1 + 2)", FunctionNone, "! Expected ) but instead found + @1:10"},
  });
}

TEST(FunctionGrammar, EquivalentForms) {
  // Each separator is chosen on its own, so a comma and FOR may be mixed in one call. ALLTRIM is
  // TRIM BOTH with a blank filled in as the character to remove. Leaving out an optional argument
  // makes a shorter node, as in ROUND(x), with no default in its place. The bracketed minus
  // arrives as one constant, -2.
  CheckParseCases({
      {u"SUBSTRING(s FROM 2 FOR 3)", FunctionNone, "SUBSTRING:Char(s, Int:2, Int:3)"},
      {u"SUBSTRING(s, 2, 3)", FunctionNone, "SUBSTRING:Char(s, Int:2, Int:3)"},
      {u"SUBSTRING(s FROM 2)", FunctionNone, "SUBSTRING:Char(s, Int:2)"},
      {u"SUBSTRING(s, 2 FOR 3)", FunctionNone, "SUBSTRING:Char(s, Int:2, Int:3)"},
      {u"TRIM(BOTH ' ' FROM s)", FunctionNone, "TRIMBOTH:Char(Char: , s)"},
      {u"ALLTRIM(s)", FunctionNone, "TRIMBOTH:Char(Char: , s)"},
      {u"TRIM(TRAILING 'x', s)", FunctionNone, "TRIMTRAILING:Char(Char:x, s)"},
      {u"CEIL(x)", FunctionNone, "CEILING:BigInt(x)"},
      {u"LN(x)", FunctionNone, "LOG:Float(x)"},
      {u"QUOTEDSTR(s)", FunctionNone, "QUOTEDSTR:Char(s)"},
      {u"ROUND(x)", FunctionNone, "ROUND(x)"},
      // The places are a primary: a sign needs parentheses.
      {u"ROUND(x, (-2))", FunctionNone, "ROUND(x, Int:-2)"},
      {u"ROUND(x, -2)", FunctionNone, "! Expected expression but instead found - @1:10"},
      {u"EXTRACT(WEEK FROM d)", FunctionNone, "EXTRACTWEEK:Int(d)"},
      {u"EXTRACT(dayofweek, d)", FunctionNone, "EXTRACTDAYOFWEEK:Int(d)"},
      {u"EXTRACT(MSECOND FROM d)", FunctionNone, "EXTRACTMSECOND:Int(d)"},
  });
  // Every EXTRACT part.
  const std::vector<std::pair<std::u16string, TWYVTokenOperator>> parts = {
      {u"YEAR", toEXTRACTYEAR},     {u"MONTH", toEXTRACTMONTH},         {u"WEEK", toEXTRACTWEEK},
      {u"DAY", toEXTRACTDAY},       {u"DAYOFWEEK", toEXTRACTDAYOFWEEK}, {u"DAYOFYEAR", toEXTRACTDAYOFYEAR},
      {u"HOUR", toEXTRACTHOUR},     {u"MINUTE", toEXTRACTMINUTE},       {u"SECOND", toEXTRACTSECOND},
      {u"MSECOND", toEXTRACTMSECOND}};
  // The part word lives on in the operator alone, so one argument remains, the value it is taken
  // from.
  for (const auto& [word, op] : parts) {
    TParse parse(u"EXTRACT(" + word + u" FROM d)");
    TWYVTokenTreeOwner call(parse.Start().ParseExpr(0));
    EXPECT_EQ(call->TokenOperator(), op) << ToUtf8(word);
    EXPECT_EQ(call->NumArguments(), 1);
  }
}

TEST(FunctionGrammar, OptionalParentheses) {
  // Where an empty pair of parentheses is allowed, it gives the same node as none at all. UTC is
  // matched ignoring case and kept as an argument; RANGE in RAND leaves no trace. After the
  // closing parenthesis the expression goes on, so CURRENT_TIMESTAMP(UTC) + 1 is an addition with
  // the call as its left side.
  CheckParseCases({
      {u"CURRENT_DATE", FunctionNone, "CURDATE:Date()"},
      {u"CURRENT_DATE()", FunctionNone, "CURDATE:Date()"},
      {u"CURRENT_DATE(utc)", FunctionNone, "CURDATE:Date(-:UTC)"},
      {u"CURRENT_TIMESTAMP(UTC) + 1", FunctionNone, "(CURTIMESTAMP:Timestamp(-:UTC) ADD Int:1)"},
      {u"RAND", FunctionNone, "RAND:Float()"},
      {u"RAND()", FunctionNone, "RAND:Float()"},
      {u"RAND(x)", FunctionNone, "RAND:Float(x)"},
      {u"RAND(RANGE x)", FunctionNone, "RAND:Float(x)"},
      {u"INTRANSACTION", FunctionNone, "INTRANS:Bool()"},
      {u"INTRANSACTION(db)", FunctionNone, "INTRANS:Bool(db)"},
      {u"PI()", FunctionNone, "PI:Float()"},
      {u"ABORTED()", FunctionNone, "ABORTED:Bool()"},
  });
}

TEST(FunctionGrammar, ConditionArguments) {
  // How much an argument may hold depends on the function. NULLIF reads a full condition with OR,
  // while CARDINALITY takes a comparison but stops before OR, which is then unexpected in column
  // 15. IF lets the caller's permission for the star through to its condition; IFNULL gets the
  // same option and still refuses it.
  CheckParseCases({
      {u"IF(*, 1, 2)", ParseOptionBit(poAllowAllColumns), "IIF(*, Int:1, Int:2)"},
      {u"IFNULL(*, 1, 2)", ParseOptionBit(poAllowAllColumns),
       "! Invalid expression * found, columns wildcard (*) not allowed @1:8"},
      {u"NULLIF(a = 1, b OR c)", FunctionNone, "NULLIF((a EQ Int:1), (b OR c))"},
      {u"COALESCE(a)", FunctionNone, "COALESCE(a)"},
      {u"CARDINALITY(a OR b)", FunctionNone, "! Expected ) but instead found OR @1:15"},
  });
}

TEST(FunctionGrammar, CastWithFormats) {
  // The CAST node has six places: value, type, date format, time format, decimal character and
  // boolean literals. An unused place holds nil, so each keeps its number. The formats must come
  // in that order, which is why DATE after TIME is refused. AM needs its PM and TRUE its FALSE;
  // each pair hangs below the node of its own format. CHAR without a length gets 1, VARCHAR gets
  // none.
  CheckParseCases({
      {u"CAST(x AS VARCHAR(10) DATE FORMAT 'yyyy')", FunctionNone, "CAST(x, TYPE Char(Int:10, nil), Char:yyyy, nil, nil, nil)"},
      {u"CAST(x, CHAR)", FunctionNone, "CAST(x, TYPE Char/130(Int:1, nil), nil, nil, nil, nil)"},
      {u"CAST(a = 1 AS BOOLEAN)", FunctionNone, "CAST((a EQ Int:1), TYPE Bool(), nil, nil, nil, nil)"},
      {u"CAST(t AS VARCHAR TIME FORMAT 'hh:mm')", FunctionNone, "CAST(t, TYPE Char(nil, nil), nil, Char:hh:mm(nil, nil), nil, nil)"},
      {u"CAST(x AS CHAR(20) DATE FORMAT 'd' TIME FORMAT 't' AM LITERAL 'a' PM LITERAL 'p' DECIMAL CHAR ','"
       u" BOOLEAN TRUE LITERAL 'Y' FALSE LITERAL 'N')",
       FunctionNone,
       "CAST(x, TYPE Char/130(Int:20, nil), Char:d, Char:t(Char:a, Char:p), Char:,, CLAUSE NONE(Char:Y, Char:N))"},
      {u"CAST(x AS DECIMAL(19,2) DECIMAL CHAR ',')", FunctionNone, "CAST(x, TYPE Dec(Int:19, Int:2), nil, nil, Char:,, nil)"},
      {u"CAST(x AS INTEGER DATE 'd')", FunctionNone, "! Expected FORMAT but instead found 'd' @1:24"},
      {u"CAST(x AS INTEGER TIME FORMAT 't' DATE FORMAT 'd')", FunctionNone, "! Expected ) but instead found DATE @1:35"},
      {u"CAST(x AS INTEGER TIME FORMAT 't' AM 'a')", FunctionNone, "! Expected LITERAL but instead found 'a' @1:38"},
      {u"CAST(x AS INTEGER TIME FORMAT 't' AM LITERAL 'a' LITERAL 'p')", FunctionNone,
       "! Expected PM but instead found LITERAL @1:50"},
      {u"CAST(x AS INTEGER DECIMAL ',')", FunctionNone, "! Expected CHAR but instead found ',' @1:27"},
      {u"CAST(x AS INTEGER BOOLEAN 'Y')", FunctionNone, "! Expected TRUE but instead found 'Y' @1:27"},
      {u"CAST(x AS INTEGER BOOLEAN TRUE LITERAL 'Y' LITERAL 'N')", FunctionNone,
       "! Expected FALSE but instead found LITERAL @1:44"},
      {u"CAST(x AS)", FunctionNone, "! Expected data type but instead found ) @1:10"},
      {u"CAST(x AS VARCHAR(10)", FunctionNone, "! Missing ) @1:21"},
      // Format values are primaries parsed with no options.
      {u"CAST(x AS DATE DATE FORMAT ?)", ParseOptionBit(poAllowParameters),
       "! Invalid expression ? found, dynamic parameter references not allowed @1:28"},
  });
}

TEST(FunctionGrammar, CaseLists) {
  // Both forms give one node with two lists, conditions and results. A closing TRUE is added to
  // the conditions, and the ELSE value, or NULL without ELSE, closes the results. So the lists are
  // equally long and pair up by index: two WHENs make three of each. In the simple form "x WHEN 1"
  // becomes the comparison x = 1.
  CheckParseCases({
      {u"CASE WHEN a THEN 1 END", FunctionNone, "ICASE(CASEOPTION(a, DEFAULT Bool:TRUE), CASERESULT(Int:1, -:NULL))"},
      {u"CASE WHEN a = 1 THEN 'x' WHEN b THEN 'y' ELSE 'z' END", FunctionNone,
       "ICASE(CASEOPTION((a EQ Int:1), b, DEFAULT Bool:TRUE), CASERESULT(Char:x, Char:y, Char:z))"},
      {u"CASE x WHEN 1 THEN 'a' WHEN 2 THEN 'b' ELSE 'c' END", FunctionNone,
       "ICASE(CASEOPTION((x EQ Int:1), (x EQ Int:2), DEFAULT Bool:TRUE), CASERESULT(Char:a, Char:b, Char:c))"},
      {u"CASE a + 1 WHEN 2 THEN 3 END", FunctionNone,
       "ICASE(CASEOPTION(((a ADD Int:1) EQ Int:2), DEFAULT Bool:TRUE), CASERESULT(Int:3, -:NULL))"},
      {u"1 + CASE WHEN a THEN 1 ELSE 2 END * 3", FunctionNone,
       "(Int:1 ADD (ICASE(CASEOPTION(a, DEFAULT Bool:TRUE), CASERESULT(Int:1, Int:2)) MUL Int:3))"},
      // END is read as the operand of a simple CASE.
      {u"CASE END", FunctionNone, "! Missing WHEN @1:8"},
      {u"CASE x END", FunctionNone, "! Expected WHEN but instead found END @1:8"},
      {u"CASE WHEN a 1 END", FunctionNone, "! Expected THEN but instead found 1 @1:13"},
      {u"CASE WHEN a THEN 1", FunctionNone, "! Missing END @1:18"},
      {u"CASE x WHEN 1 THEN 2 ELSE 3", FunctionNone, "! Missing END @1:27"},
      {u"CASE x WHEN 1 THEN 2 WHEN", FunctionNone, "! Missing expression @1:25"},
      {u"CASE * WHEN 1 THEN 2 END", ParseOptionBit(poAllowAllColumns),
       "! Invalid expression * found, columns wildcard (*) not allowed @1:6"},
  });
}

TEST(FunctionGrammar, EachWhenOfASimpleCaseHasItsOwnCopyOfTheOperand) {
  // The operand is a sum and not a bare name, so copying can be checked below its top node as
  // well.
  TParse parse(u"CASE a + b WHEN 1 THEN 'x' WHEN 2 THEN 'y' END");
  TWYVExprParser& p = parse.Start();
  TWYVTokenTreeOwner call(p.ParseExpr(0));
  const TWYVExprToken* conditions = call->Argument(0);
  const TWYVExprToken* results = call->Argument(1);
  // Two WHENs and the closing TRUE. Asserted before the conditions are read by index.
  ASSERT_EQ(conditions->NumArguments(), 3);
  EXPECT_EQ(results->NumArguments(), conditions->NumArguments());
  const TWYVExprToken* first = conditions->Argument(0)->LeftToken();
  const TWYVExprToken* second = conditions->Argument(1)->LeftToken();
  // Different nodes at the top and one level down show a copy of the whole operand. A token has
  // one upward link, so a shared operand could name only one of the two comparisons as its parent,
  // and the UpperToken check of the other would fail.
  EXPECT_NE(first, second);
  EXPECT_NE(first->LeftToken(), second->LeftToken());
  EXPECT_EQ(first->UpperToken(), conditions->Argument(0));
  EXPECT_EQ(second->UpperToken(), conditions->Argument(1));
  EXPECT_TRUE(TWYVExprToken::CompareTokenTrees(first, second));
  // The comparison is made by the parser and not written in the text; it comes with its Boolean
  // type already set.
  EXPECT_EQ(conditions->Argument(0)->DataType(), tcBoolean);
  EXPECT_EQ(conditions->UpperToken(), call.get());
  // Made: the tree and the operand a + b, freed once copied; each copy was
  // reserved at its size (TreeBytes) before it was made.
  const int64_t operand = TWYVExprToken::TreeBytes(first);
  // The finished tree holds two copies of the operand. The lower bound lets the count fall short
  // by both of them, the upper one lets it include the operand once more, so the test fixes a
  // range and not an exact number of bytes.
  EXPECT_GE(p.MemoryUsed(), TWYVExprToken::TreeBytes(call.get()) - 2 * operand);
  EXPECT_LE(p.MemoryUsed(), TWYVExprToken::TreeBytes(call.get()) + operand);
}

}  // namespace
}  // namespace wyv
