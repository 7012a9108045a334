// TWYVExprEvaluator: the arithmetic operators on numbers, dates, times and
// intervals, concatenation, negation and the interval difference.
//
// The computation is chosen by the operands' kinds. Integer results are
// computed in 64 bits and stored through the setter of the result, which
// refuses a value outside the result's type; 64-bit and decimal results are
// computed in 128 bits and refused when they leave Int64; a floating result
// that is infinite or NaN although its operands are finite is refused. Every
// refusal is error 1011. A NULL literal (no type) takes part as the zero of
// the other operand's kind.
#include <cmath>

#include "engine/foundation/values/wyvcurrency.h"
#include "engine/foundation/values/wyvdatetime.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/values/wyvvalue.h"
#include "engine/foundation/values/wyvvaluetext.h"
#include "engine/local/exec/eval/wyvevaldirect.h"
#include "engine/local/exec/eval/wyvevalnumeric.h"
#include "engine/local/exec/eval/wyvexprevaluator.h"
#include "engine/sql/wyvexprtoken.h"

namespace wyv {

namespace {


// Readers that give the zero of a value without a type (the NULL literal).
int64_t IntOf(TWYVValue& Value) { return Value.DataType() == tcNone ? 0 : Value.AsLargeInt(); }
double DoubleOf(TWYVValue& Value) { return Value.DataType() == tcNone ? 0.0 : Value.AsDouble(); }
// Raw is the decimal as a whole number, its value times DecimalMultiplier (M in the notes below),
// so callers must keep track of how many factors of M an expression carries.
int64_t RawOf(TWYVValue& Value) { return Value.DataType() == tcNone ? 0 : Value.AsCurrency().Raw; }
// Dates, times and year-month intervals are read through this one as their 32-bit counts;
// timestamps and day-time intervals go through Int64Of below. The computations pick the reader by
// kind, as the two widths are not interchangeable.
int32_t Int32Of(TWYVValue& Value) { return Value.DataType() == tcNone ? 0 : Value.GetIntegerValue(); }
int64_t Int64Of(TWYVValue& Value) { return Value.DataType() == tcNone ? 0 : Value.GetLargeIntValue(); }

// The qualifier of an interval operand; the widest for the NULL literal.
int32_t YearMonthQualifier(TWYVValue& Value) {
  return IsValidYearMonthSubType(Value.SubType()) ? Value.SubType() : subYearToMonth;
}
int32_t DayTimeQualifier(TWYVValue& Value) {
  return IsValidDayTimeSubType(Value.SubType()) ? Value.SubType() : (subDay | subHour | subMinute | subSecond | subMSecond);
}

}  // namespace

// ---- Result setters -----------------------------------------------------------------

namespace {

// Raise must not return: the narrowing cast after it is exact just because a value outside Int64
// has already left the function. The narrower limits, such as those of an Integer result, are left
// to AsLargeInt.
void SetChecked64(TWYVExprToken& Token, Int128 Exact, void (*Raise)(TWYVExprToken&, std::u16string_view)) {
  if (!FitsInt64(Exact)) Raise(Token, Int128ToString(Exact));
  Token.Value()->AsLargeInt(int64_t(Exact));
}

// Raw must carry exactly one factor of M when it comes in, because FromRaw takes it as it stands.
// The caller does the rescaling and rounding; here the range is checked and nothing else.
void SetDecimalRaw(TWYVExprToken& Token, Int128 Raw, void (*Raise)(TWYVExprToken&, std::u16string_view)) {
  if (!FitsInt64(Raw)) Raise(Token, RawDecimalToString(Raw));
  Token.Value()->AsCurrency(Currency::FromRaw(int64_t(Raw)));
}

// A and B serve the failure test alone. They let an infinity that was already in an operand pass,
// while one that the operation itself produced is refused.
void SetDouble(TWYVExprToken& Token, double Result, double A, double B,
               void (*Raise)(TWYVExprToken&, std::u16string_view)) {
  if (FloatResultFailed(Result, A, B)) Raise(Token, FloatToCanonicalString(Result));
  Token.Value()->AsDouble(Result);
}

}  // namespace

// ---- Binary operators ---------------------------------------------------------------

void TWYVExprEvaluator::EvaluateArithmetic(TWYVExprToken& Token) {
  // Both operands are evaluated before any NULL is looked at, so the right one is computed even
  // when the left is NULL. The direct Integer path is tried first, then the NULL rule of Std(),
  // then the computation that belongs to the operator.
  TWYVExprToken* leftToken = Token.LeftToken();
  TWYVValue& left = OperandInline(leftToken);
  TWYVExprToken* rightToken = Token.RightToken();
  TWYVValue& right = OperandInline(rightToken);
  const int32_t op = Token.TokenOperator();
  // Division stays out of the direct path because Integer by Integer gives a floating result, and
  // modulo because it has its own routine with its own rule for zero.
  if (op == toADD || op == toSUB || op == toMUL) {
    // Integer with Integer into an Integer, all three reached directly: the
    // NULL flags and the operands read once, the result written in place
    // when it fits (else the general path refuses it).
    bool leftNull, rightNull;
    int32_t a, b;
    TWYVValue& result = *Token.Value();
    if (TWYVDirectValue::ReadInteger(*leftToken, left, leftNull, a) &&
        TWYVDirectValue::ReadInteger(*rightToken, right, rightNull, b)) {
      // With Std() off the two flags are read but do not end the work: a and b take part as they
      // were read.
      if (Std() && (leftNull || rightNull)) return SetNullResult(Token);
      // 64 bits hold every case, since the largest product of two 32-bit values is 2^62. For
      // example 2147483647 + 1 gives 2147483648 here, fails FitsInt32 and goes on to
      // ComputeArithmetic, which works it out again and has it refused.
      const int64_t r = op == toADD ? int64_t(a) + b : (op == toSUB ? int64_t(a) - b : int64_t(a) * b);
      if (FitsInt32(r) && TWYVDirectValue::WriteInteger(Token, result, int32_t(r))) return;
      return ComputeArithmetic(Token, left, right);
    }
  }
  if (Std()) {
    const bool anyNull = op == toMOD ? (left.AnyNull() || right.AnyNull()) : (left.GetNull() || right.GetNull());
    if (anyNull) return SetNullResult(Token);
  }
  if (op == toMOD) return ComputeModulo(Token, left, right);
  if (op == toSUBINTERVAL) return ComputeSubInterval(Token, left, right);
  ComputeArithmetic(Token, left, right);
}

// Works down a chain of operand pairs: integers, floating with integer or floating, decimal with
// integer, decimal with floating, two decimals, then dates and intervals, and last concatenation.
// The first branch that fits finishes the job, so the order matters: a new pair has to be placed
// before any branch that would also accept it.
void TWYVExprEvaluator::ComputeArithmetic(TWYVExprToken& Token, TWYVValue& Left, TWYVValue& Right) {
  const int32_t op = Token.TokenOperator();
  TWYVValue& result = *Token.Value();
  // Integer with Integer into an Integer (the commonest sum): exact in 64
  // bits, written raw when it fits, else through the setter that refuses it.
  if (Left.DataType() == tcInteger && Right.DataType() == tcInteger && result.DataType() == tcInteger &&
      op != toDIV) {
    // The last arm multiplies for whatever is neither toADD nor toSUB. The condition above keeps
    // division out and EvaluateArithmetic sends modulo and the interval difference elsewhere; a
    // new operator must be kept out as well or it would be computed as a product.
    const int64_t a = Left.GetIntegerValue(), b = Right.GetIntegerValue();
    const int64_t r = op == toADD ? a + b : (op == toSUB ? a - b : a * b);
    if (!FitsInt32(r)) return result.AsLargeInt(r);
    result.SetNullFlag(false);
    result.SetIntegerValue(int32_t(r));
    return;
  }
  // A typeless NULL takes the kind of the other side, and the readers then supply its zero: NULL +
  // 5 is computed as 0 + 5. With two such operands there is no kind to compute in, and the result
  // is left untouched.
  TValueKind kl = KindOf(Left), kr = KindOf(Right);
  if (kl == TValueKind::None) kl = kr;
  if (kr == TValueKind::None) kr = kl;
  if (kl == TValueKind::None) return;
  auto raise = &TWYVExprEvaluator::RaiseOutOfRange;

  if (IsIntegerKind(kl) && IsIntegerKind(kr)) {
    const int64_t a = IntOf(Left), b = IntOf(Right);
    // Integers divide as doubles, so 7 / 2 gives 3.5 rather than 3. A zero divisor makes the
    // result NULL instead of an error, as in the other numeric divisions below.
    if (op == toDIV) {
      if (b == 0) return SetNullResult(Token);
      return SetDouble(Token, double(a) / double(b), double(a), double(b), raise);
    }
    // Two Int64 operands can reach 2^126 in a product, which 128 bits hold, so the value is exact
    // when its range is tested.
    Int128 exact;
    switch (op) {
      case toADD: exact = Int128(a) + b; break;
      case toSUB: exact = Int128(a) - b; break;
      case toMUL: exact = Int128(a) * b; break;
      default: return;
    }
    // Two 32-bit operands cannot leave Int64; the setter checks the
    // result's own type.
    return SetChecked64(Token, exact, raise);
  }

  // Decimal is deliberately not counted as numeric here: a floating value with a decimal must fall
  // through to its own branch, where the factor M is handled.
  const bool numericLeft = IsIntegerKind(kl) || kl == TValueKind::Float;
  const bool numericRight = IsIntegerKind(kr) || kr == TValueKind::Float;
  if ((kl == TValueKind::Float || kr == TValueKind::Float) && numericLeft && numericRight) {
    const double a = DoubleOf(Left), b = DoubleOf(Right);
    double r;
    switch (op) {
      case toADD: r = a + b; break;
      case toSUB: r = a - b; break;
      case toMUL: r = a * b; break;
      case toDIV:
        // The comparison also holds for negative zero, so that divisor gives NULL too and not an
        // infinity.
        if (b == 0.0) return SetNullResult(Token);
        r = a / b;
        break;
      default: return;
    }
    return SetDouble(Token, r, a, b, raise);
  }

  const bool leftDecimal = kl == TValueKind::Decimal, rightDecimal = kr == TValueKind::Decimal;
  if ((leftDecimal && IsIntegerKind(kr)) || (IsIntegerKind(kl) && rightDecimal)) {
    // From here n is a plain integer and raw carries one M. A sum or difference first lifts n to
    // the same scale: 1.5 + 2 is 1.5M + 2M = 3.5M. Subtraction has to look at leftDecimal again
    // because raw and n no longer tell which side they came from.
    const Int128 raw = leftDecimal ? RawOf(Left) : RawOf(Right);
    const Int128 n = leftDecimal ? IntOf(Right) : IntOf(Left);
    Int128 r;
    switch (op) {
      case toADD: r = raw + n * DecimalMultiplier; break;
      case toSUB: r = leftDecimal ? raw - n * DecimalMultiplier : n * DecimalMultiplier - raw; break;
      // The product of n and raw still carries a single M, so nothing is rescaled or rounded.
      case toMUL: r = n * raw; break;
      case toDIV:
        if (leftDecimal) {
          if (n == 0) return SetNullResult(Token);
          r = DivideRoundEven(raw, n);
        } else {
          if (raw == 0) return SetNullResult(Token);
          // Dividing by raw cancels one M, hence the numerator gets two: 3 / 1.5 is 3·M·M / 1.5M =
          // 2M, the raw form of 2. With one factor the result would lose its scale.
          r = DivideRoundEven(n * DecimalMultiplier * DecimalMultiplier, raw);
        }
        break;
      default: return;
    }
    return SetDecimalRaw(Token, r, raise);
  }

  if ((leftDecimal && kr == TValueKind::Float) || (kl == TValueKind::Float && rightDecimal)) {
    const double f = leftDecimal ? DoubleOf(Right) : DoubleOf(Left);
    const double raw = double(leftDecimal ? RawOf(Left) : RawOf(Right));
    constexpr double m = double(DecimalMultiplier);
    double r;
    switch (op) {
      // The sum is formed at the decimal's scale and divided by m once: 0.5 + 1.25 is (0.5m +
      // 1.25m) / m = 1.75.
      case toADD: r = (f * m + raw) / m; break;
      case toSUB: r = leftDecimal ? (raw - f * m) / m : (f * m - raw) / m; break;
      case toMUL: r = f * raw / m; break;
      case toDIV: {
        // Division brings both sides to plain values in their original order first, since the
        // quotient depends on which side is the decimal.
        const double a = leftDecimal ? raw / m : f;
        const double b = leftDecimal ? f : raw / m;
        if (b == 0.0) return SetNullResult(Token);
        r = a / b;
        break;
      }
      default: return;
    }
    // The unscaled raw is good enough as an operand for the failure test, which asks about
    // finiteness: a converted Int64 is finite at any scale, so f alone decides.
    return SetDouble(Token, r, f, raw, raise);
  }

  if (leftDecimal && rightDecimal) {
    const Int128 a = RawOf(Left), b = RawOf(Right);
    Int128 r;
    switch (op) {
      case toADD: r = a + b; break;
      case toSUB: r = a - b; break;
      // Two raw values multiply to M twice, and one is divided out again: 1.5 × 2 is 1.5M · 2M =
      // 3M², over M gives 3M. Division below is the reverse, so it adds an M to the numerator
      // beforehand.
      case toMUL: r = DivideRoundEven(a * b, DecimalMultiplier); break;
      case toDIV:
        if (b == 0) return SetNullResult(Token);
        r = DivideRoundEven(a * DecimalMultiplier, b);
        break;
      default: return;
    }
    return SetDecimalRaw(Token, r, raise);
  }

  // True means the pair was dealt with and the result stored. On false a plus sign may still mean
  // joining texts or bytes, which is why concatenation comes last and for toADD alone.
  if (ComputeDateTime(Token, Left, Right)) return;
  if (op == toADD) ComputeConcatenation(Token, Left, Right);
}

// Returns false without touching the result when the operator and the two kinds do not belong
// together, so the caller can try something else. Kinds of typeless operands are settled again
// here because the caller's adjusted kinds are not passed in.
bool TWYVExprEvaluator::ComputeDateTime(TWYVExprToken& Token, TWYVValue& Left, TWYVValue& Right) {
  TValueKind kl = KindOf(Left), kr = KindOf(Right);
  if (kl == TValueKind::None) kl = kr;
  if (kr == TValueKind::None) kr = kl;
  const int32_t op = Token.TokenOperator();
  TWYVValue& result = *Token.Value();
  using K = TValueKind;

  if (op == toADD || op == toSUB) {
    const bool add = op == toADD;
    // An interval added to a date or time from the left is the same sum.
    TWYVValue* base = &Left;
    TWYVValue* interval = &Right;
    K kb = kl, ki = kr;
    // The swap is for addition only, as an interval minus a date has no meaning here. kb and ki
    // follow the swap while kl and kr keep the written order; the later tests ask for equal kinds,
    // where the order makes no difference.
    if (add && IsIntervalKind(kl) && (kr == K::Date || kr == K::Time || kr == K::Timestamp)) {
      std::swap(base, interval);
      std::swap(kb, ki);
    }
    if (ki == K::YearMonth && (kb == K::Date || kb == K::Timestamp)) {
      const int32_t months = Int32Of(*interval), qualifier = YearMonthQualifier(*interval);
      if (kb == K::Date) {
        const int32_t date = Int32Of(*base);
        result.AsDate(add ? AddYearMonthIntervalToDate(date, months, qualifier)
                          : SubtractYearMonthIntervalFromDate(date, months, qualifier));
      } else {
        // The timestamp helpers take the stamp last, the date and time helpers take their base
        // first. The arguments are all integers, so a mix-up would compile without complaint.
        const int64_t stamp = Int64Of(*base);
        result.AsTimeStamp(add ? AddYearMonthIntervalToTimestamp(months, qualifier, stamp)
                               : SubtractYearMonthIntervalFromTimestamp(months, qualifier, stamp));
      }
      return true;
    }
    if (ki == K::DayTime && (kb == K::Date || kb == K::Time || kb == K::Timestamp)) {
      const int64_t millis = Int64Of(*interval);
      const int32_t qualifier = DayTimeQualifier(*interval);
      if (kb == K::Time) {
        const int32_t time = Int32Of(*base);
        result.AsTime(add ? AddDayTimeIntervalToTime(time, qualifier, millis)
                          : SubtractDayTimeIntervalFromTime(time, qualifier, millis));
      } else {
        // A date is widened to a timestamp and the result stored as one, so an interval with hours
        // or minutes can leave a time of day in it.
        const int64_t stamp = kb == K::Date ? DateToTimestamp(Int32Of(*base)) : Int64Of(*base);
        result.AsTimeStamp(add ? AddDayTimeIntervalToTimestamp(qualifier, millis, stamp)
                               : SubtractDayTimeIntervalFromTimestamp(qualifier, millis, stamp));
      }
      return true;
    }
    if (!add && kl == kr && (kl == K::Date || kl == K::Time || kl == K::Timestamp)) {
      // Neither operand is an interval, so the qualifier has to come from the result container;
      // the widest one applies if that holds no valid day-time subtype.
      const int32_t qualifier = DayTimeQualifier(result);
      int64_t difference;
      if (kl == K::Date)
        difference = SubtractDatesAsDayTimeInterval(Int32Of(Left), Int32Of(Right), qualifier);
      else if (kl == K::Time)
        difference = SubtractTimesAsDayTimeInterval(Int32Of(Left), Int32Of(Right), qualifier);
      else
        difference = SubtractTimestampsAsDayTimeInterval(qualifier, Int64Of(Left), Int64Of(Right));
      result.SetDayTimeInterval(difference, qualifier);
      return true;
    }
    if (kl == kr && kl == K::YearMonth) {
      // The sum is taken in 64 bits so that a total beyond 32 bits is seen and refused before the
      // cast. The result takes the left operand's qualifier, whatever the right one has.
      const int64_t months = add ? int64_t(Int32Of(Left)) + Int32Of(Right) : int64_t(Int32Of(Left)) - Int32Of(Right);
      if (!FitsInt32(months)) RaiseOutOfRange(Token, Int128ToString(months));
      result.SetYearMonthInterval(int32_t(months), YearMonthQualifier(Left));
      return true;
    }
    if (kl == kr && kl == K::DayTime) {
      const Int128 millis = add ? Int128(Int64Of(Left)) + Int64Of(Right) : Int128(Int64Of(Left)) - Int64Of(Right);
      if (!FitsInt64(millis)) RaiseOutOfRange(Token, Int128ToString(millis));
      result.SetDayTimeInterval(int64_t(millis), DayTimeQualifier(Left));
      return true;
    }
    return false;
  }

  if (op == toMUL || op == toDIV) {
    TWYVValue* interval = &Left;
    TWYVValue* factor = &Right;
    K ki = kl, kf = kr;
    // Only a product may be turned round: 3 times an interval equals the interval times 3, but an
    // integer divided by an interval fails the test below and is left to the caller.
    if (op == toMUL && IsIntegerKind(kl) && IsIntervalKind(kr)) {
      std::swap(interval, factor);
      std::swap(ki, kf);
    }
    if (!IsIntervalKind(ki) || !IsIntegerKind(kf)) return false;
    const int64_t n = IntOf(*factor);
    // A divisor of 0 is refused by the interval division itself (error 9999).
    if (ki == K::YearMonth) {
      const int32_t qualifier = YearMonthQualifier(*interval);
      const int32_t months = Int32Of(*interval);
      result.SetYearMonthInterval(op == toMUL ? MultiplyYearMonthInterval(months, qualifier, n)
                                              : DivideYearMonthInterval(months, qualifier, n),
                                  qualifier);
    } else {
      const int32_t qualifier = DayTimeQualifier(*interval);
      const int64_t millis = Int64Of(*interval);
      result.SetDayTimeInterval(op == toMUL ? MultiplyDayTimeInterval(qualifier, millis, n)
                                            : DivideDayTimeInterval(qualifier, millis, n),
                                qualifier);
    }
    return true;
  }
  return false;
}

// Bytes are joined only with bytes or a typeless NULL, which adds nothing. Otherwise one side
// being text is enough, and the other is turned into text by TextOf; with no text on either side
// the result stays untouched.
void TWYVExprEvaluator::ComputeConcatenation(TWYVExprToken& Token, TWYVValue& Left, TWYVValue& Right) {
  TValueKind kl = KindOf(Left), kr = KindOf(Right);
  if (kl == TValueKind::None) kl = kr;
  if (kr == TValueKind::None) kr = kl;
  if (kl == TValueKind::Bytes && kr == TValueKind::Bytes) {
    TBytes bytes = Left.DataType() == tcNone ? TBytes() : Left.AsBytes();
    const TBytes tail = Right.DataType() == tcNone ? TBytes() : Right.AsBytes();
    // The length is checked on the two sizes, added in 64 bits, before the joined value is built.
    CheckTextLength(Token, int64_t(bytes.size()) + int64_t(tail.size()));
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    Token.Value()->AsBytes(bytes);
    return;
  }
  if (kl != TValueKind::Text && kr != TValueKind::Text) return;
  // Each view may point into the scratch string passed with it, and both must stay valid until
  // they are copied. That takes two separate buffers, and a third for the joined text.
  const std::u16string_view a = TextOf(Left, FScratch1);
  const std::u16string_view b = TextOf(Right, FScratch2);
  CheckTextLength(Token, int64_t(a.size()) + int64_t(b.size()));
  FScratch3.assign(a);
  FScratch3.append(b);
  Token.Value()->AsString(FScratch3);
}

// Accepts two integers or two intervals of the same kind, and a zero divisor gives NULL. The
// remainder belongs to a division cut toward zero, so it takes the sign of the left operand: -7
// modulo 3 is -1.
void TWYVExprEvaluator::ComputeModulo(TWYVExprToken& Token, TWYVValue& Left, TWYVValue& Right) {
  TValueKind kl = KindOf(Left), kr = KindOf(Right);
  if (kl == TValueKind::None) kl = kr;
  if (kr == TValueKind::None) kr = kl;
  if (IsIntegerKind(kl) && IsIntegerKind(kr)) {
    const int64_t a = IntOf(Left), b = IntOf(Right);
    if (b == 0) return SetNullResult(Token);
    Token.Value()->AsLargeInt(TruncatingRemainder(a, b));
    return;
  }
  if (kl == kr && kl == TValueKind::YearMonth) {
    const int64_t a = Int32Of(Left), b = Int32Of(Right);
    if (b == 0) return SetNullResult(Token);
    // The cast back to 32 bits loses nothing, because a remainder is smaller in magnitude than its
    // divisor b, itself read from 32 bits.
    Token.Value()->SetYearMonthInterval(int32_t(TruncatingRemainder(a, b)), YearMonthQualifier(Left));
    return;
  }
  if (kl == kr && kl == TValueKind::DayTime) {
    const int64_t a = Int64Of(Left), b = Int64Of(Right);
    if (b == 0) return SetNullResult(Token);
    Token.Value()->SetDayTimeInterval(TruncatingRemainder(a, b), DayTimeQualifier(Left));
  }
}

void TWYVExprEvaluator::ComputeSubInterval(TWYVExprToken& Token, TWYVValue& Left, TWYVValue& Right) {
  const TValueKind kl = KindOf(Left), kr = KindOf(Right);
  TWYVValue& result = *Token.Value();
  // The token's declared type decides the form of the difference, the operands only how it is
  // computed. Unlike in ComputeArithmetic, a typeless operand is not given the other's kind, so it
  // matches none of the pairs below.
  const bool yearMonth = Token.DataType() == tcYearMonthInterval;
  if (!yearMonth && Token.DataType() != tcDayTimeInterval) return;
  const int32_t qualifier = yearMonth ? YearMonthQualifier(result) : DayTimeQualifier(result);
  using K = TValueKind;
  if (kl == K::Date && kr == K::Date) {
    if (yearMonth)
      result.SetYearMonthInterval(SubtractDatesAsYearMonthInterval(Int32Of(Left), Int32Of(Right), qualifier), qualifier);
    else
      result.SetDayTimeInterval(SubtractDatesAsDayTimeInterval(Int32Of(Left), Int32Of(Right), qualifier), qualifier);
  } else if (kl == K::Time && kr == K::Time) {
    // Two times of day have no difference in years or months; for that type the result is left as
    // it is.
    if (!yearMonth)
      result.SetDayTimeInterval(SubtractTimesAsDayTimeInterval(Int32Of(Left), Int32Of(Right), qualifier), qualifier);
  } else if (kl == K::Timestamp && (kr == K::Date || kr == K::Timestamp)) {
    // The time of day is dropped for a year-month difference and whenever the right side is a
    // plain date. Only two timestamps into a day-time interval are subtracted in full, from the
    // original values and not from these dates.
    const int32_t leftDate = TimestampToDate(Int64Of(Left));
    const int32_t rightDate = kr == K::Date ? Int32Of(Right) : TimestampToDate(Int64Of(Right));
    if (yearMonth)
      result.SetYearMonthInterval(SubtractDatesAsYearMonthInterval(leftDate, rightDate, qualifier), qualifier);
    else if (kr == K::Date)
      result.SetDayTimeInterval(SubtractDatesAsDayTimeInterval(leftDate, rightDate, qualifier), qualifier);
    else
      result.SetDayTimeInterval(SubtractTimestampsAsDayTimeInterval(qualifier, Int64Of(Left), Int64Of(Right)),
                                qualifier);
  }
}

// ---- Negation -----------------------------------------------------------------------

void TWYVExprEvaluator::EvaluateNegate(TWYVExprToken& Token) {
  TWYVValue& value = Operand(Token.LeftToken());
  if (Std() && value.GetNull()) return SetNullResult(Token);
  switch (KindOf(value)) {
    case TValueKind::SmallInt:
    case TValueKind::Integer:
    // Negating in 128 bits matters for the lowest Int64: -(-9223372036854775808) is one more than
    // Int64 can hold and is refused instead of wrapping round.
    case TValueKind::BigInt: return SetChecked64(Token, -Int128(IntOf(value)), &TWYVExprEvaluator::RaiseOutOfRange);
    // A change of sign cannot turn a finite double into an infinity or NaN, so no check is needed
    // here.
    case TValueKind::Float: Token.Value()->AsDouble(-value.AsDouble()); return;
    case TValueKind::Decimal:
      return SetDecimalRaw(Token, -Int128(RawOf(value)), &TWYVExprEvaluator::RaiseOutOfRange);
    case TValueKind::YearMonth: {
      // The same edge in 32 bits: -2147483648 months negate to 2147483648, which FitsInt32
      // rejects. The interval keeps the qualifier of its operand.
      const int64_t months = -int64_t(value.GetIntegerValue());
      if (!FitsInt32(months)) RaiseOutOfRange(Token, Int128ToString(months));
      Token.Value()->SetYearMonthInterval(int32_t(months), YearMonthQualifier(value));
      return;
    }
    case TValueKind::DayTime: {
      const Int128 millis = -Int128(value.GetLargeIntValue());
      if (!FitsInt64(millis)) RaiseOutOfRange(Token, Int128ToString(millis));
      Token.Value()->SetDayTimeInterval(int64_t(millis), DayTimeQualifier(value));
      return;
    }
    default: return;
  }
}

}  // namespace wyv
