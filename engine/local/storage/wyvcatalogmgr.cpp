// The catalog manager (see wyvcatalogmgr.h).
#include "engine/local/storage/wyvcatalogmgr.h"

#include "engine/foundation/wyvenginesettings.h"
#include "engine/foundation/wyvfilepath.h"
#include "engine/local/storage/wyvlocaldbservices.h"

namespace wyv {

// Supplies the generic configuration object manager with what it needs for one database's catalog:
// the file paths, the signature and the encryption choice. Every answer is asked from the database
// manager at the moment of the call and no setting is cached here, so a changed setting shows in
// the next call. The database manager is held as a plain pointer and must stay alive as long as
// these methods are called.
TWYVCatalogManager::TWYVCatalogManager(TWYVLockableConfigObject* ConfigObjectToManage,
                                       TWYVLocalDatabaseServices* DatabaseManagerToUse,
                                       TWYVFileManager* FileManagerToUse, TWYVLockManager* LockManagerToUse)
    : TWYVConfigObjectManager(ConfigObjectToManage, LockManagerToUse, FileManagerToUse),
      FDatabaseManager(DatabaseManagerToUse),
      FCatalog(ConfigObjectToManage) {}

std::u16string TWYVCatalogManager::GetFullFileName() {
  return DatabaseFileFullName(*FDatabaseManager, *FileManager(), FileName());
}

std::u16string TWYVCatalogManager::GetFullBackupCopyFileName() {
  // Without a backup copy name the base class decides the path; a given name is placed in the
  // database's own folder.
  if (BackupCopyFileName().empty()) return TWYVConfigObjectManager::GetFullBackupCopyFileName();
  return IncludeTrailingBackslash(FDatabaseManager->GetDatabasePath()) + BackupCopyFileName();
}

TWYVDigest TWYVCatalogManager::GetSignatureDigest() { return FDatabaseManager->GetDatabaseSettings().SignatureDigest(); }

bool TWYVCatalogManager::ValidateSignature(const TWYVDigest& DigestToValidate) {
  return FDatabaseManager->GetDatabaseSettings().ValidateSignature(DigestToValidate);
}

bool TWYVCatalogManager::GetEncrypted() { return FDatabaseManager->GetDatabaseEncryptedCatalog(); }

TWYVDigest TWYVCatalogManager::GetPasswordDigest() {
  return FDatabaseManager->GetDatabaseSettings().EncryptionPasswordDigest();
}

}  // namespace wyv
