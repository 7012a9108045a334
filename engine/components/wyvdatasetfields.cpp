// TWYVDataSet: field definitions, field data, bookmarks, record numbers,
// counts and the column queries.
#include <algorithm>
#include <cstring>

#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/components/framework/wyvfwerrors.h"
#include "engine/components/wyvblobstream.h"
#include "engine/components/wyvcomperror.h"
#include "engine/components/wyvdataset.h"

#include "engine/components/wyvdatasetformat.h"
#include "engine/components/wyvparamconv.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/local/storage/cursor/wyvcursor.h"
#include "engine/local/storage/cursor/wyvcursorcolumns.h"
#include "engine/local/storage/cursor/wyvcursorrow.h"
#include "engine/local/storage/rows/wyvrowvalue.h"

namespace wyv {

// Settles the cases where subtype, identity or character set changes the field type, and leaves
// the rest to DataTypeToFieldType. For example, a subGuid character column becomes ftGuid under
// csAnsi but ftWideString under csUnicode, while a subGuid bytes column is ftGuid under both.
TFieldType FieldTypeForColumn(int32_t DataType, int32_t SubType, bool Identity, int32_t CharacterSet) {
  if (CharacterSet != csAnsi && CharacterSet != csUnicode) return ftUnknown;
  // The range test relies on tcNone and tcDayTimeInterval being the lowest and highest type codes;
  // a code added outside them would come back as ftUnknown.
  if (DataType < tcNone || DataType > tcDayTimeInterval) return ftUnknown;
  const bool ansi = CharacterSet == csAnsi;
  switch (DataType) {
    case tcCharacter:
      if (SubType == subFixed) return ansi ? ftFixedChar : ftFixedWideChar;
      if (SubType == subGuid) return ansi ? ftGuid : ftWideString;
      break;
    case tcBytes:
      if (SubType == subFixed) return ftBytes;
      if (SubType == subGuid) return ftGuid;
      break;
    case tcLob:
      if (SubType == subClob) return ansi ? ftMemo : ftWideMemo;
      break;
    case tcInteger:
      if (Identity) return ftAutoInc;
      break;
    default: break;
  }
  return DataTypeToFieldType(DataType, CharacterSet);
}

// ---- Field definitions and labels ------------------------------------------------------

void TWYVDataSet::InternalInitFieldDefs() {
  // Cleared before the handle test, so a dataset without a cursor ends up with an empty list, not
  // with stale definitions.
  FieldDefs().Clear();
  if (FHandle == nullptr) return;
  const int32_t characterSet = FHandle->CharacterSet();
  Guarded([&] {
    TWYVCursorColumns& columns = FHandle->CursorColumns();
    // Definitions are added in cursor column order, in step with the rest of the class, where
    // field number n stands for cursor column n - 1.
    for (int32_t i = 0; i < columns.Count(); ++i) {
      TWYVCursorColumn& column = *columns.GetCursorColumn(i);
      TWYVColumn& source = *column.SourceColumn();
      const TFieldType type =
          FieldTypeForColumn(source.DataType(), source.SubType(), source.Identity(), characterSet);
      int32_t size = 0;
      if (type != ftUnknown) {
        // Size has two meanings here: the length for character and bytes columns, the scale for
        // decimals. A decimal with scale 4 gets size 4, and an integer column keeps 0.
        if (source.DataType() == tcCharacter || source.DataType() == tcBytes) size = source.Length();
        if (source.DataType() == tcDecimal) size = source.Scale();
      }
      TFieldDef& def = FieldDefs().Add(column.GetName(), type, size, /*Required=*/false);
      def.SetInternalCalcField(source.Computed());
      if (source.ReadOnly()) def.SetAttributes(def.Attributes() | faReadonly);
    }
  });
}

void TWYVDataSet::ApplyDisplayLabels() {
  if (!FAutoDisplayLabels || FHandle == nullptr) return;
  TWYVCursorColumns& columns = FHandle->CursorColumns();
  for (int32_t i = 0; i < FieldCount(); ++i) {
    TField& field = Fields(i);
    // Calculated fields have no cursor column behind them, and the range test keeps FieldNo - 1 a
    // valid index, since the fields may not match the open cursor.
    if (field.Calculated() || field.FieldNo() < 1 || field.FieldNo() > columns.Count()) continue;
    const std::u16string& description = columns.GetCursorColumn(field.FieldNo() - 1)->SourceColumn()->Description();
    // An empty description leaves the label the field already has. ApplyFieldOrigins has no such
    // test and overwrites the origin each time.
    if (!description.empty()) field.SetDisplayLabel(description);
  }
}

void TWYVDataSet::ApplyFieldOrigins() {
  if (FHandle == nullptr) return;
  TWYVCursorColumns& columns = FHandle->CursorColumns();
  for (int32_t i = 0; i < FieldCount(); ++i) {
    TField& field = Fields(i);
    if (field.Calculated() || field.FieldNo() < 1 || field.FieldNo() > columns.Count()) continue;
    field.SetOrigin(columns.GetCursorColumn(field.FieldNo() - 1)->SourceColumn()->Origin());
  }
}

void TWYVDataSet::AddScannedParam(std::u16string_view Name, int32_t ParamType, TParams& Params) {
  Params.CreateParam(ftUnknown, Name, ParamTypeFromEngine(ParamType));
}

// ---- Field data ----------------------------------------------------------------------------

TRecordBuffer TWYVDataSet::CurrentRecordBuffer() {
  // The state decides which record a field access means. Null stands for "no record", which
  // GetFieldData reports as no value. The emptiness test applies to the two browsing states alone;
  // editing and inserting take the active buffer as it is.
  switch (State()) {
    case dsBrowse:
    case dsBlockRead: return IsEmpty() ? nullptr : ActiveBuffer();
    case dsEdit:
    case dsInsert:
    case dsNewValue: return ActiveBuffer();
    case dsCalcFields: return CalcBuffer();
    case dsFilter: return FFilterRecordBuffer;
    case dsOldValue: return FOldRecordBuffer;
    default: return nullptr;
  }
}

// Maps a field number to its value in two steps: the number, counted from 1, selects a cursor
// column, and that column's source gives the position in the row. If cursor column 0 comes from a
// source column at position 3, field 1 reads item 3. Using FieldNo as the row index would break
// whenever the cursor's column order differs from the source's.
TWYVRowValue& TWYVDataSet::FieldValue(TRecordBuffer Buffer, int32_t FieldNo) {
  if (FHandle == nullptr) DatabaseError(SDataSetClosed);
  TWYVCursorColumns& columns = FHandle->CursorColumns();
  if (FieldNo < 1 || FieldNo > columns.Count()) DatabaseErrorFmt(SFieldNotFound, {IntegerToString(FieldNo)});
  const int32_t position = columns.GetCursorColumn(FieldNo - 1)->SourceColumn()->Position();
  return static_cast<TWYVRowValue&>(*BufferRow(Buffer).Values().Items(position));
}

bool TWYVDataSet::WritableState() const {
  switch (State()) {
    case dsEdit:
    case dsInsert:
    case dsSetKey:
    case dsCalcFields:
    case dsFilter:
    case dsNewValue:
    case dsInternalCalc: return true;
    default: return false;
  }
}

// Returns false for a null value as well as for a missing field or record. Fields numbered from 1
// are read from the cursor row; the others live in the calculated area of the record buffer.
bool TWYVDataSet::GetFieldData(TField* Field, void* Buffer) {
  if (Field == nullptr) return false;
  TRecordBuffer record = CurrentRecordBuffer();
  if (record == nullptr) return false;
  if (Field->FieldNo() >= 1) {
    bool hasValue = false;
    Guarded([&] { hasValue = FieldValue(record, Field->FieldNo()).SaveRaw(Buffer, /*VCLFormat=*/true); });
    return hasValue;
  }
  // A calculated value is one flag byte followed by DataSize() bytes of data, so a 4-byte field
  // takes 5 bytes with its data at at + 1. A zero flag means null.
  const uint8_t* at = record + WYV_RECORD_CALC_AREA_OFFSET + Field->Offset();
  if (at[0] == 0) return false;
  // A null Buffer asks just whether there is a value, so nothing is copied.
  if (Buffer != nullptr) std::memcpy(Buffer, at + 1, size_t(Field->DataSize()));
  return true;
}

bool TWYVDataSet::GetFieldData(TField* Field, std::vector<uint8_t>& Buffer) {
  // The buffer is sized and zeroed before the read, so after a false result it holds zeros, not
  // old data. For a size of 0 the raw overload gets a null pointer and just tests for a value.
  Buffer.assign(Field != nullptr ? size_t(std::max(Field->DataSize(), 0)) : 0, 0);
  return GetFieldData(Field, Buffer.empty() ? nullptr : static_cast<void*>(Buffer.data()));
}

bool TWYVDataSet::GetFieldData(int32_t FieldNo, std::vector<uint8_t>& Buffer) {
  for (int32_t i = 0; i < FieldCount(); ++i) {
    // The FieldNo > 0 test keeps a request for 0 from matching a field that has no column number.
    if (FieldNo > 0 && Fields(i).FieldNo() == FieldNo) return GetFieldData(&Fields(i), Buffer);
  }
  Buffer.clear();
  return false;
}

// Stores a value in the record that CurrentRecordBuffer picks for the state; a null Buffer means
// null. Errors leave by exception, before the change event is sent.
void TWYVDataSet::SetFieldData(TField* Field, const void* Buffer) {
  if (!WritableState()) DatabaseError(SNotEditing);
  const TDataSetState state = State();
  TRecordBuffer record = CurrentRecordBuffer();
  if (Field->Calculated()) {
    if (record != nullptr) {
      uint8_t* at = record + WYV_RECORD_CALC_AREA_OFFSET + Field->Offset();
      // Writing null clears the flag and leaves the old data bytes in place; GetFieldData stops at
      // the flag and never reads them.
      at[0] = Buffer != nullptr ? 1 : 0;
      if (Buffer != nullptr) std::memcpy(at + 1, Buffer, size_t(Field->DataSize()));
    }
  } else {
    // While calculated fields are being worked out, just those may be written; a stored field
    // would alter the record itself.
    if (state == dsCalcFields) DatabaseError(SNotEditing);
    const bool internalCalc = Field->FieldKind() == fkInternalCalc;
    // The read-only rule protects record data, so it is lifted for key and filter states.
    // Internally calculated fields are exempt too.
    if (!internalCalc && Field->ReadOnly() && state != dsSetKey && state != dsFilter)
      DatabaseErrorFmt(SFieldCannotBeModified, {Field->DisplayName()});
    if (!internalCalc || state == dsSetKey) {
      // Validation comes before the store, so an exception from it leaves the row value as it was.
      Field->Validate(Buffer);
      if (record != nullptr) {
        Guarded([&] {
          FieldValue(record, Field->FieldNo()).LoadRaw(Buffer, /*VCLFormat=*/true, Field->DataSize());
        });
      }
    }
  }
  // The event carries the field pointer as an integer. It is held back while calculating,
  // filtering or setting new values.
  if (state != dsCalcFields && state != dsFilter && state != dsNewValue) DataEvent(deFieldChange, intptr_t(Field));
}

std::unique_ptr<TStream> TWYVDataSet::CreateBlobStream(TField* Field, TBlobStreamMode Mode) {
  return std::make_unique<TWYVBlobStream>(Field, Mode);
}

void TWYVDataSet::CloseBlob(TField* Field) {
  TRecordBuffer record = CurrentRecordBuffer();
  // Calculated fields keep their data outside the cursor row, so they have no row value whose
  // stream could be unloaded.
  if (record == nullptr || Field == nullptr || Field->FieldNo() < 1) return;
  Guarded([&] { FieldValue(record, Field->FieldNo()).UnloadBlobStream(); });
}

void TWYVDataSet::SetStateFieldValue(TDataSetState State, TField* Field, const Variant& Value) {
  // Old values are a record of what was there before the edit, so they can be read but not
  // assigned.
  if (State == dsOldValue) DatabaseErrorFmt(SFieldCannotBeModified, {Field->DisplayName()});
  TDataSet::SetStateFieldValue(State, Field, Value);
}

bool TWYVDataSet::GetCurrentRecord(TRecordBuffer Buffer) {
  // The active buffer must stand for a real row: flags other than bfCurrent, such as those of an
  // inserted record, give no cursor row to fetch.
  if (IsEmpty() || GetBookmarkFlag(ActiveBuffer()) != bfCurrent) return false;
  try {
    // The cursor may stand elsewhere than the active record, so it is moved there before its
    // current row is read. Any error, including one from this move, becomes a false result.
    UpdateCursorPos();
    FHandle->GetCurrentRow(BufferRow(Buffer), /*LockIt=*/false);
    return true;
  } catch (...) {
    return false;
  }
}

// ---- Bookmarks ------------------------------------------------------------------------------

void TWYVDataSet::GetBookmarkData(TRecordBuffer Buffer, uint8_t* Data) {
  // Data must have room for BookmarkSize() bytes; no length is passed along to check against.
  std::memcpy(Data, Buffer + FBookmarkOffset, size_t(BookmarkSize()));
}

void TWYVDataSet::SetBookmarkData(TRecordBuffer Buffer, const uint8_t* Data) {
  std::memcpy(Buffer + FBookmarkOffset, Data, size_t(BookmarkSize()));
}

TBookmarkFlag TWYVDataSet::GetBookmarkFlag(TRecordBuffer Buffer) {
  return TBookmarkFlag(Buffer[FRecordInfoOffset + WYV_RECORD_INFO_FLAG]);
}

void TWYVDataSet::SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) {
  Buffer[FRecordInfoOffset + WYV_RECORD_INFO_FLAG] = uint8_t(Value);
}

bool TWYVDataSet::ValidBookmarkLength(const TBookmark& Bookmark) const {
  return int64_t(Bookmark.size()) == BookmarkSize();
}

// Decodes into one of two value sets that the dataset keeps and reuses. The reference is good
// until the next call with the same Second, which is why CompareBookmarks uses both sets. A null
// bookmark gives cleared values with row ID 0.
TWYVContainedBookmarkValues& TWYVDataSet::DecodeBookmarkInto(const uint8_t* Bookmark, bool Second) {
  TWYVContainedBookmarkValues& values = Second ? *FBookmarkValues2 : *FBookmarkValues1;
  if (Bookmark == nullptr) {
    values.Clear();
    values.SetRowID(0);
  } else {
    DecodeBookmark(*FHandle, Bookmark, values);
  }
  return values;
}

void TWYVDataSet::InternalGotoBookmark(const uint8_t* Bookmark) {
  GuardedSwallowAbort([&] { FHandle->SetToBookmark(DecodeBookmarkInto(Bookmark, /*Second=*/false)); });
}

// Empty bookmarks sort after all others and equal each other. The remaining pairs are decoded and
// compared by value, for which a cursor is needed; without one the base class compares them.
int32_t TWYVDataSet::CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2) {
  if (Bookmark1.empty() && Bookmark2.empty()) return 0;
  if (Bookmark1.empty()) return 1;
  if (Bookmark2.empty()) return -1;
  if (FHandle == nullptr) return TDataSet::CompareBookmarks(Bookmark1, Bookmark2);
  if (!ValidBookmarkLength(Bookmark1) || !ValidBookmarkLength(Bookmark2)) DatabaseError(SInvalidBookmark);
  int32_t result = 0;
  Guarded([&] {
    TWYVContainedBookmarkValues& first = DecodeBookmarkInto(Bookmark1.data(), /*Second=*/false);
    TWYVContainedBookmarkValues& second = DecodeBookmarkInto(Bookmark2.data(), /*Second=*/true);
    result = first.Compare(second, /*PartialLength=*/0, /*CaseInsensitive=*/false);
    // Rows can share the same bookmark values, so the row ID breaks the tie where the cursor's
    // bookmarks carry one: IDs 7 and 9 give -1. Comparing instead of subtracting avoids overflow.
    if (result == 0 && FHandle->BookmarkRowID()) {
      const int32_t a = first.RowID();
      const int32_t b = second.RowID();
      result = a < b ? -1 : (a > b ? 1 : 0);
    }
  });
  // Reduces whatever size of number Compare returns to -1, 0 or 1.
  return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

// The check works by going to the bookmark, so it can move the cursor. A bookmark of the wrong
// length is turned down before decoding, which would read its bytes without knowing the length.
bool TWYVDataSet::BookmarkValid(const TBookmark& Bookmark) {
  if (FHandle == nullptr || Bookmark.empty() || !ValidBookmarkLength(Bookmark)) return false;
  // Called ahead of the move, so the dataset stops relying on the old cursor position even if the
  // move fails or throws.
  CursorPosChanged();
  try {
    return FHandle->SetToBookmark(DecodeBookmarkInto(Bookmark.data(), /*Second=*/false));
  } catch (...) {
    RaiseComponentErrorUnlessAbort();
    return false;
  }
}

// ---- Record numbers, count and size ------------------------------------------------------

int32_t TWYVDataSet::GetRecordCount() {
  CheckActive();
  int32_t count = 0;
  Guarded([&] { count = FHandle->RowCount(); });
  return count;
}

// A sequence field, when set, supplies the number. Otherwise it comes from the record info in the
// buffer, which is the calculation buffer while fields are being calculated. Without a buffer the
// result is 0.
int32_t TWYVDataSet::GetRecNo() {
  CheckActive();
  if (FSequenceField != nullptr) return FSequenceField->AsInteger();
  TRecordBuffer buffer = State() == dsCalcFields ? CalcBuffer() : ActiveBuffer();
  if (buffer == nullptr) return 0;
  int32_t number = 0;
  // The record info starts at a byte offset that need not be aligned for an integer, so the number
  // is copied out and not read through a cast pointer.
  std::memcpy(&number, buffer + FRecordInfoOffset + WYV_RECORD_INFO_RECNO, 4);
  return number;
}

void TWYVDataSet::SetRecNoValue(int32_t Value) {
  CheckBrowseMode();
  // Leaving here for an unchanged number also skips the scroll events.
  if (Value == GetRecNo()) return;
  DoBeforeScroll();
  if (FSequenceField != nullptr) {
    // With a sequence field the cursor cannot find the row by its own numbering, so the move is
    // left to the OnSetSequence handler; without a handler no move is made.
    DoSetSequence(Value);
  } else {
    GuardedSwallowAbort([&] { FHandle->SetToSequenceNumber(Value); });
  }
  // The cursor moved without the dataset's record buffers, so its position is marked as changed
  // before Resync refills them.
  CursorPosChanged();
  Resync(rmCenter);
  DoAfterScroll();
}

void TWYVDataSet::DoSetSequence(int32_t Value) {
  if (OnSetSequence) OnSetSequence(this, Value);
}

void TWYVDataSet::SetSequenceField(std::u16string_view FieldName) {
  CheckActive();
  if (FSequenceField != nullptr && SameTextCaseInsensitive(FSequenceField->FieldName(), FieldName)) return;
  TField* field = FindField(FieldName);
  // GetRecNo returns this field's value as the record number, hence the integer type. The check
  // precedes the assignment, so a refused name leaves the former sequence field in force.
  if (field == nullptr || field->DataType() != ftInteger) DatabaseError(SSequenceFieldNotInteger);
  FSequenceField = field;
  // The resync is limited to the browsing states, so an edit in progress keeps its buffer.
  if (State() == dsBrowse || State() == dsBlockRead) Resync(0);
}

int32_t TWYVDataSet::GetRecordSize() { return FHandle != nullptr ? FHandle->Columns().RowsetRowSize() : 0; }

bool TWYVDataSet::GetCanModify() { return FCanModify && !ReadOnly(); }

// ---- Column queries ------------------------------------------------------------------------

TWYVColumn* TWYVDataSet::FindSourceColumn(std::u16string_view FieldName) {
  if (FHandle == nullptr) return nullptr;
  TWYVCursorColumns& columns = FHandle->CursorColumns();
  for (int32_t i = 0; i < columns.Count(); ++i) {
    TWYVCursorColumn& column = *columns.GetCursorColumn(i);
    // The name is matched against the cursor's column but the source column is returned, so a
    // renamed column is found by its new name. If two columns share a name, the first wins.
    if (SameTextCaseInsensitive(column.GetName(), FieldName)) return column.SourceColumn();
  }
  return nullptr;
}

TWYVYearMonthIntervalType TWYVDataSet::GetYearMonthIntervalTypeForField(std::u16string_view FieldName) {
  TWYVColumn* column = FindSourceColumn(FieldName);
  if (column == nullptr || column->DataType() != tcYearMonthInterval) return ymUnknown;
  switch (column->SubType()) {
    case subMonth: return ymMonth;
    case subYear: return ymYear;
    case subYearToMonth: return ymYearMonth;
    default: return ymUnknown;
  }
}

TWYVDayTimeIntervalType TWYVDataSet::GetDayTimeIntervalTypeForField(std::u16string_view FieldName) {
  TWYVColumn* column = FindSourceColumn(FieldName);
  if (column == nullptr || column->DataType() != tcDayTimeInterval) return dtUnknown;
  // The subtype is a set of unit flags, and each case names an unbroken run of units: subHour |
  // subMinute gives dtHourMinute. A set with a gap, such as subDay | subMinute, ends as dtUnknown.
  switch (column->SubType()) {
    case subDay: return dtDay;
    case subHour: return dtHour;
    case subMinute: return dtMinute;
    case subSecond: return dtSecond;
    case subMSecond: return dtMSecond;
    case subDay | subHour: return dtDayHour;
    case subDay | subHour | subMinute: return dtDayMinute;
    case subDay | subHour | subMinute | subSecond: return dtDaySecond;
    case subDay | subHour | subMinute | subSecond | subMSecond: return dtDayMSecond;
    case subHour | subMinute: return dtHourMinute;
    case subHour | subMinute | subSecond: return dtHourSecond;
    case subHour | subMinute | subSecond | subMSecond: return dtHourMSecond;
    case subMinute | subSecond: return dtMinuteSecond;
    case subMinute | subSecond | subMSecond: return dtMinuteMSecond;
    case subSecond | subMSecond: return dtSecondMSecond;
    default: return dtUnknown;
  }
}

std::u16string TWYVDataSet::GetCollationForField(std::u16string_view FieldName) {
  TWYVColumn* column = FindSourceColumn(FieldName);
  if (column == nullptr) return {};
  const bool character = column->DataType() == tcCharacter;
  const bool clob = column->DataType() == tcLob && column->SubType() == subClob;
  // Just character and subClob columns have a collation to report; other columns and unknown names
  // give an empty string.
  if (!character && !clob) return {};
  std::u16string name;
  // FHandle needs no test here: FindSourceColumn returns null without a cursor, and that case has
  // already left.
  Guarded([&] { name = FHandle->GetCollationName(column->Collation()); });
  return name;
}

}  // namespace wyv
