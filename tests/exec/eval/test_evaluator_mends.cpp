// Results that must never wrap, trap or go stale: integer and decimal
// overflow, the smallest integer MOD -1, floating overflow and domain errors,
// IN over changed dynamic parameters, and the decided cases (formatted CAST
// text that does not parse, CASE without a match, STDDEV of large integer
// sums, lengths of repeated texts, first characters of empty texts), and
// texts viewed only once every operand is evaluated.
#include <gtest/gtest.h>

#include "engine/foundation/values/wyvcontainedvalue.h"
#include "engine/foundation/wyverror.h"
#include "engine/local/exec/eval/wyvinvalue.h"
#include "platform/wyvstackthread.h"
#include "tests/exec/casetable.h"
#include "tests/support/errors.h"

using namespace wyv;
using namespace wyvtest;

namespace {

using T = TExprTree;

TEST(EvaluatorMends, SmallestIntegerModMinusOneIsZero) {
  // Hand-built trees: INT_MIN and BIGINT_MIN are Integer and BigInt constants; the parser reads -2147483648 as the
  // negation of a BigInt.
  RunCases({
      {"INT_MIN MOD -1", [](T& t) { return t.Binary(toMOD, t.Int(u"-2147483648"), t.Int(u"-1"), tInt); }, u"0",
       nullptr},
      {"BIGINT_MIN MOD -1",
       [](T& t) { return t.Binary(toMOD, t.Big(u"-9223372036854775808"), t.Big(u"-1"), tBig); }, u"0", nullptr},
      {"BIGINT_MIN MOD 7",
       [](T& t) { return t.Binary(toMOD, t.Big(u"-9223372036854775808"), t.Int(u"7"), tBig); }, u"-1", nullptr},
  });
}

TEST(EvaluatorMends, IntegerOverflowIsRefused) {
  RunSqlCases({
      {"2147483647 + 1", u"#1011", nullptr},
      {"65536 * 65536", u"#1011", nullptr},
  });
  // Hand-built trees: the extreme values are constants of the type named (the parser types 2147483648 as BigInt), and
  // labels that describe the case.
  RunCases({
      {"-2147483648 - 1", [](T& t) { return t.Binary(toSUB, t.Int(u"-2147483648"), t.Int(u"1"), tInt); }, u"#1011",
       nullptr},
      {"BIGINT_MAX + 1", [](T& t) { return t.Binary(toADD, t.Big(u"9223372036854775807"), t.Int(u"1"), tBig); },
       u"#1011", nullptr},
      {"BIGINT_MIN * -1", [](T& t) { return t.Binary(toMUL, t.Big(u"-9223372036854775808"), t.Int(u"-1"), tBig); },
       u"#1011", nullptr},
      {"-(INT_MIN)", [](T& t) { return t.Unary(toNEGATE, t.Int(u"-2147483648"), tInt); }, u"#1011", nullptr},
      {"-(BIGINT_MIN)", [](T& t) { return t.Unary(toNEGATE, t.Big(u"-9223372036854775808"), tBig); }, u"#1011",
       nullptr},
      {"ABS(INT_MIN)", [](T& t) { return t.Func(toABS, {t.Int(u"-2147483648")}, tInt); }, u"#1011", nullptr},
      {"ABS(BIGINT_MIN)", [](T& t) { return t.Func(toABS, {t.Big(u"-9223372036854775808")}, tBig); }, u"#1011",
       nullptr},
      {"months overflow",
       [](T& t) { return t.Binary(toADD, t.Const(tMonths, u"2147483647"), t.Const(tMonths, u"1"), tMonths); },
       u"#1011", nullptr},
      {"SmallInt result out of range",
       [](T& t) { return t.Binary(toMUL, t.Const(tSmall, u"300"), t.Const(tSmall, u"300"), tSmall); }, u"#1011",
       nullptr},
  });
}

TEST(EvaluatorMends, OverflowMessageNamesTheRange) {
  TExprTree t;
  TWYVExprToken* root = t.Binary(toADD, t.Big(u"9223372036854775807"), t.Int(u"1"), tBig);
  TWYVExprEvaluator evaluator(csUnicode, true);
  const TRaised e = RaisedBy([&] { evaluator.Evaluate(root); });
  ASSERT_NE(e.Code, 0) << "no error";
  EXPECT_EQ(e.Code, 1011);
  EXPECT_NE(e.Message.find(u"9223372036854775808"), std::u16string::npos) << ToUtf8(e.Message);
  EXPECT_NE(e.Message.find(u"out of the range of permissible values for the BigInt type"), std::u16string::npos)
      << ToUtf8(e.Message);
}

TEST(EvaluatorMends, DecimalResultsBeyondInt64AreRefused) {
  // Hand-built trees: Decimal constants of the scale the case needs, and labels that describe the case.
  RunCases({
      {"decimal product beyond Int64",
       [](T& t) { return t.Binary(toMUL, t.Dec(u"922337203685477"), t.Dec(u"2"), tDec); }, u"#1011", nullptr},
      {"decimal by integer beyond Int64",
       [](T& t) { return t.Binary(toMUL, t.Dec(u"900000000000000"), t.Int(u"100"), tDec); }, u"#1011", nullptr},
      {"decimal sum beyond Int64",
       [](T& t) { return t.Binary(toADD, t.Dec(u"922337203685477"), t.Dec(u"1"), tDec); }, u"#1011", nullptr},
      {"integer / small decimal beyond Int64",
       [](T& t) { return t.Binary(toDIV, t.Big(u"1000000000000000"), t.Dec(u"0.0001"), tDec); }, u"#1011", nullptr},
      // The product is exact in 128 bits before it is scaled back.
      {"large product that fits",
       [](T& t) { return t.Binary(toMUL, t.Dec(u"100000000000"), t.Dec(u"0.0001"), tDec); }, u"10000000",
       nullptr}
  });
}

TEST(EvaluatorMends, FloatOverflowAndDomainErrors) {
  RunSqlCases({
      {"1e308 * 10", u"#1011", nullptr},
      {"1e308 / 1e-308", u"#1011", nullptr},
      {"SQRT(-1)", u"#1011", nullptr},
      {"POWER(0, -1)", u"#1011", nullptr},
      {"POWER(-8, 0.5)", u"#1011", nullptr},
      {"CEILING(1e300)", u"#1011", nullptr},
      {"FLOOR(NaN)", u"#1011", nullptr},
  });
  // Hand-built trees: labels that describe the case (guarded calls, stores into Integer, NaN).
  RunCases({
      {"guarded LOG(0)", [](T& t) { return t.Func(toLOG, {t.Flt(u"0")}, tFloat); }, u"NULL", nullptr},
      {"guarded EXP(1000)", [](T& t) { return t.Func(toEXP, {t.Flt(u"1000")}, tFloat); }, u"NULL", nullptr},
      {"guarded ACOS(2)", [](T& t) { return t.Func(toACOS, {t.Flt(u"2")}, tFloat); }, u"NULL", nullptr},
      {"NaN stored into Integer", [](T& t) { return t.Func(toCAST, {t.Flt(u"NAN")}, tInt); }, u"#1011", nullptr},
      {"3e9 stored into Integer", [](T& t) { return t.Func(toCAST, {t.Flt(u"3e9")}, tInt); }, u"#1011", nullptr},
      // A NaN operand is carried, not refused: only new failures are.
      {"NaN + 1 stays NaN", [](T& t) { return t.Binary(toADD, t.Flt(u"NAN"), t.Int(u"1"), tFloat); }, u"NAN",
       nullptr}
  });
}

TEST(EvaluatorMends, RunningSumRefusesOverflow) {
  TExprTree t;
  TWYVExprToken* column = t.Column(tInt);
  TWYVExprToken* runsum = t.Func(toRUNSUM, {column}, tInt);
  TWYVExprEvaluator evaluator(csUnicode, true);
  SetValue(evaluator, column, u"2000000000");
  evaluator.Evaluate(runsum);
  EXPECT_EQ(Show(*runsum->Value()), u"2000000000");
  EXPECT_EQ(ErrorCodeOf([&] { evaluator.Evaluate(runsum); }), 1011);
}

TEST(EvaluatorMends, InOverChangedParametersIsRebuilt) {
  TExprTree t;
  TWYVExprToken* tested = t.Column(tInt);
  TWYVExprToken* p1 = t.Param(tInt);
  TWYVExprToken* p2 = t.Param(tInt);
  TWYVExprToken* in = t.Pred(toIN, {tested, p1, t.Int(u"5"), p2});
  TWYVExprEvaluator evaluator(csUnicode, true);
  SetValue(evaluator, p1, u"1");
  SetValue(evaluator, p2, u"3");
  SetValue(evaluator, tested, u"3");
  evaluator.Evaluate(in);
  ASSERT_NE(dynamic_cast<TWYVInContainedValue*>(in->Value()), nullptr);
  EXPECT_EQ(Show(*in->Value()), u"TRUE");
  // The parameters change between executions: 9 and 0 (the list sorted
  // from the old values would be 0, 5, 9 out of order as 9, 5, 0).
  p1->Value()->AsInteger(9);
  p2->Value()->AsInteger(0);
  for (auto [value, expected] : {std::pair{u"3", u"FALSE"}, {u"9", u"TRUE"}, {u"0", u"TRUE"}, {u"5", u"TRUE"},
                                  {u"1", u"FALSE"}}) {
    tested->Value()->AsString(value);
    evaluator.Evaluate(in);
    EXPECT_EQ(Show(*in->Value()), expected) << ToUtf8(value);
  }
  // A parameter that becomes NULL leaves the list.
  p1->Value()->SetNull(true);
  tested->Value()->AsInteger(9);
  evaluator.Evaluate(in);
  EXPECT_EQ(Show(*in->Value()), u"FALSE");
  EXPECT_EQ(static_cast<TWYVInContainedValue*>(in->Value())->NumValues(), 2);
  // A parameter bound to a new value object (the old one freed): the list
  // forgets the old object before it is searched again.
  auto replacement = std::make_unique<TWYVContainedValue>(csUnicode);
  replacement->SetDataType(tcInteger);
  replacement->AsInteger(42);
  p2->SetValue(std::move(replacement));
  tested->Value()->AsInteger(42);
  evaluator.Evaluate(in);
  EXPECT_EQ(Show(*in->Value()), u"TRUE");
}

TEST(EvaluatorMends, DecidedCases) {
  // Hand-built trees: labels that describe the case.
  RunCases({
      {"formatted CAST of text that does not parse",
       [](T& t) { return t.Func(toCAST, {t.Str(u"31.02.2024"), nullptr, t.Str(u"dd.mm.yyyy")}, tDate); }, u"#1011",
       nullptr},
      {"formatted CAST with a bad mask",
       [](T& t) { return t.Func(toCAST, {t.Str(u"2024"), nullptr, t.Str(u"yyyy-qq")}, tDate); }, u"#1400", nullptr},
      {"formatted CAST that parses",
       [](T& t) { return t.Func(toCAST, {t.Str(u"29.02.2024"), nullptr, t.Str(u"dd.mm.yyyy")}, tDate); },
       u"2024-02-29", nullptr},
      {"CASE without a match and ELSE",
       [](T& t) {
         return t.Func(toICASE, {t.CaseList(toCASEOPTION, {t.Bool(false)}), t.CaseList(toCASERESULT, {t.Int(u"1")})},
                       tInt);
       },
       u"NULL", nullptr},
      {"REPEAT beyond what a value holds",
       [](T& t) { return t.Func(toREPEATSTR, {t.Str(u"ab"), t.Int(u"2000000000")}, tClob); }, u"#1011", nullptr},
      {"QUOTEDSTR with an empty quote",
       [](T& t) { return t.Func(toQUOTEDSTR, {t.Str(u"it's"), t.Str(u"")}, tText); }, u"'it''s'", nullptr},
      {"CAST with an empty decimal separator",
       [](T& t) { return t.Func(toCAST, {t.Dec(u"1.5"), nullptr, nullptr, nullptr, t.Str(u"")}, tText); }, u"1.5",
       nullptr},
      {"STDDEV squares a large Integer sum in Double",
       [](T& t) {
         // Two rows of 100000: sum 200000 (its square leaves Int32), squares 2e10.
         return t.Func(toSTDDEV, {t.Int(u"1000"), t.Int(u"200000"), t.Flt(u"20000000000"), t.Int(u"2")}, tFloat);
       },
       u"0", nullptr},
  });
}

TEST(EvaluatorMends, CaseWithoutMatchDoesNotKeepThePreviousRow) {
  TExprTree t;
  TWYVExprToken* column = t.Column(tInt);
  TWYVExprToken* condition = t.Binary(toEQ, column, t.Int(u"1"), tBool);
  TWYVExprToken* icase =
      t.Func(toICASE, {t.CaseList(toCASEOPTION, {condition}), t.CaseList(toCASERESULT, {t.Str(u"one")})}, tText);
  TWYVExprEvaluator evaluator(csUnicode, false);
  SetValue(evaluator, column, u"1");
  evaluator.Evaluate(icase);
  EXPECT_EQ(Show(*icase->Value()), u"one");
  column->Value()->AsInteger(2);
  evaluator.Evaluate(icase);
  EXPECT_EQ(Show(*icase->Value()), u"NULL");
}

TEST(EvaluatorMends, FormattedCastFailureDoesNotKeepThePreviousRow) {
  TExprTree t;
  TWYVExprToken* column = t.Column(tText);
  TWYVExprToken* cast = t.Func(toCAST, {column, nullptr, t.Str(u"dd/mm/yyyy")}, tDate);
  TWYVExprEvaluator evaluator(csUnicode, true);
  SetValue(evaluator, column, u"01/02/2024");
  evaluator.Evaluate(cast);
  EXPECT_EQ(Show(*cast->Value()), u"2024-02-01");
  column->Value()->AsString(u"garbage");
  EXPECT_EQ(ErrorCodeOf([&] { evaluator.Evaluate(cast); }), 1011);
}

// A long AND list or sum is a left-deep chain as long as the text makes it:
// it is walked without deep recursion, even on a small stack.
TEST(EvaluatorMends, LongLeftDeepChainsNeedNoDeepStack) {
  TExprTree t;
  TWYVExprToken* chain = t.Bool(true);
  for (int i = 0; i < 30000; ++i) chain = t.Binary(toAND, chain, t.Binary(toLT, t.Int(u"1"), t.Int(u"2"), tBool), tBool);
  TWYVExprToken* sum = t.Int(u"0");
  for (int i = 0; i < 30000; ++i) sum = t.Binary(toADD, sum, t.Int(u"1"), tInt);
  std::u16string chainResult, sumResult;
  ASSERT_TRUE(platform::RunWithStackSize(256 * 1024, [&] {
    chainResult = EvaluateToText(chain, true);
    sumResult = EvaluateToText(sum, false);
  }));
  EXPECT_EQ(chainResult, u"TRUE");
  EXPECT_EQ(sumResult, u"30000");
}

// Nesting that recurses (here NOT NOT ... NOT) is refused with a coded
// error beyond the evaluator's depth, and evaluated up to it.
TEST(EvaluatorMends, DeepNestingIsRefusedNotOverflowed) {
  auto nots = [](TExprTree& t, int32_t Count) {
    TWYVExprToken* token = t.Bool(true);
    for (int32_t i = 0; i < Count; ++i) token = t.Unary(toNOT, token, tBool);
    return token;
  };
  TExprTree t;
  EXPECT_EQ(EvaluateToText(nots(t, TWYVExprEvaluator::MaxEvaluationDepth - 1), true), u"FALSE");
  TExprTree u;
  EXPECT_EQ(EvaluateToText(nots(u, TWYVExprEvaluator::MaxEvaluationDepth + 10), true), u"#9999");
  // The evaluator is usable after the refusal.
  TExprTree v;
  TWYVExprEvaluator evaluator(csUnicode, true);
  TWYVExprToken* deep = nots(v, TWYVExprEvaluator::MaxEvaluationDepth + 10);
  EXPECT_EQ(ErrorCodeOf([&] { evaluator.Evaluate(deep); }), 9999);
  TWYVExprToken* shallow = v.Unary(toNOT, v.Bool(false), tBool);
  EXPECT_EQ(ErrorCodeOf([&] { evaluator.Evaluate(shallow); }), 0);
  EXPECT_EQ(Show(*shallow->Value()), u"TRUE");
}

// Initialising and resetting walk the tree without recursion as well.
TEST(EvaluatorMends, InitializeAndResetWalkDeepTrees) {
  TExprTree t;
  TWYVExprToken* chain = t.Int(u"0");
  for (int i = 0; i < 30000; ++i) chain = t.Binary(toSUB, chain, t.Int(u"1"), tInt);
  ASSERT_TRUE(platform::RunWithStackSize(256 * 1024, [&] {
    TWYVExprEvaluator evaluator(csUnicode, true);
    evaluator.Initialize(chain);
    evaluator.Evaluate(chain);
    EXPECT_EQ(Show(*chain->Value()), u"-30000");
    evaluator.Reset(chain);
  }));
  EXPECT_EQ(chain->Value(), nullptr);
}

// A function that views its text before evaluating its other operands
// would read a scratch text that a nested call has since reused: the
// nested REPEAT turns 9 into text in the same scratch as 12345.
TEST(EvaluatorMends, NestedCallsNeverReuseATextStillInUse) {
  // Hand-built trees: a number where the validater requires text: the evaluator converts it.
  RunCases({
      {"SUBSTRING(12345, 2, LENGTH(REPEAT(9, 3)))",
       [](T& t) {
         TWYVExprToken* inner = t.Func(toLENGTH, {t.Func(toREPEATSTR, {t.Int(u"9"), t.Int(u"3")}, tText)}, tInt);
         return t.Func(toSUBSTRING, {t.Int(u"12345"), t.Int(u"2"), inner}, tText);
       },
       u"234", nullptr},
      {"SUBSTRING(12345, LENGTH(REPEAT(9, 2)))",
       [](T& t) {
         TWYVExprToken* start = t.Func(toLENGTH, {t.Func(toREPEATSTR, {t.Int(u"9"), t.Int(u"2")}, tText)}, tInt);
         return t.Func(toSUBSTRING, {t.Int(u"12345"), start}, tText);
       },
       u"2345", nullptr},
  });
}

}  // namespace
