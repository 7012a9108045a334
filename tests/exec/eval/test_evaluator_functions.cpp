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

TEST(EvaluatorFunctions, Math) {
  RunCases({
      {"SQRT(16)", [](T& t) { return t.Func(toSQRT, {t.Flt(u"16")}, tFloat); }, u"4", nullptr},
      {"SQRT(NULL)", [](T& t) { return t.Func(toSQRT, {t.Null()}, tFloat); }, u"NULL", u"0"},
      {"COT(0) is NULL", [](T& t) { return t.Func(toCOT, {t.Flt(u"0")}, tFloat); }, u"NULL", nullptr},
      {"LOG(0) is NULL", [](T& t) { return t.Func(toLOG, {t.Flt(u"0")}, tFloat); }, u"NULL", nullptr},
      {"LOG10(1000)", [](T& t) { return t.Func(toLOG10, {t.Flt(u"1000")}, tFloat); }, u"3", nullptr},
      {"DEGREES(PI)", [](T& t) { return t.Func(toDEGREES, {t.Func(toPI, {}, tFloat)}, tFloat); }, u"180", nullptr},
      {"ATAN2(1, 1) * 4",
       [](T& t) { return t.Binary(toMUL, t.Func(toATAN2, {t.Flt(u"1"), t.Flt(u"1")}, tFloat), t.Int(u"4"), tFloat); },
       u"3.141592653589793", nullptr},
      {"ATAN2(NULL, 1)", [](T& t) { return t.Func(toATAN2, {t.Null(), t.Flt(u"1")}, tFloat); }, u"NULL", u"0"},
      {"POWER(2, 10)", [](T& t) { return t.Func(toPOWER, {t.Flt(u"2"), t.Flt(u"10")}, tFloat); }, u"1024", nullptr},
      {"ABS(-5)", [](T& t) { return t.Func(toABS, {t.Int(u"-5")}, tInt); }, u"5", nullptr},
      {"ABS(-1.25)", [](T& t) { return t.Func(toABS, {t.Dec(u"-1.25")}, tDec); }, u"1.25", nullptr},
      {"ABS(-3 days)", [](T& t) { return t.Func(toABS, {t.Const(tDays, u"-3")}, tDays); }, u"3", nullptr},
      {"ABS(NULL)", [](T& t) { return t.Func(toABS, {t.Null()}, tInt); }, u"NULL", nullptr},
      {"CEILING(-1.5)", [](T& t) { return t.Func(toCEILING, {t.Flt(u"-1.5")}, tBig); }, u"-1", nullptr},
      {"FLOOR(-1.5)", [](T& t) { return t.Func(toFLOOR, {t.Flt(u"-1.5")}, tBig); }, u"-2", nullptr},
      {"SIGN(-0.5)", [](T& t) { return t.Func(toSIGN, {t.Flt(u"-0.5")}, tInt); }, u"-1", nullptr},
      {"SIGN(NaN)", [](T& t) { return t.Func(toSIGN, {t.Flt(u"NAN")}, tInt); }, u"-1", nullptr},
      {"SIGN(0)", [](T& t) { return t.Func(toSIGN, {t.Int(u"0")}, tInt); }, u"0", nullptr},
      {"ROUND(2.345, 2)", [](T& t) { return t.Func(toROUND, {t.Flt(u"2.345"), t.Int(u"2")}, tFloat); }, u"2.35",
       nullptr},
      {"ROUND(2.5) half away from zero", [](T& t) { return t.Func(toROUND, {t.Dec(u"2.5")}, tDec); }, u"3", nullptr},
      {"TRUNCATE(-2.789, 1)", [](T& t) { return t.Func(toTRUNCATE, {t.Dec(u"-2.789"), t.Int(u"1")}, tDec); }, u"-2.7",
       nullptr},
      {"ROUND of an integer is unchanged", [](T& t) { return t.Func(toROUND, {t.Int(u"17"), t.Int(u"-1")}, tInt); },
       u"17", nullptr},
      {"ROUND(NULL, 2)", [](T& t) { return t.Func(toROUND, {t.Null(), t.Int(u"2")}, tFloat); }, u"NULL", nullptr},
  });
}

TEST(EvaluatorFunctions, RandomNumbers) {
  for (int i = 0; i < 50; ++i) {
    TExprTree t;
    TWYVExprToken* whole = t.Func(toRAND, {t.Int(u"6")}, tFloat);
    TWYVExprEvaluator evaluator(csUnicode, true);
    evaluator.Evaluate(whole);
    const double d = whole->Value()->AsDouble();
    EXPECT_TRUE(d >= 0 && d <= 5 && d == std::floor(d)) << d;
    TWYVExprToken* fraction = t.Func(toRAND, {}, tFloat);
    evaluator.Evaluate(fraction);
    const double f = fraction->Value()->AsDouble();
    EXPECT_TRUE(f >= 0 && f < 1) << f;
  }
}

TEST(EvaluatorFunctions, Aggregates) {
  RunCases({
      {"AVG of an Integer sum 7 over 2", [](T& t) { return t.Func(toAVG, {t.Int(u"7"), t.Int(u"2")}, tInt); }, u"3",
       nullptr},
      {"AVG of a Float", [](T& t) { return t.Func(toAVG, {t.Flt(u"7"), t.Int(u"2")}, tFloat); }, u"3.5", nullptr},
      {"AVG of a Decimal rounds to even",
       [](T& t) { return t.Func(toAVG, {t.Dec(u"0.0001"), t.Int(u"2")}, tDec); }, u"0", nullptr},
      {"AVG over no rows", [](T& t) { return t.Func(toAVG, {t.Int(u"0"), t.Int(u"0")}, tInt); }, u"0", nullptr},
      {"AVG of NULL", [](T& t) { return t.Func(toAVG, {t.Null(), t.Int(u"0")}, tInt); }, u"NULL", nullptr},
      {"AVG of days", [](T& t) { return t.Func(toAVG, {t.Const(tDays, u"9"), t.Int(u"2")}, tDays); }, u"4", nullptr},
      {"STDDEV of 1, 2, 3", [](T& t) { return t.Func(toSTDDEV, {t.Int(u"6"), t.Int(u"14"), t.Int(u"3")}, tFloat); },
       u"1", nullptr},
      {"STDDEV of one row", [](T& t) { return t.Func(toSTDDEV, {t.Int(u"5"), t.Int(u"25"), t.Int(u"1")}, tFloat); },
       u"0", nullptr},
      {"STDDEV of a NULL sum", [](T& t) { return t.Func(toSTDDEV, {t.Null(), t.Int(u"25"), t.Int(u"1")}, tFloat); },
       u"NULL", u"0"},
  });
}

TEST(EvaluatorFunctions, RunningSumKeepsItsTotal) {
  TExprTree t;
  TWYVExprToken* column = t.Column(tDec);
  TWYVExprToken* runsum = t.Func(toRUNSUM, {column}, tDec);
  TWYVExprEvaluator evaluator(csUnicode, true);
  for (const char16_t* v : std::initializer_list<const char16_t*>{u"1.5", nullptr, u"2.25", u"-0.75"}) {
    SetValue(evaluator, column, v);
    evaluator.Evaluate(runsum);
  }
  EXPECT_EQ(Show(*runsum->Value()), u"3");
}

TEST(EvaluatorFunctions, Conditions) {
  RunCases({
      {"COALESCE(NULL, 2, 3)", [](T& t) { return t.Func(toCOALESCE, {t.Null(), t.Int(u"2"), t.Int(u"3")}, tInt); },
       u"2", nullptr},
      {"COALESCE(NULL, NULL)", [](T& t) { return t.Func(toCOALESCE, {t.Null(), t.Null()}, tInt); }, u"NULL", nullptr},
      // Arguments after the chosen one are not evaluated.
      {"COALESCE(1, bad)", [](T& t) { return t.Func(toCOALESCE, {t.Int(u"1"), t.Const(tSmall, u"99999")}, tInt); },
       u"1", nullptr},
      {"IFNULL(NULL, 1, 2)", [](T& t) { return t.Func(toIFNULL, {t.Null(), t.Int(u"1"), t.Int(u"2")}, tInt); }, u"1",
       nullptr},
      {"IFNULL(5, 1, 2)", [](T& t) { return t.Func(toIFNULL, {t.Int(u"5"), t.Int(u"1"), t.Int(u"2")}, tInt); }, u"2",
       nullptr},
      {"IIF(NULL, 1, 2)", [](T& t) { return t.Func(toIIF, {t.Null(), t.Int(u"1"), t.Int(u"2")}, tInt); }, u"2",
       nullptr},
      {"IIF(TRUE, 1, 2)", [](T& t) { return t.Func(toIIF, {t.Bool(true), t.Int(u"1"), t.Int(u"2")}, tInt); }, u"1",
       nullptr},
      {"NULLIF(3, 3)", [](T& t) { return t.Func(toNULLIF, {t.Int(u"3"), t.Int(u"3")}, tInt); }, u"NULL", nullptr},
      {"NULLIF(3, 4)", [](T& t) { return t.Func(toNULLIF, {t.Int(u"3"), t.Int(u"4")}, tInt); }, u"3", nullptr},
      {"NULLIF(NULL, NULL)", [](T& t) { return t.Func(toNULLIF, {t.Null(), t.Null()}, tInt); }, u"NULL", nullptr},
      {"CASE second option",
       [](T& t) {
         return t.Func(toICASE,
                       {t.CaseList(toCASEOPTION, {t.Bool(false), t.Bool(true)}),
                        t.CaseList(toCASERESULT, {t.Str(u"a"), t.Str(u"b")})},
                       tText);
       },
       u"b", nullptr},
      {"CASE ELSE",
       [](T& t) {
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

TEST(EvaluatorFunctions, Texts) {
  RunCases({
      {"CONCAT('ab', 'c')", [](T& t) { return t.Func(toCONCAT, {t.Str(u"ab"), t.Str(u"c")}, tText); }, u"abc",
       nullptr},
      {"CONCAT('ab', NULL)", [](T& t) { return t.Func(toCONCAT, {t.Str(u"ab"), t.Null()}, tText); }, u"NULL", u"ab"},
      {"LEFT('abcdef', 2)", [](T& t) { return t.Func(toLEFT, {t.Str(u"abcdef"), t.Int(u"2")}, tText); }, u"ab",
       nullptr},
      {"LEFT('abc', -1)", [](T& t) { return t.Func(toLEFT, {t.Str(u"abc"), t.Int(u"-1")}, tText); }, u"", nullptr},
      {"RIGHT('abcdef', 2)", [](T& t) { return t.Func(toRIGHT, {t.Str(u"abcdef"), t.Int(u"2")}, tText); }, u"ef",
       nullptr},
      {"RIGHT('ab', 9)", [](T& t) { return t.Func(toRIGHT, {t.Str(u"ab"), t.Int(u"9")}, tText); }, u"ab", nullptr},
      {"LENGTH('abc')", [](T& t) { return t.Func(toLENGTH, {t.Str(u"abc")}, tInt); }, u"3", nullptr},
      {"LENGTH(CHAR(5))", [](T& t) { return t.Func(toLENGTH, {t.Const(TType{tcCharacter, subFixed, 5}, u"ab")}, tInt); },
       u"5", nullptr},
      {"LENGTH(NULL)", [](T& t) { return t.Func(toLENGTH, {t.Null()}, tInt); }, u"0", nullptr},
      {"LOWER('AbC')", [](T& t) { return t.Func(toLOWER, {t.Str(u"AbC")}, tText); }, u"abc", nullptr},
      {"UPPER('AbC')", [](T& t) { return t.Func(toUPPER, {t.Str(u"AbC")}, tText); }, u"ABC", nullptr},
      {"UPPER(NULL)", [](T& t) { return t.Func(toUPPER, {t.Null()}, tText); }, u"NULL", u""},
      {"OCCURS('aa', 'aaaaa')", [](T& t) { return t.Func(toOCCURS, {t.Str(u"aa"), t.Str(u"aaaaa")}, tInt); }, u"2",
       nullptr},
      {"OCCURS('a', NULL)", [](T& t) { return t.Func(toOCCURS, {t.Str(u"a"), t.Null()}, tInt); }, u"0", nullptr},
      {"POS('c', 'abc')", [](T& t) { return t.Func(toPOS, {t.Str(u"c"), t.Str(u"abc")}, tInt); }, u"3", nullptr},
      {"POS('c', NULL)", [](T& t) { return t.Func(toPOS, {t.Str(u"c"), t.Null()}, tInt); }, u"0", nullptr},
      {"QUOTEDSTR('it''s')", [](T& t) { return t.Func(toQUOTEDSTR, {t.Str(u"it's")}, tText); }, u"'it''s'", nullptr},
      {"QUOTEDSTR('a\"b', '\"')", [](T& t) { return t.Func(toQUOTEDSTR, {t.Str(u"a\"b"), t.Str(u"\"")}, tText); },
       u"\"a\"\"b\"", nullptr},
      {"REPEAT('ab', 3)", [](T& t) { return t.Func(toREPEATSTR, {t.Str(u"ab"), t.Int(u"3")}, tText); }, u"ababab",
       nullptr},
      {"REPEAT('ab', -2)", [](T& t) { return t.Func(toREPEATSTR, {t.Str(u"ab"), t.Int(u"-2")}, tText); }, u"",
       nullptr},
      {"REPLACE('a', 'xy', 'banana')",
       [](T& t) { return t.Func(toREPLACE, {t.Str(u"a"), t.Str(u"xy"), t.Str(u"banana")}, tText); }, u"bxynxynxy",
       nullptr},
      {"REPLACE is case-sensitive",
       [](T& t) { return t.Func(toREPLACE, {t.Str(u"A"), t.Str(u"x"), t.Str(u"aA")}, tText); }, u"ax", nullptr},
      {"REPLACE(NULL, ...)", [](T& t) { return t.Func(toREPLACE, {t.Null(), t.Str(u"x"), t.Str(u"aA")}, tText); },
       u"NULL", u"aA"},
      {"SUBSTRING('abcdef', 2, 3)",
       [](T& t) { return t.Func(toSUBSTRING, {t.Str(u"abcdef"), t.Int(u"2"), t.Int(u"3")}, tText); }, u"bcd",
       nullptr},
      {"SUBSTRING from 0", [](T& t) { return t.Func(toSUBSTRING, {t.Str(u"abc"), t.Int(u"0")}, tText); }, u"abc",
       nullptr},
      {"SUBSTRING negative length",
       [](T& t) { return t.Func(toSUBSTRING, {t.Str(u"abc"), t.Int(u"2"), t.Int(u"-1")}, tText); }, u"", nullptr},
      {"SUBSTRING beyond the end", [](T& t) { return t.Func(toSUBSTRING, {t.Str(u"abc"), t.Int(u"9")}, tText); }, u"",
       nullptr},
      {"TRIM(BOTH 'x' FROM 'xxaxx')",
       [](T& t) { return t.Func(toTRIMBOTH, {t.Str(u"x"), t.Str(u"xxaxx")}, tText); }, u"a", nullptr},
      // Whole repetitions only: the lone "a" at the end stays.
      {"TRIM(BOTH 'ab' FROM 'ababcaba')",
       [](T& t) { return t.Func(toTRIMBOTH, {t.Str(u"ab"), t.Str(u"ababcaba")}, tText); }, u"caba", nullptr},
      {"TRIM(LEADING ' ' FROM '  a ')",
       [](T& t) { return t.Func(toTRIMLEADING, {t.Str(u" "), t.Str(u"  a ")}, tText); }, u"a ", nullptr},
      {"TRIM(TRAILING ' ' FROM '  a ')",
       [](T& t) { return t.Func(toTRIMTRAILING, {t.Str(u" "), t.Str(u"  a ")}, tText); }, u"  a", nullptr},
      {"TRIM of NULL", [](T& t) { return t.Func(toTRIMBOTH, {t.Str(u" "), t.Null()}, tText); }, u"NULL", u""},
  });
}

TEST(EvaluatorFunctions, DatesAndExtract) {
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
         return t.Func(toEXTRACTHOUR, {t.Const(TType{tcDayTimeInterval, subDay | subHour}, u"3 07")}, tInt);
       },
       u"7", nullptr},
      {"EXTRACT(YEAR FROM NULL)", [](T& t) { return t.Func(toEXTRACTYEAR, {t.Null()}, tInt); }, u"NULL", nullptr},
      {"CAST date to text with a mask",
       [](T& t) { return t.Func(toCAST, {t.Const(tDate, u"2024-02-09"), nullptr, t.Str(u"dd/mm/yyyy")}, tText); },
       u"09/02/2024", nullptr},
      {"CAST text to a timestamp with masks",
       [](T& t) {
         TWYVExprToken* timeMask = t.WithArgs(t.Str(u"h:mm n"), {t.Str(u"am"), t.Str(u"pm")});
         return t.Func(toCAST, {t.Str(u"09/02/2024 3:05 pm"), nullptr, t.Str(u"dd/mm/yyyy"), timeMask}, tStamp);
       },
       u"2024-02-09 15:05", nullptr},
      {"CAST Boolean to its words",
       [](T& t) {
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
  const int32_t before = CurrentDate(true);
  evaluator.Evaluate(utc);
  const int32_t after = CurrentDate(true);
  const int32_t got = utc->Value()->AsDate();
  EXPECT_TRUE(got == before || got == after);
  evaluator.Evaluate(stamp);
  EXPECT_FALSE(stamp->Value()->Null());
  evaluator.Evaluate(guid);
  const std::u16string g = guid->Value()->AsString();
  EXPECT_EQ(g.size(), 38u);
  EXPECT_EQ(g.front(), u'{');
}

TEST(EvaluatorFunctions, SessionFunctionsAreLeftToTheSession) {
  RunCases({
      {"ABORTED is False", [](T& t) { return t.Func(toABORTED, {}, tBool); }, u"FALSE", nullptr},
      {"CURRENT_USER is empty here", [](T& t) { return t.Func(toCURUSER, {}, tText); }, u"NULL", nullptr},
      {"COUNT is the aggregation's", [](T& t) { return t.Func(toCOUNT, {t.Int(u"1")}, tInt); }, u"NULL", nullptr},
  });
}

}  // namespace
