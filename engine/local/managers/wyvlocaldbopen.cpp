// TWYVLocalDatabaseManager: opening tables, views and routines, handing out
// cursors, and preparing statements, procedures and scripts.
#include <memory>
#include <string>

#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/catalog/schema/wyvcatalog.h"
#include "engine/catalog/config/wyvdatabase.h"
#include "engine/catalog/schema/wyvroutine.h"
#include "engine/catalog/schema/wyvschema.h"
#include "engine/catalog/schema/wyvview.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/managers/wyvprocmgr.h"
#include "engine/foundation/managers/wyvscriptmgr.h"
#include "engine/foundation/managers/wyvstmtmgr.h"
#include "engine/foundation/managers/wyvstoremgr.h"
#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvuser.h"
#include "engine/local/managers/wyvlocaldb.h"
#include "engine/local/managers/wyvlocalobjectfactory.h"
#include "engine/local/managers/wyvlocalsession.h"
#include "engine/local/storage/database/wyvcatalogmgr.h"
#include "engine/local/storage/cursor/wyvcursor.h"
#include "engine/local/storage/schema/wyvschemaobjectmgrs.h"
#include "engine/local/storage/schema/wyvviewmgr.h"
#include "engine/local/storage/schema/wyvvirtualtablemgr.h"
#include "engine/local/storage/table/wyvtablemgr.h"

namespace wyv {

namespace {

// Turns names into open managers, cursors and prepared statements, and copies rows between a table
// and a file in a store. A table or view name is resolved inside a catalog read, opened through
// its registry, normally with a shared or exclusive lock, checked for changes, and then wrapped in
// a cursor or handed to the query side as it is. Cursors, statements, procedures and scripts come
// from the object factory, and a null factory is reported as an exception. A failed change check
// or cursor creation tries to close the manager again before the exception goes on.
inline constexpr int32_t WYV_FC_OPEN_TABLE = 123;
inline constexpr int32_t WYV_FC_PREPARE_STATEMENT = 250;
inline constexpr int32_t WYV_FC_PREPARE_PROCEDURE = 260;
inline constexpr int32_t WYV_FC_PREPARE_SCRIPT = 360;


// Runs Work inside the catalog's read bracket, ended also on failure.
template <typename F>
auto InCatalogRead(TWYVCatalogManager& Catalog, F&& Work) -> decltype(Work()) {
  // BeginRead stands outside the try, so a bracket that never opened is not ended.
  Catalog.BeginRead();
  try {
    // The result is kept until after EndRead, so Work has to return a value; a lambda that returns
    // void does not compile here.
    auto result = Work();
    Catalog.EndRead();
    return result;
  } catch (...) {
    Catalog.EndRead();
    throw;
  }
}

// The change check of an opened table or view: ltRead released whatever
// happened; a failed check closes the manager again.
void CheckOpenedForChanges(TWYVSchemaObjectManager* Manager) {
  auto* table = dynamic_cast<TWYVVirtualTableManager*>(Manager);
  if (table == nullptr) return;
  try {
    try {
      table->CheckForChanges(/*ManualRefresh=*/true);
    } catch (...) {
      table->UnlockObject(ltRead);
      throw;
    }
    // This stands outside the inner try, so a failure here does not lead to a second unlock but
    // goes straight to the handler that closes the manager.
    table->UnlockObject(ltRead);
  } catch (...) {
    try {
      // UnlockAfterClose is asked for so that the lock taken at the opening does not outlive the
      // failed open.
      table->Close(/*ForceClose=*/false, /*CloseReferenced=*/true, /*UnlockAfterClose=*/true);
    } catch (...) {
      // The check's own failure is the one reported.
    }
    throw;
  }
}

// The factory's cursor over an opened manager; when the factory fails, the
// manager is closed again (the cursor would have closed it when freed).
TWYVCursor* CursorOn(TWYVLocalObjectFactory& Factory, TWYVLocalDatabaseManager& Database,
                     TWYVSchemaObjectManager& Manager, std::u16string_view TableName, bool OpenReadOnly, bool Indexed,
                     bool OpenExclusive) {
  try {
    return Factory.OpenCursor(Database, Manager, TableName, OpenReadOnly, Indexed, OpenExclusive);
  } catch (...) {
    if (auto* table = dynamic_cast<TWYVVirtualTableManager*>(&Manager)) {
      try {
        table->Close(/*ForceClose=*/false, /*CloseReferenced=*/true, /*UnlockAfterClose=*/true);
      } catch (...) {
        // The factory's own failure is the one reported.
      }
    }
    throw;
  }
}

// Marked as never returning, so callers can go on to use the pointer they have just tested without
// an else. What begins the sentence and has to be a plural: Local cursors gives the message "Local
// cursors are not part of this program".
[[noreturn]] void RaiseNoFactory(std::u16string_view What) {
  throw EWYVGeneralException(std::u16string(What) + u" are not part of this program");
}

}  // namespace

// An empty name gives the default schema without a lookup. Any other name is searched for as the
// effective user, and a failed search is asked to raise instead of returning null.
TWYVSchema* TWYVLocalDatabaseManager::GetSchema(std::u16string_view SchemaName) {
  if (SchemaName.empty()) return FCatalog->DefaultSchema();
  return static_cast<TWYVSchema*>(
      FCatalog->Schemas()->FindByName(SchemaName, FSessionManager->GetEffectiveUser(), /*RaiseException=*/true));
}

TWYVSchemaObjectManager* TWYVLocalDatabaseManager::OpenTableManager(std::u16string_view SchemaName,
                                                                    std::u16string_view TableName,
                                                                    bool OpenExclusive) {
  // At most one of the two pointers is set, so the view can be returned untested: it is null when
  // the object was neither a table nor a view.
  const TWYVQueryTableSource source = OpenQueryTableManager(SchemaName, TableName, OpenExclusive);
  if (source.Table != nullptr) return source.Table;
  return source.View;
}

// Looks the name up once and tells a table from a view by the object's type. For another kind of
// object both pointers stay null, and the callers turn that into an exception.
TWYVQueryTableSource TWYVLocalDatabaseManager::OpenQueryTableManager(std::u16string_view SchemaName,
                                                                     std::u16string_view TableName,
                                                                     bool OpenExclusive) {
  // The registries' factories (wyvlocaldb.cpp) make a TWYVTableManager for
  // every table and a TWYVViewManager for every view.
  return InCatalogRead(*CatalogManager(), [&]() -> TWYVQueryTableSource {
    TWYVSchema* schema = GetSchema(SchemaName);
    TWYVVirtualTable* object = FCatalog->FindVirtualTable(schema, TableName, FSessionManager->GetEffectiveUser(),
                                                          /*RaiseException=*/true, /*IncludeTemporary=*/true);
    const TWYVLockType lockType = OpenExclusive ? ltExclusive : ltShared;
    if (auto* table = dynamic_cast<TWYVBaseTable*>(object)) {
      // This goes one way only: a table of a read-only database becomes read-only before its
      // manager is opened, and the mark is not taken back here.
      if (!table->ReadOnly() && FDatabase->ReadOnly()) table->SetReadOnly(true);
      TWYVSchemaObjectManager* manager = nullptr;
      if (table->Maintenance()) {
        // A private work copy: no other session knows it, so no lock.
        manager = FTableManagers->Get(table);
        manager->Open(true);
      } else {
        manager = FTableManagers->Open(table, lockType);
      }
      // Runs for a work copy as well as for a locked table. When it throws, it has already tried
      // to close the manager, so there is nothing to undo here.
      CheckOpenedForChanges(manager);
      return TWYVQueryTableSource{static_cast<TWYVTableManager*>(manager), nullptr};
    }
    if (auto* view = dynamic_cast<TWYVView*>(object)) {
      TWYVSchemaObjectManager* manager = FViewManagers->Open(view, lockType);
      if (!view->Temporary()) CheckOpenedForChanges(manager);
      return TWYVQueryTableSource{nullptr, static_cast<TWYVViewManager*>(manager)};
    }
    return TWYVQueryTableSource{};
  });
}

// The cursor comes back as a bare pointer that the caller has to free, and freeing it closes the
// manager beneath it. The factory is tested before the manager is opened, because an exception
// raised between the two would leave the manager open.
TWYVCursor* TWYVLocalDatabaseManager::DoOpenTable(std::u16string_view SchemaName, std::u16string_view TableName,
                                                  bool OpenReadOnly, bool OpenExclusive, bool Indexed) {
  return Logged(FSessionManager, WYV_FC_OPEN_TABLE, [&]() -> TWYVCursor* {
    CheckOpen(u"OPEN TABLE " + std::u16string(TableName));
    if (FObjectFactory == nullptr) RaiseNoFactory(u"Local cursors");
    TWYVSchemaObjectManager* manager = OpenTableManager(SchemaName, TableName, OpenExclusive);
    if (manager == nullptr) RaiseNoFactory(u"Cursors on this kind of object");
    // The order changes here: CursorOn takes Indexed before OpenExclusive, and since both are bool
    // a mix-up would compile unnoticed.
    return CursorOn(*FObjectFactory, *this, *manager, TableName, OpenReadOnly, Indexed, OpenExclusive);
  });
}

TWYVCursor* TWYVLocalDatabaseManager::OpenTable(std::u16string_view SchemaName, std::u16string_view TableName,
                                                bool OpenReadOnly, bool OpenExclusive) {
  return DoOpenTable(SchemaName, TableName, OpenReadOnly, OpenExclusive, /*Indexed=*/true);
}

TWYVSessionManager* TWYVLocalDatabaseManager::QuerySessionManager() { return FSessionManager; }

// Needs no object factory, because the manager itself is handed over and no cursor is made. It
// arrives open, and no cursor will close it, so that is left to the receiver.
TWYVQueryTableSource TWYVLocalDatabaseManager::OpenQuerySource(std::u16string_view SchemaName,
                                                               std::u16string_view TableName) {
  return Logged(FSessionManager, WYV_FC_OPEN_TABLE, [&]() -> TWYVQueryTableSource {
    CheckOpen(u"OPEN TABLE " + std::u16string(TableName));
    TWYVQueryTableSource source = OpenQueryTableManager(SchemaName, TableName, /*OpenExclusive=*/false);
    if (source.Table == nullptr && source.View == nullptr) RaiseNoFactory(u"Cursors on this kind of object");
    return source;
  });
}

TWYVSchemaObjectManager* TWYVLocalDatabaseManager::OpenRoutine(std::u16string_view SchemaName,
                                                               std::u16string_view RoutineName) {
  return InCatalogRead(*CatalogManager(), [&]() -> TWYVSchemaObjectManager* {
    // The two lookups go by different users: GetSchema searches as the effective user, the routine
    // search below as the current user.
    TWYVSchema* schema = GetSchema(SchemaName);
    // Only a routine the current user may see opens (a caller without a
    // grant on it finds none); one that runs as System sees them all.
    auto* routine = schema->Routines()->FindByName(RoutineName, FSessionManager->GetCurrentUser(),
                                                   /*RaiseException=*/true);
    return FRoutineManagers->Open(routine, ltShared);
  });
}

TWYVStatementManager* TWYVLocalDatabaseManager::PrepareStatement(std::u16string_view StatementToPrepare) {
  return PrepareStatement(StatementToPrepare, 0, 0);
}

TWYVStatementManager* TWYVLocalDatabaseManager::PrepareStatement(std::u16string_view StatementToPrepare,
                                                                 int32_t StartLine, int32_t StartColumn) {
  return Logged(FSessionManager, WYV_FC_PREPARE_STATEMENT, [&] {
    CheckOpen(u"PREPARE STATEMENT " + std::u16string(StatementToPrepare));
    if (FObjectFactory == nullptr) RaiseNoFactory(u"Local statements");
    // The unique_ptr frees a half-prepared statement when PrepareStatement throws. Only after
    // success does release make the caller the owner.
    std::unique_ptr<TWYVStatementManager> statement = FObjectFactory->CreateStatement(*this);
    FObjectFactory->PrepareStatement(*statement, StatementToPrepare, StartLine, StartColumn);
    return statement.release();
  });
}

TWYVProcedureManager* TWYVLocalDatabaseManager::PrepareProcedure(std::u16string_view ProcedureToPrepare) {
  return Logged(FSessionManager, WYV_FC_PREPARE_PROCEDURE, [&] {
    CheckOpen(u"PREPARE PROCEDURE " + std::u16string(ProcedureToPrepare));
    if (FObjectFactory == nullptr) RaiseNoFactory(u"Local procedures");
    // Creating and preparing are two calls, and ownership passes to the caller only after the
    // second, as in PrepareStatement.
    std::unique_ptr<TWYVProcedureManager> procedure = FObjectFactory->CreateProcedure(*this);
    FObjectFactory->PrepareProcedure(*procedure, ProcedureToPrepare);
    return procedure.release();
  });
}

TWYVScriptManager* TWYVLocalDatabaseManager::PrepareScript(std::u16string_view ScriptToPrepare) {
  return Logged(FSessionManager, WYV_FC_PREPARE_SCRIPT, [&] {
    CheckOpen(u"PREPARE SCRIPT " + std::u16string(ScriptToPrepare));
    if (FObjectFactory == nullptr) RaiseNoFactory(u"Local scripts");
    std::unique_ptr<TWYVScriptManager> script = FObjectFactory->CreateScript(*this);
    FObjectFactory->PrepareScript(*script, ScriptToPrepare);
    return script.release();
  });
}

namespace {

// Closes the store whatever happens to the work between.
struct StoreCloser {
  // Borrowed, not owned: the store is closed here but not deleted.
  TWYVStoreManager* Store;
  // A destructor is noexcept by default, so an exception leaving it would end the program. The
  // catch therefore matters even when no other exception is on its way up.
  ~StoreCloser() {
    try {
      Store->Close(false);
    } catch (...) {
      // Closing a store that has nothing pending does not fail; a failure
      // here must not hide the operation's own result.
    }
  }
};

}  // namespace

// Reads a file from a local store into a table and returns false when ImportRows stops without an
// exception. The cursor lives inside the try block, so after a failure it is freed before the
// handler cancels the read, and in either case before closer closes the store.
bool TWYVLocalDatabaseManager::ImportTable(std::u16string_view SchemaName, std::u16string_view TableName,
                                           std::u16string_view ImportFile, std::u16string_view StoreName,
                                           const TWYVImportExportOptions& Options) {
  TWYVStoreManager* store = FSessionManager->OpenStore(StoreName, ltShared, /*LocalOnly=*/true);
  StoreCloser closer{store};
  // Begun outside the try: if this throws, there is no read to cancel and only closer has work to
  // do.
  const int64_t fileSize = store->BeginReadFile(ImportFile);
  bool fileOpen = true;
  try {
    CheckOpen(u"IMPORT TABLE " + std::u16string(TableName));
    if (FObjectFactory == nullptr) RaiseNoFactory(u"Local cursors");
    TWYVSchemaObjectManager* manager = OpenTableManager(SchemaName, TableName, /*OpenExclusive=*/false);
    auto* table = dynamic_cast<TWYVVirtualTableManager*>(manager);
    if (table == nullptr) RaiseNoFactory(u"Cursors on this kind of object");
    std::unique_ptr<TWYVCursor> cursor(CursorOn(*FObjectFactory, *this, *manager, TableName, /*OpenReadOnly=*/false,
                                                /*Indexed=*/false, /*OpenExclusive=*/false));
    TWYVVirtualTable& object = *table->VirtualTable();
    table->CheckReadOnly(u"IMPORT TABLE " + std::u16string(TableName));
    // The system object check is skipped only when the effective user is the configuration's
    // system user.
    if (FSessionManager->GetEffectiveUser() != FSessionManager->Config()->SystemUser()) object.CheckSystemObject();
    // Report 0 goes out before the first row, 1 after an exception from ImportRows or an import
    // that came back undone, and 2 once the read has been ended. The checks stand above it, so a
    // refused import sends no report.
    FSessionManager->ReportImport(0, &object);
    bool done = false;
    try {
      done = FObjectFactory->ImportRows(*cursor, *store, ImportFile, fileSize, Options);
    } catch (...) {
      FSessionManager->ReportImport(1, &object);
      throw;
    }
    // Cleared before the file is ended or cancelled, so a failure in EndReadFile or CancelReadFile
    // does not make the handler cancel once more.
    fileOpen = false;
    if (done) {
      store->EndReadFile();
      FSessionManager->ReportImport(2, &object);
    } else {
      store->CancelReadFile();
      FSessionManager->ReportImport(1, &object);
    }
    return done;
  } catch (...) {
    if (fileOpen) {
      try {
        store->CancelReadFile();
      } catch (...) {
        // The import's own failure is the one reported.
      }
    }
    throw;
  }
}

// Takes the steps in the same order as ImportTable, with the file as the target. The cursor is
// opened read-only and indexed, and there is no file size to pass on.
bool TWYVLocalDatabaseManager::ExportTable(std::u16string_view SchemaName, std::u16string_view TableName,
                                           std::u16string_view ExportFile, std::u16string_view StoreName,
                                           const TWYVImportExportOptions& Options) {
  TWYVStoreManager* store = FSessionManager->OpenStore(StoreName, ltShared, /*LocalOnly=*/true);
  StoreCloser closer{store};
  store->BeginWriteFile(ExportFile);
  bool fileOpen = true;
  try {
    CheckOpen(u"OPEN TABLE " + std::u16string(TableName));
    if (FObjectFactory == nullptr) RaiseNoFactory(u"Local cursors");
    TWYVSchemaObjectManager* manager = OpenTableManager(SchemaName, TableName, /*OpenExclusive=*/false);
    auto* table = dynamic_cast<TWYVVirtualTableManager*>(manager);
    if (table == nullptr) RaiseNoFactory(u"Cursors on this kind of object");
    std::unique_ptr<TWYVCursor> cursor(CursorOn(*FObjectFactory, *this, *manager, TableName, /*OpenReadOnly=*/true,
                                                /*Indexed=*/true, /*OpenExclusive=*/false));
    TWYVConfigObject* object = table->VirtualTable();
    FSessionManager->ReportExport(0, object);
    bool done = false;
    try {
      done = FObjectFactory->ExportRows(*cursor, *store, ExportFile, Options);
    } catch (...) {
      FSessionManager->ReportExport(1, object);
      throw;
    }
    fileOpen = false;
    // A false result is not an exception: the file is given up through CancelWriteFile, report 1
    // is sent and the caller gets false. With true, EndWriteFile has to succeed before report 2 is
    // sent.
    if (done) {
      store->EndWriteFile();
      FSessionManager->ReportExport(2, object);
    } else {
      store->CancelWriteFile();
      FSessionManager->ReportExport(1, object);
    }
    return done;
  } catch (...) {
    if (fileOpen) {
      try {
        store->CancelWriteFile();
      } catch (...) {
        // The export's own failure is the one reported.
      }
    }
    throw;
  }
}

}  // namespace wyv
