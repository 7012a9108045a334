// The local cursor's user filters (CreateFilter and its handles) and the
// query executor's filters, all on the top filter layer. The filter
// classes come from the cursor's filter maker (wyvcursorfilters.h). A
// failing user-filter operation is logged with its function code and
// raised as error 1001 carrying the failure's message; a query-filter
// operation's failure is logged and raised unchanged.
#include <chrono>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/wyverror.h"
#include "engine/foundation/streams/wyvsparsebitmap.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/local/exec/filters/wyvcursorfilters.h"
#include "engine/local/exec/cursor/wyvlocalcursor.h"
#include "engine/local/exec/cursor/wyvlocalcursortexts.h"
#include "engine/local/storage/table/wyvtablemgr.h"

namespace wyv {

void RaiseFilterOperationMissing(std::u16string_view Operation) {
  throw EWYVGeneralException(u"The filter does not implement " + std::u16string(Operation));
}

namespace {

TWYVCursorFilterList& ListOf(TWYVLocalCursor& Cursor, bool Query) {
  TWYVCursorFilterLayer& layer = Cursor.LayerLists(Cursor.FilterLayer() - 1);
  TWYVCursorFilterList* list = Query ? layer.QueryFilters.get() : layer.UserFilters.get();
  if (list == nullptr) throw EWYVGeneralException(u"The cursor has no filters");
  return *list;
}

}  // namespace

// ---- User filters --------------------------------------------------------------------------

int32_t TWYVLocalCursor::CreateFilter(std::u16string_view FilterExpression, bool CaseInsensitiveMatch,
                                      bool NoPartialMatch, bool OptimizationCosts) {
  int32_t handle = 0;
  try {
    RunOperation(WYV_FC_CREATE_FILTER, [&] {
      TWYVCursorFilterList& list = ListOf(*this, false);
      if (FFilterMaker == nullptr) throw EWYVGeneralException(u"The cursor has no filters");
      TWYVCursorFilterLayer& layer = Layer(FilterLayer() - 1);
      // Indexes answer a condition only while they cut the rows below
      // 110 % of a scan's cost: in practice always.
      std::unique_ptr<TWYVCursorFilter> filter =
          FFilterMaker->CreateExpressionFilter(*this, FilterExpression, CaseInsensitiveMatch, NoPartialMatch,
                                               OptimizationCosts, /*NoIndexThreshold=*/1.1, layer.ActiveIndex);
      handle = list.Add(std::move(filter), /*Dependent=*/false);
    });
  } catch (const std::exception& e) {
    RaiseFilterError(ExceptionText(e));
  }
  return handle;
}

bool TWYVLocalCursor::ActivateAndEvaluate(bool QueryFilter, int32_t FilterHandle, bool WantProgress) {
  CheckForTableChanges(false);
  TWYVCursorFilterList& list = ListOf(*this, QueryFilter);
  TWYVCursorFilterLayer& layer = LayerLists(FilterLayer() - 1);
  TWYVCursorFilter& filter = list.Find(FilterHandle);
  filter.SetActive(true);
  FActiveFilters = true;
  const int32_t rows = int32_t(FTableManager.GetPhysicalRowCount());
  FFilterBitmap->SetBitCount(rows);
  // A held layer's filter given this run (CreateQueryFilter): its key
  // searched straight in its index, the layer's one row set as the last
  // run's was; a filter of another shape, or a layer with another active
  // filter, is evaluated as below.
  if (std::exchange(FHeldFilterRun, false) && QueryFilter && !filter.Dependencies() &&
      layer.UserFilters && !layer.UserFilters->Active() && list.OnlyActive(filter)) {
    bool probed = false;
    try {
      probed = filter.ProbeOneKey(rows);
    } catch (...) {
      filter.SetActive(false);
      UpdateActiveFilters();
      BuildFilters();
      throw;
    }
    if (probed) {
      ++FDirectProbeRuns;
      // The run's row shown; its ranges made when something reaches them.
      if (!BuildOneKeyRowFilters(filter, TOneKeyRanges::WhenRead)) BuildFilters();
      ReloadCurrentRow();
      return true;
    }
  }
  bool completed = true;
  try {
    if (filter.Dependencies())
      completed = list.EvaluateFrom(list.Position(FilterHandle), rows, layer.ActiveIndex, WantProgress);
    else
      completed = filter.Evaluate(rows, layer.ActiveIndex, WantProgress);
  } catch (...) {
    // A filter that could not be evaluated is not left active with a
    // half-built bitmap.
    filter.SetActive(false);
    UpdateActiveFilters();
    BuildFilters();
    throw;
  }
  if (filter.Dependencies() || !BuildOneKeyRowFilters(filter)) BuildFilters();
  ReloadCurrentRow();
  return completed;
}

void TWYVLocalCursor::ActivateFilter(int32_t FilterHandle) {
  try {
    RunOperation(WYV_FC_ACTIVATE_FILTER, [&] {
      const auto start = std::chrono::steady_clock::now();
      const auto stopClock = [&] {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        FUserFilterExecutionTime = double(ms) / 1000.0;
      };
      try {
        ActivateAndEvaluate(/*QueryFilter=*/false, FilterHandle, /*WantProgress=*/true);
      } catch (...) {
        stopClock();
        throw;
      }
      stopClock();
    });
  } catch (const std::exception& e) {
    RaiseFilterError(ExceptionText(e));
  }
  ApplyFilterRow(0);
}

void TWYVLocalCursor::DeactivateFilter(int32_t FilterHandle) {
  try {
    RunOperation(WYV_FC_DEACTIVATE_FILTER, [&] {
      CheckForTableChanges(false);
      TWYVCursorFilterList& list = ListOf(*this, false);
      TWYVCursorFilterLayer& layer = Layer(FilterLayer() - 1);
      TWYVCursorFilter& filter = list.Find(FilterHandle);
      if (filter.Active()) {
        filter.SetActive(false);
        UpdateActiveFilters();
        if (filter.Dependencies()) {
          const int32_t rows = int32_t(FTableManager.GetPhysicalRowCount());
          FFilterBitmap->SetBitCount(rows);
          list.EvaluateFrom(list.Position(FilterHandle) + 1, rows, layer.ActiveIndex, false);
        }
      }
      BuildFilters();
      ReloadCurrentRow();
    });
  } catch (const std::exception& e) {
    RaiseFilterError(ExceptionText(e));
  }
}

void TWYVLocalCursor::DropFilter(int32_t FilterHandle) {
  try {
    RunOperation(WYV_FC_DROP_FILTER, [&] {
      CheckForTableChanges(false);
      TWYVCursorFilterList& list = ListOf(*this, false);
      TWYVCursorFilterLayer& layer = Layer(FilterLayer() - 1);
      const bool dependencies = list.Find(FilterHandle).Dependencies();
      const int32_t position = list.Position(FilterHandle);
      list.Delete(FilterHandle);
      UpdateActiveFilters();
      const int32_t rows = int32_t(FTableManager.GetPhysicalRowCount());
      FFilterBitmap->SetBitCount(rows);
      if (dependencies) list.EvaluateFrom(position, rows, layer.ActiveIndex, false);
      BuildFilters();
      ReloadCurrentRow();
    });
  } catch (const std::exception& e) {
    RaiseFilterError(ExceptionText(e));
  }
}

// ---- Query filters -------------------------------------------------------------------------

int32_t TWYVLocalCursor::CreateQueryFilter(const TWYVQueryFilterRequest& Request) {
  int32_t handle = 0;
  RunOperation(WYV_FC_ACTIVATE_FILTER, [&] {
    // A parked cursor's layer may hold the filter of its last run: still
    // active when the run showed one key's row (held; a failure leaves it
    // an active filter of this cursor), else parked.
    if (std::exchange(FLayerHeld, false)) {
      handle = FFilterMaker->RerunHeldQueryFilter(*this, ListOf(*this, true), Request);
      if (handle != 0) {
        // The last run's row is not this run's until the activation shows it.
        FFilterBitmap->ClearBits();
        FFilterRowCount = 0;
        ++FHeldLayerRuns;
        FHeldFilterRun = true;
        return;
      }
      ParkHeldLayer();
    }
    TWYVCursorFilterList& list = ListOf(*this, true);
    if (FFilterMaker == nullptr) throw EWYVGeneralException(u"The cursor has no filters");
    TWYVCursorFilterLayer& layer = Layer(FilterLayer() - 1);
    handle = FFilterMaker->RerunQueryFilter(*this, list, Request);
    if (handle == 0)
      handle = list.Add(FFilterMaker->CreateQueryFilter(*this, Request, layer.ActiveIndex), Request.Dependent);
  });
  return handle;
}

bool TWYVLocalCursor::ActivateQueryFilter(int32_t FilterHandle, bool WantProgress) {
  bool completed = true;
  RunOperation(WYV_FC_ACTIVATE_FILTER,
               [&] { completed = ActivateAndEvaluate(/*QueryFilter=*/true, FilterHandle, WantProgress); });
  ApplyFilterRow(0);
  return completed;
}

bool TWYVLocalCursor::QueryFilterIndexRows(int32_t FilterHandle, std::vector<int32_t>& Rows) {
  bool served = false;
  RunOperation(WYV_FC_ACTIVATE_FILTER, [&] {
    CheckForTableChanges(false);
    TWYVCursorFilter& filter = ListOf(*this, true).Find(FilterHandle);
    if (filter.Active()) return;
    served = filter.IndexEqualRows(int32_t(FTableManager.GetPhysicalRowCount()), Rows);
  });
  return served;
}

const uint8_t* TWYVLocalCursor::QueryFilterRowImage(int32_t FilterHandle, int32_t RowNumber, int64_t& Counter) {
  return ListOf(*this, true).Find(FilterHandle).IndexEqualRowImage(RowNumber, Counter);
}

void TWYVLocalCursor::DropQueryFilter(int32_t FilterHandle) {
  RunOperation(WYV_FC_DROP_FILTER, [&] {
    CheckForTableChanges(false);
    TWYVCursorFilterList& list = ListOf(*this, true);
    TWYVCursorFilterLayer& layer = Layer(FilterLayer() - 1);
    TWYVCursorFilter& filter = list.Find(FilterHandle);
    const bool dependencies = filter.Dependencies();
    const int32_t position = list.Position(FilterHandle);
    filter.UnlinkColumns();
    list.Delete(FilterHandle);
    UpdateActiveFilters();
    const int32_t rows = int32_t(FTableManager.GetPhysicalRowCount());
    FFilterBitmap->SetBitCount(rows);
    if (dependencies) list.EvaluateFrom(position, rows, layer.ActiveIndex, false);
    BuildFilters();
    ReloadCurrentRow();
  });
}

}  // namespace wyv
