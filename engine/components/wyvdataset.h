// TWYVDataSet: the rows of one engine cursor (local or remote alike, only
// through the abstract TWYVCursor) presented through the framework's dataset
// base, so that fields, grids and data-aware code browse, edit and post
// them. The dataset never opens a cursor itself: a descendant hands one over
// through CreateCursorHandle (the query and script components).
//
// Record buffers and bookmarks: wyvdatasetformat.h. Each record buffer owns
// one cursor row from a pool (slots reused, the array grown in steps of 16);
// the data fields are that row's values, so a record is read by copying the
// cursor's current row into it and written by handing the row back to the
// cursor (Update, Insert).
//
// Every call into the cursor is guarded: an engine abort becomes the
// framework's silent abort (EAbort) or is swallowed, anything else becomes
// an EWYVError. Which one, per operation:
//   silent abort: the first move at open, record initialisation,
//     copy-on-append, edit, post, add, delete;
//   swallowed: first, last, refresh, cancel, going to a bookmark or to a
//     record, setting the record number, flush;
//   a record read answers grError for any exception; GetCurrentRecord
//   answers false; BookmarkValid answers false for an abort.
//
// BLOB and memo fields are read and written through TWYVBlobStream
// (wyvblobstream.h). Filters and searches: wyvdatasetfilters.cpp; record
// locks and streams: wyvdatasetlocks.cpp; cached updates:
// wyvdatasetcache.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/components/framework/wyvfwdataset.h"
#include "engine/components/framework/wyvfwfields.h"
#include "engine/components/framework/wyvfwparams.h"
#include "engine/components/wyvcomperror.h"
#include "engine/components/wyvengine.h"

namespace wyv {

class TWYVColumn;
class TWYVContainedBookmarkValues;
class TWYVCursor;
class TWYVCursorRow;
class TWYVRowValue;
class TWYVDataSet;

// Messages of the dataset (database errors).
inline constexpr char16_t SErrorCreatingTableHandle[] = u"Error creating table handle";
inline constexpr char16_t SFieldCannotBeModified[] = u"Field '%s' cannot be modified";
inline constexpr char16_t SSequenceFieldNotInteger[] = u"A sequence field must have an Integer field type";
inline constexpr char16_t SNoLocateFields[] = u"No fields specified for locate";

// Asked to move to record number Value when a sequence field is set.
using TWYVSetSequenceEvent = std::function<void(TDataSet* Sender, int32_t Value)>;

// The framework field type of an engine column: the shared map of parameter
// conversion (DataTypeToFieldType) refined by subtype (fixed length, GUID,
// CLOB) and identity. A type code above 14, or a character set other than
// ANSI (0) and Unicode (1), gives ftUnknown.
TFieldType FieldTypeForColumn(int32_t DataType, int32_t SubType, bool Identity, int32_t CharacterSet);

// The kinds of change an update object applies.
enum TUpdateKind : int32_t { ukModify, ukInsert, ukDelete };
// What an update handler did with a change.
enum TUpdateAction : int32_t { uaFail, uaAbort, uaSkip, uaRetry, uaApplied };

// Applies one change of a provider's Delta itself (UpdateAction starts as
// uaFail; uaApplied when done).
using TWYVUpdateRecordEvent =
    std::function<void(TDataSet* DataSet, TUpdateKind UpdateKind, TUpdateAction& UpdateAction)>;

// The abstract update object of a dataset. A dataset and its update object
// stay linked one-to-one through TWYVDataSet::SetUpdateObject, which calls
// SetDataSet; an update object freed before its dataset clears the link
// first (SetUpdateObject(nullptr) on its dataset). The engine has no
// concrete update object.
class TWYVDataSetUpdateObject : public TComponent {
 public:
  explicit TWYVDataSetUpdateObject(TComponent* AOwner) : TComponent(AOwner) {}
  virtual TWYVDataSet* GetDataSet() = 0;
  virtual void SetDataSet(TWYVDataSet* Value) = 0;
  virtual void Apply(TUpdateKind UpdateKind) = 0;
};

class TWYVDataSet : public TDataSet {
  friend class TWYVBlobStream;

 public:
  // RemoteReadSize 10.
  explicit TWYVDataSet(TComponent* AOwner);
  // UpdateObject cleared, the dataset closed, every pooled row freed.
  ~TWYVDataSet() override;

  // ---- Properties ---------------------------------------------------------------
  // The open cursor; null while closed.
  TWYVCursor* Handle() const noexcept { return FHandle; }
  bool AutoDisplayLabels() const noexcept { return FAutoDisplayLabels; }
  // On a change: stored, then ApplyDisplayLabels.
  void SetAutoDisplayLabels(bool Value);
  bool CopyOnAppend() const noexcept { return FCopyOnAppend; }
  void SetCopyOnAppend(bool Value) noexcept { FCopyOnAppend = Value; }
  // The open cursor's read-only flag; the stored value while closed.
  bool ReadOnly() const;
  // A change requires the dataset to be closed.
  void SetReadOnly(bool Value);
  int32_t RemoteReadSize() const noexcept { return FRemoteReadSize; }
  // Ignored when equal or not positive; while open with a cursor the
  // cursor's RowsToRead takes the value too.
  void SetRemoteReadSize(int32_t Value);
  bool CachingUpdates() const noexcept { return FCachingUpdates; }
  // The filter time the cursor reported, summed over the filters made by
  // the last activation.
  double FilterExecutionTime() const noexcept { return FFilterExecutionTime; }
  TWYVDataSetUpdateObject* UpdateObject() const noexcept { return FUpdateObject; }
  // Nothing when unchanged. The former object, when linked to this
  // dataset, loses its dataset; the new one, when it belonged to another
  // dataset, is taken from it; then it is linked to this dataset.
  void SetUpdateObject(TWYVDataSetUpdateObject* Value);
  TWYVSetSequenceEvent OnSetSequence;

  // ---- Operations ----------------------------------------------------------------
  // The framework's block read size, also RemoteReadSize (through its setter).
  void SetBlockReadSize(int32_t Value) override;
  // Requires an active dataset; the cursor's Flush (an abort is swallowed).
  void FlushBuffers();
  // Requires an active dataset; nothing for the current sequence field
  // (names without case); the field must be ftInteger ("A sequence field
  // must have an Integer field type", also for a name no field has); the
  // dataset resynchronises.
  void SetSequenceField(std::u16string_view FieldName);
  TField* SequenceField() const noexcept { return FSequenceField; }
  // The parameter callback of the SQL scanner: a parameter Name of the
  // engine's ParamType (ParamTypeFromEngine) added to Params.
  void AddScannedParam(std::u16string_view Name, int32_t ParamType, TParams& Params);

  // Interval and collation queries, by cursor column name without case
  // (first match): the qualifier of a year-month (type 13) or day-time
  // (type 14) interval column, unknown for anything else; the collation
  // name of a character or CLOB column, empty for anything else.
  TWYVYearMonthIntervalType GetYearMonthIntervalTypeForField(std::u16string_view FieldName);
  TWYVDayTimeIntervalType GetDayTimeIntervalTypeForField(std::u16string_view FieldName);
  std::u16string GetCollationForField(std::u16string_view FieldName);

  // ---- Filters and searches (wyvdatasetfilters.cpp) ----------------------------------
  // Two filters can act on the cursor at once: the expression filter (the
  // Filter text compiled by the cursor, known by FExprFilterHandle) and the
  // event filter (the cursor's OnFilterRow bound to OnFilterRecord, the
  // candidate row loaded into the row of the filter record buffer, read by
  // the fields in dsFilter). A failing OnFilterRecord handler never stops a
  // scan: the application's exception handler reports it.
  //
  // Filter and FilterOptions share one routine: while active and Filtered a
  // change rebuilds the expression filter; then both are stored and, while
  // active and Filtered, the dataset goes to First.
  void SetFilterText(std::u16string_view Value) override;
  void SetFilterOptions(uint32_t Value) override;
  // Inactive: stored only. Active: browse mode, on a change stored and the
  // filters activated or deactivated, then First (also when unchanged).
  void SetFiltered(bool Value) override;
  // Inactive or not Filtered: stored only. Otherwise browse mode, stored,
  // the cursor's event bound or cleared, then First.
  void SetOnFilterRecord(TFilterRecordEvent Value) override;
  // Whether FindRecord's internal filtering is on.
  bool InternalFiltered() const noexcept { return FInternalFiltered; }
  // The cursor's Locate over the cursor columns of KeyFields (";"-separated);
  // KeyValues fill the first columns, the rest stay NULL. With loPartialKey
  // the last given value of a character or CLOB column matches as a prefix
  // (its length in UTF-16 units). Blank KeyFields: "No fields specified for
  // locate". An engine abort means not found. Found: the records resync.
  bool Locate(std::u16string_view KeyFields, const std::vector<Variant>& KeyValues, uint32_t Options) override;
  // The same search without options; when found, ResultField of the row
  // found (calculated fields computed in the scratch buffer), else Null. The
  // visible records never move.
  Variant Lookup(std::u16string_view KeyFields, const std::vector<Variant>& KeyValues,
                 std::u16string_view ResultField) override;

  // ---- Record locks and streams (wyvdatasetlocks.cpp) ---------------------------------
  // Browse mode, the cursor on the active record, its row locked (retries
  // and wait as the session says); an engine abort is a silent abort. Then
  // the record's calculated fields again and deRecordChange.
  void LockCurrentRecord();
  // Browse mode; the active record's row (or every row) unlocked; an engine
  // abort is swallowed.
  void UnlockCurrentRecord();
  void UnlockAllRecords();
  // Requires an active dataset: whether the cursor holds the active row's lock.
  bool RecordIsLocked();
  // Requires an active dataset. The rows of SourceStream (from its start,
  // in the cursor stream format) loaded into the cursor; the records resync.
  void LoadFromStream(TStream& SourceStream);
  // Requires an active dataset. The cursor's rows written at DestStream's
  // position.
  void SaveToStream(TStream& DestStream);

  // ---- Cached updates (wyvdatasetcache.cpp) -------------------------------------------
  // Requires an active dataset; nothing while caching. The cursor becomes
  // the source cursor's caching cursor (loaded from the source), the pooled
  // rows are recreated, the filter state saved (the source cursor's filters
  // stay as they are and serve again afterwards) and the dataset goes to
  // First. On failure the source cursor is back and the error passes on.
  void BeginCachedUpdates();
  // While caching: the cached changes applied to the source (an error
  // passes on and leaves the dataset caching), then the caching ends.
  void ApplyCachedUpdates(bool IgnoreMissingUpdates);
  // While caching: the cached changes dropped; the caching ends even when
  // that fails.
  void CancelCachedUpdates();

  // ---- Provider operations ------------------------------------------------------------
  TWYVUpdateRecordEvent OnUpdateRecord;
  // With OnUpdateRecord: the event on Delta with uaFail preset, true when it
  // answers uaApplied. Without: false.
  bool PSUpdateRecord(TUpdateKind UpdateKind, TDataSet* Delta);
  // An engine error (EWYVException, or EWYVError) becomes an update error
  // with its message and code, Previous's code (0 without) and E; anything
  // else answers null (the framework handles it).
  std::unique_ptr<EUpdateError> PSGetUpdateException(std::exception_ptr E, const EUpdateError* Previous);
  bool PSIsSQLSupported() const noexcept { return true; }
  // The cursor refreshed when one is open (an abort swallowed).
  void PSReset();

  // ---- Framework operations --------------------------------------------------------
  using TDataSet::GetFieldData;
  // Data field: the row value in the field buffer format, true when not
  // NULL (no current buffer: false). Calculated field: the calculated-field
  // area's flag, its data copied when set and Buffer is given.
  bool GetFieldData(TField* Field, void* Buffer) override;
  // The byte-array forms: Buffer takes the field's DataSize bytes.
  bool GetFieldData(TField* Field, std::vector<uint8_t>& Buffer);
  bool GetFieldData(int32_t FieldNo, std::vector<uint8_t>& Buffer);
  // Requires a writable state ("Dataset not in edit or insert mode"); a data
  // field may not be written in dsCalcFields, nor, when read-only and not
  // internally calculated, outside dsSetKey and dsFilter ("Field '%s' cannot
  // be modified"). deFieldChange follows outside dsCalcFields, dsFilter and
  // dsNewValue.
  void SetFieldData(TField* Field, const void* Buffer) override;
  // A TWYVBlobStream on the field (its checks and modes: wyvblobstream.h).
  std::unique_ptr<TStream> CreateBlobStream(TField* Field, TBlobStreamMode Mode) override;
  // False when empty or the active record is not a cursor record; else the
  // cursor's current row (no lock) into Buffer's row. Any failure: false.
  bool GetCurrentRecord(TRecordBuffer Buffer) override;
  bool IsSequenced() override { return FSequenceField != nullptr; }
  // Null bookmarks sort after the others. Otherwise the decoded keys; equal
  // keys under a cursor with row IDs order by row ID. A bookmark whose
  // length is not BookmarkSize raises "Invalid bookmark".
  int32_t CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2) override;
  // False without a cursor, for an empty bookmark and for one whose length
  // is not BookmarkSize; else whether the cursor finds it (abort: false).
  bool BookmarkValid(const TBookmark& Bookmark) override;

 protected:
  // ---- What a descendant provides ----------------------------------------------------
  // The cursor to open, owned by the dataset from then on; none here.
  virtual std::unique_ptr<TWYVCursor> CreateCursorHandle();
  // Frees the two bookmark-value sets and the cursor.
  virtual void FreeCursorHandle();
  virtual void AfterCursorOpened() {}
  virtual void BeforeCursorClosed() {}
  // With AutoDisplayLabels and a cursor: data fields whose source column
  // has a description take it as DisplayLabel.
  virtual void ApplyDisplayLabels();
  // With a cursor: data fields take their source column's Origin.
  virtual void ApplyFieldOrigins();
  // Every pooled row replaced by a new row of the current cursor.
  virtual void RecreateCursorRows();
  // Calls OnSetSequence when assigned.
  virtual void DoSetSequence(int32_t Value);
  // The buffer field access means in the current state (see the framework
  // README); null when none.
  virtual TRecordBuffer CurrentRecordBuffer();

  // ---- The filter state across cached updates ----------------------------------------
  // Saves Filtered, internal filtering, Filter, FilterOptions, the
  // expression filter's handle, OnFilterRecord and the execution time, then
  // clears them through the framework's plain setters (no cursor touched).
  virtual void SaveFilterState();
  // Clears the filters through the dataset's own setters (the caching
  // cursor's filters go).
  virtual void ClearFilterState();
  // Puts the saved state back; the source cursor's expression filter,
  // still created and active, serves again, and its event filter is bound
  // again to the recreated filter row.
  virtual void RestoreFilterState();

  // ---- Filters ---------------------------------------------------------------------------
  // At open with Filtered on, and when Filtered or internal filtering goes
  // on: a new expression filter for a non-empty Filter (an engine abort
  // makes none) replaces the previous one and is activated; the execution
  // time summed; the event filter bound when OnFilterRecord is assigned.
  virtual void ActivateFilters();
  // The event filter unbound, the expression filter deactivated (it stays
  // created); an abort is swallowed, other errors raised unless IgnoreErrors.
  virtual void DeactivateFilters(bool IgnoreErrors);
  // FindRecord's switch: only while active; browse mode, and on a change
  // the filters activated or deactivated.
  void SetInternalFiltered(bool Value);
  // The Find... operations: with Filtered off, internal filtering makes the
  // Filter text and OnFilterRecord the search condition for the move, and is
  // switched off again afterwards (also on failure). An engine abort means
  // not found.
  bool FindRecord(bool Restart, bool GoForward) override;
  // While caching: the caching cursor reloaded from the source.
  void InternalRefresh() override;

  // ---- Framework overrides -------------------------------------------------------------
  TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(TRecordBuffer& Buffer) override;
  void InitRecord(TRecordBuffer Buffer) override;
  void InternalInitRecord(TRecordBuffer Buffer) override;
  void ClearCalcFields(TRecordBuffer Buffer) override;
  TGetResult GetRecord(TRecordBuffer Buffer, TGetMode Mode, bool DoCheck) override;
  // Read-ahead: the cursor's RowsToRead raised to the window while the
  // framework fills it, restored afterwards (also on failure).
  int32_t GetNextRecords() override;
  int32_t GetPriorRecords() override;
  void OpenCursor(bool InfoQuery) override;
  void CloseCursor() override;
  void InternalOpen() override;
  void InternalClose() override;
  void InternalInitFieldDefs() override;
  bool IsCursorOpen() override { return FHandle != nullptr; }
  void InternalFirst() override;
  void InternalLast() override;
  void InternalGotoBookmark(const uint8_t* Bookmark) override;
  void InternalSetToRecord(TRecordBuffer Buffer) override;
  void GetBookmarkData(TRecordBuffer Buffer, uint8_t* Data) override;
  void SetBookmarkData(TRecordBuffer Buffer, const uint8_t* Data) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer Buffer) override;
  void SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) override;
  void InternalAddRecord(TRecordBuffer Buffer, bool Append) override;
  void InternalPost() override;
  void InternalEdit() override;
  void InternalCancel() override;
  void InternalDelete() override;
  int32_t GetRecordCount() override;
  int32_t GetRecNo() override;
  void SetRecNoValue(int32_t Value) override;
  // The cursor's row size (RowsetRowSize of its columns), whole: rows past
  // 65,535 bytes answer their true size.
  int32_t GetRecordSize() override;
  bool GetCanModify() override;
  void CloseBlob(TField* Field) override;
  void SetStateFieldValue(TDataSetState State, TField* Field, const Variant& Value) override;
  void DoBeforeClose() override;
  void DoBeforeDelete() override;
  void DoOnNewRecord() override;

  // ---- The pool of cursor rows (for descendants and tests) ----------------------------
  int32_t CursorRowsCapacity() const noexcept { return FCursorRowsCapacity; }
  int32_t NumCursorRows() const noexcept { return FNumCursorRows; }
  int32_t NumUsedCursorRows() const noexcept { return FNumUsedCursorRows; }
  // The row of a record buffer.
  TWYVCursorRow& BufferRow(TRecordBuffer Buffer) const;
  int32_t RecordInfoOffset() const noexcept { return FRecordInfoOffset; }
  int32_t BookmarkOffset() const noexcept { return FBookmarkOffset; }
  int32_t RecordBufferSize() const noexcept { return FRecordBufferSize; }
  TRecordBuffer OldRecordBuffer() const noexcept { return FOldRecordBuffer; }
  TRecordBuffer FilterRecordBuffer() const noexcept { return FFilterRecordBuffer; }
  // Decodes a bookmark of BookmarkSize bytes into the first (Second: the
  // second) bookmark-value set; null clears the set.
  TWYVContainedBookmarkValues& DecodeBookmarkInto(const uint8_t* Bookmark, bool Second);
  // The row value behind a data field (FieldNo >= 1) in Buffer's row.
  TWYVRowValue& FieldValue(TRecordBuffer Buffer, int32_t FieldNo);

  bool FInternalFiltered = false;
  int32_t FExprFilterHandle = 0;
  double FFilterExecutionTime = 0;
  bool FCachingUpdates = false;
  // The source cursor while updates are cached (then FHandle is the cache
  // cursor, which the source owns).
  TWYVCursor* FCachedHandle = nullptr;

  // Runs a cursor call: an engine abort becomes the silent abort, anything
  // else an EWYVError.
  template <typename F>
  static void Guarded(F&& Body) {
    try {
      Body();
    } catch (...) {
      RaiseComponentError();
    }
  }
  // The same with an engine abort swallowed.
  template <typename F>
  static void GuardedSwallowAbort(F&& Body) {
    try {
      Body();
    } catch (...) {
      RaiseComponentErrorUnlessAbort();
    }
  }

 private:
  void FreeAllCursorRows() noexcept;
  // Copies Buffer's row and the bytes after the row slot into the old buffer.
  void CopyToOldBuffer(TRecordBuffer Buffer);
  // The cursor's current row (no lock) into Buffer, with its bookmark.
  void LoadCurrentRowInto(TRecordBuffer Buffer);
  TGetResult ReadNext(TRecordBuffer Buffer);
  TGetResult ReadPrior(TRecordBuffer Buffer);
  // The source column of the first cursor column named FieldName (without
  // case); null when none.
  TWYVColumn* FindSourceColumn(std::u16string_view FieldName);
  bool WritableState() const;
  bool ValidBookmarkLength(const TBookmark& Bookmark) const;
  // A new expression filter for Text (0 for an empty text or an abort).
  int32_t MakeExpressionFilter(std::u16string_view Text, uint32_t Options);
  // NewHandle becomes FExprFilterHandle, the previous filter dropped.
  void ReplaceExpressionFilter(int32_t NewHandle);
  double CursorFilterTime();
  // The cursor's OnFilterRow and FilterRow bound to this dataset or cleared.
  void BindFilterRecord(bool Bind);
  // The cursor's OnFilterRow: OnFilterRecord in dsFilter.
  void FilterRecordCallback(bool& Accept);
  void SetFilterData(std::u16string_view Text, uint32_t Options);
  // Ends the caching: an edit cancelled, the filters of the caching cursor
  // cleared, the source cursor back with new rows and its filter state,
  // refreshed, the records resynchronised; CachingUpdates false in every case.
  void EndCachedUpdates();
  // The search of Locate and Lookup.
  bool SearchRecord(std::u16string_view KeyFields, const std::vector<Variant>& KeyValues, uint32_t Options);

  // The open cursor (owned, except while updates are cached, see above).
  TWYVCursor* FHandle = nullptr;
  std::vector<std::unique_ptr<TWYVCursorRow>> FCursorRows;
  int32_t FCursorRowsCapacity = 0;
  int32_t FNumCursorRows = 0;
  int32_t FNumUsedCursorRows = 0;
  std::unique_ptr<TWYVContainedBookmarkValues> FBookmarkValues1;
  std::unique_ptr<TWYVContainedBookmarkValues> FBookmarkValues2;
  bool FReadOnly = false;
  bool FCanModify = false;
  TRecordBuffer FFilterRecordBuffer = nullptr;
  TRecordBuffer FOldRecordBuffer = nullptr;
  int32_t FBookmarkOffset = 0;
  int32_t FRecordInfoOffset = 0;
  int32_t FRecordBufferSize = 0;
  bool FAutoDisplayLabels = false;
  bool FCopyOnAppend = false;
  int32_t FRemoteReadSize = 10;
  TField* FSequenceField = nullptr;
  TWYVDataSetUpdateObject* FUpdateObject = nullptr;
  // The filter state while updates are cached.
  bool FSaveFiltered = false;
  bool FSaveInternalFiltered = false;
  std::u16string FSaveFilter;
  uint32_t FSaveFilterOptions = 0;
  int32_t FSaveExprFilterHandle = 0;
  TFilterRecordEvent FSaveOnFilterRecord;
  double FSaveFilterExecutionTime = 0;
};

}  // namespace wyv
