// The catalog manager (see wyvcatalogmgr.h).
#include "engine/local/storage/database/wyvcatalogmgr.h"

#include <memory>
#include <string>

#include "engine/foundation/managers/wyvenginesettings.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/files/wyvfilemgr.h"
#include "engine/foundation/files/wyvfilepath.h"
#include "engine/foundation/streams/wyvfilestream.h"
#include "engine/foundation/files/wyvlockmgr.h"
#include "engine/local/storage/services/wyvlocaldbservices.h"

namespace wyv {

// Answers the questions the base configuration manager asks while it stores and loads the catalog:
// file names, digests and the encryption switch. Each answer is fetched from the database services
// when asked for; nothing is kept here. Opening runs the base load first, and only a failure that
// points to a file cut short, with a safety copy at hand, leads to the copy being written back
// under the write lock and one more load.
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
  // An empty copy name goes to the base class, because joining it to the folder would name the
  // folder itself.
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

namespace {

// The reasons of error 100 that a store interrupted half-way leaves.
bool CutShort(const EWYVException& E) {
  // Error 100 has other reasons too, so the message text has to tell them apart. The literal below
  // must stay in step with the wording of the raised message, or the repair no longer starts.
  if (E.ErrorCode() != WYV_ERR_METADATA) return false;
  const std::u16string& text = E.ErrorMsg();
  return text.find(u"does not match the file size") != std::u16string::npos ||
         text.find(SHeaderIncomplete) != std::u16string::npos;
}

}  // namespace

void TWYVCatalogManager::OpenFile() {
  try {
    TWYVConfigObjectManager::OpenFile();
    return;
  } catch (const EWYVException& e) {
    if (!CutShort(e) || FileManager()->VirtualOnly() || !FileManager()->FileExists(GetFullBackupCopyFileName()))
      throw;
  }
  TWYVLockManager& locks = *LockManager();
  // The result is kept so that both ways out below give back only a lock that was taken here.
  const bool tookWrite = locks.LockObject(FCatalog, ltWrite, -1);
  try {
    std::unique_ptr<TWYVFileStream> copy = FileManager()->OpenFile(GetFullBackupCopyFileName(), /*IsExclusive=*/true,
                                                                   /*IsReadOnly=*/true, /*IsHidden=*/false);
    std::unique_ptr<TWYVFileStream> file =
        FileManager()->OpenFile(GetFullFileName(), /*IsExclusive=*/true, /*IsReadOnly=*/false, /*IsHidden=*/false);
    // The whole copy is in memory before the catalog file is touched, so a failed read leaves that
    // file as it was.
    const int64_t size = copy->GetSize();
    std::string bytes(size_t(size > 0 ? size : 0), '\0');
    if (size > 0 && copy->Read(bytes.data(), int32_t(size)) != int32_t(size))
      throw EWYVGeneralException(u"The catalog's safety copy cannot be read");
    // Emptying the file first keeps a tail of the broken contents from surviving behind a shorter
    // copy.
    file->SetSize(0);
    if (size > 0 && file->Write(bytes.data(), int32_t(size)) != int32_t(size))
      throw EWYVGeneralException(u"The catalog file cannot be written");
    file->Flush();
    file->Close();
    copy->Close();
  } catch (...) {
    if (tookWrite) locks.UnlockObject(FCatalog, ltWrite);
    throw;
  }
  if (tookWrite) locks.UnlockObject(FCatalog, ltWrite);
  // Outside any handler: a second failure goes to the caller, so the copy is tried once for each
  // open.
  TWYVConfigObjectManager::OpenFile();
}

}  // namespace wyv
