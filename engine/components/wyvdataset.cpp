// TWYVDataSet: the pool of cursor rows, opening and closing, record reads,
// navigation and editing. Field definitions, field data, bookmarks, counts
// and the column queries: wyvdatasetfields.cpp.
#include "engine/components/wyvdataset.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/components/framework/wyvfwerrors.h"
#include "engine/components/wyvcomperror.h"
#include "engine/components/wyvdatasetformat.h"
#include "engine/local/storage/cursor/wyvcursor.h"
#include "engine/local/storage/cursor/wyvcursorrow.h"
#include "engine/local/storage/rows/wyvrowvalue.h"

namespace wyv {

// Moves rows between one engine cursor and the framework's record buffers. OpenCursor obtains the
// cursor, InternalOpen fixes the buffer layout and allocates the first buffers; then the record
// reads copy cursor rows into buffers, and post, add and delete hand a buffer's row back. A buffer
// finds its row through a slot number stored in it, so nearly every operation passes through
// BufferRow. InternalClose still uses the cursor to drop its filter, so the cursor is freed after
// it.
TWYVDataSet::TWYVDataSet(TComponent* AOwner) : TDataSet(AOwner) {}

TWYVDataSet::~TWYVDataSet() {
  try {
    // Unlinking calls into the update object, which may throw. An exception leaving a destructor
    // would end the program, so on failure just the pointer is dropped.
    SetUpdateObject(nullptr);
  } catch (...) {
    FUpdateObject = nullptr;
  }
  DestroyDataSet();
  FreeAllCursorRows();
  // Within a destructor this virtual call runs this class's FreeCursorHandle, not a descendant's
  // override.
  if (FHandle != nullptr) FreeCursorHandle();
}

// A null result makes OpenCursor raise SErrorCreatingTableHandle, so a descendant must override
// this to be opened.
std::unique_ptr<TWYVCursor> TWYVDataSet::CreateCursorHandle() { return nullptr; }

// ---- Properties ------------------------------------------------------------------------

void TWYVDataSet::SetAutoDisplayLabels(bool Value) {
  if (Value == FAutoDisplayLabels) return;
  FAutoDisplayLabels = Value;
  ApplyDisplayLabels();
}

bool TWYVDataSet::ReadOnly() const { return FHandle != nullptr ? FHandle->ReadOnly() : FReadOnly; }

void TWYVDataSet::SetReadOnly(bool Value) {
  if (Value == FReadOnly) return;
  // Checked after the equality test, so setting the value already stored is accepted even on an
  // open dataset.
  CheckInactive();
  FReadOnly = Value;
}

void TWYVDataSet::SetRemoteReadSize(int32_t Value) {
  if (Value == FRemoteReadSize || Value <= 0) return;
  FRemoteReadSize = Value;
  // While closed the value is only stored; InternalOpen passes it to the cursor.
  if (Active() && FHandle != nullptr) FHandle->SetRowsToRead(Value);
}

void TWYVDataSet::SetBlockReadSize(int32_t Value) {
  TDataSet::SetBlockReadSize(Value);
  // Zero or a negative size reaches the base class but is ignored here, so RemoteReadSize then
  // keeps its former value.
  SetRemoteReadSize(Value);
}

void TWYVDataSet::FlushBuffers() {
  CheckActive();
  GuardedSwallowAbort([&] { FHandle->Flush(); });
}

// ---- The pool of cursor rows ----------------------------------------------------------------

TRecordBuffer TWYVDataSet::AllocRecordBuffer() {
  if (FHandle == nullptr) DatabaseError(SDataSetClosed);
  std::unique_ptr<TWYVCursorRow> row;
  // The row is created before any pool counter changes, so a failure here leaves the pool as it
  // was.
  Guarded([&] { row = FHandle->CreateRow(/*CreateComputedColumns=*/true); });
  auto buffer = std::make_unique<uint8_t[]>(size_t(std::max(FRecordBufferSize, WYV_RECORD_FIXED_SIZE)));
  int32_t slot = FNumCursorRows;
  // Fewer used rows than slots means that a freed slot exists; the first empty one is taken before
  // the array grows.
  if (FNumUsedCursorRows < FNumCursorRows) {
    for (int32_t i = 0; i < FNumCursorRows; ++i) {
      if (FCursorRows[size_t(i)] == nullptr) {
        slot = i;
        break;
      }
    }
  }
  if (slot == FNumCursorRows) {
    ++FNumCursorRows;
    if (FNumCursorRows > FCursorRowsCapacity) {
      // Rounds up to the next multiple of 16: the 1st row gives 16 / 16 * 16 = 16, the 17th gives
      // 32 / 16 * 16 = 32.
      FCursorRowsCapacity = (FNumCursorRows + 15) / 16 * 16;
      FCursorRows.resize(size_t(FCursorRowsCapacity));
    }
  }
  FCursorRows[size_t(slot)] = std::move(row);
  ++FNumUsedCursorRows;
  std::memcpy(buffer.get() + WYV_RECORD_ROW_SLOT_OFFSET, &slot, 4);
  // The caller owns the buffer from here and must give it back through FreeRecordBuffer, which
  // also empties the slot.
  return buffer.release();
}

void TWYVDataSet::FreeRecordBuffer(TRecordBuffer& Buffer) {
  if (Buffer == nullptr) return;
  int32_t slot = -1;
  std::memcpy(&slot, Buffer + WYV_RECORD_ROW_SLOT_OFFSET, 4);
  // After FreeAllCursorRows the slot count is 0, so a buffer released later fails this test and
  // only its bytes are freed.
  if (slot >= 0 && slot < FNumCursorRows && FCursorRows[size_t(slot)] != nullptr) {
    FCursorRows[size_t(slot)].reset();
    --FNumUsedCursorRows;
  }
  delete[] Buffer;
  Buffer = nullptr;
}

// The array keeps its length and capacity for the next open. Buffers still held keep their slot
// numbers, but BufferRow rejects them while the count is 0.
void TWYVDataSet::FreeAllCursorRows() noexcept {
  for (auto& row : FCursorRows) row.reset();
  FNumCursorRows = 0;
  FNumUsedCursorRows = 0;
}

TWYVCursorRow& TWYVDataSet::BufferRow(TRecordBuffer Buffer) const {
  // Starting from -1 lets the one test below cover a null buffer, a slot out of range and an
  // emptied slot.
  int32_t slot = -1;
  if (Buffer != nullptr) std::memcpy(&slot, Buffer + WYV_RECORD_ROW_SLOT_OFFSET, 4);
  if (slot < 0 || slot >= FNumCursorRows || FCursorRows[size_t(slot)] == nullptr) DatabaseError(SDataSetClosed);
  return *FCursorRows[size_t(slot)];
}

void TWYVDataSet::SetUpdateObject(TWYVDataSetUpdateObject* Value) {
  if (Value == FUpdateObject) return;
  if (FUpdateObject != nullptr && FUpdateObject->GetDataSet() == this) FUpdateObject->SetDataSet(nullptr);
  FUpdateObject = Value;
  if (Value == nullptr) return;
  TWYVDataSet* former = Value->GetDataSet();
  // Value still names the former dataset here, so this call also clears Value's own link; the last
  // line then sets the new one.
  if (former != nullptr && former != this && former->UpdateObject() == Value) former->SetUpdateObject(nullptr);
  Value->SetDataSet(this);
}

void TWYVDataSet::RecreateCursorRows() {
  if (FHandle == nullptr) return;
  for (int32_t i = 0; i < FNumCursorRows; ++i) {
    if (FCursorRows[size_t(i)] == nullptr) continue;
    TWYVCursorRow* former = FCursorRows[size_t(i)].get();
    // Each new row takes the slot of the old one, so existing record buffers stay valid. When
    // CreateRow fails, the old row remains in place.
    Guarded([&] { FCursorRows[size_t(i)] = FHandle->CreateRow(/*CreateComputedColumns=*/true); });
    // The cursor's filter row always designates a live row.
    if (FHandle->FilterRow() == former) FHandle->SetFilterRow(FCursorRows[size_t(i)].get());
  }
}

void TWYVDataSet::CopyToOldBuffer(TRecordBuffer Buffer) {
  if (FOldRecordBuffer == nullptr || Buffer == nullptr || Buffer == FOldRecordBuffer) return;
  BufferRow(FOldRecordBuffer).Values().Assign(BufferRow(Buffer).Values());
  // The first 4 bytes are skipped because they hold the row slot. Copying them would make both
  // buffers share one row, and freeing the old buffer would destroy the active record's row.
  std::memcpy(FOldRecordBuffer + 4, Buffer + 4, size_t(FRecordBufferSize - 4));
}

// ---- Opening and closing -------------------------------------------------------------------

void TWYVDataSet::OpenCursor(bool InfoQuery) {
  bool created = false;
  try {
    if (FHandle == nullptr) {
      std::unique_ptr<TWYVCursor> cursor = CreateCursorHandle();
      if (cursor == nullptr) DatabaseError(SErrorCreatingTableHandle);
      FHandle = cursor.release();
      // Marks the cursor as made by this call, so a failed definitions-only open never frees one
      // that was already there.
      created = true;
      Guarded([&] {
        // Must precede the base class's open, since InternalOpen sizes the record buffers with
        // BookmarkSize.
        SetBookmarkSize(BookmarkSizeOf(*FHandle));
        FBookmarkValues1 = std::make_unique<TWYVContainedBookmarkValues>(*FHandle);
        FBookmarkValues2 = std::make_unique<TWYVContainedBookmarkValues>(*FHandle);
      });
      FCanModify = !FHandle->ReadOnly();
    }
    TDataSet::OpenCursor(InfoQuery);
  } catch (...) {
    // A definitions-only open has no close step that would free the cursor.
    if (InfoQuery && created) FreeCursorHandle();
    throw;
  }
}

void TWYVDataSet::InternalOpen() {
  // Marks the definitions as out of date so that Update builds them again for the cursor now open.
  FieldDefs().SetUpdated(false);
  FieldDefs().Update();
  if (DefaultFields()) CreateFields();
  BindFields(true);
  ApplyDisplayLabels();
  ApplyFieldOrigins();
  // The calculated fields are followed by the record info and then the bookmark. With
  // CalcFieldsSize 20 and BookmarkSize 12, the info starts 20 bytes into the calculated area's
  // offset and the buffer takes WYV_RECORD_FIXED_SIZE + 32 bytes. The fields must exist by now, as
  // their size enters all three values.
  FRecordInfoOffset = WYV_RECORD_CALC_AREA_OFFSET + CalcFieldsSize();
  FBookmarkOffset = FRecordInfoOffset + WYV_RECORD_INFO_SIZE;
  FRecordBufferSize = CalcFieldsSize() + BookmarkSize() + WYV_RECORD_FIXED_SIZE;
  FOldRecordBuffer = AllocRecordBuffer();
  // Needed before ActivateFilters, because the event filter loads its candidate rows into this
  // buffer's row.
  FFilterRecordBuffer = AllocRecordBuffer();
  FHandle->SetRowsToRead(FRemoteReadSize);
  AfterCursorOpened();
  if (Filtered()) ActivateFilters();
  // Comes after the filters so that the first row is chosen under them. It also leaves the BoF
  // state that ReadNext expects for its first record.
  Guarded([&] { FHandle->First(); });
}

void TWYVDataSet::InternalClose() {
  if (FHandle != nullptr) {
    try {
      DeactivateFilters(/*IgnoreErrors=*/true);
    } catch (...) {
      // Closing goes on whatever the filters say.
    }
    // Deactivating leaves the expression filter created, so it is dropped separately; 0 means that
    // there is none.
    if (FExprFilterHandle != 0) {
      try {
        FHandle->DropFilter(FExprFilterHandle);
      } catch (...) {
      }
      FExprFilterHandle = 0;
    }
  }
  BeforeCursorClosed();
  FreeRecordBuffer(FOldRecordBuffer);
  FreeRecordBuffer(FFilterRecordBuffer);
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  FSequenceField = nullptr;
  FCanModify = false;
  // Empties the slots of buffers not yet returned; FreeRecordBuffer can still release their bytes
  // afterwards.
  FreeAllCursorRows();
}

void TWYVDataSet::CloseCursor() {
  if (FCachingUpdates && FCachedHandle != nullptr) {
    // The cache cursor belongs to the source cursor, which is freed below.
    FHandle = FCachedHandle;
    FCachedHandle = nullptr;
    // The filter properties the caching put aside are the dataset's again.
    TDataSet::SetFilterText(FSaveFilter);
    // The base-class setters are named explicitly because this class's overrides would act on the
    // cursor and move the dataset to First while it is closing.
    TDataSet::SetFilterOptions(FSaveFilterOptions);
    TDataSet::SetFiltered(FSaveFiltered);
    TDataSet::SetOnFilterRecord(std::move(FSaveOnFilterRecord));
    // A moved-from std::function has an unspecified content, so it is emptied explicitly.
    FSaveOnFilterRecord = nullptr;
  }
  FCachingUpdates = false;
  TDataSet::CloseCursor();
  FreeCursorHandle();
}

void TWYVDataSet::FreeCursorHandle() {
  // Rows and bookmark values were made from the cursor, so they go before it does.
  FreeAllCursorRows();
  FBookmarkValues1.reset();
  FBookmarkValues2.reset();
  delete FHandle;
  FHandle = nullptr;
}

void TWYVDataSet::DoBeforeClose() {
  const TDataSetState state = State();
  // Pending changes are discarded, not posted, when the dataset closes.
  if (state == dsEdit || state == dsInsert || state == dsSetKey) Cancel();
  TDataSet::DoBeforeClose();
}

// ---- Record reads ----------------------------------------------------------------------------

void TWYVDataSet::LoadCurrentRowInto(TRecordBuffer Buffer) {
  TWYVCursorRow& row = BufferRow(Buffer);
  FHandle->GetCurrentRow(row, /*LockIt=*/false);
  const int32_t zero = 0;
  std::memcpy(Buffer + FRecordInfoOffset + WYV_RECORD_INFO_RECNO, &zero, 4);
  Buffer[FRecordInfoOffset + WYV_RECORD_INFO_FLAG] = uint8_t(bfCurrent);
  // Runs after the row is loaded, since calculated fields are computed from its values.
  GetCalcFields(Buffer);
  // Overwrites the first bookmark-value set, so nothing kept there survives a record read.
  FBookmarkValues1->Assign(row.BookmarkValues());
  EncodeBookmark(*FHandle, *FBookmarkValues1, Buffer + FBookmarkOffset);
}

TGetResult TWYVDataSet::ReadNext(TRecordBuffer Buffer) {
  TWYVCursor& cursor = *FHandle;
  if (cursor.BoF() && !cursor.EoF()) {
    // Just after First the cursor stands on the first row: that row is the
    // next record. The cursor is left on it with both flags cleared.
    LoadCurrentRowInto(Buffer);
    // With rows A and B, Next goes to B and Prior back to A, so the following call delivers B.
    // When A is the only row, Next reaches the end and A's bookmark, just encoded into the buffer,
    // leads back to it.
    cursor.Next();
    if (cursor.EoF()) {
      cursor.SetToBookmark(DecodeBookmarkInto(Buffer + FBookmarkOffset, /*Second=*/false));
    } else {
      cursor.Prior();
    }
    return grOK;
  }
  // An empty cursor has both flags set, skips the branch above and ends here.
  if (cursor.EoF()) return grEOF;
  cursor.Next();
  if (cursor.EoF()) return grEOF;
  LoadCurrentRowInto(Buffer);
  return grOK;
}

TGetResult TWYVDataSet::ReadPrior(TRecordBuffer Buffer) {
  TWYVCursor& cursor = *FHandle;
  // Mirror of ReadNext: just after Last the cursor stands on the last row, which is delivered
  // first; Prior and Next then clear the flags.
  if (cursor.EoF() && !cursor.BoF()) {
    LoadCurrentRowInto(Buffer);
    cursor.Prior();
    if (cursor.BoF()) {
      cursor.SetToBookmark(DecodeBookmarkInto(Buffer + FBookmarkOffset, /*Second=*/false));
    } else {
      cursor.Next();
    }
    return grOK;
  }
  if (cursor.BoF()) return grBOF;
  cursor.Prior();
  if (cursor.BoF()) return grBOF;
  LoadCurrentRowInto(Buffer);
  return grOK;
}

TGetResult TWYVDataSet::GetRecord(TRecordBuffer Buffer, TGetMode Mode, bool DoCheck) {
  (void)DoCheck;  // a failed read always answers grError
  if (FHandle == nullptr) return grError;
  try {
    switch (Mode) {
      case gmCurrent: {
        const bool bof = FHandle->BoF();
        const bool eof = FHandle->EoF();
        // Both flags together mean an empty cursor, which has no current record.
        if (bof && eof) return grError;
        if (bof) return grBOF;
        if (eof) return grEOF;
        LoadCurrentRowInto(Buffer);
        return grOK;
      }
      case gmNext: return ReadNext(Buffer);
      case gmPrior: return ReadPrior(Buffer);
    }
  } catch (...) {
    return grError;
  }
  return grError;
}

int32_t TWYVDataSet::GetNextRecords() {
  if (FHandle == nullptr) return TDataSet::GetNextRecords();
  struct TRowsToReadGuard {
    TWYVCursor& Cursor;
    int32_t Saved;
    ~TRowsToReadGuard() { Cursor.SetRowsToRead(Saved); }
  } guard{*FHandle, FHandle->RowsToRead()};
  // The size is only ever raised: with a window of 25 and a saved size of 10 it becomes 25, with a
  // window of 5 it stays 10. The guard restores it on every way out.
  FHandle->SetRowsToRead(std::max(BufferCount(), guard.Saved));
  return TDataSet::GetNextRecords();
}

int32_t TWYVDataSet::GetPriorRecords() {
  if (FHandle == nullptr) return TDataSet::GetPriorRecords();
  struct TRowsToReadGuard {
    TWYVCursor& Cursor;
    int32_t Saved;
    ~TRowsToReadGuard() { Cursor.SetRowsToRead(Saved); }
  } guard{*FHandle, FHandle->RowsToRead()};
  FHandle->SetRowsToRead(std::max(BufferCount(), guard.Saved));
  return TDataSet::GetPriorRecords();
}

// ---- Navigation ---------------------------------------------------------------------------------

void TWYVDataSet::InternalFirst() {
  GuardedSwallowAbort([&] { FHandle->First(); });
}

void TWYVDataSet::InternalLast() {
  GuardedSwallowAbort([&] { FHandle->Last(); });
}


void TWYVDataSet::InternalSetToRecord(TRecordBuffer Buffer) { InternalGotoBookmark(Buffer + FBookmarkOffset); }

// ---- Editing ------------------------------------------------------------------------------------

void TWYVDataSet::InitRecord(TRecordBuffer Buffer) {
  TDataSet::InitRecord(Buffer);
  const int32_t zero = 0;
  std::memcpy(Buffer + FRecordInfoOffset + WYV_RECORD_INFO_RECNO, &zero, 4);
  Buffer[FRecordInfoOffset + WYV_RECORD_INFO_FLAG] = uint8_t(bfInserted);
}

void TWYVDataSet::InternalInitRecord(TRecordBuffer Buffer) {
  TWYVCursorRow& row = BufferRow(Buffer);
  if (State() == dsBrowse) {
    // A new record being prepared: the cursor's initial row (its defaults).
    Guarded([&] { FHandle->InitializeRow(row); });
    return;
  }
  for (int32_t i = 0; i < FieldCount(); ++i) {
    TField& field = Fields(i);
    // Fields numbered below 1 have no value in the cursor row and are left alone.
    if (field.FieldNo() >= 1) FieldValue(Buffer, field.FieldNo()).SetNull(true);
  }
}

void TWYVDataSet::ClearCalcFields(TRecordBuffer Buffer) {
  if (Buffer != nullptr && CalcFieldsSize() > 0)
    std::memset(Buffer + WYV_RECORD_CALC_AREA_OFFSET, 0, size_t(CalcFieldsSize()));
}

void TWYVDataSet::DoOnNewRecord() {
  TRecordBuffer current = CurrentRecordBuffer();
  if (FCopyOnAppend && current != nullptr) {
    // CloneCurrentRow copies the row the cursor stands on, so the cursor is first brought to the
    // active record.
    UpdateCursorPos();
    Guarded([&] { FHandle->CloneCurrentRow(BufferRow(current)); });
    CopyToOldBuffer(current);
  } else if (FOldRecordBuffer != nullptr) {
    // Without a copy, the old values of a new record are the cursor's initial ones.
    TWYVCursorRow& old = BufferRow(FOldRecordBuffer);
    Guarded([&] { FHandle->InitializeRow(old); });
  }
  TDataSet::DoOnNewRecord();
}

void TWYVDataSet::InternalEdit() {
  TRecordBuffer active = ActiveBuffer();
  // Reads the row again while locking it, so the old values saved next are those under the lock
  // rather than an earlier browse copy.
  Guarded([&] { FHandle->GetCurrentRow(BufferRow(active), /*LockIt=*/true); });
  CopyToOldBuffer(active);
}

void TWYVDataSet::InternalPost() {
  // Runs first, so an exception from the base class leaves the cursor unwritten.
  TDataSet::InternalPost();
  TWYVCursorRow& row = BufferRow(ActiveBuffer());
  if (State() == dsEdit) {
    Guarded([&] { FHandle->Update(row); });
  } else if (State() == dsInsert) {
    Guarded([&] { FHandle->Insert(row); });
  }
}

void TWYVDataSet::InternalAddRecord(TRecordBuffer Buffer, bool Append) {
  (void)Append;  // the cursor places a new row by its key
  TWYVCursorRow& row = BufferRow(Buffer);
  Guarded([&] { FHandle->Insert(row); });
}

void TWYVDataSet::InternalCancel() {
  // An insert has not reached the cursor before it is posted, so only an edit has something to
  // cancel there.
  if (State() != dsEdit) return;
  try {
    FHandle->Cancel(BufferRow(ActiveBuffer()));
  } catch (...) {
    // During destruction the error is dropped, as nobody could handle it.
    if (IsDestroying()) return;
    RaiseComponentErrorUnlessAbort();
  }
}

void TWYVDataSet::DoBeforeDelete() {
  // Settles a pending edit first, so that the old buffer receives the record as it stands before
  // the delete.
  CheckBrowseMode();
  CopyToOldBuffer(ActiveBuffer());
  TDataSet::DoBeforeDelete();
}

void TWYVDataSet::InternalDelete() {
  TWYVCursorRow& row = BufferRow(ActiveBuffer());
  Guarded([&] { FHandle->Delete(row); });
}

}  // namespace wyv
