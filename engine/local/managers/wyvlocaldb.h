// The local database manager: one session's view of one database of the
// local engine. The local session makes one per database entry on first
// use (its registry of database managers), opens and closes it, and frees
// it with the session. It owns the database's catalog, the database files
// (lock file and catalog file, wyvdatabasefiles.h) and the registries of
// table, view and routine managers; every operation inside the database
// goes through it.
//
// Open(lock type): the folder is created when missing (401 when it cannot
// be), the lock and catalog files open, the session's shared or exclusive
// lock on the database is taken, and on the first open the entry becomes
// read-only when the catalog file is. Each Open counts up; Close counts
// down and really closes at 0 (or when forced): the open transaction is
// rolled back, the prepared objects and cursors are reset and freed, the
// registries close their managers, and then, whatever failed before, the
// database lock, the catalog file and the lock file are released. A failed
// close is logged (function code 34) and raised.
//
// Operations first run guards whose refusals end with the operation's own
// text in parentheses: not open 402, read-only 403, transaction state 404.
//
// The Information schema's tables are registered and filled here
// (wyvinformationschema.cpp). What later layers add derives from this
// class and fills the protected hooks; here they do nothing or refuse as
// not part of this program.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/values/wyvcurrency.h"
#include "engine/foundation/managers/wyvdbmgr.h"
#include "engine/local/managers/wyvdbmaintenance.h"
#include "engine/local/exec/query/wyvquerydatabase.h"
#include "engine/local/exec/statements/wyvstatementdatabase.h"
#include "engine/local/storage/services/wyvlocaldbservices.h"

namespace wyv {

class TWYVCatalog;
class TWYVCatalogManager;
class TWYVConfigObjects;
class TWYVDatabaseContainer;
class TWYVDatabaseFiles;
class TWYVResultFileManager;
class TWYVDatabaseLockManager;
class TWYVFileManager;
class TWYVFileStream;
class TWYVLocalObjectFactory;
class TWYVLocalSessionManager;
class TWYVMigrator;
class TWYVRoutineManagers;
class TWYVSchema;
class TWYVSchemaObjectManager;
class TWYVTableAlterSteps;
class TWYVTableManager;
class TWYVTableManagers;
class TWYVBaseTable;
class TWYVIndex;
class TWYVTrigger;
class TWYVFunction;
class TWYVProcedure;
class TWYVRoutine;
class TWYVVirtualTable;
class TWYVView;
class TWYVViewManagers;

// Objects of a catalog on which privileges are granted.
enum TWYVPrivilegedCatalogObjectType : int32_t { otTable = 0, otView = 1, otProcedure = 2, otFunction = 3 };

// The privilege number that stands for every privilege of the object's kind.
inline constexpr int32_t WYV_PRIVILEGE_ALL = 11;

// Which of a table's four files a swap replaces, and what it leaves behind.
struct TWYVSwapTableFilesOptions {
  bool Rows = false;           // the rows file is replaced by the new table's
  bool Indexes = false;        // the index file is replaced by the new table's
  bool Blobs = false;          // the BLOB file is replaced by the new table's
  bool Updates = false;        // the published-updates file is replaced by the new table's
  bool KeepBackups = false;    // replaced files stay as backup copies; without it no backup copy is left
  bool CatalogChange = false;  // the table's checksum is stamped into its files once the catalog is stored
};

class TWYVLocalDatabaseManager : public TWYVDatabaseManager,
                                 public TWYVLocalDatabaseServices,
                                 public TWYVQueryDatabase,
                                 public TWYVStatementDatabase,
                                 public TWYVDatabaseMaintenance {
 public:
  // Makes the catalog (named as the database, parented by the entry, with
  // its system and temporary flags), the database files (lock file
  // CatalogName + LockExtension, catalog file CatalogName +
  // CatalogExtension with a CopyExtension safety copy) and the three
  // registries. None of the arguments is owned.
  TWYVLocalDatabaseManager(TWYVDatabaseContainer* DatabaseToManage, TWYVFileManager* FileManagerToUse,
                           TWYVLocalSessionManager* SessionManagerToUse, bool CreateSchemaInformation);
  // Close(true) (failures swallowed), then frees the registries, files and
  // catalog and clears the entry's catalog.
  ~TWYVLocalDatabaseManager() override;

  // --- Properties --------------------------------------------------------------
  TWYVLocalSessionManager* SessionManager() const noexcept { return FSessionManager; }
  TWYVDatabaseContainer* Database() const noexcept { return FDatabase; }
  TWYVCatalog* Catalog() const noexcept { return FCatalog.get(); }
  TWYVFileManager* FileManager() const noexcept { return FFileManager; }
  TWYVDatabaseLockManager* LockManager() const;
  TWYVCatalogManager* CatalogManager() const;
  TWYVCatalogManager* GetCatalogManager() { return CatalogManager(); }
  TWYVTableManagers& TableManagers() const noexcept { return *FTableManagers; }
  TWYVViewManagers& ViewManagers() const noexcept { return *FViewManagers; }
  TWYVRoutineManagers& RoutineManagers() const noexcept { return *FRoutineManagers; }
  int32_t UseCount() const noexcept { return FUseCount; }
  bool CreateSchemaInformation() const noexcept { return FCreateSchemaInformation; }
  bool InformationSchemaCreated() const noexcept { return FInformationSchemaCreated; }

  // --- Open and close ---------------------------------------------------------------
  // See the header comment. A failure leaves nothing open that no earlier
  // Open holds: 401 for a folder that cannot be made, the lock error (300)
  // when another session holds the database exclusively or this session
  // asks for exclusive access while others are in.
  void Open(TWYVLockType DatabaseLockType) override;
  // Nothing while a Close runs already; while the managers are reset only
  // counts down.
  void Close(bool ForceClose) override;

  // --- Tables, routines and prepared objects (wyvlocaldbopen.cpp) --------------------------
  // The cursors and prepared managers come from the object factory (not
  // owned; none: those operations refuse with a general error). The local
  // session installs the query layer's (TWYVLocalObjects) on every manager
  // it makes. Failures of OpenTable and the Prepare
  // forms are logged with their function codes (123, 250, 260, 360) and
  // raised unchanged.
  void SetObjectFactory(TWYVLocalObjectFactory* Factory) noexcept { FObjectFactory = Factory; }
  TWYVLocalObjectFactory* ObjectFactory() const noexcept { return FObjectFactory; }
  // No name: the catalog's Default schema; else the schema of that name
  // (the catalog's 401 when missing).
  TWYVSchema* GetSchema(std::u16string_view SchemaName);
  // Inside the catalog's read bracket: the session's temporary tables and
  // views, then the schema's tables and views the user may see (401 when
  // missing). A maintenance copy's manager is opened without a lock; any
  // other table or view through its registry with ltExclusive or ltShared.
  // Tables and non-temporary views then check for changes (ltRead released
  // afterwards whatever happened); a failed check closes the manager and
  // raises. Null for any other kind of object.
  TWYVSchemaObjectManager* OpenTableManager(std::u16string_view SchemaName, std::u16string_view TableName,
                                            bool OpenExclusive);
  // 402 "OPEN TABLE <name>" when not open; an indexed cursor with the
  // primary index active (read-only when asked or the table is).
  TWYVCursor* OpenTable(std::u16string_view SchemaName, std::u16string_view TableName, bool OpenReadOnly,
                        bool OpenExclusive) override;
  // --- The query layer's view (TWYVQueryDatabase) --------------------------------------
  // The session as the engine's session manager.
  TWYVSessionManager* QuerySessionManager() override;
  // OpenTableManager shared, with OpenTable's open check and event log
  // (a name of another kind of object raises there).
  TWYVQueryTableSource OpenQuerySource(std::u16string_view SchemaName, std::u16string_view TableName) override;
  // OpenTableManager's manager by kind (neither: another kind of object).
  TWYVQueryTableSource OpenQueryTableManager(std::u16string_view SchemaName, std::u16string_view TableName,
                                             bool OpenExclusive) override;
  // The routine (procedure or function) the user may see, opened with
  // ltShared by the routine registry; 401 when missing.
  TWYVSchemaObjectManager* OpenRoutine(std::u16string_view SchemaName, std::u16string_view RoutineName);
  // 402 "PREPARE STATEMENT <text>" when not open; a new manager for this
  // database, the statement's start line and column set, prepared; freed
  // again when preparing fails.
  TWYVStatementManager* PrepareStatement(std::u16string_view StatementToPrepare) override;
  TWYVStatementManager* PrepareStatement(std::u16string_view StatementToPrepare, int32_t StartLine,
                                         int32_t StartColumn) override;
  TWYVProcedureManager* PrepareProcedure(std::u16string_view ProcedureToPrepare) override;
  TWYVScriptManager* PrepareScript(std::u16string_view ScriptToPrepare) override;

  // --- IMPORT and EXPORT TABLE (wyvlocaldbopen.cpp) ---------------------------------------------
  // The store opened LocalOnly with ltShared and ImportFile begun; the
  // table opened for the query engine (read-write); 403 "IMPORT TABLE
  // <name>" for a read-only table that is not a system object; unless the
  // user is System, the table's (or view's) system-object check; import
  // status stage 0, then 2 when done (file ended) or 1 when stopped or on
  // failure (file cancelled). The cursor is freed and the store closed in
  // every case. Answers whether the import completed.
  bool ImportTable(std::u16string_view SchemaName, std::u16string_view TableName, std::u16string_view ImportFile,
                   std::u16string_view StoreName, const TWYVImportExportOptions& Options) override;
  // The same for EXPORT TABLE: the table opened read-only through
  // OpenTable, no read-only or system-object check, export stages.
  bool ExportTable(std::u16string_view SchemaName, std::u16string_view TableName, std::u16string_view ExportFile,
                   std::u16string_view StoreName, const TWYVImportExportOptions& Options) override;

  // --- Transactions (wyvlocaldbtx.cpp) ---------------------------------------------------
  // The Default schema's transaction tables: every table of the schema
  // for no names, else each named table the user may see (401 when
  // missing); sorted by lock slot, each once.
  void BuildTransactionTables(const std::vector<std::u16string>& TableNames);
  void ClearTransactionTables();
  // A set of every table of the schema: one lock on the database entry
  // (one range over every table's byte); else each table in ascending
  // slot order, those taken in this call released again in reverse when
  // one fails (the lock error, 300, raised).
  void LockTransactionTables(TWYVLockType LockType, int32_t LockTimeout);
  // The database entry when the schema holds the transaction lock as a
  // whole, else each table from the last to the first.
  void UnlockTransactionTables(TWYVLockType UnlockType);
  // 404 when a transaction is active; the tables' ltTransaction within
  // LockTimeout ms (-1: no limit), the marks, every open table manager
  // started. Any failure leaves no transaction, no lock and no set.
  // Logged with function code 40.
  void StartTransaction(const std::vector<std::u16string>& TableNames, int32_t LockTimeout) override;
  // 404 without a transaction; ltWrite without a time limit, every table
  // of the transaction written as one journalled write (synced when Flush
  // or the session's FlushWrites), ltWrite released. Then, unless
  // KeepLocks, the transaction ends. A failure before the journal's
  // commit mark changes no table and leaves the transaction active for
  // ROLLBACK; a failure after it raises, but the transaction counts as
  // committed and ends (its changes are replayed from the journal at the
  // next read). Logged with function code 41.
  void Commit(bool Flush, bool KeepLocks) override;
  // 404 without a transaction; every table's held-back changes dropped,
  // the marks ended, ltTransaction released, unused managers closed, the
  // set cleared. Logged with function code 42.
  void Rollback() override;

  // --- Guards (OperationText ends the message in parentheses) -------------------------
  void CheckOpen(std::u16string_view OperationText);
  void CheckWritable(std::u16string_view OperationText);
  void CheckNoTransaction(std::u16string_view OperationText);
  void CheckTransaction(std::u16string_view OperationText);

  // --- Error raisers (the database's type name and name, then the text) ---------------
  // 401 "The path specified for the database D does not exist (Path)".
  [[noreturn]] virtual void RaisePathNotFoundError(std::u16string_view Path);
  // 402 "The database D must be open in order to perform this operation (...)".
  [[noreturn]] virtual void RaiseNotOpenError(std::u16string_view OperationText);
  // 403 "The database D is read-only and this operation cannot be performed (...)".
  [[noreturn]] virtual void RaiseReadOnlyError(std::u16string_view OperationText);
  // 404 "Transaction error: <Text>".
  [[noreturn]] virtual void RaiseTransactionError(std::u16string_view Text);
  [[noreturn]] virtual void RaiseInTransactionError(std::u16string_view OperationText);
  [[noreturn]] virtual void RaiseNoTransactionError(std::u16string_view OperationText);
  // 1300 to 1305 with the reason.
  [[noreturn]] virtual void RaiseBackupError(std::u16string_view Reason);
  [[noreturn]] virtual void RaiseRestoreError(std::u16string_view Reason);
  [[noreturn]] virtual void RaisePublishError(std::u16string_view Reason);
  [[noreturn]] virtual void RaiseUnpublishError(std::u16string_view Reason);
  [[noreturn]] virtual void RaiseSaveUpdatesError(std::u16string_view Reason);
  [[noreturn]] virtual void RaiseLoadUpdatesError(std::u16string_view Reason);

  // --- Files, locks and managers ------------------------------------------------------
  // The entry's Path; a relative one (not starting with the path
  // delimiter) follows the configuration path and a delimiter.
  std::u16string GetDatabasePath() override;
  // No name or "Default" (case and trailing blanks ignored): this
  // database's file manager; "Information": the file manager of the
  // Configuration database; any other name: none.
  TWYVFileManager* GetSchemaFileManager(std::u16string_view SchemaName) override;
  // For a database on disk, memory files that move to the temporary
  // tables' folder past ResultFilesMemoryBudget (null in memory, or with
  // no budget).
  TWYVFileManager* GetResultFileManager() override;
  TWYVTableManagers* GetTableManagers() override { return FTableManagers.get(); }
  // The redo journal of the session's slot (null while the files are closed).
  TWYVRedoJournal* GetDatabaseJournal() override;
  // The spill file of the session's slot (null while the files are closed).
  TWYVSpillFile* GetDatabaseSpillFile() override;
  // The engine manager's, so update records sort with every other stamp.
  int64_t GetNextTimeStamp() override;
  // ltNone: nothing and false; else the lock manager's LockObject on the
  // entry with no time limit (true when a lock was taken).
  bool LockDatabase(TWYVLockType DatabaseLockType);
  void UnlockDatabase(TWYVLockType DatabaseLockType);
  // Unless already resetting: every prepared script, procedure and
  // statement and every cursor is asked to let go of the database.
  void ResetManagers();

  // --- Whole-database operations --------------------------------------------------------
  // Deletes the database's own files: nothing with KeepContents or without
  // the folder. Takes the database exclusively (the lock error, before
  // anything is deleted, while another session has it open), deletes each
  // table's files and the schema's objects, then, also after a failure,
  // drops the catalog file (its safety copy stays) and the lock file and
  // the engine's side files, and removes the folder only when it is then
  // empty: files that are not the database's stay, and so does the folder.
  virtual void Drop(bool KeepContents);
  // Nothing without the folder; else takes the database exclusively (the
  // lock error while another session uses it), gives the entry NewName,
  // and closes the files again.
  virtual void Rename(std::u16string_view NewName);
  // The catalog's version and the character set in the catalog file's
  // header. Open: read inside a catalog read. Closed: read from the files
  // when the folder and catalog file exist, and closed again; 0 when they
  // do not exist. Never raise: any failure answers 0. Create nothing.
  Currency GetCatalogVersion();
  int32_t GetCatalogCharacterSet();

  // --- Privileges on the catalog's objects ------------------------------------------------
  // GRANT Privilege ON ObjectName TO AuthorizationName: the open (402),
  // administrator (502) and writable (403) checks with the text "GRANT
  // <privilege> ON <object> TO <grantee>", then, inside the configuration's
  // read bracket and one catalog update, the grantee among the users and
  // roles and the object among the Default schema's tables, views,
  // procedures or functions (401 when missing), the status report (stage 0),
  // the system-object check unless the current user is System, the grant
  // (11 "All": the whole set of the object's kind) and the stored catalog
  // (stage 2). A failure after the start report reports stage 1; any
  // failure after the update began cancels it, so the catalog file is
  // unchanged.
  void GrantPrivilege(std::u16string_view AuthorizationName, std::u16string_view ObjectName,
                      TWYVPrivilegedCatalogObjectType ObjectType, int32_t PrivilegeToGrant);
  // The same with "REVOKE <privilege> ON <object> FROM <grantee>"; 11
  // revokes 0 .. 10.
  void RevokePrivilege(std::u16string_view AuthorizationName, std::u16string_view ObjectName,
                       TWYVPrivilegedCatalogObjectType ObjectType, int32_t PrivilegeToRevoke);
  // The statements' forms (privilege, then object type).
  void GrantPrivilege(std::u16string_view AuthorizationName, std::u16string_view ObjectName, int32_t PrivilegeToGrant,
                      int32_t ObjectType) override {
    GrantPrivilege(AuthorizationName, ObjectName, TWYVPrivilegedCatalogObjectType(ObjectType), PrivilegeToGrant);
  }
  void RevokePrivilege(std::u16string_view AuthorizationName, std::u16string_view ObjectName,
                       int32_t PrivilegeToRevoke, int32_t ObjectType) override {
    RevokePrivilege(AuthorizationName, ObjectName, TWYVPrivilegedCatalogObjectType(ObjectType), PrivilegeToRevoke);
  }
  TWYVCatalog* GetStatementCatalog() override { return Catalog(); }
  bool GetDatabaseInTransaction() override;

  // --- Table DDL (wyvlocaltableddl.cpp, wyvlocaltablealter.cpp) ---------------------------
  // Each operation runs the open, writable and (where the table is not the
  // session's own) transaction guards with its operation text, the
  // privilege and system-object checks, holds one catalog update from
  // Begin to End or Cancel (a failure leaves the catalog file as it was)
  // and reports its stages (0 start, 1 did not complete, 2 done).
  //
  // A new table of the Default schema, owned by the current user, named
  // NewTableName (also its file stem), with the smallest free lock slot
  // and the default privileges; the caller fills it and ends or cancels.
  TWYVBaseTable* BeginCreateTable(std::u16string_view NewTableName) override;
  // The table joins the schema with its checksum; files already carrying
  // its names become their backup copies (".Old"); the catalog is stored.
  // A failing End of any new table, view, index, trigger or routine leaves
  // the object in no list and the catalog update open: the caller's Cancel
  // reports the failure, frees the object and cancels the update.
  void EndCreateTable(TWYVBaseTable* NewTable) override;
  // Stage 1; a table in no list is freed; the catalog update cancelled.
  void CancelCreateTable(TWYVBaseTable* NewTable) override;
  // A session table (SessionScope: the user's CREATE TEMPORARY TABLE, with
  // the open and writable checks) or an engine-internal one (no checks, a
  // name made unique); the internal name is unique in either case.
  TWYVBaseTable* BeginCreateTemporaryTable(std::u16string_view TableName, bool SessionScope) override;
  void EndCreateTemporaryTable(TWYVBaseTable* NewTable) override;
  void CancelCreateTemporaryTable(TWYVBaseTable* NewTable) override;
  // Deletes the table from the temporary tables, frees it and clears the
  // reference (nothing for none).
  void RemoveTemporaryTable(TWYVBaseTable*& ExistingTable) override;
  // Every temporary table, the last first: files and backup copies
  // deleted under its exclusive lock, the table freed.
  void DropAllTemporaryTables();
  // A private work copy of SourceTable among the temporary tables (its
  // definition and checksum, a unique internal name, in the database
  // folder for a table of the catalog); SourceTable is marked Maintaining.
  TWYVBaseTable* CreateMaintenanceTable(TWYVBaseTable* SourceTable) override;
  // Starts the catalog update and answers the table to alter.
  TWYVBaseTable* BeginAlterTable(std::u16string_view ExistingTableName) override;
  // Applies the work copy NewTable (a maintenance table) to ExistingTable
  // as its alter state asks; NewTable is freed and cleared. A rebuild
  // swaps files through a swap intent (wyvtableswap.h), so a crash at any
  // step leaves the old table or the new one, never none.
  void EndAlterTable(TWYVBaseTable* ExistingTable, TWYVBaseTable*& NewTable) override;
  void CancelAlterTable(TWYVBaseTable* ExistingTable, TWYVBaseTable*& NewTable) override;
  // The catalog is stored before the files are deleted: a failing store
  // keeps the table and its rows (a file that cannot be deleted then is
  // logged and left).
  void DropTable(std::u16string_view TableName) override;
  // The files are renamed and the catalog stored; when the store fails
  // (or a rename fails half-way) every renamed file gets its old name back.
  void RenameTable(std::u16string_view ExistingTableName, std::u16string_view NewTableName) override;
  // With IgnoreConstraints only an administrator (502). False when stopped.
  bool EmptyTable(std::u16string_view ExistingTableName, bool IgnoreConstraints) override;
  // The rewriting steps EndAlterTable runs (not owned; null: the table
  // manager's own).
  TWYVBaseTable* LastCreatedTable() const noexcept { return FLastCreatedTable; }
  void SetAlterSteps(TWYVTableAlterSteps* Steps) noexcept { FAlterSteps = Steps; }
  TWYVTableAlterSteps& AlterSteps();

  // --- REPAIR, VERIFY and OPTIMIZE TABLE (wyvlocaltablemaint.cpp) ---------------------------
  // Open, writable and no-transaction checks, the catalog's read bracket
  // throughout, the table among the visible ones, privilege 7 Maintain
  // and (unless System) the system-object check. REPAIR holds the table
  // exclusively in its repair state; VERIFY shares it under its read lock.
  // Both answer whether errors were found.
  bool RepairTable(std::u16string_view TableName, bool StructureOnly) override;
  bool VerifyTable(std::u16string_view TableName, bool StructureOnly) override;
  // Rows rewritten in the order of IndexName (none: the primary key) into
  // a maintenance copy, whose files then replace the table's (swap intent
  // as in EndAlterTable); with BackupFiles the replaced files stay as
  // ".Old" copies. Stopped through progress: nothing changes.
  void OptimizeTable(std::u16string_view TableName, std::u16string_view IndexName, bool BackupFiles) override;

  // --- MIGRATE DATABASE (wyvlocalmigrate.cpp) ---------------------------------------------------
  // Fills this database from the migrator's module: its CREATE statements
  // run here one by one (each prepared, executed and freed) and, with
  // MigrateData, its INSERT statements table by table inside one batch
  // update of the table, flushed every batch size rows, with progress. A
  // stop through progress ends the rows of the current table, keeps what
  // was done and creates nothing more; the migration then reports that it
  // did not complete. Statements already run stay in effect on failure.
  // Parameters: the statement's clause of name/value pairs (or none), each
  // value evaluated in order by the session's evaluator.
  void Migrate(std::u16string_view MigratorName, TWYVExprToken* Parameters, bool MigrateData) override;
  // Prepares StatementText as a statement of this database, executes it
  // and frees the statement manager; LastCreatedTable afterwards is the
  // table this statement created, or null.
  void ExecuteStatement(std::u16string_view StatementText);

  // --- Backups, publishing and update files (wyvlocalbackup.cpp, wyvlocalupdates.cpp) -------------
  // Each checks its privilege (8 Backup, 9 Restore, 7 Maintain) and that no
  // transaction runs, with its statement's text; answers false when the
  // work was stopped through the session's progress.
  //
  // BACKUP: the database shared and the chosen tables' writers held off
  // (ltTransaction, no time limit) throughout; the file is written as
  // BackupName + ".Tmp" (header, then each table's chunks at the offset its
  // entry records, then the header again, of the same length), synced, and
  // only then replaces BackupName + BackupExtension. A stopped or failed
  // backup leaves no file of its own and an older backup as it was.
  bool Backup(std::u16string_view BackupName, std::u16string_view StoreName,
              const TWYVBackupOptions& Options) override;
  // RESTORE: the database exclusively. The whole header is read and held to
  // its bounds (1301 "Error reading the header from the backup", or
  // "Invalid backup header signature") before anything changes; then the
  // catalog (in one catalog update), then each table asked for, present in
  // the file with a size above 0 and carrying the table's checksum. A table
  // is restored into a work copy whose files then replace its own through
  // a swap intent (the replaced files stay as ".Old" copies): a failure, a
  // stop or a crash leaves each table with its old files or the restored
  // ones, never a mixture.
  bool Restore(std::u16string_view BackupName, std::u16string_view StoreName,
               const TWYVRestoreOptions& Options) override;
  // COMPARE DATABASE (wyvlocalmigrate.cpp): this database, then the
  // target, opened shared; the Default schema's difference rebuilt as the
  // steps that turn this schema into the target's, each statement ended by
  // StatementTerminator, and the Information table "SchemaDifference"
  // filled again at its next use; the target closed, then this database
  // (on failure too, the error passed on). True when done.
  bool Compare(TWYVDatabaseManager* TargetDatabaseManager, char16_t StatementTerminator) override;
  // PUBLISH / UNPUBLISH: one catalog update, ended (stored) even after a
  // table failed, so the tables done before stay done; each table is taken
  // exclusively while its published-updates file is made or dropped. 1302
  // / 1303 "Cannot publish the T N" for a session's temporary table.
  bool Publish(const TWYVTableNames& TablesToPublish, int32_t PublishBy) override;
  bool Unpublish(const TWYVTableNames& TablesToUnpublish) override;
  // SAVE UPDATES: under the tables' ltTransaction locks the recorded
  // changes go to UpdatesName + ".Tmp", which replaces UpdatesName +
  // UpdateExtension once its final header is written and synced. With
  // RemoveUpdates the recordings of every saved table are emptied in one
  // journalled write only after that: a failed, stopped or killed save
  // never loses a change.
  bool SaveUpdates(std::u16string_view UpdatesName, std::u16string_view StoreName,
                   const TWYVSaveUpdatesOptions& Options) override;
  // LOAD UPDATES: the header is read and held to its bounds (1305) before
  // anything changes; the tables' records are applied in timestamp order
  // across the tables inside one transaction, committed also when stopped
  // (answering true); the engine's timestamp is raised to the file's.
  bool LoadUpdates(std::u16string_view UpdatesName, std::u16string_view StoreName,
                   const TWYVLoadUpdatesOptions& Options) override;
  // The records of an update file, or the pending changes of published
  // tables (saved to a temporary update file in "__Temp_Files", deleted
  // afterwards whatever happened), as rows of TableToUse, in timestamp order.
  void LoadUpdatesIntoTable(std::u16string_view UpdatesName, std::u16string_view StoreName,
                            const TWYVTableNames& TablesToLoad, TWYVBaseTable* TableToUse) override;
  void LoadPublishedUpdatesIntoTable(const TWYVTableNames& TablesToLoad, TWYVBaseTable* TableToUse) override;
  // The Default schema's batch set: the named tables (401 when missing) or
  // every table, by ID, each once, with its batch fields zeroed.
  void BuildBatchTables(const TWYVTableNames& TableNames);
  void ClearBatchTables();

  // --- View, index, trigger and routine DDL (wyvlocalmemberddl.cpp) -------------------------
  TWYVView* BeginCreateView(std::u16string_view NewViewName) override;
  void EndCreateView(TWYVView* NewView) override;
  void CancelCreateView(TWYVView* NewView) override;
  TWYVView* BeginAlterView(std::u16string_view ExistingViewName) override;
  void EndAlterView(TWYVView* ExistingView) override;
  void CancelAlterView(TWYVView* ExistingView) override;
  void DropView(std::u16string_view ViewName) override;
  void RenameView(std::u16string_view ExistingViewName, std::u16string_view NewViewName) override;
  void DropAllTemporaryViews();
  // Indexes of a base table rewrite its index file (a backup copy kept
  // with BackupFile); indexes of a view only change the catalog.
  TWYVIndex* BeginCreateIndex(std::u16string_view TableName, TWYVVirtualTable*& ExistingTable,
                              std::u16string_view NewIndexName) override;
  void EndCreateIndex(TWYVVirtualTable* ExistingTable, TWYVIndex* NewIndex, bool BackupFile) override;
  void CancelCreateIndex(TWYVVirtualTable* ExistingTable, TWYVIndex* NewIndex) override;
  TWYVIndex* BeginAlterIndex(std::u16string_view TableName, TWYVVirtualTable*& ExistingTable,
                             std::u16string_view ExistingIndexName) override;
  void EndAlterIndex(TWYVVirtualTable* ExistingTable, TWYVIndex* ExistingIndex, bool BackupFile) override;
  void CancelAlterIndex(TWYVVirtualTable* ExistingTable, TWYVIndex* ExistingIndex) override;
  void DropIndex(std::u16string_view TableName, std::u16string_view IndexName, bool BackupFile) override;
  void RenameIndex(std::u16string_view TableName, std::u16string_view ExistingIndexName,
                   std::u16string_view NewIndexName) override;
  // The table is held exclusively from Begin to End or Cancel.
  TWYVTrigger* BeginCreateTrigger(std::u16string_view TableName, TWYVBaseTable*& ExistingTable,
                                  std::u16string_view NewTriggerName) override;
  // A trigger with PositionChanged goes to its Position (negative: first;
  // past the end: last), any other is appended.
  void EndCreateTrigger(TWYVBaseTable* ExistingTable, TWYVTrigger* NewTrigger) override;
  void CancelCreateTrigger(TWYVBaseTable* ExistingTable, TWYVTrigger* NewTrigger) override;
  TWYVTrigger* BeginAlterTrigger(std::u16string_view TableName, TWYVBaseTable*& ExistingTable,
                                 std::u16string_view ExistingTriggerName) override;
  void EndAlterTrigger(TWYVBaseTable* ExistingTable, TWYVTrigger* ExistingTrigger) override;
  void CancelAlterTrigger(TWYVBaseTable* ExistingTable, TWYVTrigger* ExistingTrigger) override;
  void DropTrigger(std::u16string_view TableName, std::u16string_view TriggerName) override;
  void RenameTrigger(std::u16string_view TableName, std::u16string_view ExistingTriggerName,
                     std::u16string_view NewTriggerName) override;
  // Only this session's catalog object changes (the catalog file is not
  // written): other sessions keep the trigger as it was.
  void EnableTrigger(std::u16string_view TableName, std::u16string_view TriggerName) override;
  void DisableTrigger(std::u16string_view TableName, std::u16string_view TriggerName) override;
  void EnableTriggers(std::u16string_view TableName) override;
  void DisableTriggers(std::u16string_view TableName) override;
  TWYVFunction* BeginCreateFunction(std::u16string_view NewFunctionName) override;
  void EndCreateFunction(TWYVFunction* NewFunction) override;
  void CancelCreateFunction(TWYVFunction* NewFunction) override;
  TWYVFunction* BeginAlterFunction(std::u16string_view ExistingFunctionName) override;
  void EndAlterFunction(TWYVFunction* ExistingFunction) override;
  void CancelAlterFunction(TWYVFunction* ExistingFunction) override;
  void DropFunction(std::u16string_view FunctionName) override;
  void RenameFunction(std::u16string_view ExistingFunctionName, std::u16string_view NewFunctionName) override;
  TWYVProcedure* BeginCreateProcedure(std::u16string_view NewProcedureName) override;
  void EndCreateProcedure(TWYVProcedure* NewProcedure) override;
  void CancelCreateProcedure(TWYVProcedure* NewProcedure) override;
  TWYVProcedure* BeginAlterProcedure(std::u16string_view ExistingProcedureName) override;
  void EndAlterProcedure(TWYVProcedure* ExistingProcedure) override;
  void CancelAlterProcedure(TWYVProcedure* ExistingProcedure) override;
  void DropProcedure(std::u16string_view ProcedureName) override;
  void RenameProcedure(std::u16string_view ExistingProcedureName, std::u16string_view NewProcedureName) override;

  // --- TWYVLocalDatabaseServices -------------------------------------------------------
  const TWYVEngineManagerSettings& GetDatabaseSettings() override;
  std::u16string GetDatabaseName() override;
  bool GetDatabaseSessionIsolation() override;
  bool GetDatabaseEncryptedCatalog() override;
  std::u16string GetSessionProcessName() override;
  int32_t GetSessionHandle() override;
  std::u16string GetSessionName() override;
  int32_t GetConfigSessionLockSlot() override;
  TWYVDatabaseLockManager* GetDatabaseLockManager() override;
  TWYVLocalSessionServices* GetDatabaseSession() override;
  TWYVStatementSession* GetStatementSession() override;
  TWYVDatabaseManager* GetEvaluationDatabaseManager() override { return this; }

  // --- The Information schema's tables (wyvinformationschema.cpp) -------------------------
  // Every registered Information table is to be filled again at its next
  // use (the session's information collation or the catalog changed); the
  // last comparison's difference is cleared.
  virtual void InformationTablesChanged();
  // The Information table "SchemaDifference" alone is filled again at its
  // next use (a comparison rebuilt the difference).
  void SchemaDifferenceChanged();
  // This manager's database is the configuration's own database.
  bool GetIsConfigurationDatabase() override;
  // The catalog's read bracket: a catalog that another session changed is
  // read again, which clears the Information tables' loaded marks.
  void RefreshCatalog() override;
  // Before the catalog is written: it is stamped with the engine's catalog
  // format version (2.05), the newest a load accepts; the engine's own
  // version (2.26) would make every later load refuse the file.
  void StampCatalogVersion();
  // Fills Table (a registered Information table) for the session's
  // effective user, run as the System user: emptied, then one row per
  // object the table lists, inside one batch update of its manager, which
  // stays open. A failure cancels the batch, leaves the table unmarked and
  // passes on; on success the table is marked loaded. Nothing for a table
  // that is not one of this manager's Information tables.
  void LoadInformationTable(TWYVPrivilegedConfigObject* Table) override;
  // The registered Information tables, in registration order.
  const std::vector<TWYVBaseTable*>& InformationTables() const noexcept { return FInformationTables; }

 protected:
  // Registers the Information schema's 25 tables (once per manager, at the
  // first open of a manager made with the Information schema wanted): each
  // a system, temporary, read-only table completed on its first use from
  // its list class's descriptor, and filled by LoadInformationTable.
  virtual void CreateInformationSchema();
  // A cursor or prepared object lets go of the database: the object
  // factory's ResetObject (nothing without a factory).
  virtual void ResetHandleObject(TWYVHandleObject& Object);
  // Here: DropAllTemporaryViews, then DropAllTemporaryTables.
  virtual void DropTemporaryObjects();
  // A view joined the session's temporary views: the Information tables
  // are to be built again. Removing one frees it (nothing while its
  // manager is in use).
  virtual void AddTemporaryView(TWYVView* ViewToAdd);
  virtual void RemoveTemporaryView(TWYVView*& ViewToRemove);
  // Drop step 3: each table of the Default schema, last first, has its
  // files deleted (rows, indexes, BLOBs, published updates; failures
  // ignored), leaves the schema and its registry and is freed; then the
  // views, procedures and functions, each list last first.
  virtual void DropSchemaObjects();
  // Files in the database's folder that belong to the engine besides the
  // catalog and lock files (journals, swap intents): Drop deletes them.
  virtual std::vector<std::u16string> GetSideFileNames();

 private:
  void RealClose();
  // Finishes or undoes the file swaps that sessions which are gone left
  // (wyvtableswap.h); run by the first Open after the journals.
  void RecoverTableSwaps();
  // Cancels the catalog update reading the catalog again from its file
  // (a failed store may leave it unmarked); managers of objects that the
  // reload replaces and that nobody uses leave the registries first.
  void CancelCatalogUpdate();
  // Writes the table's checksum into the headers of all its files.
  void StampTableCheckSum(TWYVBaseTable& Table);
  // Guards of the member DDL and the common frame of drops and renames.
  bool IsSystem();
  std::u16string SwapIntentFileName();
  // Swaps ExistingTable's files for NewTable's (the kinds Options names),
  // then runs StoreCatalog; see EndAlterTable and OptimizeTable.
  void SwapTableFiles(TWYVBaseTable& ExistingTable, TWYVBaseTable& NewTable, const TWYVSwapTableFilesOptions& Options,
                      uint32_t CheckSum, const std::function<void()>& StoreCatalog);
  void ApplyAlteration(TWYVBaseTable* ExistingTable, TWYVBaseTable*& NewTable);
  // MIGRATE's work with the migrator's module open: parameters, objects and
  // rows; false when stopped through progress.
  bool RunMigrator(TWYVMigrator& Migrator, TWYVExprToken* Parameters, bool MigrateData);
  // RESTORE of one table from Source at its BatchOffset (wyvlocalbackup.cpp).
  bool RestoreTable(TWYVBaseTable& Table, TWYVFileStream& Source, int32_t Compression, int64_t& Current,
                    int64_t Total);
  // The end of a transaction: the entry's marks, ltTransaction, unused
  // managers closed, the set cleared (every step tried; the first failure
  // raised).
  void EndTransactionState();
  TWYVCursor* DoOpenTable(std::u16string_view SchemaName, std::u16string_view TableName, bool OpenReadOnly,
                          bool OpenExclusive, bool Indexed);
  void ChangePrivilege(bool Grant, std::u16string_view AuthorizationName, std::u16string_view ObjectName,
                       TWYVPrivilegedCatalogObjectType ObjectType, int32_t Privilege);
  // Opens the lock and catalog files for a probe of a closed database;
  // false when the folder or the catalog file does not exist.
  bool OpenFilesForProbe();

  TWYVLocalSessionManager* FSessionManager;
  TWYVDatabaseContainer* FDatabase;
  std::unique_ptr<TWYVCatalog> FCatalog;
  int32_t FUseCount = 0;
  bool FClosing = false;
  bool FResetting = false;
  bool FCreateSchemaInformation;
  TWYVFileManager* FFileManager;
  std::unique_ptr<TWYVDatabaseFiles> FFiles;
  std::unique_ptr<TWYVTableManagers> FTableManagers;
  std::unique_ptr<TWYVViewManagers> FViewManagers;
  std::unique_ptr<TWYVRoutineManagers> FRoutineManagers;
  std::unique_ptr<TWYVResultFileManager> FResultFiles;
  bool FInformationSchemaCreated = false;
  // The list classes that describe the Information tables (one per table,
  // in registration order) and the tables registered for them.
  std::vector<std::unique_ptr<TWYVConfigObjects>> FInformationLists;
  std::vector<TWYVBaseTable*> FInformationTables;
  // The manager of the table being filled (null outside a fill).
  TWYVTableManager* FInformationTableManager = nullptr;
  TWYVLocalObjectFactory* FObjectFactory = nullptr;
  TWYVBaseTable* FLastCreatedTable = nullptr;
  TWYVTableAlterSteps* FAlterSteps = nullptr;
  std::unique_ptr<TWYVTableAlterSteps> FDefaultAlterSteps;
};

}  // namespace wyv
