// The store file of one BACKUP, RESTORE, SAVE UPDATES or LOAD UPDATES: the
// session's local store opened shared, one file written or read through it
// at explicit positions, and what happens to that file on every way out.
//
// A written file is always made under a working name (the final name +
// ".Tmp") and takes the final name only in CommitAs, after its bytes are
// synced: an older file of the final name is deleted just before the
// rename, and the folder is synced after it. Until then the older file is
// untouched; a transfer that is abandoned (Cancel, a failure, the
// destructor) deletes its working file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace wyv {

class TWYVFileStream;
class TWYVLocalSessionManager;
class TWYVLocalStoreManager;
class TWYVMemoryStream;
class TWYVStoreManager;

// The suffix of a file being written.
inline constexpr char16_t SStoreWorkingSuffix[] = u".Tmp";

class TWYVStoreTransfer {
 public:
  // OpenStore (StoreName, ltShared, LocalOnly): the session's errors when
  // the store is missing, invisible, remote or locked.
  TWYVStoreTransfer(TWYVLocalSessionManager& Session, std::u16string_view StoreName);
  // A write not committed is cancelled (its file deleted), a read ended,
  // the store closed; failures swallowed.
  ~TWYVStoreTransfer();
  TWYVStoreTransfer(const TWYVStoreTransfer&) = delete;
  TWYVStoreTransfer& operator=(const TWYVStoreTransfer&) = delete;

  TWYVLocalStoreManager& Store() const noexcept { return *FStore; }
  // Creates FileName + ".Tmp" (an older one is emptied) and answers it.
  TWYVFileStream& BeginWrite(std::u16string_view FileName);
  // Opens FileName for reading (the file manager's error when missing).
  TWYVFileStream& BeginRead(std::u16string_view FileName);
  // Abandons the write (its file deleted) or the read.
  void Cancel();
  // The written file synced and closed, the older FinalName deleted, the
  // file renamed to FinalName and the folder synced.
  void CommitAs(std::u16string_view FinalName);
  // Closes the file being read.
  void EndRead();

 private:
  TWYVLocalSessionManager& FSession;
  TWYVStoreManager* FManager = nullptr;
  TWYVLocalStoreManager* FStore = nullptr;
  std::u16string FWorkingName;
  bool FWriting = false;
  bool FReading = false;
};

// Writes Int32 N (Header's size) and Header's bytes at position 0 of File;
// answers whether every byte was written. File's position is after them.
bool WriteStoreFileHeaderAt0(TWYVFileStream& File, TWYVMemoryStream& Header);

}  // namespace wyv
