// The engine's dataset: record locks and cursor streams (see wyvdataset.h).
#include "engine/components/framework/wyvfwdataset.h"
#include "engine/components/framework/wyvfwstream.h"
#include "engine/components/wyvcomperror.h"
#include "engine/components/wyvdataset.h"
#include "engine/components/wyvstreamwrapper.h"
#include "engine/local/storage/cursor/wyvcursor.h"
#include "engine/local/storage/cursor/wyvcursorrow.h"

namespace wyv {

void TWYVDataSet::LockCurrentRecord() {
  CheckBrowseMode();
  UpdateCursorPos();
  TRecordBuffer active = ActiveBuffer();
  Guarded([&] { FHandle->LockRow(BufferRow(active), /*RetryCount=*/-1, /*WaitTime=*/-1); });
  // After the lock the calculated fields are worked out again for the active buffer, and the data
  // event passes any change on to what is attached.
  GetCalcFields(active);
  DataEvent(deRecordChange, 0);
}

void TWYVDataSet::UnlockCurrentRecord() {
  CheckBrowseMode();
  UpdateCursorPos();
  TRecordBuffer active = ActiveBuffer();
  // Unlike in LockCurrentRecord, an engine abort while unlocking is swallowed.
  GuardedSwallowAbort([&] { FHandle->UnlockRow(BufferRow(active)); });
}

void TWYVDataSet::UnlockAllRecords() {
  CheckBrowseMode();
  GuardedSwallowAbort([&] { FHandle->UnlockAllRows(); });
}

bool TWYVDataSet::RecordIsLocked() {
  CheckActive();
  // RowLocked takes no row, so the cursor must first stand on the active record.
  UpdateCursorPos();
  bool locked = false;
  Guarded([&] { locked = FHandle->RowLocked(); });
  return locked;
}

void TWYVDataSet::LoadFromStream(TStream& SourceStream) {
  CheckActive();
  SourceStream.SetPosition(0);
  TWYVStreamWrapper source(SourceStream);
  Guarded([&] { FHandle->LoadFromStream(source, /*BytesToLoad=*/0); });
  // The load changes the rows beneath the framework's buffers, so they are fetched again. Resync
  // gets no rmExact because the former record may no longer exist.
  CursorPosChanged();
  UpdateCursorPos();
  Resync(0);
}

void TWYVDataSet::SaveToStream(TStream& DestStream) {
  CheckActive();
  TWYVStreamWrapper destination(DestStream);
  Guarded([&] { FHandle->SaveToStream(destination, /*WriteSize=*/false); });
  // Saving may leave the cursor elsewhere; the rows themselves are unchanged, so repositioning is
  // enough and no Resync follows.
  CursorPosChanged();
  UpdateCursorPos();
}

}  // namespace wyv
