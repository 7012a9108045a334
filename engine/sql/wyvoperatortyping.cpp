// Operator typing of TWYVExprValidater: the operand rules of the binary
// operators, the unary operators and the predicates, the typing of NULL
// literal and ? operands, row-value comparisons, the result type, subtype,
// collation, length and scale, and the checks of date, time and interval
// literals.
//
// Two choices of this engine where the rule tables leave a gap:
// - A pair of operands that the operand rules admit but no result type
//   covers (an interval times an interval, a day-time interval with a day
//   field plus a Time) is refused at the right operand, naming the types
//   that would have given a result.
// - Two intervals added or subtracted give the smallest qualifier that
//   covers both: Day + Second is Day To Second, Month + Year is Year To Month.
#include <climits>

#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/values/wyvvaluetext.h"
#include "engine/sql/wyvexprvalidater.h"
#include "engine/sql/wyvtokentree.h"

namespace wyv {

namespace {

using namespace typesets;

constexpr bool IsIntegerType(int32_t Type) { return Type == tcSmallInt || Type == tcInteger || Type == tcBigInt; }
constexpr bool IsApproxType(int32_t Type) { return Type == tcFloat || Type == tcDecimal; }
constexpr bool IsNumericType(int32_t Type) { return IsIntegerType(Type) || IsApproxType(Type); }
constexpr bool IsIntervalType(int32_t Type) { return Type == tcYearMonthInterval || Type == tcDayTimeInterval; }
constexpr bool IsTextType(int32_t Type) { return Type == tcCharacter || Type == tcBytes || Type == tcLob; }
// Tests one bit, so it holds for the plain day qualifier and for each range that includes the day
// field.
constexpr bool HasDayField(int32_t SubType) { return (SubType & subDay) != 0; }
bool IsSingleDayTime(int32_t SubType) { return SubSingleDayTime.Contains(SubType); }

constexpr bool IsArithmetic(TWYVTokenOperator Operator) {
  return Operator == toADD || Operator == toSUB || Operator == toMUL || Operator == toDIV || Operator == toMOD;
}
// The smallest qualifier covering two interval qualifiers: every field bit
// from the lowest to the highest set in either.
int32_t CoveringQualifier(int32_t A, int32_t B) {
  // The field bits of both qualifiers are merged and the gap between the lowest and highest is
  // filled. With A = 8 and B = 64, fields is 72, high is 6 and low is 3; 127 without its three
  // lowest bits gives 120.
  const uint32_t fields = uint32_t(A | B) & 0xFF;
  // The bit-counting builtins are undefined for 0, so two qualifiers without field bits must leave
  // here.
  if (fields == 0) return 0;
  const int32_t high = 31 - __builtin_clz(fields);
  const int32_t low = __builtin_ctz(fields);
  return int32_t(((2u << high) - 1) & ~((1u << low) - 1));
}

// The numeric result of two numbers, shared by +, - and *.
int32_t NumericResult(int32_t Left, int32_t Right) {
  // Two integers give at least tcInteger, so SmallInt with SmallInt is Integer, and a BigInt on
  // either side gives BigInt. Float wins over Decimal, and Decimal over the integers. A type
  // outside these on either side gives tcNone, which ValidateOperands reports as an error.
  if (IsIntegerType(Left)) {
    if (IsIntegerType(Right)) return Left == tcBigInt || Right == tcBigInt ? tcBigInt : tcInteger;
    if (Right == tcFloat || Right == tcDecimal) return Right;
    return tcNone;
  }
  if (Left == tcFloat) return IsNumericType(Right) ? tcFloat : tcNone;
  if (Left == tcDecimal) {
    if (IsIntegerType(Right) || Right == tcDecimal) return tcDecimal;
    if (Right == tcFloat) return tcFloat;
  }
  return tcNone;
}

// Types a NULL literal operand like the other operand for the rules and
// gives it back its own (untyped) state afterwards, also when a rule raises.
class TNullOperands {
 public:
  // Under standard NULL behavior both pointers stay null and the operands are left alone.
  // Otherwise both operands are tested before either is retyped. When both are NULL literals, Left
  // takes Right's type first, so Right is then assigned the type it already had.
  TNullOperands(bool Standard, TWYVExprToken* Left, TWYVExprToken* Right) {
    if (Standard) return;
    FLeft = Left->NullConstant() ? Left : nullptr;
    FRight = Right->NullConstant() ? Right : nullptr;
    if (FLeft != nullptr) FLeft->AssignType(*Right);
    if (FRight != nullptr) FRight->AssignType(*Left);
  }
  // The default-built token supplies the untyped state; the earlier type is not saved. This runs
  // when ValidateOperands ends, so ValidateBinary reads a NULL operand as untyped when it works
  // out the result.
  ~TNullOperands() {
    const TWYVExprToken untyped;
    if (FLeft != nullptr) FLeft->AssignType(untyped);
    if (FRight != nullptr) FRight->AssignType(untyped);
  }
  // A copy would reset the operands at its own destruction, while the rules may still need the
  // borrowed types.
  TNullOperands(const TNullOperands&) = delete;
  TNullOperands& operator=(const TNullOperands&) = delete;

 private:
  TWYVExprToken* FLeft = nullptr;
  TWYVExprToken* FRight = nullptr;
};

}  // namespace

// ---- Operand rules ---------------------------------------------------------------------------------

TWYVTypeRule TWYVExprValidater::GetLeftRule(TWYVTokenOperator Operator, int32_t OperatorDataType,
                                            int32_t OperatorSubType) {
  // The left operand is judged without looking at the right one. A rule holds types and subtypes
  // as two separate sets, so it can't tie a subtype to one type; GetRightRule and GetResultType do
  // the finer work on the pair.
  const TWYVTypeSet allButNoneAndBoolean = Character | Bytes | Lob | Numeric | Intervals |
                                           MakeTypeSet({tcDate, tcTime, tcTimestamp});
  switch (Operator) {
    case toADD:
      return {allButNoneAndBoolean, AllCodes()};
    case toSUB:
      return {Numeric | Intervals | MakeTypeSet({tcDate, tcTime, tcTimestamp}), SubNone | SubYearMonth | SubDayTime};
    case toMUL:
    case toDIV:
      // Multiplication, division and MOD leave out the multi-field interval qualifiers on the
      // left. MOD also narrows the numbers to integers.
      return {Numeric | Intervals, MakeTypeSet({0, 2, 4}) | SubSingleDayTime};
    case toMOD:
      return {Integer | Intervals, MakeTypeSet({0, 2, 4}) | SubSingleDayTime};
    case toAND:
    case toOR:
      return {Boolean, SubNone};
    case toEQ:
    case toNE:
      // Boolean operands can be tested for equality; the ordering operators below leave Boolean
      // out.
      return {allButNoneAndBoolean | Boolean, AllCodes()};
    case toLT:
    case toLE:
    case toGT:
    case toGE:
      return {allButNoneAndBoolean, AllCodes()};
    case toSUBINTERVAL:
      // For toSUBINTERVAL the data type and subtype are those of the operator's own token and
      // describe the interval asked for. A year-month interval or one with a day field needs a
      // date on the left, so Time is left out; a day-time interval without a day field admits Time
      // as well.
      if (OperatorDataType == tcYearMonthInterval ||
          (OperatorDataType == tcDayTimeInterval && HasDayField(OperatorSubType)))
        return {MakeTypeSet({tcDate, tcTimestamp}), AllCodes()};
      if (OperatorDataType == tcDayTimeInterval) return {MakeTypeSet({tcDate, tcTime, tcTimestamp}), AllCodes()};
      return {AllCodes(), AllCodes()};
    default:
      return {AllCodes(), AllCodes()};
  }
}

// Builds the rule for the right operand from the left operand's type and subtype. False means that
// this left operand has no right rule; Rule is then untouched and ValidateOperands skips the right
// type check. For arithmetic the pair still has to get past GetResultType.
bool TWYVExprValidater::GetRightRule(TWYVTokenOperator Operator, int32_t OperatorDataType, int32_t OperatorSubType,
                                     const TWYVExprToken& Left, const TWYVExprToken& Right, TWYVTypeRule& Rule) {
  const int32_t lt = Left.DataType();
  const int32_t ls = Left.SubType();
  const bool rightLob = Right.DataType() == tcLob;
  const bool clobLike = lt == tcCharacter || (lt == tcLob && ls == subClob);
  // A Lob that isn't subClob goes with Bytes, so a left Lob falls in exactly one of the two
  // groups, whatever its subtype.
  const bool blobLike = lt == tcBytes || (lt == tcLob && ls != subClob);
  const TWYVTypeSet dateTimes = MakeTypeSet({tcDate, tcTime, tcTimestamp});
  const TWYVTypeSet ym = MakeTypeSet({tcYearMonthInterval});
  const TWYVTypeSet dt = MakeTypeSet({tcDayTimeInterval});
  const TWYVTypeSet subYm = MakeTypeSet({0, 2, 4, 6});
  // Fills Rule and returns true, so that each case can be a single return.
  const auto set = [&Rule](const TWYVTypeSet& Types, const TWYVTypeSet& SubTypes) {
    Rule = {Types, SubTypes};
    return true;
  };
  switch (Operator) {
    case toADD:
      if (clobLike) return rightLob ? set(Lob, SubClob) : set(Character, SubText);
      if (blobLike) return rightLob ? set(Lob, SubNone) : set(Bytes, SubText);
      // An integer and an interval may be combined when the interval has a single field. The same
      // rule shows from the other side below: a Month or Year interval admits an integer on its
      // right, while Year To Month admits dates, times and year-month intervals but no integer.
      if (IsIntegerType(lt)) return set(Numeric | Intervals, MakeTypeSet({0, 2, 4}) | SubSingleDayTime);
      if (IsApproxType(lt)) return set(Numeric, SubNone);
      if (lt == tcDate || lt == tcTimestamp) return set(Intervals, SubIntervals);
      // A Time takes day-time intervals without a day field; year-month intervals are left out of
      // its type set.
      if (lt == tcTime) return set(dt, SubDayTimeNoDay);
      if (lt == tcYearMonthInterval) {
        if (ls == subMonth || ls == subYear) return set(Integer | dateTimes | ym, subYm);
        if (ls == subYearToMonth) return set(dateTimes | ym, subYm);
        return false;
      }
      if (lt == tcDayTimeInterval) {
        if (IsSingleDayTime(ls)) return set(Integer | dateTimes | dt, SubNone | SubDayTime);
        if (SubMultiDayTime.Contains(ls)) return set(dateTimes | dt, SubNone | SubDayTime);
      }
      return false;
    case toSUB:
      if (IsNumericType(lt)) return set(Numeric, SubNone);
      // Subtraction isn't symmetric for dates: a Timestamp on the left admits a Date on the right,
      // but a Date on the left doesn't admit a Timestamp.
      if (lt == tcDate) return set(MakeTypeSet({tcDate}) | Intervals, subYm | SubDayTime);
      if (lt == tcTime) return set(MakeTypeSet({tcTime}) | dt, SubNone | SubDayTimeNoDay);
      if (lt == tcTimestamp) return set(MakeTypeSet({tcDate, tcTimestamp}) | Intervals, subYm | SubDayTime);
      if (lt == tcYearMonthInterval) {
        // An interval can be reduced by an interval of its own class and, when it has a single
        // field, by an integer. Unlike in addition, no date or time may follow it.
        if (ls == subMonth || ls == subYear) return set(Integer | ym, subYm);
        if (ls == subYearToMonth) return set(ym, subYm);
        return false;
      }
      if (lt == tcDayTimeInterval) {
        if (IsSingleDayTime(ls)) return set(Integer | dt, SubNone | SubDayTime);
        if (SubMultiDayTime.Contains(ls)) return set(dt, SubDayTime);
      }
      return false;
    case toMUL:
    case toDIV:
    case toMOD:
      if (IsIntegerType(lt)) {
        // An integer may be multiplied by a single-field interval, but not divided by one. MOD
        // with an integer on the left wants an integer on the right too.
        if (Operator == toMUL) return set(Numeric | Intervals, MakeTypeSet({0, 2, 4}) | SubSingleDayTime);
        if (Operator == toDIV) return set(Numeric, SubNone);
        return set(Integer, SubNone);
      }
      if (IsApproxType(lt)) return Operator == toMOD ? false : set(Numeric, SubNone);
      // The set admits an interval on the right as well, although GetResultType has no result for
      // such a pair. The refusal therefore comes from the result check in ValidateOperands, which
      // names the integer types instead.
      if (lt == tcYearMonthInterval && (ls == subMonth || ls == subYear))
        return set(Integer | ym, MakeTypeSet({0, 2, 4}));
      if (lt == tcDayTimeInterval && IsSingleDayTime(ls)) return set(Integer | dt, SubNone | SubSingleDayTime);
      return false;
    case toAND:
    case toOR:
      if (lt == tcBoolean) return set(Boolean, SubNone);
      return false;
    case toEQ:
    case toNE:
    case toLT:
    case toLE:
    case toGT:
    case toGE: {
      const bool equality = Operator == toEQ || Operator == toNE;
      // This test must come before the Bytes one: a Lob that isn't subClob takes Bytes or any Lob
      // with a SubText subtype, while plain Bytes accept a Lob with SubNone. Character and subClob
      // operands share the next line.
      if (lt == tcLob && ls != subClob) return set(Bytes | Lob, SubText);
      if (clobLike) return rightLob ? set(Lob, SubClob) : set(Character, SubText);
      if (lt == tcBytes) return rightLob ? set(Lob, SubNone) : set(Bytes, SubText);
      if (lt == tcBoolean) return equality ? set(Boolean | Integer, SubNone) : false;
      if (IsIntegerType(lt)) return set(Boolean | Numeric | Intervals, MakeTypeSet({0, 2, 4}) | SubSingleDayTime);
      if (IsApproxType(lt)) return set(Numeric, SubNone);
      // A Date on the left is compared for equality with another Date, while the ordering
      // operators admit a Timestamp too. ValidatePredicate checks its IN and BETWEEN members as
      // toEQ, so the narrower set applies to them.
      if (lt == tcDate) return set(equality ? MakeTypeSet({tcDate}) : MakeTypeSet({tcDate, tcTimestamp}), SubNone);
      if (lt == tcTime) return set(MakeTypeSet({tcTime}), SubNone);
      if (lt == tcTimestamp) return set(MakeTypeSet({tcDate, tcTimestamp}), SubNone);
      if (lt == tcYearMonthInterval) {
        // Intervals compare with intervals of the same qualifier: a Month interval admits subtype
        // subMonth but not subYear. The 0 lets integers through, whose subtype is none.
        // Multi-field intervals leave out both the integers and the 0.
        if (ls == subMonth || ls == subYear) return set(Integer | ym, MakeTypeSet({0, ls}));
        if (ls == subYearToMonth) return set(ym, MakeTypeSet({subYearToMonth}));
        return false;
      }
      if (lt == tcDayTimeInterval) {
        if (IsSingleDayTime(ls)) return set(Integer | dt, MakeTypeSet({0, ls}));
        if (SubMultiDayTime.Contains(ls)) return set(dt, MakeTypeSet({ls}));
      }
      return false;
    }
    case toSUBINTERVAL: {
      // The right side follows the left. A Date is paired with a Date and a Time with a Time, the
      // latter when no day field is asked for. A Timestamp also takes a Date, and a Time when the
      // interval has no day field.
      const bool dayField = OperatorDataType == tcYearMonthInterval ||
                            (OperatorDataType == tcDayTimeInterval && HasDayField(OperatorSubType));
      if (dayField || OperatorDataType == tcDayTimeInterval) {
        if (lt == tcDate) return set(MakeTypeSet({tcDate}), AllCodes());
        if (lt == tcTimestamp)
          return set(dayField ? MakeTypeSet({tcDate, tcTimestamp}) : MakeTypeSet({tcDate, tcTime, tcTimestamp}),
                     AllCodes());
        if (lt == tcTime && !dayField) return set(MakeTypeSet({tcTime}), AllCodes());
      }
      return false;
    }
    default:
      return false;
  }
}

// ---- Results --------------------------------------------------------------------------------------------

int32_t TWYVExprValidater::GetResultType(TWYVTokenOperator Operator, int32_t LeftType, int32_t LeftSubType,
                                         int32_t RightType, int32_t RightSubType) {
  // Works on type codes alone, so ValidateOperands can also call it with trial types to find out
  // which right operands would have worked. For arithmetic tcNone means that the pair has no
  // result. Comparisons, AND and OR answer tcBoolean without looking at the operands, since the
  // operand rules have already judged them.
  const int32_t l = LeftType;
  const int32_t r = RightType;
  if (Operator == toAND || Operator == toOR || IsComparisonOperator(Operator)) return tcBoolean;
  switch (Operator) {
    case toADD:
      if (l == tcCharacter) return r == tcCharacter ? tcCharacter : r == tcLob ? tcLob : tcNone;
      if (l == tcBytes) return r == tcBytes ? tcBytes : r == tcLob ? tcLob : tcNone;
      if (l == tcLob) return IsTextType(r) ? tcLob : tcNone;
      // Must stand before the numeric line: NumericResult knows no intervals and would give tcNone
      // for an integer plus an interval.
      if (IsIntegerType(l) && IsIntervalType(r)) return r;
      if (IsNumericType(l)) return NumericResult(l, r);
      if (l == tcDate) {
        if (r == tcYearMonthInterval) return tcDate;
        // Adding whole days leaves a Date. Any other day-time qualifier, even one that includes a
        // day field, can change the time of day, so the result becomes a Timestamp.
        if (r == tcDayTimeInterval) return RightSubType == subDay ? tcDate : tcTimestamp;
        return tcNone;
      }
      if (l == tcTime) return r == tcDayTimeInterval && !HasDayField(RightSubType) ? tcTime : tcNone;
      if (l == tcTimestamp) return IsIntervalType(r) ? tcTimestamp : tcNone;
      if (l == tcYearMonthInterval) {
        if (IsIntegerType(r) || r == tcYearMonthInterval) return tcYearMonthInterval;
        if (r == tcDate) return tcDate;
        if (r == tcTime || r == tcTimestamp) return tcTimestamp;
        return tcNone;
      }
      if (l == tcDayTimeInterval) {
        if (IsIntegerType(r) || r == tcDayTimeInterval) return tcDayTimeInterval;
        if (r == tcDate) return LeftSubType == subDay ? tcDate : tcTimestamp;
        if (r == tcTime) return HasDayField(LeftSubType) ? tcNone : tcTime;
        if (r == tcTimestamp) return tcTimestamp;
      }
      return tcNone;
    case toSUB:
      if (IsNumericType(l)) return NumericResult(l, r);
      if (l == tcDate) {
        // The difference of two dates is an interval, and GetResultSubType supplies its qualifier.
        // The two functions have to be changed together when a pair is added here.
        if (r == tcDate) return tcDayTimeInterval;
        if (r == tcYearMonthInterval) return tcDate;
        if (r == tcDayTimeInterval) return RightSubType == subDay ? tcDate : tcTimestamp;
        return tcNone;
      }
      if (l == tcTime) {
        if (r == tcTime) return tcDayTimeInterval;
        return r == tcDayTimeInterval && !HasDayField(RightSubType) ? tcTime : tcNone;
      }
      if (l == tcTimestamp) {
        if (r == tcDate || r == tcTimestamp) return tcDayTimeInterval;
        return IsIntervalType(r) ? tcTimestamp : tcNone;
      }
      // The right interval must be of the same class as the left, so a year-month interval minus a
      // day-time interval has no result. An integer keeps the left type.
      if (IsIntervalType(l)) return IsIntegerType(r) || r == l ? l : tcNone;
      return tcNone;
    case toMUL:
      if (IsIntegerType(l) && IsIntervalType(r)) return r;
      if (IsNumericType(l)) return NumericResult(l, r);
      if (IsIntervalType(l)) return IsIntegerType(r) ? l : tcNone;
      return tcNone;
    case toDIV:
      // Dividing two integers gives a Float, so 7 / 2 isn't typed as an integer. A Decimal divisor
      // gives Decimal.
      if (IsIntegerType(l)) return IsIntegerType(r) || r == tcFloat ? tcFloat : r == tcDecimal ? tcDecimal : tcNone;
      if (IsApproxType(l)) return NumericResult(l, r);
      if (IsIntervalType(l)) return IsIntegerType(r) ? l : tcNone;
      return tcNone;
    case toMOD:
      if (IsIntegerType(l)) {
        if (!IsIntegerType(r)) return tcNone;
        // As in NumericResult, a SmallInt pair is widened to Integer, and one BigInt is enough for
        // BigInt.
        return l == tcBigInt || r == tcBigInt ? tcBigInt : tcInteger;
      }
      if (IsIntervalType(l)) return IsIntegerType(r) ? l : tcNone;
      return tcNone;
    default:
      return tcNone;
  }
}

// Gives the subtype that goes with the type from GetResultType. It doesn't check the pair itself:
// an unsuitable one still yields some value, so it should be used after the operand rules have
// passed.
int32_t TWYVExprValidater::GetResultSubType(TWYVTokenOperator Operator, int32_t LeftType, int32_t LeftSubType,
                                            int32_t RightType, int32_t RightSubType) {
  const bool leftInterval = IsIntervalType(LeftType);
  const bool rightInterval = IsIntervalType(RightType);
  switch (Operator) {
    case toADD:
      // Joined texts keep the subtype bits that both sides have. When the right side is a Lob its
      // subtype is taken over whole, and a Lob on the left keeps its own.
      if (LeftType == tcCharacter || LeftType == tcBytes)
        return RightType == tcLob ? RightSubType : (LeftSubType & RightSubType);
      if (LeftType == tcLob) return LeftSubType;
      if (IsIntegerType(LeftType)) return rightInterval ? RightSubType : LeftSubType;
      if (leftInterval) return rightInterval ? CoveringQualifier(LeftSubType, RightSubType) : LeftSubType;
      return 0;
    case toSUB:
      // A difference of dates or times has no interval operand to take a qualifier from, so it is
      // fixed by type. The values 120 (bits 3 to 6) and 248 (bits 3 to 7) are unbroken runs of
      // bits, the same form that CoveringQualifier produces.
      if (LeftType == tcDate && RightType == tcDate) return subDay;
      if (LeftType == tcTime && RightType == tcTime) return 120;
      if (LeftType == tcTimestamp && (RightType == tcDate || RightType == tcTimestamp)) return 248;
      if (leftInterval) return rightInterval ? CoveringQualifier(LeftSubType, RightSubType) : LeftSubType;
      return 0;
    case toMUL:
      if (IsIntegerType(LeftType)) return rightInterval ? RightSubType : LeftSubType;
      // One interval operand passes its qualifier on unchanged, so a Month interval times an
      // integer stays a Month interval. Numbers end with 0 here.
      return leftInterval && !rightInterval ? LeftSubType : 0;
    case toDIV:
    case toMOD:
      return leftInterval && !rightInterval ? LeftSubType : 0;
    default:
      return 0;
  }
}

// The left operand alone decides: a joined text takes its collation and the right one's is
// ignored. Every other operator and operand type gives 0.
int32_t TWYVExprValidater::GetResultCollation(TWYVTokenOperator Operator, int32_t LeftType, int32_t LeftSubType,
                                              int32_t LeftCollation) {
  if (Operator == toADD && (LeftType == tcCharacter || (LeftType == tcLob && LeftSubType == subClob)))
    return LeftCollation;
  return 0;
}

// ---- Binary operators ------------------------------------------------------------------------------------

bool TWYVExprValidater::ValidateRowValueOperands(TWYVTokenOperator Operator, int32_t OperatorDataType,
                                                 int32_t OperatorSubType, TWYVExprToken* Left,
                                                 TWYVExprToken* Right) {
  // False means that neither side is a row value and the caller goes on with the scalar rules.
  // True means that all members have been checked and nothing is left to do. A row value against a
  // scalar raises at the scalar.
  const bool leftRow = IsRowValue(Left);
  const bool rightRow = IsRowValue(Right);
  if (leftRow && !rightRow) RaiseExpectedError(Right, u"row value");
  if (rightRow && !leftRow) RaiseExpectedError(Left, u"row value");
  if (!leftRow) return false;
  const int32_t count = GetRowValueCount(Left);
  if (count != GetRowValueCount(Right)) RaiseInvalidError(Right, u"invalid number of row value members specified");
  for (int32_t i = 0; i < count; ++i) {
    TWYVExprToken* left = GetRowValueMember(Left, i);
    TWYVExprToken* right = GetRowValueMember(Right, i);
    // The error is placed on the row value, because a missing member has no token of its own to
    // point at.
    if (left == nullptr || right == nullptr) RaiseExpectedError(left == nullptr ? Left : Right, u"expression");
    // Members are checked in pairs by position: (a, b) = (c, d) checks a with c and b with d. The
    // call goes back into ValidateOperands, so each pair gets its own parameter inference and NULL
    // typing.
    ValidateOperands(Operator, OperatorDataType, OperatorSubType, left, right);
  }
  return true;
}

// The order matters. Row values are dealt with first, then a ? operand gets its type from the
// other side, then NULL literals borrow a type, and then come the left rule, the right rule and
// the result check. The type checks would otherwise see operands that have no type yet.
void TWYVExprValidater::ValidateOperands(TWYVTokenOperator Operator, int32_t OperatorDataType,
                                         int32_t OperatorSubType, TWYVExprToken* Left, TWYVExprToken* Right) {
  switch (Operator) {
    case toADD:
    case toSUB:
    case toMUL:
    case toDIV:
    case toAND:
    case toOR:
      CheckNoRowValue(Left);
      CheckNoRowValue(Right);
      InferParameterType(Left, Right);
      break;
    case toEQ:
    case toNE:
    case toLT:
    case toLE:
    case toGT:
    case toGE:
      if (ValidateRowValueOperands(Operator, OperatorDataType, OperatorSubType, Left, Right)) return;
      InferParameterType(Left, Right);
      break;
    // MOD infers no type for a ? operand; it refuses row values and goes straight to the type
    // checks.
    case toMOD:
      CheckNoRowValue(Left);
      CheckNoRowValue(Right);
      break;
    default:
      break;
  }
  // Has to live to the end of the method, because the rules, the result check and the search for
  // usable types below all read the borrowed types.
  const TNullOperands nulls(FStandardNullBehavior, Left, Right);
  CheckTypeSet(Left, GetLeftRule(Operator, OperatorDataType, OperatorSubType));
  TWYVTypeRule right;
  const bool hasRight = GetRightRule(Operator, OperatorDataType, OperatorSubType, *Left, *Right, right);
  if (hasRight) CheckTypeSet(Right, right);
  // Catches pairs that pass both rules but have no result. For a Day interval times a Day interval
  // the right rule admits integers and day-time intervals, yet GetResultType gives tcNone. The
  // loops try each admitted type and subtype, and only the integer types give a result, so the
  // error names those.
  if (IsArithmetic(Operator) &&
      GetResultType(Operator, Left->DataType(), Left->SubType(), Right->DataType(), Right->SubType()) == tcNone) {
    // Name what would have given a result with this left operand.
    const TWYVTypeRule base = hasRight ? right : TWYVTypeRule{AllCodes(), AllCodes()};
    TWYVTypeRule typed;
    // The search ends at tcDayTimeInterval, so a type code above it would not be named in the
    // error. Subtypes are gathered over all types into one set.
    for (int32_t type = 0; type <= tcDayTimeInterval; ++type) {
      if (!base.TypeSet.Contains(type)) continue;
      for (int32_t sub = 0; sub < 256; ++sub) {
        if (!base.SubTypeSet.Contains(sub)) continue;
        if (GetResultType(Operator, Left->DataType(), Left->SubType(), type, sub) == tcNone) continue;
        typed.TypeSet.Add(type);
        typed.SubTypeSet.Add(sub);
      }
    }
    RaiseTypeSetError(Right, typed);
  }
}

// Validates the operands first, then the pair, and then stores the result type on the token.
// Operand types may be read only after ValidateOperands, since that call can give a ? operand its
// type.
void TWYVExprValidater::ValidateBinary(TWYVExprToken* Token) {
  TWYVExprToken* left = Token->LeftToken();
  TWYVExprToken* right = Token->RightToken();
  if (left == nullptr || right == nullptr) RaiseExpectedError(Token, u"expression");
  ValidateExpression(left);
  ValidateExpression(right);
  // The rewrite of a condition replaces the operand in place.
  left = Token->LeftToken();
  right = Token->RightToken();
  CheckNoArrayReference(left);
  CheckNoArrayReference(right);
  const TWYVTokenOperator op = Token->TokenOperator();
  ValidateOperands(op, Token->DataType(), Token->SubType(), left, right);
  // Here the token's type and subtype are the interval that was asked for and served as input to
  // the rules, so they must not be overwritten by a computed result.
  if (op == toSUBINTERVAL) return;
  const int32_t lt = left->DataType();
  const int32_t ls = left->SubType();
  const int32_t rt = right->DataType();
  const int32_t rs = right->SubType();
  Token->SetDataType(GetResultType(op, lt, ls, rt, rs));
  Token->SetSubType(GetResultSubType(op, lt, ls, rt, rs));
  Token->SetCollation(GetResultCollation(op, lt, ls, left->Collation()));
  if (op == toADD && IsTextType(lt) && IsTextType(rt)) {
    // Declared lengths may be near the Int32 limit; the sum saturates there.
    const int64_t length = int64_t(left->Length()) + int64_t(right->Length());
    Token->SetLength(int32_t(std::min<int64_t>(length, INT32_MAX)));
  } else if (Token->DataType() == tcDecimal) {
    // A Decimal result takes the larger scale of its operands, for multiplication and division
    // too: scales 2 and 4 give 4.
    Token->SetScale(std::max(left->Scale(), right->Scale()));
  }
}

// ---- Unary operators ---------------------------------------------------------------------------------------

void TWYVExprValidater::CheckUnaryOperand(TWYVTokenOperator Operator, TWYVExprToken* Operand) {
  // Negation works on numbers and intervals, NOT on Boolean. Other unary operators pass without a
  // type check.
  if (Operator == toNOT) {
    CheckTypeSet(Operand, Boolean, SubNone);
  } else if (Operator == toNEGATE) {
    CheckTypeSet(Operand, Numeric | Intervals, SubNone | SubIntervals);
  }
}

int32_t TWYVExprValidater::GetUnaryResultType(TWYVTokenOperator Operator, int32_t OperandType) {
  return Operator == toNOT ? tcBoolean : OperandType;
}

int32_t TWYVExprValidater::GetUnaryResultSubType(TWYVTokenOperator Operator, int32_t OperandSubType) {
  return Operator == toNOT ? 0 : OperandSubType;
}

// The operand is fetched again after its validation, because validating it may put another token
// in its place. NOT gives Boolean with subtype 0; any other operator passes the operand's type and
// subtype on, so a negated Decimal with scale 2 keeps both.
void TWYVExprValidater::ValidateUnary(TWYVExprToken* Token) {
  if (Token->LeftToken() == nullptr) RaiseExpectedError(Token, u"expression");
  ValidateExpression(Token->LeftToken());
  TWYVExprToken* operand = Token->LeftToken();
  CheckNoRowValue(operand);
  CheckNoArrayReference(operand);
  const TWYVTokenOperator op = Token->TokenOperator();
  if (operand->TokenType() == ttDYNPARAMREF) {
    // Numbers and intervals can both be negated, so the operator alone doesn't settle the type of
    // a ?. NOT admits Boolean alone, which does settle it.
    if (op == toNEGATE) RaiseInvalidError(operand, u"dynamic parameter type cannot be inferred");
    if (op == toNOT) TypeParameter(operand, tcBoolean);
  }
  CheckUnaryOperand(op, operand);
  Token->SetDataType(GetUnaryResultType(op, operand->DataType()));
  Token->SetSubType(GetUnaryResultSubType(op, operand->SubType()));
  Token->SetLength(operand->Length());
  Token->SetScale(operand->Scale());
}

// ---- Predicates --------------------------------------------------------------------------------------------

void TWYVExprValidater::ValidatePredicate(TWYVExprToken* Token) {
  const TWYVTokenOperator op = Token->TokenOperator();
  // Relies on the predicate operators being numbered together, from toPredicatesFirst to
  // toNOTLIKE. A token outside that range is left unchanged.
  if (op < toPredicatesFirst || op > toNOTLIKE) return;
  // Reads the argument from the token on each call, so an operand replaced during validation is
  // seen in its new form. A missing argument raises at the predicate.
  const auto argument = [&](int32_t Index) {
    TWYVExprToken* found = Token->OptionalArgument(Index);
    if (found == nullptr) RaiseExpectedError(Token, u"expression");
    return found;
  };
  // Validates the first two arguments and refuses row values and arrays.
  const auto twoOperands = [&] {
    ValidateExpression(argument(0));
    ValidateExpression(argument(1));
    for (int32_t i = 0; i < 2; ++i) {
      CheckNoRowValue(argument(i));
      CheckNoArrayReference(argument(i));
    }
  };
  switch (op) {
    case toCONTAINS:
    case toCONTAINSANY:
    case toNOTCONTAINS:
    case toNOTCONTAINSANY: {
      twoOperands();
      // The parameter is typed before the character checks, which would otherwise meet an untyped
      // operand. Only the search text can be a parameter, since the first argument must be a
      // column reference.
      if (argument(1)->TokenType() == ttDYNPARAMREF) TypeParameter(argument(1), tcCharacter);
      CheckTokenType(argument(0), {ttCOLUMNREF});
      CheckCharacterArgument(argument(0));
      CheckCharacterArgument(argument(1));
      Token->SetDataType(tcBoolean);
      if (!HasTextIndex(argument(0)))
        RaiseInvalidError(argument(0),
                          u"CONTAINS or DOES NOT CONTAIN can only be used with a text-indexed column with a "
                          u"matching collation");
      break;
    }
    case toISNULL:
    case toISNOTNULL:
      ValidateExpression(argument(0));
      CheckNoArrayReference(argument(0));
      break;
    case toLIKE:
    case toNOTLIKE: {
      twoOperands();
      TWYVExprToken* escape = Token->OptionalArgument(2);
      if (escape != nullptr) {
        ValidateExpression(escape);
        CheckNoArrayReference(escape);
      }
      const bool leftParameter = argument(0)->TokenType() == ttDYNPARAMREF;
      const bool rightParameter = argument(1)->TokenType() == ttDYNPARAMREF;
      // With a parameter on both sides neither can lend the other a type. A single one on the
      // right takes its type from the left; one on the left is set to Character.
      if (leftParameter && rightParameter)
        RaiseInvalidError(argument(0), u"dynamic parameter type cannot be inferred");
      if (rightParameter) InferParameterFrom(argument(1), argument(0));
      if (leftParameter) TypeParameter(argument(0), tcCharacter);
      CheckCharacterArgument(argument(0));
      CheckCharacterArgument(argument(1));
      if (escape != nullptr) {
        // The escape must be a literal, because its length is checked here. The size counts UTF-16
        // units, so a character stored as a surrogate pair counts as two and is refused; an empty
        // text passes this test.
        CheckTokenType(escape, {ttCONST});
        CheckCharacterArgument(escape);
        if (escape->TokenConstant().size() > 1) RaiseInvalidError(escape, u"only a single character allowed");
      }
      Token->SetDataType(tcBoolean);
      break;
    }
    case toBETWEEN:
    case toNOTBETWEEN:
    case toIN:
    case toNOTIN: {
      const int32_t count = Token->NumArguments();
      TWYVExprToken* reference = nullptr;
      for (int32_t i = 0; i < count; ++i) {
        TWYVExprToken* member = argument(i);
        ValidateExpression(member);
        member = argument(i);
        CheckNoArrayReference(member);
        // The first member that isn't a ? lends its type to all parameters, wherever it stands. In
        // ? IN (?, 5) the 5 is the reference, and both parameters are typed from it.
        if (reference == nullptr && member->TokenType() != ttDYNPARAMREF) reference = member;
      }
      // Reached when each member is a parameter. With no members at all, argument(0) raises the
      // missing expression instead.
      if (reference == nullptr) RaiseInvalidError(argument(0), u"dynamic parameter type cannot be inferred");
      for (int32_t i = 0; i < count; ++i)
        if (argument(i)->TokenType() == ttDYNPARAMREF) InferParameterFrom(argument(i), reference);
      // Argument 0 is the tested value and is paired with each of the others, which aren't
      // compared among themselves. BETWEEN goes through the equality rules as well, and row values
      // are checked member by member.
      for (int32_t i = 1; i < count; ++i) ValidateOperands(toEQ, 0, 0, argument(0), argument(i));
      Token->SetDataType(tcBoolean);
      break;
    }
    default:
      break;
  }
}

// ---- Literals ----------------------------------------------------------------------------------------------

void TWYVExprValidater::ValidateConstant(TWYVExprToken* Token) {
  // Checks that the text of a date, time or interval literal fits the type it was given; constants
  // of other types pass. For intervals the subtype takes part, so the same text can be right for
  // one qualifier and wrong for another.
  const std::u16string& text = Token->TokenConstant();
  switch (Token->DataType()) {
    case tcDate:
      if (!IsDateString(text)) RaiseTypeSetError(Token, {MakeTypeSet({tcDate}), SubNone});
      break;
    case tcTime:
      if (!IsTimeString(text)) RaiseTypeSetError(Token, {MakeTypeSet({tcTime}), SubNone});
      break;
    case tcTimestamp:
      if (!IsTimestampString(text)) RaiseTypeSetError(Token, {MakeTypeSet({tcTimestamp}), SubNone});
      break;
    case tcYearMonthInterval:
      if (!IsYearMonthIntervalString(text, Token->SubType()))
        RaiseTypeSetError(Token, {MakeTypeSet({tcYearMonthInterval}), SubYearMonth});
      break;
    case tcDayTimeInterval:
      if (!IsDayTimeIntervalString(text, Token->SubType()))
        RaiseTypeSetError(Token, {MakeTypeSet({tcDayTimeInterval}), SubDayTime});
      break;
    default:
      break;
  }
}

}  // namespace wyv
