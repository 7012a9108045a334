/*
 * Sorts data types into the value kinds that the computing code switches on, and supplies the
 * 128-bit helpers for results too wide for their type. The conversions to text also accept values
 * that do not fit 64 bits, so an error message can quote the overflowing number.
 */
#include "engine/local/exec/eval/wyvevalnumeric.h"

#include <algorithm>

#include "engine/foundation/values/wyvtype.h"

namespace wyv {

TValueKind KindOfType(int32_t DataType, int32_t SubType) {
  switch (DataType) {
    case tcNone: return TValueKind::None;
    case tcCharacter: return TValueKind::Text;
    case tcBytes: return TValueKind::Bytes;
    case tcLob: return SubType == subClob ? TValueKind::Text : TValueKind::Bytes;
    case tcSmallInt: return TValueKind::SmallInt;
    case tcInteger: return TValueKind::Integer;
    case tcBigInt: return TValueKind::BigInt;
    case tcFloat: return TValueKind::Float;
    case tcDecimal: return TValueKind::Decimal;
    case tcDate: return TValueKind::Date;
    case tcTime: return TValueKind::Time;
    case tcTimestamp: return TValueKind::Timestamp;
    case tcYearMonthInterval: return TValueKind::YearMonth;
    case tcDayTimeInterval: return TValueKind::DayTime;
    default: return TValueKind::Other;
  }
}

// Den must not be zero. Halves go to the even quotient: 25 / 10 stays 2, 35 / 10 becomes 4 and -35
// / 10 becomes -4.
Int128 DivideRoundEven(Int128 Num, Int128 Den) {
  if (Den < 0) {
    Num = -Num;
    Den = -Den;
  }
  Int128 q = Num / Den;
  const Int128 r = Num % Den;  // sign of Num
  const Int128 twice = (r < 0 ? -r : r) * 2;
  if (twice > Den || (twice == Den && (q % 2) != 0)) q += (r < 0 ? -1 : 1);
  return q;
}

std::u16string Int128ToString(Int128 Value) {
  if (Value == 0) return u"0";
  const bool negative = Value < 0;
  std::u16string text;
  while (Value != 0) {
    // Digits are taken from the signed value, because negating the lowest Int128 would overflow.
    const int digit = int(Value % 10);
    text.push_back(char16_t(u'0' + (digit < 0 ? -digit : digit)));
    Value /= 10;
  }
  if (negative) text.push_back(u'-');
  std::reverse(text.begin(), text.end());
  return text;
}

std::u16string RawDecimalToString(Int128 Raw) {
  const bool negative = Raw < 0;
  // The sign is set aside because a whole part of 0 would lose it: with the fraction padded to
  // four digits, -5 becomes -0.0005.
  const Int128 magnitude = negative ? -Raw : Raw;
  std::u16string text = Int128ToString(magnitude / DecimalMultiplier);
  std::u16string fraction = Int128ToString(magnitude % DecimalMultiplier);
  text += u'.';
  text.append(4 - fraction.size(), u'0');
  text += fraction;
  return negative ? u"-" + text : text;
}

}  // namespace wyv
