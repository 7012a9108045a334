// TWYVLocalDatabaseManager: PUBLISH and UNPUBLISH DATABASE, SAVE UPDATES,
// LOAD UPDATES and the two loaders of change records into a table (see
// wyvlocaldb.h; the file's header is wyvstorefileheader.h's, each table's
// records the body of wyvtablemgrupdates.cpp).
//
// Saving: the recordings are emptied only after the update file is
// complete under its final name, and then in one journalled write of every
// saved table's published-updates file, under the tables' write locks: a
// failed, stopped or killed save leaves every recorded change in place
// (at worst saved twice), never in neither place.
//
// Loading: the header is held to its bounds first; each table's records
// must end inside the table's share of the file.
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvdatabase.h"
#include "engine/catalog/config/wyvprivilege.h"
#include "engine/catalog/config/wyvstore.h"
#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/catalog/schema/wyvcatalog.h"
#include "engine/catalog/schema/wyvschema.h"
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
#include "engine/local/managers/wyvlocalstoremgr.h"
#include "engine/local/managers/wyvmanagerscopes.h"
#include "engine/local/managers/wyvstorefileheader.h"
#include "engine/local/managers/wyvstoretransfer.h"
#include "engine/local/storage/database/wyvcatalogmgr.h"
#include "engine/local/storage/journal/wyvredojournal.h"
#include "engine/local/storage/rows/wyvpublishedfile.h"
#include "engine/local/storage/schema/wyvschemaobjectmgrs.h"
#include "engine/local/storage/table/wyvtablemgr.h"

namespace wyv {

namespace {

constexpr char16_t SCannotPublish[] = u"Cannot publish the %s %s";
constexpr char16_t SUpdatesHeaderWrite[] = u"Error writing the header to the update file";
constexpr char16_t SUpdatesHeaderRead[] = u"Error reading the header from the update file";
constexpr char16_t SUpdatesSignature[] = u"Invalid update file header signature";
// The timestamp of a table whose records are all applied.
constexpr int64_t UpdatesEndMarker = std::numeric_limits<int64_t>::max();
// Rows written into a loader's target between two flushes of its batch.
constexpr int64_t UpdatesTargetFlushRows = 65536;

TWYVTableManager& ManagerOf(TWYVTableManagers& Registry, TWYVBaseTable* Table) {
  return *static_cast<TWYVTableManager*>(Registry.Get(Table));
}

// PUBLISH and UNPUBLISH: what differs between the two.
struct TPublication {
  const char16_t* Text;
  bool Publish;
  int32_t PublishBy;
};

// The reading side of LOAD UPDATES and of the loaders into a table: the
// file opened and its header held to its bounds, the batch set of the
// tables with records in the file, each table's next record in its
// manager's buffer, and the merge by timestamp. The destructor ends what
// is still open (the tables' loads, the batch set, the file, the store).
class TUpdatesMerge {
 public:
  TUpdatesMerge(TWYVLocalDatabaseManager& Db, std::u16string_view StoreName)
      : FDb(Db), FStore(*Db.SessionManager(), StoreName) {}
  ~TUpdatesMerge() {
    TryQuietly([&] { EndTables(); });
    TryQuietly([&] { FDb.ClearBatchTables(); });
  }
  TUpdatesMerge(const TUpdatesMerge&) = delete;
  TUpdatesMerge& operator=(const TUpdatesMerge&) = delete;

  int64_t FileTimeStamp() const noexcept { return FHeader.TimeStamp; }

  // 2.-4.: false when none of the tables has records in the file.
  bool Begin(std::u16string_view UpdatesName, const TWYVTableNames& Tables) {
    const TWYVEngineManagerSettings& settings = FDb.GetDatabaseSettings();
    FFile = &FStore.BeginRead(std::u16string(UpdatesName) + settings.UpdateExtension());
    const TWYVStoreFileHeaderState state = LoadStoreFileHeader(
        *FFile, {sfUpdate, settings.CharacterSet(), settings.SignatureDigest(), /*CheckTableData=*/true}, FHeader,
        nullptr);
    if (state == TWYVStoreFileHeaderState::ForeignSignature) FDb.RaiseLoadUpdatesError(SUpdatesSignature);
    if (state != TWYVStoreFileHeaderState::Valid) FDb.RaiseLoadUpdatesError(SUpdatesHeaderRead);
    {
      TWYVCatalogReadScope read(*FDb.CatalogManager());
      FDb.BuildBatchTables(Tables);
    }
    TWYVReferencedTables& batch = Batch();
    for (const TWYVStoreFileTable& entry : FHeader.Tables) {
      if (entry.Size == 0) continue;
      auto* table = static_cast<TWYVBaseTable*>(batch.FindByName(entry.Name, false));
      if (table == nullptr) continue;
      FTotal += entry.Size - table->BatchSize();
      table->SetBatchOffset(entry.Offset);
      table->SetBatchPos(entry.Offset);
      table->SetBatchSize(entry.Size);
    }
    for (int32_t i = batch.Count() - 1; i >= 0; --i)
      if (batch.GetTable(i)->BatchSize() == 0) batch.Delete(i);
    return batch.Count() > 0;
  }

  // 5.: every table opened for the load with its first record read.
  void ReadFirstRecords(bool NoTriggers) {
    FNoTriggers = NoTriggers;
    TWYVReferencedTables& batch = Batch();
    for (int32_t i = 0; i < batch.Count(); ++i) {
      TWYVBaseTable* table = batch.GetTable(i);
      FDb.TableManagers().Open(table, ltShared);
      ++FOpened;
      TWYVTableManager& manager = ManagerOf(FDb.TableManagers(), table);
      manager.BeginLoadUpdates(NoTriggers);
      ++FLoading;
      ReadNextRecord(*table, manager);
    }
  }

  // 7.: the records of every table in timestamp order, each handed to
  // Apply with its table's manager; false when the progress asked to stop.
  bool Merge(const std::function<void(TWYVTableManager&)>& Apply) {
    TWYVReferencedTables& batch = Batch();
    TWYVLocalSessionManager& session = *FDb.SessionManager();
    for (;;) {
      batch.SortByTimeStamp();
      TWYVBaseTable* table = batch.GetTable(0);
      if (table->BatchTimeStamp() == UpdatesEndMarker) return true;
      TWYVTableManager& manager = ManagerOf(FDb.TableManagers(), table);
      Apply(manager);
      if (table->BatchSize() > 0) ReadNextRecord(*table, manager);
      else table->SetBatchTimeStamp(UpdatesEndMarker);
      const int32_t percent = FTotal > 0 ? int32_t(FCurrent * 100 / FTotal) : 100;
      if (!session.CheckProgressInterval(percent)) return false;
    }
  }

  // 9.: every table's load ended (triggers back) and its manager closed, in
  // ID order; each step is tried, the first failure raised.
  void EndTables() {
    TWYVReferencedTables& batch = Batch();
    batch.SortByID();
    TWYVAllSteps steps;
    for (int32_t i = 0; i < batch.Count(); ++i) {
      TWYVBaseTable* table = batch.GetTable(i);
      TWYVTableManager& manager = ManagerOf(FDb.TableManagers(), table);
      if (i < FLoading) steps.Run([&] { manager.EndLoadUpdates(FNoTriggers); });
      if (i < FOpened) steps.Run([&] { manager.Close(false, true, true); });
    }
    FLoading = 0;
    FOpened = 0;
    steps.Run([&] { FStore.EndRead(); });
    steps.RaiseFirst();
  }

 private:
  TWYVReferencedTables& Batch() { return *FDb.Catalog()->DefaultSchema()->BatchTables(); }

  // The table's next record into its manager's buffer; a record that runs
  // past the table's share of the file is a damaged file.
  void ReadNextRecord(TWYVBaseTable& Table, TWYVTableManager& Manager) {
    FFile->Seek(Table.BatchPos(), orBeginning);
    const int32_t count = Manager.LoadNextUpdate(*FFile, FCurrent, FHeader.Compression, FTotal);
    if (count > Table.BatchSize()) Manager.RaiseUpdateReadError();
    Table.SetBatchPos(FFile->GetPosition());
    Table.SetBatchSize(Table.BatchSize() - count);
    Table.SetBatchTimeStamp(Manager.GetNextUpdateTimestamp());
  }

  TWYVLocalDatabaseManager& FDb;
  TWYVStoreTransfer FStore;
  TWYVFileStream* FFile = nullptr;
  TWYVStoreFileHeader FHeader;
  int64_t FTotal = 0;
  int64_t FCurrent = 0;
  bool FNoTriggers = false;
  // Tables (in batch order) whose manager is open / whose load began.
  int32_t FOpened = 0;
  int32_t FLoading = 0;
};

// PUBLISH / UNPUBLISH (steps 3.-5.): inside the caller's catalog update.
void ChangePublication(TWYVLocalDatabaseManager& Db, const TWYVTableNames& Tables, const TPublication& Change) {
  Db.BuildBatchTables(Tables);
  TWYVReferencedTables& batch = *Db.Catalog()->DefaultSchema()->BatchTables();
  for (int32_t i = 0; i < batch.Count(); ++i) {
    TWYVBaseTable* table = batch.GetTable(i);
    if (table->TemporaryForSession()) {
      const std::u16string reason = FormatPlaceholders(SCannotPublish, {table->GetTypeName(), table->GetName()});
      if (Change.Publish) Db.RaisePublishError(reason);
      Db.RaiseUnpublishError(reason);
    }
  }
  for (int32_t i = 0; i < batch.Count(); ++i) {
    TWYVBaseTable* table = batch.GetTable(i);
    if (table->IsPublished() == Change.Publish) continue;
    TWYVTableManager& manager = ManagerOf(Db.TableManagers(), table);
    if (manager.Opened() && manager.UseCount() == 0) manager.ForceClose();
    const bool locked = manager.LockObject(ltExclusive);
    const int32_t publishType = table->PublishType();
    const uint32_t checkSum = table->CheckSum();
    RunThenRelease(
        [&] {
          try {
            if (Change.Publish) manager.Publish(Change.PublishBy);
            else manager.Unpublish();
          } catch (...) {
            // A table whose published-updates file was not made stays as
            // it was: the stored catalog must match its files.
            if (Change.Publish && table->IsPublished()) {
              table->SetIsPublished(false);
              table->SetPublishType(publishType);
              table->AssignCheckSum(checkSum);
            }
            throw;
          }
        },
        [&] {
          if (locked) manager.UnlockObject(ltExclusive);
        });
  }
}

void RunPublication(TWYVLocalDatabaseManager& Db, const TWYVTableNames& Tables, const TPublication& Change) {
  // 1.
  const std::u16string text = FormatPlaceholders(Change.Text, {Db.Database()->GetName()});
  Db.SessionManager()->CheckPrivilege(Db.Database(), prMaintain, text);
  Db.CheckNoTransaction(text);
  // 2.
  Db.Open(ltShared);
  RunThenRelease(
      [&] {
        TWYVCatalogManager& catalog = *Db.CatalogManager();
        catalog.BeginUpdate();
        std::exception_ptr failure;
        try {
          ChangePublication(Db, Tables, Change);
        } catch (...) {
          failure = std::current_exception();
        }
        TryQuietly([&] { Db.ClearBatchTables(); });
        // 5. What was done is stored, also after a table failed.
        try {
          catalog.EndUpdate();
        } catch (...) {
          TryQuietly([&] {
            Db.TableManagers().RemoveAllUnused();
            Db.Catalog()->SetModified(true);
            catalog.CancelUpdate();
          });
          if (!failure) throw;
        }
        if (failure) std::rethrow_exception(failure);
      },
      [&] { Db.Close(false); });
}

}  // namespace

// ---- PUBLISH and UNPUBLISH DATABASE ------------------------------------------------------------------

bool TWYVLocalDatabaseManager::Publish(const TWYVTableNames& TablesToPublish, int32_t PublishBy) {
  RunPublication(*this, TablesToPublish, {SPublishDatabaseText, true, PublishBy});
  return true;
}

bool TWYVLocalDatabaseManager::Unpublish(const TWYVTableNames& TablesToUnpublish) {
  RunPublication(*this, TablesToUnpublish, {SUnpublishDatabaseText, false, 0});
  return true;
}

// ---- SAVE UPDATES ---------------------------------------------------------------------------------------------

bool TWYVLocalDatabaseManager::SaveUpdates(std::u16string_view UpdatesName, std::u16string_view StoreName,
                                           const TWYVSaveUpdatesOptions& Options) {
  const std::u16string text = FormatPlaceholders(SSaveDatabaseUpdatesText, {FDatabase->GetName()});
  // 1.-2.
  FSessionManager->CheckPrivilege(FDatabase, prMaintain, text);
  CheckNoTransaction(text);
  Open(ltShared);
  const TWYVEngineManagerSettings& settings = GetDatabaseSettings();
  bool locked = false;
  bool done = false;
  auto cleanUp = [&] {
    TWYVAllSteps steps;
    steps.Run([&] { ClearBatchTables(); });
    if (locked) steps.Run([&] { UnlockTransactionTables(ltTransaction); });
    steps.Run([&] { ClearTransactionTables(); });
    steps.Run([&] { Close(false); });
    return steps;
  };
  try {
    {
      TWYVCatalogReadScope read(*CatalogManager());
      BuildTransactionTables(Options.Tables);
    }
    LockTransactionTables(ltTransaction, -1);
    locked = true;
    TWYVReferencedTables& batch = *FCatalog->DefaultSchema()->BatchTables();
    {
      TWYVCatalogReadScope read(*CatalogManager());
      BuildBatchTables(Options.Tables);
    }
    // 3.-4.
    TWYVStoreFileHeader header;
    header.Description = Options.Description;
    header.DatabaseName = FDatabase->GetName();
    if (!FDatabase->SystemObject()) header.DatabasePath = FDatabase->Path();
    int64_t lastTimeStamp = CurrentTimestamp(false);
    header.TimeStamp = lastTimeStamp;
    header.UserName = FSessionManager->GetCurrentUserName();
    header.Compression = Options.Compression;
    int64_t total = 0;
    for (int32_t i = 0; i < batch.Count(); ++i) {
      TWYVBaseTable* table = batch.GetTable(i);
      TWYVSharedTableScope manager(*FTableManagers, table);
      manager->BeginBatchRead();
      total += manager->GetPublishedUpdatesSize();
      header.Tables.push_back({table->GetName(), 0, 0, 0});
    }
    // 6.-9. (the file is cancelled by its transfer on every way out but success)
    auto writeFile = [&]() -> bool {
      TWYVStoreTransfer store(*FSessionManager, StoreName);
      TWYVFileStream& file = store.BeginWrite(UpdatesName);
      TWYVMemoryStream headerBytes(settings.CharacterSet());
      WriteStoreFileHeader(headerBytes, sfUpdate, settings.SignatureDigest(), header, nullptr, 0);
      // 6.
      if (!WriteStoreFileHeaderAt0(file, headerBytes)) RaiseSaveUpdatesError(SUpdatesHeaderWrite);
      int64_t current = 0;
      bool saved = true;
      FSessionManager->StartProgress();
      RunThenRelease(
          [&] {
            for (int32_t i = 0; i < batch.Count() && saved; ++i) {
              TWYVBaseTable* table = batch.GetTable(i);
              table->SetBatchOperation(true);
              TWYVSharedTableScope manager(*FTableManagers, table);
              table->SetBatchOffset(file.GetPosition());
              saved = manager->SaveUpdates(file, current, Options.Compression, lastTimeStamp, total);
              table->SetBatchSize(file.GetPosition() - table->BatchOffset());
              header.Tables[size_t(i)].Offset = table->BatchOffset();
              header.Tables[size_t(i)].Size = table->BatchSize();
            }
          },
          [&] { FSessionManager->EndProgress(); });
      if (saved) {
        // 7.
        header.TimeStamp = lastTimeStamp;
        headerBytes.SetSize(0);
        headerBytes.Position(0);
        WriteStoreFileHeader(headerBytes, sfUpdate, settings.SignatureDigest(), header, nullptr, 0);
        if (!WriteStoreFileHeaderAt0(file, headerBytes)) RaiseSaveUpdatesError(SUpdatesHeaderWrite);
        // 9. before 8.: the file takes its name before anything is emptied.
        store.CommitAs(std::u16string(UpdatesName) + settings.UpdateExtension());
        if (Options.RemoveUpdates) {
          // One all-or-nothing write of every emptied recording, under the
          // write locks (readers of the files are gone).
          LockTransactionTables(ltWrite, -1);
          RunThenRelease(
              [&] {
                std::vector<std::unique_ptr<TWYVSharedTableScope>> open;
                std::vector<TWYVTableFileManager*> files;
                for (int32_t i = 0; i < batch.Count(); ++i) {
                  open.push_back(std::make_unique<TWYVSharedTableScope>(*FTableManagers, batch.GetTable(i)));
                  TWYVTableManager& manager = **open.back();
                  if (!manager.HasPublishedFile() || manager.PublishedUpdatesManager() == nullptr) continue;
                  manager.PublishedUpdatesManager()->Empty();
                  files.push_back(manager.PublishedUpdatesManager());
                }
                try {
                  TWYVTableManager::WriteFilesJournalled(GetDatabaseJournal(), files, true);
                } catch (...) {
                  TWYVRedoJournal* journal = GetDatabaseJournal();
                  if (journal == nullptr || !journal->Pending())
                    for (TWYVTableFileManager* emptied : files) TryQuietly([&] { emptied->DiscardChanges(); });
                  throw;
                }
              },
              [&] { UnlockTransactionTables(ltWrite); });
        }
        return true;
      }
      return false;
    };
    // 5. Nothing to save: no file, nothing emptied.
    done = (Options.OnlyIfNotEmpty && total == 0) || writeFile();
  } catch (...) {
    TryQuietly([&] { cleanUp(); });
    throw;
  }
  // 10.
  cleanUp().RaiseFirst();
  return done;
}

// ---- LOAD UPDATES -------------------------------------------------------------------------------------------------

bool TWYVLocalDatabaseManager::LoadUpdates(std::u16string_view UpdatesName, std::u16string_view StoreName,
                                           const TWYVLoadUpdatesOptions& Options) {
  const std::u16string text = FormatPlaceholders(SLoadDatabaseUpdatesText, {FDatabase->GetName()});
  // 1.-2.
  FSessionManager->CheckPrivilege(FDatabase, prMaintain, text);
  CheckNoTransaction(text);
  Open(ltShared);
  RunThenRelease(
      [&] {
        TUpdatesMerge merge(*this, StoreName);
        // 3.-4.
        if (!merge.Begin(UpdatesName, Options.Tables)) return;
        // 5.-6.
        merge.ReadFirstRecords(Options.NoTriggers);
        FSessionManager->StartProgress();
        RunThenRelease(
            [&] {
              StartTransaction(Options.Tables, -1);
              try {
                // 7. A stop ends the loop; what was applied is committed.
                merge.Merge([&](TWYVTableManager& Manager) { Manager.LoadUpdate(Options.IgnoreMissingUpdates); });
                // 8.
                Commit(true, false);
              } catch (...) {
                if (GetDatabaseInTransaction()) TryQuietly([&] { Rollback(); });
                throw;
              }
              FSessionManager->EngineManager().SetTimeStamp(merge.FileTimeStamp());
            },
            [&] { FSessionManager->EndProgress(); });
        // 9.-10.
        merge.EndTables();
      },
      [&] { Close(false); });
  return true;
}

void TWYVLocalDatabaseManager::LoadUpdatesIntoTable(std::u16string_view UpdatesName, std::u16string_view StoreName,
                                                    const TWYVTableNames& TablesToLoad, TWYVBaseTable* TableToUse) {
  Open(ltShared);
  RunThenRelease(
      [&] {
        TWYVSharedTableScope target(*FTableManagers, TableToUse);
        TUpdatesMerge merge(*this, StoreName);
        if (!merge.Begin(UpdatesName, TablesToLoad)) return;
        merge.ReadFirstRecords(false);
        FSessionManager->StartProgress();
        RunThenRelease(
            [&] {
              target->BeginBatchUpdate();
              try {
                int64_t written = 0;
                merge.Merge([&](TWYVTableManager& Manager) {
                  Manager.LoadUpdatesIntoTable(*target);
                  if (++written % UpdatesTargetFlushRows == 0) target->FlushBatchUpdate();
                });
                target->EndBatchUpdate();
              } catch (...) {
                TryQuietly([&] { target->AbortBatchUpdate(); });
                throw;
              }
            },
            [&] { FSessionManager->EndProgress(); });
        merge.EndTables();
      },
      [&] { Close(false); });
}

void TWYVLocalDatabaseManager::LoadPublishedUpdatesIntoTable(const TWYVTableNames& TablesToLoad,
                                                             TWYVBaseTable* TableToUse) {
  // The pending changes are read as the System user.
  FSessionManager->PushCurrentUser();
  RunThenRelease(
      [&] {
        FSessionManager->SetCurrentUser(FSessionManager->Config()->SystemUser());
        const std::u16string storeName = FSessionManager->Config()->TemporaryStore()->GetName();
        const std::u16string extension = GetDatabaseSettings().UpdateExtension();
        std::u16string root;
        {
          TWYVStoreTransfer store(*FSessionManager, storeName);
          root = store.Store().GetUniqueFileRoot(FDatabase->GetName(), extension);
        }
        TWYVSaveUpdatesOptions save;
        save.Tables = TablesToLoad;
        save.Compression = 6;
        if (!SaveUpdates(root, storeName, save)) return;
        RunThenRelease([&] { LoadUpdatesIntoTable(root, storeName, TablesToLoad, TableToUse); },
                       [&] {
                         TWYVStoreTransfer store(*FSessionManager, storeName);
                         store.Store().DeleteFile(root + extension);
                       });
      },
      [&] { FSessionManager->PopCurrentUser(); });
}

}  // namespace wyv
