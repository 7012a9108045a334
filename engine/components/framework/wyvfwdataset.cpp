/*
 * Keeps a window of record buffers over a cursor that a derived dataset supplies. FBuffers holds
 * FBufferCount slots plus a spare; FRecordCount tells how many are filled, FActiveRecord which is
 * the active one, and FCurrentRecord which one the cursor stands on, or -1 when unknown. Reads
 * reposition the cursor first, then shift the window. Editing leaves the browse state and returns
 * through Post or Cancel, after which the window is refilled around the cursor. Changes reach the
 * data sources through DataEvent. A concrete dataset must close through DestroyDataSet while its
 * overrides still exist.
 */
#include "engine/components/framework/wyvfwdataset.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/components/framework/wyvfwdatalink.h"
#include "engine/components/framework/wyvfwerrors.h"
#include "engine/foundation/text/wyvstring.h"

namespace wyv {

TDataSet::TDataSet(TComponent* AOwner) : TComponent(AOwner), FFieldDefs(*this) {}

TDataSet::~TDataSet() {
  // The overrides are gone here: a concrete dataset closed in DestroyDataSet.
  FDestroyingDataSet = true;
  while (!FDataSources.empty()) FDataSources.back()->SetDataSet(nullptr);
  Destroying();
  // Fields this dataset owned were freed by Destroying; those still listed have another owner and
  // must not keep pointing here.
  for (TField* field : FFields) field->FDataSet = nullptr;
  FFields.clear();
}

// Runs from a derived destructor, so errors are swallowed and a second call returns at once. The
// flag is set first because it stops RemoveDataSource from resizing the window as the sources
// leave.
void TDataSet::DestroyDataSet() noexcept {
  if (FDestroyingDataSet) return;
  FDestroyingDataSet = true;
  SetDestroyingState();
  try {
    SetActive(false);
  } catch (...) {
  }
  // The dataset is still open here if, for example, the before-close step raised before CloseData
  // ran; the window and cursor are then released without events.
  if (FState != dsInactive) {
    try {
      CloseData();
    } catch (...) {
    }
    FState = dsInactive;
  }
  while (!FDataSources.empty()) FDataSources.back()->SetDataSet(nullptr);
  Destroying();
}

void TDataSet::CheckActive() const {
  if (!Active()) DatabaseError(SDataSetClosed);
}

void TDataSet::CheckInactive() const {
  if (Active()) DatabaseError(SDataSetOpen);
}

void TDataSet::Loaded() {
  TComponent::Loaded();
  if (FStreamedActive) SetActive(true);
}

// ---- Opening and closing ---------------------------------------------------------------

void TDataSet::SetActive(bool Value) {
  if (Loading()) {
    FStreamedActive = Value;
    return;
  }
  // The dsOpening test makes a call that arrives from inside the opening do nothing.
  if (Value == Active() || FState == dsOpening) return;
  if (Value) {
    DoBeforeOpen();
    // True when there are no fields or only ones made by CreateFields; a single field added in
    // another way makes it false.
    FDefaultFields = FFields.empty() || std::all_of(FFields.begin(), FFields.end(), [](TField* f) { return f->FDefault; });
    FState = dsOpening;
    try {
      OpenCursor(/*InfoQuery=*/false);
      OpenData();
    } catch (...) {
      // An error while cleaning up is dropped so that the rethrow below reports the one that
      // stopped the opening.
      try {
        CloseData();
      } catch (...) {
      }
      FState = dsInactive;
      throw;
    }
    FState = dsInactive;
    SetState(dsBrowse);
    DoAfterOpen();
    DoAfterScroll();
  } else {
    DoBeforeClose();
    try {
      CloseData();
    } catch (...) {
      // A failed close still ends inactive, since the window is already gone; only the after-close
      // step is skipped.
      SetState(dsInactive);
      throw;
    }
    SetState(dsInactive);
    DoAfterClose();
  }
}

void TDataSet::OpenCursor(bool InfoQuery) {
  if (InfoQuery) {
    InternalInitFieldDefs();
  } else {
    InternalOpen();
  }
}

// Fills the window from the start of the cursor, so FBOF holds at once, and an empty result is at
// both ends.
void TDataSet::OpenData() {
  AllocWindow();
  ClearBuffers();
  GetNextRecords();
  FBOF = true;
  FEOF = FRecordCount == 0;
}

void TDataSet::CloseData() {
  FreeWindow();
  ClearBuffers();
  FBOF = true;
  FEOF = true;
  FModified = false;
  bool cursorOpen = false;
  try {
    cursorOpen = IsCursorOpen();
    if (cursorOpen) InternalClose();
  } catch (...) {
    // CloseCursor runs on both paths, so an error from InternalClose does not skip it.
    CloseCursor();
    throw;
  }
  CloseCursor();
}

// Allocates one buffer more than the window shows: a count of 5 gives indexes 0 to 4 for records
// and index 5 as the spare that a full window reads into. FTempBuffer is separate and never takes
// part in the rotations.
void TDataSet::AllocWindow() {
  FreeWindow();
  FBuffers.reserve(size_t(FBufferCount) + 1);
  for (int32_t i = 0; i <= FBufferCount; ++i) FBuffers.push_back(AllocRecordBuffer());
  FTempBuffer = AllocRecordBuffer();
}

void TDataSet::FreeWindow() {
  while (!FBuffers.empty()) {
    TRecordBuffer buffer = FBuffers.back();
    // The pointer leaves the list before it is freed, so an error in FreeRecordBuffer cannot leave
    // a freed buffer behind in the window.
    FBuffers.pop_back();
    FreeRecordBuffer(buffer);
  }
  if (FTempBuffer != nullptr) FreeRecordBuffer(FTempBuffer);
  FTempBuffer = nullptr;
}

// Empties the window by its counters alone; the buffers stay allocated for the next read, and -1
// forces the cursor to be positioned again.
void TDataSet::ClearBuffers() noexcept {
  FRecordCount = 0;
  FActiveRecord = 0;
  FCurrentRecord = -1;
}

// Returns null only without a window. In an open but empty dataset it returns buffer 0, so a
// non-null result does not prove there is a record.
TRecordBuffer TDataSet::ActiveBuffer() const {
  if (FBuffers.empty()) return nullptr;
  return FBuffers[size_t(FActiveRecord)];
}

// ---- States and events -------------------------------------------------------------------

void TDataSet::SetState(TDataSetState Value) {
  if (FState == Value) return;
  FState = Value;
  FModified = false;
  DataEvent(deUpdateState, 0);
}

// Changes the state without telling the sources or clearing FModified, for short internal
// switches; pair it with RestoreState on every path, errors included.
TDataSetState TDataSet::SetTempState(TDataSetState Value) {
  const TDataSetState old = FState;
  FState = Value;
  return old;
}

void TDataSet::RestoreState(TDataSetState Value) { FState = Value; }

void TDataSet::DataEvent(TDataEvent Event, intptr_t Info) {
  if (Event == deFieldChange) {
    TField* field = reinterpret_cast<TField*>(Info);
    // Calculated fields are left out, so a value computed for one neither starts another
    // calculation nor marks the record as modified.
    if (field != nullptr && !field->Calculated()) {
      if (FAutoCalcFields && FState != dsSetKey && FRecordCount > 0) GetCalcFields(ActiveBuffer());
      FModified = true;
    }
    if (field != nullptr && field->OnChange) field->OnChange(field);
  }
  // The two excepted events must get through even with controls disabled: they make links hand
  // over pending data and details finish their edits before a post or a move.
  if (FDisableCount > 0 && Event != deUpdateRecord && Event != deCheckBrowseMode) {
    FEnableEventPending = true;
    return;
  }
  SendEvent(Event, Info);
}

void TDataSet::SendEvent(TDataEvent Event, intptr_t Info) {
  // Walks a copy, because a source may leave or join while it handles the event.
  const std::vector<TDataSource*> sources = FDataSources;
  for (TDataSource* source : sources) source->DataEvent(Event, Info);
}

// Calls nest; only the outermost one records the state that EnableControls later compares with.
void TDataSet::DisableControls() {
  if (FDisableCount == 0) {
    FDisableState = FState;
    FEnableEventPending = false;
  }
  ++FDisableCount;
}

void TDataSet::EnableControls() {
  // A surplus call is ignored, and nothing is sent until the last nested level ends.
  if (FDisableCount == 0 || --FDisableCount > 0) return;
  // However many events were held back, the sources get at most one state event and one data
  // event. Going from browse to edit and back sends no state event, since both ends match.
  if (FDisableState != FState) SendEvent(deUpdateState, 0);
  if (FEnableEventPending && Active()) SendEvent(deDataSetChange, 0);
  FEnableEventPending = false;
}

// The depth limit ends the walk when the masters above form a ring that does not include this
// dataset.
bool TDataSet::IsLinkedTo(TDataSource* Source) const {
  // Walks from Source's dataset up through the masters.
  for (int32_t depth = 0; Source != nullptr && depth < 1000; ++depth) {
    const TDataSet* dataSet = Source->DataSet();
    if (dataSet == nullptr) return false;
    if (dataSet == this) return true;
    Source = dataSet->DataSource();
  }
  return false;
}

void TDataSet::AddDataSource(TDataSource* Source) {
  FDataSources.push_back(Source);
  UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource* Source) {
  auto it = std::find(FDataSources.begin(), FDataSources.end(), Source);
  if (it != FDataSources.end()) FDataSources.erase(it);
  if (!FDestroyingDataSet) UpdateBufferCount();
}

// The window is as large as the most demanding link: links wanting 1, 10 and 4 records give 10,
// and no links give 1.
void TDataSet::UpdateBufferCount() {
  int32_t count = 1;
  for (TDataSource* source : FDataSources) {
    for (int32_t i = 0; i < source->DataLinkCount(); ++i) count = std::max(count, source->DataLinks(i)->BufferCount());
  }
  SetBufferCount(count);
}

// Repeats Operation until it succeeds or the handler gives up. Without a handler the action stays
// daFail and the error passes on; any action besides daFail and daAbort tries again, so Operation
// must be able to run more than once.
void TDataSet::RunWithErrorEvent(const TDataSetErrorEvent& Event, const std::function<void()>& Operation) {
  for (;;) {
    try {
      Operation();
      return;
    } catch (const EAbort&) {
      throw;
    } catch (const std::exception& e) {
      TDataAction action = daFail;
      if (Event) Event(this, e, action);
      if (action == daFail) throw;
      if (action == daAbort) Abort();
    }
  }
}

void TDataSet::InternalHandleException() { ApplicationHandleException(); }

// ---- The window ------------------------------------------------------------------------------

bool TDataSet::GetNextRecord() {
  // gmNext reads relative to the cursor, so the cursor must stand on the window's last record
  // first; the move is skipped when it already does.
  if (FRecordCount > 0 && FCurrentRecord != FRecordCount - 1) {
    InternalSetToRecord(FBuffers[size_t(FRecordCount - 1)]);
    FCurrentRecord = FRecordCount - 1;
  }
  const bool full = FRecordCount == FBufferCount;
  const int32_t slot = full ? FBufferCount : FRecordCount;
  // A read that fails or raises leaves the cursor somewhere unknown.
  FCurrentRecord = -1;
  // The read goes into a slot outside the filled part, so a failure leaves the records in the
  // window untouched.
  if (GetRecord(FBuffers[size_t(slot)], gmNext, /*DoCheck=*/true) != grOK) return false;
  if (full) {
    // The first record leaves the window; its buffer becomes the spare.
    std::rotate(FBuffers.begin(), FBuffers.begin() + 1, FBuffers.end());
    // The index follows its record: 3 becomes 2. At 0 the active record itself has just left, and
    // the index now names the one after it.
    if (FActiveRecord > 0) --FActiveRecord;
  } else {
    ++FRecordCount;
  }
  FCurrentRecord = FRecordCount - 1;
  return true;
}

bool TDataSet::GetPriorRecord() {
  if (FRecordCount > 0 && FCurrentRecord != 0) {
    InternalSetToRecord(FBuffers[0]);
    FCurrentRecord = 0;
  }
  const bool full = FRecordCount == FBufferCount;
  // With three records in a window of five the read uses slot 3; with five it uses the spare at
  // index 5.
  const int32_t slot = full ? FBufferCount : FRecordCount;
  FCurrentRecord = -1;
  if (GetRecord(FBuffers[size_t(slot)], gmPrior, /*DoCheck=*/true) != grOK) return false;
  // The record read goes first; when full the last record leaves into the spare.
  std::rotate(FBuffers.begin(), FBuffers.begin() + slot, FBuffers.begin() + slot + 1);
  const int32_t before = FRecordCount;
  if (!full) ++FRecordCount;
  // The record read pushes the others up by one, so the active index moves along, from 1 to 2. The
  // cap applies when the active record was the last of a full window and dropped out.
  if (before > 0) FActiveRecord = std::min(FActiveRecord + 1, FRecordCount - 1);
  FCurrentRecord = 0;
  return true;
}

// Stops as soon as the window is full, so it only adds records and never pushes one out.
int32_t TDataSet::GetNextRecords() {
  int32_t read = 0;
  while (FRecordCount < FBufferCount && GetNextRecord()) ++read;
  return read;
}

int32_t TDataSet::GetPriorRecords() {
  int32_t read = 0;
  while (FRecordCount < FBufferCount && GetPriorRecord()) ++read;
  return read;
}

void TDataSet::UpdateCursorPos() {
  if (FRecordCount == 0 || FCurrentRecord == FActiveRecord) return;
  // A record being inserted has no place in the cursor yet, so there is nothing to move to.
  if (GetBookmarkFlag(ActiveBuffer()) != bfCurrent) return;
  InternalSetToRecord(ActiveBuffer());
  FCurrentRecord = FActiveRecord;
}

void TDataSet::SetBufferCount(int32_t Value) {
  Value = std::max(Value, 1);
  if (Value == FBufferCount) return;
  // Before opening only the number is kept; AllocWindow uses it later.
  if (FBuffers.empty()) {
    FBufferCount = Value;
    return;
  }
  if (Value > FBufferCount) {
    while (FBufferCount < Value) {
      // Inserted in front of the spare, which must stay at index FBufferCount.
      FBuffers.insert(FBuffers.begin() + FBufferCount, AllocRecordBuffer());
      ++FBufferCount;
    }
    // In the other states the new slots stay empty for now, as reading would move the cursor in
    // the middle of an edit.
    if (FState == dsBrowse || FState == dsBlockRead) {
      GetNextRecords();
      GetPriorRecords();
    }
  } else {
    // Records before the active one leave first, then those after it.
    const int32_t dropFront = std::max(0, FActiveRecord - (Value - 1));
    // Shrinking a full window from 10 to 4 with index 7 active gives dropFront 4: records 4 to 7
    // remain and the active index becomes 3. If the cursor stood on a dropped record, its position
    // becomes unknown.
    if (dropFront > 0) {
      std::rotate(FBuffers.begin(), FBuffers.begin() + dropFront, FBuffers.begin() + FRecordCount);
      FRecordCount -= dropFront;
      FActiveRecord -= dropFront;
      if (FCurrentRecord >= 0) FCurrentRecord = FCurrentRecord >= dropFront ? FCurrentRecord - dropFront : -1;
    }
    FRecordCount = std::min(FRecordCount, Value);
    if (FCurrentRecord >= FRecordCount) FCurrentRecord = -1;
    while (FBufferCount > Value) {
      // Removes the last window slot, not the spare behind it, which moves down to the new
      // FBufferCount.
      --FBufferCount;
      TRecordBuffer buffer = FBuffers[size_t(FBufferCount)];
      FBuffers.erase(FBuffers.begin() + FBufferCount);
      FreeRecordBuffer(buffer);
    }
  }
  if (Active()) DataEvent(deDataSetChange, 0);
}

// ---- Navigation --------------------------------------------------------------------------------

void TDataSet::First() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    InternalFirst();
    GetNextRecords();
  } catch (...) {
    // The window was already cleared, so the links are told what could be read before the error
    // passes on.
    FBOF = true;
    FEOF = FRecordCount == 0;
    DataEvent(deDataSetChange, 0);
    throw;
  }
  FBOF = true;
  FEOF = FRecordCount == 0;
  DataEvent(deDataSetChange, 0);
  DoAfterScroll();
}

void TDataSet::Last() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    InternalLast();
    GetPriorRecords();
  } catch (...) {
    // The window was filled backwards from the end, so its last filled slot is the dataset's last
    // record.
    FActiveRecord = std::max(FRecordCount - 1, 0);
    FEOF = true;
    FBOF = FRecordCount == 0;
    DataEvent(deDataSetChange, 0);
    throw;
  }
  FActiveRecord = std::max(FRecordCount - 1, 0);
  FEOF = true;
  FBOF = FRecordCount == 0;
  DataEvent(deDataSetChange, 0);
  DoAfterScroll();
}

// Answers the signed number of records really moved, which is smaller than asked when an end is
// reached. With five records shown and index 3 active, MoveBy(3) steps to 4, then fetches two more
// and answers 3. Meeting the end is what sets FEOF or FBOF.
int32_t TDataSet::MoveBy(int32_t Distance) {
  CheckBrowseMode();
  int32_t moved = 0;
  if ((Distance > 0 && !FEOF) || (Distance < 0 && !FBOF)) {
    FBOF = false;
    FEOF = false;
    DoBeforeScroll();
    int32_t read = 0;
    while (Distance > 0) {
      if (FActiveRecord < FRecordCount - 1) {
        ++FActiveRecord;
      } else if (GetNextRecord()) {
        FActiveRecord = FRecordCount - 1;
        ++read;
      } else {
        FEOF = true;
        break;
      }
      --Distance;
      ++moved;
    }
    while (Distance < 0) {
      if (FActiveRecord > 0) {
        --FActiveRecord;
      } else if (GetPriorRecord()) {
        FActiveRecord = 0;
        ++read;
      } else {
        FBOF = true;
        break;
      }
      ++Distance;
      --moved;
    }
    // Block reading skips the event, so links do not follow each step.
    if (FState != dsBlockRead) DataEvent(deDataSetScroll, read);
    DoAfterScroll();
  }
  return moved;
}

// Rebuilds the window around the record under the cursor, so callers must place the cursor first
// and the window must be allocated. Without rmExact a vanished record is replaced by the next one,
// or else by the prior one; with it, that is an error.
void TDataSet::Resync(uint32_t Mode) {
  TRecordBuffer spare = FBuffers[size_t(FBufferCount)];
  if ((Mode & rmExact) != 0) {
    if (GetRecord(spare, gmCurrent, /*DoCheck=*/false) != grOK) {
      ClearBuffers();
      DatabaseError(SRecordNotFound);
    }
  } else if (GetRecord(spare, gmCurrent, false) != grOK && GetRecord(spare, gmNext, false) != grOK &&
             GetRecord(spare, gmPrior, false) != grOK) {
    ClearBuffers();
    FBOF = true;
    FEOF = true;
    DataEvent(deDataSetChange, 0);
    return;
  }
  // The cursor's record first, then the records before it up to the active
  // record's index (or the middle), then after it, then before it again
  // when the records after it ran short.
  const int32_t before = (Mode & rmCenter) != 0 ? (FBufferCount - 1) / 2 : std::min(FActiveRecord, FBufferCount - 1);
  // The record was read into the spare; the swap makes it index 0 and turns the old first buffer
  // into the spare.
  std::swap(FBuffers[0], FBuffers[size_t(FBufferCount)]);
  FRecordCount = 1;
  FActiveRecord = 0;
  FCurrentRecord = 0;
  while (FActiveRecord < before && GetPriorRecord()) {
  }
  // In a window of 5 with one record before the cursor's and only one after it, three slots are
  // filled here; the next call fetches two more from the front and the active index goes from 1 to
  // 3.
  GetNextRecords();
  GetPriorRecords();
  FBOF = false;
  FEOF = false;
  DataEvent(deDataSetChange, 0);
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  DoBeforeRefresh();
  // Puts the cursor on the active record so that the refresh and Resync keep the user's place.
  UpdateCursorPos();
  InternalRefresh();
  Resync(0);
  DoAfterRefresh();
}

// ---- Editing ----------------------------------------------------------------------------------

void TDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(deCheckBrowseMode, 0);
  switch (FState) {
    case dsEdit:
    case dsInsert:
      // Must come before the FModified test: it makes links write pending data into the fields,
      // and that is what may set the flag. An edit or insert still unmodified is cancelled, not
      // posted.
      UpdateRecord();
      if (FModified) {
        Post();
      } else {
        Cancel();
      }
      break;
    case dsSetKey: Post(); break;
    default: break;
  }
}

void TDataSet::UpdateRecord() {
  if (FState != dsEdit && FState != dsInsert && FState != dsSetKey) DatabaseError(SNotEditing);
  DataEvent(deUpdateRecord, 0);
}

void TDataSet::Edit() {
  if (FState == dsEdit || FState == dsInsert) return;
  CheckActive();
  if (FState != dsBrowse) CheckBrowseMode();
  // An empty dataset has no record to edit, so editing starts a new one.
  if (FRecordCount == 0) {
    Insert();
    return;
  }
  if (!GetCanModify()) DatabaseError(SDataSetReadOnly);
  DoBeforeEdit();
  RunWithErrorEvent(OnEditError, [this] {
    // Part of the retried operation, so each new attempt starts from the right cursor position.
    UpdateCursorPos();
    InternalEdit();
  });
  GetCalcFields(ActiveBuffer());
  SetState(dsEdit);
  DataEvent(deRecordChange, 0);
  DoAfterEdit();
}

void TDataSet::BeginInsertAppend() {
  CheckBrowseMode();
  if (!GetCanModify()) DatabaseError(SDataSetReadOnly);
  DoBeforeInsert();
  DoBeforeScroll();
}

void TDataSet::EndInsertAppend() {
  SetState(dsInsert);
  try {
    DoOnNewRecord();
  } catch (...) {
    // Drops the half-made record again, so a failing new-record handler leaves the dataset
    // browsing.
    Cancel();
    throw;
  }
  // Defaults set by the new-record handler do not count as changes, so CheckBrowseMode cancels a
  // record nobody has touched.
  FModified = false;
  DataEvent(deDataSetChange, 0);
  DoAfterInsert();
  DoAfterScroll();
}

void TDataSet::Insert() {
  BeginInsertAppend();
  UpdateCursorPos();
  // A free buffer opens at the active index; a full window loses its last record.
  const auto first = FBuffers.begin();
  if (FRecordCount == 0) {
    FActiveRecord = 0;
    FRecordCount = 1;
  } else if (FRecordCount < FBufferCount) {
    // With records A, B, C and index 1 active, the free buffer at index 3 moves to 1, giving A,
    // new, B, C.
    std::rotate(first + FActiveRecord, first + FRecordCount, first + FRecordCount + 1);
    ++FRecordCount;
  } else {
    // Here the spare becomes the new record's buffer, and the last record's buffer becomes the
    // spare.
    std::rotate(first + FActiveRecord, first + FBufferCount, first + FBufferCount + 1);
  }
  // Records from the active index on moved up by one, so the cursor's index follows, or becomes
  // unknown if its record left the window.
  if (FCurrentRecord >= FActiveRecord) {
    ++FCurrentRecord;
    if (FCurrentRecord >= FRecordCount) FCurrentRecord = -1;
  }
  InternalInsert();
  InitRecord(ActiveBuffer());
  EndInsertAppend();
}

void TDataSet::Append() {
  BeginInsertAppend();
  // The last records of the dataset, then the new one after them.
  ClearBuffers();
  InternalLast();
  // Stops one short of a full window to keep a slot for the new record.
  while (FRecordCount < FBufferCount - 1 && GetPriorRecord()) {
  }
  FActiveRecord = FRecordCount;
  ++FRecordCount;
  InternalInsert();
  InitRecord(ActiveBuffer());
  // Has to follow InitRecord, which marks the buffer bfInserted; FinishPost reads this flag to
  // tell an append from an insert.
  SetBookmarkFlag(ActiveBuffer(), bfEOF);
  FBOF = false;
  FEOF = true;
  EndInsertAppend();
}

void TDataSet::InitRecord(TRecordBuffer Buffer) {
  InternalInitRecord(Buffer);
  ClearCalcFields(Buffer);
  SetBookmarkFlag(Buffer, bfInserted);
}

void TDataSet::InternalPost() {
  for (TField* field : FFields) {
    if (field->Required() && !field->Calculated() && field->IsNull())
      DatabaseErrorFmt(SFieldRequired, {field->DisplayName()});
  }
}

void TDataSet::Post() {
  // Raises unless the dataset is in edit, insert or set-key state, and collects the links' pending
  // data first.
  UpdateRecord();
  if (FState == dsSetKey) {
    SetState(dsBrowse);
    DataEvent(deDataSetChange, 0);
    return;
  }
  FinishPost(/*ViaAdd=*/false);
}

// An error in the operation leaves the edit state as it is, because the state returns to browse
// only after success; the user's values are still there to correct.
void TDataSet::FinishPost(bool ViaAdd) {
  DoBeforePost();
  RunWithErrorEvent(OnPostError, [this, ViaAdd] {
    if (ViaAdd) {
      // The qualified call bypasses the derived override, which would otherwise store the record
      // as well.
      TDataSet::InternalPost();  // the required-field checks alone
      InternalAddRecord(ActiveBuffer(), GetBookmarkFlag(ActiveBuffer()) == bfEOF);
    } else {
      InternalPost();
    }
  });
  FreeFieldBuffers();
  SetState(dsBrowse);
  Resync(0);
  DoAfterPost();
}

void TDataSet::AddRecord(const std::vector<Variant>& Values, bool Append) {
  if (Append) {
    this->Append();
  } else {
    Insert();
  }
  try {
    // Values go to the fields by position; surplus values are ignored, and an empty one leaves its
    // field at its default.
    const size_t count = std::min(Values.size(), FFields.size());
    for (size_t i = 0; i < count; ++i) {
      if (!Values[i].IsEmpty()) FFields[i]->SetValue(Values[i]);
    }
    UpdateRecord();
    FinishPost(/*ViaAdd=*/true);
  } catch (...) {
    // Still in dsInsert means the record was not posted and can be dropped. After a later failure,
    // such as in the after-post step, the record is stored and nothing is cancelled.
    if (FState == dsInsert) {
      try {
        Cancel();
      } catch (...) {
      }
    }
    throw;
  }
}

void TDataSet::Cancel() {
  switch (FState) {
    case dsEdit:
    case dsInsert: {
      DataEvent(deCheckBrowseMode, 0);
      DoBeforeCancel();
      // Remembered now, because SetState below erases the difference between the two cases.
      const bool inserting = FState == dsInsert;
      // An edited record is read again by Resync, so the cursor has to stand on it.
      if (!inserting) UpdateCursorPos();
      InternalCancel();
      FreeFieldBuffers();
      SetState(dsBrowse);
      if (inserting) {
        RemoveInsertedRecord();
      } else {
        Resync(0);
      }
      DoAfterCancel();
      break;
    }
    case dsSetKey:
      SetState(dsBrowse);
      DataEvent(deDataSetChange, 0);
      break;
    default: break;
  }
}

void TDataSet::FreeFieldBuffers() {
  for (TField* field : FFields) {
    if (field->IsBlob()) {
      CloseBlob(field);
      field->SetModified(false);
    }
  }
}

void TDataSet::RemoveInsertedRecord() {
  // The inserted buffer becomes a free slot; the window refills from the
  // records around it.
  const auto first = FBuffers.begin();
  // With A, new, B, C and index 1 active this gives A, B, C, and the new record's buffer ends up
  // behind them.
  std::rotate(first + FActiveRecord, first + FActiveRecord + 1, first + FRecordCount);
  --FRecordCount;
  if (FCurrentRecord == FActiveRecord) {
    FCurrentRecord = -1;
  } else if (FCurrentRecord > FActiveRecord) {
    --FCurrentRecord;
  }
  if (FRecordCount == 0) {
    // The new record was all the window held: refill around the cursor,
    // which still is where the insert or append left it.
    FActiveRecord = 0;
    Resync(0);
    return;
  }
  GetNextRecords();
  // After an append the removed record was the last one, so the active index would point past the
  // end: with three records left, 3 becomes 2.
  FActiveRecord = std::min(FActiveRecord, FRecordCount - 1);
  GetPriorRecords();
  FBOF = false;
  FEOF = false;
  DataEvent(deDataSetChange, 0);
}

void TDataSet::Delete() {
  CheckActive();
  // A new record is not stored yet, so deleting it means cancelling the insert.
  if (FState == dsInsert) {
    Cancel();
    return;
  }
  if (FRecordCount == 0) DatabaseError(SDataSetEmpty);
  if (FState == dsEdit) Cancel();
  DataEvent(deCheckBrowseMode, 0);
  DoBeforeDelete();
  DoBeforeScroll();
  RunWithErrorEvent(OnDeleteError, [this] {
    UpdateCursorPos();
    InternalDelete();
  });
  // The record under the cursor is gone; Resync then takes the one after it, or the one before it
  // at the end.
  FCurrentRecord = -1;
  SetState(dsBrowse);
  Resync(0);
  DoAfterDelete();
  DoAfterScroll();
}

// ---- Bookmarks ------------------------------------------------------------------------------

TBookmark TDataSet::GetBookmark() {
  if (!Active() || FRecordCount == 0 || FBookmarkSize <= 0) return {};
  TRecordBuffer buffer = ActiveBuffer();
  // A record still being inserted has no bookmark and gives an empty one, which GotoBookmark
  // ignores.
  if (GetBookmarkFlag(buffer) != bfCurrent) return {};
  TBookmark bookmark(static_cast<size_t>(FBookmarkSize), 0);
  GetBookmarkData(buffer, bookmark.data());
  return bookmark;
}

void TDataSet::GotoBookmark(const TBookmark& Bookmark) {
  if (Bookmark.empty()) return;
  // A dataset reads exactly BookmarkSize bytes: a shorter or longer
  // bookmark is none of its own.
  if (int64_t(Bookmark.size()) != FBookmarkSize) DatabaseError(SInvalidBookmark);
  CheckBrowseMode();
  DoBeforeScroll();
  InternalGotoBookmark(Bookmark.data());
  FCurrentRecord = -1;
  // Exact, so a bookmark whose record no longer exists raises instead of landing on a neighbour.
  Resync(rmExact | rmCenter);
  DoAfterScroll();
}

bool TDataSet::BookmarkValid(const TBookmark& Bookmark) {
  (void)Bookmark;
  return false;
}

// Two empty bookmarks are equal and an empty one sorts after a filled one; otherwise the contents
// are compared element by element.
int32_t TDataSet::CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2) {
  if (Bookmark1.empty() && Bookmark2.empty()) return 0;
  if (Bookmark1.empty()) return 1;
  if (Bookmark2.empty()) return -1;
  const int c = std::lexicographical_compare(Bookmark1.begin(), Bookmark1.end(), Bookmark2.begin(), Bookmark2.end())
                    ? -1
                    : (Bookmark1 == Bookmark2 ? 0 : 1);
  return c;
}

// ---- Fields -----------------------------------------------------------------------------------

TField* TDataSet::FindField(std::u16string_view FieldName) const {
  for (TField* field : FFields) {
    if (SameTextCaseInsensitive(field->FieldName(), FieldName)) return field;
  }
  return nullptr;
}

TField& TDataSet::FieldByName(std::u16string_view FieldName) const {
  TField* field = FindField(FieldName);
  if (field == nullptr) DatabaseErrorFmt(SFieldNotFound, {FieldName});
  return *field;
}

std::vector<TField*> TDataSet::GetFieldList(std::u16string_view FieldNames) const {
  std::vector<TField*> result;
  size_t start = 0;
  // Empty parts are skipped, so "A; B;" gives the fields A and B, and an empty string gives an
  // empty list. An unknown name raises through FieldByName.
  while (start <= FieldNames.size()) {
    size_t end = FieldNames.find(u';', start);
    if (end == std::u16string_view::npos) end = FieldNames.size();
    const std::u16string name = TrimBlanks(FieldNames.substr(start, end - start));
    if (!name.empty()) result.push_back(&FieldByName(name));
    start = end + 1;
  }
  return result;
}

void TDataSet::AddField(TField* Field) { FFields.push_back(Field); }

void TDataSet::RemoveField(TField* Field) {
  auto it = std::find(FFields.begin(), FFields.end(), Field);
  if (it != FFields.end()) FFields.erase(it);
}

void TDataSet::InitFieldDefs() {
  // An open cursor is used as it is and stays open; otherwise one is opened just for the
  // definitions and closed again.
  if (IsCursorOpen()) {
    InternalInitFieldDefs();
    return;
  }
  OpenCursor(/*InfoQuery=*/true);
  CloseCursor();
}

void TDataSet::CreateFields() {
  for (int32_t i = 0; i < FFieldDefs.Count(); ++i) {
    const TFieldDef& def = FFieldDefs.Items(i);
    auto* field = new TField(this, def.DataType(), def.Size());
    field->SetFieldName(def.Name());
    field->SetRequired(def.Required());
    field->SetReadOnly((def.Attributes() & faReadonly) != 0);
    if (def.InternalCalcField()) field->SetFieldKind(fkInternalCalc);
    // Marks the field as made here, which is how DestroyFields tells it from fields added by
    // others.
    field->FDefault = true;
    field->FDataSet = this;
    AddField(field);
  }
}

void TDataSet::DestroyFields() {
  // A copy is needed because each delete changes FFields.
  const std::vector<TField*> fields = FFields;
  for (TField* field : fields) {
    if (field->FDefault) delete field;  // takes itself out of FFields
  }
}

// Matches each field with its definition, or with Binding false clears the numbers. Calculated
// fields get -1 and a place in a separate area, each taking its data size plus one: sizes 4 and 8
// give offsets 0 and 5 and a total of 14.
void TDataSet::BindFields(bool Binding) {
  FCalcFieldsSize = 0;
  for (TField* field : FFields) {
    field->FOffset = 0;
    if (!Binding) {
      field->FFieldNo = 0;
      continue;
    }
    if (field->Calculated()) {
      field->FFieldNo = -1;
      field->FOffset = FCalcFieldsSize;
      FCalcFieldsSize += field->DataSize() + 1;
      continue;
    }
    const TFieldDef* def = FFieldDefs.Find(field->FieldName());
    if (def == nullptr) DatabaseErrorFmt(SFieldNotFound, {field->DisplayName()});
    field->FFieldNo = def->FieldNo();
    // Type and size are filled in only where the field has none; values already set are kept.
    if (field->DataType() == ftUnknown) field->SetDataType(def->DataType());
    if (field->Size() == 0) field->SetSize(def->Size());
  }
}

bool TDataSet::GetFieldData(int32_t FieldNo, void* Buffer) {
  for (TField* field : FFields) {
    // The test above zero keeps out calculated fields, numbered -1, and unbound ones, numbered 0.
    if (field->FieldNo() == FieldNo && FieldNo > 0) return GetFieldData(field, Buffer);
  }
  return false;
}

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField* Field, TBlobStreamMode Mode) {
  (void)Field;
  (void)Mode;
  return nullptr;
}

bool TDataSet::GetCurrentRecord(TRecordBuffer Buffer) {
  (void)Buffer;
  return false;
}

Variant TDataSet::GetStateFieldValue(TDataSetState State, TField* Field) {
  // Outside an edit there is no older value than the current one.
  if (State == dsOldValue && FState != dsEdit && FState != dsInsert) return Field->Value();
  // The field reads its value according to the dataset's state, so the state is switched silently
  // and put back on both paths.
  const TDataSetState old = SetTempState(State);
  try {
    Variant value = Field->Value();
    RestoreState(old);
    return value;
  } catch (...) {
    RestoreState(old);
    throw;
  }
}

void TDataSet::SetStateFieldValue(TDataSetState State, TField* Field, const Variant& Value) {
  const TDataSetState old = SetTempState(State);
  try {
    Field->SetValue(Value);
  } catch (...) {
    RestoreState(old);
    throw;
  }
  RestoreState(old);
}

// ---- Calculated and lookup fields ------------------------------------------------------------

void TDataSet::GetCalcFields(TRecordBuffer Buffer) {
  // Without calculated fields there is no area to fill, and the calculation step is skipped.
  if (FCalcFieldsSize > 0 && Buffer != nullptr) CalculateFields(Buffer);
}

void TDataSet::CalculateFields(TRecordBuffer Buffer) {
  FCalcBuffer = Buffer;
  const TDataSetState old = SetTempState(dsCalcFields);
  try {
    // Clears first so that no value computed for another record remains in a reused buffer.
    ClearCalcFields(Buffer);
    // Lookup fields come before the event, so its handler can use their values.
    for (TField* field : FFields) {
      if (field->FieldKind() == fkLookup) CalcLookupValue(field);
    }
    DoOnCalcFields();
  } catch (...) {
    RestoreState(old);
    throw;
  }
  RestoreState(old);
}

void TDataSet::CalcLookupValue(TField* Field) {
  TDataSet* lookup = Field->LookupDataSet();
  // Without an open lookup dataset the field keeps the cleared value from CalculateFields.
  if (lookup == nullptr || !lookup->Active()) return;
  std::vector<Variant> keys;
  for (TField* key : GetFieldList(Field->KeyFields())) keys.push_back(key->Value());
  Field->SetValue(lookup->Lookup(Field->LookupKeyFields(), keys, Field->LookupResultField()));
}

// ---- Searches and filters -------------------------------------------------------------------

bool TDataSet::Locate(std::u16string_view KeyFields, const std::vector<Variant>& KeyValues, uint32_t Options) {
  (void)KeyFields;
  (void)KeyValues;
  (void)Options;
  return false;
}

Variant TDataSet::Lookup(std::u16string_view KeyFields, const std::vector<Variant>& KeyValues,
                         std::u16string_view ResultField) {
  (void)KeyFields;
  (void)KeyValues;
  (void)ResultField;
  // The base has no way to search and answers Null, so a lookup field pointing at such a dataset
  // reads as Null.
  return Variant::Null();
}

bool TDataSet::FindRecord(bool Restart, bool GoForward) {
  (void)Restart;
  (void)GoForward;
  FFound = false;
  return false;
}

void TDataSet::SetBlockReadSize(int32_t Value) {
  Value = std::max(Value, 0);
  if (Value == FBlockReadSize) return;
  if (Value > 0) {
    // A pending edit is finished first, because block reading can only start from the browse
    // state.
    if (Active()) CheckBrowseMode();
    FBlockReadSize = Value;
    if (FState == dsBrowse) SetState(dsBlockRead);
  } else {
    FBlockReadSize = 0;
    if (FState == dsBlockRead) {
      SetState(dsBrowse);
      // Moves made during block reading sent no scroll events, so the links need this to catch up.
      DataEvent(deDataSetChange, 0);
    }
  }
}

}  // namespace wyv
