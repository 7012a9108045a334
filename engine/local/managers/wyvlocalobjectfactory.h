// The maker of the cursors and prepared managers of a local database: the
// layers that build local cursors, statements, procedures and scripts
// implement it and hand it to the database manager (SetObjectFactory), so
// that this layer opens tables and prepares text without reaching up.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/local/storage/services/wyvdboperationoptions.h"

namespace wyv {

class TWYVCursor;
class TWYVHandleObject;
class TWYVLocalDatabaseManager;
class TWYVProcedureManager;
class TWYVSchemaObjectManager;
class TWYVScriptManager;
class TWYVStatementManager;
class TWYVStoreManager;

class TWYVLocalObjectFactory {
 public:
  virtual ~TWYVLocalObjectFactory() = default;
  // A cursor over the opened table or view manager, registered under one
  // handle in the session's and the database's handle tables. Indexed: an
  // indexed cursor with the primary index active; else a plain one.
  virtual TWYVCursor* OpenCursor(TWYVLocalDatabaseManager& Database, TWYVSchemaObjectManager& Manager,
                                 std::u16string_view TableName, bool OpenReadOnly, bool Indexed,
                                 bool OpenExclusive) = 0;
  // A new manager for the database, registered like a cursor; freed by the
  // caller when its Prepare fails.
  virtual std::unique_ptr<TWYVStatementManager> CreateStatement(TWYVLocalDatabaseManager& Database) = 0;
  virtual std::unique_ptr<TWYVProcedureManager> CreateProcedure(TWYVLocalDatabaseManager& Database) = 0;
  virtual std::unique_ptr<TWYVScriptManager> CreateScript(TWYVLocalDatabaseManager& Database) = 0;
  // The statement's text begins at StartLine and StartColumn of a larger
  // text (error positions); then the text is compiled.
  virtual void PrepareStatement(TWYVStatementManager& Statement, std::u16string_view Text, int32_t StartLine,
                                int32_t StartColumn) = 0;
  virtual void PrepareProcedure(TWYVProcedureManager& Procedure, std::u16string_view Text) = 0;
  virtual void PrepareScript(TWYVScriptManager& Script, std::u16string_view Text) = 0;
  // The cursor's import from the store file being read (BeginReadFile
  // done) or export to the one being written: true when done, false when
  // stopped through the progress callback.
  virtual bool ImportRows(TWYVCursor& Cursor, TWYVStoreManager& Store, const TWYVImportExportOptions& Options) = 0;
  virtual bool ExportRows(TWYVCursor& Cursor, TWYVStoreManager& Store, const TWYVImportExportOptions& Options) = 0;
  // Asks a cursor, statement, procedure or script of the database to let
  // go of the database (its close resets them first); nothing here.
  virtual void ResetObject(TWYVHandleObject& /*Object*/) {}
};

}  // namespace wyv
