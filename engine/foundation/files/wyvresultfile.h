// Memory files for a statement's temporary results on a database on disk:
// a file stays in memory while it holds at most the manager's budget, and
// the write that would take it past moves its bytes to a file of the same
// name in the disk manager's folder, where it is read and written from
// then on.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/foundation/files/wyvmemfile.h"
#include "engine/foundation/files/wyvmemfilemgr.h"

namespace wyv {

class TWYVFileStream;

// The bytes a result file keeps in memory before it moves to disk, for
// every manager of the process (32 MiB; 0: results are made on disk).
int64_t ResultFilesMemoryBudget() noexcept;
void SetResultFilesMemoryBudget(int64_t Bytes) noexcept;

class TWYVResultFileManager : public TWYVMemoryFileManager {
 public:
  // DiskFiles makes the files moved to DiskFolder (temporary: gone when
  // their last stream closes).
  TWYVResultFileManager(TWYVEnvironment* EnvironmentToUse, TWYVFileManager& DiskFiles, std::u16string_view DiskFolder);
  std::unique_ptr<TWYVFile> CreateFileObject() override;

  TWYVFileManager& DiskFiles() const noexcept { return FDiskFiles; }
  const std::u16string& DiskFolder() const noexcept { return FDiskFolder; }
  int64_t Budget() const noexcept { return ResultFilesMemoryBudget(); }

  // The files of every manager moved to disk so far (for tests).
  static int64_t FilesMoved() noexcept;

 private:
  TWYVFileManager& FDiskFiles;
  std::u16string FDiskFolder;
};

class TWYVResultFile : public TWYVMemoryFile {
 public:
  // The first bytes still kept in memory once the file is on disk, where
  // the head views read them.
  static constexpr int64_t HeadBytesKept = WYV_MEMORY_FILE_BUFFER_SIZE;

  explicit TWYVResultFile(TWYVResultFileManager* Owner);
  ~TWYVResultFile() override;

  // The bytes live in the file on disk.
  bool OnDisk() const noexcept { return FOnDisk.load(std::memory_order_relaxed); }

  int64_t GetFileSize() override;
  void SetFileSize(int64_t Value) override;
  std::unique_ptr<TWYVFileStream> CreateNew() override;
  int32_t Read(TWYVBytes& Buffer, int32_t Offset, int32_t Count) override;
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t ReadScattered(const platform::ReadSpan* Spans, int32_t Count) override;
  int32_t ReadScatteredAt(const platform::ReadSpan* Spans, int32_t Count, int64_t Offset) override;
  int64_t ReadBatchAt(platform::ReadRequest* Requests, int32_t Count) override;
  int32_t Write(const TWYVBytes& Buffer, int32_t Offset, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int32_t WriteScatteredAt(const platform::WriteSpan* Spans, int32_t Count, int64_t Offset) override;
  // As the base, a stretch of adjacent spans a write (a write may move the
  // file to disk).
  int64_t WriteSpansAt(const platform::WriteSpan* Spans, const int64_t* Offsets, int32_t Count) override {
    return TWYVFile::WriteSpansAt(Spans, Offsets, Count);
  }
  int64_t Seek(int64_t Offset, TWYVStreamOrigin Origin) override;
  // Nothing once the file is on disk (the change of BlockLayout at the
  // move tells the readers of the blocks handed out before).
  int32_t BlocksInPlace(std::vector<const uint8_t*>& Blocks, int64_t& Size) override;
  // Null once the file is on disk, so that a reader that looks its blocks
  // up again reads runs from then on rather than copying an image a call;
  // the counter handed out before stays readable while the file lives.
  const std::atomic<uint32_t>* BlockLayout() override;
  void Discard(int64_t Offset, int64_t Length) override;
  // Also closes the file on disk, which goes with it.
  void Delete() override;

 private:
  // Moves the bytes to the file on disk when a write or a size would take
  // the file past the budget (under the file's section).
  void MoveWhenPast(int64_t End);
  // Writes the bytes at Offset that fall in the first HeadBytesKept into
  // the memory part as well (on disk only).
  void KeepHead(int64_t Offset, const uint8_t* Bytes, int64_t Count);
  int32_t ReadOnDisk(uint8_t* Buffer, int32_t Count);
  int32_t WriteOnDisk(const uint8_t* Buffer, int32_t Count);

  TWYVResultFileManager& FResults;
  std::unique_ptr<TWYVFileStream> FDisk;
  int64_t FDiskPosition = 0;
  std::atomic<bool> FOnDisk{false};
};

}  // namespace wyv
