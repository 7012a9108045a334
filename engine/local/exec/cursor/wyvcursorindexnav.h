// TWYVCursorIndexNavigator: a local cursor's walk over one index of its
// table. It is the storage index navigator with the cursor's hooks: the
// cursor's key range bounds it only while this is the cursor's active
// index, a search can be restricted to one key (Locate), and a row the
// cursor's filter bitmap excludes is never valid.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/local/storage/index/wyvindexnav.h"

namespace wyv {

class TWYVLocalCursor;

class TWYVCursorIndexNavigator : public TWYVIndexNavigator {
 public:
  // Neither is owned; OwnerCursor outlives the navigator.
  TWYVCursorIndexNavigator(TWYVLocalCursor& OwnerCursor, int32_t IndexNumber, TWYVIndexManager& IndexManager);
  ~TWYVCursorIndexNavigator() override;

  TWYVLocalCursor& Cursor() const noexcept { return *FCursor; }
  // Serves OwnerCursor from now on: no restricted key, nothing learnt or
  // prepared of a range, the position emptied (a cursor that frees its
  // navigators may hand them to the next cursor of the same table).
  void Rebind(TWYVLocalCursor& OwnerCursor);

  // The cursor's RowCount.
  int32_t GetRowCount() override;
  // The storage test (range and restricted key), then the cursor's
  // RowInFilter (unless the step being validated found the row shown).
  bool IsRowValid(int32_t RowNumber, int32_t Direction, bool& StopValidating) override;
  // The cursor's RowInFilter.
  bool RowShown(int32_t RowNumber) override;
  // The row a search found asked of the processor's caches where the
  // cursor's rows file keeps it (its memory blocks, or a run on disk):
  // the cursor reads it right after the search, and meanwhile the leaf is
  // copied for the position, so the row's lines arrive during the copy
  // instead of after it. Counted in RowsHinted (tests).
  void RowAboutToBeRead(int32_t RowNumber) override;
  int64_t RowsHinted() const noexcept { return FRowsHinted; }

  // The cursor's range.
  bool GetRangeInEffect() override;
  TWYVValues* GetRangeStartValues() override;
  TWYVValues* GetRangeEndValues() override;
  // 0 without a range or when another index is the cursor's active one;
  // -1 for a missing key or one before the range start, 1 for one past its
  // end, else 0.
  int32_t CompareToRange(TWYVValues& Key) override;
  int32_t CompareToRange(TWYVValues* Key);
  // As CompareToRange, the key's bytes compared in place under the index's
  // order with the bounds prepared once while the cursor's range stays the
  // same (its RangeGeneration and bound objects). For a cursor whose range
  // follows its RangeGeneration, whether a range applies is also learnt
  // once per value of it.
  int32_t CompareKeyToRange(TWYVIndexKey& Key) override;
  // As CompareKeyToRange; a step from the key this compared last and found
  // inside the range (the same page copy and entry, the range not learnt
  // again since) compares the bound it runs towards alone.
  int32_t CompareSteppedKeyToRange(TWYVIndexKey& Key, bool Forward, const TStepOrigin& From) override;
  // While the range learnt applies here and the cursor's key range alone
  // made its filter bitmap (KeyRangeShowsItsKeys): a key inside the range
  // is one of the bitmap's rows.
  bool KeysInRangeShown() override;

  // A search restricted to SearchValues of index IndexNumber (the key
  // values are made on first use and kept) under PartialLength characters
  // of the last value and CaseInsensitive.
  void SetRestrictedKey(int32_t IndexNumber, TWYVValues& SearchValues, bool CaseInsensitive, int32_t PartialLength);
  // No restriction, partial length 0, case-sensitive; the key values stay.
  void ClearRestrictedKey();
  bool GetRestrictedKey() override { return FRestrictedKey; }
  // 0 without a restricted key; 1 for a missing key; else Key compared
  // with the restricted key under the stored length and case flag.
  int32_t CompareToRestrictedKey(TWYVValues& Key) override;
  int32_t CompareToRestrictedKey(TWYVValues* Key);
  int32_t RestrictedPartialLength() const noexcept { return FRestrictedPartialLength; }
  bool RestrictedCaseInsensitive() const noexcept { return FRestrictedCaseInsensitive; }

 private:
  TWYVLocalCursor* FCursor;
  bool FRestrictedKey = false;
  int32_t FRestrictedPartialLength = 0;
  bool FRestrictedCaseInsensitive = false;
  std::unique_ptr<TWYVContainedIndexKeyValues> FRestrictedKeyValues;
  // Key against a prepared bound in the index's order.
  int32_t KeyAgainstBound(TWYVIndexKey& Key, TWYVIndexKeyProbe& Bound, bool Empty);
  // -1 when Key lies before the prepared start bound (asked when Start), 1
  // when past the prepared end bound (asked when End), else 0.
  int32_t KeyAgainstBounds(TWYVIndexKey& Key, bool Start, bool End);
  // Whether the cursor's range applies to this index, its bounds prepared
  // when it does; kept (FRangeKnown) only for a cursor whose range follows
  // its generation.
  void LearnRange(TWYVIndexKey& Key);

  int64_t FRowsHinted = 0;
  bool FRangeKnown = false;
  uint64_t FRangeGeneration = 0;
  bool FRangeApplies = false;

  // The bounds CompareKeyToRange compares with, prepared for the cursor's
  // range at FPreparedGeneration from FPreparedStart and FPreparedEnd.
  uint64_t FPreparedGeneration = 0;
  bool FPrepared = false;
  TWYVValues* FPreparedStart = nullptr;
  TWYVValues* FPreparedEnd = nullptr;
  bool FStartEmpty = false;
  bool FEndEmpty = false;
  TWYVIndexKeyProbe FStartProbe;
  TWYVIndexKeyProbe FEndProbe;
  // The entry CompareSteppedKeyToRange last found inside the range, on the
  // page copy counted then (0: none); forgotten when the range is learnt.
  TStepOrigin FInside{0, 0, 0};
};

}  // namespace wyv
