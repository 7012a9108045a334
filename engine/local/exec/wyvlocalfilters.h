// TWYVLocalFilters: the ordered filters of one list of a cursor's filter
// layer. The order is the order of evaluation: by execution type (key
// ranges, expressions, expression ranges, sequence ranges) and, among the
// filters added with dependencies, by falling optimise type, so that the
// filters an index answers are built first and a row-scan filter after them
// only tests the rows that passed them. Handles are given out from 1 up and
// never reused within a list.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/local/exec/wyvcursorfilters.h"

namespace wyv {

class TWYVLocalCursor;
class TWYVLocalFilter;

class TWYVLocalFilters : public TWYVCursorFilterList {
 public:
  explicit TWYVLocalFilters(TWYVLocalCursor& OwnerCursor);
  ~TWYVLocalFilters() override;

  int32_t Count() const noexcept { return int32_t(FFilters.size()); }
  // Room for filters; grows in steps of 8.
  int32_t Capacity() const noexcept { return FCapacity; }
  TWYVLocalFilter& Filters(int32_t Index) const { return *FFilters.at(size_t(Index)).Filter; }
  int32_t LastHandle() const noexcept { return FLastHandle; }

  // Takes Filter over: handle := last handle + 1; placed after every filter
  // of a lower or equal execution type and, with SetDependencies, before
  // filters of its execution type with a lower optimise type. Its handle.
  int32_t Add(std::unique_ptr<TWYVLocalFilter> Filter, bool SetDependencies);
  // Removes and frees Filter (a referenced filter is only removed).
  void Delete(TWYVLocalFilter& Filter);
  void DeleteAll();
  // The filter with FilterHandle: Dependencies from its position on,
  // Position := its index. Error 1001 "Filter not found" without one.
  TWYVLocalFilter& Validate(int32_t FilterHandle);
  // Filter.Dependencies := it or a later filter is active and not answered
  // by indexes alone.
  void SetDependencies(TWYVLocalFilter& Filter);
  // Rebuilds an active filter over BitCount rows (true when not active or
  // BitCount <= 0). A filter that indexes do not answer alone starts from
  // the AND of the active filters before it and tests only those rows.
  bool Evaluate(TWYVLocalFilter& FilterToEvaluate, int32_t BitCount, int32_t IndexNumber, bool WantProgress);

  // ---- The cursor's view ---------------------------------------------------------------
  bool Active() override;
  void AddReference(TWYVCursorFilter& Filter) override;
  void Build(TWYVSparseBitmap& FilterBitmap, TWYVCursorFilter& Bound, bool& FoundExpr, bool& FoundRange,
             bool& FoundActive) override;
  bool CheckRow(TWYVRowValues& RowValues) override;
  void ValidateRow(int32_t RowNumber, TWYVRowValues& RowValues) override;
  void DeleteRow(int32_t RowNumber) override;
  bool EvaluateFrom(int32_t StartPosition, int32_t BitCount, int32_t IndexNumber, bool WantProgress) override;

 private:
  struct TEntry {
    TWYVLocalFilter* Filter;
    bool Owned;
  };
  int32_t Insert(TWYVLocalFilter& Filter, bool Owned, bool SetDependencies);

  TWYVLocalCursor& FCursor;
  int32_t FLastHandle = 0;
  int32_t FCapacity = 0;
  std::vector<TEntry> FFilters;
};

// Makes the local filters of a cursor's layers.
class TWYVLocalFilterMaker : public TWYVCursorFilterMaker {
 public:
  std::unique_ptr<TWYVCursorFilterList> CreateFilterList(TWYVLocalCursor& Cursor) override;
  std::unique_ptr<TWYVCursorFilter> CreateFilter(TWYVLocalCursor& Cursor, int32_t Kind) override;
};

}  // namespace wyv
