// Collation flags and locale IDs the collation, locale, LIKE and word tests
// build their collations from.
#pragma once

#include <cstdint>

#include "engine/foundation/text/wyvcollation.h"

namespace wyv {

inline constexpr int32_t CI = 1 << clCaseInsensitive;
inline constexpr int32_t AI = 1 << clAccentInsensitive;
inline constexpr int32_t KI = 1 << clKanaInsensitive;
inline constexpr int32_t WI = 1 << clWidthInsensitive;

inline constexpr int32_t ENU = 0x409, DEU = 0x407, DEP = 0x10407, ESP = 0x40A, ESN = 0xC0A, SVE = 0x41D, JPN = 0x411;

}  // namespace wyv
