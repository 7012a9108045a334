#include "engine/foundation/values/wyvbcd.h"

namespace wyv {

namespace {
uint8_t Digit(const TBcd& Bcd, int32_t Index) {
  const uint8_t b = Bcd.Fraction[Index / 2];
  return (Index % 2 == 0) ? uint8_t(b >> 4) : uint8_t(b & 0x0F);
}
void SetDigit(TBcd& Bcd, int32_t Index, uint8_t Value) {
  uint8_t& b = Bcd.Fraction[Index / 2];
  b = (Index % 2 == 0) ? uint8_t((b & 0x0F) | (Value << 4)) : uint8_t((b & 0xF0) | Value);
}
}  // namespace

bool CurrencyToBcd(Currency Value, TBcd& Bcd, int32_t Precision, int32_t Places) {
  if (Precision < 1 || Precision > 64 || Places < 0 || Places > 4 || Places > Precision) return false;
  Bcd = TBcd{};
  const bool negative = Value.Raw < 0;
  // Magnitude as unsigned so that the smallest Int64 has one.
  uint64_t magnitude = negative ? uint64_t(0) - uint64_t(Value.Raw) : uint64_t(Value.Raw);
  // Drop the decimals beyond Places (they are cut, as the framework does).
  for (int32_t i = Places; i < 4; ++i) magnitude /= 10;
  // Fill digits from the last one backwards.
  for (int32_t i = Precision - 1; i >= 0; --i) {
    SetDigit(Bcd, i, uint8_t(magnitude % 10));
    magnitude /= 10;
  }
  if (magnitude != 0) return false;
  Bcd.Precision = uint8_t(Precision);
  Bcd.SignSpecialPlaces = uint8_t((negative ? 0x80 : 0) | Places);
  return true;
}

bool BcdToCurrency(const TBcd& Bcd, Currency& Value) {
  Value = Currency{};
  const int32_t precision = Bcd.Precision;
  const int32_t places = Bcd.SignSpecialPlaces & 0x3F;
  if (precision < 1 || precision > 64 || places > precision || (Bcd.SignSpecialPlaces & 0x40) != 0) return false;
  const bool negative = (Bcd.SignSpecialPlaces & 0x80) != 0;
  // The value x 10,000 as an unsigned magnitude, with an overflow check.
  constexpr uint64_t limit = uint64_t(INT64_MAX) + 1;  // magnitude of the smallest Int64
  uint64_t magnitude = 0;
  for (int32_t i = 0; i < precision; ++i) {
    const uint8_t d = Digit(Bcd, i);
    if (d > 9) return false;
    const int32_t placeOfDigit = i - (precision - places);  // >= 0: a decimal digit
    if (placeOfDigit >= 4) continue;                        // beyond four decimals: cut
    if (magnitude > (limit - d) / 10) return false;
    magnitude = magnitude * 10 + d;
  }
  // Scale up to four decimals.
  for (int32_t i = places; i < 4; ++i) {
    if (magnitude > limit / 10) return false;
    magnitude *= 10;
  }
  if (!negative && magnitude > uint64_t(INT64_MAX)) return false;
  if (magnitude > limit) return false;
  Value.Raw = negative ? int64_t(uint64_t(0) - magnitude) : int64_t(magnitude);
  return true;
}

}  // namespace wyv
