// The stored layout of an index page (one buffer of the index file, exactly
// the table's index page size; little-endian):
//
// | offset | size | field                                                  |
// |--------|------|--------------------------------------------------------|
// | 0      | 4    | NextNumber (Int32): next page of the level, or of the  |
// |        |      | free list; 0 = none                                    |
// | 4      | 1    | PageType (Byte): 0 root (internal), 1 internal,        |
// |        |      | 2 external, 3 root and only external page              |
// | 5      | 4    | PriorNumber (Int32): external pages (types 2, 3) only  |
// | 5 / 9  | 2    | KeyCount (Word)                                        |
// | 7 / 11 | KeyCount x KeyStreamSize: key entries, ascending           |
// | then   | RowCount x RowStreamSize: row entries (non-unique only)    |
//
// Key entry of a unique index (primary key): key data (KeySize), Int32
// Number; no row area. Key entry of any other index: key data, Word
// RowCount (the key's row entries on this page). Row entry: Int32 RowID,
// Int32 Number, ascending by RowID within the key; key 0's rows first, then
// key 1's and so on. Number is the row number on external pages and the
// child page number on internal pages.
#pragma once

#include <cstdint>

namespace wyv {

inline constexpr uint8_t ptRoot = 0;
inline constexpr uint8_t ptInternal = 1;
inline constexpr uint8_t ptExternal = 2;
inline constexpr uint8_t ptRootExternal = 3;

inline constexpr int32_t IndexPageNextNumberOffset = 0;
inline constexpr int32_t IndexPageTypeOffset = 4;
inline constexpr int32_t IndexPagePriorNumberOffset = 5;
// KeyCount lies just before the key area.
inline constexpr int32_t IndexPageKeyCountSize = 2;
inline constexpr int32_t IndexPageInternalHeaderSize = 7;
inline constexpr int32_t IndexPageExternalHeaderSize = 11;

// After the key data: the unique key's Number, or the key's row count.
inline constexpr int32_t IndexKeyNumberSize = 4;
inline constexpr int32_t IndexKeyRowCountSize = 2;
// Row entry: RowID at 0, Number at 4.
inline constexpr int32_t IndexRowEntrySize = 8;
inline constexpr int32_t IndexRowNumberOffset = 4;

constexpr bool IsExternalPageType(int32_t PageType) { return PageType == ptExternal || PageType == ptRootExternal; }
constexpr int32_t IndexPageHeaderSize(int32_t PageType) {
  return IsExternalPageType(PageType) ? IndexPageExternalHeaderSize : IndexPageInternalHeaderSize;
}

}  // namespace wyv
