// The evaluator's operators under both NULL rule sets: logic, comparisons,
// arithmetic by operand kinds, dates, times, intervals and concatenation.
#include <gtest/gtest.h>

#include "tests/exec/casetable.h"
#include "tests/support/errors.h"

using namespace wyv;
using namespace wyvtest;

namespace {

using T = TExprTree;

// Rows hold a label, a tree or SQL text, the answer under standard NULL rules and the answer with
// NULL taken as content; nullptr in the last place means both rule sets agree. A deciding operand
// wins over NULL on either side: NULL AND False is FALSE and NULL OR True is TRUE under both sets.
// With NULL as content the side matters for AND: NULL AND True is TRUE, True AND NULL is FALSE, so
// its operands cannot simply be swapped.
TEST(EvaluatorOperators, Logic) {
  RunSqlCases({
      {"True AND True", u"TRUE", nullptr},
      {"False OR False", u"FALSE", nullptr},
      {"NOT True", u"FALSE", nullptr},
  });
  // Hand-built trees: an untyped NULL operand, which the validater refuses under standard NULL rules; the evaluator must
  // still answer for it.
  RunCases({
      {"NULL AND False", [](T& t) { return t.Binary(toAND, t.Null(), t.Bool(false), tBool); }, u"FALSE", nullptr},
      {"NULL AND True", [](T& t) { return t.Binary(toAND, t.Null(), t.Bool(true), tBool); }, u"NULL", u"TRUE"},
      {"True AND NULL", [](T& t) { return t.Binary(toAND, t.Bool(true), t.Null(), tBool); }, u"NULL", u"FALSE"},
      {"False AND NULL", [](T& t) { return t.Binary(toAND, t.Bool(false), t.Null(), tBool); }, u"FALSE", nullptr},
      {"NULL OR True", [](T& t) { return t.Binary(toOR, t.Null(), t.Bool(true), tBool); }, u"TRUE", nullptr},
      {"NULL OR False", [](T& t) { return t.Binary(toOR, t.Null(), t.Bool(false), tBool); }, u"NULL", u"FALSE"},
      {"False OR NULL", [](T& t) { return t.Binary(toOR, t.Bool(false), t.Null(), tBool); }, u"NULL", u"FALSE"},
      {"True OR NULL", [](T& t) { return t.Binary(toOR, t.Bool(true), t.Null(), tBool); }, u"TRUE", nullptr},
      {"NOT NULL", [](T& t) { return t.Unary(toNOT, t.Null(), tBool); }, u"NULL", u"TRUE"},
  });
}

TEST(EvaluatorOperators, LogicDoesNotEvaluateTheDecidedSide) {
  // A SmallInt constant of 40000 fails when bound: an error shows that the
  // right side was evaluated.
  TExprTree t;
  TWYVExprToken* bad = t.Const(tSmall, u"40000");  // does not fit SmallInt
  // False settles AND, so the comparison holding the bad constant must not even be bound. If the
  // evaluator prepared both operands first, the answer would be an error text instead of FALSE.
  TWYVExprToken* andTree = t.Binary(toAND, t.Bool(false), t.Binary(toEQ, bad, t.Int(u"1"), tBool), tBool);
  EXPECT_EQ(EvaluateToText(andTree, true), u"FALSE");
  TExprTree u;
  // The mirror case: True settles OR. It gets a tree of its own, so nothing bound or failed in the
  // first one can influence it.
  TWYVExprToken* orTree =
      u.Binary(toOR, u.Bool(true), u.Binary(toEQ, u.Const(tSmall, u"40000"), u.Int(u"1"), tBool), tBool);
  EXPECT_EQ(EvaluateToText(orTree, true), u"TRUE");
  // And the right side is evaluated when the left does not decide.
  TExprTree v;
  // This is the control for the two cases above: True leaves AND undecided, 40000 is bound,
  // exceeds the SmallInt maximum of 32767 and gives #1011. Without it, a constant that never
  // failed would let the short-circuit checks pass for nothing.
  TWYVExprToken* evaluated =
      v.Binary(toAND, v.Bool(true), v.Binary(toEQ, v.Const(tSmall, u"40000"), v.Int(u"1"), tBool), tBool);
  EXPECT_EQ(EvaluateToText(evaluated, true), u"#1011");
}

// Under standard rules a comparison with a NULL operand gives NULL. With NULL as content it gives
// a Boolean: NULL equals NULL, differs from 1 and lies below 1. Columns here are never given a
// value and so stand for NULL; they must answer as the literal does, also when the NULL is on the
// right, as in 1 > NULL.
TEST(EvaluatorOperators, Comparisons) {
  RunSqlCases({
      {"-5 < 3", u"TRUE", nullptr},
      {"2 = 2", u"TRUE", nullptr},
      {"2 <> 3", u"TRUE", nullptr},
      {"2 >= 3", u"FALSE", nullptr},
      {"3 > 2", u"TRUE", nullptr},
      {"3 <= 3", u"TRUE", nullptr},
      {"2 < 2.5", u"TRUE", nullptr},
      {"'abc' = 'ABC'", u"FALSE", nullptr},
  });
  // Hand-built trees: untyped NULL operands, NULL columns, row values with a NULL member, and flags (ignoring case, a
  // compared length) that no bare expression sets.
  RunCases({
      {"NULL = NULL", [](T& t) { return t.Binary(toEQ, t.Null(), t.Null(), tBool); }, u"NULL", u"TRUE"},
      {"NULL = 1", [](T& t) { return t.Binary(toEQ, t.Null(), t.Int(u"1"), tBool); }, u"NULL", u"FALSE"},
      {"NULL < 1", [](T& t) { return t.Binary(toLT, t.Null(), t.Int(u"1"), tBool); }, u"NULL", u"TRUE"},
      {"NULL Integer column < 1", [](T& t) { return t.Binary(toLT, t.Column(tInt), t.Int(u"1"), tBool); }, u"NULL",
       u"TRUE"},
      {"1 > NULL Integer column", [](T& t) { return t.Binary(toGT, t.Int(u"1"), t.Column(tInt), tBool); }, u"NULL",
       u"TRUE"},
      {"NULL Integer columns equal", [](T& t) { return t.Binary(toEQ, t.Column(tInt), t.Column(tInt), tBool); },
       u"NULL", u"TRUE"},
      {"'abc' = 'ABC' ignoring case",
       [](T& t) {
         TWYVExprToken* left = t.Str(u"abc");
         // The flag is set on the left operand alone, and that is enough for the whole comparison;
         // the right operand keeps its default. Without the flag the same texts compare as
         // different, as the SQL case above expects.
         left->SetIgnoreCase(true);
         return t.Binary(toEQ, left, t.Str(u"ABC"), tBool);
       },
       u"TRUE", nullptr},
      {"'ab ' = 'ab' (trailing blanks)", [](T& t) { return t.Binary(toEQ, t.Str(u"ab "), t.Str(u"ab"), tBool); },
       u"TRUE", nullptr},
      {"'abcd' = 'abxx' on two characters",
       [](T& t) {
         TWYVExprToken* eq = t.Binary(toEQ, t.Str(u"abcd"), t.Str(u"abxx"), tBool);
         // The length belongs to the comparison token, not to an operand. With 2, "ab" is compared
         // with "ab" and the differing rests "cd" and "xx" are left out, so the answer is TRUE.
         eq->SetPartialLength(2);
         return eq;
       },
       u"TRUE", nullptr},
      {"row with a NULL = row",
       [](T& t) {
         // The first members are equal (1 and 1), so they do not decide the comparison and the
         // answer hangs on NULL against 2. That is unknown under standard rules, hence NULL for
         // the whole row.
         return t.Binary(toEQ, t.Row({t.Int(u"1"), t.Null()}), t.Row({t.Int(u"1"), t.Int(u"2")}), tBool);
       },
       u"NULL", u"TRUE"},
  });
}

// The token's result type chooses the arithmetic: 7 / 2 is 3 as Integer but 3.5 as Float, and
// 2147483647 + 1 fits when the result is BigInt although both operands are Integer. With NULL as
// content, NULL counts as 0 in +, - and MOD (0 MOD 2 is 0), yet negating NULL stays NULL under
// both rule sets.
TEST(EvaluatorOperators, IntegerArithmetic) {
  // A zero divisor gives NULL, not an error, for / and MOD alike. The remainder takes the sign of
  // the dividend: 7 MOD -2 is 1, because 7 = -3 * -2 + 1.
  RunSqlCases({
      {"6 * 7", u"42", nullptr},
      {"7 / 0", u"NULL", nullptr},
      {"-7 MOD 2", u"-1", nullptr},
      {"7 MOD -2", u"1", nullptr},
      {"7 MOD 0", u"NULL", nullptr},
      {"-(5)", u"-5", nullptr},
  });
  // Hand-built trees: untyped NULL operands, operands and results of the types named in the label.
  RunCases({
      {"NULL + 1", [](T& t) { return t.Binary(toADD, t.Null(), t.Int(u"1"), tInt); }, u"NULL", u"1"},
      {"1 - NULL", [](T& t) { return t.Binary(toSUB, t.Int(u"1"), t.Null(), tInt); }, u"NULL", u"1"},
      {"7 / 2 as Integer", [](T& t) { return t.Binary(toDIV, t.Int(u"7"), t.Int(u"2"), tInt); }, u"3", nullptr},
      {"7 / 2 as Float", [](T& t) { return t.Binary(toDIV, t.Int(u"7"), t.Int(u"2"), tFloat); }, u"3.5", nullptr},
      {"SmallInt + Integer", [](T& t) { return t.Binary(toADD, t.Const(tSmall, u"-3"), t.Int(u"10"), tInt); }, u"7",
       nullptr},
      {"BigInt * Integer",
       [](T& t) { return t.Binary(toMUL, t.Big(u"3000000000"), t.Int(u"3"), tBig); }, u"9000000000", nullptr},
      {"Integer + Integer into BigInt",
       [](T& t) { return t.Binary(toADD, t.Int(u"2147483647"), t.Int(u"1"), tBig); }, u"2147483648", nullptr},
      {"NULL MOD 2", [](T& t) { return t.Binary(toMOD, t.Null(), t.Int(u"2"), tInt); }, u"NULL", u"0"},
      {"-(NULL)", [](T& t) { return t.Unary(toNEGATE, t.Null(), tInt); }, u"NULL", nullptr},
  });
}

// Decimal results keep four fraction digits and round ties to the even last digit. 0.0001 / 2 is
// half a unit and goes to 0, while 0.0003 / 2 is one and a half units and goes to 0.0002. Rounding
// ties upwards would break the first, and truncating would break 2 / 3 = 0.6667. Mixing Decimal
// with Float is tested with a Float result, and a zero divisor gives NULL as it does for integers.
TEST(EvaluatorOperators, FloatAndDecimalArithmetic) {
  RunSqlCases({
      {"1.5 / 0.0", u"NULL", nullptr},
      {"-(1.25)", u"-1.25", nullptr},
  });
  // Hand-built trees: Float and Decimal(?, 4) constants as labelled, which the parser would type otherwise.
  RunCases({
      {"1.5 + 2 (Float)", [](T& t) { return t.Binary(toADD, t.Flt(u"1.5"), t.Int(u"2"), tFloat); }, u"3.5", nullptr},
      {"1 / 4.0 (Float)", [](T& t) { return t.Binary(toDIV, t.Int(u"1"), t.Flt(u"4"), tFloat); }, u"0.25", nullptr},
      {"1.0000 / 3", [](T& t) { return t.Binary(toDIV, t.Dec(u"1.0000"), t.Int(u"3"), tDec); }, u"0.3333", nullptr},
      {"2.0000 / 3", [](T& t) { return t.Binary(toDIV, t.Dec(u"2"), t.Int(u"3"), tDec); }, u"0.6667", nullptr},
      {"1 / 3.0000", [](T& t) { return t.Binary(toDIV, t.Int(u"1"), t.Dec(u"3"), tDec); }, u"0.3333", nullptr},
      {"0.0001 / 2 (tie to even)", [](T& t) { return t.Binary(toDIV, t.Dec(u"0.0001"), t.Int(u"2"), tDec); },
       u"0", nullptr},
      {"0.0003 / 2 (tie to even)", [](T& t) { return t.Binary(toDIV, t.Dec(u"0.0003"), t.Int(u"2"), tDec); },
       u"0.0002", nullptr},
      {"1.5 * 1.5 (Decimal)", [](T& t) { return t.Binary(toMUL, t.Dec(u"1.5"), t.Dec(u"1.5"), tDec); }, u"2.25",
       nullptr},
      {"0.0001 * 0.5 (tie to even)", [](T& t) { return t.Binary(toMUL, t.Dec(u"0.0001"), t.Dec(u"0.5"), tDec); },
       u"0", nullptr},
      {"10 / 4.0000 (Decimal)", [](T& t) { return t.Binary(toDIV, t.Dec(u"10"), t.Dec(u"4"), tDec); }, u"2.5",
       nullptr},
      {"2.5 - 3 (Decimal)", [](T& t) { return t.Binary(toSUB, t.Dec(u"2.5"), t.Int(u"3"), tDec); }, u"-0.5",
       nullptr},
      {"3 - 2.5 (Decimal)", [](T& t) { return t.Binary(toSUB, t.Int(u"3"), t.Dec(u"2.5"), tDec); }, u"0.5", nullptr},
      {"1.5 / 0 (Decimal)", [](T& t) { return t.Binary(toDIV, t.Dec(u"1.5"), t.Int(u"0"), tDec); }, u"NULL",
       nullptr},
      {"2.5 (Decimal) * 2.0 (Float)", [](T& t) { return t.Binary(toMUL, t.Dec(u"2.5"), t.Flt(u"2"), tFloat); },
       u"5", nullptr},
      {"1.0 (Float) - 0.25 (Decimal)", [](T& t) { return t.Binary(toSUB, t.Flt(u"1"), t.Dec(u"0.25"), tFloat); },
       u"0.75", nullptr},
  });
}

// Adding months keeps the day where it can and otherwise takes the month's last day: 2024-01-31
// plus one month would be February 31 and becomes 2024-02-29. Dividing an interval truncates (7
// days / 2 is 3), but dividing it by zero raises an error, unlike the numeric division that gives
// NULL. The last case shows the day numbering: 0 minus the day number of 2020-01-01 is -737425.
TEST(EvaluatorOperators, DatesTimesAndIntervals) {
  // Hand-built trees: date, time, timestamp and interval constants named in the label.
  RunCases({
      {"date + 1 month (day clamped)",
       [](T& t) { return t.Binary(toADD, t.Const(tDate, u"2024-01-31"), t.Const(tMonths, u"1"), tDate); },
       u"2024-02-29", nullptr},
      {"1 month + date",
       [](T& t) { return t.Binary(toADD, t.Const(tMonths, u"1"), t.Const(tDate, u"2024-01-31"), tDate); },
       u"2024-02-29", nullptr},
      {"date - 2 months",
       [](T& t) { return t.Binary(toSUB, t.Const(tDate, u"2024-03-15"), t.Const(tMonths, u"2"), tDate); },
       u"2024-01-15", nullptr},
      {"date + 2 days is a timestamp",
       [](T& t) { return t.Binary(toADD, t.Const(tDate, u"2024-02-28"), t.Const(tDays, u"2"), tStamp); },
       u"2024-03-01 00:00", nullptr},
      {"date - date in days",
       [](T& t) { return t.Binary(toSUB, t.Const(tDate, u"2024-03-01"), t.Const(tDate, u"2024-02-01"), tDays); },
       u"29", nullptr},
      {"time + 90 minutes",
       [](T& t) {
         // The interval's subtype gives the unit of its number, so 90 means minutes here and 10:00
         // moves to 11:30.
         return t.Binary(toADD, t.Const(tTime, u"10:00"), t.Const(TType{tcDayTimeInterval, subMinute}, u"90"), tTime);
       },
       u"11:30", nullptr},
      {"time - time",
       [](T& t) {
         // The unit of the difference comes from the result type, not from the operands: the hour
         // and a half between the two times is counted as 90 minutes.
         return t.Binary(toSUB, t.Const(tTime, u"11:30"), t.Const(tTime, u"10:00"),
                         TType{tcDayTimeInterval, subMinute});
       },
       u"90", nullptr},
      {"timestamp - timestamp",
       [](T& t) {
         // Here the result type asks for hours, so half a day reads 12.
         return t.Binary(toSUB, t.Const(tStamp, u"2024-01-02 00:00"), t.Const(tStamp, u"2024-01-01 12:00"),
                         TType{tcDayTimeInterval, subHour});
       },
       u"12", nullptr},
      {"months + months", [](T& t) { return t.Binary(toADD, t.Const(tMonths, u"5"), t.Const(tMonths, u"7"), tMonths); },
       u"12", nullptr},
      {"days * 3", [](T& t) { return t.Binary(toMUL, t.Const(tDays, u"2"), t.Int(u"3"), tDays); }, u"6", nullptr},
      {"days / 2", [](T& t) { return t.Binary(toDIV, t.Const(tDays, u"7"), t.Int(u"2"), tDays); }, u"3", nullptr},
      {"days / 0 is the interval division's error",
       [](T& t) { return t.Binary(toDIV, t.Const(tDays, u"7"), t.Int(u"0"), tDays); }, u"#9999", nullptr},
      {"months MOD months", [](T& t) { return t.Binary(toMOD, t.Const(tMonths, u"7"), t.Const(tMonths, u"5"), tMonths); },
       u"2", nullptr},
      {"-(3 days)", [](T& t) { return t.Unary(toNEGATE, t.Const(tDays, u"3"), tDays); }, u"-3", nullptr},
      {"year-month date difference ignores days",
       [](T& t) {
         // Whole calendar months are subtracted, March minus February, giving 1; days 31 and 1
         // play no part, although the dates lie almost two months apart.
         return t.Binary(toSUBINTERVAL, t.Const(tDate, u"2020-03-31"), t.Const(tDate, u"2020-02-01"), tMonths);
       },
       u"1", nullptr},
      {"day-time date difference",
       [](T& t) {
         // The same dates as above with a day result: 28 days from February 1 to the end of the
         // leap-year February, plus 31 in March, give 59. The result type alone switches between
         // the two ways of counting.
         return t.Binary(toSUBINTERVAL, t.Const(tDate, u"2020-03-31"), t.Const(tDate, u"2020-02-01"), tDays);
       },
       u"59", nullptr},
      {"timestamp - date in months",
       [](T& t) {
         // November to January counts as 2 months although 32 days lie between the dates. The time
         // of day and the mix of a timestamp with a date do not change the count.
         return t.Binary(toSUBINTERVAL, t.Const(tStamp, u"2021-01-01 10:00"), t.Const(tDate, u"2020-11-30"), tMonths);
       },
       u"2", nullptr},
      // Without the NULL rules the NULL literal is day 0.
      {"NULL date - date", [](T& t) { return t.Binary(toSUB, t.Null(), t.Const(tDate, u"2020-01-01"), tDays); },
       u"NULL", u"-737425"}
  });
}

// Concatenation shares the operator toADD with numeric addition, so the types have to select it.
// Two empty texts give an empty text, not NULL. With NULL as content a NULL operand adds nothing,
// and byte values are joined byte by byte: 0A0B and FF give 0A0BFF.
TEST(EvaluatorOperators, Concatenation) {
  RunSqlCases({
      {"'ab' + 'cd'", u"abcd", nullptr},
      {"'' + ''", u"", nullptr},
  });
  // Hand-built trees: an untyped NULL operand, and CLOB and bytes constants named in the label.
  RunCases({
      {"'ab' + NULL", [](T& t) { return t.Binary(toADD, t.Str(u"ab"), t.Null(), tText); }, u"NULL", u"ab"},
      {"CLOB + text", [](T& t) { return t.Binary(toADD, t.Const(tClob, u"xy"), t.Str(u"z"), tClob); }, u"xyz",
       nullptr},
      {"bytes + bytes", [](T& t) { return t.Binary(toADD, t.Const(tBytes, u"0A0B"), t.Const(tBytes, u"FF"), tBytes); },
       u"0A0BFF", nullptr},
  });
}

// An evaluator of the ANSI character set keeps its texts as 8-bit text; the
// text operations read them through their text form.
TEST(EvaluatorOperators, AnsiTexts) {
  TExprTree t;
  TWYVExprToken* concat = t.Binary(toADD, t.Str(u"ab\u00e9"), t.Str(u"cd"), tText);
  // The underscore has to match the accented letter as a single character, then "c" matches and
  // "%" takes the "d". The LIKE has the concatenation as its operand, so evaluating the LIKE fills
  // both values checked below.
  TWYVExprToken* like = t.Pred(toLIKE, {concat, t.Str(u"ab_c%")});
  TWYVExprEvaluator evaluator(csAnsi, true);
  evaluator.Evaluate(like);
  EXPECT_EQ(Show(*concat->Value()), u"ab\u00e9cd");
  EXPECT_EQ(Show(*like->Value()), u"TRUE");
  // The reset comes after the checks because it drops the values held by the tokens.
  evaluator.Reset(like);
}

TEST(EvaluatorOperators, ValuesAreReusedBetweenEvaluations) {
  // A column changes between rows; the constant is converted once and the
  // result container is the same object each time.
  TExprTree t;
  TWYVExprToken* column = t.Column(tInt);
  TWYVExprToken* root = t.Binary(toMUL, column, t.Int(u"3"), tInt);
  TWYVExprEvaluator evaluator(csUnicode, true);
  evaluator.Initialize(root);
  SetValue(evaluator, column, u"2");
  evaluator.Evaluate(root);
  // The pointer is borrowed from the token and kept to check identity after the next evaluation;
  // it must not be used once the tree is reset.
  TWYVValue* first = root->Value();
  EXPECT_EQ(Show(*first), u"6");
  // The column's value is written in place rather than replaced, as a new row would do it. The
  // second result, 5 * 3 = 15, must land in the container that held 6.
  column->Value()->AsInteger(5);
  evaluator.Evaluate(root);
  EXPECT_EQ(root->Value(), first);
  EXPECT_EQ(Show(*root->Value()), u"15");
  // The NULL has to overwrite the 15 of the previous row; a container that is reused would
  // otherwise show a stale result.
  column->Value()->SetNull(true);
  evaluator.Evaluate(root);
  EXPECT_EQ(Show(*root->Value()), u"NULL");
  // Resetting the root reaches its operands too: the column's value, set from outside through
  // SetValue, is gone as well and has to be set again before another evaluation.
  evaluator.Reset(root);
  EXPECT_EQ(root->Value(), nullptr);
  EXPECT_EQ(column->Value(), nullptr);
}

TEST(EvaluatorOperators, AConstantThatDoesNotFitFailsAtEveryEvaluation) {
  TExprTree t;
  TWYVExprToken* root = t.Binary(toADD, t.Const(tSmall, u"70000"), t.Int(u"1"), tInt);
  TWYVExprEvaluator evaluator(csUnicode, true);
  EXPECT_EQ(ErrorCodeOf([&] { evaluator.Evaluate(root); }), 1011);
  // The second call uses the same tree and evaluator on purpose. A failed binding must not leave
  // the constant marked as ready, or this evaluation would go on with an unusable value: 70000 cut
  // to 16 bits is 4464, and the sum would quietly be 4465.
  EXPECT_EQ(ErrorCodeOf([&] { evaluator.Evaluate(root); }), 1011);
}

}  // namespace
