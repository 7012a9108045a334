/*
 * Selects rows by a start and an end key on an index, or by a span of sequence numbers. A range
 * must be prepared for an index, which creates its two key objects, before keys can be set or a
 * bitmap built; an unprepared range leaves its bitmap alone. The plain range goes from keys to
 * bitmap, the expression range goes the other way and finds the keys that enclose an existing
 * bitmap, and the sequence range fills in both from its numbers.
 */
#include "engine/local/exec/filters/wyvrangefilter.h"

#include "engine/foundation/wyverror.h"
#include "engine/local/exec/cursor/wyvlocalcursor.h"
#include "engine/local/storage/table/wyvtablemgr.h"

namespace wyv {

TWYVRangeFilter::TWYVRangeFilter(TWYVLocalCursor& OwnerCursor) : TWYVLocalFilter(OwnerCursor) {
  FExecutionType = fetKeyRange;
  // Type 2 makes the list's Evaluate build this range from its index without first combining the
  // filters in front.
  FOptimizeType = 2;
}

TWYVRangeFilter::~TWYVRangeFilter() = default;

// Returns at once if prepared, even for another index, so a change of index needs Unprepare first.
// FPrepared is set last: a failure before that leaves the range unprepared.
void TWYVRangeFilter::Prepare(int32_t Index) {
  if (FPrepared) return;
  // The key objects need only the index's definition: a navigator is made
  // when the range is walked, not for every cursor that takes an index.
  const TWYVIndexKeyDef& def = FCursor->TableManager().IndexDef(Index);
  FIndexNumber = Index;
  FStartKeyValues = std::make_unique<TWYVContainedIndexKeyValues>(def);
  FEndKeyValues = std::make_unique<TWYVContainedIndexKeyValues>(def);
  FPrepared = true;
}

void TWYVRangeFilter::Unprepare() {
  FStartKeyValues.reset();
  FEndKeyValues.reset();
  FIndexNumber = -1;
  FPrepared = false;
}

void TWYVRangeFilter::PrepareIndex(int32_t IndexNumber) {
  if (FPrepared && FIndexNumber == IndexNumber) return;
  Unprepare();
  if (IndexNumber >= 0) Prepare(IndexNumber);
}

// The row IDs are set to 0 after Assign, so none that came with the given values stays in the
// bounds.
void TWYVRangeFilter::SetKeys(TWYVKeyValues& StartValues, TWYVKeyValues& EndValues) {
  if (!FPrepared) throw EWYVGeneralException(u"A key range needs an active index");
  FStartKeyValues->Assign(StartValues);
  FStartKeyValues->SetRowID(0);
  FEndKeyValues->Assign(EndValues);
  FEndKeyValues->SetRowID(0);
}

// Clearing FAssigned makes the next Assign copy its source instead of combining with old bounds.
void TWYVRangeFilter::SetActive(bool Value) {
  TWYVLocalFilter::SetActive(Value);
  if (!Value) FAssigned = false;
}

void TWYVRangeFilter::SetOneRowRange(int32_t IndexNumber, TWYVKeyValues& Key, int32_t Row, int32_t BitCount,
                                     bool Assigned) {
  // Called by class name to bypass the overrides, which drop the keys and prepare nothing.
  TWYVRangeFilter::PrepareIndex(IndexNumber);
  if (!FPrepared) throw EWYVGeneralException(u"A key range needs an active index");
  FStartKeyValues->Assign(Key);
  FStartKeyValues->SetRowID(0);
  FEndKeyValues->Assign(Key);
  FEndKeyValues->SetRowID(0);
  // The bit set where it lies, not the one-bit bitmap copied node by node.
  FBitmap.AssignOneBit(Row, BitCount);
  TWYVLocalFilter::SetActive(true);
  FAssigned = Assigned;
}

// A source that is inactive, unprepared or no range is ignored without an error. The first source
// is copied whole; later ones are combined, so rows {1,2,3} and then {2,3,4} leave {2,3}.
void TWYVRangeFilter::Assign(TWYVCursorFilter& From) {
  auto* other = dynamic_cast<TWYVRangeFilter*>(&From);
  if (other == nullptr || !other->Active() || !other->Prepared()) return;
  if (FPrepared && FIndexNumber != other->IndexNumber()) Unprepare();
  Prepare(other->IndexNumber());
  if (!FAssigned) {
    FStartKeyValues->Assign(*other->StartKeyValues());
    FEndKeyValues->Assign(*other->EndKeyValues());
    FBitmap.Assign(other->Bitmap());
    FAssigned = true;
    return;
  }
  if (other->StartKeyValues()->Compare(*FStartKeyValues, 0, false) < 0)
    FStartKeyValues->Assign(*other->StartKeyValues());
  if (other->EndKeyValues()->Compare(*FEndKeyValues, 0, false) > 0) FEndKeyValues->Assign(*other->EndKeyValues());
  FBitmap.AndBits(other->Bitmap());
}

bool TWYVRangeFilter::Update(int32_t, int32_t, bool WantProgress) {
  if (!FPrepared) return true;
  return IndexNavigator(FIndexNumber).BuildOptimizedRangeBitmap(FBitmap, *FStartKeyValues, *FEndKeyValues,
                                                               WantProgress);
}

bool TWYVRangeFilter::CheckRow(TWYVRowValues& RowValues) {
  return TWYVLocalFilter::CheckRow(RowValues) && FCursor->CheckRangeFilter(*this, RowValues, FIndexNumber);
}

// The base class updates the row's bit first; the range can then only take it away.
void TWYVRangeFilter::UpdateRow(int32_t RowNumber, TWYVRowValues& RowValues) {
  TWYVLocalFilter::UpdateRow(RowNumber, RowValues);
  if (!FCursor->CheckRangeFilter(*this, RowValues, FIndexNumber)) FBitmap.ClearBit(RowNumber);
}

TWYVExprRangeFilter::TWYVExprRangeFilter(TWYVLocalCursor& OwnerCursor) : TWYVRangeFilter(OwnerCursor) {
  FExecutionType = fetExprRange;
  // Type 0 makes Evaluate put the AND of the earlier active filters into FBitmap, which is the
  // selection Update reads.
  FOptimizeType = 0;
}

// Drops keys made for another index but makes no new ones; Update does that when they are needed.
void TWYVExprRangeFilter::PrepareIndex(int32_t IndexNumber) {
  if (FPrepared && FIndexNumber == IndexNumber) return;
  Unprepare();
}

bool TWYVExprRangeFilter::Update(int32_t, int32_t IndexNumber, bool WantProgress) {
  // An empty selection leaves the keys of a range made anew, not the last
  // range's values.
  int32_t first = 0;
  if (FPrepared && !FBitmap.NextBitSet(first)) Unprepare();
  TWYVRangeFilter::PrepareIndex(IndexNumber);
  // Known ends serve one update. The flag is cleared before the early return, so ends from an old
  // selection cannot reach a later one.
  const bool known = FEndsKnown;
  FEndsKnown = false;
  if (!FPrepared) return true;
  return RowsetNavigator().BuildUnoptimizedRangeBitmap(FBitmap, FIndexNumber, *FStartKeyValues, *FEndKeyValues,
                                                       WantProgress, known ? &FKnownEnds : nullptr,
                                                       &IndexNavigator(FIndexNumber));
}

void TWYVExprRangeFilter::SetKnownEnds(const TWYVIndexWalkEnds* Ends) {
  FEndsKnown = Ends != nullptr;
  // Copied, so the caller's object need not live until Update.
  if (Ends != nullptr) FKnownEnds = *Ends;
}

TWYVSeqRangeFilter::TWYVSeqRangeFilter(TWYVLocalCursor& OwnerCursor) : TWYVRangeFilter(OwnerCursor) {
  FExecutionType = fetSeqRange;
}

// Ignores the index and drops the keys; SetSequenceRange with an index prepares them again.
void TWYVSeqRangeFilter::PrepareIndex(int32_t) { Unprepare(); }

void TWYVSeqRangeFilter::Detach() noexcept {
  SetSequenceRange(0, 0);
  TWYVRangeFilter::Detach();
}

void TWYVSeqRangeFilter::SetSequenceRange(int32_t IndexNumber, int32_t StartSeqNumber, int32_t EndSeqNumber) {
  if (IndexNumber < 0) throw EWYVGeneralException(u"A sequence range needs an active index");
  // The base version is named because this class's own override would leave the range unprepared.
  TWYVRangeFilter::PrepareIndex(IndexNumber);
  SetSequenceRange(StartSeqNumber, EndSeqNumber);
}

bool TWYVSeqRangeFilter::Update(int32_t, int32_t, bool) {
  if (!FPrepared) return true;
  FCursor->BuildSequenceBitmap(FBitmap, FIndexNumber, FStartSequenceNumber, FEndSequenceNumber, *FStartKeyValues,
                              *FEndKeyValues);
  return true;
}

}  // namespace wyv
