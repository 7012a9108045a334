// What the evaluator's statement handlers ask of the local session a
// statement runs in: the configuration changes (users, roles, jobs,
// stores, modules, text filters, word generators, migrators, databases),
// grants, database operations (backup, restore, compare, publish, updates)
// and session settings, with the identity checks and the event log they
// use. exec/statements declares it; the managers layer implements it in
// TWYVLocalSessionManager, which a statement's database hands out
// (TWYVStatementDatabase::GetStatementSession). Every method is pure: a
// session class that misses one does not compile.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "engine/local/storage/services/wyvdboperationoptions.h"

namespace wyv {

class TWYVConfig;
class TWYVConfigObject;
class TWYVDatabaseContainer;
class TWYVEngineManager;
class TWYVJob;
class TWYVMigrator;
class TWYVModule;
class TWYVRole;
class TWYVStore;
class TWYVTextFilter;
class TWYVUser;
class TWYVWordGenerator;

class TWYVStatementSession {
 public:
  virtual ~TWYVStatementSession() = default;

  // --- Identity, checks and event log ----------------------------------------------
  // The configuration root while the session is initialised (else null).
  virtual TWYVConfig* GetSessionConfig() = 0;
  // The current (effective) user; null when nobody is logged in.
  virtual TWYVUser* GetCurrentUser() = 0;
  // 500 when nobody is logged in.
  virtual void CheckLoggedIn(std::u16string_view OperationText) = 0;
  // 502 unless the current user is an administrator.
  virtual void CheckAdministrator(std::u16string_view OperationText) = 0;
  // One event (category 0 information, 1 warning, 2 error) filtered by the
  // session's log categories.
  virtual void LogEvent(int32_t EventCategory, int32_t EventFunctionCode, std::u16string_view EventDescription,
                        int32_t EventErrorCode) = 0;
  // A caught failure as an error event (engine errors without their banner,
  // row-lock failures never, anything else as 9999).
  virtual void LogError(const std::exception& Exception, int32_t EventFunctionCode) = 0;

  // --- Statements of the evaluator ------------------------------------------------
  // The configuration changes, grants, database operations and session
  // settings that the evaluator's statement handlers call. The local
  // session implements them (its class gives each contract). Begin/End/
  // Cancel: after Begin returns, the caller calls End, and Cancel with the
  // same object(s) when its own filling or End fails.
  virtual TWYVUser* BeginCreateUser(std::u16string_view NewName) = 0;
  virtual void EndCreateUser(TWYVUser* NewObject) = 0;
  virtual void CancelCreateUser(TWYVUser* NewObject) = 0;
  virtual TWYVUser* BeginAlterUser(std::u16string_view ExistingName) = 0;
  virtual void EndAlterUser(TWYVUser* ExistingObject) = 0;
  virtual void CancelAlterUser(TWYVUser* ExistingObject) = 0;
  virtual void DropUser(std::u16string_view Name) = 0;
  virtual void RenameUser(std::u16string_view ExistingName, std::u16string_view NewName) = 0;
  virtual TWYVRole* BeginCreateRole(std::u16string_view NewName) = 0;
  virtual void EndCreateRole(TWYVRole* NewObject) = 0;
  virtual void CancelCreateRole(TWYVRole* NewObject) = 0;
  virtual TWYVRole* BeginAlterRole(std::u16string_view ExistingName) = 0;
  virtual void EndAlterRole(TWYVRole* ExistingObject) = 0;
  virtual void CancelAlterRole(TWYVRole* ExistingObject) = 0;
  virtual void DropRole(std::u16string_view Name) = 0;
  virtual void RenameRole(std::u16string_view ExistingName, std::u16string_view NewName) = 0;
  virtual TWYVJob* BeginCreateJob(std::u16string_view NewName) = 0;
  virtual void EndCreateJob(TWYVJob* NewObject) = 0;
  virtual void CancelCreateJob(TWYVJob* NewObject) = 0;
  virtual TWYVJob* BeginAlterJob(std::u16string_view ExistingName) = 0;
  virtual void EndAlterJob(TWYVJob* ExistingObject) = 0;
  virtual void CancelAlterJob(TWYVJob* ExistingObject) = 0;
  virtual void DropJob(std::u16string_view Name) = 0;
  virtual void RenameJob(std::u16string_view ExistingName, std::u16string_view NewName) = 0;
  virtual TWYVStore* BeginCreateStore(std::u16string_view NewName) = 0;
  virtual void EndCreateStore(TWYVStore* NewObject) = 0;
  virtual void CancelCreateStore(TWYVStore* NewObject) = 0;
  virtual TWYVStore* BeginAlterStore(std::u16string_view ExistingName) = 0;
  virtual void EndAlterStore(TWYVStore* ExistingObject) = 0;
  virtual void CancelAlterStore(TWYVStore* ExistingObject) = 0;
  virtual void DropStore(std::u16string_view Name, bool KeepContents) = 0;
  virtual void RenameStore(std::u16string_view ExistingName, std::u16string_view NewName) = 0;
  virtual TWYVModule* BeginCreateModule(std::u16string_view NewName) = 0;
  virtual void EndCreateModule(TWYVModule* NewObject) = 0;
  virtual void CancelCreateModule(TWYVModule* NewObject) = 0;
  virtual TWYVModule* BeginAlterModule(std::u16string_view ExistingName) = 0;
  virtual void EndAlterModule(TWYVModule* ExistingObject) = 0;
  virtual void CancelAlterModule(TWYVModule* ExistingObject) = 0;
  virtual void DropModule(std::u16string_view Name) = 0;
  virtual void RenameModule(std::u16string_view ExistingName, std::u16string_view NewName) = 0;
  virtual TWYVTextFilter* BeginCreateTextFilter(std::u16string_view NewName) = 0;
  virtual void EndCreateTextFilter(TWYVTextFilter* NewObject) = 0;
  virtual void CancelCreateTextFilter(TWYVTextFilter* NewObject) = 0;
  virtual TWYVTextFilter* BeginAlterTextFilter(std::u16string_view ExistingName) = 0;
  virtual void EndAlterTextFilter(TWYVTextFilter* ExistingObject) = 0;
  virtual void CancelAlterTextFilter(TWYVTextFilter* ExistingObject) = 0;
  virtual void DropTextFilter(std::u16string_view Name) = 0;
  virtual void RenameTextFilter(std::u16string_view ExistingName, std::u16string_view NewName) = 0;
  virtual TWYVWordGenerator* BeginCreateWordGenerator(std::u16string_view NewName) = 0;
  virtual void EndCreateWordGenerator(TWYVWordGenerator* NewObject) = 0;
  virtual void CancelCreateWordGenerator(TWYVWordGenerator* NewObject) = 0;
  virtual TWYVWordGenerator* BeginAlterWordGenerator(std::u16string_view ExistingName) = 0;
  virtual void EndAlterWordGenerator(TWYVWordGenerator* ExistingObject) = 0;
  virtual void CancelAlterWordGenerator(TWYVWordGenerator* ExistingObject) = 0;
  virtual void DropWordGenerator(std::u16string_view Name) = 0;
  virtual void RenameWordGenerator(std::u16string_view ExistingName, std::u16string_view NewName) = 0;
  virtual TWYVMigrator* BeginCreateMigrator(std::u16string_view NewName) = 0;
  virtual void EndCreateMigrator(TWYVMigrator* NewObject) = 0;
  virtual void CancelCreateMigrator(TWYVMigrator* NewObject) = 0;
  virtual TWYVMigrator* BeginAlterMigrator(std::u16string_view ExistingName) = 0;
  virtual void EndAlterMigrator(TWYVMigrator* ExistingObject) = 0;
  virtual void CancelAlterMigrator(TWYVMigrator* ExistingObject) = 0;
  virtual void DropMigrator(std::u16string_view Name) = 0;
  virtual void RenameMigrator(std::u16string_view ExistingName, std::u16string_view NewName) = 0;
  virtual TWYVDatabaseContainer* BeginCreateDatabase(std::u16string_view NewName) = 0;
  virtual void EndCreateDatabase(TWYVDatabaseContainer* NewDatabase) = 0;
  virtual void CancelCreateDatabase(TWYVDatabaseContainer* NewDatabase) = 0;
  // ALTER DATABASE edits a copy (NewDatabase) of the existing entry; End
  // and Cancel free it and clear the reference.
  virtual TWYVDatabaseContainer* BeginAlterDatabase(std::u16string_view ExistingName) = 0;
  virtual void EndAlterDatabase(TWYVDatabaseContainer* ExistingDatabase,
                                std::unique_ptr<TWYVDatabaseContainer>& NewDatabase) = 0;
  virtual void CancelAlterDatabase(TWYVDatabaseContainer* ExistingDatabase,
                                   std::unique_ptr<TWYVDatabaseContainer>& NewDatabase) = 0;
  virtual void DropDatabase(std::u16string_view DatabaseName, bool KeepContents) = 0;
  virtual void RenameDatabase(std::u16string_view ExistingName, std::u16string_view NewName) = 0;
  // 202 "An error occurred with the <module kind> <name> (Reason)".
  [[noreturn]] virtual void RaiseModuleError(TWYVConfigObject* Module, std::u16string_view Reason) = 0;
  // RESET JOB; the jobs Configuration table marked for reload.
  virtual void ResetJob(std::u16string_view JobName) = 0;
  virtual void ResetJobsTable() = 0;
  // The buffer counters of the session's open tables cleared by the
  // thread that runs the session (its statements, which already hold the
  // session's lock when a server runs them, so they never take it again).
  virtual void ClearStatistics() = 0;
  // The engine manager whose jobs ENABLE and DISABLE JOB switch (null:
  // those statements refuse).
  virtual TWYVEngineManager* GetSessionEngineManager() = 0;
  // Grants of roles, and of privileges (0 Select .. 10 Execute, 11 All) on
  // databases (object type 0) and stores (1).
  virtual void GrantRole(std::u16string_view UserName, std::u16string_view RoleName) = 0;
  virtual void RevokeRole(std::u16string_view UserName, std::u16string_view RoleName) = 0;
  virtual void GrantPrivilege(std::u16string_view AuthorizationName, std::u16string_view ObjectName,
                              int32_t PrivilegeToGrant, int32_t ObjectType) = 0;
  virtual void RevokePrivilege(std::u16string_view AuthorizationName, std::u16string_view ObjectName,
                               int32_t PrivilegeToRevoke, int32_t ObjectType) = 0;
  // Database operations: true when completed, false when stopped.
  virtual bool BackupDatabase(std::u16string_view DatabaseName, std::u16string_view BackupName,
                              std::u16string_view StoreName, const TWYVBackupOptions& Options) = 0;
  virtual bool RestoreDatabase(std::u16string_view DatabaseName, std::u16string_view BackupName,
                               std::u16string_view StoreName, const TWYVRestoreOptions& Options) = 0;
  virtual bool CompareDatabase(std::u16string_view DatabaseName, std::u16string_view TargetDatabaseName,
                               char16_t StatementTerminator) = 0;
  virtual bool PublishDatabase(std::u16string_view DatabaseName, const TWYVTableNames& TablesToPublish,
                               int32_t PublishBy) = 0;
  virtual bool UnpublishDatabase(std::u16string_view DatabaseName, const TWYVTableNames& TablesToUnpublish) = 0;
  virtual bool SaveDatabaseUpdates(std::u16string_view DatabaseName, std::u16string_view UpdatesName,
                                   std::u16string_view StoreName, const TWYVSaveUpdatesOptions& Options) = 0;
  virtual bool LoadDatabaseUpdates(std::u16string_view DatabaseName, std::u16string_view UpdatesName,
                                   std::u16string_view StoreName, const TWYVLoadUpdatesOptions& Options) = 0;
  // Session settings; an empty name clears the setting.
  virtual void SetBackupsStoreSetting(std::u16string_view Name) = 0;
  virtual void SetUpdatesStoreSetting(std::u16string_view Name) = 0;
  virtual void SetFilesStoreSetting(std::u16string_view Name) = 0;
  virtual void SetMigratorSetting(std::u16string_view Name) = 0;
  virtual void SetInformationCollation(std::u16string_view Name) = 0;
  // Files of a store (TargetStoreName empty: the source store).
  virtual void CopyStoreFile(std::u16string_view SourceStoreName, std::u16string_view SourceFileName,
                             std::u16string_view TargetStoreName, std::u16string_view TargetFileName) = 0;
  virtual void DeleteStoreFile(std::u16string_view StoreName, std::u16string_view FileName) = 0;
  virtual void RenameStoreFile(std::u16string_view StoreName, std::u16string_view FileName,
                               std::u16string_view NewFileName) = 0;
  // Server sessions disconnect or remove the server session with that
  // handle; a local session does nothing.
  virtual void DisconnectSession(int32_t SessionHandle) = 0;
  virtual void RemoveSession(int32_t SessionHandle) = 0;
};

}  // namespace wyv
