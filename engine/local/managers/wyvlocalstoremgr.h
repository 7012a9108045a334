// TWYVLocalStoreManager: one session's open handle on one local store, a
// folder of backups, update files and plain files that the configuration
// names (TWYVStore). The session makes it (CreateStoreManager) and keeps it
// in its store-manager handle table; SQL (COPY FILE, RENAME FILE, DELETE
// FILE, backups, update files) and remote clients reach the folder only
// through it.
//
// Design notes.
// - The folder: the store's Path when absolute, else below the session's
//   configuration path. A file of the store is the folder, a separator and
//   the file's name.
// - File names are untrusted (SQL text, requests of remote clients). Every
//   operation that takes a file name or a file mask checks it first with
//   CheckFileName, the one check of the engine for names inside a store:
//   empty, ".", "..", and names holding "/", "\" or NUL are refused with
//   1306 "... (The file name X is not valid)", so no name reaches a file
//   outside the folder.
// - Locks: Open takes the store's lock in the configuration lock file
//   (shared or exclusive, no time limit) and counts the opens; the last
//   Close (or a forced one) gives the lock back. Drop and Rename run under
//   the exclusive lock, taken unless this session already holds it. A store
//   without a lock slot (the session's temporary store, which every session
//   sees at a path of its own) has no range in the lock file and is never
//   locked.
// - Transfers: at most one read or one write is open at a time; a new Begin
//   cancels the open one. CancelWriteFile deletes the partial file. A read
//   never reserves more than the bytes left in the file.
// - The first open reaches the store's files (OpenStoreFiles: the folder is
//   made when missing) and the last close lets them go (CloseStoreFiles:
//   the transfer in progress is cancelled); a store held by another server
//   (the mixed store manager) connects and disconnects there instead.
// - The file list reads the headers of backup and update files
//   (wyvstorefileheader.h); a file whose header breaks a rule, carries
//   another signature or cannot be opened is a plain file with the file's
//   own times and size, and the list never fails for a file's content.
// - CopyFile copies within the store in 65,536-byte rounds with the
//   session's progress and status; the target is deleted on every way out
//   but success, so a failed or stopped copy leaves no partial file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/foundation/managers/wyvstoremgr.h"

namespace wyv {

class TWYVFileManager;
class TWYVFileStream;
class TWYVLocalSessionManager;
class TWYVStore;
class TWYVStream;

// Function code of a failed close, in the session's event log.
inline constexpr int32_t WYV_FC_CLOSE_STORE = 39;
// Bytes per round of CopyFile.
inline constexpr int32_t StoreCopyBufferSize = 65536;
// Reason of 1306 for a file name that could reach outside the store.
inline constexpr char16_t SInvalidStoreFileName[] = u"The file name %s is not valid";

class TWYVLocalStoreManager : public TWYVStoreManager {
 public:
  // Nothing is owned but the open file stream.
  TWYVLocalStoreManager(TWYVStore* StoreToManage, TWYVLocalSessionManager* SessionManagerToUse,
                        TWYVFileManager* FileManagerToUse);
  // Closes with force; a failure is swallowed (it was logged).
  ~TWYVLocalStoreManager() override;
  TWYVLocalStoreManager(const TWYVLocalStoreManager&) = delete;
  TWYVLocalStoreManager& operator=(const TWYVLocalStoreManager&) = delete;

  TWYVStore* Store() const noexcept { return FStore; }
  TWYVLocalSessionManager* SessionManager() const noexcept { return FSessionManager; }
  TWYVFileManager* FileManager() const noexcept { return FFileManager; }
  // Opens not yet closed.
  int32_t UseCount() const noexcept { return FUseCount; }
  bool Reading() const noexcept { return FReading; }
  bool Writing() const noexcept { return FWriting; }
  // The file of the read or write in progress (null when none): backups
  // and update files are positioned and written through it directly.
  TWYVFileStream* TransferStream() const noexcept { return FFileStream.get(); }

  // The store's folder (see the notes above), without a final separator
  // unless the path given has one.
  std::u16string GetStorePath();
  // True for a name that stays inside the store: not empty, not "." or
  // "..", without "/", "\" or NUL. Wildcards are allowed (file masks).
  static bool IsValidFileName(std::u16string_view FileName) noexcept;
  // 1306 "Error with the store S (The file name F is not valid)" unless
  // IsValidFileName. The one check before any name is used.
  void CheckFileName(std::u16string_view FileName);
  // The folder, a separator and FileName, after CheckFileName.
  std::u16string GetFullFileName(std::u16string_view FileName);

  // --- TWYVStoreManager -------------------------------------------------------
  // Locks with StoreLockType (ltNone: no lock); the first open also
  // reaches the store's files (OpenStoreFiles) and marks the manager open,
  // giving the lock back when either fails. Each open adds 1 to the use
  // count.
  void Open(TWYVLockType StoreLockType) override;
  // Nothing while another close runs or when not open. Takes 1 from the use
  // count; at 0, or with ForceClose: the store's files are let go
  // (CloseStoreFiles), the manager marked closed and the store lock given
  // back, and the count is 0 also on failure. A failure is logged with
  // function code 39 and raised.
  void Close(bool ForceClose) override;
  // The files of the folder that match the mask FilesToList, each with what
  // its header says (backups and update files) or as a plain file; a file
  // that cannot be opened is left out.
  void RefreshFiles(std::u16string_view FilesToList) override;
  int64_t BeginReadFile(std::u16string_view FileToRead) override;
  // Reserves in DestStream at most the bytes left in the file.
  int32_t ReadFile(TWYVMemoryStream& DestStream, int32_t BytesToRead) override;
  // Bytes of the file being read after its read position; 0 when no read
  // is open. A server bounds a client's read request by it before its
  // reply grows.
  virtual int64_t BytesLeftToRead();
  void CancelReadFile() override;
  void EndReadFile() override;
  // Creates (or empties) the file, opened exclusively.
  void BeginWriteFile(std::u16string_view FileToWrite) override;
  int32_t WriteFile(TWYVMemoryStream& SourceStream, int32_t BytesToWrite) override;
  void CancelWriteFile() override;
  void EndWriteFile() override;
  // Within the store; 1306 naming the source for a short read, naming the
  // target for a short write. A stopped copy answers normally (its status
  // says it did not complete). An empty source gives an empty target
  // without any progress.
  void CopyFile(std::u16string_view FileToCopy, std::u16string_view NewFileName) override;
  void RenameFile(std::u16string_view FileToRename, std::u16string_view NewFileName) override;
  // A missing file is no error.
  void DeleteFile(std::u16string_view FileToDelete) override;

  // Fills StoreFile (its Name set) from the file open in Stream: a backup
  // or update file by its extension (compared ignoring case) and a valid
  // header, else a plain file (FileType 0, the file's creation and
  // modification times and size). Holds the stream's lock while reading.
  void ReadStoreFileHeader(TWYVStoreFile& StoreFile, TWYVFileStream& Stream);
  // The computer name, process ID, thread ID and tick count in decimal,
  // then Prefix and 1, 2, ... made a valid identifier: the first root for
  // which no file root + FileExt exists in the folder.
  std::u16string GetUniqueFileRoot(std::u16string_view Prefix, std::u16string_view FileExt);
  // Under the exclusive lock (taken unless held; given back also on
  // failure). Unless KeepContents, a local store whose folder exists loses
  // every file of its folder and the folder itself.
  void Drop(bool KeepContents);
  // Under the exclusive lock: the store takes NewName.
  void Rename(std::u16string_view NewName);

  // 402, 403 and 401 about this store.
  [[noreturn]] virtual void RaiseNotOpenError(std::u16string_view Operation);
  [[noreturn]] virtual void RaiseReadOnlyError(std::u16string_view Operation);
  [[noreturn]] virtual void RaisePathNotFoundError(std::u16string_view Path);
  // Creates the folder when it does not exist; 401 when it cannot.
  virtual void CreateStorePath();
  // Cancels the read or the write in progress, if any.
  void ReleaseFileStream();

 protected:
  // The first open's work on the store itself: CreateStorePath.
  virtual void OpenStoreFiles();
  // The last (or a forced) close's work on the store itself:
  // ReleaseFileStream.
  virtual void CloseStoreFiles();
  // True when a lock was taken (none for ltNone, a store without a lock
  // slot, or a lock this session already holds).
  bool LockStore(TWYVLockType StoreLockType);
  void UnlockStore(TWYVLockType StoreLockType);
  // A read or a write file of the store (after the name check).
  std::unique_ptr<TWYVFileStream> OpenStoreFile(std::u16string_view FullName);
  std::unique_ptr<TWYVFileStream> CreateStoreFile(std::u16string_view FullName);

 private:
  // Deletes the file when it exists; failures are swallowed (clean-up).
  void DeleteQuietly(std::u16string_view FullName) noexcept;
  // The copy's rounds; false when the progress check asked to stop.
  bool CopyChunks(TWYVStream& Source, TWYVStream& Target, int64_t Size, std::u16string_view FileToCopy,
                  std::u16string_view NewFileName);
  // Runs Work under the exclusive lock (see Drop).
  template <typename F>
  void UnderExclusiveLock(F&& Work);

  TWYVStore* FStore;
  TWYVLocalSessionManager* FSessionManager;
  TWYVFileManager* FFileManager;
  std::unique_ptr<TWYVFileStream> FFileStream;
  // The full name of the file being written (deleted by CancelWriteFile).
  std::u16string FWriteFileName;
  int32_t FUseCount = 0;
  bool FClosing = false;
  bool FReading = false;
  bool FWriting = false;
};

}  // namespace wyv
