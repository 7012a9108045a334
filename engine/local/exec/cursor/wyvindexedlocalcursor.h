// TWYVIndexedLocalCursor: the local cursor with an active index. Tables
// opened for applications and ordered query results use it. It moves along
// the active index instead of the rows file, positions on bookmarks (key
// values), finds rows by key, and restricts itself to a key range
// (SetRange) or to a range of positions in the index (SetSequenceRange).
// The row image always comes from the rows file: after every move of the
// index navigator the rows navigator is put on the same row number. Every
// positioning checks for other sessions' changes first and repeats a move
// that met one; the filter-row event follows (direction 1 after First and
// Next, 2 after Last and Prior, 0 otherwise). Without an active index it is
// the plain cursor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "engine/local/exec/cursor/wyvcursorindexnav.h"
#include "engine/local/exec/cursor/wyvlocalcursor.h"

namespace wyv {

class TWYVStoredIntegerColumn;

class TWYVIndexedLocalCursor : public TWYVLocalCursor {
 public:
  // The plain cursor's arguments; no active index (-1) until
  // SetActiveIndex; Synchronized. Its range follows RangeGeneration.
  template <typename... A>
  explicit TWYVIndexedLocalCursor(TWYVTableManager& TableManagerToUse, A&&... Args)
      : TWYVLocalCursor(TableManagerToUse, std::forward<A>(Args)...) {
    Synchronized = true;
    FRangeFollowsGeneration = true;
  }

  int32_t GetActiveIndex() override { return FActiveIndex; }
  // Nothing for the active index. Otherwise the bookmark follows the
  // index, the top layer's ranges drop their prepared keys and its key
  // range is deactivated (a range set on the previous index is cancelled);
  // the bitmap is rebuilt and the current row found on the new index (200).
  void SetActiveIndex(int32_t Value) override;

  // Those of the active index navigator.
  bool GetBOF() override;
  bool GetEOF() override;
  int32_t GetRowNumber() override;
  // The top layer's bound range: whether it is active, its keys.
  bool GetRangeInEffect() override;
  TWYVKeyValues* GetRangeStartValues() override;
  TWYVKeyValues* GetRangeEndValues() override;
  // True for an inactive filter; else the row's key for IndexNumber lies
  // between the filter's start and end keys, both included.
  bool CheckRangeFilter(TWYVCursorFilter& Filter, TWYVRowValues& RowValues, int32_t IndexNumber) override;
  int32_t GetReadAhead(int32_t StartRow, int32_t Direction, int32_t MaxReadAhead) override;
  // The index navigator goes to the key of the rows navigator's row, then
  // the rows navigator to the index navigator's row.
  void ReloadCurrentRow() override;
  // A new row that the cursor shows and that no range bounds is where the
  // index navigator's search for its key would settle, with neither BOF
  // nor EOF: that search waits for the next move from it (or anything else
  // that needs the index position). Any other row: ReloadCurrentRow now.
  void ShowInsertedRow(int32_t RowNumber) override;
  // The index position an insert left waiting is taken first; the index
  // navigator then follows the rows navigator to the row.
  void SetRowNumber(int32_t Value) override;

  void First() override;
  void Last() override;
  void MoveNext() override;
  void MovePrior() override;
  // True when the index holds exactly that key; a missing key positions on
  // the next one (outside the range: its first or last row) (217).
  bool SetToBookmark(TWYVKeyValues& BookmarkValues) override;
  void SetToSequenceNumber(int32_t Value) override;
  // The key of Values on the active index (216).
  void SetToRowValues(TWYVRowValues& Values) override;
  // Nearest: the first key not before Values (the last value compared on
  // its length when it is a character column), true when it matches.
  // Exact: only a key equal to Values. A row the filter-row event moved
  // away from is compared again (219).
  bool Find(TWYVKeyValues& Values, bool NearestMatch, bool CaseInsensitive) override;
  // The top layer's key range on the active index, activated (220);
  // CancelRange deactivates it (221). Failures: 1001.
  void SetRange(TWYVKeyValues& StartValues, TWYVKeyValues& EndValues) override;
  void CancelRange() override;
  // Only the rows at positions StartSeqNumber..EndSeqNumber (from 1) of
  // the active index (226); CancelSequenceRange lifts it (227).
  void SetSequenceRange(int32_t StartSeqNumber, int32_t EndSeqNumber) override;
  void CancelSequenceRange() override;

  // How many shown rows the last move walked along in index order (see
  // OrderedStep); 0 when it walked the index.
  int32_t OrderedRowCount() noexcept {
    return FOrderedValid && GetFiltersInEffect() && OrderedRowsCurrent() ? int32_t(FOrderedRows.size()) : 0;
  }
  // How many rows the making of the last list read for their keys (a
  // test's view of the work done): 0 when the index's entries gave the
  // order.
  int64_t OrderedKeysRead() const noexcept { return FOrderedKeysRead; }
  // Whether the making of the last list sorted integer keys by their bytes
  // (entries read out of their keys' order), and whether its copies of the
  // rows took whole pages: tests' views of the path taken.
  bool OrderedKeysSortedByBytes() const noexcept { return FOrderedKeysSortedByBytes; }
  bool OrderedImagesPaged() const noexcept { return FOrderedImages.Paged(); }
  // Rows a forward walk along the index has shown from copies taken in
  // stretches (FollowFromStretch), since the cursor was made.
  int64_t StretchRowsShown() const noexcept { return FStretchRowsShown; }
  // Rows a forward walk along the index asked the processor for ahead of
  // their steps (PrefetchRowsAhead), since the cursor was made.
  int64_t RowsPrefetchedAhead() const noexcept { return FRowsPrefetchedAhead; }
  // The same for a file on disk: rows asked for where a run holds them.
  int64_t RowsHintedInRuns() const noexcept { return FRowsHintedInRuns; }
  // The stretch's navigator goes before the table is left.
  void Reset() override;

 protected:
  // The ordered list and the last First's position go; Synchronized as new.
  void ForgetRun() noexcept override;

 private:
  // The top filter layer.
  TWYVCursorFilterLayer& Top() { return Layer(FilterLayer() - 1); }
  // The top layer's bound range (null without one).
  TWYVCursorFilter* TopBound() {
    TWYVCursorFilterLayer* top = TopLayer();
    return top != nullptr ? top->BoundRangeFilter.get() : nullptr;
  }
  // Move(FoundChanges) after a change check (unless Checked) until it
  // reports none; after a reported change the position is found again
  // first.
  template <typename F>
  void Repeat(F&& Move, bool Checked = false);
  // The active index navigator onto Key (0: found); a key before or after
  // the range in effect: the range's first or last row (-1, 1).
  int32_t GotoKey(TWYVKeyValues& Key, bool& FoundChanges);
  // The top layer's key range deactivated; the user filters after it,
  // built on the rows it left, evaluated again.
  void DropRange();
  // The rows navigator onto the index navigator's row.
  void Follow(int32_t Direction, bool& FoundChanges);
  // A forward step's hint, where the rows file keeps its images in memory
  // or its runs hold them (no stretch reads them): the stored images of the rows of the next
  // RowsAhead entries on the index page, asked for while this step reads
  // its own (a walk along an index over rows stored in another order
  // reads each row's image from its first touch). Nothing is read, moved
  // or checked.
  void PrefetchRowsAhead(TWYVCursorIndexNavigator& Navigator);
  static constexpr int32_t RowsAhead = 8;
  // The direction First (Forward) or Last follows the index with: 0 (no
  // read ahead) when the filters show one row.
  int32_t EndReadDirection(bool Forward);
  // Inside an operation: ReloadCurrentRow when an insert left the index
  // position waiting.
  void TakePendingPosition();

  // ---- Stretches of a forward walk along the index ----
  // A forward walk along the index over a table whose rows lie in another
  // order (past the runs' budget, each row's read a read of the file) is
  // served from stretches: the next rows of the walk, taken in index order
  // by a navigator of its own that walks ahead of the cursor's, their
  // stored images copied in file order where they are read from the file
  // (straight into their places, neighbouring rows in one read, no run
  // read or evicted), then shown in the walk's order from the copies. The cursor's own navigator still makes every step: a
  // stretch only answers the row read for it, and only while it is the
  // stretch's next row, the copies stand for the table's update counter as
  // it is, and the cache holds no object of the row (a row this session
  // changed is read as before). First arms it; the first step after First
  // makes the first stretch, each stretch twice as long as the one before
  // up to StretchImageBytes of copies. Any other move, a change or a row
  // that differs ends it until the next First.
  // Row shown from its stretch copy (true), else nothing done.
  bool FollowFromStretch(int32_t Row);
  // The next stretch, taken from the stretch navigator's position on (from
  // First when it has none yet); false when none is made.
  bool MakeStretch();
  // The stretch and its navigator go; nothing armed.
  void DropStretch() noexcept;

  // ---- The shown rows in index order ----
  // A filter that shows few rows of a large table (at most one in
  // OrderedWalkRatio; one in OrderedWalkStoredRatio when its keys are read
  // from the rows' stored bytes) is walked along the list of its rows sorted in the
  // active index's order, made once from the rows themselves (read in row
  // order), instead of stepping over every key between two shown rows. The
  // list is the filter's as long as the filters, the active index and the
  // table stay as they were (RangeGeneration, UpdateCounter); a step along
  // it leaves the index navigator's position waiting, as an insert does.
  // True when Forward's move was made along the list (false: the index
  // walk makes it).
  // OrderKnown: OrderedRowsCurrent answered true in this move, after which
  // only a change check that found nothing ran.
  bool OrderedStep(bool Forward, bool OrderKnown = false);
  // The list is made (or kept) for the present filters; false when they
  // are not walked so.
  bool OrderedRowsReady();
  // Row's place in the list (-1: not in it); a list not in row order makes
  // its lookup by row number at the first call.
  int32_t OrderedPlace(int32_t Row);
  // Copies of the listed rows' stored bytes for the steps, read in the
  // list's order; false when another session's change was found.
  bool CopyOrderedImages();
  // The filters show one row (Shown counted, one bit in their bitmap), the
  // live row the cursor stands on, within the range in effect: the list is
  // that row alone.
  bool OneShownRowIsCurrent(int64_t Shown);
  // True when the active index's key is one stored Integer column, Key
  // prepared to read it from a row's stored bytes, and RowID the row ID
  // column when the index orders equal keys by it (RowIDKept).
  bool StoredIntegerKey(TWYVStoredIntegerColumn& Key, TWYVStoredIntegerColumn& RowID, bool& RowIDKept);
  // Every current condition the list was made under still holds; with no
  // filter, whether the rows are stored in the active index's order.
  bool OrderedRowsCurrent();
  // With filters in effect: the list was tried under the present
  // conditions and does not serve them (OrderedRowsReady's false, without
  // its calls: a walk along the index asks at every step).
  bool OrderedRowsRefused() const noexcept {
    return FOrderedTried && !FOrderedValid && FOrderedIndex == FActiveIndex &&
           FOrderedGeneration == RangeGeneration() && FOrderedUpdateCounter == UpdateCounter();
  }
  // No filter or range, and the table's rows 1..N are stored in the active
  // index's order (TWYVVirtualTableManager::RowsInIndexOrder, an ordered
  // result as its production inserted it): the walk along the index shows
  // them in row order.
  bool RowsInActiveIndexOrder();
  // Forward's move made by stepping to the next (or prior) row number when
  // RowsInActiveIndexOrder holds, the index position left waiting as an
  // ordered step leaves it; false when the index walk makes it.
  bool StoredOrderStep(bool Forward, bool OrderKnown);
  // About how many keys the walk along the active index steps over to
  // show every row: those of the key range in effect, when its bitmap holds
  // just its keys' rows; TotalRows otherwise.
  int64_t IndexWalkKeys(int64_t TotalRows);

  // Room for the ordered list's copies of stored images: from a megabyte
  // on, whole pages taken from the system, those the expected copies fill
  // backed at once (platform::PopulatePages), not heap pages faulted one by
  // one at their first copy (a quarter of the list's time at 100,000 rows
  // of a million). What it held is not kept when it grows.
  class TOrderedImageRoom {
   public:
    TOrderedImageRoom() noexcept = default;
    TOrderedImageRoom(const TOrderedImageRoom&) = delete;
    TOrderedImageRoom& operator=(const TOrderedImageRoom&) = delete;
    ~TOrderedImageRoom() { Free(); }
    uint8_t* get() const noexcept { return FData; }
    bool Paged() const noexcept { return FPagedBytes > 0; }
    // Room for Bytes, of which about Expected will be filled; raises
    // std::bad_alloc when the system gives none.
    void Make(size_t Bytes, size_t Expected);
    void Free() noexcept;

   private:
    uint8_t* FData = nullptr;
    size_t FPagedBytes = 0;  // 0: on the heap
  };

  // The stretch navigator (made at the first stretch after First), the
  // stretch's rows in index order, the place of the last one shown, where
  // each one's copy starts in FStretchImages (-1: none), the conditions
  // the copies stand for, the next stretch's length.
  std::unique_ptr<TWYVCursorIndexNavigator> FStretchNavigator;
  std::vector<int32_t> FStretchRows;
  std::vector<int32_t> FStretchImageAt;
  std::vector<std::pair<int32_t, int32_t>> FStretchOrder;
  std::unique_ptr<uint8_t[]> FStretchImages;
  size_t FStretchImageRoom = 0;
  int32_t FStretchAt = -1;
  int32_t FStretchLength = 0;
  int32_t FStretchIndex = -1;
  int64_t FStretchUpdateCounter = 0;
  int64_t FStretchTableCounter = 0;
  bool FStretchArmed = false;
  int64_t FStretchRowsShown = 0;
  // The page, key and row of PrefetchRowsAhead's last step.
  int32_t FAheadPage = -1;
  int32_t FAheadKeyIndex = -2;
  int32_t FAheadRowIndex = -2;
  int64_t FRowsPrefetchedAhead = 0;
  int64_t FRowsHintedInRuns = 0;

  int32_t FActiveIndex = -1;
  // The active index is a text index (its keys are words of a row).
  bool FActiveIndexTextual = false;
  // The shown rows' numbers in index order; whether the numbers ascend
  // (the list is its own lookup then); else (row, place in that order)
  // sorted by row number, made at the first step that must find a row's
  // place (one that does not follow the last step), empty until then.
  std::vector<int32_t> FOrderedRows;
  bool FOrderedInRowOrder = false;
  int64_t FOrderedKeysRead = 0;
  bool FOrderedKeysSortedByBytes = false;
  std::vector<std::pair<int32_t, int32_t>> FOrderedPlaces;
  // Copies of shown rows' stored bytes, taken as their keys were read
  // (FOrderedImageBytes of room for FOrderedImageRoom, kept for the next
  // list), and where each place's copy starts there (-1: none; empty: no
  // copies).
  TOrderedImageRoom FOrderedImages;
  size_t FOrderedImageBytes = 0;
  size_t FOrderedImageRoom = 0;
  std::vector<int32_t> FOrderedImageAt;
  // The conditions the list (or the decision to make none) was made under.
  bool FOrderedTried = false;
  bool FOrderedValid = false;
  uint64_t FOrderedGeneration = 0;
  int64_t FOrderedUpdateCounter = 0;
  int32_t FOrderedIndex = -1;
  // The waiting index position was left by a step along the list.
  bool FOrderedStepPending = false;
  // The waiting index position was left by GoToOneKeyRow, no step since:
  // its placement leaves the navigator at the start, as First did.
  bool FFirstRowPending = false;
  // FOrderedRows' place of the row the last step went to (-1: none).
  int32_t FOrderedAt = -1;
  // Inside StoredOrderStep's read: rows ahead in row order are the next
  // ones shown, so the read takes a whole read-ahead.
  bool FStoredOrderRead = false;
  // Where the last First ended and the conditions it ran under (the
  // ordered list's: active index, RangeGeneration, UpdateCounter): a First
  // under the same conditions finds the same row, so a cursor still
  // standing there as First left it (a query's result positioned by the
  // query, then by its caller) stays without a second search.
  struct TFirstPosition {
    bool Valid = false;
    int32_t Index = -1;
    uint64_t Generation = 0;
    int64_t UpdateCounter = 0;
    int32_t Row = 0;
    int32_t IndexRow = 0;
    bool BoF = false;
    bool EoF = false;
    // Taken after GoToOneKeyRow: the index position still waits as it
    // left it (no step, no placement since).
    bool OneKey = false;
  } FFirstPosition;
  // The cursor stands where FFirstPosition was taken, under its conditions.
  bool AtFirstPosition();
  // First of a result that shows one row found by its key's search
  // (OneKeyRow): that row read without the index walk, the index position
  // waiting as after an ordered step onto it, the ordered rows that row
  // (the next step ends the walk; any other move places the navigator by
  // the row's key first).
  // False, with the row read or not, when it does not serve (a restricted
  // key, a text index, changes met on the way, checked again).
  bool GoToOneKeyRow();
};

}  // namespace wyv
