// The local cursor's navigation: the logged operations with their change
// checks and retries, Refresh, bookmarks and Locate.
#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/catalog/schema/wyvindex.h"
#include "engine/foundation/wyverror.h"
#include "engine/local/exec/cursor/wyvcursorindexnav.h"
#include "engine/local/exec/cursor/wyvcursorrowsetnav.h"
#include "engine/local/exec/cursor/wyvlocalcursor.h"
#include "engine/local/exec/cursor/wyvlocalcursortexts.h"
#include "engine/catalog/schema/wyvcolumnexpr.h"
#include "engine/local/exec/eval/wyvlocalexprevaluator.h"
#include "engine/local/exec/eval/wyvlocaltriggerevaluator.h"
#include "engine/local/storage/services/wyvevaluatorcontext.h"
#include "engine/sql/wyvexprtoken.h"
#include "engine/local/storage/cursor/wyvcursorcolumns.h"
#include "engine/local/storage/cursor/wyvcursorindexes.h"
#include "engine/local/storage/cursor/wyvcursorrow.h"
#include "engine/local/storage/rows/wyvnavigator.h"
#include "engine/local/storage/rows/wyvrowsfile.h"
#include "engine/local/storage/services/wyvlocalsessionservices.h"
#include "engine/local/storage/table/wyvtablemgr.h"

namespace wyv {

// Moves a cursor through its rows by number, sequence, key or search, keeping the position valid
// while other sessions change the table. Work touching the table runs inside Operation, which
// drops a read lock taken during the call, logs a failure and rethrows it. Within it, absolute
// moves go through Positioned, which repeats a move that met a change, while relative steps reload
// the current row before trying again. The filter is applied after the operation, so the row
// finally shown may differ from the one reached. Operations nest, and the outermost one ends the
// cursor's read.
template <typename F>
auto TWYVLocalCursor::Operation(int32_t FunctionCode, F&& Body) -> decltype(Body()) {
  TWYVBaseTable& table = FTableManager.BaseTable();
  // A nested operation finds the lock its caller holds and leaves it alone, so Locate can call
  // First and Next without losing its lock between them.
  const bool heldBefore = table.LockState().Contains(lsReadLocked);
  // A check that skipped ltRead covers the outermost operation only.
  struct TDepth {
    TWYVLocalCursor& Cursor;
    explicit TDepth(TWYVLocalCursor& C) : Cursor(C) { ++Cursor.FOperationDepth; }
    ~TDepth() {
      // The guard's destructor runs after the lock's release and after any logging, on the normal
      // way out and on failure. Only the return to depth 0 ends the read, so nested calls do not
      // cut it short.
      if (--Cursor.FOperationDepth == 0) Cursor.FTableManager.EndCursorRead();
    }
  } depth(*this);
  const auto release = [&] {
    if (!heldBefore && table.LockState().Contains(lsReadLocked)) FTableManager.UnlockObject(ltRead);
  };
  try {
    if constexpr (std::is_void_v<decltype(Body())>) {
      Body();
      release();
    } else {
      auto result = Body();
      // Released after the body's result is in hand, so nothing in the body runs without the lock.
      release();
      return result;
    }
  } catch (const std::exception& e) {
    try {
      release();
    } catch (...) {
      // The operation's own failure is the one reported.
    }
    LogOperationError(e, FunctionCode);
    throw;
  }
}

void TWYVLocalCursor::LogOperationError(const std::exception& E, int32_t FunctionCode) {
  // Code 0 marks an operation whose failure is not logged, as SetToRowValues and
  // SynchronizeToBookmark use it; the exception is still rethrown by Operation.
  if (FunctionCode != 0)
    if (TWYVLocalSessionServices* session = FTableManager.SessionManager()) session->LogError(E, FunctionCode);
}

// Move must be able to run again from the start, since it is repeated until it reports no change.
// It must also skip its later steps once Changes is set, because they would work with a position
// that is already out of date.
template <typename F>
void TWYVLocalCursor::Positioned(F&& Move) {
  CheckForTableChanges(false);
  bool changes = false;
  for (;;) {
    Move(changes);
    if (!changes) return;
    CheckForTableChanges(false);
  }
}

// The Operation template is defined in this source file, so code elsewhere, such as the filter
// operations, gets the same locking and logging through this plain function.
void TWYVLocalCursor::RunOperation(int32_t FunctionCode, TWYVOperationBody Body) {
  Operation(FunctionCode, Body);
}

// ---- State of the position ---------------------------------------------------------------

bool TWYVLocalCursor::GetBOF() { return FRowsetNavigator->BoF(); }

bool TWYVLocalCursor::GetEOF() { return FRowsetNavigator->EoF(); }

int32_t TWYVLocalCursor::GetRowNumber() { return FRowsetNavigator->GetRowNumber(); }

int32_t TWYVLocalCursor::GetRowCount() {
  // With filters in effect this is the count kept with the filter bitmap, while GetTotalRowCount
  // gives the table's count regardless of filters.
  return GetFiltersInEffect() ? FFilterRowCount : int32_t(FTableManager.GetRowCount());
}

int32_t TWYVLocalCursor::GetTotalRowCount() { return int32_t(FTableManager.GetRowCount()); }

int32_t TWYVLocalCursor::GetReadAhead(int32_t, int32_t, int32_t MaxReadAhead) { return MaxReadAhead; }

void TWYVLocalCursor::LoadCurrentRow(TWYVCursorRow& Row) {
  TWYVRowsetNavigator& navigator = *FRowsetNavigator;
  if (navigator.GetRowNumber() > 0) {
    TWYVRowsetRow& current = navigator.Row();
    Row.SetNumber(current.Number());
    Row.SetStatus(current.Status());
    Row.SetVersion(current.Version());
    Row.SetUpdateCounter(current.UpdateCounter());
    Row.SetInternalCounter(current.InternalCounter());
    Row.Values().Assign(navigator.RowValues());
  } else {
    // Without a current row everything is reset, the number included, so a reused Row cannot pass
    // for the row it held before; LoadRowNumber compares that number.
    Row.Initialize();
    Row.SetNumber(0);
    Row.SetStatus(0);
    Row.SetVersion(0);
    Row.SetUpdateCounter(0);
    Row.SetInternalCounter(0);
  }
  if (LiveRowUpdates()) SetLiveRow(Row);
}

// When a change is found the table check is already made here, but the move is not repeated: the
// caller has to loop on FoundChanges, as ReloadCurrentRow and Positioned do.
void TWYVLocalCursor::GotoRowNumber(int32_t RowNumber, int32_t Direction, bool& FoundChanges) {
  FoundChanges = false;
  if (RowNumber <= 0) {
    FRowsetNavigator->ResetPosition();
    return;
  }
  FRowsetNavigator->GotoNumber(RowNumber, Direction, FoundChanges);
  if (FoundChanges) CheckForTableChanges(false);
}

// Row is filled in either case. True means that the row reached has the number asked for, status 0
// and a place in the filter; the cursor is not moved on to another row when it has not.
bool TWYVLocalCursor::LoadRowNumber(int32_t RowNumber, TWYVCursorRow& Row) {
  if (RowNumber <= 0) {
    FRowsetNavigator->ResetPosition();
    LoadCurrentRow(Row);
    return false;
  }
  Operation(WYV_FC_SET_TO_ROW, [&] {
    Positioned([&](bool& Changes) { FRowsetNavigator->GotoNumber(RowNumber, ndForward, Changes); });
  });
  LoadCurrentRow(Row);
  return Row.Number() == RowNumber && Row.Status() == 0 && RowInFilter(RowNumber);
}

// Gives the same answer as LoadRowNumber, but shows the row from the image its query filter holds
// when that image is still current, which saves positioning through the rows file.
bool TWYVLocalCursor::LoadQueryFilterRow(int32_t FilterHandle, int32_t RowNumber, TWYVCursorRow& Row) {
  if (RowNumber <= 0) return LoadRowNumber(RowNumber, Row);
  Operation(WYV_FC_SET_TO_ROW, [&] {
    // The check comes first so that the counter compared below is the table's present one. An
    // image taken at counter 41 is not used once the table stands at 42.
    CheckForTableChanges(false);
    int64_t counter = -1;
    const uint8_t* image = QueryFilterRowImage(FilterHandle, RowNumber, counter);
    TWYVRowsetManager& file = FRowsetNavigator->RowsetManager();
    // As an index walk's stretch: a row this session changed is read where
    // the cache holds it.
    if (image != nullptr && counter == FTableManager.GetUpdateCounter() && RowNumber <= file.LastNumber() &&
        file.FindCachedBuffer(RowNumber) == nullptr) {
      FRowsetNavigator->GotoStoredCopy(RowNumber, image);
      ++FFilterCopyRowsShown;
      return;
    }
    // Any failed condition ends here, with the ordinary positioned read.
    Positioned([&](bool& Changes) { FRowsetNavigator->GotoNumber(RowNumber, ndForward, Changes); });
  });
  LoadCurrentRow(Row);
  return Row.Number() == RowNumber && Row.Status() == 0 && RowInFilter(RowNumber);
}

// Lends the stored images of consecutive rows starting at Number, with their count. Null with
// Count 0 means that the caller has to step in the ordinary way. With Filtered set, this method
// itself tests no row against the filter, so that is left to the caller.
const uint8_t* TWYVLocalCursor::PeekStretch(int32_t Number, int32_t& Count, bool Filtered) {
  Count = 0;
  const bool filtered = GetFiltersInEffect();
  // Stored images follow row numbers, so an active index rules them out, as its order is a
  // different one. Views, live row updates and the filter row need the normal way of loading a
  // row.
  if ((filtered && !Filtered) || OnFilterRow || GetActiveIndex() >= 0 || !FViewManagers.empty() || LiveRowUpdates())
    return nullptr;
  return Operation(WYV_FC_NEXT_ROW, [&]() -> const uint8_t* {
    // As a step: the current row read again after another session's change.
    if (CheckForTableChanges(false)) {
      ReloadCurrentRow();
      return nullptr;
    }
    TWYVRowsetManager& rows = FRowsetNavigator->RowsetManager();
    const int32_t last = rows.LastNumber();
    if (Number < 1 || Number > last) return nullptr;
    bool changes = false;
    // The most that can be asked for is what remains of the file: from row 8 with last row 10,
    // that is 10 - 8 + 1 = 3.
    const uint8_t* images = rows.PeekStoredImages(Number, last - Number + 1, Count, changes);
    if (images == nullptr && !changes) {
      // The runs still have room: the run read for this row holds the
      // next stretch (under a filter, the read the cursor's step would
      // make for it: a sparse filter's row alone).
      const int32_t most = std::min(rows.MaxReadAheadBuffers(), last - Number + 1);
      images = rows.PeekStoredImage(Number, ndForward,
                                    filtered ? FRowsetNavigator->GetReadAhead(Number, ndForward, most) : most, changes);
      Count = images != nullptr ? 1 : 0;
    }
    // Images found together with a change may be out of date, so they are dropped and the count
    // goes back to 0.
    if (changes || images == nullptr) {
      Count = 0;
      return nullptr;
    }
    return images;
  });
}

// Takes a row from a stretch as the current one without an operation or a change check, so the
// image has to be one that PeekStretch lent for this very number and that is still valid.
void TWYVLocalCursor::StandOnStretchRow(int32_t Number, const uint8_t* Image) {
  FRowsetNavigator->GotoStoredCopy(Number, Image);
  ApplyFilterRow(1);
}

int32_t TWYVLocalCursor::StretchImageSize() const noexcept {
  return FRowsetNavigator->RowsetManager().PeekedImageSize();
}

// Read once: a cursor without an active index has nothing more to find.
void TWYVLocalCursor::ShowInsertedRow(int32_t) {
  if (GetActiveIndex() >= 0) ReloadCurrentRow();
}

void TWYVLocalCursor::ReloadCurrentRow() {
  // The number is read once before the loop, so each retry aims at the same row. Nothing is
  // reloaded when the cursor stands on no row.
  const int32_t number = FRowsetNavigator->GetRowNumber();
  if (number < 1) return;
  bool changes = false;
  do {
    GotoRowNumber(number, 0, changes);
  } while (changes);
}

// ---- Moves -------------------------------------------------------------------------------

void TWYVLocalCursor::First() {
  Operation(WYV_FC_FIRST_ROW, [&] { Positioned([&](bool& Changes) { FRowsetNavigator->First(Changes); }); });
  // The argument tells ApplyFilterRow how the row was reached: First and Next pass 1, Last and
  // Prior pass 2, and direct jumps pass 0.
  ApplyFilterRow(1);
}

void TWYVLocalCursor::Last() {
  Operation(WYV_FC_LAST_ROW, [&] { Positioned([&](bool& Changes) { FRowsetNavigator->Last(Changes); }); });
  ApplyFilterRow(2);
}

// Steps without applying the filter, which Next does afterwards. Positioned would not do here,
// because a relative move depends on where it starts: if a change shows up while on row 5, row 5
// is reloaded and the step is then taken from it.
void TWYVLocalCursor::MoveNext() {
  Operation(WYV_FC_NEXT_ROW, [&] {
    if (CheckForTableChanges(false)) ReloadCurrentRow();
    bool changes = false;
    for (;;) {
      FRowsetNavigator->Next(changes);
      if (!changes) return;
      if (CheckForTableChanges(false)) ReloadCurrentRow();
    }
  });
}

// The mirror of MoveNext, with the same reload before each new attempt.
void TWYVLocalCursor::MovePrior() {
  Operation(WYV_FC_PRIOR_ROW, [&] {
    if (CheckForTableChanges(false)) ReloadCurrentRow();
    bool changes = false;
    for (;;) {
      FRowsetNavigator->Prior(changes);
      if (!changes) return;
      if (CheckForTableChanges(false)) ReloadCurrentRow();
    }
  });
}

void TWYVLocalCursor::Next() {
  MoveNext();
  ApplyFilterRow(1);
}

void TWYVLocalCursor::Prior() {
  MovePrior();
  ApplyFilterRow(2);
}

void TWYVLocalCursor::SetRowNumber(int32_t Value) {
  Operation(WYV_FC_SET_TO_ROW,
            [&] { Positioned([&](bool& Changes) { FRowsetNavigator->GotoNumber(Value, 1, Changes); }); });
  ApplyFilterRow(0);
}

void TWYVLocalCursor::SetToSequenceNumber(int32_t Value) {
  Operation(WYV_FC_SET_TO_SEQUENCE,
            [&] { Positioned([&](bool& Changes) { FRowsetNavigator->GotoSequenceNumber(Value, Changes); }); });
  ApplyFilterRow(0);
}

void TWYVLocalCursor::SetToRowValues(TWYVRowValues& Values) {
  Operation(0, [&] {
    Positioned([&](bool& Changes) {
      // Search finds the place by the row's values, and the row is then read by the number found.
      // A change in either step repeats both.
      FRowsetNavigator->Search(Values, 0, false, Changes);
      if (!Changes) GotoRowNumber(FRowsetNavigator->GetRowNumber(), 0, Changes);
    });
  });
  ApplyFilterRow(0);
}

// The bookmark's values are not used here: the answer is false, and only the filter row is
// applied.
bool TWYVLocalCursor::SetToBookmark(TWYVKeyValues&) {
  ApplyFilterRow(0);
  return false;
}

void TWYVLocalCursor::SynchronizeToBookmark(TWYVKeyValues& BookmarkValues, bool BookmarkBOF, bool BookmarkEOF) {
  // Done once at most until the flag is cleared elsewhere. The guard below sets it on every way
  // out, including the return without an active index and a failure.
  if (Synchronized) return;
  struct TSetSynchronized {
    bool& Flag;
    ~TSetSynchronized() { Flag = true; }
  } done{Synchronized};
  const int32_t active = GetActiveIndex();
  if (active < 0) return;
  TWYVCursorIndexNavigator& navigator = IndexNavigator(active);
  Operation(0, [&] {
    FIndexPositionPending = false;
    Positioned([&](bool& Changes) {
      // Each step runs only if the one before met no change, and a retry starts again from the
      // key, so the index position and the row shown belong to the same state of the table.
      navigator.GotoKey(BookmarkValues, Changes);
      if (!Changes) navigator.CheckBOFEOF(BookmarkBOF, BookmarkEOF, Changes);
      if (!Changes) GotoRowNumber(navigator.GetRowNumber(), 0, Changes);
    });
  });
}

// The cursor's own row, never one lent to the caller.
void TWYVLocalCursor::CreateSynchronizeRow() { FSynchronizeRow = TWYVCursor::CreateRow(true); }

bool TWYVLocalCursor::Refresh() {
  const bool refreshed = Operation(WYV_FC_REFRESH_CURSOR, [&] {
    // Nothing is reloaded when the table has not changed and no refresh is pending; the result is
    // then false, though the filter row is still applied.
    if (!FTableManager.CheckForChanges(/*ManualRefresh=*/true) && !RefreshNeeded()) return false;
    CheckForTableChanges(true);
    ReloadCurrentRow();
    return true;
  });
  ApplyFilterRow(0);
  return refreshed;
}

// Unlike Refresh this does not ask whether anything changed: the check is forced each time, and
// there is no result to report.
void TWYVLocalCursor::Refilter() {
  RunOperation(WYV_FC_REFRESH_CURSOR, [&] {
    CheckForTableChanges(/*Force=*/true);
    ReloadCurrentRow();
  });
  ApplyFilterRow(0);
}

// ---- Locate --------------------------------------------------------------------------------

bool TWYVLocalCursor::SearchIndexRow(int32_t IndexNumber, TWYVValues& Values, int32_t PartialLength,
                                     bool CaseInsensitive) {
  // Must run inside an operation, as Locate and LocateKey do. A result of 0 from the navigator's
  // search is an exact match; for any other result the cursor still goes to the row where the
  // search ended.
  bool match = false;
  TWYVCursorIndexNavigator& navigator = IndexNavigator(IndexNumber);
  Positioned([&](bool& Changes) {
    // The restriction is set again for each attempt and removed on success and on failure alike;
    // left behind, it would still bind the navigator on its later moves.
    navigator.SetRestrictedKey(IndexNumber, Values, CaseInsensitive, PartialLength);
    try {
      match = navigator.Search(Values, PartialLength, CaseInsensitive, Changes) == 0;
    } catch (...) {
      navigator.ClearRestrictedKey();
      throw;
    }
    navigator.ClearRestrictedKey();
    if (!Changes) GotoRowNumber(navigator.GetRowNumber(), 0, Changes);
  });
  return match;
}

bool TWYVLocalCursor::Locate(TWYVMappedCursorColumns& ColumnsToSearch, TWYVValues& ColumnValues,
                             int32_t PartialLength, bool CaseInsensitive) {
  const bool found = Operation(WYV_FC_LOCATE_ROW, [&] {
    bool match = false;
    TWYVIndex* index = GetIndexForColumns(ColumnsToSearch, CaseInsensitive);
    int32_t number = -1;
    // The index is matched by identity to get its place in the list, which is also the place of
    // its navigator. With no usable navigator, Locate walks the rows instead.
    for (int32_t i = 0; index != nullptr && i < FIndexes->Count(); ++i)
      if (FIndexes->GetIndex(i) == index) number = i;
    if (number >= 0 && number < int32_t(FIndexNavigators.size())) {
      match = SearchIndexRow(number, ColumnValues, PartialLength, CaseInsensitive);
    } else {
      // First and Next apply the filter themselves, so the walk sees rows as a caller stepping
      // through the cursor would.
      First();
      while (GetRowNumber() > 0) {
        if (CurrentRowMatches(ColumnsToSearch, ColumnValues, CaseInsensitive, PartialLength)) {
          match = true;
          break;
        }
        const int32_t before = GetRowNumber();
        Next();
        // End of file alone is not enough to stop, because a step may set it on reaching the last
        // row, which still has to be compared. Only a step that also left the number unchanged
        // ends the walk.
        if (GetEOF() && GetRowNumber() == before) break;
      }
    }
    ReloadCurrentRow();
    return match;
  });
  const bool accepted = ApplyFilterRow(0);
  // The answer is taken from the row that is current after the filter was applied, not from the
  // search. If the search matched or the filter did not accept the row, its columns are compared
  // again.
  if (found || !accepted) return CurrentRowMatches(ColumnsToSearch, ColumnValues, CaseInsensitive, PartialLength);
  return false;
}

// Looks up a full key in one index. An index number out of range gives false without a search, and
// unlike Locate the result is the search's own and is not compared again after the filter.
bool TWYVLocalCursor::LocateKey(int32_t IndexNumber, TWYVValues& KeyValues) {
  const bool found = Operation(WYV_FC_LOCATE_ROW, [&] {
    if (IndexNumber < 0 || IndexNumber >= int32_t(FIndexNavigators.size())) return false;
    TWYVCursorIndexNavigator& navigator = IndexNavigator(IndexNumber);
    // The active index's position is the cursor's, and a filter decides
    // which rows a search may end on: both take the positioned search.
    if (IndexNumber != GetActiveIndex() && !GetFiltersInEffect()) {
      bool answered = false;
      bool match = false;
      Positioned([&](bool& Changes) {
        int32_t row = 0;
        // The probe may decline to answer, and the positioned search below then decides. If it
        // answers that the key is missing, the cursor is not moved to another row.
        answered = navigator.ProbeKey(KeyValues, match, row, Changes, /*NoteFound=*/true);
        if (answered && match && !Changes) GotoRowNumber(row, 0, Changes);
      });
      if (answered) return match;
    }
    const bool match = SearchIndexRow(IndexNumber, KeyValues, /*PartialLength=*/0, /*CaseInsensitive=*/false);
    // The probe is told through its argument to note a found key; after the positioned search the
    // same is asked for separately, and only on a match.
    if (match) navigator.NoteFoundPage();
    return match;
  });
  ApplyFilterRow(0);
  return found;
}

// ---- Plain cursor: no active index ----------------------------------------------------------

bool TWYVLocalCursor::Find(TWYVKeyValues&, bool, bool) {
  // Without an active index there is no key order to search or to limit, so the key and range
  // methods here ignore their arguments and only apply the filter row.
  ApplyFilterRow(0);
  return false;
}

void TWYVLocalCursor::SetRange(TWYVKeyValues&, TWYVKeyValues&) { ApplyFilterRow(0); }

void TWYVLocalCursor::CancelRange() { ApplyFilterRow(0); }

void TWYVLocalCursor::SetSequenceRange(int32_t, int32_t) { ApplyFilterRow(0); }

void TWYVLocalCursor::CancelSequenceRange() { ApplyFilterRow(0); }

// ---- BLOBs and computed columns ---------------------------------------------------------------

void TWYVLocalCursor::ReadBlobStream(int32_t RowVersion, int32_t BlockNumber, TWYVMemoryStream& Stream,
                                     bool Decompress) {
  // The operation adds the lock's release and the logging; no row position is involved, so no
  // change check or retry is made.
  Operation(WYV_FC_READ_BLOB, [&] { FTableManager.ReadBlobStream(RowVersion, BlockNumber, Stream, Decompress); });
}

void TWYVLocalCursor::WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, int32_t& StoredSize,
                                      int32_t Compression, TWYVMemoryStream& Stream) {
  Operation(WYV_FC_WRITE_BLOB, [&] {
    FTableManager.WriteBlobStream(RowVersion, BlockNumber, StoredSize, Compression, Stream);
  });
}

void TWYVLocalCursor::EvaluateComputedColumn(TWYVComputedColumnExpr* Tokens, TWYVRowValues& RowValues,
                                             TWYVValue& ResultValue) {
  // Without an expression the result value is left as the caller passed it.
  if (Tokens == nullptr) return;
  auto* session = dynamic_cast<TWYVLocalTriggerEvaluator*>(FTableManager.Evaluator());
  if (session == nullptr) throw EWYVGeneralException(u"A computed column needs the session's evaluator");
  // Compiled on first use; later rows evaluate the same tree again.
  if (!Tokens->Compiled()) Tokens->Compile();
  TWYVExprToken* root = Tokens->Tokens();
  if (root == nullptr) throw EWYVGeneralException(u"A computed column whose expression has no tree");
  // The table manager's context with the row as the current row, lent to
  // the evaluator for this one evaluation.
  TWYVLocalExprEvaluator& evaluator = session->Evaluator();
  // A copy, so that naming this row as the current one does not alter the table manager's own
  // context. It points at the caller's row values and must not outlive this call.
  TWYVEvaluatorContext context;
  context.Assign(FTableManager.Context());
  context.CurrentRowValues = &RowValues;
  context.CurrentTable = FTableManager.VirtualTable();
  // Puts the previous context back even when the evaluation throws. It is declared after the
  // context and therefore destroyed first, so the evaluator is not left with a context that is
  // gone.
  struct TPushed {
    TWYVLocalExprEvaluator& Evaluator;
    std::unique_ptr<TWYVEvaluatorContext> Previous;
    ~TPushed() { Evaluator.PopContext(std::move(Previous)); }
  } pushed{evaluator, evaluator.PushContext(context)};
  evaluator.Evaluate(root);
  // Copied while the context is still in place, because the value belongs to the expression tree.
  // A root without a value leaves the result unchanged.
  if (root->Value() != nullptr) ResultValue.Assign(*root->Value());
}

}  // namespace wyv
