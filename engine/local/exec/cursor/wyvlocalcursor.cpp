// The local cursor: construction, registration, filter layers, the filter
// bitmap, change checks and Reset. Navigation and Locate:
// wyvlocalcursornav.cpp.
#include "engine/local/exec/cursor/wyvlocalcursor.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <typeinfo>
#include <utility>

#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/catalog/schema/wyvcatalog.h"
#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/catalog/schema/wyvcolumns.h"
#include "engine/catalog/schema/wyvindex.h"
#include "engine/catalog/schema/wyvindexcolumn.h"
#include "engine/catalog/schema/wyvvirtualtable.h"
#include "engine/foundation/managers/wyvdbmgr.h"
#include "engine/foundation/managers/wyvenginesettings.h"
#include "engine/foundation/streams/wyvdigest.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/threads/wyvhandles.h"
#include "engine/foundation/text/wyvlocale.h"
#include "engine/foundation/managers/wyvsessionmgr.h"
#include "engine/foundation/streams/wyvsparsebitmap.h"
#include "engine/local/exec/filters/wyvcursorfilters.h"
#include "engine/local/exec/filters/wyvlocalfilter.h"
#include "engine/local/exec/cursor/wyvcursorindexnav.h"
#include "engine/local/exec/cursor/wyvcursorquery.h"
#include "engine/local/exec/cursor/wyvcursorrowsetnav.h"
#include "engine/local/exec/cursor/wyvlocalcursortexts.h"
#include "engine/local/storage/cursor/wyvcursorindexes.h"
#include "engine/local/storage/cursor/wyvcursorrow.h"
#include "engine/local/storage/index/wyvindexkeyvalues.h"
#include "engine/local/storage/index/wyvindexmgr.h"
#include "engine/local/storage/services/wyvlocaldbservices.h"
#include "engine/local/storage/services/wyvlocalsessionservices.h"
#include "engine/local/storage/services/wyvrowexpressions.h"
#include "engine/local/storage/table/wyvrowlocks.h"
#include "engine/local/storage/rows/wyvrowvalue.h"
#include "engine/local/storage/table/wyvtablemgr.h"

namespace wyv {

namespace {
// The kind a full handle table names (error 405).
constexpr char16_t SCursorNoun[] = u"cursor";

int32_t SessionCharacterSet(TWYVTableManager& Manager) {
  TWYVLocalSessionServices* session = Manager.SessionManager();
  return session != nullptr ? session->GetSessionSettings().CharacterSet() : 1;
}

// Runs every step even when one fails; the first failure is raised at the end.
class TFirstFailure {
 public:
  template <typename F>
  void Run(F&& Step) noexcept {
    try {
      Step();
    } catch (...) {
      if (!FFailure) FFailure = std::current_exception();
    }
  }
  void RaiseIfAny() {
    if (FFailure) std::rethrow_exception(FFailure);
  }
  bool Failed() const noexcept { return bool(FFailure); }

 private:
  std::exception_ptr FFailure;
};

// A freed cursor's column and index lists, kept by its table for the next
// cursor of the same owner.
class TWYVKeptCursorLists : public TWYVTableSparePart {
 public:
  std::unique_ptr<TWYVCursorLists> Lists;
};

std::unique_ptr<TWYVCursorLists> TakeKeptCursorLists(TWYVTableManager& Manager, uint64_t Owner) {
  if (Owner == 0) return nullptr;
  std::unique_ptr<TWYVTableSparePart> part = Manager.TakeSparePart(typeid(TWYVKeptCursorLists), Owner);
  return part != nullptr ? std::move(static_cast<TWYVKeptCursorLists&>(*part).Lists) : nullptr;
}

}  // namespace

TWYVLocalCursor::TWYVLocalCursor(TWYVTableManager& TableManagerToUse, std::u16string_view CursorName,
                                 bool OpenReadOnly, bool OpenExclusive, TWYVCursorFilterMaker* Filters,
                                 const TWYVCursorHandleTables* Tables, uint64_t ListsOwner)
    : TWYVCursor(CursorName, SessionCharacterSet(TableManagerToUse), OpenReadOnly, OpenExclusive,
                 TakeKeptCursorLists(TableManagerToUse, ListsOwner)),
      FTableManager(TableManagerToUse),
      FFilterMaker(Filters),
      // Emptied nodes are kept: a joined table's bitmap is built again for
      // every outer row.
      FFilterBitmap(std::make_unique<TWYVSparseBitmap>(/*Minimal=*/false)) {
  RegisterHandles(Tables != nullptr ? *Tables : HandleTablesOf(TableManagerToUse));
  FListsOwner = ListsOwner;
  try {
    if (!FListsKept) {
      FColumns->Assign(FTableManager.GetColumns(), false);
      // The copied columns have no catalog: their computed expressions
      // compile on the configuration's parser, validater and builder through
      // the list.
      if (TWYVVirtualTable* table = FTableManager.VirtualTable()) {
        if (TWYVCatalog* catalog = table->Catalog()) {
          if (TWYVConfig* config = catalog->Config()) {
            FColumns->SetParser(config->Parser());
            FColumns->SetValidater(config->Validater());
            FColumns->SetBuilder(config->Builder());
          }
        }
      }
      FIndexes->Assign(FTableManager.GetIndexes(), false);
    }
    ColumnsChanged();
    if (FTableManager.RowsetManager() == nullptr || FTableManager.IndexManager() == nullptr)
      throw EWYVGeneralException(u"A local cursor needs an open table");
    if (std::unique_ptr<TWYVRowsetNavigator> spare =
            FTableManager.TakeSpareRowsetNavigator(typeid(TWYVCursorRowsetNavigator))) {
      FRowsetNavigator.reset(static_cast<TWYVCursorRowsetNavigator*>(spare.release()));
      FRowsetNavigator->Rebind(*this);
    } else {
      FRowsetNavigator = std::make_unique<TWYVCursorRowsetNavigator>(*this, *FTableManager.RowsetManager());
    }
    const size_t indexes = size_t(std::max(FTableManager.IndexCount(), 0));
    FIndexNavigators.resize(indexes);
    FKeyValues.resize(indexes);
    PushFilterLayer();
    FUpdateCounter = FTableManager.GetUpdateCounter();
  } catch (...) {
    FreeLayers();
    UnregisterHandles();
    throw;
  }
}

TWYVLocalCursor::~TWYVLocalCursor() {
  UnregisterHandles();
  FLeaveLists = FListsOwner != 0;
  try {
    Reset();
  } catch (const std::exception& e) {
    if (TWYVLocalSessionServices* session = Session()) {
      try {
        session->LogError(e, WYV_FC_FREE_CURSOR);
      } catch (...) {
        // The log is the last resort; a destructor never raises.
      }
    }
  } catch (...) {
  }
}

TWYVCursorIndexNavigator& TWYVLocalCursor::MakeIndexNavigator(int32_t IndexNumber) const {
  std::unique_ptr<TWYVCursorIndexNavigator>& navigator = FIndexNavigators.at(size_t(IndexNumber));
  if (navigator == nullptr) {
    // A navigator an earlier cursor of the table left behind serves as a
    // new one once bound to this cursor.
    if (std::unique_ptr<TWYVIndexNavigator> spare =
            FTableManager.TakeSpareIndexNavigator(IndexNumber, typeid(TWYVCursorIndexNavigator))) {
      navigator.reset(static_cast<TWYVCursorIndexNavigator*>(spare.release()));
      navigator->Rebind(const_cast<TWYVLocalCursor&>(*this));
      return *navigator;
    }
    // Making a navigator selects its index in the index manager: the
    // selection of whoever works there now is kept.
    TWYVIndexManager& indexes = *FTableManager.IndexManager();
    const int32_t selected = indexes.IndexNumber();
    std::unique_ptr<TWYVCursorIndexNavigator> made;
    try {
      made = std::make_unique<TWYVCursorIndexNavigator>(const_cast<TWYVLocalCursor&>(*this), IndexNumber, indexes);
    } catch (...) {
      indexes.SetIndexNumber(selected);
      throw;
    }
    indexes.SetIndexNumber(selected);
    navigator = std::move(made);
  }
  return *navigator;
}

TWYVIndexKeyValues& TWYVLocalCursor::KeyValuesOf(int32_t IndexNumber) {
  std::unique_ptr<TWYVIndexKeyValues>& key = FKeyValues.at(size_t(IndexNumber));
  if (key == nullptr) key = std::make_unique<TWYVIndexKeyValues>(FTableManager.IndexDef(IndexNumber));
  return *key;
}

TWYVCursorHandleTables TWYVLocalCursor::HandleTablesOf(TWYVTableManager& Manager) {
  TWYVCursorHandleTables tables;
  if (auto* session = dynamic_cast<TWYVSessionManager*>(Manager.SessionManager())) tables.Session = &session->Cursors();
  if (TWYVLocalDatabaseServices* owner = Manager.DatabaseManager())
    if (TWYVDatabaseManager* database = owner->GetEvaluationDatabaseManager()) tables.Database = &database->Cursors();
  return tables;
}

void TWYVLocalCursor::RegisterHandles(const TWYVCursorHandleTables& Tables) {
  // Each table that frees the cursor must hold it: a handle the session's
  // table gives beyond what the database's holds is refused (405).
  if (Tables.Session != nullptr) {
    CheckHandleRoom(*Tables.Session, SCursorNoun);
    Tables.Session->AddObject(this, false);
    FHandleTables.Session = Tables.Session;
  }
  if (Tables.Database != nullptr) {
    try {
      CheckHandleRoom(*Tables.Database, SCursorNoun, FHandleTables.Session != nullptr ? Handle() : 0);
      if (FHandleTables.Session != nullptr)
        Tables.Database->SetObject(this);
      else
        Tables.Database->AddObject(this, false);
    } catch (...) {
      UnregisterHandles();
      throw;
    }
    FHandleTables.Database = Tables.Database;
  }
}

void TWYVLocalCursor::UnregisterHandles() noexcept {
  try {
    if (FHandleTables.Database != nullptr) FHandleTables.Database->ClearObject(this);
    if (FHandleTables.Session != nullptr) FHandleTables.Session->RemoveObject(this, false);
  } catch (...) {
    // Clearing an entry does not fail; nothing may escape a destructor.
  }
  FHandleTables = {};
}

TWYVLocalSessionServices* TWYVLocalCursor::Session() const { return FTableManager.SessionManager(); }

// ---- Views and query -------------------------------------------------------------------

void TWYVLocalCursor::SetQueryManager(TWYVCursorQuery* Value) {
  if (FQueryManager != nullptr) FQueryManager->ResultCursorDetached(this);
  FQueryManager = Value;
  if (FQueryManager != nullptr) FQueryManager->ResultCursorAttached(this);
}

void TWYVLocalCursor::AddSelectQuery(TWYVCursorQuery* Query) {
  if (Query == nullptr || std::find(FSelectQueries.begin(), FSelectQueries.end(), Query) != FSelectQueries.end())
    return;
  FSelectQueries.push_back(Query);
  Query->SelectCursorAttached(this);
}

void TWYVLocalCursor::RemoveSelectQuery(TWYVCursorQuery* Query) {
  const auto found = std::find(FSelectQueries.begin(), FSelectQueries.end(), Query);
  if (found == FSelectQueries.end()) return;
  FSelectQueries.erase(found);
  Query->SelectCursorDetached(this);
}

void TWYVLocalCursor::ColumnsChanged() {
  // A row lent or kept has the buffer and values of the columns before.
  ForgetLentRows();
  FHasGeneratedColumns = false;
  for (int32_t i = 0; i < FColumns->Count(); ++i) {
    TWYVColumn* column = FColumns->GetColumn(i);
    if (column->ID() < 0 && column->Generated()) FHasGeneratedColumns = true;
  }
}

void TWYVLocalCursor::AddViewManager(TWYVCursorView* ViewManager) {
  if (ViewManager == nullptr) return;
  if (int32_t(FViewManagers.size()) >= MaxCursorViews) RaiseViewError(ViewManager->ViewName());
  FViewManagers.push_back(ViewManager);
}

void TWYVLocalCursor::CloseViewManagers() {
  std::vector<TWYVCursorView*> views;
  views.swap(FViewManagers);
  TFirstFailure failure;
  for (TWYVCursorView* view : views)
    failure.Run([view] { view->Close(/*ForceClose=*/false, /*CloseReferenced=*/true, /*UnlockAfterClose=*/true); });
  failure.RaiseIfAny();
}

// ---- Filter layers --------------------------------------------------------------------

void TWYVLocalCursor::PushFilterLayer() {
  ++FRangeGeneration;
  TWYVCursorFilterLayer layer;
  layer.ActiveIndex = GetActiveIndex();
  // A cursor's first layer may be one an earlier cursor of the table left.
  if (FFilterMaker != nullptr && !(FLayers.empty() && FFilterMaker->TakeLayer(*this, layer))) {
    layer.QueryFilters = FFilterMaker->CreateFilterList(*this);
    layer.UserFilters = FFilterMaker->CreateFilterList(*this);
    layer.RangeFilter = FFilterMaker->CreateFilter(*this, cfKeyRange);
    layer.UserFilters->AddReference(*layer.RangeFilter);
    layer.BoundRangeFilter = FFilterMaker->CreateFilter(*this, cfBoundRange);
    layer.ExprRangeFilter = FFilterMaker->CreateFilter(*this, cfExprRange);
    layer.SeqRangeFilter = FFilterMaker->CreateFilter(*this, cfSeqRange);
  }
  FLayers.push_back(std::move(layer));
}

void TWYVLocalCursor::FreeLayers() noexcept {
  ++FRangeGeneration;
  FOneKeyRangesWaiting = false;
  // Top layer first; within a layer the lists go after the filters they
  // refer to are no longer used.
  while (!FLayers.empty()) {
    TWYVCursorFilterLayer& layer = FLayers.back();
    layer.SeqRangeFilter.reset();
    layer.ExprRangeFilter.reset();
    layer.BoundRangeFilter.reset();
    layer.UserFilters.reset();
    layer.QueryFilters.reset();
    layer.RangeFilter.reset();
    FLayers.pop_back();
  }
}

void TWYVLocalCursor::UpdateActiveFilters() {
  bool active = false;
  for (TWYVCursorFilterLayer& layer : FLayers) {
    if (layer.SeqRanges || (layer.QueryFilters && layer.QueryFilters->Active()) ||
        (layer.UserFilters && layer.UserFilters->Active()))
      active = true;
  }
  FActiveFilters = active;
}

bool TWYVLocalCursor::RowInFilter(int32_t RowNumber) {
  if (!GetFiltersInEffect()) return true;
  return RowNumber <= FFilterBitmap->BitCount() && FFilterBitmap->BitSet(RowNumber);
}

bool TWYVLocalCursor::RowMatchesFilters(TWYVRowValues& NewRowValues) {
  if (!GetFiltersInEffect()) return true;
  for (TWYVCursorFilterLayer& layer : FLayers)
    if (layer.QueryFilters && !layer.QueryFilters->CheckRow(NewRowValues)) return false;
  for (TWYVCursorFilterLayer& layer : FLayers)
    if (layer.UserFilters && !layer.UserFilters->CheckRow(NewRowValues)) return false;
  return true;
}

namespace {

// No bit of Bitmap lies above its BitCount (AndBits would clear such a bit).
bool NoBitAboveCount(const TWYVSparseBitmap& Bitmap) {
  const int32_t most = Bitmap.MaxValue();
  if (Bitmap.BitCount() >= most) return true;
  if (Bitmap.BitSet(most)) return false;
  int32_t highest = most;
  return !Bitmap.PriorBitSet(highest) || highest <= Bitmap.BitCount();
}

}  // namespace

void TWYVLocalCursor::BuildFilters() {
  // Before, and after on every way out: the bound ranges get their keys
  // and states in between, while walks (a sequence range) may look at them.
  ++FRangeGeneration;
  struct TAdvance {
    uint64_t& Generation;
    ~TAdvance() { ++Generation; }
  } advance{FRangeGeneration};
  FFilterIsKeyRange = false;
  FKeyRangeShowsItsKeys = false;
  FOneKeyRangesWaiting = false;
  for (TWYVCursorFilterLayer& layer : FLayers) {
    if (layer.ExprRangeFilter) layer.ExprRangeFilter->SetActive(false);
    if (layer.SeqRangeFilter) layer.SeqRangeFilter->SetActive(false);
    if (layer.BoundRangeFilter) layer.BoundRangeFilter->SetActive(false);
  }
  if (!GetFiltersInEffect()) return;
  TWYVSparseBitmap& bitmap = *FFilterBitmap;
  FFilterRowCount = bitmap.BitCount();
  bool foundActive = false;
  for (size_t i = 0; i < FLayers.size(); ++i) {
    TWYVCursorFilterLayer& layer = FLayers[i];
    if (!layer.BoundRangeFilter) {
      // A layer without filters: the bottom one selects every row.
      if (!foundActive) {
        foundActive = true;
        if (i == 0) bitmap.SetBits();
      }
      continue;
    }
    bool foundRange = false;
    bool foundExpr = false;
    TWYVCursorFilter& bound = *layer.BoundRangeFilter;
    // The first layer's only active filter a prepared key range: Build
    // copies its bitmap into the filter bitmap and into the bound range
    // (inactive until now, so taking it whole), and the two are equal.
    const bool soleKeyRange = i == 0 && !foundActive && !layer.SeqRanges && SoleKeyRange(layer);
    bool boundIsBitmap = false;
    layer.QueryFilters->Build(bitmap, bound, foundExpr, foundRange, foundActive);
    if (!layer.SeqRanges) layer.UserFilters->Build(bitmap, bound, foundExpr, foundRange, foundActive);
    if (foundActive) {
      // A selection of fewer than 2 % of the rows is walked faster as a
      // key range on the active index.
      if (foundExpr && GetActiveIndex() >= 0 && FFilterRowCount > 0 &&
          std::trunc(100.0 * double(bitmap.TotalBitsSet()) / double(bitmap.BitCount())) <= 1) {
        TWYVCursorFilter& range = *layer.ExprRangeFilter;
        range.Bitmap().Assign(bitmap);
        // The bitmap lies within each active filter's: a filter that one
        // walk of the index built tells where its rows start and end.
        TWYVIndexWalkEnds ends;
        TWYVCursorFilter* walked = layer.QueryFilters->SoleActive();
        if ((walked == nullptr || !walked->IndexWalkEnds(layer.ActiveIndex, ends)) && !layer.SeqRanges) {
          walked = layer.UserFilters->SoleActive();
          if (walked != nullptr && !walked->IndexWalkEnds(layer.ActiveIndex, ends)) walked = nullptr;
        }
        range.SetKnownEnds(walked != nullptr ? &ends : nullptr);
        range.Update(foNone, layer.ActiveIndex, false);
        range.SetActive(true);
        bound.Assign(range);
        // No key range went into the bound range before (it was inactive
        // until now): a prepared range is taken whole, a copy of the bitmap.
        boundIsBitmap = !foundRange && !layer.SeqRanges && range.StartKeyValues() != nullptr;
      }
    } else {
      foundActive = true;
      if (i == 0) bitmap.SetBits();
    }
    if (layer.SeqRanges) {
      TWYVCursorFilter& seq = *layer.SeqRangeFilter;
      seq.Bitmap().SetBitCount(bitmap.BitCount());
      seq.Update(foNone, layer.ActiveIndex, false);
      seq.SetActive(true);
      bound.Assign(seq);
    }
    if (foundRange || layer.ExprRangeFilter->Active() || layer.SeqRangeFilter->Active()) {
      bound.SetActive(true);
      if (foundExpr || i > 0) {
        // ANDed with a copy of itself the bitmap loses only bits above its
        // BitCount.
        if (boundIsBitmap && NoBitAboveCount(bitmap))
          ++FRangeBitmapCopiesSaved;
        else
          bitmap.AndBits(bound.Bitmap());
      } else {
        // A key range alone left the bound range's bitmap equal to this one.
        if (soleKeyRange && !layer.ExprRangeFilter->Active())
          ++FRangeBitmapCopiesSaved;
        else
          bitmap.Assign(bound.Bitmap());
        FFilterIsKeyRange = FLayers.size() == 1 && layer.ActiveIndex == GetActiveIndex() && !layer.SeqRanges &&
                            !layer.ExprRangeFilter->Active() && !layer.SeqRangeFilter->Active();
        FKeyRangeShowsItsKeys = FFilterIsKeyRange && soleKeyRange;
      }
      if (layer.SeqRangeFilter->Active()) layer.UserFilters->Build(bitmap, bound, foundExpr, foundRange, foundActive);
    }
  }
  FFilterRowCount = bitmap.TotalBitsSet();
}

bool TWYVLocalCursor::SoleKeyRange(TWYVCursorFilterLayer& Layer) {
  TWYVCursorFilter* sole = Layer.QueryFilters->SoleActive();
  if (sole == nullptr) {
    if (Layer.QueryFilters->Active()) return false;
    sole = Layer.UserFilters->SoleActive();
  } else if (Layer.UserFilters->Active()) {
    return false;
  }
  // A range without keys (not prepared) is not taken by the bound range.
  TWYVLocalFilter* local = sole != nullptr ? sole->LocalFilter() : nullptr;
  return local != nullptr && local->ExecutionType() == fetKeyRange && sole->StartKeyValues() != nullptr;
}

bool TWYVLocalCursor::BuildOneKeyRowFilters(TWYVCursorFilter& Filter, TOneKeyRanges Ranges) {
  if (FLayers.size() != 1) return false;
  TWYVCursorFilterLayer& layer = FLayers[0];
  const int32_t index = layer.ActiveIndex;
  if (index < 0 || index != GetActiveIndex() || !layer.BoundRangeFilter || !layer.ExprRangeFilter ||
      !layer.SeqRangeFilter || layer.SeqRanges || !layer.QueryFilters || !layer.UserFilters)
    return false;
  TWYVKeyValues* key = nullptr;
  const int32_t row = Filter.OneKeyRow(index, key);
  const int32_t rows = FFilterBitmap->BitCount();
  // BuildFilters walks a selection of one row as a key range only above
  // 50 rows (its 2 % rule).
  if (row < 1 || row > rows || key == nullptr || std::trunc(100.0 / double(rows)) > 1) return false;
  // A primary key holds each key once and has no row ID in its keys (the
  // range's keys have none either); an Integer value searched is the
  // value stored, so the searched key is the key BuildFilters reads back.
  TWYVIndex* definition = FIndexes->GetIndex(index);
  if (definition == nullptr || definition->IndexType() != WYV_INDEX_PRIMARY_KEY ||
      definition->IndexColumns() == nullptr || definition->IndexColumns()->Count() != 1 || key->Count() != 1)
    return false;
  const int32_t type = key->Items(0)->DataType();
  if (type != tcSmallInt && type != tcInteger && type != tcBigInt) return false;
  if (layer.UserFilters->Active() || !layer.QueryFilters->OnlyActive(Filter)) return false;
  // As BuildFilters: the generation moves before and after.
  ++FRangeGeneration;
  FFilterIsKeyRange = false;
  FKeyRangeShowsItsKeys = false;
  FOneKeyRangesWaiting = false;
  layer.SeqRangeFilter->SetActive(false);
  // The filter's bitmap holds that row alone; so do the layer's and the
  // ranges' (the bit set where it lies, not the bitmap copied node by node).
  const int32_t count = Filter.Bitmap().BitCount();
  FFilterBitmap->AssignOneBit(row, count);
  if (Ranges == TOneKeyRanges::WhenRead) {
    // Nothing reaches the ranges in between but through Layer, TopLayer or
    // a build of the filters: the first makes them, the others drop them.
    FOneKeyRangesWaiting = true;
    FOneKeyRangeFilter = &Filter;
    FOneKeyRangeRow = row;
    FOneKeyRangeBits = count;
  } else {
    layer.ExprRangeFilter->SetActive(false);
    layer.BoundRangeFilter->SetActive(false);
    layer.ExprRangeFilter->SetOneRowRange(index, *key, row, count, /*Assigned=*/false);
    layer.BoundRangeFilter->SetOneRowRange(index, *key, row, count, /*Assigned=*/true);
  }
  FFilterRowCount = 1;
  ++FRangeGeneration;
  FOneKeyRow = row;
  FOneKeyRowGeneration = FRangeGeneration;
  return true;
}

void TWYVLocalCursor::MakeWaitingRanges() {
  FOneKeyRangesWaiting = false;
  ++FWaitingRangesMade;
  // The filter that showed the row is still the layer's only active one
  // (compared by address: nothing of it is read before) and answers that
  // row with its key.
  TWYVCursorFilterLayer* only = FLayers.size() == 1 ? &FLayers[0] : nullptr;
  TWYVKeyValues* key = nullptr;
  if (only == nullptr || !only->QueryFilters || !only->UserFilters || !only->ExprRangeFilter ||
      !only->BoundRangeFilter || only->QueryFilters->SoleActive() != FOneKeyRangeFilter ||
      only->UserFilters->Active() || FOneKeyRangeFilter->OneKeyRow(only->ActiveIndex, key) != FOneKeyRangeRow ||
      key == nullptr) {
    BuildFilters();
    return;
  }
  TWYVCursorFilterLayer& layer = *only;
  layer.ExprRangeFilter->SetActive(false);
  layer.BoundRangeFilter->SetActive(false);
  layer.ExprRangeFilter->SetOneRowRange(layer.ActiveIndex, *key, FOneKeyRangeRow, FOneKeyRangeBits,
                                        /*Assigned=*/false);
  layer.BoundRangeFilter->SetOneRowRange(layer.ActiveIndex, *key, FOneKeyRangeRow, FOneKeyRangeBits,
                                         /*Assigned=*/true);
}

void TWYVLocalCursor::RebuildFilters() {
  UpdateActiveFilters();
  if (!GetFiltersInEffect()) return;
  const int32_t rows = int32_t(FTableManager.GetPhysicalRowCount());
  FFilterBitmap->SetBitCount(rows);
  if (!FStatic) {
    for (TWYVCursorFilterLayer& layer : FLayers) {
      if (layer.QueryFilters) layer.QueryFilters->EvaluateFrom(0, rows, layer.ActiveIndex, false);
      if (layer.UserFilters) layer.UserFilters->EvaluateFrom(0, rows, layer.ActiveIndex, false);
    }
  }
  BuildFilters();
}

void TWYVLocalCursor::SetStatic(bool Value) {
  FStatic = Value;
  if (Value && !FActiveFilters) {
    const int32_t rows = int32_t(FTableManager.GetPhysicalRowCount());
    FFilterBitmap->SetBitCount(rows);
    FFilterRowCount = rows;
    FFilterBitmap->SetBits();
  }
}

void TWYVLocalCursor::UpdateFiltersForRow(int32_t RowNumber, int32_t Status, TWYVRowValues& RowValues) {
  if (FStatic) return;
  FFilterBitmap->SetBitCount(int32_t(FTableManager.GetPhysicalRowCount()));
  if (!GetFiltersInEffect()) {
    // Nothing to learn or build unless a range of an earlier build is still
    // marked active (BuildFilters clears those).
    bool ranges = false;
    for (TWYVCursorFilterLayer& layer : FLayers)
      if ((layer.ExprRangeFilter && layer.ExprRangeFilter->Active()) ||
          (layer.SeqRangeFilter && layer.SeqRangeFilter->Active()) ||
          (layer.BoundRangeFilter && layer.BoundRangeFilter->Active()))
        ranges = true;
    if (ranges) BuildFilters();
    return;
  }
  for (TWYVCursorFilterLayer& layer : FLayers) {
    if (!layer.QueryFilters) continue;
    if (Status == 1)
      layer.QueryFilters->DeleteRow(RowNumber);
    else
      layer.QueryFilters->ValidateRow(RowNumber, RowValues);
  }
  for (TWYVCursorFilterLayer& layer : FLayers) {
    if (!layer.UserFilters) continue;
    if (Status == 1)
      layer.UserFilters->DeleteRow(RowNumber);
    else
      layer.UserFilters->ValidateRow(RowNumber, RowValues);
  }
  BuildFilters();
}

bool TWYVLocalCursor::CheckForTableChanges(bool Force) {
  if (FStatic) return false;
  // Looks at the file headers; ltRead, once taken, is held to the
  // operation's end. An unchanged shared table is served from the cache
  // without the lock until a read from a file needs it. Nobody else writes
  // a table this session holds exclusively or in a transaction: its
  // counters are current without a look.
  const int64_t counter = FTableManager.CheckBeforePositioning();
  if (!Force && counter == FUpdateCounter) return false;
  FUpdateCounter = counter;
  RebuildFilters();
  return true;
}

bool TWYVLocalCursor::RefreshNeeded() {
  if (FTableManager.GetUpdateCounter() != FUpdateCounter) return true;
  if (FQueryManager != nullptr && FQueryManager->LiveResult())
    return FHasGeneratedColumns || FQueryManager->ResultRefreshNeeded(*this);
  return false;
}

bool TWYVLocalCursor::CheckRangeFilter(TWYVCursorFilter&, TWYVRowValues&, int32_t) { return false; }

// ---- Keys -------------------------------------------------------------------------------

void TWYVLocalCursor::LoadKeyValues(TWYVRowValues& RowValues, int32_t IndexNumber) {
  const int32_t number = IndexNumber < 0 ? GetActiveIndex() : IndexNumber;
  TWYVIndexKeyValues& key = KeyValuesOf(number);
  TWYVIndex* index = FIndexes->GetIndex(number);
  TWYVIndexColumns* columns = index->IndexColumns();
  key.DeleteAll();
  // A computed column's value is the table's to compute, as for the keys
  // it stores.
  for (int32_t i = 0; i < columns->Count(); ++i)
    key.Add(&FTableManager.KeyColumnValue(RowValues, *columns->GetIndexColumn(i)->GetSourceColumn(), key, i));
  const int32_t type = index->IndexType();
  const bool rowID = type == WYV_INDEX_PLAIN || type == WYV_INDEX_FOREIGN_KEY || type == WYV_INDEX_UNIQUE;
  key.SetRowID(rowID ? RowValues.RowValue(0)->AsInteger() : 0);
}

TWYVIndexKeyValues& TWYVLocalCursor::GetKeyValues(int32_t IndexNumber) {
  return KeyValuesOf(IndexNumber < 0 ? GetActiveIndex() : IndexNumber);
}

void TWYVLocalCursor::SaveKeyValues(TWYVValues& KeyValues, int32_t IndexNumber) {
  const int32_t number = IndexNumber < 0 ? GetActiveIndex() : IndexNumber;
  TWYVIndexKeyValues& key = KeyValuesOf(number);
  KeyValues.Assign(key);
  const int32_t type = FIndexes->GetIndex(number)->IndexType();
  if (auto* target = dynamic_cast<TWYVKeyValues*>(&KeyValues))
    target->SetRowID(type == WYV_INDEX_PRIMARY_KEY || type == WYV_INDEX_TEXT ? 0 : key.GetRowID());
}

// ---- Live rows -----------------------------------------------------------------------------

void TWYVLocalCursor::SetLiveRow(TWYVCursorRow& Row) {
  if (FQueryManager != nullptr && FQueryManager->LiveResult()) {
    FQueryManager->SetActiveRow(&Row);
    for (TWYVCursorView* view : FViewManagers)
      if (TWYVCursorQuery* query = view->LiveQuery()) query->SetActiveRow(&Row);
  }
  // A live query over a view whose rows are a result table of its own reads
  // that table's cursor as its live rows.
  for (TWYVCursorQuery* query : FSelectQueries)
    if (query->LiveResult()) query->SetActiveRow(&Row);
  if (!FHasGeneratedColumns || Row.Number() == 0) return;
  TWYVRowExpressionEvaluator* evaluator = FTableManager.RowExpressionEvaluator();
  for (int32_t i = 0; i < FColumns->Count(); ++i) {
    TWYVColumn* column = FColumns->GetColumn(i);
    if (column->ID() >= 0 || !column->Generated()) continue;
    TWYVValue& target = *Row.Values().Items(column->Position());
    try {
      if (EvaluateLiveColumn(*column, Row.Values(), target)) continue;
      if (evaluator == nullptr) throw EWYVGeneralException(u"No evaluator");
      evaluator->EvaluateGenerated(FTableManager, *column, Row.Values(), target);
    } catch (const EWYVQueryRefusal&) {
      // Refused as a static result refuses it.
      throw;
    } catch (...) {
      // A value that cannot be computed shows as NULL.
      target.SetNull(true);
    }
  }
}

bool TWYVLocalCursor::EvaluateLiveColumn(TWYVColumn& Column, TWYVRowValues& RowValues, TWYVValue& Target) {
  if (FQueryManager != nullptr && FQueryManager->LiveResult() &&
      FQueryManager->EvaluateLiveColumn(Column, RowValues, Target))
    return true;
  for (TWYVCursorQuery* query : FSelectQueries)
    if (query->EvaluateLiveColumn(Column, RowValues, Target)) return true;
  return false;
}

// ---- Errors -------------------------------------------------------------------------------

void TWYVLocalCursor::RaiseStreamError(std::u16string_view Reason) {
  RaiseError(WYV_ERR_CURSOR_STREAM, SCursorStreamError, {Reason});
}

void TWYVLocalCursor::RaiseViewError(std::u16string_view ViewName) {
  const std::u16string reason = FormatPlaceholders(SViewNestingLevels, {IntegerToString(MaxCursorViews)});
  RaiseError(WYV_ERR_VIEW, SViewError, {ViewName, reason});
}

void TWYVLocalCursor::RaiseConstraintError() { RaiseError(WYV_ERR_CURSOR_CONSTRAINT, SCursorConstraintError, {}); }

void TWYVLocalCursor::RaiseLocateError(std::u16string_view Reason) { RaiseError(WYV_ERR_LOCATE, SLocateError, {Reason}); }

void TWYVLocalCursor::RaiseImportError(std::u16string_view FileName, std::u16string_view Reason, int32_t Column,
                                       int32_t Line) {
  TWYVBaseTable& table = FTableManager.BaseTable();
  RaiseError(WYV_ERR_IMPORT, SImportError,
             {FileName, table.GetTypeName(), table.GetName(), IntegerToString(Line), IntegerToString(Column), Reason});
}

void TWYVLocalCursor::RaiseExportError(std::u16string_view FileName, std::u16string_view Reason) {
  TWYVBaseTable& table = FTableManager.BaseTable();
  RaiseError(WYV_ERR_EXPORT, SExportError, {table.GetTypeName(), table.GetName(), FileName, Reason});
}

// ---- Reset ---------------------------------------------------------------------------------

void TWYVLocalCursor::Reset() {
  if (FReset || FResetting) return;
  FResetting = true;
  // Rows lent refer to the lists this leaves to the table.
  ForgetLentRows();
  TFirstFailure failure;
  failure.Run([this] { FCachedUpdatesCursor.reset(); });
  failure.Run([this] { FSynchronizeRow.reset(); });
  failure.Run([this] { UnlockAllRows(); });
  // The only layer's filters stay with the table (still open here) for its
  // next cursor.
  // Its ranges, waiting or not, go inactive there.
  FOneKeyRangesWaiting = false;
  if (FLayers.size() == 1 && FFilterMaker != nullptr) FFilterMaker->KeepLayer(*this, FLayers.back());
  FreeLayers();
  FFilterBitmap.reset();
  // The navigators stay with the table (still open here) for its next
  // cursor; one whose reset failed is freed.
  for (auto& navigator : FIndexNavigators) {
    if (navigator == nullptr) continue;
    bool reset = false;
    failure.Run([&] {
      navigator->ResetPosition();
      reset = true;
    });
    if (reset) FTableManager.KeepSpareNavigator(std::unique_ptr<TWYVIndexNavigator>(std::move(navigator)));
  }
  FIndexNavigators.clear();
  FKeyValues.clear();
  if (FRowsetNavigator != nullptr) {
    bool reset = false;
    failure.Run([&] {
      FRowsetNavigator->ReleasePeekedRow();
      FRowsetNavigator->ResetPosition();
      reset = true;
    });
    if (reset) FTableManager.KeepSpareNavigator(std::unique_ptr<TWYVRowsetNavigator>(std::move(FRowsetNavigator)));
  }
  FRowsetNavigator.reset();
  // A cursor being freed leaves its lists to its owner's next cursor; the
  // table (still open here) frees them when its files close, so they never
  // outlive the table's columns and indexes they were copied from.
  if (FLeaveLists && !failure.Failed()) {
    failure.Run([this] {
      auto kept = std::make_unique<TWYVKeptCursorLists>();
      kept->Owner = FListsOwner;
      kept->Lists = ReleaseLists();
      FTableManager.KeepSparePart(std::move(kept));
    });
  }
  failure.Run([this] { SetQueryManager(nullptr); });
  while (!FSelectQueries.empty()) failure.Run([this] { RemoveSelectQuery(FSelectQueries.back()); });
  // The table before the views: a view's last close may free the result
  // table this cursor reads.
  failure.Run([this] { FTableManager.Close(/*ForceClose=*/false, /*CloseReferenced=*/true, /*UnlockAfterClose=*/true); });
  failure.Run([this] { CloseViewManagers(); });
  FReset = true;
  FResetting = false;
  failure.RaiseIfAny();
}

// ---- Kept for the next run of its query ------------------------------------------------------

// Out of line on purpose: with the global new in sight, GCC's optimizer
// takes the class's destroying delete for a mismatched free.
void* TWYVLocalCursor::operator new(std::size_t Size) { return ::operator new(Size); }

void TWYVLocalCursor::operator delete(TWYVLocalCursor* Cursor, std::destroying_delete_t) noexcept {
  if (Cursor == nullptr) return;
  TWYVCursorQuery* query = Cursor->FQueryManager;
  if (query != nullptr && !Cursor->FParked && query->KeepResultCursor(*Cursor)) return;
  Destroy(Cursor);
}

void TWYVLocalCursor::Destroy(TWYVLocalCursor* Cursor) noexcept {
  if (Cursor == nullptr) return;
  // The block starts where the most derived object does.
  void* block = dynamic_cast<void*>(Cursor);
  Cursor->~TWYVLocalCursor();
  ::operator delete(block);
}

bool TWYVLocalCursor::Park() noexcept {
  if (FParked || FReset || FResetting || FOperationDepth != 0 || FStatic || FLayers.size() != 1 ||
      FFilterMaker == nullptr || !FViewManagers.empty() || !FSelectQueries.empty() || FCachedUpdatesCursor != nullptr ||
      FFilterRow != nullptr || OnFilterRow || StatementValue() != nullptr || FRowsToRead != 1 ||
      FRowsetNavigator == nullptr)
    return false;
  try {
    UnlockAllRows();
    // As a navigator another cursor left is taken: nothing of this run's
    // positions, ranges and restricted keys stays.
    FRowsetNavigator->Rebind(*this);
    for (auto& navigator : FIndexNavigators)
      if (navigator != nullptr) navigator->Rebind(*this);
  } catch (...) {
    return false;
  }
  // A run that showed one key's row leaves its layer and bitmap held as
  // they are, for the next run to search its own key with the same filter
  // (ReleaseHeldLayer parks them when it does not). Any other layer stays,
  // its filters inactive (its query filter waits for the next run's
  // request); one with filters of the holder's goes as Reset leaves it for
  // the table's next cursor, and the next run takes it back (or a new one)
  // as a new cursor does.
  FHeldFilterRun = false;
  if (OneKeyRow() != 0 && FActiveFilters && FFilterMaker->HoldLayer(*this, FLayers.back())) {
    FLayerHeld = true;
    ++FRangeGeneration;
  } else {
    FLayerHeld = false;
    // ParkLayer and KeepLayer leave the ranges inactive, waiting or not.
    FOneKeyRangesWaiting = false;
    if (FFilterMaker->ParkLayer(*this, FLayers.back())) {
      ++FRangeGeneration;
    } else {
      if (!FFilterMaker->KeepLayer(*this, FLayers.back())) return false;
      FreeLayers();
    }
    ClearParkedBitmap();
  }
  FUserFilterExecutionTime = 0;
  FIndexPositionPending = false;
  FSynchronizeRow.reset();
  FBOF = false;
  FEOF = false;
  ForgetRun();
  FParkedTables = FHandleTables;
  UnregisterHandles();
  try {
    SetQueryManager(nullptr);
  } catch (...) {
    FQueryManager = nullptr;
  }
  FParked = true;
  return true;
}

void TWYVLocalCursor::ClearParkedBitmap() noexcept {
  FFilterBitmap->ClearBits();
  FFilterBitmap->SetBitCount(0);
  FActiveFilters = false;
  FFilterRowCount = 0;
  FFilterIsKeyRange = false;
  FKeyRangeShowsItsKeys = false;
}

void TWYVLocalCursor::ReleaseHeldLayer() {
  if (std::exchange(FLayerHeld, false)) ParkHeldLayer();
}

void TWYVLocalCursor::ParkHeldLayer() {
  // As Park leaves a layer it does not hold. The held layer is one
  // ParkLayer takes; were it refused, a new layer replaces it.
  FOneKeyRangesWaiting = false;
  if (FFilterMaker->ParkLayer(*this, FLayers.back())) {
    ++FRangeGeneration;
    ClearParkedBitmap();
    return;
  }
  FreeLayers();
  ClearParkedBitmap();
  PushFilterLayer();
}

void TWYVLocalCursor::Unpark(TWYVCursorQuery* Query) {
  if (!FParked) return;
  RegisterHandles(FParkedTables);
  FParked = false;
  FParkedTables = {};
  // Its lists are those an earlier run of its owner mapped.
  FListsKept = true;
  if (FLayers.empty())
    PushFilterLayer();
  else
    ++FRangeGeneration;
  FUpdateCounter = FTableManager.GetUpdateCounter();
  SetQueryManager(Query);
}

void TWYVLocalCursor::ForgetRun() noexcept { Synchronized = false; }

// ---- Editing layer -------------------------------------------------------------------------


std::u16string TWYVLocalCursor::GetCollationName(int32_t ID) { return SystemLocaleList().GetCollationName(ID, FCharacterSet); }

}  // namespace wyv
