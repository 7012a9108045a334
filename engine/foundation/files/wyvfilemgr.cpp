/*
 * Keeps a table of file objects sorted by name and hands out streams on them. CreateFile and
 * OpenFile look a name up, reuse or add its file object, and return the stream that the object
 * makes; ReleaseFile takes a user off again and decides whether the object leaves the table.
 * Methods that change the table hold the write section, while queries hold the read section. The
 * virtual Get methods decide how names compare and whether a name missing from the table may still
 * be tried. Failures are worded here and leave through one overridable raiser.
 */
#include "engine/foundation/files/wyvfilemgr.h"

#include <exception>

#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/files/wyvfilepath.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/text/wyvwildcard.h"

namespace wyv {

namespace {

// Wait time of the table's section between busy tries (milliseconds).
constexpr uint32_t FilesSectionWaitTime = 1;
// Room of the table when the first file object arrives.
constexpr size_t InitialFilesCapacity = 512;

// Raises the inner message through the manager's own raiser; should an
// override return, the base error is raised after all.
[[noreturn]] void RaiseThrough(TWYVFileManager& Manager, const std::u16string& Msg) {
  // The call is virtual, so a subclass can turn the messages built here into its own kind of
  // error.
  Manager.RaiseFileManagerError(Msg);
  RaiseError(WYV_ERR_FILE_MANAGER, SFileManagerError, {Msg});
}

}  // namespace

TWYVFileManager::TWYVFileManager(TWYVEnvironment* EnvironmentToUse) : FEnvironment(EnvironmentToUse) {}

TWYVFileManager::~TWYVFileManager() = default;

// These answers describe a manager whose files exist only as table entries. A subclass that
// changes them alters the course of OpenFile, RenameFile, DeleteFile and ReleaseFile, which ask
// again on each call.
bool TWYVFileManager::GetExclusiveFileAccess() { return false; }
bool TWYVFileManager::GetVirtualOnly() { return true; }
bool TWYVFileManager::GetCaseInsensitive() { return true; }
int64_t TWYVFileManager::GetMaximumLockedFileSize() { return WYV_DEFAULT_MAX_FILE_SIZE; }
int64_t TWYVFileManager::GetMaximumFileSize() { return WYV_DEFAULT_MAX_FILE_SIZE; }

std::unique_ptr<TWYVFileStream> TWYVFileManager::CreateFileStream(TWYVFile* FileToUse) {
  return std::make_unique<TWYVFileStream>(FileToUse);
}

void TWYVFileManager::RaiseFileManagerError(std::u16string_view Msg) {
  RaiseError(WYV_ERR_FILE_MANAGER, SFileManagerError, {Msg});
}

void TWYVFileManager::RaiseCreateError(std::u16string_view FileName, std::u16string_view OSError) {
  RaiseThrough(*this, FormatPlaceholders(SCannotCreateFile, {FileName, OSError}));
}

void TWYVFileManager::RaiseOpenError(std::u16string_view FileName, std::u16string_view OSError) {
  RaiseThrough(*this, FormatPlaceholders(SCannotOpenFile, {FileName, OSError}));
}

void TWYVFileManager::RaiseAccessDenied(std::u16string_view FileName) {
  RaiseThrough(*this, FormatPlaceholders(SAccessDeniedToFile, {FileName}));
}

void TWYVFileManager::RaiseFileNotFound(std::u16string_view FileName) {
  RaiseThrough(*this, FormatPlaceholders(SFileNotFound, {FileName}));
}

void TWYVFileManager::RaiseRenameError(std::u16string_view FileName, std::u16string_view NewFileName,
                                       std::u16string_view OSError) {
  RaiseThrough(*this, FormatPlaceholders(SCannotRenameFile, {FileName, NewFileName, OSError}));
}

void TWYVFileManager::RaiseDeleteError(std::u16string_view FileName, std::u16string_view OSError) {
  RaiseThrough(*this, FormatPlaceholders(SCannotDeleteFile, {FileName, OSError}));
}

void TWYVFileManager::RaiseSeekError(std::u16string_view FileName, int64_t Offset) {
  RaiseThrough(*this, FormatPlaceholders(SCannotSeekFile, {FileName, LargeIntToString(Offset)}));
}

// Narrows low and high until they cross; low is then the first entry that sorts after Value. With
// A, C, E in the table and Value D, mid 1 (C) moves low to 2, mid 2 (E) moves high to 1, and the
// result is false with IndexPos 2. An empty table gives false and 0. No guard is taken here, so
// the caller must hold the section.
bool TWYVFileManager::FindFile(std::u16string_view Value, int32_t& IndexPos) {
  // The search works only in the order the table was sorted by, so this answer must not change
  // while the table has entries.
  const bool ignoreCase = GetCaseInsensitive();
  int32_t low = 0;
  int32_t high = int32_t(FFiles.size()) - 1;
  IndexPos = 0;
  while (low <= high) {
    int32_t mid = low + (high - low) / 2;
    int32_t c = CompareFileNames(FFiles[size_t(mid)]->FileName(), Value, ignoreCase);
    if (c == 0) {
      IndexPos = mid;
      return true;
    }
    if (c < 0)
      low = mid + 1;
    else
      high = mid - 1;
  }
  IndexPos = low;
  return false;
}

// Tries the quick search by name first and accepts the hit only if it is this very object.
// Otherwise the whole table is scanned by pointer, and -1 means the object is not in it.
int32_t TWYVFileManager::IndexOfObject(TWYVFile* FileObject) {
  int32_t pos = 0;
  if (FindFile(FileObject->FileName(), pos) && FFiles[size_t(pos)].get() == FileObject) return pos;
  for (size_t i = 0; i < FFiles.size(); ++i)
    if (FFiles[i].get() == FileObject) return int32_t(i);
  return -1;
}

int32_t TWYVFileManager::NumFiles() {
  TWYVReadGuard guard(FFilesSection, FilesSectionWaitTime);
  return int32_t(FFiles.size());
}

std::unique_ptr<TWYVFileStream> TWYVFileManager::CreateFile(std::u16string_view Value, bool IsExclusive,
                                                            bool IsTemporary, bool IsHidden) {
  TWYVWriteGuard guard(FFilesSection, FilesSectionWaitTime);
  int32_t pos = 0;
  if (FindFile(Value, pos)) {
    TWYVFile* file = FFiles[size_t(pos)].get();
    // A file in use cannot be emptied under its users. The guard leaves the section as the error
    // passes through.
    if (file->UseCount() > 0) RaiseAccessDenied(Value);
    file->SetExclusive(IsExclusive);
    file->SetTemporary(IsTemporary);
    file->SetHidden(IsHidden);
    return file->CreateNew();
  }
  std::unique_ptr<TWYVFile> file = CreateFileObject();
  file->SetFileName(Value);
  file->SetExclusive(IsExclusive);
  file->SetTemporary(IsTemporary);
  file->SetHidden(IsHidden);
  // Room first, so that inserting cannot fail once a stream exists.
  if (FFiles.capacity() == 0) FFiles.reserve(InitialFilesCapacity);
  FFiles.reserve(FFiles.size() + 1);
  // The object joins the table only after its stream exists. If CreateNew raises, the table is
  // unchanged and the new object is freed with its pointer.
  std::unique_ptr<TWYVFileStream> stream = file->CreateNew();
  // The position found above still holds, because the write section has not been left since the
  // search.
  FFiles.insert(FFiles.begin() + pos, std::move(file));
  return stream;
}

std::unique_ptr<TWYVFileStream> TWYVFileManager::OpenFile(std::u16string_view Value, bool IsExclusive,
                                                          bool IsReadOnly, bool IsHidden) {
  TWYVWriteGuard guard(FFilesSection, FilesSectionWaitTime);
  int32_t pos = 0;
  if (FindFile(Value, pos)) {
    TWYVFile* file = FFiles[size_t(pos)].get();
    // With no users left, the next opener's flags replace the old ones. With users, the flags
    // stay, and a second opener gets in only if neither side is exclusive.
    if (file->UseCount() == 0) {
      file->SetExclusive(IsExclusive);
      file->SetHidden(IsHidden);
    } else if (file->Exclusive() || IsExclusive) {
      RaiseAccessDenied(Value);
    }
    return file->Open(IsReadOnly);
  }
  // Here the table is the whole set of files, so a miss is final. Other managers go on and let a
  // new file object try the name.
  if (GetVirtualOnly()) RaiseFileNotFound(Value);
  std::unique_ptr<TWYVFile> file = CreateFileObject();
  file->SetFileName(Value);
  file->SetExclusive(IsExclusive);
  file->SetHidden(IsHidden);
  if (FFiles.capacity() == 0) FFiles.reserve(InitialFilesCapacity);
  FFiles.reserve(FFiles.size() + 1);
  std::unique_ptr<TWYVFileStream> stream = file->Open(IsReadOnly);
  FFiles.insert(FFiles.begin() + pos, std::move(file));
  return stream;
}

void TWYVFileManager::RenameFile(std::u16string_view Value, std::u16string_view NewFileName) {
  TWYVWriteGuard guard(FFilesSection, FilesSectionWaitTime);
  int32_t newPos = 0;
  if (FindFile(NewFileName, newPos)) RaiseAccessDenied(NewFileName);
  int32_t pos = 0;
  if (FindFile(Value, pos)) {
    TWYVFile* file = FFiles[size_t(pos)].get();
    if (file->UseCount() > 0) RaiseAccessDenied(Value);
    // Renames before the table is touched, so a failure leaves the entry at its old place under
    // its old name.
    file->Rename(NewFileName);
    std::unique_ptr<TWYVFile> held = std::move(FFiles[size_t(pos)]);
    FFiles.erase(FFiles.begin() + pos);
    // The position must be searched again, since removing the entry shifts those behind it.
    // Renaming A to D in A, C, E gives position 2 at first, but 1 once A is gone. The erase comes
    // before the search, which would otherwise read the emptied pointer.
    FindFile(held->FileName(), newPos);
    FFiles.insert(FFiles.begin() + newPos, std::move(held));
    return;
  }
  if (GetVirtualOnly()) RaiseFileNotFound(Value);
  std::unique_ptr<TWYVFile> file = CreateFileObject();
  file->SetFileName(Value);
  // This object serves only for the one operation; it never enters the table and is freed on
  // return.
  file->Rename(NewFileName);
}

void TWYVFileManager::DeleteFile(std::u16string_view Value) {
  TWYVWriteGuard guard(FFilesSection, FilesSectionWaitTime);
  int32_t pos = 0;
  if (FindFile(Value, pos)) {
    TWYVFile* file = FFiles[size_t(pos)].get();
    if (file->UseCount() > 0) RaiseAccessDenied(Value);
    // The entry is dropped only once Delete has succeeded, so a file that could not be deleted
    // stays known.
    file->Delete();
    FFiles.erase(FFiles.begin() + pos);
    return;
  }
  if (GetVirtualOnly()) RaiseFileNotFound(Value);
  std::unique_ptr<TWYVFile> file = CreateFileObject();
  file->SetFileName(Value);
  file->Delete();
}

// Takes one user off and, when none is left, may remove and free the object, so the caller must
// not use FileObject afterwards. A failure on the way does not stop the clean-up: the first one is
// kept and raised at the end.
void TWYVFileManager::ReleaseFile(TWYVFile* FileObject) {
  std::unique_ptr<TWYVFile> freed;  // freed after the section is left
  std::exception_ptr failure;
  {
    TWYVWriteGuard guard(FFilesSection, FilesSectionWaitTime);
    int32_t pos = IndexOfObject(FileObject);
    try {
      if (FileObject->UseCount() > 0) FileObject->Close();
    } catch (...) {
      failure = std::current_exception();
    }
    // Tests the count as it stands after Close, failed or not; an object with other users stays.
    if (FileObject->UseCount() == 0 && pos >= 0) {
      bool remove = false;
      if (FileObject->Temporary()) {
        try {
          FileObject->Delete();
        } catch (...) {
          if (!failure) failure = std::current_exception();
        }
        // A temporary file's object leaves the table even when its Delete failed.
        remove = true;
      } else {
        // In a virtual-only manager the entry is the file itself, so removing it would lose the
        // file.
        remove = !GetVirtualOnly() && !GetExclusiveFileAccess();
      }
      if (remove) {
        freed = std::move(FFiles[size_t(pos)]);
        FFiles.erase(FFiles.begin() + pos);
      }
    }
  }
  freed.reset();
  if (failure) std::rethrow_exception(failure);
}

void TWYVFileManager::GetFileNames(std::u16string_view Mask, bool IncludeExtensions,
                                   TWYVStringsList& FileNames) {
  TWYVReadGuard guard(FFilesSection, FilesSectionWaitTime);
  const bool caseSensitive = !GetCaseInsensitive();
  for (const std::unique_ptr<TWYVFile>& file : FFiles) {
    // The mask is matched against the full stored name, folder included, although only the bare
    // name is added.
    if (!MatchWildcardMask(file->FileName(), Mask, 0, caseSensitive)) continue;
    std::u16string name = ExtractFileName(file->FileName());
    FileNames.Add(IncludeExtensions ? name : RemoveFileExtension(name));
  }
}

// Get runs while the read section is held, so the object cannot be removed before its value has
// been read.
template <typename Getter>
int64_t TWYVFileManager::QueryFile(std::u16string_view Value, int64_t Default, Getter&& Get) {
  TWYVReadGuard guard(FFilesSection, FilesSectionWaitTime);
  int32_t pos = 0;
  if (!FindFile(Value, pos)) return Default;
  return Get(*FFiles[size_t(pos)]);
}

bool TWYVFileManager::FileExists(std::u16string_view Value, bool /*IsHidden*/) {
  return QueryFile(Value, 0, [](TWYVFile&) { return int64_t(1); }) != 0;
}

int64_t TWYVFileManager::FileCreation(std::u16string_view Value, bool /*IsHidden*/) {
  return QueryFile(Value, 0, [](TWYVFile& f) { return f.FileCreated(); });
}

int64_t TWYVFileManager::FileModification(std::u16string_view Value, bool /*IsHidden*/) {
  return QueryFile(Value, 0, [](TWYVFile& f) { return f.FileModified(); });
}

// A result of 0 can mean an empty file or a name that is not in the table; FileExists tells them
// apart.
int64_t TWYVFileManager::FileSize(std::u16string_view Value, bool /*IsHidden*/) {
  return QueryFile(Value, 0, [](TWYVFile& f) { return f.FileSize(); });
}

// The base manager keeps no record of folders, so any path is accepted and creating or deleting
// one does nothing.
bool TWYVFileManager::PathExists(std::u16string_view /*Value*/) { return true; }
bool TWYVFileManager::CreatePath(std::u16string_view /*Value*/) { return true; }
bool TWYVFileManager::DeletePath(std::u16string_view /*Value*/) { return true; }

void TWYVFileManager::FlushDirectory(std::u16string_view /*Value*/) {}

}  // namespace wyv
