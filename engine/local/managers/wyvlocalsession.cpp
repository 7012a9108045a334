// The local session's lifecycle: construction, the first-open
// initialisation, opening and closing the configuration, and the registries
// of database and store managers (see wyvlocalsession.h).
#include "engine/local/managers/wyvlocalsession.h"

#include <utility>

#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvdatabase.h"
#include "engine/catalog/config/wyvlog.h"
#include "engine/catalog/config/wyvstore.h"
#include "engine/foundation/wyvallsteps.h"
#include "engine/foundation/streams/wyvcompressmgr.h"
#include "engine/foundation/values/wyvdatetime.h"
#include "engine/foundation/managers/wyvdbmgr.h"
#include "engine/foundation/managers/wyvenginemgr.h"
#include "engine/foundation/wyvenv.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/files/wyvfilepath.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/managers/wyvstoremgr.h"
#include "engine/local/exec/eval/wyvlocalexprevaluator.h"
#include "engine/local/exec/eval/wyvlocalrowexpressions.h"
#include "engine/local/managers/wyvcachedupdates.h"
#include "engine/local/exec/eval/wyvlocalroutineevaluator.h"
#include "engine/local/exec/eval/wyvlocaltriggerevaluator.h"
#include "engine/local/managers/wyvconfigbrackets.h"
#include "engine/local/managers/wyvconfigtexts.h"
#include "engine/local/exec/query/wyvqueryvalues.h"
#include "engine/local/exec/query/wyvviewquerymgr.h"
#include "engine/local/managers/wyvlocaldb.h"
#include "engine/local/managers/wyvlocalobjects.h"
#include "engine/local/managers/statements/wyvroutinevalues.h"
#include "engine/sql/wyvexprbuilder.h"
#include "engine/sql/wyvexprparser.h"
#include "engine/sql/wyvexprvalidater.h"

namespace wyv {

// Runs the life of one local session and keeps one manager for each database and store it uses.
// Open calls InitializeSession, which builds the configuration, lock and log managers, then the
// base class's Open and OpenConfiguration. Close runs Logout, CloseConfiguration, the base class's
// Close and FinalizeSession. Database and store managers are found in two steps, from an object's
// ID to a handle and from the handle to the manager. The evaluator with its helpers, the
// compression manager and the cached updates manager are made when first asked for. Closing goes
// on after a failed step and raises the first error at the end.
TWYVLocalSessionManager::TWYVLocalSessionManager(TWYVEngineManager& EngineManagerToUse, bool CreateConfigInformation,
                                                 bool AcquireLock)
    : TWYVEngineSessionManager(EngineManagerToUse, AcquireLock),
      FSettings(std::make_unique<TWYVLocalSessionEngineManagerSettings>(&EngineManagerToUse, this)),
      FCreateConfigInformation(CreateConfigInformation) {
  FSettings->Assign(&EngineManagerToUse.Settings());
}

TWYVLocalSessionManager::~TWYVLocalSessionManager() {
  try {
    // Inside a destructor this call runs this class's Close even if a derived class overrides it,
    // because the derived part is already gone.
    Close();
  } catch (...) {
    // Close has logged what it could; a destructor never raises.
  }
}

// ---- Initialisation --------------------------------------------------------------------

void TWYVLocalSessionManager::CheckConfigurationPath() {
  // A configuration held in memory needs no path. InitializeSession calls this before its try
  // block, so a missing path raises while there is nothing to undo.
  if (!FSettings->ConfigMemory() && FSettings->ConfigPath().empty()) RaiseConfigurationError(SConfigPathEmpty);
}

std::unique_ptr<TWYVConfigLockManager> TWYVLocalSessionManager::CreateLockManager() {
  // Needs FConfig and FConfigFileManager, so InitializeSession sets both before it calls this.
  return std::make_unique<TWYVConfigLockManager>(FConfig.get(), this, FConfigFileManager);
}

void TWYVLocalSessionManager::InitializeSession() {
  // A session that is set up stays as it is. FinalizeSession clears the flag, so the next Open
  // builds the parts afresh.
  if (FInitialized) return;
  // 1.
  CheckConfigurationPath();
  try {
    const TWYVLocalSessionEngineManagerSettings& s = *FSettings;
    // 2. The evaluator runs jobs and the triggers of the session's tables;
    // it is made at its first use (Evaluator), from these settings.
    FEvaluatorCharacterSet = s.CharacterSet();
    FEvaluatorStandardNullBehavior = s.StandardNullBehavior();
    // The compression manager is made at its first use (CompressionManager).
    FParser = std::make_unique<TWYVExprParser>();
    // The validater and builder compile and write back the catalog's and
    // the query layer's SQL (queries, views, computed columns, plans).
    FValidater = std::make_unique<TWYVExprValidater>(s.StandardNullBehavior());
    FBuilder = std::make_unique<TWYVExprBuilder>();
    // 3.
    FConfig = std::make_unique<TWYVConfig>();
    FConfig->SetName(s.ConfigName());
    FConfig->SetCharacterSet(s.CharacterSet());
    FConfig->SetPath(s.ConfigPath());
    FConfig->SetCacheModuleDLLs(s.CacheModuleDLLs());
    // The configuration gets plain pointers to the three services and must not outlive them;
    // FinalizeSession frees FConfig first.
    FConfig->SetSQLServices(FParser.get(), FValidater.get(), FBuilder.get());
    // This hook uses nothing of the session, but the ones below capture this. They stay valid
    // because the session owns FConfig and frees it itself.
    FConfig->OnGetTimestamp = [] { return CurrentTimestamp(false); };
    FConfig->OnGetCollationName = [this](int32_t Collation) { return GetCollationName(Collation); };
    FConfig->OnGetInformationCollationName = [this](int32_t Collation) {
      return GetInformationCollationName(Collation);
    };
    FConfig->OnModuleLoad = [this](TWYVModule* Module) { ModuleLoaded(Module); };
    FConfig->OnModuleLoadError = [this](TWYVModule* Module, const std::exception& LoadException) {
      ModuleLoadFailed(Module, LoadException);
    };
    FConfig->OnModuleUnload = [this](TWYVModule* Module) { ModuleUnloaded(Module); };
    FConfig->OnModuleCallback = [this](TWYVModule* Module, int32_t ID, intptr_t Data, int32_t& DataSize) {
      // The last two arguments change places: the hook receives Data before DataSize,
      // ModuleCallback takes DataSize before Data.
      ModuleCallback(Module, ID, DataSize, Data);
    };
    FConfig->OnBeginReadCatalog = [this](TWYVDatabaseContainer* Database) { BeginReadCatalog(Database); };
    FConfig->OnEndReadCatalog = [this](TWYVDatabaseContainer* Database) { EndReadCatalog(Database); };
    FConfig->OnBeginUpdateCatalog = [this](TWYVDatabaseContainer* Database) { BeginUpdateCatalog(Database); };
    FConfig->OnCancelUpdateCatalog = [this](TWYVDatabaseContainer* Database) { CancelUpdateCatalog(Database); };
    FConfig->OnEndUpdateCatalog = [this](TWYVDatabaseContainer* Database) { EndUpdateCatalog(Database); };
    FConfig->OnObjectRemoved = [this](TWYVConfigObject* Object) { ConfigObjectRemoved(Object); };
    FConfig->CreateBuiltInObjects();
    // 4.
    FConfigFileManager = &EngineManager().GetConfigFileManager(s.ConfigMemory(), s.LargeFileSupport());
    // 5. Made when first asked for: an idle session never needs them.
    FConfig->OnFillDescriptiveLists = [this](TWYVConfig&) {
      CreateDataTypes();
      CreateCollations();
    };
    // 6.
    FLockManager = CreateLockManager();
    FLockManager->SetFileName(s.ConfigName() + s.LockExtension());
    // 7.
    FConfigManager = std::make_unique<TWYVConfigManager>(FConfig.get(), this, FConfigFileManager, FLockManager.get());
    FConfigManager->Initialize();
    FConfigManager->SetFileName(s.ConfigName() + s.ConfigExtension());
    // With a ConfigName of main, a ConfigExtension of .cfg and a CopyExtension of .old, the file
    // is main.cfg and its backup copy main.cfg.old.
    FConfigManager->SetBackupCopyFileName(s.ConfigName() + s.ConfigExtension() + s.CopyExtension());
    FConfigManager->ConfigObjectChanged = [this](TWYVLockableConfigObject*) { ConfigurationChanged(); };
    FConfigManager->OnSaveConfigObject = [this](TWYVLockableConfigObject*) { BeforeSaveConfiguration(); };
    // 8.
    FLog = std::make_unique<TWYVLog>(FConfig.get());
    FLog->SetName(s.ConfigName());
    // Gets the same lock manager as FConfigManager, so FLockManager may be freed only after both.
    FLogManager = std::make_unique<TWYVLocalLogManager>(FLog.get(), this, FConfigFileManager, FLockManager.get());
    FLogManager->SetFileName(s.ConfigName() + s.LogExtension());
    FLogManager->SetMaximumFileSize(s.MaximumLogFileSize());
    FLogManager->LogEventsChanged = [this](TWYVLockableConfigObject*) { LogEventsChanged(); };
    // 9.
    FEvent = std::make_unique<TWYVLogEvent>(FLogManager.get());
    // 10.
    FChoices.reset();
    // FinalizeSession clears neither this field nor FChoices, so a session that is opened again
    // drops its old values here.
    FInformationCollationID = 0;
    FCachedUpdatesManager.reset();
    // Set last, because Evaluator and CompressionManager make nothing until it is true.
    FInitialized = true;
  } catch (...) {
    FinalizeSession();
    throw;
  }
}

// The order follows who points at whom: the event goes before the log manager, the file managers
// before the lock manager, these before FConfig, and FConfig before the parser, validater and
// builder. The evaluator's helpers go before the evaluator they refer to, and the evaluator before
// its value factory and session hook. Resetting an empty pointer does nothing, so this also clears
// a session whose setup broke off halfway.
void TWYVLocalSessionManager::FinalizeSession() noexcept {
  // The users belong to the configuration freed below: nobody stays current.
  FCurrentUser = nullptr;
  FCurrentUserID = 0;
  FCurrentUserName.clear();
  FNumCurrentUsers = 0;
  FCurrentUsers.clear();
  FCachedUpdatesManager.reset();
  FEvent.reset();
  FLogManager.reset();
  FLog.reset();
  FConfigManager.reset();
  FLockManager.reset();
  FConfig.reset();
  FParser.reset();
  FValidater.reset();
  FBuilder.reset();
  FCompressionManager.reset();
  FRowExpressionEvaluator.reset();
  FRoutineEvaluator.reset();
  FTriggerEvaluator.reset();
  FViewQueries.reset();
  FEvaluator.reset();
  FValueFactory.reset();
  FEvaluatorSession.reset();
  // Not owned here: InitializeSession took the address of an object the engine manager handed out,
  // so it is only forgotten.
  FConfigFileManager = nullptr;
  FInitialized = false;
}

TWYVLocalExprEvaluator* TWYVLocalSessionManager::Evaluator() {
  // Answers null before InitializeSession has finished and after FinalizeSession. In between, the
  // first call builds the evaluator with its four helpers and later calls return the same object.
  if (FEvaluator == nullptr && FInitialized) {
    auto evaluator = std::make_unique<TWYVLocalExprEvaluator>(FEvaluatorCharacterSet, FEvaluatorStandardNullBehavior);
    // The query layer makes the values of table references and subqueries,
    // the statement layer those of dynamic statements and routine calls;
    // USE and other databases' tables go through this session.
    if (FValueFactory == nullptr) FValueFactory = std::make_unique<TWYVRoutineValueFactory>();
    if (FEvaluatorSession == nullptr) FEvaluatorSession = std::make_unique<TWYVLocalEvaluatorSession>(*this);
    evaluator->SetValueFactory(FValueFactory.get());
    evaluator->SetSession(FEvaluatorSession.get());
    FViewQueries = std::make_unique<TWYVViewQueries>(*evaluator);
    FTriggerEvaluator = std::make_unique<TWYVLocalTriggerEvaluator>(*evaluator);
    FRoutineEvaluator = std::make_unique<TWYVLocalRoutineEvaluator>(*evaluator);
    FRowExpressionEvaluator = std::make_unique<TWYVLocalRowExpressionEvaluator>(*evaluator);
    // Stored last, so an error above leaves FEvaluator null and the next call builds again. The
    // move hands over just the pointer; the object stays where it is, and the helpers' references
    // to it remain valid.
    FEvaluator = std::move(evaluator);
  }
  return FEvaluator.get();
}

TWYVViewQueryFactory* TWYVLocalSessionManager::SessionViewQueryFactory() {
  // Called for its side effect, which makes FViewQueries along with the evaluator. Before the
  // session is initialised both stay null, and so does the answer.
  Evaluator();
  return FViewQueries.get();
}

TWYVCompressionManager* TWYVLocalSessionManager::CompressionManager() {
  if (FCompressionManager == nullptr && FInitialized) FCompressionManager = std::make_unique<TWYVCompressionManager>();
  return FCompressionManager.get();
}

TWYVTriggerEvaluator* TWYVLocalSessionManager::SessionTriggerEvaluator() {
  Evaluator();
  return FTriggerEvaluator.get();
}

TWYVRoutineEvaluator* TWYVLocalSessionManager::SessionRoutineEvaluator() {
  Evaluator();
  return FRoutineEvaluator.get();
}

TWYVCursorCache* TWYVLocalSessionManager::SessionCursorCache() {
  // GetCachedUpdatesManager makes the manager if necessary and raises when it cannot, so its
  // result is used without a test. The cache itself may be null, which is an error here: callers
  // get a usable pointer or an exception.
  TWYVCursorCache* cache = GetCachedUpdatesManager()->CursorCache();
  if (cache == nullptr) throw EWYVGeneralException(u"This session has no cursor cache");
  return cache;
}

TWYVRowExpressionEvaluator* TWYVLocalSessionManager::SessionRowExpressionEvaluator() {
  Evaluator();
  return FRowExpressionEvaluator.get();
}

// ---- Open and close ----------------------------------------------------------------------

void TWYVLocalSessionManager::Open(std::u16string_view SessionProcessName, std::u16string_view SessionName,
                                   std::u16string_view SessionDescription) {
  // 1.
  if (Opened()) return;
  // 2.
  InitializeSession();
  // 3.
  TWYVEngineSessionManager::Open(SessionProcessName, SessionName, SessionDescription);
  // 4.
  try {
    // Comes after the base class's Open because ConfigDatabasePath builds a path from the process
    // name, the handle and the session name.
    OpenConfiguration();
  } catch (...) {
    try {
      // Closes whatever OpenConfiguration had managed to open. An error on the way is dropped, so
      // that the first one reaches the caller.
      CloseConfiguration();
    } catch (...) {
    }
    // The base class's Close is named on purpose: this class's own Close would log out and go
    // through the configuration's closing a second time.
    TWYVEngineSessionManager::Close();
    FinalizeSession();
    // The inner handler has ended by now, so this raises the error from OpenConfiguration again.
    throw;
  }
}

std::u16string TWYVLocalSessionManager::ConfigDatabasePath() {
  // With the backslash as separator, process app, handle 7, session S1 and a configuration
  // database named Conf give app\7\S1\Conf. The handle keeps apart sessions that share both names.
  // Without a configuration database the path ends with the separator.
  std::u16string path = IncludeTrailingBackslash(ProcessName());
  path += IncludeTrailingBackslash(IntegerToString(Handle()));
  path += IncludeTrailingBackslash(Name());
  if (FConfig != nullptr && FConfig->ConfigDatabase() != nullptr) path += FConfig->ConfigDatabase()->GetName();
  return path;
}

void TWYVLocalSessionManager::OpenConfiguration() {
  // 1.
  FLockManager->Open();
  // This manager and the log manager were built with FLockManager, which is therefore open
  // already.
  FConfigManager->Open();
  FLogManager->Open();
  // 2. An in-memory path of this session's own.
  if (TWYVDatabaseContainer* configDatabase = FConfig->ConfigDatabase()) configDatabase->SetPath(ConfigDatabasePath());
  // 3.
  if (TWYVStore* temporary = FConfig->TemporaryStore()) temporary->SetPath(FSettings->TempTablesPath());
  // 4.
  OpenConfigDatabase();
  // 5.
  if (FCreateConfigInformation) CreateConfigTables();
  // 6.
  OpenTemporaryStore();
}

void TWYVLocalSessionManager::Close() {
  // 1.
  if (!Opened()) return;
  // Keeps the first error while the steps after it still run.
  TWYVAllSteps steps;
  // 2.
  steps.Run([&] { Logout(); });
  // 3.
  if (Opened()) {
    // Left out when the session is no longer open after Logout; FinalizeSession below runs in both
    // cases.
    steps.Run([&] { CloseConfiguration(); });
    steps.Run([&] { TWYVEngineSessionManager::Close(); });
  }
  // 4.
  FinalizeSession();
  // Raised after FinalizeSession, so the session's objects are already freed when the caller sees
  // the error.
  steps.RaiseFirst();
}

// Open also calls this after a failed OpenConfiguration, so it has to cope with parts that were
// never opened. It goes from the users to what they use: cached updates, modules, databases and
// stores, and at last the configuration, log and lock files.
void TWYVLocalSessionManager::CloseConfiguration() {
  TWYVAllSteps steps;
  // 1.
  if (FCachedUpdatesManager != nullptr) steps.Run([&] { FCachedUpdatesManager->Close(); });
  // 2.
  if (FConfig != nullptr) {
    steps.Run([&] { FConfig->CloseModules(); });
    steps.Run([&] { FConfig->UnloadAllModules(); });
  }
  // 3.
  int32_t handle = 0;
  TWYVHandleObject* object = nullptr;
  while (DatabaseManagers().NextObject(handle, object))
    steps.Run([&] { ResetDatabaseManager(*static_cast<TWYVDatabaseManager*>(object)); });
  // 4.
  handle = 0;
  // A second walk, begun after the first has reset the managers: an object of one database may
  // still use tables of another and has to let go before that one is closed.
  while (DatabaseManagers().NextObject(handle, object))
    steps.Run([&] { static_cast<TWYVDatabaseManager*>(object)->Close(true); });
  // NextObject goes on from the handle it is given, so each walk starts again from 0.
  handle = 0;
  while (StoreManagers().NextObject(handle, object))
    steps.Run([&] { static_cast<TWYVStoreManager*>(object)->Close(true); });
  // 5.
  steps.Run([&] { CloseTemporaryStore(); });
  steps.Run([&] { CloseConfigDatabase(); });
  // 6.
  steps.Run([&] { DropConfigTables(); });
  // 7.
  FConfigDatabaseManager = nullptr;
  // This pointer and FConfigDatabaseManager aim at managers held in the two tables, so both are
  // cleared before the tables free them.
  FTemporaryStoreManager = nullptr;
  DatabaseManagers().FreeObjects();
  StoreManagers().FreeObjects();
  // The maps name handles of managers that were just freed and would send a later lookup to
  // objects that are gone.
  FDatabaseManagerHandles.clear();
  FStoreManagerHandles.clear();
  // A failure so far goes to the log while the log is still open (the
  // destructor swallows it).
  if (steps.First()) {
    // Rethrown to get at the exception object LogError needs. Anything that is not a
    // std::exception goes unlogged, and a failure to log is dropped; steps still holds the first
    // error for RaiseFirst.
    try {
      std::rethrow_exception(steps.First());
    } catch (const std::exception& e) {
      try {
        LogError(e, WYV_FC_CLOSE_SESSION);
      } catch (...) {
      }
    } catch (...) {
    }
  }
  // 8. An isolated in-memory configuration is this session's alone: its
  // files go with it. The lock file goes last, the others lock through it.
  const bool dropFiles = FSettings->ConfigMemory() && FSettings->ConfigMemorySessionIsolation();
  // Memory without isolation, or isolation without memory, leads to Close instead of Drop. Each
  // manager has its own step, so an error with this one does not leave the log or lock manager
  // open.
  if (FConfigManager != nullptr) steps.Run([&] { dropFiles ? FConfigManager->Drop() : FConfigManager->Close(); });
  if (FLogManager != nullptr) steps.Run([&] { dropFiles ? FLogManager->Drop() : FLogManager->Close(); });
  if (FLockManager != nullptr) steps.Run([&] { dropFiles ? FLockManager->Drop() : FLockManager->Close(); });
  steps.RaiseFirst();
}

// ---- Configuration database and temporary store ------------------------------------------

void TWYVLocalSessionManager::OpenConfigDatabase() {
  // Cleared first, so that the early returns leave no pointer from an earlier open.
  FConfigDatabaseManager = nullptr;
  TWYVDatabaseContainer* database = FConfig->ConfigDatabase();
  if (database == nullptr) return;
  TWYVDatabaseManager* manager = FindOrCreateDatabaseManager(database);
  if (manager == nullptr) return;  // no local database manager in this program
  // Noted before Open, so that CloseConfigDatabase finds the manager even when Open raises.
  FConfigDatabaseManager = manager;
  manager->Open(ltShared);
}

void TWYVLocalSessionManager::CloseConfigDatabase() {
  if (FConfigDatabaseManager != nullptr) FConfigDatabaseManager->Close(true);
}

void TWYVLocalSessionManager::OpenTemporaryStore() {
  FTemporaryStoreManager = nullptr;
  TWYVStore* store = FConfig->TemporaryStore();
  if (store == nullptr) return;
  TWYVStoreManager* manager = FindOrCreateStoreManager(store);
  if (manager == nullptr) return;  // no local store manager in this program
  // Set before Open here too, because the cleanup after a failed open goes through this pointer.
  FTemporaryStoreManager = manager;
  manager->Open(ltShared);
}

void TWYVLocalSessionManager::CloseTemporaryStore() {
  if (FTemporaryStoreManager != nullptr) FTemporaryStoreManager->Close(true);
}

// ---- Registries ------------------------------------------------------------------------------

std::unique_ptr<TWYVDatabaseManager> TWYVLocalSessionManager::CreateDatabaseManager(
    TWYVDatabaseContainer* Database, bool CreateSchemaInformation) {
  TWYVFileManager& files =
      EngineManager().GetFileManagerForDatabase(Database->GetName(), Database->InMemory(), FSettings->LargeFileSupport());
  auto manager = std::make_unique<TWYVLocalDatabaseManager>(Database, &files, this, CreateSchemaInformation);
  // Cursors on its tables and views come from the query layer's cursors.
  manager->SetObjectFactory(&TWYVLocalObjects::Shared());
  return manager;
}

// Looks up without making anything. The answer is null when the database has no entry, when its
// handle leads to no object, or when the manager is of another class.
TWYVLocalDatabaseManager* TWYVLocalSessionManager::FindLocalDatabaseManager(TWYVDatabaseContainer* Database) {
  auto found = FDatabaseManagerHandles.find(Database->ID());
  if (found == FDatabaseManagerHandles.end()) return nullptr;
  return dynamic_cast<TWYVLocalDatabaseManager*>(DatabaseManagers().FindObject(found->second));
}

std::unique_ptr<TWYVLocalCachedUpdates> TWYVLocalSessionManager::CreateCachedUpdatesManager() {
  return std::make_unique<TWYVCachedUpdatesManager>(EngineManager(), this, FSettings->CharacterSet());
}

TWYVDatabaseManager* TWYVLocalSessionManager::FindOrCreateDatabaseManager(TWYVDatabaseContainer* Database) {
  // The map turns the database's ID into a handle and the handle table turns that into the
  // manager, so repeated calls for one database return the same object.
  auto found = FDatabaseManagerHandles.find(Database->ID());
  if (found != FDatabaseManagerHandles.end()) {
    if (TWYVHandleObject* object = DatabaseManagers().FindObject(found->second))
      return static_cast<TWYVDatabaseManager*>(object);
    FDatabaseManagerHandles.erase(found);  // a stale handle: make a new manager
  }
  // The configuration's cache database is the one exception: its manager is made without schema
  // information.
  const bool createSchemaInformation = FConfig == nullptr || Database != FConfig->CacheDatabase();
  std::unique_ptr<TWYVDatabaseManager> manager = CreateDatabaseManager(Database, createSchemaInformation);
  if (manager == nullptr) return nullptr;
  DatabaseManagers().AddObject(manager.get(), false);
  FDatabaseManagerHandles[Database->ID()] = manager->Handle();
  // From here on the handle table keeps the manager. It is freed with the others in
  // CloseConfiguration or singly by ReleaseDatabaseManager, not by the caller.
  return manager.release();
}

TWYVStoreManager* TWYVLocalSessionManager::FindOrCreateStoreManager(TWYVStore* Store) {
  auto found = FStoreManagerHandles.find(Store->ID());
  if (found != FStoreManagerHandles.end()) {
    if (TWYVHandleObject* object = StoreManagers().FindObject(found->second))
      return static_cast<TWYVStoreManager*>(object);
    // The handle no longer leads to an object, so the entry goes and a new manager is made below.
    FStoreManagerHandles.erase(found);
  }
  std::unique_ptr<TWYVStoreManager> manager = CreateStoreManager(Store);
  if (manager == nullptr) return nullptr;
  StoreManagers().AddObject(manager.get(), false);
  FStoreManagerHandles[Store->ID()] = manager->Handle();
  return manager.release();
}

TWYVDatabaseManager* TWYVLocalSessionManager::GetDatabaseManager(TWYVDatabaseContainer* Database) {
  TWYVDatabaseManager* manager = FindOrCreateDatabaseManager(Database);
  // OpenConfigDatabase accepts a null answer quietly; callers of this method get an exception
  // instead and need not test the pointer.
  if (manager == nullptr) throw EWYVGeneralException(u"Local databases are not part of this program");
  return manager;
}

TWYVStoreManager* TWYVLocalSessionManager::GetStoreManager(TWYVStore* Store) {
  TWYVStoreManager* manager = FindOrCreateStoreManager(Store);
  if (manager == nullptr) {
    throw EWYVGeneralException(Store->StoreType() == stRemote ? u"Remote stores are not part of this program"
                                                              : u"Local stores are not part of this program");
  }
  return manager;
}

void TWYVLocalSessionManager::ReleaseDatabaseManager(TWYVDatabaseContainer* Database) {
  auto found = FDatabaseManagerHandles.find(Database->ID());
  if (found == FDatabaseManagerHandles.end()) return;
  TWYVHandleObject* object = DatabaseManagers().FindObject(found->second);
  // Erased before the null test, so a stale entry goes as well and the next request makes a new
  // manager.
  FDatabaseManagerHandles.erase(found);
  if (object == nullptr) return;
  // Otherwise CloseConfigDatabase would later call Close on a deleted object.
  if (object == FConfigDatabaseManager) FConfigDatabaseManager = nullptr;
  // Taken out of the table before the delete, so that a later walk over the managers does not meet
  // a dead pointer.
  DatabaseManagers().RemoveObject(object, false);
  delete object;
}

void TWYVLocalSessionManager::ReleaseStoreManager(TWYVStore* Store) {
  auto found = FStoreManagerHandles.find(Store->ID());
  if (found == FStoreManagerHandles.end()) return;
  TWYVHandleObject* object = StoreManagers().FindObject(found->second);
  FStoreManagerHandles.erase(found);
  if (object == nullptr) return;
  // CloseTemporaryStore uses this pointer and must not find a deleted manager.
  if (object == FTemporaryStoreManager) FTemporaryStoreManager = nullptr;
  StoreManagers().RemoveObject(object, false);
  delete object;
}

TWYVLocalCachedUpdates* TWYVLocalSessionManager::GetCachedUpdatesManager() {
  // FinalizeSession frees the manager, so the first call after a new Open makes another.
  if (FCachedUpdatesManager == nullptr) {
    FCachedUpdatesManager = CreateCachedUpdatesManager();
    if (FCachedUpdatesManager == nullptr)
      throw EWYVGeneralException(u"Cached updates are not part of this program");
  }
  return FCachedUpdatesManager.get();
}

TWYVDatabaseManager* TWYVLocalSessionManager::OpenDatabase(std::u16string_view DatabaseName,
                                                           TWYVLockType DatabaseLockType) {
  try {
    // Comes before the lookup, so a session without a login is turned away whether or not the
    // database exists.
    CheckLoggedIn(FormatPlaceholders(SOpenDatabaseText, {DatabaseName}));
    // The bracket spans the lookup, the making of the manager and its Open, since database points
    // into the configuration being read.
    TWYVConfigReadBracket read(*FConfigManager);
    // A database the user may not see answers as a missing one.
    auto* database = static_cast<TWYVDatabaseContainer*>(
        FConfig->Databases()->FindByName(DatabaseName, FCurrentUser, true));
    TWYVDatabaseManager* manager = GetDatabaseManager(database);
    manager->Open(DatabaseLockType);
    read.End();
    return manager;
  } catch (const std::exception& e) {
    try {
      // The error is logged and then raised again unchanged. A failure to log is ignored, so that
      // it does not take the place of the real error.
      LogError(e, WYV_FC_OPEN_DATABASE);
    } catch (...) {
    }
    throw;
  }
}

void TWYVLocalSessionManager::CloseDatabase(TWYVDatabaseManager*& DatabaseManagerToClose) {
  TWYVDatabaseManager* manager = DatabaseManagerToClose;
  // The caller's pointer is cleared before Close and is therefore null even when Close raises. The
  // manager is closed, not freed: it stays registered, and the next OpenDatabase finds it again. A
  // null pointer is accepted.
  DatabaseManagerToClose = nullptr;
  if (manager != nullptr) manager->Close(false);
}

// ---- Shared session interface ---------------------------------------------------------------

int32_t TWYVLocalSessionManager::GetCharacterSet() { return FSettings->CharacterSet(); }

// The session's progress reads the clock at the start and end of every
// statement, so the cheaper coarse tick: a statement's elapsed time and the
// progress reports' interval need no finer step than the system's tick.
uint32_t TWYVLocalSessionManager::GetTickCount() { return TWYVEnvironment::GetCoarseTickCount(); }

uint32_t TWYVLocalSessionManager::CalcElapsedTime(uint32_t BeginTicks, uint32_t EndTicks) {
  // The wyv:: is needed: without it the name would mean this member function, which would then
  // call itself without end.
  return wyv::CalcElapsedTime(BeginTicks, EndTicks);
}

int32_t TWYVLocalSessionManager::GetConfigSessionLockSlot() {
  // Answers 0 while there is no lock manager, that is before InitializeSession has made it and
  // after FinalizeSession.
  return FLockManager != nullptr ? FLockManager->SessionLockSlot() : 0;
}

}  // namespace wyv
