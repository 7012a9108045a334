// The abstract open store of a session: a named folder of files (backups,
// update files, plain files). The local engine implements it on a folder,
// the remote client by requests to a server.
//
// One read or one write is in progress at a time: a Begin... is followed by
// any number of ReadFile / WriteFile calls and closed by End... or, after a
// failure or a cancelled copy, Cancel....
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/foundation/managers/wyvconfigobject.h"
#include "engine/foundation/threads/wyvhandles.h"
#include "engine/foundation/files/wyvstorefiles.h"

namespace wyv {

class TWYVMemoryStream;

class TWYVStoreManager : public TWYVHandleObject {
 public:
  TWYVStoreManager() = default;

  bool Opened() const noexcept { return FOpened; }
  // The result of the last RefreshFiles.
  TWYVStoreFilesList& FilesList() noexcept { return FFilesList; }
  const TWYVStoreFilesList& FilesList() const noexcept { return FFilesList; }

  // Base: marks the store open.
  virtual void Open(TWYVLockType StoreLockType);
  // Base: marks it closed. ForceClose is the subclass's to interpret.
  virtual void Close(bool ForceClose);
  // Refills FilesList with the files that match the file mask FilesToList.
  virtual void RefreshFiles(std::u16string_view FilesToList) = 0;
  // Starts reading a file; answers its size in bytes.
  virtual int64_t BeginReadFile(std::u16string_view FileToRead) = 0;
  // Writes up to BytesToRead bytes of the file into DestStream at its
  // position; answers the count (0 at the end or on failure).
  virtual int32_t ReadFile(TWYVMemoryStream& DestStream, int32_t BytesToRead) = 0;
  // Abandons the read.
  virtual void CancelReadFile() = 0;
  virtual void EndReadFile() = 0;
  // Starts writing a file.
  virtual void BeginWriteFile(std::u16string_view FileToWrite) = 0;
  // Writes BytesToWrite bytes taken from SourceStream at its position;
  // answers the count written.
  virtual int32_t WriteFile(TWYVMemoryStream& SourceStream, int32_t BytesToWrite) = 0;
  // Abandons the write: the partial file is deleted, never left under its
  // name.
  virtual void CancelWriteFile() = 0;
  // Finishes the write: the file is complete under its name.
  virtual void EndWriteFile() = 0;
  virtual void CopyFile(std::u16string_view FileToCopy, std::u16string_view NewFileName) = 0;
  virtual void RenameFile(std::u16string_view FileToRename, std::u16string_view NewFileName) = 0;
  virtual void DeleteFile(std::u16string_view FileToDelete) = 0;

 protected:
  void SetOpened(bool Value) noexcept { FOpened = Value; }

 private:
  bool FOpened = false;
  TWYVStoreFilesList FFilesList;
};

}  // namespace wyv
