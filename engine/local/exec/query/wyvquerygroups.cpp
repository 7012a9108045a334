// The grouped and aggregate results of a query (see wyvqueryproduction.h):
// groups found by hash and held in memory while they fit, the one
// aggregate row, the row of a query without tables, and the completion of
// grouped rows (items that refer to other items, HAVING).
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/catalog/schema/wyvcolumnformat.h"
#include "engine/catalog/schema/wyvcolumns.h"
#include "engine/catalog/schema/wyvindex.h"
#include "engine/catalog/schema/wyvindexcolumn.h"
#include "engine/foundation/managers/wyvsessionmgr.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/foundation/values/wyvreferencevalue.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/values/wyvvalue.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/local/exec/cursor/wyvlocalcursor.h"
#include "engine/local/exec/eval/wyvlocalexprevaluator.h"
#include "engine/local/exec/filters/wyvcursorfilters.h"
#include "engine/local/exec/query/wyvaggregatefold.h"
#include "engine/local/exec/query/wyvcursorvalue.h"
#include "engine/local/exec/query/wyvlocalquerysteps.h"
#include "engine/local/exec/query/wyvqueryproduction.h"
#include "engine/local/exec/query/wyvquerymgr.h"
#include "engine/local/storage/cursor/wyvcursorrow.h"
#include "engine/local/storage/index/wyvindexkeydef.h"
#include "engine/local/storage/index/wyvindexkeyvalues.h"
#include "engine/local/storage/index/wyvindexnav.h"
#include "engine/local/storage/rows/wyvrowvalue.h"
#include "engine/local/storage/rows/wyvrowvalues.h"
#include "engine/local/storage/services/wyvevaluatorcontext.h"
#include "engine/local/storage/table/wyvtablemgr.h"
#include "engine/sql/wyvtokentree.h"
#include "platform/wyvprefetch.h"
namespace wyv {

namespace {

// The items that refer to other select items evaluated into P's row,
// which holds result row Number (the last item first).
void CompleteReferringItems(TResultProduction& P, int32_t Number) {
  TWYVLocalExprEvaluator& evaluator = P.Query().Evaluator();
  TWYVResultRowBuffer& row = P.Row();
  std::span<TWYVExprToken* const> items = SelectItems(P.Query());
  TResultProduction::SetKey(Number);
  for (size_t i = items.size(); i-- > 0;) {
    TWYVExprToken* item = items[i];
    if (!RefersToSelectItems(item)) continue;
    TWYVExprToken* expression = ItemExpression(item);
    const int32_t position = int32_t(i) + 1;
    if (position >= row.Values().Count()) continue;
    evaluator.Evaluate(expression);
    if (expression->Value() != nullptr) row.Values().Items(position)->Assign(*expression->Value());
  }
}

bool HasReferringItems(TWYVQueryManager& Query) {
  std::span<TWYVExprToken* const> items = SelectItems(Query);
  return std::any_of(items.begin(), items.end(), [](TWYVExprToken* Item) { return RefersToSelectItems(Item); });
}

// Items that refer to other select items (unless every row has them
// already: ItemsCompleted), then HAVING.
void FinishGroups(TResultProduction& P, bool ItemsCompleted = false) {
  TWYVQueryManager& query = P.Query();
  TWYVLocalExprEvaluator& evaluator = query.Evaluator();
  TWYVTableManager& table = P.Table();
  TWYVResultRowBuffer& row = P.Row();
  if (!ItemsCompleted && HasReferringItems(query)) {
    const int64_t rows = table.GetPhysicalRowCount();
    for (int32_t number = 1; number <= rows; ++number) {
      if (!row.Read(number)) continue;
      CompleteReferringItems(P, number);
      row.Update(number);
    }
  }
  if (TWYVExprToken* having = query.Tokens()->OptionalArgument(QueryArgHaving)) {
    const int64_t rows = table.GetPhysicalRowCount();
    for (int32_t number = 1; number <= rows; ++number) {
      if (!row.Read(number)) continue;
      TResultProduction::SetKey(number);
      evaluator.Evaluate(having);
      TWYVValue* value = having->Value();
      if (value == nullptr || value->Null() || !value->AsBoolean()) row.Delete(number);
    }
  }
}

bool IsCountCall(const TWYVExprToken* Expression) {
  return Expression != nullptr && Expression->TokenType() == ttFUNCREF && Expression->TokenOperator() == toCOUNT;
}

// The single aggregate row over no rows: COUNT is 0, every other aggregate
// NULL; items that read neither columns, select items nor aggregates still
// have their value.
void FoldNoRows(TResultProduction& P) {
  P.EvaluateItems([](TWYVExprToken* Item) {
    TWYVExprToken* expression = ItemExpression(Item);
    return !ContainsSelectColumnReference(expression) && !ContainsColumnReference(expression) &&
           !ContainsAggregate(expression);
  });
  TWYVRowsetRowValues& values = P.Row().Values();
  int32_t position = 0;
  for (TWYVExprToken* item : SelectItems(P.Query())) {
    ++position;
    if (IsCountCall(ItemExpression(item)) && position < values.Count()) values.Items(position)->AsLargeInt(0);
  }
}

std::atomic<int64_t> GroupRowsBudgetBytes{int64_t(64) << 20};
std::atomic<int64_t> HeldGroupRowsFoldedCount{0};

// Bytes a held group costs besides its image: its hash entries (16 bytes,
// at most half the slots used).
constexpr int64_t HeldGroupOverhead = 32;

// The groups of a grouped production held as row images in memory while
// the result table is empty: each source row's group is read and written
// here instead of updated in the table, and the groups go in at the end,
// each once, in the order they were made. Each has the row number it gets
// then (the table only grows), so what aggregates keep per result row is
// keyed as when every group goes in at once.
class THeldGroups {
 public:
  explicit THeldGroups(int32_t FirstNumber) : FFirst(FirstNumber) {}

  bool Holds(int32_t Number) const noexcept { return Number >= FFirst && Number - FFirst < FCount; }
  // The number of the first group held.
  int32_t First() const noexcept { return FFirst; }
  // The number the next group made gets.
  int32_t NextNumber() const noexcept { return FFirst + FCount; }
  void Load(int32_t Number, TWYVResultRowBuffer& Row) { Row.LoadImage(Image(Number)); }
  void Store(int32_t Number, TWYVResultRowBuffer& Row) { Row.CopyImage(Image(Number)); }
  // Row's values held as the next group; its number.
  int32_t Add(TWYVResultRowBuffer& Row) {
    if (FImageSize < 0) FImageSize = Row.ImageSize();
    FImages.resize(FImages.size() + size_t(FImageSize));
    ++FCount;
    Row.CopyImage(Image(NextNumber() - 1));
    return NextNumber() - 1;
  }
  // Whether the held groups with Extra bytes kept for them elsewhere pass
  // the budget.
  bool OverBudget(int64_t Extra) const noexcept {
    return int64_t(FImages.size()) + int64_t(FCount) * HeldGroupOverhead + Extra > GroupRowsBudget();
  }
  // The held groups inserted through Row in the order they were made, each
  // given to Complete (when set) with its number before it goes in; none
  // is held afterwards, also when an insert fails. False when a group got
  // another number than the one it was given (never, while the table only
  // grows).
  bool Flush(TWYVResultRowBuffer& Row, TWYVTableManager& Table, const std::function<void(int32_t)>& Complete) {
    std::vector<uint8_t> images = std::move(FImages);
    const int32_t count = FCount;
    FImages.clear();
    FCount = 0;
    bool numbered = true;
    for (int32_t k = 0; k < count; ++k) {
      Row.LoadImage(images.data() + size_t(k) * size_t(FImageSize));
      if (Complete) Complete(FFirst + k);
      numbered = Row.Insert() == FFirst + k && numbered;
      if ((k + 1) % ResultFlushRows == 0) Table.FlushBatchUpdate();
    }
    FFirst += count;
    return numbered;
  }

 private:
  uint8_t* Image(int32_t Number) noexcept {
    return FImages.data() + size_t(Number - FFirst) * size_t(std::max(FImageSize, 0));
  }

  int32_t FFirst;
  int32_t FCount = 0;
  int32_t FImageSize = -1;
  std::vector<uint8_t> FImages;
};

}  // namespace

void ProduceNoTable(TResultProduction& P) {
  TWYVQueryManager& query = P.Query();
  P.Continue = query.Steps().OpenSources(query, P.WantProgress());
  if (!P.Continue) return;
  if (query.SingleRowResult()) {
    // Aggregates fold the one row a query without tables has (COUNT(*) is
    // 1), unless WHERE refuses it.
    P.Row().Empty();
    TResultProduction::SetKey(1);
    if (TWYVLocalQuerySteps::WhereConditionsTrue(query)) {
      const std::vector<TWYVExprToken*> referring = ItemsReferringToItems(query);
      P.EvaluateItems([&](TWYVExprToken* Item) { return !AmongItems(referring, Item); });
    } else {
      FoldNoRows(P);
    }
    P.Row().Insert();
    FinishGroups(P);
    return;
  }
  P.InitializeResultRow();
  P.Row().Insert();
}

void ProduceGroups(TResultProduction& P) {
  TWYVQueryManager& query = P.Query();
  TWYVTableManager& table = P.Table();
  TWYVLocalExprEvaluator& evaluator = query.Evaluator();
  const int32_t groups = ResultIndexNumber(table, u"__GroupBy");
  if (groups < 0) RaiseResultNotAvailable(query, u"A grouped result without its group index");
  query.SetResultIndex(groups);
  TWYVResultRowBuffer& row = P.Row();
  // A GROUP BY item names the select item whose value it is.
  const auto groupItem = [](TWYVExprToken* Group) -> TWYVExprToken* {
    TWYVExprToken* named = Group != nullptr ? Group->SourceToken() : nullptr;
    if (named == nullptr && Group != nullptr && Group->OptionalArgument(0) != nullptr)
      named = Group->OptionalArgument(0)->SourceToken();
    return named;
  };
  // The groups made so far by a hash of their key, when every GROUP BY item
  // names its value's column: a row's group is looked up there instead of
  // searched for along the group index.
  std::vector<int32_t> keyPositions;
  std::vector<TWYVExprToken*> keyItems;
  for (TWYVExprToken* group : ClauseItems(query.Tokens()->OptionalArgument(QueryArgGroupBy))) {
    TWYVExprToken* named = groupItem(group);
    keyPositions.push_back(named != nullptr ? named->Position() + 1 : -1);
    keyItems.push_back(named);
  }
  TWYVResultRowHash made(table, keyPositions);
  if (made.Usable() && table.GetPhysicalRowCount() > 0) made.AddTableRows(P.Scratch());
  // Groups found by the hash are held in memory while the table is empty
  // and they fit the budget.
  std::unique_ptr<THeldGroups> held;
  if (made.Usable() && table.GetPhysicalRowCount() == 0 && TWYVResultRowBuffer::ImagesHoldRows(table))
    held = std::make_unique<THeldGroups>(table.RowsetManager()->LastNumber() + 1);
  // Where a held group's other items are COUNT, SUM, MIN and MAX items
  // alone, the fold takes its rows without the evaluator (folding). With
  // COUNT and SUM alone (keeping), it folds into totals kept per held group
  // (by its number after the first held's; kept[slot] set) instead of the
  // group's image: those items of its image are stale until putKeptTotals
  // writes the totals in. MIN and MAX are folded in the items of the
  // group's image loaded into the row.
  TWYVAggregateFold fold;
  bool folding = false;
  bool keeping = false;
  bool foldTried = false;
  std::vector<uint8_t> kept;
  std::vector<int64_t> keptTotals;
  std::vector<uint8_t> keptNulls;
  int64_t keptFolds = 0;
  const auto keptBytes = [&] {
    return int64_t(kept.size()) + int64_t(keptTotals.size()) * int64_t(sizeof(int64_t) + 1);
  };
  // The kept totals into their held groups' images (through Row's items).
  const auto putKeptTotals = [&] {
    if (held == nullptr) return;
    const size_t width = fold.Width();
    for (size_t slot = 0; slot < kept.size(); ++slot) {
      if (kept[slot] == 0) continue;
      const int32_t number = held->First() + int32_t(slot);
      held->Load(number, row);
      fold.LoadFrom(&keptTotals[slot * width], &keptNulls[slot * width]);
      fold.Store();
      held->Store(number, row);
    }
    kept.clear();
    keptTotals.clear();
    keptNulls.clear();
  };
  // The held groups into the table; with Complete, as the production's
  // last groups, their items that refer to other items made first.
  const auto release = [&](bool Complete = false) {
    if (held == nullptr) return;
    putKeptTotals();
    HeldGroupRowsFoldedCount.fetch_add(std::exchange(keptFolds, 0), std::memory_order_relaxed);
    const std::unique_ptr<THeldGroups> groups = std::move(held);
    std::function<void(int32_t)> complete;
    if (Complete) complete = [&P](int32_t Number) { CompleteReferringItems(P, Number); };
    if (!groups->Flush(row, table, complete)) RaiseResultNotAvailable(query, u"A group row numbered out of order");
  };
  const std::vector<TWYVExprToken*> referring = ItemsReferringToItems(query);
  std::vector<TWYVExprToken*> foldSkipped = referring;
  foldSkipped.insert(foldSkipped.end(), keyItems.begin(), keyItems.end());
  bool itemsCompleted = false;
  const auto load = [&](int32_t Number) -> TWYVRowValues* {
    if (held != nullptr && held->Holds(Number)) {
      held->Load(Number, P.Scratch());
      return &P.Scratch().Values();
    }
    return P.Scratch().Read(Number) ? &P.Scratch().Values() : nullptr;
  };
  P.StretchWanted = true;
  try {
    for (bool has = P.First(false); has; has = P.Next()) {
      if (!TWYVLocalQuerySteps::WhereConditionsTrue(query)) continue;
      row.Empty();
      for (TWYVExprToken* group : ClauseItems(query.Tokens()->OptionalArgument(QueryArgGroupBy))) {
        TWYVExprToken* named = groupItem(group);
        if (named == nullptr) continue;
        const int32_t position = named->Position() + 1;
        TWYVExprToken* expression = ItemExpression(named);
        if (expression == nullptr || position < 1 || position >= row.Values().Count()) continue;
        evaluator.Evaluate(expression);
        if (expression->Value() != nullptr) row.Values().Items(position)->Assign(*expression->Value());
      }
      int32_t number = made.Find(row.Values(), load);
      // A key the hash cannot take is searched for in the table.
      if (number < 0 && held != nullptr) release();
      bool found = number > 0;
      if (number < 0) {
        found = table.FindIndexRow(row.Row(), row.Values(), /*CopyRow=*/true, groups);
        number = found ? table.IndexNavigator(groups)->GetRowNumber() : 0;
        if (found) row.Values().SetRow(&row.Row());
      } else if (found && held != nullptr && held->Holds(number)) {
        // The fold into kept totals reads no item of the group's image.
        if (!keeping) held->Load(number, row);
      } else if (found && !row.Read(number)) {
        RaiseResultNotAvailable(query, u"A group row that cannot be read");
      }
      const int64_t next = held != nullptr ? held->NextNumber() : int64_t(table.RowsetManager()->LastNumber()) + 1;
      TResultProduction::SetKey(found ? number : next);
      // A held group's key values, which have one image per value, are
      // those this row's key was found by: only the other items are made.
      const bool keyHeld = found && held != nullptr;
      // Where those are COUNT, SUM, MIN and MAX items alone, they are folded
      // without the evaluator (a row the fold refuses goes through it).
      bool folded = false;
      if (keyHeld && folding && !keeping) {
        fold.Load();
        folded = fold.Fold();
        if (folded) fold.Store();
      } else if (keyHeld && keeping) {
        const size_t width = fold.Width();
        const size_t slot = size_t(number - held->First());
        if (slot >= kept.size()) {
          kept.resize(slot + 1, 0);
          keptTotals.resize((slot + 1) * width, 0);
          keptNulls.resize((slot + 1) * width, 1);
        }
        int64_t* totals = &keptTotals[slot * width];
        uint8_t* nulls = &keptNulls[slot * width];
        if (kept[slot] == 0) {
          held->Load(number, row);
          fold.Load();
          fold.SaveTo(totals, nulls);
          kept[slot] = 1;
        }
        folded = fold.FoldInto(totals, nulls);
        keptFolds += folded ? 1 : 0;
        if (!folded) {
          // The evaluator folds this row into the group's image, its items
          // given the kept totals first; the totals are read back after.
          held->Load(number, row);
          fold.LoadFrom(totals, nulls);
          fold.Store();
        }
      }
      if (!folded)
        P.EvaluateItems([&](TWYVExprToken* Item) {
          return !AmongItems(referring, Item) && !(keyHeld && AmongItems(keyItems, Item));
        });
      if (keyHeld && keeping && !folded) {
        const size_t width = fold.Width();
        const size_t slot = size_t(number - held->First());
        fold.Load();
        fold.SaveTo(&keptTotals[slot * width], &keptNulls[slot * width]);
      }
      if (keyHeld && !foldTried) {
        foldTried = true;
        folding = fold.Prepare(SelectItems(query), foldSkipped);
        keeping = folding && !fold.ReadsItems();
      }
      if (held != nullptr) {
        if (!found)
          made.Add(row.Values(), held->Add(row));
        else if (!folded || !keeping)
          held->Store(number, row);
        if (held->OverBudget(keptBytes())) release();
        continue;
      }
      if (found)
        row.Update(number);
      else
        made.Add(row.Values(), row.Insert());
      P.Written(/*Inserted=*/!found);
    }
    itemsCompleted = held != nullptr && P.Continue && HasReferringItems(query);
    release(itemsCompleted);
  } catch (...) {
    // A production stopped by an error leaves the groups made before it in
    // the result table, held or not.
    try {
      release();
    } catch (...) {
      // The production's own error is the one reported.
    }
    throw;
  }
  if (!P.Continue) return;
  UseOrderIndex(P);
  FinishGroups(P, itemsCompleted);
  // DISTINCT removes duplicate result rows whatever else the query does:
  // groups may share every shown value.
  const TWYVExprToken* list = query.Tokens()->OptionalArgument(QueryArgSelectList);
  if (list != nullptr && list->TokenOperator() == toDISTINCT) RemoveDuplicateRows(table);
}

// COUNT(*) of the one table from its cursor's row count; MIN or MAX of an
// indexed column from the one row a filter on that index leaves.
void ProduceFunctionRow(TResultProduction& P) {
  TWYVQueryManager& query = P.Query();
  TWYVResultRowBuffer& row = P.Row();
  row.Empty();
  P.Continue = query.Steps().OpenSources(query, P.WantProgress());
  if (!P.Continue) return;
  TWYVCursorValue* driver = P.Driver();
  TWYVExprToken* item = nullptr;
  for (TWYVExprToken* candidate : SelectItems(query))
    if (candidate != nullptr) item = candidate;
  TWYVExprToken* call = ItemExpression(item);
  TWYVLocalCursor* cursor = driver != nullptr ? driver->Cursor() : nullptr;
  if (call == nullptr || cursor == nullptr || row.Values().Count() < 2) {
    row.Insert();
    return;
  }
  if (call->TokenOperator() == toCOUNT) {
    row.Values().Items(1)->AsLargeInt(cursor->RowCount());
    row.Insert();
    return;
  }
  // The index's extreme row answers only where nothing else on the cursor
  // (a view's conditions) could refuse it: the filter keeps that one row
  // and would leave none when another condition refused it. Then the rows
  // the cursor shows are folded.
  if (cursor->GetFiltersInEffect()) return ProduceAggregateRow(P, /*Opened=*/true);
  TWYVQueryFilterRequest request;
  request.Context = &query.Context();
  request.Condition = call;
  request.CaseInsensitive = false;
  request.NoPartialMatch = false;
  request.OptimizationCosts = false;
  request.NoIndexThreshold = 1.1;
  request.LinkToken = nullptr;
  request.Dependent = true;
  const int32_t handle = cursor->CreateQueryFilter(request);
  struct TDrop {
    TWYVLocalCursor& Cursor;
    int32_t Handle;
    ~TDrop() {
      try {
        Cursor.DropQueryFilter(Handle);
      } catch (...) {
        // The production's own outcome is the one reported.
      }
    }
  } drop{*cursor, handle};
  P.Continue = cursor->ActivateQueryFilter(handle, P.WantProgress());
  if (!P.Continue) return;
  bool go = true;
  if (driver->FirstRow(false, go)) {
    TWYVExprToken* argument = call->OptionalArgument(0);
    if (argument != nullptr) {
      query.Evaluator().Evaluate(argument);
      if (argument->Value() != nullptr) row.Values().Items(1)->Assign(*argument->Value());
    }
  }
  row.Insert();
}

void ProduceAggregateRow(TResultProduction& P, bool Opened) {
  TWYVQueryManager& query = P.Query();
  TWYVResultRowBuffer& row = P.Row();
  row.Empty();
  TResultProduction::SetKey(1);
  const std::vector<TWYVExprToken*> referring = ItemsReferringToItems(query);
  bool qualified = false;
  // COUNT, SUM, MIN and MAX items are folded without the evaluator from
  // the second row on (the first binds their values); a row the fold
  // refuses goes through the evaluator with the totals so far in the items.
  TWYVAggregateFold fold;
  bool folding = false;
  // Without WHERE conditions, the fold may take a driver's rows walked in
  // stretches straight from their stored images.
  TWYVCursorValue* images = nullptr;
  P.StretchWanted = true;
  const auto evaluate = [&] { P.EvaluateItems([&](TWYVExprToken* Item) { return !AmongItems(referring, Item); }); };
  for (bool has = P.First(Opened); has; has = P.Next()) {
    if (!TWYVLocalQuerySteps::WhereConditionsTrue(query)) continue;
    if (folding) {
      if (!fold.Fold()) {
        fold.Store();
        evaluate();
        fold.Load();
      }
    } else {
      evaluate();
      if (!qualified) {
        folding = fold.Prepare(SelectItems(query), referring);
        TWYVCursorValue* driver = P.Stretched();
        if (folding && driver != nullptr && driver->ActiveRow() != nullptr &&
            ClauseItems(query.Tokens()->OptionalArgument(QueryArgWhere)).empty() &&
            fold.PrepareImages(driver->ActiveRow()->Values()))
          images = driver;
      }
    }
    qualified = true;
    if (images == nullptr) continue;
    // The rows after it, while the stretches answer them: a row the fold
    // refuses is loaded and goes through the evaluator, as above.
    int32_t number = 0;
    while (P.GoesOn()) {
      const uint8_t* image = images->TakeNextInStretch(number);
      if (image == nullptr) break;
      P.Stepped(number);
      if (fold.FoldImage(image, images->StretchImageSize())) continue;
      images->StandOnTaken();
      fold.Store();
      evaluate();
      fold.Load();
    }
    images->StandOnTaken();
    if (!P.Continue) break;
  }
  if (folding) fold.Store();
  if (!P.Continue) return;
  if (!qualified) FoldNoRows(P);
  row.Insert();
  UseOrderIndex(P);
  FinishGroups(P);
}

int64_t GroupRowsBudget() noexcept { return GroupRowsBudgetBytes.load(std::memory_order_relaxed); }

void SetGroupRowsBudget(int64_t Bytes) noexcept { GroupRowsBudgetBytes.store(Bytes, std::memory_order_relaxed); }

int64_t HeldGroupRowsFolded() noexcept { return HeldGroupRowsFoldedCount.load(std::memory_order_relaxed); }

}  // namespace wyv
