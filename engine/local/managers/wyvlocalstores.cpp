// TWYVLocalSessionManager: opening and closing stores, the local store
// manager of a store, and COPY FILE, RENAME FILE and DELETE FILE (see
// wyvlocalsession.h). File names are checked by the store manager
// (TWYVLocalStoreManager::CheckFileName) before any of them is used.
#include <functional>
#include <memory>
#include <string>

#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvstore.h"
#include "engine/foundation/files/wyvguards.h"
#include "engine/foundation/managers/wyvenginemgr.h"
#include "engine/foundation/managers/wyvprogress.h"
#include "engine/foundation/managers/wyvstoremgr.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/local/managers/wyvconfigbrackets.h"
#include "engine/local/managers/wyvlocalsession.h"
#include "engine/local/managers/wyvlocalstoremgr.h"

namespace wyv {

namespace {

// These texts describe the command being run; they are handed to the login check or the privilege
// check as the operation concerned.
constexpr char16_t SOpenStoreText[] = u"OPEN STORE %s";
constexpr char16_t SCopyFileText[] = u"COPY FILE %s TO %s";
constexpr char16_t SRenameFileText[] = u"RENAME FILE %s IN STORE %s TO %s";
constexpr char16_t SDeleteFileText[] = u"DELETE FILE %s";
// COPY FILE asks for the create privilege on the store that receives the file, RENAME FILE for
// alter and DELETE FILE for drop.
constexpr int32_t StorePrivilegeCreate = 4;
constexpr int32_t StorePrivilegeAlter = 5;
constexpr int32_t StorePrivilegeDrop = 6;

// The manager opened by OpenStore, closed without force on every way out;
// Close() closes on the way of success, raising its failure.
class TOpenedStore {
 public:
  // Takes over one open already counted by OpenStore and owes exactly one CloseStore for it.
  TOpenedStore(TWYVLocalSessionManager& Session, TWYVStoreManager* Manager) : FSession(Session), FManager(Manager) {}
  // A close failure here was logged (39) and does not replace the
  // failure that is passing.
  ~TOpenedStore() {
    if (FManager != nullptr) TryQuietly([&] { FSession.CloseStore(FManager); });
  }
  // A copy would close the same open twice and take the use count down by one too many.
  TOpenedStore(const TOpenedStore&) = delete;
  TOpenedStore& operator=(const TOpenedStore&) = delete;
  TWYVStoreManager& operator*() const noexcept { return *FManager; }
  TWYVStoreManager* operator->() const noexcept { return FManager; }
  // Closes now; the failure is raised.
  void Close() {
    TWYVStoreManager* manager = FManager;
    // Cleared before the close is tried: if CloseStore raises, the destructor then finds null and
    // does not close a second time.
    FManager = nullptr;
    if (manager != nullptr) FSession.CloseStore(manager);
  }

 private:
  TWYVLocalSessionManager& FSession;
  TWYVStoreManager* FManager;
};

}  // namespace

// Null for a remote store, so callers must be ready for no manager. The manager made here keeps
// plain pointers to the store and to this session.
std::unique_ptr<TWYVStoreManager> TWYVLocalSessionManager::CreateStoreManager(TWYVStore* Store) {
  if (Store->StoreType() == stRemote) return nullptr;
  TWYVFileManager& files = EngineManager().GetFileManagerForStore(FSettings->LargeFileSupport());
  return std::make_unique<TWYVLocalStoreManager>(Store, this, &files);
}

TWYVStore* TWYVLocalSessionManager::FindVisibleStore(std::u16string_view StoreName) {
  return static_cast<TWYVStore*>(FConfig->Stores()->FindByName(StoreName, FCurrentUser, true));
}

// The manager returned stays with the session, and each successful call must be matched by one
// CloseStore.
TWYVStoreManager* TWYVLocalSessionManager::OpenStore(std::u16string_view StoreName, TWYVLockType StoreLockType,
                                                     bool LocalOnly) {
  return Logged(this, WYV_FC_OPEN_STORE, [&] {
    CheckLoggedIn(FormatPlaceholders(SOpenStoreText, {StoreName}));
    // The bracket spans the lookup and the open, so the configuration the store was found in is
    // still held while its manager opens. It is ended only after the open succeeded.
    TWYVConfigReadBracket read(*FConfigManager);
    TWYVStore* store = FindVisibleStore(StoreName);
    if (LocalOnly && store->StoreType() == stRemote) RaiseRemoteStoreTarget(store);
    TWYVStoreManager* manager = GetStoreManager(store);
    manager->Open(StoreLockType);
    read.End();
    return manager;
  });
}

void TWYVLocalSessionManager::CloseStore(TWYVStoreManager*& StoreManagerToClose) {
  if (StoreManagerToClose == nullptr) return;
  // An unforced close takes away just this caller's open; other opens of the same manager keep the
  // store open. The caller's pointer is cleared only after the close succeeded, so it survives a
  // failure.
  StoreManagerToClose->Close(false);
  StoreManagerToClose = nullptr;
}

void TWYVLocalSessionManager::DropStoreContents(TWYVStore* Store, bool KeepContents) {
  if (KeepContents) return;
  // The cast gives null both for no manager and for one of another kind, and then nothing is
  // deleted.
  if (auto* manager = dynamic_cast<TWYVLocalStoreManager*>(FindOrCreateStoreManager(Store))) manager->Drop(false);
}

// ---- COPY FILE ------------------------------------------------------------------------------------

void TWYVLocalSessionManager::CopyStoreFile(std::u16string_view SourceStoreName, std::u16string_view SourceFileName,
                                            std::u16string_view TargetStoreName,
                                            std::u16string_view TargetFileName) {
  const std::u16string operation = FormatPlaceholders(SCopyFileText, {SourceFileName, TargetFileName});
  TOpenedStore source(*this, OpenStore(SourceStoreName, ltShared, false));
  // OpenStore returns only the manager, so the store is looked up again for the privilege check,
  // the status reports and the error texts.
  TWYVStore* sourceStore = FindVisibleStore(SourceStoreName);
  // 2. Within one store: the store's own copy, progress and status.
  if (TargetStoreName.empty() || SameTextCaseInsensitive(TargetStoreName, SourceStoreName)) {
    // A refusal here raises before any file is touched, and the guard closes the source store.
    CheckPrivilege(sourceStore, StorePrivilegeCreate, operation);
    source->CopyFile(SourceFileName, TargetFileName);
    source.Close();
    return;
  }
  // 3. Across stores.
  TOpenedStore target(*this, OpenStore(TargetStoreName, ltShared, false));
  TWYVStore* targetStore = FindVisibleStore(TargetStoreName);
  CheckPrivilege(targetStore, StorePrivilegeCreate, operation);
  ReportFileCopy(0, sourceStore, SourceFileName);
  bool cont = true;
  bool progressStarted = false;
  try {
    // The read is begun before the write, so a missing source file raises before any target file
    // is created.
    const int64_t size = source->BeginReadFile(SourceFileName);
    target->BeginWriteFile(TargetFileName);
    // An empty file is written without any progress.
    if (size > 0) {
      StartProgress();
      // Set only after StartProgress returned, so EndProgress is never called for progress that
      // did not start.
      progressStarted = true;
    }
    TWYVMemoryStream buffer(FSettings->CharacterSet());
    buffer.SetCapacity(CopyBufferSize);
    int64_t copied = 0;
    while (cont && copied < size) {
      buffer.SetSize(0);
      const int32_t read = source->ReadFile(buffer, CopyBufferSize);
      // A manager that reports more bytes than it put in the buffer is refused as well, since the
      // write below would otherwise be asked for bytes that are not there.
      if (read <= 0 || read > buffer.Size()) RaiseStoreFileReadError(sourceStore, SourceFileName);
      copied += read;
      cont = CheckProgressInterval(TruncatedPercent(copied, size));
      // ReadFile leaves the position after the bytes it added, and WriteFile takes bytes from the
      // position on. Without going back to 0 nothing would be available and the write would count
      // as short.
      buffer.Position(0);
      if (target->WriteFile(buffer, read) != read) RaiseStoreFileWriteError(targetStore, TargetFileName);
    }
    // A stopped copy raises nothing: the partial target is dropped, status 1 is reported below and
    // the stores close normally.
    if (cont) target->EndWriteFile();
    else target->CancelWriteFile();
    source->EndReadFile();
  } catch (...) {
    // Each step has its own quiet run, so one that fails does not keep the others from running or
    // replace the first error. If the failure came after EndWriteFile, the local manager's cancel
    // finds no file name and the finished target stays.
    TryQuietly([&] { target->CancelWriteFile(); });
    TryQuietly([&] { source->CancelReadFile(); });
    if (progressStarted) TryQuietly([&] { EndProgress(); });
    TryQuietly([&] { ReportFileCopy(1, sourceStore, SourceFileName); });
    throw;
  }
  if (progressStarted) EndProgress();
  ReportFileCopy(cont ? 2 : 1, sourceStore, SourceFileName);
  // Closed explicitly on success so that a close failure reaches the caller; the guards'
  // destructors would swallow it.
  target.Close();
  source.Close();
}

// ---- RENAME FILE and DELETE FILE ---------------------------------------------------------------------

void TWYVLocalSessionManager::RunStoreFileOperation(
    std::u16string_view StoreName, int32_t Privilege, std::u16string_view OperationText,
    void (TWYVLocalSessionManager::*Report)(int32_t, TWYVConfigObject*, std::u16string_view),
    std::u16string_view FileName, const std::function<void(TWYVStoreManager&)>& Work) {
  TOpenedStore manager(*this, OpenStore(StoreName, ltShared, false));
  TWYVStore* store = FindVisibleStore(StoreName);
  // Checked before the first report, so a refused command sends no status at all.
  CheckPrivilege(store, Privilege, OperationText);
  (this->*Report)(0, store, FileName);
  // Only the work itself is covered. Status 0 comes before it, then either 1 or 2; an error raised
  // while reporting 2 is not followed by a 1.
  try {
    Work(*manager);
  } catch (...) {
    TryQuietly([&] { (this->*Report)(1, store, FileName); });
    throw;
  }
  (this->*Report)(2, store, FileName);
  manager.Close();
}

void TWYVLocalSessionManager::RenameStoreFile(std::u16string_view StoreName, std::u16string_view FileName,
                                              std::u16string_view NewFileName) {
  // The text names the file, the store and the new name in the order of its placeholders, which
  // differs from the parameter order of this method.
  RunStoreFileOperation(StoreName, StorePrivilegeAlter,
                        FormatPlaceholders(SRenameFileText, {FileName, StoreName, NewFileName}),
                        &TWYVLocalSessionManager::ReportFileRename, FileName,
                        [&](TWYVStoreManager& Store) { Store.RenameFile(FileName, NewFileName); });
}

void TWYVLocalSessionManager::DeleteStoreFile(std::u16string_view StoreName, std::u16string_view FileName) {
  // The local manager ignores a missing file, so deleting one still ends with status 2.
  RunStoreFileOperation(StoreName, StorePrivilegeDrop, FormatPlaceholders(SDeleteFileText, {FileName}),
                        &TWYVLocalSessionManager::ReportFileDeletion, FileName,
                        [&](TWYVStoreManager& Store) { Store.DeleteFile(FileName); });
}

}  // namespace wyv
