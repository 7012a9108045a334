// An open store of a remote session: the handle of its counterpart in the
// server session, and every store-file operation as one request through the
// session (401 to 412). Each request body starts with the store handle and
// is traced with the handle in decimal.
//
// Reply checks: a read reply (403) whose count is negative, passes the
// bytes asked for or passes the bytes the reply holds is refused with 600
// and nothing is copied; a file list that breaks its stream form is
// refused with 600 and leaves FilesList empty.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "engine/foundation/managers/wyvstoremgr.h"

namespace wyv {

class TWYVRemoteSessionManager;

class TWYVRemoteStoreManager : public TWYVStoreManager {
 public:
  TWYVRemoteStoreManager(TWYVRemoteSessionManager* SessionManager, int32_t ServerHandle);
  // Closes with ForceClose first (no request: the session's CloseStore
  // releases the server's store).
  ~TWYVRemoteStoreManager() override;

  TWYVRemoteSessionManager* SessionManager() const noexcept { return FSessionManager; }
  // The store's handle in the server session (reply to request 38).
  int32_t ServerHandle() const noexcept { return FServerHandle; }
  // The size the last BeginReadFile answered less the bytes read since; 0
  // when no read is open.
  int64_t BytesLeftToRead() const noexcept { return FReading ? FReadSize - FReadDone : 0; }

  // 401: FilesList is cleared before the request, so a failure leaves it
  // empty.
  void RefreshFiles(std::u16string_view FilesToList) override;
  // 402: the file's size.
  int64_t BeginReadFile(std::u16string_view FileToRead) override;
  // 403: the bytes the server sent are written into DestStream at its
  // position (which moves past them); answers their count.
  int32_t ReadFile(TWYVMemoryStream& DestStream, int32_t BytesToRead) override;
  // 404, 405.
  void CancelReadFile() override;
  void EndReadFile() override;
  // 406.
  void BeginWriteFile(std::u16string_view FileToWrite) override;
  // 407: sends BytesToWrite bytes (at most those left in SourceStream; none
  // for a negative count) taken from SourceStream at its position, which
  // moves past them once the server answered; answers the count the server
  // wrote.
  int32_t WriteFile(TWYVMemoryStream& SourceStream, int32_t BytesToWrite) override;
  // 408, 409.
  void CancelWriteFile() override;
  void EndWriteFile() override;
  // 410, 411, 412.
  void CopyFile(std::u16string_view FileToCopy, std::u16string_view NewFileName) override;
  void RenameFile(std::u16string_view FileToRename, std::u16string_view NewFileName) override;
  void DeleteFile(std::u16string_view FileToDelete) override;

 private:
  // A request whose body is the handle and then the names given.
  void NamesRequest(int32_t Code, std::initializer_list<std::u16string_view> Names);
  // A request whose body is the handle alone.
  void HandleRequest(int32_t Code);

  TWYVRemoteSessionManager* FSessionManager;
  int32_t FServerHandle;
  bool FReading = false;
  int64_t FReadSize = 0;
  int64_t FReadDone = 0;
};

}  // namespace wyv
