// Test bases of the statement handlers' session and database: every
// operation a test does not give refuses as a session or database without
// it would ("<statement> is not part of this program"), and the neutral
// ones (Cancel..., resets, disconnects) do nothing. A fake derives from one
// and gives only what it records.
#pragma once

#include <memory>
#include <string_view>

#include "engine/local/exec/statements/wyvstatementdatabase.h"
#include "engine/local/exec/statements/wyvstatementsession.h"
#include "engine/local/storage/services/wyvoperationrefusal.h"

namespace wyv::stmtfake {

class TRefusingStatementSession : public TWYVStatementSession {
 public:
  // No return statement follows the raise, here or in the other value-returning overrides, so they
  // depend on RaiseSessionOperationUnavailable leaving by an exception. If it ever returned,
  // control would run off the end of a non-void function, which is undefined behaviour in C++.
  TWYVUser* BeginCreateUser(std::u16string_view /*NewName*/) override {
    RaiseSessionOperationUnavailable(u"CREATE USER");
  }
  // End refuses as well as Begin, with the same text. A fake that overrides Begin but forgets End
  // therefore fails at the commit with "CREATE USER" in the message instead of appearing to
  // succeed.
  void EndCreateUser(TWYVUser* /*NewObject*/) override { RaiseSessionOperationUnavailable(u"CREATE USER"); }
  // Left empty so that a cancel made while another error is being handled cannot raise a second
  // one over it. It frees nothing either: a fake whose Begin allocates an object must override the
  // matching Cancel or release the object some other way.
  void CancelCreateUser(TWYVUser* /*NewObject*/) override {}
  TWYVUser* BeginAlterUser(std::u16string_view /*ExistingName*/) override {
    RaiseSessionOperationUnavailable(u"ALTER USER");
  }
  void EndAlterUser(TWYVUser* /*ExistingObject*/) override { RaiseSessionOperationUnavailable(u"ALTER USER"); }
  void CancelAlterUser(TWYVUser* /*ExistingObject*/) override {}
  // Single-step operations have no Cancel counterpart; the refusal is their whole behaviour, and
  // the name passed in does not appear in the text given to the raise.
  void DropUser(std::u16string_view /*Name*/) override { RaiseSessionOperationUnavailable(u"DROP USER"); }
  void RenameUser(std::u16string_view /*ExistingName*/, std::u16string_view /*NewName*/) override {
    RaiseSessionOperationUnavailable(u"RENAME USER");
  }
  TWYVRole* BeginCreateRole(std::u16string_view /*NewName*/) override {
    RaiseSessionOperationUnavailable(u"CREATE ROLE");
  }
  void EndCreateRole(TWYVRole* /*NewObject*/) override { RaiseSessionOperationUnavailable(u"CREATE ROLE"); }
  void CancelCreateRole(TWYVRole* /*NewObject*/) override {}
  // Create and alter carry different texts, so the message alone tells which of the two paths a
  // handler took for the same kind of object.
  TWYVRole* BeginAlterRole(std::u16string_view /*ExistingName*/) override {
    RaiseSessionOperationUnavailable(u"ALTER ROLE");
  }
  void EndAlterRole(TWYVRole* /*ExistingObject*/) override { RaiseSessionOperationUnavailable(u"ALTER ROLE"); }
  void CancelAlterRole(TWYVRole* /*ExistingObject*/) override {}
  void DropRole(std::u16string_view /*Name*/) override { RaiseSessionOperationUnavailable(u"DROP ROLE"); }
  void RenameRole(std::u16string_view /*ExistingName*/, std::u16string_view /*NewName*/) override {
    RaiseSessionOperationUnavailable(u"RENAME ROLE");
  }
  // The text is the SQL statement and not the method name. A test that compares messages should
  // look for "CREATE JOB" and not for "BeginCreateJob".
  TWYVJob* BeginCreateJob(std::u16string_view /*NewName*/) override { RaiseSessionOperationUnavailable(u"CREATE JOB"); }
  void EndCreateJob(TWYVJob* /*NewObject*/) override { RaiseSessionOperationUnavailable(u"CREATE JOB"); }
  void CancelCreateJob(TWYVJob* /*NewObject*/) override {}
  TWYVJob* BeginAlterJob(std::u16string_view /*ExistingName*/) override {
    RaiseSessionOperationUnavailable(u"ALTER JOB");
  }
  void EndAlterJob(TWYVJob* /*ExistingObject*/) override { RaiseSessionOperationUnavailable(u"ALTER JOB"); }
  void CancelAlterJob(TWYVJob* /*ExistingObject*/) override {}
  void DropJob(std::u16string_view /*Name*/) override { RaiseSessionOperationUnavailable(u"DROP JOB"); }
  void RenameJob(std::u16string_view /*ExistingName*/, std::u16string_view /*NewName*/) override {
    RaiseSessionOperationUnavailable(u"RENAME JOB");
  }
  TWYVStore* BeginCreateStore(std::u16string_view /*NewName*/) override {
    RaiseSessionOperationUnavailable(u"CREATE STORE");
  }
  void EndCreateStore(TWYVStore* /*NewObject*/) override { RaiseSessionOperationUnavailable(u"CREATE STORE"); }
  void CancelCreateStore(TWYVStore* /*NewObject*/) override {}
  TWYVStore* BeginAlterStore(std::u16string_view /*ExistingName*/) override {
    RaiseSessionOperationUnavailable(u"ALTER STORE");
  }
  void EndAlterStore(TWYVStore* /*ExistingObject*/) override { RaiseSessionOperationUnavailable(u"ALTER STORE"); }
  void CancelAlterStore(TWYVStore* /*ExistingObject*/) override {}
  // KeepContents has no influence on the refusal: dropping a store with or without its contents
  // gives the same "DROP STORE" text.
  void DropStore(std::u16string_view /*Name*/, bool /*KeepContents*/) override {
    RaiseSessionOperationUnavailable(u"DROP STORE");
  }
  void RenameStore(std::u16string_view /*ExistingName*/, std::u16string_view /*NewName*/) override {
    RaiseSessionOperationUnavailable(u"RENAME STORE");
  }
  TWYVModule* BeginCreateModule(std::u16string_view /*NewName*/) override {
    RaiseSessionOperationUnavailable(u"CREATE MODULE");
  }
  void EndCreateModule(TWYVModule* /*NewObject*/) override { RaiseSessionOperationUnavailable(u"CREATE MODULE"); }
  void CancelCreateModule(TWYVModule* /*NewObject*/) override {}
  TWYVModule* BeginAlterModule(std::u16string_view /*ExistingName*/) override {
    RaiseSessionOperationUnavailable(u"ALTER MODULE");
  }
  void EndAlterModule(TWYVModule* /*ExistingObject*/) override { RaiseSessionOperationUnavailable(u"ALTER MODULE"); }
  void CancelAlterModule(TWYVModule* /*ExistingObject*/) override {}
  void DropModule(std::u16string_view /*Name*/) override { RaiseSessionOperationUnavailable(u"DROP MODULE"); }
  void RenameModule(std::u16string_view /*ExistingName*/, std::u16string_view /*NewName*/) override {
    RaiseSessionOperationUnavailable(u"RENAME MODULE");
  }
  // Object kinds of more than one word are spelled with spaces, as in the SQL text, so the message
  // reads "CREATE TEXT FILTER" although the method name runs the words together.
  TWYVTextFilter* BeginCreateTextFilter(std::u16string_view /*NewName*/) override {
    RaiseSessionOperationUnavailable(u"CREATE TEXT FILTER");
  }
  void EndCreateTextFilter(TWYVTextFilter* /*NewObject*/) override {
    RaiseSessionOperationUnavailable(u"CREATE TEXT FILTER");
  }
  void CancelCreateTextFilter(TWYVTextFilter* /*NewObject*/) override {}
  TWYVTextFilter* BeginAlterTextFilter(std::u16string_view /*ExistingName*/) override {
    RaiseSessionOperationUnavailable(u"ALTER TEXT FILTER");
  }
  void EndAlterTextFilter(TWYVTextFilter* /*ExistingObject*/) override {
    RaiseSessionOperationUnavailable(u"ALTER TEXT FILTER");
  }
  void CancelAlterTextFilter(TWYVTextFilter* /*ExistingObject*/) override {}
  void DropTextFilter(std::u16string_view /*Name*/) override { RaiseSessionOperationUnavailable(u"DROP TEXT FILTER"); }
  void RenameTextFilter(std::u16string_view /*ExistingName*/, std::u16string_view /*NewName*/) override {
    RaiseSessionOperationUnavailable(u"RENAME TEXT FILTER");
  }
  TWYVWordGenerator* BeginCreateWordGenerator(std::u16string_view /*NewName*/) override {
    RaiseSessionOperationUnavailable(u"CREATE WORD GENERATOR");
  }
  void EndCreateWordGenerator(TWYVWordGenerator* /*NewObject*/) override {
    RaiseSessionOperationUnavailable(u"CREATE WORD GENERATOR");
  }
  void CancelCreateWordGenerator(TWYVWordGenerator* /*NewObject*/) override {}
  TWYVWordGenerator* BeginAlterWordGenerator(std::u16string_view /*ExistingName*/) override {
    RaiseSessionOperationUnavailable(u"ALTER WORD GENERATOR");
  }
  void EndAlterWordGenerator(TWYVWordGenerator* /*ExistingObject*/) override {
    RaiseSessionOperationUnavailable(u"ALTER WORD GENERATOR");
  }
  void CancelAlterWordGenerator(TWYVWordGenerator* /*ExistingObject*/) override {}
  // Create, alter, drop and rename of one kind are refused independently. A fake may override the
  // alter trio alone and leave the rest here, which TRecordingSession does for word generators.
  void DropWordGenerator(std::u16string_view /*Name*/) override {
    RaiseSessionOperationUnavailable(u"DROP WORD GENERATOR");
  }
  void RenameWordGenerator(std::u16string_view /*ExistingName*/, std::u16string_view /*NewName*/) override {
    RaiseSessionOperationUnavailable(u"RENAME WORD GENERATOR");
  }
  TWYVMigrator* BeginCreateMigrator(std::u16string_view /*NewName*/) override {
    RaiseSessionOperationUnavailable(u"CREATE MIGRATOR");
  }
  void EndCreateMigrator(TWYVMigrator* /*NewObject*/) override { RaiseSessionOperationUnavailable(u"CREATE MIGRATOR"); }
  void CancelCreateMigrator(TWYVMigrator* /*NewObject*/) override {}
  TWYVMigrator* BeginAlterMigrator(std::u16string_view /*ExistingName*/) override {
    RaiseSessionOperationUnavailable(u"ALTER MIGRATOR");
  }
  void EndAlterMigrator(TWYVMigrator* /*ExistingObject*/) override {
    RaiseSessionOperationUnavailable(u"ALTER MIGRATOR");
  }
  void CancelAlterMigrator(TWYVMigrator* /*ExistingObject*/) override {}
  void DropMigrator(std::u16string_view /*Name*/) override { RaiseSessionOperationUnavailable(u"DROP MIGRATOR"); }
  void RenameMigrator(std::u16string_view /*ExistingName*/, std::u16string_view /*NewName*/) override {
    RaiseSessionOperationUnavailable(u"RENAME MIGRATOR");
  }
  // Databases follow the same Begin, End and Cancel pattern as the other configuration objects,
  // but altering one also involves a second object, passed to End and Cancel by reference.
  TWYVDatabaseContainer* BeginCreateDatabase(std::u16string_view /*NewName*/) override {
    RaiseSessionOperationUnavailable(u"CREATE DATABASE");
  }
  void EndCreateDatabase(TWYVDatabaseContainer* /*NewDatabase*/) override {
    RaiseSessionOperationUnavailable(u"CREATE DATABASE");
  }
  void CancelCreateDatabase(TWYVDatabaseContainer* /*NewDatabase*/) override {}
  TWYVDatabaseContainer* BeginAlterDatabase(std::u16string_view /*ExistingName*/) override {
    RaiseSessionOperationUnavailable(u"ALTER DATABASE");
  }
  // NewDatabase is a reference to the caller's owning pointer. The refusal comes before anything
  // touches it, so the caller still owns the copy when the exception arrives and remains the one
  // to free it.
  void EndAlterDatabase(TWYVDatabaseContainer* /*ExistingDatabase*/,
                        std::unique_ptr<TWYVDatabaseContainer>& /*NewDatabase*/) override {
    RaiseSessionOperationUnavailable(u"ALTER DATABASE");
  }
  // Leaves NewDatabase as it was, so the copy lives on until the caller's pointer goes out of
  // scope or is reset. An override is free to reset it here, as the recording session does.
  void CancelAlterDatabase(TWYVDatabaseContainer* /*ExistingDatabase*/,
                           std::unique_ptr<TWYVDatabaseContainer>& /*NewDatabase*/) override {}
  void DropDatabase(std::u16string_view /*DatabaseName*/, bool /*KeepContents*/) override {
    RaiseSessionOperationUnavailable(u"DROP DATABASE");
  }
  void RenameDatabase(std::u16string_view /*ExistingName*/, std::u16string_view /*NewName*/) override {
    RaiseSessionOperationUnavailable(u"RENAME DATABASE");
  }
  // Passes on the caller's Reason where the other operations pass a fixed statement text, so the
  // message starts with that reason. The module is ignored. The [[noreturn]] promise is kept
  // because the call it makes does not come back; an override must also leave by an exception on
  // every path.
  [[noreturn]] void RaiseModuleError(TWYVConfigObject* /*Module*/, std::u16string_view Reason) override {
    RaiseSessionOperationUnavailable(Reason);
  }
  // Resetting one job counts as a statement and is refused, while ResetJobsTable and
  // ClearStatistics below it do nothing. A test that expects either of those two to be noticed has
  // to override it, since no error will show that it was called.
  void ResetJob(std::u16string_view /*JobName*/) override { RaiseSessionOperationUnavailable(u"RESET JOB"); }
  void ResetJobsTable() override {}
  void ClearStatistics() override {}
  // Null means that this session has no engine manager. A test of statements that enable or
  // disable jobs needs an override returning a real or fake manager, because nothing here supplies
  // one.
  TWYVEngineManager* GetSessionEngineManager() override { return nullptr; }
  // Granting a role and granting a privilege share the text "GRANT", and the revokes share
  // "REVOKE". The message therefore does not tell which of the two operations was reached; a test
  // that cares must override and record them separately.
  void GrantRole(std::u16string_view /*UserName*/, std::u16string_view /*RoleName*/) override {
    RaiseSessionOperationUnavailable(u"GRANT");
  }
  void RevokeRole(std::u16string_view /*UserName*/, std::u16string_view /*RoleName*/) override {
    RaiseSessionOperationUnavailable(u"REVOKE");
  }
  // PrivilegeToGrant and ObjectType are plain integers and go unchecked here, so a wrong value
  // cannot be noticed through this base.
  void GrantPrivilege(std::u16string_view /*AuthorizationName*/, std::u16string_view /*ObjectName*/,
                      int32_t /*PrivilegeToGrant*/, int32_t /*ObjectType*/) override {
    RaiseSessionOperationUnavailable(u"GRANT");
  }
  void RevokePrivilege(std::u16string_view /*AuthorizationName*/, std::u16string_view /*ObjectName*/,
                       int32_t /*PrivilegeToRevoke*/, int32_t /*ObjectType*/) override {
    RaiseSessionOperationUnavailable(u"REVOKE");
  }
  // The bool result is never produced, because the refusal leaves first. A handler that acts on
  // true or false needs a fake that overrides this call and picks the result; an exception is not
  // the same as a false answer.
  bool BackupDatabase(std::u16string_view /*DatabaseName*/, std::u16string_view /*BackupName*/,
                      std::u16string_view /*StoreName*/, const TWYVBackupOptions& /*Options*/) override {
    RaiseSessionOperationUnavailable(u"BACKUP DATABASE");
  }
  bool RestoreDatabase(std::u16string_view /*DatabaseName*/, std::u16string_view /*BackupName*/,
                       std::u16string_view /*StoreName*/, const TWYVRestoreOptions& /*Options*/) override {
    RaiseSessionOperationUnavailable(u"RESTORE DATABASE");
  }
  bool CompareDatabase(std::u16string_view /*DatabaseName*/, std::u16string_view /*TargetDatabaseName*/,
                       char16_t /*StatementTerminator*/) override {
    RaiseSessionOperationUnavailable(u"COMPARE DATABASE");
  }
  // Publishing and unpublishing take a list of tables. The list is not looked at, so an empty one
  // is refused exactly like a filled one.
  bool PublishDatabase(std::u16string_view /*DatabaseName*/, const TWYVTableNames& /*TablesToPublish*/,
                       int32_t /*PublishBy*/) override {
    RaiseSessionOperationUnavailable(u"PUBLISH DATABASE");
  }
  bool UnpublishDatabase(std::u16string_view /*DatabaseName*/, const TWYVTableNames& /*TablesToUnpublish*/) override {
    RaiseSessionOperationUnavailable(u"UNPUBLISH DATABASE");
  }
  // The method speaks of database updates but the text is the shorter "SAVE UPDATES"; its
  // counterpart below uses "LOAD UPDATES" in the same way.
  bool SaveDatabaseUpdates(std::u16string_view /*DatabaseName*/, std::u16string_view /*UpdatesName*/,
                           std::u16string_view /*StoreName*/, const TWYVSaveUpdatesOptions& /*Options*/) override {
    RaiseSessionOperationUnavailable(u"SAVE UPDATES");
  }
  bool LoadDatabaseUpdates(std::u16string_view /*DatabaseName*/, std::u16string_view /*UpdatesName*/,
                           std::u16string_view /*StoreName*/, const TWYVLoadUpdatesOptions& /*Options*/) override {
    RaiseSessionOperationUnavailable(u"LOAD UPDATES");
  }
  // Each setting has its own text, so a handler that sends a store name to the wrong setter shows
  // up in the message: "SET BACKUPS STORE" against "SET UPDATES STORE" or "SET FILES STORE".
  void SetBackupsStoreSetting(std::u16string_view /*Name*/) override {
    RaiseSessionOperationUnavailable(u"SET BACKUPS STORE");
  }
  void SetUpdatesStoreSetting(std::u16string_view /*Name*/) override {
    RaiseSessionOperationUnavailable(u"SET UPDATES STORE");
  }
  void SetFilesStoreSetting(std::u16string_view /*Name*/) override {
    RaiseSessionOperationUnavailable(u"SET FILES STORE");
  }
  void SetMigratorSetting(std::u16string_view /*Name*/) override { RaiseSessionOperationUnavailable(u"SET MIGRATOR"); }
  void SetInformationCollation(std::u16string_view /*Name*/) override {
    RaiseSessionOperationUnavailable(u"SET INFORMATION COLLATE");
  }
  // File operations inside a store are refused before either store is looked up, so an unknown
  // store name and a known one give the same error.
  void CopyStoreFile(std::u16string_view /*SourceStoreName*/, std::u16string_view /*SourceFileName*/,
                     std::u16string_view /*TargetStoreName*/, std::u16string_view /*TargetFileName*/) override {
    RaiseSessionOperationUnavailable(u"COPY FILE");
  }
  void DeleteStoreFile(std::u16string_view /*StoreName*/, std::u16string_view /*FileName*/) override {
    RaiseSessionOperationUnavailable(u"DELETE FILE");
  }
  void RenameStoreFile(std::u16string_view /*StoreName*/, std::u16string_view /*FileName*/,
                       std::u16string_view /*NewFileName*/) override {
    RaiseSessionOperationUnavailable(u"RENAME FILE");
  }
  // Disconnecting and removing a session do nothing for whatever handle is passed, including one
  // that belongs to no session. Override them to check which handle a handler chose.
  void DisconnectSession(int32_t /*SessionHandle*/) override {}
  void RemoveSession(int32_t /*SessionHandle*/) override {}
};

// Counterpart of the session base for operations on one database: tables, views, routines,
// indexes, triggers, privileges and maintenance. It raises through the same function as the
// session, so a refusal from either object has the same form, and GRANT or REVOKE refused here
// reads just like one refused by the session.
class TRefusingStatementDatabase : public TWYVStatementDatabase {
 public:
  // A null catalog and no open transaction are the neutral answers. Handlers that look up existing
  // tables or routines need a fake that returns a catalog, as TRecordingDatabase does.
  TWYVCatalog* GetStatementCatalog() override { return nullptr; }
  bool GetDatabaseInTransaction() override { return false; }
  // Refused under the statement that would need it, EXECUTE IMMEDIATE. The line and column
  // arguments are dropped, so they are not part of the text handed to the raise. A derived class
  // that declares another PrepareStatement hides this overload unless it adds a using declaration.
  TWYVStatementManager* PrepareStatement(std::u16string_view /*StatementToPrepare*/, int32_t /*StartLine*/,
                                         int32_t /*StartColumn*/) override {
    RaiseSessionOperationUnavailable(u"EXECUTE IMMEDIATE");
  }
  TWYVBaseTable* BeginCreateTable(std::u16string_view /*NewTableName*/) override {
    RaiseSessionOperationUnavailable(u"CREATE TABLE");
  }
  void EndCreateTable(TWYVBaseTable* /*NewTable*/) override { RaiseSessionOperationUnavailable(u"CREATE TABLE"); }
  void CancelCreateTable(TWYVBaseTable* /*NewTable*/) override {}
  // Temporary tables have their own Begin, End and Cancel, with a separate text, so overriding the
  // ordinary table trio does not cover them. SessionScope makes no difference to the refusal.
  TWYVBaseTable* BeginCreateTemporaryTable(std::u16string_view /*TableName*/, bool /*SessionScope*/) override {
    RaiseSessionOperationUnavailable(u"CREATE TEMPORARY TABLE");
  }
  void EndCreateTemporaryTable(TWYVBaseTable* /*NewTable*/) override {
    RaiseSessionOperationUnavailable(u"CREATE TEMPORARY TABLE");
  }
  void CancelCreateTemporaryTable(TWYVBaseTable* /*NewTable*/) override {}
  // Has no statement of its own: the copy it would return is the working table of an alter, so it
  // is refused as "ALTER TABLE". A fake that supports altering tables must override this one along
  // with the alter trio.
  TWYVBaseTable* CreateMaintenanceTable(TWYVBaseTable* /*SourceTable*/) override {
    RaiseSessionOperationUnavailable(u"ALTER TABLE");
  }
  TWYVBaseTable* BeginAlterTable(std::u16string_view /*ExistingTableName*/) override {
    RaiseSessionOperationUnavailable(u"ALTER TABLE");
  }
  // NewTable is a reference to the caller's pointer and is not changed before the raise, so the
  // caller can still hand the same pointer to CancelAlterTable.
  void EndAlterTable(TWYVBaseTable* /*ExistingTable*/, TWYVBaseTable*& /*NewTable*/) override {
    RaiseSessionOperationUnavailable(u"ALTER TABLE");
  }
  // Does not clear NewTable. An override that frees the copy should also set the pointer to null,
  // or the caller is left holding a dangling address.
  void CancelAlterTable(TWYVBaseTable* /*ExistingTable*/, TWYVBaseTable*& /*NewTable*/) override {}
  void DropTable(std::u16string_view /*TableName*/) override { RaiseSessionOperationUnavailable(u"DROP TABLE"); }
  void RenameTable(std::u16string_view /*ExistingTableName*/, std::u16string_view /*NewTableName*/) override {
    RaiseSessionOperationUnavailable(u"RENAME TABLE");
  }
  // Refused whether or not constraints are to be ignored. As with the other bool operations, no
  // result comes back, so this base cannot stand for a table that failed to empty.
  bool EmptyTable(std::u16string_view /*ExistingTableName*/, bool /*IgnoreConstraints*/) override {
    RaiseSessionOperationUnavailable(u"EMPTY TABLE");
  }
  // The two loads fill a table that is being created, and their texts name the CREATE TABLE form
  // that leads to them. They differ only in "UPDATES" and "PUBLISHED UPDATES", so compare the
  // whole message to tell them apart.
  void LoadUpdatesIntoTable(std::u16string_view /*UpdatesName*/, std::u16string_view /*StoreName*/,
                            const TWYVTableNames& /*TablesToLoad*/, TWYVBaseTable* /*TableToUse*/) override {
    RaiseSessionOperationUnavailable(u"CREATE TABLE FROM UPDATES");
  }
  void LoadPublishedUpdatesIntoTable(const TWYVTableNames& /*TablesToLoad*/, TWYVBaseTable* /*TableToUse*/) override {
    RaiseSessionOperationUnavailable(u"CREATE TABLE FROM PUBLISHED UPDATES");
  }
  TWYVView* BeginCreateView(std::u16string_view /*NewName*/) override {
    RaiseSessionOperationUnavailable(u"CREATE VIEW");
  }
  void EndCreateView(TWYVView* /*NewObject*/) override { RaiseSessionOperationUnavailable(u"CREATE VIEW"); }
  void CancelCreateView(TWYVView* /*NewObject*/) override {}
  TWYVView* BeginAlterView(std::u16string_view /*ExistingName*/) override {
    RaiseSessionOperationUnavailable(u"ALTER VIEW");
  }
  void EndAlterView(TWYVView* /*ExistingObject*/) override { RaiseSessionOperationUnavailable(u"ALTER VIEW"); }
  void CancelAlterView(TWYVView* /*ExistingObject*/) override {}
  void DropView(std::u16string_view /*Name*/) override { RaiseSessionOperationUnavailable(u"DROP VIEW"); }
  void RenameView(std::u16string_view /*ExistingName*/, std::u16string_view /*NewName*/) override {
    RaiseSessionOperationUnavailable(u"RENAME VIEW");
  }
  // Functions and procedures are separate families with separate texts. Overriding one leaves the
  // other refusing.
  TWYVFunction* BeginCreateFunction(std::u16string_view /*NewName*/) override {
    RaiseSessionOperationUnavailable(u"CREATE FUNCTION");
  }
  void EndCreateFunction(TWYVFunction* /*NewObject*/) override { RaiseSessionOperationUnavailable(u"CREATE FUNCTION"); }
  void CancelCreateFunction(TWYVFunction* /*NewObject*/) override {}
  TWYVFunction* BeginAlterFunction(std::u16string_view /*ExistingName*/) override {
    RaiseSessionOperationUnavailable(u"ALTER FUNCTION");
  }
  void EndAlterFunction(TWYVFunction* /*ExistingObject*/) override {
    RaiseSessionOperationUnavailable(u"ALTER FUNCTION");
  }
  void CancelAlterFunction(TWYVFunction* /*ExistingObject*/) override {}
  void DropFunction(std::u16string_view /*Name*/) override { RaiseSessionOperationUnavailable(u"DROP FUNCTION"); }
  void RenameFunction(std::u16string_view /*ExistingName*/, std::u16string_view /*NewName*/) override {
    RaiseSessionOperationUnavailable(u"RENAME FUNCTION");
  }
  TWYVProcedure* BeginCreateProcedure(std::u16string_view /*NewName*/) override {
    RaiseSessionOperationUnavailable(u"CREATE PROCEDURE");
  }
  void EndCreateProcedure(TWYVProcedure* /*NewObject*/) override {
    RaiseSessionOperationUnavailable(u"CREATE PROCEDURE");
  }
  void CancelCreateProcedure(TWYVProcedure* /*NewObject*/) override {}
  TWYVProcedure* BeginAlterProcedure(std::u16string_view /*ExistingName*/) override {
    RaiseSessionOperationUnavailable(u"ALTER PROCEDURE");
  }
  void EndAlterProcedure(TWYVProcedure* /*ExistingObject*/) override {
    RaiseSessionOperationUnavailable(u"ALTER PROCEDURE");
  }
  void CancelAlterProcedure(TWYVProcedure* /*ExistingObject*/) override {}
  void DropProcedure(std::u16string_view /*Name*/) override { RaiseSessionOperationUnavailable(u"DROP PROCEDURE"); }
  void RenameProcedure(std::u16string_view /*ExistingName*/, std::u16string_view /*NewName*/) override {
    RaiseSessionOperationUnavailable(u"RENAME PROCEDURE");
  }
  // ExistingTable is an output: a working override must set it to the table that will own the
  // index, because End and Cancel receive that table back. Here it keeps whatever value the caller
  // gave it, since the raise comes first.
  TWYVIndex* BeginCreateIndex(std::u16string_view /*TableName*/, TWYVVirtualTable*& /*ExistingTable*/,
                              std::u16string_view /*NewIndexName*/) override {
    RaiseSessionOperationUnavailable(u"CREATE INDEX");
  }
  void EndCreateIndex(TWYVVirtualTable* /*ExistingTable*/, TWYVIndex* /*NewIndex*/, bool /*BackupFile*/) override {
    RaiseSessionOperationUnavailable(u"CREATE INDEX");
  }
  // Does nothing to either pointer. An override of Begin that already attached the index to its
  // table has to decide here whether to take it off again.
  void CancelCreateIndex(TWYVVirtualTable* /*ExistingTable*/, TWYVIndex* /*NewIndex*/) override {}
  TWYVIndex* BeginAlterIndex(std::u16string_view /*TableName*/, TWYVVirtualTable*& /*ExistingTable*/,
                             std::u16string_view /*ExistingIndexName*/) override {
    RaiseSessionOperationUnavailable(u"ALTER INDEX");
  }
  void EndAlterIndex(TWYVVirtualTable* /*ExistingTable*/, TWYVIndex* /*ExistingIndex*/, bool /*BackupFile*/) override {
    RaiseSessionOperationUnavailable(u"ALTER INDEX");
  }
  void CancelAlterIndex(TWYVVirtualTable* /*ExistingTable*/, TWYVIndex* /*ExistingIndex*/) override {}
  void DropIndex(std::u16string_view /*TableName*/, std::u16string_view /*IndexName*/, bool /*BackupFile*/) override {
    RaiseSessionOperationUnavailable(u"DROP INDEX");
  }
  void RenameIndex(std::u16string_view /*TableName*/, std::u16string_view /*ExistingIndexName*/,
                   std::u16string_view /*NewIndexName*/) override {
    RaiseSessionOperationUnavailable(u"RENAME INDEX");
  }
  // The table comes back through the reference and the trigger through the return value, as for
  // indexes, but the table is typed as a base table here, where the index calls accept any virtual
  // table.
  TWYVTrigger* BeginCreateTrigger(std::u16string_view /*TableName*/, TWYVBaseTable*& /*ExistingTable*/,
                                  std::u16string_view /*NewTriggerName*/) override {
    RaiseSessionOperationUnavailable(u"CREATE TRIGGER");
  }
  void EndCreateTrigger(TWYVBaseTable* /*ExistingTable*/, TWYVTrigger* /*NewTrigger*/) override {
    RaiseSessionOperationUnavailable(u"CREATE TRIGGER");
  }
  void CancelCreateTrigger(TWYVBaseTable* /*ExistingTable*/, TWYVTrigger* /*NewTrigger*/) override {}
  TWYVTrigger* BeginAlterTrigger(std::u16string_view /*TableName*/, TWYVBaseTable*& /*ExistingTable*/,
                                 std::u16string_view /*ExistingTriggerName*/) override {
    RaiseSessionOperationUnavailable(u"ALTER TRIGGER");
  }
  void EndAlterTrigger(TWYVBaseTable* /*ExistingTable*/, TWYVTrigger* /*ExistingTrigger*/) override {
    RaiseSessionOperationUnavailable(u"ALTER TRIGGER");
  }
  void CancelAlterTrigger(TWYVBaseTable* /*ExistingTable*/, TWYVTrigger* /*ExistingTrigger*/) override {}
  void DropTrigger(std::u16string_view /*TableName*/, std::u16string_view /*TriggerName*/) override {
    RaiseSessionOperationUnavailable(u"DROP TRIGGER");
  }
  void RenameTrigger(std::u16string_view /*TableName*/, std::u16string_view /*ExistingTriggerName*/,
                     std::u16string_view /*NewTriggerName*/) override {
    RaiseSessionOperationUnavailable(u"RENAME TRIGGER");
  }
  // The singular calls act on one trigger and the plural ones on a table's triggers. The texts
  // differ only in the final S, "ENABLE TRIGGER" against "ENABLE TRIGGERS", so a test that
  // searches for the shorter text would match both.
  void EnableTrigger(std::u16string_view /*TableName*/, std::u16string_view /*TriggerName*/) override {
    RaiseSessionOperationUnavailable(u"ENABLE TRIGGER");
  }
  void DisableTrigger(std::u16string_view /*TableName*/, std::u16string_view /*TriggerName*/) override {
    RaiseSessionOperationUnavailable(u"DISABLE TRIGGER");
  }
  void EnableTriggers(std::u16string_view /*TableName*/) override {
    RaiseSessionOperationUnavailable(u"ENABLE TRIGGERS");
  }
  void DisableTriggers(std::u16string_view /*TableName*/) override {
    RaiseSessionOperationUnavailable(u"DISABLE TRIGGERS");
  }
  void GrantPrivilege(std::u16string_view /*AuthorizationName*/, std::u16string_view /*ObjectName*/,
                      int32_t /*PrivilegeToGrant*/, int32_t /*ObjectType*/) override {
    RaiseSessionOperationUnavailable(u"GRANT");
  }
  void RevokePrivilege(std::u16string_view /*AuthorizationName*/, std::u16string_view /*ObjectName*/,
                       int32_t /*PrivilegeToRevoke*/, int32_t /*ObjectType*/) override {
    RaiseSessionOperationUnavailable(u"REVOKE");
  }
  // StructureOnly is ignored. Repair and verify normally answer through their bool result, so a
  // fake must override them before a test can see how a handler treats false.
  bool RepairTable(std::u16string_view /*TableName*/, bool /*StructureOnly*/) override {
    RaiseSessionOperationUnavailable(u"REPAIR TABLE");
  }
  bool VerifyTable(std::u16string_view /*TableName*/, bool /*StructureOnly*/) override {
    RaiseSessionOperationUnavailable(u"VERIFY TABLE");
  }
  void OptimizeTable(std::u16string_view /*TableName*/, std::u16string_view /*IndexName*/,
                     bool /*BackupFiles*/) override {
    RaiseSessionOperationUnavailable(u"OPTIMIZE TABLE");
  }
  // Parameters may be null or not; it is not read here. The text is the full statement, "MIGRATE
  // DATABASE", although the method is just Migrate.
  void Migrate(std::u16string_view /*MigratorName*/, TWYVExprToken* /*Parameters*/, bool /*MigrateData*/) override {
    RaiseSessionOperationUnavailable(u"MIGRATE DATABASE");
  }
  // Import and export take the same argument layout: schema, table, file, store and options. An
  // override can therefore describe both calls with one helper, as the recording database does
  // with Options.
  bool ImportTable(std::u16string_view /*SchemaName*/, std::u16string_view /*TableName*/,
                   std::u16string_view /*ImportFile*/, std::u16string_view /*StoreName*/,
                   const TWYVImportExportOptions& /*Options*/) override {
    RaiseSessionOperationUnavailable(u"IMPORT TABLE");
  }
  bool ExportTable(std::u16string_view /*SchemaName*/, std::u16string_view /*TableName*/,
                   std::u16string_view /*ExportFile*/, std::u16string_view /*StoreName*/,
                   const TWYVImportExportOptions& /*Options*/) override {
    RaiseSessionOperationUnavailable(u"EXPORT TABLE");
  }
};

}  // namespace wyv::stmtfake
