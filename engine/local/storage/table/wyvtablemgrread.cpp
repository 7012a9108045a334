// TWYVTableManager (wyvtablemgr.h): reading rows by number and along an
// index, the change checks that decide whether a cache must be reloaded,
// and the read locks held across a batch of reads.
#include "engine/local/storage/table/wyvtablemgr.h"

#include <algorithm>
#include <iterator>
#include <typeinfo>

#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/catalog/schema/wyvcolumnexpr.h"
#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/schema/wyvconstraint.h"
#include "engine/catalog/schema/wyvconstraintparts.h"
#include "engine/catalog/schema/wyvindex.h"
#include "engine/catalog/schema/wyvindexcolumn.h"
#include "engine/foundation/managers/wyvenginesettings.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/files/wyvfilemgr.h"
#include "engine/foundation/streams/wyvfilestream.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/foundation/text/wyvwords.h"
#include "engine/local/storage/rows/wyvblobfile.h"
#include "engine/local/storage/index/wyvindexkeydef.h"
#include "engine/local/storage/index/wyvindexkeyvalues.h"
#include "engine/local/storage/index/wyvindexmgr.h"
#include "engine/local/storage/index/wyvindexnav.h"
#include "engine/local/storage/services/wyvlocaldbservices.h"
#include "engine/local/storage/services/wyvlocalsessionservices.h"
#include "engine/local/storage/rows/wyvpublishedfile.h"
#include "engine/local/storage/table/wyvrowlocks.h"
#include "engine/local/storage/table/wyvtablemgrsteps.h"
#include "engine/local/storage/rows/wyvrowsetnav.h"
#include "engine/local/storage/rows/wyvrowsfilevalues.h"
#include "engine/local/storage/rows/wyvrowvalue.h"
#include "engine/local/storage/schema/wyvschemaobjectmgrs.h"

namespace wyv {

namespace {

constexpr char16_t kDefaultSchema[] = u"Default";

}  // namespace

// --- Rows ---------------------------------------------------------------------------------------------------

std::unique_ptr<TWYVMemoryStream> TWYVTableManager::CreateNewRow() {
  auto row = std::make_unique<TWYVMemoryStream>(CharacterSet());
  row->SetSize(FRowsetManager->BufferStreamSize());
  std::fill(row->Memory(), row->Memory() + row->Size(), uint8_t(0));
  return row;
}

TWYVMemoryStream* TWYVTableManager::GetRow(int32_t RowNumber, bool ReadAhead) {
  TWYVRowsetRow* row = ReadAhead ? FRowsetManager->GetRow(RowNumber, true, 1, FRowsetManager->MaxReadAheadBuffers())
                                 : FRowsetManager->GetRow(RowNumber, false, 0, 0);
  FRowsInUse.emplace_back(&row->BufferStream(), row);
  return &row->BufferStream();
}

void TWYVTableManager::PutRow(TWYVMemoryStream* Row) {
  if (Row == nullptr) return;
  for (auto it = FRowsInUse.begin(); it != FRowsInUse.end(); ++it) {
    if (it->first != Row) continue;
    TWYVRowsetRow* row = it->second;
    FRowsInUse.erase(it);
    FRowsetManager->PutRow(row);
    return;
  }
  throw EWYVGeneralException(u"The row to put back was not got from the table");
}

std::unique_ptr<TWYVRowValues> TWYVTableManager::CreateRowValues() {
  return std::make_unique<TWYVRowsetRowValues>(*FRowsetManager, *FTable->Columns());
}

TWYVRowsetRow* TWYVTableManager::FetchRow(int32_t RowNumber, int32_t Direction) {
  TWYVRowsetRow* row = Direction != 0
                           ? FRowsetManager->GetRow(RowNumber, true, Direction, FRowsetManager->MaxReadAheadBuffers())
                           : FRowsetManager->GetRow(RowNumber, false, 0, 0);
  FWorkRowValues->SetRow(row);
  return row;
}

void TWYVTableManager::GotoRowNumber(int32_t RowNumber) {
  bool changes = false;
  FRowsetNavigator->GotoNumber(RowNumber, 0, changes);
}

bool TWYVTableManager::ReadRowByNumber(int32_t RowNumber, TWYVRowsetRow& Row) {
  if (RowNumber < 1 || RowNumber > FRowsetManager->LastNumber()) return false;
  TWYVRowsetRow* row = FRowsetManager->GetRow(RowNumber, false, 0, 0);
  Row.Assign(*row);
  FRowsetManager->PutRow(row);
  return true;
}

void TWYVTableManager::CopyIndexRow(int32_t IndexNumber, TWYVRowsetRow& Row) {
  const int32_t number = FIndexNavigators.at(size_t(IndexNumber))->GetRowNumber();
  if (!ReadRowByNumber(number, Row)) RaiseRowDeletedError();
}

bool TWYVTableManager::ReadFirstIndexRow(int32_t IndexNumber, TWYVRowsetRow& Row) {
  bool changes = false;
  if (!FIndexNavigators.at(size_t(IndexNumber))->First(changes)) return false;
  CopyIndexRow(IndexNumber, Row);
  return true;
}

bool TWYVTableManager::ReadNextIndexRow(int32_t IndexNumber, TWYVRowsetRow& Row) {
  bool changes = false;
  if (!FIndexNavigators.at(size_t(IndexNumber))->Next(changes)) return false;
  CopyIndexRow(IndexNumber, Row);
  return true;
}

void TWYVTableManager::ReadCurrentIndexRow(int32_t IndexNumber, TWYVRowsetRow& Row) { CopyIndexRow(IndexNumber, Row); }

bool TWYVTableManager::FindIndexRow(TWYVRowsetRow& Row, TWYVRowValues& RowValues, bool CopyRow, int32_t IndexNumber) {
  FillKeyValues(RowValues, IndexNumber, false);
  bool changes = false;
  TWYVIndexNavigator& navigator = *FIndexNavigators.at(size_t(IndexNumber));
  const bool found = navigator.Search(*FKeyValues[size_t(IndexNumber)], 0, false, changes) == 0;
  if (found && CopyRow) CopyIndexRow(IndexNumber, Row);
  return found;
}

// --- Change checks ----------------------------------------------------------------------------------------

bool TWYVTableManager::LocalCheckForChanges() {
  ForgetCheckedRow();
  bool changed = false;
  if (FRowsetManager && FRowsetManager->FileStream() != nullptr) changed = FRowsetManager->CheckForChanges() || changed;
  if (FIndexManager && FIndexManager->FileStream() != nullptr) changed = FIndexManager->CheckForChanges() || changed;
  if (HasBlobFile() && FBlobManager && FBlobManager->FileStream() != nullptr)
    changed = FBlobManager->CheckForChanges() || changed;
  return changed;
}

bool TWYVTableManager::FilesShowCachedCounters() {
  // Files are looked at only when open; the blob file only for a table
  // with BLOB columns, as LocalCheckForChanges reads it.
  if (FRowsetManager && FRowsetManager->FileStream() != nullptr && FRowsetManager->HeaderMayHaveChanged()) return false;
  if (FIndexManager && FIndexManager->FileStream() != nullptr && FIndexManager->HeaderMayHaveChanged()) return false;
  if (FBlobManager && FBlobManager->FileStream() != nullptr && HasBlobFile() && FBlobManager->HeaderMayHaveChanged())
    return false;
  return true;
}

bool TWYVTableManager::ReadLockHeld() const noexcept { return FTable->LockState().Contains(lsReadLocked); }

bool TWYVTableManager::CheckForChanges() {
  if (TransactionLocked() || ExclusiveLocked()) return false;
  // The positioning skipped ltRead: a file is read now, so the lock is
  // taken and the headers looked at under it.
  if (FReadLockDeferred) {
    FReadLockDeferred = false;
    LockObject(ltRead);
    // Under the lock no other session writes: headers whose views show the
    // cached counters are what the cache shows, as the positioning's
    // lock-free look found them (a header being written already carries
    // its moved counter).
    if (ReadLockHeld() && FilesShowCachedCounters()) {
      ForgetCheckedRow();
      FReadLockChecked = true;
      return false;
    }
  } else if (ReadHoldLockHeld()) {
    // Under a read hold's lock the headers are read once; no other
    // session writes while it is held.
    if (!FReadHoldCheckDue) return false;
    FReadHoldCheckDue = false;
  } else if (FReadLockChecked && ReadLockHeld()) {
    // Checked since this operation took ltRead, which it still holds: a
    // walk whose rows lie past the runs' budget checks once, not per row.
    ForgetCheckedRow();
    return false;
  }
  const bool changed = LocalCheckForChanges();
  FReadLockChecked = ReadLockHeld();
  return changed;
}

bool TWYVTableManager::ReadHoldLockHeld() noexcept {
  if (!FReadHoldLocked) return false;
  if (FTable->LockState().Contains(lsReadLocked)) return true;
  // Released by another step (a query's check of its sources lets ltRead
  // go): whoever takes it again checks as without the hold.
  FReadHoldLocked = false;
  FReadHoldCheckDue = false;
  return false;
}

namespace {
// A table whose rows come from the catalog: refreshes the catalog when the
// loaded rows may be stale, and (re)loads the rows when they are missing or a
// manual refresh asks for it. Checking guards against re-entry while it runs.
// True when the rows were (re)loaded.
template <typename Refresh, typename Load>
bool RefreshOrLoadCatalogTable(bool& Checking, TWYVBaseTable& Table, bool ManualRefresh, Refresh&& RefreshCatalog,
                               Load&& LoadRows) {
  Checking = true;
  struct TResetChecking {
    bool& Flag;
    ~TResetChecking() { Flag = false; }
  } reset{Checking};
  const bool loaded = Table.TableLoaded();
  const bool always = Table.AlwaysLoadTable();
  if (loaded && !Table.NonCatalogTableLoad() && (ManualRefresh || always)) RefreshCatalog();
  if (!loaded || (ManualRefresh && always)) {
    LoadRows();
    return true;
  }
  return false;
}
}  // namespace

bool TWYVTableManager::CheckConfigurationTableLoad(bool ManualRefresh) {
  if (FConfigurationTable == 0 || FCheckingConfigLoad) return false;
  TWYVLocalDatabaseServices* database = DatabaseManager();
  if (database == nullptr) return false;
  if (FConfigurationTable < 0)
    FConfigurationTable = database->GetIsConfigurationDatabase() &&
                                  SameTextCaseInsensitive(FFileTable.SchemaName(), kDefaultSchema) &&
                                  !FTable->Temporary()
                              ? 1
                              : 0;
  if (FConfigurationTable == 0) return false;
  TWYVLocalSessionServices* session = SessionManager();
  if (session == nullptr) return false;
  return RefreshOrLoadCatalogTable(
      FCheckingConfigLoad, *FTable, ManualRefresh, [session] { session->RefreshConfiguration(false); },
      [session, this] { session->LoadConfigurationTable(FTable); });
}

bool TWYVTableManager::CheckInformationTableLoad(bool ManualRefresh) {
  if (FInformationTable == 0 || FCheckingInformationLoad) return false;
  TWYVLocalDatabaseServices* database = DatabaseManager();
  if (database == nullptr) return false;
  // A registered Information table is temporary and names the list class
  // it describes; another temporary table of the schema is not filled.
  if (FInformationTable < 0)
    FInformationTable =
        FFileTable.InInformationSchema() && (FTable->TableLoadClass() != nullptr || !FTable->Temporary()) ? 1 : 0;
  if (FInformationTable == 0) return false;
  return RefreshOrLoadCatalogTable(
      FCheckingInformationLoad, *FTable, ManualRefresh, [database] { database->RefreshCatalog(); },
      [database, this] { database->LoadInformationTable(FTable); });
}

bool TWYVTableManager::CheckForChanges(bool ManualRefresh) {
  return CheckForChangesAndLock({.ManualRefresh = ManualRefresh});
}

bool TWYVTableManager::CheckForChangesBeforeRead() { return CheckForChangesAndLock({.MayDefer = true}); }

bool TWYVTableManager::CheckSourceForChanges(bool ManualRefresh) {
  // A cursor operation of this session under way may have deferred its own
  // ltRead: that state stays its own.
  const bool deferredBefore = FReadLockDeferred;
  const bool changed = CheckForChangesAndLock({.ManualRefresh = ManualRefresh, .MayDefer = true});
  if (FReadLockDeferred) {
    FReadLockDeferred = deferredBefore;
    return changed;
  }
  UnlockObject(ltRead);
  return changed;
}

bool TWYVTableManager::CheckForChangesAndLock(TWYVChangeCheckOptions Options) {
  FReadLockDeferred = false;
  FReadLockChecked = false;
  const bool holdLocked = ReadHoldLockHeld();
  // A write of this session that failed after its commit mark is finished
  // before anything is read.
  ReplayPendingJournal();
  // Tables settled as neither kind (0) skip the calls.
  if (FConfigurationTable != 0 && CheckConfigurationTableLoad(Options.ManualRefresh)) return true;
  if (FInformationTable != 0 && CheckInformationTableLoad(Options.ManualRefresh)) return true;
  // The first check under a read hold's lock reads the headers; later ones
  // find the lock held below.
  if (holdLocked && FReadHoldCheckDue) {
    FReadHoldCheckDue = false;
    return LocalCheckForChanges();
  }
  // Nothing changed since the cache was filled: a positioning served from
  // the cache needs no lock (what it shows is what the headers show).
  const TWYVLockStates state = FTable->LockState();
  if (Options.MayDefer && !state.Contains(lsExclusiveLocked) && !state.Contains(lsTransactionLocked) &&
      !state.Contains(lsReadLocked) && FilesShowCachedCounters()) {
    FReadLockDeferred = true;
    return false;
  }
  // A session that already reads (or holds the table) has seen every change.
  if (!LockObject(ltRead)) return false;
  try {
    return LocalCheckForChanges();
  } catch (...) {
    UnlockObject(ltRead);
    throw;
  }
}

int64_t TWYVTableManager::CheckBeforePositioning() {
  const TWYVLockStates state = FTable->LockState();
  if (!state.Contains(lsExclusiveLocked) && !state.Contains(lsTransactionLocked))
    CheckForChangesAndLock({.MayDefer = true});
  return GetUpdateCounter();
}

void TWYVTableManager::BeginBatchRead() {
  ForEachFile([](TWYVTableFileManager& m) { m.CheckForChanges(); });
}

void TWYVTableManager::BeginReadHold() {
  if (FReadHolds++ > 0) return;
  FReadLockChecked = false;
  FReadHoldLocked = false;
  FReadHoldCheckDue = false;
  try {
    FReadHoldLocked = LockObject(ltRead);
  } catch (...) {
    FReadHolds = 0;
    throw;
  }
  FReadHoldCheckDue = FReadHoldLocked;
}

void TWYVTableManager::EndReadHold() noexcept {
  if (FReadHolds <= 0 || --FReadHolds > 0) return;
  if (!ReadHoldLockHeld()) return;
  FReadHoldLocked = false;
  FReadHoldCheckDue = false;
  FReadLockChecked = false;
  try {
    UnlockObject(ltRead);
  } catch (...) {
    // A byte that cannot be given back goes with the lock file's close.
  }
}

}  // namespace wyv
