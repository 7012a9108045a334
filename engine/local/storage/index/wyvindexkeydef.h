// TWYVIndexKeyDef: what the index pages and keys need to know of one index,
// independent of the catalog objects that describe it. The catalog's index
// (its columns' data type, subtype, length, scale, collation and direction,
// the index type, the text word length and the catalog's character set)
// fills one per index; the slot layout and the key comparator are derived
// from it once, so that no comparison asks the catalog anything.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/local/storage/index/wyvindexkeyslot.h"

namespace wyv {

class TWYVIndexKeyComparator;

// Index types.
inline constexpr int32_t itPlain = 0;
inline constexpr int32_t itPrimaryKey = 1;
inline constexpr int32_t itForeignKey = 2;
inline constexpr int32_t itUnique = 3;
inline constexpr int32_t itTextIndex = 4;

// The largest key size an index may have: a key entry and its row entry
// must fit a Word-sized page count many times over.
inline constexpr int32_t MaxIndexKeySize = 32768;

// One index column as the catalog gives it.
struct TWYVIndexKeyColumnDef {
  int32_t DataType = 0;
  int32_t SubType = 0;
  // Characters or bytes; ignored for types without a length.
  int32_t Length = 0;
  int32_t Scale = 0;
  // The index column's collation (locale ID and flag bits).
  int32_t Collation = 0;
  // Text of this column always compares without case.
  bool CaseInsensitive = false;
  bool Descending = false;
};

// How a slot's value is stored; the comparator dispatches on it.
enum TWYVIndexSlotKind : uint8_t {
  skLob,         // nothing stored
  skBoolean,     // 1 byte
  skSmallInt,    // Int16
  skInteger,     // Int32: Integer, Date, Time, year-month interval
  skBigInt,      // Int64: BigInt, Timestamp, day-time interval
  skFloat,       // double
  skDecimal,     // Int64 x 10,000
  skVarChar,     // Word count + characters
  skFixedChar,   // Length characters
  skVarBytes,    // Word count + bytes
  skFixedBytes,  // Length bytes
};

// One column's slot, derived from its definition.
struct TWYVIndexKeySlot {
  TWYVIndexSlotKind Kind = skLob;
  int32_t DataType = 0;
  int32_t SubType = 0;
  int32_t Scale = 0;
  int32_t Collation = 0;
  // The code page 8-bit text of the column is stored in (ANSI pages).
  int32_t CodePage = 0;
  bool CaseInsensitive = false;
  bool Descending = false;
  // Characters or bytes the value holds at most.
  int32_t Length = 0;
  // Bytes of the value after the flag (the column's size).
  int32_t Size = 0;
  // Offset of the flag byte inside the key data.
  int32_t Offset = 0;
};

// The value of the SmallInt, Integer or BigInt slot of the key entry at
// Entry (the slot's flag byte at Slot.Offset); false when it is NULL or
// the slot holds no such integer.
inline bool IndexSlotIntegerValue(const TWYVIndexKeySlot& Slot, const uint8_t* Entry, int64_t& Value) noexcept {
  const uint8_t* at = Entry + Slot.Offset;
  if (at[0] == IndexSlotNull) return false;
  switch (Slot.Kind) {
    case skSmallInt: Value = LoadIndexField<int16_t>(at + 1); return true;
    case skInteger: Value = LoadIndexField<int32_t>(at + 1); return true;
    case skBigInt: Value = LoadIndexField<int64_t>(at + 1); return true;
    default: return false;
  }
}

class TWYVIndexKeyDef {
 public:
  // A plain, primary-key, foreign-key or unique index over Columns in a page
  // of CharacterSet (0 ANSI, 1 Unicode). Raises EWYVGeneralException for no
  // columns, a negative length or a key above MaxIndexKeySize.
  TWYVIndexKeyDef(int32_t CharacterSet, std::u16string IndexName, int32_t IndexType,
                  std::vector<TWYVIndexKeyColumnDef> Columns);
  // A text index: one VarChar key column of TextWordLength (1..1024)
  // characters under Collation with the case-insensitive flag added.
  static std::unique_ptr<TWYVIndexKeyDef> TextIndex(int32_t CharacterSet, std::u16string IndexName,
                                                    int32_t TextWordLength, int32_t Collation);
  ~TWYVIndexKeyDef();
  TWYVIndexKeyDef(const TWYVIndexKeyDef&) = delete;
  TWYVIndexKeyDef& operator=(const TWYVIndexKeyDef&) = delete;

  int32_t CharacterSet() const noexcept { return FCharacterSet; }
  // Bytes per character of the page's text: 1 or 2.
  int32_t CharSize() const noexcept { return FCharacterSet == 1 ? 2 : 1; }
  const std::u16string& IndexName() const noexcept { return FIndexName; }
  int32_t IndexType() const noexcept { return FIndexType; }
  // Only primary keys store one row per key (no row area, no row ID).
  bool UniqueKeys() const noexcept { return FIndexType == itPrimaryKey; }
  bool IsTextIndex() const noexcept { return FIndexType == itTextIndex; }
  int32_t TextWordLength() const noexcept { return FTextWordLength; }
  int32_t ColumnCount() const noexcept { return int32_t(FSlots.size()); }
  const TWYVIndexKeySlot& Slot(int32_t Index) const { return FSlots.at(size_t(Index)); }
  const std::vector<TWYVIndexKeySlot>& Slots() const noexcept { return FSlots; }
  // The sum of the slots: flag byte + value size per column.
  int32_t KeySize() const noexcept { return FKeySize; }
  // The comparator prepared for this index.
  const TWYVIndexKeyComparator& Comparator() const noexcept { return *FComparator; }

 private:
  TWYVIndexKeyDef(int32_t CharacterSet, std::u16string IndexName, int32_t IndexType, int32_t TextWordLength,
                  std::vector<TWYVIndexKeyColumnDef> Columns);

  int32_t FCharacterSet;
  std::u16string FIndexName;
  int32_t FIndexType;
  int32_t FTextWordLength = 0;
  std::vector<TWYVIndexKeySlot> FSlots;
  int32_t FKeySize = 0;
  std::unique_ptr<TWYVIndexKeyComparator> FComparator;
};

}  // namespace wyv
