// The local database manager's whole-database operations: drop, rename and
// the probes of a closed database's catalog (see wyvlocaldb.h).
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/schema/wyvcatalog.h"
#include "engine/catalog/config/wyvdatabase.h"
#include "engine/catalog/schema/wyvschema.h"
#include "engine/foundation/managers/wyvenginesettings.h"
#include "engine/foundation/files/wyvfilemgr.h"
#include "engine/foundation/files/wyvfilepath.h"
#include "engine/local/managers/wyvlocaldb.h"
#include "engine/local/storage/database/wyvcatalogmgr.h"
#include "engine/local/storage/database/wyvdatabasefiles.h"
#include "engine/local/storage/schema/wyvschemaobjectmgrs.h"
#include "engine/local/storage/journal/wyvtableswap.h"
#include "engine/foundation/text/wyvstringslist.h"

namespace wyv {

namespace {

template <typename Fn>
void RunKeepingFirst(std::exception_ptr& First, Fn&& Step) {
  try {
    Step();
  } catch (...) {
    if (!First) First = std::current_exception();
  }
}

}  // namespace

void TWYVLocalDatabaseManager::DropSchemaObjects() {
  TWYVSchema* schema = FCatalog->DefaultSchema();
  if (schema == nullptr) return;
  const TWYVEngineManagerSettings& settings = GetDatabaseSettings();
  const std::u16string extensions[] = {settings.RowExtension(), settings.IndexExtension(), settings.BlobExtension(),
                                       settings.PublishExtension()};
  TWYVBaseTables& tables = *schema->Tables();
  for (int32_t i = tables.Count() - 1; i >= 0; --i) {
    auto* table = static_cast<TWYVBaseTable*>(tables.Objects(i));
    // Only the table's own files: a name that is not there is no failure.
    // A table read from the catalog file is named in its files by its
    // internal name, one made in this session by its name.
    const std::u16string stem = table->InternalName().empty() ? table->GetName() : table->InternalName();
    for (const std::u16string& extension : extensions) {
      try {
        const std::u16string name = DatabaseFileFullName(*this, *FFileManager, stem + extension);
        if (FFileManager->FileExists(name)) FFileManager->DeleteFile(name);
      } catch (...) {
      }
    }
    std::unique_ptr<TWYVConfigObject> owned(tables.Delete(i));
    FTableManagers->Remove(table);
  }
  for (TWYVConfigObjects* list : {static_cast<TWYVConfigObjects*>(schema->Views()),
                                  static_cast<TWYVConfigObjects*>(schema->Procedures()),
                                  static_cast<TWYVConfigObjects*>(schema->Functions())}) {
    for (int32_t i = list->Count() - 1; i >= 0; --i) {
      TWYVConfigObject* object = list->Objects(i);
      if (list == schema->Views()) FViewManagers->Remove(static_cast<TWYVPrivilegedConfigObject*>(object));
      else FRoutineManagers->Remove(static_cast<TWYVPrivilegedConfigObject*>(object));
      std::unique_ptr<TWYVConfigObject> owned(list->Delete(i));
    }
  }
}

std::vector<std::u16string> TWYVLocalDatabaseManager::GetSideFileNames() {
  std::vector<std::u16string> names;
  if (FFileManager->VirtualOnly()) return names;
  // Swap intents of every slot: a dropped database has no table to finish.
  TWYVStringsList found;
  FFileManager->GetFileNames(IncludeTrailingBackslash(GetDatabasePath()) + GetDatabaseSettings().CatalogName() + u"-*" +
                                 WYV_SWAP_EXTENSION,
                             true, found);
  for (int32_t i = 0; i < found.Count(); ++i) names.push_back(found.Strings(i));
  return names;
}

void TWYVLocalDatabaseManager::Drop(bool KeepContents) {
  // 1.
  if (KeepContents) return;
  const std::u16string path = GetDatabasePath();
  const bool onDisk = !FFileManager->VirtualOnly();
  if (onDisk && !FFileManager->PathExists(path)) return;
  // 2. The exclusive lock refuses while another session has the database
  // open, before anything is deleted.
  if (!FFiles->Opened()) FFiles->Open(ltExclusive);
  else if (!FDatabase->LockState().Contains(lsExclusiveLocked)) LockDatabase(ltExclusive);
  std::exception_ptr first;
  // 3.
  RunKeepingFirst(first, [&] { DropSchemaObjects(); });
  // 4. Whatever step 3 did: the catalog and lock files, the engine's side
  // files, and the folder only when nothing else is left in it (it may be
  // shared with files that are not the database's).
  if (Opened()) RunKeepingFirst(first, [&] { TWYVDatabaseManager::Close(true); });
  FUseCount = 0;
  RunKeepingFirst(first, [&] { FFiles->Drop(); });
  for (const std::u16string& name : GetSideFileNames()) {
    RunKeepingFirst(first, [&] {
      const std::u16string fileName = onDisk ? IncludeTrailingBackslash(path) + name : name;
      if (FFileManager->FileExists(fileName)) FFileManager->DeleteFile(fileName);
    });
  }
  if (onDisk) FFileManager->DeletePath(path);
  if (first) std::rethrow_exception(first);
}

void TWYVLocalDatabaseManager::Rename(std::u16string_view NewName) {
  if (!FFileManager->VirtualOnly() && !FFileManager->PathExists(GetDatabasePath())) return;
  const bool wasOpen = FFiles->Opened();
  if (!wasOpen) FFiles->Open(ltExclusive);
  else LockDatabase(ltExclusive);
  std::exception_ptr first;
  RunKeepingFirst(first, [&] { FDatabase->SetName(NewName); });
  if (wasOpen) RunKeepingFirst(first, [&] { UnlockDatabase(ltExclusive); });
  else RunKeepingFirst(first, [&] { FFiles->Close(); });
  if (first) std::rethrow_exception(first);
}

bool TWYVLocalDatabaseManager::OpenFilesForProbe() {
  if (!FFileManager->VirtualOnly() && !FFileManager->PathExists(GetDatabasePath())) return false;
  // Only a catalog that exists is read: a probe never creates a database.
  if (!FFileManager->FileExists(FFiles->CatalogManager()->FullFileName())) return false;
  FFiles->Open(ltNone);
  return true;
}

Currency TWYVLocalDatabaseManager::GetCatalogVersion() {
  try {
    if (Opened()) {
      TWYVCatalogManager& catalog = *FFiles->CatalogManager();
      catalog.BeginRead();
      const Currency version = FCatalog->Version();
      catalog.EndRead();
      return version;
    }
    if (FFiles->Opened() || !OpenFilesForProbe()) return Currency();
    const Currency version = FCatalog->Version();
    FFiles->Close();
    return version;
  } catch (...) {
    if (!Opened()) {
      try {
        FFiles->Close();
      } catch (...) {
      }
    }
    return Currency();
  }
}

int32_t TWYVLocalDatabaseManager::GetCatalogCharacterSet() {
  try {
    if (Opened()) return FFiles->CatalogManager()->CharacterSet();
    if (FFiles->Opened() || !OpenFilesForProbe()) return 0;
    const int32_t characterSet = FFiles->CatalogManager()->CharacterSet();
    FFiles->Close();
    return characterSet;
  } catch (...) {
    if (!Opened()) {
      try {
        FFiles->Close();
      } catch (...) {
      }
    }
    return 0;
  }
}

}  // namespace wyv
