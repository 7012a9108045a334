// What the storage engine asks of the local database manager that owns an
// open database (the managers layer implements it; storage tests use a
// recording fake). Storage never sees the manager's class: it reaches the
// database entry's settings, the session and the engine settings through
// these calls only. Every method is pure: a database class that misses one
// does not compile. What the query layer and the statement handlers ask of
// a database are exec's TWYVQueryDatabase and TWYVStatementDatabase.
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
  // objects name it (null: none).
  virtual TWYVDatabaseManager* GetEvaluationDatabaseManager() = 0;
  // The file manager of a schema's table files: the database's own for
  // "Default" (or no name), the configuration database's for
  // "Information"; null for any other name.
  virtual TWYVFileManager* GetSchemaFileManager(std::u16string_view SchemaName) = 0;
  // The file manager of a statement's temporary result tables where it is
  // not their schema's (null, the default: the schema's).
  virtual TWYVFileManager* GetResultFileManager() { return nullptr; }
  // The registry of the database's table managers (constraint tables are
  // opened through it).
  virtual TWYVTableManagers* GetTableManagers() = 0;
  // The database is the configuration database (its Default schema's
  // tables are loaded from the configuration).
  virtual bool GetIsConfigurationDatabase() = 0;
  // The catalog is read again when another session changed it.
  virtual void RefreshCatalog() = 0;
  // Fills an Information table from the catalog (the table's files are
  // emptied and its rows written again).
  virtual void LoadInformationTable(TWYVPrivilegedConfigObject* Table) = 0;
  // The session's redo journal, through which every write of held-back
  // table buffers goes (null: the files are written directly).
  virtual TWYVRedoJournal* GetDatabaseJournal() = 0;
  // The session's spill file, where a transaction's changes go beyond the
  // tables' cache budgets (null: they stay in memory).
  virtual TWYVSpillFile* GetDatabaseSpillFile() = 0;
  // The engine's next timestamp (strictly increasing milliseconds) as the
  // update log stamps its records.
  virtual int64_t GetNextTimeStamp() = 0;
};

// A process-wide clock of strictly increasing milliseconds, for a database
// without an engine clock of its own (test doubles).
int64_t NextProcessTimeStamp();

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
