// TWYVIndexKeyValue: a key column read and written inside the page.
#include "engine/local/storage/index/wyvindexkeyvalue.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/text/wyvcodepageconv.h"
#include "engine/local/storage/rows/wyvansitext.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/local/storage/index/wyvindexkey.h"
#include "engine/local/storage/index/wyvindexkeycomparator.h"
#include "engine/local/storage/index/wyvindexkeyslot.h"

namespace wyv {

// Gives typed access to one key column directly in the page bytes, with no cached value in
// between. Reads and writes go through SlotData, which works out the address anew from the entry
// the key stands on, so one object serves entry after entry. The slot's kind decides what an
// accessor may do: a getter for another kind yields zero or empty, and a setter for another kind
// changes nothing. Value setters leave the NULL flag alone, which SetNullFlag writes separately.
// The slot is held by reference, so the index definition must outlive this object.
TWYVIndexKeyValue::TWYVIndexKeyValue(TWYVIndexKey& Owner, int32_t Position)
    : TWYVValue(Owner.OwnerIndex().CharacterSet()),
      FIndexKey(Owner),
      FKeyPosition(Position),
      FSlot(Owner.OwnerIndex().Slot(Position)),
      FCharSize(Owner.OwnerIndex().CharSize()) {
  FDataType = FSlot.DataType;
  FSubType = FSlot.SubType;
  FScale = FSlot.Scale;
  TWYVValue::SetCollation(FSlot.Collation);
}

// Asks for the whole slot, flag included, so that the accessors below stay within the requested
// range.
uint8_t* TWYVIndexKeyValue::SlotData() {
  return FIndexKey.PageBytes(FIndexKey.PageOffset() + FSlot.Offset, FSlot.Size + 1);
}

bool TWYVIndexKeyValue::IsText() const noexcept { return FSlot.Kind == skVarChar || FSlot.Kind == skFixedChar; }

bool TWYVIndexKeyValue::IsVariable() const noexcept { return FSlot.Kind == skVarChar || FSlot.Kind == skVarBytes; }

// Only a zero flag means NULL; another byte counts as present.
bool TWYVIndexKeyValue::GetNull() { return SlotData()[IndexSlotFlagOffset] == IndexSlotNull; }

void TWYVIndexKeyValue::SetNullFlag(bool Value) {
  SlotData()[IndexSlotFlagOffset] = Value ? IndexSlotNull : IndexSlotPresent;
}

// The NULL flag is not consulted, so a fixed column reports its full length even when NULL.
int32_t TWYVIndexKeyValue::GetLength() {
  switch (FSlot.Kind) {
    case skVarChar:
    case skVarBytes: return TWYVIndexKeyComparator::StoredCount(FSlot, SlotData());
    case skFixedChar:
    case skFixedBytes: return FSlot.Length;
    default: return 0;
  }
}

// Count is in characters for text and in bytes otherwise. A number slot gives count 0 but still a
// pointer, so callers test the kind first.
const uint8_t* TWYVIndexKeyValue::StoredUnits(int32_t& Count) {
  const uint8_t* slot = SlotData();
  if (IsVariable()) {
    Count = TWYVIndexKeyComparator::StoredCount(FSlot, slot);
    return slot + IndexSlotDataOffset + IndexSlotCountSize;
  }
  Count = (IsText() || FSlot.Kind == skFixedBytes) ? FSlot.Length : 0;
  return slot + IndexSlotDataOffset;
}

// Writing "abc" to a Unicode VarChar of 10 stores count 3 at slot offset 1, six bytes from offset
// 3, then 14 zero bytes.
void TWYVIndexKeyValue::WriteUnits(const void* Data, int32_t Count) {
  uint8_t* slot = SlotData();
  uint8_t* area = slot + IndexSlotDataOffset;
  const int32_t unit = IsText() ? FCharSize : 1;
  Count = std::clamp(Count, 0, FSlot.Length);
  if (IsVariable()) {
    StoreIndexField<uint16_t>(area, uint16_t(Count));
    area += IndexSlotCountSize;
  }
  // An empty view may carry a null pointer, which memcpy must not get even for zero bytes.
  if (Count > 0) std::memcpy(area, Data, size_t(Count) * size_t(unit));
  uint8_t* rest = area + size_t(Count) * size_t(unit);
  const size_t restBytes = size_t(FSlot.Length - Count) * size_t(unit);
  if (FSlot.Kind == skFixedChar && unit == 1) {
    std::memset(rest, ' ', restBytes);
  } else if (FSlot.Kind == skFixedChar) {
    // A UTF-16 blank is two bytes, so memset cannot write it.
    for (size_t i = 0; i < restBytes / 2; ++i) StoreIndexField<char16_t>(rest + 2 * i, u' ');
  } else {
    // Clears what a longer earlier value left behind the new one.
    std::memset(rest, 0, restBytes);
  }
}

// Fixed text comes back with its padding blanks, since its count is the full column length.
std::u16string TWYVIndexKeyValue::GetUnicodeStringValue() {
  if (!IsText()) return {};
  int32_t count = 0;
  const uint8_t* p = StoredUnits(count);
  if (FCharSize == 1) return AnsiToUnicode(std::string_view(reinterpret_cast<const char*>(p), size_t(count)), FSlot.CodePage);
  std::u16string s(size_t(count), u'\0');
  std::memcpy(s.data(), p, size_t(count) * 2);
  return s;
}

std::string TWYVIndexKeyValue::GetAnsiStringValue() {
  if (!IsText()) return {};
  if (FCharSize == 2) return UnicodeToAnsi(GetUnicodeStringValue(), FSlot.CodePage);
  int32_t count = 0;
  const uint8_t* p = StoredUnits(count);
  return std::string(reinterpret_cast<const char*>(p), size_t(count));
}

// The characters are not zero-terminated and change with the page, so use Count and copy what must
// last.
const char* TWYVIndexKeyValue::GetAnsiStringBuffer(int32_t& Count) {
  Count = 0;
  if (!IsText() || FCharSize != 1) return nullptr;
  return reinterpret_cast<const char*>(StoredUnits(Count));
}

const char16_t* TWYVIndexKeyValue::GetUnicodeStringBuffer(int32_t& Count) {
  Count = 0;
  if (!IsText() || FCharSize != 2) return nullptr;
  const uint8_t* p = StoredUnits(Count);
  FAligned.resize(size_t(Count));
  std::memcpy(FAligned.data(), p, size_t(Count) * 2);
  return FAligned.data();
}

TWYVBytes TWYVIndexKeyValue::GetBytesValue() {
  int32_t length = 0;
  const uint8_t* p = GetBytesBuffer(length);
  return p == nullptr ? TWYVBytes{} : TWYVBytes(p, p + length);
}

// Length is turned from characters into bytes: five characters in a Unicode page give 10.
const uint8_t* TWYVIndexKeyValue::GetBytesBuffer(int32_t& Length) {
  Length = 0;
  if (FSlot.Kind == skLob) return nullptr;
  if (!IsText() && FSlot.Kind != skVarBytes && FSlot.Kind != skFixedBytes) return nullptr;
  const uint8_t* p = StoredUnits(Length);
  if (IsText()) Length *= FCharSize;
  return p;
}

// Kinds must match exactly, with no widening: GetIntegerValue on a SmallInt slot returns 0. The
// NULL flag is not looked at, so callers ask GetNull to tell NULL from zero.
template <typename T>
T TWYVIndexKeyValue::ReadNumber(TWYVIndexSlotKind Kind) {
  if (FSlot.Kind != Kind) return T{};
  return LoadIndexField<T>(SlotData() + IndexSlotDataOffset);
}

template <typename T>
void TWYVIndexKeyValue::WriteNumber(TWYVIndexSlotKind Kind, T Value) {
  if (FSlot.Kind != Kind) return;
  StoreIndexField<T>(SlotData() + IndexSlotDataOffset, Value);
}

bool TWYVIndexKeyValue::GetBooleanValue() { return ReadNumber<uint8_t>(skBoolean) != 0; }
int16_t TWYVIndexKeyValue::GetSmallIntValue() { return ReadNumber<int16_t>(skSmallInt); }
// Serves Date, Time and year-month intervals too, as they share the Int32 kind.
int32_t TWYVIndexKeyValue::GetIntegerValue() { return ReadNumber<int32_t>(skInteger); }
int64_t TWYVIndexKeyValue::GetLargeIntValue() { return ReadNumber<int64_t>(skBigInt); }
Currency TWYVIndexKeyValue::GetCurrencyValue() { return Currency{ReadNumber<int64_t>(skDecimal)}; }
double TWYVIndexKeyValue::GetDoubleValue() { return ReadNumber<double>(skFloat); }

void TWYVIndexKeyValue::SetBooleanValue(bool Value) { WriteNumber<uint8_t>(skBoolean, Value ? 1 : 0); }
void TWYVIndexKeyValue::SetSmallIntValue(int16_t Value) { WriteNumber(skSmallInt, Value); }
void TWYVIndexKeyValue::SetIntegerValue(int32_t Value) { WriteNumber(skInteger, Value); }
void TWYVIndexKeyValue::SetLargeIntValue(int64_t Value) { WriteNumber(skBigInt, Value); }
// Raw is the amount times 10,000, so 12.5 is stored as 125000.
void TWYVIndexKeyValue::SetCurrencyValue(Currency Value) { WriteNumber(skDecimal, Value.Raw); }
void TWYVIndexKeyValue::SetDoubleValue(double Value) { WriteNumber(skFloat, Value); }

void TWYVIndexKeyValue::SetUnicodeStringValue(std::u16string_view Value) {
  if (!IsText()) return;
  if (FCharSize == 2) {
    // Cut while still a size_t, so a huge size cannot wrap in the narrowing to int32_t.
    const size_t n = std::min(Value.size(), size_t(FSlot.Length));
    // Through a byte copy: the page need not be aligned for char16_t.
    WriteUnits(Value.data(), int32_t(n));
    return;
  }
  // The limit is in bytes. A multi-byte character that would cross it is left out whole, and
  // WriteUnits pads the gap.
  const std::string text = IndexKeyAnsiText(Value, FSlot.CodePage, FSlot.Length);
  WriteUnits(text.data(), int32_t(text.size()));
}

void TWYVIndexKeyValue::SetAnsiStringValue(std::string_view Value) {
  if (!IsText()) return;
  // Text that fits an ANSI page is stored byte for byte, without conversion.
  if (FCharSize == 1 && int32_t(Value.size()) <= FSlot.Length) {
    WriteUnits(Value.data(), int32_t(Value.size()));
    return;
  }
  // Longer text goes through Unicode so that the cut falls between characters; a Unicode page
  // needs the conversion anyway.
  SetUnicodeStringValue(AnsiToUnicode(Value, FCodePage));
}

// Text slots are refused here, although GetBytesBuffer does read them.
void TWYVIndexKeyValue::SetBytesValue(std::span<const uint8_t> Value) {
  if (FSlot.Kind != skVarBytes && FSlot.Kind != skFixedBytes) return;
  WriteUnits(Value.data(), int32_t(std::min(Value.size(), size_t(FSlot.Length))));
}

}  // namespace wyv
