// TWYVTableManager: writes, transactions, batch updates and row locks.
//
// Every write of held-back buffers goes through the session's redo journal
// (WriteFilesJournalled): the buffers and headers of every file of every
// table the write puts are logged with a commit mark first, then the table
// files are written. A failure before the mark leaves the files and the
// managers as they were (the caller discards or rolls back); a failure
// after it leaves the write committed, the files flagged and the journal
// pending, replayed before this session's next read or lock of the table
// (ReplayPendingJournal) or by whoever opens the database next.
//
// Row locks: FRowLocks holds the rows locked now (owner, keep flag);
// inside a transaction a released lock with the keep flag moves to
// FTransactionRowLocks and stays locked until commit or rollback; a table
// locked exclusively takes no row locks at all. A transaction that holds
// many row locks escalates (EscalateRowLocks below).
#include <algorithm>
#include <chrono>
#include <climits>
#include <exception>
#include <iterator>
#include <thread>
#include <vector>

#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/local/storage/rows/wyvblobfile.h"
#include "engine/local/storage/index/wyvindexmgr.h"
#include "engine/local/storage/services/wyvlocaldbservices.h"
#include "engine/local/storage/services/wyvlocalsessionservices.h"
#include "engine/local/storage/rows/wyvpublishedfile.h"
#include "engine/local/storage/rows/wyvrowsfile.h"
#include "engine/local/storage/journal/wyvredojournal.h"
#include "engine/local/storage/table/wyvrowlocks.h"
#include "engine/local/storage/rows/wyvrowsetnav.h"
#include "engine/local/storage/table/wyvtablemgr.h"

namespace wyv {

namespace {

// ltWrite around one write, released on every way out.
class TWriteLock {
 public:
  explicit TWriteLock(TWYVSchemaObjectManager& Manager) : FManager(Manager), FTaken(Manager.LockObject(ltWrite)) {}
  ~TWriteLock() {
    if (!FTaken) return;
    try {
      FManager.UnlockObject(ltWrite);
    } catch (...) {
      // The write's own failure is the one reported.
    }
  }
  TWriteLock(const TWriteLock&) = delete;
  TWriteLock& operator=(const TWriteLock&) = delete;

 private:
  TWYVSchemaObjectManager& FManager;
  bool FTaken;
};

// Step on each file the table has, in the order rows, index, BLOB, published.
template <typename F>
void EachFile(TWYVTableManager& M, F&& Step) {
  if (M.RowsetManager() != nullptr) Step(static_cast<TWYVTableFileManager&>(*M.RowsetManager()));
  if (M.IndexManager() != nullptr) Step(static_cast<TWYVTableFileManager&>(*M.IndexManager()));
  if (M.BlobManager() != nullptr && M.HasBlobFile()) Step(static_cast<TWYVTableFileManager&>(*M.BlobManager()));
  if (M.PublishedUpdatesManager() != nullptr && M.HasPublishedFile())
    Step(static_cast<TWYVTableFileManager&>(*M.PublishedUpdatesManager()));
}

// Runs Step for each file, goes on after a failure, raises the first one.
template <typename Files, typename F>
void EachFileThenRaise(const Files& List, F&& Step) {
  std::exception_ptr first;
  for (TWYVTableFileManager* m : List) {
    try {
      Step(*m);
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

}  // namespace

// --- Files of the table ----------------------------------------------------------------------

void TWYVTableManager::CollectWriteFiles(std::vector<TWYVTableFileManager*>& Files) {
  EachFile(*this, [&](TWYVTableFileManager& m) {
    if (m.FileStream() == nullptr) return;
    // The table is now written as a whole: its headers may clear the flag.
    m.ReleaseWritingHold();
    Files.push_back(&m);
  });
}

TWYVSpillFile* TWYVTableManager::SpillFile() {
  TWYVLocalDatabaseServices* database = DatabaseManager();
  return database != nullptr ? database->GetDatabaseSpillFile() : nullptr;
}

TWYVTableFileManager* TWYVTableManager::CacheLender(TWYVTableFileManager& File) {
  if (FRowsetManager == nullptr || &File != FRowsetManager.get()) return nullptr;
  return FIndexManager.get();
}

TWYVTableFileManager* TWYVTableManager::CacheBorrower(TWYVTableFileManager& File) {
  if (FIndexManager == nullptr || &File != FIndexManager.get()) return nullptr;
  return FRowsetManager.get();
}

TWYVRedoJournal* TWYVTableManager::Journal() {
  TWYVLocalDatabaseServices* database = DatabaseManager();
  return database != nullptr ? database->GetDatabaseJournal() : nullptr;
}

void TWYVTableManager::ReplayPendingJournal() {
  TWYVRedoJournal* journal = Journal();
  if (journal == nullptr || !journal->Pending()) return;
  journal->ReplayPending();
}

void TWYVTableManager::WriteFilesJournalled(TWYVRedoJournal* Journal, const std::vector<TWYVTableFileManager*>& Files,
                                            bool Flush) {
  try {
    if (Journal != nullptr) {
      Journal->Write(Files, Flush);
    } else {
      for (TWYVTableFileManager* m : Files) m->WriteHeader(Flush);
    }
  } catch (...) {
    // Files that were held before the write stay held: nothing was written
    // as a whole.
    if (Journal == nullptr || !Journal->Pending())
      for (TWYVTableFileManager* m : Files)
        if (m->Modified() && m->WriteBehavior() == wbWhenFull) m->KeepWritingHeld();
    throw;
  }
}

void TWYVTableManager::BeforeCacheFullWrite(TWYVTableFileManager& /*File*/) {
  EachFile(*this, [](TWYVTableFileManager& m) { m.HoldWriting(); });
}

// --- Writes and transactions -----------------------------------------------------------------

bool TWYVTableManager::InTransaction() { return FTable->ObjectState().Contains(osInTransaction); }

bool TWYVTableManager::InBatchUpdate() { return FTable->ObjectState().Contains(osInBatchUpdate); }

bool TWYVTableManager::TakesPartInCommit() { return Opened() && InTransaction() && !InBatchUpdate(); }

void TWYVTableManager::StartWriting() {
  ReplayPendingJournal();
  if (InTransaction()) return;
  EachFile(*this, [](TWYVTableFileManager& m) { m.StartWriting(); });
}

void TWYVTableManager::Write(bool FlushAfterWrite) {
  if (InTransaction()) {
    EachFile(*this, [](TWYVTableFileManager& m) { m.IncUpdateCounter(); });
    return;
  }
  try {
    WriteFiles(FlushAfterWrite);
  } catch (...) {
    TWYVRedoJournal* journal = Journal();
    if (journal == nullptr || !journal->Pending()) {
      // Nothing reached the table files: the change is dropped from the
      // cache. (A discard that fails leaves its file refusing writes.)
      EachFile(*this, [](TWYVTableFileManager& m) {
        try {
          m.DiscardChanges();
        } catch (...) {
          m.MarkInterrupted();
        }
      });
    }
    throw;
  }
}

void TWYVTableManager::StartTransaction(bool RequireOpen) {
  CloseUpdateGroup();
  ForgetCheckedRow();
  if (RequireOpen && !Opened()) return;
  if (!InTransaction() || InBatchUpdate()) return;
  // Joined already (opened inside the transaction).
  if (FRowsetManager == nullptr || FRowsetManager->WriteBehavior() == wbNever) return;
  ReplayPendingJournal();
  SaveKeepOpen();
  try {
    // What an exclusive table's cache held back goes first, as one write.
    bool heldBack = false;
    EachFile(*this, [&](TWYVTableFileManager& m) {
      heldBack = heldBack || (m.WriteBehavior() == wbWhenFull && (m.WritePending() || m.WritingHeld()));
    });
    if (heldBack) WriteFiles(false);
    EachFile(*this, [](TWYVTableFileManager& m) { m.StartTransaction(); });
  } catch (...) {
    EachFile(*this, [](TWYVTableFileManager& m) {
      try {
        m.Rollback();
      } catch (...) {
        // The start's own failure is the one reported.
      }
    });
    RestoreKeepOpen();
    throw;
  }
  SetKeepOpen(true);
}

void TWYVTableManager::FinishCommit(bool FlushAfterCommit, bool Written) {
  std::vector<TWYVTableFileManager*> files;
  EachFile(*this, [&](TWYVTableFileManager& m) { files.push_back(&m); });
  std::exception_ptr failure;
  try {
    if (Written)
      EachFileThenRaise(files, [&](TWYVTableFileManager& m) { m.Commit(FlushAfterCommit, true); });
    else
      for (TWYVTableFileManager* m : files) m->EndTransactionUnwritten();
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    UnlockAll(nullptr);
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  RestoreKeepOpen();
  if (failure) std::rethrow_exception(failure);
}

void TWYVTableManager::Commit(bool FlushAfterCommit) {
  CloseUpdateGroup();
  ForgetCheckedRow();
  if (!TakesPartInCommit()) return;
  std::vector<TWYVTableFileManager*> files;
  CollectWriteFiles(files);
  TWYVRedoJournal* journal = Journal();
  try {
    WriteFilesJournalled(journal, files, FlushAfterCommit);
  } catch (...) {
    // After the commit mark the transaction counts as committed.
    if (journal != nullptr && journal->Pending()) {
      try {
        FinishCommit(FlushAfterCommit, false);
      } catch (...) {
        // The write's own failure is the one reported.
      }
    }
    throw;
  }
  FinishCommit(FlushAfterCommit, true);
}

void TWYVTableManager::Rollback() {
  FCommitRefused = false;
  CloseUpdateGroup();
  ForgetCheckedRow();
  FRowsOrderIndex = -1;
  if (!TakesPartInCommit()) return;
  std::vector<TWYVTableFileManager*> files;
  EachFile(*this, [&](TWYVTableFileManager& m) { files.push_back(&m); });
  std::exception_ptr failure;
  try {
    EachFileThenRaise(files, [](TWYVTableFileManager& m) { m.Rollback(); });
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    UnlockAll(nullptr);
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  RestoreKeepOpen();
  if (failure) std::rethrow_exception(failure);
}

// --- Batch updates ---------------------------------------------------------------------------

void TWYVTableManager::BeginBatchUpdate() {
  ForgetCheckedRow();
  if (InTransaction()) return;
  ReplayPendingJournal();
  SaveKeepOpen();
  try {
    LockObject(ltTransaction);
  } catch (...) {
    RestoreKeepOpen();
    throw;
  }
  FTable->StartBatchUpdate();
  FTable->StartTransaction();
  try {
    bool heldBack = false;
    EachFile(*this, [&](TWYVTableFileManager& m) {
      heldBack = heldBack || (m.WriteBehavior() == wbWhenFull && (m.WritePending() || m.WritingHeld()));
    });
    if (heldBack) {
      TWriteLock write(*this);
      WriteFiles(false);
    }
    EachFile(*this, [](TWYVTableFileManager& m) { m.StartTransaction(); });
  } catch (...) {
    EachFile(*this, [](TWYVTableFileManager& m) {
      try {
        m.Rollback();
      } catch (...) {
        // The start's own failure is the one reported.
      }
    });
    RestoreKeepOpen();
    FTable->EndTransaction();
    FTable->EndBatchUpdate();
    try {
      UnlockObject(ltTransaction);
    } catch (...) {
    }
    throw;
  }
  SetKeepOpen(true);
}

void TWYVTableManager::FlushBatchUpdate() {
  CloseUpdateGroup();
  ForgetCheckedRow();
  if (!InBatchUpdate()) return;
  TWYVLocalSessionServices* session = DatabaseManager()->GetDatabaseSession();
  const bool flush = session == nullptr || session->SessionFlushWrites();
  {
    TWriteLock write(*this);
    WriteFiles(flush);
    // The batch goes on: the objects of the rows it appended stay as
    // spares for its next rows.
    EachFile(*this, [](TWYVTableFileManager& m) { m.TrimCache(false, /*KeepAppended=*/true); });
  }
  UnlockAll(nullptr);
}

void TWYVTableManager::EndBatchUpdate() {
  CloseUpdateGroup();
  ForgetCheckedRow();
  if (!InBatchUpdate()) return;
  TWYVLocalSessionServices* session = DatabaseManager()->GetDatabaseSession();
  const bool flush = session == nullptr || session->SessionFlushWrites();
  {
    TWriteLock write(*this);
    WriteFiles(flush);
    EachFile(*this, [&](TWYVTableFileManager& m) { m.Commit(flush, true); });
  }
  UnlockObject(ltTransaction);
  try {
    UnlockAll(nullptr);
  } catch (...) {
    RestoreKeepOpen();
    FTable->EndTransaction();
    FTable->EndBatchUpdate();
    throw;
  }
  RestoreKeepOpen();
  FTable->EndTransaction();
  FTable->EndBatchUpdate();
}

void TWYVTableManager::AbortBatchUpdate() {
  CloseUpdateGroup();
  ForgetCheckedRow();
  FRowsOrderIndex = -1;
  if (!InBatchUpdate()) return;
  std::vector<TWYVTableFileManager*> files;
  EachFile(*this, [&](TWYVTableFileManager& m) { files.push_back(&m); });
  std::exception_ptr failure;
  try {
    EachFileThenRaise(files, [](TWYVTableFileManager& m) { m.Rollback(); });
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    UnlockAll(nullptr);
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  RestoreKeepOpen();
  FTable->EndTransaction();
  FTable->EndBatchUpdate();
  try {
    UnlockObject(ltTransaction);
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
}

// --- Row locks -------------------------------------------------------------------------------

bool TWYVTableManager::LockRowOnce(int32_t RowNumber) { return FRowsetManager->LockRow(RowNumber); }

void TWYVTableManager::SleepRowLockWait(int32_t Milliseconds) {
  if (Milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(Milliseconds));
}


namespace {

// The session's row-lock settings (the defaults without a session).
struct TRowLockSettings {
  int32_t Retries = 15;
  int32_t Wait = 100;
};

TRowLockSettings RowLockSettingsOf(TWYVTableManager& M) {
  TWYVLocalSessionServices* session =
      M.DatabaseManager() != nullptr ? M.DatabaseManager()->GetDatabaseSession() : nullptr;
  if (session == nullptr) return {};
  return {session->SessionRowLockRetries(), session->SessionRowLockWait()};
}

}  // namespace

bool TWYVTableManager::LockRowWithRetries(int32_t RowNumber) {
  const TRowLockSettings settings = RowLockSettingsOf(*this);
  const int32_t attempts = std::max(1, settings.Retries);
  for (int32_t attempt = 1; attempt <= attempts; ++attempt) {
    if (LockRowOnce(RowNumber)) {
      ++FRegionRowLocks;
      return true;
    }
    // No wait after the last attempt: nothing follows it.
    if (settings.Retries > 0 && attempt < attempts) SleepRowLockWait(settings.Wait);
  }
  return false;
}

int32_t TWYVTableManager::RowLockTimeout() {
  const TRowLockSettings settings = RowLockSettingsOf(*this);
  const int64_t timeout = int64_t(std::max(0, settings.Retries)) * std::max(0, settings.Wait);
  return int32_t(std::min<int64_t>(timeout, INT32_MAX));
}

// A transaction holds the table's transaction lock from its start and
// locks rows as it changes them; an autocommit change used to hold its row
// (locked by the cursor when editing began, or by the change itself) while
// it waited for the transaction lock, so each waited for the other until a
// row-lock attempt gave up. Here the autocommit change lets its row go
// while it waits, and takes it again once the table is its own.
void TWYVTableManager::LockForRowChange(int32_t RowNumber, int32_t RowVersion) {
  TWYVRowLock* held = nullptr;
  const bool holdsRow = RowNumber > 0 && !ExclusiveLocked() && !InTransaction() &&
                        FTable->TransactionLockCount() == 0 && FRowLocks->Find(RowNumber, held) && held != nullptr &&
                        !RowInRanges(RowNumber);
  if (!holdsRow) {
    LockObject(ltTransaction);
    return;
  }
  try {
    LockObject(ltTransaction, 0);
    return;
  } catch (const EWYVException& e) {
    if (e.ErrorCode() != WYV_ERR_LOCK) throw;
  }
  // The row as it is now, to see afterwards whether someone changed it.
  int32_t counter = 0;
  const bool current = CheckRowState(RowNumber, RowVersion, false, true, counter) == 0;
  if (current) counter = FRowsetNavigator->Row().UpdateCounter();
  if (FRowsetManager->UnlockRow(RowNumber)) --FRegionRowLocks;
  std::exception_ptr waitFailure;
  bool locked = false;
  try {
    LockObject(ltTransaction, RowLockTimeout());
    locked = true;
  } catch (...) {
    waitFailure = std::current_exception();
  }
  auto release = [&] {
    if (!locked) return;
    try {
      UnlockObject(ltTransaction);
    } catch (...) {
      // The change's own failure is the one reported.
    }
  };
  if (!LockRowWithRetries(RowNumber)) {
    FRowLocks->Remove(RowNumber);
    release();
    if (waitFailure) std::rethrow_exception(waitFailure);
    RaiseRowLockError();
  }
  if (waitFailure) std::rethrow_exception(waitFailure);
  int32_t state = 0;
  try {
    // Under the transaction lock the change check reads nothing: the files
    // look for other sessions' writes as the change itself will.
    StartWriting();
    state = current ? CheckRowState(RowNumber, RowVersion, true, false, counter) : 1;
  } catch (...) {
    release();
    throw;
  }
  if (state == 0) return;
  release();
  if (state == 1) RaiseRowDeletedError();
  RaiseRowModifiedError();
}

bool TWYVTableManager::TryLockRow(void* LockOwner, int32_t RowNumber, bool KeepForTransaction) {
  if (ExclusiveLocked()) return true;
  // A row inside the escalated ranges is held already.
  const auto lockWithRetries = [this, RowNumber] { return RowInRanges(RowNumber) || LockRowWithRetries(RowNumber); };
  if (InTransaction() && FRowRanges.empty() && FRegionRowLocks >= FNextEscalation) EscalateRowLocks();
  if (InTransaction()) {
    TWYVRowLock* kept = nullptr;
    if (FTransactionRowLocks->Find(RowNumber, kept)) {
      if (kept == nullptr) {
        // An appended row's entry (no lock object, no region lock): a
        // cursor's lock may outlive the commit, when everyone sees the row,
        // so the region lock is taken here.
        if (!lockWithRetries()) return false;
        FRowLocks->Add(LockOwner, RowNumber, true);
        FTransactionRowLocks->Delete(RowNumber);
        return true;
      }
      kept->SetOwner(LockOwner);
      if (KeepForTransaction) kept->SetKeepTransaction(true);
      FRowLocks->AddRowLock(RowNumber, kept);
      FTransactionRowLocks->Delete(RowNumber);
      return true;
    }
  }
  if (!lockWithRetries()) return false;
  FRowLocks->Add(LockOwner, RowNumber, KeepForTransaction);
  return true;
}

bool TWYVTableManager::ReleaseRowLock(int32_t RowNumber) {
  ForgetCheckedRow();
  if (ExclusiveLocked()) return true;
  TWYVRowLock* lock = nullptr;
  if (!FRowLocks->Find(RowNumber, lock)) return false;
  return ReleaseFoundRowLock(RowNumber, lock);
}

bool TWYVTableManager::UnlockOwnedRow(void* LockOwner, int32_t RowNumber) {
  TWYVRowLock* lock = nullptr;
  if (!FRowLocks->Find(RowNumber, lock) || lock == nullptr || lock->Owner() != LockOwner) {
    ForgetKeptRowCheck(RowNumber);
    return false;
  }
  ForgetCheckedRow();
  if (ExclusiveLocked()) return true;
  if (!ReleaseFoundRowLock(RowNumber, lock)) RaiseRowUnlockError();
  return true;
}

bool TWYVTableManager::ReleaseFoundRowLock(int32_t RowNumber, TWYVRowLock* Lock) {
  if (InTransaction() && Lock != nullptr && Lock->KeepTransaction()) {
    if (RowInRanges(RowNumber)) {
      // The escalated ranges hold the row: its kept entry needs no lock
      // object (TryLockRow and the transaction's end treat it as they
      // treat the object's), and the object serves the next lock.
      FTransactionRowLocks->AddAppended(RowNumber);
      FRowLocks->Remove(RowNumber);
      return true;
    }
    FTransactionRowLocks->AddRowLock(RowNumber, Lock);
    FRowLocks->Delete(RowNumber);
    return true;
  }
  const bool inRanges = RowInRanges(RowNumber);
  const bool unlocked = inRanges || FRowsetManager->UnlockRow(RowNumber);
  if (!inRanges && unlocked) --FRegionRowLocks;
  FRowLocks->Remove(RowNumber);
  if (inRanges && !InTransaction()) return ReleaseRowRangesWhenUnused() && unlocked;
  return unlocked;
}

bool TWYVTableManager::ReleaseRowLocks(void* LockOwner) {
  if (ExclusiveLocked()) return true;
  int32_t row = 0;
  TWYVRowLock* lock = nullptr;
  while (FRowLocks->FindNext(row, lock)) {
    if (LockOwner != nullptr && (lock == nullptr || lock->Owner() != LockOwner)) continue;
    if (!ReleaseRowLock(row)) return false;
  }
  return true;
}

// The set is walked once and emptied as a whole at the end (a transaction
// that changed 20,000 rows cleared them one by one, a bitmap clear each);
// a failed unlock forgets the rows up to it, as a release row by row did.
bool TWYVTableManager::ReleaseTransactionRowLocks() {
  ForgetCheckedRow();
  if (ExclusiveLocked()) return true;
  int32_t row = 0;
  TWYVRowLock* lock = nullptr;
  // Only the rows that hold a lock object: an appended row's entry holds
  // no region lock, and a large transaction's kept rows inside the
  // escalated ranges have none (a walk of every row kept visited them all).
  while (FTransactionRowLocks->FindNextWithLock(row, lock)) {
    // A row of the escalated ranges holds no region lock of its own.
    const bool own = !RowInRanges(row);
    const bool unlocked = !own || FRowsetManager->UnlockRow(row);
    if (own && unlocked) --FRegionRowLocks;
    if (unlocked) continue;
    const int32_t failed = row;
    row = 0;
    while (FTransactionRowLocks->FindNext(row) && row <= failed) FTransactionRowLocks->Remove(row);
    return false;
  }
  FTransactionRowLocks->RemoveAll();
  return ReleaseRowRangesWhenUnused();
}

// Lock escalation. The system keeps a file's byte-range locks in one list
// and walks it for every lock and unlock, so a transaction that deleted
// or updated n rows one region lock each had spent time in proportion to
// n squared (20,000 deletes took seconds). Once a transaction holds
// RowLockEscalation region locks, it locks every range between and around
// them too (the system merges a holder's adjacent ranges into one entry),
// one attempt each: when any of them fails, another session holds a row of
// the table, the ranges taken are let go, the rows stay locked one by one
// and the next attempt waits for twice as many locks. Once escalated, a
// row inside the ranges is locked already, and its lock records the row
// as before (same-session owners, the transaction's kept set, 1005 for
// another cursor) without a region lock of its own. Other sessions and
// processes are refused every row of the table until the ranges go: at
// the end of the transaction, or later, when the last lock of a cursor
// that locked a row inside them is released (a lock that outlives the
// commit must keep its row locked, and the one-byte lock cannot be taken
// inside a range this process holds). A row whose own lock is released
// while escalated is outside the ranges, so other sessions can lock it
// as before.
bool TWYVTableManager::RowInRanges(int32_t RowNumber) const noexcept {
  if (FRowRanges.empty()) return false;
  if (RowNumber >= FLastRowRange.first && RowNumber <= FLastRowRange.second) return true;
  // The first range that starts after the row; the one before it may hold it.
  auto next = std::upper_bound(FRowRanges.begin(), FRowRanges.end(), RowNumber,
                               [](int32_t Row, const std::pair<int32_t, int32_t>& R) { return Row < R.first; });
  if (next == FRowRanges.begin()) return false;
  const std::pair<int32_t, int32_t>& range = *std::prev(next);
  if (range.second < RowNumber) return false;
  FLastRowRange = {range.first, range.second};
  return true;
}

void TWYVTableManager::EscalateRowLocks() {
  // The rows whose own region lock this manager holds, ascending.
  std::vector<int32_t> held;
  held.reserve(size_t(FRegionRowLocks) + 1);
  for (TWYVRowLocks* set : {FRowLocks.get(), FTransactionRowLocks.get()}) {
    int32_t row = 0;
    TWYVRowLock* lock = nullptr;
    while (set->FindNext(row, lock))
      if (lock != nullptr) held.push_back(row);
  }
  std::sort(held.begin(), held.end());
  held.erase(std::unique(held.begin(), held.end()), held.end());
  const int64_t next = 2 * int64_t(std::max(FNextEscalation, FRegionRowLocks));
  FNextEscalation = int32_t(std::min<int64_t>(next, INT32_MAX));
  // Taken in ascending order: the list is sorted as it grows.
  std::vector<std::pair<int32_t, int32_t>> ranges;
  ranges.reserve(held.size() + 1);
  int32_t first = 1;
  bool taken = true;
  const auto take = [&](int32_t From, int32_t To) {
    if (!taken || From > To) return;
    if (FRowsetManager->LockRowRange(From, To))
      ranges.emplace_back(From, To);
    else
      taken = false;
  };
  for (int32_t row : held) {
    take(first, row - 1);
    first = row + 1;
    if (row == INT32_MAX) break;
  }
  if (held.empty() || held.back() < INT32_MAX) take(first, INT32_MAX);
  if (taken) {
    FRowRanges = std::move(ranges);
    FLastRowRange = {1, 0};
    return;
  }
  for (const auto& [from, to] : ranges) FRowsetManager->UnlockRowRange(from, to);
}

bool TWYVTableManager::ReleaseRowRangesWhenUnused() {
  if (FRowRanges.empty() || FTransactionRowLocks->Count() > 0) return true;
  int32_t row = 0;
  while (FRowLocks->FindNext(row))
    if (RowInRanges(row)) return true;
  bool released = true;
  for (const auto& [from, to] : FRowRanges)
    if (!FRowsetManager->UnlockRowRange(from, to)) released = false;
  ForgetRowRanges();
  return released;
}

void TWYVTableManager::ForgetRowRanges() noexcept {
  FRowRanges.clear();
  FLastRowRange = {1, 0};
  FNextEscalation = RowLockEscalation;
}

// A row appended inside a transaction is recorded among the transaction's
// locks without taking its region lock, and so without an unlock at the
// end. No other session can reach it before the commit: the transaction
// lock on the table keeps every other writer out, the files hold nothing
// of the transaction until the commit (so the row lies past the last row
// number every other session reads), and a cursor of another session that
// asks for that number anyway takes the region lock only to find no row
// there and let it go. After the commit the row is an ordinary committed
// row that any session may lock. A row that reuses a deleted slot is not
// past the others' last row number, so it takes the region lock as before.
// The same session's cursors take the kept entry back through TryLockRow,
// which takes the region lock then, since such a lock may outlive the
// commit.
void TWYVTableManager::KeepInsertedRowLocked(int32_t RowNumber, bool Appended) {
  if (FTransactionRowLocks->Find(RowNumber)) return;
  if (Appended && !ExclusiveLocked()) {
    FTransactionRowLocks->AddAppended(RowNumber);
    return;
  }
  if (!TryLockRow(this, RowNumber, true)) RaiseRowLockError();
  if (!ReleaseRowLock(RowNumber)) RaiseRowUnlockError();
}

int32_t TWYVTableManager::CheckRowState(int32_t RowNumber, int32_t RowVersion, bool DetectChanges, bool IgnoreChanges,
                                        int32_t RowUpdateCounter) {
  ForgetCheckedRow();
  const TWYVRowRead read = std::exchange(FOfferedRead, TWYVRowRead{});
  // CheckForChanges leaves ltRead held when it took it; a session that
  // held it before keeps its own.
  const bool readBefore = FTable->LockState().Contains(lsReadLocked);
  struct ReadRelease {
    TWYVTableManager& M;
    bool Before;
    ~ReadRelease() {
      if (Before || !M.BaseTable().LockState().Contains(lsReadLocked)) return;
      try {
        M.UnlockObject(ltRead);
      } catch (...) {
        // The check's own answer or failure is the one that counts.
      }
    }
  } release{*this, readBefore};
  // Under the table's transaction lock no other session writes the table,
  // and the cache was brought up to date when the lock was taken: the look
  // at the headers would find nothing (CheckBeforePositioning skips it
  // alike). An UPDATE or DELETE of many rows in a transaction checks each
  // row as its edit lock is taken, and the look was a lock request and a
  // session lookup each.
  const bool held = HeldAgainstOtherWriters();
  if (held)
    ++FRowChecksWithoutLook;
  else
    CheckForChanges(false);
  if (held && read.File == FRowsetManager.get() && read.Number == RowNumber &&
      read.Serial == FRowsetManager->StateSerial() && FRowChecksFromReadAllowed.load(std::memory_order_relaxed))
    return RowStateFromRead(RowVersion, DetectChanges, IgnoreChanges, RowUpdateCounter, read);
  if (RowNumber < 1 || RowNumber > FRowsetManager->LastNumber()) return 1;
  bool changes = false;
  FRowsetNavigator->GotoNumber(RowNumber, 0, changes);
  const TWYVRowsetRow& row = FRowsetNavigator->Row();
  if (row.Number() != RowNumber) return 1;
  return RowStateOf(row.Status(), row.Version(), row.UpdateCounter(), RowVersion, DetectChanges, IgnoreChanges,
                    RowUpdateCounter);
}

// Nothing was written to the rows file and nothing put back since the walk
// read the row, and no other session writes it: the stored row is the one
// read.
int32_t TWYVTableManager::RowStateFromRead(int32_t RowVersion, bool DetectChanges, bool IgnoreChanges,
                                           int32_t RowUpdateCounter, const TWYVRowRead& Read) {
  if (Read.Number < 1 || Read.Number > FRowsetManager->LastNumber()) return 1;
  ++FRowChecksFromRead;
  FReadCheck = {Read.Number, RowVersion, Read.UpdateCounter, FRowsetManager->UpdateCounter()};
  return RowStateOf(Read.Status, Read.Version, Read.UpdateCounter, RowVersion, DetectChanges, IgnoreChanges,
                    RowUpdateCounter);
}

int32_t TWYVTableManager::RowStateOf(int32_t Status, int32_t Version, int32_t Counter, int32_t RowVersion,
                                     bool DetectChanges, bool IgnoreChanges, int32_t RowUpdateCounter) {
  if (Status != 0 || Version != RowVersion) return 1;
  if (IgnoreChanges || Counter == RowUpdateCounter) return 0;
  // The session's setting is asked only for a row whose counter moved.
  if (DetectChanges) return 3;
  TWYVLocalSessionServices* session = DatabaseManager() != nullptr ? DatabaseManager()->GetDatabaseSession() : nullptr;
  return session != nullptr && session->SessionDetectRowChanges() ? 3 : 0;
}

bool TWYVTableManager::LockAndRefreshAsRead(void* RowOwner, int32_t RowNumber, bool KeepForTransaction,
                                            int32_t& RowUpdateCounter, int32_t RowVersion, const TWYVRowRead& Read) {
  struct TOffer {
    TWYVRowRead& Offered;
    ~TOffer() { Offered = {}; }
  } offer{FOfferedRead};
  FOfferedRead = Read;
  return LockAndRefresh(RowOwner, RowNumber, KeepForTransaction, /*DetectChanges=*/false, /*IgnoreChanges=*/false,
                        RowUpdateCounter, RowVersion);
}

// The general lock of such a row (TryLockRow, then its release once the
// row changed or its change failed) adds a lock object for the owner, with
// no region lock of its own (the ranges hold the row), and moves the row
// into the transaction's kept rows without the object: an UPDATE of many
// rows in a transaction spent a lock object made, recorded, looked up and
// freed on each row, and the kept entry is all that outlives the
// statement. Another session or process asking for the row is refused by
// the ranges whichever way it was recorded; another cursor of this session
// takes the kept entry through TryLockRow as it would after the release.
bool TWYVTableManager::KeepRowLockedAsRead(int32_t RowNumber, int32_t& RowUpdateCounter, int32_t RowVersion,
                                           const TWYVRowRead& Read, bool DetectChanges) {
  if (!(FUpdateGroupsArmed || FDeletesArmed) || !FRowLocksKeptAsReadAllowed.load(std::memory_order_relaxed) ||
      FRowRanges.empty() || !FRowChecksFromReadAllowed.load(std::memory_order_relaxed) ||
      Read.File != FRowsetManager.get() || Read.Number != RowNumber || Read.Serial != FRowsetManager->StateSerial() ||
      !RowInRanges(RowNumber) || !InTransaction() || !HeldAgainstOtherWriters())
    return false;
  if (FKeptLocksFit < 0) FKeptLocksFit = TableFitsKeptRowLocks() ? 1 : 0;
  if (FKeptLocksFit == 0) return false;
  if (FRowLocks->Find(RowNumber)) return false;
  // A row the ranges hold has no lock object kept: the ranges were taken
  // between the rows holding one, and a release inside them keeps none.
  FTransactionRowLocks->AddAppended(RowNumber);
  ++FRowLocksKeptAsRead;
  // CheckRowState's answer from the read (the table held, the read the
  // rows file's current state, checks from reads allowed: all asked
  // above), without its offer and its read lock's look.
  ForgetCheckedRow();
  ++FRowChecksWithoutLook;
  const int32_t state = RowStateFromRead(RowVersion, DetectChanges, /*IgnoreChanges=*/false, RowUpdateCounter, Read);
  if (state == 1) RaiseRowDeletedError();
  if (state == 3) RaiseRowModifiedError();
  NoteCheckedRow(RowNumber, RowVersion);
  if (FCheckedRow.Row == RowNumber) FCheckedRow.Kept = true;
  if (FDeferredNavigatorRow.Row == RowNumber) FDeferredNavigatorRow.Kept = true;
  return true;
}

// A DELETE's row lock, held from the check to the change's end and then
// released into the transaction's kept rows, leaves what an UPDATE's edit
// lock leaves: the kept entry alone, recorded so from the start.
bool TWYVTableManager::KeepDeletedRowLocked(int32_t RowNumber, int32_t& RowUpdateCounter, int32_t RowVersion) {
  const TWYVRowRead read = std::exchange(FWalkedRow, TWYVRowRead{});
  if (!FDeletesArmed || read.Number != RowNumber ||
      !KeepRowLockedAsRead(RowNumber, RowUpdateCounter, RowVersion, read, /*DetectChanges=*/true))
    return false;
  if (FCheckedRow.Row == RowNumber) FCheckedRow.WalkedValues = true;
  return true;
}

bool TWYVTableManager::LockAndRefresh(void* RowOwner, int32_t RowNumber, bool KeepForTransaction, bool DetectChanges,
                                      bool IgnoreChanges, int32_t& RowUpdateCounter, int32_t RowVersion) {
  TWYVRowLock* held = nullptr;
  if (FRowLocks->Find(RowNumber, held)) {
    if (held == nullptr || held->Owner() != RowOwner) RaiseRowLockError();
    return false;
  }
  if (!TryLockRow(RowOwner, RowNumber, KeepForTransaction)) RaiseRowLockError();
  int32_t state = 0;
  try {
    state = CheckRowState(RowNumber, RowVersion, DetectChanges, IgnoreChanges, RowUpdateCounter);
  } catch (...) {
    ReleaseRowLock(RowNumber);
    throw;
  }
  if (state == 1) {
    ReleaseRowLock(RowNumber);
    RaiseRowDeletedError();
  }
  if (state == 3) {
    ReleaseRowLock(RowNumber);
    RaiseRowModifiedError();
  }
  NoteCheckedRow(RowNumber, RowVersion);
  return true;
}

// One row-state check. An UPDATE under the pessimistic protocol checked
// its row when the edit lock was taken (LockAndRefresh), and Refresh
// checked it again when the change began, with the SET values evaluated in
// between: a change check of the table, the row read by number and its
// version and counter compared, twice for one row. The lock's check now
// leaves a note of the row it found current, and Refresh of that row with
// the same version and update counter answers from the note, provided
// that nothing could have changed the row since:
// - the session holds the table's transaction lock (no other session
//   writes the table, so the change check would read nothing) and not the
//   exclusive lock (under which rows take no locks);
// - the row's lock is still held (no other cursor of the session can
//   have changed the row; or the transaction's kept entry that
//   KeepRowLockedAsRead made, the note's Kept) and was never released in
//   between: every release forgets the note;
// - no row of the table changed: every row change (RunRowChange) and
//   every other check forgets the note, and the rows file's update counter
//   (which every write of a row moves) must be the one of the check;
// - the cache shows what it showed: a change check that found changes, a
//   transaction's start or end, an empty, a batch's abort, the files'
//   close or reopen forget the note.
// The note serves one Refresh. Anything else asks CheckRowState as before.
// The check also left the rows navigator on the row: the row change that
// follows (DoUpdate, DoDelete) compares the keys with the navigator's row
// and moves it there only when NavigatorOnCheckedRow does not hold (the
// same rules, and the navigator's row still that row's image).
bool TWYVTableManager::HeldAgainstOtherWriters() {
  const TWYVLockStates state = FTable->LockState();
  return state.Contains(lsTransactionLocked) && !state.Contains(lsExclusiveLocked) && FConfigurationTable == 0 &&
         FInformationTable == 0;
}

void TWYVTableManager::NoteCheckedRow(int32_t RowNumber, int32_t RowVersion) {
  // The lock was just taken and recorded (an exclusive table records none).
  if (!HeldAgainstOtherWriters()) return;
  if (FReadCheck.Row == RowNumber && FReadCheck.Version == RowVersion) {
    // Answered from the walk's read: the navigator is elsewhere.
    FCheckedRow = FReadCheck;
    FDeferredNavigatorRow = FReadCheck;
    FReadCheck.Row = 0;
    return;
  }
  const TWYVRowsetRow& row = FRowsetNavigator->Row();
  if (row.Number() != RowNumber) return;
  FCheckedRow = {RowNumber, RowVersion, row.UpdateCounter(), FRowsetManager->UpdateCounter()};
  FNavigatorRow = FCheckedRow;
}

bool TWYVTableManager::NavigatorOnCheckedRow(int32_t RowNumber, int32_t RowVersion) {
  if (FDeferredNavigatorRow.Row != 0) {
    const TCheckedRow deferred = FDeferredNavigatorRow;
    FDeferredNavigatorRow.Row = 0;
    if (FNavigatorRow.Row == 0 && deferred.Row == RowNumber && deferred.Version == RowVersion &&
        deferred.FileCounter == FRowsetManager->UpdateCounter() && HeldAgainstOtherWriters() &&
        (deferred.Kept || FRowLocks->Find(RowNumber))) {
      bool changes = false;
      FRowsetNavigator->GotoNumber(RowNumber, 0, changes);
      FNavigatorRow = deferred;
    }
  }
  const TCheckedRow noted = FNavigatorRow;
  if (noted.Row == 0 || noted.Row != RowNumber || noted.Version != RowVersion) return false;
  // The navigator may have moved since; back on the row it holds the same
  // image, since the row has not changed.
  const TWYVRowsetRow& row = FRowsetNavigator->Row();
  return row.Number() == RowNumber && row.Version() == RowVersion && row.Status() == 0 &&
         row.UpdateCounter() == noted.RowCounter && noted.FileCounter == FRowsetManager->UpdateCounter() &&
         HeldAgainstOtherWriters() && (noted.Kept || FRowLocks->Find(RowNumber));
}

bool TWYVTableManager::RowStillAsChecked(int32_t RowNumber, int32_t RowVersion, int32_t RowUpdateCounter) {
  const bool holds = CheckedRowHolds(RowNumber, RowVersion, RowUpdateCounter);
  FCheckedRow.Row = 0;
  return holds;
}

bool TWYVTableManager::CheckedRowHolds(int32_t RowNumber, int32_t RowVersion, int32_t RowUpdateCounter) {
  const TCheckedRow checked = FCheckedRow;
  if (checked.Row == 0) return false;
  // Every row change writes to the rows file, whose counter moves with it.
  return checked.Row == RowNumber && checked.Version == RowVersion && checked.RowCounter == RowUpdateCounter &&
         checked.FileCounter == FRowsetManager->UpdateCounter() && HeldAgainstOtherWriters() &&
         (checked.Kept || FRowLocks->Find(RowNumber));
}

void TWYVTableManager::Refresh(int32_t RowNumber, int32_t RowVersion, bool DetectChanges, bool IgnoreChanges,
                               int32_t& RowUpdateCounter) {
  if (RowStillAsChecked(RowNumber, RowVersion, RowUpdateCounter)) return;
  const int32_t state = CheckRowState(RowNumber, RowVersion, DetectChanges, IgnoreChanges, RowUpdateCounter);
  if (state == 1) RaiseRowDeletedError();
  if (state == 3) RaiseRowModifiedError();
}

void TWYVTableManager::CheckLockVisibility(int32_t LockedRowNumber, int32_t RowNumber) {
  if (LockedRowNumber == RowNumber) return;
  ReleaseRowLock(LockedRowNumber);
  RaiseRowNotVisibleError();
}

void TWYVTableManager::Unlock(int32_t RowNumber) {
  if (!ReleaseRowLock(RowNumber)) RaiseRowUnlockError();
}

void TWYVTableManager::UnlockAll(void* LockOwner) {
  if (FRowLocks == nullptr) return;
  bool released = true;
  if (InTransaction()) {
    if (LockOwner != nullptr) return;
    released = ReleaseTransactionRowLocks();
  } else {
    released = ReleaseRowLocks(LockOwner);
  }
  if (!released) RaiseRowUnlockError();
}

}  // namespace wyv
