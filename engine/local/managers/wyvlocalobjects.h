// What the local session installs in the managers it makes: the object
// factory of its database managers (cursors on tables and views, the local
// statement and procedure managers, import and export; scripts refuse until
// that layer exists) and the evaluator's session hook (USE, another
// database's IMPORT and EXPORT, a column's table through the catalog).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/local/exec/eval/wyvlocalexprevaluator.h"
#include "engine/local/managers/wyvlocalobjectfactory.h"

namespace wyv {

class TWYVLocalSessionManager;

// Error 900 of an entry whose layer this program does not have yet.
inline constexpr char16_t SObjectNotAvailable[] = u"An error occurred with the %s %s (%s is not available)";

class TWYVLocalObjects : public TWYVLocalObjectFactory {
 public:
  // The factory every local database manager of a session gets (stateless;
  // lives as long as the program).
  static TWYVLocalObjects& Shared();

  // A table manager: an indexed local cursor with the primary index active
  // (Indexed), else a plain one, named TableName, read-only when asked or
  // when the table is, with the table's columns shown; it takes over the
  // manager's open. A view manager: the view's own cursor. Anything else:
  // error 900.
  TWYVCursor* OpenCursor(TWYVLocalDatabaseManager& Database, TWYVSchemaObjectManager& Manager,
                         std::u16string_view TableName, bool OpenReadOnly, bool Indexed, bool OpenExclusive) override;
  // A TWYVLocalStatementManager or TWYVLocalProcedureManager (Init done).
  std::unique_ptr<TWYVStatementManager> CreateStatement(TWYVLocalDatabaseManager& Database) override;
  std::unique_ptr<TWYVProcedureManager> CreateProcedure(TWYVLocalDatabaseManager& Database) override;
  // Error 900 "... (... is not available)".
  std::unique_ptr<TWYVScriptManager> CreateScript(TWYVLocalDatabaseManager& Database) override;
  // The local managers' Prepare (the statement placed at StartLine and
  // StartColumn first); another kind of manager: error 900.
  void PrepareStatement(TWYVStatementManager& Statement, std::u16string_view Text, int32_t StartLine,
                        int32_t StartColumn) override;
  void PrepareProcedure(TWYVProcedureManager& Procedure, std::u16string_view Text) override;
  // Error 900 "... (... is not available)".
  void PrepareScript(TWYVScriptManager& Script, std::u16string_view Text) override;
  // The local cursor's ImportFrom and ExportTo over the store's file.
  bool ImportRows(TWYVCursor& Cursor, TWYVStoreManager& Store, std::u16string_view FileName, int64_t FileSize,
                  const TWYVImportExportOptions& Options) override;
  bool ExportRows(TWYVCursor& Cursor, TWYVStoreManager& Store, std::u16string_view FileName,
                  const TWYVImportExportOptions& Options) override;
  // A local cursor, statement or procedure is reset (lets go of its tables,
  // its routine and the database).
  void ResetObject(TWYVHandleObject& Object) override;
};

// The evaluator's view of its session.
class TWYVLocalEvaluatorSession : public TWYVEvaluatorSession {
 public:
  explicit TWYVLocalEvaluatorSession(TWYVLocalSessionManager& Session) noexcept : FSession(Session) {}
  // The session's OpenDatabase with ltShared (its errors pass on).
  TWYVDatabaseManager* OpenDatabase(std::u16string_view DatabaseName) override;
  // The database's name; empty for none or a database that is not local.
  std::u16string DatabaseName(TWYVDatabaseManager* Manager) override;
  TWYVCatalog* Catalog(TWYVDatabaseManager* Manager) override;
  // The session's CheckProgressInterval.
  bool CheckProgress() override;
  // The local database manager itself; null for none or one that is not local.
  TWYVQueryDatabase* QueryDatabase(TWYVDatabaseManager* Manager) override;

 private:
  TWYVLocalSessionManager& FSession;
};

}  // namespace wyv
