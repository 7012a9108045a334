// What the query layer asks of the database a query runs on: its catalog,
// its session as the engine's session manager, the managers of the tables
// and views a query reads (opened, checked for changes), and the temporary
// tables that hold query results. exec/query declares it; the managers
// layer implements it in TWYVLocalDatabaseManager, and the evaluator's
// session hands it out for a database manager
// (TWYVEvaluatorSession::QueryDatabase). Every method is pure: a database
// class that misses one does not compile.
#pragma once

#include <string_view>

namespace wyv {

class TWYVBaseTable;
class TWYVCatalog;
class TWYVSessionManager;
class TWYVTableManager;
class TWYVViewManager;

// A table or view a query reads, opened: at most one is set (neither: the
// name is another kind of object, and nothing was opened).
struct TWYVQueryTableSource {
  TWYVTableManager* Table = nullptr;
  TWYVViewManager* View = nullptr;
};

class TWYVQueryDatabase {
 public:
  virtual ~TWYVQueryDatabase() = default;

  // The catalog that statements resolve names in (null: not open).
  virtual TWYVCatalog* GetStatementCatalog() = 0;
  // The session that has the database open, as the engine's session
  // manager (opening another database by name, progress).
  virtual TWYVSessionManager* QuerySessionManager() = 0;
  // A FROM reference, opened shared as OPEN TABLE opens it: 402 when the
  // database is not open, 401 when the name is missing; a failure is
  // logged as the session logs a failed OPEN TABLE.
  virtual TWYVQueryTableSource OpenQuerySource(std::u16string_view SchemaName, std::u16string_view TableName) = 0;
  // The manager of a table or view (a live result's table, a result
  // table), opened shared or exclusive and checked for changes; not
  // logged.
  virtual TWYVQueryTableSource OpenQueryTableManager(std::u16string_view SchemaName, std::u16string_view TableName,
                                                     bool OpenExclusive) = 0;
  // A temporary table (a query's result table: engine-internal, not
  // SessionScope): after Begin the caller fills it and calls End, and
  // Cancel when its own filling or End fails.
  virtual TWYVBaseTable* BeginCreateTemporaryTable(std::u16string_view TableName, bool SessionScope) = 0;
  virtual void EndCreateTemporaryTable(TWYVBaseTable* NewTable) = 0;
  virtual void CancelCreateTemporaryTable(TWYVBaseTable* NewTable) = 0;
  // Deletes an engine-internal temporary table (a query's result table):
  // out of the temporary tables, freed, the reference cleared.
  virtual void RemoveTemporaryTable(TWYVBaseTable*& ExistingTable) = 0;
};

}  // namespace wyv
