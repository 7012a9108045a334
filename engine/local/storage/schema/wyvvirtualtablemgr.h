// The common manager of a table or a view: the public row operations
// Insert, Update and Delete and the trigger machinery around them. Each
// operation checks that the object is writable (403) and that the user
// holds the privilege (503), fires the BEFORE triggers, writes (DoInsert,
// DoUpdate, DoDelete: the subclass's), fires the AFTER triggers, and on an
// engine failure fires the ERROR triggers, which may ask to retry or to
// abandon the operation. Triggers run as the configuration's System user;
// the session's own user is back on every way out.
//
// A retry never repeats a write that completed: when the write succeeded
// and an AFTER trigger then failed, a retry runs the AFTER triggers again
// only. A retry after a failed write runs the whole operation again, the
// BEFORE triggers included.
//
// The writes, row locks, rows and files are abstract slots that the table
// manager and the view manager fill.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/foundation/threads/wyvthreadstack.h"
#include "engine/local/storage/schema/wyvschemaobjectmgr.h"
#include "engine/local/storage/table/wyvtriggerstate.h"

namespace wyv {

class EWYVException;
class TWYVColumns;
class TWYVIndexes;
class TWYVMemoryStream;
class TWYVReferencedTriggers;
class TWYVRowValues;
class TWYVTrigger;
class TWYVVirtualTable;

// Trigger list kinds: the BEFORE, AFTER and ERROR lists of each.
inline constexpr int32_t WYV_TRIGGER_KIND_INSERT = 0;
inline constexpr int32_t WYV_TRIGGER_KIND_UPDATE = 1;
inline constexpr int32_t WYV_TRIGGER_KIND_DELETE = 2;
inline constexpr int32_t WYV_TRIGGER_KIND_LOAD = 3;
// The event-log function code of a failure inside a trigger.
inline constexpr int32_t WYV_FC_EXECUTE_TRIGGER = 153;

class TWYVVirtualTableManager : public TWYVSchemaObjectManager {
 public:
  // VirtualTableToManage is not owned.
  TWYVVirtualTableManager(TWYVLocalDatabaseServices* OwnerDatabaseManager, TWYVVirtualTable* VirtualTableToManage);
  ~TWYVVirtualTableManager() override;

  TWYVVirtualTable* VirtualTable() const noexcept { return FVirtualTable; }
  // The current trigger state (null outside an update or delete of a table
  // with triggers) and how many enclosing ones are saved.
  TWYVTriggerState* TriggerState() const noexcept { return FTriggerState.get(); }
  int32_t SavedTriggerStates() const noexcept { return FTriggerStates ? FTriggerStates->Count() : 0; }

  // --- Row operations ------------------------------------------------------------
  // Whether the row was written. NewRowNumber, NewRowVersion and
  // NewRowUpdateCounter take the written row's identity.
  bool Insert(TWYVRowValues& NewRowValues, int32_t& NewRowNumber, int32_t& NewRowVersion,
              int32_t& NewRowUpdateCounter, bool KeepRowID);
  // Not Modified: false at once, no lock, no trigger. ExistingRowOwner is
  // the cursor or manager that owns the row's lock.
  bool Update(void* ExistingRowOwner, TWYVRowValues& ExistingRowValues, int32_t& ExistingRowUpdateCounter,
              int32_t ExistingRowVersion, int32_t ExistingRowNumber);
  bool Delete(void* ExistingRowOwner, TWYVRowValues& ExistingRowValues, int32_t& ExistingRowUpdateCounter,
              int32_t ExistingRowVersion, int32_t ExistingRowNumber);

  // 403 with OperationText when the table is read-only and not a system object.
  void CheckReadOnly(std::u16string_view OperationText);

  // --- Triggers ------------------------------------------------------------------
  // A table with triggers that is not a maintenance copy prepares (resets)
  // the condition and the body of every trigger through the evaluator.
  virtual void InitializeTriggers();
  virtual void ResetTriggers();
  // Fires one trigger: a disabled one, an UPDATE OF trigger whose columns
  // did not change (BEFORE, INSTEAD OF: Modified; AFTER: LastModified; and
  // a value that differs from the old one under the column's collation) and
  // an ERROR trigger with columns on an update do not run. A failure is
  // logged with function code 153 and raised again. Answers whether the
  // body ran (the WHEN condition held).
  bool FireTrigger(TWYVTrigger& Trigger, int32_t Operation, bool& Aborted, bool& Retry,
                   const EWYVException* Exception, TWYVRowValues* NewRowValues, TWYVRowValues* OldRowValues);
  // The BEFORE or AFTER list of Kind in order, as the System user, until one
  // aborts. For Kind LOAD, Operation is the loaded change's.
  void FireBeforeTriggers(TWYVRowValues* OldRowValues, TWYVRowValues* NewRowValues, bool& Aborted,
                          int32_t Operation, int32_t Kind);
  void FireAfterTriggers(TWYVRowValues* OldRowValues, TWYVRowValues* NewRowValues, bool& Aborted,
                         int32_t Operation, int32_t Kind);
  // The ERROR list of Kind in order, as the System user, until one retries
  // or aborts. True when at least one trigger ran.
  bool FireErrorTriggers(const EWYVException& Exception, TWYVRowValues* OldRowValues, bool& Aborted, bool& Retry,
                         int32_t Operation, int32_t Kind, TWYVRowValues* NewRowValues);

  // --- Row errors (1005 .. 1010) and 403 -----------------------------------------
  [[noreturn]] virtual void RaiseRowLockError();
  [[noreturn]] virtual void RaiseRowUnlockError();
  [[noreturn]] virtual void RaiseRowDeletedError();
  [[noreturn]] virtual void RaiseRowModifiedError();
  [[noreturn]] virtual void RaiseRowNotVisibleError();
  [[noreturn]] virtual void RaiseReadOnlyError(std::u16string_view Text);

  // --- Slots of the table and view managers ----------------------------------------
  virtual int64_t GetRowCount() = 0;
  virtual int64_t GetPhysicalRowCount() = 0;
  virtual int32_t GetRowSize() = 0;
  virtual int64_t GetUpdateCounter() = 0;
  virtual int32_t GetBatchSize() = 0;
  virtual bool GetEncrypted() = 0;
  virtual TWYVColumns* GetColumns() = 0;
  virtual TWYVIndexes* GetIndexes() = 0;
  // Whether changes from an update file are being applied, as the
  // triggers' context tells them: the table manager answers its own flag,
  // any other manager its context's.
  virtual bool GetLoadingUpdates();
  // Values that the caller did not set take their defaults (nothing here).
  virtual void ApplyDefaultValues(TWYVRowValues& /*NewRowValues*/) {}
  // The writes themselves; they fire no trigger.
  virtual void DoInsert(TWYVRowValues& NewRowValues, int32_t& NewRowNumber, int32_t& NewRowVersion,
                        int32_t& NewRowUpdateCounter, bool KeepRowID) = 0;
  virtual void DoUpdate(TWYVRowValues& ExistingRowValues, int32_t ExistingRowNumber,
                        int32_t& ExistingRowUpdateCounter, int32_t ExistingRowVersion) = 0;
  // Update's whole work for a row a group of updates can take (the table
  // manager's UPDATE groups): true with Updated set when it took the row,
  // false (nothing done) for Update's own path.
  virtual bool UpdateInGroup(TWYVRowValues& /*ExistingRowValues*/, int32_t& /*ExistingRowUpdateCounter*/,
                             int32_t /*ExistingRowVersion*/, int32_t /*ExistingRowNumber*/, bool& /*Updated*/) {
    return false;
  }
  virtual void DoDelete(TWYVRowValues& ExistingRowValues, int32_t ExistingRowNumber,
                        int32_t& ExistingRowUpdateCounter, int32_t ExistingRowVersion) = 0;
  // Delete's lock of its row taken the table manager's cheaper way (a
  // walked row kept locked for the transaction): true when it was, and the
  // row checked, with no lock to release; false (nothing done) for
  // LockAndRefresh.
  virtual bool KeepDeletedRowLocked(int32_t /*RowNumber*/, int32_t& /*RowUpdateCounter*/, int32_t /*RowVersion*/) {
    return false;
  }
  // Row locks: true when a new lock was taken. Refresh raises the row's
  // deleted or modified error.
  virtual bool LockAndRefresh(void* RowOwner, int32_t RowNumber, bool KeepForTransaction, bool DetectChanges,
                              bool IgnoreChanges, int32_t& RowUpdateCounter, int32_t RowVersion) = 0;
  virtual void Refresh(int32_t RowNumber, int32_t RowVersion, bool DetectChanges, bool IgnoreChanges,
                       int32_t& RowUpdateCounter) = 0;
  virtual void Unlock(int32_t RowNumber) = 0;
  virtual void UnlockAll() = 0;
  // True when the table changed since the caller last read it.
  virtual bool CheckForChanges(bool ManualRefresh) = 0;
  // The check before a cursor's positioning: as CheckForChanges(false),
  // except that a table may skip ltRead while nothing changed; a read from
  // a file that follows then takes ltRead and checks again (a change shows
  // as FoundChanges). EndCursorRead, at the operation's end, closes that
  // state (ltRead, when taken, is released by the caller as before).
  virtual bool CheckForChangesBeforeRead() { return CheckForChanges(false); }
  virtual void EndCursorRead() {}
  // A query's look at a source table between its runs, with nothing read
  // after it: CheckForChanges(ManualRefresh) then UnlockObject(ltRead). A
  // table may answer without ltRead while nothing changed (as
  // CheckForChangesBeforeRead does).
  virtual bool CheckSourceForChanges(bool ManualRefresh) {
    const bool changed = CheckForChanges(ManualRefresh);
    UnlockObject(ltRead);
    return changed;
  }
  virtual void BeginBatchUpdate() = 0;
  virtual void FlushBatchUpdate() = 0;
  virtual void EndBatchUpdate() = 0;
  virtual void AbortBatchUpdate() = 0;
  virtual void Flush() = 0;
  // Rows: a private row buffer of the table, a cached row (without
  // read-ahead when ReadAhead is false) and its release.
  virtual std::unique_ptr<TWYVMemoryStream> CreateNewRow() = 0;
  virtual TWYVMemoryStream* GetRow(int32_t RowNumber, bool ReadAhead) = 0;
  virtual void PutRow(TWYVMemoryStream* Row) = 0;
  // Row values over the table's columns in the session's character set,
  // not yet bound to a row.
  virtual std::unique_ptr<TWYVRowValues> CreateRowValues() = 0;
  // Whether the table holds no rows (true here).
  virtual bool Empty() { return true; }
  // Whether rows 1..PhysicalRowCount are every row of the table, live, in
  // the order index IndexNumber orders them (false here; see the table
  // manager's MarkRowsInIndexOrder).
  virtual bool RowsInIndexOrder(int32_t IndexNumber) {
    (void)IndexNumber;
    return false;
  }

 protected:
  // The stack of saved trigger states lives while the table is open.
  void CreateTriggerStates();
  void FreeTriggerStates();
  // Only for a table with triggers: the current state is saved and a new
  // one made for the row / the current state freed and the saved one back.
  void PushTriggerState(int32_t ExistingRowNumber);
  void PopTriggerState();

 public:
  // The table has triggers (of any kind and time).
  bool HasTriggers() const;

 private:
  // Runs Body as the System user: the current user pushed, System set, the
  // pushed user restored on every way out.
  template <typename F>
  void AsSystemUser(F&& Body);
  void FireTriggerList(TWYVReferencedTriggers* List, TWYVRowValues* OldRowValues, TWYVRowValues* NewRowValues,
                       bool& Aborted, int32_t Operation);
  // Whether an UPDATE OF trigger applies to an update.
  bool TriggerColumnsChanged(TWYVTrigger& Trigger, TWYVRowValues* NewRowValues, TWYVRowValues* OldRowValues);
  TWYVReferencedTriggers* TriggerList(int32_t ActionTime, int32_t Kind);
  bool ListHasTriggers(int32_t ActionTime, int32_t Kind);
  // The BEFORE - write - AFTER loop with the ERROR triggers' retry and abort.
  template <typename W>
  bool RunOperation(int32_t Operation, int32_t Kind, TWYVRowValues* OldRowValues, TWYVRowValues* NewRowValues,
                    W&& Write);
  // UPDATE / DELETE of an existing row: the trigger state pushed for the
  // row, RunOperation run, then on every way out the state popped and, when
  // Locked, the row unlocked (an unlock failure swallowed).
  template <typename W>
  bool RunRowChange(bool Locked, int32_t RowNumber, int32_t Operation, int32_t Kind, TWYVRowValues* NewRowValues,
                    W&& Write);

  TWYVVirtualTable* FVirtualTable;
  std::unique_ptr<TWYVTriggerState> FTriggerState;
  std::unique_ptr<TWYVObjectStack<TWYVTriggerState>> FTriggerStates;
};

}  // namespace wyv
