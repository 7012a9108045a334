// The framework's dataset base: the state machine (browse, edit, insert and
// the temporary states), the window of record buffers that a dataset fills
// through its record reads, navigation, editing, bookmarks, calculated and
// lookup fields, and the data events it sends to its data sources. A dataset
// over a cursor overrides the protected operations listed under "What a
// dataset provides"; README.md beside this file shows one record read.
//
// Cursor contract of a dataset: after InternalFirst a gmNext read gives the
// first record and after InternalLast a gmPrior read gives the last; after
// InternalOpen the cursor is where InternalFirst puts it; a successful read
// leaves the cursor on the record it read; InternalPost and InternalAddRecord
// leave it on the posted record, InternalDelete on a neighbour of the deleted
// one (or past an end). The base keeps track of which window buffer the
// cursor is on and calls InternalSetToRecord before it reads next to the
// window's last buffer or prior to its first.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/components/framework/wyvfwcomponent.h"
#include "engine/components/framework/wyvfwfields.h"
#include "engine/components/framework/wyvfwstream.h"
#include "engine/foundation/values/wyvvariant.h"

namespace wyv {

class TDataSource;

enum TDataSetState : int32_t {
  dsInactive, dsBrowse, dsEdit, dsInsert, dsSetKey, dsCalcFields, dsFilter, dsNewValue, dsOldValue,
  dsCurValue, dsBlockRead, dsInternalCalc, dsOpening
};
// Record reads: the record under the cursor, the one after it, the one before.
enum TGetMode : int32_t { gmCurrent, gmNext, gmPrior };
// grBOF: no record before; grEOF: no record after; grError: none at all (an
// empty dataset's current read) or a failed read.
enum TGetResult : int32_t { grOK, grBOF, grEOF, grError };
// What a record buffer holds: a record of the cursor (bfCurrent), a record
// being inserted (bfInserted) or appended (bfEOF).
enum TBookmarkFlag : int32_t { bfCurrent, bfBOF, bfEOF, bfInserted };
// Resync: rmExact fails when the cursor's record is gone; rmCenter puts it in
// the middle of the window instead of at the active record's index.
enum TResyncMode : uint32_t { rmExact = 1u << 0, rmCenter = 1u << 1 };
enum TDataEvent : int32_t {
  deFieldChange, deRecordChange, deDataSetChange, deDataSetScroll, deLayoutChange, deUpdateRecord,
  deUpdateState, deCheckBrowseMode, dePropertyChange, deFieldListChange, deFocusControl, deParentScroll,
  deConnectChange, deReconcileError, deDisabledStateChange
};
// What an error event decides: raise (daFail), silent abort (daAbort) or try again.
enum TDataAction : int32_t { daFail, daAbort, daRetry };
enum TFilterOption : uint32_t { foCaseInsensitive = 1u << 0, foNoPartialCompare = 1u << 1 };
enum TLocateOption : uint32_t { loCaseInsensitive = 1u << 0, loPartialKey = 1u << 1 };
enum TBlobStreamMode : int32_t { bmRead, bmWrite, bmReadWrite };

// A record buffer: AllocRecordBuffer's bytes, laid out by the dataset.
using TRecordBuffer = uint8_t*;
// A bookmark: BookmarkSize bytes of the dataset's choosing; empty = none.
using TBookmark = std::vector<uint8_t>;

using TDataSetNotifyEvent = std::function<void(TDataSet* DataSet)>;
using TDataSetErrorEvent = std::function<void(TDataSet* DataSet, const std::exception& E, TDataAction& Action)>;
using TFilterRecordEvent = std::function<void(TDataSet* DataSet, bool& Accept)>;

// Messages of the dataset base (database errors).
inline constexpr std::u16string_view SDataSetClosed = u"Cannot perform this operation on a closed dataset";
inline constexpr std::u16string_view SDataSetOpen = u"Cannot perform this operation on an open dataset";
inline constexpr std::u16string_view SDataSetEmpty = u"Cannot perform this operation on an empty dataset";
inline constexpr std::u16string_view SDataSetReadOnly = u"Cannot modify a read-only dataset";
inline constexpr std::u16string_view SNotEditing = u"Dataset not in edit or insert mode";
inline constexpr std::u16string_view SFieldNotFound = u"Field '%s' not found";
inline constexpr std::u16string_view SFieldRequired = u"Field '%s' must have a value";
inline constexpr std::u16string_view SRecordNotFound = u"Record not found or changed by another user";
inline constexpr std::u16string_view SCircularDataLink = u"Circular datalinks are not allowed";
inline constexpr std::u16string_view SInvalidBookmark = u"Invalid bookmark";

class TDataSet : public TComponent {
 public:
  explicit TDataSet(TComponent* AOwner);
  // A concrete dataset's destructor calls DestroyDataSet() first: the base
  // cannot reach the dataset's overrides any more.
  ~TDataSet() override;

  // ---- Opening and state ---------------------------------------------------------
  bool Active() const noexcept { return FState != dsInactive && FState != dsOpening; }
  // While loading only remembered (applied by Loaded). Opening: BeforeOpen,
  // OpenCursor, the window filled from the first record, dsBrowse,
  // AfterOpen, AfterScroll. Closing: BeforeClose, the window freed,
  // InternalClose (when the cursor is open), CloseCursor, dsInactive,
  // AfterClose.
  void SetActive(bool Value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  TDataSetState State() const noexcept { return FState; }
  bool Modified() const noexcept { return FModified; }
  void CheckActive() const;
  void CheckInactive() const;

  // ---- Navigation ------------------------------------------------------------------
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  // Moves the active record; answers the distance moved. Sets Eof (Bof)
  // when it ran out of records forward (backward).
  int32_t MoveBy(int32_t Distance);
  bool Bof() const noexcept { return FBOF; }
  bool Eof() const noexcept { return FEOF; }
  bool IsEmpty() const noexcept { return FRecordCount == 0; }
  int32_t RecordCount() { CheckActive(); return GetRecordCount(); }
  int32_t RecNo() { return GetRecNo(); }
  void SetRecNo(int32_t Value) { SetRecNoValue(Value); }
  int32_t RecordSize() { return GetRecordSize(); }
  // Refills the window around the cursor's record (TResyncMode set).
  void Resync(uint32_t Mode);
  // BeforeRefresh, InternalRefresh, Resync, AfterRefresh.
  void Refresh();

  // ---- Editing ---------------------------------------------------------------------
  void Edit();
  void Insert();
  void Append();
  void Post();
  void Cancel();
  void Delete();
  // A whole record in one step: Insert or Append, the values given to the
  // fields in order (fewer values leave the rest as initialised), then
  // InternalAddRecord instead of InternalPost.
  void InsertRecord(const std::vector<Variant>& Values) { AddRecord(Values, /*Append=*/false); }
  void AppendRecord(const std::vector<Variant>& Values) { AddRecord(Values, /*Append=*/true); }
  // Posts a modified record, cancels an unmodified one.
  void CheckBrowseMode();
  // Asks the data links to write their pending data (deUpdateRecord).
  void UpdateRecord();
  bool CanModify() { return GetCanModify(); }

  // ---- Bookmarks --------------------------------------------------------------------
  int32_t BookmarkSize() const noexcept { return FBookmarkSize; }
  // The active record's bookmark; empty when there is none (empty dataset,
  // inserted record).
  TBookmark GetBookmark();
  // Nothing for an empty bookmark; one whose length is not BookmarkSize
  // raises "Invalid bookmark".
  void GotoBookmark(const TBookmark& Bookmark);
  virtual bool BookmarkValid(const TBookmark& Bookmark);
  // -1, 0 or 1; an empty bookmark sorts after any other.
  virtual int32_t CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2);

  // ---- Fields -----------------------------------------------------------------------
  TFieldDefs& FieldDefs() noexcept { return FFieldDefs; }
  int32_t FieldCount() const noexcept { return int32_t(FFields.size()); }
  TField& Fields(int32_t Index) const { return *FFields.at(size_t(Index)); }
  TField* FindField(std::u16string_view FieldName) const;
  // FindField, or "Field '%s' not found".
  TField& FieldByName(std::u16string_view FieldName) const;
  // The fields of a ";"-separated list of names, in order.
  std::vector<TField*> GetFieldList(std::u16string_view FieldNames) const;
  // Whether the fields were made from the definitions at open.
  bool DefaultFields() const noexcept { return FDefaultFields; }
  int32_t CalcFieldsSize() const noexcept { return FCalcFieldsSize; }
  // Compute calculated fields after each field change in edit or insert.
  bool AutoCalcFields() const noexcept { return FAutoCalcFields; }
  void SetAutoCalcFields(bool Value) noexcept { FAutoCalcFields = Value; }

  // Field data in the field buffer format (wyvfwfields.h): true when the
  // field has a value; a null Buffer only asks. By field number: the data
  // field of that number. A dataset that overrides one overload adds
  // `using TDataSet::GetFieldData;` to keep the other visible.
  virtual bool GetFieldData(TField* Field, void* Buffer) = 0;
  virtual bool GetFieldData(int32_t FieldNo, void* Buffer);
  // Stores Buffer (null: the field becomes null) into the record that the
  // state designates; a dataset sends deFieldChange afterwards.
  virtual void SetFieldData(TField* Field, const void* Buffer) = 0;
  // The stream over a BLOB field of the current record; the base has none.
  virtual std::unique_ptr<TStream> CreateBlobStream(TField* Field, TBlobStreamMode Mode);
  // Copies the cursor's record into Buffer; false when there is none.
  virtual bool GetCurrentRecord(TRecordBuffer Buffer);
  // Whether RecNo numbers the records in order.
  virtual bool IsSequenced() { return false; }

  // ---- Searches and filters -----------------------------------------------------------
  // KeyValues: one value per field of KeyFields (";"-separated).
  virtual bool Locate(std::u16string_view KeyFields, const std::vector<Variant>& KeyValues, uint32_t Options);
  // The value of ResultField (one name) in the record found; Null when none.
  virtual Variant Lookup(std::u16string_view KeyFields, const std::vector<Variant>& KeyValues,
                         std::u16string_view ResultField);
  bool FindFirst() { return FindRecord(/*Restart=*/true, /*GoForward=*/true); }
  bool FindNext() { return FindRecord(/*Restart=*/false, /*GoForward=*/true); }
  bool FindPrior() { return FindRecord(/*Restart=*/false, /*GoForward=*/false); }
  bool FindLast() { return FindRecord(/*Restart=*/true, /*GoForward=*/false); }
  bool Found() const noexcept { return FFound; }
  const std::u16string& Filter() const noexcept { return FFilterText; }
  bool Filtered() const noexcept { return FFiltered; }
  uint32_t FilterOptions() const noexcept { return FFilterOptions; }
  const TFilterRecordEvent& OnFilterRecord() const noexcept { return FOnFilterRecord; }
  // The base setters only store (a dataset applies the filter and calls them).
  virtual void SetFilterText(std::u16string_view Value) { FFilterText = Value; }
  virtual void SetFiltered(bool Value) { FFiltered = Value; }
  virtual void SetFilterOptions(uint32_t Value) { FFilterOptions = Value; }
  virtual void SetOnFilterRecord(TFilterRecordEvent Value) { FOnFilterRecord = std::move(Value); }

  // Records read per step while browsing without data events: a positive
  // size puts an active dataset in dsBlockRead, 0 takes it back to dsBrowse.
  int32_t BlockReadSize() const noexcept { return FBlockReadSize; }
  virtual void SetBlockReadSize(int32_t Value);

  // ---- Data sources and controls ---------------------------------------------------------
  // Data events are held back between DisableControls and EnableControls,
  // which then sends one deDataSetChange (and deUpdateState when the state
  // changed meanwhile).
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const noexcept { return FDisableCount > 0; }
  // The master source of a detail dataset; none here.
  virtual TDataSource* DataSource() const { return nullptr; }
  // Whether Source's dataset is this one or a detail (at any depth) of it:
  // making Source this dataset's master would close a circle.
  bool IsLinkedTo(TDataSource* Source) const;

  // Relays a data event to the data sources (held back while controls are
  // disabled, except deUpdateRecord and deCheckBrowseMode); deFieldChange
  // (Info: the field) also recomputes the calculated fields of the active
  // record when AutoCalcFields, marks the record modified and calls the
  // field's OnChange.
  virtual void DataEvent(TDataEvent Event, intptr_t Info);

  // ---- The window, for data links ----------------------------------------------------------
  // Records the window holds, the active one's index, the window's size.
  int32_t WindowRecordCount() const noexcept { return FRecordCount; }
  int32_t ActiveRecord() const noexcept { return FActiveRecord; }
  int32_t BufferCount() const noexcept { return FBufferCount; }

  // ---- Events -----------------------------------------------------------------------
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  TDataSetNotifyEvent BeforeRefresh, AfterRefresh, OnNewRecord, OnCalcFields;
  TDataSetErrorEvent OnEditError, OnPostError, OnDeleteError;

 protected:
  // ---- What a dataset provides ------------------------------------------------------
  // Record buffers: zero-filled bytes of the dataset's layout.
  virtual TRecordBuffer AllocRecordBuffer() = 0;
  virtual void FreeRecordBuffer(TRecordBuffer& Buffer) = 0;
  // A new record's buffer: InternalInitRecord, ClearCalcFields, flag
  // bfInserted. Override to add to it.
  virtual void InitRecord(TRecordBuffer Buffer);
  virtual void InternalInitRecord(TRecordBuffer Buffer) = 0;
  virtual void ClearCalcFields(TRecordBuffer Buffer) { (void)Buffer; }
  // Reads the record of Mode into Buffer (see TGetResult). DoCheck: a
  // failure may raise instead of answering grError.
  virtual TGetResult GetRecord(TRecordBuffer Buffer, TGetMode Mode, bool DoCheck) = 0;
  // Fill the window forward (backward) until it is full or the records run
  // out; answer the records read. A dataset may wrap them (read-ahead).
  virtual int32_t GetNextRecords();
  virtual int32_t GetPriorRecords();
  // The open-cursor step: InternalOpen (InfoQuery: InternalInitFieldDefs
  // only). The close-cursor step runs after InternalClose; empty here.
  virtual void OpenCursor(bool InfoQuery);
  virtual void CloseCursor() {}
  // The open and close steps: make the definitions and fields (FieldDefs,
  // CreateFields, BindFields(true)) and set BookmarkSize; undo them.
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual void InternalInitFieldDefs() = 0;
  virtual bool IsCursorOpen() = 0;
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalGotoBookmark(const uint8_t* Bookmark) = 0;
  // Puts the cursor on the record of Buffer.
  virtual void InternalSetToRecord(TRecordBuffer Buffer) = 0;
  virtual void GetBookmarkData(TRecordBuffer Buffer, uint8_t* Data) = 0;
  virtual void SetBookmarkData(TRecordBuffer Buffer, const uint8_t* Data) = 0;
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer Buffer) = 0;
  virtual void SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) = 0;
  virtual void InternalAddRecord(TRecordBuffer Buffer, bool Append) = 0;
  // The base checks required fields; a dataset writes the active buffer
  // (State() tells an edit from an insert) and calls this first.
  virtual void InternalPost();
  virtual void InternalEdit() {}
  virtual void InternalInsert() {}
  virtual void InternalCancel() {}
  virtual void InternalDelete() = 0;
  virtual void InternalRefresh() {}
  // Passes the exception being handled to the application's handler.
  virtual void InternalHandleException();
  virtual int32_t GetRecordCount() { return -1; }
  virtual int32_t GetRecNo() { return -1; }
  virtual void SetRecNoValue(int32_t Value) { (void)Value; }
  virtual int32_t GetRecordSize() { return 0; }
  virtual bool GetCanModify() { return true; }
  // Releases what a BLOB field of the current record loaded; called for
  // each BLOB field when a post or cancel ends an edit or insert.
  virtual void CloseBlob(TField* Field) { (void)Field; }
  // A field's value as seen in State (dsOldValue, dsNewValue ...): the state
  // is entered for the read or write and left again.
  virtual Variant GetStateFieldValue(TDataSetState State, TField* Field);
  virtual void SetStateFieldValue(TDataSetState State, TField* Field, const Variant& Value);
  // The Find* operations; the base finds nothing.
  virtual bool FindRecord(bool Restart, bool GoForward);
  virtual void CalculateFields(TRecordBuffer Buffer);

  // Notifications, each firing its event.
  virtual void DoBeforeOpen() { Fire(BeforeOpen); }
  virtual void DoAfterOpen() { Fire(AfterOpen); }
  virtual void DoBeforeClose() { Fire(BeforeClose); }
  virtual void DoAfterClose() { Fire(AfterClose); }
  virtual void DoBeforeInsert() { Fire(BeforeInsert); }
  virtual void DoAfterInsert() { Fire(AfterInsert); }
  virtual void DoBeforeEdit() { Fire(BeforeEdit); }
  virtual void DoAfterEdit() { Fire(AfterEdit); }
  virtual void DoBeforePost() { Fire(BeforePost); }
  virtual void DoAfterPost() { Fire(AfterPost); }
  virtual void DoBeforeCancel() { Fire(BeforeCancel); }
  virtual void DoAfterCancel() { Fire(AfterCancel); }
  virtual void DoBeforeDelete() { Fire(BeforeDelete); }
  virtual void DoAfterDelete() { Fire(AfterDelete); }
  virtual void DoBeforeScroll() { Fire(BeforeScroll); }
  virtual void DoAfterScroll() { Fire(AfterScroll); }
  virtual void DoBeforeRefresh() { Fire(BeforeRefresh); }
  virtual void DoAfterRefresh() { Fire(AfterRefresh); }
  virtual void DoOnNewRecord() { Fire(OnNewRecord); }
  virtual void DoOnCalcFields() { Fire(OnCalcFields); }

  void Loaded() override;

  // ---- What the base offers a dataset -----------------------------------------------------
  // Closes (errors swallowed) and frees the owned components; call first in
  // a concrete dataset's destructor. Safe to call again.
  void DestroyDataSet() noexcept;
  TRecordBuffer ActiveBuffer() const;
  // The buffer that dsCalcFields means: the one CalculateFields worked on
  // last, or the one a dataset sets before entering dsCalcFields itself.
  TRecordBuffer CalcBuffer() const noexcept { return FCalcBuffer; }
  void SetCalcBuffer(TRecordBuffer Buffer) noexcept { FCalcBuffer = Buffer; }
  // A scratch record buffer outside the window (allocated while open).
  TRecordBuffer TempBuffer() const noexcept { return FTempBuffer; }
  // The window's buffers 0..BufferCount() (the last is the spare); with
  // TempBuffer these are all the buffers the base holds while open.
  TRecordBuffer Buffers(int32_t Index) const { return FBuffers.at(size_t(Index)); }
  void SetBookmarkSize(int32_t Value) noexcept { FBookmarkSize = Value; }
  // Computes Buffer's calculated and lookup fields when there are any.
  void GetCalcFields(TRecordBuffer Buffer);
  // The cursor moved outside the record reads; UpdateCursorPos puts it back
  // on the active record when it is not there.
  void CursorPosChanged() noexcept { FCurrentRecord = -1; }
  void UpdateCursorPos();
  // Enters a temporary state without data events; RestoreState leaves it.
  TDataSetState SetTempState(TDataSetState Value);
  void RestoreState(TDataSetState Value);
  void SetState(TDataSetState Value);
  void SetModified(bool Value) noexcept { FModified = Value; }
  void SetFound(bool Value) noexcept { FFound = Value; }
  // Asks the definitions of the dataset (opening the cursor for that alone
  // when closed).
  void InitFieldDefs();
  // Makes a default field per definition (owned by the dataset).
  void CreateFields();
  void DestroyFields();
  // Binding: data fields take the FieldNo of their definition ("Field '%s'
  // not found" without one), calculated and lookup fields -1 and an offset
  // in the calculated-field area, whose size CalcFieldsSize becomes.
  void BindFields(bool Binding);
  // The window's size; grows or shrinks the window keeping the active record.
  void SetBufferCount(int32_t Value);
  void ClearBuffers() noexcept;
  // Runs Operation with the error event's retries (daRetry), silent abort
  // (daAbort) or the error itself (daFail, the default).
  void RunWithErrorEvent(const TDataSetErrorEvent& Event, const std::function<void()>& Operation);

 private:
  friend class TDataSource;
  friend class TDataLink;
  friend class TFieldDefs;
  friend class TField;

  void Fire(const TDataSetNotifyEvent& Event) {
    if (Event) Event(this);
  }
  void OpenData();
  void CloseData();
  bool GetNextRecord();
  bool GetPriorRecord();
  void BeginInsertAppend();
  void EndInsertAppend();
  void AddRecord(const std::vector<Variant>& Values, bool Append);
  void FinishPost(bool ViaAdd);
  void RemoveInsertedRecord();
  void FreeFieldBuffers();
  void SendEvent(TDataEvent Event, intptr_t Info);
  void AddField(TField* Field);
  void RemoveField(TField* Field);
  void AddDataSource(TDataSource* Source);
  void RemoveDataSource(TDataSource* Source);
  void UpdateBufferCount();
  void AllocWindow();
  void FreeWindow();
  void CalcLookupValue(TField* Field);

  TDataSetState FState = dsInactive;
  bool FModified = false;
  bool FBOF = true;
  bool FEOF = true;
  bool FFound = false;
  bool FDefaultFields = false;
  bool FAutoCalcFields = true;
  bool FStreamedActive = false;
  bool FDestroyingDataSet = false;
  int32_t FBookmarkSize = 0;
  int32_t FCalcFieldsSize = 0;
  int32_t FBlockReadSize = 0;
  int32_t FDisableCount = 0;
  TDataSetState FDisableState = dsInactive;
  bool FEnableEventPending = false;

  // The window: FBuffers[0..FBufferCount) hold the window's records (the
  // first FRecordCount of them), FBuffers[FBufferCount] is the spare that
  // a read fills before it joins the window. FCurrentRecord: the buffer the
  // cursor is on, -1 when unknown.
  std::vector<TRecordBuffer> FBuffers;
  int32_t FBufferCount = 1;
  int32_t FRecordCount = 0;
  int32_t FActiveRecord = 0;
  int32_t FCurrentRecord = -1;
  TRecordBuffer FTempBuffer = nullptr;
  TRecordBuffer FCalcBuffer = nullptr;

  TFieldDefs FFieldDefs;
  std::vector<TField*> FFields;
  std::vector<TDataSource*> FDataSources;

  std::u16string FFilterText;
  bool FFiltered = false;
  uint32_t FFilterOptions = 0;
  TFilterRecordEvent FOnFilterRecord;
};

}  // namespace wyv
