// TWYVMixedStoreManager: a store of type 2 (remote) as a local session sees
// it. Its files live in a store of another database server; the manager
// reaches them through a remote session of its own and passes every file
// operation on to that server's store.
//
// Design notes.
// - The remote session is made with the manager (in the local session's
//   engine, not locked) and freed with it. It is connected and logged in
//   only while the store is open: the first open connects, logs in and
//   opens the store named RemoteStore there with a shared lock; the last
//   close (or a forced one) closes that store (39), logs out and closes the
//   session. The local store lock is taken and given back as for any local
//   store.
// - Connect and log in, from the store's definition and the local session:
//   the session's row-locking, keep-tables-open, flush-writes and progress
//   settings and its character set; the store's compression, signature (the
//   session's when the store's is empty), encryption flag, comms
//   encryption password (the session's when the store's is empty), host,
//   address, port, service, time-out and ping; the process name
//   "<computer>:<process id>" with the session's name and description; the
//   store's user name and password. A failure closes the remote session and
//   propagates; a failure to open the remote store also logs out first.
//   Errors of the remote server (its code and text) reach the caller as
//   they came.
// - Names are checked here as for a local store (CheckFileName, 1306)
//   before they are sent; the other server checks them again.
// - The remote session's ping timer runs on a thread of its own; every
//   other call runs on the local session's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/local/managers/wyvlocalstoremgr.h"

namespace wyv {

class TWYVRemoteSessionManager;
class TWYVRemoteStoreManager;

class TWYVMixedStoreManager : public TWYVLocalStoreManager {
 public:
  // The local store manager's constructor, then the remote session.
  TWYVMixedStoreManager(TWYVStore* StoreToManage, TWYVLocalSessionManager* SessionManagerToUse,
                        TWYVFileManager* FileManagerToUse);
  // Closes with force (while this class still answers), then frees the
  // remote session.
  ~TWYVMixedStoreManager() override;

  TWYVRemoteSessionManager& RemoteSessionManager() const noexcept { return *FRemoteSessionManager; }
  // The other server's store while this one is open (owned by the remote
  // session), else null.
  TWYVRemoteStoreManager* RemoteStoreManager() const noexcept { return FRemoteStoreManager; }

  // --- File operations: passed on to the remote store --------------------------
  // Each raises 402 ("must be open") while the store is not open; the
  // cancels then do nothing.
  // RefreshFiles clears FilesList first and copies the remote list into it.
  void RefreshFiles(std::u16string_view FilesToList) override;
  int64_t BeginReadFile(std::u16string_view FileToRead) override;
  int32_t ReadFile(TWYVMemoryStream& DestStream, int32_t BytesToRead) override;
  void CancelReadFile() override;
  void EndReadFile() override;
  void BeginWriteFile(std::u16string_view FileToWrite) override;
  int32_t WriteFile(TWYVMemoryStream& SourceStream, int32_t BytesToWrite) override;
  void CancelWriteFile() override;
  void EndWriteFile() override;
  void CopyFile(std::u16string_view FileToCopy, std::u16string_view NewFileName) override;
  void RenameFile(std::u16string_view FileToRename, std::u16string_view NewFileName) override;
  void DeleteFile(std::u16string_view FileToDelete) override;
  // The remote store's count; 0 while not open.
  int64_t BytesLeftToRead() override;

 protected:
  // Connects, logs in and opens the remote store (see the notes).
  void OpenStoreFiles() override;
  // Closes the remote store, logs out and closes the remote session; never
  // raises.
  void CloseStoreFiles() override;

 private:
  // Steps 1 to 5 of the notes; a failure closes the session and propagates.
  void ConnectAndLogin();
  // The remote store, or 402 naming the operation of Code.
  TWYVRemoteStoreManager& Remote(int32_t Code);

  std::unique_ptr<TWYVRemoteSessionManager> FRemoteSessionManager;
  TWYVRemoteStoreManager* FRemoteStoreManager = nullptr;
};

}  // namespace wyv
