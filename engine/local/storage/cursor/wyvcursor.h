// TWYVCursor: the interface through which sessions, statements and the
// data-access components move over and change the rows of a table, view or
// query result. The local cursor implements it on the storage engine, the
// remote cursor on requests to a server; this base keeps what both share:
// the column layout of its rows, the indexes usable for ordering and the
// active one, the rows locked through it, the client-side row filter, and
// the operations built only on the abstract ones.
//
// The cursor's indexes are catalog index objects whose columns resolve among
// the cursor's Columns (wyvcursorindexes.h); the active one's columns are
// copied into the bookmark columns.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/threads/wyvhandles.h"

namespace wyv {

class TWYVBookmarkColumns;
class TWYVColumns;
class TWYVComputedColumnExpr;
class TWYVCursorColumns;
class TWYVCursorIndexes;
class TWYVCursorRow;
class TWYVIndex;
class TWYVMappedColumns;
class TWYVMappedCursorColumns;
class TWYVKeyValues;
class TWYVMemoryStream;
class TWYVRowLocks;
class TWYVRowValues;
class TWYVStream;
class TWYVValue;
class TWYVValues;

// The handle object of a filter made by CreateFilter; the local and remote
// cursors derive their filters from it.
class TWYVFilter : public TWYVHandleObject {};

// A client-side row filter: receives Accept for the row in FilterRow.
using TWYVFilterRowEvent = std::function<void(bool& Accept)>;

// A cursor's column list with the cursor columns over it and its index
// list, handed from a freed cursor to the next one that shows the same
// columns of the same table (the next result of one prepared query), so
// that they are not copied from the table and mapped again.
struct TWYVCursorLists {
  std::unique_ptr<TWYVColumns> Columns;
  std::unique_ptr<TWYVCursorColumns> CursorColumns;  // over Columns
  std::unique_ptr<TWYVCursorIndexes> Indexes;
  // The bookmark columns over Columns, copied from index BookmarkIndex of
  // Indexes (-1: none).
  std::unique_ptr<TWYVBookmarkColumns> BookmarkColumns;
  int32_t BookmarkIndex = -1;
  int32_t CharacterSet = 0;
  TWYVCursorLists();
  ~TWYVCursorLists();
};

class TWYVCursor : public TWYVHandleObject {
 public:
  // RowsToRead 1; the column and index lists are made in CharacterSetToUse
  // (or Kept's taken over when its character set is the same), with the
  // cursor columns, the bookmark columns over Columns, the row locks and
  // the validation map.
  TWYVCursor(std::u16string_view CursorName, int32_t CharacterSetToUse, bool OpenReadOnly, bool OpenExclusive,
             std::unique_ptr<TWYVCursorLists> Kept = nullptr);
  ~TWYVCursor() override;

  const std::u16string& Name() const noexcept { return FName; }
  int32_t CharacterSet() const noexcept { return FCharacterSet; }
  bool ReadOnly() const noexcept { return FReadOnly; }
  bool Exclusive() const noexcept { return FExclusive; }
  // The columns of the rows (the row buffer layout); owned.
  TWYVColumns& Columns() noexcept { return *FColumns; }
  // The columns the cursor shows, each mapped to one of Columns; owned.
  TWYVCursorColumns& CursorColumns() noexcept { return *FCursorColumns; }
  // The indexes usable for ordering; owned. The active one's columns form a
  // row's bookmark.
  TWYVCursorIndexes& Indexes() noexcept { return *FIndexes; }
  // The active index, null when none.
  TWYVIndex* ActiveIndexDef();
  // A copy of the active index's columns, which form a row's bookmark.
  TWYVBookmarkColumns& BookmarkColumns() noexcept { return *FBookmarkColumns; }
  // The bookmark also needs the row ID (the active index is not a primary key).
  bool BookmarkRowID() const noexcept { return FBookmarkRowID; }
  const std::u16string& ActiveIndexName() const noexcept { return FActiveIndexName; }
  // Nothing for the current name (ignoring case), unless it is empty and no
  // index is active. A name not among the indexes: error 401. Empty: the
  // primary key, else the first plain index, else no change.
  void SetActiveIndexName(std::u16string_view Value);
  int32_t ActiveIndex() { return GetActiveIndex(); }
  int32_t RowsToRead() const noexcept { return FRowsToRead; }
  void SetRowsToRead(int32_t Value) noexcept { FRowsToRead = Value; }
  TWYVRowLocks& RowLocks() noexcept { return *FRowLocks; }
  // Properties read through the virtual operations below.
  bool RangeInEffect() { return GetRangeInEffect(); }
  TWYVKeyValues* RangeStartValues() { return GetRangeStartValues(); }
  TWYVKeyValues* RangeEndValues() { return GetRangeEndValues(); }
  bool FiltersInEffect() { return GetFiltersInEffect(); }
  double FilterExecutionTime() { return GetFilterExecutionTime(); }
  int32_t RowNumber() { return GetRowNumber(); }
  bool RowLocked() { return GetRowLocked(); }
  int32_t RowCount() { return GetRowCount(); }
  int32_t TotalRowCount() { return GetTotalRowCount(); }
  bool BoF() const noexcept { return FBOF; }
  bool EoF() const noexcept { return FEOF; }
  TWYVCursorRow* FilterRow() const noexcept { return FFilterRow; }
  // Not owned; its bookmark values are rebuilt when the active index changes.
  void SetFilterRow(TWYVCursorRow* Value) noexcept { FFilterRow = Value; }
  TWYVFilterRowEvent OnFilterRow;
  // A routine's result cursor handed to the routine's caller owns the
  // declared statement value it came from, freed with the cursor (after the
  // subclass has released its table). Null for every other cursor.
  TWYVValue* StatementValue() const noexcept { return FStatementValue.get(); }
  void SetStatementValue(std::unique_ptr<TWYVValue> Value);

  // ---- Operations with a base behaviour ------------------------------------------
  // -1 here (no index); descendants keep the number themselves.
  virtual int32_t GetActiveIndex() { return -1; }
  // For a number other than the current one within the indexes: the
  // bookmark follows the index, BookmarkRowID unless it is a primary key,
  // the name is taken, and a set FilterRow rebuilds its bookmark.
  virtual void SetActiveIndex(int32_t Value);
  // Error 1000 "An error occurred with the cursor <name> (An attempt was
  // made to update a read-only cursor)".
  [[noreturn]] virtual void RaiseReadOnlyError();
  virtual bool GetBOF() { return FBOF; }
  virtual bool GetEOF() { return FEOF; }
  // Error 1001 "A filter error occurred (<Msg>)".
  [[noreturn]] virtual void RaiseFilterError(std::u16string_view Msg);
  // The current row number is recorded in RowLocks.
  virtual bool GetRowLocked();
  // Records the row's number with this cursor as owner, kept to the end of
  // the transaction.
  virtual void LockRow(TWYVCursorRow& RowToLock, int32_t RetryCount, int32_t WaitTime);
  virtual void UnlockRow(TWYVCursorRow& RowToUnlock);
  virtual void UnlockAllRows();
  virtual std::unique_ptr<TWYVCursorRow> CreateRow(bool CreateComputedColumns);
  // A row this cursor lent (TWYVCursorRow::Lender), at its delete: true
  // when the cursor keeps it (the row's lender cleared); false leaves the
  // row to be destroyed. Never raises.
  virtual bool TakeBackRow(TWYVCursorRow& /*Row*/) noexcept { return false; }
  // Every value NULL.
  virtual void InitializeRow(TWYVCursorRow& NewRow);
  // The current row with number, update counter and row ID 0, its BLOBs
  // loaded and every value modified: inserting it writes a full copy.
  virtual void CloneCurrentRow(TWYVCursorRow& NewRow);
  // Row's key values become references to its values at the active index's
  // first ColumnCount columns (-1: all); none without an active index.
  virtual void PopulateKey(TWYVCursorRow& Row, int32_t ColumnCount);

  // ---- Abstract operations ---------------------------------------------------------
  virtual bool GetRangeInEffect() = 0;
  virtual TWYVKeyValues* GetRangeStartValues() = 0;
  virtual TWYVKeyValues* GetRangeEndValues() = 0;
  virtual bool GetFiltersInEffect() = 0;
  virtual double GetFilterExecutionTime() = 0;
  virtual int32_t GetRowNumber() = 0;
  virtual void SetRowNumber(int32_t Value) = 0;
  virtual int32_t GetRowCount() = 0;
  virtual int32_t GetTotalRowCount() = 0;
  // The current row into Row, or Row emptied when there is none.
  virtual void LoadCurrentRow(TWYVCursorRow& Row) = 0;
  // One row without OnFilterRow handling.
  virtual void MoveNext() = 0;
  virtual void MovePrior() = 0;
  virtual void ReadBlobStream(int32_t RowVersion, int32_t BlockNumber, TWYVMemoryStream& Stream,
                              bool Decompress) = 0;
  virtual void WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, int32_t& StoredSize, int32_t Compression,
                               TWYVMemoryStream& Stream) = 0;
  virtual void EvaluateComputedColumn(TWYVComputedColumnExpr* Tokens, TWYVRowValues& RowValues,
                                      TWYVValue& ResultValue) = 0;
  virtual std::u16string GetCollationName(int32_t ID) = 0;
  virtual void First() = 0;
  virtual void Next() = 0;
  virtual void Prior() = 0;
  virtual void Last() = 0;
  virtual bool Refresh() = 0;
  virtual void GetCurrentRow(TWYVCursorRow& CurrentRow, bool LockIt) = 0;
  virtual bool Insert(TWYVCursorRow& NewRow) = 0;
  virtual bool Update(TWYVCursorRow& ExistingRow) = 0;
  virtual bool Delete(TWYVCursorRow& ExistingRow) = 0;
  virtual void Cancel(TWYVCursorRow& ExistingRow) = 0;
  virtual void Flush() = 0;
  virtual bool SetToBookmark(TWYVKeyValues& BookmarkValues) = 0;
  virtual void SetToSequenceNumber(int32_t Value) = 0;
  virtual void SetToRowValues(TWYVRowValues& Values) = 0;
  virtual bool Find(TWYVKeyValues& Values, bool NearestMatch, bool CaseInsensitive) = 0;
  virtual void SetRange(TWYVKeyValues& StartValues, TWYVKeyValues& EndValues) = 0;
  virtual void CancelRange() = 0;
  virtual void SetSequenceRange(int32_t StartSeqNumber, int32_t EndSeqNumber) = 0;
  virtual void CancelSequenceRange() = 0;
  virtual int32_t CreateFilter(std::u16string_view FilterExpression, bool CaseInsensitiveMatch, bool NoPartialMatch,
                               bool OptimizationCosts) = 0;
  virtual void DropFilter(int32_t FilterHandle) = 0;
  virtual void ActivateFilter(int32_t FilterHandle) = 0;
  virtual void DeactivateFilter(int32_t FilterHandle) = 0;
  // Moves to a row whose values in ColumnsToSearch equal ColumnValues (the
  // last one compared on its first PartialLength characters when not 0);
  // true when the row the cursor ends on matches. The base scans from the
  // first row; a cursor with indexes or a server overrides it.
  virtual bool Locate(TWYVMappedCursorColumns& ColumnsToSearch, TWYVValues& ColumnValues, int32_t PartialLength,
                      bool CaseInsensitive);
  virtual void LoadFromStream(TWYVStream& SourceStream, int32_t BytesToLoad) = 0;
  virtual void SaveToStream(TWYVStream& DestinationStream, bool WriteSize) = 0;
  virtual void Copy(TWYVCursor& DestinationCursor) = 0;
  virtual void Empty(bool IgnoreConstraints) = 0;
  virtual TWYVCursor* StartCachedUpdates() = 0;
  virtual void ApplyCachedUpdates(bool IgnoreMissingUpdates) = 0;
  virtual void CancelCachedUpdates() = 0;

  // ---- Column selections ---------------------------------------------------------
  // A cursor column for each column of Columns that is not hidden, in order,
  // with its name, description and read-only flag.
  void MapDefaultTableColumns();
  // The text is split at ";", each part loses its leading blanks and is
  // looked up among CursorColumns by name (error 401 with "column").
  std::unique_ptr<TWYVMappedCursorColumns> GetColumnsForNames(std::u16string_view ColumnNames);
  // Each name looked up unchanged.
  std::unique_ptr<TWYVMappedCursorColumns> GetColumnsForNames(const std::vector<std::u16string>& ColumnNames);
  // The cursor columns named like the source columns of the index's
  // columns, in index order (-1: the active index; none: an empty list).
  std::unique_ptr<TWYVMappedCursorColumns> GetColumnsForIndex(int32_t IndexNumber);
  std::unique_ptr<TWYVMappedCursorColumns> GetColumnsForActiveIndex();

  // ---- Helpers for implementations -----------------------------------------------
  // RaiseReadOnlyError on a read-only cursor; first in every change.
  void CheckReadOnly();
  // BOF and EOF taken from GetBOF and GetEOF.
  void UpdateBOFAndEOF() {
    FBOF = GetBOF();
    FEOF = GetEOF();
  }
  // 0 without values or active index; else, when the active index's column
  // at the last value's position has a character source, the last value's
  // length in characters.
  int32_t GetKeyPartialLength(TWYVKeyValues& Values);
  // False when BOF and EOF are both set (no rows); otherwise the validation
  // map takes the source columns of Columns and the result is whether the
  // current row's values in those columns equal Values, compared as
  // TWYVRowValues::Compare by a column list does.
  bool CurrentRowMatches(TWYVMappedCursorColumns& Columns, TWYVValues& Values, bool CaseInsensitive,
                         int32_t PartialLength);
  // The first index, in order and skipping text indexes, with at least as
  // many columns as Columns whose first columns have the same source
  // columns (by ID) in order, and whose character columns among them have a
  // collation whose case-insensitive flag equals CaseInsensitive; null when
  // none. An empty Columns matches the first non-text index.
  TWYVIndex* GetIndexForColumns(TWYVMappedCursorColumns& Columns, bool CaseInsensitive);
  // Whether the column and index lists were taken over from a freed cursor.
  bool ListsKept() const noexcept { return FListsKept; }
  // The column, cursor column and index lists handed out for a later cursor;
  // only the destruction may follow (every list of the cursor is gone).
  std::unique_ptr<TWYVCursorLists> ReleaseLists();
  // Offers rows to OnFilterRow from the current one, first in Direction
  // (0 or 1 forward, 2 backward), then the other way; true only when the
  // row current at the call was accepted (or there is nothing to filter).
  // Without an OnFilterRow handler and filter row (the usual case: every
  // positioning asks) only BOF and EOF are taken, inline.
  bool ApplyFilterRow(int32_t Direction) {
    UpdateBOFAndEOF();
    if (!OnFilterRow || FFilterRow == nullptr) return true;
    return OfferFilterRows(Direction);
  }

 protected:
  std::u16string FName;
  int32_t FCharacterSet;
  bool FReadOnly;
  bool FExclusive;
  bool FBOF = false;
  bool FEOF = false;
  int32_t FRowsToRead = 1;
  std::u16string FActiveIndexName;
  std::unique_ptr<TWYVColumns> FColumns;
  std::unique_ptr<TWYVCursorColumns> FCursorColumns;
  std::unique_ptr<TWYVBookmarkColumns> FBookmarkColumns;
  bool FBookmarkRowID = false;
  std::unique_ptr<TWYVCursorIndexes> FIndexes;
  std::unique_ptr<TWYVRowLocks> FRowLocks;
  TWYVCursorRow* FFilterRow = nullptr;
  // The column map and row CurrentRowMatches compares through; the row is
  // made on first use.
  std::unique_ptr<TWYVMappedColumns> FValidateColumns;
  std::unique_ptr<TWYVCursorRow> FValidateRow;
  bool FListsKept = false;
  // The index the bookmark columns were copied from (-1: none), and the
  // bookmark columns a freed cursor left (copied from FKeptBookmarkIndex),
  // which serve when that index becomes active.
  int32_t FBookmarkIndex = -1;
  std::unique_ptr<TWYVBookmarkColumns> FKeptBookmarkColumns;
  int32_t FKeptBookmarkIndex = -1;

 private:
  // ApplyFilterRow with a handler: offers rows to it as ApplyFilterRow
  // states (true at once when the cursor shows no rows).
  bool OfferFilterRows(int32_t Direction);
  std::unique_ptr<TWYVValue> FStatementValue;
};

}  // namespace wyv
