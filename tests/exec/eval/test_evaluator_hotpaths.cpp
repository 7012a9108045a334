// The evaluator's hot paths (handlers kept in the tokens, direct access to
// Boolean, Integer and text values): a bound tree evaluated row after row
// gives what the raw readers and writers give, and everything the caches
// depend on (a token's value, its type and operator, the value's type and
// size) may change between evaluations.
#include <gtest/gtest.h>

#include <memory>

#include "engine/foundation/values/wyvcontainedvalue.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/values/wyvreferencevalue.h"
#include "tests/exec/casetable.h"
#include "tests/support/errors.h"

using namespace wyv;
using namespace wyvtest;

namespace {

// The answer of one evaluation as a test compares it: the root's value, or
// "#<code>" for an engine error.
std::u16string Answer(TWYVExprEvaluator& Evaluator, TWYVExprToken* Root) {
  const int32_t code = ErrorCodeOf([&] { Evaluator.Evaluate(Root); });
  if (code != 0) return u"#" + IntegerToString(code);
  return Show(*Root->Value());
}

struct THotRow {
  const char16_t* A;
  const char16_t* B;
  const char16_t* C;
  const char16_t* Standard;
  const char16_t* NonStandard;  // nullptr: as Standard
};

// a > 10 AND a < 900 AND (c LIKE 'ab%' OR b * 2 + 1 = 7) AND NOT (a = b),
// one tree and one evaluator for every row.
TEST(EvaluatorHotPaths, OneBoundTreeOverChangingRows) {
  const THotRow rows[] = {
      {u"20", u"3", u"abx", u"TRUE", nullptr},
      {u"20", u"3", u"xab", u"TRUE", nullptr},
      {u"20", u"4", u"xab", u"FALSE", nullptr},
      {u"5", u"3", u"abx", u"FALSE", nullptr},
      {u"20", u"20", u"abx", u"FALSE", nullptr},
      {nullptr, u"3", u"abx", u"NULL", u"FALSE"},
      {u"20", nullptr, u"xab", u"NULL", u"FALSE"},
      {u"20", u"3", nullptr, u"TRUE", nullptr},
      {u"20", u"1073741824", u"xab", u"#1011", nullptr},  // b * 2 leaves Integer
      {u"20", u"3", u"ab", u"TRUE", nullptr},
      {u"20", u"4", u"a", u"FALSE", nullptr},
  };
  for (bool standard : {true, false}) {
    TExprTree t;
    TWYVExprToken* a = t.Column(tInt);
    TWYVExprToken* b = t.Column(tInt);
    TWYVExprToken* c = t.Column(tText);
    TWYVExprToken* like = t.Pred(toLIKE, {c, t.Str(u"ab%")});
    TWYVExprToken* arithmetic = t.Binary(toADD, t.Binary(toMUL, b, t.Int(u"2"), tInt), t.Int(u"1"), tInt);
    TWYVExprToken* range =
        t.Binary(toAND, t.Binary(toGT, a, t.Int(u"10"), tBool), t.Binary(toLT, a, t.Int(u"900"), tBool), tBool);
    TWYVExprToken* root = t.Binary(
        toAND,
        t.Binary(toAND, range, t.Binary(toOR, like, t.Binary(toEQ, arithmetic, t.Int(u"7"), tBool), tBool), tBool),
        t.Unary(toNOT, t.Binary(toEQ, a, b, tBool), tBool), tBool);
    TWYVExprEvaluator evaluator(csUnicode, standard);
    // Twice over, so that every row also follows one that left other values.
    for (int pass = 0; pass < 2; ++pass) {
      for (const THotRow& row : rows) {
        SetValue(evaluator, a, row.A);
        SetValue(evaluator, b, row.B);
        SetValue(evaluator, c, row.C);
        const char16_t* expected = standard || row.NonStandard == nullptr ? row.Standard : row.NonStandard;
        EXPECT_EQ(ToUtf8(Answer(evaluator, root)), ToUtf8(expected))
            << ToUtf8(row.A ? row.A : u"NULL") << ", " << ToUtf8(row.B ? row.B : u"NULL") << ", "
            << ToUtf8(row.C ? row.C : u"NULL") << (standard ? " (standard NULL rules)" : " (NULL as content)");
      }
    }
  }
}

// A value that forwards to another and offers no direct access.
class TForwardingValue : public TWYVReferenceValue {
 public:
  explicit TForwardingValue(TWYVValue& Target) : TWYVReferenceValue(csUnicode), FTarget(Target) {
    SetDataType(Target.DataType());
  }
  TWYVValue& GetReferencedValue() override { return FTarget; }

 private:
  TWYVValue& FTarget;
};

TEST(EvaluatorHotPaths, AReplacedValueIsReadAfresh) {
  TExprTree t;
  TWYVExprToken* column = t.Column(tInt);
  TWYVExprToken* equal = t.Binary(toEQ, column, t.Int(u"5"), tBool);
  TWYVExprEvaluator evaluator(csUnicode, true);
  SetValue(evaluator, column, u"5");
  EXPECT_EQ(Answer(evaluator, equal), u"TRUE");

  // Another contained value: the first one (and its stream) is freed.
  auto replacement = std::make_unique<TWYVContainedValue>(csUnicode);
  replacement->SetDataType(tcInteger);
  replacement->AsInteger(6);
  column->SetValue(std::move(replacement));
  EXPECT_EQ(Answer(evaluator, equal), u"FALSE");

  // A value without direct access, for an operand and for the result.
  TWYVContainedValue target(csUnicode);
  target.SetDataType(tcInteger);
  target.AsInteger(5);
  column->SetValue(std::make_unique<TForwardingValue>(target));
  EXPECT_EQ(Answer(evaluator, equal), u"TRUE");
  target.SetNull(true);
  EXPECT_EQ(Answer(evaluator, equal), u"NULL");
  TWYVContainedValue result(csUnicode);
  result.SetDataType(tcBoolean);
  equal->SetValue(std::make_unique<TForwardingValue>(result));
  target.AsInteger(5);
  evaluator.Evaluate(equal);
  EXPECT_EQ(Show(result), u"TRUE");
}

TEST(EvaluatorHotPaths, AValueRetypedOrCutShortIsReadThroughItsReaders) {
  TExprTree t;
  TWYVExprToken* column = t.Column(tInt);
  TWYVExprToken* equal = t.Binary(toEQ, column, t.Int(u"5"), tBool);
  TWYVExprEvaluator evaluator(csUnicode, true);
  SetValue(evaluator, column, u"5");
  EXPECT_EQ(Answer(evaluator, equal), u"TRUE");
  // A BigInt whose low four bytes read 5: not equal to 5.
  column->Value()->SetDataType(tcBigInt);
  column->Value()->AsLargeInt(int64_t(1) << 32 | 5);
  EXPECT_EQ(Answer(evaluator, equal), u"FALSE");
  column->Value()->AsLargeInt(5);
  EXPECT_EQ(Answer(evaluator, equal), u"TRUE");
  // Back to Integer, then its data cut short: the reader gives 0.
  column->Value()->SetDataType(tcInteger);
  column->Value()->AsInteger(5);
  EXPECT_EQ(Answer(evaluator, equal), u"TRUE");
  auto& contained = static_cast<TWYVContainedValue&>(*column->Value());
  contained.RawStream().SetSize(0);
  EXPECT_EQ(column->Value()->GetIntegerValue(), 0);
  EXPECT_EQ(Answer(evaluator, equal), u"FALSE");
}

TEST(EvaluatorHotPaths, AChangedOperatorGetsItsOwnHandler) {
  TExprTree t;
  TWYVExprToken* three = t.Int(u"3");
  TWYVExprToken* five = t.Int(u"5");
  TWYVExprToken* compare = t.Binary(toLT, three, five, tBool);
  TWYVExprEvaluator evaluator(csUnicode, true);
  EXPECT_EQ(Answer(evaluator, compare), u"TRUE");
  compare->SetTokenOperator(toGT);
  EXPECT_EQ(Answer(evaluator, compare), u"FALSE");
  TWYVExprToken::MirrorComparison(compare);  // GT -> LT
  EXPECT_EQ(Answer(evaluator, compare), u"TRUE");
  // Assign copies type and operator: 3 >= 5.
  TWYVExprToken* source = t.Binary(toGE, three, five, tBool);
  compare->Assign(*source, true);
  EXPECT_EQ(Answer(evaluator, compare), u"FALSE");

  TWYVExprToken* logic = t.Binary(toAND, t.Bool(true), t.Bool(false), tBool);
  EXPECT_EQ(Answer(evaluator, logic), u"FALSE");
  logic->SetTokenOperator(toOR);
  EXPECT_EQ(Answer(evaluator, logic), u"TRUE");
  // A constant that becomes a computed token is computed.
  TWYVExprToken* leaf = t.Bool(true);
  TWYVExprToken* notLeaf = t.Unary(toNOT, leaf, tBool);
  EXPECT_EQ(Answer(evaluator, notLeaf), u"FALSE");
  leaf->SetTokenType(ttUNARY);
  leaf->SetTokenOperator(toNOT);
  leaf->SetLeftToken(t.Bool(true));
  EXPECT_EQ(Answer(evaluator, notLeaf), u"TRUE");
}

}  // namespace
