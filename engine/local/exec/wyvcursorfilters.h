// What a local cursor asks of its filters. The cursor keeps, per filter
// layer, two ordered filter lists (query filters added by the query
// executor, user filters made by CreateFilter) and four single filters (the
// user's key range, the bound range that collects the active key ranges,
// the expression range and the sequence range). It combines their row
// bitmaps into its own and walks only the rows left set. The filter layer
// implements these classes and hands the cursor a maker; a cursor made
// without one has no filters of its own (Static still freezes its rows).
#pragma once

#include <cstdint>
#include <memory>

namespace wyv {

class TWYVLocalCursor;
class TWYVRowValues;
class TWYVSparseBitmap;

// The operator above a bitmap build: under foAnd the builder only keeps or
// clears bits already set; under foNone it builds from nothing.
inline constexpr int32_t foNone = 0;
inline constexpr int32_t foAnd = 1;

// Kinds of the single filters of a layer.
inline constexpr int32_t cfKeyRange = 0;
inline constexpr int32_t cfBoundRange = 1;
inline constexpr int32_t cfExprRange = 2;
inline constexpr int32_t cfSeqRange = 3;

// One filter with its own row bitmap (bit n: row n passes).
class TWYVCursorFilter {
 public:
  virtual ~TWYVCursorFilter() = default;
  virtual bool Active() = 0;
  // False clears the bitmap (a range forgets the range it collected).
  virtual void SetActive(bool Value) = 0;
  virtual TWYVSparseBitmap& Bitmap() = 0;
  // The bound range takes over an active key range: the first one's keys
  // and bitmap, each later one widening the keys and ANDing the bitmap.
  virtual void Assign(TWYVCursorFilter& From) = 0;
  // Rebuilds the bitmap for index IndexNumber (an expression range keeps
  // its bitmap and derives its smallest and largest key); false when a
  // progress callback stopped it.
  virtual bool Update(int32_t UpperOperator, int32_t IndexNumber, bool WantProgress) = 0;
};

// An ordered list of filters of one layer.
class TWYVCursorFilterList {
 public:
  virtual ~TWYVCursorFilterList() = default;
  // Some filter of the list is active.
  virtual bool Active() = 0;
  // Adds a filter the caller keeps owning (the layer's key range is also
  // one of its user filters).
  virtual void AddReference(TWYVCursorFilter& Filter) = 0;
  // For each active filter in order: a key range is merged into Bound and
  // sets FoundRange, any other sets FoundExpr; FilterBitmap becomes the
  // filter's bitmap while FoundActive is false (then true), else is ANDed
  // with it.
  virtual void Build(TWYVSparseBitmap& FilterBitmap, TWYVCursorFilter& Bound, bool& FoundExpr, bool& FoundRange,
                     bool& FoundActive) = 0;
  // Every active filter accepts the values.
  virtual bool CheckRow(TWYVRowValues& RowValues) = 0;
  // The row's bit of every active filter set or cleared after a change.
  virtual void ValidateRow(int32_t RowNumber, TWYVRowValues& RowValues) = 0;
  virtual void DeleteRow(int32_t RowNumber) = 0;
  // Re-evaluates every active filter from StartPosition over BitCount rows;
  // false when a progress callback stopped it.
  virtual bool EvaluateFrom(int32_t StartPosition, int32_t BitCount, int32_t IndexNumber, bool WantProgress) = 0;
};

// Makes the filters of a cursor's new layer.
class TWYVCursorFilterMaker {
 public:
  virtual ~TWYVCursorFilterMaker() = default;
  virtual std::unique_ptr<TWYVCursorFilterList> CreateFilterList(TWYVLocalCursor& Cursor) = 0;
  // Kind: cfKeyRange, cfBoundRange, cfExprRange or cfSeqRange.
  virtual std::unique_ptr<TWYVCursorFilter> CreateFilter(TWYVLocalCursor& Cursor, int32_t Kind) = 0;
};

}  // namespace wyv
