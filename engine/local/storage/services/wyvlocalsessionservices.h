// What storage, the catalog's owners and the evaluator ask of the local
// session they work for (the managers layer implements it in
// TWYVLocalSessionManager; lower layers never see that class). It gives the
// session's settings and configuration, its place in the configuration lock
// file, the logged-in and effective user with the checks every operation
// runs first, and the event log. Later parts add the operations they need.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "engine/foundation/wyverror.h"
#include "engine/foundation/managers/wyvsessionmgr.h"
#include "engine/local/storage/services/wyvdboperationoptions.h"

namespace wyv {

class TWYVConfig;
class TWYVConfigObject;
class TWYVDatabaseContainer;
class TWYVEngineManager;
class TWYVEngineManagerSettings;
class TWYVJob;
class TWYVLockManager;
class TWYVMigrator;
class TWYVModule;
class TWYVPrivilegedConfigObject;
class TWYVRoutineEvaluator;
class TWYVRole;
class TWYVSessionManager;
class TWYVStore;
class TWYVTextFilter;
class TWYVCursorCache;
class TWYVRowExpressionEvaluator;
class TWYVTriggerEvaluator;
class TWYVViewQueryFactory;
class TWYVUser;
class TWYVWordGenerator;

// What a session or database without an operation answers when a
// statement asks for it.
[[noreturn]] inline void RaiseSessionOperationUnavailable(std::u16string_view Operation) {
  throw EWYVGeneralException(std::u16string(Operation) + u" is not part of this program");
}

class TWYVLocalSessionServices {
 public:
  virtual ~TWYVLocalSessionServices() = default;

  // --- Settings, configuration and identity -----------------------------------
  // The session's private copy of the engine settings.
  virtual const TWYVEngineManagerSettings& GetSessionSettings() = 0;
  // The configuration root while the session is initialised (else null).
  virtual TWYVConfig* GetSessionConfig() = 0;
  // The configuration lock manager while the session is initialised.
  virtual TWYVLockManager* GetConfigLockManager() = 0;
  // The session's slot in the configuration lock file (0: none).
  virtual int32_t GetConfigSessionLockSlot() = 0;
  virtual std::u16string GetSessionProcessName() = 0;
  virtual int32_t GetSessionHandle() = 0;
  virtual std::u16string GetSessionName() = 0;

  // --- Current and effective user -------------------------------------------------
  virtual bool GetLoggedIn() = 0;
  // The current (effective) user; null when nobody is logged in.
  virtual TWYVUser* GetCurrentUser() = 0;
  // The user on whose behalf the session works while it runs as System:
  // the top of the effective-user stack, null when the stack is empty.
  virtual TWYVUser* GetEffectiveUser() = 0;
  // Work run on a user's behalf: Push, SetCurrentUser(System), the work,
  // Pop in a finally step.
  virtual void PushCurrentUser() = 0;
  virtual void PopCurrentUser() = 0;
  virtual void SetCurrentUser(TWYVUser* User) = 0;
  // User, or the current user when null, is the configuration's System user.
  virtual bool IsSystemUser(TWYVUser* User) = 0;
  // User, or the current user when null, is System or granted Administrators.
  virtual bool IsAdministrator(TWYVUser* User) = 0;
  // 500 when nobody is logged in.
  virtual void CheckLoggedIn(std::u16string_view OperationText) = 0;
  // 502 unless the current user is an administrator.
  virtual void CheckAdministrator(std::u16string_view OperationText) = 0;
  // 403 when the configuration is read-only.
  virtual void CheckConfigurationWritable(std::u16string_view OperationText) = 0;
  // 503 unless the current user holds Privilege (0 Select .. 10 Execute) on Object.
  virtual void CheckPrivilege(TWYVPrivilegedConfigObject* Object, int32_t Privilege,
                              std::u16string_view OperationText) = 0;

  // --- Event log ------------------------------------------------------------------
  // One event (category 0 information, 1 warning, 2 error) filtered by the
  // session's log categories.
  virtual void LogEvent(int32_t EventCategory, int32_t EventFunctionCode, std::u16string_view EventDescription,
                        int32_t EventErrorCode) = 0;
  // A caught failure as an error event (engine errors without their banner,
  // row-lock failures never, anything else as 9999).
  virtual void LogError(const std::exception& Exception, int32_t EventFunctionCode) = 0;

  // --- Progress, status and row locking ------------------------------------------
  // What the schema-object managers' evaluation contexts report: the
  // session's progress (false asks the work to stop), status and log
  // messages. The base ignores them and goes on.
  virtual bool SessionSetProgress(int32_t /*PercentDone*/) { return true; }
  // Whether a lock wait of the session may go on: the progress check of
  // the running work (false once it is to stop: a server session's client
  // has gone), at the progress interval, or Now at once. The base goes on.
  virtual bool SessionKeepWaiting(bool /*Now*/) { return true; }
  virtual void SessionStatusMessage(std::u16string_view /*Text*/, bool /*UserStatus*/) {}
  virtual void SessionLogMessage(std::u16string_view /*Text*/) {}
  // How row changes lock their rows (the session's setting; pessimistic
  // in the base).
  virtual TWYVRowLockProtocol SessionRowLockProtocol() { return rpPessimistic; }
  // Attempts at a row lock held by someone else (at least one is made),
  // the wait after a failed one (ms), and whether updates compare the
  // row's update counter (the session's settings; 15, 100 and off here).
  virtual int32_t SessionRowLockRetries() { return 15; }
  virtual int32_t SessionRowLockWait() { return 100; }
  virtual bool SessionDetectRowChanges() { return false; }
  // The session's evaluator as the table and view managers use it for
  // their triggers (none in the base).
  virtual TWYVTriggerEvaluator* SessionTriggerEvaluator() { return nullptr; }
  // The session's evaluator of default values, generated columns and CHECK
  // constraints, which every table manager takes when it is made (none in
  // the base: such a table then refuses row changes that need it).
  virtual TWYVRowExpressionEvaluator* SessionRowExpressionEvaluator() { return nullptr; }
  // The session's cursor cache for cached updates, made and opened on first
  // use (none in the base: a cursor then refuses cached updates).
  virtual TWYVCursorCache* SessionCursorCache() { return nullptr; }
  // The session's makers of view query managers and its evaluator of
  // routine bodies, as the view and routine managers use them (none in
  // the base: a view or an SQL routine then cannot be opened).
  virtual TWYVViewQueryFactory* SessionViewQueryFactory() { return nullptr; }
  virtual TWYVRoutineEvaluator* SessionRoutineEvaluator() { return nullptr; }

  // The session itself as the engine's session manager (opening databases,
  // progress of long work); none in the base.
  virtual TWYVSessionManager* GetSessionManager() { return nullptr; }

  // --- Tables ---------------------------------------------------------------------
  // Tables stay open between uses (KeepTablesOpen; off in the base).
  virtual bool SessionKeepTablesOpen() { return false; }
  // Writes of table files are synced to disk (on in the base).
  virtual bool SessionFlushWrites() { return true; }
  // The configuration is read again when another session changed it (the
  // event log's own file for the event-log table).
  virtual void RefreshConfiguration(bool /*EventLog*/) {}
  // Fills a table of the configuration database from the configuration.
  virtual void LoadConfigurationTable(TWYVPrivilegedConfigObject* /*Table*/) {}

  // --- Statements of the evaluator ------------------------------------------------
  // The configuration changes, grants, database operations and session
  // settings that the evaluator's statement handlers call. The local
  // session implements them (its class gives each contract); a session
  // without one refuses with RaiseSessionOperationUnavailable. Begin/End/
  // Cancel: after Begin returns, the caller calls End, and Cancel with the
  // same object(s) when its own filling or End fails.
  virtual TWYVUser* BeginCreateUser(std::u16string_view /*NewName*/) {
    RaiseSessionOperationUnavailable(u"CREATE USER");
  }
  virtual void EndCreateUser(TWYVUser* /*NewObject*/) { RaiseSessionOperationUnavailable(u"CREATE USER"); }
  virtual void CancelCreateUser(TWYVUser* /*NewObject*/) {}
  virtual TWYVUser* BeginAlterUser(std::u16string_view /*ExistingName*/) {
    RaiseSessionOperationUnavailable(u"ALTER USER");
  }
  virtual void EndAlterUser(TWYVUser* /*ExistingObject*/) { RaiseSessionOperationUnavailable(u"ALTER USER"); }
  virtual void CancelAlterUser(TWYVUser* /*ExistingObject*/) {}
  virtual void DropUser(std::u16string_view /*Name*/) { RaiseSessionOperationUnavailable(u"DROP USER"); }
  virtual void RenameUser(std::u16string_view /*ExistingName*/, std::u16string_view /*NewName*/) {
    RaiseSessionOperationUnavailable(u"RENAME USER");
  }
  virtual TWYVRole* BeginCreateRole(std::u16string_view /*NewName*/) {
    RaiseSessionOperationUnavailable(u"CREATE ROLE");
  }
  virtual void EndCreateRole(TWYVRole* /*NewObject*/) { RaiseSessionOperationUnavailable(u"CREATE ROLE"); }
  virtual void CancelCreateRole(TWYVRole* /*NewObject*/) {}
  virtual TWYVRole* BeginAlterRole(std::u16string_view /*ExistingName*/) {
    RaiseSessionOperationUnavailable(u"ALTER ROLE");
  }
  virtual void EndAlterRole(TWYVRole* /*ExistingObject*/) { RaiseSessionOperationUnavailable(u"ALTER ROLE"); }
  virtual void CancelAlterRole(TWYVRole* /*ExistingObject*/) {}
  virtual void DropRole(std::u16string_view /*Name*/) { RaiseSessionOperationUnavailable(u"DROP ROLE"); }
  virtual void RenameRole(std::u16string_view /*ExistingName*/, std::u16string_view /*NewName*/) {
    RaiseSessionOperationUnavailable(u"RENAME ROLE");
  }
  virtual TWYVJob* BeginCreateJob(std::u16string_view /*NewName*/) { RaiseSessionOperationUnavailable(u"CREATE JOB"); }
  virtual void EndCreateJob(TWYVJob* /*NewObject*/) { RaiseSessionOperationUnavailable(u"CREATE JOB"); }
  virtual void CancelCreateJob(TWYVJob* /*NewObject*/) {}
  virtual TWYVJob* BeginAlterJob(std::u16string_view /*ExistingName*/) {
    RaiseSessionOperationUnavailable(u"ALTER JOB");
  }
  virtual void EndAlterJob(TWYVJob* /*ExistingObject*/) { RaiseSessionOperationUnavailable(u"ALTER JOB"); }
  virtual void CancelAlterJob(TWYVJob* /*ExistingObject*/) {}
  virtual void DropJob(std::u16string_view /*Name*/) { RaiseSessionOperationUnavailable(u"DROP JOB"); }
  virtual void RenameJob(std::u16string_view /*ExistingName*/, std::u16string_view /*NewName*/) {
    RaiseSessionOperationUnavailable(u"RENAME JOB");
  }
  virtual TWYVStore* BeginCreateStore(std::u16string_view /*NewName*/) {
    RaiseSessionOperationUnavailable(u"CREATE STORE");
  }
  virtual void EndCreateStore(TWYVStore* /*NewObject*/) { RaiseSessionOperationUnavailable(u"CREATE STORE"); }
  virtual void CancelCreateStore(TWYVStore* /*NewObject*/) {}
  virtual TWYVStore* BeginAlterStore(std::u16string_view /*ExistingName*/) {
    RaiseSessionOperationUnavailable(u"ALTER STORE");
  }
  virtual void EndAlterStore(TWYVStore* /*ExistingObject*/) { RaiseSessionOperationUnavailable(u"ALTER STORE"); }
  virtual void CancelAlterStore(TWYVStore* /*ExistingObject*/) {}
  virtual void DropStore(std::u16string_view /*Name*/, bool /*KeepContents*/) {
    RaiseSessionOperationUnavailable(u"DROP STORE");
  }
  virtual void RenameStore(std::u16string_view /*ExistingName*/, std::u16string_view /*NewName*/) {
    RaiseSessionOperationUnavailable(u"RENAME STORE");
  }
  virtual TWYVModule* BeginCreateModule(std::u16string_view /*NewName*/) {
    RaiseSessionOperationUnavailable(u"CREATE MODULE");
  }
  virtual void EndCreateModule(TWYVModule* /*NewObject*/) { RaiseSessionOperationUnavailable(u"CREATE MODULE"); }
  virtual void CancelCreateModule(TWYVModule* /*NewObject*/) {}
  virtual TWYVModule* BeginAlterModule(std::u16string_view /*ExistingName*/) {
    RaiseSessionOperationUnavailable(u"ALTER MODULE");
  }
  virtual void EndAlterModule(TWYVModule* /*ExistingObject*/) { RaiseSessionOperationUnavailable(u"ALTER MODULE"); }
  virtual void CancelAlterModule(TWYVModule* /*ExistingObject*/) {}
  virtual void DropModule(std::u16string_view /*Name*/) { RaiseSessionOperationUnavailable(u"DROP MODULE"); }
  virtual void RenameModule(std::u16string_view /*ExistingName*/, std::u16string_view /*NewName*/) {
    RaiseSessionOperationUnavailable(u"RENAME MODULE");
  }
  virtual TWYVTextFilter* BeginCreateTextFilter(std::u16string_view /*NewName*/) {
    RaiseSessionOperationUnavailable(u"CREATE TEXT FILTER");
  }
  virtual void EndCreateTextFilter(TWYVTextFilter* /*NewObject*/) {
    RaiseSessionOperationUnavailable(u"CREATE TEXT FILTER");
  }
  virtual void CancelCreateTextFilter(TWYVTextFilter* /*NewObject*/) {}
  virtual TWYVTextFilter* BeginAlterTextFilter(std::u16string_view /*ExistingName*/) {
    RaiseSessionOperationUnavailable(u"ALTER TEXT FILTER");
  }
  virtual void EndAlterTextFilter(TWYVTextFilter* /*ExistingObject*/) {
    RaiseSessionOperationUnavailable(u"ALTER TEXT FILTER");
  }
  virtual void CancelAlterTextFilter(TWYVTextFilter* /*ExistingObject*/) {}
  virtual void DropTextFilter(std::u16string_view /*Name*/) { RaiseSessionOperationUnavailable(u"DROP TEXT FILTER"); }
  virtual void RenameTextFilter(std::u16string_view /*ExistingName*/, std::u16string_view /*NewName*/) {
    RaiseSessionOperationUnavailable(u"RENAME TEXT FILTER");
  }
  virtual TWYVWordGenerator* BeginCreateWordGenerator(std::u16string_view /*NewName*/) {
    RaiseSessionOperationUnavailable(u"CREATE WORD GENERATOR");
  }
  virtual void EndCreateWordGenerator(TWYVWordGenerator* /*NewObject*/) {
    RaiseSessionOperationUnavailable(u"CREATE WORD GENERATOR");
  }
  virtual void CancelCreateWordGenerator(TWYVWordGenerator* /*NewObject*/) {}
  virtual TWYVWordGenerator* BeginAlterWordGenerator(std::u16string_view /*ExistingName*/) {
    RaiseSessionOperationUnavailable(u"ALTER WORD GENERATOR");
  }
  virtual void EndAlterWordGenerator(TWYVWordGenerator* /*ExistingObject*/) {
    RaiseSessionOperationUnavailable(u"ALTER WORD GENERATOR");
  }
  virtual void CancelAlterWordGenerator(TWYVWordGenerator* /*ExistingObject*/) {}
  virtual void DropWordGenerator(std::u16string_view /*Name*/) {
    RaiseSessionOperationUnavailable(u"DROP WORD GENERATOR");
  }
  virtual void RenameWordGenerator(std::u16string_view /*ExistingName*/, std::u16string_view /*NewName*/) {
    RaiseSessionOperationUnavailable(u"RENAME WORD GENERATOR");
  }
  virtual TWYVMigrator* BeginCreateMigrator(std::u16string_view /*NewName*/) {
    RaiseSessionOperationUnavailable(u"CREATE MIGRATOR");
  }
  virtual void EndCreateMigrator(TWYVMigrator* /*NewObject*/) { RaiseSessionOperationUnavailable(u"CREATE MIGRATOR"); }
  virtual void CancelCreateMigrator(TWYVMigrator* /*NewObject*/) {}
  virtual TWYVMigrator* BeginAlterMigrator(std::u16string_view /*ExistingName*/) {
    RaiseSessionOperationUnavailable(u"ALTER MIGRATOR");
  }
  virtual void EndAlterMigrator(TWYVMigrator* /*ExistingObject*/) {
    RaiseSessionOperationUnavailable(u"ALTER MIGRATOR");
  }
  virtual void CancelAlterMigrator(TWYVMigrator* /*ExistingObject*/) {}
  virtual void DropMigrator(std::u16string_view /*Name*/) { RaiseSessionOperationUnavailable(u"DROP MIGRATOR"); }
  virtual void RenameMigrator(std::u16string_view /*ExistingName*/, std::u16string_view /*NewName*/) {
    RaiseSessionOperationUnavailable(u"RENAME MIGRATOR");
  }
  virtual TWYVDatabaseContainer* BeginCreateDatabase(std::u16string_view /*NewName*/) {
    RaiseSessionOperationUnavailable(u"CREATE DATABASE");
  }
  virtual void EndCreateDatabase(TWYVDatabaseContainer* /*NewDatabase*/) {
    RaiseSessionOperationUnavailable(u"CREATE DATABASE");
  }
  virtual void CancelCreateDatabase(TWYVDatabaseContainer* /*NewDatabase*/) {}
  // ALTER DATABASE edits a copy (NewDatabase) of the existing entry; End
  // and Cancel free it and clear the reference (a session without the
  // operation leaves it to the caller).
  virtual TWYVDatabaseContainer* BeginAlterDatabase(std::u16string_view /*ExistingName*/) {
    RaiseSessionOperationUnavailable(u"ALTER DATABASE");
  }
  virtual void EndAlterDatabase(TWYVDatabaseContainer* /*ExistingDatabase*/,
                                std::unique_ptr<TWYVDatabaseContainer>& /*NewDatabase*/) {
    RaiseSessionOperationUnavailable(u"ALTER DATABASE");
  }
  virtual void CancelAlterDatabase(TWYVDatabaseContainer* /*ExistingDatabase*/,
                                   std::unique_ptr<TWYVDatabaseContainer>& /*NewDatabase*/) {}
  virtual void DropDatabase(std::u16string_view /*DatabaseName*/, bool /*KeepContents*/) {
    RaiseSessionOperationUnavailable(u"DROP DATABASE");
  }
  virtual void RenameDatabase(std::u16string_view /*ExistingName*/, std::u16string_view /*NewName*/) {
    RaiseSessionOperationUnavailable(u"RENAME DATABASE");
  }
  // 202 "An error occurred with the <module kind> <name> (Reason)".
  [[noreturn]] virtual void RaiseModuleError(TWYVConfigObject* /*Module*/, std::u16string_view Reason) {
    RaiseSessionOperationUnavailable(Reason);
  }
  // RESET JOB; the jobs Configuration table marked for reload.
  virtual void ResetJob(std::u16string_view /*JobName*/) { RaiseSessionOperationUnavailable(u"RESET JOB"); }
  virtual void ResetJobsTable() {}
  // The buffer counters of the session's open tables cleared: by the
  // thread that runs the session (its statements, which already hold the
  // session's lock when a server runs them, so they never take it again),
  // or under the session's lock by another thread.
  virtual void ClearStatistics() {}
  virtual void ClearStatisticsLocked() {}
  // The engine manager whose jobs ENABLE and DISABLE JOB switch (none:
  // those statements refuse).
  virtual TWYVEngineManager* GetSessionEngineManager() { return nullptr; }
  // Grants of roles, and of privileges (0 Select .. 10 Execute, 11 All) on
  // databases (object type 0) and stores (1).
  virtual void GrantRole(std::u16string_view /*UserName*/, std::u16string_view /*RoleName*/) {
    RaiseSessionOperationUnavailable(u"GRANT");
  }
  virtual void RevokeRole(std::u16string_view /*UserName*/, std::u16string_view /*RoleName*/) {
    RaiseSessionOperationUnavailable(u"REVOKE");
  }
  virtual void GrantPrivilege(std::u16string_view /*AuthorizationName*/, std::u16string_view /*ObjectName*/,
                              int32_t /*PrivilegeToGrant*/, int32_t /*ObjectType*/) {
    RaiseSessionOperationUnavailable(u"GRANT");
  }
  virtual void RevokePrivilege(std::u16string_view /*AuthorizationName*/, std::u16string_view /*ObjectName*/,
                               int32_t /*PrivilegeToRevoke*/, int32_t /*ObjectType*/) {
    RaiseSessionOperationUnavailable(u"REVOKE");
  }
  // Database operations: true when completed, false when stopped.
  virtual bool BackupDatabase(std::u16string_view /*DatabaseName*/, std::u16string_view /*BackupName*/,
                              std::u16string_view /*StoreName*/, const TWYVBackupOptions& /*Options*/) {
    RaiseSessionOperationUnavailable(u"BACKUP DATABASE");
  }
  virtual bool RestoreDatabase(std::u16string_view /*DatabaseName*/, std::u16string_view /*BackupName*/,
                               std::u16string_view /*StoreName*/, const TWYVRestoreOptions& /*Options*/) {
    RaiseSessionOperationUnavailable(u"RESTORE DATABASE");
  }
  virtual bool CompareDatabase(std::u16string_view /*DatabaseName*/, std::u16string_view /*TargetDatabaseName*/,
                               char16_t /*StatementTerminator*/) {
    RaiseSessionOperationUnavailable(u"COMPARE DATABASE");
  }
  virtual bool PublishDatabase(std::u16string_view /*DatabaseName*/, const TWYVTableNames& /*TablesToPublish*/,
                               int32_t /*PublishBy*/) {
    RaiseSessionOperationUnavailable(u"PUBLISH DATABASE");
  }
  virtual bool UnpublishDatabase(std::u16string_view /*DatabaseName*/, const TWYVTableNames& /*TablesToUnpublish*/) {
    RaiseSessionOperationUnavailable(u"UNPUBLISH DATABASE");
  }
  virtual bool SaveDatabaseUpdates(std::u16string_view /*DatabaseName*/, std::u16string_view /*UpdatesName*/,
                                   std::u16string_view /*StoreName*/, const TWYVSaveUpdatesOptions& /*Options*/) {
    RaiseSessionOperationUnavailable(u"SAVE UPDATES");
  }
  virtual bool LoadDatabaseUpdates(std::u16string_view /*DatabaseName*/, std::u16string_view /*UpdatesName*/,
                                   std::u16string_view /*StoreName*/, const TWYVLoadUpdatesOptions& /*Options*/) {
    RaiseSessionOperationUnavailable(u"LOAD UPDATES");
  }
  // Session settings; an empty name clears the setting.
  virtual void SetBackupsStoreSetting(std::u16string_view /*Name*/) {
    RaiseSessionOperationUnavailable(u"SET BACKUPS STORE");
  }
  virtual void SetUpdatesStoreSetting(std::u16string_view /*Name*/) {
    RaiseSessionOperationUnavailable(u"SET UPDATES STORE");
  }
  virtual void SetFilesStoreSetting(std::u16string_view /*Name*/) {
    RaiseSessionOperationUnavailable(u"SET FILES STORE");
  }
  virtual void SetMigratorSetting(std::u16string_view /*Name*/) { RaiseSessionOperationUnavailable(u"SET MIGRATOR"); }
  virtual void SetInformationCollation(std::u16string_view /*Name*/) {
    RaiseSessionOperationUnavailable(u"SET INFORMATION COLLATE");
  }
  // Files of a store (TargetStoreName empty: the source store).
  virtual void CopyStoreFile(std::u16string_view /*SourceStoreName*/, std::u16string_view /*SourceFileName*/,
                             std::u16string_view /*TargetStoreName*/, std::u16string_view /*TargetFileName*/) {
    RaiseSessionOperationUnavailable(u"COPY FILE");
  }
  virtual void DeleteStoreFile(std::u16string_view /*StoreName*/, std::u16string_view /*FileName*/) {
    RaiseSessionOperationUnavailable(u"DELETE FILE");
  }
  virtual void RenameStoreFile(std::u16string_view /*StoreName*/, std::u16string_view /*FileName*/,
                               std::u16string_view /*NewFileName*/) {
    RaiseSessionOperationUnavailable(u"RENAME FILE");
  }
  // Server sessions disconnect or remove the server session with that
  // handle; nothing here.
  virtual void DisconnectSession(int32_t /*SessionHandle*/) {}
  virtual void RemoveSession(int32_t /*SessionHandle*/) {}
};

}  // namespace wyv
