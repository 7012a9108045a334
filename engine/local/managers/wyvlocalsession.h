// The local session: the engine's file-based session through which one
// client of the local engine logs in, opens databases and stores, and
// changes the configuration. The server's sessions, the cached-updates
// session and the components' mixed session derive from it.
//
// Life: Create copies the engine settings once; Open initialises the private
// objects (compression, parser, the configuration root, the
// configuration's lock, configuration and log files, the event record; the
// evaluator follows at its first use) and
// opens the configuration (lock slot, configuration file, log, the in-memory
// Configuration database, the temporary store); Login takes a shared lock on
// the user for as long as it is logged in; Close logs out, closes and frees
// everything again, so that a later Open starts afresh from the settings.
//
// Typical use:
//   auto s = TWYVEngineSessionManager::Create<TWYVLocalSessionManager>(Engine, /*CreateConfigInformation=*/true,
//                                                                      /*AcquireLock=*/false);
//   s->Settings().SetConfigPath(u"/srv/wyv");   // before Open
//   s->Open(ProcessName, u"Main", u"");
//   s->Login(u"Administrator", u"STBWhistle");
//   ...
//   s->Close();
//
// Managers of later layers are reached through the virtual factories below
// (local databases and local stores are made here, cached updates are not),
// and the hooks of the Configuration tables, data types and collations do
// nothing. A session is used by one thread at a time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/catalog/config/wyvconfigobjects.h"
#include "engine/foundation/managers/wyvenginesessionmgr.h"
#include "engine/foundation/text/wyvlocale.h"
#include "engine/foundation/managers/wyvlogevent.h"
#include "engine/local/managers/wyvconfigfiles.h"
#include "engine/local/managers/wyvdbmaintenance.h"
#include "engine/local/managers/wyvlocalsettings.h"
#include "engine/local/managers/wyvsessionsnapshots.h"
#include "engine/local/exec/statements/wyvstatementsession.h"
#include "engine/local/storage/services/wyvlocalsessionservices.h"

namespace wyv {

class TWYVBaseTable;
class TWYVCollations;
class TWYVCompressionManager;
class TWYVConfig;
class TWYVConfigObject;
class TWYVDatabaseContainer;
class TWYVLocalExprEvaluator;
class TWYVLocalRoutineEvaluator;
class TWYVLocalRowExpressionEvaluator;
class TWYVLocalTriggerEvaluator;
class TWYVExprBuilder;
class TWYVExprParser;
class TWYVExprValidater;
class TWYVEvaluatorSession;
class TWYVLocalValueFactory;
class TWYVFileManager;
class TWYVLocalDatabaseManager;
class TWYVJob;
class TWYVLog;
class TWYVMigrator;
class TWYVModule;
class TWYVRole;
class TWYVStore;
class TWYVTableManager;
class TWYVTextFilter;
class TWYVUser;
class TWYVWordGenerator;
struct TWYVConfigKind;
struct TWYVStatusWords;

// Function codes of the events a local session writes.
inline constexpr int32_t WYV_FC_OPEN_SESSION = 1;
inline constexpr int32_t WYV_FC_LOGIN = 3;
inline constexpr int32_t WYV_FC_LOGOUT = 4;
inline constexpr int32_t WYV_FC_CLOSE_SESSION = 7;
inline constexpr int32_t WYV_FC_OPEN_DATABASE = 33;
inline constexpr int32_t WYV_FC_CLOSE_DATABASE = 34;
inline constexpr int32_t WYV_FC_OPEN_STORE = 38;
inline constexpr int32_t WYV_FC_PREPARE_JOB = 93;
inline constexpr int32_t WYV_FC_EXECUTE_JOB = 94;
// Requests of an external module to the session (ModuleCallback).
inline constexpr int32_t WYV_MODULE_CALLBACK_CONFIG_PATH = 1;
inline constexpr int32_t WYV_MODULE_CALLBACK_TEMP_PATH = 2;
inline constexpr int32_t WYV_MODULE_CALLBACK_PROGRESS = 3;
inline constexpr int32_t WYV_MODULE_CALLBACK_STATUS = 4;
inline constexpr int32_t WYV_MODULE_CALLBACK_LOG = 5;
// The product type of every event a local session writes.
inline constexpr char16_t WYV_LOG_PRODUCT_TYPE[] = u"MELDRAPO";

// What the session needs of its cached-updates manager (made on first use by
// CreateCachedUpdatesManager; the cached-updates layer provides it).
class TWYVLocalCachedUpdates {
 public:
  virtual ~TWYVLocalCachedUpdates() = default;
  virtual void Close() = 0;
  // The cache the session's cursors cache into, opened (none here).
  virtual TWYVCursorCache* CursorCache() { return nullptr; }
};

class TWYVLocalSessionManager : public TWYVEngineSessionManager,
                                public TWYVLocalSessionServices,
                                public TWYVStatementSession {
 public:
  // Wrong answers accepted from a login handler before the login ends.
  static constexpr int32_t MaxLoginAttempts = 3;

  // Copies the engine's settings into the session's own (Settings).
  // CreateConfigInformation: opening builds the Configuration database's
  // tables. Registration is TWYVEngineSessionManager::Create's.
  TWYVLocalSessionManager(TWYVEngineManager& EngineManagerToUse, bool CreateConfigInformation, bool AcquireLock);
  // Closes; a failing Close is swallowed (it was logged while the log was open).
  ~TWYVLocalSessionManager() override;

  // --- Properties --------------------------------------------------------------
  TWYVLocalSessionEngineManagerSettings& Settings() noexcept { return *FSettings; }
  const TWYVLocalSessionEngineManagerSettings& Settings() const noexcept { return *FSettings; }
  bool Initialized() const noexcept { return FInitialized; }
  bool CreateConfigInformation() const noexcept { return FCreateConfigInformation; }
  // The private objects below exist only between Open and Close (else null).
  TWYVConfig* Config() const noexcept { return FConfig.get(); }
  TWYVConfigLockManager* LockManager() const noexcept { return FLockManager.get(); }
  TWYVConfigManager* ConfigManager() const noexcept { return FConfigManager.get(); }
  TWYVLogManager* LogManager() const noexcept { return FLogManager.get(); }
  // Owned by the engine manager.
  TWYVFileManager* ConfigFileManager() const noexcept { return FConfigFileManager; }
  TWYVLog* Log() const noexcept { return FLog.get(); }
  // Made at its first use while the session is initialised; null otherwise.
  TWYVCompressionManager* CompressionManager();
  TWYVExprParser* Parser() const noexcept { return FParser.get(); }
  // The session's validater and SQL text builder (the configuration's).
  TWYVExprValidater* Validater() const noexcept { return FValidater.get(); }
  TWYVExprBuilder* Builder() const noexcept { return FBuilder.get(); }
  // The session's evaluator (jobs, the triggers of its tables, queries):
  // made at its first use while the session is initialised, with the
  // character set and null behaviour of the initialisation (an idle session
  // never needs its few KiB), the query layer's value factory and this
  // session as its hook; null while not initialised.
  TWYVLocalExprEvaluator* Evaluator();
  bool LoggedIn() { return GetLoggedIn(); }
  TWYVUser* CurrentUser() const noexcept { return FCurrentUser; }
  int32_t CurrentUserID() const noexcept { return FCurrentUserID; }
  // Depth of the effective-user stack.
  int32_t NumCurrentUsers() const noexcept { return FNumCurrentUsers; }
  // The session's current stores, migrator and information collation (set
  // by the configuration statements; empty after every Open).
  const std::u16string& BackupsStore() const noexcept { return FChoices ? FChoices->BackupsStore : NoChoice(); }
  void SetBackupsStore(std::u16string_view Value) { Choices().BackupsStore = Value; }
  const std::u16string& FilesStore() const noexcept { return FChoices ? FChoices->FilesStore : NoChoice(); }
  void SetFilesStore(std::u16string_view Value) { Choices().FilesStore = Value; }
  const std::u16string& UpdatesStore() const noexcept { return FChoices ? FChoices->UpdatesStore : NoChoice(); }
  void SetUpdatesStore(std::u16string_view Value) { Choices().UpdatesStore = Value; }
  const std::u16string& Migrator() const noexcept { return FChoices ? FChoices->Migrator : NoChoice(); }
  void SetMigrator(std::u16string_view Value) { Choices().Migrator = Value; }
  const std::u16string& InformationCollation() const noexcept {
    return FChoices ? FChoices->InformationCollation : NoChoice();
  }
  int32_t InformationCollationID() const noexcept { return FInformationCollationID; }
  void SetInformationCollationValues(std::u16string_view Name, int32_t ID) {
    Choices().InformationCollation = Name;
    FInformationCollationID = ID;
  }
  // The path given to the Configuration database at open: process name,
  // handle and session name, each trimmed and ended with a path delimiter
  // (an empty part stays empty), then the database's name.
  std::u16string ConfigDatabasePath();
  // The managers of the Configuration database and the temporary store
  // while open (null when none was made).
  TWYVDatabaseManager* ConfigDatabaseManager() const noexcept { return FConfigDatabaseManager; }
  TWYVStoreManager* TemporaryStoreManager() const noexcept { return FTemporaryStoreManager; }

  // --- Session operations ----------------------------------------------------------
  // Nothing when open. Initialises, marks the session open and opens the
  // configuration; any failure leaves the session closed and uninitialised.
  // Error 409 "The configuration path is empty" without a path for a
  // configuration on disk.
  void Open(std::u16string_view SessionProcessName, std::u16string_view SessionName,
            std::u16string_view SessionDescription) override;
  // Nothing when closed. Logs out, closes the configuration and the session
  // and frees the private objects; every step runs, the first failure is
  // logged (function code 7) and raised.
  void Close() override;
  // Logs a user in (see wyvlocallogin.cpp): credentials are tried directly
  // only when both are given, otherwise the login event is asked, at most
  // three times. The user becomes current only once its password passed and
  // its shared lock was taken; any failure (501, 300, ...) leaves nobody
  // logged in and is logged with function code 3.
  void Login(std::u16string_view UserName, std::u16string_view Password) override;
  // Nothing when nobody is logged in. Releases the user's lock and logs the
  // logout; a failure is logged with function code 4 and raised.
  void Logout() override;
  // Inside a configuration read: the session's manager of the database
  // that the current user may see, opened with the lock type (ltShared or
  // ltExclusive); the session keeps it. 500 "... (OPEN DATABASE D)" when
  // nobody is logged in, 401 for a missing database and for one the user
  // may not see, the manager's open errors (300 while another session
  // holds what the lock type needs); every failure is logged with
  // function code 33.
  TWYVDatabaseManager* OpenDatabase(std::u16string_view DatabaseName, TWYVLockType DatabaseLockType) override;
  // The manager's Close without force (it really closes when its last use
  // ends); the caller's reference is cleared even when closing fails.
  void CloseDatabase(TWYVDatabaseManager*& DatabaseManagerToClose) override;
  // Stores (wyvlocalstores.cpp). OpenStore: 500 "... (OPEN STORE S)"
  // when nobody is logged in; inside a configuration read the store the
  // current user may see (401 for a missing or invisible one), 1306 for a
  // remote store when LocalOnly, then the session's manager of the store
  // opened with the lock type (300 while another session holds what it
  // needs); every failure is logged with function code 38. The manager
  // stays the session's; CloseStore closes it without force and clears the
  // caller's reference once it closed.
  TWYVStoreManager* OpenStore(std::u16string_view StoreName, TWYVLockType StoreLockType, bool LocalOnly) override;
  void CloseStore(TWYVStoreManager*& StoreManagerToClose) override;
  // COPY FILE: both stores opened shared (the target only when it is
  // another store), privilege 4 (Create) on the target store with "COPY
  // FILE F TO G". Within one store (an empty or equal target store name)
  // the store's own CopyFile; across stores 65,536-byte rounds with the
  // session's progress (none for an empty file), stage 0/2 of the copy's
  // status, and a copy that fails or is stopped leaves no target (stage 1;
  // only the failure raises). The stores are closed in every case.
  void CopyStoreFile(std::u16string_view SourceStoreName, std::u16string_view SourceFileName,
                     std::u16string_view TargetStoreName, std::u16string_view TargetFileName) override;
  // RENAME FILE (privilege 5, "RENAME FILE F IN STORE S TO G") and DELETE
  // FILE (privilege 6, "DELETE FILE F"; a missing file is no error): the
  // store opened shared, the check, stage 0, the store manager's work,
  // stage 2 (stage 1 and the failure raised), the store closed.
  void RenameStoreFile(std::u16string_view StoreName, std::u16string_view FileName,
                       std::u16string_view NewFileName) override;
  void DeleteStoreFile(std::u16string_view StoreName, std::u16string_view FileName) override;

  int32_t GetCharacterSet() override;
  std::u16string GetCurrentUserName() override;
  uint32_t GetTickCount() override;
  uint32_t CalcElapsedTime(uint32_t BeginTicks, uint32_t EndTicks) override;
  // The environment's collation name of ID under the session's character
  // set: the locale's short name ("ANSI"/"UNI" for 0) and "_CI", "_AI",
  // "_KI", "_WI" for the flag bits set.
  std::u16string GetCollationName(int32_t ID) override;

  // --- The Configuration database's tables (wyvconfigtables.cpp) -----------------------
  // The event log and (unless EventLog) the configuration read again when
  // another process changed them, which may clear the tables' loaded marks.
  void RefreshConfiguration(bool EventLog) override;
  // Fills Table (a registered Configuration table) for the effective user,
  // as the System user inside one batch update of its manager: nothing
  // while the tables are being created or another fill runs. A failure
  // cancels the batch and passes on; on success the table is marked loaded.
  void LoadConfigurationTable(TWYVPrivilegedConfigObject* Table) override;
  // The registered Configuration tables, in registration order.
  const std::vector<TWYVBaseTable*>& ConfigTables() const noexcept { return FConfigTables; }

  // --- Lock and buffer-statistics snapshots (wyvlocalsnapshots.cpp) -------------------
  // Both look at the session's own databases in handle order, the
  // Configuration database's aside. GetLocks appends, per database, the
  // locks held on its catalog, its entry, every table and view, the
  // session's own temporary tables, every procedure and function (a row
  // per kind held, shared to transaction), then per open table manager
  // (Information and temporary tables aside) its locked rows in ascending
  // order and, under a transaction lock, the transaction's rows (type 6).
  void GetLocks();
  void FreeLocks() noexcept { FLocks.Free(); }
  const TWYVSnapshotList<TWYVLock>& Locks() const noexcept { return FLocks; }
  // Appends one row per rows, index, BLOB (with BLOB columns) and
  // published-updates (when published) file of every such table manager.
  void GetStatistics();
  void FreeStatistics() noexcept { FStatistics.Free(); }
  const TWYVSnapshotList<TWYVStatistics>& Statistics() const noexcept { return FStatistics; }
  // The six counters of the same files set to 0, on the session's own
  // thread; ClearStatisticsLocked takes the session's lock around it (for
  // another thread; waits without limit).
  void ClearStatistics() override;
  void ClearStatisticsLocked();

  // --- Configuration hooks, data types and collations (wyvlocalconfighooks.cpp) ------
  // The name of collation ID in the Information tables: GetCollationName
  // while no information collation is set; else the information
  // collation's ID with ID's flag bits (20..23), under the character set
  // that "ANSI" (0) or "UNI" (1) names, or the session's for a locale.
  virtual std::u16string GetInformationCollationName(int32_t ID);
  // SET INFORMATION COLLATE inside a configuration read: ID 0 for an empty
  // name, "ANSI" or "UNI" (any case), else the ID of the collation of that
  // name (401 "The collation X does not exist", the setting unchanged);
  // then every open database rebuilds its Information tables and the
  // setting is reported.
  void SetInformationCollation(std::u16string_view CollationName) override;
  // Every registered local database manager that is open marks its
  // Information tables not loaded.
  void DatabaseCatalogsChanged();
  // The collations of a configuration: the character set's binary
  // collation (ID 0, "ANSI" / "ANSI (Binary)" or "UNI" / "Unicode
  // (Binary)"), then one per locale in list order (ID, short name, name),
  // skipping a locale whose short name is already listed (without case).
  static void FillCollations(TWYVCollations& Collations, int32_t CharacterSet, const TWYVLocales& Locales);
  // A module's request (WYV_MODULE_CALLBACK_...): 1 and 2 answer the
  // configuration or temporary-tables path, in bytes of the configuration's
  // character set (8-bit system code page or UTF-16, no terminator): with
  // no Buffer Value becomes the length, with a Buffer the path is copied
  // only when Value leaves room for it (Value unchanged); 3 passes the
  // Int32 percentage at Buffer to SetProgress and answers Value 1 to go
  // on, 0 to stop; 4 sends the zero-terminated text at Buffer as a user
  // status message, 5 as a log message. Other requests are ignored.
  void ModuleCallback(TWYVModule* Module, int32_t Request, int32_t& Value, intptr_t Buffer);

  // --- Registries of database and store managers ------------------------------------
  // The session's one manager for the entry, found again by handle or made
  // (CreateDatabaseManager) and registered; unopened. EWYVGeneralException
  // when this program has no local database manager.
  TWYVDatabaseManager* GetDatabaseManager(TWYVDatabaseContainer* Database);
  // The registered manager of the entry as a local database manager (null
  // when none is registered or it is not local); makes none.
  TWYVLocalDatabaseManager* FindLocalDatabaseManager(TWYVDatabaseContainer* Database);
  TWYVStoreManager* GetStoreManager(TWYVStore* Store);
  // Frees the entry's registered manager; a later Get makes a new one.
  void ReleaseDatabaseManager(TWYVDatabaseContainer* Database);
  void ReleaseStoreManager(TWYVStore* Store);
  // Made on first use through CreateCachedUpdatesManager;
  // EWYVGeneralException when this program has none.
  TWYVLocalCachedUpdates* GetCachedUpdatesManager();

  // --- Configuration changes (wyvlocalconfigddl.cpp, wyvlocaldatabaseddl.cpp, wyvlocalgrants.cpp)
  // Every change checks, in this order, 500, 502 and 403 with its statement
  // text ("DROP USER Dora"), then runs inside one configuration update that
  // any failure cancels, so the configuration file and the configuration in
  // memory stay as they were; stage 0 of its status report is followed by
  // stage 2 on success and stage 1 on failure. Contract of the pairs: after
  // a Begin operation returns, the caller calls exactly one of its End or
  // Cancel operations, and calls Cancel with the same object(s) when End
  // raises. Between them the session holds the configuration's transaction
  // lock (and, for users of others, jobs, stores and modules under ALTER,
  // the object's exclusive lock).
  //
  // BeginCreateX: a new object named NewName, not yet in its list (a
  // database owned by the current user; users, jobs, stores and modules with
  // the smallest free lock slot; databases and stores with their default
  // grants). EndCreateX adds it (405 full list, 400 duplicate name, 406
  // invalid name, the object's own validation), a user joins "Public", and
  // stores the configuration. CancelCreateX frees an object not added.
  // BeginAlterX: the object (401), refused when it is a system object
  // (200); users of others, jobs, stores and modules are locked exclusively
  // (300 while another session holds them: a user while logged in).
  // DropX / RenameX: refused for system objects unless the current user is
  // System (modules, text filters, word generators and migrators always);
  // 201 while another object refers to it; rename: 406 and 400 for NewName,
  // references follow the new name.
  TWYVDatabaseContainer* BeginCreateDatabase(std::u16string_view NewName) override;
  void EndCreateDatabase(TWYVDatabaseContainer* NewDatabase) override;
  void CancelCreateDatabase(TWYVDatabaseContainer* NewDatabase) override;
  TWYVDatabaseContainer* BeginAlterDatabase(std::u16string_view ExistingName) override;
  // NewDatabase is the changed definition (the caller's copy); it is freed
  // and the reference cleared. A database whose folder does not exist
  // changes its entry only. Otherwise the database is taken exclusively
  // (300 while another session has it open); at the same path a changed
  // catalog encryption rewrites the catalog file; a new path moves the
  // database: the catalog and every file of every table are copied to the
  // new folder and synced, the configuration is stored, and only then the
  // old files are deleted. A failure deletes the copies and leaves the
  // database whole where it was (the caller then calls CancelAlterDatabase).
  void EndAlterDatabase(TWYVDatabaseContainer* ExistingDatabase, std::unique_ptr<TWYVDatabaseContainer>& NewDatabase) override;
  void CancelAlterDatabase(TWYVDatabaseContainer* ExistingDatabase,
                           std::unique_ptr<TWYVDatabaseContainer>& NewDatabase) override;
  // Unless KeepContents, the database is taken exclusively first (300 while
  // any session has it open, nothing changed); its files are deleted only
  // once the configuration is stored, and a file that cannot be deleted
  // then is logged, not reported as a failed drop.
  void DropDatabase(std::u16string_view DatabaseName, bool KeepContents) override;
  void RenameDatabase(std::u16string_view ExistingName, std::u16string_view NewName) override;

  TWYVUser* BeginCreateUser(std::u16string_view NewName) override;
  void EndCreateUser(TWYVUser* NewUser) override;
  void CancelCreateUser(TWYVUser* NewUser) override;
  // A user may alter itself without administrator rights and without an
  // exclusive lock (its own login holds it shared).
  TWYVUser* BeginAlterUser(std::u16string_view ExistingName) override;
  void EndAlterUser(TWYVUser* ExistingUser) override;
  void CancelAlterUser(TWYVUser* ExistingUser) override;
  // 300 while the user is logged in anywhere.
  void DropUser(std::u16string_view UserName) override;
  void RenameUser(std::u16string_view ExistingName, std::u16string_view NewName) override;

  TWYVRole* BeginCreateRole(std::u16string_view NewName) override;
  void EndCreateRole(TWYVRole* NewRole) override;
  void CancelCreateRole(TWYVRole* NewRole) override;
  TWYVRole* BeginAlterRole(std::u16string_view ExistingName) override;
  void EndAlterRole(TWYVRole* ExistingRole) override;
  void CancelAlterRole(TWYVRole* ExistingRole) override;
  void DropRole(std::u16string_view RoleName) override;
  void RenameRole(std::u16string_view ExistingName, std::u16string_view NewName) override;

  TWYVJob* BeginCreateJob(std::u16string_view NewName) override;
  void EndCreateJob(TWYVJob* NewJob) override;
  void CancelCreateJob(TWYVJob* NewJob) override;
  TWYVJob* BeginAlterJob(std::u16string_view ExistingName) override;
  void EndAlterJob(TWYVJob* ExistingJob) override;
  void CancelAlterJob(TWYVJob* ExistingJob) override;
  void DropJob(std::u16string_view JobName) override;
  void RenameJob(std::u16string_view ExistingName, std::u16string_view NewName) override;

  TWYVStore* BeginCreateStore(std::u16string_view NewName) override;
  void EndCreateStore(TWYVStore* NewStore) override;
  void CancelCreateStore(TWYVStore* NewStore) override;
  TWYVStore* BeginAlterStore(std::u16string_view ExistingName) override;
  void EndAlterStore(TWYVStore* ExistingStore) override;
  void CancelAlterStore(TWYVStore* ExistingStore) override;
  // The store is taken exclusively first (300 while a session has it
  // open); its contents go (DropStoreContents) only once the configuration
  // is stored, a failure then being logged.
  void DropStore(std::u16string_view StoreName, bool KeepContents) override;
  void RenameStore(std::u16string_view ExistingName, std::u16string_view NewName) override;

  TWYVModule* BeginCreateModule(std::u16string_view NewName) override;
  void EndCreateModule(TWYVModule* NewModule) override;
  void CancelCreateModule(TWYVModule* NewModule) override;
  TWYVModule* BeginAlterModule(std::u16string_view ExistingName) override;
  void EndAlterModule(TWYVModule* ExistingModule) override;
  void CancelAlterModule(TWYVModule* ExistingModule) override;
  void DropModule(std::u16string_view ModuleName) override;
  void RenameModule(std::u16string_view ExistingName, std::u16string_view NewName) override;

  TWYVTextFilter* BeginCreateTextFilter(std::u16string_view NewName) override;
  void EndCreateTextFilter(TWYVTextFilter* NewTextFilter) override;
  void CancelCreateTextFilter(TWYVTextFilter* NewTextFilter) override;
  TWYVTextFilter* BeginAlterTextFilter(std::u16string_view ExistingName) override;
  void EndAlterTextFilter(TWYVTextFilter* ExistingTextFilter) override;
  void CancelAlterTextFilter(TWYVTextFilter* ExistingTextFilter) override;
  void DropTextFilter(std::u16string_view TextFilterName) override;
  void RenameTextFilter(std::u16string_view ExistingName, std::u16string_view NewName) override;

  TWYVWordGenerator* BeginCreateWordGenerator(std::u16string_view NewName) override;
  void EndCreateWordGenerator(TWYVWordGenerator* NewWordGenerator) override;
  void CancelCreateWordGenerator(TWYVWordGenerator* NewWordGenerator) override;
  TWYVWordGenerator* BeginAlterWordGenerator(std::u16string_view ExistingName) override;
  void EndAlterWordGenerator(TWYVWordGenerator* ExistingWordGenerator) override;
  void CancelAlterWordGenerator(TWYVWordGenerator* ExistingWordGenerator) override;
  void DropWordGenerator(std::u16string_view WordGeneratorName) override;
  void RenameWordGenerator(std::u16string_view ExistingName, std::u16string_view NewName) override;

  TWYVMigrator* BeginCreateMigrator(std::u16string_view NewName) override;
  void EndCreateMigrator(TWYVMigrator* NewMigrator) override;
  void CancelCreateMigrator(TWYVMigrator* NewMigrator) override;
  TWYVMigrator* BeginAlterMigrator(std::u16string_view ExistingName) override;
  void EndAlterMigrator(TWYVMigrator* ExistingMigrator) override;
  void CancelAlterMigrator(TWYVMigrator* ExistingMigrator) override;
  void DropMigrator(std::u16string_view MigratorName) override;
  void RenameMigrator(std::u16string_view ExistingName, std::u16string_view NewName) override;

  // GRANT / REVOKE a role to / from a user ("GRANT R TO U"): 401 for a
  // missing user or role, 200 for a system user unless the current user is
  // System. A repeated grant and the revoke of a role not granted succeed.
  void GrantRole(std::u16string_view UserName, std::u16string_view RoleName) override;
  void RevokeRole(std::u16string_view UserName, std::u16string_view RoleName) override;
  // GRANT / REVOKE a privilege (0 Select .. 10 Execute, 11 All) on a
  // database (otDatabase) or store (otStore) to / from a user or role
  // ("GRANT Select ON Sales TO Dora"). "All" grants a database 0 and 4-9, a
  // store 0 and 4-6; revoking "All" removes 0-10. 401 for a missing
  // authorization or object, 200 for a system object unless the current
  // user is System. A repeated grant and an absent revoke succeed.
  void GrantPrivilege(std::u16string_view AuthorizationName, std::u16string_view ObjectName,
                      int32_t PrivilegeToGrant, int32_t ObjectType) override;
  void RevokePrivilege(std::u16string_view AuthorizationName, std::u16string_view ObjectName,
                       int32_t PrivilegeToRevoke, int32_t ObjectType) override;

  // Database operations whose work is the database manager's
  // (TWYVDatabaseMaintenance): 500 with the statement text ("BACKUP DATABASE
  // Sales"; PUBLISH and UNPUBLISH also 403), then inside a configuration
  // read the database(s) by name (401; no visibility test), stage 0 of the
  // operation's report, 200 for a system database (for COMPARE either),
  // and the manager's operation: stage 2 when it answers true, stage 1 when
  // it was stopped (false) or raised (re-raised). The answer is the
  // manager's.
  bool BackupDatabase(std::u16string_view DatabaseName, std::u16string_view BackupName,
                      std::u16string_view StoreName, const TWYVBackupOptions& Options) override;
  bool RestoreDatabase(std::u16string_view DatabaseName, std::u16string_view BackupName,
                       std::u16string_view StoreName, const TWYVRestoreOptions& Options) override;
  bool CompareDatabase(std::u16string_view DatabaseName, std::u16string_view TargetDatabaseName,
                       char16_t StatementTerminator) override;
  bool PublishDatabase(std::u16string_view DatabaseName, const TWYVTableNames& TablesToPublish, int32_t PublishBy) override;
  bool UnpublishDatabase(std::u16string_view DatabaseName, const TWYVTableNames& TablesToUnpublish) override;
  bool SaveDatabaseUpdates(std::u16string_view DatabaseName, std::u16string_view UpdatesName,
                           std::u16string_view StoreName, const TWYVSaveUpdatesOptions& Options) override;
  bool LoadDatabaseUpdates(std::u16string_view DatabaseName, std::u16string_view UpdatesName,
                           std::u16string_view StoreName, const TWYVLoadUpdatesOptions& Options) override;

  // SET BACKUPS STORE / SET UPDATES STORE / SET MIGRATOR inside a
  // configuration read (no login check): a non-empty name must be a store
  // the current user may see (a migrator that exists), else 401 and the
  // setting is unchanged; an empty name clears the setting. The
  // Configuration tables built from the setting are marked for reload and
  // the setting is reported.
  void SetBackupsStoreSetting(std::u16string_view StoreName) override;
  void SetUpdatesStoreSetting(std::u16string_view StoreName) override;
  void SetFilesStoreSetting(std::u16string_view StoreName) override;
  void SetMigratorSetting(std::u16string_view MigratorName) override;
  // The two store settings' common path: Setting set to StoreName and the
  // Configuration table TableName marked for reload.
  void SetStoreSetting(std::u16string_view StoreName, std::u16string& Setting, std::u16string_view TableName,
                       std::u16string_view SettingName);

  // The engine manager whose jobs ENABLE and DISABLE JOB switch; the jobs
  // Configuration table marked for reload afterwards.
  TWYVEngineManager* GetSessionEngineManager() override { return &EngineManager(); }
  void ResetJobsTable() override { ConfigTableChanged(u"Jobs"); }
  // RESET JOB (wyvlocaljobs.cpp): the three checks with "RESET JOB <name>",
  // then inside one configuration update the job (401), refused when a
  // system job unless the current user is System (200), locked exclusively,
  // its last run cleared and the configuration stored; the report follows
  // and the lock is given back. Any failure cancels the update.
  void ResetJob(std::u16string_view JobName) override;
  // ENABLE / DISABLE JOB (wyvlocaljobs.cpp): 500 and 502 with "ENABLE JOB
  // J" ("DISABLE JOB J"), no writable check; inside a configuration read
  // the job (401), refused when a system job unless the current user is
  // System (200), its enabled flag set (cleared), which is never stored;
  // reported. The plural forms do the same for every job in list order
  // ("ENABLE JOBS"), a system job stopping the loop.
  void EnableJob(std::u16string_view JobName);
  void EnableJobs();
  void DisableJob(std::u16string_view JobName);
  void DisableJobs();
  // The job's enabled flag; false when there is no such job (no login
  // check, no error).
  bool JobEnabled(std::u16string_view JobName);
  // Before a run (the server's job thread): 500 "... (PREPARE JOB J)" is
  // raised; then inside a configuration read the job (401) is compiled and
  // its tree given its values under a context bound to the Configuration
  // database. Any failure after the login check is logged with function
  // code 93 and answers null; nothing else raises.
  TWYVJob* PrepareJob(std::u16string_view JobName);
  // Runs a prepared job: 500 "... (EXECUTE JOB J)" is raised; everything
  // after it is logged with function code 94 and swallowed. A job that is
  // not a system object is never run as System: when its run user is gone
  // (the job would fall back to System) or the session works as System, it
  // is refused (503) and not run. Otherwise, under the job's exclusive lock
  // (no time limit), the start is logged ("Job: J Description: D"), the
  // block runs under a context bound to the Configuration database, and the
  // last run is set and stored in one configuration update. A failure leaves
  // the last run as it was.
  void ExecuteJob(TWYVJob* Job);

  // --- Effective user and checks (storage's and the statements' session services) ---
  bool GetLoggedIn() { return FCurrentUser != nullptr; }
  TWYVUser* GetCurrentUser() override { return FCurrentUser; }
  TWYVUser* GetEffectiveUser();
  void PushCurrentUser() override;
  void PopCurrentUser() override;
  void SetCurrentUser(TWYVUser* User) override;
  bool IsSystemUser(TWYVUser* User);
  bool IsAdministrator(TWYVUser* User);
  void CheckLoggedIn(std::u16string_view OperationText) override;
  void CheckAdministrator(std::u16string_view OperationText) override;
  void CheckConfigurationWritable(std::u16string_view OperationText);
  void CheckPrivilege(TWYVPrivilegedConfigObject* Object, int32_t Privilege,
                      std::u16string_view OperationText) override;

  // --- Event log (wyvlocallog.cpp) -------------------------------------------------------
  // Errors 1008 and 1010 become warnings; a category outside the settings'
  // LogCategories writes nothing, and so does a session whose log is not
  // open. A failure of the log manager propagates.
  void LogEvent(int32_t EventCategory, int32_t EventFunctionCode, std::u16string_view EventDescription,
                int32_t EventErrorCode) override;
  // Engine errors with their message without banner and their code, except
  // 1005 (never logged); any other failure with its message and 9999.
  void LogError(const std::exception& Exception, int32_t EventFunctionCode) override;
  // The session's SetProgress, StatusMessage, LogMessage and RowLockProtocol.
  bool SessionSetProgress(int32_t PercentDone) override { return SetProgress(PercentDone); }
  // The progress of the running work, unchanged: at the interval, or Now.
  bool SessionKeepWaiting(bool Now) override {
    return Now ? SetProgress(Progress().ProgressInfo().PercentDone) : CheckProgressInterval();
  }
  void SessionStatusMessage(std::u16string_view Text, bool UserStatus) override { StatusMessage(Text, UserStatus); }
  void SessionLogMessage(std::u16string_view Text) override { LogMessage(Text); }
  TWYVRowLockProtocol SessionRowLockProtocol() override { return RowLockProtocol(); }
  // The session's evaluator as the table and view managers run their
  // triggers on it (made with Evaluator at first use; null while not
  // initialised).
  TWYVTriggerEvaluator* SessionTriggerEvaluator() override;
  TWYVRowExpressionEvaluator* SessionRowExpressionEvaluator() override;
  // The evaluator of SQL routine bodies over the session's evaluator (null
  // while the session is closed).
  TWYVRoutineEvaluator* SessionRoutineEvaluator() override;
  // The cached-updates manager's cache (GetCachedUpdatesManager's error
  // when this program has none, 1307 when it has no cache).
  TWYVCursorCache* SessionCursorCache() override;
  // The query layer's maker of view query managers over the session's
  // evaluator (made with it; null while not initialised).
  TWYVViewQueryFactory* SessionViewQueryFactory() override;
  TWYVSessionManager* GetSessionManager() override { return this; }
  int32_t SessionRowLockRetries() override { return RowLockRetries(); }
  int32_t SessionRowLockWait() override { return RowLockWait(); }
  bool SessionDetectRowChanges() override { return DetectRowChanges(); }
  // A row change made outside a transaction is synced to disk only with the
  // session's FlushWrites on (a commit syncs when either it or the commit
  // asks for it).
  bool SessionFlushWrites() override { return FlushWrites(); }
  // An idle table stays open, with its files and shared lock, while the
  // session's KeepTablesOpen is on (set by the session component, or by a
  // client's connect request on a server session).
  bool SessionKeepTablesOpen() override { return KeepTablesOpen(); }
  // The same for a failure that is no std::exception (message "Unknown error").
  void LogUnknownError(int32_t EventFunctionCode);
  // The record reused for every event (null while not initialised).
  TWYVLogEvent* Event() const noexcept { return FEvent.get(); }

  // --- TWYVLocalSessionServices identity ----------------------------------------------------
  const TWYVEngineManagerSettings& GetSessionSettings() override { return *FSettings; }
  TWYVConfig* GetSessionConfig() override { return FConfig.get(); }
  TWYVLockManager* GetConfigLockManager() { return FLockManager.get(); }
  int32_t GetConfigSessionLockSlot();
  std::u16string GetSessionProcessName() { return ProcessName(); }
  int32_t GetSessionHandle() { return Handle(); }
  std::u16string GetSessionName() { return Name(); }

  // --- Status texts (wyvlocalstatus.cpp) ------------------------------------------------
  // Every report formats one message and sends it with StatusMessage and the
  // user-status flag False; it never logs, raises or changes state. Objects
  // are named by their type name and name. Stages: 0 start ("Creating the
  // table T..."), 1 did not complete ("The creation of the table T did not
  // complete"), 2 completed ("The table T was created successfully"); any
  // other stage sends nothing.
  void ReportCreation(int32_t Stage, TWYVConfigObject* Object);
  // A non-empty Detail follows the name after " - " at stage 0 only.
  void ReportAlteration(int32_t Stage, TWYVConfigObject* Object, std::u16string_view Detail = {});
  void ReportDrop(int32_t Stage, TWYVConfigObject* Object);
  void ReportRename(int32_t Stage, TWYVConfigObject* Object);
  void ReportEmpty(int32_t Stage, TWYVConfigObject* Object);
  // A non-empty Detail follows the name after " - " at stage 0 only.
  void ReportVerification(int32_t Stage, TWYVConfigObject* Object, std::u16string_view Detail = {});
  void ReportOptimization(int32_t Stage, TWYVConfigObject* Object);
  void ReportImport(int32_t Stage, TWYVConfigObject* Object);
  void ReportExport(int32_t Stage, TWYVConfigObject* Object);
  void ReportBackup(int32_t Stage, TWYVConfigObject* Object);
  void ReportRestore(int32_t Stage, TWYVConfigObject* Object);
  void ReportMigration(int32_t Stage, TWYVConfigObject* Object);
  void ReportPublication(int32_t Stage, TWYVConfigObject* Object);
  void ReportUnpublication(int32_t Stage, TWYVConfigObject* Object);
  void ReportUpdatesSave(int32_t Stage, TWYVConfigObject* Object);
  void ReportUpdatesLoad(int32_t Stage, TWYVConfigObject* Object);
  // "Fixed" or "Not Fixed" (the verification detail of repairs).
  static std::u16string GetFixedText(bool Fixed);
  // "Comparing the database A to the database B..." and its stages.
  void ReportComparison(int32_t Stage, TWYVConfigObject* Source, TWYVConfigObject* Target);
  // "Copying the file F in the store S..." and its stages; rename and
  // deletion the same.
  void ReportFileCopy(int32_t Stage, TWYVConfigObject* Store, std::u16string_view FileName);
  void ReportFileRename(int32_t Stage, TWYVConfigObject* Store, std::u16string_view FileName);
  void ReportFileDeletion(int32_t Stage, TWYVConfigObject* Store, std::u16string_view FileName);
  // "Granting the privilege P on the table T..." and its stages.
  void ReportPrivilegeGrant(int32_t Stage, TWYVConfigObject* Object, std::u16string_view PrivilegeName);
  void ReportPrivilegeRevoke(int32_t Stage, TWYVConfigObject* Object, std::u16string_view PrivilegeName);
  // "Granting the role R on the user U..." and its stages.
  void ReportRoleGrant(int32_t Stage, TWYVConfigObject* User, TWYVConfigObject* Role);
  void ReportRoleRevoke(int32_t Stage, TWYVConfigObject* User, TWYVConfigObject* Role);
  // Single messages: "The <SettingName> setting was set successfully", and
  // "The <type> <name> was reset/enabled/disabled successfully".
  void ReportSettingSet(std::u16string_view SettingName);
  void ReportReset(TWYVConfigObject* Object);
  void ReportEnabled(TWYVConfigObject* Object);
  void ReportDisabled(TWYVConfigObject* Object);
  // Execution of a statement, procedure or script named by its type name:
  // rows in decimal, seconds = ElapsedMilliseconds / 1000 written with the
  // locale's decimal separator; the forms by ShowTimes and ShowRows.
  void ReportExecution(int32_t Stage, std::u16string_view StatementTypeName, int32_t RowsAffected, bool ShowRows,
                       uint32_t ElapsedMilliseconds, bool ShowTimes);

  // --- Error raisers --------------------------------------------------------------------
  // 501 "Login failed (Reason)".
  [[noreturn]] virtual void RaiseLoginFailed(std::u16string_view Reason);
  // 500, 502, 503 and 403 with the operation text.
  [[noreturn]] virtual void RaiseNotLoggedIn(std::u16string_view OperationText);
  [[noreturn]] virtual void RaiseNotAdministrator(std::u16string_view OperationText);
  [[noreturn]] virtual void RaiseConfigurationReadOnly(std::u16string_view OperationText);
  [[noreturn]] virtual void RaisePrivilegeError(std::u16string_view OperationText);
  // 409 with the message itself.
  [[noreturn]] virtual void RaiseConfigurationError(std::u16string_view Message);
  // 202 "An error occurred with the <module kind> <name> (Reason)".
  [[noreturn]] void RaiseModuleError(TWYVConfigObject* Module, std::u16string_view Reason) override;
  // 1306 "Error with the store <name> (Reason)" and its three forms.
  [[noreturn]] virtual void RaiseStoreObjectError(TWYVStore* Store, std::u16string_view Reason);
  [[noreturn]] virtual void RaiseRemoteStoreTarget(TWYVStore* Store);
  [[noreturn]] virtual void RaiseStoreFileReadError(TWYVStore* Store, std::u16string_view FileName);
  [[noreturn]] virtual void RaiseStoreFileWriteError(TWYVStore* Store, std::u16string_view FileName);

  // Server sessions disconnect or remove the server session with that
  // handle; nothing here.
  virtual void DisconnectSession(int32_t /*SessionHandle*/) override {}
  virtual void RemoveSession(int32_t /*SessionHandle*/) override {}

 protected:
  // Fills the session part of the event record: version 2.26, build 5,
  // "MELDRAPO", the current user name, process, calling thread, handle, name
  // and description. Server sessions add their client's address.
  virtual void InitializeLogEvent();
  // Unless the configuration lives in memory or has a path: 409.
  virtual void CheckConfigurationPath();
  // A TWYVConfigLockManager over the configuration and ConfigFileManager.
  virtual std::unique_ptr<TWYVConfigLockManager> CreateLockManager();
  // A TWYVLocalDatabaseManager on the engine's file manager for the entry.
  virtual std::unique_ptr<TWYVDatabaseManager> CreateDatabaseManager(TWYVDatabaseContainer* Database,
                                                                     bool CreateSchemaInformation);
  // A TWYVLocalStoreManager on the engine's store file manager for a local
  // store; none (null) for a remote store, which only a session that can
  // reach servers serves. The cached-updates manager: a
  // TWYVCachedUpdatesManager on this session (a cache session makes none).
  virtual std::unique_ptr<TWYVStoreManager> CreateStoreManager(TWYVStore* Store);
  virtual std::unique_ptr<TWYVLocalCachedUpdates> CreateCachedUpdatesManager();
  // The steps of Open and Close that touch the configuration's files and
  // system databases (see wyvlocalsession.cpp).
  virtual void OpenConfiguration();
  virtual void CloseConfiguration();
  // The 34 built-in data types, and the collations (FillCollations over the
  // engine environment's locales), made when the configuration's lists are
  // first asked for after an initialisation.
  virtual void CreateDataTypes();
  virtual void CreateCollations();
  // Hooks of later layers, nothing here: building and dropping the
  // Configuration database's tables; resetting a database manager's
  // statements and cursors before close; marking the Configuration tables
  // not loaded (only those built from the event log when EventLogOnly).
  virtual void CreateConfigTables();
  virtual void DropConfigTables();
  virtual void ResetDatabaseManager(TWYVDatabaseManager& /*Manager*/) {}
  virtual void ConfigTablesChanged(bool EventLogOnly);
  // Another session changed the configuration (a refresh loaded it): when
  // a user is logged in, the Configuration tables are rebuilt at next use.
  virtual void ConfigurationChanged();
  // Stamps the configuration with its file format's version (2.05), the
  // newest that a load accepts, before the file is written.
  virtual void BeforeSaveConfiguration();
  // The event log changed: when a user is logged in, the Configuration
  // tables built from it are rebuilt at next use.
  virtual void LogEventsChanged();
  // Module hooks: a loaded module is locked shared in the configuration
  // lock file (no time limit) and unlocked when unloaded, unless this
  // session holds it exclusively; a failed load gives the lock back and is
  // logged as an error with function code 1.
  virtual void ModuleLoaded(TWYVModule* Module);
  virtual void ModuleLoadFailed(TWYVModule* Module, const std::exception& LoadException);
  virtual void ModuleUnloaded(TWYVModule* Module);
  // Catalog brackets of the configuration: the entry's manager opened
  // shared around a read or an update of its catalog (the manager's open
  // errors and the catalog's lock errors propagate); an end or cancel
  // closes it again without force.
  virtual void BeginReadCatalog(TWYVDatabaseContainer* Database);
  virtual void EndReadCatalog(TWYVDatabaseContainer* Database);
  virtual void BeginUpdateCatalog(TWYVDatabaseContainer* Database);
  virtual void CancelUpdateCatalog(TWYVDatabaseContainer* Database);
  virtual void EndUpdateCatalog(TWYVDatabaseContainer* Database);
  // Deletes a dropped store's files once the configuration no longer holds
  // it (the local store manager's Drop); nothing with KeepContents or for a
  // store that has no local manager.
  virtual void DropStoreContents(TWYVStore* Store, bool KeepContents);
  // The Configuration table of that name is to be built again at its next
  // read; nothing here.
  virtual void ConfigTableChanged(std::u16string_view TableName);
  // A configuration object went away: a database or store entry releases
  // its manager; a table, view or routine of a catalog leaves the
  // registry of its database's open manager.
  virtual void ConfigObjectRemoved(TWYVConfigObject* Object);

 private:
  // The Configuration database's manager as a local one (null when this
  // program has none).
  TWYVLocalDatabaseManager* LocalConfigDatabaseManager() const;
  void SendReport(std::u16string_view Message);
  void ReportObjectStage(int32_t Stage, const TWYVStatusWords& Words, TWYVConfigObject* Object,
                         std::u16string_view Detail);
  void ReportFileStage(int32_t Stage, const TWYVStatusWords& Words, TWYVConfigObject* Store,
                       std::u16string_view FileName);
  void ReportGrantStage(int32_t Stage, const TWYVStatusWords& Words, std::u16string_view GrantedType,
                        std::u16string_view GrantedName, TWYVConfigObject* Target);
  void InitializeSession();
  void FinalizeSession() noexcept;
  void OpenConfigDatabase();
  void CloseConfigDatabase();
  void OpenTemporaryStore();
  void CloseTemporaryStore();
  // The registered manager for the entry, or a new one; null when the
  // factory makes none.
  TWYVDatabaseManager* FindOrCreateDatabaseManager(TWYVDatabaseContainer* Database);
  // The entry's local manager for a catalog bracket.
  TWYVLocalDatabaseManager& CatalogDatabaseManager(TWYVDatabaseContainer* Database);
  TWYVStoreManager* FindOrCreateStoreManager(TWYVStore* Store);
  // The store the current user may see (401 otherwise).
  TWYVStore* FindVisibleStore(std::u16string_view StoreName);
  // The steps shared by RENAME FILE and DELETE FILE.
  void RunStoreFileOperation(std::u16string_view StoreName, int32_t Privilege, std::u16string_view OperationText,
                             void (TWYVLocalSessionManager::*Report)(int32_t, TWYVConfigObject*, std::u16string_view),
                             std::u16string_view FileName, const std::function<void(TWYVStoreManager&)>& Work);
  // ENABLE / DISABLE JOB(S) of one job or all.
  void SetJobsEnabled(std::u16string_view JobName, bool AllJobs, bool Enabled);
  // The protocol shared by the nine kinds (wyvlocalconfigddl.cpp).
  TWYVConfigObject* BeginCreateObject(const TWYVConfigKind& Kind, std::u16string_view NewName);
  void EndCreateObject(const TWYVConfigKind& Kind, TWYVConfigObject* NewObject);
  void CancelCreateObject(TWYVConfigObject* NewObject);
  TWYVConfigObject* BeginAlterObject(const TWYVConfigKind& Kind, std::u16string_view ExistingName);
  void EndAlterObject(TWYVConfigObject* ExistingObject);
  void CancelAlterObject(TWYVConfigObject* ExistingObject);
  void DropObject(const TWYVConfigKind& Kind, std::u16string_view Name, bool KeepContents);
  void RenameObject(const TWYVConfigKind& Kind, std::u16string_view ExistingName, std::u16string_view NewName);
  // The three checks of a configuration change with its text.
  void CheckConfigurationChange(std::u16string_view OperationText, bool SkipAdministratorCheck = false);
  // 200 for a system object unless the current user is System (always
  // when NotEvenForSystem).
  void RefuseSystemObject(TWYVConfigObject* Object, bool NotEvenForSystem);
  // The object's exclusive lock in the configuration lock file (no time
  // limit; 300 while another session holds it) and its release when this
  // session holds it.
  void LockExclusively(TWYVConfigObject* Object);
  void UnlockExclusive(TWYVConfigObject* Object) noexcept;
  // DropDatabase's steps: the database opened exclusively (when its folder
  // exists) before the configuration is stored, closed again on a refusal,
  // and its files deleted after (failures logged).
  bool OpenDroppingDatabase(TWYVDatabaseContainer* Database);
  void CloseDroppingDatabase(TWYVDatabaseContainer* Database) noexcept;
  void DropDatabaseFiles(TWYVDatabaseContainer* Database) noexcept;
  // EndAlterDatabase's moves of the catalog and table files.
  void MoveDatabase(TWYVDatabaseContainer* ExistingDatabase, TWYVDatabaseContainer* NewDatabase);
  void RewriteCatalog(TWYVLocalDatabaseManager& Manager, TWYVDatabaseContainer* NewDatabase);
  // The shape shared by the database operations: Text filled with the
  // database's name (and the target's), the report family, and the
  // manager's work.
  bool RunDatabaseOperation(std::u16string_view Text, std::u16string_view DatabaseName, bool CheckWritable,
                            void (TWYVLocalSessionManager::*Report)(int32_t, TWYVConfigObject*),
                            const std::function<bool(TWYVDatabaseMaintenance&)>& Work);
  // A failure after the configuration was stored: logged, never raised.
  void LogAfterStore(const std::exception& Exception) noexcept;
  // The login loop inside the configuration's read bracket.
  void DoLoginLoop(std::u16string_view UserName, std::u16string_view Password);
  void RefreshCurrentUserName();

  bool FInitialized = false;
  std::unique_ptr<TWYVLocalSessionEngineManagerSettings> FSettings;
  bool FCreateConfigInformation;
  int32_t FEvaluatorCharacterSet = 0;
  bool FEvaluatorStandardNullBehavior = false;
  std::unique_ptr<TWYVLocalExprEvaluator> FEvaluator;
  // The evaluator's value factory and session hook (made with it).
  std::unique_ptr<TWYVLocalValueFactory> FValueFactory;
  std::unique_ptr<TWYVEvaluatorSession> FEvaluatorSession;
  // What the session's views run their queries through (over FEvaluator).
  std::unique_ptr<TWYVViewQueryFactory> FViewQueries;
  std::unique_ptr<TWYVLocalTriggerEvaluator> FTriggerEvaluator;
  std::unique_ptr<TWYVLocalRoutineEvaluator> FRoutineEvaluator;
  std::unique_ptr<TWYVLocalRowExpressionEvaluator> FRowExpressionEvaluator;
  std::unique_ptr<TWYVCompressionManager> FCompressionManager;
  std::unique_ptr<TWYVExprParser> FParser;
  std::unique_ptr<TWYVExprValidater> FValidater;
  std::unique_ptr<TWYVExprBuilder> FBuilder;
  std::unique_ptr<TWYVConfig> FConfig;
  TWYVFileManager* FConfigFileManager = nullptr;
  std::unique_ptr<TWYVConfigLockManager> FLockManager;
  std::unique_ptr<TWYVConfigManager> FConfigManager;
  std::unique_ptr<TWYVLog> FLog;
  std::unique_ptr<TWYVLocalLogManager> FLogManager;
  std::unique_ptr<TWYVLogEvent> FEvent;
  int32_t FCurrentUserID = 0;
  std::u16string FCurrentUserName;
  TWYVUser* FCurrentUser = nullptr;
  int32_t FNumCurrentUsers = 0;
  std::vector<TWYVUser*> FCurrentUsers;
  TWYVDatabaseManager* FConfigDatabaseManager = nullptr;
  TWYVSnapshotList<TWYVLock> FLocks;
  // The Configuration tables' list classes and tables, in registration
  // order; the table manager being filled; the guards of creation, drop
  // and population.
  std::vector<std::unique_ptr<TWYVConfigObjects>> FConfigLists;
  std::vector<TWYVBaseTable*> FConfigTables;
  TWYVTableManager* FConfigTableManager = nullptr;
  bool FCreatingConfigDatabase = false;
  bool FDroppingConfigDatabase = false;
  bool FPopulatingConfigDatabase = false;
  TWYVSnapshotList<TWYVStatistics> FStatistics;
  TWYVStoreManager* FTemporaryStoreManager = nullptr;
  // The session's current stores, migrator and information collation: made
  // when the first is set (most sessions never set one), empty until then.
  struct TChoices {
    std::u16string BackupsStore;
    std::u16string FilesStore;
    std::u16string UpdatesStore;
    std::u16string Migrator;
    std::u16string InformationCollation;
  };
  TChoices& Choices() {
    if (FChoices == nullptr) FChoices = std::make_unique<TChoices>();
    return *FChoices;
  }
  static const std::u16string& NoChoice() noexcept {
    static const std::u16string empty;
    return empty;
  }
  std::unique_ptr<TChoices> FChoices;
  int32_t FInformationCollationID = 0;
  std::unique_ptr<TWYVLocalCachedUpdates> FCachedUpdatesManager;
  // Entry ID -> manager handle (the entries carry no handle of their own):
  // a session holds a few, kept sorted by ID in one small array.
  class TEntryHandles {
   public:
    using TEntry = std::pair<int32_t, int32_t>;
    using TIterator = std::vector<TEntry>::iterator;
    TIterator find(int32_t ID) {
      auto at = LowerBound(ID);
      return at != FEntries.end() && at->first == ID ? at : FEntries.end();
    }
    TIterator end() noexcept { return FEntries.end(); }
    void erase(TIterator At) { FEntries.erase(At); }
    // The handle of ID, added as 0 when missing.
    int32_t& operator[](int32_t ID) {
      auto at = LowerBound(ID);
      if (at == FEntries.end() || at->first != ID) at = FEntries.insert(at, TEntry{ID, 0});
      return at->second;
    }
    void clear() noexcept { std::vector<TEntry>().swap(FEntries); }

   private:
    TIterator LowerBound(int32_t ID) {
      return std::lower_bound(FEntries.begin(), FEntries.end(), ID,
                              [](const TEntry& Entry, int32_t Key) { return Entry.first < Key; });
    }
    std::vector<TEntry> FEntries;
  };
  TEntryHandles FDatabaseManagerHandles;
  TEntryHandles FStoreManagerHandles;
};

// Runs Work and answers its result; a failure is logged on Session (when
// there is one) with the function code Code and raised unchanged.
template <typename F>
auto Logged(TWYVLocalSessionManager* Session, int32_t Code, F&& Work) -> decltype(Work()) {
  try {
    return Work();
  } catch (const std::exception& e) {
    if (Session != nullptr) Session->LogError(e, Code);
    throw;
  } catch (...) {
    if (Session != nullptr) Session->LogUnknownError(Code);
    throw;
  }
}

}  // namespace wyv
