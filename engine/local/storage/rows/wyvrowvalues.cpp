// TWYVRowValues: the list of row values bound to one row buffer.
#include "engine/local/storage/rows/wyvrowvalues.h"

#include <algorithm>
#include <cstring>

#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/catalog/schema/wyvcolumns.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/local/storage/rows/wyvrowvalue.h"

namespace wyv {

// Keeps a list of typed values in step with one borrowed row buffer, whose bytes are the row
// itself. Binding, clearing, assigning and loading each pair a change of the buffer with Reset, so
// that values give up what they hold from the earlier row. CreateValues has to run after
// construction, and the LOB methods and the column-list Compare then use a column's Position as
// the index of its value. FValuesReset is shared by the methods that add values and by
// NoteValueChanged, and lets Reset skip its walk.
TWYVRowValues::TWYVRowValues(int32_t CharacterSetToUse, TWYVColumns& ColumnsToUse, bool CreateComputed)
    : TWYVValues(CharacterSetToUse, true), FColumns(ColumnsToUse), FCreateComputedColumns(CreateComputed) {
  FRowImageValues = true;
}

TWYVRowValues::~TWYVRowValues() = default;

// The cast is unchecked, so whatever is passed to Add or Insert must be a row value too, as
// CreateValue's results are.
TWYVRowValue* TWYVRowValues::RowValue(int32_t Index) const { return static_cast<TWYVRowValue*>(Items(Index)); }

std::unique_ptr<TWYVValue> TWYVRowValues::CreateValue(int32_t Index) {
  TWYVColumn& column = *FColumns.GetColumn(Index);
  // Without FCreateComputedColumns a computed column still gets a static value, so the list keeps
  // one entry per column and later positions do not shift.
  if (column.Computed() && FCreateComputedColumns) return std::make_unique<TWYVComputedRowValue>(*this, column);
  return std::make_unique<TWYVStaticRowValue>(*this, column);
}

void TWYVRowValues::CreateValues() {
  SetCapacity(FColumns.Count());
  for (int32_t i = 0; i < FColumns.Count(); ++i) Add(CreateValue(i));
}

void TWYVRowValues::Add(TWYVValue* Value) {
  FValuesReset = false;
  TWYVValues::Add(Value);
}

void TWYVRowValues::Insert(int32_t InsertPos, TWYVValue* Value) {
  FValuesReset = false;
  TWYVValues::Insert(InsertPos, Value);
}

void TWYVRowValues::SetBufferStream(TWYVMemoryStream* Stream) {
  // Binding the same stream again does nothing: a caller that has put another row into that buffer
  // must call Reset itself.
  if (Stream == FBufferStream) return;
  FBufferStream = Stream;
  Reset();
}

void TWYVRowValues::SetModified(bool Value) {
  if (Value) {
    for (int32_t i = 0; i < Count(); ++i) RowValue(i)->SetModified(true);
  } else {
    // Every row change clears each value's flag (and every row read
    // resets each value): the entries are read in place, each below the
    // count a row value.
    TWYVValue* const* items = FItems.data();
    // FValuesReset stays as it was, because clearing the flags does not drop loaded LOB or text
    // data, and a later Reset may still have to walk.
    for (int32_t i = 0, n = Count(); i < n; ++i) static_cast<TWYVRowValue*>(items[i])->ClearModified();
  }
  FModified = Value;
}

void TWYVRowValues::Clear() {
  if (FBufferStream != nullptr) {
    FBufferStream->Position(0);
    // Zero bytes give each stored column a not-null flag of 0, so it reads as NULL, and each LOB a
    // first block of 0, meaning no chain.
    if (FBufferStream->Size() > 0) std::memset(FBufferStream->Memory(), 0, size_t(FBufferStream->Size()));
  }
  Reset();
}

void TWYVRowValues::Assign(TWYVValues& FromValues) {
  // Every list that says it holds a row's image is a TWYVRowValues (the
  // flag is set only here), so the cast is checked without a type walk.
  if (!FromValues.RowImageValues()) {
    TWYVValues::Assign(FromValues);
    return;
  }
  auto* from = static_cast<TWYVRowValues*>(&FromValues);
  Reset();
  if (FBufferStream == nullptr || from->FBufferStream == nullptr) return;
  // Buffers of 60 and 50 bytes give 50 - 17 = 33 bytes to copy; a buffer no longer than the header
  // gives 0 or less and copies nothing. The bytes are taken as they stand, so both lists need the
  // same column layout and character set.
  const int32_t n = std::min(FBufferStream->Size(), from->FBufferStream->Size()) - RowHeaderSize;
  if (n > 0) std::memmove(FBufferStream->Memory() + RowHeaderSize, from->FBufferStream->Memory() + RowHeaderSize, size_t(n));
}

int32_t TWYVRowValues::CompareAt(int32_t Index, TWYVValue& Other, int32_t PartialLength, bool CaseInsensitive) {
  TWYVValue* own = Items(Index);
  if (own == nullptr) return 0;
  TWYVValue& mine = *own;
  // The type of this list's own value decides: for other types PartialLength and CaseInsensitive
  // are replaced by 0 and false.
  const bool text = mine.DataType() == tcCharacter || (mine.DataType() == tcLob && mine.SubType() == subClob);
  if (text) return mine.Compare(Other, PartialLength, CaseInsensitive, mine.Collation());
  return mine.Compare(Other, 0, false, 0);
}

int32_t TWYVRowValues::Compare(TWYVValues& ValuesToCompare, int32_t PartialLength, bool CaseInsensitive) {
  const int32_t n = std::min(Count(), ValuesToCompare.Count());
  for (int32_t i = 0; i < n; ++i) {
    // The index moves on in both lists, so ValuesToCompare must have an entry at a hidden column's
    // place as well.
    if (i < FColumns.Count() && FColumns.GetColumn(i)->Hidden()) continue;
    // With three values and PartialLength 4, the first two compare in full and the third with 4.
    // Values beyond the shorter list are ignored, so a list equal to the start of a longer one
    // gives 0.
    const int32_t partial = i == ValuesToCompare.Count() - 1 ? PartialLength : 0;
    TWYVValue* other = ValuesToCompare.Items(i);
    if (other == nullptr) continue;
    const int32_t r = CompareAt(i, *other, partial, CaseInsensitive);
    if (r != 0) return r;
  }
  return 0;
}

int32_t TWYVRowValues::Compare(TWYVValues& ValuesToCompare, int32_t PartialLength, bool CaseInsensitive,
                               TWYVConfigObjects& ColumnsToCompare) {
  const int32_t n = std::min(ColumnsToCompare.Count(), ValuesToCompare.Count());
  for (int32_t i = 0; i < n; ++i) {
    // Listed positions 3 and 1 compare own value 3 with the other list's value 0, then own value 1
    // with its value 1; PartialLength applies to the second pair.
    const int32_t pos = ColumnsToCompare.Objects(i)->Position();
    if (pos < 0 || pos >= Count()) continue;
    const int32_t partial = i == ColumnsToCompare.Count() - 1 ? PartialLength : 0;
    TWYVValue* other = ValuesToCompare.Items(i);
    if (other == nullptr) continue;
    const int32_t r = CompareAt(pos, *other, partial, CaseInsensitive);
    if (r != 0) return r;
  }
  return 0;
}

void TWYVRowValues::Save(TWYVMemoryStream& Stream, bool StreamModified) {
  if (FBufferStream != nullptr && FBufferStream->Size() > RowHeaderSize) {
    // No length is written, so Load needs a buffer of the same size to find the flags. A 50-byte
    // buffer with 4 values gives 33 bytes, then 4 flags.
    Stream.Write(FBufferStream->Memory() + RowHeaderSize, FBufferStream->Size() - RowHeaderSize);
  }
  if (StreamModified) {
    for (int32_t i = 0; i < Count(); ++i) Stream.WriteBoolean(RowValue(i)->Modified());
  }
}

void TWYVRowValues::Load(TWYVMemoryStream& Stream, bool StreamModified) {
  Reset();
  if (FBufferStream != nullptr && FBufferStream->Size() > RowHeaderSize) {
    const int32_t n = std::min(FBufferStream->Size() - RowHeaderSize, Stream.Available());
    Stream.Read(FBufferStream->Memory() + RowHeaderSize, n);
  }
  if (!StreamModified) return;
  for (int32_t i = 0; i < Count() && Stream.Available() > 0; ++i) {
    // Read before the column test, so that the flags after a computed or generated column still
    // meet their own values.
    const bool flag = Stream.ReadBoolean();
    TWYVColumn& column = RowValue(i)->Column();
    if (column.Computed() || column.Generated()) continue;
    RowValue(i)->SetModified(flag);
  }
}

void TWYVRowValues::LoadBlobStreams() {
  if (!FColumns.HasBlobColumns()) return;
  TWYVSelectedColumns* blobs = FColumns.BlobColumns();
  for (int32_t i = 0; i < blobs->Count(); ++i) {
    const int32_t pos = blobs->GetColumn(i)->Position();
    if (pos >= 0 && pos < Count()) RowValue(pos)->LoadBlobStream();
  }
}

void TWYVRowValues::SaveBlobStreams(int32_t RowVersion) {
  if (!FColumns.HasBlobColumns()) return;
  TWYVSelectedColumns* blobs = FColumns.BlobColumns();
  for (int32_t i = 0; i < blobs->Count(); ++i) {
    const int32_t pos = blobs->GetColumn(i)->Position();
    if (pos >= 0 && pos < Count()) RowValue(pos)->SaveBlobStream(RowVersion);
  }
}

void TWYVRowValues::UnloadBlobStreams() {
  for (int32_t i = 0; i < Count(); ++i) RowValue(i)->UnloadBlobStream();
}

void TWYVRowValues::SetBlobBlockNumbers(TWYVRowValues& NewValues) {
  if (!FColumns.HasBlobColumns()) return;
  TWYVSelectedColumns* blobs = FColumns.BlobColumns();
  for (int32_t i = 0; i < blobs->Count(); ++i) {
    const int32_t pos = blobs->GetColumn(i)->Position();
    if (pos >= 0 && pos < Count() && pos < NewValues.Count()) {
      // One position indexes both lists, so NewValues must hold its columns in the same order.
      RowValue(pos)->SetBlobBlockNumber(NewValues.RowValue(pos)->GetBlobBlockNumber());
    }
  }
}

void TWYVRowValues::ClearBlobBlockNumbers() {
  if (!FColumns.HasBlobColumns()) return;
  TWYVSelectedColumns* blobs = FColumns.BlobColumns();
  for (int32_t i = 0; i < blobs->Count(); ++i) {
    const int32_t pos = blobs->GetColumn(i)->Position();
    if (pos >= 0 && pos < Count()) RowValue(pos)->SetBlobBlockNumber(0);
  }
}

void TWYVRowValues::Reset() {
  if (!FValuesReset) {
    TWYVValue* const* items = FItems.data();
    for (int32_t i = 0, n = Count(); i < n; ++i) static_cast<TWYVRowValue*>(items[i])->ResetValue();
    // Set only after the whole walk: if a ResetValue throws, the next Reset walks again.
    FValuesReset = true;
  }
  // Outside the test because MarkModified sets FModified without touching FValuesReset.
  FModified = false;
}

}  // namespace wyv
