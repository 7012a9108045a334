// The engine's dataset: cached updates and the filter state they save and
// restore (see wyvdataset.h).
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "engine/components/framework/wyvfwdataset.h"
#include "engine/components/framework/wyvfwerrors.h"
#include "engine/components/wyvcomperror.h"
#include "engine/components/wyvdataset.h"
#include "engine/foundation/wyverror.h"
#include "engine/local/storage/cursor/wyvcursor.h"

namespace wyv {

// Swaps the source cursor for the caching cursor it hands out and parks the source in
// FCachedHandle, where applying, cancelling and refreshing find it. A call made while caching is
// already on returns without effect.
void TWYVDataSet::BeginCachedUpdates() {
  CheckActive();
  if (FCachingUpdates) return;
  FCachedHandle = FHandle;
  // The source cursor's event filter reads the filter record buffer's row,
  // which is recreated for the caching cursor: unbound while caching and
  // bound again by RestoreFilterState.
  FCachedHandle->OnFilterRow = nullptr;
  FCachedHandle->SetFilterRow(nullptr);
  try {
    FHandle = FCachedHandle->StartCachedUpdates();
    RecreateCursorRows();
    // Raised once the rows fit the new cursor and before the filter state is saved: the catch
    // block reads it to decide whether that state has to be put back.
    FCachingUpdates = true;
    SaveFilterState();
    First();
  } catch (...) {
    // Copied before the flag is cleared. If First() throws, it is true and the filter state
    // returns; if StartCachedUpdates() throws, it is false and just the handle and rows are put
    // back.
    const bool saved = FCachingUpdates;
    FCachingUpdates = false;
    FHandle = FCachedHandle;
    FCachedHandle = nullptr;
    try {
      RecreateCursorRows();
      if (saved) RestoreFilterState();
    } catch (...) {
      // The error of the start is the one reported.
    }
    throw;
  }
}

// An error while applying leaves before EndCachedUpdates, so caching stays on and both handles
// keep their roles.
void TWYVDataSet::ApplyCachedUpdates(bool IgnoreMissingUpdates) {
  if (!FCachingUpdates) return;
  CheckBrowseMode();
  FCachedHandle->ApplyCachedUpdates(IgnoreMissingUpdates);
  EndCachedUpdates();
}

// Unlike applying, cancelling leaves caching mode even when the cursor reports an error, which is
// passed on afterwards.
void TWYVDataSet::CancelCachedUpdates() {
  if (!FCachingUpdates) return;
  try {
    FCachedHandle->CancelCachedUpdates();
  } catch (...) {
    EndCachedUpdates();
    throw;
  }
  EndCachedUpdates();
}

// The guard's destructor runs on every way out. If Cancel or ClearFilterState throws, it still
// puts the source cursor back; on the normal path the handle is already swapped and it just lowers
// the flag. FCachingUpdates therefore stays true through the refresh and resync below, while
// FCachedHandle is already null.
void TWYVDataSet::EndCachedUpdates() {
  struct TEndGuard {
    TWYVDataSet& DataSet;
    ~TEndGuard() {
      if (DataSet.FCachedHandle != nullptr) {
        DataSet.FHandle = DataSet.FCachedHandle;
        DataSet.FCachedHandle = nullptr;
      }
      DataSet.FCachingUpdates = false;
    }
  } guard{*this};
  const TDataSetState state = State();
  if (state == dsEdit || state == dsInsert || state == dsSetKey) Cancel();
  // Has to run while FHandle is still the caching cursor, so that the filter set during caching is
  // gone before the saved one returns.
  ClearFilterState();
  FHandle = FCachedHandle;
  FCachedHandle = nullptr;
  // The rows are rebuilt before RestoreFilterState, which may bind the filter record to them.
  RecreateCursorRows();
  RestoreFilterState();
  GuardedSwallowAbort([&] { FHandle->Refresh(); });
  CursorPosChanged();
  UpdateCursorPos();
  Resync(0);
}

void TWYVDataSet::InternalRefresh() {
  // Both conditions matter: near the end of EndCachedUpdates the flag is still true but
  // FCachedHandle is null, and a refresh must then go to FHandle.
  if (FCachingUpdates && FCachedHandle != nullptr) {
    GuardedSwallowAbort([&] { FCachedHandle->StartCachedUpdates(); });
    CursorPosChanged();
    UpdateCursorPos();
    return;
  }
  GuardedSwallowAbort([&] { FHandle->Refresh(); });
}

void TWYVDataSet::SaveFilterState() {
  FSaveFiltered = Filtered();
  FSaveInternalFiltered = FInternalFiltered;
  FSaveFilter = Filter();
  FSaveFilterOptions = FilterOptions();
  FSaveExprFilterHandle = FExprFilterHandle;
  FSaveOnFilterRecord = OnFilterRecord();
  FSaveFilterExecutionTime = FFilterExecutionTime;
  // The handle is moved, not shared: with the field at zero, work done while caching cannot reach
  // the saved filter through it.
  FExprFilterHandle = 0;
  FFilterExecutionTime = 0;
  FInternalFiltered = false;
  TDataSet::SetFiltered(false);
  TDataSet::SetFilterText(u"");
  TDataSet::SetFilterOptions(0);
}

void TWYVDataSet::ClearFilterState() {
  SetFiltered(false);
  SetInternalFiltered(false);
  SetOnFilterRecord(nullptr);
  SetFilterText(u"");
  SetFilterOptions(0);
}

void TWYVDataSet::RestoreFilterState() {
  FExprFilterHandle = FSaveExprFilterHandle;
  SetOnFilterRecord(FSaveOnFilterRecord);
  FInternalFiltered = FSaveInternalFiltered;
  FFilterExecutionTime = FSaveFilterExecutionTime;
  TDataSet::SetFilterText(FSaveFilter);
  TDataSet::SetFilterOptions(FSaveFilterOptions);
  TDataSet::SetFiltered(FSaveFiltered);
  // Binding comes last, once the handler and flags are back. Either kind of filtering is enough,
  // but without a handler there is nothing to bind.
  if ((FSaveFiltered || FSaveInternalFiltered) && OnFilterRecord()) BindFilterRecord(true);
  FSaveOnFilterRecord = nullptr;
}

// ---- Provider operations ------------------------------------------------------------------

bool TWYVDataSet::PSUpdateRecord(TUpdateKind UpdateKind, TDataSet* Delta) {
  if (!OnUpdateRecord) return false;
  // Starting from uaFail means a handler that leaves the action alone counts as not having applied
  // the update.
  TUpdateAction action = uaFail;
  OnUpdateRecord(Delta, UpdateKind, action);
  return action == uaApplied;
}

std::unique_ptr<EUpdateError> TWYVDataSet::PSGetUpdateException(std::exception_ptr E, const EUpdateError* Previous) {
  const int32_t previousCode = Previous != nullptr ? Previous->ErrorCode() : 0;
  try {
    // Rethrowing recovers the error's type so the handlers below can sort it. E must hold an
    // exception. Errors of neither engine type give a null result, and a missing Previous gives a
    // previous code of 0.
    std::rethrow_exception(E);
  } catch (const EWYVException& engine) {
    return std::make_unique<EUpdateError>(engine.ErrorMsg(), engine.ErrorCode(), previousCode, E);
  } catch (const EWYVError& component) {
    return std::make_unique<EUpdateError>(component.ErrorMsg(), component.ErrorCode(), previousCode, E);
  } catch (...) {
    return nullptr;
  }
}

void TWYVDataSet::PSReset() {
  if (FHandle != nullptr) GuardedSwallowAbort([&] { FHandle->Refresh(); });
}

}  // namespace wyv
