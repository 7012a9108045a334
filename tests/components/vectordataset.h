// A dataset over a vector of rows, for the tests of the framework's dataset
// base: no engine, a cursor that is an index between two cracks (-1 before
// the first row, Count after the last), and record buffers laid out as
//   0  Int32 row id (the bookmark)     4  bookmark flag byte
//   8  the calculated-field area (CalcFieldsSize bytes)
//   then per column: a flag byte (1 = has a value) and the column's data in
//   the field buffer format.
// A range (one column equal to one value) narrows the visible rows; a master
// link sets it from a master dataset's field.
#pragma once

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/components/framework/wyvfwdatalink.h"
#include "engine/components/framework/wyvfwdataset.h"
#include "engine/components/framework/wyvfwerrors.h"
#include "engine/components/framework/wyvfwfields.h"
#include "engine/foundation/text/wyvstring.h"

namespace wyv::fwtest {

// Describes one column. Its place in the list matters: field number n belongs to column n - 1.
struct TColumn {
  std::u16string Name;
  TFieldType Type = ftInteger;
  int32_t Size = 0;
  bool ReadOnly = false;
};

// Id is the row's lasting identity and serves as its bookmark, while its index in the list shifts
// with inserts and deletes. Values needs one entry per column, in column order.
struct TRow {
  int32_t Id = 0;
  std::vector<Variant> Values;
};

// Positions go through two levels: FPos is an index into FVisible, and FVisible holds indexes into
// FRows. Whatever inserts or removes rows or changes the range must call ApplyRange and then set
// FPos again, because both go stale.
class TVectorDataSet : public TDataSet {
 public:
  TVectorDataSet(std::vector<TColumn> Columns, std::vector<TRow> Rows)
      : TDataSet(nullptr), FColumns(std::move(Columns)), FRows(std::move(Rows)) {
    // Keeps new ids above the given ones: rows with ids 4 and 9 make the next id 10.
    for (const TRow& row : FRows) FNextId = std::max(FNextId, row.Id + 1);
    ApplyRange();
  }
  // Done here because virtual calls made from the base destructor would no longer reach the
  // overrides of this class.
  ~TVectorDataSet() override { DestroyDataSet(); }

  const std::vector<TRow>& Rows() const { return FRows; }
  // Ids of the window's records in order, and the id of the active one.
  std::vector<int32_t> Window() const {
    std::vector<int32_t> ids;
    // Reads ids from the window's buffers rather than from FRows, so it shows what the base has
    // loaded.
    for (int32_t i = 0; i < WindowRecordCount(); ++i) ids.push_back(BufferId(Buffers(i)));
    return ids;
  }
  int32_t ActiveId() const { return IsEmpty() ? -1 : BufferId(Buffers(ActiveRecord())); }
  // Record reads asked of the dataset since the last call ("next", "prior", "current").
  std::vector<std::string> TakeReads() { return std::exchange(FReads, {}); }

  // Only rows whose column equals Value are visible (Column -1: all).
  void SetRange(int32_t Column, Variant Value) {
    FRangeColumn = Column;
    FRangeValue = std::move(Value);
    ApplyRange();
    // The old index counted rows of the former FVisible, so the cursor goes back before the first
    // row.
    FPos = -1;
    if (Active()) First();
  }
  // Follows MasterSource: the detail column equals the master field.
  void SetMaster(TDataSource* MasterSource, std::u16string MasterField, int32_t DetailColumn) {
    // The field name and both handlers are set before SetDataSource, so they are in place if
    // attaching the source already causes a master event.
    FMasterLink = std::make_unique<TMasterDataLink>(this);
    FMasterLink->SetFieldNames(MasterField);
    FMasterLink->OnMasterChange = [this, DetailColumn] {
      SetRange(DetailColumn, FMasterLink->Fields().at(0)->Value());
    };
    FMasterLink->OnMasterDisable = [this, DetailColumn] { SetRange(DetailColumn, Variant::Null()); };
    FMasterLink->SetDataSource(MasterSource);
    // With no active master the detail column is compared with Null instead of leaving every row
    // visible.
    if (!FMasterLink->Active()) SetRange(DetailColumn, Variant::Null());
  }
  TDataSource* DataSource() const override { return FMasterLink ? FMasterLink->DataSource() : nullptr; }

  // Failures to inject: InternalOpen raises after opening its cursor; a
  // record read raises while FailReads is set.
  bool FailOpen = false;
  bool FailReads = false;

  using TDataSet::CalcFieldsSize;
  using TDataSet::SetTempState;
  using TDataSet::RestoreState;

  // ---- Overrides that the base's public operations reach ----------------------
  bool GetFieldData(TField* Field, void* Buffer) override {
    TRecordBuffer record = CurrentRecordBuffer();
    // False means either that this state has no record or, below, that the column is Null.
    if (record == nullptr) return false;
    const uint8_t* at = record + FieldOffset(Field);
    if (at[0] == 0) return false;
    // A null Buffer only asks whether there is a value. The data starts after the flag byte.
    if (Buffer != nullptr) std::memcpy(Buffer, at + 1, size_t(Field->DataSize()));
    return true;
  }
  void SetFieldData(TField* Field, const void* Buffer) override {
    const TDataSetState state = State();
    if (state != dsEdit && state != dsInsert && state != dsSetKey && state != dsCalcFields && state != dsFilter &&
        state != dsNewValue && state != dsInternalCalc)
      DatabaseError(SNotEditing);
    // Calculated fields skip the read-only test and validation. Data columns, in turn, may not be
    // written while calculated fields are being computed.
    if (!Field->Calculated()) {
      if (state == dsCalcFields) DatabaseError(SNotEditing);
      if (Field->ReadOnly() && state != dsSetKey && state != dsFilter)
        DatabaseErrorFmt(u"Field '%s' cannot be modified", {Field->DisplayName()});
      // Runs before the record buffer changes, so a value that is refused by an exception leaves
      // the old one in place.
      Field->Validate(Buffer);
    }
    TRecordBuffer record = CurrentRecordBuffer();
    // States such as dsSetKey and dsFilter pass the test above but have no buffer in this class,
    // so nothing is written and no event follows.
    if (record == nullptr) return;
    uint8_t* at = record + FieldOffset(Field);
    // A null Buffer sets the column to Null: the flag alone decides, and the old data bytes may
    // remain behind it.
    at[0] = Buffer != nullptr ? 1 : 0;
    if (Buffer != nullptr) std::memcpy(at + 1, Buffer, size_t(Field->DataSize()));
    if (state != dsCalcFields && state != dsFilter && state != dsNewValue) DataEvent(deFieldChange, intptr_t(Field));
  }
  bool GetCurrentRecord(TRecordBuffer Buffer) override {
    // A record still being inserted has no stored row, so only one flagged bfCurrent qualifies.
    if (IsEmpty() || GetBookmarkFlag(ActiveBuffer()) != bfCurrent) return false;
    // LoadRow reads at FPos, so the cursor must first be moved to the active record.
    UpdateCursorPos();
    LoadRow(Buffer);
    return true;
  }
  bool IsSequenced() override { return true; }
  bool BookmarkValid(const TBookmark& Bookmark) override {
    // The length is tested first because ReadId takes four bytes. A row hidden by the range counts
    // as not valid.
    return Bookmark.size() == 4 && VisibleIndexOf(ReadId(Bookmark.data())) >= 0;
  }
  int32_t CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2) override {
    if (Bookmark1.empty() || Bookmark2.empty()) return TDataSet::CompareBookmarks(Bookmark1, Bookmark2);
    const int32_t a = VisibleIndexOf(ReadId(Bookmark1.data()));
    const int32_t b = VisibleIndexOf(ReadId(Bookmark2.data()));
    // Order means place among the visible rows, not size of the id: if rows 3 and 1 are stored in
    // that order, the bookmark of 3 is the smaller. A row that is not visible has index -1 and
    // sorts first.
    return a < b ? -1 : (a > b ? 1 : 0);
  }
  bool Locate(std::u16string_view KeyFields, const std::vector<Variant>& KeyValues, uint32_t Options) override {
    (void)Options;
    CheckBrowseMode();
    const int32_t index = Search(KeyFields, KeyValues);
    // A miss returns before any scroll event and leaves the cursor where it was.
    if (index < 0) return false;
    DoBeforeScroll();
    // The cursor moves first; then the base is told that its window no longer matches, and Resync
    // reloads the window around the new row.
    FPos = index;
    CursorPosChanged();
    Resync(rmExact | rmCenter);
    DoAfterScroll();
    return true;
  }
  Variant Lookup(std::u16string_view KeyFields, const std::vector<Variant>& KeyValues,
                 std::u16string_view ResultField) override {
    // Reads the stored row directly, so neither the cursor nor the window moves and no events
    // fire.
    const int32_t index = Search(KeyFields, KeyValues);
    if (index < 0) return Variant::Null();
    return FRows[FVisible[size_t(index)]].Values.at(size_t(ColumnIndex(ResultField)));
  }

 protected:
  TRecordBuffer AllocRecordBuffer() override {
    // The trailing parentheses zero the buffer, so every column starts as Null. The size comes
    // from FRecordBytes, which InternalOpen must have computed by then.
    auto* buffer = new uint8_t[size_t(RecordBytes())]();
    return buffer;
  }
  void FreeRecordBuffer(TRecordBuffer& Buffer) override {
    delete[] Buffer;
    Buffer = nullptr;
  }
  void InternalInitRecord(TRecordBuffer Buffer) override { std::memset(Buffer, 0, size_t(RecordBytes())); }
  // Skips the eight bytes with the id and the bookmark flag, and leaves the columns behind the
  // area alone.
  void ClearCalcFields(TRecordBuffer Buffer) override { std::memset(Buffer + 8, 0, size_t(CalcFieldsSize())); }
  TGetResult GetRecord(TRecordBuffer Buffer, TGetMode Mode, bool DoCheck) override {
    (void)DoCheck;
    // Raised before the read is noted, so a failed read does not show up in TakeReads.
    if (FailReads) DatabaseError(u"read failed");
    const int32_t count = int32_t(FVisible.size());
    switch (Mode) {
      case gmCurrent:
        FReads.push_back("current");
        // On a crack there is no current row: the answer names the side, or is an error if no row
        // is visible at all.
        if (FPos < 0) return count == 0 ? grError : grBOF;
        if (FPos >= count) return count == 0 ? grError : grEOF;
        break;
      case gmNext:
        FReads.push_back("next");
        // With three rows, a call at index 2 moves to 3, the crack after the last row. Further
        // calls stay there.
        if (FPos >= count - 1) {
          FPos = count;
          return grEOF;
        }
        ++FPos;
        break;
      case gmPrior:
        FReads.push_back("prior");
        // Mirrors the case above: from row 0 the cursor moves to -1 and stays there.
        if (FPos <= 0) {
          FPos = -1;
          return grBOF;
        }
        --FPos;
        break;
    }
    LoadRow(Buffer);
    // Must follow LoadRow, which zeroes the whole buffer including the calculated area.
    GetCalcFields(Buffer);
    return grOK;
  }
  void InternalOpen() override {
    FOpen = true;
    // Marks the definitions as out of date so that Update builds them again from FColumns.
    FieldDefs().SetUpdated(false);
    FieldDefs().Update();
    if (DefaultFields()) CreateFields();
    BindFields(true);
    SetBookmarkSize(4);
    FColumnOffsets.clear();
    // The columns follow the calculated area, so the fields must be created and bound before its
    // size is asked for.
    int32_t offset = 8 + CalcFieldsSize();
    for (const TColumn& column : FColumns) {
      FColumnOffsets.push_back(offset);
      // The extra byte is the flag. With no calculated fields and two columns of four data bytes
      // each, the offsets are 8 and 13 and the record takes 18 bytes.
      offset += 1 + FieldDataSize(column.Type, column.Size);
    }
    FRecordBytes = offset;
    // Allocated only after FRecordBytes has its final value.
    FOldBuffer = AllocRecordBuffer();
    FPos = -1;
    if (FailOpen) DatabaseError(u"open failed");
  }
  void InternalClose() override {
    // FreeRecordBuffer also sets the pointer to null, so the old buffer cannot be freed twice.
    FreeRecordBuffer(FOldBuffer);
    BindFields(false);
    if (DefaultFields()) DestroyFields();
    FOpen = false;
  }
  void InternalInitFieldDefs() override {
    FieldDefs().Clear();
    for (const TColumn& column : FColumns) {
      // Definitions are added in column order, which FieldOffset relies on when it turns a field
      // number into a column index.
      TFieldDef& def = FieldDefs().Add(column.Name, column.Type, column.Size);
      if (column.ReadOnly) def.SetAttributes(faReadonly);
    }
  }
  bool IsCursorOpen() override { return FOpen; }
  // Stands before the first row, not on it, so that the next gmNext read loads row 0. InternalLast
  // works the same way for gmPrior.
  void InternalFirst() override { FPos = -1; }
  void InternalLast() override { FPos = int32_t(FVisible.size()); }
  void InternalGotoBookmark(const uint8_t* Bookmark) override {
    const int32_t index = VisibleIndexOf(ReadId(Bookmark));
    // Raised for a row that was deleted or is hidden by the range; FPos keeps its value.
    if (index < 0) DatabaseError(SRecordNotFound);
    FPos = index;
  }
  // A record buffer begins with the row id, which is also the bookmark, so it can be passed on as
  // one.
  void InternalSetToRecord(TRecordBuffer Buffer) override { InternalGotoBookmark(Buffer); }
  void GetBookmarkData(TRecordBuffer Buffer, uint8_t* Data) override { std::memcpy(Data, Buffer, 4); }
  void SetBookmarkData(TRecordBuffer Buffer, const uint8_t* Data) override { std::memcpy(Buffer, Data, 4); }
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer Buffer) override { return TBookmarkFlag(Buffer[4]); }
  void SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) override { Buffer[4] = uint8_t(Value); }
  // Keeps the record as it was before the edit; reads in state dsOldValue come from this copy.
  void InternalEdit() override { std::memcpy(FOldBuffer, ActiveBuffer(), size_t(RecordBytes())); }
  void InternalAddRecord(TRecordBuffer Buffer, bool Append) override { InsertRow(Buffer, Append); }
  void InternalPost() override {
    // The base runs first, so if it raises, the stored rows are still unchanged.
    TDataSet::InternalPost();
    if (State() == dsEdit) {
      // The row is found by the id in the buffer, so this does not depend on where FPos stands.
      TRow& row = FRows[FVisible[size_t(VisibleIndexOf(BufferId(ActiveBuffer())))]];
      row.Values = BufferValues(ActiveBuffer());
    } else {
      // A new record flagged bfEOF goes to the end; otherwise it goes in at the cursor.
      InsertRow(ActiveBuffer(), GetBookmarkFlag(ActiveBuffer()) == bfEOF);
    }
  }
  void InternalDelete() override {
    // FPos must be on a visible row here. Afterwards the same index names the row that followed;
    // after deleting the last of three rows, FPos is 2, which is now the crack after the end.
    FRows.erase(FRows.begin() + std::ptrdiff_t(FVisible[size_t(FPos)]));
    ApplyRange();
    if (FPos >= int32_t(FVisible.size())) FPos = int32_t(FVisible.size());
  }
  int32_t GetRecordCount() override { return int32_t(FVisible.size()); }
  int32_t GetRecNo() override {
    // Record numbers start at 1, so 0 stands for an empty dataset or a record not yet stored.
    if (IsEmpty() || GetBookmarkFlag(ActiveBuffer()) != bfCurrent) return 0;
    return VisibleIndexOf(BufferId(ActiveBuffer())) + 1;
  }
  void SetRecNoValue(int32_t Value) override {
    CheckBrowseMode();
    // A number out of range, or that of the current record, is ignored without scroll events.
    if (Value < 1 || Value > int32_t(FVisible.size()) || Value == RecNo()) return;
    DoBeforeScroll();
    FPos = Value - 1;
    CursorPosChanged();
    Resync(rmExact | rmCenter);
    DoAfterScroll();
  }
  int32_t GetRecordSize() override { return RecordBytes(); }

 private:
  // Chooses the buffer that field access works on in the current state. GetFieldData and
  // SetFieldData both treat nullptr as having no record.
  TRecordBuffer CurrentRecordBuffer() const {
    switch (State()) {
      case dsBrowse:
      case dsBlockRead: return IsEmpty() ? nullptr : ActiveBuffer();
      case dsEdit:
      case dsInsert:
      case dsNewValue: return ActiveBuffer();
      case dsCalcFields: return CalcBuffer();
      case dsOldValue: return FOldBuffer;
      default: return nullptr;
    }
  }
  int32_t FieldOffset(const TField* Field) const {
    // Field numbers from 1 up are data columns. Other fields are placed in the calculated area,
    // which starts at byte 8.
    if (Field->FieldNo() > 0) return FColumnOffsets.at(size_t(Field->FieldNo() - 1));
    return 8 + Field->Offset();
  }
  int32_t RecordBytes() const { return FRecordBytes; }
  static int32_t ReadId(const uint8_t* Data) {
    int32_t id;
    // Copied bytewise because bookmark data need not be aligned for an Int32.
    std::memcpy(&id, Data, 4);
    return id;
  }
  static int32_t BufferId(const uint8_t* Buffer) { return ReadId(Buffer); }
  int32_t ColumnIndex(std::u16string_view Name) const {
    for (size_t i = 0; i < FColumns.size(); ++i) {
      if (SameTextCaseInsensitive(FColumns[i].Name, Name)) return int32_t(i);
    }
    // Raises for an unknown name, so callers never get an index that must be checked.
    DatabaseErrorFmt(SFieldNotFound, {Name});
  }
  // Answers an index into FVisible, or -1 if the row is hidden or does not exist.
  int32_t VisibleIndexOf(int32_t Id) const {
    for (size_t i = 0; i < FVisible.size(); ++i) {
      if (FRows[FVisible[i]].Id == Id) return int32_t(i);
    }
    return -1;
  }
  // Rebuilds FVisible in stored order. It leaves FPos alone, so callers have to set it.
  void ApplyRange() {
    FVisible.clear();
    for (size_t i = 0; i < FRows.size(); ++i) {
      if (FRangeColumn < 0 || FRows[i].Values.at(size_t(FRangeColumn)) == FRangeValue) FVisible.push_back(i);
    }
  }
  int32_t Search(std::u16string_view KeyFields, const std::vector<Variant>& KeyValues) const {
    std::vector<int32_t> columns;
    size_t start = 0;
    // For "Id; Name" the first pass takes Id and moves start to 3; the second takes Name after
    // trimming, and start becomes 9, past the size of 8. An empty name, as after a trailing
    // semicolon, is looked up like any other.
    while (start <= KeyFields.size()) {
      size_t end = KeyFields.find(u';', start);
      if (end == std::u16string_view::npos) end = KeyFields.size();
      columns.push_back(ColumnIndex(TrimBlanks(KeyFields.substr(start, end - start))));
      start = end + 1;
    }
    for (size_t i = 0; i < FVisible.size(); ++i) {
      const TRow& row = FRows[FVisible[i]];
      bool match = true;
      for (size_t k = 0; k < columns.size() && match; ++k) {
        // Key fields without a value are compared with Null.
        const Variant want = k < KeyValues.size() ? KeyValues[k] : Variant::Null();
        // Stored values and key values meet in their field buffer form.
        const TColumn& column = FColumns[size_t(columns[k])];
        match = FieldForm(column, row.Values[size_t(columns[k])]) == FieldForm(column, want);
      }
      // The first match in visible order wins; rows outside the range are not searched.
      if (match) return int32_t(i);
    }
    return -1;
  }
  static std::vector<uint8_t> FieldForm(const TColumn& Column, const Variant& Value) {
    // Zero-filled so that bytes the conversion leaves untouched compare equal; the extra first
    // byte keeps Null apart from a zero value.
    std::vector<uint8_t> bytes(size_t(FieldDataSize(Column.Type, Column.Size)) + 1, 0);
    bytes[0] = VariantToFieldBuffer(Column.Type, Column.Size, Value, bytes.data() + 1) ? 1 : 0;
    return bytes;
  }
  void LoadRow(TRecordBuffer Buffer) {
    // FPos must be on a visible row; callers rule out both cracks first.
    const TRow& row = FRows[FVisible[size_t(FPos)]];
    std::memset(Buffer, 0, size_t(RecordBytes()));
    std::memcpy(Buffer, &row.Id, 4);
    Buffer[4] = uint8_t(bfCurrent);
    for (size_t i = 0; i < FColumns.size(); ++i) {
      uint8_t* at = Buffer + FColumnOffsets[i];
      at[0] = VariantToFieldBuffer(FColumns[i].Type, FColumns[i].Size, row.Values.at(i), at + 1) ? 1 : 0;
    }
  }
  std::vector<Variant> BufferValues(const uint8_t* Buffer) const {
    std::vector<Variant> values;
    for (size_t i = 0; i < FColumns.size(); ++i) {
      const uint8_t* at = Buffer + FColumnOffsets[i];
      // The reverse of LoadRow: a flag of 0 becomes Null whatever the data bytes hold.
      values.push_back(at[0] != 0 ? FieldBufferToVariant(FColumns[i].Type, FColumns[i].Size, at + 1) : Variant::Null());
    }
    return values;
  }
  void InsertRow(TRecordBuffer Buffer, bool Append) {
    TRow row{FNextId++, BufferValues(Buffer)};
    // The new id goes back into the buffer, so its bookmark finds the stored row from now on.
    std::memcpy(Buffer, &row.Id, 4);
    size_t at = FRows.size();
    // The cursor index is turned into an index of FRows: with FVisible {1, 4} and FPos 1, the row
    // is inserted before row 4. On a crack it goes to the end.
    if (!Append && FPos >= 0 && FPos < int32_t(FVisible.size())) at = FVisible[size_t(FPos)];
    // Copied because row is moved from in the next statement.
    const int32_t id = row.Id;
    FRows.insert(FRows.begin() + std::ptrdiff_t(at), std::move(row));
    ApplyRange();
    // Looked up again because the indexes have shifted. If the range hides the new row, this gives
    // -1, the crack before the first row.
    FPos = VisibleIndexOf(id);
  }

  std::vector<TColumn> FColumns;
  std::vector<TRow> FRows;
  // Indexes into FRows of the rows that pass the range, in ascending order.
  std::vector<size_t> FVisible;
  int32_t FRangeColumn = -1;
  Variant FRangeValue;
  // Runs from -1 to the number of visible rows; both ends are cracks without a row.
  int32_t FPos = -1;
  int32_t FNextId = 1;
  bool FOpen = false;
  // Byte offset of each column's flag byte within a record buffer; the data follows one byte
  // later.
  std::vector<int32_t> FColumnOffsets;
  // Covers only the id and flag area until InternalOpen adds the calculated area and the columns.
  int32_t FRecordBytes = 8;
  TRecordBuffer FOldBuffer = nullptr;
  std::vector<std::string> FReads;
  std::unique_ptr<TMasterDataLink> FMasterLink;
};

}  // namespace wyv::fwtest
