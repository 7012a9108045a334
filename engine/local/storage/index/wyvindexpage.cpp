// TWYVIndexPage: header, prefix counts, insertion, deletion, split and merge.
#include "engine/local/storage/index/wyvindexpage.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/values/wyvvalues.h"
#include "engine/local/storage/index/wyvindexkey.h"
#include "engine/local/storage/index/wyvindexkeyslot.h"
#include "engine/local/storage/tablefiles/wyvtablefilebuffer.h"

namespace wyv {

namespace {

// Page sizes whose Word counts cannot overflow with the smallest entries.
inline constexpr int32_t MaxIndexPageSize = 262144;
// The prefix counts grow in steps of this many entries.
inline constexpr int32_t KeyRowCountsStep = 64;

std::u16string IntText(int64_t Value) { return LargeIntToString(Value); }

// The prefix counts move and change in blocks of a fixed length (the
// optimiser vectorises only a loop of known length) through a pointer of
// their own (a store through the vector's data may alias the page's own
// count): a key deleted from a leaf of small keys moved the counts of the
// keys after it at four instructions each, a tenth of a DELETE by key.
inline constexpr int32_t KeyRowCountsBlock = 8;

// Counts[j] := Counts[j + Step] + Delta for j in From..To - 1, ascending
// for Step >= 0 and descending otherwise, so that each source is read
// before it is overwritten.
template <int32_t Step>
void MoveKeyRowCounts(int32_t* Counts, int32_t From, int32_t To, int32_t Delta) {
  if constexpr (Step >= 0) {
    int32_t j = From;
    for (; j + KeyRowCountsBlock <= To; j += KeyRowCountsBlock)
      for (int32_t k = 0; k < KeyRowCountsBlock; ++k) Counts[j + k] = Counts[j + k + Step] + Delta;
    for (; j < To; ++j) Counts[j] = Counts[j + Step] + Delta;
  } else {
    int32_t j = To;
    for (; j - KeyRowCountsBlock >= From; j -= KeyRowCountsBlock)
      for (int32_t k = 1; k <= KeyRowCountsBlock; ++k) Counts[j - k] = Counts[j - k + Step] + Delta;
    for (; j > From; --j) Counts[j - 1] = Counts[j - 1 + Step] + Delta;
  }
}

}  // namespace

TWYVIndexPage::TWYVIndexPage(TWYVIndexPageOwner& Owner, std::span<uint8_t> Buffer)
    : FOwner(Owner),
      FOwnerIndex(&Owner.GetActiveIndex()),
      FData(Buffer.data()),
      FCapacity(int32_t(std::min<size_t>(Buffer.size(), INT32_MAX))),
      FBufferSize(Owner.GetBufferSize()),
      FZeroFrom(FCapacity) {
  UpdateSizes();
  if (FBufferSize <= 0 || FBufferSize > MaxIndexPageSize || FCapacity < RequiredCapacity(FBufferSize, *FOwnerIndex))
    throw EWYVGeneralException(u"The index page buffer is too small for its index");
  // The prefix counts are made when a key first holds a second row
  // (KeepKeyRowCounts).
  CalculateTotalPageSize();
}

int32_t TWYVIndexPage::RequiredCapacity(int32_t BufferSize, const TWYVIndexKeyDef& Index) {
  const int32_t entry = Index.UniqueKeys() ? Index.KeySize() + IndexKeyNumberSize
                                           : Index.KeySize() + IndexKeyRowCountSize + IndexRowEntrySize;
  return BufferSize + entry;
}

void TWYVIndexPage::SetNextNumber(int32_t Value) {
  if (FNextNumber == Value) return;
  FNextNumber = Value;
  FModified = true;
}

void TWYVIndexPage::SetPageType(int32_t Value) {
  if (FPageType == Value) return;
  FPageType = Value;
  UpdateSizes();
  CalculateTotalPageSize();
  FModified = true;
}

void TWYVIndexPage::SetPriorNumber(int32_t Value) {
  if (FPriorNumber == Value) return;
  FPriorNumber = Value;
  FModified = true;
}

int32_t TWYVIndexPage::MaxKeyCount() const noexcept {
  return (FBufferSize - FHeaderSize) / (FKeyStreamSize + FRowStreamSize);
}

void TWYVIndexPage::RaiseCorrupt(std::u16string_view Detail) const {
  FOwner.RaiseCorruptError(Detail);
  // An owner whose override returns still stops the change.
  RaiseError(WYV_ERR_CORRUPT, SCorruptError, {u"index", FOwnerIndex->IndexName(), Detail});
}

// ---- Sizes and prefix counts ----------------------------------------------------------

void TWYVIndexPage::UpdateSizes() {
  FHeaderSize = IndexPageHeaderSize(FPageType);
  if (FOwnerIndex->UniqueKeys()) {
    FKeyStreamSize = FOwnerIndex->KeySize() + IndexKeyNumberSize;
    FRowStreamSize = 0;
  } else {
    FKeyStreamSize = FOwnerIndex->KeySize() + IndexKeyRowCountSize;
    FRowStreamSize = IndexRowEntrySize;
  }
}

void TWYVIndexPage::CalculateTotalPageSize() {
  FTotalPageSize = FHeaderSize + FKeyCount * FKeyStreamSize + FRowCount * FRowStreamSize;
  FZeroFrom = std::max(FZeroFrom, FTotalPageSize);
}

void TWYVIndexPage::SetKeyRowCountsCapacity(int32_t Value) {
  if (Value <= FKeyRowCountsCapacity) return;
  // Geometric growth: a page filled key by key reallocates a few times only.
  const int32_t wanted = std::max(Value, FKeyRowCountsCapacity * 2);
  const int32_t capacity = (wanted + KeyRowCountsStep - 1) / KeyRowCountsStep * KeyRowCountsStep;
  FKeyRowCounts.resize(size_t(capacity), 0);
  FKeyRowCountsCapacity = capacity;
}

void TWYVIndexPage::CheckKeyRowCountsCapacity() { SetKeyRowCountsCapacity(FKeyCount + 2); }

int32_t TWYVIndexPage::StoredRowCount(int32_t Index) const {
  return LoadIndexField<uint16_t>(FData + KeyEntryOffset(Index) + FOwnerIndex->KeySize());
}

void TWYVIndexPage::StoreRowCount(int32_t Index, int32_t Value) {
  StoreIndexField<uint16_t>(FData + KeyEntryOffset(Index) + FOwnerIndex->KeySize(), uint16_t(Value));
}

void TWYVIndexPage::CalculateKeyRowCounts() {
  FOneRowEach = true;
  FRowCount = FKeyCount;
  if (FOwnerIndex->UniqueKeys()) return;
  int32_t k = 0;
  while (k < FKeyCount && StoredRowCount(k) == 1) ++k;
  if (k == FKeyCount) return;
  FOneRowEach = false;
  SetKeyRowCountsCapacity(std::max(FKeyCount + 2, MaxKeyCount() + 3));
  for (int32_t j = 0; j <= k; ++j) FKeyRowCounts[size_t(j)] = j;
  for (; k < FKeyCount; ++k) FKeyRowCounts[size_t(k + 1)] = FKeyRowCounts[size_t(k)] + StoredRowCount(k);
  FRowCount = FKeyRowCounts[size_t(FKeyCount)];
}

void TWYVIndexPage::KeepKeyRowCounts() {
  if (!FOneRowEach) return;
  // Room for a full page's counts (and the overflowing entry) at once: a
  // page filled key by key does not grow them step by step.
  SetKeyRowCountsCapacity(std::max(FKeyCount + 2, MaxKeyCount() + 3));
  for (int32_t k = 0; k <= FKeyCount; ++k) FKeyRowCounts[size_t(k)] = k;
  FOneRowEach = false;
}

void TWYVIndexPage::InsertKeyRowCount(int32_t Index) {
  // A key of one row among keys of one row each: nothing kept changes.
  if (FOneRowEach) return;
  CheckKeyRowCountsCapacity();
  // Entries Index..KeyCount move up one place; the new key starts with no
  // rows before its own first one, the following keys have one more.
  MoveKeyRowCounts<-1>(FKeyRowCounts.data(), Index + 1, FKeyCount + 2, 1);
}

void TWYVIndexPage::DeleteKeyRowCount(int32_t Index) {
  if (FOneRowEach) return;
  // Key Index held one row: later keys move down one place with one row less.
  MoveKeyRowCounts<1>(FKeyRowCounts.data(), Index, FKeyCount, -1);
}

void TWYVIndexPage::IncKeyRowCounts(int32_t FromIndex) {
  KeepKeyRowCounts();
  MoveKeyRowCounts<0>(FKeyRowCounts.data(), FromIndex, FKeyCount + 1, 1);
}

void TWYVIndexPage::DecKeyRowCounts(int32_t FromIndex) {
  KeepKeyRowCounts();
  MoveKeyRowCounts<0>(FKeyRowCounts.data(), FromIndex, FKeyCount + 1, -1);
}

void TWYVIndexPage::EnsureStreamSize(int32_t Size) const {
  if (Size > FCapacity) throw EWYVGeneralException(u"The index page overflowed its buffer");
}

void TWYVIndexPage::FindRowPosition(int32_t RowPosition, int32_t& KeyIndex, int32_t& RowOffset) const {
  if (FOneRowEach) {
    KeyIndex = std::clamp(RowPosition, 0, std::max(FKeyCount - 1, 0));
    RowOffset = RowPosition - KeyIndex;
    return;
  }
  // The last key whose first row is at or before RowPosition.
  int32_t lo = 0, hi = FKeyCount - 1;
  while (lo < hi) {
    const int32_t mid = (lo + hi + 1) / 2;
    if (FKeyRowCounts[size_t(mid)] <= RowPosition) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  KeyIndex = lo;
  RowOffset = RowPosition - FKeyRowCounts[size_t(lo)];
}

void TWYVIndexPage::InsertSpace(int32_t Offset, int32_t Count, int32_t UsedSize) {
  if (UsedSize > Offset) std::memmove(FData + Offset + Count, FData + Offset, size_t(UsedSize - Offset));
  std::memset(FData + Offset, 0, size_t(Count));
  FZeroFrom = std::max(FZeroFrom, std::max(UsedSize, Offset) + Count);
}

void TWYVIndexPage::DeleteSpace(int32_t Offset, int32_t Count, int32_t UsedSize) {
  if (UsedSize > Offset + Count)
    std::memmove(FData + Offset, FData + Offset + Count, size_t(UsedSize - Offset - Count));
  std::memset(FData + UsedSize - Count, 0, size_t(Count));
}

void TWYVIndexPage::RaiseEmpty() const {
  RaiseCorrupt(FormatPlaceholders(SBufferEmpty, {std::u16string(SIndexPageBufferName)}));
}

void TWYVIndexPage::CountKeyChange(bool Inserted) {
  if (IsExternal()) {
    Inserted ? FOwner.IncExternalKeys() : FOwner.DecExternalKeys();
  } else if (FPageType == ptInternal) {
    Inserted ? FOwner.IncInternalKeys() : FOwner.DecInternalKeys();
  }
}

// ---- Life cycle -------------------------------------------------------------------------

void TWYVIndexPage::Initialize() {
  FOwnerIndex = &FOwner.GetActiveIndex();
  if (FCapacity < RequiredCapacity(FBufferSize, *FOwnerIndex))
    throw EWYVGeneralException(u"The index page buffer is too small for its index");
  // The buffer's bytes are whatever it held before.
  FZeroFrom = FCapacity;
  FNextNumber = 0;
  FModified = false;
  FPageType = ptRootExternal;
  UpdateSizes();
  FPriorNumber = 0;
  FKeyCount = 0;
  CalculateKeyRowCounts();
  CalculateTotalPageSize();
}

void TWYVIndexPage::Load() {
  FOwnerIndex = &FOwner.GetActiveIndex();
  if (FCapacity < RequiredCapacity(FBufferSize, *FOwnerIndex))
    throw EWYVGeneralException(u"The index page buffer is too small for its index");
  const std::u16string name(SIndexPageBufferName);
  // The image was read in: its tail is the file's (and the buffer's past
  // the page size).
  FZeroFrom = FCapacity;
  FNextNumber = LoadIndexField<int32_t>(FData + IndexPageNextNumberOffset);
  const int32_t type = FData[IndexPageTypeOffset];
  if (type > ptRootExternal) RaiseCorrupt(FormatPlaceholders(SInvalidBufferType, {name, IntText(type)}));
  FPageType = type;
  UpdateSizes();
  FPriorNumber = IsExternal() ? LoadIndexField<int32_t>(FData + IndexPagePriorNumberOffset) : 0;
  const int32_t keyCount = LoadIndexField<uint16_t>(FData + FHeaderSize - IndexPageKeyCountSize);
  // Every area is checked against the page before anything reads it.
  const int64_t keyArea = int64_t(FHeaderSize) + int64_t(keyCount) * FKeyStreamSize;
  if (keyArea > FBufferSize) {
    FKeyCount = 0;
    CalculateKeyRowCounts();
    CalculateTotalPageSize();
    RaiseCorrupt(FormatPlaceholders(SInvalidBufferCounts, {name, IntText(keyArea)}));
  }
  FKeyCount = keyCount;
  bool emptyKey = false;
  if (!FOwnerIndex->UniqueKeys())
    for (int32_t k = 0; k < FKeyCount && !emptyKey; ++k) emptyKey = StoredRowCount(k) == 0;
  CalculateKeyRowCounts();
  CalculateTotalPageSize();
  if (emptyKey || FTotalPageSize > FBufferSize) {
    const int64_t total = FTotalPageSize;
    FKeyCount = 0;
    CalculateKeyRowCounts();
    CalculateTotalPageSize();
    RaiseCorrupt(FormatPlaceholders(SInvalidBufferCounts, {name, IntText(total)}));
  }
  FModified = false;
}

void TWYVIndexPage::Save() {
  StoreIndexField<int32_t>(FData + IndexPageNextNumberOffset, FNextNumber);
  FData[IndexPageTypeOffset] = uint8_t(FPageType);
  if (IsExternal()) StoreIndexField<int32_t>(FData + IndexPagePriorNumberOffset, FPriorNumber);
  StoreIndexField<uint16_t>(FData + FHeaderSize - IndexPageKeyCountSize, uint16_t(FKeyCount));
  FModified = false;
}

void TWYVIndexPage::Assign(const TWYVIndexPage& FromPage) {
  if (&FromPage == this) return;
  // Only the bytes in use are copied (a before-image of a leaf costs its
  // entries, not its page size); the bytes after them are cleared where
  // this image may hold any, so the copy is exact up to a zeroed tail.
  CopyFrom(FromPage, FromPage.FTotalPageSize);
  const int32_t used = FTotalPageSize;
  if (FZeroFrom > used) std::memset(FData + used, 0, size_t(FZeroFrom - used));
  FZeroFrom = used;
}

void TWYVIndexPage::AssignEntries(const TWYVIndexPage& FromPage) {
  if (&FromPage == this) return;
  CopyFrom(FromPage, FromPage.FTotalPageSize);
}

void TWYVIndexPage::CopyFrom(const TWYVIndexPage& FromPage, int32_t Bytes) {
  const int32_t bytes = std::min({Bytes, FCapacity, FromPage.FCapacity});
  if (FromPage.FTotalPageSize > FCapacity) throw EWYVGeneralException(u"The index page buffer is too small for its copy");
  std::memcpy(FData, FromPage.FData, size_t(bytes));
  FOwnerIndex = FromPage.FOwnerIndex;
  FModified = FromPage.FModified;
  FNumber = FromPage.FNumber;
  FNextNumber = FromPage.FNextNumber;
  FPageType = FromPage.FPageType;
  FHeaderSize = FromPage.FHeaderSize;
  FKeyStreamSize = FromPage.FKeyStreamSize;
  FRowStreamSize = FromPage.FRowStreamSize;
  FPriorNumber = FromPage.FPriorNumber;
  FKeyCount = FromPage.FKeyCount;
  FRowCount = FromPage.FRowCount;
  FOneRowEach = FromPage.FOneRowEach;
  if (!FOneRowEach) {
    SetKeyRowCountsCapacity(FromPage.FKeyCount + 2);
    std::copy_n(FromPage.FKeyRowCounts.begin(), FromPage.FKeyCount + 1, FKeyRowCounts.begin());
  }
  FTotalPageSize = FromPage.FTotalPageSize;
  FZeroFrom = std::max(FZeroFrom, bytes);
}

bool TWYVIndexPage::Compare(const TWYVIndexPage& PageToCompare) const {
  return FNumber == PageToCompare.FNumber && FNextNumber == PageToCompare.FNextNumber &&
         FPageType == PageToCompare.FPageType && FPriorNumber == PageToCompare.FPriorNumber &&
         FKeyCount == PageToCompare.FKeyCount && FRowCount == PageToCompare.FRowCount;
}

// ---- Insertion and deletion -----------------------------------------------------------

void TWYVIndexPage::InsertKey(TWYVKeyValues& NewValues, int32_t Number, TWYVIndexKey& NewKey) {
  if (NewKey.IndexPage() != this) NewKey.SetIndexPage(this);
  int32_t c = 1;
  if (FKeyCount > 0) {
    c = SearchKeyForInsert(NewValues, NewKey);
  } else {
    NewKey.First();
  }
  InsertKeyAt(NewValues, Number, NewKey, c);
}

void TWYVIndexPage::InsertKeyAt(TWYVKeyValues& NewValues, int32_t Number, TWYVIndexKey& NewKey, int32_t C) {
  if (NewKey.IndexPage() != this) throw EWYVGeneralException(u"The index key to insert stands on another page");
  const int32_t c = C;
  const int32_t k = NewKey.KeyIndex();
  if (FOwnerIndex->UniqueKeys()) {
    if (c == 0) RaiseCorrupt(FormatPlaceholders(SIndexDuplicateKeys, {FOwnerIndex->IndexName()}));
    EnsureStreamSize(FTotalPageSize + FKeyStreamSize);
    InsertSpace(KeyEntryOffset(k), FKeyStreamSize, FTotalPageSize);
    ++FKeyCount;
    FRowCount = FKeyCount;
    FTotalPageSize += FKeyStreamSize;
    NewKey.UpdatePosition();
    NewKey.AssignKey(NewValues);
    NewKey.SetNumber(Number);
  } else if (c != 0) {
    const int32_t both = FKeyStreamSize + FRowStreamSize;
    EnsureStreamSize(FTotalPageSize + both);
    // The key entry and its one row entry come in in one pass: the row
    // entries from the new one's place on move up by both, the entries
    // between the two places by the key entry, and the two gaps are
    // cleared (the bytes two insertions leave). The row area moves once,
    // not twice.
    const int32_t keyAt = KeyEntryOffset(k);
    const int32_t rowAt = RowEntryOffset(KeyRowCount(k));
    if (FTotalPageSize > rowAt)
      std::memmove(FData + rowAt + both, FData + rowAt, size_t(FTotalPageSize - rowAt));
    std::memmove(FData + keyAt + FKeyStreamSize, FData + keyAt, size_t(rowAt - keyAt));
    std::memset(FData + keyAt, 0, size_t(FKeyStreamSize));
    std::memset(FData + rowAt + FKeyStreamSize, 0, size_t(FRowStreamSize));
    FZeroFrom = std::max(FZeroFrom, FTotalPageSize + both);
    InsertKeyRowCount(k);
    ++FKeyCount;
    ++FRowCount;
    FTotalPageSize += FKeyStreamSize + FRowStreamSize;
    NewKey.UpdatePosition();
    NewKey.AssignKey(NewValues);
    NewKey.SetNumber(Number);
    NewKey.SetRowCount(1);
  } else {
    // The key value exists: NewKey stands on the row insertion point.
    const int32_t r = NewKey.RowIndex();
    const int32_t newRowID = NewValues.GetRowID();
    if (r < NewKey.RowCount()) {
      const bool sameRow = NewKey.Number() == Number;
      // Row IDs of a text index are all 0; in any other index an equal
      // row ID is the same row whatever its Number says.
      const bool sameRowID = !FOwnerIndex->IsTextIndex() && NewKey.GetRowID() == newRowID;
      if (sameRow || sameRowID) {
        if (FOwnerIndex->IsTextIndex()) return;
        RaiseCorrupt(FormatPlaceholders(SIndexDuplicateKeys, {FOwnerIndex->IndexName()}));
      }
    }
    if (NewKey.RowCount() >= 0xFFFF) RaiseCorrupt(FormatPlaceholders(SIndexDuplicateKeys, {FOwnerIndex->IndexName()}));
    EnsureStreamSize(FTotalPageSize + FRowStreamSize);
    InsertSpace(RowEntryOffset(KeyRowCount(k) + r), FRowStreamSize, FTotalPageSize);
    IncKeyRowCounts(k + 1);
    ++FRowCount;
    FTotalPageSize += FRowStreamSize;
    NewKey.MoveToRow(r);
    NewKey.SetRowID(newRowID);
    NewKey.SetNumber(Number);
    NewKey.IncRowCount();
  }
  CountKeyChange(true);
  FModified = true;
}

void TWYVIndexPage::AppendIntegerKeys(std::span<const TWYVIntegerEntry> Entries) {
  const int32_t n = int32_t(Entries.size());
  if (n == 0) return;
  const TWYVIndexKeySlot& slot = FOwnerIndex->Slot(0);
  const int32_t k = FKeyCount;
  const int32_t keyOffset = KeyEntryOffset(k);
  const int32_t keySize = FOwnerIndex->KeySize();
  if (FOwnerIndex->UniqueKeys()) {
    // The entries go at the end of the used bytes: nothing moves.
    EnsureStreamSize(FTotalPageSize + n * FKeyStreamSize);
    std::memset(FData + keyOffset, 0, size_t(n) * size_t(FKeyStreamSize));
    FZeroFrom = std::max(FZeroFrom, FTotalPageSize + n * FKeyStreamSize);
    for (int32_t j = 0; j < n; ++j)
      StoreIndexField<int32_t>(FData + keyOffset + j * FKeyStreamSize + keySize, Entries[size_t(j)].Number);
    FKeyCount += n;
    FRowCount = FKeyCount;
    FTotalPageSize += n * FKeyStreamSize;
  } else {
    EnsureStreamSize(FTotalPageSize + n * (FKeyStreamSize + FRowStreamSize));
    // The row area moves past the new key entries, once; the rows go at
    // its end.
    InsertSpace(keyOffset, n * FKeyStreamSize, FTotalPageSize);
    const int32_t rowOffset = FTotalPageSize + n * FKeyStreamSize;
    std::memset(FData + rowOffset, 0, size_t(n) * size_t(FRowStreamSize));
    FZeroFrom = std::max(FZeroFrom, rowOffset + n * FRowStreamSize);
    // Each new key's prefix count: one row more than those before it.
    if (!FOneRowEach) {
      SetKeyRowCountsCapacity(FKeyCount + n + 1);
      for (int32_t j = 0; j < n; ++j) FKeyRowCounts[size_t(k + j + 1)] = FKeyRowCounts[size_t(k + j)] + 1;
    }
    for (int32_t j = 0; j < n; ++j) {
      const TWYVIntegerEntry& e = Entries[size_t(j)];
      StoreIndexField<uint16_t>(FData + keyOffset + j * FKeyStreamSize + keySize, uint16_t(1));
      uint8_t* row = FData + rowOffset + j * FRowStreamSize;
      StoreIndexField<int32_t>(row, e.RowID);
      StoreIndexField<int32_t>(row + IndexRowNumberOffset, e.Number);
    }
    FKeyCount += n;
    FRowCount += n;
    FTotalPageSize += n * (FKeyStreamSize + FRowStreamSize);
  }
  // Each slot as AssignValues stores a value of the column's own type.
  for (int32_t j = 0; j < n; ++j) {
    uint8_t* at = FData + keyOffset + j * FKeyStreamSize + slot.Offset;
    const int64_t value = Entries[size_t(j)].Value;
    at[IndexSlotFlagOffset] = IndexSlotPresent;
    switch (slot.DataType) {
      case tcSmallInt: StoreIndexField<int16_t>(at + IndexSlotDataOffset, int16_t(value)); break;
      case tcInteger: StoreIndexField<int32_t>(at + IndexSlotDataOffset, int32_t(value)); break;
      default: StoreIndexField<int64_t>(at + IndexSlotDataOffset, value); break;
    }
    CountKeyChange(true);
  }
  FModified = true;
}

void TWYVIndexPage::NoteHeaderForUndo(TWYVBufferEditUndo& Undo) const {
  Undo.UsedSize = FTotalPageSize;
  // A write in between may state the fields in the header bytes.
  Undo.HeaderBytes = FHeaderSize;
  Undo.Fields[0] = FKeyCount;
  Undo.Fields[1] = FRowCount;
  Undo.Fields[3] = FZeroFrom;
  Undo.FieldFlag = FModified;
}

void TWYVIndexPage::DescribeKeyInsertion(int32_t KeyIndex, TWYVBufferEditUndo& Undo) const {
  if (KeyIndex < 0 || KeyIndex > FKeyCount)
    throw EWYVGeneralException(u"Only a new key of an index page is described for its undo");
  // A unique index's key entry; any other index's key entry and its one
  // row entry (InsertKeyAt's c != 0 branch), which take as many bytes past
  // the used size.
  const int32_t added = FOwnerIndex->UniqueKeys() ? FKeyStreamSize : FKeyStreamSize + FRowStreamSize;
  EnsureStreamSize(FTotalPageSize + added);
  Undo.Removal = false;
  Undo.Offset = KeyEntryOffset(KeyIndex);
  Undo.Count = added;
  NoteHeaderForUndo(Undo);
  Undo.Fields[4] = KeyIndex;
  Undo.Saved.resize(size_t(FHeaderSize + added));
  std::memcpy(Undo.Saved.data(), FData, size_t(FHeaderSize));
  std::memcpy(Undo.Saved.data() + FHeaderSize, FData + FTotalPageSize, size_t(added));
}

void TWYVIndexPage::UndoKeyInsertion(const TWYVBufferEditUndo& Undo) {
  const bool unique = FOwnerIndex->UniqueKeys();
  const int32_t used = Undo.UsedSize;
  const int32_t k = Undo.Fields[4];
  const int32_t added = unique ? FKeyStreamSize : FKeyStreamSize + FRowStreamSize;
  if (Undo.Removal || Undo.Count != added || Undo.Offset < Undo.HeaderBytes || Undo.Offset > used ||
      used + Undo.Count > FCapacity || FTotalPageSize != used + Undo.Count ||
      Undo.Saved.size() != size_t(Undo.HeaderBytes + Undo.Count) ||
      (!unique && (Undo.HeaderBytes != FHeaderSize || FKeyCount != Undo.Fields[0] + 1 || k < 0 ||
                   k >= FKeyCount || Undo.Offset != KeyEntryOffset(k))))
    throw EWYVGeneralException(u"The index page does not hold the insertion to take back");
  if (unique) {
    if (used > Undo.Offset)
      std::memmove(FData + Undo.Offset, FData + Undo.Offset + Undo.Count, size_t(used - Undo.Offset));
  } else {
    // In the reverse order of InsertKeyAt: the row entry (after the key
    // entries, the new key still counted), then the key entry.
    const int32_t rowOffset = RowEntryOffset(KeyRowCount(k));
    const int32_t afterRow = FTotalPageSize - rowOffset - FRowStreamSize;
    if (afterRow > 0) std::memmove(FData + rowOffset, FData + rowOffset + FRowStreamSize, size_t(afterRow));
    const int32_t keyUsed = FTotalPageSize - FRowStreamSize;
    const int32_t afterKey = keyUsed - Undo.Offset - FKeyStreamSize;
    if (afterKey > 0)
      std::memmove(FData + Undo.Offset, FData + Undo.Offset + FKeyStreamSize, size_t(afterKey));
    DeleteKeyRowCount(k);
  }
  std::memcpy(FData, Undo.Saved.data(), size_t(Undo.HeaderBytes));
  std::memcpy(FData + used, Undo.Saved.data() + Undo.HeaderBytes, size_t(Undo.Count));
  FTotalPageSize = used;
  FKeyCount = Undo.Fields[0];
  FRowCount = Undo.Fields[1];
  // The bytes put back past the mark were zero, and a copy is zero past
  // the bytes it took: the mark holds for the page and for a copy of it.
  FZeroFrom = Undo.Fields[3];
  FModified = Undo.FieldFlag;
}

void TWYVIndexPage::DescribeKeyRemoval(const TWYVIndexKey& ExistingKey, TWYVBufferEditUndo& Undo) const {
  const int32_t k = ExistingKey.KeyIndex();
  if (ExistingKey.IndexPage() != this || k < 0 || k >= FKeyCount)
    throw EWYVGeneralException(u"The index key stands on no entry of its page");
  const bool unique = FOwnerIndex->UniqueKeys();
  int32_t rowPosition = -1;
  bool keyGone = true;
  if (!unique) {
    const int32_t r = ExistingKey.RowIndex();
    const int32_t rows = ExistingKey.RowCount();
    if (r < 0 || r >= rows) throw EWYVGeneralException(u"The index key stands on no entry of its page");
    rowPosition = KeyRowCount(k) + r;
    keyGone = rows < 2;
  }
  const int32_t rowBytes = unique ? 0 : FRowStreamSize;
  Undo.Removal = true;
  Undo.Offset = KeyEntryOffset(k);
  Undo.Count = (keyGone ? FKeyStreamSize : 0) + rowBytes;
  NoteHeaderForUndo(Undo);
  Undo.Fields[4] = k;
  Undo.Fields[5] = rowPosition;
  Undo.Fields[6] = keyGone ? 1 : 0;
  // The header, the key entry (a key that keeps rows changes its count
  // there), the row entry.
  Undo.Saved.resize(size_t(FHeaderSize + FKeyStreamSize + rowBytes));
  uint8_t* saved = Undo.Saved.data();
  std::memcpy(saved, FData, size_t(FHeaderSize));
  std::memcpy(saved + FHeaderSize, FData + Undo.Offset, size_t(FKeyStreamSize));
  if (!unique) std::memcpy(saved + FHeaderSize + FKeyStreamSize, FData + RowEntryOffset(rowPosition), size_t(rowBytes));
}

void TWYVIndexPage::UndoKeyRemoval(const TWYVBufferEditUndo& Undo) {
  const bool unique = FOwnerIndex->UniqueKeys();
  const int32_t k = Undo.Fields[4];
  const int32_t rowPosition = Undo.Fields[5];
  const bool keyGone = Undo.Fields[6] != 0;
  const int32_t rowBytes = unique ? 0 : FRowStreamSize;
  const int32_t used = Undo.UsedSize;
  if (!Undo.Removal || Undo.HeaderBytes != FHeaderSize || (unique && !keyGone) ||
      Undo.Count != (keyGone ? FKeyStreamSize : 0) + rowBytes || FTotalPageSize != used - Undo.Count ||
      used > FCapacity || FKeyCount != Undo.Fields[0] - (keyGone ? 1 : 0) || k < 0 || k > FKeyCount ||
      Undo.Offset != KeyEntryOffset(k) || (!unique && (rowPosition < 0 || rowPosition > FRowCount)) ||
      Undo.Saved.size() != size_t(FHeaderSize + FKeyStreamSize + rowBytes))
    throw EWYVGeneralException(u"The index page does not hold the removal to take back");
  const uint8_t* saved = Undo.Saved.data();
  // In the reverse order of DeleteKey: the key entry first (the row
  // entries lie after the key entries), then the row entry.
  if (keyGone) {
    InsertSpace(Undo.Offset, FKeyStreamSize, FTotalPageSize);
    FTotalPageSize += FKeyStreamSize;
    if (unique) {
      ++FKeyCount;
    } else {
      InsertKeyRowCount(k);
      ++FKeyCount;
    }
  }
  std::memcpy(FData + Undo.Offset, saved + FHeaderSize, size_t(FKeyStreamSize));
  if (!unique) {
    InsertSpace(RowEntryOffset(rowPosition), rowBytes, FTotalPageSize);
    FTotalPageSize += rowBytes;
    std::memcpy(FData + RowEntryOffset(rowPosition), saved + FHeaderSize + FKeyStreamSize, size_t(rowBytes));
    if (!keyGone) IncKeyRowCounts(k + 1);
  }
  std::memcpy(FData, saved, size_t(FHeaderSize));
  FRowCount = Undo.Fields[1];
  // The bytes the removal cleared are back; past them it touched nothing.
  FZeroFrom = Undo.Fields[3];
  FModified = Undo.FieldFlag;
}

void TWYVIndexPage::DeleteKey(TWYVIndexKey& ExistingKey) {
  CheckEmpty();
  const int32_t k = ExistingKey.KeyIndex();
  const int32_t r = ExistingKey.RowIndex();
  if (k < 0 || k >= FKeyCount) throw EWYVGeneralException(u"The index key stands on no entry of its page");
  if (FOwnerIndex->UniqueKeys()) {
    DeleteSpace(KeyEntryOffset(k), FKeyStreamSize, FTotalPageSize);
    FTotalPageSize -= FKeyStreamSize;
    --FKeyCount;
    FRowCount = FKeyCount;
  } else {
    const int32_t rows = ExistingKey.RowCount();
    if (r < 0 || r >= rows) throw EWYVGeneralException(u"The index key stands on no entry of its page");
    const int32_t rowAt = RowEntryOffset(KeyRowCount(k) + r);
    if (rows < 2) {
      // The key entry and its one row entry leave in one pass: the entries
      // between them move down by the key entry, those after the row entry
      // by both, and the freed tail is cleared (the bytes two removals
      // leave).
      const int32_t keyAt = KeyEntryOffset(k);
      const int32_t both = FKeyStreamSize + FRowStreamSize;
      std::memmove(FData + keyAt, FData + keyAt + FKeyStreamSize, size_t(rowAt - keyAt - FKeyStreamSize));
      if (FTotalPageSize > rowAt + FRowStreamSize)
        std::memmove(FData + rowAt - FKeyStreamSize, FData + rowAt + FRowStreamSize,
                     size_t(FTotalPageSize - rowAt - FRowStreamSize));
      std::memset(FData + FTotalPageSize - both, 0, size_t(both));
      FTotalPageSize -= both;
      DeleteKeyRowCount(k);
      --FKeyCount;
    } else {
      DeleteSpace(rowAt, FRowStreamSize, FTotalPageSize);
      FTotalPageSize -= FRowStreamSize;
      ExistingKey.DecRowCount();
      DecKeyRowCounts(k + 1);
    }
    --FRowCount;
  }
  ExistingKey.UpdatePageOffset();
  ExistingKey.UpdateRowIDPageOffset();
  CountKeyChange(false);
  FModified = true;
}

void TWYVIndexPage::DeleteUniqueKeys(TWYVIndexKey& ExistingKey, int32_t Count) {
  CheckEmpty();
  const int32_t first = ExistingKey.KeyIndex() - Count + 1;
  if (!FOwnerIndex->UniqueKeys() || Count < 1 || first < 0 || ExistingKey.KeyIndex() >= FKeyCount)
    throw EWYVGeneralException(u"The index key stands on no entry of its page");
  const int32_t bytes = Count * FKeyStreamSize;
  DeleteSpace(KeyEntryOffset(first), bytes, FTotalPageSize);
  FTotalPageSize -= bytes;
  FKeyCount -= Count;
  FRowCount = FKeyCount;
  for (int32_t i = 0; i < Count; ++i) CountKeyChange(false);
  ExistingKey.MoveTo(first);
  FModified = true;
}

void TWYVIndexPage::DeleteSingleRowKeys(TWYVIndexKey& ExistingKey, std::span<const int32_t> KeyIndexes) {
  CheckEmpty();
  const int32_t n = int32_t(KeyIndexes.size());
  if (FOwnerIndex->UniqueKeys() || n < 1) throw EWYVGeneralException(u"The index key stands on no entry of its page");
  int32_t above = FKeyCount;
  for (const int32_t k : KeyIndexes) {
    if (k < 0 || k >= above || KeyRowCount(k + 1) - KeyRowCount(k) != 1)
      throw EWYVGeneralException(u"The index key stands on no entry of its page");
    above = k;
  }
  // The removed ranges in ascending order (the key entries, then their row
  // entries, both areas at their places before the change); the bytes
  // between them move down once, and the freed tail is cleared.
  const int32_t start = KeyEntryOffset(KeyIndexes[size_t(n - 1)]);
  int32_t write = start;
  int32_t read = start;
  const auto cut = [&](int32_t At, int32_t Size) {
    if (At > read) {
      std::memmove(FData + write, FData + read, size_t(At - read));
      write += At - read;
    }
    read = At + Size;
  };
  for (int32_t i = n - 1; i >= 0; --i) cut(KeyEntryOffset(KeyIndexes[size_t(i)]), FKeyStreamSize);
  for (int32_t i = n - 1; i >= 0; --i) cut(RowEntryOffset(KeyRowCount(KeyIndexes[size_t(i)])), FRowStreamSize);
  cut(FTotalPageSize, 0);
  std::memset(FData + write, 0, size_t(FTotalPageSize - write));
  FTotalPageSize = write;
  for (const int32_t k : KeyIndexes) {
    DeleteKeyRowCount(k);
    --FKeyCount;
    CountKeyChange(false);
  }
  FRowCount -= n;
  ExistingKey.MoveTo(KeyIndexes[size_t(n - 1)]);
  FModified = true;
}

int32_t TWYVIndexPage::FirstRowID(int32_t Index) const {
  return LoadIndexField<int32_t>(FData + RowEntryOffset(KeyRowCount(Index)));
}

// ---- Split and merge -----------------------------------------------------------------

void TWYVIndexPage::Split(TWYVIndexPage& NewPage) {
  SplitAt(NewPage, FOwnerIndex->UniqueKeys() ? FKeyCount - FKeyCount / 2 : FRowCount - FRowCount / 2);
}

void TWYVIndexPage::SplitLast(TWYVIndexPage& NewPage) {
  SplitAt(NewPage, FOwnerIndex->UniqueKeys() ? FKeyCount - 1 : FRowCount - 1);
}

void TWYVIndexPage::SplitAt(TWYVIndexPage& NewPage, int32_t Cut) {
  if (&NewPage == this || NewPage.FKeyCount != 0 || NewPage.FOwnerIndex != FOwnerIndex)
    throw EWYVGeneralException(u"An index page splits only into an empty page of its index");
  const int32_t newHeader = NewPage.FHeaderSize;
  if (FOwnerIndex->UniqueKeys()) {
    if (FKeyCount < 2) return;
    const int32_t keep = std::clamp(Cut, 1, FKeyCount - 1);
    const int32_t move = FKeyCount - keep;
    std::memcpy(NewPage.FData + newHeader, FData + KeyEntryOffset(keep), size_t(move) * size_t(FKeyStreamSize));
    std::memset(FData + KeyEntryOffset(keep), 0, size_t(FTotalPageSize - KeyEntryOffset(keep)));
    NewPage.FKeyCount = move;
    FKeyCount = keep;
  } else {
    if (FRowCount < 2) return;
    int32_t r = std::clamp(Cut, 1, FRowCount - 1);
    int32_t k = 0, d = 0, b = 0, lastStep = 0;
    for (int32_t guard = 0; guard <= FRowCount; ++guard) {
      FindRowPosition(r, k, d);
      b = d > 0 ? k + 1 : k;
      const int64_t newSize = int64_t(newHeader) + int64_t(FKeyCount - k) * FKeyStreamSize +
                              int64_t(FRowCount - r) * FRowStreamSize;
      const int64_t oldSize = int64_t(FHeaderSize) + int64_t(b) * FKeyStreamSize + int64_t(r) * FRowStreamSize;
      int32_t step = 0;
      if (newSize > FBufferSize && r < FRowCount - 1) {
        step = 1;
      } else if (oldSize > FBufferSize && r > 1) {
        step = -1;
      }
      // Stop when nothing is too large, or when the page cannot be cut
      // so that both halves fit (the navigator then meets an overflow).
      if (step == 0 || step == -lastStep) break;
      r += step;
      lastStep = step;
    }
    const int32_t moveKeys = FKeyCount - k;
    const int32_t moveRows = FRowCount - r;
    const int32_t rowArea = RowEntryOffset(0);
    std::memcpy(NewPage.FData + newHeader, FData + KeyEntryOffset(k), size_t(moveKeys) * size_t(FKeyStreamSize));
    std::memcpy(NewPage.FData + newHeader + moveKeys * FKeyStreamSize, FData + rowArea + r * FRowStreamSize,
                size_t(moveRows) * size_t(FRowStreamSize));
    NewPage.FKeyCount = moveKeys;
    NewPage.StoreRowCount(0, StoredRowCount(k) - d);
    if (d > 0) StoreRowCount(k, d);
    const int32_t newRowArea = FHeaderSize + b * FKeyStreamSize;
    std::memmove(FData + newRowArea, FData + rowArea, size_t(r) * size_t(FRowStreamSize));
    const int32_t used = newRowArea + r * FRowStreamSize;
    std::memset(FData + used, 0, size_t(FTotalPageSize - used));
    FKeyCount = b;
  }
  CalculateKeyRowCounts();
  CalculateTotalPageSize();
  NewPage.CalculateKeyRowCounts();
  NewPage.CalculateTotalPageSize();
  FModified = true;
  NewPage.FModified = true;
}

void TWYVIndexPage::Merge(TWYVIndexPage& MergePage, int32_t MergeAdjustKeyCount) {
  if (&MergePage == this || MergePage.FOwnerIndex != FOwnerIndex)
    throw EWYVGeneralException(u"An index page merges only into another page of its index");
  const int32_t skip = FOwnerIndex->UniqueKeys() ? 0 : std::clamp(MergeAdjustKeyCount, 0, FKeyCount);
  const int32_t moveKeys = FKeyCount - skip;
  const int32_t keyBytes = moveKeys * FKeyStreamSize;
  const int32_t rowBytes = FOwnerIndex->UniqueKeys() ? 0 : FRowCount * FRowStreamSize;
  MergePage.EnsureStreamSize(MergePage.FTotalPageSize + keyBytes + rowBytes);
  const int32_t keyEnd = MergePage.KeyEntryOffset(MergePage.FKeyCount);
  MergePage.InsertSpace(keyEnd, keyBytes, MergePage.FTotalPageSize);
  std::memcpy(MergePage.FData + keyEnd, FData + KeyEntryOffset(skip), size_t(keyBytes));
  std::memcpy(MergePage.FData + MergePage.FTotalPageSize + keyBytes, FData + RowEntryOffset(0), size_t(rowBytes));
  MergePage.FKeyCount += moveKeys;
  MergePage.CalculateKeyRowCounts();
  MergePage.CalculateTotalPageSize();
  MergePage.FModified = true;
  std::memset(FData + FHeaderSize, 0, size_t(FTotalPageSize - FHeaderSize));
  FKeyCount = 0;
  CalculateKeyRowCounts();
  CalculateTotalPageSize();
  FModified = true;
}

bool TWYVIndexPage::CanMerge(const TWYVIndexPage& Page) const {
  return FBufferSize - FTotalPageSize >= Page.FTotalPageSize;
}

int32_t TWYVIndexPage::GetReadAhead(TWYVIndexKey& Key, int32_t Direction, int32_t MaxReadAhead) {
  CheckEmpty();
  const int64_t first = Key.Number();
  int32_t i = 0;
  while (i < MaxReadAhead && int64_t(Key.Number()) == (Direction == 1 ? first + i : first - i)) {
    const bool moved = Direction == 1 ? Key.Next() : Key.Prior();
    ++i;
    if (!moved) break;
  }
  return i;
}

int32_t TWYVIndexPage::GetRowPosition(const TWYVIndexKey& Key) const {
  if (FOwnerIndex->UniqueKeys()) return Key.KeyIndex();
  return KeyRowCount(Key.KeyIndex()) + Key.RowIndex();
}

}  // namespace wyv
