/*
 * Keeps a cursor's filters in evaluation order, combines their row bitmaps, and makes or recycles
 * the filters themselves. A list inserts by execution type, and EvaluateFrom then rebuilds bitmaps
 * front to back, because a filter that indexes do not fully answer starts from the AND of the
 * active ones before it. Build merges the finished bitmaps for the cursor, while CheckRow and
 * ValidateRow pass single rows to the active filters. The maker builds new filters, or reuses old
 * ones by two routes: KeepLayer and TakeLayer pass a detached layer through the table's spare
 * parts, and ParkLayer or HoldLayer leave it in place for the matching rerun method.
 */
#include "engine/local/exec/filters/wyvlocalfilters.h"

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <typeinfo>
#include <utility>

#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyvrememberedcast.h"
#include "engine/local/exec/filters/wyvexprfilter.h"
#include "engine/local/exec/filters/wyvfilterexpr.h"
#include "engine/local/exec/cursor/wyvlocalcursor.h"
#include "engine/local/exec/filters/wyvlocalfilter.h"
#include "engine/local/exec/eval/wyvlocaltriggerevaluator.h"
#include "engine/local/exec/filters/wyvrangefilter.h"
#include "engine/local/storage/services/wyvevaluatorcontext.h"
#include "engine/local/storage/services/wyvlocalsessionservices.h"
#include "engine/local/storage/table/wyvtablemgr.h"
#include "engine/sql/wyvexprtoken.h"

namespace wyv {

TWYVLocalFilters::TWYVLocalFilters(TWYVLocalCursor&) {}

TWYVLocalFilters::~TWYVLocalFilters() { DeleteAll(); }

// Walks back from the end, so a filter lands behind those of equal execution type. With a key
// range, an expression and an expression range in the list, a new expression goes to index 2. With
// SetDependencies and optimise type 2 it also passes the old expression if that has type 0, and
// goes to index 1.
int32_t TWYVLocalFilters::Insert(TWYVLocalFilter& Filter, TWYVFilterInsertOptions Options) {
  Filter.SetHandle(++FLastHandle);
  size_t at = FFilters.size();
  while (at > 0 && FFilters[at - 1].Filter->ExecutionType() > Filter.ExecutionType()) --at;
  if (Options.SetDependencies)
    while (at > 0 && FFilters[at - 1].Filter->ExecutionType() == Filter.ExecutionType() &&
           FFilters[at - 1].Filter->OptimizeType() < Filter.OptimizeType())
      --at;
  // FCapacity counts in steps of 8 apart from the vector's own growth: the first insert makes it
  // 8, the ninth filter in the list makes it 16. It does not shrink when filters leave.
  if (FFilters.size() == size_t(FCapacity)) {
    FCapacity += 8;
    FFilters.reserve(size_t(FCapacity));
  }
  FFilters.insert(FFilters.begin() + std::ptrdiff_t(at), TEntry{&Filter, Options.Owned});
  Filter.SetOwnerList(this);
  return Filter.Handle();
}

// Ownership passes in two steps: Insert records the entry as owned, and the unique_ptr lets go
// after Insert has returned. Until then an exception still frees the filter through the
// unique_ptr.
int32_t TWYVLocalFilters::Add(std::unique_ptr<TWYVCursorFilter> Filter, bool SetDependencies) {
  TWYVLocalFilter* filter = Filter != nullptr ? Filter->LocalFilter() : nullptr;
  if (filter == nullptr) throw EWYVGeneralException(u"Only local filters can join a local filter list");
  const int32_t handle = Insert(*filter, {.Owned = true, .SetDependencies = SetDependencies});
  Filter.release();
  return handle;
}

TWYVCursorFilter& TWYVLocalFilters::Find(int32_t FilterHandle) { return Validate(FilterHandle); }

// The index is computed by the lookup itself, so it holds until the next insert or removal shifts
// the entries.
int32_t TWYVLocalFilters::Position(int32_t FilterHandle) { return Validate(FilterHandle).Position(); }

void TWYVLocalFilters::Delete(int32_t FilterHandle) { Delete(Validate(FilterHandle)); }

// Default options make the entry a reference: the filter stays its owner's to free, and must leave
// the list before it dies, since the list keeps a bare pointer.
void TWYVLocalFilters::AddReference(TWYVCursorFilter& Filter) {
  TWYVLocalFilter* filter = Filter.LocalFilter();
  if (filter == nullptr) throw EWYVGeneralException(u"Only local filters can join a local filter list");
  Insert(*filter, {});
}

// The entry is erased and the owner link cleared before the filter is freed, so its destructor
// runs with no list pointing at it. A filter that is not in the list is left alone.
void TWYVLocalFilters::Delete(TWYVLocalFilter& Filter) {
  for (auto it = FFilters.begin(); it != FFilters.end(); ++it) {
    if (it->Filter != &Filter) continue;
    const bool owned = it->Owned;
    FFilters.erase(it);
    Filter.SetOwnerList(nullptr);
    if (owned) delete &Filter;
    return;
  }
}

// Null has two meanings here: the filter was not in the list, or it was there by reference. In the
// second case it has been removed all the same.
std::unique_ptr<TWYVLocalFilter> TWYVLocalFilters::Release(TWYVLocalFilter& Filter) noexcept {
  for (auto it = FFilters.begin(); it != FFilters.end(); ++it) {
    if (it->Filter != &Filter) continue;
    const bool owned = it->Owned;
    FFilters.erase(it);
    Filter.SetOwnerList(nullptr);
    return std::unique_ptr<TWYVLocalFilter>(owned ? &Filter : nullptr);
  }
  return nullptr;
}

// The entries are swapped out first, so the list is already empty while the filters are being
// freed. Calling it again, as the destructor may, finds nothing to do.
void TWYVLocalFilters::DeleteAll() {
  std::vector<TEntry> filters;
  filters.swap(FFilters);
  for (TEntry& entry : filters) {
    entry.Filter->SetOwnerList(nullptr);
    if (entry.Owned) delete entry.Filter;
  }
}

// A linear search that also refreshes the found filter's position and dependencies, because
// inserts, removals and activations since the last lookup can have changed both.
TWYVLocalFilter& TWYVLocalFilters::Validate(int32_t FilterHandle) {
  for (size_t i = 0; i < FFilters.size(); ++i) {
    TWYVLocalFilter& filter = *FFilters[i].Filter;
    if (filter.Handle() != FilterHandle) continue;
    filter.SetDependencies(false);
    filter.SetPosition(int32_t(i));
    SetDependencies(filter);
    return filter;
  }
  throw EWYVException(1001, u"Filter not found");
}

// The scan starts at Filter itself, so its own optimise type counts too. For active filters of
// types 2 and 0 in that order, the first gets true because of the second; with the order turned
// round, the one of type 2 stands last and gets false. A filter that is not in the list gets
// false.
void TWYVLocalFilters::SetDependencies(TWYVLocalFilter& Filter) {
  bool from = false;
  bool dependencies = false;
  for (TEntry& entry : FFilters) {
    if (entry.Filter == &Filter) from = true;
    if (from && entry.Filter->Active() && entry.Filter->OptimizeType() < 2) dependencies = true;
  }
  Filter.SetDependencies(dependencies);
}

// True also covers the case with nothing to do; false comes from the filter's own Update alone.
bool TWYVLocalFilters::Evaluate(TWYVLocalFilter& FilterToEvaluate, int32_t BitCount, int32_t IndexNumber,
                                bool WantProgress) {
  if (!FilterToEvaluate.Active() || BitCount <= 0) return true;
  TWYVSparseBitmap& bitmap = FilterToEvaluate.Bitmap();
  int32_t upper = foNone;
  // A filter of type 2 gets its rows from indexes, so it takes no preselection and upper stays
  // foNone. For other types, earlier active bitmaps {1,2,5} and {2,5,7} leave {2,5}, and foAnd
  // tells Update to work within those rows. Without an active filter in front, upper stays foNone
  // here as well.
  if (FilterToEvaluate.OptimizeType() != 2) {
    for (TEntry& entry : FFilters) {
      if (entry.Filter == &FilterToEvaluate) break;
      if (!entry.Filter->Active()) continue;
      if (upper == foNone) {
        bitmap.Assign(entry.Filter->Bitmap());
        upper = foAnd;
      } else {
        bitmap.AndBits(entry.Filter->Bitmap());
      }
    }
  }
  // Set after the copying, so that the bitmap has BitCount bits whichever way it was filled.
  bitmap.SetBitCount(BitCount);
  return FilterToEvaluate.Update(upper, IndexNumber, WantProgress);
}

// Filters before StartPosition are not rebuilt, but their present bitmaps still enter the AND that
// Evaluate makes for later ones, so they must be up to date. A negative start counts as 0.
bool TWYVLocalFilters::EvaluateFrom(int32_t StartPosition, int32_t BitCount, int32_t IndexNumber,
                                    bool WantProgress) {
  // Sizes are set in a pass of their own, before the first filter is evaluated. The second pass
  // must keep list order, since Evaluate reads the results of the filters in front.
  for (size_t i = size_t(std::max(0, StartPosition)); i < FFilters.size(); ++i)
    if (FFilters[i].Filter->Active()) FFilters[i].Filter->Bitmap().SetBitCount(BitCount);
  for (size_t i = size_t(std::max(0, StartPosition)); i < FFilters.size(); ++i)
    if (!Evaluate(*FFilters[i].Filter, BitCount, IndexNumber, WantProgress)) return false;
  return true;
}

bool TWYVLocalFilters::Active() {
  for (TEntry& entry : FFilters)
    if (entry.Filter->Active()) return true;
  return false;
}

// False when nothing is active. The comparison goes through LocalFilter(), so a Filter without a
// local side never matches.
bool TWYVLocalFilters::OnlyActive(TWYVCursorFilter& Filter) {
  bool found = false;
  for (TEntry& entry : FFilters) {
    if (!entry.Filter->Active()) continue;
    if (entry.Filter->LocalFilter() != Filter.LocalFilter() || Filter.LocalFilter() == nullptr) return false;
    found = true;
  }
  return found;
}

// Null stands both for no active filter and for more than one.
TWYVCursorFilter* TWYVLocalFilters::SoleActive() {
  TWYVCursorFilter* found = nullptr;
  for (TEntry& entry : FFilters) {
    if (!entry.Filter->Active()) continue;
    if (found != nullptr) return nullptr;
    found = entry.Filter;
  }
  return found;
}

// The flags are in and out: they are set here but never cleared, so the caller must initialise
// them. If FoundActive comes in true, FilterBitmap already holds a selection and this list narrows
// it; otherwise the first active filter overwrites it. Bitmaps {1,2,3} and {2,3,4} starting from
// false give {2,3}.
void TWYVLocalFilters::Build(TWYVSparseBitmap& FilterBitmap, TWYVCursorFilter& Bound, bool& FoundExpr,
                             bool& FoundRange, bool& FoundActive) {
  for (TEntry& entry : FFilters) {
    TWYVLocalFilter& filter = *entry.Filter;
    if (!filter.Active()) continue;
    // Key ranges also hand their key bounds to Bound, which may receive several in turn; other
    // types contribute their bitmap alone.
    if (filter.ExecutionType() == fetKeyRange) {
      Bound.Assign(filter);
      FoundRange = true;
    } else {
      FoundExpr = true;
    }
    if (!FoundActive) {
      FilterBitmap.Assign(filter.Bitmap());
      FoundActive = true;
    } else {
      FilterBitmap.AndBits(filter.Bitmap());
    }
  }
}

// A row passes when no active filter rejects it, so an empty or wholly inactive list accepts any
// row.
bool TWYVLocalFilters::CheckRow(TWYVRowValues& RowValues) {
  for (TEntry& entry : FFilters)
    if (entry.Filter->Active() && !entry.Filter->CheckRow(RowValues)) return false;
  return true;
}

// There is no early exit as in CheckRow: each active filter has a bitmap of its own to bring up to
// date for the row.
void TWYVLocalFilters::ValidateRow(int32_t RowNumber, TWYVRowValues& RowValues) {
  for (TEntry& entry : FFilters)
    if (entry.Filter->Active()) entry.Filter->ValidateRow(RowNumber, RowValues);
}

void TWYVLocalFilters::DeleteRow(int32_t RowNumber) {
  for (TEntry& entry : FFilters)
    if (entry.Filter->Active()) entry.Filter->DeleteRow(RowNumber);
}

// Sharing one instance matters to TakeLayer, which accepts a kept layer only from the very maker
// that kept it.
TWYVLocalFilterMaker& TWYVLocalFilterMaker::Shared() {
  static TWYVLocalFilterMaker maker;
  return maker;
}

// The session is asked only if the table manager has no evaluator. A manager evaluator of an
// unsuitable class therefore ends in the error, without a second try at the session.
TWYVLocalExprEvaluator& TWYVLocalFilterMaker::EvaluatorFor(TWYVLocalCursor& Cursor) const {
  if (FEvaluator != nullptr) return *FEvaluator;
  TWYVTableManager& manager = Cursor.TableManager();
  TWYVTriggerEvaluator* evaluator = manager.Evaluator();
  if (evaluator == nullptr && manager.SessionManager() != nullptr)
    evaluator = manager.SessionManager()->SessionTriggerEvaluator();
  // Asked at every run of a kept query filter: the session's own class is
  // recognised by a class compare before any search.
  if (auto* session = WYVExactOrDynamicCast<TWYVLocalTriggerEvaluator>(evaluator)) return session->Evaluator();
  throw EWYVGeneralException(u"No evaluator for the filters of table " + Cursor.TableManager().BaseTable().GetName());
}

// The filter is held by a unique_ptr throughout, so an error while compiling or optimising frees
// it and the caller gets nothing half made.
std::unique_ptr<TWYVCursorFilter> TWYVLocalFilterMaker::CreateExpressionFilter(
    TWYVLocalCursor& Cursor, std::u16string_view FilterExpression, bool CaseInsensitive, bool NoPartialMatch,
    bool OptimizationCosts, double NoIndexThreshold, int32_t) {
  auto filter = std::make_unique<TWYVExprFilter>(Cursor, EvaluatorFor(Cursor), &Cursor.TableManager().Context());
  TWYVFilterExpr& expr = filter->Expr();
  expr.SetExpression(FilterExpression);
  expr.Compile();
  // A text that gave no tree (no SQL services) would silently select
  // every row.
  if (expr.Tokens() == nullptr) throw EWYVGeneralException(u"The filter expression cannot be compiled here");
  expr.SetCostOptimization(OptimizationCosts);
  expr.SetNoIndexThreshhold(NoIndexThreshold);
  expr.Normalize(CaseInsensitive, NoPartialMatch);
  filter->Prepare();
  filter->OptimizeExpr();
  return filter;
}

namespace {

// The query filter of a freed cursor, detached, waiting at its table for
// the next request of its reuse owner (the part's owner).
class TWYVKeptQueryFilter : public TWYVTableSparePart {
 public:
  std::unique_ptr<TWYVQueryFilter> Filter;
};

// The only filter of Filters when it is a query filter made for a reuse
// owner: taken out of the list, detached and wrapped for the table; else null.
std::unique_ptr<TWYVTableSparePart> KeptQueryFilter(TWYVLocalFilters& Filters) noexcept {
  // The test on the count comes first because Filters(0) throws on an empty list, and this
  // function is noexcept.
  if (Filters.Count() != 1) return nullptr;
  auto* filter = dynamic_cast<TWYVQueryFilter*>(&Filters.Filters(0));
  // The dynamic cast would also accept a derived class, so the exact type is compared as well. A
  // reuse owner of 0 means that nobody will ask for the filter again.
  if (filter == nullptr || filter->ReuseOwner() == 0 || typeid(*filter) != typeid(TWYVQueryFilter)) return nullptr;
  try {
    // Allocated before the filter leaves its list: if memory runs out, the filter is still where
    // it was and is freed with the list.
    auto kept = std::make_unique<TWYVKeptQueryFilter>();
    std::unique_ptr<TWYVLocalFilter> owned = Filters.Release(*filter);
    if (owned == nullptr) return nullptr;
    // Ownership moves from the base pointer to the kept part's pointer to the derived class.
    // Neither step can throw, so the filter has one owner afterwards.
    owned.release();
    kept->Filter.reset(filter);
    kept->Owner = filter->ReuseOwner();
    filter->Detach();
    return kept;
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

// Tries the spare part left for the reuse owner first and builds a new filter if that does not
// fit. Requests with cost optimisation are always built anew.
std::unique_ptr<TWYVCursorFilter> TWYVLocalFilterMaker::CreateQueryFilter(TWYVLocalCursor& Cursor,
                                                                         const TWYVQueryFilterRequest& Request,
                                                                         int32_t) {
  if (Request.Condition == nullptr) throw EWYVGeneralException(u"A query filter needs a condition");
  const TWYVEvaluatorContext* context =
      Request.Context != nullptr ? Request.Context : &Cursor.TableManager().Context();
  TWYVLocalExprEvaluator& evaluator = EvaluatorFor(Cursor);
  // The filter the owner's previous cursor left: the same condition tokens,
  // normalised and linked already; prepared and optimised again for this run.
  if (Request.ReuseOwner != 0 && !Request.OptimizationCosts) {
    // Taking removes the part from the table. If it does not serve this request, it is freed at
    // the end of the block and not put back.
    std::unique_ptr<TWYVTableSparePart> part =
        Cursor.TableManager().TakeSparePart(typeid(TWYVKeptQueryFilter), Request.ReuseOwner);
    auto* kept = static_cast<TWYVKeptQueryFilter*>(part.get());
    // The number of index navigators must match too, so a filter kept from before that count
    // changed is not reused. A negative count is treated as 0.
    if (kept != nullptr && kept->Filter != nullptr && kept->Filter->Serves(Request, evaluator) &&
        kept->Filter->NumIndexNavigators() == std::max(0, Cursor.TableManager().IndexNavigatorCount())) {
      std::unique_ptr<TWYVQueryFilter> filter = std::move(kept->Filter);
      filter->TakeRun(Cursor, Request, *context);
      return filter;
    }
  }
  auto filter = std::make_unique<TWYVQueryFilter>(Cursor, evaluator, context);
  filter->SetMadeFor(Request);
  filter->SetRunParameters(Request.RunParameters);
  TWYVFilterExpr& expr = filter->Expr();
  // The tokens stay the request's own, so they must outlive the filter, including the time it
  // waits for reuse.
  expr.SetTokens(Request.Condition);
  expr.SetCostOptimization(Request.OptimizationCosts);
  expr.SetNoIndexThreshhold(Request.NoIndexThreshold);
  if (Request.LinkToken != nullptr) {
    expr.SetupLinkedColumns(Request.LinkToken);
    filter->SetLinkedColumns(true);
  }
  expr.Normalize(Request.CaseInsensitive, Request.NoPartialMatch);
  filter->Prepare();
  filter->OptimizeExpr();
  return filter;
}

namespace {

// The single filters of a freed cursor's only layer, detached and kept by
// its table, with the lists (emptied) and the maker that made them.
class TWYVKeptFilterLayer : public TWYVTableSparePart {
 public:
  // Compared by address in TakeLayer and not dereferenced.
  const TWYVCursorFilterMaker* Maker = nullptr;
  TWYVCursorFilterLayer Layer;
};

// The layer's single filters in the order key range, bound, expression and
// sequence range; false when a part is missing. Only a maker of this very
// class is asked: its own CreateFilterList and CreateFilter made the parts.
bool LayerSingles(TWYVCursorFilterLayer& Layer, TWYVLocalFilter* (&Singles)[4]) {
  // On false, Singles may be partly filled and must not be used. Callers rely on the positions: 0
  // is the key range, 3 the sequence range.
  TWYVCursorFilter* filters[4] = {Layer.RangeFilter.get(), Layer.BoundRangeFilter.get(), Layer.ExprRangeFilter.get(),
                                  Layer.SeqRangeFilter.get()};
  for (int i = 0; i < 4; ++i) {
    if (filters[i] == nullptr) return false;
    Singles[i] = static_cast<TWYVLocalFilter*>(filters[i]);
  }
  return Layer.QueryFilters != nullptr && Layer.UserFilters != nullptr;
}

}  // namespace

// On success the filters belong to the table and Layer is left emptied. On false, Layer may still
// have been stripped of its query and user filters, so it is fit only to be freed.
bool TWYVLocalFilterMaker::KeepLayer(TWYVLocalCursor& Cursor, TWYVCursorFilterLayer& Layer) noexcept {
  TWYVLocalFilter* singles[4];
  // A derived maker could put other classes into the layer, and the static casts below would then
  // be wrong.
  if (typeid(*this) != typeid(TWYVLocalFilterMaker) || !LayerSingles(Layer, singles)) return false;
  try {
    auto kept = std::make_unique<TWYVKeptFilterLayer>();
    // The query and user filters go while the cursor is still there (a
    // query filter made for a reuse owner waits for the owner's next
    // request); the key range is a user filter only by reference.
    auto& queryFilters = *static_cast<TWYVLocalFilters*>(Layer.QueryFilters.get());
    // Must come before DeleteAll, which would free the query filter with the rest of the list.
    std::unique_ptr<TWYVTableSparePart> keptQuery = KeptQueryFilter(queryFilters);
    queryFilters.DeleteAll();
    static_cast<TWYVLocalFilters*>(Layer.UserFilters.get())->DeleteAll();
    for (TWYVLocalFilter* filter : singles) filter->Detach();
    kept->Maker = this;
    kept->Layer = std::move(Layer);
    Layer.SeqRanges = false;
    Cursor.TableManager().KeepSparePart(std::move(kept));
    // Stored as a part of its own, because it is looked up by reuse owner while the layer is
    // looked up by type alone.
    if (keptQuery != nullptr) Cursor.TableManager().KeepSparePart(std::move(keptQuery));
  } catch (...) {
    // The layer is freed with the cursor; its detached filters need none.
    return false;
  }
  return true;
}

// Until the final move, Layer is not touched, so on false the caller can go on with it as it was.
// A part that was taken but refused is freed on return.
bool TWYVLocalFilterMaker::TakeLayer(TWYVLocalCursor& Cursor, TWYVCursorFilterLayer& Layer) noexcept {
  std::unique_ptr<TWYVTableSparePart> part = Cursor.TableManager().TakeSparePart(typeid(TWYVKeptFilterLayer));
  auto* kept = static_cast<TWYVKeptFilterLayer*>(part.get());
  if (kept == nullptr || kept->Maker != this) return false;
  TWYVLocalFilter* singles[4];
  if (!LayerSingles(kept->Layer, singles)) return false;
  // The filters were detached from their old cursor and need the new one before anything else is
  // asked of them.
  for (TWYVLocalFilter* filter : singles) filter->Rebind(Cursor);
  try {
    // KeepLayer emptied the user list, so the reference to the key range has to be put back.
    kept->Layer.UserFilters->AddReference(*kept->Layer.RangeFilter);
    // Range keys made for another index than the new layer's go (a layer
    // of no index keeps them: every range is prepared again before use).
    if (Layer.ActiveIndex >= 0 && kept->Layer.ActiveIndex != Layer.ActiveIndex)
      for (TWYVLocalFilter* filter : {singles[0], singles[1], singles[2]}) filter->PrepareIndex(Layer.ActiveIndex);
  } catch (...) {
    return false;
  }
  // The move overwrites ActiveIndex, so the caller's value is saved and restored. With 2 asked for
  // and 1 kept, the first three filters have been switched to index 2 above, and the layer must
  // say 2 as well.
  const int32_t active = Layer.ActiveIndex;
  Layer = std::move(kept->Layer);
  Layer.ActiveIndex = active;
  Layer.SeqRanges = false;
  return true;
}

// Unlike KeepLayer, this leaves the layer with its cursor and merely makes its filters inactive.
// The conditions are checked before anything changes, so a refusal there leaves the layer as it
// was.
bool TWYVLocalFilterMaker::ParkLayer(TWYVLocalCursor&, TWYVCursorFilterLayer& Layer) noexcept {
  TWYVLocalFilter* singles[4];
  if (typeid(*this) != typeid(TWYVLocalFilterMaker) || !LayerSingles(Layer, singles) || Layer.SeqRanges ||
      singles[0]->Active())
    return false;
  // The user filters are the key range's reference alone; the query
  // filters at most one made for a reuse owner.
  auto& userFilters = *static_cast<TWYVLocalFilters*>(Layer.UserFilters.get());
  auto& queryFilters = *static_cast<TWYVLocalFilters*>(Layer.QueryFilters.get());
  if (userFilters.Count() != 1 || &userFilters.Filters(0) != singles[0] || queryFilters.Count() > 1) return false;
  TWYVQueryFilter* query = nullptr;
  if (queryFilters.Count() == 1) {
    TWYVLocalFilter& only = queryFilters.Filters(0);
    if (typeid(only) != typeid(TWYVQueryFilter)) return false;
    query = static_cast<TWYVQueryFilter*>(&only);
    if (query->ReuseOwner() == 0) return false;
  }
  // As the next build starts them (the key range is inactive already).
  for (TWYVLocalFilter* filter : {singles[1], singles[2], singles[3]}) {
    // Caught here because the method is noexcept: an exception that got out would end the program.
    try {
      filter->SetActive(false);
    } catch (...) {
      return false;
    }
  }
  // Parked last, once nothing further can make the method return false.
  if (query != nullptr) query->Park();
  return true;
}

namespace {

// The only filter of List when it is a query filter of a reuse owner,
// active or not as Active asks; else null.
TWYVQueryFilter* KeptRunFilter(TWYVCursorFilterList& List, bool Active) {
  auto& filters = static_cast<TWYVLocalFilters&>(List);
  if (filters.Count() != 1) return nullptr;
  TWYVLocalFilter& only = filters.Filters(0);
  // The exact type check is what makes the static cast below valid.
  if (typeid(only) != typeid(TWYVQueryFilter) || only.Active() != Active) return nullptr;
  auto& filter = static_cast<TWYVQueryFilter&>(only);
  return filter.ReuseOwner() != 0 ? &filter : nullptr;
}

// Filter (kept by a cursor over its runs) serves Request's run on Cursor.
bool ServesRun(TWYVQueryFilter& Filter, TWYVLocalCursor& Cursor, const TWYVQueryFilterRequest& Request,
               const TWYVLocalExprEvaluator& Evaluator) {
  // These are the same conditions under which CreateQueryFilter reuses a kept filter; the two must
  // be changed together. The null condition is ruled out before Serves is called.
  return Request.ReuseOwner != 0 && !Request.OptimizationCosts && Request.Condition != nullptr &&
         Filter.Serves(Request, Evaluator) &&
         Filter.NumIndexNavigators() == std::max(0, Cursor.TableManager().IndexNavigatorCount());
}

// Filter given Request's run on Cursor: its handle.
int32_t TakeRunOf(TWYVQueryFilter& Filter, TWYVLocalCursor& Cursor, const TWYVQueryFilterRequest& Request) {
  // Handles in a list start at 1, so the result cannot be confused with the 0 by which the rerun
  // methods say no.
  const TWYVEvaluatorContext* context =
      Request.Context != nullptr ? Request.Context : &Cursor.TableManager().Context();
  Filter.TakeRun(Cursor, Request, *context);
  return Filter.Handle();
}

}  // namespace

// Differs from ParkLayer in that the query filter must be active and stays so, and the bound and
// expression ranges are not touched. A false result means nothing was changed.
bool TWYVLocalFilterMaker::HoldLayer(TWYVLocalCursor&, TWYVCursorFilterLayer& Layer) noexcept {
  TWYVLocalFilter* singles[4];
  if (typeid(*this) != typeid(TWYVLocalFilterMaker) || !LayerSingles(Layer, singles) || Layer.SeqRanges ||
      singles[0]->Active() || singles[3]->Active())
    return false;
  // What ParkLayer takes, its query filter active.
  auto& userFilters = *static_cast<TWYVLocalFilters*>(Layer.UserFilters.get());
  if (userFilters.Count() != 1 || &userFilters.Filters(0) != singles[0]) return false;
  TWYVQueryFilter* query = KeptRunFilter(*Layer.QueryFilters, /*Active=*/true);
  if (query == nullptr) return false;
  query->Hold();
  return true;
}

// On 0 the filter stays in the list, still active, whereas RerunQueryFilter deletes one it cannot
// use. A missing evaluator is an error, not a 0.
int32_t TWYVLocalFilterMaker::RerunHeldQueryFilter(TWYVLocalCursor& Cursor, TWYVCursorFilterList& List,
                                                   const TWYVQueryFilterRequest& Request) {
  if (typeid(*this) != typeid(TWYVLocalFilterMaker)) return 0;
  TWYVQueryFilter* filter = KeptRunFilter(List, /*Active=*/true);
  if (filter == nullptr || !ServesRun(*filter, Cursor, Request, EvaluatorFor(Cursor))) return 0;
  // Its activation builds the bitmap from none, as a parked one's.
  filter->Bitmap().ClearBits();
  return TakeRunOf(*filter, Cursor, Request);
}

// After 0 the list may have lost its filter, so a handle the caller kept from an earlier run is no
// longer valid.
int32_t TWYVLocalFilterMaker::RerunQueryFilter(TWYVLocalCursor& Cursor, TWYVCursorFilterList& List,
                                               const TWYVQueryFilterRequest& Request) {
  if (typeid(*this) != typeid(TWYVLocalFilterMaker)) return 0;
  TWYVQueryFilter* filter = KeptRunFilter(List, /*Active=*/false);
  if (filter == nullptr) return 0;
  if (!ServesRun(*filter, Cursor, Request, EvaluatorFor(Cursor))) {
    // A parked filter this run cannot take goes (as one left at the table).
    static_cast<TWYVLocalFilters&>(List).Delete(*filter);
    return 0;
  }
  return TakeRunOf(*filter, Cursor, Request);
}

std::unique_ptr<TWYVCursorFilterList> TWYVLocalFilterMaker::CreateFilterList(TWYVLocalCursor& Cursor) {
  return std::make_unique<TWYVLocalFilters>(Cursor);
}

// A kind other than the two named gives a plain key range, so an unknown value raises no error.
std::unique_ptr<TWYVCursorFilter> TWYVLocalFilterMaker::CreateFilter(TWYVLocalCursor& Cursor, int32_t Kind) {
  switch (Kind) {
    case cfExprRange: return std::make_unique<TWYVExprRangeFilter>(Cursor);
    case cfSeqRange: return std::make_unique<TWYVSeqRangeFilter>(Cursor);
    default: return std::make_unique<TWYVRangeFilter>(Cursor);
  }
}

}  // namespace wyv
