// TWYVLocalCursor: the local engine's cursor. Every table, view and query
// result of a local or server session is read through one. It binds the
// cursor to a table manager, keeps the rows it may show as a sparse bitmap
// built from stacked filter layers (wyvcursorfilters.h), moves through the
// rows with its navigators, follows the changes other sessions make, and
// keeps a live query result and the views it reads through up to date.
//
// Every positioning first compares the table's update counter with the one
// the cursor last saw and rebuilds the filter bitmap when it changed; a
// read that reports another session's change is repeated after that check
// until one completes without. Each operation releases the table's read
// lock (ltRead) it took, also on failure, logs a failure with its function
// code (wyvlocalcursortexts.h) and raises it again; the filter-row event
// runs after the lock is released.
//
// The cursor is registered under one handle in the session's and the
// database's cursor tables and leaves both when it is freed. Editing, row
// locks, user and query filters and batch updates: wyvlocalcursoredit.cpp
// and wyvlocalcursorfilterops.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/local/exec/cursor/wyvcursorquery.h"
#include "engine/local/storage/cursor/wyvcursor.h"

namespace wyv {

class TWYVColumn;
class TWYVCursorFilter;
class TWYVCursorFilterList;
class TWYVCursorFilterMaker;
class TWYVCursorIndexNavigator;
class TWYVCursorRowsetNavigator;
class TWYVCursorView;
class TWYVCursorCache;
class TWYVDigest;
struct TWYVImportExportOptions;
class TWYVHandleObjects;
class TWYVIndexKeyValues;
class TWYVLocalSessionServices;
class TWYVSparseBitmap;
class TWYVTableManager;
struct TWYVQueryFilterRequest;

// The handle tables a cursor enters (null: none).
struct TWYVCursorHandleTables {
  TWYVHandleObjects* Session = nullptr;
  TWYVHandleObjects* Database = nullptr;
};

// A callable borrowed for the length of one call: the body of a cursor
// operation, run without being copied or allocated.
class TWYVOperationBody {
 public:
  template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, TWYVOperationBody>>>
  TWYVOperationBody(F&& Body) noexcept  // NOLINT: converts any callable
      : FTarget(const_cast<void*>(static_cast<const void*>(std::addressof(Body)))),
        FCall([](void* Target) { (*static_cast<std::remove_reference_t<F>*>(Target))(); }) {}
  void operator()() const { FCall(FTarget); }

 private:
  void* FTarget;
  void (*FCall)(void*);
};

// The filters of one layer.
struct TWYVCursorFilterLayer {
  std::unique_ptr<TWYVCursorFilter> BoundRangeFilter;
  // The active index when the layer was made or last changed.
  int32_t ActiveIndex = -1;
  // The user's key range, also one of the user filters.
  std::unique_ptr<TWYVCursorFilter> RangeFilter;
  std::unique_ptr<TWYVCursorFilterList> QueryFilters;
  std::unique_ptr<TWYVCursorFilterList> UserFilters;
  std::unique_ptr<TWYVCursorFilter> ExprRangeFilter;
  bool SeqRanges = false;
  std::unique_ptr<TWYVCursorFilter> SeqRangeFilter;
};

class TWYVLocalCursor : public TWYVCursor {
 public:
  // Columns and indexes copied from the table, the navigators, one scratch
  // key per index, an empty bitmap and the first filter layer (made by
  // Filters when given). The cursor enters Tables (by default the session
  // and database found through the table manager) and takes over one open
  // of TableManagerToUse, which Reset closes. With a ListsOwner (not 0) the
  // cursor takes the column and index lists that a freed cursor of the same
  // owner left with the table, instead of copying them (ListsKept), and
  // leaves its own there when it is freed: the owner (a prepared query)
  // gives its cursors the same columns each time.
  TWYVLocalCursor(TWYVTableManager& TableManagerToUse, std::u16string_view CursorName, bool OpenReadOnly,
                  bool OpenExclusive, TWYVCursorFilterMaker* Filters = nullptr,
                  const TWYVCursorHandleTables* Tables = nullptr, uint64_t ListsOwner = 0);
  // Leaves both handle tables, then Reset (which leaves the lists of a
  // ListsOwner with the table); a failing Reset is logged with function
  // code 184 and never raised.
  ~TWYVLocalCursor() override;

  // The tables found through a table manager's session and database.
  static TWYVCursorHandleTables HandleTablesOf(TWYVTableManager& Manager);

  TWYVTableManager& TableManager() const noexcept { return FTableManager; }
  TWYVCursorRowsetNavigator& RowsetNavigator() const noexcept { return *FRowsetNavigator; }
  // Made at its first use: most cursors move along one index or none.
  TWYVCursorIndexNavigator& IndexNavigator(int32_t IndexNumber) const {
    if (size_t(IndexNumber) < FIndexNavigators.size())
      if (TWYVCursorIndexNavigator* made = FIndexNavigators[size_t(IndexNumber)].get()) return *made;
    return MakeIndexNavigator(IndexNumber);
  }
  TWYVSparseBitmap& FilterBitmap() const noexcept { return *FFilterBitmap; }
  int32_t FilterLayer() const noexcept { return int32_t(FLayers.size()); }
  // The layer with its ranges made (MakeWaitingRanges).
  TWYVCursorFilterLayer& Layer(int32_t Index) {
    if (FOneKeyRangesWaiting) MakeWaitingRanges();
    return FLayers.at(size_t(Index));
  }
  // The layer for its filter lists and active index only: its ranges may
  // still wait to be made (never reached through it).
  TWYVCursorFilterLayer& LayerLists(int32_t Index) { return FLayers.at(size_t(Index)); }
  int32_t FilterRowCount() const noexcept { return FFilterRowCount; }
  // The last build's rows are those of one layer's key ranges alone: the
  // filter bitmap was taken from its bound range (no other filter, no
  // expression or sequence range).
  bool FilterIsKeyRange() const noexcept { return FFilterIsKeyRange; }
  // The last build's rows are every row whose key on the active index lies
  // between the bound range's keys, and the filter bitmap follows the
  // table's changes (not a static cursor): one key range alone made it
  // (SoleKeyRange, FilterIsKeyRange), so that its bounds answer for the
  // bitmap inside them.
  bool KeyRangeShowsItsKeys() const noexcept { return FKeyRangeShowsItsKeys && !FStatic; }
  // Builds whose filter bitmap was left as it stood where the bound range
  // held a copy of it, since the cursor was made: the layer's only active
  // filter a key range (SoleKeyRange; Build copied it into both), or an
  // expression range made from the bitmap with no key range (the AND of the
  // bitmap with its own copy skipped). Tests' view of it.
  int64_t RangeBitmapCopiesSaved() const noexcept { return FRangeBitmapCopiesSaved; }
  // Advances whenever the filters are built again (before and after) or a
  // filter layer comes or goes: range keys prepared under one value stay
  // the range's keys.
  uint64_t RangeGeneration() const noexcept { return FRangeGeneration; }
  // The row BuildOneKeyRowFilters showed alone, while no build of the
  // filters or change of the range has followed (the change check of an
  // operation rebuilds them after another session's change); else 0.
  int32_t OneKeyRow() const noexcept { return FOneKeyRowGeneration == FRangeGeneration ? FOneKeyRow : 0; }
  // Whether the range a navigator sees (RangeInEffect, the bound objects,
  // the active index) changes only where RangeGeneration advances, so that
  // a navigator may keep what it learnt of it under one value. False here:
  // a subclass answers its range hooks as it likes.
  bool RangeFollowsGeneration() const noexcept { return FRangeFollowsGeneration; }
  int64_t UpdateCounter() const noexcept { return FUpdateCounter; }
  bool Static() const noexcept { return FStatic; }
  bool Constrained() const noexcept { return FConstrained; }
  void SetConstrained(bool Value) noexcept { FConstrained = Value; }
  int32_t NumViewManagers() const noexcept { return int32_t(FViewManagers.size()); }
  // The views the cursor reads through, in the order they were added.
  TWYVCursorView* ViewManager(int32_t Index) const { return FViewManagers.at(size_t(Index)); }
  TWYVCursorQuery* QueryManager() const noexcept { return FQueryManager; }
  // The queries whose select lists were mapped onto this cursor of a view
  // (a view over a view, the query over the view) besides QueryManager():
  // their generated columns and their row references are served for each
  // live row beside the view's own.
  const std::vector<TWYVCursorQuery*>& SelectQueries() const noexcept { return FSelectQueries; }
  bool IsReset() const noexcept { return FReset; }
  // Cleared by a user to ask SynchronizeToBookmark for one re-positioning.
  bool Synchronized = false;

  // ---- State ---------------------------------------------------------------------
  // Detaches the previous query (its result-cursor reference cleared) and
  // attaches Value (its reference set to this cursor).
  void SetQueryManager(TWYVCursorQuery* Value);
  // Adds Query to the select queries (told so; nothing when listed).
  void AddSelectQuery(TWYVCursorQuery* Query);
  // Takes Query from the select queries (told so; nothing when not listed).
  void RemoveSelectQuery(TWYVCursorQuery* Query);
  // To be called when columns were added to or taken from Columns() after
  // construction (a live result's select list maps its expressions to new
  // columns): whether the cursor has generated columns to evaluate for
  // each live row is settled again.
  void ColumnsChanged();
  // Nothing for null; a seventh view raises 902; else kept (not owned).
  void AddViewManager(TWYVCursorView* ViewManager);
  // Each view closed (not forced, referenced ones too, unlocked); the list
  // emptied.
  void CloseViewManagers();
  // A new top layer: its lists and range filters from the maker, the key
  // range added to its user filters, the current active index.
  void PushFilterLayer();
  // Whether any filter of any layer is active or a sequence range is set;
  // the filter operations call it after a change.
  void UpdateActiveFilters();
  // Activates the user or query filter FilterHandle of the top layer and
  // evaluates it (with the later filters when they depend on it); a
  // failing evaluation leaves it inactive. False when progress stopped it.
  bool ActivateAndEvaluate(bool QueryFilter, int32_t FilterHandle, bool WantProgress);
  // Freezes (or thaws) the bitmap; turning static without active filters
  // selects every row of the table as it is now.
  void SetStatic(bool Value);
  // After a change through this cursor (nothing when static): the bitmap
  // follows the table's rows; with filters in effect every layer's filters
  // learn the row (Status 1: deleted), then BuildFilters (without, only
  // when a range of an earlier build is still active).
  void UpdateFiltersForRow(int32_t RowNumber, int32_t Status, TWYVRowValues& RowValues);
  // The scratch key of an index (-1: the active one) from a row's values,
  // with the row ID for plain, foreign-key and unique indexes.
  void LoadKeyValues(TWYVRowValues& RowValues, int32_t IndexNumber);
  TWYVIndexKeyValues& GetKeyValues(int32_t IndexNumber);
  // The scratch key's values and row ID (0 for primary and text indexes)
  // into KeyValues.
  void SaveKeyValues(TWYVValues& KeyValues, int32_t IndexNumber);
  // Rows changed by another session are read again: true when the bitmap
  // was rebuilt (Force: always). A static cursor answers false.
  bool CheckForTableChanges(bool Force);

  // ---- Hooks ---------------------------------------------------------------------
  // True without filters in effect, else RowNumber <= BitCount and set.
  virtual bool RowInFilter(int32_t RowNumber);
  // True without filters in effect, else every layer's query filters, then
  // user filters, accept the values.
  virtual bool RowMatchesFilters(TWYVRowValues& NewRowValues);
  // The table's counter moved, or a live result must be read again (always
  // when its columns include generated ones).
  virtual bool RefreshNeeded();
  // A live result's query and views show Row; generated columns of a row
  // with a number are evaluated into it (a failing one becomes NULL): by
  // the query when the column is one of its select items, else from the
  // column's expression text. A query's refusal (EWYVQueryRefusal: a scalar
  // subquery of several rows) is raised as a static result raises it.
  virtual void SetLiveRow(TWYVCursorRow& Row);
  // Whether SetLiveRow has anything to do: generated columns to evaluate, a
  // select query or a view's query to show the row, or a query that reads
  // the row it is shown (TWYVCursorQuery::ReadsActiveRow). Without, a row
  // loaded is only a copy of the rows navigator's current row.
  bool LiveRowUpdates() const noexcept {
    return FHasGeneratedColumns || !FSelectQueries.empty() ||
           (FQueryManager != nullptr && (!FViewManagers.empty() || FQueryManager->ReadsActiveRow()));
  }
  // Whether SetLiveRow may evaluate or read anything: generated columns,
  // select queries or views. Without, it at most copies the row's values
  // into the live query's row (TWYVQueryManager::SetActiveRow).
  bool LiveRowEvaluates() const noexcept {
    return FHasGeneratedColumns || !FSelectQueries.empty() || !FViewManagers.empty();
  }
  // Target takes Column's value from the live query (the cursor's own, then
  // the select queries) whose select item made it; false when none did.
  bool EvaluateLiveColumn(TWYVColumn& Column, TWYVRowValues& RowValues, TWYVValue& Target);
  // The current row read again by its number, repeated while reads report
  // changes.
  virtual void ReloadCurrentRow();
  // After Insert put the rows navigator on the new row RowNumber (or on the
  // row it settled on instead): the rest of the position follows. Here the
  // row is read again when an index is active.
  virtual void ShowInsertedRow(int32_t RowNumber);
  // No current row for RowNumber <= 0; else the rows navigator's
  // GotoNumber; on FoundChanges the change check runs (the caller repeats).
  virtual void GotoRowNumber(int32_t RowNumber, int32_t Direction, bool& FoundChanges);
  // MaxReadAhead for a plain local cursor.
  virtual int32_t GetReadAhead(int32_t StartRow, int32_t Direction, int32_t MaxReadAhead);
  // The filter bitmap from the layers (see the algorithm in the source).
  virtual void BuildFilters();
  // What BuildFilters makes, without combining bitmaps or reading the row
  // back, when the layer's only active filter is Filter, just evaluated,
  // and it found one row by one search of a single-column Integer primary
  // key that is the active index (TWYVCursorFilter::OneKeyRow): the
  // expression range of that key, the bound range and the filter bitmap of
  // that row. False (nothing done) in every other case.
  // With TOneKeyRanges::WhenRead the two ranges are only marked as
  // waiting for that row (OneKeyRangesWaiting): whatever reaches a range
  // (Layer, TopLayer, the range hooks) makes them first, as they would have
  // been made here; a build of the filters, a parked or freed layer drops
  // the mark.
  enum class TOneKeyRanges { Now, WhenRead };
  bool BuildOneKeyRowFilters(TWYVCursorFilter& Filter, TOneKeyRanges Ranges = TOneKeyRanges::Now);
  // The one-key ranges wait to be made (tests).
  bool OneKeyRangesWaiting() const noexcept { return FOneKeyRangesWaiting; }
  // Waiting ranges made since the cursor was made (tests).
  int64_t WaitingRangesMade() const noexcept { return FWaitingRangesMade; }
  // The layer's only active filter, among its query and user filters, is a
  // key range with its keys prepared (one the bound range takes by Assign).
  static bool SoleKeyRange(TWYVCursorFilterLayer& Layer);
  // With filters in effect: every layer's query and user filters evaluated
  // again over all rows, then BuildFilters.
  virtual void RebuildFilters();
  [[noreturn]] virtual void RaiseStreamError(std::u16string_view Reason);
  [[noreturn]] virtual void RaiseViewError(std::u16string_view ViewName);
  [[noreturn]] virtual void RaiseConstraintError();
  [[noreturn]] virtual void RaiseLocateError(std::u16string_view Reason);
  [[noreturn]] virtual void RaiseImportError(std::u16string_view FileName, std::u16string_view Reason, int32_t Column,
                                             int32_t Line);
  [[noreturn]] virtual void RaiseExportError(std::u16string_view FileName, std::u16string_view Reason);
  // Releases everything once (see the source); closes the table manager.
  virtual void Reset();

  // ---- Kept for the next run of its query -------------------------------------------
  // A delete of the cursor first offers it to its query
  // (TWYVCursorQuery::KeepResultCursor), which may keep it, parked, for
  // its next run; any other cursor is destroyed and freed (as Destroy).
  static void operator delete(TWYVLocalCursor* Cursor, std::destroying_delete_t) noexcept;
  // The allocation that delete pairs with (the global one, see the source).
  static void* operator new(std::size_t Size);
  // Destroys and frees Cursor (nothing for null), parked or not.
  static void Destroy(TWYVLocalCursor* Cursor) noexcept;
  // Parks a cursor that is as its query's run made it but for its moves
  // along the rows: its row locks released, its only layer kept in place
  // with its filters inactive (the filter maker's ParkLayer; a layer with
  // the holder's filters or ranges is left with the table as Reset leaves
  // it), its navigators bound afresh (positions, learnt ranges forgotten),
  // its bitmap emptied, its handles given up and its query detached; the
  // table stays open, the navigators, lists, bitmap nodes and keys stay
  // with the cursor. False, with nothing given up that the cursor's
  // destruction needs, for a cursor with stacked layers, views, select
  // queries, cached updates, static rows, a filter-row handler, other rows
  // to read, a statement value, an open operation, or a step that failed:
  // such a cursor is destroyed.
  bool Park() noexcept;
  // Takes a parked cursor up for Query's next run, as a new cursor of the
  // same lists starts: its handles entered again, a first layer when it has
  // none (the one the table kept, else new), the table's update counter, attached to
  // Query; its lists count as kept (ListsKept): an earlier run mapped
  // them. A failure leaves it to be destroyed.
  void Unpark(TWYVCursorQuery* Query);
  bool Parked() const noexcept { return FParked; }
  // Park held the layer of a run that showed one key's row as that run
  // left it (TWYVCursorFilterMaker::HoldLayer): its query filter still
  // active, the bitmap and ranges of that row. The next CreateQueryFilter
  // gives the filter its run when the filter serves the request
  // (RerunHeldQueryFilter; its activation then evaluates it again), else
  // parks the layer first as Park parks any other.
  bool LayerHeld() const noexcept { return FLayerHeld; }
  // Runs that gave the held layer's filter their request, since the cursor
  // was made (tests).
  int64_t HeldLayerRuns() const noexcept { return FHeldLayerRuns; }
  // Of those, the activations that searched the run's key straight in the
  // filter's index (TWYVCursorFilter::ProbeOneKey) instead of evaluating
  // the filter's condition (tests).
  int64_t DirectProbeRuns() const noexcept { return FDirectProbeRuns; }
  // Parks a held layer as Park parks a layer it does not hold (nothing
  // when none is held): for a run that gives its filter no request.
  void ReleaseHeldLayer();
  uint64_t ListsOwner() const noexcept { return FListsOwner; }
  // False: a plain cursor has no active index.
  virtual bool CheckRangeFilter(TWYVCursorFilter& Filter, TWYVRowValues& RowValues, int32_t IndexNumber);

  // ---- Read side of the cursor -----------------------------------------------------
  bool GetBOF() override;
  bool GetEOF() override;
  bool GetFiltersInEffect() override { return FStatic || FActiveFilters; }
  bool GetRangeInEffect() override { return false; }
  TWYVKeyValues* GetRangeStartValues() override { return nullptr; }
  TWYVKeyValues* GetRangeEndValues() override { return nullptr; }
  double GetFilterExecutionTime() override { return FUserFilterExecutionTime; }
  int32_t GetRowNumber() override;
  void SetRowNumber(int32_t Value) override;
  int32_t GetRowCount() override;
  int32_t GetTotalRowCount() override;
  void LoadCurrentRow(TWYVCursorRow& Row) override;
  void MoveNext() override;
  void MovePrior() override;
  void First() override;
  void Next() override;
  void Prior() override;
  void Last() override;
  bool Refresh() override;
  // Every layer's filters evaluated again over the table's rows, as a
  // change of the table has them, for conditions whose values changed (the
  // parameters of a new run that a derived table's filter reads). A static
  // cursor keeps its rows.
  void Refilter();
  void SetToSequenceNumber(int32_t Value) override;
  void SetToRowValues(TWYVRowValues& Values) override;
  bool SetToBookmark(TWYVKeyValues& BookmarkValues) override;
  // Only while Synchronized is false; sets it whatever happens.
  void SynchronizeToBookmark(TWYVKeyValues& BookmarkValues, bool BookmarkBOF, bool BookmarkEOF);
  // SynchronizeRow: a row with computed columns.
  void CreateSynchronizeRow();
  TWYVCursorRow* SynchronizeRow() const noexcept { return FSynchronizeRow.get(); }
  // An index whose leading columns and case flags fit searches through it,
  // else the rows are scanned; true when the row the cursor ends on (after
  // the filter-row event) matches.
  bool Locate(TWYVMappedCursorColumns& ColumnsToSearch, TWYVValues& ColumnValues, int32_t PartialLength,
              bool CaseInsensitive) override;
  // The row whose key in index IndexNumber (of Indexes()) equals KeyValues
  // in full, found by one search and made current, the key's leaf noted as
  // the index's found page (the delete of its entry goes without a
  // descent); false when the index holds no such key (the position is then
  // where the search ended, or unchanged). A unique index that is not the
  // cursor's active one, with no filter in effect, is searched by a
  // descent that takes no position (ProbeKey); any other by the
  // positioned search. Unlike Locate the row is not read again and not
  // compared with the values: a caller that needs the row's values to
  // match tests them on the row.
  bool LocateKey(int32_t IndexNumber, TWYVValues& KeyValues);
  bool Find(TWYVKeyValues& Values, bool NearestMatch, bool CaseInsensitive) override;
  void SetRange(TWYVKeyValues& StartValues, TWYVKeyValues& EndValues) override;
  void CancelRange() override;
  void SetSequenceRange(int32_t StartSeqNumber, int32_t EndSeqNumber) override;
  void CancelSequenceRange() override;
  void ReadBlobStream(int32_t RowVersion, int32_t BlockNumber, TWYVMemoryStream& Stream, bool Decompress) override;
  void WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, int32_t& StoredSize, int32_t Compression,
                       TWYVMemoryStream& Stream) override;
  void EvaluateComputedColumn(TWYVComputedColumnExpr* Tokens, TWYVRowValues& RowValues,
                              TWYVValue& ResultValue) override;
  std::u16string GetCollationName(int32_t ID) override;
  // Without a lock: the current row.
  void GetCurrentRow(TWYVCursorRow& CurrentRow, bool LockIt) override;
  // GetCurrentRow(Row, LockIt=true) for the row a walk of this cursor has
  // just loaded into Row (nothing assigned to it since): the same lock,
  // check, errors and Row, but where the table manager records the edit
  // lock straight into the transaction's kept rows (KeepRowLockedAsRead)
  // and the cursor finds no table change, Row is not loaded again (it
  // holds the stored row the check found current).
  void LockWalkedRow(TWYVCursorRow& Row);
  // Delete(Row) for the row a walk of this cursor has just loaded into Row:
  // the same lock, check, errors, change and Row, but the walk's read is
  // offered to the row's lock, which the table manager may record straight
  // into the transaction's kept rows (KeepDeletedRowLocked), with no lock
  // object made and released.
  bool DeleteWalkedRow(TWYVCursorRow& Row);

  // ---- Editing layer ------------------------------------------------------------------
  // A cursor of a lists owner (a prepared query's result, kept between its
  // runs) lends its caller one row at a time: the row given back at its
  // delete (TakeBackRow) is the next CreateRow's, renewed
  // (TWYVCursorRow::Renew), when it has the same computed values. A row
  // asked for while one is out is the caller's alone. Reset forgets both:
  // the row out is freed as any other at its delete.
  std::unique_ptr<TWYVCursorRow> CreateRow(bool CreateComputedColumns) override;
  bool TakeBackRow(TWYVCursorRow& Row) noexcept override;
  // Every value NULL, then the table's defaults (233).
  void InitializeRow(TWYVCursorRow& NewRow) override;
  // InitializeRow with the values at the positions p < 64 whose bit Kept
  // marks left as they are: for a caller that assigns each of them before
  // anything reads the row, in a table without defaults (none of them can
  // read those values).
  void InitializeRow(TWYVCursorRow& NewRow, uint64_t Kept);
  // An explicit lock, recorded in RowLocks (230); RetryCount and WaitTime
  // are not used here (the session's settings are).
  void LockRow(TWYVCursorRow& RowToLock, int32_t RetryCount, int32_t WaitTime) override;
  // A recorded row unlocked in the table and forgotten (231).
  void UnlockRow(TWYVCursorRow& RowToUnlock) override;
  // Every recorded row in ascending order (the record goes even when the
  // unlock fails; the first failure ends it), then every lock of this
  // cursor in the table (232).
  void UnlockAllRows() override;
  // 1007 when the row was deleted, 1008 when modified since it was read.
  void RefreshRow(TWYVCursorRow& RowToRefresh, bool SkipRowModifiedCheck, bool ForceRowModifiedCheck);
  // A query filter for the executors on the top layer; inactive. Its handle.
  int32_t CreateQueryFilter(const TWYVQueryFilterRequest& Request);
  // Activates it and rebuilds the bitmap; false when progress stopped it.
  bool ActivateQueryFilter(int32_t FilterHandle, bool WantProgress);
  // Frees it (its linked columns switched back) and rebuilds the bitmap.
  void DropQueryFilter(int32_t FilterHandle);
  // The rows the inactive query filter FilterHandle would select, when its
  // condition is one equality an index answers: read through that index
  // into Rows (ascending row numbers) without building or combining a
  // bitmap, the cursor's position and filters untouched (after the change
  // check). False, Rows untouched, for an active filter or any other
  // condition (activate it then).
  bool QueryFilterIndexRows(int32_t FilterHandle, std::vector<int32_t>& Rows);
  // As LoadRowNumber, for RowNumber, one of the rows QueryFilterIndexRows
  // answered for FilterHandle: shown from the filter's copy of its stored
  // bytes (IndexEqualRowImage) while the table's update counter stands
  // where the copy was taken and the cache holds no object of the row (one
  // this session changed), else read as LoadRowNumber reads it.
  bool LoadQueryFilterRow(int32_t FilterHandle, int32_t RowNumber, TWYVCursorRow& Row);
  // Rows LoadQueryFilterRow showed from a filter's copies, since the
  // cursor was made.
  int64_t FilterCopyRowsShown() const noexcept { return FFilterCopyRowsShown; }
  // Row RowNumber made current and loaded into Row (0: no current row, Row
  // initialised); true when it is a live row the cursor's active filters
  // show.
  bool LoadRowNumber(int32_t RowNumber, TWYVCursorRow& Row);

  // ---- Every row by stretches of stored images -----------------------------------
  // For a reader that takes the table's live rows in row-number order and
  // reads nothing else of this table between two of its steps (a query's
  // production of aggregates, groups or distinct rows over one table): the
  // stored images of rows Number.. back to back, Count of them, after one
  // change check inside one operation; a live row's image holds what the
  // cursor's step loads there. nullptr where the cursor's own step must
  // take row Number: filters in effect, a filter-row handler, an active
  // index, views, rows a live result evaluates, a row the cache holds as an
  // object newer than its stored image (the session's changes not yet
  // written; a clean object of a row a commit wrote does not count), a
  // change image recorded, spilled
  // buffers, Number past the last row, or another session's change (the
  // current row then read again, as a step reads it). The bytes stay valid
  // until the next call that reads or writes the table.
  // With Filtered, a cursor whose filters are in effect answers too: the
  // caller passes over the rows its bitmap (FilterBitmap) leaves out, and
  // a row no run holds is read as the cursor's step would read it (a
  // sparse filter's row alone, a dense one's with the rows after it).
  const uint8_t* PeekStretch(int32_t Number, int32_t& Count, bool Filtered = false);
  // Row Number, a live row of the last PeekStretch, made current from its
  // Image as Next leaves it (nothing read, checked or locked).
  void StandOnStretchRow(int32_t Number, const uint8_t* Image);
  // The bytes of each image PeekStretch answers.
  int32_t StretchImageSize() const noexcept;
  // Batch brackets around the table manager's batch update.
  void BeginUpdate();
  void FlushUpdate();
  void EndUpdate();
  // The batch dropped; the cursor re-reads what the table holds.
  void AbortUpdate();
  // Bitmap: the rows at positions StartSeqNumber..EndSeqNumber (from 1) of
  // index IndexNumber; StartKeyValues and EndKeyValues the keys where the
  // walk started and stopped (both cleared when it starts past the end).
  // Done again from the start when a read meets another session's change.
  virtual void BuildSequenceBitmap(TWYVSparseBitmap& Bitmap, int32_t IndexNumber, int32_t StartSeqNumber,
                                   int32_t EndSeqNumber, TWYVKeyValues& StartKeyValues,
                                   TWYVKeyValues& EndKeyValues);
  bool Insert(TWYVCursorRow& NewRow) override;
  // Whether AppendRows takes rows in groups: the table manager's
  // AppendsInGroups, and no filter of this cursor that a new row must pass
  // or that learns of it.
  bool AppendsInGroups();
  // Rows Next loads into NewRow inserted as Insert inserts each, up to
  // MaxRows under one bracket (TWYVTableManager::AppendRows); the cursor
  // then stands on the last of them, as after its Insert, also when a
  // row's failure is raised (the rows before it stand). Without
  // AppendsInGroups, one Insert a row. The rows inserted.
  int32_t AppendRows(TWYVCursorRow& NewRow, int32_t MaxRows, const std::function<bool()>& Next);
  bool Update(TWYVCursorRow& ExistingRow) override;
  // Update for the row a forward walk of this cursor stands on and steps on
  // from (an UPDATE's walk by row number): the same change, errors, locks
  // and filters, but the changed row is not read back into the position,
  // which keeps the row's number for the walk's next step. A cursor with an
  // active index (its position is the key) or live rows (LiveRowUpdates)
  // reads it back as Update does.
  bool UpdateWalkedRow(TWYVCursorRow& ExistingRow);
  // Rows UpdateWalkedRow changed without reading them back; for tests.
  int64_t ChangedRowsLeftToTheWalk() const noexcept { return FChangedRowsLeftToTheWalk; }
  bool Delete(TWYVCursorRow& ExistingRow) override;
  void Cancel(TWYVCursorRow& ExistingRow) override;
  void Flush() override;
  int32_t CreateFilter(std::u16string_view FilterExpression, bool CaseInsensitiveMatch, bool NoPartialMatch,
                       bool OptimizationCosts) override;
  void DropFilter(int32_t FilterHandle) override;
  void ActivateFilter(int32_t FilterHandle) override;
  void DeactivateFilter(int32_t FilterHandle) override;
  // The cursor stream (wyvlocalcursorstream.cpp; layout in
  // engine/local/storage/cursor/wyvcursorstreamformat.h). Load: the
  // read-only check, then the whole stream read and checked (1003 for a cut
  // or damaged one, 401 for a name that is none of the columns) before its
  // rows are inserted through Insert as one batch, which any failure aborts;
  // columns not in the stream stay NULL (no defaults). BytesToLoad 0: up to
  // the end of the source. Logged with 240. Save: the rows from First to
  // the end as the cursor shows them, with the size prefix when WriteSize;
  // 1003 when the destination takes fewer bytes. Logged with 241.
  void LoadFromStream(TWYVStream& SourceStream, int32_t BytesToLoad) override;
  void SaveToStream(TWYVStream& DestinationStream, bool WriteSize) override;
  void Copy(TWYVCursor& DestinationCursor) override;
  void Empty(bool IgnoreConstraints) override;
  // Cached updates (wyvlocalcursorcache.cpp) through the session's cursor
  // cache (TWYVLocalSessionServices::SessionCursorCache). Start: the cache
  // cursor is made on the first start (1307 without a usable primary key)
  // and reloaded from this cursor's rows on every start; it belongs to this
  // cursor until Reset. Apply: the cache's recorded changes loaded into the
  // table as one batch (matched by primary key, triggers on), then
  // forgotten; any failure aborts the batch, so nothing of it reaches the
  // table, and the cache keeps its changes. Cancel: the changes forgotten.
  // Apply and Cancel without a started cache raise 1307. Logged with 242,
  // 243 and 244.
  TWYVCursor* StartCachedUpdates() override;
  void ApplyCachedUpdates(bool IgnoreMissingUpdates) override;
  void CancelCachedUpdates() override;
  // Apply's load of an update stream received from elsewhere (a remote
  // client's cache): UpdatesSize bytes from SourceStream's position, which
  // may not exceed the bytes that remain (1305 otherwise). Logged with 243.
  void LoadCachedUpdates(TWYVMemoryStream& SourceStream, int32_t UpdatesSize, bool IgnoreMissingUpdates);
  // Text import and export (wyvlocalcursorimport.cpp, wyvlocalcursorexport.cpp)
  // in the delimited (Format 0) or tagged (1) form of Options; FileName
  // names the file in errors (904 on import, 905 on export). False when the
  // user cancelled through the session's progress. Export: FF FE first in
  // Unicode, CR LF after every line, text and CLOB values quoted (when a
  // quote character is given), rows marked deleted skipped, MaxRows checked
  // after each written row. Import: one batch update, flushed every
  // BatchSize rows and aborted by any error; the encoding detected when
  // Options.Encoding is -1; the file read in pieces of 65,536 bytes; blanks
  // between a closing quote and the delimiter skipped; a tagged value that
  // spans lines keeps every line.
  bool ImportFrom(TWYVStream& ImportFileStream, std::u16string_view FileName, const TWYVImportExportOptions& Options);
  bool ExportTo(TWYVStream& ExportFileStream, std::u16string_view FileName, const TWYVImportExportOptions& Options);
  // The cursor on the cache while cached updates were started (else null).
  TWYVCursor* CachedUpdatesCursor() const noexcept { return FCachedUpdatesCursor.get(); }

 protected:
  // Runs Body as one logged operation: ltRead released at its end when the
  // operation took it, a failure logged with FunctionCode (0: not logged)
  // and raised again.
  template <typename F>
  auto Operation(int32_t FunctionCode, F&& Body) -> decltype(Body());
  // Change check, then Move(FoundChanges) until it reports none.
  template <typename F>
  void Positioned(F&& Move);
  // The query filter FilterHandle's copy of RowNumber's stored bytes
  // (IndexEqualRowImage).
  const uint8_t* QueryFilterRowImage(int32_t FilterHandle, int32_t RowNumber, int64_t& Counter);
  // One search of index IndexNumber for Values, the row it ends on made
  // current (Locate's and LocateKey's search); true when the key matched.
  bool SearchIndexRow(int32_t IndexNumber, TWYVValues& Values, int32_t PartialLength, bool CaseInsensitive);
  // Operation for callers outside the navigation source.
  void RunOperation(int32_t FunctionCode, TWYVOperationBody Body);
  // Logs an operation's failure E with FunctionCode (0: not logged).
  void LogOperationError(const std::exception& E, int32_t FunctionCode);
  // Update's body; ShowChanged reads the changed row back into the
  // position (UpdateWalkedRow leaves it to the walk's next step).
  // LockKept: the row's edit lock is the transaction's kept entry
  // LockWalkedRow recorded (FWalkedRowKept), with nothing to release.
  bool ChangeRow(TWYVCursorRow& ExistingRow, bool ShowChanged, bool LockKept);
  // Row locks taken for this cursor: Record for an explicit lock (kept in
  // RowLocks), else an edit lock kept for the transaction.
  void LockRowInternal(TWYVCursorRow& Row, bool Record);
  // Recorded: an explicit lock is released. Otherwise an edit lock this
  // cursor holds in the table is released unless an explicit lock on the
  // row is recorded.
  void UnlockRowInternal(TWYVCursorRow& Row, bool Recorded);
  void SetActiveFilters(bool Value) noexcept { FActiveFilters = Value; }
  // The top filter layer (null once the layers are freed), its ranges made.
  TWYVCursorFilterLayer* TopLayer() {
    if (FOneKeyRangesWaiting) MakeWaitingRanges();
    return FLayers.empty() ? nullptr : &FLayers.back();
  }
  // A change of the range's state outside BuildFilters.
  void AdvanceRangeGeneration() noexcept { ++FRangeGeneration; }
  // Set by a subclass whose range hooks follow the generation.
  bool FRangeFollowsGeneration = false;
  // The session's row-lock protocol (pessimistic without a session).
  int32_t RowLockProtocol();
  // Park: what a subclass remembers of the run's positions and lists goes,
  // as a new cursor of its class has it.
  virtual void ForgetRun() noexcept;

  // Set while the active index's navigator has not yet been put on the row
  // an insert made current, on which the rows navigator stands; whatever
  // next moves from or reads the index position puts it there first, and
  // whatever positions both navigators anew clears it.
  bool FIndexPositionPending = false;

 private:
  void RegisterHandles(const TWYVCursorHandleTables& Tables);
  void UnregisterHandles() noexcept;
  void FreeLayers() noexcept;
  TWYVLocalSessionServices* Session() const;
  // The session's signature digest (the default signature's without a
  // session), and whether a stream's digest is accepted.
  const TWYVDigest& StreamSignatureDigest();
  bool StreamSignatureValid(const TWYVDigest& Digest);
  // The session's cursor cache (a general error without one).
  TWYVCursorCache& CursorCache();
  // Row is the load of the rows navigator's row as its last read saw it
  // (unchanged since), under the pessimistic protocol, with no lock of this
  // cursor's on it: LockWalkedRow's and DeleteWalkedRow's way in.
  bool RowAsWalked(TWYVCursorRow& Row);
  // The batch that Apply and LoadCachedUpdates run on the table.
  void LoadUpdatesInBatch(TWYVMemoryStream& SourceStream, int32_t UpdatesSize, bool IgnoreMissingUpdates);

  TWYVTableManager& FTableManager;
  TWYVCursorFilterMaker* FFilterMaker;
  TWYVCursorHandleTables FHandleTables;
  int32_t FFilterRowCount = 0;
  bool FFilterIsKeyRange = false;
  bool FKeyRangeShowsItsKeys = false;
  int64_t FRangeBitmapCopiesSaved = 0;
  int64_t FChangedRowsLeftToTheWalk = 0;
  // The row whose edit lock LockWalkedRow last recorded straight into the
  // transaction's kept rows (0: none); every other lock, Update and Cancel
  // forget it, UpdateWalkedRow takes it.
  int32_t FWalkedRowKept = 0;
  uint64_t FRangeGeneration = 0;
  // OneKeyRow: the row and the generation it was shown under.
  int32_t FOneKeyRow = 0;
  uint64_t FOneKeyRowGeneration = 0;
  // BuildOneKeyRowFilters(WhenRead): the ranges of the first layer wait to
  // be made for FOneKeyRangeRow, whose key FOneKeyRangeFilter's OneKeyRow
  // answers, over FOneKeyRangeBits rows.
  bool FOneKeyRangesWaiting = false;
  TWYVCursorFilter* FOneKeyRangeFilter = nullptr;
  int32_t FOneKeyRangeRow = 0;
  int32_t FOneKeyRangeBits = 0;
  int64_t FWaitingRangesMade = 0;
  // The waiting ranges made as BuildOneKeyRowFilters(Now) makes them; when
  // the filter no longer answers that row, the filters built again
  // (BuildFilters) instead.
  void MakeWaitingRanges();
  std::unique_ptr<TWYVSparseBitmap> FFilterBitmap;
  bool FActiveFilters = false;
  std::vector<TWYVCursorFilterLayer> FLayers;
  double FUserFilterExecutionTime = 0;
  std::unique_ptr<TWYVCursorRowsetNavigator> FRowsetNavigator;
  // One place per index of the table, filled at first use (IndexNavigator,
  // KeyValuesOf).
  mutable std::vector<std::unique_ptr<TWYVCursorIndexNavigator>> FIndexNavigators;
  // IndexNavigator's first use of index IndexNumber (any number out of
  // range raises as the list's at does).
  TWYVCursorIndexNavigator& MakeIndexNavigator(int32_t IndexNumber) const;
  std::vector<std::unique_ptr<TWYVIndexKeyValues>> FKeyValues;
  TWYVIndexKeyValues& KeyValuesOf(int32_t IndexNumber);
  int64_t FUpdateCounter = 0;
  int64_t FFilterCopyRowsShown = 0;
  std::vector<TWYVCursorView*> FViewManagers;
  bool FConstrained = false;
  bool FStatic = false;
  int32_t FOperationDepth = 0;  // nesting of Operation
  TWYVCursorQuery* FQueryManager = nullptr;
  std::vector<TWYVCursorQuery*> FSelectQueries;
  bool FReset = false;
  bool FResetting = false;
  // Parked for its query's next run, and the handle tables it left then.
  bool FParked = false;
  bool FLayerHeld = false;
  int64_t FHeldLayerRuns = 0;
  int64_t FDirectProbeRuns = 0;
  // CreateQueryFilter gave the held layer's filter this run; its
  // activation (ActivateAndEvaluate) may search the key directly.
  bool FHeldFilterRun = false;
  // Park's empty bitmap, no filter in effect.
  void ClearParkedBitmap() noexcept;
  // The held layer parked (ReleaseHeldLayer once FLayerHeld is cleared).
  void ParkHeldLayer();
  TWYVCursorHandleTables FParkedTables;
  uint64_t FListsOwner = 0;
  bool FLeaveLists = false;  // set by the destructor: Reset hands the lists to the table
  bool FHasGeneratedColumns = false;
  std::unique_ptr<TWYVCursorRow> FSynchronizeRow;
  // The row out no longer comes back (freed at its delete), the kept one
  // is freed.
  void ForgetLentRows() noexcept;
  // The row lent to the caller (its lender this cursor) and the one given
  // back, waiting for the next CreateRow (no lender).
  TWYVCursorRow* FLentRow = nullptr;
  std::unique_ptr<TWYVCursorRow> FKeptRow;
  std::unique_ptr<TWYVDigest> FDefaultDigest;
  std::unique_ptr<TWYVCursor> FCachedUpdatesCursor;
};

}  // namespace wyv
