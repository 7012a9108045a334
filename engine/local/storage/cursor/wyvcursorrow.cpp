// TWYVCursorRow: a cursor's row buffer with its values, bookmark and key
// values, and its stream form.
#include "engine/local/storage/cursor/wyvcursorrow.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/catalog/schema/wyvcolumns.h"
#include "engine/catalog/schema/wyvindex.h"
#include "engine/foundation/values/wyvcontainedvalue.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/streams/wyvstreamdata.h"
#include "engine/foundation/values/wyvvalue.h"
#include "engine/local/storage/cursor/wyvcursor.h"
#include "engine/local/storage/cursor/wyvcursorindexes.h"
#include "engine/local/storage/cursor/wyvcursorrowformat.h"
#include "engine/local/storage/index/wyvindexkeydef.h"
#include "engine/local/storage/rows/wyvrowvalue.h"

namespace wyv {

// ---- TWYVCursorRowValues ----------------------------------------------------------

TWYVCursorRowValues::TWYVCursorRowValues(TWYVCursorRow& OwnerRow, TWYVColumns& ColumnsToUse, bool CreateComputed)
    : TWYVRowValues(OwnerRow.Cursor().CharacterSet(), ColumnsToUse, CreateComputed), FCursorRow(OwnerRow) {
  CreateValues();
  // The row's buffer stream must already exist here; TWYVCursorRow creates it in its initializer
  // list, before it makes its values.
  SetBufferStream(&OwnerRow.BufferStream());
}

// Reads use the version held in the row, so the row's header must be filled in before a BLOB is
// read. Writes take the version from the caller instead.
void TWYVCursorRowValues::ReadBlobStream(int32_t BlockNumber, TWYVMemoryStream& Stream, bool Decompress) {
  FCursorRow.Cursor().ReadBlobStream(FCursorRow.Version(), BlockNumber, Stream, Decompress);
}

void TWYVCursorRowValues::WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, int32_t& StoredSize,
                                          int32_t Compression, TWYVMemoryStream& Stream) {
  FCursorRow.Cursor().WriteBlobStream(RowVersion, BlockNumber, StoredSize, Compression, Stream);
}

void TWYVCursorRowValues::EvaluateComputedColumn(TWYVComputedColumnExpr* Tokens, TWYVValue& ResultValue) {
  FCursorRow.Cursor().EvaluateComputedColumn(Tokens, *this, ResultValue);
}

// ---- Key values -----------------------------------------------------------------

namespace {

// Column Index of the cursor's active index; null without an active index
// or outside its columns.
TWYVIndexColumn* ActiveIndexColumn(TWYVCursor& Cursor, int32_t Index) {
  TWYVIndex* index = Cursor.ActiveIndexDef();
  if (index == nullptr || Index < 0 || Index >= index->IndexColumns()->Count()) return nullptr;
  return index->IndexColumns()->GetIndexColumn(Index);
}

// The active index is asked on each call and nothing is stored, so key values follow a change of
// active index at once. Without a matching index column the collation is 0 and the order
// ascending.
int32_t ActiveIndexCollation(TWYVCursor& Cursor, int32_t Index) {
  TWYVIndexColumn* column = ActiveIndexColumn(Cursor, Index);
  return column != nullptr ? column->Collation() : 0;
}

bool ActiveIndexDescending(TWYVCursor& Cursor, int32_t Index) {
  TWYVIndexColumn* column = ActiveIndexColumn(Cursor, Index);
  return column != nullptr && column->Descending();
}

}  // namespace

TWYVCursorKeyValues::TWYVCursorKeyValues(TWYVCursorRow& OwnerRow)
    : TWYVKeyValues(OwnerRow.Cursor().CharacterSet()), FCursorRow(OwnerRow) {}

int32_t TWYVCursorKeyValues::GetColumnCollation(int32_t Index) {
  return ActiveIndexCollation(FCursorRow.Cursor(), Index);
}

bool TWYVCursorKeyValues::GetColumnDescending(int32_t Index) {
  return ActiveIndexDescending(FCursorRow.Cursor(), Index);
}

// The row ID is taken from the value at position 0, so the row layout must keep that column first.
// A row without values answers 0, like an index type not listed here.
int32_t TWYVCursorKeyValues::GetRowID() {
  TWYVIndex* index = FCursorRow.Cursor().ActiveIndexDef();
  if (index == nullptr) return 0;
  const int32_t type = index->IndexType();
  if (type != itPlain && type != itForeignKey && type != itUnique) return 0;
  TWYVCursorRowValues& values = FCursorRow.Values();
  if (values.Count() == 0) return 0;
  return values.Items(0)->GetIntegerValue();
}

TWYVContainedCursorKeyValues::TWYVContainedCursorKeyValues(TWYVCursor& OwnerCursor)
    : TWYVKeyValues(OwnerCursor.CharacterSet()), FCursor(OwnerCursor) {
  // A virtual call from a base constructor cannot reach this class's GetDefaultOwnsValues, so
  // ownership is set by hand before the first value is added.
  FOwnsValues = true;
  TWYVIndex* index = OwnerCursor.ActiveIndexDef();
  if (index == nullptr) return;
  TWYVIndexColumns& columns = *index->IndexColumns();
  for (int32_t i = 0; i < columns.Count(); ++i) {
    TWYVIndexColumn& column = *columns.GetIndexColumn(i);
    // The source column is dereferenced without a null test, so each index column must resolve by
    // the time this list is made.
    TWYVColumn& source = *column.GetSourceColumn();
    auto value = std::make_unique<TWYVContainedValue>(OwnerCursor.CharacterSet());
    value->SetDataType(source.DataType());
    value->SetSubType(source.SubType());
    value->SetLength(source.Length());
    value->SetScale(source.Scale());
    // The collation comes from the index column, not the source column as the other attributes do,
    // because keys are compared in the order of the index.
    value->SetCollation(column.Collation());
    value->SetNullFlag(true);
    Add(std::move(value));
  }
}

int32_t TWYVContainedCursorKeyValues::GetColumnCollation(int32_t Index) { return ActiveIndexCollation(FCursor, Index); }

bool TWYVContainedCursorKeyValues::GetColumnDescending(int32_t Index) { return ActiveIndexDescending(FCursor, Index); }

// Values 5, NULL and Smith give "5,,Smith". NULL and an empty string look the same, so the text
// suits messages but cannot be turned back into keys.
std::u16string KeyValuesToText(TWYVKeyValues& Values) {
  std::u16string text;
  for (int32_t i = 0; i < Values.Count(); ++i) {
    if (i > 0) text += u',';
    TWYVValue* value = Values.Items(i);
    if (value != nullptr && !value->Null()) text += value->AsString();
  }
  return text;
}

// ---- TWYVCursorRow --------------------------------------------------------------

TWYVCursorRow::TWYVCursorRow(TWYVCursor& Owner, bool CreateComputedColumns)
    : FCursor(Owner), FBufferStream(std::make_unique<TWYVMemoryStream>(Owner.CharacterSet())) {
  // The buffer is never smaller than the row header, even if the columns report a smaller row
  // size.
  const int32_t size = std::max(Owner.Columns().RowsetRowSize(), RowHeaderSize);
  FBufferStream->SetSize(size);
  std::memset(FBufferStream->Memory(), 0, size_t(size));
  // The values come before the bookmark, because ResetBookmarkValues fills the bookmark with
  // references to them.
  FValues = std::make_unique<TWYVCursorRowValues>(*this, Owner.Columns(), CreateComputedColumns);
  FBookmarkValues = std::make_unique<TWYVBookmarkValues>(*this);
  ResetBookmarkValues();
  FKeyValues = std::make_unique<TWYVCursorKeyValues>(*this);
}

TWYVCursorRow::~TWYVCursorRow() {
  // The key lists refer to the values: they go first.
  FKeyValues.reset();
  FBookmarkValues.reset();
  FValues.reset();
}

void TWYVCursorRow::operator delete(TWYVCursorRow* Row, std::destroying_delete_t) noexcept {
  if (Row == nullptr) return;
  // A destroying delete runs before any destructor, so the row is still whole when it is offered
  // back. If the cursor takes it, the return must come before the destructor call, since the
  // object lives on.
  if (TWYVCursor* lender = Row->FLender; lender != nullptr && lender->TakeBackRow(*Row)) return;
  // The block starts where the most derived object does.
  void* block = dynamic_cast<void*>(Row);
  // The operator must call the destructor itself. The block address is worked out before this, as
  // dynamic_cast needs a living object.
  Row->~TWYVCursorRow();
  ::operator delete(block);
}

// The resize comes before the values are cleared, so that clearing covers the buffer at its new
// size. FLender is left alone: a renewed row still goes back to the same cursor.
void TWYVCursorRow::Renew() {
  const int32_t size = std::max(FCursor.Columns().RowsetRowSize(), RowHeaderSize);
  FBufferStream->SetSize(size);
  FNumber = 0;
  FStatus = 0;
  FVersion = 0;
  FUpdateCounter = 0;
  FInternalCounter = 0;
  FValues->SetRaiseTruncationErrors(true);
  // Zeroes the whole buffer, then resets the values.
  FValues->Clear();
  FKeyValues->DeleteAll();
  ResetBookmarkValues();
}

// Call this again whenever the cursor's bookmark columns change. The order is that of the bookmark
// columns: sources at positions 3 and 1 give Items(3), then Items(1). A position outside the row's
// values is skipped, so the bookmark can be shorter than the column list.
void TWYVCursorRow::ResetBookmarkValues() {
  FBookmarkValues->DeleteAll();
  TWYVBookmarkColumns& columns = FCursor.BookmarkColumns();
  for (int32_t i = 0; i < columns.Count(); ++i) {
    const int32_t pos = columns.GetIndexColumn(i)->GetSourceColumn()->Position();
    if (pos >= 0 && pos < FValues->Count()) FBookmarkValues->Add(FValues->Items(pos));
  }
}

// The bookmark, the key values and the lender are not copied; they belong to this row and its
// cursor.
void TWYVCursorRow::Assign(TWYVCursorRow& FromRow) {
  FNumber = FromRow.FNumber;
  FStatus = FromRow.FStatus;
  FVersion = FromRow.FVersion;
  FUpdateCounter = FromRow.FUpdateCounter;
  FInternalCounter = FromRow.FInternalCounter;
  FValues->Assign(*FromRow.FValues);
}

// The cheap header fields are tested first, so the values are compared only when all five agree.
bool TWYVCursorRow::Compare(TWYVCursorRow& RowToCompare) {
  return FNumber == RowToCompare.FNumber && FStatus == RowToCompare.FStatus && FVersion == RowToCompare.FVersion &&
         FUpdateCounter == RowToCompare.FUpdateCounter && FInternalCounter == RowToCompare.FInternalCounter &&
         FValues->Compare(*RowToCompare.FValues, 0, false) == 0;
}

void TWYVCursorRow::Initialize() {
  for (int32_t i = 0; i < FValues->Count(); ++i) FValues->Items(i)->InitializeNull();
}

void TWYVCursorRow::Initialize(uint64_t Kept) {
  // In ascending order, as Initialize(): the first 64 values by the bits
  // Kept leaves clear, the rest all.
  const int32_t count = FValues->Count();
  // With 5 values and Kept 00101 in binary, the mask 11111 leaves 11010, so positions 1, 3 and 4
  // are reset. Shifting a 64-bit number by 64 is undefined, hence the separate case for 64 values
  // or more.
  uint64_t reset = count >= 64 ? ~Kept : ~Kept & ((uint64_t(1) << count) - 1);
  // Each round handles the lowest set bit and then clears it: 11010 gives position 1, then 11000
  // gives 3, then 10000 gives 4.
  for (; reset != 0; reset &= reset - 1) FValues->Items(std::countr_zero(reset))->InitializeNull();
  for (int32_t i = 64; i < count; ++i) FValues->Items(i)->InitializeNull();
}

void TWYVCursorRow::Save(TWYVMemoryStream& Stream) { Save(Stream, /*StreamModified=*/false, /*StreamBlobs=*/false); }

void TWYVCursorRow::Load(TWYVMemoryStream& Stream) { Load(Stream, /*StreamModified=*/false, /*StreamBlobs=*/false); }

// The stream carries no mark of the two flags, so Load must be called with the same ones. The
// field order must match Load as well.
void TWYVCursorRow::Save(TWYVMemoryStream& Stream, bool StreamModified, bool StreamBlobs) {
  Stream.WriteInteger(FNumber);
  Stream.WriteByte(FStatus);
  Stream.WriteInteger(FVersion);
  Stream.WriteInteger(FUpdateCounter);
  Stream.WriteInteger(FInternalCounter);
  FValues->Save(Stream, StreamModified);
  if (!StreamBlobs) return;
  // Positions are collected first because the count is written ahead of the entries.
  std::vector<int32_t> modified;
  TWYVColumns& columns = FValues->Columns();
  if (columns.HasBlobColumns()) {
    TWYVSelectedColumns* blobs = columns.BlobColumns();
    for (int32_t i = 0; i < blobs->Count(); ++i) {
      const int32_t pos = blobs->GetColumn(i)->Position();
      if (pos >= 0 && pos < FValues->Count() && FValues->RowValue(pos)->Modified()) modified.push_back(pos);
    }
  }
  // The count is written even when it is 0, since Load expects it whenever BLOBs are streamed.
  Stream.WriteInteger(int32_t(modified.size()));
  for (const int32_t pos : modified) {
    TWYVMemoryStream* blob = FValues->Items(pos)->GetBlobStream();
    // A modified BLOB without a stream still gets an entry, with size 0, so the change reaches the
    // reader. A 3-byte BLOB at position 4 is written as 4, 3 and then its 3 bytes.
    const int32_t size = blob == nullptr ? 0 : blob->Size();
    Stream.WriteInteger(pos);
    Stream.WriteInteger(size);
    if (size > 0) Stream.Write(blob->Memory(), size);
  }
}

namespace {

[[noreturn]] void BadRow(std::u16string_view Detail) { RaiseInvalidStreamData(u"cursor row", Detail); }

}  // namespace

void TWYVCursorRow::Load(TWYVMemoryStream& Stream, bool StreamModified, bool StreamBlobs) {
  if (Stream.Available() < CursorRowHeaderSize) BadRow(u"row header cut short");
  // From here on the row is overwritten as the stream is read, so a later error leaves it partly
  // loaded.
  FNumber = Stream.ReadInteger();
  FStatus = Stream.ReadByte();
  FVersion = Stream.ReadInteger();
  FUpdateCounter = Stream.ReadInteger();
  FInternalCounter = Stream.ReadInteger();
  FValues->Load(Stream, StreamModified);
  if (!StreamBlobs) return;
  if (Stream.Available() < 4) BadRow(u"BLOB count cut short");
  const int32_t n = Stream.ReadInteger();
  TWYVColumns& columns = FValues->Columns();
  TWYVSelectedColumns* blobs = columns.HasBlobColumns() ? columns.BlobColumns() : nullptr;
  const int32_t blobCount = blobs == nullptr ? 0 : blobs->Count();
  // Each BLOB column can appear at most once, so the number of BLOB columns is the upper limit for
  // the count.
  if (n < 0 || n > blobCount) BadRow(u"BLOB count " + IntegerToString(n));
  if (int64_t(n) * CursorRowBlobEntrySize > Stream.Available()) BadRow(u"BLOB entries cut short");
  std::vector<bool> seen(size_t(FValues->Count()), false);
  for (int32_t e = 0; e < n; ++e) {
    // The check before the loop covers only the fixed part of the entries. BLOB data read in
    // earlier rounds uses up the stream too, so each entry is checked again.
    if (Stream.Available() < CursorRowBlobEntrySize) BadRow(u"BLOB entry cut short");
    const int32_t pos = Stream.ReadInteger();
    const int32_t size = Stream.ReadInteger();
    bool isBlob = false;
    for (int32_t i = 0; i < blobCount && !isBlob; ++i) isBlob = blobs->GetColumn(i)->Position() == pos;
    // The range test comes before the lookup in seen, which keeps the index valid; seen itself
    // rejects a position sent twice.
    if (!isBlob || pos < 0 || pos >= FValues->Count() || seen[size_t(pos)]) {
      BadRow(u"BLOB column position " + IntegerToString(pos));
    }
    seen[size_t(pos)] = true;
    // The size is checked against what is left in the stream before the BLOB is resized, so a bad
    // size cannot cause a large allocation.
    if (size < 0 || size > Stream.Available()) BadRow(u"BLOB size " + IntegerToString(size));
    auto* value = dynamic_cast<TWYVStaticRowValue*>(FValues->RowValue(pos));
    if (value == nullptr || value->RawBlobStream() == nullptr) BadRow(u"BLOB column position " + IntegerToString(pos));
    TWYVStaticRowValueBlobMemoryStream& blob = *value->RawBlobStream();
    // The loading flag is on only while the buffer is filled. The catch block turns it off before
    // passing the error on, so a failed resize or read does not leave it set.
    blob.SetLoading(true);
    try {
      blob.SetSize(0);
      blob.SetSize(size);
      Stream.Read(blob.Memory(), size);
    } catch (...) {
      blob.SetLoading(false);
      throw;
    }
    blob.SetLoading(false);
    // The stream is rewound so that the next reader starts at the first byte. The value is marked
    // as loaded last, after the whole BLOB has been read.
    blob.Position(0);
    value->SetBlobStreamLoaded(true);
  }
}

}  // namespace wyv
