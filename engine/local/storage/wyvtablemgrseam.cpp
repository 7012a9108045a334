// The few steps of the transaction layer that the row changes call, in
// their plainest form: the writing state and the write of every file, and
// one attempt at a row lock. The transaction layer (journalled writes,
// lock retries and waits, the three lock lists) replaces this file.
#include "engine/catalog/wyvbasetable.h"
#include "engine/local/storage/wyvblobfile.h"
#include "engine/local/storage/wyvindexmgr.h"
#include "engine/local/storage/wyvpublishedfile.h"
#include "engine/local/storage/wyvrowlocks.h"
#include "engine/local/storage/wyvrowsfile.h"
#include "engine/local/storage/wyvtablemgr.h"

namespace wyv {

namespace {

// Applies write steps to those of the table's files that exist, and moves row locks between two
// lists. Outside a transaction StartWriting and Write act on the files at once; inside one, Write
// only raises their update counters. FRowLocks holds the locks in use and FTransactionRowLocks
// those given back but kept, so a row can pass between the lists while its lock in the file stays.
template <typename F>
void EachFile(TWYVTableManager& M, F&& Step) {
  if (M.RowsetManager()) Step(static_cast<TWYVTableFileManager&>(*M.RowsetManager()));
  if (M.IndexManager()) Step(static_cast<TWYVTableFileManager&>(*M.IndexManager()));
  if (M.BlobManager() && M.HasBlobFile()) Step(static_cast<TWYVTableFileManager&>(*M.BlobManager()));
  if (M.PublishedUpdatesManager() && M.HasPublishedFile())
    Step(static_cast<TWYVTableFileManager&>(*M.PublishedUpdatesManager()));
}

}  // namespace

bool TWYVTableManager::InTransaction() { return FTable->ObjectState().Contains(osInTransaction); }

void TWYVTableManager::StartWriting() {
  if (InTransaction()) return;
  EachFile(*this, [](TWYVTableFileManager& m) { m.StartWriting(); });
}

void TWYVTableManager::Write(bool FlushAfterWrite) {
  try {
    if (InTransaction())
      EachFile(*this, [](TWYVTableFileManager& m) { m.IncUpdateCounter(); });
    else
      WriteFiles(FlushAfterWrite);
  } catch (...) {
    EachFile(*this, [](TWYVTableFileManager& m) {
      // A failing discard is swallowed so that the remaining files still get theirs and the throw
      // below passes on the original error.
      try {
        m.DiscardChanges();
      } catch (...) {
      }
    });
    throw;
  }
}

bool TWYVTableManager::TryLockRow(void* LockOwner, int32_t RowNumber, bool KeepForTransaction) {
  if (ExclusiveLocked()) return true;
  // The row was never unlocked in the file when its lock was put here, so the lock object changes
  // list and owner without a second LockRow.
  if (InTransaction() && FTransactionRowLocks->Find(RowNumber)) {
    TWYVRowLock* lock = nullptr;
    FTransactionRowLocks->Find(RowNumber, lock);
    FTransactionRowLocks->Delete(RowNumber);
    lock->SetOwner(LockOwner);
    // The flag is only raised: a lock already kept stays kept when this call does not ask for it.
    if (KeepForTransaction) lock->SetKeepTransaction(true);
    FRowLocks->AddRowLock(RowNumber, lock);
    return true;
  }
  if (!FRowsetManager->LockRow(RowNumber)) return false;
  FRowLocks->Add(LockOwner, RowNumber, KeepForTransaction);
  return true;
}

bool TWYVTableManager::ReleaseRowLock(int32_t RowNumber) {
  if (ExclusiveLocked()) return true;
  TWYVRowLock* lock = nullptr;
  if (!FRowLocks->Find(RowNumber, lock)) return false;
  if (InTransaction() && lock->KeepTransaction()) {
    FRowLocks->Delete(RowNumber);
    FTransactionRowLocks->AddRowLock(RowNumber, lock);
    return true;
  }
  const bool unlocked = FRowsetManager->UnlockRow(RowNumber);
  FRowLocks->Remove(RowNumber);
  return unlocked;
}

void TWYVTableManager::KeepInsertedRowLocked(int32_t RowNumber) {
  if (FTransactionRowLocks->Find(RowNumber)) return;
  // Locking and releasing at once parks the lock: within a transaction the release moves it to
  // FTransactionRowLocks with the row still locked. Under an exclusive lock both calls return true
  // and record nothing.
  if (TryLockRow(this, RowNumber, true)) ReleaseRowLock(RowNumber);
}

}  // namespace wyv
