// ALTER TABLE of a local database, the swap of a table's files for a
// rebuilt set (shared with OPTIMIZE TABLE) and the recovery of a swap that
// a crash interrupted (see wyvlocaldb.h and wyvtableswap.h).
#include <exception>
#include <memory>
#include <string>

#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/catalog/schema/wyvcatalog.h"
#include "engine/catalog/config/wyvdatabase.h"
#include "engine/catalog/schema/wyvschema.h"
#include "engine/catalog/schema/wyvview.h"
#include "engine/foundation/values/wyvdatetime.h"
#include "engine/foundation/managers/wyvenginesettings.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/files/wyvfilemgr.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/files/wyvguards.h"
#include "engine/foundation/values/wyvvaluetext.h"
#include "engine/local/managers/wyvlocaldb.h"
#include "engine/local/managers/wyvlocalsession.h"
#include "engine/local/managers/wyvtablealtersteps.h"
#include "engine/local/storage/database/wyvcatalogmgr.h"
#include "engine/local/storage/database/wyvdatabasefiles.h"
#include "engine/local/storage/journal/wyvredojournal.h"
#include "engine/local/storage/schema/wyvschemaobjectmgrs.h"
#include "engine/local/storage/table/wyvtablemgr.h"
#include "engine/local/storage/journal/wyvtableswap.h"

namespace wyv {

namespace {

constexpr char16_t SAlterTableText[] = u"ALTER TABLE %s";
constexpr char16_t SAlterationStarted[] = u"Alteration of the %s %s started at %s";
constexpr char16_t SAlterationEnded[] = u"Alteration of the %s %s ended at %s";

std::u16string NowText() { return TimestampToString(CurrentTimestamp(false), true); }

}  // namespace

// Steps placed in FAlterSteps take precedence; otherwise a default set is built at the first call
// and kept for the later ones.
TWYVTableAlterSteps& TWYVLocalDatabaseManager::AlterSteps() {
  if (FAlterSteps != nullptr) return *FAlterSteps;
  if (!FDefaultAlterSteps) FDefaultAlterSteps = std::make_unique<TWYVTableAlterSteps>();
  return *FDefaultAlterSteps;
}

std::u16string TWYVLocalDatabaseManager::SwapIntentFileName() {
  return TableSwapFileName(GetDatabaseSettings().CatalogName(), LockManager()->SessionLockSlot());
}

// ---- Begin and cancel -----------------------------------------------------------------------------

TWYVBaseTable* TWYVLocalDatabaseManager::BeginAlterTable(std::u16string_view ExistingTableName) {
  const std::u16string text = FormatPlaceholders(SAlterTableText, {ExistingTableName});
  CheckOpen(text);
  CheckWritable(text);
  // The catalog update opened here is still open when the method returns. It ends with the
  // EndUpdate in ApplyAlteration once the new definition is in place, or with CancelAlterTable.
  CatalogManager()->BeginUpdate();
  TWYVBaseTable* table = nullptr;
  try {
    table = FCatalog->FindTable(FCatalog->DefaultSchema(), ExistingTableName, FSessionManager->GetCurrentUser(),
                                /*RaiseException=*/true, /*IncludeTemporary=*/true);
    if (!table->TemporaryForSession()) CheckNoTransaction(text);
    // An alteration is reported as 0 at its start, as 1 by CancelAlterTable and as 2 by
    // ApplyAlteration when the swap is complete.
    FSessionManager->ReportAlteration(0, table);
    FSessionManager->CheckPrivilege(FDatabase, prAlter, FormatPlaceholders(SAlterTableText, {table->GetName()}));
    table->CheckSystemObject();
  } catch (...) {
    // CancelAlterTable takes this pointer by reference to clear it, so a variable is needed even
    // for no table. If FindTable threw, table is null as well and just the catalog update is
    // cancelled.
    TWYVBaseTable* none = nullptr;
    TryQuietly([&] { CancelAlterTable(table, none); });
    throw;
  }
  return table;
}

// Either pointer may be null. The copy is removed first, while the catalog still has the list of
// temporary tables it was added to; NewTable is null for the caller afterwards.
void TWYVLocalDatabaseManager::CancelAlterTable(TWYVBaseTable* ExistingTable, TWYVBaseTable*& NewTable) {
  if (ExistingTable != nullptr) {
    FSessionManager->ReportAlteration(1, ExistingTable);
    ExistingTable->SetMaintaining(false);
  }
  RemoveTemporaryTable(NewTable);
  CancelCatalogUpdate();
}

// Unused managers go before the cancel, because the cancel may reload the catalog and replace the
// objects they were made for. Each sweep is shielded on its own, so a failure in one neither skips
// the others nor prevents CancelUpdate.
void TWYVLocalDatabaseManager::CancelCatalogUpdate() {
  TryQuietly([&] { FTableManagers->RemoveAllUnused(); });
  TryQuietly([&] { FViewManagers->RemoveAllUnused(); });
  TryQuietly([&] { FRoutineManagers->RemoveAllUnused(); });
  FCatalog->SetModified(true);
  CatalogManager()->CancelUpdate();
}

// ---- Checksum stamp and the file swap ---------------------------------------------------------------

void TWYVLocalDatabaseManager::StampTableCheckSum(TWYVBaseTable& Table) {
  // The updating mode is on before Open, since the checksum in the files may differ from the
  // catalog's until they are written. It is ended on the failing path too. No row changes here,
  // hence the explicit mark before WriteFiles.
  Table.StartUpdatingCheckSum();
  try {
    auto* manager = static_cast<TWYVTableManager*>(FTableManagers->Get(&Table));
    manager->Open(true);
    try {
      manager->MarkFilesModified();
      manager->WriteFiles(true);
    } catch (...) {
      TryQuietly([&] { manager->Close(/*ForceClose=*/false, /*CloseReferenced=*/true, /*UnlockAfterClose=*/false); });
      throw;
    }
    // The lock is kept: when ApplyAlteration is the caller, its exclusive lock has to last until
    // the swap is finished.
    manager->Close(/*ForceClose=*/false, /*CloseReferenced=*/true, /*UnlockAfterClose=*/false);
  } catch (...) {
    Table.EndUpdatingCheckSum();
    throw;
  }
  Table.EndUpdatingCheckSum();
}

// With an intent the order is fixed: intent, old files aside, new files in, catalog stored,
// checksum stamped, intent finished. StoreCatalog may free NewTable, as the one from
// ApplyAlteration does, so no line after that call may use it; the intent holds copies of the
// names for this reason.
void TWYVLocalDatabaseManager::SwapTableFiles(TWYVBaseTable& ExistingTable, TWYVBaseTable& NewTable,
                                              const TWYVSwapTableFilesOptions& Options, uint32_t CheckSum,
                                              const std::function<void()>& StoreCatalog) {
  const bool temporary = ExistingTable.Temporary() || ExistingTable.TemporaryForSession();
  if (FFileManager->VirtualOnly() || temporary) {
    // Files that do not outlive the process need no intent.
    auto* existing = static_cast<TWYVTableManager*>(FTableManagers->Get(&ExistingTable));
    auto* created = static_cast<TWYVTableManager*>(FTableManagers->Get(&NewTable));
    // Temporary tables have files under a generated internal name. For a table of the catalog both
    // names are the same, set so by BeginCreateTable and kept so by RenameTable.
    const std::u16string target = temporary ? ExistingTable.InternalName() : ExistingTable.GetName();
    const bool anyReplaced = Options.Rows || Options.Indexes || Options.Blobs || Options.Updates;
    if (anyReplaced) existing->CreateBackupCopy(true, Options.Rows, Options.Indexes, Options.Blobs, Options.Updates);
    try {
      if (anyReplaced) {
        created->Rename(target, Options.Rows, Options.Indexes, Options.Blobs, Options.Updates);
        created->Drop();
        if (Options.KeepBackups)
          existing->DropBackupCopy(!Options.Rows, !Options.Indexes, !Options.Blobs, !Options.Updates);
        else
          existing->DropBackupCopy(/*DropRows=*/true, /*DropIndex=*/true, /*DropBlob=*/true, /*DropPublished=*/true);
      }
      StoreCatalog();
    } catch (...) {
      if (anyReplaced) {
        TryQuietly([&] {
          existing->RestoreBackupCopy(true, Options.Rows, Options.Indexes, Options.Blobs, Options.Updates);
        });
      }
      throw;
    }
    if (Options.CatalogChange) StampTableCheckSum(ExistingTable);
    return;
  }
  const TWYVEngineManagerSettings& settings = GetDatabaseSettings();
  TWYVTableSwapIntent intent;
  intent.CheckSum = CheckSum;
  intent.CatalogChange = Options.CatalogChange;
  intent.TargetStem = ExistingTable.InternalName();
  intent.SourceStem = NewTable.InternalName();
  intent.CopyExtension = settings.CopyExtension();
  const std::u16string extensions[] = {settings.RowExtension(), settings.IndexExtension(), settings.BlobExtension(),
                                       settings.PublishExtension()};
  const bool replaced[] = {Options.Rows, Options.Indexes, Options.Blobs, Options.Updates};
  // Index k joins an extension to its flag: 0 rows, 1 indexes, 2 blobs, 3 published updates. The
  // check for missing files below relies on rows and indexes being the first two.
  for (int k = 0; k < 4; ++k) {
    TWYVTableSwapKind kind;
    kind.Extension = extensions[k];
    kind.Replaced = replaced[k];
    kind.KeepCopy = Options.KeepBackups;
    intent.Kinds.push_back(kind);
  }
  // Stale copies of the files that stay are not the table's any more.
  const bool anyReplaced = Options.Rows || Options.Indexes || Options.Blobs || Options.Updates;
  if (anyReplaced &&
      (!Options.KeepBackups || !Options.Rows || !Options.Indexes || !Options.Blobs || !Options.Updates)) {
    auto* existing = static_cast<TWYVTableManager*>(FTableManagers->Get(&ExistingTable));
    // With KeepBackups the copies of the replaced kinds are left to the swap. If just the indexes
    // are replaced, the arguments are true, false, true, true: the copies of rows, blobs and
    // updates go and the index copy stays.
    if (Options.KeepBackups)
      existing->DropBackupCopy(!Options.Rows, !Options.Indexes, !Options.Blobs, !Options.Updates);
    else
      existing->DropBackupCopy(/*DropRows=*/true, /*DropIndex=*/true, /*DropBlob=*/true, /*DropPublished=*/true);
  }
  // Rows and index files are never missing from a table: without the new
  // ones nothing is moved.
  for (int k = 0; k < 2; ++k)
    if (replaced[k] && !FFileManager->FileExists(DatabaseFileFullName(*this, *FFileManager,
                                                                      intent.SourceStem + extensions[k])))
      throw EWYVGeneralException(FormatPlaceholders(u"The rebuilt file %s of the %s %s is missing",
                                                    {intent.SourceStem + extensions[k], ExistingTable.GetTypeName(),
                                                     ExistingTable.GetName()}));
  // A swap starts with no journal waiting and no chain: a replay after it
  // would write into files that are no longer the ones the journal names.
  if (TWYVRedoJournal* journal = GetDatabaseJournal(); journal != nullptr) journal->Checkpoint();
  TWYVTableFileSwap swap(*FFileManager, GetDatabasePath(), SwapIntentFileName());
  swap.Begin(std::move(intent));
  try {
    swap.MoveOldAside();
    swap.MoveNewIn();
    // Until this call succeeds the old definition is the valid one, which is why the handler puts
    // the old files back.
    StoreCatalog();
  } catch (...) {
    TryQuietly([&] { swap.Undo(); });
    throw;
  }
  // From here the new files are the table's; should the stamp fail, the
  // intent stays and the next open stamps them.
  if (Options.CatalogChange) StampTableCheckSum(ExistingTable);
  swap.Finish();
}

void TWYVLocalDatabaseManager::RecoverTableSwaps() {
  if (FFileManager->VirtualOnly() || FDatabase->ReadOnly() || FCatalog->ReadOnly()) return;
  TWYVDatabaseLockManager* locks = LockManager();
  if (locks == nullptr || locks->FileStream() == nullptr) return;
  auto tableOf = [&](const TWYVTableSwapIntent& Intent) -> TWYVBaseTable* {
    TWYVBaseTables& tables = *FCatalog->DefaultSchema()->Tables();
    for (int32_t i = 0; i < tables.Count(); ++i) {
      auto* table = tables.GetTable(i);
      if (table->InternalName() == Intent.TargetStem) return table;
    }
    return nullptr;
  };
  TWYVTableFileSwap::RecoverPending(
      *FFileManager, GetDatabasePath(), GetDatabaseSettings().CatalogName(), *locks,
      [&](const TWYVTableSwapIntent& Intent) {
        // This tells on which side of the catalog store the crash fell. ApplyAlteration gives the
        // table the new checksum before it stores the catalog, and the intent has the same number.
        // With 7 for the old definition and 9 for the new, a catalog that still says 7 was not
        // stored. A table that is not found counts as not stored.
        TWYVBaseTable* table = tableOf(Intent);
        return table != nullptr && table->CheckSum() == Intent.CheckSum;
      },
      [&](const TWYVTableSwapIntent& Intent) {
        if (!Intent.CatalogChange) return;
        if (TWYVBaseTable* table = tableOf(Intent)) StampTableCheckSum(*table);
      });
}

// ---- End --------------------------------------------------------------------------------------------

void TWYVLocalDatabaseManager::EndAlterTable(TWYVBaseTable* ExistingTable, TWYVBaseTable*& NewTable) {
  // An invalid definition is refused before the start is logged and before a file is touched; the
  // catalog update is then still open.
  NewTable->Validate();
  // Type and name are copied because logEnded also runs after a failure, when the catalog may have
  // been reloaded and the table object replaced.
  const std::u16string typeName = ExistingTable->GetTypeName();
  const std::u16string tableName = ExistingTable->GetName();
  FSessionManager->LogMessage(FormatPlaceholders(SAlterationStarted, {typeName, tableName, NowText()}));
  auto logEnded = [&] {
    TryQuietly([&] {
      FSessionManager->LogMessage(FormatPlaceholders(SAlterationEnded, {typeName, tableName, NowText()}));
    });
  };
  try {
    ApplyAlteration(ExistingTable, NewTable);
  } catch (...) {
    logEnded();
    throw;
  }
  logEnded();
}

// Works in one of three ways under an exclusive lock: a rebuild into a second set of files, a
// check of the present rows against the new definition, or a change of the definition alone. The
// result is assigned into ExistingTable, so that object stays in the catalog and NewTable is
// freed.
void TWYVLocalDatabaseManager::ApplyAlteration(TWYVBaseTable* ExistingTable, TWYVBaseTable*& NewTable) {
  const TWYVAlterStates S = NewTable->AlterState();
  TWYVCatalogManager& catalog = *CatalogManager();
  TWYVTableManager* existing = nullptr;
  TWYVTableManager* created = nullptr;
  bool locked = false;
  bool existingOpen = false;
  bool createdOpen = false;
  bool ended = false;
  // Closes what a failure left open. The flags are cleared before the regular Close calls, so a
  // Close that throws is not repeated here. The new table got its lock from Open and loses it with
  // Close; the existing one is unlocked separately.
  auto release = [&] {
    if (createdOpen)
      TryQuietly([&] { created->Close(/*ForceClose=*/false, /*CloseReferenced=*/true, /*UnlockAfterClose=*/true); });
    createdOpen = false;
    if (existingOpen)
      TryQuietly([&] { existing->Close(/*ForceClose=*/false, /*CloseReferenced=*/true, /*UnlockAfterClose=*/false); });
    existingOpen = false;
  };
  try {
    existing = static_cast<TWYVTableManager*>(FTableManagers->Get(ExistingTable));
    locked = existing->LockObject(ltExclusive);
    bool ok = true;
    bool rebuilt = false;
    const bool all = S.Contains(asRebuildAll);
    const bool R = all || S.Contains(asRebuildRows);
    const bool I = all || S.Contains(asRebuildIndexes);
    const bool U = all || S.Contains(asRebuildUpdates);
    if (S.Contains(asRebuild)) {
      existing->Open(true);
      existingOpen = true;
      created = static_cast<TWYVTableManager*>(FTableManagers->Open(NewTable, ltExclusive));
      createdOpen = true;
      ok = RunAlterRebuildSteps(AlterSteps(), S, *existing, *created, *NewTable);
      createdOpen = false;
      created->Close(/*ForceClose=*/false, /*CloseReferenced=*/true, /*UnlockAfterClose=*/true);
      existingOpen = false;
      existing->Close(/*ForceClose=*/false, /*CloseReferenced=*/true, /*UnlockAfterClose=*/false);
      if (!ok) created->Drop();
      rebuilt = ok;
    } else if (AlterNeedsRowChecks(S)) {
      existing->Open(true);
      existingOpen = true;
      ok = RunAlterCheckSteps(AlterSteps(), S, *existing, *NewTable);
      existingOpen = false;
      existing->Close(/*ForceClose=*/false, /*CloseReferenced=*/true, /*UnlockAfterClose=*/false);
    }
    if (ok) {
      // The number is copied out because store frees NewTable. The intent and ExistingTable get
      // the same value.
      NewTable->SetCheckSum();
      const uint32_t checkSum = NewTable->CheckSum();
      auto store = [&] {
        // These are saved before Assign and put back after it, so the table keeps its place, names
        // and kind whatever the copy carries, such as its generated internal name.
        const int32_t position = ExistingTable->Position();
        const std::u16string name = ExistingTable->GetName();
        const std::u16string internalName = ExistingTable->InternalName();
        const bool temporary = ExistingTable->Temporary();
        const bool session = ExistingTable->TemporaryForSession();
        NewTable->ResetConstraintTables();
        NewTable->Decompile();
        ExistingTable->Assign(NewTable, true);
        ExistingTable->AssignCheckSum(checkSum);
        // Frees the copy and clears the caller's pointer. KeepBackups is therefore read from
        // NewTable before the swap starts.
        RemoveTemporaryTable(NewTable);
        ExistingTable->SetPosition(position);
        ExistingTable->SetName(name);
        ExistingTable->SetInternalName(internalName);
        ExistingTable->SetTemporary(temporary);
        ExistingTable->SetTemporaryForSession(session);
        ExistingTable->SetMaintenance(false);
        ExistingTable->SetTemporaryMaintenance(false);
        ExistingTable->SetMaintaining(false);
        ExistingTable->ResetConstraintTables();
        ExistingTable->Decompile();
        // Compiling and validating come before EndUpdate, so a definition that fails is refused
        // while the catalog update can still be cancelled.
        ExistingTable->Compile();
        ExistingTable->Validate();
        // Views compile again against the new definition at their next use.
        FCatalog->DefaultSchema()->Views()->Decompile();
        catalog.EndUpdate();
        // A later failure, for example in the checksum stamp, must not cancel the update, as the
        // catalog is already stored.
        ended = true;
      };
      if (rebuilt) {
        SwapTableFiles(*ExistingTable, *NewTable,
                       {.Rows = R,
                        .Indexes = I,
                        .Blobs = R,
                        .Updates = U,
                        .KeepBackups = NewTable->AlterBackupFiles(),
                        .CatalogChange = true},
                       checkSum, store);
      } else {
        // Nothing is replaced, but the intent still carries the checksum
        // until it is stamped, so a crash in between is stamped at open.
        SwapTableFiles(*ExistingTable, *NewTable, {.KeepBackups = true, .CatalogChange = true}, checkSum, store);
      }
      FSessionManager->ReportAlteration(2, ExistingTable);
    } else {
      // The lock goes before the cancel, which may reload the catalog.
      if (locked) existing->UnlockObject(ltExclusive);
      locked = false;
      // A step that answers false raises no exception: the alteration is reported as 1 and
      // EndAlterTable returns normally.
      CancelAlterTable(ExistingTable, NewTable);
    }
  } catch (...) {
    // The files are closed first, then the lock is given back through the manager, and the cancel
    // comes last because it may reload the catalog.
    release();
    if (NewTable != nullptr) TryQuietly([&] { FTableManagers->Remove(NewTable); });
    if (locked) TryQuietly([&] { existing->UnlockObject(ltExclusive); });
    locked = false;
    if (!ended) TryQuietly([&] { CancelAlterTable(ExistingTable, NewTable); });
    throw;
  }
  if (locked) existing->UnlockObject(ltExclusive);
}

}  // namespace wyv
