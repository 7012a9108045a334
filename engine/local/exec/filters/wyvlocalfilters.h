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

#include "engine/local/exec/filters/wyvcursorfilters.h"

namespace wyv {

class TWYVLocalCursor;
class TWYVLocalFilter;

// How a filter joins a cursor's filter list.
struct TWYVFilterInsertOptions {
  bool Owned = false;            // the list frees the filter
  bool SetDependencies = false;  // the filter goes before those of its execution type that optimise worse
};

class TWYVLocalFilters : public TWYVCursorFilterList {
 public:
  explicit TWYVLocalFilters(TWYVLocalCursor& OwnerCursor);
  ~TWYVLocalFilters() override;

  int32_t Count() const noexcept { return int32_t(FFilters.size()); }
  // Room for filters; grows in steps of 8.
  int32_t Capacity() const noexcept { return FCapacity; }
  TWYVLocalFilter& Filters(int32_t Index) const { return *FFilters.at(size_t(Index)).Filter; }
  int32_t LastHandle() const noexcept { return FLastHandle; }

  // Takes Filter (a local filter) over: handle := last handle + 1; placed
  // after every filter of a lower or equal execution type and, with
  // SetDependencies, before filters of its execution type with a lower
  // optimise type. Its handle.
  int32_t Add(std::unique_ptr<TWYVCursorFilter> Filter, bool SetDependencies) override;
  // Removes and frees Filter (a referenced filter is only removed).
  void Delete(TWYVLocalFilter& Filter);
  // Removes Filter without freeing it: the caller's when the list owned
  // it, else null.
  std::unique_ptr<TWYVLocalFilter> Release(TWYVLocalFilter& Filter) noexcept;
  // Validate(FilterHandle), then Delete of that filter.
  void Delete(int32_t FilterHandle) override;
  // Validate(FilterHandle).
  TWYVCursorFilter& Find(int32_t FilterHandle) override;
  // Validate(FilterHandle)'s position.
  int32_t Position(int32_t FilterHandle) override;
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
  bool OnlyActive(TWYVCursorFilter& Filter) override;
  TWYVCursorFilter* SoleActive() override;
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
  int32_t Insert(TWYVLocalFilter& Filter, TWYVFilterInsertOptions Options);

  int32_t FLastHandle = 0;
  int32_t FCapacity = 0;
  std::vector<TEntry> FFilters;
};

class TWYVLocalExprEvaluator;

// Makes the local filters of a cursor's layers. Expression and query
// filters evaluate on Evaluator when one is given, else on the session's
// local evaluator that the cursor's table manager (or, failing that, its
// session) uses for triggers;
// their context is a copy of the table manager's (a query filter's: the
// request's when it has one).
class TWYVLocalFilterMaker : public TWYVCursorFilterMaker {
 public:
  explicit TWYVLocalFilterMaker(TWYVLocalExprEvaluator* Evaluator = nullptr) noexcept : FEvaluator(Evaluator) {}
  // The maker every cursor over a table gets unless told otherwise: no
  // evaluator of its own. Lives as long as the program.
  static TWYVLocalFilterMaker& Shared();

  std::unique_ptr<TWYVCursorFilterList> CreateFilterList(TWYVLocalCursor& Cursor) override;
  std::unique_ptr<TWYVCursorFilter> CreateFilter(TWYVLocalCursor& Cursor, int32_t Kind) override;
  // A TWYVExprFilter compiled from the text ("filter expression" errors:
  // 700 at the token), costs and threshold set, normalised, prepared and
  // optimised; inactive, in no list.
  std::unique_ptr<TWYVCursorFilter> CreateExpressionFilter(TWYVLocalCursor& Cursor,
                                                           std::u16string_view FilterExpression,
                                                           bool CaseInsensitive, bool NoPartialMatch,
                                                           bool OptimizationCosts, double NoIndexThreshold,
                                                           int32_t ActiveIndex) override;
  // A TWYVQueryFilter over the request's own condition tokens (not copied).
  std::unique_ptr<TWYVCursorFilter> CreateQueryFilter(TWYVLocalCursor& Cursor, const TWYVQueryFilterRequest& Request,
                                                      int32_t ActiveIndex) override;
  // The layer's filters wait, detached, at the cursor's table; their range
  // keys stay made for the index the layer had. So does its only query
  // filter when it was made for a reuse owner, for the next CreateQueryFilter
  // of the same request.
  bool KeepLayer(TWYVLocalCursor& Cursor, TWYVCursorFilterLayer& Layer) noexcept override;
  bool TakeLayer(TWYVLocalCursor& Cursor, TWYVCursorFilterLayer& Layer) noexcept override;
  bool ParkLayer(TWYVLocalCursor& Cursor, TWYVCursorFilterLayer& Layer) noexcept override;
  bool HoldLayer(TWYVLocalCursor& Cursor, TWYVCursorFilterLayer& Layer) noexcept override;
  int32_t RerunQueryFilter(TWYVLocalCursor& Cursor, TWYVCursorFilterList& List,
                           const TWYVQueryFilterRequest& Request) override;
  int32_t RerunHeldQueryFilter(TWYVLocalCursor& Cursor, TWYVCursorFilterList& List,
                               const TWYVQueryFilterRequest& Request) override;
  // The evaluator filters of Cursor evaluate on; error when there is none.
  TWYVLocalExprEvaluator& EvaluatorFor(TWYVLocalCursor& Cursor) const;

 private:
  TWYVLocalExprEvaluator* FEvaluator;
};

}  // namespace wyv
