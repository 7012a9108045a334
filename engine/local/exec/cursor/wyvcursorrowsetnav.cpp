// The cursor's rows navigator: filtered walks over the cursor's bitmap.
#include "engine/local/exec/cursor/wyvcursorrowsetnav.h"

#include <algorithm>
#include <cstdint>

#include "engine/foundation/streams/wyvsparsebitmap.h"
#include "engine/local/exec/cursor/wyvlocalcursor.h"
#include "engine/local/exec/cursor/wyvstoredintegercolumn.h"
#include "engine/local/storage/rows/wyvrowsfile.h"
#include "engine/local/storage/tablefiles/wyvtablefilemgr.h"

namespace wyv {

namespace {

// A read-ahead window in which Bitmap shows fewer than one row in this many
// is sparse (GetReadAhead).
constexpr int32_t kSparseWindowShare = 6;

// How many rows Bitmap shows among the Window rows from Row on in
// Direction, counted up to Count.
int32_t RowsShown(const TWYVSparseBitmap& Bitmap, int32_t Row, int32_t Direction, int32_t Window, int32_t Count) {
  // The bits a walk from Row would meet within Window rows: forwards up to
  // BitCount (where NextBitSet's walk ends), backwards down to 1.
  const int64_t first = Direction == ndForward ? int64_t(Row) : int64_t(Row) - Window + 1;
  const int64_t last = Direction == ndForward ? std::min<int64_t>(int64_t(Row) + Window - 1, Bitmap.BitCount()) : Row;
  if (first > last || last < 1) return 0;
  return Bitmap.CountBitsSet(int32_t(std::max<int64_t>(first, 1)), int32_t(last), Count);
}

}  // namespace

TWYVCursorRowsetNavigator::TWYVCursorRowsetNavigator(TWYVLocalCursor& OwnerCursor, TWYVRowsetManager& RowsetManager)
    : TWYVRowsetNavigator(RowsetManager), FCursor(&OwnerCursor) {}

void TWYVCursorRowsetNavigator::Rebind(TWYVLocalCursor& OwnerCursor) {
  ReleasePeekedRow();
  FCursor = &OwnerCursor;
  FSparseFrom = FSparseTo = 0;
  FAheadFrom = FAheadAsked = 0;
  FAheadRows.Restart(0);
  ResetPosition();
  SetBOF(false);
  SetEOF(false);
}

int32_t TWYVCursorRowsetNavigator::GetRowCount() { return FCursor->RowCount(); }

const TWYVSparseBitmap* TWYVCursorRowsetNavigator::Filter() {
  return FCursor->FiltersInEffect() ? &FCursor->FilterBitmap() : nullptr;
}

int32_t TWYVCursorRowsetNavigator::GetReadAhead(int32_t StartingRowNumber, int32_t Direction, int32_t MaxReadAhead) {
  FSparseReadAhead = false;
  const TWYVSparseBitmap* bitmap = Filter();
  if (bitmap == nullptr) return FCursor->GetReadAhead(StartingRowNumber, Direction, MaxReadAhead);
  if (Direction == 0) return 1;
  // The run that starts at the row itself: its bits lie next to it.
  const int32_t run = Direction == ndForward ? bitmap->NextBitsSet(StartingRowNumber - 1, MaxReadAhead)
                                             : bitmap->PriorBitsSet(StartingRowNumber + 1, MaxReadAhead);
  // A dense selection (one row in 32 or more of the next read's length) has
  // rows in nearly every run of the file there: one read takes them all, not
  // a call per run (a join's 10 % of a table read 4 KiB at a time). A sparse
  // one still reads the runs of its rows alone. Under one row in
  // kSparseWindowShare the read is marked sparse: past the runs' budget,
  // where each read evicts another run, the rows are taken where an
  // in-memory file keeps them rather than copying the other rows of each run
  // (the joins' 10 % walk copied nine rows for each one wanted; a 30 %
  // filter's rows still come by runs, one change check a run).
  const int32_t window =
      std::min(MaxReadAhead, std::max(1, WYV_MAX_READ_RUN / std::max(1, RowsetManager().BufferSize())));
  if (run < window && window >= 64) {
    // A forward walk judged sparse keeps that for half a window: its next
    // rows are no longer counted one by one (each of them is a read from
    // the file, the window's bits counted again every time).
    if (Direction == ndForward && StartingRowNumber > FSparseFrom && StartingRowNumber < FSparseTo) {
      FSparseReadAhead = true;
      return window;
    }
    const int32_t shown = RowsShown(*bitmap, StartingRowNumber, Direction, window, window / kSparseWindowShare);
    if (shown >= window / 32) {
      FSparseReadAhead = shown < window / kSparseWindowShare;
      if (FSparseReadAhead && Direction == ndForward) {
        FSparseFrom = StartingRowNumber;
        FSparseTo = int32_t(std::min<int64_t>(int64_t(StartingRowNumber) + window / 2, INT32_MAX));
      }
      return window;
    }
  }
  return std::max(run, 1);
}

bool TWYVCursorRowsetNavigator::IsRowValid(int32_t RowNumber, int32_t Direction, bool& StopValidating) {
  if (!TWYVRowsetNavigator::IsRowValid(RowNumber, Direction, StopValidating)) return false;
  return FCursor->RowInFilter(RowNumber);
}

bool TWYVCursorRowsetNavigator::EmptyFilter(const TWYVSparseBitmap& Bitmap) {
  int32_t first = 0;
  if (Bitmap.BitCount() >= 1 && Bitmap.NextBitSet(first)) return false;
  ResetPosition();
  FBOF = FEOF = true;
  return true;
}

bool TWYVCursorRowsetNavigator::ReadCurrent(int32_t Number, int32_t Direction, bool& FoundChanges) {
  // The run of set bits is counted only for a read from the file: a row
  // the cache or a run of the file holds is served without one, and a file
  // kept in memory reads nothing ahead by any count.
  if (RowsetManager().ReadsInPlaceOnly()) {
    FSparseReadAhead = false;
    return LoadCurrentRow(Number, Direction, 1, 1, FoundChanges);
  }
  const int32_t readAhead = ReadAheadFor(Number, Direction);
  // A row no object holds is copied from the run of file bytes that has it.
  return LoadCurrentRow(Number, Direction, readAhead, readAhead, FoundChanges);
}

TWYVRowValues* TWYVCursorRowsetNavigator::PeekRow(int32_t Number, bool& FoundChanges) {
  const int32_t readAhead = ReadAheadFor(Number, ndForward);
  TWYVRowsetRow* row = FetchRowToRead(Number, ndForward, readAhead, FoundChanges);
  if (row == nullptr) return nullptr;
  if (row->Status() == rsDeleted) {
    ReleaseSearchRow();
    return nullptr;
  }
  SearchRowValues().SetRow(row);
  return &SearchRowValues();
}

int32_t TWYVCursorRowsetNavigator::ReadStoredIntegers(const uint8_t* Image, int64_t Size, bool Deleted,
                                                      const TWYVStoredIntegerColumn& Key,
                                                      const TWYVStoredIntegerColumn* RowID, int32_t& KeyValue,
                                                      int32_t& RowIDValue) {
  if (Deleted) return 0;
  if (!Key.Read(Image, Size, KeyValue)) return -1;
  if (RowID != nullptr && !RowID->Read(Image, Size, RowIDValue)) return -1;
  return 1;
}

int32_t TWYVCursorRowsetNavigator::PeekStoredIntegers(int32_t Number, const TWYVStoredIntegerColumn& Key,
                                                      const TWYVStoredIntegerColumn* RowID, int32_t& KeyValue,
                                                      int32_t& RowIDValue, bool& FoundChanges,
                                                      std::vector<uint8_t>* CopyTo) {
  const int32_t readAhead = ReadAheadFor(Number, ndForward);
  const auto read = [&](const uint8_t* Image, int64_t Size, bool Deleted) {
    return ReadStoredIntegers(Image, Size, Deleted, Key, RowID, KeyValue, RowIDValue);
  };
  // The peek answers nothing for a row the cache holds as an object.
  if (const uint8_t* image =
          RowsetManager().PeekStoredImage(Number, ndForward, readAhead, FoundChanges, FSparseReadAhead)) {
    const int32_t result = read(image, RowsetManager().BufferSize(), image[RowStatusOffset] == rsDeleted);
    if (result == 1 && CopyTo != nullptr)
      CopyTo->insert(CopyTo->end(), image, image + RowsetManager().PeekedImageSize());
    return result;
  }
  if (FoundChanges) return -2;
  TWYVRowsetRow* row = FetchRow(Number, ndForward, readAhead, FoundChanges);
  if (row == nullptr) return FoundChanges ? -2 : 0;
  const int32_t result = read(row->BufferStream().Memory(), row->BufferStream().Size(), row->Status() == rsDeleted);
  ReleaseSearchRow();
  return result;
}

bool TWYVCursorRowsetNavigator::First(bool& FoundChanges) {
  const TWYVSparseBitmap* bitmap = Filter();
  if (bitmap == nullptr) return TWYVRowsetNavigator::First(FoundChanges);
  FoundChanges = false;
  if (EmptyFilter(*bitmap)) return false;
  int32_t number = 0;
  bitmap->NextBitSet(number);
  if (!ReadCurrent(number, ndForward, FoundChanges)) return false;
  FBOF = true;
  FEOF = false;
  return true;
}

bool TWYVCursorRowsetNavigator::Last(bool& FoundChanges) {
  const TWYVSparseBitmap* bitmap = Filter();
  if (bitmap == nullptr) return TWYVRowsetNavigator::Last(FoundChanges);
  FoundChanges = false;
  if (EmptyFilter(*bitmap)) return false;
  int32_t number = bitmap->BitCount() + 1;
  if (!bitmap->PriorBitSet(number)) {
    // Set bits only beyond BitCount: nothing the table holds is selected.
    ResetPosition();
    FBOF = FEOF = true;
    return false;
  }
  if (!ReadCurrent(number, ndBackward, FoundChanges)) return false;
  FBOF = false;
  FEOF = true;
  return true;
}

bool TWYVCursorRowsetNavigator::Next(bool& FoundChanges) {
  const TWYVSparseBitmap* bitmap = Filter();
  if (bitmap == nullptr) return TWYVRowsetNavigator::Next(FoundChanges);
  FoundChanges = false;
  int32_t number = GetRowNumber();
  // A selected row past the current one shows the filter is not empty: the
  // look for the first selected row (a descent from the bitmap's root, as
  // costly as the step itself) is left for the walk's end.
  const bool found = bitmap->NextBitSet(number) && number <= bitmap->BitCount();
  if (!found && EmptyFilter(*bitmap)) return false;
  if (!found) {
    FBOF = false;
    FEOF = true;
    return false;
  }
  if (RowsetManager().PrefetchesHeldImages()) PrefetchRowsAhead(*bitmap, number);
  if (!ReadCurrent(number, ndForward, FoundChanges)) return false;
  FBOF = FEOF = false;
  return true;
}

void TWYVCursorRowsetNavigator::PrefetchRowsAhead(const TWYVSparseBitmap& Bitmap, int32_t Number) {
  // A walk that starts again lower down lists again from there.
  if (Number <= FAheadFrom) {
    FAheadRows.Restart(Number);
    FAheadAsked = 0;
  }
  FAheadFrom = Number;
  FAheadRows.PassTo(Number);
  // More listed after the rows still ahead (after Number when none is
  // left: a new walk, or one that moved on).
  if (FAheadRows.Ahead() < kAheadDistance) FAheadRows.ListMore(Bitmap, Number);
  // The list ascends: the rows not asked for yet are those above the last
  // one asked for, found from the far end (a step of the walk asks for one).
  const TWYVRowsetManager& rows = RowsetManager();
  const int32_t to = std::min(FAheadRows.Ahead(), kAheadDistance);
  int32_t i = to;
  while (i > 0 && FAheadRows.Row(i - 1) > FAheadAsked) --i;
  for (; i < to; ++i) {
    FAheadAsked = FAheadRows.Row(i);
    if (rows.PrefetchHeldImage(FAheadAsked)) ++FRowsPrefetched;
  }
}

bool TWYVCursorRowsetNavigator::Prior(bool& FoundChanges) {
  const TWYVSparseBitmap* bitmap = Filter();
  if (bitmap == nullptr) return TWYVRowsetNavigator::Prior(FoundChanges);
  FoundChanges = false;
  if (EmptyFilter(*bitmap)) return false;
  int32_t number = GetRowNumber();
  if (number > bitmap->BitCount() + 1) number = bitmap->BitCount() + 1;
  if (!bitmap->PriorBitSet(number)) {
    FBOF = true;
    FEOF = false;
    return false;
  }
  if (!ReadCurrent(number, ndBackward, FoundChanges)) return false;
  FBOF = FEOF = false;
  return true;
}

int32_t TWYVCursorRowsetNavigator::Search(TWYVValues& SearchValues, int32_t PartialLength, bool CaseInsensitive,
                                          bool& FoundChanges) {
  const TWYVSparseBitmap* bitmap = Filter();
  if (bitmap == nullptr) return TWYVRowsetNavigator::Search(SearchValues, PartialLength, CaseInsensitive, FoundChanges);
  FoundChanges = false;
  if (EmptyFilter(*bitmap)) return 1;
  const int32_t maxReadAhead = RowsetManager().MaxReadAheadBuffers();
  int32_t number = 0;
  int32_t examined = 0;
  while (bitmap->NextBitSet(number) && number <= bitmap->BitCount()) {
    if (FetchRow(number, ndForward, GetReadAhead(number, ndForward, maxReadAhead), FoundChanges) == nullptr) return 1;
    bool equal = false;
    try {
      SearchRowValues().SetRow(SearchRow());
      equal = SearchRowValues().Compare(SearchValues, PartialLength, CaseInsensitive) == 0;
    } catch (...) {
      ReleaseSearchRow();
      throw;
    }
    if (equal) {
      TakeSearchRow();
      FBOF = FEOF = false;
      return 0;
    }
    ReleaseSearchRow();
    examined = number;
  }
  // No match: the last row examined stays current with EOF.
  if (examined > 0 && !ReadCurrent(examined, ndForward, FoundChanges)) return 1;
  FBOF = false;
  FEOF = true;
  return 1;
}

}  // namespace wyv
