// TWYVIndexKey: a cursor inside one index page (the current key entry and,
// for indexes without unique keys, the current row entry of that key) that
// is at the same time the list of that key's column values, read and
// written in place (one TWYVIndexKeyValue per index column, owned).
//
// Row entries are contiguous across keys: the row entry of (key k, row r)
// lies at HeaderSize + KeyCount x KeyStreamSize + (prefix count of k + r) x
// 8, the prefix counts being kept by the page.
#pragma once

#include <cstdint>

#include "engine/foundation/values/wyvvalues.h"
#include "engine/local/storage/index/wyvindexkeycomparator.h"
#include "engine/local/storage/index/wyvindexkeydef.h"
#include "engine/local/storage/index/wyvindexpage.h"

namespace wyv {

class TWYVSparseBitmap;

class TWYVIndexKey : public TWYVKeyValues {
 public:
  // A key of OwnerIndex, on Page when given (on its first position).
  explicit TWYVIndexKey(const TWYVIndexKeyDef& OwnerIndex, TWYVIndexPage* Page = nullptr);
  ~TWYVIndexKey() override;

  const TWYVIndexKeyDef& OwnerIndex() const noexcept { return FOwnerIndex; }
  TWYVIndexPage* IndexPage() const noexcept { return FIndexPage; }
  // Binds the key to Page (nullptr: none) and puts it on the first position.
  void SetIndexPage(TWYVIndexPage* Page);
  int32_t KeyIndex() const noexcept { return FKeyIndex; }
  int32_t RowIndex() const noexcept { return FRowIndex; }
  // Page offset of the key entry and of the current row entry (0 for unique
  // keys or an empty page).
  int32_t PageOffset() const noexcept { return FPageOffset; }
  int32_t RowIDPageOffset() const noexcept { return FRowIDPageOffset; }
  // The key data of the current entry inside the page.
  [[gnu::always_inline]] uint8_t* KeyData() const { return PageBytes(FPageOffset, FOwnerIndex.KeySize()); }

  // Unique keys: the Int32 after the key data; else the row entry's Number.
  // Inline with PageBytes: a walk along the index reads it several times a
  // step.
  [[gnu::always_inline]] int32_t Number() const {
    if (FOwnerIndex.UniqueKeys())
      return LoadIndexField<int32_t>(PageBytes(FPageOffset + FOwnerIndex.KeySize(), IndexKeyNumberSize));
    return LoadIndexField<int32_t>(PageBytes(FRowIDPageOffset + IndexRowNumberOffset, 4));
  }
  void SetNumber(int32_t Value);
  // 1 for unique keys (setting ignored); else the Word after the key data.
  int32_t RowCount() const;
  void SetRowCount(int32_t Value);
  void IncRowCount(int32_t IncrementBy = 1) { SetRowCount(RowCount() + IncrementBy); }
  void DecRowCount(int32_t IncrementBy = 1) { SetRowCount(RowCount() - IncrementBy); }

  // ---- TWYVKeyValues --------------------------------------------------------------
  bool GetDefaultOwnsValues() const override { return true; }
  int32_t GetColumnCollation(int32_t Index) override { return FOwnerIndex.Slot(Index).Collation; }
  bool GetColumnDescending(int32_t Index) override { return FOwnerIndex.Slot(Index).Descending; }
  // The current row entry's RowID; 0 for unique keys and on a page without
  // row entries (not stored; setting ignored).
  int32_t GetRowID() override;
  void SetRowID(int32_t Value) override;
  // Zeroes the key data and, without unique keys, the current RowID.
  void Clear() override;
  // Writes FromValues' values into the slots (as many as both have) and,
  // without unique keys, the RowID of a key-values list.
  void Assign(TWYVValues& FromValues) override;
  // Assign for a key-values list (its RowID without a type test).
  void AssignKey(TWYVKeyValues& FromValues);
  // The key at its position against ValuesToCompare (index order rules).
  int32_t Compare(TWYVValues& ValuesToCompare, int32_t PartialLength, bool CaseInsensitive) override;

  // The prepared search of the page searches: Prepare once, then compare
  // the current key with it as often as needed.
  // While a shared probe is in use it stands for the values: preparing
  // does nothing.
  void PrepareProbe(TWYVValues& Values, int32_t PartialLength, bool CaseInsensitive) {
    if (FActiveProbe != &FProbe) return;
    FProbe.Prepare(FOwnerIndex.Comparator(), Values, PartialLength, CaseInsensitive);
  }
  int32_t CompareProbe() { return FOwnerIndex.Comparator().Compare(KeyData(), *FActiveProbe); }
  TWYVIndexKeyProbe& Probe() noexcept { return *FActiveProbe; }
  // Searches use Prepared, already prepared for the values they will be
  // given (a descent prepares its values once for every level); nullptr
  // returns to the key's own probe. The caller ends the sharing before any
  // search with other values.
  void ShareProbe(TWYVIndexKeyProbe* Prepared) noexcept { FActiveProbe = Prepared != nullptr ? Prepared : &FProbe; }

  // ---- Movement within the page ----------------------------------------------------
  // Key 0, row 0 (no row offset on an empty page).
  void First();
  // The last key's last row (key 0 without a row offset on an empty page).
  void Last();
  // The next row, or the next key's first row; false at the page's end
  // (the position stays).
  bool Next();
  // The previous row, or the previous key's last row; false at the start.
  bool Prior();
  void MoveTo(int32_t NewKeyIndex) {
    FKeyIndex = NewKeyIndex;
    UpdatePosition();
  }
  void MoveToRow(int32_t NewRowIndex);
  void FirstRow() { MoveToRow(0); }
  void LastRow() { MoveToRow(RowCount() - 1); }
  // Takes KeyToUse's position (same page).
  void MoveToKey(const TWYVIndexKey& KeyToUse);
  // Offsets recomputed from KeyIndex and RowIndex; UpdatePosition puts the
  // key on row 0 of the current key first.
  void UpdatePageOffset() { FPageOffset = FIndexPage == nullptr ? 0 : FIndexPage->KeyEntryOffset(FKeyIndex); }
  void UpdateRowIDPageOffset() {
    if (FIndexPage == nullptr || FOwnerIndex.UniqueKeys() || FIndexPage->KeyCount() == 0 || FKeyIndex < 0 ||
        FKeyIndex > FIndexPage->KeyCount()) {
      FRowIDPageOffset = 0;
      return;
    }
    FRowIDPageOffset = FIndexPage->RowEntryOffset(FIndexPage->KeyRowCount(FKeyIndex) + FRowIndex);
  }
  void UpdatePosition() {
    FRowIndex = 0;
    UpdatePageOffset();
    UpdateRowIDPageOffset();
  }

  // Bisection of the key's rows by RowID: the last comparison (-1 the entry
  // is before SearchRowID, 0 equal, 1 after); 0 at once for unique keys, 1
  // for a key without rows. The key stays on the last probed row.
  int32_t SearchRow(int32_t SearchRowID);
  // As SearchRow; a final -1 moves one row on (the insertion point).
  int32_t SearchRowForInsert(int32_t SearchRowID);

  // Sets the bit of each entry's Number (when within the bitmap's bit
  // count) from the current row to the key's last row, ending there; the
  // prior form goes back to row 0 and ends there.
  void SetNextBitmapValue(TWYVSparseBitmap& Bitmap);
  void SetPriorBitmapValue(TWYVSparseBitmap& Bitmap);

  // Whether any / all of the first NumKeyValues values are NULL (all of
  // none: true).
  bool AnyNull(int32_t NumKeyValues);
  bool AllNull(int32_t NumKeyValues);
  // Whether any of the first NumKeyValues values is a Float NaN (not NULL).
  bool AnyNaN(int32_t NumKeyValues);

 private:
  int32_t FindRow(int32_t SearchRowID);
  // Assign's values: as many as both have.
  void AssignValues(TWYVValues& FromValues);
  // The page bytes at Offset, checked to hold Size bytes.
  [[gnu::always_inline]] uint8_t* PageBytes(int32_t Offset, int32_t Size) const {
    if (FIndexPage == nullptr || Offset <= 0 || Size < 0 || int64_t(Offset) + Size > FIndexPage->Capacity())
      RaiseNoEntry();
    return FIndexPage->Data() + Offset;
  }
  [[noreturn]] static void RaiseNoEntry();
  friend class TWYVIndexKeyValue;

  const TWYVIndexKeyDef& FOwnerIndex;
  TWYVIndexPage* FIndexPage = nullptr;
  int32_t FKeyIndex = 0;
  int32_t FRowIndex = 0;
  int32_t FPageOffset = 0;
  int32_t FRowIDPageOffset = 0;
  TWYVIndexKeyProbe FProbe;
  TWYVIndexKeyProbe* FActiveProbe = &FProbe;
};

}  // namespace wyv
