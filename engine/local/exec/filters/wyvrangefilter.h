// The range filters of a cursor's filter layer: the key range of an index
// (the user's SetRange, and the bound range that collects the active key
// ranges of a layer), the expression range (the smallest and largest key
// of the rows an expression selected) and the sequence range.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/local/exec/filters/wyvlocalfilter.h"
#include "engine/local/storage/index/wyvindexkeyvalues.h"

namespace wyv {

class TWYVRangeFilter : public TWYVLocalFilter {
 public:
  // Execution type 0, optimise type 2.
  explicit TWYVRangeFilter(TWYVLocalCursor& OwnerCursor);
  ~TWYVRangeFilter() override;

  bool Prepared() const noexcept { return FPrepared; }
  int32_t IndexNumber() const noexcept { return FIndexNumber; }
  bool Assigned() const noexcept { return FAssigned; }
  // Once until Unprepare: the index and empty start and end keys for it.
  using TWYVLocalFilter::Prepare;
  void Prepare(int32_t Index);
  void Unprepare() override;
  // Its start and end keys (null before Prepare).
  TWYVContainedIndexKeyValues* StartKeyValues() override { return FStartKeyValues.get(); }
  TWYVContainedIndexKeyValues* EndKeyValues() override { return FEndKeyValues.get(); }
  // Keys for IndexNumber: kept when prepared for it, else made empty
  // (none for -1).
  void PrepareIndex(int32_t IndexNumber) override;
  // Its keys := StartValues and EndValues, each with row ID 0; an error
  // when it has no index.
  void SetKeys(TWYVKeyValues& StartValues, TWYVKeyValues& EndValues) override;

  // False also forgets the collected range.
  void SetActive(bool Value) override;
  // Prepared for IndexNumber as PrepareIndex of this class (kept when made
  // for it), see TWYVCursorFilter.
  void SetOneRowRange(int32_t IndexNumber, TWYVKeyValues& Key, int32_t Row, int32_t BitCount, bool Assigned) override;
  // Only an active key range is taken: the first one's keys and bitmap,
  // each later one widening the keys and ANDing the bitmap.
  void Assign(TWYVCursorFilter& From) override;
  // The keys from start to end of its index.
  bool Update(int32_t UpperOperator, int32_t IndexNumber, bool WantProgress) override;
  // The base result and the cursor's range check.
  bool CheckRow(TWYVRowValues& RowValues) override;
  void UpdateRow(int32_t RowNumber, TWYVRowValues& RowValues) override;

 protected:
  bool FPrepared = false;
  int32_t FIndexNumber = -1;
  bool FAssigned = false;
  std::unique_ptr<TWYVContainedIndexKeyValues> FStartKeyValues;
  std::unique_ptr<TWYVContainedIndexKeyValues> FEndKeyValues;
};

class TWYVExprRangeFilter : public TWYVRangeFilter {
 public:
  // Execution type 2, optimise type 0.
  explicit TWYVExprRangeFilter(TWYVLocalCursor& OwnerCursor);
  // Drops its keys unless they were made for IndexNumber (Update makes them
  // for the index it is given and gives them the range's values).
  void PrepareIndex(int32_t IndexNumber) override;
  // Keeps its bitmap; prepared for IndexNumber (nothing for -1), start and
  // end := the smallest and largest key of that index over the rows it
  // holds.
  bool Update(int32_t UpperOperator, int32_t IndexNumber, bool WantProgress) override;
  void SetKnownEnds(const TWYVIndexWalkEnds* Ends) override;

 private:
  bool FEndsKnown = false;
  TWYVIndexWalkEnds FKnownEnds;
};

class TWYVSeqRangeFilter : public TWYVRangeFilter {
 public:
  // Execution type 3.
  explicit TWYVSeqRangeFilter(TWYVLocalCursor& OwnerCursor);
  int32_t StartSequenceNumber() const noexcept { return FStartSequenceNumber; }
  int32_t EndSequenceNumber() const noexcept { return FEndSequenceNumber; }
  void SetSequenceRange(int32_t Start, int32_t End) noexcept {
    FStartSequenceNumber = Start;
    FEndSequenceNumber = End;
  }
  // Drops its keys (SetSequenceRange makes them).
  void PrepareIndex(int32_t IndexNumber) override;
  // Also no positions.
  void Detach() noexcept override;
  // Prepared for IndexNumber (an error for -1), the positions kept.
  void SetSequenceRange(int32_t IndexNumber, int32_t StartSeqNumber, int32_t EndSeqNumber) override;
  // The cursor's BuildSequenceBitmap fills the bitmap with the rows at its
  // positions of its index and sets its keys where that walk started and
  // stopped; true (nothing before SetSequenceRange).
  bool Update(int32_t UpperOperator, int32_t IndexNumber, bool WantProgress) override;

 private:
  int32_t FStartSequenceNumber = 0;
  int32_t FEndSequenceNumber = 0;
};

}  // namespace wyv
