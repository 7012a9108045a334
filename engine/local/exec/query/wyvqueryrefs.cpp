// The tables a query reads and the change test over them (see
// wyvquerymgr.h), and the manager of a query's result table.
#include <cstdint>
#include <vector>

#include "engine/local/exec/cursor/wyvcursorquery.h"
#include "engine/local/exec/cursor/wyvlocalcursor.h"
#include "engine/local/exec/query/wyvcursorvalue.h"
#include "engine/local/exec/query/wyvquerymgr.h"
#include "engine/foundation/wyvcommon.h"
#include "engine/local/exec/query/wyvquerysteps.h"
#include "engine/sql/wyvtokentree.h"

namespace wyv {

// Works out which tables a query reads and tells later whether they have changed.
// CollectReferencedTables walks the clauses through CollectTokens, which reports tables through
// OnReferencedTableManager. A nested query reports to the enclosing one, whose
// AddReferencedTableManager lists a table once, however often it is named, and passes it further
// up. The walk ends by storing the tables' update counters in list order, and SourcesChangedBeside
// compares fresh counters with them, so the walk has to come first. The result table's manager
// answers through its query: its counter is mixed from the sources' counters, and its change check
// runs the query.
void TWYVQueryManager::AddReferencedTableManager(TWYVQueryManager& QueryManager,
                                                 TWYVVirtualTableManager& TableManager) {
  bool listed = false;
  for (TWYVVirtualTableManager* known : FReferencedTableManagers)
    if (known == &TableManager) listed = true;
  if (!listed) {
    if (FReferencedTableManagers.size() == FReferencedTableManagers.capacity())
      FReferencedTableManagers.reserve(FReferencedTableManagers.size() + 16);
    FReferencedTableManagers.push_back(&TableManager);
  }
  if (&QueryManager != this && OnReferencedTableManager) OnReferencedTableManager(*this, TableManager);
}

void TWYVQueryManager::CollectReferencedTables() {
  if (FTokens == nullptr) return;
  TWYVExprToken& query = *FTokens;
  for (TWYVExprToken* item : ClauseItems(query.OptionalArgument(QueryArgSelectList)))
    if (item != nullptr) CollectTokens(item->OptionalArgument(SelectColumnArgExpr));
  for (TWYVExprToken* table : ClauseItems(query.OptionalArgument(QueryArgFrom))) {
    CollectTokens(table);
    if (table == nullptr) continue;
    // CollectTokens stops at a table reference without visiting its operands, so the conditions
    // and joins hung on it are walked here. Without this, tables read by a subquery inside them
    // would be missed.
    for (TWYVExprToken* condition : ClauseItems(table->OptionalArgument(TableRefArgConditions)))
      CollectTokens(condition);
    for (TWYVExprToken* join : ClauseItems(table->OptionalArgument(TableRefArgJoins)))
      if (join != nullptr)
        for (TWYVExprToken* condition : join->ArgumentTokens()) CollectTokens(condition);
  }
  for (int32_t place : {QueryArgWhere, QueryArgGroupBy, QueryArgHaving, QueryArgOrderBy, QueryArgNextQuery})
    CollectTokens(query.OptionalArgument(place));
  StoreSourceUpdateCounter();
}

void TWYVQueryManager::CollectTokens(TWYVExprToken* Token) {
  std::vector<TWYVExprToken*> pending;
  if (Token != nullptr) pending.push_back(Token);
  const auto receiver = [this](TWYVQueryManager& Query, TWYVVirtualTableManager& Table) {
    AddReferencedTableManager(Query, Table);
  };
  // A nested query reports its tables to this one (through its own walk).
  const auto collectNested = [&](TWYVQueryManager& Nested) {
    if (&Nested == this) return;
    // Set before the nested walk starts, because that walk reports through this callback.
    Nested.OnReferencedTableManager = receiver;
    Nested.CollectReferencedTables();
  };
  while (!pending.empty()) {
    TWYVExprToken* token = pending.back();
    pending.pop_back();
    switch (token->TokenType()) {
      case ttQUERY: {
        const TWYVExprToken* upper = token->UpperToken();
        if (upper != nullptr && upper->TokenType() == ttTABLEREF) continue;
        auto* source = dynamic_cast<TWYVQueryManagerSource*>(token->Value());
        if (TWYVQueryManager* nested = source != nullptr ? source->SourceQueryManager() : nullptr)
          collectNested(*nested);
        continue;
      }
      case ttTABLEREF: {
        auto* reference = TWYVCursorValue::Of(token->Value());
        TWYVLocalCursor* cursor = reference != nullptr ? reference->Cursor() : nullptr;
        if (cursor == nullptr) continue;
        if (OnReferencedTableManager) OnReferencedTableManager(*this, cursor->TableManager());
        for (int32_t i = 0; i < cursor->NumViewManagers(); ++i) {
          TWYVCursorView* view = cursor->ViewManager(i);
          if (auto* viewQuery = dynamic_cast<TWYVQueryManager*>(view != nullptr ? view->LiveQuery() : nullptr))
            collectNested(*viewQuery);
        }
        continue;
      }
      default: break;
    }
    if (token->LeftToken() != nullptr) pending.push_back(token->LeftToken());
    if (token->RightToken() != nullptr) pending.push_back(token->RightToken());
    for (TWYVExprToken* argument : token->ArgumentTokens())
      if (argument != nullptr) pending.push_back(argument);
  }
}

bool TWYVQueryManager::SourcesChanged() { return SourcesChangedBeside(nullptr); }

// A positive answer from the counters also makes them the new baseline, so asking again without a
// further change gives false: stored {5, 9} against fresh {5, 10} returns true and stores {5, 10}.
// Checked is not asked or unlocked, but its counter still takes its place in the list.
bool TWYVQueryManager::SourcesChangedBeside(TWYVVirtualTableManager* Checked) {
  bool reported = false;
  // The list the last check left over is filled (a check inside a check
  // finds none and makes its own), so a run allocates nothing here.
  std::vector<int64_t> counters = std::move(FSpareCounters);
  counters.clear();
  counters.reserve(FReferencedTableManagers.size());
  for (TWYVVirtualTableManager* table : FReferencedTableManagers) {
    if (table != Checked) {
      // Once one table has reported a change the answer is settled, so the remaining ones only
      // have their read lock released.
      if (reported)
        table->UnlockObject(ltRead);
      else if (table->CheckSourceForChanges(/*ManualRefresh=*/true))
        reported = true;
    }
    counters.push_back(table->GetUpdateCounter());
  }
  // A reported change leaves the stored counters as they were. The comparison covers length too,
  // so a table listed since the last snapshot counts as a change.
  if (reported || counters == FReferencedCounters) {
    FSpareCounters = std::move(counters);
    return reported;
  }
  FSpareCounters = std::move(FReferencedCounters);
  FReferencedCounters = std::move(counters);
  return true;
}

void TWYVQueryManager::StoreSourceUpdateCounter() {
  FReferencedCounters.clear();
  for (TWYVVirtualTableManager* table : FReferencedTableManagers) FReferencedCounters.push_back(table->GetUpdateCounter());
}

int64_t TWYVQueryManager::SourceUpdateCounter() {
  uint64_t figure = 0;
  uint64_t place = 0;
  // Adding the place makes the order count: counters {3, 4} feed 4 and 6 into the mix, {4, 3} feed
  // 5 and 5. The figure is fit only for testing equality, since it does not grow with the
  // counters; with no tables it is 0.
  for (TWYVVirtualTableManager* table : FReferencedTableManagers)
    figure = MixBits64(figure ^ MixBits64(uint64_t(table->GetUpdateCounter()) + ++place));
  return int64_t(figure);
}

// ---- The result table's manager -------------------------------------------------------------------

int64_t TWYVQueryResultTableManager::GetUpdateCounter() {
  // A table detached from its query, as RenewResultTable does for earlier cursors, falls back to
  // its own counter, and so does one still being filled.
  if (FQueryManager == nullptr || FQueryManager->CreatingResult()) return TWYVTableManager::GetUpdateCounter();
  return FQueryManager->SourceUpdateCounter();
}

bool TWYVQueryResultTableManager::CheckForChanges(bool ManualRefresh) {
  if (FQueryManager == nullptr || FQueryManager->CreatingResult()) return false;
  // An automatic check runs the query only for a view; other results wait for a manual refresh.
  if (!ManualRefresh && !FQueryManager->IsViewQuery()) return false;
  std::unique_ptr<TWYVLocalCursor> none;
  bool foundChanges = false;
  FQueryManager->Execute(TWYVQueryExecution{}, none, foundChanges);
  return foundChanges;
}

}  // namespace wyv
