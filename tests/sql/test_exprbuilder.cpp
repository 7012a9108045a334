// The SQL text builder: golden texts of token types, literals, function
// names, expressions, queries and data statements, the layouts with and
// without line breaks and indentation, the plan annotations, and the round
// trip (parse, build, parse gives an equal tree; building again gives the
// same text) over the parser tests' texts, generated expressions and one
// case per mended fault.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "buildtestsupport.h"
#include "engine/foundation/values/wyvcontainedvalue.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/sql/wyvqueryplaces.h"
#include "engine/sql/wyvtokentree.h"

namespace wyv {
namespace {

using buildtest::ParseTree;
using buildtest::RoundTripFailure;
using buildtest::TRule;

// No option bit is set, so the grammar is at its narrowest. It is enough for plain texts such as
// "i + 1" or "(a = 1 AND b = 2)". As one of the sets below it also runs the corpus, where a text
// that needs an option gives no tree and is passed over.
constexpr TWYVParseOptions BuilderNone = 0;
// Everything a query or a statement's expression may hold.
constexpr TWYVParseOptions BuilderEverything = MakeParseOptions(
    {poAllowAggregates, poAllowAllColumns, poAllowParameters, poAllowQueries, poAllowDatabaseQualifier,
     poAllowSchemaQualifier, poAllowTableQualifier, poAllowContains, poAllowRowValues, poAllowExceptionHandling,
     poAllowInto, poAllowQueryParameters});
// The corpus test tries its texts under each of these sets, because whether a text parses, and as
// what, depends on the options. BuilderEverything does not hold poAllowDirection, so the third set
// adds that bit. The fourth allows only queries and parameters beyond the bare grammar.
constexpr TWYVParseOptions OptionSets[] = {BuilderNone, BuilderEverything, BuilderEverything | ParseOptionBit(poAllowDirection),
                                           MakeParseOptions({poAllowQueries, poAllowParameters})};

// The builder's text of Text parsed by Rule with Options (the builder set
// up by Setup); "! does not parse" when it does not.
template <typename TSetup>
std::string BuiltWith(std::u16string_view Text, TWYVParseOptions Options, TRule Rule, TSetup Setup) {
  // ParseTree hands out a bare pointer that the caller has to own, and null when the text does not
  // parse. The null case comes back as a text that no expected value in these tests equals, so a
  // parse failure shows up as an ordinary mismatch with its reason in it.
  TWYVTokenTreeOwner tree(ParseTree(Text, Options, Rule));
  if (!tree) return "! does not parse";
  // A new builder for each text: a builder keeps appending to what it has already written, so a
  // shared one would put the earlier texts in front. Setup runs before the build because the
  // layout settings are read while the text is written.
  TWYVExprBuilder builder;
  Setup(builder);
  return ToUtf8(buildtest::BuildText(builder, tree.get(), Rule));
}

// The empty setup leaves the builder at its defaults, which means one line, no plan and "?" for
// parameters.
std::string Built(std::u16string_view Text, TWYVParseOptions Options = BuilderEverything) {
  return BuiltWith(Text, Options, TRule::Expr, [](TWYVExprBuilder&) {});
}

// Differs from Built in the rule, which chooses both how Text is parsed and how BuildText writes
// the tree. A SELECT given to Built is instead read as a subquery inside an expression.
std::string BuiltQuery(std::u16string_view Text, TWYVParseOptions Options = BuilderEverything) {
  return BuiltWith(Text, Options, TRule::Query, [](TWYVExprBuilder&) {});
}

// The source is UTF-16, as the parser takes it. The expected text is UTF-8, so that both sides of
// a failed comparison print readably.
struct TTextCase {
  std::u16string Text;
  std::string Expected;
};

// EXPECT rather than ASSERT lets the remaining cases run after a mismatch. The source text is
// added to the message because the built text can look quite different from it.
void CheckBuilt(const std::vector<TTextCase>& Cases, TWYVParseOptions Options = BuilderEverything) {
  for (const TTextCase& c : Cases) EXPECT_EQ(Built(c.Text, Options), c.Expected) << ToUtf8(c.Text);
}

// A token of Type named Name, owned by the caller.
TWYVTokenTreeOwner NamedToken(TWYVTokenType Type, std::u16string_view Name) {
  // Built by hand, so that a token type can be written without parsing a statement around it. A
  // test that puts the token into a tree calls release() on it, since the tree's owner then
  // deletes it.
  TWYVTokenTreeOwner token(new TWYVExprToken);
  token->SetTokenType(Type);
  token->SetName(Name);
  return token;
}

// Writes a tree exactly as it stands, with no parse before it. Tests use it after they have
// changed a tree or put one together themselves, and with the default settings of a new builder.
std::string BuildOne(const TWYVExprToken* Token) {
  TWYVExprBuilder builder;
  builder.BuildExpr(Token);
  return ToUtf8(builder.ExpressionLiteral());
}

// ---- Token texts --------------------------------------------------------------------------------

TEST(ExprBuilder, NamesAreQuotedWithTheirQuotesDoubled) {
  // The four single quotes in the fourth case show the halving at work. The lexer reads the run of
  // 4 as a name with 2 quotes, the builder writes 2 * 2 - 1 = 3, and reading 3 gives 2 again,
  // rounded up. Double quotes follow another rule: each one inside the name is written twice.
  CheckBuilt({
      {u"a", "\"a\""},
      {u"t.a", "\"t\".\"a\""},
      {u"\"a\"\"b\"", "\"a\"\"b\""},
      // A lone single quote stays single; a run of n is written as 2n - 1,
      // which the lexer halves (rounding up) back to n.
      {u"\"it's\"", "\"it's\""},
      {u"\"a''''b\"", "\"a'''b\""},
      {u"\"\"", "\"\""},
      // The wildcard is bare, alone and after a table.
      {u"COUNT(*)", "COUNT(*)"},
      {u"COUNT(t.*)", "COUNT(\"t\".*)"},
      // A column named "*" where no wildcard can stand was quoted.
      {u"\"*\"", "\"*\""},
      {u"ABS(\"*\") + COUNT(DISTINCT \"t\".\"*\")", "ABS(\"*\") + COUNT(DISTINCT \"t\".\"*\")"},
      // A user-defined function's name stays plain: a quoted name is a column.
      {u"myudf(1, a)", "myudf(1, \"a\")"},
      {u"a COLLATE ANSI_CI", "\"a\" COLLATE \"ANSI_CI\""},
      {u"a[i + 1]", "\"a\" [\"i\" + 1]"},
  });
  // Every named token of the statement grammar, variables, parameters,
  // cursors, statements and procedures included.
  for (const TWYVTokenType type :
       {ttAUTHORIZATION, ttBACKUP, ttCOLLATION, ttCOLLATIONREF, ttCOLUMN, ttCONSTRAINT, ttDATABASE, ttFUNCTION,
        ttINDEX, ttJOB, ttMIGRATOR, ttMODULE, ttPROCEDURE, ttROLE, ttTABLE, ttTEXTFILTER, ttUSER, ttWORDGEN,
        ttPARAM, ttVARIABLE, ttCURSOR, ttCURSORREF, ttPROCREF, ttSTATEMENT, ttSTATEMENTREF, ttARRAYREF,
        ttPARAMREF, ttVARIABLEREF}) {
    // One name serves for all the types: its two inner quotes are each doubled and the whole is
    // quoted once, so the text ends in three quotes. The type's number goes into the message
    // because the expected text is the same for each of them.
    EXPECT_EQ(BuildOne(NamedToken(type, u"my \"x\"").get()), "\"my \"\"x\"\"\"") << int(type);
  }
  // The bound of a declared array is its number of arguments. The three arguments are left unset,
  // and only their count is written, as [3].
  TWYVTokenTreeOwner array = NamedToken(ttARRAY, u"v");
  array->SetNumArguments(3);
  EXPECT_EQ(BuildOne(array.get()), "\"v\" [3]");
  // With an empty name the alias alone is written, without AS and without an empty pair of quotes
  // in front of it.
  TWYVTokenTreeOwner column = NamedToken(ttSELECTCOLUMN, u"");
  column->SetCorrelationName(u"alias");
  EXPECT_EQ(BuildOne(column.get()), "\"alias\"");
  TWYVTokenTreeOwner table = NamedToken(ttTABLEREF, u"t");
  table->SetDatabaseName(u"db");
  table->SetCorrelationName(u"x");
  EXPECT_EQ(BuildOne(table.get()), "\"db\".\"t\" AS \"x\"");
  // A three-part column reference, every part quoted, no blanks.
  TWYVTokenTreeOwner qualified = NamedToken(ttCOLUMNREF, u"c");
  qualified->SetDatabaseName(u"db");
  qualified->SetSourceName(u"t");
  EXPECT_EQ(BuildOne(qualified.get()), "\"db\".\"t\".\"c\"");
  TWYVTokenTreeOwner linked = NamedToken(ttLINKEDCOLUMNREF, u"c");
  linked->SetSourceName(u"t");
  EXPECT_EQ(BuildOne(linked.get()), "\"t\".\"c\"");
  EXPECT_EQ(BuildOne(NamedToken(ttROWCOLUMNREF, u"new").get()), "\"new\"");
  TWYVTokenTreeOwner element = NamedToken(ttARRAYELEMENTREF, u"v");
  // The index expression does not hang on the element directly: it is the first argument of a
  // clause token, which is the first argument of the element. Both are added as bare pointers and
  // are deleted with the tree that element owns.
  TWYVExprToken* index = new TWYVExprToken;
  index->SetTokenType(ttCLAUSE);
  index->AddArgument(ParseTree(u"i + 1", BuilderNone, TRule::Expr));
  element->AddArgument(index);
  EXPECT_EQ(BuildOne(element.get()), "\"v\" [\"i\" + 1]");
  // A GROUP BY or ORDER BY item bound to a select column writes its expression.
  TWYVTokenTreeOwner query(ParseTree(u"SELECT a + 1 FROM t ORDER BY 1", BuilderEverything, TRule::Query));
  // ASSERT, since the next lines reach into the tree and a null one would crash the whole test
  // program.
  ASSERT_TRUE(query);
  TWYVExprToken* item = query->Argument(QueryArgOrderBy)->Argument(0);
  // Binds the item by hand to the first select column. The bound token is still the select list's
  // own argument, so the item has to be written while query is alive.
  item->SetSourceToken(query->Argument(QueryArgSelectList)->Argument(0));
  // The item was parsed from the number 1. Left unbound it would be written as 1, as the query
  // tests below show; bound, it gives the expression of the column it refers to.
  EXPECT_EQ(BuildOne(item), "\"a\" + 1");
  // A token of no written form writes nothing.
  EXPECT_EQ(BuildOne(NamedToken(ttBLOCK, u"b").get()), "");
  // A data type token writes its constant unchanged, neither quoted nor put into upper case.
  TWYVTokenTreeOwner type(new TWYVExprToken);
  type->SetTokenType(ttDATATYPE);
  type->SetTokenConstant(u"varchar");
  EXPECT_EQ(BuildOne(type.get()), "varchar");
}

// The expected texts show one fixed spelling for each construct. Both + and || come out as +, ><
// becomes <>, and a SELECT without a quantifier gets ALL. The parentheses of "(a)" are kept
// although precedence does not need them, because the parser has flagged them on the token.
TEST(ExprBuilder, OperatorsAndPredicates) {
  CheckBuilt({
      {u"a+b", "\"a\" + \"b\""},
      {u"a||b", "\"a\" + \"b\""},
      {u"a-b", "\"a\" - \"b\""},
      {u"a*b", "\"a\" * \"b\""},
      {u"a/b", "\"a\" / \"b\""},
      {u"a mod b", "\"a\" MOD \"b\""},
      {u"a=b", "\"a\" = \"b\""},
      {u"a><b", "\"a\" <> \"b\""},
      {u"a<b", "\"a\" < \"b\""},
      {u"a<=b", "\"a\" <= \"b\""},
      {u"a>b", "\"a\" > \"b\""},
      {u"a>=b", "\"a\" >= \"b\""},
      {u"a and b", "\"a\" AND \"b\""},
      {u"a or b", "\"a\" OR \"b\""},
      {u"-a", "- \"a\""},
      {u"not a", "NOT \"a\""},
      {u"a between 1 and 2", "\"a\" BETWEEN 1 AND 2"},
      {u"a not between 1 and 2", "\"a\" NOT BETWEEN 1 AND 2"},
      {u"a in (1,2)", "\"a\" IN (1, 2)"},
      {u"a not in ()", "\"a\" NOT IN ()"},
      {u"a like 'x%' escape '!'", "\"a\" LIKE 'x%' ESCAPE '!'"},
      {u"a not like 'x'", "\"a\" NOT LIKE 'x'"},
      {u"a is null", "\"a\" IS NULL"},
      {u"a is not null", "\"a\" IS NOT NULL"},
      {u"a contains 'x'", "\"a\" CONTAINS 'x'"},
      {u"a contains any 'x'", "\"a\" CONTAINS ANY 'x'"},
      {u"a does not contain 'x'", "\"a\" DOES NOT CONTAIN 'x'"},
      {u"a does not contain any 'x'", "\"a\" DOES NOT CONTAIN ANY 'x'"},
      {u"(1,2)", "(1, 2)"},
      {u"?", "?"},
      {u"(a)", "(\"a\")"},
      {u"a IN (SELECT b FROM t)", "\"a\" IN (SELECT ALL \"b\" FROM \"t\")"},
      {u"a = (SELECT b FROM t)", "\"a\" = (SELECT ALL \"b\" FROM \"t\")"},
      {u"EXISTS(SELECT b FROM t)", "EXISTS (SELECT ALL \"b\" FROM \"t\")"},
  });
}

TEST(ExprBuilder, Literals) {
  // Text is the bare value, without quotes or prefix. LiteralText adds those from the data type
  // and doubles the quotes inside, so the stored value a''b, with two quotes, is written with
  // four.
  struct TLiteral {
    std::u16string Text;
    int32_t DataType;
    int32_t SubType;
    std::string Expected;
  };
  // The day-time subtypes are sums of one bit per unit: 8 for MSECOND, 16 for SECOND, 32 for
  // MINUTE, 64 for HOUR and 128 for DAY. A range holds the bits of each unit it spans, so DAY TO
  // SECOND is 128 + 64 + 32 + 16 = 240. The subtype 3 matches no such sum, and the literal is then
  // written without a qualifier.
  const std::vector<TLiteral> cases = {
      {u"it's", tcCharacter, 0, "'it''s'"},
      {u"a''b", tcLob, subClob, "'a''''b'"},
      {u"0A1B", tcBytes, 0, "X'0A1B'"},
      {u"0A", tcLob, subNone, "X'0A'"},
      {u"2024-02-29", tcDate, 0, "DATE '2024-02-29'"},
      {u"12:30", tcTime, 0, "TIME '12:30'"},
      {u"2024-02-29 1'2", tcTimestamp, 0, "TIMESTAMP '2024-02-29 1''2'"},
      {u"3", tcYearMonthInterval, subMonth, "INTERVAL '3' MONTH"},
      {u"3", tcYearMonthInterval, subYear, "INTERVAL '3' YEAR"},
      {u"1-2", tcYearMonthInterval, subYearToMonth, "INTERVAL '1-2' YEAR TO MONTH"},
      {u"1", tcDayTimeInterval, 8, "INTERVAL '1' MSECOND"},
      {u"1", tcDayTimeInterval, 16, "INTERVAL '1' SECOND"},
      {u"1", tcDayTimeInterval, 24, "INTERVAL '1' SECOND TO MSECOND"},
      {u"1", tcDayTimeInterval, 32, "INTERVAL '1' MINUTE"},
      {u"1", tcDayTimeInterval, 48, "INTERVAL '1' MINUTE TO SECOND"},
      {u"1", tcDayTimeInterval, 56, "INTERVAL '1' MINUTE TO MSECOND"},
      {u"1", tcDayTimeInterval, 64, "INTERVAL '1' HOUR"},
      {u"1", tcDayTimeInterval, 96, "INTERVAL '1' HOUR TO MINUTE"},
      {u"1", tcDayTimeInterval, 112, "INTERVAL '1' HOUR TO SECOND"},
      {u"1", tcDayTimeInterval, 120, "INTERVAL '1' HOUR TO MSECOND"},
      {u"1", tcDayTimeInterval, 128, "INTERVAL '1' DAY"},
      {u"1", tcDayTimeInterval, 192, "INTERVAL '1' DAY TO HOUR"},
      {u"1", tcDayTimeInterval, 224, "INTERVAL '1' DAY TO MINUTE"},
      {u"1 2:03:04", tcDayTimeInterval, 240, "INTERVAL '1 2:03:04' DAY TO SECOND"},
      {u"1", tcDayTimeInterval, 248, "INTERVAL '1' DAY TO MSECOND"},
      {u"1'", tcDayTimeInterval, 3, "INTERVAL '1'''"},
      {u"-12.5e3", tcFloat, 0, "-12.5e3"},
      {u"42", tcInteger, 0, "42"},
      {u"true", tcBoolean, 0, "true"},
      {u"NULL", tcNone, 0, "NULL"},
  };
  for (const TLiteral& c : cases) {
    EXPECT_EQ(ToUtf8(TWYVExprBuilder::LiteralText(c.Text, c.DataType, c.SubType)), c.Expected) << c.Expected;
  }
  // Parsed constants keep their texts as written.
  CheckBuilt({
      {u"'it''s'", "'it''s'"},
      {u"X'0A1B'", "X'0A1B'"},
      {u"#65", "'A'"},
      {u"interval '1 2:3:4' day to second", "INTERVAL '1 2:3:4' DAY TO SECOND"},
      {u"-interval '1' day", "INTERVAL '-1' DAY"},
      {u"date '2020-01-01'", "DATE '2020-01-01'"},
      {u"1.5E3 + .5 + -7 + nan + True", "1.5E3 + .5 + -7 + nan + True"},
  });
}

// The loop asks for the bare name of an operator; the cases after it go through parser and
// builder. There the spellings run together: CEIL and CEILING give CEILING, LN gives LOG, POSITION
// gives POS. Separating words such as TO, FOR, WITH and FROM become commas, and a function read
// without parentheses gets "()", apart from INTRANSACTION.
TEST(ExprBuilder, FunctionNames) {
  // Operators can share a written name. The EXTRACT operators differ by unit and the TRIM
  // operators by side, and that word is written inside the parentheses, as in EXTRACT(YEAR, "d").
  // An empty name marks an operator that is not written as a name of its own: a user-defined
  // function, for example, is written with the name held by its token.
  const std::vector<std::pair<TWYVTokenOperator, std::string>> names = {
      {toCOLCOUNT, "COLUMNCOUNT"},         {toCOLNAME, "COLUMNNAME"},     {toCURCOMPUTER, "CURRENT_COMPUTER"},
      {toCURDATABASE, "CURRENT_DATABASE"}, {toCURDATE, "CURRENT_DATE"},   {toCURGUID, "CURRENT_GUID"},
      {toCURTIME, "CURRENT_TIME"},         {toCURTIMESTAMP, "CURRENT_TIMESTAMP"}, {toCURUSER, "CURRENT_USER"},
      {toCURVERSION, "CURRENT_VERSION"},   {toICASE, "CASE"},             {toIIF, "IF"},
      {toINTRANS, "INTRANSACTION"},        {toREPEATSTR, "REPEAT"},       {toEXTRACTDAY, "EXTRACT"},
      {toEXTRACTYEAR, "EXTRACT"},          {toTRIMBOTH, "TRIM"},          {toTRIMTRAILING, "TRIM"},
      {toABORTED, "ABORTED"},              {toATAN2, "ATAN2"},            {toLOG10, "LOG10"},
      {toSTMTRESULT, "STMTRESULT"},        {toSUMSQUARE, "SUMSQUARE"},    {toUPPER, "UPPER"},
      {toCASEOPTION, ""},                  {toCASERESULT, ""},            {toEXTRACT, ""},
      {toTRIM, ""},                        {toUDF, ""},                   {toBETWEEN, ""},
  };
  for (const auto& [op, name] : names) EXPECT_EQ(ToUtf8(TWYVExprBuilder::FunctionName(op)), name) << name;
  // Every function the parser reads is written under a name it reads back.
  CheckBuilt({
      {u"abs(a)+acos(a)+asin(a)+atan(a)+atan2(a,b)+ceil(a)+ceiling(a)+cos(a)+cot(a)+degrees(a)",
       "ABS(\"a\") + ACOS(\"a\") + ASIN(\"a\") + ATAN(\"a\") + ATAN2(\"a\", \"b\") + CEILING(\"a\") + "
       "CEILING(\"a\") + COS(\"a\") + COT(\"a\") + DEGREES(\"a\")"},
      {u"exp(a)+floor(a)+ln(a)+log(a)+log10(a)+pi+power(a to 2)+radians(a)+rand+rand(range 5)+sign(a)",
       "EXP(\"a\") + FLOOR(\"a\") + LOG(\"a\") + LOG(\"a\") + LOG10(\"a\") + PI() + POWER(\"a\", 2) + "
       "RADIANS(\"a\") + RAND() + RAND(5) + SIGN(\"a\")"},
      {u"sin(a)+sqrt(a)+tan(a)+round(a)+round(a to 2)+trunc(a, 1)+truncate(a)",
       "SIN(\"a\") + SQRT(\"a\") + TAN(\"a\") + ROUND(\"a\") + ROUND(\"a\", 2) + TRUNCATE(\"a\", 1) + "
       "TRUNCATE(\"a\")"},
      {u"lcase(s)||ucase(s)||lower(s)||upper(s)||left(s for 2)||right(s,2)||repeat(s,2)||concat(s with t)",
       "LOWER(\"s\") + UPPER(\"s\") + LOWER(\"s\") + UPPER(\"s\") + LEFT(\"s\", 2) + RIGHT(\"s\", 2) + "
       "REPEAT(\"s\", 2) + CONCAT(\"s\", \"t\")"},
      {u"substr(s from 2)||substring(s,2 for 3)||replace(s with 'a' in 'b')||quotedstr(s)||quotedstr(s using '\"')",
       "SUBSTRING(\"s\", 2) + SUBSTRING(\"s\", 2, 3) + REPLACE(\"s\", 'a', 'b') + QUOTEDSTR(\"s\") + "
       "QUOTEDSTR(\"s\", '\"')"},
      {u"trim(leading 'x' from s)||trim(trailing ' ', s)||alltrim(s)||ltrim(s)||rtrim(s)",
       "TRIM(LEADING 'x', \"s\") + TRIM(TRAILING ' ', \"s\") + TRIM(BOTH ' ', \"s\") + TRIM(LEADING ' ', \"s\") + "
       "TRIM(TRAILING ' ', \"s\")"},
      {u"operation||errormsg()||current_computer||current_database()||current_user||current_guid",
       "OPERATION() + ERRORMSG() + CURRENT_COMPUTER() + CURRENT_DATABASE() + CURRENT_USER() + CURRENT_GUID()"},
      {u"columnname(c, 1)||length(s)+char_length(s)+character_length(s)+pos(s in t)+position(s,t)+occurs(s,t)",
       "COLUMNNAME(\"c\", 1) + LENGTH(\"s\") + LENGTH(\"s\") + LENGTH(\"s\") + POS(\"s\", \"t\") + "
       "POS(\"s\", \"t\") + OCCURS(\"s\", \"t\")"},
      {u"lastidentity(t, c)+errorcode+columncount(c)+rowcount(c)+rowsaffected(s)",
       "LASTIDENTITY(\"t\", \"c\") + ERRORCODE() + COLUMNCOUNT(\"c\") + ROWCOUNT(\"c\") + ROWSAFFECTED(\"s\")"},
      {u"extract(year from d)+extract(month, d)+extract(week from d)+extract(day from d)+extract(dayofweek from d)",
       "EXTRACT(YEAR, \"d\") + EXTRACT(MONTH, \"d\") + EXTRACT(WEEK, \"d\") + EXTRACT(DAY, \"d\") + "
       "EXTRACT(DAYOFWEEK, \"d\")"},
      {u"extract(dayofyear from d)+extract(hour from d)+extract(minute from d)+extract(second from d)+"
       u"extract(msecond from d)",
       "EXTRACT(DAYOFYEAR, \"d\") + EXTRACT(HOUR, \"d\") + EXTRACT(MINUTE, \"d\") + EXTRACT(SECOND, \"d\") + "
       "EXTRACT(MSECOND, \"d\")"},
      {u"cardinality(a = 1)||coalesce(a, b or c)||nullif(a, b)||ifnull(a then b else c)||if(a, b, c)",
       "CARDINALITY(\"a\" = 1) + COALESCE(\"a\", \"b\" OR \"c\") + NULLIF(\"a\", \"b\") + "
       "IFNULL(\"a\", \"b\", \"c\") + IF(\"a\", \"b\", \"c\")"},
      {u"intransaction and intransaction(db) and aborted and loadingupdates() and bof(c) and eof(c) and "
       u"sensitive(c) and stmtresult(s)",
       "INTRANSACTION AND INTRANSACTION(\"db\") AND ABORTED() AND LOADINGUPDATES() AND BOF(\"c\") AND "
       "EOF(\"c\") AND SENSITIVE(\"c\") AND STMTRESULT(\"s\")"},
      {u"current_date||current_time()||current_timestamp(utc)||current_version",
       "CURRENT_DATE() + CURRENT_TIME() + CURRENT_TIMESTAMP(UTC) + CURRENT_VERSION()"},
      {u"avg(a)+sum(distinct a)+runsum(a)+stddev(a)+min(a)+max(a)+count(distinct a)+count(*)",
       "AVG(\"a\") + SUM(DISTINCT \"a\") + RUNSUM(\"a\") + STDDEV(\"a\") + MIN(\"a\") + MAX(\"a\") + "
       "COUNT(DISTINCT \"a\") + COUNT(*)"},
      {u"list(a)||list(distinct a using ';')||list(ordered a)||list(distinct ordered a, ',')",
       "LIST(\"a\") + LIST(DISTINCT \"a\", ';') + LIST(ORDERED \"a\") + LIST(DISTINCT ORDERED \"a\", ',')"},
  });
}

// In the third case the simple CASE turns "a or b" into the right side of an equality. It needs
// parentheses there, since = binds tighter than OR and the condition would otherwise read as ("x"
// + 1 = "a") OR "b". The casts write out what the source left to a default, such as the length 1
// of CHAR and BYTE, and give synonyms one name: BOOL becomes BOOLEAN, NUMERIC becomes DECIMAL.
TEST(ExprBuilder, CaseAndCast) {
  CheckBuilt({
      // CASE has no parentheses; a simple CASE is written searched.
      {u"case when a then 1 end", "CASE WHEN \"a\" THEN 1 ELSE NULL END"},
      {u"case x when 1 then 'a' when 2 then 'b' else 'c' end",
       "CASE WHEN \"x\" = 1 THEN 'a' WHEN \"x\" = 2 THEN 'b' ELSE 'c' END"},
      {u"case x + 1 when a or b then 1 end", "CASE WHEN \"x\" + 1 = (\"a\" OR \"b\") THEN 1 ELSE NULL END"},
      {u"cast(a as varchar(10) collate ANSI_CI)", "CAST(\"a\", VARCHAR(10) COLLATE \"ANSI_CI\")"},
      {u"cast(a, char)", "CAST(\"a\", CHAR(1))"},
      {u"cast(a as decimal(10, 2)) + cast(a as numeric) + cast(a as float) + cast(a as double precision)",
       "CAST(\"a\", DECIMAL(10, 2)) + CAST(\"a\", DECIMAL) + CAST(\"a\", FLOAT) + CAST(\"a\", FLOAT)"},
      {u"cast(a as guid collate x) || cast(a as clob) || cast(a as blob) || cast(a as byte) || cast(a as varbyte(4))",
       "CAST(\"a\", GUID COLLATE \"x\") + CAST(\"a\", CLOB) + CAST(\"a\", BLOB) + CAST(\"a\", BYTE(1)) + "
       "CAST(\"a\", VARBYTE(4))"},
      {u"cast(a as interval day to second) + cast(a as bool) + cast(a as int) + cast(a as timestamp)",
       "CAST(\"a\", INTERVAL DAY TO SECOND) + CAST(\"a\", BOOLEAN) + CAST(\"a\", INTEGER) + "
       "CAST(\"a\", TIMESTAMP)"},
      {u"cast(a as date date format 'yyyy' time format 'hh' am literal 'a' pm literal 'p' decimal char ',' "
       u"boolean true literal 'y' false literal 'n')",
       "CAST(\"a\", DATE DATE FORMAT 'yyyy' TIME FORMAT 'hh' AM LITERAL 'a' PM LITERAL 'p' DECIMAL CHAR ',' "
       "BOOLEAN TRUE LITERAL 'y' FALSE LITERAL 'n')"},
      {u"cast(a as time time format f am literal 'a' pm literal 'p')",
       "CAST(\"a\", TIME TIME FORMAT \"f\" AM LITERAL 'a' PM LITERAL 'p')"},
      {u"cast(a as time time format upper(f))", "CAST(\"a\", TIME TIME FORMAT UPPER(\"f\"))"},
  });
}

// ---- Mended faults --------------------------------------------------------------------------------

// Parentheses follow precedence, not only the flag: trees that rewriting
// leaves without flags keep their meaning.
TEST(ExprBuilder, ParenthesesFollowPrecedence) {
  TWYVTokenTreeOwner tree(ParseTree(u"x AND NOT (a = 1 AND b = 2)", BuilderNone, TRule::Expr));
  ASSERT_TRUE(tree);
  // Pushing the NOT inwards turns "a = 1 AND b = 2" into "a <> 1 OR b <> 2". The returned token
  // has to be set as the right operand again, because the top of the rewritten part is now an OR.
  // Without parentheses the text would read as (x AND a <> 1) OR b <> 2, which is another
  // condition.
  TWYVExprToken* pushed = TWYVExprToken::PushDownNot(tree->RightToken(), false);
  tree->SetRightToken(pushed);
  EXPECT_EQ(BuildOne(tree.get()), "\"x\" AND (\"a\" <> 1 OR \"b\" <> 2)");
  // The text alone does not prove that the parser groups it the same way, so the rewritten tree
  // also goes through the round trip. An empty string means that it passed; otherwise the string
  // tells what differed.
  EXPECT_EQ(RoundTripFailure(tree.get(), BuilderNone, TRule::Expr), "");

  // Flagless operands of every level: the parentheses of the source are
  // forgotten, the builder writes those that precedence needs.
  const std::vector<std::pair<std::u16string, std::string>> cases = {
      {u"(a + b) * c", "(\"a\" + \"b\") * \"c\""},
      {u"((a)) + (b)", "\"a\" + \"b\""},
      {u"a - (b - c)", "\"a\" - (\"b\" - \"c\")"},
      {u"(a - b) - c", "\"a\" - \"b\" - \"c\""},
      {u"a * (b / c) MOD (d + e)", "\"a\" * (\"b\" / \"c\") MOD (\"d\" + \"e\")"},
      {u"(a = b) = c", "(\"a\" = \"b\") = \"c\""},
      {u"(a OR b) AND c", "(\"a\" OR \"b\") AND \"c\""},
      {u"a OR (b OR c)", "\"a\" OR (\"b\" OR \"c\")"},
      {u"a AND (b AND c)", "\"a\" AND (\"b\" AND \"c\")"},
      {u"NOT (a AND b)", "NOT (\"a\" AND \"b\")"},
      {u"NOT (NOT a)", "NOT (NOT \"a\")"},
      {u"-(a + b)", "- (\"a\" + \"b\")"},
      {u"-(-5)", "- (-5)"},
      {u"a * -b", "\"a\" * - \"b\""},
      {u"(a IS NULL) = (b LIKE c)", "(\"a\" IS NULL) = (\"b\" LIKE \"c\")"},
      {u"(a + 1) BETWEEN (b AND c) AND (d OR e)", "\"a\" + 1 BETWEEN (\"b\" AND \"c\") AND (\"d\" OR \"e\")"},
      {u"a IN ((b = c), d)", "\"a\" IN ((\"b\" = \"c\"), \"d\")"},
      {u"LEFT(s, (a > b))", "LEFT(\"s\", (\"a\" > \"b\"))"},
      {u"TRIM(BOTH (-1) FROM s)", "TRIM(BOTH (-1), \"s\")"},
      {u"a LIKE b ESCAPE (c || d)", "\"a\" LIKE \"b\" ESCAPE (\"c\" + \"d\")"},
      {u"(a, (b OR c))", "(\"a\", \"b\" OR \"c\")"},
  };
  for (const auto& [text, expected] : cases) {
    TWYVTokenTreeOwner parsed(ParseTree(text, BuilderEverything, TRule::Expr));
    ASSERT_TRUE(parsed) << ToUtf8(text);
    // After this the tree no longer knows which parentheses its source had, so those in the built
    // text come from precedence alone. "((a)) + (b)" loses all of them and "(a - b) - c" loses its
    // pair, since subtraction groups to the left. "a - (b - c)" keeps its pair for the same
    // reason: without it the first two operands would be joined first.
    buildtest::StripParentheses(parsed.get());
    EXPECT_EQ(BuildOne(parsed.get()), expected);
    EXPECT_EQ(RoundTripFailure(parsed.get(), BuilderEverything, TRule::Expr), "") << expected;
  }
}

TEST(ExprBuilder, MendedFunctionForms) {
  CheckBuilt({
      // The qualifier follows the closing parenthesis.
      {u"(a - b) day", "(\"a\" - \"b\") DAY"},
      {u"((a - b)) hour to minute", "(\"a\" - \"b\") HOUR TO MINUTE"},
      // INTRANSACTION without an argument has no "()", which would need one.
      {u"intransaction", "INTRANSACTION"},
      // LIST keeps its separator.
      {u"list(a, ';')", "LIST(\"a\", ';')"},
  });
  // The companions the validater appends to AVG, RUNSUM and STDDEV stay
  // unwritten.
  for (const std::u16string text : {u"AVG(a)", u"RUNSUM(a)", u"STDDEV(a)"}) {
    TWYVTokenTreeOwner tree(ParseTree(text, BuilderEverything, TRule::Expr));
    ASSERT_TRUE(tree);
    // The appended column plays the companion. The tree takes the token over, which is why the
    // owner releases it.
    tree->AddArgument(NamedToken(ttCOLUMNREF, u"companion").release());
    // Dropping the last two characters leaves the name with its opening parenthesis: "AVG(a)" has
    // six characters and gives "AVG(", to which the quoted column and the closing parenthesis are
    // added. The same text is expected from an untouched parse here and from the tree with the
    // companion on the next line.
    EXPECT_EQ(Built(text), ToUtf8(text.substr(0, text.size() - 2)) + "\"a\")");
    EXPECT_EQ(BuildOne(tree.get()), ToUtf8(text.substr(0, text.size() - 2)) + "\"a\")");
  }
}

TEST(ExprBuilder, ParameterValues) {
  TWYVTokenTreeOwner tree(ParseTree(u"a = ? and b = ? and c = ? and d = ?", BuilderEverything, TRule::Expr));
  ASSERT_TRUE(tree);
  std::vector<TWYVExprToken*> parameters;
  // An explicit stack walks the tree. The left child is pushed first and the right one last, so
  // the right side is popped first and the parameters are met from d back to a. Inserting each at
  // the front turns that round, and parameters[0] ends up as the one compared with a.
  std::vector<TWYVExprToken*> stack{tree.get()};
  while (!stack.empty()) {
    TWYVExprToken* t = stack.back();
    stack.pop_back();
    // The children are pushed without a look at them, and a leaf pushes two nulls. They are
    // dropped here.
    if (t == nullptr) continue;
    if (t->TokenType() == ttDYNPARAMREF) parameters.insert(parameters.begin(), t);
    stack.push_back(t->LeftToken());
    stack.push_back(t->RightToken());
  }
  ASSERT_EQ(parameters.size(), 4u);
  // Parameters in text order after the reversal of the walk: d, c, b, a.
  const auto value = [](int32_t DataType) {
    // A value that has a data type but has been given no content counts as null. The third
    // parameter relies on this: its date value is never assigned and has to come out as NULL.
    auto v = std::make_unique<TWYVContainedValue>(csUnicode);
    v->SetDataType(DataType);
    return v;
  };
  auto five = value(tcInteger);
  five->AsInteger(5);
  // The type is set on the parameter token as well as on the value. The value itself is moved in,
  // so the local pointer is empty afterwards.
  parameters[0]->SetDataType(tcInteger);
  parameters[0]->SetValue(std::move(five));
  auto text = value(tcCharacter);
  text->AsString(u"it's");
  parameters[1]->SetDataType(tcCharacter);
  parameters[1]->SetValue(std::move(text));
  auto null = value(tcDate);
  parameters[2]->SetDataType(tcDate);
  parameters[2]->SetValue(std::move(null));

  // The first build leaves the setting off: even the parameters that have values are written as
  // "?".
  TWYVExprBuilder builder;
  builder.BuildExpr(tree.get());
  EXPECT_EQ(ToUtf8(builder.ExpressionLiteral()), "\"a\" = ? AND \"b\" = ? AND \"c\" = ? AND \"d\" = ?");
  // Without this the second text would follow the first in the same string, and the search for "=
  // ?" below would find the question marks of the first build.
  builder.ClearExpr();
  builder.SetIncludeParameterValues(true);
  builder.BuildExpr(tree.get());
  // A null value is NULL; a parameter without a value stays "?".
  const std::string values = ToUtf8(builder.ExpressionLiteral());
  // The four searches look for the plain number, the text quoted with its inner quote doubled, the
  // null date and the fourth parameter, which has no value at all.
  EXPECT_NE(values.find("= 5"), std::string::npos) << values;
  EXPECT_NE(values.find("= 'it''s'"), std::string::npos) << values;
  EXPECT_NE(values.find("= NULL"), std::string::npos) << values;
  EXPECT_NE(values.find("= ?"), std::string::npos) << values;
}

TEST(ExprBuilder, TextAccumulatesUntilClearedAndSettingsStay) {
  TWYVExprBuilder builder;
  // These are the settings of a new builder. The helpers that set nothing depend on them for their
  // one-line texts.
  EXPECT_EQ(builder.IndentationLevel(), 0);
  EXPECT_FALSE(builder.IncludeLineBreaks());
  EXPECT_FALSE(builder.IncludePlan());
  EXPECT_FALSE(builder.IncludePlanCosts());
  EXPECT_FALSE(builder.IncludeParameterValues());
  TWYVTokenTreeOwner a(NamedToken(ttCOLUMNREF, u"a"));
  builder.BuildExpr(a.get());
  // A null token adds nothing and does not disturb the text built so far. The two calls around it
  // put their texts side by side without a blank, so a caller who wants a separator has to add it.
  builder.BuildExpr(nullptr);
  builder.BuildStatement(nullptr);
  builder.BuildExpr(a.get());
  EXPECT_EQ(builder.ExpressionLiteral(), u"\"a\"\"a\"");
  builder.SetIncludeLineBreaks(true);
  builder.SetIndentationLevel(2);
  // Clears the text and nothing else. Line breaks and level were set just before, and they are
  // still in force for the build that follows.
  builder.ClearExpr();
  EXPECT_EQ(builder.ExpressionLiteral(), u"");
  EXPECT_TRUE(builder.IncludeLineBreaks());
  EXPECT_EQ(builder.IndentationLevel(), 2);
  // A subquery inside an expression is written on one line and leaves the
  // settings as they were.
  TWYVTokenTreeOwner tree(ParseTree(u"a IN (SELECT b FROM t)", BuilderEverything, TRule::Expr));
  builder.BuildExpr(tree.get());
  EXPECT_EQ(builder.ExpressionLiteral(), u"\"a\" IN (SELECT ALL \"b\" FROM \"t\")");
  EXPECT_EQ(builder.IndentationLevel(), 2);
  EXPECT_TRUE(builder.IncludeLineBreaks());
}

// ---- Queries ------------------------------------------------------------------------------------

TEST(ExprBuilder, QueryClausesInOrder) {
  EXPECT_EQ(BuiltQuery(u"select distinct a x, b from db.t as u where a > 1 group by a collate ANSI "
                       u"having count(*) > 1 order by b desc, 1 asc range 1 to 10 nojoinoptimize "
                       u"joinoptimizecosts joinindexthreshhold 50"),
            "SELECT DISTINCT \"a\" AS \"x\", \"b\" FROM \"db\".\"t\" AS \"u\" WHERE \"a\" > 1 GROUP BY \"a\" "
            "COLLATE \"ANSI\" HAVING COUNT(*) > 1 ORDER BY \"b\" DESC, 1 ASC RANGE 1 TO 10 NOJOINOPTIMIZE "
            "JOINOPTIMIZECOSTS JOININDEXTHRESHHOLD 50");
  // TABLE followed by a name is a short form of a whole query, and it is written as that query. A
  // wildcard's alias, in the cases that follow, is written without AS, unlike the alias of any
  // other select item here.
  EXPECT_EQ(BuiltQuery(u"table Information.t"), "SELECT ALL * FROM \"Information\".\"t\"");
  EXPECT_EQ(BuiltQuery(u"select a, b into x, ? from t"), "SELECT ALL \"a\", \"b\" INTO \"x\", ? FROM \"t\"");
  EXPECT_EQ(BuiltQuery(u"select * x from t"), "SELECT ALL * \"x\" FROM \"t\"");
  EXPECT_EQ(BuiltQuery(u"select t.*, count(*) from t"), "SELECT ALL \"t\".*, COUNT(*) FROM \"t\"");
  // Joins after their tables, commas between the items of the FROM list.
  EXPECT_EQ(BuiltQuery(u"select 1 from a join b on a.x = b.x left join c on b.y = c.y and c.z = 1, d, "
                       u"e right outer join f on e.k = f.k"),
            "SELECT ALL 1 FROM \"a\" INNER JOIN \"b\" ON \"a\".\"x\" = \"b\".\"x\" LEFT OUTER JOIN \"c\" ON "
            "\"b\".\"y\" = \"c\".\"y\" AND \"c\".\"z\" = 1, \"d\", \"e\" RIGHT OUTER JOIN \"f\" ON "
            "\"e\".\"k\" = \"f\".\"k\"");
  // The set operation before ORDER BY, which belongs to the first query.
  EXPECT_EQ(BuiltQuery(u"select a from t union all select b from u except (select c from v) order by 1"),
            "SELECT ALL \"a\" FROM \"t\" UNION ALL SELECT ALL \"b\" FROM \"u\" EXCEPT (SELECT ALL \"c\" FROM "
            "\"v\") ORDER BY 1");
  EXPECT_EQ(BuiltQuery(u"select a from t intersect select b from u"),
            "SELECT ALL \"a\" FROM \"t\" INTERSECT SELECT ALL \"b\" FROM \"u\"");
  EXPECT_EQ(BuiltQuery(u"select * from (select a from t order by a) x"),
            "SELECT ALL * FROM (SELECT ALL \"a\" FROM \"t\" ORDER BY \"a\") AS \"x\"");
}

TEST(ExprBuilder, QueryLayouts) {
  // The text has one of each place that treats a line break differently: a select item with a
  // subquery, a join, a second FROM item, an AND, a set operation and the closing ORDER BY.
  const std::u16string text =
      u"select a, (select max(b) from u where u.k = t.k) m from t join v on t.k = v.k, w where a = 1 and b = 2 "
      u"group by a union select 1, 2 from z order by 1";
  // Without line breaks: one blank where a line breaks.
  EXPECT_EQ(BuiltQuery(text),
            "SELECT ALL \"a\", (SELECT ALL MAX(\"b\") FROM \"u\" WHERE \"u\".\"k\" = \"t\".\"k\") AS \"m\" FROM "
            "\"t\" INNER JOIN \"v\" ON \"t\".\"k\" = \"v\".\"k\", \"w\" WHERE \"a\" = 1 AND \"b\" = 2 GROUP BY "
            "\"a\" UNION SELECT ALL 1, 2 FROM \"z\" ORDER BY 1");
  // With line breaks: CR LF and n + 1 times three blanks; the subquery stays
  // on one line.
  const auto layout = [&](int32_t Level) {
    // Text, options and rule are the same for each layout and only the level changes, so a
    // difference between the layouts comes from the indentation.
    return BuiltWith(text, BuilderEverything, TRule::Query, [&](TWYVExprBuilder& Builder) {
      Builder.SetIncludeLineBreaks(true);
      Builder.SetIndentationLevel(Level);
    });
  };
  // Level -1 gives (-1 + 1) * 3 = 0 blanks, so the breaks stand alone. A line starts at each
  // select item, each further FROM item, each clause, the set operation and the query after it. A
  // join stays on the line of its table and an AND on the line of its WHERE.
  EXPECT_EQ(layout(-1),
            "SELECT ALL\r\n\"a\",\r\n(SELECT ALL MAX(\"b\") FROM \"u\" WHERE \"u\".\"k\" = \"t\".\"k\") AS \"m\""
            "\r\nFROM \"t\" INNER JOIN \"v\" ON \"t\".\"k\" = \"v\".\"k\",\r\n\"w\"\r\nWHERE \"a\" = 1 AND \"b\" = 2"
            "\r\nGROUP BY \"a\"\r\nUNION\r\nSELECT ALL\r\n1,\r\n2\r\nFROM \"z\"\r\nORDER BY 1");
  // Level 1 gives (1 + 1) * 3 = 6 blanks after each break. The first SELECT gets none, because no
  // break comes before it: whoever places the query decides where its first line begins.
  EXPECT_EQ(layout(1),
            "SELECT ALL\r\n      \"a\",\r\n      (SELECT ALL MAX(\"b\") FROM \"u\" WHERE \"u\".\"k\" = \"t\".\"k\") AS"
            " \"m\"\r\n      FROM \"t\" INNER JOIN \"v\" ON \"t\".\"k\" = \"v\".\"k\",\r\n      \"w\"\r\n      WHERE "
            "\"a\" = 1 AND \"b\" = 2\r\n      GROUP BY \"a\"\r\n      UNION\r\n      SELECT ALL\r\n      1,\r\n      2"
            "\r\n      FROM \"z\"\r\n      ORDER BY 1");
  // NoLineBreaks keeps a query on one line.
  TWYVTokenTreeOwner tree(ParseTree(u"select a, b from t", BuilderEverything, TRule::Query));
  TWYVExprBuilder builder;
  builder.SetIncludeLineBreaks(true);
  // The second argument overrides the setting for this one call. The check at the end makes sure
  // that the setting itself is still on afterwards.
  builder.BuildQuery(tree.get(), true);
  EXPECT_EQ(builder.ExpressionLiteral(), u"SELECT ALL \"a\", \"b\" FROM \"t\"");
  EXPECT_TRUE(builder.IncludeLineBreaks());
}

// Hidden select columns are skipped and the commas stand between the items
// written; a parsed item has no position yet.
TEST(ExprBuilder, SelectListCommasBetweenWrittenItems) {
  TWYVTokenTreeOwner tree(ParseTree(u"select a, b, c from t", BuilderEverything, TRule::Query));
  ASSERT_TRUE(tree);
  TWYVExprToken* list = tree->Argument(QueryArgSelectList);
  EXPECT_EQ(list->Argument(0)->Position(), -1);
  // First the first column is hidden, then the last one. A comma written after each item would be
  // left over in the second case, and one written before each item other than the first in the
  // list would be left over in the first case.
  list->Argument(0)->SetHidden(true);
  TWYVExprBuilder builder;
  builder.BuildQuery(tree.get(), false);
  EXPECT_EQ(builder.ExpressionLiteral(), u"SELECT ALL \"b\", \"c\" FROM \"t\"");
  list->Argument(0)->SetHidden(false);
  list->Argument(2)->SetHidden(true);
  builder.ClearExpr();
  builder.BuildQuery(tree.get(), false);
  EXPECT_EQ(builder.ExpressionLiteral(), u"SELECT ALL \"a\", \"b\" FROM \"t\"");
}

// Conditions attached to FROM tables come before the WHERE list; one
// attached to a table that an outer join extends with NULLs goes into that
// join's ON.
TEST(ExprBuilder, AttachedConditions) {
  TWYVTokenTreeOwner tree(ParseTree(u"select 1 from a left join b on a.k = b.k where a.x = 1", BuilderEverything,
                                    TRule::Query));
  ASSERT_TRUE(tree);
  // The conditions are attached by hand, each as an argument of its table's own condition list.
  // The parsed WHERE stays as it is, so the expected text shows how the two sources are put
  // together.
  TWYVExprToken* from = tree->Argument(QueryArgFrom);
  TWYVExprToken* a = from->Argument(0);
  // The LEFT JOIN fills b with NULLs where a row of a has no partner. Under WHERE, "b.z = 3 OR b.z
  // = 4" would not be true for such a row and would remove it; in the ON it only decides which
  // rows match. The table a is not extended, so its condition can go under WHERE.
  TWYVExprToken* b = from->Argument(1);
  a->Argument(TableRefArgConditions)->AddArgument(ParseTree(u"a.y > 2", BuilderEverything, TRule::Expr));
  // An OR on purpose: joined by AND to the ON condition that is already there, it has to get
  // parentheses. In the single-table query below the OR is the only condition and is written
  // without them.
  b->Argument(TableRefArgConditions)->AddArgument(ParseTree(u"b.z = 3 or b.z = 4", BuilderEverything, TRule::Expr));
  TWYVExprBuilder builder;
  builder.BuildQuery(tree.get(), false);
  EXPECT_EQ(ToUtf8(builder.ExpressionLiteral()),
            "SELECT ALL 1 FROM \"a\" LEFT OUTER JOIN \"b\" ON \"a\".\"k\" = \"b\".\"k\" AND (\"b\".\"z\" = 3 OR "
            "\"b\".\"z\" = 4) WHERE \"a\".\"y\" > 2 AND \"a\".\"x\" = 1");

  // A query whose only condition is attached to a FROM table writes it under WHERE.
  TWYVTokenTreeOwner single(ParseTree(u"select 1 from t", BuilderEverything, TRule::Query));
  single->Argument(QueryArgFrom)->Argument(0)->Argument(TableRefArgConditions)->AddArgument(
      ParseTree(u"c = 1 or d = 2", BuilderEverything, TRule::Expr));
  // The builder is used a second time, so the text of the first query has to go first.
  builder.ClearExpr();
  builder.BuildQuery(single.get(), false);
  EXPECT_EQ(builder.ExpressionLiteral(), u"SELECT ALL 1 FROM \"t\" WHERE \"c\" = 1 OR \"d\" = 2");
}

// ---- Data statements ----------------------------------------------------------------------------

// The statement token of a data statement over table t: Q[0..7] as the
// statement grammar lays them out.
TWYVTokenTreeOwner DataStatement(TWYVTokenOperator Operator) {
  // The tree has three levels: the statement, its body as first argument, and the clauses as
  // arguments of the body. Only the FROM clause with the table is filled in here. The tests set
  // what their statement needs: slot 2 for the columns, slot 3 for the values, slot 4 for a source
  // query, and the WHERE slot.
  TWYVTokenTreeOwner statement(new TWYVExprToken);
  statement->SetTokenType(ttDYNSTATEMENT);
  statement->SetTokenOperator(Operator);
  TWYVExprToken* body = new TWYVExprToken;
  body->SetTokenType(ttQUERY);
  statement->AddArgument(body);
  // The eight slots are made before any is set, because a clause is recognised by its position. A
  // slot that stays unset means that the clause is absent, and nothing is written for it.
  body->SetNumArguments(8);
  TWYVExprToken* from = new TWYVExprToken;
  from->SetTokenType(ttCLAUSE);
  body->SetArgument(QueryArgFrom, from);
  TWYVExprToken* table = NamedToken(ttTABLEREF, u"t").release();
  from->AddArgument(table);
  return statement;
}

// The items come as bare pointers and belong to the clause from here on, so a token may be put
// into one clause only. They are written in the order given.
TWYVExprToken* Clause(std::initializer_list<TWYVExprToken*> Items) {
  TWYVExprToken* clause = new TWYVExprToken;
  clause->SetTokenType(ttCLAUSE);
  for (TWYVExprToken* item : Items) clause->AddArgument(item);
  return clause;
}

TEST(ExprBuilder, DataStatements) {
  // Returns a bare pointer. Each use has to hand it on at once, either to a Clause that goes into
  // a tree or to a TWYVTokenTreeOwner.
  const auto expr = [](std::u16string_view Text) { return ParseTree(Text, BuilderEverything, TRule::Expr); };
  const auto build = [](const TWYVExprToken* Statement) {
    TWYVExprBuilder builder;
    builder.BuildStatement(Statement);
    return ToUtf8(builder.ExpressionLiteral());
  };
  // INSERT without a column list writes none.
  TWYVTokenTreeOwner insert = DataStatement(toINSERT);
  // Each row is one row-value token in slot 3. The built statement starts with a blank, which
  // stands where the line-break layout would begin a new line.
  insert->Argument(0)->SetArgument(3, Clause({expr(u"(1, 'a')"), expr(u"(2, date '2020-01-02')")}));
  EXPECT_EQ(build(insert.get()), " INSERT INTO \"t\" VALUES (1, 'a'), (2, DATE '2020-01-02')");
  // Adds the column list to the same tree, so the two expected texts differ in that list alone.
  insert->Argument(0)->SetArgument(2, Clause({expr(u"a"), expr(u"b")}));
  EXPECT_EQ(build(insert.get()), " INSERT INTO \"t\" (\"a\", \"b\") VALUES (1, 'a'), (2, DATE '2020-01-02')");

  TWYVTokenTreeOwner select = DataStatement(toINSERT);
  select->Argument(0)->SetArgument(2, Clause({expr(u"a")}));
  TWYVExprToken* query = ParseTree(u"select b from u", BuilderEverything, TRule::Query);
  // The parentheses around the SELECT come from this flag. The source query goes into slot 4 while
  // slot 3 stays unset, and so no VALUES is written.
  query->SetParentheses(true);
  select->Argument(0)->SetArgument(4, query);
  EXPECT_EQ(build(select.get()), " INSERT INTO \"t\" (\"a\") (SELECT ALL \"b\" FROM \"u\")");

  TWYVTokenTreeOwner update = DataStatement(toUPDATE);
  update->Argument(0)->Argument(QueryArgFrom)->Argument(0)->SetCorrelationName(u"x");
  // The targets in slot 2 and the new values in slot 3 are matched by position: "a" with "a + 1",
  // and the row (b, c) with the row (1, 2). The two clauses therefore need the same number of
  // items.
  update->Argument(0)->SetArgument(2, Clause({expr(u"a"), expr(u"(b, c)")}));
  update->Argument(0)->SetArgument(3, Clause({expr(u"a + 1"), expr(u"(1, 2)")}));
  update->Argument(0)->SetArgument(QueryArgWhere, Clause({expr(u"x.k = 1 or x.k = 2")}));
  EXPECT_EQ(build(update.get()),
            " UPDATE \"t\" AS \"x\" SET \"a\" = \"a\" + 1, (\"b\", \"c\") = (1, 2) WHERE \"x\".\"k\" = 1 OR "
            "\"x\".\"k\" = 2");
  TWYVExprBuilder lines;
  lines.SetIncludeLineBreaks(true);
  // With level -1 no blanks follow a break. The break comes before UPDATE itself too, unlike a
  // query, whose first line has none. SET, each further assignment and WHERE start lines of their
  // own.
  lines.SetIndentationLevel(-1);
  lines.BuildStatement(update.get());
  EXPECT_EQ(ToUtf8(lines.ExpressionLiteral()),
            "\r\nUPDATE \"t\" AS \"x\"\r\nSET \"a\" = \"a\" + 1,\r\n(\"b\", \"c\") = (1, 2)\r\nWHERE \"x\".\"k\" = 1 "
            "OR \"x\".\"k\" = 2");

  TWYVTokenTreeOwner remove = DataStatement(toDELETE);
  EXPECT_EQ(build(remove.get()), " DELETE FROM \"t\"");
  remove->Argument(0)->SetArgument(QueryArgWhere, Clause({expr(u"k = 1")}));
  EXPECT_EQ(build(remove.get()), " DELETE FROM \"t\" WHERE \"k\" = 1");

  // Another statement writes nothing; a token that is no statement is an expression.
  TWYVTokenTreeOwner other = DataStatement(toCREATE);
  EXPECT_EQ(build(other.get()), "");
  TWYVTokenTreeOwner plain(expr(u"a + 1"));
  EXPECT_EQ(build(plain.get()), "\"a\" + 1");
}

// ---- Plan annotations ---------------------------------------------------------------------------

// The plan text of Text after Mark has set the optimiser's marks.
template <typename TMark>
std::string Plan(std::u16string_view Text, bool Costs, TMark Mark, int32_t Indentation = -1) {
  // Mark does the optimiser's part: it sets the results on the parsed tree before the builder sees
  // it. No table or index has to exist, since the annotations are written from those marks alone.
  TWYVTokenTreeOwner tree(ParseTree(Text, BuilderEverything, TRule::Expr));
  if (!tree) return "! does not parse";
  Mark(tree.get());
  TWYVExprBuilder builder;
  builder.SetIncludePlan(true);
  builder.SetIncludePlanCosts(Costs);
  // The level indents the annotation lines although line breaks are off for the builder. The
  // default of -1 gives no blanks, which keeps the expected texts short.
  builder.SetIndentationLevel(Indentation);
  builder.BuildExpr(tree.get());
  // The plan text contains line breaks of its own. This checks that writing them has not left the
  // builder's setting switched on.
  EXPECT_FALSE(builder.IncludeLineBreaks());
  return ToUtf8(builder.ExpressionLiteral());
}

// In the tests below type 2 gives an index scan, 0 a row scan and 1 a partly optimised condition.
// Name is the table for a row scan, and table and index joined by a dot for an index scan. Count
// is shown as keys or rows according to the type, and Cost is in bytes.
void Mark(TWYVExprToken* Token, int32_t Type, std::u16string_view Name, int32_t Count = 0, int64_t Cost = 0) {
  Token->SetOptimizeType(Type);
  Token->SetOptimizeName(Name);
  Token->SetOptimizeCount(Count);
  Token->SetOptimizeCost(Cost);
}

TEST(ExprBuilderPlan, ScanLines) {
  // The cost is shown in the largest fitting unit: 2048 bytes as 2KB, 1536 as 1.5KB in the row
  // scan below, and 100 as 100B. Without costs the line ends after the name, so count and cost go
  // together.
  const auto index = [](TWYVExprToken* T) { Mark(T, 2, u"t.idx", 10, 2048); };
  EXPECT_EQ(Plan(u"a = 1", true, index), "\"a\" = 1\r\n\r\nIndex scan (t.idx): 10 keys, 2KB estimated cost");
  EXPECT_EQ(Plan(u"a = 1", false, index), "\"a\" = 1\r\n\r\nIndex scan (t.idx)");
  EXPECT_EQ(Plan(u"a = 1", true, index, 0),
            "\"a\" = 1\r\n   \r\n   Index scan (t.idx): 10 keys, 2KB estimated cost");
  const auto row = [](TWYVExprToken* T) { Mark(T, 0, u"t", 1500, 1536); };
  EXPECT_EQ(Plan(u"a LIKE 'x%'", true, row), "\"a\" LIKE 'x%'\r\n\r\nRow scan (t): 1500 rows, 1.5KB estimated cost");
  EXPECT_EQ(Plan(u"a LIKE 'x%'", false, row), "\"a\" LIKE 'x%'\r\n\r\nRow scan (t)");
  // The current type is a row scan while the last one was an index scan. From that difference the
  // builder tells that an index was given up, and says so in the line.
  const auto eliminated = [](TWYVExprToken* T) {
    Mark(T, 0, u"t", 7, 100);
    T->SetLastOptimizeType(2);
  };
  EXPECT_EQ(Plan(u"a > 1", true, eliminated),
            "\"a\" > 1\r\n\r\nRow scan with one or more index scans eliminated due to cost (t): 7 rows, 100B "
            "estimated cost");
  EXPECT_EQ(Plan(u"a > 1", false, eliminated),
            "\"a\" > 1\r\n\r\nRow scan with one or more index scans eliminated due to cost (t)");
  // The partial length adds a remark in front of the usual scan line, which otherwise keeps its
  // form.
  const auto partial = [](TWYVExprToken* T) {
    Mark(T, 2, u"t.name", 3, 10);
    T->SetPartialLength(4);
  };
  EXPECT_EQ(Plan(u"a = 'abcd'", true, partial),
            "\"a\" = 'abcd'\r\n\r\nPartial length match on 4 char(s) Index scan (t.name): 3 keys, 10B estimated cost");
  // Partly optimised: no scan line. No column reference or no index name:
  // no annotation at all.
  EXPECT_EQ(Plan(u"a = 1", true, [](TWYVExprToken* T) { Mark(T, 1, u"t.idx"); }), "\"a\" = 1\r\n\r\n");
  // The mark is the same index scan as above, but the condition has no column that could use it.
  // The two line breaks after the condition are written all the same.
  EXPECT_EQ(Plan(u"1 = 1", true, index), "1 = 1\r\n\r\n");
  EXPECT_EQ(Plan(u"a = 1", true, [](TWYVExprToken* T) { Mark(T, 2, u""); }), "\"a\" = 1\r\n\r\n");
}

TEST(ExprBuilderPlan, HintsAndJunctions) {
  EXPECT_EQ(Plan(u"a = 1", false,
                 [](TWYVExprToken* T) {
                   // The hint takes its table from the optimise name and its columns from the hint
                   // name. It stands in a paragraph of its own after the scan line, and is written
                   // here with costs switched off.
                   Mark(T, 0, u"t");
                   T->SetOptimizeHintName(u"a");
                 }),
            "\"a\" = 1\r\n\r\nRow scan (t)\r\n\r\nHint: Create index(es) (t) on column(s) a for possible better "
            "performance");
  // An AND over one scan: the whole condition, then one annotation.
  EXPECT_EQ(Plan(u"a = 1 and b = 2", true,
                 [](TWYVExprToken* T) {
                   // Both sides name the same scan as the AND above them, so they count as one.
                   // The figures come from the AND: its 4 keys and 64 bytes are shown, and the
                   // zeros of the two sides are not.
                   Mark(T, 2, u"t.ab", 4, 64);
                   Mark(T->LeftToken(), 2, u"t.ab");
                   Mark(T->RightToken(), 2, u"t.ab");
                 }),
            "\"a\" = 1 AND \"b\" = 2\r\n\r\nIndex scan (t.ab): 4 keys, 64B estimated cost");
  // An OR over two scans: each side with its own annotation.
  EXPECT_EQ(Plan(u"a = 1 or b = 2", false,
                 [](TWYVExprToken* T) {
                   // The OR itself gets no mark, only its sides do. Each side is therefore written
                   // with its own annotation, and the OR stands between them in a paragraph of its
                   // own.
                   Mark(T->LeftToken(), 2, u"t.a");
                   Mark(T->RightToken(), 0, u"t");
                   T->RightToken()->SetOptimizeHintName(u"b");
                 }),
            "\"a\" = 1\r\n\r\nIndex scan (t.a)\r\n\r\nOR\r\n\r\n\"b\" = 2\r\n\r\nRow scan (t)\r\n\r\nHint: Create "
            "index(es) (t) on column(s) b for possible better performance");
  // An AND/OR of its own scan whose sides differ: the hints of each side.
  EXPECT_EQ(Plan(u"a = 1 and b = 2", false,
                 [](TWYVExprToken* T) {
                   // The AND has its own row scan, so the condition is written whole with one scan
                   // line. Its own hint for "a, b" does not appear: the sides differ, and the left
                   // one has an index and no hint, so only the right side's hint for b is left.
                   Mark(T, 0, u"t");
                   T->SetOptimizeHintName(u"a, b");
                   Mark(T->LeftToken(), 2, u"t.a");
                   Mark(T->RightToken(), 0, u"t");
                   T->RightToken()->SetOptimizeHintName(u"b");
                 }),
            "\"a\" = 1 AND \"b\" = 2\r\n\r\nRow scan (t)\r\n\r\nHint: Create index(es) (t) on column(s) b for "
            "possible better performance");
}

// ---- Round trips ----------------------------------------------------------------------------------

const std::u16string CorpusTexts[] = {
#include "roundtripcorpus.inc"
};

// Every text of the corpus that parses under one of the option sets, as an
// expression or as a query, survives the round trip, with and without line
// breaks.
TEST(ExprBuilderRoundTrip, ParserTestTexts) {
  // Counts the trees that were really checked. A text gives no tree under most wrong pairings of
  // rule and options, which is expected, so skipping must not count as failing; the count at the
  // end tells whether enough was left to test.
  int32_t trees = 0;
  for (const std::u16string& text : CorpusTexts) {
    for (const TWYVParseOptions options : OptionSets) {
      for (const TRule rule : {TRule::Expr, TRule::Query}) {
        TWYVTokenTreeOwner tree(ParseTree(text, options, rule));
        // A text is also left out when AmbiguousWildcard reports its tree under these options. It
        // may still be checked under another set.
        if (!tree || buildtest::AmbiguousWildcard(tree.get(), options)) continue;
        ++trees;
        EXPECT_EQ(RoundTripFailure(tree.get(), options, rule), "") << ToUtf8(text) << " options " << options;
        // The same tree with line breaks on. The breaks are only white space to the parser, so the
        // text must read back as an equal tree.
        EXPECT_EQ(RoundTripFailure(tree.get(), options, rule, true), "") << ToUtf8(text) << " options " << options;
        // The flags forgotten, as rewriting leaves a tree: the same tree.
        EXPECT_EQ(RoundTripFailure(tree.get(), options, rule, false, true), "")
            << ToUtf8(text) << " options " << options;
      }
    }
  }
  // Guards against a test that passes because hardly anything parsed, for instance after a change
  // to the options or to the corpus.
  EXPECT_GT(trees, 600);
}

// One text per mended fault, each round trip checked.
TEST(ExprBuilderRoundTrip, MendedFaults) {
  // No expected texts are given here: the round trip compares trees, so a text only has to hold
  // the critical forms. Several are packed into each line, such as the three ways a minus can meet
  // a negative number in the seventh.
  const std::u16string texts[] = {
      u"\"a\"\"b\" + \"it's\" + \"x''y\" + COUNT(*) + COUNT(t.*) + f(\"g\")",
      u"LIST(a, ';') || LIST(DISTINCT ORDERED a USING '|')",
      u"x AND NOT (a = 1 AND b = 2) OR NOT (NOT c)",
      u"(a - b) DAY + ((c - d)) YEAR TO MONTH - (e - f) SECOND TO MSECOND",
      u"INTRANSACTION OR INTRANSACTION(d)",
      u"DATE '2''1' = TIMESTAMP 'x''y' OR TIME '''' = t OR INTERVAL '1''' DAY = i",
      u"-(-5) + - (x) * -(1) - (-2)",
      u"CASE x WHEN a OR b THEN 1 WHEN (c) THEN 2 END",
  };
  // These texts are chosen by hand and have to parse, so one that does not ends the test instead
  // of being skipped as in the generated tests.
  for (const std::u16string& text : texts) {
    TWYVTokenTreeOwner tree(ParseTree(text, BuilderEverything, TRule::Expr));
    ASSERT_TRUE(tree) << ToUtf8(text);
    EXPECT_EQ(RoundTripFailure(tree.get(), BuilderEverything, TRule::Expr), "") << ToUtf8(text);
  }
  // Queries: commas of the select list; subqueries bare as read, but in
  // parentheses where a comma or an alias follows them.
  const std::u16string queries[] = {
      u"SELECT a, b x, * FROM t",
      u"SELECT * y FROM t",
      u"SELECT SELECT \"\" \"\" x",
      u"SELECT SELECT c FROM u WHERE d, 2 FROM v WHERE e IN (SELECT f FROM w WHERE g, 3)",
      u"SELECT LEFT(SELECT 1 AS x FOR 2), COALESCE(SELECT a FROM t WHERE b, 1) FROM t",
      u"SELECT 1 FROM t WHERE (0, 2) = SELECT (d.c, 3), e",
      // An empty alias ends the subquery's last item; the "*" is the outer one's.
      u"SELECT SELECT a, c \"\" * d",
      u"SELECT SELECT c \"\" BETWEEN 1 AND 2",
      // A subquery that ends an item (an operator's right operand) goes in
      // parentheses too when an alias or a comma follows the item.
      u"SELECT S*SELECT \u00ff\"\"T",
      u"SELECT 1 - SELECT x \"\" y, NOT SELECT z \"\", 3",
      u"SELECT a BETWEEN 1 AND SELECT b \"\" c, a LIKE SELECT d \"\" e",
      // A row value in a subquery's select item (or its RANGE, derived
      // table or set operand) is read only because the enclosing item
      // allows them; "(" before SELECT would refuse it. Such a subquery
      // stays bare: its own tail (an alias, WHERE, ...) already ends it.
      u"SELECT it, SELECT it, AV(1, 2) AND ((1, 2), 3) = x BY it",
      u"SELECT SELECT (1, 2) = x FROM t WHERE c, 2",
      u"SELECT SELECT a FROM t RANGE (1, 2) x, 2",
      u"SELECT SELECT a FROM (SELECT (1, 2) = b a FROM t) d WHERE c, 3",
      u"SELECT SELECT 1 UNION (SELECT (1, 2) = x), 5",
      u"SELECT 1 FROM t WHERE SELECT (1, 2) = x FROM u y = 3",
  };
  for (const std::u16string& text : queries) {
    TWYVTokenTreeOwner query(ParseTree(text, BuilderEverything, TRule::Query, true));
    ASSERT_TRUE(query) << ToUtf8(text);
    EXPECT_EQ(RoundTripFailure(query.get(), BuilderEverything, TRule::Query), "") << ToUtf8(text);
  }
}

// Random expressions from a small grammar: every one that parses survives
// the round trip.
class TExpressionGenerator {
 public:
  // A fixed seed makes the run repeatable with the same build. The language does not fix the order
  // in which the two operands of a + draw their numbers, so another compiler may produce other
  // texts. For that reason the failure messages carry the text itself.
  explicit TExpressionGenerator(uint32_t Seed) : FRandom(Seed) {}

  // Each call passes on a smaller depth, so the recursion ends in Primary. Operands are joined
  // without parentheses, and the parser may group them differently from the way they were made: "a
  // OR b" put in front of " * c" reads as a OR (b * c). This mixes the precedence levels, and only
  // the parsed tree counts, not the path taken here.
  std::u16string Expression(int32_t Depth) {
    if (Depth <= 0) return Primary(0);
    // The thirteen cases take 0 to 12, so 13 alone reaches the default, a difference in
    // parentheses followed by an interval qualifier.
    switch (Pick(14)) {
      case 0: return Expression(Depth - 1) + u" OR " + Expression(Depth - 1);
      case 1: return Expression(Depth - 1) + u" AND " + Expression(Depth - 1);
      case 2: return u"NOT " + Expression(Depth - 1);
      case 3: return Expression(Depth - 1) + Pick({u" = ", u" <> ", u" < ", u" >= ", u" >< "}) + Expression(Depth - 1);
      case 4: return Expression(Depth - 1) + Pick({u" + ", u" - ", u" || "}) + Expression(Depth - 1);
      case 5: return Expression(Depth - 1) + Pick({u" * ", u" / ", u" MOD "}) + Expression(Depth - 1);
      case 6: return u"-" + Expression(Depth - 1);
      case 7: return u"(" + Expression(Depth - 1) + u")";
      case 8: return Expression(Depth - 1) + u" BETWEEN " + Expression(Depth - 1) + u" AND " + Expression(Depth - 1);
      case 9: return Expression(Depth - 1) + u" IN (" + Expression(Depth - 1) + u", " + Expression(Depth - 1) + u")";
      case 10: return Expression(Depth - 1) + Pick({u" IS NULL", u" IS NOT NULL"});
      case 11: return Expression(Depth - 1) + u" LIKE " + Expression(Depth - 1);
      case 12:
        return Pick({u"ABS(", u"COALESCE(", u"UPPER(", u"SUM(", u"LEFT(x, "}) + Expression(Depth - 1) + u")";
      default:
        return u"(" + Expression(Depth - 1) + u" - " + Expression(Depth - 1) + u") " +
               Pick({u"DAY", u"HOUR TO SECOND", u"YEAR"});
    }
  }

 private:
  // The leaves are finished texts, among them a subquery, a CASE and a CAST. Even the smallest
  // expression can thus hold a nested construct, and no leaf calls back into the recursion.
  std::u16string Primary(int32_t) {
    return Pick({u"a", u"t.b", u"\"c d\"", u"1", u"-2", u"1.5e3", u"'it''s'", u"NULL", u"TRUE", u"?",
                 u"DATE '2020-01-01'", u"INTERVAL '1' DAY", u"X'0A'", u"(SELECT a FROM t)", u"f(a)",
                 u"CASE WHEN a THEN 1 END", u"CAST(a AS INTEGER)"});
  }
  // The remainder is taken unsigned, so the result lies between 0 and Count - 1. Count must be
  // greater than zero.
  int32_t Pick(int32_t Count) { return int32_t(FRandom() % uint32_t(Count)); }
  // Returns a string and not the pointer, so that callers can join the result to other texts with
  // +, which two character pointers would not allow.
  std::u16string Pick(std::initializer_list<const char16_t*> Words) {
    return *(Words.begin() + Pick(int32_t(Words.size())));
  }
  std::mt19937 FRandom;
};

// Random queries: select lists with aliases and subqueries, FROM lists with
// joins, derived tables and qualified names, the clauses, set operations
// and options.
class TQueryGenerator {
 public:
  // The expressions have an engine of their own. It gets a different seed, so that the choices for
  // the query do not follow the same sequence of numbers as those inside its expressions.
  explicit TQueryGenerator(uint32_t Seed) : FExpressions(Seed), FRandom(Seed + 1) {}

  // Adds the clauses in the order in which the grammar expects them, each with a certain chance.
  // Depth limits the nesting: subqueries, derived tables and chained set operations are made only
  // while it is above zero, and each passes on one less.
  std::u16string Query(int32_t Depth) {
    std::u16string text = Pick(3) == 0 ? u"SELECT DISTINCT " : u"SELECT ";
    const int32_t items = 1 + Pick(3);
    for (int32_t i = 0; i < items; ++i) {
      if (i > 0) text += u", ";
      // The values 3 to 5 share the default, so about half of the items are expressions. At depth
      // 0 the subquery is replaced by COUNT(*), which ends the recursion.
      switch (Pick(6)) {
        case 0: text += u"*"; break;
        case 1: text += u"t.*"; break;
        case 2: text += Depth > 0 ? u"(" + Query(Depth - 1) + u")" : u"COUNT(*)"; break;
        default: text += FExpressions.Expression(1 + Pick(2)); break;
      }
      // Both alias forms are tried, with AS and as a bare quoted name. The second matters after a
      // subquery or a wildcard, where the parser has to find out where the item ends.
      if (Pick(3) == 0) text += Pick(2) == 0 ? u" AS x" : u" \"y z\"";
    }
    // About a quarter of the queries have no FROM and end here. The set operation then follows the
    // select list directly.
    if (Pick(4) == 0) return text + SetOperation(Depth);
    text += u" FROM " + Table(Depth);
    // Pick(3) gives 0, 1 or 2, so a query has at most two joins. A further table after a comma may
    // follow them, which tests the change from joins back to list items.
    for (int32_t i = Pick(3); i > 0; --i) {
      text += Pick({u" JOIN ", u" INNER JOIN ", u" LEFT JOIN ", u" RIGHT OUTER JOIN "}) + Table(Depth) + u" ON " +
              FExpressions.Expression(1);
    }
    if (Pick(3) == 0) text += u", " + Table(Depth);
    if (Pick(2) == 0) text += u" WHERE " + FExpressions.Expression(2);
    if (Pick(3) == 0) text += u" GROUP BY a, t.b COLLATE ANSI_CI";
    if (Pick(3) == 0) text += u" HAVING " + FExpressions.Expression(1);
    // Stands before ORDER BY and RANGE, so those belong to the first query and not to the operand.
    if (Pick(4) == 0) text += SetOperation(Depth);
    if (Pick(3) == 0) text += u" ORDER BY 1 DESC, a ASC";
    if (Pick(4) == 0) text += u" RANGE 1 TO 5";
    if (Pick(5) == 0) text += u" NOJOINOPTIMIZE JOININDEXTHRESHHOLD 10";
    return text;
  }

 private:
  std::u16string SetOperation(int32_t Depth) {
    std::u16string text = Pick({u" UNION ", u" UNION ALL ", u" EXCEPT ", u" INTERSECT ALL "});
    // The operand may continue with another set operation. Where parentheses are added they go
    // round the whole chain, so both groupings occur: A UNION B EXCEPT C, and A UNION (B EXCEPT
    // C).
    const std::u16string operand = u"SELECT a FROM u" + (Depth > 0 && Pick(2) == 0 ? SetOperation(Depth - 1) : u"");
    return text + (Pick(2) == 0 ? u"(" + operand + u")" : operand);
  }
  // Gives tables with a database name, with an alias that contains a double quote, with names that
  // need quoting, and derived tables. At depth 0 a plain t takes the place of the derived table.
  std::u16string Table(int32_t Depth) {
    switch (Pick(5)) {
      case 0: return u"db.t" + std::u16string(Pick(2) == 0 ? u" x" : u"");
      case 1: return u"Information.s AS \"q\"\"r\"";
      case 2: return Depth > 0 ? u"(" + Query(Depth - 1) + u") d" : u"t";
      default: return Pick({u"t", u"u", u"\"v w\"", u"t2 AS k"});
    }
  }
  int32_t Pick(int32_t Count) { return int32_t(FRandom() % uint32_t(Count)); }
  std::u16string Pick(std::initializer_list<const char16_t*> Words) {
    return *(Words.begin() + Pick(int32_t(Words.size())));
  }
  TExpressionGenerator FExpressions;
  std::mt19937 FRandom;
};

TEST(ExprBuilderRoundTrip, GeneratedQueries) {
  // The seed is fixed, so that a failure comes back on the next run.
  TQueryGenerator generator(1215);
  int32_t parsed = 0;
  for (int32_t i = 0; i < 1500; ++i) {
    // i % 3 gives the depths 0, 1 and 2 in turn, so flat and nested queries are about equally
    // frequent.
    const std::u16string text = generator.Query(i % 3);
    TWYVTokenTreeOwner tree(ParseTree(text, BuilderEverything, TRule::Query, true));
    // The generator does not know all rules of the grammar, and a refused text is no failure. It
    // is only left out of the count.
    if (!tree) continue;
    ++parsed;
    EXPECT_EQ(RoundTripFailure(tree.get(), BuilderEverything, TRule::Query), "") << ToUtf8(text);
    // Tests both changes at once: the text has line breaks, and the parentheses flags are
    // forgotten, so that precedence alone has to place the parentheses.
    EXPECT_EQ(RoundTripFailure(tree.get(), BuilderEverything, TRule::Query, true, true), "") << ToUtf8(text);
  }
  // At least a third of the 1500 texts has to parse. Should the generator or the grammar drift
  // apart, this fails instead of letting the test run on almost nothing.
  EXPECT_GT(parsed, 500);
}

TEST(ExprBuilderRoundTrip, GeneratedExpressions) {
  TExpressionGenerator generator(20261212);
  int32_t parsed = 0;
  for (int32_t i = 0; i < 3000; ++i) {
    // The depth runs from 1 to 4 and never starts at 0, so each text has at least one operator,
    // function or pair of parentheses around its leaves.
    const std::u16string text = generator.Expression(1 + i % 4);
    TWYVTokenTreeOwner tree(ParseTree(text, BuilderEverything, TRule::Expr));
    if (!tree) continue;
    ++parsed;
    EXPECT_EQ(RoundTripFailure(tree.get(), BuilderEverything, TRule::Expr), "") << ToUtf8(text);
    EXPECT_EQ(RoundTripFailure(tree.get(), BuilderEverything, TRule::Expr, true, true), "") << ToUtf8(text);
  }
  // The same guard as for the queries: more than 1000 of the 3000 expressions must have been
  // checked.
  EXPECT_GT(parsed, 1000);
}

}  // namespace
}  // namespace wyv
