// The local object factory and the evaluator's session hook (see
// wyvlocalobjects.h).
#include "engine/local/managers/wyvlocalobjects.h"

#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/catalog/schema/wyvindex.h"
#include "engine/foundation/managers/wyvprocmgr.h"
#include "engine/foundation/managers/wyvscriptmgr.h"
#include "engine/foundation/managers/wyvstmtmgr.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/local/exec/cursor/wyvindexedlocalcursor.h"
#include "engine/local/exec/filters/wyvlocalfilters.h"
#include "engine/local/managers/wyvlocaldb.h"
#include "engine/local/managers/wyvlocalsession.h"
#include "engine/local/storage/schema/wyvviewmgr.h"
#include "engine/local/storage/table/wyvtablemgr.h"

namespace wyv {

namespace {

[[noreturn]] void RaiseNotAvailable(std::u16string_view Kind, std::u16string_view Name, std::u16string_view What) {
  RaiseError(WYV_ERR_STATEMENT, SObjectNotAvailable, {Kind, Name, What});
}

}  // namespace

TWYVLocalObjects& TWYVLocalObjects::Shared() {
  static TWYVLocalObjects factory;
  return factory;
}

TWYVCursor* TWYVLocalObjects::OpenCursor(TWYVLocalDatabaseManager& /*Database*/, TWYVSchemaObjectManager& Manager,
                                         std::u16string_view TableName, bool OpenReadOnly, bool Indexed,
                                         bool OpenExclusive) {
  if (auto* view = dynamic_cast<TWYVViewManager*>(&Manager))
    return view->OpenCursor(TableName, OpenReadOnly, Indexed).release();
  auto* table = dynamic_cast<TWYVTableManager*>(&Manager);
  if (table == nullptr) RaiseNotAvailable(u"table", TableName, u"A cursor on this kind of object");
  const bool readOnly = OpenReadOnly || table->BaseTable().ReadOnly();
  std::unique_ptr<TWYVLocalCursor> cursor;
  if (Indexed) {
    cursor = std::make_unique<TWYVIndexedLocalCursor>(*table, TableName, readOnly, OpenExclusive,
                                                      &TWYVLocalFilterMaker::Shared());
    const int32_t primary = table->BaseTable().Indexes()->GetIndexNumberForType(WYV_INDEX_PRIMARY_KEY);
    cursor->SetActiveIndex(primary >= 0 ? primary : 0);
  } else {
    cursor = std::make_unique<TWYVLocalCursor>(*table, TableName, readOnly, OpenExclusive,
                                               &TWYVLocalFilterMaker::Shared());
  }
  cursor->MapDefaultTableColumns();
  return cursor.release();
}

std::unique_ptr<TWYVStatementManager> TWYVLocalObjects::CreateStatement(TWYVLocalDatabaseManager& Database) {
  RaiseNotAvailable(u"database", Database.GetDatabaseName(), u"PREPARE STATEMENT");
}

std::unique_ptr<TWYVProcedureManager> TWYVLocalObjects::CreateProcedure(TWYVLocalDatabaseManager& Database) {
  RaiseNotAvailable(u"database", Database.GetDatabaseName(), u"PREPARE PROCEDURE");
}

std::unique_ptr<TWYVScriptManager> TWYVLocalObjects::CreateScript(TWYVLocalDatabaseManager& Database) {
  RaiseNotAvailable(u"database", Database.GetDatabaseName(), u"PREPARE SCRIPT");
}

void TWYVLocalObjects::PrepareStatement(TWYVStatementManager&, std::u16string_view Text, int32_t, int32_t) {
  RaiseNotAvailable(u"statement", Text, u"PREPARE STATEMENT");
}

void TWYVLocalObjects::PrepareProcedure(TWYVProcedureManager&, std::u16string_view Text) {
  RaiseNotAvailable(u"procedure", Text, u"PREPARE PROCEDURE");
}

void TWYVLocalObjects::PrepareScript(TWYVScriptManager&, std::u16string_view Text) {
  RaiseNotAvailable(u"script", Text, u"PREPARE SCRIPT");
}

bool TWYVLocalObjects::ImportRows(TWYVCursor& Cursor, TWYVStoreManager&, const TWYVImportExportOptions&) {
  RaiseNotAvailable(u"table", Cursor.Name(), u"IMPORT TABLE");
}

bool TWYVLocalObjects::ExportRows(TWYVCursor& Cursor, TWYVStoreManager&, const TWYVImportExportOptions&) {
  RaiseNotAvailable(u"table", Cursor.Name(), u"EXPORT TABLE");
}

void TWYVLocalObjects::ResetObject(TWYVHandleObject& Object) {
  if (auto* cursor = dynamic_cast<TWYVLocalCursor*>(&Object)) cursor->Reset();
}

// ---- The evaluator's session --------------------------------------------------------------------

TWYVDatabaseManager* TWYVLocalEvaluatorSession::OpenDatabase(std::u16string_view DatabaseName) {
  return FSession.OpenDatabase(DatabaseName, ltShared);
}

std::u16string TWYVLocalEvaluatorSession::DatabaseName(TWYVDatabaseManager* Manager) {
  auto* local = dynamic_cast<TWYVLocalDatabaseManager*>(Manager);
  return local != nullptr ? local->GetDatabaseName() : std::u16string();
}

TWYVCatalog* TWYVLocalEvaluatorSession::Catalog(TWYVDatabaseManager* Manager) {
  auto* local = dynamic_cast<TWYVLocalDatabaseManager*>(Manager);
  return local != nullptr ? local->Catalog() : nullptr;
}

}  // namespace wyv
