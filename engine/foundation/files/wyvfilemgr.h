// The file manager: one shared file object per open file name, a stream per
// opener, use counts, and the queries on files and paths. Every engine file
// is reached through one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/files/wyvfile.h"
#include "engine/foundation/streams/wyvfilestream.h"
#include "engine/foundation/text/wyvstringslist.h"
#include "engine/foundation/threads/wyvsync.h"

namespace wyv {

class TWYVEnvironment;

// Inner messages of error 600 ("File manager error (%s)").
inline constexpr char16_t SCannotCreateFile[] = u"Cannot create file %s (OS Error: %s)";
inline constexpr char16_t SCannotOpenFile[] = u"Cannot open file %s (OS Error: %s)";
inline constexpr char16_t SAccessDeniedToFile[] = u"Access denied to the file %s";
inline constexpr char16_t SFileNotFound[] = u"File %s not found";
inline constexpr char16_t SCannotRenameFile[] = u"Cannot rename the file %s to %s (OS Error: %s)";
inline constexpr char16_t SCannotDeleteFile[] = u"Cannot delete the file %s (OS Error: %s)";
inline constexpr char16_t SCannotSeekFile[] = u"Cannot move the position in the file %s to %s";

// The largest file and the largest lockable offset of the base manager.
inline constexpr int64_t WYV_DEFAULT_MAX_FILE_SIZE = 2000000000;

class TWYVFileManager {
 public:
  explicit TWYVFileManager(TWYVEnvironment* EnvironmentToUse);
  // Frees every file object still in the table (their streams must be gone).
  virtual ~TWYVFileManager();
  TWYVFileManager(const TWYVFileManager&) = delete;
  TWYVFileManager& operator=(const TWYVFileManager&) = delete;

  TWYVEnvironment* Environment() const { return FEnvironment; }

  bool ExclusiveFileAccess() { return GetExclusiveFileAccess(); }
  bool VirtualOnly() { return GetVirtualOnly(); }
  bool CaseInsensitive() { return GetCaseInsensitive(); }
  int64_t MaximumLockedFileSize() { return GetMaximumLockedFileSize(); }
  int64_t MaximumFileSize() { return GetMaximumFileSize(); }

  // The first process to open a file holds it alone and keeps its locks in
  // memory; file objects stay in the table after their last stream.
  virtual bool GetExclusiveFileAccess();
  // Only files in the table exist.
  virtual bool GetVirtualOnly();
  // Names in the table compare ignoring case.
  virtual bool GetCaseInsensitive();
  // Row locks are placed from this offset on, beyond any data.
  virtual int64_t GetMaximumLockedFileSize();
  virtual int64_t GetMaximumFileSize();

  // A new file object of this manager's kind.
  virtual std::unique_ptr<TWYVFile> CreateFileObject() = 0;
  virtual std::unique_ptr<TWYVFileStream> CreateFileStream(TWYVFile* FileToUse);

  [[noreturn]] virtual void RaiseFileManagerError(std::u16string_view Msg);
  [[noreturn]] virtual void RaiseCreateError(std::u16string_view FileName, std::u16string_view OSError);
  [[noreturn]] virtual void RaiseOpenError(std::u16string_view FileName, std::u16string_view OSError);
  [[noreturn]] virtual void RaiseAccessDenied(std::u16string_view FileName);
  [[noreturn]] virtual void RaiseFileNotFound(std::u16string_view FileName);
  [[noreturn]] virtual void RaiseRenameError(std::u16string_view FileName, std::u16string_view NewFileName,
                                             std::u16string_view OSError);
  [[noreturn]] virtual void RaiseDeleteError(std::u16string_view FileName, std::u16string_view OSError);
  // A position that cannot be reached (negative, or beyond 64 bits).
  [[noreturn]] virtual void RaiseSeekError(std::u16string_view FileName, int64_t Offset);

  // Creates the file or empties it; access denied while any stream has it.
  std::unique_ptr<TWYVFileStream> CreateFile(std::u16string_view Value, bool IsExclusive, bool IsTemporary,
                                             bool IsHidden);
  // Opens an existing file; shared unless either side is exclusive.
  std::unique_ptr<TWYVFileStream> OpenFile(std::u16string_view Value, bool IsExclusive, bool IsReadOnly,
                                           bool IsHidden);
  void RenameFile(std::u16string_view Value, std::u16string_view NewFileName);
  void DeleteFile(std::u16string_view Value);
  // Binary search of the table; on a miss IndexPos is where Value belongs.
  bool FindFile(std::u16string_view Value, int32_t& IndexPos) WYV_REQUIRES_SHARED(FFilesSection);

  // Names (without folder; without extension unless IncludeExtensions) of
  // the files that match Mask, appended to FileNames.
  virtual void GetFileNames(std::u16string_view Mask, bool IncludeExtensions,
                            TWYVStringsList& FileNames);
  virtual bool FileExists(std::u16string_view Value, bool IsHidden = false);
  virtual int64_t FileCreation(std::u16string_view Value, bool IsHidden = false);
  virtual int64_t FileModification(std::u16string_view Value, bool IsHidden = false);
  virtual int64_t FileSize(std::u16string_view Value, bool IsHidden = false);
  virtual bool PathExists(std::u16string_view Value);
  virtual bool CreatePath(std::u16string_view Value);
  virtual bool DeletePath(std::u16string_view Value);
  // Makes the names created in the directory Value durable (after a new
  // file's contents were flushed); nothing for managers without a disk.
  virtual void FlushDirectory(std::u16string_view Value);

  // The number of file objects in the table.
  int32_t NumFiles();

  // Called by a stream when it is freed or closed: one user less; the
  // object leaves the table as the manager's kind requires.
  void ReleaseFile(TWYVFile* FileObject);

 protected:
  // The file object at this table position (under the section).
  TWYVFile* FileAt(int32_t Index) const WYV_REQUIRES_SHARED(FFilesSection) { return FFiles[size_t(Index)].get(); }
  TWYVReadWriteSection& FilesSection() WYV_RETURN_CAPABILITY(FFilesSection) { return FFilesSection; }

 private:
  // Index of the object in the table, or -1.
  int32_t IndexOfObject(TWYVFile* FileObject) WYV_REQUIRES_SHARED(FFilesSection);
  // A value of the file object that is named Value, under the read section.
  template <typename Getter>
  int64_t QueryFile(std::u16string_view Value, int64_t Default, Getter&& Get);

  TWYVEnvironment* FEnvironment;
  std::vector<std::unique_ptr<TWYVFile>> FFiles WYV_GUARDED_BY(FFilesSection);  // sorted by name
  TWYVReadWriteSection FFilesSection;
};

}  // namespace wyv
