// The aggregate steps of the local evaluator: the query executor calls one
// for every source row of a group, and the step folds the row's argument
// into the aggregate's item of the result row being built (the token's
// TWYVAggregateFunctionReferenceValue), which starts NULL for a new group.
// A non-zero TokenID asks for DISTINCT (LIST: 1 DISTINCT, 2 ORDERED, 3
// DISTINCT ORDERED); a value the group has already seen then changes
// nothing.
//
// Sums never wrap: they are computed exactly and a total outside the
// aggregate's type raises error 1011. Squares for STDDEV are computed in
// Double whatever the argument's type.
#include <cmath>
#include <cstdint>
#include <string>

#include "engine/foundation/values/wyvcurrency.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/values/wyvvalue.h"
#include "engine/foundation/values/wyvvaluetext.h"
#include "engine/local/exec/eval/wyvlocalexprevaluator.h"
#include "engine/local/exec/eval/wyvrowreferencevalues.h"
#include "engine/sql/wyvexprtoken.h"

namespace wyv {

namespace {

// LIST's forms by TokenID.
constexpr int32_t ListPlain = 0;
constexpr int32_t ListDistinct = 1;
constexpr int32_t ListOrdered = 2;
constexpr int32_t ListDistinctOrdered = 3;

// Spells a 128-bit total in decimal for error messages, taking digits from the right and inserting
// each in front. Zero is answered first because the loop would produce no digit for it.
std::u16string Int128Text(__int128 Value) {
  if (Value == 0) return u"0";
  const bool negative = Value < 0;
  // Adding 1 before negating keeps the lowest __int128 in range, as its plain negation would
  // overflow. For -5: -(-5 + 1) is 4, and the unsigned + 1 gives 5.
  unsigned __int128 magnitude = negative ? (unsigned __int128)(-(Value + 1)) + 1 : (unsigned __int128)Value;
  std::u16string digits;
  while (magnitude > 0) {
    digits.insert(digits.begin(), char16_t(u'0' + int(magnitude % 10)));
    magnitude /= 10;
  }
  if (negative) digits.insert(digits.begin(), u'-');
  return digits;
}

bool IsIntegerType(int32_t DataType) {
  return DataType == tcSmallInt || DataType == tcInteger || DataType == tcBigInt;
}

}  // namespace

// Binds the token's container on first use, then checks its type, so a tree whose token holds
// another kind of value raises an error instead of being folded into.
TWYVAggregateFunctionReferenceValue& TWYVLocalExprEvaluator::AggregateOf(TWYVExprToken& Token) {
  if (Token.Value() == nullptr) BindTokenValue(Token);
  auto* aggregate = dynamic_cast<TWYVAggregateFunctionReferenceValue*>(Token.Value());
  if (aggregate == nullptr) RaiseError(WYV_ERR_FOREIGN, SInvalidExpressionTree, {u"an aggregate without its value"});
  return *aggregate;
}

// The ordered forms of LIST leave their text pending in EvaluateList; this is the call that has it
// completed.
void TWYVLocalExprEvaluator::CompleteAggregate(TWYVExprToken& Token) { AggregateOf(Token).CompleteText(); }

void TWYVLocalExprEvaluator::EvaluateCount(TWYVExprToken& Token) {
  TWYVAggregateFunctionReferenceValue& aggregate = AggregateOf(Token);
  TWYVExprToken* argument = OptionalArgument(Token, 0);
  TWYVValue& count = aggregate.StoredValue();
  // COUNT(*) counts the row without evaluating anything.
  if (argument != nullptr && argument->TokenType() == ttCOLUMNREF && argument->Name() == u"*") {
    // Returns before the DISTINCT test, so TokenID has no effect on COUNT(*).
    count.AsLargeInt(count.Null() ? 1 : count.AsLargeInt() + 1);
    return;
  }
  TWYVValue& value = Operand(argument);
  if (value.Null()) {
    // A NULL argument is not counted but turns a NULL count into 0, so a group of only NULLs gives
    // 0. The arguments NULL, 7, NULL leave 0, 1, 1.
    if (count.Null()) count.AsLargeInt(0);
    return;
  }
  // AddValue answers false for a value the group already holds. NULLs have returned above and
  // never enter that list, and without DISTINCT nothing is collected.
  if (Token.TokenID() != 0 && !aggregate.AddValue(value, true)) return;
  count.AsLargeInt(count.Null() ? 1 : count.AsLargeInt() + 1);
}

void TWYVLocalExprEvaluator::EvaluateMax(TWYVExprToken& Token) { FoldExtreme(Token, 1); }

void TWYVLocalExprEvaluator::EvaluateMin(TWYVExprToken& Token) { FoldExtreme(Token, -1); }

// Shared by MAX (Direction 1) and MIN (Direction -1). The first value that is not NULL becomes the
// extreme, and later ones replace it only when strictly beyond it, so among values that compare
// equal the earliest stays.
void TWYVLocalExprEvaluator::FoldExtreme(TWYVExprToken& Token, int32_t Direction) {
  TWYVAggregateFunctionReferenceValue& aggregate = AggregateOf(Token);
  TWYVExprToken* argument = OptionalArgument(Token, 0);
  // A missing argument raises an error here, which is why argument can be used without a nil check
  // for the collation below.
  TWYVValue& value = Operand(argument);
  if (value.Null()) return;
  if (Token.TokenID() != 0 && !aggregate.AddValue(value, true)) return;
  TWYVValue& extreme = aggregate.StoredValue();
  if (extreme.Null()) return extreme.Assign(value);
  const int32_t c = value.Compare(extreme, 0, false, argument->Collation());
  if ((Direction > 0 && c > 0) || (Direction < 0 && c < 0)) extreme.Assign(value);
}

// The aggregate's own type, not the argument's, selects the arithmetic and the range. Each case
// adds in a wider type or tests the result before storing it, so the total still holds its
// previous value when an error is raised.
void TWYVLocalExprEvaluator::EvaluateSum(TWYVExprToken& Token) {
  TWYVAggregateFunctionReferenceValue& aggregate = AggregateOf(Token);
  TWYVValue& value = Argument(Token, 0);
  if (value.Null()) return;
  if (Token.TokenID() != 0 && !aggregate.AddValue(value, true)) return;
  TWYVValue& total = aggregate.StoredValue();
  const bool empty = total.Null();
  switch (Token.DataType()) {
    case tcSmallInt:
    case tcInteger:
    case tcBigInt: {
      if (!IsIntegerType(value.DataType())) return;
      // Two 64-bit integers always fit in 128 bits, so the sum is exact when the range is tested.
      // A SmallInt total of 32767 plus 1 gives 32768, which exceeds high and raises.
      const __int128 sum = __int128(empty ? 0 : total.AsLargeInt()) + value.AsLargeInt();
      const __int128 low = Token.DataType() == tcSmallInt ? INT16_MIN : Token.DataType() == tcInteger ? INT32_MIN
                                                                                                        : INT64_MIN;
      const __int128 high = Token.DataType() == tcSmallInt ? INT16_MAX : Token.DataType() == tcInteger ? INT32_MAX
                                                                                                         : INT64_MAX;
      if (sum < low || sum > high) RaiseOutOfRange(Token, Int128Text(sum));
      total.AsLargeInt(int64_t(sum));
      return;
    }
    case tcFloat: {
      const double sum = (empty ? 0.0 : total.AsDouble()) + value.AsDouble();
      // Also refuses a NaN or infinite argument, since the sum is then not finite either.
      if (!std::isfinite(sum)) RaiseOutOfRange(Token, FloatToCanonicalString(sum));
      total.AsDouble(sum);
      return;
    }
    case tcDecimal: {
      // Raw is the amount multiplied by Currency::Multiplier, so adding raws is exact integer
      // addition with no rounding.
      const __int128 raw = __int128(empty ? 0 : total.AsCurrency().Raw) + value.AsCurrency().Raw;
      if (raw < INT64_MIN || raw > INT64_MAX) RaiseOutOfRange(Token, Int128Text(raw / Currency::Multiplier));
      total.AsCurrency(Currency::FromRaw(int64_t(raw)));
      return;
    }
    case tcYearMonthInterval: {
      // Two 32-bit month counts cannot overflow 64 bits, whereas the day-time case below starts
      // from 64-bit values and needs 128.
      const int64_t months = int64_t(empty ? 0 : total.AsYearMonthInterval()) + value.AsYearMonthInterval();
      if (months < INT32_MIN || months > INT32_MAX) RaiseOutOfRange(Token, Int128Text(months));
      total.AsYearMonthInterval(int32_t(months));
      return;
    }
    case tcDayTimeInterval: {
      const __int128 ms = __int128(empty ? 0 : total.AsDayTimeInterval()) + value.AsDayTimeInterval();
      if (ms < INT64_MIN || ms > INT64_MAX) RaiseOutOfRange(Token, Int128Text(ms));
      total.AsDayTimeInterval(int64_t(ms));
      return;
    }
    default: return;
  }
}

// Adds the square of the argument to a running Double total: 3 and then 4 leave 9 and then 25.
// Arguments that are neither integer, Float nor Decimal leave the total alone.
void TWYVLocalExprEvaluator::EvaluateSumSquare(TWYVExprToken& Token) {
  TWYVAggregateFunctionReferenceValue& aggregate = AggregateOf(Token);
  TWYVValue& value = Argument(Token, 0);
  if (value.Null()) return;
  if (Token.TokenID() != 0 && !aggregate.AddValue(value, true)) return;
  double square;
  switch (value.DataType()) {
    case tcSmallInt:
    case tcInteger:
    case tcBigInt:
    case tcFloat: {
      const double v = value.AsDouble();
      square = v * v;
      break;
    }
    case tcDecimal: {
      // The raw value is scaled back before squaring; otherwise the square would be too large by
      // Multiplier squared.
      const double v = double(value.AsCurrency().Raw) / double(Currency::Multiplier);
      square = v * v;
      break;
    }
    default: return;
  }
  TWYVValue& total = aggregate.StoredValue();
  const double sum = (total.Null() ? 0.0 : total.AsDouble()) + square;
  // Catches an overflow in the square as well as in the sum: 1e200 squared is already infinite.
  if (!std::isfinite(sum)) RaiseOutOfRange(Token, FloatToCanonicalString(sum));
  total.AsDouble(sum);
}

// The unordered forms extend the text row by row, while the ordered ones only collect values and
// mark the text pending with the delimiter. NULLs are skipped, so a group without other values
// keeps a NULL list.
void TWYVLocalExprEvaluator::EvaluateList(TWYVExprToken& Token) {
  TWYVAggregateFunctionReferenceValue& aggregate = AggregateOf(Token);
  TWYVValue& value = Argument(Token, 0);
  if (value.Null()) return;
  std::u16string_view delimiter = u",";
  // The delimiter is evaluated again for each row that is not NULL. Its view may point into
  // FListDelimiter, so it must be used before anything else is evaluated.
  if (Token.NumArguments() > 1 && OptionalArgument(Token, 1) != nullptr)
    delimiter = TextOf(Argument(Token, 1), FListDelimiter);
  switch (Token.TokenID()) {
    case ListOrdered:
      // False lets repeated values in, as ORDERED alone keeps duplicates.
      aggregate.AddValue(value, false);
      aggregate.SetTextPending(delimiter);
      return;
    case ListDistinctOrdered:
      if (aggregate.AddValue(value, true)) aggregate.SetTextPending(delimiter);
      return;
    case ListDistinct:
      if (!aggregate.AddValue(value, true)) return;
      // A value seen for the first time is appended just as in the plain form: a, b, a gives "a,b"
      // here and "a,b,a" without DISTINCT.
      [[fallthrough]];
    case ListPlain:
    default: {
      TWYVValue& list = aggregate.StoredValue();
      if (list.Null()) {
        // The first value goes in without a delimiter, so delimiters stand only between values.
        list.AsString(value.AsString());
      } else {
        std::u16string text = list.AsString();
        text += delimiter;
        text += value.AsString();
        list.AsString(text);
      }
      return;
    }
  }
}

}  // namespace wyv
