// The local store manager (see wyvlocalstoremgr.h).
#include "engine/local/managers/wyvlocalstoremgr.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "engine/catalog/config/wyvstore.h"
#include "engine/foundation/files/wyvfilemgr.h"
#include "engine/foundation/files/wyvfilepath.h"
#include "engine/foundation/files/wyvguards.h"
#include "engine/foundation/files/wyvlockmgr.h"
#include "engine/foundation/streams/wyvfilestream.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/foundation/text/wyvstringslist.h"
#include "engine/foundation/wyvenv.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/catalog/config/wyvconfiglocks.h"
#include "engine/local/managers/wyvlocalsession.h"
#include "engine/local/managers/wyvstorefileheader.h"

namespace wyv {

namespace {

// The three placeholders are filled by RaisePathNotFoundError in this order: the store's type
// name, its name, then the path.
constexpr char16_t SStorePathNotFound[] = u"The path specified for the %s %s does not exist (%s)";
// Every file of a folder ("*.*" would leave out the names without a dot).
constexpr char16_t SStoreFileMaskAll[] = u"*";

}  // namespace

// The three pointers are kept as given and used by nearly every method, and the destructor still
// needs the store and the session for its close. Both must therefore outlive the manager.
TWYVLocalStoreManager::TWYVLocalStoreManager(TWYVStore* StoreToManage, TWYVLocalSessionManager* SessionManagerToUse,
                                             TWYVFileManager* FileManagerToUse)
    : FStore(StoreToManage), FSessionManager(SessionManagerToUse), FFileManager(FileManagerToUse) {}

TWYVLocalStoreManager::~TWYVLocalStoreManager() {
  // Destructors are noexcept by default, so an exception leaving this one would end the process.
  // Virtual calls made from here reach this class's own CloseStoreFiles, not an override in a
  // derived class. A derived manager with other work at close has to close in its own destructor.
  try {
    Close(true);
  } catch (...) {
  }
}

// ---- Folder and names ---------------------------------------------------------------------------

std::u16string TWYVLocalStoreManager::GetStorePath() {
  // The path is worked out anew at each call, so it follows a change of the store's Path or of the
  // configuration path. With the configuration path "C:\data", a store path "backups" gives
  // "C:\data\backups".
  const std::u16string& path = FStore->Path();
  if (!IsRelativePath(path)) return path;
  return IncludeTrailingBackslash(FSessionManager->Settings().ConfigPath()) + path;
}

bool TWYVLocalStoreManager::IsValidFileName(std::u16string_view FileName) noexcept {
  if (FileName.empty() || FileName == u"." || FileName == u"..") return false;
  // The length 3 is given explicitly because a view built from the literal alone would end at the
  // NUL and leave it out of the search. "a..b" and "*.bak" pass; "x/y" and "..\x" do not.
  return FileName.find_first_of(std::u16string_view(u"/\\\0", 3)) == std::u16string_view::npos;
}

void TWYVLocalStoreManager::CheckFileName(std::u16string_view FileName) {
  if (!IsValidFileName(FileName))
    FSessionManager->RaiseStoreObjectError(FStore, FormatPlaceholders(SInvalidStoreFileName, {FileName}));
}

// The transfer, copy, rename and delete methods build their paths here, which is how the name
// check comes before any file access. RefreshFiles and GetUniqueFileRoot join folder and name
// themselves.
std::u16string TWYVLocalStoreManager::GetFullFileName(std::u16string_view FileName) {
  CheckFileName(FileName);
  return IncludeTrailingBackslash(GetStorePath()) + std::u16string(FileName);
}

// ---- Locks, open and close -----------------------------------------------------------------------

bool TWYVLocalStoreManager::LockStore(TWYVLockType StoreLockType) {
  // UnlockStore makes the same test. The two must stay alike, or a store without a slot would be
  // unlocked without ever having been locked.
  if (StoreLockType == ltNone || !IsValidConfigLockSlot(FStore->LockSlot())) return false;
  return FSessionManager->LockManager()->LockObject(FStore, StoreLockType, -1);
}

void TWYVLocalStoreManager::UnlockStore(TWYVLockType StoreLockType) {
  if (StoreLockType == ltNone || !IsValidConfigLockSlot(FStore->LockSlot())) return;
  FSessionManager->LockManager()->UnlockObject(FStore, StoreLockType);
}

// The lock is asked for at every open, not just the first, because a later open may want a
// stronger one. The use count rises only at the end, so an open that fails leaves it as it was.
void TWYVLocalStoreManager::Open(TWYVLockType StoreLockType) {
  const bool locked = LockStore(StoreLockType);
  if (!Opened()) {
    try {
      OpenStoreFiles();
      TWYVStoreManager::Open(StoreLockType);
    } catch (...) {
      // Only a lock taken by this very call is given back; one the session held before stays. A
      // failure to unlock is swallowed so that the caller sees why the open failed.
      if (locked) TryQuietly([&] { UnlockStore(StoreLockType); });
      throw;
    }
  }
  ++FUseCount;
}

// With three opens counted, the first two unforced closes bring the count to 2 and then 1 and
// return early; the third brings it to 0 and does the work. A forced close goes on at whatever
// count is left.
void TWYVLocalStoreManager::Close(bool ForceClose) {
  if (FClosing || !Opened()) return;
  FClosing = true;
  // Clears the flag on every way out, including the early return for a store still in use. If it
  // stayed set, each later Close would return at once and the store would never be closed.
  struct TClearClosing {
    bool& Flag;
    ~TClearClosing() { Flag = false; }
  } clearClosing{FClosing};
  if (FUseCount > 0) --FUseCount;
  if (!ForceClose && FUseCount > 0) return;
  try {
    RunThenRelease(
        [&] {
          // The files are let go while the store lock is still held, so another session cannot get
          // the exclusive lock while a transfer is open here.
          CloseStoreFiles();
          TWYVStoreManager::Close(ForceClose);
          UnlockStore(FStore->LockState().Contains(lsExclusiveLocked) ? ltExclusive : ltShared);
        },
        [&] { FUseCount = 0; });
  } catch (const std::exception& e) {
    // Logging may fail too; that failure is swallowed so that the close error is the one raised.
    TryQuietly([&] { FSessionManager->LogError(e, WYV_FC_CLOSE_STORE); });
    throw;
  }
}

template <typename F>
void TWYVLocalStoreManager::UnderExclusiveLock(F&& Work) {
  // The lock state is tested first, so locked is true only when this call took the lock. A caller
  // that already holds the exclusive lock keeps it after Work, and LockStore is not even called.
  const bool locked = !FStore->LockState().Contains(lsExclusiveLocked) && LockStore(ltExclusive);
  RunThenRelease(Work, [&] {
    if (locked) UnlockStore(ltExclusive);
  });
}

void TWYVLocalStoreManager::Drop(bool KeepContents) {
  UnderExclusiveLock([&] {
    // A remote store has its files on another server, so there is no local folder to empty.
    if (KeepContents || FStore->StoreType() == stRemote) return;
    const std::u16string path = GetStorePath();
    if (!FFileManager->PathExists(path)) return;
    // A transfer left open by this manager would keep a handle on one of the files about to be
    // deleted. Cancelling a write also removes its partial file before the names are listed.
    ReleaseFileStream();
    TWYVStringsList names;
    // The names come straight from the folder and not from RefreshFiles, which leaves out files it
    // cannot open. Here such a file must be met, so that its deletion fails visibly instead of the
    // file being passed over.
    FFileManager->GetFileNames(IncludeTrailingBackslash(path) + SStoreFileMaskAll, true, names);
    for (int32_t i = 0; i < names.Count(); ++i)
      FFileManager->DeleteFile(IncludeTrailingBackslash(path) + names.Strings(i));
    // Reached only when every deletion went through. If one raises, the list and the folder stay,
    // along with the files not yet deleted.
    FilesList().Clear();
    FFileManager->DeletePath(path);
  });
}

void TWYVLocalStoreManager::Rename(std::u16string_view NewName) {
  // The folder comes from the store's Path and not from its name, so the files stay where they
  // are.
  UnderExclusiveLock([&] { FStore->SetName(NewName); });
}

void TWYVLocalStoreManager::RaiseNotOpenError(std::u16string_view Operation) {
  RaiseError(WYV_ERR_NOT_OPEN, SNotOpenError, {FStore->GetTypeName(), FStore->GetName(), Operation});
}

void TWYVLocalStoreManager::RaiseReadOnlyError(std::u16string_view Operation) {
  RaiseError(WYV_ERR_READ_ONLY, SReadOnlyError, {FStore->GetTypeName(), FStore->GetName(), Operation});
}

void TWYVLocalStoreManager::RaisePathNotFoundError(std::u16string_view Path) {
  RaiseError(WYV_ERR_DOES_NOT_EXIST, SStorePathNotFound, {FStore->GetTypeName(), FStore->GetName(), Path});
}

void TWYVLocalStoreManager::OpenStoreFiles() { CreateStorePath(); }

void TWYVLocalStoreManager::CloseStoreFiles() { ReleaseFileStream(); }

void TWYVLocalStoreManager::CreateStorePath() {
  const std::u16string path = GetStorePath();
  if (FFileManager->PathExists(path)) return;
  if (!FFileManager->CreatePath(path)) RaisePathNotFoundError(path);
}

// ---- The file list ----------------------------------------------------------------------------------

void TWYVLocalStoreManager::RefreshFiles(std::u16string_view FilesToList) {
  // The mask is checked before the list is cleared, so a refused mask leaves the earlier list as
  // it was.
  CheckFileName(FilesToList);
  TWYVStoreFilesList& list = FilesList();
  list.Clear();
  const std::u16string folder = IncludeTrailingBackslash(GetStorePath());
  TWYVStringsList names;
  FFileManager->GetFileNames(folder + std::u16string(FilesToList), true, names);
  for (int32_t i = 0; i < names.Count(); ++i) {
    auto file = std::make_unique<TWYVStoreFile>();
    file->Name = names.Strings(i);
    std::unique_ptr<TWYVFileStream> stream;
    try {
      // Opened with the same flags as OpenStoreFile, but inside a try of its own, so that one file
      // that cannot be opened costs only its own entry. Only engine exceptions are passed over;
      // others end the refresh.
      stream = FFileManager->OpenFile(folder + file->Name, false, true, false);
    } catch (const EWYVBaseException&) {
      continue;  // held exclusively elsewhere, or gone since it was listed
    }
    ReadStoreFileHeader(*file, *stream);
    stream.reset();
    list.AddStoreFile(std::move(file));
  }
}

void TWYVLocalStoreManager::ReadStoreFileHeader(TWYVStoreFile& StoreFile, TWYVFileStream& Stream) {
  const TWYVEngineManagerSettings& settings = FSessionManager->Settings();
  const std::u16string extension = GetFileExtension(StoreFile.Name);
  int32_t fileType = sfPlain;
  // The test for an empty extension matters when a configured extension is empty: two empty texts
  // compare equal, and every file without an extension would be taken for a backup. If both
  // settings name the same extension, backup wins.
  if (!extension.empty() && SameTextCaseInsensitive(extension, settings.BackupExtension())) fileType = sfBackup;
  else if (!extension.empty() && SameTextCaseInsensitive(extension, settings.UpdateExtension())) fileType = sfUpdate;
  bool valid = false;
  {
    TWYVFileStreamLock lock(Stream);
    // The wyv:: prefix is required, since the member function of the same name hides the free one
    // inside this class. A plain file skips the header read, so valid stays false and the fallback
    // below applies.
    if (fileType != sfPlain)
      valid = wyv::ReadStoreFileHeader(Stream, {fileType, settings.CharacterSet(), settings.SignatureDigest()},
                                       StoreFile);
    // Set after the header was read and for every kind of file, so the size listed is that of the
    // file itself.
    StoreFile.Size = Stream.GetSize();
  }
  StoreFile.ModifiedOn = Stream.Modified();
  if (!valid) {
    // The header read may have failed after filling some fields, so the type is set back to plain
    // here and the creation time is taken from the file.
    StoreFile.FileType = sfPlain;
    StoreFile.CreatedOn = Stream.Created();
  }
}

std::u16string TWYVLocalStoreManager::GetUniqueFileRoot(std::u16string_view Prefix, std::u16string_view FileExt) {
  // On computer PC, process 12, thread 34 and tick 5000 give the base "PC12345000". With the
  // prefix "bk" the first root tried is "PC12345000bk1", then "PC12345000bk2" if that file exists.
  const std::u16string base = TWYVEnvironment::GetComputerName() + IntegerToString(TWYVEnvironment::GetProcessID()) +
                              IntegerToString(TWYVEnvironment::GetThreadID()) +
                              LargeIntToString(int64_t(TWYVEnvironment::GetTickCount()));
  const std::u16string folder = IncludeTrailingBackslash(GetStorePath());
  for (int64_t n = 1;; ++n) {
    std::u16string root = MakeValidIdentifier(base + std::u16string(Prefix) + LargeIntToString(n));
    // The name is tested but no file is made, so nothing is reserved until the caller creates it.
    if (!FFileManager->FileExists(folder + root + std::u16string(FileExt))) return root;
  }
}

// ---- Transfers ---------------------------------------------------------------------------------------

std::unique_ptr<TWYVFileStream> TWYVLocalStoreManager::OpenStoreFile(std::u16string_view FullName) {
  return FFileManager->OpenFile(FullName, false, true, false);
}

std::unique_ptr<TWYVFileStream> TWYVLocalStoreManager::CreateStoreFile(std::u16string_view FullName) {
  return FFileManager->CreateFile(FullName, true, false, false);
}

// Reads and writes share the one FFileStream, and the flags tell which of them owns it. Going by
// the flag ensures that only a write has its file deleted.
void TWYVLocalStoreManager::ReleaseFileStream() {
  if (FReading) CancelReadFile();
  if (FWriting) CancelWriteFile();
}

int64_t TWYVLocalStoreManager::BeginReadFile(std::u16string_view FileToRead) {
  // The name is resolved before the running transfer is cancelled, so a refused name leaves that
  // transfer untouched. A file that fails to open, however, comes after the cancel.
  const std::u16string fullName = GetFullFileName(FileToRead);
  ReleaseFileStream();
  FFileStream = OpenStoreFile(fullName);
  FReading = true;
  return FFileStream->GetSize();
}

int64_t TWYVLocalStoreManager::BytesLeftToRead() {
  if (FFileStream == nullptr || !FReading) return 0;
  // The size is asked for again at each call, so a file that changes while it is read is followed.
  // Should it shrink below the read position, the answer is 0 and not a negative number.
  return std::max<int64_t>(FFileStream->GetSize() - FFileStream->GetPosition(), 0);
}

int32_t TWYVLocalStoreManager::ReadFile(TWYVMemoryStream& DestStream, int32_t BytesToRead) {
  if (FFileStream == nullptr || !FReading || BytesToRead <= 0) return 0;
  BytesToRead = int32_t(std::min<int64_t>(BytesToRead, BytesLeftToRead()));
  if (BytesToRead == 0) return 0;
  // Both values are taken before WriteReserve, which can change the stream. With position and size
  // 10, 40 bytes reserved and 30 read, the position becomes 40 and the size max(10, 40) = 40. Had
  // the size been 200 before, it would stay 200, so data after the write point is kept.
  const int32_t position = DestStream.Position();
  const int32_t sizeBefore = DestStream.Size();
  uint8_t* at = DestStream.WriteReserve(BytesToRead);
  const int32_t read = std::max(FFileStream->Read(at, BytesToRead), 0);
  DestStream.Position(position + read);
  // Bytes reserved but not filled do not stay in the stream.
  DestStream.SetSize(std::max(sizeBefore, position + read));
  return read;
}

void TWYVLocalStoreManager::CancelReadFile() {
  FFileStream.reset();
  FReading = false;
}

void TWYVLocalStoreManager::EndReadFile() { CancelReadFile(); }

void TWYVLocalStoreManager::BeginWriteFile(std::u16string_view FileToWrite) {
  const std::u16string fullName = GetFullFileName(FileToWrite);
  ReleaseFileStream();
  // The file name is recorded only once the file was created. If creation fails, no name is stored
  // and a later cancel has nothing to delete.
  FFileStream = CreateStoreFile(fullName);
  FWriteFileName = fullName;
  FWriting = true;
}

int32_t TWYVLocalStoreManager::WriteFile(TWYVMemoryStream& SourceStream, int32_t BytesToWrite) {
  if (FFileStream == nullptr || !FWriting || BytesToWrite <= 0) return 0;
  // Never more than the source has left after its position. The position moves only by what was
  // written, so a caller finds a short write by comparing the result with its request.
  const int32_t count = std::min(BytesToWrite, std::max(SourceStream.Available(), 0));
  const int32_t written = std::max(FFileStream->Write(SourceStream.Memory() + SourceStream.Position(), count), 0);
  SourceStream.Position(SourceStream.Position() + written);
  return written;
}

void TWYVLocalStoreManager::CancelWriteFile() {
  // The stream is closed before the deletion, as an open handle could prevent it.
  FFileStream.reset();
  FWriting = false;
  if (!FWriteFileName.empty()) {
    // The name is cleared before the deletion, so a deletion that fails is not tried again by the
    // next cancel. A cancel after EndWriteFile finds no name and leaves the finished file alone.
    const std::u16string name = std::exchange(FWriteFileName, std::u16string());
    if (FFileManager->FileExists(name)) FFileManager->DeleteFile(name);
  }
}

void TWYVLocalStoreManager::EndWriteFile() {
  FFileStream.reset();
  FWriting = false;
  FWriteFileName.clear();
}

// Called while CopyFile handles a failure; whatever goes wrong here must not replace that failure.
void TWYVLocalStoreManager::DeleteQuietly(std::u16string_view FullName) noexcept {
  TryQuietly([&] {
    if (FFileManager->FileExists(FullName)) FFileManager->DeleteFile(FullName);
  });
}

bool TWYVLocalStoreManager::CopyChunks(TWYVStream& Source, TWYVStream& Target, int64_t Size,
                                       std::u16string_view FileToCopy, std::u16string_view NewFileName) {
  TWYVMemoryStream buffer(FSessionManager->GetCharacterSet());
  buffer.SetSize(StoreCopyBufferSize);
  bool cont = true;
  int64_t copied = 0;
  // A file of 150,000 bytes takes three rounds: 65,536, 65,536 and 18,928.
  while (cont && copied < Size) {
    const int32_t read = Source.Read(buffer.Memory(), StoreCopyBufferSize);
    // Reading nothing before Size is reached means the file became shorter during the copy.
    // Raising here also keeps the loop from running forever.
    if (read <= 0) FSessionManager->RaiseStoreFileReadError(FStore, FileToCopy);
    copied += read;
    // Asked before the write, so the block already read is still written after a stop. A stop in
    // the last round also returns false, and the caller then deletes a target that holds all the
    // bytes.
    cont = FSessionManager->CheckProgressInterval(TruncatedPercent(copied, Size));
    if (Target.Write(buffer.Memory(), read) != read) FSessionManager->RaiseStoreFileWriteError(FStore, NewFileName);
  }
  return cont;
}

void TWYVLocalStoreManager::CopyFile(std::u16string_view FileToCopy, std::u16string_view NewFileName) {
  const std::u16string sourceName = GetFullFileName(FileToCopy);
  const std::u16string targetName = GetFullFileName(NewFileName);
  std::unique_ptr<TWYVFileStream> source = OpenStoreFile(sourceName);
  // Created only after the source opened: a target that was never made
  // (the source missing, or both names one file) is never deleted.
  std::unique_ptr<TWYVFileStream> target = CreateStoreFile(targetName);
  bool completed = false;
  try {
    FSessionManager->ReportFileCopy(0, FStore, FileToCopy);
    const int64_t size = source->GetSize();
    if (size > 0) {
      FSessionManager->StartProgress();
      RunThenRelease([&] { completed = CopyChunks(*source, *target, size, FileToCopy, NewFileName); },
                     [&] { FSessionManager->EndProgress(); });
    } else {
      completed = true;
    }
    // Closed inside the try so that an error that shows only on closing also deletes the target
    // and reports the copy as failed.
    target->Close();
  } catch (...) {
    target.reset();
    DeleteQuietly(targetName);
    TryQuietly([&] { FSessionManager->ReportFileCopy(1, FStore, FileToCopy); });
    throw;
  }
  target.reset();
  if (!completed) DeleteQuietly(targetName);
  FSessionManager->ReportFileCopy(completed ? 2 : 1, FStore, FileToCopy);
}

void TWYVLocalStoreManager::RenameFile(std::u16string_view FileToRename, std::u16string_view NewFileName) {
  // Both names are checked before the file manager is called, so a bad new name leaves the old
  // file untouched.
  const std::u16string oldName = GetFullFileName(FileToRename);
  const std::u16string newName = GetFullFileName(NewFileName);
  FFileManager->RenameFile(oldName, newName);
}

void TWYVLocalStoreManager::DeleteFile(std::u16string_view FileToDelete) {
  const std::u16string fullName = GetFullFileName(FileToDelete);
  if (FFileManager->FileExists(fullName)) FFileManager->DeleteFile(fullName);
}

}  // namespace wyv
