// The per-session manager of one view of an open database. Its rows are
// those of the view's defining query, produced live on the table under the
// view by a view query manager (wyvviewquerymgr.h) that the session's
// factory makes. Everything that touches rows, locks, files or indexes is
// passed on to the manager of the base table under the view (through
// stacked views down to a table), so a change through a view fires the
// view's own triggers (Insert, Update, Delete of the virtual-table manager)
// and then meets the base table's checks, keys, update log and locks
// (DoInsert, DoUpdate, DoDelete of the table manager), never the base
// table's triggers.
//
// Opening compiles the view and makes its query manager as the
// configuration's System user; the base table's manager is known only
// between InitializeObject and FinalizeObject. A view closes when its use
// count reaches 0.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/local/storage/schema/wyvvirtualtablemgr.h"

namespace wyv {

class TWYVBlobManager;
class TWYVCursor;
class TWYVIndexManager;
class TWYVPublishedUpdatesManager;
class TWYVRowsetManager;
class TWYVRowsetRow;
class TWYVTableManager;
class TWYVView;
class TWYVViewQuery;

class TWYVViewManager : public TWYVVirtualTableManager {
 public:
  // SchemaObjectToManage is the view (not owned).
  TWYVViewManager(TWYVLocalDatabaseServices* OwnerDatabaseManager, TWYVView* SchemaObjectToManage);
  ~TWYVViewManager() override;

  TWYVView& View() const noexcept { return *FView; }
  // The query manager (while open) and the base table's manager (while
  // initialized; null otherwise).
  TWYVViewQuery* QueryManager() const noexcept { return FQueryManager.get(); }
  TWYVTableManager* BaseTableManager() const noexcept { return FBaseTableManager; }

  // As System user: a cursor on the view's result with a new filter layer
  // (see TWYVViewQuery::OpenCursor); it takes over one open of this manager.
  std::unique_ptr<TWYVCursor> OpenCursor(std::u16string_view CursorName, bool ReadOnly, bool Indexed);

  // --- Forwarded to the base table's manager (EWYVGeneralException while
  // the view is not initialized) -----------------------------------------------
  TWYVRowsetManager* GetRowsetManager();
  TWYVIndexManager* GetIndexManager();
  TWYVBlobManager* GetBlobManager();
  TWYVPublishedUpdatesManager* GetPublishedUpdatesManager();
  int64_t GetRowCount() override;
  int64_t GetPhysicalRowCount() override;
  int32_t GetRowSize() override;
  int64_t GetUpdateCounter() override;
  // The base rows file's maximum buffer count.
  int32_t GetBatchSize() override;
  bool GetEncrypted() override;
  // The base manager's table's columns and indexes.
  TWYVColumns* GetColumns() override;
  TWYVIndexes* GetIndexes() override;
  bool CheckForChanges(bool ManualRefresh) override;
  bool CheckForChangesBeforeRead() override;
  void EndCursorRead() override;
  void BeginBatchUpdate() override;
  void FlushBatchUpdate() override;
  void EndBatchUpdate() override;
  void AbortBatchUpdate() override;
  void Flush() override;
  bool LockAndRefresh(void* RowOwner, int32_t RowNumber, bool KeepForTransaction, bool DetectChanges,
                      bool IgnoreChanges, int32_t& RowUpdateCounter, int32_t RowVersion) override;
  void Refresh(int32_t RowNumber, int32_t RowVersion, bool DetectChanges, bool IgnoreChanges,
               int32_t& RowUpdateCounter) override;
  void CheckLockVisibility(int32_t LockedRowNumber, int32_t RowNumber);
  void Unlock(int32_t RowNumber) override;
  void UnlockAll() override;
  std::unique_ptr<TWYVMemoryStream> CreateNewRow() override;
  TWYVMemoryStream* GetRow(int32_t RowNumber, bool ReadAhead) override;
  void PutRow(TWYVMemoryStream* Row) override;
  std::unique_ptr<TWYVRowValues> CreateRowValues() override;
  bool Empty() override;
  // Index operations.
  bool FindIndexRow(TWYVRowsetRow& Row, TWYVRowValues& RowValues, bool CopyRow, int32_t IndexNumber);
  bool ReadFirstIndexRow(int32_t IndexNumber, TWYVRowsetRow& Row);
  bool ReadNextIndexRow(int32_t IndexNumber, TWYVRowsetRow& Row);
  void FillKeyValues(TWYVRowValues& RowValues, int32_t IndexNumber, bool WithRowID);
  // Stream operations.
  void ReadBlobStream(int32_t RowVersion, int32_t BlockNumber, TWYVMemoryStream& Stream, bool Decompress);
  void WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, int32_t& CompressedSize, int32_t BlobCompression,
                       TWYVMemoryStream& BlobStream);
  void ReadPublishedUpdatesStream(int32_t& BlockNumber, TWYVMemoryStream& Stream, bool Decompress);
  void WritePublishedUpdatesStream(TWYVMemoryStream& Stream, int32_t PublishedUpdatesCompression);
  // The writes: the base table's, without its triggers.
  void DoInsert(TWYVRowValues& NewRowValues, int32_t& NewRowNumber, int32_t& NewRowVersion,
                int32_t& NewRowUpdateCounter, bool KeepRowID) override;
  void DoUpdate(TWYVRowValues& ExistingRowValues, int32_t ExistingRowNumber, int32_t& ExistingRowUpdateCounter,
                int32_t ExistingRowVersion) override;
  void DoDelete(TWYVRowValues& ExistingRowValues, int32_t ExistingRowNumber, int32_t& ExistingRowUpdateCounter,
                int32_t ExistingRowVersion) override;

 protected:
  // As System user: the view compiled, its query manager made and asked
  // for a live (and, WITH CHECK OPTION, constrained) result.
  void OpenObject() override;
  // As System user: the result prepared, the base table's manager found
  // (through stacked views), the view's triggers prepared.
  void InitializeObject() override;
  // The view's triggers reset, its definition's tokens reset (not for a
  // temporary view, whose tokens belong to the query that made it), the
  // base manager forgotten, the result closed.
  void FinalizeObject() override;
  // The query manager freed and the view's compiled form released.
  void CloseObject() override;
  // The base manager under the result: the result's manager, and while that
  // is a view manager, the one under it, down to a table manager.
  virtual void FindBaseTableManager();

 private:
  TWYVTableManager& Base();
  // Runs Body as the System user (the current user pushed and restored).
  template <typename F>
  void AsSystem(F&& Body);

  TWYVView* FView;
  std::unique_ptr<TWYVViewQuery> FQueryManager;
  TWYVTableManager* FBaseTableManager = nullptr;
};

}  // namespace wyv
