// The local cursor's write side: row changes, row locks, batch brackets,
// Empty, Flush and the sequence bitmap. Every change leaves the cursor's
// bitmap, current row and update counter as the write left the table, so
// the cursor shows its own change at once.
//
// Row locks. An explicit lock (LockRow) is recorded in RowLocks and taken
// in the table without keeping it for the transaction; an edit lock
// (GetCurrentRow with LockIt under the pessimistic protocol) is not
// recorded, is kept for the transaction, and goes with Update, Cancel and
// Delete unless an explicit lock on the row is recorded. Only a lock this
// cursor holds in the table is ever released through it: an Update under
// the pessimistic protocol of a row that was never locked releases nothing
// and does not fail for it.
#include <exception>
#include <utility>

#include "engine/foundation/wyverror.h"
#include "engine/foundation/managers/wyvsessionmgr.h"
#include "engine/foundation/streams/wyvsparsebitmap.h"
#include "engine/foundation/values/wyvvalues.h"
#include "engine/local/exec/cursor/wyvcursorindexnav.h"
#include "engine/local/exec/cursor/wyvcursorrowsetnav.h"
#include "engine/local/exec/cursor/wyvlocalcursor.h"
#include "engine/local/exec/cursor/wyvlocalcursortexts.h"
#include "engine/local/storage/cursor/wyvcursorrow.h"
#include "engine/local/storage/services/wyvlocalsessionservices.h"
#include "engine/local/storage/table/wyvrowlocks.h"
#include "engine/local/storage/table/wyvtablemgr.h"

namespace wyv {

int32_t TWYVLocalCursor::RowLockProtocol() {
  TWYVLocalSessionServices* session = Session();
  return session != nullptr ? session->SessionRowLockProtocol() : rpPessimistic;
}

// ---- Rows --------------------------------------------------------------------------------

std::unique_ptr<TWYVCursorRow> TWYVLocalCursor::CreateRow(bool CreateComputedColumns) {
  if (FListsOwner == 0 || FLentRow != nullptr || FReset || FResetting)
    return TWYVCursor::CreateRow(CreateComputedColumns);
  std::unique_ptr<TWYVCursorRow> row = std::move(FKeptRow);
  if (row != nullptr && row->Values().CreateComputedColumns() == CreateComputedColumns)
    row->Renew();
  else
    row = TWYVCursor::CreateRow(CreateComputedColumns);
  row->SetLender(this);
  FLentRow = row.get();
  return row;
}

bool TWYVLocalCursor::TakeBackRow(TWYVCursorRow& Row) noexcept {
  if (&Row != FLentRow) return false;
  FLentRow = nullptr;
  Row.SetLender(nullptr);
  // Only a row still over this cursor's lists and buffer, of the values it
  // was made with, is kept.
  TWYVCursorRowValues& values = Row.Values();
  if (FReset || FResetting || &values.Columns() != &Columns() || values.BufferStream() != &Row.BufferStream() ||
      values.Count() != Columns().Count())
    return false;
  FKeptRow.reset(&Row);
  return true;
}

void TWYVLocalCursor::ForgetLentRows() noexcept {
  if (FLentRow != nullptr) FLentRow->SetLender(nullptr);
  FLentRow = nullptr;
  FKeptRow.reset();
}

void TWYVLocalCursor::InitializeRow(TWYVCursorRow& NewRow) {
  RunOperation(WYV_FC_INITIALIZE_ROW, [&] {
    TWYVCursor::InitializeRow(NewRow);
    FTableManager.ApplyDefaultValues(NewRow.Values());
  });
}

void TWYVLocalCursor::InitializeRow(TWYVCursorRow& NewRow, uint64_t Kept) {
  RunOperation(WYV_FC_INITIALIZE_ROW, [&] {
    NewRow.Initialize(Kept);
    FTableManager.ApplyDefaultValues(NewRow.Values());
  });
}

void TWYVLocalCursor::GetCurrentRow(TWYVCursorRow& CurrentRow, bool LockIt) {
  if (LockIt) FWalkedRowKept = 0;
  if (!LockIt && !LiveRowEvaluates()) {
    // A copy of the rows navigator's current row (and, where the query
    // reads it, of it into the live query's row): nothing is read, locked
    // or evaluated, so the operation's lock and read bookkeeping has
    // nothing to do (a scan asks for every row it reads, a point query for
    // its one row).
    try {
      LoadCurrentRow(CurrentRow);
    } catch (const std::exception& e) {
      LogOperationError(e, WYV_FC_GET_CURRENT_ROW);
      throw;
    }
    ApplyFilterRow(0);
    return;
  }
  RunOperation(WYV_FC_GET_CURRENT_ROW, [&] {
    if (!LockIt) {
      LoadCurrentRow(CurrentRow);
      return;
    }
    // A row image that stands for no row locks the current one.
    if (CurrentRow.Number() <= 0) LoadCurrentRow(CurrentRow);
    if (CurrentRow.Number() <= 0) return;
    if (RowLockProtocol() == rpOptimistic)
      RefreshRow(CurrentRow, /*SkipRowModifiedCheck=*/true, /*ForceRowModifiedCheck=*/false);
    else
      LockRowInternal(CurrentRow, false);
    if (CheckForTableChanges(false)) ReloadCurrentRow();
    const int32_t locked = CurrentRow.Number();
    LoadCurrentRow(CurrentRow);
    if (CurrentRow.Number() != locked) {
      // The edit lock goes with the error; an explicit one stays.
      if (RowLocks().Find(locked)) FTableManager.RaiseRowNotVisibleError();
      FTableManager.CheckLockVisibility(locked, CurrentRow.Number());
    }
  });
  if (LockIt)
    UpdateBOFAndEOF();
  else
    ApplyFilterRow(0);
}

bool TWYVLocalCursor::RowAsWalked(TWYVCursorRow& Row) {
  const int32_t number = Row.Number();
  const TWYVRowRead& read = FRowsetNavigator->LastRead();
  // Row must be the walk's load of the navigator's row as the read saw it.
  return number > 0 && !LiveRowUpdates() && !LiveRowEvaluates() && FRowsetNavigator->GetRowNumber() == number &&
         read.Number == number && read.Status == Row.Status() && read.Version == Row.Version() &&
         read.UpdateCounter == Row.UpdateCounter() && !Row.Values().Modified() &&
         RowLockProtocol() == rpPessimistic && !RowLocks().Find(number);
}

void TWYVLocalCursor::LockWalkedRow(TWYVCursorRow& Row) {
  FWalkedRowKept = 0;
  const int32_t number = Row.Number();
  const TWYVRowRead& read = FRowsetNavigator->LastRead();
  if (!RowAsWalked(Row)) {
    GetCurrentRow(Row, /*LockIt=*/true);
    return;
  }
  RunOperation(WYV_FC_GET_CURRENT_ROW, [&] {
    int32_t counter = Row.UpdateCounter();
    const bool kept = FTableManager.KeepRowLockedAsRead(number, counter, Row.Version(), read);
    if (kept)
      FWalkedRowKept = number;
    else
      LockRowInternal(Row, false);
    const bool changes = CheckForTableChanges(false);
    if (changes) ReloadCurrentRow();
    if (kept && !changes) return;
    // GetCurrentRow's steps from here.
    LoadCurrentRow(Row);
    if (Row.Number() != number) {
      if (RowLocks().Find(number)) FTableManager.RaiseRowNotVisibleError();
      FTableManager.CheckLockVisibility(number, Row.Number());
    }
  });
  UpdateBOFAndEOF();
}

bool TWYVLocalCursor::Insert(TWYVCursorRow& NewRow) {
  const bool inserted = [&] {
    bool ok = false;
    RunOperation(WYV_FC_INSERT_ROW, [&] {
      CheckReadOnly();
      if (FConstrained && !RowMatchesFilters(NewRow.Values())) RaiseConstraintError();
      int32_t number = 0;
      int32_t version = 0;
      int32_t counter = 0;
      ok = FTableManager.Insert(NewRow.Values(), number, version, counter, /*KeepRowID=*/false);
      if (!ok) return;
      FUpdateCounter = FTableManager.GetUpdateCounter();
      NewRow.SetNumber(number);
      NewRow.SetStatus(0);
      NewRow.SetVersion(version);
      NewRow.SetUpdateCounter(counter);
      UpdateFiltersForRow(number, 0, NewRow.Values());
      // The new row becomes the current one: a copy of the object the
      // insert left in the cache, when it holds one (as an updated row is
      // shown), else read by its number.
      if (!FRowsetNavigator->GotoCachedNumber(number)) {
        bool changes = false;
        do {
          GotoRowNumber(number, 0, changes);
        } while (changes);
      }
      ShowInsertedRow(number);
    });
    return ok;
  }();
  ApplyFilterRow(0);
  return inserted;
}

bool TWYVLocalCursor::AppendsInGroups() {
  return !FConstrained && (FStatic || !GetFiltersInEffect()) && FTableManager.AppendsInGroups();
}

int32_t TWYVLocalCursor::AppendRows(TWYVCursorRow& NewRow, int32_t MaxRows, const std::function<bool()>& Next) {
  int32_t inserted = 0;
  if (!AppendsInGroups()) {
    while (inserted < MaxRows && Next())
      if (Insert(NewRow)) ++inserted;
    return inserted;
  }
  RunOperation(WYV_FC_INSERT_ROW, [&] {
    CheckReadOnly();
    TWYVTableManager::TAppendedRow last;
    // What Insert does after each row, for the last one: the rows between
    // are neither shown nor filtered (no filter learns of them).
    const auto show = [&] {
      if (last.Number == 0) return;
      FUpdateCounter = FTableManager.GetUpdateCounter();
      NewRow.SetNumber(last.Number);
      NewRow.SetStatus(0);
      NewRow.SetVersion(last.Version);
      NewRow.SetUpdateCounter(last.UpdateCounter);
      UpdateFiltersForRow(last.Number, 0, NewRow.Values());
      if (!FRowsetNavigator->GotoCachedNumber(last.Number)) {
        bool changes = false;
        do {
          GotoRowNumber(last.Number, 0, changes);
        } while (changes);
      }
      ShowInsertedRow(last.Number);
    };
    try {
      inserted = FTableManager.AppendRows(NewRow.Values(), MaxRows, Next, last);
    } catch (...) {
      try {
        show();
      } catch (...) {
        // The row's own failure is the one reported.
      }
      throw;
    }
    show();
  });
  ApplyFilterRow(0);
  return inserted;
}

bool TWYVLocalCursor::Update(TWYVCursorRow& ExistingRow) {
  FWalkedRowKept = 0;
  return ChangeRow(ExistingRow, /*ShowChanged=*/true, /*LockKept=*/false);
}

bool TWYVLocalCursor::UpdateWalkedRow(TWYVCursorRow& ExistingRow) {
  const int32_t kept = std::exchange(FWalkedRowKept, 0);
  // A cursor that shows its rows through generated columns, a query or a
  // view reads the row back as Update does.
  return ChangeRow(ExistingRow, /*ShowChanged=*/GetActiveIndex() >= 0 || LiveRowUpdates(),
                   /*LockKept=*/kept > 0 && kept == ExistingRow.Number());
}

bool TWYVLocalCursor::ChangeRow(TWYVCursorRow& ExistingRow, bool ShowChanged, bool LockKept) {
  bool updated = false;
  RunOperation(WYV_FC_UPDATE_ROW, [&] {
    CheckReadOnly();
    if (FConstrained && !RowMatchesFilters(ExistingRow.Values())) RaiseConstraintError();
    int32_t counter = ExistingRow.UpdateCounter();
    const bool pessimistic = RowLockProtocol() == rpPessimistic;
    try {
      updated = FTableManager.Update(this, ExistingRow.Values(), counter, ExistingRow.Version(),
                                     ExistingRow.Number());
    } catch (...) {
      if (pessimistic) {
        try {
          UnlockRowInternal(ExistingRow, false);
        } catch (...) {
          // The update's own failure is the one reported.
        }
      }
      throw;
    }
    // An edit lock LockWalkedRow kept for the transaction left no lock of
    // this cursor's to release (UnlockOwnedRow would find none).
    if (pessimistic) {
      if (LockKept)
        FTableManager.ForgetKeptRowCheck(ExistingRow.Number());
      else
        UnlockRowInternal(ExistingRow, false);
    }
    if (!updated) return;
    FUpdateCounter = FTableManager.GetUpdateCounter();
    ExistingRow.SetUpdateCounter(counter);
    UpdateFiltersForRow(ExistingRow.Number(), ExistingRow.Status(), ExistingRow.Values());
    const int32_t number = ExistingRow.Number();
    if (FRowsetNavigator->GetRowNumber() != number) {
      ReloadCurrentRow();
      return;
    }
    // The walk's next step reads past the row from its number: the image
    // the position keeps (an older one, by version and counter) is
    // replaced by the next read, and a read of this row reads it anew.
    if (!ShowChanged) {
      ++FChangedRowsLeftToTheWalk;
      return;
    }
    // The current row, updated: read again by its number (from the cache's
    // object the write left, when it holds one), and its index position (an
    // indexed cursor's) waits for the next move, as an inserted row's does,
    // instead of a search for its key now.
    if (!FRowsetNavigator->GotoCachedNumber(number)) {
      bool changes = false;
      do {
        GotoRowNumber(number, 0, changes);
      } while (changes);
    }
    ShowInsertedRow(number);
  });
  ApplyFilterRow(0);
  return updated;
}

bool TWYVLocalCursor::Delete(TWYVCursorRow& ExistingRow) {
  bool deleted = false;
  RunOperation(WYV_FC_DELETE_ROW, [&] {
    CheckReadOnly();
    int32_t counter = ExistingRow.UpdateCounter();
    // Whatever the result: the explicit lock on the row goes, and so does
    // an edit lock (a deleted row cannot be edited again).
    const auto unlock = [&] {
      UnlockRowInternal(ExistingRow, true);
      UnlockRowInternal(ExistingRow, false);
    };
    // A row the table manager kept locked for the transaction from the
    // walk's read (KeepDeletedRowLocked) had no lock of this cursor's, and
    // its change left no note of it: the release would find nothing.
    const int64_t keptBefore = FTableManager.RowLocksKeptAsRead();
    try {
      deleted = FTableManager.Delete(this, ExistingRow.Values(), counter, ExistingRow.Version(),
                                     ExistingRow.Number());
    } catch (...) {
      try {
        unlock();
      } catch (...) {
        // The delete's own failure is the one reported.
      }
      throw;
    }
    if (FTableManager.RowLocksKeptAsRead() == keptBefore) unlock();
    if (!deleted) return;
    FUpdateCounter = FTableManager.GetUpdateCounter();
    ExistingRow.SetStatus(1);
    ExistingRow.SetUpdateCounter(counter);
    UpdateFiltersForRow(ExistingRow.Number(), 1, ExistingRow.Values());
    // The deleted row, shown again as the object its change left in the
    // cache (as Update's row is) when the cursor stands on it without an
    // active index; otherwise read again by its number (or key).
    const int32_t number = ExistingRow.Number();
    if (GetActiveIndex() >= 0 || FRowsetNavigator->GetRowNumber() != number ||
        !FRowsetNavigator->GotoCachedNumber(number))
      ReloadCurrentRow();
  });
  ApplyFilterRow(0);
  return deleted;
}

bool TWYVLocalCursor::DeleteWalkedRow(TWYVCursorRow& Row) {
  if (!RowAsWalked(Row)) return Delete(Row);
  struct TWithdraw {
    TWYVTableManager& Manager;
    ~TWithdraw() { Manager.WithdrawWalkedRow(); }
  } withdraw{FTableManager};
  FTableManager.OfferWalkedRow(FRowsetNavigator->LastRead());
  return Delete(Row);
}

void TWYVLocalCursor::Cancel(TWYVCursorRow& ExistingRow) {
  FWalkedRowKept = 0;
  RunOperation(WYV_FC_CANCEL_ROW, [&] {
    if (RowLockProtocol() == rpPessimistic) UnlockRowInternal(ExistingRow, false);
    ExistingRow.Values().SetModified(false);
  });
}

void TWYVLocalCursor::RefreshRow(TWYVCursorRow& RowToRefresh, bool SkipRowModifiedCheck,
                                 bool ForceRowModifiedCheck) {
  int32_t counter = RowToRefresh.UpdateCounter();
  FTableManager.Refresh(RowToRefresh.Number(), RowToRefresh.Version(), ForceRowModifiedCheck, SkipRowModifiedCheck,
                        counter);
}

void TWYVLocalCursor::Flush() {
  RunOperation(WYV_FC_FLUSH_CURSOR, [&] { FTableManager.Flush(); });
}

void TWYVLocalCursor::Empty(bool IgnoreConstraints) {
  RunOperation(WYV_FC_EMPTY_CURSOR, [&] {
    CheckReadOnly();
    FTableManager.Empty(IgnoreConstraints);
  });
}

// Copying rows into another cursor is the cursor stream's work; here only
// the position flags are refreshed and the filter-row event applied.
void TWYVLocalCursor::Copy(TWYVCursor&) {
  UpdateBOFAndEOF();
  ApplyFilterRow(0);
}

// ---- Row locks -----------------------------------------------------------------------------

void TWYVLocalCursor::LockRowInternal(TWYVCursorRow& Row, bool Record) {
  FWalkedRowKept = 0;
  const int32_t number = Row.Number();
  if (RowLocks().Find(number)) return;
  int32_t counter = Row.UpdateCounter();
  // The row's header as this cursor's walk last read it: the lock's check
  // answers from it while the rows file is as it was then.
  FTableManager.LockAndRefreshAsRead(this, number, /*KeepForTransaction=*/!Record, counter, Row.Version(),
                                     FRowsetNavigator->LastRead());
  if (Record) RowLocks().Add(this, number, false);
}

void TWYVLocalCursor::UnlockRowInternal(TWYVCursorRow& Row, bool Recorded) {
  const int32_t number = Row.Number();
  if (Recorded) {
    if (!RowLocks().Find(number)) return;
    struct TForget {
      TWYVRowLocks& Locks;
      int32_t Number;
      ~TForget() { Locks.Remove(Number); }
    } forget{RowLocks(), number};
    FTableManager.Unlock(number);
    return;
  }
  if (RowLocks().Find(number)) return;
  if (FTableManager.RowLocks() == nullptr) return;
  FTableManager.UnlockOwnedRow(this, number);
}

void TWYVLocalCursor::LockRow(TWYVCursorRow& RowToLock, int32_t, int32_t) {
  RunOperation(WYV_FC_LOCK_ROW, [&] { LockRowInternal(RowToLock, true); });
}

void TWYVLocalCursor::UnlockRow(TWYVCursorRow& RowToUnlock) {
  RunOperation(WYV_FC_UNLOCK_ROW, [&] { UnlockRowInternal(RowToUnlock, true); });
}

void TWYVLocalCursor::UnlockAllRows() {
  // No row lock of this session's on the table, none recorded here: the
  // release would find nothing, and an outermost operation's end only ends
  // the read state.
  const TWYVRowLocks* tableLocks = FTableManager.RowLocks();
  if (FOperationDepth == 0 && RowLocks().Count() == 0 && (tableLocks == nullptr || tableLocks->Count() == 0)) {
    FTableManager.EndCursorRead();
    return;
  }
  RunOperation(WYV_FC_UNLOCK_ALL_ROWS, [&] {
    int32_t number = 0;
    while (RowLocks().FindNext(number)) {
      struct TForget {
        TWYVRowLocks& Locks;
        int32_t Number;
        ~TForget() { Locks.Remove(Number); }
      } forget{RowLocks(), number};
      FTableManager.Unlock(number);
    }
    FTableManager.UnlockAll(this);
  });
}

// ---- Batch updates ------------------------------------------------------------------------

void TWYVLocalCursor::BeginUpdate() {
  RunOperation(0, [&] {
    CheckReadOnly();
    FTableManager.BeginBatchUpdate();
    CheckForTableChanges(false);
  });
}

void TWYVLocalCursor::FlushUpdate() {
  RunOperation(0, [&] { FTableManager.FlushBatchUpdate(); });
}

void TWYVLocalCursor::EndUpdate() {
  RunOperation(0, [&] { FTableManager.EndBatchUpdate(); });
}

void TWYVLocalCursor::AbortUpdate() {
  RunOperation(0, [&] {
    FTableManager.AbortBatchUpdate();
    // The dropped rows may leave the table's counter where it was: the
    // bitmap is rebuilt whatever the counter says.
    CheckForTableChanges(true);
    ReloadCurrentRow();
  });
}

// ---- Sequence bitmap ----------------------------------------------------------------------

void TWYVLocalCursor::BuildSequenceBitmap(TWYVSparseBitmap& Bitmap, int32_t IndexNumber, int32_t StartSeqNumber,
                                          int32_t EndSeqNumber, TWYVKeyValues& StartKeyValues,
                                          TWYVKeyValues& EndKeyValues) {
  TWYVCursorIndexNavigator& navigator = IndexNavigator(IndexNumber);
  bool changes = false;
  do {
    Bitmap.ClearBits();
    changes = false;
    navigator.GotoSequenceNumber(StartSeqNumber, changes);
    if (changes || navigator.EoF() || navigator.GetRowNumber() <= 0) {
      StartKeyValues.Clear();
      EndKeyValues.Clear();
      if (changes) CheckForTableChanges(false);
      continue;
    }
    StartKeyValues.Assign(navigator.Key());
    for (int32_t seq = StartSeqNumber; seq <= EndSeqNumber && !changes && !navigator.EoF(); ++seq) {
      const int32_t row = navigator.GetRowNumber();
      if (row > Bitmap.BitCount()) Bitmap.SetBitCount(row);
      Bitmap.SetBit(row);
      if (!navigator.Next(changes) && !changes) break;
    }
    if (!changes) EndKeyValues.Assign(navigator.Key());
    if (changes) CheckForTableChanges(false);
  } while (changes);
}

}  // namespace wyv
