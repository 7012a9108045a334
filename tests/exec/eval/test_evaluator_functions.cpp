// The built-in functions, one table per family: a typical case, NULL and an
// edge, under both NULL rule sets.
#include <gtest/gtest.h>

#include "engine/foundation/values/wyvdatetime.h"
#include "engine/foundation/values/wyvvaluetext.h"
#include "tests/exec/casetable.h"

using namespace wyv;
using namespace wyvtest;

namespace {

using T = TExprTree;

// Cases with a SQL spelling go through RunSqlCases. Those with no usable one are built token by
// token and go through RunCases with a label. The text after the expression is the expected
// answer. The last column is filled only where the two NULL rule sets disagree, as for SQRT(NULL),
// which gives NULL under one and 0 under the other.
TEST(EvaluatorFunctions, Math) {
  // The negative and halfway inputs tell the rounding functions apart. CEILING(-1.5) goes up to -1
  // while FLOOR goes down to -2. TRUNCATE(-2.789, 1) cuts toward zero to -2.7, where flooring
  // would give -2.8. ROUND(2.345, 2) gives 2.35, where rounding halves to even would give 2.34.
  RunSqlCases({
      {"SQRT(16)", u"4", nullptr},
      {"LOG10(1000)", u"3", nullptr},
      {"DEGREES(PI)", u"180", nullptr},
      {"ATAN2(1, 1) * 4", u"3.141592653589793", nullptr},
      {"POWER(2, 10)", u"1024", nullptr},
      {"ABS(-5)", u"5", nullptr},
      {"ABS(-1.25)", u"1.25", nullptr},
      {"CEILING(-1.5)", u"-1", nullptr},
      {"FLOOR(-1.5)", u"-2", nullptr},
      {"SIGN(-0.5)", u"-1", nullptr},
      {"SIGN(NaN)", u"-1", nullptr},
      {"SIGN(0)", u"0", nullptr},
      {"ROUND(2.345, 2)", u"2.35", nullptr},
      {"TRUNCATE(-2.789, 1)", u"-2.7", nullptr},
  });
  // Hand-built trees: an untyped NULL argument (the validater refuses one; the evaluator must still answer for it), an
  // interval constant, and labels that describe the case.
  RunCases({
      {"SQRT(NULL)", [](T& t) { return t.Func(toSQRT, {t.Null()}, tFloat); }, u"NULL", u"0"},
      {"COT(0) is NULL", [](T& t) { return t.Func(toCOT, {t.Flt(u"0")}, tFloat); }, u"NULL", nullptr},
      {"LOG(0) is NULL", [](T& t) { return t.Func(toLOG, {t.Flt(u"0")}, tFloat); }, u"NULL", nullptr},
      {"ATAN2(NULL, 1)", [](T& t) { return t.Func(toATAN2, {t.Null(), t.Flt(u"1")}, tFloat); }, u"NULL", u"0"},
      {"ABS(-3 days)", [](T& t) { return t.Func(toABS, {t.Const(tDays, u"-3")}, tDays); }, u"3", nullptr},
      {"ABS(NULL)", [](T& t) { return t.Func(toABS, {t.Null()}, tInt); }, u"NULL", nullptr},
      {"ROUND(2.5) half away from zero", [](T& t) { return t.Func(toROUND, {t.Dec(u"2.5")}, tDec); }, u"3", nullptr},
      {"ROUND of an integer is unchanged", [](T& t) { return t.Func(toROUND, {t.Int(u"17"), t.Int(u"-1")}, tInt); },
       u"17", nullptr},
      {"ROUND(NULL, 2)", [](T& t) { return t.Func(toROUND, {t.Null(), t.Int(u"2")}, tFloat); }, u"NULL", nullptr},
  });
}

// The results are random, so only their range and shape can be checked, and fifty rounds give a
// value outside the range a chance to show up.
TEST(EvaluatorFunctions, RandomNumbers) {
  for (int i = 0; i < 50; ++i) {
    TExprTree t;
    // With an argument of 6 the answer is one of the whole numbers 0 to 5; the argument itself is
    // never reached.
    TWYVExprToken* whole = t.Func(toRAND, {t.Int(u"6")}, tFloat);
    TWYVExprEvaluator evaluator(csUnicode, true);
    evaluator.Evaluate(whole);
    const double d = whole->Value()->AsDouble();
    // Comparing with its own floor rejects a fraction such as 2.5, which the range check alone
    // would accept.
    EXPECT_TRUE(d >= 0 && d <= 5 && d == std::floor(d)) << d;
    // Without an argument the function gives a fraction from 0 up to, but not including, 1.
    TWYVExprToken* fraction = t.Func(toRAND, {}, tFloat);
    evaluator.Evaluate(fraction);
    const double f = fraction->Value()->AsDouble();
    EXPECT_TRUE(f >= 0 && f < 1) << f;
  }
}

// The companions are enough to work out each answer. For 1, 2, 3 the sum is 6, the sum of squares
// 14 and the count 3, so the variance is (14 - 6*6/3) / (3 - 1) = 1; dividing by the count instead
// would not give 1. One row makes that divisor 0, and the answer must still be 0. AVG follows its
// result type: 7 over 2 is 3 as an Integer and 3.5 as a Float, and the Decimal 0.00005 becomes 0.
// A count of 0 gives 0 for a sum of 0 but NULL for a NULL sum.
TEST(EvaluatorFunctions, Aggregates) {
  // Hand-built trees: an aggregate is fed its rows one by one, which no bare expression does.
  // AVG and STDDEV read their companions (sum, sum of squares, count) after the argument as
  // written, which holds only the last row's value (here 1000, which no answer uses).
  RunCases({
      {"AVG of an Integer sum 7 over 2", [](T& t) { return t.Func(toAVG, {t.Int(u"1000"), t.Int(u"7"), t.Int(u"2")}, tInt); }, u"3",
       nullptr},
      {"AVG of a Float", [](T& t) { return t.Func(toAVG, {t.Int(u"1000"), t.Flt(u"7"), t.Int(u"2")}, tFloat); }, u"3.5", nullptr},
      {"AVG of a Decimal rounds to even",
       [](T& t) { return t.Func(toAVG, {t.Int(u"1000"), t.Dec(u"0.0001"), t.Int(u"2")}, tDec); }, u"0", nullptr},
      {"AVG over no rows", [](T& t) { return t.Func(toAVG, {t.Int(u"1000"), t.Int(u"0"), t.Int(u"0")}, tInt); }, u"0", nullptr},
      {"AVG of NULL", [](T& t) { return t.Func(toAVG, {t.Int(u"1000"), t.Null(), t.Int(u"0")}, tInt); }, u"NULL", nullptr},
      {"AVG of days", [](T& t) { return t.Func(toAVG, {t.Int(u"1000"), t.Const(tDays, u"9"), t.Int(u"2")}, tDays); }, u"4", nullptr},
      {"STDDEV of 1, 2, 3", [](T& t) { return t.Func(toSTDDEV, {t.Int(u"1000"), t.Int(u"6"), t.Int(u"14"), t.Int(u"3")}, tFloat); },
       u"1", nullptr},
      {"STDDEV of one row", [](T& t) { return t.Func(toSTDDEV, {t.Int(u"1000"), t.Int(u"5"), t.Int(u"25"), t.Int(u"1")}, tFloat); },
       u"0", nullptr},
      {"STDDEV of a NULL sum", [](T& t) { return t.Func(toSTDDEV, {t.Int(u"1000"), t.Null(), t.Int(u"25"), t.Int(u"1")}, tFloat); },
       u"NULL", u"0"},
  });
}

// The total lives on between Evaluate calls, so the same token and the same evaluator must serve
// all the rows.
TEST(EvaluatorFunctions, RunningSumKeepsItsTotal) {
  TExprTree t;
  TWYVExprToken* column = t.Column(tDec);
  TWYVExprToken* runsum = t.Func(toRUNSUM, {column}, tDec);
  TWYVExprEvaluator evaluator(csUnicode, true);
  // The element type is spelled out because a bare braced list mixing string literals with nullptr
  // has no single type to deduce. The nullptr stands for a NULL row.
  for (const char16_t* v : std::initializer_list<const char16_t*>{u"1.5", nullptr, u"2.25", u"-0.75"}) {
    // The column must receive its row before the function is evaluated, since each Evaluate adds
    // whatever the column holds at that moment.
    SetValue(evaluator, column, v);
    evaluator.Evaluate(runsum);
  }
  // 1.5 + 2.25 - 0.75 = 3: the NULL row adds nothing and does not wipe out the total gathered
  // before it.
  EXPECT_EQ(Show(*runsum->Value()), u"3");
}

TEST(EvaluatorFunctions, RunningSumOfASelectItemAddsItsSumCompanion) {
  // The argument as written holds only the last row's value (here 1000);
  // the companion after it holds each group's sum.
  TExprTree t;
  TWYVExprToken* sum = t.Column(tInt);
  // With two arguments the second is the one added up. Adding the first would give 4000 after four
  // rows, far from the expected answer.
  TWYVExprToken* runsum = t.Func(toRUNSUM, {t.Int(u"1000"), sum}, tInt);
  TWYVExprEvaluator evaluator(csUnicode, true);
  for (const char16_t* v : std::initializer_list<const char16_t*>{u"30", u"5", nullptr, u"7"}) {
    SetValue(evaluator, sum, v);
    evaluator.Evaluate(runsum);
  }
  // 30 + 5 + 7 = 42, with the NULL group passed over.
  EXPECT_EQ(Show(*runsum->Value()), u"42");
}

// A NULL condition counts as not true: IIF(NULL, 1, 2) takes the second choice, and a NULL option
// in a CASE is passed over.
TEST(EvaluatorFunctions, Conditions) {
  // IFNULL takes three arguments here: the value tested, the answer when it is NULL, and the
  // answer when it is not. So IFNULL(5, 1, 2) is 2 and not the 5 a two-argument form would return.
  RunSqlCases({
      {"COALESCE(NULL, 2, 3)", u"2", nullptr},
      {"IFNULL(NULL, 1, 2)", u"1", nullptr},
      {"IFNULL(5, 1, 2)", u"2", nullptr},
      {"NULLIF(3, 3)", u"NULL", nullptr},
      {"NULLIF(3, 4)", u"3", nullptr},
  });
  // Hand-built trees: untyped NULL arguments the validater refuses, an argument the catalog could not bind (it is never
  // evaluated), IIF, which the parser does not take, and CASE trees labelled by what they choose.
  RunCases({
      {"COALESCE(NULL, NULL)", [](T& t) { return t.Func(toCOALESCE, {t.Null(), t.Null()}, tInt); }, u"NULL", nullptr},
      // Arguments after the chosen one are not evaluated.
      {"COALESCE(1, bad)", [](T& t) { return t.Func(toCOALESCE, {t.Int(u"1"), t.Const(tSmall, u"99999")}, tInt); },
       u"1", nullptr},
      {"IIF(NULL, 1, 2)", [](T& t) { return t.Func(toIIF, {t.Null(), t.Int(u"1"), t.Int(u"2")}, tInt); }, u"2",
       nullptr},
      {"IIF(TRUE, 1, 2)", [](T& t) { return t.Func(toIIF, {t.Bool(true), t.Int(u"1"), t.Int(u"2")}, tInt); }, u"1",
       nullptr},
      {"NULLIF(NULL, NULL)", [](T& t) { return t.Func(toNULLIF, {t.Null(), t.Null()}, tInt); }, u"NULL", nullptr},
      {"CASE second option",
       [](T& t) {
         // Options and results are two parallel lists matched by position. The first true option
         // is the second one, so the second result, b, is the answer.
         return t.Func(toICASE,
                       {t.CaseList(toCASEOPTION, {t.Bool(false), t.Bool(true)}),
                        t.CaseList(toCASERESULT, {t.Str(u"a"), t.Str(u"b")})},
                       tText);
       },
       u"b", nullptr},
      {"CASE ELSE",
       [](T& t) {
         // ELSE has no list of its own: it is a last option that is constantly true and marked
         // toDEFAULT, paired with the last result. The NULL option before it does not match, so z
         // is chosen.
         TWYVExprToken* otherwise = t.Bool(true);
         otherwise->SetTokenOperator(toDEFAULT);
         return t.Func(toICASE,
                       {t.CaseList(toCASEOPTION, {t.Null(), otherwise}), t.CaseList(toCASERESULT, {t.Str(u"a"), t.Str(u"z")})},
                       tText);
       },
       u"z", nullptr},
      {"CASE choosing NULL",
       [](T& t) {
         return t.Func(toICASE, {t.CaseList(toCASEOPTION, {t.Bool(true)}), t.CaseList(toCASERESULT, {t.Null()})}, tText);
       },
       u"NULL", nullptr},
  });
}

// NULL does not always give NULL: LENGTH, OCCURS and POS answer 0 for it under both rule sets. A
// CHAR(5) holding ab has length 5, its declared size. SUBSTRING takes a start of 0 without losing
// a character, and a start beyond the end or a negative length gives an empty text.
TEST(EvaluatorFunctions, Texts) {
  // The text searched comes last in OCCURS, POS and REPLACE. OCCURS counts matches that do not
  // overlap, so aa is found twice in aaaaa and not four times. Positions count from 1, and
  // QUOTEDSTR doubles the quote character it wraps the text in.
  RunSqlCases({
      {"CONCAT('ab', 'c')", u"abc", nullptr},
      {"LEFT('abcdef', 2)", u"ab", nullptr},
      {"LEFT('abc', -1)", u"", nullptr},
      {"RIGHT('abcdef', 2)", u"ef", nullptr},
      {"RIGHT('ab', 9)", u"ab", nullptr},
      {"LENGTH('abc')", u"3", nullptr},
      {"LOWER('AbC')", u"abc", nullptr},
      {"UPPER('AbC')", u"ABC", nullptr},
      {"OCCURS('aa', 'aaaaa')", u"2", nullptr},
      {"POS('c', 'abc')", u"3", nullptr},
      {"QUOTEDSTR('it''s')", u"'it''s'", nullptr},
      {"QUOTEDSTR('a\"b', '\"')", u"\"a\"\"b\"", nullptr},
      {"REPEAT('ab', 3)", u"ababab", nullptr},
      {"REPEAT('ab', -2)", u"", nullptr},
      {"REPLACE('a', 'xy', 'banana')", u"bxynxynxy", nullptr},
      {"SUBSTRING('abcdef', 2, 3)", u"bcd", nullptr},
      {"TRIM(BOTH 'x' FROM 'xxaxx')", u"a", nullptr},
      // Whole repetitions only: the lone "a" at the end stays.
      {"TRIM(BOTH 'ab' FROM 'ababcaba')", u"caba", nullptr},
      {"TRIM(LEADING ' ' FROM '  a ')", u"a ", nullptr},
      {"TRIM(TRAILING ' ' FROM '  a ')", u"  a", nullptr},
  });
  // Hand-built trees: untyped NULL arguments the validater refuses, a CHAR(5) constant no literal makes, and labels that
  // describe the case.
  RunCases({
      {"CONCAT('ab', NULL)", [](T& t) { return t.Func(toCONCAT, {t.Str(u"ab"), t.Null()}, tText); }, u"NULL", u"ab"},
      {"LENGTH(CHAR(5))", [](T& t) { return t.Func(toLENGTH, {t.Const(TType{tcCharacter, subFixed, 5}, u"ab")}, tInt); },
       u"5", nullptr},
      {"LENGTH(NULL)", [](T& t) { return t.Func(toLENGTH, {t.Null()}, tInt); }, u"0", nullptr},
      {"UPPER(NULL)", [](T& t) { return t.Func(toUPPER, {t.Null()}, tText); }, u"NULL", u""},
      {"OCCURS('a', NULL)", [](T& t) { return t.Func(toOCCURS, {t.Str(u"a"), t.Null()}, tInt); }, u"0", nullptr},
      {"POS('c', NULL)", [](T& t) { return t.Func(toPOS, {t.Str(u"c"), t.Null()}, tInt); }, u"0", nullptr},
      {"REPLACE is case-sensitive",
       [](T& t) { return t.Func(toREPLACE, {t.Str(u"A"), t.Str(u"x"), t.Str(u"aA")}, tText); }, u"ax", nullptr},
      {"REPLACE(NULL, ...)", [](T& t) { return t.Func(toREPLACE, {t.Null(), t.Str(u"x"), t.Str(u"aA")}, tText); },
       u"NULL", u"aA"},
      {"SUBSTRING from 0", [](T& t) { return t.Func(toSUBSTRING, {t.Str(u"abc"), t.Int(u"0")}, tText); }, u"abc",
       nullptr},
      {"SUBSTRING negative length",
       [](T& t) { return t.Func(toSUBSTRING, {t.Str(u"abc"), t.Int(u"2"), t.Int(u"-1")}, tText); }, u"", nullptr},
      {"SUBSTRING beyond the end", [](T& t) { return t.Func(toSUBSTRING, {t.Str(u"abc"), t.Int(u"9")}, tText); }, u"",
       nullptr},
      {"TRIM of NULL", [](T& t) { return t.Func(toTRIMBOTH, {t.Str(u" "), t.Null()}, tText); }, u"NULL", u""},
  });
}

// 2021-01-03 is a Sunday, chosen because ISO numbering makes it day 7 of week 53, a week that
// belongs to 2020, while EXTRACT(YEAR) still gives the calendar year 2021. 2020-12-31 is day 366
// because 2020 is a leap year.
TEST(EvaluatorFunctions, DatesAndExtract) {
  // Hand-built trees: date, time, timestamp and interval constants named in the label, an untyped NULL, and CAST trees
  // with masks and words labelled by what they do.
  RunCases({
      {"EXTRACT(YEAR FROM date)",
       [](T& t) { return t.Func(toEXTRACTYEAR, {t.Const(tDate, u"2021-01-03")}, tInt); }, u"2021", nullptr},
      {"EXTRACT(WEEK FROM 2021-01-03)",
       [](T& t) { return t.Func(toEXTRACTWEEK, {t.Const(tDate, u"2021-01-03")}, tInt); }, u"53", nullptr},
      {"EXTRACT(DAYOFWEEK FROM 2021-01-03)",
       [](T& t) { return t.Func(toEXTRACTDAYOFWEEK, {t.Const(tDate, u"2021-01-03")}, tInt); }, u"7", nullptr},
      {"EXTRACT(DAYOFYEAR FROM 2020-12-31)",
       [](T& t) { return t.Func(toEXTRACTDAYOFYEAR, {t.Const(tDate, u"2020-12-31")}, tInt); }, u"366", nullptr},
      {"EXTRACT(MINUTE FROM timestamp)",
       [](T& t) { return t.Func(toEXTRACTMINUTE, {t.Const(tStamp, u"2020-01-01 10:42:05")}, tInt); }, u"42", nullptr},
      {"EXTRACT(MSECOND FROM time)",
       [](T& t) { return t.Func(toEXTRACTMSECOND, {t.Const(tTime, u"10:42:05.125")}, tInt); }, u"125", nullptr},
      {"EXTRACT(MONTH FROM interval year to month)",
       [](T& t) { return t.Func(toEXTRACTMONTH, {t.Const(TType{tcYearMonthInterval, subYearToMonth}, u"2-05")}, tInt); },
       u"5", nullptr},
      {"EXTRACT(HOUR FROM interval day to hour)",
       [](T& t) {
         // The interval is 3 days and 7 hours; the answer is its hour field, 7, not the 79 hours
         // of the whole interval.
         return t.Func(toEXTRACTHOUR, {t.Const(TType{tcDayTimeInterval, subDay | subHour}, u"3 07")}, tInt);
       },
       u"7", nullptr},
      {"EXTRACT(YEAR FROM NULL)", [](T& t) { return t.Func(toEXTRACTYEAR, {t.Null()}, tInt); }, u"NULL", nullptr},
      {"CAST date to text with a mask",
       [](T& t) { return t.Func(toCAST, {t.Const(tDate, u"2024-02-09"), nullptr, t.Str(u"dd/mm/yyyy")}, tText); },
       u"09/02/2024", nullptr},
      {"CAST text to a timestamp with masks",
       [](T& t) {
         // The words for morning and afternoon hang on the time mask as its own arguments, morning
         // first. Here pm turns 3:05 into 15:05.
         TWYVExprToken* timeMask = t.WithArgs(t.Str(u"h:mm n"), {t.Str(u"am"), t.Str(u"pm")});
         // The arguments of CAST are told apart by position, so a nullptr keeps the place of one
         // left out. The date mask is third and the time mask fourth; the decimal sign and the
         // Boolean words, used in the cases below, are fifth and sixth.
         return t.Func(toCAST, {t.Str(u"09/02/2024 3:05 pm"), nullptr, t.Str(u"dd/mm/yyyy"), timeMask}, tStamp);
       },
       u"2024-02-09 15:05", nullptr},
      {"CAST Boolean to its words",
       [](T& t) {
         // The word for True comes first and the one for False second, so False reads Nein.
         TWYVExprToken* words = t.WithArgs(t.Str(u""), {t.Str(u"Ja"), t.Str(u"Nein")});
         return t.Func(toCAST, {t.Bool(false), nullptr, nullptr, nullptr, nullptr, words}, tText);
       },
       u"Nein", nullptr},
      {"CAST text with a decimal comma",
       [](T& t) { return t.Func(toCAST, {t.Str(u"12,5"), nullptr, nullptr, nullptr, t.Str(u",")}, tDec); }, u"12.5",
       nullptr},
      {"plain CAST of bad text", [](T& t) { return t.Func(toCAST, {t.Str(u"x1")}, tInt); }, u"#1011", nullptr},
      {"plain CAST of NULL", [](T& t) { return t.Func(toCAST, {t.Null()}, tInt); }, u"NULL", nullptr},
  });
}

TEST(EvaluatorFunctions, CurrentDateInUtc) {
  TExprTree t;
  TWYVExprToken* utc = t.Func(toCURDATE, {t.Int(u"0")}, tDate);
  TWYVExprToken* stamp = t.Func(toCURTIMESTAMP, {}, tStamp);
  TWYVExprToken* guid = t.Func(toCURGUID, {}, tText);
  TWYVExprEvaluator evaluator(csUnicode, true);
  // The date is read on both sides of the evaluation because midnight may pass in between; the
  // answer must equal one of the two readings.
  const int32_t before = CurrentDate(true);
  evaluator.Evaluate(utc);
  const int32_t after = CurrentDate(true);
  const int32_t got = utc->Value()->AsDate();
  EXPECT_TRUE(got == before || got == after);
  evaluator.Evaluate(stamp);
  // The clock moves on, so only the presence of a value is checked.
  EXPECT_FALSE(stamp->Value()->Null());
  evaluator.Evaluate(guid);
  const std::u16string g = guid->Value()->AsString();
  // 38 characters are the 32 hexadecimal digits and 4 hyphens of a GUID plus a pair of braces.
  EXPECT_EQ(g.size(), 38u);
  EXPECT_EQ(g.front(), u'{');
}

// The evaluator does not fail on these functions but answers with a fixed default: FALSE for
// ABORTED, and NULL for the user and for COUNT, even though COUNT has an argument that is not
// NULL.
TEST(EvaluatorFunctions, SessionFunctionsAreLeftToTheSession) {
  // Hand-built trees: the labels say what the session would supply.
  RunCases({
      {"ABORTED is False", [](T& t) { return t.Func(toABORTED, {}, tBool); }, u"FALSE", nullptr},
      {"CURRENT_USER is empty here", [](T& t) { return t.Func(toCURUSER, {}, tText); }, u"NULL", nullptr},
      {"COUNT is the aggregation's", [](T& t) { return t.Func(toCOUNT, {t.Int(u"1")}, tInt); }, u"NULL", nullptr},
  });
}

}  // namespace
