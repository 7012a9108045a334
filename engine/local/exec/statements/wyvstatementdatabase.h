// What the evaluator's statement handlers ask of the local database a
// statement runs on: the catalog changes (tables, views, routines, indexes,
// triggers), catalog grants, table maintenance, EXECUTE IMMEDIATE, import
// and export, and the session that has the database open.
// exec/statements declares it; the managers layer implements it in
// TWYVLocalDatabaseManager (the statement's database manager, which
// TWYVLocalExprEvaluator::StatementDatabase takes from the evaluation
// context). Every method is pure: a database class that misses one does not
// compile.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/local/storage/services/wyvdboperationoptions.h"

namespace wyv {

class TWYVBaseTable;
class TWYVCatalog;
class TWYVExprToken;
class TWYVFunction;
class TWYVIndex;
class TWYVProcedure;
class TWYVStatementManager;
class TWYVStatementSession;
class TWYVTrigger;
class TWYVView;
class TWYVVirtualTable;

class TWYVStatementDatabase {
 public:
  virtual ~TWYVStatementDatabase() = default;

  // The session that has the database open, as the statement handlers use
  // it (null: none).
  virtual TWYVStatementSession* GetStatementSession() = 0;
  // The database's name (its entry's).
  virtual std::u16string GetDatabaseName() = 0;
  // Whether the database is inside a transaction (INTRANSACTION).
  virtual bool GetDatabaseInTransaction() = 0;

  // --- Statements of the evaluator ------------------------------------------------
  // The catalog changes and table operations that the evaluator's statement
  // handlers call. The local database manager implements them. Begin/End/
  // Cancel: after Begin returns, the caller calls End, and Cancel with the
  // same objects when its own filling or End fails. Index and trigger
  // operations find their table (ExistingTable, set by Begin).
  // The catalog that statements resolve names in (none: not open).
  virtual TWYVCatalog* GetStatementCatalog() = 0;
  // EXECUTE IMMEDIATE: a new statement manager for StatementToPrepare,
  // prepared, whose errors name positions from StartLine and StartColumn on
  // in the routine's text; the caller frees it.
  virtual TWYVStatementManager* PrepareStatement(std::u16string_view StatementToPrepare, int32_t StartLine,
                                                 int32_t StartColumn) = 0;
  virtual TWYVBaseTable* BeginCreateTable(std::u16string_view NewTableName) = 0;
  virtual void EndCreateTable(TWYVBaseTable* NewTable) = 0;
  virtual void CancelCreateTable(TWYVBaseTable* NewTable) = 0;
  virtual TWYVBaseTable* BeginCreateTemporaryTable(std::u16string_view TableName, bool SessionScope) = 0;
  virtual void EndCreateTemporaryTable(TWYVBaseTable* NewTable) = 0;
  virtual void CancelCreateTemporaryTable(TWYVBaseTable* NewTable) = 0;
  // The private work copy of SourceTable that ALTER TABLE edits.
  // The copy lives in the session's temporary tables until End or Cancel.
  virtual TWYVBaseTable* CreateMaintenanceTable(TWYVBaseTable* SourceTable) = 0;
  virtual TWYVBaseTable* BeginAlterTable(std::u16string_view ExistingTableName) = 0;
  // End and Cancel dispose of the work copy and clear NewTable.
  virtual void EndAlterTable(TWYVBaseTable* ExistingTable, TWYVBaseTable*& NewTable) = 0;
  virtual void CancelAlterTable(TWYVBaseTable* ExistingTable, TWYVBaseTable*& NewTable) = 0;
  virtual void DropTable(std::u16string_view TableName) = 0;
  virtual void RenameTable(std::u16string_view ExistingTableName, std::u16string_view NewTableName) = 0;
  // Whether the rows were removed.
  virtual bool EmptyTable(std::u16string_view ExistingTableName, bool IgnoreConstraints) = 0;
  // The rows of a saved updates file, or of the published updates of the
  // listed tables (none: all), into TableToUse.
  virtual void LoadUpdatesIntoTable(std::u16string_view UpdatesName, std::u16string_view StoreName,
                                    const TWYVTableNames& TablesToLoad, TWYVBaseTable* TableToUse) = 0;
  virtual void LoadPublishedUpdatesIntoTable(const TWYVTableNames& TablesToLoad, TWYVBaseTable* TableToUse) = 0;
  virtual TWYVView* BeginCreateView(std::u16string_view NewName) = 0;
  virtual void EndCreateView(TWYVView* NewObject) = 0;
  virtual void CancelCreateView(TWYVView* NewObject) = 0;
  virtual TWYVView* BeginAlterView(std::u16string_view ExistingName) = 0;
  virtual void EndAlterView(TWYVView* ExistingObject) = 0;
  virtual void CancelAlterView(TWYVView* ExistingObject) = 0;
  virtual void DropView(std::u16string_view Name) = 0;
  virtual void RenameView(std::u16string_view ExistingName, std::u16string_view NewName) = 0;
  virtual TWYVFunction* BeginCreateFunction(std::u16string_view NewName) = 0;
  virtual void EndCreateFunction(TWYVFunction* NewObject) = 0;
  virtual void CancelCreateFunction(TWYVFunction* NewObject) = 0;
  virtual TWYVFunction* BeginAlterFunction(std::u16string_view ExistingName) = 0;
  virtual void EndAlterFunction(TWYVFunction* ExistingObject) = 0;
  virtual void CancelAlterFunction(TWYVFunction* ExistingObject) = 0;
  virtual void DropFunction(std::u16string_view Name) = 0;
  virtual void RenameFunction(std::u16string_view ExistingName, std::u16string_view NewName) = 0;
  virtual TWYVProcedure* BeginCreateProcedure(std::u16string_view NewName) = 0;
  virtual void EndCreateProcedure(TWYVProcedure* NewObject) = 0;
  virtual void CancelCreateProcedure(TWYVProcedure* NewObject) = 0;
  virtual TWYVProcedure* BeginAlterProcedure(std::u16string_view ExistingName) = 0;
  virtual void EndAlterProcedure(TWYVProcedure* ExistingObject) = 0;
  virtual void CancelAlterProcedure(TWYVProcedure* ExistingObject) = 0;
  virtual void DropProcedure(std::u16string_view Name) = 0;
  virtual void RenameProcedure(std::u16string_view ExistingName, std::u16string_view NewName) = 0;
  virtual TWYVIndex* BeginCreateIndex(std::u16string_view TableName, TWYVVirtualTable*& ExistingTable,
                                      std::u16string_view NewIndexName) = 0;
  virtual void EndCreateIndex(TWYVVirtualTable* ExistingTable, TWYVIndex* NewIndex, bool BackupFile) = 0;
  virtual void CancelCreateIndex(TWYVVirtualTable* ExistingTable, TWYVIndex* NewIndex) = 0;
  virtual TWYVIndex* BeginAlterIndex(std::u16string_view TableName, TWYVVirtualTable*& ExistingTable,
                                     std::u16string_view ExistingIndexName) = 0;
  virtual void EndAlterIndex(TWYVVirtualTable* ExistingTable, TWYVIndex* ExistingIndex, bool BackupFile) = 0;
  virtual void CancelAlterIndex(TWYVVirtualTable* ExistingTable, TWYVIndex* ExistingIndex) = 0;
  virtual void DropIndex(std::u16string_view TableName, std::u16string_view IndexName, bool BackupFile) = 0;
  virtual void RenameIndex(std::u16string_view TableName, std::u16string_view ExistingIndexName,
                           std::u16string_view NewIndexName) = 0;
  virtual TWYVTrigger* BeginCreateTrigger(std::u16string_view TableName, TWYVBaseTable*& ExistingTable,
                                          std::u16string_view NewTriggerName) = 0;
  virtual void EndCreateTrigger(TWYVBaseTable* ExistingTable, TWYVTrigger* NewTrigger) = 0;
  virtual void CancelCreateTrigger(TWYVBaseTable* ExistingTable, TWYVTrigger* NewTrigger) = 0;
  virtual TWYVTrigger* BeginAlterTrigger(std::u16string_view TableName, TWYVBaseTable*& ExistingTable,
                                         std::u16string_view ExistingTriggerName) = 0;
  virtual void EndAlterTrigger(TWYVBaseTable* ExistingTable, TWYVTrigger* ExistingTrigger) = 0;
  virtual void CancelAlterTrigger(TWYVBaseTable* ExistingTable, TWYVTrigger* ExistingTrigger) = 0;
  virtual void DropTrigger(std::u16string_view TableName, std::u16string_view TriggerName) = 0;
  virtual void RenameTrigger(std::u16string_view TableName, std::u16string_view ExistingTriggerName,
                             std::u16string_view NewTriggerName) = 0;
  virtual void EnableTrigger(std::u16string_view TableName, std::u16string_view TriggerName) = 0;
  virtual void DisableTrigger(std::u16string_view TableName, std::u16string_view TriggerName) = 0;
  virtual void EnableTriggers(std::u16string_view TableName) = 0;
  virtual void DisableTriggers(std::u16string_view TableName) = 0;
  // Privileges on the Default schema's tables (object type 0), views (1),
  // procedures (2) and functions (3).
  virtual void GrantPrivilege(std::u16string_view AuthorizationName, std::u16string_view ObjectName,
                              int32_t PrivilegeToGrant, int32_t ObjectType) = 0;
  virtual void RevokePrivilege(std::u16string_view AuthorizationName, std::u16string_view ObjectName,
                               int32_t PrivilegeToRevoke, int32_t ObjectType) = 0;
  // Table maintenance; Repair and Verify answer whether errors were found.
  virtual bool RepairTable(std::u16string_view TableName, bool StructureOnly) = 0;
  virtual bool VerifyTable(std::u16string_view TableName, bool StructureOnly) = 0;
  virtual void OptimizeTable(std::u16string_view TableName, std::u16string_view IndexName, bool BackupFiles) = 0;
  // Parameters: the statement's clause of name/value pairs (or none).
  virtual void Migrate(std::u16string_view MigratorName, TWYVExprToken* Parameters, bool MigrateData) = 0;
  // IMPORT and EXPORT TABLE: whether the work completed.
  virtual bool ImportTable(std::u16string_view SchemaName, std::u16string_view TableName,
                           std::u16string_view ImportFile, std::u16string_view StoreName,
                           const TWYVImportExportOptions& Options) = 0;
  virtual bool ExportTable(std::u16string_view SchemaName, std::u16string_view TableName,
                           std::u16string_view ExportFile, std::u16string_view StoreName,
                           const TWYVImportExportOptions& Options) = 0;
};

}  // namespace wyv
