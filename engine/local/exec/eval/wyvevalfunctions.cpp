// TWYVExprEvaluator: the built-in functions computed from their arguments
// (numbers, texts, dates, conditions and the running aggregate steps).
// Guarded functions give NULL where the computation fails; the others refuse
// a result that overflows or leaves its domain with error 1011.
#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/foundation/text/wyvcollation.h"
#include "engine/foundation/values/wyvcurrency.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/values/wyvdatetime.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/values/wyvmath.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/values/wyvvalue.h"
#include "engine/foundation/values/wyvvaluetext.h"
#include "engine/local/exec/eval/wyvevalnumeric.h"
#include "engine/local/exec/eval/wyvexprevaluator.h"
#include "engine/sql/wyvexprtoken.h"

namespace wyv {

namespace {

// The longest text or byte string a value container can hold (its stream
// keeps a 4-byte count and two bytes per character within 2 GiB).
constexpr int64_t MaxResultTextLength = (int64_t(INT32_MAX) - 4) / 2;


// Saturates instead of wrapping, so a huge count keeps its meaning when it is narrowed: 4294967298
// becomes 2147483647, where a plain cast would give 2.
int32_t ClampToInt32(int64_t Value) {
  return int32_t(std::clamp<int64_t>(Value, INT32_MIN, INT32_MAX));
}

// The content of an argument whose NULL is not tested: 0 for no type.
int64_t CountOf(TWYVValue& Value) { return Value.DataType() == tcNone ? 0 : Value.AsLargeInt(); }

}  // namespace

// Refuses a text of more than 1073741821 characters, which is (2147483647 - 4) / 2. The callers go
// on as though the length fits, so RaiseOutOfRange must not return. Functions whose result can
// outgrow their arguments call this with the computed length before they build the text, and Int64
// holds sums of lengths that 32 bits could not.
void TWYVExprEvaluator::CheckTextLength(TWYVExprToken& Token, int64_t Length) {
  if (Length > MaxResultTextLength) RaiseOutOfRange(Token, LargeIntToString(Length) + u" characters");
}

// Checks the finished text once more, so functions that can only shorten their argument, such as
// LEFT or SUBSTRING, need no length test of their own.
void TWYVExprEvaluator::SetTextResult(TWYVExprToken& Token, std::u16string_view Text) {
  CheckTextLength(Token, int64_t(Text.size()));
  Token.Value()->AsString(Text);
}

// ---- Numbers ------------------------------------------------------------------------

void TWYVExprEvaluator::FuncMath(TWYVExprToken& Token) {
  TWYVValue& value = Argument(Token, 0);
  // The NULL rule that many functions here share: with Std() on, a NULL argument makes the result
  // NULL; with it off, the argument's content is computed, and a value without a type counts as
  // 0.0, whose cosine is 1.
  if (Std() && value.GetNull()) return SetNullResult(Token);
  const double x = value.DataType() == tcNone ? 0.0 : value.AsDouble();
  double r;
  bool guarded = false;
  switch (Token.TokenOperator()) {
    case toACOS: r = ArcCosine(x), guarded = true; break;
    case toASIN: r = ArcSine(x), guarded = true; break;
    case toATAN: r = std::atan(x); break;
    case toCOS: r = std::cos(x); break;
    case toSIN: r = std::sin(x); break;
    case toTAN: r = Tangent(x); break;
    case toCOT: r = Cotangent(x), guarded = true; break;
    case toEXP: r = std::exp(x), guarded = true; break;
    case toLOG: r = std::log(x), guarded = true; break;
    case toLOG10: r = Log10(x), guarded = true; break;
    // Unlike the logarithms, SQRT is not guarded: the NaN of a negative argument raises the error,
    // while LOG of 0, which is minus infinity, gives NULL.
    case toSQRT: r = std::sqrt(x); break;
    case toDEGREES: r = RadiansToDegrees(x); break;
    // Any operator without a case of its own lands here, so a new one routed to this method needs
    // its case or it is computed as a conversion to radians.
    default: r = DegreesToRadians(x); break;
  }
  // The run-time reports a domain error or an overflow as a result that is
  // not finite: a guarded function gives NULL, any other refuses it.
  if (FloatResultFailed(r, x)) {
    if (guarded) return SetNullResult(Token);
    RaiseOutOfRange(Token, FloatToCanonicalString(r));
  }
  Token.Value()->AsDouble(r);
}

// Works in the argument's own kind instead of going through Double, which would lose digits of a
// large BigInt. The lowest value of an exact kind has no positive counterpart, so the negation is
// done in a wider type and then tested: -9223372036854775808 becomes 9223372036854775808, which
// does not fit Int64 and is refused.
void TWYVExprEvaluator::FuncAbs(TWYVExprToken& Token) {
  TWYVValue& value = Argument(Token, 0);
  if (Std() && value.GetNull()) return SetNullResult(Token);
  TWYVValue& result = *Token.Value();
  switch (KindOf(value)) {
    case TValueKind::SmallInt:
    case TValueKind::Integer:
    case TValueKind::BigInt: {
      const Int128 a = value.AsLargeInt();
      const Int128 r = a < 0 ? -a : a;
      if (!FitsInt64(r)) RaiseOutOfRange(Token, Int128ToString(r));
      result.AsLargeInt(int64_t(r));
      return;
    }
    // Clearing the sign of a Double cannot overflow, so this kind needs no range test.
    case TValueKind::Float: result.AsDouble(std::fabs(value.AsDouble())); return;
    case TValueKind::Decimal: {
      // The scaled integer behind the Decimal is negated directly, so no digit is rounded.
      const Int128 a = value.AsCurrency().Raw;
      const Int128 r = a < 0 ? -a : a;
      if (!FitsInt64(r)) RaiseOutOfRange(Token, RawDecimalToString(r));
      result.AsCurrency(Currency::FromRaw(int64_t(r)));
      return;
    }
    case TValueKind::YearMonth: {
      // Widened before std::abs, because the absolute value of -2147483648 is undefined in 32
      // bits; here it becomes 2147483648 and the next test refuses it.
      const int64_t months = std::abs(int64_t(value.GetIntegerValue()));
      if (!FitsInt32(months)) RaiseOutOfRange(Token, LargeIntToString(months));
      result.SetYearMonthInterval(int32_t(months), value.SubType());
      return;
    }
    case TValueKind::DayTime: {
      const Int128 a = value.GetLargeIntValue();
      const Int128 r = a < 0 ? -a : a;
      if (!FitsInt64(r)) RaiseOutOfRange(Token, Int128ToString(r));
      result.SetDayTimeInterval(int64_t(r), value.SubType());
      return;
    }
    default: return;
  }
}

void TWYVExprEvaluator::FuncAtan2(TWYVExprToken& Token) {
  // Argument 0 is the ordinate and argument 1 the abscissa, and ArcTangent2 takes them in that
  // order. Under Std() a NULL in either one makes the result NULL.
  TWYVValue& y = Argument(Token, 0);
  TWYVValue& x = Argument(Token, 1);
  if (Std() && (y.GetNull() || x.GetNull())) return SetNullResult(Token);
  const double a = y.DataType() == tcNone ? 0.0 : y.AsDouble();
  const double b = x.DataType() == tcNone ? 0.0 : x.AsDouble();
  Token.Value()->AsDouble(ArcTangent2(a, b));
}

void TWYVExprEvaluator::FuncPower(TWYVExprToken& Token) {
  TWYVValue& base = Argument(Token, 0);
  TWYVValue& exponent = Argument(Token, 1);
  if (Std() && (base.GetNull() || exponent.GetNull())) return SetNullResult(Token);
  const double a = base.DataType() == tcNone ? 0.0 : base.AsDouble();
  const double b = exponent.DataType() == tcNone ? 0.0 : exponent.AsDouble();
  const double r = Power(a, b);
  // POWER is not guarded: 10 to the power 400 has no finite Double and raises the error instead of
  // giving NULL.
  if (FloatResultFailed(r, a, b)) RaiseOutOfRange(Token, FloatToCanonicalString(r));
  Token.Value()->AsDouble(r);
}

void TWYVExprEvaluator::FuncPi(TWYVExprToken& Token) { Token.Value()->AsDouble(3.141592653589793); }

void TWYVExprEvaluator::FuncCeilingFloor(TWYVExprToken& Token) {
  TWYVValue& value = Argument(Token, 0);
  if (Std() && value.GetNull()) return SetNullResult(Token);
  const double x = value.DataType() == tcNone ? 0.0 : value.AsDouble();
  // Serves the range test and the error text only; the stored integer is computed from x again.
  // The test has to come first, because converting a Double outside Int64 is undefined. For -2.5
  // CEILING gives -2 and FLOOR gives -3.
  const double r = Token.TokenOperator() == toCEILING ? std::ceil(x) : std::floor(x);
  // 2^63 is the first double beyond Int64; NaN fails both tests.
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0))
    RaiseOutOfRange(Token, FloatToCanonicalString(r));
  Token.Value()->AsLargeInt(Token.TokenOperator() == toCEILING ? CeilingToLargeInt(x) : FloorToLargeInt(x));
}

void TWYVExprEvaluator::FuncSign(TWYVExprToken& Token) {
  TWYVValue& value = Argument(Token, 0);
  if (Std() && value.GetNull()) return SetNullResult(Token);
  // Double may round a large BigInt, but never to zero or across it, so the sign survives the
  // conversion.
  const double x = value.DataType() == tcNone ? 0.0 : value.AsDouble();
  int32_t sign;
  if (x > 0)
    sign = 1;
  else if (x == 0)
    sign = 0;
  else
    sign = -1;  // below 0, or not a number
  Token.Value()->AsInteger(sign);
}

void TWYVExprEvaluator::FuncRand(TWYVExprToken& Token) {
  // A limit counts only when it is the single argument; otherwise, or when the limit is NULL, the
  // method falls through to the fraction at the end.
  TWYVExprToken* limitToken = Token.NumArguments() == 1 ? Token.OptionalArgument(0) : nullptr;
  if (limitToken != nullptr) {
    TWYVValue& limit = Operand(limitToken);
    if (!limit.GetNull()) {
      const int64_t n = CountOf(limit);
      double r = 0;
      // The distribution needs an upper bound that is not below the lower one, so a limit of 1 or
      // less skips the draw and gives 0. A limit of 10 gives whole numbers from 0 to 9. Each draw
      // advances FRandom, so it changes what later draws return.
      if (n > 1) r = double(std::uniform_int_distribution<int64_t>(0, n - 1)(FRandom));
      Token.Value()->AsDouble(r);
      return;
    }
  }
  // The range includes 0.0 and excludes 1.0.
  Token.Value()->AsDouble(std::uniform_real_distribution<double>(0.0, 1.0)(FRandom));
}

void TWYVExprEvaluator::FuncRoundTruncate(TWYVExprToken& Token) {
  TWYVValue& value = Argument(Token, 0);
  if (Std() && value.GetNull()) return SetNullResult(Token);
  int32_t places = 0;
  // Without a second argument the value is rounded or cut to a whole number. The count is clamped
  // rather than cast, so an oversized one stays oversized instead of wrapping to a small number of
  // places.
  if (TWYVExprToken* placesToken = Token.OptionalArgument(1); placesToken != nullptr)
    places = ClampToInt32(CountOf(Operand(placesToken)));
  const bool round = Token.TokenOperator() == toROUND;
  switch (KindOf(value)) {
    case TValueKind::SmallInt:
    case TValueKind::Integer:
    // Whole numbers are copied whatever the places say, negative ones included: ROUND(1234, -2)
    // stays 1234.
    case TValueKind::BigInt: Token.Value()->Assign(value); return;
    case TValueKind::Float: {
      const double x = value.AsDouble();
      const double r = round ? RoundFloat(places, x) : TruncateFloat(places, x);
      if (FloatResultFailed(r, x)) RaiseOutOfRange(Token, FloatToCanonicalString(r));
      Token.Value()->AsDouble(r);
      return;
    }
    case TValueKind::Decimal: {
      const Currency c = value.AsCurrency();
      Token.Value()->AsCurrency(round ? RoundDecimal(places, c) : TruncateDecimal(places, c));
      return;
    }
    default: return;
  }
}

// ---- Aggregate steps computed here ----------------------------------------------------

// AVG and STDDEV read the companions the aggregation fills, which follow
// the argument as written (argument 0, the value of the last row only).
void TWYVExprEvaluator::FuncAvg(TWYVExprToken& Token) {
  TWYVValue& sum = Argument(Token, 1);
  TWYVValue& countValue = Argument(Token, 2);
  if (Std() && sum.GetNull()) return SetNullResult(Token);
  const int64_t count = CountOf(countValue);
  TWYVValue& result = *Token.Value();
  switch (KindOf(sum)) {
    case TValueKind::SmallInt:
    case TValueKind::Integer:
    case TValueKind::BigInt: {
      // Answered before the division below, which a count of zero would make undefined; the other
      // kinds test the count in their own expressions.
      if (count == 0) return result.AsLargeInt(0);
      // The integer average is cut toward zero, not rounded: 7 over 2 rows gives 3, and -7 gives
      // -3.
      const Int128 r = Int128(sum.AsLargeInt()) / count;
      if (!FitsInt64(r)) RaiseOutOfRange(Token, Int128ToString(r));
      return result.AsLargeInt(int64_t(r));
    }
    case TValueKind::YearMonth: {
      // Months are divided as whole numbers and cut as well: 25 months over 2 rows give 12.
      const int64_t r = count == 0 ? 0 : int64_t(sum.GetIntegerValue()) / count;
      if (!FitsInt32(r)) RaiseOutOfRange(Token, LargeIntToString(r));
      return result.SetYearMonthInterval(int32_t(r), sum.SubType());
    }
    case TValueKind::DayTime: {
      const Int128 r = count == 0 ? 0 : Int128(sum.GetLargeIntValue()) / count;
      if (!FitsInt64(r)) RaiseOutOfRange(Token, Int128ToString(r));
      return result.SetDayTimeInterval(int64_t(r), sum.SubType());
    }
    case TValueKind::Float: return result.AsDouble(count == 0 ? 0.0 : sum.AsDouble() / double(count));
    case TValueKind::Decimal: {
      // Decimals, unlike the integers, are rounded, with halves going to the even neighbour. In
      // scaled units a sum of 25 over 2 rows gives 12, and 35 over 2 rows gives 18.
      const Int128 r = count == 0 ? 0 : DivideRoundEven(sum.AsCurrency().Raw, count);
      if (!FitsInt64(r)) RaiseOutOfRange(Token, RawDecimalToString(r));
      return result.AsCurrency(Currency::FromRaw(int64_t(r)));
    }
    default: return;
  }
}

// A RUNSUM that is a select item adds its SUM companion (argument 1), the
// group's sum; one inside a larger expression has none and adds its own
// argument.
void TWYVExprEvaluator::FuncRunSum(TWYVExprToken& Token) {
  TWYVValue& value = Argument(Token, Token.OptionalArgument(1) != nullptr ? 1 : 0);
  // A NULL leaves the total as it stands, whether or not Std() is on: the inputs 5, NULL, 7 give
  // 5, 5, 12.
  if (value.GetNull()) return;
  // The token's own value keeps the running total between evaluations; a
  // fresh container reads as zero.
  TWYVValue& total = *Token.Value();
  switch (KindOf(value)) {
    case TValueKind::SmallInt:
    case TValueKind::Integer:
    case TValueKind::BigInt: {
      // Added in 128 bits and tested before the total is written, so a refused step leaves the
      // previous total in place. The other kinds keep the same order.
      const Int128 r = Int128(total.AsLargeInt()) + value.AsLargeInt();
      if (!FitsInt64(r)) RaiseOutOfRange(Token, Int128ToString(r));
      return total.AsLargeInt(int64_t(r));
    }
    case TValueKind::Float: {
      const double a = total.AsDouble(), b = value.AsDouble();
      if (FloatResultFailed(a + b, a, b)) RaiseOutOfRange(Token, FloatToCanonicalString(a + b));
      return total.AsDouble(a + b);
    }
    case TValueKind::Decimal: {
      const Int128 r = Int128(total.AsCurrency().Raw) + value.AsCurrency().Raw;
      if (!FitsInt64(r)) RaiseOutOfRange(Token, RawDecimalToString(r));
      return total.AsCurrency(Currency::FromRaw(int64_t(r)));
    }
    case TValueKind::YearMonth: {
      // On the first step the container may not be an interval yet and is read as a plain number.
      // The write below gives it the interval type, so later steps read the raw months.
      const int64_t current = total.DataType() == tcYearMonthInterval ? total.GetIntegerValue() : total.AsLargeInt();
      const int64_t r = current + value.GetIntegerValue();
      if (!FitsInt32(r)) RaiseOutOfRange(Token, LargeIntToString(r));
      return total.SetYearMonthInterval(int32_t(r), value.SubType());
    }
    case TValueKind::DayTime: {
      const int64_t current = total.DataType() == tcDayTimeInterval ? total.GetLargeIntValue() : total.AsLargeInt();
      const Int128 r = Int128(current) + value.GetLargeIntValue();
      if (!FitsInt64(r)) RaiseOutOfRange(Token, Int128ToString(r));
      return total.SetDayTimeInterval(int64_t(r), value.SubType());
    }
    default: return;
  }
}

// The sample standard deviation, from the sum s, the sum of squares q and the count n, as the root
// of (q - s * s / n) / (n - 1). For 1, 2 and 3 the sum is 6 and the squares add up to 14, so m is
// 12, the variance is 2 / 2 = 1 and the result is 1. No row or a single row gives 0.
void TWYVExprEvaluator::FuncStdDev(TWYVExprToken& Token) {
  TWYVValue& sum = Argument(Token, 1);
  TWYVValue& squares = Argument(Token, 2);
  TWYVValue& countValue = Argument(Token, 3);
  if (Std() && (sum.GetNull() || squares.GetNull())) return SetNullResult(Token);
  // The sum is squared in Double, so a large integer sum cannot wrap.
  const double s = sum.DataType() == tcNone ? 0.0 : sum.AsDouble();
  const double q = squares.DataType() == tcNone ? 0.0 : squares.AsDouble();
  const double n = double(CountOf(countValue));
  const double m = n == 0 ? 0.0 : s * s / n;
  double r = 0.0;
  if (n > 1) {
    // Rounding may leave a variance a hair below zero; it is zero.
    const double variance = (q - m) / (n - 1);
    r = variance > 0 ? std::sqrt(variance) : 0.0;
  }
  if (FloatResultFailed(r, s, q)) RaiseOutOfRange(Token, FloatToCanonicalString(r));
  Token.Value()->AsDouble(r);
}

// ---- Conditions ---------------------------------------------------------------------

void TWYVExprEvaluator::FuncCoalesce(TWYVExprToken& Token) {
  TWYVValue& result = *Token.Value();
  // Set beforehand, so the result is NULL when the loop ends without finding a value.
  result.SetNull(true);
  for (TWYVExprToken* argument : Token.ArgumentTokens()) {
    if (argument == nullptr) continue;
    // Arguments are evaluated one at a time and the first that is not NULL ends the loop, so a
    // failing expression behind it is never run.
    TWYVValue& value = Operand(argument);
    if (!value.GetNull()) return result.Assign(value);
  }
}

void TWYVExprEvaluator::FuncICase(TWYVExprToken& Token) {
  // Two parallel lists: the option at index i belongs to the result at index i. A missing option
  // is skipped without shifting the index, and only the result of the chosen option is evaluated.
  TWYVExprToken* options = Token.OptionalArgument(0);
  TWYVExprToken* results = Token.OptionalArgument(1);
  if (options == nullptr || results == nullptr) RaiseError(WYV_ERR_FOREIGN, SInvalidExpressionTree, {u"CASE"});
  for (int32_t i = 0; i < options->NumArguments(); ++i) {
    TWYVExprToken* option = options->OptionalArgument(i);
    if (option == nullptr) continue;
    // A toDEFAULT option is chosen without being evaluated, so options listed behind it are never
    // reached.
    if (option->TokenOperator() != toDEFAULT && !Truth(Operand(option))) continue;
    TWYVValue& chosen = Operand(results->OptionalArgument(i));
    if (Std() && chosen.GetNull()) return SetNullResult(Token);
    return Token.Value()->Assign(chosen);
  }
  // No option chosen and no ELSE: NULL rather than the previous row's value.
  SetNullResult(Token);
}

void TWYVExprEvaluator::FuncIfNull(TWYVExprToken& Token) {
  TWYVValue& value = Argument(Token, 0);
  // Only one of the two is evaluated. When the tested value is not NULL the result is argument 2,
  // not the tested value itself.
  Token.Value()->Assign(Argument(Token, value.GetNull() ? 1 : 2));
}

void TWYVExprEvaluator::FuncIif(TWYVExprToken& Token) {
  // The condition is settled first, so the branch not taken is never evaluated and cannot raise an
  // error.
  const bool condition = Truth(Argument(Token, 0));
  Token.Value()->Assign(Argument(Token, condition ? 1 : 2));
}

void TWYVExprEvaluator::FuncNullIf(TWYVExprToken& Token) {
  TWYVExprToken* first = Token.OptionalArgument(0);
  TWYVValue& a = Operand(first);
  TWYVValue& b = Argument(Token, 1);
  // NULLs are sorted out before the comparison, so a NULL never equals anything here and the first
  // operand is returned, even when it is the NULL one.
  if (!a.GetNull() && !b.GetNull() && CompareOperands(Token, *first, a, b) == 0) return SetNullResult(Token);
  Token.Value()->Assign(a);
}

void TWYVExprEvaluator::FuncExists(TWYVExprToken& Token) {
  // Evaluated for its effect alone: the returned value is dropped, and EvaluateExists sets the
  // answer afterwards, so this call has to stay first.
  Argument(Token, 0);
  EvaluateExists(Token);
}

// ---- Texts --------------------------------------------------------------------------

void TWYVExprEvaluator::FuncConcat(TWYVExprToken& Token) {
  TWYVValue& a = Argument(Token, 0);
  TWYVValue& b = Argument(Token, 1);
  if (Std() && (a.GetNull() || b.GetNull())) return SetNullResult(Token);
  // Both operands are evaluated by now, and each view gets its own scratch text, because a second
  // use of the same one could overwrite what the first view points into.
  const std::u16string_view left = TextOf(a, FScratch1);
  const std::u16string_view right = TextOf(b, FScratch2);
  CheckTextLength(Token, int64_t(left.size()) + int64_t(right.size()));
  // Joined in a third scratch text, since left and right may point into the other two and growing
  // either could move its characters.
  FScratch3.assign(left);
  FScratch3.append(right);
  Token.Value()->AsString(FScratch3);
}

void TWYVExprEvaluator::FuncLeftRight(TWYVExprToken& Token) {
  TWYVValue& text = Argument(Token, 0);
  if (Std() && text.GetNull()) return SetNullResult(Token);
  // The count is evaluated before the text is viewed, so a nested call cannot disturb FScratch1. A
  // negative count is taken as 0.
  const int64_t count = std::max<int64_t>(CountOf(Argument(Token, 1)), 0);
  const std::u16string_view t = TextOf(text, FScratch1);
  // Capped at the text's size, which keeps t.size() - n from wrapping below zero for RIGHT: a
  // count of 5 on a text of 3 characters takes all 3.
  const size_t n = size_t(std::min<int64_t>(count, int64_t(t.size())));
  SetTextResult(Token, Token.TokenOperator() == toLEFT ? t.substr(0, n) : t.substr(t.size() - n));
}

void TWYVExprEvaluator::FuncLength(TWYVExprToken& Token) {
  TWYVValue& value = Argument(Token, 0);
  // A NULL has length 0 here, whether or not Std() is on.
  Token.Value()->AsInteger(value.GetNull() ? 0 : value.GetLength());
}

void TWYVExprEvaluator::FuncLowerUpper(TWYVExprToken& Token) {
  TWYVExprToken* textToken = Token.OptionalArgument(0);
  TWYVValue& text = Operand(textToken);
  if (Std() && text.GetNull()) return SetNullResult(Token);
  const std::u16string_view t = TextOf(text, FScratch1);
  // The case rules come from the collation of the argument's token, not from that of the
  // function's own token.
  SetTextResult(Token, Token.TokenOperator() == toLOWER ? LowerCaseWithLocale(textToken->Collation(), t)
                                                         : UpperCaseWithLocale(textToken->Collation(), t));
}

void TWYVExprEvaluator::FuncOccursPos(TWYVExprToken& Token) {
  TWYVValue& sub = Argument(Token, 0);
  TWYVValue& text = Argument(Token, 1);
  // Only the searched text is tested. When it is NULL the answer is 0, even under Std().
  if (text.GetNull()) return Token.Value()->AsInteger(0);
  const std::u16string_view s = TextOf(sub, FScratch1);
  const std::u16string_view t = TextOf(text, FScratch2);
  Token.Value()->AsInteger(Token.TokenOperator() == toOCCURS ? CountOccurrences(s, t) : FindSubstring(s, t));
}

void TWYVExprEvaluator::FuncQuotedStr(TWYVExprToken& Token) {
  TWYVValue& text = Argument(Token, 0);
  char16_t quote = u'\'';
  if (TWYVExprToken* quoteToken = Token.OptionalArgument(1); quoteToken != nullptr) {
    // The first character is copied out at once, so the view into FScratch2 need not outlive this
    // block. A longer quote text is cut to that character, and an empty one leaves the apostrophe.
    const std::u16string_view q = TextOf(Operand(quoteToken), FScratch2);
    if (!q.empty()) quote = q[0];
  }
  if (Std() && text.GetNull()) return SetNullResult(Token);
  const std::u16string_view t = TextOf(text, FScratch1);
  // The bound allows for doubling every character plus the two enclosing quotes, so a text of more
  // than 536870909 characters is refused before anything is built, whatever it contains.
  CheckTextLength(Token, 2 * int64_t(t.size()) + 2);
  SetTextResult(Token, QuoteText(t, quote));
}

void TWYVExprEvaluator::FuncRepeat(TWYVExprToken& Token) {
  TWYVValue& text = Argument(Token, 0);
  if (Std() && text.GetNull()) return SetNullResult(Token);
  const int64_t count = std::max<int64_t>(CountOf(Argument(Token, 1)), 0);
  const std::u16string_view t = TextOf(text, FScratch1);
  // Has to precede the length test: an empty text has length 0 for any count and would pass it,
  // and the cast of a count above 2147483647 would then wrap.
  if (t.empty() || count == 0) return SetTextResult(Token, u"");
  // The length is computed before anything is allocated.
  const Int128 length = Int128(t.size()) * count;
  // The product is taken in 128 bits because it can exceed Int64. As the text has at least one
  // character here, a length within the limit also bounds the count, so the cast below loses
  // nothing.
  if (length > MaxResultTextLength) RaiseOutOfRange(Token, Int128ToString(length) + u" characters");
  SetTextResult(Token, RepeatText(t, int32_t(count)));
}

void TWYVExprEvaluator::FuncReplace(TWYVExprToken& Token) {
  TWYVValue& search = Argument(Token, 0);
  TWYVValue& replacement = Argument(Token, 1);
  TWYVValue& text = Argument(Token, 2);
  if (Std() && (search.GetNull() || replacement.GetNull() || text.GetNull())) return SetNullResult(Token);
  // Three views are alive together, so each has its own scratch text; all operands were evaluated
  // above.
  const std::u16string_view s = TextOf(search, FScratch1);
  const std::u16string_view r = TextOf(replacement, FScratch2);
  const std::u16string_view t = TextOf(text, FScratch3);
  // Only a longer replacement can make the text grow. Replacing X by YYY in aXbX gives 4 + 2 * (3
  // - 1) = 8 characters, known before ReplaceText allocates them.
  if (!s.empty() && r.size() > s.size()) {
    const int64_t grown = int64_t(t.size()) + int64_t(CountOccurrences(s, t)) * int64_t(r.size() - s.size());
    CheckTextLength(Token, grown);
  }
  SetTextResult(Token, ReplaceText(t, s, r, false));
}

void TWYVExprEvaluator::FuncSubstring(TWYVExprToken& Token) {
  TWYVValue& text = Argument(Token, 0);
  if (Std() && text.GetNull()) return SetNullResult(Token);
  // Every operand is evaluated before the text is viewed: a nested call may
  // reuse the scratch text the view points into.
  const int64_t start = std::max<int64_t>(CountOf(Argument(Token, 1)), 1);
  TWYVExprToken* lengthToken = Token.OptionalArgument(2);
  const int64_t given = lengthToken != nullptr ? CountOf(Operand(lengthToken)) : 0;
  const std::u16string_view t = TextOf(text, FScratch1);
  const int64_t size = int64_t(t.size());
  // Without a length the rest of the text is taken: for 6 characters and start 3 that is 6 - 3 + 1
  // = 4. A start beyond the end makes it negative, as a given length may be, and the next step
  // raises it to 0.
  int64_t length = lengthToken != nullptr ? given : size - start + 1;
  length = std::max<int64_t>(length, 0);
  // Leaves before substr, which throws when its position lies beyond the end of the text.
  if (start > size) return SetTextResult(Token, u"");
  // A length reaching past the end is cut to what remains: start 3 and length 10 on 6 characters
  // take 4.
  const int64_t n = std::min(length, size - start + 1);
  SetTextResult(Token, t.substr(size_t(start - 1), size_t(n)));
}

void TWYVExprEvaluator::FuncTrim(TWYVExprToken& Token) {
  TWYVValue& chars = Argument(Token, 0);
  TWYVValue& text = Argument(Token, 1);
  if (Std() && text.GetNull()) return SetNullResult(Token);
  const std::u16string_view c = TextOf(chars, FScratch1);
  const std::u16string_view t = TextOf(text, FScratch2);
  const int32_t op = Token.TokenOperator();
  // A single character goes to the character routines; any other set, an empty one included, goes
  // to the text routines below.
  if (c.size() == 1) {
    const char16_t ch = c[0];
    SetTextResult(Token, op == toTRIMBOTH      ? TrimChar(t, ch)
                         : op == toTRIMLEADING ? TrimLeadingChar(t, ch)
                                               : TrimTrailingChar(t, ch));
    return;
  }
  SetTextResult(Token, op == toTRIMBOTH      ? TrimText(t, c)
                       : op == toTRIMLEADING ? TrimLeadingText(t, c)
                                             : TrimTrailingText(t, c));
}

// ---- Dates and times ----------------------------------------------------------------

void TWYVExprEvaluator::FuncCurrent(TWYVExprToken& Token) {
  // The presence of one argument selects UTC; its value is not read.
  const bool utc = Token.NumArguments() == 1;
  switch (Token.TokenOperator()) {
    case toCURDATE: Token.Value()->AsDate(CurrentDate(utc)); return;
    case toCURTIME: Token.Value()->AsTime(CurrentTime(utc)); return;
    default: Token.Value()->AsTimeStamp(CurrentTimestamp(utc)); return;
  }
}

void TWYVExprEvaluator::FuncCurGuid(TWYVExprToken& Token) { SetTextResult(Token, CreateGUIDString()); }

void TWYVExprEvaluator::FuncExtract(TWYVExprToken& Token) {
  TWYVValue& value = Argument(Token, 0);
  if (Std() && value.GetNull()) return SetNullResult(Token);
  const int32_t op = Token.TokenOperator();
  const TValueKind kind = KindOf(value);
  TWYVValue& result = *Token.Value();
  int64_t part;
  if (kind == TValueKind::Date || kind == TValueKind::Timestamp) {
    // A Date is widened to a timestamp first, so both kinds share the decoding below.
    const int64_t stamp = kind == TValueKind::Date ? DateToTimestamp(value.GetIntegerValue()) : value.GetLargeIntValue();
    const int32_t date = TimestampToDate(stamp);
    int32_t year, month, day, hour, minute, second, msecond;
    DecodeDate(date, year, month, day);
    DecodeTime(TimestampToTime(stamp), hour, minute, second, msecond);
    switch (op) {
      case toEXTRACTYEAR: part = year; break;
      case toEXTRACTMONTH: part = month; break;
      case toEXTRACTDAY: part = day; break;
      case toEXTRACTDAYOFWEEK: part = DayOfWeek(date); break;
      case toEXTRACTDAYOFYEAR: part = DayOfYear(date); break;
      case toEXTRACTWEEK: part = WeekOfYear(date); break;
      default:
        // A Date has no time of day to extract, so only a Timestamp goes on to the time parts.
        if (kind == TValueKind::Date) return;
        part = op == toEXTRACTHOUR ? hour : op == toEXTRACTMINUTE ? minute : op == toEXTRACTSECOND ? second : msecond;
        break;
    }
  } else if (kind == TValueKind::Time) {
    int32_t hour, minute, second, msecond;
    DecodeTime(value.GetIntegerValue(), hour, minute, second, msecond);
    switch (op) {
      case toEXTRACTHOUR: part = hour; break;
      case toEXTRACTMINUTE: part = minute; break;
      case toEXTRACTSECOND: part = second; break;
      case toEXTRACTMSECOND: part = msecond; break;
      default: return;
    }
  } else if (kind == TValueKind::YearMonth) {
    if (op != toEXTRACTYEAR && op != toEXTRACTMONTH) return;
    int32_t years, months;
    // The sub type tells the decoder which fields the interval has, so it has to come from the
    // same value as the months.
    DecodeYearMonthInterval(value.GetIntegerValue(), value.SubType(), years, months);
    part = op == toEXTRACTYEAR ? years : months;
  } else if (kind == TValueKind::DayTime) {
    const TDayTimeParts parts = DecodeDayTimeInterval(value.SubType(), value.GetLargeIntValue());
    switch (op) {
      case toEXTRACTDAY: part = parts.Days; break;
      case toEXTRACTHOUR: part = parts.Hours; break;
      case toEXTRACTMINUTE: part = parts.Minutes; break;
      case toEXTRACTSECOND: part = parts.Seconds; break;
      case toEXTRACTMSECOND: part = parts.MSeconds; break;
      default: return;
    }
  } else {
    return;
  }
  // Each path that gets here has set part; a new branch must set it too or return, or an undefined
  // number is stored.
  result.AsLargeInt(part);
}

}  // namespace wyv
