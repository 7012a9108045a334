// The BLOB stream of the engine's dataset (see wyvblobstream.h).
#include "engine/components/wyvblobstream.h"

#include <exception>

#include "engine/components/framework/wyvfwerrors.h"
#include "engine/components/framework/wyvfwfields.h"
#include "engine/components/wyvcomperror.h"
#include "engine/components/wyvdataset.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/wyverror.h"
#include "engine/local/storage/rows/wyvrowvalue.h"

namespace wyv {

namespace {

// In these states the field's modified mark belongs to another buffer and
// is not consulted.
bool IgnoresModifiedMark(TDataSetState State) { return State == dsFilter || State == dsOldValue; }

}  // namespace

TWYVBlobStream::TWYVBlobStream(TField* Field, TBlobStreamMode Mode)
    : FField(Field), FDataSet(nullptr), FFieldNo(Field->FieldNo()), FCreateMode(Mode) {
  FDataSet = dynamic_cast<TWYVDataSet*>(Field->DataSet());
  if (FDataSet == nullptr) DatabaseErrorFmt(SNotAnEngineDataSetField, {Field->DisplayName()});
  FBuffer = FDataSet->CurrentRecordBuffer();
  // FRowValue stays null, and the reading and writing methods test it first. The mode checks below
  // are skipped too, so even a bmWrite stream is made here without an error.
  if (FBuffer == nullptr) return;
  const TDataSetState state = FDataSet->State();
  const bool markedModified = !IgnoresModifiedMark(state) && Field->Modified();
  if (Mode != bmRead && !markedModified) {
    if (Field->ReadOnly() && Field->FieldKind() != fkInternalCalc)
      DatabaseErrorFmt(SFieldCannotBeModified, {Field->DisplayName()});
    if (state != dsEdit && state != dsInsert && state != dsSetKey) DatabaseError(SNotEditing);
  }
  try {
    TWYVRowValue& value = FDataSet->FieldValue(FBuffer, FFieldNo);
    TWYVMemoryStream* data = value.GetBlobStream();
    if (data == nullptr) return;
    // Set only once the data is known to exist, which is what lets Data() dereference without a
    // test.
    FRowValue = &value;
    data->Position(0);
    if (Mode == bmWrite) {
      data->SetSize(0);
      value.SetNull(true);
      // Counts as a change even if nothing is written later, so the destructor sends
      // deFieldChange.
      FModified = true;
    }
  } catch (...) {
    // An engine abort is swallowed below and construction completes, so the stream must not keep a
    // half-prepared value.
    FRowValue = nullptr;
    RaiseComponentErrorUnlessAbort();
  }
}

TWYVBlobStream::~TWYVBlobStream() {
  // Has to come before the release test: in an edit state the mark set here keeps the loaded data,
  // and without it the changes just written would be unloaded.
  if (FModified || FCreateMode == bmWrite) FField->SetModified(true);
  if (FRowValue != nullptr && (IgnoresModifiedMark(FDataSet->State()) || !FField->Modified())) {
    try {
      FRowValue->UnloadBlobStream();
    } catch (...) {
      // Releasing only frees memory; the data stays loaded when it fails.
    }
  }
  FRowValue = nullptr;
  if (FModified) {
    try {
      FDataSet->DataEvent(deFieldChange, intptr_t(FField));
    } catch (...) {
      // No exception may leave a destructor, which is noexcept by default; it would end the
      // program.
      ApplicationHandleException();
    }
  }
}

TWYVMemoryStream& TWYVBlobStream::Data() { return *FRowValue->GetBlobStream(); }

// Callers test FRowValue first, so a bmRead stream without a value ignores a write instead of
// raising.
void TWYVBlobStream::CheckWritable() {
  if (FCreateMode == bmRead) DatabaseErrorFmt(SFieldCannotBeModified, {FField->DisplayName()});
}

int64_t TWYVBlobStream::Position() { return FRowValue == nullptr ? 0 : Data().GetPosition(); }

void TWYVBlobStream::SetPosition(int64_t Value) { Seek(Value, orBeginning); }

int64_t TWYVBlobStream::Size() { return FRowValue == nullptr ? 0 : Data().GetSize(); }

void TWYVBlobStream::SetSize(int64_t Value) {
  if (FRowValue == nullptr) return;
  CheckWritable();
  Data().SetSize(Value);
  FModified = true;
}

int64_t TWYVBlobStream::Seek(int64_t Offset, int32_t Origin) {
  if (FRowValue == nullptr) return 0;
  // Only the three known origins reach the cast to TWYVStreamOrigin.
  switch (Origin) {
    case orBeginning:
    case orCurrent:
    case orEnd: return Data().Seek(Offset, TWYVStreamOrigin(Origin));
    default: return 0;
  }
}

int32_t TWYVBlobStream::Read(void* Buffer, int32_t Count) {
  if (FRowValue == nullptr) return 0;
  return Data().Read(Buffer, Count);
}

int32_t TWYVBlobStream::Write(const void* Buffer, int32_t Count) {
  if (FRowValue == nullptr) return 0;
  CheckWritable();
  const int32_t written = Data().Write(Buffer, Count);
  FModified = true;
  return written;
}

void TWYVBlobStream::Truncate() {
  if (FRowValue == nullptr) return;
  CheckWritable();
  TWYVMemoryStream& data = Data();
  // With 10 bytes and the position at 4, the first 4 stay and the position is the new end.
  data.SetSize(data.GetPosition());
  FModified = true;
}

}  // namespace wyv
