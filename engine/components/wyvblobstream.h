// TWYVBlobStream: the stream TWYVDataSet::CreateBlobStream answers for a
// BLOB or memo field. Reads and writes go straight to the large-object data
// held by the field's value in the cursor row of the record buffer that was
// current at creation, so a record's BLOB is loaded only when a stream is
// opened on it and a change becomes part of the row the dataset posts.
//
// Creation, in order:
//   1. the dataset's current record buffer; without one the stream has no
//      value (reads and seeks answer 0, writes are ignored);
//   2. for bmWrite and bmReadWrite on a field not yet marked modified (in
//      dsFilter and dsOldValue the mark counts as not set): a read-only field
//      that is not internally calculated raises "Field '%s' cannot be
//      modified", a state other than dsEdit, dsInsert and dsSetKey raises
//      "Dataset not in edit or insert mode";
//   3. the value's data is loaded and positioned at 0; bmWrite empties it
//      and makes the value NULL at once (the stream counts as changed). An
//      engine abort there leaves the stream without a value; anything else
//      becomes an EWYVError.
// Changing through a bmRead stream (Write, Truncate, setting the size)
// raises "Field '%s' cannot be modified".
// Destruction: after a change, or for bmWrite, the field is marked modified;
// the loaded data is released unless the field is marked modified (always in
// dsFilter and dsOldValue); after a change the dataset sends deFieldChange
// (a failure there goes to the application's exception handler).
#pragma once

#include <cstdint>

#include "engine/components/framework/wyvfwdataset.h"
#include "engine/components/framework/wyvfwstream.h"

namespace wyv {

class TField;
class TWYVDataSet;
class TWYVMemoryStream;
class TWYVRowValue;

inline constexpr char16_t SNotAnEngineDataSetField[] = u"Field '%s' is not a field of the engine's dataset";

class TWYVBlobStream : public TStream {
 public:
  // Field must belong to a TWYVDataSet (else "Field '%s' is not a field of
  // the engine's dataset").
  TWYVBlobStream(TField* Field, TBlobStreamMode Mode);
  ~TWYVBlobStream() override;
  TWYVBlobStream(const TWYVBlobStream&) = delete;
  TWYVBlobStream& operator=(const TWYVBlobStream&) = delete;

  // Whether a value is reachable (see "Creation" above).
  bool HasValue() const noexcept { return FRowValue != nullptr; }
  bool Modified() const noexcept { return FModified; }
  TBlobStreamMode CreateMode() const noexcept { return FCreateMode; }

  // ---- TStream (without a value: positions and sizes 0, writes ignored) ----
  int64_t Position() override;
  // The same as Seek(Value, 0).
  void SetPosition(int64_t Value) override;
  int64_t Size() override;
  // bmRead: "Field '%s' cannot be modified".
  void SetSize(int64_t Value) override;
  // Origins 0, 1 and 2 (beginning, current, end); any other answers 0.
  int64_t Seek(int64_t Offset, int32_t Origin) override;
  int32_t Read(void* Buffer, int32_t Count) override;
  // bmRead: "Field '%s' cannot be modified".
  int32_t Write(const void* Buffer, int32_t Count) override;
  // Cuts the data at the position; bmRead: "Field '%s' cannot be modified".
  void Truncate();

 private:
  TWYVMemoryStream& Data();
  void CheckWritable();

  TField* FField;
  TWYVDataSet* FDataSet;
  TRecordBuffer FBuffer = nullptr;
  int32_t FFieldNo;
  TBlobStreamMode FCreateMode;
  bool FModified = false;
  TWYVRowValue* FRowValue = nullptr;
};

}  // namespace wyv
