// TWYVLocalDatabaseManager: BACKUP and RESTORE DATABASE and the batch set
// they share with the update files (see wyvlocaldb.h; the file's layout is
// wyvstorefileheader.h's, each table's data the chunk stream of
// wyvtablefilechunks.h).
//
// A restore never writes into a table's own files: each table is restored
// into a work copy (a maintenance table beside it in the database folder),
// and only a complete copy replaces the table's files, through the swap
// intent of wyvtableswap.h. A failure or a stop before the swap deletes the
// copy; a failure during it puts the old files back; a crash is finished or
// undone by the next open. The replaced files stay as ".Old" copies, as a
// restore has always left them.
#include <cstdint>
#include <string>

#include "engine/catalog/config/wyvdatabase.h"
#include "engine/catalog/config/wyvprivilege.h"
#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/catalog/schema/wyvcatalog.h"
#include "engine/catalog/schema/wyvschema.h"
#include "engine/foundation/files/wyvfilemgr.h"
#include "engine/foundation/files/wyvguards.h"
#include "engine/foundation/files/wyvstorefiles.h"
#include "engine/foundation/managers/wyvenginemgr.h"
#include "engine/foundation/managers/wyvenginesettings.h"
#include "engine/foundation/streams/wyvfilestream.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/values/wyvdatetime.h"
#include "engine/foundation/wyvallsteps.h"
#include "engine/foundation/wyverror.h"
#include "engine/local/managers/wyvconfigtexts.h"
#include "engine/local/managers/wyvlocaldb.h"
#include "engine/local/managers/wyvlocalsession.h"
#include "engine/local/managers/wyvmanagerscopes.h"
#include "engine/local/managers/wyvstorefileheader.h"
#include "engine/local/managers/wyvstoretransfer.h"
#include "engine/local/storage/database/wyvcatalogmgr.h"
#include "engine/local/storage/index/wyvindexmgr.h"
#include "engine/local/storage/rows/wyvblobfile.h"
#include "engine/local/storage/rows/wyvpublishedfile.h"
#include "engine/local/storage/rows/wyvrowsfile.h"
#include "engine/local/storage/schema/wyvschemaobjectmgrs.h"
#include "engine/local/storage/table/wyvtablemgr.h"
#include "engine/local/storage/tablefiles/wyvtablefilemgr.h"

namespace wyv {

namespace {

constexpr char16_t SBackupHeaderWrite[] = u"Error writing the header to the backup";
constexpr char16_t SBackupHeaderRead[] = u"Error reading the header from the backup";
constexpr char16_t SBackupSignature[] = u"Invalid backup header signature";
constexpr char16_t SRestoreTablesWithCatalog[] =
    u"Restoration of individual tables is not permitted when also restoring the database catalog";
constexpr char16_t SRestoreNoCatalog[] = u"Cannot restore the catalog, the backup does not contain a catalog";
// The placeholders take the table's type name first and its name second, in the order in which
// Restore passes them.
constexpr char16_t SRestoreVersionMismatch[] =
    u"The %s %s version in the backup does not match the version in the database catalog";

// What an exclusive table of this session's cache still holds back goes to
// its files first: a backup copies the files as they are on disk.
void WriteHeldBackChanges(TWYVTableManager& Manager) {
  // The four file managers are looked at only to decide. A null one is skipped, and a single
  // manager in wbWhenFull mode with a pending or held write is enough for one WriteFiles call on
  // the whole table manager.
  bool heldBack = false;
  for (TWYVTableFileManager* file :
       {static_cast<TWYVTableFileManager*>(Manager.RowsetManager()),
        static_cast<TWYVTableFileManager*>(Manager.IndexManager()),
        static_cast<TWYVTableFileManager*>(Manager.BlobManager()),
        static_cast<TWYVTableFileManager*>(Manager.PublishedUpdatesManager())})
    if (file != nullptr && file->WriteBehavior() == wbWhenFull && (file->WritePending() || file->WritingHeld()))
      heldBack = true;
  if (heldBack) Manager.WriteFiles(false);
}

// Syncs every file a restore wrote (they become the table's files next).
void SyncTableFiles(TWYVTableManager& Manager) {
  // Needs the manager still open, since it works through each file's open stream. RestoreTable
  // therefore calls it before closing the copy.
  for (TWYVTableFileManager* file :
       {static_cast<TWYVTableFileManager*>(Manager.RowsetManager()),
        static_cast<TWYVTableFileManager*>(Manager.IndexManager()),
        static_cast<TWYVTableFileManager*>(Manager.BlobManager()),
        static_cast<TWYVTableFileManager*>(Manager.PublishedUpdatesManager())})
    if (file != nullptr && file->FileStream() != nullptr) file->FileStream()->Flush();
}

}  // namespace

// ---- The batch set -------------------------------------------------------------------------------

void TWYVLocalDatabaseManager::BuildBatchTables(const TWYVTableNames& TableNames) {
  // Both callers hold a TWYVCatalogReadScope around this call. The set belongs to the default
  // schema and is shared by backup and restore, so whatever an earlier operation left in it is
  // cleared first.
  TWYVSchema* schema = FCatalog->DefaultSchema();
  TWYVReferencedTables& set = *schema->BatchTables();
  ClearBatchTables();
  try {
    // An empty list of names means every table of the schema, not none.
    if (TableNames.empty()) {
      for (int32_t i = 0; i < schema->Tables()->Count(); ++i) set.Add(schema->Tables()->GetTable(i));
    } else {
      TWYVUser* user = FSessionManager->GetEffectiveUser();
      for (const std::u16string& name : TableNames)
        set.Add(FCatalog->FindTable(schema, name, user, /*RaiseException=*/true, /*IncludeTemporary=*/true));
    }
  } catch (...) {
    // A name that cannot be found raises an error from FindTable. The tables added before it are
    // taken out again, so a caller never sees half a set. Their batch fields have not been touched
    // at this point.
    set.Clear();
    throw;
  }
  // A table named twice must be copied only once. Names that resolve to the IDs 7, 3, 7 are sorted
  // to 3, 7, 7 and end as 3, 7. The resulting order is also the order of the header entries and of
  // the table data in a backup.
  set.SortByID();
  set.RemoveDuplicates();
  // Every table starts from zero. Restore relies on this: a size still at 0 after the header was
  // matched marks a table that has nothing to restore.
  for (int32_t i = 0; i < set.Count(); ++i) {
    TWYVBaseTable* table = set.GetTable(i);
    table->SetBatchOffset(0);
    table->SetBatchSize(0);
    table->SetBatchPos(0);
    table->SetBatchTimeStamp(0);
    table->SetBatchOperation(false);
  }
}

void TWYVLocalDatabaseManager::ClearBatchTables() {
  // The batch fields live on the tables themselves, not in the set. They are reset while the set
  // can still reach the tables, because emptying it alone would leave old offsets and the batch
  // flag behind.
  TWYVReferencedTables& set = *FCatalog->DefaultSchema()->BatchTables();
  for (int32_t i = 0; i < set.Count(); ++i) {
    TWYVBaseTable* table = set.GetTable(i);
    table->SetBatchOffset(0);
    table->SetBatchSize(0);
    table->SetBatchPos(0);
    table->SetBatchTimeStamp(0);
    table->SetBatchOperation(false);
  }
  set.Clear();
}

// ---- BACKUP DATABASE ---------------------------------------------------------------------------------

bool TWYVLocalDatabaseManager::Backup(std::u16string_view BackupName, std::u16string_view StoreName,
                                      const TWYVBackupOptions& Options) {
  const std::u16string text = FormatPlaceholders(SBackupDatabaseText, {FDatabase->GetName()});
  // 1.-2.
  FSessionManager->CheckPrivilege(FDatabase, prBackup, text);
  CheckNoTransaction(text);
  Open(ltShared);
  const TWYVEngineManagerSettings& settings = GetDatabaseSettings();
  // Captured by reference in cleanUp, which unlocks only if LockTransactionTables returned. A
  // failure while building the list or waiting for the locks must not release locks that were
  // never obtained.
  bool locked = false;
  bool done = false;
  // Undoes the preparations in one place for both the normal and the failing end. The tables are
  // unlocked before the list of transaction tables is cleared, and the database closes last. The
  // steps are returned rather than raised, so each caller decides what happens to their errors.
  auto cleanUp = [&] {
    TWYVAllSteps steps;
    steps.Run([&] { ClearBatchTables(); });
    if (locked) steps.Run([&] { UnlockTransactionTables(ltTransaction); });
    steps.Run([&] { ClearTransactionTables(); });
    steps.Run([&] { Close(false); });
    return steps;
  };
  try {
    // 3. Writers of the chosen tables are held off until the end.
    {
      TWYVCatalogReadScope read(*CatalogManager());
      BuildTransactionTables(Options.Tables);
    }
    LockTransactionTables(ltTransaction, -1);
    locked = true;
    TWYVStoreFileHeader header;
    TWYVMemoryStream catalog(settings.CharacterSet());
    TWYVReferencedTables& batch = *FCatalog->DefaultSchema()->BatchTables();
    {
      // The catalog is held for reading only while the set, the saved catalog and the sizes are
      // collected, and is let go before the long copy. The transaction locks taken above stay in
      // force during the copy.
      TWYVCatalogReadScope read(*CatalogManager());
      // 4.
      if (!Options.CatalogOnly) BuildBatchTables(Options.Tables);
      // 5.-6.
      header.Description = Options.Description;
      header.DatabaseName = FDatabase->GetName();
      if (!FDatabase->SystemObject()) header.DatabasePath = FDatabase->Path();
      header.TimeStamp = CurrentTimestamp(false);
      header.UserName = FSessionManager->GetCurrentUserName();
      header.Compression = Options.Compression;
      header.IncludesCatalog = Options.IncludeCatalog;
      if (Options.IncludeCatalog) {
        // Set before Save, so that the saved catalog carries the engine's current catalog version.
        FCatalog->SetVersion(FSessionManager->EngineManager().CatalogVersion());
        FCatalog->Save(catalog, false);
      }
      for (int32_t i = 0; i < batch.Count(); ++i) {
        TWYVBaseTable* table = batch.GetTable(i);
        TWYVSharedTableScope manager(*FTableManagers, table);
        // Must come before GetFilesSize, so that the size is taken after the held-back changes
        // went to the files.
        WriteHeldBackChanges(*manager);
        table->SetBatchSize(manager->GetFilesSize(Options.IncludeUpdates));
        // The offset is 0 for now because it is known only when the copy reaches the table.
        // Entries are added in batch order, so entry i always belongs to batch table i, and the
        // copy loop depends on that.
        header.Tables.push_back({table->GetName(), table->CheckSum(), 0, table->BatchSize()});
      }
    }
    TWYVStoreTransfer store(*FSessionManager, StoreName);
    TWYVFileStream& file = store.BeginWrite(BackupName);
    TWYVMemoryStream headerBytes(settings.CharacterSet());
    // This first header mainly reserves its space: the table data follows it, and the final header
    // is written over it once the offsets are known.
    WriteStoreFileHeader(headerBytes, sfBackup, settings.SignatureDigest(), header, catalog.Memory(), catalog.Size());
    // 7.
    if (!WriteStoreFileHeaderAt0(file, headerBytes)) RaiseBackupError(SBackupHeaderWrite);
    // 8.
    int64_t total = 0;
    // Total and current count across all tables, so progress does not restart with each one.
    // Tables of 300 and 700 bytes give a total of 1,000.
    for (int32_t i = 0; i < batch.Count(); ++i) total += batch.GetTable(i)->BatchSize();
    int64_t current = 0;
    bool copied = true;
    FSessionManager->StartProgress();
    RunThenRelease(
        [&] {
          // A false result from one table ends the loop, and the tables after it are not started.
          for (int32_t i = 0; i < batch.Count() && copied; ++i) {
            TWYVBaseTable* table = batch.GetTable(i);
            table->SetBatchOperation(true);
            TWYVSharedTableScope manager(*FTableManagers, table);
            // The offset is read from the stream rather than added up from the batch sizes,
            // because the size of a table's files need not equal the length of its data in the
            // backup. If the header ends at 4,096 and the first table's data takes 1,000 bytes,
            // the offsets are 4,096 and 5,096.
            table->SetBatchOffset(file.GetPosition());
            header.Tables[size_t(i)].Offset = table->BatchOffset();
            copied = manager->Backup(file, total, current, Options.Compression, Options.IncludeUpdates);
          }
        },
        [&] { FSessionManager->EndProgress(); });
    if (copied) {
      // 9. The same fields again, now with the catalog's size and the
      // tables' offsets: the same length as the first time.
      header.CatalogSize = catalog.Size();
      // The buffer still holds the first header. It is emptied and rewound so that the final one
      // replaces it instead of following it.
      headerBytes.SetSize(0);
      headerBytes.Position(0);
      WriteStoreFileHeader(headerBytes, sfBackup, settings.SignatureDigest(), header, catalog.Memory(),
                           catalog.Size());
      if (!WriteStoreFileHeaderAt0(file, headerBytes)) RaiseBackupError(SBackupHeaderWrite);
      // 10.
      store.CommitAs(std::u16string(BackupName) + settings.BackupExtension());
      done = true;
    }
    // A stopped copy: the store transfer deletes the working file.
  } catch (...) {
    // Errors of the clean-up are dropped here so that the caller gets the failure that caused it.
    // On the normal path below, the first clean-up error is raised instead.
    TryQuietly([&] { cleanUp(); });
    throw;
  }
  // 11.
  cleanUp().RaiseFirst();
  // False means only that the copy was stopped. Failures to write the header or to commit the file
  // leave as exceptions.
  return done;
}

// ---- RESTORE DATABASE ----------------------------------------------------------------------------------

bool TWYVLocalDatabaseManager::Restore(std::u16string_view BackupName, std::u16string_view StoreName,
                                       const TWYVRestoreOptions& Options) {
  const std::u16string text = FormatPlaceholders(SRestoreDatabaseText, {FDatabase->GetName()});
  // 1.-2.
  FSessionManager->CheckPrivilege(FDatabase, prRestore, text);
  CheckNoTransaction(text);
  // Checked before the database is opened, so a contradictory request is refused without taking
  // the exclusive lock.
  if (!Options.Tables.empty() && Options.RestoreCatalog) RaiseRestoreError(SRestoreTablesWithCatalog);
  // 3.
  Open(ltExclusive);
  const TWYVEngineManagerSettings& settings = GetDatabaseSettings();
  // Starts as true, unlike in Backup: a restore of the catalog alone, or one that finds no table
  // to restore, counts as complete. Only a stopped table copy turns it false.
  bool done = true;
  try {
    // 4.-6. The whole header, held to its bounds, before anything changes.
    TWYVStoreTransfer store(*FSessionManager, StoreName);
    TWYVFileStream& file = store.BeginRead(std::u16string(BackupName) + settings.BackupExtension());
    TWYVStoreFileHeader header;
    TWYVMemoryStream catalog(settings.CharacterSet());
    const TWYVStoreFileHeaderState state = LoadStoreFileHeader(
        file, {sfBackup, settings.CharacterSet(), settings.SignatureDigest(), /*CheckTableData=*/true}, header,
        &catalog);
    // A signature that does not match gets its own message. Every other state except Valid is
    // reported as a header that could not be read.
    if (state == TWYVStoreFileHeaderState::ForeignSignature) RaiseRestoreError(SBackupSignature);
    if (state != TWYVStoreFileHeaderState::Valid) RaiseRestoreError(SBackupHeaderRead);
    // 7.
    if (Options.RestoreCatalog) {
      // Refused before managers are removed or the update begins, so a backup without a catalog
      // leaves the present one as it is.
      if (!header.IncludesCatalog) RaiseRestoreError(SRestoreNoCatalog);
      // Managers nobody uses leave before the catalog's objects are replaced.
      FTableManagers->RemoveAllUnused();
      FViewManagers->RemoveAllUnused();
      FRoutineManagers->RemoveAllUnused();
      TWYVCatalogManager& catalogManager = *CatalogManager();
      // Everything up to EndUpdate forms one catalog update. If loading or validating fails, the
      // update is cancelled and the error goes on to the outer handler, which closes the database.
      catalogManager.BeginUpdate();
      try {
        FCatalog->Load(catalog);
        if (Options.ResetPublishedTables) FCatalog->DefaultSchema()->Tables()->ResetPublishIDs();
        FCatalog->Validate();
        FCatalog->SetModified(true);
        catalogManager.EndUpdate();
      } catch (...) {
        CancelCatalogUpdate();
        throw;
      }
    }
    // Comes after the catalog step on purpose: when both are restored, the tables are looked up
    // in, and their checksums compared with, the catalog that was just loaded.
    if (!Options.CatalogOnly) {
      // 8.-9.
      TWYVReferencedTables& batch = *FCatalog->DefaultSchema()->BatchTables();
      RunThenRelease(
          [&] {
            {
              TWYVCatalogReadScope read(*CatalogManager());
              BuildBatchTables(Options.Tables);
            }
            int64_t total = 0;
            for (const TWYVStoreFileTable& entry : header.Tables) {
              // The backup may hold tables that were not asked for or that the catalog does not
              // have. They are not in the batch and are passed over.
              auto* table = static_cast<TWYVBaseTable*>(batch.FindByName(entry.Name, false));
              if (table == nullptr) continue;
              // The data fits only the table definition it was saved with. This loop finishes
              // before the first table is restored, so one mismatch refuses the restore while all
              // table files are still unchanged.
              if (entry.CheckSum != table->CheckSum())
                RaiseRestoreError(FormatPlaceholders(SRestoreVersionMismatch, {table->GetTypeName(), table->GetName()}));
              // Subtracting the present batch size keeps the total right if a name occurs twice in
              // the header. The size is 0 the first time, so an entry of 500 gives a total of 500;
              // a second entry of 300 adds 300 - 500 = -200 and leaves 300, matching the size and
              // offset that are kept.
              total += entry.Size - table->BatchSize();
              table->SetBatchOffset(entry.Offset);
              table->SetBatchSize(entry.Size);
            }
            // 10.
            int64_t current = 0;
            FSessionManager->StartProgress();
            RunThenRelease(
                [&] {
                  for (int32_t i = 0; i < batch.Count() && done; ++i) {
                    TWYVBaseTable* table = batch.GetTable(i);
                    // No header entry matched this table, or its entry has size 0. Its present
                    // files stay in place.
                    if (table->BatchSize() == 0) continue;
                    table->SetBatchOperation(true);
                    // Each table is swapped in on its own, not all at the end. If the third of
                    // five is stopped or fails, the first two keep their restored data and the
                    // last two are not touched.
                    done = RestoreTable(*table, file, header.Compression, current, total);
                  }
                },
                [&] { FSessionManager->EndProgress(); });
          },
          [&] { ClearBatchTables(); });
    }
    // 11.
    store.EndRead();
  } catch (...) {
    TryQuietly([&] { Close(false); });
    throw;
  }
  Close(false);
  return done;
}

// Returns true once the table's files were replaced and false if the copy was stopped, in which
// case the table keeps its old files. Errors are rethrown after the copy was dropped. Current is
// advanced across calls, so the caller passes the same variable for every table.
bool TWYVLocalDatabaseManager::RestoreTable(TWYVBaseTable& Table, TWYVFileStream& Source, int32_t Compression,
                                            int64_t& Current, int64_t Total) {
  // The table's own files close for the swap (an idle kept-open manager
  // lets go; one in use makes the swap fail and leaves the files).
  auto* existing = static_cast<TWYVTableManager*>(FTableManagers->Get(&Table));
  if (existing->Opened() && existing->UseCount() == 0) existing->ForceClose();
  Table.SetSuppressCreateWarning(true);
  TWYVBaseTable* copy = CreateMaintenanceTable(&Table);
  TWYVTableManager* copyManager = nullptr;
  // A copyManager that is not null means the copy is still open and has to be closed before its
  // files are dropped. Errors are kept quiet so that they cannot hide the one being handled.
  auto dropCopy = [&] {
    if (copyManager != nullptr) TryQuietly([&] { copyManager->Close(false, true, true); });
    copyManager = nullptr;
    TryQuietly([&] { static_cast<TWYVTableManager*>(FTableManagers->Get(copy))->Drop(); });
  };
  // Runs on every way out of the try block, and after dropCopy where that is needed: dropCopy
  // finds the manager through the copy's table object, which is removed here.
  auto release = [&] {
    TryQuietly([&] { RemoveTemporaryTable(copy); });
    Table.SetMaintaining(false);
    Table.SetSuppressCreateWarning(false);
  };
  bool restored = false;
  try {
    copyManager = static_cast<TWYVTableManager*>(FTableManagers->Open(copy, ltExclusive));
    // The seek makes each table independent of the others, so skipped tables and a different batch
    // order do not matter.
    Source.Seek(Table.BatchOffset(), orBeginning);
    restored = copyManager->Restore(Source, Total, Current, Compression);
    if (restored) SyncTableFiles(*copyManager);
    // The copy is closed before the swap, which needs its files free. Clearing the pointer keeps
    // dropCopy from closing it a second time if the swap raises an error.
    copyManager->Close(false, true, true);
    copyManager = nullptr;
    if (restored) {
      // Every kind is replaced: a kind the restored table does not have
      // leaves the table's name as its ".Old" copy.
      SwapTableFiles(Table, *copy,
                     {.Rows = true, .Indexes = true, .Blobs = true, .Updates = true, .KeepBackups = true},
                     Table.CheckSum(), [] {});
    } else {
      // The copy was stopped partway, so it is incomplete and is deleted without ever reaching the
      // swap.
      dropCopy();
    }
  } catch (...) {
    dropCopy();
    release();
    throw;
  }
  release();
  return restored;
}

}  // namespace wyv
