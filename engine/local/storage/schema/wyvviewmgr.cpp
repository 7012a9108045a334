// The view manager (see wyvviewmgr.h).
#include "engine/local/storage/schema/wyvviewmgr.h"

#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/schema/wyvview.h"
#include "engine/foundation/wyverror.h"
#include "engine/local/storage/cursor/wyvcursor.h"
#include "engine/local/storage/services/wyvlocaldbservices.h"
#include "engine/local/storage/services/wyvlocalsessionservices.h"
#include "engine/local/storage/rows/wyvrowsfile.h"
#include "engine/local/storage/rows/wyvrowvalues.h"
#include "engine/local/storage/table/wyvtablemgr.h"
#include "engine/local/storage/services/wyvviewquerymgr.h"

namespace wyv {

// Serves a view's rows by running its query and sending row, lock and index calls to the table
// underneath. OpenObject makes FQueryManager, InitializeObject prepares its result and finds
// FBaseTableManager, FinalizeObject undoes the second step and CloseObject the first. The
// forwarded calls go through Base and so work only while FBaseTableManager is set, whereas
// OpenCursor checks only for the query manager. Compiling the view, preparing the result and
// opening a cursor run through AsSystem; the trigger set-up runs outside it.
TWYVViewManager::TWYVViewManager(TWYVLocalDatabaseServices* OwnerDatabaseManager, TWYVView* SchemaObjectToManage)
    : TWYVVirtualTableManager(OwnerDatabaseManager, SchemaObjectToManage), FView(SchemaObjectToManage) {}

TWYVViewManager::~TWYVViewManager() {
  // An exception leaving a destructor would end the program, so a failure to close the result is
  // dropped and the query manager is freed either way.
  try {
    if (FQueryManager) FQueryManager->CloseResult();
  } catch (...) {
  }
  FQueryManager.reset();
}

// The pop sits in a destructor so that it also happens when Body throws, and its own errors are
// swallowed because they must not leave a destructor. Without a session Body runs directly.
// Without a configuration the push and pop still pair up, but the user is not changed in between.
template <typename F>
void TWYVViewManager::AsSystem(F&& Body) {
  TWYVLocalSessionServices* session = SessionManager();
  if (session == nullptr) {
    Body();
    return;
  }
  session->PushCurrentUser();
  struct TPop {
    TWYVLocalSessionServices* S;
    ~TPop() {
      try {
        S->PopCurrentUser();
      } catch (...) {
      }
    }
  } pop{session};
  TWYVConfig* config = session->GetSessionConfig();
  if (config != nullptr) session->SetCurrentUser(config->SystemUser());
  Body();
}

// Turns a null FBaseTableManager into an exception, so the forwarding methods can use the
// reference without a check of their own.
TWYVTableManager& TWYVViewManager::Base() {
  if (FBaseTableManager == nullptr) throw EWYVGeneralException(u"The view has no base table open");
  return *FBaseTableManager;
}

// --- Open and close ----------------------------------------------------------------------------

void TWYVViewManager::OpenObject() {
  AsSystem([&] {
    FView->Compile();
    TWYVLocalSessionServices* session = SessionManager();
    TWYVViewQueryFactory* factory = session != nullptr ? session->SessionViewQueryFactory() : nullptr;
    if (factory == nullptr) throw EWYVGeneralException(u"The session cannot run the query of a view");
    try {
      FQueryManager = factory->CreateViewQueryManager(*this);
      FQueryManager->SetWantLiveResult(true);
      if (FView->WithCheck()) FQueryManager->SetWantConstrained(true);
    } catch (...) {
      FQueryManager.reset();
      try {
        FView->Decompile();
      } catch (...) {
      }
      throw;
    }
  });
  CreateTriggerStates();
}

void TWYVViewManager::InitializeObject() {
  AsSystem([&] {
    // The result must be prepared first, because FindBaseTableManager asks the query manager for
    // the manager behind that result.
    FQueryManager->PrepareResult();
    FindBaseTableManager();
  });
  InitializeTriggers();
}

// Walks down until the manager is no longer a view's. At each view it takes the base already found
// there, or else the manager under that view's query result. For an outer view on an inner view on
// a table, the first manager is the inner view's; its FBaseTableManager gives the table's, and the
// loop ends. A view with neither gives null, which also ends the loop and raises the error below,
// as does a manager that is not a table's.
void TWYVViewManager::FindBaseTableManager() {
  TWYVVirtualTableManager* manager = FQueryManager->ResultTableManager();
  while (auto* view = dynamic_cast<TWYVViewManager*>(manager)) {
    manager = view->FBaseTableManager != nullptr
                  ? view->FBaseTableManager
                  : (view->FQueryManager ? view->FQueryManager->ResultTableManager() : nullptr);
  }
  FBaseTableManager = dynamic_cast<TWYVTableManager*>(manager);
  if (FBaseTableManager == nullptr) throw EWYVGeneralException(u"The view's result lies on no base table");
}

// The triggers and the definition are reset while FBaseTableManager is still set, so anything in
// those steps that goes through Base still works. Whether they succeed or fail, the pointer is
// cleared before the result is closed, so a forwarded call after that raises an error instead of
// reaching the table.
void TWYVViewManager::FinalizeObject() {
  try {
    ResetTriggers();
    if (!FView->Temporary()) {
      TWYVLocalSessionServices* session = SessionManager();
      TWYVViewQueryFactory* factory = session != nullptr ? session->SessionViewQueryFactory() : nullptr;
      if (factory != nullptr) factory->ResetViewDefinition(*this, *FView);
    }
  } catch (...) {
    FBaseTableManager = nullptr;
    if (FQueryManager) FQueryManager->CloseResult();
    throw;
  }
  FBaseTableManager = nullptr;
  if (FQueryManager) FQueryManager->CloseResult();
}

void TWYVViewManager::CloseObject() {
  FQueryManager.reset();
  FreeTriggerStates();
  FView->Decompile();
}

std::unique_ptr<TWYVCursor> TWYVViewManager::OpenCursor(std::u16string_view CursorName, bool ReadOnly,
                                                        bool Indexed) {
  // AsSystem returns nothing, so the cursor is handed out through this local. A null cursor is
  // passed on as it is, without a filter layer.
  std::unique_ptr<TWYVCursor> cursor;
  AsSystem([&] {
    if (!FQueryManager) throw EWYVGeneralException(u"The view is not open");
    cursor = FQueryManager->OpenCursor(CursorName, ReadOnly, Indexed);
    if (cursor) FQueryManager->PushFilterLayer(*cursor);
  });
  return cursor;
}

// --- Forwarding ------------------------------------------------------------------------------------

TWYVRowsetManager* TWYVViewManager::GetRowsetManager() { return Base().GetRowsetManager(); }
TWYVIndexManager* TWYVViewManager::GetIndexManager() { return Base().GetIndexManager(); }
TWYVBlobManager* TWYVViewManager::GetBlobManager() { return Base().GetBlobManager(); }
TWYVPublishedUpdatesManager* TWYVViewManager::GetPublishedUpdatesManager() {
  return Base().GetPublishedUpdatesManager();
}
int64_t TWYVViewManager::GetRowCount() { return Base().GetRowCount(); }
int64_t TWYVViewManager::GetPhysicalRowCount() { return Base().GetPhysicalRowCount(); }
int32_t TWYVViewManager::GetRowSize() { return Base().GetRowSize(); }
int64_t TWYVViewManager::GetUpdateCounter() { return Base().GetUpdateCounter(); }
// Answers 0 when the base table has no rowset manager, so a caller must not divide by the result
// unchecked.
int32_t TWYVViewManager::GetBatchSize() {
  TWYVRowsetManager* rows = Base().GetRowsetManager();
  return rows != nullptr ? rows->GetMaxBufferCount() : 0;
}
bool TWYVViewManager::GetEncrypted() { return Base().GetEncrypted(); }
TWYVColumns* TWYVViewManager::GetColumns() { return Base().GetColumns(); }
TWYVIndexes* TWYVViewManager::GetIndexes() { return Base().GetIndexes(); }
bool TWYVViewManager::CheckForChanges(bool ManualRefresh) { return Base().CheckForChanges(ManualRefresh); }
bool TWYVViewManager::CheckForChangesBeforeRead() { return Base().CheckForChangesBeforeRead(); }
void TWYVViewManager::EndCursorRead() { Base().EndCursorRead(); }
void TWYVViewManager::BeginBatchUpdate() { Base().BeginBatchUpdate(); }
void TWYVViewManager::FlushBatchUpdate() { Base().FlushBatchUpdate(); }
void TWYVViewManager::EndBatchUpdate() { Base().EndBatchUpdate(); }
void TWYVViewManager::AbortBatchUpdate() { Base().AbortBatchUpdate(); }
void TWYVViewManager::Flush() { Base().Flush(); }
// The inherited Update and Delete call this on the view, so the lock they take is one on the base
// table's row. Row number and version are passed on unchanged, and the matching Unlock takes the
// same way down.
bool TWYVViewManager::LockAndRefresh(void* RowOwner, int32_t RowNumber, bool KeepForTransaction, bool DetectChanges,
                                     bool IgnoreChanges, int32_t& RowUpdateCounter, int32_t RowVersion) {
  return Base().LockAndRefresh(RowOwner, RowNumber, KeepForTransaction, DetectChanges, IgnoreChanges,
                               RowUpdateCounter, RowVersion);
}
void TWYVViewManager::Refresh(int32_t RowNumber, int32_t RowVersion, bool DetectChanges, bool IgnoreChanges,
                              int32_t& RowUpdateCounter) {
  Base().Refresh(RowNumber, RowVersion, DetectChanges, IgnoreChanges, RowUpdateCounter);
}
void TWYVViewManager::CheckLockVisibility(int32_t LockedRowNumber, int32_t RowNumber) {
  Base().CheckLockVisibility(LockedRowNumber, RowNumber);
}
void TWYVViewManager::Unlock(int32_t RowNumber) { Base().Unlock(RowNumber); }
void TWYVViewManager::UnlockAll() { Base().UnlockAll(); }
std::unique_ptr<TWYVMemoryStream> TWYVViewManager::CreateNewRow() { return Base().CreateNewRow(); }
TWYVMemoryStream* TWYVViewManager::GetRow(int32_t RowNumber, bool ReadAhead) {
  return Base().GetRow(RowNumber, ReadAhead);
}
void TWYVViewManager::PutRow(TWYVMemoryStream* Row) { Base().PutRow(Row); }
std::unique_ptr<TWYVRowValues> TWYVViewManager::CreateRowValues() { return Base().CreateRowValues(); }
// The cast makes the compiler look up Empty in TWYVVirtualTableManager. The call is virtual, so an
// override in the table manager still runs.
bool TWYVViewManager::Empty() { return static_cast<TWYVVirtualTableManager&>(Base()).Empty(); }
bool TWYVViewManager::FindIndexRow(TWYVRowsetRow& Row, TWYVRowValues& RowValues, bool CopyRow, int32_t IndexNumber) {
  return Base().FindIndexRow(Row, RowValues, CopyRow, IndexNumber);
}
bool TWYVViewManager::ReadFirstIndexRow(int32_t IndexNumber, TWYVRowsetRow& Row) {
  return Base().ReadFirstIndexRow(IndexNumber, Row);
}
bool TWYVViewManager::ReadNextIndexRow(int32_t IndexNumber, TWYVRowsetRow& Row) {
  return Base().ReadNextIndexRow(IndexNumber, Row);
}
void TWYVViewManager::FillKeyValues(TWYVRowValues& RowValues, int32_t IndexNumber, bool WithRowID) {
  Base().FillKeyValues(RowValues, IndexNumber, WithRowID);
}
void TWYVViewManager::ReadBlobStream(int32_t RowVersion, int32_t BlockNumber, TWYVMemoryStream& Stream,
                                     bool Decompress) {
  Base().ReadBlobStream(RowVersion, BlockNumber, Stream, Decompress);
}
void TWYVViewManager::WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, int32_t& CompressedSize,
                                      int32_t BlobCompression, TWYVMemoryStream& BlobStream) {
  Base().WriteBlobStream(RowVersion, BlockNumber, CompressedSize, BlobCompression, BlobStream);
}
void TWYVViewManager::ReadPublishedUpdatesStream(int32_t& BlockNumber, TWYVMemoryStream& Stream, bool Decompress) {
  Base().ReadPublishedUpdatesStream(BlockNumber, Stream, Decompress);
}
void TWYVViewManager::WritePublishedUpdatesStream(TWYVMemoryStream& Stream, int32_t PublishedUpdatesCompression) {
  Base().WritePublishedUpdatesStream(Stream, PublishedUpdatesCompression);
}
// The inherited Insert gets here after the view's own read-only and privilege checks and its
// BEFORE triggers. Calling Insert on the base manager instead would start a second round of checks
// and triggers, this time the table's. The row number, version and update counter are the caller's
// own variables, passed down by reference.
void TWYVViewManager::DoInsert(TWYVRowValues& NewRowValues, int32_t& NewRowNumber, int32_t& NewRowVersion,
                               int32_t& NewRowUpdateCounter, bool KeepRowID) {
  Base().DoInsert(NewRowValues, NewRowNumber, NewRowVersion, NewRowUpdateCounter, KeepRowID);
}
void TWYVViewManager::DoUpdate(TWYVRowValues& ExistingRowValues, int32_t ExistingRowNumber,
                               int32_t& ExistingRowUpdateCounter, int32_t ExistingRowVersion) {
  Base().DoUpdate(ExistingRowValues, ExistingRowNumber, ExistingRowUpdateCounter, ExistingRowVersion);
}
void TWYVViewManager::DoDelete(TWYVRowValues& ExistingRowValues, int32_t ExistingRowNumber,
                               int32_t& ExistingRowUpdateCounter, int32_t ExistingRowVersion) {
  Base().DoDelete(ExistingRowValues, ExistingRowNumber, ExistingRowUpdateCounter, ExistingRowVersion);
}

}  // namespace wyv
