// TWYVIndexKeyValue: one column of an index key whose storage is the index
// page itself (the slot layout is in wyvindexkeyslot.h). Reading the value
// reads the slot of the key entry its TWYVIndexKey stands on; writing
// writes that slot. Texts and bytes longer than the column are cut without
// error; 8-bit text is cut at a character boundary of its code page.
#pragma once

#include "engine/local/storage/rows/wyvansitext.h"

#include <cstdint>
#include <string>

#include "engine/foundation/values/wyvvalue.h"
#include "engine/local/storage/index/wyvindexkeydef.h"

namespace wyv {

class TWYVIndexKey;

class TWYVIndexKeyValue : public TWYVValue {
 public:
  // The value of index column Position of Owner's index.
  TWYVIndexKeyValue(TWYVIndexKey& Owner, int32_t Position);

  TWYVIndexKey& IndexKey() const noexcept { return FIndexKey; }
  int32_t KeyPosition() const noexcept { return FKeyPosition; }
  // Offset of the slot inside the key data.
  int32_t KeyOffset() const noexcept { return FSlot.Offset; }
  // The column's length in characters or bytes (the word length of a text
  // index) and its value size in bytes.
  int32_t ColumnLength() const noexcept { return FSlot.Length; }
  int32_t ColumnSize() const noexcept { return FSlot.Size; }
  const TWYVIndexKeySlot& Slot() const noexcept { return FSlot; }

  bool GetNull() override;
  void SetNullFlag(bool Value) override;
  int32_t GetSize() override { return FSlot.Size; }
  void SetSize(int32_t) override {}
  // 0 for types without a length; the column length for fixed text and
  // bytes; the stored count (at most the length) for VarChar and VarBytes.
  int32_t GetLength() override;
  void SetLength(int32_t) override {}

  TWYVMemoryStream* GetBlobStream() override { return nullptr; }
  std::u16string GetStringValue() override { return GetUnicodeStringValue(); }
  std::string GetAnsiStringValue() override;
  std::u16string GetUnicodeStringValue() override;
  // In an ANSI page: the characters inside the page. nullptr otherwise.
  const char* GetAnsiStringBuffer(int32_t& Count) override;
  // In a Unicode page: an aligned copy of the characters held by this
  // value until its next read (page text need not be 2-byte aligned).
  const char16_t* GetUnicodeStringBuffer(int32_t& Count) override;
  TWYVBytes GetBytesValue() override;
  // Bytes, or the stored characters' bytes, inside the page.
  const uint8_t* GetBytesBuffer(int32_t& Length) override;
  bool GetBooleanValue() override;
  int16_t GetSmallIntValue() override;
  int32_t GetIntegerValue() override;
  int64_t GetLargeIntValue() override;
  Currency GetCurrencyValue() override;
  double GetDoubleValue() override;

  void SetStringValue(std::u16string_view Value) override { SetUnicodeStringValue(Value); }
  void SetAnsiStringValue(std::string_view Value) override;
  void SetUnicodeStringValue(std::u16string_view Value) override;
  void SetBytesValue(std::span<const uint8_t> Value) override;
  void SetBlobStream(TWYVStream*, int32_t) override {}
  void SetBooleanValue(bool Value) override;
  void SetSmallIntValue(int16_t Value) override;
  void SetIntegerValue(int32_t Value) override;
  void SetLargeIntValue(int64_t Value) override;
  void SetCurrencyValue(Currency Value) override;
  void SetDoubleValue(double Value) override;

 private:
  // The slot's flag byte in the page (raises EWYVGeneralException when the
  // key stands on no entry inside the page's buffer).
  uint8_t* SlotData();
  bool IsText() const noexcept;
  bool IsVariable() const noexcept;
  // The stored text or bytes inside the page and their count in units.
  const uint8_t* StoredUnits(int32_t& Count);
  // Writes Count units of the column's width and fills the rest of the area
  // (blanks for fixed text, zeros otherwise).
  void WriteUnits(const void* Data, int32_t Count);
  template <typename T>
  T ReadNumber(TWYVIndexSlotKind Kind);
  template <typename T>
  void WriteNumber(TWYVIndexSlotKind Kind, T Value);

  TWYVIndexKey& FIndexKey;
  int32_t FKeyPosition;
  const TWYVIndexKeySlot& FSlot;
  int32_t FCharSize;
  std::u16string FAligned;
};

// The key's name for AnsiTextPrefix (wyvansitext.h).
inline std::string IndexKeyAnsiText(std::u16string_view Text, int32_t CodePage, int32_t MaxBytes) {
  return AnsiTextPrefix(Text, CodePage, MaxBytes);
}

}  // namespace wyv
