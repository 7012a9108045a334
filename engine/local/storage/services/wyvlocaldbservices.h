// What the storage engine asks of the local database manager that owns an
// open database (the managers layer implements it; storage tests use a
// recording fake). Storage never sees the manager's class: it reaches the
// database entry's settings, the session and the engine settings through
// these calls only. Later storage parts add the operations they need.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/local/storage/services/wyvdboperationoptions.h"
#include "engine/local/storage/services/wyvlocalsessionservices.h"

namespace wyv {

class TWYVBaseTable;
class TWYVCatalog;
class TWYVCatalogManager;
class TWYVCursor;
class TWYVSchema;
class TWYVSchemaObjectManager;
class TWYVDatabaseLockManager;
class TWYVExprToken;
class TWYVFunction;
class TWYVIndex;
class TWYVProcedure;
class TWYVTrigger;
class TWYVView;
class TWYVVirtualTable;
class TWYVDatabaseManager;
class TWYVStatementManager;
class TWYVEngineManagerSettings;
class TWYVFileManager;
class TWYVPrivilegedConfigObject;
class TWYVLocalSessionServices;
class TWYVTableManagers;
class TWYVRedoJournal;
class TWYVSpillFile;

class TWYVLocalDatabaseServices {
 public:
  virtual ~TWYVLocalDatabaseServices() = default;

  // The session's copy of the engine settings: file names and extensions,
  // signature and password digests, where the configuration lives.
  virtual const TWYVEngineManagerSettings& GetDatabaseSettings() = 0;
  // The database's name (its entry's).
  virtual std::u16string GetDatabaseName() = 0;
  // The database's folder: its configured path, made absolute against the
  // configuration's path.
  virtual std::u16string GetDatabasePath() = 0;
  // Each session sees its own private copy of the (in-memory) database.
  virtual bool GetDatabaseSessionIsolation() = 0;
  // The catalog file is enciphered (the entry's EncryptedCatalog).
  virtual bool GetDatabaseEncryptedCatalog() = 0;
  // The session that opens the database: its process name, handle and name.
  virtual std::u16string GetSessionProcessName() = 0;
  virtual int32_t GetSessionHandle() = 0;
  virtual std::u16string GetSessionName() = 0;
  // The session's slot in the configuration's lock file (0: none).
  virtual int32_t GetConfigSessionLockSlot() = 0;
  // The database's lock manager (its lock file; Open decides when the file
  // is open), through which schema objects are locked.
  virtual TWYVDatabaseLockManager* GetDatabaseLockManager() = 0;
  // The session that has the database open (its checks and log).
  virtual TWYVLocalSessionServices* GetDatabaseSession() = 0;
  // The database manager itself as the evaluation contexts of its schema
  // objects name it (none in the base).
  virtual TWYVDatabaseManager* GetEvaluationDatabaseManager() { return nullptr; }
  // The file manager of a schema's table files: the database's own for
  // "Default" (or no name), the configuration database's for
  // "Information"; null for any other name.
  virtual TWYVFileManager* GetSchemaFileManager(std::u16string_view SchemaName) = 0;
  // The registry of the database's table managers (constraint tables are
  // opened through it).
  virtual TWYVTableManagers* GetTableManagers() = 0;
  // The database is the configuration database (its Default schema's
  // tables are loaded from the configuration).
  virtual bool GetIsConfigurationDatabase() { return false; }
  // Whether the database is inside a transaction (INTRANSACTION).
  virtual bool GetDatabaseInTransaction() { return false; }
  // The catalog is read again when another session changed it.
  virtual void RefreshCatalog() {}
  // Fills an Information table from the catalog (the table's files are
  // emptied and its rows written again).
  virtual void LoadInformationTable(TWYVPrivilegedConfigObject* /*Table*/) {}
  // The session's redo journal, through which every write of held-back
  // table buffers goes (none in the base: the files are written directly).
  virtual TWYVRedoJournal* GetDatabaseJournal() { return nullptr; }
  // The session's spill file, where a transaction's changes go beyond the
  // tables' cache budgets (none in the base: they stay in memory).
  virtual TWYVSpillFile* GetDatabaseSpillFile() { return nullptr; }
  // The engine's next timestamp (strictly increasing milliseconds) as the
  // update log stamps its records; the base draws it from a process-wide
  // clock of its own.
  virtual int64_t GetNextTimeStamp();

  // --- Tables and routines of the query layer ----------------------------------------
  // What the query executors and the cursor values open through the
  // database. The local database manager implements them (wyvlocaldb.h
  // gives each contract); a manager without one refuses with
  // RaiseSessionOperationUnavailable.
  // The Default schema for no name, else the schema of that name (401).
  virtual TWYVSchema* GetSchema(std::u16string_view /*SchemaName*/) {
    RaiseSessionOperationUnavailable(u"A schema of this database");
  }
  // The file store of the database's catalog (its read and update brackets).
  virtual TWYVCatalogManager* GetCatalogManager() { RaiseSessionOperationUnavailable(u"The catalog of this database"); }
  // The manager of a table or view, opened (shared or exclusive) and
  // checked for changes; null for another kind of object.
  virtual TWYVSchemaObjectManager* OpenTableManager(std::u16string_view /*SchemaName*/,
                                                    std::u16string_view /*TableName*/, bool /*OpenExclusive*/) {
    RaiseSessionOperationUnavailable(u"OPEN TABLE");
  }
  // A plain local cursor on a table or view for the query engine (never
  // exclusive); the caller owns it.
  virtual TWYVCursor* OpenQueryTable(std::u16string_view /*SchemaName*/, std::u16string_view /*TableName*/,
                                     bool /*OpenReadOnly*/) {
    RaiseSessionOperationUnavailable(u"OPEN TABLE");
  }
  // The manager of a procedure or function, opened shared.
  virtual TWYVSchemaObjectManager* OpenRoutine(std::u16string_view /*SchemaName*/,
                                               std::u16string_view /*RoutineName*/) {
    RaiseSessionOperationUnavailable(u"A routine of this database");
  }
  // Deletes an engine-internal temporary table (a query's result table):
  // out of the temporary tables, freed, the reference cleared.
  virtual void RemoveTemporaryTable(TWYVBaseTable*& /*ExistingTable*/) {
    RaiseSessionOperationUnavailable(u"A temporary table");
  }

  // --- Statements of the evaluator ------------------------------------------------
  // The catalog changes and table operations that the evaluator's statement
  // handlers call. The local database manager implements them; a manager
  // without one refuses with RaiseSessionOperationUnavailable. Begin/End/
  // Cancel: after Begin returns, the caller calls End, and Cancel with the
  // same objects when its own filling or End fails. Index and trigger
  // operations find their table (ExistingTable, set by Begin).
  // The catalog that statements resolve names in (none: not open).
  virtual TWYVCatalog* GetStatementCatalog() { return nullptr; }
  // EXECUTE IMMEDIATE: a new statement manager for StatementToPrepare,
  // prepared, whose errors name positions from StartLine and StartColumn on
  // in the routine's text; the caller frees it.
  virtual TWYVStatementManager* PrepareStatement(std::u16string_view /*StatementToPrepare*/, int32_t /*StartLine*/,
                                                 int32_t /*StartColumn*/) {
    RaiseSessionOperationUnavailable(u"EXECUTE IMMEDIATE");
  }
  virtual TWYVBaseTable* BeginCreateTable(std::u16string_view /*NewTableName*/) {
    RaiseSessionOperationUnavailable(u"CREATE TABLE");
  }
  virtual void EndCreateTable(TWYVBaseTable* /*NewTable*/) { RaiseSessionOperationUnavailable(u"CREATE TABLE"); }
  virtual void CancelCreateTable(TWYVBaseTable* /*NewTable*/) {}
  virtual TWYVBaseTable* BeginCreateTemporaryTable(std::u16string_view /*TableName*/, bool /*SessionScope*/) {
    RaiseSessionOperationUnavailable(u"CREATE TEMPORARY TABLE");
  }
  virtual void EndCreateTemporaryTable(TWYVBaseTable* /*NewTable*/) {
    RaiseSessionOperationUnavailable(u"CREATE TEMPORARY TABLE");
  }
  virtual void CancelCreateTemporaryTable(TWYVBaseTable* /*NewTable*/) {}
  // The private work copy of SourceTable that ALTER TABLE edits.
  // The copy lives in the session's temporary tables until End or Cancel.
  virtual TWYVBaseTable* CreateMaintenanceTable(TWYVBaseTable* /*SourceTable*/) {
    RaiseSessionOperationUnavailable(u"ALTER TABLE");
  }
  virtual TWYVBaseTable* BeginAlterTable(std::u16string_view /*ExistingTableName*/) {
    RaiseSessionOperationUnavailable(u"ALTER TABLE");
  }
  // End and Cancel dispose of the work copy and clear NewTable.
  virtual void EndAlterTable(TWYVBaseTable* /*ExistingTable*/, TWYVBaseTable*& /*NewTable*/) {
    RaiseSessionOperationUnavailable(u"ALTER TABLE");
  }
  virtual void CancelAlterTable(TWYVBaseTable* /*ExistingTable*/, TWYVBaseTable*& /*NewTable*/) {}
  virtual void DropTable(std::u16string_view /*TableName*/) { RaiseSessionOperationUnavailable(u"DROP TABLE"); }
  virtual void RenameTable(std::u16string_view /*ExistingTableName*/, std::u16string_view /*NewTableName*/) {
    RaiseSessionOperationUnavailable(u"RENAME TABLE");
  }
  // Whether the rows were removed.
  virtual bool EmptyTable(std::u16string_view /*ExistingTableName*/, bool /*IgnoreConstraints*/) {
    RaiseSessionOperationUnavailable(u"EMPTY TABLE");
  }
  // The rows of a saved updates file, or of the published updates of the
  // listed tables (none: all), into TableToUse.
  virtual void LoadUpdatesIntoTable(std::u16string_view /*UpdatesName*/, std::u16string_view /*StoreName*/,
                                    const TWYVTableNames& /*TablesToLoad*/, TWYVBaseTable* /*TableToUse*/) {
    RaiseSessionOperationUnavailable(u"CREATE TABLE FROM UPDATES");
  }
  virtual void LoadPublishedUpdatesIntoTable(const TWYVTableNames& /*TablesToLoad*/, TWYVBaseTable* /*TableToUse*/) {
    RaiseSessionOperationUnavailable(u"CREATE TABLE FROM PUBLISHED UPDATES");
  }
  virtual TWYVView* BeginCreateView(std::u16string_view /*NewName*/) {
    RaiseSessionOperationUnavailable(u"CREATE VIEW");
  }
  virtual void EndCreateView(TWYVView* /*NewObject*/) { RaiseSessionOperationUnavailable(u"CREATE VIEW"); }
  virtual void CancelCreateView(TWYVView* /*NewObject*/) {}
  virtual TWYVView* BeginAlterView(std::u16string_view /*ExistingName*/) {
    RaiseSessionOperationUnavailable(u"ALTER VIEW");
  }
  virtual void EndAlterView(TWYVView* /*ExistingObject*/) { RaiseSessionOperationUnavailable(u"ALTER VIEW"); }
  virtual void CancelAlterView(TWYVView* /*ExistingObject*/) {}
  virtual void DropView(std::u16string_view /*Name*/) { RaiseSessionOperationUnavailable(u"DROP VIEW"); }
  virtual void RenameView(std::u16string_view /*ExistingName*/, std::u16string_view /*NewName*/) {
    RaiseSessionOperationUnavailable(u"RENAME VIEW");
  }
  virtual TWYVFunction* BeginCreateFunction(std::u16string_view /*NewName*/) {
    RaiseSessionOperationUnavailable(u"CREATE FUNCTION");
  }
  virtual void EndCreateFunction(TWYVFunction* /*NewObject*/) { RaiseSessionOperationUnavailable(u"CREATE FUNCTION"); }
  virtual void CancelCreateFunction(TWYVFunction* /*NewObject*/) {}
  virtual TWYVFunction* BeginAlterFunction(std::u16string_view /*ExistingName*/) {
    RaiseSessionOperationUnavailable(u"ALTER FUNCTION");
  }
  virtual void EndAlterFunction(TWYVFunction* /*ExistingObject*/) {
    RaiseSessionOperationUnavailable(u"ALTER FUNCTION");
  }
  virtual void CancelAlterFunction(TWYVFunction* /*ExistingObject*/) {}
  virtual void DropFunction(std::u16string_view /*Name*/) { RaiseSessionOperationUnavailable(u"DROP FUNCTION"); }
  virtual void RenameFunction(std::u16string_view /*ExistingName*/, std::u16string_view /*NewName*/) {
    RaiseSessionOperationUnavailable(u"RENAME FUNCTION");
  }
  virtual TWYVProcedure* BeginCreateProcedure(std::u16string_view /*NewName*/) {
    RaiseSessionOperationUnavailable(u"CREATE PROCEDURE");
  }
  virtual void EndCreateProcedure(TWYVProcedure* /*NewObject*/) {
    RaiseSessionOperationUnavailable(u"CREATE PROCEDURE");
  }
  virtual void CancelCreateProcedure(TWYVProcedure* /*NewObject*/) {}
  virtual TWYVProcedure* BeginAlterProcedure(std::u16string_view /*ExistingName*/) {
    RaiseSessionOperationUnavailable(u"ALTER PROCEDURE");
  }
  virtual void EndAlterProcedure(TWYVProcedure* /*ExistingObject*/) {
    RaiseSessionOperationUnavailable(u"ALTER PROCEDURE");
  }
  virtual void CancelAlterProcedure(TWYVProcedure* /*ExistingObject*/) {}
  virtual void DropProcedure(std::u16string_view /*Name*/) { RaiseSessionOperationUnavailable(u"DROP PROCEDURE"); }
  virtual void RenameProcedure(std::u16string_view /*ExistingName*/, std::u16string_view /*NewName*/) {
    RaiseSessionOperationUnavailable(u"RENAME PROCEDURE");
  }
  virtual TWYVIndex* BeginCreateIndex(std::u16string_view /*TableName*/, TWYVVirtualTable*& /*ExistingTable*/,
                                      std::u16string_view /*NewIndexName*/) {
    RaiseSessionOperationUnavailable(u"CREATE INDEX");
  }
  virtual void EndCreateIndex(TWYVVirtualTable* /*ExistingTable*/, TWYVIndex* /*NewIndex*/, bool /*BackupFile*/) {
    RaiseSessionOperationUnavailable(u"CREATE INDEX");
  }
  virtual void CancelCreateIndex(TWYVVirtualTable* /*ExistingTable*/, TWYVIndex* /*NewIndex*/) {}
  virtual TWYVIndex* BeginAlterIndex(std::u16string_view /*TableName*/, TWYVVirtualTable*& /*ExistingTable*/,
                                     std::u16string_view /*ExistingIndexName*/) {
    RaiseSessionOperationUnavailable(u"ALTER INDEX");
  }
  virtual void EndAlterIndex(TWYVVirtualTable* /*ExistingTable*/, TWYVIndex* /*ExistingIndex*/, bool /*BackupFile*/) {
    RaiseSessionOperationUnavailable(u"ALTER INDEX");
  }
  virtual void CancelAlterIndex(TWYVVirtualTable* /*ExistingTable*/, TWYVIndex* /*ExistingIndex*/) {}
  virtual void DropIndex(std::u16string_view /*TableName*/, std::u16string_view /*IndexName*/, bool /*BackupFile*/) {
    RaiseSessionOperationUnavailable(u"DROP INDEX");
  }
  virtual void RenameIndex(std::u16string_view /*TableName*/, std::u16string_view /*ExistingIndexName*/,
                           std::u16string_view /*NewIndexName*/) {
    RaiseSessionOperationUnavailable(u"RENAME INDEX");
  }
  virtual TWYVTrigger* BeginCreateTrigger(std::u16string_view /*TableName*/, TWYVBaseTable*& /*ExistingTable*/,
                                          std::u16string_view /*NewTriggerName*/) {
    RaiseSessionOperationUnavailable(u"CREATE TRIGGER");
  }
  virtual void EndCreateTrigger(TWYVBaseTable* /*ExistingTable*/, TWYVTrigger* /*NewTrigger*/) {
    RaiseSessionOperationUnavailable(u"CREATE TRIGGER");
  }
  virtual void CancelCreateTrigger(TWYVBaseTable* /*ExistingTable*/, TWYVTrigger* /*NewTrigger*/) {}
  virtual TWYVTrigger* BeginAlterTrigger(std::u16string_view /*TableName*/, TWYVBaseTable*& /*ExistingTable*/,
                                         std::u16string_view /*ExistingTriggerName*/) {
    RaiseSessionOperationUnavailable(u"ALTER TRIGGER");
  }
  virtual void EndAlterTrigger(TWYVBaseTable* /*ExistingTable*/, TWYVTrigger* /*ExistingTrigger*/) {
    RaiseSessionOperationUnavailable(u"ALTER TRIGGER");
  }
  virtual void CancelAlterTrigger(TWYVBaseTable* /*ExistingTable*/, TWYVTrigger* /*ExistingTrigger*/) {}
  virtual void DropTrigger(std::u16string_view /*TableName*/, std::u16string_view /*TriggerName*/) {
    RaiseSessionOperationUnavailable(u"DROP TRIGGER");
  }
  virtual void RenameTrigger(std::u16string_view /*TableName*/, std::u16string_view /*ExistingTriggerName*/,
                             std::u16string_view /*NewTriggerName*/) {
    RaiseSessionOperationUnavailable(u"RENAME TRIGGER");
  }
  virtual void EnableTrigger(std::u16string_view /*TableName*/, std::u16string_view /*TriggerName*/) {
    RaiseSessionOperationUnavailable(u"ENABLE TRIGGER");
  }
  virtual void DisableTrigger(std::u16string_view /*TableName*/, std::u16string_view /*TriggerName*/) {
    RaiseSessionOperationUnavailable(u"DISABLE TRIGGER");
  }
  virtual void EnableTriggers(std::u16string_view /*TableName*/) {
    RaiseSessionOperationUnavailable(u"ENABLE TRIGGERS");
  }
  virtual void DisableTriggers(std::u16string_view /*TableName*/) {
    RaiseSessionOperationUnavailable(u"DISABLE TRIGGERS");
  }
  // Privileges on the Default schema's tables (object type 0), views (1),
  // procedures (2) and functions (3).
  virtual void GrantPrivilege(std::u16string_view /*AuthorizationName*/, std::u16string_view /*ObjectName*/,
                              int32_t /*PrivilegeToGrant*/, int32_t /*ObjectType*/) {
    RaiseSessionOperationUnavailable(u"GRANT");
  }
  virtual void RevokePrivilege(std::u16string_view /*AuthorizationName*/, std::u16string_view /*ObjectName*/,
                               int32_t /*PrivilegeToRevoke*/, int32_t /*ObjectType*/) {
    RaiseSessionOperationUnavailable(u"REVOKE");
  }
  // Table maintenance; Repair and Verify answer whether errors were found.
  virtual bool RepairTable(std::u16string_view /*TableName*/, bool /*StructureOnly*/) {
    RaiseSessionOperationUnavailable(u"REPAIR TABLE");
  }
  virtual bool VerifyTable(std::u16string_view /*TableName*/, bool /*StructureOnly*/) {
    RaiseSessionOperationUnavailable(u"VERIFY TABLE");
  }
  virtual void OptimizeTable(std::u16string_view /*TableName*/, std::u16string_view /*IndexName*/, bool /*BackupFiles*/) {
    RaiseSessionOperationUnavailable(u"OPTIMIZE TABLE");
  }
  // Parameters: the statement's clause of name/value pairs (or none).
  virtual void Migrate(std::u16string_view /*MigratorName*/, TWYVExprToken* /*Parameters*/, bool /*MigrateData*/) {
    RaiseSessionOperationUnavailable(u"MIGRATE DATABASE");
  }
  // IMPORT and EXPORT TABLE: whether the work completed.
  virtual bool ImportTable(std::u16string_view /*SchemaName*/, std::u16string_view /*TableName*/,
                           std::u16string_view /*ImportFile*/, std::u16string_view /*StoreName*/,
                           const TWYVImportExportOptions& /*Options*/) {
    RaiseSessionOperationUnavailable(u"IMPORT TABLE");
  }
  virtual bool ExportTable(std::u16string_view /*SchemaName*/, std::u16string_view /*TableName*/,
                           std::u16string_view /*ExportFile*/, std::u16string_view /*StoreName*/,
                           const TWYVImportExportOptions& /*Options*/) {
    RaiseSessionOperationUnavailable(u"EXPORT TABLE");
  }
};

// The full name of one of a database's files (FileName: its lock or catalog
// file name without a folder):
// - on a virtual (in-memory) file manager with session isolation: the
//   session's process name, handle (decimal) and name and the database's
//   name, each followed by the path delimiter unless empty, then FileName;
// - on a virtual file manager without isolation: the database's name and
//   the delimiter, then FileName;
// - otherwise the database's folder, the delimiter unless it ends with one,
//   then FileName.
std::u16string DatabaseFileFullName(TWYVLocalDatabaseServices& Database, TWYVFileManager& Files,
                                    std::u16string_view FileName);

}  // namespace wyv
