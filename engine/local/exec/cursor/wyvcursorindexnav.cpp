// The cursor's index navigator: the cursor's range, restricted keys and
// filter bitmap over the storage index navigator.
#include "engine/local/exec/cursor/wyvcursorindexnav.h"

#include "engine/foundation/values/wyvvalues.h"
#include "engine/local/exec/cursor/wyvcursorrowsetnav.h"
#include "engine/local/exec/cursor/wyvlocalcursor.h"
#include "engine/local/storage/rows/wyvrowsfile.h"

namespace wyv {

TWYVCursorIndexNavigator::TWYVCursorIndexNavigator(TWYVLocalCursor& OwnerCursor, int32_t IndexNumber,
                                                   TWYVIndexManager& IndexManager)
    : TWYVIndexNavigator(IndexManager, IndexNumber), FCursor(&OwnerCursor) {
  // IsRowValid accepts a shown key that the step found inside both bounds.
  SkipValidationOfShownSteps();
}

TWYVCursorIndexNavigator::~TWYVCursorIndexNavigator() = default;

// Makes the navigator usable for another cursor. Everything learned from the former one has to go:
// the generation and the bound pointers were read from that cursor and say nothing about the new
// one's range.
void TWYVCursorIndexNavigator::Rebind(TWYVLocalCursor& OwnerCursor) {
  FCursor = &OwnerCursor;
  ClearRestrictedKey();
  FRangeKnown = false;
  FRangeGeneration = 0;
  FRangeApplies = false;
  FInside.Copies = 0;
  FPrepared = false;
  FPreparedGeneration = 0;
  FPreparedStart = nullptr;
  FPreparedEnd = nullptr;
  ResetPosition();
  SetBOF(false);
  SetEOF(false);
}

int32_t TWYVCursorIndexNavigator::GetRowCount() { return FCursor->RowCount(); }

bool TWYVCursorIndexNavigator::IsRowValid(int32_t RowNumber, int32_t Direction, bool& StopValidating) {
  // Asked before the base check, so it runs for each row, also for one that the base then refuses.
  const bool shown = TakeShownRow(RowNumber);
  if (!TWYVIndexNavigator::IsRowValid(RowNumber, Direction, StopValidating)) return false;
  // A row already known as shown skips the filter lookup.
  return shown || FCursor->RowInFilter(RowNumber);
}

bool TWYVCursorIndexNavigator::RowShown(int32_t RowNumber) { return FCursor->RowInFilter(RowNumber); }

void TWYVCursorIndexNavigator::RowAboutToBeRead(int32_t RowNumber) {
  FCursor->RowsetNavigator().RowsetManager().PrefetchHeldImage(RowNumber);
  ++FRowsHinted;
}

bool TWYVCursorIndexNavigator::GetRangeInEffect() { return FCursor->RangeInEffect(); }

TWYVValues* TWYVCursorIndexNavigator::GetRangeStartValues() { return FCursor->RangeStartValues(); }

TWYVValues* TWYVCursorIndexNavigator::GetRangeEndValues() { return FCursor->RangeEndValues(); }

int32_t TWYVCursorIndexNavigator::CompareToRange(TWYVValues& Key) { return CompareToRange(&Key); }

// Returns -1 for a key before the range, 1 for one past it and 0 for one inside. A range counts
// only for the cursor's active index; on another index each key is inside. This form compares
// whole values, while CompareKeyToRange does the same with prepared probes.
int32_t TWYVCursorIndexNavigator::CompareToRange(TWYVValues* Key) {
  if (!FCursor->RangeInEffect() || FCursor->ActiveIndex() != IndexNumber()) return 0;
  if (Key == nullptr) return -1;
  if (TWYVValues* start = FCursor->RangeStartValues(); start != nullptr && start->Compare(*Key, 0, false) > 0)
    return -1;
  if (TWYVValues* end = FCursor->RangeEndValues(); end != nullptr && end->Compare(*Key, 0, false) < 0) return 1;
  return 0;
}

// The sign tells where Key lies from Bound: negative before it, positive after it. The 1 for an
// empty bound means that an empty start excludes no key and an empty end excludes every key.
int32_t TWYVCursorIndexNavigator::KeyAgainstBound(TWYVIndexKey& Key, TWYVIndexKeyProbe& Bound, bool Empty) {
  // A bound without values sorts before every key, as the values' own
  // comparison has it.
  if (Empty) return 1;
  return Key.OwnerIndex().Comparator().Compare(Key.KeyData(), Bound);
}

// Reads the cursor's range and prepares its bounds as probes for KeyAgainstBounds. The probes are
// kept as long as the range generation and both value pointers stay the same, so learning again is
// cheap when the range has not changed.
void TWYVCursorIndexNavigator::LearnRange(TWYVIndexKey& Key) {
  FRangeKnown = false;
  FInside.Copies = 0;
  FRangeApplies = FCursor->RangeInEffect() && FCursor->ActiveIndex() == IndexNumber();
  if (FRangeApplies) {
    TWYVValues* start = FCursor->RangeStartValues();
    TWYVValues* end = FCursor->RangeEndValues();
    if (!FPrepared || FPreparedGeneration != FCursor->RangeGeneration() || FPreparedStart != start ||
        FPreparedEnd != end) {
      // Stays false until both probes are ready, so an exception on the way cannot leave a
      // half-prepared pair in use.
      FPrepared = false;
      const TWYVIndexKeyComparator& comparator = Key.OwnerIndex().Comparator();
      FStartEmpty = start != nullptr && start->Count() == 0;
      FEndEmpty = end != nullptr && end->Count() == 0;
      if (start != nullptr && !FStartEmpty) FStartProbe.Prepare(comparator, *start, 0, false);
      if (end != nullptr && !FEndEmpty) FEndProbe.Prepare(comparator, *end, 0, false);
      FPreparedGeneration = FCursor->RangeGeneration();
      FPreparedStart = start;
      FPreparedEnd = end;
      FPrepared = true;
    }
  }
  FRangeGeneration = FCursor->RangeGeneration();
  // When the cursor's range does not follow its generation, this stays false and the next
  // comparison learns the range again.
  FRangeKnown = FCursor->RangeFollowsGeneration();
}

// Tests only the bounds asked for. A null pointer is an open side, which excludes nothing.
int32_t TWYVCursorIndexNavigator::KeyAgainstBounds(TWYVIndexKey& Key, bool Start, bool End) {
  if (Start && FPreparedStart != nullptr && KeyAgainstBound(Key, FStartProbe, FStartEmpty) < 0) return -1;
  if (End && FPreparedEnd != nullptr && KeyAgainstBound(Key, FEndProbe, FEndEmpty) > 0) return 1;
  return 0;
}

int32_t TWYVCursorIndexNavigator::CompareKeyToRange(TWYVIndexKey& Key) {
  if (!FRangeKnown || FRangeGeneration != FCursor->RangeGeneration()) LearnRange(Key);
  if (!FRangeApplies) return 0;
  return KeyAgainstBounds(Key, true, true);
}

// Like CompareKeyToRange, but for a key reached by a step from From, where one of the two bounds
// can often be left out.
int32_t TWYVCursorIndexNavigator::CompareSteppedKeyToRange(TWYVIndexKey& Key, bool Forward, const TStepOrigin& From) {
  if (!FRangeKnown || FRangeGeneration != FCursor->RangeGeneration()) LearnRange(Key);
  if (!FRangeApplies) return 0;
  // The key left lay inside both bounds: the keys of its page on this side
  // of it lie past the bound behind the step, which needs no comparison.
  const bool fromInside = FInside.Copies != 0 && FInside.Copies == From.Copies &&
                          FInside.KeyIndex == From.KeyIndex && FInside.RowIndex == From.RowIndex;
  // From an inside key, a forward step tests only the end and a backward step only the start. From
  // any other origin both are tested.
  const int32_t c = KeyAgainstBounds(Key, !fromInside || !Forward, !fromInside || Forward);
  // A key outside the range, or a range that must be learned each time, gives the next step
  // nothing to build on. Copies of 0 marks that.
  if (c != 0 || !FRangeKnown) {
    FInside.Copies = 0;
    return c;
  }
  // The next step may skip a bound only if its origin has these same three numbers, that is, if it
  // leaves from exactly this key.
  FInside = {PageCopies(), Key.KeyIndex(), Key.RowIndex()};
  return 0;
}

// Holds only while the learned range is current and applies to this index; a changed generation
// makes it false until a comparison learns the range again.
bool TWYVCursorIndexNavigator::KeysInRangeShown() {
  return FRangeKnown && FRangeApplies && FRangeGeneration == FCursor->RangeGeneration() &&
         FCursor->KeyRangeShowsItsKeys();
}

void TWYVCursorIndexNavigator::SetRestrictedKey(int32_t IndexNumber, TWYVValues& SearchValues, bool CaseInsensitive,
                                                int32_t PartialLength) {
  if (FRestrictedKeyValues == nullptr)
    FRestrictedKeyValues = std::make_unique<TWYVContainedIndexKeyValues>(IndexManager().Indexes().IndexDef(IndexNumber));
  FRestrictedKeyValues->Assign(SearchValues);
  FRestrictedPartialLength = PartialLength;
  FRestrictedCaseInsensitive = CaseInsensitive;
  // Set after the values are filled, because CompareToRestrictedKey dereferences them whenever
  // this flag is true.
  FRestrictedKey = true;
}

// The values object is kept for the next SetRestrictedKey; the cleared flag alone ends the
// restriction.
void TWYVCursorIndexNavigator::ClearRestrictedKey() {
  FRestrictedKey = false;
  FRestrictedPartialLength = 0;
  FRestrictedCaseInsensitive = false;
}

int32_t TWYVCursorIndexNavigator::CompareToRestrictedKey(TWYVValues& Key) { return CompareToRestrictedKey(&Key); }

// Returns 0 without a restriction, so each key passes. Otherwise the sign is that of Key against
// the restricted values, and a null key counts as past them, unlike in CompareToRange, where it
// counts as before the range.
int32_t TWYVCursorIndexNavigator::CompareToRestrictedKey(TWYVValues* Key) {
  if (!FRestrictedKey) return 0;
  if (Key == nullptr) return 1;
  return Key->Compare(*FRestrictedKeyValues, FRestrictedPartialLength, FRestrictedCaseInsensitive);
}

}  // namespace wyv
