// The mixed store manager (see wyvmixedstoremgr.h).
#include "engine/mixed/wyvmixedstoremgr.h"

#include "engine/catalog/config/wyvstore.h"
#include "engine/comms/wyvremoterequests.h"
#include "engine/comms/wyvremotesession.h"
#include "engine/comms/wyvremotestore.h"
#include "engine/foundation/managers/wyvfunctioncodes.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/wyvenv.h"
#include "engine/local/managers/wyvlocalsession.h"

namespace wyv {

// Forwards file operations to a store reached through a private remote session. OpenStoreFiles
// connects, logs in and sets FRemoteStoreManager; CloseStoreFiles undoes these steps in reverse
// order. That pointer also serves as the open flag: Remote turns it into a reference or raises,
// while the cancels and BytesLeftToRead test it themselves and do without an error.
TWYVMixedStoreManager::TWYVMixedStoreManager(TWYVStore* StoreToManage, TWYVLocalSessionManager* SessionManagerToUse,
                                             TWYVFileManager* FileManagerToUse)
    : TWYVLocalStoreManager(StoreToManage, SessionManagerToUse, FileManagerToUse),
      FRemoteSessionManager(
          TWYVEngineSessionManager::Create<TWYVRemoteSessionManager>(SessionManagerToUse->EngineManager(), false)) {
  // The unique_ptr member frees this session, so the session is marked as freed by its owner.
  FRemoteSessionManager->SetFreedByOwner(true);
}

TWYVMixedStoreManager::~TWYVMixedStoreManager() {
  try {
    // Must run here and not in a base destructor, where virtual calls would no longer reach this
    // class's CloseStoreFiles and the remote session would already be gone. Errors stop here
    // because an exception leaving a destructor ends the process.
    Close(true);
  } catch (...) {
  }
}

// ---- Open and close ------------------------------------------------------------------------

void TWYVMixedStoreManager::ConnectAndLogin() {
  // The settings are copied at each open, so a later change to the local session or the store
  // definition reaches the remote session only at the next open.
  TWYVLocalSessionManager& local = *SessionManager();
  const TWYVStore& store = *Store();
  TWYVRemoteSessionManager& remote = *FRemoteSessionManager;
  try {
    // 1.
    remote.SetKeepTablesOpen(local.KeepTablesOpen());
    remote.SetRowLockProtocol(local.RowLockProtocol());
    remote.SetRowLockRetries(local.RowLockRetries());
    remote.SetRowLockWait(local.RowLockWait());
    remote.SetDetectRowChanges(local.DetectRowChanges());
    remote.SetFlushWrites(local.FlushWrites());
    remote.SetProgressInterval(local.ProgressInterval());
    remote.Settings().SetCharacterSet(local.Settings().CharacterSet());
    // 2.
    remote.SetCompression(store.Compression());
    // Signature and password fall back separately: a store with its own signature but an empty
    // password connects with its signature and the session's password.
    remote.Settings().SetSignature(store.Signature().empty() ? local.Settings().Signature() : store.Signature());
    remote.SetEncrypted(store.Encrypted());
    remote.Settings().SetCommsEncryptionPassword(store.EncryptionPassword().empty()
                                                     ? local.Settings().CommsEncryptionPassword()
                                                     : store.EncryptionPassword());
    // 3.
    remote.SetHost(store.HostName());
    remote.SetAddress(store.Address());
    remote.SetPort(store.Port());
    remote.SetService(store.Service());
    remote.SetTimeout(store.Timeout());
    remote.SetPing(store.Ping());
    remote.SetPingInterval(store.PingInterval());
    // 4.
    remote.Open(TWYVEnvironment::GetComputerName() + u":" + IntegerToString(TWYVEnvironment::GetProcessID()),
                local.Name(), local.Description());
    // 5.
    remote.Login(store.UserName(), store.Password());
  } catch (...) {
    // 6.
    remote.Close();
    // Any step above can lead here, so Close may run on a session that was not opened yet. No
    // Logout is sent, as no login has completed.
    throw;
  }
}

void TWYVMixedStoreManager::OpenStoreFiles() {
  // Kept outside the try: when this fails the session is already closed, and the handler below
  // would log out of a login that never succeeded.
  ConnectAndLogin();
  TWYVRemoteSessionManager& remote = *FRemoteSessionManager;
  try {
    // A remote session's stores are remote store managers.
    FRemoteStoreManager = static_cast<TWYVRemoteStoreManager*>(remote.OpenStore(Store()->RemoteStore(), ltShared, false));
  } catch (...) {
    remote.Logout();
    remote.Close();
    throw;
  }
}

void TWYVMixedStoreManager::CloseStoreFiles() {
  TWYVRemoteSessionManager& remote = *FRemoteSessionManager;
  if (FRemoteStoreManager != nullptr) {
    TWYVStoreManager* manager = FRemoteStoreManager;
    // Cleared before the call, so that even if CloseStore raises, Remote reports the store as not
    // open and does not hand out a manager that may be gone.
    FRemoteStoreManager = nullptr;
    remote.CloseStore(manager);
  }
  remote.Logout();
  remote.Close();
}

TWYVRemoteStoreManager& TWYVMixedStoreManager::Remote(int32_t Code) {
  // RaiseNotOpenError has to leave by an exception, since the next line dereferences the pointer.
  if (FRemoteStoreManager == nullptr) RaiseNotOpenError(FunctionCodeName(Code));
  return *FRemoteStoreManager;
}

// ---- File operations ------------------------------------------------------------------------

void TWYVMixedStoreManager::RefreshFiles(std::u16string_view FilesToList) {
  CheckFileName(FilesToList);
  // An invalid name leaves the old list in place; once the name has passed, the list is emptied
  // first, so a closed store or a failed remote call leaves it empty and not stale.
  FilesList().Clear();
  TWYVRemoteStoreManager& remote = Remote(WYV_REQ_LIST_STORE_FILES);
  remote.RefreshFiles(FilesToList);
  FilesList().Assign(remote.FilesList());
}

int64_t TWYVMixedStoreManager::BeginReadFile(std::u16string_view FileToRead) {
  // The name is checked before the open state, so a bad name on a closed store gives the name
  // error.
  CheckFileName(FileToRead);
  return Remote(WYV_REQ_BEGIN_READ_FILE).BeginReadFile(FileToRead);
}

int32_t TWYVMixedStoreManager::ReadFile(TWYVMemoryStream& DestStream, int32_t BytesToRead) {
  return Remote(WYV_REQ_READ_FILE).ReadFile(DestStream, BytesToRead);
}

void TWYVMixedStoreManager::CancelReadFile() {
  // Skips Remote so that cleanup code can cancel after the store has closed without raising a
  // second error.
  if (FRemoteStoreManager != nullptr) FRemoteStoreManager->CancelReadFile();
}

void TWYVMixedStoreManager::EndReadFile() { Remote(WYV_REQ_END_READ_FILE).EndReadFile(); }

void TWYVMixedStoreManager::BeginWriteFile(std::u16string_view FileToWrite) {
  CheckFileName(FileToWrite);
  Remote(WYV_REQ_BEGIN_WRITE_FILE).BeginWriteFile(FileToWrite);
}

int32_t TWYVMixedStoreManager::WriteFile(TWYVMemoryStream& SourceStream, int32_t BytesToWrite) {
  return Remote(WYV_REQ_WRITE_FILE).WriteFile(SourceStream, BytesToWrite);
}

void TWYVMixedStoreManager::CancelWriteFile() {
  if (FRemoteStoreManager != nullptr) FRemoteStoreManager->CancelWriteFile();
}

void TWYVMixedStoreManager::EndWriteFile() { Remote(WYV_REQ_END_WRITE_FILE).EndWriteFile(); }

void TWYVMixedStoreManager::CopyFile(std::u16string_view FileToCopy, std::u16string_view NewFileName) {
  CheckFileName(FileToCopy);
  // Both names must pass before the request goes out, so a bad new name leaves the remote store
  // untouched.
  CheckFileName(NewFileName);
  Remote(WYV_REQ_COPY_FILE).CopyFile(FileToCopy, NewFileName);
}

void TWYVMixedStoreManager::RenameFile(std::u16string_view FileToRename, std::u16string_view NewFileName) {
  CheckFileName(FileToRename);
  CheckFileName(NewFileName);
  Remote(WYV_REQ_RENAME_FILE).RenameFile(FileToRename, NewFileName);
}

void TWYVMixedStoreManager::DeleteFile(std::u16string_view FileToDelete) {
  CheckFileName(FileToDelete);
  Remote(WYV_REQ_DELETE_FILE).DeleteFile(FileToDelete);
}

int64_t TWYVMixedStoreManager::BytesLeftToRead() {
  return FRemoteStoreManager != nullptr ? FRemoteStoreManager->BytesLeftToRead() : 0;
}

}  // namespace wyv
