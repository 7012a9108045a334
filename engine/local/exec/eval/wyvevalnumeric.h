// Exact arithmetic for the expression evaluator: integer and decimal results
// are computed wide (64 or 128 bits), rounded to a raw decimal unit with ties
// to even, and checked against the width they are stored in, so that no
// operator ever wraps or traps. Decimals are raw values (the decimal x 10,000).
#pragma once

#include <cmath>
#include <cstdint>
#include <string>

#include "engine/foundation/values/wyvvalue.h"

namespace wyv {

using Int128 = __int128;

inline constexpr int64_t DecimalMultiplier = 10000;

// What the arithmetic of a value is chosen by: its data type, with large
// objects split into character (CLOB) and byte (BLOB) kinds.
enum class TValueKind : uint8_t {
  None,  // no type: the NULL literal
  SmallInt,
  Integer,
  BigInt,
  Float,
  Decimal,
  Text,
  Bytes,
  Date,
  Time,
  Timestamp,
  YearMonth,
  DayTime,
  Other,  // Boolean and unknown codes
};

TValueKind KindOfType(int32_t DataType, int32_t SubType);
inline TValueKind KindOf(TWYVValue& Value) { return KindOfType(Value.DataType(), Value.SubType()); }
constexpr bool IsIntegerKind(TValueKind Kind) {
  return Kind == TValueKind::SmallInt || Kind == TValueKind::Integer || Kind == TValueKind::BigInt;
}
constexpr bool IsIntervalKind(TValueKind Kind) { return Kind == TValueKind::YearMonth || Kind == TValueKind::DayTime; }

// Num / Den rounded to the nearest integer, ties to even. Den must not be 0.
Int128 DivideRoundEven(Int128 Num, Int128 Den);

constexpr bool FitsInt64(Int128 Value) { return Value >= Int128(INT64_MIN) && Value <= Int128(INT64_MAX); }
constexpr bool FitsInt32(int64_t Value) { return Value >= INT32_MIN && Value <= INT32_MAX; }

// Decimal text of an exact integer (for messages).
std::u16string Int128ToString(Int128 Value);
// Decimal text of an exact raw decimal, four places (for messages).
std::u16string RawDecimalToString(Int128 Raw);

// The remainder of A / B taking the sign of A; B must not be 0. The smallest
// integer by -1 gives 0 instead of trapping.
constexpr int64_t TruncatingRemainder(int64_t A, int64_t B) { return B == -1 ? 0 : A % B; }

// A floating result that is not finite although its operands are: the
// computation overflowed or left its domain.
inline bool FloatResultFailed(double Result, double A, double B = 0.0) {
  return !std::isfinite(Result) && std::isfinite(A) && std::isfinite(B);
}

}  // namespace wyv
