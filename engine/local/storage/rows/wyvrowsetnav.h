// TWYVRowsetNavigator: walks a table's rows file in row-number order and
// performs the rows-file side of insert, update and delete. The current
// row is a private copy (a row outside the cache, its values bound to it
// for the navigator's life), so a fetch copies one image and allocates
// nothing; deleted rows are skipped by the validation walk. Every cached row
// a move fetches is released before it returns, also on failure; a move that
// meets another session's change (FoundChanges) leaves the position as it was.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/local/storage/rows/wyvnavigator.h"
#include "engine/local/storage/rows/wyvrowsfile.h"
#include "engine/local/storage/rows/wyvrowsfilevalues.h"

namespace wyv {

class TWYVRowsetNavigator : public TWYVNavigator {
 public:
  // The value lists over the table's columns, computed ones included, are
  // made at their first use: a navigator that only reads rows it fetches
  // (a filter's) never needs the current row's, one that only reads by its
  // current row never needs the search and update rows'.
  explicit TWYVRowsetNavigator(TWYVRowsetManager& Owner);
  ~TWYVRowsetNavigator() override;

  TWYVRowsetManager& RowsetManager() const noexcept { return FRowsetManager; }
  TWYVRowsetRow& Row() const noexcept { return *FRow; }
  TWYVRowsetRowValues& RowValues() const {
    return FRowValues != nullptr ? *FRowValues : MakeRowValues();
  }
  // The header of the last row a move read (LoadCurrentRow).
  const TWYVRowRead& LastRead() const noexcept { return FLastRead; }
  // nullptr: no current row. The same number, version and update counter:
  // nothing changes. Otherwise the row is copied and the values reset.
  void SetRow(TWYVRowsetRow* Value);
  // The same from the stored image of row Number (RowsetManager's
  // PeekStoredImage).
  void SetRowFromImage(int32_t Number, const uint8_t* Image);

  // The rows file's RowCount.
  int32_t GetRowCount() override;
  void ResetPosition() override;
  // Deleted rows (the current row's Status 1) are never valid. Here and in
  // every override only a check: it never moves the navigator (a step asks
  // it once before ValidatePosition asks it again).
  bool IsRowValid(int32_t RowNumber, int32_t Direction, bool& StopValidating) override;
  int32_t GetRowNumber() override { return FRow->Number(); }
  // A sequential search of live valid rows; 0 when found, else 1.
  int32_t Search(TWYVValues& SearchValues, int32_t PartialLength, bool CaseInsensitive, bool& FoundChanges) override;
  // Whether a move by number with a direction reads its run of file bytes
  // ahead whatever the read-ahead worked out (the caller knows the next
  // moves go to rows close behind: an ordered list's steps), until set
  // back. Otherwise a move whose next row lies elsewhere in a table larger
  // than its runs reads the run of its row alone (GotoNumber).
  void SetStepsClose(bool Value) noexcept { FStepsClose = Value; }
  // Positions without validating: <= 0 row 1 with BOF, > LastNumber the
  // last row with EOF.
  bool GotoNumber(int32_t NewNumber, int32_t Direction, bool& FoundChanges) override;
  // GotoNumber(Number, 0) for a row the cache holds as a loaded object,
  // answered from that object: the current row becomes a copy of it, with
  // no runs peeked and no use count, recency or statistics touched (such a
  // move reads the same object and checks nothing). False, and nothing
  // changed, when the cache holds no such object, the object is on the
  // held list, or a change image is being recorded (a fetch would record
  // the buffer's before-image; while the recording is deferred a fetch
  // records nothing, and the object is taken).
  bool GotoCachedNumber(int32_t Number);
  // No sequence numbers in a rows file: nothing happens.
  void GotoSequenceNumber(int32_t NewSequenceNumber, bool& FoundChanges) override;
  bool First(bool& FoundChanges) override;
  bool Next(bool& FoundChanges) override;
  bool Prior(bool& FoundChanges) override;
  bool Last(bool& FoundChanges) override;

  // Takes a free or new slot, gives it NewVersion, takes over a reused
  // slot's BLOB chains, writes NewValues' BLOBs and image, updates the header.
  void Insert(int32_t NewVersion, TWYVRowValues& NewValues, int32_t& NewNumber, int32_t& NewUpdateCounter);
  // Raises the row's update counter and writes ExistingValues over it.
  void Update(TWYVRowValues& ExistingValues, int32_t ExistingNumber, int32_t& ExistingUpdateCounter);
  // Marks the row deleted and pushes it on the free list (image and BLOB
  // chains stay for reuse).
  void Delete(TWYVRowValues& ExistingValues, int32_t ExistingNumber, int32_t& ExistingUpdateCounter);
  // Takes back the delete of row Number, the free list's head: the row is
  // live again with its image as it was, its update counter raised once
  // more, and the list and row count as before the delete. Error 601, and
  // nothing changed, when Number is not the list's head or not deleted.
  void Undelete(int32_t Number);

 protected:
  // FoundChanges false and the last row number; an empty rowset leaves no
  // current row with BOF and EOF set and answers 0.
  int32_t BeginMove(bool& FoundChanges);
  // The read-ahead for row Number in Direction: 1 for a read without a
  // walk (Direction 0) and for a row a buffer or a run of the file holds,
  // else the run GetReadAhead gives, worked out only for a row that must be
  // read from the file.
  int32_t ReadAheadFor(int32_t Number, int32_t Direction);
  // Fetches row Number as the search row; nullptr with FoundChanges. Every
  // fetched row goes back through ReleaseSearchRow or TakeSearchRow.
  TWYVRowsetRow* FetchRow(int32_t Number, int32_t Direction, int32_t ReadAheadRows, bool& FoundChanges);
  // The same for a row only read: one the cache of row objects does not
  // hold is copied from its stored image into a row of the navigator's own
  // (no object taken from the cache), valid until the next fetch; release it
  // through ReleaseSearchRow as any fetched row.
  TWYVRowsetRow* FetchRowToRead(int32_t Number, int32_t Direction, int32_t ReadAheadRows, bool& FoundChanges);
  void ReleaseSearchRow();
  // Makes the search row the current row and releases it.
  void TakeSearchRow();
  // Makes row Number the current row: straight from the rows file's stored
  // bytes when no buffer object holds it (TWYVTableFileManager::
  // PeekStoredImage, the runs read RunsAhead buffers ahead when none holds
  // it), so no object is placed in the cache for a row only read; else
  // fetched (ReadAheadRows) and taken. False when the fetch failed or
  // another session wrote (FoundChanges).
  bool LoadCurrentRow(int32_t Number, int32_t Direction, int32_t RunsAhead, int32_t ReadAheadRows,
                      bool& FoundChanges);
  // The current row made from its stored Image, noted as the last read.
  void ShowStoredImage(int32_t Number, const uint8_t* Image);
  // The current row's header noted as the last read.
  void NoteLastRead();
  // The fetched search row (nullptr: none) and its values (bound by the caller).
  TWYVRowsetRow* SearchRow() const noexcept { return FSearchRow; }
  TWYVRowsetRowValues& SearchRowValues() const;
  // Set by GetReadAhead (reset by ReadAheadFor for a held row): the rows
  // the read-ahead it gave spans are mostly not wanted, so past the runs'
  // budget a peek reads the row where the file keeps it
  // (TWYVTableFileManager::PeekStoredImage's Sparse).
  bool FSparseReadAhead = false;
  bool FStepsClose = false;

 private:
  // First (AtStart) or Last, validated in the direction of the move.
  bool GoToEnd(bool AtStart, bool& FoundChanges);
  // Next (Forward) or Prior: at the last (first) row EOF (BOF) is set and
  // the position validated back; else the neighbouring row.
  bool Step(bool Forward, bool& FoundChanges);
  // A cached row for writing (no read-ahead); 601 when the cache lost it.
  TWYVRowsetRow* FetchForUpdate(int32_t Number);
  void ReleaseUpdateRow();
  TWYVRowsetRowValues& UpdateRowValues();

  TWYVRowsetManager& FRowsetManager;
  std::unique_ptr<TWYVRowsetRow> FRow;
  TWYVRowRead FLastRead;
  mutable std::unique_ptr<TWYVRowsetRowValues> FRowValues;
  // Makes FRowValues over the current row (RowValues' first call).
  TWYVRowsetRowValues& MakeRowValues() const;
  TWYVRowsetRow* FSearchRow = nullptr;
  // FetchRowToRead's copy of a stored row.
  std::unique_ptr<TWYVRowsetRow> FReadRow;
  mutable std::unique_ptr<TWYVRowsetRowValues> FSearchRowValues;
  TWYVRowsetRow* FUpdateRow = nullptr;
  std::unique_ptr<TWYVRowsetRowValues> FUpdateRowValues;
};

}  // namespace wyv
