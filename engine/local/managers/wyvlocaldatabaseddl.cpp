// The database side of the configuration changes (see wyvlocalsession.h):
// dropping a database's files only after the configuration no longer holds
// it, the end and cancel of ALTER DATABASE with its catalog rewrite and its
// move to a new folder, and the session's store and migrator settings.
//
// A move copies, under the database's exclusive lock, the catalog (written
// afresh at the new place, so a changed encryption applies) and every file
// of every table from the old folder to the new one through the two
// databases' file managers, and syncs them; the configuration is stored
// next, and only then are the old files deleted. Any failure before the
// configuration is stored deletes the copies, so the database stays whole
// where it was.
#include <algorithm>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/catalog/schema/wyvcatalog.h"
#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvdatabase.h"
#include "engine/catalog/config/wyvmigrator.h"
#include "engine/catalog/schema/wyvschema.h"
#include "engine/catalog/config/wyvstore.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/files/wyvfilemgr.h"
#include "engine/foundation/files/wyvfilepath.h"
#include "engine/foundation/streams/wyvfilestream.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/local/managers/wyvconfigbrackets.h"
#include "engine/local/managers/wyvconfigtexts.h"
#include "engine/local/managers/wyvlocaldb.h"
#include "engine/local/managers/wyvlocalsession.h"
#include "engine/local/storage/database/wyvcatalogmgr.h"
#include "engine/local/storage/database/wyvdatabaselock.h"
#include "engine/local/storage/services/wyvlocaldbservices.h"

namespace wyv {

namespace {

// Bytes moved per read while a file is copied.
constexpr int32_t CopyChunkSize = 1 << 16;

// Copies Entry's definition into Existing, which keeps its place and ID.
void CopyDefinition(TWYVDatabaseContainer* Existing, TWYVDatabaseContainer* Entry) {
  const int32_t position = Existing->Position();
  const int32_t id = Existing->ID();
  Existing->Assign(Entry, true);
  Existing->SetPosition(position);
  if (Existing->ID() != id) Existing->SetID(id);
}

bool FolderExists(TWYVLocalDatabaseManager& Manager) {
  return Manager.FileManager()->VirtualOnly() || Manager.FileManager()->PathExists(Manager.GetDatabasePath());
}

// The names (without folder) of every file of every table of the catalog.
std::vector<std::u16string> TableFileNames(TWYVCatalog& Catalog, const TWYVEngineManagerSettings& Settings) {
  std::vector<std::u16string> names;
  TWYVSchema* schema = Catalog.DefaultSchema();
  if (schema == nullptr || schema->Tables() == nullptr) return names;
  TWYVBaseTables& tables = *schema->Tables();
  for (int32_t i = 0; i < tables.Count(); ++i) {
    const std::u16string base = tables.GetTable(i)->InternalName().empty() ? tables.GetTable(i)->GetName()
                                                                           : tables.GetTable(i)->InternalName();
    for (const std::u16string* extension : {&Settings.RowExtension(), &Settings.IndexExtension(),
                                            &Settings.BlobExtension(), &Settings.PublishExtension()})
      names.push_back(base + *extension);
  }
  return names;
}

// Copies one file between two file managers and makes the copy durable;
// a failure leaves the partial copy for the caller to delete.
void CopyFileBetween(TWYVFileManager& From, std::u16string_view FromName, TWYVFileManager& To,
                     std::u16string_view ToName) {
  std::unique_ptr<TWYVFileStream> source =
      From.OpenFile(FromName, /*IsExclusive=*/false, /*IsReadOnly=*/true, /*IsHidden=*/false);
  std::unique_ptr<TWYVFileStream> target =
      To.CreateFile(ToName, /*IsExclusive=*/false, /*IsTemporary=*/false, /*IsHidden=*/false);
  std::vector<uint8_t> buffer(static_cast<size_t>(CopyChunkSize));
  const int64_t size = source->GetSize();
  int64_t done = 0;
  while (done < size) {
    const int32_t want = int32_t(std::min<int64_t>(CopyChunkSize, size - done));
    const int32_t got = source->Read(buffer.data(), want);
    if (got != want) From.RaiseFileManagerError(FormatPlaceholders(SFileReadError, {FromName}));
    if (target->Write(buffer.data(), got) != got) To.RaiseFileManagerError(FormatPlaceholders(SFileWriteError, {ToName}));
    done += got;
  }
  target->Flush();
  target->Close();
  source->Close();
}

// Deletes the files that exist of Names; failures are ignored (the caller
// reports its own).
void DeleteQuietly(TWYVFileManager& Files, const std::vector<std::u16string>& Names) noexcept {
  for (const std::u16string& name : Names) {
    try {
      if (Files.FileExists(name)) Files.DeleteFile(name);
    } catch (...) {
    }
  }
}

}  // namespace

// ---- Drop ---------------------------------------------------------------------------------------

bool TWYVLocalSessionManager::OpenDroppingDatabase(TWYVDatabaseContainer* Database) {
  auto* manager = dynamic_cast<TWYVLocalDatabaseManager*>(GetDatabaseManager(Database));
  if (manager == nullptr || !FolderExists(*manager)) return false;
  manager->Open(ltExclusive);
  return true;
}

void TWYVLocalSessionManager::CloseDroppingDatabase(TWYVDatabaseContainer* Database) noexcept {
  try {
    if (TWYVLocalDatabaseManager* manager = FindLocalDatabaseManager(Database)) manager->Close(false);
  } catch (...) {
  }
}

void TWYVLocalSessionManager::DropDatabaseFiles(TWYVDatabaseContainer* Database) noexcept {
  TWYVLocalDatabaseManager* manager = FindLocalDatabaseManager(Database);
  if (manager == nullptr) return;
  try {
    manager->Drop(false);
  } catch (const std::exception& e) {
    LogAfterStore(e);
  }
}

// ---- Alter --------------------------------------------------------------------------------------

void TWYVLocalSessionManager::RewriteCatalog(TWYVLocalDatabaseManager& Manager, TWYVDatabaseContainer* Entry) {
  TWYVCatalogManager& catalog = *Manager.CatalogManager();
  catalog.BeginUpdate();
  try {
    CopyDefinition(Manager.Database(), Entry);
    Manager.Catalog()->SetModified(true);
    catalog.Initialize();
    catalog.EndUpdate();
  } catch (...) {
    try {
      catalog.CancelUpdate();
    } catch (...) {
    }
    throw;
  }
}

void TWYVLocalSessionManager::EndAlterDatabase(TWYVDatabaseContainer* ExistingDatabase,
                                               std::unique_ptr<TWYVDatabaseContainer>& NewDatabase) {
  // 1.
  auto* manager = dynamic_cast<TWYVLocalDatabaseManager*>(GetDatabaseManager(ExistingDatabase));
  // 2. Without a folder only the entry changes.
  if (manager == nullptr || !FolderExists(*manager)) {
    CopyDefinition(ExistingDatabase, NewDatabase.get());
    NewDatabase.reset();
    FConfigManager->EndUpdate();
    ReportAlteration(2, ExistingDatabase);
    return;
  }
  // 3. No other session may have the database open.
  manager->Open(ltExclusive);
  std::vector<std::u16string> oldFiles;
  std::u16string oldFolder;
  std::vector<std::u16string> copies;
  TWYVFileManager* oldFileManager = manager->FileManager();
  std::unique_ptr<TWYVDatabaseManager> moved;
  // The definition before a catalog rewrite, to write the catalog back
  // under it when the configuration cannot be stored.
  std::unique_ptr<TWYVDatabaseContainer> previous;
  try {
    const bool samePlace = ExistingDatabase->InMemory() == NewDatabase->InMemory() &&
                           SameTextCaseInsensitive(ExistingDatabase->Path(), NewDatabase->Path());
    if (samePlace) {
      if (ExistingDatabase->EncryptedCatalog() == NewDatabase->EncryptedCatalog()) {
        CopyDefinition(ExistingDatabase, NewDatabase.get());
      } else {
        previous = std::make_unique<TWYVDatabaseContainer>(FConfig.get());
        previous->Assign(ExistingDatabase, true);
        RewriteCatalog(*manager, NewDatabase.get());
      }
    } else {
      // The old files, named while the entry still has its old place.
      oldFolder = manager->GetDatabasePath();
      for (const std::u16string& name : TableFileNames(*manager->Catalog(), *FSettings))
        oldFiles.push_back(DatabaseFileFullName(*manager, *oldFileManager, name));
      oldFiles.push_back(manager->CatalogManager()->FullFileName());
      oldFiles.push_back(manager->CatalogManager()->FullBackupCopyFileName());
      oldFiles.push_back(manager->LockManager()->FullFileName());
      // The new place: its own manager (not registered), opened
      // exclusively, the table files copied, the catalog written there.
      moved = CreateDatabaseManager(NewDatabase.get(), false);
      auto& target = dynamic_cast<TWYVLocalDatabaseManager&>(*moved);
      target.Open(ltExclusive);
      TWYVFileManager& newFiles = *target.FileManager();
      for (const std::u16string& name : TableFileNames(*manager->Catalog(), *FSettings)) {
        const std::u16string from = DatabaseFileFullName(*manager, *oldFileManager, name);
        if (!oldFileManager->FileExists(from)) continue;
        const std::u16string to = DatabaseFileFullName(target, newFiles, name);
        copies.push_back(to);
        CopyFileBetween(*oldFileManager, from, newFiles, to);
      }
      if (!newFiles.VirtualOnly()) newFiles.FlushDirectory(target.GetDatabasePath());
      // The catalog's body, carried over whole and written under the new
      // entry's encryption.
      TWYVMemoryStream body(FSettings->CharacterSet());
      manager->Catalog()->Save(body, false);
      body.SetPosition(0);
      TWYVCatalogManager& catalog = *target.CatalogManager();
      catalog.BeginUpdate();
      try {
        target.Catalog()->Load(body);
        target.Catalog()->SetModified(true);
        catalog.Initialize();
        catalog.EndUpdate();
      } catch (...) {
        try {
          catalog.CancelUpdate();
        } catch (...) {
        }
        throw;
      }
      target.Close(true);
      CopyDefinition(ExistingDatabase, NewDatabase.get());
    }
    // 4. Stored while the old place is still held exclusively.
    FConfigManager->EndUpdate();
  } catch (...) {
    // 5. Nothing of the new place stays; the old place is whole, its
    // catalog under the encryption the configuration still names.
    if (previous != nullptr) {
      try {
        RewriteCatalog(*manager, previous.get());
      } catch (...) {
      }
    }
    if (moved != nullptr) {
      auto& target = static_cast<TWYVLocalDatabaseManager&>(*moved);
      TWYVFileManager& newFiles = *target.FileManager();
      DeleteQuietly(newFiles, copies);
      const std::u16string newFolder = target.GetDatabasePath();
      const std::u16string newCatalogCopy = target.CatalogManager()->FullBackupCopyFileName();
      try {
        target.Drop(false);
      } catch (...) {
      }
      moved.reset();
      // The new catalog's safety copy is no database's either.
      DeleteQuietly(newFiles, {newCatalogCopy});
      if (!newFiles.VirtualOnly()) newFiles.DeletePath(newFolder);
    }
    try {
      manager->Close(false);
    } catch (...) {
    }
    throw;
  }
  moved.reset();
  NewDatabase.reset();
  try {
    manager->Close(false);
  } catch (const std::exception& e) {
    LogAfterStore(e);
  }
  // The old files go once the configuration names the new place.
  if (!oldFiles.empty()) {
    for (const std::u16string& name : oldFiles) {
      try {
        if (oldFileManager->FileExists(name)) oldFileManager->DeleteFile(name);
      } catch (const std::exception& e) {
        LogAfterStore(e);
      }
    }
  }
  // The folder goes only when nothing else is left in it.
  if (!oldFolder.empty() && !oldFileManager->VirtualOnly()) oldFileManager->DeletePath(oldFolder);
  ReleaseDatabaseManager(ExistingDatabase);
  ReportAlteration(2, ExistingDatabase);
}

void TWYVLocalSessionManager::CancelAlterDatabase(TWYVDatabaseContainer* ExistingDatabase,
                                                  std::unique_ptr<TWYVDatabaseContainer>& NewDatabase) {
  if (ExistingDatabase != nullptr) {
    NewDatabase.reset();
    ReportAlteration(1, ExistingDatabase);
  }
  FConfigManager->CancelUpdate();
}

// ---- Settings -----------------------------------------------------------------------------------

void TWYVLocalSessionManager::SetStoreSetting(std::u16string_view StoreName, std::u16string& Setting,
                                              std::u16string_view TableName, std::u16string_view SettingName) {
  TWYVConfigReadBracket read(*FConfigManager);
  if (!StoreName.empty()) FConfig->Stores()->FindByName(StoreName, FCurrentUser, true);
  Setting = StoreName;
  ConfigTableChanged(TableName);
  read.End();
  ReportSettingSet(SettingName);
}

void TWYVLocalSessionManager::SetBackupsStoreSetting(std::u16string_view StoreName) {
  SetStoreSetting(StoreName, Choices().BackupsStore, u"Backups", SBackupsStoreSetting);
}

void TWYVLocalSessionManager::SetUpdatesStoreSetting(std::u16string_view StoreName) {
  SetStoreSetting(StoreName, Choices().UpdatesStore, u"Updates", SUpdatesStoreSetting);
}

void TWYVLocalSessionManager::SetFilesStoreSetting(std::u16string_view StoreName) {
  SetStoreSetting(StoreName, Choices().FilesStore, u"Files", SFilesStoreSetting);
}

void TWYVLocalSessionManager::SetMigratorSetting(std::u16string_view MigratorName) {
  TWYVConfigReadBracket read(*FConfigManager);
  if (!MigratorName.empty()) FConfig->Migrators()->FindByName(MigratorName, true);
  Choices().Migrator = MigratorName;
  for (const char16_t* table :
       {u"MigratorParams", u"MigratorTables", u"MigratorViews", u"MigratorFunctions", u"MigratorProcedures"})
    ConfigTableChanged(table);
  read.End();
  ReportSettingSet(SMigratorSetting);
}

}  // namespace wyv
