// TWYVIndexKey: movement, fields and values of a key inside its page.
#include "engine/local/storage/index/wyvindexkey.h"

#include <cmath>
#include <cstring>

#include "engine/foundation/wyverror.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/streams/wyvsparsebitmap.h"
#include "engine/local/storage/index/wyvindexkeyslot.h"
#include "engine/local/storage/index/wyvindexkeyvalue.h"
#include "engine/local/storage/index/wyvindexpage.h"

namespace wyv {

// Moves a cursor over the entries of one index page and reads or writes the entry under it through
// two cached page offsets, one for the key entry and one for its row entry. Binding a page goes
// through First, and MoveTo sets both offsets afresh, while Next and Prior merely step the row
// offset inside one key. The field accessors trust these offsets, so after the page's key or row
// counts change the position must be set again before anything is read. Indexes with unique keys
// have no row entries, which is why so many methods branch on UniqueKeys.
TWYVIndexKey::TWYVIndexKey(const TWYVIndexKeyDef& OwnerIndex, TWYVIndexPage* Page)
    : TWYVKeyValues(OwnerIndex.CharacterSet()), FOwnerIndex(OwnerIndex) {
  FOwnsValues = true;
  // Value i stands for column i; AssignValues relies on this when it pairs FItems[i] with Slot(i).
  for (int32_t i = 0; i < OwnerIndex.ColumnCount(); ++i) TWYVValues::Add(new TWYVIndexKeyValue(*this, i));
  SetIndexPage(Page);
}

TWYVIndexKey::~TWYVIndexKey() = default;

void TWYVIndexKey::SetIndexPage(TWYVIndexPage* Page) {
  FIndexPage = Page;
  // Offsets taken from the former page mean nothing in the new one, so the position restarts here.
  // With no page both offsets become 0.
  First();
}

void TWYVIndexKey::RaiseNoEntry() { throw EWYVGeneralException(u"The index key stands on no entry of its page"); }

void TWYVIndexKey::SetNumber(int32_t Value) {
  // The bytes after the key data hold the Number for unique keys but the row count otherwise, so
  // this test must match the one in Number(); a mismatch would overwrite the count.
  if (FOwnerIndex.UniqueKeys()) {
    StoreIndexField<int32_t>(PageBytes(FPageOffset + FOwnerIndex.KeySize(), IndexKeyNumberSize), Value);
  } else {
    StoreIndexField<int32_t>(PageBytes(FRowIDPageOffset + IndexRowNumberOffset, 4), Value);
  }
}

int32_t TWYVIndexKey::RowCount() const {
  if (FOwnerIndex.UniqueKeys()) return 1;
  return LoadIndexField<uint16_t>(PageBytes(FPageOffset + FOwnerIndex.KeySize(), IndexKeyRowCountSize));
}

void TWYVIndexKey::SetRowCount(int32_t Value) {
  if (FOwnerIndex.UniqueKeys()) return;
  // The count must lie between 0 and 65535: the cast keeps the low 16 bits, so 65536 would be
  // stored as 0.
  StoreIndexField<uint16_t>(PageBytes(FPageOffset + FOwnerIndex.KeySize(), IndexKeyRowCountSize), uint16_t(Value));
}

int32_t TWYVIndexKey::GetRowID() {
  // Offset 0 marks the lack of a row entry. It is tested first because PageBytes throws for it,
  // whereas callers get a plain 0 here.
  if (FOwnerIndex.UniqueKeys() || FRowIDPageOffset == 0) return 0;
  return LoadIndexField<int32_t>(PageBytes(FRowIDPageOffset, 4));
}

void TWYVIndexKey::SetRowID(int32_t Value) {
  if (FOwnerIndex.UniqueKeys() || FRowIDPageOffset == 0) return;
  StoreIndexField<int32_t>(PageBytes(FRowIDPageOffset, 4), Value);
}

void TWYVIndexKey::Clear() {
  // A zero flag byte means NULL, so every column reads as NULL afterwards. The Number and the row
  // count lie outside this range and stay.
  std::memset(KeyData(), 0, size_t(FOwnerIndex.KeySize()));
  SetRowID(0);
}

void TWYVIndexKey::Assign(TWYVValues& FromValues) {
  if (&FromValues == this) return;
  AssignValues(FromValues);
  if (FOwnerIndex.UniqueKeys()) return;
  // A plain value list carries no RowID, so the current one is then left as it was.
  if (auto* keys = dynamic_cast<TWYVKeyValues*>(&FromValues); keys != nullptr) SetRowID(keys->GetRowID());
}

void TWYVIndexKey::AssignKey(TWYVKeyValues& FromValues) {
  if (&FromValues == this) return;
  AssignValues(FromValues);
  if (!FOwnerIndex.UniqueKeys()) SetRowID(FromValues.GetRowID());
}

void TWYVIndexKey::AssignValues(TWYVValues& FromValues) {
  const int32_t n = std::min(FCount, FromValues.Count());
  // The page is touched only when there is something to copy; an empty list can thus be assigned
  // to a key without a page and nothing is thrown.
  uint8_t* key = n > 0 ? KeyData() : nullptr;
  for (int32_t i = 0; i < n; ++i) {
    TWYVValue* from = FromValues.Items(i);
    // A missing value object leaves the slot unchanged, unlike a NULL value, which goes on to
    // Assign below.
    if (from == nullptr) continue;
    // An integer of the column's own type is stored as the value class
    // would store it (flag, then the number), without its conversions.
    const TWYVIndexKeySlot& slot = FOwnerIndex.Slot(i);
    // NULLs and values of another type must not enter the switch, because its cases mark the slot
    // as present and copy the raw number. Each handled case continues with the next column and so
    // skips the general Assign.
    if (from->DataType() == slot.DataType && !from->GetNull()) {
      uint8_t* at = key + slot.Offset;
      switch (slot.DataType) {
        case tcSmallInt:
          at[IndexSlotFlagOffset] = IndexSlotPresent;
          StoreIndexField<int16_t>(at + IndexSlotDataOffset, from->GetSmallIntValue());
          continue;
        case tcInteger:
        case tcDate:
        case tcTime:
          at[IndexSlotFlagOffset] = IndexSlotPresent;
          StoreIndexField<int32_t>(at + IndexSlotDataOffset, from->GetIntegerValue());
          continue;
        case tcBigInt:
        case tcTimestamp:
          at[IndexSlotFlagOffset] = IndexSlotPresent;
          StoreIndexField<int64_t>(at + IndexSlotDataOffset, from->GetLargeIntValue());
          continue;
        default: break;
      }
    }
    FItems[size_t(i)]->Assign(*from);
  }
}

int32_t TWYVIndexKey::Compare(TWYVValues& ValuesToCompare, int32_t PartialLength, bool CaseInsensitive) {
  // While a probe is shared this call does nothing, and the result then refers to the shared
  // values, not to ValuesToCompare.
  PrepareProbe(ValuesToCompare, PartialLength, CaseInsensitive);
  return CompareProbe();
}

// ---- Movement ---------------------------------------------------------------------------

void TWYVIndexKey::MoveToRow(int32_t NewRowIndex) {
  if (FOwnerIndex.UniqueKeys()) return;
  // The index is not checked against RowCount; SearchRowForInsert relies on this to stand one past
  // the last row.
  FRowIndex = NewRowIndex;
  UpdateRowIDPageOffset();
}

void TWYVIndexKey::First() { MoveTo(0); }

void TWYVIndexKey::Last() {
  if (FIndexPage == nullptr || FIndexPage->KeyCount() == 0) {
    First();
    return;
  }
  // The key must be set first, since LastRow reads the row count of the current key.
  MoveTo(FIndexPage->KeyCount() - 1);
  LastRow();
}

bool TWYVIndexKey::Next() {
  if (FIndexPage == nullptr || FIndexPage->KeyCount() == 0) return false;
  // Unique keys report one row, so each step goes to the next key. A key with 0 rows is left at
  // once too, as 0 >= -1.
  if (FRowIndex >= RowCount() - 1) {
    if (FKeyIndex >= FIndexPage->KeyCount() - 1) return false;
    MoveTo(FKeyIndex + 1);
    return true;
  }
  ++FRowIndex;
  // Rows of one key are contiguous, so adding one entry size gives what UpdateRowIDPageOffset
  // would compute, without asking the page for its prefix count.
  FRowIDPageOffset += FIndexPage->RowStreamSize();
  return true;
}

bool TWYVIndexKey::Prior() {
  if (FIndexPage == nullptr || FIndexPage->KeyCount() == 0) return false;
  if (FRowIndex <= 0) {
    if (FKeyIndex <= 0) return false;
    // MoveTo lands on row 0 of the previous key; LastRow then goes to its end, so that walking
    // back visits rows in exact reverse order.
    MoveTo(FKeyIndex - 1);
    LastRow();
    return true;
  }
  --FRowIndex;
  FRowIDPageOffset -= FIndexPage->RowStreamSize();
  return true;
}

void TWYVIndexKey::MoveToKey(const TWYVIndexKey& KeyToUse) {
  // The offsets are copied, not recomputed, so KeyToUse must have a current position in the same
  // page.
  FKeyIndex = KeyToUse.FKeyIndex;
  FRowIndex = KeyToUse.FRowIndex;
  FPageOffset = KeyToUse.FPageOffset;
  FRowIDPageOffset = KeyToUse.FRowIDPageOffset;
}

// ---- Rows of one key ----------------------------------------------------------------------

int32_t TWYVIndexKey::FindRow(int32_t SearchRowID) {
  MoveToRow(0);
  const int32_t count = RowCount();
  // No row to probe: the key stays on row 0, and 1 tells SearchRowForInsert that this is already
  // the insertion point.
  if (count == 0) return 1;
  int32_t lo = 0, hi = count - 1, c = 1;
  // The rows must ascend by RowID. With RowIDs 10, 20, 30 and a search for 25, row 1 gives -1,
  // then row 2 gives 1, and the loop ends on row 2 with 1.
  while (lo <= hi) {
    const int32_t mid = (lo + hi) / 2;
    MoveToRow(mid);
    const int32_t id = GetRowID();
    c = id < SearchRowID ? -1 : (id > SearchRowID ? 1 : 0);
    if (c < 0) {
      lo = mid + 1;
    } else if (c == 0) {
      break;
    } else {
      hi = mid - 1;
    }
  }
  return c;
}

int32_t TWYVIndexKey::SearchRow(int32_t SearchRowID) {
  if (FOwnerIndex.UniqueKeys()) return 0;
  return FindRow(SearchRowID);
}

int32_t TWYVIndexKey::SearchRowForInsert(int32_t SearchRowID) {
  if (FOwnerIndex.UniqueKeys()) return 0;
  const int32_t c = FindRow(SearchRowID);
  // For RowIDs 10, 20, 30 and a search for 15 the last probe is row 0 with -1, so the insertion
  // point is row 1. The result stays -1, and the new position may lie one past the key's last row.
  if (c == -1) MoveToRow(FRowIndex + 1);
  return c;
}

void TWYVIndexKey::SetNextBitmapValue(TWYVSparseBitmap& Bitmap) {
  const int32_t last = RowCount() - 1;
  // For unique keys MoveToRow does nothing and the loop runs once, setting the bit of the key's
  // single Number.
  for (int32_t r = FRowIndex; r <= last; ++r) {
    MoveToRow(r);
    const int32_t n = Number();
    if (n >= 1 && n <= Bitmap.BitCount()) Bitmap.SetBit(n);
  }
}

void TWYVIndexKey::SetPriorBitmapValue(TWYVSparseBitmap& Bitmap) {
  // Ends on row 0, so a following Prior leaves for the previous key.
  for (int32_t r = FRowIndex; r >= 0; --r) {
    MoveToRow(r);
    const int32_t n = Number();
    if (n >= 1 && n <= Bitmap.BitCount()) Bitmap.SetBit(n);
  }
}

bool TWYVIndexKey::AnyNull(int32_t NumKeyValues) {
  const int32_t n = std::min(NumKeyValues, FCount);
  for (int32_t i = 0; i < n; ++i)
    if (FItems[size_t(i)]->GetNull()) return true;
  return false;
}

bool TWYVIndexKey::AnyNaN(int32_t NumKeyValues) {
  const int32_t n = std::min(NumKeyValues, FCount);
  for (int32_t i = 0; i < n; ++i) {
    TWYVValue& value = *FItems[size_t(i)];
    // The type and NULL tests come first so that the double is read only from a Float that has a
    // value.
    if (value.DataType() == tcFloat && !value.GetNull() && std::isnan(value.GetDoubleValue())) return true;
  }
  return false;
}

bool TWYVIndexKey::AllNull(int32_t NumKeyValues) {
  const int32_t n = std::min(NumKeyValues, FCount);
  for (int32_t i = 0; i < n; ++i)
    if (!FItems[size_t(i)]->GetNull()) return false;
  return true;
}

}  // namespace wyv
