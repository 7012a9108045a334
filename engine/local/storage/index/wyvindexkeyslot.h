// The stored form of one key column inside an index page, and the
// little-endian field access that keys and pages share.
//
// A key entry's key data is one slot per index column, in index-column
// order; a slot is the column's index size (value size + 1):
//
// | offset | size        | field                                           |
// |--------|-------------|-------------------------------------------------|
// | 0      | 1           | flag: 1 = value present, 0 = NULL               |
// | 1      | 2           | VarChar / VarBytes only: Word count (characters  |
// |        |             | in a Unicode page, bytes otherwise)             |
// | 1 or 3 | value bytes | the value:                                      |
// |        |             |  VarChar  count chars, area Length x char size  |
// |        |             |  Char, GUID text  Length chars, blank-padded    |
// |        |             |  VarBytes count bytes, area Length              |
// |        |             |  Byte, GUID bytes Length bytes, zero-padded     |
// |        |             |  Boolean 1, SmallInt Int16, Integer/Date/Time/  |
// |        |             |  year-month Int32, BigInt/Timestamp/day-time    |
// |        |             |  Int64, Float double, Decimal Int64 x 10,000    |
// |        |             |  LOB: nothing (the slot's bytes stay unused)    |
//
// Characters are UTF-16LE in a Unicode page and 8-bit in the column's code
// page in an ANSI page. Unused bytes of a text or bytes area are written as
// zeros, so equal keys have equal images. A stored count above the column's
// length (a damaged page) is read as the length.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace wyv {

static_assert(std::endian::native == std::endian::little, "index pages are read in place as little-endian");

inline constexpr int32_t IndexSlotFlagOffset = 0;
inline constexpr int32_t IndexSlotDataOffset = 1;
// The Word count in front of VarChar and VarBytes data.
inline constexpr int32_t IndexSlotCountSize = 2;
inline constexpr uint8_t IndexSlotPresent = 1;
inline constexpr uint8_t IndexSlotNull = 0;

// Unaligned little-endian field access inside page images.
template <typename T>
inline T LoadIndexField(const uint8_t* P) noexcept {
  T v;
  std::memcpy(&v, P, sizeof(T));
  return v;
}
template <typename T>
inline void StoreIndexField(uint8_t* P, T Value) noexcept {
  std::memcpy(P, &Value, sizeof(T));
}

}  // namespace wyv
