// TWYVCursorRowsetNavigator: a local cursor's walk over its table's rows
// file. Without filters in effect it is the storage navigator as it is;
// with them it jumps from set bit to set bit of the cursor's filter bitmap,
// so a row the bitmap excludes is never read, and its read-ahead follows
// only the run of consecutive set bits next to the row read.
//
// A read that meets another session's change returns at once with
// FoundChanges and leaves the position alone; the cursor re-synchronises
// and repeats the move. A fetched row goes back to the cache on every way
// out.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/local/exec/cursor/wyvsetrowsahead.h"
#include "engine/local/storage/rows/wyvrowsetnav.h"

namespace wyv {

class TWYVLocalCursor;
class TWYVRowValues;
class TWYVSparseBitmap;
class TWYVStoredIntegerColumn;

class TWYVCursorRowsetNavigator : public TWYVRowsetNavigator {
 public:
  // Neither is owned; OwnerCursor outlives the navigator.
  TWYVCursorRowsetNavigator(TWYVLocalCursor& OwnerCursor, TWYVRowsetManager& RowsetManager);

  TWYVLocalCursor& Cursor() const noexcept { return *FCursor; }
  // Serves OwnerCursor from now on, the position emptied (a cursor that
  // frees its navigators may hand them to the next cursor of the table).
  void Rebind(TWYVLocalCursor& OwnerCursor);

  // The cursor's RowCount (the filtered count with filters in effect).
  int32_t GetRowCount() override;
  // Filtered: 1 for direction 0, else the run of set bits that starts at
  // StartingRowNumber in Direction (at least 1, at most MaxReadAhead).
  // Unfiltered: the cursor's own read-ahead.
  int32_t GetReadAhead(int32_t StartingRowNumber, int32_t Direction, int32_t MaxReadAhead) override;
  // The storage answer, then the cursor's RowInFilter.
  bool IsRowValid(int32_t RowNumber, int32_t Direction, bool& StopValidating) override;
  // Filtered: the set rows in ascending order until one equals
  // SearchValues (0); none: the last one examined with EOF (1). An empty
  // bitmap: no row, BOF and EOF, 1.
  int32_t Search(TWYVValues& SearchValues, int32_t PartialLength, bool CaseInsensitive, bool& FoundChanges) override;
  // Filtered moves (an empty bitmap leaves no row with BOF and EOF, false):
  // First the lowest set row with BOF; Last the highest with EOF; Next and
  // Prior the neighbouring set row, or at the end the row kept with EOF
  // (BOF) and false.
  bool First(bool& FoundChanges) override;
  bool Next(bool& FoundChanges) override;
  bool Prior(bool& FoundChanges) override;
  bool Last(bool& FoundChanges) override;

  // Row Number read without moving (the run of set bits from it read ahead
  // on a cache miss), its values bound until ReleasePeekedRow; nullptr for
  // a deleted row (nothing to release) or with FoundChanges.
  TWYVRowValues* PeekRow(int32_t Number, bool& FoundChanges);
  void ReleasePeekedRow() { ReleaseSearchRow(); }
  // Row Number's Key column (and its RowID column, unless RowID is null)
  // read from its stored bytes, read ahead as PeekRow, no values bound:
  // 1 read, 0 a deleted row, -1 when the bytes leave it to the row's values
  // (a NULL column), -2 with FoundChanges. With CopyTo, a row read (1)
  // from its stored bytes also has them appended there (PeekedImageSize of
  // them; nothing for a row the cache holds as an object).
  int32_t PeekStoredIntegers(int32_t Number, const TWYVStoredIntegerColumn& Key, const TWYVStoredIntegerColumn* RowID,
                             int32_t& KeyValue, int32_t& RowIDValue, bool& FoundChanges,
                             std::vector<uint8_t>* CopyTo = nullptr);
  // Key (and RowID, unless null) read from a row's stored bytes Image of
  // Size: 1 read, 0 Deleted, -1 when the bytes leave it to the row's values.
  static int32_t ReadStoredIntegers(const uint8_t* Image, int64_t Size, bool Deleted, const TWYVStoredIntegerColumn& Key,
                                    const TWYVStoredIntegerColumn* RowID, int32_t& KeyValue, int32_t& RowIDValue);
  // Makes row Number current from Image, a copy of its stored bytes taken
  // while the table's update counter stood where it stands now: nothing is
  // read, locked or checked (BOF and EOF cleared as by GotoNumber).
  // How many stored images forward walks over the bitmap asked the
  // processor for ahead of their reads (PrefetchRowsAhead; on disk those a
  // filled run held).
  int64_t RowsPrefetched() const noexcept { return FRowsPrefetched; }
  void GotoStoredCopy(int32_t Number, const uint8_t* Image) {
    SetRowFromImage(Number, Image);
    FBOF = false;
    FEOF = false;
  }

 private:
  // The cursor's bitmap when filters are in effect, else null.
  const TWYVSparseBitmap* Filter();
  // No set bit: no current row, BOF and EOF set; true.
  bool EmptyFilter(const TWYVSparseBitmap& Bitmap);
  // Reads row Number in Direction and makes it current; false with
  // FoundChanges (position unchanged).
  bool ReadCurrent(int32_t Number, int32_t Direction, bool& FoundChanges);
  // A forward walk over the bitmap, now at row Number: asks the processor
  // for the stored images of the next kAheadDistance set rows where the
  // rows file keeps them in memory, or a filled run of a file on disk holds
  // them (PrefetchHeldImage), each once, so
  // that the misses of scattered rows overlap instead of following one
  // another. The rows ahead are listed a stretch at a time (NextBitsList);
  // the list is a hint only: a bitmap changed since, or a walk that moved
  // elsewhere, costs at most a useless prefetch.
  void PrefetchRowsAhead(const TWYVSparseBitmap& Bitmap, int32_t Number);

  static constexpr int32_t kAheadDistance = 8;

  TWYVLocalCursor* FCursor;
  // The set rows listed ahead of the walk, those up to FAheadAsked
  // prefetched; FAheadFrom is the row the walk was on last.
  TWYVSetRowsAhead FAheadRows;
  int32_t FAheadFrom = 0;
  int32_t FAheadAsked = 0;
  // Rows prefetched (tests read it).
  int64_t FRowsPrefetched = 0;
  // Rows after FSparseFrom and before FSparseTo: a forward read from one
  // is sparse without counting the bitmap again (GetReadAhead).
  int32_t FSparseFrom = 0;
  int32_t FSparseTo = 0;
};

}  // namespace wyv
