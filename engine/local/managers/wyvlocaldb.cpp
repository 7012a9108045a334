// The local database manager's construction, open and close, guards and
// error raisers (see wyvlocaldb.h); whole-database operations are in
// wyvlocaldbfiles.cpp.
#include "engine/local/managers/wyvlocaldb.h"

#include <exception>
#include <utility>
#include <vector>

#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/catalog/schema/wyvcatalog.h"
#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvdatabase.h"
#include "engine/catalog/schema/wyvdatabasecatalog.h"
#include "engine/catalog/schema/wyvroutine.h"
#include "engine/catalog/schema/wyvview.h"
#include "engine/foundation/wyvallsteps.h"
#include "engine/foundation/managers/wyvenginemgr.h"
#include "engine/foundation/managers/wyvenginesettings.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/files/wyvfilemgr.h"
#include "engine/foundation/files/wyvfilepath.h"
#include "engine/foundation/files/wyvresultfile.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/local/managers/wyvlocalsession.h"
#include "engine/local/storage/cursor/wyvcursor.h"
#include "engine/local/storage/database/wyvdatabasefiles.h"
#include "engine/local/storage/schema/wyvroutinemgr.h"
#include "engine/local/storage/schema/wyvschemaobjectmgrs.h"
#include "engine/local/storage/table/wyvtablemgr.h"
#include "engine/local/storage/schema/wyvviewmgr.h"
#include "engine/local/managers/wyvtablealtersteps.h"
#include "engine/local/managers/wyvlocalobjectfactory.h"
#include "engine/local/exec/query/wyvquerymgr.h"

namespace wyv {

namespace {

constexpr char16_t SDefaultSchemaName[] = u"Default";
constexpr char16_t SInformationSchemaName[] = u"Information";

// Frees the cursors that own a statement value: a procedure's or a
// script's return cursor handed to a caller who never freed it. The value
// owns a statement manager registered in this database's table too, so
// such a cursor goes before the statement managers are freed (each cursor
// leaves the tables as it is freed).
void FreeCursorsOwningStatements(TWYVHandleObjects& Cursors) {
  // Cursors are collected first and deleted in a second pass, since each deletion takes an entry
  // out of the very table that NextObject is walking.
  std::vector<TWYVCursor*> owning;
  int32_t handle = 0;
  TWYVHandleObject* object = nullptr;
  while (Cursors.NextObject(handle, object)) {
    auto* cursor = dynamic_cast<TWYVCursor*>(object);
    // Cursors without a statement value stay in the table and are left to the base class's close.
    if (cursor != nullptr && cursor->StatementValue() != nullptr) owning.push_back(cursor);
  }
  for (TWYVCursor* cursor : owning) delete cursor;
}

}  // namespace

// ---- Construction -------------------------------------------------------------------------

TWYVLocalDatabaseManager::TWYVLocalDatabaseManager(TWYVDatabaseContainer* DatabaseToManage,
                                                   TWYVFileManager* FileManagerToUse,
                                                   TWYVLocalSessionManager* SessionManagerToUse,
                                                   bool CreateSchemaInformation)
    : FSessionManager(SessionManagerToUse),
      FDatabase(DatabaseToManage),
      FCreateSchemaInformation(CreateSchemaInformation),
      FFileManager(FileManagerToUse) {
  // The catalog copies its name and flags from the entry once, here; nothing in this constructor
  // keeps them in step with later changes to the entry.
  FCatalog = std::make_unique<TWYVCatalog>(FDatabase->Config());
  FCatalog->SetParent(FDatabase);
  FCatalog->SetName(FDatabase->GetName());
  FCatalog->SetSystemObject(FDatabase->SystemObject());
  FCatalog->SetTemporary(FDatabase->Temporary());
  // Both callbacks hold a plain pointer to this manager, so the catalog must not outlive it; the
  // destructor frees the catalog itself.
  FCatalog->OnAddTemporaryView = [this](TWYVView* View) { AddTemporaryView(View); };
  FCatalog->OnRemoveTemporaryView = [this](TWYVView*& View) { RemoveTemporaryView(View); };
  // The entry gets a plain pointer while FCatalog keeps ownership. Whoever frees the catalog has
  // to clear this pointer too.
  FDatabase->SetCatalog(FCatalog.get());
  try {
    FFiles = TWYVDatabaseFiles::Create(this, FDatabase, FCatalog.get(), FFileManager);
    // The stamp is set through the catalog manager's save callback, so code that stores the
    // catalog need not call StampCatalogVersion itself.
    FFiles->CatalogManager()->OnSaveConfigObject = [this](TWYVLockableConfigObject*) { StampCatalogVersion(); };
    FTableManagers = std::make_unique<TWYVTableManagers>(this);
    // Base tables get the storage engine's table manager.
    FTableManagers->SetManagerFactory([](TWYVLocalDatabaseServices* Owner, TWYVPrivilegedConfigObject* Object) {
      // The factory chooses by the object's run-time type: a base table gets a TWYVTableManager,
      // anything else the general manager. The view and routine registries follow the same
      // pattern.
      if (auto* table = dynamic_cast<TWYVBaseTable*>(Object))
        return std::unique_ptr<TWYVSchemaObjectManager>(std::make_unique<TWYVTableManager>(Owner, table));
      return std::make_unique<TWYVSchemaObjectManager>(Owner, Object);
    });
    // Tables holding a query's result set get the query layer's manager,
    // whose change check follows the query's sources.
    FTableManagers->SetQueryResultManagerFactory(QueryResultManagerFactory());
    FViewManagers = std::make_unique<TWYVViewManagers>(this);
    // Views forward to their base table's manager; routines prepare their
    // body or open their module.
    FViewManagers->SetManagerFactory([](TWYVLocalDatabaseServices* Owner, TWYVPrivilegedConfigObject* Object) {
      if (auto* view = dynamic_cast<TWYVView*>(Object))
        return std::unique_ptr<TWYVSchemaObjectManager>(std::make_unique<TWYVViewManager>(Owner, view));
      return std::make_unique<TWYVSchemaObjectManager>(Owner, Object);
    });
    FRoutineManagers = std::make_unique<TWYVRoutineManagers>(this);
    FRoutineManagers->SetManagerFactory([](TWYVLocalDatabaseServices* Owner, TWYVPrivilegedConfigObject* Object) {
      if (auto* routine = dynamic_cast<TWYVRoutine*>(Object))
        return std::unique_ptr<TWYVSchemaObjectManager>(std::make_unique<TWYVRoutineManager>(Owner, routine));
      return std::make_unique<TWYVSchemaObjectManager>(Owner, Object);
    });
  } catch (...) {
    // When a constructor raises, the destructor does not run. The members free themselves, but the
    // entry would keep pointing at the freed catalog unless it is cleared here.
    FDatabase->SetCatalog(nullptr);
    throw;
  }
}

TWYVLocalDatabaseManager::~TWYVLocalDatabaseManager() {
  try {
    // Virtual calls made during destruction reach this class's versions, because any derived part
    // is already gone. Overrides of hooks such as DropTemporaryObjects therefore take no part in
    // this close.
    Close(true);
  } catch (...) {
    // Close logged what it could; a destructor never raises.
  }
  // The registries go before the files, since their managers work through this object and
  // GetDatabaseLockManager dereferences FFiles. The catalog goes last, as the files were created
  // with a pointer to it.
  FRoutineManagers.reset();
  FViewManagers.reset();
  FTableManagers.reset();
  FResultFiles.reset();
  FFiles.reset();
  // The pointer is cleared only if it is still this manager's catalog, so one that has been set on
  // the entry since then survives.
  if (FDatabase->Catalog() == FCatalog.get()) FDatabase->SetCatalog(nullptr);
  FCatalog.reset();
}

TWYVDatabaseLockManager* TWYVLocalDatabaseManager::LockManager() const { return FFiles->LockManager(); }

TWYVCatalogManager* TWYVLocalDatabaseManager::CatalogManager() const { return FFiles->CatalogManager(); }

// ---- Open and close -------------------------------------------------------------------------

void TWYVLocalDatabaseManager::Open(TWYVLockType DatabaseLockType) {
  // 1.-2. Folder, lock file and catalog file; a later open only refreshes
  // the catalog.
  if (!FFiles->Opened()) {
    // The files open without a database lock; the lock asked for is taken below by LockDatabase,
    // which needs the lock manager that the files provide.
    FFiles->Open(ltNone);
  } else {
    FFiles->CatalogManager()->Open();
  }
  // 3.-4.
  try {
    LockDatabase(DatabaseLockType);
    // A repeated Open skips this block: it has refreshed the catalog and taken its lock, and now
    // only raises the use count.
    if (!Opened()) {
      try {
        // A read-only catalog file makes the whole entry read-only, so that CheckWritable refuses
        // changes from then on.
        if (!FDatabase->ReadOnly() && FCatalog->ReadOnly()) FDatabase->SetReadOnly(true);
        // The journals were replayed when the files opened; then the file
        // swaps that a crash interrupted are finished or undone.
        if (FUseCount == 0) RecoverTableSwaps();
        // The flag is not reset by a close, so reopening the same manager does not register the
        // tables twice. If CreateInformationSchema raises, the flag stays false and the next Open
        // tries again.
        if (!FInformationSchemaCreated) {
          if (FCreateSchemaInformation) CreateInformationSchema();
          FInformationSchemaCreated = true;
        }
        // The qualified call runs the base class's Open instead of this override. It comes last,
        // so a failure in recovery or in the Information schema happens before the base class has
        // opened.
        TWYVDatabaseManager::Open(DatabaseLockType);
      } catch (...) {
        try {
          // A failing unlock is swallowed so that the caller sees the error that stopped the open.
          UnlockDatabase(DatabaseLockType);
        } catch (...) {
        }
        throw;
      }
    }
  } catch (...) {
    // The count does not yet include this call, so 0 means that no earlier Open needs the files.
    // If the first Open fails, they are closed; if a third fails at a count of 2, they stay open
    // for the other two.
    if (FUseCount == 0) {
      try {
        FFiles->Close();
      } catch (...) {
      }
    }
    throw;
  }
  // 5.
  ++FUseCount;
}

void TWYVLocalDatabaseManager::Close(bool ForceClose) {
  // A Close that is reached again from inside RealClose returns at once, without touching the
  // count.
  if (FClosing) return;
  FClosing = true;
  // The local object clears the flag on every way out, including the early returns and an
  // exception from RealClose.
  struct TClearClosing {
    bool& Flag;
    ~TClearClosing() { Flag = false; }
  } clearClosing{FClosing};
  if (!Opened()) return;
  // After two Opens the count is 2: a first Close(false) lowers it to 1 and returns, a second
  // reaches 0 and closes. Close(true) at 2 lowers it to 1 and still closes, and RealClose then
  // sets it to 0.
  if (FUseCount > 0) --FUseCount;
  // While ResetManagers runs, even a forced close stops here, so the handle tables are not torn
  // down in the middle of the walk.
  if (FResetting || !(ForceClose || FUseCount == 0)) return;
  try {
    RealClose();
  } catch (const std::exception& e) {
    try {
      // A failure to write the log is dropped, so the close error itself is what gets raised.
      // Exceptions not derived from std::exception pass through without being logged.
      FSessionManager->LogError(e, WYV_FC_CLOSE_DATABASE);
    } catch (...) {
    }
    throw;
  }
}

void TWYVLocalDatabaseManager::RealClose() {
  // Each step runs through this object, so a failure in one does not keep the later ones from
  // releasing their resources. The first failure is kept and raised at the end.
  TWYVAllSteps steps;
  // 1.
  if (FDatabase->ObjectState().Contains(osInTransaction)) steps.Run([&] { Rollback(); });
  // 2. The base close and the temporary objects follow whatever the
  // managers did.
  steps.Run([&] { ResetManagers(); });
  // Routines and views close before tables, because a view's manager forwards to the manager of
  // its base table.
  steps.Run([&] { FRoutineManagers->CloseAll(); });
  steps.Run([&] { FViewManagers->CloseAll(); });
  steps.Run([&] { FTableManagers->CloseAll(); });
  steps.Run([&] { FreeCursorsOwningStatements(Cursors()); });
  steps.Run([&] { TWYVDatabaseManager::Close(true); });
  // Temporary tables are deleted under their exclusive lock, so this must come before the files,
  // and the lock manager with them, are closed.
  steps.Run([&] { DropTemporaryObjects(); });
  // 3.-5. The database lock, the catalog file and the lock file (closed,
  // or dropped for a session's private in-memory copy).
  steps.Run([&] { FFiles->Close(); });
  // 6.
  FUseCount = 0;
  // Raising waits until the count is 0, so after a failed close the next Open counts as a first
  // one again.
  if (steps.First()) std::rethrow_exception(steps.First());
}

// ---- Guards and raisers ---------------------------------------------------------------------------

void TWYVLocalDatabaseManager::CheckOpen(std::u16string_view OperationText) {
  if (!Opened()) RaiseNotOpenError(OperationText);
}

void TWYVLocalDatabaseManager::CheckWritable(std::u16string_view OperationText) {
  if (FDatabase->ReadOnly()) RaiseReadOnlyError(OperationText);
}

bool TWYVLocalDatabaseManager::GetDatabaseInTransaction() {
  // The transaction mark is read from the entry's state, the same mark that the two transaction
  // guards below and RealClose test.
  return FDatabase != nullptr && FDatabase->ObjectState().Contains(osInTransaction);
}

void TWYVLocalDatabaseManager::CheckNoTransaction(std::u16string_view OperationText) {
  if (FDatabase->ObjectState().Contains(osInTransaction)) RaiseInTransactionError(OperationText);
}

void TWYVLocalDatabaseManager::CheckTransaction(std::u16string_view OperationText) {
  if (!FDatabase->ObjectState().Contains(osInTransaction)) RaiseNoTransactionError(OperationText);
}

void TWYVLocalDatabaseManager::RaisePathNotFoundError(std::u16string_view Path) {
  // The raisers pass the entry's type name and name first and the path, operation text or reason
  // third, so each message format must expect its values in that order.
  RaiseError(WYV_ERR_DOES_NOT_EXIST, SPathDoesNotExist, {FDatabase->GetTypeName(), FDatabase->GetName(), Path});
}

void TWYVLocalDatabaseManager::RaiseNotOpenError(std::u16string_view OperationText) {
  RaiseError(WYV_ERR_NOT_OPEN, SNotOpenError, {FDatabase->GetTypeName(), FDatabase->GetName(), OperationText});
}

void TWYVLocalDatabaseManager::RaiseReadOnlyError(std::u16string_view OperationText) {
  RaiseError(WYV_ERR_READ_ONLY, SReadOnlyError, {FDatabase->GetTypeName(), FDatabase->GetName(), OperationText});
}

void TWYVLocalDatabaseManager::RaiseTransactionError(std::u16string_view Text) {
  RaiseError(WYV_ERR_TRANSACTION, STransactionError, {Text});
}

void TWYVLocalDatabaseManager::RaiseInTransactionError(std::u16string_view OperationText) {
  // The message is built in two stages: the inner text names the database and the operation, and
  // RaiseTransactionError then wraps it in the general transaction message. An override of that
  // one method thus sees every transaction error raised here.
  RaiseTransactionError(
      FormatPlaceholders(SInTransactionError, {FDatabase->GetTypeName(), FDatabase->GetName(), OperationText}));
  std::terminate();  // an override of RaiseTransactionError must raise
}

void TWYVLocalDatabaseManager::RaiseNoTransactionError(std::u16string_view OperationText) {
  RaiseTransactionError(
      FormatPlaceholders(SNoTransactionError, {FDatabase->GetTypeName(), FDatabase->GetName(), OperationText}));
  std::terminate();  // an override of RaiseTransactionError must raise
}

void TWYVLocalDatabaseManager::RaiseBackupError(std::u16string_view Reason) {
  RaiseError(WYV_ERR_BACKUP, SBackupError, {FDatabase->GetTypeName(), FDatabase->GetName(), Reason});
}

void TWYVLocalDatabaseManager::RaiseRestoreError(std::u16string_view Reason) {
  RaiseError(WYV_ERR_RESTORE, SRestoreError, {FDatabase->GetTypeName(), FDatabase->GetName(), Reason});
}

void TWYVLocalDatabaseManager::RaisePublishError(std::u16string_view Reason) {
  RaiseError(WYV_ERR_PUBLISH, SPublishError, {FDatabase->GetTypeName(), FDatabase->GetName(), Reason});
}

void TWYVLocalDatabaseManager::RaiseUnpublishError(std::u16string_view Reason) {
  RaiseError(WYV_ERR_UNPUBLISH, SUnpublishError, {FDatabase->GetTypeName(), FDatabase->GetName(), Reason});
}

void TWYVLocalDatabaseManager::RaiseSaveUpdatesError(std::u16string_view Reason) {
  RaiseError(WYV_ERR_SAVE_UPDATES, SSaveUpdatesError, {FDatabase->GetTypeName(), FDatabase->GetName(), Reason});
}

void TWYVLocalDatabaseManager::RaiseLoadUpdatesError(std::u16string_view Reason) {
  RaiseError(WYV_ERR_LOAD_UPDATES, SLoadUpdatesError, {FDatabase->GetTypeName(), FDatabase->GetName(), Reason});
}

// ---- Files, locks and managers ---------------------------------------------------------------------

std::u16string TWYVLocalDatabaseManager::GetDatabasePath() {
  const std::u16string& path = FDatabase->Path();
  // A path that starts with the delimiter is returned as it stands. Otherwise, with "data" as the
  // configuration path and "sales" as the entry's path, the result is "data", a delimiter and
  // "sales". An empty path gives the configuration folder itself.
  if (!path.empty() && path.front() == PathDelimiter) return path;
  return IncludeTrailingBackslash(FSessionManager->Settings().ConfigPath()) + path;
}

TWYVFileManager* TWYVLocalDatabaseManager::GetSchemaFileManager(std::u16string_view SchemaName) {
  if (SchemaName.empty() || SameTextCaseInsensitive(SchemaName, SDefaultSchemaName)) return FFileManager;
  if (SameTextCaseInsensitive(SchemaName, SInformationSchemaName)) {
    TWYVConfig* config = FSessionManager->Config();
    TWYVDatabaseContainer* configDatabase = config != nullptr ? config->ConfigDatabase() : nullptr;
    const bool largeFiles = FSessionManager->Settings().LargeFileSupport();
    // With no configuration, or none that has a database entry, the engine's configuration file
    // manager stands in for that of a named database.
    if (configDatabase == nullptr) return &FSessionManager->EngineManager().GetConfigFileManager(true, largeFiles);
    return &FSessionManager->EngineManager().GetFileManagerForDatabase(configDatabase->GetName(),
                                                                       configDatabase->InMemory(), largeFiles);
  }
  return nullptr;
}

TWYVFileManager* TWYVLocalDatabaseManager::GetResultFileManager() {
  // These conditions are tested on every call, so a budget that drops to 0 makes the answer null
  // even after the manager has been made.
  if (FFileManager == nullptr || FFileManager->VirtualOnly() || ResultFilesMemoryBudget() <= 0) return nullptr;
  // The manager is made on first need and then kept, so the temporary tables' folder is read once;
  // a later change of that setting does not move it.
  if (FResultFiles == nullptr)
    FResultFiles = std::make_unique<TWYVResultFileManager>(FFileManager->Environment(), *FFileManager,
                                                           GetDatabaseSettings().TempTablesPath());
  return FResultFiles.get();
}

bool TWYVLocalDatabaseManager::LockDatabase(TWYVLockType DatabaseLockType) {
  // False here means that no lock was asked for, not that locking failed. UnlockDatabase skips
  // ltNone as well, so the two calls can be paired with the same lock type.
  if (DatabaseLockType == ltNone) return false;
  return FFiles->LockManager()->LockObject(FDatabase, DatabaseLockType, -1);
}

void TWYVLocalDatabaseManager::UnlockDatabase(TWYVLockType DatabaseLockType) {
  if (DatabaseLockType == ltNone) return;
  FFiles->LockManager()->UnlockObject(FDatabase, DatabaseLockType);
}

void TWYVLocalDatabaseManager::ResetHandleObject(TWYVHandleObject& Object) {
  // Without an object factory the reset does nothing.
  if (FObjectFactory != nullptr) FObjectFactory->ResetObject(Object);
}

void TWYVLocalDatabaseManager::ResetManagers() {
  if (FResetting) return;
  // Besides stopping a nested reset, this flag makes Close only count down while objects let go of
  // the database.
  FResetting = true;
  struct TClearResetting {
    bool& Flag;
    ~TClearResetting() { Flag = false; }
  } clearResetting{FResetting};
  for (TWYVHandleObjects* table : {&ScriptManagers(), &ProcedureManagers(), &StatementManagers(), &Cursors()}) {
    // Each table's walk starts at handle 0 and goes on from the last handle found. All four tables
    // are visited in the listed order, ending with the cursors.
    int32_t handle = 0;
    TWYVHandleObject* object = nullptr;
    while (table->NextObject(handle, object)) ResetHandleObject(*object);
  }
}

// ---- TWYVLocalDatabaseServices ----------------------------------------------------------------------

const TWYVEngineManagerSettings& TWYVLocalDatabaseManager::GetDatabaseSettings() {
  return FSessionManager->Settings();
}
std::u16string TWYVLocalDatabaseManager::GetDatabaseName() { return FDatabase->GetName(); }
bool TWYVLocalDatabaseManager::GetDatabaseSessionIsolation() { return FDatabase->SessionIsolation(); }
bool TWYVLocalDatabaseManager::GetDatabaseEncryptedCatalog() { return FDatabase->EncryptedCatalog(); }
std::u16string TWYVLocalDatabaseManager::GetSessionProcessName() { return FSessionManager->ProcessName(); }
int32_t TWYVLocalDatabaseManager::GetSessionHandle() { return FSessionManager->Handle(); }
std::u16string TWYVLocalDatabaseManager::GetSessionName() { return FSessionManager->Name(); }
int32_t TWYVLocalDatabaseManager::GetConfigSessionLockSlot() { return FSessionManager->GetConfigSessionLockSlot(); }
TWYVDatabaseLockManager* TWYVLocalDatabaseManager::GetDatabaseLockManager() { return FFiles->LockManager(); }

// The null test lets this be asked while the manager is being built or freed.
// GetDatabaseLockManager has no such test and needs FFiles to exist.
TWYVRedoJournal* TWYVLocalDatabaseManager::GetDatabaseJournal() { return FFiles ? FFiles->Journal() : nullptr; }
TWYVSpillFile* TWYVLocalDatabaseManager::GetDatabaseSpillFile() { return FFiles ? FFiles->SpillFile() : nullptr; }

// Stamps come from the engine manager behind the session, not from a counter of this database, so
// they can be compared across databases.
int64_t TWYVLocalDatabaseManager::GetNextTimeStamp() { return FSessionManager->GetSessionEngineManager()->GetNextTimeStamp(); }
TWYVLocalSessionServices* TWYVLocalDatabaseManager::GetDatabaseSession() { return FSessionManager; }

TWYVStatementSession* TWYVLocalDatabaseManager::GetStatementSession() { return FSessionManager; }

}  // namespace wyv
