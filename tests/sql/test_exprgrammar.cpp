// The expression grammar: precedence and associativity, predicates,
// constants and their types, the sign, parentheses and row values, the
// wildcard and "?", column references, user-defined calls, the interval
// qualifiers and the data type clause; every error text with its line and
// column; node positions. The limits of a parse (depth, node budget) are in
// test_parselimits.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/values/wyvtype.h"
#include "tests/support/errors.h"
#include "tests/support/parse.h"

namespace wyv {
namespace {

using parsetest::CheckParseCases;
using parsetest::Dump;
using parsetest::ParseOutcome;
using parsetest::TParse;

// Feeds short texts to the expression parser and compares the tree it builds, written out as one
// line, or the error that stopped it. Many tests pass rows of text, option bits and expected
// outcome to CheckParseCases, where an outcome starting with "!" is an error message followed by
// its line and column. Where the dump cannot show the point, such as a node's position, its
// length, its parenthesis mark or the token the parser stops at, a test takes the parser from
// TParse::Start() and looks at the tree directly. A tree inspected this way is held by a
// TWYVTokenTreeOwner. The tests share option constants, not state.
constexpr TWYVParseOptions ExprNone = 0;
constexpr TWYVParseOptions AllColumns = ParseOptionBit(poAllowAllColumns);
constexpr TWYVParseOptions Contains = ParseOptionBit(poAllowContains);
constexpr TWYVParseOptions Rows = ParseOptionBit(poAllowRowValues);
// Forcing is combined with the permission: under both bits "(1)" becomes ROW(Int:1), while under
// poAllowRowValues alone it stays the plain constant Int:1.
constexpr TWYVParseOptions ForceRows = MakeParseOptions({poAllowRowValues, poForceRowValues});

TEST(ExprGrammar, PrecedenceAndAssociativity) {
  // Each dump puts parentheses around every binary node, so the grouping is visible without
  // evaluating anything. The chains are chosen so that a wrong grouping would change the value: 8
  // - 2 - 1 is 5 grouped from the left but 7 from the right, and 10 mod 3 * 2 is 2 from the left
  // but 4 if MUL bound tighter than MOD.
  CheckParseCases({
      {u"1 + 2 * 3", ExprNone, "(Int:1 ADD (Int:2 MUL Int:3))"},
      {u"8 - 2 - 1", ExprNone, "((Int:8 SUB Int:2) SUB Int:1)"},
      {u"8 / 4 / 2", ExprNone, "((Int:8 DIV Int:4) DIV Int:2)"},
      {u"10 mod 3 * 2", ExprNone, "((Int:10 MOD Int:3) MUL Int:2)"},
      {u"a OR b AND c", ExprNone, "(a OR (b AND c))"},
      {u"a AND b OR c AND d", ExprNone, "((a AND b) OR (c AND d))"},
      {u"a or b or c", ExprNone, "((a OR b) OR c)"},
      // NOT binds one predicate.
      {u"NOT a = 1 AND b = 2", ExprNone, "(NOT((a EQ Int:1)) AND (b EQ Int:2))"},
      {u"NOT (a = 1 AND b = 2)", ExprNone, "NOT(((a EQ Int:1) AND (b EQ Int:2)))"},
      // Concatenation is an addition; the bars may stand apart.
      {u"a || 'x' || b", ExprNone, "((a ADD Char:x) ADD b)"},
      {u"a | | b", ExprNone, "(a ADD b)"},
      {u"a + b = c * d", ExprNone, "((a ADD b) EQ (c MUL d))"},
      {u"(1 + 2) * 3", ExprNone, "((Int:1 ADD Int:2) MUL Int:3)"},
  });
}

// A constant right before "," or ")" is a whole member; anything after it
// but blanks (an operator, a comment, a predicate word) keeps it an operand.
TEST(ExprGrammar, ConstantsAsListMembersAndAsOperands) {
  CheckParseCases({
      {u"(1, 'a', 2.5, x)", Rows, "ROW(Int:1, Char:a, Float:2.5, x)"},
      {u"(1 ,\n 2 )", Rows, "ROW(Int:1, Int:2)"},
      {u"(1 + 2, 3 * 4, 5)", Rows, "ROW((Int:1 ADD Int:2), (Int:3 MUL Int:4), Int:5)"},
      {u"(1 = 1, 2 OR b, 'x' || 'y')", Rows, "ROW((Int:1 EQ Int:1), (Int:2 OR b), (Char:x ADD Char:y))"},
      {u"(1 /* c */, 2 -- c\n)", Rows, "ROW(Int:1, Int:2)"},
      {u"(1 /* c */ + 2, 3)", Rows, "ROW((Int:1 ADD Int:2), Int:3)"},
      {u"(2 IN (1, 2), 3 BETWEEN 1 AND 5)", Rows,
       "ROW(IN(Int:2, Int:1, Int:2), BETWEEN(Int:3, Int:1, Int:5))"},
      {u"(-1, 2)", Rows, "ROW(Int:-1, Int:2)"},
      {u"(1)", ExprNone, "Int:1"},
      {u"(1, 2", Rows, "! Missing ) @1:5"},
  });
}

TEST(ExprGrammar, ComparisonsAreMadeOfSingleCharacters) {
  // The two characters of a comparison may be separated by blanks, so "a < = b" gives the same LE
  // node as "a <= b", and both "<>" and "><" mean NE. Comparisons do not chain: in "a = b = c" the
  // first comparison is complete after b, and the second "=" at column 7 is left over and
  // reported.
  CheckParseCases({
      {u"a = b", ExprNone, "(a EQ b)"},
      {u"a <> b", ExprNone, "(a NE b)"},
      {u"a >< b", ExprNone, "(a NE b)"},
      {u"a < b", ExprNone, "(a LT b)"},
      {u"a <= b", ExprNone, "(a LE b)"},
      {u"a < = b", ExprNone, "(a LE b)"},
      {u"a > b", ExprNone, "(a GT b)"},
      {u"a >= b", ExprNone, "(a GE b)"},
      {u"a > = b", ExprNone, "(a GE b)"},
      {u"a = b = c", ExprNone, "! Expected end of expression but instead found = @1:7"},
  });
}

TEST(ExprGrammar, Predicates) {
  // Operands of a predicate are parsed at the level of additions, below AND and OR. That is why
  // BETWEEN can claim the AND after its lower bound, while its upper bound still takes all of 2 +
  // 3. The negated forms have operators of their own, such as NOTBETWEEN, unlike a leading NOT,
  // which wraps the finished predicate. An empty IN list is accepted and leaves x as the only
  // argument, so code that walks the list must cope with no members.
  CheckParseCases({
      {u"x BETWEEN 1 AND 2 + 3", ExprNone, "BETWEEN(x, Int:1, (Int:2 ADD Int:3))"},
      {u"x NOT BETWEEN 1 AND 2", ExprNone, "NOTBETWEEN(x, Int:1, Int:2)"},
      {u"x LIKE 'a%'", ExprNone, "LIKE(x, Char:a%)"},
      {u"x LIKE 'a!%' ESCAPE '!'", ExprNone, "LIKE(x, Char:a!%, Char:!)"},
      {u"x NOT LIKE 'a'", ExprNone, "NOTLIKE(x, Char:a)"},
      {u"x IN (1, 2, 3)", ExprNone, "IN(x, Int:1, Int:2, Int:3)"},
      {u"x NOT IN (1)", ExprNone, "NOTIN(x, Int:1)"},
      {u"x IN ()", ExprNone, "IN(x)"},
      {u"x IS NULL", ExprNone, "ISNULL(x, -:NULL)"},
      {u"x is not null", ExprNone, "ISNOTNULL(x, -:NULL)"},
      {u"x CONTAINS 'a'", Contains, "CONTAINS(x, Char:a)"},
      {u"x CONTAINS ANY 'a b'", Contains, "CONTAINSANY(x, Char:a b)"},
      {u"x DOES NOT CONTAIN 'a'", Contains, "NOTCONTAINS(x, Char:a)"},
      {u"x DOES NOT CONTAIN ANY 'a'", Contains, "NOTCONTAINSANY(x, Char:a)"},
      // A predicate is followed by nothing of its level.
      {u"x IS NULL = TRUE", ExprNone, "! Expected end of expression but instead found = @1:11"},
      {u"NOT x IN (1) AND y", ExprNone, "(NOT(IN(x, Int:1)) AND y)"},
  });
}

TEST(ExprGrammar, PredicateErrors) {
  // An error reads "Missing ..." when the text has ended and "Expected ... but instead found ..."
  // when a wrong token is there. At the end of the text the column is that of the last character:
  // "x NOT" is five characters long and reports column 5, although NOT begins at column 3. With a
  // wrong token the column is where that token begins, as with NULL at column 7 in "x NOT NULL".
  CheckParseCases({
      {u"x NOT NULL", ExprNone, "! Expected BETWEEN, LIKE, IN but instead found NULL @1:7"},
      {u"x NOT", ExprNone, "! Missing BETWEEN, LIKE, IN @1:5"},
      {u"x IS 5", ExprNone, "! Expected NULL, NOT but instead found 5 @1:6"},
      {u"x IS NOT 5", ExprNone, "! Expected NULL but instead found 5 @1:10"},
      {u"x BETWEEN 1 OR 2", ExprNone, "! Expected AND but instead found OR @1:13"},
      {u"x IN 1", ExprNone, "! Expected ( but instead found 1 @1:6"},
      {u"x IN (1", ExprNone, "! Missing ) @1:7"},
      {u"x IN (1,)", ExprNone, "! Expected expression but instead found ) @1:9"},
      {u"x CONTAINS 'a'", ExprNone,
       "! Invalid expression CONTAINS found, CONTAINS and DOES NOT CONTAIN operators not allowed @1:3"},
      {u"x DOES NOT CONTAIN 'a'", ExprNone,
       "! Invalid expression DOES found, CONTAINS and DOES NOT CONTAIN operators not allowed @1:3"},
      {u"x DOES CONTAIN 'a'", Contains, "! Expected NOT but instead found CONTAIN @1:8"},
      {u"x DOES NOT HAVE 'a'", Contains, "! Expected CONTAIN but instead found HAVE @1:12"},
      // A second NOT is a name, which leaves the operand over.
      {u"NOT NOT a", ExprNone, "! Expected end of expression but instead found a @1:9"},
      {u"a | b", ExprNone, "! Expected | but instead found b @1:5"},
      {u"a |", ExprNone, "! Missing | @1:3"},
  });
}

TEST(ExprGrammar, NotNullIsLeftToTheCallerUnderCheckForNotNull) {
  // Under poCheckForNotNull the parser has to look past NOT before it can tell a negated predicate
  // from NOT NULL. For the latter it returns x alone and stands at NOT again, so that the caller
  // can read both words itself.
  TParse parse(u"x NOT NULL");
  TWYVExprParser& p = parse.Start();
  TWYVTokenTreeOwner tree(p.ParseOrCondition(ParseOptionBit(poCheckForNotNull)));
  EXPECT_EQ(Dump(tree.get()), "x");
  EXPECT_TRUE(p.IsKeyword(u"NOT"));
  // Column 3 is where NOT begins in "x NOT NULL"; being there shows that NOT has not been
  // consumed.
  EXPECT_EQ(p.GetColumn(), 3);
  // NOT BETWEEN still works under the option.
  EXPECT_EQ(ParseOutcome(u"x NOT BETWEEN 1 AND 2", ParseOptionBit(poCheckForNotNull)),
            "NOTBETWEEN(x, Int:1, Int:2)");
  // ParseOutcome wants the whole text used up, so the NOT that the option leaves behind turns into
  // an end-of-expression error. The option is therefore of use only to a caller that goes on
  // reading after the expression.
  EXPECT_EQ(ParseOutcome(u"x NOT NULL", ParseOptionBit(poCheckForNotNull)),
            "! Expected end of expression but instead found NOT @1:3");
}

TEST(ExprGrammar, ConstantsAndTheirTypes) {
  // A whole number takes the smallest type that holds it: 2147483647 is the largest Int, one more
  // makes it a BigInt, and one more than 9223372036854775807 makes it a Float. The text after the
  // type keeps the spelling of the source, as in 007, 3E-4 or the lower-case null, except that
  // character constants are decoded: a doubled quote becomes one and #65 becomes A.
  CheckParseCases({
      {u"2147483647", ExprNone, "Int:2147483647"},
      {u"2147483648", ExprNone, "BigInt:2147483648"},
      {u"9223372036854775807", ExprNone, "BigInt:9223372036854775807"},
      {u"9223372036854775808", ExprNone, "Float:9223372036854775808"},
      {u"007", ExprNone, "Int:007"},
      {u"1.5", ExprNone, "Float:1.5"},
      {u"1e3", ExprNone, "Float:1e3"},
      {u"3E-4", ExprNone, "Float:3E-4"},
      {u".5", ExprNone, "Float:.5"},
      {u"'It''s'", ExprNone, "Char:It's"},
      {u"''", ExprNone, "Char:"},
      {u"#65", ExprNone, "Char:A"},
      {u"#0065", ExprNone, "Char:A"},
      {u"X'ABC'", ExprNone, "Bytes:ABC"},
      {u"x'0a1b'", ExprNone, "Bytes:0a1b"},
      {u"TRUE", ExprNone, "Bool:TRUE"},
      {u"false", ExprNone, "Bool:false"},
      {u"null", ExprNone, "-:null"},
      {u"NaN", ExprNone, "Float:NaN"},
      {u"DATE '2020-01-31'", ExprNone, "Date:2020-01-31"},
      {u"TIME '10:30'", ExprNone, "Time:10:30"},
      {u"TIMESTAMP '2020-01-31 10:30'", ExprNone, "Timestamp:2020-01-31 10:30"},
      // Texts are not checked here: the validater does.
      {u"DATE 'soon'", ExprNone, "Date:soon"},
      {u"INTERVAL '1-6' YEAR TO MONTH", ExprNone, "YM/6:1-6"},
      {u"INTERVAL '2' DAY", ExprNone, "DT/128:2"},
      // A keyword written as a quoted identifier is a name.
      {u"\"SUM\"", ExprNone, "SUM"},
      {u"\"DATE\"", ExprNone, "DATE"},
  });
}

TEST(ExprGrammar, ConstantLengths) {
  struct TCase {
    std::u16string Text;
    // Counts the decoded value, not the source text: characters for a character constant, whole
    // bytes for a byte constant, and 0 for a number.
    int32_t Length;
  };
  // The doubled quote in 'It''s' counts once, which gives 4. Two hex digits make a byte, so
  // X'0A1B' has length 2, and the odd third digit of X'ABC' adds nothing: three digits give 1.
  for (const TCase& c : std::vector<TCase>{{u"'abc'", 3}, {u"'It''s'", 4}, {u"''", 0}, {u"#65", 1},
                                           {u"X'ABC'", 1}, {u"X'0A1B'", 2}, {u"X''", 0}, {u"12", 0}}) {
    TParse parse(c.Text);
    TWYVTokenTreeOwner tree(parse.Start().ParseExpr(0));
    EXPECT_EQ(tree->Length(), c.Length) << ToUtf8(c.Text);
  }
}

TEST(ExprGrammar, ConstantErrors) {
  // 400 nines are far beyond the range of a double, which ends near 1.8e308. A whole number too
  // large for BigInt normally falls back to Float, so this reaches the case where even that
  // conversion fails, and the text is rejected as no numeric constant.
  const std::u16string huge(400, u'9');
  // #65536 is one past 65535, the highest value of a 16-bit character. For the typed constants the
  // keyword is consumed first, so the error stands at the token after it: "DATE 5" reports column
  // 6, the 5, and not column 1. INTERVAL can fail in two places, at its text or at the qualifier
  // that must follow it.
  CheckParseCases({
      {u"#65536", ExprNone, "! Expected character constant but instead found #65536 @1:1"},
      {u"#", ExprNone, "! Expected character constant but instead found # @1:1"},
      {u"1.2.3", ExprNone, "! Expected numeric constant but instead found 1.2.3 @1:1"},
      {u"1e+", ExprNone, "! Expected numeric constant but instead found 1e+ @1:1"},
      {huge, ExprNone, "! Expected numeric constant but instead found " + ToUtf8(huge) + " @1:1"},
      {u"DATE 5", ExprNone, "! Expected date constant but instead found 5 @1:6"},
      {u"DATE", ExprNone, "! Missing date constant @1:4"},
      {u"TIME x", ExprNone, "! Expected time constant but instead found x @1:6"},
      {u"TIMESTAMP x", ExprNone, "! Expected timestamp constant but instead found x @1:11"},
      {u"INTERVAL 5 DAY", ExprNone, "! Expected interval constant but instead found 5 @1:10"},
      {u"INTERVAL '1' WEEK", ExprNone,
       "! Expected YEAR, MONTH, DAY, HOUR, MINUTE, SECOND, MSECOND but instead found WEEK @1:14"},
      {u"INTERVAL '1'", ExprNone, "! Missing YEAR, MONTH, DAY, HOUR, MINUTE, SECOND, MSECOND @1:12"},
      {u"'abc", ExprNone, "! Missing ' @1:4"},
      {u"", ExprNone, "! Missing expression @1:1"},
      {u")", ExprNone, "! Expected expression but instead found ) @1:1"},
      // A function keyword is a call wherever it stands as a primary.
      {u"LEFT + 1", ExprNone, "! Expected ( but instead found + @1:6"},
  });
}

TEST(ExprGrammar, IntervalQualifiers) {
  struct TCase {
    std::u16string Qualifier;
    int32_t DataType;
    // One bit for each field the interval spans: YEAR 4, MONTH 2, DAY 128, HOUR 64, MINUTE 32,
    // SECOND 16, MSECOND 8. A range sets the bits of its two ends and of everything between them,
    // so DAY TO SECOND is 128 + 64 + 32 + 16 = 240 and HOUR TO MINUTE is 64 + 32 = 96.
    int32_t SubType;
  };
  const std::vector<TCase> cases = {
      {u"YEAR", tcYearMonthInterval, 4},         {u"YEAR TO MONTH", tcYearMonthInterval, 6},
      {u"MONTH", tcYearMonthInterval, 2},        {u"DAY", tcDayTimeInterval, 128},
      {u"DAY TO HOUR", tcDayTimeInterval, 192},  {u"DAY TO MINUTE", tcDayTimeInterval, 224},
      {u"DAY TO SECOND", tcDayTimeInterval, 240}, {u"DAY TO MSECOND", tcDayTimeInterval, 248},
      {u"HOUR", tcDayTimeInterval, 64},          {u"HOUR TO MINUTE", tcDayTimeInterval, 96},
      {u"HOUR TO SECOND", tcDayTimeInterval, 112}, {u"HOUR TO MSECOND", tcDayTimeInterval, 120},
      {u"MINUTE", tcDayTimeInterval, 32},        {u"MINUTE TO SECOND", tcDayTimeInterval, 48},
      {u"MINUTE TO MSECOND", tcDayTimeInterval, 56}, {u"SECOND", tcDayTimeInterval, 16},
      {u"second to msecond", tcDayTimeInterval, 24}, {u"MSECOND", tcDayTimeInterval, 8},
  };
  // Running each qualifier through a constant, a subtraction and a CAST keeps the three places in
  // step; a qualifier that works in only one of them fails here with its text in the message.
  for (const TCase& c : cases) {
    // The same table in constants, after a subtraction and in data types.
    for (const std::u16string& text :
         {u"INTERVAL '1' " + c.Qualifier, u"(a - b) " + c.Qualifier, u"CAST(x AS INTERVAL " + c.Qualifier + u")"}) {
      TParse parse(text);
      TWYVTokenTreeOwner tree(parse.Start().ParseExpr(0));
      // The type sits on a different node in each form. The constant and the subtraction carry it
      // on the root, but the root of a CAST is a function reference whose second argument is the
      // data type node.
      const TWYVExprToken* typed = tree->TokenType() == ttFUNCREF ? tree->Argument(1) : tree.get();
      EXPECT_EQ(typed->DataType(), c.DataType) << ToUtf8(text);
      EXPECT_EQ(typed->SubType(), c.SubType) << ToUtf8(text);
      // A qualifier after a subtraction does more than set the type: it changes the operator from
      // SUB to SUBINTERVAL. Only the subtraction among the three texts has a binary root, so the
      // other two skip this check.
      if (tree->TokenType() == ttBINARY) {
        EXPECT_EQ(tree->TokenOperator(), toSUBINTERVAL);
      }
    }
  }
  // After TO only a finer field of the same family is accepted, so the list in the message shrinks
  // as the first field gets finer: DAY offers four choices, HOUR three, MINUTE two and SECOND just
  // MSECOND. YEAR can go only to MONTH, since year-month and day-time intervals do not mix.
  CheckParseCases({
      {u"INTERVAL '1' DAY TO YEAR", ExprNone, "! Expected HOUR, MINUTE, SECOND, MSECOND but instead found YEAR @1:21"},
      {u"INTERVAL '1' HOUR TO DAY", ExprNone, "! Expected MINUTE, SECOND, MSECOND but instead found DAY @1:22"},
      {u"INTERVAL '1' MINUTE TO HOUR", ExprNone, "! Expected SECOND, MSECOND but instead found HOUR @1:24"},
      {u"INTERVAL '1' SECOND TO MINUTE", ExprNone, "! Expected MSECOND but instead found MINUTE @1:24"},
      {u"INTERVAL '1' YEAR TO DAY", ExprNone, "! Expected MONTH but instead found DAY @1:22"},
      {u"(a - b) DAY TO", ExprNone, "! Missing HOUR, MINUTE, SECOND, MSECOND @1:14"},
      // MSECOND and MONTH have no range: TO is left over.
      {u"INTERVAL '1' MSECOND TO SECOND", ExprNone, "! Expected end of expression but instead found TO @1:22"},
      // Only a subtraction takes a qualifier.
      {u"(a + b) DAY", ExprNone, "! Expected end of expression but instead found DAY @1:9"},
      {u"(a - b)", ExprNone, "(a SUB b)"},
      {u"(a - b) DAY TO SECOND", ExprNone, "(a SUBINTERVAL b)"},
  });
}

// The sign folds only into numbers written with digits and into interval
// constants whose text has no sign yet; otherwise it is a toNEGATE node.
TEST(ExprGrammar, UnaryMinusFoldsOnlyIntoUnsignedNumbersAndIntervals) {
  // The type is chosen from the digits before the sign is put in front. So -2147483648 is a
  // BigInt, although the value itself would fit an Int: 2147483648 alone is already one too large.
  // Folding a second sign into -(-5) or INTERVAL '-1' would give a text with two signs, hence the
  // NEGATE node. NaN is a Float but has no digits, so it is negated by a node too. A primary takes
  // one sign only: "a - -3" works because the first minus is the subtraction, while "- -5" is an
  // error.
  CheckParseCases({
      {u"-5", ExprNone, "Int:-5"},
      {u"- 5", ExprNone, "Int:-5"},
      {u"-2147483648", ExprNone, "BigInt:-2147483648"},
      {u"-1.5e3", ExprNone, "Float:-1.5e3"},
      {u"-.5", ExprNone, "Float:-.5"},
      {u"-INTERVAL '1' DAY", ExprNone, "DT/128:-1"},
      {u"-INTERVAL '1-06' YEAR TO MONTH", ExprNone, "YM/6:-1-06"},
      {u"+5", ExprNone, "Int:5"},
      {u"-x", ExprNone, "NEGATE(x)"},
      {u"-'abc'", ExprNone, "NEGATE(Char:abc)"},
      {u"-TRUE", ExprNone, "NEGATE(Bool:TRUE)"},
      {u"-NULL", ExprNone, "NEGATE(-:NULL)"},
      {u"-NAN", ExprNone, "NEGATE(Float:NAN)"},
      {u"-DATE '2020-01-01'", ExprNone, "NEGATE(Date:2020-01-01)"},
      {u"-X'0A'", ExprNone, "NEGATE(Bytes:0A)"},
      {u"-#65", ExprNone, "NEGATE(Char:A)"},
      {u"-(-5)", ExprNone, "NEGATE(Int:-5)"},
      {u"-INTERVAL '-1' DAY", ExprNone, "NEGATE(DT/128:-1)"},
      {u"-(x)", ExprNone, "NEGATE(x)"},
      {u"2 * -3", ExprNone, "(Int:2 MUL Int:-3)"},
      {u"a - -3", ExprNone, "(a SUB Int:-3)"},
      {u"- -5", ExprNone, "! Expected expression but instead found - @1:3"},
      {u"+-5", ExprNone, "! Expected expression but instead found - @1:2"},
  });
}

TEST(ExprGrammar, ParenthesesAndRowValues) {
  // Whether a parenthesis opens a row value is known only at the first comma, so that is where the
  // refusal is reported: column 3 for "(1, 2)". The members after the first are parsed without the
  // permission, and in "(1, (2, 3))" the inner comma at column 7 is refused. One member without a
  // comma is just a parenthesised expression unless poForceRowValues is set.
  CheckParseCases({
      {u"(1, 2)", ExprNone, "! Invalid expression , found, row values not allowed @1:3"},
      {u"(1, 2)", Rows, "ROW(Int:1, Int:2)"},
      {u"(1)", Rows, "Int:1"},
      {u"(1)", ForceRows, "ROW(Int:1)"},
      // Only the first member may be a row value of its own.
      {u"((1, 2), 3)", Rows, "ROW(ROW(Int:1, Int:2), Int:3)"},
      {u"((1, 2), (3, 4))", Rows, "! Invalid expression , found, row values not allowed @1:12"},
      {u"(1, (2, 3))", Rows, "! Invalid expression , found, row values not allowed @1:7"},
      {u"(a, b) = (1, 2)", Rows, "(ROW(a, b) EQ ROW(Int:1, Int:2))"},
      {u"(a = 1 OR b, c)", Rows, "ROW(((a EQ Int:1) OR b), c)"},
      {u"(1", ExprNone, "! Missing ) @1:2"},
      {u"(1 2)", ExprNone, "! Expected ) but instead found 2 @1:4"},
  });
  // The parenthesised node keeps the mark; a row value's first member loses
  // it, and the row value takes that member's position.
  TParse parse(u"(x, 2)");
  TWYVTokenTreeOwner row(parse.Start().ParseExpr(Rows));
  ASSERT_EQ(row->TokenType(), ttROWVALUE);
  EXPECT_FALSE(row->Argument(0)->Parentheses());
  // Here x is at column 2, the opening parenthesis at 1 and the comma at 3, so a row value made at
  // either of the others would show up.
  EXPECT_EQ(row->Col(), 2);
  TParse single(u"(a + 1) * 2");
  TWYVTokenTreeOwner product(single.Start().ParseExpr(0));
  // The mark belongs to the node that was inside the parentheses, the sum. The product built
  // around it afterwards must not inherit it.
  EXPECT_TRUE(product->LeftToken()->Parentheses());
  EXPECT_FALSE(product->Parentheses());
}

TEST(ExprGrammar, RowValuesAreParsedWithRowConditionOptions) {
  // Both entry points are called with options 0, so the permissions come from the entry point
  // itself. ParseSearchCondition admits row values and CONTAINS; ParseRowCondition is shown here
  // to admit row values. With the same options ParseExpr would refuse the first comma.
  TParse parse(u"(a, b) = (1, 2) AND c CONTAINS 'x'");
  TWYVExprParser& p = parse.Start();
  TWYVTokenTreeOwner tree(p.ParseSearchCondition(0));
  EXPECT_EQ(Dump(tree.get()), "((ROW(a, b) EQ ROW(Int:1, Int:2)) AND CONTAINS(c, Char:x))");
  TParse join(u"(a, b) = (1, 2)");
  TWYVTokenTreeOwner joined(join.Start().ParseRowCondition(0));
  EXPECT_EQ(Dump(joined.get()), "(ROW(a, b) EQ ROW(Int:1, Int:2))");
}

TEST(ExprGrammar, SubqueriesOnlyWhereQueriesAreAllowed) {
  // SELECT and TABLE are recognised where an expression begins, also inside IN and EXISTS, and the
  // error stands at that word in the spelling of the source. Quoting takes the keyword meaning
  // away, so "SELECT" in quotes becomes a column name and can be added to 1.
  CheckParseCases({
      {u"SELECT 1", ExprNone, "! Invalid expression SELECT found, query expression not allowed @1:1"},
      {u"x IN (TABLE t)", ExprNone, "! Invalid expression TABLE found, query expression not allowed @1:7"},
      {u"EXISTS(select a FROM t)", ExprNone, "! Invalid expression select found, query expression not allowed @1:8"},
      // A quoted SELECT is a name.
      {u"\"SELECT\" + 1", ExprNone, "(SELECT ADD Int:1)"},
  });
}

TEST(ExprGrammar, WildcardAndParameterPermissions) {
  constexpr TWYVParseOptions Parameters = ParseOptionBit(poAllowParameters);
  // A wildcard that is used as an operand is found out only when the parser meets what follows it,
  // so the error names the token current at that moment and not the star. In "* + 1" the plus has
  // been consumed and the 1 at column 5 is named; in "* CONTAINS 'a'" the word CONTAINS itself at
  // column 3 is. Parentheses, a sign and NOT drop the permission before their operand is parsed,
  // and there the star is named.
  CheckParseCases({
      {u"*", AllColumns, "*"},
      {u"*", ExprNone, "! Invalid expression * found, columns wildcard (*) not allowed @1:1"},
      // Only the first primary of an expression may be "*".
      {u"* + 1", AllColumns, "! Invalid expression 1 found, columns wildcard (*) not allowed @1:5"},
      {u"1 + *", AllColumns, "! Invalid expression * found, columns wildcard (*) not allowed @1:5"},
      {u"* = 1", AllColumns, "! Invalid expression 1 found, columns wildcard (*) not allowed @1:5"},
      {u"* IS NULL", AllColumns, "! Invalid expression NULL found, columns wildcard (*) not allowed @1:6"},
      {u"* NOT IN (1)", AllColumns, "! Invalid expression IN found, columns wildcard (*) not allowed @1:7"},
      {u"* CONTAINS 'a'", AllColumns | Contains,
       "! Invalid expression CONTAINS found, columns wildcard (*) not allowed @1:3"},
      {u"-*", AllColumns, "! Invalid expression * found, columns wildcard (*) not allowed @1:2"},
      {u"(*)", AllColumns, "! Invalid expression * found, columns wildcard (*) not allowed @1:2"},
      {u"NOT *", AllColumns, "! Invalid expression * found, columns wildcard (*) not allowed @1:5"},
      {u"t.*", AllColumns | ParseOptionBit(poAllowTableQualifier), "t.*"},
      {u"t.*", ParseOptionBit(poAllowTableQualifier),
       "! Invalid expression * found, columns wildcard (*) not allowed @1:3"},
      {u"t.*[1]", AllColumns | ParseOptionBit(poAllowTableQualifier),
       "! Invalid expression * found, columns wildcard (*) not allowed @1:3"},
      {u"?", Parameters, "?"},
      {u"? + ?", Parameters, "(? ADD ?)"},
      {u"?", ExprNone, "! Invalid expression ? found, dynamic parameter references not allowed @1:1"},
  });
  // The bare wildcard has two empty argument places.
  TParse parse(u"*");
  TWYVTokenTreeOwner star(parse.Start().ParseExpr(AllColumns));
  EXPECT_EQ(star->TokenType(), ttCOLUMNREF);
  EXPECT_EQ(star->NumArguments(), 2);
}

TEST(ExprGrammar, ColumnReferences) {
  constexpr TWYVParseOptions Qualifier = ParseOptionBit(poAllowTableQualifier);
  constexpr TWYVParseOptions Direction = ParseOptionBit(poAllowDirection);
  // A digit after the point makes the lexer read ".5" as a number, so "t.5" has no qualifier at
  // all: t is a finished column and .5 is left over at column 2. One qualifier is the limit, and
  // the second point of "a.b.c" is left over in the same way. The index and the collation have
  // fixed places, shown as nil when absent, so "c COLLATE ANSI_CI" has an empty index in front. An
  // index expression does not inherit the wildcard permission.
  CheckParseCases({
      {u"c", ExprNone, "c"},
      {u"\"Order Date\"", ExprNone, "Order Date"},
      {u"t.c", Qualifier, "t.c"},
      {u"\"t\".\"c\"", Qualifier, "t.c"},
      {u"t.c", ExprNone, "! Invalid expression . found, table qualifier not allowed @1:2"},
      {u"t.'c'", Qualifier, "! Expected column name but instead found 'c' @1:3"},
      {u"t.5", Qualifier, "! Expected end of expression but instead found .5 @1:2"},
      {u"t.", Qualifier, "! Missing column name @1:2"},
      {u"a.b.c", Qualifier, "! Expected end of expression but instead found . @1:4"},
      {u"a[1 + i]", ExprNone, "a[(CLAUSE NONE((Int:1 ADD i)), nil)]"},
      {u"a[1", ExprNone, "! Missing ] @1:3"},
      {u"a[*]", AllColumns, "! Invalid expression * found, columns wildcard (*) not allowed @1:3"},
      {u"c COLLATE ANSI_CI", ExprNone, "c[(nil, CLAUSE COLLATE(collation ANSI_CI))]"},
      {u"c COLLATE \"DEU\"", ExprNone, "c[(nil, CLAUSE COLLATE(collation DEU))]"},
      {u"c COLLATE 5", ExprNone, "! Expected collation name but instead found 5 @1:11"},
      {u"c COLLATE ANSI", ParseOptionBit(poNoCollationRef),
       "! Expected end of expression but instead found COLLATE @1:3"},
      {u"c DESC", Direction, "c[(nil, nil, CLAUSE DESC())]"},
      {u"c descending", Direction, "c[(nil, nil, CLAUSE DESC())]"},
      {u"c ASC", Direction, "c[(nil, nil, CLAUSE ASC())]"},
      {u"c COLLATE UNI ASCENDING", Direction, "c[(nil, CLAUSE COLLATE(collation UNI), CLAUSE ASC())]"},
      {u"c DESC", ExprNone, "! Expected end of expression but instead found DESC @1:3"},
  });
  // Argument places: index and collation always, the direction only under
  // poAllowDirection.
  for (const auto& [options, count] : std::vector<std::pair<TWYVParseOptions, int32_t>>{
           {ExprNone, 2}, {Direction, 3}, {ParseOptionBit(poNoCollationRef), 2}}) {
    TParse parse(u"c");
    TWYVTokenTreeOwner column(parse.Start().ParseExpr(options));
    EXPECT_EQ(column->NumArguments(), count);
  }
}

TEST(ExprGrammar, TableQualifierHookAcceptsAndDropsTheQualifier) {
  // The third argument of ParseOutcome, like the second of TParse, is the answer of the hook. With
  // true, "t.c" passes without poAllowTableQualifier, but the tree holds only c and its SourceName
  // is empty; the same text under options 0 is otherwise an error at the point.
  EXPECT_EQ(ParseOutcome(u"t.c", 0, true), "c");
  TParse parse(u"t.c", true);
  TWYVTokenTreeOwner column(parse.Start().ParseExpr(0));
  EXPECT_TRUE(column->SourceName().empty());
  EXPECT_EQ(column->Name(), u"c");
  // With the option the qualifier is kept whatever the hook says.
  EXPECT_EQ(ParseOutcome(u"t.c", ParseOptionBit(poAllowTableQualifier), false), "t.c");
}

TEST(ExprGrammar, UserDefinedCalls) {
  // Arguments are parsed as full conditions, so comparisons and OR need no parentheses inside the
  // list. Blanks between the name and "(" are allowed. The wildcard permission ends at the list,
  // even when the caller has given it. In "+NOT a" no parenthesis follows, so NOT is taken as a
  // plain name and the a at column 6 is left over.
  CheckParseCases({
      {u"f()", ExprNone, "udf f()"},
      {u"MyFunc(1, a = b, c OR d)", ExprNone, "udf MyFunc(Int:1, (a EQ b), (c OR d))"},
      {u"f (x)", ExprNone, "udf f(x)"},
      {u"f(*)", AllColumns, "! Invalid expression * found, columns wildcard (*) not allowed @1:3"},
      {u"f(1", ExprNone, "! Missing ) @1:3"},
      {u"f(1,)", ExprNone, "! Expected expression but instead found ) @1:5"},
      {u"f(1)", ParseOptionBit(poNoUDFs),
       "! Invalid expression f found, user-defined function references not allowed @1:1"},
      // A quoted name is never a call.
      {u"\"f\"(1)", ExprNone, "! Expected end of expression but instead found ( @1:4"},
      // NOT is the operator wherever an expression begins: after a sign it
      // names no function either (the builder's text of such a call read
      // back as NOT of its argument).
      {u"+NOT (a)", ExprNone, "! Invalid expression NOT found, NOT is no user-defined function name @1:2"},
      {u"1 - NOT(a)", ExprNone, "! Invalid expression NOT found, NOT is no user-defined function name @1:5"},
      {u"+NOT a", ExprNone, "! Expected end of expression but instead found a @1:6"},
  });
}

TEST(ExprGrammar, ProcedureReference) {
  TParse parse(u"MyProc(1, a = b)");
  TWYVExprParser& p = parse.Start();
  TWYVTokenTreeOwner call(p.ParseProcedureReference(0));
  EXPECT_EQ(Dump(call.get()), "proc MyProc(Int:1, (a EQ b))");
  EXPECT_EQ(p.Token(), tkEND);
  // A procedure's argument list is optional and its name may be quoted, where a user-defined
  // function in an expression needs the parentheses and an unquoted name. The three spellings must
  // give the same node, and reaching tkEND shows that an empty "()" has been consumed as well.
  for (const std::u16string text : {u"\"P\"", u"P()", u"P ()"}) {
    TParse bare(text);
    TWYVExprParser& q = bare.Start();
    TWYVTokenTreeOwner procedure(q.ParseProcedureReference(0));
    EXPECT_EQ(Dump(procedure.get()), "proc P()") << ToUtf8(text);
    EXPECT_EQ(q.Token(), tkEND);
  }
}

TEST(ExprGrammar, ErrorsReportTheLineAndColumnOfTheCurrentToken) {
  CheckParseCases({
      {u"a +\r\n  * 2", ExprNone, "! Invalid expression * found, columns wildcard (*) not allowed @2:3"},
      {u"a\n\n    b", ExprNone, "! Expected end of expression but instead found b @3:5"},
      {u"x IN (1,\n  2", ExprNone, "! Missing ) @2:3"},
      {u"a +\n", ExprNone, "! Missing expression @2:1"},
      {u"a + -- comment\n/* block */ )", ExprNone, "! Expected expression but instead found ) @2:13"},
  });
  // The full message names the expression type, line and column.
  TParse parse(u"a b");
  // The call is expected to raise, so no tree comes back to be owned. The check that follows stops
  // the test if the code is 0, because without an error the message would have nothing to say.
  const TRaised e = RaisedBy([&] { parse.Start().ParseExpr(0); });
  ASSERT_NE(e.Code, 0) << "no error";
  EXPECT_EQ(e.Code, WYV_ERR_COMPILE);
  EXPECT_EQ(ToUtf8(e.Message),
            "An error was found in the expression at line 1 and column 3 (Expected end of expression but instead found b)");
}

// A lexical error in the token after a finished node: the node is freed
// (the sanitizer build shows a leak otherwise).
TEST(ExprGrammar, ALexicalErrorRightAfterANodeLeavesNothingAllocated) {
  constexpr TWYVParseOptions Parameters = ParseOptionBit(poAllowParameters);
  // The parser reads the next token as it leaves a finished one, so an unclosed quote or comment
  // raises while the new node is still held by the parsing method. Each row puts the bad token
  // after a different construct, because each of them holds its nodes in its own code. The
  // unclosed comment is reported as a missing "/", the last character it lacks.
  CheckParseCases({
      {u"NULL'", ExprNone, "! Missing ' @1:5"},
      {u"TRUE 'x", Parameters, "! Missing ' @1:7"},
      {u"? \"x", Parameters, "! Missing \" @1:4"},
      {u"c COLLATE ANSI 'x", ExprNone, "! Missing ' @1:17"},
      {u"EOF(c 'x", ExprNone, "! Missing ' @1:8"},
      {u"ROWSAFFECTED(s /*", ExprNone, "! Missing / @1:17"},
      {u"CURRENT_DATE(UTC 'x", ExprNone, "! Missing ' @1:19"},
      {u"x IS NULL 'x", ExprNone, "! Missing ' @1:12"},
      {u"x IN (1, 2 'x", ExprNone, "! Missing ' @1:13"},
      {u"CASE x WHEN 1 THEN 2 'x", ExprNone, "! Missing ' @1:23"},
      {u"CAST(x AS CHAR 'x", ExprNone, "! Missing ' @1:17"},
  });
}

TEST(ExprGrammar, NodesStandAtTheTokenAfterTheirOperator) {
  // a + b * -c: "+" at column 5 (b), "*" at 9 (-), NEGATE after its operand (end: column 11).
  TParse parse(u"a + b * -c");
  TWYVTokenTreeOwner tree(parse.Start().ParseExpr(0));
  // The plus sign itself is at column 3. The node is made once the operator has been consumed, so
  // it takes the position of b.
  EXPECT_EQ(tree->Col(), 5);
  EXPECT_EQ(tree->RightToken()->Col(), 9);
  EXPECT_EQ(tree->RightToken()->RightToken()->TokenOperator(), toNEGATE);
  // Column 10 is c, the last character of the text. The end of input reports that column too, as
  // the "Missing" errors do.
  EXPECT_EQ(tree->RightToken()->RightToken()->Col(), 10);
  EXPECT_EQ(tree->LeftToken()->Col(), 1);
  EXPECT_EQ(tree->LeftToken()->ExprPos(), 1);

  TParse predicate(u"x NOT BETWEEN 1 AND 2");
  TWYVTokenTreeOwner between(predicate.Start().ParseExpr(0));
  EXPECT_EQ(between->Col(), 7);  // at BETWEEN
  TParse isnull(u"x IS\nNULL");
  TWYVTokenTreeOwner test(isnull.Start().ParseExpr(0));
  EXPECT_EQ(test->Line(), 2);
  EXPECT_EQ(test->Argument(1)->Line(), 2);
}

struct TTypeCase {
  std::u16string Text;
  std::string Expected;
};

// Describes one parse of a data type as text. The dump is followed by " ()" if the node has the
// parenthesis mark, which shows a length that was written out, and by " then X" if token X is left
// over; a leftover is no error here, because a data type is normally followed by other clauses. A
// false result gives "no type at" and the column where the parser stands, and an exception gives
// the "!" form.
std::string DataTypeOutcome(const std::u16string& Text, bool Optional, bool LengthRequired) {
  TParse parse(Text);
  TWYVExprParser& p = parse.Start();
  try {
    // The caller makes the node and ParseDataType fills it in. Owning it from the start means that
    // it is freed on the false result and on an exception as well.
    TWYVTokenTreeOwner type(p.NewToken(ttDATATYPE, toNONE));
    if (!p.ParseDataType(type.get(), Optional, LengthRequired)) return "no type at " + std::to_string(p.GetColumn());
    std::string result = Dump(type.get());
    if (type->Parentheses()) result += " ()";
    if (p.Token() != tkEND) result += " then " + ToUtf8(p.RawTokenText());
    return result;
  } catch (const EWYVException& e) {
    return parsetest::ErrorOutcome(e);
  }
}

TEST(ExprGrammar, DataTypes) {
  // The number after the slash is the subtype: CHAR and BYTE carry 130, which tells them from
  // VARCHAR and VARBYTE of the same base type. CHAR and BYTE without a length get Int:1 but no "
  // ()", so a default can be told from a written CHAR(1). The number of arguments varies: DECIMAL
  // has two empty places, while NUMERIC(10) has a single argument, so code reading the scale must
  // check the count first.
  const std::vector<TTypeCase> cases = {
      {u"BOOLEAN", "TYPE Bool()"},
      {u"bool", "TYPE Bool()"},
      {u"SMALLINT", "TYPE SmallInt()"},
      {u"INTEGER", "TYPE Int()"},
      {u"INT", "TYPE Int()"},
      {u"BIGINT", "TYPE BigInt()"},
      {u"DECIMAL", "TYPE Dec(nil, nil)"},
      {u"NUMERIC(10)", "TYPE Dec(Int:10) ()"},
      {u"DECIMAL(19, 2)", "TYPE Dec(Int:19, Int:2) ()"},
      {u"FLOAT", "TYPE Float()"},
      {u"FLOAT(15)", "TYPE Float(Int:15) ()"},
      {u"DOUBLE PRECISION", "TYPE Float()"},
      {u"CHARACTER VARYING(20)", "TYPE Char(Int:20, nil) ()"},
      {u"CHAR VARYING", "TYPE Char(nil, nil)"},
      {u"VARCHAR(10) COLLATE ANSI_CI", "TYPE Char(Int:10, collation ANSI_CI) ()"},
      {u"VARCHAR", "TYPE Char(nil, nil)"},
      {u"CHAR", "TYPE Char/130(Int:1, nil)"},
      {u"CHARACTER(5)", "TYPE Char/130(Int:5, nil) ()"},
      {u"CHARACTER LARGE OBJECT COLLATE UNI", "TYPE Lob/150(nil, collation UNI)"},
      {u"GUID", "TYPE Char/140(nil, nil)"},
      {u"BYTE VARYING(4)", "TYPE Bytes(Int:4) ()"},
      {u"VARBYTE", "TYPE Bytes(nil)"},
      {u"BYTE", "TYPE Bytes/130(Int:1)"},
      {u"BYTE(16)", "TYPE Bytes/130(Int:16) ()"},
      {u"BINARY LARGE OBJECT", "TYPE Lob()"},
      {u"BLOB", "TYPE Lob()"},
      {u"CLOB", "TYPE Lob/150(nil, nil)"},
      {u"DATE", "TYPE Date()"},
      {u"TIME", "TYPE Time()"},
      {u"TIMESTAMP", "TYPE Timestamp()"},
      {u"INTERVAL DAY TO SECOND", "TYPE DT/240()"},
      {u"INTEGER NOT NULL", "TYPE Int() then NOT"},
      // CHAR takes no LARGE OBJECT: LARGE is left over.
      {u"CHAR LARGE OBJECT", "TYPE Char/130(Int:1, nil) then LARGE"},
      {u"DOUBLE", "! Missing PRECISION @1:6"},
      {u"BINARY OBJECT", "! Expected LARGE but instead found OBJECT @1:8"},
      {u"CHARACTER LARGE", "! Missing OBJECT @1:15"},
      {u"VARCHAR(10", "! Missing ) @1:10"},
      {u"DECIMAL(10,)", "! Expected expression but instead found ) @1:12"},
      {u"VARCHAR COLLATE 1", "! Expected collation name but instead found 1 @1:17"},
      {u"WHATEVER", "! Expected data type but instead found WHATEVER @1:1"},
      {u"\"INTEGER\"", "! Expected data type but instead found \"INTEGER\" @1:1"},
      {u"", "! Missing data type @1:1"},
      {u"INTERVAL", "! Missing YEAR, MONTH, DAY, HOUR, MINUTE, SECOND, MSECOND @1:8"},
      {u"INTERVAL WEEK", "! Expected YEAR, MONTH, DAY, HOUR, MINUTE, SECOND, MSECOND but instead found WEEK @1:10"},
  };
  for (const TTypeCase& c : cases) EXPECT_EQ(DataTypeOutcome(c.Text, false, false), c.Expected) << ToUtf8(c.Text);

  // A length that is required; an optional type.
  EXPECT_EQ(DataTypeOutcome(u"VARCHAR", false, true), "! Missing ( @1:7");
  EXPECT_EQ(DataTypeOutcome(u"VARCHAR 5", false, true), "! Expected ( but instead found 5 @1:9");
  // CHAR passes even when a length is required, because its default of 1 fills the place; VARCHAR
  // has no default and must have the parenthesis.
  EXPECT_EQ(DataTypeOutcome(u"CHAR", false, true), "TYPE Char/130(Int:1, nil)");
  EXPECT_EQ(DataTypeOutcome(u"VARCHAR(3)", false, true), "TYPE Char(Int:3, nil) ()");
  // With an optional type an unknown word is no error, and nothing is consumed: the parser still
  // stands at WHATEVER, column 3 after the two blanks, ready for the caller to read it as
  // something else.
  EXPECT_EQ(DataTypeOutcome(u"  WHATEVER", true, false), "no type at 3");
  // Optional covers only the first word. Once INTERVAL has been recognised, a bad qualifier is an
  // error as usual.
  EXPECT_EQ(DataTypeOutcome(u"INTERVAL WEEK", true, false),
            "! Expected YEAR, MONTH, DAY, HOUR, MINUTE, SECOND, MSECOND but instead found WEEK @1:10");

  // The first type word as written is the token's text.
  TParse parse(u"double precision");
  TWYVExprParser& p = parse.Start();
  TWYVTokenTreeOwner type(p.NewToken(ttDATATYPE, toNONE));
  ASSERT_TRUE(p.ParseDataType(type.get(), false, false));
  // PRECISION is consumed too, but only the first word is kept, in the case it was written in.
  EXPECT_EQ(type->TokenConstant(), u"double");
}

}  // namespace
}  // namespace wyv
