// The range filters of a cursor's filter layer: the key range of an index
// (the user's SetRange, and the bound range that collects the active key
// ranges of a layer), the expression range (the smallest and largest key
// of the rows an expression selected) and the sequence range.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/local/exec/wyvlocalfilter.h"
#include "engine/local/storage/wyvindexkeyvalues.h"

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
  void Prepare(int32_t Index);
  void Unprepare() override;
  TWYVContainedIndexKeyValues& StartKeyValues() const { return *FStartKeyValues; }
  TWYVContainedIndexKeyValues& EndKeyValues() const { return *FEndKeyValues; }

  // False also forgets the collected range.
  void SetActive(bool Value) override;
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
  // Keeps its bitmap; start and end := the smallest and largest key of its
  // index over the rows it holds.
  bool Update(int32_t UpperOperator, int32_t IndexNumber, bool WantProgress) override;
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
  // The cursor fills the bitmap from the sequence numbers: kept; true.
  bool Update(int32_t UpperOperator, int32_t IndexNumber, bool WantProgress) override;

 private:
  int32_t FStartSequenceNumber = 0;
  int32_t FEndSequenceNumber = 0;
};

}  // namespace wyv
