// The packed BCD record of the data-access framework's field buffers: the
// framework layout of a decimal value (SaveRaw/LoadRaw with VCLFormat).
#pragma once

#include <cstdint>

#include "engine/foundation/values/wyvcurrency.h"

namespace wyv {

// Precision: the number of digits (1 to 64); SignSpecialPlaces: bit 7 the
// sign (set: negative), bit 6 a special value, bits 0..5 the decimal places;
// Fraction: the digits as nibbles, most significant first (the high nibble of
// byte 0 is the first digit), Precision of them, the last Places of them
// after the decimal point.
struct TBcd {
  uint8_t Precision = 0;
  uint8_t SignSpecialPlaces = 0;
  uint8_t Fraction[32] = {};
};
static_assert(sizeof(TBcd) == 34, "the framework's BCD record is 34 bytes");

// The decimal as a BCD of Precision digits with Places decimal places
// (Places 0..4; digits beyond four decimals are zero). False when the whole
// part does not fit into Precision - Places digits or an argument is invalid.
bool CurrencyToBcd(Currency Value, TBcd& Bcd, int32_t Precision = 32, int32_t Places = 4);
// The BCD as a decimal, truncated to four decimals. False for a special
// value, invalid digits or places, or a value beyond the decimal's range.
bool BcdToCurrency(const TBcd& Bcd, Currency& Value);

}  // namespace wyv
