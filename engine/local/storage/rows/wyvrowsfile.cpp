// The rows file: row slots, the free list, identity values, row locks and
// the content verification.
#include "engine/local/storage/rows/wyvrowsfile.h"

#include <algorithm>
#include <cstring>
#include <typeinfo>

#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/catalog/schema/wyvcolumns.h"
#include "engine/foundation/values/wyvdatetime.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/files/wyvfilemgr.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/values/wyvmath.h"
#include "engine/foundation/streams/wyvsparsebitmap.h"
#include "engine/foundation/streams/wyvsparsebitmap.h"
#include "engine/foundation/values/wyvvalue.h"
#include "engine/local/storage/rows/wyvrowsfilevalues.h"
#include "engine/local/storage/tablefiles/wyvtablefileowner.h"
#include "engine/local/storage/tablefiles/wyvtablefiletable.h"

namespace wyv {

// --- TWYVRowsetRow ---------------------------------------------------------------

void TWYVRowsetRow::Assign(const TWYVTableFileBuffer& FromBuffer) {
  // A row's before-image is taken at every row change: a row of this very
  // class is copied without a cast search.
  if (typeid(FromBuffer) == typeid(TWYVRowsetRow)) {
    // Equal typeids mean the source is exactly this class, so the static cast is valid. An object
    // of a derived class fails that test and goes through the dynamic_cast further down instead.
    AssignRow(static_cast<const TWYVRowsetRow&>(FromBuffer));
    return;
  }
  // A source that is not a row still gives its base part. The four row fields here then keep the
  // values they had.
  TWYVTableFileBuffer::Assign(FromBuffer);
  if (const auto* from = dynamic_cast<const TWYVRowsetRow*>(&FromBuffer)) {
    FStatus = from->FStatus;
    FVersion = from->FVersion;
    FUpdateCounter = from->FUpdateCounter;
    FInternalCounter = from->FInternalCounter;
  }
}

void TWYVRowsetRow::AssignRow(const TWYVRowsetRow& FromRow) noexcept {
  CopyBufferFrom(FromRow);
  FStatus = FromRow.FStatus;
  FVersion = FromRow.FVersion;
  FUpdateCounter = FromRow.FUpdateCounter;
  FInternalCounter = FromRow.FInternalCounter;
}

bool TWYVRowsetRow::Compare(const TWYVTableFileBuffer& BufferToCompare) const {
  if (!TWYVTableFileBuffer::Compare(BufferToCompare)) return false;
  const auto* other = dynamic_cast<const TWYVRowsetRow*>(&BufferToCompare);
  // A buffer of another class has no row fields to compare, so equality of the base part decides
  // alone.
  if (other == nullptr) return true;
  return FStatus == other->FStatus && FVersion == other->FVersion && FUpdateCounter == other->FUpdateCounter &&
         FInternalCounter == other->FInternalCounter;
}

void TWYVRowsetRow::Save(TWYVMemoryStream& Stream) {
  // Into its own image from the start (every write of the row): the fields
  // at their offsets, the stream left as the writes below leave it.
  if (&Stream == &FBufferStream && Stream.Position() == 0 && Stream.Size() >= RowInternalCounterOffset + 4) {
    // The size test guarantees 13 + 4 = 17 bytes, so the copies below stay inside the image.
    // memcpy is used because offsets 5, 9 and 13 are not aligned for an Int32.
    uint8_t* image = Stream.Memory();
    std::memcpy(image, &FNextNumber, sizeof FNextNumber);
    image[RowStatusOffset] = FStatus;
    std::memcpy(image + RowVersionOffset, &FVersion, sizeof FVersion);
    std::memcpy(image + RowUpdateCounterOffset, &FUpdateCounter, sizeof FUpdateCounter);
    std::memcpy(image + RowInternalCounterOffset, &FInternalCounter, sizeof FInternalCounter);
    FModified = false;
    Stream.Position(RowInternalCounterOffset + 4);
    return;
  }
  TWYVTableFileBuffer::Save(Stream);
  Stream.WriteByte(FStatus);
  Stream.WriteInteger(FVersion);
  Stream.WriteInteger(FUpdateCounter);
  Stream.WriteInteger(FInternalCounter);
}

void TWYVRowsetRow::Load(TWYVMemoryStream& Stream) {
  TWYVTableFileBuffer::Load(Stream);
  FStatus = Stream.ReadByte();
  FVersion = Stream.ReadInteger();
  FUpdateCounter = Stream.ReadInteger();
  FInternalCounter = Stream.ReadInteger();
}

void TWYVRowsetRow::AssignStoredRow(int32_t Number, const uint8_t* Bytes, int32_t Size) noexcept {
  FNumber = Number;
  // The smaller of the two sizes is copied, so a long source cannot run past the image. After a
  // short source the tail of the image keeps its former bytes, and a negative size copies nothing.
  const int32_t size = std::min(Size, FBufferStream.Size());
  std::memcpy(FBufferStream.Memory(), Bytes, size_t(std::max(size, 0)));
  const uint8_t* image = FBufferStream.Memory();
  if (FBufferStream.Size() < RowInternalCounterOffset + 4) {
    // A stream too short for the header reads as the stream reads it.
    ImageReadRaw();
    LoadImage();
    return;
  }
  std::memcpy(&FNextNumber, image, sizeof FNextNumber);
  FStatus = image[RowStatusOffset];
  std::memcpy(&FVersion, image + RowVersionOffset, sizeof FVersion);
  std::memcpy(&FUpdateCounter, image + RowUpdateCounterOffset, sizeof FUpdateCounter);
  std::memcpy(&FInternalCounter, image + RowInternalCounterOffset, sizeof FInternalCounter);
  FModified = false;
  FLoadFlag = true;
  // The stream is left just behind the 17 header bytes, where reading the fields one after the
  // other would have left it.
  FBufferStream.Position(RowInternalCounterOffset + 4);
}

void TWYVRowsetRow::Initialize() {
  TWYVTableFileBuffer::Initialize();
  FVersion = 0;
  FUpdateCounter = 0;
  FInternalCounter = 0;
  // The old status decides the new one, so it must still be in place when this runs. Deleted (1)
  // becomes 4; every other value, 4 included, becomes live (0). Two calls in a row on a deleted
  // row therefore give 4 and then 0.
  FStatus = FStatus == rsDeleted ? rsReused : rsLive;
}

void TWYVRowsetRow::SetStatus(uint8_t Value) noexcept {
  if (FStatus == Value) return;
  FStatus = Value;
  FModified = true;
}

void TWYVRowsetRow::SetVersion(int32_t Value) noexcept {
  if (FVersion == Value) return;
  FVersion = Value;
  FModified = true;
}

void TWYVRowsetRow::SetUpdateCounter(int32_t Value) noexcept {
  if (FUpdateCounter == Value) return;
  FUpdateCounter = Value;
  FModified = true;
}

void TWYVRowsetRow::SetInternalCounter(int32_t Value) noexcept {
  if (FInternalCounter == Value) return;
  FInternalCounter = Value;
  FModified = true;
}

void TWYVRowsetRow::IncVersion() {
  IncrementWrapping(FVersion, 1);
  FModified = true;
}

void TWYVRowsetRow::IncUpdateCounter() {
  IncrementWrapping(FUpdateCounter, 1);
  FModified = true;
}

int32_t TWYVRowsetRow::RowID() const noexcept {
  int32_t v = 0;
  // The row ID has no field of its own but lives in the image as the first column. An image
  // shorter than 18 + 4 = 22 bytes reads as 0, which HoldsRow does not accept as an ID.
  if (FBufferStream.Size() >= RowIDOffset + 4) std::memcpy(&v, FBufferStream.Memory() + RowIDOffset, 4);
  return v;
}

void TWYVRowsetRow::SetRowID(int32_t Value) noexcept {
  if (FBufferStream.Size() < RowIDOffset + 4) return;
  uint8_t* m = const_cast<uint8_t*>(FBufferStream.Memory());
  // HoldsRow requires this flag to be 1 as well as a positive ID, so the two are written together.
  m[RowIDNotNullOffset] = 1;
  std::memcpy(m + RowIDOffset, &Value, 4);
  FModified = true;
}

// --- TWYVRowsetManager -----------------------------------------------------------

TWYVRowsetManager::TWYVRowsetManager(TWYVTableFileOwner* Owner) : TWYVTableFileManager(Owner) {
  // One zero per column as a start; InitializeHeader replaces them with the seeds and LoadHeader
  // with the stored values.
  FLastValues.assign(size_t(ColumnCount()), 0);
}

TWYVColumns* TWYVRowsetManager::Columns() const { return FTableManager->Table().TableColumns(); }

int32_t TWYVRowsetManager::ColumnCount() const {
  TWYVColumns* columns = Columns();
  return columns == nullptr ? 0 : columns->Count();
}

std::u16string TWYVRowsetManager::GetDefaultFileExtension() { return TableManager().FileExtension(tfkRows); }

void TWYVRowsetManager::RaiseFileFullError() {
  // This is the end of the row numbered FNextNumber, computed in 64 bits because the product can
  // exceed an Int32. With a header area of 16384, rows of 100 bytes and FNextNumber 5, it is 16384
  // + 500 = 16884.
  const int64_t end = int64_t(AvailableHeaderSize()) + int64_t(FNextNumber) * int64_t(BufferSize());
  // The bytes above the limit serve as row locks, so no row may be stored there. The second test
  // stops the row numbers before they overflow.
  if (end <= FTableManager->FileManager().MaximumLockedFileSize() && FNextNumber < INT32_MAX) return;
  TWYVTableFileTable& t = Table();
  const std::u16string type = t.TypeName();
  const std::u16string name = t.Name();
  RaiseError(WYV_ERR_FILE_FULL, SFileFullError, {type, name, FullFileName()});
}

int32_t TWYVRowsetManager::GetAvailableHeaderSize() {
  return Table().SystemObject() ? RowsSystemHeaderArea : RowsHeaderArea;
}

int32_t TWYVRowsetManager::GetActualHeaderSize() {
  const int32_t bytes = RowsHeaderLastValuesOffset + 4 * ColumnCount();
  // Rounds up to a multiple of 8. Three columns give 75 + 12 = 87, raised to 88; eight columns
  // give 75 + 32 = 107, raised to 112.
  return (bytes + 7) / 8 * 8;
}

void TWYVRowsetManager::InitializeHeader() {
  TWYVTableFileManager::InitializeHeader();
  FRowCount = 0;
  FLastRowID = 0;
  FLastVersion = 0;
  FStatus = 0;
  FUpdated = CurrentTimestamp(false);
  TWYVColumns* columns = Columns();
  const int32_t count = ColumnCount();
  FLastValues.assign(size_t(count), 0);
  // The seed stands as the last value used, and GetLastValue adds the column's step to it. Seed
  // 100 with step 5 makes the first draw move the last value to 105.
  for (int32_t i = 0; i < count; ++i) FLastValues[size_t(i)] = columns->GetColumn(i)->SeedValue();
}

void TWYVRowsetManager::LoadHeader() {
  TWYVTableFileManager::LoadHeader();
  TWYVMemoryStream& s = HeaderStream();
  // The fields are read in the order in which SaveHeader writes them, directly after the common
  // header that the base has just read. A change to one method needs the same change in the other
  // and in the offsets of the header.
  FRowCount = s.ReadInteger();
  FLastRowID = s.ReadInteger();
  FLastVersion = s.ReadInteger();
  FStatus = s.ReadByte();
  FUpdated = s.ReadLargeInt();
  FLastValues.assign(size_t(ColumnCount()), 0);
  // The number of values read comes from the table's present columns, not from the file, so the
  // columns must be those the header was saved with.
  for (int32_t& v : FLastValues) v = s.ReadInteger();
}

void TWYVRowsetManager::SaveHeader(bool IncrementUpdateCounter) {
  TWYVTableFileManager::SaveHeader(IncrementUpdateCounter);
  // A before-image keeps the update time as it was (reading the clock
  // for every row change would cost more than the rest of the image).
  if (!CapturingChangeImage()) FUpdated = CurrentTimestamp(false);
  TWYVMemoryStream& s = HeaderStream();
  s.WriteInteger(FRowCount);
  s.WriteInteger(FLastRowID);
  s.WriteInteger(FLastVersion);
  s.WriteByte(FStatus);
  s.WriteLargeInt(FUpdated);
  // Brings the vector to one value per column, zero for added ones, so that the bytes written
  // agree with GetActualHeaderSize.
  FLastValues.resize(size_t(ColumnCount()), 0);
  for (int32_t v : FLastValues) s.WriteInteger(v);
}

void TWYVRowsetManager::KeepChangeHeader() {
  KeepCommonHeaderFields();
  // The order in the braces must follow the members of TImageFields, since they are filled by
  // position.
  FImageFields = {FRowCount, FLastRowID, FLastVersion, FStatus, FUpdated};
  // As SaveHeader states them: one per column.
  FLastValues.resize(size_t(ColumnCount()), 0);
  FImageLastValues.assign(FLastValues.begin(), FLastValues.end());
}

void TWYVRowsetManager::PutBackChangeHeader() {
  PutBackCommonHeaderFields();
  // Needs an earlier KeepChangeHeader: until then the kept fields are zeros and the kept last
  // values are empty.
  FRowCount = FImageFields.RowCount;
  FLastRowID = FImageFields.LastRowID;
  FLastVersion = FImageFields.LastVersion;
  FStatus = FImageFields.Status;
  FUpdated = FImageFields.Updated;
  FLastValues.assign(FImageLastValues.begin(), FImageLastValues.end());
}

void TWYVRowsetManager::AssignHeader(TWYVTableFileManager& FromManager) {
  auto* from = dynamic_cast<TWYVRowsetManager*>(&FromManager);
  // A manager of another class has none of these counters, and the header here stays as it is. The
  // row count is not taken over in any case.
  if (from == nullptr) return;
  FLastRowID = from->FLastRowID;
  FLastVersion = from->FLastVersion;
  FStatus = from->FStatus;
  TWYVColumns* columns = Columns();
  TWYVColumns* oldColumns = from->Columns();
  const int32_t count = ColumnCount();
  FLastValues.resize(size_t(count), 0);
  for (int32_t i = 0; i < count; ++i) {
    TWYVColumn* c = columns->GetColumn(i);
    // Columns are matched by their former position, not by their present index. If an identity
    // column moved from position 2 to 0, its last value goes from entry 2 there to entry 0 here.
    const int32_t old = c->OldPosition();
    // No entry at the old position means there is nothing to carry over, and the value already
    // here stays.
    if (old < 0 || old >= int32_t(from->FLastValues.size())) continue;
    const bool wasIdentity = oldColumns != nullptr && old < oldColumns->Count() && oldColumns->GetColumn(old)->Identity();
    if (c->Identity() && wasIdentity && !c->AlterRestartIdentity()) FLastValues[size_t(i)] = from->FLastValues[size_t(old)];
  }
  SetModified(true);
}

std::unique_ptr<TWYVTableFileBuffer> TWYVRowsetManager::CreateBuffer() { return MakeBuffer<TWYVRowsetRow>(this); }

int64_t TWYVRowsetManager::RowObjectBytes() {
  // The image size is rounded up to a multiple of 16 before its block size is asked for: a row of
  // 100 bytes counts as 112. The lower bound of 1 covers a row size of zero.
  const size_t image = (size_t(std::max(1, GetBufferSize())) + 15) / 16 * 16;
  return int64_t(TWYVTableFileBuffer::SlabBlockSize(sizeof(TWYVRowsetRow)) + TWYVTableFileBuffer::SlabBlockSize(image) +
                 sizeof(TWYVTableFileBuffer*));
}

int32_t TWYVRowsetManager::GetMaxBufferCount() {
  // The inner maximum keeps a row size of zero from dividing by zero; the outer one keeps a usable
  // cache when rows are large or the budget is small.
  return std::max(Table().MaxRowBufferSize() / std::max(1, GetBufferSize()), RowsMinBufferCount);
}

int32_t TWYVRowsetManager::GetObjectBufferCount() {
  if (Table().Encrypted()) return GetMaxBufferCount();
  // Row objects are for the rows in hand (used, changed, just read); the
  // runs below them keep ten times the rows in the same bytes.
  return int32_t(std::max<int64_t>(Table().MaxRowBufferSize() / 8 / RowObjectBytes(), RowsMinBufferCount));
}

int64_t TWYVRowsetManager::GetRunCacheBudget() {
  if (Table().Encrypted()) return 0;
  // With a budget of 1048576 and 400 bytes per object, 327 objects take 130800 and 917776 are left
  // for runs. On a small budget the minimum of 64 objects can cost more than the whole budget, and
  // the result is then held at 0.
  return std::max<int64_t>(0, int64_t(Table().MaxRowBufferSize()) - int64_t(GetObjectBufferCount()) * RowObjectBytes());
}

int32_t TWYVRowsetManager::GetBufferSize() { return Table().RowsetRowSize(); }

void TWYVRowsetManager::Empty() {
  // Saved before the base empties the file and put back after it, so that versions go on rising
  // from where they were.
  const int32_t keep = FLastVersion;
  TWYVTableFileManager::Empty();
  FLastVersion = keep;
}

std::unique_ptr<TWYVRowsetRow> TWYVRowsetManager::CreateNewRow() {
  auto row = std::make_unique<TWYVRowsetRow>(this);
  row->Initialize();
  return row;
}

TWYVRowsetRow* TWYVRowsetManager::GetRow(int32_t RowNumber, bool ReadAhead, int32_t Direction, int32_t ReadAheadRows) {
  bool changes = false;
  return GetRow(RowNumber, ReadAhead, Direction, ReadAheadRows, changes);
}

TWYVRowsetRow* TWYVRowsetManager::GetRow(int32_t RowNumber, bool ReadAhead, int32_t Direction, int32_t ReadAheadRows,
                                         bool& FoundChanges) {
  // The cast holds because CreateBuffer makes every buffer of this manager a TWYVRowsetRow.
  return static_cast<TWYVRowsetRow*>(GetBuffer(RowNumber, ReadAhead, Direction, ReadAheadRows, FoundChanges));
}

TWYVRowsetRow* TWYVRowsetManager::GetNextFreeRow() {
  const int32_t last = LastNumber();
  // The stored head tells the two cases apart: 0 is an empty list and leads to an appended slot,
  // anything else names the deleted row to take.
  const int32_t head = StoredNextFreeNumber();
  // The buffer's name only for an error: an insert makes no string.
  if (head != 0 && (head < 1 || head > last))
    RaiseCorruptError(FormatPlaceholders(SInvalidFreeListPointer, {GetBufferName(), IntegerToString(head)}));
  bool changes = false;
  TWYVRowsetRow* row = GetRow(NextFreeNumber(), false, 0, 0, changes);
  if (row == nullptr) RaiseCorruptError(FormatPlaceholders(SCannotFindBufferRetrieval, {GetBufferName()}));
  if (head != 0) {
    // Only a deleted row may be reused: a live row on the list would be overwritten.
    if (row->Status() != rsDeleted) {
      // The row is put back before the error is raised, because the caller gets no pointer with
      // which to do it.
      PutRow(row);
      RaiseCorruptError(FormatPlaceholders(SInvalidNextFreePointer, {GetBufferName(), IntegerToString(head)}));
    }
    const int32_t link = row->NextNumber();
    // A link of 0 ends the list and is valid. A link equal to the head would make the list hand
    // out the same slot again. The test comes before the head is moved, so an error leaves the
    // list as it was.
    if (link < 0 || link > last || link == head) {
      PutRow(row);
      RaiseCorruptError(FormatPlaceholders(SInvalidFreeListPointer, {GetBufferName(), IntegerToString(link)}));
    }
    // Takes the first row off the list. With 7 -> 3 -> 0, row 7 is returned and 3 becomes the
    // head.
    SetNextFreeNumber(link);
    // A deleted row taken again is a stored row changed in place: the trim
    // keeps its object for the next change of rows in place (a DELETE's
    // rows put back, then deleted again).
    NoteFetchedForChange();
  } else {
    // An appended slot is never a reused one, whatever its buffer held.
    row->SetStatus(rsLive);
    // The trim after a batch of appended rows (a result's flush) keeps
    // their objects for the next batch's rows.
    NoteAppended();
  }
  // The write flag is read before Initialize and put back after it, so a row already queued for
  // writing is still known to be queued.
  const bool queued = row->WriteFlag();
  // Turns the deleted status of a reused slot into 4 and leaves an appended slot live. This is why
  // the appended branch sets its status before this point.
  row->Initialize();
  row->SetWriteFlag(queued);
  // Set after Initialize so that the new state of the slot counts as a change to be written. The
  // caller holds the row from here and gives it back with PutRow.
  row->SetModified(true);
  return row;
}

void TWYVRowsetManager::SetNextFreeRow(TWYVRowsetRow& FreeRow) {
  // The row must take the old head before the header points to the row; in the other order it
  // would link to itself. With head 7, freeing row 3 gives 3 -> 7 and head 3. The status is not
  // set here: the caller must make it deleted, or GetNextFreeRow will refuse the row.
  FreeRow.SetNextNumber(StoredNextFreeNumber());
  SetNextFreeNumber(FreeRow.Number());
}

// Draws a new ID by raising the counter, so each call changes state. LastRowID() is the plain
// read.
int32_t TWYVRowsetManager::GetLastRowID() { return IncrementWrapping(FLastRowID, 1); }

int32_t TWYVRowsetManager::GetLastVersion() { return IncrementWrapping(FLastVersion, 1); }

int32_t TWYVRowsetManager::GetLastValue(int32_t Index) {
  TWYVColumns* columns = Columns();
  const int32_t step = columns == nullptr ? 1 : columns->GetColumn(Index)->IncrementValue();
  // at() throws for an index beyond the stored values. Without columns the step is 1.
  return IncrementWrapping(FLastValues.at(size_t(Index)), step);
}

void TWYVRowsetManager::SetLastValue(int32_t Index, int32_t Value) {
  // Stores the value as given, even one lower than before, unlike UpdateLastValues, which only
  // raises.
  FLastValues.at(size_t(Index)) = Value;
  SetModified(true);
}

void TWYVRowsetManager::UpdateLastValues(TWYVRowsetRowValues& Values) {
  TWYVColumns* columns = Columns();
  // The identity columns' selection (AssignIdentityValues reads the same).
  if (columns == nullptr || !columns->HasIdentityColumns()) return;
  // The smallest of the three counts, so that the index is valid in the columns, the row's values
  // and the last values alike.
  const int32_t count = std::min({columns->Count(), Values.Count(), int32_t(FLastValues.size())});
  for (int32_t i = 0; i < count; ++i) {
    if (!columns->GetColumn(i)->Identity()) continue;
    TWYVValue* v = Values.Items(i);
    if (v->Null()) continue;
    const int32_t value = v->AsInteger();
    // With a last value of 10, a row holding 7 changes nothing and a row holding 15 makes it 15.
    if (value > FLastValues[size_t(i)]) {
      FLastValues[size_t(i)] = value;
      SetModified(true);
    }
  }
}

bool TWYVRowsetManager::LockRow(int32_t RowNumber) {
  TWYVFileStream* s = FileStream();
  if (s == nullptr) return false;
  // The last argument chooses between locking (true) and unlocking (false). Without an open file
  // stream the answer is false.
  return s->LockRegion(FTableManager->FileManager().MaximumLockedFileSize() + RowNumber, 1, true);
}

bool TWYVRowsetManager::UnlockRow(int32_t RowNumber) {
  TWYVFileStream* s = FileStream();
  if (s == nullptr) return false;
  return s->LockRegion(FTableManager->FileManager().MaximumLockedFileSize() + RowNumber, 1, false);
}

bool TWYVRowsetManager::LockRowRange(int32_t First, int32_t Last) {
  TWYVFileStream* s = FileStream();
  if (s == nullptr || First < 1 || Last < First) return false;
  // Covers the same bytes as LockRow would for each row: rows 5 to 9 are five bytes starting at
  // the limit + 5. An empty or reversed range is refused above.
  return s->LockRegion(FTableManager->FileManager().MaximumLockedFileSize() + First, int64_t(Last) - First + 1, true);
}

bool TWYVRowsetManager::UnlockRowRange(int32_t First, int32_t Last) {
  TWYVFileStream* s = FileStream();
  if (s == nullptr || First < 1 || Last < First) return false;
  return s->LockRegion(FTableManager->FileManager().MaximumLockedFileSize() + First, int64_t(Last) - First + 1, false);
}

void TWYVRowsetManager::SetRowCount(int32_t Value) noexcept {
  // An unchanged value returns early so that the header is not marked modified for nothing; the
  // three setters below do the same.
  if (FRowCount == Value) return;
  FRowCount = Value;
  SetModified(true);
}

void TWYVRowsetManager::SetLastRowID(int32_t Value) noexcept {
  if (FLastRowID == Value) return;
  FLastRowID = Value;
  SetModified(true);
}

void TWYVRowsetManager::SetLastVersion(int32_t Value) noexcept {
  if (FLastVersion == Value) return;
  FLastVersion = Value;
  SetModified(true);
}

void TWYVRowsetManager::SetStatus(uint8_t Value) noexcept {
  if (FStatus == Value) return;
  FStatus = Value;
  SetModified(true);
}

// --- Verification -----------------------------------------------------------------

bool TWYVRowsetManager::HoldsRow(TWYVRowsetRow& Row) {
  // Status 4 fails here too, so a slot just taken from the free list does not yet count as a row.
  if (Row.Status() != rsLive) return false;
  TWYVMemoryStream& image = Row.BufferStream();
  if (image.Size() < RowIDOffset + 4) return false;
  return image.Memory()[RowIDNotNullOffset] == 1 && Row.RowID() > 0;
}

// Walks the free list, then every slot, then compares the header's counters with what the slots
// showed. False means that a row could not be fetched or that the progress check stopped the run;
// errors found are told through FoundErrors, and the result can still be true. With Repair a
// broken list is dropped in the first pass and built anew in the second.
bool TWYVRowsetManager::VerifyContents(bool& FoundErrors, bool Repair) {
  TWYVTableFileOwner& owner = TableManager();
  const std::u16string name = GetBufferName();
  const int32_t last = VerifiedLastNumber();
  const int32_t readAhead = std::max(1, MaxReadAheadBuffers());
  auto finding = [&](const std::u16string& Msg) {
    FoundErrors = true;
    RaiseVerifyError(Msg, nullptr, Repair);
    // The last pass assigns the header fields directly, past their setters, so this is what marks
    // the header as changed.
    if (Repair) SetModified(true);
  };
  TableManager().ReportVerification(u"Verifying rows (structure-only)");
  bool changes = false;
  // 1. The free list, cut at the first bad link.
  bool listCut = false;
  {
    // Only the rows the list really passes are remembered: a damaged header
    // may claim far more rows than the walk can ever read.
    TWYVSparseBitmap visited;
    int32_t number = StoredNextFreeNumber();
    // Both 0 and last + 1 end the walk; the link test below lets both through.
    while (number >= 1 && number <= last) {
      // The row is marked before its link is tested, so a row linking to itself is caught too. For
      // 3 -> 5 -> 3, the link of row 5 finds 3 already marked.
      visited.SetBit(number);
      TWYVRowsetRow* row = GetRow(number, true, 1, readAhead, changes);
      if (row == nullptr) return false;
      const int32_t next = row->NextNumber();
      bool bad = false;
      if (row->Status() != rsDeleted) {
        finding(FormatPlaceholders(SInvalidNextFreePointer, {name, IntegerToString(number)}));
        bad = true;
      } else if (next < 0 || next > last + 1) {
        finding(FormatPlaceholders(SInvalidNextFreePointer, {name, IntegerToString(next)}));
        bad = true;
      } else if (next >= 1 && next <= last && visited.BitSet(next)) {
        finding(FormatPlaceholders(SRecursiveRowNextPointer, {name, IntegerToString(next)}));
        bad = true;
      }
      if (bad) {
        listCut = true;
        if (Repair) {
          row->SetNextNumber(0);
          // The whole list is given up, not just its tail. The second pass pushes every deleted
          // row again, and starting from an empty list keeps a row from being on it twice.
          SetNextFreeNumber(0);
        }
        PutRow(row);
        break;
      }
      PutRow(row);
      if (!owner.CheckProgressInterval(0)) return false;
      number = next;
    }
  }
  // 2. Every row.
  TWYVSparseBitmap ids;
  int32_t highestID = 0;
  int32_t highestVersion = 0;
  int32_t live = 0;
  TWYVColumns* columns = Columns();
  const int32_t columnCount = std::min(ColumnCount(), int32_t(FLastValues.size()));
  // INT32_MIN stands for a column in which no value was seen; the header check skips such columns.
  std::vector<int32_t> highestValue(size_t(columnCount), INT32_MIN);
  std::unique_ptr<TWYVRowsetRowValues> values;
  if (columns != nullptr) values = std::make_unique<TWYVRowsetRowValues>(*this, *columns);
  bool result = true;
  for (int32_t number = 1; number <= last; ++number) {
    TWYVRowsetRow* row = GetRow(number, true, 1, readAhead, changes);
    if (row == nullptr) return false;
    try {
      const std::u16string numberText = IntegerToString(number);
      // A slot is a row only with a live status and a row ID (every row
      // gets one when it is inserted): anything else is freed, never made
      // a row of.
      const bool holdsRow = HoldsRow(*row);
      if (row->Status() != rsLive && row->Status() != rsDeleted) {
        finding(FormatPlaceholders(SInvalidRowStatus, {name, numberText, IntegerToString(row->Status())}));
      } else {
        if (row->Status() == rsLive && !holdsRow)
          finding(FormatPlaceholders(SInvalidRowID, {name, numberText, IntegerToString(row->RowID())}));
        // Deleted rows count here as well, since their versions were handed out too. Slots with an
        // invalid status are left out.
        highestVersion = std::max(highestVersion, row->Version());
      }
      if (holdsRow) {
        if (row->NextNumber() != 0) {
          finding(FormatPlaceholders(SInvalidRowNextPointer, {name, IntegerToString(row->NextNumber())}));
          if (Repair) row->SetNextNumber(0);
        }
        if (row->Version() < 0) {
          finding(FormatPlaceholders(SInvalidRowVersion, {name, numberText, IntegerToString(row->Version())}));
          if (Repair) row->SetVersion(GetLastVersion());
        }
        if (row->UpdateCounter() < 0) {
          finding(FormatPlaceholders(SInvalidRowUpdateCounter, {name, numberText, IntegerToString(row->UpdateCounter())}));
          if (Repair) row->SetUpdateCounter(1);
        }
        const int32_t id = row->RowID();
        // The first slot with an ID keeps it; a later slot with the same ID is the one reported
        // and, with Repair, given a new one.
        if (ids.BitSet(id)) {
          finding(FormatPlaceholders(SInvalidRowID, {name, numberText, IntegerToString(id)}));
          if (Repair) {
            row->SetRowID(GetLastRowID());
            row->SetModified(true);
          }
        }
        // The ID is read again because the repair above may have just replaced it.
        if (row->RowID() > 0) ids.SetBit(row->RowID());
        highestID = std::max(highestID, row->RowID());
        if (values != nullptr) {
          values->SetRow(row);
          for (int32_t i = 0; i < columnCount && i < values->Count(); ++i) {
            if (!columns->GetColumn(i)->Identity()) continue;
            TWYVValue* v = values->Items(i);
            if (!v->Null()) highestValue[size_t(i)] = std::max(highestValue[size_t(i)], v->AsInteger());
          }
          // The values are detached before the row goes back to the cache, so they do not keep
          // pointing at a row no longer held.
          values->SetRow(nullptr);
        }
        ++live;
      } else if (row->Status() != rsDeleted) {
        if (Repair) {
          // The slot is live without an ID or has an unknown status. It must become deleted to be
          // on the free list, because GetNextFreeRow accepts no other status.
          row->SetStatus(rsDeleted);
          row->IncUpdateCounter();
          SetNextFreeRow(*row);
        }
      } else if (listCut && Repair) {
        // Deleted rows are pushed only after the list was cut; on an intact list they would be
        // entered twice. Each push goes to the front, so deleted rows 2, 5 and 9 end as 9 -> 5 ->
        // 2 -> 0.
        SetNextFreeRow(*row);
      }
    } catch (...) {
      // An error takes the same way out as a normal pass: the values are detached, then the row is
      // put back, then the error goes on to the caller.
      if (values != nullptr) values->SetRow(nullptr);
      PutRow(row);
      throw;
    }
    PutRow(row);
    // The product is formed in 64 bits, as row numbers above 21474836 times 100 would overflow an
    // Int32. The divisor is at least 1 inside the loop.
    result = owner.CheckProgressInterval(int32_t(int64_t(number) * 100 / last));
    if (!result) return false;
  }
  // 3. The header's counters.
  if (FRowCount != live) {
    finding(FormatPlaceholders(SInvalidRowCount, {name, IntegerToString(FRowCount)}));
    if (Repair) FRowCount = live;
  }
  // Only a counter that is too low is an error, as it could hand out an ID already in use. A
  // higher one is normal: with IDs up to 40 left after deletes, a last ID of 50 is accepted.
  if (FLastRowID < highestID) {
    finding(FormatPlaceholders(SInvalidLastRowID, {name, IntegerToString(FLastRowID)}));
    if (Repair) FLastRowID = highestID;
  }
  if (FLastVersion < highestVersion) {
    finding(FormatPlaceholders(SInvalidLastRowVersion, {name, IntegerToString(FLastVersion)}));
    if (Repair) FLastVersion = highestVersion;
  }
  for (int32_t i = 0; i < columnCount; ++i) {
    // As with the row ID, a last value above the highest one stored is accepted, since rows with
    // higher values may have been deleted.
    if (highestValue[size_t(i)] == INT32_MIN || FLastValues[size_t(i)] >= highestValue[size_t(i)]) continue;
    finding(FormatPlaceholders(SInvalidLastIdentity, {name, IntegerToString(FLastValues[size_t(i)])}));
    if (Repair) FLastValues[size_t(i)] = highestValue[size_t(i)];
  }
  return result;
}

}  // namespace wyv
