// TWYVLocalFilter: one filter of a local cursor with its own row bitmap
// (bit n set: row n passes). It creates its navigators on first use (one
// over the rows file, one per index) and keeps the bitmap in step with the
// rows changed through the cursor. Subclasses rebuild the bitmap in Update.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/foundation/threads/wyvhandles.h"
#include "engine/foundation/streams/wyvsparsebitmap.h"
#include "engine/local/exec/filters/wyvcursorfilters.h"
#include "engine/local/exec/filters/wyvfilternav.h"

namespace wyv {

class TWYVLocalCursor;
class TWYVLocalFilters;
class TWYVRowValues;
class TWYVIndexKeyValues;

// Execution types: the order of a filter list.
inline constexpr int32_t fetKeyRange = 0;
inline constexpr int32_t fetExpression = 1;
inline constexpr int32_t fetExprRange = 2;
inline constexpr int32_t fetSeqRange = 3;

class TWYVLocalFilter : public TWYVCursorFilter, public TWYVHandleObject {
 public:
  // Empty bitmap, not active; one index navigator slot per index of the
  // cursor's table.
  explicit TWYVLocalFilter(TWYVLocalCursor& OwnerCursor);
  ~TWYVLocalFilter() override;

  TWYVLocalCursor& Cursor() const noexcept { return *FCursor; }
  TWYVLocalFilter* LocalFilter() noexcept override { return this; }
  // Lets the cursor go while it is being freed: inactive, an empty bitmap
  // of no rows, in no list, its navigators given to the table; it serves no
  // cursor until Rebind (freeing it then touches no cursor).
  virtual void Detach() noexcept;
  // Serves Cursor, a cursor of the table it was detached from.
  void Rebind(TWYVLocalCursor& Cursor) noexcept { FCursor = &Cursor; }
  int32_t Position() const noexcept { return FPosition; }
  virtual void SetPosition(int32_t Value) { FPosition = Value; }
  // Set by the list's Validate: later filters depend on this one.
  bool Dependencies() override { return FDependencies; }
  virtual void SetDependencies(bool Value) { FDependencies = Value; }
  // The list that holds it (null outside any list).
  TWYVLocalFilters* OwnerList() const noexcept { return FOwnerList; }
  void SetOwnerList(TWYVLocalFilters* Value) noexcept { FOwnerList = Value; }
  int32_t ExecutionType() const noexcept { return FExecutionType; }
  int32_t OptimizeType() const noexcept { return FOptimizeType; }
  void SetOptimizeType(int32_t Value) noexcept { FOptimizeType = Value; }
  // Engine setting copied into the index navigators (true by default).
  bool StandardNullBehavior() const noexcept { return FStandardNullBehavior; }
  void SetStandardNullBehavior(bool Value) noexcept { FStandardNullBehavior = Value; }

  // ---- The cursor's view ---------------------------------------------------------------
  bool Active() override { return FActive; }
  // False clears the bitmap.
  void SetActive(bool Value) override;
  TWYVSparseBitmap& Bitmap() override { return FBitmap; }
  // Nothing here (the range filters collect ranges).
  void Assign(TWYVCursorFilter& From) override;
  // In a list: the list's Evaluate of this filter (after the active
  // filters before it). Alone: when active and BitCount > 0, the bitmap
  // over BitCount rows built from nothing; true otherwise.
  bool Evaluate(int32_t BitCount, int32_t IndexNumber, bool WantProgress) override;

  // Passes Percent to the session's progress; false: stop.
  virtual bool ReportProgress(int32_t Percent);
  virtual void Prepare() {}
  virtual void Unprepare() {}
  virtual void OptimizeExpr() {}
  // True here.
  virtual bool CheckRow(TWYVRowValues& RowValues);
  // Bit count raised to RowNumber; the bit := CheckRow; returns it.
  virtual bool ValidateRow(int32_t RowNumber, TWYVRowValues& RowValues);
  // Bit count raised; the bit set.
  virtual void UpdateRow(int32_t RowNumber, TWYVRowValues& RowValues);
  // Bit count raised; the bit cleared.
  virtual void DeleteRow(int32_t RowNumber);

  // The rows navigator and the navigator of index IndexNumber (made on first use).
  TWYVFilterRowsetNavigator& RowsetNavigator();
  TWYVFilterIndexNavigator& IndexNavigator(int32_t IndexNumber);
  int32_t NumIndexNavigators() const noexcept { return int32_t(FIndexNavigators.size()); }
  // The key of index IndexNumber for RowValues (the cursor's scratch key).
  TWYVKeyValues& RowKey(TWYVRowValues& RowValues, int32_t IndexNumber);

 protected:
  void RaiseBitCount(int32_t RowNumber);
  // The navigators go to the cursor's table for the next filter made there
  // (the cursor still holds the table open while its filters go).
  void ReleaseNavigators() noexcept;

  // Null while the filter waits, detached, for its next cursor.
  TWYVLocalCursor* FCursor;
  TWYVLocalFilters* FOwnerList = nullptr;
  int32_t FPosition = 0;
  bool FDependencies = false;
  bool FActive = false;
  // Nodes that empty stay for reuse: a join's filter is evaluated again for
  // every outer row, a few bits at new places each time.
  TWYVSparseBitmap FBitmap{/*Minimal=*/false};
  int32_t FExecutionType = fetExpression;
  int32_t FOptimizeType = 0;
  bool FStandardNullBehavior = true;
  std::unique_ptr<TWYVFilterRowsetNavigator> FRowsetNavigator;
  std::vector<std::unique_ptr<TWYVFilterIndexNavigator>> FIndexNavigators;
};

}  // namespace wyv
