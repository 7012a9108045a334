// The catalog manager: keeps one database's catalog in its catalog file
// ("WYVDatabase.WYVCat" by default) with the foundation's configuration
// file store (56-byte header, optional encryption, safety copy during
// updates). This class fixes what is particular to a database: the file's
// full name (the database's folder, or the in-memory prefixes), the safety
// copy always in the database's folder, the engine's signature and password
// digests, and the encryption switch of the database entry.
//
// The catalog is read and written under its own ranges of the database's
// lock file (transaction byte and read/write range), so the lock manager
// given here is the database lock manager.
#pragma once

#include <string>

#include "engine/foundation/files/wyvobjmgr.h"

namespace wyv {

class TWYVLocalDatabaseServices;

class TWYVCatalogManager : public TWYVConfigObjectManager {
 public:
  // ConfigObjectToManage: the catalog root (not owned), whose Save and Load
  // are the file's body. Call Initialize() after construction.
  TWYVCatalogManager(TWYVLockableConfigObject* ConfigObjectToManage, TWYVLocalDatabaseServices* DatabaseManagerToUse,
                     TWYVFileManager* FileManagerToUse, TWYVLockManager* LockManagerToUse);

  TWYVLocalDatabaseServices* DatabaseManager() const noexcept { return FDatabaseManager; }
  TWYVLockableConfigObject* Catalog() const noexcept { return FCatalog; }

  // FileName under the same rules as the lock file (DatabaseFileFullName).
  std::u16string GetFullFileName() override;
  // The database's folder and BackupCopyFileName, never the in-memory
  // prefixes (memory files take no safety copy).
  std::u16string GetFullBackupCopyFileName() override;
  // The session settings' signature digest; accepted are it and the
  // default signature's digest.
  TWYVDigest GetSignatureDigest() override;
  bool ValidateSignature(const TWYVDigest& DigestToValidate) override;
  // The database entry's EncryptedCatalog.
  bool GetEncrypted() override;
  // The session settings' encryption password digest.
  TWYVDigest GetPasswordDigest() override;
  // A catalog file cut short by a crash during a store (its body does not
  // fill the size its header names) is put back from its safety copy,
  // which the store completed before it touched the file, and read again.
  // Any other failure passes on unchanged.
  void OpenFile() override;

 private:
  TWYVLocalDatabaseServices* FDatabaseManager;
  TWYVLockableConfigObject* FCatalog;
};

}  // namespace wyv
