// TWYVRemoteCursor: the client's mirror of a cursor that lives in the
// server session (a table opened by request 123, or the result set of a
// statement, procedure or script). It keeps a cache of consecutive rows
// (up to RowsToRead per reply), moves inside that cache without asking the
// server, and asks for more only when the cache is used up. Every other
// operation is one request whose reply carries the new cursor state and a
// fresh block of rows (the blocks' layouts: wyvremotecursorblock.h).
//
// Row cache (FCachedRowsStream): records of 4 + Columns().RowsetRowSize()
// bytes, each an Int32 row number and the row's plain image (header and row
// buffer, wyvcursorrowformat.h). Its position stands just after the current
// record's row number, at the start of its image.
//
// Position rule: every request that carries the cursor's position (the
// position block) carries the row the cursor stands on, the cache's current
// record, also after moves inside the cache. Such a move only marks the
// bookmark as out of date (it asks nothing and decodes no image); the
// bookmark is read from the current record when a position block is written
// or the cache is emptied. With the cache emptied (cached updates) the
// position is the row the cursor last stood on.
//
// Replies are checked whole before anything is replaced: a rows block whose
// byte count is not a whole number of records, holds more records than
// RowsToRead asked for, or whose offset is not a record boundary inside it,
// and a state block whose active index the cursor does not have, raise 600
// and leave the cursor as it was; so does any error reply.
//
// Requests run on the caller's thread under the session lock; moves inside
// the cache and the getters take no lock. A cursor leaves its database's
// cursor table when freed and frees the server's cursor (184, failures
// swallowed; no request while the session frees its managers on Close).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/threads/wyvhandles.h"
#include "engine/local/storage/cursor/wyvcursor.h"

namespace wyv {

class TWYVContainedBookmarkValues;
class TWYVContainedCursorKeyValues;
class TWYVRemoteDatabaseManager;
class TWYVRemoteSessionManager;

// A filter of a remote cursor: names the server's filter. Its own handle is
// the one CreateFilter answers.
class TWYVRemoteFilter : public TWYVFilter {
 public:
  TWYVRemoteFilter(int32_t ServerHandle, std::u16string_view Filter) : FServerHandle(ServerHandle), FFilter(Filter) {}
  int32_t ServerHandle() const noexcept { return FServerHandle; }
  const std::u16string& Filter() const noexcept { return FFilter; }

 private:
  int32_t FServerHandle;
  std::u16string FFilter;
};

// The state block as it arrived, before it is applied.
struct TWYVRemoteCursorState {
  int32_t ActiveIndex = -1;
  bool FiltersInEffect = false;
  double FilterExecutionTime = 0;
  bool RangeInEffect = false;
  int32_t RowCount = 0;
  int32_t TotalRowCount = 0;
};

// A rows block as it arrived: the records stay in the reply (Records points
// into it) until the block is applied.
struct TWYVRemoteCursorRows {
  bool Bof = false;
  bool Eof = false;
  int32_t Length = 0;
  const uint8_t* Records = nullptr;
  int32_t Offset = 0;
};

class TWYVRemoteCursor : public TWYVCursor {
 public:
  // Enters the database's cursor table; the columns, indexes and the first
  // state block are the creator's to load (LoadLayout, ReadState).
  TWYVRemoteCursor(TWYVRemoteDatabaseManager& DatabaseManagerToUse, int32_t ServerHandleToUse,
                   std::u16string_view CursorName, bool OpenReadOnly, bool OpenExclusive);
  ~TWYVRemoteCursor() override;

  TWYVRemoteDatabaseManager& DatabaseManager() const noexcept { return FDatabaseManager; }
  TWYVRemoteSessionManager& SessionManager() const;
  int32_t ServerHandle() const noexcept { return FServerHandle; }
  // The row cache (records as described above) and the current row number.
  TWYVMemoryStream& CachedRowsStream() noexcept { return FCachedRowsStream; }
  // Bytes of one cache record: the row number and the row image.
  int32_t RecordSize() noexcept;
  // The bookmark the next position block sends: that of the row the cursor
  // stands on (read from the current record after moves inside the cache).
  TWYVContainedBookmarkValues& SynchronizeBookmarkValues();
  // The caching cursor while cached updates are on (else null).
  TWYVCursor* CachedUpdatesCursor() const noexcept { return FCachedUpdatesCursor.get(); }
  // The filter objects by local handle.
  TWYVHandleObjects& Filters() noexcept { return FFilters; }
  // Freed from now on without request 184: for a cursor given up while a
  // request of the session is still in progress (its reply could not be
  // read), whose server side then goes with the server session.
  void DetachFromServer() noexcept { FFreeServerCursor = false; }

  // ---- Creation (OpenTable and the result cursor block) ------------------------
  // The columns, the cursor columns (when sent; otherwise one per visible
  // column) and the indexes in the server's catalog version; the columns
  // get the session's parser, validater and builder and are compiled.
  void LoadLayout(TWYVMemoryStream& Reply, bool WithCursorColumns);
  // Reads, checks and applies a state block (the cache stays empty).
  void ReadState(TWYVMemoryStream& Reply);

  // ---- Wire blocks -----------------------------------------------------------
  // Each reader checks what it reads against the bytes that remain and the
  // cursor (600 otherwise) and changes nothing; Apply replaces the state
  // and the cache.
  TWYVRemoteCursorState ReadStateBlock(TWYVMemoryStream& Reply);
  TWYVRemoteCursorRows ReadRowsBlock(TWYVMemoryStream& Reply);
  void ApplyStateBlock(const TWYVRemoteCursorState& State);
  void ApplyRowsBlock(const TWYVRemoteCursorRows& Rows);
  // The bookmark of the row the cursor stands on, BOF and EOF; the cursor's
  // RowsToRead.
  void WritePositionBlock(TWYVMemoryStream& Request);
  void WriteRowsToRead(TWYVMemoryStream& Request);

  // ---- The abstract cursor ---------------------------------------------------------
  int32_t GetActiveIndex() override { return FActiveIndex; }
  // Request 200.
  void SetActiveIndex(int32_t Value) override;
  bool GetBOF() override { return FCachedBOF; }
  bool GetEOF() override { return FCachedEOF; }
  bool GetRangeInEffect() override { return FRangeInEffect; }
  TWYVKeyValues* GetRangeStartValues() override;
  TWYVKeyValues* GetRangeEndValues() override;
  bool GetFiltersInEffect() override { return FFiltersInEffect; }
  double GetFilterExecutionTime() override { return FFilterExecutionTime; }
  int32_t GetRowNumber() override { return FRowNumber; }
  void SetRowNumber(int32_t Value) override;
  int32_t GetRowCount() override { return FRowCount; }
  int32_t GetTotalRowCount() override { return FTotalRowCount; }
  // The current record's image into Row (no move; an empty cache empties
  // Row and leaves the position the cursor last stood on).
  void LoadCurrentRow(TWYVCursorRow& Row) override;
  // Inside the cache without a request while a record follows (precedes);
  // otherwise 212 (213), from the row the cursor stands on. A move inside
  // the cache clears BOF and EOF, and the next position block carries the
  // row it moved to.
  void MoveNext() override;
  void MovePrior() override;
  // Request 190; at most what the reply holds (600 otherwise).
  void ReadBlobStream(int32_t RowVersion, int32_t BlockNumber, TWYVMemoryStream& Stream, bool Decompress) override;
  // Nothing on a remote cursor.
  void WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, int32_t& StoredSize, int32_t Compression,
                       TWYVMemoryStream& Stream) override;
  // With the session's evaluator, RowValues as its current row.
  void EvaluateComputedColumn(TWYVComputedColumnExpr* Tokens, TWYVRowValues& RowValues,
                              TWYVValue& ResultValue) override;
  std::u16string GetCollationName(int32_t ID) override;
  void First() override;
  void Next() override;
  void Prior() override;
  void Last() override;
  bool Refresh() override;
  // With LockIt: request 234, then the row from the cache (BOF and EOF
  // refreshed, no filter step); without: the row from the cache, then the
  // filter step.
  void GetCurrentRow(TWYVCursorRow& CurrentRow, bool LockIt) override;
  void LockRow(TWYVCursorRow& RowToLock, int32_t RetryCount, int32_t WaitTime) override;
  void UnlockRow(TWYVCursorRow& RowToUnlock) override;
  void UnlockAllRows() override;
  // All NULL; then, from servers of 1.03 on, the server's new row (233).
  void InitializeRow(TWYVCursorRow& NewRow) override;
  bool Insert(TWYVCursorRow& NewRow) override;
  bool Update(TWYVCursorRow& ExistingRow) override;
  bool Delete(TWYVCursorRow& ExistingRow) override;
  // 238; to servers before 1.04 the row is unlocked instead.
  void Cancel(TWYVCursorRow& ExistingRow) override;
  void Flush() override;
  bool SetToBookmark(TWYVKeyValues& BookmarkValues) override;
  void SetToSequenceNumber(int32_t Value) override;
  void SetToRowValues(TWYVRowValues& Values) override;
  // True when the row the cursor ends on after the filter step is the one
  // the server found, or matches the searched values.
  bool Find(TWYVKeyValues& Values, bool NearestMatch, bool CaseInsensitive) override;
  bool Locate(TWYVMappedCursorColumns& ColumnsToSearch, TWYVValues& ColumnValues, int32_t PartialLength,
              bool CaseInsensitive) override;
  // The range values are kept (cleared by CancelRange).
  void SetRange(TWYVKeyValues& StartValues, TWYVKeyValues& EndValues) override;
  void CancelRange() override;
  // Requests 226 and 227, which the server refuses (1103).
  void SetSequenceRange(int32_t StartSeqNumber, int32_t EndSeqNumber) override;
  void CancelSequenceRange() override;
  // A local handle for the server's new filter.
  int32_t CreateFilter(std::u16string_view FilterExpression, bool CaseInsensitiveMatch, bool NoPartialMatch,
                       bool OptimizationCosts) override;
  // A handle the cursor does not hold: 1001 "Filter not found", nothing
  // sent. Drop frees the filter before its request is sent.
  void DropFilter(int32_t FilterHandle) override;
  void ActivateFilter(int32_t FilterHandle) override;
  void DeactivateFilter(int32_t FilterHandle) override;
  // BytesToLoad bytes from the source's position (0 or more than remain:
  // up to its end), in the cursor stream form.
  void LoadFromStream(TWYVStream& SourceStream, int32_t BytesToLoad) override;
  // The server's cursor stream, with its Int32 size first when WriteSize.
  void SaveToStream(TWYVStream& DestinationStream, bool WriteSize) override;
  // Copies nothing; only the filter step.
  void Copy(TWYVCursor& DestinationCursor) override;
  void Empty(bool IgnoreConstraints) override;
  // Through the session's cursor cache (1307 when the session has none).
  TWYVCursor* StartCachedUpdates() override;
  // Empties the row cache, then sends the caching cursor's changes (243).
  void ApplyCachedUpdates(bool IgnoreMissingUpdates) override;
  // Forgets the caching cursor's changes and empties the row cache.
  void CancelCachedUpdates() override;

 private:
  template <typename WriteBody, typename ReadReply>
  void Exchange(int32_t Code, std::u16string_view TraceInfo, WriteBody&& Write, ReadReply&& Read);
  // A request whose reply is state + rows (with nothing else); then the
  // filter step in Direction (-1: none).
  template <typename WriteBody>
  void Positioning(int32_t Code, WriteBody&& Write, int32_t Direction);
  // A request whose reply is state + rows + Boolean found.
  template <typename WriteBody>
  bool PositioningFound(int32_t Code, WriteBody&& Write);
  std::u16string TraceWith(int32_t Number) const;
  TWYVRemoteFilter& FilterOf(int32_t FilterHandle);
  void CreateIndexObjects();
  // Brings the bookmark up to the current record after moves inside the
  // cache (nothing when none happened or the cache is empty).
  void SynchronizeToCurrentRecord();
  // Empties the cache, keeping the position of the row last stood on.
  void EmptyCache();

  TWYVRemoteDatabaseManager& FDatabaseManager;
  int32_t FServerHandle;
  std::unique_ptr<TWYVCursorRow> FSynchronizeRow;
  std::unique_ptr<TWYVContainedBookmarkValues> FSynchronizeBookmarkValues;
  // Moved inside the cache since the bookmark was taken from a record.
  bool FSynchronizePending = false;
  int32_t FActiveIndex = -1;
  bool FCachedBOF = false;
  bool FCachedEOF = false;
  TWYVHandleObjects FFilters{256, false};
  bool FFiltersInEffect = false;
  double FFilterExecutionTime = 0;
  bool FRangeInEffect = false;
  std::unique_ptr<TWYVContainedCursorKeyValues> FRangeStartValues;
  std::unique_ptr<TWYVContainedCursorKeyValues> FRangeEndValues;
  int32_t FRowNumber = 0;
  int32_t FRowCount = 0;
  int32_t FTotalRowCount = 0;
  TWYVMemoryStream FCachedRowsStream;
  std::unique_ptr<TWYVCursor> FCachedUpdatesCursor;
  bool FFreeServerCursor = true;
};

}  // namespace wyv
