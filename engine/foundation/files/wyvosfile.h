// A file on disk shared by all of its streams through one descriptor.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/files/wyvfile.h"
#include "platform/wyvfiles.h"
#include "platform/wyvfileview.h"

namespace wyv {

// Engine timestamp (milliseconds from day 1 = 0001-01-01) of a local time
// given in milliseconds since 1970-01-01.
int64_t LocalUnixMillisecondsToTimestamp(int64_t LocalMs);

class TWYVOSFile : public TWYVFile {
 public:
  explicit TWYVOSFile(TWYVFileManager* Owner);
  ~TWYVOSFile() override;

  // The descriptor is open exactly while streams use the file.
  bool HandleOpen() const { return FPhysicalHandle.IsOpen(); }
  // The file object's own position (streams re-seek it before each use).
  int64_t Position() const { return FPosition; }

  // The size of the open file, else of the name on disk. A failing query
  // raises the general exception with the system's text.
  int64_t GetFileSize() override;
  // Truncates or extends; a failure raises the general exception.
  void SetFileSize(int64_t Value) override;
  // Local times as engine timestamps; 0 when unknown.
  int64_t GetFileCreated() override;
  int64_t GetFileModified() override;
  // Creates the file or empties it (read-write); error 600 when it cannot.
  std::unique_ptr<TWYVFileStream> CreateNew() override;
  // Opens an existing file, read-write when possible, else read-only; the
  // descriptor is opened only for the first user.
  std::unique_ptr<TWYVFileStream> Open(bool IsReadOnly) override;
  // The last user closes the descriptor; a failing close raises the general
  // exception.
  void Close() override;
  // Renames on disk without replacing an existing file.
  void Rename(std::u16string_view NewFileName) override;
  void Delete() override;
  // Writes the file's data and metadata to the device.
  void Flush() override;
  int32_t Read(TWYVBytes& Buffer, int32_t Offset, int32_t Count) override;
  int32_t Read(void* Buffer, int32_t Count) override;
  // One positioned vector read.
  int32_t ReadScattered(const platform::ReadSpan* Spans, int32_t Count) override;
  int32_t ReadScatteredAt(const platform::ReadSpan* Spans, int32_t Count, int64_t Offset) override;
  // Under the file's section, through platform::OSFileHandle::ReadBatchAt.
  int64_t ReadBatchAt(platform::ReadRequest* Requests, int32_t Count) override;
  int32_t Write(const TWYVBytes& Buffer, int32_t Offset, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  // One positioned gathered write (see platform::OSFileHandle::WriteGatherAt).
  int32_t WriteScatteredAt(const platform::WriteSpan* Spans, int32_t Count, int64_t Offset) override;
  int64_t Seek(int64_t Offset, TWYVStreamOrigin Origin) override;
  // Under exclusive file access the in-process list; otherwise locks on the
  // descriptor that exclude other sessions and processes.
  bool Lock(int64_t Offset, int64_t LockLength) override;
  // -1 under exclusive file access (the in-process list answers nobody
  // else's locks).
  int RangeHeldByOther(int64_t Offset, int64_t LockLength) override;
  bool Unlock(int64_t Offset, int64_t LockLength) override;
  // Through a shared read-only mapping of the first Offset + Count bytes,
  // made at the first call while the descriptor is open (one try per open);
  // later calls must stay within it.
  bool ReadHeadView(void* Buffer, int32_t Offset, int32_t Count) override;
  // The same mapping's bytes; a view dropped because the file got shorter
  // stays mapped until the last user closes the file.
  const volatile uint8_t* HeadViewBytes(int32_t Length) override;
  // From the view when one is mapped, else read from the descriptor
  // (no position moves).
  bool ReadHeadBytes(void* Buffer, int32_t Offset, int32_t Count) override;
  bool GetStamp(platform::FileStamp& Stamp) override;
  // Views of first bytes mapped by this process so far (for tests).
  static int64_t HeadViewsMapped();

 private:
  std::string DiskName() const;
  // ReadScatteredAt for a caller that holds the file's section.
  int32_t ReadScatteredInSection(const platform::ReadSpan* Spans, int32_t Count, int64_t Offset);
  // Opens the descriptor; the error number, 0 on success.
  int OpenHandle(platform::FileDisposition Disposition);

  // The file gets shorter: a later call maps again; the old view is kept
  // for users still reading it.
  void DropHeadView();
  // The last user closes the file: every view goes.
  void FreeHeadViews();
  // The view of the first Length bytes, mapped at the first call while the
  // descriptor is open (one try per open); null when there is none.
  const platform::FileView* HeadView(int64_t Length);

  platform::OSFileHandle FPhysicalHandle;
  std::unique_ptr<platform::FileView> FHeadView;
  std::vector<std::unique_ptr<platform::FileView>> FRetiredHeadViews;
  bool FHeadViewTried = false;
  int64_t FPosition = 0;
};

}  // namespace wyv
