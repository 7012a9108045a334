// The query manager's result: what kind of result a query needs, when it
// must be produced again, and the live table or temporary result table it
// lives in (see wyvquerymgr.h).
#include <vector>

#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/catalog/schema/wyvcatalog.h"
#include "engine/catalog/schema/wyvview.h"
#include "engine/foundation/managers/wyvdbmgr.h"
#include "engine/foundation/managers/wyvsessionmgr.h"
#include "engine/local/exec/query/wyvcursorvalue.h"
#include "engine/local/exec/query/wyvquerymgr.h"
#include "engine/local/exec/cursor/wyvlocalcursor.h"
#include "engine/local/storage/schema/wyvschemaobjectmgrs.h"
#include "engine/local/exec/query/wyvquerydatabase.h"
#include "engine/local/storage/schema/wyvviewmgr.h"
#include "engine/local/storage/services/wyvoperationrefusal.h"
#include "engine/local/storage/table/wyvtablemgr.h"
#include "engine/sql/wyvtokentree.h"

namespace wyv {

namespace {

TWYVQueryDatabase& LocalDatabase(TWYVQueryDatabase* Database) {
  if (Database == nullptr) RaiseSessionOperationUnavailable(u"A query over a database that is not local");
  return *Database;
}

// The opened table or view as the manager a result reads (null: neither).
TWYVVirtualTableManager* SourceManager(const TWYVQueryTableSource& Source) {
  if (Source.Table != nullptr) return Source.Table;
  return Source.View;
}

// A live cursor's range counts the positions of its index, whatever its
// filters let through: a query whose rows a condition chooses (its own
// WHERE, or a view's under it) is ranged over a result of its own rows.
bool RangeCountsFilteredRows(TWYVCatalog& Catalog, TWYVExprToken* Query) {
  if (Query->OptionalArgument(QueryArgWhere) != nullptr) return true;
  // Conditions of WHERE already moved to the table they test.
  for (const TWYVExprToken* table : ClauseItems(Query->OptionalArgument(QueryArgFrom)))
    if (table != nullptr && table->OptionalArgument(TableRefArgConditions) != nullptr) return true;
  return dynamic_cast<TWYVView*>(Catalog.FindQueryTable(Query, /*FollowViews=*/false)) != nullptr;
}

}  // namespace

TWYVSchemaObjectManagerFactory QueryResultManagerFactory() {
  return [](TWYVLocalDatabaseServices* Owner, TWYVPrivilegedConfigObject* Object) {
    if (auto* table = dynamic_cast<TWYVBaseTable*>(Object))
      return std::unique_ptr<TWYVSchemaObjectManager>(std::make_unique<TWYVQueryResultTableManager>(Owner, table));
    return std::make_unique<TWYVSchemaObjectManager>(Owner, Object);
  };
}

bool TWYVQueryManager::PrepareResult(bool GenerateCursor) {
  FContinuingResult = false;
  if (FResultTableManager != nullptr) {
    if (FRangedResult) EvaluateRange();
    FExecutionPlanCopied = true;
    // Rows taken straight into another query's result are made on every
    // run; this query's own table never holds any.
    if (FMergeTarget != nullptr) {
      FResultCreated = false;
      return true;
    }
    if (FAlwaysExecute || (FAlwaysExecuteOnce && FExecutionCount == 0) || (GenerateCursor && FAlwaysExecuteCursor)) {
      if (FLiveResult) {
        SourcesChanged();
      } else {
        RenewResultTable(GenerateCursor);
        FResultCreated = false;
      }
      return true;
    }
    if (FLiveResult) return SourcesChanged();
    // A result never completed (stopped by progress or by an error) is
    // produced again whoever asks, its partial rows emptied first.
    if (!FResultCreated || SourcesChanged()) {
      RenewResultTable(GenerateCursor);
      FResultCreated = false;
      return true;
    }
    if (FGroupedResult || FOrderedResult || FDistinctResult || FMergedResult || FSingleRowResult || FNoTableResult)
      return false;
    if (FLastMaxRows == -1 || (FEndRange != -1 && FLastMaxRows >= FEndRange)) return false;
    FContinuingResult = true;
    FExecutionPlanCopied = false;
    return true;
  }

  TWYVCatalog* catalog = Catalog();
  if (catalog == nullptr) RaiseSessionOperationUnavailable(u"A query outside a database");
  TWYVExprToken* query = FTokens;
  FRangedResult = catalog->ReturnsRangedResult(query);
  FLiveResult = FWantLiveResult && FNamedResultTable == nullptr && catalog->ReturnsLiveResult(query, FLiveIndex) &&
                !(FRangedResult && RangeCountsFilteredRows(*catalog, query));
  FLiveOrderedResult = catalog->ReturnsOrderedResult(query);
  FParamsResult = catalog->ReturnsParamsResult(query);
  if (FLiveResult) {
    FSingleRowResult = false;
  } else {
    FNoTableResult = catalog->ReturnsNoTableResult(query);
    FSingleRowResult = catalog->ReturnsSingleRowResult(query);
    if (FNoTableResult) {
      FFunctionResult = FDistinctResult = FGroupedResult = FOrderedResult = false;
    } else if (FSingleRowResult) {
      FFunctionResult = catalog->ReturnsFunctionResult(query);
      FDistinctResult = FGroupedResult = FOrderedResult = false;
    } else {
      FFunctionResult = false;
      FDistinctResult = catalog->ReturnsDistinctResult(query);
      FGroupedResult = catalog->ReturnsGroupedResult(query);
      FOrderedResult = catalog->ReturnsOrderedResult(query);
    }
    FMergedResult = catalog->ReturnsMergedResult(query);
    FMergedInputResult = catalog->ReturnsMergedInputResult(query);
  }
  if (FRangedResult) EvaluateRange();
  try {
    if (FLiveResult)
      OpenLiveTableManager();
    else
      CreateResultTable();
  } catch (...) {
    FreeResult();
    throw;
  }
  return true;
}

void TWYVQueryManager::OpenLiveTableManager() {
  TWYVExprToken* from = FTokens->OptionalArgument(QueryArgFrom);
  TWYVExprToken* first = from != nullptr ? from->OptionalArgument(0) : nullptr;
  if (first == nullptr) RaiseSessionOperationUnavailable(u"A live result without a table");
  if (FResultDatabaseManager == nullptr) {
    if (!first->DatabaseName().empty()) {
      TWYVSessionManager* session = Session();
      if (session == nullptr) RaiseSessionOperationUnavailable(u"A database of another name");
      FResultDatabaseManager = session->OpenDatabase(first->DatabaseName(), ltShared);
    } else {
      TWYVDatabaseManager* current = FContext->CurrentDatabaseManager();
      if (current == nullptr) RaiseSessionOperationUnavailable(u"A query outside a database");
      current->Open(ltShared);
      FResultDatabaseManager = current;
    }
  }
  FResultDatabase = &LocalDatabase(QueryDatabaseOf(FResultDatabaseManager));
  FResultTableManager = SourceManager(FResultDatabase->OpenQueryTableManager(first->SourceName(), first->Name(), false));
  if (FResultTableManager == nullptr) RaiseSessionOperationUnavailable(u"A live result on this kind of object");
}

void TWYVQueryManager::CreateResultTable() {
  if (FResultDatabaseManager == nullptr) {
    TWYVDatabaseManager* current = FContext->CurrentDatabaseManager();
    if (current == nullptr) RaiseSessionOperationUnavailable(u"A query outside a database");
    current->Open(ltShared);
    FResultDatabaseManager = current;
  }
  TWYVQueryDatabase& database = LocalDatabase(QueryDatabaseOf(FResultDatabaseManager));
  FResultDatabase = &database;
  // A source table that is enciphered makes the result enciphered too.
  for (TWYVExprToken* table : ClauseItems(FTokens->OptionalArgument(QueryArgFrom))) {
    auto* reference = table != nullptr ? TWYVCursorValue::Of(table->Value()) : nullptr;
    if (reference != nullptr && reference->Cursor() != nullptr && reference->Cursor()->TableManager().GetEncrypted())
      FEncryptedResult = true;
  }
  if (FNamedResultTable != nullptr) {
    FResultTable = FNamedResultTable;
    FTemporaryResultTable = false;
  } else {
    TWYVBaseTable* table = database.BeginCreateTemporaryTable(u"", /*SessionScope=*/false);
    try {
      table->SetMaxRowBufferSize(ResultRowBufferSize);
      table->SetMaxIndexBufferSize(ResultIndexBufferSize);
      table->SetMaxBlobBufferSize(ResultBlobBufferSize);
      table->SetResultSet(true);
      if (FEncryptedResult) table->SetEncrypted(true);
      Catalog()->BuildResultTable(FTokens, table, /*IncludePrimaryKey=*/true, /*IncludeColumnOrigins=*/false,
                                  /*RowIdOrderIndex=*/false);
      ResultTableCreated(*table);
      database.EndCreateTemporaryTable(table);
    } catch (...) {
      try {
        database.CancelCreateTemporaryTable(table);
      } catch (...) {
        // The creation's own failure is the one reported.
      }
      throw;
    }
    FResultTable = table;
    FTemporaryResultTable = true;
  }
  FResultTableManager =
      SourceManager(database.OpenQueryTableManager(u"", FResultTable->GetName(), /*OpenExclusive=*/true));
  if (FResultTableManager == nullptr) RaiseSessionOperationUnavailable(u"A result table of this kind");
  if (auto* result = dynamic_cast<TWYVQueryResultTableManager*>(FResultTableManager);
      result != nullptr && FTemporaryResultTable)
    result->SetQueryManager(this);
  FResultIndex = 0;
}

void TWYVQueryManager::RenewResultTable(bool GenerateCursor) {
  RemoveEarlierResultTables();
  auto* table = dynamic_cast<TWYVTableManager*>(FResultTableManager);
  // Besides this manager's own open, every cursor on the result holds one.
  const bool read = table != nullptr && table->UseCount() > 1;
  if (!GenerateCursor || !read || !FTemporaryResultTable || FLiveResult || FTokens->UpperToken() != nullptr ||
      IsViewQuery()) {
    EmptyResultTable();
    return;
  }
  // The cursors of earlier runs keep the table as it is, a plain table now
  // that no longer follows this query; this run fills a table of its own.
  if (auto* result = dynamic_cast<TWYVQueryResultTableManager*>(FResultTableManager)) result->SetQueryManager(nullptr);
  FEarlierResultTables.push_back(TEarlierResultTable{FResultTable, FResultTableManager});
  FResultTableManager = nullptr;
  FResultTable = nullptr;
  FTemporaryResultTable = false;
  FResultIndex = -1;
  try {
    table->Close(/*ForceClose=*/false, /*CloseReferenced=*/true, /*UnlockAfterClose=*/true);
  } catch (...) {
    // The earlier cursors still hold the table open; the new run goes on.
  }
  try {
    CreateResultTable();
  } catch (...) {
    FreeResult();
    throw;
  }
}

void TWYVQueryManager::RemoveEarlierResultTables() noexcept {
  if (FEarlierResultTables.empty()) return;
  TWYVQueryDatabase* database = FResultDatabase;
  std::erase_if(FEarlierResultTables, [&](TEarlierResultTable& Earlier) {
    // A table a cursor still reads stays, at the latest until the
    // database closes and drops its temporary tables.
    if (database == nullptr || (Earlier.Manager->Opened() && Earlier.Manager->UseCount() > 0)) return false;
    try {
      database->RemoveTemporaryTable(Earlier.Table);
    } catch (...) {
      return false;
    }
    return true;
  });
}

void TWYVQueryManager::EmptyResultTable() {
  if (auto* table = dynamic_cast<TWYVTableManager*>(FResultTableManager); table != nullptr && !FLiveResult)
    table->Empty(/*IgnoreConstraints=*/true);
}

void TWYVQueryManager::CloseResult() {
  if (FResultTableManager == nullptr) return;
  FResultTableManager->Close(/*ForceClose=*/false, /*CloseReferenced=*/true, /*UnlockAfterClose=*/true);
}

void TWYVQueryManager::FreeResult() noexcept {
  // The parked cursor holds an open of the result table.
  DestroyParkedCursor();
  TWYVQueryDatabase* database = FResultDatabase;
  RemoveEarlierResultTables();
  FEarlierResultTables.clear();
  if (FResultTableManager != nullptr) {
    if (auto* result = dynamic_cast<TWYVQueryResultTableManager*>(FResultTableManager))
      if (result->QueryManager() == this) result->SetQueryManager(nullptr);
    try {
      FResultTableManager->Close(/*ForceClose=*/false, /*CloseReferenced=*/true, /*UnlockAfterClose=*/true);
    } catch (...) {
      // The table closes regardless; nothing may escape the manager's end.
    }
    if (FTemporaryResultTable && FResultTable != nullptr && database != nullptr) {
      try {
        database->RemoveTemporaryTable(FResultTable);
      } catch (...) {
        // A table that cannot be removed now goes with the database's close.
      }
    }
  }
  FResultTableManager = nullptr;
  FResultTable = nullptr;
  FTemporaryResultTable = false;
  if (FResultDatabaseManager != nullptr) {
    TWYVDatabaseManager* manager = FResultDatabaseManager;
    FResultDatabaseManager = nullptr;
    FResultDatabase = nullptr;
    try {
      manager->Close(/*ForceClose=*/false);
    } catch (...) {
      // A failing close was logged by the database.
    }
  }
}

}  // namespace wyv
