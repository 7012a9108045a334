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
// Cursors, prepared statements, procedures and scripts, DDL, transactions
// and the Information schema belong to later layers, which derive from
// this class and fill the protected hooks; here they do nothing or refuse
// as not part of this program.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/wyvcurrency.h"
#include "engine/foundation/wyvdbmgr.h"
#include "engine/local/storage/wyvlocaldbservices.h"

namespace wyv {

class TWYVCatalog;
class TWYVCatalogManager;
class TWYVDatabaseContainer;
class TWYVDatabaseFiles;
class TWYVDatabaseLockManager;
class TWYVFileManager;
class TWYVLocalObjectFactory;
class TWYVLocalSessionManager;
class TWYVRoutineManagers;
class TWYVSchema;
class TWYVSchemaObjectManager;
class TWYVTableManagers;
class TWYVView;
class TWYVViewManagers;

// Objects of a catalog on which privileges are granted.
enum TWYVPrivilegedCatalogObjectType : int32_t { otTable = 0, otView = 1, otProcedure = 2, otFunction = 3 };

// The privilege number that stands for every privilege of the object's kind.
inline constexpr int32_t WYV_PRIVILEGE_ALL = 11;

class TWYVLocalDatabaseManager : public TWYVDatabaseManager, public TWYVLocalDatabaseServices {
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
  // The cursors and prepared managers come from the object factory, which
  // the layers that build them set (not owned; none: those operations
  // refuse with a general error). Failures of OpenTable and the Prepare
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
  // The same, never exclusive, a plain cursor (the query engine's).
  TWYVCursor* OpenQueryTable(std::u16string_view SchemaName, std::u16string_view TableName, bool OpenReadOnly);
  // The routine (procedure or function) the user may see, opened with
  // ltShared by the routine registry; 401 when missing.
  TWYVSchemaObjectManager* OpenRoutine(std::u16string_view SchemaName, std::u16string_view RoutineName);
  // 402 "PREPARE STATEMENT <text>" when not open; a new manager for this
  // database, the statement's start line and column set, prepared; freed
  // again when preparing fails.
  TWYVStatementManager* PrepareStatement(std::u16string_view StatementToPrepare) override;
  TWYVStatementManager* PrepareStatement(std::u16string_view StatementToPrepare, int32_t StartLine,
                                         int32_t StartColumn);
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
  // 1300, 1301, 1304, 1305 with the reason.
  [[noreturn]] virtual void RaiseBackupError(std::u16string_view Reason);
  [[noreturn]] virtual void RaiseRestoreError(std::u16string_view Reason);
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
  TWYVTableManagers* GetTableManagers() override { return FTableManagers.get(); }
  // The redo journal of the session's slot (null while the files are closed).
  TWYVRedoJournal* GetDatabaseJournal() override;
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
  TWYVDatabaseManager* GetEvaluationDatabaseManager() override { return this; }

  // The Information schema's tables are to be built again at their next
  // use (the session's information collation or the catalog changed).
  virtual void InformationTablesChanged() {}

 protected:
  // Hooks of later layers, nothing here: register the Information schema
  // (once per manager), let a cursor or prepared object go of the database,
  // drop the session's temporary views and tables at close.
  virtual void CreateInformationSchema() {}
  virtual void ResetHandleObject(TWYVHandleObject& /*Object*/) {}
  virtual void DropTemporaryObjects() {}
  // A derived table of a query became a temporary view / the view is no
  // longer needed (the view DDL's): nothing here.
  virtual void AddTemporaryView(TWYVView* /*ViewToAdd*/) {}
  virtual void RemoveTemporaryView(TWYVView*& /*ViewToRemove*/) {}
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
  bool FInformationSchemaCreated = false;
  TWYVLocalObjectFactory* FObjectFactory = nullptr;
};

}  // namespace wyv
